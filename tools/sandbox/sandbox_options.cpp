/*
 * Turns command-line values into a SandboxOptions and rejects bad ones with std::invalid_argument.
 * addTo registers every option on a QCommandLineParser, and from reads them back after parsing.
 * Options that are not set keep the defaults written in the struct. Each repeated --fault text
 * goes through SandboxFault::parse. fault and hasFault then look up the first parsed fault of a
 * given kind.
 */
#include "sandbox/sandbox_options.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#include <stdexcept>

namespace {

// Every rejection passes through here, so callers catch one exception type with a readable
// message; being noreturn lets the parsers end on a call to it without a return.
[[noreturn]] void invalid(const QString &message)
{
    throw std::invalid_argument(message.toStdString());
}

// Accepts only text that toInt reads in full and that is at least minimum; the default minimum is
// 0, so zero passes, while "-3" or "5x" throw with what named in the message.
int positiveNumber(const QString &text, const QString &what, int minimum = 0)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < minimum)
        invalid(
            QStringLiteral("%1 must be a whole number of at least %2, not \"%3\"").arg(what).arg(minimum).arg(text));
    return value;
}

void checkPattern(const QString &pattern, const QString &fault)
{
    // An empty pattern is refused as well as one QRegularExpression cannot compile; the message
    // quotes the whole fault text, not just the pattern.
    if (pattern.isEmpty() || !QRegularExpression(pattern).isValid())
        invalid(QStringLiteral("Bad path pattern in fault \"%1\"").arg(fault));
}

} // namespace

// The kind picks how many colon parts are needed; an unknown kind or a wrong part count falls
// through to the error at the end, so "refresh-token:x" is refused.
SandboxFault SandboxFault::parse(const QString &text)
{
    // The path pattern may itself hold colons, so the numbers are taken from the end.
    const QStringList parts = text.split(QLatin1Char(':'));
    const QString kind = parts.value(0);
    SandboxFault fault;
    if (kind == QLatin1String("refresh-token") && parts.size() == 1) {
        fault.kind = Kind::RefreshToken;
        return fault;
    }
    // N may be 0, since positiveNumber is called with its default minimum.
    if (kind == QLatin1String("expire-after") && parts.size() == 2) {
        fault.kind = Kind::ExpireAfter;
        fault.calls = positiveNumber(parts.at(1), QStringLiteral("expire-after"));
        return fault;
    }
    // Needs at least the kind, a pattern and a number.
    if ((kind == QLatin1String("status") || kind == QLatin1String("retry-after")) && parts.size() >= 3) {
        fault.kind = kind == QLatin1String("status") ? Kind::Status : Kind::RetryAfter;
        // status:PATTERN:CODE[:TIMES]: with four or more parts, the last two
        // may be CODE:TIMES when both are numbers.
        qsizetype end = parts.size();
        bool ok = false;
        // When the second-to-last part is numeric, the last part is TIMES. For example,
        // "status:/a:b:503:2" splits into five parts, so TIMES is 2, CODE is 503 and the pattern
        // is "/a:b".
        if (parts.size() >= 4) {
            parts.at(end - 2).toInt(&ok);
            if (ok) {
                // TIMES must be at least 1, because -1 in the struct means every request.
                fault.times = positiveNumber(parts.at(end - 1), QStringLiteral("TIMES"), 1);
                --end;
            }
        }
        const int number = positiveNumber(
            parts.at(end - 1), kind == QLatin1String("status") ? QStringLiteral("CODE") : QStringLiteral("SECONDS"));
        if (fault.kind == Kind::Status) {
            if (number < 100 || number > 599)
                invalid(QStringLiteral("Status %1 in fault \"%2\" is not an HTTP status").arg(number).arg(text));
            fault.status = number;
        } else {
            // A retry-after fault always answers 429, and its number is taken as seconds.
            fault.status = 429;
            fault.retryAfterSeconds = number;
        }
        // The pattern is every part between the kind and the number, joined again with colons:
        // mid(1, end - 2) takes parts 1 and 2 in the example above.
        fault.pathPattern = parts.mid(1, end - 2).join(QLatin1Char(':'));
        checkPattern(fault.pathPattern, text);
        return fault;
    }
    // Drop has no CODE, so only the last part is tested as TIMES, and only when there are three or
    // more parts. For example, "drop:/a:2" gives pattern "/a" and TIMES 2, while "drop:2" gives
    // pattern "2".
    if (kind == QLatin1String("drop") && parts.size() >= 2) {
        fault.kind = Kind::Drop;
        qsizetype end = parts.size();
        bool ok = false;
        if (parts.size() >= 3) {
            parts.last().toInt(&ok);
            if (ok) {
                fault.times = positiveNumber(parts.last(), QStringLiteral("TIMES"), 1);
                --end;
            }
        }
        fault.pathPattern = parts.mid(1, end - 1).join(QLatin1Char(':'));
        checkPattern(fault.pathPattern, text);
        return fault;
    }
    invalid(QStringLiteral("Unknown fault \"%1\" (expected status:PATH_REGEX:CODE[:TIMES], "
                           "retry-after:PATH_REGEX:SECONDS[:TIMES], drop:PATH_REGEX[:TIMES], "
                           "refresh-token or expire-after:N)")
                .arg(text));
}

bool SandboxOptions::hasFault(SandboxFault::Kind kind) const
{
    return fault(kind) != nullptr;
}

// Returns the first fault of that kind in option order, as a pointer into faults that stays valid
// only while the list is not changed.
const SandboxFault *SandboxOptions::fault(SandboxFault::Kind kind) const
{
    for (const SandboxFault &candidate : faults) {
        if (candidate.kind == kind)
            return &candidate;
    }
    return nullptr;
}

// Every option takes a value, and the third string is its name in the help text; the defaults are
// only described there and are set by the struct.
void SandboxOptions::addTo(QCommandLineParser &parser)
{
    parser.addOptions({
        {QStringLiteral("seed"), QStringLiteral("Seed of the generated data (default 1)."), QStringLiteral("S")},
        {QStringLiteral("features"), QStringLiteral("Features per layer (default 60)."), QStringLiteral("N")},
        {QStringLiteral("photos"), QStringLiteral("Photo attachments per layer (default 90)."), QStringLiteral("N")},
        {QStringLiteral("areas"), QStringLiteral("Comma-separated area names the features are spread over."),
         QStringLiteral("LIST")},
        {QStringLiteral("photo-size"), QStringLiteral("Size of the generated photos (default 640x480)."),
         QStringLiteral("WxH")},
        {QStringLiteral("latency"), QStringLiteral("Delay added to every answer."), QStringLiteral("MS")},
        {QStringLiteral("fault"),
         QStringLiteral("A fault to inject (repeatable): status:PATH_REGEX:CODE[:TIMES], "
                        "retry-after:PATH_REGEX:SECONDS[:TIMES], drop:PATH_REGEX[:TIMES], refresh-token, "
                        "expire-after:N."),
         QStringLiteral("FAULT")},
        {QStringLiteral("cache-dir"), QStringLiteral("Keep generated photos in DIR across runs."),
         QStringLiteral("DIR")},
        {QStringLiteral("demo-email"), QStringLiteral("E-mail of the demo account."), QStringLiteral("E")},
        {QStringLiteral("demo-password"), QStringLiteral("Password of the demo account."), QStringLiteral("P")},
    });
}

SandboxOptions SandboxOptions::from(const QCommandLineParser &parser)
{
    // Starts from the struct's defaults and overwrites only the options that were given.
    SandboxOptions options;
    if (parser.isSet(QStringLiteral("seed"))) {
        bool ok = false;
        options.seed = parser.value(QStringLiteral("seed")).toULongLong(&ok);
        if (!ok)
            invalid(QStringLiteral("--seed must be a whole number"));
    }
    if (parser.isSet(QStringLiteral("features")))
        options.featuresPerLayer =
            positiveNumber(parser.value(QStringLiteral("features")), QStringLiteral("--features"));
    if (parser.isSet(QStringLiteral("photos")))
        options.photosPerLayer = positiveNumber(parser.value(QStringLiteral("photos")), QStringLiteral("--photos"));
    // Names are trimmed and blank ones dropped, so "A, ,B" gives two areas and "," is an error.
    if (parser.isSet(QStringLiteral("areas"))) {
        QStringList areas;
        for (const QString &area : parser.value(QStringLiteral("areas")).split(QLatin1Char(',')))
            if (!area.trimmed().isEmpty())
                areas.append(area.trimmed());
        if (areas.isEmpty())
            invalid(QStringLiteral("--areas needs at least one name"));
        options.areas = areas;
    }
    if (parser.isSet(QStringLiteral("photo-size"))) {
        static const QRegularExpression size(QStringLiteral("^(\\d+)x(\\d+)$"));
        const auto match = size.match(parser.value(QStringLiteral("photo-size")));
        // A value that does not match leaves both sides 0, which fails the 16 minimum, so one
        // message covers bad format and bad range.
        const int width = match.hasMatch() ? match.captured(1).toInt() : 0;
        const int height = match.hasMatch() ? match.captured(2).toInt() : 0;
        if (width < 16 || height < 16 || width > 10000 || height > 10000)
            invalid(QStringLiteral("--photo-size must be WxH with sides from 16 to 10000"));
        options.photoSize = QSize(width, height);
    }
    if (parser.isSet(QStringLiteral("latency")))
        options.latency = std::chrono::milliseconds(
            positiveNumber(parser.value(QStringLiteral("latency")), QStringLiteral("--latency")));
    // Faults are kept in the order given, which decides which one fault() finds first for a kind.
    for (const QString &fault : parser.values(QStringLiteral("fault")))
        options.faults.append(SandboxFault::parse(fault));
    if (parser.isSet(QStringLiteral("cache-dir")))
        options.cacheDir = parser.value(QStringLiteral("cache-dir"));
    if (parser.isSet(QStringLiteral("demo-email")))
        options.demoEmail = parser.value(QStringLiteral("demo-email"));
    if (parser.isSet(QStringLiteral("demo-password")))
        options.demoPassword = parser.value(QStringLiteral("demo-password"));
    return options;
}
