/*
 * Implements a 16-byte variant value and its conversions to and from text, numbers, truth values
 * and dates. A value is a kind, an auxiliary number and a union; short strings sit inside the
 * union, longer payloads in a heap block or a pool block, and copying, moving and freeing depend
 * on telling these apart. Two families of conversions share the decimal scanner, the 15-digit
 * rounding and the calendar: ValueToText, FloatToText, DateTimeToText and their readers use the
 * library's own formats, the Var functions the general variant rules. Conversions that fail throw
 * EXmlConvertError, which VarEquals turns into "unequal".
 */
#include "ZorXmlValue.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "ZorXmlPool.h"
#include "ZorXmlText.h"

namespace zorxml {

namespace {

// =====================================================================================
// Payload blocks
// =====================================================================================
// String, OleStr and byte-array payloads live in one heap block: the element count,
// then the elements. An empty payload has no block at all.

// A String payload may be a block of a tree's pool instead; the value's auxiliary field
// (unused by Strings otherwise) then says so, so that freeing it reads no block.

struct BlockHeader {
    size_t count;
};

constexpr size_t kHeaderSize = sizeof(BlockHeader);
static_assert(kHeaderSize == sizeof(size_t));
// The elements start right behind the header, so its size must be a multiple of the UTF-16 unit's
// alignment; otherwise BlockData<char16_t> would return misaligned pointers.
static_assert(kHeaderSize % alignof(char16_t) == 0);

// Returns a block the caller owns and frees with operator delete. The count is in elements, not
// bytes. With null data and a count above zero the elements stay uninitialised.
void* NewBlock(const void* data, size_t count, size_t elemSize)
{
    if (count == 0)
        return nullptr;
    // Dividing the limit instead of multiplying the count keeps the test itself from wrapping. A
    // wrapped product would allocate a small block and then copy far past its end.
    if (count > (std::numeric_limits<size_t>::max() - kHeaderSize) / elemSize)
        throw std::bad_alloc();
    void* block = ::operator new(kHeaderSize + count * elemSize);
    static_cast<BlockHeader*>(block)->count = count;
    if (data != nullptr)
        std::memcpy(static_cast<char*>(block) + kHeaderSize, data, count * elemSize);
    return block;
}

// A pool block holds the bare bytes without a count in front, so the caller must remember the
// length; it is needed both to read the text and to give the block back.
void* NewPooledBlock(const char* data, size_t count, TXmlPool& pool)
{
    void* block = pool.Allocate(count);
    std::memcpy(block, data, count);
    return block;
}

// Valid for heap blocks or null. A pool block starts with text, so its first bytes would be
// misread as a count.
size_t BlockCount(const void* block) noexcept
{
    return block ? static_cast<const BlockHeader*>(block)->count : 0;
}

// T must match the element type the block was made with, since the block records how many elements
// it has but not their size.
template <class T> const T* BlockData(const void* block) noexcept
{
    return block ? reinterpret_cast<const T*>(static_cast<const char*>(block) + kHeaderSize) : nullptr;
}

// Turns a block's element count into bytes when it is copied: an OleStr of 5 units has 10 bytes of
// payload, a String or byte array of 5 elements has 5.
size_t ElemSize(uint16_t kind) noexcept
{
    return kind == varOleStr ? sizeof(char16_t) : 1;
}

bool IsTextKind(uint16_t kind) noexcept
{
    return kind == varString || kind == varOleStr;
}

// Currency is left out on purpose of the callers' arithmetic: its payload counts ten-thousandths,
// so taking it as a plain integer would make 1.25 into 12500.
bool IsIntegerKind(uint16_t kind) noexcept
{
    switch (kind) {
    case varSmallint: case varInteger: case varBoolean: case varShortInt:
    case varByte: case varWord: case varLongWord: case varInt64:
        return true;
    default:
        return false;
    }
}

// The integer value of an integer kind; a Boolean is -1 when true, whatever its payload.
int64_t IntValue(const TXmlValue& v) noexcept
{
    if (v.Kind() == varBoolean)
        return v.AsInt64Raw() != 0 ? -1 : 0;
    return v.AsInt64Raw();
}

// =====================================================================================
// Messages
// =====================================================================================

[[noreturn]] void ThrowCannotConvert(uint16_t from, const char* to)
{
    throw EXmlConvertError(fmt::format("Could not convert variant of type ({}) into type ({})",
                                       KindName(from), to));
}

// Callers converting text pass varString for both text kinds, so an overflowing OleStr is reported
// as String too.
[[noreturn]] void ThrowOverflow(uint16_t from, const char* to)
{
    throw EXmlConvertError(fmt::format("Overflow while converting variant of type ({}) into type ({})",
                                       KindName(from), to));
}

[[noreturn]] void ThrowInvalidInteger(std::string_view text)
{
    throw EXmlConvertError(fmt::format("'{}' is not a valid integer value", text));
}

[[noreturn]] void ThrowInvalidFloat(std::string_view text)
{
    throw EXmlConvertError(fmt::format("'{}' is not a valid floating point value", text));
}

// =====================================================================================
// UTF-16 to UTF-8
// =====================================================================================

// An unpaired surrogate becomes U+FFFD. With stopAtNul the text ends at its first NUL.
std::string Utf16ToUtf8(std::u16string_view text, bool stopAtNul)
{
    std::string out;
    // One byte per unit is exact for ASCII. Other characters need up to three bytes per unit, and
    // the string then grows by itself.
    out.reserve(text.size());
    AppendUtf16AsUtf8(out, text, stopAtNul);
    return out;
}

// =====================================================================================
// Small text helpers
// =====================================================================================

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

char LowerAscii(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// The text of a String or OleStr value (the whole OleStr, NULs included).
std::string TextOf(const TXmlValue& v)
{
    if (v.Kind() == varOleStr)
        return Utf16ToUtf8(v.OleStrRaw(), false);
    return std::string(v.StrRaw());
}

// =====================================================================================
// Decimal number scanning
// =====================================================================================
// One grammar serves the float parser and the general conversions: an optional sign,
// digits with an optional "." and fraction digits (at least one digit in all), and an
// optional exponent ("E"/"e", optional sign, at least one digit).

enum class NumStatus { Ok, Invalid, Overflow };

// The value has a meaning when the status is Ok; the other results carry a plain 0.
struct NumResult {
    NumStatus status;
    double value;
};

// Parses exactly `s` (no blanks). Out-of-range magnitudes: a tiny one gives a signed
// zero, a huge one Overflow, except texts up to the largest double written with 15
// significant digits, which give the largest double.
NumResult ParseDecimal(std::string_view s) noexcept
{
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    // std::from_chars accepts no leading "+", so the sign is taken off here and applied to the
    // result at the end. A second sign, as in "+-5", leaves no digit to read and makes the text
    // Invalid.
    const size_t start = i;
    size_t intDigits = 0, fracDigits = 0;
    long long magnitude = 0; // decimal position of the first non-zero digit (before the exponent)
    bool seenNonZero = false;
    // Leading zeros do not move the position: "1234" ends with magnitude 3 and "0012" with 1.
    while (i < s.size() && IsDigit(s[i])) {
        if (!seenNonZero && s[i] != '0') {
            seenNonZero = true;
            magnitude = 0;
        } else if (seenNonZero) {
            ++magnitude;
        }
        ++intDigits;
        ++i;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        // In "0.00123" the first non-zero digit is the third after the point, so magnitude becomes
        // -3. If the integer part already had a non-zero digit, the fraction leaves magnitude
        // alone.
        long long fracPos = 0;
        while (i < s.size() && IsDigit(s[i])) {
            --fracPos;
            if (!seenNonZero && s[i] != '0') {
                seenNonZero = true;
                magnitude = fracPos;
            }
            ++fracDigits;
            ++i;
        }
    }
    // Rejects the empty text, a lone sign and a lone ".", while "5." and ".5" pass.
    if (intDigits + fracDigits == 0)
        return {NumStatus::Invalid, 0};
    long long exponent = 0;
    if (i < s.size() && (s[i] == 'E' || s[i] == 'e')) {
        ++i;
        bool expNegative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            expNegative = s[i] == '-';
            ++i;
        }
        size_t expDigits = 0;
        while (i < s.size() && IsDigit(s[i])) {
            // Stops the exponent from growing once it reaches a thousand million, which is far
            // beyond a double's range, so a very long digit run cannot overflow the integer. The
            // digits are still consumed and counted.
            if (exponent < 1000000000)
                exponent = exponent * 10 + (s[i] - '0');
            ++expDigits;
            ++i;
        }
        if (expDigits == 0)
            return {NumStatus::Invalid, 0};
        if (expNegative)
            exponent = -exponent;
    }
    // The number must fill the whole text, so a trailing blank or letter is Invalid here; callers
    // that allow blanks remove them first.
    if (i != s.size())
        return {NumStatus::Invalid, 0};

    const char* first = s.data() + start;
    const char* last = s.data() + s.size();
    double value = 0;
    // The scan above has already fixed the grammar, so the words "inf" and "nan", which from_chars
    // would take, cannot reach it. Its result does not depend on the locale.
    auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ec == std::errc() && ptr == last)
        return {NumStatus::Ok, negative ? -value : value};
    if (ec != std::errc::result_out_of_range)
        return {NumStatus::Invalid, 0};
    // The error code alone does not tell too small from too large, so the decimal position
    // decides. "1E-400" gives 0 - 400, below zero, and becomes a zero with its sign kept;
    // "0.001E400" gives -3 + 400 and goes on as too large.
    if (!seenNonZero || magnitude + exponent < 0)
        return {NumStatus::Ok, negative ? -0.0 : 0.0};
    // FloatToText writes the largest double, 1.7976931348623157E308, rounded up to
    // 1.79769313486232E+0308, which lies just outside the double range. Reading it again in the
    // wider type tells it from a real overflow, so the written text comes back as the largest
    // double.
    long double wide = 0;
    auto wideResult = std::from_chars(first, last, wide, std::chars_format::general);
    if (wideResult.ec == std::errc() && wide <= 1.79769313486232e308L) {
        double max = std::numeric_limits<double>::max();
        return {NumStatus::Ok, negative ? -max : max};
    }
    return {NumStatus::Overflow, 0};
}

// The general conversions' number text: blanks around the number are allowed.
NumResult ParseLocaleNumber(std::string_view s) noexcept
{
    return ParseDecimal(TrimSpacesAndTabs(s));
}

// Round half to even; the argument must be finite.
double RoundHalfEven(double x) noexcept
{
    // Starting from floor makes one rule serve both signs. 2.5 has the even floor 2 and stays 2,
    // 3.5 goes up to 4, and -2.5 has the odd floor -3 and goes up to -2.
    double r = std::floor(x);
    double diff = x - r;
    if (diff > 0.5 || (diff == 0.5 && std::fmod(r, 2.0) != 0.0))
        r += 1.0;
    return r;
}

// Gives nullopt for NaN, infinities and results outside 32 bits, and leaves the message to the
// caller. The range is tested after rounding: 2147483647.4 passes, while 2147483647.5 rounds to
// 2147483648 and fails. The test must come before the cast, which is undefined for values that do
// not fit.
std::optional<int32_t> DoubleToInt32(double x) noexcept
{
    if (!std::isfinite(x))
        return std::nullopt;
    double r = RoundHalfEven(x);
    if (r < -2147483648.0 || r > 2147483647.0)
        return std::nullopt;
    return static_cast<int32_t>(r);
}

// Reads a decimal integer with an optional sign, or hexadecimal digits after "$". Leading spaces
// are skipped but trailing ones are not, so " 12" is 12 and "12 " gives nullopt.
std::optional<int32_t> ParseInt32(std::string_view text) noexcept
{
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    if (i < text.size() && text[i] == '$') {
        ++i;
        // At most eight digits keep the value within 32 bits, so the shifts below lose nothing.
        // The bits are then taken as a signed number: "$1F" is 31 and "$FFFFFFFF" is -1.
        size_t digits = text.size() - i;
        if (digits < 1 || digits > 8)
            return std::nullopt;
        uint32_t v = 0;
        for (; i < text.size(); ++i) {
            char c = LowerAscii(text[i]);
            uint32_t d;
            if (IsDigit(c))
                d = static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                d = static_cast<uint32_t>(c - 'a' + 10);
            else
                return std::nullopt;
            v = (v << 4) | d;
        }
        return static_cast<int32_t>(v);
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    int64_t v = 0;
    // The negative side reaches one further, so "-2147483648" is accepted and "2147483648" is not.
    // Testing after each digit also keeps v far from the 64-bit limit however long the text is.
    const int64_t limit = negative ? 2147483648LL : 2147483647LL;
    for (; i < text.size(); ++i) {
        if (!IsDigit(text[i]))
            return std::nullopt;
        v = v * 10 + (text[i] - '0');
        if (v > limit)
            return std::nullopt;
    }
    return static_cast<int32_t>(negative ? -v : v);
}

// =====================================================================================
// Floating-point text
// =====================================================================================

// x (finite, not negative) rounded to 15 significant digits: the digits without the
// point, and the decimal exponent of the first one.
struct Digits15 {
    // Fifteen digits and the closing NUL, which lets the array be used as a C string.
    char digits[16];
    int exponent;
};

Digits15 RoundTo15(double x) noexcept
{
    char buf[64];
    // Precision 14 means one digit before the point and 14 after it. 1234.5 becomes
    // "1.23450000000000e+03", hence the digits "123450000000000" and exponent 3. A carry, such as
    // 9.99... rounding up to 10, is already reflected in the exponent.
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 14);
    // Form: d.dddddddddddddde[+-]dd...
    Digits15 out{};
    size_t n = 0;
    const char* p = buf;
    for (; p < res.ptr && *p != 'e'; ++p)
        if (*p != '.')
            out.digits[n++] = *p;
    out.digits[n] = '\0';
    ++p; // 'e'
    // The scientific form writes a sign in front of the exponent even when it is positive, so one
    // character can be taken as the sign without a test.
    bool negative = *p == '-';
    ++p;
    int e = 0;
    for (; p < res.ptr; ++p)
        e = e * 10 + (*p - '0');
    out.exponent = negative ? -e : e;
    return out;
}

// The library's general float text: up to 15 significant digits, fixed notation for
// decimal exponents -4 to 14, otherwise "d.dddE[-]x".
std::string GeneralFloatText(double x)
{
    if (std::isnan(x))
        return "NAN";
    if (std::isinf(x))
        return x > 0 ? "INF" : "-INF";
    // Zero has no meaningful first digit, so it is answered here; negative zero also gives "0",
    // without a sign.
    if (x == 0)
        return "0";
    Digits15 r = RoundTo15(std::fabs(x));
    std::string_view digits(r.digits);
    // One digit must stay, so that a value like 1000 keeps its "1"; the zeros removed here are put
    // back below where the notation needs them.
    while (digits.size() > 1 && digits.back() == '0')
        digits.remove_suffix(1);
    std::string out = x < 0 ? "-" : "";
    const int e = r.exponent;
    if (e >= -4 && e <= 14) {
        // For 0.05 the digits are "5" and the exponent -2, so one zero goes between "0." and the
        // digits.
        if (e < 0) {
            out += "0.";
            out.append(static_cast<size_t>(-e - 1), '0');
            out += digits;
        } else {
            // 1200 has digits "12" and exponent 3, so two zeros fill it up to four places. 1234.5
            // has digits "12345" and the point goes after the fourth.
            const size_t intLen = static_cast<size_t>(e) + 1;
            if (digits.size() <= intLen) {
                out += digits;
                out.append(intLen - digits.size(), '0');
            } else {
                out += digits.substr(0, intLen);
                out += '.';
                out += digits.substr(intLen);
            }
        }
    } else {
        // 1.5E20 comes out as "1.5E20" and 0.00001 as "1E-5"; the exponent gets no plus sign and
        // no padding.
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += fmt::format("E{}", e);
    }
    return out;
}

// Currency text: the decimal value with up to 4 fraction digits.
std::string CurrencyText(int64_t count)
{
    const bool negative = count < 0;
    // Negating in unsigned arithmetic is defined even for the smallest 64-bit count, whose
    // positive counterpart does not fit an int64_t.
    const uint64_t mag = negative ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
    std::string out = negative ? "-" : "";
    out += std::to_string(mag / 10000);
    uint64_t frac = mag % 10000;
    if (frac != 0) {
        // Padding to four digits keeps the zeros behind the point: a count of 500 gives "0500",
        // trimmed to "05", and so "0.05". The trimming loop ends because frac is not zero, so some
        // digit other than "0" is present.
        std::string f = fmt::format("{:04d}", frac);
        while (f.back() == '0')
            f.pop_back();
        out += '.';
        out += f;
    }
    return out;
}

// =====================================================================================
// Calendar
// =====================================================================================
// Day numbers count from 1899-12-30 (day 0) in the proleptic Gregorian calendar.

constexpr int64_t kDaysFrom1970 = -25569; // day number of 1970-01-01 is 25569

// Expects a month from 1 to 12 and a real day of that month; nothing is checked here. Years are
// counted from March, which puts the leap day at the end, and grouped into eras of 400 years,
// which have 146097 days each. 1970-01-01 becomes year 1969 of that count, era 4, yoe 369, doy
// 306, and ends as day 25569.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) noexcept
{
    y -= m <= 2;
    // The shift for negative years makes the division round down, so yoe stays between 0 and 399
    // before year 0 as well.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The term (153 * month + 2) / 5 gives the days before a month counted from March: 0 for
    // March, 31 for April, 61 for May.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468 - kDaysFrom1970;
}

struct CivilDate {
    int64_t year;
    unsigned month, day;
};

// The inverse of DaysFromCivil, through the same eras and March-based years. Day 0 gives era 4,
// yoe 299 and doy 304, and so 1899-12-30.
CivilDate CivilFromDays(int64_t dayNumber) noexcept
{
    const int64_t z = dayNumber + kDaysFrom1970 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Dividing doe by 365 directly would count leap days as ordinary ones and reach the next year
    // too early. The corrections take out one day per 4 years, put one back per 100, and handle
    // the last day of the era.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the previous year in the March-based count, so one year is
    // added back for them.
    return {era * 400 + yoe + (m <= 2), m, d};
}

bool IsLeapYear(int64_t y) noexcept
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned DaysInMonth(int64_t y, unsigned m) noexcept
{
    static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

struct DateTimeFields {
    int64_t year;
    unsigned month, day, hour, minute, second;
};

// Splits a date value. The integer part (towards zero) is the day and the absolute
// value of the fraction the time of day, rounded to whole milliseconds, which are then
// dropped; a time that rounds to 24:00 moves to the next day.
DateTimeFields DecodeDateTime(double d)
{
    // Day numbers must fit a 32-bit integer, as the library's date arithmetic needs.
    if (!std::isfinite(d) || !(std::fabs(d) < 2147483648.0))
        throw EXmlConvertError("Invalid floating point operation");
    // The sign belongs to the day, and the fraction's size is the time: -1.25 is day -1,
    // 1899-12-29, at 06:00, not 18:00 of the day before.
    double whole = std::trunc(d);
    int64_t day = static_cast<int64_t>(whole);
    // Rounding to milliseconds first absorbs the binary error of fractions of a day; cutting
    // straight to seconds could turn a stored 10:00:00 into 09:59:59.
    int64_t ms = std::llround(std::fabs(d - whole) * 86400000.0);
    // A fraction such as 0.999999999 rounds to the full 86400000 milliseconds, which would
    // otherwise print as hour 24. So 1.999999999 becomes day 2 at 00:00:00.
    if (ms >= 86400000) {
        ms -= 86400000;
        ++day;
    }
    CivilDate c = CivilFromDays(day);
    const auto secs = static_cast<unsigned>(ms / 1000);
    return {c.year, c.month, c.day, secs / 3600, secs / 60 % 60, secs % 60};
}

bool IsValidDateTime(int64_t y, int64_t mo, int64_t d, int64_t h, int64_t mi, int64_t s) noexcept
{
    // The month is tested before DaysInMonth uses it as an array index; the order of these
    // conditions must stay. The years 1 to 9999 also keep the later day count small.
    return y >= 1 && y <= 9999 && mo >= 1 && mo <= 12 && d >= 1 &&
           d <= DaysInMonth(y, static_cast<unsigned>(mo)) && h >= 0 && h < 24 && mi >= 0 && mi < 60 &&
           s >= 0 && s < 60;
}

// A valid combination as a date value; before day 0 the time counts towards the past.
double EncodeDateTime(int64_t y, int64_t mo, int64_t d, int64_t h, int64_t mi, int64_t s) noexcept
{
    const double date = static_cast<double>(
        DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)));
    // 1899-12-29 06:00:00 is day -1 with a quarter day and gives -1.25, which DecodeDateTime
    // splits into the same fields again. Adding the time instead would give -0.75, which reads as
    // a time on day 0.
    const double time = static_cast<double>(h * 3600 + mi * 60 + s) / 86400.0;
    return date < 0 ? date - time : date + time;
}

// The general conversions' date text: "yyyy-mm-dd hh:nn:ss".
std::string GeneralDateText(double d)
{
    DateTimeFields f = DecodeDateTime(d);
    return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", f.year, f.month, f.day, f.hour,
                       f.minute, f.second);
}

// Reads "yyyy-mm-dd", optionally followed by " hh:nn" or " hh:nn:ss", blanks around.
std::optional<double> ParseGeneralDate(std::string_view text) noexcept
{
    std::string_view s = TrimSpacesAndTabs(text);
    size_t i = 0;
    // Reads one to nine digits, which fit easily, and fails when a tenth follows. The number of
    // digits is not fixed, so "2024-1-5" is as good as "2024-01-05".
    auto number = [&](int64_t& out) {
        size_t n = 0;
        out = 0;
        while (i < s.size() && IsDigit(s[i]) && n < 9) {
            out = out * 10 + (s[i] - '0');
            ++i;
            ++n;
        }
        return n > 0 && !(i < s.size() && IsDigit(s[i]));
    };
    auto expect = [&](char c) {
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    };
    int64_t y, mo, d, h = 0, mi = 0, sec = 0;
    if (!number(y) || !expect('-') || !number(mo) || !expect('-') || !number(d))
        return std::nullopt;
    // A date alone means midnight. Once anything follows the day, hours and minutes are both
    // needed, and a ":" after the minutes needs seconds behind it, so "2024-01-05 12:30:" fails.
    if (i < s.size()) {
        if (!expect(' ') || !number(h) || !expect(':') || !number(mi))
            return std::nullopt;
        if (i < s.size() && (!expect(':') || !number(sec)))
            return std::nullopt;
        if (i != s.size())
            return std::nullopt;
    }
    if (!IsValidDateTime(y, mo, d, h, mi, sec))
        return std::nullopt;
    return EncodeDateTime(y, mo, d, h, mi, sec);
}

// =====================================================================================
// Base64
// =====================================================================================

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Does not tell a real "A" from a foreign character, as both give 0; Base64Decode therefore looks
// for "=" itself.
uint32_t Base64Value(char c) noexcept
{
    if (c >= 'A' && c <= 'Z')
        return static_cast<uint32_t>(c - 'A');
    if (c >= 'a' && c <= 'z')
        return static_cast<uint32_t>(c - 'a' + 26);
    if (c >= '0' && c <= '9')
        return static_cast<uint32_t>(c - '0' + 52);
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return 0; // "=" and every character outside the alphabet
}

// =====================================================================================
// Kind names
// =====================================================================================

#define ZORXML_KIND_NAMES(X)                                                                       \
    X(0x0000, "Empty") X(0x0001, "Null") X(0x0002, "Smallint") X(0x0003, "Integer")                \
    X(0x0004, "Single") X(0x0005, "Double") X(0x0006, "Currency") X(0x0007, "Date")                \
    X(0x0008, "OleStr") X(0x0009, "Dispatch") X(0x000A, "Error") X(0x000B, "Boolean")              \
    X(0x000C, "Variant") X(0x000D, "Unknown") X(0x000E, "Decimal") X(0x0010, "ShortInt")           \
    X(0x0011, "Byte") X(0x0012, "Word") X(0x0013, "LongWord") X(0x0014, "Int64")                   \
    X(0x0015, "UInt64") X(0x0048, "StrArg") X(0x0100, "String") X(0x0101, "Any")                   \
    X(0x0102, "UnicodeString")

// Bits set on top of a base code. KindName lists its table once plain and once with each bit, so
// 0x2011 is "Array Byte"; a code with both bits matches no entry and gives "Unknown".
constexpr uint16_t kArrayFlag = 0x2000;
constexpr uint16_t kByRefFlag = 0x4000;

} // namespace

// =====================================================================================
// TXmlValue
// =====================================================================================

static_assert(sizeof(TXmlValue) == 16);

// The members are copied first, which is all that plain numbers and inline strings need. A value
// with a block gets a heap block of its own, even when the source's block is in a pool, so the
// copy does not depend on that pool.
TXmlValue::TXmlValue(const TXmlValue& other) : m_kind(other.m_kind), m_aux(other.m_aux), m_u(other.m_u)
{
    if (other.HasBlock()) {
        const bool pooled = other.IsPooledString();
        const size_t count = pooled ? other.PooledBlockSize() : BlockCount(other.m_u.block);
        const void* data = pooled ? other.m_u.block : BlockData<char>(other.m_u.block);
        // A pooled String keeps its negated length here. Left in the copy, it would send the heap
        // block back to the pool when freed. For a byte array the field is the low bound and must
        // be kept.
        if (m_kind == varString)
            m_aux = 0; // the copy is a heap block
        m_u.block = nullptr;
        m_u.block = NewBlock(data, count, ElemSize(m_kind));
    }
}

// Makes the copy first and swaps it in, so a failing allocation leaves this value as it was. The
// old payload goes away with the temporary.
TXmlValue& TXmlValue::operator=(const TXmlValue& other)
{
    if (this != &other) {
        TXmlValue copy(other);
        Swap(copy);
    }
    return *this;
}

// Takes over the block instead of copying it, so a pooled String stays in its pool, unlike after a
// copy. The source must be emptied, or both values would free the same block.
TXmlValue& TXmlValue::operator=(TXmlValue&& other) noexcept
{
    if (this != &other) {
        Release();
        m_kind = other.m_kind;
        m_aux = other.m_aux;
        m_u = other.m_u;
        other.m_kind = varEmpty;
        other.m_aux = 0;
        other.m_u.i = 0;
    }
    return *this;
}

// Expects a value that has a block, and leaves the pointer in place; Release resets it. A pool
// block carries no count, so its size is passed along from the auxiliary field.
void TXmlValue::FreeBlock() noexcept
{
    if (IsPooledString())
        TXmlPool::Free(m_u.block, PooledBlockSize());
    else
        ::operator delete(m_u.block);
}

void TXmlValue::Release() noexcept
{
    // The block is freed while kind and auxiliary field are still set, because they tell a pool
    // block from a heap block. Afterwards the value is Empty, so another call has nothing to free.
    if (HasBlock())
        FreeBlock();
    m_kind = varEmpty;
    m_aux = 0;
    m_u.i = 0;
}

// Exchanging the raw fields is enough: inline characters travel inside the union, and blocks
// change owner without being copied.
void TXmlValue::Swap(TXmlValue& other) noexcept
{
    std::swap(m_kind, other.m_kind);
    std::swap(m_aux, other.m_aux);
    std::swap(m_u, other.m_u);
}

TXmlValue::TXmlValue(std::string_view text) : TXmlValue(String(text)) {}
TXmlValue::TXmlValue(const std::string& text) : TXmlValue(String(text)) {}
// A null pointer gives an empty String, not an Empty value, so its kind is still varString.
TXmlValue::TXmlValue(const char* text) : TXmlValue(String(text ? std::string_view(text) : std::string_view())) {}
TXmlValue::TXmlValue(int32_t v) noexcept : m_kind(varInteger) { m_u.i = v; }
TXmlValue::TXmlValue(double v) noexcept : m_kind(varDouble) { m_u.d = v; }
// True is stored as sixteen set bits, which AsInt64Raw reads back as -1.
TXmlValue::TXmlValue(bool v) noexcept : m_kind(varBoolean) { m_u.i = v ? 0xFFFF : 0; }

TXmlValue TXmlValue::Null() noexcept { return Other(varNull); }

TXmlValue TXmlValue::Smallint(int16_t v) noexcept { return WithInteger(varSmallint, v); }

TXmlValue TXmlValue::Integer(int32_t v) noexcept { return TXmlValue(v); }

TXmlValue TXmlValue::Single(float v) noexcept
{
    TXmlValue r = Other(varSingle);
    r.m_u.f = v;
    return r;
}

TXmlValue TXmlValue::Double(double v) noexcept { return TXmlValue(v); }

// The argument is the count itself: 12500 stands for 1.25.
TXmlValue TXmlValue::Currency(int64_t tenThousandths) noexcept { return WithInteger(varCurrency, tenThousandths); }

TXmlValue TXmlValue::Date(double days) noexcept
{
    TXmlValue r = Other(varDate);
    r.m_u.d = days;
    return r;
}

TXmlValue TXmlValue::OleStr(std::u16string_view text)
{
    TXmlValue r;
    // The kind is set after the block exists, so if the allocation throws, the value being unwound
    // is still Empty.
    r.m_u.block = NewBlock(text.data(), text.size(), sizeof(char16_t));
    r.m_kind = varOleStr;
    return r;
}

TXmlValue TXmlValue::Boolean(bool v) noexcept { return TXmlValue(v); }

// Keeps the payload as given, so 1 stays 1 when read raw. The conversions treat every non-zero
// payload as true.
TXmlValue TXmlValue::BooleanRaw(uint16_t payload) noexcept { return WithInteger(varBoolean, payload); }

TXmlValue TXmlValue::ShortInt(int8_t v) noexcept { return WithInteger(varShortInt, v); }

TXmlValue TXmlValue::Byte(uint8_t v) noexcept { return WithInteger(varByte, v); }

TXmlValue TXmlValue::Word(uint16_t v) noexcept { return WithInteger(varWord, v); }

TXmlValue TXmlValue::LongWord(uint32_t v) noexcept { return WithInteger(varLongWord, v); }

TXmlValue TXmlValue::Int64(int64_t v) noexcept { return WithInteger(varInt64, v); }

TXmlValue TXmlValue::String(std::string_view text)
{
    TXmlValue r;
    // Short texts are stored in the union, with their length as a positive auxiliary number. The
    // empty text is excluded, since length 0 would look like a block; it takes the path below and
    // gets a null block with auxiliary 0.
    if (!text.empty() && text.size() <= kInlineString) {
        std::memcpy(&r.m_u, text.data(), text.size());
        r.m_kind = varString;
        r.m_aux = static_cast<int32_t>(text.size());
        return r;
    }
    r.m_u.block = NewBlock(text.data(), text.size(), 1);
    r.m_kind = varString;
    return r;
}

TXmlValue TXmlValue::String(std::string_view text, TXmlPool& pool)
{
    // Short texts stay inline and need no pool, and sizes the pool does not take become ordinary
    // heap strings, so callers need not choose.
    if (text.size() <= kInlineString || !TXmlPool::Fits(text.size()))
        return String(text);
    TXmlValue r;
    r.m_u.block = NewPooledBlock(text.data(), text.size(), pool);
    r.m_kind = varString;
    // The negated length both marks the block as pooled and records its size: a pooled text of 40
    // bytes has -40. Heap strings have 0 and inline strings a positive length.
    r.m_aux = -static_cast<int32_t>(text.size());
    return r;
}

// The low bound is carried along for the caller and does not change how the bytes are stored or
// counted.
TXmlValue TXmlValue::ByteArray(const void* data, size_t count, int32_t lowBound)
{
    TXmlValue r;
    r.m_u.block = NewBlock(data, count, 1);
    r.m_kind = varByteArray;
    r.m_aux = lowBound;
    return r;
}

TXmlValue TXmlValue::Other(uint16_t typeCode) noexcept
{
    TXmlValue r;
    r.m_kind = typeCode;
    return r;
}

TXmlValue TXmlValue::WithInteger(uint16_t kind, int64_t payload) noexcept
{
    TXmlValue r = Other(kind);
    r.m_u.i = payload;
    return r;
}

// Returns the stored payload without converting it: Currency gives its count of ten-thousandths,
// and kinds without an integer payload give 0. Check the kind first, as 0 may also be a real
// value.
int64_t TXmlValue::AsInt64Raw() const noexcept
{
    switch (m_kind) {
    case varBoolean:
        // The payload is 16 bits wide and is sign-extended, so 0xFFFF gives -1. LongWord needs no
        // such step, because its value was widened as an unsigned number when stored.
        return static_cast<int16_t>(static_cast<uint16_t>(m_u.i));
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64: case varCurrency:
        return m_u.i;
    default:
        return 0;
    }
}

// Integer and Currency kinds give 0 here, not their value; VarToDouble is the function that
// converts.
double TXmlValue::AsDoubleRaw() const noexcept
{
    switch (m_kind) {
    case varSingle:
        return m_u.f;
    case varDouble: case varDate:
        return m_u.d;
    default:
        return 0;
    }
}

std::string_view TXmlValue::StrRaw() const noexcept
{
    if (m_kind != varString)
        return {};
    // This test must come before the union is looked at as a pointer, since the characters of an
    // inline string occupy the same bytes. The view then points into the value itself and ends
    // when the value is changed, moved or destroyed.
    if (IsInlineString())
        return {reinterpret_cast<const char*>(&m_u), static_cast<size_t>(m_aux)};
    if (!m_u.block)
        return {};
    if (IsPooledString())
        return {static_cast<const char*>(m_u.block), PooledBlockSize()};
    return {BlockData<char>(m_u.block), BlockCount(m_u.block)};
}

std::u16string_view TXmlValue::OleStrRaw() const noexcept
{
    if (m_kind != varOleStr || !m_u.block)
        return {};
    return {BlockData<char16_t>(m_u.block), BlockCount(m_u.block)};
}

const uint8_t* TXmlValue::BytesData() const noexcept
{
    return m_kind == varByteArray ? BlockData<uint8_t>(m_u.block) : nullptr;
}

size_t TXmlValue::BytesCount() const noexcept
{
    return m_kind == varByteArray ? BlockCount(m_u.block) : 0;
}

int32_t TXmlValue::BytesLowBound() const noexcept
{
    return m_kind == varByteArray ? m_aux : 0;
}

// =====================================================================================
// The library's own text forms
// =====================================================================================

std::string ValueToText(const TXmlValue& value)
{
    switch (value.Kind()) {
    case varEmpty:
        return {};
    case varNull:
        return "{{null}}";
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64:
        return std::to_string(value.AsInt64Raw());
    case varSingle: case varDouble:
        return FloatToText(value.AsDoubleRaw());
    case varCurrency:
        // A count of 12500 becomes 1.25 and is written as "1.25000000000000E+0000".
        return FloatToText(static_cast<double>(value.AsInt64Raw()) / 10000.0);
    case varDate:
        return DateTimeToText(value.AsDoubleRaw());
    case varOleStr:
        // The text ends at the first NUL here, while VarToText keeps the whole string.
        return Utf16ToUtf8(value.OleStrRaw(), true);
    case varBoolean:
        return value.AsInt64Raw() != 0 ? "1" : "0";
    case varString:
        return std::string(value.StrRaw());
    case varByteArray:
        return Base64Encode(value.BytesData(), value.BytesCount(), 0);
    default:
        // The kinds left over have no text form in VarToText either, so this ends in its
        // EXmlConvertError.
        return VarToText(value);
    }
}

std::string FloatToText(double x)
{
    if (std::isnan(x))
        return "Nan";
    if (std::isinf(x))
        return x > 0 ? "Inf" : "-Inf";
    // The form has a fixed width apart from the sign: 15 digits and a four-digit exponent. -0.001
    // gives "-1.00000000000000E-0003". Zero needs no case of its own, and negative zero is written
    // without a sign.
    Digits15 r = RoundTo15(std::fabs(x));
    std::string out;
    out.reserve(24);
    if (x < 0)
        out += '-';
    out += r.digits[0];
    out += '.';
    out.append(r.digits + 1, 14);
    out += fmt::format("E{}{:04d}", r.exponent < 0 ? '-' : '+', std::abs(r.exponent));
    return out;
}

std::string DateTimeToText(double d)
{
    // The time uses "-" as its separator as well, as in "2024-01-05T06-30-00", which is the form
    // TextToDateTime reads.
    DateTimeFields f = DecodeDateTime(d);
    return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}-{:02d}-{:02d}", f.year, f.month, f.day, f.hour,
                       f.minute, f.second);
}

double TextToFloat(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    // Spaces in front of a number are skipped, but none may follow. The words below are compared
    // with the whole text, so " INF" is refused. A number too large for a double also ends in the
    // exception.
    NumResult r = ParseDecimal(text.substr(i));
    if (r.status == NumStatus::Ok)
        return r.value;
    if (EqualsIgnoringAsciiCase(text, "INF") || EqualsIgnoringAsciiCase(text, "+INF"))
        return std::numeric_limits<double>::infinity();
    if (EqualsIgnoringAsciiCase(text, "-INF"))
        return -std::numeric_limits<double>::infinity();
    if (EqualsIgnoringAsciiCase(text, "NAN"))
        return std::bit_cast<double>(uint64_t{0xFFF8000000000000});
    ThrowInvalidFloat(text);
}

double TextToDateTime(std::string_view text)
{
    // Each entry is the character expected after the field of the same index. The first field not
    // followed by its separator ends the reading and the later ones stay 0: "2024-01-05" is
    // midnight, while "2024-01" has day 0 and fails the check below.
    static constexpr char kSeparators[6] = {'-', '-', 'T', '-', '-', '-'};
    int64_t field[6] = {0, 0, 0, 0, 0, 0};
    size_t i = 0;
    for (int f = 0; f < 6; ++f) {
        const size_t start = i;
        int64_t v = 0;
        bool tooBig = false;
        while (i < text.size() && IsDigit(text[i])) {
            // Once a field exceeds 32 bits its value is no longer updated, so it cannot overflow,
            // but the remaining digits are still passed over so that the message shows the whole
            // number.
            if (!tooBig) {
                v = v * 10 + (text[i] - '0');
                tooBig = v > 2147483647;
            }
            ++i;
        }
        if (tooBig)
            ThrowInvalidInteger(text.substr(start, i - start));
        field[f] = v;
        if (i < text.size() && text[i] == kSeparators[f])
            ++i;
        else
            break;
    }
    if (!IsValidDateTime(field[0], field[1], field[2], field[3], field[4], field[5]))
        throw EXmlConvertError(fmt::format("''{}-{}-{} {}:{}:{}.0'' is not a valid date and time", field[0],
                                           field[1], field[2], field[3], field[4], field[5]));
    return EncodeDateTime(field[0], field[1], field[2], field[3], field[4], field[5]);
}

std::string Base64Encode(const void* data, size_t count, int maxLineLength)
{
    const auto* in = static_cast<const uint8_t*>(data);
    const size_t textLen = (count + 2) / 3 * 4;
    std::string plain;
    plain.reserve(textLen);
    size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        // Three bytes form 24 bits, read out as four groups of six: the bytes of "Man" give
        // "TWFu".
        const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        plain += kBase64Alphabet[v >> 18];
        plain += kBase64Alphabet[(v >> 12) & 63];
        plain += kBase64Alphabet[(v >> 6) & 63];
        plain += kBase64Alphabet[v & 63];
    }
    // One byte left over fills two characters and two bytes fill three, with zero bits at the end:
    // "M" gives "TQ==" and "Ma" gives "TWE=".
    if (count - i == 1) {
        const uint32_t v = uint32_t{in[i]} << 16;
        plain += kBase64Alphabet[v >> 18];
        plain += kBase64Alphabet[(v >> 12) & 63];
        plain += "==";
    } else if (count - i == 2) {
        const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8);
        plain += kBase64Alphabet[v >> 18];
        plain += kBase64Alphabet[(v >> 12) & 63];
        plain += kBase64Alphabet[(v >> 6) & 63];
        plain += '=';
    }
    if (maxLineLength < 1 || plain.empty())
        return plain;

    // CR LF goes before the 1-based positions L, 2L+2, 3L+4, ... of the text as it grows,
    // while such a position holds a character: the first line has L-1 characters and
    // every later one L.
    const uint64_t step = static_cast<uint64_t>(maxLineLength) + 2;
    std::string out;
    out.reserve(plain.size() + 2 * (plain.size() / static_cast<size_t>(maxLineLength) + 1));
    uint64_t nextBreak = static_cast<uint64_t>(maxLineLength);
    for (char c : plain) {
        // With a length of 4, "TWFuTWFu" is split into "TWF", "uTWF" and "u". The break positions
        // count the CR LF pairs already written, which is why each step is two longer than the
        // line.
        if (out.size() + 1 == nextBreak) {
            out += "\r\n";
            nextBreak += step;
        }
        out += c;
    }
    return out;
}

std::vector<uint8_t> Base64Decode(std::string_view text)
{
    std::string chars;
    chars.reserve(text.size());
    // Drops blanks and control characters, line breaks included, so the wrapped output of
    // Base64Encode can be read. Other characters outside the alphabet stay and count as value 0.
    for (char c : text)
        if (static_cast<unsigned char>(c) > 32)
            chars += c;
    const size_t n = chars.size();
    if (n <= 3)
        return {};
    // Three bytes for each started group of four, less the padding: "TWE=" gives 3 - 1 = 2 bytes
    // and "TQ==" gives 3 - 2 = 1.
    size_t size = (n + 3) / 4 * 3;
    if (chars[n - 2] == '=')
        size -= 2;
    else if (chars[n - 1] == '=')
        size -= 1;
    // The size is settled before decoding. A position for which a short last group yields no byte
    // keeps this fill value.
    std::vector<uint8_t> out(size, 0x2A);

    // A last group with fewer than four characters acts as if "=" filled it.
    auto at = [&](size_t k) { return k < n ? chars[k] : '='; };
    for (size_t g = 0, slot = 0; slot < size; g += 4, slot += 3) {
        const char c2 = at(g + 2), c3 = at(g + 3);
        const uint32_t v = (Base64Value(at(g)) << 18) | (Base64Value(at(g + 1)) << 12) |
                           (Base64Value(c2) << 6) | Base64Value(c3);
        const size_t yield = c2 == '=' ? 1 : c3 == '=' ? 2 : 3;
        const uint8_t bytes[3] = {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                                  static_cast<uint8_t>(v)};
        // A group may yield more than the space that is left, so each write is also checked
        // against the size.
        for (size_t k = 0; k < yield && slot + k < size; ++k)
            out[slot + k] = bytes[k];
    }
    return out;
}

std::string EscapeText(std::string_view text)
{
    // Most of the work is avoided when nothing needs escaping. Apostrophes are not touched, so a
    // result placed in an attribute needs double quotes around it.
    if (text.find_first_of("\"&<>") == std::string_view::npos)
        return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    // Each source byte is looked at once, so the ampersands of the entities written here are not
    // escaped again.
    for (char c : text) {
        switch (c) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c; break;
        }
    }
    return out;
}

// =====================================================================================
// General conversions
// =====================================================================================

std::string VarToText(const TXmlValue& value)
{
    // Unlike ValueToText this has no text for Null or byte arrays, which throw, and it writes
    // numbers, dates and truth values in the general forms.
    const uint16_t kind = value.Kind();
    switch (kind) {
    case varEmpty:
        return {};
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64:
        return std::to_string(value.AsInt64Raw());
    case varSingle: case varDouble:
        return GeneralFloatText(value.AsDoubleRaw());
    case varCurrency:
        return CurrencyText(value.AsInt64Raw());
    case varDate:
        return GeneralDateText(value.AsDoubleRaw());
    case varBoolean:
        return value.AsInt64Raw() != 0 ? "True" : "False";
    case varString: case varOleStr:
        return TextOf(value);
    default:
        ThrowCannotConvert(kind, "String");
    }
}

int32_t VarToInt(const TXmlValue& value)
{
    const uint16_t kind = value.Kind();
    switch (kind) {
    case varEmpty:
        return 0;
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64: case varBoolean: {
        // A true Boolean gives -1 here, whereas the text "True" gives 1 further down. The range
        // test matters for LongWord and Int64, whose values can exceed 32 bits.
        const int64_t v = IntValue(value);
        if (v < INT32_MIN || v > INT32_MAX)
            ThrowOverflow(kind, "Integer");
        return static_cast<int32_t>(v);
    }
    case varSingle: case varDouble: case varDate: {
        auto r = DoubleToInt32(value.AsDoubleRaw());
        if (!r)
            ThrowOverflow(kind, "Integer");
        return *r;
    }
    case varCurrency: {
        const int64_t c = value.AsInt64Raw();
        int64_t q = c / 10000;
        // Rounds half to even in whole numbers, without passing through a double: 2.5 (25000)
        // gives 2, 3.5 gives 4, and -1.5 has q -1 and rem -5000 and gives -2.
        const int64_t rem = c % 10000; // same sign as c
        if (rem > 5000 || (rem == 5000 && q % 2 != 0))
            ++q;
        else if (rem < -5000 || (rem == -5000 && q % 2 != 0))
            --q;
        if (q < INT32_MIN || q > INT32_MAX)
            ThrowOverflow(kind, "Integer");
        return static_cast<int32_t>(q);
    }
    case varString: case varOleStr: {
        const std::string text = TextOf(value);
        // Decimal numbers are tried first and rounded, so "2.5" gives 2. What ParseInt32 adds
        // after that is the "$" form, and the truth words come last.
        NumResult num = ParseLocaleNumber(text);
        if (num.status == NumStatus::Ok) {
            auto r = DoubleToInt32(num.value);
            if (!r)
                ThrowOverflow(varString, "Integer");
            return *r;
        }
        if (num.status == NumStatus::Overflow)
            ThrowOverflow(varString, "Integer");
        if (auto r = ParseInt32(text))
            return *r;
        const std::string_view word = TrimSpacesAndTabs(text);
        if (EqualsIgnoringAsciiCase(word, "True"))
            return 1;
        if (EqualsIgnoringAsciiCase(word, "False"))
            return 0;
        ThrowCannotConvert(varString, "Boolean");
    }
    default:
        ThrowCannotConvert(kind, "Integer");
    }
}

bool VarToBool(const TXmlValue& value)
{
    const uint16_t kind = value.Kind();
    switch (kind) {
    case varEmpty:
        return false;
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64: case varBoolean: case varCurrency:
        // The raw payload is enough: a Currency of 0.0001 has count 1 and is true, and so is a
        // Boolean with any non-zero payload.
        return value.AsInt64Raw() != 0;
    case varSingle: case varDouble: case varDate:
        return value.AsDoubleRaw() != 0;
    case varString: case varOleStr: {
        const std::string text = TextOf(value);
        const std::string_view word = TrimSpacesAndTabs(text);
        if (EqualsIgnoringAsciiCase(word, "True"))
            return true;
        if (EqualsIgnoringAsciiCase(word, "False"))
            return false;
        // The value decides, not the spelling: "0.0" is false, and so is "1E-400", which the
        // scanner turns into zero.
        NumResult num = ParseDecimal(word);
        if (num.status == NumStatus::Ok)
            return num.value != 0;
        if (num.status == NumStatus::Overflow)
            return true; // a number too large for a double is still non-zero
        ThrowCannotConvert(varString, "Boolean");
    }
    default:
        ThrowCannotConvert(kind, "Boolean");
    }
}

double VarToDouble(const TXmlValue& value)
{
    const uint16_t kind = value.Kind();
    switch (kind) {
    case varEmpty:
        return 0;
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64: case varBoolean:
        // True gives -1. Int64 values beyond 53 bits are rounded to the nearest double.
        return static_cast<double>(IntValue(value));
    case varCurrency:
        return static_cast<double>(value.AsInt64Raw()) / 10000.0;
    case varSingle: case varDouble: case varDate:
        return value.AsDoubleRaw();
    case varString: case varOleStr: {
        // Text must be a number here; the "$" form and the words "True" and "False", which
        // VarToInt accepts, throw.
        NumResult num = ParseLocaleNumber(TextOf(value));
        if (num.status == NumStatus::Ok)
            return num.value;
        if (num.status == NumStatus::Overflow)
            ThrowOverflow(varString, "Double");
        ThrowCannotConvert(varString, "Double");
    }
    default:
        ThrowCannotConvert(kind, "Double");
    }
}

double VarToDate(const TXmlValue& value)
{
    const uint16_t kind = value.Kind();
    switch (kind) {
    case varString: case varOleStr:
        // Text must have the date form, so "45000" throws although the number 45000 is accepted as
        // a day count.
        if (auto d = ParseGeneralDate(TextOf(value)))
            return *d;
        ThrowCannotConvert(varString, "Date");
    case varNull:
        ThrowCannotConvert(kind, "Date");
    default:
        // Numbers are taken as day counts, so Empty gives day 0, 1899-12-30, and a true Boolean
        // day -1.
        if (kind == varEmpty || IsNumericKind(kind) || kind == varDate)
            return VarToDouble(value);
        ThrowCannotConvert(kind, "Date");
    }
}

namespace {

// Comparison of two numeric values (Date counts as numeric here) by their values.
bool NumbersEqual(const TXmlValue& a, const TXmlValue& b) noexcept
{
    // Comparing as 64-bit integers is exact. A true Boolean counts as -1 and therefore equals the
    // integer -1, not 1.
    if (IsIntegerKind(a.Kind()) && IsIntegerKind(b.Kind()))
        return IntValue(a) == IntValue(b);
    if (a.Kind() == varCurrency && b.Kind() == varCurrency)
        return a.AsInt64Raw() == b.AsInt64Raw();
    // A long double holds every 64-bit integer and every double exactly.
    auto wide = [](const TXmlValue& v) -> long double {
        if (IsIntegerKind(v.Kind()))
            return static_cast<long double>(IntValue(v));
        if (v.Kind() == varCurrency)
            return static_cast<long double>(v.AsInt64Raw()) / 10000.0L;
        return static_cast<long double>(v.AsDoubleRaw());
    };
    return wide(a) == wide(b);
}

bool IsComparableNumber(uint16_t kind) noexcept
{
    return IsNumericKind(kind) || kind == varDate;
}

// A text compared with a number: a number text, or against a Date also a date text.
TXmlValue TextAsNumber(const TXmlValue& text, uint16_t otherKind)
{
    // Against a Date, number text is tried first and compared as a day count; other text must be a
    // date. If it is neither, the conversion throws, which VarEquals treats as unequal.
    if (otherKind == varDate) {
        NumResult num = ParseLocaleNumber(TextOf(text));
        if (num.status != NumStatus::Ok)
            return TXmlValue(VarToDate(text));
    }
    return TXmlValue(VarToDouble(text));
}

} // namespace

bool VarEquals(const TXmlValue& a, const TXmlValue& b) noexcept
{
    const uint16_t ka = a.Kind(), kb = b.Kind();
    // Relies on Empty and Null having the two lowest codes. Each equals just its own kind, so
    // Empty equals neither an empty String nor 0.
    if (ka <= varNull || kb <= varNull)
        return ka == kb;
    // The function is noexcept, so an exception from a conversion or an allocation must be caught
    // here or the program would end.
    try {
        if (IsTextKind(ka) && IsTextKind(kb)) {
            // Two Strings are compared in place. As soon as an OleStr takes part, both sides are
            // turned into UTF-8 first.
            if (ka == varString && kb == varString)
                return a.StrRaw() == b.StrRaw();
            return TextOf(a) == TextOf(b);
        }
        if (IsComparableNumber(ka) && IsComparableNumber(kb))
            return NumbersEqual(a, b);
        if (IsTextKind(ka) && IsComparableNumber(kb))
            return NumbersEqual(TextAsNumber(a, kb), b);
        if (IsComparableNumber(ka) && IsTextKind(kb))
            return NumbersEqual(a, TextAsNumber(b, ka));
    } catch (...) {
        // A comparison that fails counts as unequal.
    }
    // Kinds that are neither text nor number end here, so two byte arrays with the same content
    // are unequal.
    return false;
}

TXmlValue VarAdd(const TXmlValue& a, const TXmlValue& b)
{
    const uint16_t ka = a.Kind(), kb = b.Kind();
    // Null wins over everything else and is tested first, even against kinds that could not be
    // added.
    if (ka == varNull || kb == varNull)
        return TXmlValue::Null();
    if (ka == varEmpty && kb == varEmpty)
        return {};
    const bool textA = IsTextKind(ka) || ka == varEmpty;
    const bool textB = IsTextKind(kb) || kb == varEmpty;
    // Empty joins as an empty text, and the result is a String even when both sides are OleStr.
    if (textA && textB)
        return TXmlValue::String(TextOf(a) + TextOf(b));
    // Text with a number would need the text as a number; the joining use of this
    // addition never gets that far.
    if (IsTextKind(ka) && IsComparableNumber(kb))
        ThrowCannotConvert(ka, "Double");
    if (IsTextKind(kb) && IsComparableNumber(ka))
        ThrowCannotConvert(kb, "Double");
    // Reached by two numbers as well, and by Empty with a number: this addition joins texts and
    // does no arithmetic.
    throw EXmlConvertError("Invalid variant operation");
}

int32_t StrToInt(std::string_view text)
{
    // Stricter than VarToInt: "12.5" and "True" are refused, while "$1F" and leading spaces are
    // accepted.
    if (auto r = ParseInt32(text))
        return *r;
    ThrowInvalidInteger(text);
}

bool IsNumericKind(uint16_t kind) noexcept
{
    // Relies on the order of the kind codes. The first range ends before Date, which callers add
    // themselves where a date may count as a number.
    return (kind >= varSmallint && kind <= varCurrency) || kind == varBoolean ||
           (kind >= varShortInt && kind <= varInt64);
}

const char* KindName(uint16_t kind) noexcept
{
// The table expands into case labels, so a code listed twice would not compile. The returned texts
// are literals and stay valid for the whole run.
#define ZORXML_PLAIN(code, name) case code: return name;
#define ZORXML_ARRAY(code, name) case kArrayFlag | code: return "Array " name;
#define ZORXML_BYREF(code, name) case kByRefFlag | code: return "ByRef " name;
    switch (kind) {
        ZORXML_KIND_NAMES(ZORXML_PLAIN)
        ZORXML_KIND_NAMES(ZORXML_ARRAY)
        ZORXML_KIND_NAMES(ZORXML_BYREF)
    default:
        return "Unknown";
    }
#undef ZORXML_PLAIN
#undef ZORXML_ARRAY
#undef ZORXML_BYREF
}

} // namespace zorxml
