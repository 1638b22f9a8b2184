/*
 * Tests FingerprintCache, an SQLite file in a given directory that keeps one fingerprint per photo
 * and method, with its file stamp and hasher. Lookups give results in the order asked, and entries
 * or stored rows that are not in the method's form never come back. The fixture edits rows and
 * files behind the cache's back through SQLiteCpp: one bad row must hide only itself, and a file
 * that is not this cache must be replaced by a fresh, usable one. Paths that cannot be written or
 * cleared must only log warnings.
 */
#include "services/fingerprint_cache.h"

#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>

namespace {

using Entry = FingerprintCache::Entry;

const QString kDHash = QStringLiteral("dHash");
const QString kHasher = QStringLiteral("arithmetic-1");

Entry entry(qint64 id, qint64 size, qint64 modifiedMs, const QString &fingerprint)
{
    return Entry{id, FileStamp{size, modifiedMs}, fingerprint};
}

// Entries compare field by field; nullopt prints as "none".
std::string describe(const std::optional<Entry> &found)
{
    if (!found)
        return "none";
    // One line per entry: id, size, modification time in ms, fingerprint.
    return QStringLiteral("%1 %2 %3 %4")
        .arg(found->attachmentId)
        .arg(found->stamp.size)
        .arg(found->stamp.modifiedMs)
        .arg(found->fingerprint)
        .toStdString();
}

std::vector<std::string> describe(const QList<std::optional<Entry>> &found)
{
    std::vector<std::string> lines;
    for (const std::optional<Entry> &one : found)
        lines.push_back(describe(one));
    return lines;
}

int userVersion(const QString &path)
{
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
    // Opens the file read-only, apart from the cache, to check the version it wrote.
    return db.execAndGet("PRAGMA user_version").getInt();
}

int tableCount(const QString &path)
{
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
    // Counts every schema object, so an extra table or index would show up as more than one.
    return db.execAndGet("SELECT count(*) FROM sqlite_master").getInt();
}

bool warned(const LogCapture &log, const QString &text)
{
    for (const QString &message : log.messages()) {
        // Only warnings count; an empty text matches any warning, so warned(log, QString()) asks
        // whether any warning was logged at all.
        if (message.startsWith(QStringLiteral("WARNING: ")) && message.contains(text))
            return true;
    }
    return false;
}

class FingerprintCacheTest : public ::testing::Test
{
protected:
    // Both tests and cache must agree on this single file name inside the directory.
    QString cachePath() const { return dir.filePath(QString::fromLatin1(FingerprintCache::kFileName)); }

    // Changes one stored value of photo 1 behind the cache's back; the
    // column name is the test's own, the value is bound.
    template<typename Value>
    void overwrite(const char *column, const Value &value)
    {
        SQLite::Database db(cachePath().toStdString(), SQLite::OPEN_READWRITE);
        SQLite::Statement statement(db,
                                    std::string("UPDATE fingerprints SET ") + column + " = ? WHERE attachment_id = 1");
        // A QByteArray is bound as a blob, while every other type uses SQLiteCpp's own bind for
        // that type.
        if constexpr (std::is_same_v<Value, QByteArray>)
            statement.bind(1, value.constData(), static_cast<int>(value.size()));
        else
            statement.bind(1, value);
        // Exactly one row must change, so a wrong column or a missing photo 1 fails the test.
        ASSERT_EQ(statement.exec(), 1);
    }

    TestDir dir;
};

} // namespace

TEST_F(FingerprintCacheTest, GivesBackEntriesPerPhotoMethodAndArithmetic)
{
    FingerprintCache cache(dir.path());
    EXPECT_EQ(cache.path(), cachePath());
    cache.store(kDHash, kHasher,
                {entry(1, 100, 1'700'000'000'000, QStringLiteral("0123456789abcdef")),
                 entry(2, 200, -5, QStringLiteral("fedcba9876543210"))});
    cache.store(QStringLiteral("md5"), kHasher, {entry(1, 100, 7, QStringLiteral("0123456789abcdef0123456789abcdef"))});

    // In the order asked, ignoring the case of the method.
    EXPECT_EQ(describe(cache.lookup(QStringLiteral("DHASH"), kHasher, {2, 3, 1})),
              (std::vector<std::string>{"2 200 -5 fedcba9876543210", "none", "1 100 1700000000000 0123456789abcdef"}));
    EXPECT_EQ(describe(cache.lookup(QStringLiteral("md5"), kHasher, {1})),
              (std::vector<std::string>{"1 100 7 0123456789abcdef0123456789abcdef"}));
    EXPECT_EQ(describe(cache.lookup(QStringLiteral("aHash"), kHasher, {1, 2})),
              (std::vector<std::string>{"none", "none"}));
    // A different hasher finds nothing, even for the same photo and method.
    EXPECT_EQ(describe(cache.lookup(kDHash, QStringLiteral("arithmetic-2"), {1, 2})),
              (std::vector<std::string>{"none", "none"}));
    EXPECT_EQ(describe(cache.lookup(QStringLiteral("sha1"), kHasher, {1})), (std::vector<std::string>{"none"}));

    // A later entry of the same photo and method replaces the earlier one;
    // fingerprints not in the method's form are never stored.
    cache.store(kDHash, QStringLiteral("arithmetic-2"),
                {entry(1, 101, 9, QStringLiteral("00000000000000ff")), entry(2, 1, 1, QStringLiteral("F00D")),
                 entry(4, 1, 1, QStringLiteral("0123456789abcdef0123456789abcdef"))});
    EXPECT_EQ(describe(cache.lookup(kDHash, QStringLiteral("arithmetic-2"), {1, 2, 4})),
              (std::vector<std::string>{"1 101 9 00000000000000ff", "none", "none"}));
    // The rejected entry for photo 2 leaves its earlier entry under the first hasher in place.
    EXPECT_EQ(describe(cache.lookup(kDHash, kHasher, {2})), (std::vector<std::string>{"2 200 -5 fedcba9876543210"}));

    // Another instance reads the same file: the entries outlive the object.
    FingerprintCache reopened(dir.path());
    EXPECT_EQ(describe(reopened.lookup(kDHash, kHasher, {2})), (std::vector<std::string>{"2 200 -5 fedcba9876543210"}));
}

TEST_F(FingerprintCacheTest, StoredValuesItWouldNotWriteAreNeverGivenOut)
{
    struct Case
    {
        const char *name;
        std::function<void()> change;
    };
    const std::string longText(100'000, 'a');
    // Each case stores two valid rows, then breaks one value of photo 1: wrong case, length,
    // characters, storage class or range, or a method spelled other than as written.
    const Case cases[] = {
        {"uppercase digits", [&] { overwrite("fingerprint", std::string("0123456789ABCDEF")); }},
        {"too short", [&] { overwrite("fingerprint", std::string("0123456789abcde")); }},
        {"md5 length for dHash", [&] { overwrite("fingerprint", std::string(32, 'a')); }},
        {"not hexadecimal", [&] { overwrite("fingerprint", std::string("0123456789abcdeg")); }},
        {"fingerprint as a blob", [&] { overwrite("fingerprint", QByteArray("0123456789abcdef")); }},
        {"huge fingerprint", [&] { overwrite("fingerprint", longText); }},
        {"huge hasher", [&] { overwrite("hasher", longText); }},
        {"size as text", [&] { overwrite("size", std::string("a hundred")); }},
        {"negative size", [&] { overwrite("size", int64_t(-1)); }},
        {"time as a real", [&] { overwrite("mtime_ms", 1.5); }},
        {"method spelled otherwise", [&] { overwrite("method", std::string("dhash")); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new file so that earlier changes do not carry over.
        QFile::remove(cachePath());
        FingerprintCache cache(dir.path());
        cache.store(kDHash, kHasher,
                    {entry(1, 100, 5, QStringLiteral("0123456789abcdef")),
                     entry(2, 200, 6, QStringLiteral("fedcba9876543210"))});
        c.change();
        // Only the changed row is hidden; photo 2 still comes back.
        EXPECT_EQ(describe(cache.lookup(kDHash, kHasher, {1, 2})),
                  (std::vector<std::string>{"none", "2 200 6 fedcba9876543210"}));
    }
}

TEST_F(FingerprintCacheTest, FileThatIsNotThisCacheIsReplacedByAnEmptyOne)
{
    const QByteArray sqliteHeader("SQLite format 3\0", 16);
    auto writeBytes = [this](const QByteArray &bytes) {
        QFile file(cachePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    auto withSql = [this](std::initializer_list<const char *> statements) {
        SQLite::Database db(cachePath().toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        for (const char *sql : statements)
            db.exec(sql);
    };
    // The table shape the cache writes, used to build files that match it except for their version
    // or extra tables.
    const char *ourTable = "CREATE TABLE fingerprints (attachment_id INTEGER NOT NULL, method TEXT NOT NULL, "
                           "size INTEGER NOT NULL, mtime_ms INTEGER NOT NULL, hasher TEXT NOT NULL, "
                           "fingerprint TEXT NOT NULL, PRIMARY KEY (attachment_id, method)) WITHOUT ROWID";
    struct Case
    {
        const char *name;
        std::function<void()> make;
    };
    // Each case leaves at the cache path a file the cache must reject: not SQLite, the wrong
    // version, the wrong shape, an extra table, or another database.
    const Case cases[] = {
        {"garbage bytes", [&] { writeBytes(QByteArray(4096, '\x5a')); }},
        {"SQLite header, garbage after it", [&] { writeBytes(sqliteHeader + QByteArray(4080, '\xff')); }},
        {"another version of the table",
         [&] {
             withSql({ourTable, "PRAGMA user_version = 2"});
         }},
        {"version 0 with a table", [&] { withSql({ourTable}); }},
        {"another table shape",
         [&] {
             withSql({"CREATE TABLE fingerprints (attachment_id INTEGER, method TEXT, fingerprint TEXT)",
                      "PRAGMA user_version = 1"});
         }},
        {"an extra table",
         [&] {
             withSql({ourTable, "CREATE TABLE notes (text TEXT)", "PRAGMA user_version = 1"});
         }},
        {"the main database",
         [&] {
             withSql({"CREATE TABLE photos (attachmentId INTEGER PRIMARY KEY, fingerprint TEXT)",
                      "INSERT INTO photos VALUES (1, '0123456789abcdef')", "PRAGMA user_version = 11"});
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(cachePath());
        c.make();
        LogCapture log;
        FingerprintCache cache(dir.path());
        EXPECT_EQ(describe(cache.lookup(kDHash, kHasher, {1})), (std::vector<std::string>{"none"}));
        // Rejecting the file must log a warning; the messages are printed if it does not.
        EXPECT_TRUE(warned(log, QStringLiteral("is not usable"))) << log.messages().join('\n').toStdString();
        cache.store(kDHash, kHasher, {entry(1, 100, 5, QStringLiteral("0123456789abcdef"))});
        // A new instance reads the file, which shows that the replacement was written to disk.
        EXPECT_EQ(describe(FingerprintCache(dir.path()).lookup(kDHash, kHasher, {1})),
                  (std::vector<std::string>{"1 100 5 0123456789abcdef"}));
        EXPECT_EQ(userVersion(cachePath()), FingerprintCache::kVersion);
        EXPECT_EQ(tableCount(cachePath()), 1);
    }
}

TEST_F(FingerprintCacheTest, EmptyFileBecomesTheCacheWithoutComplaint)
{
    // The temporary QFile creates a zero-byte file and closes it when destroyed.
    QFile(cachePath()).open(QIODevice::WriteOnly);
    LogCapture log;
    FingerprintCache cache(dir.path());
    cache.store(kDHash, kHasher, {entry(1, 100, 5, QStringLiteral("0123456789abcdef"))});
    EXPECT_EQ(describe(cache.lookup(kDHash, kHasher, {1})), (std::vector<std::string>{"1 100 5 0123456789abcdef"}));
    // An empty file is taken as a new cache with no warning of any kind.
    EXPECT_FALSE(warned(log, QString()));
}

TEST_F(FingerprintCacheTest, PathThatCannotBeOpenedOrRemovedIsPassedOver)
{
    // A directory with something inside it stands where the cache file would be, so the file can
    // neither be opened nor removed.
    ASSERT_TRUE(QDir().mkpath(QDir(cachePath()).filePath(QStringLiteral("inside"))));
    LogCapture log;
    FingerprintCache cache(dir.path());
    cache.store(kDHash, kHasher, {entry(1, 100, 5, QStringLiteral("0123456789abcdef"))});
    EXPECT_EQ(describe(cache.lookup(kDHash, kHasher, {1})), (std::vector<std::string>{"none"}));
    cache.clear();
    EXPECT_TRUE(warned(log, QStringLiteral("Could not write the fingerprint cache")));
    EXPECT_TRUE(warned(log, QStringLiteral("Could not clear the fingerprint cache")));
    // Failing to write or clear leaves the directory where it was.
    EXPECT_TRUE(QFileInfo(cachePath()).isDir());
}

TEST_F(FingerprintCacheTest, ClearEmptiesTheCacheAndLeavesAMissingFileMissing)
{
    {
        FingerprintCache cache(dir.path());
        // Clearing when no file exists must not create one.
        cache.clear();
        EXPECT_FALSE(QFileInfo::exists(cachePath()));
        cache.store(kDHash, kHasher, {entry(1, 100, 5, QStringLiteral("0123456789abcdef"))});
    }
    // A new instance on the file written before shows that clear empties existing content.
    FingerprintCache cache(dir.path());
    cache.clear();
    EXPECT_EQ(describe(cache.lookup(kDHash, kHasher, {1})), (std::vector<std::string>{"none"}));
    // The cache still accepts entries after being cleared.
    cache.store(kDHash, kHasher, {entry(1, 100, 6, QStringLiteral("0123456789abcdef"))});
    EXPECT_EQ(describe(cache.lookup(kDHash, kHasher, {1})), (std::vector<std::string>{"1 100 6 0123456789abcdef"}));
}
