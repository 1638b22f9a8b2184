// Loading the photo viewer's feature list: every feature, the photo and
// duplicate counts of each, the sort by label and the first filter, for
// 10,000 features with 30,000 photos. Also the same counts taken the slow
// way (one photo query per feature) on a smaller set, for comparison.

#include "bench_main.h"
#include "services/database_service.h"
#include "services/photo_library.h"
#include "widgets/feature_list_model.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <random>

namespace {

// Builds `features` features with `photosPerFeature` photos each and writes them in two batch
// inserts, features first. Feature i sits on layer 101 or 102, alternating, with primary id 10,000
// + i.
void fill(DatabaseService &database, int features, int photosPerFeature)
{
    // The fixed seed makes every run fill the same labels and duplicates, so timings compare on
    // identical data.
    std::mt19937 random(7);
    QList<FeatureEntity> featureRows;
    featureRows.reserve(features);
    QList<PhotoEntity> photoRows;
    photoRows.reserve(features * photosPerFeature);
    qint64 attachmentId = 1'000'000;
    for (int i = 0; i < features; ++i) {
        FeatureEntity feature;
        feature.layerId = 101 + i % 2;
        feature.primaryId = 10'000 + i;
        // Every 50th feature (i = 0, 50, 100, …) keeps no label, 200 of 10,000, so the sort by
        // label also meets unlabelled features.
        if (i % 50 != 0)
            feature.label = QStringLiteral("P-%1").arg(random() % 100'000);
        // Read before the inner loop advances attachmentId, so it names the feature's own first
        // photo: 1,000,000 for feature 0, 1,000,003 for feature 1 with three photos each.
        feature.photoFields = {{QStringLiteral("pole_photo"), QString::number(attachmentId)}};
        featureRows.append(feature);
        for (int p = 0; p < photosPerFeature; ++p) {
            PhotoEntity photo;
            photo.attachmentId = attachmentId++;
            photo.layerId = feature.layerId;
            photo.primaryId = feature.primaryId;
            photo.caption = QStringLiteral("IMG_%1.jpg").arg(photo.attachmentId);
            photo.description = QStringLiteral("pole_photo");
            // About one photo in ten lists the next attachment id as its duplicate; for a
            // feature's last photo that id is the next feature's first photo.
            if (random() % 10 == 0)
                photo.duplicates = QList<qint64>{photo.attachmentId + 1};
            photo.exifData = QStringLiteral(R"({"Image Make":"Sample","Image Model":"Cam"})");
            photo.uploadedBy = QStringLiteral("inspector");
            photo.uploadedDate = QStringLiteral("2024-03-01T08:15:30Z");
            photo.cameraLatitude = 52.3;
            photo.cameraLongitude = 4.85;
            photoRows.append(photo);
        }
    }
    database.insertFeatures(featureRows);
    database.insertPhotos(photoRows);
}

void BM_LoadFeatureList(benchmark::State &state)
{
    QTemporaryDir dir;
    DatabaseService database(dir.path());
    // 10,000 features with 3 photos each give the 30,000 photos reported in the counters.
    fill(database, 10'000, 3);
    FeatureListModel model;
    for (auto _ : state) {
        // A new PhotoLibrary each iteration, so building the overview from the database is inside
        // the timed work.
        model.setSnapshot(PhotoLibrary(database).overview());
        model.setFilter(QString(), true);
        // Every feature, unlabelled ones included, must be visible; any other count fails the run
        // instead of timing a short list.
        if (model.visibleCount() != 10'000)
            state.SkipWithError("not every feature is listed");
    }
    state.counters["features"] = 10'000;
    state.counters["photos"] = 30'000;
}

// The per-feature way, for the record: one photo query per feature.
void BM_CountPerFeatureQueries(benchmark::State &state)
{
    const int features = static_cast<int>(state.range(0));
    QTemporaryDir dir;
    DatabaseService database(dir.path());
    fill(database, features, 3);
    for (auto _ : state) {
        int photos = 0;
        // The features query runs inside the loop too: 1,001 queries per iteration for the
        // 1,000-feature argument.
        for (const FeatureEntity &feature : database.getAllFeatures())
            photos += static_cast<int>(database.getPhotosForFeature(feature.layerId, feature.primaryId).size());
        benchmark::DoNotOptimize(photos);
    }
    state.counters["features"] = features;
}

} // namespace

BENCHMARK(BM_LoadFeatureList)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_CountPerFeatureQueries)
    ->Arg(1'000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

int main(int argc, char **argv)
{
    return BenchMain::run<QCoreApplication>(argc, argv);
}
