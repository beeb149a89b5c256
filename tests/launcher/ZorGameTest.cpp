/*
 * Tests how a delivered operator file is merged into the data file that holds the operator list.
 * MergeTest runs MergeOperatorFile directly, with both files in text and binary form, and reads
 * the result back through LoadOperatorList or the XML document. The later tests call
 * MergeDeliveredOperatorFile on a whole folder, where the delivered qd.dat lies at the top and the
 * data file in bin. They check the reported outcome together with what is left on disk, since a
 * delivered file may be removed only after it was merged or copied.
 */
#include "launcher/ZorGame.h"

#include "platform/Files.h"
#include "launcher/LauncherData.h"
#include "LauncherTestSupport.h"
#include "tests/platform/TestSupport.h"
#include "xml/ZorXml.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

constexpr const char* kDataXml = R"(<?xml version="1.0"?>
<operators default="0" version="3">
  <operator name="电信一区" url="dx1"/>
  <operator name="网通二区" url="wt2"/>
  <operator name="双线三区" url="sx3" note="kept"/>
</operators>)";

// Surrounds the wanted operator with an element of another name and a second operator, so a merge
// that takes the first child, or the last operator, picks the wrong entry. Name and url are pasted
// in unescaped and must not contain XML special characters.
std::string Delivered(const std::string& name, const std::string& url) {
    return "<update><other name=\"x\" url=\"y\"/><operator name=\"" + name + "\" url=\"" + url +
           "\"/><operator name=\"z\" url=\"z\"/></update>";
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a failed
// load the test goes on with whatever the list holds.
TOperatorList ReadList(const std::string& dataFile) {
    TOperatorList list;
    EXPECT_EQ(LoadOperatorList(dataFile, list), TOperatorListOutcome::Loaded);
    return list;
}

// The delivered file and the data file in every combination of the two forms.
class MergeTest : public ::testing::TestWithParam<std::tuple<XmlForm, XmlForm>> {
protected:
    // The bin folder has to exist before Data writes into it.
    void SetUp() override { ASSERT_TRUE(platform::ForceDirectories(dir / "bin")); }
    void Deliver(const std::string& xml) { WriteXml(delivered, xml, std::get<0>(GetParam())); }
    void Data(const std::string& xml) { WriteXml(dataFile, xml, std::get<1>(GetParam())); }

    // Must stay declared before the two paths, whose initialisers use it; members are initialised
    // in declaration order.
    TempDir dir;
    std::string delivered = dir / "qd.dat";
    std::string dataFile = dir / "bin/qd.dat";
};

TEST_P(MergeTest, SelectsOrAppendsTheDeliveredOperator) {
    struct Case {
        const char* what;
        std::string name, url;
        std::vector<std::string> keys;
        int selected;
    };
    // An entry counts as the same only if name and key both match. With "双线三区" and "sx3" the third
    // entry is selected, index 2, and the list keeps three keys; changing either value appends a
    // fourth entry and selects index 3.
    const Case cases[] = {
        {"same name and key as the third entry", "双线三区", "sx3", {"dx1", "wt2", "sx3"}, 2},
        {"same name, other key: appended", "双线三区", "sx4", {"dx1", "wt2", "sx3", "sx4"}, 3},
        {"same key, other name: appended", "双线", "sx3", {"dx1", "wt2", "sx3", "sx3"}, 3},
        {"names compare case-sensitively", "A", "dx1", {"dx1", "wt2", "sx3", "dx1"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both files are written anew for each row, because the merge before it changed the data
        // file.
        Data(kDataXml);
        Deliver(Delivered(c.name, c.url));
        MergeOperatorFile(delivered, dataFile);
        // Holds for text input too: the merge writes the data file in binary whatever form it had.
        EXPECT_TRUE(IsBinaryXml(dataFile));
        const TOperatorList list = ReadList(dataFile);
        EXPECT_EQ(list.Keys, c.keys);
        EXPECT_EQ(list.Default, c.selected);
        // With three keys nothing was appended, so the last name is still the original one;
        // otherwise it is the delivered name.
        EXPECT_EQ(list.Names.back(), c.keys.size() == 3 ? "双线三区" : c.name);
    }
}

TEST_P(MergeTest, OtherAttributesAndEntriesSurvive) {
    Data(kDataXml);
    Deliver(Delivered("新区", "xq"));
    MergeOperatorFile(delivered, dataFile);
    auto document = zorxml::MakeXmlDocument();
    document->Load(dataFile);
    auto root = document->RootElement();
    EXPECT_EQ(root->AttrText("version", ""), "3");
    EXPECT_EQ(root->GetChildNodes()->GetItem(2)->AttrText("note", ""), "kept");
    EXPECT_EQ(root->GetChildNodes()->GetItem(3)->GetNodeName(), "operator");
    // The fallback of -1 is no valid index, so a missing attribute cannot pass for a selection.
    EXPECT_EQ(root->AttrInt("default", -1), 3);
}

// The entry at index 0 shares only the key, and those at 1 and 2 are identical. Expecting 1 shows
// that the search neither stops at a key match nor runs on to the last full match.
TEST_P(MergeTest, TheFirstMatchingEntryWins) {
    Data(R"(<operators default="0"><operator name="a" url="k"/><operator name="b" url="k"/><operator name="b" url="k"/></operators>)");
    Deliver(Delivered("b", "k"));
    MergeOperatorFile(delivered, dataFile);
    EXPECT_EQ(ReadList(dataFile).Default, 1);
}

TEST_P(MergeTest, UnreadableFilesFailAndChangeNothing) {
    // The first row differs from a good file only in the capital O of "Operator", so element names
    // are matched case-sensitively.
    const struct {
        const char* what;
        std::string delivered, data;
    } cases[] = {
        {"no operator in the delivered file", "<update><Operator name=\"a\" url=\"b\"/></update>", kDataXml},
        {"data file root not named operators", Delivered("a", "b"), "<servers><operator name=\"a\" url=\"b\"/></servers>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Deliver(c.delivered);
        Data(c.data);
        // Taken after writing, so the comparison covers the exact bytes on disk in either form.
        const std::string deliveredBefore = ReadText(delivered), dataBefore = ReadText(dataFile);
        EXPECT_ANY_THROW(MergeOperatorFile(delivered, dataFile));
        EXPECT_EQ(ReadText(delivered), deliveredBefore);
        EXPECT_EQ(ReadText(dataFile), dataBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, MergeTest,
                         ::testing::Combine(::testing::Values(XmlForm::Text, XmlForm::Binary),
                                            ::testing::Values(XmlForm::Text, XmlForm::Binary)),
                         [](const auto& info) {
                             // Names the four combinations; gtest requires such names to be unique
                             // and made of letters, digits and underscores.
                             return std::string("Delivered") + test::FormName(std::get<0>(info.param)) + "Data" +
                                    test::FormName(std::get<1>(info.param));
                         });

// Without a data file the merge neither throws nor creates one; copying in that case is left to
// MergeDeliveredOperatorFile. The second call uses the same file as data file, with the delivered
// one absent.
TEST(MergeOperatorFile, DoesNothingWhenAFileIsMissing) {
    TempDir dir;
    WriteText(dir / "qd.dat", Delivered("a", "b"));
    EXPECT_NO_THROW(MergeOperatorFile(dir / "qd.dat", dir / "data.dat"));
    EXPECT_FALSE(platform::FileExists(dir / "data.dat"));
    EXPECT_NO_THROW(MergeOperatorFile(dir / "absent.dat", dir / "qd.dat"));
    EXPECT_EQ(ReadText(dir / "qd.dat"), Delivered("a", "b"));
}

// ---------------------------------------------------------------------------------------
// The entry's steps
// ---------------------------------------------------------------------------------------

TEST(DeliveredOperatorFile, NothingDelivered) {
    TempDir dir;
    ASSERT_TRUE(platform::ForceDirectories(dir / "bin"));
    WriteText(dir / "bin/qd.dat", kDataXml);
    EXPECT_EQ(MergeDeliveredOperatorFile(dir.path()).outcome, TDeliveredFileResult::NoDeliveredFile);
    // Still the original text, so the data file is not even converted to binary when there is
    // nothing to merge.
    EXPECT_EQ(ReadText(dir / "bin/qd.dat"), kDataXml);
}

TEST(DeliveredOperatorFile, MergedThenDeleted) {
    TempDir dir;
    ASSERT_TRUE(platform::ForceDirectories(dir / "bin"));
    WriteText(dir / "bin/qd.dat", kDataXml);
    WriteText(dir / "qd.dat", Delivered("新区", "xq"));
    EXPECT_EQ(MergeDeliveredOperatorFile(dir.path()).outcome, TDeliveredFileResult::Merged);
    EXPECT_FALSE(platform::FileExists(dir / "qd.dat"));
    EXPECT_EQ(ReadList(dir / "bin/qd.dat").Keys.back(), "xq");
}

TEST(DeliveredOperatorFile, CopiedByteForByteWithoutADataFile) {
    for (const XmlForm form : {XmlForm::Text, XmlForm::Binary}) {
        SCOPED_TRACE(test::FormName(form));
        TempDir dir;
        ASSERT_TRUE(platform::ForceDirectories(dir / "bin"));
        // The delivered file is a complete operator list here, since the copy becomes the data
        // file and must load as one.
        WriteXml(dir / "qd.dat", kDataXml, form);
        // Read beforehand, because the call deletes the delivered file.
        const std::string content = ReadText(dir / "qd.dat");
        EXPECT_EQ(MergeDeliveredOperatorFile(dir.path()).outcome, TDeliveredFileResult::Copied);
        EXPECT_FALSE(platform::FileExists(dir / "qd.dat"));
        EXPECT_EQ(ReadText(dir / "bin/qd.dat"), content);
        EXPECT_EQ(ReadList(dir / "bin/qd.dat").Default, 0);
    }
}

TEST(DeliveredOperatorFile, FailureKeepsTheDeliveredFile) {
    {
        SCOPED_TRACE("no bin folder: the copy fails and the folder is not created");
        TempDir dir;
        WriteText(dir / "qd.dat", Delivered("a", "b"));
        const auto result = MergeDeliveredOperatorFile(dir.path());
        EXPECT_EQ(result.outcome, TDeliveredFileResult::Failed);
        EXPECT_FALSE(result.error.empty());
        EXPECT_TRUE(platform::FileExists(dir / "qd.dat"));
        EXPECT_FALSE(platform::DirectoryExists(dir / "bin"));
    }
    {
        SCOPED_TRACE("unreadable delivered file");
        TempDir dir;
        ASSERT_TRUE(platform::ForceDirectories(dir / "bin"));
        WriteText(dir / "bin/qd.dat", kDataXml);
        WriteText(dir / "qd.dat", "<update><operator name=");
        const auto result = MergeDeliveredOperatorFile(dir.path());
        EXPECT_EQ(result.outcome, TDeliveredFileResult::Failed);
        EXPECT_FALSE(result.error.empty());
        EXPECT_EQ(ReadText(dir / "qd.dat"), "<update><operator name=");
        EXPECT_EQ(ReadText(dir / "bin/qd.dat"), kDataXml);
    }
    // Root ignores permission bits, so the folder would stay writable and the expected failure
    // would not happen.
    if (::geteuid() != 0) {
        SCOPED_TRACE("data file that cannot be rewritten");
        TempDir dir;
        ASSERT_TRUE(platform::ForceDirectories(dir / "bin"));
        WriteText(dir / "bin/qd.dat", kDataXml);
        WriteText(dir / "qd.dat", Delivered("a", "b"));
        // Takes write permission from the folder, not from the file, which blocks creating or
        // replacing entries in bin. It is given back before the remaining checks so that the
        // folder can be cleaned up.
        ASSERT_EQ(::chmod((dir / "bin").c_str(), 0555), 0);
        EXPECT_EQ(MergeDeliveredOperatorFile(dir.path()).outcome, TDeliveredFileResult::Failed);
        ::chmod((dir / "bin").c_str(), 0755);
        EXPECT_TRUE(platform::FileExists(dir / "qd.dat"));
        EXPECT_EQ(ReadText(dir / "bin/qd.dat"), kDataXml);
    }
}

} // namespace
} // namespace zor::launcher
