/*
 * Turns the parts of an HTTP request into decisions the server acts on: which file answers,
 * whether the host is accepted, what type is sent and which bytes. The functions keep no state
 * between calls; each works only from its arguments and, for lookups, the file system. The caller
 * runs the lookup first, then fills in the placeholder, and only then parses the range, because
 * the range has to be measured against the text as it is sent. Log escaping stands apart from that
 * path.
 */
#include "zor-demo-server-files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/AsciiText.h"

namespace zor::demo {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Request path to file
// ---------------------------------------------------------------------------

namespace {

// Compares whole path components, not characters, so "/srv/www2" does not count as under
// "/srv/www". A file path shorter than the root stops the comparison early and gives false.
bool IsUnder(const fs::path& file, const fs::path& root) {
    auto [r, f] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    return r == root.end();
}

// The error_code overload makes a missing or unreadable path answer false instead of throwing.
bool IsRegularFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool IsDirectory(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// The candidate files for a relative path, in the order they are tried.
std::vector<fs::path> Candidates(const fs::path& root, const fs::path& relative, bool endsInSlash) {
    fs::path base = root / relative;
    // A folder yields only its index page: if "game" is a folder without one, "game.html" in the
    // same root is not tried.
    if (relative.empty() || endsInSlash || IsDirectory(base)) {
        return {base / "index.html"};
    }
    fs::path page = base;
    // Appends to the last name without a separator, so "x.v1" becomes "x.v1.html"; "/=" would make
    // a child of it.
    page += ".html";
    return {base, page};
}

}  // namespace

LookupResult FindFile(const std::vector<fs::path>& roots, std::string_view urlPath) {
    // The length of 2 is explicit because the literal holds a NUL, which would otherwise end it
    // after the backslash.
    if (urlPath.empty() || urlPath.front() != '/' ||
            urlPath.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
        return {Lookup::Forbidden, {}};
    }
    // Split into segments; a segment that starts with a dot ("..", ".", ".env", ".git") is
    // refused outright rather than resolved or served.
    fs::path relative;
    std::size_t pos = 1;
    // Reaching pos == size is allowed: "/" and a trailing slash then give one last empty segment,
    // which is skipped. "/a//b" becomes "a/b".
    while (pos <= urlPath.size()) {
        std::size_t end = urlPath.find('/', pos);
        if (end == std::string_view::npos) end = urlPath.size();
        std::string_view seg = urlPath.substr(pos, end - pos);
        if (seg.starts_with('.')) return {Lookup::Forbidden, {}};
        if (!seg.empty()) relative /= fs::path(std::string(seg));
        pos = end + 1;
    }
    // Splitting drops the trailing slash, so it is remembered here; "/a.txt/" must look for an
    // index page, not serve a.txt.
    const bool endsInSlash = urlPath.back() == '/';

    for (const fs::path& root : roots) {
        for (const fs::path& candidate : Candidates(root, relative, endsInSlash)) {
            if (!IsRegularFile(candidate)) continue;
            std::error_code ec;
            fs::path real = fs::canonical(candidate, ec);
            if (ec) continue;
            // A link inside the folder may point anywhere; only what lies below the root is served.
            if (!IsUnder(real, root)) return {Lookup::Forbidden, {}};
            // The resolved path is returned, so for a link the target's extension decides the
            // content type.
            return {Lookup::Found, real};
        }
    }
    return {Lookup::NotFound, {}};
}

bool HostAllowed(std::string_view host, int port) {
    // The port is compared as text: for 8080, "LOCALHOST:8080" passes, while "localhost:" and
    // "localhost:08080" fail. Without a colon the whole value is the name, and an empty header
    // matches neither name.
    const std::size_t colon = host.rfind(':');
    std::string_view name = host.substr(0, colon);
    if (colon != std::string_view::npos && host.substr(colon + 1) != std::to_string(port)) return false;
    if (name == "127.0.0.1") return true;
    return base::EqualsIgnoringAsciiCase(name, "localhost");
}

// ---------------------------------------------------------------------------
// Content types and the placeholder
// ---------------------------------------------------------------------------

namespace {

std::string LowerExtension(const fs::path& file) {
    std::string ext = file.extension().string();
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

}  // namespace

std::string ContentTypeFor(const fs::path& file) {
    // XML files declare their own encoding (operators' files are often GB2312), so no charset.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
            {".xml", "text/xml"},
            {".html", "text/html; charset=utf-8"},
            {".htm", "text/html; charset=utf-8"},
            {".css", "text/css; charset=utf-8"},
            {".js", "text/javascript; charset=utf-8"},
            {".json", "application/json"},
            {".txt", "text/plain; charset=utf-8"},
            {".png", "image/png"},
            {".jpg", "image/jpeg"},
            {".jpeg", "image/jpeg"},
            {".gif", "image/gif"},
            {".svg", "image/svg+xml"},
            {".ico", "image/vnd.microsoft.icon"},
            {".mht", "multipart/related"},
            {".mhtml", "multipart/related"},
            {".dat", "application/octet-stream"},
    }};
    const std::string ext = LowerExtension(file);
    for (const auto& [e, type] : kTypes) {
        if (ext == e) return std::string(type);
    }
    return "application/octet-stream";
}

bool TakesPlaceholder(const fs::path& file) {
    const std::string ext = LowerExtension(file);
    return ext == ".xml" || ext == ".html" || ext == ".htm";
}

std::string ReplaceBase(std::string text, std::string_view base) {
    std::size_t pos = 0;
    while ((pos = text.find(kBasePlaceholder, pos)) != std::string::npos) {
        text.replace(pos, kBasePlaceholder.size(), base);
        // Skips the inserted text, so a base that itself contained the placeholder would not be
        // replaced again without end.
        pos += base.size();
    }
    return text;
}

// ---------------------------------------------------------------------------
// Byte ranges
// ---------------------------------------------------------------------------

namespace {

// Accepts only digits filling the whole text: "12x", "+5" and values beyond 64 bits give nullopt.
std::optional<std::uint64_t> ParseNumber(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

RangeResult ParseRange(std::string_view header, std::uint64_t size) {
    header = zor::base::TrimSpacesAndTabs(header);
    constexpr std::string_view kUnit = "bytes=";
    if (header.substr(0, kUnit.size()) != kUnit) return {};
    std::string_view range = zor::base::TrimSpacesAndTabs(header.substr(kUnit.size()));
    if (range.find(',') != std::string_view::npos) return {};
    const std::size_t dash = range.find('-');
    if (dash == std::string_view::npos) return {};
    const std::string_view firstText = zor::base::TrimSpacesAndTabs(range.substr(0, dash));
    const std::string_view lastText = zor::base::TrimSpacesAndTabs(range.substr(dash + 1));
    const auto first = ParseNumber(firstText);
    const auto last = ParseNumber(lastText);
    // An empty side and an unreadable one both parse to nullopt; telling them apart here keeps
    // "5-x" from being read as "5-".
    if ((!firstText.empty() && !first) || (!lastText.empty() && !last)) return {};

    if (firstText.empty()) {
        // "-n": the last n bytes.
        if (!last) return {};
        if (*last == 0 || size == 0) return {RangeAnswer::Unsatisfiable, {}};
        // With size 1000, "-300" gives 700 to 999, and "-5000" is cut to the whole 0 to 999.
        const std::uint64_t n = std::min(*last, size);
        return {RangeAnswer::Partial, {size - n, size - 1}};
    }
    if (last && *last < *first) return {};  // malformed: ignored
    // Also catches size 0, so size - 1 below cannot wrap around. With size 1000, "990-2000" gives
    // 990 to 999 and "100-" gives 100 to 999.
    if (*first >= size) return {RangeAnswer::Unsatisfiable, {}};
    return {RangeAnswer::Partial, {*first, last ? std::min(*last, size - 1) : size - 1}};
}

std::string LogSafe(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (unsigned char c : path) {
        // The percent sign is escaped too, so a literal "%20" in the path is logged as "%2520" and
        // stays distinct from a space.
        if (c <= 0x20 || c >= 0x7f || c == '%') {
            out += fmt::format("%{:02X}", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace zor::demo
