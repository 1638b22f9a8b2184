/*
 * Drives the analysis report screen end to end through AppHarness, on the layers and answers of
 * ReportFixture. prepare must come before openReport: it writes the layer configuration, restarts
 * the app so that configuration is read, and stores the fixture. openReport then pushes a new
 * screen and waits for its first load. The cases cover choosing layers, load races held back on
 * WorkPool threads, refresh and read failures, CSV and GeoJSON export read back from disk,
 * keyboard order, sorting, filtering, copying, and the per-photo view with its photo dialog.
 */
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
#include "widgets/photo_dialog.h"
#include "widgets/report_table_model.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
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

// Three layers, listed in the order the layer box shows them. The first two are the fixture's
// layers. Layer 303 has nothing stored, so the first case can add a question to it and get a layer
// with questions but no answers. The model list is empty.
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
    // The configuration is written before the restart so the restarted app reads it. The fixture
    // then goes into the restarted app's database.
    harness.writeConfig(reportConfig());
    harness.restartApp();
    fill(harness.services().database());
}

AnalysisReportScreen *openReport(AppHarness &harness)
{
    // The spy exists before the push, so a load that finishes during the push is still counted.
    // The wait needs both the signal and a screen no longer loading. On a 10 s timeout the result
    // is nullptr, which each caller turns into a failure with QVERIFY.
    auto *screen = new AnalysisReportScreen(harness.app().context());
    QSignalSpy loaded(screen, &AnalysisReportScreen::loadFinished);
    harness.app().navigator().push(screen);
    if (!QTest::qWaitFor([&] { return loaded.count() > 0 && !screen->isLoading(); }, 10000))
        return nullptr;
    return screen;
}

QString cell(AnalysisReportScreen *screen, int row, int column)
{
    // Reads the display text of the model as it stands, after any sort or filter, so a row number
    // means the line shown at that position.
    return screen->model()->index(row, column).data().toString();
}

void chooseLayer(AnalysisReportScreen *screen, int index)
{
    // setCurrentIndex alone does not emit activated, the signal a user's pick emits. It is sent by
    // hand so the screen reacts as it would to a user's choice.
    screen->layerBox()->setCurrentIndex(index);
    emit screen->layerBox()->activated(index);
}

QByteArray readFile(const QString &path)
{
    // An unreadable file gives an empty array, which callers check with isEmpty.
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
    // On a one-core machine maxThreadCount is 1. std::max raises it to 2: one thread for the build
    // held on the semaphore and one for the choice made after it.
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
        // Signs in with the harness's own credentials so the report is reached from the home
        // screen, as a user reaches it.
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

        // One entry per configured layer, in configuration order, with the first one chosen when
        // the screen opens.
        QCOMPARE(screen->layerBox()->count(), 3);
        QCOMPARE(screen->layerBox()->currentText(), QStringLiteral("Utility Poles"));
        QCOMPARE(screen->photosValue()->text(), QStringLiteral("3"));
        QCOMPARE(screen->questionsValue()->text(), QStringLiteral("5"));
        // A screen reader reads each figure with its meaning.
        QCOMPARE(screen->photosValue()->accessibleName(), QStringLiteral("Photos Analyzed: 3"));
        QCOMPARE(screen->questionsValue()->accessibleName(), QStringLiteral("Questions Configured: 5"));
        QCOMPARE(screen->shownPage(), QStringLiteral("table"));
        // One line per answer slot of each analyzed photo: 3 photos × 5 questions = 15 lines. A
        // slot without an answer is still a line.
        QCOMPARE(screen->model()->rowCount(), 15);
        QCOMPARE(screen->model()->columnCount(), 7);
        QCOMPARE(screen->model()->headerData(6, Qt::Horizontal).toString(), QStringLiteral("Analyzed At"));
        // Photo 1001 answered two of five questions.
        const QStringList answers = {cell(screen, 0, 4), cell(screen, 1, 4), cell(screen, 2, 4), cell(screen, 3, 4),
                                     cell(screen, 4, 4)};
        QCOMPARE(answers.count(QStringLiteral("Not analyzed")), 3);
        // An unanswered line has no model and no time, shown as empty cells rather than
        // placeholder text.
        QCOMPARE(cell(screen, 0, 5), QString());
        QCOMPARE(cell(screen, 0, 6), QString());
        // Row 2 holds the fixture's answer whose label has a comma and quotes. The export case
        // checks the same values after CSV quoting.
        QCOMPARE(cell(screen, 2, 0), QStringLiteral("1001"));
        QCOMPARE(cell(screen, 2, 1), QStringLiteral("Pole, \"North\" 7"));
        QCOMPARE(cell(screen, 2, 6), QStringLiteral("2025-03-07 09:05"));
        // A multi-line answer shows on one line; its tip and accessible text keep the breaks.
        QCOMPARE(cell(screen, 2, 4), QStringLiteral("Cracked, \"badly\" see the base and top"));
        QCOMPARE(screen->model()->index(2, 4).data(Qt::AccessibleTextRole).toString(), kTrickyAnswer);
        // Row 5 is the first line of the next photo.
        QCOMPARE(cell(screen, 5, 1), QString()); // no feature stored

        // Index 1 is the second configured layer, with one analyzed photo and one question.
        chooseLayer(screen, 1);
        QTRY_VERIFY(!screen->isLoading());
        QCOMPARE(screen->photosValue()->text(), QStringLiteral("1"));
        QCOMPARE(screen->questionsValue()->text(), QStringLiteral("1"));
        QCOMPARE(cell(screen, 0, 4), QStringLiteral("elsewhere"));

        // A layer with questions but no answers.
        harness.services().database().addQuestion(
            question(303, QStringLiteral("f"), QStringLiteral("Q1"), QStringLiteral("text"), 0));
        // The question for layer 303 was stored after the screen opened. The load started by this
        // choice reads it, so the count shows 1.
        chooseLayer(screen, 2);
        QTRY_VERIFY(!screen->isLoading());
        // With no analyzed photo the table gives way to the empty page, and export is disabled
        // because there is nothing to write.
        QCOMPARE(screen->shownPage(), QStringLiteral("empty"));
        QCOMPARE(screen->photosValue()->text(), QStringLiteral("0"));
        QCOMPARE(screen->questionsValue()->text(), QStringLiteral("1"));
        QVERIFY(!screen->exportButton()->isEnabled());

        // Escape while the layer box has focus leaves the screen, and the home screen is on top
        // again.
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

        // The hook captures these locals by reference, so release.release() must run before the
        // case returns. Otherwise a worker would stay blocked on a semaphore that no longer
        // exists.
        QSemaphore release;
        std::atomic<int> held{0};
        // The hook runs on the worker for each build. Only builds of the first layer are counted
        // in held and blocked until released.
        screen->setBuildHook([&](qint64 layerId) {
            if (layerId == kLayer) {
                ++held;
                release.acquire();
            }
        });
        // The first switch goes to the other layer and finishes without blocking. The later switch
        // back to the first layer is then the build that gets held.
        chooseLayer(screen, 1);
        QTRY_VERIFY(!screen->isLoading());
        chooseLayer(screen, 0);
        // held reaching 1 means the build is parked on its worker. The screen must show its
        // loading page and disable refresh while it waits.
        QTRY_COMPARE(held.load(), 1);
        QVERIFY(screen->isLoading());
        QCOMPARE(screen->shownPage(), QStringLiteral("loading"));
        QVERIFY(!screen->refreshButton()->isEnabled());
        // This build runs on the second pool thread and finishes while the earlier one is still
        // held.
        chooseLayer(screen, 1);
        QTRY_VERIFY(!screen->isLoading());
        QCOMPARE(screen->report()->layerId, kOtherLayer);

        // Releasing lets the earlier build finish. The wait for an idle pool, plus 50 ms, gives
        // any result it posts back a chance to arrive before the checks show it was dropped.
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
        // Storing one answer for the fixture's unanswered photo makes it an analyzed photo: 4
        // photos × 5 questions = 20 lines.
        const qint64 questionId =
            database.getQuestionsForLayerAndField(kLayer, QStringLiteral("pole_photo")).first().id.value();
        database.insertResults(
            {answer(kPhotoSilent, questionId, QStringLiteral("ok"), QStringLiteral("2025-05-01T10:00:00"))});
        // F5 refreshes like the button, and the counts show data stored after the screen opened.
        QTest::keyClick(screen, Qt::Key_F5);
        QTRY_VERIFY(!screen->isLoading());
        QCOMPARE(screen->photosValue()->text(), QStringLiteral("4"));
        QCOMPARE(screen->model()->rowCount(), 20);

        // With the results table gone, the next read throws. The notice carries the database's
        // message, which names the table.
        database.database().exec("DROP TABLE analysis_results");
        QTest::mouseClick(screen->refreshButton(), Qt::LeftButton);
        QTRY_VERIFY(harness.lastNotice().startsWith(QStringLiteral("Failed to load report: Exception: ")));
        QVERIFY(harness.lastNotice().contains(QStringLiteral("analysis_results")));
        QCOMPARE(harness.notices.last().kind, Notices::Kind::Error);
        // A failed refresh keeps the earlier report: the same counts, rows and page, with refresh
        // available again.
        QVERIFY(!screen->isLoading());
        QCOMPARE(screen->photosValue()->text(), QStringLiteral("4"));
        QCOMPARE(screen->model()->rowCount(), 20);
        QCOMPARE(screen->shownPage(), QStringLiteral("table"));
        QVERIFY(screen->refreshButton()->isEnabled());
    }

    void unreadableLayerConfiguration()
    {
        AppHarness harness;
        // Invalid JSON is written straight into the file because writeConfig takes a JSON value
        // and cannot express text that fails to parse. The restart then reads it.
        QFile config(QDir(harness.assetsDir()).filePath(QStringLiteral("config.json")));
        QVERIFY(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
        config.write("{ not json");
        config.close();
        harness.restartApp();
        // Pushed directly rather than through openReport. This case waits for the failure notice,
        // not for a finished report load.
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

        // Each call connects a handler for the next export dialog, presses Ctrl+E, waits up to 10
        // s for exportFinished, then disconnects. Without the disconnect the GeoJSON export would
        // also run the CSV handler.
        const auto exportAs = [&](const QString &name, const char *filter) {
            QString chosen = out.filePath(name);
            auto connection = connect(screen, &AnalysisReportScreen::exportDialogOpened, screen,
                                      [chosen, filter](QFileDialog *dialog) {
                                          // As a user picks the type: through the dialog's list.
                                          auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
                                          // findText returns -1 if the filter text is not listed.
                                          // The filters passed in are the screen's own constants.
                                          const int index = types->findText(QString::fromLatin1(filter));
                                          types->setCurrentIndex(index);
                                          // Emitting both activation signals is how the dialog
                                          // learns of a user's pick, so it updates its filter and
                                          // default suffix.
                                          emit types->activated(index);
                                          emit types->textActivated(types->itemText(index));
                                          dialog->selectFile(chosen);
                                          // Queued so that accept runs from the dialog's event
                                          // loop after this handler returns, not inside the signal
                                          // the screen sends while opening the dialog.
                                          QMetaObject::invokeMethod(dialog, &QDialog::accept, Qt::QueuedConnection);
                                      });
            QSignalSpy finished(screen, &AnalysisReportScreen::exportFinished);
            // The window is active again once the last dialog has gone.
            screen->window()->activateWindow();
            // Ctrl+E reaches the screen only when its window is active. A window that never
            // becomes active ends the call with false, not with a key sent nowhere.
            if (!QTest::qWaitForWindowActive(screen->window()))
                return false;
            QTest::keyClick(screen, Qt::Key_E, Qt::ControlModifier);
            const bool done = QTest::qWaitFor([&] { return finished.count() > 0; }, 10000);
            disconnect(connection);
            return done;
        };

        // The notice confirms success and the line count. The file is then read back with an RFC
        // 4180 reader, so quoting is checked rather than assumed.
        QVERIFY(exportAs(QStringLiteral("report.csv"), AnalysisReportScreen::kCsvFilter));
        QCOMPARE(harness.notices.last().kind, Notices::Kind::Success);
        QVERIFY(harness.lastNotice().startsWith(QStringLiteral("Exported 15 lines to ")));
        const QList<QStringList> records = readRfc4180(readFile(out.filePath(QStringLiteral("report.csv"))));
        // 15 lines plus the heading give 16 records. Record 3 is model row 2, the line with the
        // tricky answer.
        QCOMPARE(records.size(), 16);
        QCOMPARE(records.at(3).at(4), kTrickyAnswer);
        QCOMPARE(records.at(3).at(1), QStringLiteral("Pole, \"North\" 7"));
        // From column 9 on come the photo's file name and the two position values, as text. The
        // name keeps its comma and quotes after quoting.
        QCOMPARE(records.at(3).mid(9), QStringList({"IMG_1001, \"raw\".jpg", "52.52", "13.405"}));

        // No suffix typed: the chosen type's is added.
        QVERIFY(exportAs(QStringLiteral("map"), AnalysisReportScreen::kGeoJsonFilter));
        // Of the 3 analyzed photos, 2 have no camera position. They are left out, which leaves one
        // GeoJSON feature.
        QVERIFY2(harness.lastNotice().contains(QStringLiteral("2 without a camera position left out")),
                 qPrintable(harness.lastNotice()));
        const QByteArray bytes = readFile(out.filePath(QStringLiteral("map.geojson")));
        QVERIFY(!bytes.isEmpty());
        const auto json = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size());
        QCOMPARE(json["features"].size(), size_t(1));
        // GeoJSON gives positions as longitude then latitude, so the CSV's 52.52 and 13.405 appear
        // as [13.405, 52.52].
        QVERIFY(json["features"][0]["geometry"]["coordinates"] == nlohmann::json::array({13.405, 52.52}));
        // Properties are keyed by question label and keep the stored answer text, not a JSON
        // boolean.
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
        // Focus starts on the back button, so each Tab press must land on the next control of the
        // chain in order.
        back->setFocus(Qt::TabFocusReason);
        const QList<QWidget *> chain = {screen->layerBox(),    screen->refreshButton(), screen->exportButton(),
                                        screen->filterField(), screen->perPhotoBox(),   screen->table()};
        for (QWidget *expected : chain) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), expected);
        }
        // Each control in the chain needs a name a screen reader can speak: an accessible name or
        // its own text. The class name in the message shows which control failed.
        for (QWidget *widget : chain)
            QVERIFY2(!widget->accessibleName().isEmpty() || !widget->property("text").toString().isEmpty(),
                     widget->metaObject()->className());
        QVERIFY(screen->refreshButton()->toolTip().contains(QStringLiteral("F5")));
        QVERIFY(screen->exportButton()->toolTip().contains(QStringLiteral("Ctrl+E")));

        // Alt+Left goes back from anywhere on the screen, including the table, and removes exactly
        // one screen from the navigator.
        const int depth = harness.app().navigator().depth();
        screen->table()->setFocus();
        QTest::keyClick(screen->table(), Qt::Key_Left, Qt::AltModifier);
        QTRY_COMPARE(harness.app().navigator().depth(), depth - 1);
    }

    // A click on a heading sorts by it (numbers before texts, as numbers),
    // a second click the other way; the filter narrows the lines to those
    // with its text in any column and Escape clears it before leaving; the
    // selected lines are copied as tab-separated text; at 800 × 600 the
    // Answer column is in view.
    void sortsFiltersAndCopiesLines()
    {
        AppHarness harness;
        prepare(harness);
        AnalysisReportScreen *screen = openReport(harness);
        QVERIFY(screen);
        QTableView *table = screen->table();
        QTRY_VERIFY(table->isVisible());
        // The check relies on the harness window being 800 × 600. The Answer column's right edge
        // must fall inside the table's viewport at that size.
        QCOMPARE(harness.window().size(), QSize(800, 600));
        QVERIFY(table->columnViewportPosition(AnalysisReport::AnswerColumn)
                    + table->columnWidth(AnalysisReport::AnswerColumn)
                <= table->viewport()->width());

        // Sorting may finish after the click returns, so each check waits for the model's arranged
        // signal instead of reading cells at once.
        QSignalSpy arranged(screen->model(), &ReportTableModel::arranged);
        QHeaderView *header = table->horizontalHeader();
        // Clicks 20 px into the heading's section, halfway down the header. A click inside the
        // section sorts, and one near its edge could resize it instead.
        const auto clickHeading = [&](int column) {
            const int before = arranged.count();
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(column) + 20, header->height() / 2));
            return QTest::qWaitFor([&] { return arranged.count() > before; }, 5000);
        };
        QVERIFY(clickHeading(AnalysisReport::AnswerColumn));
        QCOMPARE(header->sortIndicatorSection(), int(AnalysisReport::AnswerColumn));
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
        // Ascending puts numbers first, compared as numbers, then texts. -3.5 leads,
        // kFormulaAnswer is the first text, and "true" comes last among the 15 lines.
        QCOMPARE(cell(screen, 0, 4), QStringLiteral("-3.5"));
        QCOMPARE(cell(screen, 1, 4), kFormulaAnswer);
        QCOMPARE(cell(screen, 14, 4), QStringLiteral("true"));
        // A second click on the same heading reverses the order, so the ends swap.
        QVERIFY(clickHeading(AnalysisReport::AnswerColumn));
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
        QCOMPARE(cell(screen, 0, 4), QStringLiteral("true"));
        QCOMPARE(cell(screen, 14, 4), QStringLiteral("-3.5"));
        // Times sort newest first at the first click.
        QVERIFY(clickHeading(AnalysisReport::AnalyzedAtColumn));
        // A time column starts descending at its first click, unlike the answer column.
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
        QCOMPARE(cell(screen, 0, 6), QStringLiteral("2025-04-02 00:00"));
        QCOMPARE(cell(screen, 0, 0), QStringLiteral("1003"));

        screen->filterField()->setFocus();
        // The filter is typed in capitals and still matches "Leaning?", so matching ignores case.
        // The 3 lines are that question's line for each of the 3 photos.
        QTest::keyClicks(screen->filterField(), QStringLiteral("LEANING"));
        QTRY_COMPARE(screen->model()->rowCount(), 3);
        for (int row = 0; row < 3; ++row)
            QCOMPARE(cell(screen, row, 3), QStringLiteral("Leaning?"));
        // A filtered table counts as "shown of total". The unfiltered one states only the total.
        QCOMPARE(screen->countLabel()->text(), QStringLiteral("3 of 15 lines"));
        const int depth = harness.app().navigator().depth();
        // The first Escape only clears the filter. The navigator depth stays the same, so the
        // screen is not left.
        QTest::keyClick(screen->filterField(), Qt::Key_Escape);
        QCOMPARE(screen->filterField()->text(), QString());
        QCOMPARE(harness.app().navigator().depth(), depth);
        QTRY_COMPARE(screen->model()->rowCount(), 15);
        QCOMPARE(screen->countLabel()->text(), QStringLiteral("15 lines"));

        // Still newest first: after photo 1003's line and 1002's two come
        // the two lines of 1001 answered at 09:05, in the report's order.
        table->setFocus();
        table->selectionModel()->select(screen->model()->index(3, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        table->selectionModel()->select(screen->model()->index(4, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QApplication::clipboard()->clear();
        QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
        // SkipEmptyParts drops the empty piece after a final line break, so exactly the 2 selected
        // lines remain.
        const QStringList lines = QApplication::clipboard()->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        for (const QString &line : lines) {
            const QStringList cells = line.split(QLatin1Char('\t'));
            QCOMPARE(cells.size(), 7);
            QCOMPARE(cells.at(0), QStringLiteral("1001"));
            QCOMPARE(cells.at(6), QStringLiteral("2025-03-07 09:05"));
        }
        // The copy holds the one-line display texts joined by tabs, with no CSV quoting, so the
        // comma and quotes appear as shown.
        QVERIFY(lines.contains(QStringLiteral("1001\tPole, \"North\" 7\tpole_photo\tCondition\t"
                                              "Cracked, \"badly\" see the base and top\tsandbox/vision\t"
                                              "2025-03-07 09:05")));
        QCOMPARE(harness.lastNotice(), QStringLiteral("Copied 2 lines"));
    }

    // One line per photo with a column per question: yes/no answers read
    // Yes and No there, while the per-answer lines keep the stored text;
    // a line's photo opens from the context menu and with Enter.
    void perPhotoLinesAndOpeningAPhoto()
    {
        AppHarness harness;
        prepare(harness);
        AnalysisReportScreen *screen = openReport(harness);
        QVERIFY(screen);
        // In the per-answer lines, a yes/no answer keeps its stored text.
        QCOMPARE(cell(screen, 3, 4), QStringLiteral("true"));

        // Per photo: 3 photos, and 3 photo columns plus one per question, 3 + 5 = 8.
        screen->perPhotoBox()->click();
        ReportTableModel *model = screen->model();
        QCOMPARE(model->rowCount(), 3);
        QCOMPARE(model->columnCount(), 8);
        QCOMPARE(model->headerData(6, Qt::Horizontal).toString(), QStringLiteral("Leaning?"));
        // Columns of the per-photo view are named by question label. The tooltip adds the field in
        // brackets, because the fixture has a Condition question on more than one field.
        QCOMPARE(model->headerData(3, Qt::Horizontal, Qt::ToolTipRole).toString(),
                 QStringLiteral("Condition (base_photo)"));
        QCOMPARE(cell(screen, 0, 0), QStringLiteral("1001"));
        QCOMPARE(cell(screen, 0, 6), QStringLiteral("Yes"));
        QCOMPARE(cell(screen, 1, 6), QStringLiteral("Not analyzed"));
        QCOMPARE(cell(screen, 1, 4), QStringLiteral("-3.5"));
        QCOMPARE(screen->countLabel()->text(), QStringLiteral("3 photos"));

        QSignalSpy arranged(model, &ReportTableModel::arranged);
        // After sorting by the first question column ascending, photo 1002, the one with -3.5,
        // comes first.
        screen->table()->sortByColumn(4, Qt::AscendingOrder);
        QTRY_COMPARE(arranged.count(), 1);
        QCOMPARE(cell(screen, 0, 0), QStringLiteral("1002"));

        QSignalSpy opened(screen, &AnalysisReportScreen::photoDialogOpened);
        // The caller owns the menu returned by newContextMenu, so unique_ptr deletes it at the end
        // of the case.
        std::unique_ptr<QMenu> menu(screen->newContextMenu(0));
        QStringList texts;
        for (QAction *action : menu->actions())
            texts.append(action->text());
        QCOMPARE(texts, (QStringList{QStringLiteral("Copy"), QStringLiteral("Open Photo")}));
        // Open Photo on row 0 opens the photo of that line after the sort, which is the fixture's
        // kPhotoOrphan.
        menu->actions().at(1)->trigger();
        QTRY_COMPARE(opened.count(), 1);
        auto *dialog = qobject_cast<PhotoDialog *>(opened.at(0).at(0).value<QDialog *>());
        QVERIFY(dialog);
        QCOMPARE(dialog->photo().attachmentId, kPhotoOrphan);
        dialog->reject();

        screen->table()->setFocus();
        // Enter opens the current row's photo. The expected id is read from column 0 of that row
        // instead of being fixed.
        screen->table()->setCurrentIndex(model->index(2, 0));
        QTest::keyClick(screen->table(), Qt::Key_Return);
        QTRY_COMPARE(opened.count(), 2);
        dialog = qobject_cast<PhotoDialog *>(opened.at(1).at(0).value<QDialog *>());
        QVERIFY(dialog);
        QCOMPARE(dialog->photo().attachmentId, model->cellText(2, 0).toLongLong());
        dialog->reject();

        // Turning the per-photo view off brings back the 7 answer columns and the stored texts.
        screen->perPhotoBox()->click();
        QCOMPARE(model->columnCount(), 7);
        QCOMPARE(cell(screen, 3, 4), QStringLiteral("true"));
    }
};

QTEST_MAIN(AnalysisReportScreenTest)
#include "analysis_report_screen_test.moc"
