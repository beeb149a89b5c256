// Closing the launcher while a download is held by its server: the time from the close
// (the dispatcher's shutdown, which the overlay's FormDestroy runs) until every download
// worker has been joined. Side by side, in the same run, the same transfer stopped the way
// a libcurl transfer is stopped from its progress callback alone, which libcurl calls
// about once a second while no data comes: that is how long a close used to wait.
#include "platform/Dispatcher.h"
#include "launcher/net/HttGet.h"
#include "tests/support/CurlForTests.h"
#include "tests/support/HttpServer.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Answers /held with its headers and a first piece of the body, then sends nothing more
// until the server stops.
class HoldingServer {
public:
    HoldingServer() {
        server_.Route("/held", [this](const httplib::Request&, httplib::Response& res) {
            server_.Stall(res, std::string(1024, 'x'), 1 << 20, [this] { ++held_; });
        });
    }
    std::string Url() const { return server_.Url("/held"); }
    // Requests that have had their first piece.
    int Held() const { return held_.load(); }

private:
    std::atomic<int> held_{0};
    zor::test::HttpServer server_; // last: stopped before the count goes
};

void WaitForHeld(const HoldingServer& server, int count) {
    const auto deadline = Clock::now() + 60s;
    while (server.Held() < count && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
}

struct Figures {
    double httGetSeconds = 0;
    double progressStopSeconds = 0;
};

// The launcher's way: a download on the dispatcher, ended by its shutdown.
void BM_CloseHttGet(benchmark::State& state, HoldingServer& server, const fs::path& target, Figures& figures) {
    double seconds = 0;
    for (auto _ : state) {
        zor::platform::LoopDispatcher loop;
        const int before = server.Held();
        auto download =
            zor::net::TFileDownLoadThread::Create(loop, server.Url(), target.string(), nullptr, nullptr, nullptr);
        WaitForHeld(server, before + 1);
        // The first piece has been handed over; libcurl now waits for more.
        std::this_thread::sleep_for(50ms);
        const auto start = Clock::now();
        loop.Shutdown();
        const double close = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(close);
        seconds += close;
        if (!download.expired()) state.SkipWithError("the download outlived the shutdown");
    }
    state.counters["close_ms"] = seconds * 1000 / static_cast<double>(state.iterations());
    figures.httGetSeconds = seconds / static_cast<double>(state.iterations());
}

// The peer: the same transfer on a thread of its own, stopped by a flag that only its
// progress callback reads.
void BM_CloseProgressCallback(benchmark::State& state, HoldingServer& server, Figures& figures) {
    double seconds = 0;
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        const int before = server.Held();
        std::thread worker([&] {
            CURL* curl = curl_easy_init();
            curl_easy_setopt(curl, CURLOPT_URL, server.Url().c_str());
            curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(
                curl, CURLOPT_WRITEFUNCTION,
                +[](char*, std::size_t, std::size_t size, void*) -> std::size_t { return size; });
            curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stop);
            curl_easy_setopt(
                curl, CURLOPT_XFERINFOFUNCTION, +[](void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
                    return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0;
                });
            curl_easy_perform(curl);
            curl_easy_cleanup(curl);
        });
        WaitForHeld(server, before + 1);
        std::this_thread::sleep_for(50ms);
        const auto start = Clock::now();
        stop = true;
        worker.join();
        const double close = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(close);
        seconds += close;
    }
    state.counters["close_ms"] = seconds * 1000 / static_cast<double>(state.iterations());
    figures.progressStopSeconds = seconds / static_cast<double>(state.iterations());
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const zor::test::CurlForTests curl;
    char pattern[] = "/tmp/zor-close-bench-XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    Figures figures;
    {
        HoldingServer server;
        benchmark::RegisterBenchmark("CloseWithHeldTransfer/HttGet",
                                     [&](benchmark::State& s) { BM_CloseHttGet(s, server, dir / "held.bin", figures); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(10);
        benchmark::RegisterBenchmark("CloseWithHeldTransfer/ProgressCallbackStop",
                                     [&](benchmark::State& s) { BM_CloseProgressCallback(s, server, figures); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(10);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    fs::remove_all(dir);
    if (figures.httGetSeconds > 0 && figures.progressStopSeconds > 0) {
        std::printf("close with a held transfer: HttGet %.2f ms, stop at the progress callback %.2f ms, ratio %.3fx\n",
                    figures.httGetSeconds * 1000, figures.progressStopSeconds * 1000,
                    figures.httGetSeconds / figures.progressStopSeconds);
    }
    return 0;
}
