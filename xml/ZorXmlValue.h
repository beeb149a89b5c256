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

class TXmlPool;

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
    TXmlValue(TXmlValue&& other) noexcept : m_kind(other.m_kind), m_aux(other.m_aux), m_u(other.m_u)
    {
        other.m_kind = varEmpty;
        other.m_aux = 0;
        other.m_u.i = 0;
    }
    TXmlValue& operator=(const TXmlValue& other);
    TXmlValue& operator=(TXmlValue&& other) noexcept;
    ~TXmlValue()
    {
        // Values without a payload block (scalars, empty and short texts) go without a call.
        if (HasBlock())
            FreeBlock();
    }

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
    // The same, the payload placed in `pool` when it is small (the library's trees).
    static TXmlValue String(std::string_view text, TXmlPool& pool);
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
    // The Boolean payload comes back sign-extended from 16 bits (true as 0xFFFF gives -1).
    int64_t AsInt64Raw() const noexcept;        // Smallint..Int64 integer kinds, Boolean payload, Currency count
    double AsDoubleRaw() const noexcept;        // Single (widened), Double, Date
    std::string_view StrRaw() const noexcept;   // String
    std::u16string_view OleStrRaw() const noexcept; // OleStr
    const uint8_t* BytesData() const noexcept;  // byte array
    size_t BytesCount() const noexcept;
    int32_t BytesLowBound() const noexcept;

    void Swap(TXmlValue& other) noexcept;

    // For the library's readers: turns this Empty value into a String of the `count`
    // (at least one) bytes at `text`, its payload in `pool` (in the value when it is
    // short); the payload must fit a pool block (PooledStringFits). Tells whether the
    // text is ASCII. Defined with the library's internal classes.
    static constexpr bool PooledStringFits(size_t count) noexcept;
    bool InitPooledString(const char* text, size_t count, TXmlPool& pool);
    // The same in a pool block of `count` bytes carved out of a run.
    bool InitPooledStringAt(void* block, const char* text, size_t count) noexcept;

private:
    friend class TXmlNode; // a dying tree ends its values itself

    // A value of an integer-payload kind (integers, Boolean, Currency).
    static TXmlValue WithInteger(uint16_t kind, int64_t payload) noexcept;
    void Release() noexcept;
    void FreeBlock() noexcept; // the payload block, which exists

    // Ends the value in place of its destructor, which must not run afterwards: a heap
    // payload is freed; a payload in a pool page is left to the caller, which gets its
    // block (null for none) to give back to its page.
    void* EndLeavingPooledBlock() noexcept
    {
        if (IsPooledString())
            return m_u.block;
        if (HasBlock())
            FreeBlock();
        return nullptr;
    }
    // Whether the payload is a block of its own (heap or pool).
    bool HasBlock() const noexcept
    {
        // (The payload first: a value that has been moved from or is empty ends there.)
        return m_u.block && (m_kind == varString ? m_aux <= 0 : m_kind == varOleStr || m_kind == varByteArray);
    }
    // A String of at most kInlineString bytes lies in the value itself: m_aux is its
    // length, m_u its bytes.
    static constexpr size_t kInlineString = sizeof(void*);
    bool IsInlineString() const noexcept { return m_kind == varString && m_aux > 0; }
    // A String whose payload is a pool block: its length is kept in the value (m_aux is
    // minus the length), the block holds the bytes alone.
    bool IsPooledString() const noexcept { return m_kind == varString && m_aux < 0; }
    // The size its pooled payload block was asked with.
    size_t PooledBlockSize() const noexcept { return static_cast<size_t>(-static_cast<int64_t>(m_aux)); }

    // Payload layout: scalars inline; String, OleStr and byte-array payloads in one heap
    // block each (length-prefixed), or a String's in a pool block (its length in m_aux)
    // or, when short, in the value, so a value stays 16 bytes.
    uint16_t m_kind = varEmpty;
    // byte array: lower bound; String: 0 (heap block or none), minus its length (pool
    // block) or its length (in the value)
    int32_t m_aux = 0;
    union {
        int64_t i;
        double d;
        float f;
        void* block;
    } m_u{};
};

// ---- The library's own text forms -------------------------------------------------
// FloatToText: "-"? d "." 14 digits "E" sign 4-digit exponent, rounded to 15 significant
//   digits; "Inf", "-Inf", "Nan". Negative zero is written without a sign.
// DateTimeToText: "yyyy-mm-ddThh-nn-ss" (year at least 4 digits). The integer part of the
//   value (towards zero) is the day, the absolute value of its fraction the time of day,
//   so -1.25 is 1899-12-29 06:00:00 and -0.25 is 1899-12-30 06:00:00. The time is rounded
//   to milliseconds, which are then dropped; a time that rounds to 24:00 is 00:00 of the
//   next day. NaN, infinities and values of 2^31 days or more raise
//   "Invalid floating point operation".
// TextToFloat: leading spaces, sign, digits, ".", fraction, exponent; "INF", "+INF",
//   "-INF", "NAN" in any case. Magnitudes below the smallest double give zero; a text
//   beyond the largest double raises, except texts up to 1.79769313486232E+308 (the
//   largest double as FloatToText writes it), which give the largest double.
// TextToDateTime: "y-m-dTh-n-s", fields ending early count as 0; years 1 to 9999. A
//   digit run above 2147483647 raises "'%s' is not a valid integer value" with the run. An
//   invalid combination raises "''%s'' is not a valid date and time" with the fields as
//   "y-m-d h:n:s.0" (plain decimal, no padding), e.g. "''2011-4-31 0:0:0.0''".
// Base64Decode: a last group of fewer than four characters reads as if "=" completed it;
//   bytes that no character fills stay 0x2A.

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
//
// Texts written: integer kinds in decimal; Single and Double with up to 15 significant
// digits, fixed for decimal exponents -4 to 14 ("0.0001", "123.5"), otherwise
// "1.5E-7"/"1E15", and "NAN", "INF", "-INF"; Currency in decimal with up to 4 fraction
// digits ("1.5"); Date as "yyyy-mm-dd hh:nn:ss"; Boolean as "True"/"False".
// Number texts read: blanks (space, tab) around, sign, digits, ".", fraction, exponent;
// no digit grouping. Date texts read by VarToDate: "yyyy-mm-dd", optionally followed by
// " hh:nn" or " hh:nn:ss".
// VarToInt of a text tries the number (fraction rounded, ties to even), then StrToInt's
// forms, then the boolean words ("True" gives 1, "False" 0); a Boolean value gives -1
// for true.
// Failures: "Could not convert variant of type (%s) into type (%s)" with the kind names
// of KindName; a value outside the target's range raises "Overflow while converting
// variant of type (%s) into type (%s)".

std::string VarToText(const TXmlValue& value);
int32_t VarToInt(const TXmlValue& value);
bool VarToBool(const TXmlValue& value);
double VarToDouble(const TXmlValue& value);
double VarToDate(const TXmlValue& value);
// Value equality; never raises (a comparison that would raise is unequal). Numbers
// (Date included) compare by value, texts exactly, a text with a number as a number
// (with a Date also as a date text); byte arrays and other kinds equal nothing.
bool VarEquals(const TXmlValue& a, const TXmlValue& b) noexcept;
// The general addition: two text values (Empty counting as the empty text) are joined
// into a String; Null with anything gives Null; text with a number kind (Date included)
// raises "Could not convert variant of type (String) into type (Double)" (OleStr for an
// OleStr text); anything else raises "Invalid variant operation".
TXmlValue VarAdd(const TXmlValue& a, const TXmlValue& b);
// "$" + 1..8 hexadecimal digits, or decimal integer text, as a 32-bit integer;
// raises "'%s' is not a valid integer value".
int32_t StrToInt(std::string_view text);
// True for the numeric kinds (2 to 6, 11, 16 to 20).
bool IsNumericKind(uint16_t kind) noexcept;
// The library's name of a kind, as used in conversion messages ("Null", "String", ...);
// arrays and references carry "Array " or "ByRef " ("Array Byte"); unknown codes give
// "Unknown".
const char* KindName(uint16_t kind) noexcept;

} // namespace zorxml
