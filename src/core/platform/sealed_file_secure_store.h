#pragma once

#include "platform/secure_store.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// Secret values in one file readable by the user alone (mode 0600), sealed
// with libsodium's secretbox. The key is derived from the machine id, the
// user id and a random salt kept in the file's header, so a copy of the
// file is useless on another machine or account. Used where no system
// keychain answers and always under a data directory.
class SealedFileSecureStore : public SecureStore
{
public:
    explicit SealedFileSecureStore(QString filePath);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    QString filePath() const { return _filePath; }

private:
    struct Contents
    {
        QByteArray salt;
        nlohmann::ordered_json values = nlohmann::ordered_json::object();
        bool unreadable = false;
    };

    Contents _load();
    void _save(const Contents &contents);
    void _warnUnreadable(const QString &reason);

    QString _filePath;
    bool _warned = false;
};
