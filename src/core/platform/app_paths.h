#pragma once

#include <QString>

// Where the application keeps its files. With a data directory everything
// (documents, database, preferences, secure values) lives below it and the
// system keychain is never used; otherwise the platform's own places are.
struct AppPaths
{
    QString documentsDir;     // the photo folder is documentsDir/photos
    QString databasesDir;     // holds vistaline_features.db
    QString assetsDir;        // holds config.json and deployment.json
    QString settingsFile;     // INI file; empty = the platform's native store
    QString secureValuesFile; // the sealed fallback store
    bool useSystemKeychain = false;

    static AppPaths forDataDir(const QString &dataDir, const QString &assetsDir);
    static AppPaths platformDefault(const QString &assetsDir);

    // --assets / VISTALINE_ASSETS_DIR first, then next to the executable,
    // then the install data directory. Empty when none holds config.json.
    static QString locateAssets(const QString &explicitDir);
};
