#include "my_app.h"

#include "app_services.h"
#include "providers/auth_provider.h"
#include "screens/home_screen.h"
#include "screens/login_screen.h"
#include "theme/app_theme.h"
#include "ui/enter_clicks_buttons.h"
#include "ui/icons.h"
#include "ui/navigator.h"
#include "ui/notices.h"
#include "ui/scroll_area_accessible.h"

#include <QApplication>
#include <QKeySequence>
#include <QLocale>
#include <QShortcut>
#include <QVBoxLayout>

MyApp::MyApp(AppServices &services, QWidget &window, QObject *parent)
    : QObject(parent)
    , _services(services)
    , _window(window)
    , _root(new QWidget(&window))
    , _navigator(new Navigator(_root))
    , _notices(nullptr)
{
    QGuiApplication::setApplicationDisplayName(QString());
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance())) {
        AppTheme::apply(*app);
        EnterClicksButtons::install(*app);
    }
    Icons::initResources();
    ScrollAreaAccessible::install();

    _window.setWindowTitle(QString::fromUtf8(kTitle));
    // The window itself may be see-through; everything in it is drawn on
    // the theme's opaque background.
    _root->setObjectName(QStringLiteral("appRoot"));
    _root->setAutoFillBackground(true);
    _root->setPalette(AppTheme::palette());
    auto *windowLayout = qobject_cast<QVBoxLayout *>(_window.layout());
    if (!windowLayout) {
        windowLayout = new QVBoxLayout(&_window);
        windowLayout->setContentsMargins(0, 0, 0, 0);
    }
    windowLayout->addWidget(_root);
    auto *layout = new QVBoxLayout(_root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_navigator);
    _notices = new Notices(_root);

    // Quits from any screen; the home screen's menu button names the keys.
    auto *quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), &_window);
    quit->setObjectName(QStringLiteral("quitShortcut"));
    quit->setContext(Qt::ApplicationShortcut);
    connect(quit, &QShortcut::activated, &_window, &QWidget::close);
}

MyApp::~MyApp()
{
    // Screens hold references to the sign-in state: they go first.
    delete _root;
}

void MyApp::start()
{
    _navigator->push(_newLoginScreen());
}

LoginScreen *MyApp::_newLoginScreen()
{
    auto *screen = new LoginScreen(context());
    connect(screen, &LoginScreen::signedIn, this, [this] { _navigator->replace(_newHomeScreen()); });
    return screen;
}

HomeScreen *MyApp::_newHomeScreen()
{
    auto *screen = new HomeScreen(context());
    connect(screen, &HomeScreen::loggedOut, this, [this] { _navigator->replace(_newLoginScreen()); });
    return screen;
}

AuthProvider &MyApp::auth()
{
    if (!_auth) {
        _auth = std::make_unique<AuthProvider>(_services.settings(), _services.network(),
                                               _services.deployment().gisBaseUrl);
    }
    return *_auth;
}

AppContext MyApp::context()
{
    return AppContext{_services, auth(), *_navigator, *_notices};
}
