// Whole processes, as the launcher meets a file: `zorxml stat FILE` (start, one cold
// load by file name, a walk over the tree, exit) against a pugixml program that reads and
// parses the same file and walks its tree (bench/PugixmlStat.cpp). The two take turns,
// nine turns each by default; every turn measures the wall time of the process and its
// peak resident memory and its page faults (from wait4). Counters: the medians of each
// program, their ratios (zorxml ÷ pugixml: below 1 is better), and the median and spread
// of the per-turn time ratios.
//
//   bench/make-corpus.sh && build/bench/bench/zorxml_stat_bench
// ZOR_BENCH_CORPUS names another corpus folder.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct TTurn {
    double seconds = 0;
    double peakMiB = 0;
    double faults = 0; // minor page faults: pages the process made resident (one by one or asked for ahead)
};

// Runs `argv` with its output to /dev/null; a failure ends the benchmark program.
TTurn RunProcess(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0) {
    }
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed on %s\n", args[0].c_str(), args.back().c_str());
        std::exit(1);
    }
    return {std::chrono::duration<double>(end - start).count(), static_cast<double>(usage.ru_maxrss) / 1024.0,
            static_cast<double>(usage.ru_minflt)};
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void WholeProcess(benchmark::State& state, const std::string& file)
{
    std::vector<double> zorTime, pugiTime, zorPeak, pugiPeak, zorFaults, pugiFaults, ratio;
    bool zorFirst = true;
    for (auto _ : state) {
        TTurn zor, pugi;
        if (zorFirst) {
            zor = RunProcess({ZORXML_TOOL, "stat", file});
            pugi = RunProcess({PUGIXML_STAT, file});
        } else {
            pugi = RunProcess({PUGIXML_STAT, file});
            zor = RunProcess({ZORXML_TOOL, "stat", file});
        }
        zorFirst = !zorFirst;
        state.SetIterationTime(zor.seconds);
        zorTime.push_back(zor.seconds * 1e3);
        pugiTime.push_back(pugi.seconds * 1e3);
        zorPeak.push_back(zor.peakMiB);
        pugiPeak.push_back(pugi.peakMiB);
        zorFaults.push_back(zor.faults);
        pugiFaults.push_back(pugi.faults);
        ratio.push_back(zor.seconds / pugi.seconds);
    }
    state.counters["zorxml_ms"] = Median(zorTime);
    state.counters["pugixml_ms"] = Median(pugiTime);
    state.counters["time_ratio"] = Median(zorTime) / Median(pugiTime);
    state.counters["time_ratio_median"] = Median(ratio);
    state.counters["time_ratio_min"] = *std::min_element(ratio.begin(), ratio.end());
    state.counters["time_ratio_max"] = *std::max_element(ratio.begin(), ratio.end());
    state.counters["zorxml_peak_MiB"] = Median(zorPeak);
    state.counters["pugixml_peak_MiB"] = Median(pugiPeak);
    state.counters["memory_ratio"] = Median(zorPeak) / Median(pugiPeak);
    state.counters["zorxml_faults"] = Median(zorFaults);
    state.counters["pugixml_faults"] = Median(pugiFaults);
}

} // namespace

int main(int argc, char** argv)
{
    const char* corpus = std::getenv("ZOR_BENCH_CORPUS");
    const std::string dir = corpus ? corpus : ZOR_BENCH_CORPUS_DIR;
    for (const char* name : {"large-Gtk-3.0.gir.xml", "records-20mb.xml"}) {
        const std::string file = dir + "/" + name;
        if (::access(file.c_str(), R_OK) != 0) {
            std::fprintf(stderr, "no %s: run bench/make-corpus.sh first\n", file.c_str());
            return 1;
        }
        benchmark::RegisterBenchmark((std::string("WholeProcessStat/") + name).c_str(), WholeProcess, file)
            ->UseManualTime()
            ->Iterations(9)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
