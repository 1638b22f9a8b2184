/*
 * Drives ImportService end to end against a loopback fake of the GIS service and checks its whole
 * contract. The run pages through a layer's features, stores them in the database, then downloads
 * each photo into the photos folder. Rig and WiredImport each build a DatabaseService,
 * StorageService, ApiService and ImportService over one temporary folder; Rig uses a
 * SandboxFixture, while WiredImport serves hand-made pages from a FakeHttpServer. Each run is
 * awaited with QCoro::waitFor, and progress reports are collected through the run handle's
 * progressChanged signal. The cases cover page order, progress text, cancellation, failures,
 * paging limits and photo bodies that must be refused.
 */
#include "services/import_service.h"

#include "sandbox/sandbox_gis.h"
#include "services/api_service.h"
#include "services/database_service.h"
#include "services/storage_service.h"
#include "support/jpeg_encode.h"
#include "support/log_capture.h"
#include "support/sandbox_fixture.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <qcorotask.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

using Json = nlohmann::ordered_json;

// One layer area of `features` features; photos spread over them.
SandboxOptions options(int features, int photos)
{
    // Starts from the fixture's small defaults and overrides only the counts, the area and the
    // photo size. With a single area, every feature falls in "Riverside", so the default filter
    // matches the whole layer.
    SandboxOptions result = SandboxFixture::smallOptions();
    result.featuresPerLayer = features;
    result.photosPerLayer = photos;
    result.areas = {QStringLiteral("Riverside")};
    result.photoSize = QSize(32, 24);
    return result;
}

// Photo records on the first `features` matching features of a layer.
qint64 photosOnFirst(SandboxGis &gis, qint64 layerId, qsizetype features)
{
    qint64 count = 0;
    // The sandbox's own view of the layer, taken with an empty filter. Counting the attachments of
    // its first N features gives the photo records that a run stopping after N features must have
    // stored.
    const auto matching = gis.dataset().matching(layerId, {});
    // std::min keeps the loop inside the list when more features are asked for than the layer
    // holds. For example, 100 features asked of a 10-feature layer counts all 10.
    for (qsizetype i = 0; i < std::min(features, matching.size()); ++i)
        count += static_cast<qint64>(matching.at(i)->attachments.size());
    return count;
}

struct Rig
{
    // Members are built in declaration order. dir must come before database and storage, which
    // take its path, and api before import, which takes references to the three services.
    // Reordering the fields would hand them unbuilt objects.
    explicit Rig(SandboxFixture &sandbox, ImportOptions importOptions = {})
        : database(dir.path())
        , storage(dir.path())
        , api(sandbox.network(), sandbox.baseUrl())
        , import(api, database, storage, importOptions)
    {
        // The sandbox issues the token, so every request of the run counts as signed in.
        api.setToken(sandbox.token());
    }

    // Layer 101 is imported on its pole_number field and every other layer on asset_tag. The
    // handle is reused, so a second call on the same Rig keeps appending to reports.
    ImportResult run(qint64 layerId = 101, const QString &area = QStringLiteral("Riverside"))
    {
        // The handle is the connection context, so the slot runs on the handle's thread, and each
        // signal's report is read back through lastProgress.
        QObject::connect(&handle, &WorkRun::progressChanged, &handle, [this] {
            const ImportProgress &progress = handle.lastProgress();
            reports.append(progress);
            if (onProgress)
                onProgress(progress);
        });
        // Runs an event loop until the coroutine finishes, which lets the network replies and
        // progress signals be delivered while the test waits.
        return QCoro::waitFor(
            import.importFeatures(area, layerId == 101 ? QStringLiteral("pole_number") : QStringLiteral("asset_tag"),
                                  layerId, QStringLiteral("geoloomfid"), handle));
    }

    QStringList messages() const
    {
        QStringList result;
        for (const ImportProgress &progress : reports)
            result.append(progress.message);
        return result;
    }

    // Lists only plain files in the photos subfolder; hidden temporary files are not counted here.
    QStringList photoFiles() const { return QDir(dir.filePath(QStringLiteral("photos"))).entryList(QDir::Files); }

    TestDir dir;
    DatabaseService database;
    StorageService storage;
    ApiService api;
    ImportService import;
    ImportRun handle;
    // Every report received, in the order the signal delivered them.
    QList<ImportProgress> reports;
    // Optional hook that lets a test act on a report, for example pressing Cancel after a given
    // message.
    std::function<void(const ImportProgress &)> onProgress;
};

// An import against a loopback fake of the service, signed in with a token.
struct WiredImport
{
    // Builds its own network manager, declared before api so it exists when api is built. The fake
    // server's base URL replaces the sandbox.
    explicit WiredImport(const QString &baseUrl)
        : database(dir.path())
        , storage(dir.path())
        , api(network, baseUrl)
        , import(api, database, storage)
    {
        // A fixed token, so the client sends its requests as signed in.
        api.setToken(QStringLiteral("t"));
    }

    TestDir dir;
    DatabaseService database;
    StorageService storage;
    QNetworkAccessManager network;
    ApiService api;
    ImportService import;
    ImportRun run;
};

// Collects the start parameter of each attributes request in the order the server saw them. A
// target containing "&start=51&page..." gives "51": the text after "&start=" is cut at the next
// '&'.
QStringList attributeStarts(SandboxFixture &sandbox)
{
    QStringList starts;
    for (const SandboxRequest &request : sandbox.server().requests()) {
        if (request.path.contains(QStringLiteral("/attributes/")))
            starts.append(request.target.section(QStringLiteral("&start="), 1).section(QLatin1Char('&'), 0, 0));
    }
    return starts;
}

// Counts requests for photo files, so a test can prove that no download was ever started.
int photoRequests(SandboxFixture &sandbox)
{
    int count = 0;
    for (const SandboxRequest &request : sandbox.server().requests())
        count += request.path.contains(QStringLiteral("/attachments/file/")) ? 1 : 0;
    return count;
}

// Builds the result a run must return. It counts as a success only when there is no message, and
// as cancelled only when the message is the service's cancellation text; the remaining fields are
// set positionally in the struct's order.
ImportResult expected(qint64 features, qint64 photos, qint64 downloaded, std::optional<QString> message,
                      qint64 downloadsFailed = 0)
{
    const bool cancelled = message == ImportService::kCancelledMessage;
    return ImportResult{features,           photos,    downloaded,     !message.has_value(),
                        std::move(message), cancelled, downloadsFailed};
}

} // namespace

// 120 features at 50 per page make three pages, and 150 photos are spread over them.
TEST(ImportService, StoresEveryPageInOrderThenFetchesEveryPhotoFile)
{
    SandboxFixture sandbox(options(120, 150));
    Rig rig(sandbox);
    LogCapture log;

    EXPECT_EQ(rig.run(), expected(120, 150, 150, std::nullopt));

    // Pages are requested one after another with start values 1, 51 and 101, never out of order or
    // twice.
    EXPECT_EQ(attributeStarts(sandbox), (QStringList{"1", "51", "101"}));
    EXPECT_EQ(rig.database.getFeatureCount(), 120);
    EXPECT_EQ(rig.database.getPhotoCount(), 150);
    const QList<PhotoEntity> photos = rig.database.getAllPhotos();
    ASSERT_EQ(rig.photoFiles().size(), 150);
    // Each stored photo must hold exactly the bytes the sandbox served for its attachment id.
    for (const PhotoEntity &photo : photos) {
        QFile file(rig.storage.getPhotoPath(photo.attachmentId));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), sandbox.gis().photos().bytes(photo.attachmentId)) << photo.attachmentId;
    }

    QStringList messages = {
        QStringLiteral("Fetching first page..."), QStringLiteral("Imported page 1 of 3 (50 features)"),
        QStringLiteral("Imported page 2 of 3 (50 features)"), QStringLiteral("Imported page 3 of 3 (20 features)"),
        QStringLiteral("Downloading photo files...")};
    // Downloads are reported every ten photos, which gives fifteen messages from 10 to 150.
    for (int k = 10; k <= 150; k += 10)
        messages.append(QStringLiteral("Downloaded %1 of 150 photos").arg(k));
    EXPECT_EQ(rig.messages(), messages);
    // In page reports, current counts the features stored so far against a total of 120. The last
    // report, from the download phase, still shows 120.
    EXPECT_EQ(rig.reports.at(0).current, 0);
    EXPECT_EQ(rig.reports.at(1).current, 50);
    EXPECT_EQ(rig.reports.at(1).total, 120);
    EXPECT_EQ(rig.reports.at(2).current, 100);
    EXPECT_EQ(rig.reports.last().current, 120);
    EXPECT_DOUBLE_EQ(rig.reports.at(1).fraction(), 50.0 / 120.0);
    EXPECT_DOUBLE_EQ(rig.reports.last().fraction(), 1.0);

    // Only level-prefixed log lines are kept, so the checks match whole lines without any other
    // output in between.
    const QStringList lines = log.messages().filter(QRegularExpression(QStringLiteral("^(INFO|WARNING|SEVERE): ")));
    for (const char *line :
         {"INFO: Starting import for layer 101, area: Riverside", "INFO: Total pages: 3, Total records: 120",
          "INFO: Fetching page 2 of 3 (start: 51)", "INFO: Fetching page 3 of 3 (start: 101)",
          "INFO: Import completed: 120 features, 150 photos", "INFO: Starting photo download: 150 photos",
          "INFO: Photo download completed: 150 photos"})
        EXPECT_TRUE(lines.contains(QString::fromUtf8(line))) << line;
}

// An area no feature lies in: the first page answers 0 pages and 0 records, so no second request
// follows.
TEST(ImportService, FilterMatchingNothingMakesOneRequest)
{
    SandboxFixture sandbox(options(20, 30));
    Rig rig(sandbox);
    EXPECT_EQ(rig.run(101, QStringLiteral("Nowhere")), expected(0, 0, 0, std::nullopt));
    EXPECT_EQ(sandbox.server().requests().size(), 1);
    // With nothing announced, the page text reads "1 of 0".
    EXPECT_EQ(rig.messages(), (QStringList{"Fetching first page...", "Imported page 1 of 0 (0 features)"}));
    // A total of zero gives a fraction of 0, not a division by zero.
    EXPECT_DOUBLE_EQ(rig.reports.last().fraction(), 0.0);
}

TEST(ImportService, ProgressOfTwentyFivePhotosAndAFailedDownloadSkipped)
{
    // The same import runs twice, once with every download succeeding and once with one photo's
    // download failing.
    for (const bool twentiethFails : {false, true}) {
        SCOPED_TRACE(twentiethFails);
        SandboxOptions sandboxOptions = options(10, 25);
        if (twentiethFails)
            sandboxOptions.faults.append(SandboxFault::parse(QStringLiteral("status:/1000020$:404")));
        SandboxFixture sandbox(sandboxOptions);
        Rig rig(sandbox);
        LogCapture log;

        // The failed download is counted, so that a caller can tell it from a photo never attempted.
        EXPECT_EQ(rig.run(), expected(10, 25, twentiethFails ? 24 : 25, std::nullopt, twentiethFails ? 1 : 0));
        // Only the download reports are compared; when the twentieth photo fails, the run must not
        // report "Downloaded 20 of 25".
        QStringList downloads = rig.messages().filter(QStringLiteral("Downloaded"));
        const QStringList all = {"Downloaded 10 of 25 photos", "Downloaded 20 of 25 photos",
                                 "Downloaded 25 of 25 photos"};
        const QStringList withoutTwentieth = {"Downloaded 10 of 25 photos", "Downloaded 25 of 25 photos"};
        EXPECT_EQ(downloads, twentiethFails ? withoutTwentieth : all);
        EXPECT_EQ(log.messages().contains(
                      QStringLiteral("WARNING: Failed to download photo 1000020: Exception: Photo not found")),
                  twentiethFails);
        // A failed download leaves no file for that photo.
        EXPECT_EQ(rig.photoFiles().contains(QStringLiteral("1000020.jpg")), !twentiethFails);
    }
}

// Between steps the import stops at its next check point; a page or photo
// in flight is ended at once and nothing of it is kept.
TEST(ImportService, CancellationStopsAtTheNextCheckPointAndEndsTransfersInFlight)
{
    // One row per cancellation point. The trigger is either a progress message or a fragment of a
    // request target, and each row gives the stored state that must remain afterwards.
    struct Case
    {
        const char *name;
        int photos;
        const char *cancelOnProgress; // message after which the dialog's Cancel is pressed
        const char *cancelOnRequest;  // or: request path/target fragment seen by the server
        qint64 features;
        qsizetype pagesRequested;
        int pagesOfPhotos; // photo records expected: those of this many pages (-1: all)
        qint64 downloaded;
        bool success;
    };
    const Case cases[] = {
        {"after page 1 is reported", 150, "Imported page 1 of 3", nullptr, 50, 1, 1, 0, false},
        {"while page 2 is fetched", 150, nullptr, "&start=51&", 50, 2, 1, 0, false},
        {"while the last page is fetched", 150, nullptr, "&start=101&", 100, 3, 2, 0, false},
        {"while the third photo downloads", 150, nullptr, "/attachments/file/101/", 120, 3, -1, 2, false},
        {"during the last page of a run without photos", 0, nullptr, "&start=101&", 100, 3, 2, 0, false},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.name);
        // Atomic because the server callback runs on the fake server's thread while the run is
        // awaited on the test thread.
        std::atomic<ImportRun *> running = nullptr;
        std::atomic<int> photoRequestsSeen = 0;
        // Empty when a row cancels on a progress message, and then the server callback never
        // cancels.
        const QString trigger = QString::fromUtf8(item.cancelOnRequest ? item.cancelOnRequest : "");
        const bool onThirdPhoto = trigger.contains(QStringLiteral("/attachments/"));
        // Called for each request the sandbox serves. It cancels the run when the target holds the
        // trigger, and for the photo row only on the third photo request.
        SandboxFixture sandbox(options(120, item.photos), [&](const SandboxRequest &request) {
            if (trigger.isEmpty() || !request.target.contains(trigger))
                return;
            if (onThirdPhoto && ++photoRequestsSeen != 3)
                return;
            if (ImportRun *import = running.load())
                import->cancel();
        });
        // One download at a time, so "the photo being downloaded" is one photo.
        Rig rig(sandbox, ImportOptions{1});
        // Published only after the Rig exists. A request arriving before that sees null and
        // cancels nothing.
        running = &rig.handle;
        if (item.cancelOnProgress) {
            rig.onProgress = [&](const ImportProgress &progress) {
                if (progress.message.startsWith(QString::fromUtf8(item.cancelOnProgress)))
                    rig.handle.cancel();
            };
        }

        // Photo records expected after cancelling: all of them when the pages were all stored,
        // otherwise those on the first 50 features of each stored page. For example, two pages
        // give the attachments of the first 100 features.
        const qint64 photos =
            item.pagesOfPhotos < 0 ? item.photos : photosOnFirst(sandbox.gis(), 101, item.pagesOfPhotos * 50);
        const ImportResult result = rig.run();
        // A cancelled run is never a success, and its message is the service's cancellation text.
        EXPECT_EQ(result, expected(item.features, photos, item.downloaded,
                                   item.success ? std::nullopt : std::optional(ImportService::kCancelledMessage)));
        EXPECT_EQ(rig.database.getFeatureCount(), item.features);
        EXPECT_EQ(rig.photoFiles().size(), item.downloaded);
        EXPECT_EQ(attributeStarts(sandbox).size(), item.pagesRequested);
        // When nothing was downloaded, no photo request may have been sent and the download phase
        // must never have been announced.
        if (item.downloaded == 0) {
            EXPECT_EQ(photoRequests(sandbox), 0);
            EXPECT_FALSE(rig.messages().contains(QStringLiteral("Downloading photo files...")));
        }
    }
}

TEST(ImportService, CancelledOverlappingDownloadsKeepOnlyTheFilesCounted)
{
    // Set once the Rig exists; the server thread reads it on the twentieth photo request.
    std::atomic<ImportRun *> running = nullptr;
    std::atomic<int> seen = 0;
    SandboxFixture sandbox(options(40, 60), [&](const SandboxRequest &request) {
        // The run is cancelled on the twentieth photo request, while up to six downloads overlap.
        if (request.path.contains(QStringLiteral("/attachments/")) && ++seen == 20)
            running.load()->cancel();
    });
    // Six downloads at a time. When the twentieth request arrives, at most five others are still
    // open, so the lower bound of 14 is 20 minus six.
    Rig rig(sandbox, ImportOptions{6});
    running = &rig.handle;

    const ImportResult result = rig.run();
    EXPECT_FALSE(result.success);
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.message, ImportService::kCancelledMessage);
    EXPECT_GE(result.photosDownloaded, 14);
    EXPECT_LT(result.photosDownloaded, 60);
    // Aborted downloads leave neither files nor temporary files behind.
    const QStringList files = QDir(rig.dir.filePath(QStringLiteral("photos"))).entryList(QDir::Files | QDir::Hidden);
    // Hidden files are listed too, so an unfinished temporary file would make the count exceed the
    // downloads the result reports.
    EXPECT_EQ(files.size(), result.photosDownloaded) << files.join(QLatin1Char(' ')).toStdString();
}

TEST(ImportService, FailureEndsTheRunAndKeepsThePagesStoredBefore)
{
    struct Case
    {
        const char *fault;
        bool badToken;
        qint64 features;
        const char *message;
    };
    // Four ways to fail: a token the service rejects, a status-500 fault on the attributes path, a
    // session that expires after its first request, and a dropped connection. Only the expiring
    // session lets page 1 (50 features) be stored first.
    const Case cases[] = {
        {nullptr, true, 0, "Invalid token"},
        {"status:/attributes/:500:2", false, 0, "Fetch attributes failed: 500"},
        {"expire-after:1", false, 50, "Token expired or logged out"},
        {"drop:/attributes/", false, 0, "Connection failed"},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.message);
        SandboxOptions sandboxOptions = options(120, 150);
        if (item.fault)
            sandboxOptions.faults.append(SandboxFault::parse(QString::fromUtf8(item.fault)));
        SandboxFixture sandbox(sandboxOptions);
        Rig rig(sandbox);
        if (item.badToken)
            rig.api.setToken(QStringLiteral("not-a-session"));
        LogCapture log;

        const ImportResult result = rig.run();
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.featuresImported, item.features);
        // The photo records kept are exactly those of the features stored before the failure.
        EXPECT_EQ(result.photosImported, photosOnFirst(sandbox.gis(), 101, item.features));
        EXPECT_EQ(result.photosDownloaded, 0);
        ASSERT_TRUE(result.message.has_value());
        EXPECT_TRUE(result.message->startsWith(QString::fromUtf8(item.message))) << result.message->toStdString();
        // The message shown to the user drops the "Exception: " prefix, which only the single
        // SEVERE log line keeps.
        EXPECT_FALSE(result.message->contains(QStringLiteral("Exception: ")));
        EXPECT_EQ(rig.database.getFeatureCount(), item.features);
        EXPECT_EQ(log.messages().filter(QStringLiteral("SEVERE: Import failed: Exception: ")).size(), 1);
    }
}

TEST(ImportService, FeatureWithANonNumericIdIsSkippedAndNamed)
{
    FakeHttpServer fake;
    // Two pages of hand-made features for layer 5, told apart by the start parameter.
    fake.http().Get(
        R"(/api/v1/attributes/5/unsorted)", [](const httplib::Request &request, httplib::Response &response) {
            // Page 1 holds a plain feature with numeric id 1.
            const bool first = request.get_param_value("start") == "1";
            Json features = Json::array();
            if (first) {
                features.push_back(
                    {{"properties", {{"id", 1}, {"photo", 9}}}, {"attachments", Json::array({{{"attachmentId", 9}}})}});
            } else {
                // Page 2 holds a feature with id "12a", which is skipped and logged along with its
                // attachment 10, and a feature with id 2 whose attachment list contains a string
                // after attachment 11.
                features.push_back({{"properties", {{"id", "12a"}, {"photo", 10}}},
                                    {"attachments", Json::array({{{"attachmentId", 10}}})}});
                // An attachment that is not an object ends this feature's attachments.
                features.push_back(
                    {{"properties", {{"id", 2}}}, {"attachments", Json::array({{{"attachmentId", 11}}, "oops"})}});
            }
            const Json page = {{"result",
                                {{"fields", Json::array({{{"fieldName", "photo"}, {"fieldType", "Photo"}}})},
                                 {"geomResult", {{"features", features}}}}},
                               {"resultInfo", {{"totalPages", 2}, {"totalResults", 51}}}};
            response.set_content(page.dump(), "application/json");
        });
    fake.start();
    WiredImport wired(fake.baseUrl());
    ImportService &import = wired.import;
    DatabaseService &database = wired.database;
    LogCapture log;

    // Area "x" with an empty key field, layer 5, and "id" as the id field read from the
    // properties.
    const ImportResult result =
        QCoro::waitFor(import.importFeatures(QStringLiteral("x"), {}, 5, QStringLiteral("id"), wired.run));
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.featuresImported, 2);
    EXPECT_TRUE(database.getFeature(5, 1).has_value());
    EXPECT_TRUE(database.getFeature(5, 2).has_value());
    // The skipped feature's attachment is not stored, while attachment 11, which comes before the
    // bad entry, is kept.
    EXPECT_FALSE(database.getPhoto(10).has_value());
    EXPECT_TRUE(database.getPhoto(11).has_value());
    EXPECT_EQ(log.messages()
                  .filter(QStringLiteral("WARNING: "))
                  .filter(QStringLiteral("Skipped a feature whose id is not a number: Invalid number: \"12a\""))
                  .size(),
              1);
    EXPECT_EQ(log.messages()
                  .filter(QStringLiteral("WARNING: "))
                  .filter(QStringLiteral("Skipped attachments of feature 2: "))
                  .size(),
              1);
}

// Checks how the announced page count, the record count and an empty page end the paging, and how
// many announced pages are reported as missing.
TEST(ImportService, PagingEndsAtTheRecordCountOrAtAnEmptyPage)
{
    struct Case
    {
        int totalPages;
        int totalResults;
        int emptyFrom; // the first page that brings no records (0: none)
        int requests;
        int features; // stored: one per page that brought records
        int missing;  // pages the record count fills that never came
    };
    // Second row: 500 records are ten pages of 50. Page 3 comes back empty, so paging stops after
    // 3 requests with 2 features stored, and 10 − 2 = 8 pages are reported missing.
    const Case cases[] = {
        {1'000'000, 60, 0, 2, 2, 0},  // the count of pages runs away: the records fill two
        {1'000'000, 500, 3, 3, 2, 8}, // records end early: the empty page ends the paging
        {3, 101, 0, 3, 3, 0},         // an honest answer: every page
        {0, 0, 0, 1, 0, 0},           // nothing matches: one request
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.totalPages);
        std::atomic<int> requests{0};
        FakeHttpServer fake;
        fake.http().Get(R"(/api/v1/attributes/5/unsorted)", [&](const httplib::Request &request,
                                                                httplib::Response &response) {
            // The page number is recovered from the start value, 50 records per page: start 51
            // gives (51 − 1) / 50 + 1 = 2.
            const int page = (std::stoi(request.get_param_value("start")) - 1) / 50 + 1;
            ++requests;
            Json features = Json::array();
            // A page that brings records brings one feature, whose id is the page number, so the
            // features stored count the pages that had records.
            if (item.totalResults > 0 && (item.emptyFrom == 0 || page < item.emptyFrom))
                features.push_back({{"properties", {{"id", page}}}});
            const Json body = {{"result", {{"fields", Json::array()}, {"geomResult", {{"features", features}}}}},
                               {"resultInfo", {{"totalPages", item.totalPages}, {"totalResults", item.totalResults}}}};
            response.set_content(body.dump(), "application/json");
        });
        fake.start();
        WiredImport wired(fake.baseUrl());
        ImportService &import = wired.import;
        DatabaseService &database = wired.database;

        const ImportResult result =
            QCoro::waitFor(import.importFeatures(QStringLiteral("x"), {}, 5, QStringLiteral("id"), wired.run));
        EXPECT_TRUE(result.success);
        EXPECT_EQ(requests.load(), item.requests);
        EXPECT_EQ(database.getFeatureCount(), item.features);
        EXPECT_EQ(result.pagesMissing, item.missing);
        // A run counts as partial exactly when some announced pages never came.
        EXPECT_EQ(result.isPartial(), item.missing > 0);
    }
}

// A service that pages on for ever (a record count of 10^9 with fresh
// records on every page, or the same records again on every page) is paged
// no further than the run's cap or than the first page that brings nothing
// new; a page with more records than asked for is refused. The fake stops
// after 30 pages of records, so that a run without these limits ends too.
TEST(ImportService, RunawayPagingIsCappedAndOverfullPagesRefused)
{
    struct Case
    {
        const char *name;
        bool repeats;        // every page brings the same records
        int perPage;         // records on each page
        int requests;        // pages asked for
        qint64 features;     // stored
        qint64 missing;      // pages announced and not fetched
        const char *failure; // the run's message; nullptr: a (partial) success
    };
    // One billion records announced; at 50 per page that is 20,000,000 pages.
    constexpr qint64 kAnnounced = 1'000'000'000;
    constexpr qint64 kAnnouncedPages = kAnnounced / 50;
    // Fresh records stop at the five-page cap: 5 requests and 250 features. Repeated records stop
    // at page 2, which brings nothing new, leaving 50 features. A page of 51 records fails the run
    // before anything is stored.
    const Case cases[] = {
        {"fresh records on every page", false, 50, 5, 250, kAnnouncedPages - 5, nullptr},
        {"the same records on every page", true, 50, 2, 50, kAnnouncedPages - 1, nullptr},
        {"a page of more records than asked for", false, 51, 1, 0, 0,
         "Page 1 holds 51 records, more than the 50 asked for"},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.name);
        std::atomic<int> requests{0};
        FakeHttpServer fake;
        fake.http().Get(
            R"(/api/v1/attributes/5/unsorted)", [&](const httplib::Request &request, httplib::Response &response) {
                const int page = (std::stoi(request.get_param_value("start")) - 1) / 50 + 1;
                Json features = Json::array();
                // Only the first 30 requests bring records; later pages are empty, so a run
                // without limits would still end.
                if (++requests <= 30) {
                    for (int i = 0; i < item.perPage; ++i)
                        features.push_back({{"properties", {{"id", (item.repeats ? 1 : page) * 1000 + i}}}});
                }
                const Json body = {{"result", {{"fields", Json::array()}, {"geomResult", {{"features", features}}}}},
                                   {"resultInfo", {{"totalPages", kAnnounced}, {"totalResults", kAnnounced}}}};
                response.set_content(body.dump(), "application/json");
            });
        fake.start();
        QNetworkAccessManager network;
        TestDir dir;
        DatabaseService database(dir.path());
        StorageService storage(dir.path());
        ApiService api(network, fake.baseUrl());
        api.setToken(QStringLiteral("t"));
        ImportOptions importOptions;
        // The cap that stops the fresh-records case after five pages.
        importOptions.maxPages = 5;
        ImportService import(api, database, storage, importOptions);
        ImportRun run;
        LogCapture log;

        const ImportResult result =
            QCoro::waitFor(import.importFeatures(QStringLiteral("x"), {}, 5, QStringLiteral("id"), run));
        EXPECT_EQ(requests.load(), item.requests);
        EXPECT_EQ(database.getFeatureCount(), item.features);
        if (item.failure) {
            EXPECT_FALSE(result.success);
            EXPECT_EQ(result.message, QString::fromUtf8(item.failure));
            // A refused page ends the run with only the failure message to check.
            continue;
        }
        EXPECT_TRUE(result.success);
        EXPECT_TRUE(result.isPartial());
        EXPECT_EQ(result.pagesMissing, item.missing);
        // The shortfall text names the cap as the reason pages are missing.
        EXPECT_TRUE(result.shortfallText().endsWith(QStringLiteral("(one import fetches at most 5 pages)")))
            << result.shortfallText().toStdString();
        // The announced page count and the cap are logged exactly once per run.
        EXPECT_EQ(
            log.messages()
                .filter(
                    QStringLiteral("The service reports %1 pages; one import fetches at most 5").arg(kAnnouncedPages))
                .size(),
            1);
    }
}

// A server that trickles its answer keeps the transfer alive for as long as
// it likes; a cancellation must not wait for it.
TEST(ImportService, CancelEndsATricklingPageOrPhotoAtOnce)
{
    struct Case
    {
        const char *name;
        bool photoTrickles; // else the first page does
        qint64 features;    // stored in the end
    };
    // When the page trickles, nothing is stored. When the photo trickles, the page and its one
    // feature are already stored.
    const Case cases[] = {{"page", false, 0}, {"photo", true, 1}};
    for (const Case &item : cases) {
        SCOPED_TRACE(item.name);
        std::atomic<ImportRun *> running = nullptr;
        // One feature, id 4, with attachment 9, so its photo request targets
        // /attachments/file/5/4/9.
        const std::string page =
            Json{{"result",
                  {{"fields", {{{"fieldName", "photo"}, {"fieldCaption", "Photo"}, {"fieldType", "photo"}}}},
                   {"geomResult",
                    {{"features", {{{"properties", {{"id", 4}}}, {"attachments", {{{"attachmentId", 9}}}}}}}}}}},
                 {"resultInfo", {{"totalPages", 1}, {"totalResults", 1}}}}
                .dump();
        // Up to 20 s of one byte every 20 ms, unless the client goes away.
        const auto trickle = [&](const std::string &body, const char *type, httplib::Response &response) {
            // The run is cancelled as soon as the slow request arrives, so only the client
            // aborting the transfer can end the wait early.
            if (ImportRun *import = running.load())
                import->cancel();
            response.set_chunked_content_provider(type, [body](size_t offset, httplib::DataSink &sink) {
                // The body is sent only after 1000 one-byte chunks at 20 ms each, which is the 20
                // seconds of the comment above.
                if (offset >= 1000) {
                    sink.write(body.data(), body.size());
                    sink.done();
                    return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                // The write's result is returned, so once the client has gone away the provider
                // stops instead of sleeping on.
                return sink.write(" ", 1);
            });
        };
        FakeHttpServer fake;
        fake.http().Get(R"(/api/v1/attributes/5/unsorted)", [&](const httplib::Request &, httplib::Response &response) {
            if (item.photoTrickles)
                response.set_content(page, "application/json");
            else
                trickle(page, "application/json", response);
        });
        fake.http().Get(
            R"(/api/v1/attachments/file/5/4/9)",
            [&](const httplib::Request &, httplib::Response &response) { trickle("photo", "image/jpeg", response); });
        fake.start();
        WiredImport wired(fake.baseUrl());
        ImportService &import = wired.import;
        DatabaseService &database = wired.database;
        // Published before the run starts, so the server thread can cancel it on the first slow
        // request.
        running = &wired.run;

        const ImportResult result =
            QCoro::waitFor(import.importFeatures(QStringLiteral("x"), {}, 5, QStringLiteral("id"), wired.run));
        EXPECT_TRUE(result.cancelled);
        EXPECT_EQ(result.photosDownloaded, 0);
        EXPECT_EQ(database.getFeatureCount(), item.features);
        // Neither the photo nor its temporary file is left behind.
        EXPECT_TRUE(QDir(wired.dir.filePath(QStringLiteral("photos"))).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
}

TEST(ImportService, LaterImportOfAnotherLayerFetchesEveryStoredPhotoAgain)
{
    SandboxFixture sandbox(options(10, 12));
    Rig rig(sandbox);
    // A first run of layer 101 downloads its twelve photos.
    ASSERT_EQ(rig.run(101).photosDownloaded, 12);
    LogCapture log;

    // The second run, of layer 102, reports 24 photos downloaded, and 24 files exist afterwards.
    EXPECT_EQ(rig.run(102), expected(10, 12, 24, std::nullopt));
    EXPECT_TRUE(log.messages().contains(QStringLiteral("INFO: Starting photo download: 12 photos")));
    EXPECT_EQ(rig.photoFiles().size(), 24);
}

TEST(ImportService, DownloadReportsCarryThePhotoCounts)
{
    SandboxFixture sandbox(options(10, 25));
    Rig rig(sandbox);
    ASSERT_TRUE(rig.run().success);

    // Page reports have no photo counts; from the download phase on, k of M.
    QList<std::tuple<QString, qint64, qint64>> seen;
    for (const ImportProgress &report : rig.reports)
        seen.append({report.message, report.photosDone, report.photosTotal});
    // Page reports carry 0 of 0. From "Downloading photo files..." on, each report carries the
    // photos done out of 25.
    const QList<std::tuple<QString, qint64, qint64>> expectedReports = {
        {QStringLiteral("Fetching first page..."), 0, 0},
        {QStringLiteral("Imported page 1 of 1 (10 features)"), 0, 0},
        {QStringLiteral("Downloading photo files..."), 0, 25},
        {QStringLiteral("Downloaded 10 of 25 photos"), 10, 25},
        {QStringLiteral("Downloaded 20 of 25 photos"), 20, 25},
        {QStringLiteral("Downloaded 25 of 25 photos"), 25, 25},
    };
    EXPECT_EQ(seen, expectedReports);
}

TEST(ImportService, OnlyNewPhotosFetchesThisRunsPhotosAndStoredOnesWithoutAFile)
{
    SandboxFixture sandbox(options(10, 12));
    // Layer 101 was imported before, and one of its files went missing since.
    Rig rig(sandbox);
    ASSERT_EQ(rig.run(101).photosDownloaded, 12);
    const QList<PhotoEntity> earlier = rig.database.getAllPhotos();
    ASSERT_EQ(earlier.size(), 12);
    // One stored photo of layer 101 loses its file on disk while its record remains.
    const qint64 lost = earlier.at(3).attachmentId;
    ASSERT_TRUE(QFile::remove(rig.storage.getPhotoPath(lost)));
    // The ids of all photo requests so far, read from the last segment of each request path.
    const auto requestedIds = [&sandbox] {
        QList<qint64> ids;
        for (const SandboxRequest &request : sandbox.server().requests()) {
            if (request.path.contains(QStringLiteral("/attachments/file/")))
                ids.append(request.path.section(QLatin1Char('/'), -1).toLongLong());
        }
        return ids;
    };
    // Requests made before this point belong to the first run and are left out of the later count.
    const qsizetype before = requestedIds().size();

    ImportOptions onlyNew;
    onlyNew.onlyNewPhotos = true;
    // A second service over the same api, database and storage, with onlyNewPhotos set.
    ImportService import(rig.api, rig.database, rig.storage, onlyNew);
    QList<ImportProgress> reports;
    ImportRun run;
    // Reports of this run are collected separately from the Rig's list.
    QObject::connect(&run, &WorkRun::progressChanged, &run, [&] { reports.append(run.lastProgress()); });
    const ImportResult result = QCoro::waitFor(import.importFeatures(
        QStringLiteral("Riverside"), QStringLiteral("asset_tag"), 102, QStringLiteral("geoloomfid"), run));

    // Layer 102's twelve photos and the one missing file; nothing else of
    // layer 101 is fetched again, and the counts keep their meaning.
    EXPECT_EQ(result, expected(10, 12, 13, std::nullopt));
    // Only the requests made by the second run.
    const QList<qint64> fetched = requestedIds().mid(before);
    EXPECT_EQ(fetched.size(), 13);
    QList<qint64> fetchedOfEarlier;
    for (const PhotoEntity &photo : earlier) {
        if (fetched.contains(photo.attachmentId))
            fetchedOfEarlier.append(photo.attachmentId);
    }
    // Of layer 101's photos, only the one whose file was removed is fetched again.
    EXPECT_EQ(fetchedOfEarlier, QList<qint64>{lost});
    EXPECT_TRUE(QFile::exists(rig.storage.getPhotoPath(lost)));
    // Twelve files per layer, including the restored one.
    EXPECT_EQ(rig.photoFiles().size(), 24);
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last().message, QStringLiteral("Downloaded 13 of 13 photos"));
    // The download total counts the 13 photos fetched: layer 102's twelve plus the missing one.
    EXPECT_EQ(reports.last().photosTotal, 13);

    // A run of the same records fetches them again: they are this run's.
    ImportService again(rig.api, rig.database, rig.storage, onlyNew);
    ImportRun second;
    auto task = again.importFeatures(QStringLiteral("Riverside"), QStringLiteral("asset_tag"), 102,
                                     QStringLiteral("geoloomfid"), second);
    // Repeating the same import fetches layer 102's twelve photos again, because with
    // onlyNewPhotos they belong to this run.
    EXPECT_EQ(QCoro::waitFor(std::move(task)).photosDownloaded, 12);
}

namespace {

// A bitmap header that declares 16000 x 16000 pixels: the size of a photo
// bomb, in 54 bytes.
QByteArray bitmapBombHeader()
{
    // Fields are little-endian, as the append helpers below write them.
    QByteArray bytes("BM", 2);
    const auto append32 = [&bytes](quint32 value) {
        // Writes the lowest byte first.
        for (int shift = 0; shift < 32; shift += 8)
            bytes.append(char((value >> shift) & 0xFF));
    };
    const auto append16 = [&bytes](quint16 value) {
        bytes.append(char(value & 0xFF));
        bytes.append(char(value >> 8));
    };
    // 3 bytes × 16000 × 16000 = 768,000,000 bytes plus the 54-byte header, which still fits in 32
    // bits.
    append32(54 + 3 * 16000u * 16000u); // file size
    append32(0);                        // reserved
    append32(54);                       // pixel data offset
    append32(40);                       // info header size
    append32(16000);                    // width
    append32(16000);                    // height
    append16(1);                        // planes
    append16(24);                       // bits per pixel
    for (int i = 0; i < 6; ++i)
        append32(0); // no compression, sizes, resolution, palette
    return bytes;
}

} // namespace

// A status-200 body that is not a photo (a sign-in page sent as the answer,
// an SVG, junk, a header declaring a bomb) is a failed download: the photo
// stored before keeps its file, and nothing else is left in the folder.
TEST(ImportService, ABodyThatIsNotAPhotoNeverReplacesTheStoredOne)
{
    struct Case
    {
        const char *name;
        QByteArray body;
        const char *reason;
    };
    // Four bodies are refused as not an image or as empty. The bomb header is refused for its
    // declared size, without the pixels being decoded.
    const Case cases[] = {
        {"sign-in page", "<html><body>Session expired</body></html>", "The content is not an image"},
        {"svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="9" height="9"/>)", "The content is not an image"},
        {"junk", QByteArray(300 * 1024, 'j'), "The content is not an image"},
        {"empty", QByteArray(), "The file is empty"},
        {"bomb", bitmapBombHeader(), "The image is too large: 16000 x 16000 pixels"},
    };
    // One page with one feature, id 4, with attachment 9, so every run requests the same photo.
    const std::string page = Json{
        {"result",
         {{"fields", {{{"fieldName", "photo"}, {"fieldCaption", "Photo"}, {"fieldType", "photo"}}}},
          {"geomResult", {{"features", {{{"properties", {{"id", 4}}}, {"attachments", {{{"attachmentId", 9}}}}}}}}}}},
        {"resultInfo",
         {{"totalPages", 1},
          {"totalResults", 1}}}}.dump();
    QImage picture(32, 24, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    const QByteArray photo = encodeJpeg(picture);

    // The server thread reads body while the test thread swaps it between cases, so both sides
    // take this lock.
    std::mutex bodyLock;
    QByteArray body = photo;
    FakeHttpServer fake;
    fake.http().Get(R"(/api/v1/attributes/5/unsorted)", [&](const httplib::Request &, httplib::Response &response) {
        response.set_content(page, "application/json");
    });
    fake.http().Get(R"(/api/v1/attachments/file/5/4/9)", [&](const httplib::Request &, httplib::Response &response) {
        const std::lock_guard<std::mutex> locked(bodyLock);
        response.set_content(body.toStdString(), "image/jpeg");
    });
    fake.start();
    WiredImport wired(fake.baseUrl());
    const auto runImport = [&] {
        return QCoro::waitFor(wired.import.importFeatures(QStringLiteral("x"), {}, 5, QStringLiteral("id"), wired.run));
    };
    // A first run stores the real JPEG as 9.jpg, which every later case must leave untouched.
    ASSERT_EQ(runImport().photosDownloaded, 1);
    const QString path = wired.storage.getPhotoPath(9);

    for (const Case &item : cases) {
        SCOPED_TRACE(item.name);
        {
            const std::lock_guard<std::mutex> locked(bodyLock);
            body = item.body;
        }
        LogCapture log;
        const ImportResult result = runImport();
        // A refused body does not fail the run; it is counted in downloadsFailed and nothing is
        // downloaded.
        EXPECT_TRUE(result.success);
        EXPECT_EQ(result.photosDownloaded, 0);
        EXPECT_EQ(result.downloadsFailed, 1);
        QFile stored(path);
        ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
        // The stored file still holds the original JPEG bytes.
        EXPECT_EQ(stored.readAll(), photo);
        // Hidden files are listed too, so a temporary file left by the refused body would show up
        // here.
        EXPECT_EQ(QDir(wired.dir.filePath(QStringLiteral("photos"))).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("9.jpg")});
        // Exactly one warning names photo 9 together with the reason this body was refused.
        EXPECT_EQ(log.messages()
                      .filter(QStringLiteral("WARNING: Failed to download photo 9: "))
                      .filter(QString::fromUtf8(item.reason))
                      .size(),
                  1)
            << log.messages().join(QLatin1Char('\n')).toStdString();
    }
}
