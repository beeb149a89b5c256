// The game shell's rules without a display: the command line, the key rule and the
// frame's accelerator table, the web view's geometry and the companion program.
#include "platform/CommandLine.h"
#include "shell/ShellCommandLine.h"
#include "shell/ShellExit.h"
#include "shell/ShellGeometry.h"
#include "shell/ShellKeys.h"
#include "tests/platform/TestSupport.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <tuple>

namespace zor::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------
// Command line
// ---------------------------------------------------------------------------------------

struct CommandLineCase {
    // Starts with the program's own name, which must not count as a plain argument: a bare
    // "qdgame.exe" has to give an empty URL.
    const char* commandLine;  // as the launcher writes it
    // The expected URL, empty when no plain argument is given or when the last one is itself
    // empty.
    const char* url;
};

// Each case goes through both steps, splitting and then parsing, so a wrong result can come from
// either one.
class CommandLineTest : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, LastPlainArgumentIsTheUrl) {
    // The launcher's line is split by the Windows rules before the shell sees it.
    const auto args = platform::SplitCommandLine(GetParam().commandLine);
    // A new object for each case, because a line without a plain argument leaves URL as it was
    // constructed and the test expects that to be empty.
    CShellCommandLineInfo info;
    ParseCommandLine(info, args);
    EXPECT_EQ(info.URL, GetParam().url);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLineTest,
    testing::Values(
        CommandLineCase{"qdgame.exe http://127.0.0.1:8080/play?user=7&key=a%20b&zone=2_for_zor_pc_client",
                        "http://127.0.0.1:8080/play?user=7&key=a%20b&zone=2_for_zor_pc_client"},
        CommandLineCase{"qdgame.exe http://one/ http://two/", "http://two/"},
        CommandLineCase{"qdgame.exe http://game/ -x /x", "http://game/"},
        CommandLineCase{"qdgame.exe -x http://game/ /x", "http://game/"},
        CommandLineCase{"qdgame.exe -http://flag/ /http://other/", ""},
        CommandLineCase{"qdgame.exe \"http://game/a page?x=1 2\"", "http://game/a page?x=1 2"},
        CommandLineCase{"qdgame.exe http://game/a page", "page"},
        CommandLineCase{"\"C:\\Program Files\\Zor\\qdgame.exe\" http://game/", "http://game/"},
        CommandLineCase{"qdgame.exe http://game/ \"\"", ""},
        CommandLineCase{"qdgame.exe", ""},
        CommandLineCase{"qdgame.exe    ", ""}));

TEST(CommandLine, FlagsArriveWithoutTheirFirstCharacterAndChangeNothing) {
    // Overrides the virtual hook that ParseCommandLine calls once per argument, so the test sees
    // exactly what the parser passes on.
    struct Recorder : CShellCommandLineInfo {
        // The text, whether it was a flag, and whether it was the last argument, in the order of
        // the calls.
        std::vector<std::tuple<std::string, bool, bool>> seen;
        void ParseParam(const char* param, bool flag, bool last) override {
            seen.emplace_back(param, flag, last);
            // The base class is what stores the URL; without this call the check of info.URL below
            // would fail.
            CShellCommandLineInfo::ParseParam(param, flag, last);
        }
    } info;
    // The first element is the program name and is not reported. A lone "-" is still a flag, with
    // empty text, and "--y" loses one dash and arrives as "-y".
    ParseCommandLine(info, {"qdgame", "/x", "http://game/", "-", "--y"});
    // The last mark follows position alone: it is set for "--y" although that is a flag, and the
    // address in second place does not get it.
    const std::vector<std::tuple<std::string, bool, bool>> expected{
        {"x", true, false}, {"http://game/", false, false}, {"", true, false}, {"-y", true, true}};
    EXPECT_EQ(info.seen, expected);
    EXPECT_EQ(info.URL, "http://game/");
}

// ---------------------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------------------

struct KeyCase {
    // Becomes part of the test's name, so it must be unique within its list and made of letters,
    // digits or underscores, as googletest demands.
    const char* name;
    // A GDK key value, which differs between cases of a letter: Ctrl+Shift+Z is listed with
    // GDK_KEY_Z, not GDK_KEY_z.
    unsigned keyval;
    // The modifiers held when the key goes down; for a modifier key itself, its own bit may be
    // absent (Ctrl) or present (RightCtrlWithCtrlDown).
    unsigned modifiers;
};

// Replaces googletest's default numeric suffix, so a failure names the key instead of an index.
std::string KeyName(const testing::TestParamInfo<KeyCase>& info) { return info.param.name; }

// Two fixtures without code of their own, because googletest ties a value list to a fixture: each
// list then runs only against the test with its expectation.
class OfferedKeyTest : public testing::TestWithParam<KeyCase> {};
class NotOfferedKeyTest : public testing::TestWithParam<KeyCase> {};

TEST_P(OfferedKeyTest, IsOfferedToTheWebView) {
    EXPECT_TRUE(IsOfferedToControl(GetParam().keyval, GetParam().modifiers));
}

TEST_P(NotOfferedKeyTest, IsNotOfferedToTheWebView) {
    EXPECT_FALSE(IsOfferedToControl(GetParam().keyval, GetParam().modifiers));
}

// With Ctrl, only the editing keys and the Ctrl keys themselves are listed here. The function keys
// start at F13; F12 is in the other list.
INSTANTIATE_TEST_SUITE_P(
    Keys, OfferedKeyTest,
    testing::Values(KeyCase{"CtrlC", GDK_KEY_c, kControlMask}, KeyCase{"CtrlX", GDK_KEY_x, kControlMask},
                    KeyCase{"CtrlV", GDK_KEY_v, kControlMask}, KeyCase{"CtrlZ", GDK_KEY_z, kControlMask},
                    KeyCase{"CtrlShiftZ", GDK_KEY_Z, kControlMask | kShiftMask},
                    KeyCase{"CtrlInsert", GDK_KEY_Insert, kControlMask},
                    KeyCase{"CtrlKeypadInsert", GDK_KEY_KP_Insert, kControlMask},
                    KeyCase{"ShiftInsert", GDK_KEY_Insert, kShiftMask},
                    KeyCase{"ShiftDelete", GDK_KEY_Delete, kShiftMask}, KeyCase{"Ctrl", GDK_KEY_Control_L, 0},
                    KeyCase{"RightCtrlWithCtrlDown", GDK_KEY_Control_R, kControlMask},
                    KeyCase{"Letter", GDK_KEY_q, 0}, KeyCase{"ShiftLetter", GDK_KEY_Q, kShiftMask},
                    KeyCase{"Digit", GDK_KEY_7, 0}, KeyCase{"Left", GDK_KEY_Left, 0}, KeyCase{"Down", GDK_KEY_Down, 0},
                    KeyCase{"Tab", GDK_KEY_Tab, 0}, KeyCase{"ShiftTab", GDK_KEY_ISO_Left_Tab, kShiftMask},
                    KeyCase{"Backspace", GDK_KEY_BackSpace, 0}, KeyCase{"Delete", GDK_KEY_Delete, 0},
                    KeyCase{"Space", GDK_KEY_space, 0}, KeyCase{"F13", GDK_KEY_F13, 0},
                    KeyCase{"Menu", GDK_KEY_Menu, 0}),
    KeyName);

// Pairs with the list above mark the borders of the rule. Alt withdraws a key that is otherwise
// offered: Ctrl+C is offered, Alt+Ctrl+C is not. Ctrl does the same to Down, and Enter and Escape
// are held back even without modifiers. A key moved from one list to the other changes what the
// page's editing can do.
INSTANTIATE_TEST_SUITE_P(
    Keys, NotOfferedKeyTest,
    testing::Values(KeyCase{"CtrlA", GDK_KEY_a, kControlMask}, KeyCase{"CtrlF", GDK_KEY_f, kControlMask},
                    KeyCase{"CtrlN", GDK_KEY_n, kControlMask}, KeyCase{"CtrlP", GDK_KEY_p, kControlMask},
                    KeyCase{"CtrlR", GDK_KEY_r, kControlMask}, KeyCase{"CtrlShiftN", GDK_KEY_N, kControlMask | kShiftMask},
                    KeyCase{"CtrlEnter", GDK_KEY_Return, kControlMask}, KeyCase{"Enter", GDK_KEY_Return, 0},
                    KeyCase{"KeypadEnter", GDK_KEY_KP_Enter, 0}, KeyCase{"Escape", GDK_KEY_Escape, 0},
                    KeyCase{"F1", GDK_KEY_F1, 0}, KeyCase{"F5", GDK_KEY_F5, 0}, KeyCase{"F6", GDK_KEY_F6, 0},
                    KeyCase{"ShiftF6", GDK_KEY_F6, kShiftMask}, KeyCase{"F11", GDK_KEY_F11, 0},
                    KeyCase{"F12", GDK_KEY_F12, 0}, KeyCase{"CtrlShiftWithCtrlDown", GDK_KEY_Shift_L, kControlMask},
                    KeyCase{"CtrlDown", GDK_KEY_Down, kControlMask}, KeyCase{"AltA", GDK_KEY_a, kAltMask},
                    KeyCase{"AltCtrlC", GDK_KEY_c, kAltMask | kControlMask},
                    KeyCase{"AltBackspace", GDK_KEY_BackSpace, kAltMask}, KeyCase{"AltF4", GDK_KEY_F4, kAltMask},
                    KeyCase{"AltLeft", GDK_KEY_Left, kAltMask}),
    KeyName);

TEST(FrameAccelerators, TableTranslatesItsKeysExactly) {
    struct Case {
        unsigned keyval, modifiers;
        std::optional<unsigned> command;
    };
    // Both cases of C and both Delete keys are listed because each has its own key value and must
    // still give the same command. A key without an entry, or with the wrong modifiers, gives
    // nullopt.
    const Case cases[] = {
        {GDK_KEY_c, kControlMask, ID_EDIT_COPY},
        {GDK_KEY_C, kControlMask, ID_EDIT_COPY},
        {GDK_KEY_v, kControlMask, ID_EDIT_PASTE},
        {GDK_KEY_BackSpace, kAltMask, ID_EDIT_UNDO},
        {GDK_KEY_Delete, kShiftMask, ID_EDIT_CUT},
        {GDK_KEY_KP_Delete, kShiftMask, ID_EDIT_CUT},
        {GDK_KEY_F6, 0, ID_NEXT_PANE},
        {GDK_KEY_F6, kShiftMask, ID_PREV_PANE},
        {GDK_KEY_Insert, kControlMask, ID_EDIT_COPY},
        {GDK_KEY_Insert, kShiftMask, ID_EDIT_PASTE},
        {GDK_KEY_x, kControlMask, ID_EDIT_CUT},
        {GDK_KEY_z, kControlMask, ID_EDIT_UNDO},
        // Modifiers must match exactly; other state bits (Num Lock) do not count.
        {GDK_KEY_c, kControlMask | kShiftMask, std::nullopt},
        {GDK_KEY_F6, kControlMask, std::nullopt},
        {GDK_KEY_F6, 1u << 4 /* Num Lock */, ID_NEXT_PANE},
        {GDK_KEY_BackSpace, 0, std::nullopt},
        {GDK_KEY_c, 0, std::nullopt},
        {GDK_KEY_F5, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        // std::hex stays in force for the rest of the stream, so the modifiers are printed in
        // hexadecimal too.
        EXPECT_EQ(TranslateFrameAccelerator(c.keyval, c.modifiers), c.command)
            << "key " << std::hex << c.keyval << " modifiers " << c.modifiers;
    }
}

// Of the table, only the keys the view does not offer to the web view ever reach the
// frame: F6, Shift+F6 and Alt+Backspace. The rest are the web view's own.
TEST(FrameAccelerators, OnlyF6ShiftF6AndAltBackspaceGetPastTheView) {
    const unsigned keys[] = {GDK_KEY_a, GDK_KEY_c, GDK_KEY_v, GDK_KEY_x, GDK_KEY_z, GDK_KEY_n, GDK_KEY_Insert,
                             GDK_KEY_Delete, GDK_KEY_BackSpace, GDK_KEY_Return, GDK_KEY_Escape, GDK_KEY_Tab,
                             GDK_KEY_F1, GDK_KEY_F5, GDK_KEY_F6, GDK_KEY_F12, GDK_KEY_Left};
    // A set, so neither the order of the keys nor that of the modifiers matters in the comparison.
    std::set<std::pair<unsigned, unsigned>> reaching;
    for (unsigned key : keys) {
        // Counting up to the three masks combined meets every mixture of them, but also numbers
        // containing other bits, which the next line skips.
        for (unsigned modifiers = 0; modifiers <= (kShiftMask | kControlMask | kAltMask); ++modifiers) {
            if ((modifiers & ~(kShiftMask | kControlMask | kAltMask)) != 0) continue;
            // Both conditions are needed. F5 is not offered but has no command, and Shift+Delete
            // has a command but is offered, so neither is collected.
            if (!IsOfferedToControl(key, modifiers) && TranslateFrameAccelerator(key, modifiers)) {
                reaching.emplace(key, modifiers);
            }
        }
    }
    const std::set<std::pair<unsigned, unsigned>> expected{
        {GDK_KEY_F6, 0}, {GDK_KEY_F6, kShiftMask}, {GDK_KEY_BackSpace, kAltMask}};
    EXPECT_EQ(reaching, expected);
}

// ---------------------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------------------

TEST(Geometry, WebViewReachesTwoPixelsBeyondEveryEdge) {
    struct Case {
        const char* what;
        // Position, then width and height, as the web view has them before the view changes size.
        TControlRect current;
        // The view's new size; zero in a dimension means there is no size to follow there.
        int cx, cy;
        TControlRect expected;
    };
    // The position always becomes -2, -2 and each nonzero dimension grows by 4, two pixels per
    // side: 1008 x 729 gives 1012 x 733. A zero dimension keeps its current value, so 0 x 500 on
    // 1012 x 733 gives 1012 x 504. The position is corrected even when both are zero.
    const Case cases[] = {
        {"first size", {0, 0, 1, 1}, 1008, 729, {-2, -2, 1012, 733}},
        {"larger", {-2, -2, 1012, 733}, 1280, 1000, {-2, -2, 1284, 1004}},
        {"smaller", {-2, -2, 1012, 733}, 300, 200, {-2, -2, 304, 204}},
        {"unchanged", {-2, -2, 304, 204}, 300, 200, {-2, -2, 304, 204}},
        {"minimised", {-2, -2, 1012, 733}, 0, 0, {-2, -2, 1012, 733}},
        {"zero width", {-2, -2, 1012, 733}, 0, 500, {-2, -2, 1012, 504}},
        {"zero height", {-2, -2, 1012, 733}, 640, 0, {-2, -2, 644, 733}},
        {"one edge off", {-2, 5, 100, 100}, 300, 200, {-2, -2, 304, 204}},
        {"off and minimised", {3, 3, 100, 100}, 0, 0, {-2, -2, 100, 100}},
    };
    for (const Case& c : cases) EXPECT_EQ(FitControl(c.current, c.cx, c.cy), c.expected) << c.what;
}

// ---------------------------------------------------------------------------------------
// Companion program
// ---------------------------------------------------------------------------------------

class CompanionTest : public testing::Test {
protected:
    // The program folder's name has a blank, as an installed one may.
    void SetUp() override {
        // Ends in a slash because the tests and the functions under test append file names
        // directly to it.
        dir_ = temp_ / "zor shell/";
        ASSERT_TRUE(fs::create_directory(dir_));
    }

    // A script that appends a line to `record` each time it runs.
    void WriteRecorder(const std::string& name, const std::string& record) {
        const std::string path = dir_ + name;
        // The temporary stream closes at the end of this statement, so the script is complete and
        // no longer open for writing when it is started. The quotes around the record's path are
        // needed for the blank in the folder's name.
        std::ofstream(path) << "#!/bin/sh\necho \"started $#\" >> '" << record << "'\n";
        ::chmod(path.c_str(), 0755);
    }

    zor::test::TempDir temp_;
    std::string dir_;
};

// The files are added one at a time: first none, then the plain name, then the ".exe" beside it,
// which wins while both exist. They are not made executable, so finding a companion does not
// depend on that permission.
TEST_F(CompanionTest, FoundOnlyInTheProgramDirectoryWithOrWithoutExe) {
    EXPECT_EQ(CompanionProgram(dir_), "");
    std::ofstream(dir_ + "澜川") << "#!/bin/sh\n";
    EXPECT_EQ(CompanionProgram(dir_), dir_ + "澜川");
    std::ofstream(dir_ + "澜川.exe") << "#!/bin/sh\n";
    EXPECT_EQ(CompanionProgram(dir_), dir_ + "澜川.exe");
    // An unknown program directory never falls back to the current directory.
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    // Both companions now lie in the current directory, so an empty result shows that they were
    // passed over, not that they were absent.
    EXPECT_EQ(CompanionProgram(""), "");
    EXPECT_EQ(CompanionProgram("./"), "");
    // The current directory belongs to the whole process, so later tests would otherwise inherit
    // this one.
    ASSERT_EQ(::chdir("/"), 0);
}

TEST_F(CompanionTest, StartsOnceFromAFolderWithBlanksAndMissingIsSilent) {
    // No companion exists yet: the call reports false and does not throw.
    EXPECT_FALSE(StartCompanion(dir_));
    const std::string record = dir_ + "record.txt";
    WriteRecorder("澜川", record);
    ASSERT_TRUE(StartCompanion(dir_));
    // The companion runs as a process of its own, so its record may appear well after
    // StartCompanion has returned.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::string content;
    while (std::chrono::steady_clock::now() < deadline) {
        // Opened anew each round, since the file does not exist until the script has run; until
        // then getline fails and the loop goes on.
        std::ifstream in(record);
        if (std::getline(in, content)) break;
        std::this_thread::sleep_for(20ms);
    }
    // The zero is the script's argument count: the companion is started without arguments. After a
    // timeout the text is empty and this fails.
    EXPECT_EQ(content, "started 0");
}

// The name alone is not enough: a directory is turned down even under the ".exe" name that
// otherwise comes first.
TEST_F(CompanionTest, AFolderOfThatNameIsNotStarted) {
    fs::create_directory(dir_ + "澜川.exe");
    EXPECT_FALSE(StartCompanion(dir_));
}

} // namespace
} // namespace zor::shell
