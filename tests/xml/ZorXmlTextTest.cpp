// The library's text rules: name bytes, the two ways of trimming, comparing ignoring
// ASCII case, and UTF-8 output of code points and UTF-16 text.

#include "ZorXmlText.h"

#include <gtest/gtest.h>

#include <string>

namespace zorxml {
namespace {

TEST(XmlText, NameBytesAndNames)
{
    struct TCase {
        std::string_view text;
        bool isName;
    };
    const TCase cases[] = {
        {"a", true},          {"_x", true},     {"Ab-9.c:d_e", true}, {"", false},
        {"9a", false},        {"-a", false},    {".a", false},        {":a", false},
        {"a b", false},       {"a/b", false},   {"a\\b", false},      {"\xE4\xB8\xAD", false},
        {"a\xE4\xB8\xAD", false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(IsNameText(c.text), c.isName) << c.text;
    // The byte classes agree with the name rule byte by byte.
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(IsNameStartByte(static_cast<uint8_t>(b)), IsNameText(one)) << b;
        EXPECT_EQ(IsNameByte(static_cast<uint8_t>(b)), IsNameText(std::string("a").append(one))) << b;
        EXPECT_EQ(IsBlankByte(static_cast<uint8_t>(b)), b <= 32) << b;
    }
}

TEST(XmlText, TheTwoTrimsDifferOnlyInWhatIsBlank)
{
    struct TCase {
        std::string_view text;
        std::string_view blankBytes; // TrimBlankBytes
        std::string_view spacesTabs; // TrimSpacesAndTabs
    };
    const TCase cases[] = {
        {"", "", ""},
        {"x", "x", "x"},
        {"  x y\t", "x y", "x y"},
        {"\r\n 12 \n", "12", "\r\n 12 \n"},
        {"\t\x01" "a\x1f", "a", "\x01" "a\x1f"},
        {" \xC2\xA0" "a", "\xC2\xA0" "a", "\xC2\xA0" "a"}, // no-break space is no blank
        {" \t ", "", ""},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(TrimBlankBytes(c.text), c.blankBytes);
        EXPECT_EQ(TrimSpacesAndTabs(c.text), c.spacesTabs);
    }
}

TEST(XmlText, EqualsIgnoringAsciiCase)
{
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

TEST(XmlText, Utf8Output)
{
    struct TCase {
        uint32_t codePoint;
        std::string_view utf8;
    };
    const TCase cases[] = {
        {0, std::string_view("\0", 1)}, {0x41, "A"},   {0x7F, "\x7F"},        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},            {0x800, "\xE0\xA0\x80"}, {0x4E2D, "\xE4\xB8\xAD"},
        {0xD7FF, "\xED\x9F\xBF"},       {0xD800, "\xEF\xBF\xBD"}, {0xDFFF, "\xEF\xBF\xBD"},
        {0xE000, "\xEE\x80\x80"},       {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"}, {0x110000, "\xEF\xBF\xBD"}, {0xFFFFFFFF, "\xEF\xBF\xBD"},
    };
    for (const TCase& c : cases) {
        std::string out = "x";
        AppendUtf8(out, c.codePoint);
        EXPECT_EQ(out, std::string("x").append(c.utf8)) << std::hex << c.codePoint;
    }
}

TEST(XmlText, Utf16ToUtf8)
{
    struct TCase {
        std::u16string_view units;
        bool stopAtNul;
        std::string_view utf8;
    };
    const TCase cases[] = {
        {u"", false, ""},
        {u"a\u4E2D", false, "a\xE4\xB8\xAD"},
        {u"\U0001F600", false, "\xF0\x9F\x98\x80"},                      // a pair
        {std::u16string_view(u"\xD83D" "a", 2), false, "\xEF\xBF\xBD" "a"}, // high alone
        {std::u16string_view(u"\xDE00" "a", 2), false, "\xEF\xBF\xBD" "a"}, // low alone
        {std::u16string_view(u"\xDE00\xD83D", 2), false, "\xEF\xBF\xBD\xEF\xBF\xBD"}, // reversed
        {std::u16string_view(u"a\0b", 3), false, std::string_view("a\0b", 3)},
        {std::u16string_view(u"a\0b", 3), true, "a"},
    };
    for (const TCase& c : cases) {
        std::string out;
        AppendUtf16AsUtf8(out, c.units, c.stopAtNul);
        EXPECT_EQ(out, c.utf8);
    }
}

} // namespace
} // namespace zorxml
