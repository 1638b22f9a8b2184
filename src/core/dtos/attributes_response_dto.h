#pragma once

#include "dtos/feature_dto.h"
#include "dtos/photo_dto.h"
#include "dtos/result_info_dto.h"
#include "dtos/simple_api_token_dto.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

// One page of a layer's features with their photo attachments.
struct AttributesResponseDto
{
    QList<FeatureDto> features;
    QList<PhotoDto> photos;
    ResultInfoDto resultInfo;
    SimpleApiTokenDto apiToken;
    // What was left out of the page and why, one line each, for the log.
    QStringList skipped;

    // Features without properties or primary value are left out. A feature
    // whose record or attachments cannot be read keeps what was read before
    // the fault, and the page goes on with the next feature; so does a
    // feature whose primary value is not a number (one bad record from the
    // service must not abort an import). Each is named in skipped.
    static AttributesResponseDto fromJson(const nlohmann::ordered_json &json, qint64 layerId, const QString &labelField,
                                          const QString &primaryField);
};
