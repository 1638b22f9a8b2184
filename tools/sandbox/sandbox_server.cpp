/*
 * Runs a loopback HTTP server on its own thread for tests, recording every request and optionally
 * injecting faults before normal routing. The constructor hooks _applyFaults in as a pre-routing
 * handler and lets SandboxGis add its routes. start() binds, spawns the listening thread and waits
 * for it, and stop() ends and joins it. Each request is logged under the mutex, passed to the
 * observer, matched against the faults, delayed by the latency, and answered here only if a fault
 * strikes.
 */
#include "sandbox/sandbox_server.h"

#include "sandbox/sandbox_gis.h"

#include <QRegularExpression>

#include <stdexcept>

namespace {

// Enough workers that every connection a client keeps open, plus a few
// more, is served at once even with added latency.
constexpr size_t kWorkerThreads = 24;

} // namespace

SandboxServer::SandboxServer(SandboxOptions options)
    : _options(std::move(options))
    , _http(std::make_unique<httplib::Server>())
    , _gis(std::make_unique<SandboxGis>(_options))
{
    // One use counter per fault, at the same index as in _options.faults.
    _faultUses.fill(0, _options.faults.size());
    _http->new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    _http->set_keep_alive_max_count(1000);
    // Handled sends the injected fault and skips every route; Unhandled lets the GIS or added
    // routes answer.
    _http->set_pre_routing_handler([this](const httplib::Request &request, httplib::Response &response) {
        return _applyFaults(request, response) ? httplib::Server::HandlerResponse::Handled
                                               : httplib::Server::HandlerResponse::Unhandled;
    });
    _gis->install(*_http);
}

SandboxServer::~SandboxServer()
{
    stop();
}

void SandboxServer::start(int port)
{
    if (_thread.joinable())
        throw std::runtime_error("The sandbox is already running");
    // Port 0 lets httplib pick and return a free port, or a negative value on failure; an explicit
    // port yields itself or -1, so both failures reach the throw.
    const int bound =
        port == 0 ? _http->bind_to_any_port("127.0.0.1") : (_http->bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0)
        throw std::runtime_error("Cannot listen on 127.0.0.1:" + std::to_string(port));
    _port = bound;
    // Reset so the wait below doesn't exit on a flag left by an earlier run.
    _listenEnded = false;
    _thread = std::thread([this] {
        _http->listen_after_bind();
        _listenEnded = true;
    });
    // stop() only reaches a server that has entered its accept loop.
    while (!_http->is_running() && !_listenEnded)
        std::this_thread::yield();
}

void SandboxServer::stop()
{
    // Lets the destructor call this again after an explicit stop(), or when start() never ran.
    if (!_thread.joinable())
        return;
    _http->stop();
    _thread.join();
}

QString SandboxServer::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(_port);
}

QString SandboxServer::gisBaseUrl() const
{
    return url() + QString::fromLatin1(SandboxGis::kBasePath);
}

QList<SandboxRequest> SandboxServer::requests() const
{
    std::lock_guard lock(_mutex);
    return _requests;
}

void SandboxServer::clearRequests()
{
    std::lock_guard lock(_mutex);
    _requests.clear();
}

bool SandboxServer::_applyFaults(const httplib::Request &request, httplib::Response &response)
{
    const QString path = QString::fromStdString(request.path);
    const SandboxRequest seen{QString::fromStdString(request.method), path, QString::fromStdString(request.target)};
    // Recorded before the observer runs: an observer may make the client
    // end at once (a test's cancel), and whoever then reads requests() must
    // find this one.
    {
        std::lock_guard lock(_mutex);
        _requests.append(seen);
    }
    if (_observer)
        _observer(seen);
    const SandboxFault *strike = nullptr;
    {
        std::lock_guard lock(_mutex);
        for (qsizetype i = 0; i < _options.faults.size(); ++i) {
            const SandboxFault &fault = _options.faults.at(i);
            if (fault.kind != SandboxFault::Kind::Status && fault.kind != SandboxFault::Kind::RetryAfter
                && fault.kind != SandboxFault::Kind::Drop)
                continue;
            // A negative times never runs out; times 2 strikes on the first two matches and is
            // skipped from the third on.
            if (fault.times >= 0 && _faultUses.at(i) >= fault.times)
                continue;
            // Faults are tried in options order and the first match wins, so a broad early pattern
            // shadows later faults.
            if (!QRegularExpression(fault.pathPattern).match(path).hasMatch())
                continue;
            ++_faultUses[i];
            strike = &fault;
            break;
        }
    }

    // Every request waits, faulted or not, and outside the lock, so concurrent requests sleep in
    // parallel.
    if (_options.latency.count() > 0)
        std::this_thread::sleep_for(_options.latency);
    if (!strike)
        return false;

    switch (strike->kind) {
    case SandboxFault::Kind::Status:
        response.status = strike->status;
        response.set_content(R"({"error":{"message":"Injected fault"}})", "application/json");
        break;
    case SandboxFault::Kind::RetryAfter:
        response.status = 429;
        response.set_header("Retry-After", std::to_string(strike->retryAfterSeconds));
        response.set_content(R"({"error":{"message":"Rate limited"}})", "application/json");
        break;
    case SandboxFault::Kind::Drop:
        // Headers promise a body that never comes: the connection is closed
        // mid-answer.
        response.status = 200;
        // 1024 bytes are announced, but the provider fails at once, so httplib aborts the write.
        response.set_content_provider(1024, "application/json",
                                      [](size_t, size_t, httplib::DataSink &) { return false; });
        break;
    default:
        return false;
    }
    return true;
}
