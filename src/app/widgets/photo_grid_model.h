#pragma once

#include "entities/photo_entity.h"

#include <QAbstractListModel>
#include <QList>

#include <functional>

// The photos of the selected feature as the photo viewer's grid shows them.
// A card resolves its file path and whether the file exists each time it is
// drawn (PathRole, FileExistsRole), so a file that appears or goes away is
// shown as it is now.
class PhotoGridModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        AttachmentIdRole = Qt::UserRole + 1,
        CaptionRole,
        DescriptionRole,
        DuplicateCountRole,
        PathRole, // empty when no path can be made
        FileExistsRole,
    };
    // attachmentId → path of its file; may throw.
    using PathResolver = std::function<QString(qint64 attachmentId)>;

    explicit PhotoGridModel(PathResolver resolvePath, QObject *parent = nullptr);

    void setPhotos(QList<PhotoEntity> photos);
    const QList<PhotoEntity> &photos() const { return _photos; }
    const PhotoEntity &photoAt(int row) const { return _photos.at(row); }
    QString pathOf(qint64 attachmentId) const;

    // "Photo {attachmentId}" when the photo has no caption.
    static QString accessibleName(const PhotoEntity &photo);
    // "This photo has {n} duplicate(s). Click to view details."
    static QString duplicateTooltip(int count);
    // What the card tells assistive technology about its duplicates.
    static QString duplicateKeyHint(int count);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    PathResolver _resolvePath;
    QList<PhotoEntity> _photos;
};
