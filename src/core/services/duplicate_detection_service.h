#pragma once

#include "base/work_run.h"
#include "entities/feature_entity.h"
#include "entities/photo_entity.h"
#include "services/preferences_service.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <qcorotask.h>

#include <functional>
#include <optional>
#include <utility>

class DatabaseService;
class FingerprintCache;
class StorageService;

// How far a detection run has come, as its progress dialog shows it.
struct DuplicateDetectionProgress
{
    enum class Phase { CalculatingFingerprints, DetectingDuplicates };

    Phase phase = Phase::CalculatingFingerprints;
    int total = 0;          // photos to fingerprint
    int done = 0;           // position of the last photo that received a fingerprint
    int fingerprinted = 0;  // fingerprints recorded so far
    int compared = 0;       // photos whose comparisons are finished
    int withDuplicates = 0; // photos that received a duplicate list

    // "Calculating fingerprints" or "Detecting duplicates".
    QString phaseText() const;
    // "{done} / {total} ({percent}%)" or "{compared} / {fingerprinted} photos ({percent}%)".
    QString countText() const;
    // The two lines of the dialog.
    QString text() const;
    // Of the current phase, 0..1.
    double fraction() const;

    // part * 100 / whole rounded to a whole number, halves up; 0 when whole is 0.
    static int percent(int part, int whole);
};

// One photo of a duplicate group with what tells where it belongs.
struct DuplicateGroupMember
{
    PhotoEntity photo;
    FeatureEntity feature;
    QString path;
    QStringList photoFields; // the feature's photo fields that refer to the photo
};

// A photo and its stored duplicates, as the details of one photo show them.
struct DuplicateGroup
{
    FeatureKey sourceFeature; // the photo's own feature
    // The photo first, then its partners in the stored order; one whose
    // photo or feature is no longer stored is left out.
    QList<DuplicateGroupMember> members;
};

struct DuplicateDetectionOptions
{
    // Workers for decoding and hashing, and for the comparison; 0 = as many
    // as the work pool has.
    int threads = 0;
    // Photos handed to the workers ahead of the one being recorded.
    int photosInFlightPerThread = 2;
};

struct DuplicateDetectionResult
{
    int fingerprinted = 0;
    int photosWithDuplicates = 0;
    int reused = 0; // fingerprints taken from the cache instead of being computed
    // Photos left out because their file is missing or cannot be decoded,
    // in photo order.
    QList<qint64> unreadable;
};

// One detection as its progress dialog and the CLI follow it; cancel()
// stops it after the photo or comparison part under way.
class DuplicateDetectionRun : public TypedWorkRun<DuplicateDetectionProgress, DuplicateDetectionResult>
{
public:
    using TypedWorkRun::TypedWorkRun;
};

// The duplicate detection run over every photo of the database, for the photo
// viewer and the command line: remember the settings, clear the duplicate
// lists, read the photos (prepare), then fingerprint them in photo order,
// compare the fingerprints and store each photo's partners (detect).
// Decoding and hashing run on worker threads; fingerprints are recorded and
// progress is reported in photo order on the calling thread, which only does
// one photo's bookkeeping at a time.
class DuplicateDetectionService
{
public:
    // Every run decodes every photo.
    DuplicateDetectionService(DatabaseService &database, StorageService &storage, PreferencesService preferences,
                              DuplicateDetectionOptions options = {});
    // Runs take the fingerprint of a photo whose file has not changed (same
    // size and modification time) from the cache, for the same method and
    // the same hash arithmetic, and add what they compute to it. Results are
    // the same as without the cache; a cache that fails only costs time.
    DuplicateDetectionService(DatabaseService &database, StorageService &storage, FingerprintCache &cache,
                              PreferencesService preferences, DuplicateDetectionOptions options = {});

    // Saves the method and its threshold as the last used, clears every
    // photo's duplicate list (fingerprints stay) and returns all photos in
    // the order the database gives them. Throws on a database failure.
    QList<PhotoEntity> prepare(const QString &method, int threshold);

    // Fingerprints the photos in order (a photo whose file is missing or
    // cannot be read, decoded or hashed is skipped and keeps its old
    // fingerprint), stores the fingerprints in one transaction, finds every
    // similar pair (md5: equal digests; otherwise Hamming distance at most
    // the threshold) and stores each photo's partners, in fingerprint order,
    // in one transaction. Progress goes to `run` after every photo and
    // every part of the comparison, each followed by one pass of the event
    // loop. Throws AppError when `run` is cancelled or when storing the
    // partner lists fails; `run` finishes with the result or the error and
    // must outlive the call. The run uses only the services given to the constructor, which
    // must outlive it; this object itself may go away while it runs.
    // A run after prepare() that does not finish (cancelled, failed) puts
    // back the lists prepare() cleared: what was found before stays.
    QCoro::Task<DuplicateDetectionResult> detect(QList<PhotoEntity> photos, QString method, int threshold,
                                                 DuplicateDetectionRun &run);

    // The stored group of a photo; nullopt when the photo is not stored.
    // Throws what the database throws.
    static std::optional<DuplicateGroup> group(DatabaseService &database, StorageService &storage, qint64 attachmentId);

    // "Duplicate detection complete. Found {n} photo(s) with duplicates."
    static QString completionMessage(int photosWithDuplicates);
    // "{n} photos could not be read" (one photo: "1 photo could not be
    // read"); empty for none.
    static QString unreadableMessage(qsizetype unreadable);

private:
    QCoro::Task<DuplicateDetectionResult> _detect(QList<PhotoEntity> photos, QString method, int threshold,
                                                  DuplicateDetectionRun &handle);

    DatabaseService &_database;
    StorageService &_storage;
    FingerprintCache *_cache = nullptr;
    PreferencesService _preferences;
    DuplicateDetectionOptions _options;
    // Every non-empty duplicate list as prepare() found it.
    QList<std::pair<qint64, QList<qint64>>> _listsBeforePrepare;
};
