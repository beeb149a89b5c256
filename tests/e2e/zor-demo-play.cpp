// zor-demo-play: plays the demo road by itself on a GUI bench of its own, for machines
// without a display. The demo server must already be running at the launcher's update
// server address.
//
//   zor-demo-play --program DIR --out DIR [--update] [--player NAME] [--desktop x11|wayland]
//                 [--scale N]
//
// Starts ZorGame from the program folder, waits for the login page, logs in with real
// input, waits for the game shell and its greeting, quits the game; with --update it first
// waits for the installer to bring the newer game, end the launcher and start it again,
// and plays on with the restarted launcher (followed through its run log). Screenshots go to the output folder; their paths, the texts the launcher
// showed and the time from start to the login page are printed. Exits 0 only when the
// road was completed. With --desktop wayland the bench is a Wayland desktop (weston) and
// both programs run as Wayland clients.

#include "DemoRoad.h"
#include "launcher/util/FileVersion.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace {

namespace fs = std::filesystem;
namespace gui = zor::test::gui;
namespace e2e = zor::test::e2e;

struct Road {
    std::string program;
    std::string out;
    std::string player = "xiaoming";
    bool update = false;
    std::vector<std::string> screenshots;
    int failures = 0;

    bool Step(bool ok, std::string_view what, const std::string& detail = {}) {
        std::printf("%s %s\n", ok ? "ok  " : "FAIL", std::string(what).c_str());
        if (!ok) {
            ++failures;
            if (!detail.empty()) std::printf("---- output so far\n%s\n----\n", detail.c_str());
        }
        std::fflush(stdout);
        return ok;
    }
    void Screenshot(const std::string& name) {
        const std::string path = (fs::path(out) / name).string();
        if (gui::TakeScreenshot().SavePng(path)) screenshots.push_back(fs::absolute(path).string());
    }
    static void PrintTexts(std::string_view run, const e2e::LauncherRun& launcher) {
        std::printf("texts the launcher showed (%s):\n", std::string(run).c_str());
        for (const std::string& text : launcher.InfoTexts())
            std::printf("  %s\n", text.empty() ? "(empty)" : text.c_str());
    }

    // The first start with a newer version announced: the installer is downloaded and run;
    // it ends the launcher and starts it again, which the road then follows.
    std::unique_ptr<e2e::LauncherRun> InstallNewVersion() {
        const std::size_t runLog = e2e::LauncherRun::RunLogSize();
        e2e::LauncherRun launcher(program);
        const auto window = launcher.WaitForWindow();
        if (!Step(window.has_value(), "launcher window", launcher.Output())) return nullptr;
        // The demo server sends the installer slowly, as over a real line: the local page is
        // on the panel while it comes.
        Step(launcher.WaitForPagePainted(*window), "local page shown while the installer downloads",
             launcher.Output());
        Screenshot("launcher-update.png");
        const auto ended = launcher.WaitForExit();
        PrintTexts("first start", launcher);
        Step(ended.has_value(), "the installer ended the launcher", launcher.Output());
        const std::string game = (fs::path(program) / "霁岩").string();
        const bool installed = zor::launcher::GetFileVersionString(game) == "1.0.0.7";
        Step(installed, "installer downloaded and run by bin/install.bat: the game is now 1.0.0.7", launcher.Output());
        Step(!fs::exists(fs::path(program) / "temp/霁岩安装包.exe"), "the installer removed its download");
        auto second = e2e::LauncherRun::WaitForRestart(program, runLog, launcher.Process().Pid());
        Step(second != nullptr, "the installer started the launcher again");
        return installed ? std::move(second) : nullptr;
    }

    // A start that finds no update: login page, log in, game, quit. `restarted`: the
    // launcher the installer started; none: one started here.
    bool PlayGame(std::unique_ptr<e2e::LauncherRun> restarted = nullptr) {
        const auto started = std::chrono::steady_clock::now();
        std::unique_ptr<e2e::LauncherRun> own;
        if (!restarted) own = std::make_unique<e2e::LauncherRun>(program);
        e2e::LauncherRun& launcher = restarted ? *restarted : *own;
        const bool loginPage = launcher.WaitForLoginPage();
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (!Step(loginPage, "login page shown", launcher.Output())) return false;
        std::printf("     %s to login page: %.2f s\n", restarted ? "restart" : "start", seconds);
        const auto window = launcher.WaitForWindow();
        if (!Step(window.has_value(), "launcher window", launcher.Output())) return false;
        Step(launcher.WaitForPagePainted(*window), "login page painted");
        Screenshot(update ? "launcher-after-update.png" : "launcher.png");

        launcher.LogIn(*window, player, "demo-password");
        const auto status = launcher.WaitForExit();
        Step(status == 0, "logged in: the launcher handed over and ended", launcher.Output());
        PrintTexts(update ? "after the update" : "start", launcher);
        const auto game = e2e::WaitForGameWindow();
        if (!Step(game.has_value(), "game window", launcher.Output())) return false;
        Step(e2e::WaitForGameText("欢迎你，" + player), "game page greets " + player);
        Step(e2e::WaitForGamePainted(*game), "game scene painted");
        Screenshot("game.png");
        return Step(e2e::QuitGame(*game), "quit the game (退出游戏)",
                    fmt::format("game window {}x{} at {},{}\n{}", game->width, game->height, game->x, game->y,
                                launcher.Output()));
    }
};

}  // namespace

int main(int argc, char** argv) {
    Road road;
    CLI::App app{"Plays the demo road on a GUI bench of its own"};
    app.add_option("--program", road.program, "the program folder")->required()->check(CLI::ExistingDirectory);
    app.add_option("--out", road.out, "folder for the screenshots")->required();
    app.add_option("--player", road.player, "the account name to log in with");
    app.add_flag("--update", road.update, "the server announces a newer version");
    std::string desktop = "x11";
    app.add_option("--desktop", desktop, "the bench's desktop")->check(CLI::IsMember({"x11", "wayland"}));
    int scale = 1;
    app.add_option("--scale", scale, "device pixels per pixel of the bench's screen")->check(CLI::Range(1, 2));
    CLI11_PARSE(app, argc, argv);

    try {
        fs::create_directories(road.out);
        constexpr std::uint32_t kWallpaper = 0x2E485E;
        gui::BenchOptions options;
        options.desktop = desktop == "wayland" ? gui::Desktop::Wayland : gui::Desktop::X11;
        options.wallpaper = kWallpaper;
        options.scale = scale;
        gui::Bench::Start(options);
        if (options.desktop == gui::Desktop::X11) gui::SetRootColour(kWallpaper);
        std::printf("desktop: %s, scale %d\n", desktop.c_str(), scale);
        bool done = false;
        if (road.update) {
            auto restarted = road.InstallNewVersion();
            done = restarted && road.PlayGame(std::move(restarted));
        } else {
            done = road.PlayGame();
        }
        std::printf("screenshots:\n");
        for (const std::string& path : road.screenshots) std::printf("  %s\n", path.c_str());
        std::printf("%s\n", done && road.failures == 0 ? "road completed" : "road NOT completed");
        gui::Bench::Current()->Stop();
        return done && road.failures == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zor-demo-play: %s\n", e.what());
        return 1;
    }
}
