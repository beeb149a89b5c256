// The document's own operations: the factory, the root element, starting a document,
// creating detached nodes, and the load and save entry points.
//
// Streams are std::istream / std::ostream. Load(stream) reads from the stream's current
// position; a stream that cannot seek is read whole first. Save(fileName) replaces the
// file atomically (temporary file in the same folder, flushed, renamed).

#include "ZorXmlInternal.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <istream>
#include <iterator>
#include <ostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/AtomicFile.h"

#include "ZorXmlBinary.h"
#include "ZorXmlCodePage.h"
#include "ZorXmlReader.h"
#include "ZorXmlResource.h"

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
    for (TXmlNode* child : Children())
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
    return TXmlText::Create(m_nameTable, TXmlValue::String(text, m_nameTable->Pool()));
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

namespace {

[[noreturn]] void RaiseOpenError(const std::string& name, std::string_view reason)
{
    RaiseXmlError(fmt::format("Cannot open file \"{}\". {}", name, reason));
}

// A regular file read in order, for the readers' streams. Opening refuses a FIFO or a
// device before a byte is read (opening does not wait for a writer) and a file larger
// than kXmlMaxFileSize; reading fails once more than that has come, so a file that grows
// while it is read is bounded too. Large reads go from the file straight into the
// caller's buffer; the own buffer holds the start of the file, to tell the binary form.
class TXmlFileBuf final : public std::streambuf {
public:
    explicit TXmlFileBuf(std::string name) : m_name(std::move(name))
    {
        m_fd = ::open(m_name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (m_fd < 0)
            RaiseOpenError(m_name, std::strerror(errno));
        struct stat st {};
        if (::fstat(m_fd, &st) != 0)
            Refuse(std::strerror(errno));
        if (!S_ISREG(st.st_mode))
            Refuse("Not a regular file");
        if (static_cast<uint64_t>(st.st_size) > kXmlMaxFileSize)
            Refuse(std::strerror(EFBIG));
        setg(m_head, m_head, m_head);
    }
    ~TXmlFileBuf() override { ::close(m_fd); }
    TXmlFileBuf(const TXmlFileBuf&) = delete;
    TXmlFileBuf& operator=(const TXmlFileBuf&) = delete;

    // The first bytes of the file, up to `count` (fewer only when the file is shorter);
    // they are still to be read.
    std::string_view Head(size_t count)
    {
        count = std::min(count, sizeof m_head);
        while (static_cast<size_t>(egptr() - eback()) < count) {
            const size_t n = ReadSome(egptr(), count - static_cast<size_t>(egptr() - eback()));
            if (n == 0)
                break;
            setg(eback(), gptr(), egptr() + n);
        }
        return {eback(), static_cast<size_t>(egptr() - eback())};
    }

protected:
    std::streamsize xsgetn(char* to, std::streamsize count) override
    {
        std::streamsize done = std::min<std::streamsize>(count, egptr() - gptr());
        std::memcpy(to, gptr(), static_cast<size_t>(done));
        gbump(static_cast<int>(done));
        while (done < count) {
            const size_t n = ReadSome(to + done, static_cast<size_t>(count - done));
            if (n == 0)
                break;
            done += static_cast<std::streamsize>(n);
        }
        return done;
    }
    int_type underflow() override
    {
        if (gptr() == egptr()) {
            const size_t n = ReadSome(m_head, sizeof m_head);
            setg(m_head, m_head, m_head + n);
            if (n == 0)
                return traits_type::eof();
        }
        return traits_type::to_int_type(*gptr());
    }

private:
    [[noreturn]] void Refuse(std::string_view reason)
    {
        ::close(m_fd);
        RaiseOpenError(m_name, reason);
    }
    size_t ReadSome(char* to, size_t count)
    {
        for (;;) {
            const ssize_t n = ::read(m_fd, to, count);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                RaiseXmlError(fmt::format("Error reading file \"{}\". {}", m_name, std::strerror(errno)));
            m_total += static_cast<uint64_t>(n);
            if (m_total > kXmlMaxFileSize)
                RaiseOpenError(m_name, std::strerror(EFBIG));
            return static_cast<size_t>(n);
        }
    }

    std::string m_name;
    int m_fd = -1;
    uint64_t m_total = 0;
    char m_head[4096];
};

// Writes `data` to `fileName` through a temporary file in the same folder, flushed to
// disk and renamed over the target, so the old file stays whole until the new one is.
// An existing file keeps its permission bits; a new one gets 0666 less the umask.
void ReplaceFile(const std::string& fileName, std::string_view data)
{
    zor::base::AtomicFile file(fileName, kXmlTempFileTag);
    if (!file.Open() || !file.Write(data) || !file.Commit())
        RaiseXmlError(fmt::format("Cannot create file \"{}\". {}", fileName, std::strerror(errno)));
}

// The document as text XML. The text is in the system code page up to the character
// after the XML declaration's "?>" (which a reader takes before the declared encoding
// applies) and in the declared encoding after it, so it reads back to the same tree.
// With `indent` > 0 the document's children go on lines of their own and elements are
// indented (WriteIndentedXmlText).
std::string DocumentText(TXmlDocument& doc, int indent = 0)
{
    std::string out;
    const std::span<TXmlNode* const> children = doc.Children();
    size_t convertFrom = std::string::npos;
    uint16_t codePage = 0;
    TXmlNameTable* names = doc.NameTable();
    for (TXmlNode* child : children) {
        if (indent > 0 && !out.empty())
            out += '\n';
        if (indent > 0 && child->NodeType() == kXmlElementNode)
            static_cast<TXmlElement*>(child)->WriteIndentedXmlText(out, indent, 0);
        else
            child->WriteXmlText(out);
        if (convertFrom == std::string::npos && child->NodeType() == kXmlProcessingInstructionNode &&
            static_cast<TXmlProcessingInstruction*>(child)->Target() == names->XmlName()) {
            const TXmlAttrData* encoding = child->FindAttr(names->EncodingName());
            std::string name = encoding ? ValueToText(encoding->Value) : std::string();
            codePage = name.empty() ? cpUtf8 : FindCodePage(name);
            convertFrom = out.size() + 1;
        }
    }
    if (convertFrom < out.size() && codePage != 0 && codePage != GetSystemCodePage()) {
        size_t substituted = 0;
        std::string converted = ConvertFromSystem(codePage, std::string_view(out).substr(convertFrom), &substituted);
        out.resize(convertFrom);
        out += converted;
        // A character the encoding lacks becomes "?": harmless in text, but in a name it
        // makes no name, and in a processing instruction "?" before ">" ends it early. Such
        // a text is read back once, and refused when it cannot be, rather than saved as a
        // file nobody can read.
        if (substituted > 0) {
            TXmlRef<IXmlDocument> probe = MakeXmlDocument();
            probe->SetKeepWhitespace(true);
            try {
                probe->LoadFromText(out);
            } catch (const EXmlError& e) {
                RaiseXmlError(fmt::format("Cannot write the document in its encoding: {} character(s) it lacks "
                                          "would make text no reader takes back ({})",
                                          substituted, e.what()));
            }
        }
    }
    return out;
}

bool HasBinarySignature(std::string_view xml) noexcept
{
    return xml.size() >= kBinaryXmlSignature.size() + 1 && xml.substr(0, kBinaryXmlSignature.size()) == kBinaryXmlSignature;
}

} // namespace

std::string XmlDocumentText(IXmlDocument& document, int indent)
{
    auto* doc = dynamic_cast<TXmlDocument*>(document.TargetObject());
    if (!doc)
        RaiseXmlError("Invalid class typecast");
    return DocumentText(*doc, indent < 0 ? 0 : indent);
}

std::string TXmlDocument::ToBinaryString() { return zorxml::ToBinaryString(*this); }

void TXmlDocument::LoadFromText(std::string_view xml)
{
    if (HasBinarySignature(xml)) {
        LoadFromBinaryString(xml);
        return;
    }
    ClearContent();
    TXmlSource source(xml);
    ParseNodes(*ObtainChildList(), source, *m_nameTable, m_keepWhitespace);
}

void TXmlDocument::LoadFromBinaryString(std::string_view data) { ReadBinaryDocument(*this, data); }

void TXmlDocument::Load(std::istream& stream)
{
    ClearContent();
    // The binary form is told by its signature, when more than the signature is there.
    std::streampos start = stream.tellg();
    bool seekable = start != std::streampos(-1);
    if (seekable) {
        stream.seekg(0, std::ios::end);
        std::streamoff total = stream.tellg() - start;
        stream.seekg(start);
        if (total > static_cast<std::streamoff>(kBinaryXmlSignature.size())) {
            char head[14];
            stream.read(head, sizeof head);
            if (stream.gcount() == sizeof head && std::string_view(head, sizeof head) == kBinaryXmlSignature) {
                zorxml::ReadBinaryDocument(*this, stream);
                return;
            }
            stream.clear();
            stream.seekg(start);
        }
        TXmlSource source(stream);
        ParseNodes(*ObtainChildList(), source, *m_nameTable, m_keepWhitespace);
        return;
    }
    // A stream that cannot seek is read whole first.
    std::string data((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    LoadFromText(data);
}

void TXmlDocument::Load(std::string_view fileName)
{
    TXmlFileBuf file{std::string(fileName)};
    std::istream in(&file);
    in.exceptions(std::ios::badbit); // a failed read ends the load with its own error
    if (HasBinarySignature(file.Head(kBinaryXmlSignature.size() + 1))) {
        // The binary form is read whole.
        std::string data;
        char chunk[65536];
        while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
            data.append(chunk, static_cast<size_t>(in.gcount()));
        LoadFromBinaryString(data);
        return;
    }
    ClearContent();
    TXmlSource source(in);
    ParseNodes(*ObtainChildList(), source, *m_nameTable, m_keepWhitespace);
}

void TXmlDocument::LoadFromResource(std::string_view type, std::string_view name)
{
    const TXmlResourceEntry* resource = FindResource(type, name);
    if (!resource || resource->Size == 0)
        return;
    LoadFromText(std::string_view(reinterpret_cast<const char*>(resource->Data), resource->Size));
}

void TXmlDocument::Save(std::ostream& stream)
{
    std::string text = DocumentText(*this);
    stream.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!stream)
        RaiseXmlError("Error writing the stream");
}

void TXmlDocument::Save(std::string_view fileName)
{
    ReplaceFile(std::string(fileName), DocumentText(*this));
}

void TXmlDocument::SaveAsBinary(std::ostream& stream, uint32_t options) { zorxml::SaveAsBinary(*this, stream, options); }

void TXmlDocument::SaveAsBinary(std::string_view fileName, uint32_t options)
{
    zorxml::SaveAsBinary(*this, std::string(fileName), options);
}

} // namespace zorxml
