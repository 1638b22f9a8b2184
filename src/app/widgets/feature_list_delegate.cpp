/*
 * Paints every feature row by hand from the model's roles: a photo-library icon tinted by whether
 * the feature has photos, a title and a photo-count line, and a pill badge on the right when the
 * feature has duplicates. badgeRect is the single source of the badge's geometry. paint uses it to
 * draw the badge and to end the text before it, and helpEvent uses it to hit-test the tooltip, so
 * the two always agree. sizeHint gives every row the fixed kRowHeight.
 */
#include "widgets/feature_list_delegate.h"

#include "theme/app_theme.h"
#include "ui/icons.h"
#include "widgets/feature_list_model.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace {

// The icon of a feature without photos is greyed; texts stay readable
// (the theme's muted text meets WCAG AA on the row's grounds).
const QColor kLightGrey = AppTheme::faintIcon();

// A 12 px bold copy of the view's font, used both to measure and to draw the count, so the
// measured width fits the drawn digits.
QFont badgeFont(const QFont &base)
{
    QFont font = base;
    font.setPixelSize(12);
    font.setBold(true);
    return font;
}

} // namespace

// The width is 6 px of padding, the 14 px icon, a 4 px gap, the count's advance and 8 px of
// padding. The pill is 22 px tall, sits 12 px from the row's right edge, and is centred and nudged
// 1 px down. For a 300×60 row at the origin and digits 7 px wide, width = 39, x = 299 − 12 − 39 =
// 248 and y = 29 − 11 + 1 = 19.
QRect FeatureListDelegate::badgeRect(const QRect &row, int count, const QFont &font)
{
    const QFontMetrics metrics(badgeFont(font));
    const int width = 6 + 14 + 4 + metrics.horizontalAdvance(QString::number(count)) + 8;
    const int height = 22;
    return QRect(row.right() - 12 - width, row.center().y() - height / 2 + 1, width, height);
}

QSize FeatureListDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return QSize(option.rect.width(), kRowHeight);
}

void FeatureListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect row = option.rect;
    const bool selected = index.data(FeatureListModel::SelectedRole).toBool();
    const int photos = index.data(FeatureListModel::PhotoCountRole).toInt();
    const int duplicates = index.data(FeatureListModel::DuplicateCountRole).toInt();

    // The selection tint wins over the hover shade, so a selected row under the mouse shows only
    // the tint.
    if (selected) {
        QColor tint = AppTheme::brandBlue();
        tint.setAlphaF(0.10);
        painter->fillRect(row, tint);
    } else if (option.state & QStyle::State_MouseOver) {
        painter->fillRect(row, AppTheme::shade(8));
    }
    if (option.state & QStyle::State_HasFocus) {
        // Keyboard focus stays visible on the current row.
        QPen pen(AppTheme::brandBlue());
        pen.setWidth(2);
        painter->setPen(pen);
        // Inset by one pixel so that the 2 px pen stays inside the row's rectangle.
        painter->drawRect(row.adjusted(1, 1, -2, -2));
    }

    const QColor iconColor = photos > 0 ? AppTheme::brandBlue() : kLightGrey;
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QPixmap icon = Icons::pixmap(QStringLiteral("photo_library"), iconColor, 24, dpr);
    painter->drawPixmap(QPoint(row.left() + 16, row.center().y() - 12), icon);

    // Text starts after the 16 px margin, the 24 px icon and a 16 px gap. It ends 8 px before the
    // badge, or 12 px from the edge when there is no badge, so long titles are elided instead of
    // running under the badge.
    const int textLeft = row.left() + 16 + 24 + 16;
    const int textRight = duplicates > 0 ? badgeRect(row, duplicates, option.font).left() - 8 : row.right() - 12;
    QFont titleFont = option.font;
    titleFont.setPixelSize(14);
    titleFont.setBold(selected);
    painter->setFont(titleFont);
    painter->setPen(photos > 0 ? AppTheme::textColor() : AppTheme::mutedText());
    const QFontMetrics titleMetrics(titleFont);
    const QRect titleRect(textLeft, row.top() + 10, textRight - textLeft, titleMetrics.height());
    painter->drawText(
        titleRect, Qt::AlignLeft | Qt::AlignVCenter,
        titleMetrics.elidedText(index.data(FeatureListModel::TitleRole).toString(), Qt::ElideRight, titleRect.width()));

    QFont subtitleFont = option.font;
    subtitleFont.setPixelSize(12);
    painter->setFont(subtitleFont);
    painter->setPen(AppTheme::mutedText());
    const QRect subtitleRect(textLeft, titleRect.bottom() + 3, textRight - textLeft,
                             QFontMetrics(subtitleFont).height());
    painter->drawText(subtitleRect, Qt::AlignLeft | Qt::AlignVCenter, FeatureListModel::photoCountText(photos));

    if (duplicates > 0) {
        const QRect badge = badgeRect(row, duplicates, option.font);
        QPainterPath path;
        path.addRoundedRect(badge, 11, 11);
        painter->fillPath(path, AppTheme::duplicateBadge());
        painter->drawPixmap(QPoint(badge.left() + 6, badge.center().y() - 7),
                            Icons::pixmap(QStringLiteral("warning"), AppTheme::onFilled(), 14, dpr));
        painter->setFont(badgeFont(option.font));
        painter->setPen(AppTheme::onFilled());
        // Uses the same 6+14+4 and 8 px insets as badgeRect's width formula, so the digits fill
        // exactly the space measured for them.
        painter->drawText(badge.adjusted(6 + 14 + 4, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter,
                          QString::number(duplicates));
    }
    painter->restore();
}

bool FeatureListDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                    const QModelIndex &index)
{
    // Returns true on every path, so the base delegate never shows a tooltip of its own. Off the
    // badge, any open tooltip is hidden, so the duplicate text does not linger.
    const int duplicates = index.data(FeatureListModel::DuplicateCountRole).toInt();
    if (event->type() == QEvent::ToolTip && duplicates > 0
        && badgeRect(option.rect, duplicates, option.font).contains(event->pos())) {
        QToolTip::showText(event->globalPos(), FeatureListModel::duplicateTooltip(duplicates), view);
        return true;
    }
    QToolTip::hideText();
    event->ignore();
    return true;
}
