#include "ZorXmlCodePage.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#include <tmmintrin.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iconv.h>

#include "ZorXmlError.h"

namespace zorxml {

// ---------------------------------------------------------------------------------------
// The system code page
// ---------------------------------------------------------------------------------------

namespace {
std::atomic<uint16_t> g_systemCodePage{cpUtf8};
}

uint16_t GetSystemCodePage() noexcept { return g_systemCodePage.load(std::memory_order_relaxed); }

void SetSystemCodePage(uint16_t codePage)
{
    if (codePage != cpUtf8 && codePage != cpGbk)
        throw EXmlError("Unsupported system code page");
    g_systemCodePage.store(codePage, std::memory_order_relaxed);
}

std::string_view SystemDefaultChar() noexcept
{
    return GetSystemCodePage() == cpGbk ? std::string_view("?") : std::string_view("\xEF\xBF\xBD");
}

// ---------------------------------------------------------------------------------------
// The encoding table
// ---------------------------------------------------------------------------------------

namespace {

struct TEncodingRow {
    const char* name;
    uint16_t codePage;
    const char* iconvName;
};

// Searched in this order. GB2312 files are in practice GBK: read them as such.
constexpr TEncodingRow kEncodings[] = {
    {"GB2312", cpGbk, "GBK"},
    {"UTF-8", cpUtf8, "UTF-8"},
    {"WINDOWS-1250", 1250, "CP1250"},
    {"WINDOWS-1251", 1251, "CP1251"},
    {"WINDOWS-1252", 1252, "CP1252"},
    {"WINDOWS-1253", 1253, "CP1253"},
    {"WINDOWS-1254", 1254, "CP1254"},
    {"WINDOWS-1255", 1255, "CP1255"},
    {"WINDOWS-1256", 1256, "CP1256"},
    {"WINDOWS-1257", 1257, "CP1257"},
    {"WINDOWS-1258", 1258, "CP1258"},
    {"ISO-8859-1", 28591, "ISO-8859-1"},
    {"ISO-8859-2", 28592, "ISO-8859-2"},
    {"ISO-8859-3", 28593, "ISO-8859-3"},
    {"ISO-8859-4", 28594, "ISO-8859-4"},
    {"ISO-8859-5", 28595, "ISO-8859-5"},
    {"ISO-8859-6", 28596, "ISO-8859-6"},
    {"ISO-8859-7", 28597, "ISO-8859-7"},
    {"ISO-8859-8", 28598, "ISO-8859-8"},
    {"ISO-8859-9", 28599, "ISO-8859-9"},
    {"ISO-2022-JP", 50220, "ISO-2022-JP"},
};

} // namespace

uint16_t FindCodePage(std::string_view name) noexcept
{
    for (const TEncodingRow& row : kEncodings) {
        if (EqualsIgnoringAsciiCase(name, row.name)) {
            if (row.codePage == cpGbk && GetSystemCodePage() == cpGbk)
                return 0;
            return row.codePage;
        }
    }
    return 0;
}

const char* CodePageIconvName(uint16_t codePage) noexcept
{
    for (const TEncodingRow& row : kEncodings)
        if (row.codePage == codePage)
            return row.iconvName;
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// UTF-8
// ---------------------------------------------------------------------------------------

namespace {

void AppendUtf16Unit(char16_t*& d, uint32_t cp) noexcept
{
    if (cp >= 0x10000) {
        cp -= 0x10000;
        *d++ = static_cast<char16_t>(0xD800 + (cp >> 10));
        *d++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
        *d++ = static_cast<char16_t>(cp);
    }
}

} // namespace

#if defined(__x86_64__)
namespace {

// UTF-8 checked 16 bytes at a time with byte shuffles (SSSE3), after the method of Keiser
// and Lemire ("Validating UTF-8 in less than one instruction per byte", 2021): each byte
// and the one before it index three small tables of error bits, which agree only where
// the pair cannot occur in well-formed UTF-8 (a lead without its continuation, a
// continuation without its lead, an overlong form, a surrogate, a code point past
// U+10FFFF); third and fourth bytes are checked against the lead two or three back.
//
// Yields how far the text is known to be well-formed: a character boundary at or before
// the first 16-byte block with an error, or before the last, short block. The caller
// checks the rest byte by byte, and so finds the exact end of the valid prefix.
constexpr uint8_t kTooShort = 1 << 0;
constexpr uint8_t kTooLong = 1 << 1;
constexpr uint8_t kOverlong3 = 1 << 2;
constexpr uint8_t kTooLarge = 1 << 3;
constexpr uint8_t kSurrogate = 1 << 4;
constexpr uint8_t kOverlong2 = 1 << 5;
constexpr uint8_t kTooLarge1000 = 1 << 6;
constexpr uint8_t kOverlong4 = 1 << 6;
constexpr uint8_t kTwoConts = 1 << 7;
constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

__attribute__((target("ssse3"))) inline __m128i Table(uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3, uint8_t a4,
                                                      uint8_t a5, uint8_t a6, uint8_t a7, uint8_t a8, uint8_t a9,
                                                      uint8_t a10, uint8_t a11, uint8_t a12, uint8_t a13, uint8_t a14,
                                                      uint8_t a15)
{
    return _mm_setr_epi8(static_cast<char>(a0), static_cast<char>(a1), static_cast<char>(a2), static_cast<char>(a3),
                         static_cast<char>(a4), static_cast<char>(a5), static_cast<char>(a6), static_cast<char>(a7),
                         static_cast<char>(a8), static_cast<char>(a9), static_cast<char>(a10), static_cast<char>(a11),
                         static_cast<char>(a12), static_cast<char>(a13), static_cast<char>(a14), static_cast<char>(a15));
}

// A character boundary at or before `at` where no character of the well-formed text
// before `at` goes on past `at`: the start of the last lead within three bytes back.
size_t CharacterStart(const unsigned char* p, size_t at) noexcept
{
    for (size_t back = 1; back <= 3 && back <= at; ++back) {
        const unsigned char b = p[at - back];
        if (b >= 0xC0)
            return at - back;
        if (b < 0x80)
            break;
    }
    return at;
}

__attribute__((target("ssse3"))) size_t Utf8ValidBlocks(const unsigned char* p, size_t size) noexcept
{
    const __m128i byte1High = Table(kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
                                    kTwoConts, kTwoConts, kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort,
                                    kTooShort | kOverlong3 | kSurrogate,
                                    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4);
    const uint8_t large = kCarry | kTooLarge | kTooLarge1000;
    const __m128i byte1Low = Table(kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
                                   kCarry | kTooLarge, large, large, large, large, large, large, large, large,
                                   large | kSurrogate, large, large);
    const uint8_t cont = kTooLong | kOverlong2 | kTwoConts;
    const __m128i byte2High = Table(kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
                                    kTooShort, cont | kOverlong3 | kTooLarge1000 | kOverlong4,
                                    cont | kOverlong3 | kTooLarge, cont | kSurrogate | kTooLarge,
                                    cont | kSurrogate | kTooLarge, kTooShort, kTooShort, kTooShort, kTooShort);
    const __m128i nibble = _mm_set1_epi8(0x0F);
    // A block whose last bytes start a character that goes on into the next one.
    const __m128i incompleteAbove = Table(255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0xF0 - 1,
                                          0xE0 - 1, 0xC0 - 1);
    __m128i previous = _mm_setzero_si128();
    bool incomplete = false;
    size_t at = 0;
    for (; at + 16 <= size; at += 16) {
        // ASCII goes 64 bytes a step.
        while (!incomplete && at + 64 <= size) {
            const auto* q = reinterpret_cast<const __m128i*>(p + at);
            const __m128i last = _mm_loadu_si128(q + 3);
            const __m128i any =
                _mm_or_si128(_mm_or_si128(_mm_loadu_si128(q), _mm_loadu_si128(q + 1)), _mm_or_si128(_mm_loadu_si128(q + 2), last));
            if (_mm_movemask_epi8(any))
                break;
            previous = last;
            at += 64;
        }
        if (at + 16 > size)
            break;
        const __m128i input = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        if (_mm_movemask_epi8(input) == 0) {
            if (incomplete)
                break;
            previous = input;
            continue;
        }
        const __m128i prev1 = _mm_alignr_epi8(input, previous, 15);
        const __m128i special =
            _mm_and_si128(_mm_and_si128(_mm_shuffle_epi8(byte1High, _mm_and_si128(_mm_srli_epi16(prev1, 4), nibble)),
                                        _mm_shuffle_epi8(byte1Low, _mm_and_si128(prev1, nibble))),
                          _mm_shuffle_epi8(byte2High, _mm_and_si128(_mm_srli_epi16(input, 4), nibble)));
        const __m128i prev2 = _mm_alignr_epi8(input, previous, 14);
        const __m128i prev3 = _mm_alignr_epi8(input, previous, 13);
        const __m128i third = _mm_subs_epu8(prev2, _mm_set1_epi8(static_cast<char>(0xE0 - 0x80)));
        const __m128i fourth = _mm_subs_epu8(prev3, _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)));
        const __m128i must23 = _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(static_cast<char>(0x80)));
        const __m128i error = _mm_xor_si128(must23, special);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(error, _mm_setzero_si128())) != 0xFFFF)
            break;
        incomplete = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(input, incompleteAbove), _mm_setzero_si128())) != 0xFFFF;
        previous = input;
    }
    return CharacterStart(p, at);
}

// The same, 32 bytes at a time (AVX2): the tables in both 128-bit lanes, and the bytes
// before each byte taken across the lanes.
__attribute__((target("avx2"))) size_t Utf8ValidBlocks32(const unsigned char* p, size_t size) noexcept
{
    const __m256i byte1High = _mm256_broadcastsi128_si256(
        Table(kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTwoConts, kTwoConts,
              kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort, kTooShort | kOverlong3 | kSurrogate,
              kTooShort | kTooLarge | kTooLarge1000 | kOverlong4));
    const uint8_t large = kCarry | kTooLarge | kTooLarge1000;
    const __m256i byte1Low = _mm256_broadcastsi128_si256(
        Table(kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry, kCarry | kTooLarge,
              large, large, large, large, large, large, large, large, large | kSurrogate, large, large));
    const uint8_t cont = kTooLong | kOverlong2 | kTwoConts;
    const __m256i byte2High = _mm256_broadcastsi128_si256(
        Table(kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
              cont | kOverlong3 | kTooLarge1000 | kOverlong4, cont | kOverlong3 | kTooLarge,
              cont | kSurrogate | kTooLarge, cont | kSurrogate | kTooLarge, kTooShort, kTooShort, kTooShort, kTooShort));
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    // A block whose last bytes start a character that goes on into the next one.
    const __m256i incompleteAbove =
        _mm256_set_m128i(Table(255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0xF0 - 1, 0xE0 - 1,
                               0xC0 - 1),
                         _mm_set1_epi8(static_cast<char>(255)));
    const __m256i zero = _mm256_setzero_si256();
    __m256i previous = zero;
    bool incomplete = false;
    size_t at = 0;
    for (; at + 32 <= size; at += 32) {
        // ASCII goes 128 bytes a step.
        while (!incomplete && at + 128 <= size) {
            const auto* q = reinterpret_cast<const __m256i*>(p + at);
            const __m256i last = _mm256_loadu_si256(q + 3);
            const __m256i any = _mm256_or_si256(_mm256_or_si256(_mm256_loadu_si256(q), _mm256_loadu_si256(q + 1)),
                                                _mm256_or_si256(_mm256_loadu_si256(q + 2), last));
            if (_mm256_movemask_epi8(any))
                break;
            previous = last;
            at += 128;
        }
        if (at + 32 > size)
            break;
        const __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
        if (_mm256_movemask_epi8(input) == 0) {
            if (incomplete)
                break;
            previous = input;
            continue;
        }
        // Each lane with the 16 bytes before it: the last lane of the block before, then
        // the block's first lane.
        const __m256i before = _mm256_permute2x128_si256(previous, input, 0x21);
        const __m256i prev1 = _mm256_alignr_epi8(input, before, 15);
        const __m256i special = _mm256_and_si256(
            _mm256_and_si256(_mm256_shuffle_epi8(byte1High, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble)),
                             _mm256_shuffle_epi8(byte1Low, _mm256_and_si256(prev1, nibble))),
            _mm256_shuffle_epi8(byte2High, _mm256_and_si256(_mm256_srli_epi16(input, 4), nibble)));
        const __m256i prev2 = _mm256_alignr_epi8(input, before, 14);
        const __m256i prev3 = _mm256_alignr_epi8(input, before, 13);
        const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
        const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
        const __m256i must23 =
            _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
        const __m256i error = _mm256_xor_si256(must23, special);
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(error, zero)) != -1)
            break;
        incomplete = _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_subs_epu8(input, incompleteAbove), zero)) != -1;
        previous = input;
    }
    return CharacterStart(p, at);
}

bool HasSsse3() noexcept
{
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

bool HasAvx2() noexcept
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

} // namespace
#endif

bool Utf8BlockScanAvailable(TUtf8BlockScan scan) noexcept
{
#if defined(__x86_64__)
    switch (scan) {
    case TUtf8BlockScan::None: return true;
    case TUtf8BlockScan::Ssse3: return HasSsse3();
    case TUtf8BlockScan::Avx2: return HasAvx2();
    }
    return false;
#else
    return scan == TUtf8BlockScan::None;
#endif
}

size_t Utf8ValidPrefix(const char* data, size_t size) noexcept
{
#if defined(__x86_64__)
    if (HasAvx2())
        return Utf8ValidPrefix(data, size, TUtf8BlockScan::Avx2);
    if (HasSsse3())
        return Utf8ValidPrefix(data, size, TUtf8BlockScan::Ssse3);
#endif
    return Utf8ValidPrefix(data, size, TUtf8BlockScan::None);
}

size_t Utf8ValidPrefix(const char* data, size_t size, TUtf8BlockScan scan) noexcept
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    size_t i = 0;
#if defined(__x86_64__)
    if (scan == TUtf8BlockScan::Avx2 && size >= 32)
        i = Utf8ValidBlocks32(p, size);
    else if (scan != TUtf8BlockScan::None && size >= 16)
        i = Utf8ValidBlocks(p, size);
#endif
    while (i < size) {
        // ASCII is stepped over 16 bytes at a time, to the first byte that is not.
#if defined(__SSE2__)
        // Four 16-byte loads a step while they are all ASCII.
        while (i + 64 <= size) {
            const auto* q = reinterpret_cast<const __m128i*>(p + i);
            const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(q), _mm_loadu_si128(q + 1)),
                                             _mm_or_si128(_mm_loadu_si128(q + 2), _mm_loadu_si128(q + 3)));
            if (_mm_movemask_epi8(any))
                break;
            i += 64;
        }
        while (i + 16 <= size) {
            const int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
            if (high) {
                i += static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(high)));
                break;
            }
            i += 16;
        }
#else
        while (i + 8 <= size) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            if (w & 0x8080808080808080ull)
                break;
            i += 8;
        }
#endif
        // Then character by character while the text is not ASCII: two- and three-byte
        // characters (all of the Latin, Greek, Cyrillic and CJK ranges) checked inline.
        while (i < size) {
            const unsigned char b0 = p[i];
            if (b0 < 0x80) {
                ++i;
                break;
            }
            if (b0 >= 0xC2 && b0 < 0xE0 && i + 1 < size) {
                if ((p[i + 1] & 0xC0) != 0x80)
                    return i;
                i += 2;
                continue;
            }
            if (b0 >= 0xE1 && b0 < 0xF0 && b0 != 0xED && i + 2 < size) {
                if (((p[i + 1] & 0xC0) != 0x80) | ((p[i + 2] & 0xC0) != 0x80))
                    return i;
                i += 3;
                continue;
            }
            uint32_t cp;
            int len = DecodeUtf8Char(p + i, size - i, cp, Utf8Surrogates::Reject);
            if (len <= 0)
                return i;
            i += static_cast<size_t>(len);
        }
    }
    return i;
}

size_t DecodeUtf8(const char* src, size_t size, char16_t* dst, size_t dstCapacity,
                  size_t& produced, bool final) noexcept
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(src);
    char16_t* d = dst;
    char16_t* dEnd = dst + dstCapacity;
    size_t i = 0;
    while (i < size && dEnd - d >= 2) {
        uint32_t cp;
        int len = DecodeUtf8Char(p + i, size - i, cp, Utf8Surrogates::Reject);
        if (len > 0) {
            AppendUtf16Unit(d, cp);
            i += static_cast<size_t>(len);
        } else if (len == 0) {
            if (!final)
                break;
            *d++ = 0xFFFD; // cut off by the end of the input
            i = size;
        } else {
            *d++ = 0xFFFD;
            i += static_cast<size_t>(-len);
        }
    }
    // One unit of room left: a character below U+10000 still fits.
    if (i < size && d < dEnd) {
        uint32_t cp;
        int len = DecodeUtf8Char(p + i, size - i, cp, Utf8Surrogates::Reject);
        if (len > 0 && cp < 0x10000) {
            *d++ = static_cast<char16_t>(cp);
            i += static_cast<size_t>(len);
        } else if (len < 0) {
            *d++ = 0xFFFD;
            i += static_cast<size_t>(-len);
        }
    }
    produced = static_cast<size_t>(d - dst);
    return i;
}

// ---------------------------------------------------------------------------------------
// iconv handles
// ---------------------------------------------------------------------------------------

TIconv::TIconv(const char* to, const char* from) : m_cd(iconv_open(to, from))
{
    if (m_cd == reinterpret_cast<iconv_t>(-1))
        throw EXmlError("Unsupported encoding");
}

namespace {

constexpr size_t kUnitChunk = 16384;

// UTF-16 to the system code page, the default character for what it lacks.
void EncodeUtf16(TIconv* toGbk, const char16_t* units, size_t count, std::string& out)
{
    if (!toGbk) {
        AppendUtf16AsUtf8(out, std::u16string_view(units, count));
        return;
    }
    char* in = reinterpret_cast<char*>(const_cast<char16_t*>(units));
    size_t inLeft = count * 2;
    char buf[4096];
    while (inLeft > 0) {
        char* o = buf;
        size_t oLeft = sizeof buf;
        size_t r = iconv(toGbk->get(), &in, &inLeft, &o, &oLeft);
        out.append(buf, static_cast<size_t>(o - buf));
        if (r != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG)
            continue;
        // A character GBK lacks, or a lone surrogate: the default character.
        out += '?';
        size_t skip = 2;
        if (inLeft >= 4) {
            char16_t u0, u1;
            std::memcpy(&u0, in, 2);
            std::memcpy(&u1, in + 2, 2);
            if (u0 >= 0xD800 && u0 <= 0xDBFF && u1 >= 0xDC00 && u1 <= 0xDFFF)
                skip = 4;
        }
        skip = skip < inLeft ? skip : inLeft;
        in += skip;
        inLeft -= skip;
    }
}

} // namespace

void AppendCodePoint(std::string& out, uint32_t codePoint)
{
    if (GetSystemCodePage() != cpGbk) {
        AppendUtf8(out, codePoint);
        return;
    }
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
        return;
    }
    if ((codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF) {
        out += '?';
        return;
    }
    char16_t units[2];
    char16_t* d = units;
    AppendUtf16Unit(d, codePoint);
    // Opening a handle costs far more than converting a character, and numeric
    // character references and the binary form come here once per character: each
    // thread keeps its own handle.
    thread_local TIconv toGbk("GBK", "UTF-16LE");
    toGbk.Reset();
    EncodeUtf16(&toGbk, units, static_cast<size_t>(d - units), out);
}

// ---------------------------------------------------------------------------------------
// Converter
// ---------------------------------------------------------------------------------------

struct TXmlCodePageConverter::Impl {
    bool passThrough = false;          // UTF-8 text, UTF-8 system code page
    std::unique_ptr<TIconv> decoder;   // code page to UTF-16 (none for UTF-8)
    std::unique_ptr<TIconv> encoder;   // UTF-16 to GBK (none for a UTF-8 system)
    char16_t units[kUnitChunk];
};

TXmlCodePageConverter::TXmlCodePageConverter(uint16_t codePage)
    : m_codePage(codePage), m_impl(new Impl) // the unit buffer is left unset: a document pays for it only when used
{
    uint16_t system = GetSystemCodePage();
    if (codePage == cpUtf8 && system == cpUtf8) {
        m_impl->passThrough = true;
        return;
    }
    if (codePage != cpUtf8) {
        const char* name = CodePageIconvName(codePage);
        if (!name)
            throw EXmlError("Unsupported encoding");
        m_impl->decoder = std::make_unique<TIconv>("UTF-16LE", name);
    }
    if (system == cpGbk)
        m_impl->encoder = std::make_unique<TIconv>("GBK", "UTF-16LE");
}

TXmlCodePageConverter::~TXmlCodePageConverter() = default;

size_t TXmlCodePageConverter::Convert(const char* in, size_t size, std::string& out, bool final)
{
    Impl& im = *m_impl;
    size_t pos = 0;
    if (im.passThrough) {
        // Well-formed runs are copied as they are; every ill-formed part becomes U+FFFD.
        const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
        while (pos < size) {
            size_t valid = Utf8ValidPrefix(in + pos, size - pos);
            out.append(in + pos, valid);
            pos += valid;
            if (pos == size)
                break;
            uint32_t cp;
            int len = DecodeUtf8Char(p + pos, size - pos, cp, Utf8Surrogates::Reject);
            if (len == 0) {
                if (!final)
                    break;
                out.append("\xEF\xBF\xBD");
                pos = size;
            } else {
                out.append("\xEF\xBF\xBD");
                pos += static_cast<size_t>(-len);
            }
        }
        return pos;
    }
    if (!im.decoder) {
        // UTF-8 text, GBK system code page.
        while (pos < size) {
            size_t produced = 0;
            size_t used = DecodeUtf8(in + pos, size - pos, im.units, kUnitChunk, produced, final);
            EncodeUtf16(im.encoder.get(), im.units, produced, out);
            pos += used;
            if (used == 0)
                break;
        }
        return pos;
    }
    char* src = const_cast<char*>(in);
    size_t srcLeft = size;
    while (srcLeft > 0) {
        char* o = reinterpret_cast<char*>(im.units);
        size_t oLeft = sizeof im.units;
        size_t r = iconv(im.decoder->get(), &src, &srcLeft, &o, &oLeft);
        int err = r == static_cast<size_t>(-1) ? errno : 0;
        size_t produced = (sizeof im.units - oLeft) / 2;
        EncodeUtf16(im.encoder.get(), im.units, produced, out);
        if (err == 0 || err == E2BIG)
            continue;
        if (err == EINVAL && !final)
            break; // incomplete character: left for the next block
        // A byte sequence invalid in the code page (or cut off at the very end).
        char16_t repl = 0xFFFD;
        EncodeUtf16(im.encoder.get(), &repl, 1, out);
        if (err == EINVAL) {
            src += srcLeft;
            srcLeft = 0;
        } else {
            ++src;
            --srcLeft;
        }
    }
    return static_cast<size_t>(src - in);
}

std::string ConvertToSystem(uint16_t codePage, std::string_view text)
{
    if (codePage == 0)
        return std::string(text);
    TXmlCodePageConverter conv(codePage);
    std::string out;
    out.reserve(text.size());
    conv.Convert(text.data(), text.size(), out, true);
    return out;
}

std::string ConvertFromSystem(uint16_t codePage, std::string_view text, size_t* substituted)
{
    uint16_t system = GetSystemCodePage();
    if (codePage == 0 || codePage == system)
        return std::string(text);
    const char* to = CodePageIconvName(codePage);
    if (!to)
        throw EXmlError("Unsupported encoding");
    TIconv cd(to, system == cpGbk ? "GBK" : "UTF-8");
    std::string out;
    out.reserve(text.size() + 16);
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char buf[4096];
    for (;;) {
        char* o = buf;
        size_t oLeft = sizeof buf;
        size_t r = iconv(cd.get(), inLeft ? &in : nullptr, &inLeft, &o, &oLeft);
        out.append(buf, static_cast<size_t>(o - buf));
        if (r != static_cast<size_t>(-1)) {
            if (inLeft == 0) {
                // Returns a stateful encoding to its initial state.
                o = buf;
                oLeft = sizeof buf;
                iconv(cd.get(), nullptr, nullptr, &o, &oLeft);
                out.append(buf, static_cast<size_t>(o - buf));
                break;
            }
            continue;
        }
        if (errno == E2BIG)
            continue;
        // Skip one character of the input: its UTF-8 sequence or its GBK byte pair.
        size_t skip = 1;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
        if (system == cpGbk) {
            if (p[0] >= 0x81 && inLeft >= 2)
                skip = 2;
        } else {
            uint32_t cp;
            int len = DecodeUtf8Char(p, inLeft, cp, Utf8Surrogates::Reject);
            skip = len > 0 ? static_cast<size_t>(len) : len < 0 ? static_cast<size_t>(-len) : inLeft;
        }
        out += '?';
        if (substituted)
            ++*substituted;
        in += skip;
        inLeft -= skip;
        if (inLeft == 0) {
            o = buf;
            oLeft = sizeof buf;
            iconv(cd.get(), nullptr, nullptr, &o, &oLeft);
            out.append(buf, static_cast<size_t>(o - buf));
            break;
        }
    }
    return out;
}

} // namespace zorxml
