// Text XML output of nodes and node lists. The output reads back through the text
// reader to the same tree (attribute values and element values as their text).

#include "ZorXmlInternal.h"

namespace zorxml {

void TXmlNodeList::WriteXmlText(std::string& out)
{
    for (TXmlNode* item : *this)
        item->WriteXmlText(out);
}

void TXmlNode::WriteAttrsXmlText(std::string& out) const
{
    for (int32_t i = 0; i < m_attrCount; ++i) {
        out += ' ';
        out += HandleText(m_attrs[i].Name);
        out += "=\"";
        out += EscapeText(ValueToText(m_attrs[i].Value));
        out += '"';
    }
}

void TXmlElement::WriteXmlText(std::string& out)
{
    std::string_view name = HandleText(m_name);
    out += '<';
    out += name;
    WriteAttrsXmlText(out);
    if (HasChildren()) {
        out += '>';
        m_childList->WriteXmlText(out);
    } else if (!m_value.IsEmpty()) {
        out += '>';
        out += EscapeText(ValueToText(m_value));
    } else {
        out += "/>";
        return;
    }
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
    out += "<!--";
    out += m_text;
    out += "-->";
}

void TXmlProcessingInstruction::WriteXmlText(std::string& out)
{
    out += "<?";
    out += HandleText(m_target);
    WriteAttrsXmlText(out);
    if (!m_data.empty()) {
        if (static_cast<uint8_t>(m_data[0]) > 32)
            out += ' ';
        out += m_data;
    }
    out += "?>";
}

void TXmlDocument::WriteXmlText(std::string& out)
{
    if (m_childList)
        m_childList->WriteXmlText(out);
}

} // namespace zorxml
