/*
 * Tests DuplicateDetectionService on a real database, photo storage and settings in a temporary
 * folder. prepare stores the chosen method and threshold and clears the duplicate lists; detect
 * then fingerprints each photo's file, compares pairs by the method's distance and stores
 * symmetric partner lists, reporting progress through a DuplicateDetectionRun handle. Synthetic 9
 * x 8 grey images give exactly chosen difference hashes, so distances in bits are known in
 * advance. A second fixture adds a FingerprintCache file beside the database and checks that reuse
 * changes the work done but not the stored results.
 */
#include "services/duplicate_detection_service.h"

#include "app_services.h"
#include "base/app_error.h"
#include "platform/sealed_file_secure_store.h"
#include "platform/settings_store.h"
#include "services/database_service.h"
#include "services/fingerprint_cache.h"
#include "services/storage_service.h"
#include "utils/hash_utils.h"

#include "sandbox/sandbox_dataset.h"
#include "sandbox/sandbox_photos.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/wait_or_throw.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

namespace {

using Phase = DuplicateDetectionProgress::Phase;

// Cancels `run` as soon as it has recorded `count` fingerprints.
void cancelAfterFingerprints(DuplicateDetectionRun &run, int count)
{
    // Each progress report carries the running fingerprint count, so cancel is requested as soon
    // as that count reaches the target.
    QObject::connect(&run, &WorkRun::progressChanged, &run, [&run, count] {
        if (run.lastProgress().fingerprinted >= count)
            run.cancel();
    });
}

// A 9 x 8 grey image whose difference hash is exactly `bits`: at that size
// the resize takes the pixels themselves, and each bit says whether the next
// pixel of the row is brighter.
QByteArray imageWithDifferenceHash(quint64 bits)
{
    QImage image(9, 8, QImage::Format_Grayscale8);
    for (int y = 0; y < 8; ++y) {
        uchar *row = image.scanLine(y);
        int value = 128;
        row[0] = static_cast<uchar>(value);
        for (int x = 0; x < 8; ++x) {
            // Bit 63 belongs to the first pixel pair of row 0 and bit 0 to the last pair of row 7,
            // so the hash reads row by row, most significant bit first.
            const bool brighter = (bits >> (63 - (y * 8 + x))) & 1;
            // Eight steps of 10 from 128 stay within 48 to 208, so no pixel clips and every
            // comparison keeps its direction.
            value += brighter ? 10 : -10;
            row[x + 1] = static_cast<uchar>(value);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // PNG is lossless, so the grey values and thus the hash survive the trip through the file.
    image.save(&buffer, "PNG");
    return bytes;
}

quint64 withBitsFlipped(quint64 value, std::initializer_list<int> bits)
{
    // Flipping n distinct bits puts the result exactly n bits from the input, which sets the
    // distances the tests rely on.
    for (int bit : bits)
        value ^= quint64(1) << bit;
    return value;
}

QString hex(quint64 bits)
{
    // Pads to 16 lower-case hex digits, the form stored fingerprints are compared with; 0x1234
    // gives 0000000000001234.
    return QStringLiteral("%1").arg(bits, 16, 16, QLatin1Char('0'));
}

class DuplicateDetectionFixture : public ::testing::Test
{
protected:
    DuplicateDetectionFixture()
        : database(dir.path())
        , storage(dir.path())
        , settings(dir.filePath(QStringLiteral("preferences.ini")),
                   std::make_unique<SealedFileSecureStore>(dir.filePath(QStringLiteral("secure.sealed"))))
        , service(database, storage, PreferencesService(settings), DuplicateDetectionOptions{2, 2})
    {
    }

    void addPhoto(qint64 attachmentId, const std::optional<QByteArray> &file,
                  const std::optional<QString> &oldFingerprint = std::nullopt)
    {
        PhotoEntity photo;
        photo.attachmentId = attachmentId;
        photo.layerId = 1;
        photo.primaryId = attachmentId;
        photo.fingerprint = oldFingerprint;
        // The placeholder list {999} shows whether a later step cleared, rewrote or restored this
        // photo's duplicates.
        photo.duplicates = QList<qint64>{999};
        database.insertPhotos({photo});
        // Without a file the photo exists only as a database row, which detection has to skip.
        if (file)
            storage.savePhotoFile(attachmentId, *file);
    }

    DuplicateDetectionResult run(const QString &method, int threshold)
    {
        DuplicateDetectionRun handle;
        // Every progress report is kept so tests can check the counts and texts in the order they
        // came.
        QObject::connect(&handle, &WorkRun::progressChanged, &handle,
                         [this, &handle] { reports.push_back(handle.lastProgress()); });
        // prepare runs first, storing the settings and returning the photos that detect then works
        // on.
        return waitOrThrow(service.detect(service.prepare(method, threshold), method, threshold, handle));
    }

    std::optional<QList<qint64>> duplicatesOf(qint64 attachmentId)
    {
        // Dereferences the result unchecked, so the photo must exist.
        return database.getPhoto(attachmentId)->duplicates;
    }
    std::optional<QString> fingerprintOf(qint64 attachmentId) { return database.getPhoto(attachmentId)->fingerprint; }

    TestDir dir;
    DatabaseService database;
    StorageService storage;
    SettingsStore settings;
    DuplicateDetectionService service;
    std::vector<DuplicateDetectionProgress> reports;
};

} // namespace

TEST_F(DuplicateDetectionFixture, ListsAreSymmetricNeverTransitiveAndInFingerprintOrder)
{
    const quint64 a = 0x0123456789abcdefULL;
    const quint64 b = withBitsFlipped(a, {1, 9, 17, 33, 60});
    // c is 5 bits from b and b is 5 from a, but the flipped bits differ, so c is 10 bits from a.
    const quint64 c = withBitsFlipped(b, {3, 11, 19, 35, 62});
    // Inserted out of order; the database hands them out (and they are
    // fingerprinted) as D, A, B, C.
    addPhoto(30, imageWithDifferenceHash(c));
    // ~a differs from a in all 64 bits, which keeps photo 5 far from every other one.
    addPhoto(5, imageWithDifferenceHash(~a));
    addPhoto(20, imageWithDifferenceHash(b));
    addPhoto(10, imageWithDifferenceHash(a));

    // Threshold 5 pairs photos at most 5 bits apart, so B pairs with A and with C while A and C
    // stay unpaired.
    const DuplicateDetectionResult result = run(QStringLiteral("dHash"), 5);

    EXPECT_EQ(result.fingerprinted, 4);
    // A, B and C each have a partner; D has none.
    EXPECT_EQ(result.photosWithDuplicates, 3);
    const QList<PhotoEntity> order = database.getAllPhotos();
    // Position 1 of the database order is A, confirming the order D, A, B, C that the lists
    // follow.
    ASSERT_EQ(order.at(1).attachmentId, 10);
    EXPECT_EQ(duplicatesOf(20), (QList<qint64>{10, 30})); // B: A and C, within 5 bits each
    EXPECT_EQ(duplicatesOf(10), (QList<qint64>{20}));     // A and C are 10 bits apart
    EXPECT_EQ(duplicatesOf(30), (QList<qint64>{20}));
    // D has no partner, so its list is absent rather than empty.
    EXPECT_EQ(duplicatesOf(5), std::nullopt);
    EXPECT_EQ(fingerprintOf(10), hex(a));
    EXPECT_EQ(fingerprintOf(30), hex(c));
    EXPECT_EQ(DuplicateDetectionService::completionMessage(result.photosWithDuplicates),
              "Duplicate detection complete. Found 3 photos with duplicates.");

    // Progress: every photo counted in order, then the comparison to its end.
    ASSERT_FALSE(reports.empty());
    int lastDone = 0;
    for (const DuplicateDetectionProgress &p : reports) {
        EXPECT_EQ(p.total, 4);
        EXPECT_GE(p.done, lastDone);
        lastDone = p.done;
    }
    // The first report comes before any photo is done.
    EXPECT_EQ(reports.front().text(), "Calculating fingerprints\n0 / 4 (0%)");
    EXPECT_EQ(reports.back().phase, Phase::DetectingDuplicates);
    EXPECT_EQ(reports.back().text(), "Detecting duplicates\n4 / 4 photos (100%)");
}

TEST_F(DuplicateDetectionFixture, ThresholdZeroTakesOnlyEqualHashesAndSixtyFourTakesEveryPair)
{
    const quint64 x = 0xf0f0f0f00f0f0f0fULL;
    addPhoto(1, imageWithDifferenceHash(x));
    // One bit off x, so this photo pairs with 1 and 3 only at a threshold of at least 1.
    addPhoto(2, imageWithDifferenceHash(withBitsFlipped(x, {0})));
    addPhoto(3, imageWithDifferenceHash(x));
    addPhoto(4, imageWithDifferenceHash(~x));

    // At zero only the equal hashes of 1 and 3 pair.
    EXPECT_EQ(run(QStringLiteral("dHash"), 0).photosWithDuplicates, 2);
    EXPECT_EQ(duplicatesOf(1), (QList<qint64>{3}));
    EXPECT_EQ(duplicatesOf(3), (QList<qint64>{1}));
    EXPECT_EQ(duplicatesOf(2), std::nullopt);

    // 64 bits is the whole hash, so even ~x pairs and all four photos have partners.
    EXPECT_EQ(run(QStringLiteral("dHash"), 64).photosWithDuplicates, 4);
    EXPECT_EQ(duplicatesOf(1), (QList<qint64>{2, 3, 4}));
    EXPECT_EQ(duplicatesOf(2), (QList<qint64>{1, 3, 4}));
    EXPECT_EQ(duplicatesOf(4), (QList<qint64>{1, 2, 3}));
}

TEST_F(DuplicateDetectionFixture, Md5PairsByteIdenticalFilesWhateverTheThreshold)
{
    // 42 is an arbitrary hash here; md5 reads only the file's bytes.
    const QByteArray bytes = imageWithDifferenceHash(42);
    QByteArray oneByteOff = bytes;
    // Flipping the lowest bit of the last byte gives a file md5 tells apart from the original.
    oneByteOff[oneByteOff.size() - 1] = char(oneByteOff.at(oneByteOff.size() - 1) ^ 1);
    addPhoto(7, bytes);
    // md5 reads any file, image or not, so this one still gets a fingerprint.
    addPhoto(8, QByteArray("not an image, still a file"));
    addPhoto(9, oneByteOff);
    addPhoto(6, bytes);

    // Threshold 64 would pair every dHash, yet md5 pairs only the byte-identical 7 and 6.
    EXPECT_EQ(run(QStringLiteral("md5"), 64).photosWithDuplicates, 2);
    EXPECT_EQ(duplicatesOf(7), (QList<qint64>{6}));
    EXPECT_EQ(duplicatesOf(6), (QList<qint64>{7}));
    EXPECT_EQ(duplicatesOf(9), std::nullopt);
    EXPECT_EQ(fingerprintOf(7), HashUtils::md5Hex(bytes));
    EXPECT_EQ(fingerprintOf(8), HashUtils::md5Hex("not an image, still a file"));
}

// Skipped photos are never compared, so the result counts and names them.
TEST_F(DuplicateDetectionFixture, UnusableFilesAreSkippedAndKeepTheirOldFingerprint)
{
    LogCapture log;
    const QByteArray good = imageWithDifferenceHash(0x1234);
    addPhoto(1, std::nullopt, QStringLiteral("from an earlier run"));
    addPhoto(2, good);
    // An empty file, half a PNG and plain text give no image, so pHash skips photos 3, 4 and 5 as
    // it does the fileless 1 and 7.
    addPhoto(3, QByteArray(), QStringLiteral("older"));
    addPhoto(4, good.left(good.size() / 2));
    addPhoto(5, QByteArray("plain text"));
    addPhoto(6, good);
    addPhoto(7, std::nullopt);

    const DuplicateDetectionResult result = run(QStringLiteral("pHash"), 10);

    EXPECT_EQ(result.fingerprinted, 2);
    // 2 and 6 share a file and pair; the five skipped photos take no part.
    EXPECT_EQ(result.photosWithDuplicates, 2);
    EXPECT_EQ(result.unreadable, (QList<qint64>{1, 3, 4, 5, 7}));
    EXPECT_EQ(DuplicateDetectionService::unreadableMessage(result.unreadable.size()), "5 photos could not be read");
    EXPECT_EQ(DuplicateDetectionService::unreadableMessage(1), "1 photo could not be read");
    EXPECT_EQ(log.messages().filter(QStringLiteral("WARNING: 5 photos could not be read: 1, 3, 4, 5, 7")).size(), 1);
    EXPECT_EQ(fingerprintOf(1), "from an earlier run");
    EXPECT_EQ(fingerprintOf(3), "older");
    EXPECT_EQ(fingerprintOf(7), std::nullopt);
    for (qint64 skipped : {1, 3, 4, 5, 7})
        EXPECT_EQ(duplicatesOf(skipped), std::nullopt) << skipped;
    EXPECT_EQ(duplicatesOf(2), (QList<qint64>{6}));
    // Skipped photos count in the total; done is the last fingerprinted position.
    const DuplicateDetectionProgress &lastFingerprinting = reports.at(7);
    // 6 of 7 is 85.7 percent, which rounds to 86.
    EXPECT_EQ(lastFingerprinting.text(), "Calculating fingerprints\n6 / 7 (86%)");
}

TEST_F(DuplicateDetectionFixture, PrepareRemembersTheSettingsAndClearsOnlyDuplicateLists)
{
    addPhoto(1, std::nullopt, QStringLiteral("kept"));
    // Photo 1 has no file, yet prepare lists it with its old fingerprint and a cleared list.
    const QList<PhotoEntity> photos = service.prepare(QStringLiteral("md5"), 0);
    ASSERT_EQ(photos.size(), 1);
    EXPECT_EQ(photos.first().duplicates, std::nullopt);
    EXPECT_EQ(photos.first().fingerprint, "kept");
    // A fresh PreferencesService over the same store reads back what prepare wrote.
    PreferencesService preferences(settings);
    EXPECT_EQ(preferences.getLastHashMethod(), "md5");
    EXPECT_EQ(preferences.getLastThreshold(QStringLiteral("md5")), 0);
    // Thresholds are kept per method, so setting dHash's leaves md5's at 0.
    service.prepare(QStringLiteral("dHash"), 5);
    EXPECT_EQ(preferences.getLastThreshold(QStringLiteral("dHash")), 5);
    EXPECT_EQ(preferences.getLastThreshold(QStringLiteral("md5")), 0);
}

TEST_F(DuplicateDetectionFixture, SinglePhotoFindsNone)
{
    addPhoto(1, imageWithDifferenceHash(1));
    const DuplicateDetectionResult result = run(QStringLiteral("aHash"), 64);
    EXPECT_EQ(result.photosWithDuplicates, 0);
    EXPECT_EQ(DuplicateDetectionService::completionMessage(result.photosWithDuplicates),
              "Duplicate detection complete. Found 0 photos with duplicates.");
    EXPECT_EQ(DuplicateDetectionService::completionMessage(1),
              "Duplicate detection complete. Found 1 photo with duplicates.");
}

TEST_F(DuplicateDetectionFixture, FailureToStoreListsEndsTheRunWithAnError)
{
    addPhoto(1, imageWithDifferenceHash(5));
    // Two photos with the same hash, so the run has a partner list to store.
    addPhoto(2, imageWithDifferenceHash(5));
    const QList<PhotoEntity> photos = service.prepare(QStringLiteral("dHash"), 8);
    // Dropping the table after prepare makes the database writes during detect fail.
    database.database().exec("DROP TABLE photos");
    LogCapture log;
    // Storing the fingerprints fails quietly (they still take part); storing
    // the partner lists fails the run.
    DuplicateDetectionRun handle;
    EXPECT_THROW(waitOrThrow(service.detect(photos, QStringLiteral("dHash"), 8, handle)), AppError);
    // The handle is finished and carries error text even though the run failed.
    EXPECT_TRUE(handle.isFinished());
    EXPECT_FALSE(handle.errorText().isEmpty());
    EXPECT_TRUE(log.containsText(QStringLiteral("Could not store fingerprints")));
}

// A cancelled run stops between photos and leaves the duplicate lists as the
// last finished run stored them.
TEST_F(DuplicateDetectionFixture, CancellingStopsBetweenPhotosAndKeepsTheListsFoundBefore)
{
    for (qint64 id = 1; id <= 4; ++id)
        addPhoto(id, imageWithDifferenceHash(quint64(id)));
    // Lists stored as by an earlier run, for prepare to clear.
    database.updatePhotoDuplicatesBatch({{1, {3}}, {3, {1}}});
    const QList<PhotoEntity> photos = service.prepare(QStringLiteral("dHash"), 8);
    EXPECT_EQ(duplicatesOf(1), std::nullopt); // prepare clears them, as ever
    DuplicateDetectionRun handle;
    cancelAfterFingerprints(handle, 1);
    EXPECT_THROW(waitOrThrow(service.detect(photos, QStringLiteral("dHash"), 8, handle)), AppError);
    // After the cancel the cleared lists are back, and photo 2 still has its placeholder.
    EXPECT_EQ(duplicatesOf(1), QList<qint64>{3});
    EXPECT_EQ(duplicatesOf(3), QList<qint64>{1});
    EXPECT_EQ(duplicatesOf(2), QList<qint64>{999}); // as addPhoto stored it
}

TEST_F(DuplicateDetectionFixture, FindsTheSandboxsExactAndNearCopies)
{
    SandboxOptions options;
    // A fixed seed gives the same dataset and copies on every run.
    options.seed = 11;
    options.featuresPerLayer = 12;
    options.photosPerLayer = 40;
    options.photoSize = QSize(320, 240);
    const SandboxDataset dataset(options);
    SandboxPhotos files(dataset, options);
    QList<const SandboxPhotoSpec *> copies;
    for (const qint64 id : dataset.attachmentIds()) {
        const SandboxPhotoSpec *recipe = dataset.photo(id);
        addPhoto(id, files.bytes(id));
        if (recipe->kind != SandboxPhotoSpec::Kind::Original)
            copies.append(recipe);
    }
    const auto nearCopies = std::count_if(copies.begin(), copies.end(), [](const SandboxPhotoSpec *recipe) {
        return recipe->kind == SandboxPhotoSpec::Kind::NearCopy;
    });
    // Both near and exact copies are needed for the pHash and md5 checks below to differ.
    ASSERT_GT(nearCopies, 0);
    ASSERT_LT(nearCopies, copies.size());

    auto listed = [this](qint64 photo, qint64 partner) {
        const std::optional<QList<qint64>> list = duplicatesOf(photo);
        return list && list->contains(partner);
    };
    // At the default pHash threshold each copy, exact or near, pairs with its source both ways.
    run(QStringLiteral("pHash"), HashUtils::getDefaultThreshold(QStringLiteral("pHash")));
    for (const SandboxPhotoSpec *copy : copies) {
        EXPECT_TRUE(listed(copy->attachmentId, copy->sourceId)) << copy->attachmentId;
        EXPECT_TRUE(listed(copy->sourceId, copy->attachmentId)) << copy->attachmentId;
    }
    // md5 at 0 pairs only exact copies, since near copies differ in their bytes.
    run(QStringLiteral("md5"), 0);
    for (const SandboxPhotoSpec *copy : copies) {
        const bool exact = copy->kind == SandboxPhotoSpec::Kind::ExactCopy;
        EXPECT_EQ(listed(copy->attachmentId, copy->sourceId), exact) << copy->attachmentId;
        EXPECT_EQ(listed(copy->sourceId, copy->attachmentId), exact) << copy->attachmentId;
    }
}

TEST(DuplicateDetectionProgress, PercentRoundsHalvesUpAndIsZeroWithoutPhotos)
{
    struct Case
    {
        int part;
        int whole;
        int percent;
    };
    // 1/8 is 12.5 and rounds up to 13, 1/200 is 0.5 and rounds up to 1, 1/201 is about 0.4975 and
    // rounds to 0, and 0 of 0 gives 0.
    const Case cases[] = {{0, 0, 0}, {1, 3, 33}, {2, 3, 67}, {1, 8, 13}, {1, 200, 1}, {1, 201, 0}, {5, 5, 100}};
    for (const Case &c : cases)
        EXPECT_EQ(DuplicateDetectionProgress::percent(c.part, c.whole), c.percent) << c.part << "/" << c.whole;
    DuplicateDetectionProgress p;
    p.phase = Phase::DetectingDuplicates;
    EXPECT_EQ(p.text(), "Detecting duplicates\n0 / 0 photos (0%)");
}

namespace {

// One run as everything outside the service sees it.
struct RunRecord
{
    int fingerprinted = 0;
    int photosWithDuplicates = 0;
    QString completion;
    QStringList progress;
    QStringList photos; // "{id}: {fingerprint} -> {duplicates}" per photo

    bool operator==(const RunRecord &other) const = default;
};

// Prints a record in full so a failed equality shows which run differed and where.
std::ostream &operator<<(std::ostream &out, const RunRecord &record)
{
    return out << record.fingerprinted << " fingerprinted, " << record.photosWithDuplicates << " with duplicates, "
               << record.completion.toStdString() << "\n  " << record.photos.join("\n  ").toStdString() << "\n  "
               << record.progress.join("\n  ").toStdString();
}

QString progressLine(const DuplicateDetectionProgress &p)
{
    // One line per report with every counter, so records compare the whole progress sequence.
    return QStringLiteral("%1 total %2 done %3 fingerprinted %4 compared %5 with %6")
        .arg(p.phaseText())
        .arg(p.total)
        .arg(p.done)
        .arg(p.fingerprinted)
        .arg(p.compared)
        .arg(p.withDuplicates);
}

// Runs with a fingerprint cache in the test's folder, beside the database,
// and without one (the fixture's own service).
class FingerprintReuseFixture : public DuplicateDetectionFixture
{
protected:
    FingerprintReuseFixture() { startCache(); }

    // The cache as the next start of the application finds its file.
    void startCache()
    {
        // The service holds a reference to the cache, so it is dropped before the cache is
        // replaced.
        cachedService.reset();
        cache = std::make_unique<FingerprintCache>(dir.path());
        cachedService = std::make_unique<DuplicateDetectionService>(
            database, storage, *cache, PreferencesService(settings), DuplicateDetectionOptions{2, 2});
    }
    // Starts over with no cache file and no photos.
    void startAfresh()
    {
        cachedService.reset();
        cache.reset();
        // The cache path may hold a folder, as one case puts there, or a file, so both removals
        // are tried.
        QDir(cachePath()).removeRecursively();
        QFile::remove(cachePath());
        database.clearAllData();
        startCache();
    }

    QString cachePath() const { return dir.filePath(QString::fromLatin1(FingerprintCache::kFileName)); }
    QString photoPath(qint64 id) { return storage.getPhotoPath(id); }

    // Photo files are made well before the run: a file written within the
    // last moments is not kept for later runs.
    void setModified(qint64 id, const QDateTime &time)
    {
        QFile file(photoPath(id));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
    }
    void addSettledPhoto(qint64 id, const std::optional<QByteArray> &bytes)
    {
        addPhoto(id, bytes);
        // A photo without bytes has no file to re-date.
        if (bytes)
            setModified(id, kLongAgo);
    }

    std::pair<RunRecord, int> record(DuplicateDetectionService &with, const QString &method, int threshold)
    {
        // Clears earlier reports so the record holds only this run's progress.
        reports.clear();
        const DuplicateDetectionResult result = run(with, method, threshold);
        RunRecord record{result.fingerprinted,
                         result.photosWithDuplicates,
                         DuplicateDetectionService::completionMessage(result.photosWithDuplicates),
                         {},
                         {}};
        for (const DuplicateDetectionProgress &p : reports)
            record.progress.append(progressLine(p));
        // One line per photo in database order, with none for a missing fingerprint and nothing
        // after the arrow without partners.
        for (const PhotoEntity &photo : database.getAllPhotos()) {
            QStringList partners;
            for (qint64 partner : photo.duplicates.value_or(QList<qint64>()))
                partners.append(QString::number(partner));
            record.photos.append(QStringLiteral("%1: %2 -> %3")
                                     .arg(photo.attachmentId)
                                     .arg(photo.fingerprint.value_or(QStringLiteral("none")), partners.join(',')));
        }
        return {record, result.reused};
    }

    DuplicateDetectionResult run(DuplicateDetectionService &with, const QString &method, int threshold)
    {
        DuplicateDetectionRun handle;
        QObject::connect(&handle, &WorkRun::progressChanged, &handle,
                         [this, &handle] { reports.push_back(handle.lastProgress()); });
        return waitOrThrow(with.detect(with.prepare(method, threshold), method, threshold, handle));
    }

    // Changes a stored value of photo id in the cache file; the column name
    // is the test's own, the value is bound.
    void overwriteCached(qint64 id, const char *column, const QString &value)
    {
        SQLite::Database db(cachePath().toStdString(), SQLite::OPEN_READWRITE);
        SQLite::Statement statement(db,
                                    std::string("UPDATE fingerprints SET ") + column + " = ? WHERE attachment_id = ?");
        statement.bind(1, value.toStdString());
        statement.bind(2, static_cast<int64_t>(id));
        // Exactly one row must change, which confirms the entry for id exists.
        ASSERT_EQ(statement.exec(), 1);
    }

    // Three days back, well outside the span in which a freshly written file is not kept.
    const QDateTime kLongAgo = QDateTime::currentDateTime().addDays(-3);
    std::unique_ptr<FingerprintCache> cache;
    std::unique_ptr<DuplicateDetectionService> cachedService;
};

} // namespace

TEST_F(FingerprintReuseFixture, CacheChangesNothingButTheWork)
{
    const quint64 a = 0x0123456789abcdefULL;
    for (const QString &method : {QStringLiteral("dHash"), QStringLiteral("md5")}) {
        SCOPED_TRACE(method.toStdString());
        startAfresh();
        // 30 is 2 bits and 40 is 1 bit from a, 20 and 10 equal a, 5 is far off, 8 has no file and
        // 12 is not an image.
        addSettledPhoto(30, imageWithDifferenceHash(withBitsFlipped(a, {1, 2})));
        addSettledPhoto(5, imageWithDifferenceHash(~a));
        addSettledPhoto(20, imageWithDifferenceHash(a));
        addSettledPhoto(8, std::nullopt);
        addSettledPhoto(12, QByteArray("plain text"));
        addSettledPhoto(10, imageWithDifferenceHash(a));
        addSettledPhoto(40, imageWithDifferenceHash(withBitsFlipped(a, {9})));

        // First the service without cache, then the cached one with an empty cache, then a new
        // cache reading the file that run wrote.
        const auto [uncached, uncachedReused] = record(service, method, 8);
        const auto [cold, coldReused] = record(*cachedService, method, 8);
        startCache();
        const auto [warm, warmReused] = record(*cachedService, method, 8);

        EXPECT_EQ(cold, uncached);
        EXPECT_EQ(warm, uncached);
        EXPECT_EQ(uncachedReused, 0);
        EXPECT_EQ(coldReused, 0);
        // The warm run reuses one entry for each photo fingerprinted, so nothing is computed
        // again.
        EXPECT_EQ(warmReused, uncached.fingerprinted);
        // The comparison is not trivial: some photos have partners, some not.
        EXPECT_GT(uncached.photosWithDuplicates, 0);
        EXPECT_LT(uncached.photosWithDuplicates, uncached.fingerprinted);
    }
}

TEST_F(FingerprintReuseFixture, CachedFingerprintServesOnlyTheSameFileMethodAndArithmetic)
{
    const quint64 original = 0x00ff00ff00ff00ffULL;
    const quint64 replacement = 0x0f0f0f0f0f0f0f0fULL;
    // A value no file here produces, so the stored fingerprint shows whether the cache entry was
    // used.
    const QString planted = hex(0x123456789abcdef0ULL);
    // The two images must differ in size for the size case to change the size and not only the
    // content.
    ASSERT_NE(imageWithDifferenceHash(original).size(), imageWithDifferenceHash(replacement).size());
    struct Case
    {
        const char *name;
        std::function<void()> change;
        QString fingerprint; // stored by the run after the change
        int reused;
        int reusedByTheNextRun;
    };
    const Case cases[] = {
        {"nothing changed", [] {}, planted, 1, 1},
        {"other size, same time",
         [&] {
             // The replaced file gets back the old time, so only its size marks the change.
             storage.savePhotoFile(1, imageWithDifferenceHash(replacement));
             setModified(1, kLongAgo);
         },
         hex(replacement), 0, 1},
        {"same bytes, other time", [&] { setModified(1, kLongAgo.addSecs(1)); }, hex(original), 0, 1},
        {"written just now", [&] { setModified(1, QDateTime::currentDateTime().addSecs(3600)); }, hex(original), 0, 0},
        {"entry of another method", [&] { overwriteCached(1, "method", QStringLiteral("aHash")); }, hex(original), 0,
         1},
        {"entry of other arithmetic", [&] { overwriteCached(1, "hasher", QStringLiteral("older")); }, hex(original), 0,
         1},
        {"entry not a fingerprint", [&] { overwriteCached(1, "fingerprint", QStringLiteral("0123")); }, hex(original),
         0, 1},
        // Skipped as ever; the database keeps the first run's fingerprint.
        {"file gone", [&] { QFile::remove(photoPath(1)); }, hex(original), 0, 0},
    };
    // Each case starts over, makes one run that fills the cache, plants a fingerprint in the
    // entry, applies one change and runs twice.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        addSettledPhoto(1, imageWithDifferenceHash(original));
        ASSERT_EQ(run(*cachedService, QStringLiteral("dHash"), 8).reused, 0);
        // A reused entry shows itself: the run stores what the cache says.
        overwriteCached(1, "fingerprint", planted);
        c.change();

        // A reuse count of 1 means the planted value was taken, which then shows as the stored
        // fingerprint.
        EXPECT_EQ(run(*cachedService, QStringLiteral("dHash"), 8).reused, c.reused);
        EXPECT_EQ(fingerprintOf(1), c.fingerprint);
        // The second run shows whether the first left a usable entry for the changed file; the
        // recently written and the missing file leave none.
        EXPECT_EQ(run(*cachedService, QStringLiteral("dHash"), 8).reused, c.reusedByTheNextRun);
        EXPECT_EQ(fingerprintOf(1), c.fingerprint);
    }
}

TEST_F(FingerprintReuseFixture, UnusableCacheFileCostsOnlyTime)
{
    struct Case
    {
        const char *name;
        std::function<void()> spoil;
        int reusedAfterwards; // rebuilt: the next run reuses everything
    };
    const Case cases[] = {
        {"garbage bytes",
         [&] {
             QFile file(cachePath());
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             // 8192 copies of one filler byte, which SQLite cannot open as a database.
             file.write(QByteArray(8192, '\xa5'));
         },
         2},
        {"another version",
         [&] {
             SQLite::Database db(cachePath().toStdString(), SQLite::OPEN_READWRITE);
             // A user_version other than the cache's own marks the file as belonging to another
             // version.
             db.exec("PRAGMA user_version = 99");
         },
         2},
        {"a folder in its place",
         [&] {
             ASSERT_TRUE(QFile::remove(cachePath()));
             // With a folder at the path the cache file cannot be created, so even the run
             // afterwards reuses nothing.
             ASSERT_TRUE(QDir().mkpath(QDir(cachePath()).filePath("x")));
         },
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        addSettledPhoto(1, imageWithDifferenceHash(77));
        addSettledPhoto(2, imageWithDifferenceHash(77));
        // A first run fills the cache; service and cache are then closed so the file can be
        // spoiled.
        run(*cachedService, QStringLiteral("dHash"), 0);
        cachedService.reset();
        cache.reset();
        c.spoil();
        startCache();

        LogCapture log;
        const auto [spoiled, reused] = record(*cachedService, QStringLiteral("dHash"), 0);
        const auto [uncached, none] = record(service, QStringLiteral("dHash"), 0);
        // The spoiled cache gives the same record as no cache at all and reuses nothing.
        EXPECT_EQ(spoiled, uncached);
        EXPECT_EQ(reused, 0);
        // A warning that names the fingerprint cache is logged.
        EXPECT_FALSE(
            log.messages().filter(QStringLiteral("WARNING: ")).filter(QStringLiteral("fingerprint cache")).isEmpty());
        EXPECT_EQ(run(*cachedService, QStringLiteral("dHash"), 0).reused, c.reusedAfterwards);
    }
}

TEST_F(FingerprintReuseFixture, CancelledRunKeepsWhatItComputed)
{
    for (qint64 id = 1; id <= 4; ++id)
        addSettledPhoto(id, imageWithDifferenceHash(quint64(id) * 0x1111));
    const QList<PhotoEntity> photos = cachedService->prepare(QStringLiteral("dHash"), 8);
    DuplicateDetectionRun handle;
    // Cancel once two fingerprints are recorded; those two stay in the cache.
    cancelAfterFingerprints(handle, 2);
    EXPECT_THROW(waitOrThrow(cachedService->detect(photos, QStringLiteral("dHash"), 8, handle)), AppError);
    // The next full run reuses exactly the two fingerprints computed before the cancel.
    EXPECT_EQ(run(*cachedService, QStringLiteral("dHash"), 8).reused, 2);
}

TEST(FingerprintReuse, ClearingTheDatabaseClearsTheCache)
{
    TestDir dir;
    // Full application services over a temporary data folder, so database, storage and cache are
    // the ones the application makes.
    AppServices services(AppPaths::forDataDir(dir.path(), QStringLiteral(VISTALINE_TEST_ASSETS_DIR)), {});
    auto detect = [&services] {
        DuplicateDetectionService detection(services.database(), services.storage(), services.fingerprintCache(),
                                            services.preferences(), DuplicateDetectionOptions{2, 2});
        DuplicateDetectionRun run;
        return waitOrThrow(
            detection.detect(detection.prepare(QStringLiteral("md5"), 0), QStringLiteral("md5"), 0, run));
    };
    // A day old, so the files are old enough to be cached.
    const QDateTime settled = QDateTime::currentDateTime().addDays(-1);
    auto addPhotos = [&services, settled] {
        for (qint64 id : {1, 2}) {
            PhotoEntity photo;
            photo.attachmentId = id;
            photo.layerId = 1;
            photo.primaryId = id;
            services.database().insertPhotos({photo});
            QFile file(services.storage().getPhotoPath(id));
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(settled, QFileDevice::FileModificationTime));
        }
    };
    // The files are saved before the rows so addPhotos can re-date them.
    for (qint64 id : {1, 2})
        services.storage().savePhotoFile(id, QByteArray("photo ") + QByteArray::number(id));
    addPhotos();
    detect();
    // The first run fills the cache; the second reuses both entries.
    ASSERT_EQ(detect().reused, 2);
    // The cache file sits in the same folder as the database.
    EXPECT_EQ(QFileInfo(services.fingerprintCache().path()).absolutePath(),
              QFileInfo(services.database().getDatabasePath()).absolutePath());

    services.clearDatabase();
    EXPECT_EQ(services.database().getPhotoCount(), 0);
    addPhotos();
    // After clearing, the cache is empty too, so the first run reuses nothing and the second
    // reuses both again.
    EXPECT_EQ(detect().reused, 0);
    EXPECT_EQ(detect().reused, 2);
}
