/*
 * Qt Test cases for the settings screen's API key handling, driven through an app harness. Each
 * test builds a SettingsFixture, which can first blank the configured default key and restart the
 * app, can save a key of the user's own, and then puts a home screen under a pushed settings
 * screen. The tests wait for the screen to finish loading, then type into the key field or click
 * its buttons. They then check the notices the harness recorded, the key read back from
 * preferences and which screen is on top. The fixture's result stays empty until the settings
 * screen closes, so it also shows whether the screen closed.
 */
#include "app_harness.h"

#include "screens/home_screen.h"
#include "screens/settings_screen.h"
#include "services/preferences_service.h"
#include "ui/busy_button.h"
#include "ui/confirm_dialog.h"
#include "ui/text_field.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include <qcorotask.h>

namespace {

// Blocks on the preferences coroutine with QCoro::waitFor so that tests can compare the stored key
// directly; an empty optional means no key of the user's own is saved.
std::optional<QString> storedKey(AppHarness &harness)
{
    PreferencesService preferences = harness.services().preferences();
    return QCoro::waitFor(preferences.getOpenRouterApiKey());
}

// The settings screen pushed over a home screen, as the menu opens it.
struct SettingsFixture
{
    AppHarness harness;
    HomeScreen *home = nullptr;
    SettingsScreen *settings = nullptr;
    // Filled only when the awaited push returns, that is when the settings screen closes; a
    // successful save closes it with true.
    std::optional<QVariant> result;

    // With the defaults there is no key of the user's own and the configured default key is kept.
    explicit SettingsFixture(const QString &ownKey = QString(), bool defaultKey = true)
    {
        // The default key is blanked in the written config and the app restarted before any key is
        // saved and before the screens are built, so all of them use the restarted app.
        if (!defaultKey) {
            nlohmann::ordered_json config = harness.defaultConfig();
            config["openrouter"]["apiKey"] = "";
            harness.writeConfig(config);
            harness.restartApp();
        }
        if (!ownKey.isEmpty()) {
            PreferencesService preferences = harness.services().preferences();
            QCoro::waitFor(preferences.saveOpenRouterApiKey(ownKey));
        }
        home = new HomeScreen(harness.app().context());
        harness.app().navigator().replace(home);
        settings = new SettingsScreen(harness.app().context());
        // A 1 ms timing keeps the screen's timed steps short under the QTRY_ polls below.
        settings->setTiming({std::chrono::milliseconds(1)});
        // An immediately called coroutine lambda: it runs until the push suspends, and the
        // constructor then returns. The fixture is passed as a parameter rather than captured, so
        // the pointer lives in the coroutine frame after the temporary lambda is gone. The fixture
        // must outlive the screen's closing, when result is written through it.
        [](SettingsFixture *self) -> QCoro::Task<> {
            self->result = co_await self->harness.app().navigator().push(self->settings);
        }(this);
    }
};

} // namespace

class SettingsScreenTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt's test mode points standard paths at test locations, so stored preferences stay apart
    // from the user's own.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void opensMaskedWithTheStoredKey_data()
    {
        QTest::addColumn<QString>("ownKey");
        QTest::addColumn<bool>("defaultKey");
        QTest::addColumn<QString>("status");
        QTest::newRow("default key") << QString() << true
                                     << "Currently using default API key for demo purposes. Use your own when "
                                        "running large batches";
        QTest::newRow("own key") << "sk-or-v1-stored" << true << "Using custom API key";
        QTest::newRow("own key, none configured") << "sk-or-v1-stored" << false << "Using custom API key";
        // A default key is mentioned only when there is one.
        QTest::newRow("no key at all") << QString() << false
                                       << "No API key configured yet. Enter your OpenRouter API key to analyse photos";
    }

    void opensMaskedWithTheStoredKey()
    {
        QFETCH(QString, ownKey);
        QFETCH(bool, defaultKey);
        QFETCH(QString, status);
        SettingsFixture f(ownKey, defaultKey);
        // The stored key is loaded asynchronously; the assertions below need it in place.
        QTRY_VERIFY(!f.settings->isLoading());
        // Only a key of the user's own can be removed.
        QCOMPARE(f.settings->removeButton()->isVisibleTo(f.settings), !ownKey.isEmpty());
        QCOMPARE(f.settings->keyField()->text(), ownKey);
        // The field is masked even when it is pre-filled with a saved key.
        QCOMPARE(f.settings->keyField()->edit()->echoMode(), QLineEdit::Password);
        QCOMPARE(f.settings->statusText(), status);
        QCOMPARE(f.settings->keyField()->edit()->placeholderText(), QStringLiteral("sk-or-v1-..."));
    }

    void testConnectionReportsTheAnswerAndStoresNothing_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("durationMs");
        QTest::newRow("accepted, blanks trimmed")
            << "  sandbox-key  "
            << "Connection successful! API key is valid." << int(Notices::Kind::Success) << 3000;
        QTest::newRow("refused") << "sk-or-v1-wrong"
                                 << "Invalid API key. Please check and try again." << int(Notices::Kind::Error) << 3000;
        QTest::newRow("blanks only") << "   "
                                     << "Please enter an API key first" << int(Notices::Kind::Warning) << 4000;
    }

    void testConnectionReportsTheAnswerAndStoresNothing()
    {
        QFETCH(QString, typed);
        QFETCH(QString, notice);
        QFETCH(int, kind);
        QFETCH(int, durationMs);
        SettingsFixture f;
        QTRY_VERIFY(!f.settings->isLoading());
        f.settings->keyField()->edit()->setText(typed);

        QTest::mouseClick(f.settings->testButton(), Qt::LeftButton);
        // Blank input is refused with a warning before any request, so the busy state is checked
        // only for a non-blank key. For example, "   " trims to empty and gives the 4000 ms
        // warning row.
        if (!typed.trimmed().isEmpty()) {
            // While the test runs both buttons are disabled.
            QVERIFY(f.settings->isTesting());
            QCOMPARE(f.settings->testButton()->text(), QStringLiteral("Testing..."));
            QVERIFY(!f.settings->testButton()->isEnabled());
            QVERIFY(!f.settings->saveButton()->isEnabled());
        }

        // The service answers asynchronously, so the notice is polled for.
        QTRY_COMPARE(f.harness.lastNotice(), notice);
        QCOMPARE(int(f.harness.notices.last().kind), kind);
        QCOMPARE(f.harness.notices.last().durationMs, durationMs);
        QTRY_VERIFY(!f.settings->isTesting());
        QVERIFY(f.settings->saveButton()->isEnabled());
        QCOMPARE(f.settings->testButton()->text(), QStringLiteral("Test Connection"));
        // Testing a key neither stores it nor closes the screen.
        QVERIFY(!storedKey(f.harness).has_value());
        QVERIFY(!f.result.has_value());
    }

    void saveStoresTheTrimmedKeyTurnsGreenAndClosesWithTrue()
    {
        SettingsFixture f;
        QTRY_VERIFY(!f.settings->isLoading());
        // What the screen shows when the saved notice appears, i.e. before
        // it closes.
        QString statusWhenSaved;
        bool onTopWhenSaved = false;
        // f.settings is the connection's context, so the handler is dropped when the screen is
        // destroyed.
        QObject::connect(&f.harness.app().notices(), &Notices::shown, f.settings, [&](const QString &text) {
            if (text == QLatin1String("API key saved successfully")) {
                statusWhenSaved = f.settings->statusText();
                // True only if the saved notice is shown before the screen is popped.
                onTopWhenSaved = f.harness.top<SettingsScreen>() == f.settings;
            }
        });
        f.settings->keyField()->edit()->setText(QStringLiteral("  sk-or-v1-mine "));

        QTest::mouseClick(f.settings->saveButton(), Qt::LeftButton);
        QTRY_VERIFY(f.result.has_value());
        QCOMPARE(*f.result, QVariant(true));
        QCOMPARE(statusWhenSaved, QStringLiteral("Using custom API key"));
        QVERIFY(onTopWhenSaved);
        QCOMPARE(f.harness.notices.last().durationMs, 2000);
        QCOMPARE(f.harness.top<HomeScreen>(), f.home);
        // "  sk-or-v1-mine " is stored trimmed as "sk-or-v1-mine".
        QCOMPARE(storedKey(f.harness), std::optional<QString>(QStringLiteral("sk-or-v1-mine")));
    }

    void removeKeyAsksFirstThenFallsBackToTheDefault()
    {
        SettingsFixture f(QStringLiteral("sk-or-v1-stored"));
        QTRY_VERIFY(!f.settings->isLoading());
        // The first pass cancels and must leave everything as it was; the second confirms. The
        // dialog is looked up by object name on each pass.
        for (const bool confirm : {false, true}) {
            QTest::mouseClick(f.settings->removeButton(), Qt::LeftButton);
            ConfirmDialog *question = nullptr;
            QTRY_VERIFY((question = f.settings->findChild<ConfirmDialog *>(QStringLiteral("confirmRemoveKeyDialog")))
                        && question->isVisible());
            QCOMPARE(question->windowTitle(), QStringLiteral("Remove Key"));
            QTest::mouseClick(confirm ? question->confirmButton() : question->cancelButton(), Qt::LeftButton);
            if (!confirm) {
                QTRY_VERIFY(!question->isVisible());
                QCOMPARE(storedKey(f.harness), std::optional<QString>(QStringLiteral("sk-or-v1-stored")));
                QCOMPARE(f.settings->statusText(), QStringLiteral("Using custom API key"));
            }
        }
        QTRY_COMPARE(f.harness.lastNotice(), QStringLiteral("API key removed"));
        // Passes whether removal leaves no value or an empty string.
        QVERIFY(!storedKey(f.harness).value_or(QString()).size());
        QVERIFY(f.settings->usesDefaultKey());
        QCOMPARE(f.settings->keyField()->text(), QString());
        QVERIFY(!f.settings->removeButton()->isVisibleTo(f.settings));
        QVERIFY(f.settings->statusText().startsWith(QLatin1String("Currently using default API key")));
        // The screen stays: the user may enter another key.
        QCOMPARE(f.harness.top<SettingsScreen>(), f.settings);
    }

    void savingAnEmptyKeyIsRefused()
    {
        SettingsFixture f(QStringLiteral("sk-or-v1-old"));
        QTRY_VERIFY(!f.settings->isLoading());
        f.settings->keyField()->edit()->setText(QStringLiteral("  "));
        QTest::mouseClick(f.settings->saveButton(), Qt::LeftButton);
        // No QTRY here: the refusal and its notice come synchronously from the click.
        QCOMPARE(f.harness.lastNotice(), QStringLiteral("Please enter an API key"));
        QCOMPARE(f.harness.notices.last().kind, Notices::Kind::Warning);
        QCOMPARE(storedKey(f.harness), std::optional<QString>(QStringLiteral("sk-or-v1-old")));
        QCOMPARE(f.harness.top<SettingsScreen>(), f.settings);
    }

    void keyPageLinkOpensThePage()
    {
        SettingsFixture f;
        QList<QUrl> opened;
        f.settings->setUrlOpener([&](const QUrl &url) {
            opened << url;
            return true;
        });
        QVERIFY(f.settings->keyPageLink()->text().contains(QStringLiteral("https://openrouter.ai/keys")));
        // Emitting the label's signal directly acts as a click on the link.
        emit f.settings->keyPageLink()->linkActivated(QStringLiteral("https://openrouter.ai/keys"));
        QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("https://openrouter.ai/keys"))});
    }
};

QTEST_MAIN(SettingsScreenTest)
#include "settings_screen_test.moc"
