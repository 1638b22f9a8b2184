#pragma once

#include <QListView>
#include <QRegion>

class PhotoCardDelegate;
class QTimer;
class ThumbnailLoader;

// The photo grid of the viewer: square cards at most 300 px wide, 16 px
// apart, as many columns as fit. Only the visible cards are drawn; the
// thumbnails of cards scrolled away are no longer asked for. Arrow keys move
// between cards, Enter or a click opens one; a click on a card's duplicate
// badge says so instead.
class PhotoGridView : public QListView
{
    Q_OBJECT

public:
    static constexpr int kMaxCell = 300;
    static constexpr int kSpacing = 16;

    PhotoGridView(ThumbnailLoader &loader, QWidget *parent = nullptr);

    PhotoCardDelegate *cardDelegate() const { return _delegate; }
    // Whether visible cards still wait for their thumbnails.
    bool hasPendingThumbnails() const;
    int cellSize() const { return _cell; }
    int columnCount() const { return _columns; }
    // The card's rectangle in viewport coordinates.
    QRect cardRect(const QModelIndex &index) const;

    // Columns and cell size for a viewport width.
    static std::pair<int, int> layoutFor(int width);

signals:
    void cardActivated(const QModelIndex &index);
    void duplicateBadgeClicked(const QModelIndex &index);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void _relayout();
    bool _onBadge(const QModelIndex &index, const QPoint &pos) const;
    // Repaints the visible cards showing this file.
    void _thumbnailReady(const QString &path);

    ThumbnailLoader &_loader;
    PhotoCardDelegate *_delegate;
    QTimer *_spin;
    // Where placeholders turn, in viewport coordinates: only these areas
    // are repainted while thumbnails are on their way.
    QRegion _spinning;
    int _cell = kMaxCell;
    int _columns = 1;
    QPersistentModelIndex _pressed;
};
