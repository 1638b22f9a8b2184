#pragma once

#include "dtos/user_dto.h"
#include "services/api_service.h"

#include <QObject>
#include <QString>

#include <qcorotask.h>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class SettingsStore;

// The one sign-in state of the application: who is signed in, with which
// session token, whether a sign-in runs and why the last one failed. Emits
// changed() whenever any of that changes. A stored session token is loaded
// at creation but does not sign anybody in by itself.
class AuthProvider : public QObject
{
    Q_OBJECT

public:
    // Preference keys shared with the sign-in screen and the CLI.
    static constexpr const char *kApiTokenKey = "apiToken"; // secure
    static constexpr const char *kUserEmailKey = "userEmail";
    static constexpr const char *kUserIdKey = "userId";
    static constexpr const char *kUserPasswordKey = "userPassword"; // secure
    static constexpr const char *kRememberMeKey = "rememberMe";

    AuthProvider(SettingsStore &settings, QNetworkAccessManager &network, QString gisBaseUrl, ApiLimits limits = {},
                 QObject *parent = nullptr);
    ~AuthProvider() override;

    // A session token is present (restored or from a sign-in).
    bool isAuthenticated() const { return _token.has_value(); }
    bool isLoading() const { return _isLoading; }
    const std::optional<UserDto> &user() const { return _user; }
    const std::optional<QString> &token() const { return _token; }
    const std::optional<QString> &errorMessage() const { return _errorMessage; }
    // Conveniences for views: empty text when absent.
    QString error() const { return _errorMessage.value_or(QString()); }
    QString email() const { return _user ? _user->email : QString(); }
    // True once the stored token has been looked up at creation.
    bool isStoredAuthLoaded() const { return _storedAuthLoaded; }

    ApiService &apiService() { return _apiService; }
    // A client of the GIS service for one piece of work (an import, a field
    // list), carrying this session's token as it is now: screens ask the
    // session for one rather than copying its token. `limits` replaces the
    // session's own limits.
    std::shared_ptr<ApiService> newClient(std::optional<ApiLimits> limits = std::nullopt) const;

    // Signs in; true on success. Never throws: a failure's message (without
    // "Exception: ") goes to errorMessage().
    QCoro::Task<bool> login(QString email, QString password);
    // Forgets the local session; the server is not told. When the stored
    // token cannot be removed, raises AppError and keeps the session.
    QCoro::Task<> logout();

signals:
    void changed();
    void storedAuthLoaded();

private:
    QCoro::Task<> _loadStoredAuth();

    SettingsStore &_settings;
    QNetworkAccessManager &_network;
    QString _gisBaseUrl;
    ApiLimits _limits;
    ApiService _apiService;
    std::optional<UserDto> _user;
    std::optional<QString> _token;
    bool _isLoading = false;
    std::optional<QString> _errorMessage;
    bool _storedAuthLoaded = false;
    // Bumped by every sign-in and sign-out, so that a stored token that is
    // read late never overwrites a newer session.
    quint64 _sessionGeneration = 0;
};
