#include "platform/logging.h"

#include "utils/date_time_text.h"

#include <QMutex>

#include <cstdio>

Q_LOGGING_CATEGORY(lcDatabase, "DatabaseService", QtDebugMsg)
Q_LOGGING_CATEGORY(lcStorage, "StorageService", QtDebugMsg)
Q_LOGGING_CATEGORY(lcPreferences, "PreferencesService", QtDebugMsg)
Q_LOGGING_CATEGORY(lcConfig, "ConfigService", QtDebugMsg)
Q_LOGGING_CATEGORY(lcApi, "ApiService", QtDebugMsg)
Q_LOGGING_CATEGORY(lcImport, "ImportService", QtDebugMsg)
Q_LOGGING_CATEGORY(lcAuth, "AuthProvider", QtDebugMsg)
Q_LOGGING_CATEGORY(lcExif, "ExifService", QtDebugMsg)
Q_LOGGING_CATEGORY(lcOpenRouter, "OpenRouterService", QtDebugMsg)
Q_LOGGING_CATEGORY(lcAnalysis, "AnalysisService", QtDebugMsg)
Q_LOGGING_CATEGORY(lcDuplicates, "DuplicateDetection", QtDebugMsg)
Q_LOGGING_CATEGORY(lcSecureStore, "SecureStore", QtDebugMsg)

namespace {

// The message handler is process-wide by nature; the sink it feeds is the
// one piece of state behind it.
QMutex sinkMutex;
Logging::Sink currentSink;

void writeLine(const QString &line)
{
    QMutexLocker lock(&sinkMutex);
    if (currentSink) {
        currentSink(line);
        return;
    }
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void handler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    writeLine(Logging::formatLine(type, message));
}

} // namespace

namespace Logging {

QString levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("FINE");
    case QtInfoMsg:
        return QStringLiteral("INFO");
    case QtWarningMsg:
        return QStringLiteral("WARNING");
    case QtCriticalMsg:
        return QStringLiteral("SEVERE");
    case QtFatalMsg:
        return QStringLiteral("SHOUT");
    }
    return QStringLiteral("INFO");
}

QString formatLine(QtMsgType type, const QString &message)
{
    return levelName(type) + QStringLiteral(": ") + logTimestamp(LocalDateTime::now())
           + QStringLiteral(": ") + message;
}

void install(Sink sink)
{
    {
        QMutexLocker lock(&sinkMutex);
        currentSink = std::move(sink);
    }
    qInstallMessageHandler(handler);
}

void printLine(const QString &line)
{
    writeLine(line);
}

void printBanner(const QString &text)
{
    const QString rule(51, QChar(0x2550));
    printLine(rule);
    printLine(text);
    printLine(rule);
}

} // namespace Logging
