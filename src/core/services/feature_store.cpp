/*
 * Reads and writes the features table through SQLiteCpp. Each method runs its SQL inside
 * translated and fills FeatureEntity values through the SqlRows helpers, so none of them builds
 * entities column by column.
 */
#include "services/feature_store.h"

#include "platform/logging.h"
#include "services/sql_rows.h"

#include <SQLiteCpp/SQLiteCpp.h>

using namespace SqlRows;

void FeatureStore::insertFeatures(const QList<FeatureEntity> &features)
{
    translated([&] { insertOrReplaceAll(_db, "features", features); });
    // Logged after the insert returns, so the count appears only for an insert that did not throw.
    qCInfo(lcDatabase).noquote() << QStringLiteral("Inserted %1 features").arg(features.size());
}

QList<FeatureEntity> FeatureStore::getAllFeatures()
{
    return translated([&] {
        SQLite::Statement statement(_db, "SELECT * FROM features");
        return readAll<FeatureEntity>(statement);
    });
}

std::optional<FeatureEntity> FeatureStore::getFeature(qint64 layerId, qint64 primaryId)
{
    return translated([&]() -> std::optional<FeatureEntity> {
        SQLite::Statement statement(_db, "SELECT * FROM features WHERE layer_id = ? AND primary_id = ?");
        // The ids are cast to int64_t so that SQLiteCpp's 64-bit bind overload takes them.
        statement.bind(1, static_cast<int64_t>(layerId));
        statement.bind(2, static_cast<int64_t>(primaryId));
        return readFirst<FeatureEntity>(statement);
    });
}

QList<FeatureEntity> FeatureStore::getFeaturesForLayer(qint64 layerId)
{
    return translated([&] {
        SQLite::Statement statement(_db, "SELECT * FROM features WHERE layer_id = ?");
        statement.bind(1, static_cast<int64_t>(layerId));
        return readAll<FeatureEntity>(statement);
    });
}

qint64 FeatureStore::getFeatureCount()
{
    // The count comes from COUNT(*) in SQL, without loading any rows.
    return translated([&] { return readCount(_db, "SELECT COUNT(*) FROM features"); });
}
