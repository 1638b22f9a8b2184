#include "imaging/jpeg_thumbnail.h"

#include "support/image_difference.h"
#include "support/jpeg_encode.h"

#include <QColor>

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <string>

namespace {

// Colour that changes over the picture in both directions, with hard edges
// across blocks, so that a block taken from the wrong place shows. The
// values stay off the ends of the range, so that no colour is clipped and
// the luma the RGB pixels give is the decoded luma.
QImage pattern(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int r = 60 + (x * 130) / std::max(1, width - 1);
            const int g = ((x / 24 + y / 16) % 2) ? 170 : 80;
            const int b = 60 + (y * 130) / std::max(1, height - 1);
            image.setPixel(x, y, qRgb(r, g, b));
        }
    }
    return image;
}

struct JumpError
{
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

extern "C" void onReferenceError(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<JumpError *>(cinfo->err)->jump, 1);
}

// The whole file through libjpeg at 1/8 scale, as the thumbnail path decoded
// every progressive file before.
QImage libjpegEighth(const QByteArray &bytes)
{
    jpeg_decompress_struct cinfo{};
    JumpError err{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onReferenceError;
    jpeg_create_decompress(&cinfo);
    QImage image;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return {};
    }
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGRX;
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    cinfo.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&cinfo);
    image = QImage(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height),
                   grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image.scanLine(static_cast<int>(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return image;
}

} // namespace

// The DC scans alone give what libjpeg's 1/8 scale gives: the same pixels,
// except that at 4:2:0 libjpeg draws the chroma from a 2x2 inverse DCT of
// its blocks, which sees detail inside a block that interpolating between
// blocks does not: there the luma is still the same, and the colour is
// compared on a smooth picture below.
TEST(JpegThumbnailDc, EighthMatchesLibjpegAcrossLayouts)
{
    struct Case
    {
        const char *name;
        QSize size;
        JpegOptions options;
        int maxDifference; // per channel
        double meanDifference;
    };
    const Case cases[] = {
        {"grey", {61, 37}, {1, 1, JCS_GRAYSCALE, true, 0, 90}, 0, 0.0},
        {"grey with restarts", {200, 90}, {1, 1, JCS_GRAYSCALE, true, 1, 75}, 0, 0.0},
        {"444", {61, 37}, {1, 1, JCS_YCbCr, true, 0, 90}, 0, 0.0},
        {"rgb", {45, 31}, {1, 1, JCS_RGB, true, 0, 90}, 0, 0.0},
        {"420", {123, 77}, {2, 2, JCS_YCbCr, true, 0, 90}, -1, -1.0},
        {"420 with restarts", {250, 170}, {2, 2, JCS_YCbCr, true, 1, 60}, -1, -1.0},
        {"422", {90, 33}, {2, 1, JCS_YCbCr, true, 0, 90}, 0, 0.0},
        {"411", {140, 20}, {4, 1, JCS_YCbCr, true, 0, 90}, 0, 0.0},
        {"one block", {8, 8}, {2, 2, JCS_YCbCr, true, 0, 90}, -1, -1.0},
        {"one pixel", {1, 1}, {1, 1, JCS_YCbCr, true, 0, 90}, 0, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = encodeJpeg(pattern(c.size.width(), c.size.height()), c.options);
        const QImage reference = libjpegEighth(bytes);
        ASSERT_FALSE(reference.isNull());
        const QImage image = JpegThumbnail::eighthFromDcScans(bytes, c.options.space == JCS_RGB);
        ASSERT_FALSE(image.isNull());
        ASSERT_EQ(image.size(), reference.size());
        ASSERT_EQ(image.format(), reference.format());
        const ImageDifference d = compareImages(image, reference);
        if (c.maxDifference >= 0) {
            EXPECT_LE(d.max, c.maxDifference);
            EXPECT_LE(d.mean, c.meanDifference);
        }
        EXPECT_LE(d.lumaMax, 1);
    }
}

// What the DC decoder does not take, or cannot decode cleanly, is left to
// libjpeg: a null image, never a wrong picture or a crash.
TEST(JpegThumbnailDc, FilesItDoesNotTakeGiveANullImage)
{
    const QImage picture = pattern(64, 48);
    const QByteArray progressive = encodeJpeg(picture, {2, 2, JCS_YCbCr, true, 0, 90});
    EXPECT_FALSE(JpegThumbnail::eighthFromDcScans(progressive, false).isNull());

    EXPECT_TRUE(JpegThumbnail::eighthFromDcScans(encodeJpeg(picture, {2, 2, JCS_YCbCr, false, 0, 90}), false).isNull())
        << "baseline";
    EXPECT_TRUE(JpegThumbnail::eighthFromDcScans(encodeJpeg(picture, {1, 1, JCS_CMYK, true, 0, 90}), false).isNull())
        << "four components";
    EXPECT_TRUE(JpegThumbnail::eighthFromDcScans(progressive.left(progressive.size() / 3), false).isNull())
        << "cut inside the scans";
    EXPECT_TRUE(JpegThumbnail::eighthFromDcScans(QByteArray("\xFF\xD8\xFF\xD9", 4), false).isNull()) << "no frame";

    // The first scan is the DC scan of all three components: damage its
    // entropy-coded data byte by byte. Each result is either refused or an
    // image of the right size.
    const qsizetype firstScan = progressive.indexOf(QByteArray("\xFF\xDA", 2));
    ASSERT_GT(firstScan, 0);
    const qsizetype data =
        firstScan + 2 + ((uchar(progressive[firstScan + 2]) << 8) | uchar(progressive[firstScan + 3]));
    int refused = 0;
    for (qsizetype at = data; at < data + 40 && at < progressive.size(); ++at) {
        QByteArray damaged = progressive;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
        const QImage image = JpegThumbnail::eighthFromDcScans(damaged, false);
        if (image.isNull())
            ++refused;
        else
            EXPECT_EQ(image.size(), QSize(8, 6)) << "byte " << at;
    }
    EXPECT_GT(refused, 0);
}

// Smooth colour, as photos mostly have it, at 4:2:0: interpolating the
// chroma between blocks comes close to libjpeg's 2x2 inverse DCT.
TEST(JpegThumbnailDc, SmoothColourAt420IsCloseToLibjpeg)
{
    QImage picture(640, 480, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(40 + x * 170 / 640, 200 - y * 150 / 480, 60 + (x + y) * 120 / 1120));
    }
    const QByteArray bytes = encodeJpeg(picture, {2, 2, JCS_YCbCr, true, 0, 90});
    const QImage image = JpegThumbnail::eighthFromDcScans(bytes, false);
    ASSERT_FALSE(image.isNull());
    const ImageDifference d = compareImages(image, libjpegEighth(bytes));
    EXPECT_LE(d.lumaMax, 1);
    EXPECT_LE(d.mean, 1.0);
    EXPECT_LE(d.max, 6);
}
