#pragma once

#include "entities/feature_entity.h"
#include "entities/photo_entity.h"

#include <QHash>
#include <QList>

class DatabaseService;

// Every imported feature (sorted by label, code-unit order, a missing label
// as the empty text) with its photo and duplicate counts, read in one go.
struct FeatureOverview
{
    QList<FeatureEntity> features;
    QHash<FeatureKey, int> photoCounts;
    QHash<FeatureKey, int> duplicateCounts;
};

// What the photo viewer shows of the stored data: the features with their
// counts, the photos of one feature, and the duplicate counts again after a
// detection run. Throws what the database throws.
class PhotoLibrary
{
public:
    explicit PhotoLibrary(DatabaseService &database);

    FeatureOverview overview();
    QList<PhotoEntity> photosOf(const FeatureKey &feature);
    // Per feature, how many of its photos have duplicates.
    QHash<FeatureKey, int> duplicateCounts();

private:
    DatabaseService *_database;
};
