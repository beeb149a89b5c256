// The player's road through the real programs on the GUI bench: the launcher of a program
// folder started as a player starts it, its login page filled in with real input, the game
// shell's window and its quit button. Shared by the end-to-end tests and zor-demo-play.
#pragma once

#include "tests/gui/GuiBench.h"

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zor::test::e2e {

// Copies a program folder (files, modes, subfolders) to `to`, which must not exist yet.
void CopyProgramFolder(const std::string& from, const std::string& to);

// The demo update server (zor-demo-server) on 127.0.0.1 serving `folders` in order.
class DemoServer {
public:
    DemoServer(const std::string& program, const std::vector<std::string>& folders, int port = 0);
    const std::string& BaseUrl() const { return base_; }  // ends in "/"
    // The request lines logged so far ("GET /xml/update/qd.xml 200 312").
    std::vector<std::string> Log() const;
    bool Served(std::string_view path) const;  // a request for `path` was answered 200 or 206
    void Stop();

private:
    std::unique_ptr<gui::ChildProcess> process_;
    std::string base_;
};

// ZorGame of a program folder, started from that folder with the debug markers on; or
// the one the installation script started again after an update, followed through the
// run log (it is not our child and writes nowhere else).
class LauncherRun {
public:
    explicit LauncherRun(const std::string& folder, std::map<std::string, std::string> env = {});
    // A launcher started by the command line `argv` (a packaged launcher, a wrapper that
    // starts it as another user), from `workingDir`.
    LauncherRun(std::vector<std::string> argv, std::map<std::string, std::string> env, const std::string& workingDir);
    // Waits for a launcher of `folder`, other than the process `previous`, that starts
    // after `runLogOffset` bytes of the run log; none at the deadline.
    static std::unique_ptr<LauncherRun> WaitForRestart(const std::string& folder, std::size_t runLogOffset,
                                                       int previous);
    // The size of the run log now (the offset for WaitForRestart).
    static std::size_t RunLogSize();

    // The process started here; only for a launcher started here.
    gui::ChildProcess& Process() { return *process_; }
    bool Running();
    // Its exit status (a restarted launcher's is unknown: 0 once it has gone); nothing at
    // the deadline.
    std::optional<int> WaitForExit();
    void Kill();
    // Its debug lines so far.
    std::string Output() const;
    // Waits for a debug marker line that starts with `prefix` and contains `part`.
    bool WaitForMarker(std::string_view prefix, std::string_view part = {},
                       std::chrono::milliseconds deadline = gui::kHangGuard);
    // The operator's login page has been loaded in the launcher's panel.
    bool WaitForLoginPage() { return WaitForMarker("ZorGame: DocumentComplete ", "/pages/login.html"); }
    // The texts the status line showed, in order; a run of progress texts of one step
    // ("正在检查新版本：7%", ... "100%") is kept as its last.
    std::vector<std::string> InfoTexts() const;
    // The launcher's window once its overlay answers over AT-SPI.
    std::optional<gui::WindowInfo> WaitForWindow();
    // Clicks the middle of one of the overlay's controls ("btnClose", "pnlWeb", ...).
    void ClickControl(const gui::WindowInfo& window, std::string_view control);
    // Waits until a page shows in the panel (it paints a moment after it has loaded);
    // false when the panel still shows its empty colour at the deadline or when the
    // launcher has ended.
    bool WaitForPagePainted(const gui::WindowInfo& window);
    // Types the player's name and password into the demo login page and submits it.
    void LogIn(const gui::WindowInfo& window, std::string_view player, std::string_view password);

private:
    LauncherRun() = default;
    std::unique_ptr<gui::ChildProcess> process_;
    int pid_ = 0;                  // a restarted launcher
    std::size_t runLogOffset_ = 0; // where its lines begin in the run log
};

// Whether the page button with this caption ("官网", "商城", "论坛", "客服") is enabled.
std::optional<bool> PageButtonEnabled(std::string_view caption);

// The game shell's window.
std::optional<gui::WindowInfo> WaitForGameWindow();
// Waits until the game page has painted its scene over the view's black.
bool WaitForGamePainted(const gui::WindowInfo& game);
// Waits until a text of the game page (over AT-SPI) contains `text`.
bool WaitForGameText(std::string_view text);
// Clicks the game page's "退出游戏" and waits for the shell's window to go.
bool QuitGame(const gui::WindowInfo& game);

}  // namespace zor::test::e2e
