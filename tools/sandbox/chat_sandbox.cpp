/*
 * Fakes a chat-completions endpoint on an httplib server. _handle tracks requests in flight,
 * sleeps for the set delay, checks headers, parses and records the body, checks its shape and the
 * API key, lets _strikeFault answer with the first fault still owed, and otherwise replies with a
 * completion whose content is deterministic JSON answers from answersFor. A body with max_tokens
 * is a key test answered with Hi; any other must be an analysis request with a text part, a Base64
 * JPEG data URL and a strict JSON schema. Counters and records sit behind _mutex because handlers
 * run on the server's threads.
 */
#include "sandbox/chat_sandbox.h"

#include <QCryptographicHash>
#include <QDateTime>

#include <httplib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using json = nlohmann::ordered_json;

// The only accepted image form; the prefix check is case-sensitive and allows JPEG only.
constexpr const char *kDataUrlPrefix = "data:image/jpeg;base64,";

// A request the sandbox refuses, with the reason for the body of a 400.
struct BadRequest
{
    // Thrown by the checks below and turned by _handle into a 400 whose message is "Bad request: "
    // plus this text.
    std::string message;
};

// The parts of an analysis request that shape the reply: the model is echoed back, and the decoded
// image and the schema seed and list the answers.
struct AnalysisRequest
{
    std::string model;
    QByteArray imageBytes;
    json schema;
};

// Writes {"error": {"message", "code"}} with code equal to the HTTP status; ordered_json keeps
// message ahead of code.
void sendError(httplib::Response &response, int status, const std::string &message)
{
    json error = json::object();
    error["message"] = message;
    error["code"] = status;
    json body = json::object();
    body["error"] = std::move(error);
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

std::string keysOf(const json &object)
{
    std::string keys;
    for (const auto &item : object.items())
        keys += (keys.empty() ? "" : ", ") + item.key();
    return keys;
}

// Checks both the set and the order of keys, which ordered_json keeps as parsed: for the body,
// {"messages", "model", "max_tokens"} fails as surely as a missing or extra key. A non-object
// fails before any key is read.
void requireKeys(const json &object, const std::vector<std::string> &expected, const std::string &what)
{
    if (!object.is_object())
        throw BadRequest{what + " must be a JSON object"};
    std::vector<std::string> actual;
    for (const auto &item : object.items())
        actual.push_back(item.key());
    if (actual != expected) {
        std::string wanted;
        for (const auto &key : expected)
            wanted += (wanted.empty() ? "" : ", ") + key;
        throw BadRequest{what + " must have exactly the members " + wanted
                         + " (in this order); got: " + keysOf(object)};
    }
}

// A missing key makes at() throw a json exception, which _handle also answers with a 400; an empty
// string fails like a non-string. The value is returned by reference into the caller's object.
const json &requireString(const json &object, const char *key, const std::string &what)
{
    const json &value = object.at(key);
    if (!value.is_string() || value.get<std::string>().empty())
        throw BadRequest{what + "." + key + " must be a non-empty string"};
    return value;
}

// Compares JSON values, so true and "true" differ; the message prints the expected value as JSON,
// e.g. must be "user".
void requireEquals(const json &object, const char *key, const json &expected, const std::string &what)
{
    if (object.at(key) != expected)
        throw BadRequest{what + "." + key + " must be " + expected.dump()};
}

void checkHeaders(const httplib::Request &request)
{
    const std::string contentType = request.get_header_value("Content-Type");
    // Only the media type before any ';' is compared, trimmed and lowercased, so
    // "Application/JSON; charset=UTF-8" passes.
    const QByteArray mediaType = QByteArray::fromStdString(contentType).split(';').first().trimmed().toLower();
    if (mediaType != "application/json")
        throw BadRequest{"Content-Type must be application/json; got: \"" + contentType + "\""};
    // A Content-Type without a charset passes; one that names a charset passes only with utf-8, in
    // any letter case.
    const QByteArray charset = QByteArray::fromStdString(contentType).toLower();
    if (charset.contains("charset=") && !charset.contains("charset=utf-8"))
        throw BadRequest{"the body must be UTF-8; got Content-Type: \"" + contentType + "\""};
    const std::string authorization = request.get_header_value("Authorization");
    // Needs the prefix and at least one character after it: "Bearer " alone is 7 characters and
    // fails. _handle later takes the key from index 7.
    if (authorization.rfind("Bearer ", 0) != 0 || authorization.size() <= 7)
        throw BadRequest{"Authorization header must be \"Bearer <API key>\""};
    // Both headers must be present and non-empty; their values are not checked.
    for (const char *header : {"HTTP-Referer", "X-Title"}) {
        if (request.get_header_value(header).empty())
            throw BadRequest{std::string(header) + " header is missing"};
    }
}

// Accepts only a flat object schema: exact top-level keys in order, additionalProperties false, at
// least one property of type boolean, string, number or integer, enum only on strings, and
// required names that are all properties; required may be empty or leave properties out.
void checkSchema(const json &schema)
{
    const std::string what = "response_format.json_schema.schema";
    requireKeys(schema, {"type", "properties", "required", "additionalProperties"}, what);
    requireEquals(schema, "type", "object", what);
    requireEquals(schema, "additionalProperties", false, what);
    const json &properties = schema.at("properties");
    if (!properties.is_object() || properties.empty())
        throw BadRequest{what + ".properties must be a non-empty object"};
    for (const auto &item : properties.items()) {
        const std::string where = what + ".properties." + item.key();
        const json &property = item.value();
        if (!property.is_object() || !property.contains("type") || !property.at("type").is_string())
            throw BadRequest{where + " must be an object with a type"};
        const std::string type = property.at("type").get<std::string>();
        if (type != "boolean" && type != "string" && type != "number" && type != "integer")
            throw BadRequest{where + ".type \"" + type + "\" is not supported"};
        if (property.contains("enum")) {
            const json &options = property.at("enum");
            if (type != "string" || !options.is_array() || options.empty())
                throw BadRequest{where + ".enum must be a non-empty array of strings on a string property"};
            for (const json &option : options) {
                if (!option.is_string())
                    throw BadRequest{where + ".enum must hold strings only"};
            }
        }
    }
    const json &required = schema.at("required");
    if (!required.is_array())
        throw BadRequest{what + ".required must be an array"};
    for (const json &key : required) {
        if (!key.is_string() || !properties.contains(key.get<std::string>()))
            throw BadRequest{what + ".required names " + key.dump() + ", which is not a property"};
    }
}

// Key test: {model, messages: [{role: user, content: text}], max_tokens}.
void checkKeyTest(const json &body)
{
    requireKeys(body, {"model", "messages", "max_tokens"}, "the body");
    requireString(body, "model", "body");
    const json &messages = body.at("messages");
    if (!messages.is_array() || messages.size() != 1)
        throw BadRequest{"body.messages must be an array of one message"};
    requireKeys(messages.at(0), {"role", "content"}, "body.messages[0]");
    requireEquals(messages.at(0), "role", "user", "body.messages[0]");
    requireString(messages.at(0), "content", "body.messages[0]");
    if (!body.at("max_tokens").is_number_integer() || body.at("max_tokens").get<long long>() < 1)
        throw BadRequest{"body.max_tokens must be a positive integer"};
}

AnalysisRequest checkAnalysis(const json &body)
{
    requireKeys(body, {"model", "messages", "response_format"}, "the body");
    AnalysisRequest parsed;
    parsed.model = requireString(body, "model", "body").get<std::string>();

    const json &messages = body.at("messages");
    if (!messages.is_array() || messages.size() != 1)
        throw BadRequest{"body.messages must be an array of one message"};
    const json &message = messages.at(0);
    requireKeys(message, {"role", "content"}, "body.messages[0]");
    requireEquals(message, "role", "user", "body.messages[0]");
    const json &content = message.at("content");
    // The text part must come first and the image second; the reverse order fails the key check of
    // content[0].
    if (!content.is_array() || content.size() != 2)
        throw BadRequest{"body.messages[0].content must be an array of two parts: the text, then the image"};

    requireKeys(content.at(0), {"type", "text"}, "body.messages[0].content[0]");
    requireEquals(content.at(0), "type", "text", "body.messages[0].content[0]");
    requireString(content.at(0), "text", "body.messages[0].content[0]");

    requireKeys(content.at(1), {"type", "image_url"}, "body.messages[0].content[1]");
    requireEquals(content.at(1), "type", "image_url", "body.messages[0].content[1]");
    requireKeys(content.at(1).at("image_url"), {"url"}, "body.messages[0].content[1].image_url");
    const std::string url =
        requireString(content.at(1).at("image_url"), "url", "body.messages[0].content[1].image_url").get<std::string>();
    if (url.rfind(kDataUrlPrefix, 0) != 0)
        throw BadRequest{std::string("the image URL must start with ") + kDataUrlPrefix};
    // AbortOnBase64DecodingErrors makes stray characters fail instead of being skipped, and an
    // empty payload fails too.
    const auto decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromStdString(url.substr(std::strlen(kDataUrlPrefix))), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        throw BadRequest{"the image URL does not hold valid, non-empty Base64 data"};
    parsed.imageBytes = decoded.decoded;

    const json &format = body.at("response_format");
    requireKeys(format, {"type", "json_schema"}, "body.response_format");
    requireEquals(format, "type", "json_schema", "body.response_format");
    const json &jsonSchema = format.at("json_schema");
    requireKeys(jsonSchema, {"name", "strict", "schema"}, "body.response_format.json_schema");
    requireString(jsonSchema, "name", "body.response_format.json_schema");
    requireEquals(jsonSchema, "strict", true, "body.response_format.json_schema");
    checkSchema(jsonSchema.at("schema"));
    parsed.schema = jsonSchema.at("schema");
    return parsed;
}

// Wraps content as the single assistant choice; analysis answers arrive already dumped, so content
// is JSON text inside a JSON string. The id comes from the current millisecond, so two replies in
// the same millisecond share it.
json completion(const std::string &model, const std::string &content)
{
    json message = json::object();
    message["role"] = "assistant";
    message["content"] = content;
    json choice = json::object();
    choice["index"] = 0;
    choice["message"] = std::move(message);
    choice["finish_reason"] = "stop";

    json reply = json::object();
    reply["id"] = "gen-sandbox-" + QByteArray::number(QDateTime::currentMSecsSinceEpoch()).toStdString();
    reply["object"] = "chat.completion";
    reply["created"] = QDateTime::currentSecsSinceEpoch();
    reply["model"] = model;
    reply["choices"] = json::array({std::move(choice)});
    return reply;
}

// MD5 over the image, a zero byte, then the property name; the first eight digest bytes are read
// big-endian into the seed. The zero byte keeps image "ab" with key "c" apart from "a" with "bc",
// and the same image and key always give the same seed.
quint64 answerSeed(const QByteArray &imageBytes, const std::string &key)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(imageBytes);
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(QByteArray::fromStdString(key));
    const QByteArray digest = hash.result();
    quint64 seed = 0;
    for (int i = 0; i < 8; ++i)
        seed = (seed << 8) | static_cast<unsigned char>(digest.at(i));
    return seed;
}

} // namespace

// Reads NAME[:TIMES], or for rate-limit NAME[:RETRY[:TIMES]], where RETRY "-" or empty sends no
// Retry-After. E.g. "rate-limit:5:2" gives retryAfter "5" and times 2, "rate-limit:5" leaves times
// at its default, and "server-error:0" or "unauthorized:1:2" throws.
ChatFault ChatFault::parse(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    const QString name = parts.first();
    ChatFault fault;
    qsizetype timesAt = 1;
    if (name == QLatin1String("unauthorized")) {
        fault.kind = Kind::Unauthorized;
    } else if (name == QLatin1String("rate-limit")) {
        fault.kind = Kind::RateLimited;
        if (parts.size() > 1)
            fault.retryAfter = parts.at(1) == QLatin1String("-") ? QString() : parts.at(1);
        timesAt = 2;
    } else if (name == QLatin1String("server-error")) {
        fault.kind = Kind::ServerError;
    } else if (name == QLatin1String("empty-choices")) {
        fault.kind = Kind::EmptyChoices;
    } else if (name == QLatin1String("invalid-content")) {
        fault.kind = Kind::InvalidContent;
    } else if (name == QLatin1String("off-schema")) {
        fault.kind = Kind::OffSchema;
    } else {
        throw std::invalid_argument(
            QStringLiteral("Unknown chat fault \"%1\" (unauthorized, rate-limit, server-error, empty-choices, "
                           "invalid-content, off-schema)")
                .arg(name)
                .toStdString());
    }
    if (parts.size() > timesAt + 1)
        throw std::invalid_argument(QStringLiteral("Too many parts in chat fault \"%1\"").arg(text).toStdString());
    if (parts.size() == timesAt + 1) {
        bool ok = false;
        fault.times = parts.at(timesAt).toInt(&ok);
        if (!ok || fault.times < 1)
            throw std::invalid_argument(
                QStringLiteral("TIMES must be a positive integer in chat fault \"%1\"").arg(text).toStdString());
    }
    return fault;
}

// _strikes holds one use count per fault, at the same index as in _options.faults.
ChatSandbox::ChatSandbox(ChatSandboxOptions options)
    : _options(std::move(options))
    , _strikes(_options.faults.size(), 0)
{
}

// The handlers capture this, so the sandbox must outlive the server's use of them; other methods
// on kPath get a 400 naming the method rather than a 405.
void ChatSandbox::install(httplib::Server &server)
{
    server.Post(kPath,
                [this](const httplib::Request &request, httplib::Response &response) { _handle(request, response); });
    const auto wrongMethod = [](const httplib::Request &request, httplib::Response &response) {
        sendError(response, 400, request.method + " is not supported here; send a POST with a JSON body");
    };
    server.Get(kPath, wrongMethod);
    server.Put(kPath, wrongMethod);
    server.Patch(kPath, wrongMethod);
    server.Delete(kPath, wrongMethod);
}

int ChatSandbox::requestCount() const
{
    std::lock_guard lock(_mutex);
    return _requestCount;
}

QList<nlohmann::ordered_json> ChatSandbox::receivedBodies() const
{
    std::lock_guard lock(_mutex);
    return _bodies;
}

QList<std::chrono::steady_clock::time_point> ChatSandbox::arrivalTimes() const
{
    std::lock_guard lock(_mutex);
    return _arrivals;
}

// A request already sleeping keeps the delay it read; only later requests see the new one.
void ChatSandbox::setDelay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(_mutex);
    _options.delay = delay;
}

int ChatSandbox::maxConcurrentRequests() const
{
    std::lock_guard lock(_mutex);
    return _maxInFlight;
}

int ChatSandbox::requestsInFlight() const
{
    std::lock_guard lock(_mutex);
    return _inFlight;
}

// Gives each schema property a value from its own seed: boolean takes the low bit, number seed %
// 1000 / 10 (0.0 to 99.9), integer seed % 100, an enum the option at seed % size, and other
// strings two words. For seed 123: true, 12.3, 23, and "Looks rusted and intact" (words 3 and 2).
// A schema without a properties object gives {}.
nlohmann::ordered_json ChatSandbox::answersFor(const nlohmann::ordered_json &schema, const QByteArray &imageBytes)
{
    static const char *const kWords[] = {"clear", "weathered", "intact", "rusted",  "leaning",
                                         "clean", "cracked",   "faded",  "upright", "overgrown"};
    constexpr quint64 kWordCount = sizeof(kWords) / sizeof(kWords[0]);

    json answers = json::object();
    const auto properties = schema.find("properties");
    if (properties == schema.end() || !properties->is_object())
        return answers;
    for (const auto &item : properties->items()) {
        const quint64 seed = answerSeed(imageBytes, item.key());
        const json &property = item.value();
        const std::string type = property.value("type", std::string());
        if (type == "boolean") {
            answers[item.key()] = (seed & 1U) != 0;
        } else if (type == "number") {
            answers[item.key()] = static_cast<double>(seed % 1000U) / 10.0;
        } else if (type == "integer") {
            answers[item.key()] = static_cast<long long>(seed % 100U);
        } else if (property.contains("enum") && property.at("enum").is_array() && !property.at("enum").empty()) {
            const json &options = property.at("enum");
            answers[item.key()] = options.at(seed % options.size());
        } else {
            answers[item.key()] =
                std::string("Looks ") + kWords[seed % kWordCount] + " and " + kWords[(seed / kWordCount) % kWordCount];
        }
    }
    return answers;
}

// Strikes the first fault in list order whose count is below its times; a negative times never
// runs out. With faults unauthorized:1 and server-error:2, the first three valid requests get 401,
// 500, 500, then answers are normal. The count is taken under the lock before the case runs, so an
// off-schema fault struck by a key test still uses one of its times while returning false.
bool ChatSandbox::_strikeFault(httplib::Response &response, const json *schema, const QByteArray &imageBytes)
{
    const bool analysis = schema != nullptr;
    std::optional<ChatFault> struck;
    {
        std::lock_guard lock(_mutex);
        for (qsizetype i = 0; i < _options.faults.size(); ++i) {
            const ChatFault &fault = _options.faults.at(i);
            if (fault.times >= 0 && _strikes.at(i) >= fault.times)
                continue;
            ++_strikes[i];
            struck = fault;
            break;
        }
    }
    if (!struck)
        return false;
    switch (struck->kind) {
    case ChatFault::Kind::Unauthorized:
        sendError(response, 401, "No auth credentials found (sandbox fault)");
        return true;
    case ChatFault::Kind::RateLimited:
        if (!struck->retryAfter.isEmpty())
            response.set_header("Retry-After", struck->retryAfter.toStdString());
        sendError(response, 429, "Rate limit exceeded (sandbox fault)");
        return true;
    case ChatFault::Kind::ServerError:
        response.status = 500;
        response.set_content(_options.serverErrorBody.toStdString(), "application/json");
        return true;
    case ChatFault::Kind::EmptyChoices: {
        json reply = completion("sandbox", "");
        reply["choices"] = json::array();
        response.status = 200;
        response.set_content(reply.dump(), "application/json");
        return true;
    }
    case ChatFault::Kind::InvalidContent:
        response.status = 200;
        // Plain prose, not JSON, in place of the answers.
        response.set_content(completion("sandbox", analysis ? "I think the pole looks fine." : "Hi").dump(),
                             "application/json");
        return true;
    case ChatFault::Kind::OffSchema: {
        if (!analysis)
            return false;
        json answers = answersFor(*schema, imageBytes);
        for (auto &item : answers.items()) {
            if (!item.value().is_string())
                continue;
            const json &property = schema->at("properties").at(item.key());
            // Booleans and numbers keep their values; enum strings get a value outside the options
            // and free strings 100000 characters.
            item.value() = property.contains("enum") ? std::string("none of the options") : std::string(100000, 'x');
        }
        response.status = 200;
        response.set_content(completion("sandbox", answers.dump()).dump(), "application/json");
        return true;
    }
    }
    return false;
}

void ChatSandbox::_handle(const httplib::Request &request, httplib::Response &response)
{
    {
        std::lock_guard lock(_mutex);
        // Counted before the delay, so requests sleeping together raise the peak; Leave undoes the
        // count on every return path.
        _maxInFlight = std::max(_maxInFlight, ++_inFlight);
    }
    struct Leave
    {
        ChatSandbox &sandbox;
        ~Leave()
        {
            std::lock_guard lock(sandbox._mutex);
            --sandbox._inFlight;
        }
    } leave{*this};

    std::chrono::milliseconds delay;
    {
        std::lock_guard lock(_mutex);
        delay = _options.delay;
    }
    if (delay.count() > 0)
        std::this_thread::sleep_for(delay);

    json body;
    std::optional<AnalysisRequest> analysis;
    try {
        checkHeaders(request);
        body = json::parse(request.body, nullptr, false);
        if (body.is_discarded())
            throw BadRequest{"the body is not valid JSON"};
        {
            // Only requests that pass the header checks and parse as JSON are counted and
            // recorded, and they are recorded before their shape is checked, so a body later
            // refused with 400 still appears in receivedBodies().
            std::lock_guard lock(_mutex);
            ++_requestCount;
            if (_options.keepBodies)
                _bodies.append(body);
            _arrivals.append(std::chrono::steady_clock::now());
        }
        // A max_tokens member alone makes a key test; any other body, even a non-object, goes to
        // the analysis checks.
        if (body.is_object() && body.contains("max_tokens"))
            checkKeyTest(body);
        else
            analysis = checkAnalysis(body);
    } catch (const BadRequest &bad) {
        sendError(response, 400, "Bad request: " + bad.message);
        return;
    } catch (const nlohmann::json::exception &e) {
        sendError(response, 400, std::string("Bad request: ") + e.what());
        return;
    }

    // checkHeaders guarantees the Bearer prefix, so index 7 is the start of the key; the key is
    // compared only after the body checks, so a bad body gets 400 even with a wrong key.
    const std::string key = request.get_header_value("Authorization").substr(7);
    if (QString::fromStdString(key) != _options.apiKey) {
        sendError(response, 401, "Invalid API key");
        return;
    }
    // Faults strike only on requests that passed every check and carried the right key.
    if (_strikeFault(response, analysis ? &analysis->schema : nullptr, analysis ? analysis->imageBytes : QByteArray()))
        return;

    if (!analysis) {
        response.status = 200;
        response.set_content(completion(body.at("model").get<std::string>(), "Hi").dump(), "application/json");
        return;
    }
    const json answers = answersFor(analysis->schema, analysis->imageBytes);
    response.status = 200;
    response.set_content(completion(analysis->model, answers.dump()).dump(), "application/json");
}
