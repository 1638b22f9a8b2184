/*
 * Runs the whole analysis path against a sandbox server. A chat sandbox is installed on the
 * server's HTTP side, and the app services point both their GIS and model URLs at that server.
 * Features of layer 101 are imported, and the photo field with the most photos is chosen. One
 * question is stored for each answer type. A single-photo preview is then checked against a full
 * batch: the preview stores nothing, the batch stores one answer per question per photo, and a
 * second batch over the same field is expected to analyse no photos.
 */
#include "app_services.h"
#include "platform/settings_store.h"
#include "sandbox/chat_sandbox.h"
#include "sandbox/sandbox_gis.h"
#include "sandbox/sandbox_server.h"
#include "services/analysis_service.h"
#include "services/api_service.h"
#include "services/database_service.h"
#include "services/import_service.h"
#include "services/storage_service.h"
#include "support/sandbox_fixture.h"
#include "support/temp_dir.h"
#include "support/wait_or_throw.h"

#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

// Import an area from the sandbox, configure questions for one photo field,
// and analyse with the sandbox's model through the shared services.
TEST(AnalysisEndToEnd, ImportedPhotosGetOneAnswerPerQuestion)
{
    ChatSandbox chat;
    SandboxServer server(SandboxFixture::smallOptions());
    chat.install(server.http());
    server.start();

    TestDir dir;
    DeploymentSettings deployment;
    deployment.gisBaseUrl = server.gisBaseUrl();
    // The model base URL is the sandbox server itself, so analysis requests reach the installed
    // chat sandbox.
    deployment.openRouterBaseUrl = server.url();
    deployment.refererUrl = QStringLiteral("https://vistaline.example");
    AppServices services(AppPaths::forDataDir(dir.path(), QStringLiteral(VISTALINE_TEST_ASSETS_DIR)), deployment);
    // The API key write is awaited, so it is in secure settings before any analysis asks for it.
    waitOrThrow(services.settings().writeSecure(QStringLiteral("openrouter_api_key"), QStringLiteral("sandbox-key")));

    ApiService api(services.network(), server.gisBaseUrl());
    // The import calls only succeed with a token issued by the sandbox GIS.
    api.setToken(server.gis().issueToken());
    ImportService import(api, services.database(), services.storage());
    ImportRun run;
    const ImportResult imported = waitOrThrow(import.importFeatures(
        QStringLiteral("District"), QStringLiteral("pole_number"), 101, QStringLiteral("geoloomfid"), run));
    ASSERT_TRUE(imported.success) << imported.message.value_or(QString()).toStdString();

    // The photo field with the most photos of the layer.
    QList<std::pair<QString, int>> fields;
    // Counts photos per description for layer 101 and skips photos with no description or an empty
    // one. The linear search keeps fields in first-seen order, so descriptions A, B, A give [(A,
    // 2), (B, 1)].
    for (const PhotoEntity &photo : services.database().getAllPhotos()) {
        if (photo.layerId != 101 || !photo.description || photo.description->isEmpty())
            continue;
        auto it =
            std::find_if(fields.begin(), fields.end(), [&](const auto &f) { return f.first == *photo.description; });
        if (it == fields.end())
            fields.append({*photo.description, 1});
        else
            ++it->second;
    }
    ASSERT_FALSE(fields.isEmpty());
    // std::max_element returns the first of equal maxima, so on a tie the field seen earliest
    // wins.
    const auto [field, photoCount] = *std::max_element(
        fields.begin(), fields.end(), [](const auto &a, const auto &b) { return a.second < b.second; });

    QList<qint64> questionIds;
    // One question per answer type; only the enum question gets options.
    const std::tuple<const char *, const char *, QStringList> questions[] = {
        {"Pole damaged?", "boolean", {}},
        {"Material", "enum", {QStringLiteral("wood"), QStringLiteral("steel"), QStringLiteral("concrete")}},
        {"Lean in degrees", "number", {}},
        {"Notes", "text", {}},
    };
    for (const auto &[label, type, options] : questions) {
        AnalysisQuestionEntity question;
        question.layerId = 101;
        question.fieldName = field;
        question.questionLabel = QString::fromLatin1(label);
        question.promptTemplate = QStringLiteral("Look at the pole.");
        question.answerType = QString::fromLatin1(type);
        if (!options.isEmpty())
            question.enumOptions = options;
        // orderIndex follows insertion order: 0 to 3.
        question.orderIndex = questionIds.size();
        // The ids are kept in insertion order. They are later compared with each photo's sorted
        // answered ids, so that check only holds if insertQuestion returns increasing ids.
        questionIds.append(services.database().insertQuestion(question));
    }

    qint64 firstPhoto = 0;
    for (const PhotoEntity &photo : services.database().getAllPhotos()) {
        // description is optional, so a photo without one never equals the chosen field.
        if (photo.layerId == 101 && photo.description == field) {
            firstPhoto = photo.attachmentId;
            break;
        }
    }
    // The preview must give all four answers while storing no result rows, as the next checks
    // show.
    const AnswerMap preview = waitOrThrow(services.analysis().testPhotoAnalysis(firstPhoto, QStringLiteral("m")));
    ASSERT_EQ(preview.size(), 4);
    EXPECT_EQ(services.database().getAnalysisResultCount(), 0);

    AnalysisBatchRun batchRun;
    const AnalysisBatchEntity batch =
        waitOrThrow(services.analysis().analyzeBatch(field, 101, QStringLiteral("m"), batchRun, true)).batch;
    EXPECT_TRUE(batchRun.isFinished());
    EXPECT_EQ(batchRun.outcome()->batch.photosAnalyzed, batch.photosAnalyzed);
    EXPECT_EQ(batch.status, "completed");
    EXPECT_EQ(batch.photosAnalyzed, photoCount);
    // Each analysed photo adds one row per question: 3 photos give 12 rows.
    EXPECT_EQ(services.database().getAnalysisResultCount(), photoCount * 4);
    for (const PhotoEntity &photo : services.database().getAllPhotos()) {
        if (photo.layerId != 101 || photo.description != field)
            continue;
        QList<qint64> answered;
        for (const AnalysisResultEntity &result : services.database().getResultsForPhoto(photo.attachmentId))
            answered.append(result.questionId);
        // Sorting makes the check independent of the order in which results are read back.
        std::sort(answered.begin(), answered.end());
        EXPECT_EQ(answered, questionIds) << photo.attachmentId;
    }

    // The preview's answers are those stored for the same photo.
    const QList<AnalysisResultEntity> stored = services.database().getResultsForPhoto(firstPhoto);
    // Every preview answer must have a stored answer for the same question, compared as text.
    for (const auto &[questionId, answer] : preview) {
        const auto it = std::find_if(stored.begin(), stored.end(),
                                     [&](const AnalysisResultEntity &r) { return r.questionId == questionId; });
        ASSERT_NE(it, stored.end());
        EXPECT_EQ(answerText(it->answer), answerText(answer));
    }

    // The same run object is reused, and the batch must still complete, with zero photos analysed.
    const AnalysisBatchEntity again =
        waitOrThrow(services.analysis().analyzeBatch(field, 101, QStringLiteral("m"), batchRun, true)).batch;
    EXPECT_EQ(again.status, "completed");
    EXPECT_EQ(again.photosAnalyzed, 0);
}
