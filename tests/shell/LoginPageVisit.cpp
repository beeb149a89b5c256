// A program of the tests standing in for the launcher's login page: it loads one page in a
// web view of the shared web data, as the launcher does, and ends once the page has
// loaded (0) or failed (1). The web data is written out as it ends.
#include "platform/WebData.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace {

struct Visit {
    GMainLoop* loop = nullptr;
    int result = 1;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    gtk_init(nullptr, nullptr);
    auto webData = std::make_unique<zor::platform::TWebData>();
    Visit visit;
    visit.loop = g_main_loop_new(nullptr, FALSE);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* view = webkit_web_view_new_with_context(webData->Context());
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, Visit* v) {
                         if (event != WEBKIT_LOAD_FINISHED) return;
                         if (v->result == 1) v->result = 0;
                         g_main_loop_quit(v->loop);
                     }),
                     &visit);
    g_signal_connect(view, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError*, Visit* v) -> gboolean {
                         v->result = 3;
                         return FALSE;
                     }),
                     &visit);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    g_main_loop_run(visit.loop);

    gtk_widget_destroy(window);
    webData.reset();
    g_main_loop_unref(visit.loop);
    return visit.result == 0 ? 0 : 1;
}
