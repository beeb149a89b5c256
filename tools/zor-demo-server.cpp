// zor-demo-server: serves folders of launcher files over HTTP on 127.0.0.1, as an update
// server would, so that publishers can preview their manifest, configurations and pages and
// the demo can run without a network.
//
//   zor-demo-server [--port N] [--pace PATH=BYTES_PER_SECOND...] FOLDER [FOLDER...]
//
// The first line on stdout is the base address ("http://127.0.0.1:<port>/"); port 0 (the
// default) takes a free port. Each request is looked up in the folders in order, the first
// that has the file answers; a request whose Host is not 127.0.0.1 or localhost (with no port
// or this one) is refused, and so is a path with a segment starting with a dot. A port in use
// is refused at start. "{base}" in .xml, .html and .htm files is replaced with the base
// address. Single byte ranges are answered with 206. One line per request goes to stderr:
//   <method> <path> <status> <bytes sent>
// A paced path is sent at that many bytes a second, as over a slow line, so that a preview
// shows its download in progress (the installer's, for example).
// SIGINT or SIGTERM ends the server cleanly.

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// Request paths sent at a pace: bytes a second.
using Paces = std::map<std::string, std::size_t, std::less<>>;

// A --pace value "PATH=BYTES_PER_SECOND": the path (from "/") and a pace of at least 1.
std::optional<std::pair<std::string, std::size_t>> ParsePace(std::string_view value) {
    const std::size_t eq = value.rfind('=');
    if (eq == std::string_view::npos || eq == 0 || value[0] != '/') return std::nullopt;
    const std::string_view rate = value.substr(eq + 1);
    std::size_t pace = 0;
    const auto [end, error] = std::from_chars(rate.data(), rate.data() + rate.size(), pace);
    if (rate.empty() || error != std::errc() || end != rate.data() + rate.size() || pace == 0) return std::nullopt;
    return std::pair{std::string(value.substr(0, eq)), pace};
}

// Sends `body` as the response's content, at `pace` bytes a second when that is not zero.
void SetBody(httplib::Response& res, std::string body, const std::string& type, std::size_t pace) {
    if (pace == 0) {
        res.set_content(std::move(body), type);
        return;
    }
    const std::size_t length = body.size();
    auto data = std::make_shared<std::string>(std::move(body));
    // A tenth of a second's worth at a time.
    const std::size_t slice = std::max<std::size_t>(1, pace / 10);
    res.set_content_provider(length, type, [data, slice](std::size_t offset, std::size_t count, httplib::DataSink& sink) {
        const std::size_t n = std::min(slice, count);
        if (!sink.write(data->data() + offset, n)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return true;
    });
}

void Answer(const std::vector<fs::path>& roots, const std::string& base, int port, const Paces& paces,
            const httplib::Request& req, httplib::Response& res) {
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
    const auto paced = paces.find(req.path);
    const std::size_t pace = paced == paces.end() ? 0 : paced->second;
    if (range.answer != RangeAnswer::Whole || pace != 0) request.headers.erase("Accept-Encoding");
    switch (range.answer) {
    case RangeAnswer::Whole:
        res.status = 200;
        SetBody(res, std::move(body), type, pace);
        break;
    case RangeAnswer::Partial: {
        const auto [first, last] = range.range;
        res.status = 206;
        res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", first, last, body.size()));
        SetBody(res, body.substr(first, last - first + 1), type, pace);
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
    const std::size_t bytes = req.method == "HEAD" ? 0 : res.body.empty() ? res.content_length_ : res.body.size();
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
    std::vector<std::string> paceOptions;
    app.add_option("--pace", paceOptions,
                   "PATH=BYTES_PER_SECOND: sends the file at this request path at this pace, as over a slow line")
        ->allow_extra_args(false)  // one value per --pace: the folders that follow are not paces
        ->check([](const std::string& value) -> std::string {
            return ParsePace(value) ? "" : "expected PATH=BYTES_PER_SECOND, a path from / and at least 1 byte a second";
        });
    CLI11_PARSE(app, argc, argv);
    Paces paces;
    for (const std::string& value : paceOptions) {
        auto [path, pace] = *ParsePace(value);
        paces.insert_or_assign(std::move(path), pace); // the last for a path holds
    }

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

    auto handler = [&roots, &base, port, &paces](const httplib::Request& req, httplib::Response& res) {
        Answer(roots, base, port, paces, req, res);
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
