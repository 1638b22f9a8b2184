#include "imaging/thumbnail_loader.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QMetaObject>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Ahead of the global pool's batch work (fingerprinting), which nobody is
// watching: a thumbnail is on screen.
constexpr int kWorkerPriority = 1;

// The first marker at or after pos in entropy-coded data, where 0xFF is
// followed only by a stuffed 0x00, a restart marker or more 0xFF fill bytes;
// size when there is none.
qsizetype nextMarker(const uchar *data, qsizetype pos, qsizetype size)
{
    while (pos < size) {
        const auto *found = static_cast<const uchar *>(std::memchr(data + pos, 0xFF, static_cast<size_t>(size - pos)));
        if (!found)
            return size;
        const qsizetype at = found - data;
        if (at + 1 >= size)
            return size;
        const uchar next = data[at + 1];
        if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) {
            pos = at + 1 + (next == 0xFF ? 0 : 1);
            continue;
        }
        return at;
    }
    return size;
}

// A JPEG cut short (an interrupted copy or download) still decodes, its
// missing rows grey, with no more than a logged warning. So the segments are
// walked to the end-of-image marker that must follow the last scan's data.
bool jpegIsComplete(const QByteArray &bytes)
{
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype pos = 2; // past start-of-image
    while (pos + 1 < size) {
        if (data[pos] != 0xFF || data[pos + 1] == 0xFF) {
            // Stray bytes between segments or fill bytes: libjpeg skips them.
            ++pos;
            continue;
        }
        const uchar marker = data[pos + 1];
        if (marker == 0xD9)
            return true;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        if (pos + 3 >= size)
            return false;
        pos += 2 + ((qsizetype(data[pos + 2]) << 8) | data[pos + 3]);
        if (pos > size)
            return false;
        if (marker == 0xDA)
            pos = nextMarker(data, pos, size);
    }
    return false;
}

// The size, in the file's own orientation, whose shorter side is edge (or
// the stored size when that is no larger). Covering a square does not depend
// on which way the picture is turned, but the reader applies the scaled size
// before the EXIF transform, so a size worked out in the upright orientation
// would stretch a photo whose orientation turns it by 90 degrees.
QSize coveringSize(QSize stored, int edge)
{
    const int shorter = std::min(stored.width(), stored.height());
    if (edge <= 0 || shorter <= edge)
        return stored;
    auto scaled = [&](int side) { return static_cast<int>((qint64(side) * edge + shorter - 1) / shorter); };
    return {scaled(stored.width()), scaled(stored.height())};
}

// edge <= 0: the full image.
QImage decode(const QString &path, int edge, qint64 maxPixels, QString *error)
{
    auto fail = [error](const QString &message) {
        if (error)
            *error = message;
        return QImage();
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("The file cannot be opened: %1").arg(file.errorString()));
    // Read whole: the completeness check below needs the bytes, and the
    // decoder reads them all anyway.
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return fail(QStringLiteral("The file cannot be read: %1").arg(file.errorString()));
    if (bytes.isEmpty())
        return fail(QStringLiteral("The file is empty"));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // No file name: the decoder is chosen from the bytes.
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QByteArray format = reader.format();
    if (format.isEmpty())
        return fail(QStringLiteral("No image decoder recognises the file"));
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty())
        return fail(QStringLiteral("The image size cannot be read"));
    if (qint64(stored.width()) * stored.height() > maxPixels)
        return fail(QStringLiteral("The image is too large: %1 x %2 pixels").arg(stored.width()).arg(stored.height()));
    if (format == "jpeg" && !jpegIsComplete(bytes))
        return fail(QStringLiteral("The JPEG file is truncated"));
    const QSize scaled = coveringSize(stored, edge);
    // For JPEG the reader turns this into libjpeg's DCT scaling, so most of
    // the full-size work is never done.
    if (scaled != stored)
        reader.setScaledSize(scaled);
    QImage image = reader.read();
    if (image.isNull())
        return fail(QStringLiteral("The image cannot be decoded: %1").arg(reader.errorString()));
    return image;
}

} // namespace

struct ThumbnailLoader::Shared
{
    std::mutex mutex;
    // Most recent request last.
    std::vector<Key> pending;
    int workers = 0;
    // Cleared by the loader's destructor. Results are posted to the loader
    // while the mutex is held, so it cannot be deleted in between; a result
    // still queued when it goes is deleted with its other posted events.
    ThumbnailLoader *owner = nullptr;
    qint64 maxPixels = 0;
};

ThumbnailLoader::ThumbnailLoader(QObject *parent)
    : ThumbnailLoader(Options{}, parent)
{
}

ThumbnailLoader::ThumbnailLoader(const Options &options, QObject *parent)
    : QObject(parent)
    , _options(options)
    , _shared(std::make_shared<Shared>())
{
    if (_options.threads <= 0)
        _options.threads = QThread::idealThreadCount();
    _shared->owner = this;
    _shared->maxPixels = _options.maxPixels;
}

ThumbnailLoader::~ThumbnailLoader()
{
    std::lock_guard lock(_shared->mutex);
    _shared->owner = nullptr;
    _shared->pending.clear();
}

QImage ThumbnailLoader::cached(const QString &path, int edge) const
{
    const auto found = _index.constFind(Key{path, edge});
    if (found == _index.cend())
        return {};
    _lru.splice(_lru.begin(), _lru, *found);
    return (*found)->image;
}

bool ThumbnailLoader::isBroken(const QString &path, int edge) const
{
    return _broken.contains(Key{path, edge});
}

QString ThumbnailLoader::brokenReason(const QString &path, int edge) const
{
    return _broken.value(Key{path, edge});
}

void ThumbnailLoader::request(const QString &path, int edge)
{
    Key key{path, edge};
    if (_index.contains(key) || _broken.contains(key))
        return;
    if (_inFlight.contains(key)) {
        std::lock_guard lock(_shared->mutex);
        auto &pending = _shared->pending;
        const auto found = std::find(pending.begin(), pending.end(), key);
        if (found != pending.end())
            std::rotate(found, found + 1, pending.end());
        return;
    }
    _inFlight.insert(key);
    {
        std::lock_guard lock(_shared->mutex);
        _shared->pending.push_back(std::move(key));
    }
    _startWorker();
}

void ThumbnailLoader::cancel(const QString &path, int edge)
{
    const Key key{path, edge};
    std::lock_guard lock(_shared->mutex);
    auto &pending = _shared->pending;
    const auto found = std::find(pending.begin(), pending.end(), key);
    if (found == pending.end())
        return;
    pending.erase(found);
    _inFlight.remove(key);
}

void ThumbnailLoader::cancelAll()
{
    std::lock_guard lock(_shared->mutex);
    for (const Key &key : _shared->pending)
        _inFlight.remove(key);
    _shared->pending.clear();
}

QImage ThumbnailLoader::decodeThumbnail(const QString &path, int edge, qint64 maxPixels, QString *error)
{
    if (edge <= 0) {
        if (error)
            *error = QStringLiteral("The thumbnail size must be positive");
        return {};
    }
    return decode(path, edge, maxPixels, error);
}

QImage ThumbnailLoader::decodeFull(const QString &path, qint64 maxPixels, QString *error)
{
    return decode(path, 0, maxPixels, error);
}

void ThumbnailLoader::_startWorker()
{
    {
        std::lock_guard lock(_shared->mutex);
        // A worker takes requests until none is left, so one more is needed
        // only while fewer than the limit are at work.
        if (_shared->workers >= _options.threads)
            return;
        ++_shared->workers;
    }
    // The global pool, not one of our own: an own pool would have to wait
    // for its running decodes when the loader is deleted, on the GUI thread.
    QThreadPool::globalInstance()->start([shared = _shared] { _work(shared); }, kWorkerPriority);
}

void ThumbnailLoader::_work(const std::shared_ptr<Shared> &shared)
{
    for (;;) {
        Key key;
        {
            std::lock_guard lock(shared->mutex);
            if (shared->pending.empty() || !shared->owner) {
                --shared->workers;
                return;
            }
            key = std::move(shared->pending.back());
            shared->pending.pop_back();
        }
        QString error;
        const QImage image = decodeThumbnail(key.path, key.edge, shared->maxPixels, &error);
        std::lock_guard lock(shared->mutex);
        if (ThumbnailLoader *owner = shared->owner) {
            QMetaObject::invokeMethod(
                owner, [owner, key, image, error] { owner->_deliver(key, image, error); }, Qt::QueuedConnection);
        }
    }
}

void ThumbnailLoader::_deliver(const Key &key, const QImage &image, const QString &error)
{
    _inFlight.remove(key);
    if (image.isNull())
        _broken.insert(key, error);
    else
        _insert(key, image);
    emit ready(key.path, key.edge);
}

void ThumbnailLoader::_insert(const Key &key, const QImage &image)
{
    if (const auto found = _index.constFind(key); found != _index.cend()) {
        _cachedBytes -= (*found)->image.sizeInBytes();
        _lru.erase(*found);
        _index.remove(key);
    }
    _lru.push_front(Entry{key, image});
    _index.insert(key, _lru.begin());
    _cachedBytes += image.sizeInBytes();
    // The newest entry stays even when it alone is over the bound, so that
    // the card it was decoded for can show it.
    while (_cachedBytes > _options.cacheBytes && _lru.size() > 1) {
        const Entry &oldest = _lru.back();
        _cachedBytes -= oldest.image.sizeInBytes();
        _index.remove(oldest.key);
        _lru.pop_back();
    }
}
