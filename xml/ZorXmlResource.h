#pragma once
// Resources: files embedded into the program at build time with the CMake function
// zor_embed_resource(<target> TYPE <type> NAME <name> FILE <path>), looked up by type
// and name.
//
// Each embedded file contributes one constant entry to the linker section
// "zor_resources"; the linker lays the entries out one after another, so the section is
// the program's table of resources. Nothing is registered at run time.

#include <cstddef>
#include <string_view>

namespace zorxml {

struct TXmlResourceEntry {
    const char* Type;
    const char* Name;
    const unsigned char* Data;
    size_t Size;
};

// The resource of that type and name (compared ignoring ASCII case); null when the
// program has none.
const TXmlResourceEntry* FindResource(std::string_view type, std::string_view name) noexcept;

} // namespace zorxml

// Places a resource entry into the program's table (used by the generated sources).
#define ZOR_RESOURCE_ENTRY extern "C" __attribute__((used, section("zor_resources"), aligned(alignof(void*))))
