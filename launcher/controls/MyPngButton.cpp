#include "MyPngButton.h"
#include "platform/GObjectPtr.h"
#include "platform/Guarded.h"
#include "platform/Picture.h"

#include "PngButtonFaces.h"

#include <gtk/gtk.h>
#include <gtk/gtk-a11y.h>

#include <cmath>
#include <exception>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zor::launcher {

// ===========================================================================
// The widget: ZorPngButton
//
// No window of its own (has_window FALSE): it paints on its parent's window. Pointer
// input comes through an input-only window over its rectangle, as GtkButton does it;
// such a window draws nothing and is the GTK way to get the pointer and the hand
// cursor for a windowless widget. Enabled is the button's own state, not GTK's
// sensitivity, so that enter and leave still arrive while the button is disabled.
// ===========================================================================

namespace {

// What the widget code needs of the button; the button's Impl is one.
struct ButtonState {
    platform::GObjectPtr<GtkWidget> widget;
    TPngButtonFaces faces;
    std::string accessibleName;
    platform::CairoSurfacePtr picture;       // the four faces; null before a picture is set
    platform::CairoSurfacePtr scaledPicture; // the same drawn for a denser screen, or null
    int pictureScale = 1;                     // device pixels per pixel of scaledPicture
    int width = 75;
    int height = 25;
    bool pinned = false;       // a picture has fixed the size
    bool pointerInside = false;
    bool pointerUsed = false;  // the pointer was used since the last key: no focus mark
};

struct ZorPngButton {
    GtkWidget parent;
    TMyPngButton* owner;  // null once the button object is gone
    ButtonState* state;   // the owner's
    GdkWindow* inputWindow;
};
struct ZorPngButtonClass {
    GtkWidgetClass parent_class;
};

struct ZorPngButtonAccessible {
    GtkWidgetAccessible parent;
};
struct ZorPngButtonAccessibleClass {
    GtkWidgetAccessibleClass parent_class;
};

}  // namespace

GType zor_png_button_get_type();
GType zor_png_button_accessible_get_type();

}  // namespace zor::launcher

// ===========================================================================
// The button's internals
// ===========================================================================

namespace zor::launcher {

struct TMyPngButton::Impl : ButtonState {};

namespace {

TMyPngButton* OwnerOf(GtkWidget* widget) { return reinterpret_cast<ZorPngButton*>(widget)->owner; }
ButtonState& StateOf(GtkWidget* widget) { return *reinterpret_cast<ZorPngButton*>(widget)->state; }

// An event handler of the owner: nothing thrown leaves a GTK signal handler.
using zor::platform::Guarded;

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

gboolean ButtonDraw(GtkWidget* widget, cairo_t* cr) {
    TMyPngButton* owner = OwnerOf(widget);
    if (!owner) return FALSE;
    auto& d = StateOf(widget);
    const int face = d.faces.Paint();
    if (d.picture) {
        // Face k is the band of columns k*W .. k*W+W-1: the picture drawn unscaled at
        // (-k*W, 0), clipped to the button.
        cairo_save(cr);
        cairo_rectangle(cr, 0, 0, d.width, d.height);
        cairo_clip(cr);
        // On a screen of pictureScale device pixels per pixel or more, the picture drawn for
        // it: its surface carries that scale, so it fills the same rectangle.
        const bool scaled = d.scaledPicture && gtk_widget_get_scale_factor(widget) >= d.pictureScale;
        cairo_set_source_surface(cr, scaled ? d.scaledPicture.get() : d.picture.get(), -face * d.width, 0);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    // The focus mark only while the keyboard is used.
    if (gtk_widget_has_visible_focus(widget) && !d.pointerUsed) {
        cairo_save(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_set_line_width(cr, 1);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);  // whole pixels: a dotted line, not a grey one
        const double dash[] = {1.0};
        cairo_set_dash(cr, dash, 1, 0);
        cairo_rectangle(cr, 2.5, 2.5, d.width - 5, d.height - 5);
        cairo_stroke(cr);
        cairo_restore(cr);
    }
    return FALSE;
}

// ---------------------------------------------------------------------------
// Size: the button's own size, pinned once a picture is set
// ---------------------------------------------------------------------------

void ButtonPreferredWidth(GtkWidget* widget, gint* minimum, gint* natural) {
    TMyPngButton* owner = OwnerOf(widget);
    *minimum = *natural = owner ? owner->Width() : 0;
}

void ButtonPreferredHeight(GtkWidget* widget, gint* minimum, gint* natural) {
    TMyPngButton* owner = OwnerOf(widget);
    *minimum = *natural = owner ? owner->Height() : 0;
}

void ButtonSizeAllocate(GtkWidget* widget, GtkAllocation* allocation) {
    // Whatever the container offers, the button covers exactly its own size.
    GtkAllocation own = *allocation;
    if (TMyPngButton* owner = OwnerOf(widget)) {
        own.width = owner->Width();
        own.height = owner->Height();
    }
    gtk_widget_set_allocation(widget, &own);
    auto* self = reinterpret_cast<ZorPngButton*>(widget);
    if (self->inputWindow) gdk_window_move_resize(self->inputWindow, own.x, own.y, own.width, own.height);
}

// ---------------------------------------------------------------------------
// The input window
// ---------------------------------------------------------------------------

void ButtonRealize(GtkWidget* widget) {
    auto* self = reinterpret_cast<ZorPngButton*>(widget);
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    gtk_widget_set_realized(widget, TRUE);
    GdkWindow* parent = gtk_widget_get_parent_window(widget);
    gtk_widget_set_window(widget, GDK_WINDOW(g_object_ref(parent)));

    GdkWindowAttr attributes = {};
    attributes.window_type = GDK_WINDOW_CHILD;
    attributes.wclass = GDK_INPUT_ONLY;
    attributes.x = allocation.x;
    attributes.y = allocation.y;
    attributes.width = allocation.width;
    attributes.height = allocation.height;
    attributes.event_mask = gtk_widget_get_events(widget) | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                            GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK;
    g_autoptr(GdkCursor) cursor = gdk_cursor_new_from_name(gtk_widget_get_display(widget), "pointer");
    if (!cursor) cursor = gdk_cursor_new_for_display(gtk_widget_get_display(widget), GDK_HAND2);
    attributes.cursor = cursor;
    self->inputWindow = gdk_window_new(parent, &attributes, GDK_WA_X | GDK_WA_Y | GDK_WA_CURSOR);
    gtk_widget_register_window(widget, self->inputWindow);
}

void ButtonUnrealize(GtkWidget* widget) {
    auto* self = reinterpret_cast<ZorPngButton*>(widget);
    if (self->inputWindow) {
        gtk_widget_unregister_window(widget, self->inputWindow);
        gdk_window_destroy(self->inputWindow);
        self->inputWindow = nullptr;
    }
    GTK_WIDGET_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(widget)))->unrealize(widget);
}

void ButtonMap(GtkWidget* widget) {
    GTK_WIDGET_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(widget)))->map(widget);
    auto* self = reinterpret_cast<ZorPngButton*>(widget);
    if (self->inputWindow) gdk_window_show(self->inputWindow);
}

void ButtonUnmap(GtkWidget* widget) {
    auto* self = reinterpret_cast<ZorPngButton*>(widget);
    if (self->inputWindow) gdk_window_hide(self->inputWindow);
    GTK_WIDGET_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(widget)))->unmap(widget);
}

// ---------------------------------------------------------------------------
// Pointer and keyboard
// ---------------------------------------------------------------------------

gboolean ButtonEnter(GtkWidget* widget, GdkEventCrossing* event) {
    TMyPngButton* owner = OwnerOf(widget);
    if (!owner || event->detail == GDK_NOTIFY_INFERIOR) return FALSE;
    auto& d = StateOf(widget);
    if (d.pointerInside) return FALSE;
    d.pointerInside = true;
    d.faces.MouseEnter();
    gtk_widget_queue_draw(widget);
    if (owner->OnMouseEnter) Guarded("OnMouseEnter", [&] { owner->OnMouseEnter(*owner); });
    return FALSE;
}

gboolean ButtonLeave(GtkWidget* widget, GdkEventCrossing* event) {
    TMyPngButton* owner = OwnerOf(widget);
    if (!owner || event->detail == GDK_NOTIFY_INFERIOR) return FALSE;
    auto& d = StateOf(widget);
    if (!d.pointerInside) return FALSE;
    d.pointerInside = false;
    d.faces.MouseLeave();
    gtk_widget_queue_draw(widget);
    if (owner->OnMouseLeave) Guarded("OnMouseLeave", [&] { owner->OnMouseLeave(*owner); });
    return FALSE;
}

gboolean ButtonPress(GtkWidget* widget, GdkEventButton* event) {
    TMyPngButton* owner = OwnerOf(widget);
    if (!owner || event->type != GDK_BUTTON_PRESS) return owner != nullptr;
    auto& d = StateOf(widget);
    d.pointerUsed = true;
    const int button = static_cast<int>(event->button);
    const int x = static_cast<int>(std::floor(event->x));
    const int y = static_cast<int>(std::floor(event->y));
    if (owner->OnMouseDown) Guarded("OnMouseDown", [&] { owner->OnMouseDown(*owner, button, x, y); });
    d.faces.MouseDown(button);
    gtk_widget_queue_draw(widget);
    return TRUE;
}

gboolean ButtonRelease(GtkWidget* widget, GdkEventButton* event) {
    TMyPngButton* owner = OwnerOf(widget);
    if (!owner) return FALSE;
    auto& d = StateOf(widget);
    const int button = static_cast<int>(event->button);
    const int x = static_cast<int>(std::floor(event->x));
    const int y = static_cast<int>(std::floor(event->y));
    if (owner->OnMouseUp) Guarded("OnMouseUp", [&] { owner->OnMouseUp(*owner, button, x, y); });
    const bool click = d.faces.MouseUp(button, x, y, d.width, d.height);
    gtk_widget_queue_draw(widget);
    if (click && owner->OnClick) Guarded("OnClick", [&] { owner->OnClick(*owner); });
    return TRUE;
}

gboolean ButtonKeyPress(GtkWidget* widget, GdkEventKey* event) {
    TMyPngButton* owner = OwnerOf(widget);
    if (!owner) return FALSE;
    auto& d = StateOf(widget);
    if (d.pointerUsed) {
        d.pointerUsed = false;
        gtk_widget_queue_draw(widget);
    }
    switch (event->keyval) {
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
    case GDK_KEY_Return:
    case GDK_KEY_ISO_Enter:
    case GDK_KEY_KP_Enter:
        if (event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) return FALSE;
        if (d.faces.Enabled() && owner->OnClick) Guarded("OnClick", [&] { owner->OnClick(*owner); });
        return TRUE;
    default:
        return FALSE;
    }
}

gboolean ButtonFocusIn(GtkWidget* widget, GdkEventFocus*) {
    // Focus comes by the keyboard (the button does not take it on a click).
    if (OwnerOf(widget)) StateOf(widget).pointerUsed = false;
    gtk_widget_queue_draw(widget);
    return FALSE;
}

gboolean ButtonFocusOut(GtkWidget* widget, GdkEventFocus*) {
    gtk_widget_queue_draw(widget);
    return FALSE;
}

// ---------------------------------------------------------------------------
// Accessibility: a push button with the name given, a "click" action, and the
// button's own Enabled as its enabled and sensitive states.
// ---------------------------------------------------------------------------

void AccessibleInitialize(AtkObject* accessible, gpointer data) {
    ATK_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(accessible)))->initialize(accessible, data);
    atk_object_set_role(accessible, ATK_ROLE_PUSH_BUTTON);
}

AtkStateSet* AccessibleStates(AtkObject* accessible) {
    AtkStateSet* states = ATK_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(accessible)))->ref_state_set(accessible);
    GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible));
    if (widget) {
        TMyPngButton* owner = OwnerOf(widget);
        if (owner && !owner->Enabled()) {
            atk_state_set_remove_state(states, ATK_STATE_ENABLED);
            atk_state_set_remove_state(states, ATK_STATE_SENSITIVE);
        }
    }
    return states;
}

gboolean AccessibleDoAction(AtkAction* action, gint index) {
    GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(action));
    if (index != 0 || !widget) return FALSE;
    TMyPngButton* owner = OwnerOf(widget);
    if (!owner || !owner->Enabled()) return FALSE;
    // Outside the AT-SPI call, as GtkButton does: the handler may take long or close things.
    g_object_ref(widget);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* w = static_cast<GtkWidget*>(data);
            TMyPngButton* o = OwnerOf(w);
            if (o && o->Enabled() && o->OnClick) Guarded("OnClick", [&] { o->OnClick(*o); });
            return G_SOURCE_REMOVE;
        },
        widget, g_object_unref);
    return TRUE;
}

gint AccessibleActionCount(AtkAction*) { return 1; }
const gchar* AccessibleActionName(AtkAction*, gint index) { return index == 0 ? "click" : nullptr; }

void AccessibleActionInit(AtkActionIface* iface) {
    iface->do_action = AccessibleDoAction;
    iface->get_n_actions = AccessibleActionCount;
    iface->get_name = AccessibleActionName;
}

}  // namespace

G_DEFINE_TYPE_WITH_CODE(ZorPngButtonAccessible, zor_png_button_accessible, GTK_TYPE_WIDGET_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, AccessibleActionInit))

static void zor_png_button_accessible_class_init(ZorPngButtonAccessibleClass* klass) {
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->initialize = AccessibleInitialize;
    atk->ref_state_set = AccessibleStates;
}

static void zor_png_button_accessible_init(ZorPngButtonAccessible*) {}

G_DEFINE_TYPE(ZorPngButton, zor_png_button, GTK_TYPE_WIDGET)

static void zor_png_button_class_init(ZorPngButtonClass* klass) {
    GtkWidgetClass* w = GTK_WIDGET_CLASS(klass);
    w->draw = ButtonDraw;
    w->get_preferred_width = ButtonPreferredWidth;
    w->get_preferred_height = ButtonPreferredHeight;
    w->size_allocate = ButtonSizeAllocate;
    w->realize = ButtonRealize;
    w->unrealize = ButtonUnrealize;
    w->map = ButtonMap;
    w->unmap = ButtonUnmap;
    w->enter_notify_event = ButtonEnter;
    w->leave_notify_event = ButtonLeave;
    w->button_press_event = ButtonPress;
    w->button_release_event = ButtonRelease;
    w->key_press_event = ButtonKeyPress;
    w->focus_in_event = ButtonFocusIn;
    w->focus_out_event = ButtonFocusOut;
    gtk_widget_class_set_accessible_type(w, zor_png_button_accessible_get_type());
    gtk_widget_class_set_accessible_role(w, ATK_ROLE_PUSH_BUTTON);
    gtk_widget_class_set_css_name(w, "zorpngbutton");
}

static void zor_png_button_init(ZorPngButton* self) {
    self->owner = nullptr;
    self->state = nullptr;
    self->inputWindow = nullptr;
    gtk_widget_set_has_window(GTK_WIDGET(self), FALSE);
    gtk_widget_set_can_focus(GTK_WIDGET(self), TRUE);
    gtk_widget_set_focus_on_click(GTK_WIDGET(self), FALSE);
}

// ===========================================================================
// TMyPngButton
// ===========================================================================

TMyPngButton::TMyPngButton(std::string accessibleName) : impl_(std::make_unique<Impl>()) {
    impl_->accessibleName = std::move(accessibleName);
    impl_->widget = platform::Sink(GTK_WIDGET(g_object_new(zor_png_button_get_type(), nullptr)));
    auto* self = reinterpret_cast<ZorPngButton*>(impl_->widget.get());
    self->owner = this;
    self->state = impl_.get();
    if (!impl_->accessibleName.empty())
        atk_object_set_name(gtk_widget_get_accessible(impl_->widget.get()), impl_->accessibleName.c_str());
}

TMyPngButton::~TMyPngButton() {
    auto* self = reinterpret_cast<ZorPngButton*>(impl_->widget.get());
    self->owner = nullptr;
    self->state = nullptr;
    // The button goes with its widget, out of whatever holds it.
    gtk_widget_destroy(impl_->widget.get());
}

GtkWidget* TMyPngButton::Widget() const { return impl_->widget.get(); }

namespace {

// The four faces decoded from PNG bytes into a surface of `scale` device pixels per pixel;
// *width and *height get one face's size in pixels (device pixels / scale).
platform::CairoSurfacePtr DecodeFaces(std::string_view pngData, int scale, int* width, int* height) {
    // GdkPixbuf shows a cut-off PNG as far as it goes and reports no error; a whole PNG
    // ends with its IEND chunk (type, then four bytes of CRC).
    if (pngData.size() < 12 || pngData.substr(pngData.size() - 8, 4) != "IEND")
        throw std::runtime_error("image button: cannot decode the picture: not a whole PNG picture");
    std::string reason;
    platform::GObjectPtr<GdkPixbuf> pixbuf = platform::DecodePicture(pngData.data(), pngData.size(), &reason, "png");
    if (!pixbuf) throw std::runtime_error("image button: cannot decode the picture: " + reason);
    *width = gdk_pixbuf_get_width(pixbuf.get()) / 4 / scale;
    *height = gdk_pixbuf_get_height(pixbuf.get()) / scale;
    if (*width <= 0 || *height <= 0) throw std::runtime_error("image button: the picture is narrower than four pixels");
    platform::CairoSurfacePtr surface(gdk_cairo_surface_create_from_pixbuf(pixbuf.get(), scale, nullptr));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error("image button: the picture is too large");
    return surface;
}

} // namespace

void TMyPngButton::SetPngImg(std::string_view pngData) {
    int width = 0, height = 0;
    platform::CairoSurfacePtr surface = DecodeFaces(pngData, 1, &width, &height);
    impl_->picture = std::move(surface);
    impl_->scaledPicture.reset();
    impl_->width = width;
    impl_->height = height;
    impl_->pinned = true;
    impl_->faces.PictureSet();
    gtk_widget_queue_resize(impl_->widget.get());
}

void TMyPngButton::SetPngImgForScale(std::string_view pngData, int scale) {
    if (!impl_->picture)
        throw std::logic_error("image button: the picture for a denser screen comes after the picture");
    if (scale < 2) throw std::invalid_argument("image button: a denser screen has 2 or more device pixels per pixel");
    int width = 0, height = 0;
    platform::CairoSurfacePtr surface = DecodeFaces(pngData, scale, &width, &height);
    if (width != impl_->width || height != impl_->height)
        throw std::runtime_error("image button: the picture for a denser screen does not match the picture's size");
    impl_->scaledPicture = std::move(surface);
    impl_->pictureScale = scale;
    gtk_widget_queue_draw(impl_->widget.get());
}

void TMyPngButton::LoadPngImg(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) throw std::runtime_error("image button: cannot open the picture " + fileName);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("image button: cannot read the picture " + fileName);
    SetPngImg(data);
}

bool TMyPngButton::HasPngImg() const { return impl_->picture != nullptr; }
int TMyPngButton::Width() const { return impl_->width; }
int TMyPngButton::Height() const { return impl_->height; }

void TMyPngButton::SetSize(int width, int height) {
    if (impl_->pinned || width < 0 || height < 0) return;
    impl_->width = width;
    impl_->height = height;
    gtk_widget_queue_resize(impl_->widget.get());
}

bool TMyPngButton::Down() const { return impl_->faces.Down(); }

void TMyPngButton::SetDown(bool down) {
    impl_->faces.SetDown(down);
    gtk_widget_queue_draw(impl_->widget.get());
}

bool TMyPngButton::Enabled() const { return impl_->faces.Enabled(); }

void TMyPngButton::SetEnabled(bool enabled) {
    if (enabled == impl_->faces.Enabled()) {
        impl_->faces.SetEnabled(enabled);
        gtk_widget_queue_draw(impl_->widget.get());
        return;
    }
    impl_->faces.SetEnabled(enabled);
    // A disabled button is not reached by Tab.
    gtk_widget_set_can_focus(impl_->widget.get(), enabled);
    gtk_widget_queue_draw(impl_->widget.get());
    AtkObject* accessible = gtk_widget_get_accessible(impl_->widget.get());
    atk_object_notify_state_change(accessible, ATK_STATE_ENABLED, enabled);
    atk_object_notify_state_change(accessible, ATK_STATE_SENSITIVE, enabled);
}

TMyPngButton::TFace TMyPngButton::Face() const { return impl_->faces.Shown(); }

const std::string& TMyPngButton::AccessibleName() const { return impl_->accessibleName; }

}  // namespace zor::launcher
