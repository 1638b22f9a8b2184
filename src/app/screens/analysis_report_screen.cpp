#include "screens/analysis_report_screen.h"

#include "app_services.h"
#include "base/app_error.h"
#include "base/work_pool.h"
#include "services/analysis_report.h"
#include "services/config_service.h"
#include "theme/app_theme.h"
#include "ui/app_bar.h"
#include "ui/app_logging.h"
#include "ui/dialog_helper.h"
#include "ui/figure_label.h"
#include "ui/icons.h"
#include "ui/navigator.h"
#include "ui/notices.h"
#include "ui/spinner.h"
#include "widgets/report_table_model.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace {

enum Page { LoadingPage, EmptyPage, TablePage };

// Starting widths of the seven columns; the user can drag them.
constexpr int kColumnWidths[AnalysisReport::ColumnCount] = {140, 180, 150, 240, 340, 170, 150};
constexpr int kLineHeight = 32;

struct BuildOutcome
{
    std::shared_ptr<const AnalysisReport> report;
    QString error; // the error's text form; empty on success
};

struct ExportOutcome
{
    ReportExport::Written written;
    QString error;
};

// One of the two statistics: a large icon in the brand colour beside the
// value in large bold digits above its label in small grey text.
QFrame *statCard(const QString &iconName, const QString &label, FigureLabel *value, QWidget *owner)
{
    auto *card = new QFrame;
    card->setProperty("card", true);
    card->setAccessibleName(label);
    auto *shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(10);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 40));
    card->setGraphicsEffect(shadow);
    auto *layout = new QHBoxLayout(card);
    layout->setContentsMargins(18, 12, 18, 12);
    layout->setSpacing(14);
    auto *icon = new QLabel;
    icon->setPixmap(Icons::pixmap(iconName, AppTheme::brandBlue(), 40, owner->devicePixelRatioF()));
    layout->addWidget(icon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    value->setStyleSheet(
        QStringLiteral("font-size: 26px; font-weight: 700; color: %1;").arg(AppTheme::textColor().name()));
    value->setCaption(label);
    texts->addWidget(value);
    auto *caption = new QLabel(label);
    caption->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;").arg(AppTheme::mutedText().name()));
    texts->addWidget(caption);
    layout->addLayout(texts, 1);
    return card;
}

QString withShortcut(const QString &text, const QKeySequence &keys)
{
    return QStringLiteral("%1 (%2)").arg(text, keys.toString(QKeySequence::NativeText));
}

} // namespace

AnalysisReportScreen::AnalysisReportScreen(AppContext context, QWidget *parent)
    : QWidget(parent)
    , _context(context)
    , _layerBox(new QComboBox)
    , _refreshButton(new QPushButton(Icons::icon(QStringLiteral("refresh"), AppTheme::brandBlue()), tr("Refresh")))
    , _exportButton(new QPushButton(Icons::icon(QStringLiteral("download"), AppTheme::brandBlue()), tr("Export…")))
    , _photosValue(new FigureLabel(tr("Photos Analyzed"), QStringLiteral("0")))
    , _questionsValue(new FigureLabel(tr("Questions Configured"), QStringLiteral("0")))
    , _body(new QStackedWidget)
    , _table(new QTableView)
    , _model(new ReportTableModel(this))
{
    setObjectName(QStringLiteral("analysisReportScreen"));

    auto *appBar = new AppBar(tr("Analysis Report"), true, this);
    appBar->backButton()->setToolTip(tr("Back (Esc, Alt+Left)"));
    connect(appBar, &AppBar::backRequested, this, &AnalysisReportScreen::_goBack);
    auto *backKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Left), this);
    backKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(backKey, &QShortcut::activated, this, &AnalysisReportScreen::_goBack);

    // The card on top: layer, Refresh and Export, then the two counts.
    auto *top = new QFrame;
    top->setProperty("card", true);
    auto *topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(20, 14, 20, 18);
    topLayout->setSpacing(14);

    auto *controls = new QHBoxLayout;
    controls->setSpacing(12);
    auto *layerCaption = new QLabel(tr("Layer"));
    layerCaption->setProperty("role", "fieldCaption");
    layerCaption->setBuddy(_layerBox);
    controls->addWidget(layerCaption);
    _layerBox->setObjectName(QStringLiteral("layerBox"));
    _layerBox->setAccessibleName(tr("Layer"));
    _layerBox->setItemDelegate(new QStyledItemDelegate(_layerBox));
    _layerBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    _layerBox->setMinimumContentsLength(16);
    _layerBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    controls->addWidget(_layerBox, 1);

    const QKeySequence refreshKey(Qt::Key_F5);
    _refreshButton->setObjectName(QStringLiteral("refreshButton"));
    _refreshButton->setProperty("variant", "outlined");
    _refreshButton->setCursor(Qt::PointingHandCursor);
    _refreshButton->setToolTip(withShortcut(tr("Load the report again"), refreshKey));
    _refreshButton->setAccessibleName(tr("Refresh"));
    controls->addWidget(_refreshButton);
    auto *refreshShortcut = new QShortcut(refreshKey, this);
    refreshShortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(refreshShortcut, &QShortcut::activated, _refreshButton, [this] {
        if (_refreshButton->isEnabled())
            _refreshButton->click();
    });

    const QKeySequence exportKey(Qt::CTRL | Qt::Key_E);
    _exportButton->setObjectName(QStringLiteral("exportButton"));
    _exportButton->setProperty("variant", "outlined");
    _exportButton->setCursor(Qt::PointingHandCursor);
    _exportButton->setToolTip(withShortcut(tr("Save the report as CSV or GeoJSON"), exportKey));
    _exportButton->setAccessibleName(tr("Export"));
    controls->addWidget(_exportButton);
    auto *exportShortcut = new QShortcut(exportKey, this);
    exportShortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(exportShortcut, &QShortcut::activated, _exportButton, [this] {
        if (_exportButton->isEnabled())
            _exportButton->click();
    });
    topLayout->addLayout(controls);

    auto *stats = new QHBoxLayout;
    stats->setSpacing(16);
    _photosValue->setObjectName(QStringLiteral("photosAnalyzedValue"));
    _questionsValue->setObjectName(QStringLiteral("questionsConfiguredValue"));
    stats->addWidget(statCard(QStringLiteral("photo"), tr("Photos Analyzed"), _photosValue, this), 1);
    stats->addWidget(statCard(QStringLiteral("quiz"), tr("Questions Configured"), _questionsValue, this), 1);
    topLayout->addLayout(stats);

    // Loading, empty and table pages.
    auto *loadingPage = new QWidget;
    auto *loadingLayout = new QVBoxLayout(loadingPage);
    auto *spinner = new Spinner(40);
    spinner->setObjectName(QStringLiteral("loadingIndicator"));
    spinner->setAccessibleName(tr("Loading"));
    loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);

    auto *emptyPage = new QWidget;
    emptyPage->setObjectName(QStringLiteral("emptyView"));
    auto *emptyLayout = new QVBoxLayout(emptyPage);
    auto *emptyText = new QLabel(tr("No analysis results found for this layer"));
    emptyText->setObjectName(QStringLiteral("emptyText"));
    emptyText->setProperty("role", "detail");
    emptyText->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(emptyText, 0, Qt::AlignCenter);

    _table->setObjectName(QStringLiteral("reportTable"));
    _table->setAccessibleName(tr("Analysis results"));
    _table->setToolTip(tr("Arrow keys move between cells; Tab leaves the table"));
    _table->setModel(_model);
    _table->setTabKeyNavigation(false);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setSelectionMode(QAbstractItemView::SingleSelection);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->setAlternatingRowColors(true);
    _table->setWordWrap(false);
    _table->setTextElideMode(Qt::ElideRight);
    _table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    _table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _table->setCornerButtonEnabled(false);
    _table->verticalHeader()->hide();
    // Fixed line heights: the view never measures 100,000 lines.
    _table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    _table->verticalHeader()->setDefaultSectionSize(kLineHeight);
    QHeaderView *header = _table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(false);
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (int column = 0; column < AnalysisReport::ColumnCount; ++column)
        _table->setColumnWidth(column, kColumnWidths[column]);
    _table->setStyleSheet(
        QStringLiteral("QTableView#reportTable { background: white; border: 1px solid #E1E6EA; border-radius: 8px;"
                       " gridline-color: #E8ECEF; selection-background-color: #E1F2FC; selection-color: %1; }"
                       "QTableView#reportTable:focus { border: 1px solid %2; }"
                       "QTableView#reportTable::item { padding: 0px 8px; }"
                       "QHeaderView::section { background: #F3F6F8; color: %1; font-weight: 700; border: none;"
                       " border-right: 1px solid #E1E6EA; border-bottom: 1px solid #E1E6EA; padding: 6px 8px; }")
            .arg(AppTheme::textColor().name(), AppTheme::brandBlue().name()));

    _body->addWidget(loadingPage);
    _body->addWidget(emptyPage);
    _body->addWidget(_table);

    auto *content = new QVBoxLayout;
    content->setContentsMargins(24, 20, 24, 16);
    content->setSpacing(16);
    content->addWidget(top);
    content->addWidget(_body, 1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(appBar);
    layout->addLayout(content, 1);

    setTabOrder(appBar->backButton(), _layerBox);
    setTabOrder(_layerBox, _refreshButton);
    setTabOrder(_refreshButton, _exportButton);
    setTabOrder(_exportButton, _table);
    setFocusProxy(_layerBox);

    connect(_layerBox, &QComboBox::activated, this, &AnalysisReportScreen::_chooseLayer);
    connect(_refreshButton, &QPushButton::clicked, this, [this] { _loadReport(); });
    connect(_exportButton, &QPushButton::clicked, this, [this] { _exportReport(); });

    _refresh();
    // Once on the screen stack, so that a failure can show its notice.
    QMetaObject::invokeMethod(
        this, [this] { _loadLayers(); }, Qt::QueuedConnection);
}

AnalysisReportScreen::~AnalysisReportScreen() = default;

int AnalysisReportScreen::photosAnalyzed() const
{
    return _report ? _report->photosAnalyzed() : 0;
}

int AnalysisReportScreen::questionsConfigured() const
{
    return _report ? _report->questionsConfigured() : 0;
}

QString AnalysisReportScreen::shownPage() const
{
    switch (_body->currentIndex()) {
    case LoadingPage:
        return QStringLiteral("loading");
    case EmptyPage:
        return QStringLiteral("empty");
    default:
        return QStringLiteral("table");
    }
}

void AnalysisReportScreen::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        _goBack();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AnalysisReportScreen::_goBack()
{
    _context.navigator.pop(this, QVariant());
}

bool AnalysisReportScreen::_isShown() const
{
    return _context.navigator.contains(this);
}

void AnalysisReportScreen::_refresh()
{
    const bool hasRows = _report && !_report->rows.isEmpty();
    _photosValue->setValue(QString::number(photosAnalyzed()));
    _questionsValue->setValue(QString::number(questionsConfigured()));
    _refreshButton->setEnabled(!_loading && _selectedLayer.has_value());
    _exportButton->setEnabled(!_loading && !_exporting && hasRows);
    _body->setCurrentIndex(_loading ? LoadingPage : (hasRows ? TablePage : EmptyPage));
}

void AnalysisReportScreen::_showError(const QString &message)
{
    if (_isShown())
        _context.notices.error(message);
}

void AnalysisReportScreen::_chooseLayer(int index)
{
    if (index < 0 || index >= _layers.size())
        return;
    _selectedLayer = _layers.at(index);
    _loadReport();
}

QCoro::Task<> AnalysisReportScreen::_loadLayers()
{
    QPointer<AnalysisReportScreen> self(this);
    try {
        const QList<LayerConfig> layers = _context.services.config().loadLayers();
        _layers = layers;
        _selectedLayer = layers.isEmpty() ? std::nullopt : std::optional<LayerConfig>(layers.first());
        QSignalBlocker blocker(_layerBox);
        _layerBox->clear();
        for (const LayerConfig &layer : layers)
            _layerBox->addItem(layer.name);
        _layerBox->setCurrentIndex(layers.isEmpty() ? -1 : 0);
    } catch (const std::exception &e) {
        _layers.clear();
        _selectedLayer.reset();
        _layerBox->clear();
        _refresh();
        _showError(QStringLiteral("Failed to load layers: %1").arg(errorText(e)));
        co_return;
    }
    _refresh();
    if (_selectedLayer) {
        auto load = _loadReport();
        co_await std::move(load);
    }
}

QCoro::Task<> AnalysisReportScreen::_loadReport()
{
    if (!_selectedLayer)
        co_return;
    QPointer<AnalysisReportScreen> self(this);
    const qint64 layerId = _selectedLayer->layerId;
    const quint64 serial = ++_loadSerial;
    _loading = true;
    _refresh();

    QString databasesDir;
    try {
        databasesDir = _context.services.paths().databasesDir;
    } catch (const std::exception &e) {
        _loading = false;
        _refresh();
        _showError(QStringLiteral("Failed to load report: %1").arg(errorText(e)));
        emit loadFinished();
        co_return;
    }
    const std::function<void(qint64)> hook = _buildHook;
    auto build = [databasesDir, layerId, hook] {
        if (hook)
            hook(layerId);
        return std::make_shared<const AnalysisReport>(AnalysisReport::buildFromFile(databasesDir, layerId));
    };
    BuildOutcome outcome;
    try {
        QCoro::Task<std::shared_ptr<const AnalysisReport>> building = WorkPool::run(build);
        outcome.report = co_await building;
    } catch (const std::exception &e) {
        outcome.error = errorText(e);
    } catch (...) {
        outcome.error = AppError(QStringLiteral("Unknown error")).text();
    }
    // A later choice of layer (or a refresh) has started its own load: this
    // result is not the one to show, whatever it is.
    if (!self || serial != _loadSerial)
        co_return;
    _loading = false;
    if (!outcome.report) {
        qCWarning(lcApp).noquote() << "Report of layer" << layerId << "failed:" << outcome.error;
        _refresh();
        _showError(QStringLiteral("Failed to load report: %1").arg(outcome.error));
        emit loadFinished();
        co_return;
    }
    _report = outcome.report;
    _model->setReport(_report);
    _table->scrollToTop();
    _refresh();
    emit loadFinished();
}

QCoro::Task<> AnalysisReportScreen::_exportReport()
{
    if (!_report || _report->rows.isEmpty() || _exporting || _loading)
        co_return;
    QPointer<AnalysisReportScreen> self(this);
    const std::shared_ptr<const AnalysisReport> report = _report;
    const QString csvFilter = QString::fromLatin1(kCsvFilter);
    const QString geoJsonFilter = QString::fromLatin1(kGeoJsonFilter);

    QPointer<QFileDialog> dialog = new QFileDialog(this, tr("Export Analysis Report"));
    dialog->setObjectName(QStringLiteral("exportDialog"));
    // The widget dialog opens without a nested event loop and looks the
    // same everywhere.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters({csvFilter, geoJsonFilter});
    dialog->selectNameFilter(csvFilter);
    // A name typed without a suffix gets the chosen type's, before the
    // dialog asks about replacing a file of that name.
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    // The folder of the last export, else the user's documents (or home
    // where there is no such folder), never the working directory.
    QString folder = _exportFolder;
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    dialog->setDirectory(folder);
    dialog->selectFile(QStringLiteral("analysis_report_layer_%1.csv").arg(report->layerId));
    // Choosing the other type changes the suffix of the name typed so far.
    QFileDialog *rawDialog = dialog;
    connect(dialog, &QFileDialog::filterSelected, dialog, [rawDialog, geoJsonFilter](const QString &filter) {
        const QString suffix = filter == geoJsonFilter ? QStringLiteral("geojson") : QStringLiteral("csv");
        rawDialog->setDefaultSuffix(suffix);
        const QStringList chosen = rawDialog->selectedFiles();
        if (!chosen.isEmpty() && !QFileInfo(chosen.first()).fileName().isEmpty())
            rawDialog->selectFile(QFileInfo(chosen.first()).completeBaseName() + QLatin1Char('.') + suffix);
    });
    emit exportDialogOpened(dialog);
    const int code = co_await DialogHelper::open(dialog);
    if (!dialog)
        co_return;
    const QStringList files = dialog->selectedFiles();
    const QString filter = dialog->selectedNameFilter();
    dialog->deleteLater();
    if (!self || code != QDialog::Accepted || files.isEmpty() || !_isShown())
        co_return;

    // A name with a known suffix says the format; any other gets the
    // suffix of the type chosen.
    QString path = files.first();
    _exportFolder = QFileInfo(path).absolutePath();
    std::optional<ReportExport::Format> format = ReportExport::formatFromPath(path);
    if (!format) {
        format = filter == geoJsonFilter ? ReportExport::Format::GeoJson : ReportExport::Format::Csv;
        path += QLatin1Char('.') + ReportExport::formatName(*format);
    }
    _exporting = true;
    _refresh();
    auto write = [report, format, path] { return ReportExport::write(*report, *format, path); };
    ExportOutcome outcome;
    try {
        QCoro::Task<ReportExport::Written> writing = WorkPool::run(write);
        outcome.written = co_await writing;
    } catch (const std::exception &e) {
        outcome.error = errorText(e);
    } catch (...) {
        outcome.error = AppError(QStringLiteral("Unknown error")).text();
    }
    if (!self)
        co_return;
    _exporting = false;
    _refresh();
    if (outcome.error.isEmpty()) {
        if (_isShown())
            _context.notices.success(ReportExport::writtenText(outcome.written));
    } else {
        qCWarning(lcApp).noquote() << "Export failed:" << outcome.error;
        _showError(QStringLiteral("Failed to export report: %1").arg(outcome.error));
    }
    emit exportFinished();
}
