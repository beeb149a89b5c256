// The game shell's page cannot be loaded (its server is down): the window shows the
// programs' own error page in Chinese, not WebKit's English text, and its retry button,
// pressed for real, loads the game address again once the server is up. With
// ZOR_SCREENSHOT_DIR set, the window is saved there as error-page-shell.png.
#include "shell/FixedHtmlView.h"
#include "tests/gui/GuiBench.h"
#include "shell/MainFrm.h"
#include "shell/ShellApp.h"
#include "ShellTestSupport.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

namespace zor::shell {
namespace {

using namespace zor::test::gui;
using zor::test::HttpServer;
using zor::test::shell::EvalInPage;

TEST(ShellErrorPage, GameThatCannotLoadShowsOurErrorPageAndRetries) {
    const int port = zor::test::FreePort(); // the server is down
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/game/s1_for_zor_pc_client";
    auto app = std::make_unique<CShellApp>();
    ASSERT_TRUE(app->InitInstance({"qdgame", address}));
    const auto window = WaitForWindow(kAppTitle);
    ASSERT_TRUE(window.has_value());
    WebKitWebView* view = app->MainFrame()->GetView()->WebView();
    ASSERT_TRUE(WaitUntil([&] { return EvalInPage(view, "document.getElementById('retry') ? 1 : 0") == "1"; }));
    const std::string text = EvalInPage(view, "document.body.textContent");
    EXPECT_NE(text.find("页面暂时无法打开"), std::string::npos) << text;
    for (const char* english : {"Could not", "connect", "refused", "127.0.0.1"})
        EXPECT_EQ(text.find(english), std::string::npos) << text;
    FocusWindow(window->id);
    ASSERT_TRUE(WaitUntil([&] { return Near(TakeScreenshot().At(window->x + 10, window->y + 40), 0x0A131C); }))
        << "the start page's night blue";
    if (const char* folder = g_getenv("ZOR_SCREENSHOT_DIR")) {
        g_mkdir_with_parents(folder, 0755);
        EXPECT_TRUE(TakeScreenshot()
                        .Crop(window->x, window->y, window->width, window->height)
                        .SavePng(std::string(folder) + "/error-page-shell.png"));
    }

    HttpServer server(port);
    server.Put("/game/s1_for_zor_pc_client", "<!doctype html><html><body><p id=game>game</p></body></html>");
    const std::string centre = EvalInPage(view, "const r = document.getElementById('retry').getBoundingClientRect();"
                                                "`${Math.round(r.x + r.width / 2)} ${Math.round(r.y + r.height / 2)}`");
    ASSERT_NE(centre.find(' '), std::string::npos) << centre;
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &x, &y);
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(view), &a);
    if (!gtk_widget_get_has_window(GTK_WIDGET(view))) x += a.x, y += a.y;
    Click(x + std::stoi(centre.substr(0, centre.find(' '))), y + std::stoi(centre.substr(centre.find(' ') + 1)));
    ASSERT_TRUE(WaitUntil([&] { return EvalInPage(view, "document.getElementById('game') ? 1 : 0") == "1"; }));
    EXPECT_EQ(server.Requests("/game/s1_for_zor_pc_client").size(), 1u);

    gtk_widget_destroy(GTK_WIDGET(app->MainFrame()->Window()));
    app->ExitInstance();
    app.reset();
    Settle();
}

// The game's server answers with an error status: a bare status text shows our error
// page, as a game that cannot load; the site's own HTML error page is shown as it came.
TEST(ShellErrorPage, ErrorAnswerWithoutASitePageShowsOurErrorPage) {
    HttpServer server;
    server.Route("/text/s1_for_zor_pc_client", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("404 Not Found", "text/plain");
    });
    server.Route("/site/s1_for_zor_pc_client", [](const httplib::Request&, httplib::Response& res) {
        res.status = 503;
        res.set_content("<!doctype html><html><body><p id=site>维护中</p></body></html>", HttpServer::kHtml);
    });
    const struct {
        const char* path;
        const char* shown; // "ours", or the site's text
    } cases[] = {
        {"/text/s1_for_zor_pc_client", "ours"},
        {"/site/s1_for_zor_pc_client", "维护中"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto app = std::make_unique<CShellApp>();
        ASSERT_TRUE(app->InitInstance({"qdgame", server.Url(c.path)}));
        ASSERT_TRUE(WaitForWindow(kAppTitle).has_value());
        WebKitWebView* view = app->MainFrame()->GetView()->WebView();
        std::string shown;
        ASSERT_TRUE(WaitUntil([&] {
            shown = EvalInPage(view, "document.getElementById('retry') ? 'ours' : "
                                     "document.getElementById('site') ? document.getElementById('site').textContent "
                                     ": ''");
            return !shown.empty() && !webkit_web_view_is_loading(view);
        })) << shown;
        EXPECT_EQ(shown, c.shown);
        if (shown == "ours") {
            const std::string text = EvalInPage(view, "document.body.textContent");
            EXPECT_NE(text.find("页面暂时无法打开"), std::string::npos) << text;
            EXPECT_EQ(text.find("Not Found"), std::string::npos) << text;
        }
        gtk_widget_destroy(GTK_WIDGET(app->MainFrame()->Window()));
        app->ExitInstance();
        app.reset();
        Settle();
    }
}

}  // namespace
}  // namespace zor::shell
