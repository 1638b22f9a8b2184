// The photo viewer on a large database, measured as a user meets it, in the
// real application window (offscreen): 30,000 photos in 10,000 features, one
// of them with 1,000 twelve-megapixel JPEGs.
//
//   viewer_scroll_bench --photos DIR [benchmark options]
//
// DIR holds 12-megapixel JPEGs (thumbnail_bench --write-photos DIR makes
// them); the 1,000 photo files are hard links to them, so every card decodes
// a real file. Reported per run:
//   load_ms         opening the viewer until the feature list is shown
//   first12_ms      selecting the big feature until the grid paints its first
//                   12 cards with their thumbnails
//   first12_decoded_ms
//                   the same until those thumbnails are in the loader's cache
//   first12_cpu_ms  the CPU time of all threads until first12: far below
//                   first12_ms when other work on the machine held the cores
//   stall_max_ms / stall_p99_ms
//                   the GUI thread's lateness while the grid scrolls from
//                   top to bottom (a 5 ms timer's delay past its due time)
//   stall_max_busy_ms
//                   the GUI thread's CPU time during the worst of those delays
//   scroll_s        how long the scroll took, last thumbnails included
//   peak_rss_mb     the process's peak resident memory at the end

#include "gui_bench_support.h"

#include "app_services.h"
#include "imaging/thumbnail_loader.h"
#include "my_app.h"
#include "platform/app_paths.h"
#include "platform/deployment_settings.h"
#include "platform/logging.h"
#include "screens/photo_viewer_screen.h"
#include "services/database_service.h"
#include "services/storage_service.h"
#include "ui/navigator.h"
#include "widgets/photo_card_delegate.h"
#include "widgets/photo_grid_model.h"
#include "widgets/photo_grid_view.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iostream>
#include <vector>

namespace {

constexpr int kFeatures = 10'000;
constexpr int kPhotos = 30'000;
constexpr int kBigFeaturePhotos = 1'000;
constexpr qint64 kBigPrimaryId = 1;

QString &photosDir()
{
    static QString dir;
    return dir;
}

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

// All threads of the process.
double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-3;
}

// Runs the event loop until the predicate holds or the time is up. The
// thread sleeps between events, as in the application's own loop: polling
// would keep the GUI thread busy and take a core from the decodes.
// Calls back when a paint of the watched widget has been handled.
class PaintProbe : public QObject
{
public:
    PaintProbe(QWidget *widget, std::function<void()> painted)
        : _widget(widget)
        , _painted(std::move(painted))
    {
        _widget->installEventFilter(this);
    }
    ~PaintProbe() override { _widget->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != _widget || event->type() != QEvent::Paint || _inside)
            return false;
        // Handled here, so that the time taken is that of the finished paint.
        _inside = true;
        QCoreApplication::sendEvent(_widget, event);
        _inside = false;
        _painted();
        return true;
    }

private:
    QWidget *_widget;
    std::function<void()> _painted;
    bool _inside = false;
};

void fill(AppServices &services, const QStringList &sources)
{
    QList<FeatureEntity> features;
    QList<PhotoEntity> photos;
    qint64 attachmentId = 1'000'000;
    for (int i = 0; i < kFeatures; ++i) {
        FeatureEntity feature;
        feature.layerId = 101;
        feature.primaryId = i == 0 ? kBigPrimaryId : 10'000 + i;
        feature.label = i == 0 ? QStringLiteral("A big feature") : QStringLiteral("P-%1").arg(i);
        features.append(feature);
        const int count = i == 0 ? kBigFeaturePhotos : (kPhotos - kBigFeaturePhotos) / (kFeatures - 1);
        for (int p = 0; p < count; ++p) {
            PhotoEntity photo;
            photo.attachmentId = attachmentId++;
            photo.layerId = 101;
            photo.primaryId = feature.primaryId;
            photo.caption = QStringLiteral("IMG_%1.jpg").arg(photo.attachmentId);
            photo.description = QStringLiteral("pole_photo");
            if (p % 9 == 0)
                photo.duplicates = QList<qint64>{photo.attachmentId + 1};
            photos.append(photo);
        }
    }
    services.database().insertFeatures(features);
    services.database().insertPhotos(photos);
    // The big feature's files: hard links to the 12-megapixel originals.
    const QString folder = services.storage().getPhotosDirectory();
    for (const PhotoEntity &photo : services.database().getPhotosForFeature(101, kBigPrimaryId))
        GuiBench::linkPhotoFile(folder, photo.attachmentId, sources);
}

void BM_ViewerOnALargeDatabase(benchmark::State &state)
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

        QElapsedTimer clock;
        clock.start();
        auto *screen = new PhotoViewerScreen(app.context());
        app.navigator().push(screen);
        GuiBench::waitFor([&] { return !screen->isLoading(); }, 60'000);
        const double loadMs = clock.nsecsElapsed() / 1e6;

        // The first feature in label order is the big one, selected on load;
        // select it again to time it from the click.
        PhotoGridView *grid = screen->photoGrid();
        ThumbnailLoader &loader = screen->thumbnails();
        const double cpuBeforeSelection = processCpuMs();
        clock.restart();
        screen->selectFeature(*services.database().getFeature(101, kBigPrimaryId));
        const int edge = grid->cardDelegate()->thumbnailEdge();
        auto firstCardsReady = [&] {
            for (int row = 0; row < 12; ++row) {
                const QString path = screen->photoModel()->index(row).data(PhotoGridModel::PathRole).toString();
                if (loader.cached(path, edge).isNull() && !loader.isBroken(path, edge))
                    return false;
            }
            return true;
        };
        // Drawn, not only decoded: the first paint of the grid that finds
        // all twelve ready draws them.
        double first12DecodedMs = -1.0;
        double first12Ms = -1.0;
        PaintProbe painted(grid->viewport(), [&] {
            if (first12Ms < 0.0 && firstCardsReady())
                first12Ms = clock.nsecsElapsed() / 1e6;
        });
        if (!GuiBench::waitFor(firstCardsReady, 60'000)) {
            state.SkipWithError("the first 12 thumbnails were not decoded within 60 s");
            return;
        }
        first12DecodedMs = clock.nsecsElapsed() / 1e6;
        if (!GuiBench::waitFor([&] { return first12Ms >= 0.0; }, 60'000)) {
            state.SkipWithError("the first 12 cards were not painted within 60 s");
            return;
        }
        const double first12CpuMs = processCpuMs() - cpuBeforeSelection;

        // Scroll from top to bottom in steps, as a held-down arrow or a fast
        // wheel would, while a 5 ms timer probes the GUI thread.
        // Each probe also notes the CPU time the GUI thread spent since the
        // last one: a late probe with little of it was kept off the CPU (by
        // the scheduler or a lock), not busy.
        std::vector<double> lateness;
        std::vector<double> busy;
        QElapsedTimer probeClock;
        probeClock.start();
        qint64 last = probeClock.nsecsElapsed();
        double lastCpu = threadCpuMs();
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(5);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const qint64 now = probeClock.nsecsElapsed();
            const double cpu = threadCpuMs();
            lateness.push_back(std::max(0.0, (now - last) / 1e6 - 5.0));
            busy.push_back(cpu - lastCpu);
            last = now;
            lastCpu = cpu;
        });
        QTimer scroller;
        scroller.setInterval(16);
        QScrollBar *bar = grid->verticalScrollBar();
        bar->setValue(0);
        QObject::connect(&scroller, &QTimer::timeout, [&] { bar->setValue(bar->value() + 60); });
        probe.start();
        scroller.start();
        GuiBench::waitFor([&] { return bar->value() >= bar->maximum(); }, 600'000);
        scroller.stop();
        // Let the last screenful's thumbnails arrive.
        GuiBench::waitFor([&] { return !grid->hasPendingThumbnails(); }, 60'000);
        probe.stop();

        std::vector<double> sorted = lateness;
        std::sort(sorted.begin(), sorted.end());
        const double maxStall = sorted.empty() ? 0.0 : sorted.back();
        const double p99 = sorted.empty() ? 0.0 : sorted[static_cast<size_t>(0.99 * double(sorted.size() - 1))];
        const auto worst = std::max_element(lateness.begin(), lateness.end());
        const double worstBusy = worst == lateness.end() ? 0.0 : busy[static_cast<size_t>(worst - lateness.begin())];
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);

        state.counters["load_ms"] = loadMs;
        state.counters["first12_ms"] = first12Ms;
        state.counters["first12_decoded_ms"] = first12DecodedMs;
        state.counters["first12_cpu_ms"] = first12CpuMs;
        state.counters["stall_max_ms"] = maxStall;
        state.counters["stall_p99_ms"] = p99;
        state.counters["stall_max_busy_ms"] = worstBusy;
        state.counters["probes"] = static_cast<double>(lateness.size());
        state.counters["scroll_s"] = probeClock.nsecsElapsed() / 1e9;
        state.counters["rows_scrolled_px"] = bar->maximum();
        state.counters["peak_rss_mb"] = usage.ru_maxrss / 1024.0;
    }
}

} // namespace

BENCHMARK(BM_ViewerOnALargeDatabase)->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--photos") == 0) {
            photosDir() = QString::fromLocal8Bit(argv[i + 1]);
            for (int j = i; j + 2 <= argc; ++j)
                argv[j] = argv[j + 2];
            argc -= 2;
            break;
        }
    }
    return GuiBench::runOffscreen(argc, argv);
}
