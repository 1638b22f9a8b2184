#include "base/local_file.h"

#include <QFileInfo>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

QString tooLarge(qint64 maxBytes)
{
    return QStringLiteral("The file is larger than the limit of %1 bytes").arg(QString::number(maxBytes));
}

} // namespace

std::unique_ptr<QFile> LocalFile::openRegular(const QString &path, QString &reason)
{
    auto file = std::make_unique<QFile>(path);
#ifdef Q_OS_UNIX
    // Not blocking: opening a FIFO for reading would otherwise wait for a
    // writer. The type is checked on what was opened, not on the name, so a
    // file swapped for a pipe in between is still caught.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reason = qt_error_string(errno);
        return nullptr;
    }
    struct stat status
    {
    };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        reason = QStringLiteral("Not a regular file");
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        reason = file->errorString();
        return nullptr;
    }
#else
    if (QFileInfo(path).exists() && !QFileInfo(path).isFile()) {
        reason = QStringLiteral("Not a regular file");
        return nullptr;
    }
    if (!file->open(QIODevice::ReadOnly)) {
        reason = file->errorString();
        return nullptr;
    }
#endif
    return file;
}

std::optional<QByteArray> LocalFile::readRest(QFile &file, qint64 maxBytes, QString &reason)
{
    const qint64 announced = std::max<qint64>(0, file.size() - file.pos());
    if (announced > maxBytes) {
        reason = tooLarge(maxBytes);
        return std::nullopt;
    }
    // Read in pieces up to one byte past the limit, which shows a file that
    // grew beyond it (or that announces no size) without holding more.
    constexpr qint64 kPieceBytes = 4 * 1024 * 1024;
    QByteArray bytes;
    bytes.reserve(announced + 1);
    for (;;) {
        const qint64 piece = std::min(kPieceBytes, maxBytes + 1 - bytes.size());
        const qsizetype before = bytes.size();
        bytes.resize(before + piece);
        const qint64 got = file.read(bytes.data() + before, piece);
        if (got < 0) {
            reason = file.errorString();
            return std::nullopt;
        }
        bytes.resize(before + got);
        if (bytes.size() > maxBytes) {
            reason = tooLarge(maxBytes);
            return std::nullopt;
        }
        if (got == 0)
            return bytes;
    }
}

std::optional<QByteArray> LocalFile::read(const QString &path, qint64 maxBytes, QString &reason)
{
    const std::unique_ptr<QFile> file = openRegular(path, reason);
    if (!file)
        return std::nullopt;
    return readRest(*file, maxBytes, reason);
}
