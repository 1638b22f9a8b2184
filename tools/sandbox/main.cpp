#include "sandbox/chat_sandbox.h"
#include "sandbox/sandbox_gis.h"
#include "sandbox/sandbox_server.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <pthread.h>

namespace {

// "all" yields every attachment id of the dataset. Otherwise each comma-separated part must parse
// as an integer naming an existing layer, or std::invalid_argument is thrown and main exits with
// 2. A layer id given twice contributes its ids twice.
QList<qint64> photosToPregenerate(SandboxGis &gis, const QString &which)
{
    if (which == QLatin1String("all"))
        return gis.dataset().attachmentIds();
    QList<qint64> ids;
    for (const QString &part : which.split(QLatin1Char(','))) {
        bool ok = false;
        const qint64 layerId = part.trimmed().toLongLong(&ok);
        if (!ok || !gis.dataset().layer(layerId))
            throw std::invalid_argument("--pregenerate takes \"all\" or layer ids, not \"" + part.toStdString() + "\"");
        ids += gis.dataset().attachmentIds(layerId);
    }
    return ids;
}

// Each --chat-fault value is parsed in command-line order, which is the order the sandbox tries
// the faults; ChatFault::parse throws on a malformed one. A negative or non-numeric delay is
// rejected rather than clamped.
ChatSandboxOptions chatOptionsFrom(const QCommandLineParser &parser)
{
    ChatSandboxOptions options;
    if (parser.isSet(QStringLiteral("api-key")))
        options.apiKey = parser.value(QStringLiteral("api-key"));
    for (const QString &fault : parser.values(QStringLiteral("chat-fault")))
        options.faults.append(ChatFault::parse(fault));
    if (parser.isSet(QStringLiteral("chat-delay"))) {
        bool ok = false;
        const int ms = parser.value(QStringLiteral("chat-delay")).toInt(&ok);
        if (!ok || ms < 0)
            throw std::invalid_argument("--chat-delay must be a number of milliseconds");
        options.delay = std::chrono::milliseconds(ms);
    }
    return options;
}

} // namespace

int main(int argc, char *argv[])
{
    // Photos are drawn with QPainter (text included) on the server's
    // threads; that needs a GUI application but never a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Constructed after the environment variable is set, because the Qt platform plugin is chosen
    // when the application object is created.
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vistaline-sandbox"));

    QTextStream out(stdout);
    QTextStream err(stderr);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Loopback stand-in for the GIS service (and the chat-completions API) with generated sample data."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0 picks a free one)."),
                      QStringLiteral("P"), QStringLiteral("0")});
    parser.addOption({QStringLiteral("pregenerate"),
                      QStringLiteral("Generate the photos of \"all\" layers or of the given layer ids before serving."),
                      QStringLiteral("WHICH")});
    SandboxOptions::addTo(parser);
    parser.addOption({QStringLiteral("api-key"),
                      QStringLiteral("API key the chat-completions stand-in accepts (default sandbox-key)."),
                      QStringLiteral("K")});
    parser.addOption({QStringLiteral("chat-fault"),
                      QStringLiteral("A chat-completions fault, repeatable: unauthorized[:TIMES], "
                                     "rate-limit[:RETRY_AFTER|-[:TIMES]], server-error[:TIMES], "
                                     "empty-choices[:TIMES], invalid-content[:TIMES]."),
                      QStringLiteral("F")});
    parser.addOption({QStringLiteral("chat-delay"),
                      QStringLiteral("Milliseconds added before every chat-completions answer."),
                      QStringLiteral("MS")});
    // Handles --help and unknown options itself before any server object exists.
    parser.process(app);

    // The signals are taken by sigwait below; every thread started from
    // here on inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Without this block, the default action of SIGINT and SIGTERM would end the process before
    // sigwait could receive the signal.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        bool portOk = false;
        const int port = parser.value(QStringLiteral("port")).toInt(&portOk);
        // Port 0 passes the check and is handed to server.start unchanged.
        if (!portOk || port < 0 || port > 65535)
            throw std::invalid_argument("--port must be a number from 0 to 65535");
        // Declared first so that it outlives the server's serving.
        ChatSandbox chat(chatOptionsFrom(parser));
        SandboxServer server(SandboxOptions::from(parser));
        // Installed before start, so the chat route is served from the first request.
        chat.install(server.http());

        if (parser.isSet(QStringLiteral("pregenerate"))) {
            const QList<qint64> ids = photosToPregenerate(server.gis(), parser.value(QStringLiteral("pregenerate")));
            err << "Generating " << ids.size() << " photos..." << Qt::endl;
            // Reports every hundredth photo and the last one; with 250 photos it prints 100, 200
            // and 250.
            server.gis().photos().pregenerate(ids, [&err](int done, int total) {
                if (done % 100 == 0 || done == total)
                    err << "  " << done << " of " << total << Qt::endl;
            });
        }

        server.start(port);
        const SandboxOptions &options = server.options();
        out << "Vistaline sandbox listening on " << server.url() << Qt::endl;
        out << "GIS service base URL: " << server.gisBaseUrl() << Qt::endl;
        out << "Demo account: " << options.demoEmail << " / " << options.demoPassword << Qt::endl;
        out << "Layers 101 and 102: " << options.featuresPerLayer << " features and " << options.photosPerLayer
            << " photos each, areas: " << options.areas.join(QStringLiteral(", ")) << Qt::endl;
        // Repeats the key logic of chatOptionsFrom, falling back to a default-constructed option's
        // key, so the printed key matches the accepted one.
        out << "Chat completions: " << server.url() << ChatSandbox::kPath << " (API key: "
            << (parser.isSet(QStringLiteral("api-key")) ? parser.value(QStringLiteral("api-key"))
                                                        : ChatSandboxOptions().apiKey)
            << ")" << Qt::endl;

        int received = 0;
        // Blocks the main thread until one of the two blocked signals arrives; received then holds
        // its number.
        sigwait(&stopSignals, &received);
        out << "Stopping (" << (received == SIGINT ? "SIGINT" : "SIGTERM") << ")" << Qt::endl;
        server.stop();
        return 0;
    } catch (const std::exception &e) {
        err << "vistaline-sandbox: " << e.what() << Qt::endl;
        return 2;
    }
}
