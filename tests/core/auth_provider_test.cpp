/*
 * Tests drive AuthProvider over a SettingsStore, which keeps an ini file in a temporary directory
 * and an in-memory SecureStore, signing in against the sandbox or a fake server. They check which
 * values become secure (the token, a remembered password) and which become plain settings (email,
 * user id), plus the changed notifications, the stored token read at creation, logout and its
 * failure, and the token each new ApiService client carries. Session bundles these parts and
 * builds the provider lazily, so a test can seed the stores before the provider reads them.
 */
#include "providers/auth_provider.h"

#include "platform/settings_store.h"
#include "support/sandbox_fixture.h"
#include "support/temp_dir.h"
#include "support/wait_or_throw.h"

#include <QFuture>
#include <QHash>
#include <QPromise>
#include <QSignalSpy>

#include <qcorofuture.h>
#include <qcorosignal.h>

#include <gtest/gtest.h>

namespace {

// Secure values in memory; reads can be held back until open() to stand in
// for a keychain that answers late.
class MemorySecureStore : public SecureStore
{
public:
    // values is held by reference, so the test seeds and inspects the same hash the provider uses.
    explicit MemorySecureStore(QHash<QString, QString> &values, bool gated = false)
        : _values(values)
        , _gated(gated)
    {
        // Started at once, so its future stays pending until open() finishes it.
        _gate.start();
    }

    // Releases every read waiting on the gate. A store that is not gated does not need it.
    void open() { _gate.finish(); }

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        // The value as it was when asked, like a keychain answering late.
        std::optional<QString> value;
        if (_values.contains(key))
            value = _values.value(key);
        // Only reads wait. write and remove go through at once, so a sign-in can finish while the
        // read made at creation is still pending.
        if (_gated)
            co_await _gate.future();
        co_return value;
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        _values.insert(key, value);
        co_return;
    }
    QCoro::Task<> remove(QString key) override
    {
        // Throws before the hash changes, so the stored value survives a refused removal.
        if (refusesRemoval)
            throw AppError(QStringLiteral("Failed to remove a value from the system keychain: access denied"));
        _values.remove(key);
        co_return;
    }

    // Set by a test to make remove fail.
    bool refusesRemoval = false;

private:
    QHash<QString, QString> &_values;
    bool _gated;
    QPromise<void> _gate;
};

struct Session
{
    // SettingsStore takes ownership of the secure store. secureStore keeps a raw pointer so tests
    // can open the gate or refuse removal.
    explicit Session(const QString &baseUrl, bool gated = false)
    {
        auto store = std::make_unique<MemorySecureStore>(secure, gated);
        secureStore = store.get();
        settings = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("prefs.ini")), std::move(store));
        url = baseUrl;
    }

    AuthProvider &provider()
    {
        // Built on first use, after the test has had its chance to seed secure values and
        // settings.
        if (!_provider)
            _provider = std::make_unique<AuthProvider>(*settings, network, url);
        return *_provider;
    }

    TestDir dir;
    QHash<QString, QString> secure;
    MemorySecureStore *secureStore = nullptr;
    std::unique_ptr<SettingsStore> settings;
    QNetworkAccessManager network;
    QString url;
    // Declared last so it is destroyed first, while the settings and network it was given still
    // exist.
    std::unique_ptr<AuthProvider> _provider;
};

const QString kEmail = QStringLiteral("demo@vistaline.example");
const QString kPassword = QStringLiteral("demo-password");

} // namespace

TEST(AuthProvider, SignInStoresTheSessionAndNotifiesAroundTheWait)
{
    SandboxFixture sandbox;
    Session session(sandbox.baseUrl());
    AuthProvider &auth = session.provider();
    QList<bool> loadingAtNotice;
    // Records isLoading at each changed signal, to show one notice as the wait starts and one as
    // it ends.
    QObject::connect(&auth, &AuthProvider::changed, &auth, [&] { loadingAtNotice.append(auth.isLoading()); });

    EXPECT_TRUE(waitOrThrow(auth.login(kEmail, kPassword)));

    EXPECT_EQ(loadingAtNotice, (QList<bool>{true, false}));
    ASSERT_TRUE(auth.token().has_value());
    EXPECT_FALSE(auth.token()->isEmpty());
    EXPECT_TRUE(auth.isAuthenticated());
    // After sign-in the provider hands its token to its own ApiService.
    EXPECT_EQ(auth.apiService().token(), auth.token());
    EXPECT_EQ(auth.email(), kEmail);
    EXPECT_FALSE(auth.errorMessage().has_value());
    // The token goes to the secure store, while email and user id go to plain settings.
    EXPECT_EQ(session.secure.value(QStringLiteral("apiToken")), *auth.token());
    EXPECT_EQ(session.settings->value(QStringLiteral("userEmail")).toString(), kEmail);
    EXPECT_EQ(session.settings->value(QStringLiteral("userId")).toLongLong(), auth.user()->userId);
    // The token is a secure value only.
    EXPECT_FALSE(session.settings->contains(QStringLiteral("apiToken")));
}

TEST(AuthProvider, FailedSignInReportsTheMessageWithoutPrefixAndTheNextClearsIt)
{
    SandboxFixture sandbox;
    struct Case
    {
        QString baseUrl;
        QString password;
        QString messageStart;
    };
    // Three ways to fail: a wrong password (the server's message), an unreachable loopback port (a
    // transport error), and plain http to a named host refused before sending.
    const Case cases[] = {
        {sandbox.baseUrl(), QStringLiteral("wrong"), QStringLiteral("Invalid email or password")},
        {QStringLiteral("http://127.0.0.1:1/api/v1"), kPassword, QStringLiteral("Connection failed")},
        {QStringLiteral("http://gis.example.com/api/v1"), kPassword,
         QStringLiteral("The GIS service base URL must use https")},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.messageStart.toStdString());
        Session session(item.baseUrl);
        AuthProvider &auth = session.provider();
        EXPECT_FALSE(waitOrThrow(auth.login(kEmail, item.password)));
        EXPECT_FALSE(auth.isLoading());
        EXPECT_TRUE(auth.error().startsWith(item.messageStart)) << auth.error().toStdString();
        // The "Exception: " prefix that appears in log lines must not reach this message.
        EXPECT_FALSE(auth.error().contains(QStringLiteral("Exception: ")));
        EXPECT_FALSE(auth.isAuthenticated());
        // None of these failures writes to the secure store.
        EXPECT_TRUE(session.secure.isEmpty());
    }

    Session session(sandbox.baseUrl());
    AuthProvider &auth = session.provider();
    // A failed attempt followed by a good one leaves no error behind.
    EXPECT_FALSE(waitOrThrow(auth.login(kEmail, QStringLiteral("wrong"))));
    EXPECT_TRUE(waitOrThrow(auth.login(kEmail, kPassword)));
    EXPECT_FALSE(auth.errorMessage().has_value());
}

TEST(AuthProvider, StoredTokenIsLoadedAtCreationWithoutAUser)
{
    // An unreachable URL, since loading the stored token needs no request.
    Session session(QStringLiteral("http://127.0.0.1:1/api/v1"));
    session.secure.insert(QStringLiteral("apiToken"), QStringLiteral("stored-token"));
    AuthProvider &auth = session.provider();
    // The read may already be done when the provider returns. Waiting only while it is not loaded
    // avoids waiting for a signal that has already been sent.
    if (!auth.isStoredAuthLoaded())
        QCoro::waitFor(qCoro(&auth, &AuthProvider::storedAuthLoaded));

    EXPECT_EQ(auth.token(), QStringLiteral("stored-token"));
    EXPECT_EQ(auth.apiService().token(), QStringLiteral("stored-token"));
    // A stored token alone counts as authenticated, even though no user is known.
    EXPECT_FALSE(auth.user().has_value());
    EXPECT_TRUE(auth.isAuthenticated());

    Session empty(QStringLiteral("http://127.0.0.1:1/api/v1"));
    EXPECT_FALSE(empty.provider().isAuthenticated());
    EXPECT_FALSE(empty.provider().apiService().token().has_value());
}

TEST(AuthProvider, StoredTokenReadLateNeverReplacesANewerSignIn)
{
    SandboxFixture sandbox;
    Session session(sandbox.baseUrl(), /*gated=*/true);
    session.secure.insert(QStringLiteral("apiToken"), QStringLiteral("old-token"));
    AuthProvider &auth = session.provider();
    // Gated, so the read made at creation is still pending.
    ASSERT_FALSE(auth.isStoredAuthLoaded());

    // Sign-in writes go through; only the read at creation waits, and it
    // answers after the sign-in has finished.
    EXPECT_TRUE(waitOrThrow(auth.login(kEmail, kPassword)));
    ASSERT_FALSE(auth.isStoredAuthLoaded());
    session.secureStore->open();
    // Opening the gate lets the read return "old-token", which must be dropped because the newer
    // sign-in has already set a token.
    QCoro::waitFor(qCoro(&auth, &AuthProvider::storedAuthLoaded));

    EXPECT_NE(auth.token(), QStringLiteral("old-token"));
    EXPECT_EQ(auth.apiService().token(), auth.token());
    EXPECT_EQ(session.secure.value(QStringLiteral("apiToken")), *auth.token());
}

TEST(AuthProvider, LogoutForgetsTheSessionButKeepsRememberedCredentials)
{
    SandboxFixture sandbox;
    Session session(sandbox.baseUrl());
    // Remembered credentials are seeded before the provider exists.
    session.secure.insert(QStringLiteral("userPassword"), kPassword);
    session.settings->setValue(QStringLiteral("rememberMe"), true);
    AuthProvider &auth = session.provider();
    ASSERT_TRUE(waitOrThrow(auth.login(kEmail, kPassword)));
    QSignalSpy changed(&auth, &AuthProvider::changed);

    waitOrThrow(auth.logout());

    // Logout emits changed exactly once.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(auth.token().has_value());
    EXPECT_FALSE(auth.user().has_value());
    EXPECT_FALSE(auth.apiService().token().has_value());
    EXPECT_FALSE(session.secure.contains(QStringLiteral("apiToken")));
    EXPECT_FALSE(session.settings->contains(QStringLiteral("userEmail")));
    EXPECT_FALSE(session.settings->contains(QStringLiteral("userId")));
    // The remembered password and rememberMe survive logout; only the session values go.
    EXPECT_EQ(session.secure.value(QStringLiteral("userPassword")), kPassword);
    EXPECT_TRUE(session.settings->value(QStringLiteral("rememberMe")).toBool());
}

// A screen's GIS client comes from the session with the token of that
// moment and works against the service; one made after a sign-out has none.
TEST(AuthProvider, ClientsCarryTheSessionsTokenOfTheirMoment)
{
    SandboxFixture sandbox;
    Session session(sandbox.baseUrl());
    AuthProvider &auth = session.provider();
    // Before sign-in a new client has no token.
    EXPECT_FALSE(auth.newClient()->token().has_value());
    ASSERT_TRUE(waitOrThrow(auth.login(kEmail, kPassword)));

    // A client made after sign-in carries the session token and can call the sandbox on its own.
    const std::shared_ptr<ApiService> client = auth.newClient();
    ASSERT_TRUE(client->token().has_value());
    EXPECT_EQ(client->token(), auth.token());
    EXPECT_FALSE(waitOrThrow(client->getLayerFields(101)).isEmpty());

    waitOrThrow(auth.logout());
    EXPECT_FALSE(auth.newClient()->token().has_value());
}

// A token that stays stored would sign the user in again at the next start:
// logout says so and keeps the session rather than showing a sign-out.
TEST(AuthProvider, LogoutWhoseTokenCannotBeRemovedFailsAndKeepsTheSession)
{
    SandboxFixture sandbox;
    Session session(sandbox.baseUrl());
    AuthProvider &auth = session.provider();
    ASSERT_TRUE(waitOrThrow(auth.login(kEmail, kPassword)));
    const std::optional<QString> token = auth.token();
    // From here on remove() throws, so logout cannot drop the stored token.
    session.secureStore->refusesRemoval = true;
    QSignalSpy changed(&auth, &AuthProvider::changed);

    try {
        waitOrThrow(auth.logout());
        // Reached only if logout did not throw.
        FAIL() << "logout reported success while the token stayed stored";
    } catch (const AppError &error) {
        // The store's message is wrapped with the logout context.
        EXPECT_EQ(error.message(), QStringLiteral("Could not remove the stored session: Failed to remove a value "
                                                  "from the system keychain: access denied"));
    }
    // No changed signal is emitted, and the token, user, stored token and email all remain.
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(auth.token(), token);
    EXPECT_TRUE(auth.user().has_value());
    EXPECT_EQ(session.secure.value(QStringLiteral("apiToken")), *token);
    EXPECT_TRUE(session.settings->contains(QStringLiteral("userEmail")));

    session.secureStore->refusesRemoval = false;
    waitOrThrow(auth.logout());
    EXPECT_FALSE(session.secure.contains(QStringLiteral("apiToken")));
    EXPECT_FALSE(auth.token().has_value());
}

TEST(AuthProvider, AnswerWithoutATokenOrAUserIsNoSession)
{
    FakeHttpServer fake;
    std::string body;
    fake.http().Get(R"(/api/v1/auth/login)", [&body](const httplib::Request &, httplib::Response &response) {
        response.set_content(body, "application/json");
    });
    fake.start();

    // Each body lacks a usable part: an empty object, no token, no user, an empty token, or a user
    // with no fields.
    const char *refused[] = {
        "{}",
        R"({"result":{"userId":3,"email":"x@y"}})",
        R"({"apiToken":{"token":"t-1"}})",
        R"({"result":{"userId":3,"email":"x@y"},"apiToken":{"token":""}})",
        R"({"result":{},"apiToken":{"token":"t-1"}})",
    };
    for (const char *answer : refused) {
        SCOPED_TRACE(answer);
        body = answer;
        Session session(fake.baseUrl());
        AuthProvider &auth = session.provider();
        EXPECT_FALSE(waitOrThrow(auth.login(QStringLiteral("x@y"), QStringLiteral("p"))));
        // Such a 200 answer is reported with the same text as an unmapped status.
        EXPECT_EQ(auth.errorMessage(), QStringLiteral("Login failed: 200"));
        EXPECT_FALSE(auth.token().has_value());
        EXPECT_FALSE(session.secure.contains(QStringLiteral("apiToken")));
    }

    // With both a user and a non-empty token, the same server signs in.
    body = R"({"result":{"userId":3,"email":"x@y"},"apiToken":{"token":"t-1"}})";
    Session session(fake.baseUrl());
    EXPECT_TRUE(waitOrThrow(session.provider().login(QStringLiteral("x@y"), QStringLiteral("p"))));
    EXPECT_EQ(session.provider().token(), QStringLiteral("t-1"));
}
