/*
 * Checks how ConfigService reads config.json from an assets folder. The layer list and the
 * OpenRouter section load separately, each with its own error prefix, and only a successful load
 * is cached. Each fixture makes a temporary folder, a SettingsStore over an ini file and a sealed
 * secure-store file in it, and a ConfigService over both; tests write config.json and then call
 * the loaders. The active API key draws on two sources: a non-empty key saved through
 * PreferencesService into the same SettingsStore wins over the configured one. A last test loads
 * the configuration shipped in the test assets directory.
 */
#include "services/config_service.h"

#include "platform/sealed_file_secure_store.h"
#include "platform/settings_store.h"
#include "services/preferences_service.h"

#include "support/temp_dir.h"
#include "support/wait_or_throw.h"

#include <QDir>
#include <QFile>

#include <qcorotask.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Covers both parts at once. Layer 7 sets every field and layer 8 only its id, so its defaults
// show. Model m/two lacks name and description and is the default model.
const char *const kFullConfig = R"({
  "layers": [
    {"layerId": 7, "name": "Poles", "labelField": "pole_no", "primaryField": "gid", "searchCaption": "Area"},
    {"layerId": 8}
  ],
  "openrouter": {
    "apiKey": "configured-key",
    "models": [
      {"id": "m/one", "name": "One", "description": "first"},
      {"id": "m/two"}
    ],
    "defaultModel": "m/two"
  }
})";

// A config service over a temporary assets folder and preferences.
class ConfigFixture : public ::testing::Test
{
protected:
    // The initializers use dir, which works only because dir is declared before settings and
    // config. Members are built in declaration order, so reordering the fields below would hand
    // settings an unbuilt directory.
    ConfigFixture()
        : settings(dir.filePath(QStringLiteral("preferences.ini")),
                   std::make_unique<SealedFileSecureStore>(dir.filePath(QStringLiteral("secure.sealed"))))
        , config(dir.path(), settings)
    {
    }

    void writeConfig(const QByteArray &text)
    {
        // Truncate matters when a shorter text replaces a longer one, as in
        // FailedLoadCachesNothingAndASuccessfulOneIsKept; without it the tail of the old JSON
        // would remain.
        QFile file(QDir(dir.path()).filePath(QStringLiteral("config.json")));
        // ASSERT_TRUE here only returns from this helper, so the calling test goes on after a
        // failed open.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    // The key goes through PreferencesService over the fixture's own SettingsStore, the same one
    // ConfigService reads. waitOrThrow blocks until the returned task is done.
    void storeUserKey(const QString &key) { waitOrThrow(PreferencesService(settings).saveOpenRouterApiKey(key)); }

    TestDir dir;
    SettingsStore settings;
    ConfigService config;
};

// Turns a call into the message of the AppError it throws, or the text (no error) when it returns.
// Other exception types are not caught here and reach the test.
QString messageOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const AppError &e) {
        return e.message();
    }
    return QStringLiteral("(no error)");
}

} // namespace

TEST_F(ConfigFixture, ReadsLayersAndModelsWithTheirDefaults)
{
    writeConfig(kFullConfig);
    const QList<LayerConfig> layers = config.loadLayers();
    ASSERT_EQ(layers.size(), 2);
    EXPECT_EQ(layers[0], (LayerConfig{7, QStringLiteral("Poles"), QStringLiteral("pole_no"), QStringLiteral("gid"),
                                      QStringLiteral("Area")}));
    // Layer 8 gives only its id. Name, label field and search caption come back empty, and the
    // primary field falls back to geoloomfid.
    EXPECT_EQ(layers[1], (LayerConfig{8, QString(), QString(), QStringLiteral("geoloomfid"), QString()}));

    EXPECT_TRUE(config.getAvailableModels().isEmpty()) << "models are offered only once loaded";
    const OpenRouterConfig openRouter = config.loadOpenRouterConfig();
    EXPECT_EQ(openRouter.apiKey, QStringLiteral("configured-key"));
    EXPECT_EQ(openRouter.defaultModel, QStringLiteral("m/two"));
    const QList<OpenRouterModelConfig> expectedModels = {
        {QStringLiteral("m/one"), QStringLiteral("One"), QStringLiteral("first")},
        {QStringLiteral("m/two"), QString(), QString()},
    };
    EXPECT_EQ(openRouter.models, expectedModels);
    // After loadOpenRouterConfig, getAvailableModels offers the same models in file order.
    EXPECT_EQ(config.getAvailableModels(), expectedModels);
}

TEST_F(ConfigFixture, EachPartFailsOnItsOwnWithItsOwnMessage)
{
    // Each case runs against a fresh assets folder and a fresh service, so one case's file or
    // cache cannot reach the next. The fixture's settings are shared, and no case here stores a
    // key in them.
    struct Case
    {
        const char *name;
        const char *json; // nullptr: no file at all
        bool layersFail;
        bool openRouterFail;
        const char *detail; // expected in the failing message
    };
    // The first three cases break the whole file, so both parts fail. The rest break one section
    // and leave the other loading: a text layerId fails layers, while the absent openrouter
    // section loads as empty. The null cases check that the message names null itself.
    const Case cases[] = {
        {"missing file", nullptr, true, true, "config.json"},
        {"not JSON", "{\"layers\": [", true, true, "parse error"},
        {"not an object", "[1, 2]", true, true, "not a JSON object"},
        {"layerId as text", R"({"layers": [{"layerId": "101"}]})", true, false, "layers[0].layerId"},
        {"layerId as real", R"({"layers": [{"layerId": 101.5}]})", true, false, "layers[0].layerId"},
        {"layer not an object", R"({"layers": [{"layerId": 1}, 5]})", true, false, "layers[1]"},
        {"layers not an array", R"({"layers": {"layerId": 1}})", true, false, "config.layers"},
        {"name as number", R"({"layers": [{"name": 3}]})", true, false, "layers[0].name"},
        {"openrouter not an object", R"({"openrouter": "x"})", false, true, "config.openrouter"},
        {"apiKey as number", R"({"openrouter": {"apiKey": 12}})", false, true, "openrouter.apiKey"},
        {"model not an object", R"({"openrouter": {"models": ["m/one"]}})", false, true, "openrouter.models[0]"},
        {"model id as number", R"({"openrouter": {"models": [{"id": 1}]}})", false, true, "openrouter.models[0].id"},
        {"layerId as null", R"({"layers": [{"layerId": null}]})", true, false,
         "layers[0].layerId must be an integer, not null"},
        {"layers as null", R"({"layers": null})", true, false, "config.layers must be an array, not null"},
        {"name as null", R"({"layers": [{"name": null}]})", true, false, "layers[0].name must be a text, not null"},
        {"openrouter as null", R"({"openrouter": null})", false, true, "config.openrouter must be an object, not null"},
        {"models as null", R"({"openrouter": {"models": null}})", false, true, "openrouter.models must be an array"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestDir assets;
        if (c.json) {
            QFile file(QDir(assets.path()).filePath(QStringLiteral("config.json")));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.json);
        }
        ConfigService service(assets.path(), settings);

        // Both loaders are called in turn on the same service, showing that a failure of one does
        // not stop the other.
        const QString layers = messageOf([&] { service.loadLayers(); });
        const QString openRouter = messageOf([&] { service.loadOpenRouterConfig(); });
        if (c.layersFail) {
            EXPECT_TRUE(layers.startsWith(QStringLiteral("Failed to load config.json: "))) << layers.toStdString();
            EXPECT_TRUE(layers.contains(QLatin1String(c.detail))) << layers.toStdString();
        } else {
            EXPECT_EQ(layers, QStringLiteral("(no error)"));
        }
        if (c.openRouterFail) {
            EXPECT_TRUE(openRouter.startsWith(QStringLiteral("Failed to load OpenRouter config: ")))
                << openRouter.toStdString();
            EXPECT_TRUE(openRouter.contains(QLatin1String(c.detail))) << openRouter.toStdString();
        } else {
            EXPECT_EQ(openRouter, QStringLiteral("(no error)"));
        }
        // No case lists models, and failed loads cache nothing, so the offered models stay empty
        // throughout.
        EXPECT_TRUE(service.getAvailableModels().isEmpty());
    }
}

TEST_F(ConfigFixture, FileWithoutOpenRouterGivesNoKeyAndNoModels)
{
    writeConfig(R"({"layers": []})");
    // A missing openrouter section gives a default OpenRouterConfig: no key, no models and no
    // default model.
    EXPECT_EQ(config.loadOpenRouterConfig(), OpenRouterConfig{});
    EXPECT_TRUE(config.loadLayers().isEmpty());
    // With no user key stored and an empty configured key, the active key is empty yet still
    // counts as the default one.
    EXPECT_EQ(waitOrThrow(config.getActiveApiKey()), QString());
    EXPECT_TRUE(waitOrThrow(config.isUsingDefaultApiKey()));
}

TEST_F(ConfigFixture, FailedLoadCachesNothingAndASuccessfulOneIsKept)
{
    // No config.json exists yet, so both loads throw.
    EXPECT_THROW(config.loadLayers(), AppError);
    EXPECT_THROW(config.loadOpenRouterConfig(), AppError);

    writeConfig(kFullConfig);
    // loadConfig fills both caches at once. After it, loadLayers and getAvailableModels answer
    // from what was read here.
    config.loadConfig();
    EXPECT_EQ(config.loadLayers().size(), 2);
    EXPECT_EQ(config.getAvailableModels().size(), 2);

    // A change to the file takes effect at the next start only.
    writeConfig(R"({"layers": [], "openrouter": {}})");
    EXPECT_EQ(config.loadLayers().size(), 2);
    EXPECT_EQ(config.loadOpenRouterConfig().apiKey, QStringLiteral("configured-key"));
}

TEST_F(ConfigFixture, UserKeyWinsUnlessItIsEmpty)
{
    writeConfig(kFullConfig);
    struct Case
    {
        std::optional<QString> stored;
        QString active;
        bool usingDefault;
    };
    // Order matters because the settings persist across iterations. The no-key case must come
    // first. An empty stored key comes next and still counts as none. A real key then replaces it.
    const Case cases[] = {
        {std::nullopt, QStringLiteral("configured-key"), true},
        {QString(), QStringLiteral("configured-key"), true},
        {QStringLiteral("user-key"), QStringLiteral("user-key"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.value_or(QStringLiteral("<none>")).toStdString());
        if (c.stored)
            storeUserKey(*c.stored);
        EXPECT_EQ(waitOrThrow(config.getActiveApiKey()), c.active);
        EXPECT_EQ(waitOrThrow(config.isUsingDefaultApiKey()), c.usingDefault);
    }
}

TEST_F(ConfigFixture, ActiveKeyNeedsTheConfigOnlyWithoutAUserKey)
{
    writeConfig("not json");
    // With no user key, finding the key needs the OpenRouter section, so the broken file's error
    // comes through with its prefix.
    const QString message = messageOf([&] { waitOrThrow(config.getActiveApiKey()); });
    EXPECT_TRUE(message.startsWith(QStringLiteral("Failed to load OpenRouter config: "))) << message.toStdString();

    storeUserKey(QStringLiteral("user-key"));
    // The same broken file no longer matters once a user key is stored.
    EXPECT_EQ(waitOrThrow(config.getActiveApiKey()), QStringLiteral("user-key"));
}

TEST(ConfigService, ShippedConfigurationLoads)
{
    TestDir dir;
    // This test has its own settings files, so nothing of a fixture is shared.
    SettingsStore settings(dir.filePath(QStringLiteral("p.ini")),
                           std::make_unique<SealedFileSecureStore>(dir.filePath(QStringLiteral("s.sealed"))));
    ConfigService config(QStringLiteral(VISTALINE_TEST_ASSETS_DIR), settings);
    const QList<LayerConfig> layers = config.loadLayers();
    ASSERT_EQ(layers.size(), 2);
    EXPECT_EQ(layers[0].layerId, 101);
    EXPECT_EQ(layers[1].layerId, 102);
    const OpenRouterConfig openRouter = config.loadOpenRouterConfig();
    EXPECT_TRUE(openRouter.apiKey.isEmpty());
    ASSERT_EQ(openRouter.models.size(), 3);
    // The shipped default model is the first one listed.
    EXPECT_EQ(openRouter.defaultModel, openRouter.models.first().id);
}
