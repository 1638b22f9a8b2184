/*
 * Tests PreferencesService on a SettingsStore that keeps plain values in an INI file and secret
 * values in a sealed file, both inside a temporary directory. Each test gets a fresh fixture, so
 * both stores start empty. The tests then read the INI file back with QSettings to check which
 * keys the service writes and under which names.
 */
#include "services/preferences_service.h"

#include "platform/sealed_file_secure_store.h"
#include "platform/settings_store.h"

#include "support/temp_dir.h"
#include "support/wait_or_throw.h"

#include <QSettings>

#include <qcorotask.h>

#include <gtest/gtest.h>

namespace {

class PreferencesFixture : public ::testing::Test
{
protected:
    PreferencesFixture()
        : settings(iniPath(), std::make_unique<SealedFileSecureStore>(dir.filePath(QStringLiteral("secure.sealed"))))
        , preferences(settings)
    {
    }

    QString iniPath() const { return dir.filePath(QStringLiteral("preferences.ini")); }

    // Declared first because members are built in declaration order, and the initialisers of
    // settings and preferences take paths inside this directory.
    TestDir dir;
    SettingsStore settings;
    // Built on settings and declared after it, so it is destroyed before the store it uses.
    PreferencesService preferences;
};

} // namespace

// With no saved key the result is nullopt. A saved empty string reads back as an empty value but
// still does not count as a custom key. A non-empty key does count, and it never appears in the
// INI file, so it is held only in the sealed store.
TEST_F(PreferencesFixture, OpenRouterKeyIsASecureValueAndEmptyCountsAsNone)
{
    EXPECT_EQ(waitOrThrow(preferences.getOpenRouterApiKey()), std::nullopt);
    EXPECT_FALSE(waitOrThrow(preferences.hasCustomOpenRouterApiKey()));

    waitOrThrow(preferences.saveOpenRouterApiKey(QString()));
    EXPECT_EQ(waitOrThrow(preferences.getOpenRouterApiKey()), QString());
    EXPECT_FALSE(waitOrThrow(preferences.hasCustomOpenRouterApiKey()));

    waitOrThrow(preferences.saveOpenRouterApiKey(QStringLiteral("sk-or-user")));
    EXPECT_EQ(waitOrThrow(preferences.getOpenRouterApiKey()), QStringLiteral("sk-or-user"));
    EXPECT_TRUE(waitOrThrow(preferences.hasCustomOpenRouterApiKey()));
    EXPECT_FALSE(QSettings(iniPath(), QSettings::IniFormat).contains(QStringLiteral("openrouter_api_key")));
}

// Method names are matched without regard to case (MD5, DHASH). The md5 default is 0, dHash and
// wHash default to 8, and any other name, including an empty one, gets 10, the same as aHash and
// pHash.
TEST_F(PreferencesFixture, DuplicateSettingsDefaultPerMethod)
{
    EXPECT_EQ(preferences.getLastHashMethod(), QStringLiteral("pHash"));
    EXPECT_EQ(preferences.getDuplicateDetectionSettings(), (DuplicateDetectionSettings{QStringLiteral("pHash"), 10}));

    const std::pair<const char *, int> defaults[] = {
        {"md5", 0}, {"aHash", 10}, {"pHash", 10},     {"dHash", 8}, {"wHash", 8},
        {"MD5", 0}, {"DHASH", 8},  {"colorHash", 10}, {"", 10},
    };
    for (const auto &[method, threshold] : defaults)
        EXPECT_EQ(preferences.getLastThreshold(QString::fromLatin1(method)), threshold) << method;
}

// Each threshold key ends in the lower-cased method name, e.g. dHash gives
// duplicate_detection_threshold_dhash. saveDuplicateDetectionSettings also stores the method,
// while saveThreshold stores only the threshold.
TEST_F(PreferencesFixture, DuplicateSettingsAreRememberedUnderTheirKeysPerMethod)
{
    preferences.saveDuplicateDetectionSettings(QStringLiteral("dHash"), 5);
    preferences.saveThreshold(QStringLiteral("aHash"), 20);

    const QSettings ini(iniPath(), QSettings::IniFormat);
    EXPECT_EQ(ini.value(QStringLiteral("duplicate_detection_hash_method")).toString(), QStringLiteral("dHash"));
    EXPECT_EQ(ini.value(QStringLiteral("duplicate_detection_threshold_dhash")).toInt(), 5);
    EXPECT_EQ(ini.value(QStringLiteral("duplicate_detection_threshold_ahash")).toInt(), 20);

    EXPECT_EQ(preferences.getDuplicateDetectionSettings(), (DuplicateDetectionSettings{QStringLiteral("dHash"), 5}));
    EXPECT_EQ(preferences.getLastThreshold(QStringLiteral("AHASH")), 20);
    EXPECT_EQ(preferences.getLastThreshold(QStringLiteral("wHash")), 8);
    // Zero is a remembered value, not an absent one.
    preferences.saveThreshold(QStringLiteral("pHash"), 0);
    EXPECT_EQ(preferences.getLastThreshold(QStringLiteral("pHash")), 0);
}

// Writes a non-numeric value straight into the store under the key the service reads, bypassing
// its save methods.
TEST_F(PreferencesFixture, MangledStoredThresholdFallsBackToTheDefault)
{
    settings.setValue(QStringLiteral("duplicate_detection_threshold_whash"), QStringLiteral("lots"));
    EXPECT_EQ(preferences.getLastThreshold(QStringLiteral("wHash")), 8);
}
