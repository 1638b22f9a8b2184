#include "platform/keychain_secure_store.h"

#include "platform/logging.h"

#include <qt6keychain/keychain.h>

#include <qcorosignal.h>

#include <memory>

namespace {

// Errors that mean no keychain service is reachable at all, as opposed to
// one that refuses a request. A missing Secret Service shows as OtherError.
bool isNoBackend(QKeychain::Error error)
{
    return error == QKeychain::NoBackendAvailable || error == QKeychain::NotImplemented
           || error == QKeychain::OtherError;
}

// Runs the job and waits for it. A job that does not finish in time is left
// to delete itself whenever it does, so a late answer cannot touch freed
// memory. Returns false on time-out.
QCoro::Task<bool> runJob(std::unique_ptr<QKeychain::Job> &job, std::chrono::milliseconds timeout)
{
    job->setAutoDelete(false);
    // qCoro's task starts eagerly and connects before the job can finish.
    auto finished = qCoro(job.get(), &QKeychain::Job::finished, timeout);
    job->start();
    const auto result = co_await std::move(finished);
    if (!result.has_value()) {
        job->setAutoDelete(true);
        job.release();
        co_return false;
    }
    co_return true;
}

[[noreturn]] void throwFor(const QKeychain::Job &job, const QString &action)
{
    if (isNoBackend(job.error()))
        throw SecureStoreUnavailable(QStringLiteral("No system keychain is available: %1").arg(job.errorString()));
    throw AppError(QStringLiteral("Failed to %1 the system keychain: %2").arg(action, job.errorString()));
}

} // namespace

KeychainSecureStore::KeychainSecureStore()
    : KeychainSecureStore(QString::fromLatin1(kServiceName), Timing{})
{
}

KeychainSecureStore::KeychainSecureStore(QString serviceName, Timing timing)
    : _serviceName(std::move(serviceName))
    , _timing(timing)
{
}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key)
{
    auto *readJob = new QKeychain::ReadPasswordJob(_serviceName);
    std::unique_ptr<QKeychain::Job> job(readJob);
    job->setKey(key);
    if (!co_await runJob(job, _timing.answerTimeout))
        throw SecureStoreUnavailable(QStringLiteral("The system keychain did not answer"));
    if (job->error() == QKeychain::NoError)
        co_return readJob->textData();
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    throwFor(*job, QStringLiteral("read a value from"));
}

QCoro::Task<> KeychainSecureStore::write(QString key, QString value)
{
    auto *writeJob = new QKeychain::WritePasswordJob(_serviceName);
    std::unique_ptr<QKeychain::Job> job(writeJob);
    job->setKey(key);
    writeJob->setTextData(value);
    if (!co_await runJob(job, _timing.answerTimeout))
        throw SecureStoreUnavailable(QStringLiteral("The system keychain did not answer"));
    if (job->error() != QKeychain::NoError)
        throwFor(*job, QStringLiteral("write a value to"));
}

QCoro::Task<> KeychainSecureStore::remove(QString key)
{
    std::unique_ptr<QKeychain::Job> job(new QKeychain::DeletePasswordJob(_serviceName));
    job->setKey(key);
    if (!co_await runJob(job, _timing.answerTimeout))
        throw SecureStoreUnavailable(QStringLiteral("The system keychain did not answer"));
    // Removing what is not there is no failure.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throwFor(*job, QStringLiteral("remove a value from"));
}
