// The node model: interning, lookups by name, and building and freeing a large tree
// through the public interfaces, side by side with pugixml doing the same.
//
// Heap use is read with mallinfo2 (bytes in use, small blocks and mapped ones alike) and
// reported per element as the counter "bytes/elem".

#include <malloc.h>

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <string>
#include <vector>

#include "xml/ZorXml.h"

namespace {

using namespace zorxml;

constexpr int kGroups = 1000;
constexpr int kItemsPerGroup = 1000;
constexpr double kElements = 1.0 + kGroups + double(kGroups) * kItemsPerGroup;

size_t HeapInUse()
{
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The attribute values, made once so that both libraries copy the same texts.
const std::vector<std::string>& ValueTexts()
{
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> v;
        for (int i = 0; i < kItemsPerGroup; ++i)
            v.push_back(std::to_string(i * 7919));
        return v;
    }();
    return texts;
}

// ---- Building: root, 1000 groups, 1000 items each; every element 3 attributes -----

void BuildZorByName(IXmlDocument* doc)
{
    const auto& texts = ValueTexts();
    TXmlRef<IXmlElement> root = doc->AddChildElement("root");
    for (const char* a : {"id", "name", "kind"})
        root->SetAttrText(a, "r");
    for (int g = 0; g < kGroups; ++g) {
        TXmlRef<IXmlElement> group = root->AddChildElement("group");
        group->SetAttrText("id", texts[g]);
        group->SetAttrText("name", "group");
        group->SetAttrText("kind", "g");
        for (int i = 0; i < kItemsPerGroup; ++i) {
            TXmlRef<IXmlElement> item = group->AddChildElement("item");
            item->SetAttrText("id", texts[i]);
            item->SetAttrText("name", "item");
            item->SetAttrText("kind", "leaf");
        }
    }
}

void BuildZorByHandle(IXmlDocument* doc)
{
    const auto& texts = ValueTexts();
    TXmlRef<IXmlNameTable> table = doc->GetNameTable();
    TNameHandle id = table->Intern("id"), name = table->Intern("name"), kind = table->Intern("kind");
    TNameHandle groupName = table->Intern("group"), itemName = table->Intern("item");
    TXmlRef<IXmlElement> root = doc->AddChildElement(table->Intern("root"));
    for (TNameHandle a : {id, name, kind})
        root->SetAttrText(a, "r");
    for (int g = 0; g < kGroups; ++g) {
        TXmlRef<IXmlElement> group = root->AddChildElement(groupName);
        group->SetAttrText(id, texts[g]);
        group->SetAttrText(name, "group");
        group->SetAttrText(kind, "g");
        for (int i = 0; i < kItemsPerGroup; ++i) {
            TXmlRef<IXmlElement> item = group->AddChildElement(itemName);
            item->SetAttrText(id, texts[i]);
            item->SetAttrText(name, "item");
            item->SetAttrText(kind, "leaf");
        }
    }
}

void BuildPugi(pugi::xml_document& doc)
{
    const auto& texts = ValueTexts();
    pugi::xml_node root = doc.append_child("root");
    for (const char* a : {"id", "name", "kind"})
        root.append_attribute(a).set_value("r");
    for (int g = 0; g < kGroups; ++g) {
        pugi::xml_node group = root.append_child("group");
        group.append_attribute("id").set_value(texts[g].c_str());
        group.append_attribute("name").set_value("group");
        group.append_attribute("kind").set_value("g");
        for (int i = 0; i < kItemsPerGroup; ++i) {
            pugi::xml_node item = group.append_child("item");
            item.append_attribute("id").set_value(texts[i].c_str());
            item.append_attribute("name").set_value("item");
            item.append_attribute("kind").set_value("leaf");
        }
    }
}

template <class Build>
void RunZorBuild(benchmark::State& state, Build build)
{
    ValueTexts();
    double bytes = 0;
    for (auto _ : state) {
        size_t before = HeapInUse();
        TXmlRef<IXmlDocument> doc = MakeXmlDocument();
        build(doc.get());
        bytes = double(HeapInUse() - before);
        doc = nullptr; // free the whole tree inside the timed loop
    }
    state.counters["bytes/elem"] = bytes / kElements;
    state.counters["ns/elem"] = benchmark::Counter(kElements, benchmark::Counter::kIsIterationInvariantRate |
                                                                 benchmark::Counter::kInvert);
}

void BM_BuildAndFree_Zor_ByName(benchmark::State& state) { RunZorBuild(state, BuildZorByName); }
void BM_BuildAndFree_Zor_ByHandle(benchmark::State& state) { RunZorBuild(state, BuildZorByHandle); }

void BM_BuildAndFree_Pugixml(benchmark::State& state)
{
    ValueTexts();
    double bytes = 0;
    for (auto _ : state) {
        size_t before = HeapInUse();
        auto* doc = new pugi::xml_document;
        BuildPugi(*doc);
        bytes = double(HeapInUse() - before);
        delete doc;
    }
    state.counters["bytes/elem"] = bytes / kElements;
    state.counters["ns/elem"] = benchmark::Counter(kElements, benchmark::Counter::kIsIterationInvariantRate |
                                                                 benchmark::Counter::kInvert);
}

BENCHMARK(BM_BuildAndFree_Pugixml)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BuildAndFree_Zor_ByName)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BuildAndFree_Zor_ByHandle)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// ---- Lookups on an element with 10,000 children -----------------------------------

constexpr int kWideChildren = 10000;

std::string ChildName(int i)
{
    std::string name = std::to_string(i);
    name.insert(name.begin(), 'c');
    return name;
}

struct TWideZor {
    TXmlRef<IXmlDocument> doc = MakeXmlDocument();
    TXmlRef<IXmlElement> wide = doc->AddChildElement("wide");
    TWideZor()
    {
        for (int i = 0; i < kWideChildren; ++i)
            wide->AddChildElement(ChildName(i));
        wide->SetAttrText("first", "1");
        wide->SetAttrText("second", "2");
        wide->SetAttrText("third", "3");
    }
};

struct TWidePugi {
    pugi::xml_document doc;
    pugi::xml_node wide = doc.append_child("wide");
    TWidePugi()
    {
        for (int i = 0; i < kWideChildren; ++i)
            wide.append_child(ChildName(i).c_str());
        wide.append_attribute("first").set_value("1");
        wide.append_attribute("second").set_value("2");
        wide.append_attribute("third").set_value("3");
    }
};

void BM_Intern_Existing(benchmark::State& state)
{
    TXmlRef<IXmlNameTable> table = MakeXmlNameTable();
    for (int i = 0; i < 1000; ++i)
        table->Intern("name" + std::to_string(i));
    std::string name = "operator";
    table->Intern(name);
    for (auto _ : state)
        benchmark::DoNotOptimize(table->Intern(name));
}
BENCHMARK(BM_Intern_Existing);

// The child searched for is the last one: a scan over all 10,000.
void BM_FindChildElement_Last_Zor(benchmark::State& state)
{
    TWideZor tree;
    for (auto _ : state)
        benchmark::DoNotOptimize(tree.wide->FindChildElement("c9999"));
}
BENCHMARK(BM_FindChildElement_Last_Zor);

void BM_FindChildElement_First_Zor(benchmark::State& state)
{
    TWideZor tree;
    for (auto _ : state)
        benchmark::DoNotOptimize(tree.wide->FindChildElement("c0"));
}
BENCHMARK(BM_FindChildElement_First_Zor);

void BM_Child_Last_Pugixml(benchmark::State& state)
{
    TWidePugi tree;
    for (auto _ : state)
        benchmark::DoNotOptimize(tree.wide.child("c9999"));
}
BENCHMARK(BM_Child_Last_Pugixml);

void BM_AttrText_Zor(benchmark::State& state)
{
    TWideZor tree;
    for (auto _ : state)
        benchmark::DoNotOptimize(tree.wide->AttrText("third", ""));
}
BENCHMARK(BM_AttrText_Zor);

void BM_Attribute_Pugixml(benchmark::State& state)
{
    TWidePugi tree;
    for (auto _ : state) {
        std::string value = tree.wide.attribute("third").value();
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_Attribute_Pugixml);

} // namespace

// The allocator settings of the parse and binary benchmarks, the trim threshold above
// the size of the tree built here: freed memory stays with the
// process, so that a build measures the libraries rather than the kernel refilling pages
// the heap handed back after the previous free (which depends on where the last small
// block of the heap happens to lie).
int main(int argc, char** argv)
{
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024); // above a tree of a million elements
    mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
