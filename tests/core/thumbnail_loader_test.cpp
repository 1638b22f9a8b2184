#include "imaging/thumbnail_loader.h"

#include "support/image_difference.h"
#include "support/temp_dir.h"
#include "support/write_file.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kNoLimit = 100'000'000;

// A picture whose corners can be told apart after any turn: red top-left on
// white.
QImage markedImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 4, height / 4, Qt::red);
    return image;
}

// JPEG moves colours a little.
bool isRed(const QColor &colour)
{
    return colour.red() > 220 && colour.green() < 40 && colour.blue() < 40;
}

QByteArray encode(const QImage &image, const char *format, bool progressive = false)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return buffer.data();
}

void appendBigEndian(QByteArray &out, quint32 value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void appendLittleEndian(QByteArray &out, quint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The JPEG with an Exif block holding only the orientation tag, right after
// the start-of-image marker; Motorola byte order unless intel.
QByteArray withOrientation(const QByteArray &jpeg, int orientation, bool intel = false)
{
    QByteArray tiff = intel ? QByteArray("II\x2A\0\x08\0\0\0", 8) : QByteArray("MM\0\x2A\0\0\0\x08", 8);
    auto append = intel ? appendLittleEndian : appendBigEndian;
    append(tiff, 1, 2);      // one entry
    append(tiff, 0x0112, 2); // Orientation
    append(tiff, 3, 2);      // SHORT
    append(tiff, 1, 4);      // one value
    append(tiff, static_cast<quint32>(orientation), 2);
    append(tiff, 0, 2);
    append(tiff, 0, 4); // no next directory
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xFF\xE1", 2);
    appendBigEndian(segment, static_cast<quint32>(payload.size() + 2), 2);
    return jpeg.left(2) + segment + payload + jpeg.mid(2);
}

// The JPEG with its frame header claiming another size; the data stays that
// of the small image, so nothing that large is ever allocated.
QByteArray withDeclaredSize(QByteArray jpeg, int width, int height)
{
    const qsizetype frame = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    if (frame < 0)
        return {};
    QByteArray size;
    appendBigEndian(size, static_cast<quint32>(height), 2);
    appendBigEndian(size, static_cast<quint32>(width), 2);
    jpeg.replace(frame + 5, 4, size);
    return jpeg;
}

template<typename Predicate>
bool waitUntil(Predicate done)
{
    return QTest::qWaitFor(done, 30000);
}

// A named pipe posing as a photo file: the worker that reads it blocks
// until the test releases it, which holds the worker at a known point
// without any timing.
class Gate
{
public:
    explicit Gate(const QString &path)
        : _path(path)
    {
        if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
            ADD_FAILURE() << "mkfifo failed";
    }
    ~Gate() { release(); }
    const QString &path() const { return _path; }

    // Opening the write end succeeds only once a reader has the pipe open:
    // then a worker has taken this request and waits for its bytes.
    bool waitUntilReached()
    {
        return waitUntil([this] {
            _fd = ::open(QFile::encodeName(_path).constData(), O_WRONLY | O_NONBLOCK);
            return _fd >= 0;
        });
    }
    // Lets the worker read a few bytes that are no image, then end of file.
    void release()
    {
        if (_fd < 0)
            return;
        const char bytes[] = "not an image";
        if (::write(_fd, bytes, sizeof bytes) < 0)
            ADD_FAILURE() << "write to the pipe failed";
        ::close(_fd);
        _fd = -1;
    }

private:
    QString _path;
    int _fd = -1;
};

class ThumbnailLoaderTest : public ::testing::Test
{
protected:
    // No worker outlives a test to read from its removed directory.
    void TearDown() override { ThumbnailLoader::waitForDecodes(); }

    QString photo(const QString &name, int width, int height)
    {
        return writeFile(_dir, name, encode(markedImage(width, height), "JPEG"));
    }

    TestDir _dir;
};

// Names of the files ready() reported, in order.
class ReadyLog : public QObject
{
public:
    explicit ReadyLog(ThumbnailLoader &loader)
    {
        connect(&loader, &ThumbnailLoader::ready, this,
                [this](const QString &path, int) { names.append(QFileInfo(path).fileName()); });
    }
    QStringList names;
};

} // namespace

TEST_F(ThumbnailLoaderTest, ThumbnailCoversTheSquareWithoutEnlarging)
{
    struct Case
    {
        const char *format;
        QSize stored;
        int edge;
        QSize expected;
    };
    const Case cases[] = {
        {"JPEG", {1600, 1200}, 300, {400, 300}},
        {"JPEG", {1200, 1600}, 300, {300, 400}},
        {"JPEG", {1000, 1000}, 256, {256, 256}},
        // The longer side rounds up, so the shorter side is never short.
        {"JPEG", {1001, 333}, 100, {301, 100}},
        {"JPEG", {300, 200}, 300, {300, 200}},
        {"JPEG", {250, 250}, 250, {250, 250}},
        {"PNG", {640, 480}, 120, {160, 120}},
        {"PNG", {90, 400}, 120, {90, 400}},
    };
    for (const Case &c : cases) {
        const QString label = QStringLiteral("%1 %2x%3 edge %4")
                                  .arg(QLatin1String(c.format))
                                  .arg(c.stored.width())
                                  .arg(c.stored.height())
                                  .arg(c.edge);
        const QString path = writeFile(_dir, QStringLiteral("photo.") + QString::fromLatin1(c.format).toLower(),
                                       encode(markedImage(c.stored.width(), c.stored.height()), c.format));
        QString error;
        const QImage image = ThumbnailLoader::decodeThumbnail(path, c.edge, kNoLimit, &error);
        EXPECT_EQ(image.size(), c.expected) << label.toStdString() << " " << error.toStdString();
        EXPECT_TRUE(isRed(image.pixelColor(2, 2))) << label.toStdString();
    }
}

TEST_F(ThumbnailLoaderTest, ExifOrientationTurnsThePictureBeforeItIsScaled)
{
    // Stored 600x400 with red in its top-left corner; where the red ends up
    // shows the transform, the size shows that it was scaled in the file's
    // own orientation (a size worked out upright would stretch it).
    struct Case
    {
        int orientation;
        QSize thumbnail;
        QPoint red;
        bool intel = false;
    };
    const Case cases[] = {
        {1, {150, 100}, {5, 5}},    {2, {150, 100}, {144, 5}}, {3, {150, 100}, {144, 94}},
        {4, {150, 100}, {5, 94}},   {5, {100, 150}, {5, 5}},   {6, {100, 150}, {94, 5}},
        {7, {100, 150}, {94, 144}}, {8, {100, 150}, {5, 144}}, {6, {100, 150}, {94, 5}, true},
        {9, {150, 100}, {5, 5}}, // not an orientation: left as stored
    };
    const QByteArray jpeg = encode(markedImage(600, 400), "JPEG");
    for (const Case &c : cases) {
        const QString path =
            writeFile(_dir, QStringLiteral("turned.jpg"), withOrientation(jpeg, c.orientation, c.intel));
        const QImage thumbnail = ThumbnailLoader::decodeThumbnail(path, 100, kNoLimit);
        EXPECT_EQ(thumbnail.size(), c.thumbnail) << "orientation " << c.orientation;
        EXPECT_TRUE(isRed(thumbnail.pixelColor(c.red))) << "orientation " << c.orientation;

        const QImage full = ThumbnailLoader::decodeFull(path, kNoLimit);
        EXPECT_EQ(full.size(), c.thumbnail * 4) << "orientation " << c.orientation;
    }
}

TEST_F(ThumbnailLoaderTest, FilesThatCannotBeShownAreRefusedWithAReason)
{
    const QByteArray jpeg = encode(markedImage(800, 600), "JPEG");
    const QByteArray progressive = encode(markedImage(800, 600), "JPEG", true);
    const QByteArray png = encode(markedImage(800, 600), "PNG");
    struct Case
    {
        const char *name;
        QByteArray bytes;
        qint64 maxPixels;
        const char *reason; // nullptr: decodes
    };
    const Case cases[] = {
        {"text.jpg", "just some text", kNoLimit, "No image decoder recognises the file"},
        {"empty.jpg", "", kNoLimit, "The file is empty"},
        {"truncated.jpg", jpeg.left(jpeg.size() / 2), kNoLimit, "The JPEG file is truncated"},
        {"truncated_progressive.jpg", progressive.left(progressive.size() * 3 / 4), kNoLimit,
         "The JPEG file is truncated"},
        {"truncated.png", png.left(png.size() / 2), kNoLimit, "The image cannot be decoded"},
        {"declared_huge.jpg", withDeclaredSize(jpeg, 60000, 50000), kNoLimit,
         "The image is too large: 60000 x 50000 pixels"},
        {"over_limit.jpg", jpeg, 800 * 600 - 1, "The image is too large: 800 x 600 pixels"},
        {"at_limit.jpg", jpeg, 800 * 600, nullptr},
        {"progressive.jpg", progressive, kNoLimit, nullptr},
        // Bytes after the end of the image (some cameras append data).
        {"trailer.jpg", jpeg + QByteArray(5000, '\xFF') + "trailer", kNoLimit, nullptr},
        {"exif.jpg", withOrientation(jpeg, 1), kNoLimit, nullptr},
        {"grey.jpg", encode(markedImage(800, 600).convertToFormat(QImage::Format_Grayscale8), "JPEG"), kNoLimit,
         nullptr},
        {"header_only.jpg", jpeg.left(2) + "\xFF\xD9", kNoLimit, "The image size cannot be read"},
        // Qt has a reader for it, but a drawing is no photo (and may name
        // local files).
        {"drawing.jpg",
         R"(<svg xmlns="http://www.w3.org/2000/svg" width="800" height="600"><rect width="800" height="600"/></svg>)",
         kNoLimit, "No image decoder recognises the file"},
    };
    for (const Case &c : cases) {
        const QString path = writeFile(_dir, QLatin1String(c.name), c.bytes);
        QString thumbnailError;
        QString fullError;
        const QImage thumbnail = ThumbnailLoader::decodeThumbnail(path, 100, c.maxPixels, &thumbnailError);
        const QImage full = ThumbnailLoader::decodeFull(path, c.maxPixels, &fullError);
        if (!c.reason) {
            EXPECT_EQ(thumbnail.size(), QSize(134, 100)) << c.name << " " << thumbnailError.toStdString();
            EXPECT_EQ(full.size(), QSize(800, 600)) << c.name << " " << fullError.toStdString();
            continue;
        }
        EXPECT_TRUE(thumbnail.isNull()) << c.name;
        EXPECT_TRUE(full.isNull()) << c.name;
        EXPECT_TRUE(thumbnailError.startsWith(QLatin1String(c.reason)))
            << c.name << ": " << thumbnailError.toStdString();
        EXPECT_EQ(fullError, thumbnailError) << c.name;
    }

    QString missing;
    EXPECT_TRUE(
        ThumbnailLoader::decodeThumbnail(_dir.filePath(QStringLiteral("gone.jpg")), 100, kNoLimit, &missing).isNull());
    EXPECT_TRUE(missing.startsWith(QLatin1String("The file cannot be opened"))) << missing.toStdString();
}

TEST_F(ThumbnailLoaderTest, ProgressiveThumbnailMatchesTheBaselineEncodingOfThePicture)
{
    // Both encodings hold the same quantised coefficients, only ordered
    // differently; at an eighth of the size the progressive file is decoded
    // from its DC scans alone. The luma is textured, which a block taken
    // from the wrong place would show; the colour changes smoothly, as in
    // photos, where the 4:2:0 chroma interpolated between blocks stays
    // within a few levels of the one drawn from their coefficients.
    QImage picture(1600, 1200, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            const int texture = ((x / 7) ^ (y / 5)) & 0x3F;
            line[x] = qRgb(20 + x * 150 / 1600 + texture, 20 + y * 150 / 1200 + texture, 100 + texture);
        }
    }
    const QString baseline = writeFile(_dir, QStringLiteral("baseline.jpg"), encode(picture, "JPEG"));
    const QString progressive = writeFile(_dir, QStringLiteral("progressive.jpg"), encode(picture, "JPEG", true));
    for (const int edge : {150, 300}) {
        QString error;
        const QImage fromBaseline = ThumbnailLoader::decodeThumbnail(baseline, edge, kNoLimit, &error);
        const QImage fromProgressive = ThumbnailLoader::decodeThumbnail(progressive, edge, kNoLimit, &error);
        ASSERT_FALSE(fromBaseline.isNull()) << error.toStdString();
        EXPECT_EQ(fromBaseline.size(), QSize(edge * 4 / 3, edge));
        ASSERT_EQ(fromProgressive.size(), fromBaseline.size());
        const ImageDifference d = compareImages(fromProgressive, fromBaseline);
        EXPECT_LE(d.mean, 0.5) << "edge " << edge;
        EXPECT_LE(d.max, 4) << "edge " << edge;
    }
}

TEST_F(ThumbnailLoaderTest, LoaderDeliversThumbnailsAndRemembersBrokenFiles)
{
    const QString good = photo(QStringLiteral("good.jpg"), 400, 300);
    const QString bad = writeFile(_dir, QStringLiteral("bad.jpg"), "not an image");
    const QString missing = _dir.filePath(QStringLiteral("missing.jpg"));
    ThumbnailLoader loader;
    ReadyLog log(loader);

    for (const QString &path : {good, bad, missing, good})
        loader.request(path, 150);
    ASSERT_TRUE(waitUntil([&] { return log.names.size() == 3; }));
    ThumbnailLoader::waitForDecodes();
    QCoreApplication::processEvents();
    // Asked twice while in flight, decoded once.
    EXPECT_EQ(log.names.count(QStringLiteral("good.jpg")), 1);

    EXPECT_EQ(loader.cached(good, 150).size(), QSize(200, 150));
    EXPECT_FALSE(loader.isBroken(good, 150));
    EXPECT_TRUE(loader.cached(good, 80).isNull()) << "another size is another thumbnail";
    for (const QString &path : {bad, missing}) {
        EXPECT_TRUE(loader.isBroken(path, 150));
        EXPECT_TRUE(loader.cached(path, 150).isNull());
        EXPECT_FALSE(loader.brokenReason(path, 150).isEmpty());
    }
    EXPECT_EQ(loader.cachedBytes(), loader.cached(good, 150).sizeInBytes());

    // Cached and broken files are not decoded again.
    for (const QString &path : {good, bad, missing})
        loader.request(path, 150);
    ThumbnailLoader::waitForDecodes();
    QCoreApplication::processEvents();
    EXPECT_EQ(log.names.size(), 3);
}

TEST_F(ThumbnailLoaderTest, CacheEvictsTheLeastRecentlyUsedBeyondItsBytes)
{
    // Each thumbnail is 100x100 RGB32: 40000 bytes; two fit.
    ThumbnailLoader::Options options;
    options.cacheBytes = 100'000;
    ThumbnailLoader loader(options);
    ReadyLog log(loader);
    const QString a = photo(QStringLiteral("a.jpg"), 200, 200);
    const QString b = photo(QStringLiteral("b.jpg"), 200, 200);
    const QString c = photo(QStringLiteral("c.jpg"), 200, 200);
    auto load = [&](const QString &path) {
        const qsizetype before = log.names.size();
        loader.request(path, 100);
        return waitUntil([&] { return log.names.size() == before + 1; });
    };

    ASSERT_TRUE(load(a));
    ASSERT_TRUE(load(b));
    ASSERT_EQ(loader.cachedBytes(), 80'000);
    // Looking at a makes b the least recently used.
    EXPECT_FALSE(loader.cached(a, 100).isNull());
    ASSERT_TRUE(load(c));
    EXPECT_FALSE(loader.cached(a, 100).isNull());
    EXPECT_TRUE(loader.cached(b, 100).isNull());
    EXPECT_FALSE(loader.cached(c, 100).isNull());
    EXPECT_EQ(loader.cachedBytes(), 80'000);

    // An evicted thumbnail is decoded again on request.
    ASSERT_TRUE(load(b));
    EXPECT_FALSE(loader.cached(b, 100).isNull());
    EXPECT_TRUE(loader.cached(a, 100).isNull());

    // A thumbnail larger than the whole cache is still kept, alone.
    ASSERT_TRUE(load(photo(QStringLiteral("big.jpg"), 800, 800)));
    EXPECT_FALSE(loader.cached(_dir.filePath(QStringLiteral("big.jpg")), 100).isNull());
    loader.request(_dir.filePath(QStringLiteral("big.jpg")), 400);
    ASSERT_TRUE(waitUntil([&] { return !loader.cached(_dir.filePath(QStringLiteral("big.jpg")), 400).isNull(); }));
    EXPECT_EQ(loader.cachedBytes(), 400 * 400 * 4);
}

TEST_F(ThumbnailLoaderTest, NewestRequestsComeFirstAndCancelledOnesNeverDeliver)
{
    ThumbnailLoader::Options options;
    options.threads = 1;
    ThumbnailLoader loader(options);
    ReadyLog log(loader);
    const QString b = photo(QStringLiteral("b.jpg"), 200, 200);
    const QString c = photo(QStringLiteral("c.jpg"), 200, 200);
    const QString d = photo(QStringLiteral("d.jpg"), 200, 200);
    const QString e = photo(QStringLiteral("e.jpg"), 200, 200);

    {
        Gate gate(_dir.filePath(QStringLiteral("gate1")));
        loader.request(gate.path(), 100);
        ASSERT_TRUE(gate.waitUntilReached());
        // The only worker is busy: these wait in the queue.
        loader.request(b, 100);
        loader.request(c, 100);
        loader.request(d, 100);
        loader.cancel(c, 100);
        loader.request(b, 100); // scrolled back into view: to the front
        gate.release();
        ASSERT_TRUE(waitUntil([&] { return log.names.size() == 3; }));
    }
    ThumbnailLoader::waitForDecodes();
    QCoreApplication::processEvents();
    EXPECT_EQ(log.names, QStringList({"gate1", "b.jpg", "d.jpg"}));
    EXPECT_TRUE(loader.isBroken(_dir.filePath(QStringLiteral("gate1")), 100));
    EXPECT_TRUE(loader.cached(c, 100).isNull());
    EXPECT_FALSE(loader.isBroken(c, 100));

    log.names.clear();
    {
        Gate gate(_dir.filePath(QStringLiteral("gate2")));
        loader.request(gate.path(), 100);
        ASSERT_TRUE(gate.waitUntilReached());
        loader.request(c, 100);
        loader.request(e, 100);
        loader.cancelAll();
        // Cancelling what already runs changes nothing.
        loader.cancel(gate.path(), 100);
        gate.release();
        ASSERT_TRUE(waitUntil([&] { return log.names.size() == 1; }));
    }
    ThumbnailLoader::waitForDecodes();
    QCoreApplication::processEvents();
    EXPECT_EQ(log.names, QStringList({"gate2"}));

    // A cancelled request can be made again.
    loader.request(c, 100);
    ASSERT_TRUE(waitUntil([&] { return !loader.cached(c, 100).isNull(); }));
}

TEST_F(ThumbnailLoaderTest, LoaderCanBeDeletedWhileDecodesRun)
{
    ThumbnailLoader::Options options;
    options.threads = 2;
    auto *loader = new ThumbnailLoader(options);
    QPointer<ThumbnailLoader> watched(loader);
    Gate gate(_dir.filePath(QStringLiteral("gate")));
    loader->request(gate.path(), 100);
    ASSERT_TRUE(gate.waitUntilReached());
    for (int i = 0; i < 6; ++i)
        loader->request(photo(QStringLiteral("p%1.jpg").arg(i), 600, 400), 100);
    QSignalSpy ready(loader, &ThumbnailLoader::ready);

    delete loader;
    // The held worker finishes after the loader is gone, the other one
    // possibly in the middle of a decode; their results go nowhere.
    gate.release();
    ThumbnailLoader::waitForDecodes();
    QCoreApplication::processEvents();
    EXPECT_TRUE(watched.isNull());
    EXPECT_EQ(ready.count(), 0);
}
