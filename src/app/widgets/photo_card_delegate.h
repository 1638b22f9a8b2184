#pragma once

#include <QStyledItemDelegate>

class ThumbnailLoader;

// Draws a photo card of the viewer's grid: the thumbnail cover-cropped into
// the card (decoded off the GUI thread by the loader; a turning arc until it
// arrives), "Photo not found" for a missing file, a broken-image icon for a
// file that does not decode, the caption and description lines, and the
// orange duplicate badge.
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
    // Whether thumbnails are still on their way (the view animates then).
    bool hasPending() const { return _pending; }
    void resetPending() const { _pending = false; }

private:
    ThumbnailLoader &_loader;
    int _edge = 320;
    int _cell = 300;
    mutable bool _pending = false;
};
