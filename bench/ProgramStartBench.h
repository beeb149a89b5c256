// A program against the floor of its stack (bench/WebViewFloor.cpp, one web view in a
// window): time from process start to a page loaded, and peak resident memory, in one
// run, the two programs taking turns. Both run on a private desktop (the GUI bench) and
// load the same page from a server on 127.0.0.1; the page reports its load event to the
// server, which is the moment measured.
//
// Peak memory is read from the kernel (VmHWM) just before each program is stopped, for
// the program's own process and for its whole tree (with WebKit's web and network
// processes).
#pragma once

#include "tests/gui/GuiBench.h"
#include "tests/support/HttpServer.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zor::bench {

// Serves the measured page at "/game" (a page of the size of a game's or a login page:
// styles, a canvas and a script) and notes when it has loaded.
class PageServer {
public:
    using Clock = std::chrono::steady_clock;
    // `routes` adds what else the program measured fetches on its way to the page.
    explicit PageServer(const std::function<void(test::HttpServer&, PageServer&)>& routes = {});
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    std::string BaseUrl() const;  // ends in "/"
    std::string Url() const;      // the page
    void Reset();
    std::optional<Clock::time_point> LoadedAt() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

struct SideBySide {
    std::string benchmarkName;  // "StartToPageLoaded/qdgame_vs_floor"
    std::string programName;    // in the printed figures
    std::string floorProgram;   // the floor's executable
    std::function<void(test::HttpServer&, PageServer&)> routes;
    // Called once the desktop and the server are up; gives what starts the measured
    // program for one turn.
    std::function<std::function<std::unique_ptr<test::gui::ChildProcess>()>(PageServer&)> prepare;
};

// Runs the benchmark (eight turns each, alternating) and prints the medians and ratios.
// The exit status of main.
int RunSideBySide(int argc, char** argv, const SideBySide& setup);

} // namespace zor::bench
