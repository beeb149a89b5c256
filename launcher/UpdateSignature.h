#pragma once
// Detached signatures of the update server's files, in minisign's format, checked against
// a public key built into the launcher.
//
// A signature file holds four lines: an untrusted comment; the base64 of the algorithm
// ("Ed": the file itself signed, "ED": its BLAKE2b-512 hash signed), the key's 8-byte
// identifier and the 64-byte Ed25519 signature; the trusted comment; and the base64 of
// the Ed25519 signature of the first signature followed by the trusted comment's text.
// A file verifies only when both signatures are valid under the key and the identifier
// is the key's.

#include <array>
#include <optional>
#include <string_view>

namespace zor::launcher {

class TUpdateKey {
public:
    // The key of the base64 line of a minisign public key ("RW..."); none when the text
    // is not one.
    static std::optional<TUpdateKey> FromBase64(std::string_view line);

    // Whether `signature`, the text of a ".minisig" file, is a valid signature of `data`.
    bool Verifies(std::string_view data, std::string_view signature) const;

private:
    TUpdateKey() = default;
    std::array<unsigned char, 8> keyId_{};
    std::array<unsigned char, 32> publicKey_{};
};

} // namespace zor::launcher
