// Parse throughput of the text XML reader against pugixml, tinyxml2 and libxml2 on the
// real-file corpus of bench/make-corpus.sh: load from memory, build the tree, free it.
// zorxml-held/ takes a reference into the tree before freeing it (freed node by node).
// The parsers run one after another on each file (interleaved), so a drift of the
// machine's speed hits all of them alike. Counters: bytes_per_second (throughput) and
// tree_bytes_per_input_byte (heap held by the loaded tree, from mallinfo2).
// paired/ parses each file with zorxml and with pugixml in turns, one right after the
// other, for a ratio that a shared machine's changes of speed touch least: ratio is the
// median of the turns' zorxml ÷ pugixml CPU times, ratio_low and ratio_high their
// quartiles.
//
//   bench/make-corpus.sh && build/bench/bench/zorxml_parse_bench [--benchmark_filter=...]
// ZOR_BENCH_CORPUS names another corpus folder. Trees made of many small heap blocks pay
// for glibc consolidating its fast bins when they are freed; GLIBC_TUNABLES=
// glibc.malloc.mxfast=0 shows the figures without that cost.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <pugixml.hpp>
#include <tinyxml2.h>

#include "BenchCorpus.h"
#include "xml/ZorXml.h"

namespace {

using TInput = TCorpusEntry;

size_t HeapInUse()
{
    struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

// One parse of every text of the entry, each tree freed.
void ParseZor(const TInput* in)
{
    for (const std::string& t : in->texts) {
        zorxml::TXmlRef<zorxml::IXmlDocument> doc = zorxml::MakeXmlDocument();
        doc->LoadFromText(t);
        benchmark::DoNotOptimize(doc.get());
    }
}

void ParsePugi(const TInput* in)
{
    for (const std::string& t : in->texts) {
        pugi::xml_document doc;
        pugi::xml_parse_result r = doc.load_buffer(t.data(), t.size());
        benchmark::DoNotOptimize(r);
    }
}

void Zor(benchmark::State& state, const TInput* in)
{
    for (auto _ : state)
        ParseZor(in);
    size_t before = HeapInUse();
    {
        std::vector<zorxml::TXmlRef<zorxml::IXmlDocument>> docs;
        for (const std::string& t : in->texts) {
            docs.push_back(zorxml::MakeXmlDocument());
            docs.back()->LoadFromText(t);
        }
        state.counters["tree_bytes_per_input_byte"] = double(HeapInUse() - before) / double(in->bytes);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in->bytes));
}

// The same with a reference taken to the root element while the document lives, as a
// caller that reads the tree does: the tree is then freed node by node, not at once.
void ZorHeld(benchmark::State& state, const TInput* in)
{
    for (auto _ : state) {
        for (const std::string& t : in->texts) {
            zorxml::TXmlRef<zorxml::IXmlDocument> doc = zorxml::MakeXmlDocument();
            doc->LoadFromText(t);
            zorxml::TXmlRef<zorxml::IXmlElement> root = doc->RootElement();
            benchmark::DoNotOptimize(root.get());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in->bytes));
}

void Pugi(benchmark::State& state, const TInput* in)
{
    for (auto _ : state)
        ParsePugi(in);
    size_t before = HeapInUse();
    {
        std::vector<std::unique_ptr<pugi::xml_document>> docs;
        for (const std::string& t : in->texts) {
            docs.push_back(std::make_unique<pugi::xml_document>());
            docs.back()->load_buffer(t.data(), t.size());
        }
        state.counters["tree_bytes_per_input_byte"] = double(HeapInUse() - before) / double(in->bytes);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in->bytes));
}

double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The CPU time of `parse`.
double Timed(void (*parse)(const TInput*), const TInput* in)
{
    const double start = ThreadSeconds();
    parse(in);
    return ThreadSeconds() - start;
}

void Paired(benchmark::State& state, const TInput* in)
{
    std::vector<double> ratios;
    bool zorFirst = true;
    for (auto _ : state) {
        double zor = 0, pugi = 0;
        if (zorFirst) {
            zor = Timed(ParseZor, in);
            pugi = Timed(ParsePugi, in);
        } else {
            pugi = Timed(ParsePugi, in);
            zor = Timed(ParseZor, in);
        }
        zorFirst = !zorFirst;
        if (pugi > 0)
            ratios.push_back(zor / pugi);
    }
    if (ratios.empty())
        return;
    std::sort(ratios.begin(), ratios.end());
    const auto at = [&](double q) { return ratios[size_t(q * double(ratios.size() - 1) + 0.5)]; };
    state.counters["ratio"] = at(0.5);
    state.counters["ratio_low"] = at(0.25);
    state.counters["ratio_high"] = at(0.75);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in->bytes) * 2);
}

void Tiny(benchmark::State& state, const TInput* in)
{
    for (auto _ : state) {
        for (const std::string& t : in->texts) {
            tinyxml2::XMLDocument doc;
            tinyxml2::XMLError r = doc.Parse(t.data(), t.size());
            benchmark::DoNotOptimize(r);
        }
    }
    size_t before = HeapInUse();
    {
        std::vector<std::unique_ptr<tinyxml2::XMLDocument>> docs;
        for (const std::string& t : in->texts) {
            docs.push_back(std::make_unique<tinyxml2::XMLDocument>());
            docs.back()->Parse(t.data(), t.size());
        }
        state.counters["tree_bytes_per_input_byte"] = double(HeapInUse() - before) / double(in->bytes);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in->bytes));
}

void LibXml(benchmark::State& state, const TInput* in)
{
    for (auto _ : state) {
        for (const std::string& t : in->texts) {
            xmlDocPtr doc = xmlReadMemory(t.data(), int(t.size()), "in.xml", nullptr, XML_PARSE_NONET | XML_PARSE_HUGE);
            benchmark::DoNotOptimize(doc);
            xmlFreeDoc(doc);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in->bytes));
}

} // namespace

int main(int argc, char** argv)
{
    // glibc hands freed memory back to the system between parses unless told otherwise;
    // every parser gets the same allocator settings.
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
    xmlInitParser();
    static std::vector<TInput> inputs = LoadBenchCorpus();
    if (inputs.empty()) {
        std::fprintf(stderr, "no corpus: run bench/make-corpus.sh first\n");
        return 1;
    }
    for (const TInput& in : inputs) {
        benchmark::RegisterBenchmark(("zorxml/" + in.name).c_str(), Zor, &in)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("zorxml-held/" + in.name).c_str(), ZorHeld, &in)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("pugixml/" + in.name).c_str(), Pugi, &in)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("tinyxml2/" + in.name).c_str(), Tiny, &in)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("libxml2/" + in.name).c_str(), LibXml, &in)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("paired/" + in.name).c_str(), Paired, &in)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    xmlCleanupParser();
    return 0;
}
