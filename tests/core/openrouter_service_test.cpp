/*
 * Runs the OpenRouter client against an httplib server on loopback that answers each POST with
 * scripted replies and records what it received. Every test builds a service through the fixture,
 * which shrinks a second of pause to 1 ms and records each pause length through onWait. Each
 * analysis runs until it yields JSON or throws an AppError, and analyzeError turns that error into
 * its message text. The assertions cover the exact request, the retry and pause rules, the size
 * limits, character sets, the key test and cancelling.
 */
#include "services/openrouter_service.h"

#include "base/app_error.h"
#include "support/log_capture.h"
#include "support/wait_or_throw.h"

#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>
#include <httplib.h>

#include <deque>
#include <mutex>
#include <thread>

namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// One scripted answer. It defaults to an empty 200 JSON reply with no delay and no extra headers.
struct FakeReply
{
    FakeReply(int statusCode = 200, std::string replyBody = {}, std::string replyContentType = "application/json",
              std::chrono::milliseconds replyDelay = 0ms)
        : status(statusCode)
        , body(std::move(replyBody))
        , contentType(std::move(replyContentType))
        , delay(replyDelay)
    {
    }

    int status;
    std::string body;
    std::string contentType;
    // Slept on the server thread before answering; a delay longer than attemptTimeout makes the
    // client time out.
    std::chrono::milliseconds delay;
    // Extra response headers, such as retry-after on a 429.
    httplib::Headers headers;
};

// Copy of one incoming request, so the test can compare it byte for byte after the call.
struct Received
{
    std::string method;
    std::string path;
    httplib::Headers headers;
    std::string body;
};

// Answers POSTs on 127.0.0.1 with scripted replies, in order; the last one
// repeats. Records every request.
class FakeServer
{
public:
    // The replies are queued in order. The handler runs on the server thread while received() runs
    // on the test thread, so both guard the queue and the log with _mutex.
    explicit FakeServer(std::vector<FakeReply> replies)
        : _replies(replies.begin(), replies.end())
    {
        _server.Post(".*", [this](const httplib::Request &request, httplib::Response &response) {
            FakeReply reply;
            {
                std::lock_guard lock(_mutex);
                _received.push_back({request.method, request.path, request.headers, request.body});
                // Only a copy of the front reply is taken. The front is popped only while others
                // remain, so the last reply answers every later request; a list of one answers
                // them all.
                reply = _replies.front();
                if (_replies.size() > 1)
                    _replies.pop_front();
            }
            // The sleep happens after the lock is released, so a delayed reply does not block
            // recording other requests.
            if (reply.delay.count() > 0)
                std::this_thread::sleep_for(reply.delay);
            response.status = reply.status;
            for (const auto &[name, value] : reply.headers)
                response.set_header(name, value);
            response.set_content(reply.body, reply.contentType);
        });
        _port = _server.bind_to_any_port("127.0.0.1");
        _thread = std::thread([this] { _server.listen_after_bind(); });
        // stop() before the accept loop runs would be lost and join() hang.
        while (!_server.is_running())
            std::this_thread::yield();
    }
    // Stops the accept loop and joins the thread before the members go away, because the handler
    // captures this.
    ~FakeServer()
    {
        _server.stop();
        _thread.join();
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(_port); }
    // Returns a copy under the lock, so the caller can read it while the server thread keeps
    // appending.
    std::vector<Received> received() const
    {
        std::lock_guard lock(_mutex);
        return _received;
    }

private:
    httplib::Server _server;
    std::thread _thread;
    int _port = 0;
    mutable std::mutex _mutex;
    std::deque<FakeReply> _replies;
    std::vector<Received> _received;
};

// A loopback port that refuses connections.
QString closedPortUrl()
{
    // Listens only to learn a free port, then closes it. Nothing listens there afterwards, so a
    // connect is refused unless another socket takes the port in between.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

FakeReply ok(const std::string &content)
{
    // A completion reply whose message content holds the given text as a JSON string. The service
    // has to parse that text itself, which is why cases with "not json" and "[1]" fail.
    json reply = json::parse(R"({"id":"gen-1","choices":[{"message":{"role":"assistant","content":""}}]})");
    reply["choices"][0]["message"]["content"] = content;
    return {200, reply.dump()};
}

// A 429 reply with a retry-after header only when a value is given. The header name can be changed
// to test matching regardless of case.
FakeReply rateLimited(std::optional<std::string> retryAfter, const std::string &headerName = "retry-after")
{
    FakeReply reply{429, R"({"error":"slow down"})"};
    if (retryAfter)
        reply.headers.emplace(headerName, *retryAfter);
    return reply;
}

// A strict schema with one boolean question. The first test expects it verbatim inside
// response_format.
const json kSchema =
    json::parse(R"({"type":"object","properties":{"question_1":{"type":"boolean","description":"Ok?"}},)"
                R"("required":["question_1"],"additionalProperties":false})");

class OpenRouterServiceTest : public ::testing::Test
{
protected:
    OpenRouterService service(const QString &url)
    {
        // A second of pause lasts only 1 ms, so a retry-after of 600 finishes at once. onWait
        // records the number of seconds the service asked to wait.
        OpenRouterTimings timings;
        timings.second = 1ms;
        timings.attemptTimeout = 5s;
        timings.keyTestTimeout = 5s;
        timings.onWait = [this](qint64 seconds) { waits.push_back(seconds); };
        return OpenRouterService(network, url, QStringLiteral("https://vistaline.example"), timings);
    }

    // Any AppError from the analysis becomes its message; a success gives the marker "<no error>".
    QString analyzeError(OpenRouterService &client, const QString &key = QStringLiteral("sk-test"))
    {
        try {
            waitOrThrow(client.analyzePhoto(key, kSchema, QStringLiteral("m"), QByteArray("img"), QStringLiteral("p")));
        } catch (const AppError &e) {
            return e.message();
        }
        return QStringLiteral("<no error>");
    }

    QNetworkAccessManager network;
    std::vector<qint64> waits;
    LogCapture log;
};

} // namespace

TEST_F(OpenRouterServiceTest, SendsTheExactRequestAndReturnsTheDecodedContent)
{
    FakeServer server({ok(R"({"question_1":true})")});
    OpenRouterService client = service(server.url() + QStringLiteral("/"));
    // PNG bytes still travel as image/jpeg.
    const QByteArray png("\x89PNG\r\n\x1a\n\x00\x01", 10);

    // The key, the model, the image bytes and the prompt all appear unchanged in the body; the
    // image is base64-encoded into a data URL.
    const json result = waitOrThrow(client.analyzePhoto(QStringLiteral("sk-secret-123"), kSchema,
                                                        QStringLiteral("meta-llama/llama-4-scout:free"), png,
                                                        QStringLiteral("Look.\n")));
    EXPECT_EQ(result.dump(), R"({"question_1":true})");

    const auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    const Received &request = received.front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/v1/chat/completions");
    // Keys appear in this exact order: model, messages, response_format. The text part comes
    // before the image part, and the schema is named photo_analysis and marked strict.
    const std::string expectedBody =
        R"({"model":"meta-llama/llama-4-scout:free","messages":[{"role":"user","content":[)"
        R"({"type":"text","text":"Look.\n"},)"
        R"({"type":"image_url","image_url":{"url":"data:image/jpeg;base64,iVBORw0KGgoAAQ=="}}]}],)"
        R"("response_format":{"type":"json_schema","json_schema":{"name":"photo_analysis","strict":true,"schema":)"
        + kSchema.dump() + "}}}";
    EXPECT_EQ(request.body, expectedBody);

    // Each header must occur exactly once; a missing one yields an empty string after the count
    // check fails.
    const auto header = [&](const char *name) {
        EXPECT_EQ(request.headers.count(name), 1u) << name;
        return request.headers.count(name) ? request.headers.find(name)->second : std::string();
    };
    EXPECT_EQ(header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(header("Authorization"), "Bearer sk-secret-123");
    EXPECT_EQ(header("HTTP-Referer"), "https://vistaline.example");
    EXPECT_EQ(header("X-Title"), "Vistaline Photo QA");

    EXPECT_EQ(log.messages(),
              (QStringList{QStringLiteral("INFO: Analyzing photo with model: meta-llama/llama-4-scout:free"),
                           QStringLiteral("INFO: Successfully analyzed photo")}));
    // The key appears in the Authorization header but never in the log, and a first-try success
    // triggers no pause.
    EXPECT_FALSE(log.containsText(QStringLiteral("sk-secret-123")));
    EXPECT_TRUE(waits.empty());
}

TEST_F(OpenRouterServiceTest, RetrySequences)
{
    const std::string choicesEmpty = R"({"choices":[]})";
    struct Case
    {
        const char *name;
        std::vector<FakeReply> replies;
        const char *error; // nullptr: succeeds
        std::vector<qint64> waits;
        size_t requests;
    };
    // There are three attempts in all. Failures without retry-after pause for 2 s, then 4 s. No
    // pause follows a third failure unless it is a 429, and a 429 without a usable retry-after
    // pauses 5 s. A date in retry-after also gives 5, a negative value or 0 gives no pause, and
    // 999999 is capped at 600. The error reported is the one from a 500 or 401, even when later
    // 429s follow.
    const std::vector<Case> cases = {
        {"three 401s", {{401, R"({"error":"no"})"}}, "Invalid OpenRouter API key", {2, 4}, 3},
        {"500 then two 429s",
         {{500, "upstream exploded"}, rateLimited("1"), rateLimited("1")},
         "OpenRouter API error (500): upstream exploded",
         {2, 1, 1},
         3},
        {"429 retry-after 1 then 200", {rateLimited("1"), ok(R"({"a":1})")}, nullptr, {1}, 2},
        {"three 429s without retry-after",
         {rateLimited(std::nullopt)},
         "Failed to analyze photo after 3 attempts",
         {5, 5, 5},
         3},
        {"retry-after as a date, header name in capitals",
         {rateLimited("Wed, 21 Oct 2015 07:28:00 GMT", "RETRY-AFTER"), ok("{}")},
         nullptr,
         {5},
         2},
        {"negative retry-after waits nothing", {rateLimited("-3"), ok("{}")}, nullptr, {}, 2},
        {"retry-after beyond the cap waits the cap", {rateLimited("999999"), ok("{}")}, nullptr, {600}, 2},
        {"empty choices three times", {{200, choicesEmpty}}, "Invalid response format from OpenRouter", {2, 4}, 3},
        {"content that is no JSON, then an answer", {ok("not json"), ok(R"({"b":2})")}, nullptr, {2}, 2},
        {"content that is a JSON array", {ok("[1]")}, "OpenRouter reply content is not a JSON object", {2, 4}, 3},
        {"401, then 429, then 429: the 401 stays remembered",
         {{401, ""}, rateLimited("0"), rateLimited("0")},
         "Invalid OpenRouter API key",
         {2},
         3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty waits list and its own server, so pauses and request
        // counts are not carried over.
        waits.clear();
        FakeServer server(c.replies);
        OpenRouterService client = service(server.url());
        EXPECT_EQ(analyzeError(client), c.error ? QString::fromLatin1(c.error) : QStringLiteral("<no error>"));
        EXPECT_EQ(waits, c.waits);
        EXPECT_EQ(server.received().size(), c.requests);
    }
}

// A reply body is read up to a limit far above any real answer, and an error
// body goes into the message (and the log of every attempt) only with its
// beginning, so neither an endless answer nor a huge error page floods them.
TEST_F(OpenRouterServiceTest, HugeBodiesAreCutOffAndErrorBodiesShownShort)
{
    OpenRouterTimings timings;
    timings.second = 1ms;
    timings.attemptTimeout = 5s;
    // 64 * 1024 = 65536, the number the error message quotes.
    timings.maxReplyBytes = 64 * 1024;
    {
        SCOPED_TRACE("an answer over the limit");
        std::string padded = R"({"question_1":true})";
        // The JSON is valid, but padding of 200 KiB pushes the reply past the limit. The failure
        // is retried, so three requests arrive.
        FakeServer server({ok(padded + std::string(200 * 1024, ' '))});
        OpenRouterService client(network, server.url(), QStringLiteral("https://vistaline.example"), timings);
        EXPECT_EQ(analyzeError(client), QStringLiteral("The reply is larger than the limit of 65536 bytes"));
        EXPECT_EQ(server.received().size(), 3u);
    }
    {
        SCOPED_TRACE("an error body of 20,000 characters");
        // 6 + 19994 = 20000 characters. The message keeps the first 500 characters (the tag plus
        // 494 'e'), then an ellipsis and the full length.
        const std::string body = "<html>" + std::string(20000 - 6, 'e');
        FakeServer server({{502, body, "text/html"}});
        OpenRouterService client(network, server.url(), QStringLiteral("https://vistaline.example"), timings);
        log.clear();
        const QString error = analyzeError(client);
        EXPECT_EQ(error, QStringLiteral("OpenRouter API error (502): <html>%1\u2026 (20000 characters in all)")
                             .arg(QString(500 - 6, QLatin1Char('e'))));
        // Per-attempt log lines must also stay short, not just the final message.
        for (const QString &line : log.lines())
            EXPECT_LT(line.size(), 1000) << line.left(80).toStdString();
    }
}

TEST_F(OpenRouterServiceTest, FailedAttemptsAreLoggedWithTheirNumber)
{
    // A 500, then a 429 asking for 2 s, then success. The 500 is logged with its attempt number;
    // the rate limit gets its own line with the wait.
    FakeServer server({{500, "boom"}, rateLimited("2"), ok("{}")});
    OpenRouterService client = service(server.url());
    EXPECT_EQ(analyzeError(client), "<no error>");
    EXPECT_EQ(
        log.messages(),
        (QStringList{
            QStringLiteral("INFO: Analyzing photo with model: m"),
            QStringLiteral("WARNING: Error analyzing photo, attempt 1/3: Exception: OpenRouter API error (500): boom"),
            QStringLiteral("WARNING: Rate limited. Waiting 2 seconds before retry..."),
            QStringLiteral("INFO: Successfully analyzed photo")}));
}

TEST_F(OpenRouterServiceTest, NetworkErrorsAndTimeouts)
{
    {
        // A refused connection also retries with pauses of 2 and 4 s, and each attempt is logged
        // as a network error.
        OpenRouterService client = service(closedPortUrl());
        EXPECT_EQ(analyzeError(client), "Network error: Connection refused");
        EXPECT_EQ(waits, (std::vector<qint64>{2, 4}));
        EXPECT_TRUE(log.messages().contains(
            QStringLiteral("WARNING: Network error, attempt 3/3: Exception: Network error: Connection refused")));
    }
    {
        waits.clear();
        // The reply comes after 400 ms while each attempt allows 50 ms, so all three attempts time
        // out. The message gives the timeout in seconds: 50 ms gives 0.05.
        FakeServer server({FakeReply(200, "{}", "application/json", 400ms)});
        OpenRouterTimings timings;
        timings.second = 1ms;
        timings.attemptTimeout = 50ms;
        OpenRouterService client(network, server.url(), QStringLiteral("https://vistaline.example"), timings);
        EXPECT_EQ(analyzeError(client), "Request to OpenRouter timed out after 0.05 seconds");
        EXPECT_EQ(server.received().size(), 3u);
    }
}

TEST_F(OpenRouterServiceTest, RefusesBeforeSending)
{
    FakeServer server({ok("{}")});
    OpenRouterService client = service(server.url());
    // An empty key fails at once, and testConnection with an empty key returns false.
    EXPECT_EQ(analyzeError(client, QString()), "OpenRouter API key is not configured");
    EXPECT_FALSE(waitOrThrow(client.testConnection(QString())));

    // Plain http to a host that is not loopback is refused before any request is sent.
    OpenRouterService plainHttp = service(QStringLiteral("http://openrouter.example"));
    EXPECT_EQ(analyzeError(plainHttp),
              "The OpenRouter base address must use https (plain http is allowed for loopback hosts only)");
    EXPECT_EQ(server.received().size(), 0u);
}

TEST_F(OpenRouterServiceTest, ErrorBodiesAreReadInTheirCharset)
{
    struct Case
    {
        std::string contentType;
        std::string body;
        const char *expected;
    };
    // text/plain without a charset reads byte E9 as in Latin-1. JSON and an explicit utf-8 charset
    // decode the two-byte form. All three lead to the same é.
    const Case cases[] = {
        {"text/plain", "caf\xe9", "OpenRouter API error (503): caf\u00e9"},
        {"application/json", "\"caf\xc3\xa9\"", "OpenRouter API error (503): \"caf\u00e9\""},
        {"text/plain; charset=utf-8", "caf\xc3\xa9", "OpenRouter API error (503): caf\u00e9"},
    };
    for (const Case &c : cases) {
        FakeServer server({{503, c.body, c.contentType}});
        OpenRouterService client = service(server.url());
        EXPECT_EQ(analyzeError(client), QString::fromUtf8(c.expected)) << c.contentType;
    }
}

TEST_F(OpenRouterServiceTest, KeyTest)
{
    struct Case
    {
        int status;
        bool accepted;
        const char *logLine;
    };
    // Only 200 accepts the key. 401 gets its own warning, while every other status, 429 included,
    // is logged with its code.
    const Case cases[] = {
        {200, true, "INFO: API key validated successfully"},
        {401, false, "WARNING: Invalid API key (401 Unauthorized)"},
        {403, false, "WARNING: Unexpected response code: 403"},
        {429, false, "WARNING: Unexpected response code: 429"},
    };
    for (const Case &c : cases) {
        log.clear();
        FakeServer server({{c.status, "{}"}});
        OpenRouterService client = service(server.url());
        EXPECT_EQ(waitOrThrow(client.testConnection(QStringLiteral("sk-key-test"))), c.accepted) << c.status;
        EXPECT_EQ(log.messages(), QStringList{QString::fromLatin1(c.logLine)});
        const auto received = server.received();
        // The key test sends exactly one request and never retries, even on 429. Its body is
        // fixed: a short prompt with max_tokens 1.
        ASSERT_EQ(received.size(), 1u) << "no retry";
        EXPECT_EQ(
            received.front().body,
            R"({"model":"meta-llama/llama-4-scout:free","messages":[{"role":"user","content":"hi"}],"max_tokens":1})");
        EXPECT_EQ(received.front().headers.find("Authorization")->second, "Bearer sk-key-test");
        EXPECT_EQ(received.front().headers.find("X-Title")->second, "Vistaline Photo QA");
        EXPECT_FALSE(log.containsText(QStringLiteral("sk-key-test")));
    }

    log.clear();
    // A refused connection makes the key test return false and log the reason instead of throwing.
    OpenRouterService refused = service(closedPortUrl());
    EXPECT_FALSE(waitOrThrow(refused.testConnection(QStringLiteral("k"))));
    EXPECT_EQ(log.messages(),
              QStringList{QStringLiteral("WARNING: Failed to test OpenRouter connection: Connection refused")});
}

// Cancel ends a pause at once, whatever its length, and the analysis fails
// without another attempt; the next analysis runs as usual.
TEST_F(OpenRouterServiceTest, CancelEndsAPauseAtOnce)
{
    FakeServer server({rateLimited("300"), ok("{}")});
    OpenRouterTimings timings;
    // Real one-second pauses, so a 300-second wait would stall the test unless cancel ends it.
    timings.second = 1s;
    OpenRouterService *client = nullptr;
    // The lambda is copied into timings before the service exists, so it reaches the service
    // through the pointer set just after construction.
    timings.onWait = [&](qint64 seconds) {
        waits.push_back(seconds);
        // A zero timer fires only once the event loop runs, which happens during the pause, so
        // cancel arrives while the service waits.
        QTimer::singleShot(0, [&] { client->cancel(); });
    };
    OpenRouterService real(network, server.url(), QStringLiteral("https://vistaline.example"), timings);
    client = &real;
    EXPECT_EQ(analyzeError(real), QStringLiteral("Analysis cancelled"));
    EXPECT_EQ(waits, std::vector<qint64>{300});
    // No second attempt follows the cancel.
    EXPECT_EQ(server.received().size(), 1u);
    // Only the 429 was popped, so this run gets ok("{}"). Its success shows the cancel does not
    // stick to later analyses.
    EXPECT_EQ(analyzeError(real), QStringLiteral("<no error>"));
}
