// zor-demo-server: serves folders of launcher files over HTTP on 127.0.0.1, as an update
// server would, so that publishers can preview their manifest, configurations and pages and
// the demo can run without a network.
//
//   zor-demo-server [--port N] FOLDER [FOLDER...]
//
// The first line on stdout is the base address ("http://127.0.0.1:<port>/"); port 0 (the
// default) takes a free port. Each request is looked up in the folders in order, the first
// that has the file answers; a request whose Host is not 127.0.0.1 or localhost (with no port
// or this one) is refused, and so is a path with a segment starting with a dot. A port in use
// is refused at start. "{base}" in .xml, .html and .htm files is replaced with the base
// address. Single byte ranges are answered with 206. One line per request goes to stderr:
//   <method> <path> <status> <bytes sent>
// SIGINT or SIGTERM ends the server cleanly.

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <httplib.h>

#include "platform/Files.h"
#include "zor-demo-server-files.h"

namespace fs = std::filesystem;
using namespace zor::demo;

namespace {

// ---------------------------------------------------------------------------
// Answering one request
// ---------------------------------------------------------------------------

// The files served are launcher files and pages; a larger one is answered as missing.
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 30;

void Answer(const std::vector<fs::path>& roots, const std::string& base, int port, const httplib::Request& req,
            httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    const LookupResult found = FindFile(roots, req.path);
    if (found.outcome == Lookup::Forbidden || !HostAllowed(req.get_header_value("Host"), port)) {
        res.status = 403;
        res.set_content("403 Forbidden\n", "text/plain; charset=utf-8");
        return;
    }
    std::string body;
    if (found.outcome == Lookup::NotFound || !zor::platform::ReadFileToString(found.file.string(), body, kMaxFileBytes)) {
        res.status = 404;
        res.set_content("404 Not Found\n", "text/plain; charset=utf-8");
        return;
    }
    if (TakesPlaceholder(found.file)) body = ReplaceBase(std::move(body), base);

    const std::string type = ContentTypeFor(found.file);
    res.set_header("Accept-Ranges", "bytes");
    const RangeResult range = ParseRange(req.get_header_value("Range"), body.size());
    // cpp-httplib would slice the body again for every range it parsed itself (without
    // clamping the end to the size) and would compress a part, so that Content-Range no longer
    // describes what is sent. Ranges are answered here: its copy of them is dropped and a part
    // goes out uncompressed. The request is the server's own non-const object, handed to the
    // handler by const reference.
    auto& request = const_cast<httplib::Request&>(req);
    request.ranges.clear();
    if (range.answer != RangeAnswer::Whole) request.headers.erase("Accept-Encoding");
    switch (range.answer) {
    case RangeAnswer::Whole:
        res.status = 200;
        res.set_content(std::move(body), type);
        break;
    case RangeAnswer::Partial: {
        const auto [first, last] = range.range;
        res.status = 206;
        res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", first, last, body.size()));
        res.set_content(body.substr(first, last - first + 1), type);
        break;
    }
    case RangeAnswer::Unsatisfiable:
        res.status = 416;
        res.set_header("Content-Range", fmt::format("bytes */{}", body.size()));
        res.set_content("", type);
        break;
    }
}

void LogRequest(const httplib::Request& req, const httplib::Response& res) {
    // The body as it went out (compressed, when the client took that); none for HEAD.
    const std::size_t bytes = req.method == "HEAD" ? 0 : res.body.size();
    // One write per line, so lines of parallel requests do not mix.
    const std::string line = fmt::format("{} {} {} {}\n", LogSafe(req.method),
                                         LogSafe(req.path), res.status, bytes);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry
// ---------------------------------------------------------------------------

int main(int argc, char** argv) {
    CLI::App app{
        "Serves folders of launcher files (manifest, configurations, pages) on 127.0.0.1."};
    int port = 0;
    std::vector<std::string> folders;
    app.add_option("-p,--port", port, "TCP port on 127.0.0.1; 0 takes a free one")
        ->check(CLI::Range(0, 65535));
    app.add_option("folders", folders,
                   "Folders to serve; a request is answered by the first that has the file")
        ->required()
        ->check(CLI::ExistingDirectory);
    CLI11_PARSE(app, argc, argv);

    std::vector<fs::path> roots;
    for (const std::string& f : folders) roots.push_back(fs::canonical(f));

    // SIGINT and SIGTERM are taken by a thread of their own, which stops the server; the
    // server's threads inherit the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    httplib::Server server;
    // A port that is in use is refused: no SO_REUSEPORT, so a second server cannot share
    // the port and leave a publisher previewing another server's files.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    const std::string host = "127.0.0.1";
    if (port == 0) {
        port = server.bind_to_any_port(host);
        if (port < 0) {
            fmt::print(stderr, "zor-demo-server: cannot listen on {}\n", host);
            return 1;
        }
    } else if (!server.bind_to_port(host, port)) {
        fmt::print(stderr, "zor-demo-server: cannot listen on {}:{}\n", host, port);
        return 1;
    }
    const std::string base = fmt::format("http://{}:{}/", host, port);

    auto handler = [&roots, &base, port](const httplib::Request& req, httplib::Response& res) {
        Answer(roots, base, port, req, res);
    };
    server.Get(".*", handler);  // HEAD takes the same way, without the body
    // The files are read-only here: other methods are refused as such.
    auto refuse = [](const httplib::Request&, httplib::Response& res) {
        res.status = 405;
        res.set_header("Allow", "GET, HEAD");
        res.set_content("405 Method Not Allowed\n", "text/plain; charset=utf-8");
    };
    server.Post(".*", refuse);
    server.Put(".*", refuse);
    server.Patch(".*", refuse);
    server.Delete(".*", refuse);
    server.set_logger(LogRequest);

    std::thread stopper([&server, &stopSignals] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        server.stop();
    });

    fmt::print("{}\n", base);
    std::fflush(stdout);
    const bool ok = server.listen_after_bind();
    // Ended by a signal, the stopper has taken it. Ended otherwise, a signal to the process
    // wakes it (every thread blocks it, so only its sigwait takes it).
    if (!ok) kill(getpid(), SIGTERM);
    stopper.join();
    return ok ? 0 : 1;
}
