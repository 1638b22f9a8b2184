#include "platform/startup_options.h"

void StartupOptions::addTo(QCommandLineParser &parser)
{
    parser.addOption({QStringLiteral("data-dir"),
                      QStringLiteral("Keep documents, database, preferences and secure values under <dir>."),
                      QStringLiteral("dir")});
    parser.addOption({QStringLiteral("assets"), QStringLiteral("Read config.json and deployment.json from <dir>."),
                      QStringLiteral("dir")});
    parser.addOption({QStringLiteral("gis-url"), QStringLiteral("GIS service base URL."), QStringLiteral("url")});
    parser.addOption(
        {QStringLiteral("openrouter-url"), QStringLiteral("OpenRouter base address."), QStringLiteral("url")});
    parser.addOption(
        {QStringLiteral("referer-url"), QStringLiteral("Web site sent as the referring site."), QStringLiteral("url")});
    parser.addOption(
        {QStringLiteral("key-page-url"), QStringLiteral("Address of the API key page."), QStringLiteral("url")});
}

StartupOptions StartupOptions::from(const QCommandLineParser &parser)
{
    StartupOptions options;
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
    if (dir.isEmpty())
        dir = qEnvironmentVariable("VISTALINE_DATA_DIR");
    if (!dir.isEmpty())
        return AppPaths::forDataDir(dir, assets);
    return AppPaths::platformDefault(assets);
}
