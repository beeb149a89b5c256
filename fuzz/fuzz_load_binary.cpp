// Fuzzes the binary XML reader. Each input is read twice: by LoadFromBinaryString, which
// reads the records that lie whole in its window the short way, and by the stream reader
// through a buffer of a few bytes, which reads them all the general way (the first 14
// bytes are skipped unchecked either way). Both must fail with the same message or
// succeed, and leave the same tree. A load that succeeds is written again; what was
// written must read back and write the same bytes a second time.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "xml/ZorXml.h"
#include "ZorXmlBinary.h"
#include "ZorXmlInternal.h"

namespace {

struct TOutcome {
    std::string Error;   // empty when the load succeeded
    std::string Tree;    // the tree (what was read before a failure) in binary form
};

// The tree's binary form, or the writer's message for names with one hash.
std::string Written(zorxml::TXmlDocument& doc)
{
    try {
        return doc.ToBinaryString();
    } catch (const zorxml::EXmlError& e) {
        return std::string("unwritable: ") + e.what();
    }
}

TOutcome Load(std::string_view bytes, bool viaStream)
{
    TOutcome outcome;
    zorxml::TXmlRef<zorxml::TXmlDocument> doc = zorxml::TXmlDocument::Create();
    try {
        if (viaStream) {
            std::istringstream in{std::string(bytes)};
            in.seekg(static_cast<std::streamoff>(zorxml::kBinaryXmlSignature.size()));
            zorxml::TStmXmlReader reader(in, 3);
            zorxml::ReadBinaryDocument(*doc, reader);
        } else {
            doc->LoadFromBinaryString(bytes);
        }
    } catch (const zorxml::EXmlError& e) {
        outcome.Error = e.what();
    }
    outcome.Tree = Written(*doc);
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const TOutcome direct = Load(bytes, false);
    if (size >= zorxml::kBinaryXmlSignature.size()) {
        const TOutcome streamed = Load(bytes, true);
        if (streamed.Error != direct.Error || streamed.Tree != direct.Tree)
            std::abort();
    }
    if (!direct.Error.empty() || direct.Tree.rfind("unwritable: ", 0) == 0)
        return 0;
    zorxml::TXmlRef<zorxml::TXmlDocument> again = zorxml::TXmlDocument::Create();
    again->LoadFromBinaryString(direct.Tree);   // must not fail
    if (again->ToBinaryString() != direct.Tree)
        std::abort();
    return 0;
}
