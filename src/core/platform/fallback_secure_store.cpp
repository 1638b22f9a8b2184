#include "platform/fallback_secure_store.h"

#include "platform/logging.h"

#include <exception>

FallbackSecureStore::FallbackSecureStore(std::unique_ptr<SecureStore> primary, std::unique_ptr<SecureStore> fallback,
                                         QString fallbackDescription)
    : _primary(std::move(primary))
    , _fallback(std::move(fallback))
    , _fallbackDescription(std::move(fallbackDescription))
{
}

void FallbackSecureStore::_switchToFallback(const SecureStoreUnavailable &reason)
{
    if (_usingFallback)
        return;
    _usingFallback = true;
    qCWarning(lcSecureStore).noquote()
        << QStringLiteral("%1; secure values are kept in %2 for this run").arg(reason.message(), _fallbackDescription);
}

QCoro::Task<std::optional<QString>> FallbackSecureStore::read(QString key)
{
    if (!_usingFallback) {
        try {
            co_return co_await _primary->read(key);
        } catch (const SecureStoreUnavailable &e) {
            _switchToFallback(e);
        }
    }
    co_return co_await _fallback->read(key);
}

QCoro::Task<> FallbackSecureStore::write(QString key, QString value)
{
    if (!_usingFallback) {
        try {
            co_await _primary->write(key, value);
            co_return;
        } catch (const SecureStoreUnavailable &e) {
            _switchToFallback(e);
        }
    }
    co_await _fallback->write(key, value);
}

QCoro::Task<> FallbackSecureStore::remove(QString key)
{
    // The sealed file may hold the value from a run in which the keychain
    // did not answer: it is removed there too, whatever the keychain says,
    // so that a removed secret never comes back at the next start. A
    // keychain that refuses is still reported.
    std::exception_ptr refused;
    if (!_usingFallback) {
        try {
            co_await _primary->remove(key);
        } catch (const SecureStoreUnavailable &e) {
            _switchToFallback(e);
        } catch (...) {
            refused = std::current_exception();
        }
    }
    co_await _fallback->remove(key);
    if (refused)
        std::rethrow_exception(refused);
}
