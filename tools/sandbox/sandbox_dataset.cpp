/*
 * Generates the sandbox content from the two-entry layer table kLayers. Each recipe becomes a
 * layer whose features and attachments are drawn from a SandboxRandom seeded by options.seed and
 * the layer id. LayerBuild carries the per-layer state (random stream, next attachment id, photos
 * still to hand out, photos that can be copied) through _buildFeature and _buildPhoto. Every photo
 * recipe is stored in _photos and indexed by attachment id in _photoIndex. Because each layer
 * draws from its own stream in a fixed order, adding, removing or reordering any draw changes the
 * data of every later feature of that layer, but not the other layer.
 */
#include "sandbox/sandbox_dataset.h"

#include "sandbox/sandbox_random.h"

#include <algorithm>
#include <cmath>

namespace {

using Json = nlohmann::ordered_json;

// A make and model pair copied into a photo recipe.
struct Camera
{
    const char *make;
    const char *model;
};

const Camera kCameras[] = {
    {"Apple", "iPhone 12"}, {"samsung", "SM-G991B"}, {"Canon", "Canon EOS 80D"},
    {"Google", "Pixel 6"},  {"FUJIFILM", "X-T30"},
};

// Names that may fill an attachment's "uploaded.by".
const char *const kInspectors[] = {"a.jansen", "m.de.vries", "s.bakker", "k.visser", "r.smit"};

std::string text(const QString &value)
{
    return value.toStdString();
}

// A number rounded to a few decimals, as a service would send it.
double rounded(double value, int decimals)
{
    // For example rounded(12.3456, 2): scale is 100, round(1234.56) is 1235, giving 12.35.
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

} // namespace

// What sets one generated layer apart from the other: its names, its two
// descriptive attributes and how they are filled, and its three photo fields
// (their types spelled as inconsistently as real services spell them).
struct SandboxLayerRecipe
{
    qint64 layerId;
    const char *name;
    const char *labelField;
    const char *labelCaption;
    const char *labelPrefix; // label values are "{prefix}{1000 + feature index}"
    // Appended after the fixed fields; fillAttributes must write properties under these same
    // names, since keys that are not field names are dropped when the properties are reordered.
    SandboxField attributes[2];
    void (*fillAttributes)(Json &properties, SandboxRandom &random);
    // Exactly three; _buildFeature assumes indexes 0 to 2 throughout.
    SandboxField photoFields[3];
};

// Exists only while _buildLayer runs: it refers to that function's local layer and to its options.
struct SandboxDataset::LayerBuild
{
    const SandboxOptions &options;
    const SandboxLayerRecipe &recipe;
    SandboxLayer &layer;
    const QList<SandboxField> &photoFields;
    SandboxRandom random;
    // Incremented once per photo, so a layer's attachment ids are consecutive in generation order.
    qint64 nextAttachmentId = 0;
    int photosLeft = 0;
    // Only photos made as originals are added, so a copy is never the source of another copy.
    QList<qint64> originals; // photos that copies may be made of
};

namespace {

// Two draws, material then height; their order is part of the layer's deterministic sequence.
void poleAttributes(Json &properties, SandboxRandom &random)
{
    static const char *const materials[] = {"Wood", "Concrete", "Steel", "Composite"};
    properties["material"] = materials[random.below(4)];
    properties["height_m"] = rounded(random.between(6.0, 14.0), 2);
}

void lightAttributes(Json &properties, SandboxRandom &random)
{
    static const char *const lamps[] = {"LED", "Sodium", "Metal halide"};
    properties["lamp_type"] = lamps[random.below(3)];
    // Wattage is 20 plus ten times the value drawn by below(12).
    properties["wattage"] = 20 + 10 * random.below(12);
}

// Photo field names are unique only within a layer: "pole_photo" appears in both.
const SandboxLayerRecipe kLayers[] = {
    {101,
     "Utility Poles",
     "pole_number",
     "Pole Number",
     "P-",
     {{"material", "material", "STRING", 30, 0}, {"height_m", "Height (m)", "Double", 8, 2}},
     poleAttributes,
     {{"pole_photo", "Pole Photo", "Photo", 0, 0},
      {"base_photo", "BASE PHOTO", "photo", 0, 0},
      {"tag_photo", "tag photo", "PHOTO", 0, 0}}},
    {102,
     "Street Lights",
     "asset_tag",
     "ASSET TAG",
     "SL-",
     {{"lamp_type", "Lamp Type", "STRING", 30, 0}, {"wattage", "Wattage", "integer", 8, 0}},
     lightAttributes,
     {{"light_photo", "Light Photo", "Photo", 0, 0},
      {"pole_photo", "pole photo", "PHOTO", 0, 0},
      {"night_photo", "Night PHOTO", "photo", 0, 0}}},
};

} // namespace

SandboxDataset::SandboxDataset(const SandboxOptions &options)
{
    // Built in table order; each layer's position in _layers sets its id ranges.
    for (const SandboxLayerRecipe &recipe : kLayers)
        _buildLayer(options, recipe);
}

void SandboxDataset::_buildLayer(const SandboxOptions &options, const SandboxLayerRecipe &recipe)
{
    SandboxLayer layer;
    layer.layerId = recipe.layerId;
    layer.name = QString::fromLatin1(recipe.name);
    layer.labelField = QString::fromLatin1(recipe.labelField);
    // Fixed order: primary field, label, area, the two attributes, then the photo fields. Feature
    // properties are written in this order.
    layer.fields = {
        {QString::fromLatin1(kPrimaryField), QStringLiteral("GeoLoom FID"), QStringLiteral("Integer"), 10, 0},
        {layer.labelField, QString::fromLatin1(recipe.labelCaption), QStringLiteral("String"), 20, 0},
        {QStringLiteral("area"), QStringLiteral("Area"), QStringLiteral("string"), 50, 0},
        recipe.attributes[0],
        recipe.attributes[1],
    };
    const QList<SandboxField> photoFields(std::begin(recipe.photoFields), std::end(recipe.photoFields));
    layer.fields.append(photoFields);

    // Taken before this layer is appended, so the first layer has index 0.
    const int layerIndex = static_cast<int>(_layers.size());
    LayerBuild build{options,
                     recipe,
                     layer,
                     photoFields,
                     SandboxRandom(options.seed, static_cast<quint64>(recipe.layerId)),
                     (layerIndex + 1) * 1000000 + 1,
                     options.photosPerLayer,
                     {}};
    // Index 0 gives primary ids from 10001 and attachment ids from 1000001; index 1 gives 20001
    // and 2000001.
    const qint64 firstPrimaryId = (layerIndex + 1) * 10000 + 1;
    for (int i = 0; i < options.featuresPerLayer; ++i)
        layer.features.append(_buildFeature(build, i, firstPrimaryId + i));
    _layers.append(layer);
}

SandboxFeature SandboxDataset::_buildFeature(LayerBuild &build, int index, qint64 primaryId)
{
    SandboxRandom &random = build.random;
    const SandboxOptions &options = build.options;
    const QList<SandboxField> &photoFields = build.photoFields;
    SandboxFeature feature;
    feature.primaryId = primaryId;
    // The area index also sets the feature's base coordinates below.
    const int areaIndex = random.below(static_cast<int>(options.areas.size()));
    feature.area = options.areas.at(areaIndex);

    // Photos of this feature: around the mean that is left, so the layer
    // ends with exactly the requested number.
    const int featureCount = options.featuresPerLayer;
    // The last feature takes every remaining photo without the clamp, so it may have none or more
    // than six.
    int photoCount = build.photosLeft;
    if (index < featureCount - 1) {
        const double mean = static_cast<double>(build.photosLeft) / (featureCount - index);
        // Example: 100 photos left for 40 features at index 0 gives a mean of 2.5. The jitter
        // moves it to between 1.0 and 4.0, it is rounded, then clamped to at most min(100, 6).
        photoCount = static_cast<int>(std::lround(mean + random.between(-1.5, 1.5)));
        photoCount = std::clamp(photoCount, 0, std::min(build.photosLeft, 6));
    }
    build.photosLeft -= photoCount;
    // Photos beyond three cannot all be referenced by the three photo fields; with one to three
    // photos, a chance(15) draw still leaves one of them unreferenced.
    int unreferenced = 0;
    if (photoCount > 3)
        unreferenced = photoCount - 3;
    else if (photoCount > 0 && random.chance(15))
        unreferenced = 1;
    const int referenced = photoCount - unreferenced;

    // Which photo fields get a photo: `referenced` of them, in field order.
    QList<int> chosen = {0, 1, 2};
    // Drops random entries until `referenced` remain, keeping ascending order. For example, with
    // referenced 2, removing position 1 leaves {0, 2}.
    while (chosen.size() > referenced)
        chosen.removeAt(random.below(static_cast<int>(chosen.size())));

    Json properties = Json::object();
    // Some services send the primary id as text.
    if (index % 7 == 3)
        properties[kPrimaryField] = std::to_string(feature.primaryId);
    else
        properties[kPrimaryField] = feature.primaryId;
    if (random.chance(5))
        properties[build.recipe.labelField] = nullptr;
    else
        properties[build.recipe.labelField] = build.recipe.labelPrefix + std::to_string(1000 + index);
    properties["area"] = text(feature.area);
    build.recipe.fillAttributes(properties, random);

    // Area index 2 gives a base of 52.38, 4.95; features scatter up to 0.01 around it.
    const double baseLatitude = 52.30 + 0.04 * areaIndex;
    const double baseLongitude = 4.85 + 0.05 * areaIndex;
    const double featureLatitude = baseLatitude + random.between(-0.01, 0.01);
    const double featureLongitude = baseLongitude + random.between(-0.01, 0.01);

    feature.attachments = Json::array();
    QList<int> filledFields;
    // Referenced photos come first: photos 0 to referenced-1 take the chosen fields in order, and
    // the rest get fieldIndex -1.
    for (int photo = 0; photo < photoCount; ++photo) {
        const bool isReferenced = photo < referenced;
        const int fieldIndex = isReferenced ? chosen.at(photo) : -1;
        const qint64 attachmentId = build.nextAttachmentId++;
        feature.attachments.push_back(
            _buildPhoto(build, attachmentId, feature.primaryId, fieldIndex, featureLatitude, featureLongitude));
        if (isReferenced) {
            filledFields.append(fieldIndex);
            const std::string key = text(photoFields.at(fieldIndex).name);
            if (random.chance(70))
                properties[key] = attachmentId;
            else
                properties[key] = std::to_string(attachmentId);
        }
    }
    // For each photo field not pointing at a photo: a roll below 5 writes null, 5 to 7 writes an
    // empty string, and otherwise the key is left out.
    for (int field = 0; field < 3; ++field) {
        if (filledFields.contains(field))
            continue;
        const int roll = random.below(10);
        const std::string key = text(photoFields.at(field).name);
        if (roll < 5)
            properties[key] = nullptr;
        else if (roll < 8)
            properties[key] = "";
    }
    // Keep the properties in the order of the layer's fields.
    Json ordered = Json::object();
    // Rebuilds the object in field order; any property whose key is not a field name is lost here.
    for (const SandboxField &field : std::as_const(build.layer.fields)) {
        const std::string key = text(field.name);
        if (properties.contains(key))
            ordered[key] = properties[key];
    }
    feature.properties = ordered;
    return feature;
}

nlohmann::ordered_json SandboxDataset::_buildPhoto(LayerBuild &build, qint64 attachmentId, qint64 primaryId,
                                                   int fieldIndex, double featureLatitude, double featureLongitude)
{
    SandboxRandom &random = build.random;
    SandboxPhotoSpec recipe;
    recipe.attachmentId = attachmentId;
    recipe.layerId = build.layer.layerId;
    recipe.primaryId = primaryId;
    // Drawn first, so the photo's pixels depend only on this value and not on the draws that
    // follow.
    recipe.seed = random.next();
    // The first photo of a layer is always an original because no sources exist yet. After that,
    // rolls below 6 make an exact copy, 6 to 11 a near copy, and the rest originals that join the
    // source list.
    const int roll = random.below(100);
    if (!build.originals.isEmpty() && roll < 6) {
        recipe.kind = SandboxPhotoSpec::Kind::ExactCopy;
        recipe.sourceId = build.originals.at(random.below(static_cast<int>(build.originals.size())));
    } else if (!build.originals.isEmpty() && roll < 12) {
        recipe.kind = SandboxPhotoSpec::Kind::NearCopy;
        recipe.sourceId = build.originals.at(random.below(static_cast<int>(build.originals.size())));
        recipe.variation = static_cast<SandboxPhotoSpec::Variation>(random.below(3));
    } else {
        build.originals.append(attachmentId);
    }
    // Otherwise the recipe keeps its default orientation of 1.
    if (random.chance(15)) {
        static const int orientations[] = {3, 6, 8};
        recipe.orientation = orientations[random.below(3)];
    }
    recipe.progressive = random.chance(20);
    recipe.quality = random.between(80, 95);
    const Camera &camera = kCameras[random.below(5)];
    recipe.make = QString::fromLatin1(camera.make);
    recipe.model = QString::fromLatin1(camera.model);
    // The time the photo was taken lies up to 200 days after a fixed UTC start.
    recipe.taken = QDateTime(QDate(2024, 3, 1), QTime(7, 0), Qt::UTC).addSecs(random.between(0, 200 * 24 * 3600));
    // Without GPS the optional coordinates stay empty, and the camera position below falls back to
    // the feature's coordinates.
    if (random.chance(85)) {
        recipe.latitude = featureLatitude + random.between(-0.0002, 0.0002);
        recipe.longitude = featureLongitude + random.between(-0.0002, 0.0002);
        recipe.altitude = rounded(random.between(-2.0, 40.0), 1);
    }

    Json attachment = Json::object();
    attachment["attachmentId"] = attachmentId;
    // The caption is built from the time taken, as IMG_yyyyMMdd_HHmmss.jpg.
    if (random.chance(85))
        attachment["caption"] = recipe.taken.toString(QStringLiteral("'IMG_'yyyyMMdd'_'HHmmss'.jpg'")).toStdString();
    // A referenced photo is described by its own field; an unreferenced one may carry a field name
    // that is misleading, or no description.
    if (fieldIndex >= 0) {
        attachment["description"] = text(build.photoFields.at(fieldIndex).name);
    } else if (random.chance(50)) {
        // Named after a field that does not point at it.
        attachment["description"] = text(build.photoFields.at(random.below(3)).name);
    }
    if (random.chance(90)) {
        Json uploaded = Json::object();
        if (random.chance(90))
            uploaded["by"] = kInspectors[random.below(5)];
        // The upload time is 10 minutes to 3 days after the photo was taken.
        uploaded["date"] = recipe.taken.addSecs(random.between(600, 3 * 24 * 3600))
                               .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"))
                               .toStdString();
        attachment["uploaded"] = uploaded;
    }
    // A roll below 70 sends a real position, 70 to 84 an all-zero one, and the rest no
    // cameraPosition.
    const int positionRoll = random.below(100);
    if (positionRoll < 70) {
        Json position = Json::object();
        position["latitude"] = rounded(recipe.latitude.value_or(featureLatitude), 7);
        position["longitude"] = rounded(recipe.longitude.value_or(featureLongitude), 7);
        if (random.chance(50))
            position["altitude"] = random.between(0, 40); // sent as an integer
        else
            position["altitude"] = rounded(random.between(0.0, 40.0), 1);
        position["angle"] = rounded(random.between(0.0, 359.9), 1);
        attachment["cameraPosition"] = position;
    } else if (positionRoll < 85) {
        attachment["cameraPosition"] = Json{{"latitude", 0}, {"longitude", 0}, {"altitude", 0}, {"angle", 0}};
    }
    // The index is recorded before the append, so it equals the new element's position.
    _photoIndex.insert(attachmentId, _photos.size());
    _photos.append(recipe);
    return attachment;
}

// Linear search over the layers; the pointer stays valid as long as the dataset is not changed.
const SandboxLayer *SandboxDataset::layer(qint64 layerId) const
{
    for (const SandboxLayer &candidate : _layers) {
        if (candidate.layerId == layerId)
            return &candidate;
    }
    return nullptr;
}

QList<const SandboxFeature *> SandboxDataset::matching(qint64 layerId, const QString &filter) const
{
    QList<const SandboxFeature *> result;
    const SandboxLayer *found = layer(layerId);
    if (!found)
        return result;
    // The filter is trimmed first, so a filter of only spaces matches every feature.
    const QString needle = filter.trimmed();
    for (const SandboxFeature &feature : found->features) {
        if (needle.isEmpty() || feature.area.contains(needle, Qt::CaseInsensitive))
            result.append(&feature);
    }
    return result;
}

const SandboxPhotoSpec *SandboxDataset::photo(qint64 attachmentId) const
{
    const auto it = _photoIndex.constFind(attachmentId);
    // Returns null for an unknown attachment id.
    return it == _photoIndex.constEnd() ? nullptr : &_photos.at(*it);
}

QList<qint64> SandboxDataset::attachmentIds(qint64 layerId) const
{
    QList<qint64> ids;
    // Follows _photos, that is generation order: layers in table order, then features, then photos
    // within each feature.
    for (const SandboxPhotoSpec &recipe : _photos) {
        if (layerId == 0 || recipe.layerId == layerId)
            ids.append(recipe.attachmentId);
    }
    return ids;
}
