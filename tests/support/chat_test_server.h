#pragma once

#include "sandbox/chat_sandbox.h"

#include <QString>

#include <httplib.h>

#include <thread>

// The chat-completions stand-in on a loopback server of its own, serving on
// a thread while the test's event loop runs.
class ChatTestServer
{
public:
    explicit ChatTestServer(ChatSandboxOptions options = {})
        : sandbox(std::move(options))
    {
        // httplib's default pool has as few as eight workers, and every
        // idle keep-alive connection a client left open holds one: a test
        // that wants eight requests at once would then see fewer.
        _server.new_task_queue = [] { return new httplib::ThreadPool(24); };
        sandbox.install(_server);
        _port = _server.bind_to_any_port("127.0.0.1");
        _thread = std::thread([this] { _server.listen_after_bind(); });
        // stop() before the accept loop runs would be lost and join() hang.
        while (!_server.is_running())
            std::this_thread::yield();
    }
    ~ChatTestServer()
    {
        _server.stop();
        _thread.join();
    }
    ChatTestServer(const ChatTestServer &) = delete;
    ChatTestServer &operator=(const ChatTestServer &) = delete;

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(_port); }
    int port() const { return _port; }

    ChatSandbox sandbox;

private:
    httplib::Server _server;
    std::thread _thread;
    int _port = 0;
};
