/*
 * Drives the shell's windows and pages from the test's own thread. Closing is an X client message
 * that is sent without waiting for its effect, while a script's asynchronous result is turned into
 * a plain return value by running the main loop until it arrives.
 */
#include "ShellTestSupport.h"

#include "tests/gui/GuiBench.h"

#include <webkit2/webkit2.h>

#include <gdk/gdkx.h>

#include <chrono>
#include <stdexcept>

namespace zor::test::shell {

using namespace std::chrono_literals;

void CloseLikeTheWindowManager(unsigned long xid) {
    // Needs GDK to have been initialised on an X11 display.
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xid;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask, X delivers the event to the client that created the window.
    XSendEvent(display, xid, False, NoEventMask, &event);
    // Xlib buffers requests, so without this the message could stay unsent.
    XFlush(display);
}

std::string EvalInPage(WebKitWebView* view, const std::string& script) {
    struct State {
        bool done = false;
        std::string value;
    };
    auto state = std::make_shared<State>();
    // The callback gets its own share of the state, so a late result still finds it alive after
    // this function has returned.
    auto* keep = new std::shared_ptr<State>(state);
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes over the heap-allocated share and frees it on return.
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
