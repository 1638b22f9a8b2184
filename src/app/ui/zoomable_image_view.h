#pragma once

#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QWidget>

class QTimer;

// Shows one photo, fitted inside the widget at first; wheel and keys zoom
// (from the fitted size up to 8x), dragging pans, double-click toggles
// between fitted and actual size. Draws only the visible part of a pixmap
// made once per image, so large photos stay smooth.
class ZoomableImageView : public QWidget
{
    Q_OBJECT

public:
    static constexpr double kMaxZoom = 8.0;
    // One wheel notch or one key press.
    static constexpr double kZoomStep = 1.25;

    explicit ZoomableImageView(QWidget *parent = nullptr);

    // Shows the image fitted and ends the broken state; the loading state is
    // left to the caller.
    void setImage(const QImage &image);
    QImage image() const { return _image; }
    // No image, not broken, not loading.
    void clear();
    // A grey broken-image sign and "Image could not be loaded" in place of
    // the image; ends the loading state.
    void setBroken(bool broken);
    bool isBroken() const { return _broken; }
    // What the broken state says instead ("Photo not found"); empty for the
    // default text.
    void setBrokenText(const QString &text);
    QString brokenText() const;
    // A turning indicator in the middle, over the image if there is one.
    void setLoading(bool loading);
    bool isLoading() const { return _loading; }

    // Screen pixels per image pixel: 1.0 is actual size.
    double zoomFactor() const { return _zoom; }
    // The zoom that fits the whole image in the widget, never above 1.0.
    double fitZoom() const;
    // Fitted follows the widget's size; any other zoom keeps its factor.
    bool isFitted() const { return _fitted; }
    // The image point under a point of the widget, in image pixels.
    QPointF mapToImage(const QPointF &widgetPoint) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

public slots:
    void zoomIn();
    void zoomOut();
    void fitToView();
    void showActualSize();

signals:
    void zoomChanged(double zoomFactor);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // Widget pixels per image pixel.
    double _scale() const;
    QSizeF _scaledSize() const;
    // Zooms keeping the image point under anchor (widget coordinates) in
    // place; at or below the fitting zoom the view becomes fitted.
    void _zoomTo(double zoom, const QPointF &anchor);
    void _refit();
    // Centres an axis the image does not fill; keeps the widget covered on
    // an axis it overfills.
    void _clampOffset();
    bool _canPan() const;
    void _updateCursor();
    void _updateDescription();
    void _updateSpinner();
    void _paintBroken(QPainter &painter);

    QImage _image;
    QPixmap _pixmap;
    double _zoom = 1.0;
    bool _fitted = true;
    // The image's top-left corner in widget coordinates.
    QPointF _offset;
    bool _broken = false;
    QString _brokenText;
    bool _loading = false;
    bool _dragging = false;
    QPointF _dragFrom;
    int _spinnerAngle = 0;
    QTimer *_spinnerTimer;
};
