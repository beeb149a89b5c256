// The peer of `zorxml stat` in the whole-process benchmark (ZorXmlStatBench.cpp): reads
// and parses a file with pugixml the way its users do (load_file), walks the tree and
// prints the same counts.
//
//   pugixml_stat FILE

#include <cstdio>
#include <vector>

#include <pugixml.hpp>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: pugixml_stat FILE\n");
        return 2;
    }
    pugi::xml_document doc;
    const pugi::xml_parse_result result = doc.load_file(argv[1]);
    if (!result) {
        std::fprintf(stderr, "pugixml_stat: %s: %s\n", argv[1], result.description());
        return 1;
    }
    unsigned long long elements = 0, attributes = 0, texts = 0;
    std::vector<pugi::xml_node> stack{doc};
    while (!stack.empty()) {
        const pugi::xml_node node = stack.back();
        stack.pop_back();
        elements += node.type() == pugi::node_element;
        texts += node.type() == pugi::node_pcdata;
        for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
            ++attributes;
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
            stack.push_back(child);
    }
    std::printf("elements: %llu\nattributes: %llu\ntext nodes: %llu\n", elements, attributes, texts);
    return 0;
}
