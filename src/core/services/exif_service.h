#pragma once

#include "entities/photo_entity.h"

#include <QByteArray>
#include <QString>

#include <qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class DatabaseService;

// Turns the bytes of a photo file into the EXIF text stored with the photo: a
// JSON object of "{group} {tag name}" → printable value. Never fails: damaged
// or hostile files are logged and give nothing. Exiv2 stays inside the
// source file; its exceptions end there and its log goes to "ExifService".
class ExifService
{
public:
    // The database where withStoredExif keeps what it extracts; opened only
    // when it is first needed. Without one, nothing is stored.
    using DatabaseAccess = std::function<DatabaseService &()>;

    explicit ExifService(DatabaseAccess database = {});

    // The photo with its EXIF text. A photo that has none yet gets it from its
    // file (read and decoded on workers), stored with the photo so it is read
    // once. A photo without a file, or whose file gives no EXIF, comes back as
    // it was; failures are logged, never raised.
    QCoro::Task<PhotoEntity> withStoredExif(PhotoEntity photo, QString path) const;

    // Decodes on a worker thread; the bytes are the whole file.
    QCoro::Task<std::optional<QString>> extractExifData(QByteArray bytes) const;

    // The same work on the calling thread (CLI, tests, workers).
    std::optional<QString> extractExifDataSync(const QByteArray &bytes) const;

private:
    static std::optional<QString> _extract(const QByteArray &bytes);

    DatabaseAccess _database;
    // Expires with the service: a withStoredExif still reading when the
    // services are torn down ends without touching them.
    std::shared_ptr<const int> _lifetime = std::make_shared<const int>(0);
};
