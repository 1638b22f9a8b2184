#pragma once

#include "sandbox/sandbox_options.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// How one sandbox photo is made: drawn from its own seed, or copied from
// another photo byte for byte, or derived from another one (re-encoded,
// resized or brightened) so that it is a near duplicate.
struct SandboxPhotoSpec
{
    enum class Kind { Original, ExactCopy, NearCopy };
    enum class Variation { Reencoded, Resized, Brightened };

    qint64 attachmentId = 0;
    qint64 layerId = 0;
    qint64 primaryId = 0;
    Kind kind = Kind::Original;
    qint64 sourceId = 0; // copies: the photo copied from
    Variation variation = Variation::Reencoded;
    quint64 seed = 0;
    int orientation = 1;
    bool progressive = false;
    int quality = 90;
    QString make;
    QString model;
    QDateTime taken;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<double> altitude;
};

struct SandboxFeature
{
    qint64 primaryId = 0;
    QString area;
    nlohmann::ordered_json properties;
    nlohmann::ordered_json attachments; // array
};

struct SandboxField
{
    QString name;
    QString caption;
    QString type;
    int size = 0;
    int decimals = 0;
};

struct SandboxLayer
{
    qint64 layerId = 0;
    QString name;
    QString labelField;
    QList<SandboxField> fields;
    QList<SandboxFeature> features;
};

// What sets one generated layer apart (sandbox_dataset.cpp has the table).
struct SandboxLayerRecipe;

// The generated content of the sandbox: the configured layers with their
// fields, features spread over the areas, attachments and photo recipes.
// The same options always give the same data.
class SandboxDataset
{
public:
    static constexpr const char *kPrimaryField = "geoloomfid";

    explicit SandboxDataset(const SandboxOptions &options);

    const QList<SandboxLayer> &layers() const { return _layers; }
    const SandboxLayer *layer(qint64 layerId) const;
    // Features whose area contains the filter text, ignoring case; an empty
    // filter matches every feature of the layer.
    QList<const SandboxFeature *> matching(qint64 layerId, const QString &filter) const;
    const SandboxPhotoSpec *photo(qint64 attachmentId) const;
    // Every attachment id of the layer (0: of every layer), in feature order.
    QList<qint64> attachmentIds(qint64 layerId = 0) const;

private:
    // The state of one layer while it is generated.
    struct LayerBuild;

    void _buildLayer(const SandboxOptions &options, const SandboxLayerRecipe &recipe);
    SandboxFeature _buildFeature(LayerBuild &build, int index, qint64 primaryId);
    // One attachment and its photo recipe; fieldIndex is the photo field
    // that points at it, -1 for none.
    nlohmann::ordered_json _buildPhoto(LayerBuild &build, qint64 attachmentId, qint64 primaryId, int fieldIndex,
                                       double featureLatitude, double featureLongitude);

    QList<SandboxLayer> _layers;
    QList<SandboxPhotoSpec> _photos;
    QHash<qint64, qsizetype> _photoIndex;
};
