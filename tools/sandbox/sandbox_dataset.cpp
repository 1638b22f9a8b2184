#include "sandbox/sandbox_dataset.h"

#include "sandbox/sandbox_random.h"

#include <algorithm>
#include <cmath>

namespace {

using Json = nlohmann::ordered_json;

struct Camera
{
    const char *make;
    const char *model;
};

const Camera kCameras[] = {
    {"Apple", "iPhone 12"}, {"samsung", "SM-G991B"}, {"Canon", "Canon EOS 80D"},
    {"Google", "Pixel 6"},  {"FUJIFILM", "X-T30"},
};

const char *const kInspectors[] = {"a.jansen", "m.de.vries", "s.bakker", "k.visser", "r.smit"};

std::string text(const QString &value)
{
    return value.toStdString();
}

// A number rounded to a few decimals, as a service would send it.
double rounded(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

} // namespace

SandboxDataset::SandboxDataset(const SandboxOptions &options)
{
    _buildLayer(options, 101, QStringLiteral("Utility Poles"), QStringLiteral("pole_number"),
                {{QStringLiteral("pole_photo"), QStringLiteral("Pole Photo"), QStringLiteral("Photo"), 0, 0},
                 {QStringLiteral("base_photo"), QStringLiteral("BASE PHOTO"), QStringLiteral("photo"), 0, 0},
                 {QStringLiteral("tag_photo"), QStringLiteral("tag photo"), QStringLiteral("PHOTO"), 0, 0}});
    _buildLayer(options, 102, QStringLiteral("Street Lights"), QStringLiteral("asset_tag"),
                {{QStringLiteral("light_photo"), QStringLiteral("Light Photo"), QStringLiteral("Photo"), 0, 0},
                 {QStringLiteral("pole_photo"), QStringLiteral("pole photo"), QStringLiteral("PHOTO"), 0, 0},
                 {QStringLiteral("night_photo"), QStringLiteral("Night PHOTO"), QStringLiteral("photo"), 0, 0}});
}

void SandboxDataset::_buildLayer(const SandboxOptions &options, qint64 layerId, const QString &name,
                                 const QString &labelField, const QList<SandboxField> &photoFields)
{
    const bool poles = layerId == 101;
    SandboxLayer layer;
    layer.layerId = layerId;
    layer.name = name;
    layer.labelField = labelField;
    layer.fields = {
        {QString::fromLatin1(kPrimaryField), QStringLiteral("GeoLoom FID"), QStringLiteral("Integer"), 10, 0},
        {labelField, poles ? QStringLiteral("Pole Number") : QStringLiteral("ASSET TAG"), QStringLiteral("String"), 20,
         0},
        {QStringLiteral("area"), QStringLiteral("Area"), QStringLiteral("string"), 50, 0},
        {poles ? QStringLiteral("material") : QStringLiteral("lamp_type"),
         poles ? QStringLiteral("material") : QStringLiteral("Lamp Type"), QStringLiteral("STRING"), 30, 0},
        {poles ? QStringLiteral("height_m") : QStringLiteral("wattage"),
         poles ? QStringLiteral("Height (m)") : QStringLiteral("Wattage"),
         poles ? QStringLiteral("Double") : QStringLiteral("integer"), 8, poles ? 2 : 0},
    };
    layer.fields.append(photoFields);

    const int layerIndex = static_cast<int>(_layers.size());
    const qint64 firstPrimaryId = (layerIndex + 1) * 10000 + 1;
    const qint64 firstAttachmentId = (layerIndex + 1) * 1000000 + 1;
    SandboxRandom random(options.seed, static_cast<quint64>(layerId));

    const int featureCount = options.featuresPerLayer;
    int photosLeft = options.photosPerLayer;
    qint64 nextAttachmentId = firstAttachmentId;
    QList<qint64> originals;

    for (int i = 0; i < featureCount; ++i) {
        SandboxFeature feature;
        feature.primaryId = firstPrimaryId + i;
        const int areaIndex = random.below(static_cast<int>(options.areas.size()));
        feature.area = options.areas.at(areaIndex);

        // Photos of this feature: around the mean that is left, so the
        // layer ends with exactly the requested number.
        int photoCount = photosLeft;
        if (i < featureCount - 1) {
            const double mean = static_cast<double>(photosLeft) / (featureCount - i);
            photoCount = static_cast<int>(std::lround(mean + random.between(-1.5, 1.5)));
            photoCount = std::clamp(photoCount, 0, std::min(photosLeft, 6));
        }
        photosLeft -= photoCount;
        int unreferenced = 0;
        if (photoCount > 3)
            unreferenced = photoCount - 3;
        else if (photoCount > 0 && random.chance(15))
            unreferenced = 1;
        const int referenced = photoCount - unreferenced;

        // Which photo fields get a photo: `referenced` of them, in field order.
        QList<int> chosen = {0, 1, 2};
        while (chosen.size() > referenced)
            chosen.removeAt(random.below(static_cast<int>(chosen.size())));

        Json properties = Json::object();
        // Some services send the primary id as text.
        if (i % 7 == 3)
            properties[kPrimaryField] = std::to_string(feature.primaryId);
        else
            properties[kPrimaryField] = feature.primaryId;
        if (random.chance(5))
            properties[text(labelField)] = nullptr;
        else
            properties[text(labelField)] = (poles ? "P-" : "SL-") + std::to_string(1000 + i);
        properties["area"] = text(feature.area);
        if (poles) {
            static const char *const materials[] = {"Wood", "Concrete", "Steel", "Composite"};
            properties["material"] = materials[random.below(4)];
            properties["height_m"] = rounded(random.between(6.0, 14.0), 2);
        } else {
            static const char *const lamps[] = {"LED", "Sodium", "Metal halide"};
            properties["lamp_type"] = lamps[random.below(3)];
            properties["wattage"] = 20 + 10 * random.below(12);
        }

        const double baseLatitude = 52.30 + 0.04 * areaIndex;
        const double baseLongitude = 4.85 + 0.05 * areaIndex;
        const double featureLatitude = baseLatitude + random.between(-0.01, 0.01);
        const double featureLongitude = baseLongitude + random.between(-0.01, 0.01);

        feature.attachments = Json::array();
        QList<int> filledFields;
        for (int photo = 0; photo < photoCount; ++photo) {
            const qint64 attachmentId = nextAttachmentId++;
            const bool isReferenced = photo < referenced;
            const int fieldIndex = isReferenced ? chosen.at(photo) : -1;

            SandboxPhotoSpec recipe;
            recipe.attachmentId = attachmentId;
            recipe.layerId = layerId;
            recipe.primaryId = feature.primaryId;
            recipe.seed = random.next();
            const int roll = random.below(100);
            if (!originals.isEmpty() && roll < 6) {
                recipe.kind = SandboxPhotoSpec::Kind::ExactCopy;
                recipe.sourceId = originals.at(random.below(static_cast<int>(originals.size())));
            } else if (!originals.isEmpty() && roll < 12) {
                recipe.kind = SandboxPhotoSpec::Kind::NearCopy;
                recipe.sourceId = originals.at(random.below(static_cast<int>(originals.size())));
                recipe.variation = static_cast<SandboxPhotoSpec::Variation>(random.below(3));
            } else {
                originals.append(attachmentId);
            }
            if (random.chance(15)) {
                static const int orientations[] = {3, 6, 8};
                recipe.orientation = orientations[random.below(3)];
            }
            recipe.progressive = random.chance(20);
            recipe.quality = random.between(80, 95);
            const Camera &camera = kCameras[random.below(5)];
            recipe.make = QString::fromLatin1(camera.make);
            recipe.model = QString::fromLatin1(camera.model);
            recipe.taken =
                QDateTime(QDate(2024, 3, 1), QTime(7, 0), Qt::UTC).addSecs(random.between(0, 200 * 24 * 3600));
            if (random.chance(85)) {
                recipe.latitude = featureLatitude + random.between(-0.0002, 0.0002);
                recipe.longitude = featureLongitude + random.between(-0.0002, 0.0002);
                recipe.altitude = rounded(random.between(-2.0, 40.0), 1);
            }

            Json attachment = Json::object();
            attachment["attachmentId"] = attachmentId;
            if (random.chance(85))
                attachment["caption"] =
                    recipe.taken.toString(QStringLiteral("'IMG_'yyyyMMdd'_'HHmmss'.jpg'")).toStdString();
            if (isReferenced) {
                attachment["description"] = text(photoFields.at(fieldIndex).name);
            } else if (random.chance(50)) {
                // Named after a field that does not point at it.
                attachment["description"] = text(photoFields.at(random.below(3)).name);
            }
            if (random.chance(90)) {
                Json uploaded = Json::object();
                if (random.chance(90))
                    uploaded["by"] = kInspectors[random.below(5)];
                uploaded["date"] = recipe.taken.addSecs(random.between(600, 3 * 24 * 3600))
                                       .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"))
                                       .toStdString();
                attachment["uploaded"] = uploaded;
            }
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
            feature.attachments.push_back(attachment);

            if (isReferenced) {
                filledFields.append(fieldIndex);
                const std::string key = text(photoFields.at(fieldIndex).name);
                if (random.chance(70))
                    properties[key] = attachmentId;
                else
                    properties[key] = std::to_string(attachmentId);
            }
            _photoIndex.insert(attachmentId, _photos.size());
            _photos.append(recipe);
        }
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
        for (const SandboxField &field : std::as_const(layer.fields)) {
            const std::string key = text(field.name);
            if (properties.contains(key))
                ordered[key] = properties[key];
        }
        feature.properties = ordered;
        layer.features.append(feature);
    }
    _layers.append(layer);
}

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
    return it == _photoIndex.constEnd() ? nullptr : &_photos.at(*it);
}

QList<qint64> SandboxDataset::attachmentIds(qint64 layerId) const
{
    QList<qint64> ids;
    for (const SandboxPhotoSpec &recipe : _photos) {
        if (layerId == 0 || recipe.layerId == layerId)
            ids.append(recipe.attachmentId);
    }
    return ids;
}
