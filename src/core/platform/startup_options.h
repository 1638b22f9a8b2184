#pragma once

#include "platform/app_paths.h"
#include "platform/deployment_settings.h"

#include <QCommandLineParser>
#include <QString>

// The command-line options both executables share: where data and assets
// live, and the deployment overrides.
struct StartupOptions
{
    QString dataDir;
    QString assetsDir;
    DeploymentSettings::Overrides deployment;

    static void addTo(QCommandLineParser &parser);
    static StartupOptions from(const QCommandLineParser &parser);

    // --data-dir, else VISTALINE_DATA_DIR, else the platform's own places.
    AppPaths resolvePaths() const;
};
