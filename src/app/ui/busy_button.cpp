#include "ui/busy_button.h"

#include "theme/app_theme.h"
#include "ui/spinner.h"

#include <QPainter>
#include <QTimer>

namespace {
constexpr int kIndicatorSize = 18;
constexpr int kGap = 8;
} // namespace

BusyButton::BusyButton(const QString &text, const QString &variant, QWidget *parent)
    : QPushButton(text, parent)
    , _indicatorColor(variant == QLatin1String("filled") || variant == QLatin1String("danger") ? AppTheme::onFilled()
                                                                                               : AppTheme::brandBlue())
    , _timer(new QTimer(this))
{
    setProperty("variant", variant);
    setCursor(Qt::PointingHandCursor);
    _timer->setInterval(40);
    connect(_timer, &QTimer::timeout, this, [this] {
        _angle = (_angle + 18) % 360;
        update();
    });
}

void BusyButton::setBusy(bool busy, const QString &busyText)
{
    if (busy == _busy) {
        if (busy)
            setText(busyText);
        return;
    }
    _busy = busy;
    if (busy) {
        _idleText = text();
        _idleIcon = icon();
        setIcon(QIcon());
        setText(busyText);
        // A disabled button hands its focus to the next widget in the tab
        // chain, and a line edit given focus that way selects all its text:
        // the next keystroke would wipe it. Focus waits on the window
        // instead and comes back here when the work is done.
        _parkedFocus = nullptr;
        if (hasFocus()) {
            _parkedFocus = window();
            _parkedFocus->setFocus(Qt::OtherFocusReason);
        }
        setEnabled(false);
        _timer->start();
    } else {
        _timer->stop();
        setText(_idleText);
        setIcon(_idleIcon);
        setEnabled(true);
        if (_parkedFocus && _parkedFocus->hasFocus())
            setFocus(Qt::OtherFocusReason);
        _parkedFocus = nullptr;
    }
    update();
}

void BusyButton::paintEvent(QPaintEvent *event)
{
    QPushButton::paintEvent(event);
    if (!_busy)
        return;
    QPainter painter(this);
    const QString label = text();
    int x = (width() - kIndicatorSize) / 2;
    if (!label.isEmpty()) {
        // Indicator to the left of the centred text.
        const int textWidth = fontMetrics().horizontalAdvance(label);
        x = (width() - textWidth) / 2 - kGap - kIndicatorSize;
    }
    const QRectF rect(x, (height() - kIndicatorSize) / 2.0, kIndicatorSize, kIndicatorSize);
    Spinner::paintArc(painter, rect, _indicatorColor, _angle);
}
