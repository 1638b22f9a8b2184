/*
 * Two reporting subcommands. info opens the database and the photo folder through the services,
 * then prints their paths and counts. config prints the deployment addresses, the configured
 * layers and models, and which API key is in force. It runs each part in its own try block and
 * records failures through one shared lambda, so a broken part is reported while the rest still
 * prints, and the status becomes 1. Addresses are shown with any user name and password removed.
 */
#include "cli/cli_command.h"

#include "app_services.h"
#include "base/app_error.h"
#include "platform/deployment_settings.h"
#include "services/config_service.h"
#include "services/database_service.h"
#include "services/storage_service.h"

#include <QDir>
#include <QUrl>

#include <optional>
#include <utility>

namespace {

// The start sequence's database and folder steps, then what they hold.
QCoro::Task<int> runInfo(CliContext &context, const QCommandLineParser &)
{
    DatabaseService &database = context.services.database();
    // Counts read around a damaged page would look like a smaller store.
    database.requireIntact();
    const QString photosDir = context.services.storage().getPhotosDirectory();

    // Paths are printed with the platform's native separators.
    context.out << "Database: " << QDir::toNativeSeparators(database.getDatabasePath()) << '\n'
                << "Photo folder: " << QDir::toNativeSeparators(photosDir) << '\n'
                << "Features: " << database.getFeatureCount() << '\n'
                << "Photo records: " << database.getPhotoCount() << '\n'
                << "Questions: " << database.getAnalysisQuestionCount() << '\n'
                << "Answers: " << database.getAnalysisResultCount() << '\n'
                << "Photo files: " << context.services.storage().getPhotoFileCount() << '\n';
    co_return CliStatus::kSuccess;
}

// Shown without any user name or password a URL might carry.
QString shownUrl(const QString &url)
{
    // An empty setting shows as "(not set)" rather than as a blank value.
    if (url.isEmpty())
        return QStringLiteral("(not set)");
    // RemoveUserInfo drops both the user name and the password that can come before the host.
    return QUrl(url).toString(QUrl::RemoveUserInfo);
}

void printLayers(QTextStream &out, const QList<LayerConfig> &layers)
{
    out << "Layers (" << layers.size() << "):\n";
    for (const LayerConfig &layer : layers) {
        out << "  " << layer.layerId << "  " << layer.name << '\n'
            << "      label field: " << layer.labelField << ", primary field: " << layer.primaryField << '\n'
            << "      search caption: " << layer.searchCaption << '\n';
    }
}

void printModels(QTextStream &out, const OpenRouterConfig &openRouter)
{
    out << "Models (" << openRouter.models.size() << "):\n";
    for (const OpenRouterModelConfig &model : openRouter.models) {
        out << "  " << model.id << "  " << model.name;
        // The default model is marked where it appears in the list; a default that names no listed
        // model is still printed on the last line.
        if (model.id == openRouter.defaultModel)
            out << "  [default]";
        out << '\n';
        if (!model.description.isEmpty())
            out << "      " << model.description << '\n';
    }
    out << "Default model: " << (openRouter.defaultModel.isEmpty() ? QStringLiteral("(none)") : openRouter.defaultModel)
        << '\n';
}

// The configuration as the application would load it. Never prints a key:
// only which one is in force.
QCoro::Task<int> runConfig(CliContext &context, const QCommandLineParser &)
{
    ConfigService &config = context.services.config();
    const DeploymentSettings &deployment = context.services.deployment();
    int status = CliStatus::kSuccess;
    // Each failure prints an error line and sets the final status to 1, without stopping the
    // sections that follow.
    const auto report = [&](const std::exception &e) {
        context.error(errorText(e));
        status = CliStatus::kFailure;
    };

    context.out << "Assets: " << QDir::toNativeSeparators(context.services.paths().assetsDir) << '\n'
                << "GIS service: " << shownUrl(deployment.gisBaseUrl) << '\n'
                << "OpenRouter: " << shownUrl(deployment.openRouterBaseUrl) << '\n'
                << "Referring site: " << shownUrl(deployment.refererUrl) << '\n'
                << "Key page: " << shownUrl(deployment.keyPageUrl) << '\n';
    // The two base addresses every request goes below: one that the clients
    // would refuse is an error here too, not a setting to print as usable.
    for (const auto &[url, what] :
         {std::pair{deployment.gisBaseUrl, QStringLiteral("GIS service base URL")},
          std::pair{deployment.openRouterBaseUrl, QStringLiteral("OpenRouter base address")}}) {
        try {
            requireSecureBaseUrl(url, what);
        } catch (const std::exception &e) {
            report(e);
        }
    }

    try {
        printLayers(context.out, config.loadLayers());
    } catch (const std::exception &e) {
        report(e);
    }

    // Kept outside its try so the key section can tell whether a default key is configured. If
    // loading fails it stays empty, and that case gets the plain default-key line.
    std::optional<OpenRouterConfig> openRouter;
    try {
        openRouter = config.loadOpenRouterConfig();
        printModels(context.out, *openRouter);
    } catch (const std::exception &e) {
        report(e);
    }

    std::optional<bool> usingDefault;
    try {
        // If this throws, usingDefault stays empty and no API key line is printed at all.
        usingDefault = co_await config.isUsingDefaultApiKey();
    } catch (const std::exception &e) {
        report(e);
    }
    if (usingDefault) {
        // Three cases: the user's own key, the default with an empty configured key, or the
        // default with a key present. The key itself is never printed.
        if (!*usingDefault)
            context.out << "API key: your own stored key is in force\n";
        else if (openRouter && openRouter->apiKey.isEmpty())
            context.out << "API key: the configured default key is in force, but none is configured\n";
        else
            context.out << "API key: the configured default key is in force\n";
    }
    context.out.flush();
    co_return status;
}

} // namespace

void registerFoundationCommands(CliRegistry &registry)
{
    // info and config take no options, so their addOptions is left empty.
    registry.append(CliCommand{
        QStringLiteral("info"),
        QStringLiteral("info"),
        QStringLiteral("Open (or create) the database and the photo folder, then print where they are and what they "
                       "hold"),
        {},
        &runInfo,
    });
    registry.append(CliCommand{
        QStringLiteral("config"),
        QStringLiteral("config"),
        QStringLiteral("Print the deployment settings, the configured layers and models, and whether the default "
                       "OpenRouter key is in force (never a key)"),
        {},
        &runConfig,
    });
}
