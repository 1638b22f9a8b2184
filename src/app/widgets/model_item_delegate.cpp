/*
 * Draws each drop-down row as the item's name over its description, and sizes rows so both lines
 * fit. addModel stores the name, id and description in the combo box's item roles, which paint and
 * sizeHint later read back. The style paints the row's background with its text removed, and the
 * delegate then draws the two lines itself.
 */
#include "widgets/model_item_delegate.h"

#include "services/config_records.h"
#include "theme/app_theme.h"

#include <QApplication>
#include <QComboBox>
#include <QPainter>

#include <algorithm>

void ModelItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The style draws only the background and the selection or hover look; clearing the text keeps
    // it from drawing the name a second time under the delegate's own lines.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    // The two lines are laid out inside the row, inset 10 pixels at the sides and 4 at the top and
    // bottom.
    const QRect area = option.rect.adjusted(10, 4, -10, -4);
    const QString description = index.data(kDescriptionRole).toString();
    QFont nameFont = option.font;
    QFont detailFont = option.font;
    // Two pixels smaller than the row's font, but never under 10: a 13 px font gives 11 px, and an
    // 11 px font gives 10.
    detailFont.setPixelSize(std::max(10, QFontInfo(option.font).pixelSize() - 2));
    const int nameHeight = QFontMetrics(nameFont).height();
    painter->save();
    painter->setFont(nameFont);
    painter->setPen(option.palette.color(QPalette::Text));
    painter->drawText(
        QRect(area.left(), area.top(), area.width(), nameHeight), Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(nameFont).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, area.width()));
    // Without a description, only the name line is drawn, at the top of the row.
    if (!description.isEmpty()) {
        painter->setFont(detailFont);
        painter->setPen(AppTheme::mutedText());
        painter->drawText(QRect(area.left(), area.top() + nameHeight, area.width(), area.height() - nameHeight),
                          Qt::AlignLeft | Qt::AlignTop,
                          QFontMetrics(detailFont).elidedText(description, Qt::ElideRight, area.width()));
    }
    painter->restore();
}

QSize ModelItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    QFont detailFont = option.font;
    detailFont.setPixelSize(std::max(10, QFontInfo(option.font).pixelSize() - 2));
    // Uses the same font derivation as paint, so the two must change together; for example 16 + 14
    // + 10 gives a 40 px row.
    const int height = QFontMetrics(option.font).height() + QFontMetrics(detailFont).height() + 10;
    // Never smaller than the style's own hint.
    size.setHeight(std::max(size.height(), height));
    return size;
}

void ModelItemDelegate::addModel(QComboBox *box, const OpenRouterModelConfig &model)
{
    box->addItem(model.name, model.id);
    // The item just appended is the last one, and the extra roles are set on it.
    const int index = box->count() - 1;
    box->setItemData(index, model.description, kDescriptionRole);
    // The tooltip and the accessible text fall back to the name alone when there is no
    // description.
    box->setItemData(index, model.description.isEmpty() ? model.name : model.description, Qt::ToolTipRole);
    box->setItemData(index,
                     model.description.isEmpty() ? model.name : model.name + QStringLiteral(", ") + model.description,
                     Qt::AccessibleTextRole);
}
