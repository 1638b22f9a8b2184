#include "sandbox/sandbox_gis.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <QRandomGenerator>

#include <cmath>

namespace {

using Json = nlohmann::ordered_json;

void sendJson(httplib::Response &response, int status, const Json &body)
{
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

void sendError(httplib::Response &response, int status, const char *message)
{
    sendJson(response, status, Json{{"error", {{"code", status}, {"message", message}}}});
}

QString parameter(const httplib::Request &request, const char *name)
{
    // httplib gives empty text for an absent parameter, which is why callers check has_param where
    // absence matters.
    return QString::fromStdString(request.get_param_value(name));
}

// Returns false when the parameter is absent or not an integer; on a failed parse value is still
// overwritten.
bool integerParameter(const httplib::Request &request, const char *name, qint64 &value)
{
    if (!request.has_param(name))
        return false;
    bool ok = false;
    value = QString::fromStdString(request.get_param_value(name)).toLongLong(&ok);
    return ok;
}

} // namespace

SandboxGis::SandboxGis(const SandboxOptions &options)
    : _options(options)
    , _dataset(options)
    , _photos(_dataset, options)
{
}

// The lambdas capture this, so the object must outlive the server's serving. The regex groups
// capture the signed ids that the handlers read from request.matches.
void SandboxGis::install(httplib::Server &server)
{
    const std::string base = kBasePath;
    server.Get(base + "/auth/login",
               [this](const httplib::Request &request, httplib::Response &response) { _login(request, response); });
    server.Get(
        base + R"(/attributes/(-?\d+)/unsorted)",
        [this](const httplib::Request &request, httplib::Response &response) { _attributes(request, response); });
    server.Get(base + R"(/params/layer/(-?\d+)/fields)",
               [this](const httplib::Request &request, httplib::Response &response) { _fields(request, response); });
    server.Get(base + R"(/attachments/file/(-?\d+)/(-?\d+)/(-?\d+))",
               [this](const httplib::Request &request, httplib::Response &response) { _photo(request, response); });
}

QString SandboxGis::issueToken()
{
    std::lock_guard lock(_mutex);
    // The counter, incremented under the mutex, makes each token's prefix unique; the random
    // suffix is 16 zero-padded hex digits.
    ++_tokensIssued;
    // Random, like a real session token, so no test can lean on its value.
    const QString token = QStringLiteral("sbx-%1-%2")
                              .arg(_tokensIssued)
                              .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
    // A new token starts with zero uses.
    _tokenCalls.insert(token, 0);
    return token;
}

QString SandboxGis::_refreshedToken()
{
    if (!_options.hasFault(SandboxFault::Kind::RefreshToken))
        return {};
    // The token already in use is not removed, so both the old and the new token keep working.
    return issueToken();
}

bool SandboxGis::_checkToken(const httplib::Request &request, httplib::Response &response)
{
    // Status 411 means the token is missing, 400 that it is unknown, and 412 that it has expired.
    if (!request.has_param("token")) {
        sendError(response, 411, "Missing or invalid parameter: token");
        return false;
    }
    const QString token = parameter(request, "token");
    std::lock_guard lock(_mutex);
    const auto it = _tokenCalls.find(token);
    if (it == _tokenCalls.end()) {
        sendError(response, 400, "Invalid token");
        return false;
    }
    // Counted before the expiry check, and rejected uses are counted too. With calls set to 3, the
    // fourth use and every later one fail.
    ++*it;
    if (const SandboxFault *expiry = _options.fault(SandboxFault::Kind::ExpireAfter); expiry && *it > expiry->calls) {
        sendError(response, 412, "Token expired or logged out");
        return false;
    }
    return true;
}

void SandboxGis::_login(const httplib::Request &request, httplib::Response &response)
{
    // Missing parameters and wrong credentials both answer 411. The email is trimmed and compared
    // without case; the password must match exactly.
    if (!request.has_param("email") || !request.has_param("password")) {
        sendError(response, 411, "Missing or invalid parameter");
        return;
    }
    const QString email = parameter(request, "email").trimmed();
    if (email.compare(_options.demoEmail, Qt::CaseInsensitive) != 0
        || parameter(request, "password") != _options.demoPassword) {
        sendError(response, 411, "Invalid email or password");
        return;
    }
    // Every successful login issues a new token; earlier tokens stay valid.
    const QString token = issueToken();
    Json answer = {
        {"result",
         {{"userId", 4711},
          {"userName", "demo"},
          {"firstName", "Demo"},
          {"lastName", "Inspector"},
          {"email", _options.demoEmail.toStdString()},
          {"subscription", "professional"},
          {"countryISO", "NL"}}},
        {"apiToken",
         {{"token", token.toStdString()},
          {"widgetToken", "widget-" + token.toStdString()},
          {"offlineToken", "offline-" + token.toStdString()},
          {"offlineDB", "demo.sqlite"}}},
    };
    sendJson(response, 200, answer);
}

void SandboxGis::_attributes(const httplib::Request &request, httplib::Response &response)
{
    if (!_checkToken(request, response))
        return;
    const qint64 layerId = QString::fromStdString(request.matches[1]).toLongLong();
    const SandboxLayer *layer = _dataset.layer(layerId);
    if (!layer) {
        sendError(response, 404, "Layer not found");
        return;
    }
    qint64 start = 0;
    qint64 limit = 0;
    // filterString must be present but may be empty; start is 1-based, and both start and limit
    // must be at least 1.
    if (!request.has_param("filterString") || !integerParameter(request, "start", start)
        || !integerParameter(request, "limit", limit) || start < 1 || limit < 1) {
        sendError(response, 411, "Missing or invalid parameter");
        return;
    }
    const bool withAttachments = parameter(request, "showAttachments") == QLatin1String("yes");

    const QList<const SandboxFeature *> matching = _dataset.matching(layerId, parameter(request, "filterString"));
    const qint64 total = matching.size();
    // Example: start 11, limit 10 and 25 matches give first 10 and last 20, so items 11 to 20 are
    // sent, currentPage 2 and totalPages 3. A start past the end sends no features.
    const qint64 first = start - 1;
    const qint64 last = std::min(total, first + limit);

    Json fields = Json::array();
    for (const SandboxField &field : layer->fields)
        fields.push_back({{"fieldName", field.name.toStdString()},
                          {"fieldCaption", field.caption.toStdString()},
                          {"fieldType", field.type.toStdString()}});
    Json features = Json::array();
    for (qint64 i = first; i < last; ++i) {
        const SandboxFeature *feature = matching.at(i);
        Json item = {{"type", "Feature"}, {"properties", feature->properties}};
        if (withAttachments)
            item["attachments"] = feature->attachments;
        features.push_back(item);
    }
    // This is a ceiling division; with no matches it gives 0 pages.
    const qint64 totalPages = total == 0 ? 0 : (total + limit - 1) / limit;
    Json answer = {
        {"result", {{"fields", fields}, {"geomResult", {{"type", "FeatureCollection"}, {"features", features}}}}},
        {"resultInfo",
         {{"startItemIndex", start},
          {"endItemIndex", last},
          {"currentPage", first / limit + 1},
          {"totalPages", totalPages},
          {"pageLength", limit},
          {"totalResults", total}}},
    };
    if (const QString token = _refreshedToken(); !token.isEmpty())
        answer["apiToken"] = {{"token", token.toStdString()}};
    sendJson(response, 200, answer);
}

void SandboxGis::_fields(const httplib::Request &request, httplib::Response &response)
{
    if (!_checkToken(request, response))
        return;
    const SandboxLayer *layer = _dataset.layer(QString::fromStdString(request.matches[1]).toLongLong());
    if (!layer) {
        sendError(response, 404, "Layer not found");
        return;
    }
    Json fields = Json::array();
    // Unlike the attributes answer, this one also carries each field's size and decimals.
    for (const SandboxField &field : layer->fields)
        fields.push_back({{"fieldName", field.name.toStdString()},
                          {"fieldCaption", field.caption.toStdString()},
                          {"fieldType", field.type.toStdString()},
                          {"fieldSize", field.size},
                          {"fieldDec", field.decimals}});
    Json answer = {{"result", {{"fields", fields}}}};
    if (const QString token = _refreshedToken(); !token.isEmpty())
        answer["apiToken"] = {{"token", token.toStdString()}};
    sendJson(response, 200, answer);
}

void SandboxGis::_photo(const httplib::Request &request, httplib::Response &response)
{
    if (!_checkToken(request, response))
        return;
    const qint64 layerId = QString::fromStdString(request.matches[1]).toLongLong();
    const qint64 primaryId = QString::fromStdString(request.matches[2]).toLongLong();
    const qint64 attachmentId = QString::fromStdString(request.matches[3]).toLongLong();
    const SandboxPhotoSpec *recipe = _dataset.photo(attachmentId);
    // All three path ids must agree with the recipe: a real attachment requested under another
    // layer or feature answers 404.
    if (!recipe || recipe->layerId != layerId || recipe->primaryId != primaryId) {
        sendError(response, 404, "Photo not found");
        return;
    }
    try {
        // Rendering may throw; the request then gets a 413 error body instead of image bytes.
        const QByteArray data = _photos.bytes(attachmentId);
        response.status = 200;
        response.set_content(data.constData(), static_cast<size_t>(data.size()), "image/jpeg");
    } catch (const std::exception &) {
        sendError(response, 413, "Server error");
    }
}
