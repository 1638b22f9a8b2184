#pragma once

#include "sandbox/sandbox_options.h"

#include <QList>
#include <QString>

#include <httplib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class SandboxGis;

// One request as the sandbox received it (tests check paths and the order
// of query parameters through `target`).
struct SandboxRequest
{
    QString method;
    QString path;
    QString target; // path and query exactly as sent
};

// A loopback HTTP server standing in for the remote services: the GIS
// routes, the faults of the options, and whatever other routes are added
// through http() before start(). Serves on a thread of its own, so tests can
// use it in-process while their own event loop runs.
class SandboxServer
{
public:
    explicit SandboxServer(SandboxOptions options = {});
    ~SandboxServer();
    SandboxServer(const SandboxServer &) = delete;
    SandboxServer &operator=(const SandboxServer &) = delete;

    // For adding routes (e.g. the chat-completions API); only before start().
    httplib::Server &http() { return *_http; }

    // Binds 127.0.0.1:port (0 picks a free port) and starts serving. Throws
    // std::runtime_error when the port cannot be bound.
    void start(int port = 0);
    void stop();
    int port() const { return _port; }
    // "http://127.0.0.1:{port}"
    QString url() const;
    // The GIS service base URL below url(): ".../api/v1".
    QString gisBaseUrl() const;

    const SandboxOptions &options() const { return _options; }
    SandboxGis &gis() { return *_gis; }

    QList<SandboxRequest> requests() const;
    void clearRequests();
    // Called on the server's thread as each request arrives, before it is
    // answered (tests use it to act at an exact point of a client's run).
    // Set it before start().
    void setRequestObserver(std::function<void(const SandboxRequest &)> observer) { _observer = std::move(observer); }

private:
    bool _applyFaults(const httplib::Request &request, httplib::Response &response);

    SandboxOptions _options;
    std::unique_ptr<httplib::Server> _http;
    std::unique_ptr<SandboxGis> _gis;
    std::thread _thread;
    std::atomic<bool> _listenEnded = false;
    int _port = 0;
    mutable std::mutex _mutex;
    QList<SandboxRequest> _requests;
    QList<int> _faultUses; // per fault of the options: times it has struck
    std::function<void(const SandboxRequest &)> _observer;
};
