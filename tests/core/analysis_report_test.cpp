#include "base/app_error.h"
#include "services/analysis_report.h"
#include "services/database_service.h"
#include "services/report_export.h"
#include "support/report_fixture.h"
#include "support/rfc4180_reader.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>

namespace {

using namespace ReportFixture;

class AnalysisReportTest : public ::testing::Test
{
protected:
    AnalysisReportTest()
        : database(dir.path())
    {
        ids = fill(database);
    }

    // The cells of one line as a list, for whole-line comparisons.
    static QStringList line(const AnalysisReport &report, qint64 index)
    {
        QStringList cells;
        for (int column = 0; column < AnalysisReport::ColumnCount; ++column)
            cells.append(report.cellText(index, column));
        return cells;
    }

    QByteArray readFile(const QString &path)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        return file.readAll();
    }

    TestDir dir;
    DatabaseService database;
    Ids ids;
};

} // namespace

// Every analysed photo of the layer, in photo order, with one line per
// question of the layer in question order; other layers and photos without
// answers stay out, a missing feature leaves the cell empty.
TEST_F(AnalysisReportTest, BuildsOneLinePerAnalysedPhotoAndQuestion)
{
    const AnalysisReport report = AnalysisReport::build(database, kLayer);
    EXPECT_EQ(report.photosAnalyzed(), 3);
    EXPECT_EQ(report.questionsConfigured(), 5);
    ASSERT_EQ(report.lineCount(), 15);

    const QString north = QStringLiteral("Pole, \"North\" 7");
    const QString na = QString::fromLatin1(AnalysisReport::kNotAnalyzed);
    const QString model = QStringLiteral("sandbox/vision");
    const QList<QStringList> expected = {
        {"1001", north, "pole_photo", "Condition", na, "", ""},
        {"1001", north, "pole_photo", "Rust level", na, "", ""},
        {"1001", north, "pole_photo", "Condition", kTrickyAnswer, model, "2025-03-07 09:05"},
        // Of two answers to one question the one stored last is shown.
        {"1001", north, "pole_photo", "Leaning?", "true", model, "2025-03-07 09:05"},
        {"1001", north, "pole_photo", "Material", na, "", ""},
        {"1002", "", "base_photo", "Condition", kFormulaAnswer, model, "2025-04-01 17:45"},
        {"1002", "", "base_photo", "Rust level", "-3.5", "other/model", "2025-04-01 17:45"},
        {"1002", "", "base_photo", "Condition", na, "", ""},
        {"1002", "", "base_photo", "Leaning?", na, "", ""},
        {"1002", "", "base_photo", "Material", na, "", ""},
        {"1003", "", "pole_photo", "Condition", na, "", ""},
        {"1003", "", "pole_photo", "Rust level", na, "", ""},
        {"1003", "", "pole_photo", "Condition", kUnicodeAnswer, model, "2025-04-02 00:00"},
        {"1003", "", "pole_photo", "Leaning?", na, "", ""},
        {"1003", "", "pole_photo", "Material", na, "", ""},
    };
    for (qint64 i = 0; i < report.lineCount(); ++i)
        EXPECT_EQ(line(report, i), expected.at(i)) << "line " << i;

    // The read-only connection a worker uses gives the same report.
    const AnalysisReport fromFile = AnalysisReport::buildFromFile(dir.path(), kLayer);
    ASSERT_EQ(fromFile.lineCount(), report.lineCount());
    for (qint64 i = 0; i < report.lineCount(); ++i)
        EXPECT_EQ(line(fromFile, i), line(report, i)) << "line " << i;
}

TEST_F(AnalysisReportTest, LayerEdgeCases)
{
    // Questions all deleted, answers kept: the photos still count, no lines.
    for (const qint64 id : {ids.baseCondition, ids.rust, ids.poleCondition, ids.leaning, ids.material})
        database.deleteQuestion(id);
    const AnalysisReport withoutQuestions = AnalysisReport::build(database, kLayer);
    EXPECT_EQ(withoutQuestions.photosAnalyzed(), 3);
    EXPECT_EQ(withoutQuestions.questionsConfigured(), 0);
    EXPECT_EQ(withoutQuestions.lineCount(), 0);

    // A layer with a question but no answers, and one unknown to the database.
    database.addQuestion(question(303, QStringLiteral("f"), QStringLiteral("Q"), QStringLiteral("text"), 0));
    const AnalysisReport unanswered = AnalysisReport::build(database, 303);
    EXPECT_EQ(unanswered.photosAnalyzed(), 0);
    EXPECT_EQ(unanswered.questionsConfigured(), 1);
    EXPECT_EQ(AnalysisReport::build(database, 404).lineCount(), 0);
}

TEST(AnalysisReportFormat, DateTimeAsStoredWithTwoDigitFields)
{
    const struct
    {
        const char *stored;
        const char *shown;
    } cases[] = {
        {"2025-03-07T09:05:00", "2025-03-07 09:05"},
        {"2025-12-31T23:59:59.999", "2025-12-31 23:59"},
        {"0987-01-02T03:04:00", "987-01-02 03:04"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AnalysisReport::formatDateTime(LocalDateTime::parse(QString::fromLatin1(c.stored))),
                  QString::fromLatin1(c.shown))
            << c.stored;
}

TEST_F(AnalysisReportTest, ReadFailuresAreErrors)
{
    EXPECT_THROW(AnalysisReport::buildFromFile(dir.filePath(QStringLiteral("missing")), kLayer), AppError);
    database.database().exec("DROP TABLE analysis_results");
    EXPECT_THROW(AnalysisReport::buildFromFile(dir.path(), kLayer), AppError);
}

// The CSV read back by a strict RFC 4180 reader: every table cell and the
// five extra columns survive commas, quotes and line breaks; a cell that a
// spreadsheet would run as a formula is kept as text, a negative number is not.
TEST_F(AnalysisReportTest, CsvReadsBackCellForCell)
{
    const AnalysisReport report = AnalysisReport::build(database, kLayer);
    const QString path = dir.filePath(QStringLiteral("report.csv"));
    const ReportExport::Written written = ReportExport::write(report, ReportExport::Format::Csv, path);
    EXPECT_EQ(written.lines, 15);

    const QList<QStringList> records = readRfc4180(readFile(path));
    ASSERT_EQ(records.size(), 16);
    EXPECT_EQ(records.first(),
              QStringList({"Attachment ID", "Feature", "Field", "Question", "Answer", "Model", "Analyzed At",
                           "Layer ID", "Primary ID", "Caption", "Camera Latitude", "Camera Longitude"}));
    for (qint64 i = 0; i < report.lineCount(); ++i) {
        const QStringList &record = records.at(i + 1);
        ASSERT_EQ(record.size(), 12) << "line " << i;
        QStringList expected = line(report, i);
        if (expected.at(AnalysisReport::AnswerColumn) == kFormulaAnswer)
            expected[AnalysisReport::AnswerColumn] = QLatin1Char('\'') + kFormulaAnswer;
        EXPECT_EQ(record.mid(0, 7), expected) << "line " << i;
    }
    EXPECT_EQ(records.at(3).mid(7), QStringList({"101", "1", "IMG_1001, \"raw\".jpg", "52.52", "13.405"}));
    EXPECT_EQ(records.at(7).mid(7), QStringList({"101", "99", "IMG_1002, \"raw\".jpg", "", ""}));
    EXPECT_EQ(records.at(7).at(AnalysisReport::AnswerColumn), QStringLiteral("-3.5"));
    EXPECT_EQ(records.at(13).at(AnalysisReport::AnswerColumn), kUnicodeAnswer);
}

// The GeoJSON parsed back: points at [longitude, latitude], photos without
// a usable position left out and counted, answers by question label (a
// label two photo fields share is told apart by its field), null where
// there is no answer.
TEST_F(AnalysisReportTest, GeoJsonReadsBackWithPositionsAndAnswers)
{
    const AnalysisReport report = AnalysisReport::build(database, kLayer);
    const QString path = dir.filePath(QStringLiteral("report.geojson"));
    const ReportExport::Written written = ReportExport::write(report, ReportExport::Format::GeoJson, path);
    EXPECT_EQ(written.features, 1);
    EXPECT_EQ(written.withoutPosition, 2);
    EXPECT_EQ(ReportExport::writtenText(written),
              QStringLiteral("Exported 1 photos to %1; 2 without a camera position left out")
                  .arg(QDir::toNativeSeparators(path)));

    const QByteArray bytes = readFile(path);
    const auto json = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size());
    EXPECT_EQ(json["type"], "FeatureCollection");
    ASSERT_EQ(json["features"].size(), 1u);
    const auto &feature = json["features"][0];
    EXPECT_EQ(feature["type"], "Feature");
    EXPECT_EQ(feature["geometry"]["type"], "Point");
    EXPECT_EQ(feature["geometry"]["coordinates"], nlohmann::json::array({13.405, 52.52}));
    const nlohmann::json expected = {
        {"feature", "Pole, \"North\" 7"},
        {"attachmentId", 1001},
        {"Condition [base_photo]", nullptr},
        {"Rust level", nullptr},
        {"Condition [pole_photo]", kTrickyAnswer.toStdString()},
        {"Leaning?", "true"},
        {"Material", nullptr},
    };
    EXPECT_EQ(feature["properties"], expected);
}

TEST(ReportExportPosition, WhichPhotosAMapCanPlace)
{
    const struct
    {
        std::optional<double> latitude;
        std::optional<double> longitude;
        bool placed;
    } cases[] = {
        {52.5, 13.4, true},  {0.0, 13.4, true},           {52.5, 0.0, true},
        {0.0, 0.0, false},   {std::nullopt, 13.4, false}, {52.5, std::nullopt, false},
        {91.0, 13.4, false}, {52.5, -181.0, false},       {std::nan(""), 13.4, false},
    };
    for (const auto &c : cases) {
        PhotoEntity photo;
        photo.cameraLatitude = c.latitude;
        photo.cameraLongitude = c.longitude;
        EXPECT_EQ(ReportExport::hasPosition(photo), c.placed)
            << c.latitude.value_or(-999) << " " << c.longitude.value_or(-999);
    }
}

// A file that cannot be written is an error naming it, and a file already
// there is left whole.
TEST_F(AnalysisReportTest, UnwritableTargetIsAnErrorAndKeepsTheOldFile)
{
    const AnalysisReport report = AnalysisReport::build(database, kLayer);
    EXPECT_THROW(ReportExport::write(report, ReportExport::Format::Csv, dir.filePath(QStringLiteral("no/such/x.csv"))),
                 AppError);

    // A folder where the file should go.
    EXPECT_THROW(ReportExport::write(report, ReportExport::Format::Csv, dir.path()), AppError);

    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into a read-only folder";
    const QString path = dir.filePath(QStringLiteral("kept.csv"));
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    bool threw = false;
    try {
        ReportExport::write(report, ReportExport::Format::Csv, path);
    } catch (const AppError &e) {
        threw = true;
        EXPECT_TRUE(e.message().contains(QStringLiteral("kept.csv"))) << e.message().toStdString();
    }
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(threw);
    EXPECT_EQ(readFile(path), QByteArray("old"));
}
