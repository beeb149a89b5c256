#include "FixedHtmlView.h"
#include "platform/Guarded.h"

#include "PageDialog.h"
#include "ShellKeys.h"
#include "platform/WebData.h"
#include "WebKeyBindings.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

// ---------------------------------------------------------------------------------------
// The clipping container
// ---------------------------------------------------------------------------------------
// A container with a window of its own and one child, which it places wherever its
// controller says, also partly outside itself: its window clips the child. It asks for
// no size of its own (the frame sizes it), and it draws nothing but the child, so it
// never paints a background over what is on the screen.
namespace {

struct ZorClipBox {
    GtkContainer parent;
    GtkWidget* child;
    GtkAllocation childRect;
};

struct ZorClipBoxClass {
    GtkContainerClass parentClass;
};

GType zor_clip_box_get_type();
G_DEFINE_TYPE(ZorClipBox, zor_clip_box, GTK_TYPE_CONTAINER)

ZorClipBox* ClipBox(GtkWidget* widget) {
    return G_TYPE_CHECK_INSTANCE_CAST(widget, zor_clip_box_get_type(), ZorClipBox);
}

void AllocateChild(ZorClipBox* box) {
    if (box->child == nullptr || !gtk_widget_get_visible(box->child)) return;
    GtkRequisition minimum;
    gtk_widget_get_preferred_size(box->child, &minimum, nullptr);
    GtkAllocation rect = box->childRect;
    gtk_widget_size_allocate(box->child, &rect);
}

void zor_clip_box_init(ZorClipBox* box) {
    gtk_widget_set_has_window(GTK_WIDGET(box), TRUE);
    gtk_widget_set_app_paintable(GTK_WIDGET(box), TRUE);
    box->child = nullptr;
    box->childRect = GtkAllocation{0, 0, 1, 1};
}

void zor_clip_box_realize(GtkWidget* widget) {
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    gtk_widget_set_realized(widget, TRUE);
    GdkWindowAttr attributes{};
    attributes.window_type = GDK_WINDOW_CHILD;
    attributes.x = allocation.x;
    attributes.y = allocation.y;
    attributes.width = allocation.width;
    attributes.height = allocation.height;
    attributes.wclass = GDK_INPUT_OUTPUT;
    attributes.visual = gtk_widget_get_visual(widget);
    attributes.event_mask = gtk_widget_get_events(widget) | GDK_EXPOSURE_MASK;
    GdkWindow* window = gdk_window_new(gtk_widget_get_parent_window(widget), &attributes,
                                       GDK_WA_X | GDK_WA_Y | GDK_WA_VISUAL);
    gtk_widget_set_window(widget, window);
    gtk_widget_register_window(widget, window);
}

void zor_clip_box_size_allocate(GtkWidget* widget, GtkAllocation* allocation) {
    gtk_widget_set_allocation(widget, allocation);
    if (gtk_widget_get_realized(widget)) {
        gdk_window_move_resize(gtk_widget_get_window(widget), allocation->x, allocation->y, allocation->width,
                               allocation->height);
    }
    AllocateChild(ClipBox(widget));
}

void zor_clip_box_preferred_size(GtkWidget*, int* minimum, int* natural) {
    *minimum = 1;
    *natural = 1;
}

void zor_clip_box_add(GtkContainer* container, GtkWidget* child) {
    ZorClipBox* box = ClipBox(GTK_WIDGET(container));
    g_return_if_fail(box->child == nullptr);
    box->child = child;
    gtk_widget_set_parent(child, GTK_WIDGET(container));
}

void zor_clip_box_remove(GtkContainer* container, GtkWidget* child) {
    ZorClipBox* box = ClipBox(GTK_WIDGET(container));
    if (box->child != child) return;
    gtk_widget_unparent(child);
    box->child = nullptr;
}

void zor_clip_box_forall(GtkContainer* container, gboolean, GtkCallback callback, gpointer data) {
    ZorClipBox* box = ClipBox(GTK_WIDGET(container));
    if (box->child != nullptr) callback(box->child, data);
}

void zor_clip_box_class_init(ZorClipBoxClass* klass) {
    GtkWidgetClass* widgetClass = GTK_WIDGET_CLASS(klass);
    widgetClass->realize = zor_clip_box_realize;
    widgetClass->size_allocate = zor_clip_box_size_allocate;
    widgetClass->get_preferred_width = zor_clip_box_preferred_size;
    widgetClass->get_preferred_height = zor_clip_box_preferred_size;
    GtkContainerClass* containerClass = GTK_CONTAINER_CLASS(klass);
    containerClass->add = zor_clip_box_add;
    containerClass->remove = zor_clip_box_remove;
    containerClass->forall = zor_clip_box_forall;
}

// Places the child at `rect` (in the box's coordinates) now, and at every later layout.
void PlaceChild(GtkWidget* widget, const zor::shell::TControlRect& rect) {
    ZorClipBox* box = ClipBox(widget);
    box->childRect = GtkAllocation{rect.x, rect.y, rect.width, rect.height};
    AllocateChild(box);
}

// Handler bodies run under a catch-all: nothing escapes into GTK.
using zor::platform::Guarded;

} // namespace

namespace zor::shell {

// ---------------------------------------------------------------------------------------
// CWebBrowser2
// ---------------------------------------------------------------------------------------

bool CWebBrowser2::Create(GtkWidget* clip, const TControlRect& rect, WebKitWebContext* context,
                          WebKitWebView* adopted) {
    if (view_ != nullptr) return false;
    GtkWidget* widget = adopted != nullptr ? GTK_WIDGET(adopted) : webkit_web_view_new_with_context(context);
    if (widget == nullptr) return false;
    view_ = platform::Sink(WEBKIT_WEB_VIEW(widget));
    clip_ = clip;
    gtk_widget_set_name(widget, "Browser");
    gtk_widget_set_can_focus(widget, TRUE);
    gtk_container_add(GTK_CONTAINER(clip_), widget);
    gtk_widget_show(widget);
    Move(rect);
    return true;
}

void CWebBrowser2::Destroy() {
    if (view_ == nullptr) return;
    view_.reset();
    clip_ = nullptr;
}

CWebBrowser2::~CWebBrowser2() { Destroy(); }

GtkWidget* CWebBrowser2::Widget() const { return view_ != nullptr ? GTK_WIDGET(view_.get()) : nullptr; }

void CWebBrowser2::Move(const TControlRect& rect) {
    rect_ = rect;
    if (clip_ != nullptr) PlaceChild(clip_, rect_);
}

std::optional<int> CWebBrowser2::GetWidth() const {
    if (view_ == nullptr) return std::nullopt;
    return rect_.width;
}

std::optional<int> CWebBrowser2::GetHeight() const {
    if (view_ == nullptr) return std::nullopt;
    return rect_.height;
}

void CWebBrowser2::SetWidth(int width) {
    TControlRect rect = rect_;
    rect.width = width;
    Move(rect);
}

void CWebBrowser2::SetHeight(int height) {
    TControlRect rect = rect_;
    rect.height = height;
    Move(rect);
}

void CWebBrowser2::SetSilent(bool silent) { silent_ = silent; }

// ---------------------------------------------------------------------------------------
// Signals of the web view
// ---------------------------------------------------------------------------------------

struct CFixedHtmlView::Signals {
    // A page asks for a new window: not refused when the player asked for it (a click, a
    // key), so that a script cannot open windows on its own. WebKit wants the web view now
    // and says when it is ready to be shown; the owner then opens a window of the shell with it.
    static GtkWidget* Create(WebKitWebView* web, WebKitNavigationAction* action, CFixedHtmlView* self) {
        return Guarded("qdgame: view Signals::Create", [&]() -> GtkWidget* {
                if (action == nullptr || !webkit_navigation_action_is_user_gesture(action)) return nullptr;
                if (!self->openWindow_) return nullptr;
                // Ours until it is shown or the view goes, so that no call for it can
                // come once the view and its owner have gone.
                auto created = platform::Sink(WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(web)));
                g_signal_connect(created.get(), "ready-to-show", G_CALLBACK(ReadyToShow), self);
                self->pendingWindows_.push_back(std::move(created));
                return GTK_WIDGET(self->pendingWindows_.back().get());
            },
            static_cast<GtkWidget*>(nullptr));
    }

    static void ReadyToShow(WebKitWebView* created, CFixedHtmlView* self) {
        Guarded("qdgame: view Signals::ReadyToShow", [&] {
            g_signal_handlers_disconnect_by_data(created, self);
            auto& pending = self->pendingWindows_;
            const auto ours =
                std::find_if(pending.begin(), pending.end(), [&](const auto& p) { return p.get() == created; });
            if (ours == pending.end()) return;
            const platform::GObjectPtr<WebKitWebView> shown = std::move(*ours);
            pending.erase(ours);
            if (self->openWindow_) self->openWindow_(created);
        });
    }

    // The page's own questions (alert, confirm, prompt) go to the player as modal dialogs
    // of the frame. Silent mode hides the web view's own boxes: its question whether to
    // leave the page is not asked, and leaving is allowed.
    static gboolean ScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, CFixedHtmlView* self) {
        return Guarded(
            "qdgame: view Signals::ScriptDialog",
            [&]() -> gboolean {
                if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
                    if (!self->browser_.Silent()) return FALSE;
                    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
                    return TRUE;
                }
                GtkWidget* toplevel = self->clip_ != nullptr ? gtk_widget_get_toplevel(self->clip_.get()) : nullptr;
                ShowPageDialog(GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr, dialog);
                return TRUE;
            },
            FALSE);
    }

    static void Close(WebKitWebView*, CFixedHtmlView* self) { Guarded("qdgame: view Signals::Close", [&] { self->PostCloseToFrame(); }); }

    // A key press comes back from the page unhandled (WebKit hands it on after the page
    // has seen it): it has reached the page and goes no further, so no binding of the
    // window (focus moves, default activation) acts on it.
    static gboolean KeyPressAfter(GtkWidget*, GdkEventKey*, CFixedHtmlView*) { return TRUE; }

    // The keyboard context menu (Shift+F10) is one of the view's own shortcuts.
    static gboolean PopupMenu(GtkWidget*, CFixedHtmlView* self) {
        return Guarded("qdgame: view Signals::PopupMenu", [&]() -> gboolean {
                GdkEvent* event = gtk_get_current_event();
                if (event == nullptr) return FALSE;
                gboolean block = FALSE;
                if (event->type == GDK_KEY_PRESS) block = !self->PreTranslateMessage(&event->key);
                gdk_event_free(event);
                return block;
            },
            FALSE);
    }

    static void ClipAllocated(GtkWidget* clip, GdkRectangle*, CFixedHtmlView* self) {
        Guarded("qdgame: view Signals::ClipAllocated", [&] { self->OnSize(SIZE_RESTORED, gtk_widget_get_allocated_width(clip), gtk_widget_get_allocated_height(clip)); });
    }
};

// ---------------------------------------------------------------------------------------
// CFixedHtmlView
// ---------------------------------------------------------------------------------------

CFixedHtmlView::CFixedHtmlView() = default;

CFixedHtmlView::~CFixedHtmlView() {
    closeSource_.Remove();
    // Windows a page asked for that were never shown go with the view.
    for (const auto& created : std::exchange(pendingWindows_, {})) {
        g_signal_handlers_disconnect_by_data(created.get(), this);
        gtk_widget_destroy(GTK_WIDGET(created.get()));
    }
    if (WebKitWebView* web = browser_.WebView()) g_signal_handlers_disconnect_by_data(web, this);
    browser_.Destroy();
    if (clip_ != nullptr) {
        g_signal_handlers_disconnect_by_data(clip_.get(), this);
        clip_.reset();
    }
}

bool CFixedHtmlView::Create(GtkContainer* parent, int width, int height, WebKitWebContext* context,
                            WebKitWebView* adopted) {
    return Guarded("qdgame: view Create", [&] {
            if (clip_ != nullptr) return false;
            LimitWebKeyBindingsToOfferedKeys();
            // The view's own window: clips the web view, and never erases its background.
            clip_ = platform::Sink(GTK_WIDGET(g_object_new(zor_clip_box_get_type(), nullptr)));
            gtk_widget_set_name(clip_.get(), "CFixedHtmlView");
            gtk_container_add(parent, clip_.get());
            gtk_widget_show(clip_.get());
            const TControlRect rect{-2, -2, width + 4, height + 4};
            if (!browser_.Create(clip_.get(), rect, context, adopted)) {
                gtk_widget_destroy(clip_.get());
                clip_.reset();
                return false;
            }
            ConnectSignals();
            return true;
        },
        false);
}

void CFixedHtmlView::ConnectSignals() {
    WebKitWebView* web = browser_.WebView();
    platform::RefuseDownloads(web);
    platform::ShowOwnErrorPage(web);
    g_signal_connect(web, "create", G_CALLBACK(Signals::Create), this);
    g_signal_connect(web, "script-dialog", G_CALLBACK(Signals::ScriptDialog), this);
    g_signal_connect(web, "close", G_CALLBACK(Signals::Close), this);
    g_signal_connect_after(web, "key-press-event", G_CALLBACK(Signals::KeyPressAfter), this);
    g_signal_connect(web, "popup-menu", G_CALLBACK(Signals::PopupMenu), this);
    g_signal_connect_after(clip_.get(), "size-allocate", G_CALLBACK(Signals::ClipAllocated), this);

    // A script opens a window only while it handles the player's click or key.
    WebKitSettings* settings = webkit_web_view_get_settings(web);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
}

void CFixedHtmlView::Navigate(const std::string& url, unsigned /*flags*/, const char* /*targetFrameName*/,
                              const char* headers, const void* /*postData*/, unsigned /*postDataLength*/) {
    Guarded("qdgame: view Navigate", [&] {
        url_ = url;
        WebKitWebView* web = browser_.WebView();
        if (web == nullptr) return;
        g_autoptr(WebKitURIRequest) request = webkit_uri_request_new(url.c_str());
        if (headers != nullptr && *headers != '\0') {
            if (SoupMessageHeaders* soupHeaders = webkit_uri_request_get_http_headers(request)) {
                g_auto(GStrv) lines = g_strsplit_set(headers, "\r\n", -1);
                for (char** line = lines; *line != nullptr; ++line) {
                    char* colon = std::strchr(*line, ':');
                    if (colon == nullptr) continue;
                    *colon = '\0';
                    soup_message_headers_append(soupHeaders, g_strstrip(*line), g_strstrip(colon + 1));
                }
            }
        }
        webkit_web_view_load_request(web, request);
    });
}

std::optional<int> CFixedHtmlView::GetControlWidth() const {
    return Guarded("qdgame: view GetControlWidth", [&] { return browser_.GetWidth(); }, std::optional<int>());
}

std::optional<int> CFixedHtmlView::GetControlHeight() const {
    return Guarded("qdgame: view GetControlHeight", [&] { return browser_.GetHeight(); }, std::optional<int>());
}

void CFixedHtmlView::SetSilent(bool silent) {
    Guarded("qdgame: view SetSilent", [&] { browser_.SetSilent(silent); });
}

void CFixedHtmlView::GrabFocus() {
    Guarded("qdgame: view GrabFocus", [&] {
        if (GtkWidget* widget = browser_.Widget()) gtk_widget_grab_focus(widget);
    });
}

bool CFixedHtmlView::PreTranslateMessage(const GdkEventKey* event) {
    return Guarded("qdgame: view PreTranslateMessage", [&] {
            if (event == nullptr || clip_ == nullptr) return true;
            // Releases and everything with Alt take the ordinary path.
            if (event->type != GDK_KEY_PRESS) return false;
            return IsOfferedToControl(event->keyval, event->state);
        },
        false);
}

void CFixedHtmlView::OnSize(unsigned /*type*/, int cx, int cy) {
    Guarded("qdgame: view OnSize", [&] {
        if (browser_.Widget() == nullptr) return;
        const TControlRect current = browser_.Rect();
        const TControlRect next = FitControl(current, cx, cy);
        if (current.x != next.x || current.y != next.y) {
            browser_.Move(next);
            return;
        }
        if (next.width != current.width) browser_.SetWidth(next.width);
        if (next.height != current.height) browser_.SetHeight(next.height);
    });
}

// The page closed its own window: the frame is asked to close, later, exactly as when the
// player closes it. When the frame is already going, the request finds nothing.
void CFixedHtmlView::PostCloseToFrame() {
    if (closeSource_.Pending() || clip_ == nullptr) return;
    closeSource_ = platform::ScopedSource(g_idle_add(
        [](gpointer data) -> gboolean {
            auto* self = static_cast<CFixedHtmlView*>(data);
            self->closeSource_.Remove(); // a close asked for from here on is posted again
            Guarded("qdgame: view PostCloseToFrame", [&] {
                GtkWidget* toplevel = gtk_widget_get_toplevel(self->clip_.get());
                if (GTK_IS_WINDOW(toplevel)) gtk_window_close(GTK_WINDOW(toplevel));
            });
            return G_SOURCE_REMOVE;
        },
        this));
}

} // namespace zor::shell
