// Fingerprinting cost per photo on sandbox-generated 12-megapixel JPEGs
// (baseline and progressive, upright and with EXIF orientations), against a
// bare full decode of the same files: djpeg (libjpeg-turbo's tool, one
// process per file) and the same full decode in-process.
//
//   fingerprint_bench --write-photos DIR   generate the photos into DIR, exit
//   fingerprint_bench --photos DIR [benchmark options]
//
// bench/fingerprint_vs_djpeg.sh runs both and prints the ratios.
//
// Single-thread figures are CPU time (of this thread, or of the djpeg
// process), so that other work on the machine does not distort the ratios;
// the thread-scaling figure is wall-clock time.

#include "imaging/image_decode.h"
#include "imaging/perceptual_hash.h"
#include "sandbox/sandbox_dataset.h"
#include "sandbox/sandbox_photos.h"
#include "utils/hash_utils.h"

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

#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

extern char **environ;

namespace {

// The photo files by kind: "all", "baseline", "progressive".
struct PhotoSet
{
    QHash<QString, QStringList> files;
};

PhotoSet &photoSet()
{
    static PhotoSet set;
    return set;
}

const QStringList kKinds = {QStringLiteral("all"), QStringLiteral("baseline"), QStringLiteral("progressive")};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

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
    const QStringList &files = photoSet().files[kind];
    return files.at(static_cast<qsizetype>(i % files.size()));
}

// Every photo of the kind twice.
int64_t roundRobinIterations(const QString &kind)
{
    return photoSet().files[kind].size() * 2;
}

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Every benchmark carries this counter (the CSV report wants the same
// columns in every row).
void reportCpuPerPhoto(benchmark::State &state, double cpuSeconds)
{
    state.counters["cpu_ms_per_photo"] = benchmark::Counter(cpuSeconds * 1000.0, benchmark::Counter::kAvgIterations);
}

// Runs work once per iteration and reports this thread's CPU time for it.
template<typename Work>
void timeCpu(benchmark::State &state, const QString &kind, Work work)
{
    int64_t i = 0;
    double total = 0.0;
    for (auto _ : state) {
        const double start = threadCpuSeconds();
        work(photoAt(kind, i++));
        const double spent = threadCpuSeconds() - start;
        state.SetIterationTime(spent);
        total += spent;
    }
    reportCpuPerPhoto(state, total);
}

void BM_Djpeg(benchmark::State &state, const QString &kind)
{
    int64_t i = 0;
    double total = 0.0;
    for (auto _ : state) {
        const QByteArray path = photoAt(kind, i++).toLocal8Bit();
        char *argv[] = {const_cast<char *>("djpeg"), const_cast<char *>("-outfile"), const_cast<char *>("/dev/null"),
                        const_cast<char *>(path.constData()), nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "djpeg", nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("djpeg not found");
            return;
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        const double spent = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                             + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
        state.SetIterationTime(spent);
        total += spent;
    }
    reportCpuPerPhoto(state, total);
}

// What djpeg does minus writing the output file: read the file, decode every
// scanline with the library's defaults.
void BM_LibjpegFullDecode(benchmark::State &state, const QString &kind)
{
    std::vector<JSAMPLE> row;
    timeCpu(state, kind, [&row](const QString &path) {
        const QByteArray bytes = readFile(path);
        jpeg_decompress_struct cinfo{};
        jpeg_error_mgr err{};
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(bytes.constData()),
                     static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&cinfo, TRUE);
        jpeg_start_decompress(&cinfo);
        row.resize(static_cast<size_t>(cinfo.output_width) * cinfo.output_components);
        JSAMPROW rows[1] = {row.data()};
        while (cinfo.output_scanline < cinfo.output_height)
            jpeg_read_scanlines(&cinfo, rows, 1);
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(row.data());
    });
}

// Qt's full decode with the orientation applied: the reference path's decode.
void BM_QtFullDecode(benchmark::State &state, const QString &kind)
{
    timeCpu(state, kind, [](const QString &path) {
        const QImage image = ImageDecode::decodeUpright(readFile(path));
        benchmark::DoNotOptimize(image.constBits());
    });
}

// Reading the file and computing its fingerprint text, as the run does.
void BM_Fingerprint(benchmark::State &state, const QString &kind, const QString &method, ImageDecode::Path path)
{
    timeCpu(state, kind, [&](const QString &file) {
        const QByteArray bytes = readFile(file);
        if (!HashUtils::isPerceptualHash(method)) {
            benchmark::DoNotOptimize(HashUtils::md5Hex(bytes));
            return;
        }
        const auto image = ImageDecode::openGrey(bytes, path);
        benchmark::DoNotOptimize(
            PerceptualHash::toHex(PerceptualHash::compute(*HashUtils::perceptualMethod(method), *image)));
    });
}

// Photos per second with one and with two threads, each fingerprinting its
// own share of the photos (the engine's worker threads).
void BM_FingerprintThroughput(benchmark::State &state, const QString &method)
{
    int64_t i = state.thread_index();
    const double cpuStart = threadCpuSeconds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(HashUtils::fingerprint(method, readFile(photoAt(QStringLiteral("all"), i))));
        i += state.threads();
    }
    state.SetItemsProcessed(state.iterations());
    // CPU time per photo over all threads: stays flat from one thread to two
    // when the threads do not hold each other up, whatever else runs.
    reportCpuPerPhoto(state, threadCpuSeconds() - cpuStart);
}

// A pure CPU loop at one and two threads: how much a second thread can gain
// on this machine at this moment (other load, virtual CPUs), to set the
// fingerprint scaling against.
void BM_SpinThroughput(benchmark::State &state)
{
    quint64 x = 1;
    const double cpuStart = threadCpuSeconds();
    for (auto _ : state) {
        for (int i = 0; i < 20'000'000; ++i)
            x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        benchmark::DoNotOptimize(x);
    }
    state.SetItemsProcessed(state.iterations());
    reportCpuPerPhoto(state, threadCpuSeconds() - cpuStart);
}

void registerBenchmarks()
{
    auto cpuTimed = [](benchmark::internal::Benchmark *b, const QString &kind) {
        b->Iterations(roundRobinIterations(kind))->UseManualTime()->Unit(benchmark::kMillisecond);
    };
    auto name = [](const QString &kind, const QString &what) { return (kind + QLatin1Char('/') + what).toStdString(); };
    for (const QString &kind : kKinds) {
        if (photoSet().files[kind].isEmpty())
            continue;
        cpuTimed(benchmark::RegisterBenchmark(name(kind, QStringLiteral("djpeg")).c_str(), BM_Djpeg, kind), kind);
        cpuTimed(benchmark::RegisterBenchmark(name(kind, QStringLiteral("libjpeg_full_decode")).c_str(),
                                              BM_LibjpegFullDecode, kind),
                 kind);
        for (const QString &method : HashUtils::hashMethods()) {
            cpuTimed(benchmark::RegisterBenchmark(name(kind, QStringLiteral("fingerprint/") + method).c_str(),
                                                  BM_Fingerprint, kind, method, ImageDecode::Path::Fast),
                     kind);
        }
    }
    const QString all = QStringLiteral("all");
    cpuTimed(benchmark::RegisterBenchmark(name(all, QStringLiteral("qt_full_decode")).c_str(), BM_QtFullDecode, all),
             all);
    for (const QString &method : HashUtils::hashMethods()) {
        if (!HashUtils::isPerceptualHash(method))
            continue;
        cpuTimed(benchmark::RegisterBenchmark(name(all, QStringLiteral("fingerprint_full_decode/") + method).c_str(),
                                              BM_Fingerprint, all, method, ImageDecode::Path::Reference),
                 all);
    }
    benchmark::RegisterBenchmark("throughput/spin", BM_SpinThroughput)
        ->Iterations(32)
        ->Threads(1)
        ->Threads(2)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("throughput/pHash", BM_FingerprintThroughput, QStringLiteral("pHash"))
        ->Iterations(roundRobinIterations(all) * 2)
        ->Threads(1)
        ->Threads(2)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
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
        std::cerr << "usage: fingerprint_bench --write-photos DIR | --photos DIR [benchmark options]\n";
        return 2;
    }
    const QDir dir(photosDir);
    for (const QString &name : dir.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name)) {
        photoSet().files[QStringLiteral("all")].append(dir.filePath(name));
        const bool progressive = name.contains(QStringLiteral("progressive"));
        photoSet().files[progressive ? QStringLiteral("progressive") : QStringLiteral("baseline")].append(
            dir.filePath(name));
    }
    if (photoSet().files[QStringLiteral("all")].isEmpty()) {
        std::cerr << "no photos in " << photosDir.toStdString() << '\n';
        return 1;
    }
    registerBenchmarks();
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    benchmark::AddCustomContext("photos", std::to_string(photoSet().files[QStringLiteral("all")].size()) + " files in "
                                              + photosDir.toStdString());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
