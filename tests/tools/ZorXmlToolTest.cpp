// The zorxml command-line tool, run as a separate program.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "xml/ZorXml.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The exit code is -1 when the command did not end normally, for example after a signal.
struct TRun {
    int exitCode;
    std::string out;
    std::string err;
};

// Binary mode keeps the bytes as they are. A file that can't be opened gives an empty string, not
// an error.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream closes at the end of the statement, so the data is in the file before a
// program is started on it. Existing contents are replaced.
void WriteAll(const fs::path& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }

// Within single quotes the shell takes everything literally except the quote itself, which is
// closed, escaped and reopened: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Gives each test an empty folder of its own and runs the tool through the shell. Output is
// captured in files in that folder, so tests must not use the names "stdout" and "stderr" for
// their own data.
class ZorXmlTool : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep tests running at the same time apart.
        dir = fs::temp_directory_path() /
              ("zorxml-tool-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run with the same process id may have left.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Each run overwrites the two capture files, but their contents are copied into the result, so
    // earlier results stay usable.
    TRun Run(const std::vector<std::string>& args) {
        std::string cmd = Quote(ZORXML_TOOL);
        for (const auto& a : args) cmd += fmt::format(" {}", Quote(a));
        // The tool's standard output is a regular file here, not a pipe. That matters for to-text,
        // which ends its output differently for the two.
        cmd += fmt::format(" >{} 2>{}", Quote((dir / "stdout").string()), Quote((dir / "stderr").string()));
        int status = std::system(cmd.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(dir / "stdout"), ReadAll(dir / "stderr")};
    }

    std::string Path(const std::string& name) { return (dir / name).string(); }

    // A failed run is only recorded, because a function that returns a value can't use ASSERT. If
    // the output is then not valid JSON, parsing throws and the test ends there.
    json Dump(const std::string& file) {
        TRun r = Run({"dump", file});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return json::parse(r.out);
    }

    fs::path dir;
};

// Holds a comment, a CDATA section with markup characters, a processing instruction, an empty
// element and a three-byte UTF-8 character, so a conversion that loses one of these changes the
// dump.
const char* kSample =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- operators -->\n"
    "<operators default=\"0\">\n"
    "  <operator name=\"\xE4\xB8\xAD\" url=\"k1\"><![CDATA[a <b>]]></operator>\n"
    "  <?note some data?>\n"
    "  <empty/>\n"
    "</operators>\n";

} // namespace

TEST_F(ZorXmlTool, ConversionsKeepTheTree) {
    WriteAll(Path("in.xml"), kSample);
    // This dump of the source text is the reference; each converted file is dumped and compared
    // with it, so differences in layout don't count.
    const json text = Dump(Path("in.xml"));

    ASSERT_EQ(Run({"to-binary", Path("in.xml"), Path("out.bin")}).exitCode, 0);
    const std::string bin = ReadAll(Path("out.bin"));
    // The header is a 14-character marker and four more bytes, 18 in all. The check stops the test
    // before substr could run past the end of a shorter file.
    ASSERT_GT(bin.size(), 18u);
    EXPECT_EQ(bin.substr(0, 14), "< binary-xml >");
    // The length is given because a plain literal would end at its first zero byte.
    EXPECT_EQ(bin.substr(14, 4), std::string("\0\0\0\0", 4));
    EXPECT_EQ(Dump(Path("out.bin")), text);

    ASSERT_EQ(Run({"to-binary", Path("in.xml"), Path("out16.bin"), "--utf16"}).exitCode, 0);
    const std::string bin16 = ReadAll(Path("out16.bin"));
    // With --utf16 the first byte after the marker is 1 instead of 0.
    EXPECT_EQ(bin16.substr(14, 4), std::string("\1\0\0\0", 4));
    EXPECT_EQ(Dump(Path("out16.bin")), text);

    // Binary to binary, and back to text, on standard output and into a file.
    ASSERT_EQ(Run({"to-binary", Path("out16.bin"), Path("again.bin")}).exitCode, 0);
    // Without the option the UTF-16 file becomes byte for byte the first binary file, so the
    // input's encoding is not carried over to the output.
    EXPECT_EQ(ReadAll(Path("again.bin")), bin);
    TRun toText = Run({"to-text", Path("out.bin")});
    ASSERT_EQ(toText.exitCode, 0) << toText.err;
    WriteAll(Path("back.xml"), toText.out);
    EXPECT_EQ(Dump(Path("back.xml")), text);
    ASSERT_EQ(Run({"to-text", Path("out.bin"), Path("file.xml")}).exitCode, 0);
    // Redirected output and a named output file get the same bytes, the last newline included.
    EXPECT_EQ(ReadAll(Path("file.xml")), toText.out);
}

TEST_F(ZorXmlTool, ToTextIndentsElementContentAndEndsFilesWithANewline) {
    // The element "e" mixes text and a child, so added whitespace would change its content; "f"
    // has no text and can be spread over lines.
    const std::string compact = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r a=\"1\"><e>x<b>y</b></e>"
                                "<f><g/><!--c--><h k=\"v\"><i/></h></f></r>";
    WriteAll(Path("in.xml"), compact);

    // Element content is indented; content with text in it is left as it is.
    TRun indented = Run({"to-text", "--indent", Path("in.xml")});
    ASSERT_EQ(indented.exitCode, 0) << indented.err;
    EXPECT_EQ(indented.out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<r a=\"1\">\n"
                            "  <e>x<b>y</b></e>\n"
                            "  <f>\n"
                            "    <g/>\n"
                            "    <!--c-->\n"
                            "    <h k=\"v\">\n"
                            "      <i/>\n"
                            "    </h>\n"
                            "  </f>\n"
                            "</r>\n");
    WriteAll(Path("indented.xml"), indented.out);
    // The added whitespace must not show up as text nodes when the file is loaded again.
    EXPECT_EQ(Dump(Path("indented.xml")), Dump(Path("in.xml")));

    // A file gets a final newline, a pipe the document's bytes only.
    ASSERT_EQ(Run({"to-text", Path("in.xml"), Path("out.xml")}).exitCode, 0);
    EXPECT_EQ(ReadAll(Path("out.xml")), compact + "\n");
    // Run always redirects to a file, so the pipe case needs its own command line. The shell
    // returns the status of cat, the last command, so it is the comparison of the contents that
    // checks the tool.
    const std::string piped = fmt::format("{} to-text {} | cat >{}", Quote(ZORXML_TOOL), Quote(Path("in.xml")),
                                          Quote(Path("piped.xml")));
    ASSERT_EQ(std::system(piped.c_str()), 0);
    EXPECT_EQ(ReadAll(Path("piped.xml")), compact);
}

TEST_F(ZorXmlTool, DumpShowsKindsNamesTypedValuesAndTexts) {
    // A document with typed values, made with the library and saved in binary form.
    auto doc = zorxml::MakeXmlDocument();
    doc->AddComment("note");
    auto root = doc->AddChildElement("operators");
    root->SetAttrInt("default", 0);
    auto op = root->AddChildElement("operator");
    op->SetAttrText("name", "one");
    op->SetValue(zorxml::TXmlValue::Null());
    root->AddChildElement("flag")->SetValue(zorxml::TXmlValue::Boolean(true));
    root->AddCDATA("raw <text>");
    root->AddText("t");
    root->AddProcessingInstruction("pi", "data");
    doc->SaveAsBinary(Path("typed.bin"), 0);

    // An attribute is listed as name, type number and text, and a value as type number and text:
    // the integer 0 is [3, "0"] and the boolean true is [11, "1"]. Comments, CDATA and processing
    // instructions have a plain "text" instead.
    const json expected = json::parse(R"({
      "kind": "document", "name": "#document", "attrs": [], "children": [
        {"kind": "comment", "name": "#comment", "attrs": [], "text": "note", "children": []},
        {"kind": "element", "name": "operators", "attrs": [["default", 3, "0"]], "children": [
          {"kind": "element", "name": "operator", "attrs": [["name", 256, "one"]], "value": [1, "{{null}}"], "children": []},
          {"kind": "element", "name": "flag", "attrs": [], "value": [11, "1"], "children": []},
          {"kind": "cdata", "name": "#cdata-section", "attrs": [], "text": "raw <text>", "children": []},
          {"kind": "text", "name": "#text", "attrs": [], "value": [256, "t"], "children": []},
          {"kind": "pi", "name": "pi", "attrs": [], "text": "data", "children": []}
        ]}
      ]})");
    EXPECT_EQ(Dump(Path("typed.bin")), expected);
    // Counting does not turn the elements' values into text nodes either.
    TRun stat = Run({"stat", Path("typed.bin")});
    ASSERT_EQ(stat.exitCode, 0) << stat.err;
    // The elements are "operators", "operator" and "flag". Only "t" is a text node; the CDATA
    // section and the two element values are not counted.
    EXPECT_NE(stat.out.find("elements: 3\n"), std::string::npos) << stat.out;
    EXPECT_NE(stat.out.find("text nodes: 1\n"), std::string::npos) << stat.out;
}

TEST_F(ZorXmlTool, StatCountsTheTree) {
    WriteAll(Path("in.xml"), "<r a=\"1\" b=\"2\"><e c=\"3\">x</e><e/><!--c--></r>");
    TRun r = Run({"stat", Path("in.xml")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The newline in the searched text fixes the whole number, so 30 would not pass for 3. The
    // elements are "r" and two "e"; the attributes are a, b and c.
    EXPECT_NE(r.out.find("elements: 3\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("attributes: 3\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("text nodes: 1\n"), std::string::npos) << r.out;
    // The six predefined names plus r, a, b, e, c.
    EXPECT_NE(r.out.find("names: 11\n"), std::string::npos) << r.out;
    // The time differs from run to run, so only its label is checked.
    EXPECT_NE(r.out.find("load time: "), std::string::npos) << r.out;
}

TEST_F(ZorXmlTool, BadInputGivesTheMessageWithTheFileNameAndFails) {
    WriteAll(Path("broken.xml"), "<r><unclosed></r>");
    // The 19 bytes are the 14-character marker, four zero bytes and a single byte of content,
    // after which the data stops. The length is explicit because of the zero bytes.
    WriteAll(Path("cut.bin"), std::string("< binary-xml >\0\0\0\0\x05", 19));
    // The five bytes after the 18-byte header are no names, no document attributes, one child, and
    // then 9 where the kind of that child belongs; an element would have 1.
    WriteAll(Path("badkind.bin"), std::string("< binary-xml >\0\0\0\0\0\0\x01\x09\0", 23));
    const struct {
        std::string file;
        // An empty string is found in any output, so those cases rely on the prefix and length
        // checks below.
        std::string message;   // part of the library's message
    } cases[] = {
        {Path("missing.xml"), ""},
        {Path("broken.xml"), ""},
        {Path("cut.bin"), "Error reading data"},
        {Path("badkind.bin"), "Error of reading binary XML: incorrect node-type"},
    };
    // Output already in place, to show that a failed conversion leaves it alone; it is compared
    // after all cases have run.
    WriteAll(Path("keep.bin"), "old contents");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        for (std::vector<std::string> args : {std::vector<std::string>{"dump", c.file},
                                              std::vector<std::string>{"stat", c.file},
                                              std::vector<std::string>{"to-text", c.file},
                                              std::vector<std::string>{"to-binary", c.file, Path("keep.bin")}}) {
            TRun r = Run(args);
            EXPECT_NE(r.exitCode, 0);
            // Searching backwards from position 0 can match only at the start, so this means
            // "begins with".
            EXPECT_EQ(r.err.rfind("zorxml: " + c.file + ": ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            // Longer than the prefix and a newline alone, so some message follows the file name.
            EXPECT_GT(r.err.size(), ("zorxml: " + c.file + ": \n").size()) << r.err;
        }
    }
    EXPECT_EQ(ReadAll(Path("keep.bin")), "old contents");
}

TEST_F(ZorXmlTool, ParseErrorsGiveLineAndColumn) {
    WriteAll(Path("config.xml"),
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n  <server url=http://a/>\n</config>\n");
    for (const char* command : {"dump", "stat", "to-text"}) {
        SCOPED_TRACE(command);
        TRun r = Run({command, Path("config.xml")});
        EXPECT_NE(r.exitCode, 0);
        // In the third line two spaces, "<server", a space and "url=" fill columns 1 to 14, so the
        // unquoted value begins at column 15. The whole of standard error is compared, so nothing
        // else may be printed there.
        EXPECT_EQ(r.err, "zorxml: " + Path("config.xml") + ": line 3, column 15: Line constant expected\n");
    }
}

TEST_F(ZorXmlTool, HelpForEveryCommandAndUsageErrors) {
    for (const char* command : {"to-binary", "to-text", "dump", "stat"}) {
        SCOPED_TRACE(command);
        TRun r = Run({command, "--help"});
        // Help is a success and goes to standard output, unlike the usage errors below.
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_NE(r.out.find(command), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("IN"), std::string::npos) << r.out;
    }
    EXPECT_NE(Run({"to-binary", "--help"}).out.find("--utf16"), std::string::npos);
    EXPECT_EQ(Run({"--help"}).exitCode, 0);
    // The failing calls are, in order, no command, an unknown command and a conversion without its
    // output file.
    EXPECT_NE(Run({}).exitCode, 0);
    EXPECT_NE(Run({"convert", "x"}).exitCode, 0);
    EXPECT_NE(Run({"to-binary", "only-in"}).exitCode, 0);
}
