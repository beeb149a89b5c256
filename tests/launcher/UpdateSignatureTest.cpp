/*
 * Tests how update files are accepted or refused by their minisign signature. Where a signature is
 * needed, a test creates its own MinisignKey, loads the public half into a TUpdateKey and lets
 * that judge what the MinisignKey signed. The checks build on one another: first the layout of the
 * signature text, then the time and file name in its trusted comment, then the verdict that
 * combines both with an already kept copy.
 */
#include "launcher/UpdateSignature.h"

#include "MinisignKey.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zor::launcher {
namespace {

using test::MinisignKey;

const std::string kData = "<update><updata on-off=\"false\"/></update>";

// A signature file is its four lines and nothing else; one final line break is allowed.
TEST(UpdateSignature, SignatureFileIsExactlyItsFourLines) {
    MinisignKey key;
    const auto updateKey = TUpdateKey::FromBase64(key.publicKey);
    ASSERT_TRUE(updateKey);
    const std::string signature = key.Sign("qd.xml", kData);
    // Guards the next step, which cuts off the last character on the assumption that it is the
    // line break.
    ASSERT_TRUE(signature.ends_with("\n"));
    const std::string bare = signature.substr(0, signature.size() - 1);
    std::string crlf;
    for (const char c : signature)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // The three-line row searches backwards from size - 2, which skips the final line break and
    // finds the one ending line three; adding 1 keeps that break, so only the fourth line is gone.
    const struct {
        const char* what;
        std::string text;
        bool verifies;
    } cases[] = {
        {"as minisign writes it", signature, true},
        {"without the final line break", bare, true},
        {"with Windows line breaks", crlf, true},
        {"a blank fifth line", signature + "\n", false},
        {"a blank fifth line, then text", signature + "\nuntrusted comment: more\n", false},
        {"a fifth line", signature + "x", false},
        {"three lines", signature.substr(0, signature.rfind('\n', signature.size() - 2) + 1), false},
        {"a blank line first", "\n" + signature, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(updateKey->Verifies(kData, c.text), c.verifies);
    }
}

// The refused rows each break one part of the form: no digits, a minus sign, a number beyond 64
// bits, a space where the tab belongs, an empty file name, and a last field other than "hashed".
// The "hashed" field itself may be absent.
TEST(UpdateSignature, DefaultTrustedCommentGivesTimeAndName) {
    const struct {
        const char* text;
        std::optional<std::uint64_t> timestamp;
        const char* name;
    } cases[] = {
        {"timestamp:1797377566\tfile:qd.xml\thashed", 1797377566, "qd.xml"},
        {"timestamp:1797377566\tfile:zone1.xml", 1797377566, "zone1.xml"},
        {"timestamp:0\tfile:a b.xml\thashed", 0, "a b.xml"},
        {"qd.xml 1.0.0.10", std::nullopt, nullptr},
        {"timestamp:\tfile:qd.xml", std::nullopt, nullptr},
        {"timestamp:-1\tfile:qd.xml", std::nullopt, nullptr},
        {"timestamp:99999999999999999999999\tfile:qd.xml", std::nullopt, nullptr},
        {"timestamp:1 file:qd.xml", std::nullopt, nullptr},
        {"timestamp:1\tfile:", std::nullopt, nullptr},
        {"timestamp:1\tfile:qd.xml\tother", std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto comment = ParseDefaultComment(c.text);
        ASSERT_EQ(comment.has_value(), c.timestamp.has_value());
        // Refused rows hold a null name, which must not reach the string comparison below.
        if (!comment) continue;
        EXPECT_EQ(comment->Timestamp, c.timestamp);
        EXPECT_EQ(comment->FileName, c.name);
    }
}

// The rule for a fetched file and for a kept copy, on real signatures.
TEST(UpdateSignature, FetchedFileIsBoundToItsNameAndNeverOlderThanTheKeptCopy) {
    MinisignKey key;
    const auto k = TUpdateKey::FromBase64(key.publicKey);
    ASSERT_TRUE(k);
    // The content differs from kData, so a signature made for one cannot verify the other.
    const std::string kept = "<update><updata on-off=\"true\" ver=\"2\"/></update>";
    const std::string keptSignature = key.SignAt("qd.xml", kept, 2000);
    // Rows around the kept time of 2000 show that only a strictly older file is refused: 1999
    // fails, 2000 and 2001 pass. The row signed over "other" pairs 1999 with a kept signature that
    // does not fit the kept content, so its time of 2000 has no say and the file is accepted.
    const struct {
        const char* what;
        std::string signature;
        std::string keptSignature;
        TSignatureVerdict verdict;
    } cases[] = {
        {"signed for its name, nothing kept", key.Sign("qd.xml", kData), "", TSignatureVerdict::Accepted},
        {"legacy form, its name", key.Sign("qd.xml", kData, true), "", TSignatureVerdict::Accepted},
        {"signed for another name", key.Sign("zone1.xml", kData), "", TSignatureVerdict::OtherName},
        {"comment names no file", key.Sign("qd.xml", kData, false, "qd.xml 1.0.0.10"), "",
         TSignatureVerdict::NoSignedName},
        {"newer than the kept copy", key.SignAt("qd.xml", kData, 2001), keptSignature, TSignatureVerdict::Accepted},
        {"as old as the kept copy", key.SignAt("qd.xml", kData, 2000), keptSignature, TSignatureVerdict::Accepted},
        {"older than the kept copy", key.SignAt("qd.xml", kData, 1999), keptSignature,
         TSignatureVerdict::OlderThanKept},
        {"kept signature does not verify", key.SignAt("qd.xml", kData, 1999), key.SignAt("qd.xml", "other", 2000),
         TSignatureVerdict::Accepted},
        {"not signed", "untrusted comment: x\n", "", TSignatureVerdict::NotSigned},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(k->CheckFetched(kData, c.signature, "qd.xml", kept, c.keptSignature), c.verdict);
    }
    // A kept copy counts when its comment names it, or names no file (kept before names
    // were signed); never when it names another file.
    EXPECT_EQ(k->CheckKept(kData, key.Sign("qd.xml", kData), "qd.xml"), TSignatureVerdict::Accepted);
    // The same kind of comment makes CheckFetched answer NoSignedName, so the leniency belongs to
    // kept copies alone.
    EXPECT_EQ(k->CheckKept(kData, key.Sign("qd.xml", kData, false, "old"), "qd.xml"), TSignatureVerdict::Accepted);
    EXPECT_EQ(k->CheckKept(kData, key.Sign("zone2.xml", kData), "qd.xml"), TSignatureVerdict::OtherName);
}

TEST(UpdateSignature, KeyIdReadsAsMinisignPrintsIt) {
    MinisignKey key;
    const auto k = TUpdateKey::FromBase64(key.publicKey);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->KeyIdText(), key.KeyId());
}

} // namespace
} // namespace zor::launcher
