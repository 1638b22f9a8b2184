/*
 * Shows the analysis report of one chosen layer: a top card with the layer choice, Refresh, Export
 * and two counts, above a stacked body that switches between loading, empty and table pages. After
 * construction, a queued call loads the layer list, selects the first layer and builds its report
 * on WorkPool. The result goes into ReportTableModel, whose sort and filter requests are also
 * arranged on WorkPool. Each coroutine keeps a QPointer to the screen and a serial number, and
 * after an await it goes on only if the screen still exists and no newer job has started. _refresh
 * derives the counts, the button states and the page from _report, _loading and _exporting.
 */
#include "screens/analysis_report_screen.h"

#include "app_services.h"
#include "base/app_error.h"
#include "base/work_pool.h"
#include "services/analysis_report.h"
#include "services/config_service.h"
#include "services/storage_service.h"
#include "theme/app_theme.h"
#include "ui/app_bar.h"
#include "ui/app_logging.h"
#include "ui/dialog_helper.h"
#include "ui/figure_label.h"
#include "ui/icons.h"
#include "ui/navigator.h"
#include "ui/notices.h"
#include "ui/shortcuts.h"
#include "ui/spinner.h"
#include "widgets/photo_dialog.h"
#include "widgets/report_table_model.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// Values are indexes into _body and must match the order in which the constructor adds the pages;
// shownPage maps them back to names.
enum Page { LoadingPage, EmptyPage, TablePage };

// The seven columns' shares of the table's width and their least widths:
// at 800 × 600 the Answer column is still in view. Once the user drags a
// column, the widths are theirs.
constexpr double kColumnShares[AnalysisReport::ColumnCount] = {0.10, 0.15, 0.12, 0.21, 0.20, 0.11, 0.11};
// Applied as max(minimum, width × share). At an 800-pixel viewport, column 0 gets max(90, 80) = 90
// and column 3 gets max(140, 168) = 168. The shares add up to 1.0, so the columns fill the width
// until minimums take over, and then the view scrolls sideways.
constexpr int kColumnMinimums[AnalysisReport::ColumnCount] = {90, 100, 90, 140, 150, 100, 120};
// The least width of each question column in the per-photo layout.
constexpr int kQuestionColumnMinimum = 140;
// Every line has this fixed height in pixels.
constexpr int kLineHeight = 32;

// Carries the report, or the error text, out of the try block around the await; a null report
// means the build failed.
struct BuildOutcome
{
    std::shared_ptr<const AnalysisReport> report;
    QString error; // the error's text form; empty on success
};

// Same for an export: an empty error means written holds the result.
struct ExportOutcome
{
    ReportExport::Written written;
    QString error;
};

// One of the two statistics: a large icon in the brand colour beside the
// value in large bold digits above its label in small grey text.
QFrame *statCard(const QString &iconName, const QString &label, FigureLabel *value, QWidget *owner)
{
    // The card has no parent; the caller's layout reparents it. owner only supplies the device
    // pixel ratio, so the 40-pixel icon is drawn sharp on high-DPI screens.
    auto *card = new QFrame;
    card->setProperty("card", true);
    card->setAccessibleName(label);
    // Owned by the card and deleted with it.
    auto *shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(10);
    shadow->setOffset(0, 2);
    shadow->setColor(AppTheme::shade(40));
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
    , _filter(new QLineEdit)
    , _perPhoto(new QCheckBox(tr("One row per photo")))
    , _count(new QLabel)
    , _filterDelay(new QTimer(this))
{
    setObjectName(QStringLiteral("analysisReportScreen"));

    auto *appBar = new AppBar(tr("Analysis Report"), true, this);
    appBar->backButton()->setToolTip(tr("Back (Esc, %1)").arg(Shortcuts::keysText(Shortcuts::Command::Back)));
    connect(appBar, &AppBar::backRequested, this, &AnalysisReportScreen::_goBack);
    // WidgetWithChildrenShortcut makes the key fire only while focus is inside this screen, not on
    // other screens in the stack.
    auto *backKey = Shortcuts::create(Shortcuts::Command::Back, this, Qt::WidgetWithChildrenShortcut);
    connect(backKey, &QShortcut::activated, this, &AnalysisReportScreen::_goBack);

    // Loading, empty and table pages.
    QWidget *loadingPage = Spinner::loadingPage(40);

    auto *emptyPage = new QWidget;
    emptyPage->setObjectName(QStringLiteral("emptyView"));
    auto *emptyLayout = new QVBoxLayout(emptyPage);
    auto *emptyText = new QLabel(tr("No analysis results found for this layer"));
    emptyText->setObjectName(QStringLiteral("emptyText"));
    emptyText->setProperty("role", "detail");
    emptyText->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(emptyText, 0, Qt::AlignCenter);

    auto *tablePage = new QWidget;
    auto *tableLayout = new QVBoxLayout(tablePage);
    tableLayout->setContentsMargins(0, 0, 0, 0);
    tableLayout->setSpacing(8);
    // _buildTableControls connects to _table and _model before _buildTable configures them; both
    // already exist from the initializer list.
    tableLayout->addWidget(_buildTableControls());
    _buildTable();
    tableLayout->addWidget(_table, 1);

    // This order must match the Page enum: loading, empty, table.
    _body->addWidget(loadingPage);
    _body->addWidget(emptyPage);
    _body->addWidget(tablePage);

    auto *content = new QVBoxLayout;
    content->setContentsMargins(24, 20, 24, 16);
    content->setSpacing(16);
    content->addWidget(_buildTopCard());
    content->addWidget(_body, 1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(appBar);
    layout->addLayout(content, 1);

    setTabOrder(appBar->backButton(), _layerBox);
    setTabOrder(_layerBox, _refreshButton);
    setTabOrder(_refreshButton, _exportButton);
    setTabOrder(_exportButton, _filter);
    setTabOrder(_filter, _perPhoto);
    setTabOrder(_perPhoto, _table);
    // Focus given to the screen goes to the layer box.
    setFocusProxy(_layerBox);

    // activated fires only on a user's choice, never on setCurrentIndex, so filling the box in
    // _loadLayers starts no load.
    connect(_layerBox, &QComboBox::activated, this, &AnalysisReportScreen::_chooseLayer);
    connect(_refreshButton, &QPushButton::clicked, this, [this] { _loadReport(); });
    connect(_exportButton, &QPushButton::clicked, this, [this] { _exportReport(); });

    // With no report and no load running, this shows the empty page and disables Refresh and
    // Export until the layers arrive.
    _refresh();
    // Once on the screen stack, so that a failure can show its notice.
    QMetaObject::invokeMethod(
        this, [this] { _loadLayers(); }, Qt::QueuedConnection);
}

// The card on top: layer, Refresh and Export, then the two counts.
QWidget *AnalysisReportScreen::_buildTopCard()
{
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
    // Keeps the box at least 16 characters wide and lets it grow with the row, not with the
    // longest layer name.
    _layerBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    _layerBox->setMinimumContentsLength(16);
    _layerBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    controls->addWidget(_layerBox, 1);

    _refreshButton->setObjectName(QStringLiteral("refreshButton"));
    _refreshButton->setProperty("variant", "outlined");
    _refreshButton->setCursor(Qt::PointingHandCursor);
    _refreshButton->setToolTip(Shortcuts::withKeys(tr("Load the report again"), Shortcuts::Command::RefreshReport));
    _refreshButton->setAccessibleName(tr("Refresh"));
    controls->addWidget(_refreshButton);
    auto *refreshShortcut = Shortcuts::create(Shortcuts::Command::RefreshReport, this, Qt::WidgetWithChildrenShortcut);
    // The key clicks only an enabled button, so it obeys the same rules _refresh sets: no refresh
    // while loading or with no layer selected.
    connect(refreshShortcut, &QShortcut::activated, _refreshButton, [this] {
        if (_refreshButton->isEnabled())
            _refreshButton->click();
    });

    _exportButton->setObjectName(QStringLiteral("exportButton"));
    _exportButton->setProperty("variant", "outlined");
    _exportButton->setCursor(Qt::PointingHandCursor);
    _exportButton->setToolTip(
        Shortcuts::withKeys(tr("Save the report as CSV or GeoJSON"), Shortcuts::Command::ExportReport));
    _exportButton->setAccessibleName(tr("Export"));
    controls->addWidget(_exportButton);
    auto *exportShortcut = Shortcuts::create(Shortcuts::Command::ExportReport, this, Qt::WidgetWithChildrenShortcut);
    // Export is disabled while loading, while exporting or when the report has no rows, and the
    // key follows that too.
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
    return top;
}

// Above the table: the filter, the per-photo layout and how many lines show.
QWidget *AnalysisReportScreen::_buildTableControls()
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    _filter->setObjectName(QStringLiteral("reportFilter"));
    _filter->setPlaceholderText(tr("Filter lines..."));
    _filter->setAccessibleName(tr("Filter lines"));
    _filter->setToolTip(tr("Shows the lines with this text in any column (%1); Escape clears it")
                            .arg(Shortcuts::keysText(Shortcuts::Command::FilterReport)));
    _filter->setClearButtonEnabled(true);
    // Names the line edit's built-in clear action for screen readers; if no action by that name is
    // found, nothing changes.
    if (auto *clear = _filter->findChild<QAction *>(QStringLiteral("_q_qlineeditclearaction")))
        clear->setText(tr("Clear filter"));
    _filter->addAction(Icons::icon(QStringLiteral("search"), AppTheme::mutedText()), QLineEdit::LeadingPosition)
        ->setText(tr("Filter"));
    layout->addWidget(_filter, 1);
    auto *findShortcut = Shortcuts::create(Shortcuts::Command::FilterReport, this, Qt::WidgetWithChildrenShortcut);
    // Selecting all after focusing means the next typed text replaces the old filter.
    connect(findShortcut, &QShortcut::activated, this, [this] {
        _filter->setFocus(Qt::ShortcutFocusReason);
        _filter->selectAll();
    });
    // Typing narrows the lines once the keys pause, not on every key.
    _filterDelay->setSingleShot(true);
    _filterDelay->setInterval(150);
    // Each keystroke restarts the single-shot timer, so the filter is applied only 150 ms after
    // the last change. Typing "abc" quickly gives one setFilter("abc"), not three.
    connect(_filter, &QLineEdit::textChanged, _filterDelay, qOverload<>(&QTimer::start));
    connect(_filterDelay, &QTimer::timeout, this, [this] { _model->setFilter(_filter->text()); });

    _perPhoto->setObjectName(QStringLiteral("perPhotoBox"));
    _perPhoto->setToolTip(tr("Show one line per photo, with a column for each question"));
    layout->addWidget(_perPhoto);
    // A new layout has a different set of columns, so user sizing is reset and the columns are
    // fitted again. The sort indicator is cleared (−1) so the new layout starts in the report's
    // order.
    connect(_perPhoto, &QCheckBox::toggled, this, [this](bool perPhoto) {
        _userSizedColumns = false;
        _model->setLayout(perPhoto ? ReportTableModel::Layout::PerPhoto : ReportTableModel::Layout::PerAnswer);
        _table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
        _fitColumns();
        _refreshCount();
    });

    _count->setObjectName(QStringLiteral("reportLineCount"));
    _count->setProperty("role", "detail");
    layout->addWidget(_count);
    return row;
}

void AnalysisReportScreen::_buildTable()
{
    _table->setObjectName(QStringLiteral("reportTable"));
    _table->setAccessibleName(tr("Analysis results"));
    _table->setToolTip(tr("Arrow keys move between cells; %1 opens the photo; %2 copies the selected lines;"
                          " Tab leaves the table")
                           .arg(Shortcuts::keysText(Shortcuts::Command::OpenReportPhoto),
                                Shortcuts::keysText(Shortcuts::Command::CopyReportLines)));
    _table->setModel(_model);
    // Tab leaves the table instead of moving between cells, as the tooltip says.
    _table->setTabKeyNavigation(false);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->setAlternatingRowColors(true);
    _table->setWordWrap(false);
    _table->setTextElideMode(Qt::ElideRight);
    _table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    _table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _table->setCornerButtonEnabled(false);
    _table->setContextMenuPolicy(Qt::CustomContextMenu);
    _table->verticalHeader()->hide();
    // Fixed line heights: the view never measures 100,000 lines.
    _table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    _table->verticalHeader()->setDefaultSectionSize(kLineHeight);
    QHeaderView *header = _table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(false);
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Lower than every entry in kColumnMinimums, so the fitted widths are never raised by the
    // header.
    header->setMinimumSectionSize(60);
    // Clicking a heading sorts by it; until then the lines keep the
    // report's order.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    header->setSortIndicatorShown(true);
    header->setSectionsClickable(true);
    _table->setSortingEnabled(true);
    // sectionResized fires both for user drags and for the setColumnWidth calls in _fitColumns.
    // _fittingColumns tells them apart, so only a user's drag stops automatic fitting.
    connect(header, &QHeaderView::sectionResized, this, [this] {
        if (!_fittingColumns)
            _userSizedColumns = true;
    });
    _table->setStyleSheet(
        QStringLiteral("QTableView#reportTable { background: %3; border: 1px solid %4; border-radius: 8px;"
                       " gridline-color: %5; selection-background-color: %6; selection-color: %1; }"
                       "QTableView#reportTable:focus { border: 1px solid %2; }"
                       "QTableView#reportTable::item { padding: 0px 8px; }"
                       "QHeaderView::section { background: %7; color: %1; font-weight: 700; border: none;"
                       " border-right: 1px solid %4; border-bottom: 1px solid %4; padding: 6px 8px; }")
            .arg(AppTheme::textColor().name(), AppTheme::brandBlue().name(), AppTheme::surface().name(),
                 AppTheme::divider().name(), AppTheme::gridLine().name(), AppTheme::chipGround().name(),
                 AppTheme::headerGround().name()));
    // The table filter handles the copy and open keys; the viewport filter refits the columns when
    // the viewport is resized.
    _table->installEventFilter(this);
    _table->viewport()->installEventFilter(this);
    connect(_table, &QTableView::doubleClicked, this, [this](const QModelIndex &index) { openPhoto(index.row()); });
    // The menu appears only over a cell; a right-click on empty space does nothing. The menu
    // deletes itself when it closes.
    connect(_table, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        const QModelIndex index = _table->indexAt(at);
        if (!index.isValid())
            return;
        QMenu *menu = newContextMenu(index.row());
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(_table->viewport()->mapToGlobal(at));
    });
    // The model asks for a new order or filter result; _arrange computes it off the GUI thread.
    connect(_model, &ReportTableModel::arrangementWanted, this, [this] { _arrange(); });
    connect(_model, &ReportTableModel::arranged, this, [this] {
        _refreshCount();
        if (_model->rowCount() > 0)
            _table->selectionModel()->setCurrentIndex(_model->index(0, 0), QItemSelectionModel::NoUpdate);
    });
}

AnalysisReportScreen::~AnalysisReportScreen() = default;

int AnalysisReportScreen::photosAnalyzed() const
{
    // 0 until a report has loaded.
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
        // TablePage and any other index fall here.
        return QStringLiteral("table");
    }
}

void AnalysisReportScreen::keyPressEvent(QKeyEvent *event)
{
    if (Shortcuts::matches(Shortcuts::Command::ClearFilterOrBack, event)) {
        // A filter with text is cleared first; the next Escape goes back.
        if (_filter->hasFocus() && !_filter->text().isEmpty()) {
            // The filter is applied at once rather than after the delay. clear() also emits
            // textChanged, which restarts the timer, and that later sets the same empty filter.
            _filter->clear();
            _model->setFilter(QString());
            return;
        }
        _goBack();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool AnalysisReportScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _table->viewport() && event->type() == QEvent::Resize) {
        // The viewport's width is what the columns share out, so any resize refits them, unless
        // the user has sized them.
        _fitColumns();
    } else if (watched == _table && event->type() == QEvent::ShortcutOverride) {
        // The table's own copy takes one cell; these keys are the screen's.
        auto *key = static_cast<QKeyEvent *>(event);
        if (Shortcuts::matches(Shortcuts::Command::CopyReportLines, key)) {
            // Accepting the override makes Qt deliver the key as a KeyPress, which the branch
            // below turns into copySelection.
            event->accept();
            return true;
        }
    } else if (watched == _table && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (Shortcuts::matches(Shortcuts::Command::CopyReportLines, key)) {
            copySelection();
            return true;
        }
        if (Shortcuts::matches(Shortcuts::Command::OpenReportPhoto, key)) {
            // openPhoto ignores a row that the model maps to no report row.
            openPhoto(_table->currentIndex().row());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void AnalysisReportScreen::_fitColumns()
{
    // Once the user has dragged a column, automatic fitting stops until the layout is switched.
    if (_userSizedColumns)
        return;
    const int width = _table->viewport()->width();
    const int columns = _model->columnCount();
    // Set so the sectionResized signals from the setColumnWidth calls below are not taken for user
    // drags.
    _fittingColumns = true;
    if (_model->layout() == ReportTableModel::Layout::PerAnswer) {
        for (int column = 0; column < columns; ++column)
            _table->setColumnWidth(column, std::max(kColumnMinimums[column], int(width * kColumnShares[column])));
    } else {
        // In the per-photo layout the photo columns use the shares and minimums, and the width
        // left over is split evenly among the question columns, each at least 140. With 600 pixels
        // left and 4 questions, each gets 150; with 10 questions, each gets 60, which is raised to
        // 140, and the view scrolls.
        int used = 0;
        for (int column = 0; column < ReportTableModel::kPhotoColumns; ++column) {
            const int columnWidth = std::max(kColumnMinimums[column], int(width * kColumnShares[column]));
            _table->setColumnWidth(column, columnWidth);
            used += columnWidth;
        }
        const int questions = columns - ReportTableModel::kPhotoColumns;
        // If the photo columns already use more than the width, share is negative and every
        // question column gets 140.
        const int share = questions > 0 ? (width - used) / questions : 0;
        for (int column = ReportTableModel::kPhotoColumns; column < columns; ++column)
            _table->setColumnWidth(column, std::max(kQuestionColumnMinimum, share));
    }
    _fittingColumns = false;
}

void AnalysisReportScreen::_refreshCount()
{
    if (!_report) {
        _count->clear();
        return;
    }
    const bool perPhoto = _model->layout() == ReportTableModel::Layout::PerPhoto;
    // In the per-photo layout the total is the report's row count; per answer it is the line
    // count. With 250 lines and a filter that leaves 12, the label reads "12 of 250 lines".
    const qint64 all = perPhoto ? _report->rows.size() : _report->lineCount();
    const int shown = _model->rowCount();
    if (_model->isArranging())
        _count->setText(tr("Arranging..."));
    else if (shown == all)
        _count->setText(perPhoto ? (shown == 1 ? tr("1 photo") : tr("%1 photos").arg(shown))
                                 : (shown == 1 ? tr("1 line") : tr("%1 lines").arg(shown)));
    else
        _count->setText((perPhoto ? tr("%1 of %2 photos") : tr("%1 of %2 lines")).arg(shown).arg(all));
    // The label's accessible name follows its text, so screen readers read the current count.
    _count->setAccessibleName(_count->text());
}

QCoro::Task<> AnalysisReportScreen::_arrange()
{
    QPointer<AnalysisReportScreen> self(this);
    const std::shared_ptr<const AnalysisReport> report = _report;
    const ReportTableModel::Arrangement arrangement = _model->wantedArrangement();
    // The serial is bumped before the no-report check, so even a call with no report makes any
    // earlier arrangement in flight stale.
    const quint64 serial = ++_arrangeSerial;
    if (!report)
        co_return;
    // Shows "Arranging..." while the model reports that it is arranging.
    _refreshCount();
    QList<qint64> lines;
    try {
        QCoro::Task<QList<qint64>> arranging =
            WorkPool::run([report, arrangement] { return ReportTableModel::arrange(*report, arrangement); });
        lines = co_await arranging;
    } catch (const std::exception &e) {
        if (self)
            _showError(tr("Failed to sort the report: %1").arg(errorText(e)));
        co_return;
    }
    // A later sort or filter has started its own arrangement.
    if (!self || serial != _arrangeSerial)
        co_return;
    // Applied together with the report that the lines were computed from.
    _model->applyArrangement(report, arrangement, std::move(lines));
}

void AnalysisReportScreen::copySelection()
{
    QList<int> rows;
    for (const QModelIndex &index : _table->selectionModel()->selectedRows())
        rows.append(index.row());
    if (rows.isEmpty() && _table->currentIndex().isValid())
        rows.append(_table->currentIndex().row());
    // Sorting makes the copied text follow the table's order, not the order in which lines were
    // selected. With no selection, the current line alone is copied.
    std::sort(rows.begin(), rows.end());
    const QString text = _model->copyText(rows);
    // If there is nothing to copy, the clipboard is left alone and no notice is shown.
    if (text.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(text);
    if (_isShown())
        _context.notices.success(rows.size() == 1 ? tr("Copied 1 line") : tr("Copied %1 lines").arg(rows.size()));
}

QMenu *AnalysisReportScreen::newContextMenu(int row)
{
    auto *menu = new QMenu(_table);
    menu->setObjectName(QStringLiteral("reportContextMenu"));
    QAction *copy = menu->addAction(tr("Copy"), this, &AnalysisReportScreen::copySelection);
    // The keys are set on the actions so the menu shows the same keys that the table's event
    // filter handles.
    copy->setShortcuts(Shortcuts::keys(Shortcuts::Command::CopyReportLines));
    QAction *open = menu->addAction(tr("Open Photo"), this, [this, row] { openPhoto(row); });
    open->setShortcuts(Shortcuts::keys(Shortcuts::Command::OpenReportPhoto));
    // Disabled when the row maps to no report row.
    open->setEnabled(_model->reportRowOf(row) >= 0);
    return menu;
}

void AnalysisReportScreen::openPhoto(int row)
{
    // Maps the table's row, which may be sorted, filtered or per-photo, to the report's row.
    const int reportRow = _model->reportRowOf(row);
    if (reportRow >= 0)
        _openPhoto(reportRow);
}

QCoro::Task<> AnalysisReportScreen::_openPhoto(int reportRow)
{
    QPointer<AnalysisReportScreen> self(this);
    const std::shared_ptr<const AnalysisReport> report = _report;
    // A report row past the end of the current report is ignored.
    if (!report || reportRow >= report->rows.size())
        co_return;
    const PhotoEntity photo = report->rows.at(reportRow).photo;
    // Left and Right step through the report's photos of the same feature.
    QList<PhotoEntity> photos;
    int index = 0;
    // Collects, in report order, every photo with the same layer and feature ids, and index is the
    // place of the chosen attachment. For a feature with three photos where the second was
    // clicked, photos holds 3 and index is 1.
    for (const ReportRow &row : report->rows) {
        if (row.photo.layerId != photo.layerId || row.photo.primaryId != photo.primaryId)
            continue;
        if (row.photo.attachmentId == photo.attachmentId)
            index = static_cast<int>(photos.size());
        photos.append(row.photo);
    }
    try {
        // A storage error here is caught below and shown as a notice.
        const QString path = _context.services.storage().getPhotoPath(photo.attachmentId);
        QCoro::Task<> showing = PhotoDialog::openOver(_context, this, photos, index, path,
                                                      [this](PhotoDialog *dialog) { emit photoDialogOpened(dialog); });
        // When the task completes, focus returns to the table, but only if the screen still
        // exists.
        co_await std::move(showing);
        if (self)
            _table->setFocus();
    } catch (const std::exception &e) {
        if (self)
            _showError(tr("Could not open the photo: %1").arg(errorText(e)));
    }
}

void AnalysisReportScreen::_goBack()
{
    // Pops this screen with an empty result.
    _context.navigator.pop(this, QVariant());
}

bool AnalysisReportScreen::_isShown() const
{
    // Only a screen on the navigator's stack posts notices, so a screen popped while work was
    // running stays silent.
    return _context.navigator.contains(this);
}

void AnalysisReportScreen::_refresh()
{
    // A report with no rows shows the empty page, the same as having no report. Refresh needs a
    // selected layer; Export needs rows and no load or export running.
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
    // An out-of-range index, such as −1 from an empty box, is ignored. Choosing the selected layer
    // again still reloads it.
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
        // Signals are blocked so that refilling the box triggers no handler.
        QSignalBlocker blocker(_layerBox);
        _layerBox->clear();
        for (const LayerConfig &layer : layers)
            _layerBox->addItem(layer.name);
        _layerBox->setCurrentIndex(layers.isEmpty() ? -1 : 0);
    } catch (const std::exception &e) {
        // On failure the list, the selection and the box are emptied, so Refresh stays disabled
        // and the empty page shows.
        _layers.clear();
        _selectedLayer.reset();
        _layerBox->clear();
        _refresh();
        _showError(tr("Failed to load layers: %1").arg(errorText(e)));
        co_return;
    }
    _refresh();
    // The report of the first layer is loaded at once; with no layers, the screen stays on the
    // empty page.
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
    // Each load takes a new serial. After the await, a result whose serial is no longer the latest
    // is dropped.
    const quint64 serial = ++_loadSerial;
    // Shows the spinner page and disables both buttons until the load ends.
    _loading = true;
    _refresh();

    QString databasesDir;
    try {
        // Reading the paths can throw; that ends the load with a notice before any work starts.
        databasesDir = _context.services.paths().databasesDir;
    } catch (const std::exception &e) {
        _loading = false;
        _refresh();
        _showError(tr("Failed to load report: %1").arg(errorText(e)));
        emit loadFinished();
        co_return;
    }
    // Copied so the worker never reads a member of the screen; when set, it is called with the
    // layer id on the worker before the build.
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
        // Anything that is not a std::exception gets a fixed "Unknown error" text.
        outcome.error = AppError(QStringLiteral("Unknown error")).text();
    }
    // A later choice of layer (or a refresh) has started its own load: this
    // result is not the one to show, whatever it is.
    if (!self || serial != _loadSerial)
        co_return;
    _loading = false;
    // On failure _report and the model are left as they were, so a previous report, if any, shows
    // again.
    if (!outcome.report) {
        qCWarning(lcApp).noquote() << "Report of layer" << layerId << "failed:" << outcome.error;
        _refresh();
        _showError(tr("Failed to load report: %1").arg(outcome.error));
        emit loadFinished();
        co_return;
    }
    _report = outcome.report;
    // The model gets the report first, so the column count that _fitColumns and _refreshCount read
    // is already the new one.
    _model->setReport(_report);
    _table->scrollToTop();
    _fitColumns();
    _refreshCount();
    _refresh();
    // loadFinished is emitted on success and on failure, but not when the screen is gone or a
    // newer load has taken over.
    emit loadFinished();
}

QCoro::Task<> AnalysisReportScreen::_exportReport()
{
    // Only one export at a time, never during a load, and only with rows to write.
    if (!_report || _report->rows.isEmpty() || _exporting || _loading)
        co_return;
    QPointer<AnalysisReportScreen> self(this);
    const std::shared_ptr<const AnalysisReport> report = _report;
    const QString csvFilter = QString::fromLatin1(kCsvFilter);
    const QString geoJsonFilter = QString::fromLatin1(kGeoJsonFilter);

    // A QPointer, because the dialog can be deleted while it is awaited, for example together with
    // the screen.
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
    // For layer 42 the name offered is analysis_report_layer_42.csv.
    dialog->selectFile(QStringLiteral("analysis_report_layer_%1.csv").arg(report->layerId));
    // Choosing the other type changes the suffix of the name typed so far.
    QFileDialog *rawDialog = dialog;
    connect(dialog, &QFileDialog::filterSelected, dialog, [rawDialog, geoJsonFilter](const QString &filter) {
        const QString suffix = filter == geoJsonFilter ? QStringLiteral("geojson") : QStringLiteral("csv");
        rawDialog->setDefaultSuffix(suffix);
        const QStringList chosen = rawDialog->selectedFiles();
        // Switching the type rewrites the name's suffix: "report.csv" becomes "report.geojson".
        // completeBaseName keeps everything before the last dot.
        if (!chosen.isEmpty() && !QFileInfo(chosen.first()).fileName().isEmpty())
            rawDialog->selectFile(QFileInfo(chosen.first()).completeBaseName() + QLatin1Char('.') + suffix);
    });
    emit exportDialogOpened(dialog);
    const int code = co_await DialogHelper::open(dialog);
    // Deleted while open: nothing else is done.
    if (!dialog)
        co_return;
    const QStringList files = dialog->selectedFiles();
    const QString filter = dialog->selectedNameFilter();
    // Results are read before the deferred delete.
    dialog->deleteLater();
    // Cancelled, empty, or the screen is gone or no longer on the stack: nothing is written.
    if (!self || code != QDialog::Accepted || files.isEmpty() || !_isShown())
        co_return;

    // A name with a known suffix says the format; any other gets the
    // suffix of the type chosen.
    QString path = files.first();
    // The folder is remembered for the next export even if the write fails.
    _exportFolder = QFileInfo(path).absolutePath();
    // A path without a known suffix, such as out.txt, keeps its name and gets the chosen type's
    // suffix added after it.
    std::optional<ReportExport::Format> format = ReportExport::formatFromPath(path);
    if (!format) {
        format = filter == geoJsonFilter ? ReportExport::Format::GeoJson : ReportExport::Format::Csv;
        path += QLatin1Char('.') + ReportExport::formatName(*format);
    }
    // Disables Export until the write ends.
    _exporting = true;
    _refresh();
    // Captures copies of the report, the format and the path, so the worker needs nothing from the
    // screen.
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
        _showError(tr("Failed to export report: %1").arg(outcome.error));
    }
    // Emitted after a write, whether it succeeded or failed, but not after a cancel or when the
    // screen is gone.
    emit exportFinished();
}
