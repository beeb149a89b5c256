/*
 * Gives the launcher tests a local HTTP server with scripted answers, XML files in either form and
 * the bytes of a minimal Windows executable. A single fallback handler looks up the requested path
 * in maps the tests fill: endless streams first, then pending failures, then files. One mutex
 * guards these maps and the log of answers, because requests are handled while the test goes on
 * changing them. Holding, releasing and listing requests is passed on to the underlying server.
 */
#include "LauncherTestSupport.h"

#include "xml/ZorXml.h"

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

namespace zor::test {

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------
// Update server
// ---------------------------------------------------------------------------------------

UpdateServer::UpdateServer() {
    server_.Fallback([this](const httplib::Request& req, httplib::Response& res) { Answer(req, res); });
}

void UpdateServer::Answer(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mutex_);
    // Streams win over failures and files for the same path and are not entered in answers_.
    if (const auto stream = streams_.find(req.path); stream != streams_.end()) {
        if (stream->second == Endless::Zeros) {
            server_.Endless(res, std::string(64 * 1024, '\0'), 10ms);
        } else {
            server_.Endless(res, "z", 200ms);
        }
        return;
    }
    // FailNext(path, 2) gives 503 twice, then the count is 0 and the file lookup takes over. Since
    // this comes first, a path without a file fails the same way.
    if (auto failing = failures_.find(req.path); failing != failures_.end() && failing->second > 0) {
        --failing->second;
        res.status = 503;
        res.set_header("Retry-After", "0");
        answers_.push_back(req.path + " 503");
        return;
    }
    const auto it = files_.find(req.path);
    if (it == files_.end()) {
        res.status = 404;
        res.set_content("<html>not found</html>", "text/html");
        answers_.push_back(req.path + " 404");
        return;
    }
    // An entity tag from the content: a request that names it gets 304.
    const std::string etag = "\"" + std::to_string(std::hash<std::string>()(it->second)) + "\"";
    // The tag depends on the content alone, so putting the same bytes again still gives 304 to a
    // client that holds them.
    res.set_header("ETag", etag);
    if (req.get_header_value("If-None-Match") == etag) {
        res.status = 304;
        answers_.push_back(req.path + " 304");
        return;
    }
    answers_.push_back(req.path + " 200");
    res.set_content(it->second, "application/octet-stream");
}

std::string UpdateServer::BaseUrl() const {
    return server_.BaseUrl();
}

void UpdateServer::Put(const std::string& path, std::string content) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(content);
}

void UpdateServer::Remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    files_.erase(path);
}

void UpdateServer::FailNext(const std::string& path, int count) {
    std::lock_guard lock(mutex_);
    // Replaces a count still running and does not add to it; 0 ends the failures.
    failures_[path] = count;
}

std::vector<std::string> UpdateServer::Answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
}

void UpdateServer::Stream(const std::string& path, Endless kind) {
    std::lock_guard lock(mutex_);
    streams_[path] = kind;
}

void UpdateServer::Hold(const std::string& path) {
    server_.Hold(path);
}

void UpdateServer::Release(const std::string& path) {
    server_.Release(path);
}

std::vector<std::string> UpdateServer::Requests() const {
    std::vector<std::string> paths;
    for (const HttpRequest& request : server_.Requests())
        paths.push_back(request.path);
    return paths;
}

bool UpdateServer::IsWaiting(const std::string& path) const {
    return server_.IsWaiting(path);
}

// ---------------------------------------------------------------------------------------
// XML files
// ---------------------------------------------------------------------------------------

const char* FormName(XmlForm form) { return form == XmlForm::Text ? "Text" : "Binary"; }

void WriteXml(const std::string& path, const std::string& xml, XmlForm form) {
    if (form == XmlForm::Text) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << xml;
        return;
    }
    zorxml::TXmlRef<zorxml::IXmlDocument> document = zorxml::MakeXmlDocument();
    document->LoadFromText(xml);
    document->SaveAsBinary(path, 0);
}

bool IsBinaryXml(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string head(14, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A file shorter than 14 bytes puts the stream in a failed state, so it counts as not binary.
    return in && head == "< binary-xml >";
}

// ---------------------------------------------------------------------------------------
// A versioned Windows executable
// ---------------------------------------------------------------------------------------

std::string MakeVersionedExe(const std::string& version) {
    std::uint32_t part[4] = {};
    std::istringstream in(version);
    for (auto& p : part) {
        in >> p;
        in.ignore(1);
    }
    // The headers lie in the first 0x200 bytes and the one section in the next 0x100; what is not
    // set below stays zero.
    std::string b(0x300, '\0');
    // Little-endian: 0x14C in two bytes becomes 4C 01. at() throws if an offset leaves the buffer.
    auto put = [&b](size_t at, std::uint32_t value, unsigned width) {
        for (unsigned i = 0; i < width; ++i) b.at(at + i) = static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    // DOS header, PE signature, file header: one section, a PE32 optional header.
    b.replace(0, 2, "MZ");
    put(0x3C, 0x40, 4);
    b.replace(0x40, 4, std::string("PE\0\0", 4));
    put(0x44 + 0, 0x14C, 2);
    put(0x44 + 2, 1, 2);
    put(0x44 + 16, 0xE0, 2);
    const size_t optional = 0x58;
    put(optional, 0x10B, 2);
    put(optional + 92, 16, 4);             // number of data directories
    put(optional + 96 + 16, 0x1000, 4);    // the resource directory's address ...
    put(optional + 96 + 20, 0x100, 4);     // ... and size
    // ".rsrc": 0x100 bytes at file offset 0x200, address 0x1000.
    const size_t section = optional + 0xE0;
    b.replace(section, 5, ".rsrc");
    put(section + 8, 0x100, 4);
    put(section + 12, 0x1000, 4);
    put(section + 16, 0x100, 4);
    put(section + 20, 0x200, 4);
    // Resource tree: type 16 (version) -> name 1 -> language 0x804 -> data entry.
    const size_t rsrc = 0x200;
    // The high bit marks an offset that leads to another directory. A directory takes 16 bytes and
    // its single entry 8, hence 0x18, 0x30 and 0x48, counted from the start of the section.
    const std::uint32_t sub = 0x80000000u;
    put(rsrc + 14, 1, 2);
    put(rsrc + 16, 16, 4);
    put(rsrc + 20, sub | 0x18, 4);
    put(rsrc + 0x18 + 14, 1, 2);
    put(rsrc + 0x28, 1, 4);
    put(rsrc + 0x2C, sub | 0x30, 4);
    put(rsrc + 0x30 + 14, 1, 2);
    put(rsrc + 0x40, 0x804, 4);
    put(rsrc + 0x44, 0x48, 4);
    // Unlike the offsets before it this is an address: the section's 0x1000 plus 0x58. The data
    // entry at 0x48 takes 16 bytes, so the version block starts right behind it.
    put(rsrc + 0x48, 0x1000 + 0x58, 4);
    put(rsrc + 0x4C, 92, 4);
    // VS_VERSIONINFO with the fixed version block.
    const size_t block = rsrc + 0x58;
    // 92 is 40 bytes of header and key plus 52 of fixed block. The key's 15 characters take 30
    // bytes from offset 6 and with their terminator end at 38, padded to 40 for four-byte
    // alignment.
    put(block, 92, 2);
    put(block + 2, 52, 2);
    const std::string key = "VS_VERSION_INFO";
    for (size_t i = 0; i < key.size(); ++i) put(block + 6 + 2 * i, static_cast<unsigned char>(key[i]), 2);
    const size_t fixed = block + 40;
    put(fixed, 0xFEEF04BD, 4);
    put(fixed + 4, 0x00010000, 4);
    put(fixed + 8, (part[0] << 16) | (part[1] & 0xFFFF), 4);
    put(fixed + 12, (part[2] << 16) | (part[3] & 0xFFFF), 4);
    return b;
}

}  // namespace zor::test
