#pragma once
// The library's small text rules, kept in one place: byte classes of names and blanks,
// trimming, comparing ignoring ASCII case, and UTF-8 output of code points and UTF-16.
// Where two callers need different rules the names say which.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
// nothing else (a line break around a number makes it no number).
std::string_view TrimSpacesAndTabs(std::string_view text) noexcept;

// Equal texts when ASCII letters are compared ignoring case; other bytes compare as
// they are.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept;

// ===================================================================================
// UTF-8 output
// ===================================================================================

// Appends a code point as UTF-8; surrogates and values above U+10FFFF give U+FFFD.
void AppendUtf8(std::string& out, uint32_t codePoint);

// Appends UTF-16 text as UTF-8: surrogate pairs give their character, an unpaired
// surrogate gives U+FFFD. With `stopAtNul` the text ends at its first NUL.
void AppendUtf16AsUtf8(std::string& out, std::u16string_view units, bool stopAtNul = false);

} // namespace zorxml
