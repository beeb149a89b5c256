/*
 * Drives the debug channel and the run log through their shared entry, OutputDebugString. Scoped
 * environment variables switch the channel on or off and move the log into a temporary folder, and
 * the results are read back from captured stderr or from the log file. The run log test is one
 * sequence: each step builds on what the earlier runs left in the file.
 */
#include "platform/Debug.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <string>

namespace {

using zor::platform::DebugChannelEnabled;
using zor::platform::OutputDebugString;
using zor::test::ReadText;
using zor::test::ScopedEnv;
using zor::test::TempDir;
using zor::test::WriteText;

std::string CapturedMarker() {
    testing::internal::CaptureStderr();
    OutputDebugString("FrmMain created");
    return testing::internal::GetCapturedStderr();
}

TEST(Debug, SilentUnlessZorDebugAsks) {
    // Unset, empty and exactly "0" mean off. "00" means on, so the value is compared as text and
    // not read as a number.
    const struct {
        std::optional<std::string> value;
        bool enabled;
    } cases[] = {
        {std::nullopt, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}, {"00", true},
    };
    for (const auto& c : cases) {
        ScopedEnv env("ZOR_DEBUG", c.value);
        const std::string label = c.value ? "ZOR_DEBUG=" + *c.value : "ZOR_DEBUG unset";
        EXPECT_EQ(DebugChannelEnabled(), c.enabled) << label;
        EXPECT_EQ(CapturedMarker(), c.enabled ? "FrmMain created\n" : "") << label;
    }
}

// The cut runs from the first ? or # of an address to the end of that address, which a blank or a
// quote marks: in the fourth case "?t=1" goes, while the closing quote and " end" stay. Question
// marks outside an address are kept.
TEST(Debug, AddressesLoseTheirQueryStringsAndFragments) {
    const struct {
        const char* text;
        const char* kept;
    } cases[] = {
        {"ZorGame: DocumentComplete http://h/game?ticket=a%20b&u=xm#top", "ZorGame: DocumentComplete http://h/game"},
        {"https://h/a?x=1 then http://h/b#f and http://h/c", "https://h/a then http://h/b and http://h/c"},
        {"no address, httpd? question?", "no address, httpd? question?"},
        {"quoted \"http://h/x?t=1\" end", "quoted \"http://h/x\" end"},
        {"ends with http", "ends with http"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zor::platform::WithoutQueries(c.text), c.kept) << c.text;
}

// The run log keeps every line of a run, whether or not ZOR_DEBUG is on, rotates a log that
// has grown, and stops a run that writes too much.
TEST(Debug, RunLogKeepsTheLastRunsBounded) {
    TempDir dir;
    ScopedEnv state("XDG_STATE_HOME", dir.path() + "state");
    ScopedEnv debug("ZOR_DEBUG", std::nullopt);
    const std::string log = dir.path() + "state/zor/ZorTest.log";
    ASSERT_EQ(zor::platform::RunLogPath("ZorTest"), log);

    ASSERT_TRUE(zor::platform::OpenRunLog("ZorTest", "== run 1"));
    OutputDebugString("ZorGame: lblInfo http://h/x?ticket=secret");
    zor::platform::CloseRunLog();
    // No log is open here, so this line must be absent from the text expected below.
    OutputDebugString("after the log was closed");
    ASSERT_TRUE(zor::platform::OpenRunLog("ZorTest", "== run 2"));
    zor::platform::CloseRunLog();
    EXPECT_EQ(ReadText(log), "== run 1\nZorGame: lblInfo http://h/x\n== run 2\n");
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir.path() + "state/zor").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // One run writes at most its share, then says so.
    for (const char* header : {"== run 3", "== run 4"}) {
        ASSERT_TRUE(zor::platform::OpenRunLog("ZorTest", header));
        // 2000 lines of 101 bytes with their newlines make 202000 bytes, which has to exceed one
        // run's share for the closing note to appear.
        for (int i = 0; i < 2000; ++i)
            OutputDebugString(std::string(100, 'x'));
        zor::platform::CloseRunLog();
    }
    const std::string text = ReadText(log);
    // Size is checked when a run opens the log, so a file just under the rotation limit can still
    // take one whole share; 100 bytes are slack.
    EXPECT_LE(text.size(), zor::platform::kRunLogRotateBytes + zor::platform::kRunLogRunBytes + 100);
    EXPECT_TRUE(text.ends_with("(run log limit reached)\n"));
    EXPECT_NE(text.find("== run 4\n"), std::string::npos);
    // Grown past its limit, the log is rotated at the next run.
    ASSERT_TRUE(zor::platform::OpenRunLog("ZorTest", "== run 5"));
    zor::platform::CloseRunLog();
    EXPECT_EQ(ReadText(log), "== run 5\n");
    EXPECT_TRUE(ReadText(log + ".1") == text);
}

} // namespace
