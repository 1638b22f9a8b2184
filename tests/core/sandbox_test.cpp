/*
 * Checks the sandbox that imitates the remote GIS service: a seeded dataset of two layers with
 * features and photo attachments, the JPEG bytes made for each attachment, the parser for fault
 * specifications, and the HTTP server that serves them. The dataset test walks every feature and
 * attachment of a SandboxDataset and compares it with a second build from the same options. The
 * photo test renders each attachment through SandboxPhotos, with and without a cache directory,
 * and inspects the EXIF tags and the pixels. The server test drives a SandboxFixture over httplib
 * with faults injected, so its requests must run in the order written, because fault and token
 * counters carry from one request to the next.
 */
#include "sandbox/sandbox_dataset.h"
#include "sandbox/sandbox_gis.h"
#include "sandbox/sandbox_photos.h"
#include "support/sandbox_fixture.h"
#include "support/temp_dir.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <exiv2/exiv2.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Json = nlohmann::ordered_json;

// Starts from the fixture's small options and raises the counts to 30 features and 60 photos per
// layer, across which the rarer variants counted in the tests below must each occur at least once.
SandboxOptions photoOptions()
{
    SandboxOptions options = SandboxFixture::smallOptions();
    options.featuresPerLayer = 30;
    options.photosPerLayer = 60;
    return options;
}

// Opens the JPEG from memory with Exiv2 and returns the named EXIF tag as text, or an empty string
// when the tag is absent; callers read empty as "not present", e.g. a photo without GPS.
QString exifValue(const QByteArray &jpeg, const char *key)
{
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(jpeg.constData()),
                                           static_cast<long>(jpeg.size()));
    image->readMetadata();
    const auto it = image->exifData().findKey(Exiv2::ExifKey(key));
    return it == image->exifData().end() ? QString() : QString::fromStdString(it->toString());
}

// An 8×8 grey thumbnail: near copies stay close to their original, other
// photos do not.
QList<int> thumbnail(const QByteArray &jpeg)
{
    // setAutoTransform applies the EXIF orientation, so a rotated original and its near copy are
    // compared in the same upright position.
    QBuffer buffer;
    buffer.setData(jpeg);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoTransform(true);
    // Scaling ignores the aspect ratio, so every photo yields exactly 64 grey values whatever its
    // size or rotation.
    const QImage small = reader.read()
                             .scaled(8, 8, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_Grayscale8);
    QList<int> values;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            values.append(qGray(small.pixel(x, y)));
    return values;
}

// Mean absolute difference per grey value, from 0 for identical lists to 255; e.g. thumbnails that
// differ by 10 in half of their 64 pixels and match elsewhere give 320 / 64 = 5. Both lists must
// have the same length, which thumbnail guarantees with 64.
double distance(const QList<int> &a, const QList<int> &b)
{
    double sum = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        sum += std::abs(a.at(i) - b.at(i));
    return sum / static_cast<double>(a.size());
}

} // namespace

// Builds the dataset twice with one seed and once with seed 8: the same seed must give
// byte-identical properties, and the other seed different data.
TEST(SandboxDataset, SameSeedSameDataShapedLikeTheService)
{
    const SandboxOptions options = photoOptions();
    const SandboxDataset dataset(options);
    const SandboxDataset again(options);
    SandboxOptions otherSeed = options;
    otherSeed.seed = 8;
    const SandboxDataset other(otherSeed);

    // Layer ids, names and label fields are fixed values, not drawn from the seed.
    ASSERT_EQ(dataset.layers().size(), 2);
    EXPECT_EQ(dataset.layers()[0].layerId, 101);
    EXPECT_EQ(dataset.layers()[0].name, QStringLiteral("Utility Poles"));
    EXPECT_EQ(dataset.layers()[0].labelField, QStringLiteral("pole_number"));
    EXPECT_EQ(dataset.layers()[1].layerId, 102);
    EXPECT_EQ(dataset.layers()[1].labelField, QStringLiteral("asset_tag"));

    // Each counter must end above zero, so the dataset covers text primary ids, attachments no
    // photo field points to, missing and zero camera positions, and attachments without an upload
    // flag.
    int textPrimaryIds = 0, unreferenced = 0, noPosition = 0, zeroPosition = 0, noUpload = 0;
    QSet<QString> areas, photoTypes;
    for (qsizetype l = 0; l < 2; ++l) {
        const SandboxLayer &layer = dataset.layers()[l];
        ASSERT_EQ(layer.features.size(), options.featuresPerLayer);
        QStringList photoFields;
        for (const SandboxField &field : layer.fields) {
            // Types are compared in lower case, so any casing of "photo" counts; photoTypes keeps
            // the spellings as written and must end with at least three, so the dataset mixes
            // casings.
            if (field.type.toLower() == QLatin1String("photo")) {
                photoFields.append(field.name);
                photoTypes.insert(field.type);
            }
        }
        ASSERT_EQ(photoFields.size(), 3);
        qsizetype attachments = 0;
        for (qsizetype f = 0; f < layer.features.size(); ++f) {
            const SandboxFeature &feature = layer.features[f];
            EXPECT_EQ(feature.properties.dump(), again.layers()[l].features[f].properties.dump());
            areas.insert(feature.area);
            textPrimaryIds += feature.properties["geoloomfid"].is_string() ? 1 : 0;
            int filled = 0;
            QSet<qint64> referenced;
            for (const QString &name : photoFields) {
                // A photo field is filled when it holds a non-empty string or a number; both forms
                // carry an attachment id, the string one parsed with std::stoll, so "1000001" and
                // 1000001 name the same attachment.
                const Json &value = feature.properties.value(name.toStdString(), Json());
                if ((value.is_string() && !value.get<std::string>().empty()) || value.is_number()) {
                    ++filled;
                    referenced.insert(value.is_number() ? value.get<qint64>() : std::stoll(value.get<std::string>()));
                }
            }
            EXPECT_LE(filled, 3);
            for (const Json &attachment : feature.attachments) {
                ++attachments;
                const qint64 id = attachment["attachmentId"].get<qint64>();
                // For a referenced attachment, its description names the field that points at it,
                // and that field must hold the id in the same form, number or string, that it
                // already uses.
                if (referenced.contains(id)) {
                    const std::string field = attachment["description"].get<std::string>();
                    EXPECT_EQ(feature.properties[field],
                              feature.properties[field].is_number() ? Json(id) : Json(std::to_string(id)));
                } else {
                    ++unreferenced;
                }
                noPosition += attachment.contains("cameraPosition") ? 0 : 1;
                // Counted apart from a missing cameraPosition: the position is present but its
                // latitude is 0.
                zeroPosition +=
                    attachment.contains("cameraPosition") && attachment["cameraPosition"]["latitude"] == 0 ? 1 : 0;
                noUpload += attachment.contains("uploaded") ? 0 : 1;
                // Every attachment id must have a photo recipe in the dataset.
                ASSERT_NE(dataset.photo(id), nullptr);
            }
        }
        // The attachments of all features of a layer add up to photosPerLayer, here 60.
        EXPECT_EQ(attachments, options.photosPerLayer);
    }
    // Four distinct areas across both layers together.
    EXPECT_EQ(areas.size(), 4);
    EXPECT_GE(photoTypes.size(), 3);
    EXPECT_GT(textPrimaryIds, 0);
    EXPECT_GT(unreferenced, 0);
    EXPECT_GT(noPosition, 0);
    EXPECT_GT(zeroPosition, 0);
    EXPECT_GT(noUpload, 0);
    // The first two features of the first layer are joined before comparing, so one feature that
    // happens to match does not fail the test.
    EXPECT_NE(dataset.layers()[0].features[0].properties.dump() + dataset.layers()[0].features[1].properties.dump(),
              other.layers()[0].features[0].properties.dump() + other.layers()[0].features[1].properties.dump());
}

// Renders every attachment twice, once without and once with a cache directory, and requires
// identical bytes, so caching must not change the output.
TEST(SandboxPhotos, JpegsWithExifExactAndNearDuplicates)
{
    const SandboxOptions options = photoOptions();
    const SandboxDataset dataset(options);
    SandboxPhotos photos(dataset, options);
    TestDir cache;
    SandboxOptions cached = options;
    cached.cacheDir = cache.path();
    SandboxPhotos cachedPhotos(dataset, cached);

    int rotated = 0, progressive = 0, withGps = 0, exact = 0, near = 0;
    QList<QList<int>> originals;
    for (const qint64 id : dataset.attachmentIds()) {
        SCOPED_TRACE(id);
        const SandboxPhotoSpec &recipe = *dataset.photo(id);
        const QByteArray jpeg = photos.bytes(id);
        // Every photo starts with the JPEG start-of-image marker.
        ASSERT_TRUE(jpeg.startsWith("\xFF\xD8"));
        EXPECT_EQ(cachedPhotos.bytes(id), jpeg);

        // An exact copy must match its source byte for byte; no other checks apply to it.
        if (recipe.kind == SandboxPhotoSpec::Kind::ExactCopy) {
            ++exact;
            EXPECT_EQ(jpeg, photos.bytes(recipe.sourceId));
            continue;
        }
        // A near copy carries the camera EXIF of its source recipe, not its own, so Make, Model
        // and DateTimeOriginal are checked against the source; other photos are checked against
        // themselves.
        const SandboxPhotoSpec &camera =
            recipe.kind == SandboxPhotoSpec::Kind::NearCopy ? *dataset.photo(recipe.sourceId) : recipe;
        EXPECT_EQ(exifValue(jpeg, "Exif.Image.Make"), camera.make);
        EXPECT_EQ(exifValue(jpeg, "Exif.Image.Model"), camera.model);
        // EXIF dates use colons in the date part, e.g. "2021:03:04 10:05:00".
        EXPECT_EQ(exifValue(jpeg, "Exif.Photo.DateTimeOriginal"),
                  camera.taken.toString(QStringLiteral("yyyy:MM:dd HH:mm:ss")));
        withGps += exifValue(jpeg, "Exif.GPSInfo.GPSLatitude").isEmpty() ? 0 : 1;
        // FF C2 is the JPEG start-of-frame marker for progressive encoding; at least one photo
        // must contain it.
        progressive += jpeg.contains("\xFF\xC2") ? 1 : 0;

        const QImage stored = QImage::fromData(jpeg, "jpeg");
        ASSERT_FALSE(stored.isNull());
        const int orientation = exifValue(jpeg, "Exif.Image.Orientation").toInt();
        if (orientation != 1)
            ++rotated;
        // Orientations 6 and 8 store the pixels a quarter turn round, so the stored width equals
        // the configured height; e.g. with a photoSize of 640×480 a sideways original is stored
        // 480 wide.
        const bool sideways = orientation == 6 || orientation == 8;
        if (recipe.kind == SandboxPhotoSpec::Kind::Original) {
            EXPECT_EQ(orientation, recipe.orientation);
            EXPECT_EQ(stored.width(), sideways ? options.photoSize.height() : options.photoSize.width());
            originals.append(thumbnail(jpeg));
        } else {
            ++near;
            // A near copy has different bytes from its source, yet its upright thumbnail stays
            // within a mean difference of 14 grey levels.
            EXPECT_NE(jpeg, photos.bytes(recipe.sourceId));
            EXPECT_LT(distance(thumbnail(jpeg), thumbnail(photos.bytes(recipe.sourceId))), 14.0);
        }
    }
    EXPECT_GT(rotated, 0);
    EXPECT_GT(progressive, 0);
    EXPECT_GT(withGps, 0);
    EXPECT_GT(exact, 0);
    EXPECT_GT(near, 0);
    // Different photos look different (their perceptual hashes must differ).
    int alike = 0;
    // Only neighbouring originals in attachment order are compared, and at most one pair in ten
    // may fall under the same threshold of 14; e.g. with 40 originals at most 4 pairs.
    for (qsizetype i = 1; i < originals.size(); ++i)
        alike += distance(originals.at(i - 1), originals.at(i)) < 14.0 ? 1 : 0;
    EXPECT_LE(alike, originals.size() / 10);
}

TEST(SandboxFault, ParsesEveryFormAndRejectsBadOnes)
{
    // Form "status:pattern:code:times"; the pattern is a regular expression and keeps its
    // backslashes as written.
    const SandboxFault status = SandboxFault::parse(QStringLiteral("status:/attributes/\\d+:500:2"));
    EXPECT_EQ(status.kind, SandboxFault::Kind::Status);
    EXPECT_EQ(status.pathPattern, QStringLiteral("/attributes/\\d+"));
    EXPECT_EQ(status.status, 500);
    EXPECT_EQ(status.times, 2);
    // With no count after the status, the colons before it stay in the pattern, giving "a:b", and
    // times is -1.
    const SandboxFault always = SandboxFault::parse(QStringLiteral("status:a:b:413"));
    EXPECT_EQ(always.pathPattern, QStringLiteral("a:b"));
    EXPECT_EQ(always.times, -1);
    // retry-after takes a path and a number of seconds and always answers status 429.
    const SandboxFault retry = SandboxFault::parse(QStringLiteral("retry-after:/chat:3"));
    EXPECT_EQ(retry.status, 429);
    EXPECT_EQ(retry.retryAfterSeconds, 3);
    const SandboxFault drop = SandboxFault::parse(QStringLiteral("drop:/attachments/:4"));
    EXPECT_EQ(drop.kind, SandboxFault::Kind::Drop);
    EXPECT_EQ(drop.times, 4);
    EXPECT_EQ(SandboxFault::parse(QStringLiteral("expire-after:5")).calls, 5);
    EXPECT_EQ(SandboxFault::parse(QStringLiteral("refresh-token")).kind, SandboxFault::Kind::RefreshToken);

    // Rejected, in order: no status, a status of 99, a pattern that is not a valid regular
    // expression, an empty drop pattern, a non-numeric call count, an unknown kind, and a count of
    // 0.
    for (const char *bad :
         {"status:/x", "status:/x:99", "status:(:500", "drop:", "expire-after:x", "explode", "status:/x:500:0"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(SandboxFault::parse(QString::fromUtf8(bad)), std::invalid_argument);
    }
}

// Injects a 503 for the first two requests to a params path and expires the token after three
// calls.
TEST(SandboxServer, AnswersPagesTokensAndFaultsLikeTheService)
{
    SandboxOptions options = SandboxFixture::smallOptions();
    options.faults = {SandboxFault::parse(QStringLiteral("status:/params/:503:2")),
                      SandboxFault::parse(QStringLiteral("expire-after:3"))};
    SandboxFixture sandbox(options);
    httplib::Client client("127.0.0.1", sandbox.server().port());
    const std::string token = sandbox.token().toStdString();

    // Login with a wrong password and login with no password both answer 411, the same status as a
    // request with no token below.
    EXPECT_EQ(client.Get("/api/v1/auth/login?email=demo%40vistaline.example&password=nope")->status, 411);
    EXPECT_EQ(client.Get("/api/v1/auth/login?email=demo%40vistaline.example")->status, 411);
    // The fault is applied before the token check: the first two requests get 503 even without a
    // token, and only the third reaches normal handling.
    EXPECT_EQ(client.Get("/api/v1/params/layer/101/fields")->status, 503); // fault, first time
    EXPECT_EQ(client.Get("/api/v1/params/layer/101/fields")->status, 503); // and second
    EXPECT_EQ(client.Get("/api/v1/params/layer/101/fields")->status, 411); // no token
    EXPECT_EQ(client.Get("/api/v1/params/layer/101/fields?token=forged")->status, 400);

    // The reference list is the dataset's own filtered features for layer 101, in order.
    const auto all = sandbox.gis().dataset().matching(101, QStringLiteral("DISTRICT"));
    ASSERT_GE(all.size(), 3);
    // start is 1-based: start=3 with limit=2 must return all.at(2) first and min(2, n − 2)
    // features; e.g. with 5 matches features 3 and 4 come back, with 3 matches only one.
    const auto page = client.Get("/api/v1/attributes/101/unsorted?token=" + token
                                 + "&filterString=DISTRICT&showAttachments=yes&skipGeometries=true&start=3&limit=2");
    ASSERT_EQ(page->status, 200);
    const Json json = Json::parse(page->body);
    const Json &features = json["result"]["geomResult"]["features"];
    ASSERT_EQ(features.size(), std::min<size_t>(2, all.size() - 2));
    EXPECT_EQ(features[0]["properties"].dump(), all.at(2)->properties.dump());
    EXPECT_EQ(json["resultInfo"]["totalResults"], all.size());
    // totalPages is n / 2 rounded up, the page size being the limit; e.g. 5 matches give 3 pages.
    EXPECT_EQ(json["resultInfo"]["totalPages"], (all.size() + 1) / 2);
    // The response must not echo the API token.
    EXPECT_FALSE(json.contains("apiToken"));

    // The photo path is layer id, the recipe's primary id, then the attachment id.
    const SandboxPhotoSpec &recipe = *sandbox.gis().dataset().photo(1000001);
    const std::string photoPath =
        "/api/v1/attachments/file/101/" + std::to_string(recipe.primaryId) + "/1000001?token=" + token;
    const auto photo = client.Get(photoPath);
    ASSERT_EQ(photo->status, 200);
    EXPECT_EQ(photo->get_header_value("Content-Type"), "image/jpeg");
    EXPECT_EQ(QByteArray::fromStdString(photo->body), sandbox.gis().photos().bytes(1000001));
    // The same attachment asked for under layer 102 is not found.
    EXPECT_EQ(
        client.Get("/api/v1/attachments/file/102/" + std::to_string(recipe.primaryId) + "/1000001?token=" + token)
            ->status,
        404);
    // The token has served three calls; the fourth finds it expired.
    EXPECT_EQ(client.Get(photoPath)->status, 412);
}
