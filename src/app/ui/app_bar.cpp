/*
 * Builds the title bar: a shadowed, fixed-height row with an optional back button, the title
 * label, a stretch, and a trailing layout for widgets added later. The bar filters key presses on
 * its buttons so that the PressFocusedButton keys click them.
 */
#include "ui/app_bar.h"

#include "theme/app_theme.h"
#include "ui/icons.h"
#include "ui/shortcuts.h"

#include <QAbstractButton>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QToolButton>

AppBar::AppBar(const QString &title, bool showBack, QWidget *parent)
    : QWidget(parent)
    , _title(new QLabel(title, this))
    , _trailing(new QHBoxLayout)
{
    setObjectName(QStringLiteral("appBar"));
    // Without this attribute, a plain QWidget subclass does not paint the background the style
    // sheet gives it.
    setAttribute(Qt::WA_StyledBackground, true);
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(8);
    shadow->setOffset(0, 2);
    shadow->setColor(AppTheme::shade(70));
    setGraphicsEffect(shadow);

    auto *layout = new QHBoxLayout(this);
    // The left margin is 8 when a back button leads the row and 20 when the title does.
    layout->setContentsMargins(showBack ? 8 : 20, 0, 12, 0);
    layout->setSpacing(8);
    if (showBack) {
        _back = new QToolButton(this);
        _back->setObjectName(QStringLiteral("backButton"));
        _back->setIcon(Icons::icon(QStringLiteral("arrow_back"), AppTheme::onFilled()));
        _back->setIconSize(QSize(24, 24));
        _back->setToolTip(tr("Back"));
        _back->setAccessibleName(tr("Back"));
        _back->setCursor(Qt::PointingHandCursor);
        connect(_back, &QToolButton::clicked, this, &AppBar::backRequested);
        _back->installEventFilter(this);
        layout->addWidget(_back);
    }
    _title->setObjectName(QStringLiteral("appBarTitle"));
    layout->addWidget(_title);
    layout->addStretch(1);
    _trailing->setSpacing(8);
    // _trailing was created without a parent; addLayout takes it into this layout.
    layout->addLayout(_trailing);
}

void AppBar::setTitle(const QString &title)
{
    _title->setText(title);
}

QString AppBar::title() const
{
    return _title->text();
}

void AppBar::addTrailing(QWidget *widget)
{
    _trailing->addWidget(widget);
    // Only buttons get the key filter; other trailing widgets are added unfiltered.
    if (qobject_cast<QAbstractButton *>(widget))
        widget->installEventFilter(this);
}

bool AppBar::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        auto *button = qobject_cast<QAbstractButton *>(watched);
        // Presses with any modifier, or on a disabled button, fall through to normal handling.
        if (button && button->isEnabled() && key->modifiers() == Qt::NoModifier
            && Shortcuts::matches(Shortcuts::Command::PressFocusedButton, key)) {
            // animateClick shows the press briefly and then emits clicked. Returning true stops
            // the key from also reaching the button.
            button->animateClick();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
