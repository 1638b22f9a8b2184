#pragma once

#include "sandbox/sandbox_server.h"

#include <QNetworkAccessManager>
#include <QString>

#include <httplib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <thread>

// Readable QString values in test failure messages.
inline void PrintTo(const QString &text, std::ostream *stream)
{
    *stream << '"' << text.toStdString() << '"';
}

// The sandbox GIS service on 127.0.0.1 for one test, with a small data set
// and small photos so that runs stay quick.
class SandboxFixture
{
public:
    // 2 layers × 12 features × 18 photos, 64×48 photos, seed 7.
    static SandboxOptions smallOptions();

    explicit SandboxFixture(SandboxOptions options = smallOptions(),
                            std::function<void(const SandboxRequest &)> observer = {});

    SandboxServer &server() { return _server; }
    SandboxGis &gis() { return _server.gis(); }
    QString baseUrl() const { return _server.gisBaseUrl(); }
    // A valid session token, as a sign-in would give.
    QString token();
    QNetworkAccessManager &network() { return _network; }

private:
    SandboxServer _server;
    QNetworkAccessManager _network;
};

// A bare loopback HTTP server for answers the sandbox would never give
// (malformed bodies, odd charsets, slow answers). Add routes, then start().
class FakeHttpServer
{
public:
    FakeHttpServer();
    ~FakeHttpServer();

    httplib::Server &http() { return _http; }
    void start();
    // "http://127.0.0.1:{port}/api/v1"
    QString baseUrl() const;
    int requestCount() const { return _requests; }
    std::string lastTarget() const;

private:
    httplib::Server _http;
    std::thread _thread;
    int _port = 0;
    std::atomic<int> _requests = 0;
    mutable std::mutex _mutex;
    std::string _lastTarget;
};
