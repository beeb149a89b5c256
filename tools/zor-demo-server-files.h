// The file side of the demo update server: which file answers a request path, its content
// type, the "{base}" placeholder, and byte ranges.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zor::demo {

// The placeholder that text files (.xml, .html, .htm) may carry; the server replaces it with
// its own base address ("http://127.0.0.1:<port>/") when it serves them.
inline constexpr std::string_view kBasePlaceholder = "{base}";

enum class Lookup { Found, NotFound, Forbidden };

struct LookupResult {
    Lookup outcome = Lookup::NotFound;
    std::filesystem::path file;  // set when found
};

// Finds the file for a decoded request path in the first of the roots that has it.
// "/" and folders answer with their "index.html"; a path without a file of its own answers
// with the same path plus ".html" when that exists (so "/game/x_for_zor_pc_client" can be a
// page). A path with a segment that starts with a dot (".", "..", ".env"), a backslash or a
// NUL, and a file that resolves (through links) outside its root, are Forbidden. Roots must
// be canonical paths.
LookupResult FindFile(const std::vector<std::filesystem::path>& roots, std::string_view urlPath);

// Whether a request's Host header names this server: 127.0.0.1 or localhost (any case),
// without a port or with its own. Any other name (a DNS-rebinding page's) is refused.
bool HostAllowed(std::string_view host, int port);

// The Content-Type to send for a file name, by its extension (case-insensitive).
std::string ContentTypeFor(const std::filesystem::path& file);

// Whether the server substitutes the placeholder in this file.
bool TakesPlaceholder(const std::filesystem::path& file);

std::string ReplaceBase(std::string text, std::string_view base);

// One byte range of a representation of `size` bytes, already clamped: [first, last].
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

enum class RangeAnswer { Whole, Partial, Unsatisfiable };

struct RangeResult {
    RangeAnswer answer = RangeAnswer::Whole;
    ByteRange range;
};

// Reads a Range header value against a size. Only a single "bytes=" range is answered
// partially; an absent, malformed or multi-part header is answered with the whole file
// (which a server may always do). A range that starts at or beyond the end is unsatisfiable.
// (cpp-httplib itself answers 416 to a header it cannot parse, before the handler runs.)
RangeResult ParseRange(std::string_view header, std::uint64_t size);

// The request path as written to the log: bytes outside printable ASCII, and spaces, as %XX,
// so one request is always one line.
std::string LogSafe(std::string_view path);

}  // namespace zor::demo
