#pragma once

#include <QString>

#include <qcorotask.h>

#include <optional>

class SettingsStore;

// The preferences that are not about signing in. Holds no state of its own.
class PreferencesService
{
public:
    explicit PreferencesService(SettingsStore &settings);

    QCoro::Task<std::optional<QString>> getOpenRouterApiKey();
    QCoro::Task<> saveOpenRouterApiKey(QString key);
    QCoro::Task<bool> hasCustomOpenRouterApiKey();

private:
    SettingsStore &_settings;
};
