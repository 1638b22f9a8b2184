#pragma once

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
class QSaveFile;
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
    double percentage() const;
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

    bool operator==(const ImportResult &other) const = default;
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
};

// Brings the features of one layer that match an area filter, with their
// photo records, into the database page by page, then fetches every stored
// photo's file into the photo folder. Made anew for every run; must outlive
// importFeatures.
class ImportService
{
public:
    using ProgressCallback = std::function<void(const ImportProgress &)>;
    static inline const QString kCancelledMessage = QStringLiteral("Import cancelled by user");

    ImportService(ApiService &api, DatabaseService &database, StorageService &storage, ImportOptions options = {});
    ~ImportService();

    // Never throws: failure and cancellation come back in the result.
    QCoro::Task<ImportResult> importFeatures(QString area, QString labelField, qint64 layerId,
                                             ProgressCallback onProgress, QString primaryField);
    // Asks the running import to stop at its next check point and ends the
    // page or photo transfers in flight. May be called from any thread.
    void cancelImport();
    bool isCancelled() const { return _isCancelled; }

private:
    struct Download
    {
        std::unique_ptr<QSaveFile> file;
        std::exception_ptr error;
    };
    // What one run has done so far, shared by its phases.
    struct Run
    {
        qint64 featuresImported = 0;
        qint64 photosImported = 0;
        qint64 photosDownloaded = 0;
        qint64 total = 0;
        ProgressCallback onProgress;
        // The attachment ids of this run's photo records.
        QSet<qint64> photoIds;

        void report(qint64 current, const QString &message, qint64 photosDone = 0, qint64 photosTotal = 0) const;
        ImportResult cancelled() const;
    };

    void _resetCancellation();
    // Every attributes page, each stored as it arrives; false when cancelled.
    QCoro::Task<bool> _importPages(Run &run, QString area, QString labelField, qint64 layerId, QString primaryField);
    void _storePage(Run &run, const AttributesResponseDto &page);
    // Every stored photo's file, in photo order.
    QCoro::Task<ImportResult> _downloadPhotos(Run &run, QList<PhotoEntity> photos);
    QCoro::Task<Download> _download(PhotoEntity photo);
    // Commits a downloaded file on a worker; raises its error here.
    QCoro::Task<> _commit(QSaveFile &file);
    // The photos whose files this run fetches, in stored order.
    QList<PhotoEntity> _photosToDownload(const Run &run, QList<PhotoEntity> stored);

    ApiService &_api;
    DatabaseService &_database;
    StorageService &_storage;
    ImportOptions _options;
    std::atomic<bool> _isCancelled = false;
};
