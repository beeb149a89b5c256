// The GUI test bench: every GUI test process runs against a desktop of its own.
//
// Start() brings up, for this process only: an X server (Xvfb) on a free display, a
// compositing manager (xcompmgr) so that per-pixel alpha is real, a D-Bus session bus
// with the accessibility (AT-SPI) bus, and a fresh temporary HOME with its XDG folders.
// It points DISPLAY, HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME,
// XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS at them (and removes WAYLAND_DISPLAY), so
// GTK in this process and every program it starts use the bench. Everything the bench
// started is stopped at Stop() or at exit, and dies with the process if it crashes.
//
// Input is real: xdotool sends it through the X server's XTEST extension. Screenshots
// read the composed screen as pixels. Accessible names are read over AT-SPI by an outside
// reader, while this process keeps answering (its main loop runs during every wait).
//
// The same bench can be a Wayland desktop instead (BenchOptions::desktop, or
// "--desktop=wayland" on a test program's command line): weston, with its desktop shell,
// shows its output in a window filling the Xvfb screen, and every GTK program on the bench
// (GDK_BACKEND=wayland, no DISPLAY, no Xwayland) is a Wayland client of it. Input still goes
// through XTEST into weston's window, which weston turns into its own seat's pointer and
// keyboard; between moves the X pointer rests on the screen's bottom-right device pixel
// (which takes no input there), and each move enters weston's window afresh at its target,
// so that weston's pointer is exactly where the X pointer is. Screenshots read weston's
// output from the X server; the windows of the desktop are read from weston's scene graph
// (its debug protocol, weston-debug).
//
// Both desktops can run at a device scale of 2 ("--scale=2"): GDK_SCALE=2 on X11, an output
// scale of 2 on Wayland. Coordinates given to and returned by the bench are logical ones
// (the design's pixels); screenshots hold device pixels (Screenshot::scale of them per
// logical pixel). The X11 desktop can also run a window manager, xfwm4
// ("--window-manager"), with its own compositor in place of xcompmgr.
//
// Waits poll with generous deadlines; they only guard against hangs and never measure.
// Everything here is for the main thread (the one that runs GTK).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace zor::test::gui {

using namespace std::chrono_literals;

// The generous deadline of every wait of the bench.
inline constexpr std::chrono::milliseconds kHangGuard = 60s;

enum class Desktop { X11, Wayland };

struct BenchOptions {
    bool compositor = true;  // xcompmgr: windows with per-pixel alpha blend over what is behind
    bool atspi = true;       // session bus and accessibility bus
    int width = 1280;        // screen size, logical pixels
    int height = 1024;
    Desktop desktop = Desktop::X11;
    int scale = 1;               // device pixels per logical pixel
    bool windowManager = false;  // X11 only: xfwm4 manages the windows (and composites)
    std::uint32_t wallpaper = 0; // Wayland: the desktop's colour (SetRootColour is X11's)
};

// Applies the bench's own options found on a test program's command line
// ("--desktop=wayland", "--desktop=x11", "--scale=N", "--window-manager") to `options` and
// removes them from argv. Returns false (with the reason in *error) for a bad value.
bool TakeBenchOptions(int& argc, char** argv, BenchOptions& options, std::string* error = nullptr);

class Bench {
public:
    // Starts the bench for this process (once; later calls return the running bench, and
    // a call after Stop() starts a fresh one).
    // Call before GTK is initialised. Throws std::runtime_error when a part cannot start.
    static Bench& Start(const BenchOptions& options = {});
    // The running bench, or null.
    static Bench* Current();

    const std::string& Display() const; // ":N", the X server (under weston on Wayland)
    const BenchOptions& Options() const;
    const std::string& Home() const;     // the temporary HOME, ends in "/"
    // The environment the bench set, for programs started with an environment of their own.
    const std::map<std::string, std::string>& Environment() const;
    // Stops everything the bench started and removes the temporary HOME. Idempotent.
    void Stop();
    // The processes the bench started, those they started in turn and every process that
    // carries the bench's environment (programs of a test included); they all end at Stop().
    std::vector<int> Processes() const;

    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

private:
    Bench();
    ~Bench();
    struct Impl;
    std::unique_ptr<Impl> impl_;
    friend struct BenchAccess;
};

// A GoogleTest main for GUI test programs (link zor_gui_bench_main): starts the bench,
// initialises GTK, runs the tests, stops the bench.

// ---------------------------------------------------------------------------------------
// Waiting
// ---------------------------------------------------------------------------------------

// Runs the default GLib main context (this process's windows keep working) until `done`
// is true or `deadline` has passed; returns done().
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = kHangGuard);
// Runs pending main-context work and lets the X server catch up (XSync through GDK when
// GTK is up), so that what was drawn is on the screen: returns once two screenshots a few
// frames apart are the same (or, for a screen that keeps moving, after a few seconds).
// GTK programs on the bench neither blink the caret nor animate state changes.
void Settle();

// ---------------------------------------------------------------------------------------
// Real input (xdotool)
// ---------------------------------------------------------------------------------------

void MoveMouse(int x, int y);  // screen coordinates
void MouseDown(int button);    // 1 left, 2 middle, 3 right
void MouseUp(int button);
void Click(int x, int y, int button = 1);
// Keys in xdotool's syntax: "Tab", "space", "Return", "ctrl+c", "F5", "shift+F6".
void Key(std::string_view keys);
// A key pressed and left down, and its release (a key held never repeats on the bench).
void KeyDown(std::string_view key);
void KeyUp(std::string_view key);
void TypeText(std::string_view text);

// ---------------------------------------------------------------------------------------
// Screenshots
// ---------------------------------------------------------------------------------------

struct Screenshot {
    int width = 0; // device pixels
    int height = 0;
    int scale = 1;                      // device pixels per logical pixel
    std::vector<std::uint32_t> pixels;  // 0xRRGGBB, row by row
    std::uint32_t At(int x, int y) const; // device pixel
    // The device pixel at the top-left of logical pixel (x, y).
    std::uint32_t AtLogical(int x, int y) const { return At(x * scale, y * scale); }
    // The part x, y, width x height in device pixels (clipped to the screen).
    Screenshot Crop(int x, int y, int width, int height) const;
    // Writes the picture as PNG (for failure reports and the demo).
    bool SavePng(const std::string& path) const;
};
// The whole screen as composed (what a player sees). Settles first.
Screenshot TakeScreenshot();
// Whether two colours are within `tolerance` in every channel.
bool Near(std::uint32_t a, std::uint32_t b, int tolerance = 8);
// A page on a ground of `ground` (0xRRGGBB) with a picture at page pixel (left, top) of
// `size` x `size` page pixels, made of 2·size x 2·size alternate black and white pixels. On
// a screen of two device pixels per pixel each of them is one device pixel; a page drawn at
// the design's pixels and scaled up shows it grey, and one not drawn shows nothing of it.
std::string CheckerboardPage(std::uint32_t ground, int left, int top, int size);
// Waits until the screen shows such a page's ground just left of the `size` x `size` square
// at device pixel (left, top) and nothing of the ground inside it: the page and its picture
// are drawn (the web process draws a while after the load has finished, the picture after
// the ground). Returns the last screenshot, which the caller checks.
Screenshot WaitForCheckerboard(std::uint32_t ground, int left, int top, int size);
// The device pixels of the `size` x `size` square at device pixel (left, top) of `shot`
// that differ from such a picture's; the first of them described in *first.
int CheckerboardMismatches(const Screenshot& shot, int left, int top, int size, std::string* first = nullptr);
// Paints the desktop (the root window) in one colour 0xRRGGBB, as a wallpaper the
// compositor draws behind every window. X11 only: weston's wallpaper is chosen at start
// (BenchOptions::wallpaper); throws std::logic_error on Wayland.
void SetRootColour(std::uint32_t rgb);

// ---------------------------------------------------------------------------------------
// Windows of the screen
// ---------------------------------------------------------------------------------------

struct WindowInfo {
    unsigned long id = 0; // the X window (the client's, under a window manager); weston's view
    std::string title;
    // Outer geometry on the screen: with a window manager's decorations; on Wayland the
    // surface, shadows of client-side decorations included.
    int x = 0, y = 0, width = 0, height = 0;
    // The client's own window (X11) or the surface (Wayland) on the screen.
    int clientX = 0, clientY = 0, clientWidth = 0, clientHeight = 0;
    int pid = 0;        // the owner's process where the desktop knows it
    bool popup = false; // override-redirect (menus, tooltips, drop-downs), xdg popups
};
// The mapped top-level windows whose title contains `title` (all with empty text), topmost
// first on Wayland, in stacking order bottom to top on X11.
std::vector<WindowInfo> FindWindows(std::string_view title = {});
// Waits for a mapped window whose title contains `title`.
std::optional<WindowInfo> WaitForWindow(std::string_view title, std::chrono::milliseconds deadline = kHangGuard);
// Waits until the desktop shows `window` (of this process) at the size the toolkit gave it,
// and returns where. On Wayland the toolkit's map is only a request: the compositor maps,
// sizes (a maximised window) and stacks the window a while later, a new window above those
// it mapped before; a test that wants one window above another shows the second only once
// the first is on the screen.
std::optional<WindowInfo> WaitUntilShown(GtkWindow* window, std::chrono::milliseconds deadline = kHangGuard);
// Gives the window the keyboard focus. Wayland has no way to do that from outside: weston
// gives the keyboard to each window it maps, and a click gives it too; this does nothing there.
void FocusWindow(unsigned long id);
// The window that has the keyboard: the manager's active window, or the X focus; 0 on
// Wayland, where only the compositor knows.
unsigned long ActiveWindow();
// Closes a window as a window manager's close button does: asks the manager
// (_NET_CLOSE_WINDOW), or without one sends the window WM_DELETE_WINDOW as it would.
// X11 only (throws std::logic_error on Wayland, where closing is the window's own title bar).
void CloseWindow(unsigned long id);
// Where a window of this process lies on the screen (its client's top-left corner).
std::pair<int, int> ScreenPosition(GtkWindow* window);
// The kind and scale of the running bench.
Desktop CurrentDesktop();
int CurrentScale();

// ---------------------------------------------------------------------------------------
// Accessibility (AT-SPI)
// ---------------------------------------------------------------------------------------

struct Accessible {
    std::string app;    // the application's accessible name (the program name)
    std::string role;   // AT-SPI role name: "push button", "label", "progress bar", ...
    std::string name;
    std::string text;   // text content where the object has text
    double value = 0;   // current value where the object has a value
    // Extents on the screen; on Wayland relative to the object's window, which is all a
    // Wayland client knows of where it is.
    int x = 0, y = 0, width = 0, height = 0;
    std::vector<std::string> states;          // "enabled", "sensitive", "focused", ...
    bool HasState(std::string_view state) const;
};
// Every accessible object of every application on the accessibility bus.
std::vector<Accessible> AccessibleTree();
// The first object with this role and name (empty role: any), or nothing.
std::optional<Accessible> FindAccessible(const std::vector<Accessible>& tree, std::string_view role,
                                         std::string_view name);
// Waits until an object with this role and name appears; returns it.
std::optional<Accessible> WaitForAccessible(std::string_view role, std::string_view name,
                                            std::chrono::milliseconds deadline = kHangGuard);

// ---------------------------------------------------------------------------------------
// Programs
// ---------------------------------------------------------------------------------------

// A program started by a test, in the bench's environment plus `extraEnv`, with its
// standard output and error collected. Killed (with its process group) when destroyed.
class ChildProcess {
public:
    ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> extraEnv = {},
                 std::string workingDir = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int Pid() const;
    bool Running();
    // Waits (running the main context) for the exit; its status, or nothing at the deadline.
    std::optional<int> WaitForExit(std::chrono::milliseconds deadline = kHangGuard);
    void Kill();
    std::string Output() const;  // standard output and error so far

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A folder removed with everything in it (path ends in "/").
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + std::string(name); }

private:
    std::string path_;
};

}  // namespace zor::test::gui
