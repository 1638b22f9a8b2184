/*
 * Reads what the photo viewer needs through DatabaseService. overview gathers every feature, sorts
 * them by label and attaches each one's photo and duplicate counts from a single counts query.
 * photosOf passes the feature key's two ids to the per-feature photo query. duplicateCounts runs
 * the same counts query again and keeps only the duplicate figure.
 */
#include "services/photo_library.h"

#include "services/database_service.h"

#include <algorithm>

PhotoLibrary::PhotoLibrary(DatabaseService &database)
    : _database(&database)
{
}

FeatureOverview PhotoLibrary::overview()
{
    FeatureOverview overview;
    overview.features = _database->getAllFeatures();
    // stable_sort keeps the database's order among features with equal labels; unlabelled features
    // compare as the empty text and so sort before every labelled one.
    std::stable_sort(overview.features.begin(), overview.features.end(),
                     [](const FeatureEntity &a, const FeatureEntity &b) {
                         return a.label.value_or(QString()).compare(b.label.value_or(QString()), Qt::CaseSensitive) < 0;
                     });
    for (const FeaturePhotoCounts &counts : _database->getPhotoCountsByFeature()) {
        // A feature with no photos gets no entry in either hash, so lookups for it must expect a
        // missing key.
        overview.photoCounts.insert(counts.key(), counts.photos);
        overview.duplicateCounts.insert(counts.key(), counts.withDuplicates);
    }
    return overview;
}

QList<PhotoEntity> PhotoLibrary::photosOf(const FeatureKey &feature)
{
    return _database->getPhotosForFeature(feature.layerId, feature.primaryId);
}

QHash<FeatureKey, int> PhotoLibrary::duplicateCounts()
{
    QHash<FeatureKey, int> counts;
    for (const FeaturePhotoCounts &feature : _database->getPhotoCountsByFeature())
        counts.insert(feature.key(), feature.withDuplicates);
    return counts;
}
