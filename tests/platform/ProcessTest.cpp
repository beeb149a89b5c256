#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Process.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>

namespace {

using namespace zor::platform;
using zor::test::ReadText;
using zor::test::ScopedEnv;
using zor::test::TempDir;
using zor::test::WaitForFile;
using zor::test::WriteText;

// A script that writes its arguments after the first, one per line, to the file named by
// its first argument (into a temporary first, so the file appears complete).
constexpr const char* kEchoBody =
    "out=\"$1\"; shift\n"
    "printf '%s\\n' \"$@\" > \"$out.part\" && mv \"$out.part\" \"$out\"\n";

void WriteScript(const std::string& path, bool executable, bool shebang, const std::string& body = kEchoBody) {
    WriteText(path, (shebang ? "#!/bin/sh\n" : "") + body);
    ::chmod(path.c_str(), executable ? 0755 : 0644);
}

// A folder inside the program directory, for the lookups that start there.
class ProgramSubdir {
public:
    explicit ProgramSubdir(const std::string& tag)
        : name_("zor-test-" + tag + "-" + std::to_string(::getpid())), path_(ProgramDirectory() + name_ + "/") {
        EXPECT_TRUE(ForceDirectories(path_));
    }
    ~ProgramSubdir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& name() const { return name_; }
    const std::string& path() const { return path_; }

private:
    std::string name_;
    std::string path_;
};

// ---------------------------------------------------------------------------------------
// Lookup
// ---------------------------------------------------------------------------------------
TEST(Process, ResolveProgramLooksInProgramDirectoryThenPath) {
    TempDir root;
    const std::string prog = root / "prog/";
    const std::string path1 = root / "path1/";
    const std::string path2 = root / "path2/";
    ASSERT_TRUE(ForceDirectories(prog + "bin") && ForceDirectories(path1) && ForceDirectories(path2));
    WriteScript(prog + "tool", false, false);
    WriteScript(prog + "bin/install.bat", false, false);
    WriteScript(prog + "qdgame", true, true);
    WriteScript(path1 + "tool", true, true);
    WriteScript(path1 + "other", false, true);  // not executable: skipped on PATH
    WriteScript(path2 + "other", true, true);
    WriteScript(path2 + "game", true, true);
    WriteScript(path2 + "both.exe", true, true);
    WriteScript(path2 + "both", true, true);
    const std::string searchPath = "relative/dir::" + path1 + ":" + path2;

    const struct {
        std::string name;
        std::string expected;
    } cases[] = {
        {"tool", prog + "tool"},  // program directory first, even if not executable
        {"bin\\install.bat", prog + "bin/install.bat"},
        {"bin/install.bat", prog + "bin/install.bat"},
        {"qdgame.exe", prog + "qdgame"},
        {"qdgame.EXE", prog + "qdgame"},
        {"QDGAME.EXE", ""},  // only the suffix is case-blind; names are not
        {"other", path2 + "other"},
        {"game.exe", path2 + "game"},
        {"both.exe", path2 + "both.exe"},  // present with ".exe": taken as it is
        {path2 + "game.Exe", path2 + "game"},
        {"missing", ""},
        {"missing.exe", ""},
        {"bin\\missing.bat", ""},
        {"bin", ""},  // a folder is no program
        {".exe", ""},
        {"", ""},
        {"bin\\", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResolveProgram(c.name, prog, searchPath.c_str()), c.expected) << "name: " << c.name;
    }
    EXPECT_EQ(ResolveProgram("tool", prog, nullptr), prog + "tool");
    EXPECT_EQ(ResolveProgram("game", "", searchPath.c_str()), path2 + "game");
}

// ---------------------------------------------------------------------------------------
// Starting
// ---------------------------------------------------------------------------------------
TEST(Process, ArgumentsArriveLiterallyWithoutAShell) {
    TempDir dir;
    WriteScript(dir / "echo.sh", true, true);
    const std::string out = dir / "out";
    const std::string trap = "$(touch " + dir.path() + "pwned); rm -rf " + dir.path() + "; `touch " + dir.path() + "pwned2`";
    const std::string line = "\"" + dir.path() + "echo.sh\" " + out + " \"" + trap + "\" 'single' a\\\"b * \"x y\"";
    ASSERT_TRUE(RunCommandLine(line, ShowMode::Hidden));
    ASSERT_TRUE(WaitForFile(out));
    EXPECT_EQ(ReadText(out), trap + "\n'single'\na\"b\n*\nx y\n");
    EXPECT_FALSE(FileExists(dir / "pwned"));
    EXPECT_FALSE(FileExists(dir / "pwned2"));
}

TEST(Process, BatchFileRunsWithShellFromProgramDirectory) {
    ProgramSubdir sub("bat");
    TempDir dir;
    ASSERT_TRUE(ForceDirectories(sub.path() + "bin"));
    // Neither executable nor a "#!" script: run as "/bin/sh file args".
    WriteScript(sub.path() + "bin/install.bat", false, false);
    const std::string out = dir / "out";
    ASSERT_TRUE(RunCommandLine(sub.name() + "\\bin\\install.bat " + out + " \"a;b\" $HOME", ShowMode::Hidden));
    ASSERT_TRUE(WaitForFile(out));
    EXPECT_EQ(ReadText(out), "a;b\n$HOME\n");
}

TEST(Process, ExeSuffixFallsBackToNameWithout) {
    TempDir dir;
    WriteScript(dir / "tool", true, true);
    const std::string out1 = dir / "out1";
    ASSERT_TRUE(RunCommandLine(dir.path() + "tool.EXE " + out1 + " abs", ShowMode::Hidden));
    ASSERT_TRUE(WaitForFile(out1));
    EXPECT_EQ(ReadText(out1), "abs\n");

    ScopedEnv path("PATH", dir.path() + ":/usr/bin:/bin");
    const std::string out2 = dir / "out2";
    ASSERT_TRUE(RunCommandLine("tool.exe " + out2 + " onpath", ShowMode::Hidden));
    ASSERT_TRUE(WaitForFile(out2));
    EXPECT_EQ(ReadText(out2), "onpath\n");
}

TEST(Process, ProgramDirectoryComesBeforePath) {
    TempDir dir;
    const std::string name = "zor-lookup-" + std::to_string(::getpid());
    const std::string inProgramDir = ProgramDirectory() + name;
    WriteScript(inProgramDir, true, true, "printf programdir > \"$1.part\" && mv \"$1.part\" \"$1\"\n");
    WriteScript(dir / name, true, true, "printf path > \"$1.part\" && mv \"$1.part\" \"$1\"\n");
    ScopedEnv path("PATH", dir.path() + ":/usr/bin:/bin");
    const std::string out = dir / "out";
    const bool started = RunCommandLine(name + " " + out, ShowMode::Hidden);
    const bool arrived = started && WaitForFile(out);
    EXPECT_TRUE(DeleteFile(inProgramDir));
    ASSERT_TRUE(arrived);
    EXPECT_EQ(ReadText(out), "programdir");
}

TEST(Process, HiddenUsesDevNullAndShownInherits) {
    TempDir dir;
    WriteScript(dir / "where.sh", true, true,
                "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                "printf '%s\\n' \"$fds\" > \"$1.part\"; mv \"$1.part\" \"$1\"\n");
    ASSERT_TRUE(RunCommandLine(dir.path() + "where.sh " + dir.path() + "hidden", ShowMode::Hidden));
    ASSERT_TRUE(WaitForFile(dir / "hidden"));
    EXPECT_EQ(ReadText(dir / "hidden"), "/dev/null\n/dev/null\n/dev/null\n");

    // Shown: the program gets our standard output (redirected to a file for the test).
    const int saved = ::dup(STDOUT_FILENO);
    const int file = ::open((dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, STDOUT_FILENO);
    const bool started = RunCommandLine(dir.path() + "where.sh " + dir.path() + "shown", ShowMode::Shown);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(file);
    ASSERT_TRUE(started);
    ASSERT_TRUE(WaitForFile(dir / "shown"));
    const std::string shown = ReadText(dir / "shown");
    EXPECT_NE(shown.find(dir.path() + "stdout\n"), std::string::npos) << shown;
}

TEST(Process, LeavesNoChildBehind) {
    TempDir dir;
    WriteScript(dir / "echo.sh", true, true);
    ASSERT_TRUE(RunCommandLine(dir.path() + "echo.sh " + dir.path() + "out x", ShowMode::Hidden));
    // The intermediate process is already reaped and the program is not our child.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    ASSERT_TRUE(WaitForFile(dir / "out"));
}

TEST(Process, FailureToStartIsReported) {
    TempDir dir;
    WriteText(dir / "fake-elf", std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(100, '\0'));
    ::chmod((dir / "fake-elf").c_str(), 0755);  // executable but not a valid program
    WriteText(dir / "plain-elf", std::string("\x7f" "ELF", 4));
    ::chmod((dir / "plain-elf").c_str(), 0644);  // a binary without the executable bit
    const std::string cases[] = {
        "",
        "   ",
        "\"\" arg",
        dir.path() + "missing",
        dir.path() + "missing.exe",
        "zor-no-such-program-anywhere",
        dir.path(),
        dir.path() + "fake-elf",
        dir.path() + "plain-elf",
    };
    for (const std::string& line : cases) {
        EXPECT_FALSE(RunCommandLine(line, ShowMode::Hidden)) << "command line: [" << line << "]";
    }
    EXPECT_FALSE(StartProcess({}, ShowMode::Hidden));
}

} // namespace

namespace {

// The status of a watched program arrives on its pipe, whatever it ends with; the program
// is still not our child. One that cannot start gives no pipe.
TEST(Process, WatchedProgramReportsItsEnd) {
    TempDir dir;
    WriteText(dir / "script.bat", "exit \"$1\"\n"); // a script without the executable bit: run by /bin/sh
    const struct {
        const char* what;
        std::vector<std::string> argv;
        int status; // as the shell sets it
    } cases[] = {
        {"success", {dir / "script.bat", "0"}, 0},
        {"failure status", {dir / "script.bat", "3"}, 3},
        {"killed", {"/bin/sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int fd = -1;
        ASSERT_TRUE(StartWatchedProcess(c.argv, ShowMode::Hidden, fd));
        errno = 0;
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
        int status = -1;
        ASSERT_EQ(::read(fd, &status, sizeof status), static_cast<ssize_t>(sizeof status));
        ::close(fd);
        const int shellStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        EXPECT_EQ(shellStatus, c.status);
    }
    int fd = -1;
    EXPECT_FALSE(StartWatchedProcess({dir / "missing"}, ShowMode::Hidden, fd));
    EXPECT_EQ(fd, -1);
}

// While the program runs, nothing of ours holds the caller's descriptors: a pipe the caller
// closes reads as closed at once (a display or bus connection ends with the caller).
TEST(Process, WatcherHoldsNoneOfTheCallersDescriptors) {
    TempDir dir;
    int caller[2];
    ASSERT_EQ(::pipe(caller), 0);  // inheritable on purpose
    const std::string flag = dir / "flag";
    int fd = -1;
    ASSERT_TRUE(StartWatchedProcess({"/bin/sh", "-c", "while [ ! -e \"$0\" ]; do sleep 0.05; done", flag},
                                    ShowMode::Hidden, fd));
    ::close(caller[1]);
    pollfd closed{caller[0], POLLIN, 0};
    const int ready = ::poll(&closed, 1, 60000);
    WriteText(flag, "");  // the program ends whatever the outcome
    ASSERT_EQ(ready, 1) << "another process still holds the pipe";
    char byte;
    EXPECT_EQ(::read(caller[0], &byte, 1), 0);
    ::close(caller[0]);
    int status = -1;
    ASSERT_EQ(::read(fd, &status, sizeof status), static_cast<ssize_t>(sizeof status));
    ::close(fd);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
