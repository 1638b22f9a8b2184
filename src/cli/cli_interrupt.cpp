#include "cli/cli_interrupt.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A signal handler may only touch plain flags and descriptors; they are
// process-wide because the handler is.
int signalPair[2] = {-1, -1};
volatile sig_atomic_t cancellable = 0;
volatile sig_atomic_t signalCount = 0;
volatile sig_atomic_t terminalSaved = 0;
termios savedTerminal{};

void onSignal(int)
{
    signalCount = signalCount + 1;
    if (!cancellable || signalCount > 1) {
        if (terminalSaved)
            ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
        ::_exit(130);
    }
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPair[0], &byte, 1);
}

} // namespace

CliInterrupt::CliInterrupt(QObject *parent)
    : QObject(parent)
{
    if (signalPair[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPair) != 0)
        return;
    _notifier = new QSocketNotifier(signalPair[1], QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, &CliInterrupt::_onReadable);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
}

CliInterrupt::~CliInterrupt()
{
    ::signal(SIGINT, SIG_DFL);
    cancellable = 0;
    terminalSaved = 0;
}

void CliInterrupt::setCancellable(bool value)
{
    cancellable = value ? 1 : 0;
}

void CliInterrupt::restoreTerminalOnExit(const termios &saved)
{
    savedTerminal = saved;
    terminalSaved = 1;
}

void CliInterrupt::forgetTerminal()
{
    terminalSaved = 0;
}

void CliInterrupt::_onReadable()
{
    char byte = 0;
    [[maybe_unused]] const auto got = ::read(signalPair[1], &byte, 1);
    ++_count;
    emit interrupted(_count);
}
