#include "launcher/MainFrm.h"
#include "platform/GObjectPtr.h"
#include "platform/Guarded.h"
#include "platform/Picture.h"

#include "platform/Debug.h"
#include "xml/ZorXmlResource.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

namespace zor::launcher {

namespace {

// ---------------------------------------------------------------------------------------
// Names and texts
// ---------------------------------------------------------------------------------------

constexpr std::string_view kSkinType = "pngfile";
constexpr std::string_view kSkinName = "png1";
// The skin drawn for screens of two device pixels per pixel.
constexpr std::string_view kDenseSkinName = "png1@2x";
constexpr const char* kTaskBarTitle = "霁岩";
constexpr std::string_view kCreateMarker = "ZorGame: TFrmMain.FormCreate";
// Below this alpha a skin pixel is outside the hard-edged shape used without a compositor.
constexpr int kHardEdgeAlpha = 128;

using platform::CairoRegionPtr;
using platform::CairoSurfacePtr;
using platform::Connect;
using platform::GObjectPtr;
using platform::Guarded;

// The pixels whose alpha is at least `minAlpha`, as a region of row runs.
CairoRegionPtr RegionFromAlpha(GdkPixbuf* image, int minAlpha) {
    CairoRegionPtr region(cairo_region_create());
    if (!gdk_pixbuf_get_has_alpha(image)) {
        const cairo_rectangle_int_t all{0, 0, gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image)};
        cairo_region_union_rectangle(region.get(), &all);
        return region;
    }
    const int width = gdk_pixbuf_get_width(image);
    const int height = gdk_pixbuf_get_height(image);
    const int stride = gdk_pixbuf_get_rowstride(image);
    const int channels = gdk_pixbuf_get_n_channels(image);
    const guchar* pixels = gdk_pixbuf_read_pixels(image);
    for (int y = 0; y < height; ++y) {
        const guchar* row = pixels + static_cast<size_t>(y) * stride;
        int x = 0;
        while (x < width) {
            while (x < width && row[x * channels + 3] < minAlpha) ++x;
            const int start = x;
            while (x < width && row[x * channels + 3] >= minAlpha) ++x;
            if (x > start) {
                const cairo_rectangle_int_t run{start, y, x - start, 1};
                cairo_region_union_rectangle(region.get(), &run);
            }
        }
    }
    return region;
}

} // namespace

// ---------------------------------------------------------------------------------------
// The form
// ---------------------------------------------------------------------------------------

struct TFrmMain::Impl {
    TFrmMain& form;
    GObjectPtr<GtkWidget> window; // the toplevel; destroyed with the form
    GtkWidget* layer = nullptr;   // the overlay's controls
    GObjectPtr<GdkPixbuf> skinImage;
    GObjectPtr<GdkPixbuf> denseSkin; // twice the size, or null; skinImage gives the geometry
    CairoSurfacePtr content;         // what UpdateSkin set
    CairoRegionPtr opaque;           // alpha > 0: takes input
    CairoRegionPtr hardShape;        // alpha >= kHardEdgeAlpha: the shape without a compositor
    // Owned; its widgets live on `layer`. Reset first in the destructor: while it goes,
    // the pointer already reads as empty to anything it calls back.
    std::unique_ptr<IOverLayerWindow> overLayer;
    bool firstShow = false;
    platform::ScopedSource activateFallback;

    explicit Impl(TFrmMain& owner) : form(owner) {}

    void FormCreate(GtkApplication* application);
    void UpdateSkin(unsigned char Alpha, GdkPixbuf* Image);
    void FormShow();
    void FormActivate();
    void FormMouseDown(guint button, int x, int y, int xRoot, int yRoot, guint32 time);
    void FormDestroy();
    void UpdateWindowShape();

    gboolean OnDraw(GtkWidget*, cairo_t* cr);
    void OnShow(GtkWidget*);
    gboolean OnMapEvent(GtkWidget*, GdkEvent*);
    gboolean OnFocusIn(GtkWidget*, GdkEvent*);
    gboolean OnButtonPress(GtkWidget*, GdkEventButton* event);
    gboolean OnDelete(GtkWidget*, GdkEvent*);
    void OnCompositedChanged(GtkWidget*);
    void OnScaleChanged(GObject*, GParamSpec*);
    GdkPixbuf* SkinForScreen() const;
    static gboolean ActivateFallback(gpointer self);
};

void TFrmMain::Impl::FormCreate(GtkApplication* application) {
    platform::OutputDebugString(kCreateMarker);

    const zorxml::TXmlResourceEntry* resource = zorxml::FindResource(kSkinType, kSkinName);
    if (resource == nullptr) throw std::runtime_error("The program carries no skin image (pngfile/png1)");
    std::string reason;
    skinImage = platform::DecodePicture(resource->Data, resource->Size, &reason);
    if (skinImage == nullptr) throw std::runtime_error("The skin image cannot be decoded: " + reason);
    const int width = gdk_pixbuf_get_width(skinImage.get());
    const int height = gdk_pixbuf_get_height(skinImage.get());
    if (const zorxml::TXmlResourceEntry* dense = zorxml::FindResource(kSkinType, kDenseSkinName)) {
        denseSkin = platform::DecodePicture(dense->Data, dense->Size);
        if (denseSkin && (gdk_pixbuf_get_width(denseSkin.get()) != 2 * width ||
                          gdk_pixbuf_get_height(denseSkin.get()) != 2 * height)) {
            denseSkin.reset(); // not this skin's: the design's picture serves
        }
    }
    opaque = RegionFromAlpha(skinImage.get(), 1);
    hardShape = RegionFromAlpha(skinImage.get(), kHardEdgeAlpha);

    window =
        platform::Sink(application ? gtk_application_window_new(application) : gtk_window_new(GTK_WINDOW_TOPLEVEL));
    GtkWidget* toplevel = window.get();
    GtkWindow* w = GTK_WINDOW(toplevel);
    // On Linux the task bar shows the toplevel's own title: the application's title.
    gtk_window_set_title(w, kTaskBarTitle);
    gtk_window_set_decorated(w, FALSE);
    gtk_window_set_resizable(w, FALSE);
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(w, TRUE);
    gtk_widget_set_app_paintable(toplevel, TRUE);
    GdkScreen* screen = gtk_widget_get_screen(toplevel);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(toplevel, rgba);
    gtk_widget_add_events(toplevel, GDK_BUTTON_PRESS_MASK | GDK_STRUCTURE_MASK | GDK_FOCUS_CHANGE_MASK);

    // The window takes the picture's size.
    layer = gtk_fixed_new();
    gtk_widget_set_size_request(layer, width, height);
    gtk_widget_set_no_show_all(layer, TRUE);  // the first activation shows it
    gtk_container_add(GTK_CONTAINER(toplevel), layer);
    gtk_window_set_default_size(w, width, height);

    Connect<"OnDraw", &Impl::OnDraw>(toplevel, "draw", this);
    Connect<"FormShow", &Impl::OnShow>(toplevel, "show", this);
    Connect<"OnMapEvent", &Impl::OnMapEvent>(toplevel, "map-event", this);
    Connect<"FormActivate", &Impl::OnFocusIn>(toplevel, "focus-in-event", this);
    Connect<"FormMouseDown", &Impl::OnButtonPress>(toplevel, "button-press-event", this);
    // TRUE after a failure too: the owner closes the program in its own order.
    Connect<"CloseQuery", &Impl::OnDelete, TRUE>(toplevel, "delete-event", this);
    Connect<"UpdateWindowShape", &Impl::OnCompositedChanged>(toplevel, "composited-changed", this);
    Connect<"UpdateSkin", &Impl::OnScaleChanged>(toplevel, "notify::scale-factor", this);

    UpdateSkin(255, SkinForScreen());
    UpdateWindowShape();
}

// The picture for the window's screen: the one drawn at twice the size where the screen
// has two device pixels per pixel or more.
GdkPixbuf* TFrmMain::Impl::SkinForScreen() const {
    return denseSkin && gtk_widget_get_scale_factor(window.get()) >= 2 ? denseSkin.get() : skinImage.get();
}

// The window's content becomes the picture with the constant alpha applied; the window
// draws exactly this from then on. A picture larger than the design's is drawn at the
// screen's device pixels, over the same window.
void TFrmMain::Impl::UpdateSkin(unsigned char Alpha, GdkPixbuf* Image) {
    const int width = gdk_pixbuf_get_width(Image);
    const int height = gdk_pixbuf_get_height(Image);
    CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    cairo_t* cr = cairo_create(surface.get());
    gdk_cairo_set_source_pixbuf(cr, Image, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint_with_alpha(cr, Alpha / 255.0);
    cairo_destroy(cr);
    const double scale = static_cast<double>(width) / gdk_pixbuf_get_width(skinImage.get());
    cairo_surface_set_device_scale(surface.get(), scale, scale);
    content = std::move(surface);
    gtk_widget_queue_draw(window.get());
}

void TFrmMain::Impl::UpdateWindowShape() {
    // Input: the skin's visible pixels, and the overlay's region while it is shown.
    CairoRegionPtr input(cairo_region_copy(opaque.get()));
    const bool overLayerShown = overLayer && overLayer->Visible();
    if (overLayerShown && overLayer->InputRegion()) cairo_region_union(input.get(), overLayer->InputRegion());
    gtk_widget_input_shape_combine_region(window.get(), input.get());

    // Without a compositor there is no per-pixel alpha: the window is cut to the skin's
    // hard edge (and the overlay's controls) instead.
    GdkScreen* screen = gtk_widget_get_screen(window.get());
    if (gdk_screen_is_composited(screen)) {
        gtk_widget_shape_combine_region(window.get(), nullptr);
    } else {
        CairoRegionPtr shape(cairo_region_copy(hardShape.get()));
        if (overLayerShown && overLayer->InputRegion()) cairo_region_union(shape.get(), overLayer->InputRegion());
        gtk_widget_shape_combine_region(window.get(), shape.get());
    }
}

void TFrmMain::Impl::FormShow() {
    firstShow = true;
    if (overLayer) {
        int left = 0, top = 0;
        gtk_window_get_position(GTK_WINDOW(window.get()), &left, &top);
        overLayer->SetBounds(left, top, gdk_pixbuf_get_width(skinImage.get()),
                             gdk_pixbuf_get_height(skinImage.get()));
    }
}

void TFrmMain::Impl::FormActivate() {
    if (firstShow && overLayer) {
        overLayer->Show();
        UpdateWindowShape();
    }
    firstShow = false;
}

void TFrmMain::Impl::FormMouseDown(guint button, int x, int y, int xRoot, int yRoot, guint32 time) {
    if (button != GDK_BUTTON_PRIMARY) return;
    // The overlay's own region is not the skin's (the progress bar's see-through corners
    // are); transparent skin pixels never start a drag.
    if (overLayer && overLayer->Visible() && overLayer->TakesPoint(x, y)) return;
    if (form.SkinAlphaAt(x, y) == 0) return;
    gtk_window_begin_move_drag(GTK_WINDOW(window.get()), static_cast<gint>(button), xRoot, yRoot, time);
    if (overLayer) overLayer->Show();
}

void TFrmMain::Impl::FormDestroy() {
    activateFallback.Remove();
    skinImage.reset();
    denseSkin.reset();
}

// ---------------------------------------------------------------------------------------
// Signal handlers
// ---------------------------------------------------------------------------------------

gboolean TFrmMain::Impl::OnDraw(GtkWidget*, cairo_t* cr) {
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    if (content) {
        cairo_set_source_surface(cr, content.get(), 0, 0);
    } else {
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
    }
    cairo_paint(cr);
    cairo_restore(cr);
    return FALSE;  // the overlay's layer draws over it
}

void TFrmMain::Impl::OnShow(GtkWidget*) { FormShow(); }

// A window manager activates the window when it maps it; without one nothing ever
// does, so the first activation is also given once the mapped window is idle.
gboolean TFrmMain::Impl::OnMapEvent(GtkWidget*, GdkEvent*) {
    if (firstShow && !activateFallback.Pending()) {
        activateFallback = platform::ScopedSource(g_idle_add_full(G_PRIORITY_LOW, ActivateFallback, this, nullptr));
    }
    return FALSE;
}

gboolean TFrmMain::Impl::ActivateFallback(gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    impl->activateFallback.Remove(); // a map event from here on asks again
    Guarded("FormActivate", [&] { impl->FormActivate(); });
    return G_SOURCE_REMOVE;
}

gboolean TFrmMain::Impl::OnFocusIn(GtkWidget*, GdkEvent*) {
    FormActivate();
    return FALSE;
}

gboolean TFrmMain::Impl::OnButtonPress(GtkWidget* widget, GdkEventButton* event) {
    if (event->type != GDK_BUTTON_PRESS) return FALSE;
    // In window coordinates, whichever window of ours the press came through: from the
    // press's own window up to the toplevel, not through the screen (a Wayland window
    // does not know where it is on the screen).
    double x = event->x, y = event->y;
    GdkWindow* top = gtk_widget_get_window(widget);
    for (GdkWindow* w = event->window; w != nullptr && w != top; w = gdk_window_get_parent(w)) {
        gdk_window_coords_to_parent(w, x, y, &x, &y);
    }
    const int xRoot = static_cast<int>(event->x_root);
    const int yRoot = static_cast<int>(event->y_root);
    FormMouseDown(event->button, static_cast<int>(x), static_cast<int>(y), xRoot, yRoot, event->time);
    return FALSE;
}

gboolean TFrmMain::Impl::OnDelete(GtkWidget*, GdkEvent*) {
    if (form.OnCloseQuery) form.OnCloseQuery();
    return TRUE; // the owner closes the program in its own order
}

// Moved to a screen of another density: the picture drawn for it.
void TFrmMain::Impl::OnScaleChanged(GObject*, GParamSpec*) { UpdateSkin(255, SkinForScreen()); }

void TFrmMain::Impl::OnCompositedChanged(GtkWidget*) { UpdateWindowShape(); }

// ---------------------------------------------------------------------------------------
// Public operations
// ---------------------------------------------------------------------------------------

TFrmMain::TFrmMain(GtkApplication* application) : impl_(std::make_unique<Impl>(*this)) {
    try {
        impl_->FormCreate(application);
    } catch (...) {
        impl_->FormDestroy();
        if (impl_->window) {
            g_signal_handlers_disconnect_by_data(impl_->window.get(), impl_.get());
            gtk_widget_destroy(impl_->window.get());
        }
        throw;
    }
}

TFrmMain::~TFrmMain() {
    impl_->overLayer.reset();
    impl_->FormDestroy();
    g_signal_handlers_disconnect_by_data(impl_->window.get(), impl_.get());
    gtk_widget_destroy(impl_->window.get());
}

GtkWindow* TFrmMain::Window() const { return GTK_WINDOW(impl_->window.get()); }
GtkWidget* TFrmMain::Layer() const { return impl_->layer; }
IOverLayerWindow& TFrmMain::AdoptOverLayer(std::unique_ptr<IOverLayerWindow> overLayer) {
    impl_->overLayer.reset();
    impl_->overLayer = std::move(overLayer);
    return *impl_->overLayer;
}
void TFrmMain::Show() { gtk_widget_show_all(impl_->window.get()); }
void TFrmMain::UpdateWindowShape() { impl_->UpdateWindowShape(); }

int TFrmMain::SkinWidth() const { return impl_->skinImage ? gdk_pixbuf_get_width(impl_->skinImage.get()) : 0; }
int TFrmMain::SkinHeight() const { return impl_->skinImage ? gdk_pixbuf_get_height(impl_->skinImage.get()) : 0; }

int TFrmMain::SkinAlphaAt(int x, int y) const {
    GdkPixbuf* image = impl_->skinImage.get();
    if (!image || x < 0 || y < 0 || x >= gdk_pixbuf_get_width(image) || y >= gdk_pixbuf_get_height(image)) return 0;
    if (!gdk_pixbuf_get_has_alpha(image)) return 255;
    const guchar* p = gdk_pixbuf_read_pixels(image) + static_cast<size_t>(y) * gdk_pixbuf_get_rowstride(image) +
                      static_cast<size_t>(x) * gdk_pixbuf_get_n_channels(image);
    return p[3];
}

} // namespace zor::launcher
