#pragma once

#include "base/local_file.h"
#include "dtos/attributes_response_dto.h"
#include "dtos/auth_response_dto.h"
#include "dtos/field_info_dto.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcorotask.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

class QIODevice;
class QObject;
class QNetworkAccessManager;
class QNetworkReply;

// Time limits of the GIS client; tests shorten them.
struct ApiLimits
{
    // A request during which no data moves for this long fails as timed out.
    std::chrono::milliseconds idleTimeout{60000};
    // A photo body larger than this is refused (and its transfer ended) the
    // moment its size shows, so an endless or huge answer cannot fill the
    // disk or the memory.
    qint64 maxPhotoBytes = LocalFile::kMaxPhotoBytes;
    // The other answers are read whole; one larger than its limit ends its
    // transfer the same way. The limits are far above any real answer (a
    // page of 50 records is a few hundred kilobytes).
    qint64 maxSignInBytes = 1LL * 1024 * 1024;
    qint64 maxPageBytes = 64LL * 1024 * 1024;
    qint64 maxFieldsBytes = 16LL * 1024 * 1024;
    // The whole exchange, from sending the request to the last byte of the
    // answer, per kind of request: a server that trickles a byte now and then
    // never trips the idle limit, but cannot keep a request alive past these.
    // A page is a few hundred kilobytes at most; a photo of up to
    // maxPhotoBytes still arrives in time at about 2 Mbit/s.
    std::chrono::milliseconds requestTimeout{120000}; // sign-in, layer fields
    std::chrono::milliseconds pageTimeout{300000};    // one attributes page
    std::chrono::milliseconds photoTimeout{900000};   // one photo file
};

// The client of the GIS web service: sign-in, attribute pages, layer fields
// and photo files, with the service's status codes turned into errors. Not
// shared: the session owns one and every import makes its own. The object
// must outlive the calls it has running.
class ApiService
{
public:
    // Records per attributes page; the import counts its pages by it.
    static constexpr int kPageLimit = 50;

    ApiService(QNetworkAccessManager &network, QString baseUrl, ApiLimits limits = {});
    ~ApiService();
    ApiService(const ApiService &) = delete;
    ApiService &operator=(const ApiService &) = delete;

    const std::optional<QString> &token() const { return _token; }
    void setToken(std::optional<QString> token) { _token = std::move(token); }

    QCoro::Task<AuthResponseDto> login(QString email, QString password);
    // One page of 50 records starting at the 1-based index `start`.
    QCoro::Task<AttributesResponseDto> fetchAttributes(QString filterString, QString labelField, qint64 layerId,
                                                       QString primaryField, qint64 start);
    QCoro::Task<QList<FieldInfoDto>> getLayerFields(qint64 layerId);
    QCoro::Task<QByteArray> downloadPhotoFile(qint64 attachmentId, qint64 layerId, qint64 primaryId);
    // Like downloadPhotoFile, but writes the body to `sink` chunk by chunk as
    // it arrives, so a photo is never held in memory whole. Nothing is written
    // unless the answer is 200. Returns the number of bytes written.
    QCoro::Task<qint64> downloadPhotoFileTo(qint64 attachmentId, qint64 layerId, qint64 primaryId, QIODevice &sink);
    // Makes every photo download still in flight fail soon (an import being
    // cancelled does not wait for photos it will not keep).
    void abortDownloads();
    // Ends every request in flight (pages, photos, any other) and refuses the
    // ones that follow: they fail with "Request aborted" ("Download aborted"
    // for photos). May be called from any thread; an import calls it when it
    // is cancelled, so it need not wait for a slow transfer to end.
    void abortRequests();

private:
    struct Answer
    {
        int status = 0;
        QByteArray body;
        QString contentType;
    };
    enum class Operation { Login, FetchAttributes, GetLayerFields, DownloadPhotoFile };

    using Query = QList<std::pair<QString, QString>>;

    QUrl _url(const QString &path, const Query &query) const;
    void _requireToken() const;
    QCoro::Task<Answer> _get(QUrl url, Operation operation, QIODevice *sink);
    static QString _statusMessage(Operation operation, int status);
    qint64 _sizeLimit(Operation operation) const;
    static QString _bodyText(const Answer &answer);
    static nlohmann::ordered_json _decodeObject(const Answer &answer);
    void _refreshToken(const nlohmann::ordered_json &answer);
    static QString _redacted(QString text, const QUrl &url);

    QNetworkAccessManager &_network;
    QString _baseUrl;
    ApiLimits _limits;
    std::optional<QString> _token;
    QList<QPointer<QNetworkReply>> _downloads;
    QList<QPointer<QNetworkReply>> _requests;
    std::atomic<bool> _aborted = false;
    // Lives on the thread that made the service; abortRequests ends the
    // replies there.
    std::unique_ptr<QObject> _context;
};
