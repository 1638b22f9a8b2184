#pragma once

#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QTextStream>

#include <qcorotask.h>

#include <functional>

class AppServices;
class CliInterrupt;

// What a subcommand gets to work with: the services, the two output
// streams, and Ctrl-C notification.
struct CliContext
{
    AppServices &services;
    QTextStream &out;
    QTextStream &err;
    CliInterrupt &interrupt;
};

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
