/*
 * Builds a FeatureDto from one feature's properties object, checking that the primary field is
 * present first and converting it last.
 */
#include "dtos/feature_dto.h"

#include "base/app_error.h"
#include "dtos/dto_json.h"

FeatureDto FeatureDto::fromProperties(const nlohmann::ordered_json &properties, const QString &labelField,
                                      qint64 layerId, const QStringList &photoFieldNames, const QString &primaryField)
{
    DtoJson::requireObject(properties, QStringLiteral("properties"));
    const std::string primaryKey = primaryField.toStdString();
    // Checked before any other work, so a feature without a primary value fails with a message
    // naming the field.
    const auto *primaryValue = DtoJson::member(properties, primaryKey.c_str());
    if (!primaryValue)
        throw AppError(
            QStringLiteral("Primary field \"%1\" not found or is null in feature properties").arg(primaryField));

    FeatureDto dto;
    dto.layerId = layerId;
    const std::string labelKey = labelField.toStdString();
    if (const auto *labelValue = DtoJson::member(properties, labelKey.c_str()))
        dto.label = DtoJson::textForm(*labelValue);
    for (const QString &name : photoFieldNames) {
        const std::string key = name.toStdString();
        const auto *value = DtoJson::member(properties, key.c_str());
        // Photo fields that are absent, null or empty as text are left out; the rest keep the
        // order of photoFieldNames.
        if (!value)
            continue;
        const QString text = DtoJson::textForm(*value);
        if (!text.isEmpty())
            dto.photoFields.append({name, text});
    }
    // Text such as "12" reads as 12; "abc" or "1.5" throws AppError.
    dto.primaryId = DtoJson::integerFromValue(*primaryValue);
    return dto;
}
