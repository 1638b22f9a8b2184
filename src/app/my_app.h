#pragma once

#include "ui/app_context.h"

#include <QObject>
#include <QPointer>

#include <memory>

class AppServices;
class AuthProvider;
class Navigator;
class Notices;
class QWidget;

// The root of the GUI: fixes the title, theme and locale, fills the main
// window with the screen stack and the notice bar, owns the one sign-in
// state, and starts on the sign-in screen.
class MyApp : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *kTitle = "Vistaline Photo QA";

    MyApp(AppServices &services, QWidget &window, QObject *parent = nullptr);
    ~MyApp() override;

    // Shows the first screen, LoginScreen.
    void start();

    // Created the first time it is asked for; lives as long as MyApp.
    AuthProvider &auth();
    Navigator &navigator() { return *_navigator; }
    Notices &notices() { return *_notices; }
    AppContext context();

private:
    AppServices &_services;
    QWidget &_window;
    QWidget *_root;
    Navigator *_navigator;
    Notices *_notices;
    std::unique_ptr<AuthProvider> _auth;
};
