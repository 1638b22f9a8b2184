/*
 * Serves the selected feature's photos to the grid, one row per PhotoEntity. Most roles are read
 * straight from the entity. The path and file-existence roles call the resolver again on every
 * data() request. setPhotos replaces the whole list inside a model reset, so views drop any
 * indexes they held. Static helpers build the accessible name and the duplicate texts, and data()
 * uses them too.
 */
#include "widgets/photo_grid_model.h"

#include <QFileInfo>

PhotoGridModel::PhotoGridModel(PathResolver resolvePath, QObject *parent)
    : QAbstractListModel(parent)
    , _resolvePath(std::move(resolvePath))
{
}

void PhotoGridModel::setPhotos(QList<PhotoEntity> photos)
{
    beginResetModel();
    _photos = std::move(photos);
    endResetModel();
}

QString PhotoGridModel::pathOf(qint64 attachmentId) const
{
    // A missing resolver and a resolver that throws both give an empty path, so PathRole and
    // FileExistsRole never let an exception out of data().
    try {
        return _resolvePath ? _resolvePath(attachmentId) : QString();
    } catch (...) {
        return {};
    }
}

QString PhotoGridModel::accessibleName(const PhotoEntity &photo)
{
    if (photo.caption && !photo.caption->isEmpty())
        return *photo.caption;
    return tr("Photo %1").arg(photo.attachmentId);
}

QString PhotoGridModel::duplicateTooltip(int count)
{
    return count == 1 ? tr("This photo has 1 duplicate. Click to view details.")
                      : tr("This photo has %1 duplicates. Click to view details.").arg(count);
}

QString PhotoGridModel::duplicateKeyHint(int count)
{
    return count == 1 ? tr("This photo has 1 duplicate. Ctrl+Enter shows the details.")
                      : tr("This photo has %1 duplicates. Ctrl+Enter shows the details.").arg(count);
}

int PhotoGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(_photos.size());
}

QVariant PhotoGridModel::data(const QModelIndex &index, int role) const
{
    // Stale indexes from before a reset, or rows past the end, get an empty QVariant instead of
    // reaching _photos.at().
    if (!index.isValid() || index.row() < 0 || index.row() >= _photos.size())
        return {};
    const PhotoEntity &photo = _photos.at(index.row());
    switch (role) {
    case AttachmentIdRole:
        return photo.attachmentId;
    case CaptionRole:
        return photo.caption ? QVariant(*photo.caption) : QVariant();
    case DescriptionRole:
        return photo.description ? QVariant(*photo.description) : QVariant();
    case DuplicateCountRole:
        // A photo with no duplicates list and one with an empty list both count as 0, so the badge
        // and the accessible hint stay off in either case.
        return photo.duplicates ? static_cast<int>(photo.duplicates->size()) : 0;
    case PathRole:
        return pathOf(photo.attachmentId);
    case FileExistsRole: {
        const QString path = pathOf(photo.attachmentId);
        // An empty path counts as a missing file without asking the file system.
        return !path.isEmpty() && QFileInfo::exists(path);
    }
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return accessibleName(photo);
    case Qt::AccessibleDescriptionRole: {
        // The badge is drawn only; this says it, and how to open it without
        // a mouse.
        const int duplicates = photo.duplicates ? static_cast<int>(photo.duplicates->size()) : 0;
        return duplicates > 0 ? duplicateKeyHint(duplicates) : QVariant();
    }
    default:
        return {};
    }
}
