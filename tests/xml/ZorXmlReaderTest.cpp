// The text XML reader: scanning, entities, encodings, block boundaries, whitespace,
// document type declarations, nesting, and every failure message.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "xml/ZorXml.h"
#include "ZorXmlCodePage.h"
#include "ZorXmlInternal.h"
#include "ZorXmlReader.h"

using namespace zorxml;

namespace {

// Declared ahead because the two functions call each other: DumpNode prints an element's children
// through DumpList, which comes back here for each child, so a whole tree unfolds by recursion.
std::string DumpNode(TXmlNode* node);

// Puts one blank between nodes and none at the ends; an empty list gives an empty string. Testing
// out for emptiness works as the separator check because no branch of DumpNode returns an empty
// string.
std::string DumpList(std::span<TXmlNode* const> list)
{
    std::string out;
    for (TXmlNode* child : list) {
        if (!out.empty())
            out += ' ';
        out += DumpNode(child);
    }
    return out;
}

// Lists attributes in stored order, which is how the tests see that a repeated name keeps its
// first place. Each comes with its own leading blank, so the result can follow a name directly and
// is empty when there are none. Values are not escaped: the value it's prints as 'it's'.
std::string DumpAttrs(TXmlNode* node)
{
    std::string out;
    for (int32_t i = 0; i < node->AttrCountRaw(); ++i) {
        const TXmlAttrData& a = node->Attrs()[i];
        out += ' ';
        out += HandleText(a.Name);
        out += "='";
        out += ValueToText(a.Value);
        out += '\'';
    }
    return out;
}

// A compact picture of a node that shows what the reader built, blanks and all:
// element <name a='v'>children</name> (or <name a='v'/> without a place for children),
// text "value", CDATA [value], comment {value}, processing instruction ?target a='v'|data|.
std::string DumpNode(TXmlNode* node)
{
    // The node type decides which class the static_cast goes to. Nothing checks the cast, so a new
    // case must pair the constant with the class that really carries it.
    switch (node->NodeType()) {
    case kXmlElementNode: {
        auto* e = static_cast<TXmlElement*>(node);
        std::string name(HandleText(e->Name()));
        std::string out = "<" + name + DumpAttrs(e);
        // This tells <a/> from <b></b>: neither has children, but only the one with separate tags
        // has a place for them. Testing for an empty child list instead would print both alike.
        if (!e->HasChildPlace())
            return out + "/>";
        return out + ">" + DumpList(e->Children()) + "</" + name + ">";
    }
    case kXmlTextNode:
        return "\"" + ValueToText(static_cast<TXmlText*>(node)->Value()) + "\"";
    case kXmlCDATANode:
        return "[" + static_cast<TXmlCharacterData*>(node)->Text() + "]";
    case kXmlCommentNode:
        return "{" + static_cast<TXmlCharacterData*>(node)->Text() + "}";
    case kXmlProcessingInstructionNode: {
        auto* pi = static_cast<TXmlProcessingInstruction*>(node);
        return "?" + std::string(HandleText(pi->Target())) + DumpAttrs(pi) + "|" + pi->Data() + "|";
    }
    // Any other type gives a fixed mark that matches no expected tree, so an unexpected node shows
    // up as a mismatch and not as a gap.
    default:
        return "?node";
    }
}

// Goes from the interface to the implementing object, whose Children() the dump needs. The result
// is a plain pointer that holds no reference, so the caller must keep doc alive while using it.
TXmlDocument* Obj(const TXmlRef<IXmlDocument>& doc)
{
    return static_cast<TXmlDocument*>(doc->TargetObject()->AsNodeObject());
}

// Covers the top-level nodes only. Attributes set on the document itself do not appear, which is
// why LoadReplacesTheContent counts them separately.
std::string DumpDoc(const TXmlRef<IXmlDocument>& doc)
{
    return DumpList(Obj(doc)->Children());
}

// Loads from memory and returns the dump. The whitespace setting goes in before the load, because
// the load is what builds the text nodes. A reader exception is let through and fails the calling
// test.
std::string Parse(std::string_view xml, bool keepWhitespace = false)
{
    TXmlRef<IXmlDocument> doc = MakeXmlDocument();
    doc->SetKeepWhitespace(keepWhitespace);
    doc->LoadFromText(xml);
    return DumpDoc(doc);
}

// The same as Parse, but by way of a stream. Tests run both with one expectation, so that the two
// ways in cannot drift apart.
std::string ParseStream(const std::string& xml, bool keepWhitespace = false)
{
    TXmlRef<IXmlDocument> doc = MakeXmlDocument();
    doc->SetKeepWhitespace(keepWhitespace);
    std::istringstream in(xml);
    doc->Load(in);
    return DumpDoc(doc);
}

// Turns a failure into a string that can be compared. The closing text is no reader message, so an
// input that unexpectedly loads fails the comparison and says why.
std::string ParseError(std::string_view xml)
{
    TXmlRef<IXmlDocument> doc = MakeXmlDocument();
    try {
        doc->LoadFromText(xml);
    } catch (const EXmlError& e) {
        return e.what();
    }
    return "(no error)";
}

// Runs a test with the system code page switched, restoring UTF-8 afterwards.
struct TSystemCodePage {
    // Restoring in the destructor also covers a test that leaves early through an ASSERT or an
    // exception. Without it, later tests that expect UTF-8 output would run under the wrong code
    // page.
    explicit TSystemCodePage(uint16_t cp) { SetSystemCodePage(cp); }
    ~TSystemCodePage() { SetSystemCodePage(cpUtf8); }
};

// The texts are std::string and not const char* because one case holds a NUL byte, which would end
// a C string early. The name serves only to label a failed expectation.
struct TCase {
    const char* name;
    std::string xml;
    std::string expected;
};

// Putting this in front of a text does more than add a node: a declared encoding sends what
// follows through conversion in blocks, while text without a declaration keeps its bytes
// unchanged. Many cases below use it to choose that path.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

} // namespace

// ---------------------------------------------------------------------------------------
// Structure
// ---------------------------------------------------------------------------------------

TEST(XmlReader, BuildsTheTreeAsWritten)
{
    // Some cases turn on fine points. In <!--a---> the first two dashes are followed by a third,
    // so the search for the terminator must move on by one character and not start afresh, leaving
    // "a-". &amp;lt; gives the four characters &lt; since decoded text is not decoded again. A
    // number too large for 32 bits must give the default character and not wrap round to some
    // valid one. The NUL case passes its length, 10 bytes, because the literal alone would be cut
    // at the NUL.
    const TCase cases[] = {
        {"declaration has attributes, no data", kDecl + "<a/>",
         "?xml version='1.0' encoding='UTF-8'|| <a/>"},
        {"empty element tag has no child list, start and end tag an empty one", "<r><a/><b></b></r>",
         "<r><a/> <b></b></r>"},
        {"attributes in order, blanks around =", "<a x = \"1\"\ty='2'\n/>", "<a x='1' y='2'/>"},
        {"repeated attribute replaces the value in place", "<a x='1' y='2' x='3'/>", "<a x='3' y='2'/>"},
        {"attribute keeps tabs and line ends", "<a x='p\tq\nr'/>", "<a x='p\tq\nr'/>"},
        {"quote entities in a value", "<a x=\"say &quot;hi&quot; &apos;\"/>", "<a x='say \"hi\" ''/>"},
        {"other quote inside a value", "<a x=\"it's\" y='\"'/>", "<a x='it's' y='\"'/>"},
        {"text trimmed by default", "<a>  hello world \n</a>", "<a>\"hello world\"</a>"},
        {"whitespace between elements makes no node", "<r>\n  <a/>\n  <b/>\n</r>", "<r><a/> <b/></r>"},
        {"entities decoded once", "<a>&amp;lt; &lt;&gt;&amp;&quot;&apos;</a>", "<a>\"&lt; <>&\"'\"</a>"},
        {"character references", "<a>&#65;&#x41;&#x6a;&#x6A;&#0065;</a>", "<a>\"AAjjA\"</a>"},
        {"reference above 127 gives the character", "<a>&#20013;&#x4E2D;&#321;&#233;</a>",
         "<a>\"中中\xC5\x81\xC3\xA9\"</a>"},
        {"reference beyond 16 bits", "<a>&#x1F600;</a>", "<a>\"\xF0\x9F\x98\x80\"</a>"},
        {"reference beyond Unicode or 32 bits gives the default character",
         "<a>&#x110000;&#99999999999999999999;&#xFFFFFFFFFFFF;</a>",
         "<a>\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"</a>"},
        {"reference to a surrogate gives the default character", "<a>&#xD800;</a>", "<a>\"\xEF\xBF\xBD\"</a>"},
        {"comment, CDATA and processing instruction", "<a><!-- c --><![CDATA[ <x> & ]]><?pi  some data ?></a>",
         "<a>{ c } [ <x> & ] ?pi|  some data |</a>"},
        {"processing instruction without data", "<?pi?><a/>", "?pi|| <a/>"},
        {"comment ending in a further dash", "<!--a--->", "{a-}"},
        {"CDATA ending in a further bracket", "<![CDATA[x]]]>", "[x]]"},
        {"terminator overlapping a broken-off match", "<!--a-b--c-->", "{a-b--c}"},
        {"several top-level nodes and text", "text<a/>more<b/>", "\"text\" <a/> \"more\" <b/>"},
        {"closing tag at the top level ends the load", "<a/></x>junk <<<", "<a/>"},
        {"< as the last byte is ignored", "<a/><", "<a/>"},
        {"<! as the last bytes", "<a/><!", "<a/>"},
        {"blanks in an end tag before >", "<a>x</a \n>", "<a>\"x\"</a>"},
        {"names with every name character", "<_a-b.c:d9 e_f.-:='1'/>", "<_a-b.c:d9 e_f.-:='1'/>"},
        {"a declaration anywhere is read", "<a/><?xml version=\"1.0\"?><b/>", "<a/> ?xml version='1.0'|| <b/>"},
        {"NUL byte is a character", std::string("<a>x\0y</a>", 10), std::string("<a>\"x\0y\"</a>", 12)},
        {"leading byte-order mark is skipped", "\xEF\xBB\xBF" + kDecl + "<a/>",
         "?xml version='1.0' encoding='UTF-8'|| <a/>"},
        {"leading byte-order mark without a declaration", "\xEF\xBB\xBF<a>\xEF\xBB\xBFx</a>",
         "<a>\"\xEF\xBB\xBFx\"</a>"},
        {"byte-order mark alone", "\xEF\xBB\xBF", ""},
        {"byte-order mark later is text", "<a/>\xEF\xBB\xBF", "<a/> \"\xEF\xBB\xBF\""},
        {"part of a byte-order mark is text", "\xEF\xBB<a/>", "\"\xEF\xBB\" <a/>"},
        {"text right after the declaration is read in its encoding",
         "<?xml version=\"1.0\"?>\xEF\xBF\xBD<a/>", "?xml version='1.0'|| \"\xEF\xBF\xBD\" <a/>"},
    };
    // EXPECT and not ASSERT, so one failing case does not hide those after it. Each input goes
    // through memory and through a stream against the same expected tree.
    for (const TCase& c : cases) {
        EXPECT_EQ(Parse(c.xml), c.expected) << c.name;
        EXPECT_EQ(ParseStream(c.xml), c.expected) << c.name << " (stream)";
    }
}

TEST(XmlReader, KeepWhitespaceKeepsEveryRun)
{
    // With whitespace kept, the runs before <a>, after </a> and after </r> become text nodes of
    // their own, and " x " keeps its blanks. With it dropped, the three blank runs vanish and the
    // remaining text is trimmed to "x".
    EXPECT_EQ(Parse("<r>\n  <a> x </a>\n</r>\n", true), "<r>\"\n  \" <a>\" x \"</a> \"\n\"</r> \"\n\"");
    EXPECT_EQ(Parse("<r>\n  <a> x </a>\n</r>\n", false), "<r><a>\"x\"</a></r>");
}

TEST(XmlReader, RootElementIsTheFirstElement)
{
    TXmlRef<IXmlDocument> doc = MakeXmlDocument();
    // The byte-order mark, declaration and comment before <first/> must not count as the root, and
    // neither may <second/>, although the reader accepts several elements at the top level.
    doc->LoadFromText("\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- c --><first/><second/>");
    // ASSERT is needed here, since the next line goes through the root element and would
    // dereference null without one.
    ASSERT_TRUE(doc->RootElement());
    EXPECT_EQ(doc->RootElement()->GetNodeName(), "first");
}

TEST(XmlReader, DocumentTypeDeclarationIsSkipped)
{
    // A declaration leaves no node behind. Its end cannot be found by looking for the first ">",
    // nor for "]>", because both may stand inside quotes or a comment. Blanks may separate the
    // closing "]" from ">", and reading resumes straight after it: in "]  >x" the x is ordinary
    // text.
    const TCase cases[] = {
        {"external id", "<!DOCTYPE a SYSTEM \"a.dtd\"><a/>", "<a/>"},
        {"internal subset with > inside", "<!DOCTYPE a [<!ELEMENT a (#PCDATA)><!ATTLIST a x CDATA \"y\">]><a/>", "<a/>"},
        {"quoted ] and > in the subset", "<!DOCTYPE a [<!ENTITY e \"]>\"> <!ENTITY f '>]'>]>\n<a/>", "<a/>"},
        {"comment with ] and > in the subset", "<!DOCTYPE a [ <!-- ]> --> ]  >x<a/>", "\"x\" <a/>"},
        {"subset with a second declaration", "<!DOCTYPE m [<!ELEMENT m ANY>\n<!ATTLIST m t CDATA #REQUIRED>]><m t='1'/>",
         "<m t='1'/>"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(Parse(c.xml), c.expected) << c.name;
        EXPECT_EQ(ParseStream(c.xml), c.expected) << c.name << " (stream)";
    }
    // Entities declared in the subset are not applied.
    EXPECT_EQ(ParseError("<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>"), "Unknown XML entity symbol name \"e\" found");
    // The message depends on how far the skipping got: inside an opened subset the missing piece
    // is "]", while without a subset it is ">".
    EXPECT_EQ(ParseError("<!DOCTYPE a [<!ENTITY e \"x\">"), "\"]\" expected");
    EXPECT_EQ(ParseError("<!DOCTYPE a"), "\">\" expected");
}

// ---------------------------------------------------------------------------------------
// Failures
// ---------------------------------------------------------------------------------------

TEST(XmlReader, FailuresCarryTheirMessages)
{
    // Where a fixed word is expected, the message names only the part still missing. <ab> closed
    // by </ac> has matched the a, so it reports "b"; DOCTIPE has matched DOCT, so it reports
    // "YPE"; <!ELEMENT fails on the first letter and reports all of DOCTYPE. With </ab> for <a>
    // the name has matched in full, so ">" is what is missing. A terminator lost at the end of the
    // input is reported whole, as with "]]>".
    const TCase cases[] = {
        {"name start", "<1a/>", "Name must start with letter or \" _\""},
        {"name start of an attribute value entity", "<a>&1;</a>", "Name must start with letter or \" _\""},
        {"processing instruction without target", "<? x?>", "Name must start with letter or \" _\""},
        {"& at the very end", "<a>&", "\"#\" or XML entity symbol name expected"},
        {"# at the very end", "<a>&#", "Number expected"},
        {"decimal without digits", "<a>&#;</a>", "Number expected"},
        {"upper-case X", "<a>&#X41;</a>", "Number expected"},
        {"hexadecimal without digits", "<a>&#x;</a>", "Hexadecimal number expected"},
        {"reference without ;", "<a>&#65 </a>", "Character \";\" expected"},
        {"entity without ;", "<a>&amp </a>", "Character \";\" expected"},
        {"unknown entity", "<a>&nbsp;</a>", "Unknown XML entity symbol name \"nbsp\" found"},
        {"entity names are case-sensitive", "<a>&AMP;</a>", "Unknown XML entity symbol name \"AMP\" found"},
        // Near the five names, with the rest of the text after them.
        {"a name going on past amp", "<a>&ampx;</a>", "Unknown XML entity symbol name \"ampx\" found"},
        {"a name cut short of apos", "<a>&apo;</a>", "Unknown XML entity symbol name \"apo\" found"},
        {"a name cut short of quot", "<a>&quo;</a>", "Unknown XML entity symbol name \"quo\" found"},
        {"lt going on", "<a>&ltx;</a>", "Unknown XML entity symbol name \"ltx\" found"},
        {"gt without ;", "<a>&gt </a>", "Character \";\" expected"},
        {"quot without ; in a value", "<a x='&quot '/>", "Character \";\" expected"},
        {"< in an attribute value", "<a x='a<b'/>", "Character \"<\" cannot be used in the values of attributes"},
        {"attribute value cut off", "<a x='abc", "\"'\" expected"},
        {"attribute value cut off, double quote", "<a x=\"abc", "\"\"\" expected"},
        {"= at the end", "<a x=", "The value of the attribute is expected"},
        {"= and blanks at the end", "<a x= \n", "The value of the attribute is expected"},
        {"unquoted value", "<a x=1/>", "Line constant expected"},
        {"attribute without =", "<a x/>", "Character \"=\" expected"},
        {"end of input after the element name", "<abc", "The determination of the element is not completed"},
        {"invalid symbol after the name", "<a%/>", "Invalid symbol in the name of the element"},
        {"unclosed element", "<a><b></b>", "Character \"/\" expected"},
        {"unclosed element, < at the end", "<a><", "Character \"/\" expected"},
        {"closing tag with another name", "<ab></ac>", "Text \"b\" expected"},
        {"closing tag continuing the name", "<a></ab>", "Character \">\" expected"},
        {"start tag not closed", "<a x='1' %>", "Character \">\" expected"},
        {"empty element tag broken", "<a /x>", "Text \">\" expected"},
        {"comment cut off", "<!-- abc", "\"-->\" expected"},
        {"comment with one dash", "<!-x-->", "Text \"-\" expected"},
        {"CDATA cut off", "<![CDATA[abc]]", "\"]]>\" expected"},
        {"CDATA misspelled", "<![CDADA[x]]>", "Text \"TA[\" expected"},
        {"other <! construct", "<!ELEMENT a ANY>", "Text \"DOCTYPE\" expected"},
        {"DOCTYPE misspelled", "<!DOCTIPE a>", "Text \"YPE\" expected"},
        {"processing instruction cut off", "<?pi data", "\"?>\" expected"},
        {"declaration not closed", "<?xml version='1.0'>", "Text \"?>\" expected"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ParseError(c.xml), c.expected) << c.name;
}

// Where reading stopped, as line and column, the same whether the text comes whole, from
// a stream in blocks, or converted from a declared encoding in blocks of its own.
TEST(XmlReader, FailuresCarryTheirPosition) {
    // Three blocks of blanks without a line feed, so the column has to be carried from block to
    // block. A count restarted in each block would come out too small.
    const std::string filler(3 * kXmlDecodeBlockSize, ' ');
    std::string lines; // a line feed in every block
    // Makes 100 lines of 1001 bytes, together longer than several blocks. It adds exactly 100 to
    // the line number, which the expected values below rely on.
    for (int i = 0; i < 100; ++i)
        lines += std::string(1000, ' ') + "\n";
    const std::string zh = "\xE4\xB8\xAD";
    const struct {
        const char* name;
        std::string xml;
        uint64_t line, column;
    } cases[] = {
        {"first character", "<1a/>", 1, 2},
        {"closing tag", "<r><a></r>", 1, 9},
        {"later line, CR LF breaks", "<r>\r\n <a x='1'\r\n  y=2/>", 3, 5},
        {"characters, not bytes", "<r>" + zh + zh + "&x;</r>", 1, 8},
        {"end of the input", "<r>\n<a>", 2, 4},
        {"after a byte-order mark", "\xEF\xBB\xBF<r>&;</r>", 1, 5},
        {"blocks of a declared encoding", kDecl + "\n" + lines + filler + zh + "<r x=1/>", 102,
         3 * kXmlDecodeBlockSize + 7},
        {"lines in many blocks", kDecl + lines + lines + "<r>\n</s>", 202, 3},
        {"nothing but line feeds for blocks", kDecl + std::string(3 * kXmlDecodeBlockSize + 5, '\n') + "<r>&;</r>",
         3 * kXmlDecodeBlockSize + 6, 5},
        {"end of the input after blocks", kDecl + lines + "<r>" + filler, 101, 3 * kXmlDecodeBlockSize + 4},
        {"GB2312 text", "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<r>\xD6\xD0\xCE\xC4</s>", 2, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round takes a new document and a new stream, so a position left by the first round
        // cannot help the second.
        for (bool stream : {false, true}) {
            TXmlRef<IXmlDocument> doc = MakeXmlDocument();
            std::istringstream in(c.xml);
            try {
                if (stream)
                    doc->Load(in);
                else
                    doc->LoadFromText(c.xml);
                // Reached only when the load did not throw. Without it, an input that is accepted
                // would skip the checks in the handler and pass unnoticed.
                ADD_FAILURE() << "no error";
            } catch (const EXmlParseError& e) {
                // The handler takes the parse exception alone, since that is the type asked for
                // line and column here. An exception not derived from it escapes and fails the
                // test.
                EXPECT_EQ(e.Line(), c.line) << "stream " << stream << ": " << e.what();
                EXPECT_EQ(e.Column(), c.column) << "stream " << stream << ": " << e.what();
            }
        }
    }
    // The message stays the reader's own.
    EXPECT_EQ(ParseError("<r>\n<a>"), "Character \"/\" expected");
}

// Names and runs of blanks are scanned many bytes at a time: every byte value, at every
// place of a run, ends a name or a run of blanks exactly where the byte classes say.
TEST(XmlReader, NamesAndBlanksEndAtTheirLastByte) {
    const std::string tail(40, '!'); // no name byte, no blank
    // Forty lengths put the byte under test at each place of a scan that takes many bytes in one
    // step, both in its first step and after it. The tail behind it gives such a step further
    // bytes to look at and must still stop it.
    for (size_t length = 0; length < 40; ++length) {
        for (int b = 0; b < 256; ++b) {
            const char c = static_cast<char>(b);
            // The leading n is needed because a name must begin with a letter or "_". The byte
            // under test is therefore second at the earliest, where digits, "-" and "." are
            // allowed as well.
            const std::string name = "n" + std::string(length, 'a') + c + tail;
            TXmlSource names(name);
            // The n and the run make length + 1 bytes, and the tested byte adds one more if it
            // belongs to a name. After three a's, "b" gives 5 and "%" gives 4.
            EXPECT_EQ(names.ReadName().size(), length + (IsNameByte(static_cast<uint8_t>(b)) ? 2 : 1))
                << "byte " << b << " after " << length;
            // Odd lengths use spaces and even ones line feeds, so both kinds of blank are scanned
            // without doubling the loops.
            const std::string blanks = std::string(length, length % 2 ? ' ' : '\n') + c + tail;
            TXmlSource skip(blanks);
            skip.SkipBlanks();
            // Bytes from 0 to 32 all count as blanks here, NUL included; the skip then takes the
            // tested byte too and stops at the tail. For others it stops on the byte itself,
            // compared as a value from 0 to 255, so bytes above 127 must not come back negative.
            EXPECT_EQ(skip.Cur(), b <= 32 ? '!' : b) << "byte " << b << " after " << length;
        }
    }
}

// A start tag's name is foreseen from its parent and the element before it; whatever
// comes instead is read as written.
TEST(XmlReader, ElementNamesAfterOneAnother)
{
    // The names are chosen so that one is the beginning of another. In the second text an a is
    // followed by bc, then by b, then by bcd: a guess of bc must neither swallow the shorter name
    // nor stop early in the longer one. The inputs are written in DumpNode's own form, so each one
    // is also its expected tree.
    const char* const documents[] = {
        "<r><a/><b/><a/><c/><a/><bb/><a/><b/></r>",
        "<r><a/><bc/><a/><b/><a/><bcd/><a x='1'/><b:c/><a/><b:cd/></r>",
        "<r><a><b/></a><a><b/><c/></a><a><bb/></a><a><b/></a></r>",
        // The same sibling in other parents, and two names taking turns in one place.
        "<r><p><d/><t/></p><m><d/><s/></m><p><d/><t/></p><m><d/><s/></m><p><d/><tt/></p></r>",
        "<r><p><a/></p><p><b/></p><p><a/></p><p><b/></p><p><c/></p><p><a/></p><p><ab/></p></r>",
    };
    for (const char* xml : documents) {
        TXmlRef<TXmlDocument> doc = TXmlDocument::Create();
        doc->LoadFromText(xml);
        std::string tree = DumpList(doc->Children());
        // The dump separates siblings by a blank that the input lacks. Blanks are removed on both
        // sides because the one before an attribute must go from the input as well for the two to
        // match.
        tree.erase(std::remove(tree.begin(), tree.end(), ' '), tree.end());
        std::string expected = xml; // every element as written
        expected.erase(std::remove(expected.begin(), expected.end(), ' '), expected.end());
        EXPECT_EQ(tree, expected) << xml;
    }
}

// Tags of one element name foresee their attribute names from the tags before; whatever
// the next tag holds instead, each name is read as written.
TEST(XmlReader, AttributeNamesOfRepeatedTags)
{
    // Hides the TCase of the surrounding namespace within this test. It needs no name, because the
    // input itself labels a failure.
    struct TCase {
        const char* xml;
        const char* tree;
    };
    // Two things are at stake: a wrong guess must not change a name, and a repeated name must
    // still be noticed. In <e f='1' b='2' x='3' f='4'/> the second f has to find the first one,
    // although x was put in between, so the value becomes 4 in the first place: f='4' b='2' x='3'.
    // Names that begin alike, such as id, idx and i, check that a guess is compared over its full
    // length.
    const TCase cases[] = {
        {"<r><e id='1' n='a'/><e id='2' n='b'/></r>", "<r><e id='1' n='a'/> <e id='2' n='b'/></r>"},
        {"<r><e id='1' n='a'/><e n='b' id='2'/></r>", "<r><e id='1' n='a'/> <e n='b' id='2'/></r>"},
        {"<r><e id='1'/><e idx='2'/><e id='3'/></r>", "<r><e id='1'/> <e idx='2'/> <e id='3'/></r>"},
        {"<r><e idx='1'/><e id='2'/><e i='3'/></r>", "<r><e idx='1'/> <e id='2'/> <e i='3'/></r>"},
        {"<r><e a='1' b='2' c='3'/><e a='4'/><e a='5' b='6' c='7' d='8'/></r>",
         "<r><e a='1' b='2' c='3'/> <e a='4'/> <e a='5' b='6' c='7' d='8'/></r>"},
        {"<r><e a='1' a='2'/><e a='3' a='4'/></r>", "<r><e a='2'/> <e a='4'/></r>"},
        {"<r><e a:b='1'/><e a:bc='2'/><e a='3'/></r>", "<r><e a:b='1'/> <e a:bc='2'/> <e a='3'/></r>"},
        {"<r><e a1='1' a2='2' a3='3' a4='4' a5='5' a6='6' a7='7' a8='8' a9='9'/>"
         "<e a1='1' a2='2' a3='3' a4='4' a5='5' a6='6' a7='7' a8='8' a9='9'/><f a1='x'/></r>",
         "<r><e a1='1' a2='2' a3='3' a4='4' a5='5' a6='6' a7='7' a8='8' a9='9'/> "
         "<e a1='1' a2='2' a3='3' a4='4' a5='5' a6='6' a7='7' a8='8' a9='9'/> <f a1='x'/></r>"},
        // A name left out or put in between, and names in another order.
        {"<r><e a='1' b='2' c='3'/><e a='1' x='9' b='2' c='3'/><e a='1' c='3'/><e c='3' b='2' a='1' x='9'/></r>",
         "<r><e a='1' b='2' c='3'/> <e a='1' x='9' b='2' c='3'/> <e a='1' c='3'/> <e c='3' b='2' a='1' x='9'/></r>"},
        // A name put in among the foreseen ones moves those after it: a name the tag took
        // before and repeats after it is still found repeated.
        {"<r><e a='1' b='2' c='3' d='4' e='5' f='6'/><e f='1' b='2' x='3' f='4'/></r>",
         "<r><e a='1' b='2' c='3' d='4' e='5' f='6'/> <e f='4' b='2' x='3'/></r>"},
        // More names than are foreseen.
        {"<r><e a1='1' a2='2' a3='3' a4='4' a5='5' a6='6' a7='7' a8='8' a9='9'/>"
         "<e b1='1' b2='2' b3='3' b4='4' b5='5' b6='6' b7='7' b8='8' b9='9'/><e a1='1' b9='9' a9='9' b1='1'/></r>",
         "<r><e a1='1' a2='2' a3='3' a4='4' a5='5' a6='6' a7='7' a8='8' a9='9'/> "
         "<e b1='1' b2='2' b3='3' b4='4' b5='5' b6='6' b7='7' b8='8' b9='9'/> <e a1='1' b9='9' a9='9' b1='1'/></r>"},
    };
    for (const TCase& c : cases) {
        // Works on the implementing class directly, so Children() needs no detour through Obj. The
        // whitespace setting is left alone, as no input here has blanks outside its tags.
        TXmlRef<TXmlDocument> doc = TXmlDocument::Create();
        doc->LoadFromText(c.xml);
        EXPECT_EQ(DumpList(doc->Children()), c.tree) << c.xml;
    }
    // A name that ends at the end of the input, where the foreseen one would go on.
    TXmlRef<TXmlDocument> doc = TXmlDocument::Create();
    try {
        // The earlier tag suggests ab, but a single a is left in the input. The comparison must
        // end there and take the name as a, so that the complaint is about the missing "=".
        doc->LoadFromText("<r><e ab='1'/><e a");
        ADD_FAILURE() << "no error";
    } catch (const EXmlParseError& e) {
        EXPECT_STREQ(e.what(), "Character \"=\" expected");
        // The input has 18 characters: 3 for <r>, 11 for the first e and 4 for "<e a". The
        // position is the one just behind the last.
        EXPECT_EQ(e.Column(), 19u);
    }
}

TEST(XmlReader, FailureKeepsWhatWasRead)
{
    // The elements still open keep the children read before the failure, at every depth;
    // the element being read keeps the attributes read before it.
    const std::pair<std::string, std::string> cases[] = {
        {"<r><a x='1'/><b y='2' z=></r>", "<r><a x='1'/> <b y='2'/></r>"},
        {"<r><a><b/>text<c><d/><!--n--></c><e k='1' l", "<r><a><b/> \"text\" <c><d/> {n}</c> <e k='1'/></a></r>"},
        {"<r><a><b/></a><c>x</d>", "<r><a><b/></a> <c>\"x\"</c></r>"},
        {"<r><a></a><b>", "<r><a></a> <b></b></r>"},
    };
    // The expected trees show how far a tag got. An element whose start tag was never finished,
    // such as <b y='2' z=>, has no place for children and prints as <b y='2'/>, while a finished
    // <b> that was not closed prints as <b></b>.
    for (const auto& [xml, tree] : cases) {
        TXmlRef<IXmlDocument> doc = MakeXmlDocument();
        EXPECT_THROW(doc->LoadFromText(xml), EXmlError) << xml;
        // Reads the same document after the exception, since a failed load leaves the partial tree
        // in it and does not empty it.
        EXPECT_EQ(DumpDoc(doc), tree) << xml;
    }
}

TEST(XmlReader, ElementsOfManyChildrenKeepThemInOrder)
{
    // Child arrays of every size a list can have: in the pool and, past its largest
    // block, on the heap.
    for (int count : {1, 2, 5, 255, 256, 257, 3000}) {
        // The closing <last> makes each list one longer than count, so 255, 256 and 257 give lists
        // of 256, 257 and 258 children.
        std::string xml = "<r>";
        for (int i = 0; i < count; ++i)
            xml += "<c i='" + std::to_string(i) + "'/>";
        xml += "<last>t</last></r>";
        TXmlRef<IXmlDocument> doc = MakeXmlDocument();
        doc->LoadFromText(xml);
        TXmlRef<IXmlNodeList> children = doc->RootElement()->GetChildNodes();
        // ASSERT keeps the loop below from asking for items that are not there when the count is
        // wrong.
        ASSERT_EQ(children->GetCount(), count + 1) << count;
        for (int i = 0; i < count; ++i) {
            TXmlRef<IXmlNode> child = children->GetItem(i);
            // The fallback of -1 equals no index, so a missing attribute fails even for the first
            // child, where a fallback of 0 would pass.
            EXPECT_EQ(child->AttrInt("i", -1), i);
            // Children must still point to their parent however their array was stored. The cast
            // brings the element pointer to the node interface, so that both sides compare as the
            // same type.
            EXPECT_EQ(child->GetParentNode().get(), static_cast<IXmlNode*>(doc->RootElement().get()));
        }
        EXPECT_EQ(children->GetItem(count)->GetText(), "t");
    }
}

TEST(XmlReader, NestingIsBoundedWithoutCrashing)
{
    // Gives depth start tags followed by as many end tags, with nothing in the innermost element:
    // a depth of 2 is <a><a></a></a>.
    auto nested = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i)
            s += "<a>";
        for (int i = 0; i < depth; ++i)
            s += "</a>";
        return s;
    };
    TXmlRef<IXmlDocument> doc = MakeXmlDocument();
    // The limit itself is still allowed and one more is refused, which fixes the bound exactly.
    // The last check goes far beyond it: the reader has to stop with its message and not use up
    // the call stack first.
    EXPECT_NO_THROW(doc->LoadFromText(nested(kXmlMaxDepth)));
    EXPECT_EQ(ParseError(nested(kXmlMaxDepth + 1)), "Elements are nested too deep");
    EXPECT_EQ(ParseError(nested(200000)), "Elements are nested too deep");
}

// ---------------------------------------------------------------------------------------
// Encodings
// ---------------------------------------------------------------------------------------

TEST(XmlReader, DeclaredEncodingIsConvertedToTheSystemCodePage)
{
    // The same two characters take six bytes in UTF-8 and four in GBK, so a conversion that was
    // left out or done twice cannot look right.
    const std::string zhUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文
    const std::string zhGbk = "\xD6\xD0\xCE\xC4";
    // The number of replacement characters follows from where a sequence breaks. C0 can start
    // nothing, so C0 AF gives two. ED may not be followed by A0, so ED A0 80 gives three. E4 B8 is
    // a proper beginning that was cut short, so it gives one. An unknown encoding name is not an
    // error: the bytes stay as they are.
    const TCase cases[] = {
        {"UTF-8", kDecl + "<a>" + zhUtf8 + "</a>", "<a>\"" + zhUtf8 + "\"</a>"},
        {"no encoding attribute means UTF-8", "<?xml version=\"1.0\"?><a>" + zhUtf8 + "\xFF</a>",
         "<a>\"" + zhUtf8 + "\xEF\xBF\xBD\"</a>"},
        {"lower-case name", "<?xml version=\"1.0\" encoding=\"utf-8\"?><a>" + zhUtf8 + "</a>", "<a>\"" + zhUtf8 + "\"</a>"},
        {"GB2312 is read as GBK", "<?xml version=\"1.0\" encoding=\"GB2312\"?><a>" + zhGbk + "</a>",
         "<a>\"" + zhUtf8 + "\"</a>"},
        {"mixed-case windows-1251", "<?xml version=\"1.0\" encoding=\"Windows-1251\"?><a>\xCF\xF0\xE8</a>",
         "<a>\"\xD0\x9F\xD1\x80\xD0\xB8\"</a>"},
        {"ISO-8859-1 in an attribute", "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><a x='caf\xE9'/>",
         "<a x='caf\xC3\xA9'/>"},
        {"ISO-8859-7", "<?xml version=\"1.0\" encoding=\"ISO-8859-7\"?><a>\xE1</a>", "<a>\"\xCE\xB1\"</a>"},
        {"ISO-2022-JP", "<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?><a>\x1B$B$\"\x1B(B</a>",
         "<a>\"\xE3\x81\x82\"</a>"},
        {"no declaration: bytes unchanged", "<a>" + zhGbk + "</a>", "<a>\"" + zhGbk + "\"</a>"},
        {"unknown encoding: bytes unchanged", "<?xml version=\"1.0\" encoding=\"KOI8-R\"?><a>" + zhGbk + "</a>",
         "<a>\"" + zhGbk + "\"</a>"},
        {"UTF-8: four-byte sequence and ill-formed bytes",
         kDecl + "<a>\xF0\x9F\x98\x80|\x80|\xC0\xAF|\xED\xA0\x80|\xF5|\xE4\xB8</a>",
         "<a>\"\xF0\x9F\x98\x80|\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|"
         "\xEF\xBF\xBD|\xEF\xBF\xBD\"</a>"},
        {"UTF-8 cut off at the end of the input", kDecl + "<a>x</a>\xE4\xB8", "<a>\"x\"</a> \"\xEF\xBF\xBD\""},
        // The encoding applies from the character right after "?>" on: read raw, it would
        // not survive a save and a second load.
        {"character after ?> is converted too", "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\xCF\xF0<a/>",
         "?xml version='1.0' encoding='windows-1251'|| \"\xD0\x9F\xD1\x80\" <a/>"},
    };
    // The expectations leave out the declaration, except where text comes before it.
    auto body = [](std::string dump) {
        // A declaration without data dumps as "...||", and DumpList adds a blank before the next
        // node, so the content begins three characters after this match. "?xml version='1.0'||
        // <a/>" becomes "<a/>".
        size_t end = dump.find("|| ");
        // Searching backwards from position 0 tests only whether the dump starts with ?xml. A dump
        // without a declaration is returned untouched.
        return dump.rfind("?xml", 0) == 0 && end != std::string::npos ? dump.substr(end + 3) : dump;
    };
    for (const TCase& c : cases) {
        // The expectation goes through body as well, because the last case spells out its
        // declaration and the others do not.
        std::string expected = body(c.expected);
        EXPECT_EQ(body(Parse(c.xml)), expected) << c.name;
        EXPECT_EQ(body(ParseStream(c.xml)), expected) << c.name << " (stream)";
    }
}

TEST(XmlReader, GbkSystemCodePageTakesGb2312Raw)
{
    TSystemCodePage gbk(cpGbk);
    const std::string zhGbk = "\xD6\xD0\xCE\xC4";
    // GB2312 is read as GBK, which is now the system code page too, so nothing is converted. The
    // FF shows it: a conversion would have replaced that byte, and here it comes through
    // unchanged.
    EXPECT_EQ(Parse("<?xml version=\"1.0\" encoding=\"GB2312\"?><a>" + zhGbk + "\xFF</a>"),
              "?xml version='1.0' encoding='GB2312'|| <a>\"" + zhGbk + "\xFF\"</a>");
    // Going from UTF-8 to GBK, the first character has a two-byte form and the emoji has none, so
    // it becomes "?", the default character here in place of EF BF BD.
    EXPECT_EQ(Parse(kDecl + "<a>\xE4\xB8\xAD\xF0\x9F\x98\x80</a>"),
              "?xml version='1.0' encoding='UTF-8'|| <a>\"\xD6\xD0?\"</a>");
    // There is no declaration, so plain bytes would stay as they are, but numeric references still
    // have to be turned into the system code page.
    EXPECT_EQ(Parse("<a>&#20013;&#x1F600;&#65;</a>"), "<a>\"\xD6\xD0?A\"</a>");
    EXPECT_EQ(Parse("<?xml version=\"1.0\" encoding=\"windows-1251\"?><a>\xCF</a>"),
              "?xml version='1.0' encoding='windows-1251'|| <a>\"\xA7\xB1\"</a>");
}

// Every numeric reference is converted on its own: a long run of them, mixing characters
// GBK has, characters it lacks (its default character, after which the conversion must
// go on cleanly) and ASCII, in several threads at once.
TEST(XmlReader, GbkNumericReferencesInALongText)
{
    TSystemCodePage gbk(cpGbk);
    struct TChar {
        const char* reference;
        const char* gbk;
    };
    // Two of the six have no GBK form and give "?", and each is followed by one that has. If a
    // failed conversion left something behind, the next character would come out wrong.
    const TChar chars[] = {
        {"&#20013;", "\xD6\xD0"}, {"&#x6587;", "\xCE\xC4"}, {"&#x1F600;", "?"},
        {"&#65;", "A"},             {"&#x0E01;", "?"},          {"&#x3002;", "\xA1\xA3"},
    };
    std::string xml = "<a>", expected = "<a>\"";
    // The 30000 references go round the six entries 5000 times, with the expected text built
    // alongside.
    for (int i = 0; i < 30000; ++i) {
        const TChar& c = chars[i % std::size(chars)];
        xml += c.reference;
        expected += c.gbk;
    }
    xml += "</a>";
    expected += "\"</a>";
    // Run once on this thread first, so that a failure in the threads below, when this passes,
    // points to running at the same time.
    EXPECT_EQ(Parse(xml), expected);

    // One string for each thread, in an array that does not move, so no thread writes where
    // another does. They share only xml, which they read.
    std::string results[3];
    std::vector<std::thread> threads;
    for (std::string& result : results)
        threads.emplace_back([&xml, &result] { result = Parse(xml); });
    // Joining must come before the results are read, and before the end of the test, where the
    // code page goes back to UTF-8.
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& result : results)
        EXPECT_EQ(result, expected);
}

TEST(XmlReader, BlockBoundariesKeepCharactersWhole)
{
    // Long runs of 2-, 3- and 4-byte characters cross several 16384-byte blocks, each
    // at another offset within a character.
    for (const std::string ch : {"\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80"}) {
        // At least three blocks and 100 bytes of one repeated character, so several block ends
        // fall within the run.
        std::string run;
        while (run.size() < 3 * kXmlDecodeBlockSize + 100)
            run += ch;
        // The padding moves the run by 0 to 3 bytes. Four shifts are enough to bring a block end
        // to each offset within the longest character here, which has 4 bytes.
        for (int shift = 0; shift < 4; ++shift) {
            std::string xml = kDecl + "<a x='" + std::string(shift, 'p') + run + "'>" + run + "</a>";
            std::string expected = "?xml version='1.0' encoding='UTF-8'|| <a x='" + std::string(shift, 'p') + run +
                                   "'>\"" + run + "\"</a>";
            EXPECT_EQ(Parse(xml), expected) << ch.size() << " bytes, shift " << shift;
            EXPECT_EQ(ParseStream(xml), expected) << ch.size() << " bytes, shift " << shift << " (stream)";
        }
    }
    // GBK pairs and names cut by block boundaries.
    std::string gbk;
    while (gbk.size() < 2 * kXmlDecodeBlockSize + 7)
        gbk += "\xD6\xD0";
    // Three bytes longer than a block, so neither the start tag nor the end tag fits in one, and
    // the name must be put together from pieces.
    std::string longName(kXmlDecodeBlockSize + 3, 'n');
    std::string xml = "<?xml version=\"1.0\" encoding=\"GB2312\"?> <" + longName + ">x" + gbk + "</" + longName + ">";
    std::string expectedText;
    // Each two-byte GBK pair becomes the same three-byte UTF-8 character, so the count is half the
    // bytes of the input run.
    for (size_t i = 0; i < gbk.size() / 2; ++i)
        expectedText += "\xE4\xB8\xAD";
    std::string expected = "?xml version='1.0' encoding='GB2312'|| <" + longName + ">\"x" + expectedText + "\"</" +
                           longName + ">";
    EXPECT_EQ(Parse(xml), expected);
    EXPECT_EQ(ParseStream(xml), expected);
}

// References are taken whole when the block holds them and read on across the block's
// end otherwise: every place of a block boundary within each kind, in a text and in a value.
TEST(XmlReader, BlockBoundariesCutReferences)
{
    const std::string references = "&amp;&lt;&gt;&quot;&apos;&#65;x"; // 31 bytes
    std::string run, decoded;
    // The two spare repetitions make the run longer than a block wherever it starts, so a block
    // end is sure to fall inside it. Each round adds 31 bytes of input and the 7 characters they
    // stand for.
    while (run.size() < kXmlDecodeBlockSize + 2 * references.size()) {
        run += references;
        decoded += "&<>\"'Ax";
    }
    // One shift for each of the 31 bytes moves the block end through every place in the
    // repetition. The text is moved by both pads, twice the shift, which still reaches every place
    // because 31 is odd.
    for (size_t shift = 0; shift < references.size(); ++shift) {
        const std::string pad(shift, 'p');
        const std::string xml = kDecl + "<a x='" + pad + run + "'>" + pad + run + "</a>";
        const std::string expected = "?xml version='1.0' encoding='UTF-8'|| <a x='" + pad + decoded + "'>\"" + pad +
                                     decoded + "\"</a>";
        EXPECT_EQ(Parse(xml), expected) << "shift " << shift;
        EXPECT_EQ(ParseStream(xml), expected) << "shift " << shift << " (stream)";
    }
}

TEST(XmlReader, LoadReadsTheStreamFromItsPosition)
{
    std::istringstream in("garbage<a x='1'/>");
    // Skips the 7 bytes of "garbage". If Load went back to the start, that word would appear as a
    // text node before the element.
    in.seekg(7);
    TXmlRef<IXmlDocument> doc = MakeXmlDocument();
    doc->Load(in);
    EXPECT_EQ(DumpDoc(doc), "<a x='1'/>");
}

TEST(XmlReader, LoadReplacesTheContent)
{
    TXmlRef<IXmlDocument> doc = MakeXmlDocument();
    // Set on the document itself, not on an element, to check that a load clears these as well as
    // the child nodes.
    doc->SetAttrText("kept", "no");
    doc->LoadFromText("<a/>");
    // Taken before the second load, this reference is what keeps the first root alive once the
    // document lets go of it. Its parent must then be empty, since the element has left the tree.
    TXmlRef<IXmlElement> old = doc->RootElement();
    doc->LoadFromText("<b/>");
    EXPECT_EQ(DumpDoc(doc), "<b/>");
    EXPECT_EQ(doc->AttrCount(), 0);
    EXPECT_FALSE(old->GetParentNode()); // still alive, no longer in the document
    EXPECT_EQ(old->GetNodeName(), "a");
}
