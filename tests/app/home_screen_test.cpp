/*
 * Drives the home screen through AppHarness: it signs in through the login screen's fields, then
 * checks the key banner, the round trip to settings, the title-bar email, logout, the menu, the
 * layout at different widths, and the local data card. signIn is the usual entry point. It returns
 * the home screen once that screen tops the navigator, or null if it never does. storeOwnKey saves
 * a key through the preferences service and waits for the save, so a key stored before signing in
 * is in place when the home screen's first check runs. Each slot builds its own harness, so no
 * state carries from one test to the next.
 */
#include "app_harness.h"

#include "entities/analysis_question_entity.h"
#include "entities/feature_entity.h"
#include "platform/settings_store.h"
#include "screens/home_screen.h"
#include "screens/login_screen.h"
#include "screens/settings_screen.h"
#include "services/config_service.h"
#include "services/preferences_service.h"
#include "ui/app_bar.h"
#include "ui/busy_button.h"
#include "ui/confirm_dialog.h"
#include "ui/elided_label.h"
#include "ui/menu.h"
#include "ui/text_field.h"
#include "widgets/clear_data_dialog.h"
#include "widgets/import_dialog.h"

#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

#include <qcorotask.h>

namespace {

// Fills in the harness's known credentials, sets remember-me and clicks sign in, then waits with
// QTest::qWaitFor's default timeout. Callers QVERIFY the result because it is null on timeout.
HomeScreen *signIn(AppHarness &harness, bool remember = false)
{
    auto *screen = harness.top<LoginScreen>();
    screen->emailField()->edit()->setText(QString::fromLatin1(AppHarness::kEmail));
    screen->passwordField()->edit()->setText(QString::fromLatin1(AppHarness::kPassword));
    screen->rememberMe()->setChecked(remember);
    QTest::mouseClick(screen->signInButton(), Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return harness.top<HomeScreen>() != nullptr; }))
        return nullptr;
    return harness.top<HomeScreen>();
}

void storeOwnKey(AppHarness &harness, const QString &key)
{
    PreferencesService preferences = harness.services().preferences();
    // QCoro::waitFor runs the event loop until the save finishes, so the key is stored before the
    // caller goes on.
    QCoro::waitFor(preferences.saveOpenRouterApiKey(key));
}

} // namespace

class HomeScreenTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // A null QString means no key is stored; an empty string is stored, but counts as no key, so
    // the banner stays.
    void keyBannerShowsUntilTheFirstCheckFindsAnOwnKey_data()
    {
        QTest::addColumn<QString>("storedKey");
        QTest::addColumn<bool>("bannerAfterCheck");
        QTest::newRow("no own key") << QString() << true;
        QTest::newRow("own key") << QStringLiteral("sk-or-v1-own") << false;
        QTest::newRow("empty own key counts as none") << QStringLiteral("") << true;
    }

    void keyBannerShowsUntilTheFirstCheckFindsAnOwnKey()
    {
        QFETCH(QString, storedKey);
        QFETCH(bool, bannerAfterCheck);
        AppHarness harness;
        // isNull separates the "no own key" row from the row that stores an empty string.
        if (!storedKey.isNull())
            storeOwnKey(harness, storedKey);
        HomeScreen *home = signIn(harness);
        QVERIFY(home);
        // The key check finishes after the screen shows, so keyWarning is waited for.
        QTRY_COMPARE(home->keyWarning(), bannerAfterCheck);
        QCOMPARE(home->keyBanner()->isVisible(), bannerAfterCheck);
    }

    // The banner's button opens settings. Going back gives no result and leaves the banner. Saving
    // closes with true, and the home screen checks again and hides the banner.
    void settingsSavedFromTheBannerRemovesIt_leavingKeepsIt()
    {
        AppHarness harness;
        HomeScreen *home = signIn(harness);
        QVERIFY(home);
        auto *bannerButton = home->findChild<QPushButton *>(QStringLiteral("bannerSettingsButton"));

        // Leave without saving: no result, the banner stays.
        QTest::mouseClick(bannerButton, Qt::LeftButton);
        auto *settings = harness.top<SettingsScreen>();
        QVERIFY(settings);
        QTRY_VERIFY(!settings->isLoading());
        settings->findChild<AppBar *>()->backButton()->click();
        QTRY_COMPARE(harness.top<HomeScreen>(), home);
        // A short wait gives any late re-check a chance to hide the banner before the test asserts
        // that it is still shown.
        QTest::qWait(20);
        QVERIFY(home->keyBanner()->isVisible());

        // Save: closes with true and the check runs again.
        QTest::mouseClick(bannerButton, Qt::LeftButton);
        settings = harness.top<SettingsScreen>();
        settings->setTiming({std::chrono::milliseconds(1)});
        QTRY_VERIFY(!settings->isLoading());
        settings->keyField()->edit()->setText(QStringLiteral("sk-or-v1-mine"));
        QTest::mouseClick(settings->saveButton(), Qt::LeftButton);
        QTRY_COMPARE(harness.top<HomeScreen>(), home);
        QTRY_VERIFY(!home->keyBanner()->isVisible());
    }

    void titleBarShowsTheSessionEmail()
    {
        AppHarness harness;
        // No user in the session: empty email.
        HomeScreen bare(harness.app().context());
        QCOMPARE(bare.emailLabel()->text(), QString());
        HomeScreen *home = signIn(harness);
        QVERIFY(home);
        QCOMPARE(home->emailLabel()->text(), QString::fromLatin1(AppHarness::kEmail));
        QCOMPARE(bare.emailLabel()->text(), QString::fromLatin1(AppHarness::kEmail));
    }

    // Signs in with remember-me and stores one feature before logging out through the menu's
    // logout action.
    void logoutReturnsToANewSignInScreenAndKeepsData()
    {
        AppHarness harness;
        HomeScreen *home = signIn(harness, true);
        QVERIFY(home);
        FeatureEntity feature;
        feature.layerId = 101;
        feature.primaryId = 7;
        feature.label = QStringLiteral("P-7");
        harness.services().database().insertFeatures({feature});

        QAction *logout = home->menu()->findChild<QAction *>(QStringLiteral("logout"));
        QVERIFY(logout);
        logout->trigger();

        QTRY_VERIFY(harness.top<LoginScreen>());
        // The new sign-in screen is the only screen on the stack.
        QCOMPARE(harness.app().navigator().depth(), 1);
        auto *login = harness.top<LoginScreen>();
        // The stored email went with the session; the remembered password stays.
        QTRY_COMPARE(login->passwordField()->text(), QString::fromLatin1(AppHarness::kPassword));
        QCOMPARE(login->emailField()->text(), QString());
        QVERIFY(login->rememberMe()->isChecked());
        QVERIFY(!harness.app().auth().token().has_value());
        QVERIFY(!harness.app().auth().user().has_value());
        // The feature is still there, so logout keeps local data while clearing the token and the
        // user.
        QCOMPARE(harness.services().database().getFeatureCount(), 1);
        // The secure API token stored under apiToken is removed as well.
        const auto token = QCoro::waitFor(harness.services().settings().readSecure(QStringLiteral("apiToken")));
        QVERIFY(!token.has_value());
    }

    void menuListsTheFourEntriesWithClearDataInRed()
    {
        AppHarness harness;
        HomeScreen *home = signIn(harness);
        QVERIFY(home);
        QStringList entries;
        // Each entry is written as text=data, so both the label and the id the menu dispatches on
        // are checked in order.
        for (QAction *action : home->menu()->actions())
            entries << action->text() + QLatin1Char('=') + action->data().toString();
        QCOMPARE(entries, (QStringList{QStringLiteral("Settings=settings"),
                                       QStringLiteral("Storage Locations=storage_locations"),
                                       QStringLiteral("Clear Data=clear_data"), QStringLiteral("Logout=logout")}));
        // The third entry, Clear Data at index 2, carries the danger property that the style uses
        // for red.
        QVERIFY(home->menu()->actions().at(2)->property("danger").toBool());
    }

    // Only the 1440-wide row is expected to use two columns.
    void wideWindowUsesTwoColumnsAndTheMenuStaysInside_data()
    {
        QTest::addColumn<QSize>("windowSize");
        QTest::addColumn<bool>("twoColumns");
        QTest::newRow("1440 x 900") << QSize(1440, 900) << true;
        QTest::newRow("600 x 500") << QSize(600, 500) << false;
        QTest::newRow("800 x 600") << QSize(800, 600) << false;
    }

    void wideWindowUsesTwoColumnsAndTheMenuStaysInside()
    {
        QFETCH(QSize, windowSize);
        QFETCH(bool, twoColumns);
        // The demo email replaces the harness credentials' address, so sign-in uses it.
        SandboxOptions options = smallSandbox();
        // Long enough that it cannot fit beside the title at 600 wide.
        options.demoEmail = QStringLiteral("a.very.long.inspector.address.for.testing@regional-utilities.example");
        AppHarness harness(options);
        harness.window().resize(windowSize);
        auto *login = harness.top<LoginScreen>();
        login->emailField()->edit()->setText(options.demoEmail);
        login->passwordField()->edit()->setText(QString::fromLatin1(AppHarness::kPassword));
        QTest::mouseClick(login->signInButton(), Qt::LeftButton);
        QTRY_VERIFY(harness.top<HomeScreen>());
        HomeScreen *home = harness.top<HomeScreen>();
        // Waits until the home screen has taken the window's width; processEvents then lets
        // pending layout run before positions are read.
        QTRY_COMPARE(home->width(), windowSize.width());
        QCoreApplication::processEvents();

        QCOMPARE(home->isTwoColumn(), twoColumns);
        QWidget *actions = home->findChild<QWidget *>(QStringLiteral("actionColumn"));
        // Both rectangles are mapped into the home screen's coordinates so they can be compared.
        const QRect actionsRect(actions->mapTo(home, QPoint(0, 0)), actions->size());
        const QRect cardRect(home->localDataCard()->mapTo(home, QPoint(0, 0)), home->localDataCard()->size());
        if (twoColumns) {
            QVERIFY2(cardRect.left() > actionsRect.right(), "the data card stands beside the actions");
            QVERIFY(cardRect.top() < actionsRect.center().y());
        } else {
            QVERIFY2(cardRect.top() > actionsRect.bottom(), "the data card comes under the actions");
            // One under the other, the cards line up on both edges.
            QCOMPARE(cardRect.left(), actionsRect.left());
            QCOMPARE(cardRect.width(), actionsRect.width());
        }
        // Content never runs past the window.
        QVERIFY(cardRect.right() < home->width());

        // The menu opens leftwards from the button, inside the right edge.
        const QPoint menuAt = home->menuPosition();
        // Global x of the window's right edge; the menu's left edge plus its width hint must not
        // pass it.
        const int windowRight = harness.window().mapToGlobal(QPoint(harness.window().width(), 0)).x();
        QVERIFY2(
            menuAt.x() + home->menu()->sizeHint().width() <= windowRight,
            qPrintable(
                QStringLiteral("%1 + %2 > %3").arg(menuAt.x()).arg(home->menu()->sizeHint().width()).arg(windowRight)));
        QVERIFY(menuAt.x() >= harness.window().mapToGlobal(QPoint(0, 0)).x());

        // The email keeps its whole text for the tooltip and for assistive
        // technology, and is elided only when it does not fit.
        QCOMPARE(home->emailLabel()->text(), options.demoEmail);
        QCOMPARE(home->emailLabel()->toolTip(), options.demoEmail);
        // At 800 wide, whether the address is elided depends on the font, so elision is checked
        // only for the other rows.
        if (windowSize.width() == 800)
            return; // whether the address fits beside the title there is the font's business
        QCOMPARE(home->emailLabel()->isElided(), !twoColumns);
        if (!twoColumns)
            QVERIFY(home->emailLabel()->shownText().endsWith(QChar(0x2026)));
    }

    // Follows the card from empty, through an import, a question added elsewhere, and a clear
    // through the two dialogs.
    void localDataCardTellsWhatIsStoredAndFollowsChanges()
    {
        AppHarness harness;
        HomeScreen *home = signIn(harness);
        QVERIFY(home);
        // Nothing stored: the empty state with its own import button.
        QCOMPARE(home->localDataText(QStringLiteral("emptyState")),
                 QStringLiteral("No data yet — import features to start"));
        QCOMPARE(home->localDataText(QStringLiteral("features")), QString());
        auto *emptyImport = home->findChild<QPushButton *>(QStringLiteral("emptyImportButton"));
        QVERIFY(emptyImport && emptyImport->isVisible());

        // An import through the dialog: the card shows its counts and outcome.
        QTest::mouseClick(emptyImport, Qt::LeftButton);
        QTRY_VERIFY(home->findChild<ImportDialog *>() && home->findChild<ImportDialog *>()->isVisible());
        // The dialog deletes itself once it has closed.
        QPointer<ImportDialog> dialog = home->findChild<ImportDialog *>();
        dialog->areaField()->edit()->setText(QStringLiteral("North"));
        QTest::mouseClick(dialog->importButton(), Qt::LeftButton);
        // The dialog deletes itself after closing, so the QPointer may be null; either null or
        // hidden means it closed.
        QTRY_VERIFY(!dialog || !dialog->isVisible());
        DatabaseService &database = harness.services().database();
        QVERIFY(database.getFeatureCount() > 0);
        QTRY_COMPARE(home->localDataText(QStringLiteral("features")), QString::number(database.getFeatureCount()));
        QCOMPARE(home->localDataText(QStringLiteral("photos")), QString::number(database.getPhotoCount()));
        QCOMPARE(home->localDataText(QStringLiteral("questions")), QStringLiteral("0"));
        QCOMPARE(home->findChild<QLabel *>(QStringLiteral("photoCount"))->accessibleName(),
                 QStringLiteral("Photos: %1").arg(database.getPhotoCount()));
        QCOMPARE(home->localDataText(QStringLiteral("emptyState")), QString());
        // The import is expected to use the first configured layer, whose name starts the
        // last-import text.
        const QString layerName = harness.services().config().loadLayers().at(0).name;
        const QString last = home->localDataText(QStringLiteral("lastImport"));
        QVERIFY2(last.startsWith(QStringLiteral("%1, area \"North\"").arg(layerName)), qPrintable(last));
        QVERIFY2(last.contains(QStringLiteral("Completed: %1 features, %2 photos")
                                   .arg(database.getFeatureCount())
                                   .arg(database.getPhotoCount())),
                 qPrintable(last));

        // A question added elsewhere shows when the home screen is back.
        AnalysisQuestionEntity question;
        question.layerId = 101;
        question.fieldName = QStringLiteral("pole_photo");
        question.questionLabel = QStringLiteral("Leaning");
        question.promptTemplate = QStringLiteral("Is the pole leaning?");
        question.answerType = QStringLiteral("boolean");
        // Inserted straight into the database, so the card does not show it until the home screen
        // is back on top.
        database.insertQuestion(question);
        home->triggerMenu(QStringLiteral("settings"));
        QTRY_VERIFY(harness.top<SettingsScreen>());
        // Popping with an invalid QVariant leaves settings as going back would.
        harness.app().navigator().pop(harness.top<SettingsScreen>(), QVariant());
        QTRY_COMPARE(home->localDataText(QStringLiteral("questions")), QStringLiteral("1"));

        // Clearing through the dialogs empties it again, and the last import
        // goes with the data it described.
        home->triggerMenu(QStringLiteral("clear_data"));
        QTRY_VERIFY(home->findChild<ClearDataDialog *>() && home->findChild<ClearDataDialog *>()->isVisible());
        QTest::mouseClick(home->findChild<ClearDataDialog *>()->clearButton(), Qt::LeftButton);
        QTRY_VERIFY(home->findChild<ConfirmDialog *>() && home->findChild<ConfirmDialog *>()->isVisible());
        QTest::mouseClick(home->findChild<ConfirmDialog *>()->confirmButton(), Qt::LeftButton);
        QTRY_COMPARE(home->localDataText(QStringLiteral("emptyState")),
                     QStringLiteral("No data yet — import features to start"));
        QCOMPARE(home->localDataText(QStringLiteral("lastImport")), QStringLiteral("None yet"));
    }

    // The feature is inserted while any dialog the home screen owns is open; the card stays as it
    // was until that dialog closes, and then it is read again.
    void localDataCardIsReadAgainWhenAnyDialogItOpenedCloses()
    {
        AppHarness harness;
        HomeScreen *home = signIn(harness);
        QVERIFY(home);
        // Any dialog, also one the home screen does not know by name.
        auto *dialog = new QDialog(home);
        dialog->show();
        FeatureEntity feature;
        feature.layerId = 101;
        feature.primaryId = 9;
        harness.services().database().insertFeatures({feature});
        QCOMPARE(home->localDataText(QStringLiteral("features")), QString());
        dialog->reject();
        QTRY_COMPARE(home->localDataText(QStringLiteral("features")), QStringLiteral("1"));
    }

    // A last-import value that is not valid JSON is ignored, and the card shows "None yet"
    // instead.
    void damagedLastImportRecordIsIgnored()
    {
        AppHarness harness;
        harness.services().settings().setValue(QString::fromLatin1(PreferencesService::kLastImportKey),
                                               QStringLiteral("{not json"));
        HomeScreen *home = signIn(harness);
        QVERIFY(home);
        QCOMPARE(home->localDataText(QStringLiteral("lastImport")), QStringLiteral("None yet"));
    }
};

// QTEST_MAIN supplies the QApplication; the moc include is needed for the Q_OBJECT class declared
// in this .cpp.
QTEST_MAIN(HomeScreenTest)
#include "home_screen_test.moc"
