#pragma once

#include "entities/feature_entity.h"
#include "entities/photo_entity.h"
#include "ui/app_context.h"

#include <QWidget>

#include <qcorotask.h>

#include <optional>

class AppBar;
struct DuplicateDetectionResult;
class FeatureListModel;
class PhotoGridModel;
class PhotoGridView;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListView;
class QSplitter;
class QStackedWidget;
class QToolButton;
class ThumbnailLoader;

// The review screen: every imported feature on the left (search, "Hide
// features without photos", photo and duplicate counts), the photos of the
// selected feature on the right as a grid of cards, and the photo dialog
// with the photo, its upload and camera details and its EXIF data. Up/Down
// move through the features, Tab reaches the grid, Enter opens a photo,
// Escape goes back.
class PhotoViewerScreen : public QWidget
{
    Q_OBJECT

public:
    explicit PhotoViewerScreen(AppContext context, QWidget *parent = nullptr);
    ~PhotoViewerScreen() override;

    enum class View { Loading, Error, NoFeatures, Panes };
    View view() const { return _view; }
    QString errorText() const;
    bool isLoading() const { return _loading; }

    FeatureListModel *featureModel() const { return _featureModel; }
    PhotoGridModel *photoModel() const { return _photoModel; }
    QListView *featureList() const { return _featureList; }
    PhotoGridView *photoGrid() const { return _grid; }
    QLineEdit *searchField() const { return _search; }
    QSplitter *splitter() const { return _splitter; }
    QCheckBox *hideEmptyBox() const { return _hideEmpty; }
    QCheckBox *onlyDuplicatesBox() const { return _onlyDuplicates; }
    QToolButton *detectButton() const { return _detect; }
    QString featuresHeading() const;
    QString photosHeading() const;
    // "No photos for this feature", "No features found" and "Select a
    // feature to view photos" are shown when true.
    bool showsNoPhotos() const;
    bool showsNoFeaturesFound() const;
    bool showsNoSelection() const;
    std::optional<FeatureEntity> selectedFeature() const { return _selected; }
    ThumbnailLoader &thumbnails() { return *_thumbnails; }

    // Runs when the screen opens and from "Retry".
    void reload() { _loadFeatures(); }
    void selectFeature(const FeatureEntity &feature) { _selectFeature(feature); }
    // Opens the photo dialog for a photo of the selected feature.
    void openPhoto(int row);
    // The title-bar action: the settings dialog, then the run.
    void showDetectDuplicates() { _showDetectDuplicatesDialog(); }
    // What a card's duplicate badge opens.
    void showDuplicateDetails(int row);
    bool isDetecting() const { return _detecting; }

signals:
    // The photo dialog is showing (for tests and tours).
    void photoDialogOpened(QWidget *dialog);
    // The detection settings, progress or details dialog is showing.
    void detectDialogOpened(QWidget *dialog);
    void progressDialogOpened(QWidget *dialog);
    void duplicateDetailsOpened(QWidget *dialog);
    // A detection run has ended (its notice is shown).
    void detectionFinished();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    AppBar *_buildAppBar();
    void _buildStatePages();
    QWidget *_buildFeaturePane();
    QWidget *_buildPhotoPane();
    void _buildSplitter(QWidget *left, QWidget *right);
    void _connectSignals();
    // The badges and counts a finished detection changed, and its notice.
    void _showDetectionResult(const DuplicateDetectionResult &result);
    QCoro::Task<> _loadFeatures();
    void _filterFeatures();
    void _selectFeature(const FeatureEntity &feature);
    QCoro::Task<> _showPhotoDialog(PhotoEntity photo, QString path);
    QCoro::Task<> _showDetectDuplicatesDialog();
    QCoro::Task<> _detectDuplicates(QString method, int threshold);
    void _showDuplicateDetails(const PhotoEntity &photo);
    void _setView(View view);
    void _showError(const QString &text);
    void _refreshPanes();
    void _syncListCurrent();

    AppContext _context;
    ThumbnailLoader *_thumbnails;
    View _view = View::Loading;
    bool _initialFocusPlaced = false;
    bool _loading = true;
    QString _error;
    std::optional<FeatureEntity> _selected;
    quint64 _selection = 0; // bumps with every selection; a later one wins
    bool _syncingList = false;
    bool _detecting = false;

    QStackedWidget *_body;
    QLabel *_errorLabel;
    QLabel *_featuresHeading;
    QLineEdit *_search;
    QSplitter *_splitter;
    // The feature to select once the features have loaded.
    std::optional<FeatureKey> _rememberedFeature;
    QCheckBox *_hideEmpty;
    QCheckBox *_onlyDuplicates;
    QToolButton *_detect;
    QStackedWidget *_featureArea;
    QListView *_featureList;
    FeatureListModel *_featureModel;
    QStackedWidget *_photoArea;
    QLabel *_photosHeading;
    QStackedWidget *_photoContent;
    PhotoGridModel *_photoModel;
    PhotoGridView *_grid;
};
