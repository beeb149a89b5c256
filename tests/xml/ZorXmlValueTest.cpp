// Typed values: kinds and payloads, the library's text forms, Base64 and the general
// conversions.

#include "xml/ZorXmlValue.h"
#include "ZorXmlInternal.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace zorxml {
namespace {

using Bytes = std::vector<uint8_t>;

// The negative counterparts are written with a minus sign: -kMax is the most negative double,
// because numeric_limits<double>::min() is the smallest positive normal value (about 2.2E-308),
// not the lowest one.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kMinNormal = std::numeric_limits<double>::min();
constexpr double kMinDenormal = std::numeric_limits<double>::denorm_min();

// Runs f and expects EXmlConvertError with exactly `message`.
void ExpectConvertError(const std::function<void()>& f, const std::string& message)
{
    // ADD_FAILURE records a failure and goes on, so a missing error is reported here without being
    // caught below. The specific handler must come before the catch-all, which turns a foreign
    // exception into a plain failure instead of letting it end the test.
    try {
        f();
        ADD_FAILURE() << "no error, expected: " << message;
    } catch (const EXmlConvertError& e) {
        // Because message is a std::string, this compares characters and not pointers.
        EXPECT_EQ(e.what(), message);
    } catch (...) {
        ADD_FAILURE() << "wrong exception type, expected: " << message;
    }
}

// Each char is converted to uint8_t modulo 256, so bytes from 0x80 on come out right even where
// char is signed. A literal passed here ends at its first NUL.
Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::string CannotConvert(const char* from, const char* to)
{
    // The type names are part of the text the tests compare, so they must be spelled as the
    // library spells them, for example "Array Byte" or "ByRef Integer".
    return std::string("Could not convert variant of type (") + from + ") into type (" + to + ")";
}

// =====================================================================================
// The value type
// =====================================================================================

// A value takes 16 bytes: its kind and its payload.
static_assert(sizeof(TXmlValue) == 16);

// Checks that a value reports the kind it was made with and that the raw accessors give back the
// stored payload without converting it.
TEST(XmlValue, KindsAndPayloads)
{
    EXPECT_EQ(TXmlValue().Kind(), varEmpty);
    EXPECT_TRUE(TXmlValue::Empty().IsEmpty());
    EXPECT_TRUE(TXmlValue::Null().IsNull());
    EXPECT_TRUE(TXmlValue::Null().IsEmptyOrNull());
    // An integer zero is a value of its own, so it must not pass for Empty or Null.
    EXPECT_FALSE(TXmlValue(0).IsEmptyOrNull());

    // The payloads are the stored numbers, not their meaning. Currency counts ten-thousandths, so
    // -15000 stands for -1.5. Boolean(true) stores -1, while BooleanRaw keeps the number it is
    // given, here 1.
    struct Case {
        TXmlValue value;
        uint16_t kind;
        int64_t intPayload;
    } cases[] = {
        {TXmlValue::Smallint(-32768), varSmallint, -32768},
        {TXmlValue::Integer(INT32_MIN), varInteger, INT32_MIN},
        {TXmlValue(int32_t{-7}), varInteger, -7},
        {TXmlValue::Currency(-15000), varCurrency, -15000},
        {TXmlValue::Boolean(true), varBoolean, -1},
        {TXmlValue(false), varBoolean, 0},
        {TXmlValue::BooleanRaw(1), varBoolean, 1},
        {TXmlValue::ShortInt(-128), varShortInt, -128},
        {TXmlValue::Byte(255), varByte, 255},
        {TXmlValue::Word(65535), varWord, 65535},
        {TXmlValue::LongWord(4294967295u), varLongWord, 4294967295LL},
        {TXmlValue::Int64(INT64_MIN), varInt64, INT64_MIN},
        {TXmlValue::Int64(INT64_MAX), varInt64, INT64_MAX},
    };
    // An accessor that does not fit the kind must give its neutral result, 0.0 or an empty text,
    // rather than the integer's bits read as something else.
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.Kind(), c.kind);
        EXPECT_EQ(c.value.AsInt64Raw(), c.intPayload) << "kind " << c.kind;
        EXPECT_EQ(c.value.AsDoubleRaw(), 0.0);
        EXPECT_TRUE(c.value.StrRaw().empty());
    }

    EXPECT_EQ(TXmlValue::Single(0.1f).Kind(), varSingle);
    // 0.1f widened to double is not the double 0.1, so the expected value has to take the same way
    // through float.
    EXPECT_EQ(TXmlValue::Single(0.1f).AsDoubleRaw(), static_cast<double>(0.1f));
    EXPECT_EQ(TXmlValue(2.5).Kind(), varDouble);
    EXPECT_EQ(TXmlValue::Double(-2.5).AsDoubleRaw(), -2.5);
    EXPECT_EQ(TXmlValue::Date(40000.5).Kind(), varDate);
    EXPECT_EQ(TXmlValue::Date(40000.5).AsDoubleRaw(), 40000.5);

    EXPECT_EQ(TXmlValue("abc").Kind(), varString);
    // The explicit length is needed: a plain literal would end at the NUL and lose the last
    // character.
    EXPECT_EQ(TXmlValue(std::string("a\0b", 3)).StrRaw(), std::string_view("a\0b", 3));
    // The cast gives the null pointer the type const char*, so the text constructor is the one
    // tested. The result is an empty String and not an Empty value.
    EXPECT_EQ(TXmlValue(static_cast<const char*>(nullptr)).Kind(), varString);
    EXPECT_EQ(TXmlValue(static_cast<const char*>(nullptr)).StrRaw(), "");
    EXPECT_EQ(TXmlValue::OleStr(u"h\u00e9").OleStrRaw(), u"h\u00e9");
    EXPECT_EQ(TXmlValue::OleStr(u"x").AsInt64Raw(), 0);

    const uint8_t bytes[] = {1, 2, 3};
    // The third argument is the array's lower bound. It is kept beside the data and does not
    // change the number of bytes.
    TXmlValue arr = TXmlValue::ByteArray(bytes, 3, 5);
    EXPECT_EQ(arr.Kind(), varByteArray);
    // This is an ASSERT because the memcmp below reads three bytes; with a shorter array the test
    // has to stop first.
    ASSERT_EQ(arr.BytesCount(), 3u);
    EXPECT_EQ(std::memcmp(arr.BytesData(), bytes, 3), 0);
    EXPECT_EQ(arr.BytesLowBound(), 5);
    EXPECT_EQ(TXmlValue::ByteArray(nullptr, 0).BytesCount(), 0u);

    // Kinds without a payload keep their code; payload access stays empty.
    const uint16_t otherCodes[] = {9, 13, 0x4003, 0x200C, varString, varByteArray};
    // The last two codes belong to kinds that normally carry data. The accessors and the copy must
    // therefore cope with a String or byte array kind that has no payload, so the kind alone does
    // not prove that there is one.
    for (uint16_t code : otherCodes) {
        TXmlValue v = TXmlValue::Other(code);
        EXPECT_EQ(v.Kind(), code);
        EXPECT_EQ(v.AsInt64Raw(), 0);
        EXPECT_TRUE(v.StrRaw().empty());
        EXPECT_EQ(v.BytesCount(), 0u);
        TXmlValue copy = v;
        EXPECT_EQ(copy.Kind(), code);
    }
}

// Follows a few values through copying, moving, assigning and swapping, and checks after each step
// that the kind and the payload went together and that no two values share storage.
TEST(XmlValue, CopyMoveAndSwapKeepPayloadsApart)
{
    TXmlValue s = TXmlValue::String("payload");
    TXmlValue copy = s;
    EXPECT_EQ(copy.StrRaw(), "payload");
    // Equal text is not enough: if both values pointed at the same characters, destroying or
    // changing one would damage the other.
    EXPECT_NE(copy.StrRaw().data(), s.StrRaw().data()); // its own block

    TXmlValue moved = std::move(copy);
    EXPECT_EQ(moved.StrRaw(), "payload");
    // The standard only promises an unspecified state for its own moved-from types. Here the
    // source must become Empty, so it can still be queried and assigned.
    EXPECT_TRUE(copy.IsEmpty()); // NOLINT(bugprone-use-after-move): moved-from is Empty

    const uint8_t data[] = {9, 8, 7, 6};
    TXmlValue arr = TXmlValue::ByteArray(data, 4);
    TXmlValue ole = TXmlValue::OleStr(u"wide");
    // From here on the same variable takes one kind after another. Each assignment has to give up
    // the old payload and take over the new kind with a copy of the new one.
    moved = arr;                      // String replaced by a byte array
    EXPECT_EQ(moved.BytesCount(), 4u);
    EXPECT_NE(moved.BytesData(), arr.BytesData());
    moved = ole;
    EXPECT_EQ(moved.OleStrRaw(), u"wide");
    // An assignment that released the old payload before reading the source would lose the text
    // here, since both are the same object.
    moved = moved;                    // self-assignment keeps the value
    EXPECT_EQ(moved.OleStrRaw(), u"wide");
    moved = TXmlValue(5);
    EXPECT_EQ(moved.AsInt64Raw(), 5);

    // Swapping exchanges the kinds along with the payloads, so the former String is now the byte
    // array and the other way round.
    s.Swap(arr);
    EXPECT_EQ(s.Kind(), varByteArray);
    EXPECT_EQ(arr.StrRaw(), "payload");

    // The growing vector moves its elements to new storage several times. Text number i has i
    // characters, from 0 to 99, so a mix-up of elements or a lost payload shows in the sizes.
    std::vector<TXmlValue> many;
    for (int i = 0; i < 100; ++i)
        many.push_back(TXmlValue::String(std::string(static_cast<size_t>(i), 'x')));
    std::vector<TXmlValue> copies = many;
    for (size_t i = 0; i < copies.size(); ++i)
        EXPECT_EQ(copies[i].StrRaw().size(), i);
}

TEST(XmlValue, TextsOfEveryLengthAndPlaceKeepTheirBytes)
{
    // Short texts lie in the value, longer ones in a block of the heap or of a pool; NUL
    // bytes are text like any other. Every pairing of copies, moves, swaps and
    // assignments keeps each text whole (the sanitizer build sees a block freed twice or
    // never).
    TXmlPool pool;
    // The number appended to each text makes it unique and also longer than n: n = 7 gives 8
    // characters, 8 gives 9, 100 gives 103 and 3000 gives 3004.
    std::vector<std::string> texts;
    for (size_t n : {1, 2, 7, 8, 9, 16, 100, 3000})
        texts.push_back(std::string(n, 'a') + std::to_string(n));
    // Texts made of NULs alone, one short and one of eight bytes, show whether a length is taken
    // from the stored size or wrongly from a terminator.
    texts.push_back(std::string(1, '\0'));
    texts.push_back(std::string(8, '\0'));
    texts.push_back(std::string("a\0b\0", 4));
    // Each text adds three values in a fixed order: made without the pool, made with the pool, and
    // filled in place from the pool. textOf relies on that order. The vector is declared after the
    // pool, so it is destroyed first and no value outlives the pool its block came from.
    std::vector<TXmlValue> values;
    for (const std::string& t : texts) {
        values.push_back(TXmlValue::String(t));
        values.push_back(TXmlValue::String(t, pool));
        TXmlValue read;
        // This way of storing is given at most kMaxBlockSize bytes, so longer texts are cut before
        // the call. textOf makes the same cut when it works out what to expect.
        read.InitPooledString(t.data(), std::min(t.size(), TXmlPool::kMaxBlockSize), pool);
        values.push_back(std::move(read));
    }
    // Maps an index in values back to its text. Index 5, for example, is the third value (5 % 3 =
    // 2) of text 1 (5 / 3 = 1), so it is the one limited to kMaxBlockSize bytes.
    const auto textOf = [&](size_t i) {
        const std::string& t = texts[i / 3];
        return i % 3 == 2 ? t.substr(0, TXmlPool::kMaxBlockSize) : t;
    };
    for (size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(values[i].StrRaw(), textOf(i)) << i;
        TXmlValue copy = values[i];
        EXPECT_EQ(copy.StrRaw(), textOf(i)) << i;
        // A step of 5 keeps the inner loop short and still meets all three ways of storing,
        // because 0, 5 and 10 leave the remainders 0, 2 and 1 when divided by 3.
        for (size_t j = 0; j < values.size(); j += 5) {
            TXmlValue other = values[j];
            // The old text of value j is replaced by a copy of text i. After the swap below, text
            // i sits in third and text j in other, so the final move again overwrites j with i,
            // this time by handing over the payload.
            other = copy;
            EXPECT_EQ(other.StrRaw(), textOf(i)) << i << " over " << j;
            TXmlValue third = values[j];
            third.Swap(other);
            EXPECT_EQ(third.StrRaw(), textOf(i)) << i << " swapped with " << j;
            EXPECT_EQ(other.StrRaw(), textOf(j)) << j << " swapped with " << i;
            other = std::move(third);
            EXPECT_EQ(other.StrRaw(), textOf(i)) << i << " moved over " << j;
        }
        // A String is written byte for byte, NULs included. The copy is read last, after it has
        // served as the source of all the assignments above.
        EXPECT_EQ(ValueToText(copy), textOf(i));
    }
}

// =====================================================================================
// ValueToText
// =====================================================================================

TEST(XmlValueText, ValueToTextByKind)
{
    // The three bytes are 24 bits, read as the 6-bit groups 19, 22, 5 and 46, which are the Base64
    // letters T, W, F and u.
    const uint8_t man[] = {0x4D, 0x61, 0x6E};
    // Sixty bytes become 80 Base64 characters, more than the customary 76 per line, so a line
    // break inserted by default would show up.
    const uint8_t many[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                            20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37,
                            38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55,
                            56, 57, 58, 59};
    // Null has a text of its own and so stays distinct from Empty. A Boolean writes 1 for any
    // payload other than 0. Single and Currency use the same 15-digit form as Double: Currency(-1)
    // is -0.0001. An OleStr ends at its first NUL, and a surrogate without its partner is written
    // as U+FFFD.
    struct Case {
        TXmlValue value;
        std::string text;
    } cases[] = {
        {TXmlValue(), ""},
        {TXmlValue::Null(), "{{null}}"},
        {TXmlValue(true), "1"},
        {TXmlValue(false), "0"},
        {TXmlValue::BooleanRaw(2), "1"},
        {TXmlValue(-7), "-7"},
        {TXmlValue::Smallint(-32768), "-32768"},
        {TXmlValue::ShortInt(-5), "-5"},
        {TXmlValue::Byte(200), "200"},
        {TXmlValue::Word(65535), "65535"},
        {TXmlValue::LongWord(4294967295u), "4294967295"},
        {TXmlValue::Int64(INT64_MIN), "-9223372036854775808"},
        {TXmlValue(1.5), "1.50000000000000E+0000"},
        {TXmlValue::Single(0.5f), "5.00000000000000E-0001"},
        {TXmlValue::Currency(15000), "1.50000000000000E+0000"},
        {TXmlValue::Currency(-1), "-1.00000000000000E-0004"},
        {TXmlValue::Date(40000.5), "2009-07-06T12-00-00"},
        {TXmlValue::String("a<b & \"c\""), "a<b & \"c\""},
        {TXmlValue::OleStr(u"h\u00e9\u4e2d"), "h\xC3\xA9\xE4\xB8\xAD"},
        {TXmlValue::OleStr(std::u16string_view(u"ab\0cd", 5)), "ab"},
        {TXmlValue::OleStr(u"\U0001F600"), "\xF0\x9F\x98\x80"},
        {TXmlValue::OleStr(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx"},
        {TXmlValue::ByteArray(man, 3), "TWFu"},
        {TXmlValue::ByteArray(many, sizeof many), Base64Encode(many, sizeof many, 0)},
        {TXmlValue::ByteArray(nullptr, 0), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ValueToText(c.value), c.text) << "kind " << c.value.Kind();
    // A check that does not depend on Base64Encode, which supplied the expected text above: the
    // result has to be one line.
    EXPECT_EQ(ValueToText(TXmlValue::ByteArray(many, sizeof many)).find('\r'), std::string::npos);

    // Other kinds go to the general conversion, which raises for them.
    ExpectConvertError([] { ValueToText(TXmlValue::Other(13)); }, CannotConvert("Unknown", "String"));
    // A kind that has no text form is an error and not an empty text. The message names the kind,
    // here with the by-reference part spelled out.
    ExpectConvertError([] { ValueToText(TXmlValue::Other(0x4003)); },
                       CannotConvert("ByRef Integer", "String"));
}

// =====================================================================================
// FloatToText and TextToFloat
// =====================================================================================

TEST(XmlValueText, FloatToText)
{
    // The form is fixed: one digit, 14 decimals, and an exponent with a sign and at least four
    // digits. The signs of minus zero and of NaN are dropped. kMax is rounded up to ...232E+0308,
    // which is more than a double can hold, so TextToFloat has to take that text specially.
    struct Case {
        double x;
        const char* text;
    } cases[] = {
        {1.5, "1.50000000000000E+0000"},
        {-0.25, "-2.50000000000000E-0001"},
        {12345.678, "1.23456780000000E+0004"},
        {0.0, "0.00000000000000E+0000"},
        {-0.0, "0.00000000000000E+0000"},
        {1e300, "1.00000000000000E+0300"},
        {1e-300, "1.00000000000000E-0300"},
        {0.1, "1.00000000000000E-0001"},
        {1.0 / 3.0, "3.33333333333333E-0001"},
        {2.0 / 3.0, "6.66666666666667E-0001"},
        {999999.9999999999, "1.00000000000000E+0006"}, // rounding carries into the exponent
        {123456789012345678.0, "1.23456789012346E+0017"},
        {kMax, "1.79769313486232E+0308"},
        {-kMax, "-1.79769313486232E+0308"},
        {kMinNormal, "2.22507385850720E-0308"},
        {kMinDenormal, "4.94065645841247E-0324"},
        {kInf, "Inf"},
        {-kInf, "-Inf"},
        {kNaN, "Nan"},
        {-kNaN, "Nan"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FloatToText(c.x), c.text) << c.x;
}

TEST(XmlValueText, TextToFloatAccepts)
{
    // Leading spaces are skipped before a number, and either side of the point may be empty as
    // long as there is a digit. A value too small for a double becomes 0. The text that
    // FloatToText writes for kMax lies beyond the range, yet it must read back as kMax. The names
    // of the infinities are read without regard to case.
    struct Case {
        const char* text;
        double x;
    } cases[] = {
        {"1.50000000000000E+0000", 1.5},
        {"  2.5", 2.5},
        {"-2.5", -2.5},
        {"+2.5", 2.5},
        {"3", 3.0},
        {"3.", 3.0},
        {".5", 0.5},
        {"1e3", 1000.0},
        {"1E-0003", 0.001},
        {"-1.5e+2", -150.0},
        {"0000000000000000000000000000012", 12.0},
        {"1e-400", 0.0},
        {"1.79769313486232E+0308", kMax}, // the largest double as written
        {"-1.79769313486232E+0308", -kMax},
        {"4.94065645841247E-0324", kMinDenormal},
        {"inf", kInf},
        {"+Inf", kInf},
        {"INF", kInf},
        {"+INF", kInf},
        {"-inf", -kInf},
        {"-INF", -kInf},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextToFloat(c.text), c.x) << c.text;

    // Zero and minus zero compare equal, so the loop above could not see a lost sign. It must
    // survive both a written zero and a value that underflows to zero.
    EXPECT_TRUE(std::signbit(TextToFloat("-0")));
    EXPECT_TRUE(std::signbit(TextToFloat("-1e-999")));
    for (const char* nan : {"nan", "NAN", "Nan"}) {
        double x = TextToFloat(nan);
        EXPECT_TRUE(std::isnan(x));
        // NaN is unequal to itself, so the bits are compared instead. The result is one fixed
        // quiet NaN with its sign bit set, whatever the case of the letters.
        EXPECT_EQ(std::bit_cast<uint64_t>(x), 0xFFF8000000000000u);
    }
}

TEST(XmlValueText, TextToFloatRejects)
{
    // With 5000 digits the exponent fits no integer type. The reader must still tell too large,
    // which is an error, from too small, which is 0, as tinyExponent shows further down.
    const std::string hugeExponent = "1e" + std::string(5000, '9');
    const std::string hugeDigits = std::string(5000, '9');
    const std::string tinyExponent = "1e-" + std::string(5000, '9');
    // Blanks are allowed only in front of a number, and only as spaces: a tab, a trailing space or
    // a space before inf is refused. NaN takes no sign. The text ending in 233E+0308 is one unit
    // in the last place above the largest one accepted.
    const std::string cases[] = {
        "2.5 ", "1,5", "x", "", " ", "+", "-", ".", "e5", "1e", "1e+", "1.2.3", "--1", "+-1",
        "0x10", "  inf", " inf", "infinity", "-nan", "+nan", "1.79769313486233E+0308",
        "1e309", "-1e309", hugeExponent, hugeDigits, "\t1",
    };
    // The message quotes the whole text, even when it is thousands of characters long.
    for (const auto& text : cases)
        ExpectConvertError([&] { TextToFloat(text); }, "'" + text + "' is not a valid floating point value");

    // A NUL ends nothing: the text does not parse.
    EXPECT_THROW(TextToFloat(std::string("1\0", 2)), EXmlConvertError);

    // Extreme but valid texts.
    EXPECT_EQ(TextToFloat(std::string(300, '9')), 1e300);
    // The size is decided by digits and exponent together: the 1 stands in decimal place 5001, and
    // an exponent of 5000 brings it back to 0.1. Judging the exponent alone would report an
    // overflow.
    EXPECT_EQ(TextToFloat("0." + std::string(5000, '0') + "1e5000"), 0.1);
    EXPECT_EQ(TextToFloat(tinyExponent), 0.0);
    EXPECT_EQ(TextToFloat("0." + hugeDigits + "e-" + hugeDigits), 0.0);
    // A zero stays zero however large its exponent is, so this must not count as an overflow.
    EXPECT_EQ(TextToFloat("0e" + std::string(5000, '9')), 0.0);
}

// Writes a value, reads it back and writes it again. The two texts must be identical, and the
// number may differ only by what rounding to 15 digits costs.
TEST(XmlValueText, FloatTextRoundTrip)
{
    std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 0.1, 1.0 / 3.0, 123456.789, -9.87654321e-12,
                                  1e300, 1e-300, kMax, -kMax, kMinNormal, kMinDenormal,
                                  -kMinDenormal, 3 * kMinDenormal, 2.2250738585072009e-308,
                                  kInf, -kInf};
    // The fixed seed gives the same values in each run, so a failure can be repeated.
    std::mt19937_64 rng(12345);
    for (int i = 0; i < 2000; ++i) {
        // Taking random bits as a double spreads the values over the whole range of exponents,
        // which a uniform distribution of numbers would not do. The bit patterns that are infinite
        // or NaN are left out.
        double x = std::bit_cast<double>(rng());
        if (std::isfinite(x))
            values.push_back(x);
    }
    for (double x : values) {
        // Half a unit of the 15th digit is relatively largest for numbers that begin with 1: for
        // 1.00000000000000 it is 5E-15, hence the factor in the bound below. The added smallest
        // subnormal allows for rounding at the bottom of the range. Infinities need the exact
        // comparison, because their difference is NaN.
        const std::string text = FloatToText(x);
        const double back = TextToFloat(text);
        // The text has 15 significant digits: it reads back within half a unit of the
        // 15th digit, exactly for values with fewer digits, and writes the same text.
        EXPECT_EQ(FloatToText(back), text) << text;
        // Subnormals below 1E-309 carry fewer than 15 digits and read back exactly.
        if (std::isinf(x) || std::fabs(x) < 1e-309)
            EXPECT_EQ(back, x) << text;
        else
            EXPECT_LE(std::fabs(back - x), std::fabs(x) * 5e-15 + kMinDenormal) << text;
    }
    // NaN is checked apart from the list, since the comparisons in the loop would fail for it even
    // when the result is right.
    EXPECT_TRUE(std::isnan(TextToFloat(FloatToText(kNaN))));
}

// =====================================================================================
// DateTimeToText and TextToDateTime
// =====================================================================================

TEST(XmlValueText, DateTimeToText)
{
    // Day 0 is 1899-12-30. The whole part of the number selects the day and the size of the
    // fraction the time, so -1.25 is day -1 at 06:00, and -0.25 gives the same text as 0.25. The
    // last case is day -1 with a time that rounds to 24:00, which carries forward to day 0.
    struct Case {
        double d;
        const char* text;
    } cases[] = {
        {40000.5, "2009-07-06T12-00-00"},
        {0.0, "1899-12-30T00-00-00"},
        {-0.0, "1899-12-30T00-00-00"},
        {1.0, "1899-12-31T00-00-00"},
        {2.75, "1900-01-01T18-00-00"},
        {61.0, "1900-03-01T00-00-00"},
        {36585.0, "2000-02-29T00-00-00"},
        {-109512.0, "1600-02-29T00-00-00"},
        {-693593.0, "0001-01-01T00-00-00"},
        {2958465.0 + 86399.0 / 86400.0, "9999-12-31T23-59-59"},
        {2958466.0, "10000-01-01T00-00-00"},
        {40680.0 + 49507.0 / 86400.0, "2011-05-17T13-45-07"},
        {-1.25, "1899-12-29T06-00-00"}, // before day 0 the fraction is the time counted forwards
        {-0.25, "1899-12-30T06-00-00"},
        {-2.5, "1899-12-28T12-00-00"},
        {0.5 + 999.0 / 86400000.0, "1899-12-30T12-00-00"},  // milliseconds are dropped
        {0.5 - 0.4 / 86400000.0, "1899-12-30T12-00-00"},    // ... after rounding to whole ones
        {1.0 - 0.1 / 86400000.0, "1899-12-31T00-00-00"},    // 24:00 is the next day
        {-1.0 - (1.0 - 0.1 / 86400000.0), "1899-12-30T00-00-00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DateTimeToText(c.d), c.text) << c.d;

    // NaN, the infinities and numbers too large for a day count raise an error. The last one is
    // 2^31, the first whole number above the signed 32-bit range.
    for (double bad : {kNaN, kInf, -kInf, 1e300, -1e300, 2147483648.0})
        ExpectConvertError([&] { DateTimeToText(bad); }, "Invalid floating point operation");
}

// The reader takes runs of digits with "-" between them and looks for a time only after "T".
// Whatever follows the last part it understands is ignored and not reported.
TEST(XmlValueText, TextToDateTimeAccepts)
{
    const double may17 = 40680.0;
    // With colons only the hour 13 is read, and minutes and seconds stay 0. With a space in place
    // of "T" the whole time is dropped. Leading zeros do not matter, whatever their number. 49507
    // is 13 * 3600 + 45 * 60 + 7, the seconds since midnight.
    struct Case {
        const char* text;
        double d;
    } cases[] = {
        {"2011-05-17T13-45-07", may17 + 49507.0 / 86400.0},
        {"2011-05-17", may17},
        {"2011-05-17T", may17},
        {"2011-05-17T13:45:07", may17 + 13.0 / 24.0}, // ":" is not the separator
        {"2011-05-17 13-45-07", may17},
        {"2011-05-17T13-45-07-", may17 + 49507.0 / 86400.0},
        {"2011-05-17T13-45-07.123", may17 + 49507.0 / 86400.0},
        {"2011-5-7", 40670.0},
        {"0002011-0005-0017", may17},
        {"00000000000000000000000002011-05-17", may17},
        {"1899-12-30", 0.0},
        {"1899-12-29T06-00-00", -1.25},
        {"0001-01-01", -693593.0},
        {"9999-12-31T23-59-59", 2958465.0 + 86399.0 / 86400.0},
        {"2000-02-29", 36585.0},
        {"1600-02-29", -109512.0},
    };
    // The expected values come from separate floating-point sums, so a difference of a few last
    // bits is allowed.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(TextToDateTime(c.text), c.d) << c.text;
}

TEST(XmlValueText, TextToDateTimeRejects)
{
    // Parts that are absent are read as 0, and the message shows the numbers as read, without
    // padding. In "-2011-05-17" the text before the first "-" is empty, so year, month and day
    // become 0, 2011 and 5. A part beyond the 32-bit range fails earlier, with the message of the
    // integer conversion.
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"", "''0-0-0 0:0:0.0'' is not a valid date and time"},
        {"abc", "''0-0-0 0:0:0.0'' is not a valid date and time"},
        {"2011", "''2011-0-0 0:0:0.0'' is not a valid date and time"},
        {"2011-05", "''2011-5-0 0:0:0.0'' is not a valid date and time"},
        {"2011-00-17", "''2011-0-17 0:0:0.0'' is not a valid date and time"},
        {"2011-13-01", "''2011-13-1 0:0:0.0'' is not a valid date and time"},
        {"2011-04-31", "''2011-4-31 0:0:0.0'' is not a valid date and time"},
        {"1900-02-29", "''1900-2-29 0:0:0.0'' is not a valid date and time"},
        {"0000-01-01", "''0-1-1 0:0:0.0'' is not a valid date and time"},
        {"10000-01-01", "''10000-1-1 0:0:0.0'' is not a valid date and time"},
        {"2011-05-17T24-00-00", "''2011-5-17 24:0:0.0'' is not a valid date and time"},
        {"2011-05-17T13-60-00", "''2011-5-17 13:60:0.0'' is not a valid date and time"},
        {"2011-05-17T13-45-60", "''2011-5-17 13:45:60.0'' is not a valid date and time"},
        {"2147483647-01-01", "''2147483647-1-1 0:0:0.0'' is not a valid date and time"},
        {"2147483648-01-01", "'2147483648' is not a valid integer value"},
        {"2011-05-17T13-" + std::string(300, '9'), "'" + std::string(300, '9') + "' is not a valid integer value"},
        {"-2011-05-17", "''0-2011-5 0:0:0.0'' is not a valid date and time"},
    };
    for (const auto& c : cases)
        ExpectConvertError([&] { TextToDateTime(c.text); }, c.message);
}

TEST(XmlValueText, DateTimeTextRoundTrip)
{
    // These texts are already in the padded form that DateTimeToText writes; a text such as
    // "2011-5-7" would not come back unchanged.
    for (const char* text : {"2011-05-17T13-45-07", "1899-12-30T00-00-00", "1899-12-29T06-00-00",
                             "1752-09-14T23-59-59", "0001-01-01T00-00-01", "9999-12-31T23-59-59",
                             "2000-02-29T12-34-56", "1600-03-01T01-02-03"})
        EXPECT_EQ(DateTimeToText(TextToDateTime(text)), text);

    // Whole seconds from day -693593 on, other than the (-1, 0) days that the text
    // form shares with day 0, read back to the same value.
    std::mt19937 rng(7);
    // Both bounds are included: the days run from 0001-01-01 to 9999-12-31, the range the reader
    // accepts, and the seconds stop one short of midnight.
    std::uniform_int_distribution<int64_t> days(-693593, 2958465);
    std::uniform_int_distribution<int> secs(0, 86399);
    for (int i = 0; i < 2000; ++i) {
        const int64_t day = days(rng);
        const double time = secs(rng) / 86400.0;
        // Before day 0 the time is subtracted, as the format wants it: day -1 at 06:00 is -1.25.
        // As day is then at most -1, the sum cannot fall between -1 and 0, where two numbers share
        // one text.
        const double d = day < 0 ? static_cast<double>(day) - time : static_cast<double>(day) + time;
        // The tolerance is in days: 1E-9 of a day is less than a tenth of a millisecond, far below
        // the one second that the text can show.
        EXPECT_NEAR(TextToDateTime(DateTimeToText(d)), d, 1e-9) << DateTimeToText(d);
    }
}

// =====================================================================================
// Base64
// =====================================================================================

TEST(XmlValueBase64, EncodeWithoutBreaks)
{
    // The lengths cover all three remainders: one byte left over ends in "==", two end in "=", and
    // none needs no padding. The data with bytes of 0 is given with its length so that it does not
    // end at the first NUL.
    struct Case {
        std::string data;
        const char* text;
    } cases[] = {
        {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {"Man", "TWFu"},   {std::string("\xFF\xFE\xFD", 3), "//79"},
        {std::string("\0\0\0\0", 4), "AAAAAA=="},
    };
    // Zero and negative line lengths all mean no line breaks, down to the lowest int.
    for (const auto& c : cases)
        for (int noBreaks : {0, -1, INT32_MIN})
            EXPECT_EQ(Base64Encode(c.data.data(), c.data.size(), noBreaks), c.text) << c.data;
    // A null pointer is allowed when the count is 0, and a line length adds no break to an empty
    // text.
    EXPECT_EQ(Base64Encode(nullptr, 0, 4), "");
}

TEST(XmlValueBase64, EncodeLineBreaks)
{
    // CR LF before positions L, 2L+2, 3L+4, ...: a first line of L-1 characters, then
    // lines of L, a last line of one character when the text ends on such a position.
    const std::string six = "ManMan"; // "TWFuTWFu"
    // Positions count from 1 in the output, CR and LF included. With length 4 the breaks start at
    // 4 and 10, giving TWF, uTWF and u. With length 1 the first line is empty. With length 9 the
    // eight characters end before the first break is due.
    struct Case {
        std::string data;
        int lineLength;
        std::string text;
    } cases[] = {
        {six, 4, "TWF\r\nuTWF\r\nu"},
        {six, 3, "TW\r\nFuT\r\nWFu"},
        {six, 5, "TWFu\r\nTWFu"},
        {six, 8, "TWFuTWF\r\nu"},
        {six, 9, "TWFuTWFu"},
        {six, INT32_MAX, "TWFuTWFu"},
        {"M", 1, "\r\nT\r\nQ\r\n=\r\n="},
        {"M", 2, "T\r\nQ=\r\n="},
        {std::string(57, 'a'), 76, Base64Encode(std::string(57, 'a').data(), 57, 0).substr(0, 75) +
                                        "\r\n" + Base64Encode(std::string(57, 'a').data(), 57, 0).substr(75)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Base64Encode(c.data.data(), c.data.size(), c.lineLength), c.text)
            << c.data << " / " << c.lineLength;
}

TEST(XmlValueBase64, DecodeRules)
{
    // Bytes up to 32 are dropped first, and fewer than four remaining characters give nothing. In
    // "T\xC3\xA9u" the two middle bytes count as 0, so the 6-bit groups 19, 0, 0 and 46 make 4C 00
    // 2E. One literal is split after \x1F because the F that follows would otherwise belong to the
    // escape.
    struct Case {
        std::string text;
        Bytes bytes;
    } cases[] = {
        {"TW Fu\r\n", {0x4D, 0x61, 0x6E}},
        {"TQ==", {0x4D}},
        {"TWE=", {0x4D, 0x61}},
        {"QQ", {}},
        {"", {}},
        {"TWE", {}},
        {" \t\r\n\x01\x1F T W\x7F", {}},  // three characters are left
        {"\tT\x01W\x1F" "Fu", {0x4D, 0x61, 0x6E}},
        {"Zm9vYmFy", ToBytes("foobar")},
        {"Zm9vYg==", ToBytes("foob")},
        {"//79", {0xFF, 0xFE, 0xFD}},
        // Characters outside the alphabet, and "=" out of place, count as 0.
        {"!!!!", {0, 0, 0}},
        {"=AAA", {0, 0, 0}},
        {"T\xC3\xA9u", {0x4C, 0x00, 0x2E}},
        // "=" inside the text: the group yields fewer bytes, the rest of its slot is 0x2A.
        {"TQ==TWFu", {0x4D, 0x2A, 0x2A, 0x4D, 0x61, 0x6E}},
        {"TWE=TWFu", {0x4D, 0x61, 0x2A, 0x4D, 0x61, 0x6E}},
        {"TQ==TQ==", {0x4D, 0x2A, 0x2A, 0x4D}},
        {"====", {0x00}},
        {"A===", {0x00}},
        {"AA=A", {0x00}},
        // An incomplete last group acts as if "=" completed it.
        {"TWFuT", {0x4D, 0x61, 0x6E, 0x4C, 0x2A, 0x2A}},
        {"TWFuTQ", {0x4D, 0x61, 0x6E, 0x4D, 0x2A, 0x2A}},
        {"TWFuTWE", {0x4D, 0x61, 0x6E, 0x4D, 0x61, 0x2A}},
        {"TWFuT=", {0x4D, 0x61, 0x6E, 0x4C, 0x2A}},
        {"TWFu=", {0x4D, 0x61, 0x6E, 0x00, 0x2A}},
        {"TWF=u", {0x4D, 0x61, 0x2A, 0xB8}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Base64Decode(c.text), c.bytes) << c.text;
}

TEST(XmlValueBase64, HostileInputNeverReadsPastTheEnd)
{
    // Every text of up to 7 characters from a small hostile alphabet: the result size
    // follows the rule and nothing reads past the text (checked by the sanitizers).
    const char alphabet[] = {'A', '=', ' ', '/', '\x80', '\0'};
    // The length runs past one full group of four and up to one short of two, so complete groups,
    // incomplete last groups and padding at each place all occur.
    for (size_t len = 0; len <= 7; ++len) {
        // Ends up as 6 to the power len, the number of texts of this length; for length 7 that is
        // 279936.
        size_t combos = 1;
        for (size_t i = 0; i < len; ++i)
            combos *= sizeof alphabet;
        for (size_t k = 0; k < combos; ++k) {
            std::string text;
            // Reads k as a number in base 6 with its lowest digit first, so each k yields a
            // different text. For length 2, k = 8 has the digits 2 and 1 and gives a space
            // followed by "=".
            for (size_t i = 0, r = k; i < len; ++i, r /= sizeof alphabet)
                text += alphabet[r % sizeof alphabet];
            // Repeats the decoder's first step, dropping bytes up to 32. The cast matters: where
            // char is signed, 0x80 would be negative and would be dropped as well.
            std::string kept;
            for (char c : text)
                if (static_cast<unsigned char>(c) > 32)
                    kept += c;
            const auto* heap = new std::string(text); // exact-size allocation for ASan
            Bytes out = Base64Decode(std::string_view(heap->data(), heap->size()));
            delete heap;
            // Three bytes for each group of four, with an incomplete group counted as full, less
            // what the end of the kept text takes away. The second last character is looked at
            // first and costs two bytes even if the last one is no "=": "AA=A" gives one byte.
            size_t expected = 0;
            if (kept.size() > 3) {
                expected = (kept.size() + 3) / 4 * 3;
                if (kept[kept.size() - 2] == '=')
                    expected -= 2;
                else if (kept.back() == '=')
                    expected -= 1;
            }
            // An ASSERT ends the test at the first mismatch, since one wrong rule could otherwise
            // produce many thousands of messages.
            ASSERT_EQ(out.size(), expected) << "length " << len << " combination " << k;
        }
    }
}

TEST(XmlValueBase64, RoundTrips)
{
    std::mt19937 rng(2024);
    // Counts 0 to 10 include the empty input and each possible size of the last group more than
    // once.
    for (size_t count = 0; count <= 10; ++count) {
        for (int trial = 0; trial < 20; ++trial) {
            Bytes data(count);
            for (auto& b : data)
                b = static_cast<uint8_t>(rng());
            // The decoder drops CR and LF along with the other low bytes, so the text must decode
            // to the same data wherever the line length puts the breaks.
            for (int lineLength : {0, 1, 2, 3, 4, 76}) {
                const std::string text = Base64Encode(data.data(), data.size(), lineLength);
                EXPECT_EQ(Base64Decode(text), data) << count << " / " << lineLength;
                if (lineLength == 0) {
                    // Each started group of three bytes takes four characters, so 10 bytes give
                    // (10 + 2) / 3 * 4 = 16.
                    EXPECT_EQ(text.size(), (count + 2) / 3 * 4);
                }
            }
        }
    }
    // 100000 leaves a remainder of 1 when divided by 3, so the long text also ends with padding.
    Bytes big(100000);
    for (auto& b : big)
        b = static_cast<uint8_t>(rng());
    for (int lineLength : {0, 64, 76, 1000})
        EXPECT_EQ(Base64Decode(Base64Encode(big.data(), big.size(), lineLength)), big);
}

// =====================================================================================
// EscapeText
// =====================================================================================

TEST(XmlValueText, EscapeText)
{
    // Only &, <, > and the double quote are replaced; the apostrophe stays. The text is not
    // searched for existing entities: "&amp;" has its & escaped again, so that undoing the escape
    // gives back the same five characters. A NUL is passed through, and the text after it is still
    // escaped.
    struct Case {
        std::string text;
        std::string escaped;
    } cases[] = {
        {"", ""},
        {"it's", "it's"},
        {"a<b", "a&lt;b"},
        {"a>b", "a&gt;b"},
        {"\"q\"", "&quot;q&quot;"},
        {"&amp;", "&amp;amp;"},
        {"<&>\"'", "&lt;&amp;&gt;&quot;'"},
        {std::string("x\0<", 3), std::string("x\0&lt;", 6)},
        {"\xE4\xB8\xAD<", "\xE4\xB8\xAD&lt;"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeText(c.text), c.escaped) << c.text;
}

// =====================================================================================
// General conversions
// =====================================================================================

TEST(XmlValueVariant, VarToText)
{
    // This form differs from ValueToText: Booleans are words, dates have a space and colons, and
    // numbers are as short as 15 digits allow. The plain notation covers 0.0001 and 1E14, while
    // 0.00001 and 1E15 switch to an exponent. The lowest Currency keeps all its 19 digits, which a
    // way through double would lose.
    struct Case {
        TXmlValue value;
        std::string text;
    } cases[] = {
        {TXmlValue(), ""},
        {TXmlValue(-7), "-7"},
        {TXmlValue::LongWord(4294967295u), "4294967295"},
        {TXmlValue::Int64(INT64_MAX), "9223372036854775807"},
        {TXmlValue::Byte(7), "7"},
        {TXmlValue(true), "True"},
        {TXmlValue::BooleanRaw(1), "True"},
        {TXmlValue(false), "False"},
        {TXmlValue(1.5), "1.5"},
        {TXmlValue(-0.25), "-0.25"},
        {TXmlValue(0.0), "0"},
        {TXmlValue(-0.0), "0"},
        {TXmlValue(100.0), "100"},
        {TXmlValue(0.1), "0.1"},
        {TXmlValue(1.0 / 3.0), "0.333333333333333"},
        {TXmlValue(123456.789), "123456.789"},
        {TXmlValue(1e14), "100000000000000"},
        {TXmlValue(1e15), "1E15"},
        {TXmlValue(1.5e20), "1.5E20"},
        {TXmlValue(0.0001), "0.0001"},
        {TXmlValue(0.00001), "1E-5"},
        {TXmlValue(-1.5e-7), "-1.5E-7"},
        {TXmlValue(kNaN), "NAN"},
        {TXmlValue(kInf), "INF"},
        {TXmlValue(-kInf), "-INF"},
        {TXmlValue::Single(0.5f), "0.5"},
        {TXmlValue::Currency(15000), "1.5"},
        {TXmlValue::Currency(20000), "2"},
        {TXmlValue::Currency(-1), "-0.0001"},
        {TXmlValue::Currency(INT64_MIN), "-922337203685477.5808"},
        {TXmlValue::Date(40000.5), "2009-07-06 12:00:00"},
        {TXmlValue::Date(0), "1899-12-30 00:00:00"},
        {TXmlValue::String("text"), "text"},
        {TXmlValue::OleStr(u"wide \u4e2d"), "wide \xE4\xB8\xAD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VarToText(c.value), c.text) << "kind " << c.value.Kind();

    // Null and byte arrays raise here although ValueToText has a text for them. The NaN date fails
    // with the message of the date conversion, not with one about variant types.
    const uint8_t b[] = {1};
    struct Bad {
        TXmlValue value;
        std::string message;
    } bad[] = {
        {TXmlValue::Null(), CannotConvert("Null", "String")},
        {TXmlValue::ByteArray(b, 1), CannotConvert("Array Byte", "String")},
        {TXmlValue::Other(9), CannotConvert("Dispatch", "String")},
        {TXmlValue::Other(0x200C), CannotConvert("Array Variant", "String")},
        {TXmlValue::Other(0x7FFF), CannotConvert("Unknown", "String")},
        {TXmlValue::Date(kNaN), "Invalid floating point operation"},
    };
    for (const auto& c : bad)
        ExpectConvertError([&] { VarToText(c.value); }, c.message);
}

TEST(XmlValueVariant, VarToInt)
{
    // Fractions round to the nearest integer and halves to the even one, so 2.5 gives 2 and 3.5
    // gives 4. The range is tested after rounding: 2147483647.4 still fits. A true Boolean is -1
    // whatever its payload, but the word "true" is 1. Hexadecimal text is a 32-bit pattern, so
    // "$ffffffff" is -1.
    struct Case {
        TXmlValue value;
        int32_t result;
    } cases[] = {
        {TXmlValue(), 0},
        {TXmlValue::String("3"), 3},
        {TXmlValue(3), 3},
        {TXmlValue(2.5), 2}, // ties to even
        {TXmlValue(3.5), 4},
        {TXmlValue(-2.5), -2},
        {TXmlValue(-3.5), -4},
        {TXmlValue(2.4999), 2},
        {TXmlValue(-2.6), -3},
        {TXmlValue(true), -1},
        {TXmlValue::BooleanRaw(1), -1},
        {TXmlValue(false), 0},
        {TXmlValue::Single(1.5f), 2},
        {TXmlValue::Date(40000.5), 40000},
        {TXmlValue::Currency(25000), 2},
        {TXmlValue::Currency(35000), 4},
        {TXmlValue::Currency(-25000), -2},
        {TXmlValue::Currency(-35001), -4},
        {TXmlValue::Currency(24999), 2},
        {TXmlValue::Smallint(-5), -5},
        {TXmlValue::LongWord(2147483647u), INT32_MAX},
        {TXmlValue::Int64(INT32_MIN), INT32_MIN},
        {TXmlValue(2147483647.4), INT32_MAX},
        {TXmlValue(-2147483648.5), INT32_MIN},
        {TXmlValue::String(" 42 "), 42},
        {TXmlValue::String("2.5"), 2},
        {TXmlValue::String("-7.5"), -8},
        {TXmlValue::String("1e3"), 1000},
        {TXmlValue::String("$FF"), 255},
        {TXmlValue::String("$ffffffff"), -1},
        {TXmlValue::String("true"), 1},
        {TXmlValue::String("FALSE"), 0},
        {TXmlValue::OleStr(u"12"), 12},
        {TXmlValue::String("-2147483648"), INT32_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VarToInt(c.value), c.result) << ValueToText(c.value);

    const uint8_t b[] = {1};
    // Text that is neither a number nor a Boolean word is reported with Boolean as the target, not
    // Integer, and an OleStr is named String. 2147483647.5 overflows because the half rounds to
    // the even neighbour 2147483648. Numeric text that is too large is an overflow and not a
    // failed conversion.
    struct Bad {
        TXmlValue value;
        std::string message;
    } bad[] = {
        {TXmlValue::Null(), CannotConvert("Null", "Integer")},
        {TXmlValue::String(""), CannotConvert("String", "Boolean")},
        {TXmlValue::String("abc"), CannotConvert("String", "Boolean")},
        {TXmlValue::String("1,5"), CannotConvert("String", "Boolean")},
        {TXmlValue::String("$"), CannotConvert("String", "Boolean")},
        {TXmlValue::String("$123456789"), CannotConvert("String", "Boolean")},
        {TXmlValue::OleStr(u"no"), CannotConvert("String", "Boolean")},
        {TXmlValue::ByteArray(b, 1), CannotConvert("Array Byte", "Integer")},
        {TXmlValue::Other(13), CannotConvert("Unknown", "Integer")},
        {TXmlValue::LongWord(2147483648u), "Overflow while converting variant of type (LongWord) into type (Integer)"},
        {TXmlValue::Int64(INT64_MIN), "Overflow while converting variant of type (Int64) into type (Integer)"},
        {TXmlValue(2147483647.5), "Overflow while converting variant of type (Double) into type (Integer)"},
        {TXmlValue(kNaN), "Overflow while converting variant of type (Double) into type (Integer)"},
        {TXmlValue(-kInf), "Overflow while converting variant of type (Double) into type (Integer)"},
        {TXmlValue::Date(1e12), "Overflow while converting variant of type (Date) into type (Integer)"},
        {TXmlValue::Currency(INT64_MAX), "Overflow while converting variant of type (Currency) into type (Integer)"},
        {TXmlValue::String("2147483648"), "Overflow while converting variant of type (String) into type (Integer)"},
        {TXmlValue::String(std::string(400, '9')), "Overflow while converting variant of type (String) into type (Integer)"},
    };
    for (const auto& c : bad)
        ExpectConvertError([&] { VarToInt(c.value); }, c.message);
}

TEST(XmlValueVariant, VarToBool)
{
    // A number is true unless it is exactly 0, with no rounding first: 0.25 is true here although
    // VarToInt would make it 0. NaN counts as true, and so does "1e999", which VarToDouble
    // refuses. Text may be a Boolean word in any case or a number, with blanks around it.
    struct Case {
        TXmlValue value;
        bool result;
    } cases[] = {
        {TXmlValue(), false},
        {TXmlValue(true), true},
        {TXmlValue::BooleanRaw(0x8000), true},
        {TXmlValue(false), false},
        {TXmlValue(0), false},
        {TXmlValue(-3), true},
        {TXmlValue(0.0), false},
        {TXmlValue(0.25), true},
        {TXmlValue(kNaN), true},
        {TXmlValue::Currency(1), true},
        {TXmlValue::Date(0), false},
        {TXmlValue::String("True"), true},
        {TXmlValue::String("tRUE"), true},
        {TXmlValue::String("false"), false},
        {TXmlValue::String(" FALSE "), false},
        {TXmlValue::String("0"), false},
        {TXmlValue::String("2.5"), true},
        {TXmlValue::String("-0"), false},
        {TXmlValue::String("1e999"), true},
        {TXmlValue::OleStr(u"True"), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VarToBool(c.value), c.result) << ValueToText(c.value);

    // Empty converts to false, but Null and an empty String raise. Words have to match completely,
    // so "Truex" is refused.
    struct Bad {
        TXmlValue value;
        std::string message;
    } bad[] = {
        {TXmlValue::Null(), CannotConvert("Null", "Boolean")},
        {TXmlValue::String(""), CannotConvert("String", "Boolean")},
        {TXmlValue::String("yes"), CannotConvert("String", "Boolean")},
        {TXmlValue::String("Truex"), CannotConvert("String", "Boolean")},
        {TXmlValue::OleStr(u"nein"), CannotConvert("String", "Boolean")},
        {TXmlValue::ByteArray(nullptr, 0), CannotConvert("Array Byte", "Boolean")},
    };
    for (const auto& c : bad)
        ExpectConvertError([&] { VarToBool(c.value); }, c.message);
}

TEST(XmlValueVariant, VarToDoubleAndDate)
{
    // A date is a count of days held in a double, so both conversions give the same number for all
    // these kinds, including -1 for a true Boolean.
    struct Case {
        TXmlValue value;
        double result;
    } cases[] = {
        {TXmlValue(), 0.0},
        {TXmlValue(3), 3.0},
        {TXmlValue(true), -1.0},
        {TXmlValue::Currency(15000), 1.5},
        {TXmlValue::Currency(-1), -0.0001},
        {TXmlValue::Single(0.1f), static_cast<double>(0.1f)},
        {TXmlValue::Date(40000.5), 40000.5},
        {TXmlValue::LongWord(4294967295u), 4294967295.0},
        {TXmlValue::Int64(-5), -5.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VarToDouble(c.value), c.result) << ValueToText(c.value);
        EXPECT_EQ(VarToDate(c.value), c.result) << ValueToText(c.value);
    }

    // Unlike TextToFloat, the general conversion also accepts blanks after the number.
    EXPECT_EQ(VarToDouble(TXmlValue::String(" 2.5 ")), 2.5);
    EXPECT_EQ(VarToDouble(TXmlValue::OleStr(u"-1e3")), -1000.0);
    EXPECT_EQ(VarToDate(TXmlValue::String("2009-07-06 12:00:00")), 40000.5);
    EXPECT_EQ(VarToDate(TXmlValue::String("2009-07-06")), 40000.0);
    // The seconds may be left out. The day lies before day 0, so 06:00 is subtracted: -1 - 0.25 =
    // -1.25.
    EXPECT_EQ(VarToDate(TXmlValue::String("1899-12-29 06:00")), -1.25);
    // The general date text reads back.
    for (double d : {40000.5, 0.0, -1.25, 2958465.0})
        EXPECT_EQ(VarToDate(TXmlValue::String(VarToText(TXmlValue::Date(d)))), d);

    ExpectConvertError([] { VarToDouble(TXmlValue::Null()); }, CannotConvert("Null", "Double"));
    ExpectConvertError([] { VarToDouble(TXmlValue::String("abc")); }, CannotConvert("String", "Double"));
    // A well-formed number beyond the range of double is reported as an overflow, in contrast to
    // "abc" above, which cannot be converted at all.
    ExpectConvertError([] { VarToDouble(TXmlValue::String("1e999")); },
                       "Overflow while converting variant of type (String) into type (Double)");
    ExpectConvertError([] { VarToDouble(TXmlValue::Other(13)); }, CannotConvert("Unknown", "Double"));
    ExpectConvertError([] { VarToDate(TXmlValue::Null()); }, CannotConvert("Null", "Date"));
    // The form with "T" and dashes that DateTimeToText writes is refused here: the two date
    // formats are not interchangeable. Text after the time is refused too, whereas TextToDateTime
    // ignores it.
    for (const char* text : {"abc", "2011-04-31", "2011-05-17T13-45-07", "2011-05-17 25:00", "2011-05-17 "
                                                                                          "10:00:00x"})
        ExpectConvertError([&] { VarToDate(TXmlValue::String(text)); }, CannotConvert("String", "Date"));
    ExpectConvertError([] { VarToDate(TXmlValue::ByteArray(nullptr, 0)); }, CannotConvert("Array Byte", "Date"));
}

TEST(XmlValueVariant, VarEquals)
{
    const uint8_t b[] = {1, 2};
    // Integers are compared exactly: 9007199254740993 would equal 9007199254740992.0 if it were
    // first turned into a double. Text facing a number is parsed, and text that does not parse
    // makes the two unequal without an error. Date text is understood only against a Date, so
    // "2009-07-06" does not equal the integer 40000. Byte arrays are unequal even with the same
    // content.
    struct Case {
        TXmlValue a, b;
        bool equal;
    } cases[] = {
        {TXmlValue(), TXmlValue(), true},
        {TXmlValue::Null(), TXmlValue::Null(), true},
        {TXmlValue(), TXmlValue::Null(), false},
        {TXmlValue(), TXmlValue::String(""), false},
        {TXmlValue(), TXmlValue(0), false},
        {TXmlValue::Null(), TXmlValue::String(""), false},
        {TXmlValue::String("abc"), TXmlValue::String("abc"), true},
        {TXmlValue::String("abc"), TXmlValue::String("ABC"), false},
        {TXmlValue::String("abc"), TXmlValue::OleStr(u"abc"), true},
        {TXmlValue(3), TXmlValue::Byte(3), true},
        {TXmlValue(3), TXmlValue(3.0), true},
        {TXmlValue(3), TXmlValue(3.5), false},
        {TXmlValue::Currency(30000), TXmlValue(3), true},
        {TXmlValue::Currency(15000), TXmlValue(1.5), true},
        {TXmlValue(true), TXmlValue(-1), true},
        {TXmlValue::BooleanRaw(1), TXmlValue(true), true},
        {TXmlValue::Date(2.0), TXmlValue(2), true},
        {TXmlValue::Int64(INT64_MAX), TXmlValue::Int64(INT64_MAX - 1), false},
        {TXmlValue::Int64(9007199254740993LL), TXmlValue(9007199254740992.0), false},
        {TXmlValue::LongWord(4294967295u), TXmlValue(-1), false},
        {TXmlValue::String("3"), TXmlValue(3), true},
        {TXmlValue(3), TXmlValue::String(" 3.0 "), true},
        {TXmlValue::String("abc"), TXmlValue(3), false},
        {TXmlValue::String("40000.5"), TXmlValue::Date(40000.5), true},
        {TXmlValue::String("2009-07-06 12:00:00"), TXmlValue::Date(40000.5), true},
        {TXmlValue::String("2009-07-06"), TXmlValue::Date(40000.5), false},
        {TXmlValue::String("2009-07-06"), TXmlValue(40000), false},
        {TXmlValue(kNaN), TXmlValue(kNaN), false},
        {TXmlValue::ByteArray(b, 2), TXmlValue::ByteArray(b, 2), false},
        {TXmlValue::Other(13), TXmlValue::Other(13), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VarEquals(c.a, c.b), c.equal) << ValueToText(c.a) << " / " << c.a.Kind();
        // The operands are swapped because the mixed kinds could take a different path on each
        // side; the answer must not depend on the order.
        EXPECT_EQ(VarEquals(c.b, c.a), c.equal) << ValueToText(c.a) << " / " << c.a.Kind();
    }
}

TEST(XmlValueVariant, VarAdd)
{
    // Two texts are joined, and the result is a String in UTF-8 even if one side was an OleStr.
    // Empty adds nothing but leaves the other side's text as a String, while Null makes the whole
    // result Null.
    EXPECT_EQ(VarAdd(TXmlValue::String("$"), TXmlValue::String("ff")).StrRaw(), "$ff");
    EXPECT_EQ(VarAdd(TXmlValue::String("a"), TXmlValue::OleStr(u"\u00e9")).StrRaw(), "a\xC3\xA9");
    EXPECT_EQ(VarAdd(TXmlValue::String("$"), TXmlValue()).StrRaw(), "$");
    EXPECT_EQ(VarAdd(TXmlValue(), TXmlValue::String("x")).Kind(), varString);
    EXPECT_TRUE(VarAdd(TXmlValue(), TXmlValue()).IsEmpty());
    EXPECT_TRUE(VarAdd(TXmlValue::String("$"), TXmlValue::Null()).IsNull());

    // Text and a number are treated as arithmetic, not joined, so the text has to convert to
    // Double and "$" fails. The message names the kind of the operand that failed, which is why
    // the next line says OleStr.
    ExpectConvertError([] { VarAdd(TXmlValue::String("$"), TXmlValue(255)); }, CannotConvert("String", "Double"));
    ExpectConvertError([] { VarAdd(TXmlValue(1.5), TXmlValue::OleStr(u"x")); }, CannotConvert("OleStr", "Double"));
    // Two plain numbers are not added: this pair raises the same error as a text with a byte
    // array.
    ExpectConvertError([] { VarAdd(TXmlValue(1), TXmlValue(2)); }, "Invalid variant operation");
    ExpectConvertError([] { VarAdd(TXmlValue::String("$"), TXmlValue::ByteArray(nullptr, 0)); },
                       "Invalid variant operation");
}

TEST(XmlValueVariant, StrToInt)
{
    // Decimal text has to fit the signed range, but after "$" up to eight digits are taken as a
    // 32-bit pattern, so $80000000 is INT32_MIN and $FFFFFFFF is -1. Leading spaces, a plus sign
    // and any number of leading decimal zeros are accepted.
    struct Case {
        const char* text;
        int32_t value;
    } cases[] = {
        {"0", 0},
        {"42", 42},
        {"-42", -42},
        {"+7", 7},
        {"  7", 7},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"000000000000000000000000000012", 12},
        {"$0", 0},
        {"$ff", 255},
        {"$FF", 255},
        {"$7FFFFFFF", INT32_MAX},
        {"$80000000", INT32_MIN},
        {"$FFFFFFFF", -1},
        {"$0000000a", 10},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StrToInt(c.text), c.value) << c.text;

    // Stricter than VarToInt, which accepts trailing blanks, fractions, exponents and Boolean
    // words. A sign or a space after "$" is refused, and so are nine hexadecimal digits.
    const std::string bad[] = {"", " ", "-", "+", "$", "$1G", "$G", "$123456789", "$-1", "$ 1",
                               "1.5", "1e3", "12 ", "2147483648", "-2147483649", "0x10",
                               std::string(1000, '9'), "true"};
    for (const auto& text : bad)
        ExpectConvertError([&] { StrToInt(text); }, "'" + text + "' is not a valid integer value");
    EXPECT_THROW(StrToInt(std::string("1\0", 2)), EXmlConvertError);
}

// The typed getters' conversion chains, as the node model performs them.

int32_t HexOf(const TXmlValue& v) { return StrToInt(VarToText(VarAdd(TXmlValue::String("$"), v))); }

// Numeric kinds, Boolean among them, are converted directly. Other kinds go through their general
// text, which is why a Date fails: its text is no number.
double FloatOf(const TXmlValue& v)
{
    return IsNumericKind(v.Kind()) ? VarToDouble(v) : TextToFloat(VarToText(v));
}

TEST(XmlValueVariant, GetterChains)
{
    // HexOf puts "$" in front of the value and lets StrToInt read the result as hexadecimal, so
    // "ff" becomes "$ff" and then 255. The messages below therefore quote the text with its "$".
    EXPECT_EQ(HexOf(TXmlValue::String("ff")), 255);
    EXPECT_EQ(HexOf(TXmlValue::String("FFFFFFFF")), -1);
    EXPECT_EQ(HexOf(TXmlValue::OleStr(u"1a")), 26);
    ExpectConvertError([] { HexOf(TXmlValue::String("1G")); }, "'$1G' is not a valid integer value");
    ExpectConvertError([] { HexOf(TXmlValue::String("")); }, "'$' is not a valid integer value");
    ExpectConvertError([] { HexOf(TXmlValue::String("123456789")); }, "'$123456789' is not a valid integer value");
    // An integer cannot be joined to "$", so the chain already stops in VarAdd. Null passes VarAdd
    // as Null and stops one step later, when it is to become text.
    ExpectConvertError([] { HexOf(TXmlValue(255)); }, CannotConvert("String", "Double"));
    ExpectConvertError([] { HexOf(TXmlValue::Null()); }, CannotConvert("Null", "String"));

    EXPECT_TRUE(std::isnan(FloatOf(TXmlValue::String("NAN"))));
    EXPECT_EQ(FloatOf(TXmlValue::String("1.50000000000000E+0000")), 1.5);
    EXPECT_EQ(FloatOf(TXmlValue(true)), -1.0);
    EXPECT_EQ(FloatOf(TXmlValue::Currency(5)), 0.0005);
    EXPECT_EQ(FloatOf(TXmlValue(kInf)), kInf);
    ExpectConvertError([] { FloatOf(TXmlValue::Date(40000.5)); },
                       "'2009-07-06 12:00:00' is not a valid floating point value");
    ExpectConvertError([] { FloatOf(TXmlValue::String("1,5")); }, "'1,5' is not a valid floating point value");

    // What SetAttrHex stores reads back through AttrHex.
    for (int32_t v : {0, 255, 0x7FFFFFFF, -1, INT32_MIN}) {
        // Sixteen characters are enough: a 32-bit number has at most eight hexadecimal digits,
        // plus the terminating NUL.
        char hex[16];
        // %X expects an unsigned argument, hence the cast. Short numbers are padded to four digits
        // and long ones keep all of theirs: 255 gives 00FF and -1 gives FFFFFFFF, which reads back
        // as -1.
        std::snprintf(hex, sizeof hex, "%04X", static_cast<uint32_t>(v));
        EXPECT_EQ(HexOf(TXmlValue::String(hex)), v) << hex;
    }
}

} // namespace
} // namespace zorxml
