#pragma once

#include "entities/row_map.h"

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// Photo field name → value, in the order the service listed the fields.
using PhotoFieldMap = QList<std::pair<QString, QString>>;

// What names a feature: its layer and its primary id there. Hashed and
// compared by value.
struct FeatureKey
{
    qint64 layerId = 0;
    qint64 primaryId = 0;

    bool operator==(const FeatureKey &other) const = default;
    friend size_t qHash(const FeatureKey &key, size_t seed = 0) noexcept
    {
        return qHashMulti(seed, key.layerId, key.primaryId);
    }
};

// One surveyed asset of a map layer.
struct FeatureEntity
{
    qint64 layerId = 0;
    qint64 primaryId = 0;
    std::optional<QString> label;
    PhotoFieldMap photoFields;

    static FeatureEntity fromMap(const RowMap &map);
    RowMap toMap() const;

    FeatureKey key() const { return {layerId, primaryId}; }

    // The photo fields whose value is the decimal text of the attachment id.
    QStringList getPhotoFields(qint64 attachmentId) const;

    bool operator==(const FeatureEntity &other) const = default;
};
