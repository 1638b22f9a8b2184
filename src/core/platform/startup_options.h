#pragma once

#include "platform/app_paths.h"
#include "platform/deployment_settings.h"

#include <QCommandLineParser>
#include <QString>

#include <span>

// One option both executables share.
struct StartupOption
{
    const char *name;        // without the leading "--"
    const char *valueName;   // as help texts show the value
    const char *description; // one sentence, without its full stop
    const char *environment; // the environment variable that also sets it

    // "{description} (or {environment})."
    QString helpText() const;
};

// The command-line options both executables share: where data and assets
// live, and the deployment overrides. The table is the one list of them:
// the parser, the CLI's usage text and its command-name scan all read it.
struct StartupOptions
{
    static const std::span<const StartupOption> table;

    QString dataDir;
    QString assetsDir;
    DeploymentSettings::Overrides deployment;

    static void addTo(QCommandLineParser &parser);
    static StartupOptions from(const QCommandLineParser &parser);

    // --data-dir, else VISTALINE_DATA_DIR, else the platform's own places.
    AppPaths resolvePaths() const;
};
