#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

// A value that one coroutine awaits and somebody else supplies exactly once
// (a screen's result, a dialog's answer). The waiter is resumed from the
// event loop, never from inside the code that supplies the value, so a
// dialog or screen that finishes in the middle of a signal emission is not
// re-entered by its awaiting caller.
template<typename T>
class OneShot
{
public:
    OneShot()
        : _state(std::make_shared<State>())
    {
    }

    // The first call wins; later calls are ignored.
    void set(T value) const
    {
        if (_state->value)
            return;
        _state->value = std::move(value);
        if (auto waiter = std::exchange(_state->waiter, nullptr)) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        }
    }

    bool isSet() const { return _state->value.has_value(); }
    std::optional<T> peek() const { return _state->value; }

    struct Awaiter
    {
        std::shared_ptr<typename OneShot::State> state;
        bool await_ready() const noexcept { return state->value.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiter = handle; }
        T await_resume() { return *state->value; }
    };

    Awaiter operator co_await() const { return Awaiter{_state}; }

private:
    struct State
    {
        std::optional<T> value;
        std::coroutine_handle<> waiter;
    };
    std::shared_ptr<State> _state;
};
