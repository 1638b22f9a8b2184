/*
 * Sends photo-analysis and key-test requests to a chat-completions endpoint and turns the replies
 * into JSON objects or AppErrors. analyzePhoto builds the request body on a worker, then runs up
 * to kMaxAttempts attempts. Each attempt waits out the shared rate-limit deadline, posts through
 * _post, and then returns the parsed reply, records a 429 deadline, or pauses and retries. _post
 * spreads requests over several access managers and ends a reply on time-out, oversize or cancel,
 * marking the reason with a property. cancel() raises a generation counter that every analysis
 * compares after each await, and schedules the end of the tracked replies and pauses.
 */
#include "services/openrouter_service.h"

#include "base/app_error.h"
#include "base/work_pool.h"
#include "platform/deployment_settings.h"
#include "platform/logging.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

#include <qcoronetworkreply.h>
#include <qcorotimer.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <memory>
#include <optional>

namespace {

// A failure of the HTTP client itself (refused, unreachable, closed):
// no status code was received.
struct ClientError
{
    QString message;
};

// Deleter for unique_ptr that schedules deletion through the event loop instead of deleting at
// once, for objects whose own signal may still be running when their owner goes out of scope.
struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

// Dynamic properties set on a reply before it is aborted, so that _post can tell afterwards why
// the transfer ended; an abort alone looks the same in every case.
constexpr const char *kTimedOutProperty = "vistalineTimedOut";
constexpr const char *kCancelledProperty = "vistalineCancelled";

// No complete reply within the time limit.
struct TimeoutError
{
    QString message;
};

// Set by the download-progress handler once the size limit is crossed.
constexpr const char *kTooLargeProperty = "vistalineTooLarge";

// An error body goes into the message (and so the log) of every attempt:
// only its beginning, so a huge body cannot flood either.
QString errorExcerpt(const QString &body)
{
    // Example: a 1200-character body gives its first 500 characters, an ellipsis and "(1200
    // characters in all)".
    constexpr qsizetype kShown = 500;
    if (body.size() <= kShown)
        return body;
    return body.left(kShown) + QStringLiteral("\u2026 (%1 characters in all)").arg(QString::number(body.size()));
}

QString secondsText(std::chrono::milliseconds duration)
{
    // Milliseconds as decimal seconds for messages: 120000 gives "120", 1500 gives "1.5".
    return QString::number(static_cast<double>(duration.count()) / 1000.0);
}

// The charset parameter of a Content-Type value, or empty.
QByteArray charsetOf(const QByteArray &contentType)
{
    const QList<QByteArray> parts = contentType.split(';');
    // Starts at 1 because part 0 is the media type; a parameter without "=" or with another name
    // is passed over, and the name is matched case-insensitively.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts.at(i).trimmed();
        const qsizetype eq = part.indexOf('=');
        if (eq < 0 || part.left(eq).trimmed().toLower() != "charset")
            continue;
        QByteArray value = part.mid(eq + 1).trimmed();
        // Example: `application/json; charset="UTF-8"` yields UTF-8 without the quotes; a single
        // quote character is kept as it stands.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

// Reads the body in the charset its Content-Type names; an application/json
// reply without one is UTF-8, anything else without one Latin-1.
QString decodeBody(const QByteArray &body, const QByteArray &contentType)
{
    const QByteArray charset = charsetOf(contentType);
    if (charset.isEmpty()) {
        const QByteArray mediaType = contentType.split(';').first().trimmed().toLower();
        if (mediaType == "application/json")
            return QString::fromUtf8(body);
        return QString::fromLatin1(body);
    }
    QStringDecoder decoder(charset.constData());
    // A charset name that QStringDecoder does not know falls back to UTF-8, not to Latin-1.
    if (!decoder.isValid())
        return QString::fromUtf8(body);
    return decoder.decode(body);
}

} // namespace

// Only a reference to network is kept, so that manager must outlive the service.
OpenRouterService::OpenRouterService(QNetworkAccessManager &network, QString baseUrl, QString refererUrl,
                                     OpenRouterTimings timings)
    : _network(network)
    , _baseUrl(std::move(baseUrl))
    , _refererUrl(std::move(refererUrl))
    , _timings(std::move(timings))
{
}

// Defined here, where QNetworkAccessManager is a complete type, because the unique_ptrs in
// _moreNetworks need that to destroy it.
OpenRouterService::~OpenRouterService() = default;

nlohmann::ordered_json OpenRouterService::buildAnalysisBody(const QString &model, const QByteArray &imageBytes,
                                                            const QString &prompt, const nlohmann::ordered_json &schema)
{
    // The media type is always JPEG, whatever the file holds: the models
    // sniff the bytes, and the photo folder names every file .jpg.
    const std::string dataUrl = "data:image/jpeg;base64," + imageBytes.toBase64().toStdString();

    // ordered_json keeps keys in insertion order, so the dumped text has model, messages and
    // response_format in that order, with the text part before the image part.
    nlohmann::ordered_json textPart = nlohmann::ordered_json::object();
    textPart["type"] = "text";
    textPart["text"] = prompt.toStdString();

    nlohmann::ordered_json imageUrl = nlohmann::ordered_json::object();
    imageUrl["url"] = dataUrl;
    nlohmann::ordered_json imagePart = nlohmann::ordered_json::object();
    imagePart["type"] = "image_url";
    imagePart["image_url"] = std::move(imageUrl);

    nlohmann::ordered_json message = nlohmann::ordered_json::object();
    message["role"] = "user";
    message["content"] = nlohmann::ordered_json::array({std::move(textPart), std::move(imagePart)});

    // The caller's schema goes in unchanged under the fixed name photo_analysis.
    nlohmann::ordered_json jsonSchema = nlohmann::ordered_json::object();
    jsonSchema["name"] = "photo_analysis";
    jsonSchema["strict"] = true;
    jsonSchema["schema"] = schema;
    nlohmann::ordered_json responseFormat = nlohmann::ordered_json::object();
    responseFormat["type"] = "json_schema";
    responseFormat["json_schema"] = std::move(jsonSchema);

    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["model"] = model.toStdString();
    body["messages"] = nlohmann::ordered_json::array({std::move(message)});
    body["response_format"] = std::move(responseFormat);
    return body;
}

nlohmann::ordered_json OpenRouterService::buildKeyTestBody()
{
    nlohmann::ordered_json message = nlohmann::ordered_json::object();
    message["role"] = "user";
    message["content"] = "hi";
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["model"] = kKeyTestModel;
    body["messages"] = nlohmann::ordered_json::array({std::move(message)});
    // One token of output at most: the test only needs the status code, not an answer.
    body["max_tokens"] = 1;
    return body;
}

nlohmann::ordered_json OpenRouterService::parseAnalysisReply(const QString &bodyText)
{
    // Two parses: first the HTTP body, then the string in choices[0].message.content, which must
    // itself be a JSON object; each failure becomes an AppError, which analyzePhoto treats as a
    // failed attempt and retries.
    nlohmann::ordered_json data;
    try {
        data = nlohmann::ordered_json::parse(bodyText.toStdString());
    } catch (const nlohmann::json::exception &e) {
        throw AppError(QStringLiteral("OpenRouter reply is not valid JSON: %1").arg(QString::fromUtf8(e.what())));
    }
    if (!data.is_object())
        throw AppError(QStringLiteral("Invalid response format from OpenRouter"));
    const auto choices = data.find("choices");
    if (choices == data.end() || !choices->is_array() || choices->empty())
        throw AppError(QStringLiteral("Invalid response format from OpenRouter"));

    // Only the first choice is read; further choices are ignored.
    const nlohmann::ordered_json &choice = choices->front();
    const nlohmann::ordered_json *content = nullptr;
    if (choice.is_object()) {
        const auto message = choice.find("message");
        if (message != choice.end() && message->is_object()) {
            const auto found = message->find("content");
            if (found != message->end())
                content = &*found;
        }
    }
    // A missing message, a missing content, and a content of another type (null, array) all end
    // here with the same error.
    if (!content || !content->is_string())
        throw AppError(QStringLiteral("OpenRouter reply content is not a string"));

    nlohmann::ordered_json decoded;
    try {
        decoded = nlohmann::ordered_json::parse(content->get<std::string>());
    } catch (const nlohmann::json::exception &e) {
        throw AppError(
            QStringLiteral("OpenRouter reply content is not valid JSON: %1").arg(QString::fromUtf8(e.what())));
    }
    if (!decoded.is_object())
        throw AppError(QStringLiteral("OpenRouter reply content is not a JSON object"));
    return decoded;
}

qint64 OpenRouterService::retryAfterSeconds(const QByteArray &headerValue, bool present)
{
    if (!present)
        return kDefaultRetryAfterSeconds;
    bool ok = false;
    // Only a decimal integer is read: "30" gives 30, and a date fails to parse and gives 5; a
    // negative value such as "-3" is returned as it stands and later makes no wait, since _wait
    // returns at once for seconds <= 0.
    const qint64 value = QString::fromLatin1(headerValue).trimmed().toLongLong(&ok, 10);
    return ok ? value : kDefaultRetryAfterSeconds;
}

QNetworkRequest OpenRouterService::_request(const QString &apiKey) const
{
    QUrl url = checkedBaseUrl(_baseUrl, QStringLiteral("OpenRouter base address"));
    QString path = url.path();
    // Trailing slashes are cut so the endpoint is joined with exactly one: a base path "/base//"
    // becomes "/base/api/v1/chat/completions".
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QLatin1String(kEndpointPath));

    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", "application/json; charset=utf-8");
    request.setRawHeader("Authorization", "Bearer " + apiKey.toUtf8());
    request.setRawHeader("HTTP-Referer", _refererUrl.toUtf8());
    request.setRawHeader("X-Title", kAppTitle);
    // Each request on a connection of its own, closed once the reply is read.
    request.setRawHeader("Connection", "close");
    // HTTP/2 is turned off as well, so the request goes out as HTTP/1.1, where the Connection
    // header above applies.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    return request;
}

QCoro::Task<OpenRouterService::Exchange> OpenRouterService::_post(QNetworkRequest request, QByteArray body,
                                                                  std::chrono::milliseconds timeout)
{
    // The coroutine resumes inside the reply's finished signal (and, on a
    // time-out, inside abort()), so the reply and its timer may only go
    // through deleteLater.
    QNetworkAccessManager &network = _takeNetwork();
    if (_timings.onPost)
        _timings.onPost();
    std::unique_ptr<QNetworkReply, DeleteLater> reply(network.post(request, body));
    // The timer is a child of the reply, so the reply's deleteLater also takes the timer; on
    // expiry it marks the reply timed out and aborts it, which finishes the reply and resumes the
    // await below.
    auto *timer = new QTimer(reply.get());
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply.get(), [raw = reply.get()] {
        raw->setProperty(kTimedOutProperty, true);
        raw->abort();
    });
    timer->start(timeout);
    const qint64 limit = _timings.maxReplyBytes;
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [raw = reply.get(), limit](qint64 received, qint64 total) {
                         // total is -1 when the size is unknown, so then only received bytes
                         // count; the property makes sure the abort is queued once, even though
                         // progress keeps arriving until it runs.
                         if (!raw->property(kTooLargeProperty).toBool() && (received > limit || total > limit)) {
                             raw->setProperty(kTooLargeProperty, true);
                             QMetaObject::invokeMethod(raw, &QNetworkReply::abort, Qt::QueuedConnection);
                         }
                     });
    // Listed so that cancel() can reach it; removed as soon as the reply finishes.
    _requests.append(reply.get());
    co_await reply.get();
    // Released right after the await and before any throw below, so the manager's in-flight count
    // drops on every outcome.
    _releaseNetwork(&network);
    timer->stop();
    _requests.removeAll(QPointer<QNetworkReply>(reply.get()));

    // The flags are read before the status because an aborted reply may still carry the status of
    // headers that had arrived; in the other order a time-out would pass as a partial answer.
    if (reply->property(kCancelledProperty).toBool())
        throw AppError(QStringLiteral("Analysis cancelled"));

    if (reply->property(kTooLargeProperty).toBool())
        throw AppError(QStringLiteral("The reply is larger than the limit of %1 bytes").arg(QString::number(limit)));
    if (reply->property(kTimedOutProperty).toBool())
        throw TimeoutError{
            QStringLiteral("Request to OpenRouter timed out after %1 seconds").arg(secondsText(timeout))};
    // No status means no HTTP answer came at all; the client's error text becomes a ClientError,
    // which analyzePhoto logs as a network error.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw ClientError{reply->errorString()};

    Exchange exchange;
    exchange.status = status.toInt();
    exchange.text = decodeBody(reply->readAll(), reply->rawHeader("Content-Type"));
    // Header names are matched case-insensitively, and the first retry-after found is kept.
    for (const auto &[name, value] : reply->rawHeaderPairs()) {
        if (name.compare("retry-after", Qt::CaseInsensitive) == 0) {
            exchange.hasRetryAfter = true;
            exchange.retryAfter = value;
            break;
        }
    }
    co_return exchange;
}

std::chrono::milliseconds OpenRouterService::_scaled(qint64 seconds) const
{
    // A QTimer holds an int of milliseconds; longer waits are cut to that.
    const qint64 unit = std::max<qint64>(_timings.second.count(), 0);
    // Guards the multiplication: with a unit of 1000 ms, any wait above 2147483 seconds becomes
    // INT_MAX ms, and 600 s gives 600000 ms; a unit of 0 makes every wait 0 while the division
    // uses 1; negative seconds clamp to 0.
    const qint64 ms = seconds > INT_MAX / std::max<qint64>(unit, 1) ? INT_MAX : seconds * unit;
    return std::chrono::milliseconds(std::clamp<qint64>(ms, 0, INT_MAX));
}

QCoro::Task<> OpenRouterService::_wait(qint64 seconds)
{
    // Zero or negative waits return without telling onWait and without starting a timer.
    if (seconds <= 0)
        co_return;
    if (_timings.onWait)
        _timings.onWait(seconds);
    co_await _pause(_scaled(seconds));
}

QCoro::Task<> OpenRouterService::_pause(std::chrono::milliseconds duration)
{
    // A timer of its own, so that cancel() can end this pause at once.
    std::unique_ptr<QTimer, DeleteLater> timer(new QTimer);
    // Precise, so that the short scaled pauses are kept to the millisecond rather than given a
    // coarse timer's slack.
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    timer->start(static_cast<int>(std::clamp<qint64>(duration.count(), 0, INT_MAX)));
    // Listed for cancel(), which restarts it at 0 ms so that the await below resumes on the next
    // loop turn.
    _pauses.append(timer.get());
    co_await timer.get();
    _pauses.removeAll(QPointer<QTimer>(timer.get()));
}

std::chrono::milliseconds OpenRouterService::rateLimitRemaining() const
{
    // A default _rateLimitedUntil lies in the past, so the difference is negative and the result
    // is 0; ceil rounds up, so 0.3 ms left gives 1 ms, never 0 while time remains.
    const auto left = _rateLimitedUntil - std::chrono::steady_clock::now();
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(left), std::chrono::milliseconds(0));
}

QCoro::Task<> OpenRouterService::waitOutRateLimit()
{
    const quint64 generation = _cancelGeneration;
    // The remaining time is read again after each pause because another analysis's 429 can move
    // the deadline later meanwhile; a changed generation ends the loop even if time is left.
    for (std::chrono::milliseconds left = rateLimitRemaining(); left.count() > 0 && generation == _cancelGeneration;
         left = rateLimitRemaining())
        co_await _pause(left);
}

QNetworkAccessManager &OpenRouterService::_takeNetwork()
{
    std::size_t index = 0;
    // Picks the first manager with fewer than kRequestsPerNetwork requests in flight and adds one
    // only when all are full. Example: 6 on _network and 2 on the first extra manager picks index
    // 1, that extra manager. Nothing here removes a manager once made, so later bursts reuse them.
    while (index < _inFlight.size() && _inFlight[index] >= kRequestsPerNetwork)
        ++index;
    if (index == _inFlight.size()) {
        _moreNetworks.push_back(std::make_unique<QNetworkAccessManager>());
        _inFlight.push_back(0);
    }
    ++_inFlight[index];
    // Index 0 stands for the shared manager, so _inFlight[i] pairs with _moreNetworks[i - 1].
    return index == 0 ? _network : *_moreNetworks[index - 1];
}

void OpenRouterService::_releaseNetwork(QNetworkAccessManager *network)
{
    if (network == &_network) {
        --_inFlight[0];
        return;
    }
    // A pointer to none of the managers changes no count.
    for (std::size_t i = 0; i < _moreNetworks.size(); ++i) {
        if (_moreNetworks[i].get() == network) {
            --_inFlight[i + 1];
            return;
        }
    }
}

void OpenRouterService::cancel()
{
    ++_cancelGeneration;
    // The pause of a 429 belongs to the run that is ended; a new one starts
    // without it (and waits again if the service still refuses).
    _rateLimitedUntil = {};
    // Ending a pause or a request resumes the analysis that awaits it, and
    // that can finish the whole run, and free whatever its caller holds,
    // before control comes back here. The caller may be a Ctrl-C handler or
    // a button still at work on that state; so the ends are carried out from
    // the event loop, after the caller has returned. The generation above
    // already marks every answer of this run as cancelled.
    for (const QPointer<QTimer> &pause : std::as_const(_pauses)) {
        // A timer already deleted leaves a null QPointer and is skipped; start(0) makes a waiting
        // pause fire on the next loop turn.
        if (pause)
            QMetaObject::invokeMethod(
                pause.data(), [timer = pause.data()] { timer->start(0); }, Qt::QueuedConnection);
    }
    for (const QPointer<QNetworkReply> &request : std::as_const(_requests)) {
        // Only replies still running are flagged, so a finished reply keeps its own outcome; the
        // flag makes _post throw "Analysis cancelled" however the abort is reported.
        if (request && request->isRunning()) {
            request->setProperty(kCancelledProperty, true);
            QMetaObject::invokeMethod(request.data(), &QNetworkReply::abort, Qt::QueuedConnection);
        }
    }
}

void OpenRouterService::_throwIfCancelled(quint64 generation) const
{
    // Compares against the generation captured when the analysis started: any cancel() since then
    // ends it here, even one whose aborts have not run yet.
    if (_cancelGeneration != generation)
        throw AppError(QStringLiteral("Analysis cancelled"));
}

QCoro::Task<nlohmann::ordered_json> OpenRouterService::analyzePhoto(QString apiKey, nlohmann::ordered_json schema,
                                                                    QString model, QByteArray imageBytes,
                                                                    QString prompt, ReplyCheck check)
{
    if (apiKey.isEmpty())
        throw AppError(QStringLiteral("OpenRouter API key is not configured"));

    // Captured before the first await, so a cancel() during serialization is seen right after it.
    const quint64 generation = _cancelGeneration;
    const QNetworkRequest request = _request(apiKey);
    // A field photo is megabytes: its Base64 text and the JSON around it are
    // made on a worker, so that the GUI thread is not held up by them. The
    // text is the same for every attempt.
    auto serialize = [model, bytes = std::move(imageBytes), prompt, schema = std::move(schema)] {
        return QByteArray::fromStdString(buildAnalysisBody(model, bytes, prompt, schema).dump());
    };
    QCoro::Task<QByteArray> serializing = WorkPool::run(std::move(serialize));
    const QByteArray payload = co_await serializing;
    _throwIfCancelled(generation);
    qCInfo(lcOpenRouter).noquote() << QStringLiteral("Analyzing photo with model: %1").arg(model);

    // The error of the latest failed attempt, thrown when the attempts run out.
    std::optional<AppError> remembered;
    // Every pass, a 429 included, uses up one of the kMaxAttempts attempts, because continue still
    // advances the counter.
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        // No request goes out while a 429's retry-after runs, also for a
        // photo whose file was read and encoded before it came.
        co_await waitOutRateLimit();
        _throwIfCancelled(generation);
        bool failed = false;
        bool networkFailure = false;
        std::optional<qint64> rateLimitWait;
        try {
            const Exchange exchange = co_await _post(request, payload, _timings.attemptTimeout);
            // An answer that came in just as the run was cancelled is
            // dropped like the ones still on their way: after a cancel
            // nothing more is stored.
            _throwIfCancelled(generation);
            if (exchange.status == 200) {
                nlohmann::ordered_json result = parseAnalysisReply(exchange.text);
                // An AppError from check is caught below as well, so a refused reply is retried.
                if (check)
                    check(result);
                qCInfo(lcOpenRouter).noquote() << QStringLiteral("Successfully analyzed photo");
                co_return result;
            }
            // Thrown inside the try, so a 401 is caught below and retried like any other failed
            // attempt.
            if (exchange.status == 401)
                throw AppError(QStringLiteral("Invalid OpenRouter API key"));
            if (exchange.status == 429) {
                rateLimitWait = retryAfterSeconds(exchange.retryAfter, exchange.hasRetryAfter);
                // Example: a retry-after of 3600 is cut to 600 seconds, with a warning in the log.
                if (*rateLimitWait > kMaxRetryAfterSeconds) {
                    qCWarning(lcOpenRouter).noquote()
                        << QStringLiteral("Retry-after of %1 seconds is longer than %2 seconds; waiting %2 seconds")
                               .arg(QString::number(*rateLimitWait), QString::number(kMaxRetryAfterSeconds));
                    rateLimitWait = kMaxRetryAfterSeconds;
                }
                qCWarning(lcOpenRouter).noquote()
                    << QStringLiteral("Rate limited. Waiting %1 seconds before retry...").arg(*rateLimitWait);
                // The deadline only moves later, so a short retry-after cannot shorten a longer
                // one set by another analysis; waitOutRateLimit and rateLimitRemaining read it.
                _rateLimitedUntil =
                    std::max(_rateLimitedUntil, std::chrono::steady_clock::now() + _scaled(*rateLimitWait));
            } else {
                // Any other status becomes a failed attempt whose message holds at most 500
                // characters of the body.
                throw AppError(QStringLiteral("OpenRouter API error (%1): %2")
                                   .arg(QString::number(exchange.status), errorExcerpt(exchange.text)));
            }
        } catch (const ClientError &e) {
            failed = true;
            networkFailure = true;
            remembered = AppError(QStringLiteral("Network error: %1").arg(e.message));
        } catch (const TimeoutError &e) {
            failed = true;
            remembered = AppError(e.message);
        } catch (const AppError &e) {
            // This also catches the cancel errors thrown above and by _post; the generation check
            // after the catches throws them again.
            failed = true;
            remembered = e;
        } catch (const std::exception &e) {
            failed = true;
            remembered = AppError(errorText(e));
        }
        // A cancelled request is not retried.
        _throwIfCancelled(generation);
        // A 429 is not logged as a failed attempt and adds no backoff; the pause is the server's
        // retry-after, scaled.
        if (rateLimitWait) {
            co_await _wait(*rateLimitWait);
            _throwIfCancelled(generation);
            continue;
        }
        if (failed) {
            const QString lead =
                networkFailure ? QStringLiteral("Network error") : QStringLiteral("Error analyzing photo");
            qCWarning(lcOpenRouter).noquote()
                << QStringLiteral("%1, attempt %2/%3: %4")
                       .arg(lead, QString::number(attempt), QString::number(kMaxAttempts), remembered->text());
        }
        if (failed && attempt < kMaxAttempts) {
            // The backoff grows with the attempt: 2 seconds after the first, 4 after the second,
            // none after the last.
            co_await _wait(2 * static_cast<qint64>(attempt));
            _throwIfCancelled(generation);
        }
    }
    // remembered is empty only when every attempt ended in a 429, which leads to the generic
    // message.
    if (remembered)
        throw *remembered;
    throw AppError(QStringLiteral("Failed to analyze photo after %1 attempts").arg(kMaxAttempts));
}

QCoro::Task<bool> OpenRouterService::testConnection(QString apiKey)
{
    // An empty key is refused without a request.
    if (apiKey.isEmpty())
        co_return false;
    QString failure;
    try {
        // A single attempt with its own timeout and no rate-limit wait; any status other than 200
        // gives false.
        const Exchange exchange = co_await _post(_request(apiKey), QByteArray::fromStdString(buildKeyTestBody().dump()),
                                                 _timings.keyTestTimeout);
        if (exchange.status == 200) {
            qCInfo(lcOpenRouter).noquote() << QStringLiteral("API key validated successfully");
            co_return true;
        }
        if (exchange.status == 401) {
            qCWarning(lcOpenRouter).noquote() << QStringLiteral("Invalid API key (401 Unauthorized)");
            co_return false;
        }
        qCWarning(lcOpenRouter).noquote() << QStringLiteral("Unexpected response code: %1").arg(exchange.status);
        co_return false;
    } catch (const ClientError &e) {
        failure = e.message;
    } catch (const TimeoutError &e) {
        failure = e.message;
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    qCWarning(lcOpenRouter).noquote() << QStringLiteral("Failed to test OpenRouter connection: %1").arg(failure);
    co_return false;
}
