// The binary XML form: primitive encodings, writers and readers, whole documents.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "ZorXmlBinary.h"

using namespace zorxml;

namespace {

// Takes ints so that values above 0x7F can be listed without narrowing errors, and appends them
// one at a time so that embedded zero bytes survive, where a plain C literal would end at the
// first zero.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

// Gives two uppercase digits per byte with single spaces between, so a failed comparison shows
// readable bytes. Empty input gives an empty string.
std::string Hex(std::string_view s) {
    std::string out;
    char buf[4];
    // The unsigned type matters: a plain char of 0xFF could be sign-extended when passed to
    // snprintf and would no longer print as two digits. The buffer holds exactly two digits, a
    // space and the terminating zero.
    for (unsigned char c : s) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

const std::string kHeader0 = std::string(kBinaryXmlSignature) + Bytes({0, 0, 0, 0});

// The bytes a writer produces after the header.
template <class F>
std::string Body(F&& write, uint32_t options = 0) {
    // Both the options and the written bytes pass through a real writer; the header is then cut
    // off by its fixed size, so callers compare the payload alone. An exception thrown by the
    // callback leaves this function unhandled.
    TStrXmlWriter w(options);
    write(w);
    return w.Finish().substr(kBinaryXmlHeaderSize);
}

// A string reader over a header with `options` and then `body`.
std::string WithHeader(std::string_view body, uint32_t options = 0) {
    std::string s(kBinaryXmlSignature);
    // The options follow the signature as four bytes, lowest first, so a value of 1 becomes 01 00
    // 00 00. Built by hand rather than with the writer, this keeps the reader tests independent of
    // it.
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((options >> (8 * i)) & 0xFF));
    s += body;
    return s;
}

// Passes when the callback throws EXmlError with exactly this text. An exception of another type
// is not caught here and fails the test through the framework. It serves writer errors as well as
// reader errors.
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
    // The rows sit on the borders of three forms. Up to 127 the value is one byte. Up to 32511 the
    // first byte is 0x80 plus the high part and the second is the low part, so 256 gives 81 00. At
    // 32512 (0x7F00) the first byte would become FF, which marks the long form: FF and then four
    // bytes, lowest first. Negative numbers use the long form too.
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
        EXPECT_EQ(Hex(Body([&](TBinXmlWriter& w) { w.PutCompactInt(c.value); })), Hex(c.bytes));
        std::string data = WithHeader(c.bytes);
        TStrXmlReader r(data);
        EXPECT_EQ(r.GetCompactInt(), c.value);
        // Nothing may be left over, which proves that the reader takes the same number of bytes as
        // the writer produced.
        EXPECT_EQ(r.Remaining(), 0u);
    }
}

TEST(BinaryCompactInt, ReaderAcceptsLongerFormsOfSmallValues) {
    // 80 05 is the two-byte form with a high part of zero, hence 5, and FF 07 00 00 00 is the long
    // form of 7. The writer would use one byte for either, so a reader must not insist on the
    // shortest form.
    std::string data = WithHeader(Bytes({0x80, 0x05, 0xFF, 0x07, 0x00, 0x00, 0x00}));
    TStrXmlReader r(data);
    EXPECT_EQ(r.GetCompactInt(), 5);
    EXPECT_EQ(r.GetCompactInt(), 7);
}

TEST(BinaryCompactInt, TruncatedFormsFail) {
    // One input for each place where the data can run out: before the first byte, before the
    // second byte of the short form, and with three of the four bytes that must follow FF.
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
    // The length prefix is a compact integer that counts bytes, not characters, so an empty string
    // is the single byte 00.
    EXPECT_EQ(Hex(Body([](TBinXmlWriter& w) { w.PutUtf8String(""); })), "00");
    EXPECT_EQ(Hex(Body([](TBinXmlWriter& w) { w.PutUtf8String("one"); })), "03 6F 6E 65");
    // 200 bytes take a two-byte length.
    std::string s200(200, 'a');
    // 200 is 0xC8 and lies above the one-byte limit of 127, so the prefix is 80 C8 and the record
    // takes 2 + 200 bytes.
    std::string body = Body([&](TBinXmlWriter& w) { w.PutUtf8String(s200); });
    ASSERT_EQ(body.size(), 202u);
    EXPECT_EQ(Hex(body.substr(0, 2)), "80 C8");
    // Non-ASCII characters keep their UTF-8 bytes; a character beyond U+FFFF is written as
    // its two UTF-16 surrogates, three bytes each.
    EXPECT_EQ(Hex(Body([](TBinXmlWriter& w) { w.PutUtf8String("\xE4\xB8\xAD"); })), "03 E4 B8 AD");
    EXPECT_EQ(Hex(Body([](TBinXmlWriter& w) { w.PutUtf8String("\xF0\x9F\x98\x80"); })),
              "06 ED A0 BD ED B8 80");
    // Bytes that are not UTF-8 become U+FFFD.
    EXPECT_EQ(Hex(Body([](TBinXmlWriter& w) { w.PutUtf8String("a\xFF"); })), "04 61 EF BF BD");
}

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
    // The four bytes of "tail" stand behind each record. Even when the content is malformed and
    // the result is empty, the reader must step over the whole declared length, or the next record
    // would be read from the wrong place.
    for (const auto& c : cases) {
        SCOPED_TRACE(Hex(c.bytes));
        std::string data = WithHeader(c.bytes + "tail");
        TStrXmlReader r(data);
        EXPECT_EQ(r.GetUtf8String(), c.text);
        EXPECT_EQ(r.Remaining(), 4u);   // exactly the record was consumed
    }
}

// The UTF-16 prefix counts 16-bit units, not bytes, and each unit is stored low byte first: "ab"
// is 02 followed by four bytes. A character beyond U+FFFF counts as two units.
TEST(BinaryStrings, Utf16FormAndTextStringsFollowOptionsBit0) {
    EXPECT_EQ(Hex(Body([](TBinXmlWriter& w) { w.PutUtf16String(u"ab"); })), "02 61 00 62 00");
    EXPECT_EQ(Hex(Body([](TBinXmlWriter& w) { w.PutUtf16String(u""); })), "00");
    // Text strings: UTF-8 form with bit 0 clear, UTF-16 form with it set.
    EXPECT_EQ(Hex(Body([](TBinXmlWriter& w) { w.PutTextString("\xE4\xB8\xAD"); }, 0)), "03 E4 B8 AD");
    EXPECT_EQ(Hex(Body([](TBinXmlWriter& w) { w.PutTextString("\xE4\xB8\xAD"); }, 1)), "01 2D 4E");
    EXPECT_EQ(Hex(Body([](TBinXmlWriter& w) { w.PutTextString("\xF0\x9F\x98\x80"); }, 1)), "02 3D D8 00 DE");

    // Three records in a row under options 1: U+4E2D as one unit, a surrogate pair as two units,
    // and the single unit DC00. The reader takes the choice of form from the header, with no
    // further setting by the caller.
    std::string data = WithHeader(Bytes({0x01, 0x2D, 0x4E, 0x02, 0x3D, 0xD8, 0x00, 0xDE, 0x01, 0x00, 0xDC}), 1);
    TStrXmlReader r(data);
    EXPECT_EQ(r.Options, 1u);
    EXPECT_EQ(r.GetTextString(), "\xE4\xB8\xAD");
    EXPECT_EQ(r.GetTextString(), "\xF0\x9F\x98\x80");
    EXPECT_EQ(r.GetTextString(), "\xEF\xBF\xBD");   // a lone low surrogate
}

// ===================================================================================
// Value records
// ===================================================================================

namespace {

// Pass the original as the first argument and the value read back as the second, because the lower
// bound is checked on the second alone. A failed ASSERT leaves this helper but not the calling
// test.
void ExpectSameValue(const TXmlValue& a, const TXmlValue& b) {
    ASSERT_EQ(a.Kind(), b.Kind());
    switch (a.Kind()) {
    case varSingle:
    case varDouble:
    case varDate: {
        double x = a.AsDoubleRaw(), y = b.AsDoubleRaw();
        // Compares bits rather than numbers: a NaN matches an identical NaN, while 0.0 and -0.0
        // differ. Single and Date values take the same path, widened to double.
        EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0) << x << " vs " << y;
        break;
    }
    case varString: EXPECT_EQ(a.StrRaw(), b.StrRaw()); break;
    case varOleStr: EXPECT_TRUE(a.OleStrRaw() == b.OleStrRaw()); break;
    case varByteArray:
        ASSERT_EQ(a.BytesCount(), b.BytesCount());
        // With no elements there may be no data pointer to hand to memcmp, so the comparison is
        // skipped.
        if (a.BytesCount()) {
            EXPECT_EQ(std::memcmp(a.BytesData(), b.BytesData(), a.BytesCount()), 0);
        }
        EXPECT_EQ(b.BytesLowBound(), 0);
        break;
    default: EXPECT_EQ(a.AsInt64Raw(), b.AsInt64Raw());
    }
}

} // namespace

// A record is the type code as a compact integer, then a payload that depends on the kind, numbers
// lowest byte first. String has code 0x100 and so starts with 81 00; a byte array has 0x2011 and
// starts with A0 11. Currency carries its 64-bit integer as given: 15000 is 0x3A98, stored as 98
// 3A and six zeros.
TEST(BinaryValueRecord, EveryKindHasItsLayoutAndReadsBack) {
    const uint8_t raw[] = {0x4D, 0x61, 0x6E};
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
            // Starts with a value that occurs in no row, so a reader that left the target
            // untouched would be noticed, notably in the Empty row.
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
    std::string data = WithHeader(Bytes({0x0B, 0x01, 0x00}));
    TStrXmlReader r(data);
    TXmlValue v;
    r.GetValueRecord(v);
    EXPECT_EQ(v.Kind(), varBoolean);
    // Only "not zero" is required here, since the payload that was read is 1 and not the 0xFFFF
    // the writer uses.
    EXPECT_NE(v.AsInt64Raw(), 0);
}

TEST(BinaryValueRecord, UnknownKinds) {
    // Writing: the type code goes out first, then the error.
    TStrXmlWriter w;
    // The error does not undo what was written: the code byte 09 stays in the output, and the
    // writer can still be finished afterwards.
    ExpectReadError([&] { w.PutValueRecord(TXmlValue::Other(9)); }, "Unknown data type in variant");
    EXPECT_EQ(Hex(w.Finish().substr(kBinaryXmlHeaderSize)), "09");

    // Reading: codes outside the table; the target is left Empty.
    for (std::string body : {Bytes({0x09}), Bytes({0x0C}), Bytes({0x15}), Bytes({0x81, 0x01}),
                             Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF})}) {
        SCOPED_TRACE(Hex(body));
        std::string data = WithHeader(body);
        TStrXmlReader r(data);
        // The target starts out non-empty, so the IsEmpty check below proves that the failed read
        // really cleared it.
        TXmlValue v = TXmlValue::Integer(1);
        ExpectReadError([&] { r.GetValueRecord(v); }, "Error reading value: incorrect type");
        EXPECT_TRUE(v.IsEmpty());
    }
}

// The five-byte form is needed to carry a code this large: FF 03 00 01 00 is 0x10003, whose low
// half is 3, the code of Integer. The remaining four bytes are the payload, 0x2A or 42.
TEST(BinaryValueRecord, TypeCodeKeepsItsLow16Bits) {
    // 0x10003 is read as Integer.
    std::string data = WithHeader(Bytes({0xFF, 0x03, 0x00, 0x01, 0x00, 0x2A, 0, 0, 0}));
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
        const char* what;
        std::string body;
        // Takes the base reader class, so the same call can be run against both the string reader
        // and the stream reader.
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
    // Some rows guard the arithmetic as well as the comparison. A UTF-16 length of 0x40000000
    // units doubles to 0x80000000 bytes, which no longer fits a signed 32-bit integer. In the last
    // row 3 items of at least 2 bytes need 6 bytes, but 5 are left.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string data = WithHeader(c.body);
        TStrXmlReader r(data);
        ExpectReadError([&] { c.read(r); }, "Error reading data");
        // The same through a stream reader.
        std::istringstream in(WithHeader(c.body).substr(kBinaryXmlSignature.size()));
        // A buffer of 4 bytes is filled by the options alone, so the body has to come from later
        // refills and the length checks cannot rely on what is already buffered.
        TStmXmlReader sr(in, 4);
        ExpectReadError([&] { c.read(sr); }, "Error reading data");
    }
}

TEST(BinaryHostileInput, ShortHeaders) {
    // The lengths cut the 18-byte header at different points: nothing at all, inside the 14-byte
    // signature, right after it, and one byte short of complete options. The error comes from the
    // constructor, before any read call.
    for (size_t n : {0, 5, 14, 17}) {
        std::string data = WithHeader("").substr(0, n);
        ExpectReadError([&] { TStrXmlReader r(data); }, "Error reading data");
    }
    std::istringstream in("\x01\x00\x00");
    ExpectReadError([&] { TStmXmlReader r(in); }, "Error reading data");
}

// ===================================================================================
// Writers and readers
// ===================================================================================

TEST(BinaryStreams, StreamWriterBuffersAndFlushesOnDestruction) {
    // The inner scope ends the writer's life before the final check, because the last byte reaches
    // the stream only when the writer is destroyed.
    std::ostringstream out;
    {
        TStmXmlWriter w(out, 0x80000001u, 16);
        // The header (18 bytes) does not fit into the 16-byte buffer: it went straight out.
        EXPECT_EQ(out.str().size(), 18u);
        w.PutCompactInt(5);
        w.PutUtf8String("abc");
        EXPECT_EQ(out.str().size(), 18u);   // still buffered
        // The five buffered bytes (one for the number, four for "abc" with its length) must go out
        // before the 40 new ones, or the order in the file would change. The temporary string
        // lives until the call returns, so its data pointer stays valid.
        w.PutBytes(std::string(40, 'x').data(), 40);   // larger than the buffer
        EXPECT_EQ(out.str().size(), 18u + 5 + 40);
        w.PutCompactInt(7);
    }
    const std::string s = out.str();
    ASSERT_EQ(s.size(), 18u + 5 + 40 + 1);
    EXPECT_EQ(s.substr(0, 14), kBinaryXmlSignature);
    EXPECT_EQ(Hex(s.substr(14, 4)), "01 00 00 80");   // options as given, all bits
    EXPECT_EQ(Hex(s.substr(18, 5)), "05 03 61 62 63");
    EXPECT_EQ(s.back(), 7);
}

// Each name is at most 8 characters long, so its length fits one byte and the expected text can be
// built with a plain push_back. BytesWritten counts the header too, which is why the expected
// string starts with it.
TEST(BinaryStreams, StringWriterGrowsPastItsInitialCapacity) {
    TStrXmlWriter w(0, 20);
    std::string expected = kHeader0;
    for (int i = 0; i < 5000; ++i) {
        w.PutUtf8String("name" + std::to_string(i));
        std::string s = "name" + std::to_string(i);
        expected.push_back(static_cast<char>(s.size()));
        expected += s;
    }
    EXPECT_EQ(w.BytesWritten(), expected.size());
    EXPECT_EQ(w.Finish(), expected);
}

TEST(BinaryStreams, StreamReaderAcrossBufferBoundaries) {
    // Records of every size straddle a 7-byte buffer; a 40-byte read bypasses it.
    std::string body;
    {
        TStrXmlWriter w;
        for (int i = 0; i < 50; ++i) {
            // Multiples of 997 run through all three integer forms: 0 takes one byte, 997 to 31904
            // take two, and from i = 33 (32901) on they take five. String lengths cycle from 0 to
            // 12, so record starts keep shifting against the buffer.
            w.PutCompactInt(i * 997);
            w.PutUtf8String(std::string(i % 13, static_cast<char>('a' + i % 26)));
        }
        w.PutUtf8String(std::string(40, 'z'));
        w.PutCompactInt(-5);
        body = w.Finish();
    }
    std::istringstream in(body.substr(kBinaryXmlSignature.size()) + "trailing");
    TStmXmlReader r(in, 7);
    EXPECT_EQ(r.Options, 0u);
    for (int i = 0; i < 50; ++i) {
        // ASSERT rather than EXPECT, because after one wrong record the rest would be read out of
        // step and give only follow-on failures.
        ASSERT_EQ(r.GetCompactInt(), i * 997);
        ASSERT_EQ(r.GetUtf8String(), std::string(i % 13, static_cast<char>('a' + i % 26)));
    }
    EXPECT_EQ(r.GetUtf8String(), std::string(40, 'z'));
    EXPECT_EQ(r.GetCompactInt(), -5);
    // Remaining covers buffered bytes and those still in the stream together: the 8 bytes left are
    // more than the 7-byte buffer can hold.
    EXPECT_EQ(r.Remaining(), 8u);
    char rest[8];
    r.Read(rest, 8);
    EXPECT_EQ(std::string(rest, 8), "trailing");
    ExpectReadError([&] { r.GetByte(); }, "Error reading data");
}

// Four bytes of "junk" are skipped by the caller, then the reader takes four option bytes, which
// leaves one. Counting from the start of the stream instead of its current position would report
// 5.
TEST(BinaryStreams, StreamReaderStartsAtTheStreamPosition) {
    std::istringstream in("junk" + WithHeader(Bytes({0x2A})).substr(kBinaryXmlSignature.size()));
    in.seekg(4);
    TStmXmlReader r(in);
    EXPECT_EQ(r.Remaining(), 1u);
    EXPECT_EQ(r.GetCompactInt(), 42);
}
