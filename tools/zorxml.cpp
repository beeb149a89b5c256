// zorxml: converts launcher XML files between text and the binary form, dumps their tree
// as JSON and prints their statistics.
//
//   zorxml to-binary IN OUT [--utf16]   load IN (text or binary), save it in binary form
//   zorxml to-text IN [OUT] [--indent]  load IN, write text XML (standard output without OUT),
//                                       with --indent one element a line, indented
//   zorxml dump IN                      the tree as JSON on standard output
//   zorxml stat IN                      counts of elements, attributes, text nodes, names
//
// Unreadable or malformed input: "zorxml: <file>: <message>" on standard error, exit 1;
// for malformed text XML "zorxml: <file>: line <n>, column <n>: <message>".

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/Files.h"
#include "xml/ZorXml.h"

using namespace zorxml;
// Keys keep the order in which a node is described: kind, name, attrs, value or text, children.
using json = nlohmann::ordered_json;

namespace {

// A failure that names the file it concerns.
struct TToolError {
    std::string File;
    std::string Message;
};

TXmlRef<IXmlDocument> LoadFile(const std::string& fileName) {
    TXmlRef<IXmlDocument> doc = MakeXmlDocument();
    try {
        doc->Load(fileName);
    } catch (const EXmlParseError& e) {
        throw TToolError{fileName, fmt::format("line {}, column {}: {}", e.Line(), e.Column(), e.what())};
    } catch (const std::exception& e) {
        throw TToolError{fileName, e.what()};
    }
    return doc;
}

// ---- dump --------------------------------------------------------------------------

// Node type codes of GetNodeType.
enum : uint8_t { kElement = 1, kText = 2, kCDATA = 3, kProcessingInstruction = 4, kComment = 5, kDocument = 6 };

const char* KindText(uint8_t type) {
    switch (type) {
    case kElement: return "element";
    case kText: return "text";
    case kCDATA: return "cdata";
    case kProcessingInstruction: return "pi";
    case kComment: return "comment";
    case kDocument: return "document";
    default: return "other";
    }
}

// The children of a node, null when it has none. An element holding a value has none,
// and asking for its list would turn the value into a text child: the tree stays as read.
TXmlRef<IXmlNodeList> ChildrenOf(IXmlNode& node) {
    if (node.GetNodeType() == kElement && !StoredNodeValue(node).IsEmptyOrNull()) return nullptr;
    TXmlRef<IXmlNodeList> list = node.GetChildNodes();
    return list->GetCount() > 0 ? list : nullptr;
}

json ValueJson(const TXmlValue& value) { return json::array({value.Kind(), ValueToText(value)}); }

json NodeJson(IXmlNode& node) {
    json out = json::object();
    const uint8_t type = node.GetNodeType();
    out["kind"] = KindText(type);
    out["name"] = node.GetNodeName();
    json attrs = json::array();
    for (int32_t i = 0; i < node.AttrCount(); ++i) {
        const TNameHandle name = node.AttrNameHandleAt(i);
        const TXmlValue value = node.AttrValue(name, TXmlValue());
        attrs.push_back(json::array({std::string(HandleText(name)), value.Kind(), ValueToText(value)}));
    }
    out["attrs"] = std::move(attrs);
    switch (type) {
    case kElement:
    case kText:
        if (const TXmlValue v = StoredNodeValue(node); !v.IsEmpty()) out["value"] = ValueJson(v);
        break;
    case kCDATA:
    case kComment:
    case kProcessingInstruction:
        out["text"] = ValueToText(StoredNodeValue(node));
        break;
    }
    json children = json::array();
    if (const TXmlRef<IXmlNodeList> list = ChildrenOf(node))
        for (int32_t i = 0; i < list->GetCount(); ++i)
            children.push_back(NodeJson(*list->GetItem(i)));   // depth is bounded by the readers
    out["children"] = std::move(children);
    return out;
}

void WriteOutput(const std::string& fileName, const std::string& data) {
    if (!zor::platform::WriteFileAtomically(fileName, data))
        throw TToolError{fileName, fmt::format("Cannot create file \"{}\". {}", fileName, std::strerror(errno))};
}

// Whether `fd` is a terminal or a regular file (not a pipe or socket).
bool IsTerminalOrFile(int fd) {
    struct stat st {};
    return ::isatty(fd) == 1 || (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode));
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Converts and inspects the launcher's XML files (text XML and the binary form)", "zorxml"};
    app.require_subcommand(1);

    std::string in, out;
    bool utf16 = false;
    bool indent = false;

    CLI::App* toBinary = app.add_subcommand("to-binary", "Load IN (text or binary XML) and save it in the binary form as OUT");
    toBinary->add_option("IN", in, "input file, text or binary XML")->required();
    toBinary->add_option("OUT", out, "output file (replaced atomically)")->required();
    toBinary->add_flag("--utf16", utf16, "store names and texts in UTF-16 form (options bit 0)");

    CLI::App* toText = app.add_subcommand("to-text", "Load IN and write it as text XML to OUT, or to standard output");
    toText->add_option("IN", in, "input file, text or binary XML")->required();
    toText->add_option("OUT", out, "output file (replaced atomically); standard output when absent");
    toText->add_flag("--indent", indent, "put each element on a line of its own, indented two spaces a level "
                                         "(content with text in it stays as it is)");

    CLI::App* dump = app.add_subcommand("dump", "Print the tree of IN as JSON, one object per node");
    dump->add_option("IN", in, "input file, text or binary XML")->required();

    CLI::App* stat = app.add_subcommand("stat", "Load IN and print its counts of elements, attributes, text nodes and names, and the load time");
    stat->add_option("IN", in, "input file, text or binary XML")->required();

    CLI11_PARSE(app, argc, argv);

    try {
        if (*toBinary) {
            TXmlRef<IXmlDocument> doc = LoadFile(in);
            try {
                doc->SaveAsBinary(std::string_view(out), utf16 ? kBinaryXmlUtf16Text : 0u);
            } catch (const std::exception& e) {
                throw TToolError{out, e.what()};
            }
        } else if (*toText) {
            TXmlRef<IXmlDocument> doc = LoadFile(in);
            std::string text;
            try {
                text = XmlDocumentText(*doc, indent ? 2 : 0);
            } catch (const std::exception& e) {
                throw TToolError{in, e.what()};
            }
            // A file or a terminal gets a final newline; a pipe gets the document's bytes.
            if (!text.empty() && text.back() != '\n' && (!out.empty() || IsTerminalOrFile(STDOUT_FILENO)))
                text += '\n';
            if (out.empty()) {
                std::cout << text;
                std::cout.flush();
            } else {
                WriteOutput(out, text);
            }
        } else if (*dump) {
            TXmlRef<IXmlDocument> doc = LoadFile(in);
            std::string s;
            try {
                s = NodeJson(*doc).dump(1, ' ', false, json::error_handler_t::replace);
            } catch (const std::exception& e) {
                throw TToolError{in, e.what()};
            }
            std::cout << s << '\n';
        } else if (*stat) {
            const auto start = std::chrono::steady_clock::now();
            TXmlRef<IXmlDocument> doc = LoadFile(in);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            const TXmlTreeCounts c = CountXmlTree(*doc);
            std::cout << fmt::format("elements: {}\nattributes: {}\ntext nodes: {}\nnames: {}\nload time: {:.3f} ms\n",
                                     c.Elements, c.Attributes, c.TextNodes, XmlNameCount(*doc->GetNameTable()), ms);
        }
        if (!std::cout) {
            std::cerr << "zorxml: cannot write to standard output\n";
            return 1;
        }
    } catch (const TToolError& e) {
        std::cerr << "zorxml: " << e.File << ": " << e.Message << '\n';
        return 1;
    }
    return 0;
}
