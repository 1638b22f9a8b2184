/*
 * Tests drive ApiService against the sandbox GIS server, or against a FakeHttpServer whose handler
 * each test supplies, and check the decoded answers, the request target the server recorded, the
 * error texts and the captured log lines. Each call is a QCoro task that waitOrThrow runs to the
 * end, and failureOf turns its outcome into a message so that tables of expected texts can be
 * compared directly. ApiLimits, passed to the constructor, sets the timeouts and byte limits for
 * each kind of answer. The tests share no state: each one builds its own server, network manager
 * and service.
 */
#include "services/api_service.h"

#include "base/app_error.h"
#include "sandbox/sandbox_gis.h"
#include "support/log_capture.h"
#include "support/sandbox_fixture.h"
#include "support/wait_or_throw.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>

#include <qcorotask.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace {

using Json = nlohmann::ordered_json;

// The message of the error a call fails with, or "" when it succeeds.
template<typename T>
QString failureOf(QCoro::Task<T> task)
{
    // The task's value is dropped, since only whether it throws matters here. An AppError gives
    // its message unchanged. Any other std::exception is tagged, so a test that compares exact
    // messages fails visibly instead of matching by chance.
    try {
        waitOrThrow(std::move(task));
    } catch (const AppError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QStringLiteral("non-AppError: ") + QString::fromUtf8(e.what());
    }
    // An empty result stands for success, so callers test isEmpty() to tell success from any
    // failure.
    return {};
}

// Gives the path and query of the sandbox server's latest recorded request, or an empty string
// when none came. A check on a call that never went out then reads as a mismatch rather than a
// crash.
QString lastTarget(SandboxFixture &sandbox)
{
    const auto requests = sandbox.server().requests();
    return requests.isEmpty() ? QString() : requests.last().target;
}

} // namespace

TEST(ApiService, LoginWithTheDemoAccountAndAWrongPassword)
{
    SandboxFixture sandbox;
    ApiService api(sandbox.network(), sandbox.baseUrl());

    const AuthResponseDto answer =
        waitOrThrow(api.login(QStringLiteral("demo@vistaline.example"), QStringLiteral("demo-password")));
    EXPECT_EQ(answer.result.email, QStringLiteral("demo@vistaline.example"));
    EXPECT_NE(answer.result.userId, 0);
    EXPECT_FALSE(answer.apiToken.token.isEmpty());
    // The @ of the email is percent-encoded as %40. The password travels in the query as given.
    EXPECT_EQ(lastTarget(sandbox),
              QStringLiteral("/api/v1/auth/login?email=demo%40vistaline.example&password=demo-password"));
    // login answers but never sets the client's token; the session does.
    EXPECT_FALSE(api.token().has_value());

    // The log test below shows that the sandbox answers a wrong password with status 411, which
    // login maps to this text (see the status table).
    EXPECT_EQ(failureOf(api.login(QStringLiteral("demo@vistaline.example"), QStringLiteral("wrong"))),
              QStringLiteral("Invalid email or password"));
}

TEST(ApiService, FetchAttributesSendsItsQueryInOrderAndFormEncoded)
{
    SandboxFixture sandbox;
    ApiService api(sandbox.network(), sandbox.baseUrl());
    api.setToken(sandbox.token());

    // A lower-cased area label taken from layer 101's first feature must still select features, so
    // the filter's matching does not depend on case here.
    const QString area = sandbox.gis().dataset().layer(101)->features.first().area.toLower();
    const AttributesResponseDto page =
        waitOrThrow(api.fetchAttributes(area, QStringLiteral("pole_number"), 101, QStringLiteral("geoloomfid"), 1));
    EXPECT_FALSE(page.features.isEmpty());
    // This assumes every match fits on the first page, so totalResults equals the number of
    // features returned.
    EXPECT_EQ(page.resultInfo.totalResults, page.features.size());

    // The reserved characters &, =, + and / and the UTF-8 bytes of é (C3 A9) must all be
    // percent-encoded. The empty second argument adds no parameter, the start of 51 passes
    // through, and the limit is 50. Parameters go in a fixed order: token, filterString,
    // showAttachments, skipGeometries, start, limit.
    waitOrThrow(api.fetchAttributes(QStringLiteral("A&B=c+d/é"), {}, 102, QStringLiteral("geoloomfid"), 51));
    EXPECT_EQ(lastTarget(sandbox),
              QStringLiteral("/api/v1/attributes/102/unsorted?token=%1&filterString=A%26B%3Dc%2Bd%2F%C3%A9"
                             "&showAttachments=yes&skipGeometries=true&start=51&limit=50")
                  .arg(*api.token()));
}

TEST(ApiService, EveryStatusMapsToItsMessagePerOperation)
{
    FakeHttpServer fake;
    // Atomic because the fake server's handler runs on its own thread while the test thread
    // changes the status between rows.
    std::atomic<int> status = 200;
    fake.http().Get(R"(.*)", [&](const httplib::Request &, httplib::Response &response) {
        response.status = status;
        // Every answer has the same small body, so only the status decides which message comes
        // back.
        response.set_content(R"({"error":"x"})", "application/json");
    });
    fake.start();
    QNetworkAccessManager network;
    ApiService api(network, fake.baseUrl());
    api.setToken(QStringLiteral("t"));

    const auto login = [&] { return failureOf(api.login(QStringLiteral("a@b"), QStringLiteral("p"))); };
    const auto fetch = [&] {
        return failureOf(api.fetchAttributes(QStringLiteral("x"), {}, 1, QStringLiteral("id"), 1));
    };
    const auto fields = [&] { return failureOf(api.getLayerFields(1)); };
    const auto photo = [&] { return failureOf(api.downloadPhotoFile(3, 1, 2)); };

    struct Row
    {
        int status;
        const char *login;
        const char *fetch;
        const char *fields;
        const char *photo;
    };
    // Columns hold the exact failure text for login, fetchAttributes, getLayerFields and
    // downloadPhotoFile. 410 and 413 map the same for all four. 400, 403 and 412 differ only for
    // login. 404 and 411 differ per operation. Unmapped statuses fall back to "<operation> failed:
    // <status>", and that includes 201 and 302, which count as failures too.
    const Row rows[] = {
        {400, "Login failed: 400", "Invalid token", "Invalid token", "Invalid token"},
        {403, "Login failed: 403", "Unauthorized", "Unauthorized", "Unauthorized"},
        {404, "Login failed: 404", "Fetch attributes failed: 404", "Get layer fields failed: 404", "Photo not found"},
        {410, "Rate limit exceeded", "Rate limit exceeded", "Rate limit exceeded", "Rate limit exceeded"},
        {411, "Invalid email or password", "Missing or invalid parameter", "Missing or invalid parameter",
         "Download photo failed: 411"},
        {412, "Login failed: 412", "Token expired or logged out", "Token expired or logged out",
         "Token expired or logged out"},
        {413, "Server error", "Server error", "Server error", "Server error"},
        {500, "Login failed: 500", "Fetch attributes failed: 500", "Get layer fields failed: 500",
         "Download photo failed: 500"},
        {201, "Login failed: 201", "Fetch attributes failed: 201", "Get layer fields failed: 201",
         "Download photo failed: 201"},
        {302, "Login failed: 302", "Fetch attributes failed: 302", "Get layer fields failed: 302",
         "Download photo failed: 302"},
    };
    for (const Row &row : rows) {
        // Each failure is labelled with the row's status, so a mismatch names its row.
        SCOPED_TRACE(row.status);
        status = row.status;
        EXPECT_EQ(login(), QString::fromUtf8(row.login));
        EXPECT_EQ(fetch(), QString::fromUtf8(row.fetch));
        EXPECT_EQ(fields(), QString::fromUtf8(row.fields));
        EXPECT_EQ(photo(), QString::fromUtf8(row.photo));
    }
}

TEST(ApiService, MissingTokenSendsNothingWhileAnEmptyTokenIsSent)
{
    FakeHttpServer fake;
    fake.http().Get(R"(.*)", [&](const httplib::Request &, httplib::Response &response) { response.status = 400; });
    fake.start();
    QNetworkAccessManager network;
    ApiService api(network, fake.baseUrl());

    const QString notAuthenticated = QStringLiteral("Not authenticated. Please login first.");
    // Without setToken, the three token-needing calls and the streaming download all fail with the
    // same text before sending anything, which the request count of 0 confirms.
    EXPECT_EQ(failureOf(api.fetchAttributes(QStringLiteral("x"), {}, 1, QStringLiteral("id"), 1)), notAuthenticated);
    EXPECT_EQ(failureOf(api.getLayerFields(1)), notAuthenticated);
    EXPECT_EQ(failureOf(api.downloadPhotoFile(3, 1, 2)), notAuthenticated);
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    EXPECT_EQ(failureOf(api.downloadPhotoFileTo(3, 1, 2, sink)), notAuthenticated);
    EXPECT_EQ(fake.requestCount(), 0);

    // An empty token still counts as set. The request goes out with an empty token parameter, and
    // the server's 400 becomes "Invalid token".
    api.setToken(QString());
    EXPECT_EQ(failureOf(api.getLayerFields(9)), QStringLiteral("Invalid token"));
    EXPECT_EQ(fake.lastTarget(), "/api/v1/params/layer/9/fields?token=");
}

TEST(ApiService, BaseUrlThatIsNotHttpsIsRefusedBeforeSending)
{
    QNetworkAccessManager network;
    for (const char *url : {"http://gis.example.com/api/v1", "ftp://127.0.0.1/api/v1", "", "api/v1"}) {
        SCOPED_TRACE(url);
        ApiService api(network, QString::fromUtf8(url));
        api.setToken(QStringLiteral("t"));
        EXPECT_FALSE(failureOf(api.login(QStringLiteral("a@b"), QStringLiteral("p"))).isEmpty());
        EXPECT_FALSE(failureOf(api.downloadPhotoFile(1, 2, 3)).isEmpty());
    }
}

TEST(ApiService, RefreshedTokenServesThisClientsNextCallsOnly)
{
    SandboxOptions options = SandboxFixture::smallOptions();
    // With this fault the sandbox answers with a new token. The client that made the call adopts
    // it for its later calls.
    options.faults.append(SandboxFault::parse(QStringLiteral("refresh-token")));
    SandboxFixture sandbox(options);
    const QString sessionToken = sandbox.token();
    ApiService session(sandbox.network(), sandbox.baseUrl());
    session.setToken(sessionToken);
    // A second client that starts from the same token. Only it makes calls, so only its token
    // should change.
    ApiService import(sandbox.network(), sandbox.baseUrl());
    import.setToken(session.token());

    waitOrThrow(import.fetchAttributes({}, {}, 101, QStringLiteral("geoloomfid"), 1));
    const QString refreshed = import.token().value_or(QString());
    EXPECT_FALSE(refreshed.isEmpty());
    EXPECT_NE(refreshed, sessionToken);
    // The refresh stays in the client that received it. The session client, although it shares the
    // network manager, keeps the original token.
    EXPECT_EQ(session.token(), sessionToken);

    waitOrThrow(import.downloadPhotoFile(1000001, 101, 10001));
    // The photo request made after the refresh carries the new token as its last query parameter.
    EXPECT_TRUE(lastTarget(sandbox).endsWith(QStringLiteral("?token=") + refreshed));

    // getLayerFields refreshes the same way.
    const QList<FieldInfoDto> fields = waitOrThrow(import.getLayerFields(102));
    EXPECT_FALSE(fields.isEmpty());
    // Each refreshing answer brings yet another token, so this one differs from the previous
    // refresh too.
    EXPECT_NE(import.token(), refreshed);
}

TEST(ApiService, LayerFieldsFromTheSandboxAndOddAnswers)
{
    SandboxFixture sandbox;
    ApiService api(sandbox.network(), sandbox.baseUrl());
    api.setToken(sandbox.token());
    const QList<FieldInfoDto> fields = waitOrThrow(api.getLayerFields(101));
    ASSERT_GE(fields.size(), 3);
    // The sandbox lists geoloomfid as layer 101's first field.
    EXPECT_EQ(fields.first().fieldName, QStringLiteral("geoloomfid"));

    FakeHttpServer fake;
    std::string body;
    fake.http().Get(R"(.*)", [&](const httplib::Request &, httplib::Response &response) {
        response.set_content(body, "application/json");
    });
    fake.start();
    QNetworkAccessManager network;
    ApiService odd(network, fake.baseUrl());
    odd.setToken(QStringLiteral("t"));
    // A body without result, or a result without fields, yields an empty list rather than an
    // error.
    body = R"({"other":1})";
    EXPECT_TRUE(waitOrThrow(odd.getLayerFields(1)).isEmpty());
    body = R"({"result":{}})";
    EXPECT_TRUE(waitOrThrow(odd.getLayerFields(1)).isEmpty());
    body = R"({"result":{"fields":{"fieldName":"a"}}})";
    // A fields value that is an object instead of a list fails, as does a token given as a number
    // rather than a string.
    EXPECT_FALSE(failureOf(odd.getLayerFields(1)).isEmpty());
    body = R"({"apiToken":{"token":5}})";
    EXPECT_FALSE(failureOf(odd.getLayerFields(1)).isEmpty());
    // The malformed refresh leaves the token that was set before untouched.
    EXPECT_EQ(odd.token(), QStringLiteral("t"));
}

TEST(ApiService, BodiesAreReadInTheCharsetTheirTypeNames)
{
    FakeHttpServer fake;
    std::string body;
    std::string contentType;
    fake.http().Get(R"(.*)", [&](const httplib::Request &, httplib::Response &response) {
        response.set_content(body, contentType.c_str());
    });
    fake.start();
    QNetworkAccessManager network;
    ApiService api(network, fake.baseUrl());

    const std::string utf8 = R"({"result":{"firstName":"Zoë"}})";
    // The same text with ë as the single Latin-1 byte 0xEB instead of its UTF-8 form.
    const std::string latin1 = "{\"result\":{\"firstName\":\"Zo\xEB\"}}";
    struct Case
    {
        std::string body;
        std::string type;
    };
    // Without a charset, application/json is read as UTF-8 and text/plain as Latin-1. A named
    // charset, quoted or not, overrides either default.
    const Case readable[] = {{utf8, "application/json"},
                             {latin1, "application/json; charset=ISO-8859-1"},
                             {latin1, "text/plain"},
                             {utf8, "text/plain; charset=\"utf-8\""}};
    for (const Case &item : readable) {
        SCOPED_TRACE(item.type);
        body = item.body;
        contentType = item.type;
        EXPECT_EQ(waitOrThrow(api.login(QStringLiteral("a@b"), QStringLiteral("p"))).result.firstName,
                  QStringLiteral("Zoë"));
    }

    // Each of these must fail: Latin-1 bytes under the UTF-8 default, text that is not JSON, a
    // JSON array instead of an object, an empty body, and an unknown charset name.
    const Case unreadable[] = {{latin1, "application/json"},
                               {"not json", "application/json"},
                               {"[1,2]", "application/json"},
                               {"", "application/json"},
                               {utf8, "application/json; charset=no-such-charset"}};
    for (const Case &item : unreadable) {
        SCOPED_TRACE(item.body + " / " + item.type);
        body = item.body;
        contentType = item.type;
        EXPECT_FALSE(failureOf(api.login(QStringLiteral("a@b"), QStringLiteral("p"))).isEmpty());
    }
}

TEST(ApiService, DroppedConnectionAndTimeOutFail)
{
    FakeHttpServer fake;
    fake.http().Get(R"(/api/v1/auth/login)", [&](const httplib::Request &, httplib::Response &response) {
        // The handler announces 100 bytes, but its provider fails at once, so the connection drops
        // partway through the answer.
        response.set_content_provider(100, "application/json",
                                      [](size_t, size_t, httplib::DataSink &) { return false; });
    });
    fake.http().Get(R"(/api/v1/params/layer/1/fields)", [&](const httplib::Request &, httplib::Response &response) {
        // The 400 ms sleep is far past the 50 ms given to ApiLimits below, so getLayerFields must
        // time out.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        response.set_content("{}", "application/json");
    });
    fake.start();
    QNetworkAccessManager network;
    // Only ApiLimits' first field is given here. Its 50 ms is what the handler's 400 ms stall
    // exceeds.
    ApiService api(network, fake.baseUrl(), ApiLimits{std::chrono::milliseconds(50)});
    api.setToken(QStringLiteral("t"));

    EXPECT_TRUE(failureOf(api.login(QStringLiteral("a@b"), QStringLiteral("p")))
                    .startsWith(QStringLiteral("Connection failed")));
    EXPECT_TRUE(failureOf(api.getLayerFields(1)).startsWith(QStringLiteral("Request timed out")));
}

// A file on a full disk: the write fails with ENOSPC and leaves no text of
// its own, as a photo file's does when the disk fills up.
class FullDiskSink : public QIODevice
{
protected:
    // Reads are not expected; -1 reports failure.
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64) override
    {
        // Setting errno before failing lets the service produce its "disk is full" text, since the
        // device sets no errorString of its own.
        errno = ENOSPC;
        return -1;
    }
};

TEST(ApiService, PhotoWrittenToAFullDiskSaysTheDiskIsFull)
{
    SandboxFixture sandbox;
    ApiService api(sandbox.network(), sandbox.baseUrl());
    api.setToken(sandbox.token());
    // The recipe supplies the primaryId under which the sandbox serves photo 1000002.
    const SandboxPhotoSpec *recipe = sandbox.gis().dataset().photo(1000002);
    ASSERT_NE(recipe, nullptr);
    FullDiskSink sink;
    sink.open(QIODevice::WriteOnly);
    EXPECT_EQ(failureOf(api.downloadPhotoFileTo(1000002, 101, recipe->primaryId, sink)),
              QStringLiteral("Failed to write the photo file: The disk is full"));
}

TEST(ApiService, PhotoDownloadStreamsTheBodyUnchanged)
{
    SandboxFixture sandbox;
    ApiService api(sandbox.network(), sandbox.baseUrl());
    api.setToken(sandbox.token());
    const QByteArray expected = sandbox.gis().photos().bytes(1000002);
    const SandboxPhotoSpec *recipe = sandbox.gis().dataset().photo(1000002);
    ASSERT_NE(recipe, nullptr);

    // The in-memory download must return exactly the bytes the sandbox holds for this photo.
    EXPECT_EQ(waitOrThrow(api.downloadPhotoFile(1000002, 101, recipe->primaryId)), expected);

    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    // The streaming variant writes to the device and returns the number of bytes written.
    EXPECT_EQ(waitOrThrow(api.downloadPhotoFileTo(1000002, 101, recipe->primaryId, sink)), expected.size());
    EXPECT_EQ(sink.data(), expected);

    // Nothing of an error answer reaches the sink.
    QBuffer untouched;
    untouched.open(QIODevice::WriteOnly);
    // primaryId + 1 names no photo, so the call fails with "Photo not found" and the sink stays
    // empty.
    EXPECT_EQ(failureOf(api.downloadPhotoFileTo(1000002, 101, recipe->primaryId + 1, untouched)),
              QStringLiteral("Photo not found"));
    EXPECT_TRUE(untouched.data().isEmpty());
}

// The answers read whole (sign-in, a page, the fields) are read no further
// than their limits: an endless or huge answer ends its transfer instead of
// taking the memory.
TEST(ApiService, AnswersOverTheirLimitAreRefusedAndEnded)
{
    FakeHttpServer fake;
    // A valid JSON object behind 256 KiB of blanks.
    const std::string padded = std::string(256 * 1024, ' ') + "{}";
    // Sends 16 KiB of blanks per chunk without end. Only the client ending the transfer stops it.
    const auto endless = [](const httplib::Request &, httplib::Response &response) {
        response.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink &sink) {
            const std::string chunk(16 * 1024, ' ');
            return sink.write(chunk.data(), chunk.size());
        });
    };
    const auto huge = [&](const httplib::Request &, httplib::Response &response) {
        response.set_content(padded, "application/json");
    };
    // Sign-in and fields receive the 256 KiB body, larger than their limits. The page receives the
    // endless body.
    fake.http().Get(R"(/api/v1/auth/.*)", huge);
    fake.http().Get(R"(/api/v1/attributes/.*)", endless);
    fake.http().Get(R"(/api/v1/params/.*)", huge);
    fake.start();
    QNetworkAccessManager network;
    ApiLimits limits;
    // 16 * 1024 = 16384, 64 * 1024 = 65536 and 32 * 1024 = 32768, the numbers quoted in the
    // expected messages.
    limits.maxSignInBytes = 16 * 1024;
    limits.maxPageBytes = 64 * 1024;
    limits.maxFieldsBytes = 32 * 1024;
    ApiService api(network, fake.baseUrl(), limits);
    api.setToken(QStringLiteral("t"));

    EXPECT_EQ(failureOf(api.login(QStringLiteral("a@b"), QStringLiteral("p"))),
              QStringLiteral("The answer is larger than the limit of 16384 bytes"));
    EXPECT_EQ(failureOf(api.fetchAttributes(QStringLiteral("x"), {}, 1, QStringLiteral("id"), 1)),
              QStringLiteral("The answer is larger than the limit of 65536 bytes"));
    EXPECT_EQ(failureOf(api.getLayerFields(1)), QStringLiteral("The answer is larger than the limit of 32768 bytes"));
}

TEST(ApiService, PhotoBodyOverTheLimitIsRefusedAndEnded)
{
    // What the server sent of the endless body, and whether its sending ended
    // (the client closed the connection); declared before the server, which
    // stops before they go.
    std::atomic<qint64> sent{0};
    std::atomic<bool> ended{false};
    FakeHttpServer fake;
    fake.http().Get(R"(/api/v1/attachments/file/101/1/(\d+))",
                    [&](const httplib::Request &request, httplib::Response &response) {
                        // Photo 7 is a complete 64 KiB body, sixteen times the 4096-byte limit.
                        // Any other id gets the endless body.
                        if (request.matches[1] == "7") {
                            response.set_content(std::string(64 * 1024, 'x'), "image/jpeg");
                            return;
                        }
                        // An endless body: chunks for as long as the client reads.
                        response.set_chunked_content_provider("image/jpeg", [&](size_t, httplib::DataSink &sink) {
                            const std::string chunk(16 * 1024, 'y');
                            if (!sink.write(chunk.data(), chunk.size())) {
                                ended = true;
                                return false;
                            }
                            // Counts only the chunks the socket accepted. A failed write means the
                            // client closed, which sets ended instead.
                            sent += qint64(chunk.size());
                            return true;
                        });
                    });
    fake.start();
    QNetworkAccessManager network;
    ApiLimits limits;
    limits.maxPhotoBytes = 4096;
    ApiService api(network, fake.baseUrl(), limits);
    api.setToken(QStringLiteral("t"));

    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    // Both the streaming and the in-memory download refuse a body over maxPhotoBytes, with the
    // same message.
    EXPECT_EQ(failureOf(api.downloadPhotoFileTo(7, 101, 1, sink)),
              QStringLiteral("The photo is larger than the limit of 4096 bytes"));
    EXPECT_EQ(failureOf(api.downloadPhotoFile(7, 101, 1)),
              QStringLiteral("The photo is larger than the limit of 4096 bytes"));
    QBuffer endless;
    endless.open(QIODevice::WriteOnly);
    EXPECT_EQ(failureOf(api.downloadPhotoFileTo(8, 101, 1, endless)),
              QStringLiteral("The photo is larger than the limit of 4096 bytes"));
    EXPECT_LE(endless.size(), 4096); // nothing past the limit is written
    // The transfer ends at the refusal instead of receiving on unseen: what
    // the server got out is what the socket buffers held, and no more comes.
    QDeadlineTimer deadline(10000);
    // Events are pumped so the client can finish closing. The server thread sets ended once a
    // write fails, and the wait is capped at 10 s.
    while (!ended && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(ended);
    // 32 MiB bounds what the server managed to send, so passing this shows the client stopped
    // reading at the refusal.
    EXPECT_LT(sent.load(), 32LL * 1024 * 1024);
}

TEST(ApiService, LogLinesNameEachStepAndNeverASecret)
{
    SandboxOptions options = SandboxFixture::smallOptions();
    // A distinct password whose "pw-Secret" prefix both this password and the wrong one share, so
    // one search covers both.
    options.demoPassword = QStringLiteral("pw-Secret-1");
    // Photo downloads lose their connection, so downloadPhotoFile fails with a connection error.
    // The refresh-token fault changes the token after the page fetch.
    options.faults.append(SandboxFault::parse(QStringLiteral("drop:/attachments/")));
    options.faults.append(SandboxFault::parse(QStringLiteral("refresh-token")));
    SandboxFixture sandbox(options);
    LogCapture log;
    ApiService api(sandbox.network(), sandbox.baseUrl());

    const AuthResponseDto answer =
        waitOrThrow(api.login(QStringLiteral("demo@vistaline.example"), QStringLiteral("pw-Secret-1")));
    api.setToken(answer.apiToken.token);
    EXPECT_FALSE(
        failureOf(api.login(QStringLiteral("demo@vistaline.example"), QStringLiteral("pw-Secret-2"))).isEmpty());
    waitOrThrow(api.fetchAttributes(QStringLiteral("Old Town"), {}, 101, QStringLiteral("geoloomfid"), 1));
    // Read after the refresh has replaced the sign-in token, so both tokens can be searched for.
    const QString refreshed = *api.token();
    EXPECT_FALSE(failureOf(api.downloadPhotoFile(1000001, 101, 10001)).isEmpty());
    waitOrThrow(api.getLayerFields(101));

    // Connection refused: Qt's error text would otherwise carry the URL.
    ApiService refused(sandbox.network(), QStringLiteral("http://127.0.0.1:1/api/v1"));
    refused.setToken(refreshed);
    EXPECT_FALSE(failureOf(refused.downloadPhotoFile(1, 2, 3)).isEmpty());
    EXPECT_FALSE(
        failureOf(refused.login(QStringLiteral("demo@vistaline.example"), QStringLiteral("pw-Secret-1"))).isEmpty());

    const QStringList messages = log.messages();
    // Lines are checked for presence only, not for order. The failed login's line keeps the
    // "Exception: " prefix.
    const QStringList expected = {
        QStringLiteral("INFO: Attempting login for: demo@vistaline.example"),
        QStringLiteral("INFO: Login response status: 200"),
        QStringLiteral("INFO: Login response status: 411"),
        QStringLiteral("SEVERE: Login error: Exception: Invalid email or password"),
        QStringLiteral("INFO: Fetching attributes for layer 101 with filter: Old Town (start: 1, limit: 50)"),
        QStringLiteral("INFO: Fetch attributes response status: 200"),
        QStringLiteral("INFO: Downloading photo file: layerId=101, primaryId=10001, attachmentId=1000001"),
        QStringLiteral("INFO: Fetching layer fields for layer 101"),
        QStringLiteral("INFO: Get layer fields response status: 200"),
    };
    for (const QString &line : expected)
        EXPECT_TRUE(messages.contains(line)) << line.toStdString();
    // Exactly two photo failures: the dropped sandbox download and the refused port. They are
    // matched as substrings, so the rest of the line may vary.
    EXPECT_EQ(messages.filter(QStringLiteral("SEVERE: Download photo file error: Exception: Connection failed")).size(),
              2);
    // Neither password prefix nor either token may appear in any captured line.
    for (const QString &secret : {QStringLiteral("pw-Secret"), answer.apiToken.token, refreshed}) {
        for (const QString &line : log.lines())
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
    }
}

// A label holding "%1" or a line break is logged as given, on one line: it is
// neither filled in with the page numbers nor able to start a line of its own.
TEST(ApiService, AreaLabelIsLoggedVerbatimOnOneLine)
{
    SandboxFixture sandbox;
    LogCapture log;
    ApiService api(sandbox.network(), sandbox.baseUrl());
    // Any token will do, because whether the call succeeds does not matter, only the line logged
    // before it.
    api.setToken(QStringLiteral("any-token"));
    try {
        waitOrThrow(api.fetchAttributes(QStringLiteral("Zone %1 East\n%2"), {}, 101, QStringLiteral("geoloomfid"), 51));
    } catch (const std::exception &) {
        // Only the log line matters here.
    }
    const QStringList messages = log.messages();
    ASSERT_FALSE(messages.isEmpty());
    // The line break is logged as a backslash followed by n, and %1 and %2 stay literal beside
    // start 51 and limit 50.
    EXPECT_TRUE(messages.contains(QStringLiteral(
        "INFO: Fetching attributes for layer 101 with filter: Zone %1 East\\n%2 (start: 51, limit: 50)")))
        << messages.join(QLatin1Char('\n')).toStdString();
}

namespace {

// An answer sent one byte at a time, 20 ms apart: never idle long enough
// for the idle limit, complete after about 20 ms per byte. Ends early when
// the client goes away.
httplib::Server::Handler trickled(std::string body, std::string type)
{
    // Body and type move into the handler, and the body is copied again into each provider so it
    // outlives the request.
    return [body = std::move(body), type = std::move(type)](const httplib::Request &, httplib::Response &response) {
        response.set_chunked_content_provider(type, [body](size_t offset, httplib::DataSink &sink) {
            // offset counts the bytes already sent. Once all of them are out, done() ends the
            // chunked answer.
            if (offset >= body.size()) {
                sink.done();
                return true;
            }
            // One byte per 20 ms, so the 60-byte photo takes about 1.2 s, longer than the 300 ms
            // limits below.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // A failed write returns false, which ends the provider once the client has closed.
            return sink.write(body.data() + offset, 1);
        });
    };
}

} // namespace

TEST(ApiService, TricklingAnswerEndsAtTheWholeExchangeLimitOfItsKind)
{
    using std::chrono::milliseconds;
    FakeHttpServer fake;
    fake.http().Get(R"(/api/v1/auth/login)",
                    trickled(R"({"token":"abc","user":{"id":1,"email":"a@b","name":"A"}})", "application/json"));
    fake.http().Get(R"(/api/v1/attributes/101/unsorted)",
                    trickled(R"({"result":{},"resultInfo":{"totalPages":0,"totalResults":0}})", "application/json"));
    fake.http().Get(R"(/api/v1/params/layer/101/fields)",
                    trickled(R"({"result":{"fields":[]},"extra":"padding to last"})", "application/json"));
    fake.http().Get(R"(/api/v1/attachments/file/101/1/7)", trickled(std::string(60, 'p'), "image/jpeg"));
    fake.start();
    QNetworkAccessManager network;

    struct Case
    {
        const char *kind;
        // Pointer to the ApiLimits member this case shortens, applied below with .*.
        milliseconds ApiLimits::*limit;
        std::function<QString(ApiService &)> call;
    };
    // Sign-in and layer fields share requestTimeout, while pages and photos each have their own.
    const Case cases[] = {
        {"sign-in", &ApiLimits::requestTimeout,
         [](ApiService &api) { return failureOf(api.login(QStringLiteral("a@b"), QStringLiteral("p"))); }},
        {"layer fields", &ApiLimits::requestTimeout,
         [](ApiService &api) { return failureOf(api.getLayerFields(101)); }},
        {"page", &ApiLimits::pageTimeout,
         [](ApiService &api) {
             return failureOf(api.fetchAttributes(QString(), QStringLiteral("l"), 101, QStringLiteral("id"), 1));
         }},
        {"photo", &ApiLimits::photoTimeout,
         [](ApiService &api) {
             QBuffer sink;
             sink.open(QIODevice::WriteOnly);
             return failureOf(api.downloadPhotoFileTo(7, 101, 1, sink));
         }},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.kind);
        // Only this kind's limit is short; the trickle takes over a second.
        ApiLimits limits{milliseconds(5000)};
        // The other kinds' limits are set to 30 s so that only the chosen one can fire. The first
        // member stays at 5 s, well above the 20 ms gaps between bytes.
        limits.requestTimeout = limits.pageTimeout = limits.photoTimeout = milliseconds(30000);
        // For example, in the photo case photoTimeout becomes 300 ms while requestTimeout and
        // pageTimeout stay at 30000 ms.
        limits.*item.limit = milliseconds(300);
        ApiService api(network, fake.baseUrl(), limits);
        api.setToken(QStringLiteral("t"));
        EXPECT_EQ(item.call(api), QStringLiteral("Request timed out: no complete answer within 300 ms"));
    }

    // Another kind's short limit leaves a photo alone: it arrives whole.
    ApiLimits limits{milliseconds(5000)};
    // photoTimeout keeps the value ApiLimits gives it, so the roughly 1.2 s trickle completes.
    limits.requestTimeout = limits.pageTimeout = milliseconds(300);
    ApiService api(network, fake.baseUrl(), limits);
    api.setToken(QStringLiteral("t"));
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    // 60 is the length of the trickled photo body.
    EXPECT_EQ(waitOrThrow(api.downloadPhotoFileTo(7, 101, 1, sink)), 60);
}

// A photo whose connection closes before the body its headers announced has
// all come is a failed download, never a short photo, however the close
// meets the headers.
TEST(ApiService, PhotoCutShortOfItsAnnouncedLengthFails)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    // A raw TCP server, so the test controls the exact bytes sent and the moment of the close.
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
        QTcpSocket *socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            socket->readAll();
            // Headers, part of the body and the close, in one go.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 1024\r\n\r\n\xFF\xD8\xFF");
            socket->disconnectFromHost();
        });
    });
    QNetworkAccessManager network;
    ApiService api(network, QStringLiteral("http://127.0.0.1:%1/api/v1").arg(server.serverPort()));
    api.setToken(QStringLiteral("t"));
    // Several rounds, since the close can meet the headers differently from one run to the next.
    for (int round = 0; round < 5; ++round) {
        const QString failure = failureOf(api.downloadPhotoFile(1, 101, 1));
        // A short body must come out as a connection failure, both in memory and when streamed.
        EXPECT_TRUE(failure.startsWith(QStringLiteral("Connection failed"))) << failure.toStdString();
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        const QString streamed = failureOf(api.downloadPhotoFileTo(1, 101, 1, sink));
        EXPECT_TRUE(streamed.startsWith(QStringLiteral("Connection failed"))) << streamed.toStdString();
    }
}
