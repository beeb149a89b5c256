// What the download tests read back: a target's bytes (none when there is no file) and a
// digest as the manifest gives it.
#pragma once

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace zor::net {

inline std::optional<std::string> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string Sha256Of(const std::string& data) {
    g_autofree gchar* hex =
        g_compute_checksum_for_string(G_CHECKSUM_SHA256, data.data(), static_cast<gssize>(data.size()));
    return hex;
}

} // namespace zor::net
