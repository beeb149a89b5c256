#pragma once
#ifndef ZORXML_INTERNALS
#error "An internal header of the XML library: link zorxml_internals to use it"
#endif
// The classes behind the ZorXml interfaces, for the library's own units (text reader,
// binary form, documents, text output). Clients use ZorXml.h only.
//
// Ownership: a node holds its name table and its child list; a child list holds its
// items; parent links and a list's owner link are weak. Objects start with a reference
// count of one, so a new object is adopted by its first TXmlRef (the Create functions
// do that). The library is used by one thread at a time; only reference counts change
// atomically.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "xml/ZorXml.h"
#include "ZorXmlPool.h"
#include "ZorXmlText.h"

namespace zorxml {

class TBinXmlWriter; // the binary form's writer and reader
class TBinXmlReader;

class TXmlNameTable;
class TXmlNodeList;
class TXmlNode;
class TXmlElement;
class TXmlCharacterData;
class TXmlText;
class TXmlCDATASection;
class TXmlComment;
class TXmlProcessingInstruction;
class TXmlDocument;

// ===================================================================================
// Shared helpers
// ===================================================================================

[[noreturn]] void RaiseXmlError(const std::string& message);

// Saving writes the file as fileName + this tag + 8 hex digits first, then renames it.
inline constexpr std::string_view kXmlTempFileTag = ".zorxml-";

// Node type codes (GetNodeType).
enum : uint8_t {
    kXmlOtherNode = 0,
    kXmlElementNode = 1,
    kXmlTextNode = 2,
    kXmlCDATANode = 3,
    kXmlProcessingInstructionNode = 4,
    kXmlCommentNode = 5,
    kXmlDocumentNode = 6,
};

// Capacity after growing a full array of `capacity` entries: +4 up to 8, +16 up to 64,
// then +capacity/4.
int32_t GrowCapacity(int32_t capacity) noexcept;

// ===================================================================================
// Reference-counted base object
// ===================================================================================

class TXmlBase : public virtual IXmlBase {
public:
    TXmlBase(const TXmlBase&) = delete;
    TXmlBase& operator=(const TXmlBase&) = delete;

    int32_t QueryInterface(const void* interfaceId, void** object) noexcept final;
    // Nodes and lists tell their name table that a reference was taken (see
    // TXmlNameTable::TreeDocument).
    uint32_t AddRef() noexcept override { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t Release() noexcept final
    {
        uint32_t count = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (count == 0)
            delete this;
        return count;
    }
    TXmlBase* TargetObject() noexcept final { return this; }

    uint32_t RefCount() const noexcept { return m_refCount.load(std::memory_order_relaxed); }
    // Takes `count` references at once.
    void AddRefMany(uint32_t count) noexcept { m_refCount.fetch_add(count, std::memory_order_relaxed); }
    // Drops `count` references at once.
    void ReleaseMany(uint32_t count) noexcept
    {
        if (m_refCount.fetch_sub(count, std::memory_order_acq_rel) == count)
            delete this;
    }
    // Whether a reference the caller holds is the only one: nobody else can take a new
    // one then.
    bool IsSole() const noexcept { return m_refCount.load(std::memory_order_acquire) == 1; }
    // Release of a reference known to be the only one: nobody else can take a new one,
    // so the object goes without an atomic update.
    void ReleaseSole() noexcept
    {
        if (IsSole())
            delete this;
        else
            Release();
    }
    // The node object, or null when this object is not a node.
    virtual TXmlNode* AsNodeObject() noexcept { return nullptr; }

protected:
    TXmlBase() noexcept = default;
    ~TXmlBase() override = default;

private:
    std::atomic<uint32_t> m_refCount{1};
};

// ===================================================================================
// Name table
// ===================================================================================

// A hash table of interned names with a fixed number of buckets. Each bucket keeps the
// names in insertion order and, in a parallel array, their hashes. Name records live in
// blocks owned by the table and are never freed before it; Reset empties the buckets
// but keeps the records, and interning a name again after Reset revives its old record,
// so handles taken before Reset stay readable and still equal re-interned names.
class TXmlNameTable final : public TXmlBase, public virtual IXmlNameTable {
public:
    static constexpr uint32_t kDefaultBucketCount = 1009;

    static TXmlRef<TXmlNameTable> Create(uint32_t bucketCount = kDefaultBucketCount);

    // IXmlNameTable
    TNameHandle Intern(std::string_view name) override;
    std::string NameText(TNameHandle nameHandle) override;

    // h = h + ((h << 6) xor b) over the bytes, in 32-bit arithmetic.
    static uint32_t HashOf(std::string_view name) noexcept;
    // The hash of a handle's text (0 for the null handle); the binary form's name id.
    static uint32_t NameHash(TNameHandle nameHandle) noexcept { return nameHandle ? nameHandle->Hash : 0; }
    // The first name of the hash's bucket whose hash equals it; null when none.
    TNameHandle NameByHash(uint32_t hash) const noexcept;
    // Empties every bucket, then interns the six predefined names again.
    void Reset();

    // The predefined names, interned in this order when the table is made.
    TNameHandle TextName() const noexcept { return m_predefined[0]; }          // "#text"
    TNameHandle CDATASectionName() const noexcept { return m_predefined[1]; }  // "#cdata-section"
    TNameHandle CommentName() const noexcept { return m_predefined[2]; }       // "#comment"
    TNameHandle DocumentName() const noexcept { return m_predefined[3]; }      // "#document"
    TNameHandle XmlName() const noexcept { return m_predefined[4]; }           // "xml"
    TNameHandle EncodingName() const noexcept { return m_predefined[5]; }      // "encoding"

    // Walking the table bucket by bucket, each in insertion order.
    uint32_t BucketCount() const noexcept { return m_bucketCount; }
    uint32_t BucketSize(uint32_t bucket) const noexcept { return IsTouched(bucket) ? BucketAt(bucket).Count : 0; }
    TNameHandle BucketName(uint32_t bucket, uint32_t index) const noexcept { return BucketAt(bucket).Names[index]; }
    uint32_t BucketHash(uint32_t bucket, uint32_t index) const noexcept { return BucketAt(bucket).Hashes[index]; }
    // Number of names over all buckets.
    uint32_t NameCount() const noexcept { return m_nameCount; }

    // Storage of the nodes naming themselves in this table, and of their small blocks.
    TXmlPool& Pool() noexcept { return m_pool; }

    // The reference a new node takes to its table. While a reader runs, references are
    // taken ahead in batches, so that making a node needs no atomic update.
    void AddNodeRef() noexcept
    {
        if (m_prepaidRefs == 0) {
            if (!m_prepaying) {
                AddRef();
                return;
            }
            AddRefMany(kPrepaidBatch);
            m_prepaidRefs = kPrepaidBatch;
        }
        --m_prepaidRefs;
    }
    // ---- A reader's tree, freed at once ------------------------------------------
    // While a text reader fills a document, the blocks of the tree come from pages of
    // their own in the pool (TXmlPool::BeginTree), and the nodes with parts on the heap
    // are noted. As long as nothing outside the reader has taken a reference to a node
    // or list of this table, made or freed a node of it or changed one below the
    // document, that document is the tree document: the document frees its tree (when it
    // dies or loads again) without visiting each node, by freeing the noted heap parts
    // and the tree's pages. Anything else ends that state (TouchTree) for good, and the
    // tree goes node by node as before.
    TXmlNode* TreeDocument() const noexcept { return m_treeDocument.load(std::memory_order_relaxed); }
    void TouchTree() noexcept { m_treeDocument.store(nullptr, std::memory_order_relaxed); }
    bool TreeLoading() const noexcept { return m_treeLoading; }
    // A node of this table has been made: a node of the tree being read, or something
    // else.
    void NoteNewNode() noexcept
    {
        if (m_treeLoading)
            ++m_treeNodes;
        else
            TouchTree();
    }
    // A node of the tree being read has a part on the heap (documents excepted: they free
    // their own parts).
    void NoteHeapPart(TXmlNode* node) noexcept;
    // The reader's run on `document`, whose child list is empty and has no item array.
    void BeginTree(TXmlNode* document) noexcept;
    void EndTree() noexcept;
    // Frees the tree of the tree document: the noted heap parts, the node references to
    // the table and the tree's pages; the document's list keeps nothing of it. Either way
    // the table has no tree document afterwards. False, with nothing freed, when someone
    // else holds the document's list (its items live on with it).
    bool DropTree() noexcept;

    // Node references taken ahead in batches for as long as it lives (a reader's run).
    class TPrepaidScope {
    public:
        explicit TPrepaidScope(TXmlNameTable& table) noexcept : m_table(table) { m_table.BeginPrepaidRefs(); }
        ~TPrepaidScope() { m_table.EndPrepaidRefs(); }
        TPrepaidScope(const TPrepaidScope&) = delete;
        TPrepaidScope& operator=(const TPrepaidScope&) = delete;

    private:
        TXmlNameTable& m_table;
    };
    // Between these two calls node references are taken ahead; the second gives back
    // those not used.
    void BeginPrepaidRefs() noexcept { m_prepaying = true; }
    void EndPrepaidRefs() noexcept
    {
        m_prepaying = false;
        uint32_t unused = m_prepaidRefs;
        m_prepaidRefs = 0;
        if (unused)
            ReleaseMany(unused);
    }

    // The name table block of the binary form (defined with the binary form).
    void WriteBinary(TBinXmlWriter& writer);
    void ReadBinary(TBinXmlReader& reader);

private:
    // A bucket is set up (empty) when its first name comes, and until then only its bit
    // in m_touched says that it is empty. The buckets set up lie one after another in
    // m_buckets, each found through its place in m_slots, which is written for buckets
    // set up only: a small document's table costs its buckets' bits and places, not a
    // bucket for every hash value. Retired buckets are made zeroed (new TBucket[n]()).
    struct TBucket {
        TNameHandle* Names;
        uint32_t* Hashes;
        uint32_t Count;
        uint32_t Capacity;
    };
    struct TBlock;

    explicit TXmlNameTable(uint32_t bucketCount);
    ~TXmlNameTable() override;

    struct TLongChainIndex;

    TNameHandle InternHashed(std::string_view name, uint32_t hash);
    TNameHandle InternIndexed(std::string_view name, uint32_t hash);
    TNameHandle NewRecord(std::string_view name, uint32_t hash);
    void BucketAppend(TBucket& bucket, TNameHandle name, uint32_t hash);
    bool IsTouched(uint32_t bucket) const noexcept { return (m_touched[bucket / 64] >> (bucket % 64)) & 1; }
    // A bucket set up (IsTouched).
    const TBucket& BucketAt(uint32_t bucket) const noexcept { return m_buckets[m_slots[bucket]]; }
    TBucket& BucketAt(uint32_t bucket) noexcept { return m_buckets[m_slots[bucket]]; }
    // The bucket, set up empty when it has not been yet. The reference lasts until the
    // next bucket is set up.
    TBucket& TouchBucket(uint32_t bucket)
    {
        if (!IsTouched(bucket)) {
            m_buckets.push_back(TBucket{});
            m_slots[bucket] = static_cast<uint32_t>(m_buckets.size() - 1);
            m_touched[bucket / 64] |= uint64_t{1} << (bucket % 64);
        }
        return BucketAt(bucket);
    }
    // Room for twice the names (the arrays of short buckets come from the blocks).
    void GrowBucket(TBucket& bucket);
    // `size` bytes of the blocks at a multiple of `align`, kept as long as the table.
    void* BlockSpace(size_t size, size_t align);
    void InternPredefined();
    void BuildIndex();

    static constexpr uint32_t kPrepaidBatch = 4096;

    TXmlPool m_pool; // first: goes last
    uint32_t m_prepaidRefs = 0;
    bool m_prepaying = false;
    uint32_t m_bucketCount;
    uint32_t m_nameCount = 0;
    std::vector<TBucket> m_buckets;        // the buckets set up, in the order they were
    std::unique_ptr<uint32_t[]> m_slots;   // by bucket: its place in m_buckets, once set up
    std::unique_ptr<uint64_t[]> m_touched; // a bit per bucket: set up
    std::unique_ptr<TBucket[]> m_retired; // names emptied by Reset, by bucket (made on demand)
    TBlock* m_blocks = nullptr;           // storage of the name records
    // Made once a bucket grows long (crafted names that share a bucket or a hash): from
    // then on names are found through it, in constant time, and the buckets only keep
    // the order of the names.
    std::unique_ptr<TLongChainIndex> m_index;
    size_t m_blockFree = 0;
    uint32_t m_heapBuckets = 0; // buckets (retired ones too) whose arrays are on the heap
    TNameHandle m_predefined[6] = {};
    std::atomic<TXmlNode*> m_treeDocument{nullptr}; // references are taken on any thread
    bool m_treeLoading = false;
    uint32_t m_treeNodes = 0;               // nodes of the tree (each holds a reference to the table)
    std::vector<TXmlNode*> m_treeHeapParts; // nodes of the tree with parts on the heap (repeats allowed)
};

// ===================================================================================
// Node list
// ===================================================================================

// A list of nodes, each held by a strong reference. A node's child list is owned by
// that node (weak link; the node detaches it when it dies); query results have no owner.
// List objects live in the pool of a name table; so do the item arrays of owned lists
// while they are small.
class TXmlNodeList final : public TXmlBase, public virtual IXmlNodeList {
public:
    static TXmlRef<TXmlNodeList> Create(TXmlNameTable* nameTable, TXmlNode* owner = nullptr);

    static void* operator new(size_t size, TXmlPool& pool) { return pool.AllocateObject(size); }
    static void* operator new(size_t size) { return TXmlPool::ThreadPool().AllocateObject(size); }
    static void operator delete(void* p, TXmlPool&) noexcept { TXmlPool::Free(p, 0); }
    static void operator delete(void* p, size_t size) noexcept { TXmlPool::Free(p, size); }

    uint32_t AddRef() noexcept final;

    // IXmlNodeList
    int32_t GetCount() override { return m_count; }
    TXmlRef<IXmlNode> GetItem(int32_t index) override;
    void Exchange(int32_t index1, int32_t index2) override;
    std::string AsXmlText() override;

    TXmlNode* Owner() const noexcept { return m_owner; }
    int32_t Count() const noexcept { return m_count; }
    int32_t Capacity() const noexcept { return m_capacity; }
    // Unchecked: 0 <= index < Count().
    TXmlNode* Item(int32_t index) const noexcept { return m_items[index]; }
    TXmlNode* const* begin() const noexcept { return m_items; }
    TXmlNode* const* end() const noexcept { return m_items + m_count; }

    // Removes every item (parents reset in an owned list); the capacity stays.
    void Clear() noexcept;
    // Gives back the item array of an empty list.
    void DropItemArray() noexcept;
    // Removes the item at the index; later items move down one place.
    void Delete(int32_t index);
    // First position of the node, -1 when absent.
    int32_t IndexOf(const TXmlNode* node) const noexcept;
    // Inserts at the index (-1: at the end). An owned list takes a deep copy, moved into
    // the owner's name table, of a node that has another parent or another name table,
    // and the node itself otherwise; yields what it stored. Inserting a node into itself
    // or into a list below it raises an error.
    TXmlNode* Insert(TXmlNode* node, int32_t index);
    TXmlNode* Append(TXmlNode* node) { return Insert(node, -1); }
    // Appends a node just made in the owner's name table (no parent, no children),
    // taking over the caller's reference (the readers).
    TXmlNode* AppendNew(TXmlRef<TXmlNode>&& node);
    // The same for a node made by a reader's New function, whose reference it takes.
    void AppendFresh(TXmlNode* node);
    // IndexOf then Delete; the former index or -1.
    int32_t Remove(const TXmlNode* node);
    // Puts the node at the index in place of the item there (taken as by Insert).
    void Put(int32_t index, TXmlNode* node);
    // Makes room for at least `capacity` items.
    void Reserve(int32_t capacity);

    // Text XML of the items in order.
    void WriteXmlText(std::string& out);

    // The node records of a child list (defined with the binary form).
    void WriteBinary(TBinXmlWriter& writer);
    void ReadBinary(TBinXmlReader& reader, int32_t count, TXmlNameTable* nameTable);

private:
    friend class TXmlNode;
    friend class TXmlNameTable; // a dropped tree leaves the document's list empty

    explicit TXmlNodeList(TXmlNode* owner) noexcept : m_owner(owner) {}
    ~TXmlNodeList() override;

    TXmlNode* TakeNode(TXmlNode* node); // the node or its copy, with a reference, parent set
    void DropItem(TXmlNode* node) noexcept; // parent reset unless still listed, reference released
    void CheckIndex(int32_t index, const char* operation) const;
    void OwnerDied() noexcept;
    // The item array's size when it is a pool block; 0 for a heap array.
    size_t ItemsPoolBytes() const noexcept
    {
        return m_itemsPooled ? sizeof(TXmlNode*) * static_cast<size_t>(m_capacity) : 0;
    }
    // Gives an item array back: a pool block (`poolBytes` > 0) through `freed`, a heap
    // array to the heap. Every item array goes this way, the subtree walk's included.
    static void FreeItemArray(TXmlNode** items, size_t poolBytes, TXmlPool::TFreeBatch& freed) noexcept
    {
        if (poolBytes)
            freed.Free(items, poolBytes);
        else
            std::free(items);
    }
    void FreeItems() noexcept;

    // First, so that it fills the base's padding after the reference count.
    bool m_itemsPooled = false; // m_items is a pool block
    TXmlNode* m_owner;
    TXmlNode** m_items = nullptr;
    int32_t m_count = 0;
    int32_t m_capacity = 0;
};

// ===================================================================================
// Nodes
// ===================================================================================

// Appends the nodes as text XML, one after another.
void WriteNodesXmlText(std::span<TXmlNode* const> nodes, std::string& out);

// The children of a node as a reader made them, until somebody asks for the node's list
// object: one pool block of a count and the items, which costs a node with children 8
// bytes beside its items instead of a list object (a single child is kept in the node
// itself). The block is never resized; any change to the children first moves them into
// a list object (TXmlNode::ObtainChildList).
struct TXmlChildBlock {
    uint32_t Count;
    uint32_t Spare; // keeps the items 8-aligned

    static constexpr size_t Bytes(size_t count) noexcept { return sizeof(TXmlChildBlock) + sizeof(TXmlNode*) * count; }
    TXmlNode** Items() noexcept { return reinterpret_cast<TXmlNode**>(this + 1); }
    TXmlNode* const* Items() const noexcept { return reinterpret_cast<TXmlNode* const*>(this + 1); }
};

// One attribute: its name and its typed value.
struct TXmlAttrData {
    TNameHandle Name;
    TXmlValue Value;
};

// Node objects live in the pool of the name table they are made in (and stay there when
// moved to another table), or, made with a plain new, in the thread's pool; attribute
// arrays live in the node's pool while they are small.
class TXmlNode : public TXmlBase, public virtual IXmlNode {
public:
    static void* operator new(size_t size, TXmlPool& pool) { return pool.AllocateObject(size); }
    static void* operator new(size_t size) { return TXmlPool::ThreadPool().AllocateObject(size); }
    static void operator delete(void* p, TXmlPool&) noexcept { TXmlPool::Free(p, 0); }
    static void operator delete(void* p, size_t size) noexcept { TXmlPool::Free(p, size); }

    // A reference taken to a node other than a document ends its table's tree document.
    uint32_t AddRef() noexcept final
    {
        if (!m_isDocument)
            m_nameTable->TouchTree();
        return TXmlBase::AddRef();
    }

    // ---- IXmlNode ----------------------------------------------------------------
    TXmlRef<IXmlNameTable> GetNameTable() override;
    std::string GetNodeName() override;
    uint8_t GetNodeType() override { return m_nodeType; }
    uint16_t ValueKind() override;
    TXmlValue GetValue() override;
    void SetValue(const TXmlValue& value) override;
    std::string AsXmlText() override;
    TXmlRef<IXmlNode> CloneNode(bool deep) override;
    TXmlRef<IXmlNode> GetParentNode() override;
    TXmlRef<IXmlDocument> GetOwnerDocument() override;
    TXmlRef<IXmlNodeList> GetChildNodes() override;
    void AppendChild(IXmlNode* child) override;
    void InsertBefore(IXmlNode* child, IXmlNode* before) override;
    void ReplaceChild(IXmlNode* newChild, IXmlNode* oldChild) override;
    int32_t RemoveChild(IXmlNode* child) override;
    TXmlRef<IXmlElement> AddChildElement(TNameHandle nameHandle) override;
    TXmlRef<IXmlElement> AddChildElement(std::string_view name) override;
    TXmlRef<IXmlText> AddText(std::string_view text) override;
    TXmlRef<IXmlCDATASection> AddCDATA(std::string_view text) override;
    TXmlRef<IXmlComment> AddComment(std::string_view text) override;
    TXmlRef<IXmlProcessingInstruction> AddProcessingInstruction(TNameHandle targetHandle, std::string_view data) override;
    TXmlRef<IXmlProcessingInstruction> AddProcessingInstruction(std::string_view target, std::string_view data) override;
    std::string ReadChildText(std::string_view name, std::string_view defaultText) override;
    std::string ReadChildText(TNameHandle nameHandle, std::string_view defaultText) override;
    void WriteChildText(std::string_view name, std::string_view text) override;
    void WriteChildText(TNameHandle nameHandle, std::string_view text) override;
    TXmlRef<IXmlNode> RequireChild(TNameHandle nameHandle) override;
    TXmlRef<IXmlNode> RequireChild(std::string_view name) override;
    TXmlRef<IXmlNode> FindOrAddChild(TNameHandle nameHandle) override;
    TXmlRef<IXmlNode> FindOrAddChild(std::string_view name) override;
    void ClearChildren() override;
    TXmlRef<IXmlNodeList> FindChildElements(std::string_view path) override;
    TXmlRef<IXmlNode> FindChildElement(std::string_view path) override;
    std::string PathFromRoot() override;
    TXmlRef<IXmlElement> FindElementByAttr(std::string_view elementName, std::string_view attrName,
                                           const TXmlValue& attrValue) override;
    int32_t AttrCount() override { return m_attrCount; }
    TNameHandle AttrNameHandleAt(int32_t index) override;
    std::string AttrNameAt(int32_t index) override;
    void DeleteAttr(std::string_view name) override;
    void DeleteAttr(TNameHandle nameHandle) override;
    void ClearAttrs() override;
    bool HasAttr(TNameHandle nameHandle) override;
    bool HasAttr(std::string_view name) override;
    uint16_t AttrKind(TNameHandle nameHandle) override;
    uint16_t AttrKind(std::string_view name) override;
    TXmlValue AttrValue(TNameHandle nameHandle, const TXmlValue& defaultValue) override;
    TXmlValue AttrValue(std::string_view name, const TXmlValue& defaultValue) override;
    void SetAttrValue(TNameHandle nameHandle, const TXmlValue& value) override;
    void SetAttrValue(std::string_view name, const TXmlValue& value) override;
    std::string RequireAttrText(TNameHandle nameHandle) override;
    std::string RequireAttrText(std::string_view name) override;
    std::string AttrText(TNameHandle nameHandle, std::string_view defaultText) override;
    std::string AttrText(std::string_view name, std::string_view defaultText) override;
    void SetAttrText(TNameHandle nameHandle, std::string_view text) override;
    void SetAttrText(std::string_view name, std::string_view text) override;
    bool AttrBool(TNameHandle nameHandle, bool defaultValue) override;
    bool AttrBool(std::string_view name, bool defaultValue) override;
    void SetAttrBool(TNameHandle nameHandle, bool value) override;
    void SetAttrBool(std::string_view name, bool value) override;
    int32_t AttrInt(TNameHandle nameHandle, int32_t defaultValue) override;
    int32_t AttrInt(std::string_view name, int32_t defaultValue) override;
    void SetAttrInt(TNameHandle nameHandle, int32_t value) override;
    void SetAttrInt(std::string_view name, int32_t value) override;
    double AttrDateTime(TNameHandle nameHandle, double defaultValue) override;
    double AttrDateTime(std::string_view name, double defaultValue) override;
    void SetAttrDateTime(TNameHandle nameHandle, double value) override;
    void SetAttrDateTime(std::string_view name, double value) override;
    double AttrFloat(TNameHandle nameHandle, double defaultValue) override;
    double AttrFloat(std::string_view name, double defaultValue) override;
    void SetAttrFloat(TNameHandle nameHandle, double value) override;
    void SetAttrFloat(std::string_view name, double value) override;
    int32_t AttrHex(std::string_view name, int32_t defaultValue) override;
    int32_t AttrHex(TNameHandle nameHandle, int32_t defaultValue) override;
    void SetAttrHex(std::string_view name, int32_t value, int32_t digits) override;
    void SetAttrHex(TNameHandle nameHandle, int32_t value, int32_t digits) override;
    int32_t AttrEnumIndex(std::string_view name, const std::vector<std::string>& values, int32_t defaultValue) override;
    int32_t AttrEnumIndex(TNameHandle nameHandle, const std::vector<std::string>& values, int32_t defaultValue) override;
    int32_t RequireAttrEnumIndex(std::string_view name, const std::vector<std::string>& values) override;
    int32_t RequireAttrEnumIndex(TNameHandle nameHandle, const std::vector<std::string>& values) override;
    TXmlValue ValueAtPath(std::string_view path) override;
    void SetValueAtPath(std::string_view path, const TXmlValue& value) override;
    TXmlRef<IXmlElement> AsElement() override { return nullptr; }
    TXmlRef<IXmlText> AsText() override { return nullptr; }
    TXmlRef<IXmlCDATASection> AsCDATASection() override { return nullptr; }
    TXmlRef<IXmlComment> AsComment() override { return nullptr; }
    TXmlRef<IXmlProcessingInstruction> AsProcessingInstruction() override { return nullptr; }

    // ---- Virtual operations of the node classes ---------------------------------
    // (NodeNameHandle, GetText, SetText, ValueKind, GetValue, SetValue are interface
    // operations, supplied per class.)

    // The child list, created on first call. An element first turns a stored value
    // into a text child.
    virtual TXmlNodeList* ObtainChildList();
    // Sets the node's own name (element) or target (processing instruction).
    virtual void SetNodeNameHandle(TNameHandle nameHandle);
    // A copy in the same name table, without a parent.
    virtual TXmlRef<TXmlNode> CloneNodeObject(bool deep) = 0;
    // Appends the node as text XML.
    virtual void WriteXmlText(std::string& out) = 0;

    // ---- Internal operations ----------------------------------------------------
    TXmlNode* AsNodeObject() noexcept final { return this; }
    // The node object behind an interface: null for null; raises "Invalid class
    // typecast" when the object is not a node of this library.
    static TXmlNode* FromInterface(IXmlNode* node);

    uint8_t NodeType() const noexcept { return m_nodeType; }
    bool IsDocumentObject() const noexcept { return m_isDocument; }
    TXmlNode* Parent() const noexcept { return m_parent; }
    TXmlNameTable* NameTable() const noexcept { return m_nameTable; }
    // The child list object if it exists (never creates it; null while the children are
    // as a reader left them, in a block or in the node).
    TXmlNodeList* ChildList() const noexcept { return m_childForm == kChildList ? m_children.List : nullptr; }
    // The children, in any form; valid until the children change.
    std::span<TXmlNode* const> Children() const noexcept
    {
        if (m_childForm == kChildBlock)
            return {m_children.Block->Items(), m_children.Block->Count};
        if (m_childForm == kChildSingle)
            return {&m_children.Single, 1};
        if (const TXmlNodeList* list = m_children.List)
            return {list->begin(), static_cast<size_t>(list->Count())};
        return {};
    }
    bool HasChildren() const noexcept { return !Children().empty(); }
    // Whether the node has a place for children, empty or not: a reader makes one for
    // an element written with a start and an end tag, not for an empty-element tag.
    // (A single child is its own place.)
    bool HasChildPlace() const noexcept { return m_children.List != nullptr; }
    // The child list object when the node has children in any form (moving a reader's
    // into one), null when it has none: for changes that leave a node without children
    // as it is.
    TXmlNodeList* ExistingChildList() { return m_children.List ? ObtainChildList() : nullptr; }

    // The nearest node at or above this one that is a document; null if none.
    TXmlDocument* OwnerDocumentObject() const noexcept;
    // The KeepWhitespace flag of the owner document, or the default without one.
    bool KeepsWhitespace() const noexcept;

    // Attributes, in insertion order.
    int32_t AttrCountRaw() const noexcept { return m_attrCount; }
    const TXmlAttrData* Attrs() const noexcept { return m_attrs; }
    TXmlAttrData& AttrAt(int32_t index) noexcept { return m_attrs[index]; }
    TXmlAttrData* FindAttr(TNameHandle nameHandle) const noexcept;
    // The entry of the name, appended (with an Empty value) when absent.
    TXmlAttrData& ObtainAttr(TNameHandle nameHandle);
    // Appends an entry without looking for an existing one (the binary reader).
    TXmlAttrData& AppendAttr(TNameHandle nameHandle)
    {
        if (m_attrCount == m_attrCapacity)
            ReserveAttrs(GrowCapacity(m_attrCapacity));
        TXmlAttrData* entry = new (&m_attrs[m_attrCount]) TXmlAttrData{nameHandle, TXmlValue()};
        ++m_attrCount;
        return *entry;
    }
    void ReserveAttrs(int32_t capacity);

    // Readers, on a node they have just made (no attributes, no child list):
    // room for `capacity` attributes, and a child list with room for `capacity` items.
    void ReserveFreshAttrs(int32_t capacity)
    {
        const size_t bytes = sizeof(TXmlAttrData) * static_cast<size_t>(capacity);
        if (m_attrs || !TXmlPool::Fits(bytes)) {
            ReserveAttrs(capacity);
            return;
        }
        AdoptFreshAttrs(m_nameTable->Pool().Allocate(bytes), capacity, 0);
    }
    TXmlNodeList* NewChildList(int32_t capacity);
    // The same in pool blocks the caller carved out of a run (see TXmlPool::AllocateRun):
    // `memory` of sizeof(TXmlAttrData) * capacity bytes, its first `count` entries made
    // by the caller; and a list block with an item array of sizeof(TXmlNode*) * capacity
    // bytes.
    void AdoptFreshAttrs(void* memory, int32_t capacity, int32_t count) noexcept
    {
        m_attrs = static_cast<TXmlAttrData*>(memory);
        m_attrCapacity = capacity;
        m_attrCount = count;
    }
    TXmlNodeList* NewChildListAt(void* listMemory, void* itemsMemory, int32_t capacity) noexcept;
    // Readers, on a node they have just read the content of (no children yet): its
    // `count` children at once (none for a start and an end tag), in the node when one,
    // in a block of their own (TXmlChildBlock) or, when too many for a pool block, in a
    // list made at their number; each takes over the caller's references to them. Their
    // parent is set already (SetFreshParent), while they were made. On an error the
    // caller still holds them.
    void AdoptFreshChildren(TXmlNode* const* children, int32_t count);
    // Readers, on a node just made that AdoptFreshChildren will give to `parent`.
    void SetFreshParent(TXmlNode* parent) noexcept { m_parent = parent; }

    // The first child of any kind whose node name is the handle; never creates the list.
    TXmlNode* FindChild(TNameHandle nameHandle);
    // The first child that is exactly an element named by the handle (creates the list).
    TXmlElement* FindChildElementByHandle(TNameHandle nameHandle);
    // Re-interns the names of this subtree in `table` and moves it there.
    void MoveToNameTable(TXmlNameTable* table);

    // The node's attribute list and child list in binary form (defined with it).
    void WriteBinary(TBinXmlWriter& writer);
    void ReadBinary(TBinXmlReader& reader);

protected:
    explicit TXmlNode(TXmlNameTable* nameTable) noexcept : m_nameTable(nameTable)
    {
        nameTable->AddNodeRef();
        nameTable->NoteNewNode();
    }
    ~TXmlNode() override;

    // Copies the attributes of `source` (same name table) to this node.
    void CopyAttrsFrom(const TXmlNode& source);
    // Appends deep copies of the children of `source` to this node.
    void CopyChildrenFrom(TXmlNode& source);
    // Writes ` name="value"` for every attribute.
    void WriteAttrsXmlText(std::string& out) const;
    // The GetText of the text and CDATA children that are not empty, joined by spaces.
    std::string JoinedChildText();
    // Removes the text and CDATA section children, scanning from the last.
    void RemoveTextChildren();

    TXmlAttrData* FindAttrByName(std::string_view name);
    [[noreturn]] void RaiseEnumError(TNameHandle nameHandle, const std::vector<std::string>& values);
    // A dying node's children, freed by the walk that ReleaseSubtree describes: the
    // items of a list object whose owner has been told, or a reader's children (a block
    // goes with them), each a run of the walk.
    struct TReleaseRun;
    static void ReleaseSubtree(TXmlNodeList* list) noexcept;
    static void ReleaseRuns(TReleaseRun first) noexcept;
    static inline TReleaseRun ListRun(TXmlNodeList* list) noexcept;
    static inline TReleaseRun TakeReaderChildren(TXmlNode* node) noexcept;
    static inline void LeaveListEmpty(TXmlNodeList* list) noexcept;
    // Frees what a node of a dropped tree holds on the heap, and nothing in the pool;
    // may run more than once on a node.
    void ReleaseHeapParts() noexcept;
    friend class TXmlNameTable;

    // What a dying node gives back besides its block is released by one step per class,
    // which its destructor calls and so does the subtree walk, which takes the library's
    // own node classes apart without their destructors: a field is released in exactly
    // one place. Pool blocks go through `freed`. A field a step ends is kept in an
    // anonymous union, so that no destructor of the compiler's ends it a second time.
    //
    // The steps are defined, inline, with the walk (ZorXmlNodes.cpp), the one place that
    // calls them besides the destructors there.
    //
    // This class's step: the attributes (values and array) and the child list. A list
    // nobody else holds goes, with its item array unless `itemsTaken` (the walk took the
    // array with the items over); its items are gone by then. A list held elsewhere stays,
    // without this owner.
    inline void ReleaseNodeFields(TXmlPool::TFreeBatch& freed, bool itemsTaken) noexcept;
    // Ends a value in place of its destructor: a heap payload is freed, a pool payload
    // goes through `freed`.
    static inline void EndValue(TXmlValue& value, TXmlPool::TFreeBatch& freed) noexcept;

    uint8_t m_nodeType = kXmlOtherNode; // set by the Create functions of the exact classes
    bool m_isDocument = false;
    bool m_tableHandedOver = false; // the reference to the name table went to a tree release
    // How m_children holds the children.
    enum : uint8_t { kChildList, kChildBlock, kChildSingle };
    uint8_t m_childForm = kChildList;
    int32_t m_attrCount = 0;
    int32_t m_attrCapacity = 0;
    TXmlNode* m_parent = nullptr;
    TXmlNameTable* m_nameTable;
    TXmlAttrData* m_attrs = nullptr;
    // The children: none (null) or a list object (kChildList), a reader's block
    // (kChildBlock), or a reader's single child (kChildSingle).
    union {
        TXmlNodeList* List;
        TXmlChildBlock* Block;
        TXmlNode* Single;
    } m_children{nullptr};

private:
    friend class TXmlNodeList;
};

// An element: a name and either children or a stored value.
class TXmlElement : public TXmlNode, public virtual IXmlElement {
public:
    static TXmlRef<TXmlElement> Create(TXmlNameTable* nameTable, TNameHandle name);

    TNameHandle NodeNameHandle() override { return m_name; }
    std::string GetText() override;
    void SetText(std::string_view text) override;
    uint16_t ValueKind() override;
    TXmlValue GetValue() override;
    void SetValue(const TXmlValue& value) override;
    TXmlRef<IXmlElement> AsElement() override { return this; }

    // IXmlElement
    void SetTextAsCDATA(std::string_view text) override;
    void SetTextAsBase64(const void* data, size_t size, int32_t maxLineLength) override;
    std::vector<uint8_t> TextAsBytes() override;

    TXmlNodeList* ObtainChildList() override;
    void SetNodeNameHandle(TNameHandle nameHandle) override { m_name = nameHandle; }
    TXmlRef<TXmlNode> CloneNodeObject(bool deep) override;
    void WriteXmlText(std::string& out) override;
    // The same with the children of element-only content on lines of their own, indented
    // by `indent` spaces a level below `depth`; content with text is written as it is.
    void WriteIndentedXmlText(std::string& out, int indent, int depth);

    TNameHandle Name() const noexcept { return m_name; }
    // The stored value (Empty when none).
    const TXmlValue& StoredValue() const noexcept { return m_valueBox ? *m_valueBox : kNoStoredValue; }
    // Replaces the stored value, bypassing the rule that a value replaces the children;
    // readers set it only for childless elements.
    void PutStoredValue(TXmlValue&& value);
    // Readers, on a new element: an Empty stored value to fill in place, in a pool block of
    // sizeof(TXmlValue) bytes the caller carved out of a run.
    TXmlValue& NewStoredValueAt(void* memory) noexcept
    {
        m_valueBox = ::new (memory) TXmlValue();
        return *m_valueBox;
    }
    // The release step of the class (see TXmlNode::ReleaseNodeFields): the stored value.
    inline void ReleaseOwnFields(TXmlPool::TFreeBatch& freed) noexcept;

    // Readers: a new element without a parent, with the caller's one reference.
    static TXmlElement* New(TXmlNameTable* nameTable, TNameHandle name)
    {
        return NewAt(nameTable->Pool().AllocateObject(sizeof(TXmlElement)), nameTable, name);
    }
    // The same in a pool block of sizeof(TXmlElement) bytes the caller carved out of a run.
    static TXmlElement* NewAt(void* memory, TXmlNameTable* nameTable, TNameHandle name) noexcept
    {
        auto* element = ::new (memory) TXmlElement(nameTable, name);
        element->m_nodeType = kXmlElementNode;
        return element;
    }

protected:
    TXmlElement(TXmlNameTable* nameTable, TNameHandle name) noexcept : TXmlNode(nameTable), m_name(name) {}
    ~TXmlElement() override;

private:
    friend class TXmlNode; // a dropped tree ends the values' heap payloads

    static const TXmlValue kNoStoredValue; // Empty

    TNameHandle m_name;
    // The stored value in a pool block of its own, null for Empty: most elements have
    // none (children instead, or nothing), and a value would take 16 bytes in each.
    // Ended by ReleaseOwnFields only.
    TXmlValue* m_valueBox = nullptr;
};

// Text of CDATA sections and comments.
class TXmlCharacterData : public TXmlNode, public virtual IXmlCharacterData {
public:
    std::string GetText() override;
    void SetText(std::string_view text) override { m_text.assign(text); }

    const std::string& Text() const noexcept { return m_text; }
    std::string& Text() noexcept { return m_text; }
    // The release step of the class (see TXmlNode::ReleaseNodeFields): the text.
    inline void ReleaseOwnFields() noexcept;

protected:
    TXmlCharacterData(TXmlNameTable* nameTable, std::string_view text) : TXmlNode(nameTable), m_text(text)
    {
        if (nameTable->TreeLoading())
            nameTable->NoteHeapPart(this); // the text may lie on the heap
    }
    ~TXmlCharacterData() override;

    union {
        std::string m_text; // ended by ReleaseOwnFields only
    };
};

// A text node holds a typed value, not a string.
class TXmlText : public TXmlNode, public virtual IXmlText {
public:
    static TXmlRef<TXmlText> Create(TXmlNameTable* nameTable, TXmlValue value);
    // Readers: a new Empty text node without a parent, with the caller's one reference.
    static TXmlText* New(TXmlNameTable* nameTable)
    {
        return NewAt(nameTable->Pool().AllocateObject(sizeof(TXmlText)), nameTable);
    }
    static TXmlText* NewAt(void* memory, TXmlNameTable* nameTable) noexcept
    {
        auto* node = ::new (memory) TXmlText(nameTable, TXmlValue());
        node->m_nodeType = kXmlTextNode;
        return node;
    }

    TNameHandle NodeNameHandle() override;
    std::string GetText() override;
    void SetText(std::string_view text) override { m_value = TXmlValue::String(text, m_nameTable->Pool()); }
    uint16_t ValueKind() override { return m_value.Kind(); }
    TXmlValue GetValue() override { return m_value; }
    void SetValue(const TXmlValue& value) override { m_value = value; }
    TXmlRef<IXmlText> AsText() override { return this; }

    TXmlRef<TXmlNode> CloneNodeObject(bool deep) override;
    void WriteXmlText(std::string& out) override;

    TXmlValue& Value() noexcept { return m_value; }
    // The release step of the class (see TXmlNode::ReleaseNodeFields): the value.
    inline void ReleaseOwnFields(TXmlPool::TFreeBatch& freed) noexcept;

protected:
    TXmlText(TXmlNameTable* nameTable, TXmlValue value) noexcept : TXmlNode(nameTable), m_value(std::move(value)) {}
    ~TXmlText() override;

private:
    union {
        TXmlValue m_value; // ended by ReleaseOwnFields only
    };
};

class TXmlCDATASection : public TXmlCharacterData, public virtual IXmlCDATASection {
public:
    static TXmlRef<TXmlCDATASection> Create(TXmlNameTable* nameTable, std::string_view text);

    TNameHandle NodeNameHandle() override;
    TXmlRef<IXmlCDATASection> AsCDATASection() override { return this; }
    TXmlRef<TXmlNode> CloneNodeObject(bool deep) override;
    void WriteXmlText(std::string& out) override;

protected:
    TXmlCDATASection(TXmlNameTable* nameTable, std::string_view text) : TXmlCharacterData(nameTable, text) {}
};

class TXmlComment : public TXmlCharacterData, public virtual IXmlComment {
public:
    static TXmlRef<TXmlComment> Create(TXmlNameTable* nameTable, std::string_view text);

    TNameHandle NodeNameHandle() override;
    TXmlRef<IXmlComment> AsComment() override { return this; }
    TXmlRef<TXmlNode> CloneNodeObject(bool deep) override;
    void WriteXmlText(std::string& out) override;

protected:
    TXmlComment(TXmlNameTable* nameTable, std::string_view text) : TXmlCharacterData(nameTable, text) {}
};

// A processing instruction: a target name, attributes (the XML declaration's version and
// encoding) and raw data.
class TXmlProcessingInstruction : public TXmlNode, public virtual IXmlProcessingInstruction {
public:
    static TXmlRef<TXmlProcessingInstruction> Create(TXmlNameTable* nameTable, TNameHandle target,
                                                     std::string_view data);

    TNameHandle NodeNameHandle() override { return m_target; }
    std::string GetText() override { return m_data; }
    void SetText(std::string_view text) override { m_data.assign(text); }
    TXmlRef<IXmlProcessingInstruction> AsProcessingInstruction() override { return this; }

    void SetNodeNameHandle(TNameHandle nameHandle) override { m_target = nameHandle; }
    TXmlRef<TXmlNode> CloneNodeObject(bool deep) override;
    void WriteXmlText(std::string& out) override;

    TNameHandle Target() const noexcept { return m_target; }
    const std::string& Data() const noexcept { return m_data; }
    std::string& Data() noexcept { return m_data; }
    // The release step of the class (see TXmlNode::ReleaseNodeFields): the data.
    inline void ReleaseOwnFields() noexcept;

protected:
    TXmlProcessingInstruction(TXmlNameTable* nameTable, TNameHandle target, std::string_view data)
        : TXmlNode(nameTable), m_target(target), m_data(data)
    {
        if (nameTable->TreeLoading())
            nameTable->NoteHeapPart(this); // the data may lie on the heap
    }
    ~TXmlProcessingInstruction() override;

private:
    TNameHandle m_target;
    union {
        std::string m_data; // ended by ReleaseOwnFields only
    };
};

// A document: the top-level nodes as children, and the KeepWhitespace flag.
class TXmlDocument : public TXmlNode, public virtual IXmlDocument {
public:
    // A document on `nameTable`, or on a new table when it is null.
    static TXmlRef<TXmlDocument> Create(TXmlNameTable* nameTable = nullptr);

    TNameHandle NodeNameHandle() override;
    std::string GetText() override;
    void SetText(std::string_view text) override;
    TXmlRef<TXmlNode> CloneNodeObject(bool deep) override;
    void WriteXmlText(std::string& out) override;

    // IXmlDocument (loading and saving are defined with the document's units)
    TXmlRef<IXmlElement> RootElement() override;
    std::string ToBinaryString() override;
    bool GetKeepWhitespace() override { return m_keepWhitespace; }
    void SetKeepWhitespace(bool value) override { m_keepWhitespace = value; }
    TXmlRef<IXmlElement> StartDocument(std::string_view version, std::string_view encoding,
                                       TNameHandle rootElementNameHandle) override;
    TXmlRef<IXmlElement> StartDocument(std::string_view version, std::string_view encoding,
                                       std::string_view rootElementName) override;
    TXmlRef<IXmlElement> CreateElement(TNameHandle nameHandle) override;
    TXmlRef<IXmlElement> CreateElement(std::string_view name) override;
    TXmlRef<IXmlText> CreateText(std::string_view text) override;
    TXmlRef<IXmlCDATASection> CreateCDATASection(std::string_view text) override;
    TXmlRef<IXmlComment> CreateComment(std::string_view text) override;
    TXmlRef<IXmlProcessingInstruction> CreateProcessingInstruction(std::string_view target, std::string_view data) override;
    TXmlRef<IXmlProcessingInstruction> CreateProcessingInstruction(TNameHandle targetHandle, std::string_view data) override;
    void LoadFromText(std::string_view xml) override;
    void LoadFromBinaryString(std::string_view data) override;
    void Load(std::istream& stream) override;
    void Load(std::string_view fileName) override;
    void LoadFromResource(std::string_view type, std::string_view name) override;
    void Save(std::ostream& stream) override;
    void Save(std::string_view fileName) override;
    void SaveAsBinary(std::ostream& stream, uint32_t options) override;
    void SaveAsBinary(std::string_view fileName, uint32_t options) override;

    bool KeepWhitespace() const noexcept { return m_keepWhitespace; }
    // Removes every child and attribute (the start of every load); the list object stays.
    void ClearContent() noexcept;

protected:
    explicit TXmlDocument(TXmlNameTable* nameTable) noexcept : TXmlNode(nameTable) { m_isDocument = true; }

private:
    bool m_keepWhitespace = DefaultKeepWhitespace;
};

// ===================================================================================
// Inline operations of the readers
// ===================================================================================

constexpr bool TXmlValue::PooledStringFits(size_t count) noexcept
{
    return count <= TXmlPool::kMaxBlockSize;
}

// Moves the first and the last sizeof(T) bytes of `count` (sizeof(T) to 2 * sizeof(T))
// and gives their bits ORed together.
template <class T>
[[gnu::always_inline]] inline uint64_t MoveEnds(char* to, const char* from, size_t count) noexcept
{
    T x, y;
    std::memcpy(&x, from, sizeof(T));
    std::memcpy(&y, from + count - sizeof(T), sizeof(T));
    std::memcpy(to, &x, sizeof(T));
    std::memcpy(to + count - sizeof(T), &y, sizeof(T));
    return x | y;
}

// Copies a short text (1 to kMaxBlockSize bytes) in 16-, 8- or 4-byte moves, the last
// of which may overlap the one before, and tells whether every byte is below 0x80: one
// pass instead of a check and a string move, which are slow to start on short texts.
[[gnu::always_inline]] inline bool CopyShortText(char* to, const char* from, size_t count) noexcept
{
    uint64_t bits;
    if (count >= 16) {
        // 16-byte moves as vector registers where the processor has them.
        typedef uint64_t TChunk __attribute__((vector_size(16)));
        TChunk any = {0, 0}, x;
        size_t i = 0;
        for (; i + 16 <= count; i += 16) {
            std::memcpy(&x, from + i, 16);
            std::memcpy(to + i, &x, 16);
            any |= x;
        }
        if (i < count) {
            std::memcpy(&x, from + count - 16, 16);
            std::memcpy(to + count - 16, &x, 16);
            any |= x;
        }
        bits = any[0] | any[1];
    } else if (count >= 8) {
        bits = MoveEnds<uint64_t>(to, from, count);
    } else if (count >= 4) {
        bits = MoveEnds<uint32_t>(to, from, count);
    } else {
        const uint8_t x = static_cast<uint8_t>(from[0]), y = static_cast<uint8_t>(from[count / 2]),
                      z = static_cast<uint8_t>(from[count - 1]);
        to[0] = static_cast<char>(x);
        to[count / 2] = static_cast<char>(y);
        to[count - 1] = static_cast<char>(z);
        bits = x | y | z;
    }
    return !(bits & 0x8080808080808080ull);
}

inline bool TXmlValue::InitPooledString(const char* text, size_t count, TXmlPool& pool)
{
    if (count <= kInlineString) {
        // In the value itself (Empty, so its bytes are zero).
        m_kind = varString;
        m_aux = static_cast<int32_t>(count);
        return CopyShortText(reinterpret_cast<char*>(&m_u), text, count);
    }
    return InitPooledStringAt(pool.Allocate(count), text, count);
}

inline bool TXmlValue::InitPooledStringAt(void* block, const char* text, size_t count) noexcept
{
    m_u.block = block;
    m_kind = varString;
    m_aux = -static_cast<int32_t>(count);
    return CopyShortText(static_cast<char*>(block), text, count);
}

inline void TXmlNodeList::AppendFresh(TXmlNode* node)
{
    if (m_count == m_capacity)
        Reserve(GrowCapacity(m_capacity));
    node->m_parent = m_owner;
    m_items[m_count++] = node;
}

inline TXmlNodeList* TXmlNode::NewChildList(int32_t capacity)
{
    if (m_children.List)
        return ObtainChildList();
    TXmlPool& pool = m_nameTable->Pool();
    const size_t bytes = sizeof(TXmlNode*) * static_cast<size_t>(capacity);
    if (TXmlPool::Fits(bytes))
        return NewChildListAt(pool.AllocateObject(sizeof(TXmlNodeList)), pool.Allocate(bytes), capacity);
    auto* list = new (pool) TXmlNodeList(this);
    m_children.List = list;
    list->Reserve(capacity);
    return list;
}

inline void TXmlNode::AdoptFreshChildren(TXmlNode* const* children, int32_t count)
{
    if (count == 1 && !m_children.List) {
        m_children.Single = children[0];
        m_childForm = kChildSingle;
        return;
    }
    const size_t bytes = sizeof(TXmlNode*) * static_cast<size_t>(count);
    const size_t blockBytes = TXmlChildBlock::Bytes(static_cast<size_t>(count));
    if (!m_children.List && TXmlPool::Fits(blockBytes)) {
        // A block of their own, next to the last child.
        auto* block = static_cast<TXmlChildBlock*>(m_nameTable->Pool().Allocate(blockBytes));
        block->Count = static_cast<uint32_t>(count);
        block->Spare = 0;
        if (count > 0)
            std::memcpy(block->Items(), children, bytes);
        m_children.Block = block;
        m_childForm = kChildBlock;
        return;
    }
    TXmlNodeList* list = NewChildList(count);
    list->Reserve(list->m_count + count);
    if (count > 0)
        std::memcpy(list->m_items + list->m_count, children, bytes);
    list->m_count += count;
}

inline TXmlNodeList* TXmlNode::NewChildListAt(void* listMemory, void* itemsMemory, int32_t capacity) noexcept
{
    auto* list = ::new (listMemory) TXmlNodeList(this);
    m_children.List = list;
    list->m_items = static_cast<TXmlNode**>(itemsMemory);
    list->m_capacity = capacity;
    list->m_itemsPooled = true;
    return list;
}

} // namespace zorxml
