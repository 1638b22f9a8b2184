#include "ui/text_field.h"

#include "theme/app_theme.h"
#include "ui/icons.h"

#include <QAction>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The line edit's own icon buttons paint only their icon, whatever the
// style sheet says; this ring over the button shows where focus is.
class FocusRing : public QWidget
{
public:
    explicit FocusRing(QWidget *button)
        : QWidget(button)
    {
        setObjectName(QStringLiteral("focusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        button->installEventFilter(this);
        setGeometry(button->rect());
        setVisible(button->hasFocus());
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parent()) {
            if (event->type() == QEvent::Resize)
                setGeometry(parentWidget()->rect());
            else if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
                setVisible(parentWidget()->hasFocus());
        }
        return false;
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(AppTheme::brandBlue(), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
};

} // namespace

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
    _error->setObjectName(QStringLiteral("fieldError"));
    _error->setProperty("role", "fieldError");
    _error->setWordWrap(true);
    // The line keeps its room while empty, so that a message appearing
    // under the field moves nothing.
    _error->setMinimumHeight(_error->fontMetrics().height());
    layout->addWidget(_error);
    _edit->setAccessibleName(caption);
    if (!iconName.isEmpty()) {
        // The field's icon is a button to assistive technology: it carries
        // the field's name rather than none.
        _edit->addAction(Icons::icon(iconName, AppTheme::mutedText()), QLineEdit::LeadingPosition)->setText(caption);
    }
    connect(_edit, &QLineEdit::returnPressed, this, &TextField::submitted);
    // A message is about the text it was given for: editing clears it.
    connect(_edit, &QLineEdit::textEdited, this, [this] { setError(QString()); });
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
    _edit->setAccessibleDescription(message);
    AppTheme::setStyleProperty(_edit, "error", !message.isEmpty());
}

QString TextField::error() const
{
    return _error->text();
}

void TextField::enableObscureToggle(const QString &showTip, const QString &hideTip)
{
    _showTip = showTip;
    _hideTip = hideTip;
    _toggle = _edit->addAction(QIcon(), QLineEdit::TrailingPosition);
    _toggle->setObjectName(QStringLiteral("obscureToggle"));
    connect(_toggle, &QAction::triggered, this, [this] { setObscured(!_obscured); });
    // The eye is a tab stop of its own (Space toggles), right after the edit.
    for (auto *button : _edit->findChildren<QToolButton *>()) {
        if (button->defaultAction() == _toggle) {
            _toggleButton = button;
            button->setFocusPolicy(Qt::StrongFocus);
            button->setObjectName(QStringLiteral("obscureToggleButton"));
            new FocusRing(button);
            QWidget::setTabOrder(_edit, button);
        }
    }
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
        if (_toggleButton)
            _toggleButton->setAccessibleName(obscured ? _showTip : _hideTip);
    }
}
