// Thumbnail cost per photo on sandbox-generated 12-megapixel JPEGs (baseline
// and progressive, upright and with EXIF orientations): the loader's decode
// to a 300-pixel square next to a full decode of the same file by djpeg
// (libjpeg-turbo's tool, one process per file) in the same run.
//
//   thumbnail_bench --write-photos DIR   generate the photos into DIR, exit
//   thumbnail_bench --photos DIR [benchmark options]
//
// Figures are CPU time (of this thread, or of the djpeg process), so that
// other work on the machine does not distort the ratio.

#include "imaging/thumbnail_loader.h"
#include "sandbox/sandbox_dataset.h"
#include "sandbox/sandbox_photos.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QImage>

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <cstring>
#include <iostream>
#include <optional>
#include <vector>

extern char **environ;

namespace {

constexpr int kEdge = 300;
constexpr qint64 kMaxPixels = 100'000'000;

// The photo files by kind: "all", "baseline", "progressive".
QHash<QString, QStringList> &photoFiles()
{
    static QHash<QString, QStringList> files;
    return files;
}

const QStringList kKinds = {QStringLiteral("all"), QStringLiteral("baseline"), QStringLiteral("progressive")};

// Two originals of each kind: baseline or progressive, upright or turned.
int writePhotos(const QString &dir)
{
    SandboxOptions options;
    options.seed = 1;
    options.photoSize = QSize(4000, 3000);
    options.cacheDir = QDir(dir).filePath(QStringLiteral("cache"));
    const SandboxDataset dataset(options);
    SandboxPhotos photos(dataset, options);
    QList<qint64> chosen;
    int taken[2][2] = {{0, 0}, {0, 0}};
    for (const qint64 id : dataset.attachmentIds()) {
        const SandboxPhotoSpec *recipe = dataset.photo(id);
        if (recipe->kind != SandboxPhotoSpec::Kind::Original)
            continue;
        int &count = taken[recipe->progressive ? 1 : 0][recipe->orientation != 1 ? 1 : 0];
        if (count < 2) {
            ++count;
            chosen.append(id);
        }
    }
    photos.pregenerate(chosen, [](int done, int total) { std::cerr << "\rgenerating " << done << "/" << total; });
    std::cerr << '\n';
    QDir().mkpath(dir);
    for (const qint64 id : chosen) {
        const SandboxPhotoSpec *recipe = dataset.photo(id);
        const QString name = QStringLiteral("%1_%2_o%3.jpg")
                                 .arg(id)
                                 .arg(recipe->progressive ? QStringLiteral("progressive") : QStringLiteral("baseline"))
                                 .arg(recipe->orientation);
        QFile file(QDir(dir).filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(photos.bytes(id)) < 0) {
            std::cerr << "cannot write " << name.toStdString() << '\n';
            return 1;
        }
        std::cout << name.toStdString() << '\n';
    }
    return 0;
}

const QString &photoAt(const QString &kind, int64_t i)
{
    const QStringList &files = photoFiles()[kind];
    return files.at(static_cast<qsizetype>(i % files.size()));
}

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The CPU time of one djpeg run over the file (output thrown away), or
// nothing when djpeg cannot be started.
std::optional<double> djpegCpuSeconds(const QString &path)
{
    const QByteArray file = path.toLocal8Bit();
    char *argv[] = {const_cast<char *>("djpeg"), const_cast<char *>("-outfile"), const_cast<char *>("/dev/null"),
                    const_cast<char *>(file.constData()), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "djpeg", nullptr, nullptr, argv, environ) != 0)
        return std::nullopt;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Each iteration decodes one photo's thumbnail (the timed part) and runs
// djpeg over the same file; the counters give both per photo and their
// ratio.
void BM_ThumbnailVsDjpeg(benchmark::State &state, const QString &kind)
{
    int64_t i = 0;
    double thumbnailTotal = 0.0;
    double djpegTotal = 0.0;
    // One untimed decode first: the process's first one also pays for
    // one-off set-up (Qt's image scaling threads, the allocator's arena).
    benchmark::DoNotOptimize(ThumbnailLoader::decodeThumbnail(photoAt(kind, 0), kEdge, kMaxPixels).constBits());
    for (auto _ : state) {
        const QString &path = photoAt(kind, i++);
        const double start = threadCpuSeconds();
        QString error;
        const QImage thumbnail = ThumbnailLoader::decodeThumbnail(path, kEdge, kMaxPixels, &error);
        const double spent = threadCpuSeconds() - start;
        benchmark::DoNotOptimize(thumbnail.constBits());
        if (thumbnail.isNull()) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        const std::optional<double> djpeg = djpegCpuSeconds(path);
        if (!djpeg) {
            state.SkipWithError("djpeg not found or failed");
            return;
        }
        state.SetIterationTime(spent);
        thumbnailTotal += spent;
        djpegTotal += *djpeg;
    }
    state.counters["thumbnail_ms"] = benchmark::Counter(thumbnailTotal * 1000.0, benchmark::Counter::kAvgIterations);
    state.counters["djpeg_ms"] = benchmark::Counter(djpegTotal * 1000.0, benchmark::Counter::kAvgIterations);
    state.counters["thumbnail_over_djpeg"] = djpegTotal > 0.0 ? thumbnailTotal / djpegTotal : 0.0;
}

// The photo dialog's full decode, for scale.
void BM_DecodeFull(benchmark::State &state, const QString &kind)
{
    int64_t i = 0;
    double total = 0.0;
    for (auto _ : state) {
        const double start = threadCpuSeconds();
        const QImage image = ThumbnailLoader::decodeFull(photoAt(kind, i++), kMaxPixels);
        const double spent = threadCpuSeconds() - start;
        benchmark::DoNotOptimize(image.constBits());
        state.SetIterationTime(spent);
        total += spent;
    }
    state.counters["full_ms"] = benchmark::Counter(total * 1000.0, benchmark::Counter::kAvgIterations);
}

void registerBenchmarks()
{
    for (const QString &kind : kKinds) {
        const QStringList &files = photoFiles()[kind];
        if (files.isEmpty())
            continue;
        const int64_t iterations = files.size() * 2;
        benchmark::RegisterBenchmark((kind + QStringLiteral("/thumbnail_300_vs_djpeg")).toStdString().c_str(),
                                     BM_ThumbnailVsDjpeg, kind)
            ->Iterations(iterations)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((kind + QStringLiteral("/decode_full")).toStdString().c_str(), BM_DecodeFull, kind)
            ->Iterations(iterations)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Own options first; the rest goes to Google Benchmark.
    std::vector<char *> rest = {argv[0]};
    QString photosDir;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--write-photos") == 0 && i + 1 < argc)
            return writePhotos(QString::fromLocal8Bit(argv[i + 1]));
        if (std::strcmp(argv[i], "--photos") == 0 && i + 1 < argc) {
            photosDir = QString::fromLocal8Bit(argv[++i]);
            continue;
        }
        rest.push_back(argv[i]);
    }
    if (photosDir.isEmpty()) {
        std::cerr << "usage: thumbnail_bench --write-photos DIR | --photos DIR [benchmark options]\n";
        return 2;
    }
    const QDir dir(photosDir);
    for (const QString &name : dir.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name)) {
        const bool progressive = name.contains(QStringLiteral("progressive"));
        photoFiles()[QStringLiteral("all")].append(dir.filePath(name));
        photoFiles()[progressive ? QStringLiteral("progressive") : QStringLiteral("baseline")].append(
            dir.filePath(name));
    }
    if (photoFiles()[QStringLiteral("all")].isEmpty()) {
        std::cerr << "no photos in " << photosDir.toStdString() << '\n';
        return 1;
    }
    registerBenchmarks();
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    benchmark::AddCustomContext("photos", std::to_string(photoFiles()[QStringLiteral("all")].size()) + " files in "
                                              + photosDir.toStdString());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
