#include "platform/settings_store.h"

#include "base/app_error.h"
#include "platform/fallback_secure_store.h"
#include "platform/keychain_secure_store.h"
#include "platform/logging.h"
#include "platform/sealed_file_secure_store.h"

#include <QDir>
#include <QSettings>

namespace {

std::unique_ptr<QSettings> openPlain(const QString &iniFile)
{
    if (iniFile.isEmpty())
        return std::make_unique<QSettings>();
    return std::make_unique<QSettings>(iniFile, QSettings::IniFormat);
}

std::unique_ptr<SecureStore> openSecure(const AppPaths &paths)
{
    auto sealed = std::make_unique<SealedFileSecureStore>(paths.secureValuesFile);
    if (!paths.useSystemKeychain)
        return sealed;
    return std::make_unique<FallbackSecureStore>(
        std::make_unique<KeychainSecureStore>(), std::move(sealed),
        QStringLiteral("the sealed file %1").arg(QDir::toNativeSeparators(paths.secureValuesFile)));
}

} // namespace

SettingsStore::SettingsStore(const AppPaths &paths)
    : _plain(openPlain(paths.settingsFile))
    , _secure(openSecure(paths))
{
}

SettingsStore::SettingsStore(const QString &iniFile, std::unique_ptr<SecureStore> secure)
    : _plain(openPlain(iniFile))
    , _secure(std::move(secure))
{
}

SettingsStore::~SettingsStore() = default;

QVariant SettingsStore::value(const QString &key, const QVariant &whenAbsent) const
{
    return _plain->value(key, whenAbsent);
}

bool SettingsStore::contains(const QString &key) const
{
    return _plain->contains(key);
}

void SettingsStore::setValue(const QString &key, const QVariant &value)
{
    _plain->setValue(key, value);
    _sync();
}

void SettingsStore::remove(const QString &key)
{
    _plain->remove(key);
    _sync();
}

void SettingsStore::_sync()
{
    // Written at once so that a crash or a short-lived CLI run loses nothing.
    _plain->sync();
    switch (_plain->status()) {
    case QSettings::NoError:
        return;
    case QSettings::AccessError:
        throw AppError(QStringLiteral("Failed to save preferences to %1").arg(_plain->fileName()));
    case QSettings::FormatError:
        throw AppError(
            QStringLiteral("The preferences file %1 is damaged and was left unchanged").arg(_plain->fileName()));
    }
}

QCoro::Task<std::optional<QString>> SettingsStore::readSecure(QString key)
{
    if (auto secured = co_await _secure->read(key))
        co_return secured;
    if (!_plain->contains(key))
        co_return std::nullopt;
    // A value kept in the plain store by an earlier version moves to the
    // secure store; it is written there before it is removed here.
    const QString value = _plain->value(key).toString();
    co_await _secure->write(key, value);
    remove(key);
    qCInfo(lcSecureStore).noquote() << QStringLiteral("Moved %1 from the preferences to the secure store").arg(key);
    co_return value;
}

QCoro::Task<> SettingsStore::writeSecure(QString key, QString value)
{
    co_await _secure->write(key, value);
    if (_plain->contains(key))
        remove(key);
}

QCoro::Task<> SettingsStore::removeSecure(QString key)
{
    // The plain copy of an earlier version goes first: were it left while
    // the secure store fails, the next read would move it back.
    if (_plain->contains(key))
        remove(key);
    co_await _secure->remove(key);
}
