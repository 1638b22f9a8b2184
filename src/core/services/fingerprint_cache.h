#pragma once

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace SQLite {
class Database;
}

// What tells one version of a photo file from another without reading it: a
// file whose size or modification time differ counts as changed.
struct FileStamp
{
    qint64 size = 0;
    qint64 modifiedMs = 0; // milliseconds since the epoch

    bool operator==(const FileStamp &other) const = default;
};

// Fingerprints computed by earlier duplicate detection runs, so that a run
// over unchanged photo files need not decode them again. They live in an
// SQLite file of their own beside the database (kFileName, its version in
// PRAGMA user_version), one row per photo and hash method; the database's
// schema knows nothing of them.
//
// The file is outside input. One that is not exactly this cache (not SQLite,
// another version, other tables, damaged, unreadable) is deleted and started
// empty, and every value read back is checked before it is given out. No
// operation throws: a cache that fails logs a warning and answers as if it
// were empty. GUI thread only, like the database.
class FingerprintCache
{
public:
    static constexpr int kVersion = 1;
    static constexpr const char *kFileName = "fingerprint_cache.db";

    struct Entry
    {
        qint64 attachmentId = 0;
        FileStamp stamp;
        QString fingerprint;
    };

    explicit FingerprintCache(QString databasesDir);
    ~FingerprintCache();
    FingerprintCache(const FingerprintCache &) = delete;
    FingerprintCache &operator=(const FingerprintCache &) = delete;

    QString path() const;

    // The stored entry of each photo for the method (ignoring case) and the
    // hasher, in the order of attachmentIds. nullopt where there is none,
    // where it was stored under another hasher, where a value is not what
    // this cache writes (a fingerprint must have the method's form), for an
    // unknown method, and for every photo when the cache fails. The hasher
    // names the arithmetic behind the fingerprints; entries of another
    // arithmetic are never given out.
    QList<std::optional<Entry>> lookup(const QString &method, const QString &hasher,
                                       const QList<qint64> &attachmentIds);

    // Adds the entries, replacing those of the same photo and method, in one
    // transaction. Fingerprints not in the method's form are left out.
    void store(const QString &method, const QString &hasher, const QList<Entry> &entries);

    // Empties the cache in one transaction, as clearing the database empties
    // its tables; a missing file stays missing.
    void clear();

private:
    SQLite::Database &_database();
    void _discardFile(const QString &reason);
    template<typename Function>
    bool _safely(const char *action, Function &&function);

    QString _databasesDir;
    std::unique_ptr<SQLite::Database> _db;
};
