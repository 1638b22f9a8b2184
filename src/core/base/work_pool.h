#pragma once

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <qcorofuture.h>
#include <qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

class QThreadPool;

// The application's own threads for long work: decoding photos, hashing,
// reading whole files. Qt keeps using the global pool for its own short
// jobs, and its smooth image scaler waits for them on the GUI thread, so
// long jobs there would stall painting for as long as they run.
namespace WorkPool {

// As many threads as the machine has cores; created on first use.
QThreadPool *instance();

namespace detail {

template<typename R>
struct Outcome
{
    std::optional<R> value;
    std::exception_ptr error;
};

template<>
struct Outcome<void>
{
    std::exception_ptr error;
};

} // namespace detail

// Runs f on a worker of the pool and resumes the caller on its own thread
// with f's result. Whatever f throws is raised again in the caller as
// itself: QtConcurrent alone would turn anything but a QException into a
// QUnhandledException and lose the error's type and text.
//
// The work starts at once (QCoro tasks are eager), so several runs started
// before the first is awaited proceed side by side. f is moved onto the
// worker: it must not refer to anything the caller may free before the run
// ends.
template<typename F>
QCoro::Task<std::invoke_result_t<std::decay_t<F> &>> run(F f)
{
    using Result = std::invoke_result_t<std::decay_t<F> &>;
    static_assert(std::is_void_v<Result> || std::is_copy_constructible_v<Result>,
                  "a QFuture hands its result over by copy");
    auto work = [f = std::move(f)]() mutable -> detail::Outcome<Result> {
        detail::Outcome<Result> outcome;
        try {
            if constexpr (std::is_void_v<Result>)
                f();
            else
                outcome.value.emplace(f());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    };
    // A named future across the suspension: GCC's coroutines mishandle
    // temporaries that live across a co_await.
    QFuture<detail::Outcome<Result>> future = QtConcurrent::run(instance(), std::move(work));
    detail::Outcome<Result> outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<Result>)
        co_return std::move(*outcome.value);
}

} // namespace WorkPool
