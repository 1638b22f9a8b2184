/*
 * Tests how settings and secrets are kept: SettingsStore holds plain values in an INI file and
 * passes secrets to a SecureStore, moving into that store any secret it still finds in the INI
 * file. SealedFileSecureStore keeps secrets sealed in a single owner-only file, and
 * FallbackSecureStore uses a keychain, switching to the sealed file only when no keychain service
 * exists. FakeKeychain lets each test choose whether the keychain answers from a map, is missing,
 * or refuses. Async store calls run to completion through waitOrThrow, and LogCapture checks that
 * warnings appear once and never contain a secret value.
 */
#include "platform/fallback_secure_store.h"
#include "platform/sealed_file_secure_store.h"
#include "platform/settings_store.h"

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/wait_or_throw.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#include <qcorotask.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <sys/stat.h>

namespace {

// Returns only the permission bits, e.g. 0600 for an owner read-write file, or 0 when stat fails,
// so a missing file never matches an expected mode.
unsigned fileMode(const QString &path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 0777u;
}

// Runs the read coroutine to completion; an exception it throws passes to the caller.
std::optional<QString> readNow(SecureStore &store, const QString &key)
{
    return waitOrThrow(store.read(key));
}

// Keeps only the captured messages that begin with "WARNING: ".
QStringList warnings(const LogCapture &log)
{
    return log.messages().filter(QRegularExpression(QStringLiteral("^WARNING: ")));
}

// A keychain stand-in: either answers from memory, or behaves like a
// machine without any keychain service, or refuses like a locked one.
class FakeKeychain : public SecureStore
{
public:
    // Answers serves values from the map; NoBackend and Refuses make every operation throw before
    // the map is touched.
    enum class Mode { Answers, NoBackend, Refuses };
    explicit FakeKeychain(Mode mode)
        : _mode(mode)
    {
    }

    // A key that is absent gives std::nullopt, not an empty string.
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        _check();
        const auto it = values.find(key);
        co_return it == values.end() ? std::nullopt : std::optional<QString>(it->second);
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        _check();
        values[key] = value;
        co_return;
    }
    QCoro::Task<> remove(QString key) override
    {
        _check();
        values.erase(key);
        co_return;
    }

    // Public, so tests can inspect what was written after ownership moved into a store.
    std::map<QString, QString> values;

private:
    void _check()
    {
        // The two failures throw different types, SecureStoreUnavailable and AppError; the
        // FallbackSecureStore tests show that only the first leads to the switch to the sealed
        // file.
        if (_mode == Mode::NoBackend)
            throw SecureStoreUnavailable(QStringLiteral("No system keychain is available: no Secret Service"));
        if (_mode == Mode::Refuses)
            throw AppError(QStringLiteral("Failed to read a value from the system keychain: access denied"));
    }
    Mode _mode;
};

} // namespace

// An INI file written as by an earlier version holds apiToken in plain text; the first readSecure
// must return it, drop it from the INI file and put it into the sealed file, while leaving other
// keys in place.
TEST(SettingsStore, SecretFromAnEarlierVersionMovesFromThePlainStoreOnFirstRead)
{
    TestDir dir;
    const QString ini = dir.filePath(QStringLiteral("preferences.ini"));
    const QString sealed = dir.filePath(QStringLiteral("secure.sealed"));
    {
        // QSettings writes to disk when it is destroyed, so the scope ends before the store opens
        // the file.
        QSettings old(ini, QSettings::IniFormat);
        old.setValue(QStringLiteral("apiToken"), QStringLiteral("token-from-v1"));
        old.setValue(QStringLiteral("userEmail"), QStringLiteral("a@b.example"));
    }

    {
        // The store is destroyed at the end of this scope, so its INI changes are on disk before
        // the checks below read the file.
        SettingsStore store(ini, std::make_unique<SealedFileSecureStore>(sealed));
        EXPECT_EQ(waitOrThrow(store.readSecure(QStringLiteral("apiToken"))), QStringLiteral("token-from-v1"));
        EXPECT_FALSE(store.contains(QStringLiteral("apiToken")));
        EXPECT_EQ(store.value(QStringLiteral("userEmail")).toString(), QStringLiteral("a@b.example"));
    }

    // On disk: gone from the INI file, present in the sealed file only.
    QSettings after(ini, QSettings::IniFormat);
    EXPECT_FALSE(after.contains(QStringLiteral("apiToken")));
    SealedFileSecureStore secure(sealed);
    EXPECT_EQ(readNow(secure, QStringLiteral("apiToken")), QStringLiteral("token-from-v1"));
    QFile raw(sealed);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    // The sealed file must not hold the token as plain bytes.
    EXPECT_FALSE(raw.readAll().contains("token-from-v1"));

    // A fresh store finds the token in the sealed file alone, since the INI file no longer has it;
    // a key that was never written gives std::nullopt.
    SettingsStore again(ini, std::make_unique<SealedFileSecureStore>(sealed));
    EXPECT_EQ(waitOrThrow(again.readSecure(QStringLiteral("apiToken"))), QStringLiteral("token-from-v1"));
    EXPECT_EQ(waitOrThrow(again.readSecure(QStringLiteral("userPassword"))), std::nullopt);
}

// A plain value under the same key is stale: writeSecure and removeSecure both drop it from the
// INI file as well as acting on the keychain.
TEST(SettingsStore, WritingAndRemovingASecretClearBothStores)
{
    TestDir dir;
    const QString ini = dir.filePath(QStringLiteral("preferences.ini"));
    auto fake = std::make_unique<FakeKeychain>(FakeKeychain::Mode::Answers);
    // The reference is taken before the unique_ptr moves into the store, so the map stays
    // reachable.
    FakeKeychain &keychain = *fake;
    SettingsStore store(ini, std::move(fake));

    store.setValue(QStringLiteral("userPassword"), QStringLiteral("stale"));
    waitOrThrow(store.writeSecure(QStringLiteral("userPassword"), QStringLiteral("fresh")));
    EXPECT_FALSE(store.contains(QStringLiteral("userPassword")));
    EXPECT_EQ(keychain.values[QStringLiteral("userPassword")], QStringLiteral("fresh"));

    store.setValue(QStringLiteral("userPassword"), QStringLiteral("stale again"));
    waitOrThrow(store.removeSecure(QStringLiteral("userPassword")));
    EXPECT_FALSE(store.contains(QStringLiteral("userPassword")));
    EXPECT_EQ(keychain.values.count(QStringLiteral("userPassword")), 0u);
    EXPECT_EQ(waitOrThrow(store.readSecure(QStringLiteral("userPassword"))), std::nullopt);
}

// When the keychain refuses, readSecure throws and the plain value stays, so a failed move never
// loses the secret.
TEST(SettingsStore, FailedMoveToTheSecureStoreKeepsThePlainValue)
{
    TestDir dir;
    const QString ini = dir.filePath(QStringLiteral("preferences.ini"));
    SettingsStore store(ini, std::make_unique<FakeKeychain>(FakeKeychain::Mode::Refuses));
    store.setValue(QStringLiteral("apiToken"), QStringLiteral("keep me"));
    EXPECT_THROW(waitOrThrow(store.readSecure(QStringLiteral("apiToken"))), AppError);
    EXPECT_EQ(store.value(QStringLiteral("apiToken")).toString(), QStringLiteral("keep me"));
}

TEST(SealedFileSecureStore, KeepsValuesInAnOwnerOnlyFileAcrossInstances)
{
    TestDir dir;
    // The parent folder "nested" does not exist yet; the store must create it.
    const QString path = dir.filePath(QStringLiteral("nested/secure.sealed"));
    {
        SealedFileSecureStore store(path);
        EXPECT_EQ(readNow(store, QStringLiteral("apiToken")), std::nullopt);
        waitOrThrow(store.write(QStringLiteral("apiToken"), QStringLiteral("t-1")));
        waitOrThrow(store.write(QStringLiteral("openrouter_api_key"), QStringLiteral("sk-\u00e9-2")));
        waitOrThrow(store.remove(QStringLiteral("apiToken")));
    }
    // After two writes and a remove, the file is readable and writable by its owner only.
    EXPECT_EQ(fileMode(path), 0600u);

    // A new instance sees the removal and the non-ASCII value exactly as written.
    SealedFileSecureStore reopened(path);
    EXPECT_EQ(readNow(reopened, QStringLiteral("apiToken")), std::nullopt);
    EXPECT_EQ(readNow(reopened, QStringLiteral("openrouter_api_key")), QStringLiteral("sk-\u00e9-2"));
}

TEST(SealedFileSecureStore, LooseModeOfAnExistingFileIsTightenedOnWrite)
{
    TestDir dir;
    const QString path = dir.filePath(QStringLiteral("secure.sealed"));
    SealedFileSecureStore store(path);
    waitOrThrow(store.write(QStringLiteral("k"), QStringLiteral("v")));
    // The mode is loosened to 0644 from outside; the next write must bring it back to 0600.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther
                                    | QFileDevice::ReadGroup);
    ASSERT_EQ(fileMode(path), 0644u);
    waitOrThrow(store.write(QStringLiteral("k"), QStringLiteral("w")));
    EXPECT_EQ(fileMode(path), 0600u);
}

TEST(SealedFileSecureStore, DamagedFileReadsAsNoValueWithOneWarningAndIsKeptAside)
{
    struct Case
    {
        const char *name;
        std::function<QByteArray(QByteArray)> damage;
    };
    // Four kinds of damage: content replaced entirely, only the first 30 bytes kept, one bit
    // flipped three bytes from the end, and one bit flipped at offset 10.
    const Case cases[] = {
        {"garbage", [](QByteArray) { return QByteArrayLiteral("this is not a sealed file at all, not even close"); }},
        {"truncated", [](QByteArray good) { return good.left(30); }},
        {"flipped byte",
         [](QByteArray good) {
             good[good.size() - 3] = static_cast<char>(good[good.size() - 3] ^ 0x40);
             return good;
         }},
        {"other salt",
         [](QByteArray good) {
             good[10] = static_cast<char>(good[10] ^ 0x01);
             return good;
         }},
    };
    // Each case writes a good file in a fresh directory, then overwrites it with the damaged
    // bytes.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestDir dir;
        const QString path = dir.filePath(QStringLiteral("secure.sealed"));
        {
            SealedFileSecureStore writer(path);
            waitOrThrow(writer.write(QStringLiteral("apiToken"), QStringLiteral("secret-token-42")));
        }
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray damaged = c.damage(file.readAll());
        file.close();
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(damaged);
        file.close();

        LogCapture log;
        SealedFileSecureStore store(path);
        // Two reads and a remove against the damaged file give no value and throw nothing, and
        // together log exactly one warning, which names the path.
        EXPECT_EQ(readNow(store, QStringLiteral("apiToken")), std::nullopt);
        EXPECT_EQ(readNow(store, QStringLiteral("apiToken")), std::nullopt);
        waitOrThrow(store.remove(QStringLiteral("apiToken")));
        ASSERT_EQ(warnings(log).size(), 1) << log.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(warnings(log).first().contains(path));

        // A new value replaces the file, but what could not be read is kept.
        waitOrThrow(store.write(QStringLiteral("apiToken"), QStringLiteral("new-token")));
        EXPECT_EQ(readNow(store, QStringLiteral("apiToken")), QStringLiteral("new-token"));
        // The damaged bytes are kept unchanged beside the new file, under the same path plus
        // ".unreadable".
        QFile kept(path + QStringLiteral(".unreadable"));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), damaged);
        // Neither the old secret nor the new one may appear in any log line.
        EXPECT_FALSE(log.containsText(QStringLiteral("secret-token-42")));
        EXPECT_FALSE(log.containsText(QStringLiteral("new-token")));
    }
}

// With no keychain service, the first operation switches to the sealed file and every later one
// uses it; exactly one warning is logged, naming the description given to the constructor.
TEST(FallbackSecureStore, SwitchesToTheSealedFileOnceWhenNoKeychainAnswers)
{
    TestDir dir;
    const QString path = dir.filePath(QStringLiteral("secure.sealed"));
    LogCapture log;
    FallbackSecureStore store(std::make_unique<FakeKeychain>(FakeKeychain::Mode::NoBackend),
                              std::make_unique<SealedFileSecureStore>(path), QStringLiteral("the sealed file"));

    EXPECT_EQ(readNow(store, QStringLiteral("apiToken")), std::nullopt);
    waitOrThrow(store.write(QStringLiteral("apiToken"), QStringLiteral("tok-xyz")));
    EXPECT_EQ(readNow(store, QStringLiteral("apiToken")), QStringLiteral("tok-xyz"));
    waitOrThrow(store.remove(QStringLiteral("apiToken")));
    EXPECT_TRUE(store.usingFallback());
    // The sealed file remains after the remove, since only the key is removed.
    EXPECT_TRUE(QFileInfo::exists(path));

    const QStringList said = warnings(log);
    ASSERT_EQ(said.size(), 1);
    EXPECT_TRUE(said.first().contains(QStringLiteral("the sealed file")));
    EXPECT_FALSE(log.containsText(QStringLiteral("tok-xyz")));
}

TEST(FallbackSecureStore, KeepsToTheKeychainWhileItAnswersAndPassesOnRefusals)
{
    TestDir dir;
    const QString path = dir.filePath(QStringLiteral("secure.sealed"));
    LogCapture log;

    auto answering = std::make_unique<FakeKeychain>(FakeKeychain::Mode::Answers);
    FakeKeychain &keychain = *answering;
    // While the keychain answers, the sealed file is never created.
    FallbackSecureStore store(std::move(answering), std::make_unique<SealedFileSecureStore>(path), QString());
    waitOrThrow(store.write(QStringLiteral("k"), QStringLiteral("v")));
    EXPECT_EQ(keychain.values[QStringLiteral("k")], QStringLiteral("v"));
    EXPECT_FALSE(QFileInfo::exists(path));

    // A keychain that is there but says no is an error, not a reason to
    // put secrets elsewhere.
    FallbackSecureStore refusing(std::make_unique<FakeKeychain>(FakeKeychain::Mode::Refuses),
                                 std::make_unique<SealedFileSecureStore>(path), QString());
    EXPECT_THROW(waitOrThrow(refusing.write(QStringLiteral("k"), QStringLiteral("v"))), AppError);
    EXPECT_FALSE(refusing.usingFallback());
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(warnings(log).isEmpty());
}

// A value kept in the sealed file by a run without keychain, or in the plain
// store by an earlier version, must not survive a removal, whether the
// keychain answers, refuses or is missing.
TEST(FallbackSecureStore, RemovalReachesTheSealedFileAndThePlainStore)
{
    // The same removal is checked with each keychain mode in turn, each in a fresh directory.
    for (const FakeKeychain::Mode mode :
         {FakeKeychain::Mode::Answers, FakeKeychain::Mode::Refuses, FakeKeychain::Mode::NoBackend}) {
        SCOPED_TRACE(static_cast<int>(mode));
        TestDir dir;
        const QString path = dir.filePath(QStringLiteral("secure.sealed"));
        {
            // A store from an earlier run writes the token straight into the sealed file.
            SealedFileSecureStore earlierRun(path);
            waitOrThrow(earlierRun.write(QStringLiteral("apiToken"), QStringLiteral("old-token")));
        }
        auto fallback = std::make_unique<FallbackSecureStore>(std::make_unique<FakeKeychain>(mode),
                                                              std::make_unique<SealedFileSecureStore>(path),
                                                              QStringLiteral("the sealed file"));
        SettingsStore store(dir.filePath(QStringLiteral("prefs.ini")), std::move(fallback));
        store.setValue(QStringLiteral("apiToken"), QStringLiteral("plain-token"));

        // With a refusing keychain, removeSecure throws, yet afterwards the sealed file and the
        // INI file must both have lost the token.
        if (mode == FakeKeychain::Mode::Refuses)
            EXPECT_THROW(waitOrThrow(store.removeSecure(QStringLiteral("apiToken"))), AppError);
        else
            waitOrThrow(store.removeSecure(QStringLiteral("apiToken")));

        // A new instance reads from disk, so the removal must have reached the file itself.
        SealedFileSecureStore nextRun(path);
        EXPECT_EQ(readNow(nextRun, QStringLiteral("apiToken")), std::nullopt);
        EXPECT_FALSE(store.contains(QStringLiteral("apiToken")));
    }
}

// With a data directory, AppPaths turns off the system keychain; the store built from these paths
// uses the sealed file directly, with no fallback wrapper, and still keeps plain values in the INI
// file.
TEST(SettingsStore, DataDirectoryKeepsSecretsInTheSealedFileOnly)
{
    TestDir dir;
    const AppPaths paths = AppPaths::forDataDir(dir.path(), QString());
    ASSERT_FALSE(paths.useSystemKeychain);
    SettingsStore store(paths);
    waitOrThrow(store.writeSecure(QStringLiteral("apiToken"), QStringLiteral("t")));
    EXPECT_NE(dynamic_cast<SealedFileSecureStore *>(&store.secureStore()), nullptr);
    EXPECT_TRUE(QFileInfo::exists(paths.secureValuesFile));
    store.setValue(QStringLiteral("rememberMe"), true);
    QSettings ini(paths.settingsFile, QSettings::IniFormat);
    EXPECT_TRUE(ini.value(QStringLiteral("rememberMe")).toBool());
}
