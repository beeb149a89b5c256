// Fuzzes the text XML reader through the document's entry points: LoadFromText, and
// Load from a stream (chosen by the first byte, which also picks KeepWhitespace). A load
// that succeeds is saved as text; that text must read back and save the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "ZorXml.h"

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
    // What was saved must read back and save the same bytes a second time.
    std::ostringstream out;
    doc->Save(out);
    zorxml::TXmlRef<zorxml::IXmlDocument> again = zorxml::MakeXmlDocument();
    again->SetKeepWhitespace(mode & 1);
    again->LoadFromText(out.str());   // must not fail
    std::ostringstream outAgain;
    again->Save(outAgain);
    if (outAgain.str() != out.str())
        std::abort();
    return 0;
}
