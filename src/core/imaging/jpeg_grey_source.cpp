#include "imaging/jpeg_grey_source.h"

#include "base/app_error.h"

#include <QImageReader>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <vector>

extern "C" {
#include <jpeglib.h>
// jerror.h reads the configuration that jpeglib.h sets.
#include <jerror.h>
}

namespace {

using JLong = qint64; // libjpeg's JLONG is a long: 64 bits here

// The post-IDCT range limit of libjpeg: indexed by the descaled value & 1023,
// it maps -128..127 to 0..255, clamps moderate overshoot and wraps beyond.
constexpr std::array<quint8, 1024> makeIdctRangeLimit()
{
    std::array<quint8, 1024> table{};
    for (int i = 0; i < 1024; ++i) {
        if (i < 128)
            table[i] = static_cast<quint8>(i + 128);
        else if (i < 512)
            table[i] = 255;
        else if (i < 896)
            table[i] = 0;
        else
            table[i] = static_cast<quint8>(i - 896);
    }
    return table;
}
constexpr std::array<quint8, 1024> kIdctRangeLimit = makeIdctRangeLimit();

constexpr int clampSample(int value)
{
    return value < 0 ? 0 : (value > 255 ? 255 : value);
}

// libjpeg's YCbCr to RGB tables (16 fraction bits, rounding folded in).
constexpr int kScaleBits = 16;
constexpr JLong kOneHalf = JLong(1) << (kScaleBits - 1);
constexpr JLong fix(double x)
{
    return static_cast<JLong>(x * (JLong(1) << kScaleBits) + 0.5);
}

struct ColourTables
{
    std::array<int, 256> crToR{};
    std::array<int, 256> cbToB{};
    std::array<JLong, 256> crToG{};
    std::array<JLong, 256> cbToG{};
};

constexpr ColourTables makeColourTables()
{
    ColourTables t;
    for (int i = 0; i < 256; ++i) {
        const JLong x = i - 128;
        t.crToR[i] = static_cast<int>((fix(1.40200) * x + kOneHalf) >> kScaleBits);
        t.cbToB[i] = static_cast<int>((fix(1.77200) * x + kOneHalf) >> kScaleBits);
        t.crToG[i] = -fix(0.71414) * x;
        t.cbToG[i] = -fix(0.34414) * x + kOneHalf;
    }
    return t;
}
constexpr ColourTables kColour = makeColourTables();

// The accurate integer inverse DCT of libjpeg (Loeffler-Ligtenberg-Moschytz
// with 13-bit constants), dequantisation included. Same integer steps, so
// the same samples as the library's own IDCT.
constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;
constexpr JLong kFix_0_298631336 = 2446;
constexpr JLong kFix_0_390180644 = 3196;
constexpr JLong kFix_0_541196100 = 4433;
constexpr JLong kFix_0_765366865 = 6270;
constexpr JLong kFix_0_899976223 = 7373;
constexpr JLong kFix_1_175875602 = 9633;
constexpr JLong kFix_1_501321110 = 12299;
constexpr JLong kFix_1_847759065 = 15137;
constexpr JLong kFix_1_961570560 = 16069;
constexpr JLong kFix_2_053119869 = 16819;
constexpr JLong kFix_2_562915447 = 20995;
constexpr JLong kFix_3_072711026 = 25172;

constexpr JLong descale(JLong x, int n)
{
    return (x + (JLong(1) << (n - 1))) >> n;
}

constexpr JLong leftShift(JLong x, int n)
{
    return static_cast<JLong>(static_cast<quint64>(x) << n);
}

// The odd half of libjpeg's slow-but-accurate IDCT butterfly, shared by the
// column and the row pass; inputs are the coefficients 7, 5, 3 and 1.
inline void oddPart(JLong in7, JLong in5, JLong in3, JLong in1, JLong &tmp0, JLong &tmp1, JLong &tmp2, JLong &tmp3)
{
    JLong z1 = in7 + in1;
    JLong z2 = in5 + in3;
    JLong z3 = in7 + in3;
    JLong z4 = in5 + in1;
    const JLong z5 = (z3 + z4) * kFix_1_175875602;
    tmp0 = in7 * kFix_0_298631336;
    tmp1 = in5 * kFix_2_053119869;
    tmp2 = in3 * kFix_3_072711026;
    tmp3 = in1 * kFix_1_501321110;
    z1 = z1 * -kFix_0_899976223;
    z2 = z2 * -kFix_2_562915447;
    z3 = z3 * -kFix_1_961570560 + z5;
    z4 = z4 * -kFix_0_390180644 + z5;
    tmp0 += z1 + z3;
    tmp1 += z2 + z4;
    tmp2 += z2 + z3;
    tmp3 += z1 + z4;
}

void inverseDct(const JCOEF *coef, const qint16 *quant, quint8 *out)
{
    int workspace[64];
    for (int col = 0; col < 8; ++col) {
        const JCOEF *in = coef + col;
        const qint16 *q = quant + col;
        int *ws = workspace + col;
        auto deq = [&](int row) { return static_cast<JLong>(static_cast<int>(in[8 * row]) * q[8 * row]); };
        if (in[8] == 0 && in[16] == 0 && in[24] == 0 && in[32] == 0 && in[40] == 0 && in[48] == 0 && in[56] == 0) {
            const int dc = static_cast<int>(leftShift(deq(0), kPass1Bits));
            for (int row = 0; row < 8; ++row)
                ws[8 * row] = dc;
            continue;
        }
        JLong z2 = deq(2);
        JLong z3 = deq(6);
        JLong z1 = (z2 + z3) * kFix_0_541196100;
        JLong tmp2 = z1 + z3 * -kFix_1_847759065;
        JLong tmp3 = z1 + z2 * kFix_0_765366865;
        z2 = deq(0);
        z3 = deq(4);
        JLong tmp0 = leftShift(z2 + z3, kConstBits);
        JLong tmp1 = leftShift(z2 - z3, kConstBits);
        const JLong tmp10 = tmp0 + tmp3;
        const JLong tmp13 = tmp0 - tmp3;
        const JLong tmp11 = tmp1 + tmp2;
        const JLong tmp12 = tmp1 - tmp2;

        oddPart(deq(7), deq(5), deq(3), deq(1), tmp0, tmp1, tmp2, tmp3);

        constexpr int shift = kConstBits - kPass1Bits;
        ws[8 * 0] = static_cast<int>(descale(tmp10 + tmp3, shift));
        ws[8 * 7] = static_cast<int>(descale(tmp10 - tmp3, shift));
        ws[8 * 1] = static_cast<int>(descale(tmp11 + tmp2, shift));
        ws[8 * 6] = static_cast<int>(descale(tmp11 - tmp2, shift));
        ws[8 * 2] = static_cast<int>(descale(tmp12 + tmp1, shift));
        ws[8 * 5] = static_cast<int>(descale(tmp12 - tmp1, shift));
        ws[8 * 3] = static_cast<int>(descale(tmp13 + tmp0, shift));
        ws[8 * 4] = static_cast<int>(descale(tmp13 - tmp0, shift));
    }

    constexpr int shift = kConstBits + kPass1Bits + 3;
    auto limit = [](JLong value) { return kIdctRangeLimit[static_cast<int>(value) & 1023]; };
    for (int row = 0; row < 8; ++row) {
        const int *ws = workspace + 8 * row;
        quint8 *o = out + 8 * row;
        if (ws[1] == 0 && ws[2] == 0 && ws[3] == 0 && ws[4] == 0 && ws[5] == 0 && ws[6] == 0 && ws[7] == 0) {
            const quint8 dc = limit(descale(ws[0], kPass1Bits + 3));
            std::fill(o, o + 8, dc);
            continue;
        }
        JLong z2 = ws[2];
        JLong z3 = ws[6];
        JLong z1 = (z2 + z3) * kFix_0_541196100;
        JLong tmp2 = z1 + z3 * -kFix_1_847759065;
        JLong tmp3 = z1 + z2 * kFix_0_765366865;
        JLong tmp0 = leftShift(JLong(ws[0]) + JLong(ws[4]), kConstBits);
        JLong tmp1 = leftShift(JLong(ws[0]) - JLong(ws[4]), kConstBits);
        const JLong tmp10 = tmp0 + tmp3;
        const JLong tmp13 = tmp0 - tmp3;
        const JLong tmp11 = tmp1 + tmp2;
        const JLong tmp12 = tmp1 - tmp2;

        oddPart(ws[7], ws[5], ws[3], ws[1], tmp0, tmp1, tmp2, tmp3);

        o[0] = limit(descale(tmp10 + tmp3, shift));
        o[7] = limit(descale(tmp10 - tmp3, shift));
        o[1] = limit(descale(tmp11 + tmp2, shift));
        o[6] = limit(descale(tmp11 - tmp2, shift));
        o[2] = limit(descale(tmp12 + tmp1, shift));
        o[5] = limit(descale(tmp12 - tmp1, shift));
        o[3] = limit(descale(tmp13 + tmp0, shift));
        o[4] = limit(descale(tmp13 - tmp0, shift));
    }
}

// How a component's samples become full-resolution samples, chosen exactly
// as the library's upsampler chooses with fancy upsampling switched on.
enum class Upsampling { Full, FancyH2V1, FancyH1V2, FancyH2V2, Replicate };

struct Component
{
    Upsampling upsampling = Upsampling::Full;
    int hExpand = 1;
    int vExpand = 1;
    int width = 0; // downsampled size
    int height = 0;
    int blocksWide = 0;
    std::vector<JBLOCKROW> blockRows;
    std::array<qint16, 64> quant{};
    std::vector<qint32> decodedBlock; // per block: its decoded samples in cache, or -1
    std::vector<quint8> cache;

    quint8 sample(int row, int col)
    {
        qint32 &slot = decodedBlock[static_cast<size_t>(row >> 3) * blocksWide + (col >> 3)];
        if (slot < 0) {
            slot = static_cast<qint32>(cache.size() / 64);
            cache.resize(cache.size() + 64);
            inverseDct(blockRows[row >> 3][col >> 3], quant.data(), cache.data() + static_cast<size_t>(slot) * 64);
        }
        return cache[static_cast<size_t>(slot) * 64 + (row & 7) * 8 + (col & 7)];
    }

    // The sample at full-resolution pixel (x, y). Neighbours beyond the edge
    // repeat the edge sample, as the library's context rows and its first and
    // last column cases do.
    int value(int y, int x)
    {
        switch (upsampling) {
        case Upsampling::Full:
            return sample(y, x);
        case Upsampling::Replicate:
            return sample(y / vExpand, x / hExpand);
        case Upsampling::FancyH2V1: {
            const int j = x >> 1;
            const bool right = x & 1;
            const int other = right ? std::min(j + 1, width - 1) : std::max(j - 1, 0);
            return (3 * sample(y, j) + sample(y, other) + (right ? 2 : 1)) >> 2;
        }
        case Upsampling::FancyH1V2: {
            const int r = y >> 1;
            const bool below = y & 1;
            const int other = below ? std::min(r + 1, height - 1) : std::max(r - 1, 0);
            return (3 * sample(r, x) + sample(other, x) + (below ? 2 : 1)) >> 2;
        }
        case Upsampling::FancyH2V2: {
            const int r = y >> 1;
            const int otherRow = (y & 1) ? std::min(r + 1, height - 1) : std::max(r - 1, 0);
            auto columnSum = [&](int k) { return 3 * sample(r, k) + sample(otherRow, k); };
            const int j = x >> 1;
            const bool right = x & 1;
            const int otherCol = right ? std::min(j + 1, width - 1) : std::max(j - 1, 0);
            return (3 * columnSum(j) + columnSum(otherCol) + (right ? 7 : 8)) >> 4;
        }
        }
        return 0;
    }
};

struct ErrorManager
{
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool dataLoss = false;
    bool endOfFile = false;
};

extern "C" void onJpegError(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump, 1);
}

// Warnings are counted, never printed; those that mean lost image data mark
// the file as truncated or corrupt.
extern "C" void onJpegMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    ++err->pub.num_warnings;
    switch (err->pub.msg_code) {
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
        err->dataLoss = true;
        break;
    case JWRN_JPEG_EOF:
        err->endOfFile = true;
        break;
    default:
        break;
    }
}

enum class ReadStatus { Ok, Broken, TooLarge };

// The pixels one decoding pass must deliver: stored row y, column x, and
// where the luma goes.
struct PixelRequest
{
    int y = 0;
    int x = 0;
    size_t out = 0;
};

struct RowSink
{
    const std::vector<PixelRequest> *requests = nullptr;
    size_t next = 0;
    quint8 *out = nullptr;
};

void takeRow(RowSink &sink, int y, const JSAMPLE *row, int components)
{
    const std::vector<PixelRequest> &requests = *sink.requests;
    for (; sink.next < requests.size() && requests[sink.next].y == y; ++sink.next) {
        const PixelRequest &r = requests[sink.next];
        const JSAMPLE *p = row + static_cast<size_t>(r.x) * components;
        sink.out[r.out] = components == 1 ? p[0] : GreySource::luma(p[0], p[1], p[2]);
    }
}

} // namespace

// One libjpeg decompressor and what has been read through it. Everything
// that can fail inside libjpeg happens in the member functions that set a
// long-jump target; no object with a destructor lives in their frames, so
// the jump back skips nothing.
struct JpegCoefficients
{
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    std::vector<Component> components;

    JpegCoefficients() = default;
    JpegCoefficients(const JpegCoefficients &) = delete;
    JpegCoefficients &operator=(const JpegCoefficients &) = delete;
    ~JpegCoefficients() { jpeg_destroy_decompress(&cinfo); }

    // limitBytes: the most the decoding may hold (0: no limit), checked
    // against what the decoding of this file needs.
    ReadStatus readHeader(const QByteArray &bytes, qint64 limitBytes, bool qtDecodes)
    {
        cinfo.err = jpeg_std_error(&err.pub);
        err.pub.error_exit = onJpegError;
        err.pub.emit_message = onJpegMessage;
        if (setjmp(err.jump))
            return ReadStatus::Broken;
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(bytes.constData()),
                     static_cast<unsigned long>(bytes.size()));
        if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK)
            return ReadStatus::Broken;
        jpeg_calc_output_dimensions(&cinfo);
        const qint64 held = qtDecodes ? _decodedBytes() : _ownBytes();
        if (limitBytes > 0 && held > limitBytes)
            return ReadStatus::TooLarge;
        return ReadStatus::Ok;
    }

    // After readHeader: the whole entropy-coded data into coefficient arrays.
    ReadStatus readCoefficients()
    {
        if (setjmp(err.jump))
            return ReadStatus::Broken;
        jvirt_barray_ptr *arrays = jpeg_read_coefficients(&cinfo);
        if (!arrays)
            return ReadStatus::Broken;
        components.resize(static_cast<size_t>(cinfo.num_components));
        for (int ci = 0; ci < cinfo.num_components; ++ci) {
            const jpeg_component_info &info = cinfo.comp_info[ci];
            Component &component = components[static_cast<size_t>(ci)];
            component.blockRows.resize(info.height_in_blocks);
            for (JDIMENSION row = 0; row < info.height_in_blocks; ++row) {
                component.blockRows[row] = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                                            arrays[ci], row, 1, FALSE)[0];
            }
        }
        return ReadStatus::Ok;
    }

    // After readHeader: decodes the image in the library's own way (exactly
    // Qt's settings: its defaults), reading the requested rows and skipping
    // the others. Skipped rows are still entropy-decoded, down to the last
    // row, so damage anywhere in the data is noticed; only their inverse DCT,
    // upsampling and colour conversion are saved.
    ReadStatus readRows(const std::vector<int> &rows, RowSink &sink)
    {
        if (setjmp(err.jump))
            return ReadStatus::Broken;
        jpeg_start_decompress(&cinfo);
        JSAMPARRAY buffer = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                       cinfo.output_width * cinfo.output_components, 1);
        for (const int y : rows) {
            const JDIMENSION row = static_cast<JDIMENSION>(y);
            if (row > cinfo.output_scanline)
                jpeg_skip_scanlines(&cinfo, row - cinfo.output_scanline);
            jpeg_read_scanlines(&cinfo, buffer, 1);
            takeRow(sink, y, buffer[0], cinfo.output_components);
        }
        // Skipping to the very end would leave the rest undecoded.
        if (cinfo.output_scanline + 1 < cinfo.output_height)
            jpeg_skip_scanlines(&cinfo, cinfo.output_height - 1 - cinfo.output_scanline);
        if (cinfo.output_scanline < cinfo.output_height)
            jpeg_read_scanlines(&cinfo, buffer, 1);
        jpeg_finish_decompress(&cinfo);
        return ReadStatus::Ok;
    }

    // The size of the image Qt's reader would allocate for this file.
    qint64 _decodedBytes() const
    {
        const qint64 depth = cinfo.output_components == 1 ? 8 : 32;
        const qint64 bytesPerLine = ((qint64(cinfo.image_width) * depth + 31) >> 5) << 2;
        return bytesPerLine * qint64(cinfo.image_height);
    }

    // What the own path holds: a progressive file's coefficients (two bytes
    // each, every block of every component); a sequential file is decoded a
    // row at a time and holds next to nothing.
    qint64 _ownBytes() const
    {
        if (!cinfo.progressive_mode)
            return 0;
        qint64 blocks = 0;
        for (int ci = 0; ci < cinfo.num_components; ++ci) {
            const jpeg_component_info &info = cinfo.comp_info[ci];
            blocks += qint64(info.width_in_blocks) * info.height_in_blocks;
        }
        return blocks * DCTSIZE2 * qint64(sizeof(JCOEF));
    }

    bool progressiveIncomplete() const
    {
        if (!cinfo.progressive_mode || !cinfo.coef_bits)
            return false;
        for (int ci = 0; ci < cinfo.num_components; ++ci) {
            for (int k = 0; k < DCTSIZE2; ++k) {
                if (cinfo.coef_bits[ci][k] != 0)
                    return true;
            }
        }
        return false;
    }

    // Sets up each component's upsampling; false when the coefficients
    // cannot be turned into the decoder's pixels here.
    bool prepareComponents()
    {
        const bool grey = cinfo.num_components == 1 && cinfo.jpeg_color_space == JCS_GRAYSCALE;
        const bool ycc = cinfo.num_components == 3 && cinfo.jpeg_color_space == JCS_YCbCr;
        if (!(grey || ycc) || cinfo.data_precision != 8 || cinfo.CCIR601_sampling)
            return false;
        const int maxH = cinfo.max_h_samp_factor;
        const int maxV = cinfo.max_v_samp_factor;
        for (int ci = 0; ci < cinfo.num_components; ++ci) {
            const jpeg_component_info &info = cinfo.comp_info[ci];
            Component &c = components[static_cast<size_t>(ci)];
            const int h = info.h_samp_factor;
            const int v = info.v_samp_factor;
            if (h <= 0 || v <= 0 || !info.quant_table)
                return false;
            c.width = static_cast<int>(info.downsampled_width);
            c.height = static_cast<int>(info.downsampled_height);
            c.blocksWide = static_cast<int>(info.width_in_blocks);
            if (c.width <= 0 || c.height <= 0)
                return false;
            if (h == maxH && v == maxV) {
                c.upsampling = Upsampling::Full;
            } else if (h * 2 == maxH && v == maxV && c.width > 2) {
                c.upsampling = Upsampling::FancyH2V1;
            } else if (h == maxH && v * 2 == maxV) {
                c.upsampling = Upsampling::FancyH1V2;
            } else if (h * 2 == maxH && v * 2 == maxV && c.width > 2) {
                c.upsampling = Upsampling::FancyH2V2;
            } else if (maxH % h == 0 && maxV % v == 0) {
                c.upsampling = Upsampling::Replicate;
                c.hExpand = maxH / h;
                c.vExpand = maxV / v;
            } else {
                return false;
            }
            for (int k = 0; k < DCTSIZE2; ++k)
                c.quant[static_cast<size_t>(k)] = static_cast<qint16>(info.quant_table->quantval[k]);
            c.decodedBlock.assign(static_cast<size_t>(info.width_in_blocks) * info.height_in_blocks, -1);
        }
        return true;
    }
};

namespace {

qint64 allocationLimitBytes()
{
    return qint64(QImageReader::allocationLimit()) << 20;
}

// The most the own path keeps of one file. Qt's allocation limit is about the
// whole decoded image, which the own path never holds: it keeps a sequential
// file's current row, or a progressive file's coefficients, which this
// limits instead (a 61-megapixel 4:2:0 photo needs 183 MB of them).
constexpr qint64 kMaxOwnBytes = 256LL * 1024 * 1024;

enum class Decoder {
    Own, // our passes: the coefficients or rows
    Qt,  // Qt's reader decodes the whole image: its allocation limit holds
};

std::unique_ptr<JpegCoefficients> openHeader(const QByteArray &bytes, Decoder decoder)
{
    auto data = std::make_unique<JpegCoefficients>();
    const bool qtDecodes = decoder == Decoder::Qt;
    switch (data->readHeader(bytes, qtDecodes ? allocationLimitBytes() : kMaxOwnBytes, qtDecodes)) {
    case ReadStatus::Ok:
        return data;
    case ReadStatus::Broken:
        throw AppError(QStringLiteral("The JPEG data cannot be decoded"));
    case ReadStatus::TooLarge:
        throw AppError(QStringLiteral("The image exceeds the decoder's allocation limit"));
    }
    return data;
}

[[noreturn]] void throwDamaged()
{
    throw AppError(QStringLiteral("The JPEG data is truncated or corrupt"));
}

// Reads every coefficient; throws when image data is missing or damaged.
void readAllCoefficients(JpegCoefficients &data)
{
    if (data.readCoefficients() != ReadStatus::Ok)
        throw AppError(QStringLiteral("The JPEG data cannot be decoded"));
    if (data.err.dataLoss || (data.err.endOfFile && data.progressiveIncomplete()))
        throwDamaged();
}

} // namespace

JpegGreySource::JpegGreySource(std::unique_ptr<JpegCoefficients> data, QByteArray bytes, QSize storedSize)
    : _data(std::move(data))
    , _bytes(std::move(bytes))
    , _storedWidth(storedSize.width())
    , _storedHeight(storedSize.height())
{
}

JpegGreySource::~JpegGreySource() = default;

std::unique_ptr<JpegGreySource> JpegGreySource::open(const QByteArray &bytes)
{
    std::unique_ptr<JpegCoefficients> data = openHeader(bytes, Decoder::Own);
    const jpeg_decompress_struct &cinfo = data->cinfo;
    const QSize size(static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height));
    const bool ownPixels = cinfo.out_color_space == JCS_GRAYSCALE || cinfo.out_color_space == JCS_RGB;
    if (!ownPixels && data->_decodedBytes() > allocationLimitBytes())
        throw AppError(QStringLiteral("The image exceeds the decoder's allocation limit"));
    if (cinfo.progressive_mode) {
        // The decoder reads all scans into coefficients anyway: take them and
        // transform only the blocks under the requested pixels.
        readAllCoefficients(*data);
        if (!data->progressiveIncomplete() && data->prepareComponents())
            return std::unique_ptr<JpegGreySource>(new JpegGreySource(std::move(data), QByteArray(), size));
        if (!ownPixels)
            return nullptr;
        return std::unique_ptr<JpegGreySource>(new JpegGreySource(nullptr, bytes, size));
    }
    if (!ownPixels) {
        // CMYK and the like: Qt converts those itself. Still refuse damage.
        readAllCoefficients(*data);
        return nullptr;
    }
    // Sequential: decoded when the pixels are asked for, skipping rows.
    return std::unique_ptr<JpegGreySource>(new JpegGreySource(nullptr, bytes, size));
}

void JpegGreySource::validate(const QByteArray &bytes)
{
    std::unique_ptr<JpegCoefficients> data = openHeader(bytes, Decoder::Qt);
    readAllCoefficients(*data);
}

int JpegGreySource::width() const
{
    const bool rotated = _transformation & QImageIOHandler::TransformationRotate90;
    return rotated ? _storedHeight : _storedWidth;
}

int JpegGreySource::height() const
{
    const bool rotated = _transformation & QImageIOHandler::TransformationRotate90;
    return rotated ? _storedWidth : _storedHeight;
}

quint8 JpegGreySource::_storedLuma(int x, int y)
{
    std::vector<Component> &c = _data->components;
    if (c.size() == 1)
        return static_cast<quint8>(c[0].value(y, x));
    const int luminance = c[0].value(y, x);
    const int cb = c[1].value(y, x);
    const int cr = c[2].value(y, x);
    const int r = clampSample(luminance + kColour.crToR[cr]);
    const int g = clampSample(luminance + static_cast<int>((kColour.cbToG[cb] + kColour.crToG[cr]) >> kScaleBits));
    const int b = clampSample(luminance + kColour.cbToB[cb]);
    return luma(r, g, b);
}

void JpegGreySource::sampleGrid(std::span<const int> cols, std::span<const int> rows, std::span<quint8> out)
{
    // The upright image is the stored one mirrored and/or flipped, then
    // turned 90 degrees clockwise (the order Qt applies the EXIF transform).
    const bool rotate = _transformation & QImageIOHandler::TransformationRotate90;
    const bool mirror = _transformation & QImageIOHandler::TransformationMirror;
    const bool flip = _transformation & QImageIOHandler::TransformationFlip;
    std::vector<PixelRequest> requests;
    requests.reserve(cols.size() * rows.size());
    for (size_t j = 0; j < rows.size(); ++j) {
        for (size_t i = 0; i < cols.size(); ++i) {
            const int u = cols[i];
            const int v = rows[j];
            const int mx = rotate ? v : u;
            const int my = rotate ? _storedHeight - 1 - u : v;
            const int x = mirror ? _storedWidth - 1 - mx : mx;
            const int y = flip ? _storedHeight - 1 - my : my;
            requests.push_back({y, x, j * cols.size() + i});
        }
    }

    if (_data) {
        for (const PixelRequest &r : requests)
            out[r.out] = _storedLuma(r.x, r.y);
        return;
    }

    std::stable_sort(requests.begin(), requests.end(),
                     [](const PixelRequest &a, const PixelRequest &b) { return a.y < b.y; });
    std::vector<int> storedRows;
    for (const PixelRequest &r : requests) {
        if (storedRows.empty() || storedRows.back() != r.y)
            storedRows.push_back(r.y);
    }
    // A fresh decoder per pass: the file is decoded from its start each time.
    std::unique_ptr<JpegCoefficients> decoder = openHeader(_bytes, Decoder::Own);
    RowSink sink{&requests, 0, out.data()};
    if (decoder->readRows(storedRows, sink) != ReadStatus::Ok)
        throw AppError(QStringLiteral("The JPEG data cannot be decoded"));
    if (decoder->err.dataLoss)
        throwDamaged();
}
