/*
 * Entry point of the command-line tool. It registers every command group, picks the command from
 * the raw arguments, and handles --version and general help before any service exists. It then
 * builds a parser for that command alone, resolves paths and deployment settings, builds
 * AppServices, runs the command's coroutine to completion with QCoro::waitFor, and turns a
 * returned status or a thrown error into the exit status. Log lines and errors go to standard
 * error, and results to standard output.
 */
#include "cli/cli_command.h"
#include "cli/cli_interrupt.h"

#include "app_services.h"
#include "base/app_error.h"
#include "base/date_time_text.h"
#include "platform/app_identity.h"
#include "platform/deployment_settings.h"
#include "platform/logging.h"
#include "platform/startup_options.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <cstdio>
#include <exception>
#include <unistd.h>

namespace {

// The parser's usage line names the program by the path it was started
// with and appends the command's own arguments after its synopsis, which
// already shows them; the help's first line is the synopsis, with the
// program named as users type it.
QString commandHelp(const QCommandLineParser &parser, const QString &synopsis)
{
    // For example "Usage: /opt/bin/vistaline-cli [options] key ..." has everything before its
    // first newline replaced by "Usage: vistaline-cli [options] key set|test|remove".
    QString help = parser.helpText();
    const qsizetype lineEnd = help.indexOf(QLatin1Char('\n'));
    // Without the expected prefix or a newline the text is returned unchanged.
    if (help.startsWith(QStringLiteral("Usage: ")) && lineEnd > 0)
        help.replace(0, lineEnd, QStringLiteral("Usage: vistaline-cli [options] ") + synopsis);
    return help;
}

// "Missing value after '--data-dir'." says what is missing as users say it.
QString parseErrorText(const QCommandLineParser &parser)
{
    // Compiled once; "Missing value after '--data-dir'." becomes "--data-dir needs a value", and
    // any other error text passes through unchanged.
    static const QRegularExpression missing(QStringLiteral("^Missing value after '(.+)'\\.$"));
    const QString text = parser.errorText();
    const QRegularExpressionMatch match = missing.match(text);
    return match.hasMatch() ? QStringLiteral("%1 needs a value").arg(match.captured(1)) : text;
}

// Built from the registry and the startup option table, so a new command or startup option appears
// here without any edit.
QString usage(const CliRegistry &registry)
{
    QString text = QStringLiteral(
        "Usage: vistaline-cli [--data-dir DIR] [--assets DIR] [deployment options] <command> [options]\n\n"
        "Headless use of Vistaline Photo QA: the same services, database and photo folder as the application.\n\n"
        "Commands:\n");
    for (const CliCommand &command : registry)
        text += QStringLiteral("  %1\n      %2\n").arg(command.synopsis, command.summary);
    text += QStringLiteral("\nCommon options:\n");
    auto line = [&text](const QString &option, const QString &description) {
        // Option names are padded to 20 characters but not cut, so a longer one pushes its
        // description to the right.
        text += QStringLiteral("  %1 %2\n").arg(option.leftJustified(20), description);
    };
    for (const StartupOption &option : StartupOptions::table) {
        line(QStringLiteral("--%1 %2").arg(QLatin1String(option.name), QLatin1String(option.valueName)),
             option.helpText());
    }
    line(QStringLiteral("-q, --quiet"), QStringLiteral("No log lines, banners or progress on standard error."));
    line(QStringLiteral("-h, --help"), QStringLiteral("Show this help (or a command's help: <command> --help)."));
    line(QStringLiteral("-v, --version"), QStringLiteral("Show the version."));
    text += QStringLiteral("\nResults go to standard output; progress, log lines and errors (\"vistaline-cli: "
                           "{message}\") to standard error.\n"
                           "Exit status: 0 success, 1 the work failed, 2 usage error, 130 interrupted (Ctrl-C).\n");
    return text;
}

// The pointer refers into the registry and is valid only while that registry lives.
const CliCommand *findCommand(const CliRegistry &registry, const QString &name)
{
    for (const CliCommand &command : registry) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

// The first argument that is not an option or an option's value.
QString commandName(const QStringList &arguments)
{
    // Only startup options count as taking a value, e.g. "--data-dir /tmp report --layer 3" skips
    // "/tmp" and returns "report".
    auto takesValue = [](const QString &arg) {
        for (const StartupOption &option : StartupOptions::table) {
            if (arg == QLatin1String("--") + QLatin1String(option.name))
                return true;
        }
        return false;
    };
    // Starts at 1 to skip the program path.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        if (takesValue(arg)) {
            ++i;
            continue;
        }
        if (arg.startsWith(QLatin1Char('-')))
            continue;
        return arg;
    }
    return {};
}

// QCoro::waitFor never returns when the awaited task throws, so a
// command's error is caught inside a task and rethrown once waiting is over.
struct CommandOutcome
{
    // Stays 1 unless the command returns a status.
    int status = 1;
    std::exception_ptr error;
};

// Catches everything so waitFor always gets a result; main rethrows the stored error.
QCoro::Task<CommandOutcome> runCommand(const CliCommand &command, CliContext &context, const QCommandLineParser &parser)
{
    CommandOutcome outcome;
    try {
        outcome.status = co_await command.run(context, parser);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

} // namespace

int main(int argc, char *argv[])
{
    pinLocalTimeZone();
    QCoreApplication app(argc, argv);
    AppIdentity::apply();

    QTextStream out(stdout);
    QTextStream err(stderr);

    const QStringList arguments = QCoreApplication::arguments();
    // Read from the raw arguments because logging is installed before any parser exists.
    const bool quiet = arguments.contains(QStringLiteral("--quiet")) || arguments.contains(QStringLiteral("-q"));

    // Log lines go to standard error so that a command's own output stays
    // clean for scripts.
    Logging::install([quiet](const QString &line) {
        if (quiet)
            return;
        const QByteArray bytes = line.toUtf8() + '\n';
        // Flushed after every line so each log line appears at once.
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
        std::fflush(stderr);
    });

    CliRegistry registry;
    registerFoundationCommands(registry);
    registerGisCommands(registry);
    registerAnalysisCommands(registry);
    registerDuplicateCommands(registry);
    registerExifCommands(registry);
    registerReportCommands(registry);
    registerKeyCommands(registry);

    const QString name = commandName(arguments);
    const bool wantsHelp = arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"));
    // Checked before the command lookup, so it also works with an unknown command or with --help.
    if (arguments.contains(QStringLiteral("--version")) || arguments.contains(QStringLiteral("-v"))) {
        out << "vistaline-cli " << AppIdentity::version() << " (" << AppIdentity::buildNumber() << ")\n";
        return 0;
    }
    const CliCommand *command = findCommand(registry, name);
    if (!command) {
        // Help with no known command prints the general usage on standard output and succeeds,
        // even for an unknown name.
        if (wantsHelp) {
            out << usage(registry);
            return CliStatus::kSuccess;
        }
        if (name.isEmpty()) {
            err << cliErrorLine(QStringLiteral("No command given")) << "\n\n" << usage(registry);
            return CliStatus::kUsage;
        }
        err << cliErrorLine(QStringLiteral("Unknown command: ") + name) << "\n\n" << usage(registry);
        return CliStatus::kUsage;
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(command->summary);
    parser.addHelpOption();
    // Declared so that parsing accepts it; its effect was already taken from the raw arguments.
    parser.addOption({{QStringLiteral("q"), QStringLiteral("quiet")},
                      QStringLiteral("No log lines, banners or progress on standard error.")});
    StartupOptions::addTo(parser);
    // Makes the command name the first positional argument, which commands such as key rely on.
    parser.addPositionalArgument(command->name, command->summary, command->synopsis);
    if (command->addOptions)
        command->addOptions(parser);
    // Unknown options and missing values fail here with the usage status, before any service is
    // built.
    if (!parser.parse(arguments)) {
        err << cliErrorLine(parseErrorText(parser)) << '\n';
        return CliStatus::kUsage;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        out << commandHelp(parser, command->synopsis);
        return 0;
    }

    const StartupOptions options = StartupOptions::from(parser);
    // Commands that cancel gracefully connect to it; in every other command
    // the first Ctrl-C ends the process at once.
    CliInterrupt interrupt;
    // Commands that know better say more precisely what was under way.
    interrupt.setExitMessage(cliErrorLine(QStringLiteral("Interrupted: %1 did not finish").arg(command->name)));
    try {
        // A missing assets directory becomes an AppError, handled by the catch below as a failure.
        const AppPaths paths = options.resolvePaths();
        if (paths.assetsDir.isEmpty())
            throw AppError(QStringLiteral("No assets directory with config.json found; pass --assets DIR"));
        DeploymentSettings deployment = DeploymentSettings::load(paths.assetsDir, options.deployment);
        AppServices services(paths, deployment);
        CliContext context{services, out, err, interrupt, quiet};
        // waitFor runs the event loop until the command's task ends; a stored error is rethrown so
        // the catches below map it.
        const CommandOutcome outcome = QCoro::waitFor(runCommand(*command, context, parser));
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        out.flush();
        err.flush();
        return outcome.status;
    } catch (const CliUsageError &e) {
        // Standard output is flushed first, so results already written come before the error line.
        out.flush();
        err << cliErrorLine(e.message()) << '\n';
        return CliStatus::kUsage;
    } catch (const std::exception &e) {
        out.flush();
        err << cliErrorLine(errorText(e)) << '\n';
        // An error thrown after a Ctrl-C gives the interrupted status rather than kFailure.
        return interrupt.wasInterrupted() ? CliStatus::kInterrupted : CliStatus::kFailure;
    }
}
