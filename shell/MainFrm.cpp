#include "shell/MainFrm.h"

#include "FixedHtmlView.h"
#include "platform/Guarded.h"
#include "platform/Picture.h"
#include "ShellKeys.h"
#include "xml/ZorXmlResource.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>

namespace zor::shell {

using zor::platform::Guarded;

const char* const kAppTitle = "霁岩 - 雨霁天青，岩立千秋";

// ---------------------------------------------------------------------------------------
// Resources
// ---------------------------------------------------------------------------------------
namespace {

// The frame's icons: the images of 48, 32 and 16 pixels embedded into the program.
GList* LoadIconGroup() {
    GList* icons = nullptr;
    for (const char* name : {"128_48", "128_32", "128_16"}) {
        const zorxml::TXmlResourceEntry* entry = zorxml::FindResource("ICON", name);
        if (entry == nullptr) continue;
        if (platform::GObjectPtr<GdkPixbuf> image = platform::DecodePicture(entry->Data, entry->Size))
            icons = g_list_append(icons, image.release());
    }
    return icons;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Signals of the window
// ---------------------------------------------------------------------------------------

struct CMainFrame::Signals {
    static gboolean Key(GtkWidget*, GdkEventKey* event, CMainFrame* self) {
        return Guarded("qdgame: frame Signals::Key", [&]() -> gboolean { return self->OnKey(event); }, FALSE);
    }

    static gboolean FocusIn(GtkWidget*, GdkEventFocus*, CMainFrame* self) {
        return Guarded(
            "qdgame: frame Signals::FocusIn",
            [&]() -> gboolean {
                if (self->view_ != nullptr) self->view_->GrabFocus();
                return FALSE;
            },
            FALSE);
    }

    static void Allocated(GtkWidget* window, GdkRectangle*, CMainFrame* self) {
        Guarded("qdgame: frame Signals::Allocated", [&] {
                if (self->view_ == nullptr || self->view_->Widget() == nullptr) return;
                const unsigned type = gtk_window_is_maximized(GTK_WINDOW(window)) ? SIZE_MAXIMIZED : SIZE_RESTORED;
                GtkWidget* client = self->view_->Widget();
                self->OnSize(type, gtk_widget_get_allocated_width(client), gtk_widget_get_allocated_height(client));
            });
    }

    // Minimising tells the view of a size of nothing, which leaves the web view as it is.
    static gboolean WindowState(GtkWidget*, GdkEventWindowState* event, CMainFrame* self) {
        return Guarded(
            "qdgame: frame Signals::WindowState",
            [&]() -> gboolean {
                if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0 &&
                    (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0) {
                    self->PostSizeToView(SIZE_MINIMIZED, 0, 0);
                }
                return FALSE;
            },
            FALSE);
    }

    static gboolean Configure(GtkWidget*, GdkEventConfigure*, CMainFrame* self) {
        return Guarded(
            "qdgame: frame Signals::Configure",
            [&]() -> gboolean {
                self->FitOuterSize();
                return FALSE;
            },
            FALSE);
    }

    static void Destroy(GtkWidget*, CMainFrame* self) {
        Guarded("qdgame: frame Signals::Destroy", [&] {
                self->destroyed_ = true;
                if (self->onDestroyed_) self->onDestroyed_();
            });
    }
};

// ---------------------------------------------------------------------------------------
// The frame
// ---------------------------------------------------------------------------------------

CMainFrame::CMainFrame() = default;

CMainFrame::~CMainFrame() {
    posted_.RemoveAll();
    if (window_ == nullptr) return;
    g_signal_handlers_disconnect_by_data(window_.get(), this);
    if (!destroyed_) gtk_widget_destroy(GTK_WIDGET(window_.get()));
    view_.reset();
    window_.reset();
}

bool CMainFrame::LoadFrame(WebKitWebContext* context, WebKitWebView* adopted) {
    if (window_ != nullptr) return false;
    window_ = platform::Sink(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
    GtkWidget* widget = GTK_WIDGET(window_.get());
    gtk_window_set_title(window_.get(), kAppTitle);
    gtk_window_set_default_size(window_.get(), kFrameWidth, kFrameHeight);
    // No background is painted: what is on the screen stays until the page paints.
    gtk_widget_set_app_paintable(widget, TRUE);
    if (GList* icons = LoadIconGroup()) {
        gtk_window_set_icon_list(window_.get(), icons);
        g_list_free_full(icons, g_object_unref);
    }
    g_signal_connect(widget, "key-press-event", G_CALLBACK(Signals::Key), this);
    g_signal_connect(widget, "key-release-event", G_CALLBACK(Signals::Key), this);
    g_signal_connect(widget, "focus-in-event", G_CALLBACK(Signals::FocusIn), this);
    g_signal_connect_after(widget, "size-allocate", G_CALLBACK(Signals::Allocated), this);
    g_signal_connect(widget, "window-state-event", G_CALLBACK(Signals::WindowState), this);
    g_signal_connect(widget, "configure-event", G_CALLBACK(Signals::Configure), this);
    g_signal_connect(widget, "destroy", G_CALLBACK(Signals::Destroy), this);
    return OnCreateClient(context, adopted);
}

bool CMainFrame::OnCreateClient(WebKitWebContext* context, WebKitWebView* adopted) {
    return Guarded(
        "qdgame: frame OnCreateClient",
        [&] {
            view_ = std::make_unique<CFixedHtmlView>();
            int width = kFrameWidth;
            int height = kFrameHeight;
            gtk_window_get_default_size(window_.get(), &width, &height);
            if (!view_->Create(GTK_CONTAINER(window_.get()), width, height, context, adopted)) {
                view_.reset();
                return false;
            }
            view_->SetSilent(true);
            return true;
        },
        false);
}

void CMainFrame::ShowWindow() {
    if (window_ == nullptr) return;
    gtk_widget_show(GTK_WIDGET(window_.get()));
    CenterWindow();
    if (view_ != nullptr) view_->GrabFocus();
}

namespace {

// Moves the window so that an outer rectangle of width x height lies centred on its screen.
void MoveCentred(GtkWindow* window, int width, int height) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
    GdkMonitor* monitor = gdkWindow != nullptr ? gdk_display_get_monitor_at_window(display, gdkWindow)
                                               : gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return;
    GdkRectangle screen;
    gdk_monitor_get_geometry(monitor, &screen);
    gtk_window_move(window, screen.x + (screen.width - width) / 2, screen.y + (screen.height - height) / 2);
}

} // namespace

// Centres the window's outer rectangle on its screen.
void CMainFrame::CenterWindow() {
    if (window_ == nullptr) return;
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window_.get()));
    int width = kFrameWidth;
    int height = kFrameHeight;
    if (gdkWindow != nullptr) {
        GdkRectangle outer;
        gdk_window_get_frame_extents(gdkWindow, &outer);
        if (outer.width > 1 && outer.height > 1) {
            width = outer.width;
            height = outer.height;
        }
    }
    MoveCentred(window_.get(), width, height);
}

namespace {

// The title bar GTK draws itself where the desktop leaves the decorations to the window
// (Wayland): an internal child of the window, not its content.
void FindHeaderBar(GtkWidget* widget, gpointer found) {
    if (GTK_IS_HEADER_BAR(widget) && gtk_widget_get_visible(widget)) *static_cast<GtkWidget**>(found) = widget;
}

int ClientSideTitleBarHeight(GtkWindow* window) {
    if (!gtk_style_context_has_class(gtk_widget_get_style_context(GTK_WIDGET(window)), "csd")) return 0;
    GtkWidget* headerBar = nullptr;
    gtk_container_forall(GTK_CONTAINER(window), FindHeaderBar, &headerBar);
    return headerBar != nullptr ? gtk_widget_get_allocated_height(headerBar) : 0;
}

} // namespace

// The design's size is the outer one: once the window manager has put its decorations
// around the window, the client area shrinks by their size and the window is centred
// again. Without decorations the client area is the whole size. Where the window draws
// its own title bar (Wayland), the title bar and the client area make the 1024 x 768; the
// shadow around them is no part of the window, and the desktop alone places the window.
void CMainFrame::FitOuterSize() {
    if (outerFitted_ || window_ == nullptr) return;
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window_.get()));
    if (gdkWindow == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(window_.get()))) return;
    if (const int titleBar = ClientSideTitleBarHeight(window_.get()); titleBar > 0) {
        outerFitted_ = true;
        gtk_window_resize(window_.get(), kFrameWidth, std::max(1, kFrameHeight - titleBar));
        return;
    }
    GdkRectangle outer;
    gdk_window_get_frame_extents(gdkWindow, &outer);
    const int decorationWidth = outer.width - gdk_window_get_width(gdkWindow);
    const int decorationHeight = outer.height - gdk_window_get_height(gdkWindow);
    if (decorationWidth <= 0 && decorationHeight <= 0) return;
    outerFitted_ = true;
    gtk_window_resize(window_.get(), std::max(1, kFrameWidth - decorationWidth),
                      std::max(1, kFrameHeight - decorationHeight));
    // The frame has not taken its new size yet: centred as it will be.
    MoveCentred(window_.get(), kFrameWidth, kFrameHeight);
}

bool CMainFrame::OnKey(const GdkEventKey* event) {
    if (event->type == GDK_KEY_RELEASE) {
        // The release of a key the frame consumed goes nowhere either.
        auto it = std::find(consumedKeycodes_.begin(), consumedKeycodes_.end(), event->hardware_keycode);
        if (it == consumedKeycodes_.end()) return false;
        consumedKeycodes_.erase(it);
        return true;
    }
    // WebKit gives a press back to the window when the page has not handled it; that
    // second arrival goes on to the web view, which ends it there.
    const TKeySeen seen{event->time, event->keyval, event->state, event->hardware_keycode, true};
    if (lastPress_.valid && lastPress_.time == seen.time && lastPress_.keyval == seen.keyval &&
        lastPress_.state == seen.state && lastPress_.keycode == seen.keycode) {
        return false;
    }
    lastPress_ = seen;
    if (view_ != nullptr && view_->PreTranslateMessage(event)) return false;
    if (const auto command = TranslateFrameAccelerator(event->keyval, event->state)) {
        consumedKeycodes_.push_back(event->hardware_keycode);
        OnCmdMsg(*command);
        return true;
    }
    return false;
}

// Commands go only to the first child, the view, which handles none: nothing happens.
bool CMainFrame::OnCmdMsg(unsigned /*command*/) { return false; }

void CMainFrame::OnSize(unsigned type, int width, int height) {
    if (view_ == nullptr) return;
    const auto controlWidth = view_->GetControlWidth();
    const auto controlHeight = view_->GetControlHeight();
    if (controlWidth && controlHeight && *controlWidth == width && *controlHeight == height) return;
    PostSizeToView(type, width, height);
}

void CMainFrame::PostSizeToView(unsigned type, int width, int height) {
    struct TSizeMessage {
        CMainFrame* frame;
        unsigned type;
        int width;
        int height;
    };
    auto* message = new TSizeMessage{this, type, width, height};
    posted_.Add(g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* m = static_cast<TSizeMessage*>(data);
            Guarded("qdgame: view size", [&] {
                if (m->frame->view_ != nullptr) m->frame->view_->OnSize(m->type, m->width, m->height);
            });
            return G_SOURCE_REMOVE;
        },
        message, [](gpointer data) { delete static_cast<TSizeMessage*>(data); }));
}

} // namespace zor::shell
