#pragma once

#include "platform/secure_store.h"

#include <memory>

// The system keychain while it answers; when it has no backend, the sealed
// file for the rest of the run (said once in the log). A removal reaches
// both, since an earlier run may have kept the value in the sealed file.
class FallbackSecureStore : public SecureStore
{
public:
    FallbackSecureStore(std::unique_ptr<SecureStore> primary, std::unique_ptr<SecureStore> fallback,
                        QString fallbackDescription);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    bool usingFallback() const { return _usingFallback; }

private:
    void _switchToFallback(const SecureStoreUnavailable &reason);

    std::unique_ptr<SecureStore> _primary;
    std::unique_ptr<SecureStore> _fallback;
    QString _fallbackDescription;
    bool _usingFallback = false;
};
