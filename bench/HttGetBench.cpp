// Throughput of a background download against the curl command-line tool,
// both fetching the same 256 MB file from a local server in the same run.
// The download hands every progress report to a loop that waits for it.
#include "platform/Dispatcher.h"
#include "launcher/net/HttGet.h"
#include "tests/support/CurlForTests.h"
#include "tests/support/HttpServer.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program; it hands our environment on to the curl process.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A whole multiple of the 1 MiB block written below, so the loop ends at exactly this size after
// 256 blocks.
constexpr std::size_t kSize = 256u * 1024 * 1024;

// The source file, mapped, served by an in-process server on 127.0.0.1.
class LocalServer {
public:
    explicit LocalServer(const fs::path& dir) : source_(dir / "source.bin") {
        {
            // The inner scope closes the stream, which flushes the last bytes to the file before
            // it is mapped.
            std::ofstream out(source_, std::ios::binary);
            std::vector<char> block(1 << 20);
            for (std::size_t done = 0; done < kSize; done += block.size()) {
                // Each byte follows from its position in the file, so the content varies but is
                // the same in every run: position 0 gives 0, position 1 gives 187 (the product
                // shifted right by 13, low eight bits kept).
                for (std::size_t i = 0; i < block.size(); ++i)
                    block[i] = static_cast<char>((done + i) * 2654435761u >> 13);
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
            }
        }
        const int fd = ::open(source_.c_str(), O_RDONLY);
        // The mapping outlives the descriptor, which can be closed at once. A failed open passes
        // -1 here, which makes mmap fail as well, so the one check below covers both.
        map_ = static_cast<const char*>(::mmap(nullptr, kSize, PROT_READ, MAP_SHARED, fd, 0));
        ::close(fd);
        if (map_ == MAP_FAILED) throw std::runtime_error("cannot map the source file");
        server_ = std::make_unique<zor::test::HttpServer>();
        server_->Route("/big.bin", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(kSize, "application/octet-stream",
                                     [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         // Hands out at most 1 MiB straight from the mapping; the
                                         // server calls again with a higher offset until the
                                         // length is sent, 256 times for a whole file.
                                         return sink.write(map_ + offset, std::min<std::size_t>(length, 1 << 20));
                                     });
        });
    }
    ~LocalServer() {
        // The server goes first, as its handler reads from the mapping that is released next.
        server_.reset();
        ::munmap(const_cast<char*>(map_), kSize);
    }
    std::string Url() const { return server_->Url("/big.bin"); }

private:
    fs::path source_;
    const char* map_ = nullptr;
    std::unique_ptr<zor::test::HttpServer> server_;
};

struct Figures {
    double httGetBytesPerSecond = 0;
    double curlBytesPerSecond = 0;
};

// A missing file fails too: file_size then returns the largest value of its type, which differs
// from kSize.
void CheckSize(benchmark::State& state, const fs::path& file) {
    std::error_code ec;
    if (fs::file_size(file, ec) != kSize) state.SkipWithError("downloaded file has the wrong size");
}

void BM_HttGet(benchmark::State& state, const std::string& url, const fs::path& target, Figures& figures) {
    zor::platform::LoopDispatcher loop;
    double reports = 0, seconds = 0;
    for (auto _ : state) {
        std::uint64_t count = 0;
        bool failed = false;
        const auto start = std::chrono::steady_clock::now();
        // No completion callback is passed: success means that the handle expired without the
        // failure callback having run. The callbacks refer to locals of this iteration, so the
        // loop has to run until the download is gone.
        auto download = zor::net::TFileDownLoadThread::Create(
            loop, url, target.string(), [&](auto&, auto, auto) { ++count; }, nullptr,
            [&](auto&, auto) { failed = true; });
        // Running into the ten-minute limit counts as a failure.
        if (!loop.RunFor(600s, [&] { return download.expired(); })) failed = true;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        reports += static_cast<double>(count);
        if (failed) state.SkipWithError("download failed");
        CheckSize(state, target);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
    state.counters["progress_reports"] = reports / static_cast<double>(state.iterations());
    // Based on the seconds summed above, which leave out the size check that the library's own
    // real time includes.
    figures.httGetBytesPerSecond = static_cast<double>(state.iterations() * kSize) / seconds;
}

void BM_CurlTool(benchmark::State& state, const std::string& url, const fs::path& target, Figures& figures) {
    double seconds = 0;
    for (auto _ : state) {
        std::string out = target.string();
        // The argument list takes mutable pointers and must end in a null one; `out` owns the
        // target's text until curl has exited.
        std::vector<char*> argv{const_cast<char*>("curl"),      const_cast<char*>("-s"),
                                const_cast<char*>("-o"),        out.data(),
                                const_cast<char*>(url.c_str()), nullptr};
        // Started before the spawn, so the tool's process start and exit count towards its time.
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        int status = 0;
        // The order matters: the wait needs a pid from a successful spawn, and the exit code means
        // something only after a normal exit.
        if (::posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0 ||
            ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("curl failed");
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        CheckSize(state, target);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
    figures.curlBytesPerSecond = static_cast<double>(state.iterations() * kSize) / seconds;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const zor::test::CurlForTests curl;

    char pattern[] = "/tmp/zor-httget-bench-XXXXXX";
    // mkdtemp writes the chosen name over the X's, hence the writable array.
    const fs::path dir = ::mkdtemp(pattern);
    Figures figures;
    {
        // The registered lambdas refer to `url`, `dir` and `figures` and run inside this block;
        // leaving it stops the server and unmaps the source before the folder is deleted.
        LocalServer server(dir);
        const std::string url = server.Url();
        benchmark::RegisterBenchmark("HttGet/256MB",
                                     [&](benchmark::State& s) { BM_HttGet(s, url, dir / "httget.bin", figures); })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
        benchmark::RegisterBenchmark("CurlTool/256MB",
                                     [&](benchmark::State& s) { BM_CurlTool(s, url, dir / "curl.bin", figures); })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    fs::remove_all(dir);

    // A rate stays zero when a filter left its benchmark out, and then there is no ratio to print.
    // At 900 against 1000 MB/s it would be 0.90x.
    if (figures.httGetBytesPerSecond > 0 && figures.curlBytesPerSecond > 0) {
        std::printf("HttGet %.1f MB/s, curl tool %.1f MB/s, ratio %.2fx (target >= 0.9x)\n",
                    figures.httGetBytesPerSecond / 1e6, figures.curlBytesPerSecond / 1e6,
                    figures.httGetBytesPerSecond / figures.curlBytesPerSecond);
    }
    return 0;
}
