#include "ZorXmlReader.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <istream>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "ZorXmlCodePage.h"
#include "ZorXmlError.h"
#include "ZorXmlInternal.h"

namespace zorxml {

// ---------------------------------------------------------------------------------------
// Character classes
// ---------------------------------------------------------------------------------------

namespace {

inline bool IsBlank(unsigned char c) noexcept { return IsBlankByte(c); }
inline bool IsNameStart(unsigned char c) noexcept { return IsNameStartByte(c); }
inline bool IsNameChar(unsigned char c) noexcept { return IsNameByte(c); }

// The first byte of [p, end) for which `stops` holds, or `end`. With SSE2 (every x86-64)
// 16 bytes are looked at together: `stopMask` gives a bit for each byte of them that
// stops the scan.
template <class TStops, class TStopMask>
inline const char* ScanTo(const char* p, const char* end, TStops stops, [[maybe_unused]] TStopMask stopMask) noexcept
{
#if defined(__SSE2__)
    for (; end - p >= 16; p += 16)
        if (const int mask = stopMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))))
            return p + __builtin_ctz(static_cast<unsigned>(mask));
#endif
    while (p != end && !stops(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

// The first byte of [p, end) that is one of `a`, `b` and `c` (repeat one to look for
// fewer), or `end`. Every scan of the reader that stops at more than one byte goes
// through here: looking for each byte on its own reads past the first stop, to the end
// of the block when the byte is missing, and that once per reference is quadratic.
inline const char* FindFirstOf(const char* p, const char* end, char a, char b, char c) noexcept
{
    const auto stops = [=](unsigned char x) {
        return x == static_cast<unsigned char>(a) || x == static_cast<unsigned char>(b) ||
               x == static_cast<unsigned char>(c);
    };
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c);
    return ScanTo(p, end, stops, [&](__m128i x) {
        return _mm_movemask_epi8(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)), _mm_cmpeq_epi8(x, vc)));
    });
#else
    return ScanTo(p, end, stops, nullptr);
#endif
}

#if defined(__SSE2__)
// A bit for each of the 16 bytes that is no blank (one above 32).
inline int NoBlankMask(__m128i x) noexcept
{
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(33)), x));
}
#endif

// The first byte of [p, end) that is no blank (one above 32), or `end`.
inline const char* SkipBlankBytes(const char* p, const char* end) noexcept
{
    const auto stops = [](unsigned char x) { return !IsBlank(x); };
#if defined(__SSE2__)
    return ScanTo(p, end, stops, NoBlankMask);
#else
    return ScanTo(p, end, stops, nullptr);
#endif
}

// The first byte of [p, end) that cannot go on a name (IsNameByte), or `end`.
inline const char* SkipNameBytes(const char* p, const char* end) noexcept
{
    const auto stops = [](unsigned char x) { return !IsNameChar(x); };
#if defined(__SSE2__)
    // Signed compares: bytes from 128 up are negative and fall outside every range.
    const auto in = [](__m128i x, char low, char high) {
        return _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(static_cast<char>(low - 1))),
                             _mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(high + 1))));
    };
    return ScanTo(p, end, stops, [&](__m128i x) {
        // "-", ".", the digits and ":" are 0x2D to 0x3A without "/"; a letter is in
        // "a" to "z" with the case bit set.
        const __m128i punctuation = _mm_andnot_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('/')), in(x, '-', ':'));
        const __m128i letter = in(_mm_or_si128(x, _mm_set1_epi8(0x20)), 'a', 'z');
        const __m128i name = _mm_or_si128(_mm_or_si128(punctuation, letter), _mm_cmpeq_epi8(x, _mm_set1_epi8('_')));
        return ~_mm_movemask_epi8(name) & 0xFFFF;
    });
#else
    return ScanTo(p, end, stops, nullptr);
#endif
}

// How many bytes of [p, end) are `c`.
inline uint64_t CountByte(const char* p, const char* end, char c) noexcept
{
    uint64_t count = 0;
#if defined(__SSE2__)
    // Each byte lane counts its matches (a match is -1), then the lanes are summed: 64
    // bytes a round while they last, in up to 63 rounds (a lane gains up to 4 a round, so
    // it stays below 256), then 16.
    const __m128i vc = _mm_set1_epi8(c);
    const auto matches = [&](const char* at) {
        return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), vc);
    };
    const auto sum = [](__m128i lanes) {
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        return static_cast<uint64_t>(_mm_cvtsi128_si32(sums)) + static_cast<uint64_t>(_mm_extract_epi16(sums, 4));
    };
    while (end - p >= 64) {
        __m128i lanes = _mm_setzero_si128();
        for (int round = 0; round < 63 && end - p >= 64; ++round, p += 64)
            lanes = _mm_sub_epi8(lanes, _mm_add_epi8(_mm_add_epi8(matches(p), matches(p + 16)),
                                                     _mm_add_epi8(matches(p + 32), matches(p + 48))));
        count += sum(lanes);
    }
    __m128i lanes = _mm_setzero_si128();
    for (; end - p >= 16; p += 16)
        lanes = _mm_sub_epi8(lanes, matches(p));
    count += sum(lanes);
#endif
    for (; p != end; ++p)
        count += *p == c;
    return count;
}

// Whether the `n` bytes at `a` and `b` are equal; short names are compared in a few
// word loads (overlapping ones for the tail) rather than byte by byte.
inline bool SameBytes(const char* a, const char* b, size_t n) noexcept
{
    const auto load8 = [](const char* p) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
    };
    const auto load4 = [](const char* p) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    };
    if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8)
            if (load8(a + i) != load8(b + i))
                return false;
        return load8(a + n - 8) == load8(b + n - 8);
    }
    if (n >= 4)
        return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// Where the input has ended: the current character is this NUL.
const char kEndOfInput[1] = {0};

constexpr size_t kRawBufferSize = 65536;

[[noreturn]] void Fail(const char* message) { throw EXmlError(message); }

} // namespace

// ---------------------------------------------------------------------------------------
// Source: input and blocks
// ---------------------------------------------------------------------------------------

TXmlSource::TXmlSource(std::istream& stream)
    : m_cur(kEndOfInput), m_end(kEndOfInput + 1), m_stream(&stream),
      m_raw(new char[kRawBufferSize])
{
    Refill();
    SkipByteOrderMark();
}

TXmlSource::TXmlSource(std::string_view text)
    : m_cur(kEndOfInput), m_end(kEndOfInput + 1), m_memory(text)
{
    Refill();
    SkipByteOrderMark();
}

// Editors on Windows start UTF-8 files with a byte-order mark; it is not part of the
// document. The first block holds the whole start of the input (the raw fetch fills the
// buffer unless the input is shorter), so the mark lies in it when it is there.
void TXmlSource::SkipByteOrderMark()
{
    static constexpr std::string_view kMark = "\xEF\xBB\xBF";
    if (m_eof || static_cast<size_t>(m_end - m_cur) < kMark.size() || std::string_view(m_cur, kMark.size()) != kMark)
        return;
    m_cur += kMark.size();
    m_blockStart = m_cur; // the mark takes no column
    if (m_cur == m_end)
        Refill();
}

TXmlSource::~TXmlSource() = default;

// Up to `max` raw bytes of the input (fewer only at its end); the bytes stay valid until
// the next fetch. With `max` above the buffer size, whatever is buffered.
size_t TXmlSource::FetchRaw(const char*& p, size_t max)
{
    if (!m_stream) {
        size_t n = std::min(max, m_memory.size() - m_memoryPos);
        p = m_memory.data() + m_memoryPos;
        m_memoryPos += n;
        return n;
    }
    size_t avail = m_rawEnd - m_rawPos;
    if (avail < max && avail < kRawBufferSize && !m_streamDone) {
        std::memmove(m_raw.get(), m_raw.get() + m_rawPos, avail);
        m_rawPos = 0;
        m_rawEnd = avail;
        while (m_rawEnd < kRawBufferSize && m_rawEnd < max && !m_streamDone) {
            m_inputFailed = true; // until the read has come back
            m_stream->read(m_raw.get() + m_rawEnd, static_cast<std::streamsize>(kRawBufferSize - m_rawEnd));
            std::streamsize got = m_stream->gcount();
            m_rawEnd += static_cast<size_t>(got);
            if (m_stream->bad())
                Fail("Error reading the stream");
            m_inputFailed = false;
            if (!*m_stream || got == 0)
                m_streamDone = true;
        }
        avail = m_rawEnd;
    }
    size_t n = std::min(max, avail);
    p = m_raw.get() + m_rawPos;
    m_rawPos += n;
    return n;
}

// Gives back the last `count` bytes of the last fetch.
void TXmlSource::UnreadRaw(size_t count) noexcept
{
    if (!m_stream)
        m_memoryPos -= count;
    else
        m_rawPos -= count;
}

// True when no byte of the input is left. A stream counts as exhausted once a read has
// come back short, so this never reads (the last fetch stays valid).
bool TXmlSource::RawExhausted()
{
    if (!m_stream)
        return m_memoryPos == m_memory.size();
    return m_streamDone && m_rawPos == m_rawEnd;
}

// Counts the lines of the block being left. A block that lies in the input's own bytes
// (raw, or UTF-8 used in place) is left as it is when it is the last one before the end
// of the input (nothing more is fetched, so its bytes stay) or when the input is the
// caller's string (whose bytes stay anyway): its lines are counted when a position is
// asked for, or, in a string, once a block comes that does not follow on in it.
void TXmlSource::LeaveBlock() noexcept
{
    if (m_blockInPlace && m_carry.empty() && RawExhausted())
        return;
    if (m_blockInPlace && !m_stream) {
        m_blockEnd = m_cur; // the text taken: up to here
        m_leftUncounted = true;
        return;
    }
    CountLeftText();
}

// Adds the lines and columns of [m_blockStart, m_cur) to the counts.
void TXmlSource::CountLeftText() noexcept
{
    uint64_t line = 0;
    Position(line, m_column);
    m_lines = line - 1;
    m_column -= 1;
    m_blockStart = m_blockEnd = nullptr;
}

void TXmlSource::Position(uint64_t& line, uint64_t& column) const noexcept
{
    line = m_lines;
    column = m_column;
    const char* p = m_blockStart;
    const char* end = m_eof ? m_blockEnd : m_cur;
    if (p == nullptr || end < p)
        end = p;
    if (const void* last = p != end ? ::memrchr(p, '\n', static_cast<size_t>(end - p)) : nullptr) {
        const char* next = static_cast<const char*>(last) + 1;
        line += CountByte(p, next, '\n');
        column = 0;
        p = next;
    }
    if (GetSystemCodePage() == cpUtf8) {
        for (; p != end; ++p)
            column += (static_cast<unsigned char>(*p) & 0xC0) != 0x80;
    } else {
        column += static_cast<uint64_t>(end - p);
    }
    line += 1;
    column += 1;
}

bool TXmlSource::SetEOF()
{
    m_eof = true;
    m_blockIsRaw = false;
    m_cur = kEndOfInput;
    m_end = kEndOfInput + 1;
    return false;
}

// Makes the next block current. False at the end of the input.
bool TXmlSource::Refill()
{
    if (m_eof)
        return SetEOF();
    LeaveBlock();
    for (;;) {
        if (m_codePage == 0) {
            if (!m_carry.empty()) {
                // Bytes left over from a decoding state that a later declaration ended.
                m_block.swap(m_carry);
                m_carry.clear();
                m_blockIsRaw = false;
                StartBlock(m_block.data(), m_block.data() + m_block.size(), false);
                return true;
            }
            const char* p;
            size_t n = FetchRaw(p, static_cast<size_t>(-1));
            if (n == 0)
                return SetEOF();
            m_blockIsRaw = true;
            StartBlock(p, p + n, true);
            return true;
        }

        m_blockIsRaw = false;
        const char* p;
        size_t n = FetchRaw(p, kXmlDecodeBlockSize - std::min(m_carry.size(), kXmlDecodeBlockSize - 1));
        bool final = RawExhausted();
        if (n == 0 && m_carry.empty())
            return SetEOF();
        if (m_carry.empty() && m_codePage == cpUtf8 && GetSystemCodePage() == cpUtf8) {
            // Well-formed UTF-8 is used in place; only a character cut off by the end of
            // the block goes back to be read with the next one.
            size_t valid = Utf8ValidPrefix(p, n);
            size_t rest = n - valid;
            if (valid > 0 && (rest == 0 || (!final && rest < 4 && Utf8ValidPrefix(p + valid, rest) == 0 &&
                                            static_cast<unsigned char>(p[valid]) >= 0xC2))) {
                UnreadRaw(rest);
                StartBlock(p, p + valid, true);
                return true;
            }
        }
        const char* src = p;
        size_t len = n;
        if (!m_carry.empty()) {
            m_work.assign(m_carry);
            m_work.append(p, n);
            m_carry.clear();
            src = m_work.data();
            len = m_work.size();
        }
        m_block.clear();
        if (!m_converter)
            m_converter = std::make_unique<TXmlCodePageConverter>(m_codePage);
        size_t used = m_converter->Convert(src, len, m_block, final);
        m_carry.assign(src + used, len - used);
        if (!m_block.empty()) {
            StartBlock(m_block.data(), m_block.data() + m_block.size(), false);
            return true;
        }
        if (final && m_carry.empty())
            return SetEOF();
        if (n == 0)
            return SetEOF(); // nothing more will come: the carry cannot complete
    }
}

void TXmlSource::SetCodePage(uint16_t codePage)
{
    // UTF-8 in a UTF-8 system is mostly used in place: its converter is made when first
    // needed. Any other converter is made now, so that an unsupported one fails here.
    if (m_converter && m_converter->CodePage() != codePage)
        m_converter.reset();
    if (codePage != 0 && !m_converter && !(codePage == cpUtf8 && GetSystemCodePage() == cpUtf8))
        m_converter = std::make_unique<TXmlCodePageConverter>(codePage);
    bool wasRaw = m_codePage == 0;
    m_codePage = codePage;
    if (wasRaw && codePage != 0 && !m_eof) {
        // The current character and the bytes after it are read again, converted: the
        // character that follows the declaration may already be one of the code page's.
        size_t rest = static_cast<size_t>(m_end - m_cur);
        if (m_blockIsRaw) {
            UnreadRaw(rest);
        } else {
            m_carry.insert(0, m_cur, rest);
        }
        m_end = m_cur;
        Refill();
    }
}

// ---------------------------------------------------------------------------------------
// Source: scanning operations
// ---------------------------------------------------------------------------------------

inline void TXmlSource::SkipBlankRun()
{
    if (static_cast<unsigned char>(*m_cur) > 32)
        return;
#if defined(__SSE2__)
    if (m_end - m_cur >= 16) {
        if (const int mask = NoBlankMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m_cur)))) {
            m_cur += __builtin_ctz(static_cast<unsigned>(mask));
            return;
        }
    }
#endif
    SkipBlanksSlow();
}

void TXmlSource::SkipBlanksSlow()
{
    while (!m_eof) {
        const char* p = SkipBlankBytes(m_cur, m_end);
        if (p != m_end) {
            m_cur = p;
            return;
        }
        m_cur = m_end;
        Refill();
    }
}

std::string_view TXmlSource::ReadName()
{
    if (m_eof || !IsNameStart(Cur()))
        Fail("Name must start with letter or \" _\"");
    const char* start = m_cur;
    const char* p = SkipNameBytes(m_cur + 1, m_end);
    if (p != m_end) {
        m_cur = p;
        return {start, static_cast<size_t>(p - start)};
    }
    // The name goes on in the next block.
    m_token2.assign(start, p);
    m_cur = m_end;
    while (Refill()) {
        p = SkipNameBytes(m_cur, m_end);
        m_token2.append(m_cur, p);
        m_cur = p;
        if (p != m_end)
            break;
    }
    return m_token2;
}

inline bool TXmlSource::TakeNameInBlock(std::string_view& name) noexcept
{
    if (m_eof || !IsNameStart(Cur()))
        return false;
    const char* p = SkipNameBytes(m_cur + 1, m_end);
    if (p == m_end)
        return false;
    name = {m_cur, static_cast<size_t>(p - m_cur)};
    m_cur = p;
    return true;
}

inline bool TXmlSource::TakeKnownName(std::string_view name) noexcept
{
    const size_t n = name.size();
    if (static_cast<size_t>(m_end - m_cur) <= n || m_eof || !SameBytes(m_cur, name.data(), n) ||
        IsNameChar(static_cast<unsigned char>(m_cur[n])))
        return false;
    m_cur += n;
    return true;
}

inline bool TXmlSource::TakeEqualsBeforeQuote(char& quote) noexcept
{
    if (m_end - m_cur <= 2 || m_eof || m_cur[0] != '=' || (m_cur[1] != '"' && m_cur[1] != '\''))
        return false;
    quote = m_cur[1];
    ++m_cur;
    return true;
}

inline bool TXmlSource::TakeTextInBlock(std::string_view text) noexcept
{
    if (static_cast<size_t>(m_end - m_cur) <= text.size() || m_eof || !SameBytes(m_cur, text.data(), text.size()))
        return false;
    m_cur += text.size();
    return true;
}

void TXmlSource::ExpectCharSlow(char c)
{
    if (m_eof || *m_cur != c)
        throw EXmlError(fmt::format("Character \"{}\" expected", c));
    Next();
}

void TXmlSource::ExpectText(std::string_view text)
{
    if (static_cast<size_t>(m_end - m_cur) > text.size() && !m_eof &&
        std::memcmp(m_cur, text.data(), text.size()) == 0) {
        m_cur += text.size();
        return;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (m_eof || *m_cur != text[i])
            throw EXmlError(fmt::format("Text \"{}\" expected", text.substr(i)));
        Next();
    }
}

uint32_t TXmlSource::ReadNumber(bool hex)
{
    // Values beyond Unicode are kept at 0x110000 (no character: the default character).
    uint32_t value = 0;
    bool any = false;
    while (!m_eof) {
        unsigned char c = Cur();
        uint32_t d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        any = true;
        value = value * (hex ? 16 : 10) + d;
        if (value > 0x110000)
            value = 0x110000;
        Next();
    }
    if (!any)
        Fail(hex ? "Hexadecimal number expected" : "Number expected");
    return value;
}

// The character a named reference stands for; 0 for a name of none.
static char NamedReferenceChar(std::string_view name) noexcept
{
    if (name == "amp")
        return '&';
    if (name == "quot")
        return '"';
    if (name == "lt")
        return '<';
    if (name == "gt")
        return '>';
    if (name == "apos")
        return '\'';
    return 0;
}

void TXmlSource::ReadEntity(std::string& out)
{
    // A named reference, most often met whole in the block: taken at once.
    if (m_end - m_cur > 6 && !m_eof) {
        const char* name = m_cur + 1;
        size_t length = 0; // of the name (at most 4 bytes), up to its ";"
        while (length < 4 && name[length] != ';')
            ++length;
        if (name[length] == ';') {
            if (const char c = NamedReferenceChar({name, length})) {
                m_cur = name + length + 1; // before the block's end
                out += c;
                return;
            }
        }
    }
    if (!Next())
        Fail("\"#\" or XML entity symbol name expected");
    if (Cur() == '#') {
        if (!Next())
            Fail("Number expected");
        uint32_t number;
        if (Cur() == 'x') {
            Next();
            number = ReadNumber(true);
        } else {
            number = ReadNumber(false);
        }
        ExpectChar(';');
        if (number < 0x80)
            out += static_cast<char>(number);
        else
            AppendCodePoint(out, number);
        return;
    }
    std::string_view name = ReadName();
    const char c = NamedReferenceChar(name);
    if (c == 0)
        throw EXmlError(fmt::format("Unknown XML entity symbol name \"{}\" found", name));
    ExpectChar(';');
    out += c;
}

void TXmlSource::ReadQuoted(char quote, std::string& out)
{
    Next();
    while (!m_eof) {
        const char* p = m_cur;
        const char* stop = FindFirstOf(p, m_end, quote, '&', '<');
        if (stop != m_end && *stop == '<')
            Fail("Character \"<\" cannot be used in the values of attributes");
        out.append(p, stop);
        m_cur = stop;
        if (stop == m_end) {
            Refill();
            continue;
        }
        if (*stop == '&') {
            ReadEntity(out);
            continue;
        }
        Next(); // past the closing quote
        return;
    }
    throw EXmlError(fmt::format("\"{}\" expected", quote));
}

inline std::string_view TXmlSource::ReadQuotedValue(char quote, std::string& buffer)
{
    const char* p = m_cur + 1;
    if (!m_eof && p < m_end) {
        // One pass for the closing quote, stopping at a reference or "<".
        const char* q = FindFirstOf(p, m_end, quote, '&', '<');
        if (q != m_end && *q == quote && q + 1 < m_end) {
            m_cur = q + 1;
            return {p, static_cast<size_t>(q - p)};
        }
    }
    buffer.clear();
    ReadQuoted(quote, buffer);
    return buffer;
}

void TXmlSource::ReadUntil(std::string_view term, std::string& out)
{
    // `matched` bytes at the end of `out` are a beginning of the terminator.
    size_t matched = 0;
    while (!m_eof) {
        if (matched == 0) {
            std::string_view block(m_cur, static_cast<size_t>(m_end - m_cur));
            size_t at = block.find(term);
            if (at != std::string_view::npos) {
                out.append(m_cur, at);
                m_cur += at + term.size();
                if (m_cur == m_end)
                    Refill();
                return;
            }
            // The block may end in a beginning of the terminator.
            size_t k = std::min(term.size() - 1, block.size());
            for (; k > 0; --k)
                if (block.substr(block.size() - k) == term.substr(0, k))
                    break;
            out.append(block);
            matched = k;
            m_cur = m_end;
            Refill();
            continue;
        }
        char c = *m_cur;
        out += c;
        Next();
        // The longest beginning of the terminator that `out` ends in.
        size_t k = std::min(matched + 1, term.size());
        for (; k > 0; --k)
            if (std::string_view(out).substr(out.size() - k) == term.substr(0, k))
                break;
        matched = k;
        if (matched == term.size()) {
            out.resize(out.size() - term.size());
            return;
        }
    }
    throw EXmlError(fmt::format("\"{}\" expected", term));
}

inline std::string_view TXmlSource::ReadText()
{
    // Most character data lies in one block and holds no reference.
    if (m_eof)
        return ReadTextSlow(nullptr);
    const char* stop = FindFirstOf(m_cur, m_end, '<', '&', '<');
    if (stop != m_end && *stop == '<') {
        const char* start = m_cur;
        m_cur = stop;
        return {start, static_cast<size_t>(stop - start)};
    }
    return ReadTextSlow(stop);
}

std::string_view TXmlSource::ReadTextSlow(const char* stop)
{
    m_token.clear();
    while (!m_eof) {
        if (!stop)
            stop = FindFirstOf(m_cur, m_end, '<', '&', '<');
        m_token.append(m_cur, stop);
        m_cur = stop;
        stop = nullptr;
        if (m_cur == m_end) {
            Refill();
            continue;
        }
        if (*m_cur == '&') {
            ReadEntity(m_token);
            continue;
        }
        break; // at "<"
    }
    return m_token;
}

void TXmlSource::SkipDoctypeBody()
{
    // Up to the ">" that ends the declaration; an internal subset in brackets is skipped
    // with the quoted strings and comments inside it, so a ">" in them does not count.
    bool inSubset = false;
    while (!m_eof) {
        char c = *m_cur;
        if (c == '"' || c == '\'') {
            Next();
            while (!m_eof && *m_cur != c)
                Next();
            if (m_eof)
                break;
            Next();
            continue;
        }
        if (inSubset && c == '<') {
            Next();
            if (!m_eof && *m_cur == '!') {
                Next();
                if (!m_eof && *m_cur == '-') {
                    Next();
                    if (!m_eof && *m_cur == '-') {
                        Next();
                        m_token2.clear();
                        ReadUntil("-->", m_token2);
                    }
                }
            }
            continue;
        }
        if (c == '[' && !inSubset) {
            inSubset = true;
        } else if (c == ']' && inSubset) {
            inSubset = false;
        } else if (c == '>' && !inSubset) {
            Next();
            return;
        }
        Next();
    }
    Fail(inSubset ? "\"]\" expected" : "\">\" expected");
}

// ---------------------------------------------------------------------------------------
// ParseNodes
// ---------------------------------------------------------------------------------------

namespace {

// The attributes of the tag being read, before they go into the node's array, made at
// their number. A value is a plain record of its kind and its payload, which nothing
// points back at: the stage hands its entries over as bytes (MoveAllTo), rather than
// by moves that clear each one and destructors that look at each again.
class TAttrStage {
public:
    TAttrStage() noexcept = default;
    TAttrStage(const TAttrStage&) = delete;
    TAttrStage& operator=(const TAttrStage&) = delete;
    ~TAttrStage()
    {
        Clear();
        ::operator delete(m_items);
    }

    size_t Count() const noexcept { return m_count; }
    TXmlAttrData* begin() noexcept { return m_items; }
    TXmlAttrData* end() noexcept { return m_items + m_count; }
    TXmlAttrData& operator[](size_t i) noexcept { return m_items[i]; }

    // A new entry of the name, its value Empty.
    TXmlAttrData& Add(TNameHandle name)
    {
        if (m_count == m_capacity)
            Grow();
        return *new (m_items + m_count++) TXmlAttrData{name, {}};
    }
    void DropLast() noexcept { m_items[--m_count].~TXmlAttrData(); }
    void Clear() noexcept
    {
        while (m_count > 0)
            DropLast();
    }
    // Every entry moves into the raw memory at `to`, which has room for Count(); the
    // stage is left empty, owning none of them.
    void MoveAllTo(TXmlAttrData* to) noexcept
    {
        static_assert(std::is_standard_layout_v<TXmlAttrData> && sizeof(TXmlAttrData) == 24);
        for (size_t i = 0; i < m_count; ++i)
            std::memcpy(static_cast<void*>(to + i), static_cast<const void*>(m_items + i), sizeof(TXmlAttrData));
        m_count = 0;
    }

private:
    void Grow()
    {
        const size_t capacity = m_capacity ? m_capacity * 2 : 16;
        auto* items = static_cast<TXmlAttrData*>(::operator new(sizeof(TXmlAttrData) * capacity));
        const size_t count = m_count;
        MoveAllTo(items);
        ::operator delete(m_items);
        m_items = items;
        m_count = count;
        m_capacity = capacity;
    }

    TXmlAttrData* m_items = nullptr;
    size_t m_count = 0;
    size_t m_capacity = 0;
};

class TNodeParser {
public:
    TNodeParser(TXmlSource& source, TXmlNameTable& names, bool keepWhitespace)
        : m_src(source), m_names(names), m_keepWhitespace(keepWhitespace)
    {
    }

    void Run(TXmlNodeList& top);

private:
    // An element whose content is being read; its children so far are the pending nodes
    // from `firstChild` on.
    struct TFrame {
        TXmlElement* element;
        size_t firstChild;
    };

    // Appends a node just made, taking the reference: to the open element's pending
    // children, or to the top list when no element is open.
    template <class T>
    T* Append(TXmlRef<T>&& node)
    {
        if (m_open.empty())
            return static_cast<T*>(m_top->AppendNew(TXmlRef<TXmlNode>(std::move(node))));
        m_pending.push_back(node.get());
        node->SetFreshParent(m_open.back().element);
        return node.leak();
    }
    // The open element's content has been read: its pending children move into its list,
    // made at their number.
    [[gnu::always_inline]] void CloseElement();
    // After an error: every open element, the innermost first, takes the children read so
    // far, so that the tree keeps what was read.
    void CloseAllOnError() noexcept;

    // Makes the Empty `value` a String of `text`, its payload in the document's pool when
    // it fits one block.
    void SetString(TXmlValue& value, std::string_view text)
    {
        if (text.empty() || !TXmlValue::PooledStringFits(text.size())) {
            value = TXmlValue::String(text, m_names.Pool());
            m_heapValue = !text.empty(); // its node is noted (TXmlNameTable::NoteHeapPart)
        } else
            value.InitPooledString(text.data(), text.size(), m_names.Pool());
    }
    // Notes the node as one with heap parts when a value made for it since the last node
    // noted has its payload on the heap.
    void NoteHeapValues(TXmlNode& node) noexcept
    {
        if (m_heapValue) {
            m_heapValue = false;
            m_names.NoteHeapPart(&node);
        }
    }
    // The handle of a name read at the current character: names recur, so the last
    // handles are kept, each in a slot its text chooses.
    TNameHandle ReadInternedName();
    // The same for a name read already.
    TNameHandle InternName(std::string_view name);
    // Reads the attributes of a tag into the node; `element`, when given, is the name of
    // the element, whose attribute names are foreseen from its tags before.
    void ReadAttributes(TXmlNode& node, TNameHandle element = nullptr);
    // Moves the attributes read into the node; `distinct`: their names are known to be
    // all different.
    void StoreAttributes(TXmlNode& node, bool distinct)
    {
        NoteHeapValues(node);
        const size_t count = m_attrs.Count();
        if (count == 0)
            return;
        // A tag's own attributes, most often all of different names: they move into an
        // array made at their number.
        if (node.AttrCountRaw() == 0 && count <= kFewAttributes && (distinct || !RepeatsNames())) {
            node.ReserveFreshAttrs(static_cast<int32_t>(count));
            TXmlAttrData* attrs = &node.AttrAt(0);
            m_attrs.MoveAllTo(attrs);
            node.AdoptFreshAttrs(attrs, static_cast<int32_t>(count), static_cast<int32_t>(count));
            return;
        }
        MergeAttributes(node);
    }
    // Whether two of the attributes read have one name.
    bool RepeatsNames() noexcept;
    // The same as StoreAttributes for the rest: a repeated name keeps its last value, and
    // the attributes the node had stay.
    void MergeAttributes(TXmlNode& node);
    void ReadProcessingInstruction();
    void ReadComment();
    void ReadCDATA();
    void SkipDoctype();
    // Reads a start tag after "<"; yields the element when its content follows.
    TXmlElement* ReadStartTag();
    void ReadEndTag(TXmlElement& element);
    void ReadContent();

    TXmlSource& m_src;
    TXmlNameTable& m_names;
    bool m_keepWhitespace;
    TXmlNodeList* m_top = nullptr;
    std::vector<TFrame> m_open;
    // The children read of the open elements, each with a reference, the innermost
    // element's last: an element's list is made once its end tag is read, at the size
    // of its content, rather than grown as its children come.
    std::vector<TXmlNode*> m_pending;
    bool m_heapValue = false; // a value with its payload on the heap made since its node was noted
    std::string m_value;
    TAttrStage m_attrs; // of the tag being read
    // Up to this many attributes a tag's repeated names are found by comparison.
    static constexpr size_t kFewAttributes = 16;
    std::unordered_map<TNameHandle, int32_t> m_attrIndex; // name -> position, for long tags
    static constexpr uint32_t kNameCacheSize = 256;
    // The attribute names met in the tags of an element name, in their order in the tags,
    // in a slot the name's handle chooses: tags of one name mostly repeat them, and a name
    // found where it was foreseen (after the one before it, else anywhere in the list) is
    // taken without a lookup. A name not in the list goes in after the one before it.
    // (A slot is valid for the element in m_attrNamesOf, which alone is made zeroed.)
    struct TAttrNames {
        uint32_t Count;
        TNameHandle Names[15];
    };
    // One tag's reading of an element's foreseen names. The names of the list are all
    // different, so names found at different places of it are too, and need no
    // comparison with each other.
    struct TTagNames {
        TAttrNames* list;         // null: the tag's names are not foreseen
        uint32_t place = 0;       // where the next name is looked for first
        uint32_t placesTaken = 0; // a bit for each place a name of the tag was found at
        bool search = true;       // the whole list may still be looked through
        bool distinct = list != nullptr; // the tag's names so far are known to be all different
    };
    // An attribute name, taken from the foreseen ones when it is one of them (`tag.list`).
    TNameHandle ReadForeseenName(TTagNames& tag);
    static constexpr uint32_t kAttrNamesSlots = 64;
    TNameHandle m_attrNamesOf[kAttrNamesSlots] = {};
    TAttrNames m_attrNames[kAttrNamesSlots];
    // A start tag's name is foreseen from its parent and the element before it at its
    // level (none for a first child): the two names that came last in that place, kept in
    // a slot the two names choose, the latest first.
    // (An entry is valid once its bit in m_nextStartFilled is set, by slot, way 0 in the
    // first word: the tables are not cleared for each document, only their bits.)
    struct TNextStart {
        TNameHandle Parent;
        TNameHandle Sibling;
        TNameHandle Next;
    };
    static constexpr uint32_t kNextStartSlots = 64;
    TNextStart m_nextStart[kNextStartSlots][2];
    uint64_t m_nextStartFilled[2] = {};
    TNameHandle m_lastSibling = nullptr; // the last element of the level being read
    TNameHandle m_nameCache[kNameCacheSize]; // valid where m_nameCacheFilled has its bit
    uint64_t m_nameCacheFilled[kNameCacheSize / 64] = {};
};

TNameHandle TNodeParser::ReadInternedName()
{
    std::string_view name;
    if (!m_src.TakeNameInBlock(name))
        name = m_src.ReadName();
    return InternName(name);
}

TNameHandle TNodeParser::InternName(std::string_view name)
{
    // The slot is chosen by the length and three of the bytes; the whole name is compared.
    const size_t n = name.size();
    const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(name[i])); };
    const uint32_t key = static_cast<uint32_t>(n) * 97u + byte(0) * 31u + byte(n / 2) * 7u + byte(n - 1);
    const uint32_t at = (key ^ (key >> 8)) & (kNameCacheSize - 1);
    uint64_t& filled = m_nameCacheFilled[at / 64];
    const uint64_t bit = uint64_t{1} << (at % 64);
    TNameHandle& slot = m_nameCache[at];
    if ((filled & bit) && slot->Length == n && SameBytes(slot->Data(), name.data(), n))
        return slot;
    TNameHandle handle = m_names.Intern(name);
    slot = handle;
    filled |= bit;
    return handle;
}

TNameHandle TNodeParser::ReadForeseenName(TTagNames& tag)
{
    TAttrNames& foreseen = *tag.list;
    const auto found = [&](uint32_t at) {
        const uint32_t bit = uint32_t{1} << at;
        tag.distinct = tag.distinct && !(tag.placesTaken & bit);
        tag.placesTaken |= bit;
        tag.place = at + 1;
        return foreseen.Names[at];
    };
    if (tag.place < foreseen.Count && m_src.TakeKnownName(foreseen.Names[tag.place]->Text()))
        return found(tag.place);
    // Elsewhere in the list: the name read is compared with each, its length first. Only a
    // tag's first name not at its place is looked for, and only the first not in the list
    // goes in (a tag of many new names costs no more than a lookup each); nothing goes in
    // past the list.
    const bool firstMiss = tag.search;
    tag.search = false;
    std::string_view text;
    const bool inBlock = m_src.TakeNameInBlock(text);
    if (!inBlock)
        text = m_src.ReadName();
    if (firstMiss && inBlock) {
        for (uint32_t at = 0; at < foreseen.Count; ++at) {
            const TNameHandle candidate = foreseen.Names[at];
            if (candidate->Length == text.size() && SameBytes(candidate->Data(), text.data(), text.size())) {
                tag.search = true;
                return found(at);
            }
        }
    }
    const TNameHandle name = InternName(text);
    if (!firstMiss || tag.place >= std::size(foreseen.Names)) {
        tag.distinct = false; // not looked for
        return name;
    }
    // A name read across blocks was not compared: it does not go in twice, so that the
    // names of the list stay all different.
    if (!inBlock) {
        if (const auto at = std::find(foreseen.Names, foreseen.Names + foreseen.Count, name);
            at != foreseen.Names + foreseen.Count)
            return found(static_cast<uint32_t>(at - foreseen.Names));
    }
    // In at its place, the last one going when the list is full. The names after it move,
    // so the places the tag has taken no longer tell its names apart.
    const uint32_t count = std::min<uint32_t>(foreseen.Count + 1, std::size(foreseen.Names));
    std::copy_backward(foreseen.Names + tag.place, foreseen.Names + count - 1, foreseen.Names + count);
    foreseen.Names[tag.place] = name;
    foreseen.Count = count;
    ++tag.place;
    tag.distinct = false;
    return name;
}

void TNodeParser::ReadAttributes(TXmlNode& node, TNameHandle element)
{
    m_src.SkipBlanks();
    if (m_src.IsEOF() || !IsNameStart(m_src.Cur()))
        return;
    TAttrNames* foreseen = nullptr;
    if (element) {
        const size_t slot = (reinterpret_cast<uintptr_t>(element) >> 3) % kAttrNamesSlots;
        foreseen = &m_attrNames[slot];
        if (m_attrNamesOf[slot] != element) {
            m_attrNamesOf[slot] = element;
            foreseen->Count = 0;
        }
    }
    TTagNames tag{foreseen};
    // Collected first, so that the node's array is made once, at its size. An error
    // leaves the node with the attributes read before it.
    try {
        while (!m_src.IsEOF() && IsNameStart(m_src.Cur())) {
            const TNameHandle name = foreseen ? ReadForeseenName(tag) : ReadInternedName();
            char quote = 0;
            if (!m_src.TakeEqualsBeforeQuote(quote)) {
                m_src.SkipBlanks();
                m_src.ExpectChar('=');
                m_src.SkipBlanks();
                if (m_src.IsEOF())
                    Fail("The value of the attribute is expected");
                quote = static_cast<char>(m_src.Cur());
                if (quote != '"' && quote != '\'')
                    Fail("Line constant expected");
            }
            const std::string_view value = m_src.ReadQuotedValue(quote, m_value);
            TXmlAttrData& attr = m_attrs.Add(name);
            try {
                SetString(attr.Value, value);
            } catch (...) {
                m_attrs.DropLast(); // no attribute without its value
                throw;
            }
            m_src.SkipBlanks();
        }
    } catch (...) {
        StoreAttributes(node, tag.distinct);
        throw;
    }
    StoreAttributes(node, tag.distinct);
}

bool TNodeParser::RepeatsNames() noexcept
{
    for (size_t i = 1; i < m_attrs.Count(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (m_attrs[i].Name == m_attrs[j].Name)
                return true;
    return false;
}

void TNodeParser::MergeAttributes(TXmlNode& node)
{
    const size_t count = m_attrs.Count();
    node.ReserveAttrs(node.AttrCountRaw() + static_cast<int32_t>(count));
    if (node.AttrCountRaw() + count <= kFewAttributes) {
        for (TXmlAttrData& attr : m_attrs) {
            if (TXmlAttrData* entry = node.FindAttr(attr.Name))
                entry->Value = std::move(attr.Value); // a repeated name: the last value counts
            else
                node.AppendAttr(attr.Name).Value.Swap(attr.Value);
        }
    } else {
        // Many attributes: repeated names are found through a set, not by comparing each
        // name with all before it.
        m_attrIndex.clear();
        for (int32_t i = 0; i < node.AttrCountRaw(); ++i)
            m_attrIndex.emplace(node.AttrAt(i).Name, i);
        for (TXmlAttrData& attr : m_attrs) {
            const auto [at, added] = m_attrIndex.emplace(attr.Name, node.AttrCountRaw());
            if (added)
                node.AppendAttr(attr.Name).Value.Swap(attr.Value);
            else
                node.AttrAt(at->second).Value = std::move(attr.Value);
        }
    }
    m_attrs.Clear();
}

void TNodeParser::ReadProcessingInstruction()
{
    m_src.Next(); // past "?"
    TNameHandle target = ReadInternedName();
    TXmlProcessingInstruction* node = Append(TXmlProcessingInstruction::Create(&m_names, target, {}));
    if (target == m_names.XmlName()) {
        ReadAttributes(*node);
        m_src.ExpectText("?>");
        // The declaration's encoding chooses the code page; without one the text is UTF-8.
        const TXmlAttrData* encoding = node->FindAttr(m_names.EncodingName());
        std::string name = encoding ? ValueToText(encoding->Value) : std::string();
        m_src.SetCodePage(name.empty() ? cpUtf8 : FindCodePage(name));
    } else {
        m_src.ReadUntil("?>", node->Data());
    }
}

void TNodeParser::ReadComment()
{
    m_src.ExpectText("--");
    m_value.clear();
    m_src.ReadUntil("-->", m_value);
    Append(TXmlComment::Create(&m_names, m_value));
}

void TNodeParser::ReadCDATA()
{
    m_src.ExpectText("[CDATA[");
    m_value.clear();
    m_src.ReadUntil("]]>", m_value);
    Append(TXmlCDATASection::Create(&m_names, m_value));
}

void TNodeParser::SkipDoctype()
{
    m_src.ExpectText("DOCTYPE");
    m_src.SkipDoctypeBody();
}

TXmlElement* TNodeParser::ReadStartTag()
{
    const TNameHandle parent = m_open.empty() ? nullptr : m_open.back().element->Name();
    const uintptr_t key =
        (reinterpret_cast<uintptr_t>(parent) >> 3) * 31 + (reinterpret_cast<uintptr_t>(m_lastSibling) >> 3);
    const uint32_t slot = (key ^ (key >> 6)) % kNextStartSlots;
    const uint64_t bit = uint64_t{1} << slot;
    TNextStart* ways = m_nextStart[slot];
    TNameHandle name = nullptr;
    for (int way = 0; way < 2; ++way) {
        const TNextStart& entry = ways[way];
        if ((m_nextStartFilled[way] & bit) && entry.Parent == parent && entry.Sibling == m_lastSibling &&
            m_src.TakeKnownName(entry.Next->Text())) {
            name = entry.Next;
            if (way == 1)
                std::swap(ways[0], ways[1]);
            break;
        }
    }
    if (!name) {
        name = ReadInternedName();
        if (m_nextStartFilled[0] & bit) {
            ways[1] = ways[0];
            m_nextStartFilled[1] |= bit;
        }
        ways[0] = {parent, m_lastSibling, name};
        m_nextStartFilled[0] |= bit;
    }
    if (m_src.IsEOF())
        Fail("The determination of the element is not completed");
    unsigned char c = m_src.Cur();
    if (c > 32 && c != '/' && c != '>')
        Fail("Invalid symbol in the name of the element");
    TXmlElement* element = Append(AdoptXmlRef(TXmlElement::New(&m_names, name)));
    if (c <= 32) // attributes come after a blank
        ReadAttributes(*element, name);
    if (!m_src.IsEOF() && m_src.Cur() == '/') {
        m_src.ExpectText("/>");
        m_lastSibling = name;
        return nullptr;
    }
    m_src.ExpectChar('>');
    m_lastSibling = nullptr; // its content begins
    return element;
}

void TNodeParser::ReadEndTag(TXmlElement& element)
{
    m_src.ExpectChar('/');
    if (const std::string_view name = HandleText(element.Name()); !m_src.TakeTextInBlock(name))
        m_src.ExpectText(name);
    m_src.SkipBlanks();
    m_src.ExpectChar('>');
}

inline void TNodeParser::CloseElement()
{
    const TFrame frame = m_open.back();
    const size_t count = m_pending.size() - frame.firstChild;
    frame.element->AdoptFreshChildren(m_pending.data() + frame.firstChild, static_cast<int32_t>(count));
    m_pending.resize(frame.firstChild);
    m_open.pop_back();
    m_lastSibling = frame.element->Name();
}

void TNodeParser::CloseAllOnError() noexcept
{
    while (!m_open.empty()) {
        try {
            CloseElement();
        } catch (...) {
            // No room for the list: the children read go.
            for (size_t i = m_open.back().firstChild; i < m_pending.size(); ++i)
                m_pending[i]->Release();
            m_pending.resize(m_open.back().firstChild);
            m_open.pop_back();
        }
    }
}

void TNodeParser::Run(TXmlNodeList& top)
{
    m_top = &top;
    try {
        ReadContent();
    } catch (...) {
        CloseAllOnError();
        throw;
    }
}

void TNodeParser::ReadContent()
{
    while (!m_src.IsEOF()) {
        if (!m_keepWhitespace)
            m_src.SkipBlankRun(); // blanks around the text are dropped: most runs are only that
        if (m_src.IsEOF())
            break;
        if (m_src.Cur() != '<') {
            std::string_view text = m_src.ReadText();
            // (Blanks before it are skipped already, but a reference may give one.)
            if (!m_keepWhitespace && !text.empty() && (IsBlank(text.front()) || IsBlank(text.back())))
                text = TrimBlankBytes(text);
            if (!text.empty()) {
                TXmlRef<TXmlText> node = AdoptXmlRef(TXmlText::New(&m_names));
                SetString(node->Value(), text);
                NoteHeapValues(*node);
                Append(std::move(node));
            }
            if (m_src.IsEOF())
                break;
        }
        // At "<".
        if (!m_src.Next())
            break;
        switch (m_src.Cur()) {
        case '/':
            if (m_open.empty())
                return;
            ReadEndTag(*m_open.back().element);
            CloseElement();
            break;
        case '?':
            ReadProcessingInstruction();
            break;
        case '!':
            if (!m_src.Next())
                break;
            if (m_src.Cur() == '-')
                ReadComment();
            else if (m_src.Cur() == '[')
                ReadCDATA();
            else
                SkipDoctype();
            break;
        default:
            if (TXmlElement* element = ReadStartTag()) {
                if (m_open.size() >= static_cast<size_t>(kXmlMaxDepth))
                    Fail("Elements are nested too deep");
                m_open.push_back({element, m_pending.size()});
            }
            break;
        }
    }
    // The input ended inside an element: its end tag is missing.
    if (!m_open.empty())
        m_src.ExpectChar('/');
}

} // namespace

void ParseNodes(TXmlNodeList& list, TXmlSource& source, TXmlNameTable& nameTable, bool keepWhitespace)
{
    // A document's whole content is read as a tree of its own (TXmlNameTable::BeginTree),
    // which the document can free at once; the scope ends after the parser, whose
    // leftovers are freed as blocks of the tree.
    TXmlNode* owner = list.Owner();
    const bool tree = owner && owner->IsDocumentObject() && owner->NameTable() == &nameTable && list.Count() == 0;
    struct TTreeScope {
        TXmlNameTable* table;
        ~TTreeScope()
        {
            if (table)
                table->EndTree();
        }
    } treeScope{tree ? &nameTable : nullptr};
    if (tree) {
        list.DropItemArray();
        nameTable.BeginTree(owner);
    }
    TXmlNameTable::TPrepaidScope prepaid(nameTable);
    TNodeParser parser(source, nameTable, keepWhitespace);
    try {
        parser.Run(list);
    } catch (const EXmlError& e) {
        if (source.InputFailed())
            throw; // the input could not be read: no place in the text to name
        // The same message, with where the source stood.
        uint64_t line = 0, column = 0;
        source.Position(line, column);
        throw EXmlParseError(e.what(), line, column);
    }
}

} // namespace zorxml
