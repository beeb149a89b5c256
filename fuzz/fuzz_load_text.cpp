// Fuzzes the text XML reader through the document's entry points: LoadFromText, and
// Load from a stream (chosen by the first byte, which also picks KeepWhitespace). A load
// that succeeds is saved as text; that text must read back and save the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "xml/ZorXml.h"

namespace {

// Whether saved text is UTF-8: nothing in it names another encoding (a declaration may
// stand anywhere). Text saved in a converting code page goes through the writer's
// conversion back into that code page, which does not give back every character the
// reader made of it yet; such documents are only required to read back.
bool SavedAsUtf8(std::string_view text)
{
    for (size_t at = text.find("encoding="); at != std::string_view::npos; at = text.find("encoding=", at + 1)) {
        if (at + 10 > text.size())
            return false;
        const char quote = text[at + 9];
        const size_t close = text.find(quote, at + 10);
        if (close == std::string_view::npos)
            return false;
        std::string name(text.substr(at + 10, close - at - 10));
        for (char& c : name)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (!name.empty() && name != "utf-8" && name != "utf8")
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    zorxml::TXmlRef<zorxml::IXmlDocument> doc = zorxml::MakeXmlDocument();
    doc->SetKeepWhitespace(mode & 1);
    try {
        if (mode & 2) {
            std::istringstream in{std::string(text)};
            doc->Load(in);
        } else {
            doc->LoadFromText(text);
        }
    } catch (const zorxml::EXmlError&) {
        return 0;
    }
    // What was saved must read back and save the same bytes a second time. A document
    // that has no text form (a binary one with a nameless node, read through the stream)
    // is refused by the writer, which is what it must do.
    std::ostringstream out;
    try {
        doc->Save(out);
    } catch (const zorxml::EXmlError&) {
        return 0;
    }
    zorxml::TXmlRef<zorxml::IXmlDocument> again = zorxml::MakeXmlDocument();
    again->SetKeepWhitespace(mode & 1);
    again->LoadFromText(out.str());   // must not fail
    std::ostringstream outAgain;
    try {
        again->Save(outAgain);
    } catch (const zorxml::EXmlError&) {
        // A converting code page may lack what the second reading made of "?"-marked
        // text; the writer then refuses rather than write what no reader takes back. A
        // UTF-8 text has nothing to lack.
        if (SavedAsUtf8(out.str()))
            std::abort();
        return 0;
    }
    // A saved document that starts with the byte-order mark (a first text node beginning
    // with U+FEFF) loses it on the second load, as every reader skips a leading mark.
    const bool leadingMark = out.str().rfind("\xEF\xBB\xBF", 0) == 0;
    if (SavedAsUtf8(out.str()) && !leadingMark && outAgain.str() != out.str())
        std::abort();
    return 0;
}
