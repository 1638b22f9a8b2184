/*
 * Runs the sandbox server for one test, plus a bare httplib server on a loopback port with its own
 * listener thread. FakeHttpServer's pre-routing hook counts each request and records its target,
 * then returns Unhandled so routes added through http() still answer.
 */
#include "support/sandbox_fixture.h"

#include "sandbox/sandbox_gis.h"

#include <stdexcept>

SandboxOptions SandboxFixture::smallOptions()
{
    SandboxOptions options;
    options.seed = 7;
    options.featuresPerLayer = 12;
    options.photosPerLayer = 18;
    options.photoSize = QSize(64, 48);
    return options;
}

SandboxFixture::SandboxFixture(SandboxOptions options, std::function<void(const SandboxRequest &)> observer)
    : _server(std::move(options))
{
    // An empty observer is not passed on.
    if (observer)
        _server.setRequestObserver(std::move(observer));
    _server.start();
}

QString SandboxFixture::token()
{
    return _server.gis().issueToken();
}

FakeHttpServer::FakeHttpServer()
{
    _http.set_pre_routing_handler([this](const httplib::Request &request, httplib::Response &) {
        ++_requests;
        // lastTarget() reads the target from the test thread, hence the lock; the counter is
        // atomic instead.
        std::lock_guard lock(_mutex);
        _lastTarget = request.target;
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

FakeHttpServer::~FakeHttpServer()
{
    if (_thread.joinable()) {
        // stop() comes first, or the listener never returns and join() blocks.
        _http.stop();
        _thread.join();
    }
}

void FakeHttpServer::start()
{
    _port = _http.bind_to_any_port("127.0.0.1");
    if (_port <= 0)
        throw std::runtime_error("cannot bind a loopback port");
    _thread = std::thread([this] { _http.listen_after_bind(); });
    // Spinning until is_running() means requests sent right after start() find the server
    // listening.
    while (!_http.is_running())
        std::this_thread::yield();
}

QString FakeHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/api/v1").arg(_port);
}

std::string FakeHttpServer::lastTarget() const
{
    std::lock_guard lock(_mutex);
    return _lastTarget;
}
