/*
 * Runs the built vistaline-cli report command as a separate process and checks its table, CSV and
 * GeoJSON output and its usage exit codes. SetUp copies deployment.json, writes a config with one
 * layer (101), and fills the database through ReportFixture before any run. Each run passes the
 * same --data-dir, --assets and -q ahead of "report", so every test reads that prepared data.
 */
#include "platform/app_paths.h"
#include "services/database_service.h"
#include "support/report_fixture.h"
#include "support/rfc4180_reader.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

// Standard output stays raw bytes because callers parse it as CSV or UTF-8 text. Standard error is
// decoded as UTF-8 for message checks.
struct CliRun
{
    int status = -1;
    QByteArray out;
    QString err;
};

class ReportCliTest : public ::testing::Test
{
protected:
    // GTEST_SKIP here skips the test body when the executable was not built. The database is
    // filled in the databases directory AppPaths gives for the same data and assets paths later
    // passed to the CLI.
    void SetUp() override
    {
        if (!QFileInfo(cli).isExecutable())
            GTEST_SKIP() << "vistaline-cli is not built";
        QDir().mkpath(assets);
        QFile::copy(QStringLiteral(VISTALINE_TEST_ASSETS_DIR "/deployment.json"),
                    assets + QStringLiteral("/deployment.json"));
        QFile config(assets + QStringLiteral("/config.json"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(R"({"layers":[{"layerId":101,"name":"Utility Poles","labelField":"pole_number"}],)"
                     R"("openrouter":{"apiKey":"sandbox-key","models":[],"defaultModel":""}})");
        config.close();
        DatabaseService database(AppPaths::forDataDir(dataDir, assets).databasesDir);
        ReportFixture::fill(database);
    }

    CliRun run(const QStringList &arguments)
    {
        QProcess process;
        process.start(cli, QStringList{QStringLiteral("--data-dir"), dataDir, QStringLiteral("--assets"), assets,
                                       QStringLiteral("-q"), QStringLiteral("report")}
                               + arguments);
        // Waits at most 60 seconds, then reads the exit code and both streams whatever the
        // outcome.
        process.waitForFinished(60000);
        return CliRun{process.exitCode(), process.readAllStandardOutput(),
                      QString::fromUtf8(process.readAllStandardError())};
    }

    const QString cli = QStringLiteral(VISTALINE_BIN_DIR "/vistaline-cli");
    TestDir dir;
    const QString assets = dir.filePath(QStringLiteral("assets"));
    const QString dataDir = dir.filePath(QStringLiteral("data"));
};

} // namespace

// The fixture has 3 analysed photos and 5 questions, giving 15 photo-question lines. Of these, 10
// read "Not analyzed", and an answer's quotes are printed as stored. An unknown layer (404) still
// exits with 0 and prints a message instead of a table.
TEST_F(ReportCliTest, TablePrintsTheCountsAndEveryLine)
{
    const CliRun table = run({QStringLiteral("--layer"), QStringLiteral("101")});
    ASSERT_EQ(table.status, 0) << table.err.toStdString();
    const QString text = QString::fromUtf8(table.out);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Photos Analyzed: 3\nQuestions Configured: 5\n"))) << table.out.data();
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Two counts, the heading, its rule and fifteen lines: an answer's line
    // breaks never split a table line.
    ASSERT_EQ(lines.size(), 19) << table.out.data();
    EXPECT_TRUE(lines.at(2).startsWith(QStringLiteral("Attachment ID  "))) << lines.at(2).toStdString();
    EXPECT_EQ(text.count(QStringLiteral("Not analyzed")), 10);
    EXPECT_TRUE(text.contains(QStringLiteral("Cracked, \"badly\" see the base and top"))) << table.out.data();

    const CliRun empty = run({QStringLiteral("--layer"), QStringLiteral("404")});
    EXPECT_EQ(empty.status, 0);
    EXPECT_TRUE(empty.out.contains("No analysis results found for this layer")) << empty.out.data();
}

// The same files as the screen's export: CSV on standard output, GeoJSON
// written through --output (its format taken from the suffix).
TEST_F(ReportCliTest, CsvAndGeoJsonReadBack)
{
    // The 16 records are one header and 15 rows. Row 3 holds the tricky answer in column 4 and
    // latitude and longitude in columns 10 and 11. GeoJSON puts longitude first, so the same point
    // reads [13.405, 52.52]. Only 1 photo has a camera position, so 2 are left out of the file.
    const CliRun csv =
        run({QStringLiteral("--layer"), QStringLiteral("101"), QStringLiteral("--format"), QStringLiteral("csv")});
    ASSERT_EQ(csv.status, 0) << csv.err.toStdString();
    const QList<QStringList> records = readRfc4180(csv.out);
    ASSERT_EQ(records.size(), 16);
    EXPECT_EQ(records.at(3).at(4), ReportFixture::kTrickyAnswer);
    EXPECT_EQ(records.at(3).at(10), QStringLiteral("52.52"));
    EXPECT_EQ(records.at(3).at(11), QStringLiteral("13.405"));

    const QString path = dir.filePath(QStringLiteral("out.geojson"));
    const CliRun geo = run({QStringLiteral("--layer"), QStringLiteral("101"), QStringLiteral("--output"), path});
    ASSERT_EQ(geo.status, 0) << geo.err.toStdString();
    EXPECT_TRUE(geo.out.contains("Exported 1 photos to ")) << geo.out.data();
    EXPECT_TRUE(geo.out.contains("2 without a camera position left out")) << geo.out.data();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const auto json = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size());
    ASSERT_EQ(json["features"].size(), 1u);
    EXPECT_EQ(json["features"][0]["geometry"]["coordinates"], nlohmann::json::array({13.405, 52.52}));
}

// A missing layer, a non-numeric layer and an unknown format all exit with status 2. Each case's
// standard error must contain its given message.
TEST_F(ReportCliTest, UsageFaultsExitWithTwo)
{
    const struct
    {
        QStringList arguments;
        const char *message;
    } cases[] = {
        {{}, "--layer"},
        {{QStringLiteral("--layer"), QStringLiteral("x")}, "--layer"},
        {{QStringLiteral("--layer"), QStringLiteral("101"), QStringLiteral("--format"), QStringLiteral("xml")},
         "Unknown format \"xml\""},
    };
    for (const auto &c : cases) {
        const CliRun result = run(c.arguments);
        EXPECT_EQ(result.status, 2) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(result.err.contains(QString::fromUtf8(c.message))) << result.err.toStdString();
    }
}
