/*
 * Drives the chat sandbox, a local HTTP server that answers chat-completion requests, both through
 * OpenRouterService and with raw httplib requests. The fixture's client points a service at a
 * ChatTestServer's URL. analyze sends one photo with the schema and prompt generated from
 * kQuestions and blocks on the result. analyzeError folds an AppError into its message so table
 * rows can compare one string. analysisBody builds the body the service itself sends, which the
 * shape checks mutate one field at a time, and ChatFault parsing of the fault option text is
 * tested on its own.
 */
#include "sandbox/chat_sandbox.h"

#include "support/chat_test_server.h"

#include "base/app_error.h"
#include "services/openrouter_service.h"
#include "support/wait_or_throw.h"
#include "utils/json_schema_generator.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <stdexcept>

namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Builds a question labelled "Question N" with a fixed prompt; options are set only when given,
// which kQuestions does just for the enum.
AnalysisQuestionEntity question(qint64 id, const char *type, std::optional<QStringList> options = std::nullopt)
{
    AnalysisQuestionEntity q;
    q.id = id;
    q.questionLabel = QStringLiteral("Question %1").arg(id);
    q.promptTemplate = QStringLiteral("Look at it.");
    q.answerType = QString::fromLatin1(type);
    q.enumOptions = std::move(options);
    return q;
}

// Six questions covering the four answer types, with boolean and number repeated under ids 5 and
// 6; index 1 is the enum and index 3 the text question, which the first test picks by position.
const QList<AnalysisQuestionEntity> kQuestions{
    question(1, "boolean"),
    question(2, "enum", QStringList{QStringLiteral("wood"), QStringLiteral("steel"), QStringLiteral("concrete")}),
    question(3, "number"),
    question(4, "text"),
    question(5, "boolean"),
    question(6, "number"),
};

class ChatSandboxTest : public ::testing::Test
{
protected:
    // Returns a service aimed at the server's URL, sending the referer the raw shape checks below
    // send as HTTP-Referer; attemptTimeout stays 5s unless a test shortens it, as the slow-server
    // case does with 30ms against a 300ms delay.
    OpenRouterService client(const ChatTestServer &server, std::chrono::milliseconds attemptTimeout = 5s)
    {
        OpenRouterTimings timings;
        timings.second = 1ms;
        timings.attemptTimeout = attemptTimeout;
        return OpenRouterService(network, server.url(), QStringLiteral("https://vistaline.example"), timings);
    }

    // Sends one analysis with the schema and prompt derived from kQuestions and blocks in
    // waitOrThrow, so a failed request surfaces here as an exception; the default key is the one a
    // default sandbox accepts.
    json analyze(OpenRouterService &service, const QByteArray &image,
                 const QString &key = QStringLiteral("sandbox-key"))
    {
        return waitOrThrow(service.analyzePhoto(key, JsonSchemaGenerator::generateSchema(kQuestions),
                                                QStringLiteral("test/model"), image,
                                                JsonSchemaGenerator::generatePrompt(kQuestions)));
    }

    // Returns the AppError message of a failed analysis of the bytes "photo", or "<no error>" on
    // success; any other exception escapes and fails the test.
    QString analyzeError(OpenRouterService &service, const QString &key = QStringLiteral("sandbox-key"))
    {
        try {
            analyze(service, QByteArray("photo"), key);
        } catch (const AppError &e) {
            return e.message();
        }
        return QStringLiteral("<no error>");
    }

    // Passed to every service that client builds in a test.
    QNetworkAccessManager network;
};

// A well-formed analysis request as the client sends it, for mutation.
json analysisBody()
{
    // Same model, prompt and schema as analyze, with the image bytes "photo"; the mutations below
    // index into this exact layout, so messages[0].content[1] must stay the image part.
    return OpenRouterService::buildAnalysisBody(QStringLiteral("test/model"), QByteArray("photo"),
                                                JsonSchemaGenerator::generatePrompt(kQuestions),
                                                JsonSchemaGenerator::generateSchema(kQuestions));
}

} // namespace

TEST_F(ChatSandboxTest, AnswersSatisfyTheSchemaAndDependOnImageAndKey)
{
    ChatTestServer server;
    OpenRouterService service = client(server);

    // The parsed map must hold all six answers, the enum's value must be one of its options, and
    // the text answer must not be empty.
    const json first = analyze(service, QByteArray("photo one bytes"));
    const AnswerMap answers = JsonSchemaGenerator::parseResponse(first, kQuestions);
    ASSERT_EQ(answers.size(), kQuestions.size());
    EXPECT_TRUE(
        kQuestions.at(1).enumOptions->contains(QString::fromStdString(answers.at(1).second.get<std::string>())));
    EXPECT_FALSE(answers.at(3).second.get<std::string>().empty());
    EXPECT_EQ(first.size(), kQuestions.size()) << "no extra members";

    // The same bytes give the same answers and other bytes different ones, so the answers are
    // derived from the image.
    EXPECT_EQ(analyze(service, QByteArray("photo one bytes")), first);
    EXPECT_NE(analyze(service, QByteArray("photo two bytes")), first);
    // Keyed by answer key too: the two booleans and the two numbers of one photo are drawn apart.
    EXPECT_EQ(ChatSandbox::answersFor(JsonSchemaGenerator::generateSchema(kQuestions), QByteArray("photo one bytes")),
              first);
    // answersFor runs locally, so only the three analyze calls reached the server.
    EXPECT_EQ(server.sandbox.requestCount(), 3);

    // testConnection succeeds only with the key the sandbox was started with.
    EXPECT_TRUE(waitOrThrow(service.testConnection(QStringLiteral("sandbox-key"))));
    EXPECT_FALSE(waitOrThrow(service.testConnection(QStringLiteral("other-key"))));
}

TEST_F(ChatSandboxTest, ChecksTheShapeOfEveryRequest)
{
    ChatTestServer server;
    // Talks to the server directly so that requests the service would never send still reach its
    // checks.
    httplib::Client raw("127.0.0.1", server.port());
    const httplib::Headers goodHeaders{{"Authorization", "Bearer sandbox-key"},
                                       {"HTTP-Referer", "https://vistaline.example"},
                                       {"X-Title", "Vistaline Photo QA"}};
    // Each row mutates a fresh well-formed body, header set and content type, then names the
    // expected status and a substring the reply body must contain.
    struct Case
    {
        const char *name;
        std::function<void(json &body, httplib::Headers &headers, std::string &contentType)> change;
        int status;
        const char *bodyMentions;
    };
    const Case cases[] = {
        {"well-formed", [](json &, httplib::Headers &, std::string &) {}, 200, "choices"},
        {"wrong key",
         [](json &, httplib::Headers &h, std::string &) { h.find("Authorization")->second = "Bearer nope"; }, 401,
         "Invalid API key"},
        {"no Bearer",
         [](json &, httplib::Headers &h, std::string &) { h.find("Authorization")->second = "sandbox-key"; }, 400,
         "Bearer"},
        {"no X-Title", [](json &, httplib::Headers &h, std::string &) { h.erase("X-Title"); }, 400, "X-Title"},
        {"form body", [](json &, httplib::Headers &, std::string &t) { t = "application/x-www-form-urlencoded"; }, 400,
         "Content-Type"},
        {"extra member", [](json &b, httplib::Headers &, std::string &) { b["temperature"] = 0; }, 400, "temperature"},
        {"members out of order",
         [](json &b, httplib::Headers &, std::string &) {
             // ordered_json keeps insertion order, so erasing model and inserting it again moves
             // it to the end.
             json model = b["model"];
             b.erase("model");
             b["model"] = model;
         },
         400, "in this order"},
        {"PNG data URL",
         [](json &b, httplib::Headers &, std::string &) {
             b["messages"][0]["content"][1]["image_url"]["url"] = "data:image/png;base64,cGhvdG8=";
         },
         400, "data:image/jpeg;base64,"},
        {"bad Base64",
         [](json &b, httplib::Headers &, std::string &) {
             b["messages"][0]["content"][1]["image_url"]["url"] = "data:image/jpeg;base64,***";
         },
         400, "Base64"},
        {"schema as a string",
         [](json &b, httplib::Headers &, std::string &) {
             // dump replaces the schema object with its JSON text, a string where an object
             // belongs.
             b["response_format"]["json_schema"]["schema"] = b["response_format"]["json_schema"]["schema"].dump();
         },
         400, "schema"},
        {"not strict",
         [](json &b, httplib::Headers &, std::string &) { b["response_format"]["json_schema"]["strict"] = false; }, 400,
         "strict"},
    };
    // Starting every row from analysisBody and goodHeaders keeps one row's mutation from leaking
    // into the next.
    for (const Case &c : cases) {
        json body = analysisBody();
        httplib::Headers headers = goodHeaders;
        std::string contentType = "application/json; charset=utf-8";
        c.change(body, headers, contentType);
        const auto result = raw.Post(ChatSandbox::kPath, headers, body.dump(), contentType.c_str());
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->status, c.status) << c.name << ": " << result->body;
        EXPECT_NE(result->body.find(c.bodyMentions), std::string::npos) << c.name << ": " << result->body;
    }

    // A body that is not JSON at all, and a GET, are both refused with 400; the GET reply names
    // POST.
    const auto notJson = raw.Post(ChatSandbox::kPath, goodHeaders, "{", "application/json");
    ASSERT_TRUE(notJson);
    EXPECT_EQ(notJson->status, 400);
    const auto get = raw.Get(ChatSandbox::kPath, goodHeaders);
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 400);
    EXPECT_NE(get->body.find("POST"), std::string::npos);
}

// Each row starts its own sandbox with one fault and compares the message the client finally
// reports.
TEST_F(ChatSandboxTest, FaultsAsTheClientSeesThem)
{
    struct Case
    {
        const char *fault;
        const char *error;
    };
    // rate-limit:0 sets retryAfter to "0" and makes the client give up after three attempts;
    // server-error:2 carries a count of 2 and lets a later attempt succeed, hence "<no error>".
    const Case cases[] = {
        {"unauthorized", "Invalid OpenRouter API key"},
        {"rate-limit:0", "Failed to analyze photo after 3 attempts"},
        {"server-error", "OpenRouter API error (500): {\"error\":\"sandbox down\"}"},
        {"empty-choices", "Invalid response format from OpenRouter"},
        {"server-error:2", "<no error>"},
    };
    for (const Case &c : cases) {
        ChatSandboxOptions options;
        options.faults = {ChatFault::parse(QString::fromLatin1(c.fault))};
        // Body of the injected 500 reply, which the client quotes verbatim in its message.
        options.serverErrorBody = QStringLiteral(R"({"error":"sandbox down"})");
        ChatTestServer server(options);
        OpenRouterService service = client(server);
        EXPECT_EQ(analyzeError(service), QString::fromLatin1(c.error)) << c.fault;
    }

    ChatSandboxOptions invalid;
    invalid.faults = {ChatFault::parse(QStringLiteral("invalid-content"))};
    ChatTestServer invalidServer(invalid);
    OpenRouterService invalidClient = client(invalidServer);
    // Only the start of this message is checked.
    EXPECT_TRUE(analyzeError(invalidClient).startsWith(QStringLiteral("OpenRouter reply content is not valid JSON")));

    ChatSandboxOptions slow;
    slow.delay = 300ms;
    ChatTestServer slowServer(slow);
    OpenRouterService impatient = client(slowServer, 30ms);
    EXPECT_TRUE(analyzeError(impatient).contains(QStringLiteral("timed out")));

    ChatSandboxOptions otherKey;
    // A sandbox started with its own key refuses the default sandbox-key and accepts sk-own.
    otherKey.apiKey = QStringLiteral("sk-own");
    ChatTestServer keyed(otherKey);
    OpenRouterService keyedClient = client(keyed);
    EXPECT_EQ(analyzeError(keyedClient), "Invalid OpenRouter API key");
    EXPECT_EQ(analyzeError(keyedClient, QStringLiteral("sk-own")), "<no error>");
}

TEST(ChatFault, ParsesTheOptionText)
{
    // After the kind, rate-limit takes retryAfter then times; "-" leaves retryAfter empty, no
    // count gives times -1, and other kinds take the count as their first field.
    const ChatFault limited = ChatFault::parse(QStringLiteral("rate-limit:7:2"));
    EXPECT_EQ(limited.kind, ChatFault::Kind::RateLimited);
    EXPECT_EQ(limited.retryAfter, "7");
    EXPECT_EQ(limited.times, 2);
    EXPECT_TRUE(ChatFault::parse(QStringLiteral("rate-limit:-")).retryAfter.isEmpty());
    EXPECT_EQ(ChatFault::parse(QStringLiteral("unauthorized")).times, -1);
    EXPECT_EQ(ChatFault::parse(QStringLiteral("empty-choices:3")).times, 3);

    // Rejected: empty text, an unknown kind, a zero or non-numeric count, and more fields than
    // unauthorized takes.
    for (const char *bad : {"", "teapot", "server-error:0", "server-error:x", "unauthorized:1:2"})
        EXPECT_THROW(ChatFault::parse(QString::fromLatin1(bad)), std::invalid_argument) << bad;
}
