#include "HttpServer.h"

#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace zor::test {

namespace {

using namespace std::chrono_literals;

constexpr const char* kBinary = "application/octet-stream";
// Waits only guard against hangs: a stalled body ends at the latest after this.
constexpr auto kStallGuard = 60s;

// A socket bound to a port of 127.0.0.1 the kernel picks; the port.
int BindLoopback(int fd) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // A negative fd fails here as well, so socket()'s result can be passed in unchecked. On -1 the
    // descriptor is still the caller's to close.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return -1;
    }
    return ntohs(address.sin_port);
}

} // namespace

std::string HttpRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        // The sizes are compared first because strncasecmp looks at no more than name.size()
        // characters: "Content" would otherwise match "Content-Type". The first match wins, and a
        // missing header reads the same as an empty one.
        if (key.size() == name.size() && ::strncasecmp(key.c_str(), name.data(), name.size()) == 0) return value;
    }
    return "";
}

// ---------------------------------------------------------------------------------------
// Lifecycle
// ---------------------------------------------------------------------------------------

struct HttpServer::Impl {
    struct Page {
        std::string body;
        std::string contentType;
        Headers headers;
    };
    httplib::Server server;
    std::thread thread;
    // Set before the thread starts and not changed afterwards, so it is read without the mutex.
    int port = 0;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    std::map<std::string, Page> pages;
    std::map<std::string, Handler> routes;
    Handler fallback;
    std::set<std::string> held;
    // A multiset, since several requests for one path can be held at the same time.
    std::multiset<std::string> waiting;
    std::vector<HttpRequest> requests;

    void Answer(const httplib::Request& request, httplib::Response& response);
};

HttpServer::HttpServer(int port) : impl_(std::make_unique<Impl>()) {
    Impl& impl = *impl_;
    // Registered for GET, which httplib also uses for HEAD; requests with other methods do not
    // reach Answer and are not recorded.
    impl.server.Get(".*", [&impl](const httplib::Request& request, httplib::Response& response) {
        impl.Answer(request, response);
    });
    impl.port = port == 0 ? impl.server.bind_to_any_port("127.0.0.1")
                          : (impl.server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (impl.port <= 0) throw std::runtime_error("test HTTP server: cannot listen on 127.0.0.1");
    impl.thread = std::thread([&impl] { impl.server.listen_after_bind(); });
    // Running before anyone can stop it: a stop that came first would be lost, and the
    // join would wait for ever.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!impl.server.is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    if (!impl.server.is_running()) {
        // The destructor does not run when a constructor throws, and destroying a thread that is
        // still joinable would end the program, so the thread is joined here first.
        Stop();
        throw std::runtime_error("test HTTP server: does not start");
    }
}

HttpServer::~HttpServer() {
    Stop();
}

void HttpServer::Stop() {
    {
        // The flag changes under the mutex so that a waiter cannot miss it between testing its
        // condition and going to sleep. Waiters are woken before the join, because the server's
        // thread cannot finish while a handler is still blocked. A second call, such as the
        // destructor's after an explicit Stop, finds nothing left to join.
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->changed.notify_all();
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

bool HttpServer::Pause(std::chrono::milliseconds pause) const {
    std::unique_lock lock(impl_->mutex);
    // True when the full pause went by, false as soon as the server is stopping. The mutex is
    // taken here, so a caller must not already hold it.
    return !impl_->changed.wait_for(lock, pause, [this] { return impl_->stopping; });
}

int HttpServer::Port() const {
    return impl_->port;
}

std::string HttpServer::Url(std::string_view target) const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(target);
}

std::string HttpServer::BaseUrl() const {
    return Url("/");
}

// ---------------------------------------------------------------------------------------
// Answers
// ---------------------------------------------------------------------------------------

void HttpServer::Put(const std::string& path, std::string body, std::string contentType, Headers headers) {
    std::lock_guard lock(impl_->mutex);
    impl_->pages[path] = Impl::Page{std::move(body), std::move(contentType), std::move(headers)};
}

void HttpServer::Route(const std::string& path, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes[path] = std::move(handler);
}

void HttpServer::Fallback(Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->fallback = std::move(handler);
}

void HttpServer::Impl::Answer(const httplib::Request& request, httplib::Response& response) {
    Handler handler;
    {
        std::unique_lock lock(mutex);
        HttpRequest seen{request.method, request.path, request.target, {}, {}};
        // A parameter given twice keeps its last value here, while repeated headers are all kept.
        for (const auto& [name, value] : request.params)
            seen.params[name] = value;
        for (const auto& [name, value] : request.headers)
            seen.headers.emplace_back(name, value);
        // Recorded before the hold, so a test can see a request that has not been answered yet.
        requests.push_back(std::move(seen));
        if (held.count(request.path) != 0) {
            waiting.insert(request.path);
            // Release wakes the waiters of every path, so each one checks its own path again.
            // Pages and routes are looked up after this wait, which lets a test change the answer
            // while the request is held.
            changed.wait(lock, [&] { return stopping || held.count(request.path) == 0; });
            // Erasing by iterator removes one entry; erasing by key would also drop other requests
            // waiting on the same path.
            waiting.erase(waiting.find(request.path));
        }
        if (stopping) {
            response.status = 503;
            return;
        }
        if (const auto page = pages.find(request.path); page != pages.end()) {
            for (const auto& [name, value] : page->second.headers)
                response.headers.emplace(name, value);
            response.set_header("Cache-Control", "no-store");
            response.set_content(page->second.body, page->second.contentType.c_str());
            return;
        }
        const auto route = routes.find(request.path);
        // Copied so that it can run after the lock is gone: a handler may then call Pause, Put or
        // Requests, which lock the same mutex, and a slow one does not block other requests.
        handler = route != routes.end() ? route->second : fallback;
    }
    if (handler) {
        handler(request, response);
        return;
    }
    response.status = 404;
    response.set_content("<html><body>not found</body></html>", "text/html");
}

void HttpServer::Hold(const std::string& path) {
    std::lock_guard lock(impl_->mutex);
    impl_->held.insert(path);
}

void HttpServer::Release(const std::string& path) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->held.erase(path);
    }
    impl_->changed.notify_all();
}

bool HttpServer::IsWaiting(const std::string& path) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->waiting.count(path) != 0;
}

std::vector<HttpRequest> HttpServer::Requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::vector<HttpRequest> HttpServer::Requests(const std::string& path) const {
    std::vector<HttpRequest> found;
    // Requests() returns a copy, so moving elements out of it leaves the server's record intact.
    for (auto& request : Requests()) {
        if (request.path == path) found.push_back(std::move(request));
    }
    return found;
}

int HttpServer::Count(const std::string& path) const {
    std::lock_guard lock(impl_->mutex);
    return static_cast<int>(std::count_if(impl_->requests.begin(), impl_->requests.end(),
                                          [&](const HttpRequest& r) { return r.path == path; }));
}

bool HttpServer::Requested(const std::string& target) const {
    std::lock_guard lock(impl_->mutex);
    // Compares the target as sent, query string included, where Count compares the path alone.
    return std::any_of(impl_->requests.begin(), impl_->requests.end(),
                       [&](const HttpRequest& r) { return r.target == target; });
}

// ---------------------------------------------------------------------------------------
// Bodies
// ---------------------------------------------------------------------------------------

void HttpServer::Chunked(httplib::Response& response, std::string body) const {
    response.set_chunked_content_provider(
        kBinary, [body = std::move(body)](std::size_t offset, httplib::DataSink& sink) {
            // The offset counts the bytes already sent. A body of 40000 bytes goes out as 16384,
            // 16384 and 7232, and the next call, at offset 40000, ends it; an empty body ends at
            // the first call.
            if (offset >= body.size()) {
                sink.done();
                return true;
            }
            return sink.write(body.data() + offset, std::min<std::size_t>(16 * 1024, body.size() - offset));
        });
}

void HttpServer::BreakOff(httplib::Response& response, std::string body, std::size_t after) const {
    const std::size_t length = body.size();
    response.set_content_provider(
        length, kBinary, [body = std::move(body), after](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            // The full length has been announced, so returning false early makes httplib drop the
            // connection. With a body of 1000 and after = 300, the client is promised 1000 bytes
            // and gets 300. The break needs after to be smaller than the body.
            if (offset >= after) return false;
            return sink.write(body.data() + offset, after - offset);
        });
}

void HttpServer::Endless(httplib::Response& response, std::string piece, std::chrono::milliseconds every) const {
    response.set_chunked_content_provider(
        kBinary, [this, piece = std::move(piece), every](std::size_t, httplib::DataSink& sink) {
            // The pause comes before each piece, the first included. The body has no end of its
            // own: it stops when the server stops or a write fails because the client has gone.
            return Pause(every) && sink.write(piece.data(), piece.size());
        });
}

void HttpServer::Stall(httplib::Response& response, std::string first, std::size_t length,
                       std::function<void()> sent) const {
    auto send = [this, first = std::move(first), sent = std::move(sent)](std::size_t offset, httplib::DataSink& sink) {
        if (offset == 0) {
            if (!sink.write(first.data(), first.size())) return false;
            if (sent) sent();
            return true;
        }
        // Nothing more while the client waits; its thread is free again once it goes.
        const auto deadline = std::chrono::steady_clock::now() + kStallGuard;
        // Pausing in 20 ms steps lets the loop notice a departed client or a stopping server soon,
        // well before the guard runs out.
        while (sink.is_writable() && std::chrono::steady_clock::now() < deadline && Pause(20ms)) {
        }
        return false;
    };
    // Zero means no length is announced and the body is chunked; any other value is promised as
    // the content length, however little is sent.
    if (length == 0) {
        response.set_chunked_content_provider(kBinary, send);
    } else {
        response.set_content_provider(
            length, kBinary,
            [send](std::size_t offset, std::size_t, httplib::DataSink& sink) { return send(offset, sink); });
    }
}

// ---------------------------------------------------------------------------------------
// Ports
// ---------------------------------------------------------------------------------------

ClosedPort::ClosedPort(bool listening) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // Without listen() the port stays reserved while connections to it are refused. With it, the
    // kernel completes connections that nobody answers until AwaitRequest or Connections accepts
    // them.
    port_ = BindLoopback(fd_);
    if (port_ <= 0) {
        if (fd_ >= 0) ::close(fd_);
        throw std::runtime_error("no free port on 127.0.0.1");
    }
    if (listening && ::listen(fd_, 16) != 0) {
        ::close(fd_);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
}

ClosedPort::~ClosedPort() {
    for (const int fd : taken_)
        ::close(fd);
    ::close(fd_);
}

bool ClosedPort::AwaitRequest(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto readable = [&](int fd) {
        // Worked out anew for each wait, so accepting and all reads share one limit.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        return left.count() > 0 && ::poll(&p, 1, static_cast<int>(left.count())) > 0;
    };
    if (!readable(fd_)) return false;
    const int fd = ::accept(fd_, nullptr, nullptr);
    if (fd < 0) return false;
    // Kept open until the destructor, so the client goes on waiting for an answer instead of
    // seeing a close.
    taken_.push_back(fd);
    // The request's head ends with an empty line.
    std::string head;
    char buffer[1024];
    // The whole head is searched each time because the empty line may be split between two reads.
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (!readable(fd)) return false;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

int ClosedPort::Connections() {
    // A zero timeout takes just the connections already queued, so accept does not wait. Those
    // from AwaitRequest count too: one taken there and two queued give 3.
    for (pollfd p{fd_, POLLIN, 0}; ::poll(&p, 1, 0) > 0; p.revents = 0) {
        const int fd = ::accept(fd_, nullptr, nullptr);
        if (fd < 0) break;
        taken_.push_back(fd);
    }
    return static_cast<int>(taken_.size());
}

int FreePort() {
    // The temporary closes its socket once the port has been read, so the number can be bound
    // again but is no longer reserved.
    return ClosedPort().Port();
}

} // namespace zor::test
