#pragma once

#include "services/config_records.h"

#include <QList>
#include <QString>

#include <qcorotask.h>

#include <optional>

class SettingsStore;

// Loads and caches assets/config.json and decides which OpenRouter key is
// in force.
class ConfigService
{
public:
    ConfigService(QString assetsDir, SettingsStore &settings);

    // Throw AppError "Failed to load config.json: {error}" /
    // "Failed to load OpenRouter config: {error}"; a failed load caches nothing.
    QList<LayerConfig> loadLayers();
    OpenRouterConfig loadOpenRouterConfig();
    void loadConfig();

    QCoro::Task<QString> getActiveApiKey();
    QCoro::Task<bool> isUsingDefaultApiKey();
    // Empty until the OpenRouter part has been loaded.
    QList<OpenRouterModelConfig> getAvailableModels() const;

private:
    QString _assetsDir;
    SettingsStore &_settings;
    std::optional<QList<LayerConfig>> _layers;
    std::optional<OpenRouterConfig> _openRouter;
};
