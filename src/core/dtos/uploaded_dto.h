#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// Who uploaded a photo and when, as the service reports it.
struct UploadedDto
{
    std::optional<QString> by;
    std::optional<QString> date; // verbatim

    static UploadedDto fromJson(const nlohmann::ordered_json &json);

    bool operator==(const UploadedDto &other) const = default;
};
