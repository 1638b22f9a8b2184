/*
 * Reads one page of a layer's attributes answer into features, photos and skip notes. It first
 * collects the photo field names from result.fields, then walks result.geomResult.features,
 * reading each feature's properties and attachments by its primary key. Structural type errors in
 * the page propagate to the caller. A feature whose id, record or attachments fail is noted in
 * skipped and the walk continues.
 */
#include "dtos/attributes_response_dto.h"

#include "base/app_error.h"
#include "dtos/dto_json.h"
#include "dtos/field_metadata_dto.h"

#include <exception>

namespace {

using Json = nlohmann::ordered_json;

// The member when present and not null; a present member of another kind
// than an object fails as a type error.
const Json *objectMember(const Json &object, const char *key)
{
    const Json *value = DtoJson::member(object, key);
    if (value)
        DtoJson::requireObject(*value, QString::fromUtf8(key));
    return value;
}

} // namespace

AttributesResponseDto AttributesResponseDto::fromJson(const nlohmann::ordered_json &json, qint64 layerId,
                                                      const QString &labelField, const QString &primaryField)
{
    DtoJson::requireObject(json, QStringLiteral("the attributes page"));
    AttributesResponseDto dto;
    const Json *result = objectMember(json, "result");

    // The photo field names must be gathered before any feature is read, since each FeatureDto
    // receives the list. A missing result or fields leaves the list empty.
    QStringList photoFieldNames;
    if (result) {
        if (const Json *fields = DtoJson::member(*result, "fields")) {
            DtoJson::requireList(*fields, QStringLiteral("\"fields\""));
            for (const Json &field : *fields) {
                const FieldMetadataDto metadata = FieldMetadataDto::fromJson(field);
                if (metadata.isPhotoField())
                    photoFieldNames.append(metadata.fieldName);
            }
        }
    }

    // A missing result or geomResult yields no features rather than an error.
    const Json *geomResult = result ? objectMember(*result, "geomResult") : nullptr;
    const Json *features = geomResult ? DtoJson::member(*geomResult, "features") : nullptr;
    if (features) {
        DtoJson::requireList(*features, QStringLiteral("\"features\""));
        const std::string primaryKey = primaryField.toStdString();
        for (const Json &feature : *features) {
            DtoJson::requireObject(feature, QStringLiteral("a feature"));
            const Json *properties = DtoJson::member(feature, "properties");
            // Features without properties, or without the primary field, are passed over with no
            // skip note.
            if (!properties)
                continue;
            DtoJson::requireObject(*properties, QStringLiteral("properties"));
            const Json *primaryValue = DtoJson::member(*properties, primaryKey.c_str());
            if (!primaryValue)
                continue;
            qint64 primaryId = 0;
            try {
                // A primary value that cannot be read as an integer is noted with the field name
                // and the feature is skipped. Photos are keyed by this id.
                primaryId = DtoJson::integerFromValue(*primaryValue);
            } catch (const std::exception &e) {
                dto.skipped.append(QStringLiteral("Skipped a feature whose %1 is not a number: %2")
                                       .arg(primaryField, errorTextWithoutPrefix(e)));
                continue;
            }

            // One guarded step per feature: a bad record or attachment ends
            // this feature's reading only; what was added stays.
            bool recordRead = false;
            try {
                dto.features.append(
                    FeatureDto::fromProperties(*properties, labelField, layerId, photoFieldNames, primaryField));
                // recordRead chooses the note: a failure before it reports the whole feature as
                // skipped, a failure after it reports only the attachments, and the appended
                // feature stays. Photos appended before a bad attachment also stay; with three
                // attachments and the second bad, the first is kept and the third is never read.
                recordRead = true;
                if (const Json *attachments = DtoJson::member(feature, "attachments")) {
                    DtoJson::requireList(*attachments, QStringLiteral("\"attachments\""));
                    for (const Json &attachment : *attachments)
                        dto.photos.append(PhotoDto::fromJson(attachment, layerId, primaryId));
                }
            } catch (const std::exception &e) {
                dto.skipped.append((recordRead ? QStringLiteral("Skipped attachments of feature %1: %2")
                                               : QStringLiteral("Skipped feature %1: %2"))
                                       .arg(QString::number(primaryId), errorTextWithoutPrefix(e)));
            }
        }
    }

    // These two blocks are read from the top level of the page, not from result.
    dto.resultInfo = ResultInfoDto::fromJson(DtoJson::objectOrEmpty(json, "resultInfo"));
    dto.apiToken = SimpleApiTokenDto::fromJson(DtoJson::objectOrEmpty(json, "apiToken"));
    return dto;
}
