/*
 * Tests for the home screen's batch analysis dialog: progress, the summary, cancelling with
 * Escape, failed and skipped photos, and runs that cannot start. Each test builds its own
 * AppHarness with sandbox chat options, seeds photos and a question, opens a signed-in home
 * screen, then drives the dialog with QTest. openDialog clicks the run button and waits for a
 * visible dialog with loaded layers. stopBatchOnExit is declared right after the dialog is found,
 * so it is destroyed before the harness and cancels any batch still running.
 */
#include "app_harness.h"

#include "screens/home_screen.h"
#include "services/analysis_service.h"
#include "services/preferences_service.h"
#include "widgets/batch_analysis_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTest>

#include <SQLiteCpp/SQLiteCpp.h>

using namespace std::chrono_literals;

namespace {

// Layer id shared by every seeded photo and the seeded question.
constexpr qint64 kLayer = 101;
// Used both as each seeded photo's description and as the question's fieldName. The two must match
// for the question to apply to the photos, as the skip test shows with "meter_photo".
const QString kField = QStringLiteral("pole_photo");

// Returns null if the button is missing or disabled, or if no dialog appears within qWaitFor's
// default timeout. Callers check the result with QVERIFY.
BatchAnalysisDialog *openDialog(HomeScreen *screen)
{
    auto *button = screen->findChild<QPushButton *>(QStringLiteral("runBatchButton"));
    if (!button || !button->isEnabled())
        return nullptr;
    QTest::mouseClick(button, Qt::LeftButton);
    // The wait also requires a non-empty layer box, so tests that read layerBox()->currentIndex()
    // right away see a loaded list.
    if (!QTest::qWaitFor([&] {
            auto *dialog = screen->findChild<BatchAnalysisDialog *>();
            return dialog && dialog->isVisible() && dialog->layerBox()->count() > 0;
        }))
        return nullptr;
    // Looks the dialog up again rather than keeping the pointer from the lambda. findChild returns
    // the first match, which holds while only one dialog is open.
    return screen->findChild<BatchAnalysisDialog *>();
}

// Photos 1..count of layer 101's pole photos, with a file unless listed in
// withoutFile, and one question for them.
void seed(AppHarness &harness, int count, const QList<qint64> &withoutFile = {})
{
    QList<PhotoEntity> photos;
    // attachmentId and primaryId both take the loop id. For example, seed(harness, 3, {2}) makes
    // photos 1, 2 and 3 but saves files for 1 and 3 only.
    for (qint64 id = 1; id <= count; ++id) {
        PhotoEntity photo;
        photo.attachmentId = id;
        photo.layerId = kLayer;
        photo.primaryId = id;
        photo.description = kField;
        photos.append(photo);
        if (!withoutFile.contains(id))
            harness.services().storage().savePhotoFile(id, QByteArray("jpeg bytes of ") + QByteArray::number(id));
    }
    // All photo rows are written in one call after the loop. Their files were saved inside it.
    harness.services().database().insertPhotos(photos);
    AnalysisQuestionEntity question;
    question.layerId = kLayer;
    question.fieldName = kField;
    question.questionLabel = QStringLiteral("Damaged?");
    question.promptTemplate = QStringLiteral("Is the pole damaged?");
    // A single boolean question means one stored result per analysed photo, which is why six
    // photos give getAnalysisResultCount() == 6.
    question.answerType = QStringLiteral("boolean");
    harness.services().database().insertQuestion(question);
}

QString lastBatchStatus(AppHarness &harness)
{
    // Highest id is taken as the latest batch. Returns an empty QString when no batch row exists
    // yet.
    SQLite::Statement query(harness.services().database().database(),
                            "SELECT status FROM analysis_batches ORDER BY id DESC LIMIT 1");
    return query.executeStep() ? QString::fromStdString(query.getColumn(0).getString()) : QString();
}

// Keeps findChildren order, which the tests rely on when indexing summary lines.
QStringList textsOf(QDialog *dialog, const QString &objectName)
{
    QStringList texts;
    for (const QLabel *label : dialog->findChildren<QLabel *>(objectName))
        texts.append(label->text());
    return texts;
}

// A test that stops early must not leave its batch running over services
// that are about to go: it is cancelled and awaited on the way out.
auto stopBatchOnExit(AppHarness &harness, BatchAnalysisDialog *dialog)
{
    // The QPointer turns null if the dialog was deleted, in which case the guard does nothing.
    // reject() is the cancel path while a run is active, matching Escape. The wait allows up to 60
    // seconds.
    return qScopeGuard([&harness, watched = QPointer<BatchAnalysisDialog>(dialog)] {
        if (watched && watched->isRunning()) {
            watched->reject();
            if (!QTest::qWaitFor([&] { return !watched || !watched->isRunning(); }, 60000))
                qWarning("The batch did not end after its cancellation");
        }
    });
}

// Only the delay is set; every other sandbox option keeps its default.
ChatSandboxOptions delayed(std::chrono::milliseconds delay)
{
    ChatSandboxOptions options;
    options.delay = delay;
    return options;
}

} // namespace

class BatchAnalysisTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before any harness exists, so services that resolve standard paths use Qt's test
    // locations.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void runShowsProgressThenTheSummaryAndCloseEndsBoth()
    {
        // A 100 ms delay per answer keeps the run going long enough to observe progress.
        AppHarness harness(smallSandbox(), delayed(100ms));
        seed(harness, 6);
        HomeScreen *screen = signedInHome(harness);
        BatchAnalysisDialog *dialog = openDialog(screen);
        QVERIFY(dialog);
        // Declared after harness and dialog, so it is destroyed first and any running batch is
        // cancelled while the services still exist.
        const auto stopper = stopBatchOnExit(harness, dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Batch Analysis"));
        QCOMPARE(dialog->layerBox()->currentIndex(), 0);
        QCOMPARE(dialog->modelBox()->currentText(), QStringLiteral("Sandbox Vision"));
        QVERIFY(dialog->onlyUnanalyzedBox()->isChecked());
        QCOMPARE(dialog->fieldNameBox()->lineEdit()->placeholderText(), QStringLiteral("Leave empty for all fields"));
        QCOMPARE(dialog->parallelBox()->value(), 1);
        QCOMPARE(QApplication::focusWidget(), dialog->layerBox());
        QVERIFY(dialog->startButton()->toolTip().contains(QStringLiteral("Enter")));

        dialog->fieldNameBox()->setEditText(kField);
        // Parallel is set to 3 here so the end of the test can check that it was saved and
        // restored.
        dialog->parallelBox()->setValue(3);
        QList<std::pair<qint64, qint64>> reports;
        // Records every progressed emission so their order and totals can be compared once the run
        // ends.
        connect(dialog, &BatchAnalysisDialog::progressed, this, [&](qint64 current, qint64 total) {
            reports.append({current, total});
        });

        // Enter starts from any field.
        dialog->fieldNameBox()->setFocus();
        // Return is sent to the field-name combo, not the Start button, to show that Enter starts
        // from any field.
        QTest::keyClick(dialog->fieldNameBox(), Qt::Key_Return);
        QVERIFY(dialog->isRunning());
        QVERIFY(dialog->cancelAnalysisButton()->isVisible());
        QVERIFY(!dialog->startButton()->isVisible());
        // Focus moves to Cancel, so a second Enter or Space goes to the visible button.
        QCOMPARE(QApplication::focusWidget(), dialog->cancelAnalysisButton());
        // QTRY because progress arrives asynchronously. "1 of 6" is the first report after the run
        // starts.
        QTRY_COMPARE(dialog->progressCount()->text(), QStringLiteral("1 of 6 photos"));
        QCOMPARE(dialog->progressMessage()->text(), QStringLiteral("Analyzing photo 1..."));
        // The bar's maximum is 1000 even though there are 6 photos, so the bar is scaled rather
        // than stepped per photo.
        QCOMPARE(dialog->progressBar()->maximum(), 1000);

        // The summary is a separate dialog. Allow up to 20 seconds for six delayed answers.
        QTRY_VERIFY_WITH_TIMEOUT(dialog->resultDialog() && dialog->resultDialog()->isVisible(), 20000);
        QDialog *result = dialog->resultDialog();
        QCOMPARE(result->windowTitle(), QStringLiteral("Analysis Complete"));
        const QStringList lines = textsOf(result, QStringLiteral("summaryLine"));
        // With nothing failed or skipped there are exactly two lines: the analysed count and the
        // duration.
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0), QStringLiteral("Photos analyzed: 6"));
        QVERIFY(QRegularExpression(QStringLiteral("^Duration: \\d+ seconds$")).match(lines.at(1)).hasMatch());
        QVERIFY(textsOf(result, QStringLiteral("errorLine")).isEmpty());
        // Even with 3 parallel requests, current rises by one per report from 1 to 6, and total
        // stays 6.
        QCOMPARE(reports, (QList<std::pair<qint64, qint64>>{{1, 6}, {2, 6}, {3, 6}, {4, 6}, {5, 6}, {6, 6}}));
        QCOMPARE(harness.services().database().getAnalysisResultCount(), 6);
        QCOMPARE(lastBatchStatus(harness), QStringLiteral("completed"));
        QVERIFY(harness.chat().receivedBodies().size() == 6);

        // Enter on the summary is "Close": it closes the summary, then the dialog.
        QTest::keyClick(result, Qt::Key_Return);
        // QTRY because the dialog is removed asynchronously after Close.
        QTRY_VERIFY(!screen->findChild<BatchAnalysisDialog *>());
        // The parallel choice is remembered for the next opening.
        QCOMPARE(harness.services().preferences().getBatchParallelRequests(8), 3);
        BatchAnalysisDialog *again = openDialog(screen);
        QVERIFY(again);
        QCOMPARE(again->parallelBox()->value(), 3);
    }

    void escapeInTheMiddleCancelsAndTheFormReturns()
    {
        // Each answer takes a second, so that Escape comes in the middle.
        AppHarness harness(smallSandbox(), delayed(1000ms));
        seed(harness, 8);
        HomeScreen *screen = signedInHome(harness);
        BatchAnalysisDialog *dialog = openDialog(screen);
        QVERIFY(dialog);
        const auto stopper = stopBatchOnExit(harness, dialog);
        dialog->fieldNameBox()->setEditText(kField);
        QTest::mouseClick(dialog->startButton(), Qt::LeftButton);
        // Escape once the third photo's request is at the server: that
        // request is ended, and its photo neither stored nor counted. (A
        // photo whose request has not gone out yet runs to its end, as the
        // engine defines.)
        QTRY_VERIFY_WITH_TIMEOUT(dialog->progressCount()->text() == QStringLiteral("3 of 8 photos")
                                     && harness.chat().requestsInFlight() == 1,
                                 10000);

        // What is stored when Escape is pressed is all the run keeps: on a
        // busy machine that may already include the third answer.
        const qint64 storedAtEscape = harness.services().database().getAnalysisResultCount();
        // At least photos 1 and 2 are stored, and the run cannot have finished all 8.
        QVERIFY(storedAtEscape >= 2 && storedAtEscape < 8);
        QTest::keyClick(dialog, Qt::Key_Escape);
        // While the run stops, the dialog stays open and shows "Cancelling...". Escape does not
        // close it.
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->progressMessage()->text(), QStringLiteral("Cancelling..."));
        QTRY_VERIFY(!dialog->isRunning());
        // No summary for a cancelled run; the form comes back with its
        // choices and says where the run stopped.
        QVERIFY(!dialog->resultDialog());
        QVERIFY(dialog->startButton()->isVisible());
        QCOMPARE(dialog->fieldNameBox()->currentText(), kField);
        // For example, with 2 results stored at Escape the label reads "Stopped after 2 of 8
        // photos".
        QCOMPARE(dialog->planLabel()->text(), QStringLiteral("Stopped after %1 of 8 photos").arg(storedAtEscape));
        QCOMPARE(lastBatchStatus(harness), QStringLiteral("cancelled"));
        // The photo under way was ended, not counted.
        QCOMPARE(harness.services().database().getAnalysisResultCount(), storedAtEscape);
        // Waiting 1100 ms, longer than the 1000 ms answer delay, shows the ended request never
        // stores a late answer.
        QTest::qWait(1100);
        QCOMPARE(harness.services().database().getAnalysisResultCount(), storedAtEscape);

        // At rest, Escape closes.
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(!screen->findChild<BatchAnalysisDialog *>());
    }

    void failedPhotosAreCountedAndTheirErrorsShown()
    {
        // The first photo's three attempts meet a server error; photo 2 has no
        // file; photo 3 is analysed.
        ChatSandboxOptions chat;
        chat.faults = {ChatFault::parse(QStringLiteral("server-error:3"))};
        // This body text appears verbatim in the first error line below.
        chat.serverErrorBody = QStringLiteral("model offline");
        AppHarness harness(smallSandbox(), chat);
        // Three photos; photo 2 has no file, so it fails before any request is sent.
        seed(harness, 3, {2});
        HomeScreen *screen = signedInHome(harness);
        BatchAnalysisDialog *dialog = openDialog(screen);
        QVERIFY(dialog);
        const auto stopper = stopBatchOnExit(harness, dialog);
        QTest::mouseClick(dialog->startButton(), Qt::LeftButton);
        // Longer timeout than the successful runs, which leaves room for the repeated attempts on
        // photo 1.
        QTRY_VERIFY_WITH_TIMEOUT(dialog->resultDialog() && dialog->resultDialog()->isVisible(), 30000);
        QDialog *result = dialog->resultDialog();
        QCOMPARE(result->windowTitle(), QStringLiteral("Analysis Complete"));
        const QStringList lines = textsOf(result, QStringLiteral("summaryLine"));
        // value() yields an empty string instead of crashing when a line is missing. Index 1 is
        // skipped; in the first test that position holds the duration.
        QCOMPARE(lines.value(0), QStringLiteral("Photos analyzed: 1"));
        QCOMPARE(lines.value(2), QStringLiteral("Photos failed: 2"));
        // Errors are listed in photo order. Photo 2's message includes the storage path it was
        // looked up at.
        QCOMPARE(textsOf(result, QStringLiteral("errorLine")),
                 (QStringList{
                     QStringLiteral("OpenRouter API error (500): model offline"),
                     QStringLiteral("Photo file not found: %1").arg(harness.services().storage().getPhotoPath(2))}));
        QTest::keyClick(result, Qt::Key_Escape);
        QTRY_VERIFY(!screen->findChild<BatchAnalysisDialog *>());
    }

    // Over all fields, photos of a field without questions have nothing to
    // ask: the dialog says beforehand that they will be skipped, and the run
    // skips them instead of failing them.
    void photosOfFieldsWithoutQuestionsAreSkippedNotFailed()
    {
        AppHarness harness;
        seed(harness, 3);
        QList<PhotoEntity> others;
        // Photos 4 and 5 belong to "meter_photo", a field with no question, and do have files. So
        // any skip comes from the missing question, not a missing file.
        for (qint64 id = 4; id <= 5; ++id) {
            PhotoEntity photo;
            photo.attachmentId = id;
            photo.layerId = kLayer;
            photo.primaryId = id;
            photo.description = QStringLiteral("meter_photo");
            others.append(photo);
            harness.services().storage().savePhotoFile(id, QByteArray("jpeg bytes"));
        }
        harness.services().database().insertPhotos(others);
        HomeScreen *screen = signedInHome(harness);
        BatchAnalysisDialog *dialog = openDialog(screen);
        QVERIFY(dialog);
        const auto stopper = stopBatchOnExit(harness, dialog);
        // The drop-down offers the fields that have questions.
        QCOMPARE(dialog->fieldNameBox()->count(), 1);
        QCOMPARE(dialog->fieldNameBox()->itemText(0), kField);
        // An empty edit text means all fields.
        QCOMPARE(dialog->fieldNameBox()->currentText(), QString());
        // The plan is computed asynchronously, hence QTRY. 3 pole photos are analysed and the 2
        // meter photos are skipped.
        QTRY_COMPARE(dialog->planLabel()->text(),
                     QStringLiteral("3 photos will be analyzed; 2 in fields without questions will be skipped"));
        // Typing a field without questions leaves nothing to analyse but still reports the 2
        // skipped photos.
        dialog->fieldNameBox()->setEditText(QStringLiteral("meter_photo"));
        QTRY_COMPARE(dialog->planLabel()->text(),
                     QStringLiteral("0 photos will be analyzed; 2 in fields without questions will be skipped"));
        dialog->fieldNameBox()->setEditText(QString());
        // Clearing the field restores the all-fields plan before starting.
        QTRY_VERIFY(dialog->planLabel()->text().startsWith(QStringLiteral("3 photos")));

        QTest::mouseClick(dialog->startButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(dialog->resultDialog() && dialog->resultDialog()->isVisible(), 20000);
        QDialog *result = dialog->resultDialog();
        QCOMPARE(result->windowTitle(), QStringLiteral("Analysis Complete"));
        const QStringList lines = textsOf(result, QStringLiteral("summaryLine"));
        QCOMPARE(lines.value(0), QStringLiteral("Photos analyzed: 3"));
        // The skipped line sits at index 2 and is the last of three lines.
        QCOMPARE(lines.value(2), QStringLiteral("Skipped: 2 photos in fields without questions"));
        QCOMPARE(lines.size(), 3);
        QVERIFY(textsOf(result, QStringLiteral("errorLine")).isEmpty());
        QCOMPARE(lastBatchStatus(harness), QStringLiteral("completed"));
        // Only the three pole photos reached the chat server.
        QCOMPARE(harness.chat().requestCount(), 3);
    }

    void aRunInWhichEveryPhotoFailsIsNoSuccess()
    {
        AppHarness harness;
        // Both photos lack files, so every photo fails and no request is ever made.
        seed(harness, 2, {1, 2});
        HomeScreen *screen = signedInHome(harness);
        BatchAnalysisDialog *dialog = openDialog(screen);
        QVERIFY(dialog);
        const auto stopper = stopBatchOnExit(harness, dialog);
        QTest::mouseClick(dialog->startButton(), Qt::LeftButton);
        QTRY_VERIFY(dialog->resultDialog() && dialog->resultDialog()->isVisible());
        QDialog *result = dialog->resultDialog();
        // With zero analysed and every photo failed, both the title and the stored batch status
        // report failure.
        QCOMPARE(result->windowTitle(), QStringLiteral("Analysis Failed"));
        QCOMPARE(textsOf(result, QStringLiteral("summaryLine")).value(0), QStringLiteral("Photos analyzed: 0"));
        QVERIFY(textsOf(result, QStringLiteral("summaryLine")).contains(QStringLiteral("Photos failed: 2")));
        QCOMPARE(textsOf(result, QStringLiteral("errorLine")).size(), 2);
        QCOMPARE(lastBatchStatus(harness), QStringLiteral("failed"));
        QCOMPARE(harness.chat().requestCount(), 0);
    }

    // Each row replaces the openrouter config section and gives the error notice expected on
    // Start.
    void runsThatCannotStartLeaveTheForm_data()
    {
        QTest::addColumn<QByteArray>("openrouter");
        QTest::addColumn<QString>("notice");
        // An empty model list leaves the model box with no selection, so Start reports a missing
        // layer or model.
        QTest::newRow("no models") << QByteArray(R"({"apiKey":"sandbox-key","models":[],"defaultModel":""})")
                                   << QStringLiteral("Please select a layer and model");
        // A model exists, but the API key is empty. The defaultModel "x" matches no model id.
        QTest::newRow("no key") << QByteArray(
            R"({"apiKey":"","models":[{"id":"m","name":"M","description":""}],"defaultModel":"x"})")
                                << QStringLiteral("Analysis failed: Exception: OpenRouter API key not configured");
    }

    void runsThatCannotStartLeaveTheForm()
    {
        QFETCH(QByteArray, openrouter);
        QFETCH(QString, notice);
        AppHarness harness;
        // The config is edited and the app restarted so the new openrouter section is read.
        // Seeding happens after the restart.
        nlohmann::ordered_json config = harness.defaultConfig();
        config["openrouter"] = nlohmann::ordered_json::parse(openrouter.toStdString());
        harness.writeConfig(config);
        harness.restartApp();
        seed(harness, 2);
        HomeScreen *screen = signedInHome(harness);
        BatchAnalysisDialog *dialog = openDialog(screen);
        QVERIFY(dialog);
        const auto stopper = stopBatchOnExit(harness, dialog);
        // A default model id that matches none selects the first model.
        QCOMPARE(dialog->modelBox()->currentIndex(), dialog->modelBox()->count() > 0 ? 0 : -1);
        QTest::mouseClick(dialog->startButton(), Qt::LeftButton);
        QTRY_COMPARE(harness.lastNotice(), notice);
        QCOMPARE(harness.notices.last().kind, Notices::Kind::Error);
        // The run never begins: the form stays, and no request or result is produced.
        QTRY_VERIFY(!dialog->isRunning());
        QVERIFY(dialog->startButton()->isVisible());
        QVERIFY(!dialog->resultDialog());
        QCOMPARE(harness.chat().requestCount(), 0);
        QCOMPARE(harness.services().database().getAnalysisResultCount(), 0);
    }
};

QTEST_MAIN(BatchAnalysisTest)
#include "batch_analysis_test.moc"
