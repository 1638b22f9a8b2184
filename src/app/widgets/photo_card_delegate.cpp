#include "widgets/photo_card_delegate.h"

#include "imaging/thumbnail_loader.h"
#include "theme/app_theme.h"
#include "ui/icons.h"
#include "ui/spinner.h"
#include "widgets/photo_grid_model.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTime>
#include <QToolTip>

namespace {

const QColor kCardBorder(0xE1, 0xE6, 0xEA);
const QColor kImageBackground(0xEE, 0xF1, 0xF4);
const QColor kGreyIcon(0x9A, 0xA3, 0xAA);
const QColor kBadgeOrange(255, 152, 0, 230); // orange at 90 % opacity
constexpr int kRadius = 10;
constexpr int kCaptionHeight = 48;

QFont badgeFont()
{
    QFont font;
    font.setPixelSize(13);
    font.setBold(true);
    return font;
}

// The image drawn so that it covers the target, cropped in the middle.
void drawCover(QPainter &painter, const QRect &target, const QImage &image)
{
    const QSizeF scaled = QSizeF(image.size()).scaled(QSizeF(target.size()), Qt::KeepAspectRatioByExpanding);
    const qreal sx = image.width() / scaled.width();
    const qreal sy = image.height() / scaled.height();
    const QRectF source((scaled.width() - target.width()) / 2.0 * sx, (scaled.height() - target.height()) / 2.0 * sy,
                        target.width() * sx, target.height() * sy);
    painter.drawImage(QRectF(target), image, source);
}

void drawCentredIcon(QPainter &painter, const QRect &area, const QString &name, int size, const QString &text)
{
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const int textHeight = text.isEmpty() ? 0 : 20;
    const QPoint iconAt(area.center().x() - size / 2, area.center().y() - (size + textHeight) / 2);
    painter.drawPixmap(iconAt, Icons::pixmap(name, kGreyIcon, size, dpr));
    if (!text.isEmpty()) {
        QFont font;
        font.setPixelSize(12);
        painter.setFont(font);
        painter.setPen(AppTheme::mutedText());
        painter.drawText(QRect(area.left(), iconAt.y() + size + 4, area.width(), 16), Qt::AlignCenter, text);
    }
}

} // namespace

PhotoCardDelegate::PhotoCardDelegate(ThumbnailLoader &loader, QObject *parent)
    : QStyledItemDelegate(parent)
    , _loader(loader)
{
}

QRect PhotoCardDelegate::badgeRect(const QRect &card, int count)
{
    const QFontMetrics metrics(badgeFont());
    const int width = 8 + 16 + 4 + metrics.horizontalAdvance(QString::number(count)) + 10;
    return QRect(card.right() - 8 - width + 1, card.top() + 8, width, 26);
}

QSize PhotoCardDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return QSize(_cell, _cell);
}

void PhotoCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect card = QRect(option.rect.topLeft(), QSize(_cell, _cell)).intersected(option.rect);

    QPainterPath outline;
    outline.addRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    painter->fillPath(outline, Qt::white);

    const QString caption = index.data(PhotoGridModel::CaptionRole).toString();
    const QString description = index.data(PhotoGridModel::DescriptionRole).toString();
    const bool hasText = !caption.isEmpty() || !description.isEmpty();
    const QRect imageArea = hasText ? card.adjusted(0, 0, 0, -kCaptionHeight) : card;

    painter->save();
    painter->setClipPath(outline);
    painter->fillRect(imageArea, kImageBackground);
    const QString path = index.data(PhotoGridModel::PathRole).toString();
    const bool exists = index.data(PhotoGridModel::FileExistsRole).toBool();
    if (path.isEmpty() || !exists) {
        drawCentredIcon(*painter, imageArea, QStringLiteral("broken_image"), 40, tr("Photo not found"));
    } else if (const QImage thumbnail = _loader.cached(path, _edge); !thumbnail.isNull()) {
        drawCover(*painter, imageArea, thumbnail);
    } else if (_loader.isBroken(path, _edge)) {
        drawCentredIcon(*painter, imageArea, QStringLiteral("broken_image"), 40, QString());
    } else {
        _loader.request(path, _edge);
        _pending = true;
        const int angle = QTime::currentTime().msecsSinceStartOfDay() * 360 / 1000 % 360;
        Spinner::paintArc(*painter, QRectF(imageArea.center().x() - 14, imageArea.center().y() - 14, 28, 28),
                          AppTheme::brandBlue(), angle);
    }
    painter->restore();

    if (hasText) {
        const QRect text = card.adjusted(12, card.height() - kCaptionHeight + 6, -12, -6);
        int top = text.top();
        if (!caption.isEmpty()) {
            QFont font = option.font;
            font.setPixelSize(13);
            font.setBold(true);
            painter->setFont(font);
            painter->setPen(AppTheme::textColor());
            const QFontMetrics metrics(font);
            painter->drawText(QRect(text.left(), top, text.width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                              metrics.elidedText(caption, Qt::ElideRight, text.width()));
            top += metrics.height() + 1;
        }
        if (!description.isEmpty()) {
            QFont font = option.font;
            font.setPixelSize(12);
            painter->setFont(font);
            painter->setPen(AppTheme::mutedText());
            const QFontMetrics metrics(font);
            painter->drawText(QRect(text.left(), top, text.width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                              metrics.elidedText(description, Qt::ElideRight, text.width()));
        }
    }

    const bool focused = option.state & QStyle::State_HasFocus;
    QPen border(focused ? AppTheme::brandBlue() : kCardBorder);
    border.setWidthF(focused ? 2.5 : 1.0);
    painter->setPen(border);
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(outline);

    if (const int duplicates = index.data(PhotoGridModel::DuplicateCountRole).toInt(); duplicates > 0) {
        const QRect badge = badgeRect(card, duplicates);
        for (int spread = 3; spread >= 1; --spread) {
            QPainterPath shadow;
            shadow.addRoundedRect(QRectF(badge).adjusted(-spread, -spread + 2, spread, spread + 2), 12 + spread,
                                  12 + spread);
            painter->fillPath(shadow, QColor(0, 0, 0, 18));
        }
        QPainterPath box;
        box.addRoundedRect(badge, 12, 12);
        painter->fillPath(box, kBadgeOrange);
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(QPoint(badge.left() + 8, badge.center().y() - 8),
                            Icons::pixmap(QStringLiteral("warning"), Qt::white, 16, dpr));
        painter->setFont(badgeFont());
        painter->setPen(Qt::white);
        painter->drawText(badge.adjusted(8 + 16 + 4, 0, -10, 0), Qt::AlignLeft | Qt::AlignVCenter,
                          QString::number(duplicates));
    }
    painter->restore();
}

bool PhotoCardDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                  const QModelIndex &index)
{
    const int duplicates = index.data(PhotoGridModel::DuplicateCountRole).toInt();
    const QRect card(option.rect.topLeft(), QSize(_cell, _cell));
    if (event->type() == QEvent::ToolTip && duplicates > 0 && badgeRect(card, duplicates).contains(event->pos())) {
        QToolTip::showText(event->globalPos(), PhotoGridModel::duplicateTooltip(duplicates), view);
        return true;
    }
    QToolTip::showText(event->globalPos(), index.data(Qt::AccessibleTextRole).toString(), view);
    return true;
}
