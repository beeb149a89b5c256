#pragma once
// The real-file corpus that bench/make-corpus.sh assembles: one entry per file, and one
// entry per folder of small files (named "<folder>-<count>-files"), in name order.
// ZOR_BENCH_CORPUS names another corpus folder.

#include <cstddef>
#include <string>
#include <vector>

struct TCorpusEntry {
    std::string name;
    std::vector<std::string> texts; // one file, or the whole folder of small files
    size_t bytes = 0;               // their total size
};

std::vector<TCorpusEntry> LoadBenchCorpus();
