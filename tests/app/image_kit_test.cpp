/*
 * Exercises the image widgets through real input events and checks both the reported geometry and
 * the painted pixels. ZoomableImageView is shown in a window and driven by wheel, key, mouse and
 * resize events. Its mapToImage mapping is compared against grabs of what it actually drew. Test
 * images are split into coloured quadrants or bands, so a pixel read from a grab shows which part
 * of the image landed there. Later slots cover the loading and broken overlays, the photo grid's
 * cover-cropped thumbnails loaded through ThumbnailLoader, and SegmentedSelector's selection,
 * focus, accessibility and theme colours. Each slot builds its own widgets, so the only
 * application-wide state is the test mode and the style sheet, which its one user puts back.
 */
#include "imaging/thumbnail_loader.h"
#include "theme/app_theme.h"
#include "ui/icons.h"
#include "ui/segmented_selector.h"
#include "ui/zoomable_image_view.h"
#include "widgets/photo_card_delegate.h"
#include "widgets/photo_grid_model.h"
#include "widgets/photo_grid_view.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <memory>

namespace {

// Four quadrants of distinct colours, so a grab of the view shows which
// part of the image lands where.
QImage quadrants(int width, int height)
{
    // Format_RGB32 has no alpha channel, so grabbed pixels can be compared as plain opaque
    // colours.
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height / 2, Qt::red);
    // The right and bottom quadrants take width - width / 2 rather than width / 2, so an odd size
    // leaves no unpainted column or row. For a width of 5, the left part is 2 pixels wide and the
    // right part is 3.
    painter.fillRect(width / 2, 0, width - width / 2, height / 2, Qt::green);
    painter.fillRect(0, height / 2, width / 2, height - height / 2, Qt::blue);
    painter.fillRect(width / 2, height / 2, width - width / 2, height - height / 2, Qt::yellow);
    return image;
}

// Gives the colour quadrants() painted at an image-space point by splitting at the exact half. A
// point mapped back from widget coordinates can then be checked against the pixel grabbed there.
QColor quadrantColour(const QImage &image, const QPointF &imagePoint)
{
    const bool right = imagePoint.x() >= image.width() / 2.0;
    const bool bottom = imagePoint.y() >= image.height() / 2.0;
    if (bottom)
        return right ? QColor(Qt::yellow) : QColor(Qt::blue);
    return right ? QColor(Qt::green) : QColor(Qt::red);
}

// The mapping goes through floating-point zoom factors, so points are compared within 1e-6 on each
// axis rather than for exact equality.
bool near(const QPointF &a, const QPointF &b)
{
    return std::abs(a.x() - b.x()) < 1e-6 && std::abs(a.y() - b.y()) < 1e-6;
}

// Only builds the failure text for QVERIFY2, so a failing mapping check prints the point it
// actually got.
QString describe(const QPointF &p)
{
    return QStringLiteral("(%1, %2)").arg(p.x()).arg(p.y());
}

// The angle delta is in eighths of a degree, so 120 is one standard wheel notch and 60 is half of
// one. sendEvent delivers the event synchronously, so the view's zoom has already changed when
// this returns.
void wheel(QWidget *widget, const QPointF &at, int angle)
{
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

// Records the keys that reach it, i.e. the ones its child let through.
class KeyRecorder : public QWidget
{
public:
    // Key codes in arrival order; an empty list means the child consumed every key sent to it.
    QList<int> keys;

protected:
    // Keys the focused child does not accept propagate up to this parent, which records them and
    // stops them there.
    void keyPressEvent(QKeyEvent *event) override { keys.append(event->key()); }
};

// A view of the given size showing an image, shown and exposed.
struct ShownView
{
    // The wait matters because the fit zoom depends on the view's final size and grab() needs a
    // painted window. If the wait fails, QVERIFY records the failure and returns from the
    // constructor.
    explicit ShownView(const QImage &image, QSize size = {400, 300})
    {
        view->resize(size);
        view->setImage(image);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }
    // The default member initialiser runs before the constructor body, so view already points at a
    // live widget when resize and setImage are called.
    std::unique_ptr<ZoomableImageView> view = std::make_unique<ZoomableImageView>();
};

} // namespace

class ImageKitTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Test mode sends QStandardPaths' writable locations to test-specific directories, so
        // nothing lands in the user's real folders.
        QStandardPaths::setTestModeEnabled(true);
        Icons::initResources();
    }

    void imageViewFitsTheWholeImage_data()
    {
        // Each row gives an image size, the fit zoom expected in a 400x300 view, and the widget
        // point where the image's top-left corner should appear.
        QTest::addColumn<QSize>("imageSize");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QPointF>("imageTopLeft");
        // In a 400x300 view.
        QTest::newRow("same shape") << QSize(800, 600) << 0.5 << QPointF(0, 0);
        // The fit zoom is the smaller of 400/width and 300/height. For 2000x500 that is min(0.2,
        // 0.6) = 0.2, which gives a 400x100 image centred vertically at y = (300 - 100) / 2 = 100.
        QTest::newRow("wide") << QSize(2000, 500) << 0.2 << QPointF(0, 100);
        // For 300x1200 the zoom is min(1.33, 0.25) = 0.25, giving a 75x300 image centred
        // horizontally at x = (400 - 75) / 2 = 162.5.
        QTest::newRow("tall") << QSize(300, 1200) << 0.25 << QPointF(162.5, 0);
        // Fitting never enlarges an image, so the zoom stays 1 and the 200x100 image is centred
        // with 100 pixels of margin on each axis.
        QTest::newRow("small, not enlarged") << QSize(200, 100) << 1.0 << QPointF(100, 100);
    }

    void imageViewFitsTheWholeImage()
    {
        QFETCH(QSize, imageSize);
        QFETCH(double, zoom);
        QFETCH(QPointF, imageTopLeft);
        const QImage image = quadrants(imageSize.width(), imageSize.height());
        ShownView shown(image);
        ZoomableImageView &view = *shown.view;

        // Both corners of the displayed image must map back to the image's own corners, which
        // proves the offset and the zoom together.
        QVERIFY(view.isFitted());
        QCOMPARE(view.zoomFactor(), zoom);
        QVERIFY2(near(view.mapToImage(imageTopLeft), QPointF(0, 0)),
                 qPrintable(describe(view.mapToImage(imageTopLeft))));
        const QPointF bottomRight = imageTopLeft + QPointF(imageSize.width(), imageSize.height()) * zoom;
        QVERIFY(near(view.mapToImage(bottomRight), QPointF(imageSize.width(), imageSize.height())));

        // What is drawn matches the mapping: each quadrant's middle.
        const QImage grab = view.grab().toImage();
        for (const QPointF fraction :
             {QPointF(0.25, 0.25), QPointF(0.75, 0.25), QPointF(0.25, 0.75), QPointF(0.75, 0.75)}) {
            const QPointF inWidget =
                imageTopLeft + QPointF(imageSize.width() * fraction.x(), imageSize.height() * fraction.y()) * zoom;
            // The pixel painted at each quadrant's middle must be the colour the mapping predicts
            // there. This catches painting and mapping disagreeing, not just a wrong zoom.
            QCOMPARE(grab.pixelColor(inWidget.toPoint()), quadrantColour(image, view.mapToImage(inWidget)));
        }

        // A fitted view follows its size.
        view.resize(view.size() * 2);
        QVERIFY(view.isFitted());
        // Doubling both sides of the view doubles the fit zoom, capped at 1. The rows go 0.5 to
        // 1.0, 0.2 to 0.4, 0.25 to 0.5, and the small image stays at 1.0.
        QCOMPARE(view.zoomFactor(), std::min(1.0, zoom * 2));
    }

    void wheelZoomsAroundTheCursorFromFitToEightTimes()
    {
        const QImage image = quadrants(800, 600);
        ShownView shown(image);
        ZoomableImageView &view = *shown.view;
        // Counts zoomChanged emissions, so each notch must emit exactly once.
        QSignalSpy zoomed(&view, &ZoomableImageView::zoomChanged);
        const QPointF cursor(100, 200);
        // The image point under the cursor is taken before any zooming. Each notch must zoom
        // around it and keep it under the cursor.
        const QPointF underCursor = view.mapToImage(cursor);

        for (int notch = 1; notch <= 3; ++notch) {
            wheel(&view, cursor, 120);
            QVERIFY(!view.isFitted());
            QVERIFY2(near(view.mapToImage(cursor), underCursor), qPrintable(describe(view.mapToImage(cursor))));
        }
        // Starting from the fit zoom of 0.5, each of the three notches multiplies the zoom by
        // kZoomStep.
        QCOMPARE(view.zoomFactor(),
                 0.5 * ZoomableImageView::kZoomStep * ZoomableImageView::kZoomStep * ZoomableImageView::kZoomStep);
        QCOMPARE(zoomed.count(), 3);
        // The pixels under the cursor are still those of that image point.
        QCOMPARE(view.grab().toImage().pixelColor(cursor.toPoint()), quadrantColour(image, underCursor));

        // A half notch zooms by half a step.
        const double before = view.zoomFactor();
        wheel(&view, cursor, 60);
        // A fractional notch scales exponentially, so 60 of 120 multiplies by kZoomStep to the
        // power 0.5. qFuzzyCompare absorbs the rounding of sqrt.
        QVERIFY(qFuzzyCompare(view.zoomFactor(), before * std::sqrt(ZoomableImageView::kZoomStep)));

        for (int notch = 0; notch < 30; ++notch)
            wheel(&view, cursor, 120);
        // Thirty more notches go well past the limit, and the zoom stops exactly at kMaxZoom
        // instead of overshooting.
        QCOMPARE(view.zoomFactor(), ZoomableImageView::kMaxZoom);
        for (int notch = 0; notch < 30; ++notch)
            wheel(&view, cursor, -120);
        // Zooming out stops at the fit rather than going below it. It also restores the fitted
        // state, with the same-shape image back at the widget's top-left.
        QVERIFY(view.isFitted());
        QCOMPARE(view.zoomFactor(), 0.5);
        QVERIFY(near(view.mapToImage(QPointF(0, 0)), QPointF(0, 0)));
    }

    void keysZoomFitAndShowActualSizeAndLetOtherKeysThrough()
    {
        KeyRecorder parent;
        parent.resize(400, 300);
        // The view is a child of the recorder, so any key the view leaves unhandled reaches
        // KeyRecorder::keys.
        auto *view = new ZoomableImageView(&parent);
        view->resize(400, 300);
        view->setImage(quadrants(800, 600));
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        // The click checks that the view takes keyboard focus on click, which the key handling
        // below relies on.
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
        QVERIFY(view->hasFocus());

        struct Step
        {
            int key;
            double zoom;
            bool fitted;
        };
        const double step = ZoomableImageView::kZoomStep;
        // Each row is the zoom and fitted state expected after its key, pressed in sequence. + and
        // = both zoom in, 1 jumps to actual size, and 0 refits. A - at the fit leaves it fitted at
        // 0.5.
        const Step steps[] = {
            {Qt::Key_Plus, 0.5 * step, false},
            {Qt::Key_Equal, 0.5 * step * step, false},
            {Qt::Key_Minus, 0.5 * step, false},
            {Qt::Key_1, 1.0, false},
            {Qt::Key_0, 0.5, true},
            {Qt::Key_Minus, 0.5, true},
        };
        for (const Step &s : steps) {
            QTest::keyClick(view, Qt::Key(s.key));
            QVERIFY2(qFuzzyCompare(view->zoomFactor(), s.zoom), qPrintable(QString::number(view->zoomFactor())));
            QCOMPARE(view->isFitted(), s.fitted);
        }
        // Keys zoom around the middle of the view.
        QTest::keyClick(view, Qt::Key_1);
        // At zoom 1 the view's middle (200, 150) shows the centre (400, 300) of the 800x600 image.
        QVERIFY(near(view->mapToImage(QPointF(200, 150)), QPointF(400, 300)));
        // None of the zoom keys leaked to the parent, so the view accepted each of them.
        QVERIFY(parent.keys.isEmpty());

        // Arrows, Escape and the rest belong to the screen around the view.
        for (const Qt::Key key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Escape, Qt::Key_A})
            QTest::keyClick(view, key);
        // The other keys arrive at the parent in the order pressed, and the zoom is untouched by
        // them.
        QCOMPARE(parent.keys, QList<int>({Qt::Key_Left, Qt::Key_Right, Qt::Key_Escape, Qt::Key_A}));
        QCOMPARE(view->zoomFactor(), 1.0);
    }

    void doubleClickTogglesBetweenFitAndActualSize()
    {
        ShownView shown(quadrants(800, 600));
        ZoomableImageView &view = *shown.view;
        const QPoint at(100, 200);
        // A double-click zooms around the clicked point, so that image point must stay under the
        // cursor at actual size.
        const QPointF underCursor = view.mapToImage(at);

        QTest::mouseDClick(&view, Qt::LeftButton, Qt::NoModifier, at);
        QCOMPARE(view.zoomFactor(), 1.0);
        QVERIFY(!view.isFitted());
        QVERIFY(near(view.mapToImage(at), underCursor));

        // A second double-click at the same place toggles back to the fit.
        QTest::mouseDClick(&view, Qt::LeftButton, Qt::NoModifier, at);
        QVERIFY(view.isFitted());
        QCOMPARE(view.zoomFactor(), 0.5);

        // An image smaller than the view is already at actual size.
        view.setImage(quadrants(100, 100));
        // The fit zoom for a 100x100 image is already 1, so the toggle leaves the view fitted at 1
        // instead of switching state.
        QTest::mouseDClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
        QVERIFY(view.isFitted());
        QCOMPARE(view.zoomFactor(), 1.0);
    }

    void dragPansWithinTheImage()
    {
        ShownView shown(quadrants(800, 600));
        ZoomableImageView &view = *shown.view;
        // The drag sends a press, a midway move, a final move and a release, so the view sees
        // moves with the button held before the release.
        auto drag = [&view](QPoint from, QPoint to) {
            QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, from);
            QTest::mouseMove(&view, (from + to) / 2);
            QTest::mouseMove(&view, to);
            QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, to);
        };

        // Fitted, there is nothing to pan.
        drag(QPoint(200, 150), QPoint(100, 100));
        // While fitted the whole image is visible, so the drag leaves widget (0, 0) still showing
        // image (0, 0).
        QVERIFY(near(view.mapToImage(QPointF(0, 0)), QPointF(0, 0)));

        view.showActualSize();
        // Actual size keeps the image centred, so widget (0, 0) of the 400x300 view shows image
        // (200, 150) of the 800x600 image. The open hand shows that panning is possible.
        QVERIFY(near(view.mapToImage(QPointF(0, 0)), QPointF(200, 150)));
        QCOMPARE(view.cursor().shape(), Qt::OpenHandCursor);
        // Resizing keeps the zoom and the image point in the middle.
        view.resize(500, 400);
        QCOMPARE(view.zoomFactor(), 1.0);
        // After the resize the 500x400 view's middle (250, 200) still shows image (400, 300).
        QVERIFY(near(view.mapToImage(QPointF(250, 200)), QPointF(400, 300)));
        view.resize(400, 300);
        // The image follows the cursor. Moving it 50 left and 30 up moves the visible part right
        // and down, so the top-left now shows (200 + 50, 150 + 30) = (250, 180).
        drag(QPoint(200, 150), QPoint(150, 120));
        QVERIFY2(near(view.mapToImage(QPointF(0, 0)), QPointF(250, 180)),
                 qPrintable(describe(view.mapToImage(QPointF(0, 0)))));

        // The image edge stops at the view's edge.
        // (QTest takes a point of (0, 0) for the widget's middle.)
        drag(QPoint(300, 250), QPoint(1, 1));
        // A drag by (-299, -249) would take the top-left to (549, 429). It is clamped at (800 -
        // 400, 600 - 300) = (400, 300), where the image's bottom-right meets the view's.
        QVERIFY(near(view.mapToImage(QPointF(0, 0)), QPointF(400, 300)));
        // Each drag by (+398, +298) moves back by that much. The first leaves the top-left at (2,
        // 2), and the second is clamped at (0, 0).
        drag(QPoint(1, 1), QPoint(399, 299));
        drag(QPoint(1, 1), QPoint(399, 299));
        QVERIFY(near(view.mapToImage(QPointF(0, 0)), QPointF(0, 0)));
        // With the image at its top-left edge, pixel (5, 5) shows the red top-left quadrant.
        QCOMPARE(view.grab().toImage().pixelColor(5, 5), QColor(Qt::red));
    }

    void brokenAndLoadingStatesReplaceTheImage()
    {
        ShownView shown(quadrants(800, 600));
        ZoomableImageView &view = *shown.view;
        // The accessible name and tooltip are exact strings, so any change to their wording must
        // update these checks.
        QCOMPARE(view.accessibleName(), QStringLiteral("Photo"));
        QCOMPARE(view.toolTip(), QStringLiteral("Scroll to zoom, drag to pan. + / \u2212 zoom, 0 fit, 1 actual size, "
                                                "double-click toggles"));
        // Samples every second pixel from 4 pixels inside each edge, so the focus frame is
        // excluded. RGB_MASK drops the alpha so only the colour counts.
        auto colours = [&view] {
            const QImage grab = view.grab().toImage();
            QSet<QRgb> seen;
            // Inside the focus frame.
            for (int y = 4; y < grab.height() - 4; y += 2)
                for (int x = 4; x < grab.width() - 4; x += 2)
                    seen.insert(grab.pixel(x, y) & RGB_MASK);
            return seen;
        };

        // While loading, the image is still painted, with the indicator drawn over it in the brand
        // blue.
        view.setLoading(true);
        QVERIFY(view.isLoading());
        QCOMPARE(view.accessibleDescription(), QStringLiteral("Loading"));
        QSet<QRgb> seen = colours();
        QVERIFY(seen.contains(QColor(Qt::red).rgb() & RGB_MASK)); // the image stays under the indicator
        QVERIFY(seen.contains(AppTheme::brandBlue().rgb() & RGB_MASK));

        // Setting broken also clears loading, so the two states never show together.
        view.setBroken(true);
        QVERIFY(view.isBroken());
        QVERIFY(!view.isLoading());
        QCOMPARE(view.accessibleDescription(), QStringLiteral("Image could not be loaded"));
        seen = colours();
        QVERIFY(!seen.contains(QColor(Qt::red).rgb() & RGB_MASK));
        QVERIFY(!seen.contains(AppTheme::brandBlue().rgb() & RGB_MASK));
        // More than two distinct colours means something was drawn in place of the image, not just
        // a blank fill.
        QVERIFY(seen.size() > 2); // the sign and the text, not a blank area
        // Nothing to zoom while broken.
        wheel(&view, QPointF(200, 150), 120);
        // The wheel is ignored while broken, so the view stays fitted.
        QVERIFY(view.isFitted());

        // A new image clears the broken state. A 400x300 image fits the 400x300 view exactly,
        // hence the description "Fitted, 100 %".
        view.setImage(quadrants(400, 300));
        QVERIFY(!view.isBroken());
        QVERIFY(colours().contains(QColor(Qt::red).rgb() & RGB_MASK));
        QCOMPARE(view.accessibleDescription(), QStringLiteral("Fitted, 100 %"));

        view.setLoading(true);
        // clear() drops the image and resets both the loading and the broken flags, even with
        // loading set just before.
        view.clear();
        QVERIFY(view.image().isNull());
        QVERIFY(!view.isLoading());
        QVERIFY(!view.isBroken());
        seen = colours();
        QVERIFY(!seen.contains(QColor(Qt::red).rgb() & RGB_MASK));
        QVERIFY(!seen.contains(AppTheme::brandBlue().rgb() & RGB_MASK));
    }

    void photoCardsShowTheirThumbnailCoverCroppedOnceItArrives()
    {
        // Blue, red and green bands across a wide picture: a card crops its
        // sides, so only the edges of the outer bands stay at the card's
        // edges, and the picture reaches the card's top.
        QImage picture(800, 400, QImage::Format_RGB32);
        {
            // The painter lives in its own block, so it is destroyed and painting has ended before
            // picture.save reads the image.
            QPainter painter(&picture);
            painter.fillRect(0, 0, 300, 400, Qt::blue);
            painter.fillRect(300, 0, 200, 400, Qt::red);
            painter.fillRect(500, 0, 300, 400, Qt::green);
        }
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("1.jpg"));
        // JPEG is lossy, so the colour checks below allow a difference of up to 40 in each
        // channel.
        QVERIFY(picture.save(path, "JPEG", 95));
        ThumbnailLoader loader;
        PhotoGridModel model(
            [&](qint64 id) { return dir.filePath(id == 1 ? QStringLiteral("1.jpg") : QStringLiteral("missing.jpg")); });
        PhotoEntity shown;
        shown.attachmentId = 1;
        PhotoEntity missing;
        missing.attachmentId = 2;
        model.setPhotos({shown, missing});
        PhotoGridView view(loader);
        view.setModel(&model);
        view.resize(700, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The cache is keyed by path and edge, so the test uses the delegate's own edge. It then
        // waits for no pending thumbnails, so the grab is taken after the cards repainted with the
        // image.
        const int edge = view.cardDelegate()->thumbnailEdge();
        QTRY_VERIFY(!loader.cached(path, edge).isNull());
        QTRY_VERIFY(!view.hasPendingThumbnails());

        const QImage grab = view.viewport()->grab().toImage();
        const QRect card = view.cardRect(model.index(0));
        auto colourAt = [&](int x, int y) { return grab.pixelColor(x, y); };
        // Tolerant colour match per channel, needed because of the JPEG compression.
        auto is = [](const QColor &colour, const QColor &expected) {
            return std::abs(colour.red() - expected.red()) < 40 && std::abs(colour.green() - expected.green()) < 40
                   && std::abs(colour.blue() - expected.blue()) < 40;
        };
        const int middle = card.center().y();
        // Blue 20 pixels below the card's top shows the picture reaches the top. If the picture
        // were squeezed to fit, the blue band would cover 300/800 = 3/8 of the width, so red at a
        // quarter plus 10 proves cropping.
        QVERIFY(is(colourAt(card.left() + 20, card.top() + 20), Qt::blue));
        QVERIFY(is(colourAt(card.left() + 20, middle), Qt::blue));
        QVERIFY(is(colourAt(card.center().x(), middle), Qt::red));
        QVERIFY(is(colourAt(card.right() - 20, middle), Qt::green));
        // The bands are cropped, not squeezed: the blue one ends before a
        // quarter of the card.
        QVERIFY(is(colourAt(card.left() + card.width() / 4 + 10, middle), Qt::red));

        // A card whose file is missing shows its grey placeholder, not a
        // picture.
        const QRect other = view.cardRect(model.index(1));
        // The placeholder is painted directly rather than decoded from a JPEG, so its colour is
        // compared exactly.
        QCOMPARE(colourAt(other.left() + 20, other.top() + 20), QColor(0xEE, 0xF1, 0xF4));
    }

    void segmentedSelectorSelectsExactlyOneByClickAndKeys()
    {
        SegmentedSelector selector;
        QSignalSpy changed(&selector, &SegmentedSelector::currentChanged);
        // With no segments there is no selection.
        QCOMPARE(selector.currentIndex(), -1);
        selector.addSegment(QStringLiteral("grid_view"), QStringLiteral("Grid"));
        selector.addSegment(QStringLiteral("view_list"), QStringLiteral("List"));
        selector.addSegment(QStringLiteral("map"), QStringLiteral("Map"));
        // The first segment added becomes current and emits currentChanged once; the later
        // additions do not change the selection.
        QCOMPARE(selector.currentIndex(), 0);
        QCOMPARE(changed.count(), 1);
        selector.show();
        QVERIFY(QTest::qWaitForWindowActive(&selector));
        const QList<QPushButton *> buttons = selector.findChildren<QPushButton *>();
        QCOMPARE(buttons.size(), 3);
        auto checkedIndexes = [&buttons] {
            QList<int> checked;
            for (int i = 0; i < buttons.size(); ++i)
                if (buttons[i]->isChecked())
                    checked.append(i);
            return checked;
        };
        // The spy is cleared so the counts below reflect only clicks and keys.
        changed.clear();

        QTest::mouseClick(buttons[2], Qt::LeftButton);
        QCOMPARE(selector.currentIndex(), 2);
        QCOMPARE(checkedIndexes(), QList<int>({2}));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.takeFirst().at(0).toInt(), 2);
        // Clicking the selected segment keeps it selected.
        QTest::mouseClick(buttons[2], Qt::LeftButton);
        // Clicking the current segment neither unchecks it nor emits, and the click leaves focus
        // on that button.
        QCOMPARE(checkedIndexes(), QList<int>({2}));
        QCOMPARE(changed.count(), 0);
        QVERIFY(buttons[2]->hasFocus());

        struct Step
        {
            Qt::Key key;
            int current;
        };
        // Left on the first segment and Right on the last do not wrap around, while Home and End
        // jump to the ends. Each row is the index expected after its key.
        const Step steps[] = {
            {Qt::Key_Left, 1}, {Qt::Key_Left, 0},  {Qt::Key_Left, 0}, {Qt::Key_Right, 1},
            {Qt::Key_End, 2},  {Qt::Key_Right, 2}, {Qt::Key_Home, 0},
        };
        QList<int> emitted;
        for (const Step &s : steps) {
            // Keys go to whichever widget has focus, so the loop also checks that focus moves with
            // the selection.
            QWidget *focused = QApplication::focusWidget();
            QVERIFY(focused);
            QTest::keyClick(focused, s.key);
            QCOMPARE(selector.currentIndex(), s.current);
            QCOMPARE(checkedIndexes(), QList<int>({s.current}));
            QCOMPARE(QApplication::focusWidget(), buttons[s.current]);
        }
        for (const QList<QVariant> &signal : changed)
            emitted.append(signal.at(0).toInt());
        // Seven presses emit five signals, because the two presses that leave the index unchanged
        // emit nothing.
        QCOMPARE(emitted, QList<int>({1, 0, 1, 2, 0}));
        changed.clear();

        // Out-of-range indexes are ignored: the selection stays at 0 and no signal is sent.
        selector.setCurrentIndex(5);
        selector.setCurrentIndex(-1);
        QCOMPARE(selector.currentIndex(), 0);
        QCOMPARE(changed.count(), 0);
        selector.setCurrentIndex(1);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(checkedIndexes(), QList<int>({1}));
        // Focus follows the selection while the selector has it.
        QCOMPARE(QApplication::focusWidget(), buttons[1]);
    }

    void segmentedSelectorIsOneTabStopOfNamedButtonsStyledByTheTheme()
    {
        // The theme sheet is applied to the whole application, so the previous one is saved and
        // put back at the end of the slot.
        const QString savedSheet = qApp->styleSheet();
        qApp->setStyleSheet(AppTheme::styleSheet());
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *before = new QLineEdit(&window);
        auto *selector = new SegmentedSelector(&window);
        auto *after = new QLineEdit(&window);
        layout->addWidget(before);
        layout->addWidget(selector);
        layout->addWidget(after);
        const QStringList texts{QStringLiteral("All"), QStringLiteral("Duplicates"), QStringLiteral("Broken")};
        for (const QString &text : texts)
            selector->addSegment(QStringLiteral("photo_library"), text);
        selector->setCurrentIndex(1);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        const QList<QPushButton *> buttons = selector->findChildren<QPushButton *>();

        // Tab from the first field lands on the checked segment, and one more Tab leaves the
        // selector, so the segments form a single tab stop. Backtab returns to the checked
        // segment.
        before->setFocus();
        QTest::keyClick(before, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), buttons[1]);
        QTest::keyClick(buttons[1], Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), after);
        QTest::keyClick(after, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), buttons[1]);

        for (int i = 0; i < texts.size(); ++i) {
            // Each button's accessible name is its segment text, and only the current segment
            // reports the checked state.
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(buttons[i]);
            QVERIFY(accessible);
            QCOMPARE(accessible->text(QAccessible::Name), texts[i]);
            QCOMPARE(accessible->state().checked, i == 1);
            QCOMPARE(selector->segmentText(i), texts[i]);
        }

        // The selected segment is tinted, the others white, both away from
        // their text.
        const QImage grab = selector->grab().toImage();
        // Samples 3 pixels below the button's top at its horizontal centre, clear of the text.
        // Button geometry is in selector coordinates, the same as the grab.
        auto fill = [&](int i) {
            const QRect r = buttons[i]->geometry();
            return grab.pixelColor(r.center().x(), r.top() + 3);
        };
        QCOMPARE(fill(1), QColor(0xE1, 0xF2, 0xFC));
        QCOMPARE(fill(0), QColor(Qt::white));
        QCOMPARE(fill(2), QColor(Qt::white));
        // Puts back the sheet saved at the start of the slot.
        qApp->setStyleSheet(savedSheet);
    }
};

QTEST_MAIN(ImageKitTest)
#include "image_kit_test.moc"
