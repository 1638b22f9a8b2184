#pragma once

// Pieces shared by the benchmarks that drive the real application window
// (offscreen): waiting on the event loop, photo files as hard links to a few
// originals, and a probe of the GUI thread's lateness.

#include "bench_main.h"

#include "app_services.h"
#include "my_app.h"
#include "platform/app_paths.h"
#include "platform/deployment_settings.h"
#include "platform/logging.h"
#include "sandbox/sandbox_server.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace GuiBench {

// Runs the event loop until the predicate holds or the time is up. It sleeps
// between events rather than polling, so the waiting takes no core from the
// work being measured.
inline bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // Wakes the loop now and then, so that the predicate and the deadline
    // are looked at even when nothing else happens.
    QTimer tick;
    tick.start(5);
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The JPEGs of a folder, by absolute path.
inline QStringList jpegsIn(const QString &folder)
{
    QStringList files;
    for (const QString &name : QDir(folder).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name))
        files << QDir(folder).absoluteFilePath(name);
    return files;
}

// {folder}/{attachmentId}.jpg as a hard link to one of the sources (a copy
// where links are refused), so every photo is a real file to decode.
inline void linkPhotoFile(const QString &folder, qint64 attachmentId, const QStringList &sources)
{
    const QString source = sources.at(static_cast<int>(attachmentId % sources.size()));
    const QString target = QDir(folder).filePath(QStringLiteral("%1.jpg").arg(attachmentId));
    if (::link(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0)
        QFile::copy(source, target);
}

// Deployment settings that point both services at an in-process stand-in.
inline DeploymentSettings sandboxDeployment(const SandboxServer &server)
{
    DeploymentSettings deployment;
    deployment.gisBaseUrl = server.gisBaseUrl();
    deployment.openRouterBaseUrl = server.url();
    deployment.refererUrl = QStringLiteral("https://vistaline.example");
    return deployment;
}

// A 5 ms timer on the GUI thread; each tick records how late it came.
class LatenessProbe
{
public:
    LatenessProbe()
    {
        _probe.setTimerType(Qt::PreciseTimer);
        _probe.setInterval(5);
        QObject::connect(&_probe, &QTimer::timeout, [this] {
            const qint64 now = _clock.nsecsElapsed();
            const double late = std::max(0.0, (now - _last) / 1e6 - 5.0);
            _lateness.push_back(late);
            if (late > _worst) {
                _worst = late;
                _worstAt = now / 1e9;
            }
            _last = now;
        });
    }

    void start()
    {
        _clock.start();
        _last = 0;
        _probe.start();
    }
    void stop() { _probe.stop(); }

    double seconds() const { return _clock.nsecsElapsed() / 1e9; }
    double maxMs() const { return _worst; }
    // Seconds after start() when the longest stall ended.
    double maxAt() const { return _worstAt; }
    double percentileMs(double fraction) const
    {
        if (_lateness.empty())
            return 0.0;
        std::vector<double> sorted = _lateness;
        std::sort(sorted.begin(), sorted.end());
        return sorted[static_cast<size_t>(fraction * double(sorted.size() - 1))];
    }
    size_t ticks() const { return _lateness.size(); }

private:
    QTimer _probe;
    QElapsedTimer _clock;
    qint64 _last = 0;
    std::vector<double> _lateness;
    double _worst = 0;
    double _worstAt = 0;
};

// A fresh data folder, the services over it and, once started, the
// application window at 1440 × 900. No GIS or model service answers: the
// benchmarks work on what is put into the database and the photo folder.
class AppUnderTest
{
public:
    // An assets folder with a config.json gives the screens their layers.
    explicit AppUnderTest(const QString &assetsDir = QString())
        : _services(AppPaths::forDataDir(_dir.path(), assetsDir), deployment())
    {
    }

    AppServices &services() { return _services; }
    MyApp &app() { return *_app; }

    // Call after filling the services, as a user opens the application on
    // data that is already there.
    void start()
    {
        _window.resize(1440, 900);
        _app = std::make_unique<MyApp>(_services, _window);
        _app->start();
        _window.show();
    }

private:
    static DeploymentSettings deployment()
    {
        DeploymentSettings settings;
        settings.gisBaseUrl = QStringLiteral("http://127.0.0.1:9/api/v1");
        settings.openRouterBaseUrl = QStringLiteral("http://127.0.0.1:9");
        return settings;
    }

    QTemporaryDir _dir;
    AppServices _services;
    QWidget _window;
    std::unique_ptr<MyApp> _app;
};

// The end of every GUI benchmark's main(): an offscreen QApplication, quiet
// logging, then Google Benchmark over the arguments the benchmark's own
// options left (argv[0] first).
inline int runOffscreen(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return BenchMain::run<QApplication>(argc, argv);
}

} // namespace GuiBench
