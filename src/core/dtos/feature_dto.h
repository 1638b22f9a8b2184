#pragma once

#include "entities/feature_entity.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

// One feature of an attributes page.
struct FeatureDto
{
    qint64 layerId = 0;
    qint64 primaryId = 0;
    std::optional<QString> label;
    // Photo field name → attachment id as text, in the layer's field order.
    PhotoFieldMap photoFields;

    static FeatureDto fromProperties(const nlohmann::ordered_json &properties, const QString &labelField,
                                     qint64 layerId, const QStringList &photoFieldNames, const QString &primaryField);

    bool operator==(const FeatureDto &other) const = default;
};
