#pragma once

#include <QCache>
#include <QPixmap>
#include <QRegion>
#include <QStringList>
#include <QStyledItemDelegate>

#include <utility>

class ThumbnailLoader;

// Draws a photo card of the viewer's grid: the thumbnail cover-cropped into
// the card (decoded off the GUI thread by the loader; a turning arc until it
// arrives), "Photo not found" for a missing file, a broken-image icon for a
// file that does not decode, the caption and description lines, and the
// orange duplicate badge. Each card keeps its cropped, card-sized picture,
// so scrolling only copies pixels.
class PhotoCardDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    PhotoCardDelegate(ThumbnailLoader &loader, QObject *parent = nullptr);

    // Edge of the square thumbnails asked of the loader, in device pixels.
    void setThumbnailEdge(int edge) { _edge = edge; }
    int thumbnailEdge() const { return _edge; }
    void setCellSize(int size) { _cell = size; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    // The duplicate badge of a card with `count` duplicates: 8 from the top
    // and right edges.
    static QRect badgeRect(const QRect &card, int count);
    // The placeholders drawn since the last call (thumbnails on their way),
    // then forgotten.
    QRegion takeSpinnerRegion() const { return std::exchange(_spinners, QRegion()); }
    // Asks the loader for the thumbnails the last paints were missing, the
    // first card in reading order last: the loader serves the newest request
    // first, so the top-left card's arrives first.
    void flushRequests() const;

private:
    static void _paintTexts(QPainter &painter, const QFont &baseFont, const QRect &card, const QString &caption,
                            const QString &description);
    static void _paintBadge(QPainter &painter, const QRect &card, int duplicates);
    // The thumbnail cover-cropped to the image area with the card's rounded
    // corners cut out, in device pixels.
    struct CardImage
    {
        qint64 source = 0; // QImage::cacheKey() of the thumbnail
        QSize size;
        QPixmap pixmap;
    };
    QPixmap _cardImage(const QString &path, const QImage &thumbnail, const QRect &imageArea, const QRect &card,
                       qreal dpr) const;

    ThumbnailLoader &_loader;
    int _edge = 320;
    int _cell = 300;
    mutable QRegion _spinners;
    mutable QStringList _requests;
    // By path; cost in KiB.
    mutable QCache<QString, CardImage> _cardImages;
};
