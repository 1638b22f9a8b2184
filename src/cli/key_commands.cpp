/*
 * Implements the "key" command, whose second positional argument picks one of three actions. Set
 * reads the OpenRouter key as a hidden line and saves it through PreferencesService; test asks the
 * config service for the key analyses would use and checks it with the OpenRouter service; remove
 * first confirms a saved key exists. Each action is a separate coroutine awaited by runKey, and
 * each returns a status or throws for main to map.
 */
#include "cli/cli_command.h"
#include "cli/cli_interrupt.h"

#include "app_services.h"
#include "base/app_error.h"
#include "services/config_service.h"
#include "services/openrouter_service.h"
#include "services/preferences_service.h"

namespace {

// The key is never an argument: it would stay in the shell's history and be
// visible to every user in the process list.
QCoro::Task<int> setKey(CliContext &context)
{
    // Replaces main's generic interrupt message while the prompt is waiting.
    context.interrupt.setExitMessage(cliErrorLine(QStringLiteral("Saving the API key interrupted")));
    const std::optional<QString> typed =
        readHiddenLine(QStringLiteral("OpenRouter API key: "), context.err, context.interrupt);
    // No input and a blank line both end in the usage error below; " abc " is saved as "abc".
    const QString key = typed.value_or(QString()).trimmed();
    if (key.isEmpty())
        throw CliUsageError(QStringLiteral("Please enter an API key (it is read from standard input)"));
    // A local PreferencesService object, so it lives for the whole coroutine, including the
    // awaited save.
    PreferencesService preferences = context.services.preferences();
    QCoro::Task<> saving = preferences.saveOpenRouterApiKey(key);
    co_await saving;
    context.out << "API key saved successfully\n";
    co_return CliStatus::kSuccess;
}

// Tests the key analyses would use now: the saved one, else the default.
QCoro::Task<int> testKey(CliContext &context)
{
    context.interrupt.setExitMessage(cliErrorLine(QStringLiteral("Testing the API key interrupted")));
    QCoro::Task<QString> reading = context.services.config().getActiveApiKey();
    const QString key = co_await reading;
    // Raised as AppError rather than a usage error, so it is not reported with the usage status.
    if (key.isEmpty())
        throw AppError(QStringLiteral("OpenRouter API key not configured"));
    QCoro::Task<bool> testing = context.services.openRouter().testConnection(key);
    // A false result means the key was rejected, and the command exits with kFailure.
    if (!co_await testing) {
        context.error(QStringLiteral("Invalid API key. Please check and try again."));
        co_return CliStatus::kFailure;
    }
    context.out << "Connection successful! API key is valid.\n";
    co_return CliStatus::kSuccess;
}

QCoro::Task<int> removeKey(CliContext &context)
{
    PreferencesService preferences = context.services.preferences();
    QCoro::Task<std::optional<QString>> reading = preferences.getOpenRouterApiKey();
    const std::optional<QString> saved = co_await reading;
    // Nothing saved, or an empty saved value, is a failure, so a script can tell that nothing was
    // removed.
    if (!saved || saved->isEmpty()) {
        context.error(QStringLiteral("No API key is saved"));
        co_return CliStatus::kFailure;
    }
    QCoro::Task<> removing = preferences.removeOpenRouterApiKey();
    co_await removing;
    context.out << "API key removed\n";
    co_return CliStatus::kSuccess;
}

QCoro::Task<int> runKey(CliContext &context, const QCommandLineParser &parser)
{
    // Index 0 is the command name that main adds as the first positional, so "key set" gives
    // ["key", "set"]; "key set extra" has three entries and ends in the usage error.
    const QStringList arguments = parser.positionalArguments();
    const QString action = arguments.size() == 2 ? arguments.at(1) : QString();
    // Named, not temporaries of the co_await expression (GCC 12).
    if (action == QLatin1String("set")) {
        QCoro::Task<int> setting = setKey(context);
        co_return co_await setting;
    }
    if (action == QLatin1String("test")) {
        QCoro::Task<int> testing = testKey(context);
        co_return co_await testing;
    }
    if (action == QLatin1String("remove")) {
        QCoro::Task<int> removing = removeKey(context);
        co_return co_await removing;
    }
    // No action, an unknown one or extra arguments all reach this.
    throw CliUsageError(QStringLiteral("Usage: vistaline-cli key set|test|remove"));
}

} // namespace

// Only the action positional is added; the key itself is never an option.
void registerKeyCommands(CliRegistry &registry)
{
    registry.append(CliCommand{
        QStringLiteral("key"),
        QStringLiteral("key set|test|remove"),
        QStringLiteral("Save your OpenRouter API key (read from standard input, without echo on a terminal), test "
                       "the key analyses use, or remove the saved key"),
        [](QCommandLineParser &parser) {
            parser.addPositionalArgument(QStringLiteral("action"), QStringLiteral("set, test or remove"));
        },
        &runKey,
    });
}
