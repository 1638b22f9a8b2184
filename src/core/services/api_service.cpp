/*
 * Talks to the GIS web service through Qt's network access manager. Each request method checks for
 * a token (login excepted), builds its URL with _url and awaits _get, which runs one GET with an
 * exchange deadline, a size cap and, for photos written to a device, chunk-by-chunk writes. _get
 * turns each way an exchange can end (too large, write failure, deadline, abort, connection error,
 * non-200 status) into an AppError with its own text, checked in that order. JSON answers pass
 * through _bodyText and _decodeObject, and page and field answers hand a renewed token to
 * _refreshToken. Replies in flight are listed in _requests, and streamed photos also in
 * _downloads, so abortRequests and abortDownloads can reach them.
 */
#include "services/api_service.h"

#include "base/app_error.h"
#include "dtos/dto_json.h"
#include "platform/deployment_settings.h"
#include "platform/logging.h"

#include <QFileDevice>
#include <QFileInfo>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>

#include <qcoronetworkreply.h>

#include <QStorageInfo>

#include <cerrno>
#include <memory>

namespace {

// Writes the chunk whole; on failure, says why. A full disk often comes
// back without a text of its own ("Unknown error"), so it is named plainly.
std::optional<QString> writeFailure(QIODevice &sink, const QByteArray &chunk)
{
    // errno is cleared first so that a value left by an earlier call is not taken for this write's
    // cause.
    errno = 0;
    if (sink.write(chunk) == chunk.size())
        return std::nullopt;
    // Read at once, before QStorageInfo below can make calls of its own that change errno.
    const int code = errno;
    if (code == ENOSPC || code == EDQUOT)
        return QStringLiteral("The disk is full");
    // With no errno that names a full disk, the volume of a file sink is asked directly: no bytes
    // available there also counts as full.
    if (const auto *file = qobject_cast<const QFileDevice *>(&sink)) {
        const QStorageInfo storage(QFileInfo(file->fileName()).absolutePath());
        if (storage.isValid() && storage.isReady() && storage.bytesAvailable() == 0)
            return QStringLiteral("The disk is full");
    }
    // Any other failure keeps the device's own error text.
    return sink.errorString();
}

// Set on a reply by abortRequests or abortDownloads; _get reads it after the reply finishes to
// tell an abort from a connection failure.
const char *const kAbortedProperty = "vistalineAborted";
// The read buffer of a streamed reply, 1 MiB.
constexpr qint64 kPhotoReadBufferBytes = 1024 * 1024;
// Set on a reply by the exchange deadline before it aborts the reply, so _get reports a timeout
// rather than a cancel.
const char *const kTimedOutProperty = "vistalineTimedOut";

// A reply may still be inside one of its own signals when the awaiting
// coroutine resumes and ends, so it is never deleted on the spot.
struct DeleteLater
{
    void operator()(QNetworkReply *reply) const
    {
        if (reply)
            reply->deleteLater();
    }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, DeleteLater>;

// application/x-www-form-urlencoded: a space becomes "+", everything but
// letters, digits and "-._~*" is percent-encoded.
QByteArray formEncoded(const QString &text)
{
    // Example: "a b+c*" first becomes "a%20b%2Bc*", then "a+b%2Bc*"; a literal "+" is already %2B,
    // so the replace only touches spaces.
    QByteArray encoded = QUrl::toPercentEncoding(text, QByteArrayLiteral("*"));
    encoded.replace("%20", "+");
    return encoded;
}

// Statuses that Qt reports as errors of the exchange although the server
// answered them properly; they are mapped by status, not as failures of the
// connection.
bool isHttpStatusError(QNetworkReply::NetworkError error)
{
    // The two numeric ranges are the content and server error ranges of
    // QNetworkReply::NetworkError; _get treats them as an answered status only when a status code
    // is also present.
    const int code = static_cast<int>(error);
    return (code >= 201 && code <= 299) || (code >= 401 && code <= 499)
           || error == QNetworkReply::ProtocolInvalidOperationError;
}

} // namespace

ApiService::ApiService(QNetworkAccessManager &network, QString baseUrl, ApiLimits limits)
    : _network(network)
    , _baseUrl(std::move(baseUrl))
    , _limits(limits)
    , _context(std::make_unique<QObject>())
{
}

ApiService::~ApiService() = default;

QUrl ApiService::_url(const QString &path, const Query &query) const
{
    // The base URL goes through checkedBaseUrl on each call, not once in the constructor.
    const QUrl base = checkedBaseUrl(_baseUrl, QStringLiteral("GIS service base URL"));
    // The base loses its query and fragment and a trailing slash, so a path that starts with "/"
    // joins it with exactly one slash.
    QByteArray encoded = base.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::StripTrailingSlash).toEncoded();
    // Only "/" stays literal in the path; the ids in the paths are digits and pass unchanged.
    encoded += QUrl::toPercentEncoding(path, QByteArrayLiteral("/"));
    QByteArray queryText;
    // Pairs keep their order, and names and values are both form-encoded, so an "&" or "=" inside
    // a filter cannot split a pair.
    for (const auto &[name, value] : query) {
        if (!queryText.isEmpty())
            queryText += '&';
        queryText += formEncoded(name) + '=' + formEncoded(value);
    }
    if (!queryText.isEmpty())
        encoded += '?' + queryText;
    // The text is already fully encoded, so it is parsed strictly as it stands.
    return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

void ApiService::_requireToken() const
{
    if (!_token)
        throw AppError(QStringLiteral("Not authenticated. Please login first."));
}

QString ApiService::_redacted(QString text, const QUrl &url)
{
    // Each text form of the URL (plain, encoded, display) is replaced by the URL without its
    // query, since Qt's error texts may carry any of them, and the query holds the token or, at
    // login, the password.
    const QString bare = url.adjusted(QUrl::RemoveQuery).toString();
    for (const QString &form : {url.toString(), QString::fromUtf8(url.toEncoded()), url.toDisplayString()})
        text.replace(form, bare);
    // Whatever remains is masked by pattern: "token=abc&start=1" becomes "token=(hidden)&start=1";
    // a value ends at "&" or whitespace.
    static const QRegularExpression secrets(QStringLiteral("(token|password)=[^&\\s]*"),
                                            QRegularExpression::CaseInsensitiveOption);
    text.replace(secrets, QStringLiteral("\\1=(hidden)"));
    return text;
}

QString ApiService::_statusMessage(Operation operation, int status)
{
    // Service-specific meanings come first; a case that breaks falls to the generic text below.
    // For example, 411 at login gives "Invalid email or password", 411 for a photo gives "Download
    // photo failed: 411", and 404 for a page gives "Fetch attributes failed: 404".
    switch (status) {
    case 400:
        if (operation != Operation::Login)
            return QStringLiteral("Invalid token");
        break;
    case 403:
        if (operation != Operation::Login)
            return QStringLiteral("Unauthorized");
        break;
    case 404:
        if (operation == Operation::DownloadPhotoFile)
            return QStringLiteral("Photo not found");
        break;
    case 410:
        return QStringLiteral("Rate limit exceeded");
    case 411:
        if (operation == Operation::Login)
            return QStringLiteral("Invalid email or password");
        if (operation != Operation::DownloadPhotoFile)
            return QStringLiteral("Missing or invalid parameter");
        break;
    case 412:
        if (operation != Operation::Login)
            return QStringLiteral("Token expired or logged out");
        break;
    case 413:
        return QStringLiteral("Server error");
    default:
        break;
    }
    switch (operation) {
    case Operation::Login:
        return QStringLiteral("Login failed: %1").arg(status);
    case Operation::FetchAttributes:
        return QStringLiteral("Fetch attributes failed: %1").arg(status);
    case Operation::GetLayerFields:
        return QStringLiteral("Get layer fields failed: %1").arg(status);
    case Operation::DownloadPhotoFile:
        return QStringLiteral("Download photo failed: %1").arg(status);
    }
    // Reached only for a value outside the enumerators.
    return {};
}

QCoro::Task<ApiService::Answer> ApiService::_get(QUrl url, Operation operation, QIODevice *sink)
{
    QNetworkRequest request(url);
    // Qt ends the reply once no data has moved for idleTimeout, as a cancel; after the other
    // causes have been ruled out below, a cancel therefore means the idle limit.
    request.setTransferTimeout(static_cast<int>(_limits.idleTimeout.count()));
    // A redirect is answered like any status other than 200; following it
    // could carry the token in the query to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const bool photo = operation == Operation::DownloadPhotoFile;
    // Checked before anything is sent, so after abortRequests no new request starts; the flag is
    // checked again once the reply has finished.
    if (_aborted)
        throw AppError(photo ? QStringLiteral("Download aborted") : QStringLiteral("Request aborted"));
    ReplyPtr reply(_network.get(request));
    QNetworkReply *raw = reply.get();
    // Listed so that abortRequests can reach the reply; it is taken off the list again however the
    // reply ends.
    _requests.append(raw);

    // The idle limit above cannot end a trickle; this ends the whole exchange.
    const std::chrono::milliseconds exchangeLimit = operation == Operation::FetchAttributes ? _limits.pageTimeout
                                                    : photo                                 ? _limits.photoTimeout
                                                                                            : _limits.requestTimeout;
    // A local of the coroutine frame, so it stays alive until the reply has been awaited.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, raw, [raw] {
        // The reply is marked first and aborted on a later pass of the event loop, so the mark is
        // already there when the reply finishes.
        raw->setProperty(kTimedOutProperty, true);
        QMetaObject::invokeMethod(raw, &QNetworkReply::abort, Qt::QueuedConnection);
    });
    deadline.start(exchangeLimit);

    bool tooLarge = false;
    const qint64 sizeLimit = _sizeLimit(operation);
    // downloadProgress gives both the bytes received and the announced total, so an answer
    // announced above its limit is refused at the first signal. Example: with a limit of 1 MiB and
    // a Content-Length of 5 MiB, the reply is aborted before the body comes.
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw,
                     [raw, sizeLimit, &tooLarge](qint64 received, qint64 total) {
                         // tooLarge makes sure that only one abort is queued.
                         if (!tooLarge && (received > sizeLimit || total > sizeLimit)) {
                             tooLarge = true;
                             QMetaObject::invokeMethod(raw, &QNetworkReply::abort, Qt::QueuedConnection);
                         }
                     });

    QString writeError;
    qint64 written = 0;
    if (sink) {
        // Also listed in _downloads, so abortDownloads can end streamed photos without touching
        // pages.
        _downloads.append(raw);
        // The body is taken out as it comes; a bounded buffer makes the
        // transfer wait (and the sender with it) whenever it is not, so a
        // body refused at the limit stops coming instead of piling up
        // until the abort lands.
        raw->setReadBufferSize(kPhotoReadBufferBytes);
        const qint64 limit = sizeLimit;
        QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, sink, limit, &written, &writeError, &tooLarge] {
            // Nothing is written for a non-200 answer or after a failure; the data then stays
            // unread in the reply.
            if (!writeError.isEmpty() || tooLarge
                || raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
                return;
            const QByteArray chunk = raw->readAll();
            // Counted here, before writing: progress signals come later than
            // data, and a fast endless body would fill the disk meanwhile.
            if (written + chunk.size() > limit) {
                tooLarge = true;
                QMetaObject::invokeMethod(raw, &QNetworkReply::abort, Qt::QueuedConnection);
                return;
            }
            // A failed write ends the transfer; its reason is kept for the error thrown after the
            // reply finishes.
            if (const std::optional<QString> failure = writeFailure(*sink, chunk)) {
                writeError = *failure;
                QMetaObject::invokeMethod(raw, &QNetworkReply::abort, Qt::QueuedConnection);
                return;
            }
            // Only bytes that were written whole count toward the limit and toward the length
            // check after the reply ends.
            written += chunk.size();
        });
    }

    // Resumes once the reply has finished, whether by success, by error or by any of the aborts
    // above.
    co_await raw;

    deadline.stop();
    // Taken off the lists before any throw below, so neither list keeps a finished reply.
    _requests.removeAll(QPointer<QNetworkReply>(raw));
    if (sink)
        _downloads.removeAll(QPointer<QNetworkReply>(raw));

    const QVariant statusAttribute = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = raw->error();
    // The size, write and deadline aborts all end the reply as a cancel, so their own causes are
    // checked before the generic error handling, which would report a cancel as an idle timeout.
    if (tooLarge)
        throw AppError((photo ? QStringLiteral("The photo is larger than the limit of %1 bytes")
                              : QStringLiteral("The answer is larger than the limit of %1 bytes"))
                           .arg(QString::number(sizeLimit)));
    if (!writeError.isEmpty())
        throw AppError(QStringLiteral("Failed to write the photo file: %1").arg(writeError));
    if (raw->property(kTimedOutProperty).toBool())
        throw AppError(QStringLiteral("Request timed out: no complete answer within %1 ms").arg(exchangeLimit.count()));
    // Aborted by abortRequests, even when the answer was complete before the
    // abort reached the reply: a cancelled import keeps nothing of it.
    if (_aborted || (error != QNetworkReply::NoError && raw->property(kAbortedProperty).toBool()))
        throw AppError(photo ? QStringLiteral("Download aborted") : QStringLiteral("Request aborted"));
    // An error in the status ranges with a valid status code means the server answered; it goes on
    // to the status mapping instead of failing as a connection error.
    if (error != QNetworkReply::NoError && !(statusAttribute.isValid() && isHttpStatusError(error))) {
        if (error == QNetworkReply::OperationCanceledError)
            throw AppError(QStringLiteral("Request timed out: no data for %1 ms").arg(_limits.idleTimeout.count()));
        // Qt's error text can hold the URL with its token, so it is redacted before it goes into
        // the message.
        throw AppError(QStringLiteral("Connection failed: %1").arg(_redacted(raw->errorString(), url)));
    }

    Answer answer;
    answer.status = statusAttribute.toInt();
    answer.contentType = raw->header(QNetworkRequest::ContentTypeHeader).toString();

    QString statusLine;
    switch (operation) {
    case Operation::Login:
        statusLine = QStringLiteral("Login response status: %1");
        break;
    case Operation::FetchAttributes:
        statusLine = QStringLiteral("Fetch attributes response status: %1");
        break;
    case Operation::GetLayerFields:
        statusLine = QStringLiteral("Get layer fields response status: %1");
        break;
    case Operation::DownloadPhotoFile:
        statusLine = QStringLiteral("Download photo file response status: %1");
        break;
    }
    qCInfo(lcApi).noquote() << statusLine.arg(answer.status);

    // A non-200 body is never read; for a stream nothing was written, since readyRead skipped it.
    if (answer.status != 200)
        throw AppError(_statusMessage(operation, answer.status));

    // What readyRead did not take: the whole body of an answer held in memory, or for a stream the
    // tail that came with the finish.
    const QByteArray rest = raw->readAll();
    // A photo shorter than the length its headers announced was cut off,
    // whatever the network layer made of it: a close that arrives with the
    // headers can end the reply without an error. (Photos come unencoded;
    // an encoded body's length is not the announced one.)
    if (photo) {
        const QVariant announced = raw->header(QNetworkRequest::ContentLengthHeader);
        // Example: Content-Length 2000, with 1500 bytes streamed and 300 left, gives 1800, which
        // differs from 2000, so the photo fails as cut off.
        const qint64 received = written + rest.size();
        if (announced.isValid() && raw->rawHeader("Content-Encoding").isEmpty() && announced.toLongLong() != received)
            throw AppError(QStringLiteral("Connection failed: the photo ended after %1 of %2 bytes")
                               .arg(QString::number(received), QString::number(announced.toLongLong())));
    }
    if (sink) {
        if (!rest.isEmpty()) {
            // The tail is written the same way; since the reply has already finished, a failure
            // throws at once.
            if (const std::optional<QString> failure = writeFailure(*sink, rest))
                throw AppError(QStringLiteral("Failed to write the photo file: %1").arg(*failure));
        }
    } else {
        answer.body = rest;
    }
    co_return answer;
}

qint64 ApiService::_sizeLimit(Operation operation) const
{
    // Each kind of answer has its own cap from ApiLimits; photos take maxPhotoBytes through the
    // return after the switch.
    switch (operation) {
    case Operation::Login:
        return _limits.maxSignInBytes;
    case Operation::FetchAttributes:
        return _limits.maxPageBytes;
    case Operation::GetLayerFields:
        return _limits.maxFieldsBytes;
    case Operation::DownloadPhotoFile:
        break;
    }
    return _limits.maxPhotoBytes;
}

QString ApiService::_bodyText(const Answer &answer)
{
    // The first part of Content-Type is the media type, and the parts after ";" are its
    // parameters.
    const QStringList parts = answer.contentType.split(QLatin1Char(';'));
    const QString mimeType = parts.value(0).trimmed().toLower();
    QString charset;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString parameter = parts.at(i).trimmed();
        if (parameter.startsWith(QLatin1String("charset="), Qt::CaseInsensitive)) {
            // 8 is the length of "charset="; surrounding quotes are stripped, so charset="utf-8"
            // gives utf-8.
            charset = parameter.mid(8).trimmed();
            if (charset.size() >= 2 && charset.startsWith(QLatin1Char('"')) && charset.endsWith(QLatin1Char('"')))
                charset = charset.mid(1, charset.size() - 2);
        }
    }
    // With no charset given, a JSON body is read as UTF-8 and any other type as ISO-8859-1.
    if (charset.isEmpty())
        charset =
            mimeType == QLatin1String("application/json") ? QStringLiteral("UTF-8") : QStringLiteral("ISO-8859-1");

    QStringDecoder decoder(charset.toUtf8().constData());
    // An unknown charset name gives an invalid decoder and is refused rather than guessed.
    if (!decoder.isValid())
        throw AppError(QStringLiteral("Unsupported charset in the response: %1").arg(charset));
    QString text = decoder.decode(answer.body);
    // Bytes that are not valid in the charset fail the answer instead of being replaced.
    if (decoder.hasError())
        throw AppError(QStringLiteral("The response is not valid %1 text").arg(charset));
    return text;
}

nlohmann::ordered_json ApiService::_decodeObject(const Answer &answer)
{
    // The decoded text is encoded again as UTF-8, so a body in another charset reaches the parser
    // as UTF-8.
    const QByteArray utf8 = _bodyText(answer).toUtf8();
    nlohmann::ordered_json json;
    try {
        json = nlohmann::ordered_json::parse(utf8.constBegin(), utf8.constEnd());
    } catch (const nlohmann::json::exception &e) {
        throw AppError(QStringLiteral("Invalid JSON in the response: %1").arg(QString::fromUtf8(e.what())));
    }
    // Callers read members from an object, so an array or scalar at the top is refused, with its
    // kind named.
    if (!json.is_object())
        throw AppError(
            QStringLiteral("Unexpected response: expected a JSON object, got %1").arg(DtoJson::kindName(json)));
    return json;
}

void ApiService::_refreshToken(const nlohmann::ordered_json &answer)
{
    // With no apiToken, or an apiToken without a "token" text, the stored token stays as it was.
    const auto *apiToken = DtoJson::member(answer, "apiToken");
    if (!apiToken)
        return;
    DtoJson::requireObject(*apiToken, QStringLiteral("apiToken"));
    if (const auto token = DtoJson::optionalText(*apiToken, "token"))
        _token = *token;
}

QCoro::Task<AuthResponseDto> ApiService::login(QString email, QString password)
{
    try {
        // The credentials travel in the query of a GET; _redacted keeps the password out of error
        // texts.
        const QUrl url = _url(QStringLiteral("/auth/login"),
                              {{QStringLiteral("email"), email}, {QStringLiteral("password"), password}});
        qCInfo(lcApi).noquote() << QStringLiteral("Attempting login for: %1").arg(email);
        // Needs no token, and neither reads nor sets _token.
        const Answer answer = co_await _get(url, Operation::Login, nullptr);
        co_return AuthResponseDto::fromJson(_decodeObject(answer));
    } catch (const std::exception &e) {
        qCCritical(lcApi).noquote() << QStringLiteral("Login error: %1").arg(errorText(e));
        throw;
    }
}

QCoro::Task<AttributesResponseDto> ApiService::fetchAttributes(QString filterString, QString labelField, qint64 layerId,
                                                               QString primaryField, qint64 start)
{
    try {
        _requireToken();
        // The token travels in the query; start and limit choose the page, so with a limit of 50,
        // start 51 is the second page.
        const QUrl url = _url(QStringLiteral("/attributes/%1/unsorted").arg(layerId),
                              {{QStringLiteral("token"), *_token},
                               {QStringLiteral("filterString"), filterString},
                               {QStringLiteral("showAttachments"), QStringLiteral("yes")},
                               {QStringLiteral("skipGeometries"), QStringLiteral("true")},
                               {QStringLiteral("start"), QString::number(start)},
                               {QStringLiteral("limit"), QString::number(kPageLimit)}});
        // One multi-argument call: a chained arg() would substitute again
        // inside the filter, which holds the user's area label.
        qCInfo(lcApi).noquote() << QStringLiteral(
                                       "Fetching attributes for layer %1 with filter: %2 (start: %3, limit: %4)")
                                       .arg(QString::number(layerId), filterString, QString::number(start),
                                            QString::number(kPageLimit));
        const Answer answer = co_await _get(url, Operation::FetchAttributes, nullptr);
        const nlohmann::ordered_json json = _decodeObject(answer);
        // A renewed token in the answer replaces the stored one before the next request uses it.
        _refreshToken(json);
        co_return AttributesResponseDto::fromJson(json, layerId, labelField, primaryField);
    } catch (const std::exception &e) {
        qCCritical(lcApi).noquote() << QStringLiteral("Fetch attributes error: %1").arg(errorText(e));
        throw;
    }
}

QCoro::Task<QList<FieldInfoDto>> ApiService::getLayerFields(qint64 layerId)
{
    try {
        _requireToken();
        const QUrl url =
            _url(QStringLiteral("/params/layer/%1/fields").arg(layerId), {{QStringLiteral("token"), *_token}});
        qCInfo(lcApi).noquote() << QStringLiteral("Fetching layer fields for layer %1").arg(layerId);
        const Answer answer = co_await _get(url, Operation::GetLayerFields, nullptr);
        const nlohmann::ordered_json json = _decodeObject(answer);
        _refreshToken(json);
        QList<FieldInfoDto> fields;
        // If result or its fields list is absent, the list comes back empty; if either has the
        // wrong kind, DtoJson's require calls check it.
        if (const auto *result = DtoJson::member(json, "result")) {
            DtoJson::requireObject(*result, QStringLiteral("result"));
            if (const auto *list = DtoJson::member(*result, "fields")) {
                DtoJson::requireList(*list, QStringLiteral("\"fields\""));
                for (const auto &field : *list)
                    fields.append(FieldInfoDto::fromJson(field));
            }
        }
        co_return fields;
    } catch (const std::exception &e) {
        qCCritical(lcApi).noquote() << QStringLiteral("Get layer fields error: %1").arg(errorText(e));
        throw;
    }
}

QCoro::Task<QByteArray> ApiService::downloadPhotoFile(qint64 attachmentId, qint64 layerId, qint64 primaryId)
{
    try {
        _requireToken();
        // The path holds the layer, then the record, then the attachment.
        const QUrl url =
            _url(QStringLiteral("/attachments/file/%1/%2/%3").arg(layerId).arg(primaryId).arg(attachmentId),
                 {{QStringLiteral("token"), *_token}});
        qCInfo(lcApi).noquote() << QStringLiteral("Downloading photo file: layerId=%1, primaryId=%2, attachmentId=%3")
                                       .arg(layerId)
                                       .arg(primaryId)
                                       .arg(attachmentId);
        // Without a sink the whole body is held in memory, and only the progress check against
        // maxPhotoBytes bounds it.
        const Answer answer = co_await _get(url, Operation::DownloadPhotoFile, nullptr);
        co_return answer.body;
    } catch (const std::exception &e) {
        qCCritical(lcApi).noquote() << QStringLiteral("Download photo file error: %1").arg(errorText(e));
        throw;
    }
}

QCoro::Task<qint64> ApiService::downloadPhotoFileTo(qint64 attachmentId, qint64 layerId, qint64 primaryId,
                                                    QIODevice &sink)
{
    try {
        _requireToken();
        const QUrl url =
            _url(QStringLiteral("/attachments/file/%1/%2/%3").arg(layerId).arg(primaryId).arg(attachmentId),
                 {{QStringLiteral("token"), *_token}});
        qCInfo(lcApi).noquote() << QStringLiteral("Downloading photo file: layerId=%1, primaryId=%2, attachmentId=%3")
                                       .arg(layerId)
                                       .arg(primaryId)
                                       .arg(attachmentId);
        // The count is the sink's change of position, so it covers both streamed chunks and the
        // tail written after the finish: a position going from 0 to 4096 returns 4096.
        const qint64 before = sink.pos();
        co_await _get(url, Operation::DownloadPhotoFile, &sink);
        co_return sink.pos() - before;
    } catch (const std::exception &e) {
        qCCritical(lcApi).noquote() << QStringLiteral("Download photo file error: %1").arg(errorText(e));
        throw;
    }
}

void ApiService::abortRequests()
{
    // Atomic and set at once on the calling thread, so _get sees it at its next check even before
    // the queued loop below runs.
    _aborted = true;
    // Replies belong to the service's thread; the abort is carried out there.
    QMetaObject::invokeMethod(
        _context.get(),
        [this] {
            // _requests is read only on _context's thread, the same thread on which _get changes
            // it.
            for (const QPointer<QNetworkReply> &reply : std::as_const(_requests)) {
                if (!reply)
                    continue;
                // Marked before the abort so that _get reports an abort and not a connection
                // failure.
                reply->setProperty(kAbortedProperty, true);
                QMetaObject::invokeMethod(reply.data(), &QNetworkReply::abort, Qt::QueuedConnection);
            }
        },
        Qt::QueuedConnection);
}

void ApiService::abortDownloads()
{
    // Runs on the calling thread and does not set _aborted: later requests still go out, and a
    // photo that had already arrived whole is kept.
    for (const QPointer<QNetworkReply> &reply : std::as_const(_downloads)) {
        if (!reply)
            continue;
        reply->setProperty(kAbortedProperty, true);
        QMetaObject::invokeMethod(reply.data(), &QNetworkReply::abort, Qt::QueuedConnection);
    }
}
