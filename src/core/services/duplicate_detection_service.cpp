#include "services/duplicate_detection_service.h"

#include "base/app_error.h"
#include "base/local_file.h"
#include "base/work_pool.h"
#include "imaging/perceptual_hash.h"
#include "platform/logging.h"
#include "services/database_service.h"
#include "services/fingerprint_cache.h"
#include "services/storage_service.h"
#include "similarity/hamming_pair_search.h"
#include "utils/hash_utils.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QThreadPool>

#include <qcorotimer.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

using PartnerLists = QList<std::pair<qint64, QList<qint64>>>;

using CachedEntry = std::optional<FingerprintCache::Entry>;

// A file written this recently may change again within the same modification
// time (coarse file systems keep two seconds), so its fingerprint is not kept
// for later runs.
constexpr qint64 kSettledAfterMs = 2000;

// A photo's fingerprint as a worker found it.
struct FileFingerprint
{
    QString text;
    // Set when the file held still while it was read and had settled: only
    // then may the fingerprint be kept for later runs.
    std::optional<FileStamp> stamp;
    bool reused = false;
};

std::optional<FileStamp> stampOf(const QString &path)
{
    const QFileInfo info(path);
    const QDateTime modified = info.lastModified();
    if (!info.isFile() || !modified.isValid())
        return std::nullopt;
    return FileStamp{info.size(), modified.toMSecsSinceEpoch()};
}

// Runs on a worker: every way a photo can fail here skips it, silently. The
// cached entry is taken only for a file that still opens and whose size and
// modification time are the ones it was stored with.
std::optional<FileFingerprint> fingerprintFile(const QString &path, const QString &method, const CachedEntry &cached)
{
    try {
        const std::optional<FileStamp> before = stampOf(path);
        QString reason;
        const std::unique_ptr<QFile> file = LocalFile::openRegular(path, reason);
        if (!file)
            return std::nullopt;
        if (cached && before == cached->stamp)
            return FileFingerprint{cached->fingerprint, before, true};
        FileFingerprint result{HashUtils::fingerprint(method, *file), std::nullopt, false};
        if (before && stampOf(path) == before
            && before->modifiedMs <= QDateTime::currentMSecsSinceEpoch() - kSettledAfterMs)
            result.stamp = before;
        return result;
    } catch (...) {
        return std::nullopt;
    }
}

// The method's fingerprints of fixed pictures. They change whenever decoding
// or the method's arithmetic does, and with them every fingerprint computed
// before; the cache keeps them beside each entry and gives out only entries
// of the same arithmetic. Runs on a worker; nullopt when they cannot be made.
std::optional<QString> hasherSignature(const QString &method)
{
    try {
        if (!HashUtils::isPerceptualHash(method))
            return HashUtils::fingerprint(method, QByteArrayLiteral("a digest needs no picture"));
        QImage picture(320, 240, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y) {
            auto *row = reinterpret_cast<QRgb *>(picture.scanLine(y));
            for (int x = 0; x < picture.width(); ++x)
                row[x] = qRgb((x * 3 + y) & 0xff, (x * y / 7) & 0xff, ((x ^ y) * 5) & 0xff);
        }
        QStringList parts;
        for (const char *format : {"png", "jpeg"}) {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            QImageWriter writer(&buffer, format);
            // An orientation tag, where the format has one, brings the
            // turning of photos into the check.
            writer.setTransformation(QImageIOHandler::TransformationRotate90);
            parts.append(writer.write(picture) ? HashUtils::fingerprint(method, bytes) : QStringLiteral("-"));
        }
        // Fixed pictures cannot show every change of the arithmetic (a change
        // may leave them alone), so its version is part of the signature.
        return QStringLiteral("v%1 ").arg(PerceptualHash::kArithmeticVersion) + parts.join(QLatin1Char(' '));
    } catch (...) {
        return std::nullopt;
    }
}

// One pass of the event loop, so that a dialog redraws its new count.
QCoro::Task<> yieldToEventLoop()
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

// Each photo's partners in fingerprint order (pairs come sorted by first,
// then second position), listed in the order in which the photos first
// received a partner.
PartnerLists partnerLists(const HammingPairSearch::PairList &pairs, const std::vector<qint64> &ids)
{
    std::vector<QList<qint64>> partners(ids.size());
    std::vector<quint32> order;
    for (const quint64 pair : pairs) {
        const quint32 j = HammingPairSearch::first(pair);
        const quint32 k = HammingPairSearch::second(pair);
        if (partners[j].isEmpty())
            order.push_back(j);
        if (partners[k].isEmpty())
            order.push_back(k);
        partners[j].append(ids[k]);
        partners[k].append(ids[j]);
    }
    PartnerLists lists;
    lists.reserve(static_cast<qsizetype>(order.size()));
    for (const quint32 position : order)
        lists.append({ids[position], std::move(partners[position])});
    return lists;
}

[[noreturn]] void throwCancelled()
{
    throw AppError(QStringLiteral("Duplicate detection was cancelled"));
}

void throwIfCancelled(const WorkRun &run)
{
    if (run.isCancelled())
        throwCancelled();
}

} // namespace

QString DuplicateDetectionProgress::phaseText() const
{
    return phase == Phase::CalculatingFingerprints
               ? QCoreApplication::translate("DuplicateDetectionService", "Calculating fingerprints")
               : QCoreApplication::translate("DuplicateDetectionService", "Detecting duplicates");
}

QString DuplicateDetectionProgress::countText() const
{
    if (phase == Phase::CalculatingFingerprints)
        return QStringLiteral("%1 / %2 (%3%)").arg(done).arg(total).arg(percent(done, total));
    return QCoreApplication::translate("DuplicateDetectionService", "%1 / %2 photos (%3%)")
        .arg(compared)
        .arg(fingerprinted)
        .arg(percent(compared, fingerprinted));
}

QString DuplicateDetectionProgress::text() const
{
    return phaseText() + QLatin1Char('\n') + countText();
}

double DuplicateDetectionProgress::fraction() const
{
    const int part = phase == Phase::CalculatingFingerprints ? done : compared;
    const int whole = phase == Phase::CalculatingFingerprints ? total : fingerprinted;
    return whole > 0 ? double(part) / whole : 0.0;
}

int DuplicateDetectionProgress::percent(int part, int whole)
{
    if (whole <= 0)
        return 0;
    return static_cast<int>((qint64(part) * 200 + whole) / (qint64(whole) * 2));
}

DuplicateDetectionService::DuplicateDetectionService(DatabaseService &database, StorageService &storage,
                                                     PreferencesService preferences, DuplicateDetectionOptions options)
    : _database(database)
    , _storage(storage)
    , _preferences(preferences)
    , _options(options)
{
}

DuplicateDetectionService::DuplicateDetectionService(DatabaseService &database, StorageService &storage,
                                                     FingerprintCache &cache, PreferencesService preferences,
                                                     DuplicateDetectionOptions options)
    : _database(database)
    , _storage(storage)
    , _cache(&cache)
    , _preferences(preferences)
    , _options(options)
{
}

QList<PhotoEntity> DuplicateDetectionService::prepare(const QString &method, int threshold)
{
    _preferences.saveDuplicateDetectionSettings(method, threshold);
    _listsBeforePrepare.clear();
    for (const PhotoEntity &photo : _database.getAllPhotos()) {
        if (photo.duplicates && !photo.duplicates->isEmpty())
            _listsBeforePrepare.append({photo.attachmentId, *photo.duplicates});
    }
    _database.clearAllDuplicates();
    return _database.getAllPhotos();
}

namespace {

// One detection run: the services it uses, how wide it works, and its
// progress. Lives in detect()'s frame; its phases take it by reference.
struct DetectionRun
{
    DatabaseService &database;
    StorageService &storage;
    FingerprintCache *cache = nullptr; // none: every photo is decoded
    QString method;
    int threshold = 0;
    int threads = 1;
    size_t window = 1; // photos handed to the workers ahead of the one being recorded
    DuplicateDetectionRun &handle;
    DuplicateDetectionProgress progress;
    QString hasher; // see hasherSignature; set while the cache is in use

    void report() const { handle.report(progress); }
};

// The fingerprints recorded in this run, in photo order.
struct Fingerprints
{
    std::vector<qint64> ids;
    QList<QString> texts;
    QList<FingerprintCache::Entry> toCache; // computed afresh, for later runs
    int reused = 0;
    QList<qint64> unreadable; // no file, or no decodable picture in it
};

// The cache's entry for each photo, in photo order; none at all when the run
// has no cache or the method cannot be checked.
QCoro::Task<QList<CachedEntry>> cachedEntries(DetectionRun &run, const QList<PhotoEntity> &photos)
{
    if (!run.cache || !HashUtils::isKnownMethod(run.method))
        co_return QList<CachedEntry>(photos.size());
    QCoro::Task<std::optional<QString>> signing =
        WorkPool::run([method = run.method] { return hasherSignature(method); });
    const std::optional<QString> signature = co_await signing;
    if (!signature) {
        qCWarning(lcDuplicates) << "Could not check the hash arithmetic; fingerprints are not cached in this run";
        run.cache = nullptr;
        co_return QList<CachedEntry>(photos.size());
    }
    run.hasher = *signature;
    QList<qint64> ids;
    ids.reserve(photos.size());
    for (const PhotoEntity &photo : photos)
        ids.append(photo.attachmentId);
    // The cache is a file of its own with its own connection, used by one run
    // at a time: it is read on a worker, so opening or creating it never
    // holds up the GUI thread.
    QCoro::Task<QList<CachedEntry>> lookup = WorkPool::run([cache = run.cache, method = run.method, hasher = run.hasher,
                                                            ids] { return cache->lookup(method, hasher, ids); });
    co_return co_await lookup;
}

// One transaction for everything computed afresh, also when the run is
// cancelled, so that the next run need not compute it again.
void storeInCache(DetectionRun &run, const Fingerprints &fingerprints)
{
    if (run.cache)
        run.cache->store(run.method, run.hasher, fingerprints.toCache);
}

// Workers decode and hash ahead; results are taken in photo order, with
// progress and one pass of the event loop after each photo.
QCoro::Task<Fingerprints> fingerprintInOrder(DetectionRun &run, const QList<PhotoEntity> &photos,
                                             const QList<CachedEntry> &cached)
{
    struct Pending
    {
        qint64 attachmentId = 0;
        int position = 0;
        std::optional<QCoro::Task<std::optional<FileFingerprint>>> work;
    };
    std::deque<Pending> pending;
    qsizetype next = 0;
    auto launch = [&] {
        while (pending.size() < run.window && next < photos.size()) {
            const PhotoEntity &photo = photos.at(next);
            Pending job{photo.attachmentId, static_cast<int>(next) + 1, std::nullopt};
            try {
                const QString path = run.storage.getPhotoPath(photo.attachmentId);
                job.work = WorkPool::run([path, method = run.method, entry = cached.at(next)] {
                    return fingerprintFile(path, method, entry);
                });
            } catch (const std::exception &) {
                // No path: skipped like a missing file.
            }
            pending.push_back(std::move(job));
            ++next;
        }
    };

    Fingerprints fingerprints;
    launch();
    while (!pending.empty()) {
        Pending job = std::move(pending.front());
        pending.pop_front();
        std::optional<FileFingerprint> fingerprint;
        if (job.work) {
            QCoro::Task<std::optional<FileFingerprint>> work = std::move(*job.work);
            fingerprint = co_await work;
        }
        launch();
        if (run.handle.isCancelled()) {
            storeInCache(run, fingerprints);
            throwCancelled();
        }
        if (fingerprint) {
            fingerprints.ids.push_back(job.attachmentId);
            fingerprints.texts.append(fingerprint->text);
            if (fingerprint->reused)
                ++fingerprints.reused;
            else if (fingerprint->stamp)
                fingerprints.toCache.append({job.attachmentId, *fingerprint->stamp, fingerprint->text});
            run.progress.done = job.position;
            run.progress.fingerprinted = static_cast<int>(fingerprints.ids.size());
        } else {
            fingerprints.unreadable.append(job.attachmentId);
        }
        run.report();
        co_await yieldToEventLoop();
    }
    co_return fingerprints;
}

void storeFingerprints(DetectionRun &run, const Fingerprints &fingerprints)
{
    QList<std::pair<qint64, QString>> toStore;
    toStore.reserve(fingerprints.texts.size());
    for (size_t i = 0; i < fingerprints.ids.size(); ++i)
        toStore.append({fingerprints.ids[i], fingerprints.texts.at(static_cast<qsizetype>(i))});
    try {
        if (!toStore.isEmpty())
            run.database.updatePhotoFingerprints(toStore);
    } catch (const std::exception &e) {
        // The fingerprints still take part in the comparison.
        qCWarning(lcDuplicates).noquote() << "Could not store fingerprints:" << errorText(e);
    }
}

// md5: photos with equal digests (ignoring case) are partners.
QCoro::Task<PartnerLists> compareExact(const Fingerprints &fingerprints)
{
    QCoro::Task<PartnerLists> listing = WorkPool::run([texts = fingerprints.texts, ids = fingerprints.ids] {
        return partnerLists(HammingPairSearch::equalTextPairs(std::vector<QString>(texts.begin(), texts.end())), ids);
    });
    co_return co_await listing;
}

// Perceptual hashes: the pair search's tasks run on the workers, as many at
// a time as there are threads, with progress after each.
QCoro::Task<PartnerLists> comparePerceptual(DetectionRun &run, const Fingerprints &fingerprints)
{
    // Every fingerprint of this run is 16 hex digits; anything else would
    // never be similar to anything.
    auto values = std::make_shared<std::vector<quint64>>();
    std::vector<qint64> valueIds;
    for (size_t i = 0; i < fingerprints.ids.size(); ++i) {
        bool ok = false;
        const QString &text = fingerprints.texts.at(static_cast<qsizetype>(i));
        const quint64 value = text.toULongLong(&ok, 16);
        if (ok && text.size() == 16) {
            values->push_back(value);
            valueIds.push_back(fingerprints.ids[i]);
        }
    }
    QCoro::Task<std::shared_ptr<const HammingPairSearch>> indexing = WorkPool::run([values, threshold = run.threshold] {
        return std::shared_ptr<const HammingPairSearch>(new HammingPairSearch(*values, threshold));
    });
    const std::shared_ptr<const HammingPairSearch> search = co_await indexing;
    const int tasks = search->taskCount();
    std::vector<HammingPairSearch::PairList> parts(static_cast<size_t>(tasks));
    std::deque<std::pair<int, QCoro::Task<HammingPairSearch::PairList>>> running;
    int nextTask = 0;
    double finishedShare = 0.0;
    DuplicateDetectionProgress &progress = run.progress;
    while (nextTask < tasks || !running.empty()) {
        while (nextTask < tasks && running.size() < static_cast<size_t>(run.threads)) {
            const int task = nextTask++;
            running.emplace_back(task, WorkPool::run([search, values, task] { return search->runTask(task); }));
        }
        // Named values only across the suspension: no structured bindings
        // or temporaries, which coroutine frames handle badly.
        const int task = running.front().first;
        QCoro::Task<HammingPairSearch::PairList> work = std::move(running.front().second);
        running.pop_front();
        HammingPairSearch::PairList part = co_await work;
        parts[static_cast<size_t>(task)] = std::move(part);
        throwIfCancelled(run.handle);
        finishedShare += search->taskShare(task);
        progress.compared =
            std::min(progress.fingerprinted, static_cast<int>(std::floor(progress.fingerprinted * finishedShare)));
        run.report();
        co_await yieldToEventLoop();
    }
    QCoro::Task<PartnerLists> merging = WorkPool::run([parts = std::move(parts), valueIds]() mutable {
        return partnerLists(HammingPairSearch::merge(std::move(parts)), valueIds);
    });
    co_return co_await merging;
}

} // namespace

QCoro::Task<DuplicateDetectionResult> DuplicateDetectionService::detect(QList<PhotoEntity> photos, QString method,
                                                                        int threshold, DuplicateDetectionRun &run)
{
    // Held by the run, as this object may go away while it runs.
    const PartnerLists before = std::exchange(_listsBeforePrepare, {});
    DatabaseService &database = _database;
    std::exception_ptr failure;
    run.start();
    try {
        QCoro::Task<DuplicateDetectionResult> detecting = _detect(std::move(photos), std::move(method), threshold, run);
        DuplicateDetectionResult result = co_await detecting;
        run.finish(result);
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    // The new lists are stored in one transaction at the very end, so a run
    // that ended early stored none of them: the old ones go back.
    if (!before.isEmpty()) {
        try {
            database.updatePhotoDuplicatesBatch(before);
            qCInfo(lcDuplicates).noquote()
                << QStringLiteral("Duplicate lists of %1 photos kept from the last run").arg(before.size());
        } catch (...) {
            qCWarning(lcDuplicates).noquote() << QStringLiteral("Could not put back the earlier duplicate lists: %1")
                                                     .arg(errorText(std::current_exception()));
        }
    }
    run.fail(errorText(failure));
    std::rethrow_exception(failure);
}

QCoro::Task<DuplicateDetectionResult> DuplicateDetectionService::_detect(QList<PhotoEntity> photos, QString method,
                                                                         int threshold, DuplicateDetectionRun &handle)
{
    // Nothing of this object is touched after the first suspension: the run
    // holds what it needs.
    const int threads = _options.threads > 0 ? _options.threads : std::max(1, WorkPool::instance()->maxThreadCount());
    DetectionRun run{_database,
                     _storage,
                     _cache,
                     method,
                     threshold,
                     threads,
                     static_cast<size_t>(threads) * std::max(1, _options.photosInFlightPerThread),
                     handle,
                     {},
                     {}};
    run.progress.total = static_cast<int>(photos.size());
    run.report();

    const QList<CachedEntry> cached = co_await cachedEntries(run, photos);
    const Fingerprints fingerprints = co_await fingerprintInOrder(run, photos, cached);
    if (run.cache && !fingerprints.toCache.isEmpty()) {
        QCoro::Task<> storing = WorkPool::run([&run, &fingerprints] { storeInCache(run, fingerprints); });
        co_await storing;
    }
    storeFingerprints(run, fingerprints);
    if (run.cache)
        qCInfo(lcDuplicates).noquote() << QStringLiteral("Fingerprints reused from the cache: %1 of %2")
                                              .arg(fingerprints.reused)
                                              .arg(fingerprints.ids.size());

    run.progress.phase = DuplicateDetectionProgress::Phase::DetectingDuplicates;
    run.progress.compared = 0;
    run.report();
    co_await yieldToEventLoop();
    PartnerLists lists;
    if (HashUtils::isPerceptualHash(method))
        lists = co_await comparePerceptual(run, fingerprints);
    else
        lists = co_await compareExact(fingerprints);
    run.progress.compared = run.progress.fingerprinted;
    run.report();

    if (!lists.isEmpty())
        run.database.updatePhotoDuplicatesBatch(lists);
    run.progress.withDuplicates = static_cast<int>(lists.size());
    run.report();
    if (!fingerprints.unreadable.isEmpty()) {
        QStringList names;
        for (const qint64 attachmentId : fingerprints.unreadable)
            names.append(QString::number(attachmentId));
        qCWarning(lcDuplicates).noquote() << QStringLiteral("%1: %2").arg(
            unreadableMessage(fingerprints.unreadable.size()), names.join(QStringLiteral(", ")));
    }
    co_return DuplicateDetectionResult{run.progress.fingerprinted, run.progress.withDuplicates, fingerprints.reused,
                                       fingerprints.unreadable};
}

std::optional<DuplicateGroup> DuplicateDetectionService::group(DatabaseService &database, StorageService &storage,
                                                               qint64 attachmentId)
{
    const std::optional<PhotoEntity> source = database.getPhoto(attachmentId);
    if (!source)
        return std::nullopt;
    DuplicateGroup group;
    group.sourceFeature = {source->layerId, source->primaryId};
    QList<qint64> ids{attachmentId};
    for (const qint64 id : source->duplicates.value_or(QList<qint64>{})) {
        if (!ids.contains(id))
            ids.append(id);
    }
    for (const qint64 id : ids) {
        const std::optional<PhotoEntity> photo = database.getPhoto(id);
        if (!photo)
            continue;
        const std::optional<FeatureEntity> feature = database.getFeature(photo->layerId, photo->primaryId);
        if (!feature)
            continue;
        group.members.append({*photo, *feature, storage.getPhotoPath(photo->attachmentId),
                              feature->getPhotoFields(photo->attachmentId)});
    }
    return group;
}

QString DuplicateDetectionService::unreadableMessage(qsizetype unreadable)
{
    if (unreadable <= 0)
        return {};
    return unreadable == 1 ? QCoreApplication::translate("DuplicateDetectionService", "1 photo could not be read")
                           : QCoreApplication::translate("DuplicateDetectionService", "%1 photos could not be read")
                                 .arg(QString::number(unreadable));
}

QString DuplicateDetectionService::completionMessage(int photosWithDuplicates)
{
    return photosWithDuplicates == 1
               ? QCoreApplication::translate("DuplicateDetectionService",
                                             "Duplicate detection complete. Found 1 photo with duplicates.")
               : QCoreApplication::translate("DuplicateDetectionService",
                                             "Duplicate detection complete. Found %1 photos with duplicates.")
                     .arg(photosWithDuplicates);
}
