#pragma once

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <chrono>

class QCommandLineParser;

// One fault the sandbox injects, switched on by an option:
//   status:PATH_REGEX:CODE[:TIMES]          answer CODE instead
//   retry-after:PATH_REGEX:SECONDS[:TIMES]  answer 429 with Retry-After
//   drop:PATH_REGEX[:TIMES]                 close the connection mid-answer
//   refresh-token                           page and field answers carry a new token
//   expire-after:N                          a token answers 412 after N calls
// Without TIMES a fault strikes every matching request.
struct SandboxFault
{
    enum class Kind { Status, RetryAfter, Drop, RefreshToken, ExpireAfter };

    Kind kind = Kind::Status;
    QString pathPattern;
    int status = 0;
    int retryAfterSeconds = 0;
    int times = -1; // -1: always
    int calls = 0;  // expire-after

    // Throws std::invalid_argument with a message naming the bad part.
    static SandboxFault parse(const QString &text);
};

struct SandboxOptions
{
    quint64 seed = 1;
    int featuresPerLayer = 60;
    int photosPerLayer = 90;
    QStringList areas{QStringLiteral("North District"), QStringLiteral("South District"), QStringLiteral("Riverside"),
                      QStringLiteral("Old Town")};
    QSize photoSize{640, 480};
    std::chrono::milliseconds latency{0};
    QList<SandboxFault> faults;
    // Generated photos are kept here across runs; empty: in memory only.
    QString cacheDir;
    QString demoEmail = QStringLiteral("demo@vistaline.example");
    QString demoPassword = QStringLiteral("demo-password");

    bool hasFault(SandboxFault::Kind kind) const;
    const SandboxFault *fault(SandboxFault::Kind kind) const;

    static void addTo(QCommandLineParser &parser);
    // Throws std::invalid_argument on a bad value.
    static SandboxOptions from(const QCommandLineParser &parser);
};
