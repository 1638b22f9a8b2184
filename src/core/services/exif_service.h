#pragma once

#include <QByteArray>
#include <QString>

#include <qcorotask.h>

#include <optional>

// Turns the bytes of a photo file into the EXIF text stored with the photo: a
// JSON object of "{group} {tag name}" → printable value. Never fails: damaged
// or hostile files are logged and give nothing. Exiv2 stays inside the
// source file; its exceptions end there and its log goes to "ExifService".
class ExifService
{
public:
    ExifService();

    // Decodes on a worker thread; the bytes are the whole file.
    QCoro::Task<std::optional<QString>> extractExifData(QByteArray bytes) const;

    // The same work on the calling thread (CLI, tests, workers).
    std::optional<QString> extractExifDataSync(const QByteArray &bytes) const;

private:
    static std::optional<QString> _extract(const QByteArray &bytes);
};
