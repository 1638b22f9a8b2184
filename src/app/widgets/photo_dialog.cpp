/*
 * Shows one photo of a list in a modal dialog with four segments (photo, info, EXIF and analysis),
 * with arrow keys moving through the list. The constructor builds the header, selector, page stack
 * and shortcuts; _show then rebuilds all four pages for the photo and starts decoding the full
 * image on a worker through _decode. step adds each requested move to _wanted, and _stepToWanted
 * walks _index towards it one photo at a time, awaiting withStoredExif before each _show. The
 * coroutines hold QPointers because the dialog or view may be destroyed while they wait. openOver
 * prepares the first photo, opens the dialog over a screen and deletes it once closed.
 */
#include "widgets/photo_dialog.h"

#include "app_services.h"
#include "base/app_error.h"
#include "base/work_pool.h"
#include "imaging/thumbnail_loader.h"
#include "services/exif_service.h"
#include "services/storage_service.h"
#include "theme/app_theme.h"
#include "ui/app_logging.h"
#include "ui/dialog_helper.h"
#include "ui/icons.h"
#include "ui/navigator.h"
#include "ui/segmented_selector.h"
#include "ui/shortcuts.h"
#include "ui/zoomable_image_view.h"
#include "widgets/analysis_tab_widget.h"
#include "widgets/exif_display_widget.h"
#include "widgets/photo_info_widget.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A full-size image above this is refused rather than decoded.
constexpr qint64 kMaxPixels = 100'000'000;

} // namespace

// _index is the shown photo's position in _photos and _wanted the position arrow presses ask for;
// starting equal means no step is pending. The dialog first shows `shown` rather than the entry in
// _photos.
PhotoDialog::PhotoDialog(AppContext context, QList<PhotoEntity> photos, int index, PhotoEntity shown,
                         PathResolver resolvePath, QWidget *parent)
    : QDialog(parent)
    , _context(context)
    , _photos(std::move(photos))
    , _index(index)
    , _wanted(index)
    , _resolvePath(std::move(resolvePath))
    , _title(new QLabel)
    , _close(new QToolButton)
    , _selector(new SegmentedSelector)
    , _pages(new QStackedWidget)
{
    setObjectName(QStringLiteral("photoDialog"));
    setModal(true);
    // Closing does not delete the dialog; openOver deletes it once DialogHelper::open returns.
    setAttribute(Qt::WA_DeleteOnClose, false);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    _title->setObjectName(QStringLiteral("photoDialogTitle"));
    _title->setProperty("role", "dialogTitle");
    _title->setTextFormat(Qt::PlainText);
    header->addWidget(_title, 1);
    _close->setObjectName(QStringLiteral("closeButton"));
    _close->setIcon(Icons::icon(QStringLiteral("close"), AppTheme::mutedText()));
    _close->setIconSize(QSize(22, 22));
    _close->setAutoRaise(true);
    _close->setToolTip(tr("Close (Esc)"));
    _close->setAccessibleName(tr("Close"));
    _close->setCursor(Qt::PointingHandCursor);
    connect(_close, &QToolButton::clicked, this, &QDialog::reject);
    header->addWidget(_close);

    _selector->addSegment(QStringLiteral("photo"), tr("Photo"));
    _selector->addSegment(QStringLiteral("info"), tr("Info"));
    _selector->addSegment(QStringLiteral("photo_camera"), tr("EXIF"));
    _selector->addSegment(QStringLiteral("psychology"), tr("Analysis"));
    _selector->setToolTip(tr("Photo (1), Info (2), EXIF (3), Analysis (4); ← / → previous or next photo"));
    // The selector's index picks the stack's page, so _show must add the pages in the selector's
    // segment order.
    connect(_selector, &SegmentedSelector::currentChanged, _pages, &QStackedWidget::setCurrentIndex);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 14, 14, 16);
    layout->setSpacing(12);
    layout->addLayout(header);
    layout->addWidget(_selector, 0, Qt::AlignHCenter);
    layout->addWidget(_pages, 1);

    using Shortcuts::Command;
    // Binds a command's shortcut to a slot, active anywhere in this dialog's window.
    auto shortcut = [this](Command command, auto &&slot) {
        connect(Shortcuts::create(command, this, Qt::WindowShortcut), &QShortcut::activated, this, slot);
    };
    shortcut(Command::PreviousPhoto, [this] { step(-1); });
    shortcut(Command::NextPhoto, [this] { step(+1); });
    // One shortcut a segment: its keys are the table's, in segment order.
    const QList<QKeySequence> segmentKeys = Shortcuts::keys(Command::ShowSegment);
    // Segment n gets the table's n-th key.
    for (int segment = 0; segment < segmentKeys.size(); ++segment) {
        auto *s = new QShortcut(segmentKeys.at(segment), this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, [this, segment] { setCurrentSegment(segment); });
    }
    // Zoom commands are passed on as the key codes the image view's own zoom handling understands.
    shortcut(Command::ZoomIn, [this] { _forwardToImage(Qt::Key_Plus); });
    shortcut(Command::ZoomOut, [this] { _forwardToImage(Qt::Key_Minus); });
    shortcut(Command::ZoomToFit, [this] { _forwardToImage(Qt::Key_0); });

    // Runs first, so the pages exist before the stack's index is set.
    _show(shown);
    _selector->setCurrentIndex(PhotoSegment);
    _pages->setCurrentIndex(PhotoSegment);
    _placeOverParent();
}

QString PhotoDialog::titleFor(const PhotoEntity &photo)
{
    // An absent or empty caption falls back to the attachment id, e.g. "Photo 42".
    if (photo.caption && !photo.caption->isEmpty())
        return *photo.caption;
    return tr("Photo %1").arg(photo.attachmentId);
}

QString PhotoDialog::titleText() const
{
    return _title->text();
}

int PhotoDialog::currentSegment() const
{
    return _selector->currentIndex();
}

void PhotoDialog::setCurrentSegment(int segment)
{
    _selector->setCurrentIndex(segment);
    _pages->setCurrentIndex(segment);
}

QWidget *PhotoDialog::segmentPage(int segment) const
{
    return _pages->widget(segment);
}

void PhotoDialog::_placeOverParent()
{
    QWidget *window = parentWidget() ? parentWidget()->window() : nullptr;
    if (!window)
        return;
    // 90% of the parent window, centred on it: a 1600x1000 window gives 1440x900, placed 720 left
    // and 450 up from its centre.
    const QSize size(window->width() * 9 / 10, window->height() * 9 / 10);
    resize(size);
    const QPoint centre = window->mapToGlobal(window->rect().center());
    move(centre - QPoint(size.width() / 2, size.height() / 2));
}

void PhotoDialog::_show(const PhotoEntity &photo)
{
    _photo = photo;
    _title->setText(titleFor(photo));
    setWindowTitle(titleFor(photo));
    // Read before the pages are removed, so the rebuilt stack reopens at the same segment; -1
    // falls back to the photo segment.
    const int segment = _selector->currentIndex();

    // Every segment is built anew for the photo; the one in view stays.
    while (_pages->count() > 0) {
        QWidget *page = _pages->widget(0);
        _pages->removeWidget(page);
        page->deleteLater();
    }

    QString path;
    try {
        // A resolver that throws is logged and treated as no path, so the photo shows as not
        // found.
        path = _resolvePath ? _resolvePath(photo.attachmentId) : QString();
    } catch (const std::exception &e) {
        qCDebug(lcApp).noquote() << "No path for photo" << photo.attachmentId << errorText(e);
    }
    const bool missing = path.isEmpty() || !QFileInfo::exists(path);

    auto *photoPage = new QWidget;
    photoPage->setObjectName(QStringLiteral("photoPage"));
    auto *photoLayout = new QVBoxLayout(photoPage);
    photoLayout->setContentsMargins(0, 0, 0, 0);
    photoLayout->setSpacing(10);
    // A new view each time; a decode still running for an earlier photo holds its own QPointer to
    // the old view.
    _imageView = new ZoomableImageView;
    _imageView->setObjectName(QStringLiteral("photoView"));
    // In this dialog 1 to 4 choose the segment.
    _imageView->setToolTip(tr("Scroll to zoom, drag to pan. + / − zoom, 0 fit, double-click toggles actual size; "
                              "← / → previous or next photo"));
    photoLayout->addWidget(_imageView, 1);
    if (photo.description && !photo.description->isEmpty()) {
        auto *description = new QLabel(*photo.description);
        description->setObjectName(QStringLiteral("photoDescription"));
        description->setTextFormat(Qt::PlainText);
        description->setWordWrap(true);
        description->setTextInteractionFlags(Qt::TextSelectableByMouse);
        photoLayout->addWidget(description);
    }
    _pages->addWidget(photoPage);
    auto *info = new PhotoInfoWidget(photo);
    info->setObjectName(QStringLiteral("infoPage"));
    _pages->addWidget(info);
    auto *exif = new ExifDisplayWidget(photo, missing);
    exif->setObjectName(QStringLiteral("exifPage"));
    _pages->addWidget(exif);
    _pages->addWidget(new AnalysisTabWidget(_context, photo));
    // The pages were added in segment order, so the old index still means the same segment.
    _pages->setCurrentIndex(segment < 0 ? PhotoSegment : segment);

    if (missing) {
        // Said as the photo's card says it, not left as an empty area.
        _imageView->clear();
        _imageView->setBrokenText(tr("Photo not found"));
        _imageView->setBroken(true);
        // A decode still running for an earlier photo is left to finish; its result is dropped in
        // _decode because _photo has changed.
        _decoding = false;
        return;
    }
    _decode(path, photo.attachmentId);
}

QCoro::Task<> PhotoDialog::_decode(QString path, qint64 attachmentId)
{
    // Checked after the await: the dialog or view may be gone by then.
    QPointer<PhotoDialog> self(this);
    QPointer<ZoomableImageView> view(_imageView);
    try {
        _decoding = true;
        view->setLoading(true);
        // Full-size images decode on a worker: a 12-megapixel JPEG takes far
        // longer than a frame.
        QCoro::Task<std::pair<QImage, QString>> decoding = WorkPool::run([path] {
            QString error;
            // Images above kMaxPixels are refused; on failure the error text comes back with a
            // null image.
            QImage image = ThumbnailLoader::decodeFull(path, kMaxPixels, &error);
            return std::pair<QImage, QString>(std::move(image), error);
        });
        const std::pair<QImage, QString> decoded = co_await decoding;
        // A result for a photo that is no longer shown is dropped; when the dialog is gone, no
        // member is touched.
        if (!self || !view || _photo.attachmentId != attachmentId)
            co_return;
        _decoding = false;
        view->setLoading(false);
        if (decoded.first.isNull()) {
            qCDebug(lcApp).noquote() << "Photo" << attachmentId << "could not be decoded:" << decoded.second;
            view->setBroken(true);
        } else {
            view->setImage(decoded.first);
        }
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << "Could not show photo:" << errorText(e);
        // Members are touched only if the dialog still exists.
        if (self)
            _decoding = false;
    } catch (...) {
        if (self)
            _decoding = false;
    }
}

void PhotoDialog::step(int delta)
{
    // Presses made while a photo is being readied add up, so holding an
    // arrow key walks through the photos.
    _wanted = std::clamp(_wanted + delta, 0, static_cast<int>(_photos.size()) - 1);
    // While a walk is running, its loop picks up the new _wanted itself, so only one _stepToWanted
    // runs at a time.
    if (!_stepping)
        _stepToWanted();
}

QCoro::Task<> PhotoDialog::_stepToWanted()
{
    QPointer<PhotoDialog> self(this);
    _stepping = true;
    try {
        while (_wanted != _index) {
            // The target is fixed before awaiting; presses made during the await change _wanted,
            // and the loop goes round again.
            const int target = _wanted;
            PhotoEntity photo = _photos.at(target);
            QString path;
            try {
                // A resolver that throws leaves the path empty for withStoredExif.
                path = _resolvePath ? _resolvePath(photo.attachmentId) : QString();
            } catch (...) {
            }
            QCoro::Task<PhotoEntity> preparing = _context.services.exif().withStoredExif(photo, path);
            photo = co_await preparing;
            if (!self)
                co_return;
            // _index moves only once the photo is prepared, so a failure leaves the last shown
            // photo current.
            _index = target;
            _show(photo);
            emit photoShown(photo);
        }
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << "Could not show the next photo:" << errorText(e);
        // Pending presses are dropped on failure, so the walk is not retried.
        if (self)
            _wanted = _index;
    } catch (...) {
        if (self)
            _wanted = _index;
    }
    // Cleared after every way out of the loop, so the next step can start a new walk.
    if (self)
        _stepping = false;
}

void PhotoDialog::_forwardToImage(int key)
{
    if (!_imageView)
        return;
    // Switches to the photo segment first, so the zoom change is visible.
    setCurrentSegment(PhotoSegment);
    switch (key) {
    case Qt::Key_Plus:
    // Key_Equal also zooms in; any other key, including Key_0, fits the image to the view.
    case Qt::Key_Equal:
        _imageView->zoomIn();
        break;
    case Qt::Key_Minus:
        _imageView->zoomOut();
        break;
    default:
        _imageView->fitToView();
        break;
    }
}

QCoro::Task<> PhotoDialog::openOver(AppContext context, QWidget *screen, QList<PhotoEntity> photos, int index,
                                    QString path, std::function<void(PhotoDialog *)> opened)
{
    QPointer<QWidget> owner(screen);
    // Prepared before the dialog exists, so the first photo is ready when it opens.
    QCoro::Task<PhotoEntity> preparing = context.services.exif().withStoredExif(photos.at(index), path);
    const PhotoEntity shown = co_await preparing;
    // If the screen was destroyed, or is no longer in the navigator after the wait, nothing opens.
    if (!owner || !context.navigator.contains(owner))
        co_return;
    StorageService &storage = context.services.storage();
    QPointer<PhotoDialog> dialog = new PhotoDialog(
        context, std::move(photos), index, shown, [&storage](qint64 id) { return storage.getPhotoPath(id); }, owner);
    // The caller gets the dialog before it is shown, e.g. to connect photoShown.
    if (opened)
        opened(dialog);
    co_await DialogHelper::open(dialog);
    // The dialog may already be gone, e.g. deleted along with its parent screen; the QPointer
    // tells.
    if (dialog)
        dialog->deleteLater();
}
