/*
 * Turns an MHTML archive into a flat list of decoded parts that can be looked up by address or
 * Content-ID. Parsing collects the leaf parts, picks the page among them, derives the base address
 * from it and then resolves the other parts' locations against that base. Both indexes store
 * positions in the part list, so parts must be stored in the order they were collected. Lookups
 * apply the same unescaping and resolving as parsing did, which is what makes the keys meet.
 */
#include "MhtArchive.h"
#include "platform/GObjectPtr.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>

namespace zor::launcher {

// ===========================================================================
// GMime helpers
// ===========================================================================

namespace {

using platform::GCharPtr;
using platform::GObjectPtr;

void EnsureGMime() {
    // g_mime_init counts its calls; one for the life of the program.
    static const bool initialised = [] {
        g_mime_init();
        return true;
    }();
    (void)initialised;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Lower case lets callers compare types with ==. A part without a type counts as plain text, the
// MIME default.
std::string MimeTypeOf(GMimeObject* object) {
    GMimeContentType* type = g_mime_object_get_content_type(object);
    if (!type) return "text/plain";
    GCharPtr text(g_mime_content_type_get_mime_type(type));
    return text ? Lower(text.get()) : std::string("text/plain");
}

std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

// An address without its fragment.
std::string_view WithoutFragment(std::string_view address) {
    auto hash = address.find('#');
    return hash == std::string_view::npos ? address : address.substr(0, hash);
}

// Parts in document order, nested multiparts flattened.
struct Collected {
    // Borrowed from the parsed message, so usable only while Parse holds that message.
    GMimePart* part;
    std::string location;
};

// Recurses through multiparts and appends the leaves to `out`. Objects that are neither a
// multipart nor a part, such as an attached message, are skipped.
void Collect(GMimeObject* object, std::vector<Collected>& out, int depth) {
    if (depth > 32) return;  // a guard against absurd nesting; such parts are dropped
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i) Collect(g_mime_multipart_get_part(multipart, i), out, depth + 1);
    } else if (GMIME_IS_PART(object)) {
        GMimePart* part = GMIME_PART(object);
        out.push_back({part, Text(g_mime_part_get_content_location(part))});
    }
}

// Writing the content out undoes its transfer encoding, such as base64. The charset is not
// converted: the bytes stay as the part's charset describes them. Missing content or a failed
// write gives an empty body.
std::string Decoded(GMimePart* part) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content) return {};
    GObjectPtr<GMimeStream> out(g_mime_stream_mem_new());
    if (g_mime_data_wrapper_write_to_stream(content, out.get()) < 0) return {};
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    return bytes ? std::string(reinterpret_cast<const char*>(bytes->data), bytes->len) : std::string();
}

// Addresses are compared with their %-escapes decoded: a page may write a name as it is
// or escaped, and the browser asks for it escaped.
std::string Unescaped(std::string_view address) {
    std::string text(address);
    // "a%20b.png" becomes "a b.png". A malformed escape makes GLib return null, and the address is
    // then used as written.
    GCharPtr plain(g_uri_unescape_string(text.c_str(), nullptr));
    return plain ? std::string(plain.get()) : text;
}

// With a base ending in "dir/index.html", "img/a.gif#x" gives "dir/img/a.gif"; an absolute
// reference keeps its own address. Empty means that the reference could not be resolved.
std::string ResolveAgainst(const std::string& base, std::string_view reference) {
    std::string ref(WithoutFragment(reference));
    GCharPtr resolved(g_uri_resolve_relative(base.c_str(), ref.c_str(), G_URI_FLAGS_NONE, nullptr));
    return resolved ? std::string(resolved.get()) : std::string();
}

}  // namespace

// ===========================================================================
// TMhtArchive
// ===========================================================================

TMhtArchive TMhtArchive::Parse(std::string_view data) {
    EnsureGMime();
    GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(data.data(), data.size()));
    GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    GObjectPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!message) throw std::runtime_error("not an MHTML archive: no MIME message");
    GMimeObject* top = g_mime_message_get_mime_part(message.get());
    if (!top) throw std::runtime_error("not an MHTML archive: the message has no content");

    std::vector<Collected> found;
    Collect(top, found, 0);

    // The page: "start" names its Content-ID, else "type" its content type, else HTML.
    std::string start, rootType = "text/html";
    if (GMIME_IS_MULTIPART(top)) {
        start = Text(g_mime_object_get_content_type_parameter(top, "start"));
        // GMime returns Content-IDs without angle brackets, so "<page@x>" has to become "page@x"
        // before the comparison.
        if (start.size() >= 2 && start.front() == '<' && start.back() == '>') start = start.substr(1, start.size() - 2);
        std::string type = Lower(Text(g_mime_object_get_content_type_parameter(top, "type")));
        if (!type.empty()) rootType = type;
    }
    std::optional<std::size_t> root;
    // Each of the three passes runs only while no page is found. The check on `start` matters: an
    // empty one would match the first part that has no Content-ID.
    for (std::size_t i = 0; i < found.size() && !root && !start.empty(); ++i)
        if (Text(g_mime_object_get_content_id(GMIME_OBJECT(found[i].part))) == start) root = i;
    for (std::size_t i = 0; i < found.size() && !root; ++i)
        if (MimeTypeOf(GMIME_OBJECT(found[i].part)) == rootType) root = i;
    // "type" may name something that is no leaf, such as "multipart/alternative", which the
    // flattening has removed. The first HTML part is then taken.
    for (std::size_t i = 0; i < found.size() && !root; ++i)
        if (MimeTypeOf(GMIME_OBJECT(found[i].part)) == "text/html") root = i;
    if (!root) throw std::runtime_error("not an MHTML archive: no HTML page in it");

    TMhtArchive archive;
    archive.root_ = *root;
    const std::string& rootLocation = found[*root].location;
    // An absolute location becomes the base as it is, and a relative one is placed under
    // kLocalBase. The base must be settled before the loop below, which resolves the other parts
    // against it.
    archive.base_ = rootLocation.empty() ? std::string(kLocalBase) + "index.html"
                                         : ResolveAgainst(std::string(kLocalBase), rootLocation);
    if (archive.base_.empty()) archive.base_ = std::string(kLocalBase) + "index.html";

    for (std::size_t i = 0; i < found.size(); ++i) {
        GMimeObject* object = GMIME_OBJECT(found[i].part);
        TMhtPart part;
        // The page is stored under the base address itself. A part with no usable location gets an
        // empty address and can be found only by its Content-ID.
        part.address = i == *root ? archive.base_
                       : found[i].location.empty() ? std::string()
                                                    : ResolveAgainst(archive.base_, found[i].location);
        part.contentId = Text(g_mime_object_get_content_id(object));
        part.mimeType = MimeTypeOf(object);
        part.charset = Text(g_mime_object_get_content_type_parameter(object, "charset"));
        part.body = Decoded(found[i].part);
        // The first part with an address or an identifier wins, as a browser would load it.
        if (!part.address.empty()) archive.byAddress_.emplace(Unescaped(part.address), i);
        if (!part.contentId.empty()) archive.byContentId_.emplace(part.contentId, i);
        // One part is stored per round, which keeps `i` equal to its position in `parts_`;
        // skipping a part here would make both indexes point at wrong entries.
        archive.parts_.push_back(std::move(part));
    }
    return archive;
}

TMhtArchive TMhtArchive::Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open the archive " + path);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching the end of the file does not set this bit, so only a real read error throws.
    if (in.bad()) throw std::runtime_error("cannot read the archive " + path);
    return Parse(data);
}

// The result points into `parts_` and must not outlive the archive; nullptr means no such part.
const TMhtPart* TMhtArchive::Find(std::string_view address) const {
    std::string_view wanted = WithoutFragment(address);
    // "cid:" addresses are matched in any case and by identifier alone: "CID:img%40x" looks up
    // "img@x". A bare "cid:" has no identifier and goes on to the address lookup.
    if (wanted.size() > 4 && g_ascii_strncasecmp(wanted.data(), "cid:", 4) == 0) {
        std::string escaped(wanted.substr(4));
        GCharPtr id(g_uri_unescape_string(escaped.c_str(), nullptr));
        if (!id) return nullptr;
        auto it = byContentId_.find(std::string_view(id.get()));
        return it == byContentId_.end() ? nullptr : &parts_[it->second];
    }
    // Stored addresses are absolute, so the address is tried as given first and as a reference
    // relative to the page second. One that cannot be resolved becomes empty, which is never a
    // key.
    if (auto it = byAddress_.find(Unescaped(wanted)); it != byAddress_.end()) return &parts_[it->second];
    std::string resolved = Resolve(wanted);
    if (auto it = byAddress_.find(Unescaped(resolved)); it != byAddress_.end()) return &parts_[it->second];
    return nullptr;
}

std::string TMhtArchive::Resolve(std::string_view reference) const { return ResolveAgainst(base_, reference); }

}  // namespace zor::launcher
