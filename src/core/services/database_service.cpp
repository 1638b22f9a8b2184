#include "services/database_service.h"

#include "base/app_error.h"
#include "platform/logging.h"
#include "utils/question_rules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <functional>

namespace {

const char *const kCreateFeatures = R"(CREATE TABLE features (
  layer_id INTEGER NOT NULL,
  primary_id INTEGER NOT NULL,
  label TEXT,
  photo_fields TEXT,
  PRIMARY KEY (layer_id, primary_id)
))";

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

const char *const kCreateResultsIndex =
    "CREATE INDEX idx_analysis_results_attachment ON analysis_results (attachment_id, question_id)";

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

std::string utf8(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// Column names come from the records' own row maps, never from outside input;
// values are always bound.
std::string columnList(const RowMap &row)
{
    std::string columns;
    for (const auto &[column, value] : row.entries()) {
        if (!columns.empty())
            columns += ", ";
        columns += utf8(column);
    }
    return columns;
}

std::string insertOrReplaceSql(const char *table, const RowMap &row)
{
    std::string placeholders;
    for (qsizetype i = 0; i < row.size(); ++i)
        placeholders += i == 0 ? "?" : ", ?";
    return std::string("INSERT OR REPLACE INTO ") + table + " (" + columnList(row) + ") VALUES (" + placeholders + ")";
}

std::string updateByIdSql(const char *table, const RowMap &row)
{
    std::string assignments;
    for (const auto &[column, value] : row.entries()) {
        if (!assignments.empty())
            assignments += ", ";
        assignments += utf8(column) + " = ?";
    }
    return std::string("UPDATE ") + table + " SET " + assignments + " WHERE id = ?";
}

void bindValue(SQLite::Statement &statement, int index, const QVariant &value)
{
    if (!value.isValid() || value.isNull()) {
        statement.bind(index);
        return;
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        statement.bind(index, static_cast<int64_t>(value.toLongLong()));
        return;
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        statement.bind(index, static_cast<int64_t>(value.toULongLong()));
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        statement.bind(index, value.toDouble());
        return;
    default:
        statement.bind(index, utf8(value.toString()));
        return;
    }
}

void bindRow(SQLite::Statement &statement, const RowMap &row)
{
    int index = 1;
    for (const auto &[column, value] : row.entries())
        bindValue(statement, index++, value);
}

QStringList columnNames(const SQLite::Statement &statement)
{
    QStringList names;
    const int count = statement.getColumnCount();
    names.reserve(count);
    for (int i = 0; i < count; ++i)
        names.append(QString::fromUtf8(statement.getColumnName(i)));
    return names;
}

RowMap readRow(const SQLite::Statement &statement, const QStringList &names)
{
    RowMap row;
    row.reserve(names.size());
    for (int i = 0; i < names.size(); ++i) {
        const SQLite::Column column = statement.getColumn(i);
        switch (column.getType()) {
        case SQLITE_INTEGER:
            row.append(names[i], QVariant(static_cast<qint64>(column.getInt64())));
            break;
        case SQLITE_FLOAT:
            row.append(names[i], QVariant(column.getDouble()));
            break;
        case SQLITE_NULL:
            row.append(names[i], QVariant());
            break;
        default:
            row.append(names[i], QString::fromUtf8(column.getText(), column.getBytes()));
            break;
        }
    }
    return row;
}

template<typename Record>
QList<Record> readAll(SQLite::Statement &statement)
{
    const QStringList names = columnNames(statement);
    QList<Record> records;
    while (statement.executeStep())
        records.append(Record::fromMap(readRow(statement, names)));
    return records;
}

template<typename Record>
std::optional<Record> readFirst(SQLite::Statement &statement)
{
    if (!statement.executeStep())
        return std::nullopt;
    return Record::fromMap(readRow(statement, columnNames(statement)));
}

qint64 readCount(SQLite::Database &db, const char *sql)
{
    SQLite::Statement statement(db, sql);
    if (!statement.executeStep() || statement.isColumnNull(0))
        return 0;
    return statement.getColumn(0).getInt64();
}

// Statement failures reach callers as AppError, whose text the screens show.
template<typename Function>
auto translated(Function &&function) -> decltype(function())
{
    try {
        return function();
    } catch (const SQLite::Exception &error) {
        throw AppError(QString::fromUtf8(error.what()));
    }
}

// Runs one prepared INSERT OR REPLACE per row inside one transaction; the
// statement is prepared once and reused while the column list stays the same.
bool sameColumns(const RowMap &row, const QStringList &columns)
{
    if (row.size() != columns.size())
        return false;
    for (qsizetype i = 0; i < columns.size(); ++i) {
        if (row.entries()[i].first != columns[i])
            return false;
    }
    return true;
}

template<typename Record>
void insertOrReplaceAll(SQLite::Database &db, const char *table, const QList<Record> &records)
{
    SQLite::Transaction transaction(db);
    std::unique_ptr<SQLite::Statement> statement;
    QStringList preparedColumns;
    for (const Record &record : records) {
        const RowMap row = record.toMap();
        if (!statement || !sameColumns(row, preparedColumns)) {
            statement = std::make_unique<SQLite::Statement>(db, insertOrReplaceSql(table, row));
            preparedColumns.clear();
            for (const auto &entry : row.entries())
                preparedColumns.append(entry.first);
        } else {
            statement->reset();
        }
        bindRow(*statement, row);
        statement->exec();
    }
    statement.reset();
    transaction.commit();
}

qint64 insertOne(SQLite::Database &db, const char *table, const RowMap &row)
{
    SQLite::Statement statement(db, insertOrReplaceSql(table, row));
    bindRow(statement, row);
    statement.exec();
    return db.getLastInsertRowid();
}

int updateById(SQLite::Database &db, const char *table, const RowMap &row, const std::optional<qint64> &id)
{
    SQLite::Statement statement(db, updateByIdSql(table, row));
    bindRow(statement, row);
    // A record without id matches no row (id = NULL is never true).
    if (id)
        statement.bind(static_cast<int>(row.size()) + 1, static_cast<int64_t>(*id));
    else
        statement.bind(static_cast<int>(row.size()) + 1);
    return statement.exec();
}

} // namespace

DatabaseService::DatabaseService(QString databasesDir, Access access)
    : _databasesDir(std::move(databasesDir))
    , _access(access)
{
}

DatabaseService::~DatabaseService() = default;

QString DatabaseService::getDatabasePath() const
{
    return QDir(_databasesDir).filePath(QString::fromLatin1(kFileName));
}

SQLite::Database &DatabaseService::database()
{
    if (!_db)
        _initDatabase();
    return *_db;
}

void DatabaseService::_initDatabase()
{
    const QString path = getDatabasePath();
    if (_access == Access::ReadOnly) {
        try {
            _db = std::make_unique<SQLite::Database>(utf8(path), SQLite::OPEN_READONLY);
            _db->setBusyTimeout(kBusyTimeoutMs);
        } catch (const SQLite::Exception &error) {
            _db.reset();
            throw AppError(
                QStringLiteral("Could not open the database at %1: %2").arg(path, QString::fromUtf8(error.what())));
        }
        return;
    }
    Logging::printBanner(QStringLiteral("Database path: ") + path);
    qCInfo(lcDatabase).noquote() << "Initializing database at:" << path;

    if (!QDir().mkpath(_databasesDir))
        throw AppError(QStringLiteral("Could not create the databases directory: %1").arg(_databasesDir));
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
        if (version < 0) {
            // No version of this application wrote it: dropping its tables
            // as an old schema would destroy another tool's data.
            throw AppError(QStringLiteral("The database at %1 has schema version %2, which this application never "
                                          "wrote; it is left as it is")
                               .arg(path, QString::number(version)));
        }
        if (version > 0 && version < kSchemaVersion)
            _keepCopyBeforeUpgrade(path, version);
        if (version == 0 || version < kSchemaVersion) {
            SQLite::Transaction transaction(*_db);
            if (version == 0)
                _onCreate(*_db);
            else
                _onUpgrade(*_db, version, kSchemaVersion);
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

void DatabaseService::_keepCopyBeforeUpgrade(const QString &path, int version)
{
    // The upgrade drops every table; a copy of the file as it was lets the
    // user undo it. An earlier copy is never overwritten.
    QString copy = QStringLiteral("%1.v%2.bak").arg(path, QString::number(version));
    for (int n = 2; QFileInfo::exists(copy); ++n)
        copy = QStringLiteral("%1.v%2.%3.bak").arg(path, QString::number(version), QString::number(n));
    if (!QFile::copy(path, copy)) {
        throw AppError(
            QStringLiteral("Could not copy the database at %1 to %2 before upgrading it; it is left as it is")
                .arg(path, copy));
    }
    qCWarning(lcDatabase).noquote()
        << QStringLiteral("Copied the database (schema version %1) to %2 before upgrading it").arg(version).arg(copy);
}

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
        SQLite::Statement check(database(), "PRAGMA quick_check(1)");
        fault = check.executeStep() ? QString::fromUtf8(check.getColumn(0).getText()) : QString();
    } catch (const SQLite::Exception &error) {
        if (error.getErrorCode() != SQLITE_CORRUPT && error.getErrorCode() != SQLITE_NOTADB)
            throw AppError(QString::fromUtf8(error.what()));
        fault = QString::fromUtf8(error.what());
    }
    if (fault != QLatin1String("ok"))
        throw AppError(QStringLiteral("The database file is damaged: %1").arg(fault));
}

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
        if (exists.executeStep() && exists.getColumn(0).getInt() > 0)
            continue;
        qCWarning(lcDatabase).noquote() << QStringLiteral("Creating missing table %1").arg(QLatin1String(name));
        db.exec(statement);
    }
}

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

void DatabaseService::_dropAllTables(SQLite::Database &db)
{
    db.exec("DROP TABLE IF EXISTS analysis_results");
    db.exec("DROP TABLE IF EXISTS analysis_batches");
    db.exec("DROP TABLE IF EXISTS analysis_questions");
    db.exec("DROP TABLE IF EXISTS photos");
    db.exec("DROP TABLE IF EXISTS features");
    db.exec("DROP INDEX IF EXISTS idx_analysis_results_attachment");
}

void DatabaseService::insertFeatures(const QList<FeatureEntity> &features)
{
    translated([&] { insertOrReplaceAll(database(), "features", features); });
    qCInfo(lcDatabase).noquote() << QStringLiteral("Inserted %1 features").arg(features.size());
}

QList<FeatureEntity> DatabaseService::getAllFeatures()
{
    return translated([&] {
        SQLite::Statement statement(database(), "SELECT * FROM features");
        return readAll<FeatureEntity>(statement);
    });
}

std::optional<FeatureEntity> DatabaseService::getFeature(qint64 layerId, qint64 primaryId)
{
    return translated([&]() -> std::optional<FeatureEntity> {
        SQLite::Statement statement(database(), "SELECT * FROM features WHERE layer_id = ? AND primary_id = ?");
        statement.bind(1, static_cast<int64_t>(layerId));
        statement.bind(2, static_cast<int64_t>(primaryId));
        return readFirst<FeatureEntity>(statement);
    });
}

QList<FeatureEntity> DatabaseService::getFeaturesForLayer(qint64 layerId)
{
    return translated([&] {
        SQLite::Statement statement(database(), "SELECT * FROM features WHERE layer_id = ?");
        statement.bind(1, static_cast<int64_t>(layerId));
        return readAll<FeatureEntity>(statement);
    });
}

qint64 DatabaseService::getFeatureCount()
{
    return translated([&] { return readCount(database(), "SELECT COUNT(*) FROM features"); });
}

void DatabaseService::insertPhotos(const QList<PhotoEntity> &photos)
{
    translated([&] { insertOrReplaceAll(database(), "photos", photos); });
    qCInfo(lcDatabase).noquote() << QStringLiteral("Inserted %1 photos").arg(photos.size());
}

QList<PhotoEntity> DatabaseService::getAllPhotos()
{
    return translated([&] {
        SQLite::Statement statement(database(), "SELECT * FROM photos");
        return readAll<PhotoEntity>(statement);
    });
}

QList<PhotoEntity> DatabaseService::getPhotosForLayer(qint64 layerId)
{
    return translated([&] {
        SQLite::Statement statement(database(), "SELECT * FROM photos WHERE layer_id = ? ORDER BY attachmentId ASC");
        statement.bind(1, static_cast<int64_t>(layerId));
        return readAll<PhotoEntity>(statement);
    });
}

std::optional<PhotoEntity> DatabaseService::getPhoto(qint64 attachmentId)
{
    return translated([&]() -> std::optional<PhotoEntity> {
        SQLite::Statement statement(database(), "SELECT * FROM photos WHERE attachmentId = ?");
        statement.bind(1, static_cast<int64_t>(attachmentId));
        return readFirst<PhotoEntity>(statement);
    });
}

QList<PhotoEntity> DatabaseService::getPhotosForFeature(qint64 layerId, qint64 primaryId)
{
    return translated([&] {
        SQLite::Statement statement(database(), "SELECT * FROM photos WHERE layer_id = ? AND primary_id = ?");
        statement.bind(1, static_cast<int64_t>(layerId));
        statement.bind(2, static_cast<int64_t>(primaryId));
        return readAll<PhotoEntity>(statement);
    });
}

QList<FeaturePhotoCounts> DatabaseService::getPhotoCountsByFeature()
{
    return translated([&] {
        SQLite::Statement statement(
            database(), "SELECT layer_id, primary_id, duplicates FROM photos ORDER BY layer_id, primary_id");
        QList<FeaturePhotoCounts> counts;
        while (statement.executeStep()) {
            const qint64 layerId = statement.getColumn(0).getInt64();
            const qint64 primaryId = statement.getColumn(1).getInt64();
            if (counts.isEmpty() || counts.last().layerId != layerId || counts.last().primaryId != primaryId)
                counts.append(FeaturePhotoCounts{layerId, primaryId, 0, 0});
            FeaturePhotoCounts &entry = counts.last();
            ++entry.photos;
            const SQLite::Column duplicates = statement.getColumn(2);
            if (!duplicates.isNull()) {
                const std::optional<QList<qint64>> ids = parseDuplicatesText(QString::fromUtf8(duplicates.getText()));
                if (ids && !ids->isEmpty())
                    ++entry.withDuplicates;
            }
        }
        return counts;
    });
}

QList<PhotoEntity> DatabaseService::getUnanalyzedPhotos(const std::optional<QString> &fieldName, qint64 layerId)
{
    std::string sql = "SELECT * FROM photos WHERE layer_id = ? AND description IS NOT NULL";
    if (fieldName)
        sql += " AND description = ?";
    sql += " AND NOT EXISTS (SELECT 1 FROM analysis_results"
           " INNER JOIN analysis_questions ON analysis_results.question_id = analysis_questions.id"
           " WHERE analysis_results.attachment_id = photos.attachmentId AND analysis_questions.layer_id = ?)";
    return translated([&] {
        SQLite::Statement statement(database(), sql);
        int index = 1;
        statement.bind(index++, static_cast<int64_t>(layerId));
        if (fieldName)
            statement.bind(index++, utf8(*fieldName));
        statement.bind(index++, static_cast<int64_t>(layerId));
        return readAll<PhotoEntity>(statement);
    });
}

int DatabaseService::updatePhotoFingerprint(qint64 attachmentId, const std::optional<QString> &fingerprint)
{
    return translated([&] {
        SQLite::Statement statement(database(), "UPDATE photos SET fingerprint = ? WHERE attachmentId = ?");
        bindValue(statement, 1, toRowValue(fingerprint));
        statement.bind(2, static_cast<int64_t>(attachmentId));
        return statement.exec();
    });
}

int DatabaseService::updatePhotoDuplicates(qint64 attachmentId, const QList<qint64> &duplicateIds)
{
    return translated([&] {
        SQLite::Statement statement(database(), "UPDATE photos SET duplicates = ? WHERE attachmentId = ?");
        statement.bind(1, utf8(duplicatesText(duplicateIds)));
        statement.bind(2, static_cast<int64_t>(attachmentId));
        return statement.exec();
    });
}

int DatabaseService::updatePhotoExifData(qint64 attachmentId, const QString &exifJson)
{
    return translated([&] {
        SQLite::Statement statement(database(), "UPDATE photos SET exif_data = ? WHERE attachmentId = ?");
        statement.bind(1, utf8(exifJson));
        statement.bind(2, static_cast<int64_t>(attachmentId));
        return statement.exec();
    });
}

void DatabaseService::updatePhotoFingerprints(const QList<std::pair<qint64, QString>> &fingerprints)
{
    translated([&] {
        SQLite::Database &db = database();
        SQLite::Transaction transaction(db);
        SQLite::Statement statement(db, "UPDATE photos SET fingerprint = ? WHERE attachmentId = ?");
        for (const auto &[attachmentId, fingerprint] : fingerprints) {
            statement.reset();
            statement.bind(1, utf8(fingerprint));
            statement.bind(2, static_cast<int64_t>(attachmentId));
            statement.exec();
        }
        transaction.commit();
    });
}

void DatabaseService::updatePhotoDuplicatesBatch(const QList<std::pair<qint64, QList<qint64>>> &duplicates)
{
    translated([&] {
        SQLite::Database &db = database();
        SQLite::Transaction transaction(db);
        SQLite::Statement statement(db, "UPDATE photos SET duplicates = ? WHERE attachmentId = ?");
        for (const auto &[attachmentId, ids] : duplicates) {
            statement.reset();
            statement.bind(1, utf8(duplicatesText(ids)));
            statement.bind(2, static_cast<int64_t>(attachmentId));
            statement.exec();
        }
        transaction.commit();
    });
}

void DatabaseService::clearAllDuplicates()
{
    translated([&] { database().exec("UPDATE photos SET duplicates = NULL"); });
    qCInfo(lcDatabase) << "Cleared all duplicate relationships";
}

qint64 DatabaseService::getPhotoCount()
{
    return translated([&] { return readCount(database(), "SELECT COUNT(*) FROM photos"); });
}

qint64 DatabaseService::insertQuestion(const AnalysisQuestionEntity &question)
{
    return translated([&] { return insertOne(database(), "analysis_questions", question.toMap()); });
}

qint64 DatabaseService::addQuestion(const AnalysisQuestionEntity &question)
{
    return translated([&] {
        const RowMap row = question.toMap();
        std::string placeholders;
        for (qsizetype i = 0; i < row.size(); ++i)
            placeholders += i == 0 ? "?" : ", ?";
        SQLite::Statement statement(database(), "INSERT INTO analysis_questions (" + columnList(row) + ") VALUES ("
                                                    + placeholders + ")");
        bindRow(statement, row);
        try {
            statement.exec();
        } catch (const SQLite::Exception &error) {
            if (error.getExtendedErrorCode() == SQLITE_CONSTRAINT_UNIQUE)
                throw DuplicateQuestionLabelError();
            throw;
        }
        return static_cast<qint64>(database().getLastInsertRowid());
    });
}

bool DatabaseService::questionLabelExists(qint64 layerId, const QString &fieldName, const QString &label,
                                          std::optional<qint64> exceptId)
{
    return translated([&] {
        SQLite::Statement statement(database(), "SELECT COUNT(*) FROM analysis_questions WHERE layer_id = ?"
                                                " AND field_name = ? AND question_label = ? AND id IS NOT ?");
        statement.bind(1, static_cast<int64_t>(layerId));
        statement.bind(2, utf8(fieldName));
        statement.bind(3, utf8(label));
        if (exceptId)
            statement.bind(4, static_cast<int64_t>(*exceptId));
        else
            statement.bind(4);
        statement.executeStep();
        return statement.getColumn(0).getInt64() > 0;
    });
}

int DatabaseService::updateQuestion(const AnalysisQuestionEntity &question)
{
    return translated([&] { return updateById(database(), "analysis_questions", question.toMap(), question.id); });
}

int DatabaseService::deleteQuestion(qint64 id)
{
    return translated([&] {
        SQLite::Statement statement(database(), "DELETE FROM analysis_questions WHERE id = ?");
        statement.bind(1, static_cast<int64_t>(id));
        return statement.exec();
    });
}

QList<AnalysisQuestionEntity> DatabaseService::getQuestionsForLayerAndField(qint64 layerId, const QString &fieldName)
{
    return translated([&] {
        SQLite::Statement statement(database(), "SELECT * FROM analysis_questions WHERE layer_id = ? AND field_name = ?"
                                                " ORDER BY order_index ASC");
        statement.bind(1, static_cast<int64_t>(layerId));
        statement.bind(2, utf8(fieldName));
        return readAll<AnalysisQuestionEntity>(statement);
    });
}

QList<AnalysisQuestionEntity> DatabaseService::getAllQuestions()
{
    return translated([&] {
        SQLite::Statement statement(
            database(), "SELECT * FROM analysis_questions ORDER BY layer_id ASC, field_name ASC, order_index ASC");
        return readAll<AnalysisQuestionEntity>(statement);
    });
}

qint64 DatabaseService::getAnalysisQuestionCount()
{
    return translated([&] { return readCount(database(), "SELECT COUNT(*) FROM analysis_questions"); });
}

void DatabaseService::insertResults(const QList<AnalysisResultEntity> &results)
{
    translated([&] { insertOrReplaceAll(database(), "analysis_results", results); });
    qCInfo(lcDatabase).noquote() << QStringLiteral("Inserted %1 analysis results").arg(results.size());
}

QList<AnalysisResultEntity> DatabaseService::getResultsForPhoto(qint64 attachmentId)
{
    return translated([&] {
        SQLite::Statement statement(database(), "SELECT * FROM analysis_results WHERE attachment_id = ?");
        statement.bind(1, static_cast<int64_t>(attachmentId));
        return readAll<AnalysisResultEntity>(statement);
    });
}

QList<AnalysisResultEntity> DatabaseService::getResultsForLayer(qint64 layerId)
{
    return translated([&] {
        SQLite::Statement statement(database(), "SELECT r.* FROM analysis_results r"
                                                " JOIN photos p ON p.attachmentId = r.attachment_id"
                                                " WHERE p.layer_id = ?"
                                                " ORDER BY r.attachment_id ASC, r.question_id ASC, r.id ASC");
        statement.bind(1, static_cast<int64_t>(layerId));
        return readAll<AnalysisResultEntity>(statement);
    });
}

qint64 DatabaseService::getAnalysisResultCount()
{
    return translated([&] { return readCount(database(), "SELECT COUNT(*) FROM analysis_results"); });
}

qint64 DatabaseService::insertBatch(const AnalysisBatchEntity &batch)
{
    return translated([&] { return insertOne(database(), "analysis_batches", batch.toMap()); });
}

int DatabaseService::updateBatch(const AnalysisBatchEntity &batch)
{
    return translated([&] { return updateById(database(), "analysis_batches", batch.toMap(), batch.id); });
}

QList<qint64> DatabaseService::getBatchIdsWithStatus(const QString &status)
{
    return translated([&] {
        SQLite::Statement statement(database(), "SELECT id FROM analysis_batches WHERE status = ? ORDER BY id");
        statement.bind(1, utf8(status));
        QList<qint64> ids;
        while (statement.executeStep())
            ids.append(statement.getColumn(0).getInt64());
        return ids;
    });
}

bool DatabaseService::changeBatchStatus(qint64 id, const QString &from, const QString &to)
{
    return translated([&] {
        SQLite::Statement statement(database(), "UPDATE analysis_batches SET status = ? WHERE id = ? AND status = ?");
        statement.bind(1, utf8(to));
        statement.bind(2, static_cast<int64_t>(id));
        statement.bind(3, utf8(from));
        return statement.exec() > 0;
    });
}

void DatabaseService::clearAllData()
{
    qCInfo(lcDatabase) << "Clearing all data from database";
    translated([&] {
        SQLite::Database &db = database();
        // One transaction, so a failure midway keeps the old tables rather
        // than leaving the store without a schema.
        SQLite::Transaction transaction(db);
        _dropAllTables(db);
        _onCreate(db);
        transaction.commit();
    });
    qCInfo(lcDatabase) << "All data cleared and tables recreated";
}
