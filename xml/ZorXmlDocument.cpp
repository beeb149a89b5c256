// The document's own operations: the factory, the root element, starting a document,
// creating detached nodes, and the load and save entry points.

#include "ZorXmlInternal.h"

#include "ZorXmlBinary.h"

namespace zorxml {

// ===================================================================================
// Factory
// ===================================================================================

TXmlRef<IXmlDocument> MakeXmlDocument(std::string_view rootElementName, std::string_view version,
                                      std::string_view encoding, IXmlNameTable* nameTable)
{
    TXmlNameTable* table = nullptr;
    if (nameTable) {
        table = dynamic_cast<TXmlNameTable*>(nameTable->TargetObject());
        if (!table)
            RaiseXmlError("Invalid class typecast");
    }
    TXmlRef<TXmlDocument> document = TXmlDocument::Create(table);
    if (!rootElementName.empty())
        document->StartDocument(version, encoding, rootElementName);
    return document;
}

// ===================================================================================
// Structure
// ===================================================================================

TXmlRef<IXmlElement> TXmlDocument::RootElement()
{
    if (m_childList)
        for (TXmlNode* child : *m_childList)
            if (child->NodeType() == kXmlElementNode)
                return static_cast<TXmlElement*>(child);
    return nullptr;
}

TXmlRef<IXmlElement> TXmlDocument::StartDocument(std::string_view version, std::string_view encoding,
                                                 TNameHandle rootElementNameHandle)
{
    TXmlRef<TXmlProcessingInstruction> declaration =
        TXmlProcessingInstruction::Create(m_nameTable, m_nameTable->XmlName(), {});
    declaration->SetAttrText(m_nameTable->Intern("version"), version.empty() ? std::string_view("1.0") : version);
    declaration->SetAttrText(m_nameTable->EncodingName(), encoding.empty() ? std::string_view("GB2312") : encoding);
    TXmlRef<TXmlElement> root = TXmlElement::Create(m_nameTable, rootElementNameHandle);
    TXmlNodeList* list = ObtainChildList();
    list->Clear();
    list->Insert(declaration.get(), 0);
    list->Insert(root.get(), 1);
    return root;
}

TXmlRef<IXmlElement> TXmlDocument::StartDocument(std::string_view version, std::string_view encoding,
                                                 std::string_view rootElementName)
{
    return StartDocument(version, encoding, m_nameTable->Intern(rootElementName));
}

TXmlRef<IXmlElement> TXmlDocument::CreateElement(TNameHandle nameHandle)
{
    return TXmlElement::Create(m_nameTable, nameHandle);
}

TXmlRef<IXmlElement> TXmlDocument::CreateElement(std::string_view name)
{
    return CreateElement(m_nameTable->Intern(name));
}

TXmlRef<IXmlText> TXmlDocument::CreateText(std::string_view text)
{
    return TXmlText::Create(m_nameTable, TXmlValue::String(text));
}

TXmlRef<IXmlCDATASection> TXmlDocument::CreateCDATASection(std::string_view text)
{
    return TXmlCDATASection::Create(m_nameTable, text);
}

TXmlRef<IXmlComment> TXmlDocument::CreateComment(std::string_view text)
{
    return TXmlComment::Create(m_nameTable, text);
}

TXmlRef<IXmlProcessingInstruction> TXmlDocument::CreateProcessingInstruction(std::string_view target,
                                                                             std::string_view data)
{
    return CreateProcessingInstruction(m_nameTable->Intern(target), data);
}

TXmlRef<IXmlProcessingInstruction> TXmlDocument::CreateProcessingInstruction(TNameHandle targetHandle,
                                                                             std::string_view data)
{
    return TXmlProcessingInstruction::Create(m_nameTable, targetHandle, data);
}

// ===================================================================================
// Loading and saving
// ===================================================================================

[[noreturn]] static void NotSupportedYet()
{
    RaiseXmlError("not supported yet");
}

std::string TXmlDocument::ToBinaryString() { return zorxml::ToBinaryString(*this); }
void TXmlDocument::LoadFromText(std::string_view) { NotSupportedYet(); }
void TXmlDocument::LoadFromBinaryString(std::string_view data) { ReadBinaryDocument(*this, data); }
void TXmlDocument::Load(std::istream&) { NotSupportedYet(); }
void TXmlDocument::Load(std::string_view) { NotSupportedYet(); }
void TXmlDocument::LoadFromResource(std::string_view, std::string_view) { NotSupportedYet(); }
void TXmlDocument::Save(std::ostream&) { NotSupportedYet(); }
void TXmlDocument::Save(std::string_view) { NotSupportedYet(); }
void TXmlDocument::SaveAsBinary(std::ostream& stream, uint32_t options) { zorxml::SaveAsBinary(*this, stream, options); }
void TXmlDocument::SaveAsBinary(std::string_view fileName, uint32_t options)
{
    zorxml::SaveAsBinary(*this, std::string(fileName), options);
}

} // namespace zorxml
