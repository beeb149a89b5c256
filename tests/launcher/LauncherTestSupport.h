// Helpers of the launcher tests: a local update server, XML files in both forms and a
// Windows executable carrying a file version.
#pragma once

#include "tests/support/HttpServer.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zor::test {

// A real HTTP server on 127.0.0.1 serving files put into it; other paths give 404.
// A held path answers only once released (or when the server stops).
class UpdateServer {
public:
    UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    // The base address, ending in "/".
    std::string BaseUrl() const;
    void Put(const std::string& path, std::string content);
    void Remove(const std::string& path);
    // Answers the next `count` requests for `path` with 503 (Retry-After: 0).
    void FailNext(const std::string& path, int count);
    // The status of each answer so far, in order ("/xml/update/qd.xml 304").
    std::vector<std::string> Answers() const;
    // Serves `path` as a body without end (until the client goes or the server stops):
    // zeros as fast as a modest line carries them, or a trickle of a few bytes a second.
    enum class Endless { Zeros, Trickle };
    void Stream(const std::string& path, Endless kind);
    void Hold(const std::string& path);
    void Release(const std::string& path);
    // The paths requested so far, in order.
    std::vector<std::string> Requests() const;
    // Whether a request for `path` is waiting because the path is held.
    bool IsWaiting(const std::string& path) const;

private:
    void Answer(const httplib::Request& req, httplib::Response& res);

    mutable std::mutex mutex_;
    std::map<std::string, std::string> files_;
    std::map<std::string, Endless> streams_;
    std::map<std::string, int> failures_;
    std::vector<std::string> answers_;
    HttpServer server_; // last: stopped before what its answers read goes
};

enum class XmlForm { Text, Binary };
const char* FormName(XmlForm form);

// Writes the XML text `xml` to `path` as it is, or converted into the binary form.
void WriteXml(const std::string& path, const std::string& xml, XmlForm form);

// Whether the file at `path` is in the binary form.
bool IsBinaryXml(const std::string& path);

// A minimal Windows executable whose version resource gives `version` (four dotted
// numbers).
std::string MakeVersionedExe(const std::string& version);

}  // namespace zor::test
