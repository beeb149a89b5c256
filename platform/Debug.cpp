#include "Debug.h"

#include "AtomicFile.h"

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
    (void)WriteAll(STDERR_FILENO, line.data(), line.size()); // nowhere to report a failure
    errno = saved;
}

} // namespace zor::platform
