/*
 * Checks how the launcher picks the folder the game runs from and fills it: a writable package
 * folder is used as it is, otherwise a folder of the player's own is seeded from the package. The
 * fixture builds a fresh package, the tests pass it through ChooseGameFolder and SeedGameFolder
 * and compare the files on disk; an empty result from seeding means no problem. Later starts are
 * played by seeding the same folders again, so the order of edits and calls within a test matters.
 */
#include "launcher/GameFolder.h"

#include "platform/Files.h"
#include "launcher/LauncherData.h"
#include "LauncherTestSupport.h"
#include "tests/platform/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zor::launcher {
namespace {

namespace fs = std::filesystem;
using test::ModeOf;
using test::ReadText;
using test::ScopedEnv;
using test::TempDir;
using test::WriteText;
using test::WriteXml;
using test::XmlForm;

constexpr const char* kPackagedList = R"(<operators default="0">
  <operator name="电信一区" url="dx1"/>
  <operator name="网通二区" url="wt2"/>
</operators>)";

TOperatorList ReadList(const std::string& dataFile) {
    TOperatorList list;
    EXPECT_EQ(LoadOperatorList(dataFile, list), TOperatorListOutcome::Loaded);
    return list;
}

// Every file below `dir` with its contents.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string rel = fs::relative(e.path(), dir).string();
        // Folders get a marker, so an empty folder that appears or vanishes changes the snapshot.
        // is_regular_file follows links, so a link to a file is recorded with its target's text.
        files[rel] = e.is_regular_file() ? ReadText(e.path().string()) : "<folder>";
    }
    return files;
}

// A packaged folder as a package installs it (the player cannot write it: the launcher
// is told so), and the player's folder that does not exist yet.
class GameFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::ForceDirectories(package / "bin"));
        WriteText(package / "ZorGame", "launcher");
        WriteText(package / "qdgame", "shell");
        WriteText(package / "霁岩", "game 1.0.0.6");
        ::chmod((package / "霁岩").c_str(), 0755);
        WriteText(package / "bin/install.bat", "#!/bin/sh\n");
        ::chmod((package / "bin/install.bat").c_str(), 0755);
        WriteText(package / "bin/霁岩.mht", "page");
        WriteXml(package / "bin/qd.dat", kPackagedList, XmlForm::Binary);
    }
    // Chosen anew at each call, as a new start of the launcher would. The false has to be passed
    // in because the test process itself can write to its temporary package folder.
    TGameFolder Folder() const { return ChooseGameFolder(package.path(), false, player); }
    std::string Player(const std::string& name) const { return player + name; }

    TempDir package;
    TempDir home;
    // Declared after home, whose path it is built from. The slash at its end lets Player() append
    // names directly.
    std::string player = home / "zor-jiyan/";
};

TEST_F(GameFolderTest, AWritableFolderIsTheGameFolderAndNothingIsSeeded) {
    const TGameFolder folder = ChooseGameFolder(package.path(), true, player);
    EXPECT_EQ(folder.GameDir, package.path());
    EXPECT_EQ(folder.ProgramDir, package.path());
    EXPECT_FALSE(folder.PlayerFolder);
    const auto before = Snapshot(package.path());
    EXPECT_TRUE(SeedGameFolder(folder).empty());
    EXPECT_EQ(Snapshot(package.path()), before);
    EXPECT_FALSE(fs::exists(player));
}

TEST_F(GameFolderTest, FirstStartSeedsThePlayersFolderAndLeavesThePackageAlone) {
    const auto before = Snapshot(package.path());
    const TGameFolder folder = Folder();
    EXPECT_EQ(folder.GameDir, player);
    EXPECT_EQ(folder.ProgramDir, package.path());
    EXPECT_TRUE(SeedGameFolder(folder).empty());

    EXPECT_EQ(ModeOf(player) & 0777, 0700u);
    EXPECT_TRUE(fs::is_directory(Player("temp")));
    // Compared as bytes, so the list in binary form has to arrive as an exact copy.
    for (const char* name : {"霁岩", "bin/install.bat", "bin/霁岩.mht", "bin/qd.dat"})
        EXPECT_EQ(ReadText(Player(name)), ReadText(package / name)) << name;
    EXPECT_EQ(ModeOf(Player("霁岩")) & 0777, 0755u);
    EXPECT_EQ(ModeOf(Player("bin/install.bat")) & 0777, 0755u);
    // The launcher's own programs stay in the package; the folder names its launcher by a
    // link, for the installation script that ends and starts it again after an update.
    EXPECT_TRUE(fs::is_symlink(Player("ZorGame")));
    EXPECT_EQ(fs::read_symlink(Player("ZorGame")), package / "ZorGame");
    EXPECT_FALSE(fs::exists(Player("qdgame")));
    // The packaged list is also kept unmerged, as the record that later starts compare the package
    // with.
    EXPECT_EQ(ReadText(Player(kPackagedDataFile)), ReadText(package / "bin/qd.dat"));
    EXPECT_EQ(Snapshot(package.path()), before);
}

TEST_F(GameFolderTest, ThePlayersFilesAreNeverReplaced) {
    ASSERT_TRUE(SeedGameFolder(Folder()).empty());
    // An update installed a newer game; the player chose the second server line.
    WriteText(Player("霁岩"), "game 1.0.0.7");
    // Differs from the packaged list, but the package itself has not changed since the first
    // seeding, so no merge is due.
    WriteXml(Player("bin/qd.dat"), R"(<operators default="1"><operator name="电信一区" url="dx1"/>
        <operator name="网通二区" url="wt2"/></operators>)",
             XmlForm::Binary);
    const auto before = Snapshot(player);
    EXPECT_TRUE(SeedGameFolder(Folder()).empty());
    EXPECT_EQ(Snapshot(player), before);
}

TEST_F(GameFolderTest, TheLinkToTheLauncherFollowsThePackageAndLeavesThePlayersFileAlone) {
    ASSERT_TRUE(SeedGameFolder(Folder()).empty());
    const std::string link = Player("ZorGame");
    // A link left by a package installed elsewhere is pointed at this one.
    fs::remove(link);
    // The target need not exist, so the link may dangle; read_symlink below looks at the stored
    // path and not at the target.
    fs::create_symlink("/opt/old/ZorGame", link);
    EXPECT_TRUE(SeedGameFolder(Folder()).empty());
    EXPECT_EQ(fs::read_symlink(link), package / "ZorGame");
    EXPECT_FALSE(fs::exists(link + ".new"));
    // A file of that name the player made stays as it is.
    fs::remove(link);
    WriteText(link, "mine");
    EXPECT_TRUE(SeedGameFolder(Folder()).empty());
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(ReadText(link), "mine");
    // A package without the launcher gets no link.
    fs::remove(link);
    fs::remove(package / "ZorGame");
    EXPECT_TRUE(SeedGameFolder(Folder()).empty());
    // symlink_status looks at the link itself. A plain exists follows it and would also be false
    // for a link whose target is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

// New lines go behind the player's own, in the packaged order. The list dx1, wt2, new meets wt2,
// dx1, a renamed dx1 and sx3: the first two are known, the renamed one counts as new although its
// key is not, and the result is dx1, wt2, new, dx1, sx3. Appending keeps index 1 on wt2, so the
// player's default still means the same server.
TEST_F(GameFolderTest, APackagedListWithNewServerLinesIsMergedKeepingThePlayersChoice) {
    ASSERT_TRUE(SeedGameFolder(Folder()).empty());
    // The player's list: the packaged one, a line an update delivered, the second selected.
    WriteXml(Player("bin/qd.dat"), R"(<operators default="1" note="mine">
        <operator name="电信一区" url="dx1"/><operator name="网通二区" url="wt2"/>
        <operator name="新区" url="new"/></operators>)",
             XmlForm::Binary);
    // The package update: one line renamed, one new, the old ones in another order.
    const std::string update = R"(<operators default="2"><operator name="网通二区" url="wt2"/>
        <operator name="电信一区" url="dx1"/><operator name="电信一区（新）" url="dx1"/>
        <operator name="双线三区" url="sx3"/></operators>)";
    // Written as text, so the kept copy can be compared with this very string, and so a text list
    // is merged into a binary one.
    WriteXml(package / "bin/qd.dat", update, XmlForm::Text);

    EXPECT_TRUE(SeedGameFolder(Folder()).empty());
    const TOperatorList list = ReadList(Player("bin/qd.dat"));
    EXPECT_EQ(list.Keys, (std::vector<std::string>{"dx1", "wt2", "new", "dx1", "sx3"}));
    EXPECT_EQ(list.Names[3], "电信一区（新）");
    EXPECT_EQ(list.Default, 1);
    // An extra attribute on the root survives, so the player's document is extended and not built
    // anew.
    EXPECT_EQ(LoadDataDocument(Player("bin/qd.dat"))->RootElement()->AttrText("note", ""), "mine");
    EXPECT_EQ(ReadText(Player(kPackagedDataFile)), update);

    // Merged once: a later start leaves the player's list alone, even after the player
    // has moved on.
    WriteXml(Player("bin/qd.dat"), R"(<operators default="0"><operator name="电信一区" url="dx1"/></operators>)",
             XmlForm::Binary);
    const std::string mine = ReadText(Player("bin/qd.dat"));
    // The kept copy now equals the packaged list, so wt2 and sx3, missing from the player's
    // shorter list, are not brought back.
    EXPECT_TRUE(SeedGameFolder(Folder()).empty());
    EXPECT_EQ(ReadText(Player("bin/qd.dat")), mine);
}

// A failed merge returns one entry and changes neither the player's list nor the kept copy. The
// unchanged copy is what makes the next start try again; were it updated on failure, the new lines
// would be lost.
TEST_F(GameFolderTest, AListThatCannotBeMergedIsTriedAgainAtTheNextStart) {
    ASSERT_TRUE(SeedGameFolder(Folder()).empty());
    const std::string kept = ReadText(Player(kPackagedDataFile));
    struct Case {
        const char* what;
        std::string packaged;
        std::string player;
    };
    const Case cases[] = {
        {"packaged list unreadable", "<operators><operator", "<operators default=\"0\"/>"},
        {"packaged root not a list", "<update><operator name=\"a\" url=\"a\"/></update>", "<operators default=\"0\"/>"},
        {"player's list unreadable", kPackagedList, "not xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Text here, while the kept copy is in binary form, so the two differ in all three cases
        // and a merge is attempted.
        WriteText(package / "bin/qd.dat", c.packaged + " ");
        WriteText(Player("bin/qd.dat"), c.player);
        EXPECT_EQ(SeedGameFolder(Folder()).size(), 1u);
        EXPECT_EQ(ReadText(Player("bin/qd.dat")), c.player);
        EXPECT_EQ(ReadText(Player(kPackagedDataFile)), kept);
    }
    // Mended: the next start merges.
    WriteXml(Player("bin/qd.dat"), R"(<operators default="0"><operator name="其他" url="x"/></operators>)",
             XmlForm::Binary);
    WriteXml(package / "bin/qd.dat", kPackagedList, XmlForm::Text);
    EXPECT_TRUE(SeedGameFolder(Folder()).empty());
    EXPECT_EQ(ReadList(Player("bin/qd.dat")).Keys, (std::vector<std::string>{"x", "dx1", "wt2"}));
}

TEST_F(GameFolderTest, APlayersFolderThatCannotBeMadeIsReported) {
    // A regular file where a parent folder is needed makes creation fail whatever the user's
    // rights are.
    WriteText(home / "file", "");
    const TGameFolder folder = ChooseGameFolder(package.path(), false, home / "file/zor-jiyan");
    EXPECT_EQ(SeedGameFolder(folder).size(), 1u);
}

TEST(DefaultPlayerGameDir, FollowsTheXdgDataFolder) {
    struct Case {
        const char* what;
        std::optional<std::string> data, home;
        std::string expected;
    };
    const Case cases[] = {
        {"XDG_DATA_HOME", "/data/", "/home/p", "/data/zor-jiyan/"},
        {"no XDG_DATA_HOME", std::nullopt, "/home/p", "/home/p/.local/share/zor-jiyan/"},
        {"a relative XDG_DATA_HOME is ignored", "data", "/home/p", "/home/p/.local/share/zor-jiyan/"},
        {"no home at all", std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv data("XDG_DATA_HOME", c.data);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(DefaultPlayerGameDir(), c.expected);
        if (c.expected.empty()) {
            // With no player's folder to offer, the package folder is used although it is not
            // writable.
            const TGameFolder folder = ChooseGameFolder("/usr/lib/zor-jiyan/", false);
            EXPECT_EQ(folder.GameDir, "/usr/lib/zor-jiyan/");
            EXPECT_FALSE(folder.PlayerFolder);
        }
    }
}

} // namespace
} // namespace zor::launcher
