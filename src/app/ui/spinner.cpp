/*
 * Spinner draws a round-capped arc that covers three quarters of a circle and turns it by a fixed
 * step on every timer tick, repainting each time. The timer runs only while the widget is shown.
 * paintArc is static, so other widgets can draw the same arc with their own angle. loadingPage
 * wraps one spinner in a page for a view's loading state.
 */
#include "ui/spinner.h"

#include "theme/app_theme.h"

#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int kFrameMs = 40;
constexpr int kStepDegrees = 18;
} // namespace

Spinner::Spinner(int diameter, QWidget *parent)
    : QWidget(parent)
    , _diameter(diameter)
    , _color(AppTheme::brandBlue())
    , _timer(new QTimer(this))
{
    setObjectName(QStringLiteral("spinner"));
    setFixedSize(diameter, diameter);
    _timer->setInterval(kFrameMs);
    connect(_timer, &QTimer::timeout, this, [this] {
        // 18 degrees every 40 ms makes one full turn in 20 frames, 800 ms, and the angle stays in
        // 0..342.
        _angle = (_angle + kStepDegrees) % 360;
        update();
    });
}

void Spinner::setColor(const QColor &color)
{
    _color = color;
    update();
}

QSize Spinner::sizeHint() const
{
    return {_diameter, _diameter};
}

void Spinner::paintArc(QPainter &painter, const QRectF &rect, const QColor &color, int angle)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen grows with the size but is never thinner than 2 px; a 24 px spinner gets 24 / 9 ≈
    // 2.67.
    const qreal width = std::max<qreal>(2.0, rect.width() / 9.0);
    QPen pen(color, width, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    // Insetting by the pen width keeps the thick, round-capped stroke inside the rect.
    const QRectF arc = rect.adjusted(width, width, -width, -width);
    // drawArc counts in sixteenths of a degree; the negated start turns the arc clockwise as the
    // angle grows, and the 270-degree span leaves a 90-degree gap.
    painter.drawArc(arc, -angle * 16, 270 * 16);
    painter.restore();
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintArc(painter, rect(), _color, _angle);
}

void Spinner::showEvent(QShowEvent *event)
{
    // The timer is started on show and stopped on hide, so a hidden spinner costs no repaints.
    _timer->start();
    QWidget::showEvent(event);
}

void Spinner::hideEvent(QHideEvent *event)
{
    _timer->stop();
    QWidget::hideEvent(event);
}

QWidget *Spinner::loadingPage(int diameter)
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    auto *spinner = new Spinner(diameter);
    spinner->setObjectName(QStringLiteral("loadingIndicator"));
    spinner->setAccessibleName(tr("Loading"));
    layout->addWidget(spinner, 0, Qt::AlignCenter);
    return page;
}
