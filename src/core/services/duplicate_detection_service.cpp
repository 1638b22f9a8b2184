#include "services/duplicate_detection_service.h"

#include "platform/logging.h"
#include "services/database_service.h"
#include "services/storage_service.h"
#include "utils/app_error.h"
#include "similarity/hamming_pair_search.h"
#include "utils/hash_utils.h"

#include <QFile>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcorofuture.h>
#include <qcorotimer.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace {

using PartnerLists = QList<std::pair<qint64, QList<qint64>>>;

// Runs on a worker: every way a photo can fail here skips it, silently.
std::optional<QString> fingerprintFile(const QString &path, const QString &method)
{
    try {
        QFile file(path);
        if (!file.exists() || !file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            return std::nullopt;
        return HashUtils::fingerprint(method, bytes);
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

void throwIfCancelled(const DuplicateDetectionService::CancelCheck &cancelled)
{
    if (cancelled && cancelled())
        throw AppError(QStringLiteral("Duplicate detection was cancelled"));
}

} // namespace

QString DuplicateDetectionProgress::phaseText() const
{
    return phase == Phase::CalculatingFingerprints ? QStringLiteral("Calculating fingerprints")
                                                   : QStringLiteral("Detecting duplicates");
}

QString DuplicateDetectionProgress::countText() const
{
    if (phase == Phase::CalculatingFingerprints)
        return QStringLiteral("%1 / %2 (%3%)").arg(done).arg(total).arg(percent(done, total));
    return QStringLiteral("%1 / %2 photos (%3%)")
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

QList<PhotoEntity> DuplicateDetectionService::prepare(const QString &method, int threshold)
{
    _preferences.saveDuplicateDetectionSettings(method, threshold);
    _database.clearAllDuplicates();
    return _database.getAllPhotos();
}

QCoro::Task<DuplicateDetectionResult> DuplicateDetectionService::detect(QList<PhotoEntity> photos, QString method,
                                                                        int threshold, ProgressHandler onProgress,
                                                                        CancelCheck cancelled)
{
    // Nothing of this object is touched after the first suspension.
    DatabaseService &database = _database;
    StorageService &storage = _storage;
    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = _options.threads > 0 ? _options.threads : std::max(1, pool->maxThreadCount());
    const size_t window = static_cast<size_t>(threads) * std::max(1, _options.photosInFlightPerThread);

    DuplicateDetectionProgress progress;
    progress.total = static_cast<int>(photos.size());
    auto report = [&] {
        if (onProgress)
            onProgress(progress);
    };
    report();

    // Fingerprinting: workers decode and hash ahead; results are taken in
    // photo order.
    struct Pending
    {
        qint64 attachmentId = 0;
        int position = 0;
        std::optional<QFuture<std::optional<QString>>> future;
    };
    std::deque<Pending> pending;
    qsizetype next = 0;
    auto launch = [&] {
        while (pending.size() < window && next < photos.size()) {
            const PhotoEntity &photo = photos.at(next);
            Pending job{photo.attachmentId, static_cast<int>(next) + 1, std::nullopt};
            try {
                const QString path = storage.getPhotoPath(photo.attachmentId);
                job.future = QtConcurrent::run(pool, [path, method] { return fingerprintFile(path, method); });
            } catch (const std::exception &) {
                // No path: skipped like a missing file.
            }
            pending.push_back(std::move(job));
            ++next;
        }
    };

    std::vector<qint64> ids;
    QList<QString> texts;
    QList<std::pair<qint64, QString>> toStore;
    launch();
    while (!pending.empty()) {
        Pending job = std::move(pending.front());
        pending.pop_front();
        std::optional<QString> fingerprint;
        if (job.future) {
            QFuture<std::optional<QString>> future = *job.future;
            fingerprint = co_await future;
        }
        launch();
        throwIfCancelled(cancelled);
        if (fingerprint) {
            ids.push_back(job.attachmentId);
            texts.append(*fingerprint);
            toStore.append({job.attachmentId, *fingerprint});
            progress.done = job.position;
            progress.fingerprinted = static_cast<int>(ids.size());
        }
        report();
        co_await yieldToEventLoop();
    }
    try {
        if (!toStore.isEmpty())
            database.updatePhotoFingerprints(toStore);
    } catch (const std::exception &e) {
        // The fingerprints still take part in the comparison.
        qCWarning(lcDuplicates).noquote() << "Could not store fingerprints:" << errorText(e);
    }

    progress.phase = DuplicateDetectionProgress::Phase::DetectingDuplicates;
    progress.compared = 0;
    report();
    co_await yieldToEventLoop();

    PartnerLists lists;
    if (!HashUtils::isPerceptualHash(method)) {
        QFuture<PartnerLists> listsFuture = QtConcurrent::run(pool, [texts, ids] {
            return partnerLists(HammingPairSearch::equalTextPairs(std::vector<QString>(texts.begin(), texts.end())),
                                ids);
        });
        lists = co_await listsFuture;
    } else {
        // Every fingerprint of this run is 16 hex digits; anything else
        // would never be similar to anything.
        auto values = std::make_shared<std::vector<quint64>>();
        std::vector<qint64> valueIds;
        for (size_t i = 0; i < ids.size(); ++i) {
            bool ok = false;
            const QString &text = texts.at(static_cast<qsizetype>(i));
            const quint64 value = text.toULongLong(&ok, 16);
            if (ok && text.size() == 16) {
                values->push_back(value);
                valueIds.push_back(ids[i]);
            }
        }
        QFuture<std::shared_ptr<const HammingPairSearch>> searchFuture = QtConcurrent::run(pool, [values, threshold] {
            return std::shared_ptr<const HammingPairSearch>(new HammingPairSearch(*values, threshold));
        });
        const std::shared_ptr<const HammingPairSearch> search = co_await searchFuture;
        const int tasks = search->taskCount();
        std::vector<HammingPairSearch::PairList> parts(static_cast<size_t>(tasks));
        std::deque<std::pair<int, QFuture<HammingPairSearch::PairList>>> running;
        int nextTask = 0;
        double finishedShare = 0.0;
        while (nextTask < tasks || !running.empty()) {
            while (nextTask < tasks && running.size() < static_cast<size_t>(threads)) {
                const int task = nextTask++;
                running.emplace_back(task,
                                     QtConcurrent::run(pool, [search, values, task] { return search->runTask(task); }));
            }
            // Named values only across the suspension: no structured
            // bindings or temporaries, which coroutine frames handle badly.
            const int task = running.front().first;
            QFuture<HammingPairSearch::PairList> future = running.front().second;
            running.pop_front();
            HammingPairSearch::PairList part = co_await future;
            parts[static_cast<size_t>(task)] = std::move(part);
            throwIfCancelled(cancelled);
            finishedShare += search->taskShare(task);
            progress.compared =
                std::min(progress.fingerprinted, static_cast<int>(std::floor(progress.fingerprinted * finishedShare)));
            report();
            co_await yieldToEventLoop();
        }
        QFuture<PartnerLists> listsFuture = QtConcurrent::run(pool, [parts = std::move(parts), valueIds]() mutable {
            return partnerLists(HammingPairSearch::merge(std::move(parts)), valueIds);
        });
        lists = co_await listsFuture;
    }
    progress.compared = progress.fingerprinted;
    report();

    if (!lists.isEmpty())
        database.updatePhotoDuplicatesBatch(lists);
    progress.withDuplicates = static_cast<int>(lists.size());
    report();
    co_return DuplicateDetectionResult{progress.fingerprinted, progress.withDuplicates};
}

QString DuplicateDetectionService::completionMessage(int photosWithDuplicates)
{
    return photosWithDuplicates == 1 ? QStringLiteral("Duplicate detection complete. Found 1 photo with duplicates.")
                                     : QStringLiteral("Duplicate detection complete. Found %1 photos with duplicates.")
                                           .arg(photosWithDuplicates);
}
