#include "ui/notices.h"

#include "theme/app_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

namespace {

constexpr int kMargin = 16;
constexpr int kMaxWidth = 640;

QString backgroundFor(Notices::Kind kind)
{
    switch (kind) {
    case Notices::Kind::Success:
        return AppTheme::successColor().name();
    case Notices::Kind::Error:
        return AppTheme::errorColor().name();
    case Notices::Kind::Warning:
        return AppTheme::warningColor().name();
    case Notices::Kind::Plain:
        break;
    }
    return QStringLiteral("#323232");
}

} // namespace

Notices::Notices(QWidget *host)
    : QWidget(host)
    , _host(host)
    , _label(new QLabel(this))
    , _timer(new QTimer(this))
{
    setObjectName(QStringLiteral("notices"));
    setAttribute(Qt::WA_StyledBackground, true);
    _label->setObjectName(QStringLiteral("noticeText"));
    _label->setWordWrap(true);
    _label->setTextFormat(Qt::PlainText);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addWidget(_label);
    _timer->setSingleShot(true);
    connect(_timer, &QTimer::timeout, this, &Notices::dismiss);
    host->installEventFilter(this);
    QWidget::hide();
}

void Notices::show(const QString &text, Kind kind, int durationMs)
{
    _kind = kind;
    _durationMs = durationMs;
    _label->setText(text);
    setStyleSheet(QStringLiteral("#notices { background: %1; border-radius: 4px; }"
                                 "#noticeText { color: white; font-size: 14px; }")
                      .arg(backgroundFor(kind)));
    _place();
    QWidget::show();
    raise();
    _timer->start(durationMs);
    emit shown(text, kind, durationMs);
}

void Notices::dismiss()
{
    _timer->stop();
    _label->clear();
    QWidget::hide();
}

QString Notices::currentText() const
{
    return isVisibleTo(parentWidget()) ? _label->text() : QString();
}

bool Notices::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _host && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        _place();
    return QWidget::eventFilter(watched, event);
}

void Notices::_place()
{
    if (!_host)
        return;
    const int width = std::min(kMaxWidth, _host->width() - 2 * kMargin);
    setFixedWidth(std::max(width, 100));
    adjustSize();
    const int height = heightForWidth(this->width()) > 0 ? heightForWidth(this->width()) : sizeHint().height();
    setFixedHeight(height);
    move((_host->width() - this->width()) / 2, _host->height() - height - kMargin);
    raise();
}
