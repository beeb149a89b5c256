// A small program of the tests: opens a browser on the program's web data, loads one
// address, waits until the page has set its title to "done" and ends, as a program of the
// product would (browser first, then the web data). Exit status 0 when the page was done,
// 3 when the web data cannot be set up (the reason on standard error).
//
//   zor_webdata_probe <address>
#include "launcher/controls/WebBrowserWithUI.h"
#include "platform/WebData.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zor_webdata_probe <address>\n");
        return 2;
    }
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "no display\n");
        return 2;
    }
    bool done = false;
    std::unique_ptr<zor::platform::TWebData> webDataHolder;
    try {
        webDataHolder = std::make_unique<zor::platform::TWebData>();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zor_webdata_probe: %s\n", e.what());
        return 3;
    }
    {
        zor::platform::TWebData& webData = *webDataHolder;
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
        auto browser = std::make_unique<zor::launcher::TWebBrowserWithUI>(webData);
        gtk_container_add(GTK_CONTAINER(window), browser->Widget());
        gtk_widget_show_all(window);
        browser->Navigate(argv[1]);
        const gint64 deadline = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
        while (!done && g_get_monotonic_time() < deadline) {
            if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
            const char* title = webkit_web_view_get_title(browser->WebView());
            done = title && std::strcmp(title, "done") == 0;
        }
        browser.reset();
        gtk_widget_destroy(window);
        webDataHolder.reset();
    }
    std::printf("%s %s\n", done ? "done" : "not done", argv[1]);
    return done ? 0 : 1;
}
