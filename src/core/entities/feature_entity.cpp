/*
 * Converts FeatureEntity to and from a RowMap, keeping the photo fields in one column as the text
 * of a JSON object whose values are all strings.
 */
#include "entities/feature_entity.h"

#include <nlohmann/json.hpp>

namespace {

PhotoFieldMap parsePhotoFields(const std::optional<QString> &text)
{
    // A null column and an empty text both mean no photo fields; toMap writes null for an empty
    // list, so an empty list survives a round trip.
    if (!text || text->isEmpty())
        return {};
    const auto parsed = nlohmann::ordered_json::parse(text->toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return {};
    PhotoFieldMap fields;
    for (const auto &[key, value] : parsed.items()) {
        // All or nothing: one non-string value drops every field, not only that one.
        if (!value.is_string())
            return {};
        fields.append({QString::fromStdString(key), QString::fromStdString(value.get<std::string>())});
    }
    return fields;
}

} // namespace

FeatureEntity FeatureEntity::fromMap(const RowMap &map)
{
    FeatureEntity feature;
    feature.layerId = map.integer(QStringLiteral("layer_id"));
    feature.primaryId = map.integer(QStringLiteral("primary_id"));
    feature.label = map.optionalText(QStringLiteral("label"));
    feature.photoFields = parsePhotoFields(map.optionalText(QStringLiteral("photo_fields")));
    return feature;
}

RowMap FeatureEntity::toMap() const
{
    QVariant fields;
    if (!photoFields.isEmpty()) {
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        // A repeated name overwrites the earlier value in the object, so only the last value given
        // for that name is stored.
        for (const auto &[name, value] : photoFields)
            object[name.toStdString()] = value.toStdString();
        fields = QString::fromStdString(object.dump());
    }
    return RowMap{
        {QStringLiteral("layer_id"), QVariant(layerId)},
        {QStringLiteral("primary_id"), QVariant(primaryId)},
        {QStringLiteral("label"), toRowValue(label)},
        {QStringLiteral("photo_fields"), fields},
    };
}

QStringList FeatureEntity::getPhotoFields(qint64 attachmentId) const
{
    const QString id = QString::number(attachmentId);
    QStringList names;
    // Compares exact text, so a value written as "012" does not match attachment 12; for fields
    // (Front, "12"), (Back, "15"), (Side, "12") and id 12 the result is [Front, Side].
    for (const auto &[name, value] : photoFields) {
        if (value == id)
            names.append(name);
    }
    return names;
}
