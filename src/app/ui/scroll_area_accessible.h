#pragma once

#include <QAccessibleWidget>

class QAbstractScrollArea;

// The accessible interface of scroll areas (QScrollArea, QGraphicsView and
// any QAbstractScrollArea without a more specific one; item views and text
// edits keep Qt's). Its children are what Qt's own interface lists: the
// viewport, the container of each visible scroll bar and a visible corner
// widget.
//
// It exists because Qt 6.4's QAccessibleAbstractScrollArea::child() indexes
// that list without a bounds check, and the AT-SPI bridge hands it a client's
// index unchecked. A screen reader that read the child count just before a
// scroll bar was hidden (a screen filling in as it loads) then made the
// application read past the list and hand the garbage to
// QAccessibleCache::idForObject, which crashed. Here an index past the
// current children is simply no child.
class ScrollAreaAccessible : public QAccessibleWidget
{
public:
    explicit ScrollAreaAccessible(QAbstractScrollArea *area);

    // Puts this interface in place of Qt's for the process; idempotent.
    static void install();

    bool isValid() const override;
    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;

private:
    QAbstractScrollArea *_area() const;
    QWidgetList _children() const;
};
