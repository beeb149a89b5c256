#include "WebBrowserWithUI.h"
#include "platform/GObjectPtr.h"
#include "platform/Guarded.h"

#include "MhtArchive.h"
#include "platform/WebData.h"

#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <exception>
#include <memory>
#include <optional>

namespace zor::launcher {

// ===========================================================================
// Helpers
// ===========================================================================

namespace {

// The scheme the local archive's parts are served under, and the one of Content-ID
// references inside it. Both are local schemes: pages from the network cannot use them.
constexpr const char* kArchiveScheme = "zor-mht";
constexpr const char* kContentIdScheme = "cid";
constexpr const char* kBrowserKey = "zor-web-browser";
constexpr const char* kSchemeRegisteredKey = "zor-mht-scheme-registered";

// The page is neither scrolled nor shows scroll bars.
constexpr const char* kNoScrollBarsCss =
    "html, body { overflow: hidden !important; }\n"
    "::-webkit-scrollbar { display: none !important; width: 0 !important; height: 0 !important; }\n";

const char* const kEmptyPage = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body></body></html>";

using zor::platform::Connect;
using zor::platform::GCharPtr;
using zor::platform::GObjectPtr;
using zor::platform::Guarded;

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           g_ascii_strncasecmp(text.data() + text.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A local file name for `address`, or nothing when it is an address. Both "\" and "/"
// separate folders; "file:" addresses count as file names.
std::optional<std::string> LocalFileName(std::string_view address) {
    std::string text(address);
    if (const char* scheme = g_uri_peek_scheme(text.c_str())) {
        std::string_view s(scheme);
        if (s == "file") {
            GCharPtr path(g_filename_from_uri(text.c_str(), nullptr, nullptr));
            if (path) return std::string(path.get());
            return std::nullopt;
        }
        if (s.size() > 1) return std::nullopt;  // a one-letter scheme is a drive letter
    }
    for (char& c : text)
        if (c == '\\') c = '/';
    GCharPtr absolute(g_canonicalize_filename(text.c_str(), nullptr));
    return std::string(absolute.get());
}

// The archive scheme's address of a part whose own address is `address` (absolute):
// "http://host/dir/a.png" becomes "zor-mht://<host>/http/host/dir/a.png", so that the
// page's relative references resolve under the scheme as they would under the part's own
// address.
std::string ArchiveUri(const std::string& host, std::string_view address) {
    auto colon = address.find("://");
    if (colon == std::string_view::npos) return fmt::format("{}://{}/{}", kArchiveScheme, host, address);
    return fmt::format("{}://{}/{}/{}", kArchiveScheme, host, address.substr(0, colon), address.substr(colon + 3));
}

// The reverse of ArchiveUri for the path part ("/http/host/dir/a.png").
std::string OriginalAddress(std::string_view path) {
    if (StartsWith(path, "/")) path.remove_prefix(1);
    auto slash = path.find('/');
    if (slash == std::string_view::npos) return std::string(path);
    return fmt::format("{}://{}", path.substr(0, slash), path.substr(slash + 1));
}

}  // namespace

// ===========================================================================
// The browser's state (its Impl)
// ===========================================================================

namespace {

struct BrowserState {
    TWebBrowserWithUI* owner = nullptr;
    platform::TWebData* webData = nullptr;
    TEnhancedWebBrowserUI settings;
    GObjectPtr<GtkWidget> frame; // the 3-D border around the view
    GObjectPtr<WebKitWebView> view;
    GObjectPtr<WebKitUserContentManager> content;

    // The local archive being shown: the file's name, the host of its scheme addresses
    // (new for every archive shown, so nothing of an earlier one is reused) and its parts
    // (none when the file is missing or damaged: the page is empty).
    std::string archivePath;
    std::string archiveHost;
    std::shared_ptr<const TMhtArchive> archive;
    unsigned archiveSerial = 0;

    // Reserved addresses: their ending, whether the content filter that blocks them in
    // every frame is in place, and the one last reported (reported once).
    std::string reservedSuffix;
    bool reservedBlocked = false;
    std::string reservedReported;

    bool IsReserved(std::string_view uri) const { return !reservedSuffix.empty() && uri.ends_with(reservedSuffix); }

    // The page itself goes to a reserved address: it is stopped and reported, once.
    void ReportReserved(const std::string& uri) {
        if (reservedReported == uri) return;
        reservedReported = uri;
        webkit_web_view_stop_loading(view.get());
        if (!owner->OnBeforeNavigate2) return;
        std::string shown = DisplayAddress(uri);
        bool cancel = true;
        Guarded("OnBeforeNavigate2", [&] { owner->OnBeforeNavigate2(*owner, shown, cancel); });
    }

    // Per load: the switches as they are now.
    void ApplySwitches() {
        webkit_user_content_manager_remove_all_style_sheets(content.get());
        if (!settings.EnableScrollBars) {
            g_autoptr(WebKitUserStyleSheet) sheet =
                webkit_user_style_sheet_new(kNoScrollBarsCss, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                            WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
            webkit_user_content_manager_add_style_sheet(content.get(), sheet);
        }
        gtk_frame_set_shadow_type(GTK_FRAME(frame.get()), settings.Enable3DBorder ? GTK_SHADOW_IN : GTK_SHADOW_NONE);
    }

    std::string ArchiveRootUri() const {
        return ArchiveUri(archiveHost, archive ? archive->Root().address
                                               : std::string(TMhtArchive::kLocalBase) + "index.html");
    }

    // What the owner is told for a WebKit address: the archive's file name for its page,
    // a part's own address for the other parts, a file name for a "file:" address.
    std::string DisplayAddress(std::string_view uri) const {
        std::string text(uri);
        if (!archiveHost.empty() && StartsWith(text, fmt::format("{}://{}/", kArchiveScheme, archiveHost))) {
            if (text == ArchiveRootUri()) return archivePath;
            g_autoptr(GUri) parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
            if (!parsed) return text;
            return OriginalAddress(g_uri_get_path(parsed));
        }
        if (StartsWith(text, "file:")) {
            GCharPtr path(g_filename_from_uri(text.c_str(), nullptr, nullptr));
            if (path) return path.get();
        }
        return text;
    }

    void ShowArchive(const std::string& path) {
        archivePath = path;
        archiveHost = fmt::format("m{}", ++archiveSerial);
        archive.reset();
        try {
            archive = std::make_shared<const TMhtArchive>(TMhtArchive::Load(path));
        } catch (const std::exception& e) {
            // Shown as an empty page.
            g_debug("web browser: %s", e.what());
        }
        ApplySwitches();
        webkit_web_view_load_uri(view.get(), ArchiveRootUri().c_str());
    }

    // The view's signals.
    gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction* action);
    void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event);
    void OnUriChanged(WebKitWebView* view, GParamSpec*);
    gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* failingUri, GError*);
    gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*);
};

}  // namespace

struct TWebBrowserWithUI::Impl : BrowserState {};

// ===========================================================================
// The archive scheme
// ===========================================================================

namespace {

void FinishWith(WebKitURISchemeRequest* request, std::string body, const std::string& contentType) {
    g_autoptr(GBytes) bytes = g_bytes_new(body.data(), body.size());
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    g_autoptr(WebKitURISchemeResponse) response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_content_type(response, contentType.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
}

void FinishNotFound(WebKitURISchemeRequest* request) {
    g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not in the archive");
    webkit_uri_scheme_request_finish_error(request, error);
}

// Serves a part of the archive that the requesting view was asked to show, and nothing
// else: a view without an archive, or another archive's address, gets "not found".
void ServeArchivePart(WebKitURISchemeRequest* request, gpointer) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    auto* impl = view ? static_cast<BrowserState*>(g_object_get_data(G_OBJECT(view), kBrowserKey)) : nullptr;
    if (!impl || impl->archiveHost.empty()) return FinishNotFound(request);
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    const TMhtPart* part = nullptr;
    if (std::string_view(webkit_uri_scheme_request_get_scheme(request)) == kContentIdScheme) {
        if (impl->archive) part = impl->archive->Find(uri);
    } else {
        g_autoptr(GUri) parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_ENCODED, nullptr);
        if (!parsed) return FinishNotFound(request);
        const bool ours = g_strcmp0(g_uri_get_host(parsed), impl->archiveHost.c_str()) == 0;
        std::string address = OriginalAddress(g_uri_get_path(parsed));
        if (const char* query = g_uri_get_query(parsed)) address += fmt::format("?{}", query);
        if (!ours) return FinishNotFound(request);
        if (!impl->archive) {
            // A missing or damaged archive: its page is empty.
            if (uri == impl->ArchiveRootUri()) return FinishWith(request, kEmptyPage, "text/html; charset=utf-8");
            return FinishNotFound(request);
        }
        part = impl->archive->Find(address);
    }
    if (!part) return FinishNotFound(request);
    std::string type = part->mimeType;
    if (!part->charset.empty()) type += fmt::format("; charset={}", part->charset);
    FinishWith(request, part->body, type);
}

void RegisterArchiveSchemes(WebKitWebContext* context) {
    if (g_object_get_data(G_OBJECT(context), kSchemeRegisteredKey)) return;
    g_object_set_data(G_OBJECT(context), kSchemeRegisteredKey, GINT_TO_POINTER(1));
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const char* scheme : {kArchiveScheme, kContentIdScheme}) {
        webkit_web_context_register_uri_scheme(context, scheme, ServeArchivePart, nullptr, nullptr);
        webkit_security_manager_register_uri_scheme_as_local(security, scheme);
    }
}

// ---------------------------------------------------------------------------
// View signals
// ---------------------------------------------------------------------------

// A page's request for a new window: reported to the owner, never opened here.
void ReportNewWindow(BrowserState* impl, const char* uri) {
    if (!impl->owner->OnNewWindow2 || impl->IsReserved(uri ? uri : "")) return;
    std::string shown = impl->DisplayAddress(uri ? uri : "");
    bool cancel = false;
    Guarded("OnNewWindow2", [&] { impl->owner->OnNewWindow2(*impl->owner, shown, cancel); });
}

gboolean BrowserState::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        ReportNewWindow(this, uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (IsReserved(uri ? uri : "")) {
        // WebKit does not say which frame navigates. The content filter stops the load in
        // whichever frame it is; when it is the page itself, its address shows it.
        if (reservedBlocked)
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    bool cancel = false;
    if (owner->OnBeforeNavigate2) {
        std::string shown = DisplayAddress(uri ? uri : "");
        Guarded("OnBeforeNavigate2", [&] { owner->OnBeforeNavigate2(*owner, shown, cancel); });
    }
    if (cancel)
        webkit_policy_decision_ignore(decision);
    else
        webkit_policy_decision_use(decision);
    return TRUE;
}

// A script's window.open: WebKit asks for the new view straight away. None is made.
GtkWidget* BrowserState::OnCreate(WebKitWebView*, WebKitNavigationAction* action) {
    ReportNewWindow(this, webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    return nullptr;
}

void BrowserState::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event) {
    if (event == WEBKIT_LOAD_STARTED) {
        ApplySwitches();
    } else if (event == WEBKIT_LOAD_FINISHED && owner->OnDocumentComplete) {
        const char* uri = webkit_web_view_get_uri(view);
        std::string shown = DisplayAddress(uri ? uri : "");
        Guarded("OnDocumentComplete", [&] { owner->OnDocumentComplete(*owner, shown); });
    }
}

// The page's own address (the top-level document's; frames have none here) changes as a
// load starts, is redirected, commits, or moves within the document.
void BrowserState::OnUriChanged(WebKitWebView* view, GParamSpec*) {
    const char* uri = webkit_web_view_get_uri(view);
    const std::string text = uri ? uri : "";
    if (IsReserved(text))
        ReportReserved(text);
    else
        reservedReported.clear();
}

gboolean BrowserState::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* failingUri, GError*) {
    const std::string text = failingUri ? failingUri : "";
    if (!IsReserved(text)) return FALSE;
    ReportReserved(text);
    return TRUE; // stopped on purpose: no error page
}

gboolean BrowserState::OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*) {
    return settings.EnableContextMenu ? FALSE : TRUE;  // TRUE: no menu
}

}  // namespace

// ===========================================================================
// TWebBrowserWithUI
// ===========================================================================

TWebBrowserWithUI::TWebBrowserWithUI(platform::TWebData& webData) : impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
    impl_->webData = &webData;
    RegisterArchiveSchemes(webData.Context());
    impl_->content = platform::Adopt(webkit_user_content_manager_new());
    impl_->view = platform::Sink(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webData.Context(),
                                                              "user-content-manager", impl_->content.get(), nullptr)));
    BrowserState* state = impl_.get();
    WebKitWebView* view = impl_->view.get();
    g_object_set_data(G_OBJECT(view), kBrowserKey, state);
    impl_->frame = platform::Sink(gtk_frame_new(nullptr));
    gtk_container_add(GTK_CONTAINER(impl_->frame.get()), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    SetBackgroundColor(0xA6CAF0);  // sky blue, the panel's colour in the overlay
    impl_->ApplySwitches();
    Connect<"OnDecidePolicy", &BrowserState::OnDecidePolicy>(view, "decide-policy", state);
    platform::RefuseDownloads(view);
    Connect<"OnLoadChanged", &BrowserState::OnLoadChanged>(view, "load-changed", state);
    Connect<"OnCreate", &BrowserState::OnCreate, nullptr>(view, "create", state);
    Connect<"OnUriChanged", &BrowserState::OnUriChanged>(view, "notify::uri", state);
    Connect<"OnLoadFailed", &BrowserState::OnLoadFailed>(view, "load-failed", state);
    platform::ShowOwnErrorPage(view); // after the reserved addresses' handler
    // TRUE after a failure: no menu.
    Connect<"OnContextMenu", &BrowserState::OnContextMenu, TRUE>(view, "context-menu", state);
}

TWebBrowserWithUI::~TWebBrowserWithUI() {
    g_signal_handlers_disconnect_by_data(impl_->view.get(), static_cast<BrowserState*>(impl_.get()));
    g_object_set_data(G_OBJECT(impl_->view.get()), kBrowserKey, nullptr);
    gtk_widget_destroy(impl_->frame.get());
}

GtkWidget* TWebBrowserWithUI::Widget() const { return impl_->frame.get(); }
WebKitWebView* TWebBrowserWithUI::WebView() const { return impl_->view.get(); }
TEnhancedWebBrowserUI& TWebBrowserWithUI::UISettings() { return impl_->settings; }
const TEnhancedWebBrowserUI& TWebBrowserWithUI::UISettings() const { return impl_->settings; }
bool TWebBrowserWithUI::ShowsContextMenu() const { return impl_->settings.EnableContextMenu; }

void TWebBrowserWithUI::SetBackgroundColor(std::uint32_t rgb) {
    GdkRGBA colour = {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, 1.0};
    webkit_web_view_set_background_color(impl_->view.get(), &colour);
}

void TWebBrowserWithUI::ReserveAddressesEndingIn(std::string_view suffix) {
    impl_->reservedSuffix = suffix;
    impl_->reservedReported.clear();
    if (impl_->reservedBlocked) webkit_user_content_manager_remove_all_filters(impl_->content.get());
    impl_->reservedBlocked = false;
    if (suffix.empty()) return;
    // One content rule: any load whose address ends in the suffix is blocked. The suffix
    // goes into it as a regular expression (special characters escaped) in a JSON string.
    std::string pattern;
    for (char c : suffix) {
        std::string regex(1, c);
        if (std::string_view(".*+?^$[](){}|\\").find(c) != std::string_view::npos) regex.insert(0, 1, '\\');
        for (char r : regex) {
            if (r == '\\' || r == '"') pattern += '\\';
            pattern += r;
        }
    }
    const std::string rules = fmt::format(
        R"([{{"trigger":{{"url-filter":"{}$","url-filter-is-case-sensitive":true}},"action":{{"type":"block"}}}}])",
        pattern);
    GCharPtr digest(g_compute_checksum_for_string(G_CHECKSUM_SHA1, impl_->reservedSuffix.c_str(), -1));
    WebKitUserContentFilter* filter = impl_->webData->ContentFilter(fmt::format("reserved-{}", digest.get()), rules);
    if (filter == nullptr) return; // reserved addresses are then refused in every frame
    webkit_user_content_manager_add_filter(impl_->content.get(), filter);
    impl_->reservedBlocked = true;
}

void TWebBrowserWithUI::Navigate(std::string_view address) {
    if (std::optional<std::string> path = LocalFileName(address)) {
        if (EndsWithNoCase(*path, ".mht") || EndsWithNoCase(*path, ".mhtml")) {
            impl_->ShowArchive(*path);
            return;
        }
        GCharPtr uri(g_filename_to_uri(path->c_str(), nullptr, nullptr));
        impl_->ApplySwitches();
        webkit_web_view_load_uri(impl_->view.get(), uri ? uri.get() : "about:blank");
        return;
    }
    impl_->ApplySwitches();
    webkit_web_view_load_uri(impl_->view.get(), std::string(address).c_str());
}

std::string TWebBrowserWithUI::LocationURL() const {
    const char* uri = webkit_web_view_get_uri(impl_->view.get());
    return uri ? impl_->DisplayAddress(uri) : std::string();
}

}  // namespace zor::launcher
