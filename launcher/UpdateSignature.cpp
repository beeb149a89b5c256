#include "UpdateSignature.h"

#include <sodium.h>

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
constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool SodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The bytes of standard base64 text, which must decode to exactly `size` bytes.
std::optional<std::vector<unsigned char>> DecodeBase64(std::string_view text, size_t size) {
    std::vector<unsigned char> bytes(size + 1);
    size_t length = 0;
    const char* end = nullptr;
    if (text.empty() || sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size() || length != size) {
        return std::nullopt;
    }
    bytes.resize(size);
    return bytes;
}

// The lines of a signature file; a line may end in "\r\n" (an editor on Windows).
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty() && lines.size() < 5) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Key and verification
// ---------------------------------------------------------------------------------------

std::optional<TUpdateKey> TUpdateKey::FromBase64(std::string_view line) {
    if (!SodiumReady()) return std::nullopt;
    const auto bytes = DecodeBase64(line, kAlgorithmSize + kKeyIdSize + kPublicKeySize);
    if (!bytes || std::memcmp(bytes->data(), "Ed", kAlgorithmSize) != 0) return std::nullopt;
    TUpdateKey key;
    std::memcpy(key.keyId_.data(), bytes->data() + kAlgorithmSize, kKeyIdSize);
    std::memcpy(key.publicKey_.data(), bytes->data() + kAlgorithmSize + kKeyIdSize, kPublicKeySize);
    return key;
}

bool TUpdateKey::Verifies(std::string_view data, std::string_view signature) const {
    const std::vector<std::string_view> lines = Lines(signature);
    if (lines.size() < 4 || (lines.size() == 5 && !lines[4].empty())) return false;
    if (!lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) return false;
    const auto first = DecodeBase64(lines[1], kAlgorithmSize + kKeyIdSize + kSignatureSize);
    const auto global = DecodeBase64(lines[3], kSignatureSize);
    if (!first || !global) return false;
    if (std::memcmp(first->data() + kAlgorithmSize, keyId_.data(), kKeyIdSize) != 0) return false;
    const unsigned char* sig = first->data() + kAlgorithmSize + kKeyIdSize;

    // The file: itself (legacy form) or its BLAKE2b-512 hash (prehashed form).
    bool fileSigned = false;
    if (std::memcmp(first->data(), "Ed", kAlgorithmSize) == 0) {
        fileSigned = crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(data.data()),
                                                 data.size(), publicKey_.data()) == 0;
    } else if (std::memcmp(first->data(), "ED", kAlgorithmSize) == 0) {
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           nullptr, 0);
        fileSigned = crypto_sign_verify_detached(sig, hash, sizeof hash, publicKey_.data()) == 0;
    }
    if (!fileSigned) return false;

    // The trusted comment, bound to the file's signature.
    const std::string_view trusted = lines[2].substr(kTrustedPrefix.size());
    std::vector<unsigned char> message(sig, sig + kSignatureSize);
    message.insert(message.end(), trusted.begin(), trusted.end());
    return crypto_sign_verify_detached(global->data(), message.data(), message.size(), publicKey_.data()) == 0;
}

} // namespace zor::launcher
