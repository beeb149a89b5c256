/*
 * Implements the out-of-line text rules: checking names, trimming blanks and writing UTF-8. The
 * output functions build on one another. AppendUtf16AsUtf8 joins surrogate pairs and hands each
 * result to AppendUtf8, which replaces what is no character and leaves the bytes to
 * AppendUtf8Bytes. All of them append to the caller's string and keep what it already holds.
 */
#include "ZorXmlText.h"

namespace zorxml {

// ===================================================================================
// Names
// ===================================================================================

bool IsNameText(std::string_view text) noexcept
{
    // The empty test must come first, since reading text[0] needs at least one byte.
    if (text.empty() || !IsNameStartByte(static_cast<uint8_t>(text[0])))
        return false;
    for (size_t i = 1; i < text.size(); ++i)
        if (!IsNameByte(static_cast<uint8_t>(text[i])))
            return false;
    return true;
}

// ===================================================================================
// Trimming and comparing
// ===================================================================================

std::string_view TrimBlankBytes(std::string_view text) noexcept
{
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlankByte(static_cast<uint8_t>(text[begin])))
        ++begin;
    // When the text is all blanks, the first loop has already moved begin to end, so this loop
    // does not run and the result is an empty view.
    while (end > begin && IsBlankByte(static_cast<uint8_t>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

// ===================================================================================
// UTF-8 output
// ===================================================================================

namespace {

// The UTF-8 bytes of any value below 0x110000, surrogates included (callers decide).
void AppendUtf8Bytes(std::string& out, uint32_t value)
{
    // Each following byte carries six bits under the mark 0x80. U+20AC takes the three-byte branch
    // and gives E2 82 AC.
    char buf[4];
    size_t n;
    if (value < 0x80) {
        buf[0] = static_cast<char>(value);
        n = 1;
    } else if (value < 0x800) {
        buf[0] = static_cast<char>(0xC0 | (value >> 6));
        buf[1] = static_cast<char>(0x80 | (value & 0x3F));
        n = 2;
    } else if (value < 0x10000) {
        buf[0] = static_cast<char>(0xE0 | (value >> 12));
        buf[1] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        buf[2] = static_cast<char>(0x80 | (value & 0x3F));
        n = 3;
    } else {
        buf[0] = static_cast<char>(0xF0 | (value >> 18));
        buf[1] = static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        buf[2] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        buf[3] = static_cast<char>(0x80 | (value & 0x3F));
        n = 4;
    }
    out.append(buf, n);
}

} // namespace

void AppendUtf8(std::string& out, uint32_t cp)
{
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        cp = 0xFFFD;
    AppendUtf8Bytes(out, cp);
}

// Without the replacement done by AppendUtf8, the unit 0xD800 gives ED A0 80, which strict UTF-8
// readers reject.
void AppendUtf16UnitKeepingSurrogates(std::string& out, uint32_t unit)
{
    AppendUtf8Bytes(out, unit);
}

void AppendUtf16AsUtf8(std::string& out, std::u16string_view units, bool stopAtNul)
{
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t u = units[i];
        if (u == 0 && stopAtNul)
            break;
        // The bound on i + 1 lets a high surrogate at the very end fall through as unpaired. D83D
        // DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        AppendUtf8(out, u); // an unpaired surrogate gives U+FFFD
    }
}

} // namespace zorxml
