#pragma once

#include "base/work_run.h"
#include "entities/photo_entity.h"
#include "services/preferences_service.h"

#include <QSet>
#include <QString>

#include <qcorotask.h>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class ApiService;
struct AttributesResponseDto;
class DatabaseService;
class PhotoFile;
class StorageService;

// One progress report of an import.
struct ImportProgress
{
    qint64 current = 0; // features stored so far
    qint64 total = 0;   // matching records as the service counts them
    QString message;
    // The download phase: photos gone through so far (k) of the photos to
    // fetch (M); both 0 before that phase.
    qint64 photosDone = 0;
    qint64 photosTotal = 0;

    // current / total within 0..1; 0 while total is 0.
    double fraction() const;
    QString text() const { return message; }
};

// The outcome of one import run.
struct ImportResult
{
    qint64 featuresImported = 0;
    qint64 photosImported = 0;
    qint64 photosDownloaded = 0;
    bool success = false;
    std::optional<QString> message; // absent on success
    bool cancelled = false;         // stopped at the user's request (success is false)
    qint64 downloadsFailed = 0;     // photo files that could not be downloaded or saved
    // Pages the first page announced that never brought their records (a
    // page that came back empty ends the paging).
    qint64 pagesMissing = 0;
    // ImportOptions::maxPages when that cap cut the paging short; else 0.
    qint64 pageCap = 0;

    // A success that still lacks photo files or pages.
    bool isPartial() const { return success && (downloadsFailed > 0 || pagesMissing > 0); }
    // What a partial run lacks, e.g. "3 photo files could not be
    // downloaded"; empty when nothing is missing.
    QString shortfallText() const;

    bool operator==(const ImportResult &other) const = default;
};

// One import as its dialog, the home screen and the CLI follow it: progress
// reports, cancel(), and the result once it ends.
class ImportRun : public TypedWorkRun<ImportProgress, ImportResult>
{
public:
    using TypedWorkRun::TypedWorkRun;
};

// The record the home screen shows for a finished run, stamped now.
LastImportRecord lastImportRecord(const ImportResult &result, qint64 layerId, const QString &layerName,
                                  const QString &area);

struct ImportOptions
{
    // Photo downloads kept in flight at once. Files are still saved, counted
    // and reported strictly in photo order.
    int downloadsInFlight = 6;
    // Fetch only the files of this run's photo records, plus any stored
    // photo whose file is missing, instead of every stored photo's file.
    bool onlyNewPhotos = false;
    // Pages one run fetches at most (50 records each), whatever the service
    // announces: a runaway record count cannot keep an import going.
    qint64 maxPages = 10000;
};

// Brings the features of one layer that match an area filter, with their
// photo records, into the database page by page, then fetches every stored
// photo's file into the photo folder. Made anew for every run; must outlive
// importFeatures.
class ImportService
{
public:
    static inline const QString kCancelledMessage = QStringLiteral("Import cancelled by user");

    ImportService(ApiService &api, DatabaseService &database, StorageService &storage, ImportOptions options = {});
    ~ImportService();

    // Never throws: failure and cancellation come back in the result, which
    // `run` also holds when it finishes. Progress goes to `run`; its
    // cancel() stops the import at its next check point and ends the page
    // or photo transfers in flight. `run` must outlive the call; a run
    // cancelled before the call imports nothing.
    QCoro::Task<ImportResult> importFeatures(QString area, QString labelField, qint64 layerId, QString primaryField,
                                             ImportRun &run);

private:
    struct Download
    {
        std::unique_ptr<PhotoFile> file;
        std::exception_ptr error;
    };
    // What one run has done so far, shared by its phases.
    struct Run
    {
        qint64 featuresImported = 0;
        qint64 photosImported = 0;
        qint64 photosDownloaded = 0;
        qint64 total = 0;
        qint64 pagesMissing = 0;
        qint64 pageCap = 0;
        ImportRun *handle = nullptr;
        // The attachment ids of this run's photo records.
        QSet<qint64> photoIds;
        // The primary ids of this run's features.
        QSet<qint64> featureIds;

        void report(qint64 current, const QString &message, qint64 photosDone = 0, qint64 photosTotal = 0) const;
        ImportResult cancelled() const;
        bool isCancelled() const { return handle->isCancelled(); }
    };

    QCoro::Task<ImportResult> _importFeatures(Run &run, QString area, QString labelField, qint64 layerId,
                                              QString primaryField);
    // Every attributes page, each stored as it arrives; false when cancelled.
    QCoro::Task<bool> _importPages(Run &run, QString area, QString labelField, qint64 layerId, QString primaryField);
    // Throws AppError for a page of more records than a page holds.
    void _storePage(Run &run, const AttributesResponseDto &page, qint64 number);
    // Every stored photo's file, in photo order.
    QCoro::Task<ImportResult> _downloadPhotos(Run &run, QList<PhotoEntity> photos);
    QCoro::Task<Download> _download(PhotoEntity photo);
    // Commits a downloaded file on a worker; raises its error here.
    // Checks the content of a downloaded photo, then stores it under its
    // name: a body that is not a photo never replaces the file there.
    QCoro::Task<> _commit(PhotoFile &file);
    // The photos whose files this run fetches, in stored order.
    QList<PhotoEntity> _photosToDownload(const Run &run, QList<PhotoEntity> stored);

    ApiService &_api;
    DatabaseService &_database;
    StorageService &_storage;
    ImportOptions _options;
};
