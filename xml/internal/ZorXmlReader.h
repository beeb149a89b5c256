#pragma once
#ifndef ZORXML_INTERNALS
#error "An internal header of the XML library: link zorxml_internals to use it"
#endif
// The text XML reader (internal header): the source that scans the input and
// ParseNodes, which builds nodes from it.
//
// The source reads its input in large blocks. Until a declaration chooses an encoding the
// bytes are taken as they are (the system code page); afterwards the input is converted
// to the system code page 16384 bytes at a time. A declaration's encoding applies from
// the next block: in the raw state that is the byte after the character that follows
// "?>" (that character has already been taken raw); in the decoding state, the rest of
// the block already converted stays as it is.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace zorxml {

class TXmlCodePageConverter;
class TXmlNodeList;
class TXmlNameTable;
class TXmlNode;

// Elements nest at most this deep; deeper input fails with "Elements are nested too deep".
inline constexpr int kXmlMaxDepth = 4096;

// Input bytes converted per block once a declaration has chosen an encoding.
inline constexpr size_t kXmlDecodeBlockSize = 16384;

class TXmlSource {
public:
    // Reads `stream` from its current position; the stream is not owned.
    explicit TXmlSource(std::istream& stream);
    // Reads `text`, which must outlive the source.
    explicit TXmlSource(std::string_view text);
    ~TXmlSource();
    TXmlSource(const TXmlSource&) = delete;
    TXmlSource& operator=(const TXmlSource&) = delete;

    // ---- Characters ------------------------------------------------------------------
    bool IsEOF() const noexcept { return m_eof; }
    // The byte under examination; 0 at the end of the input.
    unsigned char Cur() const noexcept { return static_cast<unsigned char>(*m_cur); }
    // Moves to the next byte; false at the end of the input.
    bool Next()
    {
        if (++m_cur != m_end)
            return true;
        return Refill();
    }

    // ---- Scanning operations -----------------------------------------------------------
    void SkipBlanks()
    {
        // At the end of the input the current character is a NUL, a blank.
        if (static_cast<unsigned char>(*m_cur) > 32)
            return;
        // Most often one blank, between two names or values, before the block's end.
        if (m_end - m_cur > 1 && static_cast<unsigned char>(m_cur[1]) > 32) {
            ++m_cur;
            return;
        }
        SkipBlanksSlow();
    }
    // The same where runs are common (a line end and indentation between tags): they are
    // looked at 16 bytes at a time from the first. Defined with the reader.
    inline void SkipBlankRun();
    // A name at the current character. The view lasts until the next scanning operation.
    std::string_view ReadName();
    // The reader's short way to a name that lies whole in the block: taken, as a view into
    // the block, when it starts at the current character and ends before the block does;
    // false, with nothing taken, otherwise (ReadName then reads it or fails). Defined
    // with the reader.
    inline bool TakeNameInBlock(std::string_view& name) noexcept;
    // The same for a name known ahead: taken when the name at the current character is
    // exactly it and ends in the block.
    inline bool TakeKnownName(std::string_view name) noexcept;
    // An entity or character reference at "&", appended to `out` in the system code page.
    void ReadEntity(std::string& out);
    void ExpectChar(char c)
    {
        if (*m_cur == c && !m_eof) {
            Next();
            return;
        }
        ExpectCharSlow(c);
    }
    void ExpectText(std::string_view text);
    // The reader's short way to text that lies in the block before its last byte: taken
    // when it is there; false, with nothing taken, otherwise (ExpectText then reads it or
    // fails). Defined with the reader.
    inline bool TakeTextInBlock(std::string_view text) noexcept;
    // The reader's short way past the "=" of an attribute written without blanks around
    // it: taken, with the quote that follows it (then the current character), when both
    // lie in the block before its last byte.
    inline bool TakeEqualsBeforeQuote(char& quote) noexcept;
    // A quoted value at its opening quote, entities resolved, appended to `out`.
    void ReadQuoted(char quote, std::string& out);
    // The same as a view: into the block when the value lies in it without a reference,
    // else into `buffer`. The view lasts until the next scanning operation. Defined with
    // the reader.
    inline std::string_view ReadQuotedValue(char quote, std::string& buffer);
    // Text up to the first complete occurrence of `terminator` (consumed, not included).
    void ReadUntil(std::string_view terminator, std::string& out);
    // Character data up to "<" or the end of the input, entities resolved. The view lasts
    // until the next scanning operation. Defined with the reader.
    inline std::string_view ReadText();
    // Skips a document type declaration after "<!DOCTYPE", its internal subset included.
    void SkipDoctypeBody();

    // ---- Code page ---------------------------------------------------------------------
    uint16_t CodePage() const noexcept { return m_codePage; }
    // Selects the encoding of the input from the next block on (0: the system code page,
    // bytes taken unchanged).
    void SetCodePage(uint16_t codePage);

    // The line and column (from 1) of the current character, or just past the input's end.
    void Position(uint64_t& line, uint64_t& column) const noexcept;

    // Whether reading the input failed (rather than the text being malformed).
    bool InputFailed() const noexcept { return m_inputFailed; }

    // Reused buffers for collected text.
    std::string m_token;
    std::string m_token2;

private:
    void SkipBlanksSlow();
    // ReadText past its first scan, which stopped at `stop` ("&" or the block's end; null
    // when none was made).
    std::string_view ReadTextSlow(const char* stop);
    void StartBlock(const char* begin, const char* end, bool inPlace) noexcept
    {
        if (m_leftUncounted) {
            m_leftUncounted = false;
            if (inPlace && begin == m_blockEnd) {
                // The text goes on in the caller's string: its lines are counted with it.
                m_cur = begin;
                m_end = m_blockEnd = end;
                m_blockInPlace = true;
                return;
            }
            CountLeftText();
        }
        m_cur = m_blockStart = begin;
        m_end = m_blockEnd = end;
        m_blockInPlace = inPlace;
    }
    void LeaveBlock() noexcept;
    void CountLeftText() noexcept;
    void ExpectCharSlow(char c);
    void SkipByteOrderMark();
    bool Refill();
    bool SetEOF();
    size_t FetchRaw(const char*& p, size_t max);
    void UnreadRaw(size_t count) noexcept;
    bool RawExhausted();
    uint32_t ReadNumber(bool hex);

    // The block: [m_cur, m_end) holds the bytes not yet taken; *m_cur is the current
    // character. At the end of the input both point at a NUL byte of our own.
    const char* m_cur;
    const char* m_end;
    bool m_eof = false;
    bool m_blockIsRaw = false;    // the block is the last raw fetch, not converted text
    bool m_blockInPlace = false;  // the block lies in the input's bytes (raw or UTF-8 used in place)

    // Position: [m_blockStart, m_blockEnd) is the text of the current block (or of the last
    // one, at the end of the input) whose lines are not counted yet; m_lines line feeds
    // and m_column characters since the last of them lie before it.
    // Text read from the caller's string is counted only once a block that does not follow
    // on in it comes (or a position is asked for): m_leftUncounted says that the block left
    // last is such text, up to m_blockEnd.
    const char* m_blockStart = nullptr;
    const char* m_blockEnd = nullptr;
    bool m_leftUncounted = false;
    uint64_t m_lines = 0;
    uint64_t m_column = 0;

    // Input: a string in memory or a stream read ahead into a buffer.
    std::istream* m_stream = nullptr;
    std::string_view m_memory;
    size_t m_memoryPos = 0;
    std::unique_ptr<char[]> m_raw;
    size_t m_rawPos = 0;
    size_t m_rawEnd = 0;
    bool m_streamDone = false;
    bool m_inputFailed = false;

    // Decoding.
    uint16_t m_codePage = 0;
    std::unique_ptr<TXmlCodePageConverter> m_converter;
    std::string m_block;      // converted text
    std::string m_work;       // carried bytes followed by a fetched block
    std::string m_carry;      // an incomplete character left over from the last block
};

// Reads nodes from `source` and appends them to `list`, naming them in `nameTable`.
// Returns at the end of the input or when it meets a closing tag at the level of `list`
// (the "/" is then the current character). Elements are read without recursion.
void ParseNodes(TXmlNodeList& list, TXmlSource& source, TXmlNameTable& nameTable, bool keepWhitespace);

} // namespace zorxml
