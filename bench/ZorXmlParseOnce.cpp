// One parse of a corpus entry to a tree, for counting instructions (bench/count-instructions.py
// runs it under cachegrind): "read" only loads the corpus, "zorxml" and "pugixml" then parse
// every text of the entry once and free the tree. Instruction counts do not depend on the
// machine's load, so two builds can be compared on a busy machine.
//
//   zorxml_parse_once read|zorxml|pugixml ENTRY
//   zorxml_parse_once --list              the corpus entries' names, one a line
// ZOR_BENCH_CORPUS names another corpus folder.

#include <cstdio>
#include <cstring>
#include <string>

#include <pugixml.hpp>

#include "BenchCorpus.h"
#include "xml/ZorXml.h"

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const TCorpusEntry& entry : LoadBenchCorpus())
            std::printf("%s\n", entry.name.c_str());
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: zorxml_parse_once read|zorxml|pugixml ENTRY | --list\n");
        return 2;
    }
    const std::string parser = argv[1];
    for (const TCorpusEntry& entry : LoadBenchCorpus()) {
        if (entry.name != argv[2])
            continue;
        for (const std::string& text : entry.texts) {
            if (parser == "zorxml") {
                zorxml::TXmlRef<zorxml::IXmlDocument> doc = zorxml::MakeXmlDocument();
                doc->LoadFromText(text);
            } else if (parser == "pugixml") {
                pugi::xml_document doc;
                if (!doc.load_buffer(text.data(), text.size()))
                    return 1;
            }
        }
        return 0;
    }
    std::fprintf(stderr, "zorxml_parse_once: no corpus entry %s\n", argv[2]);
    return 1;
}
