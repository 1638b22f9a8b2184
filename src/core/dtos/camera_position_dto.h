#pragma once

#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <optional>

// Where the camera stood when a photo was taken.
struct CameraPositionDto
{
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<double> altitude;
    std::optional<double> angle;

    static CameraPositionDto fromJson(const nlohmann::ordered_json &json);

    bool operator==(const CameraPositionDto &other) const = default;
};
