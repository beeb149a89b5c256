#include "OverLayerFrmView.h"
#include "platform/GObjectPtr.h"
#include "platform/Guarded.h"
#include "platform/Picture.h"

#include "platform/Debug.h"
#include "launcher/controls/DesignFont.h"
#include "platform/Dispatcher.h"
#include "launcher/util/FileVersion.h"
#include "launcher/controls/MyPngButton.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "launcher/controls/WebBrowserWithUI.h"
#include "xml/ZorXmlResource.h"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zor::launcher {

namespace {

// ---------------------------------------------------------------------------------------
// Form data: positions, colours, texts
// ---------------------------------------------------------------------------------------

struct TControlPlace {
    std::string_view name;
    TControlRect rect;
    bool visible;
};

// The controls in the form's control order, at their run-time positions.
constexpr std::array<TControlPlace, 11> kControls{{
    {"btnMall", {400, 110, 97, 47}, true},
    {"btnBBS", {597, 110, 97, 47}, true},
    {"btnCS", {696, 110, 97, 47}, true},
    {"btnClose", {872, 100, 26, 26}, true},
    {"btnWeb", {498, 110, 97, 47}, true},
    {"imgTxtLayer", {315, 352, 564, 16}, true},
    {"lblInfo", {567, 354, 280, 12}, true},
    {"lblVer", {368, 354, 120, 12}, true},
    {"pnlWeb", {331, 167, 532, 179}, true},
    {"DownProgress", {361, 369, 470, 12}, true},
    {"cbOperators", {420, 236, 145, 20}, false},
}};

const TControlRect& Place(std::string_view name) {
    for (const TControlPlace& place : kControls) {
        if (place.name == name) return place.rect;
    }
    throw std::logic_error("no such control");
}

constexpr std::string_view kCreateMarker = "ZorGame: TFrmOverLayer.FormCreate";
constexpr std::string_view kPageLoadedMarker = "ZorGame: DocumentComplete ";
constexpr std::string_view kInfoMarker = "ZorGame: lblInfo ";
constexpr std::string_view kVersionCaption = "版本号：{}";
constexpr const char* kErrorTitle = "霁岩";
constexpr const char* kProgressName = "下载进度";
// The pictures stored with the form.
constexpr std::string_view kFormPictureType = "formpng";

// Colours, 0xRRGGBB.
constexpr std::uint32_t kLabelColour = 0xF3F6BF;    // 12580595: red 243, green 246, blue 191
constexpr std::uint32_t kSkyBlue = 0xA6CAF0;        // the panel behind the browser
constexpr std::uint32_t kBarColour1 = 0xB9FAFA;     // 16448441
constexpr std::uint32_t kBarColour2 = 0x746AF1;     // 15821428
constexpr std::uint32_t kBarBackground = 0x000000;  // black
// Pixels of a corner of DownProgress closer than this (along x plus along y) are cut.
constexpr int kCornerCut = 3;

void SetSource(cairo_t* cr, std::uint32_t rgb) {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

using platform::CairoRegionPtr;
using platform::CairoSurfacePtr;
using platform::Connect;
using platform::ConnectAfter;
using platform::GObjectPtr;
using platform::Guarded;

std::string_view FormPicture(std::string_view name) {
    const zorxml::TXmlResourceEntry* entry = zorxml::FindResource(kFormPictureType, name);
    if (entry == nullptr) return {};
    return {reinterpret_cast<const char*>(entry->Data), entry->Size};
}

} // namespace

bool IsProgressCornerPixel(int width, int height, int x, int y) {
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    const int dx = std::min(x, width - 1 - x);
    const int dy = std::min(y, height - 1 - y);
    return dx + dy < kCornerCut;
}

const TControlRect* TOverLayerWindow::DesignRect(std::string_view control) {
    for (const TControlPlace& place : kControls) {
        if (place.name == control) return &place.rect;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// The form's state
// ---------------------------------------------------------------------------------------

struct TOverLayerWindow::Impl {
    TOverLayerWindow& form;
    TFrmMain& main;
    IOverLayerPrograms& programs;
    platform::Dispatcher& dispatcher;
    std::string programDir;
    std::function<void()> onClose;

    // Controls, in creation order. The buttons and the browser own their widgets; the
    // others are widgets of the layer, destroyed with the form.
    TMyPngButton btnMall{"商城"};
    TMyPngButton btnBBS{"论坛"};
    TMyPngButton btnCS{"客服"};
    TMyPngButton btnClose{"关闭"};
    TMyPngButton btnWeb{"官网"};
    GtkWidget* imgTxtLayer = nullptr;
    GtkWidget* lblInfo = nullptr;
    GtkWidget* lblVer = nullptr;
    GtkWidget* pnlWeb = nullptr;
    TWebBrowserWithUI WBStart;
    GtkWidget* DownProgress = nullptr;
    GtkWidget* cbOperators = nullptr;

    GObjectPtr<GdkPixbuf> txtLayerImage;
    GObjectPtr<GdkPixbuf> denseTxtLayerImage; // drawn at twice the size, or null
    std::string infoCaption;
    std::string verCaption;
    int progressPosition = 0;
    gulong comboChanged = 0;

    CairoRegionPtr region; // the visible controls' rectangles (ApplyWindowRegion)
    CairoRegionPtr input;  // the same without the pixels of the transparent colour
    bool visible = false;
    bool destroyed = false;
    bool closing = false;
    platform::ScopedSource closeSource;   // the close, not yet run
    std::vector<GtkWidget*> errorDialogs; // error boxes not answered yet
    bool closeWaits = false;              // a close waits for them

    // Declared last: goes first, while the controls it works through still exist.
    std::unique_ptr<TFrmOverLayer> controller;

    Impl(TOverLayerWindow& owner, TFrmMain& mainForm, platform::TWebData& webData, IOverLayerPrograms& progs,
         platform::Dispatcher& disp, std::function<void()> close)
        : form(owner), main(mainForm), programs(progs), dispatcher(disp), onClose(std::move(close)),
          WBStart(webData) {}

    void CreateControls();
    void LayoutControls();
    void ApplyWindowRegion();
    void SetLabel(GtkWidget* label, std::string& caption, std::string_view text);
    void ScheduleClose();

    void OnLabelAllocated(GtkWidget* label, GdkRectangle* allocation);
    gboolean DrawLabel(GtkWidget* widget, cairo_t* cr);
    gboolean DrawTxtLayer(GtkWidget* widget, cairo_t* cr);
    gboolean DrawProgress(GtkWidget* widget, cairo_t* cr);
    gboolean DrawPanel(GtkWidget* widget, cairo_t* cr);
    void OnComboChanged(GtkComboBox*);
    void OnErrorAnswered(GtkDialog* dialog, gint);
};

// A control the form draws on the layer: it has no window of its own, so presses reach the
// window below it.
static GtkWidget* MakeDrawnControl(std::string_view name, const TControlRect& rect) {
    GtkWidget* widget = gtk_drawing_area_new();
    gtk_widget_set_has_window(widget, FALSE);
    gtk_widget_set_name(widget, std::string(name).c_str());
    gtk_widget_set_size_request(widget, rect.width, rect.height);
    return widget;
}

void TOverLayerWindow::Impl::CreateControls() {
    GtkWidget* layer = main.Layer();
    auto wireButton = [&](TMyPngButton& button, std::string_view name, void (TFrmOverLayer::*handler)()) {
        gtk_widget_set_name(button.Widget(), std::string(name).c_str());
        const std::string_view picture = FormPicture(name);
        if (!picture.empty()) {
            button.SetPngImg(picture);
            const std::string_view dense = FormPicture(std::string(name) + "@2x");
            if (!dense.empty()) button.SetPngImgForScale(dense, 2);
        } else {
            button.SetSize(Place(name).width, Place(name).height);
        }
        // The label names the form's handler (btnMallClick).
        button.OnClick = [this, handler, label = std::string(name) + "Click"](TMyPngButton&) {
            Guarded(label, [&] {
                if (controller) ((*controller).*handler)();
            });
        };
        gtk_fixed_put(GTK_FIXED(layer), button.Widget(), 0, 0);
        gtk_widget_show(button.Widget());
    };
    wireButton(btnMall, "btnMall", &TFrmOverLayer::btnMallClick);
    wireButton(btnBBS, "btnBBS", &TFrmOverLayer::btnBBSClick);
    wireButton(btnCS, "btnCS", &TFrmOverLayer::btnCSClick);
    wireButton(btnClose, "btnClose", &TFrmOverLayer::btnCloseClick);
    wireButton(btnWeb, "btnWeb", &TFrmOverLayer::btnWebClick);

    // The strip behind the labels, sized to its picture.
    const std::string_view strip = FormPicture("imgTxtLayer");
    if (!strip.empty()) txtLayerImage = platform::DecodePicture(strip.data(), strip.size());
    const std::string_view denseStrip = FormPicture("imgTxtLayer@2x");
    if (!denseStrip.empty()) denseTxtLayerImage = platform::DecodePicture(denseStrip.data(), denseStrip.size());
    imgTxtLayer = MakeDrawnControl("imgTxtLayer", Place("imgTxtLayer"));
    if (txtLayerImage) {
        gtk_widget_set_size_request(imgTxtLayer, gdk_pixbuf_get_width(txtLayerImage.get()),
                                    gdk_pixbuf_get_height(txtLayerImage.get()));
    }
    Connect<"DrawTxtLayer", &Impl::DrawTxtLayer, TRUE>(imgTxtLayer, "draw", this);

    // Labels: drawn transparently in the design font; read as labels by screen readers.
    auto makeLabel = [&](std::string_view name) {
        GtkWidget* label = MakeDrawnControl(name, Place(name));
        Connect<"DrawLabel", &Impl::DrawLabel, TRUE>(label, "draw", this);
        ConnectAfter<"OnLabelAllocated", &Impl::OnLabelAllocated>(label, "size-allocate", this);
        AtkObject* accessible = gtk_widget_get_accessible(label);
        atk_object_set_role(accessible, ATK_ROLE_LABEL);
        atk_object_set_description(accessible, std::string(name).c_str());
        return label;
    };
    lblInfo = makeLabel("lblInfo");
    lblVer = makeLabel("lblVer");

    // The browser's frame: a sky-blue panel that the browser fills.
    pnlWeb = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_name(pnlWeb, "pnlWeb");
    Connect<"DrawPanel", &Impl::DrawPanel>(pnlWeb, "draw", this);
    TEnhancedWebBrowserUI& ui = WBStart.UISettings();
    ui.EnableScrollBars = false;
    ui.EnableFlatScrollBars = false;
    ui.EnableContextMenu = false;
    ui.Enable3DBorder = false;
    WBStart.SetBackgroundColor(kSkyBlue);
    gtk_widget_set_name(WBStart.Widget(), "WBStart");
    WBStart.ReserveAddressesEndingIn(kHandOffMarker);
    WBStart.OnBeforeNavigate2 = [this](TWebBrowserWithUI&, std::string_view url, bool& cancel) {
        Guarded("WBStartBeforeNavigate2", [&] {
            if (controller) controller->WBStartBeforeNavigate2(url, cancel);
        });
    };
    WBStart.OnNewWindow2 = [this](TWebBrowserWithUI&, std::string_view url, bool& cancel) {
        Guarded("WBStartNewWindow2", [&] {
            if (controller) controller->WBStartNewWindow2(url, cancel);
        });
    };
    WBStart.OnDocumentComplete = [](TWebBrowserWithUI&, std::string_view url) {
        platform::OutputDebugString(std::string(kPageLoadedMarker) + std::string(url));
    };

    // The progress bar: drawn by the form, with the progress bar's accessible value.
    DownProgress = gtk_progress_bar_new();
    gtk_widget_set_name(DownProgress, "DownProgress");
    Connect<"DrawProgress", &Impl::DrawProgress, TRUE>(DownProgress, "draw", this);
    atk_object_set_name(gtk_widget_get_accessible(DownProgress), kProgressName);

    // The operator list: hidden; nothing shows it.
    cbOperators = gtk_combo_box_text_new();
    gtk_widget_set_name(cbOperators, "cbOperators");
    gtk_widget_set_no_show_all(cbOperators, TRUE);
    comboChanged = Connect<"cbOperatorsChange", &Impl::OnComboChanged>(cbOperators, "changed", this);

    // Creation order is the drawing order: later controls lie above earlier ones.
    for (GtkWidget* widget : {imgTxtLayer, lblInfo, lblVer, pnlWeb, DownProgress, cbOperators}) {
        gtk_fixed_put(GTK_FIXED(layer), widget, 0, 0);
    }
    gtk_box_pack_start(GTK_BOX(pnlWeb), WBStart.Widget(), TRUE, TRUE, 0);
    for (GtkWidget* widget : {imgTxtLayer, lblInfo, lblVer, pnlWeb, WBStart.Widget(), DownProgress}) {
        gtk_widget_show(widget);
    }
}

void TOverLayerWindow::Impl::LayoutControls() {
    // Double buffering: GTK draws every frame off screen.
    GtkFixed* layer = GTK_FIXED(main.Layer());
    auto place = [&](GtkWidget* widget, std::string_view name) {
        const TControlRect& r = Place(name);
        gtk_fixed_move(layer, widget, r.left, r.top);
        gtk_widget_set_size_request(widget, r.width, r.height);
    };
    auto placeButton = [&](TMyPngButton& button, std::string_view name) {
        const TControlRect& r = Place(name);
        gtk_fixed_move(layer, button.Widget(), r.left, r.top);
    };
    placeButton(btnMall, "btnMall");
    placeButton(btnBBS, "btnBBS");  // the top of btnMall
    placeButton(btnCS, "btnCS");
    placeButton(btnClose, "btnClose");
    placeButton(btnWeb, "btnWeb");
    place(cbOperators, "cbOperators");
    place(pnlWeb, "pnlWeb");  // WBStart fills it
    place(DownProgress, "DownProgress");
    gtk_fixed_move(layer, imgTxtLayer, Place("imgTxtLayer").left, Place("imgTxtLayer").top);
    place(lblInfo, "lblInfo");  // the top of imgTxtLayer + 2
    place(lblVer, "lblVer");

    form.SetProgressPosition(0);
    SetLabel(lblInfo, infoCaption, {});
    const std::string version =
        GetFileVersionString(platform::ResolveProgram(kGameExecutable, programDir, ""));
    SetLabel(lblVer, verCaption, fmt::format(fmt::runtime(kVersionCaption), version));
}

// The union of the visible controls' rectangles. The layer has no border, so nothing of
// the frame is added; the region is computed once.
void TOverLayerWindow::Impl::ApplyWindowRegion() {
    region.reset(cairo_region_create());
    for (const TControlPlace& place : kControls) {
        if (!place.visible) continue;
        const cairo_rectangle_int_t r{place.rect.left, place.rect.top, place.rect.width, place.rect.height};
        cairo_region_union_rectangle(region.get(), &r);
    }
    // Pixels of the transparent colour (the bar's cut corners) are not the overlay's.
    input.reset(cairo_region_copy(region.get()));
    const TControlRect& bar = Place("DownProgress");
    for (int y = 0; y < bar.height; ++y) {
        for (int x = 0; x < bar.width; ++x) {
            if (!IsProgressCornerPixel(bar.width, bar.height, x, y)) continue;
            const cairo_rectangle_int_t pixel{bar.left + x, bar.top + y, 1, 1};
            cairo_region_subtract_rectangle(input.get(), &pixel);
        }
    }
    main.UpdateWindowShape();
}

void TOverLayerWindow::Impl::SetLabel(GtkWidget* label, std::string& caption, std::string_view text) {
    caption.assign(text);
    atk_object_set_name(gtk_widget_get_accessible(label), caption.c_str());
    gtk_widget_queue_draw(label);
}

// ---------------------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------------------

// The caption in the design font. The font's line is taller than the label's 12 pixels:
// the line is centred on the label's box (with the strip's 16 pixels it fills the strip),
// and the label may draw over that whole line.
namespace {

GObjectPtr<PangoLayout> LabelLayout(GtkWidget* label, const std::string& text) {
    GObjectPtr<PangoLayout> layout(gtk_widget_create_pango_layout(label, text.c_str()));
    g_autoptr(PangoFontDescription) font = pango_font_description_from_string(kDesignFontFamily);
    pango_font_description_set_absolute_size(font, kDesignFontPixels * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), font);
    return layout;
}

// The label's line box relative to its allocation: the top and the height.
std::pair<int, int> LabelLine(GtkWidget* label) {
    GObjectPtr<PangoLayout> layout = LabelLayout(label, "国");
    PangoRectangle logical{};
    pango_layout_get_pixel_extents(layout.get(), nullptr, &logical);
    const int height = std::max(logical.height, gtk_widget_get_allocated_height(label));
    return {(gtk_widget_get_allocated_height(label) - height) / 2, height};
}

} // namespace

void TOverLayerWindow::Impl::OnLabelAllocated(GtkWidget* label, GdkRectangle* allocation) {
    const auto [top, height] = LabelLine(label);
    GdkRectangle clip = *allocation;
    clip.y += top;
    clip.height = height;
    gdk_rectangle_union(&clip, allocation, &clip);
    gtk_widget_set_clip(label, &clip);
}

gboolean TOverLayerWindow::Impl::DrawLabel(GtkWidget* widget, cairo_t* cr) {
    const std::string& text = widget == lblInfo ? infoCaption : verCaption;
    if (text.empty()) return TRUE;
    GObjectPtr<PangoLayout> layout = LabelLayout(widget, text);
    const auto [top, height] = LabelLine(widget);
    cairo_rectangle(cr, 0, top, gtk_widget_get_allocated_width(widget), height);
    cairo_clip(cr);
    SetSource(cr, kLabelColour);
    cairo_move_to(cr, 0, top);
    pango_cairo_show_layout(cr, layout.get());
    return TRUE;
}

gboolean TOverLayerWindow::Impl::DrawTxtLayer(GtkWidget* widget, cairo_t* cr) {
    if (denseTxtLayerImage && gtk_widget_get_scale_factor(widget) >= 2) {
        // Drawn at the screen's device pixels, over the strip's own rectangle.
        CairoSurfacePtr surface(gdk_cairo_surface_create_from_pixbuf(denseTxtLayerImage.get(), 2, nullptr));
        cairo_set_source_surface(cr, surface.get(), 0, 0);
        cairo_paint(cr);
    } else if (txtLayerImage) {
        gdk_cairo_set_source_pixbuf(cr, txtLayerImage.get(), 0, 0);
        cairo_paint(cr);
    }
    return TRUE;
}

// A black bar with the position's part filled in the form's two colours; the corners are
// left undrawn, so the skin shows there.
gboolean TOverLayerWindow::Impl::DrawProgress(GtkWidget* widget, cairo_t* cr) {
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    const int filled = width * std::clamp(progressPosition, 0, 100) / 100;
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, 0, height);
    auto stop = [&](double at, std::uint32_t rgb) {
        cairo_pattern_add_color_stop_rgb(gradient, at, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                                         (rgb & 0xFF) / 255.0);
    };
    stop(0.0, kBarColour2);
    stop(0.5, kBarColour1);
    stop(1.0, kBarColour2);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    for (int y = 0; y < height; ++y) {
        int cut = 0;
        while (cut < width && IsProgressCornerPixel(width, height, cut, y)) ++cut;
        if (cut * 2 >= width) continue;
        SetSource(cr, kBarBackground);
        cairo_rectangle(cr, cut, y, width - 2 * cut, 1);
        cairo_fill(cr);
        const int barEnd = std::min(filled, width - cut);
        if (barEnd > cut) {
            cairo_set_source(cr, gradient);
            cairo_rectangle(cr, cut, y, barEnd - cut, 1);
            cairo_fill(cr);
        }
    }
    cairo_pattern_destroy(gradient);
    return TRUE;  // the widget's own look is not drawn
}

gboolean TOverLayerWindow::Impl::DrawPanel(GtkWidget* widget, cairo_t* cr) {
    SetSource(cr, kSkyBlue);
    cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
    cairo_fill(cr);
    return FALSE;  // the browser draws over it
}

void TOverLayerWindow::Impl::OnComboChanged(GtkComboBox*) {
    if (controller) controller->cbOperatorsChange();
}

// ---------------------------------------------------------------------------------------
// Creation and destruction
// ---------------------------------------------------------------------------------------

TOverLayerWindow::TOverLayerWindow(TFrmMain& main, platform::TWebData& webData, IOverLayerPrograms& programs,
                                   platform::Dispatcher& dispatcher, TOverLayerSettings settings,
                                   std::function<void()> onClose)
    : impl_(std::make_unique<Impl>(*this, main, webData, programs, dispatcher, std::move(onClose))) {
    if (settings.ProgramDir.empty()) settings.ProgramDir = platform::ProgramDirectory();
    impl_->programDir = settings.ProgramDir;
    impl_->CreateControls();
    impl_->controller = std::make_unique<TFrmOverLayer>(*this, programs, dispatcher, std::move(settings));
}

TOverLayerWindow& TOverLayerWindow::Create(TFrmMain& main, platform::TWebData& webData, IOverLayerPrograms& programs,
                                           platform::Dispatcher& dispatcher, TOverLayerSettings settings,
                                           std::function<void()> onClose) {
    std::unique_ptr<TOverLayerWindow> overlay(
        new TOverLayerWindow(main, webData, programs, dispatcher, std::move(settings), std::move(onClose)));
    TOverLayerWindow& created = *overlay;
    main.AdoptOverLayer(std::move(overlay));
    return created;
}

TOverLayerWindow::~TOverLayerWindow() {
    FormDestroy();
    impl_->closeSource.Remove();
    for (GtkWidget* dialog : std::exchange(impl_->errorDialogs, {})) {
        g_signal_handlers_disconnect_by_data(dialog, impl_.get());
        gtk_widget_destroy(dialog);
    }
    impl_->controller.reset();
    impl_->btnMall.OnClick = impl_->btnBBS.OnClick = impl_->btnCS.OnClick = impl_->btnClose.OnClick =
        impl_->btnWeb.OnClick = nullptr;
    impl_->WBStart.OnBeforeNavigate2 = nullptr;
    impl_->WBStart.OnNewWindow2 = nullptr;
    impl_->WBStart.OnDocumentComplete = nullptr;
    // The controls leave the layer now. The buttons and the browser keep their widgets
    // until they go themselves; the form's own widgets are destroyed.
    GtkContainer* layer = GTK_CONTAINER(impl_->main.Layer());
    for (TMyPngButton* button : {&impl_->btnMall, &impl_->btnBBS, &impl_->btnCS, &impl_->btnClose, &impl_->btnWeb}) {
        gtk_container_remove(layer, button->Widget());
    }
    gtk_container_remove(GTK_CONTAINER(impl_->pnlWeb), impl_->WBStart.Widget());
    for (GtkWidget* widget : {impl_->imgTxtLayer, impl_->lblInfo, impl_->lblVer, impl_->pnlWeb, impl_->DownProgress,
                              impl_->cbOperators}) {
        g_signal_handlers_disconnect_by_data(widget, impl_.get());
        gtk_widget_destroy(widget);
    }
}

void TOverLayerWindow::FormCreate() {
    platform::OutputDebugString(kCreateMarker);
    impl_->LayoutControls();
    impl_->ApplyWindowRegion();
    gtk_window_set_keep_above(impl_->main.Window(), TRUE);
    impl_->controller->FormCreate();
}

void TOverLayerWindow::FormDestroy() {
    if (impl_->destroyed) return;
    impl_->destroyed = true;
    impl_->controller->FormDestroy();
    // Running downloads are aborted; their threads are joined here.
    impl_->dispatcher.Shutdown();
}

TFrmOverLayer& TOverLayerWindow::Controller() { return *impl_->controller; }

// ---------------------------------------------------------------------------------------
// IOverLayerView
// ---------------------------------------------------------------------------------------

void TOverLayerWindow::SetInfoCaption(std::string_view caption) {
    if (caption != impl_->infoCaption) platform::OutputDebugString(std::string(kInfoMarker) + std::string(caption));
    impl_->SetLabel(impl_->lblInfo, impl_->infoCaption, caption);
}

void TOverLayerWindow::SetProgressPosition(int position) {
    impl_->progressPosition = std::clamp(position, 0, 100);
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(impl_->DownProgress), impl_->progressPosition / 100.0);
    gtk_widget_queue_draw(impl_->DownProgress);
}

void TOverLayerWindow::SetProgressHint(std::string_view hint) {
    const std::string text(hint);
    gtk_widget_set_tooltip_text(impl_->DownProgress, text.empty() ? nullptr : text.c_str());
    atk_object_set_description(gtk_widget_get_accessible(impl_->DownProgress), text.c_str());
}

void TOverLayerWindow::SetControlEnabled(TOverLayerControl control, bool enabled) {
    switch (control) {
    case TOverLayerControl::cbOperators: gtk_widget_set_sensitive(impl_->cbOperators, enabled); break;
    case TOverLayerControl::btnWeb: impl_->btnWeb.SetEnabled(enabled); break;
    case TOverLayerControl::btnMall: impl_->btnMall.SetEnabled(enabled); break;
    case TOverLayerControl::btnBBS: impl_->btnBBS.SetEnabled(enabled); break;
    case TOverLayerControl::btnCS: impl_->btnCS.SetEnabled(enabled); break;
    case TOverLayerControl::btnClose: impl_->btnClose.SetEnabled(enabled); break;
    }
}

void TOverLayerWindow::ComboAddItem(std::string_view text) {
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(impl_->cbOperators), std::string(text).c_str());
}

// Not a change by the player: cbOperatorsChange does not run.
void TOverLayerWindow::ComboSetItemIndex(int index) {
    g_signal_handler_block(impl_->cbOperators, impl_->comboChanged);
    gtk_combo_box_set_active(GTK_COMBO_BOX(impl_->cbOperators), index < 0 ? -1 : index);
    g_signal_handler_unblock(impl_->cbOperators, impl_->comboChanged);
}

int TOverLayerWindow::ComboGetItemIndex() { return gtk_combo_box_get_active(GTK_COMBO_BOX(impl_->cbOperators)); }

void TOverLayerWindow::Navigate(std::string_view address) { impl_->WBStart.Navigate(address); }

// The controller may ask from inside a control's or the browser's handler: the form goes
// on a later turn of the loop, never under the caller.
void TOverLayerWindow::CloseMainForm() {
    if (impl_->closing) return;
    impl_->closing = true;
    if (!impl_->errorDialogs.empty()) {
        impl_->closeWaits = true;  // the last box answered schedules it
        return;
    }
    impl_->ScheduleClose();
}

void TOverLayerWindow::Impl::ScheduleClose() {
    closeSource = platform::ScopedSource(g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        [](gpointer data) -> gboolean {
            auto* impl = static_cast<Impl*>(data);
            Guarded("CloseMainForm", [&] {
                impl->form.FormDestroy();
                if (impl->onClose) impl->onClose();
            });
            return G_SOURCE_REMOVE;
        },
        this, nullptr));
}

// A modal box that the loop carries: the handler that reports returns at once, and a
// close asked for meanwhile waits until the player has answered every box.
void TOverLayerWindow::ReportError(std::string_view message) {
    GtkWidget* dialog = gtk_message_dialog_new(impl_->main.Window(), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_OK, "%s", std::string(message).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), kErrorTitle);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    Connect<"OnErrorAnswered", &Impl::OnErrorAnswered>(dialog, "response", impl_.get());
    impl_->errorDialogs.push_back(dialog);
    gtk_widget_show(dialog);
}

void TOverLayerWindow::Impl::OnErrorAnswered(GtkDialog* dialog, gint) {
    std::erase(errorDialogs, GTK_WIDGET(dialog));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (closeWaits && errorDialogs.empty()) {
        closeWaits = false;
        ScheduleClose();
    }
}

// ---------------------------------------------------------------------------------------
// IOverLayerWindow
// ---------------------------------------------------------------------------------------

// The layer is part of the main window: it has its position and size already.
void TOverLayerWindow::SetBounds(int, int, int width, int height) {
    gtk_widget_set_size_request(impl_->main.Layer(), width, height);
}

void TOverLayerWindow::Show() {
    // The layer lies above the skin in every frame; showing it is all there is to do.
    if (impl_->visible) return;
    impl_->visible = true;
    gtk_widget_show(impl_->main.Layer());
    impl_->main.UpdateWindowShape();
}

bool TOverLayerWindow::Visible() const { return impl_->visible; }

bool TOverLayerWindow::TakesPoint(int x, int y) const {
    return impl_->input && cairo_region_contains_point(impl_->input.get(), x, y);
}

const cairo_region_t* TOverLayerWindow::InputRegion() const { return impl_->input.get(); }

} // namespace zor::launcher
