#pragma once
#ifndef ZORXML_INTERNALS
#error "An internal header of the XML library: link zorxml_internals to use it"
#endif
// Code pages: the library's system code page, the encoding names an XML declaration may
// give, and the conversions from those encodings to the system code page (on iconv).
//
// Strings of the library are byte strings in the system code page. It is a process-wide
// setting: 65001 (UTF-8) unless 936 (GBK) has been selected.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <iconv.h>

#include "ZorXmlText.h"

namespace zorxml {

constexpr uint16_t cpUtf8 = 65001;
constexpr uint16_t cpGbk = 936;

// The system code page: 65001 or 936.
uint16_t GetSystemCodePage() noexcept;
// Selects the system code page; only 65001 and 936 are accepted (anything else raises
// "Unsupported system code page"). Meant to be set before documents are loaded.
void SetSystemCodePage(uint16_t codePage);

// The code page of an encoding name of an XML declaration, compared ignoring ASCII case;
// 0 (the system code page, bytes taken unchanged) for a name not in the table. "GB2312"
// is GBK: 0 while the system code page is 936, 936 otherwise.
uint16_t FindCodePage(std::string_view name) noexcept;

// The iconv name of a code page of the encoding table (nullptr when unknown).
const char* CodePageIconvName(uint16_t codePage) noexcept;

// The default character of the system code page, used for what it cannot represent:
// "?" for 936, U+FFFD for UTF-8.
std::string_view SystemDefaultChar() noexcept;

// Appends a Unicode code point in the system code page (its default character for code
// points it lacks, for surrogates and for anything above U+10FFFF).
void AppendCodePoint(std::string& out, uint32_t codePoint);

// The length of the longest prefix of `data` made of complete, well-formed UTF-8
// sequences (no overlong forms, no surrogates, nothing above U+10FFFF).
size_t Utf8ValidPrefix(const char* data, size_t size) noexcept;
// The same with the given way of checking blocks of bytes at once (rather than the best
// the processor has): for tests, which compare them all. A way the processor lacks
// (Utf8BlockScanAvailable) must not be asked for.
enum class TUtf8BlockScan { None, Ssse3, Avx2 };
bool Utf8BlockScanAvailable(TUtf8BlockScan scan) noexcept;
size_t Utf8ValidPrefix(const char* data, size_t size, TUtf8BlockScan scan) noexcept;

// Decodes UTF-8 into UTF-16 code units. A well-formed sequence gives its character (a
// surrogate pair above U+FFFF); an ill-formed one gives U+FFFD per maximal ill-formed
// part. Stops before an incomplete sequence at the end of `src` unless `final` (then it
// gives U+FFFD), and when `dstCapacity` units could not take the next character.
// Yields the number of bytes consumed; `produced` receives the number of units written.
size_t DecodeUtf8(const char* src, size_t size, char16_t* dst, size_t dstCapacity,
                  size_t& produced, bool final) noexcept;

// An iconv handle, closed with the object.
class TIconv {
public:
    // Raises "Unsupported encoding" when the platform has no such conversion.
    TIconv(const char* to, const char* from);
    ~TIconv() { iconv_close(m_cd); }
    TIconv(const TIconv&) = delete;
    TIconv& operator=(const TIconv&) = delete;

    iconv_t get() const noexcept { return m_cd; }
    // Back to the initial state, whatever a conversion cut short left behind.
    void Reset() noexcept { iconv(m_cd, nullptr, nullptr, nullptr, nullptr); }

private:
    iconv_t m_cd;
};

// Converts text of one code page of the encoding table to the system code page, block
// by block. Multibyte characters cut by a block boundary and the shift state of
// stateful encodings carry over to the next block.
class TXmlCodePageConverter {
public:
    // Raises "Unsupported encoding" when the platform has no converter for it.
    explicit TXmlCodePageConverter(uint16_t codePage);
    ~TXmlCodePageConverter();
    TXmlCodePageConverter(const TXmlCodePageConverter&) = delete;
    TXmlCodePageConverter& operator=(const TXmlCodePageConverter&) = delete;

    uint16_t CodePage() const noexcept { return m_codePage; }

    // Converts `in`, appending to `out`. An incomplete character at the end is not
    // consumed unless `final` (then it becomes the default character). Yields the number
    // of input bytes consumed.
    size_t Convert(const char* in, size_t size, std::string& out, bool final);

private:
    struct Impl;
    uint16_t m_codePage;
    std::unique_ptr<Impl> m_impl;
};

// Converts a whole text from `codePage` (0: the system code page, returned unchanged).
std::string ConvertToSystem(uint16_t codePage, std::string_view text);

// Converts a whole text from the system code page to `codePage` (0: unchanged).
// Characters the code page lacks, and bytes that are no character of the system code
// page, become "?"; `*substituted` (when given) is raised by one for each.
std::string ConvertFromSystem(uint16_t codePage, std::string_view text, size_t* substituted = nullptr);

} // namespace zorxml
