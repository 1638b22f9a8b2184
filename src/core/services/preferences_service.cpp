#include "services/preferences_service.h"

#include "platform/logging.h"
#include "platform/settings_store.h"
#include "utils/hash_utils.h"

#include <algorithm>

PreferencesService::PreferencesService(SettingsStore &settings)
    : _settings(settings)
{
}

QCoro::Task<std::optional<QString>> PreferencesService::getOpenRouterApiKey()
{
    co_return co_await _settings.readSecure(QString::fromLatin1(kOpenRouterApiKey));
}

QCoro::Task<> PreferencesService::saveOpenRouterApiKey(QString key)
{
    co_await _settings.writeSecure(QString::fromLatin1(kOpenRouterApiKey), key);
}

QCoro::Task<bool> PreferencesService::hasCustomOpenRouterApiKey()
{
    const std::optional<QString> key = co_await getOpenRouterApiKey();
    co_return key.has_value() && !key->isEmpty();
}

QString PreferencesService::getLastHashMethod() const
{
    return _settings.value(QString::fromLatin1(kHashMethodKey), QString::fromLatin1(kDefaultHashMethod)).toString();
}

int PreferencesService::getLastThreshold(const QString &hashMethod) const
{
    const QString key = _thresholdKey(hashMethod);
    if (_settings.contains(key)) {
        bool ok = false;
        const int stored = _settings.value(key).toInt(&ok);
        if (ok)
            return stored;
        qCWarning(lcPreferences).noquote()
            << QStringLiteral("Ignoring %1: not a whole number; using the default threshold").arg(key);
    }
    return HashUtils::getDefaultThreshold(hashMethod);
}

DuplicateDetectionSettings PreferencesService::getDuplicateDetectionSettings() const
{
    const QString method = getLastHashMethod();
    return {method, getLastThreshold(method)};
}

void PreferencesService::saveHashMethod(const QString &hashMethod)
{
    _settings.setValue(QString::fromLatin1(kHashMethodKey), hashMethod);
}

void PreferencesService::saveThreshold(const QString &hashMethod, int threshold)
{
    _settings.setValue(_thresholdKey(hashMethod), threshold);
}

void PreferencesService::saveDuplicateDetectionSettings(const QString &hashMethod, int threshold)
{
    saveHashMethod(hashMethod);
    saveThreshold(hashMethod, threshold);
}

QString PreferencesService::_thresholdKey(const QString &hashMethod)
{
    return QString::fromLatin1(kThresholdKeyPrefix) + hashMethod.toLower();
}

int PreferencesService::getBatchParallelRequests(int maximum) const
{
    bool ok = false;
    const int stored = _settings.value(QString::fromLatin1(kBatchParallelRequestsKey), 1).toInt(&ok);
    return ok ? std::clamp(stored, 1, std::max(1, maximum)) : 1;
}

void PreferencesService::saveBatchParallelRequests(int requests)
{
    _settings.setValue(QString::fromLatin1(kBatchParallelRequestsKey), requests);
}
