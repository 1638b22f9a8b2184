/*
 * Measures the database service on 10,000 realistic photo rows: storing them into a freshly
 * created database, and reading every row back from one that was filled once. Both benchmarks
 * repeat nine times and report only the aggregates; main hands off to BenchMain with a
 * QCoreApplication.
 */
#include "bench_main.h"
#include "services/database_service.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <SQLiteCpp/SQLiteCpp.h>

#include <benchmark/benchmark.h>

namespace {

constexpr int kPhotoCount = 10'000;

// Photos as an import stores them, with the columns duplicate detection and
// EXIF reading fill in later, so rows have their realistic width.
QList<PhotoEntity> samplePhotos()
{
    QList<PhotoEntity> photos;
    photos.reserve(kPhotoCount);
    // Layers cycle 1, 2, 3, four consecutive photos share a primaryId, and each photo's one
    // duplicate is the next id, wrapping so the last points back to 100,000.
    for (int i = 0; i < kPhotoCount; ++i) {
        PhotoEntity photo;
        photo.attachmentId = 100'000 + i;
        photo.layerId = 1 + i % 3;
        photo.primaryId = i / 4;
        photo.caption = QStringLiteral("IMG_%1.jpg").arg(i);
        photo.description = QStringLiteral("Photo%1").arg(1 + i % 4);
        // The multiplied index is written as 16 zero-padded hex digits.
        photo.fingerprint = QStringLiteral("dhash:%1").arg(quint64(i) * 2654435761u, 16, 16, QLatin1Char('0'));
        photo.duplicates = QList<qint64>{100'000 + (i + 1) % kPhotoCount};
        photo.exifData = QStringLiteral(R"({"Make":"Sample","Model":"Cam %1","ISO":100})").arg(i % 7);
        photo.uploadedBy = QStringLiteral("inspector%1").arg(i % 12);
        photo.uploadedDate = QStringLiteral("1700000000000");
        photo.cameraLatitude = -33.8 + i * 1e-5;
        photo.cameraLongitude = 151.2 + i * 1e-5;
        photo.cameraAltitude = 20.0;
        photo.cameraAngle = i % 360;
        photos.append(photo);
    }
    return photos;
}

void BM_InsertPhotos(benchmark::State &state)
{
    const QList<PhotoEntity> photos = samplePhotos();
    for (auto _ : state) {
        // Folder creation, service construction and opening the database are untimed, so only
        // insertPhotos is measured; the count check and teardown are paused too.
        state.PauseTiming();
        QTemporaryDir dir;
        auto service = std::make_unique<DatabaseService>(dir.path());
        service->database();
        state.ResumeTiming();

        service->insertPhotos(photos);

        state.PauseTiming();
        if (service->getPhotoCount() != kPhotoCount)
            state.SkipWithError("not every photo was stored");
        service.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kPhotoCount);
}

void BM_GetAllPhotos(benchmark::State &state)
{
    QTemporaryDir dir;
    DatabaseService service(dir.path());
    // Filled once before the loop; every iteration reads the same 10,000 rows.
    service.insertPhotos(samplePhotos());
    for (auto _ : state) {
        const QList<PhotoEntity> photos = service.getAllPhotos();
        if (photos.size() != kPhotoCount)
            state.SkipWithError("not every photo was read");
        benchmark::DoNotOptimize(photos.constData());
    }
    state.SetItemsProcessed(state.iterations() * kPhotoCount);
}

} // namespace

BENCHMARK(BM_InsertPhotos)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_GetAllPhotos)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

int main(int argc, char **argv)
{
    return BenchMain::run<QCoreApplication>(argc, argv);
}
