#pragma once

#include "sandbox/sandbox_dataset.h"
#include "sandbox/sandbox_options.h"
#include "sandbox/sandbox_photos.h"

#include <QHash>
#include <QString>

#include <mutex>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

// The GIS service's four calls on the sandbox: sign-in with the demo
// account, attribute pages, layer fields and photo files, with session
// tokens, token refresh and expiry as the options ask.
class SandboxGis
{
public:
    static constexpr const char *kBasePath = "/api/v1";

    explicit SandboxGis(const SandboxOptions &options);

    void install(httplib::Server &server);

    // A fresh valid session token, as a sign-in would give.
    QString issueToken();
    const SandboxDataset &dataset() const { return _dataset; }
    SandboxPhotos &photos() { return _photos; }

private:
    // Answers the token check itself and returns false when the call may
    // not go on.
    bool _checkToken(const httplib::Request &request, httplib::Response &response);
    void _login(const httplib::Request &request, httplib::Response &response);
    void _attributes(const httplib::Request &request, httplib::Response &response);
    void _fields(const httplib::Request &request, httplib::Response &response);
    void _photo(const httplib::Request &request, httplib::Response &response);
    // With the refresh-token fault, a new token for the answer.
    QString _refreshedToken();

    const SandboxOptions &_options;
    SandboxDataset _dataset;
    SandboxPhotos _photos;
    std::mutex _mutex;
    QHash<QString, int> _tokenCalls; // valid token → calls made with it
    int _tokensIssued = 0;
};
