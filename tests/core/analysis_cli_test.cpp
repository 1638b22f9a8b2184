#include "platform/app_paths.h"
#include "sandbox/chat_sandbox.h"
#include "sandbox/sandbox_server.h"
#include "services/database_service.h"
#include "services/storage_service.h"
#include "support/sandbox_fixture.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <random>

namespace {

struct CliRun
{
    int status = -1;
    QString out;
    QString err;
};

// The CLI against the sandbox, signed in with the demo password when asked.
CliRun runCli(const QString &cli, const QString &dataDir, const QString &assets, const SandboxServer &server,
              const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VISTALINE_PASSWORD"), QStringLiteral("demo-password"));
    process.setProcessEnvironment(environment);
    process.start(cli, QStringList{QStringLiteral("--data-dir"), dataDir, QStringLiteral("--assets"), assets,
                                   QStringLiteral("--gis-url"), server.gisBaseUrl(), QStringLiteral("--openrouter-url"),
                                   server.url()}
                           + arguments);
    process.waitForFinished(120000);
    return CliRun{process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                  QString::fromUtf8(process.readAllStandardError())};
}

// The assets of one layer and the sandbox's key; returns their folder.
QString writeAssets(const TestDir &dir)
{
    const QString assets = dir.filePath(QStringLiteral("assets"));
    QDir().mkpath(assets);
    QFile::copy(QStringLiteral(VISTALINE_TEST_ASSETS_DIR "/deployment.json"),
                assets + QStringLiteral("/deployment.json"));
    QFile config(assets + QStringLiteral("/config.json"));
    if (config.open(QIODevice::WriteOnly))
        config.write(R"({"layers":[{"layerId":101,"name":"Utility Poles","labelField":"pole_number"}],)"
                     R"("openrouter":{"apiKey":"sandbox-key","models":[],"defaultModel":""}})");
    return assets;
}

// Signed in, one area imported and a yes/no question on the first photo
// field of layer 101: what a batch needs. Returns the field and its photos.
struct PreparedField
{
    QString field;
    QList<qint64> photos;
    QStringList arguments() const
    {
        return {QStringLiteral("--layer"), QStringLiteral("101"), QStringLiteral("--field"), field};
    }
};

template<typename Run>
PreparedField prepareField(const Run &run, const QString &dataDir, const QString &assets)
{
    PreparedField prepared;
    EXPECT_EQ(
        run({QStringLiteral("login"), QStringLiteral("--email"), QStringLiteral("demo@vistaline.example")}).status, 0);
    EXPECT_EQ(run({QStringLiteral("import"), QStringLiteral("--layer"), QStringLiteral("101"), QStringLiteral("--area"),
                   QStringLiteral("District")})
                  .status,
              0);
    DatabaseService database(AppPaths::forDataDir(dataDir, assets).databasesDir);
    for (const PhotoEntity &photo : database.getAllPhotos()) {
        if (photo.layerId == 101 && photo.description && !photo.description->isEmpty()) {
            if (prepared.field.isEmpty())
                prepared.field = *photo.description;
            if (*photo.description == prepared.field)
                prepared.photos.append(photo.attachmentId);
        }
    }
    if (prepared.photos.isEmpty())
        return prepared;
    EXPECT_EQ(run(QStringList{QStringLiteral("questions"), QStringLiteral("add")} + prepared.arguments()
                  + QStringList{QStringLiteral("--label"), QStringLiteral("Damaged?"), QStringLiteral("--prompt"),
                                QStringLiteral("Is it damaged?"), QStringLiteral("--type"), QStringLiteral("boolean")})
                  .status,
              0);
    return prepared;
}

// The CLI against the sandbox and its chat stand-in, with a batch prepared
// (prepareField) in a data folder of its own.
class PreparedBatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!QFileInfo(cliPath()).isExecutable())
            GTEST_SKIP() << "vistaline-cli is not built";
        chat.install(server.http());
        server.start();
        prepared = prepareField([this](const QStringList &arguments) { return run(arguments); }, dataDir, assets);
        ASSERT_FALSE(prepared.photos.isEmpty());
    }

    static QString cliPath() { return QStringLiteral(VISTALINE_BIN_DIR "/vistaline-cli"); }
    CliRun run(const QStringList &arguments) const { return runCli(cliPath(), dataDir, assets, server, arguments); }
    // What a process started by the test itself is given.
    QStringList commandLine(const QStringList &arguments) const
    {
        return QStringList{QStringLiteral("--data-dir"),       dataDir,     QStringLiteral("--assets"), assets,
                           QStringLiteral("--openrouter-url"), server.url()}
               + arguments;
    }

    ChatSandbox chat;
    SandboxServer server{SandboxFixture::smallOptions()};
    TestDir dir;
    QString assets = writeAssets(dir);
    QString dataDir = dir.filePath(QStringLiteral("data"));
    PreparedField prepared;
};

} // namespace

// The CLI against the sandbox as a user drives it: sign in, import an area,
// add questions for a photo field, preview one photo, analyse the field.
TEST(AnalysisCli, ImportQuestionsPreviewAndBatch)
{
    const QString cli = QStringLiteral(VISTALINE_BIN_DIR "/vistaline-cli");
    if (!QFileInfo(cli).isExecutable())
        GTEST_SKIP() << "vistaline-cli is not built";

    ChatSandbox chat;
    SandboxServer server(SandboxFixture::smallOptions());
    chat.install(server.http());
    server.start();

    TestDir dir;
    const QString assets = writeAssets(dir);
    const QString dataDir = dir.filePath(QStringLiteral("data"));

    const auto run = [&](const QStringList &arguments) { return runCli(cli, dataDir, assets, server, arguments); };

    ASSERT_EQ(
        run({QStringLiteral("login"), QStringLiteral("--email"), QStringLiteral("demo@vistaline.example")}).status, 0);
    const CliRun imported = run({QStringLiteral("import"), QStringLiteral("--layer"), QStringLiteral("101"),
                                 QStringLiteral("--area"), QStringLiteral("District")});
    ASSERT_EQ(imported.status, 0) << imported.err.toStdString();

    DatabaseService database(AppPaths::forDataDir(dataDir, assets).databasesDir);
    QString field;
    QList<qint64> photos;
    qsizetype otherFields = 0; // photos of the layer's other fields, which get no questions
    for (const PhotoEntity &photo : database.getAllPhotos()) {
        if (photo.layerId == 101 && photo.description && !photo.description->isEmpty()) {
            if (field.isEmpty())
                field = *photo.description;
            if (*photo.description == field)
                photos.append(photo.attachmentId);
            else
                ++otherFields;
        }
    }
    ASSERT_FALSE(photos.isEmpty());

    const QStringList fieldArgs{QStringLiteral("--layer"), QStringLiteral("101"), QStringLiteral("--field"), field};
    ASSERT_EQ(run(QStringList{QStringLiteral("questions"), QStringLiteral("add")} + fieldArgs
                  + QStringList{QStringLiteral("--label"), QStringLiteral("Damaged?"), QStringLiteral("--prompt"),
                                QStringLiteral("Is it damaged?"), QStringLiteral("--type"), QStringLiteral("boolean")})
                  .status,
              0);
    ASSERT_EQ(run(QStringList{QStringLiteral("questions"), QStringLiteral("add")} + fieldArgs
                  + QStringList{QStringLiteral("--label"), QStringLiteral("Material"), QStringLiteral("--prompt"),
                                QStringLiteral("What is it made of?"), QStringLiteral("--type"), QStringLiteral("enum"),
                                QStringLiteral("--option"), QStringLiteral("wood"), QStringLiteral("--option"),
                                QStringLiteral("steel")})
                  .status,
              0);
    const CliRun listed = run(QStringList{QStringLiteral("questions"), QStringLiteral("list")} + fieldArgs);
    EXPECT_TRUE(listed.out.contains(QStringLiteral("1. Damaged?"))) << listed.out.toStdString();
    EXPECT_TRUE(listed.out.contains(QStringLiteral("2. Material"))) << listed.out.toStdString();

    const CliRun preview = run({QStringLiteral("analyze"), QStringLiteral("--photo"), QString::number(photos.first()),
                                QStringLiteral("--model"), QStringLiteral("test/model"), QStringLiteral("--preview")});
    EXPECT_EQ(preview.status, 0) << preview.err.toStdString();
    EXPECT_TRUE(preview.out.contains(QStringLiteral("Damaged?: "))) << preview.out.toStdString();
    EXPECT_TRUE(preview.out.contains(QStringLiteral("Material: "))) << preview.out.toStdString();
    EXPECT_EQ(database.getAnalysisResultCount(), 0);

    const CliRun batch = run(QStringList{QStringLiteral("analyze-batch")} + fieldArgs
                             + QStringList{QStringLiteral("--model"), QStringLiteral("test/model")});
    EXPECT_EQ(batch.status, 0) << batch.err.toStdString();
    // Progress is not a result: it goes to stderr.
    EXPECT_TRUE(batch.err.contains(QStringLiteral("%1 of %1 photos").arg(photos.size()))) << batch.err.toStdString();
    EXPECT_FALSE(batch.out.contains(QStringLiteral(" photos\n["))) << batch.out.toStdString();
    EXPECT_TRUE(batch.out.contains(QStringLiteral("Batch completed: %1 photos analyzed in ").arg(photos.size())))
        << batch.out.toStdString();
    for (qint64 attachmentId : photos)
        EXPECT_EQ(database.getResultsForPhoto(attachmentId).size(), 2) << attachmentId;
    EXPECT_EQ(database.getAnalysisResultCount(), photos.size() * 2);
    EXPECT_FALSE(batch.err.contains(QStringLiteral("sandbox-key")));

    // Over all fields, what is left unanalysed is in fields without questions:
    // skipped and said so, not failed.
    ASSERT_GT(otherFields, 0);
    const CliRun rest = run({QStringLiteral("analyze-batch"), QStringLiteral("--layer"), QStringLiteral("101"),
                             QStringLiteral("--model"), QStringLiteral("test/model")});
    EXPECT_EQ(rest.status, 0) << rest.err.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Batch completed: 0 photos analyzed in \\d+ seconds\n"
                                                  "Skipped: %1 photos in fields without questions\n$")
                                       .arg(otherFields))
                    .match(rest.out)
                    .hasMatch())
        << rest.out.toStdString();
    // Nor logged as failures.
    EXPECT_FALSE(rest.err.contains(QStringLiteral("Failed to analyze photo"))) << rest.err.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("INFO: [^\n]*: Skipped photo ")).match(rest.err).hasMatch())
        << rest.err.toStdString();
    EXPECT_EQ(database.getAnalysisResultCount(), photos.size() * 2);

    // A second analysis of one photo prints this run's answer per question, once each.
    const CliRun again = run({QStringLiteral("analyze"), QStringLiteral("--photo"), QString::number(photos.first()),
                              QStringLiteral("--model"), QStringLiteral("test/model")});
    EXPECT_EQ(again.status, 0) << again.err.toStdString();
    EXPECT_EQ(again.out.count(QStringLiteral("Damaged?: ")), 1) << again.out.toStdString();
    EXPECT_EQ(again.out.count(QStringLiteral("Material: ")), 1) << again.out.toStdString();
    EXPECT_EQ(database.getResultsForPhoto(photos.first()).size(), 4);

    // Adding a label the field already has is refused: replacing the question
    // would give it a new id and orphan the answers stored above.
    const QList<AnalysisQuestionEntity> before = database.getQuestionsForLayerAndField(101, field);
    const CliRun duplicate =
        run(QStringList{QStringLiteral("questions"), QStringLiteral("add")} + fieldArgs
            + QStringList{QStringLiteral("--label"), QStringLiteral(" Damaged? "), QStringLiteral("--prompt"),
                          QStringLiteral("Any damage?"), QStringLiteral("--type"), QStringLiteral("boolean")});
    EXPECT_EQ(duplicate.status, 1);
    EXPECT_TRUE(duplicate.err.contains(
        QStringLiteral("vistaline-cli: A question with this label already exists for this field")))
        << duplicate.err.toStdString();
    const QList<AnalysisQuestionEntity> after = database.getQuestionsForLayerAndField(101, field);
    ASSERT_EQ(after.size(), before.size());
    for (qsizetype i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after.at(i).id, before.at(i).id);
        EXPECT_EQ(after.at(i).promptTemplate, before.at(i).promptTemplate);
    }
    EXPECT_EQ(database.getResultsForPhoto(photos.first()).size(), 4);
}

// A batch in which photos fail is no success: the summary counts them, the
// first distinct errors are printed and the exit status is 1. --parallel is
// checked, and without a key the batch does not start.
TEST(AnalysisCli, BatchFailuresAreCountedAndEndNonZero)
{
    const QString cli = QStringLiteral(VISTALINE_BIN_DIR "/vistaline-cli");
    if (!QFileInfo(cli).isExecutable())
        GTEST_SKIP() << "vistaline-cli is not built";

    ChatSandbox chat;
    SandboxServer server(SandboxFixture::smallOptions());
    chat.install(server.http());
    server.start();

    TestDir dir;
    const QString assets = dir.filePath(QStringLiteral("assets"));
    QDir().mkpath(assets);
    const auto writeConfig = [&](const QByteArray &apiKey) {
        QFile config(assets + QStringLiteral("/config.json"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
        config.write(R"({"layers":[{"layerId":101,"name":"Utility Poles","labelField":"pole_number"}],)"
                     R"("openrouter":{"apiKey":")"
                     + apiKey + R"(","models":[],"defaultModel":""}})");
    };
    writeConfig("sandbox-key");
    const QString dataDir = dir.filePath(QStringLiteral("data"));
    const auto run = [&](const QStringList &arguments) { return runCli(cli, dataDir, assets, server, arguments); };
    const PreparedField prepared = prepareField(run, dataDir, assets);
    const QList<qint64> &photos = prepared.photos;
    ASSERT_GE(photos.size(), 4);
    const QStringList fieldArgs = prepared.arguments();
    StorageService storage(AppPaths::forDataDir(dataDir, assets).documentsDir);
    // Every photo of the field loses its file: every analysis fails.
    for (qint64 attachmentId : photos)
        ASSERT_TRUE(QFile::remove(storage.getPhotoPath(attachmentId)));

    const QStringList batchArgs = QStringList{QStringLiteral("analyze-batch"), QStringLiteral("--all")} + fieldArgs
                                  + QStringList{QStringLiteral("--model"), QStringLiteral("test/model")};
    const CliRun failed = run(batchArgs + QStringList{QStringLiteral("--parallel"), QStringLiteral("4")});
    EXPECT_EQ(failed.status, 1) << failed.err.toStdString();
    EXPECT_TRUE(
        failed.out.startsWith(QStringLiteral("Batch failed: 0 photos analyzed, %1 failed, in ").arg(photos.size())))
        << failed.out.toStdString();
    EXPECT_TRUE(failed.err.contains(
        QStringLiteral("vistaline-cli: %1 photos could not be analyzed; first errors:\n  Photo file "
                       "not found: %2\n  Photo file not found: %3\n  Photo file not found: %4\n")
            .arg(photos.size())
            .arg(storage.getPhotoPath(photos.at(0)), storage.getPhotoPath(photos.at(1)),
                 storage.getPhotoPath(photos.at(2)))))
        << failed.err.toStdString();
    // Only the first three errors are listed (the log above names them all).
    EXPECT_FALSE(failed.err.mid(failed.err.indexOf(QStringLiteral("first errors:")))
                     .contains(storage.getPhotoPath(photos.at(3))));

    const CliRun tooMany = run(batchArgs + QStringList{QStringLiteral("--parallel"), QStringLiteral("9")});
    EXPECT_EQ(tooMany.status, 2);
    EXPECT_TRUE(tooMany.err.contains(QStringLiteral("--parallel must be a number from 1 to 8")))
        << tooMany.err.toStdString();

    writeConfig("");
    const CliRun noKey = run(batchArgs);
    EXPECT_EQ(noKey.status, 1);
    EXPECT_TRUE(noKey.err.contains(QStringLiteral("vistaline-cli: Analysis failed: OpenRouter API key not configured")))
        << noKey.err.toStdString();
    EXPECT_FALSE(noKey.err.contains(QStringLiteral("Failed to analyze photo")));
    EXPECT_EQ(chat.requestCount(), 0);
}

// Ctrl-C at any moment of a batch, at any --parallel, ends it as cancelled
// (status 130), or lets a batch that was done finish (0): never a crash. The
// Ctrl-C handler ends requests whose end finishes the run that owns the
// handler's state, so this is run many times at drawn moments (from a fixed
// seed, so that a failure repeats); under AddressSanitizer any use of the
// freed run shows as a report and a failed status.
TEST_F(PreparedBatchTest, CtrlCAtAnyMomentOfABatchEndsItCleanly)
{
    // Each answer takes a moment, so that most Ctrl-Cs meet requests in
    // flight; the moment is drawn from the time the batch would take.
    constexpr int kAnswerMs = 40;
    chat.setDelay(std::chrono::milliseconds(kAnswerMs));
    constexpr int kRounds = 16;
    std::mt19937 random(23);
    int endedMidway = 0;
    for (int round = 0; round < kRounds; ++round) {
        const int lanes = 1 + round % 4;
        const QString parallel = QString::number(lanes);
        const auto answerRounds = (prepared.photos.size() + lanes - 1) / lanes;
        const int waitMs = std::uniform_int_distribution<int>(0, static_cast<int>(answerRounds) * kAnswerMs)(random);
        QProcess process;
        // Ignored until the command installs its own handler.
        process.setChildProcessModifier([] { ::signal(SIGINT, SIG_IGN); });
        process.setReadChannel(QProcess::StandardError);
        process.start(cliPath(), commandLine(QStringList{QStringLiteral("analyze-batch"), QStringLiteral("--all"),
                                                         QStringLiteral("--model"), QStringLiteral("test/model"),
                                                         QStringLiteral("--parallel"), parallel}
                                             + prepared.arguments()));
        ASSERT_TRUE(process.waitForStarted());
        // The moment is counted from the batch's start, not the process's.
        QByteArray err;
        while (!err.contains("Starting analysis") && process.waitForReadyRead(30000))
            err += process.readAllStandardError();
        ASSERT_TRUE(err.contains("Starting analysis")) << err.toStdString();
        if (!process.waitForFinished(waitMs)) {
            ::kill(static_cast<pid_t>(process.processId()), SIGINT);
            ASSERT_TRUE(process.waitForFinished(60000)) << "round " << round;
        }
        err += process.readAllStandardError();
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        const std::string where = QStringLiteral("round %1 (--parallel %2, Ctrl-C after %3 ms):\n")
                                      .arg(QString::number(round), parallel, QString::number(waitMs))
                                      .toStdString()
                                  + err.toStdString();
        ASSERT_EQ(process.exitStatus(), QProcess::NormalExit) << where;
        ASSERT_TRUE(process.exitCode() == 130 || process.exitCode() == 0) << process.exitCode() << ' ' << where;
        EXPECT_FALSE(err.contains("AddressSanitizer") || err.contains("runtime error")) << where;
        if (process.exitCode() == 130) {
            EXPECT_TRUE(out.startsWith(QStringLiteral("Batch cancelled: "))) << out.toStdString() << where;
            EXPECT_TRUE(
                QRegularExpression(QStringLiteral("\nStopped after \\d+ of \\d+ photos\n$")).match(out).hasMatch())
                << out.toStdString() << where;
            ++endedMidway;
        }
    }
    // Without Ctrl-Cs that meet a running batch the rounds above prove nothing.
    EXPECT_GT(endedMidway, 0);
}

// A model's answer is printed with its control characters escaped: it cannot
// forge output lines or drive the terminal.
TEST_F(PreparedBatchTest, AnswersArePrintedWithControlCharactersEscaped)
{
    const std::string forged = "fine\n\x1b[31mStored 99 answers for photo 1";
    FakeHttpServer model;
    model.http().Post(ChatSandbox::kPath, [&](const httplib::Request &, httplib::Response &response) {
        const nlohmann::ordered_json content = {{"question_1", true}, {"question_2", forged}};
        const nlohmann::ordered_json body = {{"choices", {{{"message", {{"content", content.dump()}}}}}}};
        response.set_content(body.dump(), "application/json");
    });
    model.start();
    QString modelUrl = model.baseUrl();
    modelUrl.chop(QStringLiteral("/api/v1").size());
    ASSERT_EQ(run(QStringList{QStringLiteral("questions"), QStringLiteral("add")} + prepared.arguments()
                  + QStringList{QStringLiteral("--label"), QStringLiteral("Notes"), QStringLiteral("--prompt"),
                                QStringLiteral("Anything else?"), QStringLiteral("--type"), QStringLiteral("text")})
                  .status,
              0);

    // The later --openrouter-url wins over the sandbox's.
    const CliRun answered = run({QStringLiteral("--openrouter-url"), modelUrl, QStringLiteral("analyze"),
                                 QStringLiteral("--photo"), QString::number(prepared.photos.first()),
                                 QStringLiteral("--model"), QStringLiteral("test/model"), QStringLiteral("--preview")});
    EXPECT_EQ(answered.status, 0) << answered.err.toStdString();
    EXPECT_TRUE(answered.out.contains(QStringLiteral("Notes: fine\\n\\x1b[31mStored 99 answers for photo 1\n")))
        << answered.out.toStdString();
    EXPECT_FALSE(answered.out.contains(QChar(0x1b))) << answered.out.toStdString();
    EXPECT_EQ(model.requestCount(), 1);
}

// A batch whose process is killed leaves its record "running"; the next batch
// start finds the process gone and marks the record interrupted, while its
// own run ends as usual.
TEST_F(PreparedBatchTest, ABatchLeftRunningByAKilledProcessIsMarkedInterrupted)
{
    const QStringList batch = QStringList{QStringLiteral("analyze-batch"), QStringLiteral("--all"),
                                          QStringLiteral("--model"), QStringLiteral("test/model")}
                              + prepared.arguments();
    DatabaseService database(AppPaths::forDataDir(dataDir, assets).databasesDir);

    // Slow answers keep the first batch running (for the photos' number
    // times the delay) well past the moment it is killed.
    chat.setDelay(std::chrono::milliseconds(300));
    QProcess killed;
    killed.start(cliPath(), commandLine(batch));
    ASSERT_TRUE(killed.waitForStarted());
    QList<qint64> running;
    while (running.isEmpty() && !killed.waitForFinished(20))
        running = database.getBatchIdsWithStatus(QStringLiteral("running"));
    ASSERT_EQ(running.size(), 1) << killed.readAllStandardError().toStdString();
    killed.kill();
    ASSERT_TRUE(killed.waitForFinished());
    EXPECT_EQ(database.getBatchIdsWithStatus(QStringLiteral("running")), running);

    chat.setDelay(std::chrono::milliseconds(0));
    const CliRun next = run(batch);
    EXPECT_EQ(next.status, 0) << next.err.toStdString();
    EXPECT_TRUE(
        next.err.contains(QStringLiteral("Batch %1 was left running by a process that ended; marked as interrupted")
                              .arg(running.first())))
        << next.err.toStdString();
    EXPECT_EQ(database.getBatchIdsWithStatus(QStringLiteral("interrupted")), running);
    EXPECT_TRUE(database.getBatchIdsWithStatus(QStringLiteral("running")).isEmpty());
    EXPECT_EQ(database.getBatchIdsWithStatus(QStringLiteral("completed")).size(), 1);
}

// The key is read from standard input, never from the command line; "key
// test" asks the service with the key analyses would use now, and "key
// remove" forgets the saved one, which brings the default back.
TEST_F(PreparedBatchTest, KeyIsSavedFromStandardInputTestedAndRemoved)
{
    const auto key = [this](const QString &action, const QByteArray &input = {}) {
        QProcess process;
        process.start(cliPath(), commandLine({QStringLiteral("key"), action}));
        process.write(input);
        process.closeWriteChannel();
        process.waitForFinished(60000);
        return CliRun{process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                      QString::fromUtf8(process.readAllStandardError())};
    };
    struct Step
    {
        QString action;
        QByteArray input;
        int status;
        QString out;
        QString errEnd;
    };
    const Step steps[] = {
        {QStringLiteral("test"), {}, 0, QStringLiteral("Connection successful! API key is valid.\n"), {}},
        {QStringLiteral("remove"), {}, 1, {}, QStringLiteral("vistaline-cli: No API key is saved\n")},
        {QStringLiteral("set"),
         "\n",
         2,
         {},
         QStringLiteral("vistaline-cli: Please enter an API key (it is read from standard input)\n")},
        {QStringLiteral("set"), "  sk-or-wrong-key  \n", 0, QStringLiteral("API key saved successfully\n"), {}},
        {QStringLiteral("test"),
         {},
         1,
         {},
         QStringLiteral("vistaline-cli: Invalid API key. Please check and try again.\n")},
        {QStringLiteral("remove"), {}, 0, QStringLiteral("API key removed\n"), {}},
        {QStringLiteral("test"), {}, 0, QStringLiteral("Connection successful! API key is valid.\n"), {}},
        {QStringLiteral("rotate"),
         {},
         2,
         {},
         QStringLiteral("vistaline-cli: Usage: vistaline-cli key set|test|remove\n")},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.action.toStdString() + " " + step.input.toStdString());
        const CliRun result = key(step.action, step.input);
        EXPECT_EQ(result.status, step.status) << result.err.toStdString();
        EXPECT_EQ(result.out, step.out);
        EXPECT_TRUE(result.err.endsWith(step.errEnd)) << result.err.toStdString();
        EXPECT_FALSE(result.out.contains(QStringLiteral("wrong-key"))
                     || result.err.contains(QStringLiteral("wrong-key")));
    }
}
