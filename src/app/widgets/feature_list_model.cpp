/*
 * Holds one snapshot of every feature with its photo and duplicate counts, and exposes a filtered
 * subset of it as a flat list. _visible maps each view row to a position in _snapshot.features and
 * is rebuilt only by setFilter. setSnapshot empties it, so a new snapshot shows no rows until
 * setFilter runs. The selected key is kept apart from the filter and only feeds SelectedRole, so
 * selecting never resets the view.
 */
#include "widgets/feature_list_model.h"

#include <algorithm>

QString FeatureListModel::title(const FeatureEntity &feature)
{
    if (feature.label && !feature.label->isEmpty())
        return *feature.label;
    // An absent label and an empty label both fall back to the primary id.
    return tr("Unlabeled (%1)").arg(feature.primaryId);
}

QString FeatureListModel::photoCountText(int count)
{
    return count == 1 ? QStringLiteral("1 photo") : QStringLiteral("%1 photos").arg(count);
}

QString FeatureListModel::duplicateTooltip(int count)
{
    return count == 1 ? QStringLiteral("1 photo has duplicates")
                      : QStringLiteral("%1 photos have duplicates").arg(count);
}

bool FeatureListModel::passes(const FeatureEntity &feature, int photoCount, const QString &search,
                              bool hideWithoutPhotos, int duplicateCount, bool onlyWithDuplicates)
{
    // The switches are checked before the search, so a feature they exclude is dropped whatever
    // the search text matches.
    if (hideWithoutPhotos && photoCount < 1)
        return false;
    if (onlyWithDuplicates && duplicateCount < 1)
        return false;
    const QString query = search.toLower();
    if (query.isEmpty())
        return true;
    // The label gets a case-insensitive substring match and the primary id's digits a plain one.
    // For example, search "12" keeps a feature with id 3120 even if its label lacks "12".
    return feature.label.value_or(QString()).toLower().contains(query)
           || QString::number(feature.primaryId).contains(query);
}

FeatureListModel::FeatureListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void FeatureListModel::setSnapshot(Snapshot snapshot)
{
    beginResetModel();
    _snapshot = std::move(snapshot);
    _visible.clear();
    endResetModel();
}

void FeatureListModel::setFilter(const QString &search, bool hideWithoutPhotos, bool onlyWithDuplicates)
{
    beginResetModel();
    _visible.clear();
    // Positions are appended in snapshot order, so the snapshot's sort order carries over to the
    // rows.
    for (int i = 0; i < _snapshot.features.size(); ++i) {
        const FeatureEntity &feature = _snapshot.features.at(i);
        if (passes(feature, photoCount(feature), search, hideWithoutPhotos, duplicateCount(feature),
                   onlyWithDuplicates))
            _visible.append(i);
    }
    endResetModel();
}

void FeatureListModel::setDuplicateCounts(QHash<FeatureKey, int> counts)
{
    _snapshot.duplicateCounts = std::move(counts);
    // The rows are not re-filtered here. Every visible row is repainted, and AccessibleTextRole is
    // included because its text holds the duplicate tooltip.
    if (!_visible.isEmpty())
        emit dataChanged(index(0), index(static_cast<int>(_visible.size()) - 1),
                         {DuplicateCountRole, Qt::AccessibleTextRole});
}

int FeatureListModel::photoCount(const FeatureEntity &feature) const
{
    return _snapshot.photoCounts.value(feature.key(), 0);
}

int FeatureListModel::duplicateCount(const FeatureEntity &feature) const
{
    return _snapshot.duplicateCounts.value(feature.key(), 0);
}

const FeatureEntity &FeatureListModel::featureAt(int row) const
{
    return _snapshot.features.at(_visible.at(row));
}

int FeatureListModel::rowOf(const FeatureKey &featureKey) const
{
    for (int row = 0; row < _visible.size(); ++row) {
        if (featureAt(row).key() == featureKey)
            return row;
    }
    return -1;
}

void FeatureListModel::setSelectedKey(const std::optional<FeatureKey> &featureKey)
{
    // The row is looked up both before and after the change, so the old row loses its tint and the
    // new row gains it. A key that is filtered out or absent gives -1 and is skipped.
    const int before = _selectedKey ? rowOf(*_selectedKey) : -1;
    _selectedKey = featureKey;
    const int after = _selectedKey ? rowOf(*_selectedKey) : -1;
    for (int row : {before, after}) {
        if (row >= 0)
            emit dataChanged(index(row), index(row), {SelectedRole, Qt::FontRole});
    }
}

int FeatureListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(_visible.size());
}

QVariant FeatureListModel::data(const QModelIndex &index, int role) const
{
    // Invalid or out-of-range indexes get an empty QVariant before featureAt indexes _visible.
    if (!index.isValid() || index.row() < 0 || index.row() >= _visible.size())
        return {};
    const FeatureEntity &feature = featureAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return title(feature);
    case PhotoCountRole:
        return photoCount(feature);
    case DuplicateCountRole:
        return duplicateCount(feature);
    case SelectedRole:
        return _selectedKey && *_selectedKey == feature.key();
    case KeyRole:
        return QVariant::fromValue(feature.key());
    case Qt::AccessibleTextRole: {
        QString text = title(feature) + QStringLiteral(", ") + photoCountText(photoCount(feature));
        if (const int duplicates = duplicateCount(feature); duplicates > 0)
            text += QStringLiteral(", ") + duplicateTooltip(duplicates);
        return text;
    }
    default:
        return {};
    }
}
