// The binary form against text parsing, on the corpus of bench/make-corpus.sh: for each
// document, our text parse (LoadFromText) and pugixml's, then LoadFromBinaryString and
// ToBinaryString of the same document. Load benchmarks count the document's text size
// as bytes processed, so their throughputs compare as documents per second; the save
// benchmark counts the binary output. Counter binary_per_text: binary size / text size.
//
//   bench/make-corpus.sh && build/bench/bench/zorxml_binary_bench [--benchmark_filter=...]
// ZOR_BENCH_CORPUS names another corpus folder.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "BenchCorpus.h"
#include "xml/ZorXml.h"

namespace {

struct TInput {
    std::string name;
    std::vector<std::string> texts;     // one file, or the folder of small files
    std::vector<std::string> binaries;  // the same documents in binary form
    size_t textBytes = 0;
    size_t binaryBytes = 0;
};

std::vector<TInput> LoadCorpus() {
    std::vector<TInput> inputs;
    for (TCorpusEntry& entry : LoadBenchCorpus()) {
        TInput in;
        in.name = std::move(entry.name);
        in.texts = std::move(entry.texts);
        in.textBytes = entry.bytes;
        for (const std::string& t : in.texts) {
            auto doc = zorxml::MakeXmlDocument();
            doc->LoadFromText(t);
            in.binaries.push_back(doc->ToBinaryString());
            in.binaryBytes += in.binaries.back().size();
        }
        inputs.push_back(std::move(in));
    }
    return inputs;
}

void Finish(benchmark::State& state, const TInput* in, size_t bytes) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["binary_per_text"] = double(in->binaryBytes) / double(in->textBytes);
}

void TextLoad(benchmark::State& state, const TInput* in) {
    for (auto _ : state)
        for (const std::string& t : in->texts) {
            auto doc = zorxml::MakeXmlDocument();
            doc->LoadFromText(t);
            benchmark::DoNotOptimize(doc.get());
        }
    Finish(state, in, in->textBytes);
}

void PugiLoad(benchmark::State& state, const TInput* in) {
    for (auto _ : state)
        for (const std::string& t : in->texts) {
            pugi::xml_document doc;
            pugi::xml_parse_result r = doc.load_buffer(t.data(), t.size());
            benchmark::DoNotOptimize(r);
        }
    Finish(state, in, in->textBytes);
}

void BinaryLoad(benchmark::State& state, const TInput* in) {
    for (auto _ : state)
        for (const std::string& b : in->binaries) {
            auto doc = zorxml::MakeXmlDocument();
            doc->LoadFromBinaryString(b);
            benchmark::DoNotOptimize(doc.get());
        }
    Finish(state, in, in->textBytes);
}

// The same without freeing the tree inside the timing: how much of a load is the
// allocator's work on the way out.
void BinaryLoadKeep(benchmark::State& state, const TInput* in) {
    for (auto _ : state) {
        std::vector<zorxml::TXmlRef<zorxml::IXmlDocument>> docs;
        for (const std::string& b : in->binaries) {
            docs.push_back(zorxml::MakeXmlDocument());
            docs.back()->LoadFromBinaryString(b);
        }
        state.PauseTiming();
        docs.clear();
        state.ResumeTiming();
    }
    Finish(state, in, in->textBytes);
}

void BinarySave(benchmark::State& state, const TInput* in) {
    std::vector<zorxml::TXmlRef<zorxml::IXmlDocument>> docs;
    for (const std::string& b : in->binaries) {
        docs.push_back(zorxml::MakeXmlDocument());
        docs.back()->LoadFromBinaryString(b);
    }
    for (auto _ : state)
        for (auto& doc : docs) {
            std::string s = doc->ToBinaryString();
            benchmark::DoNotOptimize(s.data());
        }
    Finish(state, in, in->binaryBytes);
}

} // namespace

int main(int argc, char** argv) {
    // The same allocator settings as the parse benchmark.
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
    static std::vector<TInput> inputs = LoadCorpus();
    if (inputs.empty()) {
        std::fprintf(stderr, "no corpus: run bench/make-corpus.sh first\n");
        return 1;
    }
    auto name = [](const char* prefix, const std::string& file) {
        std::string n(prefix);
        n.append(file);
        return n;
    };
    for (const TInput& in : inputs) {
        benchmark::RegisterBenchmark(name("text-load/zorxml/", in.name).c_str(), TextLoad, &in)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("text-load/pugixml/", in.name).c_str(), PugiLoad, &in)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("binary-load/", in.name).c_str(), BinaryLoad, &in)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("binary-load-keep/", in.name).c_str(), BinaryLoadKeep, &in)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(name("binary-save/", in.name).c_str(), BinarySave, &in)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
