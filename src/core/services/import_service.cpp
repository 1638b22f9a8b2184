/*
 * Runs one import in phases that share a Run record of counts and seen ids. importFeatures wires
 * the run's cancellation to abort the service's requests, then _importFeatures drives the phases.
 * _importPages fetches the attribute pages and hands each one to _storePage, which writes it to
 * the database. _downloadPhotos then keeps a window of _download tasks in flight and commits each
 * file through _commit in photo order. The result carries the counts, the failed downloads and the
 * missing pages, and the free helpers turn it into progress, shortfall text or a home-screen
 * record.
 */
#include "services/import_service.h"

#include "base/app_error.h"
#include "base/work_pool.h"
#include "imaging/image_decode.h"
#include "mappers/feature_mapper.h"
#include "mappers/photo_mapper.h"
#include "platform/logging.h"
#include "services/api_service.h"
#include "services/database_service.h"
#include "services/photo_file.h"
#include "services/storage_service.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <deque>
#include <exception>

// Clamped because the service's total can be smaller than what was stored: current 30 of total 20
// gives 1.0.
double ImportProgress::fraction() const
{
    if (total == 0)
        return 0.0;
    return std::clamp(static_cast<double>(current) / static_cast<double>(total), 0.0, 1.0);
}

// Each shortfall becomes one part, joined by "; ". For example, downloadsFailed 3, pagesMissing 2
// and pageCap 10000 give "3 photo files could not be downloaded; 2 pages of records did not arrive
// (one import fetches at most 10000 pages)".
QString ImportResult::shortfallText() const
{
    QStringList parts;
    if (downloadsFailed > 0)
        parts.append(downloadsFailed == 1
                         ? QCoreApplication::translate("ImportService", "1 photo file could not be downloaded")
                         : QCoreApplication::translate("ImportService", "%1 photo files could not be downloaded")
                               .arg(QString::number(downloadsFailed)));
    if (pagesMissing > 0) {
        QString pages = pagesMissing == 1
                            ? QCoreApplication::translate("ImportService", "1 page of records did not arrive")
                            : QCoreApplication::translate("ImportService", "%1 pages of records did not arrive")
                                  .arg(QString::number(pagesMissing));
        // pageCap is set only when maxPages cut the paging. pagesMissing can also count pages lost
        // to an early stop, and those are added to the same number.
        if (pageCap > 0)
            pages += QCoreApplication::translate("ImportService", " (one import fetches at most %1 pages)")
                         .arg(QString::number(pageCap));
        parts.append(pages);
    }
    return parts.join(QStringLiteral("; "));
}

LastImportRecord lastImportRecord(const ImportResult &result, qint64 layerId, const QString &layerName,
                                  const QString &area)
{
    LastImportRecord record;
    record.layerId = layerId;
    record.layerName = layerName;
    record.area = area;
    record.finishedAt = QDateTime::currentDateTime();
    record.success = result.success;
    record.cancelled = result.cancelled;
    // Only a failed run keeps its message; a success or a cancellation records an empty one.
    record.message = result.success || result.cancelled ? QString() : result.message.value_or(QString());
    record.featuresImported = result.featuresImported;
    record.photosImported = result.photosImported;
    record.photosDownloaded = result.photosDownloaded;
    return record;
}

ImportService::ImportService(ApiService &api, DatabaseService &database, StorageService &storage, ImportOptions options)
    : _api(api)
    , _database(database)
    , _storage(storage)
    , _options(options)
{
    // With 0 in flight, the download loop would start nothing at k = 0 and then take the front of
    // an empty deque.
    _options.downloadsInFlight = std::max(1, _options.downloadsInFlight);
}

ImportService::~ImportService() = default;

// Catches every error into the Download instead of throwing, so each queued task completes and its
// error is rethrown in photo order by _downloadPhotos.
QCoro::Task<ImportService::Download> ImportService::_download(PhotoEntity photo)
{
    Download download;
    try {
        download.file = _storage.beginPhotoFile(photo.attachmentId);
        co_await _api.downloadPhotoFileTo(photo.attachmentId, photo.layerId, photo.primaryId, *download.file);
    } catch (...) {
        download.error = std::current_exception();
    }
    co_return download;
}

QCoro::Task<> ImportService::_commit(PhotoFile &file)
{
    // Saving ends with a sync to disk, which can take tens of milliseconds
    // per photo: a worker waits for it, so the window keeps painting.
    StorageService &storage = _storage;
    // Captures by reference. _downloadPhotos holds the file and awaits this task before the file
    // goes out of scope.
    const auto commit = [&storage, &file] {
        // A status 200 is no promise of a photo: a sign-in page or an
        // error text can come back under it too.
        ImageDecode::checkPhotoHead(file.head());
        storage.commitPhotoFile(file);
    };
    // The head check comes first, so a body that is not a photo throws before commitPhotoFile
    // runs.
    QCoro::Task<> committing = WorkPool::run(commit);
    co_await committing;
}

void ImportService::Run::report(qint64 current, const QString &message, qint64 photosDone, qint64 photosTotal) const
{
    handle->report(ImportProgress{current, total, message, photosDone, photosTotal});
}

// Example: stored photos 1, 2 and 3, this run brought 2, and the file of 3 is missing; the result
// is 2, 3, kept in stored order.
QList<PhotoEntity> ImportService::_photosToDownload(const Run &run, QList<PhotoEntity> stored)
{
    if (!_options.onlyNewPhotos)
        return stored;
    QList<PhotoEntity> wanted;
    for (PhotoEntity &photo : stored) {
        if (run.photoIds.contains(photo.attachmentId) || !QFileInfo::exists(_storage.getPhotoPath(photo.attachmentId)))
            wanted.append(std::move(photo));
    }
    return wanted;
}

ImportResult ImportService::Run::cancelled() const
{
    qCInfo(lcImport).noquote() << kCancelledMessage;
    // The fields in order: counts so far, no downloads counted as success, the cancel message, and
    // cancelled set.
    return ImportResult{featuresImported, photosImported, photosDownloaded, false, kCancelledMessage, true};
}

QCoro::Task<ImportResult> ImportService::importFeatures(QString area, QString labelField, qint64 layerId,
                                                        QString primaryField, ImportRun &handle)
{
    Run run;
    run.handle = &handle;
    handle.start();
    // A page or photo in flight is ended too: a slow server must not hold
    // the cancellation until its transfer ends.
    ApiService &api = _api;
    const QMetaObject::Connection onCancel = QObject::connect(&handle, &WorkRun::cancelled, &handle, [&api] {
        qCInfo(lcImport).noquote() << QStringLiteral("Import cancellation requested");
        api.abortRequests();
    });
    // A cancel made before the connect sent its signal to no one, so the abort is made here
    // instead.
    if (handle.isCancelled())
        api.abortRequests();
    auto importing = _importFeatures(run, std::move(area), std::move(labelField), layerId, std::move(primaryField));
    ImportResult result = co_await std::move(importing);
    // Disconnected so that a later cancel of the handle no longer aborts requests through this
    // ApiService.
    QObject::disconnect(onCancel);
    handle.finish(result);
    co_return result;
}

QCoro::Task<ImportResult> ImportService::_importFeatures(Run &run, QString area, QString labelField, qint64 layerId,
                                                         QString primaryField)
{
    QList<PhotoEntity> photos;
    try {
        qCInfo(lcImport).noquote() << QStringLiteral("Starting import for layer %1, area: %2").arg(layerId).arg(area);
        // false means the paging saw a cancellation.
        if (!co_await _importPages(run, area, labelField, layerId, primaryField))
            co_return run.cancelled();

        qCInfo(lcImport).noquote() << QStringLiteral("Import completed: %1 features, %2 photos")
                                          .arg(run.featuresImported)
                                          .arg(run.photosImported);
        // No photo records means there is no download phase; the result is a success with 0
        // downloaded.
        if (run.photosImported == 0) {
            ImportResult result{run.featuresImported, run.photosImported, 0, true, std::nullopt};
            result.pagesMissing = run.pagesMissing;
            result.pageCap = run.pageCap;
            co_return result;
        }
        if (run.isCancelled())
            co_return run.cancelled();

        // The photos are read first so that this report can carry their
        // number for the dialog's photo bar.
        photos = _photosToDownload(run, _database.getAllPhotos());
        run.report(run.featuresImported, QStringLiteral("Downloading photo files..."), 0, photos.size());
        qCInfo(lcImport).noquote() << QStringLiteral("Starting photo download: %1 photos").arg(run.photosImported);
    } catch (const std::exception &e) {
        // An exception thrown after a cancel is taken to be the aborted request, not a failure.
        if (run.isCancelled())
            co_return run.cancelled(); // the page in flight was ended by the cancellation
        qCCritical(lcImport).noquote() << QStringLiteral("Import failed: %1").arg(errorText(e));
        co_return ImportResult{run.featuresImported, run.photosImported, 0, false, errorTextWithoutPrefix(e)};
    } catch (...) {
        qCCritical(lcImport).noquote() << QStringLiteral("Import failed: Unknown error");
        co_return ImportResult{run.featuresImported, run.photosImported, 0, false, QStringLiteral("Unknown error")};
    }
    // Runs outside the try. Per-photo failures are counted there as downloadsFailed, not turned
    // into a failed import.
    co_return co_await _downloadPhotos(run, std::move(photos));
}

QCoro::Task<bool> ImportService::_importPages(Run &run, QString area, QString labelField, qint64 layerId,
                                              QString primaryField)
{
    run.report(0, QStringLiteral("Fetching first page..."));
    // Only the first page sets the record total and the page count for the whole run.
    const AttributesResponseDto first = co_await _api.fetchAttributes(area, labelField, layerId, primaryField, 1);
    run.total = first.resultInfo.totalResults;
    qint64 pages = first.resultInfo.totalPages;
    qCInfo(lcImport).noquote() << QStringLiteral("Total pages: %1, Total records: %2").arg(pages).arg(run.total);
    // The page count is the server's word: never ask for more pages than its
    // own record count fills, so a runaway count cannot keep an import going.
    const qint64 filled =
        std::max<qint64>(1, (std::max<qint64>(0, run.total) + ApiService::kPageLimit - 1) / ApiService::kPageLimit);
    if (pages > filled) {
        qCWarning(lcImport).noquote() << QStringLiteral(
                                             "The service reports %1 pages for %2 records; fetching at most %3")
                                             .arg(QString::number(pages), QString::number(run.total),
                                                  QString::number(filled));
        pages = filled;
    }
    // Applied after the record-count cap. Example: 12000 pages with maxPages 10000 give
    // pagesMissing 2000 and pageCap 10000.
    if (pages > _options.maxPages) {
        qCWarning(lcImport).noquote() << QStringLiteral("The service reports %1 pages; one import fetches at most %2")
                                             .arg(QString::number(pages), QString::number(_options.maxPages));
        run.pagesMissing = pages - _options.maxPages;
        run.pageCap = _options.maxPages;
        pages = _options.maxPages;
    }
    // Stored only after the caps are applied. It can throw for an oversized page, and the caller
    // reports that as a failure.
    _storePage(run, first, 1);
    run.report(run.featuresImported,
               QStringLiteral("Imported page 1 of %1 (%2 features)").arg(pages).arg(first.features.size()));
    if (run.isCancelled())
        co_return false;

    for (qint64 page = 2; page <= pages; ++page) {
        if (run.isCancelled())
            co_return false;
        // Record offsets are 1-based: page 3 starts at 101.
        const qint64 start = (page - 1) * ApiService::kPageLimit + 1;
        qCInfo(lcImport).noquote()
            << QStringLiteral("Fetching page %1 of %2 (start: %3)").arg(page).arg(pages).arg(start);
        const AttributesResponseDto next =
            co_await _api.fetchAttributes(area, labelField, layerId, primaryField, start);
        // Counts this page and every later one as missing. For example, with 10 pages and page 7
        // empty, 4 are added.
        if (next.features.isEmpty() && next.photos.isEmpty()) {
            // Records end where a page brings none, whatever the count said.
            qCWarning(lcImport).noquote()
                << QStringLiteral("Page %1 of %2 brought no records; the import stops paging here")
                       .arg(QString::number(page), QString::number(pages));
            run.pagesMissing += pages - page + 1;
            break;
        }
        // Only features are checked. A page whose features were all seen before, or one holding
        // photos but no features, also ends the paging.
        const bool bringsNew = std::any_of(next.features.cbegin(), next.features.cend(), [&run](const FeatureDto &f) {
            return !run.featureIds.contains(f.primaryId);
        });
        if (!bringsNew) {
            // A service that repeats itself would be paged for ever.
            qCWarning(lcImport).noquote()
                << QStringLiteral("Page %1 of %2 brought no record that this import had not had; the import stops "
                                  "paging here")
                       .arg(QString::number(page), QString::number(pages));
            run.pagesMissing += pages - page + 1;
            break;
        }
        _storePage(run, next, page);
        run.report(
            run.featuresImported,
            QStringLiteral("Imported page %1 of %2 (%3 features)").arg(page).arg(pages).arg(next.features.size()));
    }
    co_return true;
}

// The size check runs before anything is written, so a refused page stores nothing. The ids
// recorded here drive the repeat check in _importPages and the selection in _photosToDownload.
void ImportService::_storePage(Run &run, const AttributesResponseDto &page, qint64 number)
{
    // A page is asked for 50 records; one holding more is not a page.
    if (page.features.size() > ApiService::kPageLimit)
        throw AppError(QStringLiteral("Page %1 holds %2 records, more than the %3 asked for")
                           .arg(QString::number(number), QString::number(page.features.size()),
                                QString::number(ApiService::kPageLimit)));
    // Lines the page parsing skipped are logged only; they do not stop the page.
    for (const QString &line : page.skipped)
        qCWarning(lcImport).noquote() << line;
    if (!page.features.isEmpty()) {
        _database.insertFeatures(FeatureMapper::toEntityList(page.features));
        run.featuresImported += page.features.size();
        for (const FeatureDto &feature : page.features)
            run.featureIds.insert(feature.primaryId);
    }
    if (!page.photos.isEmpty()) {
        _database.insertPhotos(PhotoMapper::toEntityList(page.photos));
        run.photosImported += page.photos.size();
        for (const PhotoDto &photo : page.photos)
            run.photoIds.insert(photo.attachmentId);
    }
}

// Downloads run in a sliding window. Each task is awaited from the front of the deque, so photo k
// is always the one committed on turn k.
QCoro::Task<ImportResult> ImportService::_downloadPhotos(Run &run, QList<PhotoEntity> photos)
{
    // Several downloads run at once to hide the round trips, but each photo
    // is saved, counted and reported in order, so a cancellation keeps
    // exactly the files saved before its check point.
    const qsizetype count = photos.size();
    std::deque<QCoro::Task<Download>> inFlight;
    qsizetype started = 0;
    for (qsizetype k = 0; k < count; ++k) {
        // Every in-flight task is awaited before returning, so none is left running when the deque
        // is destroyed.
        if (run.isCancelled()) {
            _api.abortDownloads();
            for (auto &task : inFlight)
                co_await task;
            co_return run.cancelled();
        }
        // Example: with downloadsInFlight 6 and 10 photos, turn 0 starts photos 0 to 5 and turn 1
        // starts photo 6. The window stays at k to k + 5.
        while (started < count && started < k + _options.downloadsInFlight)
            inFlight.push_back(_download(photos.at(started++)));

        // Tasks are pushed in photo order and one is popped per turn, so the front task belongs to
        // photos.at(k).
        Download download = co_await inFlight.front();
        inFlight.pop_front();
        const PhotoEntity &photo = photos.at(k);
        try {
            if (download.error)
                std::rethrow_exception(download.error);
            co_await _commit(*download.file);
            ++run.photosDownloaded;
            const qint64 done = k + 1;
            // Reports every tenth photo and the last one: with 25 photos, at 10, 20 and 25.
            if (done % 10 == 0 || done == count)
                run.report(run.featuresImported, QStringLiteral("Downloaded %1 of %2 photos").arg(done).arg(count),
                           done, count);
        } catch (...) {
            // After a cancel the failure is not logged. The next turn's check, or the check after
            // the loop for the last photo, returns the cancelled result.
            if (run.isCancelled())
                continue; // ended by the cancellation, which the next turn reports
            qCWarning(lcImport).noquote() << QStringLiteral("Failed to download photo %1: %2")
                                                 .arg(photo.attachmentId)
                                                 .arg(errorText(std::current_exception()));
        }
    }

    // A cancel that came only after every file was saved still ends as a full success.
    if (run.isCancelled() && run.photosDownloaded < count)
        co_return run.cancelled(); // the last transfer was ended by the cancellation
    qCInfo(lcImport).noquote() << QStringLiteral("Photo download completed: %1 photos").arg(run.photosDownloaded);
    ImportResult result{run.featuresImported, run.photosImported, run.photosDownloaded, true, std::nullopt};
    // Every photo that was neither saved nor cut short by a cancellation counts as failed: 10
    // photos with 8 saved give 2.
    result.downloadsFailed = count - run.photosDownloaded;
    result.pagesMissing = run.pagesMissing;
    result.pageCap = run.pageCap;
    co_return result;
}
