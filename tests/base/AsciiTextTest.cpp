// The ASCII text rules every layer uses; the trimming is shown beside the XML library's
// own in tests/xml/ZorXmlTextTest.cpp.

#include "base/AsciiText.h"

#include <gtest/gtest.h>

#include <string_view>

namespace zor::base {
namespace {

TEST(AsciiText, EqualsIgnoringAsciiCase) {
    struct TCase {
        std::string_view a, b;
        bool equal;
    };
    const TCase cases[] = {
        {"", "", true},           {"utf-8", "UTF-8", true}, {"Gb2312", "gB2312", true}, {"abc", "abd", false},
        {"abc", "ab", false},     {"@", "`", false},        {"[", "{", false},          {"\xC3\xA4", "\xC3\x84", false},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(EqualsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(EqualsIgnoringAsciiCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

} // namespace
} // namespace zor::base
