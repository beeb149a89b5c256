// The bench itself: a real compositor, input that reaches widgets, accessible objects
// read from outside, a private environment, and nothing left behind.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "GuiBench.h"

namespace zor::test::gui {
namespace {

// A top-level window placed at a known spot, destroyed with the fixture.
class Window {
public:
    Window(const char* title, int x, int y, int width, int height) : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
        gtk_window_set_title(GTK_WINDOW(window_), title);
        gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
        gtk_window_move(GTK_WINDOW(window_), x, y);
    }
    ~Window() { gtk_widget_destroy(window_); }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    GtkWidget* get() const { return window_; }
    // Shows the window and waits until it is on the screen.
    WindowInfo Show() {
        gtk_widget_show_all(window_);
        auto info = WaitForWindow(gtk_window_get_title(GTK_WINDOW(window_)));
        EXPECT_TRUE(info.has_value());
        Settle();
        return info.value_or(WindowInfo{});
    }

private:
    GtkWidget* window_;
};

// The screen rectangle of a widget.
GdkRectangle ScreenRect(GtkWidget* widget) {
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(widget)), &ox, &oy);
    int wx = 0, wy = 0;
    gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &wx, &wy);
    return {ox + wx, oy + wy, a.width, a.height};
}

// Whether a process exists and has not ended (a zombie has).
bool Running(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(GuiBench, CompositorBlendsTranslucentWindowOverDesktop) {
    constexpr std::uint32_t kDesktop = 0x0000FF;
    SetRootColour(kDesktop);
    Window window("translucent", 100, 120, 200, 100);
    GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window.get()));
    ASSERT_NE(rgba, nullptr);
    ASSERT_TRUE(gdk_screen_is_composited(gtk_widget_get_screen(window.get())));
    gtk_widget_set_visual(window.get(), rgba);
    gtk_widget_set_app_paintable(window.get(), TRUE);
    g_signal_connect(window.get(), "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                         cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                         cairo_set_source_rgba(cr, 1.0, 0.0, 0.0, 0.5);
                         cairo_paint(cr);
                         return TRUE;
                     }),
                     nullptr);
    const WindowInfo info = window.Show();
    EXPECT_EQ(info.x, 100);
    EXPECT_EQ(info.y, 120);
    EXPECT_EQ(info.width, 200);
    EXPECT_EQ(info.height, 100);

    const Screenshot shot = TakeScreenshot();
    EXPECT_PRED3(Near, shot.At(info.x + 100, info.y + 50), 0x800080u, 8) << std::hex << shot.At(info.x + 100, info.y + 50);
    EXPECT_EQ(shot.At(info.x - 5, info.y + 50), kDesktop);

    // The PNG holds the same pixels.
    TempFolder folder;
    ASSERT_TRUE(shot.SavePng(folder / "screen.png"));
    g_autoptr(GdkPixbuf) png = gdk_pixbuf_new_from_file((folder / "screen.png").c_str(), nullptr);
    ASSERT_NE(png, nullptr);
    ASSERT_EQ(gdk_pixbuf_get_width(png), shot.width);
    const guchar* p = gdk_pixbuf_get_pixels(png) + (info.y + 50) * gdk_pixbuf_get_rowstride(png) +
                      (info.x + 100) * gdk_pixbuf_get_n_channels(png);
    EXPECT_EQ(std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2], shot.At(info.x + 100, info.y + 50));
}

// Two buttons counting their clicks.
struct TwoButtons {
    Window window{"buttons", 200, 200, 300, 80};
    GtkWidget* first = gtk_button_new_with_label("First");
    GtkWidget* second = gtk_button_new_with_label("Second");
    int firstClicks = 0;
    int secondClicks = 0;

    TwoButtons() {
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
        gtk_box_pack_start(GTK_BOX(box), first, TRUE, TRUE, 0);
        gtk_box_pack_start(GTK_BOX(box), second, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(window.get()), box);
        auto count = +[](GtkButton*, gpointer counter) { ++*static_cast<int*>(counter); };
        g_signal_connect(first, "clicked", G_CALLBACK(count), &firstClicks);
        g_signal_connect(second, "clicked", G_CALLBACK(count), &secondClicks);
    }
};

TEST(GuiBench, PointerAndKeyboardReachWidgets) {
    TwoButtons ui;
    const WindowInfo info = ui.window.Show();

    const GdkRectangle r = ScreenRect(ui.second);
    Click(r.x + r.width / 2, r.y + r.height / 2);
    EXPECT_TRUE(WaitUntil([&] { return ui.secondClicks == 1; }));
    EXPECT_EQ(ui.firstClicks, 0);

    // The click focused "Second"; Tab moves on (wrapping to "First"), space activates.
    FocusWindow(info.id);
    Key("Tab");
    EXPECT_TRUE(WaitUntil([&] { return gtk_widget_has_focus(ui.first); }));
    Key("space");
    EXPECT_TRUE(WaitUntil([&] { return ui.firstClicks == 1; }));
    EXPECT_EQ(ui.secondClicks, 1);
}

// A key held down gives one press, however long it is held and however late its release
// comes on a loaded machine: typed text never gets a letter twice.
TEST(GuiBench, AKeyHeldDownDoesNotRepeat) {
    Window window("held key", 20, 20, 300, 80);
    GtkWidget* entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window.get()), entry);
    const WindowInfo info = window.Show();
    FocusWindow(info.id);
    gtk_widget_grab_focus(entry);
    EXPECT_TRUE(WaitUntil([&] { return gtk_widget_has_focus(entry); }));
    KeyDown("a");
    // Held well past any repeat delay (X's 660 ms, weston's 400 ms): the loop runs meanwhile.
    const gint64 until = g_get_monotonic_time() + 1500 * 1000;
    WaitUntil([&] { return g_get_monotonic_time() >= until; });
    KeyUp("a");
    TypeText("b");
    EXPECT_TRUE(
        WaitUntil([&] { return std::string(gtk_entry_get_text(GTK_ENTRY(entry))).find('b') != std::string::npos; }));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "ab");
}

// A window over the whole screen recording where each press lands, in screen coordinates.
class PressRecorder {
public:
    PressRecorder() : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
        const BenchOptions& options = Bench::Current()->Options();
        gtk_window_set_title(GTK_WINDOW(window_), "presses");
        gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
        gtk_window_move(GTK_WINDOW(window_), 0, 0);
        gtk_window_set_default_size(GTK_WINDOW(window_), options.width, options.height);
        gtk_window_maximize(GTK_WINDOW(window_)); // where windows cannot be placed (Wayland)
        gtk_widget_add_events(window_, GDK_BUTTON_PRESS_MASK);
        g_signal_connect(window_, "button-press-event", G_CALLBACK(OnPress), this);
        gtk_widget_show(window_);
        EXPECT_TRUE(WaitUntilShown(GTK_WINDOW(window_)));
        Settle();
    }
    ~PressRecorder() { gtk_widget_destroy(window_); }
    PressRecorder(const PressRecorder&) = delete;
    PressRecorder& operator=(const PressRecorder&) = delete;

    struct Press {
        int button, x, y;
        bool operator==(const Press&) const = default;
    };
    std::vector<Press> presses;

private:
    static gboolean OnPress(GtkWidget* widget, GdkEventButton* e, gpointer self) {
        if (e->type != GDK_BUTTON_PRESS) return TRUE; // the double-click's extra event
        const auto [x, y] = ScreenPosition(GTK_WINDOW(widget));
        static_cast<PressRecorder*>(self)->presses.push_back(
            {static_cast<int>(e->button), x + static_cast<int>(e->x), y + static_cast<int>(e->y)});
        return TRUE;
    }
    GtkWidget* window_;
};

std::ostream& operator<<(std::ostream& out, const PressRecorder::Press& p) {
    return out << "button " << p.button << " at " << p.x << "," << p.y;
}

// Every press lands on the pixel it was sent to, at the screen's edges too, and after a drag
// that ended elsewhere. (On Wayland weston follows the X pointer by distances: once it has
// lost track of it, every later press lands elsewhere.)
TEST(GuiBench, PressesLandWhereTheyWereSent) {
    PressRecorder recorder;
    const BenchOptions& options = Bench::Current()->Options();
    const int right = options.width - 1, bottom = options.height - 1;
    using Press = PressRecorder::Press;
    const Press clicks[] = {
        {1, 0, 0},
        {3, right, 0},
        {1, 0, bottom},
        {2, right - 1, bottom}, // beside the pointer's rest on Wayland
        {1, 640, 512},
        {3, 1, 1},
        {1, right / 3, bottom / 2},
    };
    std::vector<Press> sent;
    for (const Press& c : clicks) {
        Click(c.x, c.y, c.button);
        sent.push_back(c);
        // A drag from the click's place across the screen; its press lands there too.
        MouseDown(1);
        sent.push_back({1, c.x, c.y});
        for (int step = 1; step <= 3; ++step)
            MoveMouse((c.x + 300 * step) % options.width, (c.y + 200 * step) % options.height);
        MouseUp(1);
    }
    ASSERT_TRUE(WaitUntil([&] { return recorder.presses.size() >= sent.size(); })) << recorder.presses.size();
    Settle();
    EXPECT_EQ(recorder.presses, sent);
}

TEST(GuiBench, AccessibilityBusShowsWidgetsWhereTheyAre) {
    TwoButtons ui;
    FocusWindow(ui.window.Show().id);
    gtk_widget_grab_focus(ui.second);
    Settle();

    const auto button = WaitForAccessible("push button", "Second");
    ASSERT_TRUE(button.has_value());
    const GdkRectangle r = ScreenRect(ui.second);
    EXPECT_EQ(button->x, r.x);
    EXPECT_EQ(button->y, r.y);
    EXPECT_EQ(button->width, r.width);
    EXPECT_EQ(button->height, r.height);
    EXPECT_TRUE(button->HasState("focused"));
    EXPECT_EQ(button->app, g_get_prgname());
    EXPECT_FALSE(FindAccessible(AccessibleTree(), "push button", "Third").has_value());
}

TEST(GuiBench, ProgramsRunInThePrivateEnvironment) {
    Bench& bench = *Bench::Current();
    const std::string home = bench.Home();
    ASSERT_EQ(home.back(), '/');
    struct stat st {};
    ASSERT_EQ(::stat(bench.Environment().at("XDG_RUNTIME_DIR").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(std::getenv("WAYLAND_DISPLAY"), nullptr);

    ChildProcess env({"/bin/sh", "-c",
                      "echo \"$HOME|$XDG_CONFIG_HOME|$DISPLAY|$EXTRA|$(pwd)|${WAYLAND_DISPLAY-unset}\"; "
                      "echo oops >&2; exit 3"},
                     {{"EXTRA", "x y"}}, "/");
    EXPECT_EQ(env.WaitForExit(), 3);
    EXPECT_EQ(env.Output(), home + "|" + bench.Environment().at("XDG_CONFIG_HOME") + "|" + bench.Display() +
                                "|x y|/|unset\noops\n");
    EXPECT_EQ(bench.Environment().at("XDG_CONFIG_HOME").rfind(home, 0), 0u);

    ChildProcess sleeper({"sleep", "1000"});
    EXPECT_TRUE(sleeper.Running());
    sleeper.Kill();
    EXPECT_FALSE(sleeper.Running());
    EXPECT_EQ(sleeper.WaitForExit(), 128 + SIGKILL);

    EXPECT_THROW(ChildProcess({"zor-no-such-program"}), std::runtime_error);
}

TEST(GuiBench, RunnerRunsAProgramOnAFreshDesktop) {
    ChildProcess run({ZOR_GUI_BENCH_RUNNER, "--no-atspi", "--", "/bin/sh", "-c",
                      "test \"$DISPLAY\" != \"$OUTER\" && xdotool getmouselocation >/dev/null && exit 7"},
                     {{"OUTER", Bench::Current()->Display()}});
    EXPECT_EQ(run.WaitForExit(), 7) << run.Output();
}

// The last check runs in a process of its own (a bench of its own), since it ends it.
TEST(GuiBench, StopLeavesNoProcessBehind) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Bench& bench = *Bench::Current();
            // A program that leaves a daemon in a session of its own behind.
            ChildProcess program({"/bin/sh", "-c", "setsid sleep 1000 & echo started"});
            program.WaitForExit();
            std::vector<int> processes;
            std::string names;
            WaitUntil([&] {
                processes = bench.Processes();
                names.clear();
                for (int pid : processes) {
                    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
                    std::string name;
                    std::getline(comm, name);
                    names += name + " ";
                }
                return names.find("sleep") != std::string::npos;
            });
            bench.Stop();
            int alive = 0;
            for (int pid : processes) alive += Running(pid);
            std::fprintf(stderr, "processes: %s\n", names.c_str());
            for (const char* expected : {"Xvfb", "xcompmgr", "dbus-daemon", "at-spi-bus-laun", "sleep"}) {
                if (names.find(expected) == std::string::npos) std::_Exit(10);
            }
            std::_Exit(alive == 0 ? 0 : 11);
        },
        testing::ExitedWithCode(0), "processes: ");
}

}  // namespace
}  // namespace zor::test::gui
