#include "services/database_service.h"

#include "base/app_error.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "utils/question_rules.h"

#include <QDir>
#include <QFile>

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

namespace {

// A line of 51 copies of one character, which the service logs above and below the database path
// when it opens.
const QString kRule(51, QChar(0x2550));

std::string utf8(const QString &text)
{
    // QString::toStdString yields UTF-8, the encoding SQLiteCpp takes for file names and SQL text.
    return text.toStdString();
}

// primaryId is derived as attachmentId times ten: photo(101, 1) belongs to feature 1010. The
// description doubles as the photo's field, the value getUnanalyzedPhotos filters on.
PhotoEntity photo(qint64 attachmentId, qint64 layerId, std::optional<QString> description = QStringLiteral("Photo1"))
{
    PhotoEntity p;
    p.attachmentId = attachmentId;
    p.layerId = layerId;
    p.primaryId = attachmentId * 10;
    p.description = std::move(description);
    return p;
}

AnalysisQuestionEntity question(qint64 layerId, const QString &field, const QString &label, qint64 order = 0)
{
    AnalysisQuestionEntity q;
    q.layerId = layerId;
    q.fieldName = field;
    q.questionLabel = label;
    // For example, label rust gives "Is the rust fine?", the text the duplicate-label test expects
    // to stay stored.
    q.promptTemplate = QStringLiteral("Is the %1 fine?").arg(label);
    q.orderIndex = order;
    return q;
}

AnalysisResultEntity result(qint64 attachmentId, qint64 questionId, nlohmann::ordered_json answer)
{
    AnalysisResultEntity r;
    r.attachmentId = attachmentId;
    r.questionId = questionId;
    r.modelId = QStringLiteral("vision-model");
    r.answer = std::move(answer);
    return r;
}

QList<qint64> idsOf(const QList<PhotoEntity> &photos)
{
    QList<qint64> ids;
    for (const PhotoEntity &p : photos)
        ids.append(p.attachmentId);
    // Sorted, so comparisons do not depend on the order in which the service returns rows.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The schema objects of a file, in the order they were created.
QStringList schemaObjects(SQLite::Database &db)
{
    // Names starting with sqlite_ are SQLite's own objects, such as the sequence table that
    // AUTOINCREMENT adds. They are left out so only the service's five tables and one index count.
    SQLite::Statement statement(db,
                                "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid");
    QStringList objects;
    while (statement.executeStep())
        objects.append(
            QString::fromStdString(statement.getColumn(0).getString() + " " + statement.getColumn(1).getString()));
    return objects;
}

// name type notnull default pk, one text per column.
QStringList tableInfo(SQLite::Database &db, const std::string &table)
{
    // notnull is quoted because it is an SQL keyword. The pk value is each column's position in
    // the primary key, or 0 for none, so the composite key of features reads 1 and 2. A missing
    // default prints as -.
    SQLite::Statement statement(db, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)");
    statement.bind(1, table);
    QStringList columns;
    while (statement.executeStep()) {
        columns.append(QStringLiteral("%1 %2 %3 %4 %5")
                           .arg(QString::fromStdString(statement.getColumn(0).getString()),
                                QString::fromStdString(statement.getColumn(1).getString()))
                           .arg(statement.getColumn(2).getInt())
                           .arg(statement.getColumn(3).isNull()
                                    ? QStringLiteral("-")
                                    : QString::fromStdString(statement.getColumn(3).getString()))
                           .arg(statement.getColumn(4).getInt()));
    }
    return columns;
}

QString tableSql(SQLite::Database &db, const std::string &name)
{
    SQLite::Statement statement(db, "SELECT sql FROM sqlite_master WHERE name = ?");
    statement.bind(1, name);
    // An unknown name gives an empty string; the missing-tables test checks that a recreated
    // table's SQL is not empty.
    return statement.executeStep() ? QString::fromStdString(statement.getColumn(0).getString()) : QString();
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    // An unreadable file also gives empty bytes, so tests assert that their snapshot is non-empty
    // before comparing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int userVersion(SQLite::Database &db)
{
    return db.execAndGet("PRAGMA user_version").getInt();
}

class DatabaseServiceTest : public ::testing::Test
{
protected:
    QString databasesDir() const { return _dir.filePath(QStringLiteral("databases")); }
    QString databasePath() const { return QDir(databasesDir()).filePath(QStringLiteral("vistaline_features.db")); }

    // A file prepared by hand before the service opens it.
    std::unique_ptr<SQLite::Database> rawFile()
    {
        // The service only creates the folder when it opens, so it may not exist yet.
        QDir().mkpath(databasesDir());
        // This connection is separate from the service's. Callers close it by leaving scope before
        // the service opens the file, except the lock test, which keeps it open to hold a write
        // lock.
        return std::make_unique<SQLite::Database>(utf8(databasePath()), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    }

    TestDir _dir;
    LogCapture _log;
};

} // namespace

TEST_F(DatabaseServiceTest, NewFileGetsTheFullSchemaAndVersion11)
{
    DatabaseService service(databasesDir());
    EXPECT_EQ(service.getDatabasePath(), databasePath());
    EXPECT_FALSE(QFile::exists(databasePath())); // the path alone opens nothing

    SQLite::Database &db = service.database();
    // database() opens once and hands back the same connection on each call.
    EXPECT_EQ(&service.database(), &db);
    EXPECT_EQ(userVersion(db), 11);
    // Foreign keys are off on this connection, so the cascades checked below are declared but not
    // enforced; answers outliving their deleted question shows the same.
    EXPECT_EQ(db.execAndGet("PRAGMA foreign_keys").getInt(), 0);
    // The index is created right after analysis_results and before analysis_batches.
    EXPECT_EQ(schemaObjects(db),
              (QStringList{"table features", "table photos", "table analysis_questions", "table analysis_results",
                           "index idx_analysis_results_attachment", "table analysis_batches"}));

    EXPECT_EQ(tableInfo(db, "features"), (QStringList{"layer_id INTEGER 1 - 1", "primary_id INTEGER 1 - 2",
                                                      "label TEXT 0 - 0", "photo_fields TEXT 0 - 0"}));
    EXPECT_EQ(tableInfo(db, "photos"),
              (QStringList{"attachmentId INTEGER 0 - 1", "layer_id INTEGER 1 - 0", "primary_id INTEGER 1 - 0",
                           "caption TEXT 0 - 0", "description TEXT 0 - 0", "fingerprint TEXT 0 - 0",
                           "duplicates TEXT 0 - 0", "exif_data TEXT 0 - 0", "uploaded_by TEXT 0 - 0",
                           "uploaded_date TEXT 0 - 0", "camera_latitude REAL 0 - 0", "camera_longitude REAL 0 - 0",
                           "camera_altitude REAL 0 - 0", "camera_angle REAL 0 - 0"}));
    EXPECT_EQ(tableInfo(db, "analysis_questions"),
              (QStringList{"id INTEGER 0 - 1", "layer_id INTEGER 1 - 0", "field_name TEXT 1 - 0",
                           "question_label TEXT 1 - 0", "prompt_template TEXT 1 - 0", "answer_type TEXT 1 - 0",
                           "enum_options TEXT 0 - 0", "order_index INTEGER 1 0 0", "created_at TEXT 1 - 0"}));
    EXPECT_EQ(
        tableInfo(db, "analysis_results"),
        (QStringList{"id INTEGER 0 - 1", "attachment_id INTEGER 1 - 0", "question_id INTEGER 1 - 0",
                     "model_id TEXT 1 - 0", "answer TEXT 1 - 0", "confidence REAL 0 - 0", "analyzed_at TEXT 1 - 0"}));
    EXPECT_EQ(tableInfo(db, "analysis_batches"),
              (QStringList{"id INTEGER 0 - 1", "layer_id INTEGER 1 - 0", "field_name TEXT 0 - 0", "model_id TEXT 1 - 0",
                           "photos_analyzed INTEGER 1 0 0", "started_at TEXT 1 - 0", "completed_at TEXT 0 - 0",
                           "status TEXT 1 - 0"}));

    EXPECT_TRUE(tableSql(db, "analysis_questions").contains("AUTOINCREMENT"));
    EXPECT_TRUE(tableSql(db, "analysis_questions").contains("UNIQUE (layer_id, field_name, question_label)"));
    EXPECT_TRUE(
        tableSql(db, "photos")
            .contains(
                "FOREIGN KEY (layer_id, primary_id) REFERENCES features (layer_id, primary_id) ON DELETE CASCADE"));
    EXPECT_TRUE(tableSql(db, "analysis_results")
                    .contains("FOREIGN KEY (attachment_id) REFERENCES photos (attachmentId) ON DELETE CASCADE"));
    EXPECT_TRUE(tableSql(db, "analysis_results")
                    .contains("FOREIGN KEY (question_id) REFERENCES analysis_questions (id) ON DELETE CASCADE"));
    EXPECT_EQ(tableSql(db, "idx_analysis_results_attachment"),
              "CREATE INDEX idx_analysis_results_attachment ON analysis_results (attachment_id, question_id)");

    const QString path = databasePath();
    // Exact log order on a new file: the path framed by two rule lines, then the initializing and
    // table-creation messages.
    EXPECT_EQ(_log.messages(),
              (QStringList{kRule, "Database path: " + path, kRule, "INFO: Initializing database at: " + path,
                           "INFO: Creating database tables", "INFO: Database tables created successfully"}));

    // Opening the same file again finds it ready and changes nothing.
    _log.clear();
    DatabaseService second(databasesDir());
    second.database();
    EXPECT_FALSE(_log.containsText(QStringLiteral("Creating database tables")));
}

TEST_F(DatabaseServiceTest, OlderSchemasAreDroppedAndRecreated)
{
    // Both a very old version and the last older one take the same path. The second round reuses
    // the file the first round upgraded, which the DROP statements clear first.
    for (const int oldVersion : {1, 10}) {
        {
            auto raw = rawFile();
            raw->exec(
                "DROP TABLE IF EXISTS features; DROP TABLE IF EXISTS photos; DROP TABLE IF EXISTS analysis_questions;"
                "DROP TABLE IF EXISTS analysis_results; DROP TABLE IF EXISTS analysis_batches;");
            raw->exec("CREATE TABLE features (layer_id INTEGER, primary_id INTEGER, old_column TEXT)");
            raw->exec("INSERT INTO features VALUES (1, 2, 'kept?')");
            raw->exec("CREATE TABLE analysis_questions (id INTEGER PRIMARY KEY, question_label TEXT)");
            raw->exec("INSERT INTO analysis_questions VALUES (1, 'old')");
            raw->exec("PRAGMA user_version = " + std::to_string(oldVersion));
        }
        const QByteArray before = fileBytes(databasePath());
        // Guards the byte comparison below, since an empty snapshot would match a missing copy.
        ASSERT_FALSE(before.isEmpty());
        _log.clear();
        DatabaseService service(databasesDir());
        SQLite::Database &db = service.database();

        // The file as it was is kept beside it, so the upgrade can be undone.
        const QString copyPath = databasePath() + QStringLiteral(".v%1.bak").arg(oldVersion);
        EXPECT_EQ(fileBytes(copyPath), before) << oldVersion;
        {
            // Opened read-only so checking the copy cannot alter it.
            SQLite::Database kept(utf8(copyPath), SQLite::OPEN_READONLY);
            EXPECT_EQ(userVersion(kept), oldVersion);
            EXPECT_EQ(kept.execAndGet("SELECT old_column FROM features").getString(), "kept?");
        }
        EXPECT_EQ(userVersion(db), 11) << oldVersion;
        // The upgrade keeps none of the old rows: the features row (1, 2) and the old question are
        // gone.
        EXPECT_EQ(service.getFeatureCount(), 0) << oldVersion;
        EXPECT_EQ(service.getAnalysisQuestionCount(), 0) << oldVersion;
        EXPECT_EQ(tableInfo(db, "features").size(), 4) << oldVersion;
        EXPECT_EQ(schemaObjects(db).size(), 6) << oldVersion;

        // mid(4) skips the four opening lines: two rules, the path, and the initializing message.
        const QStringList messages = _log.messages().mid(4);
        EXPECT_EQ(
            messages,
            (QStringList{QStringLiteral("WARNING: Copied the database (schema version %1) to %2 before upgrading it")
                             .arg(QString::number(oldVersion), copyPath),
                         QStringLiteral("WARNING: Database schema outdated (version %1 \u2192 11)").arg(oldVersion),
                         "WARNING: Dropping all tables and recreating from scratch",
                         "WARNING: All existing data will be lost",
                         "INFO: All tables dropped, recreating with latest schema", "INFO: Creating database tables",
                         "INFO: Database tables created successfully"}))
            << oldVersion;
    }
}

// A second upgrade of the same old version never overwrites the first copy.
TEST_F(DatabaseServiceTest, AnEarlierCopyOfAnOldSchemaIsNeverOverwritten)
{
    // A second copy of the same version goes to a numbered name, .v3.2.bak, beside the first.
    const QString first = databasePath() + QStringLiteral(".v3.bak");
    for (const char *mark : {"first", "second"}) {
        {
            auto raw = rawFile();
            // IF EXISTS covers both a first run and a marks table left by an earlier round.
            raw->exec("DROP TABLE IF EXISTS marks; CREATE TABLE marks (mark TEXT)");
            raw->exec(std::string("INSERT INTO marks VALUES ('") + mark + "')");
            // Stamping 3 again makes the second round another upgrade of the same old version.
            raw->exec("PRAGMA user_version = 3");
        }
        DatabaseService service(databasesDir());
        EXPECT_EQ(userVersion(service.database()), 11);
    }
    const QString second = databasePath() + QStringLiteral(".v3.2.bak");
    for (const auto &[path, mark] : {std::pair{first, "first"}, std::pair{second, "second"}}) {
        SQLite::Database kept(utf8(path), SQLite::OPEN_READONLY);
        EXPECT_EQ(kept.execAndGet("SELECT mark FROM marks").getString(), mark);
    }
}

// A negative version was never written by this application: the file is
// another tool's (or damaged) and is refused, byte for byte as it was, on
// every open, never taken for an old schema and dropped.
TEST_F(DatabaseServiceTest, ANegativeVersionIsRefusedAndTheFileLeftAsItWas)
{
    for (const int version : {-1, -11, std::numeric_limits<int>::min()}) {
        SCOPED_TRACE(version);
        // Each version starts from a new file, since the previous round's refused file is left in
        // place.
        QFile::remove(databasePath());
        {
            auto raw = rawFile();
            raw->exec("CREATE TABLE features (layer_id INTEGER, primary_id INTEGER, label TEXT)");
            raw->exec("INSERT INTO features VALUES (1, 2, 'keep me')");
            raw->exec("PRAGMA user_version = " + std::to_string(version));
        }
        const QByteArray before = fileBytes(databasePath());
        ASSERT_FALSE(before.isEmpty());
        // Each attempt uses a fresh service. The refusal repeats on every open, and the second
        // attempt finds nothing changed by the first.
        for (int attempt = 0; attempt < 2; ++attempt) {
            DatabaseService service(databasesDir());
            try {
                service.getFeatureCount();
                ADD_FAILURE() << "opened";
            } catch (const AppError &error) {
                EXPECT_EQ(error.message(),
                          QStringLiteral("The database at %1 has schema version %2, which this application never "
                                         "wrote; it is left as it is")
                              .arg(databasePath(), QString::number(version)));
            }
        }
        EXPECT_EQ(fileBytes(databasePath()), before);
        // No backup copy is made either, unlike for an old schema.
        EXPECT_TRUE(QDir(databasesDir()).entryList({QStringLiteral("*.bak")}, QDir::Files).isEmpty());
    }
}

// A newer build's file keeps its version (stamped 11, that build would see an
// old schema at its next start and drop every table) and its tables; only
// the tables it lacks are created, so reads work instead of "no such table".
TEST_F(DatabaseServiceTest, NewerSchemaKeepsItsVersionAndTablesAndGainsOnlyMissingTables)
{
    {
        auto raw = rawFile();
        raw->exec("CREATE TABLE features (layer_id INTEGER, primary_id INTEGER, future_column TEXT)");
        raw->exec("INSERT INTO features VALUES (7, 8, 'from the future')");
        raw->exec("PRAGMA user_version = 12");
    }
    {
        DatabaseService service(databasesDir());
        SQLite::Database &db = service.database();
        EXPECT_EQ(userVersion(db), 12);
        // The tables missing from the newer file are added, giving six objects, while features
        // keeps its unknown column and row.
        EXPECT_EQ(schemaObjects(db).size(), 6) << schemaObjects(db).join(QLatin1Char(',')).toStdString();
        EXPECT_EQ(db.execAndGet("SELECT future_column FROM features").getString(), "from the future");
        EXPECT_EQ(service.getPhotoCount(), 0);
        EXPECT_EQ(service.getAnalysisQuestionCount(), 0);
        EXPECT_FALSE(_log.containsText(QStringLiteral("Creating database tables")));
        EXPECT_FALSE(_log.containsText(QStringLiteral("Dropping")));
    }
    // A fresh open still sees version 12 and the row written before, so the first open wrote
    // nothing over them.
    DatabaseService again(databasesDir());
    EXPECT_EQ(userVersion(again.database()), 12);
    EXPECT_EQ(again.getFeatureCount(), 1);
}

TEST_F(DatabaseServiceTest, MissingTablesOfTheCurrentSchemaAreCreatedWithoutTouchingTheOthers)
{
    {
        DatabaseService service(databasesDir());
        service.insertFeatures({FeatureEntity{101, 1, QStringLiteral("Pole 1"), {}}});
        // Dropping through the service's own connection leaves version 11 in place, so the reopen
        // sees a current schema with two tables missing.
        service.database().exec("DROP TABLE analysis_batches");
        service.database().exec("DROP TABLE analysis_results");
    }
    _log.clear();
    DatabaseService reopened(databasesDir());
    SQLite::Database &db = reopened.database();
    EXPECT_EQ(userVersion(db), 11);
    EXPECT_EQ(schemaObjects(db).size(), 6);
    EXPECT_EQ(reopened.getFeatureCount(), 1);
    EXPECT_EQ(reopened.getAnalysisResultCount(), 0);
    EXPECT_EQ(tableSql(db, "analysis_batches").isEmpty(), false);
    // Each missing table is logged by name as it is created.
    EXPECT_TRUE(_log.containsText(QStringLiteral("Creating missing table analysis_results")));
    EXPECT_TRUE(_log.containsText(QStringLiteral("Creating missing table analysis_batches")));
}

// A second process holding a write lock makes a statement wait, not fail at once.
TEST_F(DatabaseServiceTest, AWriterInAnotherConnectionIsWaitedFor)
{
    DatabaseService service(databasesDir());
    service.database();
    // Opened after service.database(), so the tables already exist for the other writer's insert.
    auto other = rawFile();
    // BEGIN IMMEDIATE takes the write lock at once and holds it until COMMIT.
    other->exec("BEGIN IMMEDIATE");
    other->exec("INSERT INTO features (layer_id, primary_id) VALUES (1, 2)");
    // The other writer ends a moment later; before, the insert failed at
    // once with "database is locked".
    std::thread otherWriter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other->exec("COMMIT");
    });
    // The insert succeeds only if the service waits longer than the 300 ms the other writer holds
    // the lock.
    EXPECT_NO_THROW(service.insertFeatures({FeatureEntity{101, 1, QStringLiteral("Pole 1"), {}}}));
    otherWriter.join();
    // Two rows: the other connection's (1, 2) and this one.
    EXPECT_EQ(service.getFeatureCount(), 2);
}

TEST_F(DatabaseServiceTest, AFileThatIsNoDatabaseStopsWithAClearErrorAndStaysUntouched)
{
    QDir().mkpath(databasesDir());
    // A 5-byte file and one of 1680 bytes of text (42 bytes times 40) are both refused as not a
    // database.
    for (const QByteArray &content :
         {QByteArray("hello"), QByteArray("These are my field notes, not a database.\n").repeated(40)}) {
        {
            QFile file(databasePath());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(content);
        }

        DatabaseService service(databasesDir());
        // The same service fails the same way on the second call, so a failed open is not
        // remembered as open.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                service.database();
                FAIL() << "opened a file that is not a database";
            } catch (const AppError &error) {
                EXPECT_EQ(error.message(),
                          QStringLiteral("The file at %1 is not an SQLite database").arg(databasePath()));
            }
        }
        EXPECT_THROW(service.getPhotoCount(), AppError);

        QFile file(databasePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), content);
        // The folder holds only the original file: no copy, journal or replacement was made.
        EXPECT_EQ(QDir(databasesDir()).entryList(QDir::Files), QStringList{"vistaline_features.db"});
    }
}

TEST_F(DatabaseServiceTest, MissingDatabasesDirectoryIsCreated)
{
    // Three levels that do not exist yet; opening creates them all.
    const QString nested = _dir.filePath(QStringLiteral("a/b/c"));
    DatabaseService service(nested);
    service.database();
    EXPECT_TRUE(QFile::exists(QDir(nested).filePath(QStringLiteral("vistaline_features.db"))));
}

TEST_F(DatabaseServiceTest, FeaturesAreReplacedByKeyAndLookedUp)
{
    DatabaseService service(databasesDir());
    FeatureEntity pole;
    pole.layerId = 1;
    pole.primaryId = 5;
    pole.label = QStringLiteral("Pole 5");
    pole.photoFields = {{"Photo1", "100"}};
    FeatureEntity other = pole;
    other.primaryId = 6;

    service.insertFeatures({pole, other});
    EXPECT_TRUE(_log.messages().contains("INFO: Inserted 2 features"));

    FeatureEntity relabelled = pole;
    relabelled.label = std::nullopt;
    relabelled.photoFields = {};
    // Inserting a feature with the same layer and primary id replaces the whole row. The null
    // label and empty photo fields come back as given, not merged with the old ones.
    service.insertFeatures({relabelled});

    EXPECT_EQ(service.getFeatureCount(), 2);
    EXPECT_EQ(service.getFeature(1, 5), relabelled);
    EXPECT_EQ(service.getFeature(1, 6), other);
    EXPECT_EQ(service.getFeature(2, 5), std::nullopt);
    EXPECT_EQ(service.getAllFeatures().size(), 2);
}

TEST_F(DatabaseServiceTest, StoringAPhotoAgainReplacesItsWholeRow)
{
    DatabaseService service(databasesDir());
    PhotoEntity analysed = photo(100, 1);
    analysed.caption = QStringLiteral("pole.jpg");
    analysed.fingerprint = QStringLiteral("md5:0f");
    analysed.duplicates = QList<qint64>{101, 102};
    analysed.exifData = QStringLiteral(R"({"Make":"X"})");
    analysed.cameraLatitude = -33.865;
    service.insertPhotos({analysed, photo(101, 1)});
    EXPECT_EQ(service.getPhoto(100), analysed);
    EXPECT_TRUE(_log.messages().contains("INFO: Inserted 2 photos"));

    // A plain re-import clears the caption, fingerprint, duplicates, EXIF data and latitude stored
    // before, since the row is replaced whole.
    const PhotoEntity reimported = photo(100, 1);
    service.insertPhotos({reimported});
    EXPECT_EQ(service.getPhoto(100), reimported);
    EXPECT_EQ(service.getPhotoCount(), 2);
    EXPECT_EQ(service.getPhoto(999), std::nullopt);
    // Photo 101 has primary id 1010 from the helper, so it alone belongs to feature (1, 1010).
    EXPECT_EQ(idsOf(service.getPhotosForFeature(1, 1010)), QList<qint64>{101});
    EXPECT_EQ(idsOf(service.getAllPhotos()), (QList<qint64>{100, 101}));
}

TEST_F(DatabaseServiceTest, AFailingBatchIsRolledBackWhole)
{
    DatabaseService service(databasesDir());
    service.insertPhotos({photo(1, 1)});
    // Triggers make one insert and one fingerprint update fail midway, to show that a batch that
    // fails leaves none of its rows changed.
    service.database().exec("CREATE TRIGGER refuse_99 BEFORE INSERT ON photos WHEN NEW.attachmentId = 99 "
                            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    service.database().exec("CREATE TRIGGER refuse_fp BEFORE UPDATE OF fingerprint ON photos "
                            "WHEN NEW.fingerprint = 'bad' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    _log.clear();

    // Photo 2 comes before 99 in the batch yet is gone too, and the success log line is never
    // written.
    EXPECT_THROW(service.insertPhotos({photo(2, 1), photo(99, 1), photo(3, 1)}), AppError);
    EXPECT_EQ(idsOf(service.getAllPhotos()), QList<qint64>{1});
    EXPECT_FALSE(_log.containsText(QStringLiteral("Inserted")));

    service.insertPhotos({photo(2, 1)});
    EXPECT_THROW(service.updatePhotoFingerprints({{1, QStringLiteral("md5:aa")}, {2, QStringLiteral("bad")}}),
                 AppError);
    // Photo 1's update came first in the failed batch, yet its fingerprint is still null.
    EXPECT_EQ(service.getPhoto(1)->fingerprint, std::nullopt);

    service.updatePhotoFingerprints(
        {{1, QStringLiteral("md5:aa")}, {2, QStringLiteral("md5:bb")}, {404, QStringLiteral("x")}});
    EXPECT_EQ(service.getPhoto(1)->fingerprint, "md5:aa");
    EXPECT_EQ(service.getPhoto(2)->fingerprint, "md5:bb");
}

TEST_F(DatabaseServiceTest, PhotoColumnUpdatesReportChangedRows)
{
    DatabaseService service(databasesDir());
    service.insertPhotos({photo(1, 1), photo(2, 1)});

    EXPECT_EQ(service.updatePhotoFingerprint(1, QStringLiteral("dhash:00ff")), 1);
    // The return value is the number of changed rows, so an unknown id gives 0.
    EXPECT_EQ(service.updatePhotoFingerprint(404, QStringLiteral("dhash:00ff")), 0);
    EXPECT_EQ(service.getPhoto(1)->fingerprint, "dhash:00ff");
    EXPECT_EQ(service.updatePhotoFingerprint(1, std::nullopt), 1);
    EXPECT_EQ(service.getPhoto(1)->fingerprint, std::nullopt);

    EXPECT_EQ(service.updatePhotoDuplicates(1, {2, 3}), 1);
    EXPECT_EQ(service.getPhoto(1)->duplicates, (QList<qint64>{2, 3}));
    EXPECT_EQ(service.updatePhotoDuplicates(2, {}), 1);
    // An empty list is stored as empty text, not NULL, yet reads back as no duplicates.
    EXPECT_EQ(service.database().execAndGet("SELECT duplicates FROM photos WHERE attachmentId = 2").getString(), "");
    EXPECT_EQ(service.getPhoto(2)->duplicates, std::nullopt);

    service.updatePhotoDuplicatesBatch({{1, {7}}, {2, {8, 9}}});
    EXPECT_EQ(service.getPhoto(2)->duplicates, (QList<qint64>{8, 9}));

    EXPECT_EQ(service.updatePhotoExifData(2, QStringLiteral(R"({"ISO":200})")), 1);
    EXPECT_TRUE(service.getPhoto(2)->hasExifData());

    service.clearAllDuplicates();
    EXPECT_EQ(service.getPhoto(1)->duplicates, std::nullopt);
    // clearAllDuplicates writes NULL, unlike storing an empty list.
    EXPECT_TRUE(service.database().execAndGet("SELECT duplicates FROM photos WHERE attachmentId = 2").isNull());
    EXPECT_TRUE(_log.messages().contains("INFO: Cleared all duplicate relationships"));
}

TEST_F(DatabaseServiceTest, QuestionsInsertReplaceUpdateAndDelete)
{
    DatabaseService service(databasesDir());
    const qint64 first = service.insertQuestion(question(1, "Photo1", "rust", 1));
    const qint64 second = service.insertQuestion(question(1, "Photo1", "lean", 0));
    service.insertQuestion(question(1, "Photo2", "rust", 0)); // same label, other field
    EXPECT_NE(first, second);

    // Same layer, field and label: the old question is replaced and its id gone.
    const qint64 replaced = service.insertQuestion(question(1, "Photo1", "rust", 2));
    EXPECT_NE(replaced, first);
    auto photo1 = service.getQuestionsForLayerAndField(1, "Photo1");
    ASSERT_EQ(photo1.size(), 2);
    // Within a field, questions come by order index: lean (0) before the replaced rust (2).
    EXPECT_EQ(photo1[0].questionLabel, "lean");
    EXPECT_EQ(photo1[1].id, replaced);
    EXPECT_EQ(photo1[1].orderIndex, 2);

    // A clashing label fails and changes nothing.
    AnalysisQuestionEntity clash = photo1[0];
    clash.questionLabel = QStringLiteral("rust");
    clash.promptTemplate = QStringLiteral("changed");
    try {
        service.updateQuestion(clash);
        FAIL() << "a duplicate label was accepted";
    } catch (const AppError &error) {
        // The failure surfaces as an AppError carrying SQLite's UNIQUE constraint text.
        EXPECT_TRUE(error.message().contains("UNIQUE")) << error.message().toStdString();
    }
    EXPECT_EQ(service.getQuestionsForLayerAndField(1, "Photo1"), photo1);

    AnalysisQuestionEntity edited = photo1[0];
    edited.promptTemplate = QStringLiteral("Does it lean?");
    edited.answerType = QStringLiteral("enum");
    edited.enumOptions = QStringList{"yes", "no"};
    EXPECT_EQ(service.updateQuestion(edited), 1);
    EXPECT_EQ(service.getQuestionsForLayerAndField(1, "Photo1")[0], edited);

    AnalysisQuestionEntity unsaved = edited;
    unsaved.id = std::nullopt;
    // Without an id nothing matches, so 0 rows change.
    EXPECT_EQ(service.updateQuestion(unsaved), 0);

    EXPECT_EQ(service.deleteQuestion(second), 1);
    EXPECT_EQ(service.deleteQuestion(second), 0);
    // Left are the replaced rust of Photo1 and the rust of Photo2.
    EXPECT_EQ(service.getAnalysisQuestionCount(), 2);
}

TEST_F(DatabaseServiceTest, AddingAQuestionRefusesATakenLabelAndKeepsTheStoredOne)
{
    DatabaseService service(databasesDir());
    const qint64 rust = service.addQuestion(question(1, "Photo1", "rust", 0));
    service.insertResults({result(10, rust, "yes")});

    AnalysisQuestionEntity again = question(1, "Photo1", "rust", 1);
    again.promptTemplate = QStringLiteral("changed");
    // Unlike insertQuestion, addQuestion refuses a taken label instead of replacing the stored
    // question. The result pointing at that question keeps it.
    EXPECT_THROW(service.addQuestion(again), DuplicateQuestionLabelError);
    try {
        service.addQuestion(again);
    } catch (const AppError &error) {
        EXPECT_EQ(error.message(), QuestionRules::kDuplicateLabel);
    }
    const auto stored = service.getQuestionsForLayerAndField(1, "Photo1");
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].id, rust);
    EXPECT_EQ(stored[0].promptTemplate, "Is the rust fine?");
    EXPECT_EQ(service.getResultsForPhoto(10).at(0).questionId, rust);

    // The same label is free in another field, another layer, or in another case.
    EXPECT_GT(service.addQuestion(question(1, "Photo2", "rust")), rust);
    EXPECT_GT(service.addQuestion(question(2, "Photo1", "rust")), rust);
    // Labels compare case-sensitively, so Rust is accepted next to rust.
    EXPECT_GT(service.addQuestion(question(1, "Photo1", "Rust")), rust);

    // Stored with an id already in use is a different failure, not a taken label.
    AnalysisQuestionEntity sameId = question(1, "Photo1", "fresh");
    sameId.id = rust;
    try {
        service.addQuestion(sameId);
        FAIL() << "a used id was accepted";
    } catch (const DuplicateQuestionLabelError &) {
        FAIL() << "a used id was reported as a taken label";
    } catch (const AppError &) {
    }

    EXPECT_TRUE(service.questionLabelExists(1, "Photo1", "rust"));
    // The last argument excludes a question id, so a question does not clash with its own label.
    EXPECT_FALSE(service.questionLabelExists(1, "Photo1", "rust", rust)); // its own label
    EXPECT_FALSE(service.questionLabelExists(1, "Photo1", "rust "));      // stored labels are trimmed already
    EXPECT_FALSE(service.questionLabelExists(1, "Photo3", "rust"));
}

TEST_F(DatabaseServiceTest, AllQuestionsAreOrderedByLayerFieldAndPosition)
{
    DatabaseService service(databasesDir());
    service.insertQuestion(question(2, "A", "q1", 0));
    service.insertQuestion(question(1, "B", "q2", 1));
    service.insertQuestion(question(1, "B", "q3", 0));
    service.insertQuestion(question(1, "A", "q4", 5));
    QStringList labels;
    for (const auto &q : service.getAllQuestions())
        labels.append(q.questionLabel);
    // Layer first, then field, then order index. Layer 1 field A gives q4; layer 1 field B gives
    // q3 at 0 before q2 at 1; then layer 2 gives q1.
    EXPECT_EQ(labels, (QStringList{"q4", "q3", "q2", "q1"}));
}

TEST_F(DatabaseServiceTest, AnswersAccumulateAndOutliveTheirQuestion)
{
    DatabaseService service(databasesDir());
    service.insertPhotos({photo(10, 1)});
    const qint64 q = service.insertQuestion(question(1, "Photo1", "rust"));

    service.insertResults({result(10, q, true)});
    // A second answer to the same question for the same photo is kept beside the first, not put in
    // its place.
    service.insertResults({result(10, q, false)});
    EXPECT_TRUE(_log.messages().contains("INFO: Inserted 1 analysis results"));

    // Deleting the question leaves its answers, since foreign keys are off on the connection.
    EXPECT_EQ(service.deleteQuestion(q), 1);
    const auto answers = service.getResultsForPhoto(10);
    ASSERT_EQ(answers.size(), 2);
    // Answers read back as JSON strings of their text, so true returns as "true". They are sorted
    // because row order is not asserted.
    QStringList texts{QString::fromStdString(answers[0].answer.get<std::string>()),
                      QString::fromStdString(answers[1].answer.get<std::string>())};
    texts.sort();
    EXPECT_EQ(texts, (QStringList{"false", "true"}));
    EXPECT_EQ(answers[0].questionId, q);
    EXPECT_EQ(service.getAnalysisResultCount(), 2);
    EXPECT_TRUE(service.getResultsForPhoto(11).isEmpty());
}

TEST_F(DatabaseServiceTest, UnanalyzedPhotosOfALayer)
{
    DatabaseService service(databasesDir());
    // Layer 1: 1 and 5 on Front, 2 on Back, 3 without a field, 4 answered
    // for layer 1, 5 answered only for a question of layer 2. Layer 2: 6.
    service.insertPhotos({photo(1, 1, "Front"), photo(2, 1, "Back"), photo(3, 1, std::nullopt), photo(4, 1, "Front"),
                          photo(5, 1, "Front"), photo(6, 2, "Front")});
    const qint64 layer1Question = service.insertQuestion(question(1, "Back", "any"));
    const qint64 layer2Question = service.insertQuestion(question(2, "Front", "any"));
    service.insertResults({result(4, layer1Question, "yes"), result(5, layer2Question, "yes")});

    struct Case
    {
        std::optional<QString> field;
        qint64 layer;
        QList<qint64> expected;
    };
    // A photo counts as analysed only through a result for a question of its own layer, whatever
    // that question's field. Photo 4, answered under Back, drops out, while 5, answered for layer
    // 2, stays. Photo 3, which has no field, is left out even without a filter. A field text
    // holding quotes matches literally and finds nothing.
    const Case cases[] = {
        {std::nullopt, 1, {1, 2, 5}},
        {QStringLiteral("Front"), 1, {1, 5}},
        {QStringLiteral("Back"), 1, {2}},
        {QStringLiteral("Side"), 1, {}},
        {QStringLiteral("Front"), 2, {6}},
        {std::nullopt, 3, {}},
        {QStringLiteral("Front' OR '1'='1"), 1, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(idsOf(service.getUnanalyzedPhotos(c.field, c.layer)), c.expected)
            << c.field.value_or("<any>").toStdString() << " layer " << c.layer;
}

TEST_F(DatabaseServiceTest, BatchesAreInsertedAndUpdatedById)
{
    DatabaseService service(databasesDir());
    AnalysisBatchEntity batch;
    batch.layerId = 1;
    batch.modelId = QStringLiteral("vision-model");
    // insertBatch returns the new row's id.
    const qint64 id = service.insertBatch(batch);
    EXPECT_GT(id, 0);

    EXPECT_EQ(service.updateBatch(batch), 0); // no id yet
    const AnalysisBatchEntity done = batch.copyWith(
        {.id = id, .photosAnalyzed = 3, .status = QStringLiteral("completed"), .completedAt = LocalDateTime::now()});
    EXPECT_EQ(service.updateBatch(done), 1);

    SQLite::Statement row(service.database(),
                          "SELECT photos_analyzed, status, completed_at FROM analysis_batches WHERE id = ?");
    row.bind(1, static_cast<int64_t>(id));
    ASSERT_TRUE(row.executeStep());
    EXPECT_EQ(row.getColumn(0).getInt64(), 3);
    EXPECT_EQ(row.getColumn(1).getString(), "completed");
    // completed_at is stored as the ISO text of the LocalDateTime.
    EXPECT_EQ(QString::fromStdString(row.getColumn(2).getString()), done.completedAt->toIsoString());
}

TEST_F(DatabaseServiceTest, ClearAllDataEmptiesEveryTableAndKeepsTheSchema)
{
    DatabaseService service(databasesDir());
    FeatureEntity feature;
    feature.layerId = 1;
    service.insertFeatures({feature});
    service.insertPhotos({photo(1, 1)});
    const qint64 q = service.insertQuestion(question(1, "Photo1", "rust"));
    service.insertResults({result(1, q, "no")});
    _log.clear();

    service.clearAllData();

    EXPECT_EQ(service.getFeatureCount(), 0);
    EXPECT_EQ(service.getPhotoCount(), 0);
    EXPECT_EQ(service.getAnalysisQuestionCount(), 0);
    EXPECT_EQ(service.getAnalysisResultCount(), 0);
    EXPECT_EQ(userVersion(service.database()), 11);
    EXPECT_EQ(schemaObjects(service.database()).size(), 6);
    // clearAllData recreates the tables through the same creation step as a new file, whose two
    // lines appear between its own.
    EXPECT_EQ(_log.messages(), (QStringList{"INFO: Clearing all data from database", "INFO: Creating database tables",
                                            "INFO: Database tables created successfully",
                                            "INFO: All data cleared and tables recreated"}));
}

TEST_F(DatabaseServiceTest, RowsThatCannotBeReadGiveAnError)
{
    DatabaseService service(databasesDir());
    // created_at holds text that is not a date, so reading the rows fails instead of skipping that
    // row.
    service.database().exec("INSERT INTO analysis_questions (layer_id, field_name, question_label, prompt_template,"
                            " answer_type, created_at) VALUES (1, 'Photo1', 'q', 'p', 'text', 'last tuesday')");
    EXPECT_THROW(service.getAllQuestions(), AppError);

    // 'north' stays text in the REAL column, since SQLite keeps a value it cannot convert as
    // given, and reading it as a number fails.
    service.database().exec(
        "INSERT INTO photos (attachmentId, layer_id, primary_id, camera_angle) VALUES (1, 1, 1, 'north')");
    EXPECT_THROW(service.getAllPhotos(), AppError);
}
