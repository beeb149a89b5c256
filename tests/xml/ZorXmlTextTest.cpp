// The library's text rules: name bytes, the two ways of trimming, decoding one UTF-8
// character, and UTF-8 output of code points and UTF-16 text.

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

TEST(XmlText, DecodeUtf8Char)
{
    constexpr Utf8Surrogates kReject = Utf8Surrogates::Reject, kAccept = Utf8Surrogates::Accept;
    struct TCase {
        std::string_view bytes; // all of the data available
        Utf8Surrogates surrogates;
        int result;             // length; 0 cut off; -k ill-formed part of k bytes
        uint32_t codePoint;     // when result > 0
    };
    const TCase cases[] = {
        // Well-formed, shortest and longest of each length, a following byte unread.
        {std::string_view("\0", 1), kReject, 1, 0},
        {"\x7F" "\x80", kReject, 1, 0x7F},
        {"\xC2\x80", kReject, 2, 0x80},
        {"\xDF\xBF" "a", kReject, 2, 0x7FF},
        {"\xE0\xA0\x80", kReject, 3, 0x800},
        {"\xE4\xB8\xAD", kReject, 3, 0x4E2D},
        {"\xED\x9F\xBF", kReject, 3, 0xD7FF},
        {"\xEE\x80\x80", kReject, 3, 0xE000},
        {"\xEF\xBF\xBF", kReject, 3, 0xFFFF},
        {"\xF0\x90\x80\x80", kReject, 4, 0x10000},
        {"\xF0\x9F\x98\x80", kAccept, 4, 0x1F600},
        {"\xF4\x8F\xBF\xBF", kReject, 4, 0x10FFFF},
        // Surrogates: ill-formed UTF-8, characters of the binary form.
        {"\xED\xA0\x80", kReject, -1, 0},
        {"\xED\xBF\xBF", kReject, -1, 0},
        {"\xED\xA0\x80", kAccept, 3, 0xD800},
        {"\xED\xBF\xBF", kAccept, 3, 0xDFFF},
        {"\xED\xA0", kReject, -1, 0},
        {"\xED\xA0", kAccept, 0, 0},
        // Overlong forms, beyond U+10FFFF, bytes that start nothing: in both modes.
        {"\xC0\x80", kAccept, -1, 0},
        {"\xC1\xBF", kAccept, -1, 0},
        {"\xE0\x9F\xBF", kAccept, -1, 0},
        {"\xF0\x8F\xBF\xBF", kAccept, -1, 0},
        {"\xF4\x90\x80\x80", kAccept, -1, 0},
        {"\xF5\x80\x80\x80", kAccept, -1, 0},
        {"\xFF", kAccept, -1, 0},
        {"\x80", kAccept, -1, 0},
        {"\xBF\xBF", kAccept, -1, 0},
        // Cut off by the end of the data.
        {"\xC2", kReject, 0, 0},
        {"\xE4", kReject, 0, 0},
        {"\xE4\xB8", kReject, 0, 0},
        {"\xF0\x9F\x98", kReject, 0, 0},
        {"\xF0", kAccept, 0, 0},
        // A sequence broken off by a byte that continues nothing: the part before it.
        {"\xC2" "a", kReject, -1, 0},
        {"\xE4" "a", kReject, -1, 0},
        {"\xE4\xB8" "a", kReject, -2, 0},
        {"\xE4\xB8\xC2\x80", kReject, -2, 0},
        {"\xF0\x9F" "a", kReject, -2, 0},
        {"\xF0\x9F\x98" "a", kReject, -3, 0},
        {"\xF0\x9F\x98\xF0", kAccept, -3, 0},
    };
    for (const TCase& c : cases) {
        uint32_t cp = 0xABCDEF;
        const int result = DecodeUtf8Char(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), cp,
                                          c.surrogates);
        const bool accept = c.surrogates == kAccept;
        EXPECT_EQ(result, c.result) << testing::PrintToString(c.bytes) << " accept=" << accept;
        if (c.result > 0) {
            EXPECT_EQ(cp, c.codePoint) << testing::PrintToString(c.bytes);
        }
    }
}

// The binary form's text keeps every UTF-16 unit, surrogates included; AppendUtf8 takes
// code points and replaces surrogates.
TEST(XmlText, Utf16UnitKeepingSurrogatesAgainstAppendUtf8)
{
    struct TCase {
        uint32_t unit;
        std::string_view keeping; // AppendUtf16UnitKeepingSurrogates
        std::string_view utf8;    // AppendUtf8
    };
    const TCase cases[] = {
        {0x41, "A", "A"},
        {0x7F, "\x7F", "\x7F"},
        {0x80, "\xC2\x80", "\xC2\x80"},
        {0x7FF, "\xDF\xBF", "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80", "\xE0\xA0\x80"},
        {0x4E2D, "\xE4\xB8\xAD", "\xE4\xB8\xAD"},
        {0xD800, "\xED\xA0\x80", "\xEF\xBF\xBD"},
        {0xDBFF, "\xED\xAF\xBF", "\xEF\xBF\xBD"},
        {0xDC00, "\xED\xB0\x80", "\xEF\xBF\xBD"},
        {0xDFFF, "\xED\xBF\xBF", "\xEF\xBF\xBD"},
        {0xFFFF, "\xEF\xBF\xBF", "\xEF\xBF\xBF"},
    };
    for (const TCase& c : cases) {
        std::string keeping = "x", utf8 = "x";
        AppendUtf16UnitKeepingSurrogates(keeping, c.unit);
        AppendUtf8(utf8, c.unit);
        EXPECT_EQ(keeping, std::string("x").append(c.keeping)) << std::hex << c.unit;
        EXPECT_EQ(utf8, std::string("x").append(c.utf8)) << std::hex << c.unit;
        // What is kept decodes back to the unit when surrogates are accepted.
        uint32_t back = 0;
        const auto* p = reinterpret_cast<const uint8_t*>(keeping.data() + 1);
        EXPECT_EQ(DecodeUtf8Char(p, keeping.size() - 1, back, Utf8Surrogates::Accept),
                  static_cast<int>(keeping.size() - 1));
        EXPECT_EQ(back, c.unit);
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
