#include "ZorXmlResource.h"

#include "ZorXmlText.h"

// The linker defines these around the section when at least one entry exists; without
// any entry the weak references stay null.
extern "C" {
extern const zorxml::TXmlResourceEntry __start_zor_resources[] __attribute__((weak));
extern const zorxml::TXmlResourceEntry __stop_zor_resources[] __attribute__((weak));
}

namespace zorxml {

const TXmlResourceEntry* FindResource(std::string_view type, std::string_view name) noexcept
{
    const TXmlResourceEntry* begin = __start_zor_resources;
    const TXmlResourceEntry* end = __stop_zor_resources;
    if (!begin || !end)
        return nullptr;
    for (const TXmlResourceEntry* e = begin; e < end; ++e)
        if (EqualsIgnoringAsciiCase(type, e->Type) && EqualsIgnoringAsciiCase(name, e->Name))
            return e;
    return nullptr;
}

} // namespace zorxml
