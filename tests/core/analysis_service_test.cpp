/*
 * Tests AnalysisService against a local chat server: single-photo analysis, the preview that
 * stores nothing, the checks that stop a photo before any request, and batch runs with their
 * progress, records, cancellation, parallel lanes, rate limits and the marking of interrupted
 * batches. Each test calls build first, because addPhoto, addQuestion and the other helpers use
 * the services it creates. build may be called again within a test. It replaces the server and
 * every service but keeps the same temp directory, so photos, files and questions written earlier
 * are still there. Results are read back through DatabaseService, through raw SQL on
 * analysis_batches, and through the captured log.
 */
#include "services/analysis_service.h"

#include "base/app_error.h"
#include "platform/settings_store.h"
#include "services/config_service.h"
#include "services/database_service.h"
#include "services/openrouter_service.h"
#include "services/storage_service.h"
#include "support/chat_test_server.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/wait_or_throw.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QNetworkAccessManager>
#include <QTimer>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>

namespace {

// A batch run whose progress reports go to onProgress (current, total,
// message). Lives until the end of the full expression that makes it.
std::unique_ptr<AnalysisBatchRun> watchedRun(std::function<void(qint64, qint64, const QString &)> onProgress = {})
{
    // The run is on the heap so a caller can pass *watchedRun(...) as a reference argument. The
    // unique_ptr temporary lasts through the whole waitOrThrow expression, so the run outlives the
    // batch that uses it.
    auto run = std::make_unique<AnalysisBatchRun>();
    if (onProgress) {
        AnalysisBatchRun *watched = run.get();
        // The run itself is the context object, so the connection goes away with it. The lambda
        // reads lastProgress() rather than signal arguments, so every report the callback sees is
        // the run's latest state.
        QObject::connect(watched, &WorkRun::progressChanged, watched, [watched, onProgress] {
            const AnalysisBatchProgress &now = watched->lastProgress();
            onProgress(now.current, now.total, now.message);
        });
    }
    return run;
}

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Error texts below quote this id, as in "No questions configured for layer 101, field ...".
constexpr qint64 kLayer = 101;
const QString kField = QStringLiteral("Pole Photo");
const QString kModel = QStringLiteral("test/vision-model");

// One row of analysis_batches as batchRows reads it. The started and completed timestamps are
// reduced to whether they are set, so tests can check them without knowing the clock.
struct BatchRow
{
    qint64 layerId;
    std::optional<QString> fieldName;
    QString modelId;
    qint64 photosAnalyzed;
    bool hasStart;
    bool hasCompletion;
    QString status;
};

// The services of one analysis, on a temp data directory and the chat
// stand-in, with waits shortened.
class AnalysisServiceTest : public ::testing::Test
{
protected:
    // Writes config.json with configuredKey as the OpenRouter key (an empty key means none is
    // configured), then creates the services in dependency order. second scales the client's
    // waits. With second = 100 ms, a retry-after of 4 becomes a 400 ms hold. onWait and onPost let
    // a test timestamp the client's waits and sends. Calling build again replaces server and
    // services but not the data directory.
    void build(const QString &configuredKey, ChatSandboxOptions chatOptions = {},
               std::chrono::milliseconds second = 1ms, std::function<void(qint64)> onWait = {},
               std::function<void()> onPost = {})
    {
        server = std::make_unique<ChatTestServer>(std::move(chatOptions));
        const QString assets = dir.filePath(QStringLiteral("assets"));
        QDir().mkpath(assets);
        QFile config(QDir(assets).filePath(QStringLiteral("config.json")));
        config.open(QIODevice::WriteOnly);
        // The document is parsed from a fixed skeleton and the key is set through the json object,
        // so dump() escapes whatever characters the key holds.
        json doc = json::parse(R"({"layers":[],"openrouter":{"apiKey":"","models":[]}})");
        doc["openrouter"]["apiKey"] = configuredKey.toStdString();
        config.write(QByteArray::fromStdString(doc.dump()));
        config.close();

        // Data and assets both live under the test's temp directory, so each test starts with an
        // empty database and photo store.
        const AppPaths paths = AppPaths::forDataDir(dir.filePath(QStringLiteral("data")), assets);
        settings = std::make_unique<SettingsStore>(paths);
        configService = std::make_unique<ConfigService>(assets, *settings);
        database = std::make_unique<DatabaseService>(paths.databasesDir);
        storage = std::make_unique<StorageService>(paths.documentsDir);
        OpenRouterTimings timings;
        timings.second = second;
        // Five seconds is above every delay the tests give the server (at most 2 s).
        timings.attemptTimeout = 5s;
        timings.onWait = std::move(onWait);
        timings.onPost = std::move(onPost);
        openRouter = std::make_unique<OpenRouterService>(network, server->url(),
                                                         QStringLiteral("https://vistaline.example"), timings);
        // AnalysisService holds the other services by reference. They are members declared before
        // it, so they are destroyed after it.
        analysis = std::make_unique<AnalysisService>(*database, *storage, *openRouter, *configService);
    }

    // The photo's field is taken from description. nullopt and an empty string both leave it
    // unlinked. withFile false leaves out the stored file, so analysis fails with "Photo file not
    // found". primaryId is derived from the id, for example 3 gives 30. The file content names the
    // id, so the chat server can give each photo its own answers.
    void addPhoto(qint64 attachmentId, std::optional<QString> description, bool withFile = true,
                  qint64 layerId = kLayer)
    {
        PhotoEntity photo;
        photo.attachmentId = attachmentId;
        photo.layerId = layerId;
        photo.primaryId = attachmentId * 10;
        photo.description = std::move(description);
        database->insertPhotos({photo});
        if (withFile)
            storage->savePhotoFile(attachmentId, QByteArray("jpeg bytes of ") + QByteArray::number(attachmentId));
    }

    // Returns the new question id. orderIndex decides the question's place in the schema and in
    // previews, whatever the insertion order. enumOptions stays nullopt for types other than enum.
    qint64 addQuestion(const QString &label, const QString &type, std::optional<QStringList> options = std::nullopt,
                       const QString &field = kField, qint64 orderIndex = 0)
    {
        AnalysisQuestionEntity question;
        question.layerId = kLayer;
        question.fieldName = field;
        question.questionLabel = label;
        question.promptTemplate = QStringLiteral("Look at the pole.");
        question.answerType = type;
        question.enumOptions = std::move(options);
        question.orderIndex = orderIndex;
        return database->insertQuestion(question);
    }

    // Turns an AppError into its message and success into the marker "<no error>", so expected
    // outcomes can be compared as strings. Any other exception propagates and fails the test.
    QString errorOf(QCoro::Task<int> task)
    {
        try {
            waitOrThrow(std::move(task));
        } catch (const AppError &e) {
            return e.message();
        }
        return QStringLiteral("<no error>");
    }

    // Reads the table directly rather than through DatabaseService, so the tests see what was
    // actually persisted. ORDER BY id gives the batches in the order they were created.
    QList<BatchRow> batchRows()
    {
        SQLite::Statement query(database->database(),
                                "SELECT layer_id, field_name, model_id, photos_analyzed, started_at, completed_at, "
                                "status FROM analysis_batches ORDER BY id");
        QList<BatchRow> rows;
        while (query.executeStep()) {
            BatchRow row;
            row.layerId = query.getColumn(0).getInt64();
            if (!query.getColumn(1).isNull())
                row.fieldName = QString::fromStdString(query.getColumn(1).getString());
            row.modelId = QString::fromStdString(query.getColumn(2).getString());
            row.photosAnalyzed = query.getColumn(3).getInt64();
            row.hasStart = !query.getColumn(4).isNull();
            row.hasCompletion = !query.getColumn(5).isNull();
            row.status = QString::fromStdString(query.getColumn(6).getString());
            rows.append(row);
        }
        return rows;
    }

    // The messages of the analysis and its client, in order.
    QStringList analysisLog() const
    {
        // Each prefix is matched against the text after the first ": ", so "INFO: Analyzing photo
        // with 2 questions" is kept through "Analyzing photo". A message without ": " gets indexOf
        // -1, and mid(1) then drops only its first character.
        static const QStringList ours{QStringLiteral("Starting "),        QStringLiteral("Testing "),
                                      QStringLiteral("Analyzing photo"),  QStringLiteral("Successfully analyzed"),
                                      QStringLiteral("Test completed"),   QStringLiteral("Batch analysis"),
                                      QStringLiteral("No photos"),        QStringLiteral("Found "),
                                      QStringLiteral("Failed to analyze")};
        QStringList result;
        for (const QString &message : log.messages()) {
            const QString text = message.mid(message.indexOf(QLatin1String(": ")) + 2);
            for (const QString &lead : ours) {
                if (text.startsWith(lead)) {
                    result.append(message);
                    break;
                }
            }
        }
        return result;
    }

    // dir is declared first and destroyed last, so the database and photo files outlive every
    // service that has them open.
    TestDir dir;
    LogCapture log;
    // Shared by each OpenRouterService that build creates. It is declared before them, so it
    // outlives them.
    QNetworkAccessManager network;
    std::unique_ptr<ChatTestServer> server;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<ConfigService> configService;
    std::unique_ptr<DatabaseService> database;
    std::unique_ptr<StorageService> storage;
    std::unique_ptr<OpenRouterService> openRouter;
    std::unique_ptr<AnalysisService> analysis;
};

} // namespace

// The enum question is inserted first but has orderIndex 1, so the test also shows that order
// follows orderIndex and not insertion.
TEST_F(AnalysisServiceTest, SinglePhotoStoresOneAnswerPerQuestionEachTime)
{
    build(QStringLiteral("sandbox-key"));
    const qint64 second = addQuestion(QStringLiteral("Material"), QStringLiteral("enum"),
                                      QStringList{QStringLiteral("wood"), QStringLiteral("steel")}, kField, 1);
    const qint64 first = addQuestion(QStringLiteral("Damaged?"), QStringLiteral("boolean"), std::nullopt, kField, 0);
    addPhoto(1, kField);
    // Drops the setup messages so analysisLog holds only those of the analysis call.
    log.clear();

    EXPECT_EQ(waitOrThrow(analysis->analyzeSinglePhoto(1, kModel)), 2);
    EXPECT_EQ(analysisLog(), (QStringList{
                                 QStringLiteral("INFO: Starting analysis for photo 1 with model test/vision-model"),
                                 QStringLiteral("INFO: Analyzing photo with 2 questions"),
                                 QStringLiteral("INFO: Analyzing photo with model: test/vision-model"),
                                 QStringLiteral("INFO: Successfully analyzed photo"),
                                 QStringLiteral("INFO: Successfully analyzed photo with 2 answers"),
                             }));
    // The key must never reach the log in any message.
    EXPECT_FALSE(log.containsText(QStringLiteral("sandbox-key")));

    // The answers are those the model gave for this photo, by question order.
    const json schema = JsonSchemaGenerator::generateSchema(database->getQuestionsForLayerAndField(kLayer, kField));
    // answersFor derives the model's answers from the schema and the photo bytes. Under this
    // schema, question_1 is the question with orderIndex 0.
    const json expected = ChatSandbox::answersFor(schema, QByteArray("jpeg bytes of 1"));
    const QList<AnalysisResultEntity> results = database->getResultsForPhoto(1);
    ASSERT_EQ(results.size(), 2);
    QList<std::pair<qint64, QString>> stored;
    for (const AnalysisResultEntity &result : results) {
        EXPECT_EQ(result.modelId, kModel);
        // Single-photo analysis stores no confidence value.
        EXPECT_FALSE(result.confidence.has_value());
        stored.append({result.questionId, answerText(result.answer)});
    }
    EXPECT_TRUE(stored.contains(std::make_pair(first, answerText(expected["question_1"]))));
    EXPECT_TRUE(stored.contains(std::make_pair(second, answerText(expected["question_2"]))));

    // A second analysis adds another answer per question instead of replacing the first ones: 2 +
    // 2 = 4 rows.
    EXPECT_EQ(waitOrThrow(analysis->analyzeSinglePhoto(1, kModel)), 2);
    EXPECT_EQ(database->getResultsForPhoto(1).size(), 4);
}

TEST_F(AnalysisServiceTest, PreviewReturnsAnswersInQuestionOrderAndStoresNothing)
{
    build(QStringLiteral("sandbox-key"));
    const qint64 a = addQuestion(QStringLiteral("A"), QStringLiteral("number"), std::nullopt, kField, 0);
    const qint64 b = addQuestion(QStringLiteral("B"), QStringLiteral("text"), std::nullopt, kField, 1);
    addPhoto(4, kField);
    log.clear();

    // A preview returns (question id, answer) pairs in orderIndex order. The number and text
    // question types come back as a JSON number and a JSON string.
    const AnswerMap answers = waitOrThrow(analysis->testPhotoAnalysis(4, kModel));
    ASSERT_EQ(answers.size(), 2);
    EXPECT_EQ(answers.at(0).first, a);
    EXPECT_TRUE(answers.at(0).second.is_number());
    EXPECT_EQ(answers.at(1).first, b);
    EXPECT_TRUE(answers.at(1).second.is_string());
    EXPECT_TRUE(database->getResultsForPhoto(4).isEmpty());
    EXPECT_EQ(
        analysisLog(),
        (QStringList{QStringLiteral("INFO: Testing analysis for photo 4 with model test/vision-model (preview mode)"),
                     QStringLiteral("INFO: Testing photo analysis with 2 questions"),
                     QStringLiteral("INFO: Analyzing photo with model: test/vision-model"),
                     QStringLiteral("INFO: Successfully analyzed photo"),
                     QStringLiteral("INFO: Test completed with 2 answers (not saved)")}));
}

// Every case here fails before a request is sent. Case 4 shows that field names match
// case-sensitively, and case 6 shows that an enum question with an empty options list is refused.
TEST_F(AnalysisServiceTest, SinglePhotoFailuresStopBeforeTheModel)
{
    build(QStringLiteral("sandbox-key"));
    addQuestion(QStringLiteral("Damaged?"), QStringLiteral("boolean"));
    addQuestion(QStringLiteral("Colour"), QStringLiteral("enum"), QStringList{}, QStringLiteral("Enum Field"));
    addPhoto(1, QString());
    addPhoto(2, std::nullopt);
    addPhoto(3, QStringLiteral("Other Field"));
    addPhoto(4, QStringLiteral("pole photo"));
    addPhoto(5, kField, false);
    addPhoto(6, QStringLiteral("Enum Field"));

    const std::pair<qint64, QString> cases[] = {
        {999, QStringLiteral("Photo not found: 999")},
        {1, QStringLiteral("Photo is not linked to a field")},
        {2, QStringLiteral("Photo is not linked to a field")},
        {3, QStringLiteral("No questions configured for layer 101, field Other Field")},
        {4, QStringLiteral("No questions configured for layer 101, field pole photo")},
        {5, QStringLiteral("Photo file not found: %1").arg(storage->getPhotoPath(5))},
        {6, QStringLiteral("Enum question \"Colour\" must have enum options")},
    };
    for (const auto &[attachmentId, message] : cases)
        EXPECT_EQ(errorOf(analysis->analyzeSinglePhoto(attachmentId, kModel)), message) << attachmentId;
    // No request reached the server, so every check ran before the model.
    EXPECT_EQ(server->sandbox.requestCount(), 0);
    EXPECT_EQ(database->getAnalysisResultCount(), 0);
}

TEST_F(AnalysisServiceTest, KeyAndModelErrorsReachTheCaller)
{
    // An empty configured key with nothing in secure settings leaves no key at all.
    build(QString());
    addQuestion(QStringLiteral("Damaged?"), QStringLiteral("boolean"));
    addPhoto(1, kField);
    EXPECT_EQ(errorOf(analysis->analyzeSinglePhoto(1, kModel)), "OpenRouter API key not configured");
    EXPECT_EQ(server->sandbox.requestCount(), 0);

    // A key of the user's own is in force over the configured one.
    waitOrThrow(settings->writeSecure(QStringLiteral("openrouter_api_key"), QStringLiteral("sandbox-key")));
    // The secure-settings key is picked up by the next call without a rebuild.
    EXPECT_EQ(errorOf(analysis->analyzeSinglePhoto(1, kModel)), "<no error>");

    ChatSandboxOptions failing;
    failing.faults = {ChatFault::parse(QStringLiteral("server-error"))};
    failing.serverErrorBody = QStringLiteral("model offline");
    // Rebuilding keeps the photo and the question on disk. The 500 body text is carried into the
    // error message.
    build(QStringLiteral("sandbox-key"), failing);
    EXPECT_EQ(errorOf(analysis->analyzeSinglePhoto(1, kModel)), "OpenRouter API error (500): model offline");

    ChatSandboxOptions wrongType;
    wrongType.faults = {ChatFault::parse(QStringLiteral("invalid-content"))};
    build(QStringLiteral("sandbox-key"), wrongType);
    // Only the prefix is compared. The rest of the message is the parser's detail.
    EXPECT_TRUE(errorOf(analysis->analyzeSinglePhoto(1, kModel))
                    .startsWith(QStringLiteral("OpenRouter reply content is not valid JSON")));
}

// Answers of the right types but outside the questions' options or beyond a
// sane length are never stored: they are retried like content that is not
// JSON, and a photo whose every attempt brings them fails.
TEST_F(AnalysisServiceTest, AnswersOutsideTheSchemaAreRetriedAndNeverStored)
{
    // requests is the number of chat requests the server should receive for the case.
    struct Case
    {
        const char *fault;
        qint64 photo;
        int requests;
        const char *error; // nullptr: the answers of the retry are stored
    };
    // With "off-schema:1", two requests and stored answers are expected: one bad reply, then a
    // good one. With plain "off-schema", three requests end in the error, so the attempts run out
    // after three.
    const Case cases[] = {
        {"off-schema:1", 1, 2, nullptr},
        {"off-schema", 2, 3,
         "Invalid answer for question \"Material\": \"none of the options\" is not one of its options"},
    };
    bool questionsAdded = false;
    for (const Case &item : cases) {
        SCOPED_TRACE(item.fault);
        ChatSandboxOptions offSchema;
        offSchema.faults = {ChatFault::parse(QString::fromLatin1(item.fault))};
        build(QStringLiteral("sandbox-key"), offSchema);
        // Questions survive the rebuild in the same data directory. Adding them again would
        // duplicate them.
        if (!questionsAdded) {
            addQuestion(QStringLiteral("Material"), QStringLiteral("enum"),
                        QStringList{QStringLiteral("wood"), QStringLiteral("steel")}, kField, 0);
            addQuestion(QStringLiteral("Notes"), QStringLiteral("text"), std::nullopt, kField, 1);
            questionsAdded = true;
        }
        // Each case uses its own photo, so the stored results of one case cannot mix with the
        // other's.
        addPhoto(item.photo, kField);

        EXPECT_EQ(errorOf(analysis->analyzeSinglePhoto(item.photo, kModel)),
                  item.error ? QString::fromUtf8(item.error) : QStringLiteral("<no error>"));
        EXPECT_EQ(server->sandbox.requestCount(), item.requests);
        const QList<AnalysisResultEntity> stored = database->getResultsForPhoto(item.photo);
        EXPECT_EQ(stored.size(), item.error ? 0 : 2);
        for (const AnalysisResultEntity &result : stored) {
            const QString text = answerText(result.answer);
            // Text answers are capped at the schema generator's maximum length.
            EXPECT_LE(text.size(), JsonSchemaGenerator::kMaxAnswerLength);
            EXPECT_NE(text, QStringLiteral("none of the options"));
        }
    }
}

// Only records whose process is gone are marked: one whose lock a living
// process holds is a batch still under way (in this process or another).
TEST_F(AnalysisServiceTest, OnlyBatchesWhoseProcessIsGoneAreMarkedInterrupted)
{
    // insertBatch with no status gives a "running" record. Two records are running and one is
    // completed.
    build(QStringLiteral("sandbox-key"));
    AnalysisBatchEntity batch;
    batch.layerId = kLayer;
    batch.modelId = kModel;
    const qint64 held = database->insertBatch(batch);
    const qint64 orphaned = database->insertBatch(batch);
    AnalysisBatchEntity::Changes completed;
    completed.status = QStringLiteral("completed");
    const qint64 finished = database->insertBatch(batch.copyWith(completed));
    // The lock file sits next to the database and is named by the batch id. The service takes a
    // held lock as a sign of a living run.
    QLockFile lock(QFileInfo(database->getDatabasePath())
                       .absoluteDir()
                       .filePath(QStringLiteral("vistaline_batch_%1.lock").arg(held)));
    // tryLock(0) does not wait. The lock is held until the QLockFile is destroyed at the end of
    // the test.
    ASSERT_TRUE(lock.tryLock(0));

    // Only the record with no held lock changes. The completed record is left alone.
    EXPECT_EQ(analysis->markInterruptedBatches(), 1);
    EXPECT_EQ(database->getBatchIdsWithStatus(QStringLiteral("running")), QList<qint64>{held});
    EXPECT_EQ(database->getBatchIdsWithStatus(QStringLiteral("interrupted")), QList<qint64>{orphaned});
    EXPECT_EQ(database->getBatchIdsWithStatus(QStringLiteral("completed")), QList<qint64>{finished});
    // A second pass finds nothing, because the orphan is no longer "running".
    EXPECT_EQ(analysis->markInterruptedBatches(), 0);
}

// Photo 2 has no file, so it fails while photos 1 and 3 succeed.
TEST_F(AnalysisServiceTest, BatchSkipsAFailingPhotoAndCountsTheRest)
{
    build(QStringLiteral("sandbox-key"));
    addQuestion(QStringLiteral("Damaged?"), QStringLiteral("boolean"));
    addQuestion(QStringLiteral("Height"), QStringLiteral("number"), std::nullopt, kField, 1);
    addPhoto(1, kField);
    addPhoto(2, kField, false);
    addPhoto(3, kField);
    log.clear();

    QList<std::tuple<qint64, qint64, QString>> progress;
    const AnalysisBatchOutcome outcome = waitOrThrow(analysis->analyzeBatch(
        kField, kLayer, kModel, *watchedRun([&](qint64 current, qint64 total, const QString &message) {
            progress.append({current, total, message});
        }),
        false));
    const AnalysisBatchEntity &batch = outcome.batch;

    EXPECT_EQ(progress, (QList<std::tuple<qint64, qint64, QString>>{{1, 3, QStringLiteral("Analyzing photo 1...")},
                                                                    {2, 3, QStringLiteral("Analyzing photo 2...")},
                                                                    {2, 3, QStringLiteral("Analyzing photo 3...")}}));
    EXPECT_EQ(batch.status, "completed");
    EXPECT_EQ(batch.photosAnalyzed, 2);
    EXPECT_TRUE(batch.completedAt.has_value());
    EXPECT_TRUE(batch.id.has_value());
    EXPECT_EQ(outcome.photosFailed, 1);
    EXPECT_EQ(outcome.errors, QStringList{QStringLiteral("Photo file not found: %1").arg(storage->getPhotoPath(2))});
    EXPECT_EQ(batch.fieldName, std::optional<QString>(kField));
    // Two successful photos with two questions each give 4 stored answers.
    EXPECT_EQ(database->getAnalysisResultCount(), 4);

    const QList<BatchRow> rows = batchRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.at(0).layerId, kLayer);
    EXPECT_EQ(rows.at(0).fieldName, std::optional<QString>(kField));
    EXPECT_EQ(rows.at(0).modelId, kModel);
    EXPECT_EQ(rows.at(0).photosAnalyzed, 2);
    EXPECT_TRUE(rows.at(0).hasCompletion);
    EXPECT_EQ(rows.at(0).status, "completed");

    const QStringList messages = analysisLog();
    EXPECT_EQ(messages.first(), "INFO: Starting batch analysis for layer 101, field: Pole Photo");
    EXPECT_TRUE(messages.contains("INFO: Found 3 photos to analyze"));
    EXPECT_TRUE(
        messages.contains(QStringLiteral("WARNING: Failed to analyze photo 2: Exception: Photo file not found: %1")
                              .arg(storage->getPhotoPath(2))));
    EXPECT_EQ(messages.last(), "INFO: Batch analysis completed. Analyzed 2 photos");
}

TEST_F(AnalysisServiceTest, CancelDuringTheFirstPhotoFinishesAndCountsIt)
{
    build(QStringLiteral("sandbox-key"));
    addQuestion(QStringLiteral("Damaged?"), QStringLiteral("boolean"));
    for (qint64 id : {1, 2, 3})
        addPhoto(id, kField);

    int calls = 0;
    // On the stack, since the lambda needs the run itself to call cancel.
    AnalysisBatchRun run;
    // The first report comes as photo 1 starts. Cancelling there lets photo 1 finish and be
    // counted, and no further photo starts, so calls stays 1.
    QObject::connect(&run, &WorkRun::progressChanged, &run, [&] {
        ++calls;
        run.cancel();
    });
    const AnalysisBatchEntity batch =
        waitOrThrow(analysis->analyzeBatch(std::nullopt, kLayer, kModel, run, false)).batch;
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(batch.status, "cancelled");
    EXPECT_EQ(batch.photosAnalyzed, 1);
    EXPECT_TRUE(batch.completedAt.has_value());
    EXPECT_EQ(database->getResultsForPhoto(1).size(), 1);
    EXPECT_TRUE(database->getResultsForPhoto(2).isEmpty());
    EXPECT_TRUE(log.messages().contains("INFO: Batch analysis cancellation requested"));
    EXPECT_TRUE(log.messages().contains("INFO: Batch analysis cancelled by user"));
    ASSERT_EQ(batchRows().size(), 1);
    EXPECT_EQ(batchRows().at(0).status, "cancelled");
    EXPECT_EQ(batchRows().at(0).photosAnalyzed, 1);
    EXPECT_EQ(batchRows().at(0).fieldName, std::nullopt);

    // The next batch starts with the flag cleared.
    const AnalysisBatchEntity next =
        waitOrThrow(analysis->analyzeBatch(std::nullopt, kLayer, kModel, *watchedRun(), false)).batch;
    EXPECT_EQ(next.status, "completed");
    EXPECT_EQ(next.photosAnalyzed, 3);
}

TEST_F(AnalysisServiceTest, BatchWithoutMatchingPhotosCompletesEmpty)
{
    build(QStringLiteral("sandbox-key"));
    addQuestion(QStringLiteral("Damaged?"), QStringLiteral("boolean"));
    // Photo 1 is in layer 202 and photo 2's field differs only in case, so neither matches the
    // layer and field asked for.
    addPhoto(1, kField, true, 202);
    addPhoto(2, QStringLiteral("pole photo"));
    log.clear();

    // Both a field with no matching photo and a field with no questions end "completed" with 0
    // photos, no progress report and no request.
    for (const std::optional<QString> &field :
         {std::optional<QString>(kField), std::optional<QString>(QStringLiteral("Nothing"))}) {
        int calls = 0;
        const AnalysisBatchEntity batch =
            waitOrThrow(analysis->analyzeBatch(field, kLayer, kModel,
                                               *watchedRun([&](qint64, qint64, const QString &) { ++calls; }), false))
                .batch;
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(batch.status, "completed");
        EXPECT_EQ(batch.photosAnalyzed, 0);
        EXPECT_TRUE(batch.completedAt.has_value());
    }
    const QList<BatchRow> rows = batchRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.at(0).status, "completed");
    EXPECT_TRUE(rows.at(0).hasCompletion);
    EXPECT_TRUE(log.messages().contains("INFO: No photos to analyze"));
    EXPECT_EQ(server->sandbox.requestCount(), 0);
}

// The photos cover another field, an empty and a missing description, another layer, and two
// matching photos, to show which ones each selection takes.
TEST_F(AnalysisServiceTest, BatchSelection)
{
    build(QStringLiteral("sandbox-key"));
    addQuestion(QStringLiteral("Damaged?"), QStringLiteral("boolean"));
    addQuestion(QStringLiteral("Lit?"), QStringLiteral("boolean"), std::nullopt, QStringLiteral("Lamp Photo"));
    addPhoto(1, kField);
    addPhoto(2, QStringLiteral("Lamp Photo"));
    addPhoto(3, QString());
    addPhoto(4, std::nullopt);
    addPhoto(5, kField, true, 202);
    addPhoto(6, kField);

    // Returns the progress messages of one batch, one per photo started. The calls below run in
    // order, and the last depends on the answers the earlier ones stored.
    const auto attempted = [&](std::optional<QString> field, bool onlyUnanalyzed) {
        QList<QString> messages;
        waitOrThrow(analysis->analyzeBatch(
            field, kLayer, kModel,
            *watchedRun([&](qint64, qint64, const QString &message) { messages.append(message); }), onlyUnanalyzed));
        return messages;
    };
    EXPECT_EQ(attempted(kField, false),
              (QList<QString>{QStringLiteral("Analyzing photo 1..."), QStringLiteral("Analyzing photo 6...")}));
    // Field names match case-sensitively, so "POLE PHOTO" selects nothing.
    EXPECT_EQ(attempted(QStringLiteral("POLE PHOTO"), false), QList<QString>{});
    // Without a field, photos with no description or an empty one (3 and 4) and photos of layer
    // 202 (5) are left out.
    EXPECT_EQ(attempted(std::nullopt, false),
              (QList<QString>{QStringLiteral("Analyzing photo 1..."), QStringLiteral("Analyzing photo 2..."),
                              QStringLiteral("Analyzing photo 6...")}));
    // With the switch the database decides: the photos with answers drop
    // out, the one with an empty description is picked (and then fails).
    EXPECT_EQ(attempted(std::nullopt, true), QList<QString>{QStringLiteral("Analyzing photo 3...")});
    EXPECT_TRUE(
        log.containsText(QStringLiteral("Failed to analyze photo 3: Exception: Photo is not linked to a field")));
}

TEST_F(AnalysisServiceTest, SelectionFailureWritesAFailedRecordThenRaises)
{
    build(QStringLiteral("sandbox-key"));
    addQuestion(QStringLiteral("Damaged?"), QStringLiteral("boolean"));
    addPhoto(1, kField);
    // Without the photos table, selection throws after the batch record has been written.
    database->database().exec("DROP TABLE photos");
    log.clear();

    QString error;
    try {
        waitOrThrow(analysis->analyzeBatch(kField, kLayer, kModel, *watchedRun(), false));
    } catch (const std::exception &e) {
        error = errorText(e);
    }
    EXPECT_FALSE(error.isEmpty());
    const QList<BatchRow> rows = batchRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.at(0).status, "failed");
    EXPECT_EQ(rows.at(0).photosAnalyzed, 0);
    EXPECT_TRUE(rows.at(0).hasCompletion);
    // The SEVERE message carries the same text the caller received.
    EXPECT_TRUE(log.messages().contains(QStringLiteral("SEVERE: Batch analysis failed: %1").arg(error)));
}

// The cause of the failure is what the caller sees, even when the store then
// also refuses the "failed" record; that second failure is logged.
TEST_F(AnalysisServiceTest, AFailedRecordThatCannotBeWrittenKeepsTheOriginalError)
{
    build(QStringLiteral("sandbox-key"));
    addPhoto(1, kField);
    database->database().exec("DROP TABLE photos");
    // The trigger lets every update through except the one that sets status to "failed".
    database->database().exec("CREATE TRIGGER refuse_failed BEFORE UPDATE ON analysis_batches "
                              "WHEN NEW.status = 'failed' BEGIN SELECT RAISE(ABORT, 'store refused'); END");
    log.clear();

    QString error;
    try {
        waitOrThrow(analysis->analyzeBatch(kField, kLayer, kModel, *watchedRun(), false));
    } catch (const std::exception &e) {
        error = errorText(e);
    }
    EXPECT_TRUE(error.contains(QStringLiteral("no such table: photos"))) << error.toStdString();
    // The record stays "running" because its update to "failed" was refused.
    EXPECT_EQ(batchRows().at(0).status, "running");
    const QStringList messages = log.messages();
    EXPECT_TRUE(messages.contains(QStringLiteral("SEVERE: Batch analysis failed: %1").arg(error)));
    EXPECT_TRUE(
        messages.contains(QStringLiteral("SEVERE: Could not record the batch as failed: Exception: store refused")))
        << messages.join(QLatin1Char('\n')).toStdString();
}

// Every photo failing is no success: the run ends "failed" with nothing
// analysed, and tells the first distinct errors in photo order.
TEST_F(AnalysisServiceTest, EveryPhotoFailingEndsFailedWithTheFirstDistinctErrors)
{
    ChatSandboxOptions failing;
    // Every request gets a 500, and photos 2, 4 and 5 have no file.
    failing.faults = {ChatFault::parse(QStringLiteral("server-error"))};
    failing.serverErrorBody = QStringLiteral("model offline");
    build(QStringLiteral("sandbox-key"), failing);
    addQuestion(QStringLiteral("Damaged?"), QStringLiteral("boolean"));
    addPhoto(1, kField);
    addPhoto(2, kField, false);
    addPhoto(3, kField);
    addPhoto(4, kField, false);
    addPhoto(5, kField, false);

    // One lane and three lanes must give the same outcome, with errors in photo order rather than
    // completion order.
    for (int parallel : {1, 3}) {
        const AnalysisBatchOutcome outcome =
            waitOrThrow(analysis->analyzeBatch(kField, kLayer, kModel, *watchedRun(), false, parallel));
        EXPECT_EQ(outcome.batch.status, "failed") << parallel;
        EXPECT_EQ(outcome.batch.photosAnalyzed, 0);
        EXPECT_TRUE(outcome.batch.completedAt.has_value());
        EXPECT_EQ(outcome.photosFailed, 5);
        // Five failures give four distinct messages (the 500, then the paths of photos 2, 4 and
        // 5). Photo 3 repeats the 500, and only the first three distinct messages are kept, so
        // photo 5's is dropped.
        EXPECT_EQ(outcome.errors,
                  (QStringList{QStringLiteral("OpenRouter API error (500): model offline"),
                               QStringLiteral("Photo file not found: %1").arg(storage->getPhotoPath(2)),
                               QStringLiteral("Photo file not found: %1").arg(storage->getPhotoPath(4))}))
            << parallel;
    }
    // Both runs, with one lane and with three, left a failed record with a completion time.
    for (const BatchRow &row : batchRows()) {
        EXPECT_EQ(row.status, "failed");
        EXPECT_EQ(row.photosAnalyzed, 0);
        EXPECT_TRUE(row.hasCompletion);
    }
    EXPECT_EQ(database->getAnalysisResultCount(), 0);
}

// Without a key every photo would fail after its own attempts: the run is
// refused before it writes or sends anything.
TEST_F(AnalysisServiceTest, BatchWithoutAKeyDoesNotStart)
{
    // An empty key with nothing in secure settings.
    build(QString());
    addQuestion(QStringLiteral("Damaged?"), QStringLiteral("boolean"));
    addPhoto(1, kField);
    int calls = 0;
    QString error;
    try {
        waitOrThrow(analysis->analyzeBatch(kField, kLayer, kModel,
                                           *watchedRun([&](qint64, qint64, const QString &) { ++calls; }), false));
    } catch (const AppError &e) {
        error = e.message();
    }
    EXPECT_EQ(error, "OpenRouter API key not configured");
    EXPECT_EQ(calls, 0);
    // Not even a batch record is written.
    EXPECT_TRUE(batchRows().isEmpty());
    EXPECT_EQ(server->sandbox.requestCount(), 0);
}

namespace {

// What one batch run produced, kept so a run with one lane can be compared with a run with eight.
struct BatchRunRecord
{
    QList<std::tuple<qint64, qint64, QString>> progress;
    AnalysisBatchOutcome outcome;
    // Sorted, so the order in which the lanes stored their answers does not matter.
    QList<std::tuple<qint64, qint64, QString>> answers; // photo, question, answer; sorted
};

} // namespace

// With several photos in flight the run stores, records, reports and counts
// what one photo at a time gives; only the order of storing may differ.
// Eight at once also needs more connections than one access manager opens
// (six).
TEST_F(AnalysisServiceTest, ParallelRunEqualsOneAtATime)
{
    ChatSandboxOptions slow;
    // Each reply takes 300 ms, so the parallel run has several requests out at once.
    slow.delay = 300ms;
    build(QStringLiteral("sandbox-key"), slow);
    addQuestion(QStringLiteral("Damaged?"), QStringLiteral("boolean"));
    addQuestion(QStringLiteral("Height"), QStringLiteral("number"), std::nullopt, kField, 1);
    // Photos 3 and 8 have no file: they fail at once, while others are out.
    for (qint64 id = 1; id <= 12; ++id)
        addPhoto(id, kField, id % 5 != 3);

    const auto runWith = [&](int parallel) {
        // Clears the answers of the earlier run, since getResultsForPhoto returns every stored
        // answer of a photo.
        database->database().exec("DELETE FROM analysis_results");
        BatchRunRecord record;
        auto onProgress = [&](qint64 current, qint64 total, const QString &message) {
            record.progress.append({current, total, message});
        };
        record.outcome =
            waitOrThrow(analysis->analyzeBatch(kField, kLayer, kModel, *watchedRun(onProgress), false, parallel));
        for (qint64 id = 1; id <= 12; ++id) {
            for (const AnalysisResultEntity &result : database->getResultsForPhoto(id))
                record.answers.append({id, result.questionId, answerText(result.answer)});
        }
        std::sort(record.answers.begin(), record.answers.end());
        return record;
    };

    const BatchRunRecord one = runWith(1);
    // One lane never had two requests out at once.
    EXPECT_EQ(server->sandbox.maxConcurrentRequests(), 1);
    // Long enough that every lane has its request out before the first
    // answer comes, even on a busy machine.
    server->sandbox.setDelay(1500ms);
    const BatchRunRecord eight = runWith(8);
    EXPECT_GT(server->sandbox.maxConcurrentRequests(), 6);

    EXPECT_EQ(one.outcome.batch.status, "completed");
    // 12 photos less the 2 without a file gives 10 analysed and 2 × 10 = 20 answers. Progress is
    // reported for all 12 photos started.
    EXPECT_EQ(one.outcome.batch.photosAnalyzed, 10);
    EXPECT_EQ(one.outcome.photosFailed, 2);
    EXPECT_EQ(one.answers.size(), 20);
    EXPECT_EQ(one.progress.size(), 12);
    // Progress reports come in the same order and with the same numbers when eight photos run at
    // once.
    EXPECT_EQ(eight.progress, one.progress);
    EXPECT_EQ(eight.answers, one.answers);
    EXPECT_EQ(eight.outcome.batch.status, one.outcome.batch.status);
    EXPECT_EQ(eight.outcome.batch.photosAnalyzed, one.outcome.batch.photosAnalyzed);
    EXPECT_EQ(eight.outcome.photosFailed, one.outcome.photosFailed);
    EXPECT_EQ(eight.outcome.errors, one.outcome.errors);
    const QList<BatchRow> rows = batchRows();
    ASSERT_EQ(rows.size(), 2);
    // Both runs, one lane and eight, left records that agree.
    EXPECT_EQ(rows.at(1).photosAnalyzed, rows.at(0).photosAnalyzed);
    EXPECT_EQ(rows.at(1).status, rows.at(0).status);
}

// A 429 holds back the start of new photos for its retry-after; the photo it
// struck is tried again and counted.
TEST_F(AnalysisServiceTest, RateLimitHoldsBackNewPhotos)
{
    ChatSandboxOptions limited;
    // The fault gives one request a 429 with a retry-after of 4, which build's 100 ms unit makes
    // 400 ms.
    limited.faults = {ChatFault::parse(QStringLiteral("rate-limit:4:1"))};
    // Both clocks are read on the client's thread, where the 429 is read and
    // every request is sent, so their order is exact whatever the load.
    std::optional<std::chrono::steady_clock::time_point> limitSeen;
    auto onWait = [&](qint64) {
        // Only the first wait is kept, the moment the 429 was read.
        if (!limitSeen)
            limitSeen = std::chrono::steady_clock::now();
    };
    std::vector<std::chrono::steady_clock::time_point> posts;
    auto onPost = [&] { posts.push_back(std::chrono::steady_clock::now()); };
    // Runs with two lanes over the four photos below.
    build(QStringLiteral("sandbox-key"), limited, 100ms, onWait, onPost);
    addQuestion(QStringLiteral("Damaged?"), QStringLiteral("boolean"));
    for (qint64 id : {1, 2, 3, 4})
        addPhoto(id, kField);

    const AnalysisBatchOutcome outcome =
        waitOrThrow(analysis->analyzeBatch(kField, kLayer, kModel, *watchedRun(), false, 2));
    EXPECT_EQ(outcome.batch.status, "completed");
    EXPECT_EQ(outcome.batch.photosAnalyzed, 4);
    ASSERT_TRUE(limitSeen.has_value());

    // One request was struck. Nothing went out during its 4 × 100 ms: not
    // its retry, and not a photo of the other lane, although that lane was
    // free long before.
    ASSERT_EQ(server->sandbox.receivedBodies().size(), 5);
    ASSERT_EQ(posts.size(), 5u);
    int afterTheLimit = 0;
    for (const auto &post : posts) {
        if (post < *limitSeen)
            continue;
        ++afterTheLimit;
        // 350 ms leaves room below the 400 ms hold for timer imprecision.
        EXPECT_GE(post - *limitSeen, 350ms);
    }
    // The struck photo's retry and at least one photo held back.
    EXPECT_GE(afterTheLimit, 2);
}

// Cancelling ends the requests under way: their photos are neither counted
// nor failed, nothing of them is stored, and no further photo starts.
TEST_F(AnalysisServiceTest, CancelEndsTheRequestsInFlight)
{
    ChatSandboxOptions slow;
    // A 2 s reply delay holds the three requests open long enough to cancel them.
    slow.delay = 2s;
    build(QStringLiteral("sandbox-key"), slow);
    addQuestion(QStringLiteral("Damaged?"), QStringLiteral("boolean"));
    for (qint64 id = 1; id <= 6; ++id)
        addPhoto(id, kField);

    // Cancel once all three requests have reached the server.
    QTimer poll;
    AnalysisBatchRun run;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The timer fires while waitOrThrow waits, so the cancel comes once three requests are
        // held at the server.
        if (server->sandbox.maxConcurrentRequests() == 3) {
            poll.stop();
            run.cancel();
        }
    });
    poll.start(5);
    QList<qint64> reported;
    // Only one report is expected, with current 1.
    QObject::connect(&run, &WorkRun::progressChanged, &run, [&] { reported.append(run.lastProgress().current); });
    const AnalysisBatchOutcome outcome = waitOrThrow(analysis->analyzeBatch(kField, kLayer, kModel, run, false, 3));

    EXPECT_EQ(outcome.batch.status, "cancelled");
    EXPECT_EQ(outcome.batch.photosAnalyzed, 0) << log.messages().join(QLatin1Char('\n')).toStdString();
    // Photos whose requests were ended by the cancel count neither as analysed nor as failed, and
    // add no error.
    EXPECT_EQ(outcome.photosFailed, 0);
    EXPECT_TRUE(outcome.errors.isEmpty());
    EXPECT_EQ(reported, QList<qint64>{1});
    EXPECT_EQ(database->getAnalysisResultCount(), 0);
    ASSERT_EQ(batchRows().size(), 1);
    EXPECT_EQ(batchRows().at(0).status, "cancelled");
    EXPECT_EQ(batchRows().at(0).photosAnalyzed, 0);
    EXPECT_TRUE(log.messages().contains("INFO: Batch analysis cancelled by user"));
}
