/*
 * Paints the grid's photo cards and keeps what that needs between paints: a cache of card-sized,
 * corner-cut pictures keyed by path, the paths whose thumbnails were missing, and the region
 * covered by spinner arcs. paint reads the model's roles and uses the loader's cached thumbnail
 * when there is one. Otherwise it draws a placeholder and, for a file still loading, records the
 * path in _requests and the arc's rect in _spinners. flushRequests and takeSpinnerRegion hand
 * these on and empty them, so they belong after a paint pass. helpEvent answers tooltips, with the
 * duplicate note over the badge.
 */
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

// These namespace-scope colours are read once, at static initialisation.
const QColor kCardBorder = AppTheme::divider();
const QColor kImageBackground = AppTheme::imageGround();
const QColor kGreyIcon = AppTheme::placeholderIcon();
constexpr int kRadius = 10;
// Pixel height kept at the bottom of a card for the caption and description, used only when either
// is present.
constexpr int kCaptionHeight = 48;

QFont badgeFont()
{
    QFont font;
    font.setPixelSize(13);
    font.setBold(true);
    return font;
}

// Room for the card pictures of a few screenfuls, so that scrolling back a
// little copies pixels instead of scaling again.
constexpr int kCardImagesKiB = 24 * 1024;

// The part of the image that covers the target's shape, cropped in the
// middle, in image pixels.
QRect coverSource(const QSize &image, const QSize &target)
{
    // The image is scaled to fill the target in both directions, with one side overflowing; sx and
    // sy map that scaled size back to image pixels. For example, a 400x300 image and a 200x200
    // target scale to 266.7x200 with sx = sy = 1.5, which gives the source (50, 0, 300, 300): the
    // middle square.
    const QSizeF scaled = QSizeF(image).scaled(QSizeF(target), Qt::KeepAspectRatioByExpanding);
    const qreal sx = image.width() / scaled.width();
    const qreal sy = image.height() / scaled.height();
    const QRectF source((scaled.width() - target.width()) / 2.0 * sx, (scaled.height() - target.height()) / 2.0 * sy,
                        target.width() * sx, target.height() * sy);
    // Rounding out to whole pixels can run one pixel past the image, so the rect is clipped to it.
    return source.toAlignedRect().intersected(QRect(QPoint(0, 0), image));
}

void drawCentredIcon(QPainter &painter, const QRect &area, const QString &name, int size, const QString &text)
{
    // The icon is drawn at the device pixel ratio so it stays sharp; the ratio is 1.0 when the
    // painter has no device.
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const int textHeight = text.isEmpty() ? 0 : 20;
    // The icon and the 20 px text line under it are centred together as one block.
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

// The cache's maximum cost is kCardImagesKiB, because each entry's cost is counted in KiB.
PhotoCardDelegate::PhotoCardDelegate(ThumbnailLoader &loader, QObject *parent)
    : QStyledItemDelegate(parent)
    , _loader(loader)
    , _cardImages(kCardImagesKiB)
{
}

void PhotoCardDelegate::flushRequests() const
{
    for (auto it = _requests.crbegin(); it != _requests.crend(); ++it)
        _loader.request(*it, _edge);
    // Emptied after handing on, so each recorded path is requested once per flush.
    _requests.clear();
}

QPixmap PhotoCardDelegate::_cardImage(const QString &path, const QImage &thumbnail, const QRect &imageArea,
                                      const QRect &card, qreal dpr) const
{
    // Target size in device pixels: a 300x252 image area at dpr 2 gives 600x504.
    const QSize size = (QSizeF(imageArea.size()) * dpr).toSize();
    // A cached picture is reused only if it came from the same thumbnail image (same cacheKey) and
    // has the same device size; a new thumbnail, a resized cell or a changed dpr rebuilds it.
    if (const CardImage *found = _cardImages.object(path);
        found && found->source == thumbnail.cacheKey() && found->size == size)
        return found->pixmap;

    // Scaled once with a proper filter, then only copied on every paint.
    const QImage scaled = thumbnail.copy(coverSource(thumbnail.size(), size))
                              .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Starts transparent so the cut-off corners show the card surface beneath.
    QImage shaped(size, QImage::Format_ARGB32_Premultiplied);
    shaped.fill(Qt::transparent);
    // With the dpr set, the painter works in logical pixels, and the brush transform shrinks the
    // device-sized image to match, so one image pixel lands on one device pixel.
    shaped.setDevicePixelRatio(dpr);
    {
        QPainter painter(&shaped);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QBrush brush(scaled);
        brush.setTransform(QTransform::fromScale(1.0 / dpr, 1.0 / dpr));
        painter.setBrush(brush);
        QPainterPath outline;
        // The card's rounded outline, moved into image-area coordinates and intersected with the
        // area: when a caption strip takes the bottom, only the top corners end up rounded.
        outline.addRoundedRect(QRectF(card.translated(-imageArea.topLeft())).adjusted(0.5, 0.5, -0.5, -0.5), kRadius,
                               kRadius);
        QPainterPath area;
        area.addRect(QRectF(QPointF(0, 0), QSizeF(imageArea.size())));
        painter.drawPath(outline.intersected(area));
    }
    // The pixmap is copied out before insert, because from then on the cache owns the entry and
    // may delete it, at once if its cost exceeds the limit.
    auto *entry = new CardImage{thumbnail.cacheKey(), size, QPixmap::fromImage(std::move(shaped))};
    const QPixmap pixmap = entry->pixmap;
    // Cost is 4 bytes a pixel in KiB, at least 1: 600x504 gives 1181 KiB, so about twenty such
    // pictures fill the 24 MiB.
    _cardImages.insert(path, entry, std::max<qsizetype>(1, qsizetype(size.width()) * size.height() * 4 / 1024));
    return pixmap;
}

QRect PhotoCardDelegate::badgeRect(const QRect &card, int count)
{
    const QFontMetrics metrics(badgeFont());
    // 8 px left padding, a 16 px icon, a 4 px gap, the digits and 10 px right padding; _paintBadge
    // uses the same layout.
    const int width = 8 + 16 + 4 + metrics.horizontalAdvance(QString::number(count)) + 10;
    // right() is the last pixel inside the rect, so the + 1 puts the badge's outer edge exactly 8
    // px in from the card's edge.
    return QRect(card.right() - 8 - width + 1, card.top() + 8, width, 26);
}

QSize PhotoCardDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    // Every card is the same _cell square, whatever its content.
    return QSize(_cell, _cell);
}

// The caption in bold over the description, each cut to one line.
void PhotoCardDelegate::_paintTexts(QPainter &painter, const QFont &baseFont, const QRect &card, const QString &caption,
                                    const QString &description)
{
    // The text strip is the bottom kCaptionHeight pixels, inset 12 at the sides and 6 at the top
    // and bottom.
    const QRect text = card.adjusted(12, card.height() - kCaptionHeight + 6, -12, -6);
    int top = text.top();
    if (!caption.isEmpty()) {
        QFont font = baseFont;
        font.setPixelSize(13);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(AppTheme::textColor());
        const QFontMetrics metrics(font);
        painter.drawText(QRect(text.left(), top, text.width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(caption, Qt::ElideRight, text.width()));
        // The description goes 1 px under the caption; with no caption, it starts at the top of
        // the strip.
        top += metrics.height() + 1;
    }
    if (!description.isEmpty()) {
        QFont font = baseFont;
        font.setPixelSize(12);
        painter.setFont(font);
        painter.setPen(AppTheme::mutedText());
        const QFontMetrics metrics(font);
        painter.drawText(QRect(text.left(), top, text.width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(description, Qt::ElideRight, text.width()));
    }
}

// The orange duplicate badge with its count, in the card's corner.
void PhotoCardDelegate::_paintBadge(QPainter &painter, const QRect &card, int duplicates)
{
    const QRect badge = badgeRect(card, duplicates);
    // Three translucent fills, widest first and shifted 2 px down, stack into a soft shadow under
    // the badge.
    for (int spread = 3; spread >= 1; --spread) {
        QPainterPath shadow;
        shadow.addRoundedRect(QRectF(badge).adjusted(-spread, -spread + 2, spread, spread + 2), 12 + spread,
                              12 + spread);
        painter.fillPath(shadow, AppTheme::shade(18));
    }
    QPainterPath box;
    box.addRoundedRect(badge, 12, 12);
    painter.fillPath(box, AppTheme::duplicateBadge());
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    painter.drawPixmap(QPoint(badge.left() + 8, badge.center().y() - 8),
                       Icons::pixmap(QStringLiteral("warning"), AppTheme::onFilled(), 16, dpr));
    painter.setFont(badgeFont());
    painter.setPen(AppTheme::onFilled());
    painter.drawText(badge.adjusted(8 + 16 + 4, 0, -10, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::number(duplicates));
}

void PhotoCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // The _cell square at the item's top-left, clipped to the item's rect; a larger item rect
    // leaves the rest as spacing.
    const QRect card = QRect(option.rect.topLeft(), QSize(_cell, _cell)).intersected(option.rect);

    QPainterPath outline;
    outline.addRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    painter->fillPath(outline, AppTheme::surface());

    const QString caption = index.data(PhotoGridModel::CaptionRole).toString();
    const QString description = index.data(PhotoGridModel::DescriptionRole).toString();
    const bool hasText = !caption.isEmpty() || !description.isEmpty();
    // Without a caption or description, the image takes the whole card.
    const QRect imageArea = hasText ? card.adjusted(0, 0, 0, -kCaptionHeight) : card;

    const QString path = index.data(PhotoGridModel::PathRole).toString();
    const bool exists = index.data(PhotoGridModel::FileExistsRole).toBool();
    // A null image means there is no usable thumbnail yet; the else branch then picks which
    // placeholder to draw.
    const QImage thumbnail = exists ? _loader.cached(path, _edge) : QImage();
    if (!thumbnail.isNull()) {
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(imageArea.topLeft(), _cardImage(path, thumbnail, imageArea, card, dpr));
    } else {
        painter->save();
        // Clipped to the rounded outline so the grey fill keeps the card's corners.
        painter->setClipPath(outline);
        painter->fillRect(imageArea, kImageBackground);
        // A missing file is never requested from the loader; it gets a fixed placeholder.
        if (path.isEmpty() || !exists) {
            drawCentredIcon(*painter, imageArea, QStringLiteral("broken_image"), 40, tr("Photo not found"));
        } else if (_loader.isBroken(path, _edge)) {
            drawCentredIcon(*painter, imageArea, QStringLiteral("broken_image"), 40, QString());
        } else {
            // Only recorded here; the loader is asked later, in flushRequests.
            _requests.append(path);
            const QRectF arc(imageArea.center().x() - 14, imageArea.center().y() - 14, 28, 28);
            // Only the arc turns: repainting just around it keeps the
            // animation cheap while many cards wait.
            _spinners += arc.toAlignedRect().adjusted(-2, -2, 2, 2);
            // One turn a second; the modulo first keeps the product in range.
            const int angle = QTime::currentTime().msecsSinceStartOfDay() % 1000 * 360 / 1000;
            // For example, 750 ms into the second gives 750 * 360 / 1000 = 270 degrees.
            Spinner::paintArc(*painter, arc, AppTheme::brandBlue(), angle);
        }
        painter->restore();
    }

    if (hasText)
        _paintTexts(*painter, option.font, card, caption, description);

    // A focused card gets a 2.5 px blue border, others a 1 px divider line; the border is drawn
    // after the image and texts so nothing covers it.
    const bool focused = option.state & QStyle::State_HasFocus;
    QPen border(focused ? AppTheme::brandBlue() : kCardBorder);
    border.setWidthF(focused ? 2.5 : 1.0);
    painter->setPen(border);
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(outline);

    // Drawn last, so the badge sits over both the border and the image.
    if (const int duplicates = index.data(PhotoGridModel::DuplicateCountRole).toInt(); duplicates > 0)
        _paintBadge(*painter, card, duplicates);
    painter->restore();
}

bool PhotoCardDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                  const QModelIndex &index)
{
    const int duplicates = index.data(PhotoGridModel::DuplicateCountRole).toInt();
    // The same card square that paint uses, but not clipped; the hit test uses the same badgeRect
    // as the drawing.
    const QRect card(option.rect.topLeft(), QSize(_cell, _cell));
    if (event->type() == QEvent::ToolTip && duplicates > 0 && badgeRect(card, duplicates).contains(event->pos())) {
        QToolTip::showText(event->globalPos(), PhotoGridModel::duplicateTooltip(duplicates), view);
        return true;
    }
    // Anywhere else on the card, the tooltip shows the item's accessible text; the event counts as
    // handled either way, so the base class's tooltip handling never runs.
    QToolTip::showText(event->globalPos(), index.data(Qt::AccessibleTextRole).toString(), view);
    return true;
}
