#include "ui/text_field.h"

#include "theme/app_theme.h"
#include "ui/icons.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

TextField::TextField(const QString &caption, const QString &iconName, QWidget *parent)
    : QWidget(parent)
    , _edit(new QLineEdit(this))
    , _caption(new QLabel(caption, this))
    , _error(new QLabel(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    _caption->setProperty("role", "fieldCaption");
    _caption->setBuddy(_edit);
    layout->addWidget(_caption);
    layout->addWidget(_edit);
    _error->setProperty("role", "fieldError");
    _error->setWordWrap(true);
    _error->hide();
    layout->addWidget(_error);
    _edit->setAccessibleName(caption);
    if (!iconName.isEmpty())
        _edit->addAction(Icons::icon(iconName, AppTheme::mutedText()), QLineEdit::LeadingPosition);
    connect(_edit, &QLineEdit::returnPressed, this, &TextField::submitted);
}

QString TextField::caption() const
{
    return _caption->text();
}

void TextField::setCaption(const QString &caption)
{
    _caption->setText(caption);
    _edit->setAccessibleName(caption);
}

QString TextField::text() const
{
    return _edit->text();
}

void TextField::setText(const QString &text)
{
    _edit->setText(text);
}

void TextField::setHint(const QString &hint)
{
    _edit->setPlaceholderText(hint);
}

void TextField::setError(const QString &message)
{
    _error->setText(message);
    _error->setVisible(!message.isEmpty());
    AppTheme::setStyleProperty(_edit, "error", !message.isEmpty());
}

QString TextField::error() const
{
    return _error->isHidden() ? QString() : _error->text();
}

void TextField::enableObscureToggle(const QString &showTip, const QString &hideTip)
{
    _showTip = showTip;
    _hideTip = hideTip;
    _toggle = _edit->addAction(QIcon(), QLineEdit::TrailingPosition);
    _toggle->setObjectName(QStringLiteral("obscureToggle"));
    connect(_toggle, &QAction::triggered, this, [this] { setObscured(!_obscured); });
    setObscured(true);
}

void TextField::setObscured(bool obscured)
{
    _obscured = obscured;
    _edit->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
    if (_toggle) {
        // Open eye while hidden (press to show), struck-out eye while shown.
        _toggle->setIcon(Icons::icon(obscured ? QStringLiteral("visibility") : QStringLiteral("visibility_off"),
                                     AppTheme::mutedText()));
        _toggle->setToolTip(obscured ? _showTip : _hideTip);
    }
}
