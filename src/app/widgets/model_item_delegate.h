#pragma once

#include <QStyledItemDelegate>

class QComboBox;
struct OpenRouterModelConfig;

// The open list of a model drop-down: the model's name and, under it, its
// description in small grey text. The closed box shows only the name.
class ModelItemDelegate : public QStyledItemDelegate
{
public:
    // The item data role that holds the description.
    static constexpr int kDescriptionRole = Qt::UserRole + 1;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Appends the model to the box: name as text, id as data, description
    // for the delegate, tooltip and the name assistive technology reads.
    static void addModel(QComboBox *box, const OpenRouterModelConfig &model);
};
