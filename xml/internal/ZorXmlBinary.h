#pragma once
#ifndef ZORXML_INTERNALS
#error "An internal header of the XML library: link zorxml_internals to use it"
#endif
// The library's compact binary XML form (internal header).
//
// Layout, all fixed-width numbers little-endian:
//   signature   14 bytes "< binary-xml >"
//   options     uint32; bit 0 set: text strings in UTF-16 form, other bits kept as given
//   name table  compact count, then that many text strings
//   document    attribute list, then child list of the document node
// Attribute list: compact count, then per attribute the name identifier (the name's hash
// as a compact integer) and a value record. Child list: compact count, then node records
// (kind byte 1..5 and a body by kind). Compact integer: 0..127 in one byte, 128..0x7EFF in
// two (high byte | 0x80, low byte), anything else as 0xFF and a signed 32-bit integer.
//
// Entry points for the document (call them qualified, zorxml::ToBinaryString(*this), from
// members of the same name):
//   ToBinaryString(doc)                 the whole form with options 0, signature included
//   ReadBinaryDocument(doc, data)       `data` is the whole form: its first 14 bytes are
//                                       skipped without being compared (the caller checks
//                                       the signature when it has to choose), then options
//   ReadBinaryDocument(doc, stream)     the stream is positioned just AFTER the signature,
//                                       which the caller has read and compared; reads ahead
//                                       by up to 64 KiB, so the stream's position afterwards
//                                       is anywhere up to its end
//   SaveAsBinary(doc, stream, options)  writes through a 64 KiB buffer; the buffered bytes
//                                       reach the stream also when writing fails
//   SaveAsBinary(doc, fileName, options) replaces the file atomically (temporary file in the
//                                       same folder, flushed, renamed); on failure the old
//                                       file is untouched and the error is raised
// Both readers first empty the document's children and attributes and reset its name
// table; after a failure the document keeps what was read before it.
//
// Failures raise EXmlError with: "Error reading data" (input ends early, or a count or
// length larger than the rest of the input could hold, or negative), "Error reading value:
// incorrect type", "Unknown data type in variant", "Error of reading binary XML: incorrect
// node-type", "Error of the record of binary XML: incorrect node-type", "Elements are nested
// too deep" (more than kBinaryXmlMaxDepth levels), and, when the document uses a name that
// shares its hash with an earlier name of the table (a reader would resolve it to that
// one), "Error of the record of binary XML: the names \"a\" and \"b\" have the same hash".

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "xml/ZorXml.h"   // the saving options
#include "xml/ZorXmlValue.h"

namespace zorxml {

class TXmlPool;

class TXmlDocument;
class TXmlNameTable;

inline constexpr std::string_view kBinaryXmlSignature{"< binary-xml >", 14};
inline constexpr size_t kBinaryXmlHeaderSize = 18;       // signature and options
inline constexpr size_t kBinaryXmlBufferSize = 65536;    // stream buffers, string writer start
// Element nesting that a binary reader accepts; deeper input is rejected.
inline constexpr int kBinaryXmlMaxDepth = 4096;

// ---- Writers --------------------------------------------------------------------------

// Produces the bytes of the form. The Put operations append through an inline window of
// free bytes (the buffer or the string's spare room); `Write` takes what does not fit.
class TBinXmlWriter {
public:
    uint32_t m_options = 0;

    TBinXmlWriter() = default;
    TBinXmlWriter(const TBinXmlWriter&) = delete;
    TBinXmlWriter& operator=(const TBinXmlWriter&) = delete;
    virtual ~TBinXmlWriter() = default;

    // Appends count bytes.
    virtual void Write(const void* data, size_t count) = 0;

    void PutBytes(const void* data, size_t count) {
        if (count <= static_cast<size_t>(m_end - m_cur)) {
            if (count) std::memcpy(m_cur, data, count);
            m_cur += count;
        } else {
            Write(data, count);
        }
    }
    void PutByte(uint8_t b) {
        if (m_cur != m_end) *m_cur++ = b;
        else Write(&b, 1);
    }
    void PutCompactInt(int32_t value);
    void PutUtf8String(std::string_view s);       // from the system code page (UTF-8)
    void PutUtf16String(std::u16string_view s);
    void PutTextString(std::string_view s);       // form chosen by bit 0 of m_options
    void PutValueRecord(const TXmlValue& value);

protected:
    void WriteHeader();   // signature and m_options; derived constructors call it

    uint8_t* m_cur = nullptr;   // next free byte
    uint8_t* m_end = nullptr;   // end of the free bytes
};

// Collects the bytes in a buffer of its own and hands them on in blocks through Emit;
// a block larger than the buffer goes to Emit directly. A derived writer's constructor
// sets m_options and calls WriteHeader.
class TBufXmlWriter : public TBinXmlWriter {
public:
    void Write(const void* data, size_t count) final;
    // Hands the buffered bytes on; raises when that fails.
    void Flush();

protected:
    explicit TBufXmlWriter(size_t bufferSize);
    // Takes count bytes on; raises "Error writing data" when they cannot be written.
    virtual void Emit(const void* data, size_t count) = 0;

private:
    std::unique_ptr<uint8_t[]> m_buffer;
    size_t m_bufferSize;
};

// Writes to a stream that it does not own, through a buffer; the destructor flushes.
class TStmXmlWriter final : public TBufXmlWriter {
public:
    TStmXmlWriter(std::ostream& target, uint32_t options, size_t bufferSize = kBinaryXmlBufferSize);
    ~TStmXmlWriter() override;   // writes the buffered bytes to the stream, never throws

private:
    void Emit(const void* data, size_t count) override;
    std::ostream& m_target;
};

// Builds the form in a byte string that starts with `initialCapacity` bytes.
class TStrXmlWriter final : public TBinXmlWriter {
public:
    explicit TStrXmlWriter(uint32_t options = 0, size_t initialCapacity = kBinaryXmlBufferSize);

    void Write(const void* data, size_t count) override;
    // Cuts the text to the bytes written and hands it over; the writer is spent afterwards.
    std::string Finish();
    size_t BytesWritten() const noexcept;

private:
    void Grow(size_t needed);
    std::string m_text;
    size_t m_growthStep;
};

// ---- Readers --------------------------------------------------------------------------

// Consumes the bytes of the form. Every Get operation fails with "Error reading data"
// rather than read past the input, and checks a count or length against the bytes that
// remain before it reserves room for it.
class TBinXmlReader {
public:
    uint32_t m_options = 0;

    TBinXmlReader() = default;
    TBinXmlReader(const TBinXmlReader&) = delete;
    TBinXmlReader& operator=(const TBinXmlReader&) = delete;
    virtual ~TBinXmlReader() = default;

    // Delivers exactly count bytes or fails with "Error reading data".
    virtual void Read(void* data, size_t count) = 0;
    // Bytes left from the read position to the end of the input.
    virtual uint64_t Remaining() const noexcept = 0;

    uint8_t GetByte() {
        if (m_cur != m_end) return *m_cur++;
        uint8_t b;
        Read(&b, 1);
        return b;
    }
    int32_t GetCompactInt() {
        if (m_end - m_cur >= 5) {   // the longest form lies in the window
            const uint8_t b = *m_cur;
            if (b < 0x80) {
                ++m_cur;
                return b;
            }
            if (b == 0xFF) {
                uint32_t v;
                std::memcpy(&v, m_cur + 1, 4);
                if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
                m_cur += 5;
                return static_cast<int32_t>(v);
            }
            const int32_t v = static_cast<int32_t>(((b & 0x7Fu) << 8) | m_cur[1]);
            m_cur += 2;
            return v;
        }
        return GetCompactIntSlow();
    }
    // A compact count of items that take at least `minBytesPerItem` bytes each: negative
    // counts and counts the rest of the input cannot hold fail with "Error reading data".
    size_t GetCount(size_t minBytesPerItem) {
        const int32_t n = GetCompactInt();
        // The window is part of the rest of the input: a count it holds needs no more.
        if (n >= 0 && static_cast<uint64_t>(n) * minBytesPerItem <= Window()) return static_cast<size_t>(n);
        return CheckCount(n, minBytesPerItem);
    }
    std::string GetUtf8String();                  // to the system code page (UTF-8)
    std::u16string GetUtf16String();
    std::string GetTextString();                  // form chosen by bit 0 of m_options
    // A string value goes into the pool when one is given and it fits there.
    void GetValueRecord(TXmlValue& target, TXmlPool* pool = nullptr);

    // The inline window: bytes at the read position that can be read without a call.
    const uint8_t* Cursor() const noexcept { return m_cur; }
    size_t Window() const noexcept { return static_cast<size_t>(m_end - m_cur); }
    // Moves past `count` bytes of the window (count <= Window()).
    void Skip(size_t count) noexcept { m_cur += count; }

protected:
    void ReadOptions();
    int32_t GetCompactIntSlow();
    size_t CheckCount(int32_t n, size_t minBytesPerItem);

    const uint8_t* m_cur = nullptr;
    const uint8_t* m_end = nullptr;
};

// Reads from a stream that it does not own, through a buffer. The caller has read the
// signature; the constructor reads m_options.
class TStmXmlReader final : public TBinXmlReader {
public:
    TStmXmlReader(std::istream& source, size_t bufferSize = kBinaryXmlBufferSize);
    ~TStmXmlReader() override;

    void Read(void* data, size_t count) override;
    uint64_t Remaining() const noexcept override;

private:
    void Fill(void* data, size_t count);   // from the stream, exactly count bytes
    std::istream& m_source;
    uint8_t* m_buffer;
    size_t m_bufferSize;
    uint64_t m_streamRemaining = 0;         // not yet buffered
};

// Reads from a byte string that outlives it. The constructor skips the first 14 bytes
// without comparing them and reads m_options.
class TStrXmlReader final : public TBinXmlReader {
public:
    explicit TStrXmlReader(std::string_view source);

    void Read(void* data, size_t count) override;
    uint64_t Remaining() const noexcept override { return Window(); }
};

// ---- Text conversions of the form ---------------------------------------------------

// The system code page (UTF-8) to the bytes of the UTF-8 form: every UTF-16 code unit as
// 1, 2 or 3 bytes (a character beyond U+FFFF as its two surrogates); bytes that are not
// UTF-8 become U+FFFD.
void CodePageToFormUtf8(std::string_view s, std::string& out);
// The UTF-8 form back to the code page; input that is not well-formed gives false.
bool FormUtf8ToCodePage(std::string_view bytes, std::string& out);
std::u16string CodePageToUtf16(std::string_view s);
std::string Utf16ToCodePage(std::u16string_view s);

// ---- Whole documents ----------------------------------------------------------------

// Name table block and document node, in this order.
void WriteBinaryDocument(TXmlDocument& doc, TBinXmlWriter& writer);
void ReadBinaryDocument(TXmlDocument& doc, TBinXmlReader& reader);

std::string ToBinaryString(TXmlDocument& doc);
void ReadBinaryDocument(TXmlDocument& doc, std::string_view data);
void ReadBinaryDocument(TXmlDocument& doc, std::istream& source);
void SaveAsBinary(TXmlDocument& doc, std::ostream& target, uint32_t options);
void SaveAsBinary(TXmlDocument& doc, const std::string& fileName, uint32_t options);

} // namespace zorxml
