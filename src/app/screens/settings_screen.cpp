/*
 * Lets the user enter, test, save and remove an own OpenRouter API key, and shows whether the
 * configured default key is in use. Four flags (`_loading`, `_testing`, `_saving`, `_removing`)
 * together with `_usingDefaultKey` and `_hasDefaultKey` are the state, and `_refresh` turns them
 * into the shown page, the status box and the button states. Each action is a coroutine that sets
 * its flag, refreshes, awaits the service, then clears the flag and refreshes again. After every
 * suspension it checks that the screen still exists. A successful save closes the screen after a
 * short delay and returns `true` to the navigator.
 */
#include "screens/settings_screen.h"

#include "app_services.h"
#include "base/app_error.h"
#include "services/config_service.h"
#include "services/openrouter_service.h"
#include "services/preferences_service.h"
#include "theme/app_theme.h"
#include "ui/app_bar.h"
#include "ui/app_logging.h"
#include "ui/busy_button.h"
#include "ui/confirm_dialog.h"
#include "ui/content_width.h"
#include "ui/dialog_helper.h"
#include "ui/icons.h"
#include "ui/navigator.h"
#include "ui/notices.h"
#include "ui/shortcuts.h"
#include "ui/spinner.h"
#include "ui/text_field.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcorotimer.h>

namespace {

// The card's maximum width, shared with the other screens' cards.
constexpr int kCardWidth = ContentWidth::kCard;
// Durations of the notices, in milliseconds: 3 seconds for test and removal results, 2 seconds for
// the save notice shown before the screen closes.
constexpr int kShortNoticeMs = 3000;
constexpr int kSavedNoticeMs = 2000;

// The default opener for `_openUrl`; it hands the URL to the desktop and returns whether that
// succeeded.
bool openInBrowser(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

} // namespace

// The parentless widgets made here are owned by the layouts and the card they are placed in.
SettingsScreen::SettingsScreen(AppContext context, QWidget *parent)
    : QWidget(parent)
    , _context(context)
    , _openUrl(openInBrowser)
    , _keyPageUrl(QUrl(context.services.deployment().keyPageUrl))
    , _body(new QStackedWidget)
    , _statusBox(new QFrame)
    , _statusIcon(new QLabel)
    , _statusText(new QLabel)
    , _keyField(new TextField(tr("API Key"), QString()))
    , _link(new QLabel)
    , _testButton(new BusyButton(tr("Test Connection"), QStringLiteral("outlined")))
    , _saveButton(new BusyButton(tr("Save"), QStringLiteral("filled")))
    , _removeButton(new QPushButton(tr("Remove Key")))
{
    setObjectName(QStringLiteral("settingsScreen"));

    auto *appBar = new AppBar(tr("Settings"), true, this);
    connect(appBar, &AppBar::backRequested, this, [this] { _context.navigator.pop(this, QVariant()); });
    // Escape and Alt+Left go back as the back button does.
    for (const Shortcuts::Command command : {Shortcuts::Command::Leave, Shortcuts::Command::Back}) {
        // `WidgetWithChildrenShortcut` makes the shortcuts fire only while focus is on this screen
        // or one of its widgets.
        connect(Shortcuts::create(command, this, Qt::WidgetWithChildrenShortcut), &QShortcut::activated, this,
                [this] { _context.navigator.pop(this, QVariant()); });
    }
    // The tooltip is set only when the bar has a back button.
    if (appBar->backButton())
        appBar->backButton()->setToolTip(tr("Back (Esc)"));

    // Page 0: loading.
    QWidget *loadingPage = Spinner::loadingPage(36);

    // The card is built before the scroll canvas so it can be placed in the centring row.
    QFrame *card = _buildKeyCard();
    auto *canvas = new QWidget;
    auto *canvasLayout = new QVBoxLayout(canvas);
    canvasLayout->setContentsMargins(ContentWidth::kMargin, 20, ContentWidth::kMargin, 20);
    // A row lets the card grow to its maximum width and stay centred.
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(card);
    canvasLayout->addLayout(row);
    canvasLayout->addStretch(1);
    auto *scroll = new QScrollArea;
    // Not a tab stop of its own: it scrolls to whatever gets focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(canvas);
    // Expanding lets the card fill the row up to its maximum width.
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    // Page 0 is the spinner and page 1 the card, as `_refresh` expects.
    _body->addWidget(loadingPage);
    _body->addWidget(scroll);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(appBar);
    layout->addWidget(_body, 1);

    connect(_testButton, &QPushButton::clicked, this, [this] { _testConnection(); });
    // Enter in the key field tests the key; nothing is stored by it.
    connect(_keyField, &TextField::submitted, this, [this] {
        // Enter is ignored while a test or save runs, matching the disabled buttons.
        if (!_testing && !_saving)
            _testConnection();
    });
    _testButton->setToolTip(tr("Test the key with OpenRouter (Enter in the key field)"));
    connect(_saveButton, &QPushButton::clicked, this, [this] { _saveApiKey(); });
    connect(_removeButton, &QPushButton::clicked, this, [this] { _removeApiKey(); });
    // No focus proxy: Tab would step onto the screen and through it back to
    // the field, never reaching the back button. The field gets focus once
    // it is shown (_loadSettings).

    _refresh();
    _loadSettings();
}

// Page 1: the key card.
QFrame *SettingsScreen::_buildKeyCard()
{
    auto *card = new QFrame;
    card->setProperty("card", true);
    card->setMaximumWidth(kCardWidth);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(24, 22, 24, 24);
    cardLayout->setSpacing(16);

    auto *heading = new QHBoxLayout;
    heading->setSpacing(10);
    auto *keyIcon = new QLabel;
    keyIcon->setPixmap(Icons::pixmap(QStringLiteral("key"), AppTheme::brandBlue(), 24, devicePixelRatioF()));
    heading->addWidget(keyIcon);
    auto *headingText = new QLabel(tr("OpenRouter API Key"));
    headingText->setProperty("role", "heading");
    heading->addWidget(headingText, 1);
    cardLayout->addLayout(heading);

    _statusBox->setObjectName(QStringLiteral("statusBox"));
    auto *statusLayout = new QHBoxLayout(_statusBox);
    statusLayout->setContentsMargins(12, 10, 12, 10);
    statusLayout->setSpacing(10);
    statusLayout->addWidget(_statusIcon, 0, Qt::AlignTop);
    _statusText->setObjectName(QStringLiteral("statusText"));
    _statusText->setWordWrap(true);
    statusLayout->addWidget(_statusText, 1);
    cardLayout->addWidget(_statusBox);

    _keyField->setObjectName(QStringLiteral("apiKeyField"));
    // The hint shows the expected key prefix followed by an ellipsis.
    _keyField->setHint(QString::fromLatin1(kKeyPrefix) + QStringLiteral("..."));
    _keyField->enableObscureToggle(tr("Show key"), tr("Hide key"));
    cardLayout->addWidget(_keyField);

    _link->setObjectName(QStringLiteral("keyPageLink"));
    _link->setTextFormat(Qt::RichText);
    _link->setWordWrap(true);
    _link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // The address is HTML-escaped for both the link target and its text so it cannot break the
    // rich-text markup; the accessible name uses the plain address.
    const QString address = _keyPageUrl.toString();
    _link->setText(tr("Get your own API key from ")
                   + QStringLiteral("<a href=\"%1\" style=\"color:%2;\">%3</a>")
                         .arg(address.toHtmlEscaped(), AppTheme::brandText().name(), address.toHtmlEscaped()));
    _link->setAccessibleName(tr("Get your own API key from %1").arg(address));
    // A click goes through `_openKeyPage`, which checks the scheme, and not through the label
    // opening links itself.
    connect(_link, &QLabel::linkActivated, this, [this] { _openKeyPage(); });
    cardLayout->addWidget(_link);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    _testButton->setObjectName(QStringLiteral("testConnectionButton"));
    _testButton->setIcon(Icons::icon(QStringLiteral("check_circle_outline"), AppTheme::brandBlue()));
    _saveButton->setObjectName(QStringLiteral("saveButton"));
    _saveButton->setIcon(Icons::icon(QStringLiteral("save"), AppTheme::onFilled()));
    // Both buttons get the same height and share the row equally.
    for (BusyButton *button : {_testButton, _saveButton}) {
        button->setMinimumHeight(42);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        buttons->addWidget(button, 1);
    }
    cardLayout->addLayout(buttons);
    // Only a saved key of the user's own can be removed.
    _removeButton->setObjectName(QStringLiteral("removeKeyButton"));
    _removeButton->setProperty("variant", "text");
    _removeButton->setIcon(Icons::icon(QStringLiteral("delete_outline"), AppTheme::errorColor()));
    _removeButton->setToolTip(tr("Remove your own key from this computer"));
    // Left-aligned so the text button keeps its own width instead of stretching across the card.
    cardLayout->addWidget(_removeButton, 0, Qt::AlignLeft);

    return card;
}

QString SettingsScreen::statusText() const
{
    return _statusText->text();
}

void SettingsScreen::_refresh()
{
    // The loading page stays until `_loadSettings` ends, either way.
    _body->setCurrentIndex(_loading ? 0 : 1);

    const bool defaultKey = _usingDefaultKey;
    // The property selects the style; the children are re-polished so their look follows the
    // changed property.
    AppTheme::setStyleProperty(_statusBox, "box", defaultKey ? "warning" : "success");
    for (QObject *child : _statusBox->children()) {
        if (auto *widget = qobject_cast<QWidget *>(child))
            widget->style()->polish(widget);
    }
    _statusIcon->setPixmap(Icons::pixmap(defaultKey ? QStringLiteral("warning") : QStringLiteral("check_circle"),
                                         defaultKey ? AppTheme::warningColor() : AppTheme::successColor(), 20,
                                         devicePixelRatioF()));
    // The default key is mentioned only when the configuration has one.
    if (!defaultKey)
        _statusText->setText(tr("Using custom API key"));
    else if (_hasDefaultKey)
        _statusText->setText(tr("Currently using default API key for demo purposes. Use your own when running "
                                "large batches"));
    else
        _statusText->setText(tr("No API key configured yet. Enter your OpenRouter API key to analyse photos"));

    // Any running action disables all three buttons, so test, save and removal never overlap;
    // removal is offered only while an own key is in use.
    const bool busy = _testing || _saving || _removing;
    _removeButton->setVisible(!defaultKey);
    _removeButton->setEnabled(!busy);
    _testButton->setBusy(_testing, tr("Testing..."));
    _saveButton->setBusy(_saving, tr("Saving..."));
    _testButton->setEnabled(!busy);
    _saveButton->setEnabled(!busy);
}

QCoro::Task<> SettingsScreen::_loadSettings()
{
    QPointer<SettingsScreen> self(this);
    // The context is copied into the coroutine frame and used from there after each suspension.
    AppContext context = _context;
    _loading = true;
    _refresh();
    try {
        const bool usingDefault = co_await context.services.config().isUsingDefaultApiKey();
        if (!self)
            co_return;
        // A configured default key counts only when it is not blank after trimming.
        _hasDefaultKey = !context.services.config().loadOpenRouterConfig().apiKey.trimmed().isEmpty();
        QString key;
        // The stored own key is read only when it is in use; otherwise the field stays empty.
        if (!usingDefault) {
            PreferencesService preferences = context.services.preferences();
            const std::optional<QString> stored = co_await preferences.getOpenRouterApiKey();
            if (!self)
                co_return;
            key = stored.value_or(QString());
        }
        _keyField->setText(key);
        _usingDefaultKey = usingDefault;
        // The flag is cleared after the text and key state are set, so `_refresh` shows the final
        // state on the first visible frame.
        _loading = false;
        _refresh();
        // The field was hidden behind the loading page until now; it takes
        // the focus the screen holds (never focus the user moved elsewhere).
        if (hasFocus())
            _keyField->edit()->setFocus(Qt::OtherFocusReason);
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        _loading = false;
        _refresh();
        context.notices.error(tr("Error loading settings: %1").arg(errorText(e)));
    }
}

QCoro::Task<> SettingsScreen::_testConnection()
{
    QPointer<SettingsScreen> self(this);
    AppContext context = _context;
    // Surrounding spaces are trimmed; a key of only spaces counts as empty.
    const QString key = _keyField->text().trimmed();
    // Without a key the field shows an error and a warning notice appears; no request is made and
    // the flags are not touched.
    if (key.isEmpty()) {
        _keyField->setError(tr("Please enter an API key first"));
        context.notices.warning(tr("Please enter an API key first"));
        co_return;
    }
    _keyField->setError(QString());
    _testing = true;
    _refresh();
    try {
        // Only the typed key is tested; nothing is stored.
        const bool ok = co_await context.services.openRouter().testConnection(key);
        if (!self)
            co_return;
        if (ok)
            context.notices.success(tr("Connection successful! API key is valid."), kShortNoticeMs);
        else
            context.notices.error(tr("Invalid API key. Please check and try again."), kShortNoticeMs);
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        context.notices.error(tr("Connection failed: %1").arg(errorText(e)), kShortNoticeMs);
    }
    // Reached after either outcome of a test on a screen that still exists, so the buttons come
    // back.
    _testing = false;
    _refresh();
}

QCoro::Task<> SettingsScreen::_saveApiKey()
{
    QPointer<SettingsScreen> self(this);
    AppContext context = _context;
    const QString key = _keyField->text().trimmed();
    if (key.isEmpty()) {
        _keyField->setError(tr("Please enter an API key"));
        context.notices.warning(tr("Please enter an API key"));
        co_return;
    }
    _keyField->setError(QString());
    _saving = true;
    _refresh();
    try {
        PreferencesService preferences = context.services.preferences();
        // On failure the catch resets `_saving` and reports; it returns before the success path,
        // so the screen stays open.
        co_await preferences.saveOpenRouterApiKey(key);
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        _saving = false;
        _refresh();
        context.notices.error(tr("Error saving API key: %1").arg(errorText(e)));
        co_return;
    }
    if (!self)
        co_return;
    _saving = false;
    // A saved key is the user's own, so the status switches to custom and the remove button
    // appears.
    _usingDefaultKey = false;
    _refresh();
    context.notices.success(tr("API key saved successfully"), kSavedNoticeMs);
    // The screen waits `_timing.closeAfterSave` so the notice can be seen, then pops with `true`
    // as its result.
    co_await QCoro::sleepFor(_timing.closeAfterSave);
    if (!self)
        co_return;
    context.navigator.pop(this, true);
}

QCoro::Task<> SettingsScreen::_removeApiKey()
{
    QPointer<SettingsScreen> self(this);
    AppContext context = _context;
    // Nothing happens while the default key is in use or a removal is already running.
    if (_usingDefaultKey || _removing)
        co_return;
    QPointer<ConfirmDialog> confirm =
        new ConfirmDialog(tr("Remove Key"),
                          _hasDefaultKey ? tr("Remove your OpenRouter API key from this computer? Analyses then use "
                                              "the default key.")
                                         : tr("Remove your OpenRouter API key from this computer? No analysis can run "
                                              "until a key is saved again."),
                          tr("Remove Key"), true, this);
    confirm->setObjectName(QStringLiteral("confirmRemoveKeyDialog"));
    const int answer = co_await DialogHelper::open(confirm);
    if (confirm)
        confirm->deleteLater();
    // Stops when the screen is gone or the user did not accept.
    if (!self || answer != QDialog::Accepted)
        co_return;
    _removing = true;
    _refresh();
    try {
        PreferencesService preferences = context.services.preferences();
        co_await preferences.removeOpenRouterApiKey();
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        _removing = false;
        _refresh();
        context.notices.error(tr("Error removing API key: %1").arg(errorText(e)));
        co_return;
    }
    if (!self)
        co_return;
    _removing = false;
    // After removal the screen shows the default-key state with an empty field, and focus goes to
    // the field so a new key can be typed.
    _usingDefaultKey = true;
    _keyField->setText(QString());
    _refresh();
    _keyField->edit()->setFocus(Qt::OtherFocusReason);
    context.notices.success(tr("API key removed"), kShortNoticeMs);
}

void SettingsScreen::focusInEvent(QFocusEvent *event)
{
    // Focus that arrives during loading stays on the screen; `_loadSettings` passes it to the
    // field once loading ends.
    QWidget::focusInEvent(event);
    // The screen is given focus when it is shown: the first field takes it.
    if (!_loading)
        _keyField->edit()->setFocus(Qt::OtherFocusReason);
}

void SettingsScreen::_openKeyPage()
{
    // Only web pages are handed to the system; anything else could start a
    // local program.
    const QString scheme = _keyPageUrl.scheme().toLower();
    // Invalid URLs and any scheme other than http or https are ignored without a message.
    if (!_keyPageUrl.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return;
    // An empty `_openUrl` opens nothing.
    if (_openUrl)
        _openUrl(_keyPageUrl);
}
