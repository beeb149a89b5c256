#pragma once
// Small text rules on ASCII that every layer uses, the XML library included: trimming
// spaces and tabs, and comparing ignoring the case of ASCII letters. Bytes outside ASCII
// are compared and kept as they are.

#include <string_view>

namespace zor::base {

// Leading and trailing spaces and tabs removed, nothing else (a line break around a
// number or a header value makes it no number or value).
std::string_view TrimSpacesAndTabs(std::string_view text) noexcept;

// Equal texts when ASCII letters are compared ignoring case; other bytes compare as
// they are.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept;

} // namespace zor::base
