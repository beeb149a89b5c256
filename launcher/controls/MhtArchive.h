// MHTML archives (a web page saved as one MIME message): the page's HTML and the parts it
// uses, found by their address. Read with GMime.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zor::launcher {

struct TMhtPart {
    std::string address;    // the Content-Location resolved against the page's (empty: none)
    std::string contentId;  // without the angle brackets (empty: none)
    std::string mimeType;   // "text/html", "image/png", ... in lower case
    std::string charset;    // the charset parameter, as written (empty: none)
    std::string body;       // the decoded content
};

class TMhtArchive {
public:
    // The base of parts whose addresses are relative and of a page without an address.
    static constexpr std::string_view kLocalBase = "mhtml://archive/";

    // Reads an archive. Throws std::runtime_error with the reason when the data is not a
    // MIME message holding an HTML page.
    static TMhtArchive Parse(std::string_view data);
    // Reads the archive in a file; errors as Parse, and when the file cannot be read.
    static TMhtArchive Load(const std::string& path);

    // The page: the part the multipart/related "start" parameter names, else the first
    // part of the "type" it names, else the first HTML part.
    const TMhtPart& Root() const { return parts_[root_]; }
    const std::vector<TMhtPart>& Parts() const { return parts_; }
    // The part at `address`: "cid:" + a Content-ID, or a Content-Location (absolute, or
    // relative to the page's). Fragments are ignored. Null when there is none.
    const TMhtPart* Find(std::string_view address) const;
    // `reference` resolved against the page's address (kLocalBase when it has none).
    std::string Resolve(std::string_view reference) const;

private:
    std::vector<TMhtPart> parts_;
    std::size_t root_ = 0;
    std::string base_;
    std::map<std::string, std::size_t, std::less<>> byAddress_;
    std::map<std::string, std::size_t, std::less<>> byContentId_;
};

}  // namespace zor::launcher
