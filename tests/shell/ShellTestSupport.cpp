#include "ShellTestSupport.h"

#include "tests/gui/GuiBench.h"

#include <httplib.h>
#include <webkit2/webkit2.h>

#include <gdk/gdkx.h>

#include <chrono>
#include <stdexcept>

namespace zor::test::shell {

using namespace std::chrono_literals;

PageServer::PageServer(int port) : server_(std::make_unique<httplib::Server>()) {
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        Request seen{req.path, req.target, {}, req.get_header_value("Cookie")};
        for (const auto& [name, value] : req.params) seen.params[name] = value;
        requests_.push_back(std::move(seen));
        const auto it = pages_.find(req.path);
        if (it == pages_.end()) {
            res.status = 404;
            res.set_content("<html><body>not found</body></html>", "text/html");
            return;
        }
        std::string type = "text/html; charset=utf-8";
        for (const auto& [name, value] : it->second.headers) {
            if (name == "Content-Type")
                type = value;
            else
                res.set_header(name, value);
        }
        res.set_header("Cache-Control", "no-store");
        res.set_content(it->second.html, type);
    });
    port_ = port == 0 ? server_->bind_to_any_port("127.0.0.1") : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
    if (port_ <= 0) throw std::runtime_error("page server: cannot bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
}

PageServer::~PageServer() {
    server_->stop();
    thread_.join();
}

std::string PageServer::Url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
}

void PageServer::Put(const std::string& path, std::string html, std::map<std::string, std::string> headers) {
    std::lock_guard lock(mutex_);
    pages_[path] = Page{std::move(html), std::move(headers)};
}

std::vector<PageServer::Request> PageServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<PageServer::Request> PageServer::Requests(const std::string& path) const {
    std::vector<Request> found;
    for (auto& request : Requests()) {
        if (request.path == path) found.push_back(std::move(request));
    }
    return found;
}

void CloseLikeTheWindowManager(unsigned long xid) {
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xid;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, xid, False, NoEventMask, &event);
    XFlush(display);
}

std::string EvalInPage(WebKitWebView* view, const std::string& script) {
    struct State {
        bool done = false;
        std::string value;
    };
    auto state = std::make_shared<State>();
    auto* keep = new std::shared_ptr<State>(state);
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<State>> holder(static_cast<std::shared_ptr<State>*>(data));
            g_autoptr(GError) error = nullptr;
            g_autoptr(JSCValue) value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value != nullptr && !jsc_value_is_undefined(value)) {
                g_autofree char* text = jsc_value_to_string(value);
                (*holder)->value = text != nullptr ? text : "";
            }
            (*holder)->done = true;
        },
        keep);
    gui::WaitUntil([&] { return state->done; });
    return state->value;
}

} // namespace zor::test::shell
