// Patch day: many launchers check for updates at once against one web server.
//
// nginx on 127.0.0.1 (started here as the tests start it) serves the demo site's manifest
// and configuration. kLaunchers simulated launchers in this one process each run the
// launcher's own download code (TFileDownLoadThread, one worker thread per transfer, as
// the launcher does): the manifest, then the configuration, into a program folder of its
// own that already holds the copies of an earlier run. Side by side in one run:
//   - whole transfers (every request answered 200 with the file),
//   - conditional requests (If-None-Match / If-Modified-Since from the kept copies: 304),
// reporting the server's bytes sent (its access log: headers and bodies) and the checks'
// completion times (median, 95th percentile, slowest) from the moment all start.
// Then the installer: a download cut at half and continued (Range with If-Range) against
// one started over, reporting the bytes the server sent for the second try.
#include "platform/Dispatcher.h"
#include "launcher/net/HttGet.h"
#include "tests/support/CurlForTests.h"
#include "tests/support/NginxServer.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zor::net::TDownloadOptions;
using zor::net::TFileDownLoadThread;

constexpr int kLaunchers = 500;
constexpr std::size_t kInstallerSize = 64u << 20;

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::uint64_t BytesSentSince(const zor::test::NginxServer& nginx, std::size_t from) {
    const auto log = nginx.Log();
    std::uint64_t sum = 0;
    for (std::size_t i = from; i < log.size(); ++i)
        sum += log[i].bytesSent;
    return sum;
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

struct Site {
    fs::path root;
    fs::path launchers;
    std::unique_ptr<zor::test::NginxServer> nginx;
};

// One patch-day round: every launcher checks at once; the completion time of each.
std::vector<double> CheckAll(const Site& site, bool conditional, int& failures) {
    zor::platform::LoopDispatcher loop;
    TDownloadOptions options;
    options.Revalidate = conditional;
    options.Retries = 3;
    options.ProgressInterval = 100ms;
    std::vector<double> done(kLaunchers, -1);
    int finished = 0;
    failures = 0;
    const auto start = Clock::now();
    for (int i = 0; i < kLaunchers; ++i) {
        const fs::path folder = site.launchers / std::to_string(i);
        auto fail = [&, i](TFileDownLoadThread&, std::int32_t) {
            ++failures;
            ++finished;
            done[static_cast<std::size_t>(i)] = -1;
        };
        TFileDownLoadThread::Create(
            loop, site.nginx->HttpUrl("xml/update/qd.xml"), (folder / "qd.xml").string(), [](auto&, auto, auto) {},
            [&, i, folder, options, fail](TFileDownLoadThread&) {
                TFileDownLoadThread::Create(
                    loop, site.nginx->HttpUrl("xml/zone1.xml"), (folder / "zone1.xml").string(),
                    [](auto&, auto, auto) {},
                    [&, i](TFileDownLoadThread&) {
                        ++finished;
                        done[static_cast<std::size_t>(i)] =
                            std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                    },
                    fail, options);
            },
            fail, options);
    }
    if (!loop.RunFor(600s, [&] { return finished == kLaunchers; })) failures += kLaunchers - finished;
    loop.Shutdown();
    std::vector<double> times;
    for (double t : done) {
        if (t >= 0) times.push_back(t);
    }
    return times;
}

struct Figures {
    std::uint64_t wholeBytes = 0, conditionalBytes = 0;
    double wholeP50 = 0, conditionalP50 = 0, wholeP95 = 0, conditionalP95 = 0;
    std::uint64_t resumedBytes = 0, restartedBytes = 0;
};

void BM_PatchDay(benchmark::State& state, Site& site, bool conditional, Figures& figures) {
    // The kept copies (and their validators) of an earlier run.
    int failures = 0;
    CheckAll(site, true, failures);
    std::vector<double> times;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        const std::size_t from = site.nginx->Log().size();
        const auto start = Clock::now();
        times = CheckAll(site, conditional, failures);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        bytes = BytesSentSince(*site.nginx, from);
        if (failures > 0) state.SkipWithError((std::to_string(failures) + " checks failed").c_str());
    }
    state.counters["launchers"] = kLaunchers;
    state.counters["server_bytes"] = static_cast<double>(bytes);
    state.counters["p50_ms"] = Percentile(times, 0.5);
    state.counters["p95_ms"] = Percentile(times, 0.95);
    state.counters["max_ms"] = Percentile(times, 1.0);
    (conditional ? figures.conditionalBytes : figures.wholeBytes) = bytes;
    (conditional ? figures.conditionalP50 : figures.wholeP50) = Percentile(times, 0.5);
    (conditional ? figures.conditionalP95 : figures.wholeP95) = Percentile(times, 0.95);
}

// The installer cut at half, then fetched again: continued, or started over.
void BM_InstallerAfterCut(benchmark::State& state, Site& site, bool resume, Figures& figures) {
    zor::platform::LoopDispatcher loop;
    const fs::path target = site.launchers / (resume ? "resumed.exe" : "restarted.exe");
    TDownloadOptions options;
    options.Resume = resume;
    options.ProgressInterval = 0ms;
    std::uint64_t second = 0;
    auto download = [&](bool cut) {
        bool ended = false, complete = false;
        auto d = TFileDownLoadThread::Create(
            loop, site.nginx->HttpUrl("download/setup.exe"), target.string(),
            [cut](TFileDownLoadThread& sender, std::uint32_t p, std::uint32_t) {
                if (cut && p >= kInstallerSize / 2) sender.Terminate();
            },
            [&](TFileDownLoadThread&) { ended = complete = true; },
            [&](TFileDownLoadThread&, std::int32_t) { ended = true; }, options);
        if (!loop.RunFor(600s, [&] { return ended && d.expired(); })) return false;
        return complete;
    };
    for (auto _ : state) {
        fs::remove(target);
        if (download(true)) state.SkipWithError("the cut download completed");
        const std::size_t from = site.nginx->Log().size();
        const auto start = Clock::now();
        if (!download(false)) state.SkipWithError("the second download failed");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        second = BytesSentSince(*site.nginx, from);
        if (fs::file_size(target) != kInstallerSize) state.SkipWithError("wrong size");
    }
    loop.Shutdown();
    state.counters["second_try_server_bytes"] = static_cast<double>(second);
    (resume ? figures.resumedBytes : figures.restartedBytes) = second;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Two sockets and a file or two per launcher.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    const zor::test::CurlForTests curl;

    char pattern[] = "/tmp/zor-patch-day-XXXXXX";
    Site site;
    site.root = ::mkdtemp(pattern);
    site.launchers = site.root / "launchers";
    const fs::path www = site.root / "www";
    fs::create_directories(www / "xml/update");
    fs::create_directories(www / "download");
    WriteFile(www / "xml/update/qd.xml", ReadFile(ZOR_DEMO_SITE_SOURCE "/update/xml/update/qd.xml"));
    WriteFile(www / "xml/zone1.xml", ReadFile(ZOR_DEMO_SITE_SOURCE "/server/xml/zone1.xml"));
    {
        std::string installer(kInstallerSize, '\0');
        for (std::size_t i = 0; i < installer.size(); ++i)
            installer[i] = static_cast<char>(i * 2654435761u >> 13);
        WriteFile(www / "download/setup.exe", installer);
    }
    for (int i = 0; i < kLaunchers; ++i)
        fs::create_directories(site.launchers / std::to_string(i));
    Figures figures;
    {
        site.nginx =
            std::make_unique<zor::test::NginxServer>(zor::test::NginxServer::Options{{www.string()}, false, ""});
        // One run of each, side by side: both sides of a comparison in the same conditions.
        const struct {
            const char* name;
            void (*run)(benchmark::State&, Site&, bool, Figures&);
            bool on;
        } rows[] = {
            {"PatchDay/whole", BM_PatchDay, false},
            {"PatchDay/conditional", BM_PatchDay, true},
            {"InstallerAfterCut/restarted", BM_InstallerAfterCut, false},
            {"InstallerAfterCut/resumed", BM_InstallerAfterCut, true},
        };
        for (const auto& row : rows) {
            benchmark::RegisterBenchmark(row.name, [&, row](benchmark::State& s) { row.run(s, site, row.on, figures); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        }
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        site.nginx.reset();
    }
    fs::remove_all(site.root);

    if (figures.wholeBytes > 0 && figures.conditionalBytes > 0) {
        std::printf("%d launchers: server sent %.1f kB with conditional requests against %.1f kB whole "
                    "(%.2fx); median check %.1f ms against %.1f ms, 95th percentile %.1f ms against %.1f ms\n",
                    kLaunchers, figures.conditionalBytes / 1e3, figures.wholeBytes / 1e3,
                    static_cast<double>(figures.conditionalBytes) / static_cast<double>(figures.wholeBytes),
                    figures.conditionalP50, figures.wholeP50, figures.conditionalP95, figures.wholeP95);
    }
    if (figures.resumedBytes > 0 && figures.restartedBytes > 0) {
        std::printf("installer of %.1f MB cut at half: the second try sent %.1f MB resumed against %.1f MB "
                    "started over (%.1f MB saved, %.2fx)\n",
                    kInstallerSize / 1e6, figures.resumedBytes / 1e6, figures.restartedBytes / 1e6,
                    (static_cast<double>(figures.restartedBytes) - static_cast<double>(figures.resumedBytes)) / 1e6,
                    static_cast<double>(figures.resumedBytes) / static_cast<double>(figures.restartedBytes));
    }
    return 0;
}
