// A whole duplicate detection run (DuplicateDetectionService::detect, dHash)
// over 1,000 photo records whose files are hard links (or copies) of a few
// sandbox-generated 12-megapixel JPEGs: the first run, with no fingerprint
// cache file, against the second, which finds every file unchanged.
//
//   thumbnail_bench --write-photos DIR      generate the photos into DIR once
//   duplicate_cache_bench --photos DIR [benchmark options]
//
// Each iteration starts without a cache file, runs detection twice with a
// cache opened afresh each time (as the next start of the application would)
// and reports both wall-clock times and their ratio as counters; the time
// column is the two runs together. The photo files must be older than a few
// seconds (a file written moments ago is not cached): warm_reused shows how
// many fingerprints the second run took from the cache.

#include "platform/sealed_file_secure_store.h"
#include "platform/settings_store.h"
#include "services/database_service.h"
#include "services/duplicate_detection_service.h"
#include "services/fingerprint_cache.h"
#include "services/preferences_service.h"
#include "services/storage_service.h"
#include "utils/hash_utils.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <qcorotask.h>

#include <unistd.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

namespace {

constexpr int kPhotos = 1000;
const QString kMethod = QStringLiteral("dHash");

QStringList &sourcePhotos()
{
    static QStringList files;
    return files;
}

// A data folder with the photo records and their files.
struct Library
{
    QTemporaryDir dir;
    std::unique_ptr<DatabaseService> database;
    std::unique_ptr<StorageService> storage;
    std::unique_ptr<SettingsStore> settings;
    int copied = 0; // files that could not be linked

    Library()
    {
        database = std::make_unique<DatabaseService>(dir.path());
        storage = std::make_unique<StorageService>(dir.path());
        settings = std::make_unique<SettingsStore>(
            dir.filePath(QStringLiteral("preferences.ini")),
            std::make_unique<SealedFileSecureStore>(dir.filePath(QStringLiteral("secure.sealed"))));
        QList<PhotoEntity> photos;
        for (qint64 id = 1; id <= kPhotos; ++id) {
            PhotoEntity photo;
            photo.attachmentId = id;
            photo.layerId = 1;
            photo.primaryId = id;
            photos.append(photo);
            const QString source = sourcePhotos().at(static_cast<qsizetype>(id % sourcePhotos().size()));
            const QString target = storage->getPhotoPath(id);
            if (::link(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0) {
                QFile::copy(source, target);
                ++copied;
            }
        }
        database->insertPhotos(photos);
    }

    QString cachePath() const { return dir.filePath(QString::fromLatin1(FingerprintCache::kFileName)); }

    // Milliseconds of detect with a cache opened now.
    double detectMs()
    {
        FingerprintCache cache(dir.path());
        DuplicateDetectionService detection(*database, *storage, cache, PreferencesService(*settings));
        const int threshold = HashUtils::getDefaultThreshold(kMethod);
        const QList<PhotoEntity> photos = detection.prepare(kMethod, threshold);
        QElapsedTimer timer;
        timer.start();
        DuplicateDetectionRun run;
        const DuplicateDetectionResult result = QCoro::waitFor(detection.detect(photos, kMethod, threshold, run));
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        if (result.fingerprinted != kPhotos)
            std::cerr << "only " << result.fingerprinted << " photos fingerprinted\n";
        lastReused = result.reused;
        return ms;
    }

    int lastReused = 0;
};

void BM_DetectColdThenWarm(benchmark::State &state)
{
    Library library;
    std::vector<double> cold;
    std::vector<double> warm;
    int reused = 0;
    for (auto _ : state) {
        QFile::remove(library.cachePath());
        cold.push_back(library.detectMs());
        warm.push_back(library.detectMs());
        reused = library.lastReused;
        state.SetIterationTime((cold.back() + warm.back()) / 1000.0);
    }
    double coldTotal = 0.0;
    double warmTotal = 0.0;
    for (size_t i = 0; i < cold.size(); ++i) {
        coldTotal += cold[i];
        warmTotal += warm[i];
    }
    const double runs = double(cold.size());
    state.counters["cold_ms"] = coldTotal / runs;
    state.counters["warm_ms"] = warmTotal / runs;
    state.counters["speedup"] = warmTotal > 0.0 ? coldTotal / warmTotal : 0.0;
    state.counters["warm_reused"] = reused;
    state.counters["files_copied"] = library.copied;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::vector<char *> rest = {argv[0]};
    QString photosDir;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--photos") == 0 && i + 1 < argc) {
            photosDir = QString::fromLocal8Bit(argv[++i]);
            continue;
        }
        rest.push_back(argv[i]);
    }
    if (photosDir.isEmpty()) {
        std::cerr << "usage: duplicate_cache_bench --photos DIR [benchmark options]\n"
                     "(thumbnail_bench --write-photos DIR makes the photos)\n";
        return 2;
    }
    const QDir dir(photosDir);
    for (const QString &name : dir.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name))
        sourcePhotos().append(dir.filePath(name));
    if (sourcePhotos().isEmpty()) {
        std::cerr << "no photos in " << photosDir.toStdString() << '\n';
        return 1;
    }
    benchmark::RegisterBenchmark("detect/dHash/1000_photos/cold_then_warm", BM_DetectColdThenWarm)
        ->Iterations(1)
        ->Repetitions(5)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    benchmark::AddCustomContext("photos", std::to_string(sourcePhotos().size()) + " files in " + photosDir.toStdString()
                                              + ", " + std::to_string(kPhotos) + " records");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
