#pragma once

#include <QLoggingCategory>
#include <QString>

#include <functional>

struct LocalDateTime;

// One category per service, named exactly after it. Debug output is FINE.
Q_DECLARE_LOGGING_CATEGORY(lcDatabase)
Q_DECLARE_LOGGING_CATEGORY(lcStorage)
Q_DECLARE_LOGGING_CATEGORY(lcPreferences)
Q_DECLARE_LOGGING_CATEGORY(lcConfig)
Q_DECLARE_LOGGING_CATEGORY(lcApi)
Q_DECLARE_LOGGING_CATEGORY(lcImport)
Q_DECLARE_LOGGING_CATEGORY(lcAuth)
Q_DECLARE_LOGGING_CATEGORY(lcExif)
Q_DECLARE_LOGGING_CATEGORY(lcOpenRouter)
Q_DECLARE_LOGGING_CATEGORY(lcAnalysis)
Q_DECLARE_LOGGING_CATEGORY(lcDuplicates)
Q_DECLARE_LOGGING_CATEGORY(lcSecureStore)

namespace Logging {

using Sink = std::function<void(const QString &line)>;

// "FINE", "INFO", "WARNING", "SEVERE" for the Qt message types.
QString levelName(QtMsgType type);

// "{level}: {time}: {message}", the time local as
// "YYYY-MM-DD HH:MM:SS.mmm" plus three microsecond digits when not zero.
QString formatLine(QtMsgType type, const QString &message);
QString formatLine(QtMsgType type, const QString &message, const LocalDateTime &time);

// The text with line breaks, tabs and other control characters written as
// escapes ("\\n", "\\x1b"), so that text from outside (area labels, server
// replies, file names) cannot start a forged line or drive the terminal.
QString printable(const QString &text);

// Routes every log record (all levels) and every banner line to the sink;
// the default sink writes to standard output. Every level of the service
// categories is switched on, whatever logging rules the system sets.
void install(Sink sink = {});

// A line printed straight to the console, with no level or time.
void printLine(const QString &line);

// Three lines: 51 "═", the text, 51 "═".
void printBanner(const QString &text);

} // namespace Logging
