// EXIF extraction of arbitrary bytes: the block locator, the TIFF decoder
// and Exiv2, as the viewer runs them on every photo it opens.
#include "fuzz_support.h"

#include "services/exif_service.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::startCore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const ExifService service;
    const std::optional<QString> text = service.extractExifDataSync(FuzzSupport::bytesOf(data, size));
    if (text && text->isEmpty())
        std::abort(); // found EXIF is never an empty text
    return 0;
}
