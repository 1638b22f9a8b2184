#pragma once

#include "platform/app_paths.h"
#include "platform/secure_store.h"

#include <QString>
#include <QVariant>

#include <qcorotask.h>

#include <memory>
#include <optional>

class QSettings;

// The preferences of the application: plain values in QSettings (INI under
// a data directory, the platform's store otherwise) and secret values in a
// SecureStore. Secret values found in the plain store from an earlier
// version move to the secure store on first read.
class SettingsStore
{
public:
    explicit SettingsStore(const AppPaths &paths);
    // For tests: a given plain settings file and secure store.
    SettingsStore(const QString &iniFile, std::unique_ptr<SecureStore> secure);
    ~SettingsStore();

    QVariant value(const QString &key, const QVariant &whenAbsent = {}) const;
    bool contains(const QString &key) const;
    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);

    QCoro::Task<std::optional<QString>> readSecure(QString key);
    QCoro::Task<> writeSecure(QString key, QString value);
    QCoro::Task<> removeSecure(QString key);

    SecureStore &secureStore() { return *_secure; }
    QSettings &plain() { return *_plain; }

private:
    // Writes pending plain values; throws AppError when the file cannot be
    // written.
    void _sync();

    std::unique_ptr<QSettings> _plain;
    std::unique_ptr<SecureStore> _secure;
};
