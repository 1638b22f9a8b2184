#pragma once

#include "platform/app_identity.h"
#include "ui/app_context.h"

#include <QObject>
#include <QPointer>

#include <memory>

class AppMenuBar;
class AppServices;
class AuthProvider;
class HomeScreen;
class LoginScreen;
class Navigator;
class Notices;
class QWidget;

// The root of the GUI: fixes the title, theme and locale, fills the main
// window with the screen stack and the notice bar, owns the one sign-in
// state, starts on the sign-in screen and owns the flow between the screens:
// signed in → home screen, signed out → a new sign-in screen, each replacing
// the other so that neither can be reached back.
class MyApp : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *kTitle = AppIdentity::kApplicationName;

    MyApp(AppServices &services, QWidget &window, QObject *parent = nullptr);
    ~MyApp() override;

    // Shows the first screen, LoginScreen.
    void start();

    // Created the first time it is asked for; lives as long as MyApp.
    AuthProvider &auth();
    Navigator &navigator() { return *_navigator; }
    Notices &notices() { return *_notices; }
    AppContext context();
    AppMenuBar &menuBar() { return *_menuBar; }

    // The window's size and place when it was last closed, if kept.
    void restoreWindowGeometry();

    // The "Keyboard Shortcuts" window and the About box, from the Help menu.
    void showShortcuts();
    void showAbout();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    LoginScreen *_newLoginScreen();
    HomeScreen *_newHomeScreen();

    AppServices &_services;
    QWidget &_window;
    QWidget *_root;
    Navigator *_navigator;
    Notices *_notices;
    AppMenuBar *_menuBar = nullptr;
    std::unique_ptr<AuthProvider> _auth;
};
