// One attributes page of the GIS service as the import reads it: JSON text
// to features, photos, result info and the refreshed token.
#include "fuzz_support.h"

#include "base/app_error.h"
#include "dtos/attributes_response_dto.h"

#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::startCore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto json = nlohmann::ordered_json::parse(data, data + size, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return 0;
    // A malformed page is refused with an AppError; any other exception is
    // a fault of the reader and ends the run.
    try {
        AttributesResponseDto::fromJson(json, 7, QStringLiteral("label"), QStringLiteral("OBJECTID"));
    } catch (const AppError &) {
    }
    return 0;
}
