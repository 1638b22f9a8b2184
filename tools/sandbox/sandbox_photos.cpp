/*
 * Makes repeatable JPEG files for the dataset's photos. scene draws a picture from a photo's seed.
 * _generate turns or varies that picture and encodes it. _withExif then writes camera, date, GPS
 * and orientation tags with Exiv2. bytes is the entry point: it serves a photo from memory or from
 * the cache directory. While one thread generates an id, other threads asking for that id wait on
 * a condition variable. pregenerate calls bytes for many ids in parallel, and a separate mutex
 * keeps the Exiv2 calls one at a time.
 */
#include "sandbox/sandbox_photos.h"

#include "sandbox/sandbox_random.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QSaveFile>
#include <QtConcurrent>

#include <exiv2/exiv2.hpp>

#include <cmath>
#include <stdexcept>

namespace {

QColor randomColor(SandboxRandom &random, int alpha = 255)
{
    // Saturation and value are drawn from 60 upward, which keeps colours away from grey and black.
    return QColor::fromHsv(random.below(360), random.between(60, 255), random.between(60, 255), alpha);
}

std::string rationalDms(double value)
{
    value = std::fabs(value);
    const int degrees = static_cast<int>(value);
    const double minutesAll = (value - degrees) * 60.0;
    const int minutes = static_cast<int>(minutesAll);
    const long seconds = std::lround((minutesAll - minutes) * 60.0 * 1000.0);
    return std::to_string(degrees) + "/1 " + std::to_string(minutes) + "/1 " + std::to_string(seconds) + "/1000";
}

// Sensor-like grain: real photos carry it, and without it the JPEGs of a
// given size would be far smaller than camera files.
void addGrain(QImage &image, quint64 seed)
{
    // Seeded from the photo's seed, so a photo always gets the same grain.
    SandboxRandom random(seed, 0x6A41);
    quint64 bits = random.next();
    // Each 64-bit draw gives 12 deltas of 5 bits each, so 60 bits are used before a new draw is
    // needed.
    int bitsLeft = 12;
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (bitsLeft == 0) {
                bits = random.next();
                bitsLeft = 12;
            }
            // The low 5 bits minus 16 give a delta from -16 to 15, added equally to all three
            // channels and clamped to 0..255.
            const int delta = static_cast<int>(bits & 0x1F) - 16;
            bits >>= 5;
            --bitsLeft;
            const QRgb pixel = line[x];
            line[x] = qRgb(std::clamp(qRed(pixel) + delta, 0, 255), std::clamp(qGreen(pixel) + delta, 0, 255),
                           std::clamp(qBlue(pixel) + delta, 0, 255));
        }
    }
}

} // namespace

SandboxPhotos::SandboxPhotos(const SandboxDataset &dataset, const SandboxOptions &options)
    : _dataset(dataset)
    , _size(options.photoSize)
{
    // Without a cache directory, _cacheDir stays empty, which every later step treats as
    // memory-only.
    if (!options.cacheDir.isEmpty()) {
        // Everything that shapes the bytes names the folder, so a cache made
        // with other options is never served.
        const QByteArray key = QStringLiteral("v1|%1|%2|%3|%4x%5|%6")
                                   .arg(options.seed)
                                   .arg(options.featuresPerLayer)
                                   .arg(options.photosPerLayer)
                                   .arg(_size.width())
                                   .arg(_size.height())
                                   .arg(options.areas.join(QLatin1Char(',')))
                                   .toUtf8();
        // The folder name shows the seed and size, followed by the first 10 hex digits of the
        // SHA-1 of the key.
        const QString name =
            QStringLiteral("seed%1-%2x%3-%4")
                .arg(options.seed)
                .arg(_size.width())
                .arg(_size.height())
                .arg(QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(10)));
        _cacheDir = QDir(options.cacheDir).filePath(name);
        // mkpath also creates missing parents, and its result is not checked.
        QDir().mkpath(_cacheDir);
    }
}

QString SandboxPhotos::_cachePath(qint64 attachmentId) const
{
    return QDir(_cacheDir).filePath(QStringLiteral("%1.jpg").arg(attachmentId));
}

QByteArray SandboxPhotos::bytes(qint64 attachmentId)
{
    // Unknown ids throw before any lock is taken.
    const SandboxPhotoSpec *recipe = _dataset.photo(attachmentId);
    if (!recipe)
        throw std::out_of_range("unknown attachment");

    std::unique_lock lock(_mutex);
    // Loops until the id is either already in memory or not being made by another thread. With a
    // cache directory, memory is never filled, so a thread that wakes falls through and reads the
    // file the other thread wrote.
    for (;;) {
        if (const auto it = _memory.constFind(attachmentId); it != _memory.constEnd())
            return *it;
        if (!_inProgress.contains(attachmentId))
            break;
        _generated.wait(lock);
    }
    // Marks the id as taken, then unlocks so the slow drawing runs without the mutex and other ids
    // can proceed at the same time.
    _inProgress.insert(attachmentId);
    lock.unlock();

    QByteArray data;
    bool fromCache = false;
    // An empty or unreadable cache file counts as a miss and is generated again.
    if (!_cacheDir.isEmpty()) {
        QFile file(_cachePath(attachmentId));
        if (file.open(QIODevice::ReadOnly)) {
            data = file.readAll();
            fromCache = !data.isEmpty();
        }
    }
    // On any failure, the in-progress mark is cleared and waiters are woken, so they try again
    // instead of waiting forever.
    try {
        if (!fromCache) {
            data = _generate(*recipe);
            if (!_cacheDir.isEmpty()) {
                // QSaveFile only replaces the file on commit, so readers never see half a file; if
                // the write fails, the data is still returned and nothing is stored.
                QSaveFile file(_cachePath(attachmentId));
                if (file.open(QIODevice::WriteOnly) && file.write(data) == data.size())
                    file.commit();
            }
        }
    } catch (...) {
        lock.lock();
        _inProgress.remove(attachmentId);
        _generated.notify_all();
        throw;
    }

    lock.lock();
    _inProgress.remove(attachmentId);
    // With a cache directory the files are the store; memory holds only
    // what would otherwise be generated again.
    if (_cacheDir.isEmpty())
        _memory.insert(attachmentId, data);
    _generated.notify_all();
    return data;
}

void SandboxPhotos::pregenerate(const QList<qint64> &attachmentIds, const std::function<void(int, int)> &progress)
{
    // The lambda runs on several threads, so the counter is atomic and the callback is serialized;
    // counts can still reach progress out of order.
    std::atomic<int> done = 0;
    const int total = static_cast<int>(attachmentIds.size());
    std::mutex progressMutex;
    QtConcurrent::blockingMap(attachmentIds, [&](qint64 id) {
        // Ids whose cache file already exists are skipped; without a cache directory, bytes fills
        // memory.
        if (_cacheDir.isEmpty() || !QFile::exists(_cachePath(id)))
            bytes(id);
        const int count = ++done;
        if (progress) {
            std::lock_guard lock(progressMutex);
            progress(count, total);
        }
    });
}

QImage SandboxPhotos::scene(const SandboxPhotoSpec &recipe) const
{
    // Every drawing step takes its values from this one sequence, so adding, removing or
    // reordering a random call changes every picture drawn after it.
    SandboxRandom random(recipe.seed, 0x5CE);
    const int width = _size.width();
    const int height = _size.height();
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    // Sky and ground, each with its own gradient and horizon.
    const int horizon = height * random.between(30, 70) / 100;
    QLinearGradient sky(0, 0, random.below(width), horizon);
    sky.setColorAt(0, randomColor(random));
    sky.setColorAt(1, randomColor(random));
    painter.fillRect(0, 0, width, horizon, sky);
    QLinearGradient ground(random.below(width), horizon, random.below(width), height);
    ground.setColorAt(0, randomColor(random));
    ground.setColorAt(1, randomColor(random));
    painter.fillRect(0, horizon, width, height - horizon, ground);

    const int shapes = random.between(4, 9);
    for (int i = 0; i < shapes; ++i) {
        painter.setPen(Qt::NoPen);
        const int w = width * random.between(10, 50) / 100;
        const int h = height * random.between(10, 50) / 100;
        // Positions start at minus half a side, so shapes may hang over the edges.
        const int x = random.between(-w / 2, width - w / 2);
        const int y = random.between(-h / 2, height - h / 2);
        QRadialGradient fill(x + w / 2.0, y + h / 2.0, std::max(w, h) / 1.5);
        fill.setColorAt(0, randomColor(random, random.between(160, 255)));
        fill.setColorAt(1, randomColor(random, random.between(160, 255)));
        painter.setBrush(fill);
        switch (random.below(3)) {
        case 0:
            painter.drawEllipse(x, y, w, h);
            break;
        case 1:
            painter.drawRect(x, y, w, h);
            break;
        default: {
            QPainterPath path;
            // The quadrilateral has one corner on each side of the shape's box.
            path.moveTo(x + random.below(w + 1), y);
            path.lineTo(x + w, y + random.below(h + 1));
            path.lineTo(x + random.below(w + 1), y + h);
            path.lineTo(x, y + random.below(h + 1));
            path.closeSubpath();
            painter.drawPath(path);
        }
        }
    }

    // The asset itself: a pole with a lamp or a tag.
    const int poleX = width * random.between(20, 80) / 100;
    // For example, a 640-pixel width with a draw of 25 gives a pole 25 pixels wide, and never less
    // than 2.
    const int poleWidth = std::max(2, width / random.between(25, 60));
    painter.setBrush(randomColor(random).darker(250));
    // The pole starts between a sixth and a twelfth of the height from the top and runs past the
    // bottom.
    painter.drawRect(poleX, height / random.between(6, 12), poleWidth, height);
    painter.setBrush(QColor(255, 240, 180));
    painter.drawEllipse(QPointF(poleX + poleWidth / 2.0, height / 8.0), poleWidth * 1.5, poleWidth);

    QFont font;
    font.setPixelSize(std::max(8, height / 14));
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(255, 255, 255));
    // Labels the picture with the attachment id and the time it was taken, in the bottom sixth.
    painter.drawText(QRect(width / 30, height - height / 6, width, height / 6), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("#%1 %2")
                         .arg(recipe.attachmentId)
                         .arg(recipe.taken.toString(QStringLiteral("yyyy-MM-dd HH:mm"))));
    painter.end();

    // The painter is ended before addGrain writes to the scanlines directly.
    addGrain(image, recipe.seed);
    return image;
}

QByteArray SandboxPhotos::_encode(const QImage &image, int quality, bool progressive) const
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    // Encoding goes to memory only, and a writer error becomes a runtime_error.
    if (!writer.write(image))
        throw std::runtime_error("JPEG encoding failed: " + writer.errorString().toStdString());
    return data;
}

QByteArray SandboxPhotos::_generate(const SandboxPhotoSpec &recipe)
{
    switch (recipe.kind) {
    case SandboxPhotoSpec::Kind::ExactCopy:
        // An exact copy returns the source's bytes as they are, EXIF included, by calling bytes
        // recursively for the source id.
        return bytes(recipe.sourceId);
    case SandboxPhotoSpec::Kind::NearCopy: {
        const SandboxPhotoSpec *source = _dataset.photo(recipe.sourceId);
        if (!source)
            throw std::out_of_range("unknown source photo");
        // A near copy redraws the source's upright scene, without its rotation.
        QImage image = scene(*source);
        int quality = source->quality;
        switch (recipe.variation) {
        case SandboxPhotoSpec::Variation::Reencoded:
            // For example, quality 85 gives 55, and 60 gives the floor of 40.
            quality = std::max(40, quality - 30);
            break;
        case SandboxPhotoSpec::Variation::Resized:
            // For example, 640x480 becomes 480x360.
            image = image.scaled(image.width() * 3 / 4, image.height() * 3 / 4, Qt::IgnoreAspectRatio,
                                 Qt::SmoothTransformation);
            break;
        case SandboxPhotoSpec::Variation::Brightened:
            // Adds 12 to each channel, capped at 255.
            for (int y = 0; y < image.height(); ++y) {
                auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
                for (int x = 0; x < image.width(); ++x)
                    line[x] = qRgb(std::min(255, qRed(line[x]) + 12), std::min(255, qGreen(line[x]) + 12),
                                   std::min(255, qBlue(line[x]) + 12));
            }
            break;
        }
        // An edited copy is saved upright, with the camera data of the original.
        return _withExif(_encode(image, quality, recipe.progressive), *source, 1);
    }
    case SandboxPhotoSpec::Kind::Original:
        break;
    }

    QImage image = scene(recipe);
    // The sensor's pixels are stored as the camera was held; the
    // orientation tag tells viewers how to turn them upright.
    switch (recipe.orientation) {
    // These are the EXIF orientation values: the upright scene is turned the opposite way to the
    // turn a viewer will apply, and any other value is stored as drawn.
    case 3:
        image = image.transformed(QTransform().rotate(180));
        break;
    case 6:
        image = image.transformed(QTransform().rotate(-90));
        break;
    case 8:
        image = image.transformed(QTransform().rotate(90));
        break;
    default:
        break;
    }
    return _withExif(_encode(image, recipe.quality, recipe.progressive), recipe, recipe.orientation);
}

QByteArray SandboxPhotos::_withExif(const QByteArray &jpeg, const SandboxPhotoSpec &metadata, int orientation)
{
    // Every Exiv2 call here runs under its own mutex, one thread at a time.
    std::lock_guard lock(_exivMutex);
    try {
        // The JPEG is opened from memory, and its EXIF is replaced by the set built here.
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(jpeg.constData()),
                                               static_cast<long>(jpeg.size()));
        Exiv2::ExifData exif;
        exif["Exif.Image.Make"] = metadata.make.toStdString();
        exif["Exif.Image.Model"] = metadata.model.toStdString();
        exif["Exif.Image.Orientation"] = static_cast<uint16_t>(orientation);
        const std::string taken = metadata.taken.toString(QStringLiteral("yyyy:MM:dd HH:mm:ss")).toStdString();
        exif["Exif.Image.DateTime"] = taken;
        exif["Exif.Photo.DateTimeOriginal"] = taken;
        // GPS tags are written only when both latitude and longitude are present.
        if (metadata.latitude && metadata.longitude) {
            exif["Exif.GPSInfo.GPSVersionID"] = "2 2 0 0";
            exif["Exif.GPSInfo.GPSLatitudeRef"] = *metadata.latitude >= 0 ? "N" : "S";
            exif["Exif.GPSInfo.GPSLatitude"] = rationalDms(*metadata.latitude);
            exif["Exif.GPSInfo.GPSLongitudeRef"] = *metadata.longitude >= 0 ? "E" : "W";
            exif["Exif.GPSInfo.GPSLongitude"] = rationalDms(*metadata.longitude);
            if (metadata.altitude) {
                // The altitude reference is created as an unsigned byte: 0 for above sea level, 1
                // for below.
                Exiv2::Value::AutoPtr ref = Exiv2::Value::create(Exiv2::unsignedByte);
                ref->read(*metadata.altitude >= 0 ? "0" : "1");
                exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSAltitudeRef"), ref.get());
                // Altitude is stored in tenths, so 123.4 becomes "1234/10".
                exif["Exif.GPSInfo.GPSAltitude"] =
                    std::to_string(std::lround(std::fabs(*metadata.altitude) * 10)) + "/10";
            }
        }
        image->setExifData(exif);
        image->writeMetadata();
        // writeMetadata rewrites the in-memory file, so the whole result is read back from its
        // start.
        Exiv2::BasicIo &io = image->io();
        io.seek(0, Exiv2::BasicIo::beg);
        const Exiv2::DataBuf buffer = io.read(static_cast<long>(io.size()));
        return QByteArray(reinterpret_cast<const char *>(buffer.pData_), static_cast<qsizetype>(buffer.size_));
    } catch (const Exiv2::AnyError &e) {
        throw std::runtime_error(std::string("Writing EXIF failed: ") + e.what());
    }
}
