/*
 * Two subcommands over photo fingerprints: hash prints the fingerprint of each file it is given,
 * and duplicates either runs detection over the whole database and stores each photo's partners,
 * or prints what was stored. runHash starts one WorkPool task per file at the outset, then awaits
 * the tasks in argument order, so the work runs in parallel while the output keeps its order.
 * runDuplicates takes the method and threshold from the options or from the remembered
 * preferences. It then runs DuplicateDetectionService with a progress display and Ctrl-C
 * cancellation, and reads the database back to confirm that every list was stored.
 */
#include "cli/cli_command.h"
#include "cli/cli_interrupt.h"
#include "cli/terminal_progress.h"

#include "app_services.h"
#include "base/app_error.h"
#include "base/local_file.h"
#include "base/work_pool.h"
#include "platform/logging.h"
#include "services/database_service.h"
#include "services/duplicate_detection_service.h"
#include "services/preferences_service.h"
#include "services/storage_service.h"
#include "utils/hash_utils.h"

#include <QFile>
#include <QHash>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <unistd.h>

namespace {

// Option names shared by registration and lookup, so both use the same spelling.
const QString kMethodOption = QStringLiteral("method");
const QString kThresholdOption = QStringLiteral("threshold");
const QString kListOption = QStringLiteral("list");
const QString kJsonOption = QStringLiteral("json");

// The method as the table spells it ("phash" -> "pHash"); nullopt when unknown.
std::optional<QString> canonicalMethod(const QString &name)
{
    // The match ignores case, but the table's own spelling is returned, so all later steps receive
    // one form of the method name.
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

// runHash treats an empty error as success and prints the fingerprint; otherwise error holds the
// reason.
struct HashOutcome
{
    QString fingerprint;
    QString error;
};

// Runs on a worker. Failures are caught and returned as an outcome, so one bad file cannot end the
// task with an exception, and the other files still print.
HashOutcome fingerprintFile(const QString &path, const QString &method)
{
    QString reason;
    const std::unique_ptr<QFile> file = LocalFile::openRegular(path, reason);
    if (!file)
        return {QString(), reason};
    try {
        return {HashUtils::fingerprint(method, *file), QString()};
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
        throw CliUsageError(QStringLiteral("Unknown or missing hash method \"%1\"; use one of %2")
                                .arg(parser.value(kMethodOption), methodList()));
    }
    if (files.isEmpty())
        throw CliUsageError(QStringLiteral("No file given; usage: vistaline-cli hash --method M FILE..."));
    // As md5sum does: with several files each line names its file.
    const bool nameFiles = files.size() > 1;
    // Hashed in parallel, printed in the order given.
    std::vector<QCoro::Task<HashOutcome>> hashing;
    // Every task is started before any is awaited, so later files hash while earlier results
    // print. path and method are captured by value because the task can outlive the loop variable.
    hashing.reserve(static_cast<size_t>(files.size()));
    for (const QString &path : files)
        hashing.push_back(WorkPool::run([path, method] { return fingerprintFile(path, *method); }));
    int status = CliStatus::kSuccess;
    for (qsizetype i = 0; i < files.size(); ++i) {
        // Updated before each wait, so a Ctrl-C that ends the process names the file being
        // awaited; on the third of five files it says "2 of 5 files done".
        context.interrupt.setExitMessage(
            cliErrorLine(QStringLiteral("Fingerprinting interrupted at %1 (%2 of %3 files done)")
                             .arg(files.at(i), QString::number(i), QString::number(files.size()))));
        QCoro::Task<HashOutcome> work = std::move(hashing[static_cast<size_t>(i)]);
        const HashOutcome outcome = co_await work;
        if (outcome.error.isEmpty()) {
            context.out << outcome.fingerprint;
            if (nameFiles)
                context.out << "  " << files.at(i);
            context.out << '\n';
        } else {
            // A failing file is reported and the loop goes on: the status becomes 1, but the
            // fingerprints of the other files still print.
            context.error(QStringLiteral("Cannot fingerprint %1: %2").arg(files.at(i), outcome.error));
            status = CliStatus::kFailure;
        }
        // Flushed per file, so a script reading out sees each line as soon as it is known.
        context.out.flush();
    }
    co_return status;
}

// One photo of the stored duplicate lists, with the label of its feature.
struct ListedPhoto
{
    qint64 attachmentId = 0;
    std::optional<PhotoEntity> photo; // none when the id names no stored photo
    QString featureLabel;
};

// As the viewer titles a feature; a photo whose feature is not stored is
// still named by its primary id.
QString featureLabelOf(const PhotoEntity &photo, const QList<FeatureEntity> &features)
{
    for (const FeatureEntity &feature : features) {
        if (feature.layerId == photo.layerId && feature.primaryId == photo.primaryId && feature.label
            && !feature.label->isEmpty())
            return *feature.label;
    }
    return QStringLiteral("Unlabeled (%1)").arg(photo.primaryId);
}

struct DuplicateListing
{
    ListedPhoto photo;
    QList<ListedPhoto> partners;
};

// Every photo whose stored duplicates list is not empty, in the order the
// database gives them, with its partners in the order stored.
QList<DuplicateListing> storedDuplicates(DatabaseService &database)
{
    const QList<PhotoEntity> photos = database.getAllPhotos();
    const QList<FeatureEntity> features = database.getAllFeatures();
    // Maps an attachment id to a position, so partner ids resolve without scanning; for a repeated
    // id, insert keeps the last photo.
    QHash<qint64, qsizetype> indexById;
    for (qsizetype i = 0; i < photos.size(); ++i)
        indexById.insert(photos.at(i).attachmentId, i);
    // Builds the entry for any id. A partner id that names no stored photo keeps photo empty and
    // the label blank, which photoLine and photoJson show as missing.
    const auto listed = [&](qint64 attachmentId) {
        ListedPhoto entry;
        entry.attachmentId = attachmentId;
        if (const auto found = indexById.constFind(attachmentId); found != indexById.constEnd()) {
            entry.photo = photos.at(*found);
            entry.featureLabel = featureLabelOf(*entry.photo, features);
        }
        return entry;
    };
    QList<DuplicateListing> listing;
    for (const PhotoEntity &photo : photos) {
        // Photos with no list or an empty list are left out of the listing.
        if (!photo.duplicates || photo.duplicates->isEmpty())
            continue;
        DuplicateListing entry{listed(photo.attachmentId), {}};
        for (qint64 partner : *photo.duplicates)
            entry.partners.append(listed(partner));
        listing.append(entry);
    }
    return listing;
}

// The keys always come in the same order. For a missing photo the three stored fields are JSON
// null rather than absent, which is the form the --json help describes.
nlohmann::ordered_json photoJson(const ListedPhoto &entry)
{
    nlohmann::ordered_json json;
    json["attachmentId"] = entry.attachmentId;
    if (entry.photo) {
        json["layerId"] = entry.photo->layerId;
        json["primaryId"] = entry.photo->primaryId;
        json["featureLabel"] = entry.featureLabel.toStdString();
    } else {
        json["layerId"] = nullptr;
        json["primaryId"] = nullptr;
        json["featureLabel"] = nullptr;
    }
    return json;
}

QString photoLine(const ListedPhoto &entry)
{
    if (!entry.photo)
        return QStringLiteral("%1  (no such photo)").arg(entry.attachmentId);
    // The feature label is stored text, so it passes through printable like any other outside text
    // before it reaches out.
    return QStringLiteral("%1  %2").arg(QString::number(entry.attachmentId), Logging::printable(entry.featureLabel));
}

void listDuplicates(CliContext &context, bool asJson)
{
    const QList<DuplicateListing> listing = storedDuplicates(context.services.database());
    if (asJson) {
        // JSON output is written even when nothing is stored, as a document whose photos array is
        // empty, so a script always gets something to parse.
        nlohmann::ordered_json photos = nlohmann::ordered_json::array();
        for (const DuplicateListing &entry : listing) {
            nlohmann::ordered_json json = photoJson(entry.photo);
            json["duplicates"] = nlohmann::ordered_json::array();
            for (const ListedPhoto &partner : entry.partners)
                json["duplicates"].push_back(photoJson(partner));
            photos.push_back(json);
        }
        nlohmann::ordered_json document;
        document["photos"] = photos;
        context.out << QString::fromStdString(document.dump(2)) << '\n';
        return;
    }
    if (listing.isEmpty()) {
        context.out << "No photos with duplicates stored\n";
        return;
    }
    for (const DuplicateListing &entry : listing) {
        context.out << photoLine(entry.photo) << '\n';
        for (const ListedPhoto &partner : entry.partners)
            context.out << "    " << photoLine(partner) << '\n';
    }
    // One entry gives "1 photo with duplicates"; three give "3 photos with duplicates".
    context.out << listing.size() << (listing.size() == 1 ? " photo" : " photos") << " with duplicates\n";
}

QCoro::Task<int> runDuplicates(CliContext &context, const QCommandLineParser &parser)
{
    if (parser.isSet(kListOption) || parser.isSet(kJsonOption)) {
        // The listing only shows stored results, so a detection option given with it is a usage
        // error rather than being silently ignored.
        if (parser.isSet(kMethodOption) || parser.isSet(kThresholdOption))
            throw CliUsageError(QStringLiteral("--list and --json show the stored results; detect without them first"));
        // This is outside the try below, so a failure here propagates to the caller instead of
        // being reported as a detection error.
        context.services.database().requireIntact();
        listDuplicates(context, parser.isSet(kJsonOption));
        co_return CliStatus::kSuccess;
    }
    AppServices &services = context.services;
    PreferencesService preferences = services.preferences();
    const DuplicateDetectionSettings remembered = preferences.getDuplicateDetectionSettings();
    const QString requested = parser.isSet(kMethodOption) ? parser.value(kMethodOption) : remembered.hashMethod;
    const std::optional<QString> method = canonicalMethod(requested);
    if (!method)
        throw CliUsageError(QStringLiteral("Unknown hash method \"%1\"; use one of %2").arg(requested, methodList()));
    // With an explicit --method, the threshold starts from the last one used with that method;
    // otherwise it comes from the remembered settings. --threshold overrides both: "--method
    // dHash" alone uses dHash's last threshold.
    int threshold = parser.isSet(kMethodOption) ? preferences.getLastThreshold(*method) : remembered.threshold;
    if (parser.isSet(kThresholdOption)) {
        bool ok = false;
        threshold = parser.value(kThresholdOption).toInt(&ok);
        // A Hamming distance between two hashes cannot exceed their number of bits, so kHashBits
        // bounds the threshold.
        if (!ok || threshold < 0 || threshold > HashUtils::kHashBits) {
            throw CliUsageError(QStringLiteral("--threshold must be a whole number from 0 to 64, not \"%1\"")
                                    .arg(parser.value(kThresholdOption)));
        }
    }

    // Declared outside the try so the catch can finish the progress line before it prints the
    // error.
    std::optional<TerminalProgress> progress;
    try {
        services.database().requireIntact();
        DuplicateDetectionService detection(services.database(), services.storage(), services.fingerprintCache(),
                                            preferences);
        // prepare returns the photos to compare; none at all is reported as success, and detect is
        // not called.
        const QList<PhotoEntity> photos = detection.prepare(*method, threshold);
        if (photos.isEmpty()) {
            context.out << "No photos found\n";
            co_return CliStatus::kSuccess;
        }
        // From here on, the first Ctrl-C only asks the run to cancel; a second one still ends the
        // process at once.
        context.interrupt.setCancellable(true);
        if (!context.quiet)
            progress.emplace(context.err, isatty(fileno(stderr)) != 0);
        DuplicateDetectionRun run;
        // The handler captures progress and run by reference. Using run as the context object ties
        // the connection to run's lifetime.
        QObject::connect(&run, &WorkRun::progressChanged, &run, [&] {
            const DuplicateDetectionProgress &p = run.lastProgress();
            if (progress)
                progress->update(p.fraction(), p.phaseText() + QStringLiteral(": ") + p.countText());
        });
        // A Ctrl-C that came before this connection was made has already been counted, so
        // wasInterrupted is checked once right after connecting.
        QObject::connect(&context.interrupt, &CliInterrupt::interrupted, &run, [&run](int) { run.cancel(); });
        if (context.interrupt.wasInterrupted())
            run.cancel();
        QCoro::Task<DuplicateDetectionResult> detecting = detection.detect(photos, *method, threshold, run);
        const DuplicateDetectionResult result = co_await detecting;
        if (progress)
            progress->finish();
        // The lists are read back: a result that did not reach the database
        // is a failure of the command, not a success to report.
        qsizetype stored = 0;
        for (const PhotoEntity &photo : services.database().getAllPhotos())
            stored += photo.duplicates && !photo.duplicates->isEmpty() ? 1 : 0;
        // If the result claims 10 photos but only 8 lists are read back, the throw below lands in
        // the catch and the command exits with 1.
        if (stored != result.photosWithDuplicates) {
            throw AppError(QStringLiteral("Only %1 of %2 duplicate lists were stored")
                               .arg(QString::number(stored), QString::number(result.photosWithDuplicates)));
        }
        context.out << DuplicateDetectionService::completionMessage(result.photosWithDuplicates) << '\n';
        // Photos left out were never compared: the result does not cover them.
        if (!result.unreadable.isEmpty()) {
            QStringList names;
            // The ids let the user find the photos that were left out; the command fails with 1
            // even though the completion line was already printed.
            for (const qint64 attachmentId : result.unreadable)
                names.append(QString::number(attachmentId));
            context.error(QStringLiteral("%1 (attachment ids: %2)")
                              .arg(DuplicateDetectionService::unreadableMessage(result.unreadable.size()),
                                   names.join(QStringLiteral(", "))));
            co_return CliStatus::kFailure;
        }
        co_return CliStatus::kSuccess;
    } catch (const std::exception &e) {
        if (progress)
            progress->finish();
        context.error(QStringLiteral("Error detecting duplicates: ") + errorText(e));
        // Once any Ctrl-C has been seen, the exit status is 130 rather than 1, whichever exception
        // ended the run.
        co_return context.interrupt.wasInterrupted() ? CliStatus::kInterrupted : CliStatus::kFailure;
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
            // hash takes the method as an option and the files as positional arguments; runHash
            // skips the first positional argument, the command's own name.
            parser.addOption({kMethodOption, QStringLiteral("hash method: ") + methodList(), QStringLiteral("M")});
            parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("image files"),
                                         QStringLiteral("FILE..."));
        },
        &runHash,
    });
    registry.append(CliCommand{
        QStringLiteral("duplicates"),
        QStringLiteral("duplicates [--method M] [--threshold T] | duplicates --list | --json"),
        QStringLiteral("Detect duplicate photos over the whole database and store each photo's duplicates "
                       "(defaults: the last method and its last threshold); with --list or --json, print the "
                       "stored duplicates without detecting again"),
        [](QCommandLineParser &parser) {
            parser.addOption({kMethodOption, QStringLiteral("hash method: ") + methodList(), QStringLiteral("M")});
            // Parsed later by runDuplicates, which rejects any value outside 0 to kHashBits.
            parser.addOption({kThresholdOption, QStringLiteral("largest Hamming distance of duplicates, 0 to 64"),
                              QStringLiteral("T")});
            parser.addOption(
                {kListOption, QStringLiteral("list what the last detection stored, without detecting: each photo "
                                             "with duplicates and its feature, then its partners with theirs")});
            parser.addOption(
                {kJsonOption, QStringLiteral("the same list as JSON: {\"photos\": [{\"attachmentId\", \"layerId\", "
                                             "\"primaryId\", \"featureLabel\", \"duplicates\": [...]}]}; the three "
                                             "last are null for an id that names no stored photo")});
        },
        &runDuplicates,
    });
}
