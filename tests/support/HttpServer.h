// A real HTTP server on 127.0.0.1 in the test's own process (cpp-httplib), for the tests
// and the benchmarks: pages put into it or handlers of a test's own, every request
// recorded, requests held until released, and bodies that come in pieces, stall, trickle
// without end or break off. Stopping ends whatever is still answered and joins at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace zor::test {

// A request as the server received it.
struct HttpRequest {
    std::string method;
    std::string path;                          // without the query
    std::string target;                        // path and query as sent
    std::map<std::string, std::string> params; // the query, decoded
    std::vector<std::pair<std::string, std::string>> headers;
    // The value of header `name` (any case), "" when absent.
    std::string Header(std::string_view name) const;
};

class HttpServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    using Headers = std::vector<std::pair<std::string, std::string>>;
    static constexpr const char* kHtml = "text/html; charset=utf-8";

    // Listens on `port` of 127.0.0.1 (0: one the kernel picks) and returns once it takes
    // connections; throws when it cannot.
    explicit HttpServer(int port = 0);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int Port() const;
    std::string Url(std::string_view target) const; // "http://127.0.0.1:<port>" + target
    std::string BaseUrl() const;                    // ends in "/"

    // What it answers, looked up by the path without its query: a page put there (with
    // Cache-Control: no-store, so that a browser asks each time), else a handler routed
    // there, else the fallback handler, else 404. Each may change while it serves.
    void Put(const std::string& path, std::string body, std::string contentType = kHtml, Headers headers = {});
    void Route(const std::string& path, Handler handler);
    void Fallback(Handler handler);

    // A request for a held path waits, before it is answered, until the path is released
    // or the server stops.
    void Hold(const std::string& path);
    void Release(const std::string& path);
    bool IsWaiting(const std::string& path) const;

    // The requests so far, in the order they arrived (held ones included).
    std::vector<HttpRequest> Requests() const;
    std::vector<HttpRequest> Requests(const std::string& path) const;
    int Count(const std::string& path) const;
    // Whether a request's target (path and query as sent) was `target`.
    bool Requested(const std::string& target) const;

    // Bodies a handler answers with; those that wait end as soon as the server stops.
    // In pieces without a length (so without ranges).
    void Chunked(httplib::Response& response, std::string body) const;
    // Announces the length of `body`, sends its first `after` bytes and closes.
    void BreakOff(httplib::Response& response, std::string body, std::size_t after) const;
    // `piece` after every pause, until the client goes or the server stops.
    void Endless(httplib::Response& response, std::string piece, std::chrono::milliseconds every) const;
    // `first` (then `sent` is called), then nothing until the client goes or the server
    // stops, then a close; with a length, announced as the body's, without, chunked.
    void Stall(httplib::Response& response, std::string first, std::size_t length = 0,
               std::function<void()> sent = {}) const;

    // Sleeps for `pause` in a handler (a delayed answer); false, at once, when the server
    // stops meanwhile.
    bool Pause(std::chrono::milliseconds pause) const;

    // Ends held requests and waiting bodies, stops listening and joins. Idempotent; the
    // destructor stops too.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A port of 127.0.0.1 bound for as long as it lives: connections are refused, or with
// `listening`, taken and never answered.
class ClosedPort {
public:
    explicit ClosedPort(bool listening = false);
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    int Port() const { return port_; }
    // Listening: waits until a request has arrived on a connection, which then stays
    // open, unanswered; false when none came within `limit`.
    bool AwaitRequest(std::chrono::milliseconds limit);
    // Listening: takes the connections waiting to be taken, without waiting for more, and
    // returns how many have come in all (closed ones included).
    int Connections();

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> taken_;
};

// A port of 127.0.0.1 that nobody listens on now (a server that is down); a test's own
// server may take it later.
int FreePort();

} // namespace zor::test
