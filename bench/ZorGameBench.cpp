// The launcher against the floor of its stack (bench/WebViewFloor.cpp, one web view in a
// window): time from process start to the login page loaded, and peak resident memory, in
// one run, the two programs taking turns. Both run on a private desktop (the GUI bench)
// against a server on 127.0.0.1: the launcher goes its whole way there (local page,
// manifest, operator configuration, login page), the floor loads the login page at once.
// The page reports its load event to the server, which is the moment measured; the
// launcher also writes "ZorGame: DocumentComplete <address>" on its debug channel then.
//
// Peak memory is read from the kernel (VmHWM) just before each program is stopped, for
// the program's own process and for its whole tree (with WebKit's web and network
// processes).
#include "GuiBench.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace gui = zor::test::gui;

const char* const kOperators = R"(<?xml version="1.0" encoding="UTF-8"?>
<operators default="0"><operator name="电信一区" url="dx1"/></operators>)";

// A page of the size of a login page: styles, a canvas and a script.
const char* const kPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>game</title>
<style>body{margin:0;background:#102040;color:#e0e8ff;font:14px sans-serif}
#bar{height:40px;background:linear-gradient(#304080,#102040)}canvas{display:block}</style></head>
<body><div id="bar">霁岩</div><canvas id="c" width="1000" height="680"></canvas>
<script>
const g = document.getElementById('c').getContext('2d');
for (let i = 0; i < 400; ++i) { g.fillStyle = 'hsl(' + (i * 7 % 360) + ',60%,50%)'; g.fillRect((i * 37) % 980, (i * 53) % 660, 20, 20); }
addEventListener('load', () => fetch('/loaded'));
</script></body></html>)";

class PageServer {
public:
    PageServer() {
        server_.Get("/xml/update/qd.xml", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"(<?xml version="1.0"?><update><updata on-off="false" ver="1.0.0.1" url=""/></update>)",
                            "application/octet-stream");
        });
        server_.Get("/xml/dx1.xml", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content("<?xml version=\"1.0\"?><config><operator name=\"电信一区\" webPage=\"http://web.invalid/\" "
                            "loginPage=\"" + Url() + "\" payPage=\"http://pay.invalid/\" bbsPage=\"http://bbs.invalid/\" "
                            "csPage=\"http://cs.invalid/\"/></config>",
                            "application/octet-stream");
        });
        server_.Get("/game", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Cache-Control", "no-store");
            res.set_content(kPage, "text/html; charset=utf-8");
        });
        server_.Get("/loaded", [this](const httplib::Request&, httplib::Response& res) {
            loadedAt_.store(Clock::now().time_since_epoch().count());
            res.set_content("", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
    ~PageServer() {
        server_.stop();
        thread_.join();
    }
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    std::string Url() const { return BaseUrl() + "game"; }
    void Reset() { loadedAt_.store(0); }
    std::optional<Clock::time_point> LoadedAt() const {
        const auto ticks = loadedAt_.load();
        if (ticks == 0) return std::nullopt;
        return Clock::time_point(Clock::duration(ticks));
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<Clock::rep> loadedAt_{0};
};

// VmHWM of a process in KiB (0 when gone).
long PeakKiB(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

// The process and all its descendants.
std::vector<int> Tree(int root) {
    std::map<int, int> parents;
    if (DIR* dir = ::opendir("/proc")) {
        while (dirent* entry = ::readdir(dir)) {
            const int pid = std::atoi(entry->d_name);
            if (pid <= 0) continue;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            const auto close = line.rfind(')');
            int ppid = 0;
            char state = 0;
            if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2) parents[pid] = ppid;
        }
        ::closedir(dir);
    }
    std::vector<int> tree{root};
    for (size_t i = 0; i < tree.size(); ++i) {
        for (const auto& [pid, ppid] : parents) {
            if (ppid == tree[i]) tree.push_back(pid);
        }
    }
    return tree;
}

struct Run {
    double seconds = 0;
    double processMiB = 0;
    double treeMiB = 0;
};

void CopyFile(const std::string& from, const std::string& to, mode_t mode) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    out.close();
    ::chmod(to.c_str(), mode);
}

// The launcher's program folder: the program, its data file and its local page.
class ProgramFolder {
public:
    ProgramFolder() {
        folder_.emplace();
        ::mkdir((*folder_ / "bin").c_str(), 0755);
        CopyFile(ZOR_ZORGAME, *folder_ / "ZorGame", 0755);
        CopyFile(ZOR_LOCAL_PAGE, *folder_ / "bin/霁岩.mht", 0644);
        std::ofstream(*folder_ / "bin/qd.dat") << kOperators;
    }
    std::string Program() const { return *folder_ / "ZorGame"; }

private:
    std::optional<gui::TempFolder> folder_;
};

// Starts one program: the floor with the page's address, the launcher from its folder.
std::unique_ptr<gui::ChildProcess> StartProgram(PageServer& server, ProgramFolder& launcher, int which) {
    if (which == 0) return std::make_unique<gui::ChildProcess>(std::vector<std::string>{ZOR_WEBVIEW_FLOOR, server.Url()});
    return std::make_unique<gui::ChildProcess>(std::vector<std::string>{launcher.Program()},
                                               std::map<std::string, std::string>{
                                                   {"ZOR_UPDATE_SERVER_BASE_URL", server.BaseUrl()}});
}

bool RunOnce(PageServer& server, ProgramFolder& launcher, int which, Run& run) {
    server.Reset();
    const auto start = Clock::now();
    const auto started = StartProgram(server, launcher, which);
    gui::ChildProcess& child = *started;
    if (!gui::WaitUntil([&] { return server.LoadedAt().has_value() || !child.Running(); })) return false;
    const auto loaded = server.LoadedAt();
    if (!loaded) return false;
    run.seconds = std::chrono::duration<double>(*loaded - start).count();
    // The page is up; whatever the programs still do right after loading counts for memory.
    std::this_thread::sleep_for(1s);
    long tree = 0;
    for (int pid : Tree(child.Pid())) tree += PeakKiB(pid);
    run.processMiB = PeakKiB(child.Pid()) / 1024.0;
    run.treeMiB = tree / 1024.0;
    child.Kill();
    child.WaitForExit(10s);
    return true;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Figures {
    std::vector<double> time[2], process[2], tree[2];
};

// One iteration: both programs once, in alternating order. The time reported to the
// library is the launcher's; every figure of both is kept for the ratios.
void BM_StartToPageLoaded(benchmark::State& state, PageServer& server, Figures& figures) {
    ProgramFolder launcher;
    Run warm;
    RunOnce(server, launcher, 0, warm);
    RunOnce(server, launcher, 1, warm);
    int iteration = 0;
    for (auto _ : state) {
        double launcherSeconds = 0;
        for (int k = 0; k < 2; ++k) {
            const int which = (iteration + k) % 2;
            Run run;
            if (!RunOnce(server, launcher, which, run)) {
                state.SkipWithError("a program did not load the page");
                return;
            }
            figures.time[which].push_back(run.seconds);
            figures.process[which].push_back(run.processMiB);
            figures.tree[which].push_back(run.treeMiB);
            if (which == 1) launcherSeconds = run.seconds;
        }
        state.SetIterationTime(launcherSeconds);
        ++iteration;
    }
    state.counters["floor_ms"] = Median(figures.time[0]) * 1000;
    state.counters["zorgame_ms"] = Median(figures.time[1]) * 1000;
    state.counters["floor_rss_MiB"] = Median(figures.process[0]);
    state.counters["zorgame_rss_MiB"] = Median(figures.process[1]);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    gui::Bench& bench = gui::Bench::Start(gui::BenchOptions{.compositor = true, .atspi = false});
    Figures figures;
    {
        PageServer server;
        benchmark::RegisterBenchmark("StartToLoginPage/ZorGame_vs_floor",
                                     [&](benchmark::State& s) { BM_StartToPageLoaded(s, server, figures); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(8);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    bench.Stop();
    if (!figures.time[0].empty() && !figures.time[1].empty()) {
        const double floorTime = Median(figures.time[0]), launcherTime = Median(figures.time[1]);
        const double floorRss = Median(figures.process[0]), launcherRss = Median(figures.process[1]);
        const double floorTree = Median(figures.tree[0]), launcherTree = Median(figures.tree[1]);
        std::printf("start to page loaded (median of %zu): floor %.0f ms, ZorGame %.0f ms, ratio %.2fx (target <= 1.2x)\n",
                    figures.time[0].size(), floorTime * 1000, launcherTime * 1000, launcherTime / floorTime);
        std::printf("peak RSS, program's process: floor %.1f MiB, ZorGame %.1f MiB, ratio %.2fx (target <= 1.3x)\n",
                    floorRss, launcherRss, launcherRss / floorRss);
        std::printf("peak RSS, with WebKit's processes: floor %.1f MiB, ZorGame %.1f MiB, ratio %.2fx\n", floorTree,
                    launcherTree, launcherTree / floorTree);
    }
    return 0;
}
