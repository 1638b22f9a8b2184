/*
 * Derives every file location the application uses, either below one data directory or at the
 * platform's standard places, and searches for the assets folder. locateAssets accepts the first
 * candidate that contains config.json.
 */
#include "platform/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

AppPaths AppPaths::forDataDir(const QString &dataDir, const QString &assetsDir)
{
    // Resolving to absolute first keeps every derived path absolute even for a relative dataDir,
    // e.g. "data" gives <cwd>/data/Documents.
    const QDir root(QDir(dataDir).absolutePath());
    AppPaths paths;
    paths.documentsDir = root.filePath(QStringLiteral("Documents"));
    paths.databasesDir = root.filePath(QStringLiteral("databases"));
    paths.assetsDir = assetsDir;
    paths.settingsFile = root.filePath(QStringLiteral("preferences.ini"));
    paths.secureValuesFile = root.filePath(QStringLiteral("secure_values.sealed"));
    paths.useSystemKeychain = false;
    return paths;
}

AppPaths AppPaths::platformDefault(const QString &assetsDir)
{
    AppPaths paths;
    paths.documentsDir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // writableLocation returns an empty string when the platform reports no documents folder; fall
    // back to ~/Documents.
    if (paths.documentsDir.isEmpty())
        paths.documentsDir = QDir::home().filePath(QStringLiteral("Documents"));
    const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    paths.databasesDir = appData;
    paths.assetsDir = assetsDir;
    paths.settingsFile.clear();
    paths.secureValuesFile = QDir(appData).filePath(QStringLiteral("secure_values.sealed"));
    paths.useSystemKeychain = true;
    return paths;
}

QString AppPaths::locateAssets(const QString &explicitDir)
{
    QStringList candidates;
    // An explicit directory, like the environment variable below, is returned without checking for
    // config.json.
    if (!explicitDir.isEmpty())
        return QDir(explicitDir).absolutePath();
    const QString fromEnv = qEnvironmentVariable("VISTALINE_ASSETS_DIR");
    if (!fromEnv.isEmpty())
        return QDir(fromEnv).absolutePath();
    // applicationDirPath needs a QCoreApplication instance; without one only the install data
    // directory is tried.
    if (QCoreApplication::instance()) {
        const QDir executableDir(QCoreApplication::applicationDirPath());
        candidates << executableDir.filePath(QStringLiteral("assets"));
        candidates << QDir::cleanPath(
            executableDir.filePath(QStringLiteral(VISTALINE_BIN_TO_DATADIR "/vistaline/assets")));
    }
    candidates << QStringLiteral(VISTALINE_INSTALL_DATADIR "/vistaline/assets");
    for (const QString &dir : candidates) {
        if (QFileInfo::exists(QDir(dir).filePath(QStringLiteral("config.json"))))
            return dir;
    }
    return {};
}
