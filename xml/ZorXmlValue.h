#pragma once
// Typed values: a 16-bit type code and a payload, held by attributes, element values
// and text nodes; and the library's text conversions of them.
//
// Text is UTF-8 (the library's system code page) unless a code page says otherwise.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ZorXmlError.h"

namespace zorxml {

// Type codes.
enum : uint16_t {
    varEmpty = 0,
    varNull = 1,
    varSmallint = 2,
    varInteger = 3,
    varSingle = 4,
    varDouble = 5,
    varCurrency = 6,
    varDate = 7,
    varOleStr = 8,
    varBoolean = 11,
    varShortInt = 16,
    varByte = 17,
    varWord = 18,
    varLongWord = 19,
    varInt64 = 20,
    varString = 256,
    varByteArray = 0x2011,
};

// A typed value. Copying copies the payload (strings and byte arrays included).
// Default-constructed values are Empty.
class TXmlValue {
public:
    TXmlValue() noexcept = default;
    TXmlValue(const TXmlValue& other);
    TXmlValue(TXmlValue&& other) noexcept;
    TXmlValue& operator=(const TXmlValue& other);
    TXmlValue& operator=(TXmlValue&& other) noexcept;
    ~TXmlValue();

    // Convenience constructors for the common kinds.
    TXmlValue(std::string_view text);      // String
    TXmlValue(const std::string& text);    // String
    TXmlValue(const char* text);           // String (nullptr gives the empty String)
    TXmlValue(int32_t v) noexcept;         // Integer
    TXmlValue(double v) noexcept;          // Double
    TXmlValue(bool v) noexcept;            // Boolean (true is 0xFFFF)

    // Every kind, by name.
    static TXmlValue Empty() noexcept { return {}; }
    static TXmlValue Null() noexcept;
    static TXmlValue Smallint(int16_t v) noexcept;
    static TXmlValue Integer(int32_t v) noexcept;
    static TXmlValue Single(float v) noexcept;
    static TXmlValue Double(double v) noexcept;
    static TXmlValue Currency(int64_t tenThousandths) noexcept;
    static TXmlValue Date(double days) noexcept;
    static TXmlValue OleStr(std::u16string_view text);
    static TXmlValue Boolean(bool v) noexcept;
    static TXmlValue BooleanRaw(uint16_t payload) noexcept; // any non-zero payload is true
    static TXmlValue ShortInt(int8_t v) noexcept;
    static TXmlValue Byte(uint8_t v) noexcept;
    static TXmlValue Word(uint16_t v) noexcept;
    static TXmlValue LongWord(uint32_t v) noexcept;
    static TXmlValue Int64(int64_t v) noexcept;
    static TXmlValue String(std::string_view text);
    static TXmlValue ByteArray(const void* data, size_t count, int32_t lowBound = 0);
    // A value of a kind the library has no payload for (by-reference values, interfaces,
    // arrays of other element types): kept with its type code, converted only by the
    // general conversion (which raises).
    static TXmlValue Other(uint16_t typeCode) noexcept;

    uint16_t Kind() const noexcept { return m_kind; }
    bool IsEmpty() const noexcept { return m_kind == varEmpty; }
    bool IsNull() const noexcept { return m_kind == varNull; }
    bool IsEmptyOrNull() const noexcept { return m_kind <= varNull; }

    // Raw payload access; each requires the matching kind (otherwise the result is 0/empty).
    int64_t AsInt64Raw() const noexcept;        // Smallint..Int64 integer kinds, Boolean payload, Currency count
    double AsDoubleRaw() const noexcept;        // Single (widened), Double, Date
    std::string_view StrRaw() const noexcept;   // String
    std::u16string_view OleStrRaw() const noexcept; // OleStr
    const uint8_t* BytesData() const noexcept;  // byte array
    size_t BytesCount() const noexcept;
    int32_t BytesLowBound() const noexcept;

    void Swap(TXmlValue& other) noexcept;

private:
    void Release() noexcept;

    // Payload layout: scalars inline; String, OleStr and byte-array payloads in one heap
    // block each (length-prefixed), so a value stays 16 bytes.
    uint16_t m_kind = varEmpty;
    int32_t m_aux = 0;        // byte array: lower bound
    union {
        int64_t i;
        double d;
        float f;
        void* block;
    } m_u{};
};

// ---- The library's own text forms -------------------------------------------------

std::string ValueToText(const TXmlValue& value);
std::string FloatToText(double x);
std::string DateTimeToText(double d);
double TextToFloat(std::string_view text);
double TextToDateTime(std::string_view text);
std::string Base64Encode(const void* data, size_t count, int maxLineLength);
std::vector<uint8_t> Base64Decode(std::string_view text);
std::string EscapeText(std::string_view text);

// ---- General conversions (the variant rules) --------------------------------------
// Accepted forms: "." is the decimal separator; the boolean words are "True"/"False"
// in any letter case; "$" introduces hexadecimal integer text.

std::string VarToText(const TXmlValue& value);
int32_t VarToInt(const TXmlValue& value);
bool VarToBool(const TXmlValue& value);
double VarToDouble(const TXmlValue& value);
double VarToDate(const TXmlValue& value);
// Value equality; never raises (a comparison that would raise is unequal).
bool VarEquals(const TXmlValue& a, const TXmlValue& b) noexcept;
// The general addition: two text values are joined; a number kind raises.
TXmlValue VarAdd(const TXmlValue& a, const TXmlValue& b);
// "$" + 1..8 hexadecimal digits, or decimal integer text, as a 32-bit integer;
// raises "'%s' is not a valid integer value".
int32_t StrToInt(std::string_view text);
// True for the numeric kinds (2 to 6, 11, 16 to 20).
bool IsNumericKind(uint16_t kind) noexcept;
// The platform's name of a kind, as used in conversion messages ("Null", "String", ...).
const char* KindName(uint16_t kind) noexcept;

} // namespace zorxml
