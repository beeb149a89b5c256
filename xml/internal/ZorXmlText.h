#pragma once
#ifndef ZORXML_INTERNALS
#error "An internal header of the XML library: link zorxml_internals to use it"
#endif
// The library's small text rules, kept in one place: byte classes of names and blanks,
// trimming, comparing ignoring ASCII case, decoding one UTF-8 character, and UTF-8
// output of code points and UTF-16.
// Where two callers need different rules the names say which.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/AsciiText.h"

namespace zorxml {

// ===================================================================================
// Byte classes
// ===================================================================================

namespace text_detail {

enum : uint8_t {
    kBlank = 1,     // 32 and below: space and the control characters
    kNameStart = 2, // ASCII letter or "_"
    kName = 4,      // ASCII letter or digit, "-", ".", ":" or "_"
};

struct TByteClasses {
    uint8_t c[256] = {};
    constexpr TByteClasses()
    {
        for (int i = 0; i <= 32; ++i)
            c[i] = kBlank;
        for (int i = 'a'; i <= 'z'; ++i)
            c[i] = kNameStart | kName;
        for (int i = 'A'; i <= 'Z'; ++i)
            c[i] = kNameStart | kName;
        for (int i = '0'; i <= '9'; ++i)
            c[i] = kName;
        c[static_cast<unsigned char>('_')] = kNameStart | kName;
        c[static_cast<unsigned char>('-')] = kName;
        c[static_cast<unsigned char>('.')] = kName;
        c[static_cast<unsigned char>(':')] = kName;
    }
};

inline constexpr TByteClasses kByteClasses;

} // namespace text_detail

// Space and the control characters (bytes 0 to 32).
inline bool IsBlankByte(uint8_t c) noexcept { return text_detail::kByteClasses.c[c] & text_detail::kBlank; }

// Names, for the reader, the writer and paths alike: a letter or "_" first, then
// letters, digits, "-", ".", ":" or "_". Letters and digits are ASCII ones; bytes of
// multi-byte characters are neither.
inline bool IsNameStartByte(uint8_t c) noexcept { return text_detail::kByteClasses.c[c] & text_detail::kNameStart; }
inline bool IsNameByte(uint8_t c) noexcept { return text_detail::kByteClasses.c[c] & text_detail::kName; }
bool IsNameText(std::string_view text) noexcept;

// ===================================================================================
// Trimming and comparing
// ===================================================================================

// Node texts: leading and trailing blanks (bytes up to 32) removed.
std::string_view TrimBlankBytes(std::string_view text) noexcept;

// Numbers and truth values read from text: leading and trailing spaces and tabs removed,
// nothing else (a line break around a number makes it no number). Encoding names are
// compared ignoring ASCII case.
using zor::base::EqualsIgnoringAsciiCase;
using zor::base::TrimSpacesAndTabs;

// ===================================================================================
// UTF-8 input
// ===================================================================================

// Whether the three-byte encodings of U+D800..U+DFFF count as characters. Well-formed
// UTF-8 has none; the binary form writes UTF-16 units one at a time and so has them.
enum class Utf8Surrogates : bool { Reject, Accept };

// Decodes the UTF-8 sequence at p (n >= 1 bytes available). Yields its length (1 to 4)
// with the code point when it is well-formed; 0 when it is a well-formed beginning cut
// off by the end of the data; -k when it is ill-formed, k (1 to 3) being the bytes of its
// maximal ill-formed part (what one U+FFFD replaces). Overlong forms and values above
// U+10FFFF are ill-formed, and so are surrogates unless `surrogates` accepts them.
// Inline: the readers and the binary form call it once per non-ASCII character.
[[gnu::always_inline]] inline int DecodeUtf8Char(const uint8_t* p, size_t n, uint32_t& cp,
                                                 Utf8Surrogates surrogates) noexcept
{
    const uint8_t b0 = p[0];
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    if (b0 < 0xC2 || b0 > 0xF4)
        return -1;
    if (n < 2)
        return 0;
    const uint8_t b1 = p[1];
    if (b0 < 0xE0) {
        if ((b1 & 0xC0) != 0x80)
            return -1;
        cp = ((b0 & 0x1Fu) << 6) | (b1 & 0x3Fu);
        return 2;
    }
    // The second byte's range rules out overlong forms, values above U+10FFFF and,
    // when asked, surrogates.
    uint8_t lo = 0x80, hi = 0xBF;
    if (b0 == 0xE0)
        lo = 0xA0;
    else if (b0 == 0xED && surrogates == Utf8Surrogates::Reject)
        hi = 0x9F;
    else if (b0 == 0xF0)
        lo = 0x90;
    else if (b0 == 0xF4)
        hi = 0x8F;
    if (b1 < lo || b1 > hi)
        return -1;
    if (n < 3)
        return 0;
    const uint8_t b2 = p[2];
    if ((b2 & 0xC0) != 0x80)
        return -2;
    if (b0 < 0xF0) {
        cp = ((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
        return 3;
    }
    if (n < 4)
        return 0;
    const uint8_t b3 = p[3];
    if ((b3 & 0xC0) != 0x80)
        return -3;
    cp = ((b0 & 0x07u) << 18) | ((b1 & 0x3Fu) << 12) | ((b2 & 0x3Fu) << 6) | (b3 & 0x3Fu);
    return 4;
}

// ===================================================================================
// UTF-8 output
// ===================================================================================

// Appends a code point as UTF-8; surrogates and values above U+10FFFF give U+FFFD.
void AppendUtf8(std::string& out, uint32_t codePoint);

// Appends one UTF-16 unit (below 0x10000) as UTF-8 bytes, surrogates kept as their
// three-byte encodings: the text form of the binary files, which store a character
// beyond U+FFFF as its two units. Unlike AppendUtf8, nothing is replaced.
void AppendUtf16UnitKeepingSurrogates(std::string& out, uint32_t unit);

// Appends UTF-16 text as UTF-8: surrogate pairs give their character, an unpaired
// surrogate gives U+FFFD. With `stopAtNul` the text ends at its first NUL.
void AppendUtf16AsUtf8(std::string& out, std::u16string_view units, bool stopAtNul = false);

} // namespace zorxml
