#include "ui/segmented_selector.h"

#include "theme/app_theme.h"
#include "ui/icons.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>

namespace {
// The selected segment's text and icon: the brand blue darkened to keep
// 4.5 : 1 against the tinted fill.
const QColor kSelectedText = AppTheme::brandText();
constexpr int kIconSize = 18;
} // namespace

SegmentedSelector::SegmentedSelector(QWidget *parent)
    : QWidget(parent)
    , _layout(new QHBoxLayout(this))
    , _group(new QButtonGroup(this))
{
    setObjectName(QStringLiteral("segmentedSelector"));
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);
    // The group keeps the selected segment from being clicked off.
    _group->setExclusive(true);
    connect(_group, &QButtonGroup::idClicked, this, &SegmentedSelector::_select);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

int SegmentedSelector::addSegment(const QString &iconName, const QString &text)
{
    auto *button = new QPushButton(text, this);
    button->setObjectName(QStringLiteral("segment"));
    button->setAccessibleName(text);
    button->setCheckable(true);
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(kIconSize, kIconSize));
    button->installEventFilter(this);
    // A new child joins the end of the window's focus chain, after whatever
    // was created since this selector; its place is with the selector.
    // setTabOrder ignores widgets that take no focus, hence the brief policy.
    QWidget *previous = _segments.isEmpty() ? static_cast<QWidget *>(this) : _segments.last().button;
    const Qt::FocusPolicy policy = previous->focusPolicy();
    if (policy == Qt::NoFocus)
        previous->setFocusPolicy(Qt::ClickFocus);
    QWidget::setTabOrder(previous, button);
    previous->setFocusPolicy(policy);
    const int index = count();
    _group->addButton(button, index);
    _layout->addWidget(button);
    _segments.append(Segment{button, iconName});
    if (_current < 0) {
        _select(index);
    } else {
        _updateSegments();
    }
    return index;
}

QString SegmentedSelector::segmentText(int index) const
{
    return index >= 0 && index < count() ? _segments[index].button->text() : QString();
}

void SegmentedSelector::setCurrentIndex(int index)
{
    if (index < 0 || index >= count())
        return;
    _select(index);
}

bool SegmentedSelector::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && _current >= 0 && watched == _segments[_current].button) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Left and Right go the way the row is laid out.
        const int forward = layoutDirection() == Qt::RightToLeft ? -1 : 1;
        int target = -1;
        switch (key->key()) {
        case Qt::Key_Left:
            target = _current - forward;
            break;
        case Qt::Key_Right:
            target = _current + forward;
            break;
        case Qt::Key_Home:
            target = 0;
            break;
        case Qt::Key_End:
            target = count() - 1;
            break;
        default:
            return QWidget::eventFilter(watched, event);
        }
        // _select moves the focus along.
        if (target >= 0 && target < count())
            _select(target);
        // Consumed even at either end, so the buttons' own arrow handling
        // never moves focus without moving the selection.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SegmentedSelector::_select(int index)
{
    const bool focused = _current >= 0 && _segments[_current].button->hasFocus();
    const bool changed = index != _current;
    _current = index;
    _updateSegments();
    if (focused)
        _segments[index].button->setFocus(Qt::OtherFocusReason);
    if (changed)
        emit currentChanged(index);
}

void SegmentedSelector::_updateSegments()
{
    const int last = count() - 1;
    for (int i = 0; i <= last; ++i) {
        QPushButton *button = _segments[i].button;
        const bool selected = i == _current;
        button->setChecked(selected);
        // Only the selected segment is a Tab stop; the others still take
        // focus when clicked.
        button->setFocusPolicy(selected ? Qt::StrongFocus : Qt::ClickFocus);
        if (!_segments[i].iconName.isEmpty())
            button->setIcon(Icons::icon(_segments[i].iconName, selected ? kSelectedText : AppTheme::mutedText()));
        const char *position = last == 0 ? "only" : i == 0 ? "first" : i == last ? "last" : "middle";
        AppTheme::setStyleProperty(button, "segment", QString::fromLatin1(position));
    }
}
