#include "TestServer.h"

#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace zor::test {

namespace {

using namespace std::chrono_literals;

std::string MakePayload() {
    std::string s(300 * 1024, '\0');
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

} // namespace

const std::string& TestServer::Payload() {
    static const std::string payload = MakePayload();
    return payload;
}

TestServer::TestServer() : server_(std::make_unique<httplib::Server>()) {
    auto& s = *server_;
    const std::string& payload = Payload();

    s.Get("/file", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(payload, "application/octet-stream");
    });
    s.Get("/empty",
          [](const httplib::Request&, httplib::Response& res) { res.set_content("", "application/octet-stream"); });
    s.Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= payload.size()) {
                sink.done();
                return true;
            }
            const std::size_t n = std::min<std::size_t>(16 * 1024, payload.size() - offset);
            return sink.write(payload.data() + offset, n);
        });
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("<html>no such file</html>", "text/html");
    });
    s.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content("<html>server error</html>", "text/html");
    });
    // Announces the whole payload, sends a part and closes the connection.
    s.Get("/drop", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(payload.size(), "application/octet-stream",
                                 [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset >= kDroppedAfter) return false;
                                     return sink.write(payload.data() + offset, kDroppedAfter - offset);
                                 });
    });
    s.Get("/redirect", [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(Url("/file")); });
    s.Get("/redirect-twice",
          [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(Url("/redirect")); });
    s.Get("/redirect-loop",
          [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(Url("/redirect-loop")); });
    s.Get("/redirect-file",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/hostname"); });
    s.Get("/redirect-ftp", [this](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("ftp://127.0.0.1:" + std::to_string(port_) + "/file");
    });
    // Streams small pieces without end until the client goes or the server stops.
    s.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
            static const std::string piece(1024, 's');
            if (stopping_) {
                sink.done();
                return true;
            }
            std::this_thread::sleep_for(5ms);
            return sink.write(piece.data(), piece.size());
        });
    });
    // Sends one piece, then nothing.
    s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream",
                                         [this](std::size_t offset, httplib::DataSink& sink) {
                                             if (offset == 0) return sink.write("x", 1);
                                             for (int i = 0; i < 3000 && !stopping_; ++i)
                                                 std::this_thread::sleep_for(10ms);
                                             return false;
                                         });
    });

    // Busy twice (503), then the payload; with a wait the client cannot honour, always busy.
    s.Get("/busy", [this](const httplib::Request&, httplib::Response& res) {
        if (Requests("/busy") <= 2) {
            res.status = 503;
            res.set_header("Retry-After", "0");
            return;
        }
        res.set_content(Payload(), "application/octet-stream");
    });
    s.Get("/busy-long", [](const httplib::Request&, httplib::Response& res) {
        res.status = 503;
        res.set_header("Retry-After", "3600");
    });
    // The first answer breaks off as "/drop" does, the next ones are whole.
    s.Get("/drop-once", [this](const httplib::Request&, httplib::Response& res) {
        const bool first = Requests("/drop-once") == 1;
        res.set_content_provider(Payload().size(), "application/octet-stream",
                                 [first](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     if (first && offset >= kDroppedAfter) return false;
                                     const std::size_t end = first ? kDroppedAfter : offset + length;
                                     return sink.write(Payload().data() + offset, end - offset);
                                 });
    });
    // A validator, but no ranges: every answer is the whole payload.
    s.Get("/no-ranges", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("ETag", "\"v1\"");
        res.set_chunked_content_provider("application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= Payload().size()) {
                sink.done();
                return true;
            }
            const std::size_t n = std::min<std::size_t>(16 * 1024, Payload().size() - offset);
            return sink.write(Payload().data() + offset, n);
        });
    });
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        std::lock_guard lock(mutex_);
        ++requests_[req.path];
        return httplib::Server::HandlerResponse::Unhandled;
    });

    port_ = s.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test server: cannot bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
}

TestServer::~TestServer() {
    stopping_ = true;
    server_->stop();
    thread_.join();
}

int TestServer::Requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto it = requests_.find(path);
    return it == requests_.end() ? 0 : it->second;
}

std::string TestServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

ClosedPort::ClosedPort(bool listening) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw std::runtime_error("closed port: cannot bind");
    }
    if (listening && ::listen(fd_, 16) != 0) throw std::runtime_error("silent port: cannot listen");
    port_ = ntohs(addr.sin_port);
}

ClosedPort::~ClosedPort() {
    for (const int fd : taken_)
        ::close(fd);
    ::close(fd_);
}

bool ClosedPort::AwaitRequest(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto readable = [&](int fd) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        return left.count() > 0 && ::poll(&p, 1, static_cast<int>(left.count())) > 0;
    };
    if (!readable(fd_)) return false;
    const int fd = ::accept(fd_, nullptr, nullptr);
    if (fd < 0) return false;
    taken_.push_back(fd);
    // The request's head ends with an empty line.
    std::string head;
    char buffer[1024];
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (!readable(fd)) return false;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace zor::test
