#include "screens/home_screen.h"

#include "app_services.h"
#include "providers/auth_provider.h"
#include "screens/analysis_report_screen.h"
#include "screens/photo_viewer_screen.h"
#include "screens/question_config_screen.h"
#include "screens/settings_screen.h"
#include "services/config_service.h"
#include "services/database_service.h"
#include "services/storage_service.h"
#include "theme/app_theme.h"
#include "ui/app_bar.h"
#include "ui/app_logging.h"
#include "ui/confirm_dialog.h"
#include "ui/dialog_helper.h"
#include "ui/icons.h"
#include "ui/menu.h"
#include "ui/navigator.h"
#include "ui/notices.h"
#include "utils/app_error.h"
#include "widgets/batch_analysis_dialog.h"
#include "widgets/clear_data_dialog.h"
#include "widgets/import_dialog.h"
#include "widgets/storage_locations_dialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kColumnWidth = 700;
constexpr int kSuccessNoticeMs = 3000;

} // namespace

HomeScreen::HomeScreen(AppContext context, QWidget *parent)
    : QWidget(parent)
    , _context(context)
    , _importState(std::make_shared<ImportDialogState>())
    , _email(new QLabel)
    , _menuButton(new QToolButton)
    , _menu(new Menu(this))
    , _keyBanner(new QFrame)
{
    setObjectName(QStringLiteral("homeScreen"));

    auto *appBar = new AppBar(tr("Vistaline Photo QA"), false, this);
    _email->setObjectName(QStringLiteral("userEmail"));
    appBar->addTrailing(_email);
    _menuButton->setObjectName(QStringLiteral("menuButton"));
    _menuButton->setIcon(Icons::icon(QStringLiteral("more_vert"), Qt::white));
    _menuButton->setIconSize(QSize(24, 24));
    _menuButton->setToolTip(tr("Menu"));
    _menuButton->setPopupMode(QToolButton::InstantPopup);
    _menuButton->setMenu(_menu);
    _menuButton->setCursor(Qt::PointingHandCursor);
    appBar->addTrailing(_menuButton);

    _menu->setObjectName(QStringLiteral("homeMenu"));
    _menu->addEntry(QStringLiteral("settings"), tr("Settings"), QStringLiteral("settings"));
    _menu->addEntry(QStringLiteral("folder"), tr("Storage Locations"), QStringLiteral("storage_locations"));
    _menu->addEntry(QStringLiteral("delete_sweep"), tr("Clear Data"), QStringLiteral("clear_data"), true);
    _menu->addEntry(QStringLiteral("logout"), tr("Logout"), QStringLiteral("logout"));
    connect(_menu, &QMenu::triggered, this, [this](QAction *action) { triggerMenu(action->data().toString()); });

    // Data Management card.
    auto *importButton = _buildActionButton(QStringLiteral("download"), tr("Import Features"));
    importButton->setObjectName(QStringLiteral("importFeaturesButton"));
    connect(importButton, &QPushButton::clicked, this, [this] { _showImportDialog(); });
    auto *photosButton = _buildActionButton(QStringLiteral("photo_library"), tr("View Photos"));
    photosButton->setObjectName(QStringLiteral("viewPhotosButton"));
    connect(photosButton, &QPushButton::clicked, this, [this] { _openPhotoViewer(); });
    QFrame *dataCard =
        _buildFeatureCard(QStringLiteral("folder_open"), tr("Data Management"), {importButton, photosButton});

    // The OpenRouter key banner of the LLM Analysis card.
    _keyBanner->setObjectName(QStringLiteral("keyBanner"));
    _keyBanner->setProperty("banner", "warning");
    auto *bannerLayout = new QHBoxLayout(_keyBanner);
    bannerLayout->setContentsMargins(12, 8, 8, 8);
    bannerLayout->setSpacing(10);
    auto *bannerIcon = new QLabel;
    bannerIcon->setPixmap(Icons::pixmap(QStringLiteral("warning"), Qt::white, 20, devicePixelRatioF()));
    bannerLayout->addWidget(bannerIcon);
    auto *bannerText = new QLabel(tr("Configure your own OpenRouter API key in Settings"));
    bannerText->setWordWrap(true);
    bannerLayout->addWidget(bannerText, 1);
    auto *bannerButton = new QPushButton(tr("Settings"));
    bannerButton->setObjectName(QStringLiteral("bannerSettingsButton"));
    bannerButton->setCursor(Qt::PointingHandCursor);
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
    QFrame *llmCard = _buildFeatureCard(QStringLiteral("psychology"), tr("LLM Analysis"),
                                        {_keyBanner, questionsButton, batchButton, reportButton});

    auto *column = new QWidget;
    column->setMaximumWidth(kColumnWidth);
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(24, 20, 24, 20);
    columnLayout->setSpacing(16);
    columnLayout->addWidget(dataCard);
    columnLayout->addWidget(llmCard);
    columnLayout->addStretch(1);

    auto *canvas = new QWidget;
    auto *canvasLayout = new QHBoxLayout(canvas);
    canvasLayout->setContentsMargins(0, 0, 0, 0);
    canvasLayout->addWidget(column);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(canvas);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(appBar);
    layout->addWidget(scroll, 1);

    _importState->onChanged = [] {};
    connect(&_context.auth, &AuthProvider::changed, this, &HomeScreen::_refresh);
    _refresh();
    _checkApiKeyStatus();
}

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
    button->setIconSize(QSize(22, 22));
    button->setCursor(Qt::PointingHandCursor);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

QPushButton *HomeScreen::_comingSoon(QPushButton *button)
{
    // The screens behind these buttons are not part of this build yet.
    button->setEnabled(false);
    button->setToolTip(tr("Coming soon"));
    return button;
}

void HomeScreen::_refresh()
{
    _email->setText(_context.auth.email());
    _keyBanner->setVisible(_keyWarning);
}

bool HomeScreen::_isShown() const
{
    return _context.navigator.contains(this);
}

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

QCoro::Task<> HomeScreen::_showImportDialog()
{
    QPointer<HomeScreen> self(this);
    try {
        QList<LayerConfig> layers;
        try {
            layers = _context.services.config().loadLayers();
        } catch (const std::exception &e) {
            _context.notices.error(QStringLiteral("Failed to load layers: %1").arg(errorText(e)));
            co_return;
        }
        if (layers.isEmpty()) {
            _context.notices.warning(QStringLiteral("No layers configured"));
            co_return;
        }
        _importState->areaFilter.clear();
        _importState->importing = false;
        _importState->status.clear();
        _importState->progress = 0.0;
        _importState->runningImport.reset();
        _refresh();

        QPointer<ImportDialog> dialog = new ImportDialog(_context, _importState, layers, this);
        co_await DialogHelper::open(dialog);
        if (dialog)
            dialog->deleteLater();
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << "Import dialog failed:" << errorText(e);
        if (self)
            _context.notices.error(QStringLiteral("Import failed: %1").arg(errorTextWithoutPrefix(e)));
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

QCoro::Task<> HomeScreen::_showClearDataDialog()
{
    QPointer<HomeScreen> self(this);
    DataCounts counts;
    try {
        DatabaseService &database = _context.services.database();
        counts.features = database.getFeatureCount();
        counts.photos = database.getPhotoCount();
        counts.questions = database.getAnalysisQuestionCount();
        counts.analyses = database.getAnalysisResultCount();
        counts.photoFiles = _context.services.storage().getPhotoFileCount();
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << "Could not read the data counts:" << errorText(e);
        co_return;
    }
    if (!_isShown())
        co_return;

    QPointer<ClearDataDialog> dialog = new ClearDataDialog(counts, _context.notices, this);
    const int answer = co_await DialogHelper::open(dialog);
    if (!self || !dialog)
        co_return;
    const bool clearDatabase = dialog->clearDatabase();
    const bool clearPhotoFiles = dialog->clearPhotoFiles();
    dialog->deleteLater();
    if (answer != QDialog::Accepted)
        co_return;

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

QCoro::Task<> HomeScreen::_clearData(bool clearDatabase, bool clearPhotoFiles)
{
    QPointer<HomeScreen> self(this);
    try {
        if (clearDatabase)
            _context.services.clearDatabase();
        std::optional<int> deleted;
        if (clearPhotoFiles)
            deleted = _context.services.storage().clearAllPhotos();
        if (self && _isShown())
            _context.notices.success(ClearDataDialog::successText(clearDatabase, deleted), kSuccessNoticeMs);
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << "Clearing data failed:" << errorText(e);
        if (self && _isShown())
            _context.notices.error(QStringLiteral("Error clearing data: %1").arg(errorText(e)));
    }
    co_return;
}

QCoro::Task<> HomeScreen::_showLocations()
{
    QPointer<HomeScreen> self(this);
    QString databasePath;
    QString photosPath;
    try {
        databasePath = _context.services.database().getDatabasePath();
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
        co_await _context.auth.logout();
    } catch (const std::exception &e) {
        // The session is still stored and would come back at the next
        // start: the user stays signed in and is told why.
        qCWarning(lcApp).noquote() << "Logout failed:" << errorText(e);
        if (self && _isShown())
            _context.notices.error(QStringLiteral("Logout failed: ") + errorText(e));
        co_return;
    }
    if (!self || !_isShown())
        co_return;
    // The receiver may replace this screen: nothing of it is used after.
    emit loggedOut();
}
