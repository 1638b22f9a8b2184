/*
 * Reads assets/config.json into layer and model-service records. loadLayers and
 * loadOpenRouterConfig each read and parse the file on their first call and cache the result; a
 * failed load caches nothing and is tried again on the next call. Parsing is strict about types: a
 * member that is present with the wrong kind fails the whole load, with a path such as
 * layers[2].name in the message, while absent members take defaults. getActiveApiKey prefers a
 * non-empty key stored in preferences over the key in the config.
 */
#include "services/config_service.h"

#include "base/app_error.h"
#include "platform/settings_store.h"
#include "services/preferences_service.h"

#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

// The failure behind a load, before it is wrapped in the load's own message.
class ConfigFormatError : public std::runtime_error
{
public:
    explicit ConfigFormatError(const QString &text)
        : std::runtime_error(text.toStdString())
    {
    }
};

Json readConfigFile(const QString &assetsDir)
{
    // An empty directory fails before any path is built.
    if (assetsDir.isEmpty())
        throw ConfigFormatError(QStringLiteral("no assets directory holds config.json"));
    const QString path = QDir(assetsDir).filePath(QStringLiteral("config.json"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ConfigFormatError(
            QStringLiteral("cannot read %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    // A syntax error throws from the parser; loadWith catches it along with the rest as a
    // std::exception.
    Json doc = Json::parse(file.readAll().toStdString());
    if (!doc.is_object())
        throw ConfigFormatError(QStringLiteral("the top level of config.json is not a JSON object"));
    return doc;
}

// A member that is absent takes its default; present with another type
// (null included: it is present, and is no number, text or array), it fails
// the whole load.
const Json *member(const Json &object, const char *key, Json::value_t expected, const QString &where)
{
    const auto it = object.find(key);
    if (it == object.end())
        return nullptr;
    // Integers are tested with is_number_integer because the parser stores a non-negative number
    // such as 7 as unsigned, whose type is not number_integer; 7.0 still fails.
    const bool matches = expected == Json::value_t::number_integer ? it->is_number_integer() : it->type() == expected;
    if (!matches) {
        static const auto typeName = [](Json::value_t type) {
            switch (type) {
            case Json::value_t::number_integer:
                return "an integer";
            case Json::value_t::string:
                return "a text";
            case Json::value_t::array:
                return "an array";
            default:
                // The only other kind that is asked for is an object.
                return "an object";
            }
        };
        // Example message: "layers[0].layerId must be an integer, not string".
        throw ConfigFormatError(
            QStringLiteral("%1.%2 must be %3, not %4")
                .arg(where, QLatin1String(key), QLatin1String(typeName(expected)), QLatin1String(it->type_name())));
    }
    return &*it;
}

QString text(const Json &object, const char *key, const QString &where, const QString &whenAbsent = {})
{
    const Json *value = member(object, key, Json::value_t::string, where);
    // whenAbsent is used only when the key is missing; a present empty text stays empty.
    return value ? QString::fromStdString(value->get<std::string>()) : whenAbsent;
}

void requireObject(const Json &element, const QString &where)
{
    if (!element.is_object())
        throw ConfigFormatError(
            QStringLiteral("%1 must be an object, not %2").arg(where, QLatin1String(element.type_name())));
}

QList<LayerConfig> parseLayers(const Json &doc)
{
    QList<LayerConfig> layers;
    const Json *array = member(doc, "layers", Json::value_t::array, QStringLiteral("config"));
    if (!array)
        return layers;
    for (size_t i = 0; i < array->size(); ++i) {
        const QString where = QStringLiteral("layers[%1]").arg(i);
        const Json &element = (*array)[i];
        // One malformed entry fails the whole list instead of being skipped.
        requireObject(element, where);
        LayerConfig layer;
        if (const Json *id = member(element, "layerId", Json::value_t::number_integer, where))
            layer.layerId = id->get<qint64>();
        layer.name = text(element, "name", where);
        layer.labelField = text(element, "labelField", where);
        // The LayerConfig default is passed as whenAbsent, so an entry without primaryField keeps
        // it.
        layer.primaryField = text(element, "primaryField", where, layer.primaryField);
        layer.searchCaption = text(element, "searchCaption", where);
        layers.append(layer);
    }
    return layers;
}

OpenRouterConfig parseOpenRouter(const Json &doc)
{
    OpenRouterConfig config;
    const Json *object = member(doc, "openrouter", Json::value_t::object, QStringLiteral("config"));
    if (!object)
        return config;
    const QString where = QStringLiteral("openrouter");
    config.apiKey = text(*object, "apiKey", where);
    config.defaultModel = text(*object, "defaultModel", where);
    if (const Json *models = member(*object, "models", Json::value_t::array, where)) {
        for (size_t i = 0; i < models->size(); ++i) {
            const QString modelWhere = QStringLiteral("openrouter.models[%1]").arg(i);
            const Json &element = (*models)[i];
            requireObject(element, modelWhere);
            // A model entry with a member missing gets an empty text for that member.
            config.models.append({text(element, "id", modelWhere), text(element, "name", modelWhere),
                                  text(element, "description", modelWhere)});
        }
    }
    return config;
}

// Runs one load; any failure becomes the load's own message.
template<typename Parse>
auto loadWith(const QString &assetsDir, const QString &failurePrefix, Parse parse)
{
    try {
        // Each load reads the file itself, so the layers and the model config may come from
        // different reads.
        return parse(readConfigFile(assetsDir));
    } catch (const std::exception &e) {
        throw AppError(failurePrefix + errorText(e));
    }
}

} // namespace

ConfigService::ConfigService(QString assetsDir, SettingsStore &settings)
    : _assetsDir(std::move(assetsDir))
    , _settings(settings)
{
}

QList<LayerConfig> ConfigService::loadLayers()
{
    // A throw leaves _layers empty, so the next call reads the file again.
    if (!_layers)
        _layers = loadWith(_assetsDir, QStringLiteral("Failed to load config.json: "), parseLayers);
    return *_layers;
}

OpenRouterConfig ConfigService::loadOpenRouterConfig()
{
    if (!_openRouter)
        _openRouter = loadWith(_assetsDir, QStringLiteral("Failed to load OpenRouter config: "), parseOpenRouter);
    return *_openRouter;
}

void ConfigService::loadConfig()
{
    // Layers load first; if that throws, the model config is not loaded.
    loadLayers();
    loadOpenRouterConfig();
}

QCoro::Task<QString> ConfigService::getActiveApiKey()
{
    // A stored key that is empty counts as none, and the config's key is used; a failing config
    // load then propagates.
    const std::optional<QString> stored = co_await PreferencesService(_settings).getOpenRouterApiKey();
    if (stored && !stored->isEmpty())
        co_return *stored;
    co_return loadOpenRouterConfig().apiKey;
}

QCoro::Task<bool> ConfigService::isUsingDefaultApiKey()
{
    co_return !(co_await PreferencesService(_settings).hasCustomOpenRouterApiKey());
}

QList<OpenRouterModelConfig> ConfigService::getAvailableModels() const
{
    // Loads nothing itself: the list stays empty until loadOpenRouterConfig has succeeded.
    if (!_openRouter)
        return {};
    return _openRouter->models;
}
