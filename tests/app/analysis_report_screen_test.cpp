#include "app_harness.h"

#include "base/work_pool.h"
#include "screens/analysis_report_screen.h"
#include "screens/home_screen.h"
#include "screens/login_screen.h"
#include "services/analysis_report.h"
#include "support/report_fixture.h"
#include "support/rfc4180_reader.h"
#include "ui/busy_button.h"
#include "ui/figure_label.h"
#include "ui/text_field.h"
#include "widgets/report_table_model.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>

#include <SQLiteCpp/SQLiteCpp.h>

#include <nlohmann/json.hpp>

#include <atomic>

namespace {

using namespace ReportFixture;

nlohmann::ordered_json reportConfig()
{
    return {{"layers",
             {{{"layerId", kLayer}, {"name", "Utility Poles"}, {"labelField", "pole_number"}},
              {{"layerId", kOtherLayer}, {"name", "Street Lights"}, {"labelField", "light_number"}},
              {{"layerId", 303}, {"name", "Hydrants"}, {"labelField", "hydrant_number"}}}},
            {"openrouter", {{"apiKey", "sandbox-key"}, {"models", nlohmann::ordered_json::array()}}}};
}

// The harness with the report's layers configured and the fixture stored.
void prepare(AppHarness &harness)
{
    harness.writeConfig(reportConfig());
    harness.restartApp();
    fill(harness.services().database());
}

AnalysisReportScreen *openReport(AppHarness &harness)
{
    auto *screen = new AnalysisReportScreen(harness.app().context());
    QSignalSpy loaded(screen, &AnalysisReportScreen::loadFinished);
    harness.app().navigator().push(screen);
    if (!QTest::qWaitFor([&] { return loaded.count() > 0 && !screen->isLoading(); }, 10000))
        return nullptr;
    return screen;
}

QString cell(AnalysisReportScreen *screen, int row, int column)
{
    return screen->model()->index(row, column).data().toString();
}

void chooseLayer(AnalysisReportScreen *screen, int index)
{
    screen->layerBox()->setCurrentIndex(index);
    emit screen->layerBox()->activated(index);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace

class AnalysisReportScreenTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A held-back load must not keep the later one from a thread.
        WorkPool::instance()->setMaxThreadCount(std::max(2, WorkPool::instance()->maxThreadCount()));
    }

    // From the home screen's button: the first layer's lines with "Not
    // analyzed" where a photo has no answer, the counts, another layer
    // chosen, a layer without answers, and back with Escape.
    void showsTheLinesOfTheChosenLayer()
    {
        AppHarness harness;
        prepare(harness);
        auto *login = harness.top<LoginScreen>();
        login->emailField()->edit()->setText(QString::fromLatin1(AppHarness::kEmail));
        login->passwordField()->edit()->setText(QString::fromLatin1(AppHarness::kPassword));
        QTest::mouseClick(login->signInButton(), Qt::LeftButton);
        QTRY_VERIFY(harness.top<HomeScreen>() != nullptr);
        auto *button = harness.top<HomeScreen>()->findChild<QPushButton *>(QStringLiteral("viewReportButton"));
        QVERIFY(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(harness.top<AnalysisReportScreen>() != nullptr);
        auto *screen = harness.top<AnalysisReportScreen>();
        QTRY_VERIFY(screen->report() != nullptr && !screen->isLoading());

        QCOMPARE(screen->layerBox()->count(), 3);
        QCOMPARE(screen->layerBox()->currentText(), QStringLiteral("Utility Poles"));
        QCOMPARE(screen->photosValue()->text(), QStringLiteral("3"));
        QCOMPARE(screen->questionsValue()->text(), QStringLiteral("5"));
        // A screen reader reads each figure with its meaning.
        QCOMPARE(screen->photosValue()->accessibleName(), QStringLiteral("Photos Analyzed: 3"));
        QCOMPARE(screen->questionsValue()->accessibleName(), QStringLiteral("Questions Configured: 5"));
        QCOMPARE(screen->shownPage(), QStringLiteral("table"));
        QCOMPARE(screen->model()->rowCount(), 15);
        QCOMPARE(screen->model()->columnCount(), 7);
        QCOMPARE(screen->model()->headerData(6, Qt::Horizontal).toString(), QStringLiteral("Analyzed At"));
        // Photo 1001 answered two of five questions.
        const QStringList answers = {cell(screen, 0, 4), cell(screen, 1, 4), cell(screen, 2, 4), cell(screen, 3, 4),
                                     cell(screen, 4, 4)};
        QCOMPARE(answers.count(QStringLiteral("Not analyzed")), 3);
        QCOMPARE(cell(screen, 0, 5), QString());
        QCOMPARE(cell(screen, 0, 6), QString());
        QCOMPARE(cell(screen, 2, 0), QStringLiteral("1001"));
        QCOMPARE(cell(screen, 2, 1), QStringLiteral("Pole, \"North\" 7"));
        QCOMPARE(cell(screen, 2, 6), QStringLiteral("2025-03-07 09:05"));
        // A multi-line answer shows on one line; its tip and accessible text keep the breaks.
        QCOMPARE(cell(screen, 2, 4), QStringLiteral("Cracked, \"badly\" see the base and top"));
        QCOMPARE(screen->model()->index(2, 4).data(Qt::AccessibleTextRole).toString(), kTrickyAnswer);
        QCOMPARE(cell(screen, 5, 1), QString()); // no feature stored

        chooseLayer(screen, 1);
        QTRY_VERIFY(!screen->isLoading());
        QCOMPARE(screen->photosValue()->text(), QStringLiteral("1"));
        QCOMPARE(screen->questionsValue()->text(), QStringLiteral("1"));
        QCOMPARE(cell(screen, 0, 4), QStringLiteral("elsewhere"));

        // A layer with questions but no answers.
        harness.services().database().addQuestion(
            question(303, QStringLiteral("f"), QStringLiteral("Q1"), QStringLiteral("text"), 0));
        chooseLayer(screen, 2);
        QTRY_VERIFY(!screen->isLoading());
        QCOMPARE(screen->shownPage(), QStringLiteral("empty"));
        QCOMPARE(screen->photosValue()->text(), QStringLiteral("0"));
        QCOMPARE(screen->questionsValue()->text(), QStringLiteral("1"));
        QVERIFY(!screen->exportButton()->isEnabled());

        screen->layerBox()->setFocus();
        QTest::keyClick(screen->layerBox(), Qt::Key_Escape);
        QTRY_VERIFY(harness.top<HomeScreen>() != nullptr);
    }

    // A load held back on its worker while the user picks another layer:
    // the later choice is shown, and the earlier result, when it comes, is
    // dropped.
    void laterLayerChoiceWins()
    {
        AppHarness harness;
        prepare(harness);
        AnalysisReportScreen *screen = openReport(harness);
        QVERIFY(screen);
        QCOMPARE(screen->photosAnalyzed(), 3);

        QSemaphore release;
        std::atomic<int> held{0};
        screen->setBuildHook([&](qint64 layerId) {
            if (layerId == kLayer) {
                ++held;
                release.acquire();
            }
        });
        chooseLayer(screen, 1);
        QTRY_VERIFY(!screen->isLoading());
        chooseLayer(screen, 0);
        QTRY_COMPARE(held.load(), 1);
        QVERIFY(screen->isLoading());
        QCOMPARE(screen->shownPage(), QStringLiteral("loading"));
        QVERIFY(!screen->refreshButton()->isEnabled());
        chooseLayer(screen, 1);
        QTRY_VERIFY(!screen->isLoading());
        QCOMPARE(screen->report()->layerId, kOtherLayer);

        release.release();
        QTRY_COMPARE(WorkPool::instance()->activeThreadCount(), 0);
        QTest::qWait(50);
        QCOMPARE(screen->report()->layerId, kOtherLayer);
        QCOMPARE(screen->photosValue()->text(), QStringLiteral("1"));
        QVERIFY(!screen->isLoading());
        QCOMPARE(screen->layerBox()->currentText(), QStringLiteral("Street Lights"));
    }

    // Refresh reads what was stored since; a read that fails keeps the rows
    // shown and says why in red.
    void refreshAndReadFailure()
    {
        AppHarness harness;
        prepare(harness);
        AnalysisReportScreen *screen = openReport(harness);
        QVERIFY(screen);
        QCOMPARE(screen->photosAnalyzed(), 3);

        DatabaseService &database = harness.services().database();
        const qint64 questionId =
            database.getQuestionsForLayerAndField(kLayer, QStringLiteral("pole_photo")).first().id.value();
        database.insertResults(
            {answer(kPhotoSilent, questionId, QStringLiteral("ok"), QStringLiteral("2025-05-01T10:00:00"))});
        QTest::keyClick(screen, Qt::Key_F5);
        QTRY_VERIFY(!screen->isLoading());
        QCOMPARE(screen->photosValue()->text(), QStringLiteral("4"));
        QCOMPARE(screen->model()->rowCount(), 20);

        database.database().exec("DROP TABLE analysis_results");
        QTest::mouseClick(screen->refreshButton(), Qt::LeftButton);
        QTRY_VERIFY(harness.lastNotice().startsWith(QStringLiteral("Failed to load report: Exception: ")));
        QVERIFY(harness.lastNotice().contains(QStringLiteral("analysis_results")));
        QCOMPARE(harness.notices.last().kind, Notices::Kind::Error);
        QVERIFY(!screen->isLoading());
        QCOMPARE(screen->photosValue()->text(), QStringLiteral("4"));
        QCOMPARE(screen->model()->rowCount(), 20);
        QCOMPARE(screen->shownPage(), QStringLiteral("table"));
        QVERIFY(screen->refreshButton()->isEnabled());
    }

    void unreadableLayerConfiguration()
    {
        AppHarness harness;
        QFile config(QDir(harness.assetsDir()).filePath(QStringLiteral("config.json")));
        QVERIFY(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
        config.write("{ not json");
        config.close();
        harness.restartApp();
        auto *screen = new AnalysisReportScreen(harness.app().context());
        harness.app().navigator().push(screen);
        QTRY_VERIFY(harness.lastNotice().startsWith(QStringLiteral("Failed to load layers: ")));
        QCOMPARE(screen->layerBox()->count(), 0);
        QCOMPARE(screen->shownPage(), QStringLiteral("empty"));
        QCOMPARE(screen->photosValue()->text(), QStringLiteral("0"));
        QVERIFY(!screen->refreshButton()->isEnabled());
    }

    // Export through the save dialog in both formats; both files parsed back.
    void exportsCsvAndGeoJson()
    {
        AppHarness harness;
        prepare(harness);
        AnalysisReportScreen *screen = openReport(harness);
        QVERIFY(screen);
        QTemporaryDir out;

        const auto exportAs = [&](const QString &name, const char *filter) {
            QString chosen = out.filePath(name);
            auto connection = connect(screen, &AnalysisReportScreen::exportDialogOpened, screen,
                                      [chosen, filter](QFileDialog *dialog) {
                                          // As a user picks the type: through the dialog's list.
                                          auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
                                          const int index = types->findText(QString::fromLatin1(filter));
                                          types->setCurrentIndex(index);
                                          emit types->activated(index);
                                          emit types->textActivated(types->itemText(index));
                                          dialog->selectFile(chosen);
                                          QMetaObject::invokeMethod(dialog, &QDialog::accept, Qt::QueuedConnection);
                                      });
            QSignalSpy finished(screen, &AnalysisReportScreen::exportFinished);
            // The window is active again once the last dialog has gone.
            screen->window()->activateWindow();
            if (!QTest::qWaitForWindowActive(screen->window()))
                return false;
            QTest::keyClick(screen, Qt::Key_E, Qt::ControlModifier);
            const bool done = QTest::qWaitFor([&] { return finished.count() > 0; }, 10000);
            disconnect(connection);
            return done;
        };

        QVERIFY(exportAs(QStringLiteral("report.csv"), AnalysisReportScreen::kCsvFilter));
        QCOMPARE(harness.notices.last().kind, Notices::Kind::Success);
        QVERIFY(harness.lastNotice().startsWith(QStringLiteral("Exported 15 lines to ")));
        const QList<QStringList> records = readRfc4180(readFile(out.filePath(QStringLiteral("report.csv"))));
        QCOMPARE(records.size(), 16);
        QCOMPARE(records.at(3).at(4), kTrickyAnswer);
        QCOMPARE(records.at(3).at(1), QStringLiteral("Pole, \"North\" 7"));
        QCOMPARE(records.at(3).mid(9), QStringList({"IMG_1001, \"raw\".jpg", "52.52", "13.405"}));

        // No suffix typed: the chosen type's is added.
        QVERIFY(exportAs(QStringLiteral("map"), AnalysisReportScreen::kGeoJsonFilter));
        QVERIFY2(harness.lastNotice().contains(QStringLiteral("2 without a camera position left out")),
                 qPrintable(harness.lastNotice()));
        const QByteArray bytes = readFile(out.filePath(QStringLiteral("map.geojson")));
        QVERIFY(!bytes.isEmpty());
        const auto json = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size());
        QCOMPARE(json["features"].size(), size_t(1));
        QVERIFY(json["features"][0]["geometry"]["coordinates"] == nlohmann::json::array({13.405, 52.52}));
        QVERIFY(json["features"][0]["properties"]["Leaning?"] == "true");
    }

    void keyboardOrderAndNames()
    {
        AppHarness harness;
        prepare(harness);
        AnalysisReportScreen *screen = openReport(harness);
        QVERIFY(screen);
        auto *back = screen->findChild<QToolButton *>(QStringLiteral("backButton"));
        screen->window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(screen->window()));
        back->setFocus(Qt::TabFocusReason);
        for (QWidget *expected :
             QList<QWidget *>{screen->layerBox(), screen->refreshButton(), screen->exportButton(), screen->table()}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), expected);
        }
        for (QWidget *widget :
             QList<QWidget *>{screen->layerBox(), screen->refreshButton(), screen->exportButton(), screen->table()})
            QVERIFY2(!widget->accessibleName().isEmpty(), widget->metaObject()->className());
        QVERIFY(screen->refreshButton()->toolTip().contains(QStringLiteral("F5")));
        QVERIFY(screen->exportButton()->toolTip().contains(QStringLiteral("Ctrl+E")));

        const int depth = harness.app().navigator().depth();
        screen->table()->setFocus();
        QTest::keyClick(screen->table(), Qt::Key_Left, Qt::AltModifier);
        QTRY_COMPARE(harness.app().navigator().depth(), depth - 1);
    }
};

QTEST_MAIN(AnalysisReportScreenTest)
#include "analysis_report_screen_test.moc"
