/*
 * Shows the imported features in a filterable list beside a grid of the selected feature's photos,
 * and runs duplicate detection over the library. The constructor builds a stack of loading, error,
 * empty and two-pane pages, restores the last splitter, search and feature from preferences, then
 * starts _loadFeatures; the destructor writes that state back. A feature is chosen by the
 * keyboard's current row or a click, and both go through _selectFeature, which fills the photo
 * model and refreshes headings and pages. Search text and the two check boxes feed
 * _filterFeatures, while _syncingList keeps programmatic current-row moves from selecting again.
 * Detection runs from the settings dialog through a progress dialog and a cancellable run to a
 * notice, and _detecting stops a second run from starting.
 */
#include "screens/photo_viewer_screen.h"

#include "app_services.h"
#include "base/app_error.h"
#include "base/work_pool.h"
#include "imaging/thumbnail_loader.h"
#include "screens/duplicate_details_dialog.h"
#include "services/duplicate_detection_service.h"
#include "services/photo_library.h"
#include "services/preferences_service.h"
#include "services/storage_service.h"
#include "theme/app_theme.h"
#include "ui/app_bar.h"
#include "ui/app_logging.h"
#include "ui/dialog_helper.h"
#include "ui/icons.h"
#include "ui/navigator.h"
#include "ui/notices.h"
#include "ui/one_shot.h"
#include "ui/shortcuts.h"
#include "ui/spinner.h"
#include "ui/state_page.h"
#include "widgets/detect_duplicates_dialog.h"
#include "widgets/duplicate_progress_dialog.h"
#include "widgets/feature_list_delegate.h"
#include "widgets/feature_list_model.h"
#include "widgets/photo_dialog.h"
#include "widgets/photo_grid_model.h"
#include "widgets/photo_grid_view.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcorosignal.h>
#include <qcorotimer.h>

#include <chrono>

namespace {

// Starting width of the feature pane, in pixels; _buildSplitter gives the photo pane ten times
// this, so the stretch factors hand it all the remaining space.
constexpr int kLeftPaneWidth = 300;
// Shared by both panes as their minimum width; with non-collapsible splitter children, neither
// pane can be dragged below it.
constexpr int kLeftPaneMinimumWidth = 220;
const QColor kGrey = AppTheme::detailIcon();
const QColor kLightGrey = AppTheme::faintIcon();

// Returns an unparented label; it is owned once added to a layout. The pixmap is rendered at the
// owner's device pixel ratio, so it stays sharp on high-density screens.
QLabel *iconLabel(const QString &name, const QColor &colour, int size, QWidget *owner)
{
    auto *label = new QLabel;
    label->setPixmap(Icons::pixmap(name, colour, size, owner->devicePixelRatioF()));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// A non-empty label wins; a missing or empty one falls back to the id, e.g. primaryId 42 gives
// "Feature 42". The context string matches the class, so these texts translate with the screen's
// own.
QString featureName(const FeatureEntity &feature)
{
    if (feature.label && !feature.label->isEmpty())
        return *feature.label;
    return QCoreApplication::translate("PhotoViewerScreen", "Feature %1").arg(feature.primaryId);
}

} // namespace

// Widgets are created unparented here and are reparented by the layouts, stacks and splitter they
// are added to in the _build steps.
PhotoViewerScreen::PhotoViewerScreen(AppContext context, QWidget *parent)
    : QWidget(parent)
    , _context(context)
    , _thumbnails(new ThumbnailLoader({}, this))
    , _body(new QStackedWidget)
    , _errorLabel(new QLabel)
    , _featuresHeading(new QLabel)
    , _search(new QLineEdit)
    , _splitter(new QSplitter(Qt::Horizontal))
    , _hideEmpty(new QCheckBox(tr("Hide features without photos")))
    , _onlyDuplicates(new QCheckBox(tr("Only features with duplicates")))
    , _detect(new QToolButton)
    , _featureArea(new QStackedWidget)
    , _featureList(new QListView)
    , _featureModel(new FeatureListModel(this))
    , _photoArea(new QStackedWidget)
    , _photosHeading(new QLabel)
    , _photoContent(new QStackedWidget)
    , _photoModel(new PhotoGridModel(
          [storage = &context.services.storage()](qint64 id) { return storage->getPhotoPath(id); }, this))
    , _grid(new PhotoGridView(*_thumbnails))
{
    // Object names here and below are how tests and style sheets find the widgets.
    setObjectName(QStringLiteral("photoViewerScreen"));

    // Built first because its Detect button is _detect, which later steps enable and disable.
    AppBar *appBar = _buildAppBar();
    // Loading, error and "no features" views, then the two panes.
    _buildStatePages();
    // The order the pages are added sets their indices, which _setView uses as
    // static_cast<int>(view): loading 0, error 1, no features 2, then the splitter 3.
    QWidget *featurePane = _buildFeaturePane();
    QWidget *photoPane = _buildPhotoPane();
    _buildSplitter(featurePane, photoPane);
    _body->addWidget(_splitter);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(appBar);
    layout->addWidget(_body, 1);

    // Tab goes search, hide-empty, only-duplicates, feature list, photo grid; the app bar is left
    // out of the chain.
    setTabOrder(_search, _hideEmpty);
    setTabOrder(_hideEmpty, _onlyDuplicates);
    setTabOrder(_onlyDuplicates, _featureList);
    setTabOrder(_featureList, _grid);

    // Connected after the widgets and models exist; restoring the search text below then fires
    // textChanged and filters the still-empty model.
    _connectSignals();

    // Where the user left the viewer last time: pane sizes and search now,
    // the feature once the features are loaded.
    try {
        // A failed read only logs; the screen then opens with the default sizes, no search and no
        // remembered feature.
        const ViewerState state = _context.services.preferences().getViewerState();
        // An empty saved state means nothing was kept, and restoring it would be pointless, so the
        // default sizes from _buildSplitter stay.
        if (!state.splitter.isEmpty())
            _splitter->restoreState(state.splitter);
        _search->setText(state.search);
        // Kept until the first successful load, which needs the feature list before it can select
        // this feature.
        _rememberedFeature = state.feature;
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << "The viewer's last state could not be read:" << ::errorText(e);
    }

    // Shows the spinner at once; _loadFeatures sets it again and yields before it reads the
    // database.
    _setView(View::Loading);
    _loadFeatures();
}

AppBar *PhotoViewerScreen::_buildAppBar()
{
    // The back button and the Back shortcut both pop this screen with an empty result.
    auto *appBar = new AppBar(tr("Photo Viewer"), true, this);
    appBar->backButton()->setToolTip(tr("Back (Esc, %1)").arg(Shortcuts::keysText(Shortcuts::Command::Back)));
    connect(appBar, &AppBar::backRequested, this, [this] { _context.navigator.pop(this, QVariant()); });
    // WidgetWithChildrenShortcut keeps the shortcut active only while the focus is inside this
    // screen.
    connect(Shortcuts::create(Shortcuts::Command::Back, this, Qt::WidgetWithChildrenShortcut), &QShortcut::activated,
            this, [this] { _context.navigator.pop(this, QVariant()); });
    _detect->setObjectName(QStringLiteral("detectDuplicatesButton"));
    _detect->setIcon(Icons::icon(QStringLiteral("find_in_page"), AppTheme::onFilled()));
    _detect->setIconSize(QSize(24, 24));
    _detect->setToolTip(Shortcuts::withKeys(tr("Detect Duplicates"), Shortcuts::Command::DetectDuplicates));
    _detect->setAccessibleName(tr("Detect Duplicates"));
    _detect->setShortcut(Shortcuts::primary(Shortcuts::Command::DetectDuplicates));
    _detect->setCursor(Qt::PointingHandCursor);
    // Stays off until _loadFeatures has a snapshot or has failed; a click while loading would find
    // no list to refresh.
    _detect->setEnabled(false);
    // The returned task is not awaited; the coroutine runs on by itself and ends on its own.
    connect(_detect, &QToolButton::clicked, this, [this] { _showDetectDuplicatesDialog(); });
    appBar->addTrailing(_detect);

    return appBar;
}

void PhotoViewerScreen::_buildStatePages()
{
    // Added first in _body, so it is page 0, matching View::Loading.
    QWidget *loadingPage = Spinner::loadingPage(40);

    _errorLabel->setObjectName(QStringLiteral("errorText"));
    _errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::errorColor().name()));
    auto *errorPage = new StatePage(QStringLiteral("error"), AppTheme::errorColor(), _errorLabel);
    auto *retry = new QPushButton(tr("Retry"));
    retry->setObjectName(QStringLiteral("retryButton"));
    retry->setProperty("variant", "filled");
    // Starts the whole load again, which clears the error and returns to the spinner.
    connect(retry, &QPushButton::clicked, this, [this] { _loadFeatures(); });
    errorPage->addButtons({retry});

    auto *noFeatures = new QLabel(tr("No features imported yet"));
    noFeatures->setProperty("role", "heading");
    auto *emptyPage =
        new StatePage(QStringLiteral("inbox"), kLightGrey, noFeatures, tr("Import features from the home screen"));

    // Order matters: these become pages 0, 1 and 2 of _body, ahead of the splitter.
    _body->addWidget(loadingPage);
    _body->addWidget(errorPage);
    _body->addWidget(emptyPage);
}

QWidget *PhotoViewerScreen::_buildFeaturePane()
{
    auto *left = new QWidget;
    left->setObjectName(QStringLiteral("featurePane"));
    left->setMinimumWidth(kLeftPaneMinimumWidth);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(0);
    auto *leftHeader = new QVBoxLayout;
    leftHeader->setContentsMargins(16, 14, 16, 10);
    leftHeader->setSpacing(10);
    auto *headingRow = new QHBoxLayout;
    headingRow->setSpacing(8);
    // The icon is sized in logical pixels; iconLabel scales it for the screen.
    headingRow->addWidget(iconLabel(QStringLiteral("location_on"), AppTheme::brandBlue(), 22, this));
    _featuresHeading->setObjectName(QStringLiteral("featuresHeading"));
    _featuresHeading->setProperty("role", "heading");
    headingRow->addWidget(_featuresHeading, 1);
    leftHeader->addLayout(headingRow);
    _search->setObjectName(QStringLiteral("featureSearch"));
    _search->setPlaceholderText(tr("Search features..."));
    _search->setAccessibleName(tr("Search features"));
    _search->setToolTip(tr("Search by label or id (%1); Down moves into the list, Escape clears it")
                            .arg(Shortcuts::keysText(Shortcuts::Command::FindFeatures)));
    // WindowShortcut works anywhere in the window, unlike Back; selecting all lets the next
    // keystroke replace the old search.
    auto *findShortcut = Shortcuts::create(Shortcuts::Command::FindFeatures, this, Qt::WindowShortcut);
    findShortcut->setObjectName(QStringLiteral("findShortcut"));
    connect(findShortcut, &QShortcut::activated, this, [this] {
        _search->setFocus(Qt::ShortcutFocusReason);
        _search->selectAll();
    });
    _search->setClearButtonEnabled(true);
    // Both icons are buttons to assistive technology, so each has a name.
    if (auto *clear = _search->findChild<QAction *>(QStringLiteral("_q_qlineeditclearaction")))
        clear->setText(tr("Clear search"));
    _search->addAction(Icons::icon(QStringLiteral("search"), kGrey), QLineEdit::LeadingPosition)->setText(tr("Search"));
    leftHeader->addWidget(_search);
    _hideEmpty->setObjectName(QStringLiteral("hideEmptyFeatures"));
    // Checked from the start, so the first filter already hides features without photos.
    _hideEmpty->setChecked(true);
    leftHeader->addWidget(_hideEmpty);
    _onlyDuplicates->setObjectName(QStringLiteral("onlyDuplicateFeatures"));
    _onlyDuplicates->setToolTip(tr("Show only the features that have photos with duplicates"));
    leftHeader->addWidget(_onlyDuplicates);
    leftLayout->addLayout(leftHeader);

    _featureList->setObjectName(QStringLiteral("featureList"));
    _featureList->setAccessibleName(tr("Features"));
    _featureList->setToolTip(tr("Up / Down move through the features; Tab moves to the photos"));
    // The model filters itself through setFilter, so the view always shows the visible rows only,
    // and rows map straight to featureAt.
    _featureList->setModel(_featureModel);
    _featureList->setItemDelegate(new FeatureListDelegate(_featureList));
    _featureList->setUniformItemSizes(true);
    _featureList->setFrameShape(QFrame::NoFrame);
    // Lets the view see the mouse without a button pressed, so rows can react to hover.
    _featureList->setMouseTracking(true);
    // The chosen feature is drawn from the model's selected key, not from a selection model; the
    // selection model only carries the keyboard's current row.
    _featureList->setSelectionMode(QAbstractItemView::NoSelection);
    _featureList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Page 0 of _featureArea is the list, page 1 the no-match page; _filterFeatures switches on
    // the visible count.
    _featureArea->addWidget(_featureList);
    auto *noMatch = new QLabel(tr("No features found"));
    noMatch->setObjectName(QStringLiteral("noFeaturesFound"));
    noMatch->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::mutedText().name()));
    _featureArea->addWidget(new StatePage(QStringLiteral("search_off"), kLightGrey, noMatch));
    leftLayout->addWidget(_featureArea, 1);

    return left;
}

QWidget *PhotoViewerScreen::_buildPhotoPane()
{
    auto *noSelection = new QLabel(tr("Select a feature to view photos"));
    noSelection->setObjectName(QStringLiteral("noSelection"));
    noSelection->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::mutedText().name()));
    // Page 0 of _photoArea, shown while no feature is selected; showsNoSelection tests for this
    // index.
    _photoArea->addWidget(new StatePage(QStringLiteral("arrow_back"), kLightGrey, noSelection));
    auto *photosPane = new QWidget;
    auto *photosLayout = new QVBoxLayout(photosPane);
    photosLayout->setContentsMargins(16, 14, 8, 0);
    photosLayout->setSpacing(8);
    auto *photosHeader = new QHBoxLayout;
    photosHeader->setSpacing(8);
    photosHeader->addWidget(iconLabel(QStringLiteral("photo_library"), AppTheme::brandBlue(), 22, this));
    _photosHeading->setObjectName(QStringLiteral("photosHeading"));
    _photosHeading->setProperty("role", "heading");
    // Plain text so a feature label containing markup is shown as typed.
    _photosHeading->setTextFormat(Qt::PlainText);
    photosHeader->addWidget(_photosHeading, 1);
    photosLayout->addLayout(photosHeader);
    auto *noPhotos = new QLabel(tr("No photos for this feature"));
    noPhotos->setObjectName(QStringLiteral("noPhotos"));
    noPhotos->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::mutedText().name()));
    noPhotos->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Page 0 of _photoContent; the grid follows as page 1, and _refreshPanes picks between them by
    // the photo count.
    _photoContent->addWidget(noPhotos);
    _grid->setModel(_photoModel);
    _photoContent->addWidget(_grid);
    photosLayout->addWidget(_photoContent, 1);
    _photoArea->addWidget(photosPane);

    // Returns the stack, not photosPane, so the splitter holds both the no-selection page and the
    // photos.
    return _photoArea;
}

void PhotoViewerScreen::_buildSplitter(QWidget *left, QWidget *right)
{
    // The feature pane keeps its width as the window grows; the user drags
    // the line between the panes to change it.
    _splitter->setObjectName(QStringLiteral("viewerSplitter"));
    // With collapsing off, a drag stops at each pane's minimum width instead of hiding the pane.
    _splitter->setChildrenCollapsible(false);
    _splitter->setHandleWidth(5);
    _splitter->setStyleSheet(QStringLiteral("QSplitter#viewerSplitter::handle { background: %1; margin: 0px 2px; }")
                                 .arg(AppTheme::splitterHandle().name()));
    _splitter->addWidget(left);
    _splitter->addWidget(right);
    // Stretch 0 on the left and 1 on the right: when the window grows, all the new width goes to
    // the photos.
    _splitter->setStretchFactor(0, 0);
    _splitter->setStretchFactor(1, 1);
    // Sizes are relative; e.g. 300 and 3000 in a 1000-pixel splitter give the features their 300
    // pixels as long as the photo pane can take the rest.
    _splitter->setSizes({kLeftPaneWidth, 10 * kLeftPaneWidth});
    _photoArea->setMinimumWidth(kLeftPaneMinimumWidth);
}

void PhotoViewerScreen::_connectSignals()
{
    // All three filter inputs run the same refilter; the current values are read there, not taken
    // from the signal.
    connect(_search, &QLineEdit::textChanged, this, [this] { _filterFeatures(); });
    connect(_hideEmpty, &QCheckBox::toggled, this, [this] { _filterFeatures(); });
    connect(_onlyDuplicates, &QCheckBox::toggled, this, [this] { _filterFeatures(); });
    // Keyboard moves select the feature; moves made by _filterFeatures or _syncListCurrent set
    // _syncingList first and are ignored here.
    connect(_featureList->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) {
                if (_syncingList || !current.isValid())
                    return;
                _selectFeature(_featureModel->featureAt(current.row()));
            });
    // Also needed for the mouse: clicking the row that is already current does not change the
    // current index, so currentChanged would not fire.
    connect(_featureList, &QListView::clicked, this, [this](const QModelIndex &index) {
        if (index.isValid())
            _selectFeature(_featureModel->featureAt(index.row()));
    });
    // Both signals give a grid index; the row is checked against the model again before use.
    connect(_grid, &PhotoGridView::cardActivated, this, [this](const QModelIndex &index) { openPhoto(index.row()); });
    connect(_grid, &PhotoGridView::duplicateBadgeClicked, this,
            [this](const QModelIndex &index) { showDuplicateDetails(index.row()); });
}

// Exceptions are caught because a destructor must not let one escape; a failed save only logs.
PhotoViewerScreen::~PhotoViewerScreen()
{
    try {
        ViewerState state;
        // Saved even while loading or showing an error; the feature key is kept only when a
        // feature is selected.
        state.splitter = _splitter->saveState();
        state.search = _search->text();
        if (_selected)
            state.feature = _selected->key();
        _context.services.preferences().saveViewerState(state);
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << "The viewer's state could not be kept:" << ::errorText(e);
    }
}

QString PhotoViewerScreen::errorText() const
{
    return _error;
}

QString PhotoViewerScreen::featuresHeading() const
{
    return _featuresHeading->text();
}

QString PhotoViewerScreen::photosHeading() const
{
    return _photosHeading->text();
}

bool PhotoViewerScreen::showsNoPhotos() const
{
    // True only when a feature is selected and its grid is swapped for the no-photos label.
    return _photoArea->currentIndex() == 1 && _photoContent->currentIndex() == 0;
}

bool PhotoViewerScreen::showsNoFeaturesFound() const
{
    return _featureArea->currentIndex() == 1;
}

bool PhotoViewerScreen::showsNoSelection() const
{
    return _photoArea->currentIndex() == 0;
}

void PhotoViewerScreen::_setView(View view)
{
    _view = view;
    // The enum's integer value is the page index in _body, so the pages must be added in the View
    // order.
    _body->setCurrentIndex(static_cast<int>(view));
    // Focus is placed at most once per screen, and only on the two views that have something to
    // focus.
    if (_initialFocusPlaced || (view != View::Panes && view != View::Error))
        return;
    _initialFocusPlaced = true;
    // Opened from the keyboard, the screen starts with the focus on itself
    // or on its first stop, the back button, where Qt moved it from the
    // screen below; nothing else is shown while it loads. Once it has
    // loaded, the feature list takes it, so that Up and Down work at once
    // (or "Retry" does).
    QWidget *focused = window()->focusWidget();
    // The focus counts as unchosen when it rests on the screen itself or on its own back button;
    // any other focus, such as the search field, is left where the user put it.
    const bool unchosen =
        focused == this || (focused && isAncestorOf(focused) && focused->objectName() == QLatin1String("backButton"));
    if (!unchosen)
        return;
    if (view == View::Panes)
        _featureList->setFocus();
    else
        findChild<QPushButton *>(QStringLiteral("retryButton"))->setFocus();
}

void PhotoViewerScreen::_showError(const QString &text)
{
    // Kept apart from the label so errorText() returns it even after the view changes.
    _error = text;
    _errorLabel->setText(text);
    _setView(View::Error);
}

QCoro::Task<> PhotoViewerScreen::_loadFeatures()
{
    // A guard for after the await: if the screen is deleted meanwhile, self becomes null and
    // nothing of this may be touched.
    QPointer<PhotoViewerScreen> self(this);
    try {
        _loading = true;
        _detect->setEnabled(false);
        _error.clear();
        _setView(View::Loading);
        // One pass of the event loop, so the progress indicator is drawn
        // before the database is read.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        // The screen may have been closed during the yield; its members are gone then.
        if (!self)
            co_return;
        FeatureListModel::Snapshot snapshot;
        try {
            snapshot = _context.services.library().overview();
        } catch (const std::exception &e) {
            // Detection is enabled again even after a failure; it reads the library itself, not
            // the list.
            _loading = false;
            _detect->setEnabled(true);
            _showError(tr("Failed to load features: %1").arg(::errorText(e)));
            co_return;
        }
        // The old selection and photos are cleared next because they may not exist in the new
        // snapshot.
        _featureModel->setSnapshot(std::move(snapshot));
        _loading = false;
        _detect->setEnabled(true);
        _selected.reset();
        _featureModel->setSelectedKey(std::nullopt);
        _photoModel->setPhotos({});
        // Run with _selected already cleared, so _syncListCurrent puts the keyboard's current row
        // on no row.
        _filterFeatures();
        // Tests the whole snapshot, not the filtered rows: an empty filter result still shows the
        // panes with the no-match page.
        _setView(_featureModel->snapshot().features.isEmpty() ? View::NoFeatures : View::Panes);
        _refreshPanes();
        // The feature selected when the viewer was last closed, if it is
        // still listed; else the first.
        const int remembered = _rememberedFeature ? _featureModel->rowOf(*_rememberedFeature) : -1;
        // Used once: a Retry or later reload starts at the first row, not at the remembered
        // feature.
        _rememberedFeature.reset();
        // rowOf gives -1 for a key not in the visible rows; e.g. a remembered feature hidden by
        // "Hide features without photos" falls back to row 0, and no visible rows select nothing.
        if (remembered >= 0)
            _selectFeature(_featureModel->featureAt(remembered));
        else if (_featureModel->visibleCount() > 0)
            _selectFeature(_featureModel->featureAt(0));
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << "Loading the photo viewer failed:" << ::errorText(e);
        if (self) {
            _loading = false;
            _showError(tr("Failed to load features: %1").arg(::errorText(e)));
        }
    } catch (...) {
        qCWarning(lcApp) << "Loading the photo viewer failed";
    }
}

void PhotoViewerScreen::_filterFeatures()
{
    // setFilter resets the model, which moves the current index; the flag keeps currentChanged
    // from selecting a feature while it does.
    _syncingList = true;
    _featureModel->setFilter(_search->text(), _hideEmpty->isChecked(), _onlyDuplicates->isChecked());
    _syncingList = false;
    // E.g. 12 features, 5 matching the search: the heading reads "Features (5)"; at 0 the no-match
    // page replaces the list.
    _featuresHeading->setText(tr("Features (%1)").arg(_featureModel->visibleCount()));
    _featureArea->setCurrentIndex(_featureModel->visibleCount() > 0 ? 0 : 1);
    // The selected feature stays selected even if the filter hides it; its row is then -1 and the
    // list has no current row.
    _syncListCurrent();
}

void PhotoViewerScreen::_syncListCurrent()
{
    // Keeps the keyboard's current row on the selected feature without
    // selecting anything anew.
    _syncingList = true;
    const int row = _selected ? _featureModel->rowOf(_selected->key()) : -1;
    // NoUpdate moves only the current index, so no selection signal beyond currentChanged is sent,
    // and _syncingList covers that one.
    _featureList->selectionModel()->setCurrentIndex(row >= 0 ? _featureModel->index(row) : QModelIndex(),
                                                    QItemSelectionModel::NoUpdate);
    _syncingList = false;
}

void PhotoViewerScreen::_refreshPanes()
{
    // With no feature the photo headings and content are left as they are; only the no-selection
    // page is shown.
    if (!_selected) {
        _photoArea->setCurrentIndex(0);
        return;
    }
    _photoArea->setCurrentIndex(1);
    // E.g. "Photos for Feature 42 (3)" for an unlabelled feature with three photos.
    _photosHeading->setText(
        tr("Photos for %1 (%2)").arg(featureName(*_selected), QString::number(_photoModel->photos().size())));
    _photoContent->setCurrentIndex(_photoModel->photos().isEmpty() ? 0 : 1);
}

void PhotoViewerScreen::_selectFeature(const FeatureEntity &feature)
{
    // Each call takes a new number, so a result can tell whether another selection began after it.
    const quint64 selection = ++_selection;
    // Headings and list are refreshed before the photos are read, so the heading briefly counts
    // the previous feature's photos.
    _selected = feature;
    _featureModel->setSelectedKey(feature.key());
    _syncListCurrent();
    _refreshPanes();
    try {
        // A synchronous read; if it throws, the old photos are cleared and the whole body switches
        // to the error page.
        QList<PhotoEntity> photos = _context.services.library().photosOf(feature.key());
        if (selection != _selection)
            return; // a later selection has taken over
        // Thumbnails still pending for the previous photos are dropped before the model is
        // replaced.
        _thumbnails->cancelAll();
        _photoModel->setPhotos(std::move(photos));
        _grid->scrollToTop();
        // The first photo becomes the keyboard's current card, without being selected, so arrow
        // keys start from the top.
        if (_photoModel->rowCount() > 0)
            _grid->selectionModel()->setCurrentIndex(_photoModel->index(0), QItemSelectionModel::NoUpdate);
        _refreshPanes();
    } catch (const std::exception &e) {
        if (selection != _selection)
            return;
        _photoModel->setPhotos({});
        _refreshPanes();
        _showError(tr("Failed to load photos: %1").arg(::errorText(e)));
    }
}

void PhotoViewerScreen::openPhoto(int row)
{
    // Out-of-range rows are ignored, so a stale index from the grid cannot reach photoAt.
    if (row < 0 || row >= _photoModel->rowCount())
        return;
    const PhotoEntity &photo = _photoModel->photoAt(row);
    // The dialog coroutine is started and not awaited; it keeps the screen alive only through its
    // own self guard.
    _showPhotoDialog(photo, _photoModel->pathOf(photo.attachmentId));
}

// Photo and path are taken by value because a coroutine's reference parameters could dangle after
// its first suspension.
QCoro::Task<> PhotoViewerScreen::_showPhotoDialog(PhotoEntity photo, QString path)
{
    QPointer<PhotoViewerScreen> self(this);
    try {
        // Defaults to 0 when the photo is no longer in the model; with equal ids, the last match
        // is used.
        int index = 0;
        for (int i = 0; i < _photoModel->photos().size(); ++i) {
            if (_photoModel->photoAt(i).attachmentId == photo.attachmentId)
                index = i;
        }
        QCoro::Task<> showing = PhotoDialog::openOver(_context, this, _photoModel->photos(), index, path,
                                                      [this](PhotoDialog *dialog) { emit photoDialogOpened(dialog); });
        co_await std::move(showing);
        // Focus goes back to the grid only if the screen still exists after the dialog has closed.
        if (self)
            _grid->setFocus();
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << "Could not open the photo:" << ::errorText(e);
    } catch (...) {
        qCWarning(lcApp) << "Could not open the photo";
    }
}

void PhotoViewerScreen::showDuplicateDetails(int row)
{
    // Rows outside the model are ignored.
    if (row >= 0 && row < _photoModel->rowCount())
        _showDuplicateDetails(_photoModel->photoAt(row));
}

void PhotoViewerScreen::_showDuplicateDetails(const PhotoEntity &photo)
{
    // Shown without waiting for a result; it goes away with its window.
    auto *dialog = new DuplicateDetailsDialog(_context, photo.attachmentId, *_thumbnails, this);
    // Deleted by Qt on close, since nothing waits for its result or keeps a pointer to it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    emit duplicateDetailsOpened(dialog);
    DialogHelper::open(dialog);
}

QCoro::Task<> PhotoViewerScreen::_showDetectDuplicatesDialog()
{
    QPointer<PhotoViewerScreen> self(this);
    try {
        // Only one run at a time: while detection is going, the button does nothing.
        if (_detecting)
            co_return;
        // Copied into the dialog's lambda, so the last threshold for each method can be read while
        // the dialog changes methods.
        PreferencesService preferences = _context.services.preferences();
        const DuplicateDetectionSettings settings = preferences.getDuplicateDetectionSettings();
        QPointer<DetectDuplicatesDialog> dialog = new DetectDuplicatesDialog(
            settings.hashMethod, settings.threshold,
            [preferences](const QString &method) { return preferences.getLastThreshold(method); }, this);
        // Centred on this screen in global coordinates; adjustSize first so width and height are
        // the final ones.
        const QPoint centre = mapToGlobal(rect().center());
        dialog->adjustSize();
        dialog->move(centre - QPoint(dialog->width() / 2, dialog->height() / 2));
        emit detectDialogOpened(dialog);
        const int result = co_await DialogHelper::open(dialog);
        // Both the screen and the dialog may be deleted while it is open; either ends the flow.
        if (!self || !dialog)
            co_return;
        // Values are read before deleteLater, which frees the dialog on a later event loop pass.
        const QString method = dialog->method();
        const int threshold = dialog->threshold();
        dialog->deleteLater();
        if (result == QDialog::Accepted)
            co_await _detectDuplicates(method, threshold);
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << "Duplicate detection settings failed:" << ::errorText(e);
    } catch (...) {
        qCWarning(lcApp) << "Duplicate detection settings failed";
    }
}

// One coroutine from the settings to the notice: its steps share the
// progress dialog and the run across their waits, which is what makes it a
// little longer than a screen's functions usually are.
QCoro::Task<> PhotoViewerScreen::_detectDuplicates(QString method, int threshold)
{
    // Checked after each await; once null, members and signals of this screen are off limits.
    QPointer<PhotoViewerScreen> self(this);
    // Only the services are used while the run goes on; they outlive screens.
    AppContext context = _context;
    // Set before any await, so a second click during preparation is refused by
    // _showDetectDuplicatesDialog.
    _detecting = true;
    try {
        DuplicateDetectionService detection = context.services.duplicateDetection();
        // Synchronous; if it throws, the outer catch reports the error and clears _detecting.
        const QList<PhotoEntity> photos = detection.prepare(method, threshold);
        // With no photos there is nothing to show progress for; a closed screen gets neither the
        // notice nor the signal.
        if (photos.isEmpty()) {
            if (self) {
                _detecting = false;
                context.notices.warning(tr("No photos found"), 4000);
                emit detectionFinished();
            }
            co_return;
        }
        if (!self)
            co_return;

        // A QPointer because the dialog may be deleted under the run; each use below checks it
        // first.
        QPointer<DuplicateProgressDialog> progress = new DuplicateProgressDialog(this);
        DuplicateDetectionProgress start;
        start.total = static_cast<int>(photos.size());
        progress->setProgress(start);
        emit progressDialogOpened(progress);
        // Opened without waiting; closed is awaited later, after finish(), so the dialog is gone
        // before the result is reported.
        OneShot<int> closed = DialogHelper::open(progress);
        // The work starts once the dialog has been drawn (or after a short
        // wait where nothing is drawn, as offscreen), and only once.
        for (int waited = 0; progress && !progress->wasPainted() && waited < 50; ++waited)
            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        if (!self || !progress)
            co_return;
        // Filled only when the run returns without throwing.
        std::optional<DuplicateDetectionResult> result;
        std::exception_ptr failure;
        try {
            // The run ends when the dialog's Cancel asks, or when the screen
            // goes away under it.
            DuplicateDetectionRun run;
            // The connection is made with the dialog as context, so progress updates stop if the
            // dialog is deleted; run is local and outlives the await.
            connect(&run, &WorkRun::progressChanged, progress,
                    [&run, progress] { progress->setProgress(run.lastProgress()); });
            connect(progress, &DuplicateProgressDialog::stopRequested, &run, &WorkRun::cancel);
            // A closed screen cancels the run, which then ends through the failure path with no
            // one left to notify.
            connect(this, &QObject::destroyed, &run, &WorkRun::cancel);
            // Cancel may have been pressed while the dialog was first drawn.
            if (progress->cancelRequested())
                run.cancel();
            // The task is named, not a temporary of the co_await expression:
            // GCC 12 destroys such temporaries twice.
            QCoro::Task<DuplicateDetectionResult> detecting = detection.detect(photos, method, threshold, run);
            result = co_await std::move(detecting);
        } catch (...) {
            // Held instead of rethrown so the dialog is finished and closed first in every case.
            failure = std::current_exception();
        }
        // Read before finish(), which may change what the dialog reports.
        const bool cancelledByUser = progress && progress->cancelRequested();
        if (progress)
            progress->finish();
        co_await closed;
        if (progress)
            progress->deleteLater();
        if (!self)
            co_return;
        // A failure after Cancel counts as a cancellation; a run that finished despite Cancel
        // still shows its result below.
        if (failure && cancelledByUser) {
            _detecting = false;
            context.notices.show(tr("Duplicate detection cancelled; the duplicates found before are kept"));
            emit detectionFinished();
            co_return;
        }
        // Other failures reach the outer catch, which logs, clears _detecting and shows an error
        // notice.
        if (failure)
            std::rethrow_exception(failure);

        // result is set here: with no failure the co_await returned a value.
        _showDetectionResult(*result);
        emit detectionFinished();
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << "Duplicate detection failed:" << ::errorText(e);
        if (self) {
            _detecting = false;
            context.notices.error(tr("Error detecting duplicates: %1").arg(::errorText(e)));
            emit detectionFinished();
        }
    } catch (...) {
        if (self) {
            _detecting = false;
            context.notices.error(tr("Error detecting duplicates: Unknown error"));
            emit detectionFinished();
        }
    }
}

void PhotoViewerScreen::_showDetectionResult(const DuplicateDetectionResult &result)
{
    // The badges of the photos shown, and every feature's duplicate count.
    if (_selected) {
        // Re-read so the badges of the photos on show reflect the new duplicates; with no feature
        // selected, only the counts are updated.
        QList<PhotoEntity> refreshed = _context.services.library().photosOf(_selected->key());
        _photoModel->setPhotos(std::move(refreshed));
        _refreshPanes();
    }
    _featureModel->setDuplicateCounts(_context.services.library().duplicateCounts());
    // New counts can change which features have duplicates, so the list is refiltered only when
    // that filter is on.
    if (_onlyDuplicates->isChecked())
        _filterFeatures();
    // Cleared before the notice, so detection can be started again.
    _detecting = false;
    // Photos left out were never compared: told in orange, with their number.
    if (result.unreadable.isEmpty())
        _context.notices.success(DuplicateDetectionService::completionMessage(result.photosWithDuplicates));
    else
        _context.notices.warning(
            DuplicateDetectionService::completionMessage(result.photosWithDuplicates) + QLatin1Char(' ')
            + DuplicateDetectionService::unreadableMessage(result.unreadable.size()) + QLatin1Char('.'));
}

void PhotoViewerScreen::keyPressEvent(QKeyEvent *event)
{
    // Handled here, not by a shortcut, so that Escape can first clear the search when the search
    // field has focus.
    if (Shortcuts::matches(Shortcuts::Command::ClearSearchOrBack, event)) {
        // In a search with text, Escape clears the search first; the next
        // one leaves the screen.
        if (_search->hasFocus() && !_search->text().isEmpty()) {
            _search->clear();
            return;
        }
        _context.navigator.pop(this, QVariant());
        return;
    }
    // Only from the search field; elsewhere the key goes on to the base handler and the focused
    // widget's own handling.
    if (Shortcuts::matches(Shortcuts::Command::IntoFeatureList, event) && _search->hasFocus()) {
        _featureList->setFocus();
        return;
    }
    QWidget::keyPressEvent(event);
}
