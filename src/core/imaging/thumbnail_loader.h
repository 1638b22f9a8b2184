#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

#include <list>
#include <memory>

// Scaled photo thumbnails decoded on worker threads into an in-memory cache
// bounded in bytes. Lives on the GUI thread: every member is called there and
// ready() is emitted there. Requests are served most recent first, so the
// cards that just scrolled into view come before those that scrolled past.
class ThumbnailLoader : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        qint64 cacheBytes = 128LL * 1024 * 1024;
        // Decodes at once; 0 means QThread::idealThreadCount(). The workers
        // run at a lower scheduling priority than the GUI thread, so its
        // wake-ups do not wait behind a decode even when every core decodes.
        int threads = 0;
        // Files declaring more pixels than this are refused before decoding.
        qint64 maxPixels = 100'000'000;
    };

    explicit ThumbnailLoader(QObject *parent = nullptr);
    explicit ThumbnailLoader(const Options &options, QObject *parent = nullptr);
    // Queued requests are dropped; decodes already running finish on their
    // worker and their results are thrown away.
    ~ThumbnailLoader() override;

    const Options &options() const { return _options; }

    // The cached thumbnail (a hit makes it the most recently used) or a null
    // image.
    QImage cached(const QString &path, int edge) const;
    // The file could not be decoded (missing, not an image, truncated, over
    // maxPixels); brokenReason says why.
    bool isBroken(const QString &path, int edge) const;
    QString brokenReason(const QString &path, int edge) const;
    // Bytes held by the cached images.
    qint64 cachedBytes() const { return _cachedBytes; }

    // Queues a decode unless the thumbnail is cached, broken or already
    // queued or running. A request that is still queued moves to the front.
    void request(const QString &path, int edge);
    // Drops queued requests that have not started; a running decode still
    // delivers.
    void cancel(const QString &path, int edge);
    void cancelAll();

    // Waits until no decode of any loader is running or queued (tests).
    static void waitForDecodes();

    // The worker's decode: an image covering an edge x edge square (its
    // shorter upright side at least edge pixels, aspect ratio kept, never
    // enlarged), EXIF orientation applied. A null image, with the reason in
    // error, for a file that cannot be read or decoded, is truncated, or
    // declares more than maxPixels pixels (checked before decoding).
    static QImage decodeThumbnail(const QString &path, int edge, qint64 maxPixels, QString *error = nullptr);
    // The whole upright image, under the same pixel limit. Slow: call it off
    // the GUI thread.
    static QImage decodeFull(const QString &path, qint64 maxPixels, QString *error = nullptr);

signals:
    // A decode finished, successfully or not (see isBroken).
    void ready(const QString &path, int edge);

private:
    struct Key
    {
        QString path;
        int edge = 0;
        bool operator==(const Key &other) const = default;
        friend size_t qHash(const Key &key, size_t seed = 0) noexcept { return qHashMulti(seed, key.path, key.edge); }
    };
    // What the workers share with the loader; outlives it while they run.
    struct Shared;
    struct Entry
    {
        Key key;
        QImage image;
    };

    static void _work(const std::shared_ptr<Shared> &shared);
    void _startWorker();
    void _deliver(const Key &key, const QImage &image, const QString &error);
    void _insert(const Key &key, const QImage &image);

    Options _options;
    std::shared_ptr<Shared> _shared;
    // Queued or running, from request until delivery or cancellation.
    QSet<Key> _inFlight;
    QHash<Key, QString> _broken;
    // Most recently used first; cached() reorders, hence mutable.
    mutable std::list<Entry> _lru;
    QHash<Key, std::list<Entry>::iterator> _index;
    qint64 _cachedBytes = 0;
};
