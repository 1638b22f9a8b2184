#pragma once

#include <qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

// QCoro::waitFor never returns when the awaited task throws (its nested
// event loop is never quit). waitOrThrow waits the same way but hands the
// task's exception back to the test, so EXPECT_THROW works on tasks.
namespace wait_or_throw_detail {

template<typename T>
struct Outcome
{
    std::optional<T> value;
    std::exception_ptr error;
};

template<typename T>
QCoro::Task<Outcome<T>> capture(QCoro::Task<T> task)
{
    Outcome<T> outcome;
    try {
        outcome.value.emplace(co_await std::move(task));
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

// A task cannot carry an exception_ptr as its value, hence the wrapper.
struct VoidOutcome
{
    std::exception_ptr error;
};

inline QCoro::Task<VoidOutcome> captureVoid(QCoro::Task<> task)
{
    VoidOutcome outcome;
    try {
        co_await std::move(task);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

} // namespace wait_or_throw_detail

template<typename T>
T waitOrThrow(QCoro::Task<T> task)
{
    if constexpr (std::is_void_v<T>) {
        const auto outcome = QCoro::waitFor(wait_or_throw_detail::captureVoid(std::move(task)));
        if (outcome.error)
            std::rethrow_exception(outcome.error);
    } else {
        auto outcome = QCoro::waitFor(wait_or_throw_detail::capture(std::move(task)));
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        return std::move(*outcome.value);
    }
}
