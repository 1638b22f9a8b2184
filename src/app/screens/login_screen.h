#pragma once

#include "ui/app_context.h"

#include <QWidget>

#include <qcorotask.h>

class BusyButton;
class QCheckBox;
class QFrame;
class QLabel;
class QVBoxLayout;
class TextField;

// The first screen: sign-in with the GIS account, optionally remembering
// the password. Says when the user has signed in; MyApp decides what comes
// next.
class LoginScreen : public QWidget
{
    Q_OBJECT

public:
    explicit LoginScreen(AppContext context, QWidget *parent = nullptr);

    // For tests and the window's first focus.
    TextField *emailField() const { return _email; }
    TextField *passwordField() const { return _password; }
    QCheckBox *rememberMe() const { return _rememberMe; }
    BusyButton *signInButton() const { return _signIn; }
    QString errorBoxText() const;
    QString versionText() const;

signals:
    // Signed in and the credentials saved; emitted while still shown.
    void signedIn();

private:
    void _buildHeader(QVBoxLayout *layout);
    void _buildErrorBox();
    QCoro::Task<> _loadSavedCredentials();
    QCoro::Task<> _loadVersion();
    QCoro::Task<> _handleLogin();
    QCoro::Task<> _saveCredentials();
    bool _validate();
    void _refresh();

    AppContext _context;
    QLabel *_version;
    QFrame *_errorBox;
    QLabel *_errorText;
    TextField *_email;
    TextField *_password;
    QCheckBox *_rememberMe;
    BusyButton *_signIn;
};
