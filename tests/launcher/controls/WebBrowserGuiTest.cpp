// The browser on a real desktop: pages from a real HTTP server on 127.0.0.1, the context
// menu and the scroll bars by the switches, navigations reported and cancelled, the local
// MHTML page, and the web data shared with a second process.
#include "launcher/controls/WebBrowserWithUI.h"
#include "platform/GObjectPtr.h"
#include "platform/WebData.h"

#include "ControlsTestSupport.h"
#include "tests/support/HttpServer.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <sys/stat.h>
#include <memory>
#include <string>
#include <vector>

namespace zor::launcher {
namespace {

using namespace zor::test::gui;
using namespace zor::test::controls;
using zor::test::FreePort;
using zor::test::HttpServer;

// ---------------------------------------------------------------------------
// One web data for the test program, as for a program of the product
// ---------------------------------------------------------------------------

std::unique_ptr<platform::TWebData> gWebData;

platform::TWebData& WebData() {
    if (!gWebData) gWebData = std::make_unique<platform::TWebData>();
    return *gWebData;
}

class WebDataEnvironment : public testing::Environment {
public:
    void TearDown() override { gWebData.reset(); }
};
const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new WebDataEnvironment);

// ---------------------------------------------------------------------------
// A browser in a window, recording what it tells its owner
// ---------------------------------------------------------------------------

constexpr int kViewWidth = 400, kViewHeight = 300;

struct BrowserOnWindow {
    TestWindow window{"browser-test", 100, 100, kViewWidth + 40, kViewHeight + 40};
    TWebBrowserWithUI browser{WebData()};
    std::vector<std::string> navigations;
    std::vector<std::string> cancelWhenEndsWith;
    std::vector<std::string> completed;
    GdkRectangle r{};

    BrowserOnWindow() {
        browser.OnBeforeNavigate2 = [this](TWebBrowserWithUI&, std::string_view url, bool& cancel) {
            navigations.emplace_back(url);
            for (const std::string& end : cancelWhenEndsWith)
                if (url.ends_with(end)) cancel = true;
        };
        browser.OnDocumentComplete = [this](TWebBrowserWithUI&, std::string_view url) { completed.emplace_back(url); };
        gtk_widget_set_size_request(browser.Widget(), kViewWidth, kViewHeight);
        window.Put(browser.Widget(), 20, 20);
    }
    void Show() {
        window.Show();
        r = ScreenRect(GTK_WIDGET(browser.WebView()));
    }
    void OverlaySettings() {
        browser.UISettings().EnableScrollBars = false;
        browser.UISettings().EnableFlatScrollBars = false;
        browser.UISettings().EnableContextMenu = false;
        browser.UISettings().Enable3DBorder = false;
    }
    // Navigates and waits until the page has loaded.
    bool Load(const std::string& address) {
        const std::size_t before = completed.size();
        browser.Navigate(address);
        return WaitUntil([&] { return completed.size() > before; });
    }
    bool Navigated(const std::string& url) const {
        return std::find(navigations.begin(), navigations.end(), url) != navigations.end();
    }
    // Runs `body` as an async JavaScript function in the page and returns its result as text.
    std::string Js(const std::string& body) {
        struct Result {
            bool done = false;
            std::string text;
        } result;
        webkit_web_view_call_async_javascript_function(
            browser.WebView(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* res, gpointer data) {
                auto* out = static_cast<Result*>(data);
                g_autoptr(GError) error = nullptr;
                g_autoptr(JSCValue) value =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &error);
                if (value) {
                    g_autofree char* text = jsc_value_to_string(value);
                    out->text = text ? text : "";
                } else {
                    out->text = std::string("error: ") + (error ? error->message : "?");
                }
                out->done = true;
            },
            &result);
        EXPECT_TRUE(WaitUntil([&] { return result.done; }));
        return result.text;
    }
    // Script text after two frames have been drawn: what the page did by then.
    std::string JsAfterFrames(const std::string& expression) {
        return Js("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return String(" +
                  expression + ");");
    }
    std::uint32_t At(int x, int y) const { return Shot().At(r.x + x, r.y + y); }
};

std::vector<WindowInfo> Popups() {
    std::vector<WindowInfo> popups;
    for (const WindowInfo& w : FindWindows())
        if (w.popup) popups.push_back(w);
    return popups;
}

// Counts the web views' context-menu requests, whatever their handlers answer.
struct ContextMenuRequests {
    guint signal = g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW);
    gulong hook = 0;
    int count = 0;
    ContextMenuRequests() {
        hook = g_signal_add_emission_hook(
            signal, 0,
            [](GSignalInvocationHint*, guint, const GValue*, gpointer data) -> gboolean {
                ++*static_cast<int*>(data);
                return TRUE;
            },
            &count, nullptr);
    }
    ~ContextMenuRequests() { g_signal_remove_emission_hook(signal, hook); }
};

std::string PlainPage(const std::string& body, const std::string& colour = "#30a050") {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body style=\"margin:0;background:" + colour +
           "\">" + body + "</body></html>";
}

// ---------------------------------------------------------------------------
// Context menu
// ---------------------------------------------------------------------------

TEST(WebBrowserGui, ContextMenuFollowsTheSwitchAtEachRightClick) {
    HttpServer server;
    server.Put("/page", PlainPage("<p>page</p>"));
    BrowserOnWindow ui;
    ui.Show();
    ASSERT_TRUE(ui.Load(server.Url("/page")));
    ContextMenuRequests requests;

    // The values after construction: the browser's own menu.
    EXPECT_TRUE(ui.browser.ShowsContextMenu());
    Click(ui.r.x + 200, ui.r.y + 150, 3);
    ASSERT_TRUE(WaitUntil([&] { return requests.count == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return !Popups().empty(); })) << "the menu is shown";
    Key("Escape");
    ASSERT_TRUE(WaitUntil([&] { return Popups().empty(); }));

    // The overlay's settings, changed on the loaded page: the next right click shows none.
    ui.OverlaySettings();
    EXPECT_FALSE(ui.browser.ShowsContextMenu());
    Click(ui.r.x + 200, ui.r.y + 150, 3);
    ASSERT_TRUE(WaitUntil([&] { return requests.count == 2; }));
    Settle();
    EXPECT_TRUE(Popups().empty()) << "no menu with the context menu switched off";

    // And back on.
    ui.browser.UISettings().EnableContextMenu = true;
    Click(ui.r.x + 200, ui.r.y + 150, 3);
    ASSERT_TRUE(WaitUntil([&] { return requests.count == 3; }));
    ASSERT_TRUE(WaitUntil([&] { return !Popups().empty(); }));
    Key("Escape");
    ASSERT_TRUE(WaitUntil([&] { return Popups().empty(); }));
}

// ---------------------------------------------------------------------------
// Scroll bars
// ---------------------------------------------------------------------------

constexpr std::uint32_t kTallColour = 0x30A050;

std::string TallPage() {
    return PlainPage("<div style=\"height:4000px;width:3000px\"></div>"
                     "<script>window.wheels = 0; addEventListener('wheel', () => ++window.wheels);</script>");
}

// Turns the wheel over the page `turns` times and waits until the page has seen them.
void Wheel(BrowserOnWindow& ui, int turns) {
    MoveMouse(ui.r.x + 200, ui.r.y + 150);
    const int before = std::stoi(ui.JsAfterFrames("window.wheels"));
    for (int i = 0; i < turns; ++i) Click(ui.r.x + 200, ui.r.y + 150, 5);
    EXPECT_TRUE(WaitUntil([&] { return std::stoi(ui.JsAfterFrames("window.wheels")) >= before + turns; }));
}

TEST(WebBrowserGui, TallPageShowsNoScrollBarAndDoesNotScrollWithTheOverlaySettings) {
    HttpServer server;
    server.Put("/tall", TallPage());
    BrowserOnWindow ui;
    ui.Show();

    // With the values after construction the page scrolls (the check below would see it).
    ASSERT_TRUE(ui.Load(server.Url("/tall")));
    Wheel(ui, 3);
    EXPECT_TRUE(WaitUntil([&] { return ui.JsAfterFrames("window.scrollY") != "0"; }));

    // Switched off, the next load neither scrolls nor shows a bar.
    ui.OverlaySettings();
    ASSERT_TRUE(ui.Load(server.Url("/tall")));
    Wheel(ui, 3);
    Key("End");
    Key("Page_Down");
    EXPECT_EQ(ui.JsAfterFrames("window.scrollY"), "0");
    EXPECT_EQ(ui.JsAfterFrames("window.scrollX"), "0");
    const Screenshot shot = Shot();
    for (int y = 2; y < kViewHeight - 2; y += 2) {
        ASSERT_TRUE(Near(shot.At(ui.r.x + kViewWidth - 2, ui.r.y + y), kTallColour)) << "right edge, row " << y;
        ASSERT_TRUE(Near(shot.At(ui.r.x + kViewWidth - 12, ui.r.y + y), kTallColour)) << "row " << y;
    }
    for (int x = 2; x < kViewWidth - 2; x += 2)
        ASSERT_TRUE(Near(shot.At(ui.r.x + x, ui.r.y + kViewHeight - 2), kTallColour)) << "bottom edge, column " << x;
}

// ---------------------------------------------------------------------------
// Navigation events
// ---------------------------------------------------------------------------

TEST(WebBrowserGui, NavigationsReachTheOwnerAndCancelStopsThem) {
    HttpServer server;
    server.Put("/start", PlainPage("<p>start</p><iframe id=f src=\"/frame-blocked\"></iframe>"
                                    "<iframe id=g src=\"/frame-allowed\"></iframe>"));
    server.Put("/frame-allowed", PlainPage("<p>frame</p>"));
    server.Put("/frame-blocked", PlainPage("<p>never</p>"));
    server.Put("/main-blocked", PlainPage("<p>never</p>"));
    server.Put("/next", PlainPage("<p>next</p>"));
    BrowserOnWindow ui;
    ui.cancelWhenEndsWith = {"-blocked"};
    ui.Show();

    ASSERT_TRUE(ui.Load(server.Url("/start")));
    EXPECT_TRUE(ui.Navigated(server.Url("/start"))) << "the owner's own navigation is reported too";
    // The frames' navigations reach the owner; the cancelled one goes nowhere.
    ASSERT_TRUE(WaitUntil([&] { return ui.Navigated(server.Url("/frame-allowed")); }));
    ASSERT_TRUE(WaitUntil([&] { return ui.Navigated(server.Url("/frame-blocked")); }));
    EXPECT_TRUE(WaitUntil([&] { return server.Requested("/frame-allowed"); }));

    // A navigation of the page itself, cancelled: the page stays.
    ui.Js("location.href = '/main-blocked'; return 1;");
    ASSERT_TRUE(WaitUntil([&] { return ui.Navigated(server.Url("/main-blocked")); }));
    EXPECT_EQ(ui.browser.LocationURL(), server.Url("/start"));
    EXPECT_EQ(ui.JsAfterFrames("document.body.textContent"), "start");

    // An allowed one goes on; by then a cancelled request would have reached the server.
    ui.Js("location.href = '/next'; return 1;");
    ASSERT_TRUE(WaitUntil([&] { return ui.completed.size() >= 2 && ui.completed.back() == server.Url("/next"); }));
    EXPECT_EQ(ui.browser.LocationURL(), server.Url("/next"));
    EXPECT_FALSE(server.Requested("/main-blocked"));
    EXPECT_FALSE(server.Requested("/frame-blocked"));
}

// WebKit does not say which frame navigates. A reserved address is loaded in no frame; it
// reaches the owner only when the page itself goes there, and a cross-origin frame that
// goes there is stopped without a report.
TEST(WebBrowserGui, ReservedAddressReportedOnlyForThePageItself) {
    HttpServer site, other;
    const std::string marker = "_for_zor_pc_client";
    site.Put("/login", PlainPage("<p>login</p><iframe src=\"" + other.Url("/frame") + "\"></iframe>"));
    other.Put("/frame", PlainPage("<script>fetch('/attempt').then(() => { location.href = '" +
                                  other.Url("/phish" + marker) + "'; });</script>"));
    other.Put("/attempt", "ok", "text/plain");
    other.Put("/phish" + marker, PlainPage("<p>phish</p>"));
    site.Put("/game" + marker, PlainPage("<p>game</p>"));
    BrowserOnWindow ui;
    ui.browser.ReserveAddressesEndingIn(marker);
    ui.Show();

    // Every navigation WebKit asks about, whichever frame it is in.
    struct PolicyRequests {
        guint signal = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
        gulong hook = 0;
        std::vector<std::string> uris;
        PolicyRequests() {
            hook = g_signal_add_emission_hook(
                signal, 0,
                [](GSignalInvocationHint*, guint, const GValue* values, gpointer data) -> gboolean {
                    if (g_value_get_enum(&values[2]) != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return TRUE;
                    auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&values[1]));
                    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
                    static_cast<PolicyRequests*>(data)->uris.emplace_back(
                        webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
                    return TRUE;
                },
                this, nullptr);
        }
        ~PolicyRequests() { g_signal_remove_emission_hook(signal, hook); }
        bool Asked(const std::string& uri) const { return std::find(uris.begin(), uris.end(), uri) != uris.end(); }
    } policy;

    ASSERT_TRUE(ui.Load(site.Url("/login")));
    ASSERT_TRUE(WaitUntil([&] { return policy.Asked(other.Url("/phish" + marker)); })) << "the frame tries";
    // The page itself goes to a reserved address after the frame has tried: only that
    // one is reported.
    ui.Js("location.href = '/game" + marker + "'; return 1;");
    ASSERT_TRUE(WaitUntil([&] { return ui.Navigated(site.Url("/game" + marker)); }));
    Settle();
    EXPECT_FALSE(ui.Navigated(other.Url("/phish" + marker)));
    EXPECT_FALSE(other.Requested("/phish" + marker)) << "the frame went nowhere";
    EXPECT_FALSE(site.Requested("/game" + marker)) << "nor did the page";
    EXPECT_EQ(ui.JsAfterFrames("document.body.textContent"), "login");
    EXPECT_EQ(std::count(ui.navigations.begin(), ui.navigations.end(), site.Url("/game" + marker)), 1);

    // The same address with anything after the marker is an ordinary one.
    site.Put("/game" + marker + "/", PlainPage("<p>after</p>"));
    ASSERT_TRUE(ui.Load(site.Url("/game" + marker + "/")));
    EXPECT_EQ(ui.JsAfterFrames("document.body.textContent"), "after");
    // A new window for a reserved address is not reported.
    std::vector<std::string> windows;
    ui.browser.OnNewWindow2 = [&](TWebBrowserWithUI&, std::string_view url, bool&) { windows.emplace_back(url); };
    site.Put("/links", PlainPage("<a id=r target=_blank href=\"/game" + marker +
                                 "\" style=\"display:block;width:200px;height:100px\">r</a>"
                                 "<a id=o target=_blank href=\"/other\" style=\"display:block;width:200px;"
                                 "height:100px\">o</a>"));
    ASSERT_TRUE(ui.Load(site.Url("/links")));
    Click(ui.r.x + 50, ui.r.y + 50);
    Click(ui.r.x + 50, ui.r.y + 150);
    ASSERT_TRUE(WaitUntil([&] { return !windows.empty(); }));
    Settle();
    EXPECT_EQ(windows, std::vector<std::string>{site.Url("/other")});
}

// A page that cannot be loaded shows the browser's own error page in Chinese, in the
// start page's colours, and its retry button (pressed for real) loads the address again
// once the server is up. With ZOR_SCREENSHOT_DIR set, the view is saved there as
// error-page-launcher.png.
TEST(WebBrowserGui, PageThatCannotLoadShowsOurErrorPageAndRetries) {
    const int port = FreePort(); // the server is down
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/login";
    BrowserOnWindow ui;
    ui.OverlaySettings();
    ui.Show();
    ASSERT_TRUE(ui.Load(address));
    ASSERT_TRUE(WaitUntil([&] { return ui.Js("return document.getElementById('retry') ? 1 : 0;") == "1"; }));
    EXPECT_EQ(ui.browser.LocationURL(), address);
    const std::string text = ui.Js("return document.body.textContent;");
    EXPECT_NE(text.find("页面暂时无法打开"), std::string::npos) << text;
    for (const char* english : {"Could not", "connect", "refused", "127.0.0.1"})
        EXPECT_EQ(text.find(english), std::string::npos) << text;
    ASSERT_TRUE(WaitUntil([&] { return Near(ui.At(4, 4), 0x0A131C); })) << "the start page's night blue";
    if (const char* folder = g_getenv("ZOR_SCREENSHOT_DIR")) {
        g_mkdir_with_parents(folder, 0755);
        EXPECT_TRUE(Shot()
                        .Crop(ui.r.x, ui.r.y, kViewWidth, kViewHeight)
                        .SavePng(std::string(folder) + "/error-page-launcher.png"));
    }

    HttpServer server(port);
    server.Put("/login", PlainPage("<p>login</p>"));
    const std::string centre = ui.Js("const r = document.getElementById('retry').getBoundingClientRect();"
                                     "return `${Math.round(r.x + r.width / 2)} ${Math.round(r.y + r.height / 2)}`;");
    const int bx = std::stoi(centre.substr(0, centre.find(' '))), by = std::stoi(centre.substr(centre.find(' ') + 1));
    Click(ui.r.x + bx, ui.r.y + by);
    ASSERT_TRUE(WaitUntil([&] { return server.Requested("/login"); }));
    ASSERT_TRUE(WaitUntil([&] { return ui.JsAfterFrames("document.body.textContent") == "login"; }));
    EXPECT_EQ(ui.browser.LocationURL(), address);
}

// A page whose server answers with an error status shows our error page when the answer
// is no page of the site's own (a bare status text, nothing); the site's own HTML error or
// maintenance page is shown as the site sent it.
TEST(WebBrowserGui, ErrorAnswerWithoutASitePageShowsOurErrorPage) {
    HttpServer server;
    server.Route("/text-404", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("404 Not Found", "text/plain");
    });
    server.Route("/empty-503", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
    server.Route("/binary-502", [](const httplib::Request&, httplib::Response& res) {
        res.status = 502;
        res.set_content("\x01\x02", "application/octet-stream");
    });
    server.Route("/site-500", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content(PlainPage("<p id=site>维护中</p>"), HttpServer::kHtml);
    });
    server.Put("/page", PlainPage("<p id=site>page</p>"));
    const struct {
        const char* path;
        const char* shown; // "ours", or the site's text
    } cases[] = {
        {"/text-404", "ours"},
        {"/empty-503", "ours"},
        {"/binary-502", "ours"}, // a body no view shows, and no download either
        {"/site-500", "维护中"},
        {"/page", "page"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        BrowserOnWindow ui;
        ui.OverlaySettings();
        ui.Show();
        const std::string address = server.Url(c.path);
        ui.browser.Navigate(address);
        std::string shown;
        ASSERT_TRUE(WaitUntil([&] {
            shown = ui.Js("const site = document.getElementById('site');"
                          "return document.getElementById('retry') ? 'ours' : site ? site.textContent : '';");
            return !shown.empty() && !webkit_web_view_is_loading(ui.browser.WebView());
        })) << shown;
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(ui.browser.LocationURL(), address);
        if (shown == "ours") {
            const std::string text = ui.Js("return document.body.textContent;");
            EXPECT_NE(text.find("页面暂时无法打开"), std::string::npos) << text;
            EXPECT_EQ(text.find("Not Found"), std::string::npos) << text;
        }
    }
}

// The page gets no host object from the browser.
TEST(WebBrowserGui, PageGetsNoHostObject) {
    HttpServer server;
    server.Put("/page", PlainPage("<p>page</p>"));
    BrowserOnWindow ui;
    ui.Show();
    ASSERT_TRUE(ui.Load(server.Url("/page")));
    EXPECT_EQ(ui.Js("return typeof window.external === 'undefined' || window.external === null ? 'none' : "
                    "Object.keys(window.external).join(',') || 'empty';"),
              "none");
    EXPECT_EQ(ui.Js("return typeof window.webkit === 'undefined' || !window.webkit.messageHandlers ? 'none' : "
                    "Object.keys(window.webkit.messageHandlers).join(',') || 'none';"),
              "none");
}

// ---------------------------------------------------------------------------
// The local MHTML page
// ---------------------------------------------------------------------------

constexpr std::uint32_t kRed = 0xE02020, kGreen = 0x20C040, kBlue = 0x2040C0, kPanel = 0x102030;

std::string Base64(const std::string& data) {
    g_autofree gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(data.data()), data.size());
    const std::string result(text);
    std::string wrapped;
    for (std::size_t i = 0; i < result.size(); i += 76) wrapped += result.substr(i, 76) + "\r\n";
    return wrapped;
}

// A page saved with a style sheet and a picture by relative address and a picture by
// Content-ID.
std::string SampleArchive() {
    return "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/related; type=\"text/html\"; boundary=\"=_b\"\r\n\r\n"
           "--=_b\r\n"
           "Content-Type: text/html; charset=utf-8\r\n"
           "Content-Location: http://site.test/jiyan/index.html\r\n\r\n"
           "<!DOCTYPE html><html><head><link rel=\"stylesheet\" href=\"css/page.css\"></head><body>"
           "<img src=\"img/red.png\" style=\"position:absolute;left:0;top:0;width:100px;height:100px\">"
           "<img src=\"cid:green@zor\" style=\"position:absolute;left:150px;top:0;width:100px;height:100px\">"
           "<p style=\"position:absolute;left:0;top:200px;color:white\">\xE9\x9C\x81\xE5\xB2\xA9</p>"
           "</body></html>\r\n"
           "--=_b\r\n"
           "Content-Type: text/css\r\n"
           "Content-Location: http://site.test/jiyan/css/page.css\r\n\r\n"
           "body { margin: 0; background: #2040c0; }\r\n"
           "--=_b\r\n"
           "Content-Type: image/png\r\n"
           "Content-Transfer-Encoding: base64\r\n"
           "Content-Location: img/red.png\r\n\r\n" +
           Base64(BandsPng({kRed}, 4, 4)) +
           "--=_b\r\n"
           "Content-Type: image/png\r\n"
           "Content-Transfer-Encoding: base64\r\n"
           "Content-ID: <green@zor>\r\n\r\n" +
           Base64(BandsPng({kGreen}, 4, 4)) + "--=_b--\r\n";
}

void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out << data;
}

TEST(WebBrowserGui, MhtmlPageShowsWithItsPartsAndReportsTheFileName) {
    TempFolder folder;
    g_mkdir_with_parents((folder / "bin").c_str(), 0700);
    WriteFile(folder / "bin/霁岩.mht", SampleArchive());
    BrowserOnWindow ui;
    ui.browser.SetBackgroundColor(kPanel);
    ui.OverlaySettings();
    ui.Show();

    // The launcher's way of naming it: program directory + "bin/...", any separator.
    ASSERT_TRUE(ui.Load(folder.path() + "bin\\霁岩.mht"));
    const std::string path = folder / "bin/霁岩.mht";
    EXPECT_TRUE(ui.Navigated(path)) << "the owner hears the file's name";
    EXPECT_EQ(ui.completed.back(), path);
    EXPECT_EQ(ui.browser.LocationURL(), path);
    ASSERT_TRUE(WaitUntil([&] { return Near(ui.At(50, 50), kRed, 12); })) << "the picture by address";
    ASSERT_TRUE(WaitUntil([&] { return Near(ui.At(200, 50), kGreen, 12); })) << "the picture by Content-ID";
    EXPECT_TRUE(Near(ui.At(300, 150), kBlue, 12)) << "the style sheet";
    EXPECT_EQ(ui.JsAfterFrames("document.querySelector('p').textContent"), "霁岩");

    // A page from the network cannot read the archive, though the browser still holds it.
    HttpServer server;
    server.Put("/probe", PlainPage("<img id=a src=\"cid:green@zor\"><img id=b>"));
    ASSERT_TRUE(ui.Load(server.Url("/probe")));
    EXPECT_EQ(ui.Js("const a = document.getElementById('a');"
                    "await new Promise(r => a.complete ? r() : (a.onload = a.onerror = r));"
                    "return a.naturalWidth;"),
              "0");
}

TEST(WebBrowserGui, DamagedOrMissingArchiveShowsAnEmptyPage) {
    TempFolder folder;
    WriteFile(folder / "damaged.mht", SampleArchive().substr(0, 60));
    WriteFile(folder / "garbage.mht", std::string("\x89PNG\r\n\x1a\n\0\0garbage", 17));
    BrowserOnWindow ui;
    ui.browser.SetBackgroundColor(kPanel);
    ui.Show();
    for (const char* name : {"damaged.mht", "garbage.mht", "missing.mht"}) {
        SCOPED_TRACE(name);
        // Something else first, so that the empty page is seen to replace it.
        WriteFile(folder / "good.mht", SampleArchive());
        ASSERT_TRUE(ui.Load(folder / "good.mht"));
        ASSERT_TRUE(WaitUntil([&] { return Near(ui.At(50, 50), kRed, 12); }));

        ASSERT_TRUE(ui.Load(folder / name));
        EXPECT_EQ(ui.browser.LocationURL(), folder / name);
        EXPECT_EQ(ui.JsAfterFrames("document.body.innerHTML"), "");
        const Screenshot shot = Shot();
        for (int y = 5; y < kViewHeight; y += 20)
            for (int x = 5; x < kViewWidth; x += 20)
                ASSERT_TRUE(Near(shot.At(ui.r.x + x, ui.r.y + y), kPanel)) << x << "," << y;
    }
}

// ---------------------------------------------------------------------------
// Web data shared between processes
// ---------------------------------------------------------------------------

TEST(WebBrowserGui, CookieAndLocalStorageReachTheNextProcess) {
    HttpServer server;
    server.Put("/login", PlainPage("<script>localStorage.setItem('k', 'v1'); document.title = 'done';</script>"),
               HttpServer::kHtml, {{"Set-Cookie", "sid=s1; Max-Age=86400; Path=/"}, {"Set-Cookie", "tmp=t1; Path=/"}});
    server.Put("/game", PlainPage("<script>fetch('/report?ls=' + localStorage.getItem('k'))"
                                   ".then(() => { document.title = 'done'; });</script>"));
    server.Put("/report", "ok", "text/plain");

    {
        ChildProcess first({ZOR_WEBDATA_PROBE, server.Url("/login")});
        const auto status = first.WaitForExit();
        ASSERT_TRUE(status.has_value());
        ASSERT_EQ(*status, 0) << first.Output();
    }
    const char* dataHome = g_getenv("XDG_DATA_HOME");
    ASSERT_NE(dataHome, nullptr);
    EXPECT_TRUE(g_file_test((std::string(dataHome) + "/zor/cookies.sqlite").c_str(), G_FILE_TEST_IS_REGULAR));
    {
        ChildProcess second({ZOR_WEBDATA_PROBE, server.Url("/game")});
        const auto status = second.WaitForExit();
        ASSERT_TRUE(status.has_value());
        ASSERT_EQ(*status, 0) << second.Output();
    }
    std::string cookie;
    for (const auto& request : server.Requests())
        if (request.path == "/game") cookie = request.Header("Cookie");
    EXPECT_NE(cookie.find("sid=s1"), std::string::npos) << "the cookie with an expiry: '" << cookie << "'";
    EXPECT_EQ(cookie.find("tmp=t1"), std::string::npos) << "a session cookie ends with its process";
    EXPECT_TRUE(server.Requested("/report?ls=v1")) << "local storage reached the second process";
}

// The web data folders are the player's alone: made 0700, an older looser one
// tightened, one that belongs to another user refused with a message naming it.
TEST(WebBrowserGui, WebDataFoldersArePrivate) {
    HttpServer server;
    auto modeOf = [](const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    };
    struct Case {
        const char* what;
        int dataMode, cacheMode; // -1: not there before
        bool foreign;            // the data folder belongs to another user
    };
    const Case cases[] = {
        {"made new", -1, -1, false},
        {"older, readable by others", 0755, 0777, false},
        {"group-readable", 0750, 0700, false},
        {"another user's", 0700, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::string data = folder / "data", cache = folder / "cache";
        if (c.dataMode >= 0) {
            ASSERT_EQ(g_mkdir_with_parents((data + "/zor").c_str(), 0700), 0);
            ASSERT_EQ(chmod((data + "/zor").c_str(), static_cast<mode_t>(c.dataMode)), 0);
        }
        if (c.cacheMode >= 0) {
            ASSERT_EQ(g_mkdir_with_parents((cache + "/zor").c_str(), 0700), 0);
            ASSERT_EQ(chmod((cache + "/zor").c_str(), static_cast<mode_t>(c.cacheMode)), 0);
        }
        if (c.foreign && chown((data + "/zor").c_str(), 65534, 65534) != 0) {
            GTEST_SKIP() << "cannot give a folder to another user here";
        }
        const std::string page = std::string("/page-") + std::to_string(&c - cases);
        server.Put(page, PlainPage("<script>document.title = 'done';</script>"));
        ChildProcess probe({ZOR_WEBDATA_PROBE, server.Url(page)}, {{"XDG_DATA_HOME", data}, {"XDG_CACHE_HOME", cache}});
        const auto status = probe.WaitForExit();
        ASSERT_TRUE(status.has_value());
        if (c.foreign) {
            EXPECT_EQ(*status, 3) << probe.Output();
            EXPECT_NE(probe.Output().find(data + "/zor/"), std::string::npos) << probe.Output();
            EXPECT_NE(probe.Output().find("another user"), std::string::npos) << probe.Output();
            EXPECT_EQ(modeOf(data + "/zor"), 0700) << "left as it was";
            EXPECT_FALSE(server.Requested(page)) << "no page is shown without private web data";
            continue;
        }
        EXPECT_EQ(*status, 0) << probe.Output();
        EXPECT_EQ(modeOf(data + "/zor"), 0700);
        EXPECT_EQ(modeOf(cache + "/zor"), 0700);
    }
}

}  // namespace
}  // namespace zor::launcher

namespace zor::launcher {
namespace {

// A form may go before the browser it holds.
TEST(WebBrowserGui, BrowserOutlivesItsWindow) {
    HttpServer server;
    server.Put("/page", PlainPage("<p>page</p>"));
    auto browser = std::make_unique<TWebBrowserWithUI>(WebData());
    int completed = 0;
    browser->OnDocumentComplete = [&](TWebBrowserWithUI&, std::string_view) { ++completed; };
    {
        TestWindow window("outlive-test", 100, 100, 300, 200);
        gtk_widget_set_size_request(browser->Widget(), 200, 150);
        window.Put(browser->Widget(), 10, 10);
        window.Show();
        browser->Navigate(server.Url("/page"));
        ASSERT_TRUE(WaitUntil([&] { return completed == 1; }));
    }
    Settle();
    EXPECT_EQ(browser->LocationURL(), server.Url("/page"));
    browser.reset();
    Settle();
}

}  // namespace
}  // namespace zor::launcher

namespace zor::launcher {
namespace {

// Closing the web data turns the loop while it waits for the network process: it is
// refused where that would run other work under a caller (inside a dispatched callback)
// and while a web view still uses the data, and it goes through once neither holds.
TEST(WebBrowserGui, WebDataClosesOnlyOnTheLoopsOwnLevelAndAfterItsWebViews) {
    platform::TWebData& data = WebData();
    auto browser = std::make_unique<TWebBrowserWithUI>(data);
    EXPECT_THROW(data.Close(), std::logic_error) << "a web view still uses it";
    EXPECT_FALSE(data.Closed());
    browser.reset();

    struct Attempt {
        platform::TWebData* data;
        int refused = -1;
    } attempt{&data};
    const platform::ScopedSource idle(g_idle_add(
        +[](gpointer p) -> gboolean {
            auto* a = static_cast<Attempt*>(p);
            try {
                a->data->Close();
                a->refused = 0;
            } catch (const std::logic_error&) {
                a->refused = 1;
            }
            return G_SOURCE_REMOVE;
        },
        &attempt));
    ASSERT_TRUE(WaitUntil([&] { return attempt.refused != -1; }));
    EXPECT_EQ(attempt.refused, 1) << "closed inside an idle callback";
    EXPECT_FALSE(data.Closed());

    data.Close();
    EXPECT_TRUE(data.Closed());
    EXPECT_EQ(data.Context(), nullptr);
    gWebData.reset();
}

} // namespace
} // namespace zor::launcher
