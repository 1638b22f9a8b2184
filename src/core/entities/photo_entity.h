#pragma once

#include "entities/row_map.h"

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// One photo attachment of a feature; its file is "{attachmentId}.jpg".
struct PhotoEntity
{
    qint64 attachmentId = 0;
    qint64 layerId = 0;
    qint64 primaryId = 0;
    std::optional<QString> caption;
    std::optional<QString> description; // the photo field that holds the photo
    std::optional<QString> fingerprint;
    std::optional<QList<qint64>> duplicates;
    std::optional<QString> exifData;
    std::optional<QString> uploadedBy;
    std::optional<QString> uploadedDate;
    std::optional<double> cameraLatitude;
    std::optional<double> cameraLongitude;
    std::optional<double> cameraAltitude;
    std::optional<double> cameraAngle;

    static PhotoEntity fromMap(const RowMap &map);
    RowMap toMap() const;

    bool hasExifData() const;
    // The EXIF object, or nullopt when absent, empty, invalid or not an object.
    std::optional<nlohmann::ordered_json> getExifMap() const;

    bool operator==(const PhotoEntity &other) const = default;
};

// "12, 15,,17" → {12, 15, 17}; empty, missing or any bad piece → nullopt.
std::optional<QList<qint64>> parseDuplicatesText(const std::optional<QString> &text);
// {12, 15} → "12,15"; an empty list → "".
QString duplicatesText(const QList<qint64> &ids);
