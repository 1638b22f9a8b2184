#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <mutex>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

// One fault of the chat-completions stand-in, struck by well-formed
// requests with the right key:
//   unauthorized[:TIMES]                 401
//   rate-limit[:RETRY_AFTER[:TIMES]]     429 with that retry-after ("-": no header)
//   server-error[:TIMES]                 500 with a body
//   empty-choices[:TIMES]                200 with "choices": []
//   invalid-content[:TIMES]              200 whose content is not JSON
//   off-schema[:TIMES]                   200 with answers of the right types
//                                        outside the schema: an enum answer
//                                        none of its options, a text answer
//                                        of 100,000 characters
// Without TIMES the fault strikes every request.
struct ChatFault
{
    enum class Kind { Unauthorized, RateLimited, ServerError, EmptyChoices, InvalidContent, OffSchema };

    Kind kind = Kind::ServerError;
    QString retryAfter = QStringLiteral("1"); // empty: no retry-after header
    int times = -1;                           // -1: always

    // Throws std::invalid_argument with a message naming the bad part.
    static ChatFault parse(const QString &text);
};

struct ChatSandboxOptions
{
    QString apiKey = QStringLiteral("sandbox-key");
    // Tried in order: the first fault with strikes left answers the request.
    QList<ChatFault> faults;
    QString serverErrorBody = QStringLiteral(R"({"error":{"message":"Internal server error","code":500}})");
    // Added before every answer.
    std::chrono::milliseconds delay{0};
    // Keep each request's body for receivedBodies(); off for long runs
    // with large photos.
    bool keepBodies = true;
};

// Stands in for the chat-completions API on a loopback server: checks the
// shape of every request and answers an analysis request with content that
// satisfies the request's JSON Schema, the same for the same image bytes and
// answer key, so repeated runs agree and different photos differ.
class ChatSandbox
{
public:
    static constexpr const char *kPath = "/api/v1/chat/completions";

    explicit ChatSandbox(ChatSandboxOptions options = {});

    // Adds the route (and clear answers for other methods on it). The
    // sandbox must outlive the server's serving.
    void install(httplib::Server &server);

    // The answers for a JSON Schema of the analysis form: one value per
    // property, of the property's type (one of its options for an enum).
    static nlohmann::ordered_json answersFor(const nlohmann::ordered_json &schema, const QByteArray &imageBytes);

    // The delay before every answer from now on.
    void setDelay(std::chrono::milliseconds delay);

    int requestCount() const;
    // The decoded bodies of the requests received, in arrival order, and
    // when each was taken in (after the delay).
    QList<nlohmann::ordered_json> receivedBodies() const;
    QList<std::chrono::steady_clock::time_point> arrivalTimes() const;
    // The most requests that were being answered at one moment.
    int maxConcurrentRequests() const;
    // How many requests are being answered now (taken in, not yet answered).
    int requestsInFlight() const;

private:
    void _handle(const httplib::Request &request, httplib::Response &response);
    // schema: that of an analysis request, null for a key test.
    bool _strikeFault(httplib::Response &response, const nlohmann::ordered_json *schema, const QByteArray &imageBytes);

    ChatSandboxOptions _options;
    mutable std::mutex _mutex;
    QList<int> _strikes; // per fault: times it has struck
    QList<nlohmann::ordered_json> _bodies;
    QList<std::chrono::steady_clock::time_point> _arrivals;
    int _requestCount = 0;
    int _inFlight = 0;
    int _maxInFlight = 0;
};
