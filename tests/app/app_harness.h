/*
 * Runs a complete application for tests over a temporary directory, with its GIS and chat
 * endpoints served by an in-process sandbox on loopback. AppHarness starts the sandbox and writes
 * config.json into the assets directory. It then creates the services, a window and MyApp, in that
 * order. stopApp tears them down in reverse and flushes deferred deletes, so restartApp can build
 * a new app over the same data. Notices the app shows are recorded in a public list for
 * assertions, and the free helpers sign in or push screens while waiting on asynchronous work.
 */
#pragma once

// A whole application over temp data, wired to an in-process sandbox: the
// real MyApp, screens, services and HTTP on 127.0.0.1.

#include "app_services.h"
#include "my_app.h"
#include "platform/app_paths.h"
#include "platform/deployment_settings.h"
#include "providers/auth_provider.h"
#include "sandbox/chat_sandbox.h"
#include "sandbox/sandbox_dataset.h"
#include "sandbox/sandbox_gis.h"
#include "sandbox/sandbox_server.h"
#include "screens/home_screen.h"
#include "screens/photo_viewer_screen.h"
#include "services/database_service.h"
#include "services/storage_service.h"
#include "ui/navigator.h"
#include "ui/notices.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <qcorotask.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <utility>

// One notice taken from Notices::shown; the harness keeps these in arrival order.
struct NoticeRecord
{
    QString text;
    Notices::Kind kind;
    int durationMs;
};

// Keeps the dataset small, with 12 features and 24 photos of 48 by 36 pixels per layer.
inline SandboxOptions smallSandbox()
{
    SandboxOptions options;
    options.featuresPerLayer = 12;
    options.photosPerLayer = 24;
    options.photoSize = QSize(48, 36);
    return options;
}

class AppHarness
{
public:
    static constexpr const char *kEmail = "demo@vistaline.example";
    static constexpr const char *kPassword = "demo-password";

    explicit AppHarness(SandboxOptions options = smallSandbox(), ChatSandboxOptions chatOptions = {})
        : _sandbox(std::make_unique<SandboxServer>(std::move(options)))
        , _chat(std::make_unique<ChatSandbox>(std::move(chatOptions)))
    {
        // The chat handlers are installed on the sandbox's HTTP server before it starts, so they
        // are in place for the first request.
        _chat->install(_sandbox->http());
        _sandbox->start();
        // The config is written before startApp, so the first MyApp already finds it in the assets
        // directory.
        writeConfig(defaultConfig());
        startApp();
    }

    ~AppHarness()
    {
        stopApp();
        _sandbox->stop();
    }

    // The config.json of the demo: the sandbox's layers, a model and the
    // sandbox key as the configured key.
    nlohmann::ordered_json defaultConfig() const
    {
        nlohmann::ordered_json layers = nlohmann::ordered_json::array();
        for (const SandboxLayer &layer : _sandbox->gis().dataset().layers()) {
            // Layers follow the dataset's order, which ordered_json keeps as written, and every
            // layer gets the dataset's primary field.
            layers.push_back({{"layerId", layer.layerId},
                              {"name", layer.name.toStdString()},
                              {"labelField", layer.labelField.toStdString()},
                              {"primaryField", SandboxDataset::kPrimaryField},
                              {"searchCaption", "e.g. North District"}});
        }
        return {{"layers", layers},
                {"openrouter",
                 {{"apiKey", "sandbox-key"},
                  {"models", {{{"id", "sandbox/vision"}, {"name", "Sandbox Vision"}, {"description", "Loopback"}}}},
                  {"defaultModel", "sandbox/vision"}}}};
    }

    void writeConfig(const nlohmann::ordered_json &config)
    {
        QDir().mkpath(assetsDir());
        QFile file(QDir(assetsDir()).filePath(QStringLiteral("config.json")));
        // On failure QVERIFY marks the test failed and returns from this function, so nothing is
        // written.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(config.dump(2)));
    }

    // A fresh MyApp over the same data, as after a restart.
    void restartApp()
    {
        stopApp();
        startApp();
    }

    void startApp()
    {
        DeploymentSettings deployment;
        deployment.gisBaseUrl = _sandbox->gisBaseUrl();
        deployment.openRouterBaseUrl = _sandbox->url();
        deployment.refererUrl = QStringLiteral("https://vistaline.example");
        deployment.keyPageUrl = QStringLiteral("https://openrouter.ai/keys");
        // The paths derive from the temporary data and assets directories, so a restart reuses the
        // same files, and both base URLs point at the sandbox.
        _services = std::make_unique<AppServices>(AppPaths::forDataDir(dataDir(), assetsDir()), deployment);
        // The database and photos directory are requested before MyApp is built, so any setup they
        // do happens ahead of the app's start.
        _services->database().database();
        _services->storage().getPhotosDirectory();
        _window = std::make_unique<QWidget>();
        _window->resize(800, 600);
        _app = std::make_unique<MyApp>(*_services, *_window);
        // The notices object is the connection's context, so the connection goes away with the
        // app; records collect until stopApp clears them.
        QObject::connect(&_app->notices(), &Notices::shown, &_app->notices(),
                         [this](const QString &text, Notices::Kind kind, int durationMs) {
                             notices.append({text, kind, durationMs});
                         });
        _app->start();
        _window->show();
    }

    void stopApp()
    {
        // MyApp is reset first, then the window and services it was constructed over, so the app
        // never outlives what it references.
        _app.reset();
        _window.reset();
        _services.reset();
        // Deferred deletes of the old screens run before the next app.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        notices.clear();
    }

    template<typename T>
    T *top() const
    {
        // Null when the navigator's top screen is not a T, as qobject_cast returns.
        return qobject_cast<T *>(_app->navigator().top());
    }

    // Empty when no notice has been recorded since the last start.
    QString lastNotice() const { return notices.isEmpty() ? QString() : notices.last().text; }

    QString dataDir() const { return _dir.filePath(QStringLiteral("data")); }
    QString assetsDir() const { return _dir.filePath(QStringLiteral("assets")); }
    SandboxServer &sandbox() { return *_sandbox; }
    ChatSandbox &chat() { return *_chat; }
    AppServices &services() { return *_services; }
    MyApp &app() { return *_app; }
    QWidget &window() { return *_window; }

    QList<NoticeRecord> notices;

private:
    // Declared first, so it is destroyed last, after the app and sandbox, removing the data with
    // it.
    QTemporaryDir _dir;
    std::unique_ptr<SandboxServer> _sandbox;
    std::unique_ptr<ChatSandbox> _chat;
    std::unique_ptr<AppServices> _services;
    std::unique_ptr<QWidget> _window;
    std::unique_ptr<MyApp> _app;
};

// Signs in with the sandbox's account and shows the home screen.
inline HomeScreen *signedInHome(AppHarness &harness)
{
    // Blocks until the login coroutine completes; its result is not checked here.
    QCoro::waitFor(harness.app().auth().login(QString::fromLatin1(AppHarness::kEmail),
                                              QString::fromLatin1(AppHarness::kPassword)));
    auto *screen = new HomeScreen(harness.app().context());
    // The home screen replaces whatever screen is on top of the navigator.
    harness.app().navigator().replace(screen);
    return screen;
}

// Pushes the photo viewer on the harness's app and waits until it has loaded
// its features; null when it does not finish loading.
inline PhotoViewerScreen *openPhotoViewer(AppHarness &harness)
{
    auto *screen = new PhotoViewerScreen(harness.app().context());
    harness.app().navigator().push(screen);
    // qWaitFor polls while processing events, giving up after its default five seconds.
    if (!QTest::qWaitFor([&] { return !screen->isLoading(); }))
        return nullptr;
    return screen;
}
