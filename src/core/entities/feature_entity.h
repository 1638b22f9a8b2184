#pragma once

#include "entities/row_map.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// Photo field name → value, in the order the service listed the fields.
using PhotoFieldMap = QList<std::pair<QString, QString>>;

// One surveyed asset of a map layer.
struct FeatureEntity
{
    qint64 layerId = 0;
    qint64 primaryId = 0;
    std::optional<QString> label;
    PhotoFieldMap photoFields;

    static FeatureEntity fromMap(const RowMap &map);
    RowMap toMap() const;

    // The photo fields whose value is the decimal text of the attachment id.
    QStringList getPhotoFields(qint64 attachmentId) const;

    bool operator==(const FeatureEntity &other) const = default;
};
