// Crafted input must not make the readers slow: a tag with very many attributes, a binary
// name table whose names all share one hash, and text made of references. Each case would take minutes with a
// reader that compares every attribute or name with all those before it; the guard only
// stops a hang, it measures nothing (speed is compared in the benchmarks).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "HostileXml.h"
#include "xml/ZorXml.h"

using namespace zorxml;

namespace {

// Runs `work`; a run that has not ended after a generous deadline ends the test program
// (a hung reader cannot be stopped from outside).
void RunWithHangGuard(const std::function<void()>& work)
{
    std::packaged_task<void()> task(work);
    std::future<void> done = task.get_future();
    std::thread worker(std::move(task));
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fprintf(stderr, "hang guard: the reader did not finish\n");
        std::_Exit(1);
    }
    worker.join();
    done.get();
}

} // namespace

TEST(XmlHostileSizes, ElementWithVeryManyAttributes)
{
    constexpr size_t kCount = 600000;
    std::string xml = hostile::AttributesXml(kCount, true);
    // A repeated name at the end: its value replaces the first one's, in its place.
    const std::string_view end = "/></r>";
    ASSERT_TRUE(xml.ends_with(end));
    xml.resize(xml.size() - end.size());
    xml += " a0='last' a1='again'";
    xml += end;
    TXmlRef<IXmlDocument> doc = MakeXmlDocument();
    RunWithHangGuard([&] { doc->LoadFromText(xml); });
    TXmlRef<IXmlNode> e = doc->RootElement()->FindChildElement("e");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->AttrCount(), static_cast<int32_t>(kCount));
    EXPECT_EQ(e->AttrNameAt(0), "a0");
    EXPECT_EQ(e->AttrText("a0", ""), "last");
    EXPECT_EQ(e->AttrNameAt(1), "a1");
    EXPECT_EQ(e->AttrText("a1", ""), "again");
    EXPECT_EQ(e->AttrNameAt(static_cast<int32_t>(kCount - 1)), fmt::format("a{}", kCount - 1));
}

// Millions of references as text and as attribute values, in a document without a
// declaration, where the reader takes the whole input as one block: a reader that looks
// for the end of the text from each reference anew reads on to the end of the input each
// time and needs hours; one with a declaration (blocks of a fixed size) was always linear.
TEST(XmlHostileSizes, ReferencesWithoutDeclaration) {
    struct TCase {
        const char* piece;
        hostile::TReferencePlace place;
        size_t count;
        bool declaration;
        std::string_view expected; // the value of each piece
    };
    using enum hostile::TReferencePlace;
    const TCase cases[] = {
        {"&lt;", Text, 2000000, false, "<"},
        {"&#x4E2D;", Text, 1500000, false, "\xE4\xB8\xAD"},
        {"&#20013;", Text, 1500000, false, "\xE4\xB8\xAD"},
        {"&amp;", DoubleQuoted, 2000000, false, "&"},
        {"&quot;", SingleQuoted, 2000000, false, "\""},
        {"&#x4E2D;", DoubleQuoted, 1500000, false, "\xE4\xB8\xAD"},
        {"&lt;", Text, 2000000, true, "<"},
        {"&apos;", DoubleQuoted, 2000000, true, "'"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(fmt::format("{} x {}, place {}, declaration {}", c.piece, c.count, static_cast<int>(c.place),
                                 c.declaration));
        const std::string xml = hostile::ReferencesXml(c.count, c.piece, c.place, c.declaration);
        TXmlRef<IXmlDocument> doc = MakeXmlDocument();
        RunWithHangGuard([&] { doc->LoadFromText(xml); });
        TXmlRef<IXmlElement> root = doc->RootElement();
        ASSERT_TRUE(root);
        const std::string value = c.place == Text ? root->GetText() : root->AttrText("a", "");
        ASSERT_EQ(value.size(), c.count * c.expected.size());
        EXPECT_EQ(std::string_view(value).substr(0, c.expected.size()), c.expected);
        EXPECT_EQ(std::string_view(value).substr(value.size() - c.expected.size()), c.expected);
    }
}

TEST(XmlHostileSizes, BinaryNamesSharingOneHash)
{
    constexpr size_t kCount = 175000;
    const std::vector<std::string> names = hostile::SameHashNames(kCount);
    const uint32_t hash = TXmlNameTable::HashOf(names.front());
    ASSERT_EQ(TXmlNameTable::HashOf(names.back()), hash);
    ASSERT_EQ(TXmlNameTable::HashOf(names[kCount / 2]), hash);
    // Elements name identifiers of the same bucket that no name has: each lookup would
    // walk the whole bucket.
    std::vector<uint32_t> ids;
    for (size_t i = 1; i <= kCount; ++i)
        ids.push_back(hash + static_cast<uint32_t>(i * TXmlNameTable::kDefaultBucketCount));
    ids.push_back(hash); // and one that resolves to the first of the names
    const std::string binary = hostile::NameTableDocument(names, ids);

    TXmlRef<IXmlDocument> doc = MakeXmlDocument();
    std::string saved;
    RunWithHangGuard([&] {
        doc->LoadFromBinaryString(binary);
        // Writing checks the names for shared hashes too.
        saved = doc->ToBinaryString();
    });
    TXmlRef<IXmlNodeList> children = doc->RootElement()->GetChildNodes();
    ASSERT_EQ(children->GetCount(), static_cast<int32_t>(kCount + 1));
    EXPECT_EQ(children->GetItem(0)->GetNodeName(), "");
    EXPECT_EQ(children->GetItem(static_cast<int32_t>(kCount - 1))->GetNodeName(), "");
    EXPECT_EQ(children->GetItem(static_cast<int32_t>(kCount))->GetNodeName(), names.front());
    // Every name was kept, once, and the whole table is written back in its order.
    TXmlRef<IXmlDocument> again = MakeXmlDocument();
    again->LoadFromBinaryString(saved);
    EXPECT_TRUE(again->ToBinaryString() == saved);
    EXPECT_NE(saved.find(names.back()), std::string::npos);
}

// Names of one bucket with different hashes: each identifier resolves to its own name,
// also after the table was emptied and filled again.
TEST(XmlHostileSizes, BinaryNamesSharingOneBucketResolve)
{
    const std::vector<std::string> names = hostile::SameBucketNames(5000);
    const std::string binary = hostile::NameTableDocument(names, hostile::IdsOf(names));
    TXmlRef<IXmlDocument> doc = MakeXmlDocument();
    std::string input = binary, saved;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        RunWithHangGuard([&] { doc->LoadFromBinaryString(input); });
        TXmlRef<IXmlNodeList> children = doc->RootElement()->GetChildNodes();
        ASSERT_EQ(children->GetCount(), static_cast<int32_t>(names.size()));
        for (size_t i = 0; i < names.size(); i += 499)
            EXPECT_EQ(children->GetItem(static_cast<int32_t>(i))->GetNodeName(), names[i]);
        // The second round reads the form written after the first, into the same table.
        input = doc->ToBinaryString();
        if (round == 1) {
            EXPECT_TRUE(input == saved);
        }
        saved = input;
    }
}
