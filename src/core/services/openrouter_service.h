#pragma once

#include "platform/app_identity.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>

#include <nlohmann/json.hpp>
#include <qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QTimer;

// Every wait of the chat-completions client. Tests shorten them.
struct OpenRouterTimings
{
    // The length of one second of the pauses between attempts and of the
    // server's retry-after wait.
    std::chrono::milliseconds second{1000};
    std::chrono::milliseconds attemptTimeout{std::chrono::seconds(120)};
    std::chrono::milliseconds keyTestTimeout{std::chrono::seconds(15)};
    // Told the length in (nominal) seconds of every pause and rate-limit
    // wait just before it starts.
    std::function<void(qint64 seconds)> onWait;
    // Told just before every request goes out.
    std::function<void()> onPost;
    // A reply body larger than this ends its transfer and fails the
    // attempt: far above any real answer, it keeps an endless or huge body
    // from taking the memory.
    qint64 maxReplyBytes = 32LL * 1024 * 1024;
};

// The client of the OpenRouter chat-completions API: one photo, one prompt
// and one JSON Schema per request, with retries; and the key test.
class OpenRouterService
{
public:
    static constexpr int kMaxAttempts = 3;
    static constexpr qint64 kDefaultRetryAfterSeconds = 5;
    // A server asking for a longer pause is waited this long (and told so
    // in the log): nobody waits days for a photo.
    static constexpr qint64 kMaxRetryAfterSeconds = 600;
    static constexpr const char *kEndpointPath = "/api/v1/chat/completions";
    static constexpr const char *kAppTitle = AppIdentity::kApplicationName;
    static constexpr const char *kKeyTestModel = "meta-llama/llama-4-scout:free";

    // baseUrl: the service's base address (https, or http to loopback);
    // refererUrl: sent as HTTP-Referer.
    OpenRouterService(QNetworkAccessManager &network, QString baseUrl, QString refererUrl,
                      OpenRouterTimings timings = {});
    ~OpenRouterService();
    OpenRouterService(const OpenRouterService &) = delete;
    OpenRouterService &operator=(const OpenRouterService &) = delete;

    // Checks a decoded reply; throws AppError when it does not fit.
    using ReplyCheck = std::function<void(const nlohmann::ordered_json &reply)>;

    // The decoded JSON object of the model's reply. Throws AppError. A reply
    // that `check` refuses is an attempt that failed, retried like content
    // that is not JSON.
    QCoro::Task<nlohmann::ordered_json> analyzePhoto(QString apiKey, nlohmann::ordered_json schema, QString model,
                                                     QByteArray imageBytes, QString prompt, ReplyCheck check = {});
    // True when the key is accepted; never throws.
    QCoro::Task<bool> testConnection(QString apiKey);
    // Ends every request and pause under way: each analysis then fails with
    // "Analysis cancelled". The ends happen on the next turn of the event
    // loop, never inside this call, so a caller may go on using state that
    // the ended analyses' callers own. Analyses started later run as usual.
    void cancel();

    // How much longer the server's last rate-limit answer asked us to hold
    // off (its retry-after from the moment it came); zero when nothing is
    // pending. A batch holds back new photos for that long.
    std::chrono::milliseconds rateLimitRemaining() const;
    // Returns once rateLimitRemaining() has run out, or at once on cancel().
    QCoro::Task<> waitOutRateLimit();

    // Qt opens at most six connections to one host per access manager;
    // requests beyond that go through further managers of this service.
    static constexpr int kRequestsPerNetwork = 6;

    static nlohmann::ordered_json buildAnalysisBody(const QString &model, const QByteArray &imageBytes,
                                                    const QString &prompt, const nlohmann::ordered_json &schema);
    static nlohmann::ordered_json buildKeyTestBody();
    // The object in choices[0].message.content of a status-200 reply body.
    static nlohmann::ordered_json parseAnalysisReply(const QString &bodyText);
    // The retry-after value in seconds: 5 when missing or not a decimal integer.
    static qint64 retryAfterSeconds(const QByteArray &headerValue, bool present);

private:
    // One finished HTTP exchange.
    struct Exchange
    {
        int status = 0;
        QString text; // the body decoded by the reply's charset
        bool hasRetryAfter = false;
        QByteArray retryAfter;
    };

    QNetworkRequest _request(const QString &apiKey) const;
    QCoro::Task<Exchange> _post(QNetworkRequest request, QByteArray body, std::chrono::milliseconds timeout);
    QCoro::Task<> _wait(qint64 seconds);
    QCoro::Task<> _pause(std::chrono::milliseconds duration);
    std::chrono::milliseconds _scaled(qint64 seconds) const;
    QNetworkAccessManager &_takeNetwork();
    void _releaseNetwork(QNetworkAccessManager *network);
    void _throwIfCancelled(quint64 generation) const;

    QNetworkAccessManager &_network;
    // The managers beyond _network, made when more requests are in flight
    // than one manager opens connections for; and the requests in flight on
    // each (the shared manager first).
    std::vector<std::unique_ptr<QNetworkAccessManager>> _moreNetworks;
    std::vector<int> _inFlight{0};
    std::chrono::steady_clock::time_point _rateLimitedUntil;
    QString _baseUrl;
    QString _refererUrl;
    OpenRouterTimings _timings;
    // What cancel() ends; the generation tells an analysis that it was.
    QList<QPointer<QTimer>> _pauses;
    QList<QPointer<QNetworkReply>> _requests;
    quint64 _cancelGeneration = 0;
};
