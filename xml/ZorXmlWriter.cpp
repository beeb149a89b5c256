// Text XML output of nodes and node lists. The output reads back through the text
// reader to the same tree (attribute values and element values as their text).

#include "ZorXmlInternal.h"

#include <algorithm>

#include <fmt/format.h>

namespace zorxml {

namespace {

// A name as text must be one the reader takes (IsNameText): a nameless node (a binary
// record may name an identifier its table does not hold) and a name of other characters
// (the binary form and the programming interface take any) have no text form that reads
// back, so writing one fails instead of writing what no reader takes.
std::string_view NameForText(TNameHandle name)
{
    std::string_view text = HandleText(name);
    if (text.empty())
        throw EXmlError("Cannot write a node without a name as text");
    if (!IsNameText(text)) {
        std::string shown; // control characters as \xNN
        for (const char c : text) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                shown += fmt::format("\\x{:02X}", static_cast<unsigned char>(c));
            else
                shown += c;
        }
        throw EXmlError(fmt::format("Cannot write \"{}\" as a name in text", shown));
    }
    return text;
}

} // namespace

void TXmlNodeList::WriteXmlText(std::string& out)
{
    WriteNodesXmlText({begin(), end()}, out);
}

void WriteNodesXmlText(std::span<TXmlNode* const> nodes, std::string& out)
{
    for (TXmlNode* node : nodes)
        node->WriteXmlText(out);
}

void TXmlNode::WriteAttrsXmlText(std::string& out) const
{
    for (int32_t i = 0; i < m_attrCount; ++i) {
        out += ' ';
        out += NameForText(m_attrs[i].Name);
        out += "=\"";
        out += EscapeText(ValueToText(m_attrs[i].Value));
        out += '"';
    }
}

void TXmlElement::WriteXmlText(std::string& out)
{
    std::string_view name = NameForText(m_name);
    out += '<';
    out += name;
    WriteAttrsXmlText(out);
    if (HasChildren()) {
        out += '>';
        WriteNodesXmlText(Children(), out);
    } else if (!StoredValue().IsEmpty()) {
        out += '>';
        out += EscapeText(ValueToText(StoredValue()));
    } else {
        out += "/>";
        return;
    }
    out += "</";
    out += name;
    out += '>';
}

void TXmlElement::WriteIndentedXmlText(std::string& out, int indent, int depth)
{
    // Blanks between children change nothing only where no child is text: a reader drops
    // them there (or, keeping whitespace, reads them as text nodes of blanks only).
    const std::span<TXmlNode* const> children = Children();
    if (children.empty() || std::any_of(children.begin(), children.end(), [](const TXmlNode* child) {
            return child->NodeType() == kXmlTextNode || child->NodeType() == kXmlCDATANode;
        })) {
        WriteXmlText(out);
        return;
    }
    std::string_view name = NameForText(m_name);
    out += '<';
    out += name;
    WriteAttrsXmlText(out);
    out += '>';
    for (TXmlNode* child : children) {
        out += '\n';
        out.append(static_cast<size_t>(indent) * static_cast<size_t>(depth + 1), ' ');
        if (child->NodeType() == kXmlElementNode)
            static_cast<TXmlElement*>(child)->WriteIndentedXmlText(out, indent, depth + 1);
        else
            child->WriteXmlText(out);
    }
    out += '\n';
    out.append(static_cast<size_t>(indent) * static_cast<size_t>(depth), ' ');
    out += "</";
    out += name;
    out += '>';
}

void TXmlText::WriteXmlText(std::string& out)
{
    out += EscapeText(ValueToText(m_value));
}

void TXmlCDATASection::WriteXmlText(std::string& out)
{
    // A section cannot hold "]]>": split after its first "]".
    std::string_view rest(m_text);
    for (;;) {
        size_t end = rest.find("]]>");
        out += "<![CDATA[";
        if (end == std::string_view::npos) {
            out += rest;
            out += "]]>";
            return;
        }
        out += rest.substr(0, end + 1);
        out += "]]>";
        rest.remove_prefix(end + 1);
    }
}

void TXmlComment::WriteXmlText(std::string& out)
{
    // A comment ends at the first "-->": one inside the text is written as "-- >".
    out += "<!--";
    std::string_view rest(m_text);
    for (size_t at; (at = rest.find("-->")) != std::string_view::npos; rest.remove_prefix(at + 3)) {
        out += rest.substr(0, at);
        out += "-- >";
    }
    out += rest;
    out += "-->";
}

void TXmlProcessingInstruction::WriteXmlText(std::string& out)
{
    out += "<?";
    out += NameForText(m_target);
    WriteAttrsXmlText(out);
    if (!m_data.empty()) {
        // Data is read back from right after the target, blanks included; a separator is
        // only needed where the data would otherwise run on into the target's name. A
        // "?>" inside the data would end it early and is written as "? >".
        if (IsNameByte(static_cast<uint8_t>(m_data[0])))
            out += ' ';
        std::string_view rest(m_data);
        for (size_t at; (at = rest.find("?>")) != std::string_view::npos; rest.remove_prefix(at + 2)) {
            out += rest.substr(0, at);
            out += "? >";
        }
        out += rest;
    }
    out += "?>";
}

void TXmlDocument::WriteXmlText(std::string& out)
{
    WriteNodesXmlText(Children(), out);
}

} // namespace zorxml
