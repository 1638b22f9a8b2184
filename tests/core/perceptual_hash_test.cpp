#include "base/app_error.h"
#include "imaging/image_decode.h"
#include "imaging/jpeg_grey_source.h"
#include "imaging/perceptual_hash.h"
#include "imaging/qimage_grey_source.h"
#include "utils/hash_utils.h"

#include "support/jpeg_encode.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTransform>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <numeric>

extern "C" {
#include <jpeglib.h>
}

namespace {

const QStringList kPerceptualMethods = {QStringLiteral("aHash"), QStringLiteral("dHash"), QStringLiteral("pHash"),
                                        QStringLiteral("wHash")};

QByteArray readFixture(const QString &name)
{
    QFile file(QStringLiteral(VISTALINE_TEST_FIXTURES_DIR "/hash/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QImage fixtureImage(const char *name)
{
    return QImage::fromData(readFixture(QString::fromLatin1(name)));
}

// Inserts an APP1 Exif segment holding only the orientation tag.
QByteArray withOrientation(const QByteArray &jpeg, int orientation)
{
    QByteArray tiff("MM\x00\x2a\x00\x00\x00\x08", 8);
    tiff += QByteArray("\x00\x01", 2);                                     // one entry
    tiff += QByteArray("\x01\x12\x00\x03\x00\x00\x00\x01", 8);             // Orientation, SHORT, 1
    tiff += char(0) + QByteArray(1, char(orientation)) + QByteArray(2, 0); // value, padding
    tiff += QByteArray(4, 0);                                              // no next IFD
    const QByteArray payload = QByteArray("Exif\x00\x00", 6) + tiff;
    const int length = static_cast<int>(payload.size()) + 2;
    QByteArray segment("\xff\xe1", 2);
    segment += char(length >> 8);
    segment += char(length & 0xff);
    segment += payload;
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// Content with edges, smooth areas and colour, and no symmetry, so any
// wrong pixel, channel or orientation shows.
QImage testImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int r = (x * 255) / std::max(1, width - 1);
            const int g = ((x / 5 + y / 3) % 2) ? 220 : 30;
            const int b = (y * 255) / std::max(1, height - 1);
            image.setPixel(x, y, qRgb(r, (g + x * y) % 256, b ^ (x & 0x1f)));
        }
    }
    return image;
}

std::vector<quint8> fullGrid(GreySource &source)
{
    std::vector<int> cols(static_cast<size_t>(source.width()));
    std::vector<int> rows(static_cast<size_t>(source.height()));
    std::iota(cols.begin(), cols.end(), 0);
    std::iota(rows.begin(), rows.end(), 0);
    std::vector<quint8> out(cols.size() * rows.size());
    source.sampleGrid(cols, rows, out);
    return out;
}

// Opens and decodes every pixel (damage in a sequential JPEG shows then).
std::vector<quint8> decodeAll(const QByteArray &bytes, ImageDecode::Path path = ImageDecode::Path::Fast)
{
    const auto source = ImageDecode::openGrey(bytes, path);
    return fullGrid(*source);
}

// A grey source whose every pixel has one value.
class FlatSource : public GreySource
{
public:
    FlatSource(int width, int height, quint8 value)
        : _width(width)
        , _height(height)
        , _value(value)
    {
    }
    int width() const override { return _width; }
    int height() const override { return _height; }
    void sampleGrid(std::span<const int>, std::span<const int>, std::span<quint8> out) override
    {
        std::fill(out.begin(), out.end(), _value);
    }

private:
    int _width;
    int _height;
    quint8 _value;
};

std::string hashOf(const QString &method, GreySource &source)
{
    return PerceptualHash::toHex(PerceptualHash::compute(*HashUtils::perceptualMethod(method), source)).toStdString();
}

} // namespace

TEST(PerceptualHash, FixtureImagesGiveTheHashTextsOfTheIndependentEvaluation)
{
    struct Case
    {
        const char *file;
        const char *aHash;
        const char *dHash;
        const char *pHash;
        const char *wHash;
    };
    // Printed by tests/fixtures/hash/make_fixtures.py, which decodes the
    // files and evaluates the definitions in exact and high-precision
    // arithmetic. The half_white and gradient aHash, dHash and wHash and all
    // of flat_grey can also be checked by hand (see the README there).
    const Case cases[] = {
        {"half_white_8x8.png", "f0f0f0f0f0f0f0f0", "0000000000000000", "e600000000000000", "f0f0f0f0f0f0f0f0"},
        {"gradient_9x8.png", "0f0f0f0f0f0f0f0f", "ffffffffffffffff", "8000000000000000", "0f0f0f0f0f0f0f0f"},
        {"half_white_32x32.png", "f0f0f0f0f0f0f0f0", "0000000000000000", "c400000000000000", "f0f0f0f0f0f0f0f0"},
        {"pattern_45x37.png", "234538a9e6caf9bc", "f2a3c42ca6539132", "cb000d026f2f9f9f", "19748ee275aa9dc2"},
        {"pattern_100x70.png", "4a15ccfbd26310f1", "d3b54a954629947a", "dc315a00b5ddead1", "5810ec966e71bcf1"},
        {"black_and_white_203x149.png", "fffdfdff9f9f0406", "0001151010100408", "9aed42e49564bd32", "ff9d9d9f9f1f040c"},
        {"flat_grey_57x41.png", "0000000000000000", "0000000000000000", "8000000000000000", "ffffffffffffffff"},
        {"mirrored_32x32.png", "0c283a36165475ff", "e4f4d0dadaaaa9a9", "80000a0222222288", "181818185a7e7eff"},
    };
    QStringList listed;
    for (const Case &c : cases) {
        listed.append(QString::fromLatin1(c.file));
        const QByteArray bytes = readFixture(QString::fromLatin1(c.file));
        ASSERT_FALSE(bytes.isEmpty()) << c.file;
        const char *expected[] = {c.aHash, c.dHash, c.pHash, c.wHash};
        for (qsizetype m = 0; m < kPerceptualMethods.size(); ++m) {
            EXPECT_EQ(HashUtils::fingerprint(kPerceptualMethods[m], bytes).toStdString(), expected[m])
                << c.file << " " << kPerceptualMethods[m].toStdString();
        }
    }
    // A fixture image written by the script but missing here would go unchecked.
    const QStringList images = QDir(QStringLiteral(VISTALINE_TEST_FIXTURES_DIR "/hash"))
                                   .entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    listed.sort();
    EXPECT_EQ(images.join(QLatin1Char(' ')).toStdString(), listed.join(QLatin1Char(' ')).toStdString());
}

TEST(PerceptualHash, ResizeGivesTheClampedTruncatedPixelsOfTheInterpolation)
{
    struct Case
    {
        const char *name;
        int width;
        int height;
        std::vector<quint8> source; // row by row
        int w;
        int h;
        std::vector<quint8> expected;
    };
    const Case cases[] = {
        // x = 1 samples 1.5: taps 0, 1, 2 and 3 (clamped to 2) with weights
        // -1/16, 9/16, 9/16, -1/16 give 140.625.
        {"between pixels", 3, 1, {0, 90, 180}, 2, 1, {0, 140}},
        // Half-way positions overshoot beyond white (270.9) and below black
        // (-15.9); the edge between gives 127.5.
        {"overshoot, row", 4, 1, {255, 255, 0, 0}, 8, 1, {255, 255, 255, 127, 0, 0, 0, 0}},
        {"overshoot, column", 1, 4, {255, 255, 0, 0}, 1, 8, {255, 255, 255, 127, 0, 0, 0, 0}},
        // Thirds on both axes.
        {"both axes", 2, 2, {10, 200, 250, 0}, 3, 3, {10, 143, 214, 178, 94, 50, 255, 68, 0}},
    };
    for (const Case &c : cases) {
        QImage image(c.width, c.height, QImage::Format_Grayscale8);
        for (int y = 0; y < c.height; ++y)
            std::copy_n(c.source.begin() + y * c.width, c.width, image.scanLine(y));
        QImageGreySource source(image);
        EXPECT_EQ(PerceptualHash::resize(source, c.w, c.h), c.expected) << c.name;
    }
}

// The weights of a destination pixel add up to 1 only in exact arithmetic:
// in floating point a flat white area came out as 254.99999 here and there,
// truncated to 254.
TEST(PerceptualHash, FlatImagesResizeToExactlyTheirValueAtEverySize)
{
    const int targets[][2] = {{8, 8}, {9, 8}, {32, 32}};
    for (const quint8 value : {quint8(0), quint8(1), quint8(128), quint8(254), quint8(255)}) {
        for (int width = 1; width <= 300; ++width) {
            const int height = 1 + (width * 37) % 211;
            FlatSource source(width, height, value);
            for (const auto &target : targets) {
                const std::vector<quint8> resized = PerceptualHash::resize(source, target[0], target[1]);
                const std::vector<quint8> expected(resized.size(), value);
                ASSERT_EQ(resized, expected)
                    << int(value) << " at " << width << " x " << height << " to " << target[0] << " x " << target[1];
            }
        }
    }
}

// All values equal: no aHash value exceeds the mean, no dHash step rises,
// every pHash coefficient but the DC term is exactly zero (so the median is
// zero), and every wHash value equals the median.
TEST(PerceptualHash, FlatImagesHashToTheirTieRules)
{
    struct Case
    {
        quint8 value;
        const char *pHash;
    };
    const Case cases[] = {
        {0, "0000000000000000"}, {1, "8000000000000000"}, {128, "8000000000000000"}, {255, "8000000000000000"}};
    const int sizes[][2] = {{1, 1}, {7, 5}, {203, 149}, {640, 480}};
    for (const Case &c : cases) {
        for (const auto &size : sizes) {
            FlatSource source(size[0], size[1], c.value);
            SCOPED_TRACE(std::to_string(c.value) + " at " + std::to_string(size[0]) + " x " + std::to_string(size[1]));
            EXPECT_EQ(hashOf(QStringLiteral("aHash"), source), "0000000000000000");
            EXPECT_EQ(hashOf(QStringLiteral("dHash"), source), "0000000000000000");
            EXPECT_EQ(hashOf(QStringLiteral("pHash"), source), c.pHash);
            EXPECT_EQ(hashOf(QStringLiteral("wHash"), source), "ffffffffffffffff");
        }
    }
}

TEST(PerceptualHash, WhiteStaysWhiteInGrey)
{
    EXPECT_EQ(GreySource::luma(255, 255, 255), 255);
    EXPECT_EQ(GreySource::luma(0, 0, 0), 0);
    EXPECT_EQ(GreySource::luma(10, 20, 30), (299 * 10 + 587 * 20 + 114 * 30) / 1000);
}

// The coefficient reader must give exactly the pixels of the full decode, for
// every sampling layout, scan mode, odd size and orientation.
TEST(JpegGreySource, EveryPixelEqualsTheFullDecode)
{
    struct Variant
    {
        const char *name;
        QImage image;
        JpegOptions options;
    };
    // Pure black and white drives the inverse DCT far beyond 0-255 at the
    // edges, most of all at low quality.
    const QImage blackAndWhite = fixtureImage("black_and_white_203x149.png");
    const QImage flatGrey = fixtureImage("flat_grey_57x41.png");
    const Variant variants[] = {
        {"420", testImage(61, 37), {}},
        {"420 progressive", testImage(61, 37), {2, 2, JCS_YCbCr, true, 0, 90}},
        {"420 restarts", testImage(70, 45), {2, 2, JCS_YCbCr, false, 1, 75}},
        {"422", testImage(53, 29), {2, 1, JCS_YCbCr, false, 0, 85}},
        {"440", testImage(40, 33), {1, 2, JCS_YCbCr, false, 0, 85}},
        {"444", testImage(39, 23), {1, 1, JCS_YCbCr, false, 0, 95}},
        {"grey", testImage(45, 31), {1, 1, JCS_GRAYSCALE, false, 0, 80}},
        {"rgb", testImage(37, 21), {1, 1, JCS_RGB, false, 0, 90}},
        {"rgb progressive", testImage(37, 21), {1, 1, JCS_RGB, true, 0, 90}},
        {"411", testImage(70, 20), {4, 1, JCS_YCbCr, false, 0, 90}},
        {"411 progressive", testImage(70, 20), {4, 1, JCS_YCbCr, true, 0, 90}},
        {"grey progressive", testImage(45, 31), {1, 1, JCS_GRAYSCALE, true, 0, 80}},
        {"narrow 420", testImage(3, 19), {}},
        {"narrow 422", testImage(4, 9), {2, 1, JCS_YCbCr, false, 0, 90}},
        {"single pixel", testImage(1, 1), {}},
        {"low quality", testImage(48, 48), {2, 2, JCS_YCbCr, false, 0, 5}},
        {"black and white 420", blackAndWhite, {}},
        {"black and white 422 progressive", blackAndWhite, {2, 1, JCS_YCbCr, true, 0, 90}},
        {"black and white 444 low quality", blackAndWhite, {1, 1, JCS_YCbCr, false, 0, 5}},
        {"black and white grey low quality", blackAndWhite, {1, 1, JCS_GRAYSCALE, false, 0, 5}},
        {"flat grey 420", flatGrey, {}},
    };
    for (const Variant &variant : variants) {
        ASSERT_FALSE(variant.image.isNull()) << variant.name;
        const QByteArray plain = encodeJpeg(variant.image, variant.options);
        for (int orientation = 1; orientation <= 8; ++orientation) {
            const QByteArray bytes = orientation == 1 ? plain : withOrientation(plain, orientation);
            SCOPED_TRACE(std::string(variant.name) + " orientation " + std::to_string(orientation));
            const auto fast = ImageDecode::openGrey(bytes, ImageDecode::Path::Fast);
            const auto reference = ImageDecode::openGrey(bytes, ImageDecode::Path::Reference);
            ASSERT_NE(dynamic_cast<JpegGreySource *>(fast.get()), nullptr);
            ASSERT_EQ(fast->width(), reference->width());
            ASSERT_EQ(fast->height(), reference->height());
            EXPECT_EQ(fullGrid(*fast), fullGrid(*reference));
        }
    }
}

// Larger images where most rows and columns are not asked for: sequential
// files skip rows, progressive ones transform only some blocks.
TEST(JpegGreySource, SparsePixelsEqualTheFullDecode)
{
    const JpegOptions layouts[] = {
        {2, 2, JCS_YCbCr, false, 0, 85}, {2, 2, JCS_YCbCr, true, 0, 85},      {2, 1, JCS_YCbCr, false, 2, 85},
        {1, 2, JCS_YCbCr, true, 0, 85},  {1, 1, JCS_GRAYSCALE, false, 0, 85},
    };
    const std::vector<std::vector<int>> rowSets = {
        {0}, {5, 6, 7, 8, 9}, {15, 16, 17, 31, 32, 33}, {1, 94, 188, 282, 299}, {298, 299}, {0, 150, 299}};
    const std::vector<int> cols = {0, 1, 2, 15, 16, 17, 100, 255, 256, 399};
    for (const JpegOptions &layout : layouts) {
        for (int orientation : {1, 6}) {
            QByteArray bytes = encodeJpeg(testImage(400, 300), layout);
            if (orientation != 1) {
                bytes = withOrientation(encodeJpeg(testImage(300, 400), layout), orientation);
            }
            for (const std::vector<int> &rows : rowSets) {
                SCOPED_TRACE("sampling " + std::to_string(layout.lumaH) + "x" + std::to_string(layout.lumaV)
                             + (layout.progressive ? " progressive" : "") + " orientation "
                             + std::to_string(orientation) + " first row " + std::to_string(rows.front()));
                const auto fast = ImageDecode::openGrey(bytes, ImageDecode::Path::Fast);
                const auto reference = ImageDecode::openGrey(bytes, ImageDecode::Path::Reference);
                ASSERT_NE(dynamic_cast<JpegGreySource *>(fast.get()), nullptr);
                std::vector<quint8> a(cols.size() * rows.size());
                std::vector<quint8> b(a.size());
                fast->sampleGrid(cols, rows, a);
                reference->sampleGrid(cols, rows, b);
                EXPECT_EQ(a, b);
            }
        }
    }
}

TEST(JpegGreySource, HashesMatchTheFullDecode)
{
    const QImage blackAndWhite = fixtureImage("black_and_white_203x149.png");
    const QImage flatGrey = fixtureImage("flat_grey_57x41.png");
    struct Case
    {
        const char *name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"larger photo, progressive, turned",
         withOrientation(encodeJpeg(testImage(640, 410), {2, 2, JCS_YCbCr, true, 0, 88}), 6)},
        {"black and white", encodeJpeg(blackAndWhite)},
        {"black and white, progressive, turned",
         withOrientation(encodeJpeg(blackAndWhite, {2, 2, JCS_YCbCr, true, 0, 75}), 3)},
        {"black and white, grey", encodeJpeg(blackAndWhite, {1, 1, JCS_GRAYSCALE, false, 0, 90})},
        {"flat grey", encodeJpeg(flatGrey)},
        {"flat grey, progressive", encodeJpeg(flatGrey, {2, 2, JCS_YCbCr, true, 0, 90})},
    };
    for (const Case &c : cases) {
        for (const QString &method : kPerceptualMethods) {
            const auto fast = ImageDecode::openGrey(c.bytes, ImageDecode::Path::Fast);
            const auto reference = ImageDecode::openGrey(c.bytes, ImageDecode::Path::Reference);
            ASSERT_NE(dynamic_cast<JpegGreySource *>(fast.get()), nullptr) << c.name;
            EXPECT_EQ(hashOf(method, *fast), hashOf(method, *reference)) << c.name << " " << method.toStdString();
        }
    }
    // A flat grey JPEG decodes to exactly its grey, so it hashes like the PNG.
    const QByteArray flatPng = readFixture(QStringLiteral("flat_grey_57x41.png"));
    for (const QString &method : kPerceptualMethods) {
        EXPECT_EQ(HashUtils::fingerprint(method, encodeJpeg(flatGrey)).toStdString(),
                  HashUtils::fingerprint(method, flatPng).toStdString())
            << method.toStdString();
    }
}

TEST(JpegGreySource, CmykFilesAreLeftToTheFullDecode)
{
    const QByteArray bytes = encodeJpeg(testImage(30, 20), {1, 1, JCS_CMYK, false, 0, 90});
    EXPECT_EQ(JpegGreySource::open(bytes), nullptr);
    const auto source = ImageDecode::openGrey(bytes);
    EXPECT_EQ(source->width(), 30);
    const QImage decoded = ImageDecode::decodeUpright(bytes);
    QImageGreySource expected(decoded);
    EXPECT_EQ(fullGrid(*source), fullGrid(expected));
}

TEST(ImageDecode, OnlyRasterPhotosOfAReasonableDeclaredSizeAreDecoded)
{
    // A small JPEG whose frame header declares 20,000 × 20,000 pixels.
    QImage small(32, 24, QImage::Format_RGB32);
    small.fill(Qt::gray);
    QByteArray huge;
    QBuffer buffer(&huge);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(small.save(&buffer, "JPEG"));
    const qsizetype frame = huge.indexOf(QByteArray("\xFF\xC0", 2));
    ASSERT_GT(frame, 0);
    for (const qsizetype at : {frame + 5, frame + 7}) {
        huge[at] = char(20000 >> 8);
        huge[at + 1] = char(20000 & 0xFF);
    }
    const QByteArray svg =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><rect width="64" height="64"/></svg>)";
    struct Case
    {
        const char *name;
        QByteArray bytes;
        const char *error;
    };
    const Case cases[] = {
        {"svg", svg, "No image decoder recognises the data"},
        {"declared 20000 x 20000", huge, "The image is too large: 20000 x 20000 pixels"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const ImageDecode::Path path : {ImageDecode::Path::Fast, ImageDecode::Path::Reference}) {
            try {
                ImageDecode::openGrey(c.bytes, path);
                ADD_FAILURE() << "decoded";
            } catch (const AppError &e) {
                EXPECT_EQ(errorTextWithoutPrefix(e), QString::fromUtf8(c.error));
            }
        }
    }
    EXPECT_TRUE(ImageDecode::decodeUpright(svg).isNull());
    EXPECT_FALSE(ImageDecode::isPhotoFormat("svg"));
    EXPECT_TRUE(ImageDecode::isPhotoFormat("jpeg"));
}

TEST(PerceptualHash, PhotoStoredRotatedWithOrientationTagHashesLikeTheUprightPhoto)
{
    // A smooth, asymmetric scene, so that JPEG coding of the turned pixels
    // stays close to that of the upright ones.
    QImage upright(96, 64, QImage::Format_RGB32);
    for (int y = 0; y < upright.height(); ++y) {
        for (int x = 0; x < upright.width(); ++x) {
            const int v = (x < 40 && y < 24) ? 230 : (x * 2 + y) % 256;
            upright.setPixel(x, y, qRgb(v, (v + y * 2) % 256, 255 - v));
        }
    }
    // Full chroma resolution and sizes in whole blocks, so the stored file
    // codes the same 8x8 blocks, only turned.
    const JpegOptions options{1, 1, JCS_YCbCr, false, 0, 100};
    const QByteArray uprightBytes = encodeJpeg(upright, options);

    // The stored pixels for each EXIF orientation undo what the viewer does
    // to them: mirror and/or flip, then turn 90 degrees clockwise.
    struct Case
    {
        int orientation;
        bool mirror;
        bool flip;
        bool turn;
    };
    const Case cases[] = {
        {2, true, false, false}, {3, true, true, false}, {4, false, true, false}, {5, false, true, true},
        {6, false, false, true}, {7, true, false, true}, {8, true, true, true},
    };
    for (const Case &c : cases) {
        const QImage unturned = c.turn ? upright.transformed(QTransform().rotate(-90)) : upright;
        const QImage stored = unturned.mirrored(c.mirror, c.flip);
        const QByteArray plain = encodeJpeg(stored, options);
        const QByteArray tagged = withOrientation(plain, c.orientation);
        for (const QString &method : kPerceptualMethods) {
            SCOPED_TRACE(method.toStdString() + " orientation " + std::to_string(c.orientation));
            EXPECT_EQ(HashUtils::fingerprint(method, tagged), HashUtils::fingerprint(method, uprightBytes));
        }
        // Without the tag the same pixels hash differently.
        EXPECT_NE(HashUtils::fingerprint(QStringLiteral("dHash"), plain),
                  HashUtils::fingerprint(QStringLiteral("dHash"), uprightBytes))
            << c.orientation;
    }
}

TEST(ImageDecode, RefusesDataThatIsNoUsableImage)
{
    const QByteArray jpeg = encodeJpeg(testImage(120, 90));
    QByteArray corrupt = jpeg;
    for (qsizetype i = corrupt.size() / 3; i < corrupt.size() / 3 + 200; ++i)
        corrupt[i] = char(0xff); // a run of marker bytes inside the entropy-coded data
    QByteArray progressive = encodeJpeg(testImage(120, 90), {2, 2, JCS_YCbCr, true, 0, 90});

    struct Case
    {
        const char *name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"empty", QByteArray()},
        {"text", QByteArray("not an image at all, just words")},
        {"jpeg signature only", QByteArray("\xff\xd8\xff", 3)},
        {"truncated jpeg", jpeg.left(jpeg.size() * 6 / 10)},
        {"truncated progressive jpeg", progressive.left(progressive.size() / 2)},
        {"corrupt jpeg", corrupt},
        {"truncated png", readFixture(QStringLiteral("pattern_100x70.png")).left(60)},
    };
    for (const Case &c : cases) {
        for (ImageDecode::Path path : {ImageDecode::Path::Fast, ImageDecode::Path::Reference})
            EXPECT_THROW(decodeAll(c.bytes, path), AppError) << c.name;
        EXPECT_THROW(HashUtils::fingerprint(QStringLiteral("pHash"), c.bytes), AppError) << c.name;
    }
    // Damage after the rows a hash needs is noticed too.
    const QByteArray tailCut = jpeg.left(jpeg.size() - 400);
    EXPECT_THROW(HashUtils::fingerprint(QStringLiteral("aHash"), tailCut), AppError);
    // Only the end-of-image marker missing: every pixel is there.
    EXPECT_NO_THROW(decodeAll(jpeg.left(jpeg.size() - 2)));
    EXPECT_NO_THROW(decodeAll(progressive.left(progressive.size() - 2)));
}

// Qt's allocation limit guards the whole decoded image, which only Qt's
// reader holds: the own JPEG path, which decodes just the sampled pixels,
// fingerprints photos beyond it (cameras of 45 megapixels and more) with the
// pixels Qt would give under a higher limit, and the rest is still refused.
TEST(ImageDecode, OnlyQtsDecodingIsHeldToItsAllocationLimit)
{
    const QImage picture = testImage(800, 600); // 1.8 MB as 32-bit pixels
    const QByteArray sequential = encodeJpeg(picture);
    const QByteArray progressive = encodeJpeg(picture, {2, 2, JCS_YCbCr, true, 0, 90});
    const QByteArray cmyk = encodeJpeg(picture, {1, 1, JCS_CMYK, false, 0, 90});
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    const std::vector<quint8> sequentialPixels = decodeAll(sequential, ImageDecode::Path::Reference);
    const std::vector<quint8> progressivePixels = decodeAll(progressive, ImageDecode::Path::Reference);

    const int previous = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(1); // megabytes
    EXPECT_EQ(decodeAll(sequential), sequentialPixels);
    EXPECT_EQ(decodeAll(progressive), progressivePixels);
    for (const QByteArray &refused : {cmyk, png})
        EXPECT_THROW(decodeAll(refused), AppError);
    for (const QByteArray &jpeg : {sequential, progressive})
        EXPECT_THROW(decodeAll(jpeg, ImageDecode::Path::Reference), AppError);
    QImageReader::setAllocationLimit(previous);
    EXPECT_NO_THROW(decodeAll(cmyk));
    EXPECT_NO_THROW(decodeAll(png));
}
