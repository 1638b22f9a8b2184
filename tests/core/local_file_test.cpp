#include "base/local_file.h"

#include "support/temp_dir.h"
#include "support/write_file.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

// A name from outside opens only as a regular file: a pipe nobody writes to
// is refused at once instead of blocking, a device or a folder never reads,
// and nothing past the limit is held.
TEST(LocalFile, ReadsOnlyRegularFilesUpToTheLimit)
{
    TestDir dir;
    const QByteArray photo(5000, 'p');
    const QString regular = writeFile(dir, QStringLiteral("photo.jpg"), photo);
    const QString pipe = dir.filePath(QStringLiteral("pipe.jpg"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

    struct Case
    {
        QString path;
        qint64 maxBytes;
        const char *reason; // empty: read whole
    };
    const Case cases[] = {
        {regular, 5000, ""},
        {regular, 4999, "The file is larger than the limit of 4999 bytes"},
        {writeFile(dir, QStringLiteral("empty.jpg"), {}), 10, ""},
        {pipe, 5000, "Not a regular file"},
        {QStringLiteral("/dev/zero"), 5000, "Not a regular file"},
        {dir.path(), 5000, "Not a regular file"},
        {dir.filePath(QStringLiteral("missing.jpg")), 5000, "No such file or directory"},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.path.toStdString());
        QString reason;
        const std::optional<QByteArray> bytes = LocalFile::read(item.path, item.maxBytes, reason);
        EXPECT_EQ(reason, QString::fromLatin1(item.reason));
        if (*item.reason) {
            EXPECT_FALSE(bytes);
        } else {
            ASSERT_TRUE(bytes);
            EXPECT_EQ(*bytes, item.path == regular ? photo : QByteArray());
        }
    }

    // The rest of a file of which a head was already peeked at: all of it.
    QString reason;
    const std::unique_ptr<QFile> file = LocalFile::openRegular(regular, reason);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->peek(100), photo.first(100));
    EXPECT_EQ(LocalFile::readRest(*file, 5000, reason).value_or(QByteArray()), photo);
}
