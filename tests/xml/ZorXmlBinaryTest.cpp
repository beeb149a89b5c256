// The binary XML form: primitive encodings, writers and readers, whole documents.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "HostileXml.h"
#include "ZorXmlBinary.h"
#include "ZorXmlCodePage.h"

using namespace zorxml;

namespace {

// Values come in as int so that a table can say 0xFF without a narrowing error. The string is
// built byte by byte and carries its own length, so zero bytes inside a record survive, which a
// plain literal turned into a string would cut off.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    // The cast keeps the low eight bits: 0x80 becomes the char with that bit pattern, negative
    // where char is signed.
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

// Comparisons go through this text form so that a failed expectation prints readable bytes instead
// of raw binary.
std::string Hex(std::string_view s) {
    std::string out;
    char buf[4];
    // The loop variable must be unsigned char. As a signed char 0xFF would be widened to a
    // negative int and printed as FFFFFFFF, which buf could not hold.
    for (unsigned char c : s) {
        // Four chars are just enough: two digits, the blank and the terminating zero.
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    // Drops the blank after the last byte. Empty input has to be skipped here, because pop_back on
    // an empty string is undefined.
    if (!out.empty()) out.pop_back();
    return out;
}

// The 14 signature bytes and four zero option bytes make the 18-byte header that every document
// written with options 0 begins with.
const std::string kHeader0 = std::string(kBinaryXmlSignature) + Bytes({0, 0, 0, 0});

// The bytes a writer produces after the header.
template <class F>
std::string Body(F&& write, uint32_t options = 0) {
    // The writer emits the header itself when it is constructed, so Finish returns header and body
    // together and the header has to be cut off to compare the body alone.
    TStrXmlWriter w(options);
    write(w);
    return w.Finish().substr(kBinaryXmlHeaderSize);
}

// A string reader over a header with `options` and then `body`.
std::string WithHeader(std::string_view body, uint32_t options = 0) {
    // The counterpart of Body for the reading side: it builds by hand what a reader expects to
    // find, without relying on the writer under test.
    std::string s(kBinaryXmlSignature);
    // Options are stored with the lowest byte first: 0x80000001 becomes 01 00 00 80.
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((options >> (8 * i)) & 0xFF));
    s += body;
    return s;
}

// Used for writing errors as well as reading errors. The text must match exactly, and only
// EXmlError is caught, so an exception of another type leaves this helper and fails the test by
// itself.
void ExpectReadError(const std::function<void()>& f, const char* message) {
    try {
        f();
        ADD_FAILURE() << "no error, expected: " << message;
    } catch (const EXmlError& e) {
        EXPECT_STREQ(e.what(), message);
    }
}

} // namespace

// ===================================================================================
// Compact integers
// ===================================================================================

TEST(BinaryCompactInt, EncodesEachRangeAndReadsBack) {
    // The cases sit on the edges of the three forms. Up to 127 the value is its own byte. Up to
    // 32511 the high byte goes first with its top bit set: 0x2011 gives 0x20 | 0x80 = A0, then 11.
    // 32512 is 0x7F00 and would start with FF, the byte that announces the long form, so from
    // there on, and for negative values, FF is followed by four bytes, lowest first.
    const struct {
        int32_t value;
        std::string bytes;
    } cases[] = {
        {0, Bytes({0x00})},
        {1, Bytes({0x01})},
        {127, Bytes({0x7F})},
        {128, Bytes({0x80, 0x80})},
        {255, Bytes({0x80, 0xFF})},
        {256, Bytes({0x81, 0x00})},
        {0x2011, Bytes({0xA0, 0x11})},
        {32511, Bytes({0xFE, 0xFF})},
        {32512, Bytes({0xFF, 0x00, 0x7F, 0x00, 0x00})},
        {65536, Bytes({0xFF, 0x00, 0x00, 0x01, 0x00})},
        {-1, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {std::numeric_limits<int32_t>::min(), Bytes({0xFF, 0x00, 0x00, 0x00, 0x80})},
        {std::numeric_limits<int32_t>::max(), Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x7F})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Writing is compared with the table and reading starts from the table too, so an error
        // made the same way on both sides cannot cancel itself out.
        EXPECT_EQ(Hex(Body([&](TBinXmlWriter& w) { w.PutCompactInt(c.value); })), Hex(c.bytes));
        std::string data = WithHeader(c.bytes);
        TStrXmlReader r(data);
        EXPECT_EQ(r.GetCompactInt(), c.value);
        // Nothing may be left over; a reader that took too few bytes for a form would shift every
        // record behind it.
        EXPECT_EQ(r.Remaining(), 0u);
    }
}

// The writer picks the shortest form, but the reader does not insist on it.
TEST(BinaryCompactInt, ReaderAcceptsLongerFormsOfSmallValues) {
    // 80 05 is 5 in the two-byte form and FF 07 00 00 00 is 7 in the five-byte form. Both lie in
    // one input, so the second value also proves that the first consumed exactly two bytes.
    std::string data = WithHeader(Bytes({0x80, 0x05, 0xFF, 0x07, 0x00, 0x00, 0x00}));
    TStrXmlReader r(data);
    EXPECT_EQ(r.GetCompactInt(), 5);
    EXPECT_EQ(r.GetCompactInt(), 7);
}

TEST(BinaryCompactInt, TruncatedFormsFail) {
    // One cut for each form: no byte at all, a two-byte lead without its second byte, and the
    // long-form mark with three of its four bytes.
    for (std::string body : {Bytes({}), Bytes({0x80}), Bytes({0xFF, 1, 2, 3})}) {
        std::string data = WithHeader(body);
        TStrXmlReader r(data);
        ExpectReadError([&] { r.GetCompactInt(); }, "Error reading data");
    }
}

// ===================================================================================
// Strings
// ===================================================================================

TEST(BinaryStrings, Utf8FormLengthsAndBytes) {
    // The length prefix is a compact integer that counts encoded bytes, not characters. The empty
    // string is therefore a single zero byte.
    EXPECT_EQ(Hex(Body([](TBinXmlWriter& w) { w.PutUtf8String(""); })), "00");
    EXPECT_EQ(Hex(Body([](TBinXmlWriter& w) { w.PutUtf8String("one"); })), "03 6F 6E 65");
    // 200 bytes take a two-byte length.
    std::string s200(200, 'a');
    // 200 is 0xC8, above 127, so the length is written as 80 C8 and the record takes 2 + 200
    // bytes.
    std::string body = Body([&](TBinXmlWriter& w) { w.PutUtf8String(s200); });
    ASSERT_EQ(body.size(), 202u);
    EXPECT_EQ(Hex(body.substr(0, 2)), "80 C8");
    // Non-ASCII characters keep their UTF-8 bytes; a character beyond U+FFFF is written as
    // its two UTF-16 surrogates, three bytes each.
    EXPECT_EQ(Hex(Body([](TBinXmlWriter& w) { w.PutUtf8String("\xE4\xB8\xAD"); })), "03 E4 B8 AD");
    // U+1F600 splits into the surrogates D83D and DE00. Each is encoded as if it were a character
    // of its own, ED A0 BD and ED B8 80, so the length is 6 and not the 4 of ordinary UTF-8.
    EXPECT_EQ(Hex(Body([](TBinXmlWriter& w) { w.PutUtf8String("\xF0\x9F\x98\x80"); })),
              "06 ED A0 BD ED B8 80");
    // Bytes that are not UTF-8 become U+FFFD.
    EXPECT_EQ(Hex(Body([](TBinXmlWriter& w) { w.PutUtf8String("a\xFF"); })), "04 61 EF BF BD");
}

// Malformed text is not an error here: the reader takes the whole record by its length, returns an
// empty string and stays in step with the input.
TEST(BinaryStrings, Utf8FormReadsBackAndMalformedBytesGiveTheEmptyString) {
    const struct {
        std::string bytes;   // the string record
        std::string text;
    } cases[] = {
        {Bytes({0x00}), ""},
        {Bytes({0x03, 'o', 'n', 'e'}), "one"},
        {Bytes({0x03, 0xE4, 0xB8, 0xAD}), "\xE4\xB8\xAD"},
        // Surrogates as written by the form, and the plain four-byte sequence.
        {Bytes({0x06, 0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}), "\xF0\x9F\x98\x80"},
        {Bytes({0x04, 0xF0, 0x9F, 0x98, 0x80}), "\xF0\x9F\x98\x80"},
        // A lone surrogate is a character the code page lacks.
        {Bytes({0x03, 0xED, 0xA0, 0xBD}), "\xEF\xBF\xBD"},
        // Not well-formed: a lead byte without continuation, a cut sequence, a stray
        // continuation byte, an overlong form.
        {Bytes({0x02, 0xE4, 0x41}), ""},
        {Bytes({0x03, 0x41, 0xE4, 0xB8}), ""},
        {Bytes({0x02, 0x41, 0x80}), ""},
        {Bytes({0x02, 0xC0, 0xAF}), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Hex(c.bytes));
        // The four bytes behind the record show whether the reader stops at its end, also when the
        // text in it is malformed.
        std::string data = WithHeader(c.bytes + "tail");
        TStrXmlReader r(data);
        EXPECT_EQ(r.GetUtf8String(), c.text);
        EXPECT_EQ(r.Remaining(), 4u);   // exactly the record was consumed
    }
}

// With GBK as the system code page, strings go through iconv one character at a time,
// the converter carried over from call to call and from a failed character to the next.
TEST(BinaryStrings, GbkSystemCodePageBothWays) {
    // The system code page is global state that the other tests expect to be UTF-8. A guard object
    // restores it even when an ASSERT below returns early from the test.
    struct TGbkSystem {
        TGbkSystem() { SetSystemCodePage(cpGbk); }
        ~TGbkSystem() { SetSystemCodePage(cpUtf8); }
    } gbk;
    // The way back is not always the inverse. A bad GBK byte becomes U+FFFD in the form, and since
    // GBK has no such character it returns as a question mark: D6 D0 FF 62 comes back as D6 D0 3F
    // 62.
    const struct {
        std::string text;      // in GBK
        std::string form;      // the UTF-8 form
        std::string readBack;  // the form back in GBK
    } cases[] = {
        {"", "", ""},
        {"ab", "ab", "ab"},
        {"\xD6\xD0\xCE\xC4" "a", "\xE4\xB8\xAD\xE6\x96\x87" "a", "\xD6\xD0\xCE\xC4" "a"},
        // A byte that starts no GBK character, and a pair cut off by the end: U+FFFD,
        // which GBK lacks.
        {"\xD6\xD0\xFF" "b", "\xE4\xB8\xAD\xEF\xBF\xBD" "b", "\xD6\xD0?b"},
        {"a\xD6", "a\xEF\xBF\xBD", "a?"},
        {"\xFF\xD6\xD0", "\xEF\xBF\xBD\xE4\xB8\xAD", "?\xD6\xD0"},
    };
    // Some cases end in half a character or start with a bad byte. Repeating the whole list puts
    // each case behind the leftovers of another one, so a converter that kept state from an
    // earlier call would show up in the second or third round.
    for (int round = 0; round < 3; ++round) {
        for (const auto& c : cases) {
            SCOPED_TRACE(Hex(c.text));
            std::string form;
            CodePageToFormUtf8(c.text, form);
            EXPECT_EQ(Hex(form), Hex(c.form));
            std::string back;
            // Has to be an ASSERT: if the conversion reports failure, the contents of back mean
            // nothing and are not worth comparing.
            ASSERT_TRUE(FormUtf8ToCodePage(form, back));
            EXPECT_EQ(Hex(back), Hex(c.readBack));
        }
    }
    // A character beyond U+FFFF, as the form's surrogate pair, is one GBK lacks.
    std::string back;
    // The six bytes are a surrogate pair and count as one missing character, so a single question
    // mark stands between x and y, not two.
    ASSERT_TRUE(FormUtf8ToCodePage("x\xED\xA0\xBD\xED\xB8\x80" "y", back));
    EXPECT_EQ(back, "x?y");
    // The literal is split before the A because a hexadecimal escape takes in every hex digit that
    // follows it; unsplit, D0A would be read as one escape.
    EXPECT_EQ(CodePageToUtf16("\xD6\xD0" "A\xFF"), std::u16string(u"\u4E2D" "A\uFFFD"));
    // The same rule in the other direction: the two UTF-16 units of U+1F600 give one question
    // mark.
    EXPECT_EQ(Utf16ToCodePage(u"\u4E2D" "A\U0001F600"), "\xD6\xD0" "A?");
}

TEST(BinaryStrings, Utf16FormAndTextStringsFollowOptionsBit0) {
    // In the UTF-16 form the length counts 16-bit units, not bytes: 02 announces four bytes, each
    // unit with its low byte first.
    EXPECT_EQ(Hex(Body([](TBinXmlWriter& w) { w.PutUtf16String(u"ab"); })), "02 61 00 62 00");
    EXPECT_EQ(Hex(Body([](TBinXmlWriter& w) { w.PutUtf16String(u""); })), "00");
    // Text strings: UTF-8 form with bit 0 clear, UTF-16 form with it set.
    EXPECT_EQ(Hex(Body([](TBinXmlWriter& w) { w.PutTextString("\xE4\xB8\xAD"); }, 0)), "03 E4 B8 AD");
    // U+4E2D is one unit, 2D 4E, so the length is 1 where the UTF-8 form above has 3.
    EXPECT_EQ(Hex(Body([](TBinXmlWriter& w) { w.PutTextString("\xE4\xB8\xAD"); }, 1)), "01 2D 4E");
    // A character beyond U+FFFF takes two units, D83D and DE00, and the length counts both.
    EXPECT_EQ(Hex(Body([](TBinXmlWriter& w) { w.PutTextString("\xF0\x9F\x98\x80"); }, 1)), "02 3D D8 00 DE");

    // Three UTF-16 records behind options with bit 0 set: one unit, a surrogate pair, and the unit
    // DC00 by itself.
    std::string data = WithHeader(Bytes({0x01, 0x2D, 0x4E, 0x02, 0x3D, 0xD8, 0x00, 0xDE, 0x01, 0x00, 0xDC}), 1);
    TStrXmlReader r(data);
    // The reader takes the options out of the header when it is constructed, which is why
    // GetTextString needs no hint about the form.
    EXPECT_EQ(r.m_options, 1u);
    EXPECT_EQ(r.GetTextString(), "\xE4\xB8\xAD");
    EXPECT_EQ(r.GetTextString(), "\xF0\x9F\x98\x80");
    EXPECT_EQ(r.GetTextString(), "\xEF\xBF\xBD");   // a lone low surrogate
}

// ===================================================================================
// Value records
// ===================================================================================

namespace {

// Chooses the accessor by kind, since each group of kinds keeps its payload in a different member.
// The kinds are asserted first, so both sides are read through the same accessor.
void ExpectSameValue(const TXmlValue& a, const TXmlValue& b) {
    ASSERT_EQ(a.Kind(), b.Kind());
    switch (a.Kind()) {
    case varSingle:
    case varDouble:
    case varDate: {
        double x = a.AsDoubleRaw(), y = b.AsDoubleRaw();
        // Compares bits instead of using ==, which would accept 0.0 for -0.0 and reject a NaN that
        // came back unchanged.
        EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0) << x << " vs " << y;
        break;
    }
    case varString: EXPECT_EQ(a.StrRaw(), b.StrRaw()); break;
    case varOleStr: EXPECT_TRUE(a.OleStrRaw() == b.OleStrRaw()); break;
    case varByteArray:
        ASSERT_EQ(a.BytesCount(), b.BytesCount());
        // With a count of zero the data pointers need not point anywhere, and memcmp must not be
        // given null pointers even for zero bytes.
        if (a.BytesCount()) {
            EXPECT_EQ(std::memcmp(a.BytesData(), b.BytesData(), a.BytesCount()), 0);
        }
        // Checks only b, the value that was read: an array taken from the binary form starts at
        // index 0.
        EXPECT_EQ(b.BytesLowBound(), 0);
        break;
    // The remaining kinds are compared by their integer payload; for Empty and Null the kind check
    // above already says all there is.
    default: EXPECT_EQ(a.AsInt64Raw(), b.AsInt64Raw());
    }
}

} // namespace

TEST(BinaryValueRecord, EveryKindHasItsLayoutAndReadsBack) {
    const uint8_t raw[] = {0x4D, 0x61, 0x6E};
    // A record is the type code as a compact integer, then the payload with its low byte first.
    // Codes above 127 therefore take two bytes: 81 00 is 0x100 for String and A0 11 is 0x2011 for
    // a byte array. Currency(15000) shows the order of the payload: 15000 is 0x3A98 and is stored
    // as 98 3A and six zeros.
    const struct {
        TXmlValue value;
        std::string bytes;
    } cases[] = {
        {TXmlValue::Empty(), Bytes({0x00})},
        {TXmlValue::Null(), Bytes({0x01})},
        {TXmlValue::Smallint(-2), Bytes({0x02, 0xFE, 0xFF})},
        {TXmlValue::Integer(0), Bytes({0x03, 0, 0, 0, 0})},
        {TXmlValue::Integer(-7), Bytes({0x03, 0xF9, 0xFF, 0xFF, 0xFF})},
        {TXmlValue::Single(1.5f), Bytes({0x04, 0x00, 0x00, 0xC0, 0x3F})},
        {TXmlValue::Double(1.5), Bytes({0x05, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F})},
        {TXmlValue::Currency(15000), Bytes({0x06, 0x98, 0x3A, 0, 0, 0, 0, 0, 0})},
        {TXmlValue::Date(40000.5), Bytes({0x07, 0, 0, 0, 0, 0x10, 0x88, 0xE3, 0x40})},
        {TXmlValue::OleStr(u"\u4E2Dx"), Bytes({0x08, 0x02, 0x2D, 0x4E, 0x78, 0x00})},
        {TXmlValue::Boolean(true), Bytes({0x0B, 0xFF, 0xFF})},
        {TXmlValue::Boolean(false), Bytes({0x0B, 0x00, 0x00})},
        {TXmlValue::ShortInt(-1), Bytes({0x10, 0xFF})},
        {TXmlValue::Byte(200), Bytes({0x11, 0xC8})},
        {TXmlValue::Word(0xBEEF), Bytes({0x12, 0xEF, 0xBE})},
        {TXmlValue::LongWord(4294967295u), Bytes({0x13, 0xFF, 0xFF, 0xFF, 0xFF})},
        {TXmlValue::Int64(-2), Bytes({0x14, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {TXmlValue::String("one"), Bytes({0x81, 0x00, 0x03, 'o', 'n', 'e'})},
        {TXmlValue::String(""), Bytes({0x81, 0x00, 0x00})},
        {TXmlValue::ByteArray(raw, 3), Bytes({0xA0, 0x11, 0x03, 0x4D, 0x61, 0x6E})},
        {TXmlValue::ByteArray(raw, 0), Bytes({0xA0, 0x11, 0x00})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.Kind());
        for (uint32_t options : {0u, 1u}) {   // value records do not depend on the options
            EXPECT_EQ(Hex(Body([&](TBinXmlWriter& w) { w.PutValueRecord(c.value); }, options)), Hex(c.bytes));
            std::string data = WithHeader(c.bytes, options);
            TStrXmlReader r(data);
            // Starts from an unrelated value, so a reader that left its target untouched would be
            // caught, most of all in the Empty case.
            TXmlValue back = TXmlValue::Integer(99);
            r.GetValueRecord(back);
            ExpectSameValue(c.value, back);
            EXPECT_EQ(r.Remaining(), 0u);
        }
    }
}

TEST(BinaryValueRecord, BooleanPayloads) {
    // Any non-zero payload is true, and true is always written as 0xFFFF.
    EXPECT_EQ(Hex(Body([](TBinXmlWriter& w) { w.PutValueRecord(TXmlValue::BooleanRaw(5)); })), "0B FF FF");
    // The payload is 1, not the FFFF the writer produces. The test asks only for a value that is
    // not zero, so it does not fix which number the reader keeps.
    std::string data = WithHeader(Bytes({0x0B, 0x01, 0x00}));
    TStrXmlReader r(data);
    TXmlValue v;
    r.GetValueRecord(v);
    EXPECT_EQ(v.Kind(), varBoolean);
    EXPECT_NE(v.AsInt64Raw(), 0);
}

TEST(BinaryValueRecord, UnknownKinds) {
    // Writing: the type code goes out first, then the error.
    TStrXmlWriter w;
    // The error comes in the middle of a record, after output has started. A caller who catches it
    // must throw away what the writer holds, because the type code is already in there without a
    // payload.
    ExpectReadError([&] { w.PutValueRecord(TXmlValue::Other(9)); }, "Unknown data type in variant");
    EXPECT_EQ(Hex(w.Finish().substr(kBinaryXmlHeaderSize)), "09");

    // Reading: codes outside the table; the target is left Empty.
    for (std::string body : {Bytes({0x09}), Bytes({0x0C}), Bytes({0x15}), Bytes({0x81, 0x01}),
                             Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF})}) {
        SCOPED_TRACE(Hex(body));
        std::string data = WithHeader(body);
        TStrXmlReader r(data);
        // The target holds a value before the call, so finding it Empty afterwards shows that the
        // reader clears it and does not merely leave it alone.
        TXmlValue v = TXmlValue::Integer(1);
        ExpectReadError([&] { r.GetValueRecord(v); }, "Error reading value: incorrect type");
        EXPECT_TRUE(v.IsEmpty());
    }
}

TEST(BinaryValueRecord, TypeCodeKeepsItsLow16Bits) {
    // 0x10003 is read as Integer.
    std::string data = WithHeader(Bytes({0xFF, 0x03, 0x00, 0x01, 0x00, 0x2A, 0, 0, 0}));
    // FF 03 00 01 00 is the compact integer 0x00010003. Its low 16 bits are 3, the code of
    // Integer, and the next four bytes, 2A 00 00 00, are the payload 42.
    TStrXmlReader r(data);
    TXmlValue v;
    r.GetValueRecord(v);
    EXPECT_EQ(v.Kind(), varInteger);
    EXPECT_EQ(v.AsInt64Raw(), 42);
}

// ===================================================================================
// Hostile input
// ===================================================================================

TEST(BinaryHostileInput, CountsAndLengthsAreCheckedBeforeRoomIsReserved) {
    // Each body claims more than the input could hold, or a negative amount.
    const struct {
        // The sizes are picked for the arithmetic behind the check. 0x40000000 UTF-16 units are
        // 0x80000000 bytes, more than a signed 32-bit number holds, so doubling the count before
        // comparing would go wrong. The last case claims 3 items of at least 2 bytes, 6 in all,
        // with only 5 bytes left.
        const char* what;
        std::string body;
        // Takes the reader by its base class, so one lambda drives both the string reader and the
        // stream reader.
        std::function<void(TBinXmlReader&)> read;
    } cases[] = {
        {"negative string length", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), [](TBinXmlReader& r) { r.GetUtf8String(); }},
        {"huge string length", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 'a'}), [](TBinXmlReader& r) { r.GetUtf8String(); }},
        {"string longer than the rest", Bytes({0x05, 'a', 'b'}), [](TBinXmlReader& r) { r.GetUtf8String(); }},
        {"huge UTF-16 length", Bytes({0xFF, 0x00, 0x00, 0x00, 0x40, 'a', 0}), [](TBinXmlReader& r) { r.GetUtf16String(); }},
        {"UTF-16 length of odd bytes", Bytes({0x02, 'a', 0, 'b'}), [](TBinXmlReader& r) { r.GetUtf16String(); }},
        {"negative byte-array count", Bytes({0xA0, 0x11, 0xFF, 0x00, 0x00, 0x00, 0x80}),
         [](TBinXmlReader& r) { TXmlValue v; r.GetValueRecord(v); }},
        {"huge byte-array count", Bytes({0xA0, 0x11, 0xFF, 0x00, 0x00, 0x00, 0x70, 1, 2}),
         [](TBinXmlReader& r) { TXmlValue v; r.GetValueRecord(v); }},
        {"huge String value", Bytes({0x81, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x70}),
         [](TBinXmlReader& r) { TXmlValue v; r.GetValueRecord(v); }},
        {"huge OleStr value", Bytes({0x08, 0xFF, 0x00, 0x00, 0x00, 0x70}),
         [](TBinXmlReader& r) { TXmlValue v; r.GetValueRecord(v); }},
        {"truncated Double", Bytes({0x05, 0, 0, 0}), [](TBinXmlReader& r) { TXmlValue v; r.GetValueRecord(v); }},
        {"count of items larger than the rest", Bytes({0x03, 0, 0, 0, 0, 0}),
         [](TBinXmlReader& r) { r.GetCount(2); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string data = WithHeader(c.body);
        TStrXmlReader r(data);
        ExpectReadError([&] { c.read(r); }, "Error reading data");
        // The same through a stream reader.
        std::istringstream in(WithHeader(c.body).substr(kBinaryXmlSignature.size()));
        // A stream reader starts behind the signature, so the first 14 bytes were cut off. The
        // four-byte buffer is smaller than several of these records, which makes the length checks
        // work with data still in the stream and not only with what is buffered.
        TStmXmlReader sr(in, 4);
        ExpectReadError([&] { c.read(sr); }, "Error reading data");
    }
}

TEST(BinaryHostileInput, ShortHeaders) {
    // The cuts fall before the signature, inside it, right behind it with no options, and one byte
    // short of the full 18.
    for (size_t n : {0, 5, 14, 17}) {
        std::string data = WithHeader("").substr(0, n);
        ExpectReadError([&] { TStrXmlReader r(data); }, "Error reading data");
    }
    // This reader expects the options first, so fewer than four bytes are a cut header. The
    // constructor itself reports it, before any record is asked for.
    std::istringstream in("\x01\x00\x00");
    ExpectReadError([&] { TStmXmlReader r(in); }, "Error reading data");
}

// ===================================================================================
// Writers and readers
// ===================================================================================

TEST(BinaryStreams, StreamWriterBuffersAndFlushesOnDestruction) {
    std::ostringstream out;
    {
        // The inner scope ends the writer's life before the output is looked at below; until then
        // the last bytes may exist only in its buffer.
        TStmXmlWriter w(out, 0x80000001u, 16);
        // The header (18 bytes) does not fit into the 16-byte buffer: it went straight out.
        EXPECT_EQ(out.str().size(), 18u);
        // One byte here and four for the string below, a length and three letters, make five,
        // which fit into the 16-byte buffer.
        w.PutCompactInt(5);
        w.PutUtf8String("abc");
        EXPECT_EQ(out.str().size(), 18u);   // still buffered
        // Forty bytes can never fit, so the five waiting ones must be sent first and the block
        // right after them. Any other order would scramble the output.
        w.PutBytes(std::string(40, 'x').data(), 40);   // larger than the buffer
        EXPECT_EQ(out.str().size(), 18u + 5 + 40);
        // This byte stays in the buffer with no call that would push it out, so it reaches the
        // stream only through the destructor.
        w.PutCompactInt(7);
    }
    const std::string s = out.str();
    ASSERT_EQ(s.size(), 18u + 5 + 40 + 1);
    EXPECT_EQ(s.substr(0, 14), kBinaryXmlSignature);
    EXPECT_EQ(Hex(s.substr(14, 4)), "01 00 00 80");   // options as given, all bits
    EXPECT_EQ(Hex(s.substr(18, 5)), "05 03 61 62 63");
    EXPECT_EQ(s.back(), 7);
}

TEST(BinaryStreams, StringWriterGrowsPastItsInitialCapacity) {
    // Twenty bytes hold the 18-byte header and two more, so the very first name already forces the
    // buffer to grow.
    TStrXmlWriter w(0, 20);
    std::string expected = kHeader0;
    for (int i = 0; i < 5000; ++i) {
        w.PutUtf8String(fmt::format("name{}", i));
        std::string s = fmt::format("name{}", i);
        // One byte is enough for the length: the longest name, name4999, has 8 characters, far
        // below the 128 where the two-byte form begins.
        expected.push_back(static_cast<char>(s.size()));
        expected += s;
    }
    // The count includes the header, which is why it is compared with the whole expected string.
    EXPECT_EQ(w.BytesWritten(), expected.size());
    EXPECT_EQ(w.Finish(), expected);
}

TEST(BinaryStreams, StreamReaderAcrossBufferBoundaries) {
    // Records of every size straddle a 7-byte buffer; a 40-byte read bypasses it.
    std::string body;
    {
        TStrXmlWriter w;
        for (int i = 0; i < 50; ++i) {
            // The multiples of 997 pass through every form of the compact integer: 0 takes one
            // byte, 997 up to 32 * 997 = 31904 take two, and from 33 * 997 = 32901 on they take
            // five.
            w.PutCompactInt(i * 997);
            // Lengths run from 0 to 12, so strings shorter than, equal to and longer than the
            // seven-byte buffer start at ever different offsets in it.
            w.PutUtf8String(std::string(i % 13, static_cast<char>('a' + i % 26)));
        }
        w.PutUtf8String(std::string(40, 'z'));
        w.PutCompactInt(-5);
        body = w.Finish();
    }
    // The signature is cut off for the stream reader. The word behind the last record stands for
    // data that belongs to somebody else.
    std::istringstream in(body.substr(kBinaryXmlSignature.size()) + "trailing");
    TStmXmlReader r(in, 7);
    EXPECT_EQ(r.m_options, 0u);
    // The loop repeats the formulas of the writing loop above; the two must be changed together.
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(r.GetCompactInt(), i * 997);
        ASSERT_EQ(r.GetUtf8String(), std::string(i % 13, static_cast<char>('a' + i % 26)));
    }
    EXPECT_EQ(r.GetUtf8String(), std::string(40, 'z'));
    EXPECT_EQ(r.GetCompactInt(), -5);
    // Counts what is buffered as well as what is still in the stream. With a buffer of seven
    // bytes, counting either part alone could not give 8.
    EXPECT_EQ(r.Remaining(), 8u);
    char rest[8];
    r.Read(rest, 8);
    EXPECT_EQ(std::string(rest, 8), "trailing");
    ExpectReadError([&] { r.GetByte(); }, "Error reading data");
}

TEST(BinaryStreams, StreamReaderStartsAtTheStreamPosition) {
    std::istringstream in("junk" + WithHeader(Bytes({0x2A})).substr(kBinaryXmlSignature.size()));
    // Skips the four bytes in front, so the reader finds the options at the current position. It
    // must not go back to the start of the stream, nor count the skipped bytes in Remaining.
    in.seekg(4);
    TStmXmlReader r(in);
    EXPECT_EQ(r.Remaining(), 1u);
    EXPECT_EQ(r.GetCompactInt(), 42);
}

// ===================================================================================
// Documents
// ===================================================================================

#include <filesystem>
#include <fstream>

#include "ZorXmlInternal.h"

namespace {

using DocRef = TXmlRef<TXmlDocument>;

// Goes from the interface to the implementing class, whose raw accessors the tests need. The
// result is a plain pointer that keeps nothing alive: the node must be held by its tree or by a
// reference of the caller.
TXmlNode* Obj(IXmlNode* node) { return TXmlNode::FromInterface(node); }

// A document read from the whole binary form: by the string reader (bufferSize 0) or by a
// stream reader through a buffer of that size.
DocRef ReadBack(const std::string& bytes, size_t bufferSize) {
    DocRef back = TXmlDocument::Create();
    if (bufferSize == 0) {
        // This overload takes the whole form with its signature, while the stream path below has
        // to step over the 14 bytes itself.
        ReadBinaryDocument(*back, bytes);
        return back;
    }
    std::istringstream in(bytes);
    in.seekg(static_cast<std::streamoff>(kBinaryXmlSignature.size()));
    TStmXmlReader r(in, bufferSize);
    ReadBinaryDocument(*back, r);
    return back;
}

// Same kinds in the same order, same names, attributes in the same order, values of the
// same kinds and payloads. Looks at existing child lists only (never creates one).
void ExpectSameTree(TXmlNode& a, TXmlNode& b, const std::string& path = "/") {
    // Failures in a nested call carry the path of every level above, since the traces of the
    // recursion add up.
    SCOPED_TRACE(path);
    ASSERT_EQ(a.NodeType(), b.NodeType());
    EXPECT_EQ(a.GetNodeName(), b.GetNodeName());
    // The loop below indexes both attribute lists by the same number, so unequal counts must end
    // the comparison here.
    ASSERT_EQ(a.AttrCountRaw(), b.AttrCountRaw());
    for (int32_t i = 0; i < a.AttrCountRaw(); ++i) {
        // Compares the text of the names, not the handles: each document has its own name table,
        // so equal names have different handles.
        EXPECT_EQ(HandleText(a.Attrs()[i].Name), HandleText(b.Attrs()[i].Name));
        ExpectSameValue(a.Attrs()[i].Value, b.Attrs()[i].Value);
    }
    // Only the kinds with a payload of their own are listed. The document node passes through,
    // since its attributes and children say everything about it.
    switch (a.NodeType()) {
    case kXmlElementNode:
        ExpectSameValue(static_cast<TXmlElement&>(a).StoredValue(), static_cast<TXmlElement&>(b).StoredValue());
        break;
    case kXmlTextNode:
        ExpectSameValue(static_cast<TXmlText&>(a).Value(), static_cast<TXmlText&>(b).Value());
        break;
    case kXmlCDATANode:
    case kXmlCommentNode:
        EXPECT_EQ(static_cast<TXmlCharacterData&>(a).Text(), static_cast<TXmlCharacterData&>(b).Text());
        break;
    case kXmlProcessingInstructionNode:
        EXPECT_EQ(static_cast<TXmlProcessingInstruction&>(a).Data(), static_cast<TXmlProcessingInstruction&>(b).Data());
        break;
    }
    const std::span<TXmlNode* const> ca = a.Children(), cb = b.Children();
    // As with the attributes, the counts must agree before one index may be used for both lists.
    ASSERT_EQ(ca.size(), cb.size());
    for (size_t i = 0; i < ca.size(); ++i)
        ExpectSameTree(*ca[i], *cb[i], path + a.GetNodeName() + fmt::format("/{}", i));
}

// Lists the names bucket by bucket and in order within each bucket. Comparing two such lists
// checks the layout of the tables as well as their contents, and the writer stores the names in
// this same order.
std::vector<std::string> TableNames(TXmlNameTable& t) {
    std::vector<std::string> names;
    for (uint32_t b = 0; b < t.BucketCount(); ++b)
        for (uint32_t i = 0; i < t.BucketSize(b); ++i) names.emplace_back(t.BucketName(b, i)->Text());
    return names;
}

// The launcher's operator list, as built in memory.
DocRef OperatorsDocument() {
    // The byte table in WorkedExampleByteForByte and the 108 bytes cut off by ExampleNameBlock
    // depend on exactly this tree. A name added or changed here shifts both.
    DocRef doc = TXmlDocument::Create();
    auto root = doc->AddChildElement("operators");
    root->SetAttrInt("default", 0);
    auto op = root->AddChildElement("operator");
    op->SetAttrText("name", "one");
    op->SetAttrText("url", "k1");
    return doc;
}

// A document with every node kind and every value kind.
DocRef RichDocument() {
    DocRef doc = TXmlDocument::Create();
    doc->StartDocument("", "", "root");
    doc->InsertBefore(doc->CreateComment(" a comment \xE4\xB8\xAD ").get(), nullptr);
    auto root = doc->RootElement();
    const uint8_t raw[] = {0, 1, 2, 0xFF};
    // Payloads are chosen to show lost signs and cut widths: the ends of the ranges for ShortInt,
    // Byte and Word, a LongWord above the signed range, an Int64 beyond 32 bits, and an empty
    // string beside a long character.
    const TXmlValue values[] = {
        TXmlValue::Null(), TXmlValue::Smallint(-300), TXmlValue::Integer(123456789), TXmlValue::Single(-0.5f),
        TXmlValue::Double(1e300), TXmlValue::Currency(-15000), TXmlValue::Date(40000.5),
        TXmlValue::OleStr(u"ole \u4E2D"), TXmlValue::Boolean(true), TXmlValue::ShortInt(-128), TXmlValue::Byte(255),
        TXmlValue::Word(65535), TXmlValue::LongWord(4000000000u), TXmlValue::Int64(-1234567890123ll),
        TXmlValue::String("str \xF0\x9F\x98\x80"), TXmlValue::ByteArray(raw, 4), TXmlValue::String(""),
    };
    int i = 0;
    for (const TXmlValue& v : values) {
        root->SetAttrValue(fmt::format("a{}", i), v);
        // Each value also as an element's stored value and as a text node's value.
        auto el = root->AddChildElement(fmt::format("v{}", i));
        Obj(el.get())->SetValue(v);
        auto mixed = root->AddChildElement("m");
        mixed->AddText("before");
        // AddText can only give a text, so the value is replaced in the node itself. That way text
        // nodes carry numbers, dates and byte arrays too. The temporary reference ends with this
        // statement, but the tree still holds the node.
        static_cast<TXmlText*>(Obj(mixed->AddText("x").get()))->Value() = v;
        ++i;
    }
    // The text contains the end mark of a CDATA section. The binary form stores a length and the
    // bytes, so it needs no escaping.
    root->AddCDATA("cdata ]]> text");
    // This node has raw data, an attribute and a child at once, so the round trip covers all three
    // parts of its record.
    auto pi = root->AddProcessingInstruction("target", "raw data");
    pi->SetAttrText("k", "v");
    pi->AddChildElement("under-pi");
    root->AddChildElement("deep")->AddChildElement("deeper")->AddChildElement("deepest")->SetText("bottom");
    root->AddChildElement("empty");
    // No node uses this name. It is there to show that the writer stores the whole table and not
    // only the names in use.
    doc->GetNameTable()->Intern("unused-name");
    return doc;
}

} // namespace

TEST(BinaryDocument, WorkedExampleByteForByte) {
    // After the header, 0B counts eleven names, each with its length. The document follows with 00
    // attributes and 01 child. An element is its kind 01, the hash of its name as a compact
    // integer, the value record, the attribute count and attributes, then the child count and
    // children. For default="0" that reads FF 65 B9 81 28, then 03 and four zero bytes, an Integer
    // 0.
    const std::string expected = Bytes({
        0x3C, 0x20, 0x62, 0x69, 0x6E, 0x61, 0x72, 0x79, 0x2D, 0x78, 0x6D, 0x6C, 0x20, 0x3E,
        0x00, 0x00, 0x00, 0x00,
        0x0B,
        0x08, 0x65, 0x6E, 0x63, 0x6F, 0x64, 0x69, 0x6E, 0x67,
        0x0E, 0x23, 0x63, 0x64, 0x61, 0x74, 0x61, 0x2D, 0x73, 0x65, 0x63, 0x74, 0x69, 0x6F, 0x6E,
        0x08, 0x23, 0x63, 0x6F, 0x6D, 0x6D, 0x65, 0x6E, 0x74,
        0x04, 0x6E, 0x61, 0x6D, 0x65,
        0x03, 0x78, 0x6D, 0x6C,
        0x07, 0x64, 0x65, 0x66, 0x61, 0x75, 0x6C, 0x74,
        0x08, 0x6F, 0x70, 0x65, 0x72, 0x61, 0x74, 0x6F, 0x72,
        0x09, 0x23, 0x64, 0x6F, 0x63, 0x75, 0x6D, 0x65, 0x6E, 0x74,
        0x05, 0x23, 0x74, 0x65, 0x78, 0x74,
        0x09, 0x6F, 0x70, 0x65, 0x72, 0x61, 0x74, 0x6F, 0x72, 0x73,
        0x03, 0x75, 0x72, 0x6C,
        0x00,
        0x01,
        0x01, 0xFF, 0xDF, 0xD5, 0x9D, 0x98, 0x00,
        0x01, 0xFF, 0x65, 0xB9, 0x81, 0x28, 0x03, 0x00, 0x00, 0x00, 0x00,
        0x01,
        0x01, 0xFF, 0x6C, 0x3A, 0xCF, 0x64, 0x00,
        0x02,
        0xFF, 0x61, 0x2F, 0xD3, 0x01, 0x81, 0x00, 0x03, 0x6F, 0x6E, 0x65,
        0xFF, 0x53, 0x87, 0x07, 0x00, 0x81, 0x00, 0x02, 0x6B, 0x31,
        0x00,
    });
    // Checks the table itself first, so that a byte lost while editing it is not taken for an
    // error of the writer.
    ASSERT_EQ(expected.size(), 159u);
    DocRef doc = OperatorsDocument();
    std::ostringstream out;
    zorxml::SaveAsBinary(*doc, out, 0);
    EXPECT_EQ(Hex(out.str()), Hex(expected));
    EXPECT_EQ(Hex(zorxml::ToBinaryString(*doc)), Hex(expected));

    // And back.
    DocRef back = TXmlDocument::Create();
    // Reads the handwritten bytes rather than the writer's output, which keeps this half
    // independent of the half above.
    ReadBinaryDocument(*back, expected);
    ExpectSameTree(*doc, *back);
    EXPECT_EQ(back->RootElement()->FindChildElement("operator")->AttrText("url", ""), "k1");
    EXPECT_EQ(back->RootElement()->AttrInt("default", -1), 0);
}

TEST(BinaryDocument, EmptyDocumentIsHeaderSixNamesAndTwoZeros) {
    DocRef doc = TXmlDocument::Create();
    const std::string s = zorxml::ToBinaryString(*doc);
    std::string names;
    // Builds the name block from the table in its own order. Each of these names is short enough
    // for a one-byte length.
    for (std::string n : TableNames(*doc->NameTable())) names += static_cast<char>(n.size()) + n;
    EXPECT_EQ(TableNames(*doc->NameTable()).size(), 6u);
    EXPECT_EQ(Hex(s), Hex(kHeader0 + "\x06" + names + Bytes({0, 0})));
}

TEST(BinaryDocument, RoundTripKeepsTheTreeAndTheNameTable) {
    DocRef doc = RichDocument();
    // The third value sets only high bits. They have no effect on the text form, as bit 0 is
    // clear, but the header must still carry them unchanged.
    for (uint32_t options : {0u, 1u, 0xFFFF0000u}) {
        SCOPED_TRACE(options);
        std::ostringstream out;
        zorxml::SaveAsBinary(*doc, out, options);
        const std::string bytes = out.str();
        EXPECT_EQ(bytes.substr(14, 4), Bytes({int(options & 0xFF), int((options >> 8) & 0xFF),
                                              int((options >> 16) & 0xFF), int(options >> 24)}));
        DocRef back = TXmlDocument::Create();
        // If the load only added to the table, this name would remain and the comparison of the
        // name lists below would fail.
        back->GetNameTable()->Intern("stale-name");   // a binary load resets the table
        ReadBinaryDocument(*back, bytes);
        ExpectSameTree(*doc, *back);
        EXPECT_EQ(TableNames(*back->NameTable()), TableNames(*doc->NameTable()));
        // The same through a stream reader positioned after the signature.
        std::istringstream in(bytes + "ignored trailing bytes");
        // The overload for a plain stream reads from the current position, so the signature has to
        // be skipped here.
        in.seekg(14);
        DocRef viaStream = TXmlDocument::Create();
        ReadBinaryDocument(*viaStream, in);
        ExpectSameTree(*doc, *viaStream);
    }
    // Writing what was read gives the same bytes.
    const std::string first = zorxml::ToBinaryString(*doc);
    DocRef back = TXmlDocument::Create();
    ReadBinaryDocument(*back, first);
    // Equal bytes say more than equal trees: the order of the names in the table is the same again
    // as well.
    EXPECT_EQ(Hex(zorxml::ToBinaryString(*back)), Hex(first));
}

// String values of nodes made by the tree reader are read inline when they lie in the
// window: they must come out exactly as the general value reader gives them, for every
// length class, for texts needing conversion and for malformed bytes, whichever reader.
TEST(BinaryDocument, TreeStringValuesMatchTheValueReader) {
    // The placeholder contains a character that none of the test texts has, so its record can be
    // found and replaced without hitting anything else.
    const std::string placeholder = "@@placeholder@@";
    DocRef doc = TXmlDocument::Create();
    auto e = doc->AddChildElement("e");
    e->SetAttrText("a", placeholder);
    auto v = doc->AddChildElement("v");
    Obj(v.get())->SetValue(TXmlValue::String(placeholder));
    Obj(doc->AddChildElement("t").get())->AddText("before");
    // The document is written once and then patched for each text. The writer could not produce
    // the malformed texts itself, because it turns bad bytes into U+FFFD.
    const std::string form = zorxml::ToBinaryString(*doc);
    const std::string record = Bytes({0x81, 0x00, int(placeholder.size())}) + placeholder;

    auto ascii = [](size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
        return s;
    };
    std::vector<std::string> texts;
    // The lengths lie on both sides of powers of two, where code that works in blocks changes its
    // path, and on both sides of 127, where the length prefix grows to two bytes.
    for (size_t n : {1, 2, 3, 4, 7, 8, 9, 15, 16, 17, 31, 32, 33, 127, 128, 2039, 2040, 2041, 5000})
        texts.push_back(ascii(n));
    for (size_t n : {1, 15, 16, 17, 200}) {
        texts.push_back(ascii(n) + "\xE4\xB8\xAD");                            // UTF-8 as it stands
        texts.push_back("\xE4\xB8\xAD" + ascii(n));
        texts.push_back(ascii(n) + "\xED\xA0\xBD\xED\xB8\x80" + ascii(n));   // a surrogate pair: converted
        texts.push_back(ascii(n) + "\xED\xA0\xBD");                            // a lone surrogate
        texts.push_back(ascii(n) + "\xE4\x41");                                // malformed
    }
    for (const std::string& text : texts) {
        SCOPED_TRACE(Hex(text.substr(0, 40)) + " length " + std::to_string(text.size()));
        std::string lengthBytes;
        // Encodes the compact length by hand. The one-byte and two-byte forms suffice, since the
        // longest text here has 5000 bytes: 0x1388 becomes 93 88.
        if (text.size() < 0x80) {
            lengthBytes = Bytes({int(text.size())});
        } else {
            lengthBytes = Bytes({0x80 | int(text.size() >> 8), int(text.size() & 0xFF)});
        }
        const std::string valueRecord = Bytes({0x81, 0x00}) + lengthBytes + text;
        // What the general value reader makes of the record.
        std::string alone = WithHeader(valueRecord);
        // The general reader sets the expectation instead of a constant, so the test asks only
        // that both paths agree, whatever a malformed text turns into.
        TStrXmlReader valueReader(alone);
        TXmlValue expected;
        valueReader.GetValueRecord(expected);

        // The document with every placeholder record replaced by this one: the attribute,
        // the element's stored value, and the text node (written as "before").
        std::string bytes = form;
        // The search starts again from the front after each replacement. It ends because the new
        // record never contains the placeholder.
        for (size_t at; (at = bytes.find(record)) != std::string::npos;) bytes.replace(at, record.size(), valueRecord);
        const std::string textRecord = Bytes({0x81, 0x00, 6}) + "before";
        bytes.replace(bytes.find(textRecord), textRecord.size(), valueRecord);

        // 0 stands for the string reader. With 5 bytes hardly a record fits the buffer, with 64
        // the short ones do and the long ones do not, and the default size is the one used in
        // practice.
        for (size_t bufferSize : {size_t(0), size_t(5), size_t(64), kBinaryXmlBufferSize}) {
            SCOPED_TRACE(bufferSize);
            DocRef back = ReadBack(bytes, bufferSize);
            auto root = back->GetChildNodes();
            ASSERT_EQ(root->GetCount(), 3);
            auto be = root->GetItem(0)->AsElement();
            // An attribute is looked up by handle, so the name is first turned into the handle it
            // has in the table of this document.
            ExpectSameValue(Obj(be.get())->FindAttr(back->NameTable()->Intern("a"))->Value, expected);
            ExpectSameValue(Obj(root->GetItem(1).get())->GetValue(), expected);
            auto texts = root->GetItem(2)->GetChildNodes();
            ASSERT_EQ(texts->GetCount(), 1);
            ExpectSameValue(Obj(texts->GetItem(0).get())->GetValue(), expected);
        }
    }
}

TEST(BinaryDocument, Utf16OptionChangesTextStringsButNotValues) {
    DocRef doc = TXmlDocument::Create();
    auto e = doc->AddChildElement("e");
    e->SetAttrText("s", "\xE4\xB8\xAD");                  // String value: UTF-8 whatever the options
    e->SetAttrValue("o", TXmlValue::OleStr(u"\u4E2D"));   // OleStr value: UTF-16
    doc->AddComment("\xE4\xB8\xAD");
    const std::string bytes = [&] {
        std::ostringstream out;
        zorxml::SaveAsBinary(*doc, out, 1);
        return out.str();
    }();
    // The name block: every name in UTF-16 form ("#text" is 5 code units).
    EXPECT_NE(bytes.find(Bytes({0x05, '#', 0, 't', 0, 'e', 0, 'x', 0, 't', 0})), std::string::npos);
    // Finding the UTF-16 form alone would not rule out that the name was written twice; the
    // one-byte form must be missing.
    EXPECT_EQ(bytes.find(Bytes({0x05, '#', 't', 'e', 'x', 't'})), std::string::npos);
    EXPECT_NE(bytes.find(Bytes({0x81, 0x00, 0x03, 0xE4, 0xB8, 0xAD})), std::string::npos);   // String stays UTF-8
    EXPECT_NE(bytes.find(Bytes({0x08, 0x01, 0x2D, 0x4E})), std::string::npos);              // OleStr
    EXPECT_NE(bytes.find(Bytes({0x05, 0x01, 0x2D, 0x4E})), std::string::npos);              // comment record
    DocRef back = TXmlDocument::Create();
    ReadBinaryDocument(*back, bytes);
    ExpectSameTree(*doc, *back);
}

TEST(BinaryDocument, ElementValueRule) {
    // What an element's record carries as its value, by its children and stored value.
    const struct {
        // The rule in short: the stored value is written only if the element has no children;
        // otherwise an Empty record takes its place. An empty child list counts as no children.
        const char* what;
        std::function<void(TXmlElement&)> make;
        std::string valueRecord;
    } cases[] = {
        {"no children, no value", [](TXmlElement&) {}, Bytes({0x00})},
        {"no children, Null", [](TXmlElement& e) { e.SetValue(TXmlValue::Null()); }, Bytes({0x01})},
        {"no children, Integer", [](TXmlElement& e) { e.SetAttrInt("x", 0), e.SetValue(TXmlValue::Integer(3)); },
         Bytes({0x03, 0x03, 0, 0, 0})},
        {"empty child list, Integer",
         [](TXmlElement& e) {
             // Asking for the child nodes creates a list with nothing in it, a state different
             // from having no list at all. The value is then put in directly, leaving that list as
             // it is.
             e.GetChildNodes();
             e.PutStoredValue(TXmlValue::Integer(3));
         },
         Bytes({0x03, 0x03, 0, 0, 0})},
        {"children and a stored value",
         [](TXmlElement& e) {
             // A child and a stored value together are a state that needs PutStoredValue to set
             // up. The child wins and the value is not written.
             e.AddChildElement("c");
             e.PutStoredValue(TXmlValue::Integer(3));
         },
         Bytes({0x00})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DocRef doc = TXmlDocument::Create();
        auto* e = static_cast<TXmlElement*>(Obj(doc->AddChildElement("e").get()));
        c.make(*e);
        const std::string bytes = zorxml::ToBinaryString(*doc);
        // After the name block: document attrs 00, one child 01, kind 01, "e" is 0x65.
        const std::string prefix = Bytes({0x00, 0x01, 0x01, 0x65});
        // The prefix is found by search because the length of the name block depends on the table.
        // The identifier of "e" is its character code, 0x65, below 128 and so a single byte.
        const size_t at = bytes.find(prefix);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(Hex(bytes.substr(at + prefix.size(), c.valueRecord.size())), Hex(c.valueRecord));
        DocRef back = TXmlDocument::Create();
        ReadBinaryDocument(*back, bytes);
        auto* b = static_cast<TXmlElement*>(back->ChildList()->Item(0));
        // The first byte of each expected record is the type code, all of them below 128, so it
        // can be compared with the kind directly. In the last case the Integer is gone after
        // reading and the stored value is Empty.
        EXPECT_EQ(b->StoredValue().Kind(), static_cast<uint16_t>(c.valueRecord[0]));
    }
}

TEST(BinaryDocument, ChildThatCannotBeWritten) {
    DocRef doc = TXmlDocument::Create();
    auto e = doc->AddChildElement("e");
    // Shares the name table of the outer document, so that the kind of the child is the only thing
    // wrong with it.
    DocRef inner = TXmlDocument::Create(doc->NameTable());
    Obj(e.get())->ChildList();
    // Appends through the child list itself to build a tree that the writer has to refuse.
    static_cast<TXmlNode*>(Obj(e.get()))->ObtainChildList()->Append(inner.get());
    TStrXmlWriter w;
    // The document handed to the writer is valid at the top; the error arises one level down,
    // after much of the output has been written.
    ExpectReadError([&] { WriteBinaryDocument(*doc, w); }, "Error of the record of binary XML: incorrect node-type");
    EXPECT_EQ(w.Finish().back(), '\x06');   // the kind byte went out first
}

TEST(BinaryDocument, NamesWithOneHashAreRefused) {
    // "rrqssudg" and "tjnnutes" have the same hash; a reader would take either for the
    // one interned first.
    ASSERT_EQ(TXmlNameTable::HashOf("rrqssudg"), TXmlNameTable::HashOf("tjnnutes"));
    // The order of interning decides. An identifier resolves to the name interned first, so using
    // only that one is harmless, while the later one would come back under the wrong name and is
    // refused even when the first is not used at all.
    const struct {
        const char* what;
        std::vector<std::string> interned;   // in this order
        std::vector<std::string> used;       // element names
        bool fails;
    } cases[] = {
        {"both used", {"rrqssudg", "tjnnutes"}, {"rrqssudg", "tjnnutes"}, true},
        {"only the later used", {"rrqssudg", "tjnnutes"}, {"tjnnutes"}, true},
        {"only the earlier used", {"rrqssudg", "tjnnutes"}, {"rrqssudg"}, false},
        {"one of them in the table", {"tjnnutes"}, {"tjnnutes"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DocRef doc = TXmlDocument::Create();
        // Interning before the elements are made fixes the order in the table, whatever order the
        // elements come in.
        for (const auto& n : c.interned) doc->GetNameTable()->Intern(n);
        for (const auto& n : c.used) doc->AddChildElement(n);
        if (c.fails) {
            ExpectReadError([&] { zorxml::ToBinaryString(*doc); },
                            "Error of the record of binary XML: the names \"rrqssudg\" and \"tjnnutes\" have the same hash");
        } else {
            DocRef back = TXmlDocument::Create();
            ReadBinaryDocument(*back, zorxml::ToBinaryString(*doc));
            ExpectSameTree(*doc, *back);
        }
    }
    // Attribute names are checked the same way.
    DocRef doc = TXmlDocument::Create();
    doc->GetNameTable()->Intern("rrqssudg");
    doc->AddChildElement("e")->SetAttrText("tjnnutes", "v");
    // The element here has an ordinary name; the clash is between the attribute and a name that is
    // merely in the table.
    EXPECT_THROW(zorxml::ToBinaryString(*doc), EXmlError);
}

namespace {

// The worked example's bytes up to the document node, for hand-made bodies.
std::string ExampleNameBlock() {
    DocRef doc = OperatorsDocument();
    std::string s = zorxml::ToBinaryString(*doc);
    // 18 header bytes, one byte for the count and 89 for the eleven names with their lengths make
    // 108. The next byte would be the attribute count of the document.
    return s.substr(0, 108);
}

} // namespace

TEST(BinaryDocument, ReaderFailuresAndWhatSurvivesThem) {
    const std::string names = ExampleNameBlock();
    const std::string op = Bytes({0xFF, 0x6C, 0x3A, 0xCF, 0x64});   // identifier of "operator"
    // Each body starts with the attribute and child counts of the document. childrenLeft shows
    // when a node joins the tree: a bad kind byte adds nothing, but an element is attached before
    // its value is read, so a bad or missing value leaves the unfinished element behind.
    const struct {
        const char* what;
        std::string body;      // after the name block
        const char* message;
        int childrenLeft;      // children of the document after the failure
    } cases[] = {
        {"kind 0", Bytes({0x00, 0x01, 0x00, 0x00}), "Error of reading binary XML: incorrect node-type", 0},
        {"kind 6", Bytes({0x00, 0x01, 0x06, 0x00}), "Error of reading binary XML: incorrect node-type", 0},
        {"kind 7 after a good node", Bytes({0x00, 0x02, 0x05, 0x01, 'c', 0x07, 0x00}),
         "Error of reading binary XML: incorrect node-type", 1},
        {"bad value type", Bytes({0x00, 0x01, 0x01}) + op + Bytes({0x09}), "Error reading value: incorrect type", 1},
        {"truncated element", Bytes({0x00, 0x01, 0x01}) + op + Bytes({0x00, 0x01}), "Error reading data", 1},
        {"child count beyond the input", Bytes({0x00, 0xFF, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00}),
         "Error reading data", 0},
        {"negative child count", Bytes({0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), "Error reading data", 0},
        {"attribute count beyond the input", Bytes({0x7F, 0x00, 0x00}), "Error reading data", 0},
        {"negative attribute count", Bytes({0xFF, 0x00, 0x00, 0x00, 0x80}), "Error reading data", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DocRef doc = OperatorsDocument();
        // The document is not empty before the load, so the counts below tell whether old content
        // survives.
        doc->SetAttrText("old", "attr");
        ExpectReadError([&] { ReadBinaryDocument(*doc, names + c.body); }, c.message);
        EXPECT_EQ(doc->ChildList()->Count(), c.childrenLeft);
        // The old attribute and children are gone although the load failed. A caller who needs the
        // previous content must load into a fresh document and exchange the two on success.
        EXPECT_EQ(doc->AttrCount(), 0);
        EXPECT_EQ(doc->NameTable()->NameCount(), 11u);   // the block was read
    }
    // A name count beyond the input, and a negative one.
    for (std::string block : {Bytes({0xFF, 0x00, 0x00, 0x00, 0x10, 0x01, 'a'}), Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF})}) {
        DocRef doc = TXmlDocument::Create();
        ExpectReadError([&] { ReadBinaryDocument(*doc, kHeader0 + block); }, "Error reading data");
        // Six is the number of names a new document has in its table from the start.
        EXPECT_EQ(doc->NameTable()->NameCount(), 6u);
    }
}

TEST(BinaryDocument, EveryTruncationFailsCleanly) {
    const std::string full = zorxml::ToBinaryString(*RichDocument());
    // The full length is left out, since it loads. Every shorter prefix must fail, because the
    // child counts written earlier promise more data than is there.
    for (size_t n = 0; n < full.size(); ++n) {
        DocRef doc = TXmlDocument::Create();
        try {
            ReadBinaryDocument(*doc, std::string_view(full).substr(0, n));
            ADD_FAILURE() << "prefix of " << n << " bytes loaded";
        } catch (const EXmlError& e) {
            // The message matters as much as the failure: a cut must be reported as missing data
            // and never be mistaken for a wrong node type or value type.
            ASSERT_STREQ(e.what(), "Error reading data") << n;
        }
    }
}

TEST(BinaryDocument, InputsThatDoNotFail) {
    const std::string names = ExampleNameBlock();
    // An identifier no name matches gives the null name; bytes after the child list are
    // ignored; an element record with a value and children keeps both (the value first,
    // as a text child).
    const std::string body = Bytes({0x00, 0x02,
                                    0x01, 0x7B, 0x00, 0x00, 0x00,                            // element, id 123
                                    0x01, 0xFF, 0x6C, 0x3A, 0xCF, 0x64, 0x03, 0x07, 0, 0, 0,  // "operator" = 7
                                    0x00, 0x01, 0x05, 0x01, 'c',                             // ... with a comment
                                    0xDE, 0xAD});
    // The document is used again further down for a second load, which also shows that a load
    // replaces what an earlier one left.
    DocRef doc = TXmlDocument::Create();
    ReadBinaryDocument(*doc, names + body);
    ASSERT_EQ(doc->ChildList()->Count(), 2);
    // The node is kept without a name instead of being dropped, so the positions of its siblings
    // do not change. Code that walks a loaded tree has to expect a null name handle.
    EXPECT_EQ(doc->ChildList()->Item(0)->NodeNameHandle(), nullptr);
    TXmlNode* op = doc->ChildList()->Item(1);
    EXPECT_EQ(op->GetNodeName(), "operator");
    // The record has one child, but the value turns into a text node in front of it, which makes
    // two.
    ASSERT_EQ(op->ChildList()->Count(), 2);
    EXPECT_EQ(op->ChildList()->Item(0)->GetNodeType(), kXmlTextNode);
    // The text node keeps the Integer as it is; it is not converted to the text "7".
    EXPECT_EQ(op->ChildList()->Item(0)->GetValue().AsInt64Raw(), 7);
    EXPECT_EQ(op->ChildList()->Item(1)->GetNodeType(), kXmlCommentNode);

    // The same for a String value, through the string reader and a stream reader.
    const std::string stringValue = names + Bytes({0x00, 0x01,
                                                   0x01, 0xFF, 0x6C, 0x3A, 0xCF, 0x64, 0x81, 0x00, 0x01, 'v',
                                                   0x00, 0x01, 0x05, 0x01, 'c'});
    // With a three-byte buffer the string record cannot lie in the buffer as a whole, so the value
    // takes a different way through the reader than in the first round.
    for (size_t bufferSize : {size_t(0), size_t(3)}) {
        SCOPED_TRACE(bufferSize);
        DocRef back = ReadBack(stringValue, bufferSize);
        auto* e = static_cast<TXmlElement*>(back->ChildList()->Item(0));
        // The value has moved to the text child. Were it also kept here, the element would hold it
        // twice.
        EXPECT_TRUE(e->StoredValue().IsEmpty());
        ASSERT_EQ(e->ChildList()->Count(), 2);
        EXPECT_EQ(e->ChildList()->Item(0)->GetText(), "v");
        EXPECT_EQ(e->ChildList()->Item(1)->GetNodeType(), kXmlCommentNode);
    }

    // The first 14 bytes are not compared.
    std::string anySignature = zorxml::ToBinaryString(*OperatorsDocument());
    // The replacement has exactly 14 characters; another length would move the options and
    // everything after them.
    anySignature.replace(0, 14, "not-a-sig-here");
    ReadBinaryDocument(*doc, anySignature);
    EXPECT_EQ(doc->RootElement()->GetNodeName(), "operators");
}

TEST(BinaryDocument, DeepNestingIsBounded) {
    const std::string names = ExampleNameBlock();
    // depth elements, each the only child of the one before: 01 id 00 00 01 ... 00
    auto nested = [&](int depth) {
        std::string body = Bytes({0x00, 0x01});
        // Five bytes for each level: kind 01, identifier 0, an Empty value, no attributes, and a
        // child count of 1, or 0 for the innermost element.
        for (int i = 0; i < depth; ++i) body += Bytes({0x01, 0x00, 0x00, 0x00, i + 1 < depth ? 0x01 : 0x00});
        return names + body;
    };
    DocRef doc = TXmlDocument::Create();
    ReadBinaryDocument(*doc, nested(kBinaryXmlMaxDepth));
    int depth = 0;
    // Follows the first child downwards and counts elements; the document itself is the start and
    // is not counted. An innermost node may have no child list, so the pointer is tested before
    // the count.
    for (TXmlNode* n = doc.get(); n->ChildList() && n->ChildList()->Count(); n = n->ChildList()->Item(0)) ++depth;
    EXPECT_EQ(depth, kBinaryXmlMaxDepth);
    // The tree that was read writes back without recursion trouble.
    EXPECT_EQ(zorxml::ToBinaryString(*doc).size(), nested(kBinaryXmlMaxDepth).size());

    // One level beyond the limit, so the two loads together fix the limit exactly.
    ExpectReadError([&] { ReadBinaryDocument(*doc, nested(kBinaryXmlMaxDepth + 1)); }, "Elements are nested too deep");
    // About a million bytes of nesting. The reader must stop with its own error here; unbounded
    // recursion would exhaust the stack and end the whole test program.
    ExpectReadError([&] { ReadBinaryDocument(*doc, nested(200000)); }, "Elements are nested too deep");
}

// ===================================================================================
// Document entry points
// ===================================================================================

namespace {

class BinaryFiles : public ::testing::Test {
protected:
    // The process number and the test name keep parallel runs out of each other's folder. The
    // folder is removed first because a run that was broken off may have left one under the same
    // number.
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("zorxml-binary-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

// Returns an empty string if the file cannot be opened, so a missing file shows up as a difference
// in the comparison and not as an exception.
std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST_F(BinaryFiles, SaveAsBinaryReplacesTheFileAtomically) {
    const auto file = dir / "qd.dat";
    // The stream is a temporary and closes at the end of the statement, so the contents are on
    // disk before the next line runs.
    std::ofstream(file) << "old contents";
    auto doc = OperatorsDocument();
    doc->SaveAsBinary((dir / "qd.dat").string(), 0);
    EXPECT_EQ(ReadAll(file), zorxml::ToBinaryString(*doc));

    // A document that cannot be written leaves the old file as it was, and no stray file.
    auto bad = TXmlDocument::Create();
    // A value of an unknown kind makes the writer fail only when it reaches the attribute, with
    // the header and names already written. Writing straight into the target would have destroyed
    // the old file by then.
    bad->AddChildElement("e")->SetAttrValue("v", TXmlValue::Other(9));
    ExpectReadError([&] { bad->SaveAsBinary(file.string(), 0); }, "Unknown data type in variant");
    EXPECT_EQ(ReadAll(file), zorxml::ToBinaryString(*doc));
    // One directory entry means that only qd.dat is there and no temporary file was left behind by
    // the failed save.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);

    // A folder that does not exist: the platform's file error.
    EXPECT_THROW(doc->SaveAsBinary((dir / "no" / "qd.dat").string(), 0), EXmlError);
}

// A binary record may name an identifier its table does not hold: the node reads as
// nameless, and a nameless node has no text form, so saving the document as text fails
// and leaves the old file instead of writing what no reader takes back.
TEST_F(BinaryFiles, NamelessNodeHasNoTextFormAndItsTextSaveKeepsTheOldFile) {
    // The identifier in a record is the hash of the name. The first child uses the one of "a"; the
    // second adds the bucket count and so matches no name in the table.
    const uint32_t named = TXmlNameTable::HashOf("a");
    const std::string binary =
        hostile::NameTableDocument({"a"}, {named, named + static_cast<uint32_t>(TXmlNameTable::kDefaultBucketCount)});
    auto doc = TXmlDocument::Create();
    doc->LoadFromBinaryString(binary);
    TXmlRef<IXmlNodeList> children = doc->RootElement()->GetChildNodes();
    ASSERT_EQ(children->GetCount(), 2);
    // Reading the name of such a node gives the empty string and does not fail, so the problem
    // first shows when the document is saved as text.
    EXPECT_EQ(children->GetItem(1)->GetNodeName(), "");

    std::ostringstream out;
    // Saving to a stream and saving to a file are tested separately, because only the file version
    // has old contents to protect.
    EXPECT_THROW(doc->Save(out), EXmlError);
    const auto file = dir / "doc.xml";
    std::ofstream(file) << "old contents";
    EXPECT_THROW(doc->Save(file.string()), EXmlError);
    EXPECT_EQ(ReadAll(file), "old contents");
    // The binary form keeps the identifier as it came.
    EXPECT_NO_THROW(zorxml::ToBinaryString(*doc));
}

// The binary form and the programming interface take any name; a name the text reader
// does not take (a letter or "_" first, then letters, digits, "-", ".", ":", "_") has no
// text form either, so the text save fails with the name and keeps the old file.
TEST_F(BinaryFiles, NamesNoReaderTakesHaveNoTextForm) {
    struct TCase {
        const char* what;
        std::function<void(IXmlElement& root)> make;
        const char* message;
    };
    // The bad names stand for elements, an attribute and the target of an instruction, since each
    // is a place where the text writer puts out a name. In the message a control character appears
    // as an escape, while a letter of another script is shown as it is.
    const TCase cases[] = {
        {"a digit first", [](IXmlElement& r) { r.AddChildElement("1a"); }, "Cannot write \"1a\" as a name in text"},
        {"a blank", [](IXmlElement& r) { r.AddChildElement("a b"); }, "Cannot write \"a b\" as a name in text"},
        {"a control character", [](IXmlElement& r) { r.AddChildElement("\x01"); },
         "Cannot write \"\\x01\" as a name in text"},
        {"a letter of another script", [](IXmlElement& r) { r.AddChildElement("名"); },
         "Cannot write \"名\" as a name in text"},
        {"an attribute's", [](IXmlElement& r) { r.SetAttrText("x=y", "v"); }, "Cannot write \"x=y\" as a name in text"},
        {"an instruction's target", [](IXmlElement& r) { r.AddProcessingInstruction("<p", "d"); },
         "Cannot write \"<p\" as a name in text"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto doc = TXmlDocument::Create();
        TXmlRef<IXmlElement> root = doc->AddChildElement("root");
        c.make(*root);
        std::ostringstream out;
        // The message is compared here as well as the type, because it has to tell the user which
        // name is at fault.
        try {
            doc->Save(out);
            ADD_FAILURE() << "saved as text: " << out.str();
        } catch (const EXmlError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        const auto file = dir / "doc.xml";
        std::ofstream(file) << "old contents";
        EXPECT_THROW(doc->Save(file.string()), EXmlError);
        EXPECT_EQ(ReadAll(file), "old contents");
        // The binary form keeps the name, and reads back to it.
        auto back = TXmlDocument::Create();
        // The refusal concerns only the text form: the same document passes through the binary
        // form with its name unchanged.
        back->LoadFromBinaryString(zorxml::ToBinaryString(*doc));
        ExpectSameTree(*doc, *back);
    }
}

TEST_F(BinaryFiles, LoadChoosesTheBinaryFormBySignature) {
    const std::string bytes = zorxml::ToBinaryString(*OperatorsDocument());
    const auto file = dir / "qd.dat";
    // Binary mode keeps the platform from translating line ends, which would change bytes inside
    // the records.
    std::ofstream(file, std::ios::binary) << bytes;

    auto doc = TXmlDocument::Create();
    // The caller does not say which form the file has. The loads by path, text and stream each
    // have to recognise it from the first bytes.
    doc->Load(file.string());
    ExpectSameTree(*OperatorsDocument(), *doc);

    doc = TXmlDocument::Create();
    doc->LoadFromText(bytes);
    ExpectSameTree(*OperatorsDocument(), *doc);

    std::istringstream in(bytes);
    doc = TXmlDocument::Create();
    // Unlike a stream reader, this call needs the stream at the signature, because that is what it
    // decides by.
    doc->Load(in);
    ExpectSameTree(*OperatorsDocument(), *doc);

    doc = TXmlDocument::Create();
    doc->LoadFromBinaryString(bytes);
    ExpectSameTree(*OperatorsDocument(), *doc);
    // The loaded document writes the same bytes again, so nothing was added or reordered on the
    // way.
    EXPECT_EQ(doc->ToBinaryString(), bytes);
}

// ToBinaryString then LoadFromBinaryString gives an equal tree for real files.
class BinaryRealFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(BinaryRealFiles, RoundTrip) {
    const std::string path = GetParam();
    // The skip also returns from the test, so nothing below runs without the file. It is reported
    // as skipped and not as passed, which keeps a machine without these files from looking fully
    // tested.
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not installed";
    auto doc = TXmlDocument::Create();
    doc->Load(path);
    for (uint32_t options : {0u, 1u}) {
        SCOPED_TRACE(options);
        std::string bytes;
        // The two branches use different entry points: the one for strings takes no options and
        // stands for 0, so the UTF-16 form has to go through the stream version.
        if (options == 0) {
            bytes = doc->ToBinaryString();
        } else {
            std::ostringstream out;
            doc->SaveAsBinary(out, options);
            bytes = out.str();
        }
        auto back = TXmlDocument::Create();
        back->LoadFromBinaryString(bytes);
        ExpectSameTree(*doc, *back);
        // Large files fill the table with many names, which tests the order within the buckets far
        // harder than the small documents above.
        EXPECT_EQ(TableNames(*back->NameTable()), TableNames(*doc->NameTable()));
    }
}

// Each path is a test of its own, so one missing file does not keep the others from being checked.
INSTANTIATE_TEST_SUITE_P(Corpus, BinaryRealFiles,
                         ::testing::Values("/usr/share/gir-1.0/Gtk-3.0.gir",
                                           "/usr/share/mime/packages/freedesktop.org.xml",
                                           "/usr/share/khronos-api/gl.xml",
                                           "/usr/share/xml/iso-codes/iso_639-3.xml",
                                           "/usr/share/unicode/cldr/common/main/zh.xml",
                                           "/etc/fonts/fonts.conf"));
