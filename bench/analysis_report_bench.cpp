// The analysis report on large layers.
//
//   analysis_report_bench [benchmark options]
//
// BM_BuildReport        building the report of 10,000 analysed photos × 5
//                       questions, as the report screen's worker does it
//                       (its own read-only connection to the file); run with
//                       --benchmark_repetitions=5 for the median
// BM_ExportCsv / BM_ExportGeoJson
//                       turning that report into file contents
// BM_ReportScreen       the report screen in the real application window
//                       (offscreen) on 20,000 analysed photos × 5 questions
//                       = 100,000 lines:
//   load_ms             opening the screen until the table is shown
//   load_stall_max_ms   the GUI thread's worst lateness while it loads
//   load_busy_max_ms    the most CPU time the GUI thread spent between two
//                       5 ms ticks while it loads
//   stall_max_ms / stall_p99_ms
//                       the GUI thread's lateness (a 5 ms timer's delay past
//                       its due time) while the table scrolls from top to
//                       bottom and then across
//   busy_max_ms         the most CPU time the GUI thread spent between two
//                       5 ms probes while scrolling: its own work, apart
//                       from time lost to other processes on the machine
//   scroll_s            how long the scroll took

#include "gui_bench_support.h"

#include "app_services.h"
#include "base/date_time_text.h"
#include "my_app.h"
#include "platform/logging.h"
#include "screens/analysis_report_screen.h"
#include "services/analysis_report.h"
#include "services/database_service.h"
#include "services/report_export.h"
#include "ui/navigator.h"
#include "widgets/report_table_model.h"

#include <QApplication>
#include <QFile>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <memory>

namespace {

constexpr qint64 kLayer = 101;
constexpr int kQuestions = 5;

// Photos of one layer, each in a feature of its own, each answered to all
// five questions; a second layer of the same size that the report skips.
void fill(DatabaseService &database, int photosPerLayer)
{
    QList<qint64> questionIds;
    for (int q = 0; q < kQuestions; ++q) {
        AnalysisQuestionEntity question;
        question.layerId = kLayer;
        question.fieldName = QStringLiteral("pole_photo");
        question.questionLabel = QStringLiteral("Question %1").arg(q + 1);
        question.promptTemplate = QStringLiteral("Describe aspect %1 of the pole").arg(q + 1);
        question.orderIndex = q;
        questionIds.append(database.addQuestion(question));
    }
    const LocalDateTime at = LocalDateTime::parse(QStringLiteral("2025-03-07T09:05:00"));
    for (const qint64 layerId : {kLayer, kLayer + 1}) {
        QList<FeatureEntity> features;
        QList<PhotoEntity> photos;
        QList<AnalysisResultEntity> results;
        for (int i = 0; i < photosPerLayer; ++i) {
            FeatureEntity feature;
            feature.layerId = layerId;
            feature.primaryId = i + 1;
            feature.label = QStringLiteral("P-%1").arg(i + 1);
            features.append(feature);
            PhotoEntity photo;
            photo.attachmentId = layerId * 1'000'000 + i;
            photo.layerId = layerId;
            photo.primaryId = feature.primaryId;
            photo.caption = QStringLiteral("IMG_%1.jpg").arg(photo.attachmentId);
            photo.description = QStringLiteral("pole_photo");
            photo.cameraLatitude = 52.0 + i * 1e-5;
            photo.cameraLongitude = 13.0 + i * 1e-5;
            photos.append(photo);
            for (const qint64 questionId : std::as_const(questionIds)) {
                AnalysisResultEntity result;
                result.attachmentId = photo.attachmentId;
                result.questionId = questionId;
                result.modelId = QStringLiteral("sandbox/vision");
                result.answer = QStringLiteral("The pole looks sound, no visible damage (%1)").arg(i).toStdString();
                result.analyzedAt = at;
                results.append(result);
            }
        }
        database.insertFeatures(features);
        database.insertPhotos(photos);
        database.insertResults(results);
    }
}

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

// The GUI thread's own CPU time between two 5 ms ticks: a late tick with
// little of it was kept off the CPU by other work on the machine, not busy.
class BusyProbe
{
public:
    BusyProbe()
    {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(5);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            const double cpu = threadCpuMs();
            _worst = std::max(_worst, cpu - _last);
            _last = cpu;
        });
    }
    void start()
    {
        _last = threadCpuMs();
        _timer.start();
    }
    void stop() { _timer.stop(); }
    double worstMs() const { return _worst; }

private:
    QTimer _timer;
    double _last = 0;
    double _worst = 0;
};

struct Store
{
    QTemporaryDir dir;
    std::unique_ptr<DatabaseService> database;
};

Store &tenThousand()
{
    static Store store = [] {
        Store made;
        made.database = std::make_unique<DatabaseService>(made.dir.path());
        fill(*made.database, 10'000);
        return made;
    }();
    return store;
}

void BM_BuildReport(benchmark::State &state)
{
    Store &store = tenThousand();
    for (auto _ : state) {
        const AnalysisReport report = AnalysisReport::buildFromFile(store.dir.path(), kLayer);
        if (report.lineCount() != 10'000 * kQuestions)
            state.SkipWithError("wrong line count");
        benchmark::DoNotOptimize(report.rows.data());
    }
}

void BM_ExportCsv(benchmark::State &state)
{
    const AnalysisReport report = AnalysisReport::buildFromFile(tenThousand().dir.path(), kLayer);
    for (auto _ : state)
        benchmark::DoNotOptimize(ReportExport::csv(report).size());
}

void BM_ExportGeoJson(benchmark::State &state)
{
    const AnalysisReport report = AnalysisReport::buildFromFile(tenThousand().dir.path(), kLayer);
    for (auto _ : state)
        benchmark::DoNotOptimize(ReportExport::geoJson(report).bytes.size());
}

void BM_ReportScreen(benchmark::State &state)
{
    for (auto _ : state) {
        QTemporaryDir assets;
        QFile config(assets.filePath(QStringLiteral("config.json")));
        if (!config.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write config.json");
            return;
        }
        config.write(R"({"layers":[{"layerId":101,"name":"Utility Poles","labelField":"pole_number"}],)"
                     R"("openrouter":{"apiKey":"","models":[],"defaultModel":""}})");
        config.close();
        GuiBench::AppUnderTest under(assets.path());
        fill(under.services().database(), 20'000);
        under.start();
        MyApp &app = under.app();

        GuiBench::LatenessProbe loadProbe;
        BusyProbe loadBusy;
        loadProbe.start();
        loadBusy.start();
        auto *screen = new AnalysisReportScreen(app.context());
        app.navigator().push(screen);
        if (!GuiBench::waitFor([&] { return screen->report() && !screen->isLoading(); }, 60'000)) {
            state.SkipWithError("the report did not load within 60 s");
            return;
        }
        // One more pass so the table's first paint is in the figure.
        GuiBench::waitFor([] { return false; }, 50);
        loadProbe.stop();
        loadBusy.stop();
        const double loadMs = loadProbe.seconds() * 1e3 - 50;
        if (screen->model()->rowCount() != 100'000) {
            state.SkipWithError("wrong line count");
            return;
        }

        QTableView *table = screen->table();
        QScrollBar *down = table->verticalScrollBar();
        QScrollBar *across = table->horizontalScrollBar();
        GuiBench::LatenessProbe probe;
        BusyProbe busyProbe;
        busyProbe.start();
        QTimer scroller;
        scroller.setInterval(16);
        // A fast wheel: about a hundred lines a step, then across.
        QObject::connect(&scroller, &QTimer::timeout, [&] {
            if (down->value() < down->maximum())
                down->setValue(down->value() + 3'200);
            else
                across->setValue(across->value() + 40);
        });
        probe.start();
        scroller.start();
        GuiBench::waitFor([&] { return down->value() >= down->maximum() && across->value() >= across->maximum(); },
                          600'000);
        scroller.stop();
        probe.stop();
        busyProbe.stop();

        state.counters["load_ms"] = loadMs;
        state.counters["load_stall_max_ms"] = loadProbe.maxMs();
        state.counters["stall_max_ms"] = probe.maxMs();
        state.counters["stall_p99_ms"] = probe.percentileMs(0.99);
        state.counters["busy_max_ms"] = busyProbe.worstMs();
        state.counters["load_busy_max_ms"] = loadBusy.worstMs();
        state.counters["probes"] = static_cast<double>(probe.ticks());
        state.counters["scroll_s"] = probe.seconds();
        state.counters["lines"] = screen->model()->rowCount();
    }
}

} // namespace

BENCHMARK(BM_BuildReport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportGeoJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReportScreen)->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char **argv)
{
    // As the application does.
    pinLocalTimeZone();
    return GuiBench::runOffscreen(argc, argv);
}
