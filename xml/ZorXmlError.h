#pragma once
// Exceptions raised by the XML library. Every failure carries a fixed English message.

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

} // namespace zorxml
