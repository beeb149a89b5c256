// A real HTTP server on 127.0.0.1 for the download tests, in process.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace zor::test {

class TestServer {
public:
    TestServer();
    ~TestServer();

    int Port() const { return port_; }
    std::string Url(const std::string& path) const;

    // The payload of "/file" (with a size) and "/chunked" (without one).
    static const std::string& Payload();
    static constexpr std::size_t kDroppedAfter = 100 * 1024;
    // Requests answered for `path` so far.
    int Requests(const std::string& path) const;

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, int> requests_;
};

// A port on 127.0.0.1 that refuses connections (bound, never listening),
// or with listening set, one that takes connections but never answers.
class ClosedPort {
public:
    explicit ClosedPort(bool listening = false);
    ~ClosedPort();
    int Port() const { return port_; }
    // Listening: waits until a request has arrived on a connection, which then stays
    // open, unanswered; false when none came within `limit`.
    bool AwaitRequest(std::chrono::milliseconds limit);

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> taken_;
};

} // namespace zor::test
