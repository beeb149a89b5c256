/*
 * Starts a reference program and a measured program in turn against a local page server and
 * compares start-to-load time and peak memory. RunSideBySide brings up the desktop, then the
 * server, then the two starters, and lets the benchmark library call StartToPageLoaded. Each turn
 * goes through RunOnce, which clears the server's load stamp, starts a process, waits for the page
 * to report back, and reads /proc before killing it. The results collect in Figures, which
 * outlives the server so that PrintRatios can use it last.
 */
#include "ProgramStartBench.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

namespace zor::bench {

namespace {

using namespace std::chrono_literals;
using Clock = PageServer::Clock;
namespace gui = zor::test::gui;

// The inline script draws while the page is parsed, so the drawing is done before the load event
// sends the request for /loaded. Every square stays on the canvas: x is at most 979 + 20 = 999 of
// 1000, y at most 659 + 20 = 679 of 680.
const char* const kPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>game</title>
<style>body{margin:0;background:#102040;color:#e0e8ff;font:14px sans-serif}
#bar{height:40px;background:linear-gradient(#304080,#102040)}canvas{display:block}</style></head>
<body><div id="bar">霁岩</div><canvas id="c" width="1000" height="680"></canvas>
<script>
const g = document.getElementById('c').getContext('2d');
for (let i = 0; i < 400; ++i) { g.fillStyle = 'hsl(' + (i * 7 % 360) + ',60%,50%)'; g.fillRect((i * 37) % 980, (i * 53) % 660, 20, 20); }
addEventListener('load', () => fetch('/loaded'));
</script></body></html>)";

// ---------------------------------------------------------------------------------------
// Memory of a process tree
// ---------------------------------------------------------------------------------------

// VmHWM of a process in KiB (0 when gone).
long PeakKiB(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // Matches only at the start of the line. The six characters of the label are cut off, and
        // stol skips the blanks and stops at the unit: "VmHWM:   2048 kB" gives 2048.
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    // Also reached for a process whose status has no such line, so it adds nothing to a sum.
    return 0;
}

// The process and all its descendants.
std::vector<int> Tree(int root) {
    std::map<int, int> parents;
    if (DIR* dir = ::opendir("/proc")) {
        while (dirent* entry = ::readdir(dir)) {
            const int pid = std::atoi(entry->d_name);
            // atoi gives 0 for entries such as "self" or "meminfo", which are not processes.
            if (pid <= 0) continue;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            // The program name stands in parentheses and may itself hold blanks or a ')', so
            // fields are counted from the last one: "42 (a) b) S 7" yields state S and parent 7.
            const auto close = line.rfind(')');
            int ppid = 0;
            char state = 0;
            if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2) parents[pid] = ppid;
        }
        ::closedir(dir);
    }
    std::vector<int> tree{root};
    // Breadth-first walk over a list that grows meanwhile, hence the index: push_back may
    // invalidate iterators. With 11 and 12 under 10, and 13 under 11, the result is 10, 11, 12,
    // 13.
    for (size_t i = 0; i < tree.size(); ++i) {
        for (const auto& [pid, ppid] : parents) {
            if (ppid == tree[i]) tree.push_back(pid);
        }
    }
    return tree;
}

// ---------------------------------------------------------------------------------------
// Turns
// ---------------------------------------------------------------------------------------

struct Run {
    double seconds = 0;
    double processMiB = 0;
    double treeMiB = 0;
};

using Starter = std::function<std::unique_ptr<gui::ChildProcess>()>;

// Returns false, with run untouched, when no load was noted.
bool RunOnce(PageServer& server, const Starter& start, Run& run) {
    // Without this the stamp of the previous turn would end the wait at once.
    server.Reset();
    const auto started = Clock::now();
    const std::unique_ptr<gui::ChildProcess> child = start();
    if (!gui::WaitUntil([&] { return server.LoadedAt().has_value() || !child->Running(); })) return false;
    // Read again because the wait also ends when the program exits. The stamp is taken in the
    // request handler, so the delay until the wait notices it does not count.
    const auto loaded = server.LoadedAt();
    if (!loaded) return false;
    run.seconds = std::chrono::duration<double>(*loaded - started).count();
    // The page is up; whatever the programs still do right after loading counts for memory.
    std::this_thread::sleep_for(1s);
    // Tree() lists the program itself first.
    const std::vector<int> pids = Tree(child->Pid());
    // Must come before Kill, as the figures vanish with the process. The tree figure adds up
    // separate peaks, which need not coincide, and counts shared pages once per process.
    const long own = PeakKiB(pids.front());
    long tree = own;
    for (size_t i = 1; i < pids.size(); ++i) tree += PeakKiB(pids[i]);
    run.processMiB = own / 1024.0;
    run.treeMiB = tree / 1024.0;
    child->Kill();
    child->WaitForExit(10s);
    return true;
}

// Sorts its own copy, so the caller's samples keep their order. {4, 1, 3, 2} gives (2 + 3) / 2 =
// 2.5; no samples give 0.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Index 0 is the floor and 1 the program, as in starters. A successful turn appends one value to
// each of the three vectors at its index.
struct Figures {
    std::vector<double> time[2], process[2], tree[2];
};

// One iteration: both programs once, in alternating order (0 the floor, 1 the program
// measured). The time reported to the library is the program's; every figure of both is
// kept for the ratios.
void StartToPageLoaded(benchmark::State& state, PageServer& server, const Starter (&starters)[2],
                       Figures& figures) {
    // These two turns are thrown away, so first-start costs such as reading files from disk stay
    // out of the samples.
    Run warm;
    RunOnce(server, starters[0], warm);
    RunOnce(server, starters[1], warm);
    int iteration = 0;
    for (auto _ : state) {
        double programSeconds = 0;
        for (int k = 0; k < 2; ++k) {
            // Iteration 0 runs 0 then 1, iteration 1 runs 1 then 0, so neither program always goes
            // first.
            const int which = (iteration + k) % 2;
            Run run;
            if (!RunOnce(server, starters[which], run)) {
                // Samples from earlier turns stay in figures, so PrintRatios can still report on
                // them.
                state.SkipWithError("a program did not load the page");
                return;
            }
            figures.time[which].push_back(run.seconds);
            figures.process[which].push_back(run.processMiB);
            figures.tree[which].push_back(run.treeMiB);
            if (which == 1) programSeconds = run.seconds;
        }
        state.SetIterationTime(programSeconds);
        ++iteration;
    }
    state.counters["floor_ms"] = Median(figures.time[0]) * 1000;
    state.counters["program_ms"] = Median(figures.time[1]) * 1000;
    state.counters["floor_rss_MiB"] = Median(figures.process[0]);
    state.counters["program_rss_MiB"] = Median(figures.process[1]);
}

void PrintRatios(const Figures& figures, const std::string& name) {
    // Without samples the medians would be 0 and the ratios a division by zero.
    if (figures.time[0].empty() || figures.time[1].empty()) return;
    const double floorTime = Median(figures.time[0]), time = Median(figures.time[1]);
    const double floorRss = Median(figures.process[0]), rss = Median(figures.process[1]);
    const double floorTree = Median(figures.tree[0]), tree = Median(figures.tree[1]);
    std::printf("start to page loaded (median of %zu): floor %.0f ms, %s %.0f ms, ratio %.2fx (target <= 1.2x)\n",
                figures.time[0].size(), floorTime * 1000, name.c_str(), time * 1000, time / floorTime);
    std::printf("peak RSS, program's process: floor %.1f MiB, %s %.1f MiB, ratio %.2fx (target <= 1.3x)\n", floorRss,
                name.c_str(), rss, rss / floorRss);
    std::printf("peak RSS, with WebKit's processes: floor %.1f MiB, %s %.1f MiB, ratio %.2fx\n", floorTree,
                name.c_str(), tree, tree / floorTree);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Page server
// ---------------------------------------------------------------------------------------

struct PageServer::Impl {
    // Clock ticks, with 0 meaning not loaded yet. Atomic because the request handler writes it
    // while the measuring thread polls.
    std::atomic<Clock::rep> loadedAt{0};
    test::HttpServer server; // last: stopped before the time it notes goes
};

PageServer::PageServer(const std::function<void(test::HttpServer&, PageServer&)>& routes)
    : impl_(std::make_unique<Impl>()) {
    test::HttpServer& server = impl_->server;
    server.Put("/game", kPage);
    server.Route("/loaded", [this](const httplib::Request&, httplib::Response& res) {
        impl_->loadedAt.store(Clock::now().time_since_epoch().count());
        res.set_content("", "text/plain");
    });
    // Called last, when impl_ is set and both built-in routes exist; an empty function is allowed.
    if (routes) routes(server, *this);
}

// Defined here because unique_ptr needs the complete Impl to delete it.
PageServer::~PageServer() = default;

std::string PageServer::BaseUrl() const {
    return impl_->server.BaseUrl();
}
std::string PageServer::Url() const { return BaseUrl() + "game"; }
void PageServer::Reset() { impl_->loadedAt.store(0); }

std::optional<Clock::time_point> PageServer::LoadedAt() const {
    const auto ticks = impl_->loadedAt.load();
    if (ticks == 0) return std::nullopt;
    return Clock::time_point(Clock::duration(ticks));
}

// ---------------------------------------------------------------------------------------
// The run
// ---------------------------------------------------------------------------------------

int RunSideBySide(int argc, char** argv, const SideBySide& setup) {
    // The desktop: X11 unless "--desktop=wayland" (or another bench option) is given.
    gui::BenchOptions options{.compositor = true, .atspi = false};
    std::string error;
    // Comes before the library's argument check, which rejects options it does not know.
    if (!gui::TakeBenchOptions(argc, argv, options, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    gui::Bench& bench = gui::Bench::Start(options);
    std::printf("desktop: %s\n",
                options.desktop == gui::Desktop::Wayland ? "Wayland (weston)" : "X11 (Xvfb, xcompmgr)");
    Figures figures;
    {
        // The starters and the registered lambda refer to locals of this block, so the benchmarks
        // must run inside it. prepare is called once; the function it returns is called for each
        // turn.
        PageServer server(setup.routes);
        const Starter starters[2] = {
            [&] { return std::make_unique<gui::ChildProcess>(std::vector<std::string>{setup.floorProgram, server.Url()}); },
            setup.prepare(server),
        };
        benchmark::RegisterBenchmark(setup.benchmarkName.c_str(),
                                     [&](benchmark::State& s) { StartToPageLoaded(s, server, starters, figures); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(8);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    bench.Stop();
    PrintRatios(figures, setup.programName);
    return 0;
}

} // namespace zor::bench
