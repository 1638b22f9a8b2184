#include "base/app_error.h"
#include "base/work_pool.h"

#include "support/wait_or_throw.h"

#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace {

// An error type of the caller's own, derived from AppError like the
// application's errors: it must come back as itself, not as its base.
class CustomError : public AppError
{
public:
    CustomError(const QString &message, int errorCode)
        : AppError(message)
        , code(errorCode)
    {
    }
    int code;
};

QCoro::Task<QThread *> threadOf()
{
    QCoro::Task<QThread *> running = WorkPool::run([] { return QThread::currentThread(); });
    co_return co_await running;
}

} // namespace

TEST(WorkPool, RunsOnItsOwnWorkersAndHandsBackTheResult)
{
    QThread *worker = waitOrThrow(threadOf());
    EXPECT_NE(worker, QThread::currentThread());
    EXPECT_NE(worker, nullptr);
    // Qt's global pool stays free for Qt's own short jobs.
    EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 0);

    EXPECT_EQ(waitOrThrow(WorkPool::run([] { return QStringLiteral("done"); })), QStringLiteral("done"));
    std::atomic<int> touched = 0;
    waitOrThrow(WorkPool::run([&touched] { touched = 7; }));
    EXPECT_EQ(touched.load(), 7);
}

TEST(WorkPool, RaisesTheWorkersOwnErrorUnchanged)
{
    try {
        waitOrThrow(WorkPool::run([]() -> int { throw CustomError(QStringLiteral("disk full"), 28); }));
        FAIL() << "no error raised";
    } catch (const CustomError &error) {
        EXPECT_EQ(error.code, 28);
        EXPECT_EQ(error.message(), QStringLiteral("disk full"));
    }
    // Errors outside the application's own family, and in work with no result.
    EXPECT_THROW(waitOrThrow(WorkPool::run([] { throw std::out_of_range("index"); })), std::out_of_range);
    try {
        waitOrThrow(WorkPool::run([] { throw 42; }));
        FAIL() << "no error raised";
    } catch (int value) {
        EXPECT_EQ(value, 42);
    }
}

TEST(WorkPool, RunsStartedTogetherProceedSideBySide)
{
    if (WorkPool::instance()->maxThreadCount() < 2)
        GTEST_SKIP() << "one worker only";
    // Each run waits for the other to have started: run one after the other,
    // they would never finish.
    std::atomic<int> started = 0;
    auto meet = [&started] {
        ++started;
        for (int i = 0; i < 5000 && started.load() < 2; ++i)
            QThread::msleep(1);
        return started.load();
    };
    std::vector<QCoro::Task<int>> runs;
    runs.push_back(WorkPool::run(meet));
    runs.push_back(WorkPool::run(meet));
    EXPECT_EQ(waitOrThrow(std::move(runs[0])), 2);
    EXPECT_EQ(waitOrThrow(std::move(runs[1])), 2);
}
