// A real HTTP server on 127.0.0.1 for the browser tests: pages put into it, every request
// recorded with its Cookie header.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace zor::test::controls {

class WebTestServer {
public:
    struct Page {
        std::string body;
        std::string contentType = "text/html; charset=utf-8";
        std::vector<std::string> setCookies;  // Set-Cookie header values
    };
    struct Request {
        std::string path;    // with the query
        std::string cookie;  // the Cookie header, empty when none
    };

    // On `port` of 127.0.0.1 (0: any free one).
    explicit WebTestServer(int port = 0);
    ~WebTestServer();
    WebTestServer(const WebTestServer&) = delete;
    WebTestServer& operator=(const WebTestServer&) = delete;

    // "http://127.0.0.1:<port>" + path
    std::string Url(const std::string& path) const;
    void Put(const std::string& path, std::string body, std::string contentType = "text/html; charset=utf-8",
             std::vector<std::string> setCookies = {});
    std::vector<Request> Requests() const;
    bool Requested(const std::string& path) const;

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, Page> pages_;
    std::vector<Request> requests_;
};

}  // namespace zor::test::controls
