/*
 * A centred, scrollable sign-in form that mirrors the AuthProvider's state and signs the user in.
 * The constructor builds the form and wires it up: Enter in the email field moves to the password
 * field, while Enter in the password field or the button starts `_handleLogin`. Every
 * `AuthProvider::changed` runs `_refresh`, which copies the provider's error and loading state
 * onto the error box and the button. Saved credentials are loaded once at construction. After a
 * successful sign-in they are saved again before `signedIn` is emitted.
 */
#include "screens/login_screen.h"

#include "app_services.h"
#include "base/app_error.h"
#include "platform/app_identity.h"
#include "platform/settings_store.h"
#include "providers/auth_provider.h"
#include "theme/app_theme.h"
#include "ui/app_logging.h"
#include "ui/busy_button.h"
#include "ui/content_width.h"
#include "ui/icons.h"
#include "ui/navigator.h"
#include "ui/notices.h"
#include "ui/text_field.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace {

constexpr int kColumnWidth = ContentWidth::kForm;
constexpr int kLogoSize = 112;
const char *const kLogoResource = ":/images/vistaline-logo-new-2024.svg";

// The pixmap is allocated in device pixels but drawn in logical ones; at a ratio of 2 it holds
// 224x224 pixels and shows at 112x112. If the resource cannot be loaded, a transparent pixmap of
// the same size is returned, so the header keeps its height.
QPixmap renderLogo(qreal devicePixelRatio)
{
    QSvgRenderer renderer(QString::fromLatin1(kLogoResource));
    QPixmap pixmap(QSize(kLogoSize, kLogoSize) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    if (renderer.isValid()) {
        QPainter painter(&pixmap);
        renderer.render(&painter, QRectF(0, 0, kLogoSize, kLogoSize));
    }
    return pixmap;
}

} // namespace

LoginScreen::LoginScreen(AppContext context, QWidget *parent)
    : QWidget(parent)
    , _context(context)
    , _version(new QLabel)
    , _errorBox(new QFrame)
    , _errorText(new QLabel)
    , _email(new TextField(tr("Email"), QStringLiteral("email")))
    , _password(new TextField(tr("Password"), QStringLiteral("lock")))
    , _rememberMe(new QCheckBox(tr("Remember me")))
    , _signIn(new BusyButton(tr("Sign In"), QStringLiteral("filled")))
{
    setObjectName(QStringLiteral("loginScreen"));

    auto *column = new QWidget;
    column->setMaximumWidth(kColumnWidth);
    column->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(24, 32, 24, 32);
    layout->setSpacing(12);

    _buildHeader(layout);

    _buildErrorBox();
    layout->addWidget(_errorBox);

    _email->setObjectName(QStringLiteral("emailField"));
    _email->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    layout->addWidget(_email);

    _password->setObjectName(QStringLiteral("passwordField"));
    _password->enableObscureToggle(tr("Show password"), tr("Hide password"));
    layout->addWidget(_password);

    _rememberMe->setObjectName(QStringLiteral("rememberMe"));
    layout->addWidget(_rememberMe);
    layout->addSpacing(4);

    _signIn->setObjectName(QStringLiteral("signInButton"));
    _signIn->setMinimumHeight(44);
    // Not the dialog-style default button; Enter in the fields is routed through the `submitted`
    // connections below instead.
    _signIn->setDefault(false);
    layout->addWidget(_signIn);

    // Centred column that scrolls when the window is small.
    auto *scroll = new QScrollArea(this);
    // Not a tab stop of its own: it scrolls to whatever gets focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *canvas = new QWidget;
    auto *canvasLayout = new QVBoxLayout(canvas);
    canvasLayout->addStretch(1);
    canvasLayout->addWidget(column, 0, Qt::AlignHCenter);
    canvasLayout->addStretch(1);
    scroll->setWidget(canvas);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
    column->setMinimumWidth(320);
    column->setFixedWidth(kColumnWidth);

    connect(_email, &TextField::submitted, this, [this] { _password->edit()->setFocus(); });
    connect(_password, &TextField::submitted, this, [this] {
        // Ignores Enter while a sign-in is already running, so the same credentials are not
        // submitted twice.
        if (!_context.auth.isLoading())
            _handleLogin();
    });
    connect(_signIn, &QPushButton::clicked, this, [this] { _handleLogin(); });
    connect(&_context.auth, &AuthProvider::changed, this, &LoginScreen::_refresh);
    // Focusing the screen puts the cursor straight into the email editor.
    setFocusProxy(_email->edit());

    // Syncs the error box and busy state with whatever the provider already holds, since no change
    // signal may arrive before the first paint.
    _refresh();
    // The returned task is not awaited; the method runs until its first suspension and finishes on
    // its own.
    _loadSavedCredentials();
    _loadVersion();
}

// The logo, the title, the version and the prompt.
void LoginScreen::_buildHeader(QVBoxLayout *layout)
{
    auto *logo = new QLabel;
    logo->setObjectName(QStringLiteral("logo"));
    logo->setPixmap(renderLogo(devicePixelRatioF()));
    logo->setAlignment(Qt::AlignCenter);
    layout->addWidget(logo);

    auto *title = new QLabel(tr("Vistaline Photo QA"));
    title->setProperty("role", "title");
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    _version->setObjectName(QStringLiteral("versionLabel"));
    _version->setProperty("role", "detail");
    _version->setAlignment(Qt::AlignCenter);
    // Stays hidden until `_loadVersion` gives it text.
    _version->hide();
    layout->addWidget(_version);

    auto *prompt = new QLabel(tr("Sign in with your Geoloom account"));
    prompt->setProperty("role", "subtitle");
    prompt->setAlignment(Qt::AlignCenter);
    layout->addWidget(prompt);
    layout->addSpacing(8);
}

void LoginScreen::_buildErrorBox()
{
    _errorBox->setObjectName(QStringLiteral("errorBox"));
    _errorBox->setProperty("box", "error");
    auto *errorLayout = new QHBoxLayout(_errorBox);
    errorLayout->setContentsMargins(12, 10, 12, 10);
    errorLayout->setSpacing(10);
    auto *errorIcon = new QLabel;
    errorIcon->setPixmap(Icons::pixmap(QStringLiteral("error"), AppTheme::errorColor(), 20, devicePixelRatioF()));
    errorIcon->setAlignment(Qt::AlignTop);
    errorLayout->addWidget(errorIcon);
    _errorText->setObjectName(QStringLiteral("errorText"));
    _errorText->setWordWrap(true);
    // Plain text, so an error message is never parsed as rich text.
    _errorText->setTextFormat(Qt::PlainText);
    errorLayout->addWidget(_errorText, 1);
    _errorBox->hide();
}

// A hidden box reports no text, even if the label still holds an older message.
QString LoginScreen::errorBoxText() const
{
    return _errorBox->isHidden() ? QString() : _errorText->text();
}

QString LoginScreen::versionText() const
{
    return _version->text();
}

void LoginScreen::_refresh()
{
    const AuthProvider &auth = _context.auth;
    const QString message = auth.error();
    // The label is updated even when the box is hidden, while visibility depends only on whether
    // the provider has an error message.
    _errorText->setText(message);
    _errorBox->setVisible(auth.errorMessage().has_value());
    _signIn->setBusy(auth.isLoading());
}

QCoro::Task<> LoginScreen::_loadSavedCredentials()
{
    // The screen can be destroyed while reading from secure storage, so members are touched after
    // the `co_await` only while this pointer is still set.
    QPointer<LoginScreen> self(this);
    try {
        SettingsStore &settings = _context.services.settings();
        const QString email = settings.value(QString::fromLatin1(AuthProvider::kUserEmailKey)).toString();
        const std::optional<QString> password =
            co_await settings.readSecure(QString::fromLatin1(AuthProvider::kUserPasswordKey));
        if (!self)
            co_return;
        const bool remember = settings.value(QString::fromLatin1(AuthProvider::kRememberMeKey), false).toBool();
        if (!email.isEmpty())
            _email->setText(email);
        // The email is restored whenever one was stored. The password is restored only if
        // "remember me" was on and the stored value is not empty.
        if (remember && password && !password->isEmpty())
            _password->setText(*password);
        _rememberMe->setChecked(remember);
    } catch (const std::exception &e) {
        // Read failures are only logged; the form keeps its blank defaults.
        qCWarning(lcApp).noquote() << "Could not read the saved credentials:" << errorText(e);
    } catch (...) {
        qCWarning(lcApp) << "Could not read the saved credentials";
    }
}

QCoro::Task<> LoginScreen::_loadVersion()
{
    // With version "1.0" and build "5" this reads "v1.0 (5)".
    _version->setText(QStringLiteral("v%1 (%2)").arg(AppIdentity::version(), AppIdentity::buildNumber()));
    _version->setVisible(!_version->text().isEmpty());
    co_return;
}

// Sets or clears the error on both fields on every call, so both problems show at once. The email
// check only looks for an '@', so "a@" passes.
bool LoginScreen::_validate()
{
    const QString email = _email->text();
    QString emailError;
    if (email.isEmpty())
        emailError = tr("Please enter your email");
    else if (!email.contains(QLatin1Char('@')))
        emailError = tr("Please enter a valid email");
    _email->setError(emailError);

    const QString passwordError = _password->text().isEmpty() ? tr("Please enter your password") : QString();
    _password->setError(passwordError);
    return emailError.isEmpty() && passwordError.isEmpty();
}

QCoro::Task<> LoginScreen::_handleLogin()
{
    QPointer<LoginScreen> self(this);
    try {
        // The loading check also covers the button path, which has no guard of its own.
        if (_context.auth.isLoading() || !_validate())
            co_return;
        // The email is trimmed and the password is sent as typed, the same values
        // `_saveCredentials` stores.
        const bool ok = co_await _context.auth.login(_email->text().trimmed(), _password->text());
        if (!self || !ok)
            co_return;
        co_await _saveCredentials();
        // `signedIn` is emitted only if the screen survived the save and is still on the
        // navigator's stack.
        if (!self || !_context.navigator.contains(this))
            co_return;
        // The receiver may replace this screen: nothing of it is used after.
        emit signedIn();
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << "Sign-in could not be completed:" << errorText(e);
        // The notice is shown only while the screen exists. Non-standard exceptions are only
        // logged.
        if (self)
            _context.notices.error(tr("Sign-in could not be completed: %1").arg(errorText(e)));
    } catch (...) {
        qCWarning(lcApp) << "Sign-in could not be completed";
    }
}

QCoro::Task<> LoginScreen::_saveCredentials()
{
    SettingsStore &settings = _context.services.settings();
    const QString email = _email->text().trimmed();
    // Every field value is read before the first suspension, so later edits cannot change what is
    // saved.
    const bool remember = _rememberMe->isChecked();
    const QString password = _password->text();
    // The email and the flag are always stored, so the next start pre-fills the email even without
    // "remember me".
    settings.setValue(QString::fromLatin1(AuthProvider::kUserEmailKey), email);
    settings.setValue(QString::fromLatin1(AuthProvider::kRememberMeKey), remember);
    if (remember)
        co_await settings.writeSecure(QString::fromLatin1(AuthProvider::kUserPasswordKey), password);
    else
        co_await settings.removeSecure(QString::fromLatin1(AuthProvider::kUserPasswordKey));
}
