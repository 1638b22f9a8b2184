/*
 * Stores secret string values in one file encrypted with libsodium's secretbox, under a key hashed
 * from a fixed label, the machine's identity, the user's identity and a salt held in the file. The
 * layout is the magic text, the salt, a nonce, then the ciphertext with its MAC. Each read, write
 * or remove loads and decrypts the whole file, and a write or remove seals it again with a fresh
 * nonce and replaces it through QSaveFile. A file that cannot be opened counts as empty, is warned
 * about once per store, and is renamed aside rather than overwritten on the next save.
 */
#include "platform/sealed_file_secure_store.h"

#include "platform/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSysInfo>

#include <sodium.h>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

constexpr char kMagic[] = "VLSEAL1\n";
// The size leaves out the terminating NUL of the literal, so only the eight visible characters go
// into the file.
constexpr qsizetype kMagicSize = sizeof(kMagic) - 1;
constexpr qsizetype kSaltSize = 16;
constexpr qsizetype kHeaderSize = kMagicSize + kSaltSize;
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Uses the trimmed machine-id file, and the host name only when that file is missing or empty, so
// on such systems renaming the host changes the key and existing files stop opening.
QByteArray machineIdentity()
{
    QFile file(QStringLiteral("/etc/machine-id"));
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray id = file.readAll().trimmed();
        if (!id.isEmpty())
            return id;
    }
    return QSysInfo::machineHostName().toUtf8();
}

// The numeric uid on Unix and the USERNAME environment variable elsewhere; either one is part of
// the key.
QByteArray userIdentity()
{
#ifdef Q_OS_UNIX
    return QByteArray::number(static_cast<qulonglong>(::getuid()));
#else
    return qEnvironmentVariable("USERNAME").toUtf8();
#endif
}

// The sealing key, bound to this machine and account by the salt's file.
class SealingKey
{
public:
    explicit SealingKey(const QByteArray &salt)
    {
        QByteArray input = QByteArrayLiteral("vistaline-sealed-values-v1");
        // The parts are separated by NUL bytes; changing the label, either identity or the salt
        // gives a different key, and files sealed before the change no longer open.
        input += '\0' + machineIdentity() + '\0' + userIdentity() + '\0' + salt;
        // An unkeyed generic hash whose output length is exactly the secretbox key size.
        crypto_generichash(_bytes, sizeof _bytes, reinterpret_cast<const unsigned char *>(input.constData()),
                           static_cast<unsigned long long>(input.size()), nullptr, 0);
    }
    // Copying is deleted so the key bytes live in one object and are zeroed once when it goes out
    // of scope.
    ~SealingKey() { sodium_memzero(_bytes, sizeof _bytes); }
    SealingKey(const SealingKey &) = delete;
    SealingKey &operator=(const SealingKey &) = delete;

    const unsigned char *data() const { return _bytes; }

private:
    unsigned char _bytes[crypto_secretbox_KEYBYTES];
};

// Wipes a buffer of plain secret text once it is no longer needed.
struct WipeOnExit
{
    std::string &text;
    ~WipeOnExit() { sodium_memzero(text.data(), text.size()); }
};

} // namespace

SealedFileSecureStore::SealedFileSecureStore(QString filePath)
    : _filePath(std::move(filePath))
{
    // libsodium must be initialised before any other call to it; a negative result means it cannot
    // be used at all.
    if (sodium_init() < 0)
        throw AppError(QStringLiteral("The encryption library could not be initialised"));
}

void SealedFileSecureStore::_warnUnreadable(const QString &reason)
{
    // Only the first unreadable load of this object logs, so repeated reads of a damaged file do
    // not flood the log.
    if (_warned)
        return;
    _warned = true;
    qCWarning(lcSecureStore).noquote()
        << QStringLiteral("The secure values file %1 cannot be read (%2); it is treated as holding no values")
               .arg(QDir::toNativeSeparators(_filePath), reason);
}

SealedFileSecureStore::Contents SealedFileSecureStore::_load()
{
    Contents contents;
    QFile file(_filePath);
    // A missing or empty file yields no values and an empty salt, and the next save then picks a
    // new salt.
    if (!file.exists())
        return contents;
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("Failed to read the secure values file %1: %2")
                           .arg(QDir::toNativeSeparators(_filePath), file.errorString()));
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return contents;

    const auto unreadable = [&](const QString &reason) {
        _warnUnreadable(reason);
        Contents broken;
        broken.unreadable = true;
        return broken;
    };

    // Magic, salt, nonce and MAC alone need 8 + 16 + 24 + 16 = 64 bytes; anything shorter or with
    // other leading bytes cannot be a sealed file.
    constexpr qsizetype minimum = kHeaderSize + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    if (bytes.size() < minimum || !bytes.startsWith(QByteArray(kMagic, kMagicSize)))
        return unreadable(QStringLiteral("not a sealed values file"));

    // The salt is kept in the result so that a save reuses it and the key stays the same.
    contents.salt = bytes.mid(kMagicSize, kSaltSize);
    const auto *nonce = reinterpret_cast<const unsigned char *>(bytes.constData() + kHeaderSize);
    const auto *cipher = nonce + crypto_secretbox_NONCEBYTES;
    // For a 100-byte file the ciphertext is 100 - 24 - 24 = 52 bytes, and the plain text 52 - 16 =
    // 36 bytes.
    const qsizetype cipherSize = bytes.size() - kHeaderSize - crypto_secretbox_NONCEBYTES;
    std::string plain(static_cast<size_t>(cipherSize - crypto_secretbox_MACBYTES), '\0');
    WipeOnExit wipe{plain};
    const SealingKey key(contents.salt);
    // Opening checks the MAC first, so a different machine or account, another salt or any changed
    // byte all fail here.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(plain.data()), cipher,
                                   static_cast<unsigned long long>(cipherSize), nonce, key.data())
        != 0)
        return unreadable(QStringLiteral("it cannot be opened on this machine and account"));

    try {
        // Every value must be a string, because read() extracts each one as std::string.
        auto values = nlohmann::ordered_json::parse(plain);
        if (!values.is_object())
            return unreadable(QStringLiteral("unexpected content"));
        for (const auto &[name, value] : values.items()) {
            if (!value.is_string())
                return unreadable(QStringLiteral("unexpected content"));
        }
        contents.values = std::move(values);
    } catch (const nlohmann::json::exception &) {
        return unreadable(QStringLiteral("unexpected content"));
    }
    return contents;
}

void SealedFileSecureStore::_save(const Contents &contents)
{
    const QString shownPath = QDir::toNativeSeparators(_filePath);
    const auto fail = [&](const QString &why) {
        return AppError(QStringLiteral("Failed to write the secure values file %1: %2").arg(shownPath, why));
    };

    // An unreadable load carries no values, so what is saved holds only what the caller just set;
    // an earlier set-aside copy is deleted first because a rename onto an existing file fails.
    if (contents.unreadable) {
        // Keep what could not be read instead of overwriting it: it may open
        // again on the machine and account it came from.
        const QString kept = _filePath + QStringLiteral(".unreadable");
        QFile::remove(kept);
        if (!QFile::rename(_filePath, kept))
            throw fail(QStringLiteral("the unreadable file could not be set aside"));
        qCWarning(lcSecureStore).noquote()
            << QStringLiteral("Kept the unreadable secure values file as %1").arg(QDir::toNativeSeparators(kept));
    }

    if (!QDir().mkpath(QFileInfo(_filePath).absolutePath()))
        throw fail(QStringLiteral("the folder cannot be created"));

    // The file must never be readable by others, not even for a moment: an
    // existing target lends its mode to QSaveFile's temporary file.
    QFile target(_filePath);
    if (!target.exists()) {
        // NewOnly fails if the file appeared since the existence check.
        if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerOnly))
            throw fail(target.errorString());
        target.close();
    } else if (!target.setPermissions(kOwnerOnly)) {
        throw fail(target.errorString());
    }

    QByteArray salt = contents.salt;
    // A new file, or a salt of the wrong size, gets a fresh random salt and so a new key.
    if (salt.size() != kSaltSize) {
        salt.resize(kSaltSize);
        randombytes_buf(salt.data(), static_cast<size_t>(salt.size()));
    }
    unsigned char nonce[crypto_secretbox_NONCEBYTES];
    // A new random nonce for every save, so the same key is never used twice with one nonce.
    randombytes_buf(nonce, sizeof nonce);

    std::string plain = contents.values.dump();
    WipeOnExit wipe{plain};
    // The ciphertext is the plain text plus the 16-byte MAC.
    QByteArray cipher(static_cast<qsizetype>(plain.size()) + crypto_secretbox_MACBYTES, Qt::Uninitialized);
    const SealingKey key(salt);
    crypto_secretbox_easy(reinterpret_cast<unsigned char *>(cipher.data()),
                          reinterpret_cast<const unsigned char *>(plain.data()),
                          static_cast<unsigned long long>(plain.size()), nonce, key.data());

    // QSaveFile writes to a temporary file and renames it over the target only on commit, which
    // fails if a write failed; until then the previous file stays as it was.
    QSaveFile file(_filePath);
    if (!file.open(QIODevice::WriteOnly))
        throw fail(file.errorString());
    file.setPermissions(kOwnerOnly);
    file.write(kMagic, kMagicSize);
    file.write(salt);
    file.write(reinterpret_cast<const char *>(nonce), sizeof nonce);
    file.write(cipher);
    if (!file.commit())
        throw fail(file.errorString());
}

QCoro::Task<std::optional<QString>> SealedFileSecureStore::read(QString key)
{
    // Every call rereads and decrypts the file; an unreadable file answers nullopt, as a missing
    // key does.
    const Contents contents = _load();
    const auto it = contents.values.find(key.toStdString());
    if (it == contents.values.end())
        co_return std::nullopt;
    co_return QString::fromStdString(it->get<std::string>());
}

QCoro::Task<> SealedFileSecureStore::write(QString key, QString value)
{
    Contents contents = _load();
    // Load, change and save are one step, so on an unreadable file this sets the old file aside
    // and starts a new one holding just this value.
    contents.values[key.toStdString()] = value.toStdString();
    _save(contents);
    co_return;
}

QCoro::Task<> SealedFileSecureStore::remove(QString key)
{
    Contents contents = _load();
    // Nothing to do when the value is not there; an unreadable file is left
    // as it is rather than replaced by an empty one.
    if (contents.values.erase(key.toStdString()) == 0)
        co_return;
    _save(contents);
}
