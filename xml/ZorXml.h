#pragma once
// ZorXml: an in-memory XML tree of reference-counted nodes with interned names and
// typed values, read from text XML or from the library's compact binary form.
//
// Clients hold interface references (TXmlRef<IXmlDocument>, TXmlRef<IXmlElement>, ...);
// an object lives as long as a reference to it exists. Each interface extends its
// ancestors; the reference-counting operations and TargetObject come with every one.
//
// Every failure raises EXmlError (ZorXmlError.h) with a fixed English message.
// Text is handled as byte strings in the library's code page (UTF-8); the empty string
// and an absent string are the same value.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ZorXmlError.h"
#include "ZorXmlValue.h"

namespace zorxml {

// The largest file that IXmlDocument::Load(fileName) reads.
inline constexpr uint64_t kXmlMaxFileSize = uint64_t{256} << 20;

// ===================================================================================
// Reference counting
// ===================================================================================

// The one smart pointer of the library, for interfaces and implementation classes
// alike. Constructing from a raw pointer adds a reference; AdoptXmlRef takes over the
// reference a new object is born with (every object starts with a count of one).
template <class T>
class TXmlRef {
public:
    TXmlRef() noexcept = default;
    TXmlRef(std::nullptr_t) noexcept {}
    TXmlRef(T* p) noexcept : m_ptr(p) { if (m_ptr) m_ptr->AddRef(); }
    TXmlRef(const TXmlRef& other) noexcept : TXmlRef(other.m_ptr) {}
    TXmlRef(TXmlRef&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    template <class U>
        requires std::is_convertible_v<U*, T*>
    TXmlRef(const TXmlRef<U>& other) noexcept : TXmlRef(static_cast<T*>(other.get())) {}
    template <class U>
        requires std::is_convertible_v<U*, T*>
    TXmlRef(TXmlRef<U>&& other) noexcept : m_ptr(other.leak()) {}
    ~TXmlRef() { if (m_ptr) m_ptr->Release(); }

    TXmlRef& operator=(const TXmlRef& other) noexcept { TXmlRef(other).swap(*this); return *this; }
    TXmlRef& operator=(TXmlRef&& other) noexcept { TXmlRef(std::move(other)).swap(*this); return *this; }
    TXmlRef& operator=(std::nullptr_t) noexcept { reset(); return *this; }

    // Takes over one reference that the caller owns (no AddRef).
    static TXmlRef Adopt(T* p) noexcept { TXmlRef r; r.m_ptr = p; return r; }

    T* get() const noexcept { return m_ptr; }
    T* operator->() const noexcept { return m_ptr; }
    T& operator*() const noexcept { return *m_ptr; }
    explicit operator bool() const noexcept { return m_ptr != nullptr; }

    // Gives the reference up to the caller, who must Release it later.
    [[nodiscard]] T* leak() noexcept { return std::exchange(m_ptr, nullptr); }
    void reset() noexcept { if (T* p = std::exchange(m_ptr, nullptr)) p->Release(); }
    void swap(TXmlRef& other) noexcept { std::swap(m_ptr, other.m_ptr); }

    template <class U>
    bool operator==(const TXmlRef<U>& other) const noexcept { return m_ptr == other.get(); }
    bool operator==(std::nullptr_t) const noexcept { return m_ptr == nullptr; }

private:
    T* m_ptr = nullptr;
};

template <class T>
TXmlRef<T> AdoptXmlRef(T* p) noexcept { return TXmlRef<T>::Adopt(p); }

// Result of QueryInterface: asking an object for another interface is not supported.
inline constexpr int32_t kXmlNoInterface = static_cast<int32_t>(0x80004002u);

// ===================================================================================
// Names
// ===================================================================================

// The record a name table keeps for each interned name: its hash and length, followed
// by the bytes of the name and a terminating NUL. Records never move.
struct TXmlNameRec {
    uint32_t Hash;
    uint32_t Length;
    const char* Data() const noexcept { return reinterpret_cast<const char*>(this + 1); }
    std::string_view Text() const noexcept { return {Data(), Length}; }
};

// A name interned in one name table: the address of that table's own copy of the name.
// Equal texts give equal handles within one table; the empty name is the null handle.
// Handles of one table mean nothing in another.
using TNameHandle = const TXmlNameRec*;

// The text of a handle, read without a lookup ("" for the null handle).
inline std::string_view HandleText(TNameHandle h) noexcept { return h ? h->Text() : std::string_view(); }

// ===================================================================================
// Interfaces
// ===================================================================================

class TXmlBase; // the implementing object behind every interface

class IXmlNameTable;
class IXmlNodeList;
class IXmlNode;
class IXmlElement;
class IXmlCharacterData;
class IXmlText;
class IXmlCDATASection;
class IXmlComment;
class IXmlProcessingInstruction;
class IXmlDocument;

// Where a new document's KeepWhitespace flag starts.
inline constexpr bool DefaultKeepWhitespace = false;

class IXmlBase {
public:
    virtual int32_t QueryInterface(const void* interfaceId, void** object) noexcept = 0;
    virtual uint32_t AddRef() noexcept = 0;
    virtual uint32_t Release() noexcept = 0;
    // The object that implements this interface.
    virtual TXmlBase* TargetObject() noexcept = 0;

protected:
    virtual ~IXmlBase() = default;
};

class IXmlNameTable : public virtual IXmlBase {
public:
    // Interns a name; the empty string gives the null handle.
    virtual TNameHandle Intern(std::string_view name) = 0;
    // The text of a handle; the empty string for the null handle.
    virtual std::string NameText(TNameHandle nameHandle) = 0;
};

class IXmlNodeList : public virtual IXmlBase {
public:
    virtual int32_t GetCount() = 0;
    // Raises "Error obtaining the element the list: Index out of range" outside 0..count-1.
    virtual TXmlRef<IXmlNode> GetItem(int32_t index) = 0;
    virtual void Exchange(int32_t index1, int32_t index2) = 0;
    virtual std::string AsXmlText() = 0;
};

class IXmlNode : public virtual IXmlBase {
public:
    virtual TXmlRef<IXmlNameTable> GetNameTable() = 0;
    virtual std::string GetNodeName() = 0;
    virtual TNameHandle NodeNameHandle() = 0;
    // 1 element, 2 text, 3 CDATA section, 4 processing instruction, 5 comment,
    // 6 document, 0 any other class.
    virtual uint8_t GetNodeType() = 0;
    virtual std::string GetText() = 0;
    virtual void SetText(std::string_view text) = 0;
    virtual uint16_t ValueKind() = 0;
    virtual TXmlValue GetValue() = 0;
    virtual void SetValue(const TXmlValue& value) = 0;
    virtual std::string AsXmlText() = 0;
    virtual TXmlRef<IXmlNode> CloneNode(bool deep) = 0;
    virtual TXmlRef<IXmlNode> GetParentNode() = 0;
    virtual TXmlRef<IXmlDocument> GetOwnerDocument() = 0;
    virtual TXmlRef<IXmlNodeList> GetChildNodes() = 0;
    virtual void AppendChild(IXmlNode* child) = 0;
    virtual void InsertBefore(IXmlNode* child, IXmlNode* before) = 0;
    virtual void ReplaceChild(IXmlNode* newChild, IXmlNode* oldChild) = 0;
    virtual int32_t RemoveChild(IXmlNode* child) = 0;
    virtual TXmlRef<IXmlElement> AddChildElement(TNameHandle nameHandle) = 0;
    virtual TXmlRef<IXmlElement> AddChildElement(std::string_view name) = 0;
    virtual TXmlRef<IXmlText> AddText(std::string_view text) = 0;
    virtual TXmlRef<IXmlCDATASection> AddCDATA(std::string_view text) = 0;
    virtual TXmlRef<IXmlComment> AddComment(std::string_view text) = 0;
    virtual TXmlRef<IXmlProcessingInstruction> AddProcessingInstruction(TNameHandle targetHandle, std::string_view data) = 0;
    virtual TXmlRef<IXmlProcessingInstruction> AddProcessingInstruction(std::string_view target, std::string_view data) = 0;
    virtual std::string ReadChildText(std::string_view name, std::string_view defaultText) = 0;
    virtual std::string ReadChildText(TNameHandle nameHandle, std::string_view defaultText) = 0;
    virtual void WriteChildText(std::string_view name, std::string_view text) = 0;
    virtual void WriteChildText(TNameHandle nameHandle, std::string_view text) = 0;
    virtual TXmlRef<IXmlNode> RequireChild(TNameHandle nameHandle) = 0;
    virtual TXmlRef<IXmlNode> RequireChild(std::string_view name) = 0;
    virtual TXmlRef<IXmlNode> FindOrAddChild(TNameHandle nameHandle) = 0;
    virtual TXmlRef<IXmlNode> FindOrAddChild(std::string_view name) = 0;
    virtual void ClearChildren() = 0;
    // A name, or names joined by backslashes; see the implementation for the rules.
    virtual TXmlRef<IXmlNodeList> FindChildElements(std::string_view path) = 0;
    virtual TXmlRef<IXmlNode> FindChildElement(std::string_view path) = 0;
    virtual std::string PathFromRoot() = 0;
    virtual TXmlRef<IXmlElement> FindElementByAttr(std::string_view elementName, std::string_view attrName,
                                                   const TXmlValue& attrValue) = 0;
    virtual int32_t AttrCount() = 0;
    virtual TNameHandle AttrNameHandleAt(int32_t index) = 0;
    virtual std::string AttrNameAt(int32_t index) = 0;
    virtual void DeleteAttr(std::string_view name) = 0;
    virtual void DeleteAttr(TNameHandle nameHandle) = 0;
    virtual void ClearAttrs() = 0;
    virtual bool HasAttr(TNameHandle nameHandle) = 0;
    virtual bool HasAttr(std::string_view name) = 0;
    virtual uint16_t AttrKind(TNameHandle nameHandle) = 0;
    virtual uint16_t AttrKind(std::string_view name) = 0;
    virtual TXmlValue AttrValue(TNameHandle nameHandle, const TXmlValue& defaultValue) = 0;
    virtual TXmlValue AttrValue(std::string_view name, const TXmlValue& defaultValue) = 0;
    virtual void SetAttrValue(TNameHandle nameHandle, const TXmlValue& value) = 0;
    virtual void SetAttrValue(std::string_view name, const TXmlValue& value) = 0;
    virtual std::string RequireAttrText(TNameHandle nameHandle) = 0;
    virtual std::string RequireAttrText(std::string_view name) = 0;
    virtual std::string AttrText(TNameHandle nameHandle, std::string_view defaultText) = 0;
    virtual std::string AttrText(std::string_view name, std::string_view defaultText) = 0;
    virtual void SetAttrText(TNameHandle nameHandle, std::string_view text) = 0;
    virtual void SetAttrText(std::string_view name, std::string_view text) = 0;
    virtual bool AttrBool(TNameHandle nameHandle, bool defaultValue) = 0;
    virtual bool AttrBool(std::string_view name, bool defaultValue) = 0;
    virtual void SetAttrBool(TNameHandle nameHandle, bool value) = 0;
    virtual void SetAttrBool(std::string_view name, bool value) = 0;
    virtual int32_t AttrInt(TNameHandle nameHandle, int32_t defaultValue) = 0;
    virtual int32_t AttrInt(std::string_view name, int32_t defaultValue) = 0;
    virtual void SetAttrInt(TNameHandle nameHandle, int32_t value) = 0;
    virtual void SetAttrInt(std::string_view name, int32_t value) = 0;
    // Dates are days since 1899-12-30, the fraction being the time of day.
    virtual double AttrDateTime(TNameHandle nameHandle, double defaultValue) = 0;
    virtual double AttrDateTime(std::string_view name, double defaultValue) = 0;
    virtual void SetAttrDateTime(TNameHandle nameHandle, double value) = 0;
    virtual void SetAttrDateTime(std::string_view name, double value) = 0;
    virtual double AttrFloat(TNameHandle nameHandle, double defaultValue) = 0;
    virtual double AttrFloat(std::string_view name, double defaultValue) = 0;
    virtual void SetAttrFloat(TNameHandle nameHandle, double value) = 0;
    virtual void SetAttrFloat(std::string_view name, double value) = 0;
    virtual int32_t AttrHex(std::string_view name, int32_t defaultValue) = 0;
    virtual int32_t AttrHex(TNameHandle nameHandle, int32_t defaultValue) = 0;
    virtual void SetAttrHex(std::string_view name, int32_t value, int32_t digits) = 0;
    virtual void SetAttrHex(TNameHandle nameHandle, int32_t value, int32_t digits) = 0;
    virtual int32_t AttrEnumIndex(std::string_view name, const std::vector<std::string>& values, int32_t defaultValue) = 0;
    virtual int32_t AttrEnumIndex(TNameHandle nameHandle, const std::vector<std::string>& values, int32_t defaultValue) = 0;
    virtual int32_t RequireAttrEnumIndex(std::string_view name, const std::vector<std::string>& values) = 0;
    virtual int32_t RequireAttrEnumIndex(TNameHandle nameHandle, const std::vector<std::string>& values) = 0;
    // "" is the node's own value, "@name" an attribute, anything else a child element.
    virtual TXmlValue ValueAtPath(std::string_view path) = 0;
    virtual void SetValueAtPath(std::string_view path, const TXmlValue& value) = 0;
    virtual TXmlRef<IXmlElement> AsElement() = 0;
    virtual TXmlRef<IXmlText> AsText() = 0;
    virtual TXmlRef<IXmlCDATASection> AsCDATASection() = 0;
    virtual TXmlRef<IXmlComment> AsComment() = 0;
    virtual TXmlRef<IXmlProcessingInstruction> AsProcessingInstruction() = 0;
};

class IXmlElement : public virtual IXmlNode {
public:
    // Replaces the text and CDATA children by CDATA sections holding `text`.
    virtual void SetTextAsCDATA(std::string_view text) = 0;
    // Replaces the text and CDATA children by one text node holding the Base64 of the data.
    virtual void SetTextAsBase64(const void* data, size_t size, int32_t maxLineLength) = 0;
    // The Base64-decoded text of the element.
    virtual std::vector<uint8_t> TextAsBytes() = 0;
};

class IXmlCharacterData : public virtual IXmlNode {};
class IXmlText : public virtual IXmlNode {};
class IXmlCDATASection : public virtual IXmlCharacterData {};
class IXmlComment : public virtual IXmlCharacterData {};
class IXmlProcessingInstruction : public virtual IXmlNode {};

class IXmlDocument : public virtual IXmlNode {
public:
    // The first child that is an element; null if none.
    virtual TXmlRef<IXmlElement> RootElement() = 0;
    // The whole document in binary form.
    virtual std::string ToBinaryString() = 0;
    virtual bool GetKeepWhitespace() = 0;
    virtual void SetKeepWhitespace(bool value) = 0;
    // Replaces the children by an XML declaration and a root element, which it yields.
    virtual TXmlRef<IXmlElement> StartDocument(std::string_view version, std::string_view encoding,
                                               TNameHandle rootElementNameHandle) = 0;
    virtual TXmlRef<IXmlElement> StartDocument(std::string_view version, std::string_view encoding,
                                               std::string_view rootElementName) = 0;
    // Factories: new nodes in the document's name table, not attached.
    virtual TXmlRef<IXmlElement> CreateElement(TNameHandle nameHandle) = 0;
    virtual TXmlRef<IXmlElement> CreateElement(std::string_view name) = 0;
    virtual TXmlRef<IXmlText> CreateText(std::string_view text) = 0;
    virtual TXmlRef<IXmlCDATASection> CreateCDATASection(std::string_view text) = 0;
    virtual TXmlRef<IXmlComment> CreateComment(std::string_view text) = 0;
    virtual TXmlRef<IXmlProcessingInstruction> CreateProcessingInstruction(std::string_view target, std::string_view data) = 0;
    virtual TXmlRef<IXmlProcessingInstruction> CreateProcessingInstruction(TNameHandle targetHandle, std::string_view data) = 0;
    // Loading replaces the document's children and attributes in place.
    virtual void LoadFromText(std::string_view xml) = 0;
    virtual void LoadFromBinaryString(std::string_view data) = 0;
    virtual void Load(std::istream& stream) = 0;
    // Reads regular files only (no FIFO or device), of at most kXmlMaxFileSize bytes.
    virtual void Load(std::string_view fileName) = 0;
    virtual void LoadFromResource(std::string_view type, std::string_view name) = 0;
    virtual void Save(std::ostream& stream) = 0;
    virtual void Save(std::string_view fileName) = 0;
    virtual void SaveAsBinary(std::ostream& stream, uint32_t options) = 0;
    virtual void SaveAsBinary(std::string_view fileName, uint32_t options) = 0;
};

// ===================================================================================
// Factory
// ===================================================================================

// A new document on `nameTable` (a new table of its own when null). When
// `rootElementName` is not empty the document is started with an XML declaration of
// `version` and `encoding` and that root element.
TXmlRef<IXmlDocument> MakeXmlDocument(std::string_view rootElementName = {}, std::string_view version = {},
                                      std::string_view encoding = {}, IXmlNameTable* nameTable = nullptr);

// A new, empty name table of the library's standard size.
TXmlRef<IXmlNameTable> MakeXmlNameTable();

// ===================================================================================
// Saving options and inspection
// ===================================================================================

// SaveAsBinary options: names and texts stored in their UTF-16 form (bit 0).
inline constexpr uint32_t kBinaryXmlUtf16Text = 1;

// What a node holds itself, as stored, kind included: an element's own value (empty
// while it has children), a text node's value, the text of a CDATA section or comment
// as a string, the data of a processing instruction; empty for a document. Unlike
// GetValue and GetText nothing is trimmed or joined from the children.
TXmlValue StoredNodeValue(IXmlNode& node);

// The document as text XML, as Save(stream) writes it. With `indent` > 0 each child of
// the document, and each child of an element whose children are all elements, comments
// or processing instructions, starts a line of its own, indented by `indent` spaces a
// level; content with text in it is written as it is, so the text reads back the same.
std::string XmlDocumentText(IXmlDocument& document, int indent = 0);

// The number of names interned in a name table, the six predefined ones included.
uint32_t XmlNameCount(IXmlNameTable& nameTable);

// What a subtree holds, its root included: elements, attributes (of every node) and
// text nodes. Counted where they are stored, without a reference taken or a child list
// made; an element holding a value has no children.
struct TXmlTreeCounts {
    uint64_t Elements = 0;
    uint64_t Attributes = 0;
    uint64_t TextNodes = 0;
};
TXmlTreeCounts CountXmlTree(IXmlNode& root);

} // namespace zorxml
