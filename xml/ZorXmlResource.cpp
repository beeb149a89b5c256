#include "ZorXmlResource.h"

// The linker defines these around the section when at least one entry exists; without
// any entry the weak references stay null.
extern "C" {
extern const zorxml::TXmlResourceEntry __start_zor_resources[] __attribute__((weak));
extern const zorxml::TXmlResourceEntry __stop_zor_resources[] __attribute__((weak));
}

namespace zorxml {

namespace {

bool SameName(std::string_view a, const char* b) noexcept
{
    std::string_view bv(b);
    if (a.size() != bv.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = bv[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

const TXmlResourceEntry* FindResource(std::string_view type, std::string_view name) noexcept
{
    const TXmlResourceEntry* begin = __start_zor_resources;
    const TXmlResourceEntry* end = __stop_zor_resources;
    if (!begin || !end)
        return nullptr;
    for (const TXmlResourceEntry* e = begin; e < end; ++e)
        if (SameName(type, e->Type) && SameName(name, e->Name))
            return e;
    return nullptr;
}

} // namespace zorxml
