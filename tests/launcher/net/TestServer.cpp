#include "TestServer.h"

#include <httplib.h>

#include <chrono>

namespace zor::test {

namespace {

using namespace std::chrono_literals;

std::string MakePayload() {
    std::string s(300 * 1024, '\0');
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

} // namespace

const std::string& TestServer::Payload() {
    static const std::string payload = MakePayload();
    return payload;
}

TestServer::TestServer() {
    using Request = httplib::Request;
    using Response = httplib::Response;
    Route("/file", [](const Request&, Response& res) { res.set_content(Payload(), "application/octet-stream"); });
    Route("/empty", [](const Request&, Response& res) { res.set_content("", "application/octet-stream"); });
    Route("/chunked", [this](const Request&, Response& res) { Chunked(res, Payload()); });
    Route("/missing", [](const Request&, Response& res) {
        res.status = 404;
        res.set_content("<html>no such file</html>", "text/html");
    });
    Route("/broken", [](const Request&, Response& res) {
        res.status = 500;
        res.set_content("<html>server error</html>", "text/html");
    });
    // Announces the whole payload, sends a part and closes the connection.
    Route("/drop", [this](const Request&, Response& res) { BreakOff(res, Payload(), kDroppedAfter); });
    Route("/redirect", [this](const Request&, Response& res) { res.set_redirect(Url("/file")); });
    Route("/redirect-twice", [this](const Request&, Response& res) { res.set_redirect(Url("/redirect")); });
    Route("/redirect-loop", [this](const Request&, Response& res) { res.set_redirect(Url("/redirect-loop")); });
    Route("/redirect-file", [](const Request&, Response& res) { res.set_redirect("file:///etc/hostname"); });
    Route("/redirect-ftp", [this](const Request&, Response& res) {
        res.set_redirect("ftp://127.0.0.1:" + std::to_string(Port()) + "/file");
    });
    // Streams small pieces without end until the client goes or the server stops.
    Route("/slow", [this](const Request&, Response& res) { Endless(res, std::string(1024, 's'), 5ms); });
    // Sends one piece, then nothing.
    Route("/stall", [this](const Request&, Response& res) { Stall(res, "x"); });

    // Busy twice (503), then the payload; with a wait the client cannot honour, always busy.
    Route("/busy", [this](const Request&, Response& res) {
        if (Count("/busy") <= 2) {
            res.status = 503;
            res.set_header("Retry-After", "0");
            return;
        }
        res.set_content(Payload(), "application/octet-stream");
    });
    Route("/busy-long", [](const Request&, Response& res) {
        res.status = 503;
        res.set_header("Retry-After", "3600");
    });
    // The first answer breaks off as "/drop" does, the next ones are whole.
    Route("/drop-once", [this](const Request&, Response& res) {
        if (Count("/drop-once") == 1) {
            BreakOff(res, Payload(), kDroppedAfter);
        } else {
            res.set_content(Payload(), "application/octet-stream");
        }
    });
    // A validator, but no ranges: every answer is the whole payload.
    Route("/no-ranges", [this](const Request&, Response& res) {
        res.set_header("ETag", "\"v1\"");
        Chunked(res, Payload());
    });
}

} // namespace zor::test
