#include "cli/cli_interrupt.h"

#include <QSocketNotifier>

#include <algorithm>
#include <csignal>
#include <cstring>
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
// The exit message: its length is set to 0 while the text changes, so the
// handler never writes a half-changed text.
char exitMessage[1024];
volatile sig_atomic_t exitMessageLength = 0;

void onSignal(int)
{
    signalCount = signalCount + 1;
    if (!cancellable || signalCount > 1) {
        if (terminalSaved)
            ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
        if (const sig_atomic_t length = exitMessageLength; length > 0) {
            // After an echo-less prompt the cursor may still be on its line.
            [[maybe_unused]] const auto broke = terminalSaved ? ::write(STDERR_FILENO, "\n", 1) : 0;
            [[maybe_unused]] const auto told = ::write(STDERR_FILENO, exitMessage, static_cast<size_t>(length));
        }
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
    exitMessageLength = 0;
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

void CliInterrupt::setExitMessage(const QString &line)
{
    exitMessageLength = 0;
    QByteArray bytes = line.toUtf8();
    // Cut at a character boundary, leaving room for the line end.
    qsizetype length = std::min<qsizetype>(bytes.size(), qsizetype(sizeof exitMessage) - 1);
    while (length > 0 && length < bytes.size() && (quint8(bytes.at(length)) & 0xC0) == 0x80)
        --length;
    bytes.truncate(length);
    if (bytes.isEmpty())
        return;
    bytes.append('\n');
    std::memcpy(exitMessage, bytes.constData(), static_cast<size_t>(bytes.size()));
    exitMessageLength = static_cast<sig_atomic_t>(bytes.size());
}

void CliInterrupt::_onReadable()
{
    char byte = 0;
    [[maybe_unused]] const auto got = ::read(signalPair[1], &byte, 1);
    ++_count;
    emit interrupted(_count);
}
