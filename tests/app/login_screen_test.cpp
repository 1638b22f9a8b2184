/*
 * Drives the sign-in screen end to end through AppHarness, which supplies the app, its navigator,
 * its services and a SandboxServer that records requests. Each test builds a fresh harness, fills
 * the form with fillIn, then clicks or presses Enter. It then checks the field errors, the busy
 * button, the screen on top of the navigator and what the settings store kept. restartApp shows
 * what survives into the next launch.
 */
#include "app_harness.h"

#include "platform/app_identity.h"
#include "platform/settings_store.h"
#include "screens/home_screen.h"
#include "screens/login_screen.h"
#include "ui/busy_button.h"
#include "ui/text_field.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTest>

#include <qcorotask.h>

namespace {

// Counts recorded requests whose path ends in /auth/login and ignores any other calls, so tests
// can prove that validation or a repeated Enter sent nothing extra.
int loginRequests(SandboxServer &sandbox)
{
    int count = 0;
    for (const SandboxRequest &request : sandbox.requests()) {
        if (request.path.endsWith(QLatin1String("/auth/login")))
            ++count;
    }
    return count;
}

// Sets the three inputs directly instead of typing, so each test starts from exactly the given
// values.
void fillIn(LoginScreen *screen, const QString &email, const QString &password, bool remember)
{
    screen->emailField()->edit()->setText(email);
    screen->passwordField()->edit()->setText(password);
    screen->rememberMe()->setChecked(remember);
}

} // namespace

class LoginScreenTest : public QObject
{
    Q_OBJECT

private slots:
    // Test mode points QStandardPaths at test locations, so data these tests write stays apart
    // from the user's own.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // An empty error column means that field must show no error. The second row gives a non-empty
    // password so only the email rule can fire, and the third gives a valid email so only the
    // password rule can.
    void formRulesStopBeforeAnyRequest_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("emailError");
        QTest::addColumn<QString>("passwordError");
        QTest::newRow("both empty") << ""
                                    << ""
                                    << "Please enter your email"
                                    << "Please enter your password";
        QTest::newRow("no at sign") << "demo.vistaline.example"
                                    << "x"
                                    << "Please enter a valid email"
                                    << "";
        QTest::newRow("empty password") << "demo@vistaline.example"
                                        << ""
                                        << ""
                                        << "Please enter your password";
    }

    void formRulesStopBeforeAnyRequest()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, emailError);
        QFETCH(QString, passwordError);
        AppHarness harness;
        auto *screen = harness.top<LoginScreen>();
        QVERIFY(screen);
        fillIn(screen, email, password, false);

        QTest::mouseClick(screen->signInButton(), Qt::LeftButton);
        // Gives any request started by the click time to reach the sandbox, so the zero count
        // below means something.
        QTest::qWait(50);

        QCOMPARE(screen->emailField()->error(), emailError);
        QCOMPARE(screen->passwordField()->error(), passwordError);
        QCOMPARE(loginRequests(harness.sandbox()), 0);
        QCOMPARE(harness.top<LoginScreen>(), screen);
    }

    void wrongPasswordShowsErrorBoxAndEnablesButtonAgain()
    {
        AppHarness harness;
        auto *screen = harness.top<LoginScreen>();
        QCOMPARE(screen->errorBoxText(), QString());
        fillIn(screen, QString::fromLatin1(AppHarness::kEmail), QStringLiteral("wrong-password"), false);

        QTest::mouseClick(screen->signInButton(), Qt::LeftButton);
        // While the sign-in runs the button is disabled and shows its indicator.
        QVERIFY(screen->signInButton()->isBusy());
        QVERIFY(!screen->signInButton()->isEnabled());

        // QTRY_COMPARE polls until the sandbox answer has been handled; only then must the busy
        // state be cleared and the label restored.
        QTRY_COMPARE(screen->errorBoxText(), QStringLiteral("Invalid email or password"));
        QVERIFY(!screen->signInButton()->isBusy());
        QVERIFY(screen->signInButton()->isEnabled());
        QCOMPARE(screen->signInButton()->text(), QStringLiteral("Sign In"));
        QCOMPARE(harness.top<LoginScreen>(), screen);

        // The next attempt clears the message and succeeds.
        screen->passwordField()->edit()->setText(QString::fromLatin1(AppHarness::kPassword));
        QTest::mouseClick(screen->signInButton(), Qt::LeftButton);
        // Checked straight after the click, before any answer arrives, so the old message must go
        // when the attempt starts, not when it ends.
        QCOMPARE(screen->errorBoxText(), QString());
        QTRY_VERIFY(harness.top<HomeScreen>());
    }

    void signInReplacesTheScreenAndStoresTheTrimmedEmail()
    {
        AppHarness harness;
        // A token from an earlier run does not skip the sign-in screen.
        QCoro::waitFor(harness.services().settings().writeSecure(QStringLiteral("apiToken"), QStringLiteral("old")));
        // Restarting after the write makes the app start up with the stale token already stored.
        harness.restartApp();
        auto *screen = harness.top<LoginScreen>();
        QVERIFY(screen);
        QCOMPARE(screen->versionText(),
                 QStringLiteral("v%1 (%2)").arg(AppIdentity::version(), AppIdentity::buildNumber()));
        // The spaces and tab around the address must be trimmed before it is stored and shown.
        fillIn(screen, QStringLiteral("  demo@vistaline.example \t"), QString::fromLatin1(AppHarness::kPassword),
               false);

        QTest::mouseClick(screen->signInButton(), Qt::LeftButton);

        QTRY_VERIFY(harness.top<HomeScreen>());
        // A depth of 1 means the home screen replaced the sign-in screen instead of being pushed
        // on top of it.
        QCOMPARE(harness.app().navigator().depth(), 1);
        QCOMPARE(harness.top<HomeScreen>()->emailLabel()->text(), QString::fromLatin1(AppHarness::kEmail));
        SettingsStore &settings = harness.services().settings();
        QCOMPARE(settings.value(QStringLiteral("userEmail")).toString(), QString::fromLatin1(AppHarness::kEmail));
        const auto token = QCoro::waitFor(settings.readSecure(QStringLiteral("apiToken")));
        QVERIFY(token && !token->isEmpty());
        QVERIFY(*token != QLatin1String("old"));
    }

    void enterKeyMovesToPasswordThenSignsIn()
    {
        AppHarness harness;
        auto *screen = harness.top<LoginScreen>();
        // Focus checks and Return handling need an active window, hence the activation first.
        QApplication::setActiveWindow(&harness.window());
        QVERIFY(QTest::qWaitForWindowActive(&harness.window()));
        fillIn(screen, QString::fromLatin1(AppHarness::kEmail), QString::fromLatin1(AppHarness::kPassword), false);
        screen->emailField()->edit()->setFocus();

        QTest::keyClick(screen->emailField()->edit(), Qt::Key_Return);
        QVERIFY(screen->passwordField()->edit()->hasFocus());
        // Return in the email field only moves focus; no request may leave yet.
        QCOMPARE(loginRequests(harness.sandbox()), 0);

        QTest::keyClick(screen->passwordField()->edit(), Qt::Key_Return);
        // A second Enter while the first sign-in runs is ignored.
        QTest::keyClick(screen->passwordField()->edit(), Qt::Key_Return);
        QTRY_VERIFY(harness.top<HomeScreen>());
        QCOMPARE(loginRequests(harness.sandbox()), 1);
    }

    void rememberMeDecidesWhatTheNextSignInScreenShows()
    {
        AppHarness harness;
        // Fills the form with the harness credentials, sets the remember box as given, signs in
        // and waits for the home screen.
        const auto signIn = [&](bool remember) {
            auto *screen = harness.top<LoginScreen>();
            fillIn(screen, QString::fromLatin1(AppHarness::kEmail), QString::fromLatin1(AppHarness::kPassword),
                   remember);
            QTest::mouseClick(screen->signInButton(), Qt::LeftButton);
            QTRY_VERIFY(harness.top<HomeScreen>());
        };

        signIn(true);
        harness.restartApp();
        auto *screen = harness.top<LoginScreen>();
        // The saved values arrive after the screen appears, so the check polls instead of reading
        // once.
        QTRY_COMPARE(screen->passwordField()->text(), QString::fromLatin1(AppHarness::kPassword));
        QCOMPARE(screen->emailField()->text(), QString::fromLatin1(AppHarness::kEmail));
        QVERIFY(screen->rememberMe()->isChecked());
        QCOMPARE(screen->passwordField()->edit()->echoMode(), QLineEdit::Password);

        // Unticked: the stored password goes, the email stays.
        signIn(false);
        harness.restartApp();
        screen = harness.top<LoginScreen>();
        QTRY_COMPARE(screen->emailField()->text(), QString::fromLatin1(AppHarness::kEmail));
        // Once the email has arrived, a short wait leaves room for a late password fill to show
        // before asserting it is absent.
        QTest::qWait(50);
        QCOMPARE(screen->passwordField()->text(), QString());
        QVERIFY(!screen->rememberMe()->isChecked());
        const auto password = QCoro::waitFor(harness.services().settings().readSecure(QStringLiteral("userPassword")));
        QVERIFY(!password.has_value());
    }

    void eyeButtonTogglesThePasswordMask()
    {
        AppHarness harness;
        TextField *password = harness.top<LoginScreen>()->passwordField();
        QCOMPARE(password->edit()->echoMode(), QLineEdit::Password);
        // Each trigger flips the echo mode, so two triggers bring the field back to masked.
        password->obscureToggle()->trigger();
        QCOMPARE(password->edit()->echoMode(), QLineEdit::Normal);
        password->obscureToggle()->trigger();
        QCOMPARE(password->edit()->echoMode(), QLineEdit::Password);
    }
};

QTEST_MAIN(LoginScreenTest)
#include "login_screen_test.moc"
