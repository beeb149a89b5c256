/*
 * Checks the mapping from Windows CSIDL folder numbers to Linux paths. The fixture fixes HOME and
 * clears the XDG variables, and each test then sets its own values on top before it asks
 * GetSpecialFolderPath. Together they cover the defaults, the XDG variables, the user-dirs.dirs
 * file and the rule that a path ends in exactly one slash.
 */
#include "launcher/util/SpecialFolders.h"

#include "platform/Files.h"
#include "tests/platform/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace zor::launcher;
using zor::test::ScopedEnv;
using zor::test::TempDir;
using zor::test::WriteText;

// A controlled environment: HOME and the XDG variables under a temporary folder.
class SpecialFoldersTest : public testing::Test {
protected:
    // Has to stay the first member, because the initializer of home below already uses its path.
    TempDir dir;
    ScopedEnv home{"HOME", dir.path() + "home"};
    // Without a value here, settings of the account that runs the tests would replace the expected
    // defaults.
    ScopedEnv config{"XDG_CONFIG_HOME", std::nullopt};
    ScopedEnv data{"XDG_DATA_HOME", std::nullopt};
    ScopedEnv cache{"XDG_CACHE_HOME", std::nullopt};
    ScopedEnv configDirs{"XDG_CONFIG_DIRS", std::nullopt};
    std::string Home() const { return dir.path() + "home"; }
};

TEST_F(SpecialFoldersTest, DefaultsBelowHome) {
    // Nothing here creates the folders, so a path is expected whether or not it exists.
    // Unsupported numbers give an empty string, and so does a supported one with the extra bit
    // 0x8000, which is not masked off.
    const struct {
        int csidl;
        std::string expected;
    } cases[] = {
        {CSIDL_DESKTOP, Home() + "/Desktop/"},
        {CSIDL_DESKTOPDIRECTORY, Home() + "/Desktop/"},
        {CSIDL_PERSONAL, Home() + "/Documents/"},
        {CSIDL_MYMUSIC, Home() + "/Music/"},
        {CSIDL_MYVIDEO, Home() + "/Videos/"},
        {CSIDL_MYPICTURES, Home() + "/Pictures/"},
        {CSIDL_TEMPLATES, Home() + "/Templates/"},
        {CSIDL_APPDATA, Home() + "/.config/"},
        {CSIDL_LOCAL_APPDATA, Home() + "/.local/share/"},
        {CSIDL_INTERNET_CACHE, Home() + "/.cache/"},
        {CSIDL_COMMON_APPDATA, "/etc/xdg/"},
        {CSIDL_WINDOWS, "/"},
        {CSIDL_PROGRAM_FILES, "/opt/"},
        {CSIDL_PROFILE, Home() + "/"},
        {-1, ""},
        {1, ""},
        {37, ""},
        {0x8000 | CSIDL_PROGRAM_FILES, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetSpecialFolderPath(c.csidl), c.expected) << "CSIDL " << c.csidl;
    }
}

TEST_F(SpecialFoldersTest, XdgVariablesAndExactlyOneTrailingSlash) {
    // These locals override the fixture's values and are destroyed before its members, so the
    // changes unwind in reverse order.
    ScopedEnv config2("XDG_CONFIG_HOME", dir.path() + "cfg///");
    ScopedEnv data2("XDG_DATA_HOME", dir.path() + "data");
    ScopedEnv cache2("XDG_CACHE_HOME", "relative/cache");  // relative: ignored
    // The first absolute entry wins: "relative" is skipped, "sys/" is taken, and "/etc/xdg" is not
    // reached.
    ScopedEnv dirs("XDG_CONFIG_DIRS", "relative:" + dir.path() + "sys/:/etc/xdg");
    ScopedEnv home2("HOME", Home() + "/");
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_APPDATA), dir.path() + "cfg/");
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_LOCAL_APPDATA), dir.path() + "data/");
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_INTERNET_CACHE), Home() + "/.cache/");
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_COMMON_APPDATA), dir.path() + "sys/");
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_PROFILE), Home() + "/");
}

TEST_F(SpecialFoldersTest, UserDirsFileNamesTheUserFolders) {
    ScopedEnv config2("XDG_CONFIG_HOME", dir.path() + "cfg");
    // The folder must exist before the file can be written into it.
    ASSERT_TRUE(zor::platform::ForceDirectories(dir.path() + "cfg"));
    WriteText(dir.path() + "cfg/user-dirs.dirs",
              "# written by xdg-user-dirs-update\n"
              "XDG_DESKTOP_DIR=\"$HOME/\xe6\xa1\x8c\xe9\x9d\xa2\"\n"
              "XDG_DOCUMENTS_DIR=\"" + dir.path() + "docs/\"\n"
              "  XDG_MUSIC_DIR=\"$HOME/My \\\"Music\\\"\"\n"
              "XDG_PICTURES_DIR=relative/unquoted\n"
              "XDG_VIDEOS_DIR=\"videos-relative\"\n"
              "XDG_TEMPLATES_DIR=\"${HOME}/Tpl\"\n");
    // The name is UTF-8 and must come through byte for byte after $HOME is expanded.
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_DESKTOP), Home() + "/\xe6\xa1\x8c\xe9\x9d\xa2/");
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_PERSONAL), dir.path() + "docs/");
    // The line is indented and its inner quotes are escaped; both are accepted, and the
    // backslashes disappear.
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_MYMUSIC), Home() + "/My \"Music\"/");
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_MYPICTURES), Home() + "/Pictures/");  // unusable line: default
    // This value is quoted properly but relative, so the default applies as well.
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_MYVIDEO), Home() + "/Videos/");
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_TEMPLATES), Home() + "/Tpl/");
}

TEST_F(SpecialFoldersTest, ProgramFilesEndsInOneSlashWhateverTheEnvironment) {
    ScopedEnv noHome("HOME", std::nullopt);
    const std::string path = GetSpecialFolderPath(CSIDL_PROGRAM_FILES);
    // Stops the test before back() and the index below could touch a string that is too short. A
    // bare "/" fails here too.
    ASSERT_GE(path.size(), 2u);
    EXPECT_EQ(path.back(), '/');
    EXPECT_NE(path[path.size() - 2], '/');
}

} // namespace
