/*
 * ZoomableImageView shows one image either fitted to the view or at a free zoom. It pans by
 * dragging and can overlay a loading spinner or a broken-image notice. _zoom is device pixels per
 * image pixel, so 1.0 is actual size. _offset is the image's top-left in widget coordinates, and
 * _fitted says whether the zoom follows the view size. Every zoom change goes through _zoomTo or
 * _refit, both ending in _clampOffset. The cursor, accessible description, repaint and zoomChanged
 * signal are then refreshed. The spinner timer runs only while loading and visible.
 */
#include "ui/zoomable_image_view.h"

#include "theme/app_theme.h"
#include "ui/icons.h"
#include "ui/spinner.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kSpinnerFrameMs = 40;
constexpr int kSpinnerStepDegrees = 18;
constexpr int kSpinnerSize = 40;
constexpr int kBrokenIconSize = 64;
// One standard wheel notch is 120 angle-delta units.
constexpr double kWheelNotch = 120.0;
// Zooms this close to fitting count as fitting, so that zooming back out
// step by step ends fitted rather than a hair above it.
constexpr double kFitTolerance = 1e-6;
const QColor kBackground = AppTheme::imageGround();
const QColor kBrokenGrey = AppTheme::detailIcon();
} // namespace

ZoomableImageView::ZoomableImageView(QWidget *parent)
    : QWidget(parent)
    , _spinnerTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("zoomableImageView"));
    setAccessibleName(tr("Photo"));
    setToolTip(tr("Scroll to zoom, drag to pan. + / \u2212 zoom, 0 fit, 1 actual size, double-click toggles"));
    // Keys zoom once the view has focus: it takes focus on click and is
    // reachable with Tab.
    setFocusPolicy(Qt::StrongFocus);
    // paintEvent fills the whole rect before drawing, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    _spinnerTimer->setInterval(kSpinnerFrameMs);
    connect(_spinnerTimer, &QTimer::timeout, this, [this] {
        _spinnerAngle = (_spinnerAngle + kSpinnerStepDegrees) % 360;
        update();
    });
    _updateDescription();
}

void ZoomableImageView::setImage(const QImage &image)
{
    // Kept so zoomChanged is emitted only when the zoom actually moved.
    const double before = _zoom;
    _image = image;
    // Made once here, never per paint: painting then only samples the
    // visible part (on raster platforms the pixmap shares the image's data).
    _pixmap = image.isNull() ? QPixmap() : QPixmap::fromImage(image);
    _broken = false;
    _dragging = false;
    // Every new image starts fitted, whatever the previous zoom was.
    _refit();
    _updateCursor();
    _updateDescription();
    update();
    if (_zoom != before)
        emit zoomChanged(_zoom);
}

void ZoomableImageView::clear()
{
    _loading = false;
    // Loading is cleared before setImage so the description it writes no longer reads "Loading".
    setImage(QImage());
    _updateSpinner();
}

void ZoomableImageView::setBroken(bool broken)
{
    // Repeating the current state returns early, except setBroken(true) while loading, which must
    // still end loading.
    if (broken == _broken && (!broken || !_loading))
        return;
    _broken = broken;
    if (broken)
        _loading = false;
    _dragging = false;
    _updateSpinner();
    _updateCursor();
    _updateDescription();
    update();
}

void ZoomableImageView::setBrokenText(const QString &text)
{
    _brokenText = text;
    _updateDescription();
    update();
}

QString ZoomableImageView::brokenText() const
{
    return _brokenText.isEmpty() ? tr("Image could not be loaded") : _brokenText;
}

void ZoomableImageView::setLoading(bool loading)
{
    if (loading == _loading)
        return;
    _loading = loading;
    _updateSpinner();
    _updateDescription();
    update();
}

double ZoomableImageView::fitZoom() const
{
    if (_image.isNull() || width() <= 0 || height() <= 0)
        return 1.0;
    const double ratio = devicePixelRatioF();
    // Measured in device pixels: an 800×600 view at ratio 2 against a 4000×3000 image gives
    // min(0.4, 0.4) = 0.4. Capping at 1 means small images are never enlarged to fit.
    const double fit = std::min(width() * ratio / _image.width(), height() * ratio / _image.height());
    return std::min(1.0, fit);
}

QPointF ZoomableImageView::mapToImage(const QPointF &widgetPoint) const
{
    // The inverse of painting's offset-and-scale mapping.
    return (widgetPoint - _offset) / _scale();
}

QSize ZoomableImageView::sizeHint() const
{
    return {640, 480};
}

QSize ZoomableImageView::minimumSizeHint() const
{
    return {160, 120};
}

void ZoomableImageView::zoomIn()
{
    _zoomTo(_zoom * kZoomStep, QRectF(rect()).center());
}

void ZoomableImageView::zoomOut()
{
    _zoomTo(_zoom / kZoomStep, QRectF(rect()).center());
}

void ZoomableImageView::fitToView()
{
    _zoomTo(0.0, QRectF(rect()).center());
}

void ZoomableImageView::showActualSize()
{
    _zoomTo(1.0, QRectF(rect()).center());
}

double ZoomableImageView::_scale() const
{
    // Logical pixels per image pixel; at zoom 1 and ratio 2 each image pixel takes 0.5 logical px,
    // one device pixel.
    return _zoom / devicePixelRatioF();
}

QSizeF ZoomableImageView::_scaledSize() const
{
    return QSizeF(_image.size()) * _scale();
}

void ZoomableImageView::_zoomTo(double zoom, const QPointF &anchor)
{
    if (_image.isNull())
        return;
    const double fit = fitZoom();
    const double before = _zoom;
    // fitToView passes 0 to land here; any target at or under the fit refits, so the zoom never
    // goes below fitting.
    if (zoom <= fit + kFitTolerance) {
        _refit();
    } else {
        // The image point under the anchor is taken before the zoom changes; the offset is then
        // set so it stays there. Anchor (400,300), offset 0 and scale 0.5 give image point
        // (800,600); at scale 1 the offset becomes (-400,-300).
        const QPointF imagePoint = mapToImage(anchor);
        _zoom = std::min(zoom, kMaxZoom);
        _fitted = false;
        _offset = anchor - imagePoint * _scale();
        _clampOffset();
    }
    _updateCursor();
    _updateDescription();
    update();
    if (_zoom != before)
        emit zoomChanged(_zoom);
}

void ZoomableImageView::_refit()
{
    _fitted = true;
    _zoom = fitZoom();
    _clampOffset();
}

void ZoomableImageView::_clampOffset()
{
    const QSizeF scaled = _scaledSize();
    // An axis smaller than the view is centred; a larger one is kept in [view - image, 0] so no
    // gap shows at either edge. A 1200 px image in an 800 px view allows -400..0.
    auto clampAxis = [](double offset, double image, double view) {
        if (image <= view)
            return (view - image) / 2.0;
        return std::clamp(offset, view - image, 0.0);
    };
    _offset =
        QPointF(clampAxis(_offset.x(), scaled.width(), width()), clampAxis(_offset.y(), scaled.height(), height()));
}

bool ZoomableImageView::_canPan() const
{
    if (_image.isNull() || _broken)
        return false;
    const QSizeF scaled = _scaledSize();
    // The half-pixel slack stops rounding from making a fitted image pannable.
    return scaled.width() > width() + 0.5 || scaled.height() > height() + 0.5;
}

void ZoomableImageView::_updateCursor()
{
    if (_dragging)
        setCursor(Qt::ClosedHandCursor);
    else if (_canPan())
        setCursor(Qt::OpenHandCursor);
    else
        unsetCursor();
}

void ZoomableImageView::_updateDescription()
{
    QString description;
    if (_broken)
        description = brokenText();
    else if (_loading)
        description = tr("Loading");
    else if (!_image.isNull())
        description = (_fitted ? tr("Fitted, %1 %") : tr("Zoom %1 %")).arg(qRound(_zoom * 100));
    setAccessibleDescription(description);
}

void ZoomableImageView::_updateSpinner()
{
    // Called from show and hide as well, since isVisible decides whether the timer may run.
    if (_loading && isVisible())
        _spinnerTimer->start();
    else
        _spinnerTimer->stop();
}

void ZoomableImageView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), kBackground);
    if (_broken) {
        _paintBroken(painter);
    } else if (!_pixmap.isNull()) {
        const double scale = _scale();
        const QRectF target(_offset, _scaledSize());
        const QRectF visible = target.intersected(QRectF(rect()));
        if (!visible.isEmpty()) {
            // Only the visible part of the target is mapped back to image pixels and drawn.
            const QRectF source((visible.topLeft() - _offset) / scale, visible.size() / scale);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawPixmap(visible, _pixmap, source);
        }
    }
    if (_loading) {
        // A 40 px square centred in the view.
        const QRectF spinner = QRectF(0, 0, kSpinnerSize, kSpinnerSize)
                                   .translated(QRectF(rect()).center() - QPointF(kSpinnerSize, kSpinnerSize) / 2);
        // A light disc keeps the indicator visible over any photo.
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppTheme::overlayGround());
        painter.drawEllipse(spinner.adjusted(-10, -10, 10, 10));
        painter.restore();
        Spinner::paintArc(painter, spinner, AppTheme::brandBlue(), _spinnerAngle);
    }
    // Drawn last so the focus frame sits above the photo and any overlay.
    if (hasFocus()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(AppTheme::brandBlue(), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
}

void ZoomableImageView::_paintBroken(QPainter &painter)
{
    const QString text = brokenText();
    const QFontMetrics metrics(font());
    const int gap = 8;
    // Icon, gap and one text line form a block that is centred vertically.
    const int blockHeight = kBrokenIconSize + gap + metrics.height();
    const QPoint iconTopLeft((width() - kBrokenIconSize) / 2, (height() - blockHeight) / 2);
    const QPixmap icon =
        Icons::pixmap(QStringLiteral("broken_image"), kBrokenGrey, kBrokenIconSize, devicePixelRatioF());
    painter.drawPixmap(QRect(iconTopLeft, QSize(kBrokenIconSize, kBrokenIconSize)), icon);
    painter.setPen(AppTheme::mutedText());
    painter.drawText(QRect(0, iconTopLeft.y() + kBrokenIconSize + gap, width(), metrics.height()), Qt::AlignCenter,
                     text);
}

void ZoomableImageView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const double before = _zoom;
    // A fitted view keeps fitting, and a zoom that the new size brings to or under fitting becomes
    // fitted.
    if (_fitted || _zoom <= fitZoom() + kFitTolerance) {
        _refit();
    } else {
        // The image point in the middle stays in the middle.
        if (event->oldSize().isValid()) {
            // Widening by 200 px moves the offset right by 100.
            _offset += QPointF(event->size().width() - event->oldSize().width(),
                               event->size().height() - event->oldSize().height())
                       / 2.0;
        }
        _clampOffset();
    }
    _updateCursor();
    _updateDescription();
    if (_zoom != before)
        emit zoomChanged(_zoom);
}

void ZoomableImageView::wheelEvent(QWheelEvent *event)
{
    const int delta = event->angleDelta().y();
    if (delta == 0 || _image.isNull() || _broken) {
        // Ignored events pass on to the parent, such as a surrounding scroll area.
        event->ignore();
        return;
    }
    // Fractions of a notch (fine-grained wheels, touchpads) zoom by as much.
    _zoomTo(_zoom * std::pow(kZoomStep, delta / kWheelNotch), event->position());
    event->accept();
}

void ZoomableImageView::mousePressEvent(QMouseEvent *event)
{
    // A drag starts only when the image is larger than the view.
    if (event->button() != Qt::LeftButton || !_canPan()) {
        QWidget::mousePressEvent(event);
        return;
    }
    _dragging = true;
    _dragFrom = event->position();
    _updateCursor();
    event->accept();
}

void ZoomableImageView::mouseMoveEvent(QMouseEvent *event)
{
    if (!_dragging) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    // The offset follows the mouse by the distance moved since the last event, then is clamped.
    _offset += event->position() - _dragFrom;
    _dragFrom = event->position();
    _clampOffset();
    update();
    event->accept();
}

void ZoomableImageView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !_dragging) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    _dragging = false;
    _updateCursor();
    event->accept();
}

void ZoomableImageView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || _image.isNull() || _broken) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    // From fitted, actual size is anchored at the click; for an image whose fit is already 1.0,
    // _zoomTo refits instead.
    if (_fitted)
        _zoomTo(1.0, event->position());
    else
        fitToView();
    event->accept();
}

void ZoomableImageView::keyPressEvent(QKeyEvent *event)
{
    // Other keys (arrows, Escape, Page Up/Down) belong to the surrounding
    // screen or dialog.
    if (event->modifiers() & (Qt::AltModifier | Qt::MetaModifier)) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoomIn();
        break;
    case Qt::Key_Minus:
        zoomOut();
        break;
    case Qt::Key_0:
        fitToView();
        break;
    case Qt::Key_1:
        showActualSize();
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void ZoomableImageView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The base handler runs first so isVisible is already true when the spinner is checked.
    _updateSpinner();
}

void ZoomableImageView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    _updateSpinner();
}
