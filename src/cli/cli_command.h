#pragma once

#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QTextStream>

#include "base/app_error.h"

#include <qcorotask.h>

#include <functional>
#include <optional>

class AppServices;
class CliInterrupt;

// Exit statuses scripts rely on.
namespace CliStatus {
constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;
constexpr int kInterrupted = 130;
} // namespace CliStatus

// A fault in how the command was called (unknown option, missing option, a
// value of the wrong kind), as opposed to a failure of the work itself:
// main turns it into exit status 2.
class CliUsageError : public AppError
{
public:
    using AppError::AppError;
};

// What a subcommand gets to work with: the services, the two output
// streams, and Ctrl-C notification. Results go to out; progress, notes and
// errors to err, so that out stays clean for scripts.
struct CliContext
{
    AppServices &services;
    QTextStream &out;
    QTextStream &err;
    CliInterrupt &interrupt;
    bool quiet = false;

    // "vistaline-cli: {message}" on err, with every "Exception: " removed.
    void error(const QString &message);
    // A note for the user (not a result): on err, silenced by --quiet.
    void note(const QString &message);
};

// One line from standard input without its line end; on a terminal after
// the prompt (on err) and not echoed. nullopt at the end of the input.
std::optional<QString> readHiddenLine(const QString &prompt, QTextStream &err, CliInterrupt &interrupt);

// The one form of an error line, shared with main.
QString cliErrorLine(const QString &message);

// Option values; each throws CliUsageError naming the option (and the
// offending value) when it is missing or of the wrong kind.
qint64 requiredIntegerOption(const QCommandLineParser &parser, const QString &name);
std::optional<qint64> optionalIntegerOption(const QCommandLineParser &parser, const QString &name);
QString requiredTextOption(const QCommandLineParser &parser, const QString &name);

struct CliCommand
{
    QString name;
    QString synopsis; // shown in --help, e.g. "import --layer ID --area TEXT"
    QString summary;
    std::function<void(QCommandLineParser &parser)> addOptions;
    // Returns the exit status.
    std::function<QCoro::Task<int>(CliContext &context, const QCommandLineParser &parser)> run;
};

using CliRegistry = QList<CliCommand>;

// Each group of subcommands lives in its own file.
void registerFoundationCommands(CliRegistry &registry); // info, config
void registerGisCommands(CliRegistry &registry);        // login, logout, import
void registerAnalysisCommands(CliRegistry &registry);   // questions, analyze, analyze-batch
void registerDuplicateCommands(CliRegistry &registry);  // hash, duplicates
void registerExifCommands(CliRegistry &registry);       // exif
void registerReportCommands(CliRegistry &registry);     // report
void registerKeyCommands(CliRegistry &registry);        // key
