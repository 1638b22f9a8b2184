#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <memory>
#include <optional>

// Reading files named from outside (a command line, the photo folder) without
// trusting what they are: only a regular file is opened, so a pipe nobody
// writes to cannot block the reader and a device cannot feed it for ever, and
// no more than a limit is read into memory.
class LocalFile
{
public:
    // A photo file is read whole by the decoders and the EXIF reader; the
    // import never stores one larger than this either.
    static constexpr qint64 kMaxPhotoBytes = 200LL * 1024 * 1024;

    // The open file, or nullptr with `reason` set ("No such file or
    // directory", "Not a regular file", ...). Opening never waits.
    static std::unique_ptr<QFile> openRegular(const QString &path, QString &reason);

    // The whole file when it is a regular file of at most maxBytes; nullopt
    // with `reason` set otherwise, having read at most maxBytes + 1 bytes.
    static std::optional<QByteArray> read(const QString &path, qint64 maxBytes, QString &reason);
    // The rest of an open file, under the same limit.
    static std::optional<QByteArray> readRest(QFile &file, qint64 maxBytes, QString &reason);
};
