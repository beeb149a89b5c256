/*
 * Decides whether a file is signed by the update key, using Ed25519 signatures in minisign's text
 * format. A key is decoded from base64 once, and its Verify splits the signature text, checks the
 * signature over the file and then the one over the trusted comment. Only then is the comment
 * parsed for a time and a file name. CheckFetched and CheckKept build on Verify and turn those
 * fields into a verdict, with stricter demands on a fetched file than on a kept one.
 */
#include "UpdateSignature.h"

#include <sodium.h>

#include <charconv>
#include <cstring>
#include <string>
#include <vector>

namespace zor::launcher {

namespace {

// ---------------------------------------------------------------------------------------
// Layout of keys and signatures
// ---------------------------------------------------------------------------------------

constexpr size_t kAlgorithmSize = 2;
constexpr size_t kKeyIdSize = 8;
constexpr size_t kPublicKeySize = crypto_sign_PUBLICKEYBYTES;  // 32
constexpr size_t kSignatureSize = crypto_sign_BYTES;            // 64
// This prefix has no trailing space, so a bare "untrusted comment:" line passes. The trusted
// prefix includes its space, because what follows it must be exactly the signed text.
constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// sodium_init returns 1 when the library was already initialised, so only a negative result is
// failure. The static keeps the first outcome, failure included, for the life of the process.
bool SodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The bytes of standard base64 text, which must decode to exactly `size` bytes.
std::optional<std::vector<unsigned char>> DecodeBase64(std::string_view text, size_t size) {
    // The spare byte lets text that is one byte too long decode, to be refused by the length
    // check; anything longer already fails in the decoder.
    std::vector<unsigned char> bytes(size + 1);
    size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, the decoder reports success even when it stops early at a foreign
    // character, so `end` must be compared with the end of the text.
    if (text.empty() || sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size() || length != size) {
        return std::nullopt;
    }
    bytes.resize(size);
    return bytes;
}

// The four lines of a signature file, nothing before or after them but one final line
// break; a line may end in "\r\n" (an editor on Windows). None when the text is not that.
std::optional<std::array<std::string_view, 4>> Lines(std::string_view text) {
    // The views point into `text`, so the signature text must outlive them.
    std::array<std::string_view, 4> lines;
    for (std::string_view& line : lines) {
        if (text.empty()) return std::nullopt;
        const size_t end = text.find('\n');
        line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    // What is left after four lines is refused, even a blank line: "a\nb\nc\nd\n" passes,
    // "a\nb\nc\nd\n\n" does not.
    if (!text.empty()) return std::nullopt;
    return lines;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Key and verification
// ---------------------------------------------------------------------------------------

std::optional<TUpdateKey> TUpdateKey::FromBase64(std::string_view line) {
    if (!SodiumReady()) return std::nullopt;
    const auto bytes = DecodeBase64(line, kAlgorithmSize + kKeyIdSize + kPublicKeySize);
    // The 42 decoded bytes are the tag "Ed" (2), the key id (8) and the public key (32).
    if (!bytes || std::memcmp(bytes->data(), "Ed", kAlgorithmSize) != 0) return std::nullopt;
    TUpdateKey key;
    std::memcpy(key.keyId_.data(), bytes->data() + kAlgorithmSize, kKeyIdSize);
    std::memcpy(key.publicKey_.data(), bytes->data() + kAlgorithmSize + kKeyIdSize, kPublicKeySize);
    return key;
}

std::string TUpdateKey::KeyIdText() const {
    // Stored little-endian; printed as a hexadecimal number.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    // Walking from the last byte puts the most significant first: an id of 01 02 followed by six
    // zero bytes reads 0000000000000201 and is returned as "201".
    for (auto byte = keyId_.rbegin(); byte != keyId_.rend(); ++byte) {
        text += kHex[*byte >> 4];
        text += kHex[*byte & 0xF];
    }
    // Without leading zeros, as minisign prints it.
    const size_t first = text.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : text.substr(first);
}

std::optional<TSignedComment> TUpdateKey::Verify(std::string_view data, std::string_view signature) const {
    const auto parsed = Lines(signature);
    if (!parsed) return std::nullopt;
    const std::array<std::string_view, 4>& lines = *parsed;
    if (!lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) return std::nullopt;
    const auto first = DecodeBase64(lines[1], kAlgorithmSize + kKeyIdSize + kSignatureSize);
    const auto global = DecodeBase64(lines[3], kSignatureSize);
    if (!first || !global) return std::nullopt;
    // The key id only tells which key was used, so a mismatch ends the check early; the proof
    // comes from the signatures below.
    if (std::memcmp(first->data() + kAlgorithmSize, keyId_.data(), kKeyIdSize) != 0) return std::nullopt;
    const unsigned char* sig = first->data() + kAlgorithmSize + kKeyIdSize;

    // The file: itself (legacy form) or its BLAKE2b-512 hash (prehashed form).
    bool fileSigned = false;
    // The two tags differ only in the case of the second letter, and any other tag leaves
    // fileSigned false.
    if (std::memcmp(first->data(), "Ed", kAlgorithmSize) == 0) {
        fileSigned = crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(data.data()),
                                                 data.size(), publicKey_.data()) == 0;
    } else if (std::memcmp(first->data(), "ED", kAlgorithmSize) == 0) {
        unsigned char hash[crypto_generichash_BYTES_MAX];
        // An unkeyed hash at the full 64 bytes; another length would give a different hash and no
        // signature would match.
        crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           nullptr, 0);
        fileSigned = crypto_sign_verify_detached(sig, hash, sizeof hash, publicKey_.data()) == 0;
    }
    if (!fileSigned) return std::nullopt;

    // The trusted comment, bound to the file's signature.
    const std::string_view trusted = lines[2].substr(kTrustedPrefix.size());
    // The second signature covers the 64 raw signature bytes followed by the comment without its
    // prefix, so "trusted comment: hi" makes a 66-byte message. A comment moved over from another
    // signature therefore fails.
    std::vector<unsigned char> message(sig, sig + kSignatureSize);
    message.insert(message.end(), trusted.begin(), trusted.end());
    if (crypto_sign_verify_detached(global->data(), message.data(), message.size(), publicKey_.data()) != 0) {
        return std::nullopt;
    }
    // A comment in another form is still validly signed; it is returned with its text but neither
    // time nor name.
    if (auto comment = ParseDefaultComment(trusted)) return comment;
    return TSignedComment{std::string(trusted), std::nullopt, std::nullopt};
}

// The name is checked before the age, so a file signed under another name gives OtherName however
// old it is. An empty `keptSignature` means there is nothing to compare with.
TSignatureVerdict TUpdateKey::CheckFetched(std::string_view data, std::string_view signature, std::string_view name,
                                           std::string_view keptData, std::string_view keptSignature) const {
    const auto comment = Verify(data, signature);
    if (!comment) return TSignatureVerdict::NotSigned;
    if (!comment->FileName) return TSignatureVerdict::NoSignedName;
    if (*comment->FileName != name) return TSignatureVerdict::OtherName;
    if (!keptSignature.empty()) {
        const auto kept = Verify(keptData, keptSignature);
        // Timestamp can be dereferenced because the parser sets it together with FileName, which
        // was checked above. Equal times pass: with a kept time of 200, a fetched 200 is accepted
        // and 199 is OlderThanKept. A kept copy that does not verify, or has no time, sets no
        // lower limit.
        if (kept && kept->Timestamp && *comment->Timestamp < *kept->Timestamp) {
            return TSignatureVerdict::OlderThanKept;
        }
    }
    return TSignatureVerdict::Accepted;
}

TSignatureVerdict TUpdateKey::CheckKept(std::string_view data, std::string_view signature,
                                        std::string_view name) const {
    const auto comment = Verify(data, signature);
    if (!comment) return TSignatureVerdict::NotSigned;
    // Unlike in CheckFetched, a signed comment that names no file is accepted here; only a
    // different name is refused.
    if (comment->FileName && *comment->FileName != name) return TSignatureVerdict::OtherName;
    return TSignatureVerdict::Accepted;
}

// ---------------------------------------------------------------------------------------
// The default trusted comment
// ---------------------------------------------------------------------------------------

std::optional<TSignedComment> ParseDefaultComment(std::string_view text) {
    // For example, "timestamp:1700000000\tfile:a.zip\thashed" gives the time 1700000000 and the
    // name "a.zip".
    constexpr std::string_view kTimestamp = "timestamp:";
    constexpr std::string_view kFile = "\tfile:";
    constexpr std::string_view kHashed = "\thashed";
    if (!text.starts_with(kTimestamp)) return std::nullopt;
    std::string_view rest = text.substr(kTimestamp.size());
    std::uint64_t timestamp = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), timestamp);
    // from_chars takes no sign or leading space for an unsigned value and reports a number beyond
    // 64 bits as an error, so all of these are refused.
    if (error != std::errc() || end == rest.data()) return std::nullopt;
    rest.remove_prefix(static_cast<size_t>(end - rest.data()));
    if (!rest.starts_with(kFile)) return std::nullopt;
    rest.remove_prefix(kFile.size());
    // The suffix has to go before the tab check below, as its own tab would make every comment
    // that carries it fail.
    if (rest.ends_with(kHashed)) rest.remove_suffix(kHashed.size());
    if (rest.empty() || rest.find('\t') != std::string_view::npos) return std::nullopt;
    return TSignedComment{std::string(text), timestamp, std::string(rest)};
}

// The views refer to string literals, so callers may keep them.
std::string_view VerdictText(TSignatureVerdict verdict) {
    switch (verdict) {
    case TSignatureVerdict::Accepted:
        return "signature accepted";
    case TSignatureVerdict::NotSigned:
        return "signature missing or not valid for the update key";
    case TSignatureVerdict::NoSignedName:
        return "signature names no file (sign without -t)";
    case TSignatureVerdict::OtherName:
        return "signed for another file name";
    case TSignatureVerdict::OlderThanKept:
        return "signed before the copy kept from an earlier run";
    }
    return {};
}

} // namespace zor::launcher
