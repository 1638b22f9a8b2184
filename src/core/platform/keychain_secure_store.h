#pragma once

#include "platform/app_identity.h"
#include "platform/secure_store.h"

#include <chrono>

// Secret values in the system keychain (macOS Keychain, Secret Service,
// Windows Credential Store) through QtKeychain. Throws
// SecureStoreUnavailable when no keychain backend answers.
class KeychainSecureStore : public SecureStore
{
public:
    static constexpr const char *kServiceName = AppIdentity::kApplicationName;

    struct Timing
    {
        // A Secret Service that never replies counts as no backend.
        std::chrono::milliseconds answerTimeout{15000};
    };

    KeychainSecureStore();
    KeychainSecureStore(QString serviceName, Timing timing);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    QString _serviceName;
    Timing _timing;
};
