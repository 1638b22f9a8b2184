#pragma once

#include "platform/app_paths.h"
#include "platform/deployment_settings.h"

#include <qcorotask.h>

#include <memory>
#include <optional>

class AnalysisService;
class ApiService;
class ImportService;
struct DuplicateGroup;
struct ImportOptions;
class ConfigService;
class DatabaseService;
class ExifService;
class FingerprintCache;
class OpenRouterService;
class PreferencesService;
class QuestionService;
class PhotoLibrary;
class DuplicateDetectionService;
class SettingsStore;
class StorageService;
class QNetworkAccessManager;

// What the local database holds, as the home screen counts it.
struct LocalDataCounts
{
    qint64 features = 0;
    qint64 photos = 0;
    qint64 questions = 0;
    qint64 answers = 0;
};

// Owns the one instance of each shared service. Created once by main, a
// test or the CLI, with its own paths; services are made on first use.
class AppServices
{
public:
    AppServices(AppPaths paths, DeploymentSettings deployment);
    ~AppServices();
    AppServices(const AppServices &) = delete;
    AppServices &operator=(const AppServices &) = delete;

    const AppPaths &paths() const { return _paths; }
    const DeploymentSettings &deployment() const { return _deployment; }

    DatabaseService &database();
    // Beside the database, in its own file; for duplicate detection.
    FingerprintCache &fingerprintCache();
    StorageService &storage();
    SettingsStore &settings();
    ConfigService &config();
    PreferencesService preferences();
    QuestionService questions();
    PhotoLibrary library();
    // A detection run over this database, photo folder and fingerprint cache.
    DuplicateDetectionService duplicateDetection();
    QNetworkAccessManager &network();

    // Opens (or creates) the database and the photo folder now, so that a
    // failure shows before any screen does. Throws what they throw.
    void openStorage();
    // The database file; the folder it is in comes with paths().
    QString databasePath();
    // Throws what the database throws.
    LocalDataCounts dataCounts();
    // An import through api into this database and photo folder; api must
    // outlive it.
    std::shared_ptr<ImportService> makeImport(ApiService &api, const ImportOptions &options);
    // A photo and its stored duplicates (DuplicateDetectionService::group).
    std::optional<DuplicateGroup> duplicateGroup(qint64 attachmentId);

    // Empties the database (DatabaseService::clearAllData) and then the
    // fingerprint cache kept beside it. Throws when the database cannot be
    // cleared; the cache only logs its failures.
    void clearDatabase();

    // Clears what the user chose: the database first (clearDatabase), then
    // the photo files on a worker, since tens of thousands take seconds.
    // Gives the number of files deleted when they were asked for. Raises
    // the first step's error; when the database cannot be cleared the files
    // are left as they are.
    QCoro::Task<std::optional<int>> clearData(bool database, bool photoFiles);

    // Each defined in the service's own app_services_*.cpp.
    ExifService &exif();
    OpenRouterService &openRouter();
    AnalysisService &analysis();

private:
    AppPaths _paths;
    DeploymentSettings _deployment;
    std::shared_ptr<DatabaseService> _database;
    std::shared_ptr<FingerprintCache> _fingerprintCache;
    std::shared_ptr<StorageService> _storage;
    std::shared_ptr<SettingsStore> _settings;
    std::shared_ptr<ConfigService> _config;
    std::shared_ptr<QNetworkAccessManager> _network;
    std::shared_ptr<ExifService> _exif;
    std::shared_ptr<OpenRouterService> _openRouter;
    std::shared_ptr<AnalysisService> _analysis;
};
