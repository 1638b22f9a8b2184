#pragma once

#include "dtos/feature_dto.h"
#include "dtos/photo_dto.h"
#include "dtos/result_info_dto.h"
#include "dtos/simple_api_token_dto.h"

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

// One page of a layer's features with their photo attachments.
struct AttributesResponseDto
{
    QList<FeatureDto> features;
    QList<PhotoDto> photos;
    ResultInfoDto resultInfo;
    SimpleApiTokenDto apiToken;

    // Features without properties or primary value are left out. A feature
    // whose record or attachments cannot be read keeps what was read before
    // the fault, and the page goes on with the next feature; a primary value
    // that is not a number fails the whole page.
    static AttributesResponseDto fromJson(const nlohmann::ordered_json &json, qint64 layerId, const QString &labelField,
                                          const QString &primaryField);
};
