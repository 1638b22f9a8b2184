// Duplicate detection as a user runs it from the photo viewer, in the real
// application window (offscreen): 1,000 twelve-megapixel JPEGs, the run
// started from the settings dialog's "Detect", a 5 ms timer probing the GUI
// thread until the completion notice.
//
//   detection_stall_bench --photos DIR [--method dHash] [--count 1000] [benchmark options]
//
// DIR holds 12-megapixel JPEGs (thumbnail_bench --write-photos DIR makes
// them); the 1,000 photo files are hard links to them. Each iteration uses a
// fresh data folder, so the first run decodes every photo; the second run
// over the same files reuses the fingerprint cache. Reported per run:
//   cold_s / warm_s                  wall time from "Detect" to the notice
//   cold_stall_max_ms / _p99_ms      the GUI thread's lateness during the
//   warm_stall_max_ms / _p99_ms      run (a 5 ms timer's delay past its due
//                                    time)

#include "gui_bench_support.h"

#include "app_services.h"
#include "my_app.h"
#include "platform/app_paths.h"
#include "platform/deployment_settings.h"
#include "platform/logging.h"
#include "screens/photo_viewer_screen.h"
#include "services/database_service.h"
#include "services/storage_service.h"
#include "ui/navigator.h"
#include "widgets/detect_duplicates_dialog.h"

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int kPhotos = 1'000; // --count N for a quicker look
constexpr int kFeatures = 100;

QString &photosDir()
{
    static QString dir;
    return dir;
}

QString &method()
{
    static QString name = QStringLiteral("dHash");
    return name;
}

void fill(AppServices &services, const QStringList &sources)
{
    QList<FeatureEntity> features;
    QList<PhotoEntity> photos;
    for (int i = 0; i < kFeatures; ++i) {
        FeatureEntity feature;
        feature.layerId = 101;
        feature.primaryId = i + 1;
        feature.label = QStringLiteral("P-%1").arg(i + 1);
        features.append(feature);
    }
    for (int p = 0; p < kPhotos; ++p) {
        PhotoEntity photo;
        photo.attachmentId = 1'000'000 + p;
        photo.layerId = 101;
        photo.primaryId = p % kFeatures + 1;
        photo.caption = QStringLiteral("IMG_%1.jpg").arg(photo.attachmentId);
        photos.append(photo);
    }
    services.database().insertFeatures(features);
    services.database().insertPhotos(photos);
    const QString folder = services.storage().getPhotosDirectory();
    for (const PhotoEntity &photo : photos)
        GuiBench::linkPhotoFile(folder, photo.attachmentId, sources);
}

struct RunFigures
{
    double seconds = 0;
    double stallMax = 0;
    double stallP99 = 0;
    double stallAt = 0; // seconds into the run when the longest stall ended
};

// Starts a run the way a user does and probes the GUI thread until its end.
RunFigures detectOnce(PhotoViewerScreen *screen)
{
    QMetaObject::Connection settings =
        QObject::connect(screen, &PhotoViewerScreen::detectDialogOpened, screen, [](QWidget *widget) {
            auto *dialog = qobject_cast<DetectDuplicatesDialog *>(widget);
            dialog->selectMethod(method());
            QTimer::singleShot(0, dialog,
                               [dialog] { dialog->findChild<QPushButton *>(QStringLiteral("detectButton"))->click(); });
        });
    bool finished = false;
    QMetaObject::Connection done =
        QObject::connect(screen, &PhotoViewerScreen::detectionFinished, screen, [&finished] { finished = true; });

    GuiBench::LatenessProbe probe;
    probe.start();
    screen->showDetectDuplicates();
    GuiBench::waitFor([&] { return finished; }, 1'800'000);
    probe.stop();
    QObject::disconnect(settings);
    QObject::disconnect(done);

    RunFigures figures;
    figures.seconds = probe.seconds();
    figures.stallMax = probe.maxMs();
    figures.stallP99 = probe.percentileMs(0.99);
    figures.stallAt = probe.maxAt();
    return figures;
}

void BM_DetectionFromTheViewer(benchmark::State &state)
{
    const QStringList sources = GuiBench::jpegsIn(photosDir());
    if (sources.isEmpty()) {
        state.SkipWithError("no photos: pass --photos DIR (thumbnail_bench --write-photos DIR makes them)");
        return;
    }
    for (auto _ : state) {
        GuiBench::AppUnderTest under;
        AppServices &services = under.services();
        fill(services, sources);
        under.start();
        MyApp &app = under.app();
        auto *screen = new PhotoViewerScreen(app.context());
        app.navigator().push(screen);
        GuiBench::waitFor([&] { return !screen->isLoading(); }, 60'000);

        const RunFigures cold = detectOnce(screen);
        const RunFigures warm = detectOnce(screen);
        state.counters["cold_s"] = cold.seconds;
        state.counters["cold_stall_max_ms"] = cold.stallMax;
        state.counters["cold_stall_p99_ms"] = cold.stallP99;
        state.counters["cold_stall_at_s"] = cold.stallAt;
        state.counters["warm_s"] = warm.seconds;
        state.counters["warm_stall_max_ms"] = warm.stallMax;
        state.counters["warm_stall_p99_ms"] = warm.stallP99;
        state.counters["warm_stall_at_s"] = warm.stallAt;
    }
}

} // namespace

BENCHMARK(BM_DetectionFromTheViewer)->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char **argv)
{
    std::vector<char *> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--photos") == 0 && i + 1 < argc)
            photosDir() = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc)
            kPhotos = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--method") == 0 && i + 1 < argc)
            method() = QString::fromLocal8Bit(argv[++i]);
        else
            rest.push_back(argv[i]);
    }
    return GuiBench::runOffscreen(static_cast<int>(rest.size()), rest.data());
}
