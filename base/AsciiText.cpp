/*
 * Trims by narrowing the caller's view and compares by folding bytes, so neither allocates nor
 * depends on the locale.
 */
#include "AsciiText.h"

#include <cstddef>

namespace zor::base {

std::string_view TrimSpacesAndTabs(std::string_view text) noexcept {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Unsigned, so that bytes from 0x80 up stay above 'Z' instead of turning negative; 'A'
        // (65) plus 32 gives 'a' (97).
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

} // namespace zor::base
