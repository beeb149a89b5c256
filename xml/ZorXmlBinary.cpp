// The library's compact binary XML form: primitive encodings, the buffered writers and
// readers, and the reading and writing of whole trees.

#include "ZorXmlBinary.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>
#include <unordered_set>
#include <vector>

#include <iconv.h>

#include <fmt/format.h>

#include "base/AtomicFile.h"

#include "ZorXmlCodePage.h"
#include "ZorXmlInternal.h"

namespace zorxml {

namespace {

[[noreturn]] void FailRead() { throw EXmlError("Error reading data"); }

// ===================================================================================
// Little-endian numbers
// ===================================================================================

template <class T>
T FromLittle(T v) noexcept {
    if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
        auto* p = reinterpret_cast<unsigned char*>(&v);
        std::reverse(p, p + sizeof(T));
    }
    return v;
}

template <class T>
void StoreLE(uint8_t* dst, T v) noexcept {
    v = FromLittle(v);
    std::memcpy(dst, &v, sizeof(T));
}

template <class T>
T LoadLE(const uint8_t* src) noexcept {
    T v;
    std::memcpy(&v, src, sizeof(T));
    return FromLittle(v);
}

// ===================================================================================
// Value records
// ===================================================================================

// The payload bytes of a value record of a fixed-size kind, both ways; 0 for the kinds
// without a payload (Empty, Null) and for those whose payload carries its own length.
constexpr size_t ValuePayloadWidth(uint16_t kind) noexcept {
    switch (kind) {
    case varShortInt:
    case varByte:
        return 1;
    case varSmallint:
    case varWord:
    case varBoolean:
        return 2;
    case varInteger:
    case varLongWord:
    case varSingle:
        return 4;
    case varDouble:
    case varDate:
    case varCurrency:
    case varInt64:
        return 8;
    default:
        return 0;
    }
}

// The kind code varString (256) as a compact integer: the first two bytes of every String
// value record.
constexpr uint8_t kStringRecordHead[2] = {0x81, 0x00};
static_assert(((kStringRecordHead[0] & 0x7Fu) << 8 | kStringRecordHead[1]) == varString);

// ===================================================================================
// Unicode helpers
// ===================================================================================

constexpr uint32_t kReplacement = 0xFFFD;

// The end of the run of bytes below 0x80 that starts at p[i] (i < n).
inline size_t SkipAscii(const uint8_t* p, size_t i, size_t n) noexcept {
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w & 0x8080808080808080ull) break;
    }
    while (i < n && p[i] < 0x80) ++i;
    return i;
}

// True when every byte is below 0x80.
[[gnu::always_inline]] inline bool IsAscii(const char* p, size_t n) noexcept {
    if (n >= 8) {
        uint64_t w;
        size_t i = 0;
        for (; i + 32 <= n; i += 32) {
            uint64_t a, b, c, d;
            std::memcpy(&a, p + i, 8);
            std::memcpy(&b, p + i + 8, 8);
            std::memcpy(&c, p + i + 16, 8);
            std::memcpy(&d, p + i + 24, 8);
            if ((a | b | c | d) & 0x8080808080808080ull) return false;
        }
        for (; i + 8 <= n; i += 8) {
            std::memcpy(&w, p + i, 8);
            if (w & 0x8080808080808080ull) return false;
        }
        std::memcpy(&w, p + n - 8, 8);   // the last bytes, overlapping those seen
        return !(w & 0x8080808080808080ull);
    }
    if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + n - 4, 4);
        return !((a | b) & 0x80808080u);
    }
    unsigned bits = 0;
    for (size_t i = 0; i < n; ++i) bits |= static_cast<unsigned char>(p[i]);
    return !(bits & 0x80);
}

// Calls emit(codePoint) for every character of a string in the system code page; bytes
// that are not a character of it give U+FFFD.
template <class Emit>
void ForEachSystemChar(std::string_view s, Emit&& emit) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const size_t n = s.size();
    if (GetSystemCodePage() == cpUtf8) {
        for (size_t i = 0; i < n;) {
            uint32_t cp = 0;
            // Every byte of an ill-formed or cut-off sequence gives its own U+FFFD.
            const int len = DecodeUtf8Char(p + i, n - i, cp, Utf8Surrogates::Reject);
            if (len <= 0) { emit(kReplacement); ++i; }
            else { emit(cp); i += static_cast<size_t>(len); }
        }
        return;
    }
    // GBK, the other system code page, through iconv one character at a time where
    // needed. Opening a handle costs more than converting a short text: each thread
    // keeps its own (emit never comes back here).
    thread_local TIconv toUtf32("UTF-32LE", CodePageIconvName(cpGbk));
    toUtf32.Reset();
    const iconv_t cd = toUtf32.get();
    for (size_t i = 0; i < n;) {
        if (p[i] < 0x80) { emit(p[i]); ++i; continue; }
        char* in = const_cast<char*>(s.data() + i);
        size_t inLeft = n - i;
        uint8_t outBuf[8];
        char* out = reinterpret_cast<char*>(outBuf);
        size_t outLeft = 4;   // room for exactly one character
        size_t before = inLeft;
        size_t r = iconv(cd, &in, &inLeft, &out, &outLeft);
        if (outLeft == 0) {
            emit(LoadLE<uint32_t>(outBuf));
            i += before - inLeft;
        } else {
            (void)r;
            toUtf32.Reset();
            emit(kReplacement);
            ++i;
        }
    }
}

// The bytes of the UTF-8 form for a code-page string: identity for UTF-8 text without
// characters beyond U+FFFF.
bool FormUtf8IsIdentity(std::string_view s) noexcept {
    if (IsAscii(s.data(), s.size())) return true;
    if (GetSystemCodePage() != cpUtf8) return false;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        if (p[i] < 0x80) {
            i = SkipAscii(p, i, n);
            continue;
        }
        uint32_t cp = 0;
        const int len = DecodeUtf8Char(p + i, n - i, cp, Utf8Surrogates::Reject);
        if (len <= 0 || len == 4) return false;
        i += static_cast<size_t>(len);
    }
    return true;
}

// Result of checking the UTF-8 form: how to turn the bytes into the code page.
enum class FormCheck { Identity, Convert, Malformed };

FormCheck CheckFormUtf8(std::string_view bytes) noexcept {
    if (IsAscii(bytes.data(), bytes.size())) return FormCheck::Identity;
    const bool utf8System = GetSystemCodePage() == cpUtf8;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t n = bytes.size();
    bool identity = utf8System;
    for (size_t i = 0; i < n;) {
        if (p[i] < 0x80) {
            i = SkipAscii(p, i, n);
            continue;
        }
        uint32_t cp = 0;
        const int len = DecodeUtf8Char(p + i, n - i, cp, Utf8Surrogates::Accept);
        if (len <= 0) return FormCheck::Malformed;
        if (len == 3 && cp >= 0xD800 && cp <= 0xDFFF) identity = false;
        i += static_cast<size_t>(len);
    }
    return identity ? FormCheck::Identity : FormCheck::Convert;
}

void AppendSystem(std::string& out, uint32_t cp) {
    if (GetSystemCodePage() == cpUtf8) AppendUtf8(out, cp);
    else AppendCodePoint(out, cp);
}

} // namespace

// ===================================================================================
// Text conversions of the form
// ===================================================================================

void CodePageToFormUtf8(std::string_view s, std::string& out) {
    out.clear();
    if (FormUtf8IsIdentity(s)) {
        out.assign(s);
        return;
    }
    out.reserve(s.size() + s.size() / 2);
    ForEachSystemChar(s, [&](uint32_t cp) {
        if (cp >= 0x10000) {
            cp -= 0x10000;
            AppendUtf16UnitKeepingSurrogates(out, 0xD800 + (cp >> 10));
            AppendUtf16UnitKeepingSurrogates(out, 0xDC00 + (cp & 0x3FF));
        } else {
            AppendUtf16UnitKeepingSurrogates(out, cp);
        }
    });
}

bool FormUtf8ToCodePage(std::string_view bytes, std::string& out) {
    out.clear();
    switch (CheckFormUtf8(bytes)) {
    case FormCheck::Malformed: return false;
    case FormCheck::Identity: out.assign(bytes); return true;
    case FormCheck::Convert: break;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        uint32_t cp = 0;
        const int len = DecodeUtf8Char(p + i, n - i, cp, Utf8Surrogates::Accept);
        if (len <= 0) return false;   // not reached: checked above
        i += static_cast<size_t>(len);
        if (cp >= 0xD800 && cp <= 0xDBFF && i < n) {
            uint32_t lo = 0;
            const int len2 = DecodeUtf8Char(p + i, n - i, lo, Utf8Surrogates::Accept);
            if (len2 > 0 && lo >= 0xDC00 && lo <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                i += static_cast<size_t>(len2);
            }
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = kReplacement;   // a lone surrogate
        AppendSystem(out, cp);
    }
    return true;
}

std::u16string CodePageToUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    if (IsAscii(s.data(), s.size())) {
        for (char c : s) out.push_back(static_cast<char16_t>(c));
        return out;
    }
    ForEachSystemChar(s, [&](uint32_t cp) {
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    });
    return out;
}

std::string Utf16ToCodePage(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t u = s[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            u = 0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00u);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            u = kReplacement;
        }
        if (u < 0x80) out.push_back(static_cast<char>(u));
        else AppendSystem(out, u);
    }
    return out;
}

// ===================================================================================
// TBinXmlWriter
// ===================================================================================

void TBinXmlWriter::WriteHeader() {
    uint8_t header[kBinaryXmlHeaderSize];
    std::memcpy(header, kBinaryXmlSignature.data(), kBinaryXmlSignature.size());
    StoreLE<uint32_t>(header + kBinaryXmlSignature.size(), m_options);
    PutBytes(header, sizeof header);
}

void TBinXmlWriter::PutCompactInt(int32_t value) {
    if (static_cast<uint32_t>(value) < 0x80) {
        PutByte(static_cast<uint8_t>(value));
    } else if (value >= 0 && value < 0x7F00) {
        uint8_t b[2] = {static_cast<uint8_t>(0x80 | (value >> 8)), static_cast<uint8_t>(value & 0xFF)};
        PutBytes(b, 2);
    } else {
        uint8_t b[5];
        b[0] = 0xFF;
        StoreLE<int32_t>(b + 1, value);
        PutBytes(b, 5);
    }
}

namespace {
int32_t CheckedLength(size_t n) {
    if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw EXmlError("Error of the record of binary XML: string too long");
    return static_cast<int32_t>(n);
}
} // namespace

void TBinXmlWriter::PutUtf8String(std::string_view s) {
    if (s.empty()) {
        PutByte(0);
        return;
    }
    if (FormUtf8IsIdentity(s)) {
        PutCompactInt(CheckedLength(s.size()));
        PutBytes(s.data(), s.size());
        return;
    }
    std::string bytes;
    CodePageToFormUtf8(s, bytes);
    PutCompactInt(CheckedLength(bytes.size()));
    PutBytes(bytes.data(), bytes.size());
}

void TBinXmlWriter::PutUtf16String(std::u16string_view s) {
    PutCompactInt(CheckedLength(s.size()));
    if (s.empty()) return;
    if constexpr (std::endian::native == std::endian::little) {
        PutBytes(s.data(), s.size() * 2);
    } else {
        for (char16_t c : s) {
            uint8_t b[2];
            StoreLE<uint16_t>(b, c);
            PutBytes(b, 2);
        }
    }
}

void TBinXmlWriter::PutTextString(std::string_view s) {
    if (m_options & kBinaryXmlUtf16Text) PutUtf16String(CodePageToUtf16(s));
    else PutUtf8String(s);
}

void TBinXmlWriter::PutValueRecord(const TXmlValue& value) {
    const uint16_t kind = value.Kind();
    PutCompactInt(kind);
    if (const size_t width = ValuePayloadWidth(kind)) {
        uint8_t b[8];
        switch (kind) {
        case varBoolean:
            StoreLE<uint16_t>(b, value.AsInt64Raw() != 0 ? 0xFFFF : 0);
            break;
        case varSingle:
            StoreLE<float>(b, static_cast<float>(value.AsDoubleRaw()));
            break;
        case varDouble:
        case varDate:
            StoreLE<double>(b, value.AsDoubleRaw());
            break;
        default: // the integers: their low `width` bytes
            StoreLE<uint64_t>(b, static_cast<uint64_t>(value.AsInt64Raw()));
            break;
        }
        PutBytes(b, width);
        return;
    }
    switch (kind) {
    case varEmpty:
    case varNull:
        return;
    case varOleStr:
        PutUtf16String(value.OleStrRaw());
        return;
    case varString:
        PutUtf8String(value.StrRaw());
        return;
    case varByteArray:
        PutCompactInt(CheckedLength(value.BytesCount()));
        PutBytes(value.BytesData(), value.BytesCount());
        return;
    default:
        throw EXmlError("Unknown data type in variant");
    }
}

// ===================================================================================
// TBufXmlWriter, TStmXmlWriter
// ===================================================================================

TBufXmlWriter::TBufXmlWriter(size_t bufferSize)
    : m_buffer(new uint8_t[std::max<size_t>(bufferSize, 1)]), m_bufferSize(std::max<size_t>(bufferSize, 1)) {
    m_cur = m_buffer.get();
    m_end = m_cur + m_bufferSize;
}

void TBufXmlWriter::Flush() {
    const size_t used = static_cast<size_t>(m_cur - m_buffer.get());
    m_cur = m_buffer.get();
    if (used == 0) return;
    Emit(m_buffer.get(), used);
}

void TBufXmlWriter::Write(const void* data, size_t count) {
    if (count <= static_cast<size_t>(m_end - m_cur)) {
        std::memcpy(m_cur, data, count);
        m_cur += count;
        return;
    }
    Flush();
    if (count < m_bufferSize) {
        std::memcpy(m_cur, data, count);
        m_cur += count;
        return;
    }
    Emit(data, count);
}

TStmXmlWriter::TStmXmlWriter(std::ostream& target, uint32_t options, size_t bufferSize)
    : TBufXmlWriter(bufferSize), m_target(target) {
    m_options = options;
    WriteHeader();
}

TStmXmlWriter::~TStmXmlWriter() {
    try {
        Flush();
    } catch (...) {
        // The stream has failed; the caller sees that on the stream itself.
    }
}

void TStmXmlWriter::Emit(const void* data, size_t count) {
    m_target.write(static_cast<const char*>(data), static_cast<std::streamsize>(count));
    if (!m_target) throw EXmlError("Error writing data");
}

// ===================================================================================
// TStrXmlWriter
// ===================================================================================

TStrXmlWriter::TStrXmlWriter(uint32_t options, size_t initialCapacity)
    : m_growthStep(kBinaryXmlBufferSize) {
    m_options = options;
    m_text.resize(std::max<size_t>(initialCapacity, kBinaryXmlHeaderSize));
    m_cur = reinterpret_cast<uint8_t*>(m_text.data());
    m_end = m_cur + m_text.size();
    WriteHeader();
}

size_t TStrXmlWriter::BytesWritten() const noexcept {
    return static_cast<size_t>(m_cur - reinterpret_cast<const uint8_t*>(m_text.data()));
}

void TStrXmlWriter::Grow(size_t needed) {
    const size_t written = BytesWritten();
    // The step grows with the text, so that building a large text stays linear.
    m_growthStep = std::max(m_growthStep, written / 2);
    m_text.resize(written + needed + m_growthStep);
    m_cur = reinterpret_cast<uint8_t*>(m_text.data()) + written;
    m_end = reinterpret_cast<uint8_t*>(m_text.data()) + m_text.size();
}

void TStrXmlWriter::Write(const void* data, size_t count) {
    if (count > static_cast<size_t>(m_end - m_cur)) Grow(count);
    if (count) std::memcpy(m_cur, data, count);
    m_cur += count;
}

std::string TStrXmlWriter::Finish() {
    m_text.resize(BytesWritten());
    m_cur = m_end = nullptr;
    return std::move(m_text);
}

// ===================================================================================
// TBinXmlReader
// ===================================================================================

void TBinXmlReader::ReadOptions() {
    uint8_t b[4];
    Read(b, 4);
    m_options = LoadLE<uint32_t>(b);
}

int32_t TBinXmlReader::GetCompactIntSlow() {
    const uint8_t b = GetByte();
    if (b < 0x80) return b;
    if (b == 0xFF) {
        uint8_t v[4];
        if (Window() >= 4) {
            std::memcpy(v, m_cur, 4);
            m_cur += 4;
        } else {
            Read(v, 4);
        }
        return LoadLE<int32_t>(v);
    }
    return static_cast<int32_t>(((b & 0x7Fu) << 8) | GetByte());
}

size_t TBinXmlReader::CheckCount(int32_t n, size_t minBytesPerItem) {
    if (n < 0) FailRead();
    if (static_cast<uint64_t>(n) * minBytesPerItem > Remaining()) FailRead();
    return static_cast<size_t>(n);
}

std::string TBinXmlReader::GetUtf8String() {
    const size_t n = GetCount(1);
    std::string out;
    if (n == 0) return out;
    if (Window() >= n) {
        std::string_view bytes(reinterpret_cast<const char*>(m_cur), n);
        m_cur += n;
        if (!FormUtf8ToCodePage(bytes, out)) out.clear();
        return out;
    }
    std::string bytes(n, '\0');
    Read(bytes.data(), n);
    if (CheckFormUtf8(bytes) == FormCheck::Identity) return bytes;
    if (!FormUtf8ToCodePage(bytes, out)) out.clear();
    return out;
}

std::u16string TBinXmlReader::GetUtf16String() {
    const size_t n = GetCount(2);
    std::u16string out;
    if (n == 0) return out;
    out.resize(n);
    Read(out.data(), n * 2);
    if constexpr (std::endian::native != std::endian::little)
        for (char16_t& c : out) c = FromLittle<char16_t>(c);
    return out;
}

std::string TBinXmlReader::GetTextString() {
    if (m_options & kBinaryXmlUtf16Text) return Utf16ToCodePage(GetUtf16String());
    return GetUtf8String();
}

void TBinXmlReader::GetValueRecord(TXmlValue& target, TXmlPool* pool) {
    if (!target.IsEmpty()) target = TXmlValue();
    const uint16_t kind = static_cast<uint16_t>(GetCompactInt());
    if (const size_t width = ValuePayloadWidth(kind)) {
        uint8_t b[8];
        Read(b, width);
        switch (kind) {
        case varSmallint: target = TXmlValue::Smallint(LoadLE<int16_t>(b)); return;
        case varInteger: target = TXmlValue::Integer(LoadLE<int32_t>(b)); return;
        case varSingle: target = TXmlValue::Single(LoadLE<float>(b)); return;
        case varDouble: target = TXmlValue::Double(LoadLE<double>(b)); return;
        case varCurrency: target = TXmlValue::Currency(LoadLE<int64_t>(b)); return;
        case varDate: target = TXmlValue::Date(LoadLE<double>(b)); return;
        case varBoolean: target = TXmlValue::BooleanRaw(LoadLE<uint16_t>(b)); return;
        case varShortInt: target = TXmlValue::ShortInt(static_cast<int8_t>(b[0])); return;
        case varByte: target = TXmlValue::Byte(b[0]); return;
        case varWord: target = TXmlValue::Word(LoadLE<uint16_t>(b)); return;
        case varLongWord: target = TXmlValue::LongWord(LoadLE<uint32_t>(b)); return;
        case varInt64: target = TXmlValue::Int64(LoadLE<int64_t>(b)); return;
        }
    }
    switch (kind) {
    case varEmpty:
        return;
    case varNull:
        target = TXmlValue::Null();
        return;
    case varOleStr: {
        std::u16string s = GetUtf16String();
        target = TXmlValue::OleStr(s);
        return;
    }
    case varString: {
        const size_t n = GetCount(1);
        if (n == 0) {
            target = TXmlValue::String({});
            return;
        }
        if (Window() >= n) {
            // Straight from the input when the bytes are already the code page's.
            std::string_view bytes(reinterpret_cast<const char*>(m_cur), n);
            m_cur += n;
            switch (IsAscii(bytes.data(), n) ? FormCheck::Identity : CheckFormUtf8(bytes)) {
            case FormCheck::Identity: target = pool ? TXmlValue::String(bytes, *pool) : TXmlValue::String(bytes); return;
            case FormCheck::Malformed: target = TXmlValue::String({}); return;
            case FormCheck::Convert: break;
            }
            std::string text;
            FormUtf8ToCodePage(bytes, text);
            target = TXmlValue::String(text);
            return;
        }
        std::string bytes(n, '\0');
        Read(bytes.data(), n);
        std::string text;
        if (!FormUtf8ToCodePage(bytes, text)) text.clear();
        target = TXmlValue::String(text);
        return;
    }
    case varByteArray: {
        const size_t n = GetCount(1);
        if (Window() >= n) {
            target = TXmlValue::ByteArray(m_cur, n, 0);
            m_cur += n;
            return;
        }
        std::vector<uint8_t> bytes(n);
        Read(bytes.data(), n);
        target = TXmlValue::ByteArray(bytes.data(), n, 0);
        return;
    }
    default:
        throw EXmlError("Error reading value: incorrect type");
    }
}

// ===================================================================================
// TStmXmlReader
// ===================================================================================

TStmXmlReader::TStmXmlReader(std::istream& source, size_t bufferSize)
    : m_source(source), m_buffer(new uint8_t[std::max<size_t>(bufferSize, 1)]),
      m_bufferSize(std::max<size_t>(bufferSize, 1)) {
    m_cur = m_end = m_buffer;
    const std::streampos pos = m_source.tellg();
    if (pos != std::streampos(-1)) {
        m_source.seekg(0, std::ios::end);
        const std::streampos end = m_source.tellg();
        m_source.seekg(pos);
        if (end != std::streampos(-1) && end > pos)
            m_streamRemaining = static_cast<uint64_t>(end - pos);
    }
    m_source.clear();
    try {
        ReadOptions();
    } catch (...) {
        delete[] m_buffer;
        throw;
    }
}

TStmXmlReader::~TStmXmlReader() { delete[] m_buffer; }

uint64_t TStmXmlReader::Remaining() const noexcept { return Window() + m_streamRemaining; }

void TStmXmlReader::Fill(void* data, size_t count) {
    if (count == 0) return;
    m_source.read(static_cast<char*>(data), static_cast<std::streamsize>(count));
    if (static_cast<size_t>(m_source.gcount()) != count) FailRead();   // shorter than its size said
    m_streamRemaining -= count;
}

void TStmXmlReader::Read(void* data, size_t count) {
    if (count > Remaining()) FailRead();
    auto* dst = static_cast<uint8_t*>(data);
    const size_t buffered = Window();
    if (count <= buffered) {
        std::memcpy(dst, m_cur, count);
        m_cur += count;
        return;
    }
    if (buffered) std::memcpy(dst, m_cur, buffered);
    dst += buffered;
    count -= buffered;
    m_cur = m_end = m_buffer;
    if (count >= m_bufferSize) {
        Fill(dst, count);   // large reads bypass the buffer
        count = 0;
    }
    const size_t refill = static_cast<size_t>(std::min<uint64_t>(m_streamRemaining, m_bufferSize));
    Fill(m_buffer, refill);
    m_end = m_buffer + refill;
    if (count) {   // count <= Remaining() guarantees the refill holds it
        std::memcpy(dst, m_cur, count);
        m_cur += count;
    }
}

// ===================================================================================
// TStrXmlReader
// ===================================================================================

TStrXmlReader::TStrXmlReader(std::string_view source) {
    m_cur = reinterpret_cast<const uint8_t*>(source.data());
    m_end = m_cur + source.size();
    if (source.size() < kBinaryXmlSignature.size()) FailRead();
    m_cur += kBinaryXmlSignature.size();
    ReadOptions();
}

void TStrXmlReader::Read(void* data, size_t count) {
    if (count > Window()) FailRead();
    if (count) std::memcpy(data, m_cur, count);
    m_cur += count;
}

// ===================================================================================
// Trees: writing
// ===================================================================================

namespace {

// Names that the form cannot identify: names of the table whose hash an earlier name of
// the same bucket already has. A reader would resolve their identifier to that earlier
// name. The null handle (identifier 0) is shadowed by any name whose hash is 0.
class TNameGuard {
public:
    explicit TNameGuard(const TXmlNameTable& table) : m_table(table) {
        std::unordered_set<uint32_t> seen;  // hashes of the bucket so far
        for (uint32_t b = 0; b < table.BucketCount(); ++b) {
            const uint32_t n = table.BucketSize(b);
            if (n < 2) {
                if (n == 1 && table.BucketHash(b, 0) == 0) m_shadowed.insert(nullptr);
                continue;
            }
            seen.clear();
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t h = table.BucketHash(b, i);
                if (h == 0) m_shadowed.insert(nullptr);
                if (!seen.insert(h).second) m_shadowed.insert(table.BucketName(b, i));
            }
        }
    }

    int32_t Id(TNameHandle name) const {
        if (!m_shadowed.empty() && m_shadowed.count(name) != 0) {
            const uint32_t hash = TXmlNameTable::NameHash(name);
            TNameHandle first = m_table.NameByHash(hash);
            throw EXmlError(fmt::format("Error of the record of binary XML: the names \"{}\" and \"{}\" have the same hash",
                                        HandleText(first), HandleText(name)));
        }
        return static_cast<int32_t>(TXmlNameTable::NameHash(name));
    }

private:
    const TXmlNameTable& m_table;
    std::unordered_set<TNameHandle> m_shadowed;
};

class TTreeWriter {
public:
    TTreeWriter(TBinXmlWriter& writer, const TXmlNameTable& table) : m_w(writer), m_names(table) {}

    // The node's attribute list and child list.
    void WriteContent(const TXmlNode& node) {
        WriteAttrs(node);
        StartChildren(node.Children());
        Drain();
    }

    // The records of a list, without its count.
    void WriteRecords(const TXmlNodeList& list) {
        m_stack.push_back({list.begin(), list.end()});
        Drain();
    }

private:
    struct TFrame {
        TXmlNode* const* Next;
        TXmlNode* const* End;
    };

    void WriteAttrs(const TXmlNode& node) {
        const int32_t n = node.AttrCountRaw();
        m_w.PutCompactInt(n);
        const TXmlAttrData* attrs = node.Attrs();
        for (int32_t i = 0; i < n; ++i) {
            m_w.PutCompactInt(m_names.Id(attrs[i].Name));
            m_w.PutValueRecord(attrs[i].Value);
        }
    }

    void StartChildren(std::span<TXmlNode* const> children) {
        m_w.PutCompactInt(static_cast<int32_t>(children.size()));
        if (!children.empty()) m_stack.push_back({children.data(), children.data() + children.size()});
    }

    void Drain() {
        while (!m_stack.empty()) {
            TFrame& top = m_stack.back();
            if (top.Next == top.End) {
                m_stack.pop_back();
                continue;
            }
            WriteRecord(**top.Next++);   // may push: `top` is not used after
        }
    }

    void WriteRecord(TXmlNode& node) {
        const uint8_t kind = node.NodeType();
        m_w.PutByte(kind);
        switch (kind) {
        case kXmlElementNode: {
            auto& el = static_cast<TXmlElement&>(node);
            m_w.PutCompactInt(m_names.Id(el.Name()));
            // The stored value goes out only for an element without children.
            const TXmlValue& value = el.StoredValue();
            if (!el.HasChildren() && !value.IsEmpty()) m_w.PutValueRecord(value);
            else m_w.PutByte(varEmpty);
            WriteAttrs(el);
            StartChildren(el.Children());
            return;
        }
        case kXmlTextNode:
            m_w.PutValueRecord(static_cast<TXmlText&>(node).Value());
            return;
        case kXmlCDATANode:
        case kXmlCommentNode:
            m_w.PutTextString(static_cast<TXmlCharacterData&>(node).Text());
            return;
        case kXmlProcessingInstructionNode: {
            auto& pi = static_cast<TXmlProcessingInstruction&>(node);
            m_w.PutCompactInt(m_names.Id(pi.Target()));
            m_w.PutTextString(pi.Data());
            WriteAttrs(pi);
            StartChildren(pi.Children());
            return;
        }
        default:
            throw EXmlError("Error of the record of binary XML: incorrect node-type");
        }
    }

    TBinXmlWriter& m_w;
    TNameGuard m_names;
    std::vector<TFrame> m_stack;
};

// ===================================================================================
// Trees: reading
// ===================================================================================

// Room reserved ahead for a count read from the input, whatever the count says.
constexpr int32_t kReserveAhead = 64;
// The least bytes an attribute entry or a node record takes.
constexpr size_t kMinAttrBytes = 2;
constexpr size_t kMinRecordBytes = 2;

class TTreeReader {
public:
    TTreeReader(TBinXmlReader& reader, TXmlNameTable& table) : m_r(reader), m_table(table), m_pool(table.Pool()) {}

    void ReadContent(TXmlNode& node) {
        TXmlNameTable::TPrepaidScope prepaid(m_table);
        ReadAttrs(node);
        StartChildren(node);
        Drain();
    }

    void ReadRecords(TXmlNodeList& list, size_t count) {
        list.Clear();
        if (count == 0) return;
        TXmlNameTable::TPrepaidScope prepaid(m_table);
        list.Reserve(static_cast<int32_t>(std::min<size_t>(count, kReserveAhead)));
        // A list owned in another table takes copies of the nodes made here.
        const bool direct = list.Owner() && list.Owner()->NameTable() == &m_table;
        m_stack.push_back({&list, count, direct});
        Drain();
    }

private:
    struct TFrame {
        TXmlNodeList* List;
        size_t Left;
        bool Direct;   // new nodes are handed over to the list as they are
    };

    // Names recur: the handles of the last identifiers are kept, each in a slot its
    // identifier chooses.
    TNameHandle Resolve(int32_t id) noexcept {
        TCacheSlot& slot = m_cache[static_cast<uint32_t>(id) & (kCacheSize - 1)];
        if (slot.Name && slot.Id == id) return slot.Name;
        TNameHandle name = m_table.NameByHash(static_cast<uint32_t>(id));
        if (name) slot = {id, name};
        return name;
    }

    template <class T>
    T* Add(TXmlNodeList& list, bool direct, TXmlRef<T>&& node) {
        if (direct) return static_cast<T*>(list.AppendNew(std::move(node)));
        return static_cast<T*>(list.Append(node.get()));
    }
    // The same for a node of a New function, whose one reference the list takes over.
    template <class T>
    T* Add(TXmlNodeList& list, bool direct, T* node) {
        if (!direct) return Add(list, direct, AdoptXmlRef(node));
        try {
            list.AppendFresh(node);
        } catch (...) {
            node->Release();
            throw;
        }
        return node;
    }

    // A value record into an Empty value (of a node or an attribute just made). The
    // common records, Empty and a String that lies whole in the window and is already
    // in the code page, are read here; the others by the general reader.
    void ReadFreshValue(TXmlValue& target) {
        const uint8_t* p = m_r.Cursor();
        TFastValue v{};
        if (FastValue(p, p + m_r.Window(), v)) {
            if (!v.Text || target.InitPooledString(v.Text, v.Length, m_pool) ||
                CheckFormUtf8({v.Text, v.Length}) == FormCheck::Identity) {
                m_r.Skip(static_cast<size_t>(p - m_r.Cursor()));
                return;
            }
            target = TXmlValue();   // to be converted
        }
        m_r.GetValueRecord(target, &m_pool);
    }

    // The attributes of a node just made.
    void ReadFreshAttrs(TXmlNode& node) {
        const size_t n = m_r.GetCount(kMinAttrBytes);
        if (n == 0) return;
        node.ReserveFreshAttrs(static_cast<int32_t>(std::min<size_t>(n, kReserveAhead)));
        for (size_t i = 0; i < n; ++i) {
            TXmlAttrData& attr = node.AppendAttr(Resolve(m_r.GetCompactInt()));
            ReadFreshValue(attr.Value);
        }
    }

    // The child count of an element just made, and room for its children.
    void StartFreshChildren(TXmlElement& el) {
        const size_t n = m_r.GetCount(kMinRecordBytes);
        if (n == 0) return;
        if (m_stack.size() >= static_cast<size_t>(kBinaryXmlMaxDepth)) throw EXmlError("Elements are nested too deep");
        const int32_t room = static_cast<int32_t>(std::min<size_t>(n, kReserveAhead));
        TXmlNodeList* list;
        if (el.StoredValue().IsEmpty()) {
            list = el.NewChildList(room);
        } else {
            list = el.ObtainChildList();   // the stored value becomes the first child
            list->Reserve(room);
        }
        m_stack.push_back({list, n, el.NameTable() == &m_table});
    }

    void ReadAttrs(TXmlNode& node) {
        node.ClearAttrs();
        const size_t n = m_r.GetCount(kMinAttrBytes);
        if (n == 0) return;
        node.ReserveAttrs(static_cast<int32_t>(std::min<size_t>(n, kReserveAhead)));
        for (size_t i = 0; i < n; ++i) {
            TXmlAttrData& attr = node.AppendAttr(Resolve(m_r.GetCompactInt()));
            m_r.GetValueRecord(attr.Value, &m_pool);
        }
    }

    void StartChildren(TXmlNode& node) {
        const size_t n = m_r.GetCount(kMinRecordBytes);
        if (n == 0) return;
        if (m_stack.size() >= static_cast<size_t>(kBinaryXmlMaxDepth)) throw EXmlError("Elements are nested too deep");
        // Old children go; an element's stored value becomes its first child (a record
        // with both a value and children keeps both).
        if (node.HasChildren()) node.ObtainChildList()->Clear();
        TXmlNodeList* list = node.ObtainChildList();
        list->Reserve(static_cast<int32_t>(std::min<size_t>(n, kReserveAhead)));
        m_stack.push_back({list, n, node.NameTable() == &m_table});
    }

    void Drain() {
        while (!m_stack.empty()) {
            TFrame& top = m_stack.back();
            if (top.Left == 0) {
                m_stack.pop_back();
                continue;
            }
            --top.Left;
            ReadRecord(*top.List, top.Direct);   // may push: `top` is not used after
        }
    }

    // ---- Records read whole from the window ---------------------------------------
    // An element record whose values are Empty or short Strings, with up to
    // kReserveAhead attributes, and a text record with such a value, are decoded from the
    // window, the read position in a register, before anything is made; the node and
    // its parts (attribute array, string payloads, child list and item array) are then
    // carved out of one run of its pool. Any other record, one that does not lie whole in
    // the window, or one whose parts would not fit a run, is read by ReadRecordGeneral
    // from its start. Both give the same nodes.

    struct TFastValue {
        const char* Text;   // null: Empty
        uint32_t Length;
    };
    struct TFastAttr {
        int32_t Id;
        TFastValue Value;
    };
    static constexpr size_t kMaxRunBytes = TXmlPool::kMaxBlockSize;

    [[gnu::always_inline]] static bool FastCompact(const uint8_t*& p, const uint8_t* end, int32_t& v) noexcept {
        if (p == end) return false;
        const uint8_t b = *p;
        if (b < 0x80) {
            v = b;
            ++p;
            return true;
        }
        if (b != 0xFF) {
            if (end - p < 2) return false;
            v = static_cast<int32_t>(((b & 0x7Fu) << 8) | p[1]);
            p += 2;
            return true;
        }
        if (end - p < 5) return false;
        v = LoadLE<int32_t>(p + 1);
        p += 5;
        return true;
    }

    // An Empty value record, or a String record of 1 to 32767 bytes that fit a pool block.
    [[gnu::always_inline]] static bool FastValue(const uint8_t*& p, const uint8_t* end, TFastValue& v) noexcept {
        if (p == end) return false;
        if (*p == varEmpty) {
            ++p;
            v = {};
            return true;
        }
        if (end - p < 4 || p[0] != kStringRecordHead[0] || p[1] != kStringRecordHead[1] || p[2] == 0xFF) return false;
        const bool shortLength = p[2] < 0x80;
        const size_t head = shortLength ? 3 : 4;
        const size_t n = shortLength ? p[2] : (((p[2] & 0x7Fu) << 8) | p[3]);
        if (n == 0 || n > static_cast<size_t>(end - p) - head || !TXmlValue::PooledStringFits(n)) return false;
        v.Text = reinterpret_cast<const char*>(p + head);
        v.Length = static_cast<uint32_t>(n);
        p += head + n;
        return true;
    }

    static size_t FastValueBytes(const TFastValue& v) noexcept {
        return v.Text ? TXmlPool::RoundedSize(v.Length) : 0;
    }

    // Places a decoded value in an Empty value, its payload at `run` (moved past it).
    // False when the bytes are not ASCII: the caller then settles the value by
    // SettleFastValue once every block of the run has its owner.
    static bool PlaceFastValue(TXmlValue& target, const TFastValue& v, char*& run) noexcept {
        if (!v.Text) return true;
        const bool ascii = target.InitPooledStringAt(run, v.Text, v.Length);
        run += FastValueBytes(v);
        return ascii;
    }

    // A String placed from bytes that are not all ASCII, made what the general reader
    // makes of them.
    static void SettleFastValue(TXmlValue& target) {
        const std::string_view bytes = target.StrRaw();
        switch (CheckFormUtf8(bytes)) {
        case FormCheck::Identity: return;
        case FormCheck::Malformed: target = TXmlValue::String({}); return;
        case FormCheck::Convert: break;
        }
        std::string text;
        FormUtf8ToCodePage(bytes, text);
        target = TXmlValue::String(text);
    }

    // Room for one more item in a list, made before a run is taken, so that appending to
    // it cannot fail.
    static void RoomForOne(TXmlNodeList& list) {
        if (list.Count() == list.Capacity()) list.Reserve(GrowCapacity(list.Capacity()));
    }

    // An element record (after its type byte at p[-1]); false when it is left to the
    // general reader, nothing read or made.
    bool FastElement(TXmlNodeList& list, const uint8_t* p, const uint8_t* end) {
        int32_t nameId, attrCount, childCount;
        TFastValue value{};
        if (!FastCompact(p, end, nameId) || !FastValue(p, end, value) || !FastCompact(p, end, attrCount))
            return false;
        if (attrCount < 0 || attrCount > kReserveAhead) return false;
        TFastAttr attrs[kReserveAhead];   // (left uninitialised: only the decoded ones are read)
        // The element, and its value in a block of its own, with the payload.
        size_t bytes = TXmlPool::RoundedSize(sizeof(TXmlElement)) +
                       (value.Text ? TXmlPool::RoundedSize(sizeof(TXmlValue)) + FastValueBytes(value) : 0);
        uint32_t blocks = value.Text ? 3 : 1;
        for (int32_t i = 0; i < attrCount; ++i) {
            if (!FastCompact(p, end, attrs[i].Id) || !FastValue(p, end, attrs[i].Value)) return false;
            bytes += FastValueBytes(attrs[i].Value);
            blocks += attrs[i].Value.Text ? 1 : 0;
        }
        if (!FastCompact(p, end, childCount)) return false;
        // A value with children becomes the first child: the general way.
        if (value.Text && childCount != 0) return false;
        if (childCount < 0 || static_cast<uint64_t>(childCount) * kMinRecordBytes > static_cast<size_t>(end - p))
            return false;
        const int32_t room = std::min(childCount, kReserveAhead);
        if (attrCount > 0) bytes += TXmlPool::RoundedSize(sizeof(TXmlAttrData) * static_cast<size_t>(attrCount));
        if (childCount > 0) {
            if (m_stack.size() >= static_cast<size_t>(kBinaryXmlMaxDepth)) return false;
            bytes += TXmlPool::RoundedSize(sizeof(TXmlNodeList)) + TXmlPool::RoundedSize(sizeof(TXmlNode*) * static_cast<size_t>(room));
        }
        if (bytes > kMaxRunBytes) return false;

        // Everything that can fail comes before the run is taken.
        RoomForOne(list);
        if (childCount > 0 && m_stack.size() == m_stack.capacity()) m_stack.reserve(m_stack.size() * 2 + 16);
        blocks += (attrCount > 0 ? 1 : 0) + (childCount > 0 ? 2 : 0);
        char* run = m_pool.AllocateRun(bytes, blocks);
        m_r.Skip(static_cast<size_t>(p - m_r.Cursor()));

        TXmlElement* el = TXmlElement::NewAt(run, &m_table, Resolve(nameId));
        run += TXmlPool::RoundedSize(sizeof(TXmlElement));
        list.AppendFresh(el);
        TXmlValue* unsettled[kReserveAhead + 1];
        int32_t unsettledCount = 0;
        if (value.Text) {
            TXmlValue& stored = el->NewStoredValueAt(run);
            run += TXmlPool::RoundedSize(sizeof(TXmlValue));
            if (!PlaceFastValue(stored, value, run)) unsettled[unsettledCount++] = &stored;
        }
        if (attrCount > 0) {
            auto* entries = reinterpret_cast<TXmlAttrData*>(run);
            run += TXmlPool::RoundedSize(sizeof(TXmlAttrData) * static_cast<size_t>(attrCount));
            for (int32_t i = 0; i < attrCount; ++i) {
                TXmlAttrData* attr = ::new (&entries[i]) TXmlAttrData{Resolve(attrs[i].Id), TXmlValue()};
                if (!PlaceFastValue(attr->Value, attrs[i].Value, run)) unsettled[unsettledCount++] = &attr->Value;
            }
            el->AdoptFreshAttrs(entries, attrCount, attrCount);
        }
        if (childCount > 0) {
            char* items = run + TXmlPool::RoundedSize(sizeof(TXmlNodeList));
            m_stack.push_back({el->NewChildListAt(run, items, room), static_cast<size_t>(childCount), true});
        }
        for (int32_t i = 0; i < unsettledCount; ++i) SettleFastValue(*unsettled[i]);
        return true;
    }

    // A text record (after its type byte at p[-1]).
    bool FastText(TXmlNodeList& list, const uint8_t* p, const uint8_t* end) {
        TFastValue value{};
        if (!FastValue(p, end, value)) return false;
        RoomForOne(list);
        char* run = m_pool.AllocateRun(TXmlPool::RoundedSize(sizeof(TXmlText)) + FastValueBytes(value), value.Text ? 2 : 1);
        m_r.Skip(static_cast<size_t>(p - m_r.Cursor()));
        TXmlText* text = TXmlText::NewAt(run, &m_table);
        run += TXmlPool::RoundedSize(sizeof(TXmlText));
        list.AppendFresh(text);
        if (!PlaceFastValue(text->Value(), value, run)) SettleFastValue(text->Value());
        return true;
    }

    void ReadRecord(TXmlNodeList& list, bool direct) {
        const uint8_t* p = m_r.Cursor();
        const uint8_t* end = p + m_r.Window();
        if (direct && p != end) {
            if (*p == kXmlElementNode && FastElement(list, p + 1, end)) return;
            if (*p == kXmlTextNode && FastText(list, p + 1, end)) return;
        }
        ReadRecordGeneral(list, direct);
    }

    // Every node is appended before its contents are read, so that a failure leaves what
    // was read so far in the tree.
    void ReadRecordGeneral(TXmlNodeList& list, bool direct) {
        switch (m_r.GetByte()) {
        case kXmlElementNode: {
            TNameHandle name = Resolve(m_r.GetCompactInt());
            TXmlElement* el = Add(list, direct, TXmlElement::New(&m_table, name));
            TXmlValue value;
            ReadFreshValue(value);
            el->PutStoredValue(std::move(value));
            ReadFreshAttrs(*el);
            StartFreshChildren(*el);
            return;
        }
        case kXmlTextNode: {
            TXmlText* text = Add(list, direct, TXmlText::New(&m_table));
            ReadFreshValue(text->Value());
            return;
        }
        case kXmlCDATANode: {
            std::string text = m_r.GetTextString();
            Add(list, direct, TXmlCDATASection::Create(&m_table, text));
            return;
        }
        case kXmlProcessingInstructionNode: {
            TNameHandle target = Resolve(m_r.GetCompactInt());
            std::string data = m_r.GetTextString();
            TXmlProcessingInstruction* pi = Add(list, direct, TXmlProcessingInstruction::Create(&m_table, target, data));
            ReadAttrs(*pi);
            StartChildren(*pi);
            return;
        }
        case kXmlCommentNode: {
            std::string text = m_r.GetTextString();
            Add(list, direct, TXmlComment::Create(&m_table, text));
            return;
        }
        default:
            throw EXmlError("Error of reading binary XML: incorrect node-type");
        }
    }

    struct TCacheSlot {
        int32_t Id;
        TNameHandle Name;
    };
    static constexpr uint32_t kCacheSize = 256;

    TBinXmlReader& m_r;
    TXmlNameTable& m_table;
    TXmlPool& m_pool;
    std::vector<TFrame> m_stack;
    TCacheSlot m_cache[kCacheSize] = {};
};

} // namespace

// ---- Model operations of the form -------------------------------------------------

void TXmlNameTable::WriteBinary(TBinXmlWriter& writer) {
    writer.PutCompactInt(static_cast<int32_t>(NameCount()));
    for (uint32_t b = 0; b < BucketCount(); ++b) {
        const uint32_t n = BucketSize(b);
        for (uint32_t i = 0; i < n; ++i) writer.PutTextString(BucketName(b, i)->Text());
    }
}

void TXmlNameTable::ReadBinary(TBinXmlReader& reader) {
    Reset();
    const size_t n = reader.GetCount(1);
    for (size_t i = 0; i < n; ++i) Intern(reader.GetTextString());
}

void TXmlNode::WriteBinary(TBinXmlWriter& writer) { TTreeWriter(writer, *m_nameTable).WriteContent(*this); }

void TXmlNode::ReadBinary(TBinXmlReader& reader) { TTreeReader(reader, *m_nameTable).ReadContent(*this); }

void TXmlNodeList::WriteBinary(TBinXmlWriter& writer) {
    if (m_count == 0) return;
    TTreeWriter(writer, *m_items[0]->NameTable()).WriteRecords(*this);
}

void TXmlNodeList::ReadBinary(TBinXmlReader& reader, int32_t count, TXmlNameTable* nameTable) {
    if (count < 0) throw EXmlError("Error reading data");
    TTreeReader(reader, *nameTable).ReadRecords(*this, static_cast<size_t>(count));
}

// ===================================================================================
// Whole documents
// ===================================================================================

void WriteBinaryDocument(TXmlDocument& doc, TBinXmlWriter& writer) {
    doc.NameTable()->WriteBinary(writer);
    doc.WriteBinary(writer);
}

void ReadBinaryDocument(TXmlDocument& doc, TBinXmlReader& reader) {
    doc.ClearContent();
    doc.NameTable()->ReadBinary(reader);
    doc.ReadBinary(reader);
}

std::string ToBinaryString(TXmlDocument& doc) {
    TStrXmlWriter writer(0, kBinaryXmlBufferSize);
    WriteBinaryDocument(doc, writer);
    return writer.Finish();
}

void ReadBinaryDocument(TXmlDocument& doc, std::string_view data) {
    doc.ClearContent();
    TStrXmlReader reader(data);
    ReadBinaryDocument(doc, reader);
}

void ReadBinaryDocument(TXmlDocument& doc, std::istream& source) {
    doc.ClearContent();
    TStmXmlReader reader(source, kBinaryXmlBufferSize);
    ReadBinaryDocument(doc, reader);
}

void SaveAsBinary(TXmlDocument& doc, std::ostream& target, uint32_t options) {
    TStmXmlWriter writer(target, options, kBinaryXmlBufferSize);
    WriteBinaryDocument(doc, writer);
    writer.Flush();   // on failure the destructor still hands the buffered bytes over
}

namespace {

// Writes into the temporary file of an atomic replacement. Bytes still buffered when the
// writer goes away are not written: the caller flushes before it commits the file.
class TFileXmlWriter final : public TBufXmlWriter {
public:
    TFileXmlWriter(zor::base::AtomicFile& file, uint32_t options)
        : TBufXmlWriter(kBinaryXmlBufferSize), m_file(file) {
        m_options = options;
        WriteHeader();
    }

private:
    void Emit(const void* data, size_t count) override {
        if (!m_file.Write(data, count)) throw EXmlError("Error writing data");
    }
    zor::base::AtomicFile& m_file;
};

[[noreturn]] void RaiseFileError(const std::string& fileName, int err) {
    throw EXmlError(fmt::format("Cannot create file \"{}\". {}", fileName, std::strerror(err)));
}

} // namespace

void SaveAsBinary(TXmlDocument& doc, const std::string& fileName, uint32_t options) {
    // A temporary file beside the target (a folder there fails with EISDIR), renamed over
    // it once complete and on disk; removed again when anything fails on the way.
    zor::base::AtomicFile file(fileName, kXmlTempFileTag);
    if (!file.Open()) RaiseFileError(fileName, errno);
    {
        TFileXmlWriter writer(file, options);
        WriteBinaryDocument(doc, writer);
        writer.Flush();
    }
    if (!file.Commit()) RaiseFileError(fileName, errno);
}

} // namespace zorxml
