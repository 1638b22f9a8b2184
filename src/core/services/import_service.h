#pragma once

#include "entities/photo_entity.h"

#include <QString>

#include <qcorotask.h>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class ApiService;
class DatabaseService;
class QSaveFile;
class StorageService;

// One progress report of an import.
struct ImportProgress
{
    qint64 current = 0; // features stored so far
    qint64 total = 0;   // matching records as the service counts them
    QString message;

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

    bool operator==(const ImportResult &other) const = default;
};

struct ImportOptions
{
    // Photo downloads kept in flight at once. Files are still saved, counted
    // and reported strictly in photo order.
    int downloadsInFlight = 6;
};

// Brings the features of one layer that match an area filter, with their
// photo records, into the database page by page, then fetches every stored
// photo's file into the photo folder. Made anew for every run; must outlive
// importFeatures.
class ImportService
{
public:
    using ProgressCallback = std::function<void(const ImportProgress &)>;
    static constexpr qint64 kPageSize = 50;
    static inline const QString kCancelledMessage = QStringLiteral("Import cancelled by user");

    ImportService(ApiService &api, DatabaseService &database, StorageService &storage, ImportOptions options = {});
    ~ImportService();

    // Never throws: failure and cancellation come back in the result.
    QCoro::Task<ImportResult> importFeatures(QString area, QString labelField, qint64 layerId,
                                             ProgressCallback onProgress, QString primaryField);
    // Asks the running import to stop at its next check point.
    void cancelImport();
    bool isCancelled() const { return _isCancelled; }

private:
    struct Download
    {
        std::unique_ptr<QSaveFile> file;
        std::exception_ptr error;
    };

    void _resetCancellation();
    QCoro::Task<Download> _download(PhotoEntity photo);

    ApiService &_api;
    DatabaseService &_database;
    StorageService &_storage;
    ImportOptions _options;
    std::atomic<bool> _isCancelled = false;
};
