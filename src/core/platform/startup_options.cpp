/*
 * Defines the command-line options both executables share and turns them into startup settings.
 * One table drives both the parser's option list and the help texts; from() then reads the parsed
 * values back by the same names. resolvePaths() picks the data directory from the option, then the
 * environment, then the platform default, and locates the assets.
 */
#include "platform/startup_options.h"

namespace {

// The names here must match those read back in from(), which looks each one up by name.
constexpr StartupOption kOptions[] = {
    {"data-dir", "DIR", "Keep documents, database, preferences and secure values under DIR", "VISTALINE_DATA_DIR"},
    {"assets", "DIR", "Read config.json and deployment.json from DIR", "VISTALINE_ASSETS_DIR"},
    {"gis-url", "URL", "GIS service base URL", "VISTALINE_GIS_BASE_URL"},
    {"openrouter-url", "URL", "OpenRouter base address", "VISTALINE_OPENROUTER_BASE_URL"},
    {"referer-url", "URL", "Web site sent to OpenRouter as the referring site", "VISTALINE_REFERER_URL"},
    {"key-page-url", "URL", "Address of the OpenRouter key page", "VISTALINE_KEY_PAGE_URL"},
};

} // namespace

const std::span<const StartupOption> StartupOptions::table{kOptions};

QString StartupOption::helpText() const
{
    // For example "GIS service base URL (or VISTALINE_GIS_BASE_URL)."
    return QStringLiteral("%1 (or %2).").arg(QString::fromLatin1(description), QString::fromLatin1(environment));
}

void StartupOptions::addTo(QCommandLineParser &parser)
{
    for (const StartupOption &option : table) {
        // Giving a value name makes each option take a value.
        parser.addOption({QString::fromLatin1(option.name), option.helpText(), QString::fromLatin1(option.valueName)});
    }
}

StartupOptions StartupOptions::from(const QCommandLineParser &parser)
{
    StartupOptions options;
    // An option not given on the command line reads as an empty string.
    options.dataDir = parser.value(QStringLiteral("data-dir"));
    options.assetsDir = parser.value(QStringLiteral("assets"));
    options.deployment.gisBaseUrl = parser.value(QStringLiteral("gis-url"));
    options.deployment.openRouterBaseUrl = parser.value(QStringLiteral("openrouter-url"));
    options.deployment.refererUrl = parser.value(QStringLiteral("referer-url"));
    options.deployment.keyPageUrl = parser.value(QStringLiteral("key-page-url"));
    return options;
}

AppPaths StartupOptions::resolvePaths() const
{
    const QString assets = AppPaths::locateAssets(assetsDir);
    QString dir = dataDir;
    // An empty option falls back to the environment variable, and an empty variable to the
    // platform's own places.
    if (dir.isEmpty())
        dir = qEnvironmentVariable("VISTALINE_DATA_DIR");
    if (!dir.isEmpty())
        return AppPaths::forDataDir(dir, assets);
    return AppPaths::platformDefault(assets);
}
