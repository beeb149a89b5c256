#pragma once
// Detached signatures of the update server's files, in minisign's format, checked against
// a public key built into the launcher.
//
// A signature file holds four lines: an untrusted comment; the base64 of the algorithm
// ("Ed": the file itself signed, "ED": its BLAKE2b-512 hash signed), the key's 8-byte
// identifier and the 64-byte Ed25519 signature; the trusted comment; and the base64 of
// the Ed25519 signature of the first signature followed by the trusted comment's text.
// A file verifies only when both signatures are valid under the key and the identifier
// is the key's. The file holds exactly these four lines (a final line break allowed).
//
// The trusted comment that minisign writes by default ("timestamp:<unix time>\tfile:<name>",
// with "\thashed" for the prehashed form) binds a signature to the file's name and to the
// time it was made. A file fetched as a name is accepted only when it is signed in that
// form for that very name, and never when it was signed before the copy kept under that
// name: a signed file cannot be served under another name, nor an older one replayed.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zor::launcher {

// What a valid signature's trusted comment says; time and name only when the comment is
// minisign's default form.
struct TSignedComment {
    std::string Text;
    std::optional<std::uint64_t> Timestamp;
    std::optional<std::string> FileName;
};

// minisign's default trusted comment read from `text`; none when it is not in that form.
std::optional<TSignedComment> ParseDefaultComment(std::string_view text);

// Why a fetched file is taken or refused.
enum class TSignatureVerdict { Accepted, NotSigned, NoSignedName, OtherName, OlderThanKept };
// A short English phrase for the debug channel ("signed for another file name").
std::string_view VerdictText(TSignatureVerdict verdict);

class TUpdateKey {
public:
    // The key of the base64 line of a minisign public key ("RW..."); none when the text
    // is not one.
    static std::optional<TUpdateKey> FromBase64(std::string_view line);

    // The key's identifier as minisign prints it (upper-case hex digits).
    std::string KeyIdText() const;

    // Whether `signature`, the text of a ".minisig" file, is a valid signature of `data`.
    bool Verifies(std::string_view data, std::string_view signature) const {
        return Verify(data, signature).has_value();
    }
    // The trusted comment of a valid signature of `data`; none when it does not verify.
    std::optional<TSignedComment> Verify(std::string_view data, std::string_view signature) const;

    // A file fetched as `name` (the last segment of its address): valid, signed for `name`
    // in the default form, and not signed before `keptSignature`, the signature of the
    // copy kept under that name (empty: none; one that does not verify `keptData` counts
    // as none).
    TSignatureVerdict CheckFetched(std::string_view data, std::string_view signature, std::string_view name,
                                   std::string_view keptData, std::string_view keptSignature) const;
    // A copy kept under `name` from an earlier run: valid, and when its comment names a
    // file, that name is `name` (copies kept before signatures named their file still
    // count).
    TSignatureVerdict CheckKept(std::string_view data, std::string_view signature, std::string_view name) const;

private:
    TUpdateKey() = default;
    std::array<unsigned char, 8> keyId_{};
    std::array<unsigned char, 32> publicKey_{};
};

} // namespace zor::launcher
