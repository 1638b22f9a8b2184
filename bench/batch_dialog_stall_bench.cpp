// A batch analysis as a user runs it from the batch analysis dialog, in the
// real application window (offscreen), against the chat-completions
// stand-in on loopback: photos of field-camera size (a few MB each, sent
// inline as Base64), eight requests in flight, a 5 ms timer probing the GUI
// thread from "Start Analysis" until the run has ended.
//
//   batch_dialog_stall_bench [--count 200] [--parallel 8] [--delay-ms 100] [benchmark options]
//
// Reported per run: seconds, stall_max_ms and stall_p99_ms (the probe's
// lateness past its due time), photos analysed.

#include "gui_bench_support.h"

#include "app_services.h"
#include "my_app.h"
#include "platform/app_paths.h"
#include "platform/deployment_settings.h"
#include "platform/logging.h"
#include "sandbox/chat_sandbox.h"
#include "sandbox/sandbox_server.h"
#include "services/database_service.h"
#include "services/storage_service.h"
#include "widgets/batch_analysis_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSpinBox>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Set by main() from --count, --parallel and --delay-ms before any benchmark runs: --count is at
// least 1, --parallel is clamped to 1..8 and --delay-ms is at least 0.
int gPhotos = 200;
int gParallel = 8;
int gDelayMs = 100;

// One noisy 12-megapixel JPEG (noise does not compress: several MB, like a
// field camera's photo).
QString writeSourcePhoto(const QString &folder)
{
    // 4000 × 3000 is twelve megapixels; each pixel gets random colour bits with the alpha byte
    // forced to 0xFF so it is opaque, and the fixed seed 7 gives the same image on every run.
    QImage image(4000, 3000, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = random.generate() | 0xFF000000u;
    }
    const QString path = folder + QStringLiteral("/source.jpg");
    image.save(path, "JPEG", 60);
    return path;
}

void BM_BatchFromTheDialog(benchmark::State &state)
{
    // One folder holds the assets (config.json) and the source JPEG for the whole benchmark, while
    // each iteration gets its own data folder below.
    QTemporaryDir dir;
    const QString assets = dir.filePath(QStringLiteral("assets"));
    QDir().mkpath(assets);
    QFile config(assets + QStringLiteral("/config.json"));
    config.open(QIODevice::WriteOnly);
    config.write(R"({"layers":[{"layerId":101,"name":"Utility Poles","labelField":"pole_number"}],)"
                 R"("openrouter":{"apiKey":"sandbox-key","models":[{"id":"sandbox/vision","name":"Sandbox Vision",)"
                 R"("description":""}],"defaultModel":"sandbox/vision"}})");
    config.close();
    // A single source file: every photo record below is linked to this one JPEG.
    const QStringList sources{writeSourcePhoto(dir.path())};

    // The server and the chat endpoint are built and started once, outside the loop, and shared by
    // every iteration until server.stop() after it.
    SandboxOptions sandboxOptions;
    sandboxOptions.featuresPerLayer = 1;
    sandboxOptions.photosPerLayer = 1;
    SandboxServer server(sandboxOptions);
    ChatSandboxOptions chatOptions;
    // Each chat request is answered after gDelayMs; with keepBodies off the multi-megabyte request
    // bodies are not retained.
    chatOptions.delay = std::chrono::milliseconds(gDelayMs);
    chatOptions.keepBodies = false;
    ChatSandbox chat(chatOptions);
    chat.install(server.http());
    server.start();

    for (auto _ : state) {
        // A fresh data folder per iteration, so the database starts empty and the photos counter
        // counts only this run's results.
        QTemporaryDir data;
        AppServices services(AppPaths::forDataDir(data.path(), assets), GuiBench::sandboxDeployment(server));
        QList<PhotoEntity> photos;
        for (int p = 0; p < gPhotos; ++p) {
            PhotoEntity photo;
            // Attachment ids run from 1,000,000 upward, for example 1,000,000 to 1,000,199 for the
            // default 200 photos.
            photo.attachmentId = 1'000'000 + p;
            photo.layerId = 101;
            photo.primaryId = p + 1;
            photo.description = QStringLiteral("pole_photo");
            photos.append(photo);
        }
        services.database().insertPhotos(photos);
        for (const PhotoEntity &photo : photos)
            GuiBench::linkPhotoFile(services.storage().getPhotosDirectory(), photo.attachmentId, sources);
        // One boolean question on layer 101 whose fieldName equals the photos' description value.
        AnalysisQuestionEntity question;
        question.layerId = 101;
        question.fieldName = QStringLiteral("pole_photo");
        question.questionLabel = QStringLiteral("Leaning");
        question.promptTemplate = QStringLiteral("Is the pole leaning?");
        question.answerType = QStringLiteral("boolean");
        services.database().insertQuestion(question);

        QWidget window;
        window.resize(1440, 900);
        MyApp app(services, window);
        app.start();
        window.show();

        auto *dialog = new BatchAnalysisDialog(app.context());
        dialog->show();
        // Waits up to 10 s until the layer box has an entry before setting the parallel count and
        // pressing Start.
        GuiBench::waitFor([&] { return dialog->layerBox()->count() > 0; }, 10'000);
        dialog->parallelBox()->setValue(gParallel);
        bool ended = false;
        // The dialog is the connection's context, so the lambda's reference to the local flag is
        // dropped when the dialog is deleted.
        QObject::connect(dialog, &BatchAnalysisDialog::runEnded, dialog, [&ended] { ended = true; });

        // The probe covers only the span from the click to runEnded, with a 1,800,000 ms (30
        // minute) cap on the wait.
        GuiBench::LatenessProbe probe;
        probe.start();
        dialog->startButton()->click();
        GuiBench::waitFor([&] { return ended; }, 1'800'000);
        probe.stop();

        state.counters["seconds"] = probe.seconds();
        state.counters["stall_max_ms"] = probe.maxMs();
        state.counters["stall_p99_ms"] = probe.percentileMs(0.99);
        state.counters["stall_max_at_s"] = probe.maxAt();
        state.counters["photos"] = services.database().getAnalysisResultCount();
        // Closed with done() and then deleted, so nothing from this iteration outlives its
        // services and window.
        dialog->done(QDialog::Accepted);
        delete dialog;
    }
    server.stop();
}

} // namespace

BENCHMARK(BM_BatchFromTheDialog)->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char **argv)
{
    // Own options are consumed with their values and everything else, argv[0] first, goes on to
    // runOffscreen; for example --parallel 12 becomes 8, --count 0 becomes 1, and a trailing
    // --count with no value is passed through untouched.
    std::vector<char *> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc)
            gPhotos = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--parallel") == 0 && i + 1 < argc)
            gParallel = std::clamp(std::atoi(argv[++i]), 1, 8);
        else if (std::strcmp(argv[i], "--delay-ms") == 0 && i + 1 < argc)
            gDelayMs = std::max(0, std::atoi(argv[++i]));
        else
            rest.push_back(argv[i]);
    }
    return GuiBench::runOffscreen(static_cast<int>(rest.size()), rest.data());
}
