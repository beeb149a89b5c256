// MHTML archives: the page and its parts by Content-Location and Content-ID, and damaged
// archives refused with a reason.
#include "launcher/controls/MhtArchive.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <fstream>
#include <stdexcept>
#include <string>

namespace zor::launcher {
namespace {

// A page saved with a picture by relative address, a style sheet by absolute address and
// a picture known only by its Content-ID. The page is quoted-printable UTF-8.
std::string SampleArchive() {
    return "From: <saved by the test>\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/related; type=\"text/html\"; boundary=\"----=_Part_1\"\r\n"
           "\r\n"
           "This is a multi-part message in MIME format.\r\n"
           "\r\n"
           "------=_Part_1\r\n"
           "Content-Type: text/html; charset=\"utf-8\"\r\n"
           "Content-Transfer-Encoding: quoted-printable\r\n"
           "Content-Location: http://example.test/dir/page.html\r\n"
           "\r\n"
           "<html><head><link rel=3D\"stylesheet\" href=3D\"style.css\"></head>\r\n"
           "<body><p>=E9=9C=81=E5=B2=A9</p><img src=3D\"images/a%20b.png\"><img src=3D\"cid:logo@zor\"></body></html>\r\n"
           "------=_Part_1\r\n"
           "Content-Type: image/png\r\n"
           "Content-Transfer-Encoding: base64\r\n"
           "Content-Location: images/a%20b.png\r\n"
           "\r\n"
           "iVBORw0KGgo=\r\n"
           "------=_Part_1\r\n"
           "Content-Type: text/css\r\n"
           "Content-Location: http://example.test/dir/style.css\r\n"
           "\r\n"
           "body { background: #123456; }\r\n"
           "------=_Part_1\r\n"
           "Content-Type: image/gif\r\n"
           "Content-Transfer-Encoding: base64\r\n"
           "Content-ID: <logo@zor>\r\n"
           "\r\n"
           "R0lGODlh\r\n"
           "------=_Part_1--\r\n";
}

TEST(MhtArchive, PageAndPartsByAddress) {
    TMhtArchive archive = TMhtArchive::Parse(SampleArchive());
    ASSERT_EQ(archive.Parts().size(), 4u);
    const TMhtPart& root = archive.Root();
    EXPECT_EQ(root.mimeType, "text/html");
    EXPECT_EQ(root.charset, "utf-8");
    EXPECT_EQ(root.address, "http://example.test/dir/page.html");
    EXPECT_NE(root.body.find("<p>\xE9\x9C\x81\xE5\xB2\xA9</p>"), std::string::npos) << "quoted-printable decoded";

    struct Lookup {
        const char* address;
        const char* mimeType;  // null: not found
    };
    const Lookup lookups[] = {
        {"http://example.test/dir/page.html", "text/html"},
        {"http://example.test/dir/images/a%20b.png", "image/png"},  // relative location, resolved
        {"http://example.test/dir/images/a b.png", "image/png"},    // escaped or not
        {"images/a%20b.png", "image/png"},                          // relative to the page
        {"http://example.test/dir/style.css", "text/css"},
        {"style.css#part", "text/css"},  // fragments ignored
        {"cid:logo@zor", "image/gif"},
        {"CID:logo%40zor", "image/gif"},  // RFC 2392 escapes
        {"cid:other@zor", nullptr},
        {"http://example.test/dir/missing.png", nullptr},
        {"http://example.test/other/style.css", nullptr},
        {"", "text/html"},  // the empty reference is the page itself
    };
    for (const Lookup& l : lookups) {
        SCOPED_TRACE(l.address);
        const TMhtPart* part = archive.Find(l.address);
        if (!l.mimeType) {
            EXPECT_EQ(part, nullptr);
            continue;
        }
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(part->mimeType, l.mimeType);
    }
    // Transfer encodings decoded.
    EXPECT_EQ(archive.Find("images/a%20b.png")->body, std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(archive.Find("cid:logo@zor")->body, "GIF89a");
    EXPECT_EQ(archive.Find("style.css")->body, "body { background: #123456; }");
}

// The page is the part that "start" names, though another HTML part comes first.
TEST(MhtArchive, StartParameterChoosesThePage) {
    const std::string data =
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/related; boundary=b; start=\"<main@zor>\"\r\n\r\n"
        "--b\r\nContent-Type: text/html\r\nContent-Location: frame.html\r\n\r\n<p>frame</p>\r\n"
        "--b\r\nContent-Type: text/html\r\nContent-ID: <main@zor>\r\n\r\n<p>main</p>\r\n"
        "--b--\r\n";
    TMhtArchive archive = TMhtArchive::Parse(data);
    EXPECT_EQ(archive.Root().body, "<p>main</p>");
    // The page has no address: it and the relative parts live under the local base.
    EXPECT_EQ(archive.Root().address, std::string(TMhtArchive::kLocalBase) + "index.html");
    ASSERT_NE(archive.Find("frame.html"), nullptr);
    EXPECT_EQ(archive.Find("frame.html")->body, "<p>frame</p>");
}

// A page saved on its own, not in a multipart.
TEST(MhtArchive, SingleHtmlPart) {
    TMhtArchive archive = TMhtArchive::Parse(
        "MIME-Version: 1.0\r\nContent-Type: text/html; charset=gb2312\r\nContent-Location: file:///C:/x/p.htm\r\n\r\n"
        "<p>\xB0\xA1</p>");
    EXPECT_EQ(archive.Root().charset, "gb2312");
    EXPECT_EQ(archive.Root().body, "<p>\xB0\xA1</p>");
    EXPECT_EQ(archive.Root().address, "file:///C:/x/p.htm");
}

TEST(MhtArchive, DamagedArchivesAreRefused) {
    const std::string damaged[] = {
        "",
        "just some text, no headers at all",
        std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
        // A multipart whose boundary never comes: no parts.
        "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=zz\r\n\r\n<html>lost</html>\r\n",
        // Parts, but no page.
        "Content-Type: multipart/related; boundary=b\r\n\r\n--b\r\nContent-Type: image/png\r\n\r\nxx\r\n--b--\r\n",
        // A multipart without a boundary parameter.
        "Content-Type: multipart/related\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nxx\r\n--b--\r\n",
    };
    for (const std::string& data : damaged) {
        SCOPED_TRACE(data.substr(0, 40));
        EXPECT_THROW(TMhtArchive::Parse(data), std::runtime_error);
    }
}

// Every cut of a good archive either reads or is refused; nothing crashes or reads past
// the data (the sanitizer build checks the second part).
TEST(MhtArchive, EveryTruncationReadsOrIsRefused) {
    const std::string full = SampleArchive();
    int read = 0, refused = 0;
    for (std::size_t n = 0; n <= full.size(); ++n) {
        try {
            TMhtArchive archive = TMhtArchive::Parse(std::string_view(full).substr(0, n));
            EXPECT_EQ(archive.Root().mimeType, "text/html");
            ++read;
        } catch (const std::runtime_error&) {
            ++refused;
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(read, 0);
}

TEST(MhtArchive, MissingFileIsRefused) {
    EXPECT_THROW(TMhtArchive::Load("/nonexistent/folder/page.mht"), std::runtime_error);
}

}  // namespace
}  // namespace zor::launcher
