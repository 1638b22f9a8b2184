/*
 * Converts PhotoEntity to and from a RowMap, storing the duplicate ids as comma-separated text and
 * the EXIF data as JSON text that is parsed only when getExifMap is called.
 */
#include "entities/photo_entity.h"

std::optional<QList<qint64>> parseDuplicatesText(const std::optional<QString> &text)
{
    // A null or empty text gives nullopt, but a text of only commas, such as ",,", passes this
    // check and yields an empty list, because SkipEmptyParts drops every piece.
    if (!text || text->isEmpty())
        return std::nullopt;
    QList<qint64> ids;
    for (const QString &piece : text->split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        // Each piece is trimmed, so " 15" reads as 15; one piece that fails, such as "x", makes
        // the whole text nullopt rather than skipping that piece.
        const qint64 id = piece.trimmed().toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        ids.append(id);
    }
    return ids;
}

// An empty list gives "", which parseDuplicatesText reads back as nullopt, so a stored empty list
// comes back as no duplicates.
QString duplicatesText(const QList<qint64> &ids)
{
    QStringList parts;
    parts.reserve(ids.size());
    for (qint64 id : ids)
        parts.append(QString::number(id));
    return parts.join(QLatin1Char(','));
}

PhotoEntity PhotoEntity::fromMap(const RowMap &map)
{
    PhotoEntity photo;
    photo.attachmentId = map.integer(QStringLiteral("attachmentId"));
    photo.layerId = map.integer(QStringLiteral("layer_id"));
    photo.primaryId = map.integer(QStringLiteral("primary_id"));
    photo.caption = map.optionalText(QStringLiteral("caption"));
    photo.description = map.optionalText(QStringLiteral("description"));
    photo.fingerprint = map.optionalText(QStringLiteral("fingerprint"));
    photo.duplicates = parseDuplicatesText(map.optionalText(QStringLiteral("duplicates")));
    photo.exifData = map.optionalText(QStringLiteral("exif_data"));
    photo.uploadedBy = map.optionalText(QStringLiteral("uploaded_by"));
    photo.uploadedDate = map.optionalText(QStringLiteral("uploaded_date"));
    photo.cameraLatitude = map.optionalReal(QStringLiteral("camera_latitude"));
    photo.cameraLongitude = map.optionalReal(QStringLiteral("camera_longitude"));
    photo.cameraAltitude = map.optionalReal(QStringLiteral("camera_altitude"));
    photo.cameraAngle = map.optionalReal(QStringLiteral("camera_angle"));
    return photo;
}

RowMap PhotoEntity::toMap() const
{
    return RowMap{
        {QStringLiteral("attachmentId"), QVariant(attachmentId)},
        {QStringLiteral("layer_id"), QVariant(layerId)},
        {QStringLiteral("primary_id"), QVariant(primaryId)},
        {QStringLiteral("caption"), toRowValue(caption)},
        {QStringLiteral("description"), toRowValue(description)},
        {QStringLiteral("fingerprint"), toRowValue(fingerprint)},
        {QStringLiteral("duplicates"), duplicates ? QVariant(duplicatesText(*duplicates)) : QVariant()},
        {QStringLiteral("exif_data"), toRowValue(exifData)},
        {QStringLiteral("uploaded_by"), toRowValue(uploadedBy)},
        {QStringLiteral("uploaded_date"), toRowValue(uploadedDate)},
        {QStringLiteral("camera_latitude"), toRowValue(cameraLatitude)},
        {QStringLiteral("camera_longitude"), toRowValue(cameraLongitude)},
        {QStringLiteral("camera_altitude"), toRowValue(cameraAltitude)},
        {QStringLiteral("camera_angle"), toRowValue(cameraAngle)},
    };
}

bool PhotoEntity::hasExifData() const
{
    // Absent and empty text both count as no EXIF data.
    return exifData && !exifData->isEmpty();
}

// Parses the stored text again on every call; nothing is cached.
std::optional<nlohmann::ordered_json> PhotoEntity::getExifMap() const
{
    if (!hasExifData())
        return std::nullopt;
    // Parses without exceptions: invalid JSON yields a discarded value, and valid JSON that is not
    // an object, such as an array, is refused as well.
    auto parsed = nlohmann::ordered_json::parse(exifData->toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    return parsed;
}
