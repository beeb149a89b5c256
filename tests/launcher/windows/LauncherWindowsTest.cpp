// The launcher's windows in this process, on the bench's desktop: the skin's shape and
// input, the controls' places, the drag, and the update sequence as the player sees it.

#include "launcher/controls/DesignFont.h"
#include "LauncherWindowsFixture.h"
#include "launcher/util/SpecialFolders.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zor::launcher {
namespace {

// ---------------------------------------------------------------------------------------
// Shape and input
// ---------------------------------------------------------------------------------------

TEST(LauncherWindowsShape, ScreenShowsBackgroundThroughTransparentSkinAndBarCorners) {
    Backdrop backdrop;
    LauncherWindows l;
    l.Create();
    const Skin skin;
    const auto [ox, oy] = l.Origin();
    const Screenshot shot = TakeScreenshot();

    for (const SamplePoint& p : kTransparent) {
        ASSERT_EQ(skin.Alpha(p.x, p.y), 0) << p.what;
        EXPECT_TRUE(Near(shot.At(ox + p.x, oy + p.y), kBackground)) << p.what << std::hex << " " << shot.At(ox + p.x, oy + p.y);
    }
    for (const SamplePoint& p : kOpaqueFree) {
        ASSERT_EQ(skin.Alpha(p.x, p.y), 255) << p.what;
        EXPECT_TRUE(Near(shot.At(ox + p.x, oy + p.y), skin.Rgb(p.x, p.y))) << p.what;
    }
    // The progress bar's cut corners show the skin; its body just inside them is drawn.
    const TControlRect bar = *TOverLayerWindow::DesignRect("DownProgress");
    const int right = bar.left + bar.width - 1, bottom = bar.top + bar.height - 1;
    for (auto [x, y] : {std::pair{bar.left, bar.top}, {right, bar.top}, {bar.left, bottom}, {right, bottom}}) {
        ASSERT_EQ(skin.Alpha(x, y), 255);
        EXPECT_TRUE(Near(shot.At(ox + x, oy + y), skin.Rgb(x, y))) << x << "," << y;
    }
    const int middle = bar.top + bar.height / 2;
    EXPECT_TRUE(Near(shot.At(ox + bar.left, oy + middle), 0x000000)) << "the bar's left edge";
    EXPECT_TRUE(Near(shot.At(ox + bar.left - 1, oy + middle), skin.Rgb(bar.left - 1, middle))) << "left of the bar";
}

TEST(LauncherWindowsShape, ClickOnTransparentSkinReachesTheWindowBehind) {
    Backdrop backdrop;
    LauncherWindows l;
    l.Create();
    const auto [ox, oy] = l.Origin();

    // An opaque pixel and a control keep the press; the transparent one lets it through.
    Click(ox + kOpaqueFree[0].x, oy + kOpaqueFree[0].y, 3);
    Click(ox + 361 + 200, oy + 375, 3);
    Click(ox + kTransparent[3].x, oy + kTransparent[3].y, 1);
    ASSERT_TRUE(WaitUntil([&] { return !backdrop.presses.empty(); }));
    Settle();
    ASSERT_EQ(backdrop.presses.size(), 1u);
    EXPECT_EQ(backdrop.presses[0], (std::pair{ox + kTransparent[3].x, oy + kTransparent[3].y}));
}

GtkWidget* FindNamed(GtkWidget* widget, std::string_view name) {
    if (name == gtk_widget_get_name(widget)) return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* c = children; c && !found; c = c->next)
        found = FindNamed(GTK_WIDGET(c->data), name);
    g_list_free(children);
    return found;
}

TEST(LauncherWindowsShape, ControlsSitAtTheirDesignRectangles) {
    LauncherWindows l;
    l.Create();
    l.overlay->SetInfoCaption("正在检查新版本：0%");
    const auto [ox, oy] = l.AccessibleOrigin();
    // The ten visible controls. A screen reader finds those it can name; the text strip and
    // the browser's panel are no objects of their own for it, and are found as widgets.
    struct Case {
        const char* control;
        const char* role; // null: the widget of that name
        const char* name;
    };
    const Case cases[] = {
        {"btnWeb", "push button", "官网"},          {"btnMall", "push button", "商城"},
        {"btnBBS", "push button", "论坛"},          {"btnCS", "push button", "客服"},
        {"btnClose", "push button", "关闭"},        {"lblVer", "label", "版本号："},
        {"lblInfo", "label", "正在检查新版本：0%"}, {"DownProgress", "progress bar", "下载进度"},
        {"imgTxtLayer", nullptr, nullptr},          {"pnlWeb", nullptr, nullptr},
    };
    ASSERT_TRUE(WaitForAccessible("label", "正在检查新版本：0%"));
    const std::vector<Accessible> tree = AccessibleTree();
    for (const Case& c : cases) {
        TControlRect shown{};
        if (c.role) {
            const auto found = FindAccessible(tree, c.role, c.name);
            ASSERT_TRUE(found) << c.control;
            shown = {found->x - ox, found->y - oy, found->width, found->height};
        } else {
            GtkWidget* widget = FindNamed(GTK_WIDGET(l.main->Window()), c.control);
            ASSERT_NE(widget, nullptr) << c.control;
            ASSERT_TRUE(gtk_widget_get_mapped(widget)) << c.control;
            ASSERT_TRUE(
                gtk_widget_translate_coordinates(widget, GTK_WIDGET(l.main->Window()), 0, 0, &shown.left, &shown.top));
            shown.width = gtk_widget_get_allocated_width(widget);
            shown.height = gtk_widget_get_allocated_height(widget);
        }
        const TControlRect r = *TOverLayerWindow::DesignRect(c.control);
        EXPECT_EQ(shown.left, r.left) << c.control;
        EXPECT_EQ(shown.top, r.top) << c.control;
        EXPECT_EQ(shown.width, r.width) << c.control;
        EXPECT_EQ(shown.height, r.height) << c.control;
    }
}

// The rows of the strip that hold the label's colour, and the rows of the same text set
// apart in the design font: a label box shorter than the font's line cuts the glyphs.
std::pair<int, int> InkRows(const std::function<bool(int x, int y)>& inked, int width, int height) {
    int top = height, bottom = -1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (!inked(x, y)) continue;
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    return {top, bottom};
}

bool LabelInk(std::uint32_t rgb) {
    return ((rgb >> 16) & 0xFF) > 0xA0 && ((rgb >> 8) & 0xFF) > 0xA0;
}

TEST(LauncherWindowsShape, LabelsShowTheirTextWhole) {
    ASSERT_TRUE(RegisterDesignFonts());
    LauncherWindows l;
    l.Create();
    const std::string caption = "更新配置文件：100%"; // 更 and 置 reach highest
    l.overlay->SetInfoCaption(caption);
    const auto [ox, oy] = l.Origin();
    const Screenshot shot = TakeScreenshot();
    const TControlRect strip = *TOverLayerWindow::DesignRect("imgTxtLayer");
    const TControlRect info = *TOverLayerWindow::DesignRect("lblInfo");

    // The same text alone on a dark ground, laid out by the label's widget in the design
    // font: the screen's font options and resolution.
    GtkWidget* label = FindNamed(GTK_WIDGET(l.main->Window()), "lblInfo");
    ASSERT_NE(label, nullptr);
    const int w = info.width, h = 3 * strip.height;
    platform::CairoSurfacePtr alone(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h));
    cairo_t* cr = cairo_create(alone.get());
    g_autoptr(PangoLayout) layout = gtk_widget_create_pango_layout(label, nullptr);
    g_autoptr(PangoFontDescription) font = pango_font_description_from_string(kDesignFontFamily);
    pango_font_description_set_absolute_size(font, kDesignFontPixels * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, caption.c_str(), -1);
    cairo_set_source_rgb(cr, 243 / 255.0, 246 / 255.0, 191 / 255.0);
    cairo_move_to(cr, 0, strip.height);
    pango_cairo_show_layout(cr, layout);
    cairo_destroy(cr);
    cairo_surface_flush(alone.get());
    const auto* data = cairo_image_surface_get_data(alone.get());
    const int stride = cairo_image_surface_get_stride(alone.get());
    const auto expected = InkRows(
        [&](int x, int y) {
            return LabelInk(*reinterpret_cast<const std::uint32_t*>(data + y * stride + 4 * x) & 0xFFFFFF);
        },
        w, h);
    ASSERT_GE(expected.second, expected.first);

    const auto shown = InkRows([&](int x, int y) { return LabelInk(shot.At(ox + info.left + x, oy + strip.top + y)); },
                               info.width, strip.height);
    ASSERT_GE(shown.second, shown.first) << "no text in the strip";
    EXPECT_EQ(shown.second - shown.first, expected.second - expected.first)
        << "rows of ink " << shown.first << "-" << shown.second;
    // Nothing of it lies above or below the strip.
    for (int x = 0; x < info.width; ++x) {
        EXPECT_FALSE(LabelInk(shot.At(ox + info.left + x, oy + strip.top - 1))) << x;
        EXPECT_FALSE(LabelInk(shot.At(ox + info.left + x, oy + strip.top + strip.height))) << x;
    }
}

// ---------------------------------------------------------------------------------------
// Dragging
// ---------------------------------------------------------------------------------------

TEST(LauncherWindowsDrag, LeftPressOnOpaqueSkinMovesWindowWithItsControls) {
    LauncherWindows l;
    l.Create();
    const Skin skin;
    const auto [ox, oy] = l.Origin();
    const auto [px, py] = std::pair{kOpaqueFree[0].x, kOpaqueFree[0].y};

    MoveMouse(ox + px, oy + py);
    MouseDown(1);
    for (int step = 1; step <= 4; ++step) MoveMouse(ox + px + 10 * step, oy + py + 6 * step);
    MouseUp(1);
    ASSERT_TRUE(WaitUntil([&] { return l.Origin() == std::pair{ox + 40, oy + 24}; }))
        << l.Origin().first << "," << l.Origin().second;

    const auto [ax, ay] = l.AccessibleOrigin();
    ASSERT_TRUE(WaitUntil([&] {
        const auto button = FindAccessible(AccessibleTree(), "push button", "关闭");
        return button && button->x == ax + 872 && button->y == ay + 100;
    }));
    // On the screen too: the bar's corner shows the skin at the new place, its edge is drawn.
    const Screenshot shot = TakeScreenshot();
    EXPECT_TRUE(Near(shot.At(ox + 40 + 361, oy + 24 + 369), skin.Rgb(361, 369)));
    EXPECT_TRUE(Near(shot.At(ox + 40 + 361, oy + 24 + 375), 0x000000));
}

TEST(LauncherWindowsDrag, OtherButtonsAndControlsDoNotMoveTheWindow) {
    LauncherWindows l;
    l.Create();
    const auto origin = l.Origin();
    struct Case {
        const char* what;
        int button, x, y;
    };
    const Case cases[] = {
        {"right button on the skin", 3, kOpaqueFree[0].x, kOpaqueFree[0].y},
        {"middle button on the skin", 2, kOpaqueFree[1].x, kOpaqueFree[1].y},
        {"left button on the progress bar", 1, 361 + 100, 375},
        {"left button on the text strip", 1, 330, 360},
    };
    for (const Case& c : cases) {
        MoveMouse(origin.first + c.x, origin.second + c.y);
        MouseDown(c.button);
        for (int step = 1; step <= 4; ++step) MoveMouse(origin.first + c.x + 10 * step, origin.second + c.y + 6 * step);
        MouseUp(c.button);
        Settle();
        EXPECT_EQ(l.Origin(), origin) << c.what;
    }
}

// ---------------------------------------------------------------------------------------
// A screen of two device pixels per pixel
// ---------------------------------------------------------------------------------------

// A picture embedded with the launcher, as the test's reference.
platform::GObjectPtr<GdkPixbuf> EmbeddedPicture(std::string_view type, std::string_view name) {
    const zorxml::TXmlResourceEntry* entry = zorxml::FindResource(type, name);
    return entry ? platform::DecodePicture(entry->Data, entry->Size) : nullptr;
}

std::uint32_t PixelOf(GdkPixbuf* picture, int x, int y) {
    const guchar* p = gdk_pixbuf_read_pixels(picture) + y * gdk_pixbuf_get_rowstride(picture) +
                      x * gdk_pixbuf_get_n_channels(picture);
    return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

TEST(LauncherWindowsHiDpi, SkinButtonFaceAndTextStripAreDrawnAtDeviceResolution) {
    if (CurrentScale() < 2) GTEST_SKIP() << "a screen of two device pixels per pixel";
    LauncherWindows l;
    l.Create();
    const auto [ox, oy] = l.Origin();
    const Screenshot shot = TakeScreenshot();
    ASSERT_EQ(shot.scale, 2);
    // Every device pixel of a w x h logical rectangle at (left, top) of the window against
    // the 2x picture's pixels from (px, py): a picture of the design's size scaled up
    // blurs every edge and fails.
    auto compare = [&](const char* what, GdkPixbuf* picture, int px, int py, int left, int top, int w, int h) {
        ASSERT_NE(picture, nullptr) << what;
        int wrong = 0;
        for (int y = 0; y < 2 * h; ++y) {
            for (int x = 0; x < 2 * w; ++x) {
                const std::uint32_t want = PixelOf(picture, px + x, py + y);
                const std::uint32_t got = shot.At(2 * (ox + left) + x, 2 * (oy + top) + y);
                if (!Near(got, want, 6) && wrong++ < 5) {
                    ADD_FAILURE() << what << " device pixel " << x << "," << y << ": " << std::hex << got << " not "
                                  << want;
                }
            }
        }
        EXPECT_EQ(wrong, 0) << what;
    };
    const auto close = EmbeddedPicture("formpng", "btnClose@2x");
    const TControlRect button = *TOverLayerWindow::DesignRect("btnClose");
    compare("btnClose, normal face", close.get(), 0, 0, button.left, button.top, button.width, button.height);
    const auto strip = EmbeddedPicture("formpng", "imgTxtLayer@2x");
    const TControlRect band = *TOverLayerWindow::DesignRect("imgTxtLayer");
    const TControlRect version = *TOverLayerWindow::DesignRect("lblVer");
    compare("imgTxtLayer, left of the version", strip.get(), 0, 0, band.left, band.top, version.left - band.left,
            band.height);
    const auto skin = EmbeddedPicture("pngfile", "png1@2x");
    const SamplePoint title = kOpaqueFree[0];
    compare("skin, the title", skin.get(), 2 * (title.x - 20), 2 * (title.y - 20), title.x - 20, title.y - 20, 40, 40);
}

// ---------------------------------------------------------------------------------------
// Under a window manager
// ---------------------------------------------------------------------------------------

TEST(LauncherWindowsManaged, ControlsShowOnActivationAndStayAboveARaisedWindow) {
    if (!UnderWindowManager()) GTEST_SKIP() << "a window manager's activation and stacking";
    LauncherWindows l;
    l.Create();
    const unsigned long launcher = XidOf(l.main->Window());
    ASSERT_TRUE(WaitUntil([&] { return ActiveWindow() == launcher; })) << "activated by the manager";
    EXPECT_TRUE(l.overlay->Visible());

    // A window over the whole screen, mapped later and activated: the launcher stays above.
    Backdrop other;
    FocusWindow(XidOf(other.Window()));
    ASSERT_TRUE(WaitUntil([&] { return ActiveWindow() == XidOf(other.Window()); }));
    const Skin skin;
    const auto [ox, oy] = l.Origin();
    const Screenshot shot = TakeScreenshot();
    for (const SamplePoint& p : kOpaqueFree) {
        EXPECT_TRUE(Near(shot.At(ox + p.x, oy + p.y), skin.Rgb(p.x, p.y))) << p.what;
    }
    for (const SamplePoint& p : kTransparent)
        EXPECT_TRUE(Near(shot.At(ox + p.x, oy + p.y), kBackground)) << p.what;
    const TControlRect bar = *TOverLayerWindow::DesignRect("DownProgress");
    EXPECT_TRUE(Near(shot.At(ox + bar.left, oy + bar.top + bar.height / 2), 0x000000)) << "the controls";
}

// ---------------------------------------------------------------------------------------
// The update sequence on the screen
// ---------------------------------------------------------------------------------------

WebKitWebView* FindWebView(GtkWidget* widget) {
    if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    WebKitWebView* found = nullptr;
    for (GList* c = children; c && !found; c = c->next) found = FindWebView(GTK_WIDGET(c->data));
    g_list_free(children);
    return found;
}

// What the player sees change, in order: "info:" captions of lblInfo, "page:" addresses the
// browser goes to, "loaded:" pages it has finished.
struct Timeline {
    std::vector<std::string> events;
    static void OnName(GObject* object, GParamSpec*, gpointer self) {
        const char* name = atk_object_get_name(ATK_OBJECT(object));
        static_cast<Timeline*>(self)->events.push_back(std::string("info:") + (name ? name : ""));
    }
    static void OnUri(GObject* object, GParamSpec*, gpointer self) {
        const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(object));
        static_cast<Timeline*>(self)->events.push_back(std::string("page:") + (uri ? uri : ""));
    }
    static void OnLoad(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
        if (event != WEBKIT_LOAD_FINISHED) return;
        const char* uri = webkit_web_view_get_uri(view);
        static_cast<Timeline*>(self)->events.push_back(std::string("loaded:") + (uri ? uri : ""));
    }
    static gboolean OnFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) {
        static_cast<Timeline*>(self)->events.push_back(std::string("failed:") + uri + " " + error->message);
        return FALSE;
    }
    std::string Text() const {
        std::string text;
        for (const std::string& event : events) text += event + "\n";
        return text;
    }
    size_t Find(const std::string& prefix, size_t from = 0) const {
        for (size_t i = from; i < events.size(); ++i) {
            if (events[i].rfind(prefix, 0) == 0) return i;
        }
        return std::string::npos;
    }
};

// The login page in the panel is drawn, and at the screen's device pixels: a picture made
// for two device pixels per pixel shows every one of its pixels; a page drawn at the
// design's pixels and scaled up shows it grey, and a page that is not drawn shows nothing.
TEST(LauncherWindowsHiDpi, LoginPageIsDrawnAtDeviceResolution) {
    if (CurrentScale() < 2) GTEST_SKIP() << "a screen of two device pixels per pixel";
    LauncherWindows l;
    HttpServer pages;
    const std::string login = pages.BaseUrl() + "login.html";
    constexpr int kLeft = 20, kTop = 10, kSize = 24; // the picture in the page, page pixels
    pages.Put("/login.html", CheckerboardPage(0x208040, kLeft, kTop, kSize));
    l.server.Put("/xml/update/qd.xml", Manifest("false"));
    l.server.Put("/xml/wt2.xml", Config(login, "http://pay.invalid/"));
    l.Create();
    WebKitWebView* view = FindWebView(l.main->Layer());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(WaitUntil([&] {
        const char* uri = webkit_web_view_get_uri(view);
        return uri && uri == login && !webkit_web_view_is_loading(view);
    }));
    const auto [ox, oy] = l.Origin();
    int vx = 0, vy = 0;
    ASSERT_TRUE(gtk_widget_translate_coordinates(GTK_WIDGET(view), GTK_WIDGET(l.main->Window()), 0, 0, &vx, &vy));
    const int left = 2 * (ox + vx), top = 2 * (oy + vy);
    const Screenshot shot = WaitForCheckerboard(0x208040, left + 2 * kLeft, top + 2 * kTop, 2 * kSize);
    std::string first;
    EXPECT_EQ(CheckerboardMismatches(shot, left + 2 * kLeft, top + 2 * kTop, 2 * kSize, &first), 0) << first;
}

// The installer's download tells its rate and time left in the bar's tooltip and
// accessible description; the label keeps the step's own text.
TEST(LauncherWindowsSequence, InstallerDownloadTellsRateAndTimeLeftOnTheBar) {
    LauncherWindows l;
    l.server.Put("/xml/update/qd.xml", Manifest("true", "9.0.0.0", 0, l.server.BaseUrl() + "dl/setup.exe"));
    l.server.Put("/dl/setup.exe", std::string(32 << 20, 'i'));
    l.Prepare();
    GtkWidget* bar = FindNamed(l.main->Layer(), "DownProgress");
    ASSERT_NE(bar, nullptr);
    std::vector<std::string> descriptions;
    g_signal_connect(gtk_widget_get_accessible(bar), "notify::accessible-description",
                     G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer self) {
                         const char* text = atk_object_get_description(ATK_OBJECT(object));
                         static_cast<std::vector<std::string>*>(self)->push_back(text ? text : "");
                     }),
                     &descriptions);
    l.overlay->FormCreate();
    l.main->Show();
    ASSERT_TRUE(WaitUntil([&] { return !l.programs.calls.empty(); }));
    const auto told = std::find_if(descriptions.begin(), descriptions.end(), [](const std::string& d) {
        return d.find("/s, ") != std::string::npos && d.ends_with(" left");
    });
    ASSERT_NE(told, descriptions.end()) << descriptions.size() << " descriptions";
    g_autofree gchar* tooltip = gtk_widget_get_tooltip_text(bar);
    EXPECT_EQ(std::string(tooltip ? tooltip : ""), descriptions.back());
    const char* caption = atk_object_get_name(gtk_widget_get_accessible(FindNamed(l.main->Layer(), "lblInfo")));
    EXPECT_STREQ(caption, "发现新版本，正在下载：100%");
}

TEST(LauncherWindowsSequence, NormalStartShowsLocalPageProgressAndThenLoginPage) {
    LauncherWindows l;
    HttpServer pages;
    const std::string login = pages.BaseUrl() + "login.html";
    l.server.Put("/xml/update/qd.xml", Manifest("false", "1.0.0.1", 512 * 1024));
    l.server.Put("/xml/wt2.xml", Config(login, "http://pay.invalid/", 512 * 1024));
    pages.Put("/login.html", LoginPage(pages.BaseUrl() + "play_for_zor_pc_client"));

    // Watch the controls from before the sequence starts.
    l.Prepare();
    Timeline timeline;
    GtkWidget* info = FindNamed(l.main->Layer(), "lblInfo");
    ASSERT_NE(info, nullptr);
    g_signal_connect(gtk_widget_get_accessible(info), "notify::accessible-name", G_CALLBACK(Timeline::OnName),
                     &timeline);
    WebKitWebView* view = FindWebView(l.main->Layer());
    ASSERT_NE(view, nullptr);
    g_signal_connect(view, "notify::uri", G_CALLBACK(Timeline::OnUri), &timeline);
    g_signal_connect(view, "load-changed", G_CALLBACK(Timeline::OnLoad), &timeline);
    g_signal_connect(view, "load-failed", G_CALLBACK(Timeline::OnFailed), &timeline);
    l.overlay->FormCreate();
    l.main->Show();

    ASSERT_TRUE(WaitUntil([&] { return timeline.Find("loaded:" + login) != std::string::npos; }))
        << timeline.Text();
    const auto& e = timeline.events;
    const size_t local = timeline.Find("page:zor-mht:");
    const size_t checking = timeline.Find("info:正在检查新版本：");
    const size_t config = timeline.Find("info:更新配置文件：");
    const size_t loginPage = timeline.Find("page:" + login);
    ASSERT_NE(local, std::string::npos) << timeline.Text();
    ASSERT_NE(checking, std::string::npos) << timeline.Text();
    ASSERT_NE(config, std::string::npos) << timeline.Text();
    ASSERT_NE(loginPage, std::string::npos) << timeline.Text();
    EXPECT_LT(local, checking);
    EXPECT_LT(checking, config);
    EXPECT_LT(config, loginPage);
    // Each step tells what it does at once, before its first data.
    EXPECT_EQ(e[checking], "info:正在检查新版本：0%");
    EXPECT_EQ(e[config], "info:更新配置文件：0%");
    // Every caption in between is a step's text with a whole percentage.
    auto isProgress = [](std::string_view caption) {
        for (std::string_view prefix : {"info:正在检查新版本：", "info:更新配置文件："}) {
            if (!caption.starts_with(prefix) || !caption.ends_with("%")) continue;
            const std::string_view number = caption.substr(prefix.size(), caption.size() - prefix.size() - 1);
            return !number.empty() && number.size() <= 3 &&
                   number.find_first_not_of("0123456789") == std::string_view::npos && std::stoi(std::string(number)) <= 100;
        }
        return false;
    };
    for (size_t i = checking; i < loginPage; ++i) {
        if (e[i].rfind("info:", 0) == 0 && e[i] != "info:") {
            EXPECT_TRUE(isProgress(e[i])) << e[i];
        }
    }

    // The four page buttons are enabled now, for the controller and for a screen reader.
    EXPECT_EQ(l.overlay->Controller().UpdateState(), usUpdateConfig);
    EXPECT_EQ(l.overlay->Controller().ConfigItem()->LoginPage, login);
    for (const char* name : {"官网", "商城", "论坛", "客服"}) {
        const auto button = WaitForAccessible("push button", name);
        ASSERT_TRUE(button) << name;
        EXPECT_TRUE(button->HasState("enabled") && button->HasState("sensitive")) << name;
    }
}

// A login page's "register" link (target="_blank") and "forgotten password" button
// (window.open) open in the player's browser, as the page buttons' pages do; the
// launcher stays on its login page.
TEST(LauncherWindowsSequence, PageNewWindowsOpenInThePlayersBrowser) {
    LauncherWindows l;
    HttpServer pages;
    const std::string login = pages.BaseUrl() + "login.html";
    l.server.Put("/xml/update/qd.xml", Manifest("false"));
    l.server.Put("/xml/wt2.xml", Config(login, "http://pay.invalid/"));
    pages.Put("/login.html",
              "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>body{margin:0}"
              "#reg,#pw{position:absolute;top:0;width:100px;height:100px;display:block}</style></head><body>"
              "<a id=\"reg\" style=\"left:0;background:#208040\" href=\"http://reg.example/register?from=zor\" "
              "target=\"_blank\">注册</a>"
              "<div id=\"pw\" style=\"left:150px;background:#804020\" "
              "onclick=\"window.open('https://pw.example/forgot')\">忘记密码</div></body></html>");
    l.Create();
    WebKitWebView* view = FindWebView(l.main->Layer());
    ASSERT_NE(view, nullptr);
    auto uri = [&] {
        const char* u = webkit_web_view_get_uri(view);
        return std::string(u ? u : "");
    };
    ASSERT_TRUE(WaitUntil([&] { return uri() == login && !webkit_web_view_is_loading(view); })) << uri();
    Settle();
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &x, &y);
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(view), &a);
    if (!gtk_widget_get_has_window(GTK_WIDGET(view))) x += a.x, y += a.y;

    const std::string browser = GetSpecialFolderPath(CSIDL_PROGRAM_FILES) + "Internet Explorer\\iexplore.exe ";
    Click(x + 50, y + 50);
    ASSERT_TRUE(WaitUntil([&] { return l.programs.calls.size() == 1; }));
    EXPECT_EQ(l.programs.calls[0], browser + "http://reg.example/register?from=zor");
    Click(x + 200, y + 50);
    ASSERT_TRUE(WaitUntil([&] { return l.programs.calls.size() == 2; }));
    EXPECT_EQ(l.programs.calls[1], browser + "https://pw.example/forgot");
    Settle();
    EXPECT_EQ(l.programs.calls.size(), 2u) << "one opening per request";
    EXPECT_EQ(uri(), login);
    EXPECT_FALSE(l.closed);
    EXPECT_EQ(FindWindows("pw.example").size() + FindWindows("reg.example").size(), 0u) << "no window of its own";
}

// Runs `script` in the page of `view` and gives its value as text ("" on a failure).
std::string PageText(WebKitWebView* view, const std::string& script) {
    struct Result {
        bool done = false;
        std::string text;
    } result;
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            auto* out = static_cast<Result*>(data);
            g_autoptr(JSCValue) value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
            if (value != nullptr) {
                g_autofree char* text = jsc_value_to_string(value);
                out->text = text ? text : "";
            }
            out->done = true;
        },
        &result);
    EXPECT_TRUE(WaitUntil([&] { return result.done; }));
    return result.text;
}

// The login page's server is down: the panel shows the launcher's own error page in
// Chinese (not WebKit's English text, though the status line says the configuration
// came), and its retry loads the login page once the server is up.
TEST(LauncherWindowsSequence, LoginPageThatCannotLoadShowsOurErrorPageAndRetries) {
    LauncherWindows l;
    const int port = FreePort(); // the server is down
    const std::string login = "http://127.0.0.1:" + std::to_string(port) + "/login.html";
    l.server.Put("/xml/update/qd.xml", Manifest("false"));
    l.server.Put("/xml/wt2.xml", Config(login, "http://pay.invalid/"));
    l.Create();
    WebKitWebView* view = FindWebView(l.main->Layer());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return PageText(view, "document.getElementById('retry') ? 1 : 0") == "1"; }));
    const std::string text = PageText(view, "document.body.textContent");
    EXPECT_NE(text.find("页面暂时无法打开"), std::string::npos) << text;
    EXPECT_NE(text.find("重试"), std::string::npos) << text;
    for (const char* english : {"Could not", "connect", "refused", "127.0.0.1"})
        EXPECT_EQ(text.find(english), std::string::npos) << text;
    // On the screen, in the panel. With ZOR_SCREENSHOT_DIR set, the window is saved there
    // as error-page-launcher-window.png.
    int vx = 0, vy = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &vx, &vy);
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(view), &a);
    if (!gtk_widget_get_has_window(GTK_WIDGET(view))) vx += a.x, vy += a.y;
    EXPECT_TRUE(WaitUntil([&] { return Near(TakeScreenshot().At(vx + 8, vy + 8), 0x0A131C); }));
    const auto [x, y] = l.Origin();
    if (const char* folder = g_getenv("ZOR_SCREENSHOT_DIR")) {
        g_mkdir_with_parents(folder, 0755);
        EXPECT_TRUE(
            TakeScreenshot().Crop(x, y, 1000, 550).SavePng(std::string(folder) + "/error-page-launcher-window.png"));
    }

    // The server comes up; the retry loads the login page.
    HttpServer pages(port);
    pages.Put("/login.html", LoginPage(pages.BaseUrl() + "play_for_zor_pc_client"));
    PageText(view, "document.getElementById('retry').click(); 1");
    ASSERT_TRUE(WaitUntil([&] { return PageText(view, "document.getElementById('play') ? 1 : 0") == "1"; }));
    EXPECT_EQ(webkit_web_view_get_uri(view), login);
    EXPECT_FALSE(l.closed);
}

// While the installer downloads, the panel shows the local page, drawn: not the panel's
// own colour behind an empty view.
TEST(LauncherWindowsSequence, PanelShowsTheLocalPageWhileTheInstallerDownloads) {
    LauncherWindows l;
    l.server.Put("/xml/update/qd.xml", Manifest("true", "9.0.0.0", 0, l.server.BaseUrl() + "dl/setup.exe"));
    l.server.Stream("/dl/setup.exe", UpdateServer::Endless::Trickle);
    l.Create();
    ASSERT_TRUE(WaitUntil([&] { return l.overlay->Controller().UpdateState() == usDownloadNewVersion; }));
    WebKitWebView* view = FindWebView(l.main->Layer());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(
        WaitUntil([&] { return PageText(view, "location.protocol + document.readyState") == "zor-mht:complete"; }));

    constexpr std::uint32_t kPanelColour = 0xA6CAF0;
    const TControlRect& panel = *TOverLayerWindow::DesignRect("pnlWeb");
    const auto [ox, oy] = l.Origin();
    // The page's dark scene and its card, at the panel's corners and middle.
    const std::pair<int, int> points[] = {{8, 8},
                                          {panel.width / 2, panel.height / 2},
                                          {panel.width - 8, panel.height - 8},
                                          {panel.width - 8, 8},
                                          {8, panel.height - 8}};
    std::string seen;
    const bool drawn = WaitUntil([&] {
        const Screenshot shot = TakeScreenshot();
        seen.clear();
        bool all = true;
        for (const auto& [x, y] : points) {
            const std::uint32_t pixel = shot.At(ox + panel.left + x, oy + panel.top + y);
            seen += fmt::format(" {:06x}", pixel);
            all = all && !Near(pixel, kPanelColour) && !Near(pixel, kBackground);
        }
        return all;
    });
    EXPECT_TRUE(drawn) << "panel pixels:" << seen;
    EXPECT_EQ(l.overlay->Controller().UpdateState(), usDownloadNewVersion) << "the download is still running";
}

// While nothing else can be shown (the update server is down and no configuration was
// kept), the local page stays; what it says is true then too.
TEST(LauncherWindowsSequence, LocalPageSaysNothingUntrueWhenNothingCanLoad) {
    LauncherWindows l;
    l.Create(); // nothing served: every download fails
    WebKitWebView* view = FindWebView(l.main->Layer());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(WaitUntil([&] {
        return l.overlay->Controller().PendingDownloads() == 0 &&
               l.overlay->Controller().UpdateState() == usUpdateConfig;
    }));
    ASSERT_TRUE(
        WaitUntil([&] { return PageText(view, "location.protocol + document.readyState") == "zor-mht:complete"; }));
    const std::string text = PageText(view, "document.body.textContent");
    EXPECT_NE(text.find("欢迎来到霁岩"), std::string::npos) << text;
    EXPECT_EQ(text.find("正在连接"), std::string::npos) << text;
    EXPECT_NE(text.find("登录页面准备好后将显示在这里"), std::string::npos) << text;
}

// The error box of a close whose data file cannot be saved: the click's handler returns
// at once (the box runs no loop of its own), and the launcher closes once it is answered.
TEST(LauncherWindowsSequence, ErrorBoxOfTheCloseRunsNoLoopOfItsOwnAndTheCloseWaitsForIt) {
    LauncherWindows l;
    l.Create();
    WriteFile(l.dir / "bin/qd.dat", "not a data file");
    const auto [ox, oy] = l.Origin();
    const TControlRect& close = *TOverLayerWindow::DesignRect("btnClose");
    Click(ox + close.left + close.width / 2, oy + close.top + close.height / 2);

    GtkWidget* box = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* t = toplevels; t != nullptr; t = t->next) {
            if (GTK_IS_MESSAGE_DIALOG(t->data) && gtk_widget_get_mapped(GTK_WIDGET(t->data))) box = GTK_WIDGET(t->data);
        }
        g_list_free(toplevels);
        return box != nullptr;
    }));
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(box)));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(box)), l.main->Window());
    // Work queued now runs at the loop's own level, not inside the click's handler.
    int depth = -1;
    const platform::ScopedSource idle(g_idle_add(
        +[](gpointer seen) -> gboolean {
            *static_cast<int*>(seen) = static_cast<int>(g_main_depth());
            return G_SOURCE_REMOVE;
        },
        &depth));
    ASSERT_TRUE(WaitUntil([&] { return depth != -1; }));
    EXPECT_EQ(depth, 1);
    Settle();
    EXPECT_FALSE(l.closed) << "closed before the error was answered";

    GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    ASSERT_NE(ok, nullptr);
    int bx = 0, by = 0;
    gdk_window_get_origin(gtk_widget_get_window(ok), &bx, &by);
    GtkAllocation a;
    gtk_widget_get_allocation(ok, &a);
    if (!gtk_widget_get_has_window(ok)) bx += a.x, by += a.y;
    Click(bx + a.width / 2, by + a.height / 2);
    EXPECT_TRUE(WaitUntil([&] { return l.closed; }));
}

TEST(LauncherWindowsSequence, ComboIndexSetByTheControllerIsNoChangeOfOperator) {
    LauncherWindows l;
    l.Create();
    // FormCreate selected the data file's default: no save, no second configuration request.
    EXPECT_EQ(l.overlay->ComboGetItemIndex(), 1);
    l.overlay->ComboSetItemIndex(0);
    Settle();
    EXPECT_EQ(l.overlay->ComboGetItemIndex(), 0);
    EXPECT_FALSE(IsBinaryXml(l.dir / "bin/qd.dat")) << "the data file was saved";
}

}  // namespace
}  // namespace zor::launcher
