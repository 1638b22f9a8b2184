#include "cli/cli_command.h"
#include "cli/cli_interrupt.h"
#include "cli/terminal_progress.h"

#include "app_services.h"
#include "services/database_service.h"
#include "services/duplicate_detection_service.h"
#include "services/preferences_service.h"
#include "services/storage_service.h"
#include "utils/app_error.h"
#include "utils/hash_utils.h"

#include <QFile>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <qcorofuture.h>

#include <cstdio>
#include <optional>
#include <unistd.h>

namespace {

const QString kMethodOption = QStringLiteral("method");
const QString kThresholdOption = QStringLiteral("threshold");

// The method as the table spells it ("phash" -> "pHash"); nullopt when unknown.
std::optional<QString> canonicalMethod(const QString &name)
{
    for (const QString &method : HashUtils::hashMethods()) {
        if (method.compare(name, Qt::CaseInsensitive) == 0)
            return method;
    }
    return std::nullopt;
}

QString methodList()
{
    return HashUtils::hashMethods().join(QStringLiteral(", "));
}

struct HashOutcome
{
    QString fingerprint;
    QString error;
};

HashOutcome fingerprintFile(const QString &path, const QString &method)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QString(), file.errorString()};
    const QByteArray bytes = file.readAll();
    try {
        return {HashUtils::fingerprint(method, bytes), QString()};
    } catch (const std::exception &e) {
        return {QString(), errorText(e)};
    }
}

QCoro::Task<int> runHash(CliContext &context, const QCommandLineParser &parser)
{
    // The first positional argument is the command's own name.
    const QStringList files = parser.positionalArguments().mid(1);
    const std::optional<QString> method = canonicalMethod(parser.value(kMethodOption));
    if (!method) {
        context.err << "Unknown or missing hash method \"" << parser.value(kMethodOption) << "\"; use one of "
                    << methodList() << '\n';
        co_return 2;
    }
    if (files.isEmpty()) {
        context.err << "Usage: vistaline-cli hash --method M FILE...\n";
        co_return 2;
    }
    // Hashed in parallel, printed in the order given.
    QList<QFuture<HashOutcome>> futures;
    for (const QString &path : files)
        futures.append(QtConcurrent::run([path, method] { return fingerprintFile(path, *method); }));
    int status = 0;
    for (qsizetype i = 0; i < futures.size(); ++i) {
        QFuture<HashOutcome> future = futures.at(i);
        const HashOutcome outcome = co_await future;
        if (outcome.error.isEmpty()) {
            context.out << outcome.fingerprint << '\n';
        } else {
            context.err << "Cannot fingerprint " << files.at(i) << ": " << outcome.error << '\n';
            status = 1;
        }
        context.out.flush();
        context.err.flush();
    }
    co_return status;
}

QCoro::Task<int> runDuplicates(CliContext &context, const QCommandLineParser &parser)
{
    AppServices &services = context.services;
    std::optional<TerminalProgress> progress;
    try {
        PreferencesService preferences = services.preferences();
        const DuplicateDetectionSettings remembered = preferences.getDuplicateDetectionSettings();
        const QString requested = parser.isSet(kMethodOption) ? parser.value(kMethodOption) : remembered.hashMethod;
        const std::optional<QString> method = canonicalMethod(requested);
        if (!method) {
            context.err << "Unknown hash method \"" << requested << "\"; use one of " << methodList() << '\n';
            co_return 2;
        }
        int threshold = parser.isSet(kMethodOption) ? preferences.getLastThreshold(*method) : remembered.threshold;
        if (parser.isSet(kThresholdOption)) {
            bool ok = false;
            threshold = parser.value(kThresholdOption).toInt(&ok);
            if (!ok || threshold < 0 || threshold > HashUtils::kHashBits) {
                context.err << "The threshold must be a whole number from 0 to 64\n";
                co_return 2;
            }
        }

        DuplicateDetectionService detection(services.database(), services.storage(), services.fingerprintCache(),
                                            preferences);
        const QList<PhotoEntity> photos = detection.prepare(*method, threshold);
        if (photos.isEmpty()) {
            context.out << "No photos found\n";
            co_return 0;
        }
        progress.emplace(context.err, isatty(fileno(stderr)) != 0);
        const DuplicateDetectionResult result = co_await detection.detect(
            photos, *method, threshold,
            [&](const DuplicateDetectionProgress &p) {
                progress->update(p.fraction(), p.phaseText() + QStringLiteral(": ") + p.countText());
            },
            [&] { return context.interrupt.wasInterrupted(); });
        progress->finish();
        context.out << DuplicateDetectionService::completionMessage(result.photosWithDuplicates) << '\n';
        co_return 0;
    } catch (const std::exception &e) {
        if (progress)
            progress->finish();
        context.err << "Error detecting duplicates: " << errorText(e) << '\n';
        co_return context.interrupt.wasInterrupted() ? 130 : 1;
    }
}

} // namespace

void registerDuplicateCommands(CliRegistry &registry)
{
    registry.append(CliCommand{
        QStringLiteral("hash"),
        QStringLiteral("hash --method M FILE..."),
        QStringLiteral("Print the fingerprint of each file as duplicate detection stores it, one per line "
                       "(M: md5, aHash, pHash, dHash or wHash)"),
        [](QCommandLineParser &parser) {
            parser.addOption({kMethodOption, QStringLiteral("hash method: ") + methodList(), QStringLiteral("M")});
            parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("image files"),
                                         QStringLiteral("FILE..."));
        },
        &runHash,
    });
    registry.append(CliCommand{
        QStringLiteral("duplicates"),
        QStringLiteral("duplicates [--method M] [--threshold T]"),
        QStringLiteral("Detect duplicate photos over the whole database and store each photo's duplicates "
                       "(defaults: the last method and its last threshold)"),
        [](QCommandLineParser &parser) {
            parser.addOption({kMethodOption, QStringLiteral("hash method: ") + methodList(), QStringLiteral("M")});
            parser.addOption({kThresholdOption, QStringLiteral("largest Hamming distance of duplicates, 0 to 64"),
                              QStringLiteral("T")});
        },
        &runDuplicates,
    });
}
