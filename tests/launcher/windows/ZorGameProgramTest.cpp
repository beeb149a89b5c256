// ZorGame started as a player starts it: from a program folder holding its data file, the
// local page, the game executable and the game shell, against an update server on
// 127.0.0.1. The game shell and the desktop's opener are recording stand-ins.

#include "platform/Files.h"
#include "tests/gui/GuiBench.h"
#include "launcher/LauncherData.h"
#include "LauncherWindowsFixture.h"
#include "tests/launcher/LauncherTestSupport.h"
#include "launcher/OverLayerFrmView.h"
#include "WindowsTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace zor::launcher {
namespace {

using namespace zor::test;
using namespace zor::test::gui;

constexpr const char* kTitle = "霁岩";

// A program folder, its two servers and the launcher process for one test. The constructor
// prepares a start that reaches the login page; a test may replace files or server answers between
// construction and Start().
class Program {
public:
    Program() {
        EXPECT_TRUE(platform::ForceDirectories(dir / "bin"));
        EXPECT_TRUE(platform::ForceDirectories(dir / "opener"));
        // Stored as text on purpose: the launcher saves in binary form, so the form of the file
        // tells the tests whether a save took place.
        WriteXml(dir / "bin/qd.dat", kOperators, XmlForm::Text);
        WriteFile(dir / "bin/霁岩.mht", ReadFile(ZOR_TEST_LOCAL_PAGE));
        EXPECT_TRUE(CopyExecutable(ZOR_TEST_ZORGAME, dir / "ZorGame"));
        // The game executable without ".exe", as installed on Linux.
        EXPECT_TRUE(CopyExecutable(ZOR_TEST_STAMPED_GAME, dir / "霁岩"));
        WriteRecordingScript(dir / "qdgame", dir / "qdgame.args");
        WriteRecordingScript(dir / "opener/xdg-open", dir / "xdg-open.args");

        // The switch is "false" here; the version check test puts its own manifest with "true" at
        // the same path before it starts the launcher.
        server.Put("/xml/update/qd.xml", Manifest("false", "1.0.0.1", 64 * 1024));
        // The path follows the key of the selected operator, "wt2". After a merge that selects
        // "sx3" the launcher asks for /xml/sx3.xml instead.
        server.Put("/xml/wt2.xml", Config(LoginAddress(), PayAddress(), 64 * 1024));
        pages.Put("/login.html", LoginPage(GameAddress()));
    }

    std::string LoginAddress() const { return pages.BaseUrl() + "login.html"; }
    // The escaped space and the "&" are there to show that the address reaches the game shell
    // unchanged, as one argument.
    std::string GameAddress() const { return pages.BaseUrl() + "game/s1?ticket=a%20b&x=1_for_zor_pc_client"; }
    static std::string PayAddress() { return "http://pay.invalid/mall?from=launcher"; }

    void Start() {
        const char* path = std::getenv("PATH");
        // The opener folder comes first in PATH, so the recording xdg-open is found before an
        // installed one. The rest of PATH stays, as the launcher and the scripts may need the
        // system's programs.
        process = std::make_unique<ChildProcess>(
            std::vector<std::string>{dir / "ZorGame"},
            std::map<std::string, std::string>{{"ZOR_UPDATE_SERVER_BASE_URL", server.BaseUrl()},
                                               {"ZOR_TEST_ALLOW_UNSIGNED_UPDATES", "1"},
                                               {"ZOR_DEBUG", "1"},
                                               {"PATH", (dir / "opener") + ":" + (path ? path : "/usr/bin:/bin")}},
            dir.path());
    }
    // The launcher's window once its overlay is up.
    WindowInfo WaitForLauncher() {
        // The checks in here are EXPECT, since ASSERT cannot be used in a function that returns a
        // value. Without a window the test goes on with an empty WindowInfo.
        auto window = WaitForWindow(kTitle);
        EXPECT_TRUE(window) << process->Output();
        // Shown, not only created: the controls' layer comes with the window's activation.
        EXPECT_TRUE(WaitUntil([&] {
            const auto button = FindAccessible(AccessibleTree(), "push button", "关闭");
            return button && button->HasState("showing");
        })) << process->Output();
        return window.value_or(WindowInfo{});
    }
    // Watches the launcher's own output for the exact login address. A timeout gives false, which
    // the callers assert on.
    bool WaitForLoginPage() {
        return WaitUntil([&] {
            return process->Output().find("ZorGame: DocumentComplete " + LoginAddress()) != std::string::npos;
        });
    }
    // Clicks the middle of the control, taking its design rectangle as relative to the window's
    // corner. The name must be one DesignRect knows, since the result is dereferenced unchecked.
    void ClickControl(const WindowInfo& window, const char* control) {
        const TControlRect r = *TOverLayerWindow::DesignRect(control);
        Click(window.x + r.left + r.width / 2, window.y + r.top + r.height / 2);
    }
    // A stand-in's record once it has written it (the programs run detached).
    std::string WaitForRecord(const std::string& file) {
        // The newline is written after the argument, so a missing or half-written line is not
        // taken for a record. The result of the wait is ignored: after a timeout the caller's
        // comparison fails and shows what was there.
        WaitUntil([&] { return ReadFile(file).ends_with("\n"); });
        return ReadFile(file);
    }

    // Members are destroyed in reverse order, so the process object goes before the servers and
    // the folder that the launcher uses.
    TempFolder dir;
    UpdateServer server;
    HttpServer pages;
    std::unique_ptr<ChildProcess> process;
};

TEST(ZorGameProgram, LoginLinkToGameAddressStartsGameShellAndEnds) {
    Program p;
    p.Start();
    const WindowInfo window = p.WaitForLauncher();
    ASSERT_TRUE(p.WaitForLoginPage()) << p.process->Output();

    EXPECT_TRUE(WaitForAccessible("label", "版本号：1.0.0.6")) << "the stamped game executable's version";
    // The four page buttons are polled one after the other, because they need not be enabled yet
    // when the login page is complete.
    for (const char* name : {"官网", "商城", "论坛", "客服"}) {
        ASSERT_TRUE(WaitUntil([&] {
            const auto button = FindAccessible(AccessibleTree(), "push button", name);
            return button && button->HasState("enabled");
        })) << name;
    }

    p.ClickControl(window, "pnlWeb");  // the page is one link
    const auto status = p.process->WaitForExit();
    ASSERT_TRUE(status) << p.process->Output();
    EXPECT_EQ(*status, 0);
    // Comparing the whole record also shows that the shell was started once and with a single
    // argument; a second start would have appended another line.
    EXPECT_EQ(p.WaitForRecord(p.dir / "qdgame.args"), p.GameAddress() + "\n");
}

TEST(ZorGameProgram, CloseButtonEndsAndSavesSelectedOperator) {
    Program p;
    p.Start();
    const WindowInfo window = p.WaitForLauncher();
    ASSERT_TRUE(p.WaitForLoginPage()) << p.process->Output();
    // The starting point for the check after the close: loading alone has not rewritten the file.
    ASSERT_FALSE(IsBinaryXml(p.dir / "bin/qd.dat"));

    p.ClickControl(window, "btnClose");
    const auto status = p.process->WaitForExit();
    ASSERT_TRUE(status) << p.process->Output();
    EXPECT_EQ(*status, 0);
    // Saved: rewritten in binary form, with the operator that was selected.
    EXPECT_TRUE(IsBinaryXml(p.dir / "bin/qd.dat"));
    TOperatorList list;
    ASSERT_EQ(LoadOperatorList(p.dir / "bin/qd.dat", list), TOperatorListOutcome::Loaded);
    // The index counts from zero, so 1 is "wt2", the same operator that was selected before the
    // save.
    EXPECT_EQ(list.Default, 1);
    EXPECT_EQ(list.Keys, (std::vector<std::string>{"dx1", "wt2"}));
    // Closing must not start the game shell; its script would have left this record.
    EXPECT_FALSE(platform::FileExists(p.dir / "qdgame.args"));
}

// A data file that cannot be saved any more is reported to the player, and the close
// still ends the launcher; the file is left as it is.
TEST(ZorGameProgram, CloseWithUnsavableDataFileReportsItAndStillEnds) {
    Program p;
    p.Start();
    const WindowInfo window = p.WaitForLauncher();
    // The file is damaged only once the launcher is up, so the start meets a good file and just
    // the save on closing meets the bad one.
    WriteFile(p.dir / "bin/qd.dat", "damaged while running");

    p.ClickControl(window, "btnClose");
    // The report carries the same title as the launcher, so two windows are found while both are
    // open.
    ASSERT_TRUE(WaitUntil([&] { return FindWindows(kTitle).size() == 2; })) << "the error report";
    std::optional<Accessible> ok;
    ASSERT_TRUE(WaitUntil([&] {
        ok = FindAccessible(AccessibleTree(), "push button", "OK");
        return ok.has_value();
    }));
    EXPECT_TRUE(p.process->Running()) << "the report is modal";
    // The accessible's position is used as it is, without adding a window's origin as ClickControl
    // does.
    Click(ok->x + ok->width / 2, ok->y + ok->height / 2);
    const auto status = p.process->WaitForExit();
    ASSERT_TRUE(status) << p.process->Output();
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(ReadFile(p.dir / "bin/qd.dat"), "damaged while running");
}

TEST(ZorGameProgram, PageButtonOpensItsAddressThroughTheDesktopOpener) {
    Program p;
    p.Start();
    const WindowInfo window = p.WaitForLauncher();
    ASSERT_TRUE(p.WaitForLoginPage()) << p.process->Output();
    // The button must be enabled before the click, or the click would open nothing and the wait
    // for the record would run out.
    ASSERT_TRUE(WaitUntil([&] {
        const auto button = FindAccessible(AccessibleTree(), "push button", "商城");
        return button && button->HasState("enabled");
    }));

    p.ClickControl(window, "btnMall");
    EXPECT_EQ(p.WaitForRecord(p.dir / "xdg-open.args"), Program::PayAddress() + "\n");
    EXPECT_TRUE(p.process->Running()) << "a page button leaves the launcher open";
}

TEST(ZorGameProgram, SecondStartLeavesTheRunningLauncherAlone) {
    Program p;
    p.Start();
    p.WaitForLauncher();
    ChildProcess second({p.dir / "ZorGame"},
                        {{"ZOR_UPDATE_SERVER_BASE_URL", p.server.BaseUrl()}, {"ZOR_TEST_ALLOW_UNSIGNED_UPDATES", "1"}},
                        p.dir.path());
    const auto status = second.WaitForExit();
    ASSERT_TRUE(status) << second.Output();
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(p.process->Running());
    EXPECT_EQ(FindWindows(kTitle).size(), 1u);
    // One request for the manifest in all means that the second launcher ended before asking the
    // server for it.
    const auto requests = p.server.Requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "/xml/update/qd.xml"), 1);
}

TEST(ZorGameProgram, SecondStartRaisesTheFirstWindowThroughTheManager) {
    if (!UnderWindowManager()) GTEST_SKIP() << "a window manager's activation";
    Program p;
    p.Start();
    const WindowInfo launcher = p.WaitForLauncher();
    Backdrop other;
    // Another window is made active first; otherwise the launcher might be active already and the
    // last check would pass without any raising.
    FocusWindow(XidOf(other.Window()));
    ASSERT_TRUE(WaitUntil([&] { return ActiveWindow() == XidOf(other.Window()); }));
    ChildProcess second({p.dir / "ZorGame"}, {{"ZOR_UPDATE_SERVER_BASE_URL", p.server.BaseUrl()}}, p.dir.path());
    const auto status = second.WaitForExit();
    ASSERT_TRUE(status) << second.Output();
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(WaitUntil([&] { return ActiveWindow() == launcher.id; })) << p.process->Output();
    EXPECT_EQ(FindWindows(kTitle).size(), 1u);
}

TEST(ZorGameProgram, ClosedByTheManagerEndsWithoutSaving) {
    if (!UnderWindowManager()) GTEST_SKIP() << "a window manager's close";
    Program p;
    p.Start();
    const WindowInfo launcher = p.WaitForLauncher();
    ASSERT_TRUE(p.WaitForLoginPage()) << p.process->Output();
    CloseWindow(launcher.id);
    const auto status = p.process->WaitForExit();
    ASSERT_TRUE(status) << p.process->Output();
    EXPECT_EQ(*status, 0) << p.process->Output();
    EXPECT_TRUE(FindWindows(kTitle).empty());
    // Still text, so nothing was saved, unlike a close through the launcher's own button.
    EXPECT_FALSE(IsBinaryXml(p.dir / "bin/qd.dat")) << "the data file was saved";
}

// The version check reads the installed game executable, which has no ".exe" on Linux.
TEST(ZorGameProgram, VersionCheckComparesTheInstalledGameExecutable) {
    struct Case {
        const char* what;
        const char* serverVersion;
        bool installs;
    };
    const Case cases[] = {
        {"newer on the server", "1.0.0.7", true},
        {"the installed version", "1.0.0.6", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Program p;
        p.server.Put("/xml/update/qd.xml", Manifest("true", c.serverVersion, 0, p.server.BaseUrl() + "setup.exe"));
        p.server.Put("/setup.exe", "the installer");
        // The script's echo ends its line with a newline, which is what WaitForRecord looks for.
        WriteFile(p.dir / "bin/install.bat", "#!/bin/sh\necho ran > '" + (p.dir / "install.ran") + "'\n");
        p.Start();
        p.WaitForLauncher();
        if (c.installs) {
            EXPECT_EQ(p.WaitForRecord(p.dir / "install.ran"), "ran\n") << p.process->Output();
            EXPECT_EQ(ReadFile(p.dir / "temp/霁岩安装包.exe"), "the installer");
        } else {
            // The login page comes after the version check, so once it is complete a missing
            // installer request means that none was made.
            ASSERT_TRUE(p.WaitForLoginPage()) << p.process->Output();
            const auto requests = p.server.Requests();
            EXPECT_EQ(std::count(requests.begin(), requests.end(), "/setup.exe"), 0);
        }
        // The launcher may still be open here. Waiting after the kill makes sure it is gone before
        // its folder is, and before the next case starts another one.
        p.process->Kill();
        p.process->WaitForExit();
    }
}

// The operator file an update delivers beside the program.
TEST(ZorGameProgram, DeliveredOperatorFileIsMergedOrLeftForTheNextStart) {
    struct Case {
        const char* what;
        std::string delivered;
        bool merged;
    };
    const Case cases[] = {
        {"a new operator", R"(<?xml version="1.0"?><update><operator name="双线三区" url="sx3"/></update>)", true},
        {"not XML", "this is not an operator file", false},
        {"no operator element", R"(<?xml version="1.0"?><update/>)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Program p;
        // The delivered file lies beside the program, while the launcher's own list of the same
        // name is in "bin".
        WriteFile(p.dir / "qd.dat", c.delivered);
        const std::string before = ReadFile(p.dir / "bin/qd.dat");
        p.Start();
        p.WaitForLauncher();
        // The files are checked without polling, which relies on the merge being finished by the
        // time the launcher's window is shown.
        if (c.merged) {
            EXPECT_FALSE(platform::FileExists(p.dir / "qd.dat"));
            TOperatorList list;
            ASSERT_EQ(LoadOperatorList(p.dir / "bin/qd.dat", list), TOperatorListOutcome::Loaded);
            EXPECT_EQ(list.Keys, (std::vector<std::string>{"dx1", "wt2", "sx3"}));
            // The new operator is appended and becomes the selected one: with "dx1" at 0 and "wt2"
            // at 1, "sx3" gets index 2.
            EXPECT_EQ(list.Default, 2);
            // The merged operator is the one the launcher asks the server about.
            EXPECT_TRUE(WaitUntil([&] {
                const auto r = p.server.Requests();
                return std::find(r.begin(), r.end(), "/xml/sx3.xml") != r.end();
            }));
        } else {
            // A file that cannot be merged stays byte for byte, and so does the launcher's own
            // list; only the output tells of it.
            EXPECT_EQ(ReadFile(p.dir / "qd.dat"), c.delivered);
            EXPECT_EQ(ReadFile(p.dir / "bin/qd.dat"), before);
            EXPECT_NE(p.process->Output().find("ZorGame: qd.dat not merged: "), std::string::npos)
                << p.process->Output();
        }
        p.process->Kill();
        p.process->WaitForExit();
    }
}

}  // namespace
}  // namespace zor::launcher
