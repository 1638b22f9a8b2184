#include "my_app.h"

#include "app_services.h"
#include "base/app_error.h"
#include "base/date_time_text.h"
#include "platform/app_identity.h"
#include "platform/deployment_settings.h"
#include "platform/logging.h"
#include "platform/startup_options.h"
#include "services/storage_service.h"
#include "ui/app_logging.h"
#include "ui/window_control.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QWidget>

#include <cstdio>
#include <memory>

namespace {

void printError(const QString &text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

void addOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QStringLiteral("Quality review of field-inspection photos."));
    parser.addHelpOption();
    parser.addVersionOption();
    StartupOptions::addTo(parser);
}

// --help and --version only print: they must work where no display is
// (a terminal over ssh, a build machine), so they get no GUI application.
bool onlyPrints(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--help" || arg == "-h" || arg == "-?" || arg == "--help-all" || arg == "--version" || arg == "-v")
            return true;
    }
    return false;
}

// Whether the GUI toolkit can find a display to open. Without one Qt's xcb
// platform ends the process with an abort and advice to reinstall; this says
// what is wrong instead. A platform chosen on the command line or in the
// environment (offscreen, wayland, …) is left to Qt.
bool hasDisplay(int argc, char *argv[])
{
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "-platform" || arg == "--platform" || arg.startsWith("-platform=") || arg.startsWith("--platform="))
            return true;
    }
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY")
           || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#else
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    return true;
#endif
}

} // namespace

int main(int argc, char *argv[])
{
    pinLocalTimeZone();
    if (onlyPrints(argc, argv)) {
        QCoreApplication app(argc, argv);
        AppIdentity::apply();
        QCommandLineParser parser;
        addOptions(parser);
        // Prints the help or the version and ends the process.
        parser.process(app);
        return 0;
    }

    if (!hasDisplay(argc, argv)) {
        printError(QStringLiteral("No display found: run vistaline in a graphical session, or use vistaline-cli"));
        return 1;
    }

    // Nothing that talks to the platform runs before the toolkit is bound.
    QApplication app(argc, argv);
    AppIdentity::apply();

    QCommandLineParser parser;
    addOptions(parser);
    parser.process(app);
    const StartupOptions options = StartupOptions::from(parser);

    QWidget window;
    window.setObjectName(QStringLiteral("mainWindow"));
    WindowControl windowControl(&window);
    try {
        windowControl.ensureInitialized();
    } catch (const std::exception &e) {
        printError(errorText(e));
        return 1;
    }
    // Applied, shown and focused from the event loop, while start-up goes on.
    MyApp *shownApp = nullptr;
    windowControl.waitUntilReadyToShow(WindowOptions{}, [&windowControl, &shownApp] {
        if (shownApp)
            shownApp->restoreWindowGeometry();
        windowControl.show();
        windowControl.focus();
    });

    Logging::install();

    std::unique_ptr<AppServices> services;
    try {
        const AppPaths paths = options.resolvePaths();
        if (paths.assetsDir.isEmpty())
            qCWarning(lcApp) << "No assets directory with config.json found; pass --assets DIR";
        services = std::make_unique<AppServices>(paths, DeploymentSettings::load(paths.assetsDir, options.deployment));
        services->openStorage();
    } catch (const std::exception &e) {
        // Returning before the event loop runs means the window is never
        // prepared or shown.
        printError(errorText(e));
        return 1;
    }

    MyApp myApp(*services, window);
    shownApp = &myApp;
    myApp.start();
    return app.exec();
}
