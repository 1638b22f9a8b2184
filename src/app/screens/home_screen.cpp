/*
 * Shows the start screen: an app bar with the user's email and a menu, a data-management card, an
 * LLM-analysis card with an API-key banner, and a "Local data" card of stored counts and the last
 * import. The two action cards and the data card are laid out side by side or stacked, depending
 * on the width at each resize. Actions either push other screens through the navigator or open
 * dialogs that are children of this screen. The counts are reread when the screen comes back to
 * the top, when any child dialog hides, and when an import run finishes. The coroutine handlers
 * guard themselves with a QPointer and, where they go on to show something, with _isShown() after
 * each await, because the screen may be destroyed or no longer shown by then.
 */
#include "screens/home_screen.h"

#include "app_services.h"
#include "base/app_error.h"
#include "base/work_pool.h"
#include "providers/auth_provider.h"
#include "screens/analysis_report_screen.h"
#include "screens/photo_viewer_screen.h"
#include "screens/question_config_screen.h"
#include "screens/settings_screen.h"
#include "services/config_service.h"
#include "services/import_service.h"
#include "services/preferences_service.h"
#include "services/storage_service.h"
#include "theme/app_theme.h"
#include "ui/app_bar.h"
#include "ui/app_logging.h"
#include "ui/confirm_dialog.h"
#include "ui/content_width.h"
#include "ui/dialog_helper.h"
#include "ui/elided_label.h"
#include "ui/figure_label.h"
#include "ui/icons.h"
#include "ui/menu.h"
#include "ui/navigator.h"
#include "ui/notices.h"
#include "ui/shortcuts.h"
#include "widgets/batch_analysis_dialog.h"
#include "widgets/clear_data_dialog.h"
#include "widgets/import_dialog.h"
#include "widgets/storage_locations_dialog.h"

#include <QBoxLayout>
#include <QChildEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// How long the clear-data success notice stays, in milliseconds.
constexpr int kSuccessNoticeMs = 3000;

// The key sequence in the platform's own notation, as shown in tooltips.
QString shortcutText(const QKeySequence &keys)
{
    return keys.toString(QKeySequence::NativeText);
}

// One "name: value" row of the "Local data" card; returns the value label.
FigureLabel *addFactRow(QGridLayout *grid, int row, const QString &name, const QString &objectName, QWidget *parent)
{
    // The caption goes in column 0, aligned to the top, and the selectable, wrapping value in
    // column 1.
    auto *caption = new QLabel(name, parent);
    caption->setProperty("role", "detail");
    auto *value = new FigureLabel(name, QString(), parent);
    value->setObjectName(objectName);
    value->setTextFormat(Qt::PlainText);
    value->setWordWrap(true);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(caption, row, 0, Qt::AlignTop);
    grid->addWidget(value, row, 1);
    return value;
}

// Success is tested before cancellation; anything else is a failure showing the record's message.
// For example, success with 5 features, 40 photos and 12 downloads reads "Completed: 5 features,
// 40 photos (12 downloaded)". It is a free function, so it translates under the "HomeScreen"
// context by hand.
QString lastImportResult(const LastImportRecord &record)
{
    if (record.success) {
        return QCoreApplication::translate("HomeScreen", "Completed: %1 features, %2 photos (%3 downloaded)")
            .arg(record.featuresImported)
            .arg(record.photosImported)
            .arg(record.photosDownloaded);
    }
    if (record.cancelled) {
        return QCoreApplication::translate("HomeScreen", "Cancelled: %1 features, %2 photos, %3 photos downloaded")
            .arg(record.featuresImported)
            .arg(record.photosImported)
            .arg(record.photosDownloaded);
    }
    return QCoreApplication::translate("HomeScreen", "Failed: %1").arg(record.message);
}

} // namespace

HomeScreen::HomeScreen(AppContext context, QWidget *parent)
    : QWidget(parent)
    , _context(context)
    , _email(new ElidedLineLabel)
    , _menuButton(new QToolButton)
    , _menu(new Menu(this))
    , _keyBanner(new QFrame)
{
    setObjectName(QStringLiteral("homeScreen"));

    // _buildColumns builds the Local data card, which sets _localCard, _localPages and
    // _localTexts; refreshLocalData needs all three, so it runs only after this.
    AppBar *appBar = _buildAppBar();
    QFrame *dataCard = _buildDataCard();
    QFrame *llmCard = _buildLlmCard();
    QWidget *scroll = _buildColumns(dataCard, llmCard);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(appBar);
    layout->addWidget(scroll, 1);
    // Tab follows the page from top to bottom: the banner's button sits above
    // the LLM actions, though it was built before them. Set once all three
    // are in this screen, or Qt refuses the order.
    const auto button = [this](const char *name) { return findChild<QPushButton *>(QString::fromLatin1(name)); };
    QWidget::setTabOrder(button("viewPhotosButton"), button("bannerSettingsButton"));
    QWidget::setTabOrder(button("bannerSettingsButton"), button("configureQuestionsButton"));

    // A change of signed-in user updates the email shown in the bar.
    connect(&_context.auth, &AuthProvider::changed, this, &HomeScreen::_refresh);
    // Coming back from another screen: what it did may have changed the data.
    connect(&_context.navigator, &Navigator::topChanged, this, [this](QWidget *top) {
        if (top == this)
            refreshLocalData();
    });
    // Set once the button is inside this screen: a proxy in another window
    // is refused.
    setFocusProxy(dataCard->findChild<QPushButton *>(QStringLiteral("importFeaturesButton")));
    // The columns are applied once with the current width, because no resize event has arrived
    // yet.
    _applyColumns();
    _refresh();
    refreshLocalData();
    _checkApiKeyStatus();
}

AppBar *HomeScreen::_buildAppBar()
{
    auto *appBar = new AppBar(tr("Vistaline Photo QA"), false, this);
    _email->setObjectName(QStringLiteral("userEmail"));
    _email->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    appBar->addTrailing(_email);
    const QKeySequence settingsKeys = Shortcuts::primary(Shortcuts::Command::OpenSettings);
    const QKeySequence quitKeys = Shortcuts::primary(Shortcuts::Command::Quit);
    _menuButton->setObjectName(QStringLiteral("menuButton"));
    _menuButton->setIcon(Icons::icon(QStringLiteral("more_vert"), AppTheme::onFilled()));
    _menuButton->setIconSize(QSize(24, 24));
    // The tooltip lists both the Settings and the Quit shortcuts in native notation.
    _menuButton->setToolTip(tr("Menu (Settings %1, Quit %2)").arg(shortcutText(settingsKeys), shortcutText(quitKeys)));
    _menuButton->setAccessibleName(tr("Menu"));
    _menuButton->setFocusPolicy(Qt::StrongFocus);
    _menuButton->setCursor(Qt::PointingHandCursor);
    // Opened by hand rather than as the button's own menu, so that it can
    // open leftwards, inside the window's right edge.
    connect(_menuButton, &QToolButton::clicked, this, &HomeScreen::_popupMenu);
    appBar->addTrailing(_menuButton);

    _menu->setObjectName(QStringLiteral("homeMenu"));
    QAction *settingsEntry = _menu->addEntry(QStringLiteral("settings"), tr("Settings"), QStringLiteral("settings"));
    // Shown in the menu; the screen holds the action too, so that the keys
    // work while the menu is closed.
    settingsEntry->setShortcut(settingsKeys);
    // The keys trigger only while focus is in this screen or one of its children.
    settingsEntry->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(settingsEntry);
    _menu->addEntry(QStringLiteral("folder"), tr("Storage Locations"), QStringLiteral("storage_locations"));
    _menu->addEntry(QStringLiteral("delete_sweep"), tr("Clear Data"), QStringLiteral("clear_data"), true);
    _menu->addEntry(QStringLiteral("logout"), tr("Logout"), QStringLiteral("logout"));
    // Each entry's data string is dispatched through triggerMenu; it matches the third argument
    // passed to addEntry.
    connect(_menu, &QMenu::triggered, this, [this](QAction *action) { triggerMenu(action->data().toString()); });

    return appBar;
}

QFrame *HomeScreen::_buildDataCard()
{
    auto *importButton = _buildActionButton(QStringLiteral("download"), tr("Import Features"));
    importButton->setObjectName(QStringLiteral("importFeaturesButton"));
    // The tooltip reads the shortcut back from the button, so both show the same keys.
    importButton->setShortcut(Shortcuts::primary(Shortcuts::Command::ImportFeatures));
    importButton->setToolTip(tr("Import Features (%1)").arg(shortcutText(importButton->shortcut())));
    // The returned task is dropped; the coroutine runs on by itself.
    connect(importButton, &QPushButton::clicked, this, [this] { _showImportDialog(); });
    auto *photosButton = _buildActionButton(QStringLiteral("photo_library"), tr("View Photos"));
    photosButton->setObjectName(QStringLiteral("viewPhotosButton"));
    connect(photosButton, &QPushButton::clicked, this, [this] { _openPhotoViewer(); });
    return _buildFeatureCard(QStringLiteral("folder_open"), tr("Data Management"), {importButton, photosButton});
}

QFrame *HomeScreen::_buildLlmCard()
{
    // The OpenRouter key banner of the LLM Analysis card.
    _keyBanner->setObjectName(QStringLiteral("keyBanner"));
    // The "banner" property lets the style sheet draw the warning look.
    _keyBanner->setProperty("banner", "warning");
    auto *bannerLayout = new QHBoxLayout(_keyBanner);
    bannerLayout->setContentsMargins(12, 8, 8, 8);
    bannerLayout->setSpacing(10);
    auto *bannerIcon = new QLabel;
    bannerIcon->setPixmap(Icons::pixmap(QStringLiteral("warning"), AppTheme::keyBannerText(), 20, devicePixelRatioF()));
    bannerLayout->addWidget(bannerIcon);
    auto *bannerText = new QLabel(tr("Configure your own OpenRouter API key in Settings"));
    bannerText->setWordWrap(true);
    bannerLayout->addWidget(bannerText, 1);
    auto *bannerButton = new QPushButton(tr("Settings"));
    bannerButton->setObjectName(QStringLiteral("bannerSettingsButton"));
    bannerButton->setCursor(Qt::PointingHandCursor);
    bannerButton->setToolTip(
        tr("Settings (%1)").arg(shortcutText(Shortcuts::primary(Shortcuts::Command::OpenSettings))));
    bannerLayout->addWidget(bannerButton);
    connect(bannerButton, &QPushButton::clicked, this, [this] { _openSettings(); });

    auto *questionsButton = _buildActionButton(QStringLiteral("quiz"), tr("Configure Questions"));
    questionsButton->setObjectName(QStringLiteral("configureQuestionsButton"));
    connect(questionsButton, &QPushButton::clicked, this, [this] { _openQuestionConfig(); });
    auto *batchButton = _buildActionButton(QStringLiteral("batch_prediction"), tr("Run Batch Analysis"));
    batchButton->setObjectName(QStringLiteral("runBatchButton"));
    connect(batchButton, &QPushButton::clicked, this, [this] { _showBatchAnalysisDialog(); });
    auto *reportButton = _buildActionButton(QStringLiteral("analytics"), tr("View Analysis Report"));
    reportButton->setObjectName(QStringLiteral("viewReportButton"));
    connect(reportButton, &QPushButton::clicked, this, [this] { _openAnalysisReport(); });
    // The banner comes first in the card; _refresh shows or hides it from _keyWarning.
    return _buildFeatureCard(QStringLiteral("psychology"), tr("LLM Analysis"),
                             {_keyBanner, questionsButton, batchButton, reportButton});
}

QWidget *HomeScreen::_buildColumns(QWidget *dataCard, QWidget *llmCard)
{
    // The action column and the data column: side by side in a wide
    // window, one under the other in a narrow one (_applyColumns).
    auto *actions = new QWidget;
    actions->setObjectName(QStringLiteral("actionColumn"));
    actions->setMaximumWidth(ContentWidth::kColumn);
    auto *actionsLayout = new QVBoxLayout(actions);
    actionsLayout->setContentsMargins(0, 0, 0, 0);
    actionsLayout->setSpacing(ContentWidth::kGap);
    actionsLayout->addWidget(dataCard);
    actionsLayout->addWidget(llmCard);
    actionsLayout->addStretch(1);

    auto *side = new QWidget;
    side->setObjectName(QStringLiteral("dataColumn"));
    auto *sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    sideLayout->addWidget(_buildLocalDataCard());
    sideLayout->addStretch(1);

    // _content holds the box layout whose direction _applyColumns switches; its stretch of 7 to 4
    // sets how the width is shared when the columns sit side by side.
    _content = new QWidget;
    _columns = new QBoxLayout(QBoxLayout::TopToBottom, _content);
    _columns->setContentsMargins(0, 0, 0, 0);
    _columns->setSpacing(ContentWidth::kGap);
    _columns->addWidget(actions, 7);
    _columns->addWidget(side, 4);

    auto *canvas = new QWidget;
    auto *canvasLayout = new QHBoxLayout(canvas);
    // Fixed side margins of kMargin, which _applyColumns subtracts from the width.
    canvasLayout->setContentsMargins(ContentWidth::kMargin, 20, ContentWidth::kMargin, 20);
    canvasLayout->addWidget(_content);
    auto *scroll = new QScrollArea;
    // Not a tab stop of its own: it scrolls to whatever gets focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(canvas);
    return scroll;
}

// Page 0 is the empty state and page 1 the counts; refreshLocalData chooses between them by index.
QFrame *HomeScreen::_buildLocalDataCard()
{
    _localPages = new QStackedWidget;
    _localPages->setObjectName(QStringLiteral("localDataPages"));

    // Page 0: nothing stored yet.
    auto *empty = new QWidget;
    auto *emptyLayout = new QVBoxLayout(empty);
    emptyLayout->setContentsMargins(0, 4, 0, 0);
    emptyLayout->setSpacing(12);
    auto *emptyText = new QLabel(tr("No data yet — import features to start"));
    emptyText->setObjectName(QStringLiteral("emptyState"));
    emptyText->setWordWrap(true);
    emptyLayout->addWidget(emptyText);
    auto *emptyImport =
        new QPushButton(Icons::icon(QStringLiteral("download"), AppTheme::onFilled()), tr("Import Features"));
    emptyImport->setObjectName(QStringLiteral("emptyImportButton"));
    emptyImport->setProperty("variant", "filled");
    emptyImport->setCursor(Qt::PointingHandCursor);
    connect(emptyImport, &QPushButton::clicked, this, [this] { _showImportDialog(); });
    emptyLayout->addWidget(emptyImport, 0, Qt::AlignLeft);
    emptyLayout->addStretch(1);
    // Registered under a name so that localDataText can read it like the other texts.
    _localTexts.insert(QStringLiteral("emptyState"), emptyText);

    // Page 1: the counts.
    auto *counts = new QWidget;
    auto *countsGrid = new QGridLayout(counts);
    countsGrid->setContentsMargins(0, 4, 0, 0);
    countsGrid->setHorizontalSpacing(16);
    countsGrid->setVerticalSpacing(6);
    // Only the value column grows, so the captions keep their natural width.
    countsGrid->setColumnStretch(1, 1);
    _localTexts.insert(QStringLiteral("features"),
                       addFactRow(countsGrid, 0, tr("Features"), QStringLiteral("featureCount"), counts));
    _localTexts.insert(QStringLiteral("photos"),
                       addFactRow(countsGrid, 1, tr("Photos"), QStringLiteral("photoCount"), counts));
    _localTexts.insert(QStringLiteral("questions"),
                       addFactRow(countsGrid, 2, tr("Questions"), QStringLiteral("questionCount"), counts));
    _localTexts.insert(QStringLiteral("answers"),
                       addFactRow(countsGrid, 3, tr("Answers"), QStringLiteral("answerCount"), counts));
    _localPages->addWidget(empty);
    _localPages->addWidget(counts);

    // The last import, under either page.
    auto *lastImport = new QLabel;
    lastImport->setObjectName(QStringLiteral("lastImport"));
    lastImport->setTextFormat(Qt::PlainText);
    lastImport->setWordWrap(true);
    lastImport->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _localTexts.insert(QStringLiteral("lastImport"), lastImport);
    auto *lastCaption = new QLabel(tr("Last import"));
    lastCaption->setObjectName(QStringLiteral("lastImportCaption"));
    lastCaption->setProperty("role", "fieldCaption");

    _localCard = _buildFeatureCard(QStringLiteral("storage"), tr("Local data"), {_localPages, lastCaption, lastImport});
    _localCard->setObjectName(QStringLiteral("localDataCard"));
    return _localCard;
}

// Only FigureLabels are set. An unknown name, or a plain label such as "lastImport", yields a null
// cast and nothing changes.
void HomeScreen::_setCount(const QString &name, const QString &value)
{
    if (auto *figure = qobject_cast<FigureLabel *>(_localTexts.value(name)))
        figure->setValue(value);
}

// Returns an empty string for an unknown name or a label hidden within the card. For example,
// "features" reads empty while the empty-state page is shown.
QString HomeScreen::localDataText(const QString &name) const
{
    const QLabel *label = _localTexts.value(name);
    return label && label->isVisibleTo(_localCard) ? label->text() : QString();
}

void HomeScreen::refreshLocalData()
{
    // Returns early when the card has not been built yet.
    if (!_localCard)
        return;
    try {
        const LocalDataCounts counts = _context.services.dataCounts();
        const qint64 features = counts.features;
        const qint64 photos = counts.photos;
        const qint64 questions = counts.questions;
        const qint64 answers = counts.answers;
        _setCount(QStringLiteral("features"), QString::number(features));
        _setCount(QStringLiteral("photos"), QString::number(photos));
        _setCount(QStringLiteral("questions"), QString::number(questions));
        _setCount(QStringLiteral("answers"), QString::number(answers));
        // Only when all four counts are zero does the empty page show; a single nonzero count
        // shows the counts page.
        const bool empty = features == 0 && photos == 0 && questions == 0 && answers == 0;
        _localPages->setCurrentIndex(empty ? 0 : 1);
    } catch (const std::exception &e) {
        // The card says it does not know rather than showing stale numbers.
        qCWarning(lcApp).noquote() << "Could not read the data counts:" << errorText(e);
        // Dashes on the counts page stand for counts that could not be read.
        for (const QString &name : {QStringLiteral("features"), QStringLiteral("photos"), QStringLiteral("questions"),
                                    QStringLiteral("answers")})
            _setCount(name, QStringLiteral("—"));
        _localPages->setCurrentIndex(1);
    }

    // The last import is read apart from the counts, so a failure in one leaves the other shown. A
    // failed read leaves it empty and shows "None yet".
    std::optional<LastImportRecord> last;
    try {
        last = _context.services.preferences().getLastImport();
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << "Could not read the last import:" << errorText(e);
    }
    QLabel *lastImport = _localTexts.value(QStringLiteral("lastImport"));
    if (last) {
        // An empty layer name falls back to the layer id.
        const QString layer = last->layerName.isEmpty() ? QString::number(last->layerId) : last->layerName;
        // The text has three lines: layer and quoted area, the finish time in the locale's short
        // format, and the outcome line from lastImportResult.
        lastImport->setText(QStringLiteral("%1, area \"%2\"\n%3\n%4")
                                .arg(layer, last->area, QLocale().toString(last->finishedAt, QLocale::ShortFormat),
                                     lastImportResult(*last)));
    } else {
        lastImport->setText(tr("None yet"));
    }
    // Success, cancellation and failure read at a glance.
    const QString kind = !last             ? QString()
                         : last->success   ? QStringLiteral("success")
                         : last->cancelled ? QStringLiteral("warning")
                                           : QStringLiteral("error");
    AppTheme::setStyleProperty(lastImport, "outcome", kind);
}

// Two columns when the room inside the margins holds the minimum column width, the gap and the
// side column. The maximum widths are set in both cases: stacked, both columns are capped at
// kColumn.
void HomeScreen::_applyColumns()
{
    const int room = width() - 2 * ContentWidth::kMargin;
    const bool two = room >= ContentWidth::kColumnMinimum + ContentWidth::kGap + ContentWidth::kSide;
    // The widths are set every time, the first layout included: one under
    // the other, the two columns are as wide as each other.
    _twoColumn = two;
    _content->setMaximumWidth(two ? ContentWidth::kColumn + ContentWidth::kGap + ContentWidth::kSide
                                  : ContentWidth::kColumn);
    if (QWidget *side = _content->findChild<QWidget *>(QStringLiteral("dataColumn")))
        side->setMaximumWidth(two ? ContentWidth::kSide : ContentWidth::kColumn);
    const auto direction = two ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    // The direction is changed only when it differs, so a resize that keeps the arrangement does
    // not trigger a new layout.
    if (_columns->direction() != direction)
        _columns->setDirection(direction);
}

void HomeScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _applyColumns();
}

// x is the button's right edge minus the menu width, clamped into [0, window width − menu width].
// For example, with a window of 800, a menu of 220 and the button's right edge at 790, x = 570;
// with the edge at 100, x is −120 and clamps to 0. A menu wider than the window clamps to 0
// through max().
QPoint HomeScreen::menuPosition() const
{
    // Right-aligned under the button and kept inside the window, so that it
    // never opens past the window's right edge.
    const QSize size = _menu->sizeHint();
    const QWidget *frame = window();
    const QPoint buttonBottomRight = _menuButton->mapTo(frame, QPoint(_menuButton->width(), _menuButton->height()));
    int x = buttonBottomRight.x() - size.width();
    x = std::clamp(x, 0, std::max(0, frame->width() - size.width()));
    return frame->mapToGlobal(QPoint(x, buttonBottomRight.y()));
}

// A click also gives the button focus, so a keyboard opening is told apart by the mouse not being
// over the button.
void HomeScreen::_popupMenu()
{
    // Opened from the keyboard, the first entry is ready for Enter, and the
    // arrows move on from there.
    const bool byKeyboard = _menuButton->hasFocus() && !_menuButton->underMouse();
    _menu->popup(menuPosition());
    if (byKeyboard)
        _menu->setActiveAction(_menu->actions().value(0));
}

bool HomeScreen::event(QEvent *event)
{
    // Every dialog opened here is a child of this screen; when one closes,
    // what it did (import, clear, analysis) shows on the card at once.
    // ChildPolished, not ChildAdded: a child is added while its constructor
    // still runs, before it is a QDialog; it is polished when it is shown.
    if (event->type() == QEvent::ChildPolished) {
        if (auto *dialog = qobject_cast<QDialog *>(static_cast<QChildEvent *>(event)->child()))
            dialog->installEventFilter(this);
    }
    return QWidget::event(event);
}

bool HomeScreen::eventFilter(QObject *watched, QEvent *event)
{
    // A zero timer with this screen as context runs the refresh after the hide has been handled,
    // and drops it if the screen is destroyed first.
    if (event->type() == QEvent::Hide && qobject_cast<QDialog *>(watched))
        QTimer::singleShot(0, this, &HomeScreen::refreshLocalData);
    return QWidget::eventFilter(watched, event);
}

// An unknown value does nothing.
void HomeScreen::triggerMenu(const QString &value)
{
    if (value == QLatin1String("settings"))
        _openSettings();
    else if (value == QLatin1String("storage_locations"))
        _showLocations();
    else if (value == QLatin1String("clear_data"))
        _showClearDataDialog();
    else if (value == QLatin1String("logout"))
        _handleLogout();
}

// The header has the icon and title, followed by the content widgets in the given order; adding
// them to the layout moves them into the card.
QFrame *HomeScreen::_buildFeatureCard(const QString &iconName, const QString &title, const QList<QWidget *> &content)
{
    auto *card = new QFrame;
    card->setProperty("card", true);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 14, 20, 18);
    layout->setSpacing(10);
    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    auto *icon = new QLabel;
    icon->setPixmap(Icons::pixmap(iconName, AppTheme::brandBlue(), 28, devicePixelRatioF()));
    header->addWidget(icon);
    auto *label = new QLabel(title);
    label->setProperty("role", "heading");
    header->addWidget(label, 1);
    layout->addLayout(header);
    for (QWidget *widget : content)
        layout->addWidget(widget);
    return card;
}

QPushButton *HomeScreen::_buildActionButton(const QString &iconName, const QString &label)
{
    auto *button = new QPushButton(Icons::icon(iconName, AppTheme::brandBlue()), label);
    button->setProperty("variant", "action");
    // A push button outside a dialog answers Space only; an action row is
    // expected to run on Enter as well.
    button->setAutoDefault(true);
    button->setIconSize(QSize(22, 22));
    button->setCursor(Qt::PointingHandCursor);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

// The tooltip carries the full address, because the label may elide it.
void HomeScreen::_refresh()
{
    _email->setText(_context.auth.email());
    _email->setToolTip(_context.auth.email());
    _keyBanner->setVisible(_keyWarning);
}

// True only while the navigator still holds this screen; the handlers check it after awaits before
// they show dialogs or notices.
bool HomeScreen::_isShown() const
{
    return _context.navigator.contains(this);
}

// Asks the config whether the default OpenRouter key is in use; the answer drives the banner. On
// failure the banner keeps its state and the error is only logged.
QCoro::Task<> HomeScreen::_checkApiKeyStatus()
{
    QPointer<HomeScreen> self(this);
    try {
        const bool usingDefault = co_await _context.services.config().isUsingDefaultApiKey();
        if (!self)
            co_return;
        _keyWarning = usingDefault;
        _refresh();
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << "Could not check the OpenRouter key:" << errorText(e);
    }
}

// A true result from the settings screen makes the key status be checked again.
QCoro::Task<> HomeScreen::_openSettings()
{
    QPointer<HomeScreen> self(this);
    try {
        const QVariant result = co_await _context.navigator.push(new SettingsScreen(_context));
        if (!self)
            co_return;
        if (result.toBool())
            co_await _checkApiKeyStatus();
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << "Settings failed:" << errorText(e);
    }
}

// Nothing of this screen is touched after the await, so it needs no guard.
QCoro::Task<> HomeScreen::_openPhotoViewer()
{
    try {
        co_await _context.navigator.push(new PhotoViewerScreen(_context));
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << "Photo viewer failed:" << errorText(e);
    }
}

QCoro::Task<> HomeScreen::_openQuestionConfig()
{
    try {
        co_await _context.navigator.push(new QuestionConfigScreen(_context));
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << "Question configuration failed:" << errorText(e);
    }
}

QCoro::Task<> HomeScreen::_openAnalysisReport()
{
    try {
        co_await _context.navigator.push(new AnalysisReportScreen(_context));
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << "Analysis report failed:" << errorText(e);
    }
}

// The layers are loaded synchronously. A load failure shows an error notice and an empty list
// shows a warning; in both cases no dialog opens.
QCoro::Task<> HomeScreen::_showImportDialog()
{
    QPointer<HomeScreen> self(this);
    try {
        QList<LayerConfig> layers;
        try {
            layers = _context.services.config().loadLayers();
        } catch (const std::exception &e) {
            _context.notices.error(tr("Failed to load layers: %1").arg(errorText(e)));
            co_return;
        }
        if (layers.isEmpty()) {
            _context.notices.warning(tr("No layers configured"));
            co_return;
        }
        // A new run for every opening; the last one may still be going.
        _importRun = std::make_shared<ImportRun>();
        // The run's outcome is recorded by whoever awaits it, just after it
        // ends: the card reads it from the next turn of the event loop.
        connect(_importRun.get(), &WorkRun::finished, this, &HomeScreen::refreshLocalData, Qt::QueuedConnection);
        _refresh();

        // The dialog is a child, so hiding it also triggers a refresh through eventFilter. The
        // guarded pointer covers a dialog deleted before the await returns.
        QPointer<ImportDialog> dialog = new ImportDialog(_context, _importRun, layers, this);
        co_await DialogHelper::open(dialog);
        if (dialog)
            dialog->deleteLater();
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << "Import dialog failed:" << errorText(e);
        // The notice is shown only if the screen still exists.
        if (self)
            _context.notices.error(tr("Import failed: %1").arg(errorTextWithoutPrefix(e)));
    }
}

QCoro::Task<> HomeScreen::_showBatchAnalysisDialog()
{
    try {
        QPointer<BatchAnalysisDialog> dialog = new BatchAnalysisDialog(_context, this);
        co_await DialogHelper::open(dialog);
        if (dialog)
            dialog->deleteLater();
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << "Batch analysis dialog failed:" << errorText(e);
    }
}

// Reads the stored counts, counts the photo files on a worker, and opens the clear-data dialog. If
// it is accepted, a confirmation follows, and only after that does _clearData run. A failed count
// read logs and opens nothing.
QCoro::Task<> HomeScreen::_showClearDataDialog()
{
    QPointer<HomeScreen> self(this);
    DataCounts counts;
    try {
        const LocalDataCounts stored = _context.services.dataCounts();
        counts.features = stored.features;
        counts.photos = stored.photos;
        counts.questions = stored.questions;
        // The dialog's analyses count is the stored answers count.
        counts.analyses = stored.answers;
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << "Could not read the data counts:" << errorText(e);
        co_return;
    }
    // Listing a folder of tens of thousands of files takes longer than a
    // frame; it runs on a worker while the window keeps painting.
    StorageService &storage = _context.services.storage();
    // The lambda captures the service by reference, so the service must outlive the worker task.
    const auto countFiles = [&storage] { return storage.getPhotoFileCount(); };
    QCoro::Task<int> counting = WorkPool::run(countFiles);
    counts.photoFiles = co_await counting;
    // During the count the screen may have been destroyed or stopped being shown; in either case
    // no dialog opens.
    if (!self || !_isShown())
        co_return;

    QPointer<ClearDataDialog> dialog = new ClearDataDialog(counts, _context.notices, this);
    const int answer = co_await DialogHelper::open(dialog);
    if (!self || !dialog)
        co_return;
    // The choices are read before deleteLater schedules the dialog's deletion.
    const bool clearDatabase = dialog->clearDatabase();
    const bool clearPhotoFiles = dialog->clearPhotoFiles();
    dialog->deleteLater();
    // A cancelled dialog ends the flow and its choices are not used.
    if (answer != QDialog::Accepted)
        co_return;

    // The confirmation text is built from the counts and both choices.
    QPointer<ConfirmDialog> confirm = new ConfirmDialog(
        tr("Confirm Clear Data"), ClearDataDialog::confirmationText(counts, clearDatabase, clearPhotoFiles),
        tr("Clear Data"), true, this);
    confirm->setObjectName(QStringLiteral("confirmClearDialog"));
    const int confirmed = co_await DialogHelper::open(confirm);
    if (confirm)
        confirm->deleteLater();
    if (!self || confirmed != QDialog::Accepted || !_isShown())
        co_return;
    co_await _clearData(clearDatabase, clearPhotoFiles);
}

// Disables the screen's content while clearing. The scope guard enables it again on every exit,
// including a thrown error or the coroutine being destroyed. The guarded pointer covers a deleted
// content widget.
QCoro::Task<> HomeScreen::_clearData(bool clearDatabase, bool clearPhotoFiles)
{
    QPointer<HomeScreen> self(this);
    // The files go on a worker while the window keeps painting; the actions
    // wait meanwhile, so that nothing is imported into a folder being emptied.
    QPointer<QWidget> content = _content;
    content->setEnabled(false);
    const auto enableAgain = qScopeGuard([content] {
        if (content)
            content->setEnabled(true);
    });
    try {
        // The optional count of deleted files goes into the success text.
        QCoro::Task<std::optional<int>> clearing = _context.services.clearData(clearDatabase, clearPhotoFiles);
        const std::optional<int> deleted = co_await clearing;
        if (self && _isShown()) {
            refreshLocalData();
            _context.notices.success(ClearDataDialog::successText(clearDatabase, deleted), kSuccessNoticeMs);
        }
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << "Clearing data failed:" << errorText(e);
        // The counts are reread after a failure too, whenever the screen still exists; the error
        // notice also needs the screen to be shown.
        if (self)
            refreshLocalData();
        if (self && _isShown())
            _context.notices.error(tr("Error clearing data: %1").arg(errorText(e)));
    }
    co_return;
}

// The paths are read synchronously; a failure is only logged and no dialog opens.
QCoro::Task<> HomeScreen::_showLocations()
{
    QPointer<HomeScreen> self(this);
    QString databasePath;
    QString photosPath;
    try {
        databasePath = _context.services.databasePath();
        photosPath = _context.services.storage().getPhotosDirectory();
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << "Could not read the storage locations:" << errorText(e);
        co_return;
    }
    if (!_isShown())
        co_return;
    QPointer<StorageLocationsDialog> dialog =
        new StorageLocationsDialog(databasePath, photosPath, _context.notices, this);
    co_await DialogHelper::open(dialog);
    if (dialog)
        dialog->deleteLater();
}

QCoro::Task<> HomeScreen::_handleLogout()
{
    QPointer<HomeScreen> self(this);
    try {
        // On success, the screen checks that it still exists and is shown before it emits
        // loggedOut.
        co_await _context.auth.logout();
    } catch (const std::exception &e) {
        // The session is still stored and would come back at the next
        // start: the user stays signed in and is told why.
        qCWarning(lcApp).noquote() << "Logout failed:" << errorText(e);
        if (self && _isShown())
            _context.notices.error(tr("Logout failed: ") + errorText(e));
        co_return;
    }
    if (!self || !_isShown())
        co_return;
    // The receiver may replace this screen: nothing of it is used after.
    emit loggedOut();
}
