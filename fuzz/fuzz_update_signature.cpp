// Fuzzes the signature reader: any signature text (and any trusted comment in it) must give
// a verdict, never a crash or a read outside the text. The input is the signature file;
// the signed data is fixed ("hi\n", the seeds' file), and so is the key that made the seeds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "launcher/UpdateSignature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto key = zor::launcher::TUpdateKey::FromBase64("RWRzEQWZn2WxAkA/T2/OU3u392ip74wUv6E/pWXRGl64KwDaiGImq0Ls");
    if (!key) std::abort();
    // An exact-size heap copy, so the sanitizer sees every byte past the end.
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)key->CheckFetched("hi\n", text, "a.xml", "hi\n", text);
    (void)key->CheckKept("hi\n", text, "a.xml");
    if (const auto comment = zor::launcher::ParseDefaultComment(text)) {
        if (!comment->Timestamp || !comment->FileName || comment->FileName->empty()) std::abort();
    }
    return 0;
}
