/*
 * Paging numbers of one attributes page; totalPages and totalResults are plain integers defaulting
 * to 0, the rest optional.
 */
#pragma once

#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <optional>

// The paging block of an attributes page.
struct ResultInfoDto
{
    std::optional<qint64> startItemIndex;
    std::optional<qint64> endItemIndex;
    std::optional<qint64> currentPage;
    qint64 totalPages = 0;
    std::optional<qint64> pageLength;
    qint64 totalResults = 0;

    static ResultInfoDto fromJson(const nlohmann::ordered_json &json);

    bool operator==(const ResultInfoDto &other) const = default;
};
