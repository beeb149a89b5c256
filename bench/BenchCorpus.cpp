/*
 * Loads the whole corpus into memory, sorting each folder's paths because directory iteration has
 * no fixed order. A file gives an entry with one text, a folder an entry with one text per file; a
 * corpus folder that does not exist gives an empty list.
 */
#include "BenchCorpus.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<fs::path> SortedEntries(const fs::path& dir)
{
    std::vector<fs::path> paths;
    for (const auto& e : fs::directory_iterator(dir))
        paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    return paths;
}

} // namespace

std::vector<TCorpusEntry> LoadBenchCorpus()
{
    const char* env = std::getenv("ZOR_BENCH_CORPUS");
    const fs::path dir = env ? fs::path(env) : fs::path(ZOR_BENCH_CORPUS_DIR);
    std::vector<TCorpusEntry> entries;
    if (!fs::is_directory(dir))
        return entries;
    for (const fs::path& p : SortedEntries(dir)) {
        TCorpusEntry entry;
        entry.name = p.filename().string();
        if (fs::is_directory(p)) {
            const std::vector<fs::path> small = SortedEntries(p);
            for (const fs::path& s : small)
                entry.texts.push_back(ReadFile(s));
            // Empty files count too: a folder "a" with 12 files becomes "a-12-files".
            entry.name.append("-").append(std::to_string(small.size())).append("-files");
        } else {
            entry.texts.push_back(ReadFile(p));
        }
        for (const std::string& t : entry.texts)
            entry.bytes += t.size();
        // An empty folder, an empty file and a file that could not be opened all come to zero
        // bytes here.
        if (entry.bytes)
            entries.push_back(std::move(entry));
    }
    return entries;
}
