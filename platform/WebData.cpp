#include "WebData.h"
#include "GObjectPtr.h"

#include <webkit2/webkit2.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace zor::platform {

// ===========================================================================
// Helpers
// ===========================================================================

namespace {

// How long the program waits at most for its web data to reach the disk. Only a guard
// against a network process that hangs; normally it takes a fraction of a second.
constexpr gint64 kFlushDeadlineUs = 10 * G_USEC_PER_SEC;

// The folder `base`/zor/, made when missing. Cookies and local storage are the player's
// alone: the folder must belong to the player and be open to nobody else. A looser mode
// (an older folder, a folder made with another umask) is tightened; a folder that belongs
// to somebody else is refused, as the program cannot make it private.
std::string PrivateFolderBelow(const char* base) {
    std::string folder = std::string(base) + "/zor/";
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
        int err = errno;
        throw std::runtime_error("cannot create the web data folder " + folder + ": " + g_strerror(err));
    }
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        throw std::runtime_error("cannot open the web data folder " + folder + ": " + g_strerror(err));
    }
    struct stat st {};
    std::string problem;
    if (fstat(fd, &st) != 0) {
        problem = std::string("cannot read its owner: ") + g_strerror(errno);
    } else if (st.st_uid != geteuid()) {
        problem = "it belongs to another user (uid " + std::to_string(st.st_uid) + ", this user is uid " +
                  std::to_string(geteuid()) + "); remove it or give it to this user";
    } else if ((st.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0) {
        problem = std::string("cannot make it private (mode 0700): ") + g_strerror(errno);
    }
    close(fd);
    if (!problem.empty()) throw std::runtime_error("the web data folder " + folder + " is not private: " + problem);
    return folder;
}

// Runs the default main context (where WebKit's replies arrive) until `done()` or the
// deadline.
template <typename Done>
void IterateUntil(Done done, gint64 deadlineUs) {
    gint64 until = g_get_monotonic_time() + deadlineUs;
    while (!done() && g_get_monotonic_time() < until) {
        // A wake-up now and then, so that the deadline is seen even when nothing happens.
        ScopedSource tick(g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr));
        g_main_context_iteration(nullptr, TRUE);
    }
}

// The text of /proc/<pid>/stat; empty when the process is gone.
std::string ProcStat(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The network processes this program has started. WebKit keeps cookies and local storage
// there; when the program lets go of its web context the process writes what it holds
// and ends.
std::vector<pid_t> NetworkProcesses() {
    std::vector<pid_t> found;
    const pid_t self = getpid();
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        const std::string stat = ProcStat(entry->d_name);
        // "pid (name) state ppid ...": the name may hold anything, so split at the last ')'.
        auto open = stat.find('(');
        auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::string_view name(stat.data() + open + 1, close - open - 1);
        if (!name.starts_with("WebKitNetwork")) continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
        if (ppid == self) found.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    return found;
}

bool ProcessGone(pid_t pid) {
    if (kill(pid, 0) != 0) return errno == ESRCH;
    // Ended but not yet reaped (GLib's child watch reaps WebKit's helpers).
    const std::string stat = ProcStat(std::to_string(pid));
    auto close = stat.rfind(')');
    return close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
}

// Downloads: cancelled as they start, before WebKit has chosen a file for them.
void CancelDownload(WebKitWebContext*, WebKitDownload* download) {
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    g_debug("web data: download of %s refused", uri != nullptr ? uri : "(none)");
    webkit_download_cancel(download);
}

// Whether a response asks to be saved rather than shown ("attachment", whatever follows).
bool IsAttachment(WebKitURIResponse* response) {
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* disposition =
        headers != nullptr ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
    if (disposition == nullptr) return false;
    std::string_view value(disposition);
    value = value.substr(0, value.find(';'));
    while (!value.empty() && g_ascii_isspace(value.front()))
        value.remove_prefix(1);
    while (!value.empty() && g_ascii_isspace(value.back()))
        value.remove_suffix(1);
    return value.size() == 10 && g_ascii_strncasecmp(value.data(), "attachment", 10) == 0;
}

gboolean IgnoreDownloadResponses(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_mime_type_supported(response) &&
        !IsAttachment(webkit_response_policy_decision_get_response(response)))
        return FALSE; // shown as usual
    // The main document answered with an error status: the error page's handler (when the
    // view has one) stands in for it; a download it might start is cancelled all the same.
    if (webkit_response_policy_decision_is_main_frame_main_resource(response) &&
        webkit_uri_response_get_status_code(webkit_response_policy_decision_get_response(response)) >= 400)
        return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// The error page: the start page's night blue, gold frame and light text, centred in
// whatever size the view has (the launcher's 532 x 179 panel, the game's window).
constexpr const char* kErrorPage = R"html(<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>霁岩</title><style>
html, body { margin: 0; height: 100%; overflow: hidden; background: #0a131c; color: #f0e6c8;
  font-family: "WenQuanYi Zen Hei", "宋体", sans-serif; }
body { display: flex; align-items: center; justify-content: center; }
.card { padding: 10px 22px 14px; background: rgba(10, 19, 28, 0.72); border: 1px solid #c8a45a;
  border-radius: 6px; text-align: center; }
h1 { margin: 0; font-size: 18px; letter-spacing: 2px; color: #f0d080; }
p { margin: 6px 0 10px; font-size: 12px; }
button { font: inherit; font-size: 14px; padding: 3px 24px; color: #0a131c; background: #c8a45a;
  border: 1px solid #f0d080; border-radius: 4px; }
button:focus { outline: 2px solid #f0e6c8; }
</style></head><body><div class="card" role="alert">
<h1>页面暂时无法打开</h1>
<p>请检查您的网络环境是否正常，然后重试。</p>
<button id="retry" type="button">重试</button>
</div><script>
document.getElementById("retry").addEventListener("click", () => { location.href = ADDRESS; });
</script></body></html>)html";

// `text` as a JavaScript string literal that is safe inside a script element.
std::string ScriptString(std::string_view text) {
    std::string literal = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (g_ascii_isalnum(c) || u >= 0x80) {
            literal += c;
        } else {
            char escaped[8];
            g_snprintf(escaped, sizeof escaped, "\\u%04x", u);
            literal += escaped;
        }
    }
    return literal + "\"";
}

// The error page in place of `address`; its button goes to the address again.
void LoadErrorPage(WebKitWebView* view, const char* address) {
    std::string page = kErrorPage;
    page.replace(page.find("ADDRESS"), 7, ScriptString(address != nullptr ? address : ""));
    webkit_web_view_load_alternate_html(view, page.c_str(), address, nullptr);
}

gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent, gchar* failingUri, GError* error) {
    // Stopped on purpose: WebKit shows nothing for these either.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
        g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD))
        return FALSE;
    g_debug("web view: %s not loaded: %s", failingUri != nullptr ? failingUri : "", error->message);
    LoadErrorPage(view, failingUri);
    return TRUE;
}

// Whether a response carries a page the site wrote: HTML that is not announced as empty.
bool IsSitePage(WebKitURIResponse* response) {
    const char* type = webkit_uri_response_get_mime_type(response);
    if (type == nullptr ||
        (g_ascii_strcasecmp(type, "text/html") != 0 && g_ascii_strcasecmp(type, "application/xhtml+xml") != 0))
        return false;
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    return headers == nullptr || soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH ||
           soup_message_headers_get_content_length(headers) > 0;
}

// The main document answered with an error status: a page of the site's own (an error or
// maintenance page) is shown as it came; anything else (a bare status text, nothing) is
// a failure to load, and the error page stands in for it.
gboolean OnErrorResponse(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* answer = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(answer);
    const guint status = webkit_uri_response_get_status_code(response);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(answer) || status < 400 || IsSitePage(response))
        return FALSE;
    const char* address = webkit_uri_response_get_uri(response);
    g_debug("web view: %s answered %u without a page", address != nullptr ? address : "", status);
    webkit_policy_decision_ignore(decision);
    LoadErrorPage(view, address);
    return TRUE;
}

}  // namespace

void ShowOwnErrorPage(WebKitWebView* view) {
    Connect<"ShowOwnErrorPage", &OnLoadFailed>(view, "load-failed");
    Connect<"ShowOwnErrorPage(answer)", &OnErrorResponse>(view, "decide-policy");
}

void RefuseDownloads(WebKitWebView* view) {
    Connect<"RefuseDownloads", &IgnoreDownloadResponses>(view, "decide-policy");
}

// ===========================================================================
// TWebData
// ===========================================================================

struct TWebData::Impl {
    std::string dataFolder;
    std::string cacheFolder;
    GObjectPtr<WebKitWebsiteDataManager> manager;
    GObjectPtr<WebKitWebContext> context;
    GObjectPtr<WebKitUserContentFilterStore> filterStore;
    std::map<std::string, WebKitUserContentFilter*> filters;
};

TWebData::TWebData() : impl_(std::make_unique<Impl>()) {
    impl_->dataFolder = PrivateFolderBelow(g_get_user_data_dir());
    impl_->cacheFolder = PrivateFolderBelow(g_get_user_cache_dir());
    impl_->manager = Adopt(webkit_website_data_manager_new("base-data-directory", impl_->dataFolder.c_str(),
                                                           "base-cache-directory", impl_->cacheFolder.c_str(),
                                                           nullptr));
    impl_->context = Adopt(webkit_web_context_new_with_website_data_manager(impl_->manager.get()));
    Connect<"CancelDownload", &CancelDownload>(impl_->context.get(), "download-started");
    WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(impl_->manager.get());
    const std::string cookieFile = impl_->dataFolder + "cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(cookies, cookieFile.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    webkit_cookie_manager_set_accept_policy(cookies, WEBKIT_COOKIE_POLICY_ACCEPT_NO_THIRD_PARTY);
    // One cache for the whole program: the pages are few and come from one site.
    webkit_web_context_set_cache_model(impl_->context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
}

TWebData::~TWebData() {
    try {
        Close();
    } catch (const std::exception& e) {
        g_printerr("web data: not closed in order: %s\n", e.what());
        impl_->context.reset();
        impl_->manager.reset();
    }
}

void TWebData::Close() {
    if (impl_->context == nullptr) return;
    if (g_main_depth() > 0) throw std::logic_error("the web data cannot close inside a dispatched callback");
    // Our reference and the data manager's are the only ones a context without views has.
    if (G_OBJECT(impl_->context.get())->ref_count > 1)
        throw std::logic_error("the web data cannot close while a web view still uses it");
    Flush();
    // Letting go of the context and its data manager ends the network process, which
    // writes out what it still holds; wait for that, so the data is on disk when the
    // program exits and the next program (the game shell) starts.
    std::vector<pid_t> network = NetworkProcesses();
    for (auto& [identifier, filter] : impl_->filters)
        if (filter != nullptr) webkit_user_content_filter_unref(filter);
    impl_->filterStore.reset();
    impl_->context.reset();
    impl_->manager.reset();
    IterateUntil(
        [&] {
            for (pid_t pid : network)
                if (!ProcessGone(pid)) return false;
            return true;
        },
        kFlushDeadlineUs);
}

bool TWebData::Closed() const {
    return impl_->context == nullptr;
}

WebKitWebContext* TWebData::Context() const { return impl_->context.get(); }
WebKitWebsiteDataManager* TWebData::DataManager() const { return impl_->manager.get(); }
const std::string& TWebData::DataFolder() const { return impl_->dataFolder; }
const std::string& TWebData::CacheFolder() const { return impl_->cacheFolder; }

WebKitUserContentFilter* TWebData::ContentFilter(const std::string& identifier, const std::string& rules) {
    if (auto it = impl_->filters.find(identifier); it != impl_->filters.end()) return it->second;
    if (impl_->filterStore == nullptr)
        impl_->filterStore = Adopt(webkit_user_content_filter_store_new((impl_->cacheFolder + "filters").c_str()));
    // Compiled on WebKit's own thread; the answer comes through the main context.
    struct Pending {
        bool done = false;
        bool abandoned = false;
        WebKitUserContentFilter* filter = nullptr;
    };
    auto* pending = new Pending;
    g_autoptr(GBytes) source = g_bytes_new(rules.data(), rules.size());
    webkit_user_content_filter_store_save(
        impl_->filterStore.get(), identifier.c_str(), source, nullptr,
        [](GObject* store, GAsyncResult* result, gpointer data) {
            auto* p = static_cast<Pending*>(data);
            g_autoptr(GError) error = nullptr;
            p->filter =
                webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
            if (error != nullptr) g_debug("web data: content filter not made: %s", error->message);
            if (p->abandoned) {
                if (p->filter != nullptr) webkit_user_content_filter_unref(p->filter);
                delete p;
                return;
            }
            p->done = true;
        },
        pending);
    IterateUntil([&] { return pending->done; }, kFlushDeadlineUs);
    if (!pending->done) {
        pending->abandoned = true; // the callback frees it when it comes
        g_debug("web data: content filter %s not made in time", identifier.c_str());
        return nullptr;
    }
    WebKitUserContentFilter* filter = pending->filter;
    delete pending;
    impl_->filters[identifier] = filter;
    return filter;
}

void TWebData::Flush() {
    if (!impl_->manager) return;
    // A round trip through the network process: everything it was told before (cookies
    // from responses and from pages) has been handled, and the cookie store writes each
    // change to its SQLite file as it happens.
    struct Pending {
        bool done = false;
    };
    auto* pending = new Pending;
    auto types = static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_COOKIES | WEBKIT_WEBSITE_DATA_LOCAL_STORAGE);
    webkit_website_data_manager_fetch(
        impl_->manager.get(), types, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* p = static_cast<Pending*>(data);
            GList* records = webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
            g_list_free_full(records, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
            if (p->done) {
                delete p;  // the waiter has given up and left it to us
                return;
            }
            p->done = true;
        },
        pending);
    IterateUntil([&] { return pending->done; }, kFlushDeadlineUs);
    if (pending->done)
        delete pending;
    else
        pending->done = true;  // the callback frees it when it comes
}

}  // namespace zor::platform
