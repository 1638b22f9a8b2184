#include "platform/logging.h"

#include "base/date_time_text.h"

#include <QMutex>

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

// The names of the service categories, the only names a log line is ever
// about; Qt's own categories are not among them.
constexpr const char *kDatabaseName = "DatabaseService";
constexpr const char *kStorageName = "StorageService";
constexpr const char *kPreferencesName = "PreferencesService";
constexpr const char *kConfigName = "ConfigService";
constexpr const char *kApiName = "ApiService";
constexpr const char *kImportName = "ImportService";
constexpr const char *kAuthName = "AuthProvider";
constexpr const char *kExifName = "ExifService";
constexpr const char *kOpenRouterName = "OpenRouterService";
constexpr const char *kAnalysisName = "AnalysisService";
constexpr const char *kDuplicatesName = "DuplicateDetection";
constexpr const char *kSecureStoreName = "SecureStore";

constexpr const char *kServiceCategories[] = {
    kDatabaseName, kStorageName, kPreferencesName, kConfigName,   kApiName,        kImportName,
    kAuthName,     kExifName,    kOpenRouterName,  kAnalysisName, kDuplicatesName, kSecureStoreName,
};

} // namespace

Q_LOGGING_CATEGORY(lcDatabase, kDatabaseName, QtDebugMsg)
Q_LOGGING_CATEGORY(lcStorage, kStorageName, QtDebugMsg)
Q_LOGGING_CATEGORY(lcPreferences, kPreferencesName, QtDebugMsg)
Q_LOGGING_CATEGORY(lcConfig, kConfigName, QtDebugMsg)
Q_LOGGING_CATEGORY(lcApi, kApiName, QtDebugMsg)
Q_LOGGING_CATEGORY(lcImport, kImportName, QtDebugMsg)
Q_LOGGING_CATEGORY(lcAuth, kAuthName, QtDebugMsg)
Q_LOGGING_CATEGORY(lcExif, kExifName, QtDebugMsg)
Q_LOGGING_CATEGORY(lcOpenRouter, kOpenRouterName, QtDebugMsg)
Q_LOGGING_CATEGORY(lcAnalysis, kAnalysisName, QtDebugMsg)
Q_LOGGING_CATEGORY(lcDuplicates, kDuplicatesName, QtDebugMsg)
Q_LOGGING_CATEGORY(lcSecureStore, kSecureStoreName, QtDebugMsg)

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

// Every record is one line whatever its message holds: area labels, server
// replies and file names come from outside and could otherwise start a
// forged line or drive the terminal.
void handler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    writeLine(Logging::formatLine(type, Logging::printable(message)));
}

// The root level is ALL: a system-wide rule such as "*.debug=false" must not
// hide the FINE records of the services. Qt's own categories keep the rules.
QLoggingCategory::CategoryFilter previousFilter = nullptr;

void enableServiceCategories(QLoggingCategory *category)
{
    if (previousFilter)
        previousFilter(category);
    // Called while Qt registers a category: compare names only, touching no
    // other category from here.
    const char *name = category->categoryName();
    const bool isService = std::any_of(std::begin(kServiceCategories), std::end(kServiceCategories),
                                       [name](const char *service) { return qstrcmp(name, service) == 0; });
    if (!isService)
        return;
    for (QtMsgType type : {QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg})
        category->setEnabled(type, true);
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
    return formatLine(type, message, LocalDateTime::now());
}

QString formatLine(QtMsgType type, const QString &message, const LocalDateTime &time)
{
    return levelName(type) + QStringLiteral(": ") + logTimestamp(time) + QStringLiteral(": ") + message;
}

void install(Sink sink)
{
    {
        QMutexLocker lock(&sinkMutex);
        currentSink = std::move(sink);
    }
    qInstallMessageHandler(handler);
    static bool filterInstalled = false;
    if (!filterInstalled) {
        filterInstalled = true;
        previousFilter = QLoggingCategory::installFilter(enableServiceCategories);
    }
}

QString printable(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (code == u'\n')
            result += QStringLiteral("\\n");
        else if (code == u'\r')
            result += QStringLiteral("\\r");
        else if (code == u'\t')
            result += QStringLiteral("\\t");
        else if (code < 0x20 || (code >= 0x7f && code < 0xa0) || code == 0x2028 || code == 0x2029)
            result += QStringLiteral("\\x%1").arg(static_cast<uint>(code), 2, 16, QLatin1Char('0'));
        else
            result += c;
    }
    return result;
}

void printLine(const QString &line)
{
    writeLine(printable(line));
}

void printBanner(const QString &text)
{
    const QString rule(51, QChar(0x2550));
    printLine(rule);
    printLine(text);
    printLine(rule);
}

} // namespace Logging
