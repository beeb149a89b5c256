#include "DemoRoad.h"

#include "platform/Debug.h"
#include "launcher/OverLayerFrmView.h"

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zor::test::e2e {

namespace fs = std::filesystem;
using namespace zor::test::gui;

namespace {

// ---------------------------------------------------------------------------------------
// Output lines
// ---------------------------------------------------------------------------------------

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A progress text without its percentage: "正在检查新版本：42%" -> "正在检查新版本：".
std::string_view ProgressStep(std::string_view text) {
    if (!text.ends_with('%')) return {};
    size_t end = text.size() - 1;
    size_t start = end;
    while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
    if (start == end) return {};
    return text.substr(0, start);
}

constexpr std::string_view kInfoMarker = "ZorGame: lblInfo ";
// The game shell's frame title, which the page does not change.
constexpr std::string_view kGameTitle = "雨霁天青";
// The demo login page (assets/demo/server/pages/login.html) in the 532 x 179 panel: the
// account and password fields, in the panel's coordinates.
constexpr int kFieldX = 380;
constexpr int kAccountY = 37;
constexpr int kPasswordY = 63;

}  // namespace

// ---------------------------------------------------------------------------------------
// Program folder and server
// ---------------------------------------------------------------------------------------

void CopyProgramFolder(const std::string& from, const std::string& to) {
    if (fs::exists(to)) throw std::runtime_error("program folder " + to + " exists already");
    fs::copy(from, to, fs::copy_options::recursive);
}

DemoServer::DemoServer(const std::string& program, const std::vector<std::string>& folders, int port) {
    std::vector<std::string> argv{program, "--port", std::to_string(port)};
    argv.insert(argv.end(), folders.begin(), folders.end());
    process_ = std::make_unique<ChildProcess>(argv);
    WaitUntil([&] { return process_->Output().find('\n') != std::string::npos || !process_->Running(); });
    const std::string output = process_->Output();
    const std::vector<std::string> lines = Lines(output);
    const std::string first = lines.empty() ? "" : lines.front();
    if (!first.starts_with("http://127.0.0.1:") || !first.ends_with("/"))
        throw std::runtime_error("zor-demo-server did not start: " + output);
    base_ = first;
}

std::vector<std::string> DemoServer::Log() const {
    std::vector<std::string> log;
    for (const std::string& line : Lines(process_->Output())) {
        if (line.starts_with("GET ") || line.starts_with("HEAD ")) log.push_back(line);
    }
    return log;
}

bool DemoServer::Served(std::string_view path) const {
    for (const std::string& line : Log()) {
        if (line.starts_with("GET " + std::string(path) + " 20")) return true;
    }
    return false;
}

void DemoServer::Stop() {
    process_->Kill();
    process_->WaitForExit();
}

// ---------------------------------------------------------------------------------------
// The launcher
// ---------------------------------------------------------------------------------------

LauncherRun::LauncherRun(const std::string& folder, std::map<std::string, std::string> env)
    : LauncherRun({(fs::path(folder) / "ZorGame").string()}, std::move(env), folder) {}

LauncherRun::LauncherRun(std::vector<std::string> argv, std::map<std::string, std::string> env,
                         const std::string& workingDir) {
    env.emplace("ZOR_DEBUG", "1");
    process_ = std::make_unique<ChildProcess>(std::move(argv), std::move(env), workingDir);
}

namespace {

// The launcher's run log under the bench's HOME, as it is now.
std::string ReadRunLog() {
    std::ifstream in(platform::RunLogPath("ZorGame"), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

std::size_t LauncherRun::RunLogSize() {
    return ReadRunLog().size();
}

std::unique_ptr<LauncherRun> LauncherRun::WaitForRestart(const std::string& folder, std::size_t runLogOffset,
                                                         int previous) {
    std::unique_ptr<LauncherRun> run;
    WaitUntil([&] {
        const std::string log = ReadRunLog();
        if (log.size() <= runLogOffset) return false;
        size_t at = runLogOffset;
        for (const std::string& line : Lines(log.substr(runLogOffset))) {
            const size_t pid = line.find(" (pid ");
            if (line.starts_with("== ZorGame ") && pid != std::string::npos &&
                std::atoi(line.c_str() + pid + 6) != previous &&
                line.find(") in " + (fs::path(folder) / "").string()) != std::string::npos) {
                run.reset(new LauncherRun());
                run->pid_ = std::atoi(line.c_str() + pid + 6);
                run->runLogOffset_ = at;
                return run->pid_ > 0;
            }
            at += line.size() + 1;
        }
        return false;
    });
    return run;
}

std::string LauncherRun::Output() const {
    if (process_) return process_->Output();
    const std::string log = ReadRunLog();
    return log.size() > runLogOffset_ ? log.substr(runLogOffset_) : std::string();
}

bool LauncherRun::Running() {
    return process_ ? process_->Running() : ::kill(pid_, 0) == 0;
}

std::optional<int> LauncherRun::WaitForExit() {
    if (process_) return process_->WaitForExit();
    if (!WaitUntil([&] { return !Running(); })) return std::nullopt;
    return 0;
}

void LauncherRun::Kill() {
    if (process_) {
        process_->Kill();
    } else if (pid_ > 0 && Running()) {
        ::kill(pid_, SIGKILL);
    }
}

bool LauncherRun::WaitForMarker(std::string_view prefix, std::string_view part, std::chrono::milliseconds deadline) {
    return WaitUntil(
        [&] {
            for (const std::string& line : Lines(Output())) {
                if (line.starts_with(prefix) && line.find(part) != std::string::npos) return true;
            }
            return false;
        },
        deadline);
}

std::vector<std::string> LauncherRun::InfoTexts() const {
    std::vector<std::string> texts;
    for (const std::string& line : Lines(Output())) {
        if (!line.starts_with(kInfoMarker)) continue;
        std::string text = line.substr(kInfoMarker.size());
        const std::string_view step = ProgressStep(text);
        if (!texts.empty() && !step.empty() && ProgressStep(texts.back()) == step) {
            texts.back() = std::move(text);
        } else {
            texts.push_back(std::move(text));
        }
    }
    return texts;
}

std::optional<WindowInfo> LauncherRun::WaitForWindow() {
    std::optional<WindowInfo> window;
    WaitUntil([&] {
        for (const WindowInfo& w : FindWindows("霁岩")) {
            if (w.title == "霁岩" && !w.popup) window = w;
        }
        return window.has_value() || !Running();
    });
    if (!window || !WaitForAccessible("push button", "关闭")) return std::nullopt;
    return window;
}

void LauncherRun::ClickControl(const WindowInfo& window, std::string_view control) {
    const launcher::TControlRect* r = launcher::TOverLayerWindow::DesignRect(control);
    if (r == nullptr) throw std::logic_error("no control " + std::string(control));
    Click(window.x + r->left + r->width / 2, window.y + r->top + r->height / 2);
}

bool LauncherRun::WaitForPagePainted(const WindowInfo& window) {
    constexpr std::uint32_t kPanelColour = 0xA6CAF0;  // the panel behind the browser
    const launcher::TControlRect panel = *launcher::TOverLayerWindow::DesignRect("pnlWeb");
    bool painted = false;
    WaitUntil([&] {
        const Screenshot shot = TakeScreenshot();
        // A launcher that has ended leaves the desktop's colour, not a page.
        if (!Running()) return true;
        painted = !Near(shot.At(window.x + panel.left + panel.width / 2, window.y + panel.top + panel.height / 2),
                        kPanelColour);
        return painted;
    });
    return painted;
}

void LauncherRun::LogIn(const WindowInfo& window, std::string_view player, std::string_view password) {
    const launcher::TControlRect panel = *launcher::TOverLayerWindow::DesignRect("pnlWeb");
    FocusWindow(window.id);
    Click(window.x + panel.left + kFieldX, window.y + panel.top + kAccountY);
    Settle();
    TypeText(player);
    // The page takes keys in its own process: the click on the next field waits until
    // the account field holds every key, or the last keys would land in the password. A
    // launcher that is not on the accessibility bus (another user's) shows no field to
    // wait on.
    WaitUntil([&] {
        bool field = false;
        for (const Accessible& item : AccessibleTree()) {
            if (item.role != "entry") continue;
            if (item.text == player) return true;
            field = true;
        }
        return !field;
    });
    Click(window.x + panel.left + kFieldX, window.y + panel.top + kPasswordY);
    Settle();
    TypeText(password);
    Key("Return");
}

std::optional<bool> PageButtonEnabled(std::string_view caption) {
    const auto button = FindAccessible(AccessibleTree(), "push button", caption);
    if (!button) return std::nullopt;
    return button->HasState("enabled") && button->HasState("sensitive");
}

// ---------------------------------------------------------------------------------------
// The game shell
// ---------------------------------------------------------------------------------------

std::optional<WindowInfo> WaitForGameWindow() { return gui::WaitForWindow(kGameTitle); }

namespace {

// The window where it is now: the shell centres its frame after mapping it.
WindowInfo Current(const WindowInfo& window) {
    for (const WindowInfo& w : FindWindows(kGameTitle)) {
        if (w.id == window.id) return w;
    }
    return window;
}

}  // namespace

bool WaitForGamePainted(const WindowInfo& window) {
    // The sky the scene draws at its top (#1b3044, darkening slowly downwards). Before the
    // scene the view shows white, then the page's own dark ground; on Wayland a title bar
    // and a shadow of the window's own lie above the page: the sky is looked for in a
    // column down from the window's top.
    constexpr std::uint32_t kSkyTop = 0x1B3044;
    return WaitUntil([&] {
        const WindowInfo game = Current(window);
        const Screenshot shot = TakeScreenshot();
        for (int y = std::max(game.y, 0); y < std::min(game.y + 100, shot.height / shot.scale); y += 2) {
            if (Near(shot.AtLogical(game.x + game.width / 2, y), kSkyTop)) return true;
        }
        return false;
    });
}

bool WaitForGameText(std::string_view text) {
    return WaitUntil([&] {
        for (const Accessible& a : AccessibleTree()) {
            if (a.name.find(text) != std::string::npos || a.text.find(text) != std::string::npos)
                return true;
        }
        return false;
    });
}

bool QuitGame(const WindowInfo& window) {
    const WindowInfo game = Current(window);
    FocusWindow(game.id);
    if (CurrentDesktop() == Desktop::Wayland) {
        // The window's own title bar and shadow lie around the page, of a size only the
        // window knows: the button is found as a screen reader finds it, in the window.
        const auto button = FindAccessible(AccessibleTree(), "push button", "退出游戏");
        if (!button) return false;
        Click(game.clientX + button->x + button->width / 2, game.clientY + button->y + button->height / 2);
    } else {
        // "退出游戏": 120 x 40, 24 pixels from the page's right and bottom edges.
        Click(game.x + game.width - 24 - 60, game.y + game.height - 24 - 20);
    }
    return WaitUntil([] { return FindWindows(kGameTitle).empty(); });
}

}  // namespace zor::test::e2e
