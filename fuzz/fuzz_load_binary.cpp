// Fuzzes the binary XML reader: LoadFromBinaryString, or the stream reader when bit 0 of
// the first byte is set (the first 14 bytes are skipped unchecked either way). A load
// that succeeds is written again; what was written must read back and write the same
// bytes a second time.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "ZorXml.h"
#include "ZorXmlBinary.h"
#include "ZorXmlInternal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    zorxml::TXmlRef<zorxml::TXmlDocument> doc = zorxml::TXmlDocument::Create();
    try {
        if (size >= zorxml::kBinaryXmlSignature.size() && (data[0] & 1)) {
            std::istringstream in{std::string(bytes)};
            in.seekg(static_cast<std::streamoff>(zorxml::kBinaryXmlSignature.size()));
            zorxml::ReadBinaryDocument(*doc, in);
        } else {
            doc->LoadFromBinaryString(bytes);
        }
    } catch (const zorxml::EXmlError&) {
        return 0;
    }
    std::string first;
    try {
        first = doc->ToBinaryString();
    } catch (const zorxml::EXmlError&) {
        return 0;   // names with one hash
    }
    zorxml::TXmlRef<zorxml::TXmlDocument> again = zorxml::TXmlDocument::Create();
    again->LoadFromBinaryString(first);   // must not fail
    if (again->ToBinaryString() != first)
        std::abort();
    return 0;
}
