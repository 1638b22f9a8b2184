// Keys and focus of every screen and dialog, one table per screen:
// {key, expected effect}. The first row of each table is the focus the
// screen opens with; the tab rows walk the whole chain.

#include "app_harness.h"

#include "providers/auth_provider.h"
#include "screens/analysis_report_screen.h"
#include "screens/home_screen.h"
#include "screens/login_screen.h"
#include "screens/photo_viewer_screen.h"
#include "screens/question_config_screen.h"
#include "screens/settings_screen.h"
#include "services/import_service.h"
#include "theme/app_theme.h"
#include "ui/app_menu_bar.h"
#include "ui/busy_button.h"
#include "ui/confirm_dialog.h"
#include "ui/menu.h"
#include "ui/notices.h"
#include "ui/shortcuts.h"
#include "ui/text_field.h"
#include "widgets/clear_data_dialog.h"
#include "widgets/import_dialog.h"
#include "widgets/photo_dialog.h"
#include "widgets/question_editor_dialog.h"
#include "widgets/shortcuts_dialog.h"
#include "widgets/storage_locations_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QShortcut>
#include <QStandardPaths>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>

namespace {

// One key click for a table row, stored as a plain int plus modifiers so QTest columns can carry
// it; a default-built KeyPress{} presses nothing, which leaves focus exactly where the screen or
// the row's own setup put it.
struct KeyPress
{
    int key = 0; // 0: no key, only the opening focus is checked
    // Combined with key, e.g. KeyPress{Qt::Key_I, Qt::ControlModifier} is Ctrl+I; rows that leave
    // this out send the bare key.
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

// QApplication::focusWidget is null whenever no application window is active, so every focus check
// depends on activate() having succeeded first.
QWidget *focused()
{
    return QApplication::focusWidget();
}

QString focusedName()
{
    return focused() ? focused()->objectName() : QStringLiteral("<none>");
}

// Sends the key to whatever holds focus rather than to a chosen widget, so a row tests the real
// routing from the focused control. A key of 0 returns before the focus check, so opening-focus
// rows never fail here.
void press(const KeyPress &keys)
{
    if (keys.key == 0)
        return;
    QWidget *target = focused();
    // QVERIFY2 in a void helper records the failure and returns from press only; the calling test
    // goes on to its own checks.
    QVERIFY2(target, "nothing has focus");
    // KeyPress keeps the key as an int, so it is cast back to Qt::Key for QTest.
    QTest::keyClick(target, static_cast<Qt::Key>(keys.key), keys.modifiers);
}

// Returns true only once the window is both exposed and the application's active window. A focus
// check needs this, because focusWidget stays null for a window that is not active.
bool activate(QWidget *window)
{
    if (!QTest::qWaitForWindowExposed(window))
        return false;
    window->activateWindow();
    // The request to the window system gets 500 ms; if the window is still not active,
    // setActiveWindow forces it, and the final wait uses QTest's default timeout.
    if (!QTest::qWaitFor([&] { return QApplication::activeWindow() == window; }, 500))
        QApplication::setActiveWindow(window);
    return QTest::qWaitFor([&] { return QApplication::activeWindow() == window; });
}

// The distinct widgets Tab visits from the current focus until it comes
// back round (or 40 presses). A label with a link keeps focus for one more
// Tab, to highlight the link: that is not a new stop.
QList<QWidget *> tabChain()
{
    QList<QWidget *> chain;
    // Stops after 40 presses or as soon as nothing has focus, so a chain that never wraps still
    // ends.
    for (int i = 0; i < 40 && focused(); ++i) {
        // The same widget still has focus after a Tab: press again without recording it. E.g.
        // chain [email, link] with the link label still focused gives one more Tab and no new
        // entry.
        if (!chain.isEmpty() && chain.last() == focused()) {
            QTest::keyClick(focused(), Qt::Key_Tab);
            continue;
        }
        // Reaching any recorded widget again means the cycle is complete. E.g. A, B, C, then A
        // again breaks with [A, B, C], and focus is left on A.
        if (chain.contains(focused()))
            break;
        // Recorded in visiting order, each widget once.
        chain.append(focused());
        QTest::keyClick(focused(), Qt::Key_Tab);
    }
    return chain;
}

// Every stop of the chain is a visible, enabled control that assistive
// technology can name; the wanted ones are all in it.
void checkTabChain(const QStringList &wanted)
{
    // The walk starts from the current focus, so callers set focus on the first control before
    // calling; afterwards focus sits on the stop that repeated.
    const QList<QWidget *> chain = tabChain();
    QStringList names;
    for (QWidget *widget : chain) {
        names.append(widget->objectName());
        // Hidden or disabled widgets must never receive Tab focus; the object name shows which one
        // did.
        QVERIFY2(widget->isVisible() && widget->isEnabled(), qPrintable(widget->objectName()));
        const auto *button = qobject_cast<QAbstractButton *>(widget);
        // A stop counts as named if it has an accessible name, or if it is a button with visible
        // text; e.g. a line edit with only placeholder text fails unless accessibleName is set.
        const bool named = !widget->accessibleName().isEmpty() || (button && !button->text().isEmpty());
        QVERIFY2(named, qPrintable(QStringLiteral("tab stop without a name: %1 (%2)")
                                       .arg(widget->objectName(), widget->metaObject()->className())));
    }
    // Only membership is checked: order is not, and extra stops are allowed. Rows that care about
    // adjacency test it separately.
    for (const QString &name : wanted)
        QVERIFY2(names.contains(name), qPrintable(QStringLiteral("%1 not in %2").arg(name, names.join(u','))));
}

// findChildren searches all descendants, but only QLineEdit selections count; text selected in any
// other kind of widget is not seen here.
bool anyTextSelected(QWidget *root)
{
    for (QLineEdit *edit : root->findChildren<QLineEdit *>()) {
        if (edit->hasSelectedText())
            return true;
    }
    return false;
}

// Polls with QTest's default timeout until a descendant of the given type exists and is visible.
// It returns nullptr if that never happens, and every caller wraps the result in QVERIFY.
template<typename Dialog>
Dialog *waitForDialog(QWidget *parent)
{
    if (!QTest::qWaitFor([&] {
            auto *dialog = parent->findChild<Dialog *>();
            return dialog && dialog->isVisible();
        }))
        return nullptr;
    return parent->findChild<Dialog *>();
}

} // namespace

// Registers KeyPress with the meta-type system so that QTest::addColumn<KeyPress> and QFETCH can
// store and read it.
Q_DECLARE_METATYPE(KeyPress)

class KeyboardFocusTest : public QObject
{
    Q_OBJECT

private slots:
    // QStandardPaths test mode points standard locations at test directories, so paths such as the
    // photo directory compared below are test paths, not the user's own.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // focusFirst names the control that gets focus before the key is pressed. An empty string
    // matches no branch, so the screen's own opening focus is what gets tested.
    void signInScreen_data()
    {
        QTest::addColumn<QString>("focusFirst");
        QTest::addColumn<KeyPress>("keys");
        QTest::addColumn<QString>("effect");
        QTest::newRow("opens on the email") << QString() << KeyPress{} << "emailFocused";
        QTest::newRow("Enter in email moves on") << "email" << KeyPress{Qt::Key_Return} << "passwordFocused";
        QTest::newRow("Enter in password signs in") << "password" << KeyPress{Qt::Key_Return} << "signedIn";
        QTest::newRow("Enter on the focused Sign In signs in") << "signIn" << KeyPress{Qt::Key_Return} << "signedIn";
        QTest::newRow("Tab reaches every control") << "email" << KeyPress{} << "tabChain";
        QTest::newRow("Space on the eye shows the password") << "eye" << KeyPress{Qt::Key_Space} << "passwordShown";
        QTest::newRow("a busy button keeps the text unselected")
            << "signIn" << KeyPress{Qt::Key_Space} << "busyKeepsTextUnselected";
    }

    void signInScreen()
    {
        QFETCH(QString, focusFirst);
        QFETCH(KeyPress, keys);
        QFETCH(QString, effect);
        // Each row builds its own harness, so focus and sign-in state never carry over from one
        // row to the next.
        SandboxOptions options = smallSandbox();
        // Long enough to look at the busy button.
        options.latency = std::chrono::milliseconds(effect == QLatin1String("busyKeepsTextUnselected") ? 400 : 0);
        AppHarness harness(options);
        QVERIFY(activate(&harness.window()));
        auto *screen = harness.top<LoginScreen>();
        QVERIFY(screen);
        // Both fields are filled before any key is pressed, so the Enter and Sign In rows have
        // credentials. Setting text this way does not move focus.
        screen->emailField()->edit()->setText(QString::fromLatin1(AppHarness::kEmail));
        screen->passwordField()->edit()->setText(QString::fromLatin1(AppHarness::kPassword));
        QWidget *eye = screen->passwordField()->obscureToggleButton();
        QVERIFY(eye);
        // Qt::TabFocusReason makes this look like keyboard navigation. On a QLineEdit that reason
        // also selects its whole text, which is the kind of selection anyTextSelected detects.
        if (focusFirst == QLatin1String("email"))
            screen->emailField()->edit()->setFocus(Qt::TabFocusReason);
        else if (focusFirst == QLatin1String("password"))
            screen->passwordField()->edit()->setFocus(Qt::TabFocusReason);
        else if (focusFirst == QLatin1String("eye"))
            eye->setFocus(Qt::TabFocusReason);
        else if (focusFirst == QLatin1String("signIn"))
            screen->signInButton()->setFocus(Qt::TabFocusReason);
        press(keys);

        if (effect == QLatin1String("emailFocused")) {
            // Polled, because the opening focus may arrive after the window becomes active.
            QTRY_COMPARE(focused(), screen->emailField()->edit());
        } else if (effect == QLatin1String("passwordFocused")) {
            // A plain compare: the move to the password field must already have happened when the
            // key click returns.
            QCOMPARE(focused(), screen->passwordField()->edit());
        } else if (effect == QLatin1String("signedIn")) {
            // Passes once the home screen is the top of the navigation stack, which shows the
            // sign-in went through.
            QTRY_VERIFY(harness.top<HomeScreen>());
        } else if (effect == QLatin1String("tabChain")) {
            checkTabChain(
                {QStringLiteral("obscureToggleButton"), QStringLiteral("rememberMe"), QStringLiteral("signInButton")});
            // The eye comes right after the password it belongs to.
            screen->passwordField()->edit()->setFocus(Qt::TabFocusReason);
            QTest::keyClick(focused(), Qt::Key_Tab);
            QCOMPARE(focused(), eye);
        } else if (effect == QLatin1String("passwordShown")) {
            // Space both reveals the password and leaves focus on the eye, so a second Space would
            // hide it again.
            QVERIFY(!screen->passwordField()->isObscured());
            QCOMPARE(focused(), eye);
            // The focused eye shows a ring in the brand colour; unfocused, none.
            const auto ringShown = [eye] {
                const QImage image = eye->grab().toImage();
                const QColor brand = AppTheme::brandBlue();
                for (int y = 0; y < image.height(); ++y) {
                    for (int x = 0; x < image.width(); ++x) {
                        const QColor pixel = image.pixelColor(x, y);
                        if (std::abs(pixel.red() - brand.red()) + std::abs(pixel.green() - brand.green())
                                + std::abs(pixel.blue() - brand.blue())
                            < 24)
                            return true;
                    }
                }
                return false;
            };
            QVERIFY(ringShown());
            // Moving focus away must remove the ring; grab() renders the widget as it is now, so
            // the second call sees the unfocused look.
            screen->emailField()->edit()->setFocus(Qt::TabFocusReason);
            QVERIFY(!ringShown());
        } else if (effect == QLatin1String("busyKeepsTextUnselected")) {
            // Space on the Sign In button starts sign-in; the 400 ms latency keeps loading true
            // while the checks below run.
            QTRY_VERIFY(harness.app().auth().isLoading());
            QVERIFY(!screen->signInButton()->isEnabled());
            // While the button is disabled, focus must not have fallen into a text field, where a
            // Tab focus reason would select its text.
            QVERIFY2(!qobject_cast<QLineEdit *>(focused()), qPrintable(focusedName()));
            QVERIFY(!anyTextSelected(screen));
            // Typing now changes nothing the user entered.
            QTest::keyClick(focused(), Qt::Key_X);
            QCOMPARE(screen->emailField()->text(), QString::fromLatin1(AppHarness::kEmail));
            QTRY_VERIFY(harness.top<HomeScreen>());
        } else {
            // An effect name no branch handles fails the row, so a mistyped name in the table
            // cannot pass silently.
            QFAIL(qPrintable(effect));
        }
    }

    // One key can lead to different effects depending on where focus starts; here only the menu
    // row moves focus before the key.
    void homeScreen_data()
    {
        QTest::addColumn<KeyPress>("keys");
        QTest::addColumn<QString>("effect");
        QTest::newRow("opens on the import button") << KeyPress{} << "importFocused";
        QTest::newRow("Enter on the focused action runs it") << KeyPress{Qt::Key_Return} << "importDialog";
        QTest::newRow("Ctrl+I opens the import dialog") << KeyPress{Qt::Key_I, Qt::ControlModifier} << "importDialog";
        QTest::newRow("Ctrl+, opens the settings") << KeyPress{Qt::Key_Comma, Qt::ControlModifier} << "settings";
        QTest::newRow("Ctrl+Q quits") << KeyPress{Qt::Key_Q, Qt::ControlModifier} << "quit";
        QTest::newRow("Tab reaches every control") << KeyPress{} << "tabChain";
        QTest::newRow("Enter on the menu button opens the menu at its first entry")
            << KeyPress{Qt::Key_Return} << "menuFromKeyboard";
        QTest::newRow("shortcuts are named in menu and tooltips") << KeyPress{} << "shortcutsShown";
    }

    void homeScreen()
    {
        QFETCH(KeyPress, keys);
        QFETCH(QString, effect);
        AppHarness harness;
        // Signs in through the harness before the window is activated, so focus is checked on the
        // home screen rather than on sign-in.
        HomeScreen *home = signedInHome(harness);
        QVERIFY(activate(&harness.window()));
        // press() needs a focused target, so this waits until the home screen has placed its
        // opening focus.
        QTRY_VERIFY(focused());
        if (effect == QLatin1String("menuFromKeyboard"))
            home->menuButton()->setFocus(Qt::TabFocusReason);
        press(keys);

        if (effect == QLatin1String("menuFromKeyboard")) {
            // Return on the focused menu button must open the menu.
            QTRY_VERIFY(home->menu()->isVisible());
            // Opened from the keyboard, the menu already highlights its first action, so arrow
            // keys start from there.
            QCOMPARE(home->menu()->activeAction(), home->menu()->actions().value(0));
            // Escape goes to the menu itself, because an open popup takes the keys.
            QTest::keyClick(home->menu(), Qt::Key_Escape);
            QTRY_VERIFY(!home->menu()->isVisible());
        } else if (effect == QLatin1String("importFocused")) {
            QCOMPARE(focusedName(), QStringLiteral("importFeaturesButton"));
        } else if (effect == QLatin1String("importDialog")) {
            QVERIFY(waitForDialog<ImportDialog>(home));
        } else if (effect == QLatin1String("settings")) {
            QTRY_VERIFY(harness.top<SettingsScreen>());
        } else if (effect == QLatin1String("quit")) {
            // Ctrl+Q ends with the main window hidden.
            QTRY_VERIFY(!harness.window().isVisible());
        } else if (effect == QLatin1String("tabChain")) {
            checkTabChain({QStringLiteral("menuButton"), QStringLiteral("importFeaturesButton"),
                           QStringLiteral("viewPhotosButton"), QStringLiteral("bannerSettingsButton"),
                           QStringLiteral("configureQuestionsButton"), QStringLiteral("runBatchButton"),
                           QStringLiteral("viewReportButton")});
        } else if (effect == QLatin1String("shortcutsShown")) {
            // The settings action is found by object name among the menu's children.
            QAction *settings = home->menu()->findChild<QAction *>(QStringLiteral("settings"));
            QCOMPARE(settings->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
            const QString importTip = home->findChild<QPushButton *>(QStringLiteral("importFeaturesButton"))->toolTip();
            // Tooltips are compared with the NativeText form, so the test follows the platform's
            // way of writing the key.
            QVERIFY2(importTip.contains(QKeySequence(Qt::CTRL | Qt::Key_I).toString(QKeySequence::NativeText)),
                     qPrintable(importTip));
            QVERIFY2(home->menuButton()->toolTip().contains(
                         QKeySequence(Qt::CTRL | Qt::Key_Q).toString(QKeySequence::NativeText)),
                     qPrintable(home->menuButton()->toolTip()));
        } else {
            QFAIL(qPrintable(effect));
        }
    }

    // area is typed into the area field before the key. A null string types nothing, while "  " is
    // typed and must still count as no area.
    void importDialog_data()
    {
        QTest::addColumn<QString>("area");
        QTest::addColumn<KeyPress>("keys");
        QTest::addColumn<QString>("effect");
        QTest::newRow("opens on the area") << QString() << KeyPress{} << "areaFocused";
        QTest::newRow("Enter with an area imports") << "North" << KeyPress{Qt::Key_Return} << "imported";
        QTest::newRow("Enter without an area does nothing") << "  " << KeyPress{Qt::Key_Return} << "nothing";
        QTest::newRow("Escape at rest closes") << QString() << KeyPress{Qt::Key_Escape} << "closed";
        QTest::newRow("Enter on the focused Cancel closes") << QString() << KeyPress{} << "enterOnCancel";
        QTest::newRow("Enter on the focused Import imports") << "North" << KeyPress{} << "enterOnImport";
        QTest::newRow("Escape while importing asks first") << "District" << KeyPress{} << "escapeAsks";
        QTest::newRow("Tab reaches every control") << QString() << KeyPress{} << "tabChain";
        QTest::newRow("an input error shows beside the field, over the dialog")
            << "  " << KeyPress{} << "errorBesideField";
    }

    void importDialog()
    {
        QFETCH(QString, area);
        QFETCH(KeyPress, keys);
        QFETCH(QString, effect);
        SandboxOptions options = smallSandbox();
        // 60 photos per layer gives an import enough work to report progress. The 30 ms latency,
        // used only in the escape row, keeps the import running when Escape arrives.
        options.photosPerLayer = 60;
        options.latency = std::chrono::milliseconds(effect == QLatin1String("escapeAsks") ? 30 : 0);
        AppHarness harness(options);
        HomeScreen *home = signedInHome(harness);
        QVERIFY(activate(&harness.window()));
        // Opened with the mouse, so the dialog's focus comes from the dialog itself and not from a
        // key press.
        QTest::mouseClick(home->findChild<QPushButton *>(QStringLiteral("importFeaturesButton")), Qt::LeftButton);
        ImportDialog *dialog = waitForDialog<ImportDialog>(home);
        QVERIFY(dialog);
        // The home screen deletes a dialog once it has closed.
        const QPointer<QDialog> alive(dialog);
        QVERIFY(activate(dialog));
        // isNull, not isEmpty: the whitespace area "  " must still be typed.
        if (!area.isNull())
            QTest::keyClicks(dialog->areaField()->edit(), area);
        press(keys);

        if (effect == QLatin1String("areaFocused")) {
            QCOMPARE(focused(), dialog->areaField()->edit());
        } else if (effect == QLatin1String("imported")) {
            // Enter imports and closes the dialog, and a completion notice follows.
            QTRY_VERIFY(!alive || !alive->isVisible());
            QTRY_VERIFY(harness.lastNotice().startsWith(QLatin1String("Import completed:")));
        } else if (effect == QLatin1String("nothing")) {
            // Absence of an effect cannot be polled for, so the test waits a fixed 50 ms and then
            // checks that nothing started.
            QTest::qWait(50);
            QVERIFY(dialog->isVisible());
            QVERIFY(!dialog->importRun().isRunning());
            QVERIFY(harness.notices.isEmpty());
        } else if (effect == QLatin1String("closed")) {
            QTRY_VERIFY(!alive || !alive->isVisible());
        } else if (effect == QLatin1String("enterOnCancel") || effect == QLatin1String("enterOnImport")) {
            // Rows with no key in the table focus the button here and press Return on it directly.
            QPushButton *button = effect == QLatin1String("enterOnCancel")
                                      ? dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"))
                                      : dialog->importButton();
            button->setFocus(Qt::TabFocusReason);
            QTest::keyClick(button, Qt::Key_Return);
            QTRY_VERIFY(!alive || !alive->isVisible());
            if (effect == QLatin1String("enterOnImport"))
                QTRY_VERIFY(harness.lastNotice().startsWith(QLatin1String("Import completed:")));
            else
                QVERIFY(harness.notices.isEmpty());
        } else if (effect == QLatin1String("escapeAsks")) {
            QTest::mouseClick(dialog->importButton(), Qt::LeftButton);
            // A nonzero photo total shows the import has really started before Escape is sent.
            QTRY_VERIFY(dialog->importRun().lastProgress().photosTotal > 0);
            QTest::keyClick(dialog, Qt::Key_Escape);
            // The question opens as a child of the import dialog, not of the home screen.
            auto *question = waitForDialog<ConfirmDialog>(dialog);
            QVERIFY(question);
            QCOMPARE(question->windowTitle(), QStringLiteral("Stop Import"));
            // Still running while the question is open.
            QVERIFY(dialog->isVisible());
            QVERIFY(dialog->importRun().isRunning());
            // Confirming stops the import, closes the dialog and leaves a cancelled notice instead
            // of a completed one.
            QTest::mouseClick(question->confirmButton(), Qt::LeftButton);
            QTRY_VERIFY(!alive || !alive->isVisible());
            QVERIFY2(harness.lastNotice().startsWith(QLatin1String("Import cancelled:")),
                     qPrintable(harness.lastNotice()));
        } else if (effect == QLatin1String("tabChain")) {
            checkTabChain({QStringLiteral("layerBox"), QStringLiteral("onlyNewPhotosBox"),
                           QStringLiteral("cancelButton"), QStringLiteral("importButton")});
        } else if (effect == QLatin1String("errorBesideField")) {
            // Kept so the test can confirm the error text did not resize the dialog.
            const int heightBefore = dialog->height();
            QTest::mouseClick(dialog->importButton(), Qt::LeftButton);
            QCOMPARE(dialog->areaField()->error(), QStringLiteral("Please enter an area label"));
            QCOMPARE(harness.lastNotice(), QStringLiteral("Please enter an area label"));
            // The notice is shown over the dialog rather than over the main window, so it stays
            // visible above the dialog.
            QCOMPARE(harness.app().notices().shownOver(), dialog);
            // Room was kept for the message: nothing moved.
            QCOMPARE(dialog->height(), heightBefore);
            // Typing any character into the field clears its error.
            QTest::keyClick(dialog->areaField()->edit(), Qt::Key_N);
            QCOMPARE(dialog->areaField()->error(), QString());
        } else {
            QFAIL(qPrintable(effect));
        }
    }

    void settingsScreen_data()
    {
        // key is typed into the API key field after settings finish loading; null types nothing
        // and "   " counts as no key.
        QTest::addColumn<QString>("key");
        QTest::addColumn<KeyPress>("keys");
        QTest::addColumn<QString>("effect");
        QTest::newRow("opens on the key field") << QString() << KeyPress{} << "keyFocused";
        QTest::newRow("Enter in the key field tests it")
            << "sandbox-key" << KeyPress{Qt::Key_Return} << "connectionTested";
        QTest::newRow("Enter without a key shows the error beside it")
            << "   " << KeyPress{Qt::Key_Return} << "errorBesideField";
        QTest::newRow("Escape goes back") << QString() << KeyPress{Qt::Key_Escape} << "back";
        QTest::newRow("Alt+Left goes back") << QString() << KeyPress{Qt::Key_Left, Qt::AltModifier} << "back";
        QTest::newRow("Tab reaches every control") << QString() << KeyPress{} << "tabChain";
        QTest::newRow("a busy button keeps the text unselected: Test Connection")
            << "sandbox-key" << KeyPress{} << "testBusyKeepsTextUnselected";
        QTest::newRow("a busy button keeps the text unselected: Save")
            << "sk-or-v1-mine" << KeyPress{} << "saveBusyKeepsTextUnselected";
    }

    void settingsScreen()
    {
        QFETCH(QString, key);
        QFETCH(KeyPress, keys);
        QFETCH(QString, effect);
        ChatSandboxOptions chat;
        // A 300 ms chat delay keeps Test Connection busy long enough to be seen busy.
        chat.delay = std::chrono::milliseconds(300);
        AppHarness harness(smallSandbox(), chat);
        HomeScreen *home = signedInHome(harness);
        QVERIFY(activate(&harness.window()));
        // Ctrl+, is sent from the home screen's focus, so opening settings goes through the
        // shortcut rather than a direct call.
        QTest::keyClick(focused(), Qt::Key_Comma, Qt::ControlModifier);
        auto *settings = harness.top<SettingsScreen>();
        QVERIFY(settings);
        settings->setTiming({std::chrono::milliseconds(200)});
        // Loading must finish before checking focus, since the key field only receives focus after
        // that.
        QTRY_VERIFY(!settings->isLoading());
        QTRY_COMPARE(focused(), settings->keyField()->edit());
        if (!key.isNull())
            QTest::keyClicks(settings->keyField()->edit(), key);
        press(keys);

        if (effect == QLatin1String("keyFocused")) {
            QCOMPARE(focused(), settings->keyField()->edit());
        } else if (effect == QLatin1String("connectionTested")) {
            // Right after Enter the test button is still busy, because of the 300 ms delay.
            QVERIFY(settings->testButton()->isBusy());
            QTRY_COMPARE(harness.lastNotice(), QStringLiteral("Connection successful! API key is valid."));
        } else if (effect == QLatin1String("errorBesideField")) {
            // Whitespace only counts as no key: the error appears beside the field and also as a
            // notice.
            QCOMPARE(settings->keyField()->error(), QStringLiteral("Please enter an API key first"));
            QCOMPARE(harness.lastNotice(), QStringLiteral("Please enter an API key first"));
            QTest::keyClick(settings->keyField()->edit(), Qt::Key_A);
            QCOMPARE(settings->keyField()->error(), QString());
        } else if (effect == QLatin1String("back")) {
            QTRY_COMPARE(harness.top<HomeScreen>(), home);
        } else if (effect == QLatin1String("tabChain")) {
            checkTabChain({QStringLiteral("backButton"), QStringLiteral("obscureToggleButton"),
                           QStringLiteral("keyPageLink"), QStringLiteral("testConnectionButton"),
                           QStringLiteral("saveButton")});
        } else if (effect == QLatin1String("testBusyKeepsTextUnselected")
                   || effect == QLatin1String("saveBusyKeepsTextUnselected")) {
            // The row name picks the button: the test rows use Test Connection, the save rows use
            // Save.
            BusyButton *button =
                effect.startsWith(QLatin1String("test")) ? settings->testButton() : settings->saveButton();
            button->setFocus(Qt::TabFocusReason);
            // Space on the focused button starts its action.
            QTest::keyClick(button, Qt::Key_Space);
            // Saving may be over at once; what matters is where focus is.
            QVERIFY(button->isBusy() || button == settings->saveButton());
            QVERIFY2(!qobject_cast<QLineEdit *>(focused()), qPrintable(focusedName()));
            QVERIFY(!anyTextSelected(settings));
            QTest::keyClick(focused(), Qt::Key_X);
            // The X typed above must not reach the key field: its text stays exactly what was
            // typed in.
            QCOMPARE(settings->keyField()->text(), key);
            // Test Connection returns focus to itself when it finishes, while Save ends by going
            // back to the home screen.
            if (button == settings->testButton()) {
                // Focus comes back to the button once it is done.
                QTRY_VERIFY(!button->isBusy());
                QCOMPARE(focused(), button);
            } else {
                QTRY_COMPARE(harness.top<HomeScreen>(), home);
            }
        } else {
            QFAIL(qPrintable(effect));
        }
    }

    void clearDataDialog_data()
    {
        // untickBoth clears both choices before the key, to produce the nothing-chosen error.
        QTest::addColumn<bool>("untickBoth");
        QTest::addColumn<KeyPress>("keys");
        QTest::addColumn<QString>("effect");
        QTest::newRow("opens on the first choice") << false << KeyPress{} << "databaseFocused";
        QTest::newRow("Space toggles the focused choice") << false << KeyPress{Qt::Key_Space} << "databaseUnticked";
        QTest::newRow("Escape closes without clearing") << false << KeyPress{Qt::Key_Escape} << "closed";
        QTest::newRow("Enter asks for the confirmation") << false << KeyPress{Qt::Key_Return} << "confirmation";
        QTest::newRow("Enter with nothing chosen shows the error beside the choices")
            << true << KeyPress{Qt::Key_Return} << "choiceError";
        QTest::newRow("Tab reaches every control") << false << KeyPress{} << "tabChain";
    }

    void clearDataDialog()
    {
        QFETCH(bool, untickBoth);
        QFETCH(KeyPress, keys);
        QFETCH(QString, effect);
        AppHarness harness;
        HomeScreen *home = signedInHome(harness);
        QVERIFY(activate(&harness.window()));
        // Opened through the menu command by its name, not through a key.
        home->triggerMenu(QStringLiteral("clear_data"));
        auto *dialog = waitForDialog<ClearDataDialog>(home);
        QVERIFY(dialog);
        const QPointer<QDialog> alive(dialog);
        QVERIFY(activate(dialog));
        if (untickBoth) {
            // setChecked does not move focus, so focus stays on the database choice where the
            // dialog opened.
            dialog->databaseBox()->setChecked(false);
            dialog->photoFilesBox()->setChecked(false);
        }
        press(keys);

        if (effect == QLatin1String("databaseFocused")) {
            QCOMPARE(focused(), dialog->databaseBox());
        } else if (effect == QLatin1String("databaseUnticked")) {
            QVERIFY(!dialog->databaseBox()->isChecked());
        } else if (effect == QLatin1String("closed")) {
            QTRY_VERIFY(!alive || !alive->isVisible());
            // Escape must close without ever opening the confirmation step.
            QVERIFY(!home->findChild<ConfirmDialog *>());
        } else if (effect == QLatin1String("confirmation")) {
            auto *confirm = waitForDialog<ConfirmDialog>(home);
            QVERIFY(confirm);
            // Its safe answer is the one Enter gives.
            QVERIFY(confirm->cancelButton()->isDefault());
            // Closes the confirmation with its cancel answer, so nothing is cleared.
            confirm->reject();
        } else if (effect == QLatin1String("choiceError")) {
            QVERIFY(dialog->isVisible());
            QCOMPARE(dialog->choiceError()->text(), QStringLiteral("Please select at least one option"));
            QCOMPARE(harness.lastNotice(), QStringLiteral("Please select at least one option"));
            QCOMPARE(harness.app().notices().shownOver(), dialog);
            // Space on a choice ticks it again and clears the error text at once.
            QTest::keyClick(dialog->databaseBox(), Qt::Key_Space);
            QCOMPARE(dialog->choiceError()->text(), QString());
        } else if (effect == QLatin1String("tabChain")) {
            // Object names differ from the accessors: databaseBox() is "clearDatabaseBox".
            checkTabChain({QStringLiteral("clearDatabaseBox"), QStringLiteral("clearPhotoFilesBox"),
                           QStringLiteral("cancelButton"), QStringLiteral("clearButton")});
        } else {
            QFAIL(qPrintable(effect));
        }
    }

    void storageLocationsDialog_data()
    {
        QTest::addColumn<KeyPress>("keys");
        QTest::addColumn<QString>("effect");
        QTest::newRow("opens on Close") << KeyPress{} << "closeFocused";
        QTest::newRow("Enter closes") << KeyPress{Qt::Key_Return} << "closed";
        QTest::newRow("Escape closes") << KeyPress{Qt::Key_Escape} << "closed";
        QTest::newRow("Tab reaches both copy buttons") << KeyPress{} << "tabChain";
        // No key in the table; the branch focuses the photos copy button and presses Space on it
        // itself.
        QTest::newRow("Space on a copy button copies") << KeyPress{} << "copied";
    }

    void storageLocationsDialog()
    {
        QFETCH(KeyPress, keys);
        QFETCH(QString, effect);
        AppHarness harness;
        HomeScreen *home = signedInHome(harness);
        QVERIFY(activate(&harness.window()));
        home->triggerMenu(QStringLiteral("storage_locations"));
        auto *dialog = waitForDialog<StorageLocationsDialog>(home);
        QVERIFY(dialog);
        const QPointer<QDialog> alive(dialog);
        QVERIFY(activate(dialog));
        press(keys);

        if (effect == QLatin1String("closeFocused")) {
            QCOMPARE(focusedName(), QStringLiteral("closeButton"));
        } else if (effect == QLatin1String("closed")) {
            QTRY_VERIFY(!alive || !alive->isVisible());
        } else if (effect == QLatin1String("tabChain")) {
            checkTabChain(
                {QStringLiteral("copyDatabasePath"), QStringLiteral("copyPhotosPath"), QStringLiteral("closeButton")});
        } else if (effect == QLatin1String("copied")) {
            auto *copy = dialog->findChild<QToolButton *>(QStringLiteral("copyPhotosPath"));
            copy->setFocus(Qt::TabFocusReason);
            QTest::keyClick(copy, Qt::Key_Space);
            // Polled, because the clipboard may update asynchronously; it must hold exactly the
            // storage service's photos directory.
            QTRY_COMPARE(QGuiApplication::clipboard()->text(), harness.services().storage().getPhotosDirectory());
            QCOMPARE(harness.lastNotice(), QStringLiteral("Photo storage path copied to clipboard"));
            // The confirmation notice is shown over the dialog, not behind it.
            QCOMPARE(harness.app().notices().shownOver(), dialog);
        } else {
            QFAIL(qPrintable(effect));
        }
    }

    // The menu bar's entries in their menus; before sign-in only what needs
    // no data works; after it, a home-screen command from another screen
    // goes back home first, and the commands of one screen work only there.
    void menuBarReachesTheCommands()
    {
        // No sign-in yet: the first checks run before any data exists.
        AppHarness harness;
        AppMenuBar &bar = harness.app().menuBar();
        QStringList menus;
        // Each top-level action carries its submenu. Separators are left out and each menu becomes
        // "Title:entry|entry", e.g. "&Help:Keyboard Shortcuts|About".
        for (QAction *menu : bar.actions()) {
            QStringList entries;
            for (QAction *action : menu->menu()->actions()) {
                if (!action->isSeparator())
                    entries.append(action->text());
            }
            menus.append(menu->text() + QLatin1Char(':') + entries.join(QLatin1Char('|')));
        }
        QCOMPARE(menus, (QStringList{
                            QStringLiteral("&File:Import Features…|Export Report…|Quit"),
                            QStringLiteral("&View:Photo Viewer|Analysis Report"),
                            QStringLiteral("&Tools:Detect Duplicates|Batch Analysis|Configure Questions|Settings"),
                            QStringLiteral("&Help:Keyboard Shortcuts|About"),
                        }));
        // Calls refresh before every reading, so each result follows the current sign-in state and
        // top screen.
        const auto enabled = [&](const char *name) {
            bar.refresh();
            return bar.entry(QString::fromLatin1(name))->isEnabled();
        };
        // Before sign-in, import and settings are disabled, while the shortcut window stays
        // available.
        QVERIFY(!enabled("importAction"));
        QVERIFY(!enabled("settingsAction"));
        QVERIFY(enabled("shortcutsAction"));
        QCOMPARE(bar.entry(QStringLiteral("importAction"))->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_I));

        HomeScreen *home = signedInHome(harness);
        QVERIFY(enabled("importAction"));
        QVERIFY(enabled("analysisReportAction"));
        // On the home screen the report's own export command and duplicate detection stay
        // disabled.
        QVERIFY(!enabled("exportReportAction"));
        QVERIFY(!enabled("detectDuplicatesAction"));
        bar.entry(QStringLiteral("analysisReportAction"))->trigger();
        QTRY_VERIFY(harness.top<AnalysisReportScreen>());
        // Settings is triggered while the report screen is on top: the stack becomes home plus
        // settings, so its depth is 2, not 3.
        bar.entry(QStringLiteral("settingsAction"))->trigger();
        QTRY_VERIFY(harness.top<SettingsScreen>());
        QCOMPARE(harness.app().navigator().depth(), 2);
        QVERIFY(harness.app().navigator().contains(home));

        QVERIFY(activate(&harness.window()));
        // F1 is sent to the focused widget and must open the shortcut window as a child of the
        // main window.
        QTest::keyClick(focused(), Qt::Key_F1);
        QTRY_VERIFY(harness.window().findChild<ShortcutsDialog *>());
    }

    // The shortcut window lists the whole table, and every key a screen or
    // dialog binds is one of the table's: nothing is bound that the window
    // does not tell.
    void everyBoundKeyIsInTheShortcutWindow()
    {
        AppHarness harness;
        signedInHome(harness);
        // Pushing these screens puts their shortcuts under the main window, so the scan below
        // finds them.
        harness.app().navigator().push(new PhotoViewerScreen(harness.app().context()));
        harness.app().navigator().push(new AnalysisReportScreen(harness.app().context()));
        harness.app().navigator().push(new SettingsScreen(harness.app().context()));
        harness.app().navigator().push(new QuestionConfigScreen(harness.app().context()));
        PhotoEntity photo;
        photo.attachmentId = 7;
        // A photo dialog and a question editor are built but never shown, only so that their bound
        // keys exist to be scanned.
        auto *photoDialog = new PhotoDialog(
            harness.app().context(), {photo}, 0, photo, [](qint64) { return QString(); }, &harness.window());
        auto *editor = new QuestionEditorDialog(std::nullopt, 1, QStringLiteral("f"), 0, harness.app().notices(),
                                                &harness.window());
        harness.app().showShortcuts();
        auto *window = harness.window().findChild<ShortcutsDialog *>();
        QVERIFY(window);

        QSet<QString> listed;
        int rows = 0;
        // Column 1 of each child row holds the key text; rows counts the children of all groups
        // and must equal the number of table entries.
        for (int group = 0; group < window->list()->topLevelItemCount(); ++group) {
            QTreeWidgetItem *item = window->list()->topLevelItem(group);
            for (int child = 0; child < item->childCount(); ++child, ++rows)
                listed.insert(item->child(child)->text(1));
        }
        QCOMPARE(rows, Shortcuts::all().size());

        QSet<QKeySequence> tabled;
        // tabled collects every key sequence of every entry, and each entry's key text must appear
        // in the window.
        for (const Shortcuts::Shortcut &line : Shortcuts::all()) {
            for (const QKeySequence &keys : line.keys)
                tabled.insert(keys);
            QVERIFY2(listed.contains(Shortcuts::keysText(line.command)), line.what);
        }
        QStringList strays;
        // Empty sequences are skipped, since a button without a shortcut returns one. Any other
        // sequence not in the table is reported with its owner's name.
        const auto check = [&](const QKeySequence &keys, const QObject *owner) {
            if (!keys.isEmpty() && !tabled.contains(keys))
                strays.append(keys.toString() + QStringLiteral(" on ") + owner->objectName());
        };
        for (QWidget *root : QList<QWidget *>{&harness.window(), photoDialog, editor}) {
            // The parent's name is reported, not the QShortcut's own.
            for (const QShortcut *shortcut : root->findChildren<QShortcut *>()) {
                for (const QKeySequence &keys : shortcut->keys())
                    check(keys, shortcut->parent());
            }
            for (const QAction *action : root->findChildren<QAction *>()) {
                for (const QKeySequence &keys : action->shortcuts())
                    check(keys, action);
            }
            // Buttons are checked for shortcuts set on them directly.
            for (const QAbstractButton *button : root->findChildren<QAbstractButton *>())
                check(button->shortcut(), button);
        }
        QVERIFY2(strays.isEmpty(), qPrintable(strays.join(QStringLiteral(", "))));
        // Both dialogs are deleted here, since neither was ever opened and closed.
        delete photoDialog;
        delete editor;
    }
};

// QTEST_MAIN builds the application and runs each private slot, the data rows included. The moc
// include is needed because the Q_OBJECT class lives in this .cpp.
QTEST_MAIN(KeyboardFocusTest)
#include "keyboard_focus_test.moc"
