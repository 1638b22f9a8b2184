#pragma once

#include <QStyledItemDelegate>

// Draws a feature row of the photo viewer: the photo-library icon, the title
// (bold when selected, grey without photos), "{n} photos", and the orange
// duplicate badge with its tooltip.
class FeatureListDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int kRowHeight = 60;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    // Where the badge of a row with `count` duplicates is drawn.
    static QRect badgeRect(const QRect &row, int count, const QFont &font);
};
