#include "ui/scroll_area_accessible.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

namespace {

QAccessibleInterface *scrollAreaFactory(const QString &className, QObject *object)
{
    // Qt asks each factory class by class, from the most derived one up, so
    // a view with its own interface (QListView, QTextEdit, …) is answered by
    // Qt before the walk reaches these two names.
    if (className != QLatin1String("QScrollArea") && className != QLatin1String("QAbstractScrollArea"))
        return nullptr;
    auto *area = qobject_cast<QAbstractScrollArea *>(object);
    return area ? new ScrollAreaAccessible(area) : nullptr;
}

} // namespace

ScrollAreaAccessible::ScrollAreaAccessible(QAbstractScrollArea *area)
    : QAccessibleWidget(area, QAccessible::Client)
{
}

void ScrollAreaAccessible::install()
{
    // Factories installed later are asked first, so this one comes before
    // the one QApplication installs for the widgets.
    QAccessible::installFactory(scrollAreaFactory);
}

QAbstractScrollArea *ScrollAreaAccessible::_area() const
{
    return qobject_cast<QAbstractScrollArea *>(object());
}

QWidgetList ScrollAreaAccessible::_children() const
{
    QWidgetList children;
    QAbstractScrollArea *area = _area();
    if (!area)
        return children;
    if (QWidget *viewport = area->viewport())
        children.append(viewport);
    // A scroll bar lives in a container widget of the area's own.
    for (QScrollBar *bar : {area->horizontalScrollBar(), area->verticalScrollBar()}) {
        if (bar && bar->isVisible() && bar->parentWidget())
            children.append(bar->parentWidget());
    }
    if (QWidget *corner = area->cornerWidget(); corner && corner->isVisible())
        children.append(corner);
    return children;
}

bool ScrollAreaAccessible::isValid() const
{
    return QAccessibleWidget::isValid() && _area() && _area()->viewport();
}

int ScrollAreaAccessible::childCount() const
{
    return static_cast<int>(_children().size());
}

QAccessibleInterface *ScrollAreaAccessible::child(int index) const
{
    const QWidgetList children = _children();
    if (index < 0 || index >= children.size())
        return nullptr;
    return QAccessible::queryAccessibleInterface(children.at(index));
}

int ScrollAreaAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    if (!child || !child->object() || !child->object()->isWidgetType())
        return -1;
    return static_cast<int>(_children().indexOf(static_cast<QWidget *>(child->object())));
}

QAccessibleInterface *ScrollAreaAccessible::childAt(int x, int y) const
{
    QAbstractScrollArea *area = _area();
    if (!area || !area->isVisible())
        return nullptr;
    for (QWidget *child : _children()) {
        if (QRect(child->mapToGlobal(QPoint(0, 0)), child->size()).contains(x, y))
            return QAccessible::queryAccessibleInterface(child);
    }
    return nullptr;
}
