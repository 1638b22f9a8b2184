// Decoding of arbitrary bytes and the four perceptual hashes, on the fast
// path (JPEG rows and blocks from the coefficients) and on Qt's full decode,
// and the eighth-scale JPEG thumbnail.
#include "fuzz_support.h"

#include "base/app_error.h"
#include "imaging/image_decode.h"
#include "imaging/jpeg_thumbnail.h"
#include "imaging/perceptual_hash.h"

#include <memory>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::startGui();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = FuzzSupport::bytesOf(data, size);
    // A card's thumbnail: edge 1 takes the eighth-scale path, where a
    // progressive file is decoded from its DC scans alone.
    JpegThumbnail::decode(bytes, 1, 4'000'000);
    for (const ImageDecode::Path path : {ImageDecode::Path::Fast, ImageDecode::Path::Reference}) {
        try {
            std::unique_ptr<GreySource> grey = ImageDecode::openGrey(bytes, path);
            for (const PerceptualHash::Method method :
                 {PerceptualHash::Method::Average, PerceptualHash::Method::Difference, PerceptualHash::Method::Dct,
                  PerceptualHash::Method::Wavelet}) {
                PerceptualHash::compute(method, *grey);
            }
        } catch (const AppError &) {
            // Refusing the bytes is the expected answer to most inputs.
        }
    }
    return 0;
}
