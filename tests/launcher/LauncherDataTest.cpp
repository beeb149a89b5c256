/*
 * Checks the reading and writing of the launcher's data files: the operator list, the update
 * manifest and the operator configuration, and also which operator keys are accepted. The usual
 * path is to write a file into a temporary folder, load it through the function under test and
 * compare the fields. The parameterized operator list tests run once on a text file and once on a
 * binary one, so both forms must give the same result. The failure tests also look at what
 * remains: a list is emptied, while a configuration item and the file on disk are kept.
 */
#include "launcher/LauncherData.h"

#include "platform/Files.h"
#include "LauncherTestSupport.h"
#include "launcher/OverLayerFrm.h"
#include "tests/platform/TestSupport.h"
#include "xml/ZorXml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zor::launcher {
namespace {

using test::IsBinaryXml;
using test::ReadText;
using test::TempDir;
using test::WriteText;
using test::WriteXml;
using test::XmlForm;

std::string Fixture(const std::string& name) { return ReadText(std::string(ZOR_LAUNCHER_FIXTURES) + "/" + name); }

const std::vector<std::string> kFixtureNames = {"电信一区", "网通二区", "双线三区"};
const std::vector<std::string> kFixtureKeys = {"dx1", "wt2", "sx3"};

// ---------------------------------------------------------------------------------------
// Operator list, in both forms of the data file
// ---------------------------------------------------------------------------------------

class OperatorListTest : public ::testing::TestWithParam<XmlForm> {
protected:
    std::string Write(const std::string& xml) {
        WriteXml(dataFile, xml, GetParam());
        return dataFile;
    }
    TempDir dir;
    std::string dataFile = dir / "qd.dat";
};

TEST_P(OperatorListTest, ReadsNamesKeysAndDefaultInOrder) {
    TOperatorList list;
    ASSERT_EQ(LoadOperatorList(Write(Fixture("operators.xml")), list), TOperatorListOutcome::Loaded);
    EXPECT_EQ(list.Names, kFixtureNames);
    EXPECT_EQ(list.Keys, kFixtureKeys);
    EXPECT_EQ(list.Default, 1);
}

TEST_P(OperatorListTest, EdgeCases) {
    struct Case {
        const char* what;
        const char* xml;
        TOperatorListOutcome outcome;
        std::vector<std::string> keys;
        int defaultIndex;
    };
    // A whole number outside the list, such as 5 with three entries, is passed on unclamped, so
    // users of Default have to check its range. A default like "abc" fails the entire list and
    // leaves no keys.
    const Case cases[] = {
        {"no default: the first operator", R"(<operators><operator name="a" url="k1"/><operator name="b" url="k2"/></operators>)",
         TOperatorListOutcome::Loaded, {"k1", "k2"}, 0},
        {"default outside the list is kept as it is",
         R"(<operators default="5"><operator name="a" url="k1"/><operator name="b" url="k2"/><operator name="c" url="k3"/></operators>)",
         TOperatorListOutcome::Loaded, {"k1", "k2", "k3"}, 5},
        {"children of any name are operators; missing attributes read empty",
         R"(<operators default="1"><line name="a" url="k1"/><operator/></operators>)", TOperatorListOutcome::Loaded,
         {"k1", ""}, 1},
        {"an empty list", R"(<operators default="0"/>)", TOperatorListOutcome::Loaded, {}, 0},
        {"root not named operators: no entries",
         R"(<servers default="0"><operator name="a" url="k1"/></servers>)", TOperatorListOutcome::Failed, {}, 0},
        {"default that is not a whole number", R"(<operators default="abc"><operator name="a" url="k1"/></operators>)",
         TOperatorListOutcome::Failed, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TOperatorList list;
        // A stale entry shows that loading clears the list, on failure too.
        list.Keys = {"left over"};
        EXPECT_EQ(LoadOperatorList(Write(c.xml), list), c.outcome);
        EXPECT_EQ(list.Keys, c.keys);
        EXPECT_EQ(list.Names.size(), list.Keys.size());
        // After a failure the value of Default is left open, so it is not compared.
        if (c.outcome == TOperatorListOutcome::Loaded) {
            EXPECT_EQ(list.Default, c.defaultIndex);
        }
    }
}

TEST_P(OperatorListTest, SaveDefaultRewritesInBinaryFormKeepingEverythingElse) {
    Write(Fixture("operators.xml"));
    SaveDefaultOperator(dataFile, 2);
    // Holds for the text parameter too: saving turns a text file into a binary one.
    EXPECT_TRUE(IsBinaryXml(dataFile));

    TOperatorList list;
    ASSERT_EQ(LoadOperatorList(dataFile, list), TOperatorListOutcome::Loaded);
    EXPECT_EQ(list.Default, 2);
    EXPECT_EQ(list.Names, kFixtureNames);
    EXPECT_EQ(list.Keys, kFixtureKeys);
    auto document = zorxml::MakeXmlDocument();
    document->Load(dataFile);
    // An attribute beside the default survives, so a save cannot simply write a new document from
    // names and keys.
    EXPECT_EQ(document->RootElement()->AttrText("version", ""), "3");
    // Stored as an integer value, not as text.
    EXPECT_EQ(document->RootElement()->AttrKind("default"), zorxml::TXmlValue::Integer(2).Kind());
}

TEST_P(OperatorListTest, SaveDefaultWithoutSelectionLeavesTheFileAlone) {
    Write(Fixture("operators.xml"));
    const std::string before = ReadText(dataFile);
    // -1 stands for no selection. The bytes are compared, so a text file must not even be
    // converted.
    SaveDefaultOperator(dataFile, -1);
    EXPECT_EQ(ReadText(dataFile), before);
}

INSTANTIATE_TEST_SUITE_P(Forms, OperatorListTest, ::testing::Values(XmlForm::Text, XmlForm::Binary),
                         [](const auto& info) { return std::string(test::FormName(info.param)); });

TEST(OperatorList, MissingDataFile) {
    TempDir dir;
    TOperatorList list;
    EXPECT_EQ(LoadOperatorList(dir / "qd.dat", list), TOperatorListOutcome::Missing);
    EXPECT_TRUE(list.Names.empty());
    // Saving without a file is no error, yet it creates none, so the list stays Missing.
    EXPECT_NO_THROW(SaveDefaultOperator(dir / "qd.dat", 1));
    EXPECT_FALSE(platform::FileExists(dir / "qd.dat"));
}

TEST(OperatorList, UnreadableFileFailsAndSaveThrowsLeavingItUnchanged) {
    TempDir dir;
    // The length 16 covers the 14 characters of the binary signature and two stray bytes: a file
    // that announces the binary form but has no usable content. The empty file counts as Failed,
    // not Missing.
    for (const std::string& content : {std::string("not xml at all"), std::string("< binary-xml >\x01\x02", 16),
                                      std::string()}) {
        WriteText(dir / "qd.dat", content);
        TOperatorList list;
        EXPECT_EQ(LoadOperatorList(dir / "qd.dat", list), TOperatorListOutcome::Failed);
        EXPECT_ANY_THROW(SaveDefaultOperator(dir / "qd.dat", 0));
        // The save has to fail before it opens the file for writing, or the content would be cut.
        EXPECT_EQ(ReadText(dir / "qd.dat"), content);
    }
}

TEST(OperatorList, TextDataFileInTheSystemCodePage) {
    TempDir dir;
    WriteText(dir / "qd.dat", Fixture("operators-gb2312.xml"));
    TOperatorList list;
    ASSERT_EQ(LoadOperatorList(dir / "qd.dat", list), TOperatorListOutcome::Loaded);
    // Names from this fixture must come out as the same strings as from operators.xml, so the
    // loader has to convert the encoding.
    EXPECT_EQ(list.Names, kFixtureNames);
}

// ---------------------------------------------------------------------------------------
// Manifest and configuration
// ---------------------------------------------------------------------------------------

TEST(UpdateManifest, ReadsTheAnnouncement) {
    TempDir dir;
    // Two updata elements, with another element before them: the values expected below are those
    // of the first updata.
    WriteText(dir / "qd.xml", R"(<?xml version="1.0"?><update><note/><updata on-off="true" ver="1.0.0.7"
        url="http://dl.example.com/setup.exe" sha256="ABCDEF" size="1048576"/><updata on-off="false"/></update>)");
    const TUpdateManifest manifest(dir / "qd.xml");
    EXPECT_EQ(manifest.Switch(), "true");
    EXPECT_EQ(manifest.Version(), "1.0.0.7");
    EXPECT_EQ(manifest.InstallerUrl(), "http://dl.example.com/setup.exe");
    EXPECT_EQ(manifest.InstallerSha256(), "ABCDEF");
    EXPECT_EQ(manifest.InstallerSize(), "1048576");

    // A bare element is enough: missing attributes read as empty text and do not throw.
    WriteText(dir / "bare.xml", "<update><updata/></update>");
    const TUpdateManifest bare(dir / "bare.xml");
    EXPECT_EQ(bare.Switch(), "");
    EXPECT_EQ(bare.InstallerSha256(), "");
    EXPECT_EQ(bare.InstallerSize(), "");
}

TEST(UpdateManifest, FailsWithoutFileOrElement) {
    TempDir dir;
    EXPECT_ANY_THROW(TUpdateManifest(dir / "absent.xml"));
    // In turn: the element name is matched by case, an updata that is itself the root does not
    // count, then cut-off and empty text.
    for (const char* xml : {"<update><Updata on-off=\"true\"/></update>", "<updata on-off=\"true\"/>", "<update",
                            ""}) {
        SCOPED_TRACE(xml);
        WriteText(dir / "qd.xml", xml);
        EXPECT_ANY_THROW(TUpdateManifest(dir / "qd.xml"));
    }
}

TEST(OperatorConfig, ReadsTheEightPages) {
    TempDir dir;
    WriteText(dir / "dx1.xml", Fixture("config.xml"));
    TConfigItem item;
    ReadOperatorConfig(dir / "dx1.xml", item);
    EXPECT_EQ(item.Name, "电信一区");
    EXPECT_EQ(item.WebPage, "http://www.example.com/");
    EXPECT_EQ(item.LoginPage, "http://login.example.com/dx1");
    EXPECT_EQ(item.RegPage, "http://www.example.com/reg");
    EXPECT_EQ(item.PayPage, "http://pay.example.com/");
    EXPECT_EQ(item.NovicePage, "http://www.example.com/novice");
    EXPECT_EQ(item.BbsPage, "http://bbs.example.com/");
    EXPECT_EQ(item.CsPage, "http://cs.example.com/");
    EXPECT_EQ(item.GameHosts, "") << "a configuration without game hosts";

    // A later read overwrites every field, missing attributes with empty text.
    WriteText(
        dir / "wt2.xml",
        R"(<config><operator name="网通" payPage="http://pay2/" gameHosts="play.example.com s2.example.com"/></config>)");
    // The same item is passed again, so a field left untouched would still show the dx1 address.
    ReadOperatorConfig(dir / "wt2.xml", item);
    EXPECT_EQ(item.Name, "网通");
    EXPECT_EQ(item.LoginPage, "");
    EXPECT_EQ(item.PayPage, "http://pay2/");
    EXPECT_EQ(item.CsPage, "");
    EXPECT_EQ(item.GameHosts, "play.example.com s2.example.com");
}

TEST(OperatorConfig, FailureLeavesTheItemUnchanged) {
    TempDir dir;
    TConfigItem item;
    item.LoginPage = "http://kept/";
    WriteText(dir / "bad.xml", R"(<config><operators loginPage="http://other/"/></config>)");
    EXPECT_ANY_THROW(ReadOperatorConfig(dir / "bad.xml", item));
    EXPECT_ANY_THROW(ReadOperatorConfig(dir / "absent.xml", item));
    // The loginPage stands before the break, so a reader that filled the item while parsing would
    // leave the other address in it. The one check at the end covers all three failures because
    // they share the item.
    WriteText(dir / "broken.xml", R"(<config><operator loginPage="http://other/">)");
    EXPECT_ANY_THROW(ReadOperatorConfig(dir / "broken.xml", item));
    EXPECT_EQ(item.LoginPage, "http://kept/");
}

TEST(OperatorKey, RefusesWhatCouldLeaveTheFolderOrBreakTheAddress) {
    // Bytes above 0x7F are accepted, as in the key of Chinese characters, and so is a single dot;
    // the samples below refuse two dots in a row even inside a name.
    for (const char* good : {"dx1", "sx3", "a.b", "电信", "k-1_x"}) EXPECT_TRUE(IsValidOperatorKey(good)) << good;
    // The explicit length 3 keeps the null byte in the string; built from a plain literal it would
    // end after "a" and test something else.
    for (const std::string& bad : {std::string("../x"), std::string("a/b"), std::string("a\\b"), std::string(),
                                  std::string(".."), std::string("a..b"), std::string("a\nb"), std::string("a\tb"),
                                  std::string("a\x7f"), std::string("a\0b", 3)}) {
        EXPECT_FALSE(IsValidOperatorKey(bad)) << bad;
    }
}

} // namespace
} // namespace zor::launcher
