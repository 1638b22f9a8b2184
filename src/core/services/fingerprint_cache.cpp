#include "services/fingerprint_cache.h"

#include "base/app_error.h"
#include "platform/logging.h"
#include "utils/hash_utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <string_view>

namespace {

const char *const kCreateTable = "CREATE TABLE fingerprints ("
                                 "attachment_id INTEGER NOT NULL, "
                                 "method TEXT NOT NULL, "
                                 "size INTEGER NOT NULL, "
                                 "mtime_ms INTEGER NOT NULL, "
                                 "hasher TEXT NOT NULL, "
                                 "fingerprint TEXT NOT NULL, "
                                 "PRIMARY KEY (attachment_id, method)) WITHOUT ROWID";

// Longer than any method name, hasher or fingerprint this cache writes; a
// longer stored text is refused before it is copied.
constexpr int kMaxTextBytes = 64;

// The files SQLite keeps beside a database. A journal left by a foreign file
// must go with it, or SQLite would play it back into the new cache.
const char *const kFileSuffixes[] = {"", "-journal", "-wal", "-shm"};

std::string utf8(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// The method as the method table spells it, so that "DHASH" and "dHash"
// share their entries; nullopt for a name outside the table.
std::optional<QString> methodKey(const QString &method)
{
    for (const QString &known : HashUtils::hashMethods()) {
        if (known.compare(method, Qt::CaseInsensitive) == 0)
            return known;
    }
    return std::nullopt;
}

// A fingerprint as a detection run writes it: 32 (md5) or 16 lowercase
// hexadecimal digits.
bool hasFingerprintForm(const QString &methodName, std::string_view text)
{
    const size_t digits = HashUtils::isPerceptualHash(methodName) ? HashUtils::kHashBits / 4 : 32;
    if (text.size() != digits)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// The stored text of a column, unconverted; nullopt unless it is a text of
// at most kMaxTextBytes.
std::optional<std::string_view> boundedText(const SQLite::Column &column)
{
    if (column.getType() != SQLite::TEXT)
        return std::nullopt;
    const int bytes = column.getBytes();
    if (bytes < 0 || bytes > kMaxTextBytes)
        return std::nullopt;
    return std::string_view(column.getText(), static_cast<size_t>(bytes));
}

std::optional<qint64> integer(const SQLite::Column &column)
{
    if (column.getType() != SQLite::INTEGER)
        return std::nullopt;
    return static_cast<qint64>(column.getInt64());
}

// Failures that say the file is not, or no longer, a cache that can be used,
// as opposed to one that is busy or a disk that fails for the moment (those
// leave the file alone).
bool meansUnusableFile(const SQLite::Exception &error)
{
    switch (error.getErrorCode() & 0xff) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_FORMAT:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_READONLY:
        return true;
    default:
        return false;
    }
}

void createTable(SQLite::Database &db)
{
    SQLite::Transaction transaction(db);
    db.exec(kCreateTable);
    db.exec("PRAGMA user_version = " + std::to_string(FingerprintCache::kVersion));
    transaction.commit();
}

// nullopt when the open file is this cache, or was empty and has just been
// made one; otherwise what is wrong with it.
std::optional<QString> adopt(SQLite::Database &db)
{
    // The first read checks the file header: a file that is not SQLite fails
    // here, before anything is written to it.
    const int version = db.execAndGet("PRAGMA user_version").getInt();
    int objects = 0;
    bool ours = false;
    {
        SQLite::Statement schema(db, "SELECT type, name, sql FROM sqlite_master LIMIT 2");
        while (schema.executeStep()) {
            ++objects;
            const SQLite::Column sql = schema.getColumn(2);
            ours = boundedText(schema.getColumn(0)) == "table" && boundedText(schema.getColumn(1)) == "fingerprints"
                   && sql.getType() == SQLite::TEXT && sql.getBytes() == static_cast<int>(std::strlen(kCreateTable))
                   && std::memcmp(sql.getText(), kCreateTable, std::strlen(kCreateTable)) == 0;
        }
    }
    if (version == 0 && objects == 0) {
        createTable(db);
        return std::nullopt;
    }
    if (version != FingerprintCache::kVersion)
        return QStringLiteral("version %1, expected %2").arg(version).arg(FingerprintCache::kVersion);
    if (objects != 1 || !ours)
        return QStringLiteral("unexpected tables");
    return std::nullopt;
}

} // namespace

FingerprintCache::FingerprintCache(QString databasesDir)
    : _databasesDir(std::move(databasesDir))
{
}

FingerprintCache::~FingerprintCache() = default;

QString FingerprintCache::path() const
{
    return QDir(_databasesDir).filePath(QString::fromLatin1(kFileName));
}

SQLite::Database &FingerprintCache::_database()
{
    if (_db)
        return *_db;
    if (!QDir().mkpath(_databasesDir))
        throw AppError(QStringLiteral("Could not create the databases directory: %1").arg(_databasesDir));
    const std::string file = utf8(path());
    std::optional<QString> unusable;
    try {
        auto db = std::make_unique<SQLite::Database>(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        unusable = adopt(*db);
        if (!unusable) {
            _db = std::move(db);
            return *_db;
        }
    } catch (const SQLite::Exception &error) {
        if (!meansUnusableFile(error))
            throw;
        unusable = QString::fromUtf8(error.what());
    }
    // The connection to the rejected file is closed by now.
    _discardFile(*unusable);
    auto db = std::make_unique<SQLite::Database>(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    createTable(*db);
    _db = std::move(db);
    return *_db;
}

void FingerprintCache::_discardFile(const QString &reason)
{
    _db.reset();
    for (const char *suffix : kFileSuffixes) {
        const QString name = path() + QLatin1String(suffix);
        const QFileInfo info(name);
        if ((info.exists() || info.isSymLink()) && !QFile::remove(name))
            throw AppError(QStringLiteral("it is not usable (%1) and %2 cannot be removed").arg(reason, name));
    }
    qCWarning(lcDuplicates).noquote()
        << QStringLiteral("The fingerprint cache at %1 is not usable (%2); starting an empty one").arg(path(), reason);
}

// Runs function on the open cache. Any failure is logged and reported as
// false; a file found damaged on the way is discarded, so the next use starts
// an empty cache.
template<typename Function>
bool FingerprintCache::_safely(const char *action, Function &&function)
{
    QString problem;
    try {
        function(_database());
        return true;
    } catch (const SQLite::Exception &error) {
        problem = QString::fromUtf8(error.what());
        if (meansUnusableFile(error)) {
            try {
                _discardFile(problem);
            } catch (const std::exception &discardError) {
                problem += QStringLiteral("; ") + errorTextWithoutPrefix(discardError);
            }
        }
    } catch (const std::exception &error) {
        problem = errorTextWithoutPrefix(error);
    }
    qCWarning(lcDuplicates).noquote()
        << QStringLiteral("Could not %1 the fingerprint cache at %2: %3").arg(QLatin1String(action), path(), problem);
    return false;
}

QList<std::optional<FingerprintCache::Entry>> FingerprintCache::lookup(const QString &method, const QString &hasher,
                                                                       const QList<qint64> &attachmentIds)
{
    QList<std::optional<Entry>> found(attachmentIds.size());
    const std::optional<QString> key = methodKey(method);
    const std::string hasherText = utf8(hasher);
    if (!key || hasherText.size() > size_t(kMaxTextBytes) || attachmentIds.isEmpty())
        return found;
    const bool read = _safely("read", [&](SQLite::Database &db) {
        SQLite::Statement statement(
            db, "SELECT size, mtime_ms, hasher, fingerprint FROM fingerprints WHERE attachment_id = ? AND method = ?");
        const std::string methodText = utf8(*key);
        for (qsizetype i = 0; i < attachmentIds.size(); ++i) {
            statement.reset();
            statement.bind(1, static_cast<int64_t>(attachmentIds.at(i)));
            statement.bind(2, methodText);
            if (!statement.executeStep())
                continue;
            const std::optional<qint64> size = integer(statement.getColumn(0));
            const std::optional<qint64> modified = integer(statement.getColumn(1));
            const std::optional<std::string_view> storedHasher = boundedText(statement.getColumn(2));
            const std::optional<std::string_view> fingerprint = boundedText(statement.getColumn(3));
            if (!size || *size < 0 || !modified || storedHasher != std::string_view(hasherText) || !fingerprint
                || !hasFingerprintForm(*key, *fingerprint))
                continue;
            found[i] = Entry{attachmentIds.at(i), FileStamp{*size, *modified},
                             QString::fromLatin1(fingerprint->data(), static_cast<qsizetype>(fingerprint->size()))};
        }
    });
    // Nothing of a file that failed halfway is trusted.
    return read ? found : QList<std::optional<Entry>>(attachmentIds.size());
}

void FingerprintCache::store(const QString &method, const QString &hasher, const QList<Entry> &entries)
{
    const std::optional<QString> key = methodKey(method);
    const std::string hasherText = utf8(hasher);
    if (!key || hasherText.size() > size_t(kMaxTextBytes) || entries.isEmpty())
        return;
    _safely("write", [&](SQLite::Database &db) {
        SQLite::Transaction transaction(db);
        SQLite::Statement statement(db, "INSERT OR REPLACE INTO fingerprints "
                                        "(attachment_id, method, size, mtime_ms, hasher, fingerprint) "
                                        "VALUES (?, ?, ?, ?, ?, ?)");
        const std::string methodText = utf8(*key);
        for (const Entry &entry : entries) {
            const std::string fingerprint = utf8(entry.fingerprint);
            if (!hasFingerprintForm(*key, fingerprint) || entry.stamp.size < 0)
                continue;
            statement.reset();
            statement.bind(1, static_cast<int64_t>(entry.attachmentId));
            statement.bind(2, methodText);
            statement.bind(3, static_cast<int64_t>(entry.stamp.size));
            statement.bind(4, static_cast<int64_t>(entry.stamp.modifiedMs));
            statement.bind(5, hasherText);
            statement.bind(6, fingerprint);
            statement.exec();
        }
        transaction.commit();
    });
}

void FingerprintCache::clear()
{
    if (!_db && !QFileInfo(path()).exists())
        return;
    _safely("clear", [](SQLite::Database &db) {
        SQLite::Transaction transaction(db);
        db.exec("DELETE FROM fingerprints");
        transaction.commit();
    });
}
