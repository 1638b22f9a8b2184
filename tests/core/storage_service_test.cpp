/*
 * Tests StorageService, which keeps downloaded photos as "<attachment id>.jpg" in a photos folder
 * under a documents directory. It creates the folder on first use and logs where it is, saves
 * whole photos or streams them through a file from beginPhotoFile that replaces the saved photo
 * only at commitPhotoFile, and counts and clears the saved photos. FileSizeLimit imitates a full
 * disk by lowering the process's file size limit. Each test gets a fresh temporary directory and a
 * LogCapture whose messages are compared exactly.
 */
#include "services/storage_service.h"

#include "services/photo_file.h"

#include "base/app_error.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace {

// The separator logged above and below the storage path: 51 copies of a single character.
const QString kRule(51, QChar(0x2550));

// Gives empty bytes when the file cannot be opened, so a missing file compares equal to an empty
// one.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Creates the parent folders first; a failing ASSERT here leaves only this helper, not the calling
// test.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// While it lives, no file of this process may grow beyond `bytes`: a write
// past that fails as on a disk that has filled up.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &_saved);
        // SIGXFSZ is ignored, so a write past the limit fails with an error instead of ending the
        // process.
        _savedSignal = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = _saved;
        // Only the soft limit is lowered, leaving the hard limit as it was so the destructor can
        // restore the saved values.
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &_saved);
        ::signal(SIGXFSZ, _savedSignal);
    }
    // Not copyable, because a copy would restore the limits a second time.
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit _saved{};
    void (*_savedSignal)(int) = SIG_DFL;
};

class StorageServiceTest : public ::testing::Test
{
protected:
    QString documents() const { return _dir.filePath(QStringLiteral("Documents")); }
    QString photos() const { return QDir(documents()).filePath(QStringLiteral("photos")); }
    QStringList photoFolderEntries() const
    {
        // Hidden entries are listed too, sorted by name, so a leftover temporary file would show
        // up in comparisons.
        return QDir(photos()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    TestDir _dir;
    LogCapture _log;
};

} // namespace

// The first getPhotosDirectory creates the folder, logs that, then logs the framed storage line;
// later calls, including getPhotoPath, log nothing more.
TEST_F(StorageServiceTest, FolderIsCreatedOnceAndAnnouncedOnce)
{
    StorageService storage(documents());
    EXPECT_EQ(storage.getPhotosDirectory(), photos());
    EXPECT_TRUE(QFileInfo(photos()).isDir());
    EXPECT_EQ(storage.getPhotosDirectory(), photos());
    storage.getPhotoPath(1);
    EXPECT_EQ(_log.messages(), (QStringList{"INFO: Created photos directory at: " + photos(), kRule,
                                            "Photos storage: " + photos(), kRule}));

    // An existing folder is only announced.
    _log.clear();
    StorageService again(documents());
    again.getPhotosDirectory();
    EXPECT_EQ(_log.messages(), (QStringList{kRule, "Photos storage: " + photos(), kRule}));
}

TEST_F(StorageServiceTest, SavesUnderTheAttachmentIdAndReplaces)
{
    StorageService storage(documents());
    // getPhotoPath only builds the path and creates no file.
    EXPECT_EQ(storage.getPhotoPath(4711), QDir(photos()).filePath("4711.jpg"));
    EXPECT_FALSE(QFile::exists(storage.getPhotoPath(4711))); // a path, not a file

    const QByteArray first("\xFF\xD8 first version, longer than the second \xFF\xD9");
    const QString path = storage.savePhotoFile(4711, first);
    EXPECT_EQ(path, QDir(photos()).filePath("4711.jpg"));
    EXPECT_EQ(readFile(path), first);
    EXPECT_TRUE(
        _log.messages().contains(QStringLiteral("INFO: Saved photo file: %1 (%2 bytes)").arg(path).arg(first.size())));

    // A shorter second version fully replaces the first, with no tail of the longer content left.
    const QByteArray second("\xFF\xD8 v2");
    storage.savePhotoFile(4711, second);
    EXPECT_EQ(readFile(path), second);

    // Empty data still creates the file.
    storage.savePhotoFile(4712, QByteArray());
    EXPECT_TRUE(QFile::exists(storage.getPhotoPath(4712)));
    EXPECT_EQ(photoFolderEntries(), (QStringList{"4711.jpg", "4712.jpg"}));
}

TEST_F(StorageServiceTest, AnUnfinishedWriteNeverReplacesTheSavedFile)
{
    StorageService storage(documents());
    const QByteArray saved("complete photo");
    const QString path = storage.savePhotoFile(7, saved);

    {
        // A download that stops halfway: the file is dropped without commit.
        auto file = storage.beginPhotoFile(7);
        file->write("half of a new");
    }
    EXPECT_EQ(readFile(path), saved);

    {
        auto file = storage.beginPhotoFile(7);
        file->write("broken");
        // After cancelWriting, a commit throws and the saved photo stays; no temporary file
        // remains.
        file->cancelWriting();
        EXPECT_THROW(storage.commitPhotoFile(*file), AppError);
    }
    EXPECT_EQ(readFile(path), saved);
    EXPECT_EQ(photoFolderEntries(), QStringList{"7.jpg"});

    _log.clear();
    auto file = storage.beginPhotoFile(7);
    file->write("new ");
    file->write("photo");
    EXPECT_EQ(storage.commitPhotoFile(*file), path);
    EXPECT_EQ(readFile(path), "new photo");
    // One log line, with 9 bytes: "new " plus "photo".
    EXPECT_EQ(_log.messages(), QStringList{QStringLiteral("INFO: Saved photo file: %1 (9 bytes)").arg(path)});
}

// The disk fills up while the last bytes of a photo, still in the write
// buffer, go out at the commit: the photo must not be committed short (nor
// empty), and the one saved before stays.
TEST_F(StorageServiceTest, APhotoThatDoesNotReachTheDiskWholeIsNotCommitted)
{
    StorageService storage(documents());
    const QByteArray saved("complete photo");
    const QString path = storage.savePhotoFile(7, saved);

    const QByteArray bigger(6000, 'n');
    // Both 0 and 1000 bytes of room are smaller than the 6000 bytes to write.
    for (const qint64 room : {0, 1000}) {
        SCOPED_TRACE(room);
        auto file = storage.beginPhotoFile(7);
        // The write reports every byte because they are buffered; the failure appears only when
        // the commit flushes them.
        ASSERT_EQ(file->write(bigger), bigger.size());
        {
            const FileSizeLimit full(static_cast<rlim_t>(room));
            EXPECT_THROW(storage.commitPhotoFile(*file), AppError);
        }
        EXPECT_EQ(readFile(path), saved);
        // Releasing the file must remove its temporary file from the folder.
        file.reset();
        EXPECT_EQ(photoFolderEntries(), QStringList{"7.jpg"});
    }
    // No save was logged for the 6000-byte version.
    EXPECT_TRUE(_log.messages().filter(QStringLiteral("Saved photo file: %1 (6000").arg(path)).isEmpty());
}

TEST_F(StorageServiceTest, CountsAndClearsOnlyDirectJpgFiles)
{
    StorageService storage(documents());
    storage.getPhotosDirectory();
    // Only direct regular files ending in lower-case ".jpg" count, ".jpg" itself included; e.g.
    // here 1.jpg, 2.jpg and .jpg give 3, while other casings, .jpeg, .part files, a folder named
    // like a photo and files in subfolders stay.
    for (const char *name : {"1.jpg", "2.jpg", ".jpg", "3.JPG", "4.Jpg", "5.jpeg", "notes.txt", "6.jpg.part"})
        writeFile(QDir(photos()).filePath(name), "x");
    writeFile(QDir(photos()).filePath("sub/8.jpg"), "x");
    QDir().mkpath(QDir(photos()).filePath("folder.jpg"));
    _log.clear();

    EXPECT_EQ(storage.getPhotoFileCount(), 3);
    EXPECT_EQ(storage.clearAllPhotos(), 3);
    EXPECT_EQ(_log.messages(), QStringList{"INFO: Deleted 3 photo files"});
    EXPECT_EQ(photoFolderEntries(),
              (QStringList{"3.JPG", "4.Jpg", "5.jpeg", "6.jpg.part", "folder.jpg", "notes.txt", "sub"}));
    EXPECT_TRUE(QFile::exists(QDir(photos()).filePath("sub/8.jpg")));
    EXPECT_EQ(storage.getPhotoFileCount(), 0);
    EXPECT_EQ(storage.clearAllPhotos(), 0);
}

// Once the folder is removed from outside, count and clear give 0 without logging, and a save
// throws rather than create the folder again; getPhotoPath still returns the path.
TEST_F(StorageServiceTest, AFolderRemovedDuringTheRunIsNotCreatedAgain)
{
    StorageService storage(documents());
    storage.savePhotoFile(1, "x");
    ASSERT_TRUE(QDir(photos()).removeRecursively());
    _log.clear();

    EXPECT_EQ(storage.getPhotoFileCount(), 0);
    EXPECT_EQ(storage.clearAllPhotos(), 0);
    EXPECT_TRUE(_log.lines().isEmpty());
    EXPECT_THROW(storage.savePhotoFile(2, "y"), AppError);
    EXPECT_FALSE(QFileInfo::exists(photos()));
    EXPECT_EQ(storage.getPhotoPath(2), QDir(photos()).filePath("2.jpg"));
}

TEST_F(StorageServiceTest, FailuresOfTheFolder)
{
    // No documents directory: the folder operations fail; count logs SEVERE and gives 0, clear logs
    // SEVERE and fails, since "0 photo files deleted" would claim the files are gone.
    StorageService none{QString()};
    EXPECT_THROW(none.getPhotosDirectory(), AppError);
    EXPECT_THROW(none.savePhotoFile(1, "x"), AppError);
    EXPECT_THROW(none.getPhotoPath(1), AppError);
    _log.clear();
    EXPECT_EQ(none.getPhotoFileCount(), 0);
    EXPECT_THROW(none.clearAllPhotos(), AppError);
    EXPECT_EQ(_log.messages(),
              (QStringList{"SEVERE: Error counting photo files: Exception: No documents directory is available",
                           "SEVERE: Error clearing photos: Exception: No documents directory is available"}));

    // A file where the folder should be.
    writeFile(photos(), "not a folder");
    // A file at the folder's path makes folder creation fail with the path in the message, and the
    // file is left untouched.
    StorageService blocked(documents());
    try {
        blocked.getPhotosDirectory();
        FAIL() << "a file was taken for the photo folder";
    } catch (const AppError &error) {
        EXPECT_EQ(error.message(), "Could not create photos directory at: " + photos());
    }
    EXPECT_EQ(readFile(photos()), "not a folder");
}
