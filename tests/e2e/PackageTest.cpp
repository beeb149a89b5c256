// The Debian package as a player meets it: unpacked as dpkg would install it, its launcher
// started by a player who cannot write the installed files (as root, the test starts it
// as the unprivileged user nobody, with a home of its own), against the demo update
// server signed with the key the package was built with.

#include "DemoRoad.h"
#include "launcher/util/FileVersion.h"
#include "launcher/GameFolder.h"
#include "launcher/LauncherData.h"
#include "xml/ZorXml.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace zor::test::e2e {
namespace {

namespace fs = std::filesystem;
using namespace zor::test::gui;
using launcher::GetFileVersionString;

// The player the launcher runs as when the test runs as root: nobody.
constexpr uid_t kPlayerId = 65534;

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every file below `dir` with its contents and mode.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string rel = fs::relative(e.path(), dir).string();
        const auto mode = static_cast<unsigned>(fs::symlink_status(e.path()).permissions());
        files[rel] = fmt::format("{:o} {}", mode, e.is_regular_file() ? Read(e.path().string()) : "");
    }
    return files;
}

bool RunTool(std::vector<std::string> argv, std::string* output = nullptr) {
    ChildProcess process(std::move(argv));
    const auto status = process.WaitForExit(std::chrono::minutes(5));
    if (output) *output = process.Output();
    return status == 0;
}

// The package unpacked and a player's home, in a folder everyone may enter (the player
// is another user when the test runs as root).
class InstalledPackage : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string work = ZOR_PACKAGE_WORK;
        std::string server = Read(work + "/server");
        while (!server.empty() && server.back() == '\n')
            server.pop_back();
        ASSERT_FALSE(server.empty()) << "no package: run the test Package.Build first";
        url = server;
        std::vector<fs::path> debs;
        for (const auto& e : fs::directory_iterator(work + "/out")) {
            if (e.path().extension() == ".deb") debs.push_back(e.path());
        }
        ASSERT_EQ(debs.size(), 1u);

        std::string pattern = "/tmp/zor-package-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base = pattern;
        ::chmod(base.c_str(), 0755);
        root = base + "/root";
        home = base + "/home";
        std::string output;
        ASSERT_TRUE(RunTool({"dpkg", "-x", debs.front().string(), root}, &output)) << output;
        package = root + "/usr/lib/zor-jiyan";
        player = home + "/.local/share/zor-jiyan";

        // The player's home and the folders of its session.
        for (const char* sub : {".local/share", ".config", ".cache", "runtime", "tmp"})
            fs::create_directories(home + "/" + sub);
        ::chmod((home + "/runtime").c_str(), 0700);
        if (::geteuid() == 0) {
            ASSERT_TRUE(RunTool({"chown", "-R", fmt::format("{}:{}", kPlayerId, kPlayerId), home}));
        } else {
            // A player's own user cannot write a folder without write bits.
            ASSERT_TRUE(RunTool({"chmod", "-R", "a-w", root}));
        }
        before = Snapshot(package);

        // The demo site the package's build signed for the package's server and key.
        site = work + "/build/demo-site";
        ASSERT_TRUE(fs::exists(site + "/update/xml/update/qd.xml.minisig"));
    }

    void TearDown() override {
        if (base.empty()) return;
        RunTool({"chmod", "-R", "u+w", base});
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }

    std::vector<std::string> Site(bool update) const {
        if (update) return {site + "/update", site + "/server"};
        return {site + "/server"};
    }
    int Port() const { return std::stoi(url.substr(url.rfind(':') + 1)); }

    // The packaged launcher, started as the player starts it: the command in /usr/bin, with
    // a session bus of its own.
    std::unique_ptr<LauncherRun> StartLauncher() const {
        std::vector<std::string> argv;
        if (::geteuid() == 0) {
            argv = {"setpriv", fmt::format("--reuid={}", kPlayerId), fmt::format("--regid={}", kPlayerId),
                    "--clear-groups", "--"};
        }
        for (const std::string& arg : {std::string("dbus-run-session"), std::string("--"), root + "/usr/bin/zor-jiyan"})
            argv.push_back(arg);
        std::map<std::string, std::string> env{
            {"HOME", home},
            {"XDG_DATA_HOME", home + "/.local/share"},
            {"XDG_CONFIG_HOME", home + "/.config"},
            {"XDG_CACHE_HOME", home + "/.cache"},
            {"XDG_STATE_HOME", home + "/.local/state"},
            {"XDG_RUNTIME_DIR", home + "/runtime"},
            {"TMPDIR", home + "/tmp"},
            {"NO_AT_BRIDGE", "1"},
        };
        return std::make_unique<LauncherRun>(argv, env, home);
    }

    std::string Player(const std::string& name) const { return player + "/" + name; }

    std::string url, base, root, home, package, player, site;
    std::map<std::string, std::string> before;
};

std::optional<WindowInfo> LauncherWindow(LauncherRun& launcher) {
    std::optional<WindowInfo> window;
    WaitUntil([&] {
        for (const WindowInfo& w : FindWindows("霁岩")) {
            if (w.title == "霁岩" && !w.popup) window = w;
        }
        return window.has_value() || !launcher.Process().Running();
    });
    return window;
}

// The processes of a packaged program (the game shell's, the launcher's).
std::vector<int> ProgramProcesses(const std::string& program) {
    std::vector<int> pids;
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::error_code error;
        const fs::path exe = fs::read_symlink(e.path() / "exe", error);
        if (!error && exe == program) pids.push_back(std::stoi(e.path().filename().string()));
    }
    return pids;
}

TEST_F(InstalledPackage, FirstStartSeedsThePlayersFolderAndHandsOffToThePackagedGameShell) {
    DemoServer server(ZOR_E2E_DEMO_SERVER, Site(false), Port());
    auto launcher = StartLauncher();
    ASSERT_TRUE(launcher->WaitForLoginPage()) << launcher->Output();
    for (const char* name : {"霁岩", "bin/qd.dat", "bin/install.bat", "bin/霁岩.mht", "temp/zone1.xml"})
        EXPECT_TRUE(fs::exists(Player(name))) << name;
    EXPECT_EQ(fs::read_symlink(Player("ZorGame")), package + "/ZorGame");
    EXPECT_EQ(static_cast<unsigned>(fs::status(player).permissions()) & 0777, 0700u);

    const auto window = LauncherWindow(*launcher);
    ASSERT_TRUE(window) << launcher->Output();
    ASSERT_TRUE(launcher->WaitForPagePainted(*window));
    launcher->LogIn(*window, "xiaoming", "secret");
    EXPECT_EQ(launcher->Process().WaitForExit(), 0) << launcher->Output();
    const auto game = WaitForGameWindow();
    ASSERT_TRUE(game) << launcher->Output();
    // One packaged game shell; a child it forks counts as one too until it has started its
    // own program, so the count is waited on.
    EXPECT_TRUE(WaitUntil([&] { return ProgramProcesses(package + "/qdgame").size() == 1u; }))
        << "the packaged game shell runs: " << ProgramProcesses(package + "/qdgame").size();
    EXPECT_TRUE(WaitUntil([&] { return server.Served("/game/play_for_zor_pc_client"); }));
    EXPECT_TRUE(QuitGame(*game));
    EXPECT_EQ(Snapshot(package), before) << "the installed files are never written";
}

TEST_F(InstalledPackage, UpdateInstallsIntoThePlayersFolderAndAPackageUpdateMergesItsServerLines) {
    {
        DemoServer server(ZOR_E2E_DEMO_SERVER, Site(true), Port());
        auto launcher = StartLauncher();
        ASSERT_TRUE(WaitUntil([&] { return GetFileVersionString(Player("霁岩")) == "1.0.0.7"; }))
            << launcher->Output() << fmt::format("\nserver:\n{}", fmt::join(server.Log(), "\n"));
        EXPECT_TRUE(server.Served("/download/jiyan-setup-1.0.0.7.exe"));
        EXPECT_EQ(GetFileVersionString(package + "/霁岩"), "1.0.0.6");
        // The installer ended the launcher and started it again (through the folder's
        // link to the packaged launcher): its run log shows a second start.
        const std::string runLog = home + "/.local/state/zor/ZorGame.log";
        const auto starts = [&] {
            const std::string log = Read(runLog);
            size_t count = 0;
            for (size_t at = log.find("== ZorGame "); at != std::string::npos; at = log.find("== ZorGame ", at + 1))
                ++count;
            return count;
        };
        EXPECT_TRUE(WaitUntil([&] { return starts() >= 2; })) << Read(runLog);
        launcher->Process().Kill();
        launcher->Process().WaitForExit();
        // The started one has no bus of the test's to live on; whatever still runs goes.
        for (int pid : ProgramProcesses(package + "/ZorGame"))
            ::kill(pid, SIGTERM);
        WaitUntil([&] { return ProgramProcesses(package + "/ZorGame").empty(); });

        // The second start finds the game current and shows the login page.
        auto second = StartLauncher();
        ASSERT_TRUE(second->WaitForLoginPage()) << second->Output();
        second->Process().Kill();
        second->Process().WaitForExit();
    }
    // The player has chosen the third server line.
    {
        auto data = launcher::LoadDataDocument(Player("bin/qd.dat"));
        launcher::RequireElement(data, "operators")->SetAttrInt("default", 2);
        data->SaveAsBinary(Player("bin/qd.dat"), 0);
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(Player("bin/qd.dat").c_str(), kPlayerId, kPlayerId), 0);
        }
    }
    // A package update brings a new server line.
    RunTool({"chmod", "-R", "u+w", package});
    {
        std::ofstream(package + "/bin/qd.dat", std::ios::trunc)
            << R"(<operators default="0"><operator name="霁岩一区" url="zone1"/><operator name="霁岩二区" url="zone2"/>)"
               R"(<operator name="测试服" url="test"/><operator name="霁岩新区" url="zone2"/></operators>)";
    }
    if (::geteuid() != 0) RunTool({"chmod", "-R", "a-w", package});
    DemoServer server(ZOR_E2E_DEMO_SERVER, Site(false), Port());
    auto third = StartLauncher();
    ASSERT_TRUE(third->WaitForMarker("ZorGame: DocumentComplete ", "login.html?zone=test")) << third->Output();
    launcher::TOperatorList list;
    ASSERT_EQ(launcher::LoadOperatorList(Player("bin/qd.dat"), list), launcher::TOperatorListOutcome::Loaded);
    EXPECT_EQ(list.Keys, (std::vector<std::string>{"zone1", "zone2", "test", "zone2"}));
    EXPECT_EQ(list.Names.back(), "霁岩新区");
    EXPECT_EQ(list.Default, 2) << "the player's choice stays";
    EXPECT_EQ(Read(Player(launcher::kPackagedDataFile)), Read(package + "/bin/qd.dat"));
    third->Process().Kill();
    third->Process().WaitForExit();
}

} // namespace
} // namespace zor::test::e2e
