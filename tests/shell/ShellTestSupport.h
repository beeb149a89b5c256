// Helpers of the game shell's tests: a page server on 127.0.0.1 and a way to ask a page.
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

typedef struct _WebKitWebView WebKitWebView;

namespace zor::test::shell {

// A real HTTP server on 127.0.0.1 serving the pages put into it (other paths: 404) and
// recording every request.
class PageServer {
public:
    struct Request {
        std::string path;
        std::string target;  // path and query as sent
        std::map<std::string, std::string> params;
        std::string cookie;  // the Cookie header
    };

    // On `port` of 127.0.0.1 (0: any free one).
    explicit PageServer(int port = 0);
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    std::string Url(const std::string& target) const;
    // Serves `html` at `path`, with extra response headers ("Content-Type" replaces the
    // type, text/html otherwise).
    void Put(const std::string& path, std::string html, std::map<std::string, std::string> headers = {});
    std::vector<Request> Requests() const;
    std::vector<Request> Requests(const std::string& path) const;

private:
    struct Page {
        std::string html;
        std::map<std::string, std::string> headers;
    };
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, Page> pages_;
    std::vector<Request> requests_;
};

// Asks the window `xid` to close, as the window manager does when the player clicks its
// close box (WM_DELETE_WINDOW).
void CloseLikeTheWindowManager(unsigned long xid);

// Runs `script` in the page of `view` and gives its value as text ("" on a failure);
// the main loop runs meanwhile.
std::string EvalInPage(WebKitWebView* view, const std::string& script);

} // namespace zor::test::shell
