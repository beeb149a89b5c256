// The trees the readers make of the fuzz seeds and the sample files, compared with dumps
// checked in beside them (tests/xml/data/golden): whatever changes in how a tree is
// stored, what callers read through the interfaces stays the same, failures included
// (message, line and column, and what the document holds after them).
//
// After a deliberate change of what the readers make, write the dumps again with
//   ZORXML_WRITE_GOLDEN=1 zorxml_tests --gtest_filter='XmlGoldenTree*'
// and review their diff.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "xml/ZorXml.h"

using namespace zorxml;
namespace fs = std::filesystem;

namespace {

const fs::path kSourceDir = ZORXML_SOURCE_DIR;
const fs::path kGoldenDir = kSourceDir / "tests/xml/data/golden";

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Bytes outside printable ASCII (and the backslash and quote) as \xNN.
std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b >= 0x7F || c == '\\' || c == '"')
            out += fmt::format("\\x{:02X}", b);
        else
            out += c;
    }
    return out + '"';
}

std::string ValueText(const TXmlValue& value) {
    return fmt::format("{}:{}", value.Kind(), Quoted(ValueToText(value)));
}

// One line a node, children indented below it: type, name, attributes, what the node
// holds itself. Children are read only where that does not change the tree (an element
// with a stored value has none).
void DumpNode(IXmlNode& node, int depth, std::string& out) {
    out.append(static_cast<size_t>(depth) * 2, ' ');
    out += fmt::format("{} {}", node.GetNodeType(), Quoted(node.GetNodeName()));
    for (int32_t i = 0; i < node.AttrCount(); ++i) {
        const TNameHandle name = node.AttrNameHandleAt(i);
        out += fmt::format(" @{}={}", Quoted(HandleText(name)), ValueText(node.AttrValue(name, TXmlValue())));
    }
    const TXmlValue stored = StoredNodeValue(node);
    if (!stored.IsEmpty()) out += " = " + ValueText(stored);
    out += '\n';
    if (node.GetNodeType() == 1 && !stored.IsEmptyOrNull()) return;
    const TXmlRef<IXmlNodeList> children = node.GetChildNodes();
    for (int32_t i = 0; i < children->GetCount(); ++i)
        DumpNode(*children->GetItem(i), depth + 1, out);
}

// The outcome of a load: the failure if any, the tree, and the number of names interned.
std::string DumpLoad(IXmlDocument& doc, const std::function<void()>& load) {
    std::string out;
    try {
        load();
    } catch (const EXmlParseError& e) {
        out += fmt::format("! line {} column {}: {}\n", e.Line(), e.Column(), e.what());
    } catch (const EXmlError& e) {
        out += fmt::format("! {}\n", e.what());
    }
    out += fmt::format("names {}\n", XmlNameCount(*doc.GetNameTable()));
    DumpNode(doc, 0, out);
    return out;
}

std::vector<fs::path> FilesOf(const fs::path& dir, std::string_view extension = {}) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        if (e.is_regular_file() && (extension.empty() || e.path().extension() == extension)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

// The dump of every file of a set, one section a file.
using TDumpFile = std::function<std::string(const fs::path&)>;

std::string DumpSet(const std::vector<fs::path>& files, const TDumpFile& dumpFile) {
    std::string out;
    for (const fs::path& f : files)
        out += fmt::format("== {}\n{}", f.filename().string(), dumpFile(f));
    return out;
}

// The text reader's seeds: the first byte picks KeepWhitespace (bit 0) and a stream load
// (bit 1), as in the fuzz target.
std::string DumpTextSeed(const fs::path& file) {
    const std::string data = ReadAll(file);
    if (data.empty()) return "empty\n";
    const std::string text = data.substr(1);
    const TXmlRef<IXmlDocument> doc = MakeXmlDocument();
    doc->SetKeepWhitespace(data[0] & 1);
    return DumpLoad(*doc, [&] {
        if (data[0] & 2) {
            std::istringstream in{text};
            doc->Load(in);
        } else {
            doc->LoadFromText(text);
        }
    });
}

// Every seed both ways: from a string, and from the file (which tells text from binary).
std::string DumpStringAndFile(const fs::path& file, bool binary) {
    const std::string data = ReadAll(file);
    const TXmlRef<IXmlDocument> fromString = MakeXmlDocument();
    std::string out = DumpLoad(*fromString, [&] {
        if (binary)
            fromString->LoadFromBinaryString(data);
        else
            fromString->LoadFromText(data);
    });
    const TXmlRef<IXmlDocument> fromFile = MakeXmlDocument();
    const std::string loaded = DumpLoad(*fromFile, [&] { fromFile->Load(file.string()); });
    return loaded == out ? out : out + "-- from the file\n" + loaded;
}

// The binary seeds that load, saved as text and read back by the text reader, with and
// without KeepWhitespace: documents of every shape the binary form can hold.
std::string DumpBinarySeedAsText(const fs::path& file) {
    const TXmlRef<IXmlDocument> binary = MakeXmlDocument();
    try {
        binary->LoadFromBinaryString(ReadAll(file));
    } catch (const EXmlError&) {
        return "unread\n";
    }
    std::string text;
    try {
        text = XmlDocumentText(*binary);
    } catch (const EXmlError& e) {
        return std::string("unwritable: ") + e.what() + "\n";  // a nameless node has no text form
    }
    std::string out;
    for (const bool keep : {false, true}) {
        const TXmlRef<IXmlDocument> doc = MakeXmlDocument();
        doc->SetKeepWhitespace(keep);
        out += DumpLoad(*doc, [&] { doc->LoadFromText(text); });
    }
    return out;
}

// A text file read from a string (with and without KeepWhitespace), from a stream and
// from the file.
std::string DumpTextFile(const fs::path& file) {
    const std::string data = ReadAll(file);
    std::string out;
    for (const bool keep : {false, true}) {
        const TXmlRef<IXmlDocument> doc = MakeXmlDocument();
        doc->SetKeepWhitespace(keep);
        out += DumpLoad(*doc, [&] { doc->LoadFromText(data); });
    }
    const TXmlRef<IXmlDocument> streamed = MakeXmlDocument();
    out += DumpLoad(*streamed, [&] {
        std::istringstream in{data};
        streamed->Load(in);
    });
    const TXmlRef<IXmlDocument> fromFile = MakeXmlDocument();
    out += DumpLoad(*fromFile, [&] { fromFile->Load(file.string()); });
    return out;
}

// Every prefix of a text file, read from a string: where each one fails, and a digest
// of the tree it leaves.
// A load's failure line (an empty line when it succeeded) after a digest of the tree.
std::string DigestLine(const std::string& dump)
{
    const size_t tree = dump[0] == '!' ? dump.find('\n') + 1 : 0; // after the failure line
    uint64_t digest = 14695981039346656037ull;                    // FNV-1a
    for (const char c : std::string_view(dump).substr(tree))
        digest = (digest ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return fmt::format("{:016x} {}", digest, tree ? dump.substr(0, tree) : "\n");
}

std::string DumpTextPrefixes(const fs::path& file) {
    const std::string data = ReadAll(file);
    std::string out;
    for (size_t length = 0; length <= data.size(); ++length) {
        const TXmlRef<IXmlDocument> doc = MakeXmlDocument();
        out += fmt::format("{} ", length) +
               DigestLine(DumpLoad(*doc, [&] { doc->LoadFromText(std::string_view(data).substr(0, length)); }));
    }
    return out;
}

// Documents of many blocks (generated, see WriteLongDocuments), read from a string, from
// a stream and from the file: where each fails, and a digest of the tree it leaves.
std::string DumpLongDocument(const fs::path& file)
{
    const std::string data = ReadAll(file);
    std::string out;
    const TXmlRef<IXmlDocument> fromString = MakeXmlDocument();
    out += DigestLine(DumpLoad(*fromString, [&] { fromString->LoadFromText(data); }));
    const TXmlRef<IXmlDocument> streamed = MakeXmlDocument();
    out += DigestLine(DumpLoad(*streamed, [&] {
        std::istringstream in{data};
        streamed->Load(in);
    }));
    const TXmlRef<IXmlDocument> fromFile = MakeXmlDocument();
    out += DigestLine(DumpLoad(*fromFile, [&] { fromFile->Load(file.string()); }));
    return out;
}

// Documents of some 100 KiB, several of the reader's blocks, with lines and characters
// of several bytes, failing far from their start (or not at all), in a folder of their
// own.
fs::path WriteLongDocuments()
{
    const fs::path dir = fs::temp_directory_path() / fmt::format("zorxml-golden-{}", ::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    const auto records = [](std::string_view name, std::string_view text) {
        std::string xml;
        for (int i = 0; i < 1500; ++i)
            xml += fmt::format("  <r id=\"{}\" name=\"{}{}\">{} {} &amp; more\n  line two</r>\n", i, name, i, text, i);
        return xml;
    };
    const std::string utf8 = records("\xE5\x90\x8D", "\xE7\xAC\xAC\xE8\xA1\x8C");
    const std::string cp1251 = records("\xCF\xF0\xE8", "\xC2\xE5\xF2\xE5\xF0");
    const std::string utf8Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const struct {
        const char* Name;
        std::string Text;
    } documents[] = {
        {"utf8-bad-name.xml", utf8Declaration + "<root>\n" + utf8 + "<bad =/></root>"},
        {"utf8-whole.xml", utf8Declaration + "<root>\n" + utf8 + "</root>\n"},
        {"utf8-unclosed.xml", utf8Declaration + "<root>\n" + utf8},
        {"raw-bad-value.xml", "<root>\n" + utf8 + "<r a='1' b=></root>"},
        {"cp1251-bad-entity.xml",
         "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<root>\n" + cp1251 + "<r>&nope;</r></root>"},
        {"utf8-bad-byte.xml", utf8Declaration + "<root>\n" + utf8 + "<r>\xFF</r>" + utf8 + "</root>"},
    };
    for (const auto& d : documents)
        std::ofstream(dir / d.Name, std::ios::binary) << d.Text;
    return dir;
}

struct TGoldenSet {
    const char* Golden;
    fs::path Dir;
    std::string_view Extension;
    TDumpFile DumpFile;
};

// Made once for the test program, removed at its end.
const fs::path& LongDocumentsDir()
{
    struct TDir {
        fs::path Path = WriteLongDocuments();
        ~TDir() { fs::remove_all(Path); }
    };
    static const TDir dir;
    return dir.Path;
}

std::vector<TGoldenSet> GoldenSets() {
    return {
        {"fuzz_load_text.tree", kSourceDir / "fuzz/corpus/fuzz_load_text", {}, DumpTextSeed},
        {"fuzz_load_binary.tree",
         kSourceDir / "fuzz/corpus/fuzz_load_binary",
         {},
         [](const fs::path& f) { return DumpStringAndFile(f, true); }},
        {"text_files.tree", kGoldenDir / "text", ".xml", DumpTextFile},
        {"text_prefixes.tree", kGoldenDir / "text", ".xml", DumpTextPrefixes},
        {"long_text.tree", LongDocumentsDir(), ".xml", DumpLongDocument},
        {"test_data.tree", kSourceDir / "tests/xml/data", ".xml",
         [](const fs::path& f) { return DumpStringAndFile(f, false); }},
        {"binary_as_text.tree", kSourceDir / "fuzz/corpus/fuzz_load_binary", {}, DumpBinarySeedAsText},
    };
}

// Sections of a dump by file name.
std::vector<std::pair<std::string, std::string>> Sections(const std::string& dump) {
    std::vector<std::pair<std::string, std::string>> sections;
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("== ", 0) == 0)
            sections.emplace_back(line.substr(3), std::string());
        else if (!sections.empty())
            sections.back().second += line + '\n';
    }
    return sections;
}

TEST(XmlGoldenTree, ReadersMakeTheCheckedInTrees) {
    const bool write = std::getenv("ZORXML_WRITE_GOLDEN") != nullptr;
    for (const TGoldenSet& set : GoldenSets()) {
        SCOPED_TRACE(set.Golden);
        const std::vector<fs::path> files = FilesOf(set.Dir, set.Extension);
        ASSERT_FALSE(files.empty()) << set.Dir;
        const std::string dump = DumpSet(files, set.DumpFile);
        const fs::path golden = kGoldenDir / set.Golden;
        if (write) {
            fs::create_directories(kGoldenDir);
            std::ofstream(golden, std::ios::binary) << dump;
            continue;
        }
        const auto expected = Sections(ReadAll(golden));
        const auto actual = Sections(dump);
        ASSERT_FALSE(expected.empty()) << golden;
        // Per file, so that a difference names its seed; a seed added since the dumps
        // were written shows as a difference too.
        ASSERT_EQ(expected.size(), actual.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(expected[i].first, actual[i].first);
            EXPECT_EQ(expected[i].second, actual[i].second) << actual[i].first;
        }
    }
}

} // namespace
