#include "services/database_service.h"

#include "base/app_error.h"
#include "platform/logging.h"
#include "services/analysis_store.h"
#include "services/feature_store.h"
#include "services/photo_store.h"
#include "services/question_store.h"
#include "services/sql_rows.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <functional>

using namespace SqlRows;

namespace {

// The statements below are the schema of kSchemaVersion, run in the order listed by _onCreate and
// checked by name in the same order by _createMissingTables. A feature is identified by the pair
// (layer_id, primary_id), not by a single id.
const char *const kCreateFeatures = R"(CREATE TABLE features (
  layer_id INTEGER NOT NULL,
  primary_id INTEGER NOT NULL,
  label TEXT,
  photo_fields TEXT,
  PRIMARY KEY (layer_id, primary_id)
))";

// attachmentId is the row's own key. (layer_id, primary_id) ties each photo to one feature row,
// and the cascade clause names that feature as the owner.
const char *const kCreatePhotos = R"(CREATE TABLE photos (
  attachmentId INTEGER PRIMARY KEY,
  layer_id INTEGER NOT NULL,
  primary_id INTEGER NOT NULL,
  caption TEXT,
  description TEXT,
  fingerprint TEXT,
  duplicates TEXT,
  exif_data TEXT,
  uploaded_by TEXT,
  uploaded_date TEXT,
  camera_latitude REAL,
  camera_longitude REAL,
  camera_altitude REAL,
  camera_angle REAL,
  FOREIGN KEY (layer_id, primary_id) REFERENCES features (layer_id, primary_id) ON DELETE CASCADE
))";

// The UNIQUE clause makes a second question with the same label under one layer and field a
// constraint conflict. insertQuestion and addQuestion each resolve that conflict in their own way.
const char *const kCreateQuestions = R"(CREATE TABLE analysis_questions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  layer_id INTEGER NOT NULL,
  field_name TEXT NOT NULL,
  question_label TEXT NOT NULL,
  prompt_template TEXT NOT NULL,
  answer_type TEXT NOT NULL,
  enum_options TEXT,
  order_index INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  UNIQUE (layer_id, field_name, question_label)
))";

// Each answer belongs to one photo and one question; several answers to the same pair may be
// stored over time.
const char *const kCreateResults = R"(CREATE TABLE analysis_results (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  attachment_id INTEGER NOT NULL,
  question_id INTEGER NOT NULL,
  model_id TEXT NOT NULL,
  answer TEXT NOT NULL,
  confidence REAL,
  analyzed_at TEXT NOT NULL,
  FOREIGN KEY (attachment_id) REFERENCES photos (attachmentId) ON DELETE CASCADE,
  FOREIGN KEY (question_id) REFERENCES analysis_questions (id) ON DELETE CASCADE
))";

// The index's column order matches lookups by attachment, then question.
const char *const kCreateResultsIndex =
    "CREATE INDEX idx_analysis_results_attachment ON analysis_results (attachment_id, question_id)";

// Batches carry no foreign key. status is free text that changeBatchStatus compares against an
// expected value.
const char *const kCreateBatches = R"(CREATE TABLE analysis_batches (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  layer_id INTEGER NOT NULL,
  field_name TEXT,
  model_id TEXT NOT NULL,
  photos_analyzed INTEGER NOT NULL DEFAULT 0,
  started_at TEXT NOT NULL,
  completed_at TEXT,
  status TEXT NOT NULL
))";

} // namespace

// Only stores the settings; the file is not touched until database() is first called.
DatabaseService::DatabaseService(QString databasesDir, Access access)
    : _databasesDir(std::move(databasesDir))
    , _access(access)
{
}

DatabaseService::~DatabaseService() = default;

// For example, databasesDir "/data" gives "/data/vistaline_features.db".
QString DatabaseService::getDatabasePath() const
{
    return QDir(_databasesDir).filePath(QString::fromLatin1(kFileName));
}

SQLite::Database &DatabaseService::database()
{
    // If _initDatabase throws, _db stays null, so the next call tries to open the file again.
    if (!_db)
        _initDatabase();
    return *_db;
}

void DatabaseService::_initDatabase()
{
    const QString path = getDatabasePath();
    // Read-only mode opens without OPEN_CREATE, so a missing file fails here rather than being
    // created. No schema step runs, and no directory is made.
    if (_access == Access::ReadOnly) {
        try {
            _db = std::make_unique<SQLite::Database>(utf8(path), SQLite::OPEN_READONLY);
            _db->setBusyTimeout(kBusyTimeoutMs);
        } catch (const SQLite::Exception &error) {
            // Drops any half-built connection so that a later call starts over.
            _db.reset();
            throw AppError(
                QStringLiteral("Could not open the database at %1: %2").arg(path, QString::fromUtf8(error.what())));
        }
        return;
    }
    Logging::printBanner(QStringLiteral("Database path: ") + path);
    qCInfo(lcDatabase).noquote() << "Initializing database at:" << path;

    // mkpath also returns true when the directory already exists, so only a real failure to create
    // it throws.
    if (!QDir().mkpath(_databasesDir))
        throw AppError(QStringLiteral("Could not create the databases directory: %1").arg(_databasesDir));
    // Catches a directory at the file's path before SQLite is asked to open it.
    if (QFileInfo(path).isDir())
        throw AppError(QStringLiteral("The database path is a directory: %1").arg(path));

    try {
        _db = std::make_unique<SQLite::Database>(utf8(path), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // The application and the command-line tool may use the file side by
        // side: a statement waits a moment for the other one's write to end.
        _db->setBusyTimeout(kBusyTimeoutMs);
        // The first read checks the file header, before anything is written,
        // so a file that is not a database is left exactly as it was.
        const int version = _db->execAndGet("PRAGMA user_version").getInt();
        // user_version is a signed 32-bit value, so a negative number is possible and is treated
        // as belonging to another tool.
        if (version < 0) {
            // No version of this application wrote it: dropping its tables
            // as an old schema would destroy another tool's data.
            throw AppError(QStringLiteral("The database at %1 has schema version %2, which this application never "
                                          "wrote; it is left as it is")
                               .arg(path, QString::number(version)));
        }
        // The copy is taken before the transaction begins, so a failed copy throws with nothing
        // yet changed. Version 0 gets no copy because it goes to _onCreate, not to a drop.
        if (version > 0 && version < kSchemaVersion)
            _keepCopyBeforeUpgrade(path, version);
        // Negative versions have already thrown, so with kSchemaVersion 11 this works out as: 0
        // creates, 1 to 10 upgrade, and 11 or more take the else branch.
        if (version == 0 || version < kSchemaVersion) {
            SQLite::Transaction transaction(*_db);
            if (version == 0)
                _onCreate(*_db);
            else
                _onUpgrade(*_db, version, kSchemaVersion);
            // The version is stamped inside the same transaction as the tables, so a failure rolls
            // back both and the next start sees the old number again.
            _db->exec("PRAGMA user_version = " + std::to_string(kSchemaVersion));
            transaction.commit();
        } else {
            // A newer schema keeps its number and its tables: stamping it 11
            // would make the newer build that wrote it see an old schema and
            // drop every table at its next start.
            SQLite::Transaction transaction(*_db);
            _createMissingTables(*_db);
            transaction.commit();
        }
    } catch (const SQLite::Exception &error) {
        // SQLITE_NOTADB is read from the error before the connection is released, and gets its own
        // message.
        const bool notADatabase = error.getErrorCode() == SQLITE_NOTADB;
        _db.reset();
        if (notADatabase)
            throw AppError(QStringLiteral("The file at %1 is not an SQLite database").arg(path));
        throw AppError(
            QStringLiteral("Could not open the database at %1: %2").arg(path, QString::fromUtf8(error.what())));
    } catch (...) {
        _db.reset();
        throw;
    }
}

// Names are tried in turn. For path x.db at version 7 the candidates are x.db.v7.bak, then
// x.db.v7.2.bak, x.db.v7.3.bak and so on until one is free.
void DatabaseService::_keepCopyBeforeUpgrade(const QString &path, int version)
{
    // The upgrade drops every table; a copy of the file as it was lets the
    // user undo it. An earlier copy is never overwritten.
    QString copy = QStringLiteral("%1.v%2.bak").arg(path, QString::number(version));
    for (int n = 2; QFileInfo::exists(copy); ++n)
        copy = QStringLiteral("%1.v%2.%3.bak").arg(path, QString::number(version), QString::number(n));
    // The copy is made while this connection is open but before it has written anything in this
    // run.
    if (!QFile::copy(path, copy)) {
        throw AppError(
            QStringLiteral("Could not copy the database at %1 to %2 before upgrading it; it is left as it is")
                .arg(path, copy));
    }
    qCWarning(lcDatabase).noquote()
        << QStringLiteral("Copied the database (schema version %1) to %2 before upgrading it").arg(version).arg(copy);
}

// Runs inside the caller's transaction, whether from the first creation, an upgrade or
// clearAllData.
void DatabaseService::_onCreate(SQLite::Database &db)
{
    qCInfo(lcDatabase) << "Creating database tables";
    db.exec(kCreateFeatures);
    db.exec(kCreatePhotos);
    db.exec(kCreateQuestions);
    db.exec(kCreateResults);
    db.exec(kCreateResultsIndex);
    db.exec(kCreateBatches);
    qCInfo(lcDatabase) << "Database tables created successfully";
}

void DatabaseService::requireIntact()
{
    QString fault;
    try {
        // quick_check(1) reports at most one fault. Its single row reads "ok" when nothing is
        // found.
        SQLite::Statement check(database(), "PRAGMA quick_check(1)");
        // When no row comes back, fault is left empty, which is not "ok", so the check below still
        // throws.
        fault = check.executeStep() ? QString::fromUtf8(check.getColumn(0).getText()) : QString();
    } catch (const SQLite::Exception &error) {
        // Only SQLITE_CORRUPT and SQLITE_NOTADB count as damage found by the check; any other
        // SQLite error is raised as is.
        if (error.getErrorCode() != SQLITE_CORRUPT && error.getErrorCode() != SQLITE_NOTADB)
            throw AppError(QString::fromUtf8(error.what()));
        fault = QString::fromUtf8(error.what());
    }
    if (fault != QLatin1String("ok"))
        throw AppError(QStringLiteral("The database file is damaged: %1").arg(fault));
}

// Existence is judged by name alone in sqlite_master. A table that exists with different columns
// is left as it is.
void DatabaseService::_createMissingTables(SQLite::Database &db)
{
    const std::pair<const char *, const char *> schema[] = {
        {"features", kCreateFeatures},
        {"photos", kCreatePhotos},
        {"analysis_questions", kCreateQuestions},
        {"analysis_results", kCreateResults},
        {"idx_analysis_results_attachment", kCreateResultsIndex},
        {"analysis_batches", kCreateBatches},
    };
    for (const auto &[name, statement] : schema) {
        SQLite::Statement exists(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = ?");
        exists.bind(1, name);
        // A count of 0, or no row at all, means the object is created.
        if (exists.executeStep() && exists.getColumn(0).getInt() > 0)
            continue;
        qCWarning(lcDatabase).noquote() << QStringLiteral("Creating missing table %1").arg(QLatin1String(name));
        db.exec(statement);
    }
}

// Every upgrade, from any older version, drops all data. The two version numbers are used only in
// the log.
void DatabaseService::_onUpgrade(SQLite::Database &db, int oldVersion, int newVersion)
{
    qCWarning(lcDatabase).noquote()
        << QStringLiteral("Database schema outdated (version %1 \u2192 %2)").arg(oldVersion).arg(newVersion);
    qCWarning(lcDatabase) << "Dropping all tables and recreating from scratch";
    qCWarning(lcDatabase) << "All existing data will be lost";
    _dropAllTables(db);
    qCInfo(lcDatabase) << "All tables dropped, recreating with latest schema";
    _onCreate(db);
}

// analysis_results goes first because it references photos and questions, and features goes last.
// Dropping a table already drops its indexes, so IF EXISTS turns the final index drop into a no-op
// when results were dropped.
void DatabaseService::_dropAllTables(SQLite::Database &db)
{
    db.exec("DROP TABLE IF EXISTS analysis_results");
    db.exec("DROP TABLE IF EXISTS analysis_batches");
    db.exec("DROP TABLE IF EXISTS analysis_questions");
    db.exec("DROP TABLE IF EXISTS photos");
    db.exec("DROP TABLE IF EXISTS features");
    db.exec("DROP INDEX IF EXISTS idx_analysis_results_attachment");
}

// Each forwarding method below builds a fresh store over the shared connection; the first call of
// any of them opens the file through database().
void DatabaseService::insertFeatures(const QList<FeatureEntity> &features)
{
    FeatureStore(database()).insertFeatures(features);
}

QList<FeatureEntity> DatabaseService::getAllFeatures()
{
    return FeatureStore(database()).getAllFeatures();
}

std::optional<FeatureEntity> DatabaseService::getFeature(qint64 layerId, qint64 primaryId)
{
    return FeatureStore(database()).getFeature(layerId, primaryId);
}

QList<FeatureEntity> DatabaseService::getFeaturesForLayer(qint64 layerId)
{
    return FeatureStore(database()).getFeaturesForLayer(layerId);
}

qint64 DatabaseService::getFeatureCount()
{
    return FeatureStore(database()).getFeatureCount();
}

void DatabaseService::insertPhotos(const QList<PhotoEntity> &photos)
{
    PhotoStore(database()).insertPhotos(photos);
}

QList<PhotoEntity> DatabaseService::getAllPhotos()
{
    return PhotoStore(database()).getAllPhotos();
}

QList<PhotoEntity> DatabaseService::getPhotosForLayer(qint64 layerId)
{
    return PhotoStore(database()).getPhotosForLayer(layerId);
}

std::optional<PhotoEntity> DatabaseService::getPhoto(qint64 attachmentId)
{
    return PhotoStore(database()).getPhoto(attachmentId);
}

QList<PhotoEntity> DatabaseService::getPhotosForFeature(qint64 layerId, qint64 primaryId)
{
    return PhotoStore(database()).getPhotosForFeature(layerId, primaryId);
}

QList<FeaturePhotoCounts> DatabaseService::getPhotoCountsByFeature()
{
    return PhotoStore(database()).getPhotoCountsByFeature();
}

// fieldName and layerId are passed through unchanged; an absent field name reaches PhotoStore as
// nullopt.
QList<PhotoEntity> DatabaseService::getUnanalyzedPhotos(const std::optional<QString> &fieldName, qint64 layerId)
{
    return PhotoStore(database()).getUnanalyzedPhotos(fieldName, layerId);
}

int DatabaseService::updatePhotoFingerprint(qint64 attachmentId, const std::optional<QString> &fingerprint)
{
    return PhotoStore(database()).updatePhotoFingerprint(attachmentId, fingerprint);
}

int DatabaseService::updatePhotoDuplicates(qint64 attachmentId, const QList<qint64> &duplicateIds)
{
    return PhotoStore(database()).updatePhotoDuplicates(attachmentId, duplicateIds);
}

int DatabaseService::updatePhotoExifData(qint64 attachmentId, const QString &exifJson)
{
    return PhotoStore(database()).updatePhotoExifData(attachmentId, exifJson);
}

// The transaction around the whole list belongs to PhotoStore, as the header's comment on these
// batch updates describes.
void DatabaseService::updatePhotoFingerprints(const QList<std::pair<qint64, QString>> &fingerprints)
{
    PhotoStore(database()).updatePhotoFingerprints(fingerprints);
}

void DatabaseService::updatePhotoDuplicatesBatch(const QList<std::pair<qint64, QList<qint64>>> &duplicates)
{
    PhotoStore(database()).updatePhotoDuplicatesBatch(duplicates);
}

void DatabaseService::clearAllDuplicates()
{
    PhotoStore(database()).clearAllDuplicates();
}

qint64 DatabaseService::getPhotoCount()
{
    return PhotoStore(database()).getPhotoCount();
}

qint64 DatabaseService::insertQuestion(const AnalysisQuestionEntity &question)
{
    return QuestionStore(database()).insertQuestion(question);
}

qint64 DatabaseService::addQuestion(const AnalysisQuestionEntity &question)
{
    return QuestionStore(database()).addQuestion(question);
}

bool DatabaseService::questionLabelExists(qint64 layerId, const QString &fieldName, const QString &label,
                                          std::optional<qint64> exceptId)
{
    return QuestionStore(database()).questionLabelExists(layerId, fieldName, label, exceptId);
}

int DatabaseService::updateQuestion(const AnalysisQuestionEntity &question)
{
    return QuestionStore(database()).updateQuestion(question);
}

int DatabaseService::deleteQuestion(qint64 id)
{
    return QuestionStore(database()).deleteQuestion(id);
}

QList<AnalysisQuestionEntity> DatabaseService::getQuestionsForLayerAndField(qint64 layerId, const QString &fieldName)
{
    return QuestionStore(database()).getQuestionsForLayerAndField(layerId, fieldName);
}

QList<AnalysisQuestionEntity> DatabaseService::getAllQuestions()
{
    return QuestionStore(database()).getAllQuestions();
}

qint64 DatabaseService::getAnalysisQuestionCount()
{
    return QuestionStore(database()).getAnalysisQuestionCount();
}

void DatabaseService::insertResults(const QList<AnalysisResultEntity> &results)
{
    AnalysisStore(database()).insertResults(results);
}

QList<AnalysisResultEntity> DatabaseService::getResultsForPhoto(qint64 attachmentId)
{
    return AnalysisStore(database()).getResultsForPhoto(attachmentId);
}

QList<AnalysisResultEntity> DatabaseService::getResultsForLayer(qint64 layerId)
{
    return AnalysisStore(database()).getResultsForLayer(layerId);
}

qint64 DatabaseService::getAnalysisResultCount()
{
    return AnalysisStore(database()).getAnalysisResultCount();
}

qint64 DatabaseService::insertBatch(const AnalysisBatchEntity &batch)
{
    return AnalysisStore(database()).insertBatch(batch);
}

int DatabaseService::updateBatch(const AnalysisBatchEntity &batch)
{
    return AnalysisStore(database()).updateBatch(batch);
}

QList<qint64> DatabaseService::getBatchIdsWithStatus(const QString &status)
{
    return AnalysisStore(database()).getBatchIdsWithStatus(status);
}

bool DatabaseService::changeBatchStatus(qint64 id, const QString &from, const QString &to)
{
    return AnalysisStore(database()).changeBatchStatus(id, from, to);
}

// The connection is fetched inside the lambda, so a failure to open it is also handled by
// translated.
void DatabaseService::clearAllData()
{
    qCInfo(lcDatabase) << "Clearing all data from database";
    translated([&] {
        SQLite::Database &db = database();
        // One transaction, so a failure midway keeps the old tables rather
        // than leaving the store without a schema.
        SQLite::Transaction transaction(db);
        // Drop and create leave empty tables with the current schema. user_version is not touched,
        // so it keeps the number stamped when the file was opened.
        _dropAllTables(db);
        _onCreate(db);
        transaction.commit();
    });
    qCInfo(lcDatabase) << "All data cleared and tables recreated";
}
