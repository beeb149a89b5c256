// The GUI test bench: a private desktop (X server, compositor, session and accessibility
// buses, temporary HOME) for one test process, with real input, screenshots, window
// lookup and an outside AT-SPI reader.

#include "GuiBench.h"

#include "GuiBenchInternal.h"
#include "platform/GObjectPtr.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>
#include <fcntl.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/core.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

extern char** environ;

#ifndef ZOR_GUI_BENCH_ATSPI_READER
#error "ZOR_GUI_BENCH_ATSPI_READER must name the AT-SPI reader script"
#endif

namespace zor::test::gui {

namespace {

using Clock = std::chrono::steady_clock;

// The environment variable that marks every process started on a bench (its value is
// unique per bench); Stop() ends every process that carries it, whoever started it.
constexpr const char* kMarkerVariable = "ZOR_GUI_BENCH";
// The system Python, which has the GObject bindings the reader needs (a Python found
// first on PATH may not).
constexpr const char* kSystemPython = "/usr/bin/python3";
// How long Settle() waits for a screen that keeps changing.
constexpr auto kSettleLimit = 5s;

// =======================================================================================
// Processes
// =======================================================================================

// What Spawn() starts: the command line, its environment, folder and descriptors.
struct ChildCommand {
    std::vector<std::string> argv;
    std::map<std::string, std::string> extraEnv;
    std::vector<std::string> unsetEnv;
    std::string workingDir;
    int stdoutFd = -1;  // -1: inherit
    int stderrFd = -1;
    bool inheritStdin = false;
    int stdinFd = -1;    // standard input (default /dev/null unless inherited)
    int fd3 = -1;        // handed to the child as descriptor 3 (Xvfb -displayfd, dbus --print-address)
    int deathSignal = SIGKILL;  // sent to the child when this thread ends (0: none)
};

std::string FindProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    g_autofree char* found = g_find_program_in_path(name.c_str());
    if (!found) throw std::runtime_error(fmt::format("program not found: {}", name));
    return found;
}

// fork + exec with the child in its own process group, killed when this thread ends,
// with every descriptor but 0, 1, 2 (and 3 when asked) closed. Nothing after fork()
// allocates: everything is prepared before.
pid_t Spawn(const ChildCommand& command) {
    if (command.argv.empty()) throw std::invalid_argument("empty command line");
    const std::string path = FindProgram(command.argv[0]);

    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq) env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
    for (const auto& name : command.unsetEnv) env.erase(name);
    for (const auto& [name, value] : command.extraEnv) env[name] = value;
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings = command.argv;
    std::vector<char*> argv;
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    int errPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(errPipe[0]);
        ::close(errPipe[1]);
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        if (command.deathSignal != 0) {
            ::prctl(PR_SET_PDEATHSIG, command.deathSignal);
            if (::getppid() != parent) ::_exit(127);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(sig, SIG_DFL);
        if (command.stdinFd >= 0) {
            ::dup2(command.stdinFd, 0);
        } else if (!command.inheritStdin) {
            const int devNull = ::open("/dev/null", O_RDONLY);
            if (devNull >= 0) ::dup2(devNull, 0);
        }
        if (command.stdoutFd >= 0) ::dup2(command.stdoutFd, 1);
        if (command.stderrFd >= 0) ::dup2(command.stderrFd, 2);
        int firstClosed = 3;
        if (command.fd3 >= 0) {
            if (command.fd3 == 3) {
                ::fcntl(3, F_SETFD, 0);
            } else {
                ::dup2(command.fd3, 3);
            }
            firstClosed = 4;
        }
        if (::close_range(firstClosed, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
            for (int fd = firstClosed; fd < 4096; ++fd) {
                if (fd != errPipe[1]) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            }
        }
        if (!command.workingDir.empty() && ::chdir(command.workingDir.c_str()) != 0) {
            const int err = errno;
            (void)!::write(errPipe[1], &err, sizeof err);
            ::_exit(127);
        }
        ::execve(path.c_str(), argv.data(), envp.data());
        const int err = errno;
        (void)!::write(errPipe[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(errPipe[1]);
    int childErr = 0;
    ssize_t n;
    do {
        n = ::read(errPipe[0], &childErr, sizeof childErr);
    } while (n < 0 && errno == EINTR);
    ::close(errPipe[0]);
    if (n == sizeof childErr) {
        ::waitpid(pid, nullptr, 0);
        throw std::runtime_error(fmt::format("cannot start {}: {}", path, std::strerror(childErr)));
    }
    return pid;
}

// The status of a child of ours once it has ended (reaping it), or nothing.
std::optional<int> TryReap(pid_t pid) {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid) return status;
    if (r < 0) return -1;  // not ours any more (reaped elsewhere)
    return std::nullopt;
}

int ExitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return status;
}

// ---- /proc ----------------------------------------------------------------------------

struct ProcInfo {
    int pid = 0;
    int ppid = 0;
    char state = '?';
};

std::optional<ProcInfo> ReadProc(int pid) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // pid (comm) state ppid ...: comm may hold spaces and parentheses.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    ProcInfo info;
    info.pid = pid;
    rest >> info.state >> info.ppid;
    return info;
}

bool Alive(int pid) {
    auto info = ReadProc(pid);
    return info && info->state != 'Z' && info->state != 'X';
}

std::vector<ProcInfo> AllProcesses() {
    std::vector<ProcInfo> all;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        if (auto info = ReadProc(std::stoi(name))) all.push_back(*info);
    }
    return all;
}

bool CarriesMarker(int pid, const std::string& marker) {
    std::ifstream in(fmt::format("/proc/{}/environ", pid), std::ios::binary);
    std::string entry;
    while (std::getline(in, entry, '\0')) {
        if (entry == marker) return true;
    }
    return false;
}

// `roots`, every living descendant of them, and every process started with `marker` in
// its environment, without this process and its ancestors.
std::vector<int> Family(const std::vector<int>& roots, const std::string& marker) {
    const auto all = AllProcesses();
    std::set<int> excluded;
    for (int p = ::getpid(); p > 1;) {
        excluded.insert(p);
        auto info = ReadProc(p);
        if (!info) break;
        p = info->ppid;
    }
    std::set<int> family;
    for (int r : roots) {
        if (Alive(r)) family.insert(r);
    }
    bool grew = true;
    while (grew) {
        grew = false;
        for (const auto& p : all) {
            if (p.state == 'Z' || family.count(p.pid) || excluded.count(p.pid)) continue;
            if (family.count(p.ppid)) {
                family.insert(p.pid);
                grew = true;
            }
        }
    }
    for (const auto& p : all) {
        if (p.state != 'Z' && !excluded.count(p.pid) && CarriesMarker(p.pid, marker)) family.insert(p.pid);
    }
    return {family.begin(), family.end()};
}

// =======================================================================================
// X connection of the bench (screenshots, windows, the root background)
// =======================================================================================

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// Ignores X errors (a window that vanished while being looked at) for its lifetime.
class XErrorTrap {
public:
    explicit XErrorTrap(Display* dpy) : dpy_(dpy) {
        XSync(dpy_, False);
        old_ = XSetErrorHandler(IgnoreXError);
    }
    ~XErrorTrap() {
        XSync(dpy_, False);
        XSetErrorHandler(old_);
    }
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

private:
    Display* dpy_;
    int (*old_)(Display*, XErrorEvent*);
};

std::string WindowTitle(Display* dpy, Window w) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    const Atom netWmName = XInternAtom(dpy, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    std::string title;
    if (XGetWindowProperty(dpy, w, netWmName, 0, 4096, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        if (type == utf8 && format == 8) title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        if (!title.empty()) return title;
    }
    XTextProperty prop{};
    if (XGetWMName(dpy, w, &prop) && prop.value) {
        char** list = nullptr;
        int n = 0;
        if (Xutf8TextPropertyToTextList(dpy, &prop, &list, &n) >= Success && list) {
            if (n > 0) title = list[0];
            XFreeStringList(list);
        }
        XFree(prop.value);
    }
    return title;
}

// =======================================================================================
// Temporary folders
// =======================================================================================

std::string MakeTempFolder(const char* prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / fmt::format("{}-XXXXXX", prefix)).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
    return pattern + "/";
}

// Reads one line from `fd` (a child's report), giving up at the deadline or when the
// writer has gone.
std::optional<std::string> ReadLine(int fd, std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    std::string line;
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        const int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 1)));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char c;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (c == '\n') return line;
        line += c;
    }
    if (!line.empty()) return line;
    return std::nullopt;
}

// The whole file, "" when it cannot be read.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Tail(const std::string& path) {
    std::string text = ReadWhole(path);
    if (text.size() > 2000) text = text.substr(text.size() - 2000);
    return text;
}

// ---- weston ---------------------------------------------------------------------------

// weston's scene graph as its debug protocol prints it ("" when it cannot be read). The
// scene-graph stream is written once and weston-debug ends; a guard ends it should it hang.
std::string ReadSceneGraph(const std::string& folder) {
    std::string path = folder + "scene-graph-XXXXXX";
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return {};
    ChildCommand command;
    command.argv = {"weston-debug", "scene-graph"};
    command.stdoutFd = fd;
    command.stderrFd = fd;
    pid_t pid = -1;
    try {
        pid = Spawn(command);
    } catch (...) {
        ::close(fd);
        ::unlink(path.c_str());
        return {};
    }
    ::close(fd);
    const auto end = Clock::now() + 20s;
    std::optional<int> status;
    while (!(status = TryReap(pid)) && Clock::now() < end)
        g_usleep(5000);
    if (!status) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    std::string text = status && ExitCodeOf(*status) == 0 ? ReadWhole(path) : std::string();
    ::unlink(path.c_str());
    return text;
}

// The windows and popups of the scene graph, topmost first. A view reads
//   View 0 (role xdg_toplevel, PID 42, surface ID 18, top-level window 'TITLE' of APP, 0x55..):
//           position: (873, 250) -> (1225, 539)
std::vector<WindowInfo> ParseSceneGraph(const std::string& text) {
    std::vector<WindowInfo> views;
    std::istringstream in(text);
    bool inView = false;
    for (std::string line; std::getline(in, line);) {
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        const std::string_view item = std::string_view(line).substr(first);
        if (item.starts_with("View ")) {
            inView = false;
            const auto open = item.find('(');
            const auto close = item.rfind(')');
            if (open == std::string_view::npos || close == std::string_view::npos || close < open) continue;
            const std::string_view inner = item.substr(open + 1, close - open - 1);
            const bool toplevel = inner.starts_with("role xdg_toplevel,");
            if (!toplevel && !inner.starts_with("role xdg_popup,")) continue;
            WindowInfo info;
            info.popup = !toplevel;
            if (const auto pid = inner.find("PID "); pid != std::string_view::npos) {
                info.pid = std::atoi(std::string(inner.substr(pid + 4, 12)).c_str());
            }
            if (const auto comma = inner.rfind(", "); comma != std::string_view::npos) {
                info.id = std::strtoul(std::string(inner.substr(comma + 2)).c_str(), nullptr, 16);
            }
            constexpr std::string_view kTitle = "top-level window '";
            const auto title = inner.find(kTitle);
            const auto titleEnd = inner.rfind("' of ");
            if (title != std::string_view::npos && titleEnd != std::string_view::npos &&
                titleEnd >= title + kTitle.size()) {
                info.title = std::string(inner.substr(title + kTitle.size(), titleEnd - title - kTitle.size()));
            }
            views.push_back(std::move(info));
            inView = true;
        } else if (inView && item.starts_with("position:")) {
            int x1, y1, x2, y2;
            if (std::sscanf(std::string(item).c_str(), "position: (%d, %d) -> (%d, %d)", &x1, &y1, &x2, &y2) == 4) {
                WindowInfo& info = views.back();
                info.x = info.clientX = x1;
                info.y = info.clientY = y1;
                info.width = info.clientWidth = x2 - x1;
                info.height = info.clientHeight = y2 - y1;
            }
            inView = false;
        }
    }
    return views;
}

}  // namespace

// =======================================================================================
// Bench
// =======================================================================================

struct Bench::Impl {
    BenchOptions options;
    std::string home;
    std::string logs;
    std::string display;
    std::string marker;  // NAME=value
    std::map<std::string, std::string> env;
    std::vector<pid_t> daemons;  // in start order
    ::Display* x = nullptr;
    Pixmap rootPixmap = 0;
    unsigned buttonsHeld = 0; // bit n: button n is down (MouseDown without MouseUp yet)
    bool stopped = false;
    std::string waylandSocket; // WAYLAND_DISPLAY on the Wayland desktop
    pid_t guard = -1;     // the clean-up guard (below)
    int guardPipe = -1;   // its standard input; this process holds the only writing end

    int Scale() const { return std::max(1, options.scale); }
    bool Wayland() const { return options.desktop == Desktop::Wayland; }

    void SetEnv(const std::string& name, const std::string& value) {
        ::setenv(name.c_str(), value.c_str(), 1);
        env[name] = value;
    }

    pid_t StartDaemon(ChildCommand command, const std::string& logName) {
        const std::string log = logs + logName + ".log";
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        command.stdoutFd = command.stdoutFd >= 0 ? command.stdoutFd : fd;
        command.stderrFd = fd;
        pid_t pid;
        try {
            pid = Spawn(command);
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
        daemons.push_back(pid);
        return pid;
    }

    [[noreturn]] void Fail(const std::string& what, const std::string& logName) {
        throw std::runtime_error(fmt::format("GUI bench: {}\n{}", what, Tail(logs + logName + ".log")));
    }

    void StartX() {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        ChildCommand command;
        // No key repeats (-r): on a loaded machine a key's release can come late, and the
        // server would repeat the key meanwhile (a typed text then gets letters twice).
        command.argv = {
            "Xvfb",      "-displayfd", "3",
            "-screen",   "0",          fmt::format("{}x{}x24", options.width * Scale(), options.height * Scale()),
            "-nolisten", "tcp",        "-noreset",
            "-r",        "+extension", "Composite"};
        command.fd3 = pipeFds[1];
        command.deathSignal = SIGTERM;  // lets the server remove its lock and socket
        try {
            StartDaemon(command, "xvfb");
        } catch (...) {
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
            throw;
        }
        ::close(pipeFds[1]);
        auto number = ReadLine(pipeFds[0], kHangGuard);
        ::close(pipeFds[0]);
        if (!number || number->empty()) Fail("the X server did not start", "xvfb");
        display = ":" + *number;
        SetEnv("DISPLAY", display);
        x = XOpenDisplay(display.c_str());
        if (!x) Fail("cannot connect to the X server " + display, "xvfb");
    }

    void StartCompositor() {
        ChildCommand command;
        command.argv = {"xcompmgr"};
        const pid_t pid = StartDaemon(command, "xcompmgr");
        const Atom selection = XInternAtom(x, fmt::format("_NET_WM_CM_S{}", DefaultScreen(x)).c_str(), False);
        const bool ready = WaitUntil([&] {
            if (!Alive(pid)) return true;
            return XGetSelectionOwner(x, selection) != None;
        });
        if (!ready || XGetSelectionOwner(x, selection) == None) Fail("the compositing manager did not start", "xcompmgr");
    }

    // weston shows its output in a window filling the X screen (its X11 backend, drawing
    // with the CPU). Programs reach it over WAYLAND_DISPLAY only: no Xwayland, no DISPLAY.
    // Its debug protocol (--debug) lets the bench read the scene graph.
    void StartWeston() {
        const std::string ini = logs + "weston.ini";
        // (No key repeats, as on the X server: clients repeat keys at the rate weston gives.)
        std::ofstream(ini) << "[core]\nidle-time=0\n"
                           << "[keyboard]\nrepeat-rate=0\n"
                           << "[shell]\npanel-position=none\nlocking=false\nanimation=none\n"
                           << "close-animation=none\nstartup-animation=none\nfocus-animation=none\n"
                           << fmt::format("background-color=0xff{:06x}\n", options.wallpaper & 0xFFFFFF);
        waylandSocket = fmt::format("zor-bench-{}", ::getpid());
        ChildCommand command;
        command.argv = {"weston",
                     "--backend=x11-backend.so",
                     "--use-pixman",
                     fmt::format("--width={}", options.width),
                     fmt::format("--height={}", options.height),
                     fmt::format("--scale={}", Scale()),
                     "--socket=" + waylandSocket,
                     "--config=" + ini,
                     "--idle-time=0",
                     "--debug"};
        command.unsetEnv = {"WAYLAND_DISPLAY", "WAYLAND_SOCKET"};
        command.deathSignal = SIGTERM;
        const pid_t pid = StartDaemon(command, "weston");
        SetEnv("WAYLAND_DISPLAY", waylandSocket);
        SetEnv("GDK_BACKEND", "wayland");
        // The desktop is ready once its shell has put the wallpaper on the output.
        std::string graph;
        const bool ready = WaitUntilQuiet(
            [&] {
                if (!Alive(pid)) return true;
                if (!std::filesystem::exists(env["XDG_RUNTIME_DIR"] + "/" + waylandSocket)) return false;
                graph = ReadSceneGraph(logs);
                return graph.find("background for output") != std::string::npos;
            },
            kHangGuard);
        if (!ready || !Alive(pid)) Fail("weston did not start", "weston");
        StartPointerRest();
    }

    // weston's X11 input follows the X pointer by distances: where the pointer enters its
    // window, weston takes the place it is told; every motion after that moves weston's own
    // pointer by the distance from the last place it saw. Once the two have parted (on a
    // loaded machine weston's pointer has been seen at the screen's top-left corner while
    // the X pointer moved from the bottom-right one to the middle), they stay apart and
    // every press lands elsewhere. So the X pointer rests in a window of the bench's own over
    // the screen's bottom-right pixel, an input-only one that draws nothing, and every move
    // without a button down starts from there: weston sees the pointer enter its window at
    // the target and puts its own pointer exactly there. The window goes with the bench's
    // X connection.
    // The keyboard no longer follows the pointer (the X server's focus without a window
    // manager): weston's window has the X focus for good, and weston gives the keys to its
    // own keyboard focus wherever the X pointer is.
    void StartPointerRest() {
        const Window root = DefaultRootWindow(x);
        const Window output = WestonWindow();
        if (output == None) Fail("weston's window is not on the X screen", "weston");
        XSetInputFocus(x, output, RevertToPointerRoot, CurrentTime);
        const auto [right, bottom] = PointerRest();
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        const Window rest = XCreateWindow(x, root, right, bottom, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                          CWOverrideRedirect, &attributes);
        XMapRaised(x, rest);
        // weston's pointer waits in the corner beside it, where weston draws no cursor over
        // a window (it draws the cursor into its output, unlike the X server).
        for (const int at : {right, right - 1, right})
            XWarpPointer(x, None, root, 0, 0, 0, 0, at, bottom);
        XSync(x, False);
    }

    // weston's output window: the one window on the X screen before the bench adds its own.
    Window WestonWindow() const {
        XErrorTrap trap(x);
        Window rootReturn, parent;
        Window* children = nullptr;
        unsigned int count = 0;
        Window found = None;
        if (XQueryTree(x, DefaultRootWindow(x), &rootReturn, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count; ++i) {
                XWindowAttributes attrs;
                if (XGetWindowAttributes(x, children[i], &attrs) && attrs.map_state == IsViewable &&
                    attrs.c_class == InputOutput) {
                    found = children[i];
                }
            }
            if (children) XFree(children);
        }
        return found;
    }

    // The X pointer's place, device pixels, where it rests between moves (Wayland).
    std::pair<int, int> PointerRest() const { return {options.width * Scale() - 1, options.height * Scale() - 1}; }

    // xfwm4 with its own compositor: decorations, stacking, focus and close requests as
    // on an Xfce desktop.
    void StartWindowManager() {
        ChildCommand command;
        command.argv = {"xfwm4", "--compositor=on", "--sm-client-disable"};
        const pid_t pid = StartDaemon(command, "xfwm4");
        const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
        const Atom selection = XInternAtom(x, fmt::format("_NET_WM_CM_S{}", DefaultScreen(x)).c_str(), False);
        const bool ready = WaitUntilQuiet(
            [&] {
                if (!Alive(pid)) return true;
                Atom type;
                int format;
                unsigned long count = 0, after;
                unsigned char* data = nullptr;
                const bool managed = XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW, &type,
                                                        &format, &count, &after, &data) == Success &&
                                     count == 1;
                if (data) XFree(data);
                return managed && XGetSelectionOwner(x, selection) != None;
            },
            kHangGuard);
        if (!ready || !Alive(pid)) Fail("the window manager did not start", "xfwm4");
    }

    void StartBuses() {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        ChildCommand command;
        command.argv = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"};
        command.fd3 = pipeFds[1];
        try {
            StartDaemon(command, "dbus");
        } catch (...) {
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
            throw;
        }
        ::close(pipeFds[1]);
        auto address = ReadLine(pipeFds[0], kHangGuard);
        ::close(pipeFds[0]);
        if (!address || address->empty()) Fail("the session bus did not start", "dbus");
        SetEnv("DBUS_SESSION_BUS_ADDRESS", *address);

        if (!options.atspi) return;
        ChildCommand launcher;
        launcher.argv = {"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"};
        const pid_t pid = StartDaemon(launcher, "at-spi");

        // Ready once the launcher answers with the address of the accessibility bus.
        g_autoptr(GError) error = nullptr;
        g_autoptr(GDBusConnection) bus = g_dbus_connection_new_for_address_sync(
            address->c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!bus) Fail(fmt::format("cannot connect to the session bus: {}", error->message), "dbus");
        std::string a11yAddress;
        WaitUntil([&] {
            if (!Alive(pid)) return true;
            g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
                bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
            if (reply) {
                const char* s = nullptr;
                g_variant_get(reply, "(&s)", &s);
                if (s) a11yAddress = s;
            }
            return !a11yAddress.empty();
        });
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        if (a11yAddress.empty()) Fail("the accessibility bus did not start", "at-spi");
    }

    // Children die with this process (their death signal), but not what they started
    // themselves: the accessibility bus daemon outlives its launcher. The guard is a shell
    // waiting on a pipe from this process; when the pipe breaks without a word (this
    // process died), it kills every process that carries the bench's marker and removes
    // the temporary HOME. A normal Stop() tells it "done".
    void StartGuard() {
        static constexpr const char* kGuard =
            "if read -r word && [ \"$word\" = done ]; then exit 0; fi\n"
            "for pass in 1 2; do\n"
            "  for e in /proc/[0-9]*/environ; do\n"
            "    if grep -qxzF -e \"$1\" \"$e\" 2>/dev/null; then p=${e#/proc/}; kill -9 \"${p%/environ}\" 2>/dev/null; fi\n"
            "  done\n"
            "done\n"
            "rm -rf -- \"$2\"\n";
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        ChildCommand command;
        command.argv = {"/bin/sh", "-c", kGuard, "zor-gui-bench-guard", marker, home};
        command.unsetEnv = {kMarkerVariable};
        command.stdinFd = pipeFds[0];
        command.deathSignal = 0;  // it outlives this process by design
        try {
            guard = Spawn(command);
        } catch (...) {
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
            throw;
        }
        ::close(pipeFds[0]);
        guardPipe = pipeFds[1];
    }

    void StopGuard() {
        if (guardPipe < 0) return;
        (void)!::write(guardPipe, "done\n", 5);
        ::close(guardPipe);
        guardPipe = -1;
        if (!WaitUntilQuiet([&] { return TryReap(guard).has_value(); }, kHangGuard)) {
            ::kill(guard, SIGKILL);
            ::waitpid(guard, nullptr, 0);
        }
        guard = -1;
    }

    void Start() {
        home = MakeTempFolder("zor-gui");
        logs = home + ".bench/";
        std::filesystem::create_directories(logs);
        std::random_device random;
        const std::string id = fmt::format("{}-{:08x}", ::getpid(), random());
        marker = fmt::format("{}={}", kMarkerVariable, id);
        SetEnv(kMarkerVariable, id);

        // A desktop of its own: fresh home and XDG folders, X11 only, no outside session.
        SetEnv("HOME", home);
        for (const auto& [name, folder] :
             {std::pair{"XDG_CONFIG_HOME", ".config"}, std::pair{"XDG_DATA_HOME", ".local/share"},
              std::pair{"XDG_CACHE_HOME", ".cache"}, std::pair{"XDG_STATE_HOME", ".local/state"}}) {
            std::filesystem::create_directories(home + folder);
            SetEnv(name, home + folder);
        }
        // Still pictures: no caret blinking, no CSS transitions between states, so a
        // screenshot taken once the screen has settled shows the final state.
        std::filesystem::create_directories(home + ".config/gtk-3.0");
        std::ofstream(home + ".config/gtk-3.0/settings.ini")
            << "[Settings]\ngtk-cursor-blink=false\ngtk-enable-animations=false\n";
        const std::string runtime = home + "runtime";
        std::filesystem::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        SetEnv("XDG_RUNTIME_DIR", runtime);
        // Temporary files of the tests and their programs go with the bench as well.
        std::filesystem::create_directories(home + "tmp");
        SetEnv("TMPDIR", home + "tmp");
        SetEnv("GDK_BACKEND", "x11");
        SetEnv("GSETTINGS_BACKEND", "memory");
        for (const char* name : {"WAYLAND_DISPLAY", "NO_AT_BRIDGE", "GTK_A11Y", "AT_SPI_BUS_ADDRESS", "XAUTHORITY",
                                 "DBUS_SESSION_BUS_PID", "SESSION_MANAGER", "XDG_SESSION_TYPE", "GTK_MODULES"}) {
            ::unsetenv(name);
        }

        StartGuard();
        StartX();
        if (Wayland()) {
            StartWeston();
            // Nothing on this desktop may fall back to the X server under weston. The buses
            // come after: the accessibility registry and whatever the session bus starts
            // would otherwise be clients of that X server, and their grabs and focus changes
            // reach weston's window as crossings that put its pointer elsewhere.
            ::unsetenv("DISPLAY");
            env.erase("DISPLAY");
            if (options.atspi) StartBuses();
        } else {
            if (options.atspi) StartBuses();
            if (Scale() > 1) SetEnv("GDK_SCALE", std::to_string(Scale()));
            if (options.windowManager) {
                StartWindowManager();
            } else if (options.compositor) {
                StartCompositor();
            }
        }
    }

    void Stop() {
        if (stopped) return;
        stopped = true;
        if (x) {
            XCloseDisplay(x);
            x = nullptr;
        }
        const auto family = Family({daemons.begin(), daemons.end()}, marker);
        EndInnermostFirst(family);
        auto signalAll = [&](int sig) {
            for (pid_t pid : daemons) ::kill(-pid, sig);
            for (int pid : family) ::kill(pid, sig);
        };
        auto reapAndCheck = [&] {
            for (pid_t pid : daemons) TryReap(pid);
            return std::none_of(family.begin(), family.end(), Alive);
        };
        signalAll(SIGTERM);
        if (!WaitUntilQuiet(reapAndCheck, 5s)) {
            signalAll(SIGKILL);
            WaitUntilQuiet(reapAndCheck, kHangGuard);
        }
        daemons.clear();
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
        StopGuard();
    }

    // Ends the processes that our daemons started (the accessibility bus and its registry,
    // services the session bus started) from the innermost out, each while its parent is
    // still there to collect it: an orphan's exit would otherwise wait for the system's
    // first process, which may never collect it.
    void EndInnermostFirst(const std::vector<int>& family) {
        const std::set<int> members(family.begin(), family.end());
        const std::set<int> ours(daemons.begin(), daemons.end());
        std::map<int, std::vector<int>> byDepth;  // depth below one of our daemons
        for (int pid : family) {
            if (ours.count(pid)) continue;
            int depth = 0;
            for (auto info = ReadProc(pid); info && members.count(info->ppid) && depth < 64;
                 info = ReadProc(info->ppid)) {
                ++depth;
            }
            byDepth[depth].push_back(pid);
        }
        for (auto level = byDepth.rbegin(); level != byDepth.rend(); ++level) {
            for (int pid : level->second) ::kill(pid, SIGTERM);
            // Gone once collected; an orphan stays a zombie, and does not hold us up.
            WaitUntilQuiet(
                [&] {
                    return std::none_of(level->second.begin(), level->second.end(), [](int pid) {
                        auto info = ReadProc(pid);
                        return info && !(info->state == 'Z' && info->ppid == 1) && info->state != 'X';
                    });
                },
                2s);
        }
    }

    // A wait that does not run the main context (GTK may be talking to a server that is
    // going away).
    static bool WaitUntilQuiet(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
        const auto end = Clock::now() + deadline;
        while (!done()) {
            if (Clock::now() >= end) return false;
            g_usleep(10000);
        }
        return true;
    }
};

struct BenchAccess {
    using Impl = Bench::Impl;
    static Impl& Of(Bench& bench) { return *bench.impl_; }
    static Bench* Make() { return new Bench(); }
    static void Attach(Bench& bench, std::unique_ptr<Impl> impl) { bench.impl_ = std::move(impl); }
};

namespace {
Bench* g_bench = nullptr;

void StopAtExit() {
    if (g_bench) g_bench->Stop();
}

BenchAccess::Impl& CurrentImpl() {
    if (!g_bench) throw std::logic_error("the GUI bench is not running (Bench::Start)");
    auto& impl = BenchAccess::Of(*g_bench);
    if (impl.stopped) throw std::logic_error("the GUI bench has been stopped");
    return impl;
}

::Display* BenchX() {
    auto& impl = CurrentImpl();
    if (!impl.x) throw std::logic_error("the GUI bench has no X connection");
    return impl.x;
}
}  // namespace

Bench& Bench::Start(const BenchOptions& options) {
    if (g_bench && !BenchAccess::Of(*g_bench).stopped) return *g_bench;
    // A stopped bench starts afresh (new display, new HOME) in the same object.
    auto impl = std::make_unique<BenchAccess::Impl>();
    impl->options = options;
    try {
        impl->Start();
    } catch (...) {
        impl->Stop();
        throw;
    }
    if (!g_bench) {
        g_bench = BenchAccess::Make();
        std::atexit(StopAtExit);
    }
    BenchAccess::Attach(*g_bench, std::move(impl));
    return *g_bench;
}

Bench* Bench::Current() { return g_bench && !BenchAccess::Of(*g_bench).stopped ? g_bench : nullptr; }

const std::string& Bench::Display() const { return impl_->display; }
const std::string& Bench::Home() const { return impl_->home; }
const BenchOptions& Bench::Options() const {
    return impl_->options;
}
const std::map<std::string, std::string>& Bench::Environment() const { return impl_->env; }
void Bench::Stop() { impl_->Stop(); }

std::vector<int> Bench::Processes() const {
    if (impl_->stopped) return {};
    return Family({impl_->daemons.begin(), impl_->daemons.end()}, impl_->marker);
}

Bench::Bench() = default;

Bench::~Bench() {
    if (impl_) impl_->Stop();
}

// =======================================================================================
// Waiting
// =======================================================================================

namespace {

// Dispatches what the default main context has ready; whether anything ran.
bool DispatchPending() {
    bool any = false;
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) any = true;
    return any;
}

// Lets the X server hand this process everything caused so far, and dispatches it.
void Pump() {
    DispatchPending();
    if (GdkDisplay* display = gdk_display_get_default()) {
        gdk_display_flush(display);
        gdk_display_sync(display);
    }
    DispatchPending();
}

// Runs the main context for about `span` (frame clocks tick, timers fire).
void RunFor(std::chrono::milliseconds span) {
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
        if (!DispatchPending()) g_usleep(2000);
    }
}

Screenshot GrabRoot();

}  // namespace

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    while (true) {
        if (done()) return true;
        if (Clock::now() >= end) return false;
        if (!DispatchPending()) g_usleep(2000);
    }
}

void Settle() {
    Pump();
    if (!g_bench || BenchAccess::Of(*g_bench).stopped) return;
    // Drawing happens on frame-clock ticks and the compositor repaints after damage: the
    // screen has settled once two pictures a few frames apart are the same.
    // A screen that keeps moving (a spinner, a page's animation) is taken as it is after
    // a few seconds: settling is a courtesy, never a condition.
    Screenshot last = GrabRoot();
    const auto end = Clock::now() + kSettleLimit;
    while (Clock::now() < end) {
        RunFor(40ms);
        Pump();
        Screenshot next = GrabRoot();
        if (next.pixels == last.pixels) return;
        last = std::move(next);
    }
}

// =======================================================================================
// Input
// =======================================================================================

namespace {

void RunXdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    ChildCommand command;
    command.argv = std::move(args);
    command.extraEnv["DISPLAY"] = CurrentImpl().display;
    const pid_t pid = Spawn(command);
    std::optional<int> status;
    if (!WaitUntil([&] { return (status = TryReap(pid)).has_value(); })) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        throw std::runtime_error("xdotool did not finish");
    }
    if (*status != 0) throw std::runtime_error(fmt::format("xdotool {} failed", command.argv[1]));
    Pump();
}

}  // namespace

void MoveMouse(int x, int y) {
    auto& impl = CurrentImpl();
    const int scale = impl.Scale();
    std::vector<std::string> args{"mousemove", std::to_string(x * scale), std::to_string(y * scale)};
    // On Wayland from the pointer's rest (see StartPointerRest), so that weston sees the
    // pointer enter its window at the target; a drag (a button down) moves on from its press.
    if (impl.Wayland() && impl.buttonsHeld == 0) {
        const auto [restX, restY] = impl.PointerRest();
        args.insert(args.begin(), {"mousemove", std::to_string(restX), std::to_string(restY)});
    }
    RunXdotool(std::move(args));
}
void MouseDown(int button) {
    RunXdotool({"mousedown", std::to_string(button)});
    CurrentImpl().buttonsHeld |= 1U << button;
}
void MouseUp(int button) {
    RunXdotool({"mouseup", std::to_string(button)});
    CurrentImpl().buttonsHeld &= ~(1U << button);
}

void Click(int x, int y, int button) {
    MoveMouse(x, y);
    RunXdotool({"click", std::to_string(button)});
}

void Key(std::string_view keys) {
    std::vector<std::string> args{"key", "--"};
    std::istringstream in{std::string(keys)};
    for (std::string k; in >> k;) args.push_back(k);
    RunXdotool(std::move(args));
}

void KeyDown(std::string_view key) {
    RunXdotool({"keydown", "--", std::string(key)});
}
void KeyUp(std::string_view key) {
    RunXdotool({"keyup", "--", std::string(key)});
}

void TypeText(std::string_view text) { RunXdotool({"type", "--delay", "12", "--", std::string(text)}); }

// =======================================================================================
// Screenshots
// =======================================================================================

namespace {

int MaskShift(unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

int MaskBits(unsigned long mask) {
    int bits = 0;
    for (; mask; mask >>= 1) bits += mask & 1;
    return bits;
}

std::uint32_t Channel(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    const unsigned long v = (pixel & mask) >> MaskShift(mask);
    const int bits = MaskBits(mask);
    return bits >= 8 ? static_cast<std::uint32_t>(v >> (bits - 8))
                     : static_cast<std::uint32_t>(v * 255 / ((1UL << bits) - 1));
}

Screenshot GrabRoot() {
    Display* dpy = BenchX();
    const Window root = DefaultRootWindow(dpy);
    XWindowAttributes attrs;
    XGetWindowAttributes(dpy, root, &attrs);
    XImage* image = XGetImage(dpy, root, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
    if (!image) throw std::runtime_error("cannot read the screen");
    Screenshot shot;
    shot.width = attrs.width;
    shot.height = attrs.height;
    shot.scale = CurrentImpl().Scale();
    shot.pixels.resize(static_cast<size_t>(shot.width) * shot.height);
    const bool direct = image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 &&
                        image->blue_mask == 0xFF && image->byte_order == LSBFirst;
    for (int y = 0; y < shot.height; ++y) {
        std::uint32_t* row = &shot.pixels[static_cast<size_t>(y) * shot.width];
        if (direct) {
            const auto* src = reinterpret_cast<const std::uint32_t*>(image->data + static_cast<size_t>(y) * image->bytes_per_line);
            for (int x = 0; x < shot.width; ++x) row[x] = src[x] & 0xFFFFFF;
        } else {
            for (int x = 0; x < shot.width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                row[x] = Channel(p, image->red_mask) << 16 | Channel(p, image->green_mask) << 8 |
                         Channel(p, image->blue_mask);
            }
        }
    }
    XDestroyImage(image);
    return shot;
}

}  // namespace

std::uint32_t Screenshot::At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) {
        throw std::out_of_range(fmt::format("pixel {},{} outside the {}x{} screenshot", x, y, width, height));
    }
    return pixels[static_cast<size_t>(y) * width + x];
}

Screenshot Screenshot::Crop(int x, int y, int w, int h) const {
    Screenshot part;
    part.scale = scale;
    const int left = std::clamp(x, 0, width), top = std::clamp(y, 0, height);
    part.width = std::clamp(x + w, 0, width) - left;
    part.height = std::clamp(y + h, 0, height) - top;
    part.pixels.reserve(static_cast<size_t>(part.width) * part.height);
    for (int row = top; row < top + part.height; ++row)
        for (int column = left; column < left + part.width; ++column)
            part.pixels.push_back(pixels[static_cast<size_t>(row) * width + column]);
    return part;
}

bool Screenshot::SavePng(const std::string& path) const {
    zor::platform::CairoSurfacePtr owned(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    cairo_surface_t* surface = owned.get();
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return false;
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < width; ++x) row[x] = pixels[static_cast<size_t>(y) * width + x];
    }
    cairo_surface_mark_dirty(surface);
    return cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

Screenshot TakeScreenshot() {
    Settle();
    return GrabRoot();
}

bool Near(std::uint32_t a, std::uint32_t b, int tolerance) {
    for (int shift : {0, 8, 16}) {
        const int ca = static_cast<int>((a >> shift) & 0xFF);
        const int cb = static_cast<int>((b >> shift) & 0xFF);
        if (std::abs(ca - cb) > tolerance) return false;
    }
    return true;
}

namespace {

// The colour of pixel (x, y) of the checkerboard picture.
std::uint32_t CheckerboardPixel(int x, int y) {
    return (x + y) % 2 ? 0xFFFFFF : 0x000000;
}

}  // namespace

std::string CheckerboardPage(std::uint32_t ground, int left, int top, int pageSize) {
    const int size = 2 * pageSize;
    zor::platform::CairoSurfacePtr owned(cairo_image_surface_create(CAIRO_FORMAT_RGB24, size, size));
    cairo_surface_t* surface = owned.get();
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < size; ++y) {
        auto* row =
            reinterpret_cast<std::uint32_t*>(data + static_cast<size_t>(y) * cairo_image_surface_get_stride(surface));
        for (int x = 0; x < size; ++x)
            row[x] = CheckerboardPixel(x, y);
    }
    cairo_surface_mark_dirty(surface);
    std::string png;
    cairo_surface_write_to_png_stream(
        surface,
        [](void* out, const unsigned char* bytes, unsigned int length) {
            static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(bytes), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    g_autofree gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(png.data()), png.size());
    return fmt::format("<!doctype html><html><body style=\"margin:0;background:#{:06x}\"><img "
                       "src=\"data:image/png;base64,{}\" style=\"position:absolute;left:{}px;top:{}px;width:{}px;"
                       "height:{}px\"></body></html>",
                       ground & 0xFFFFFF, base64, left, top, pageSize, pageSize);
}

Screenshot WaitForCheckerboard(std::uint32_t ground, int left, int top, int size) {
    Screenshot shot;
    WaitUntil([&] {
        shot = TakeScreenshot();
        if (!Near(shot.At(left - 4, top + 4), ground)) return false;
        for (int y = top; y < top + size; ++y) {
            for (int x = left; x < left + size; ++x) {
                if (Near(shot.At(x, y), ground)) return false;
            }
        }
        return true;
    });
    return shot;
}

int CheckerboardMismatches(const Screenshot& shot, int left, int top, int size, std::string* first) {
    int wrong = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const std::uint32_t got = shot.At(left + x, top + y);
            if (Near(got, CheckerboardPixel(x, y), 24)) continue;
            if (wrong++ == 0 && first) *first = fmt::format("device pixel {},{} of the picture: {:06x}", x, y, got);
        }
    }
    return wrong;
}

void SetRootColour(std::uint32_t rgb) {
    auto& impl = CurrentImpl();
    if (impl.Wayland())
        throw std::logic_error("the Wayland desktop's wallpaper is chosen at start (BenchOptions::wallpaper)");
    Display* dpy = BenchX();
    const int screen = DefaultScreen(dpy);
    const Window root = RootWindow(dpy, screen);
    // A 1×1 tile as the root's background pixmap, announced the way wallpaper setters do
    // (the compositor paints the desktop from _XROOTPMAP_ID, not from the root's pixel).
    const Pixmap tile = XCreatePixmap(dpy, root, 1, 1, DefaultDepth(dpy, screen));
    XGCValues values{};
    values.foreground = rgb;  // the bench's visual is 24-bit TrueColor 0xRRGGBB
    GC gc = XCreateGC(dpy, tile, GCForeground, &values);
    XFillRectangle(dpy, tile, gc, 0, 0, 1, 1);
    XFreeGC(dpy, gc);
    XSetWindowBackgroundPixmap(dpy, root, tile);
    for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) {
        XChangeProperty(dpy, root, XInternAtom(dpy, name, False), XA_PIXMAP, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&tile), 1);
    }
    XClearWindow(dpy, root);
    if (impl.rootPixmap) XFreePixmap(dpy, impl.rootPixmap);
    impl.rootPixmap = tile;
    XSync(dpy, False);
    Settle();
}

// =======================================================================================
// Windows
// =======================================================================================

namespace {

// A window property of 32-bit items (CARDINAL, WINDOW); empty when absent.
std::vector<unsigned long> LongProperty(Display* dpy, Window w, const char* name, Atom type) {
    Atom actual;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, 4096, False, type, &actual, &format, &count,
                           &after, &data) == Success &&
        data) {
        if (format == 32) {
            const auto* items = reinterpret_cast<const unsigned long*>(data);
            values.assign(items, items + count);
        }
        XFree(data);
    }
    return values;
}

std::vector<WindowInfo> FindX11Windows(std::string_view title) {
    auto& impl = CurrentImpl();
    Display* dpy = BenchX();
    XErrorTrap trap(dpy);
    const Window root = DefaultRootWindow(dpy);
    const int scale = impl.Scale();
    // The clients a window manager manages (reparented into its frames), and every window
    // that is a child of the root (all of them without a manager, popups with one).
    std::vector<Window> windows;
    if (impl.options.windowManager) {
        auto clients = LongProperty(dpy, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
        if (clients.empty()) clients = LongProperty(dpy, root, "_NET_CLIENT_LIST", XA_WINDOW); // xfwm4
        windows.assign(clients.begin(), clients.end());
    }
    Window rootReturn, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(dpy, root, &rootReturn, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attrs;
            if (impl.options.windowManager &&
                (!XGetWindowAttributes(dpy, children[i], &attrs) || !attrs.override_redirect)) {
                continue;
            }
            windows.push_back(children[i]);
        }
        if (children) XFree(children);
    }
    std::vector<WindowInfo> found;
    for (Window w : windows) {
        XWindowAttributes attrs;
        if (!XGetWindowAttributes(dpy, w, &attrs)) continue;
        if (attrs.map_state != IsViewable || attrs.c_class == InputOnly) continue;
        WindowInfo info;
        info.id = w;
        info.title = WindowTitle(dpy, w);
        if (!title.empty() && info.title.find(title) == std::string::npos) continue;
        int cx = attrs.x, cy = attrs.y;
        Window child;
        XTranslateCoordinates(dpy, w, root, 0, 0, &cx, &cy, &child);
        const int cw = attrs.width + 2 * attrs.border_width;
        const int ch = attrs.height + 2 * attrs.border_width;
        // Decorations: left, right, top, bottom.
        auto extents = LongProperty(dpy, w, "_NET_FRAME_EXTENTS", XA_CARDINAL);
        extents.resize(4, 0);
        const int left = static_cast<int>(extents[0]), right = static_cast<int>(extents[1]);
        const int top = static_cast<int>(extents[2]), bottom = static_cast<int>(extents[3]);
        info.clientX = cx / scale;
        info.clientY = cy / scale;
        info.clientWidth = cw / scale;
        info.clientHeight = ch / scale;
        info.x = (cx - left) / scale;
        info.y = (cy - top) / scale;
        info.width = (cw + left + right) / scale;
        info.height = (ch + top + bottom) / scale;
        const auto pid = LongProperty(dpy, w, "_NET_WM_PID", XA_CARDINAL);
        if (!pid.empty()) info.pid = static_cast<int>(pid[0]);
        info.popup = attrs.override_redirect;
        // A manager's own windows lie beyond the screen's edges (xfwm4's at -1000, -1000).
        if (cx + cw <= 0 || cy + ch <= 0) continue;
        found.push_back(std::move(info));
    }
    return found;
}

} // namespace

std::vector<WindowInfo> FindWindows(std::string_view title) {
    auto& impl = CurrentImpl();
    if (!impl.Wayland()) return FindX11Windows(title);
    std::vector<WindowInfo> found = ParseSceneGraph(ReadSceneGraph(impl.logs));
    if (!title.empty()) {
        std::erase_if(found, [&](const WindowInfo& w) { return w.title.find(title) == std::string::npos; });
    }
    return found;
}

std::optional<WindowInfo> WaitForWindow(std::string_view title, std::chrono::milliseconds deadline) {
    std::optional<WindowInfo> found;
    WaitUntil(
        [&] {
            auto windows = FindWindows(title);
            if (!windows.empty()) found = windows.front();
            return found.has_value();
        },
        deadline);
    return found;
}

std::optional<WindowInfo> WaitUntilShown(GtkWindow* window, std::chrono::milliseconds deadline) {
    const char* title = gtk_window_get_title(window);
    const std::string name = title ? title : "";
    std::optional<WindowInfo> found;
    WaitUntil(
        [&] {
            GtkWidget* widget = GTK_WIDGET(window);
            if (!gtk_widget_get_mapped(widget)) return false;
            const int width = gtk_widget_get_allocated_width(widget);
            const int height = gtk_widget_get_allocated_height(widget);
            for (const WindowInfo& w : FindWindows(name)) {
                if (w.popup || w.title != name || w.pid != ::getpid()) continue;
                if (w.clientWidth == width && w.clientHeight == height) {
                    found = w;
                    return true;
                }
            }
            return false;
        },
        deadline);
    return found;
}

void FocusWindow(unsigned long id) {
    auto& impl = CurrentImpl();
    if (impl.Wayland()) return;
    Display* dpy = BenchX();
    {
        XErrorTrap trap(dpy);
        if (impl.options.windowManager) {
            // Asked of the manager as a pager asks (source 2), which it does not refuse.
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = id;
            event.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
            event.xclient.format = 32;
            event.xclient.data.l[0] = 2;
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        } else {
            XRaiseWindow(dpy, id);
            XSetInputFocus(dpy, id, RevertToPointerRoot, CurrentTime);
        }
    }
    Pump();
}

unsigned long ActiveWindow() {
    auto& impl = CurrentImpl();
    if (impl.Wayland()) return 0;
    Display* dpy = BenchX();
    XErrorTrap trap(dpy);
    if (impl.options.windowManager) {
        const auto active = LongProperty(dpy, DefaultRootWindow(dpy), "_NET_ACTIVE_WINDOW", XA_WINDOW);
        return active.empty() ? 0 : active[0];
    }
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    return focus;
}

void CloseWindow(unsigned long id) {
    auto& impl = CurrentImpl();
    if (impl.Wayland()) throw std::logic_error("a Wayland window is closed by its own title bar");
    Display* dpy = BenchX();
    {
        XErrorTrap trap(dpy);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = id;
        event.xclient.format = 32;
        if (impl.options.windowManager) {
            event.xclient.message_type = XInternAtom(dpy, "_NET_CLOSE_WINDOW", False);
            event.xclient.data.l[0] = CurrentTime;
            event.xclient.data.l[1] = 2; // a pager, which the manager obeys
            XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        } else {
            event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
            event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(dpy, id, False, NoEventMask, &event);
        }
    }
    Pump();
}

std::pair<int, int> ScreenPosition(GtkWindow* window) {
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
    if (!CurrentImpl().Wayland()) {
        int x = 0, y = 0;
        if (gdkWindow) gdk_window_get_origin(gdkWindow, &x, &y);
        return {x, y};
    }
    // A Wayland client does not know where it is: weston's scene graph does.
    const char* title = gtk_window_get_title(window);
    for (const WindowInfo& w : FindWindows(title ? title : "")) {
        if (!w.popup && w.pid == ::getpid() && w.title == (title ? title : "")) return {w.clientX, w.clientY};
    }
    throw std::runtime_error(fmt::format("the window \"{}\" is not on the screen", title ? title : ""));
}

Desktop CurrentDesktop() {
    return CurrentImpl().options.desktop;
}
int CurrentScale() {
    return CurrentImpl().Scale();
}

bool TakeBenchOptions(int& argc, char** argv, BenchOptions& options, std::string* error) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--desktop=wayland") {
            options.desktop = Desktop::Wayland;
        } else if (arg == "--desktop=x11") {
            options.desktop = Desktop::X11;
        } else if (arg == "--window-manager") {
            options.windowManager = true;
        } else if (arg.starts_with("--scale=")) {
            const int scale = std::atoi(argv[i] + 8);
            if (scale < 1 || scale > 4) {
                if (error) *error = fmt::format("bad scale: {}", arg);
                return false;
            }
            options.scale = scale;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    if (options.windowManager && options.desktop == Desktop::Wayland) {
        if (error) *error = "the window manager is the X11 desktop's";
        return false;
    }
    return true;
}

// =======================================================================================
// Accessibility
// =======================================================================================

bool Accessible::HasState(std::string_view state) const {
    return std::find(states.begin(), states.end(), state) != states.end();
}

std::vector<Accessible> AccessibleTree() {
    auto& impl = CurrentImpl();
    if (!impl.options.atspi) throw std::logic_error("the GUI bench runs without the accessibility bus");
    TempFolder folder;
    const std::string out = folder / "tree.json";
    // -E -s: no PYTHON* settings and no user packages of the surrounding environment.
    ChildProcess reader({kSystemPython, "-E", "-s", ZOR_GUI_BENCH_ATSPI_READER, out});
    const auto status = reader.WaitForExit();
    if (!status) throw std::runtime_error("the AT-SPI reader did not finish");
    if (*status != 0) throw std::runtime_error("the AT-SPI reader failed:\n" + reader.Output());
    std::ifstream in(out);
    const auto json = nlohmann::json::parse(in);
    std::vector<Accessible> tree;
    for (const auto& item : json) {
        Accessible a;
        a.app = item.value("app", "");
        a.role = item.value("role", "");
        a.name = item.value("name", "");
        a.text = item.value("text", "");
        a.value = item.value("value", 0.0);
        a.x = item.value("x", 0);
        a.y = item.value("y", 0);
        a.width = item.value("width", 0);
        a.height = item.value("height", 0);
        a.states = item.value("states", std::vector<std::string>{});
        tree.push_back(std::move(a));
    }
    return tree;
}

std::optional<Accessible> FindAccessible(const std::vector<Accessible>& tree, std::string_view role,
                                         std::string_view name) {
    for (const auto& a : tree) {
        if ((role.empty() || a.role == role) && a.name == name) return a;
    }
    return std::nullopt;
}

std::optional<Accessible> WaitForAccessible(std::string_view role, std::string_view name,
                                            std::chrono::milliseconds deadline) {
    std::optional<Accessible> found;
    WaitUntil(
        [&] {
            found = FindAccessible(AccessibleTree(), role, name);
            if (!found) RunFor(100ms);
            return found.has_value();
        },
        deadline);
    return found;
}

// =======================================================================================
// Programs
// =======================================================================================

struct ChildProcess::Impl {
    pid_t pid = -1;
    std::optional<int> status;
    std::string outputPath;

    void Reap() {
        if (!status && pid > 0) status = TryReap(pid);
    }
};

ChildProcess::ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> extraEnv,
                           std::string workingDir)
    : impl_(std::make_unique<Impl>()) {
    // Inside the bench's HOME while there is one: nothing is left even if the test dies.
    const bool bench = g_bench && !BenchAccess::Of(*g_bench).stopped;
    std::string pattern = bench ? BenchAccess::Of(*g_bench).logs + "output-XXXXXX"
                                : (std::filesystem::temp_directory_path() / "zor-child-XXXXXX").string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC | O_APPEND);
    if (fd < 0) throw std::runtime_error("cannot create the output file");
    impl_->outputPath = pattern;
    ChildCommand command;
    command.argv = std::move(argv);
    command.extraEnv = std::move(extraEnv);
    command.workingDir = std::move(workingDir);
    command.stdoutFd = fd;
    command.stderrFd = fd;
    try {
        impl_->pid = Spawn(command);
    } catch (...) {
        ::close(fd);
        ::unlink(pattern.c_str());
        throw;
    }
    ::close(fd);
}

ChildProcess::~ChildProcess() {
    Kill();
    ::unlink(impl_->outputPath.c_str());
}

int ChildProcess::Pid() const { return impl_->pid; }

bool ChildProcess::Running() {
    impl_->Reap();
    return !impl_->status.has_value();
}

std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds deadline) {
    if (!WaitUntil([&] { return !Running(); }, deadline)) return std::nullopt;
    return ExitCodeOf(*impl_->status);
}

void ChildProcess::Kill() {
    // The group too: whatever the program started and left behind.
    ::kill(-impl_->pid, SIGKILL);
    if (impl_->status) return;
    ::kill(impl_->pid, SIGKILL);
    const auto end = Clock::now() + kHangGuard;
    while (Running() && Clock::now() < end) g_usleep(1000);
}

std::string ChildProcess::Output() const { return ReadWhole(impl_->outputPath); }

TempFolder::TempFolder() : path_(MakeTempFolder("zor-test")) {}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// =======================================================================================
// Runner support
// =======================================================================================

namespace internal {

int SpawnInheritingStdio(const std::vector<std::string>& argv) {
    ChildCommand command;
    command.argv = argv;
    command.inheritStdin = true;
    return Spawn(command);
}

int WaitForProgram(int pid) {
    zor::platform::ScopedSources forwards; // removed once the program has ended
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct Forward {
            int pid;
            int sig;
        };
        auto* forward = new Forward{pid, sig};
        forwards.Add(g_unix_signal_add_full(
            G_PRIORITY_DEFAULT, sig,
            [](gpointer data) -> gboolean {
                auto* f = static_cast<Forward*>(data);
                ::kill(-f->pid, f->sig);
                return G_SOURCE_CONTINUE;
            },
            forward, [](gpointer data) { delete static_cast<Forward*>(data); }));
    }
    std::optional<int> status;
    while (!(status = TryReap(pid))) {
        if (!DispatchPending()) g_usleep(5000);
    }
    forwards.RemoveAll();
    return ExitCodeOf(*status);
}

}  // namespace internal

}  // namespace zor::test::gui
