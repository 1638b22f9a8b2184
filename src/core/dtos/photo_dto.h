#pragma once

#include "dtos/camera_position_dto.h"
#include "dtos/uploaded_dto.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// One photo attachment of a feature. `description` names the photo field of
// the feature under which the photo was taken.
struct PhotoDto
{
    qint64 attachmentId = 0;
    qint64 layerId = 0;
    qint64 primaryId = 0;
    std::optional<QString> caption;
    std::optional<QString> description;
    UploadedDto uploaded;
    CameraPositionDto cameraPosition;

    // layerId and primaryId come from the page and feature, not the JSON.
    static PhotoDto fromJson(const nlohmann::ordered_json &json, qint64 layerId, qint64 primaryId);

    bool operator==(const PhotoDto &other) const = default;
};
