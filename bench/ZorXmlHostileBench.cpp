// Crafted input beside ordinary input of the same size, in one run: one element with
// 105,000 attributes against the same attributes ten to an element, a binary name table
// of 175,000 names that all land in one bucket (distinct hashes, or one hash) against
// random names, and 1 MiB of text or of an attribute value made of references, in a
// document without a declaration (one block for the whole input) and with one, against
// plain text of the same size. Readers that compare each attribute or name with all earlier
// ones show the crafted cases as many times slower; near-linear readers keep them close.
// Read the times of each group as ratios to its ordinary input.
//
//   build/bench/bench/zorxml_hostile_bench

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tests/xml/HostileXml.h"
#include "xml/ZorXml.h"

namespace {

using namespace zorxml;

constexpr size_t kAttributes = 105000;
constexpr size_t kNames = 175000;
constexpr size_t kReferences = 262144; // of four bytes each: 1 MiB

void LoadText(benchmark::State& state, const std::string& xml) {
    for (auto _ : state) {
        TXmlRef<IXmlDocument> doc = MakeXmlDocument();
        doc->LoadFromText(xml);
        benchmark::DoNotOptimize(doc.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}

void LoadBinary(benchmark::State& state, const std::string& binary) {
    for (auto _ : state) {
        TXmlRef<IXmlDocument> doc = MakeXmlDocument();
        doc->LoadFromBinaryString(binary);
        benchmark::DoNotOptimize(doc.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * binary.size()));
}

// Each name once in the table and once as an element's name.
std::string NamesDocument(const std::vector<std::string>& names) {
    return hostile::NameTableDocument(names, hostile::IdsOf(names));
}

} // namespace

int main(int argc, char** argv) {
    const std::string spread = hostile::AttributesXml(kAttributes, false);
    const std::string oneElement = hostile::AttributesXml(kAttributes, true);
    const std::string random = NamesDocument(hostile::RandomNames(kNames));
    const std::string sameBucket = NamesDocument(hostile::SameBucketNames(kNames));
    const std::string sameHash = NamesDocument(hostile::SameHashNames(kNames));

    using enum hostile::TReferencePlace;
    const struct {
        const char* name;
        std::string xml;
    } references[] = {
        {"References/Text/Plain", hostile::ReferencesXml(kReferences, "abcd", Text)},
        {"References/Text/Declared", hostile::ReferencesXml(kReferences, "&lt;", Text, true)},
        {"References/Text/Undeclared", hostile::ReferencesXml(kReferences, "&lt;", Text)},
        {"References/Text/UndeclaredNumeric", hostile::ReferencesXml(kReferences / 2, "&#x4E2D;", Text)},
        {"References/Attribute/Plain", hostile::ReferencesXml(kReferences, "abcd", DoubleQuoted)},
        {"References/Attribute/Declared", hostile::ReferencesXml(kReferences, "&lt;", DoubleQuoted, true)},
        {"References/Attribute/Undeclared", hostile::ReferencesXml(kReferences, "&lt;", DoubleQuoted)},
    };
    for (const auto& r : references)
        benchmark::RegisterBenchmark(r.name, LoadText, r.xml)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Attributes/TenPerElement", LoadText, spread)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Attributes/OneElement", LoadText, oneElement)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BinaryNames/Random", LoadBinary, random)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BinaryNames/OneBucket", LoadBinary, sameBucket)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BinaryNames/OneHash", LoadBinary, sameHash)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
