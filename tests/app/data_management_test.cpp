/*
 * Tests for the home screen's clear-data flow and its storage-locations dialog. seed fills the
 * database, photo storage and the last-import preference. home puts a HomeScreen straight onto the
 * navigator without signing in. clearDataFlow goes from the menu action to ClearDataDialog, then
 * to ConfirmDialog, then checks the notice and what is left. It runs once per combination of
 * checkboxes and Confirm or Cancel. storageLocationsCopyEitherPath checks the displayed paths and
 * the clipboard copies.
 */
#include "app_harness.h"

#include "screens/home_screen.h"
#include "screens/login_screen.h"
#include "services/preferences_service.h"
#include "ui/confirm_dialog.h"
#include "ui/menu.h"
#include "widgets/clear_data_dialog.h"
#include "widgets/storage_locations_dialog.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

namespace {

// Two features, three photo records, one question, one answer, four files.
void seed(AppServices &services)
{
    DatabaseService &database = services.database();
    QList<FeatureEntity> features;
    // Features 1 and 2 on layer 101, labelled "P-1" and "P-2".
    for (qint64 id : {1, 2}) {
        FeatureEntity feature;
        feature.layerId = 101;
        feature.primaryId = id;
        feature.label = QStringLiteral("P-%1").arg(id);
        features << feature;
    }
    database.insertFeatures(features);
    QList<PhotoEntity> photos;
    // Photos 11 to 13 all belong to feature 1.
    for (qint64 id : {11, 12, 13}) {
        PhotoEntity photo;
        photo.attachmentId = id;
        photo.layerId = 101;
        photo.primaryId = 1;
        photo.description = QStringLiteral("pole_photo");
        photos << photo;
    }
    database.insertPhotos(photos);
    AnalysisQuestionEntity question;
    question.layerId = 101;
    question.fieldName = QStringLiteral("pole_photo");
    question.questionLabel = QStringLiteral("Is the pole straight?");
    question.promptTemplate = QStringLiteral("Is the pole straight?");
    question.answerType = QStringLiteral("boolean");
    // The id returned for the question is used to link the single answer below.
    const qint64 questionId = database.insertQuestion(question);
    AnalysisResultEntity result;
    result.attachmentId = 11;
    result.questionId = questionId;
    result.modelId = QStringLiteral("sandbox/vision");
    result.answer = true;
    database.insertResults({result});
    // Four files but only three photo records: file 14 has no row. The dialog's "4 photo files"
    // therefore counts files, not photos.
    for (qint64 id : {11, 12, 13, 14})
        services.storage().savePhotoFile(id, QByteArray("jpeg bytes"));
    // Kept in preferences rather than the database. The test checks that clearing the database
    // also clears it.
    LastImportRecord last;
    last.layerId = 101;
    last.layerName = QStringLiteral("Utility Poles");
    last.area = QStringLiteral("North");
    last.finishedAt = QDateTime::currentDateTime();
    last.success = true;
    services.preferences().saveLastImport(last);
}

// Skips sign-in and shows the home screen directly by replacing the navigator's current screen.
HomeScreen *home(AppHarness &harness)
{
    auto *screen = new HomeScreen(harness.app().context());
    harness.app().navigator().replace(screen);
    return screen;
}

// Waits for the first child of type T to be visible. Returns null if that does not happen within
// qWaitFor's default timeout.
template<typename T>
T *waitForDialog(QWidget *parent)
{
    T *found = nullptr;
    const bool shown = QTest::qWaitFor([&] {
        found = parent->findChild<T *>();
        return found && found->isVisible();
    });
    return shown ? found : nullptr;
}

} // namespace

class DataManagementTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Columns: the two checkbox states, whether to press Confirm, the expected confirmation text,
    // the expected notice, and which data should be gone afterwards.
    void clearDataFlow_data()
    {
        QTest::addColumn<bool>("database");
        QTest::addColumn<bool>("files");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<bool>("databaseCleared");
        QTest::addColumn<bool>("filesCleared");
        // The confirmation text is head, then the chosen lines joined by a newline, then tail. For
        // example, "files only" gives head + "• Photo Files (4 files)" + tail.
        const QString head = QStringLiteral("Are you sure you want to clear:\n\n");
        const QString tail = QStringLiteral("\n\nThis action cannot be undone.");
        const QString dbLine = QStringLiteral("• Database (2 features, 3 photo records)\n"
                                              "• Analysis questions and answers (1 questions, 1 analyses)");
        const QString filesLine = QStringLiteral("• Photo Files (4 files)");
        QTest::newRow("both") << true << true << true << head + dbLine + "\n" + filesLine + tail
                              << "Data cleared successfully:\n• Database cleared\n• 4 photo files deleted" << true
                              << true;
        QTest::newRow("database only") << true << false << true << head + dbLine + tail
                                       << "Data cleared successfully:\n• Database cleared" << true << false;
        QTest::newRow("files only") << false << true << true << head + filesLine + tail
                                    << "Data cleared successfully:\n• 4 photo files deleted" << false << true;
        // Same text as "both", but Cancel is pressed, so nothing is cleared and no notice is
        // shown.
        QTest::newRow("both, then Cancel")
            << true << true << false << head + dbLine + "\n" + filesLine + tail << QString() << false << false;
        // With nothing checked, no confirmation appears and a warning notice is expected instead.
        QTest::newRow("neither") << false << false << false << QString() << "Please select at least one option" << false
                                 << false;
    }

    void clearDataFlow()
    {
        QFETCH(bool, database);
        QFETCH(bool, files);
        QFETCH(bool, confirm);
        QFETCH(QString, confirmation);
        QFETCH(QString, notice);
        QFETCH(bool, databaseCleared);
        QFETCH(bool, filesCleared);
        AppHarness harness;
        seed(harness.services());
        HomeScreen *screen = home(harness);

        // The flow is started through the menu action found by object name.
        screen->menu()->findChild<QAction *>(QStringLiteral("clear_data"))->trigger();
        auto *dialog = waitForDialog<ClearDataDialog>(screen);
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("databaseCounts"))->text(),
                 QStringLiteral("2 features, 3 photos, 1 questions, 1 analyses"));
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("photoFileCount"))->text(),
                 QStringLiteral("4 photo files"));
        // Both boxes start checked; each row then sets its own combination.
        QVERIFY(dialog->databaseBox()->isChecked() && dialog->photoFilesBox()->isChecked());
        dialog->databaseBox()->setChecked(database);
        dialog->photoFilesBox()->setChecked(files);
        QTest::mouseClick(dialog->clearButton(), Qt::LeftButton);

        // With nothing selected, the first dialog stays open with a warning and never hands over
        // to the confirmation.
        if (!database && !files) {
            QCOMPARE(harness.lastNotice(), notice);
            QCOMPARE(harness.notices.last().kind, Notices::Kind::Warning);
            QVERIFY(dialog->isVisible());
            QVERIFY(!screen->findChild<ConfirmDialog *>());
        } else {
            auto *confirmDialog = waitForDialog<ConfirmDialog>(screen);
            QVERIFY(confirmDialog);
            QCOMPARE(confirmDialog->windowTitle(), QStringLiteral("Confirm Clear Data"));
            QCOMPARE(confirmDialog->text(), confirmation);
            // The first dialog is gone once the confirmation is shown.
            QTRY_VERIFY(!screen->findChild<ClearDataDialog *>());
            QTest::mouseClick(confirm ? confirmDialog->confirmButton() : confirmDialog->cancelButton(), Qt::LeftButton);
            QTRY_VERIFY(!screen->findChild<ConfirmDialog *>());
            if (confirm) {
                QTRY_COMPARE(harness.lastNotice(), notice);
                // A success notice shown for 3000 ms.
                QCOMPARE(harness.notices.last().kind, Notices::Kind::Success);
                QCOMPARE(harness.notices.last().durationMs, 3000);
                // The actions wait while the files go, and are back after.
                QVERIFY(screen->findChild<QPushButton *>(QStringLiteral("importFeaturesButton"))->isEnabled());
            } else {
                // A short pause gives any late notice a chance to appear before checking that
                // there is none.
                QTest::qWait(20);
                QVERIFY(harness.notices.isEmpty());
                // Cancel does not bring the first dialog back.
                QVERIFY(!screen->findChild<ClearDataDialog *>());
            }
        }

        DatabaseService &db = harness.services().database();
        // Cleared rows are zero; otherwise the seeded counts remain: 2 features, 3 photos, 1
        // question, 1 result, 4 files.
        QCOMPARE(db.getFeatureCount(), databaseCleared ? 0 : 2);
        QCOMPARE(db.getPhotoCount(), databaseCleared ? 0 : 3);
        QCOMPARE(db.getAnalysisQuestionCount(), databaseCleared ? 0 : 1);
        QCOMPARE(db.getAnalysisResultCount(), databaseCleared ? 0 : 1);
        QCOMPARE(harness.services().storage().getPhotoFileCount(), filesCleared ? 0 : 4);
        // The last import goes with the database it described.
        QCOMPARE(harness.services().preferences().getLastImport().has_value(), !databaseCleared);
        QCOMPARE(screen->localDataText(QStringLiteral("lastImport")) == QLatin1String("None yet"), databaseCleared);
    }

    void storageLocationsCopyEitherPath()
    {
        AppHarness harness;
        HomeScreen *screen = home(harness);
        screen->menu()->findChild<QAction *>(QStringLiteral("storage_locations"))->trigger();
        auto *dialog = waitForDialog<StorageLocationsDialog>(screen);
        QVERIFY(dialog);
        const QString databasePath = harness.services().database().getDatabasePath();
        const QString photosPath = harness.services().storage().getPhotosDirectory();
        // Each view shows exactly the path the service reports.
        QCOMPARE(dialog->databasePathView()->toPlainText(), databasePath);
        QCOMPARE(dialog->photosPathView()->toPlainText(), photosPath);
        // The view cannot be edited but its text can still be selected with the mouse.
        QVERIFY(dialog->databasePathView()->isReadOnly());
        QVERIFY(dialog->databasePathView()->textInteractionFlags() & Qt::TextSelectableByMouse);
        QCOMPARE(dialog->copyDatabaseButton()->toolTip(), QStringLiteral("Copy database path"));
        QCOMPARE(dialog->copyPhotosButton()->toolTip(), QStringLiteral("Copy photo storage path"));

        QTest::mouseClick(dialog->copyDatabaseButton(), Qt::LeftButton);
        // Each button copies its own path and shows its own notice. The database copy notice lasts
        // 2000 ms.
        QCOMPARE(QGuiApplication::clipboard()->text(), databasePath);
        QCOMPARE(harness.lastNotice(), QStringLiteral("Database path copied to clipboard"));
        QCOMPARE(harness.notices.last().durationMs, 2000);

        QTest::mouseClick(dialog->copyPhotosButton(), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), photosPath);
        QCOMPARE(harness.lastNotice(), QStringLiteral("Photo storage path copied to clipboard"));
        // Copying leaves the dialog open.
        QVERIFY(dialog->isVisible());
    }
};

QTEST_MAIN(DataManagementTest)
#include "data_management_test.moc"
