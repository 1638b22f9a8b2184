#pragma once

#include "base/app_error.h"

#include <QString>

#include <qcorotask.h>

#include <optional>

// A store for secret values (session token, password, API key).
class SecureStore
{
public:
    virtual ~SecureStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;
};

// Raised by a store whose backend does not answer at all (no keychain
// service on this machine), as opposed to a backend that refuses a request.
class SecureStoreUnavailable : public AppError
{
public:
    using AppError::AppError;
};
