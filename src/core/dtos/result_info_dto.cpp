/*
 * Reads the paging block of an attributes page.
 */
#include "dtos/result_info_dto.h"

#include "dtos/dto_json.h"

ResultInfoDto ResultInfoDto::fromJson(const nlohmann::ordered_json &json)
{
    DtoJson::requireObject(json, QStringLiteral("resultInfo"));
    ResultInfoDto dto;
    dto.startItemIndex = DtoJson::optionalInteger(json, "startItemIndex");
    dto.endItemIndex = DtoJson::optionalInteger(json, "endItemIndex");
    dto.currentPage = DtoJson::optionalInteger(json, "currentPage");
    // Only the totals default to 0 when absent; the other four stay nullopt, so a caller can tell
    // a missing index from index 0.
    dto.totalPages = DtoJson::integer(json, "totalPages");
    dto.pageLength = DtoJson::optionalInteger(json, "pageLength");
    dto.totalResults = DtoJson::integer(json, "totalResults");
    return dto;
}
