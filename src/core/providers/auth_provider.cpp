#include "providers/auth_provider.h"

#include "base/app_error.h"
#include "platform/logging.h"
#include "platform/settings_store.h"

#include <QPointer>

AuthProvider::AuthProvider(SettingsStore &settings, QNetworkAccessManager &network, QString gisBaseUrl,
                           ApiLimits limits, QObject *parent)
    : QObject(parent)
    , _settings(settings)
    , _network(network)
    , _gisBaseUrl(std::move(gisBaseUrl))
    , _limits(limits)
    , _apiService(network, _gisBaseUrl, limits)
{
    // Nobody waits for this; it reports through changed() and storedAuthLoaded().
    _loadStoredAuth();
}

AuthProvider::~AuthProvider() = default;

std::shared_ptr<ApiService> AuthProvider::newClient(std::optional<ApiLimits> limits) const
{
    auto client = std::make_shared<ApiService>(_network, _gisBaseUrl, limits.value_or(_limits));
    client->setToken(_token);
    return client;
}

QCoro::Task<> AuthProvider::_loadStoredAuth()
{
    QPointer<AuthProvider> self(this);
    const quint64 generation = _sessionGeneration;
    std::optional<QString> stored;
    try {
        stored = co_await _settings.readSecure(QString::fromLatin1(kApiTokenKey));
    } catch (const std::exception &e) {
        if (self)
            qCWarning(lcAuth).noquote() << QStringLiteral("Failed to read the stored session: %1").arg(errorText(e));
    }
    if (!self)
        co_return;
    // A sign-in or sign-out that happened meanwhile is newer than what was stored.
    if (generation == _sessionGeneration && stored) {
        _token = stored;
        _apiService.setToken(stored);
        emit changed();
    }
    _storedAuthLoaded = true;
    emit storedAuthLoaded();
}

QCoro::Task<bool> AuthProvider::login(QString email, QString password)
{
    QPointer<AuthProvider> self(this);
    ++_sessionGeneration;
    _isLoading = true;
    _errorMessage.reset();
    emit changed();

    QString failure;
    try {
        const AuthResponseDto answer = co_await _apiService.login(email, password);
        if (!self)
            co_return false;
        // An answer that names no user or carries no token is no session,
        // whatever its status: taking it would store an empty token and show
        // the user as signed in.
        if (answer.apiToken.token.isEmpty() || (answer.result.userId == 0 && answer.result.email.isEmpty()))
            throw AppError(QStringLiteral("Login failed: 200"));
        _user = answer.result;
        _token = answer.apiToken.token;
        _apiService.setToken(_token);

        co_await _settings.writeSecure(QString::fromLatin1(kApiTokenKey), *_token);
        if (!self)
            co_return false;
        _settings.setValue(QString::fromLatin1(kUserEmailKey), _user->email);
        _settings.setValue(QString::fromLatin1(kUserIdKey), _user->userId);

        _isLoading = false;
        emit changed();
        co_return true;
    } catch (const std::exception &e) {
        failure = errorTextWithoutPrefix(e);
    } catch (...) {
        failure = QStringLiteral("Unknown error");
    }
    if (!self)
        co_return false;
    _errorMessage = failure;
    _isLoading = false;
    emit changed();
    co_return false;
}

QCoro::Task<> AuthProvider::logout()
{
    QPointer<AuthProvider> self(this);
    // A sign-in still under way must not bring a session back.
    ++_sessionGeneration;
    // The stored token goes first: when it cannot be removed, the session
    // stays as it is and the error is raised, instead of showing a sign-out
    // that the next start would undo by restoring the token.
    try {
        co_await _settings.removeSecure(QString::fromLatin1(kApiTokenKey));
    } catch (const std::exception &e) {
        qCWarning(lcAuth).noquote() << QStringLiteral("Could not remove the stored session: %1").arg(errorText(e));
        throw AppError(QStringLiteral("Could not remove the stored session: %1").arg(errorTextWithoutPrefix(e)));
    }
    if (!self)
        co_return;
    _user.reset();
    _token.reset();
    _apiService.setToken(std::nullopt);
    _settings.remove(QString::fromLatin1(kUserEmailKey));
    _settings.remove(QString::fromLatin1(kUserIdKey));
    emit changed();
}
