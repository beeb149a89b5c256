// The game shell as a whole program on the bench: started from a program folder of its
// own, it shows the address of its command line with the session the launcher's page
// left in the shared web data, and when it ends it starts the companion program beside
// it, once, whatever closed its window.
#include "launcher/util/FileVersion.h"
#include "tests/gui/GuiBench.h"
#include "ShellTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zor::shell {
namespace {

using namespace zor::test::gui;
using zor::test::HttpServer;
using zor::test::shell::CloseLikeTheWindowManager;

namespace fs = std::filesystem;

constexpr const char* kTitle = "霁岩 - ";

std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A script that appends its name and argument count to `record` each time it runs.
void WriteRecorder(const std::string& path, const std::string& record) {
    std::ofstream(path) << "#!/bin/sh\necho \"$(basename \"$0\") $#\" >> '" << record << "'\n";
    ::chmod(path.c_str(), 0755);
}

class ShellProgramTest : public testing::Test {
protected:
    void SetUp() override {
        // The shell's own folder, with a blank in its name, and a copy of the program.
        fs::create_directory(programFolder_ / "with blank");
        program_ = programFolder_ / "with blank/qdgame";
        fs::copy_file(ZOR_QDGAME, program_);
        ::chmod(program_.c_str(), 0755);
        record_ = programFolder_ / "record.txt";
        // A companion in the current directory must never be the one started.
        WriteRecorder(currentFolder_ / "澜川", currentFolder_ / "record.txt");
        WriteRecorder(currentFolder_ / "澜川.exe", currentFolder_ / "record.txt");
        server_.Put("/game", "<!doctype html><html><body style='background:#2050a0'>game</body></html>");
        server_.Put("/closing", R"(<!doctype html><html><body>
            <script>addEventListener('load', () => setTimeout(() => window.close(), 50));</script></body></html>)");
    }

    // Places the recording companion beside the shell, as "澜川" (the ".exe" rule finds it).
    void PlaceCompanion() { WriteRecorder(programFolder_ / "with blank/澜川", record_); }

    std::unique_ptr<ChildProcess> StartShell(std::vector<std::string> args,
                                             std::map<std::string, std::string> extraEnv = {}) {
        args.insert(args.begin(), program_);
        return std::make_unique<ChildProcess>(args, std::move(extraEnv), currentFolder_.path());
    }

    // After the shell has ended: the companion's runs, once the first has been recorded
    // (with a short grace for a second one that must not come).
    std::vector<std::string> CompanionRuns(bool expectAny) {
        if (expectAny) {
            EXPECT_TRUE(WaitUntil([&] { return !Lines(record_).empty(); }));
        }
        WaitUntil([&] { return Lines(record_).size() > 1; }, std::chrono::seconds(2));
        return Lines(record_);
    }

    TempFolder programFolder_;
    TempFolder currentFolder_;
    std::string program_;
    std::string record_;
    HttpServer server_;
};

TEST_F(ShellProgramTest, ProgramCarriesItsOwnVersion) {
    EXPECT_EQ(launcher::GetFileVersionString(program_), "1.0.0.1");
}

TEST_F(ShellProgramTest, PageClosingItsWindowEndsTheShellAndStartsTheCompanionOnce) {
    PlaceCompanion();
    auto shell = StartShell({server_.Url("/closing")});
    const auto status = shell->WaitForExit();
    ASSERT_TRUE(status.has_value()) << shell->Output();
    EXPECT_EQ(*status, 0) << shell->Output();
    EXPECT_EQ(CompanionRuns(true), std::vector<std::string>{"澜川 0"});
    EXPECT_FALSE(fs::exists(currentFolder_ / "record.txt"));
}

TEST_F(ShellProgramTest, ClosedByTheWindowManagerStartsTheCompanionOnce) {
    PlaceCompanion();
    auto shell = StartShell({server_.Url("/game")});
    const auto window = WaitForWindow(kTitle);
    ASSERT_TRUE(window.has_value()) << shell->Output();
    ASSERT_TRUE(WaitUntil([&] { return !server_.Requests("/game").empty(); }));
    CloseWindow(window->id); // through the manager when there is one
    const auto status = shell->WaitForExit();
    ASSERT_TRUE(status.has_value()) << shell->Output();
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(CompanionRuns(true), std::vector<std::string>{"澜川 0"});
    EXPECT_FALSE(fs::exists(currentFolder_ / "record.txt"));
}

TEST_F(ShellProgramTest, WithoutTheCompanionTheShellJustEnds) {
    auto shell = StartShell({server_.Url("/closing")});
    const auto status = shell->WaitForExit();
    ASSERT_TRUE(status.has_value()) << shell->Output();
    EXPECT_EQ(*status, 0) << shell->Output();
    EXPECT_TRUE(CompanionRuns(false).empty());
    EXPECT_FALSE(fs::exists(currentFolder_ / "record.txt"));
}

// Web data that cannot be made (a file where a folder must be): the shell says why on its
// standard error, shows no window, ends with a failure status and, as after every start,
// starts the companion once.
TEST_F(ShellProgramTest, WebDataThatCannotBeMadeIsReportedAndTheCompanionStillStarts) {
    struct Case {
        const char* name;
        const char* variable;
        std::string value;   // relative to the temporary folder
        std::string blocker; // the file in the way, relative to it
    };
    const Case cases[] = {
        {"data home is a file", "XDG_DATA_HOME", "data", "data"},
        {"data folder is a file", "XDG_DATA_HOME", "data", "data/zor"},
        {"cache home is a file", "XDG_CACHE_HOME", "cache", "cache"},
    };
    PlaceCompanion();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        fs::create_directories(fs::path(folder / c.blocker).parent_path());
        std::ofstream(folder / c.blocker) << "in the way\n";
        fs::remove(record_);
        auto shell = StartShell({server_.Url("/game")}, {{c.variable, folder / c.value}});
        const auto status = shell->WaitForExit();
        ASSERT_TRUE(status.has_value()) << shell->Output();
        EXPECT_NE(*status, 0) << shell->Output();
        const std::string output = shell->Output();
        EXPECT_NE(output.find("qdgame: "), std::string::npos) << output;
        EXPECT_NE(output.find(folder / c.value), std::string::npos) << output;
        EXPECT_EQ(output.find("terminate"), std::string::npos) << output;
        EXPECT_EQ(CompanionRuns(true), std::vector<std::string>{"澜川 0"});
        EXPECT_TRUE(server_.Requests("/game").empty());
        EXPECT_TRUE(FindWindows(kTitle).empty());
    }
}

// The player logs in on the launcher's page in one process; the game, in the next, sends
// the session cookie with its very first request. The address arrives unchanged among
// flags of both kinds.
TEST_F(ShellProgramTest, SessionOfTheLauncherPageGoesWithTheFirstRequest) {
    server_.Put("/login", "<!doctype html><html><body>logged in</body></html>", HttpServer::kHtml,
                {{"Set-Cookie", "zor_session=abc123; Path=/; Max-Age=86400"}});
    server_.Put("/play_for_zor_pc_client", "<!doctype html><html><body>game</body></html>");
    ChildProcess login({ZOR_LOGIN_PAGE_VISIT, server_.Url("/login")});
    const auto loginStatus = login.WaitForExit();
    ASSERT_TRUE(loginStatus.has_value()) << login.Output();
    ASSERT_EQ(*loginStatus, 0) << login.Output();

    const std::string target = "/play_for_zor_pc_client?user=7&zone=2&key=a%20b";
    auto shell = StartShell({"-x", server_.Url(target), "/x"});
    ASSERT_TRUE(WaitUntil([&] { return !server_.Requests("/play_for_zor_pc_client").empty(); })) << shell->Output();
    const auto first = server_.Requests("/play_for_zor_pc_client").front();
    EXPECT_EQ(first.target, target);
    EXPECT_NE(first.Header("Cookie").find("zor_session=abc123"), std::string::npos)
        << "Cookie: " << first.Header("Cookie");

    const auto window = WaitForWindow(kTitle);
    ASSERT_TRUE(window.has_value());
    CloseLikeTheWindowManager(window->id);
    EXPECT_TRUE(shell->WaitForExit().has_value());
}

} // namespace
} // namespace zor::shell
