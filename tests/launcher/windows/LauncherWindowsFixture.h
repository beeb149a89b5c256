// Fixtures of the in-process window tests: the two forms over a program folder and a
// local server, a backdrop window behind them, and the built-in skin as the reference.
#pragma once

#include "platform/Dispatcher.h"
#include "platform/Files.h"
#include "tests/gui/GuiBench.h"
#include "tests/launcher/LauncherTestSupport.h"
#include "launcher/MainFrm.h"
#include "launcher/OverLayerFrm.h"
#include "launcher/OverLayerFrmView.h"
#include "platform/WebData.h"
#include "platform/GObjectPtr.h"
#include "platform/Picture.h"
#include "WindowsTestSupport.h"
#include "xml/ZorXmlResource.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gdk/gdkx.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zor::launcher {

using namespace zor::test;
using namespace zor::test::gui;

inline constexpr std::uint32_t kBackground = 0xFF00FF;  // what lies behind the launcher

// A window covering the screen behind the launcher, in one colour, recording presses.
class Backdrop {
public:
    Backdrop() {
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), "backdrop");
        gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
        gtk_window_move(GTK_WINDOW(window), 0, 0);
        gtk_window_set_default_size(GTK_WINDOW(window), 1280, 1024);
        gtk_window_maximize(GTK_WINDOW(window)); // where windows cannot be placed (Wayland)
        gtk_widget_set_app_paintable(window, TRUE);
        gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK);
        g_signal_connect(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                             cairo_set_source_rgb(cr, 1, 0, 1);
                             cairo_paint(cr);
                             return TRUE;
                         }), nullptr);
        g_signal_connect(window, "button-press-event", G_CALLBACK(OnPress), this);
        gtk_widget_show(window);
        // On the screen before the launcher is shown, so that the launcher lies above it.
        EXPECT_TRUE(WaitUntilShown(GTK_WINDOW(window)));
        Settle();
    }
    ~Backdrop() { gtk_widget_destroy(window); }
    std::vector<std::pair<int, int>> presses;
    GtkWindow* Window() const { return GTK_WINDOW(window); }

private:
    static gboolean OnPress(GtkWidget*, GdkEventButton* e, gpointer self) {
        auto* backdrop = static_cast<Backdrop*>(self);
        const auto [x, y] = ScreenPosition(GTK_WINDOW(backdrop->window));
        backdrop->presses.push_back({x + static_cast<int>(e->x), y + static_cast<int>(e->y)});
        return TRUE;
    }
    GtkWidget* window;
};

class RecordingPrograms final : public IOverLayerPrograms {
public:
    // An argument vector is recorded as its arguments joined by blanks.
    void RunProgram(const std::vector<std::string>& argv, platform::ShowMode) override {
        std::string call;
        for (const std::string& arg : argv) call += (call.empty() ? "" : " ") + arg;
        calls.push_back(call);
    }
    void ShellOpen(std::string_view program, std::string_view parameters) override {
        calls.push_back(std::string(program) + " " + std::string(parameters));
    }
    std::vector<std::string> calls;
};

// The two forms as the entry makes them, over a program folder and a local server.
class LauncherWindows {
public:
    LauncherWindows() {
        EXPECT_TRUE(platform::ForceDirectories(dir / "bin"));
        WriteXml(dir / "bin/qd.dat", kOperators, XmlForm::Text);
        EXPECT_TRUE(platform::CopyFile(ZOR_TEST_LOCAL_PAGE, dir / "bin/霁岩.mht"));
    }

    // The two forms, before the overlay's FormCreate starts the update sequence.
    void Prepare() {
        main = std::make_unique<TFrmMain>(nullptr);
        TOverLayerSettings settings;
        settings.ProgramDir = dir.path();
        settings.UpdateServerBaseUrl = server.BaseUrl();
        settings.DownloadOptions.ProgressInterval = std::chrono::milliseconds(0);
        settings.UpdatePublicKey = ""; // the test server's files are not signed
        settings.AllowUnsignedUpdates = true;
        overlay = &TOverLayerWindow::Create(*main, webData, programs, *dispatcher, settings, [this] { closed = true; });
    }

    void Create() {
        Prepare();
        overlay->FormCreate();
        main->Show();
        EXPECT_TRUE(WaitUntil([&] { return overlay->Visible() && gtk_widget_get_mapped(main->Layer()); }));
        EXPECT_TRUE(WaitUntilShown(main->Window())); // on the screen, not only mapped by the toolkit
        Settle();
    }

    // The window's top-left corner on the screen.
    std::pair<int, int> Origin() const { return ScreenPosition(main->Window()); }
    // Where a screen reader's extents of the window's objects start: the window's corner,
    // or on Wayland the window itself.
    std::pair<int, int> AccessibleOrigin() const {
        return CurrentDesktop() == Desktop::Wayland ? std::pair{0, 0} : Origin();
    }

    TempFolder dir;
    UpdateServer server;
    platform::TWebData webData;
    std::unique_ptr<platform::Dispatcher> dispatcher = platform::MakeMainContextDispatcher();
    RecordingPrograms programs;
    std::unique_ptr<TFrmMain> main;
    TOverLayerWindow* overlay = nullptr; // owned by main
    bool closed = false;
};

// The X window of a window of this process (X11 desktops).
inline unsigned long XidOf(GtkWindow* window) {
    return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window)));
}

inline bool UnderWindowManager() {
    return Bench::Current()->Options().windowManager;
}

// The built-in skin, decoded here as the test's reference.
class Skin {
public:
    Skin() {
        const zorxml::TXmlResourceEntry* entry = zorxml::FindResource("pngfile", "png1");
        EXPECT_NE(entry, nullptr);
        image_ = platform::DecodePicture(entry->Data, entry->Size);
        EXPECT_NE(image_, nullptr);
    }
    const guchar* Pixel(int x, int y) const {
        GdkPixbuf* image = image_.get();
        return gdk_pixbuf_read_pixels(image) + y * gdk_pixbuf_get_rowstride(image) +
               x * gdk_pixbuf_get_n_channels(image);
    }
    int Alpha(int x, int y) const { return Pixel(x, y)[3]; }
    std::uint32_t Rgb(int x, int y) const {
        const guchar* p = Pixel(x, y);
        return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    }

private:
    platform::GObjectPtr<GdkPixbuf> image_;
};

// Sample points of the supplied skin (window coordinates).
struct SamplePoint {
    const char* what;
    int x, y;
};
inline constexpr SamplePoint kTransparent[] = {
    {"top-left corner", 2, 2}, {"bottom-right corner", 997, 547}, {"above the ridge", 500, 4},
    {"moon hole", 178, 432},   {"notch in the lower edge", 642, 528},
};
inline constexpr SamplePoint kOpaqueFree[] = {
    {"title", 180, 290},          {"left of the title", 80, 160}, {"below the console", 500, 440},
    {"right of the console", 940, 260}, {"above the buttons", 600, 74},
};

}  // namespace zor::launcher
