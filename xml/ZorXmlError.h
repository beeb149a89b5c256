#pragma once
// Exceptions raised by the XML library. Every failure carries a fixed English message.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zorxml {

// Every failure of the library: malformed input, a missing child or attribute, misuse.
class EXmlError : public std::runtime_error {
public:
    explicit EXmlError(const std::string& message) : std::runtime_error(message) {}
};

// A typed value that does not convert to what was asked for (text to number, Null to
// text, an invalid date, a number out of range).
class EXmlConvertError : public EXmlError {
public:
    explicit EXmlConvertError(const std::string& message) : EXmlError(message) {}
};

// Text XML that is not well-formed. The message is the reader's; the position is that of
// the character where reading stopped, or just past the last one when the input ended
// too early. Lines are counted by line feeds, columns in characters (bytes in a
// double-byte system code page) of the text as read; both start at 1.
class EXmlParseError : public EXmlError {
public:
    EXmlParseError(const std::string& message, uint64_t line, uint64_t column)
        : EXmlError(message), m_line(line), m_column(column)
    {
    }
    uint64_t Line() const noexcept { return m_line; }
    uint64_t Column() const noexcept { return m_column; }

private:
    uint64_t m_line;
    uint64_t m_column;
};

} // namespace zorxml
