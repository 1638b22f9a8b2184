/*
 * Builds the application's services on demand. The database, fingerprint cache, storage, settings,
 * config and network manager are each created on their first request and then kept. Questions,
 * library, preferences and duplicate detection are made anew on each call around the kept ones.
 * Accessors call one another, so one request can create its dependencies first. Clearing follows a
 * fixed order: database, fingerprint cache, last-import preference, then photo files.
 */
#include "app_services.h"

#include "base/work_pool.h"
#include "platform/settings_store.h"
#include "services/config_service.h"
#include "services/database_service.h"
#include "services/duplicate_detection_service.h"
#include "services/fingerprint_cache.h"
#include "services/import_service.h"
#include "services/photo_library.h"
#include "services/preferences_service.h"
#include "services/question_service.h"
#include "services/storage_service.h"

#include <QNetworkAccessManager>

AppServices::AppServices(AppPaths paths, DeploymentSettings deployment)
    : _paths(std::move(paths))
    , _deployment(std::move(deployment))
{
}

AppServices::~AppServices() = default;

DatabaseService &AppServices::database()
{
    if (!_database)
        _database = std::make_shared<DatabaseService>(_paths.databasesDir);
    return *_database;
}

FingerprintCache &AppServices::fingerprintCache()
{
    if (!_fingerprintCache)
        _fingerprintCache = std::make_shared<FingerprintCache>(_paths.databasesDir);
    return *_fingerprintCache;
}

QuestionService AppServices::questions()
{
    return QuestionService(database());
}

PhotoLibrary AppServices::library()
{
    return PhotoLibrary(database());
}

DuplicateDetectionService AppServices::duplicateDetection()
{
    return DuplicateDetectionService(database(), storage(), fingerprintCache(), preferences());
}

void AppServices::openStorage()
{
    // Both calls are made only to force creation and opening now; their results are discarded, and
    // any exception reaches the caller.
    database().database();
    storage().getPhotosDirectory();
}

QString AppServices::databasePath()
{
    return database().getDatabasePath();
}

LocalDataCounts AppServices::dataCounts()
{
    DatabaseService &store = database();
    // The values follow the order of LocalDataCounts: features, photos, then the analysis question
    // and analysis result counts as questions and answers.
    return {store.getFeatureCount(), store.getPhotoCount(), store.getAnalysisQuestionCount(),
            store.getAnalysisResultCount()};
}

std::shared_ptr<ImportService> AppServices::makeImport(ApiService &api, const ImportOptions &options)
{
    return std::make_shared<ImportService>(api, database(), storage(), options);
}

std::optional<DuplicateGroup> AppServices::duplicateGroup(qint64 attachmentId)
{
    return DuplicateDetectionService::group(database(), storage(), attachmentId);
}

void AppServices::clearDatabase()
{
    database().clearAllData();
    fingerprintCache().clear();
    // The home screen's "Last import" would otherwise describe data that is
    // gone.
    preferences().clearLastImport();
}

QCoro::Task<std::optional<int>> AppServices::clearData(bool database, bool photoFiles)
{
    // If clearing the database throws, the coroutine ends with that exception before any photo
    // file is touched.
    if (database)
        clearDatabase();
    // With photoFiles false the result is nullopt, even when the database was cleared.
    if (!photoFiles)
        co_return std::nullopt;
    StorageService &files = storage();
    // files is captured by reference and is held by _storage, so this object must stay alive until
    // the deleting task completes.
    QCoro::Task<int> deleting = WorkPool::run([&files] { return files.clearAllPhotos(); });
    co_return co_await deleting;
}

StorageService &AppServices::storage()
{
    if (!_storage)
        _storage = std::make_shared<StorageService>(_paths.documentsDir);
    return *_storage;
}

SettingsStore &AppServices::settings()
{
    if (!_settings)
        _settings = std::make_shared<SettingsStore>(_paths);
    return *_settings;
}

ConfigService &AppServices::config()
{
    if (!_config)
        _config = std::make_shared<ConfigService>(_paths.assetsDir, settings());
    return *_config;
}

PreferencesService AppServices::preferences()
{
    return PreferencesService(settings());
}

QNetworkAccessManager &AppServices::network()
{
    if (!_network)
        _network = std::make_shared<QNetworkAccessManager>();
    return *_network;
}
