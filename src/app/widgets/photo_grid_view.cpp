#include "widgets/photo_grid_view.h"

#include "imaging/thumbnail_loader.h"
#include "ui/shortcuts.h"
#include "widgets/photo_card_delegate.h"
#include "widgets/photo_grid_model.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

PhotoGridView::PhotoGridView(ThumbnailLoader &loader, QWidget *parent)
    : QListView(parent)
    , _loader(loader)
    , _delegate(new PhotoCardDelegate(loader, this))
    , _spin(new QTimer(this))
{
    setObjectName(QStringLiteral("photoGrid"));
    setAccessibleName(tr("Photos"));
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(40);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setItemDelegate(_delegate);
    setSpacing(0);
    setViewportMargins(kSpacing / 2, kSpacing / 2, 0, 0);
    setToolTip(tr("Arrow keys move between photos, Enter opens one"));
    viewport()->setAutoFillBackground(false);

    // While thumbnails are on their way the placeholders turn; the timer
    // stops as soon as no placeholder is left on screen.
    _spin->setInterval(50);
    connect(_spin, &QTimer::timeout, this, [this] { viewport()->update(_spinning); });
    connect(&_loader, &ThumbnailLoader::ready, this, [this](const QString &path, int) { _thumbnailReady(path); });
}

void PhotoGridView::_thumbnailReady(const QString &path)
{
    const QAbstractItemModel *items = model();
    const int rowHeight = gridSize().height();
    if (!items || rowHeight <= 0 || _spinning.isEmpty())
        return;
    // Rows of cards that touch the viewport, one more on each side.
    const int top = verticalScrollBar()->value();
    const int first = std::max(0, (top / rowHeight - 1) * _columns);
    const int last = std::min(items->rowCount() - 1, ((top + viewport()->height()) / rowHeight + 2) * _columns - 1);
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = items->index(row, 0);
        const QRect rect = visualRect(index);
        if (_spinning.intersects(rect) && index.data(PhotoGridModel::PathRole).toString() == path)
            viewport()->update(rect);
    }
}

std::pair<int, int> PhotoGridView::layoutFor(int width)
{
    // Each grid slot is a card plus the gap after it; the last gap is the
    // right margin.
    const int columns = std::max(1, static_cast<int>(std::ceil(double(width) / double(kMaxCell + kSpacing))));
    // A pixel to spare: the list view wraps a row that fills it exactly.
    const int cell = std::max(80, (width - 2) / columns - kSpacing);
    return {columns, cell};
}

void PhotoGridView::_relayout()
{
    const auto [columns, cell] = layoutFor(viewport()->width());
    if (columns == _columns && cell == _cell && gridSize().isValid())
        return;
    _columns = columns;
    _cell = cell;
    _delegate->setCellSize(cell);
    // Thumbnails are asked for at the largest card size so that resizing
    // the window does not decode them again.
    _delegate->setThumbnailEdge(static_cast<int>(std::ceil(kMaxCell * devicePixelRatioF())));
    setGridSize(QSize(cell + kSpacing, cell + kSpacing));
    doItemsLayout();
}

QRect PhotoGridView::cardRect(const QModelIndex &index) const
{
    const QRect item = visualRect(index);
    return QRect(item.topLeft(), QSize(_cell, _cell));
}

void PhotoGridView::resizeEvent(QResizeEvent *event)
{
    QListView::resizeEvent(event);
    _relayout();
}

bool PhotoGridView::_onBadge(const QModelIndex &index, const QPoint &pos) const
{
    const int duplicates = index.data(PhotoGridModel::DuplicateCountRole).toInt();
    return duplicates > 0 && PhotoCardDelegate::badgeRect(cardRect(index), duplicates).contains(pos);
}

void PhotoGridView::mousePressEvent(QMouseEvent *event)
{
    QListView::mousePressEvent(event);
    _pressed = indexAt(event->position().toPoint());
}

void PhotoGridView::mouseReleaseEvent(QMouseEvent *event)
{
    QListView::mouseReleaseEvent(event);
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    if (event->button() != Qt::LeftButton || !index.isValid() || index != _pressed)
        return;
    if (!cardRect(index).contains(pos))
        return;
    if (_onBadge(index, pos))
        emit duplicateBadgeClicked(index);
    else
        emit cardActivated(index);
}

void PhotoGridView::keyPressEvent(QKeyEvent *event)
{
    // Ctrl+Enter is the keyboard's click on the duplicate badge.
    if (Shortcuts::matches(Shortcuts::Command::OpenDuplicates, event) && currentIndex().isValid()) {
        if (currentIndex().data(PhotoGridModel::DuplicateCountRole).toInt() > 0)
            emit duplicateBadgeClicked(currentIndex());
        return;
    }
    if (Shortcuts::matches(Shortcuts::Command::OpenPhoto, event) && currentIndex().isValid()) {
        emit cardActivated(currentIndex());
        return;
    }
    QListView::keyPressEvent(event);
}

void PhotoGridView::paintEvent(QPaintEvent *event)
{
    // The cards painted now say again whether they still wait.
    _spinning -= event->region();
    _delegate->takeSpinnerRegion();
    QListView::paintEvent(event);
    _spinning += _delegate->takeSpinnerRegion();
    _spinning &= viewport()->rect();
    _delegate->flushRequests();
    if (!_spinning.isEmpty() && !_spin->isActive())
        _spin->start();
    else if (_spinning.isEmpty() && _spin->isActive())
        _spin->stop();
}

bool PhotoGridView::hasPendingThumbnails() const
{
    return !_spinning.isEmpty();
}

void PhotoGridView::scrollContentsBy(int dx, int dy)
{
    // Cards that left the view no longer need their thumbnails; the next
    // paint asks again for the ones that are visible.
    _loader.cancelAll();
    _spinning.translate(dx, dy);
    QListView::scrollContentsBy(dx, dy);
}
