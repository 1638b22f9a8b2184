#include "cli/cli_command.h"
#include "cli/cli_interrupt.h"
#include "cli/terminal_progress.h"

#include "app_services.h"
#include "platform/settings_store.h"
#include "providers/auth_provider.h"
#include "services/api_service.h"
#include "services/config_service.h"
#include "services/database_service.h"
#include "services/import_service.h"
#include "services/storage_service.h"
#include "utils/app_error.h"

#include <QTextStream>

#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

const QString kPasswordVariable = QStringLiteral("VISTALINE_PASSWORD");

// The password from VISTALINE_PASSWORD, else one line from standard input:
// on a terminal it is prompted for and not echoed.
std::optional<QString> readPassword(QTextStream &err)
{
    if (qEnvironmentVariableIsSet(kPasswordVariable.toLatin1().constData()))
        return qEnvironmentVariable(kPasswordVariable.toLatin1().constData());

    const bool terminal = isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal) {
        err << "Password: ";
        err.flush();
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    const bool read = static_cast<bool>(std::getline(std::cin, line));
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        err << '\n';
        err.flush();
    }
    if (!read)
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromStdString(line);
}

QCoro::Task<int> runLogin(CliContext &context, const QCommandLineParser &parser)
{
    const QString email = parser.value(QStringLiteral("email")).trimmed();
    if (email.isEmpty() || !email.contains(QLatin1Char('@'))) {
        context.err << "Please enter a valid email (--email E)\n";
        co_return 2;
    }
    const std::optional<QString> password = readPassword(context.err);
    if (!password || password->isEmpty()) {
        context.err << "Please enter your password (" << kPasswordVariable << " or standard input)\n";
        co_return 2;
    }
    try {
        SettingsStore &settings = context.services.settings();
        AuthProvider auth(settings, context.services.network(), context.services.deployment().gisBaseUrl);
        if (!co_await auth.login(email, *password)) {
            context.err << "Sign-in failed: " << auth.error() << '\n';
            co_return 1;
        }
        // As the sign-in screen does: the address as entered, trimmed.
        settings.setValue(QString::fromLatin1(AuthProvider::kUserEmailKey), email);
        context.out << "Signed in as " << email << '\n';
        co_return 0;
    } catch (const std::exception &e) {
        context.err << "Sign-in failed: " << errorTextWithoutPrefix(e) << '\n';
        co_return 1;
    }
}

QCoro::Task<int> runLogout(CliContext &context, const QCommandLineParser &)
{
    try {
        AuthProvider auth(context.services.settings(), context.services.network(),
                          context.services.deployment().gisBaseUrl);
        co_await auth.logout();
        context.out << "Signed out\n";
        co_return 0;
    } catch (const std::exception &e) {
        context.err << "Sign-out failed: " << errorTextWithoutPrefix(e) << '\n';
        co_return 1;
    }
}

QCoro::Task<int> runImport(CliContext &context, const QCommandLineParser &parser)
{
    bool layerOk = false;
    const qint64 layerId = parser.value(QStringLiteral("layer")).toLongLong(&layerOk);
    const QString area = parser.value(QStringLiteral("area")).trimmed();
    if (!layerOk) {
        context.err << "Please select a layer (--layer ID)\n";
        co_return 2;
    }
    if (area.isEmpty()) {
        context.err << "Please enter an area label (--area TEXT)\n";
        co_return 2;
    }

    std::optional<LayerConfig> layer;
    std::optional<QString> token;
    try {
        for (const LayerConfig &candidate : context.services.config().loadLayers()) {
            if (candidate.layerId == layerId)
                layer = candidate;
        }
        token = co_await context.services.settings().readSecure(QString::fromLatin1(AuthProvider::kApiTokenKey));
    } catch (const std::exception &e) {
        context.err << "Failed to load layers: " << errorText(e) << '\n';
        co_return 1;
    }
    if (!layer) {
        context.err << "Layer " << layerId << " is not configured; see vistaline-cli config\n";
        co_return 2;
    }
    if (!token) {
        context.err << "Not signed in: run vistaline-cli login --email E first\n";
        co_return 1;
    }

    try {
        ApiService api(context.services.network(), context.services.deployment().gisBaseUrl);
        api.setToken(token);
        ImportService import(api, context.services.database(), context.services.storage());

        TerminalProgress progress(context.err, isatty(STDERR_FILENO) == 1);
        QObject guard;
        QObject::connect(&context.interrupt, &CliInterrupt::interrupted, &guard, [&](int) {
            progress.finish();
            context.err << "Cancelling at the next check point...\n";
            context.err.flush();
            import.cancelImport();
        });

        context.err << "Importing layer " << layer->layerId << " (" << layer->name << "), area \"" << area << "\"\n";
        progress.update(0, QStringLiteral("Starting import..."));
        const ImportResult result = co_await import.importFeatures(
            area, layer->labelField, layer->layerId,
            [&progress](const ImportProgress &report) { progress.update(report.percentage(), report.message); },
            layer->primaryField);
        progress.finish();

        if (result.success) {
            context.out << "Import completed: " << result.featuresImported << " features, " << result.photosImported
                        << " photos (" << result.photosDownloaded << " downloaded)\n";
            co_return 0;
        }
        if (result.cancelled) {
            context.out << "Import cancelled: " << result.featuresImported << " features, " << result.photosImported
                        << " photos, " << result.photosDownloaded << " photos downloaded\n";
            co_return 130;
        }
        context.out << "Import failed: " << result.message.value_or(QString()) << '\n';
        co_return 1;
    } catch (const std::exception &e) {
        context.out << "Import failed: " << errorTextWithoutPrefix(e) << '\n';
        co_return 1;
    }
}

} // namespace

void registerGisCommands(CliRegistry &registry)
{
    registry.append(CliCommand{
        QStringLiteral("login"),
        QStringLiteral("login --email E"),
        QStringLiteral("Sign in to the GIS service; the password comes from VISTALINE_PASSWORD or is read from the "
                       "terminal without echo."),
        [](QCommandLineParser &parser) {
            parser.addOption(
                {QStringLiteral("email"), QStringLiteral("E-mail address of the account."), QStringLiteral("E")});
        },
        runLogin,
    });
    registry.append(CliCommand{
        QStringLiteral("logout"),
        QStringLiteral("logout"),
        QStringLiteral("Forget the stored session (a remembered password stays)."),
        {},
        runLogout,
    });
    registry.append(CliCommand{
        QStringLiteral("import"),
        QStringLiteral("import --layer ID --area TEXT"),
        QStringLiteral(
            "Import a layer's features in an area with their photos; Ctrl-C cancels at the next check point."),
        [](QCommandLineParser &parser) {
            parser.addOption(
                {QStringLiteral("layer"), QStringLiteral("Id of a configured layer."), QStringLiteral("ID")});
            parser.addOption({QStringLiteral("area"), QStringLiteral("Area label to import."), QStringLiteral("TEXT")});
        },
        runImport,
    });
}
