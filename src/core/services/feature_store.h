#pragma once

#include "entities/feature_entity.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace SQLite {
class Database;
}

// The feature rows of the database, over its one connection; DatabaseService
// hands its calls of this table here.
class FeatureStore
{
public:
    explicit FeatureStore(SQLite::Database &db)
        : _db(db)
    {
    }

    void insertFeatures(const QList<FeatureEntity> &features);
    QList<FeatureEntity> getAllFeatures();
    std::optional<FeatureEntity> getFeature(qint64 layerId, qint64 primaryId);
    QList<FeatureEntity> getFeaturesForLayer(qint64 layerId);
    qint64 getFeatureCount();

private:
    SQLite::Database &_db;
};
