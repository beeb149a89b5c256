/*
 * Serves pages from memory over HTTP on the loopback address and logs the requests it gets. The
 * constructor binds the port, then listens on a thread of its own, while the test adds pages and
 * reads the log from outside. Both sides meet in the page map and the log, which one mutex guards.
 */
#include "WebTestServer.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

namespace zor::test::controls {

WebTestServer::WebTestServer(int port) : server_(std::make_unique<httplib::Server>()) {
    server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        std::string path = request.path;
        std::string query;
        // Rebuilt from the parsed parameters, so order and escaping can differ from what was sent.
        for (const auto& [key, value] : request.params) query += (query.empty() ? "?" : "&") + key + "=" + value;
        std::lock_guard lock(mutex_);
        // Logged before the lookup, so a request answered with 404 counts too.
        requests_.push_back({path + query, request.get_header_value("Cookie")});
        // The query plays no part here: "/a?x=1" gets the page put under "/a".
        auto it = pages_.find(path);
        if (it == pages_.end()) {
            response.status = 404;
            response.set_content("<html><body>not found</body></html>", "text/html");
            return;
        }
        for (const std::string& cookie : it->second.setCookies) response.headers.emplace("Set-Cookie", cookie);
        // Keeps the browser from answering a repeated load from its cache, which would leave no
        // entry in the log.
        response.set_header("Cache-Control", "no-store");
        response.set_content(it->second.body, it->second.contentType.c_str());
    });
    // Both branches end in the real port, or -1 on failure.
    port_ = port == 0 ? server_->bind_to_any_port("127.0.0.1") : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
    if (port_ <= 0) throw std::runtime_error("the test server cannot listen on 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Running before anyone can stop it: a stop that comes first is lost, and the join waits for ever.
    for (int i = 0; i < 30000 && !server_->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

WebTestServer::~WebTestServer() {
    // Makes the listening call return; without it the join would not end.
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string WebTestServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void WebTestServer::Put(const std::string& path, std::string body, std::string contentType,
                        std::vector<std::string> setCookies) {
    std::lock_guard lock(mutex_);
    pages_[path] = Page{std::move(body), std::move(contentType), std::move(setCookies)};
}

std::vector<WebTestServer::Request> WebTestServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool WebTestServer::Requested(const std::string& path) const {
    std::lock_guard lock(mutex_);
    // Exact match with the query: after "/a?x=1" alone, "/a" gives false.
    for (const Request& r : requests_)
        if (r.path == path) return true;
    return false;
}

}  // namespace zor::test::controls
