// Documents: starting, factories, the choice between text and binary input, resources,
// text output that reads back to the same tree, and saving to files.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "xml/ZorXml.h"
#include "ZorXmlCodePage.h"
#include "ZorXmlInternal.h"

using namespace zorxml;
namespace fs = std::filesystem;

namespace {

std::string Save(const TXmlRef<IXmlDocument>& doc)
{
    std::ostringstream out;
    doc->Save(out);
    return out.str();
}

TXmlRef<IXmlDocument> Load(std::string_view xml, bool keepWhitespace = false)
{
    TXmlRef<IXmlDocument> doc = MakeXmlDocument();
    doc->SetKeepWhitespace(keepWhitespace);
    doc->LoadFromText(xml);
    return doc;
}

std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A folder of its own for each test, removed afterwards.
class XmlDocumentFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() /
                ("zorxml-doc-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

} // namespace

TEST(XmlDocument, StartDocumentWritesTheDeclarationAndRoot)
{
    TXmlRef<IXmlDocument> doc = MakeXmlDocument();
    EXPECT_FALSE(doc->GetKeepWhitespace());
    EXPECT_FALSE(doc->RootElement());
    doc->AddComment("gone");
    TXmlRef<IXmlElement> root = doc->StartDocument("", "", "operators");
    ASSERT_EQ(doc->GetChildNodes()->GetCount(), 2);
    TXmlRef<IXmlNode> decl = doc->GetChildNodes()->GetItem(0);
    EXPECT_EQ(decl->GetNodeType(), kXmlProcessingInstructionNode);
    EXPECT_EQ(decl->GetNodeName(), "xml");
    EXPECT_EQ(decl->AttrNameAt(0), "version");
    EXPECT_EQ(decl->AttrText("version", ""), "1.0");
    EXPECT_EQ(decl->AttrNameAt(1), "encoding");
    EXPECT_EQ(decl->AttrText("encoding", ""), "GB2312");
    EXPECT_TRUE(doc->RootElement() == root);
    EXPECT_EQ(Save(doc), "<?xml version=\"1.0\" encoding=\"GB2312\"?><operators/>");
}

TEST(XmlDocument, FactoriesMakeDetachedNodesInTheDocumentsTable)
{
    TXmlRef<IXmlDocument> doc = MakeXmlDocument();
    TXmlRef<IXmlElement> e = doc->CreateElement("item");
    EXPECT_FALSE(e->GetParentNode());
    EXPECT_EQ(e->NodeNameHandle(), doc->GetNameTable()->Intern("item"));
    EXPECT_EQ(doc->CreateText("t")->GetText(), "t");
    EXPECT_EQ(doc->CreateCDATASection("c")->GetNodeType(), kXmlCDATANode);
    EXPECT_EQ(doc->CreateComment("m")->GetNodeType(), kXmlCommentNode);
    EXPECT_EQ(doc->CreateProcessingInstruction("pi", " d")->GetText(), " d");
    EXPECT_EQ(doc->GetChildNodes()->GetCount(), 0);
}

TEST(XmlDocument, SignatureChoosesTheBinaryForm)
{
    const std::string signature = "< binary-xml >";
    // Exactly the signature is text, and as text it is not well-formed.
    TXmlRef<IXmlDocument> doc = MakeXmlDocument();
    EXPECT_THROW(
        {
            try {
                doc->LoadFromText(signature);
            } catch (const EXmlError& e) {
                EXPECT_STREQ(e.what(), "Name must start with letter or \" _\"");
                throw;
            }
        },
        EXmlError);
    std::istringstream exact(signature);
    EXPECT_THROW(doc->Load(exact), EXmlError);

    // Longer input with the signature is the binary form: text and stream alike.
    TXmlRef<IXmlDocument> source = Load("<r a='1'><c>x</c></r>");
    std::string binary = source->ToBinaryString();
    ASSERT_EQ(binary.substr(0, 14), signature);
    doc->LoadFromText(binary);
    EXPECT_EQ(Save(doc), "<r a=\"1\"><c>x</c></r>");
    TXmlRef<IXmlDocument> fromStream = MakeXmlDocument();
    std::istringstream in(binary);
    fromStream->Load(in);
    EXPECT_EQ(Save(fromStream), "<r a=\"1\"><c>x</c></r>");
}

TEST(XmlDocument, SavedTextReadsBackToTheSameTree)
{
    const char* texts[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r a=\"x &amp; &lt;y&gt; &quot;q&quot;\" b='\t\n'>"
        "<c>1 &lt; 2</c><!--note--><![CDATA[a]]]]><![CDATA[>b]]><?pi  some data?><e/><f></f></r>",
        "<r>text<a/>tail<!-- a-b- --></r>",
        "<?xml version=\"1.0\"?><r>\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80</r>",
        "<?xml version=\"1.0\" encoding=\"GB2312\"?><r n=\"\xD6\xD0\">\xCE\xC4</r>",
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?><r>\xD0\x9F\xD1\x80\xD0\xB8</r>",
        "<a/><b/>loose text",
    };
    for (bool keep : {false, true}) {
        for (const char* text : texts) {
            TXmlRef<IXmlDocument> doc = Load(text, keep);
            std::string saved = Save(doc);
            TXmlRef<IXmlDocument> again = Load(saved, keep);
            EXPECT_EQ(Save(again), saved) << text;
            EXPECT_EQ(again->AsXmlText(), doc->AsXmlText()) << text;
        }
    }
    // The text after the declaration is written in the declared encoding.
    TXmlRef<IXmlDocument> gbk = Load("<?xml version=\"1.0\" encoding=\"GB2312\"?><r>\xD6\xD0</r>");
    EXPECT_EQ(gbk->RootElement()->GetText(), "\xE4\xB8\xAD");
    EXPECT_EQ(Save(gbk), "<?xml version=\"1.0\" encoding=\"GB2312\"?><r>\xD6\xD0</r>");
}

TEST(XmlDocument, NodesBuiltInCodeReadBack)
{
    TXmlRef<IXmlDocument> doc = MakeXmlDocument();
    TXmlRef<IXmlElement> root = doc->StartDocument("1.0", "UTF-8", "root");
    root->SetAttrInt("n", 42);
    root->SetAttrBool("flag", true);
    root->AddChildElement("v")->SetText("a<b>&\"c\"");
    root->AddComment("x-->y");
    root->AddProcessingInstruction("go", "now?>later");
    std::string saved = Save(doc);
    TXmlRef<IXmlDocument> again = Load(saved);
    TXmlRef<IXmlElement> r = again->RootElement();
    EXPECT_EQ(r->AttrInt("n", 0), 42);
    EXPECT_EQ(r->AttrText("flag", ""), "1");
    EXPECT_EQ(r->ReadChildText("v", ""), "a<b>&\"c\"");
    EXPECT_EQ(r->GetChildNodes()->GetCount(), 3);
}

TEST(XmlDocument, LoadFromResourceFindsEmbeddedFiles)
{
    TXmlRef<IXmlDocument> doc = Load("<before/>");
    doc->LoadFromResource("xmlfile", "missing");
    EXPECT_EQ(Save(doc), "<before/>");
    doc->LoadFromResource("XMLFILE", "Sample");
    ASSERT_TRUE(doc->RootElement());
    EXPECT_EQ(doc->RootElement()->AttrText("name", ""), "embedded");
    EXPECT_EQ(doc->RootElement()->ReadChildText("item", ""), "\xE4\xB8\xAD\xE6\x96\x87");
}

TEST_F(XmlDocumentFiles, SaveReplacesTheFileAndLoadReadsIt)
{
    fs::path file = m_dir / "data.xml";
    {
        std::ofstream old(file);
        old << "old contents that are longer than the new ones, to show truncation";
    }
    TXmlRef<IXmlDocument> doc = Load("<a x='1'><b>t</b></a>");
    doc->Save(file.string());
    EXPECT_EQ(ReadAll(file), "<a x=\"1\"><b>t</b></a>");
    // Only the file itself is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);

    TXmlRef<IXmlDocument> loaded = MakeXmlDocument();
    loaded->Load(file.string());
    EXPECT_EQ(Save(loaded), "<a x=\"1\"><b>t</b></a>");
}

// Loading by name reads the file in blocks: files much larger than a block, in every
// form (no declaration, declared encodings, the binary form, a byte-order mark, tiny and
// empty files), give the same tree as the same bytes loaded from memory.
TEST_F(XmlDocumentFiles, LoadByNameEqualsLoadFromText) {
    std::string body;
    for (int i = 0; i < 20000; ++i)
        body += fmt::format("<e i=\"{}\" t='\xE4\xB8\xAD&amp;{}'>text {} &#x4E2D;</e>\n", i, i, i);
    std::string gbkBody;
    for (int i = 0; i < 20000; ++i)
        gbkBody += fmt::format("<e i=\"{}\">\xD6\xD0\xCE\xC4 {}</e>\n", i, i);
    const std::string binary = Load("<r>" + body + "</r>")->ToBinaryString();
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"no declaration", "<r>" + body + "</r>"},
        {"UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>" + body + "</r>"},
        {"GB2312", "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<r>" + gbkBody + "</r>"},
        {"byte-order mark", "\xEF\xBB\xBF<r>" + body + "</r>"},
        {"binary form", binary},
        {"tiny", "<a/>"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = m_dir / "in.xml";
        std::ofstream(file, std::ios::binary) << c.bytes;
        TXmlRef<IXmlDocument> loaded = MakeXmlDocument();
        loaded->Load(file.string());
        TXmlRef<IXmlDocument> expected = MakeXmlDocument();
        expected->LoadFromText(c.bytes);
        EXPECT_TRUE(loaded->ToBinaryString() == expected->ToBinaryString());
    }
}

TEST_F(XmlDocumentFiles, FileFailuresRaiseAndLoseNothing)
{
    TXmlRef<IXmlDocument> doc = Load("<a/>");
    EXPECT_THROW(doc->Load((m_dir / "absent.xml").string()), EXmlError);
    EXPECT_THROW(doc->Save((m_dir / "no-such-folder" / "x.xml").string()), EXmlError);

    // A file that is not well-formed fails to load, and the file stays as it was.
    fs::path bad = m_dir / "bad.xml";
    {
        std::ofstream out(bad);
        out << "<a><b></a>";
    }
    EXPECT_THROW(doc->Load(bad.string()), EXmlError);
    EXPECT_EQ(ReadAll(bad), "<a><b></a>");

    // Saving over a folder fails without touching it or leaving a temporary file.
    fs::create_directories(m_dir / "folder");
    EXPECT_THROW(doc->Save((m_dir / "folder").string()), EXmlError);
    EXPECT_TRUE(fs::is_directory(m_dir / "folder"));
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 2);
}

// A character the declared encoding lacks is saved as "?" where that reads back (text);
// where it would make text no reader takes back (a name, a processing instruction that
// "?>" would end early), the save is refused and a file saved before stays as it was.
TEST_F(XmlDocumentFiles, CharactersTheEncodingLacksAreSavedOnlyWhereTheyReadBack)
{
    const std::string emoji = "\xF0\x9F\x98\x80"; // not in GB2312
    struct Case {
        const char* what;
        std::function<void(IXmlElement&)> add;
        const char* saved; // empty: refused
    };
    const Case cases[] = {
        {"in text", [&](IXmlElement& r) { r.AddChildElement("t")->SetText("a" + emoji); }, "<t>a?</t>"},
        {"in a name", [&](IXmlElement& r) { r.AddChildElement("a" + emoji); }, ""},
        {"before > in a processing instruction",
         [&](IXmlElement& r) { r.AddProcessingInstruction("pi", emoji + "><x"); }, ""},
    };
    const std::string head = "<?xml version=\"1.0\" encoding=\"GB2312\"?><r>";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TXmlRef<IXmlDocument> doc = MakeXmlDocument();
        TXmlRef<IXmlElement> root = doc->StartDocument("1.0", "GB2312", "r");
        c.add(*root);
        const fs::path file = m_dir / "lossy.xml";
        {
            std::ofstream old(file);
            old << "<kept/>";
        }
        if (*c.saved) {
            EXPECT_EQ(Save(doc), head + c.saved + "</r>");
            doc->Save(file.string());
            EXPECT_EQ(ReadAll(file), head + c.saved + "</r>");
        } else {
            std::ostringstream out;
            EXPECT_THROW(doc->Save(out), EXmlError);
            EXPECT_THROW(doc->Save(file.string()), EXmlError);
            EXPECT_EQ(ReadAll(file), "<kept/>");
        }
    }
}

// Both forms of saving by name: a new file gets 0666 less the umask, a replaced file keeps
// its permission bits, a folder in the way is reported by name, and no temporary file is
// left behind.
TEST_F(XmlDocumentFiles, SavedFilesGetTheUmaskOrKeepTheirMode)
{
    const struct {
        const char* form;
        void (*save)(IXmlDocument& doc, const std::string& fileName);
    } savers[] = {
        {"text", [](IXmlDocument& doc, const std::string& fileName) { doc.Save(fileName); }},
        {"binary", [](IXmlDocument& doc, const std::string& fileName) { doc.SaveAsBinary(fileName, 0); }},
    };
    auto modeOf = [](const fs::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 07777;
    };
    for (const auto& s : savers) {
        SCOPED_TRACE(s.form);
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        TXmlRef<IXmlDocument> doc = Load("<a/>");
        const fs::path fresh = m_dir / "new.xml";
        const fs::path kept = m_dir / "kept.xml";
        std::ofstream(kept) << "old";
        ASSERT_EQ(::chmod(kept.c_str(), 0604), 0);

        const mode_t oldMask = ::umask(027);
        s.save(*doc, fresh.string());
        s.save(*doc, kept.string());
        ::umask(oldMask);
        EXPECT_EQ(modeOf(fresh), 0640u);
        EXPECT_EQ(modeOf(kept), 0604u);
        EXPECT_NE(ReadAll(kept), "old");

        const fs::path folder = m_dir / "folder";
        fs::create_directories(folder);
        try {
            s.save(*doc, folder.string());
            ADD_FAILURE() << "saved over a folder";
        } catch (const EXmlError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + folder.string() + "\". Is a directory");
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 3);
    }
}

// Loading by file name reads regular files only: a FIFO would block without a writer, a
// device may never end.
TEST_F(XmlDocumentFiles, LoadByNameReadsRegularFilesOfBoundedSize)
{
    const fs::path fifo = m_dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path huge = m_dir / "huge.xml";
    std::ofstream(huge) << "<a/>";
    fs::resize_file(huge, kXmlMaxFileSize + 1);  // sparse: no disk space taken
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {fifo.string(), "Not a regular file"},
        {"/dev/zero", "Not a regular file"},
        {"/dev/null", "Not a regular file"},
        {m_dir.string(), "Not a regular file"},
        {huge.string(), "File too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TXmlRef<IXmlDocument> doc = Load("<kept/>");
        try {
            doc->Load(c.path);
            ADD_FAILURE() << "loaded";
        } catch (const EXmlError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + c.path + "\". " + c.reason);
        }
        // Nothing was read: the document is as it was.
        EXPECT_EQ(Save(doc), "<kept/>");
    }
}
