/*
 * Builds the GUI root inside a main window it is given. It sets the locale, the theme and the
 * Enter-key handling for the whole application, then puts a root widget holding the screen stack
 * and the notices into the window, with a menu bar above it. start() pushes a sign-in screen, and
 * each screen's signal replaces it with a new screen of the other kind, built with a fresh
 * context. Window geometry is read by restoreWindowGeometry and saved when the event filter sees
 * the window's Close event; a preference failure is only logged. The AuthProvider is created on
 * first use and shared by every context.
 */
#include "my_app.h"

#include "app_services.h"
#include "base/app_error.h"
#include "providers/auth_provider.h"
#include "screens/home_screen.h"
#include "screens/login_screen.h"
#include "services/preferences_service.h"
#include "theme/app_theme.h"
#include "ui/app_logging.h"
#include "ui/app_menu_bar.h"
#include "ui/dialog_helper.h"
#include "ui/enter_clicks_buttons.h"
#include "ui/icons.h"
#include "ui/navigator.h"
#include "ui/notices.h"
#include "ui/scroll_area_accessible.h"
#include "widgets/shortcuts_dialog.h"

#include <QApplication>
#include <QEvent>
#include <QLocale>
#include <QMessageBox>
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
    // A fixed default locale makes numbers and text formatting the same whatever the system's
    // locale is.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Both need a QApplication; under a plain QCoreApplication or QGuiApplication they are
    // skipped.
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
    // Reuses the window's vertical layout if it has one; otherwise a margin-free one is created,
    // so the root fills the window.
    auto *windowLayout = qobject_cast<QVBoxLayout *>(_window.layout());
    if (!windowLayout) {
        windowLayout = new QVBoxLayout(&_window);
        windowLayout->setContentsMargins(0, 0, 0, 0);
    }
    windowLayout->addWidget(_root);
    auto *layout = new QVBoxLayout(_root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_navigator);
    // Must exist before context() is first called, since context() dereferences _notices.
    _notices = new Notices(_root);

    // Lets eventFilter see the window's Close event and save the geometry.
    _window.installEventFilter(this);

    _menuBar = new AppMenuBar(*_navigator, &_window);
    // A layout's menu bar sits above all its widgets, so the menu bar stays above the root.
    windowLayout->setMenuBar(_menuBar);
    // Quitting closes the window, so the close still passes through eventFilter and the geometry
    // is saved.
    connect(_menuBar, &AppMenuBar::quitRequested, &_window, &QWidget::close);
    connect(_menuBar, &AppMenuBar::shortcutsRequested, this, &MyApp::showShortcuts);
    connect(_menuBar, &AppMenuBar::aboutRequested, this, &MyApp::showAbout);
}

void MyApp::restoreWindowGeometry()
{
    // A preference read that throws only logs a warning, so startup goes on with the window's
    // current size and place.
    try {
        const QByteArray geometry = _services.preferences().getWindowGeometry();
        // Qt keeps a restored window on the screens there are now.
        if (!geometry.isEmpty())
            _window.restoreGeometry(geometry);
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << "The window's last size could not be read:" << errorText(e);
    }
}

bool MyApp::eventFilter(QObject *watched, QEvent *event)
{
    // The base result is returned for every event, Close included, so the close itself is never
    // blocked here.
    if (watched == &_window && event->type() == QEvent::Close) {
        try {
            _services.preferences().saveWindowGeometry(_window.saveGeometry());
        } catch (const std::exception &e) {
            qCWarning(lcApp).noquote() << "The window's size could not be kept:" << errorText(e);
        }
    }
    return QObject::eventFilter(watched, event);
}

void MyApp::showShortcuts()
{
    // At most one shortcuts dialog at a time: while one is still a child of the window, the
    // request does nothing. WA_DeleteOnClose removes it when it closes, so the next request opens
    // a new one.
    if (_window.findChild<ShortcutsDialog *>())
        return;
    auto *dialog = new ShortcutsDialog(&_window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    DialogHelper::open(dialog);
}

void MyApp::showAbout()
{
    // Same single-instance rule for About. The box is found by its object name, because other
    // message boxes can also be children of the window.
    if (_window.findChild<QMessageBox *>(QStringLiteral("aboutDialog")))
        return;
    auto *box = new QMessageBox(&_window);
    box->setObjectName(QStringLiteral("aboutDialog"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(tr("About %1").arg(QString::fromUtf8(kTitle)));
    box->setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
    // The text is rich text because of the bold tag, so the title and the version are HTML-escaped
    // first.
    box->setText(QStringLiteral("<b>%1</b> %2")
                     .arg(QString::fromUtf8(kTitle).toHtmlEscaped(), AppIdentity::version().toHtmlEscaped()));
    box->setInformativeText(tr("Quality review of field-inspection photos: import a layer's features and photos, "
                               "find duplicates, and ask a vision model the questions you configure."));
    box->setStandardButtons(QMessageBox::Close);
    DialogHelper::open(box);
}

MyApp::~MyApp()
{
    // Screens hold references to the sign-in state: they go first, and
    // the menu bar, which reaches them, before them.
    delete _menuBar;
    // _auth is a member, so it is destroyed after this body, once _root and the screens are gone.
    delete _root;
}

void MyApp::start()
{
    // Must be called after construction; the constructor itself shows no screen.
    _navigator->push(_newLoginScreen());
}

LoginScreen *MyApp::_newLoginScreen()
{
    auto *screen = new LoginScreen(context());
    // Each new screen gets a fresh context. The connection is bound to this, so it is dropped if
    // MyApp or the screen goes away.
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
    // Built from the settings, the network and the deployment's GIS base URL; every later call
    // returns the same instance.
    if (!_auth) {
        _auth = std::make_unique<AuthProvider>(_services.settings(), _services.network(),
                                               _services.deployment().gisBaseUrl);
    }
    return *_auth;
}

AppContext MyApp::context()
{
    // Calling context() also creates the AuthProvider if it does not exist yet.
    return AppContext{_services, auth(), *_navigator, *_notices};
}
