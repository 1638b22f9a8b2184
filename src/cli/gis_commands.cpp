/*
 * Registers the login, logout and import commands, each parsing its own options and then calling
 * the shared application services. Login checks the e-mail, takes the password from the
 * environment or a hidden line on standard input, signs in through AuthProvider and stores the
 * trimmed address in the settings. Import finds the configured layer and the stored API token,
 * then drives ImportService while progress goes to standard error and a first Ctrl-C cancels the
 * run at its next check point. Each outcome maps to an exit status: usage errors are thrown to the
 * caller, and failures are reported here and returned as kFailure.
 */
#include "cli/cli_command.h"
#include "cli/cli_interrupt.h"
#include "cli/terminal_progress.h"

#include "app_services.h"
#include "base/app_error.h"
#include "platform/logging.h"
#include "platform/settings_store.h"
#include "providers/auth_provider.h"
#include "services/api_service.h"
#include "services/config_service.h"
#include "services/database_service.h"
#include "services/import_service.h"
#include "services/storage_service.h"

#include <QTextStream>

#include <unistd.h>

namespace {

// Also named in runLogin's usage error, so that message always matches the variable actually read.
const QString kPasswordVariable = QStringLiteral("VISTALINE_PASSWORD");

// The password from VISTALINE_PASSWORD, else one line from standard input:
// on a terminal it is prompted for and not echoed.
std::optional<QString> readPassword(QTextStream &err, CliInterrupt &interrupt)
{
    // Tested with IsSet rather than for emptiness: a set but empty variable yields an empty
    // password, which runLogin rejects as a usage error instead of falling back to a prompt.
    if (qEnvironmentVariableIsSet(kPasswordVariable.toLatin1().constData()))
        return qEnvironmentVariable(kPasswordVariable.toLatin1().constData());
    // runLogin treats nullopt and an empty line alike.
    return readHiddenLine(QStringLiteral("Password: "), err, interrupt);
}

QCoro::Task<int> runLogin(CliContext &context, const QCommandLineParser &parser)
{
    // Only trimmed emptiness and an '@' are checked, e.g. " a@b " passes as "a@b" while "ab" is a
    // usage error; nothing is read from standard input before this check.
    const QString email = parser.value(QStringLiteral("email")).trimmed();
    if (email.isEmpty() || !email.contains(QLatin1Char('@')))
        throw CliUsageError(QStringLiteral("Please enter a valid email (--email E)"));
    // Set before the password is read, so a Ctrl-C at the prompt names the account being signed
    // in.
    context.interrupt.setExitMessage(cliErrorLine(QStringLiteral("Sign-in of %1 interrupted").arg(email)));
    const std::optional<QString> password = readPassword(context.err, context.interrupt);
    if (!password || password->isEmpty()) {
        throw CliUsageError(QStringLiteral("Please enter your password (%1 or standard input)").arg(kPasswordVariable));
    }
    // The usage errors above escape to the caller; anything thrown from here on is reported as a
    // sign-in failure with status kFailure.
    try {
        SettingsStore &settings = context.services.settings();
        AuthProvider auth(settings, context.services.network(), context.services.deployment().gisBaseUrl);
        // A false result is a refusal whose reason comes from auth.error(); a thrown exception
        // takes the catch below instead.
        if (!co_await auth.login(email, *password)) {
            context.error(QStringLiteral("Sign-in failed: ") + auth.error());
            co_return CliStatus::kFailure;
        }
        // As the sign-in screen does: the address as entered, trimmed.
        settings.setValue(QString::fromLatin1(AuthProvider::kUserEmailKey), email);
        context.out << "Signed in as " << email << '\n';
        co_return CliStatus::kSuccess;
    } catch (const std::exception &e) {
        context.error(QStringLiteral("Sign-in failed: ") + errorText(e));
        co_return CliStatus::kFailure;
    }
}

// No check that a session exists; only an exception from logout makes this fail.
QCoro::Task<int> runLogout(CliContext &context, const QCommandLineParser &)
{
    try {
        AuthProvider auth(context.services.settings(), context.services.network(),
                          context.services.deployment().gisBaseUrl);
        co_await auth.logout();
        context.out << "Signed out\n";
        co_return CliStatus::kSuccess;
    } catch (const std::exception &e) {
        context.error(QStringLiteral("Sign-out failed: ") + errorText(e));
        co_return CliStatus::kFailure;
    }
}

// For example 12, 30, 28 and 2 give "12 features, 30 photos (28 downloaded, 2 failed)".
QString importCounts(const ImportResult &result)
{
    return QStringLiteral("%1 features, %2 photos (%3 downloaded, %4 failed)")
        .arg(QString::number(result.featuresImported), QString::number(result.photosImported),
             QString::number(result.photosDownloaded), QString::number(result.downloadsFailed));
}

QCoro::Task<int> runImport(CliContext &context, const QCommandLineParser &parser)
{
    // Both options are checked before any service is touched, so a bad command line fails fast
    // with a usage error.
    const std::optional<qint64> layerId = optionalIntegerOption(parser, QStringLiteral("layer"));
    const QString area = parser.value(QStringLiteral("area")).trimmed();
    if (!layerId)
        throw CliUsageError(QStringLiteral("Please select a layer (--layer ID)"));
    if (area.isEmpty())
        throw CliUsageError(QStringLiteral("Please enter an area label (--area TEXT)"));

    std::optional<LayerConfig> layer;
    std::optional<QString> token;
    try {
        // Every configured layer is compared, so if two share an id the last one wins.
        for (const LayerConfig &candidate : context.services.config().loadLayers()) {
            if (candidate.layerId == *layerId)
                layer = candidate;
        }
        // nullopt means no token is stored; a throw here is reported under the same "Failed to
        // load layers" text as a config failure.
        token = co_await context.services.settings().readSecure(QString::fromLatin1(AuthProvider::kApiTokenKey));
    } catch (const std::exception &e) {
        context.error(QStringLiteral("Failed to load layers: ") + errorText(e));
        co_return CliStatus::kFailure;
    }
    // An unknown layer is a usage error, while a missing token is a plain failure with status
    // kFailure.
    if (!layer)
        throw CliUsageError(QStringLiteral("Layer %1 is not configured; see vistaline-cli config").arg(*layerId));
    if (!token) {
        context.error(QStringLiteral("Not signed in: run vistaline-cli login --email E first"));
        co_return CliStatus::kFailure;
    }

    try {
        // Runs before any download, so a damaged database stops the import through the catch
        // below.
        context.services.database().requireIntact();
        ApiService api(context.services.network(), context.services.deployment().gisBaseUrl);
        api.setToken(token);
        ImportOptions options;
        options.onlyNewPhotos = parser.isSet(QStringLiteral("only-new-photos"));
        ImportService import(api, context.services.database(), context.services.storage(), options);

        // Drawn as a terminal progress line only when standard error is a terminal.
        TerminalProgress progress(context.err, isatty(STDERR_FILENO) == 1);
        // Quiet mode hides only progress; the result lines on standard output still appear.
        const auto showProgress = [&](double fraction, const QString &message) {
            if (!context.quiet)
                progress.update(fraction, message);
        };
        ImportRun run;
        // Lets the first Ctrl-C reach the interrupted signal below instead of ending the process
        // at once.
        context.interrupt.setCancellable(true);
        // With run as the context object, the connection ends when run leaves this scope; the
        // progress line is finished first so the note starts on a line of its own.
        QObject::connect(&context.interrupt, &CliInterrupt::interrupted, &run, [&](int) {
            progress.finish();
            context.note(QStringLiteral("Cancelling at the next check point (Ctrl-C again stops at once)..."));
            run.cancel();
        });
        QObject::connect(&run, &WorkRun::progressChanged, &run, showProgress);

        context.note(
            QStringLiteral("Importing layer %1 (%2), area \"%3\"")
                .arg(QString::number(layer->layerId), Logging::printable(layer->name), Logging::printable(area)));
        // Shown before the first request so the terminal is not silent while the import starts.
        showProgress(0, QStringLiteral("Starting import..."));
        // Named, never a temporary inside the co_await (GCC 12 destroys such
        // a temporary twice).
        auto task = import.importFeatures(area, layer->labelField, layer->layerId, layer->primaryField, run);
        const ImportResult result = co_await std::move(task);
        progress.finish();
        // A failure to record is only a note; the import's own result still decides the exit
        // status.
        try {
            // Runs before the result checks below, so cancelled and failed imports are recorded
            // too.
            context.services.preferences().saveLastImport(lastImportRecord(result, layer->layerId, layer->name, area));
        } catch (const std::exception &e) {
            context.note(QStringLiteral("Could not record the import for the home screen: ") + errorText(e));
        }

        // Checked in order cancelled, failed, no downloads, partial; the "Import completed" line
        // is printed before the last two, so a run can print it and still exit with kFailure.
        if (result.cancelled) {
            context.out << "Import cancelled: " << result.featuresImported << " features, " << result.photosImported
                        << " photos, " << result.photosDownloaded << " photos downloaded\n";
            co_return CliStatus::kInterrupted;
        }
        if (!result.success) {
            context.error(QStringLiteral("Import failed: ") + result.message.value_or(QString()));
            co_return CliStatus::kFailure;
        }
        context.out << "Import completed: " << importCounts(result) << '\n';
        // Photos were to be downloaded and none arrived: the import did not
        // do its work, whatever the records say.
        if (result.photosDownloaded == 0 && result.downloadsFailed > 0) {
            context.error(QStringLiteral("Import failed: none of the %1 photo files could be downloaded")
                              .arg(result.downloadsFailed));
            co_return CliStatus::kFailure;
        }
        // Part of the area is missing: a script must not take it for whole.
        if (result.isPartial()) {
            context.error(QStringLiteral("Import incomplete: ") + result.shortfallText());
            co_return CliStatus::kFailure;
        }
        co_return CliStatus::kSuccess;
    } catch (const std::exception &e) {
        context.error(QStringLiteral("Import failed: ") + errorText(e));
        co_return CliStatus::kFailure;
    }
}

} // namespace

// Commands are listed in usage in the order they are appended here.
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
    // The empty options callback is skipped by main before parsing.
    registry.append(CliCommand{
        QStringLiteral("logout"),
        QStringLiteral("logout"),
        QStringLiteral("Forget the stored session (a remembered password stays)."),
        {},
        runLogout,
    });
    registry.append(CliCommand{
        QStringLiteral("import"),
        QStringLiteral("import --layer ID --area TEXT [--only-new-photos]"),
        QStringLiteral(
            "Import a layer's features in an area with their photos; Ctrl-C cancels at the next check point."),
        [](QCommandLineParser &parser) {
            parser.addOption(
                {QStringLiteral("layer"), QStringLiteral("Id of a configured layer."), QStringLiteral("ID")});
            parser.addOption({QStringLiteral("area"), QStringLiteral("Area label to import."), QStringLiteral("TEXT")});
            parser.addOption({QStringLiteral("only-new-photos"),
                              QStringLiteral("Download the photos of this import only (and any stored photo whose "
                                             "file is missing), not every stored photo again.")});
        },
        runImport,
    });
}
