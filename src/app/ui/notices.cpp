/*
 * Shows one transient notice at a time, either as this widget floating over the bottom of the host
 * or, while a modal dialog is active, as a second bar created inside that dialog. show() picks the
 * target, styles and positions the bar, then starts a single-shot timer whose timeout calls
 * dismiss(). The event filter keeps bars placed on resize, moves a dialog's notice back to the
 * host when the dialog hides, and dismisses on a click. _kind, _timer and the dialog pointers are
 * shared state that show(), dismiss(), the filter and the accessors all read.
 */
#include "ui/notices.h"

#include "theme/app_theme.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

namespace {

constexpr int kMargin = 16;
constexpr int kDialogMargin = 8;
constexpr int kMaxWidth = 640;

// Plain, and any value outside the listed cases, falls out of the switch to the plain notice
// colour.
QString backgroundFor(Notices::Kind kind)
{
    switch (kind) {
    case Notices::Kind::Success:
        return AppTheme::successColor().name();
    case Notices::Kind::Error:
        return AppTheme::errorColor().name();
    case Notices::Kind::Warning:
        return AppTheme::warningNotice().name();
    case Notices::Kind::Plain:
        break;
    }
    return AppTheme::plainNotice().name();
}

// Used for both the host bar and each dialog bar so the two look alike; plain text keeps markup in
// a message from being rendered, and the pointing cursor signals that a click dismisses it.
QLabel *fillBar(QWidget *bar)
{
    bar->setAttribute(Qt::WA_StyledBackground, true);
    auto *label = new QLabel(bar);
    label->setObjectName(QStringLiteral("noticeText"));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addWidget(label);
    bar->setCursor(Qt::PointingHandCursor);
    return label;
}

} // namespace

Notices::Notices(QWidget *host)
    : QWidget(host)
    , _host(host)
    , _label(nullptr)
    , _timer(new QTimer(this))
{
    setObjectName(QStringLiteral("notices"));
    _label = fillBar(this);
    _timer->setSingleShot(true);
    connect(_timer, &QTimer::timeout, this, &Notices::dismiss);
    // Lets eventFilter reposition the bar whenever the host resizes or relays out.
    host->installEventFilter(this);
    QWidget::hide();
}

void Notices::show(const QString &text, Kind kind, int durationMs)
{
    // Set before _style, which reads _kind to pick the background.
    _kind = kind;
    _durationMs = durationMs;
    // The host label always gets the text, even when the dialog bar is shown, because
    // currentText() reads it in both cases.
    _label->setText(text);
    _style(this);

    // A notice raised while a dialog is open belongs over that dialog: in
    // the main window it would sit behind it, unseen.
    auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
    if (dialog && dialog->isVisible() && dialog != window()) {
        // A bar belongs to one dialog; a different dialog gets a new bar and the old one is
        // deleted.
        if (dialog != _dialog)
            _dropDialogBar();
        if (!_dialogBar) {
            _dialog = dialog;
            _dialogBar = new QWidget(dialog);
            _dialogBar->setObjectName(QStringLiteral("dialogNotice"));
            _dialogLabel = fillBar(_dialogBar);
            _dialogBar->installEventFilter(this);
            dialog->installEventFilter(this);
        }
        _dialogLabel->setText(text);
        _style(_dialogBar);
        _place(_dialogBar, dialog);
        _dialogBar->show();
        _dialogBar->raise();
        QWidget::hide();
    } else {
        _dropDialogBar();
        _place(this, _host);
        QWidget::show();
        raise();
    }
    // Restarting replaces the remaining time of any earlier notice.
    _timer->start(durationMs);
    emit shown(text, kind, durationMs);
}

void Notices::dismiss()
{
    _timer->stop();
    _label->clear();
    _dropDialogBar();
    QWidget::hide();
}

QString Notices::currentText() const
{
    if (_dialogBar && _dialogBar->isVisibleTo(_dialog))
        return _label->text();
    return isVisibleTo(parentWidget()) ? _label->text() : QString();
}

QWidget *Notices::shownOver() const
{
    if (_dialogBar && _dialogBar->isVisibleTo(_dialog))
        return _dialog;
    return isVisibleTo(parentWidget()) ? _host.data() : nullptr;
}

bool Notices::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (watched == _host && (type == QEvent::Resize || type == QEvent::LayoutRequest))
        _place(this, _host);
    if (_dialog && watched == _dialog) {
        if (type == QEvent::Resize)
            _place(_dialogBar, _dialog);
        if (type == QEvent::Hide) {
            // The dialog goes while a notice is up: the rest of its time it
            // shows in the window.
            const bool showing = _timer->isActive() && _dialogBar && !_dialogBar->isHidden();
            // Read before _dropDialogBar, and kept at least 1 ms when restarted so the notice
            // always has some time left in the host.
            const int remaining = _timer->remainingTime();
            _dropDialogBar();
            if (showing) {
                _place(this, _host);
                QWidget::show();
                raise();
                _timer->start(std::max(remaining, 1));
            }
        }
    }
    // Clicks on the dialog bar reach this object only through the filter, since that bar is a
    // plain QWidget.
    if (_dialogBar && watched == _dialogBar && type == QEvent::MouseButtonPress)
        dismiss();
    return QWidget::eventFilter(watched, event);
}

void Notices::mousePressEvent(QMouseEvent *event)
{
    // A click puts it away, so that it never covers anything for long.
    QWidget::mousePressEvent(event);
    dismiss();
}

void Notices::_style(QWidget *bar) const
{
    bar->setStyleSheet(QStringLiteral("QWidget#%1 { background: %2; border-radius: 4px; }"
                                      "#noticeText { color: %3; font-size: 14px; }")
                           .arg(bar->objectName(), backgroundFor(_kind), AppTheme::onFilled().name()));
}

void Notices::_dropDialogBar()
{
    if (_dialog)
        _dialog->removeEventFilter(this);
    if (_dialogBar)
        _dialogBar->deleteLater();
    _dialogBar.clear();
    _dialogLabel.clear();
    _dialog.clear();
}

void Notices::_place(QWidget *bar, QWidget *over) const
{
    if (!bar || !over)
        return;
    // Example: a 500 px host gives min(640, 500 − 32) = 468 px; a 110 px dialog gives 94 px,
    // raised to the 100 px floor.
    const int margin = over == _host ? kMargin : kDialogMargin;
    const int width = std::min(kMaxWidth, over->width() - 2 * margin);
    bar->setFixedWidth(std::max(width, 100));
    bar->adjustSize();
    // Word-wrapped text reports its height through heightForWidth; zero or less means it has none,
    // so the size hint is used.
    const int height =
        bar->heightForWidth(bar->width()) > 0 ? bar->heightForWidth(bar->width()) : bar->sizeHint().height();
    bar->setFixedHeight(height);
    const int x = (over->width() - bar->width()) / 2;
    QPoint at(x, over->height() - height - margin);
    if (over != _host) {
        // At the bottom of a small dialog the bar would hide its buttons for
        // as long as it shows; there it goes to the top, over the heading.
        const QPoint top(x, margin);
        // The top is used only when strictly fewer controls lie under it; a tie keeps the bar at
        // the bottom.
        if (_controlsUnder(QRect(top, bar->size()), over, bar) < _controlsUnder(QRect(at, bar->size()), over, bar))
            at = top;
    }
    bar->move(at);
    bar->raise();
}

int Notices::_controlsUnder(const QRect &area, QWidget *over, const QWidget *bar)
{
    int count = 0;
    for (QWidget *child : over->findChildren<QWidget *>()) {
        // Counts only visible, focusable widgets of this window itself, not the bar or its
        // children, nor widgets in child windows.
        if (child == bar || bar->isAncestorOf(child) || child->focusPolicy() == Qt::NoFocus || !child->isVisibleTo(over)
            || child->window() != over)
            continue;
        // Child geometry is mapped into over's coordinates so it can be compared with area.
        if (QRect(child->mapTo(over, QPoint(0, 0)), child->size()).intersects(area))
            ++count;
    }
    return count;
}
