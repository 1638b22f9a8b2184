#pragma once

#include "entities/feature_entity.h"

// The photo counts of one feature (see DatabaseService::getPhotoCountsByFeature).
struct FeaturePhotoCounts
{
    qint64 layerId = 0;
    qint64 primaryId = 0;
    int photos = 0;
    int withDuplicates = 0;

    FeatureKey key() const { return {layerId, primaryId}; }
    bool operator==(const FeaturePhotoCounts &other) const = default;
};
