/*
 * Finds the running executable's folder and joins relative names to it. ProgramPath looks the
 * folder up again on each call, and when that gives empty text JoinPath returns the name alone.
 */
#include "Paths.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace zor::platform {

std::string ProgramDirectory() {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        // readlink cuts a long path without an error, so a full buffer may hold only part of it
        // and is doubled, from 4096 bytes up to 1 MiB.
        if (static_cast<size_t>(n) < buffer.size()) {
            return DirectoryOf(std::string_view(buffer.data(), static_cast<size_t>(n)));
        }
        if (buffer.size() >= (1u << 20)) return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::string ToPosixSeparators(std::string_view name) {
    std::string result(name);
    for (char& c : result) {
        if (c == '\\') c = '/';
    }
    return result;
}

std::string JoinPath(std::string_view base, std::string_view relative) {
    // Converted first, so that "\bin" counts as absolute below.
    std::string rel = ToPosixSeparators(relative);
    if (base.empty() || (!rel.empty() && rel.front() == '/')) return rel;
    std::string result(base);
    if (result.back() != '/') result += '/';
    result += rel;
    return result;
}

std::string ProgramPath(std::string_view relative) {
    return JoinPath(ProgramDirectory(), relative);
}

std::string DirectoryOf(std::string_view path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    return std::string(path.substr(0, slash + 1));
}

} // namespace zor::platform
