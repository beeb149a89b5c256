// The UTF-8 check that decides whether text is read in place: the longest well-formed
// prefix, the same as decoding character by character finds it.

#include "ZorXmlCodePage.h"
#include "ZorXmlText.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace zorxml {
namespace {

size_t DecodedPrefix(const std::string& text)
{
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    size_t i = 0;
    while (i < text.size()) {
        uint32_t cp;
        const int len = DecodeUtf8Char(p + i, text.size() - i, cp, Utf8Surrogates::Reject);
        if (len <= 0)
            break;
        i += static_cast<size_t>(len);
    }
    return i;
}

template <class TPrefix>
void CheckUtf8ValidPrefix(TPrefix prefix)
{
    const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                   0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
    const size_t count = sizeof edges;
    size_t checked = 0;
    for (size_t lead : {0, 1, 15, 16, 17, 31, 32, 33}) {
        for (size_t length = 1; length <= 4; ++length) {
            size_t combinations = 1;
            for (size_t k = 0; k < length; ++k)
                combinations *= count;
            for (size_t n = 0; n < combinations; ++n) {
                std::string text(lead, 'a');
                for (size_t k = 0, rest = n; k < length; ++k, rest /= count)
                    text += static_cast<char>(edges[rest % count]);
                for (const char* tail : {"", "z", "0123456789abcdefghij"}) {
                    const std::string whole = text + tail;
                    ASSERT_EQ(prefix(whole, whole.size()), DecodedPrefix(whole))
                        << "lead " << lead << ", sequence " << n << " of length " << length;
                    ++checked;
                }
            }
        }
    }
    EXPECT_GT(checked, 1000000u);
    // Runs of characters of every length in one text.
    const std::string mixed = "Fichier \xC3\xA9t\xC3\xA9 \xE6\x96\x87\xE4\xBB\xB6\xF0\x9F\x98\x80 \xD0\xB4\xD0\xB0 "
                              "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC end";
    for (size_t cut = 0; cut <= mixed.size(); ++cut)
        EXPECT_EQ(prefix(mixed, cut), DecodedPrefix(mixed.substr(0, cut))) << cut;
    // Long texts of characters of every length, one byte now and then damaged: the error
    // falls anywhere in a 16- or 32-byte block, and a character across blocks.
    const std::string pieces[] = {"a", "\xC3\xA9", "\xE6\x96\x87", "\xF0\x9F\x98\x80", "\xED\x9F\xBF", "\xF4\x8F\xBF\xBF"};
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const size_t length = random() % 200;
        while (text.size() < length)
            text += pieces[random() % std::size(pieces)];
        if (!text.empty() && random() % 4 != 0)
            text[random() % text.size()] = static_cast<char>(edges[random() % count]);
        ASSERT_EQ(prefix(text, text.size()), DecodedPrefix(text)) << "round " << round;
    }
}

// Every sequence of up to four bytes from the edges of the ranges (lead bytes, overlong
// forms, surrogates, the end of Unicode, stray continuations), after ASCII runs of lengths
// around the 16- and 32-byte steps and before more ASCII or the end of the text.
TEST(XmlCodePage, Utf8ValidPrefixEqualsDecoding)
{
    for (const TUtf8BlockScan scan : {TUtf8BlockScan::None, TUtf8BlockScan::Ssse3, TUtf8BlockScan::Avx2}) {
        if (!Utf8BlockScanAvailable(scan))
            continue;
        SCOPED_TRACE(static_cast<int>(scan));
        CheckUtf8ValidPrefix([scan](const std::string& text, size_t size) {
            return Utf8ValidPrefix(text.data(), size, scan);
        });
    }
}

} // namespace
} // namespace zorxml
