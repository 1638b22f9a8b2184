/*
 * Shared helpers for the subcommands: reading a secret line with echo off, shaping the error and
 * note lines on the error stream, and turning option values into integers or text. readHiddenLine
 * gives the saved terminal settings to the interrupt handler before it switches echo off, and
 * withdraws them after restoring, so a Ctrl-C in between still brings echo back. Text bound for
 * err first passes through Logging::printable.
 */
#include "cli/cli_command.h"

#include "cli/cli_interrupt.h"
#include "platform/logging.h"

#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

std::optional<QString> readHiddenLine(const QString &prompt, QTextStream &err, CliInterrupt &interrupt)
{
    // Only a terminal gets the prompt and the echo handling; piped input is read as it comes, with
    // no prompt.
    const bool terminal = isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal) {
        err << prompt;
        err.flush();
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // Ctrl-C at the prompt ends the process; echo must come back first.
        interrupt.restoreTerminalOnExit(saved);
        // TCSAFLUSH also drops any input typed before echo went off.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    const bool read = static_cast<bool>(std::getline(std::cin, line));
    if (terminal) {
        // Restored whether or not getline succeeded, so reaching the end of the input never leaves
        // echo off.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        interrupt.forgetTerminal();
        err << '\n';
        err.flush();
    }
    if (!read)
        return std::nullopt;
    // Drops the carriage return of a CRLF line end, so "secret\r\n" yields "secret".
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromStdString(line);
}

QString cliErrorLine(const QString &message)
{
    // Error texts carry what servers and files said: a line break or an
    // escape sequence in them must not forge lines or drive the terminal.
    return QStringLiteral("vistaline-cli: ") + Logging::printable(stripExceptionPrefix(message));
}

void CliContext::error(const QString &message)
{
    // Flushing out first keeps earlier results ahead of the error when both streams reach one
    // terminal.
    out.flush();
    err << cliErrorLine(message) << '\n';
    err.flush();
}

void CliContext::note(const QString &message)
{
    if (quiet)
        return;
    err << Logging::printable(message) << '\n';
    err.flush();
}

std::optional<qint64> optionalIntegerOption(const QCommandLineParser &parser, const QString &name)
{
    if (!parser.isSet(name))
        return std::nullopt;
    bool ok = false;
    // ok turns false for text that is not wholly an integer, such as "12x", and that is reported
    // as a usage error.
    const qint64 value = parser.value(name).toLongLong(&ok);
    if (!ok)
        throw CliUsageError(QStringLiteral("--%1 must be an integer, not \"%2\"").arg(name, parser.value(name)));
    return value;
}

qint64 requiredIntegerOption(const QCommandLineParser &parser, const QString &name)
{
    const std::optional<qint64> value = optionalIntegerOption(parser, name);
    if (!value)
        throw CliUsageError(QStringLiteral("--%1 is required").arg(name));
    return *value;
}

QString requiredTextOption(const QCommandLineParser &parser, const QString &name)
{
    if (!parser.isSet(name))
        throw CliUsageError(QStringLiteral("--%1 is required").arg(name));
    return parser.value(name);
}
