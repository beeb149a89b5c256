// Fuzzes the executable version reader: any bytes must give empty text or four dotted
// numbers, never a crash or a read outside the image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "launcher/util/FileVersion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size heap copy, so the sanitizer sees every byte past the end.
    std::string image(reinterpret_cast<const char*>(data), size);
    const std::string version = zor::launcher::GetFileVersionStringFromImage(image);
    if (!version.empty()) {
        int dots = 0;
        for (char c : version) {
            if (c == '.') ++dots;
            else if (c < '0' || c > '9') std::abort();
        }
        if (dots != 3) std::abort();
    }
    return 0;
}
