#include "imaging/thumbnail_loader.h"

#include "imaging/image_decode.h"
#include "imaging/jpeg_thumbnail.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QMetaObject>
#include <QThread>
#include <QThreadPool>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

// The decodes run on a pool of their own. Qt Gui cuts large image scaling and
// format conversions, the GUI thread's own among them, into pieces for the
// global pool and waits for them: a global pool whose threads all decode
// thumbnails would stall the GUI thread until a decode loop ends. The pool
// lives until the process ends, so deleting a loader never waits for a
// running decode.
QThreadPool &decodePool()
{
    static QThreadPool pool;
    static const bool prioritySet = [] {
        // Honoured where threads have priorities of their own (macOS);
        // Linux gets a per-thread nice value in lowerThreadPriority().
        pool.setThreadPriority(QThread::LowPriority);
        return true;
    }();
    Q_UNUSED(prioritySet);
    return pool;
}

// Called by each decode job; the pool's threads are reused, so the system
// call runs once per thread. A niced worker still takes every idle core, but
// yields at once to the GUI thread, which paints the cards it delivers.
void lowerThreadPriority()
{
#ifdef Q_OS_LINUX
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
    constexpr int kWorkerNice = 10;
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    // Failure only leaves the thread at its normal priority.
    (void)::setpriority(PRIO_PROCESS, tid, kWorkerNice);
#endif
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
    if (JpegThumbnail::looksLikeJpeg(bytes)) {
        JpegThumbnail::Result jpeg = JpegThumbnail::decode(bytes, edge, maxPixels);
        if (jpeg.status == JpegThumbnail::Status::Decoded)
            return jpeg.image;
        if (jpeg.status == JpegThumbnail::Status::Failed)
            return fail(jpeg.error);
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // No file name: the decoder is chosen from the bytes.
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QByteArray format = reader.format();
    if (format.isEmpty() || !ImageDecode::isPhotoFormat(format))
        return fail(QStringLiteral("No image decoder recognises the file"));
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty())
        return fail(QStringLiteral("The image size cannot be read"));
    if (qint64(stored.width()) * stored.height() > maxPixels)
        return fail(QStringLiteral("The image is too large: %1 x %2 pixels").arg(stored.width()).arg(stored.height()));
    if (format == "jpeg" && !JpegThumbnail::isComplete(bytes))
        return fail(QStringLiteral("The JPEG file is truncated"));
    // The reader applies the scaled size before the EXIF transform; the
    // covering size does not depend on the turn, so it fits either way.
    const QSize scaled = JpegThumbnail::coveringSize(stored, edge);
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
        _options.threads = std::max(1, QThread::idealThreadCount());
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

void ThumbnailLoader::waitForDecodes()
{
    decodePool().waitForDone();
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
    decodePool().start([shared = _shared] { _work(shared); });
}

void ThumbnailLoader::_work(const std::shared_ptr<Shared> &shared)
{
    lowerThreadPriority();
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
