#include "Debug.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zor::platform {

bool DebugChannelEnabled() {
    const char* value = std::getenv("ZOR_DEBUG");
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

void OutputDebugString(std::string_view text) {
    if (!DebugChannelEnabled()) return;
    // One write, so that lines from several threads or processes do not interleave.
    std::string line(text);
    line += '\n';
    const int saved = errno;
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    errno = saved;
}

} // namespace zor::platform
