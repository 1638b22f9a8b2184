#include "app_harness.h"

#include "entities/feature_entity.h"
#include "platform/settings_store.h"
#include "screens/home_screen.h"
#include "screens/login_screen.h"
#include "screens/settings_screen.h"
#include "services/preferences_service.h"
#include "ui/app_bar.h"
#include "ui/busy_button.h"
#include "ui/menu.h"
#include "ui/text_field.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

#include <qcorotask.h>

namespace {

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
    QCoro::waitFor(preferences.saveOpenRouterApiKey(key));
}

} // namespace

class HomeScreenTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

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
        if (!storedKey.isNull())
            storeOwnKey(harness, storedKey);
        HomeScreen *home = signIn(harness);
        QVERIFY(home);
        QTRY_COMPARE(home->keyWarning(), bannerAfterCheck);
        QCOMPARE(home->keyBanner()->isVisible(), bannerAfterCheck);
    }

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
        QCOMPARE(harness.app().navigator().depth(), 1);
        auto *login = harness.top<LoginScreen>();
        // The stored email went with the session; the remembered password stays.
        QTRY_COMPARE(login->passwordField()->text(), QString::fromLatin1(AppHarness::kPassword));
        QCOMPARE(login->emailField()->text(), QString());
        QVERIFY(login->rememberMe()->isChecked());
        QVERIFY(!harness.app().auth().token().has_value());
        QVERIFY(!harness.app().auth().user().has_value());
        QCOMPARE(harness.services().database().getFeatureCount(), 1);
        const auto token = QCoro::waitFor(harness.services().settings().readSecure(QStringLiteral("apiToken")));
        QVERIFY(!token.has_value());
    }

    void menuListsTheFourEntriesWithClearDataInRed()
    {
        AppHarness harness;
        HomeScreen *home = signIn(harness);
        QVERIFY(home);
        QStringList entries;
        for (QAction *action : home->menu()->actions())
            entries << action->text() + QLatin1Char('=') + action->data().toString();
        QCOMPARE(entries, (QStringList{QStringLiteral("Settings=settings"),
                                       QStringLiteral("Storage Locations=storage_locations"),
                                       QStringLiteral("Clear Data=clear_data"), QStringLiteral("Logout=logout")}));
        QVERIFY(home->menu()->actions().at(2)->property("danger").toBool());
    }
};

QTEST_MAIN(HomeScreenTest)
#include "home_screen_test.moc"
