// The home screen's long actions as a user runs them, in the real
// application window (offscreen), with a 5 ms timer probing the GUI thread:
//
// - BM_ImportFromTheDialog: an import from the import dialog against the GIS
//   stand-in on loopback (pages of features, then photo files of
//   field-camera size), from "Import" until the dialog has closed;
// - BM_ClearData: "Clear Data" on a database of 10,000 features and 30,000
//   photos with their 30,000 files, from the menu entry through both
//   dialogs until the success notice.
//
//   home_stall_bench [--features 300] [--photos 600] [--photo-size 2048x1536]
//                    [--cache-dir DIR] [benchmark options]
//
// The stand-in draws its photos on first request; --cache-dir keeps them
// for the next run. Reported per run: seconds, stall_max_ms and stall_p99_ms
// (the probe's lateness past its due time), stall_max_at_s, and what was
// imported or cleared.

#include "gui_bench_support.h"

#include "app_services.h"
#include "my_app.h"
#include "platform/app_paths.h"
#include "platform/deployment_settings.h"
#include "providers/auth_provider.h"
#include "sandbox/sandbox_server.h"
#include "screens/home_screen.h"
#include "services/database_service.h"
#include "services/storage_service.h"
#include "ui/confirm_dialog.h"
#include "ui/navigator.h"
#include "ui/notices.h"
#include "ui/text_field.h"
#include "widgets/clear_data_dialog.h"
#include "widgets/import_dialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>

#include <qcorotask.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int gFeatures = 300;
int gPhotos = 600;
QSize gPhotoSize(2048, 1536);
QString gCacheDir = QDir::temp().filePath(QStringLiteral("vistaline-import-dialog-bench-cache"));

// An assets folder under dir with one layer.
QString writeAssets(const QTemporaryDir &dir)
{
    // Layer 101 is also the layer fillForClearing gives every feature, so the data being cleared
    // belongs to the one layer the screens know.
    const QString assets = dir.filePath(QStringLiteral("assets"));
    QDir().mkpath(assets);
    QFile config(assets + QStringLiteral("/config.json"));
    config.open(QIODevice::WriteOnly);
    config.write(R"({"layers":[{"layerId":101,"name":"Utility Poles","labelField":"pole_number",)"
                 R"("primaryField":"geoloomfid","searchCaption":"Area"}],)"
                 R"("openrouter":{"apiKey":"sandbox-key","models":[],"defaultModel":""}})");
    return assets;
}

// The p99 is read from the sorted lateness list: with 1,000 ticks, percentileMs(0.99) returns
// element floor(0.99 × 999) = 989.
void recordProbe(benchmark::State &state, const GuiBench::LatenessProbe &probe)
{
    state.counters["seconds"] = probe.seconds();
    state.counters["stall_max_ms"] = probe.maxMs();
    state.counters["stall_p99_ms"] = probe.percentileMs(0.99);
    state.counters["stall_max_at_s"] = probe.maxAt();
}

void BM_ImportFromTheDialog(benchmark::State &state)
{
    // Holds only the assets, which all iterations share; the server is started once, outside the
    // loop, so photo generation and caching are not repeated per iteration.
    QTemporaryDir dir;
    const QString assets = writeAssets(dir);

    SandboxOptions sandboxOptions;
    sandboxOptions.featuresPerLayer = gFeatures;
    sandboxOptions.photosPerLayer = gPhotos;
    sandboxOptions.photoSize = gPhotoSize;
    sandboxOptions.areas = {QStringLiteral("North District")};
    sandboxOptions.cacheDir = gCacheDir;
    SandboxServer server(sandboxOptions);
    server.start();

    for (auto _ : state) {
        // A fresh data folder each iteration, so every import starts from an empty database and
        // photo folder.
        QTemporaryDir data;
        AppServices services(AppPaths::forDataDir(data.path(), assets), GuiBench::sandboxDeployment(server));

        QWidget window;
        window.resize(1440, 900);
        MyApp app(services, window);
        app.start();
        window.show();
        QCoro::waitFor(app.auth().login(sandboxOptions.demoEmail, sandboxOptions.demoPassword));
        auto *home = new HomeScreen(app.context());
        app.navigator().replace(home);

        home->findChild<QPushButton *>(QStringLiteral("importFeaturesButton"))->click();
        // A QPointer turns null if the dialog is deleted, which is why the closing wait below
        // accepts either null or hidden.
        QPointer<ImportDialog> dialog;
        GuiBench::waitFor(
            [&] {
                dialog = home->findChild<ImportDialog *>();
                return dialog && dialog->isVisible();
            },
            10'000);
        dialog->areaField()->setText(QStringLiteral("North District"));

        // Started only now, so opening the dialog is not part of the measured stall.
        GuiBench::LatenessProbe probe;
        probe.start();
        dialog->importButton()->click();
        // 1,800,000 ms is 30 minutes, enough for the largest imports.
        GuiBench::waitFor([&] { return !dialog || !dialog->isVisible(); }, 1'800'000);
        probe.stop();

        recordProbe(state, probe);
        // Counts after the import show how much of gFeatures and gPhotos actually arrived.
        state.counters["features"] = services.database().getFeatureCount();
        state.counters["photos"] = services.database().getPhotoCount();
        state.counters["files"] = services.storage().getPhotoFileCount();
    }
    server.stop();
}

// 10,000 features with three photos each, and a file for every photo.
void fillForClearing(AppServices &services, const QString &source)
{
    QList<FeatureEntity> features;
    QList<PhotoEntity> photos;
    // Photo p of feature i gets id 1,000,000 + 3i + p, so the 30,000 ids run from 1,000,000 to
    // 1,029,999 and do not collide with each other.
    qint64 attachmentId = 1'000'000;
    for (int i = 0; i < 10'000; ++i) {
        FeatureEntity feature;
        feature.layerId = 101;
        feature.primaryId = 10'000 + i;
        feature.label = QStringLiteral("P-%1").arg(i);
        features.append(feature);
        for (int p = 0; p < 3; ++p) {
            PhotoEntity photo;
            photo.attachmentId = attachmentId++;
            photo.layerId = feature.layerId;
            photo.primaryId = feature.primaryId;
            photo.description = QStringLiteral("pole_photo");
            photos.append(photo);
        }
    }
    // Filled before AppUnderTest::start(), as that method requires.
    services.database().insertFeatures(features);
    services.database().insertPhotos(photos);
    // With a single source, linkPhotoFile's modulo always picks index 0, so all 30,000 files are
    // links to the same small JPEG.
    const QString folder = services.storage().getPhotosDirectory();
    for (const PhotoEntity &photo : photos)
        GuiBench::linkPhotoFile(folder, photo.attachmentId, {source});
}

// Looks through every T child (any object name when name is empty) on each pass and keeps the last
// visible one; returns nullptr after 60 seconds.
template<typename T>
T *waitForVisible(QWidget *parent, const QString &name = QString())
{
    T *found = nullptr;
    GuiBench::waitFor(
        [&] {
            for (T *candidate : parent->findChildren<T *>(name)) {
                if (candidate->isVisible())
                    found = candidate;
            }
            return found != nullptr;
        },
        60'000);
    return found;
}

void BM_ClearData(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString assets = writeAssets(dir);
    const QString source = dir.filePath(QStringLiteral("photo.jpg"));
    // Made once, outside the loop; each iteration only links it.
    QImage(640, 480, QImage::Format_RGB32).save(source, "JPEG");

    for (auto _ : state) {
        // Each iteration gets its own temporary data folder and window, destroyed at the end of
        // the iteration.
        GuiBench::AppUnderTest app(assets);
        fillForClearing(app.services(), source);
        app.start();
        auto *home = new HomeScreen(app.app().context());
        app.app().navigator().replace(home);
        bool cleared = false;
        // Home is the connection's context, so the lambda is disconnected once the screen is
        // deleted; any later notice not starting with "Data cleared" resets the flag.
        QObject::connect(&app.app().notices(), &Notices::shown, home,
                         [&cleared](const QString &text) { cleared = text.startsWith(QLatin1String("Data cleared")); });

        GuiBench::LatenessProbe probe;
        probe.start();
        // The probe covers the whole path from the menu entry to the success notice, dialogs
        // included.
        home->triggerMenu(QStringLiteral("clear_data"));
        // If a dialog does not appear within 60 seconds its click is skipped and the final wait
        // simply runs until its timeout.
        if (auto *dialog = waitForVisible<ClearDataDialog>(home))
            dialog->findChild<QPushButton *>(QStringLiteral("clearButton"))->click();
        if (auto *confirm = waitForVisible<ConfirmDialog>(home))
            confirm->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
        // 600,000 ms is 10 minutes.
        GuiBench::waitFor([&] { return cleared; }, 600'000);
        probe.stop();

        recordProbe(state, probe);
        state.counters["photos_left"] = app.services().database().getPhotoCount();
        state.counters["files_left"] = app.services().storage().getPhotoFileCount();
    }
}

} // namespace

// One iteration each, since every iteration builds a whole application and data set.
BENCHMARK(BM_ImportFromTheDialog)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_ClearData)->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char **argv)
{
    // Google Benchmark expects the program name first; only the options not consumed below follow
    // it.
    std::vector<char *> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--features") == 0 && i + 1 < argc) {
            // atoi yields 0 for text that is not a number, so "--features abc" becomes 1; photos
            // may be 0.
            gFeatures = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--photos") == 0 && i + 1 < argc) {
            gPhotos = std::max(0, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--photo-size") == 0 && i + 1 < argc) {
            // "2048x1536" splits into two parts; any other shape keeps the default, and a
            // non-numeric side becomes 8.
            const QStringList parts = QString::fromLocal8Bit(argv[++i]).split(QLatin1Char('x'));
            if (parts.size() == 2)
                gPhotoSize = QSize(std::max(8, parts[0].toInt()), std::max(8, parts[1].toInt()));
        } else if (std::strcmp(argv[i], "--cache-dir") == 0 && i + 1 < argc) {
            gCacheDir = QString::fromLocal8Bit(argv[++i]);
        } else {
            // Unknown options, and a known option left without a value at the end, go on to Google
            // Benchmark.
            rest.push_back(argv[i]);
        }
    }
    return GuiBench::runOffscreen(static_cast<int>(rest.size()), rest.data());
}
