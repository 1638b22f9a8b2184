#pragma once

#include "entities/feature_entity.h"
#include "services/photo_library.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// Every imported feature with its photo and duplicate counts, as the photo
// viewer's left pane lists them: sorted by label, filtered by a search text
// and the "hide features without photos" switch. Only the visible rows are
// drawn (model/view), so tens of thousands of features stay cheap.
class FeatureListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        TitleRole = Qt::UserRole + 1, // label, or "Unlabeled ({primaryId})"
        PhotoCountRole,
        DuplicateCountRole,
        SelectedRole,
        KeyRole, // the FeatureKey
    };

    // All features, sorted, with their counts (PhotoLibrary::overview).
    using Snapshot = FeatureOverview;

    static QString title(const FeatureEntity &feature);
    // "{n} photo" / "{n} photos".
    static QString photoCountText(int count);
    // "{d} photo has duplicates" / "{d} photos have duplicates".
    static QString duplicateTooltip(int count);
    // Whether a feature passes the search text and the switches.
    static bool passes(const FeatureEntity &feature, int photoCount, const QString &search, bool hideWithoutPhotos,
                       int duplicateCount = 0, bool onlyWithDuplicates = false);

    explicit FeatureListModel(QObject *parent = nullptr);

    void setSnapshot(Snapshot snapshot);
    const Snapshot &snapshot() const { return _snapshot; }
    void setFilter(const QString &search, bool hideWithoutPhotos, bool onlyWithDuplicates = false);
    // New duplicate counts (after a detection run); the photo counts stay.
    void setDuplicateCounts(QHash<FeatureKey, int> counts);

    int photoCount(const FeatureEntity &feature) const;
    int duplicateCount(const FeatureEntity &feature) const;
    // The filtered features, in order.
    int visibleCount() const { return static_cast<int>(_visible.size()); }
    const FeatureEntity &featureAt(int row) const;
    // Row of the feature among the filtered ones; -1 when filtered out.
    int rowOf(const FeatureKey &featureKey) const;

    // Only draws the bold/tint of the selected row; the screen owns the selection.
    void setSelectedKey(const std::optional<FeatureKey> &featureKey);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    Snapshot _snapshot;
    QList<int> _visible; // positions in _snapshot.features
    std::optional<FeatureKey> _selectedKey;
};
