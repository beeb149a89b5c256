// The node model: name tables, node lists and the node classes.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ZorXmlInternal.h"

namespace zorxml {

// ===================================================================================
// Shared helpers
// ===================================================================================

void RaiseXmlError(const std::string& message)
{
    throw EXmlError(message);
}

int32_t GrowCapacity(int32_t capacity) noexcept
{
    if (capacity <= 8)
        return capacity + 4;
    if (capacity <= 64)
        return capacity + 16;
    return capacity + capacity / 4;
}

// realloc for arrays of trivially copyable items.
template <class T>
static T* ResizeArray(T* items, size_t count)
{
    void* p = std::realloc(items, count * sizeof(T));
    if (!p)
        throw std::bad_alloc();
    return static_cast<T*>(p);
}

// The walks over a whole tree (counting, freeing) go depth first in document order,
// which is the order the nodes were made in and so the order of their memory; but their
// steps skip the string payloads between nodes, and a processor does not read ahead over
// such gaps, nor across pages, by itself. So a walk asks for the memory 16 KiB past each
// node, `Lines` cache lines of it (more than a node with its parts takes on average,
// about three, so that the lines asked for overlap and leave no gap), into every cache
// level: lines asked for as not to be kept were gone again by the time the walk came to
// them (the count of a large tree took three times as long). Only the nodes of a pool of
// many pages read ahead (WalkReadsAhead): the memory past the nodes of a small tree is
// not the tree's, and asking for it only costs, the more so when it is not mapped.
template <unsigned Lines>
[[gnu::always_inline]] inline void ReadAheadOfNode(const void* node) noexcept
{
    const uintptr_t ahead = reinterpret_cast<uintptr_t>(node) + 16384;
#pragma GCC unroll 8
    for (uintptr_t line = 0; line < Lines; ++line)
        __builtin_prefetch(reinterpret_cast<const void*>(ahead + line * 64), 0, 3);
}

static bool WalkReadsAhead(TXmlNameTable& table) noexcept
{
    return table.Pool().PageCount() > 8;
}

// ===================================================================================
// TXmlBase
// ===================================================================================

int32_t TXmlBase::QueryInterface(const void*, void** object) noexcept
{
    if (object)
        *object = nullptr;
    return kXmlNoInterface;
}

// ===================================================================================
// TXmlNameTable
// ===================================================================================

// A block of name records; the records follow the header.
struct TXmlNameTable::TBlock {
    TBlock* Next;
    size_t Size; // bytes of record space after the header
};

static constexpr size_t kNameBlockSize = 4096 - sizeof(void*) * 4;
// Bucket arrays up to this many names live in the name blocks.
static constexpr uint32_t kBlockBucketCapacity = 8;
static constexpr std::string_view kPredefinedNames[6] = {"#text", "#cdata-section", "#comment", "#document", "xml",
                                                          "encoding"};

static constexpr uint32_t NameHashOf(std::string_view name) noexcept
{
    uint32_t h = 0;
    for (char c : name)
        h = h + ((h << 6) ^ static_cast<unsigned char>(c));
    return h;
}
// Their hashes, worked out when the library is built.
static constexpr uint32_t kPredefinedHashes[6] = {
    NameHashOf(kPredefinedNames[0]), NameHashOf(kPredefinedNames[1]), NameHashOf(kPredefinedNames[2]),
    NameHashOf(kPredefinedNames[3]), NameHashOf(kPredefinedNames[4]), NameHashOf(kPredefinedNames[5])};

TXmlRef<TXmlNameTable> TXmlNameTable::Create(uint32_t bucketCount)
{
    return AdoptXmlRef(new TXmlNameTable(bucketCount ? bucketCount : kDefaultBucketCount));
}

TXmlRef<IXmlNameTable> MakeXmlNameTable()
{
    return TXmlNameTable::Create();
}

uint32_t XmlNameCount(IXmlNameTable& nameTable)
{
    auto* table = dynamic_cast<TXmlNameTable*>(nameTable.TargetObject());
    if (!table)
        RaiseXmlError("Invalid class typecast");
    return table->NameCount();
}

TXmlTreeCounts CountXmlTree(IXmlNode& root)
{
    TXmlTreeCounts counts;
    // The children counted: none of a text node, nor of an element holding a stored value.
    const auto childrenOf = [](TXmlNode* node) -> std::span<TXmlNode* const> {
        const std::span<TXmlNode* const> children = node->Children();
        if (children.empty() || node->NodeType() == kXmlTextNode)
            return {};
        if (node->NodeType() == kXmlElementNode && !static_cast<TXmlElement*>(node)->StoredValue().IsEmptyOrNull())
            return {};
        return children;
    };
    // Depth first, in document order: the lists being walked, each with its next item
    // (the root alone first).
    struct TLevel {
        TXmlNode* const* next;
        TXmlNode* const* end;
    };
    TXmlNode* const top = TXmlNode::FromInterface(&root);
    const bool readAhead = WalkReadsAhead(*top->NameTable());
    std::vector<TLevel> levels{{&top, &top + 1}};
    while (!levels.empty()) {
        TLevel& level = levels.back();
        if (level.next == level.end) {
            levels.pop_back();
            continue;
        }
        TXmlNode* node = *level.next++;
        // The next sibling is far from this node when this one has a subtree: its memory
        // is asked for now, while the subtree is walked.
        if (level.next != level.end)
            __builtin_prefetch(*level.next);
        if (readAhead)
            ReadAheadOfNode<4>(node);
        counts.Attributes += static_cast<uint64_t>(node->AttrCountRaw());
        counts.TextNodes += node->NodeType() == kXmlTextNode;
        counts.Elements += node->NodeType() == kXmlElementNode;
        if (const std::span<TXmlNode* const> children = childrenOf(node); !children.empty())
            levels.push_back({children.data(), children.data() + children.size()});
    }
    return counts;
}

TXmlValue StoredNodeValue(IXmlNode& node)
{
    TXmlNode* object = TXmlNode::FromInterface(&node);
    switch (object->NodeType()) {
    case kXmlElementNode:
        return static_cast<TXmlElement*>(object)->StoredValue();
    case kXmlTextNode:
        return static_cast<TXmlText*>(object)->Value();
    case kXmlCDATANode:
    case kXmlCommentNode:
        return TXmlValue::String(static_cast<TXmlCharacterData*>(object)->Text());
    case kXmlProcessingInstructionNode:
        return TXmlValue::String(static_cast<TXmlProcessingInstruction*>(object)->Data());
    default:
        return TXmlValue();
    }
}

TXmlNameTable::TXmlNameTable(uint32_t bucketCount)
    : m_bucketCount(bucketCount), m_slots(new uint32_t[bucketCount]), m_touched(new uint64_t[(bucketCount + 63) / 64]())
{
    m_buckets.reserve(16);
    InternPredefined();
}

TXmlNameTable::~TXmlNameTable()
{
    // Short buckets live in the blocks; only long ones have arrays of their own.
    const auto freeArrays = [this](TBucket& bucket) {
        if (bucket.Capacity > kBlockBucketCapacity) {
            std::free(bucket.Names);
            std::free(bucket.Hashes);
            --m_heapBuckets;
        }
    };
    for (size_t i = 0; m_heapBuckets && i < m_buckets.size(); ++i)
        freeArrays(m_buckets[i]);
    for (uint32_t i = 0; m_heapBuckets && m_retired && i < m_bucketCount; ++i)
        freeArrays(m_retired[i]);
    while (m_blocks) {
        TBlock* next = m_blocks->Next;
        ::operator delete(m_blocks);
        m_blocks = next;
    }
}

void TXmlNameTable::InternPredefined()
{
    for (int i = 0; i < 6; ++i)
        m_predefined[i] = InternHashed(kPredefinedNames[i], kPredefinedHashes[i]);
}

uint32_t TXmlNameTable::HashOf(std::string_view name) noexcept
{
    return NameHashOf(name);
}

TNameHandle TXmlNameTable::Intern(std::string_view name)
{
    if (name.empty())
        return nullptr;
    return InternHashed(name, HashOf(name));
}

std::string TXmlNameTable::NameText(TNameHandle nameHandle)
{
    return std::string(HandleText(nameHandle));
}

static bool SameName(TNameHandle rec, std::string_view name) noexcept
{
    return rec->Length == name.size() && std::memcmp(rec->Data(), name.data(), name.size()) == 0;
}

// A bucket longer than this makes the table index its names. Ordinary documents stay far
// below it (a million random names fill the 1009 buckets to about a thousand each), so
// only crafted names or huge tables pay for the index; a chain this long still costs
// little to walk while it grows.
static constexpr uint32_t kLongChain = 512;

// The names of a table with long chains, found by their text and by their hash. The
// name hash of the binary form is easy to steer, so the index hashes with a seed of its
// own, drawn when it is made.
struct TXmlNameTable::TLongChainIndex {
    struct TMix {
        uint64_t Seed;
        size_t operator()(uint64_t x) const noexcept
        {
            x ^= Seed;
            x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
            x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
            return static_cast<size_t>(x ^ (x >> 31));
        }
    };
    struct TTextHash {
        TMix Mix;
        size_t operator()(std::string_view text) const noexcept { return Mix(std::hash<std::string_view>{}(text)); }
    };
    struct THashHash {
        TMix Mix;
        size_t operator()(uint32_t hash) const noexcept { return Mix(hash); }
    };
    using TByText = std::unordered_map<std::string_view, TNameHandle, TTextHash>;

    explicit TLongChainIndex(uint64_t seed)
        : ByText(0, TTextHash{{seed}}), FirstByHash(0, THashHash{{seed}}), Retired(0, TTextHash{{seed}})
    {
    }

    void Add(TNameHandle name)
    {
        ByText.emplace(HandleText(name), name);
        FirstByHash.emplace(name->Hash, name); // an earlier name of the same hash stays
    }

    TByText ByText;                                                // names in the buckets
    std::unordered_map<uint32_t, TNameHandle, THashHash> FirstByHash; // the first of each hash
    TByText Retired;                                               // names emptied by Reset
};

void TXmlNameTable::BuildIndex()
{
    m_index = std::make_unique<TLongChainIndex>((uint64_t{std::random_device{}()} << 32) ^ std::random_device{}());
    for (uint32_t b = 0; b < m_bucketCount; ++b) {
        for (uint32_t i = 0; i < BucketSize(b); ++i)
            m_index->Add(BucketAt(b).Names[i]);
        if (m_retired) {
            TBucket& retired = m_retired[b];
            for (uint32_t i = 0; i < retired.Count; ++i)
                m_index->Retired.emplace(HandleText(retired.Names[i]), retired.Names[i]);
            retired.Count = 0;
        }
    }
}

TNameHandle TXmlNameTable::InternIndexed(std::string_view name, uint32_t hash)
{
    if (auto found = m_index->ByText.find(name); found != m_index->ByText.end())
        return found->second;
    TNameHandle rec = nullptr;
    auto retired = m_index->Retired.find(name);
    if (retired != m_index->Retired.end())
        rec = retired->second;
    TBucket& bucket = TouchBucket(hash % m_bucketCount);
    if (bucket.Count == bucket.Capacity)
        GrowBucket(bucket);
    if (rec)
        m_index->Retired.erase(retired);
    else
        rec = NewRecord(name, hash);
    BucketAppend(bucket, rec, hash);
    m_index->Add(rec);
    ++m_nameCount;
    return rec;
}

TNameHandle TXmlNameTable::InternHashed(std::string_view name, uint32_t hash)
{
    if (m_index)
        return InternIndexed(name, hash);
    const uint32_t index = hash % m_bucketCount;
    TBucket& bucket = TouchBucket(index);
    for (uint32_t i = 0; i < bucket.Count; ++i)
        if (bucket.Hashes[i] == hash && SameName(bucket.Names[i], name))
            return bucket.Names[i];

    TNameHandle rec = nullptr;
    if (m_retired) {
        // A name dropped by Reset comes back with its old record.
        TBucket& retired = m_retired[index];
        for (uint32_t i = 0; i < retired.Count; ++i) {
            if (retired.Hashes[i] == hash && SameName(retired.Names[i], name)) {
                rec = retired.Names[i];
                retired.Names[i] = retired.Names[retired.Count - 1];
                retired.Hashes[i] = retired.Hashes[retired.Count - 1];
                --retired.Count;
                break;
            }
        }
    }
    if (!rec) {
        // Make room in the bucket first, so that a failure leaves no orphan record.
        if (bucket.Count == bucket.Capacity)
            GrowBucket(bucket);
        rec = NewRecord(name, hash);
    }
    BucketAppend(bucket, rec, hash);
    ++m_nameCount;
    if (bucket.Count > kLongChain)
        BuildIndex();
    return rec;
}

void TXmlNameTable::BucketAppend(TBucket& bucket, TNameHandle name, uint32_t hash)
{
    if (bucket.Count == bucket.Capacity)
        GrowBucket(bucket);
    bucket.Names[bucket.Count] = name;
    bucket.Hashes[bucket.Count] = hash;
    ++bucket.Count;
}

TNameHandle TXmlNameTable::NewRecord(std::string_view name, uint32_t hash)
{
    if (name.size() > UINT32_MAX - 64)
        RaiseXmlError("Name too long");
    auto* rec = static_cast<TXmlNameRec*>(BlockSpace(sizeof(TXmlNameRec) + name.size() + 1, alignof(TXmlNameRec)));
    rec->Hash = hash;
    rec->Length = static_cast<uint32_t>(name.size());
    char* text = const_cast<char*>(rec->Data());
    std::memcpy(text, name.data(), name.size());
    text[name.size()] = '\0';
    return rec;
}

void* TXmlNameTable::BlockSpace(size_t size, size_t align)
{
    size = (size + align - 1) & ~(align - 1);
    if (m_blocks) {
        const size_t used = m_blocks->Size - m_blockFree;
        const size_t pad = (0 - used) & (align - 1); // align is a power of two
        if (m_blockFree >= size + pad) {
            m_blockFree -= size + pad;
            return reinterpret_cast<char*>(m_blocks + 1) + used + pad;
        }
    }
    const size_t blockSize = size > kNameBlockSize ? size : kNameBlockSize;
    auto* block = static_cast<TBlock*>(::operator new(sizeof(TBlock) + blockSize));
    block->Size = blockSize;
    if (m_blocks && size > kNameBlockSize) {
        // Outsized space gets a block of its own behind the current one.
        block->Next = m_blocks->Next;
        m_blocks->Next = block;
        return block + 1;
    }
    block->Next = m_blocks;
    m_blocks = block;
    m_blockFree = blockSize - size;
    return block + 1;
}

void TXmlNameTable::GrowBucket(TBucket& bucket)
{
    const uint32_t capacity = bucket.Capacity ? bucket.Capacity * 2 : 2;
    if (capacity <= kBlockBucketCapacity) {
        auto* names = static_cast<TNameHandle*>(BlockSpace(capacity * sizeof(TNameHandle), alignof(TNameHandle)));
        auto* hashes = static_cast<uint32_t*>(BlockSpace(capacity * sizeof(uint32_t), alignof(uint32_t)));
        if (bucket.Count) {
            std::memcpy(names, bucket.Names, bucket.Count * sizeof(TNameHandle));
            std::memcpy(hashes, bucket.Hashes, bucket.Count * sizeof(uint32_t));
        }
        bucket.Names = names;
        bucket.Hashes = hashes;
    } else if (bucket.Capacity <= kBlockBucketCapacity) {
        // Leaving the blocks: the arrays move to the heap.
        auto* names = static_cast<TNameHandle*>(std::malloc(capacity * sizeof(TNameHandle)));
        auto* hashes = static_cast<uint32_t*>(std::malloc(capacity * sizeof(uint32_t)));
        if (!names || !hashes) {
            std::free(names);
            std::free(hashes);
            throw std::bad_alloc();
        }
        std::memcpy(names, bucket.Names, bucket.Count * sizeof(TNameHandle));
        std::memcpy(hashes, bucket.Hashes, bucket.Count * sizeof(uint32_t));
        bucket.Names = names;
        bucket.Hashes = hashes;
        ++m_heapBuckets;
    } else {
        bucket.Names = ResizeArray(bucket.Names, capacity);
        bucket.Hashes = ResizeArray(bucket.Hashes, capacity);
    }
    bucket.Capacity = capacity;
}

TNameHandle TXmlNameTable::NameByHash(uint32_t hash) const noexcept
{
    if (m_index) {
        auto found = m_index->FirstByHash.find(hash);
        return found == m_index->FirstByHash.end() ? nullptr : found->second;
    }
    const uint32_t index = hash % m_bucketCount;
    if (!IsTouched(index))
        return nullptr;
    const TBucket& bucket = BucketAt(index);
    for (uint32_t i = 0; i < bucket.Count; ++i)
        if (bucket.Hashes[i] == hash)
            return bucket.Names[i];
    return nullptr;
}

void TXmlNameTable::Reset()
{
    if (m_index) {
        for (uint32_t b = 0; b < m_bucketCount; ++b) {
            if (!IsTouched(b))
                continue;
            TBucket& bucket = BucketAt(b);
            for (uint32_t i = 0; i < bucket.Count; ++i)
                m_index->Retired.emplace(HandleText(bucket.Names[i]), bucket.Names[i]);
            bucket.Count = 0;
        }
        m_index->ByText.clear();
        m_index->FirstByHash.clear();
    } else {
        if (!m_retired)
            m_retired.reset(new TBucket[m_bucketCount]());
        bool longChain = false;
        for (uint32_t b = 0; b < m_bucketCount; ++b) {
            if (!IsTouched(b))
                continue;
            TBucket& bucket = BucketAt(b);
            for (uint32_t i = 0; i < bucket.Count; ++i)
                BucketAppend(m_retired[b], bucket.Names[i], bucket.Hashes[i]);
            bucket.Count = 0;
            longChain = longChain || m_retired[b].Count > kLongChain;
        }
        // Names retired over many loads can make a long chain too.
        if (longChain)
            BuildIndex();
    }
    m_nameCount = 0;
    InternPredefined();
}

// ===================================================================================
// TXmlNodeList
// ===================================================================================

TXmlRef<TXmlNodeList> TXmlNodeList::Create(TXmlNameTable* nameTable, TXmlNode* owner)
{
    return AdoptXmlRef(new (nameTable->Pool()) TXmlNodeList(owner));
}

uint32_t TXmlNodeList::AddRef() noexcept
{
    if (m_owner && !m_owner->IsDocumentObject())
        m_owner->NameTable()->TouchTree();
    return TXmlBase::AddRef();
}

TXmlNodeList::~TXmlNodeList()
{
    Clear();
    FreeItems();
}

void TXmlNodeList::DropItemArray() noexcept
{
    FreeItems();
    m_items = nullptr;
    m_capacity = 0;
    m_itemsPooled = false;
}

void TXmlNodeList::FreeItems() noexcept
{
    TXmlPool::TFreeBatch freed;
    FreeItemArray(m_items, ItemsPoolBytes(), freed);
}

void TXmlNodeList::CheckIndex(int32_t index, const char* operation) const
{
    if (index < 0 || index >= m_count)
        RaiseXmlError(fmt::format("{}: Index out of range", operation));
}

TXmlRef<IXmlNode> TXmlNodeList::GetItem(int32_t index)
{
    CheckIndex(index, "Error obtaining the element the list");
    return TXmlRef<IXmlNode>(m_items[index]);
}

void TXmlNodeList::Exchange(int32_t index1, int32_t index2)
{
    CheckIndex(index1, "Error exchanging elements of the list");
    CheckIndex(index2, "Error exchanging elements of the list");
    std::swap(m_items[index1], m_items[index2]);
}

std::string TXmlNodeList::AsXmlText()
{
    std::string out;
    WriteXmlText(out);
    return out;
}

void TXmlNodeList::Reserve(int32_t capacity)
{
    if (capacity <= m_capacity)
        return;
    const size_t bytes = sizeof(TXmlNode*) * static_cast<size_t>(capacity);
    if (!m_itemsPooled && (!m_owner || !TXmlPool::Fits(bytes))) {
        m_items = ResizeArray(m_items, static_cast<size_t>(capacity));
        m_capacity = capacity;
        if (m_owner && m_owner->NameTable()->TreeLoading())
            m_owner->NameTable()->NoteHeapPart(m_owner);
        return;
    }
    // Small arrays of owned lists come from the owner's pool.
    const bool pooled = m_owner && TXmlPool::Fits(bytes);
    void* items = pooled ? m_owner->m_nameTable->Pool().Allocate(bytes) : std::malloc(bytes);
    if (!items)
        throw std::bad_alloc();
    if (m_count)
        std::memcpy(items, m_items, sizeof(TXmlNode*) * static_cast<size_t>(m_count));
    FreeItems();
    m_items = static_cast<TXmlNode**>(items);
    m_capacity = capacity;
    m_itemsPooled = pooled;
    if (!pooled && m_owner && m_owner->NameTable()->TreeLoading())
        m_owner->NameTable()->NoteHeapPart(m_owner);
}

int32_t TXmlNodeList::IndexOf(const TXmlNode* node) const noexcept
{
    for (int32_t i = 0; i < m_count; ++i)
        if (m_items[i] == node)
            return i;
    return -1;
}

TXmlNode* TXmlNodeList::TakeNode(TXmlNode* node)
{
    if (!m_owner) {
        node->AddRef();
        return node;
    }
    if ((node->m_parent && node->m_parent != m_owner) || node->m_nameTable != m_owner->m_nameTable) {
        // The node stays where it is; the list gets a copy in the owner's table.
        TXmlRef<TXmlNode> copy = node->CloneNodeObject(true);
        copy->MoveToNameTable(m_owner->m_nameTable);
        copy->m_parent = m_owner;
        return copy.leak();
    }
    if (!node->m_parent && (node == m_owner || node->HasChildren())) {
        // Only a node with children (or the owner itself) can be above the owner.
        for (const TXmlNode* p = m_owner; p; p = p->m_parent)
            if (p == node)
                RaiseXmlError("A node cannot be inserted into itself or into one of its descendants");
    }
    node->AddRef();
    node->m_parent = m_owner;
    return node;
}

void TXmlNodeList::DropItem(TXmlNode* node) noexcept
{
    // A node listed twice keeps its parent until its last entry goes.
    if (m_owner && node->m_parent == m_owner && IndexOf(node) < 0)
        node->m_parent = nullptr;
    node->Release();
}

TXmlNode* TXmlNodeList::Insert(TXmlNode* node, int32_t index)
{
    if (!node)
        RaiseXmlError("Error inserting into the list: the node is null");
    if (index == -1)
        index = m_count;
    else if (index < 0 || index > m_count)
        RaiseXmlError("Error inserting into the list: Index out of range");
    if (m_count == m_capacity)
        Reserve(GrowCapacity(m_capacity));
    TXmlNode* stored = TakeNode(node);
    if (index < m_count)
        std::memmove(m_items + index + 1, m_items + index, sizeof(TXmlNode*) * static_cast<size_t>(m_count - index));
    m_items[index] = stored;
    ++m_count;
    return stored;
}

TXmlNode* TXmlNodeList::AppendNew(TXmlRef<TXmlNode>&& node)
{
    if (m_count == m_capacity)
        Reserve(GrowCapacity(m_capacity));
    TXmlNode* stored = node.leak();
    stored->m_parent = m_owner;
    m_items[m_count++] = stored;
    return stored;
}

void TXmlNodeList::Delete(int32_t index)
{
    CheckIndex(index, "Error deleting from the list");
    TXmlNode* node = m_items[index];
    --m_count;
    if (index < m_count)
        std::memmove(m_items + index, m_items + index + 1, sizeof(TXmlNode*) * static_cast<size_t>(m_count - index));
    DropItem(node);
}

int32_t TXmlNodeList::Remove(const TXmlNode* node)
{
    int32_t index = IndexOf(node);
    if (index >= 0)
        Delete(index);
    return index;
}

void TXmlNodeList::Put(int32_t index, TXmlNode* node)
{
    if (!node)
        RaiseXmlError("Error replacing an element of the list: the node is null");
    CheckIndex(index, "Error replacing an element of the list");
    if (m_items[index] == node)
        return;
    TXmlNode* stored = TakeNode(node);
    TXmlNode* old = m_items[index];
    m_items[index] = stored;
    DropItem(old);
}

void TXmlNodeList::Clear() noexcept
{
    // Detach everything first: releasing an item may run arbitrary destructors.
    int32_t count = m_count;
    m_count = 0;
    for (int32_t i = 0; i < count; ++i) {
        TXmlNode* node = m_items[i];
        if (m_owner && node->m_parent == m_owner)
            node->m_parent = nullptr;
        node->Release();
    }
}

void TXmlNodeList::OwnerDied() noexcept
{
    for (int32_t i = 0; i < m_count; ++i)
        if (m_items[i]->m_parent == m_owner)
            m_items[i]->m_parent = nullptr;
    m_owner = nullptr;
}

// ===================================================================================
// TXmlNode: life and internal operations
// ===================================================================================

// Attribute arrays small enough for a pool page come from the node's pool.
static void FreeAttrArray(TXmlAttrData* attrs, int32_t capacity, TXmlPool::TFreeBatch& freed) noexcept
{
    if (!attrs)
        return;
    const size_t bytes = sizeof(TXmlAttrData) * static_cast<size_t>(capacity);
    if (TXmlPool::Fits(bytes))
        freed.Free(attrs, bytes);
    else
        ::operator delete(attrs);
}

[[gnu::always_inline]] inline void TXmlNode::EndValue(TXmlValue& value, TXmlPool::TFreeBatch& freed) noexcept
{
    const size_t size = value.IsPooledString() ? value.PooledBlockSize() : 0;
    if (void* block = value.EndLeavingPooledBlock())
        freed.Free(block, size); // the payload's bytes poisoned in the sanitizer build
}

[[gnu::always_inline]] inline void TXmlNode::ReleaseNodeFields(TXmlPool::TFreeBatch& freed, bool itemsTaken) noexcept
{
    if (m_childForm == kChildBlock) {
        // Only an empty block is left: a reader's children are taken before (TakeReaderChildren).
        freed.Free(m_children.Block, TXmlChildBlock::Bytes(m_children.Block->Count));
    } else if (TXmlNodeList* list = m_children.List) {
        if (itemsTaken) {
            freed.Free(list, sizeof(TXmlNodeList));
        } else if (list->IsSole()) {
            TXmlNodeList::FreeItemArray(list->m_items, list->ItemsPoolBytes(), freed);
            freed.Free(list, sizeof(TXmlNodeList));
        } else {
            // Held elsewhere: it stays, without this owner.
            list->OwnerDied();
            list->Release();
        }
    }
    // The attributes' destructors do not run: the array goes with them.
    if (TXmlAttrData* attrs = m_attrs) {
        for (TXmlAttrData *attr = attrs, *last = attrs + m_attrCount; attr != last; ++attr)
            EndValue(attr->Value, freed);
        FreeAttrArray(attrs, m_attrCapacity, freed);
    }
}

[[gnu::always_inline]] inline void TXmlElement::ReleaseOwnFields(TXmlPool::TFreeBatch& freed) noexcept
{
    if (TXmlValue* box = m_valueBox) {
        EndValue(*box, freed);
        freed.Free(box, sizeof(TXmlValue));
    }
}
[[gnu::always_inline]] inline void TXmlText::ReleaseOwnFields(TXmlPool::TFreeBatch& freed) noexcept
{
    EndValue(m_value, freed);
}
[[gnu::always_inline]] inline void TXmlCharacterData::ReleaseOwnFields() noexcept
{
    std::destroy_at(&m_text);
}
[[gnu::always_inline]] inline void TXmlProcessingInstruction::ReleaseOwnFields() noexcept
{
    std::destroy_at(&m_data);
}

// The items of a list left to visit, and the list's item array (or a reader's block),
// taken over.
struct TXmlNode::TReleaseRun {
    TXmlNode* const* Next = nullptr;
    TXmlNode* const* End = nullptr;
    TXmlNode* Owner = nullptr; // the list's owner, dying (null when told already)
    TXmlNode** Items = nullptr;
    size_t PoolBytes = 0; // the array's size when it is a pool block; 0 for the heap
    // A reader's single child (no array): Next and End come to point at it once the run
    // is the walk's current one, whose place does not move.
    TXmlNode* One = nullptr;

    bool Any() const noexcept { return Next != End || One; }
};

// The items of a list and its item array.
inline TXmlNode::TReleaseRun TXmlNode::ListRun(TXmlNodeList* list) noexcept
{
    TReleaseRun run;
    run.Next = list->m_items;
    run.End = list->m_items + list->m_count;
    run.Owner = list->m_owner;
    run.Items = list->m_items;
    run.PoolBytes = list->ItemsPoolBytes();
    return run;
}

// The children a reader left in a dying node (in it or in a block), taken over: the node
// keeps none, and a block goes with its items. An empty block stays for the node's
// ReleaseNodeFields.
inline TXmlNode::TReleaseRun TXmlNode::TakeReaderChildren(TXmlNode* node) noexcept
{
    TReleaseRun run;
    run.Owner = node;
    if (node->m_childForm == kChildSingle) {
        run.One = node->m_children.Single;
    } else if (TXmlChildBlock* block = node->m_children.Block; block->Count > 0) {
        run.Next = block->Items();
        run.End = block->Items() + block->Count;
        run.Items = reinterpret_cast<TXmlNode**>(block);
        run.PoolBytes = TXmlChildBlock::Bytes(block->Count);
    } else {
        return run;
    }
    node->m_children.List = nullptr;
    node->m_childForm = kChildList;
    return run;
}

// A list that stays after its items were taken: empty, without an array.
inline void TXmlNode::LeaveListEmpty(TXmlNodeList* list) noexcept
{
    list->m_items = nullptr;
    list->m_count = 0;
    list->m_capacity = 0;
    list->m_itemsPooled = false;
}

TXmlNode::~TXmlNode()
{
    if (m_nameTable->TreeDocument() == this)
        m_nameTable->DropTree(); // or node by node below
    else
        m_nameTable->TouchTree();
    if (m_childForm != kChildList) {
        if (const TReleaseRun run = TakeReaderChildren(this); run.Any())
            ReleaseRuns(run);
    } else if (TXmlNodeList* list = m_children.List; list && list->m_count > 0 && list->IsSole()) {
        // A client may still hold the list: it must not reach this node any more.
        list->OwnerDied();
        ReleaseSubtree(list); // leaves the list empty
    }
    {
        TXmlPool::TFreeBatch freed;
        ReleaseNodeFields(freed, false);
    } // the pages counted first: the last reference to a table takes its pool along
    if (!m_tableHandedOver)
        m_nameTable->Release();
}

TXmlElement::~TXmlElement()
{
    TXmlPool::TFreeBatch freed;
    ReleaseOwnFields(freed);
}

TXmlText::~TXmlText()
{
    TXmlPool::TFreeBatch freed;
    ReleaseOwnFields(freed);
}

TXmlCharacterData::~TXmlCharacterData()
{
    ReleaseOwnFields();
}

TXmlProcessingInstruction::~TXmlProcessingInstruction()
{
    ReleaseOwnFields();
}

// Frees the items of a dying node's list without recursing once per level, so that a
// tree of any depth can go. The walk goes depth first in document order, which is the
// order the nodes were made in and so the order of their memory. Every node that dies
// here (its last reference is the one being dropped) hands the items of its own list,
// when nobody else holds that list, to the walk, which takes the list's item array
// over; the node then dies with an empty list. A node that lives on loses its parent,
// which is dying. Lists with items left to visit wait on a stack; the current list does
// not wait when its last item is taken, so that a chain of any length takes no room.
// The dying nodes' references to their name table are dropped in runs (an atomic update
// per node would stall the walk).
//
// A dying node of the library's own element, text, CDATA, comment and processing
// instruction classes is taken apart here rather than by its destructors, which would
// do the same through a chain of calls that rewrites its interface pointers at every
// level: the release steps its destructors call (ReleaseNodeFields and its class's
// ReleaseOwnFields, chosen by its type code), then its block. The pool blocks come free
// in runs of the same page, and a run updates its page's count once. Documents and
// classes derived from the library's die through their destructors.
//
// The walk reads the nodes, lists and attribute arrays, not the string payloads between
// them, and reads ahead (ReadAheadOfNode).
//
// A reader's children (a TXmlChildBlock, or a single child) are walked the same way, a
// block taking the place of a list's item array.
void TXmlNode::ReleaseSubtree(TXmlNodeList* list) noexcept
{
    TReleaseRun first;
    if (list->m_count > 0) { // told already that their owner dies
        first = ListRun(list);
        LeaveListEmpty(list);
    }
    ReleaseRuns(first);
}

void TXmlNode::ReleaseRuns(TReleaseRun first) noexcept
{
    using TRun = TReleaseRun;
    // The walk's state is in locals that nothing outside the loop sees, so that it can
    // stay in registers; the rare cases give their blocks back the plain way.
    TXmlPool::TFreeBatch freed;
    TXmlNameTable* table = nullptr; // the name table references to drop, in runs
    uint32_t tableRefs = 0;
    bool readAhead = false; // (ReadAheadOfNode) set for each name table the walk meets
    TRun run = first;
    // A single child's run, made current: its item is in the run.
    auto makeCurrent = [&run]() noexcept {
        if (run.One) {
            run.Next = &run.One;
            run.End = &run.One + 1;
        }
    };
    makeCurrent();
    std::vector<TRun> waiting;
    for (;;) {
        if (run.Next == run.End) {
            // The list is done: its array goes.
            TXmlNodeList::FreeItemArray(run.Items, run.PoolBytes, freed);
            if (waiting.empty())
                break;
            run = waiting.back();
            waiting.pop_back();
        }
        TXmlNode* node = *run.Next++;
        if (readAhead)
            ReadAheadOfNode<6>(node);

        if (!node->IsSole()) [[unlikely]] {
            if (run.Owner && node->m_parent == run.Owner)
                node->m_parent = nullptr;
            node->Release();
            continue;
        }
        if (node->m_nameTable != table) {
            if (tableRefs)
                table->ReleaseMany(tableRefs);
            table = node->m_nameTable;
            table->TouchTree(); // a node of its tree may die here
            tableRefs = 0;
            readAhead = WalkReadsAhead(*table);
        }
        ++tableRefs;

        TRun taken; // the items of the node's list, when the list dies with the node
        TXmlNodeList* children = nullptr;
        if (node->m_childForm != kChildList) {
            taken = TakeReaderChildren(node);
        } else {
            children = node->m_children.List;
            if (children && children->IsSole() && children->m_count > 0)
                taken = ListRun(children);
        }
        const uint8_t type = node->m_nodeType;
        static_assert(kXmlElementNode == 1 && kXmlCommentNode == 5 && kXmlOtherNode == 0 && kXmlDocumentNode == 6);
        if (type < kXmlElementNode || type > kXmlCommentNode) [[unlikely]] {
            // Through the destructors, the list left to them empty.
            if (taken.Any() && children)
                LeaveListEmpty(children);
            node->m_tableHandedOver = true;
            node->ReleaseSole();
        } else {
            node->ReleaseNodeFields(freed, taken.Any());
            // Elements first: they are most of any tree.
            size_t size;
            if (type == kXmlElementNode) {
                static_cast<TXmlElement*>(node)->ReleaseOwnFields(freed);
                size = sizeof(TXmlElement);
            } else if (type == kXmlTextNode) {
                static_cast<TXmlText*>(node)->ReleaseOwnFields(freed);
                size = sizeof(TXmlText);
            } else if (type == kXmlCDATANode) {
                static_cast<TXmlCDATASection*>(node)->ReleaseOwnFields();
                size = sizeof(TXmlCDATASection);
            } else if (type == kXmlCommentNode) {
                static_cast<TXmlComment*>(node)->ReleaseOwnFields();
                size = sizeof(TXmlComment);
            } else {
                static_cast<TXmlProcessingInstruction*>(node)->ReleaseOwnFields();
                size = sizeof(TXmlProcessingInstruction);
            }
            freed.Free(node, size);
        }

        if (taken.Any()) {
            // The node's items come next; the rest of the current list waits.
            if (run.Next != run.End) {
                try {
                    waiting.push_back(run);
                } catch (...) {
                    // No room to wait: these items go the plain way.
                    auto release = [&taken](TXmlNode* item) noexcept {
                        if (taken.Owner && item->m_parent == taken.Owner && item->RefCount() > 1)
                            item->m_parent = nullptr;
                        item->Release();
                    };
                    if (taken.One)
                        release(taken.One);
                    for (TXmlNode* const* item = taken.Next; item != taken.End; ++item)
                        release(*item);
                    TXmlNodeList::FreeItemArray(taken.Items, taken.PoolBytes, freed);
                    continue;
                }
            } else {
                TXmlNodeList::FreeItemArray(run.Items, run.PoolBytes, freed);
            }
            run = taken;
            makeCurrent();
        }
    }
    freed.Flush(); // the pages first: the last reference to a table takes its pool along
    if (tableRefs)
        table->ReleaseMany(tableRefs);
}

// ---- A reader's tree, freed at once ----------------------------------------------

void TXmlNameTable::NoteHeapPart(TXmlNode* node) noexcept
{
    if (!m_treeLoading || node->IsDocumentObject() || (!m_treeHeapParts.empty() && m_treeHeapParts.back() == node))
        return;
    try {
        m_treeHeapParts.push_back(node);
    } catch (...) {
        TouchTree(); // not noted: the tree goes node by node
    }
}

void TXmlNameTable::BeginTree(TXmlNode* document) noexcept
{
    m_treeHeapParts.clear();
    m_treeNodes = 0;
    m_treeLoading = true;
    m_treeDocument.store(document, std::memory_order_relaxed);
    m_pool.BeginTree();
}

void TXmlNameTable::EndTree() noexcept
{
    m_treeLoading = false;
    m_pool.EndTree();
}

bool TXmlNameTable::DropTree() noexcept
{
    TXmlNode* document = TreeDocument();
    TouchTree();
    if (document->ChildList() && !document->ChildList()->IsSole())
        return false;
    for (TXmlNode* node : m_treeHeapParts)
        node->ReleaseHeapParts();
    m_treeHeapParts.clear();
    if (TXmlNodeList* list = document->ChildList()) {
        // Its items are the tree's top; a pool item array was made in the tree's pages.
        list->m_count = 0;
        if (list->m_itemsPooled) {
            list->m_items = nullptr;
            list->m_capacity = 0;
            list->m_itemsPooled = false;
        }
    }
    m_pool.DropTree();
    // The document holds a reference too: the table stays.
    if (uint32_t refs = std::exchange(m_treeNodes, 0))
        ReleaseMany(refs);
    return true;
}

void TXmlNode::ReleaseHeapParts() noexcept
{
    // A value ends with its heap payload; a pool payload goes with the pages.
    auto endValue = [](TXmlValue& value) noexcept {
        value.EndLeavingPooledBlock();
        ::new (&value) TXmlValue();
    };
    if (TXmlNodeList* list = ChildList(); list && !list->m_itemsPooled && list->m_items) {
        std::free(list->m_items);
        list->m_items = nullptr;
        list->m_count = list->m_capacity = 0;
    }
    if (m_attrs) {
        for (int32_t i = 0; i < m_attrCount; ++i)
            endValue(m_attrs[i].Value);
        if (!TXmlPool::Fits(sizeof(TXmlAttrData) * static_cast<size_t>(m_attrCapacity))) {
            ::operator delete(m_attrs);
            m_attrs = nullptr;
            m_attrCount = m_attrCapacity = 0;
        }
    }
    switch (m_nodeType) {
    case kXmlElementNode:
        if (TXmlValue* box = static_cast<TXmlElement*>(this)->m_valueBox)
            endValue(*box); // the box goes with the pages
        break;
    case kXmlTextNode:
        endValue(static_cast<TXmlText*>(this)->Value());
        break;
    case kXmlCDATANode:
    case kXmlCommentNode:
        std::string().swap(static_cast<TXmlCharacterData*>(this)->Text());
        break;
    case kXmlProcessingInstructionNode:
        std::string().swap(static_cast<TXmlProcessingInstruction*>(this)->Data());
        break;
    default:
        break;
    }
}

TXmlNode* TXmlNode::FromInterface(IXmlNode* node)
{
    if (!node)
        return nullptr;
    TXmlBase* target = node->TargetObject();
    TXmlNode* object = target ? target->AsNodeObject() : nullptr;
    if (!object)
        RaiseXmlError("Invalid class typecast");
    return object;
}

// A node argument that may not be null.
static TXmlNode* RequiredNode(IXmlNode* node, const char* operation)
{
    TXmlNode* object = TXmlNode::FromInterface(node);
    if (!object)
        RaiseXmlError(fmt::format("{}: the node is null", operation));
    return object;
}

TXmlDocument* TXmlNode::OwnerDocumentObject() const noexcept
{
    for (const TXmlNode* p = this; p; p = p->m_parent)
        if (p->m_isDocument)
            return static_cast<TXmlDocument*>(const_cast<TXmlNode*>(p));
    return nullptr;
}

bool TXmlNode::KeepsWhitespace() const noexcept
{
    const TXmlDocument* document = OwnerDocumentObject();
    return document ? document->KeepWhitespace() : DefaultKeepWhitespace;
}

TXmlNodeList* TXmlNode::ObtainChildList()
{
    if (m_childForm != kChildList) {
        // A reader's children move into a list object, which takes over their references.
        const std::span<TXmlNode* const> children = Children();
        if (!m_isDocument && !m_nameTable->TreeLoading())
            m_nameTable->TouchTree();
        TXmlRef<TXmlNodeList> list = TXmlNodeList::Create(m_nameTable, this);
        list->Reserve(static_cast<int32_t>(children.size()));
        if (!children.empty())
            std::memcpy(list->m_items, children.data(), sizeof(TXmlNode*) * children.size());
        list->m_count = static_cast<int32_t>(children.size());
        if (m_childForm == kChildBlock)
            TXmlPool::Free(m_children.Block, TXmlChildBlock::Bytes(children.size()));
        m_children.List = list.leak();
        m_childForm = kChildList;
    } else if (!m_children.List) {
        // A list made for a node of a read tree lies outside the tree's pages.
        if (!m_isDocument && !m_nameTable->TreeLoading())
            m_nameTable->TouchTree();
        m_children.List = TXmlNodeList::Create(m_nameTable, this).leak();
    }
    return m_children.List;
}

void TXmlNode::SetNodeNameHandle(TNameHandle) {}

void TXmlNode::ReserveAttrs(int32_t capacity)
{
    if (capacity <= m_attrCapacity)
        return;
    const size_t bytes = sizeof(TXmlAttrData) * static_cast<size_t>(capacity);
    auto* attrs = static_cast<TXmlAttrData*>(TXmlPool::Fits(bytes) ? m_nameTable->Pool().Allocate(bytes)
                                                                    : ::operator new(bytes));
    if (!TXmlPool::Fits(bytes) && m_nameTable->TreeLoading())
        m_nameTable->NoteHeapPart(this);
    for (int32_t i = 0; i < m_attrCount; ++i) {
        new (&attrs[i]) TXmlAttrData{m_attrs[i].Name, std::move(m_attrs[i].Value)};
        m_attrs[i].~TXmlAttrData();
    }
    {
        TXmlPool::TFreeBatch freed;
        FreeAttrArray(m_attrs, m_attrCapacity, freed);
    }
    m_attrs = attrs;
    m_attrCapacity = capacity;
}

TXmlAttrData* TXmlNode::FindAttr(TNameHandle nameHandle) const noexcept
{
    for (int32_t i = 0; i < m_attrCount; ++i)
        if (m_attrs[i].Name == nameHandle)
            return &m_attrs[i];
    return nullptr;
}

TXmlAttrData& TXmlNode::ObtainAttr(TNameHandle nameHandle)
{
    if (TXmlAttrData* entry = FindAttr(nameHandle))
        return *entry;
    return AppendAttr(nameHandle);
}

TXmlAttrData* TXmlNode::FindAttrByName(std::string_view name)
{
    return FindAttr(m_nameTable->Intern(name));
}

TXmlNode* TXmlNode::FindChild(TNameHandle nameHandle)
{
    for (TXmlNode* child : Children())
        if (child->NodeNameHandle() == nameHandle)
            return child;
    return nullptr;
}

TXmlElement* TXmlNode::FindChildElementByHandle(TNameHandle nameHandle)
{
    for (TXmlNode* child : *ObtainChildList())
        if (child->m_nodeType == kXmlElementNode && static_cast<TXmlElement*>(child)->Name() == nameHandle)
            return static_cast<TXmlElement*>(child);
    return nullptr;
}

void TXmlNode::MoveToNameTable(TXmlNameTable* table)
{
    if (table == m_nameTable)
        return;
    m_nameTable->TouchTree();
    table->TouchTree();
    SetNodeNameHandle(table->Intern(HandleText(NodeNameHandle())));
    for (int32_t i = 0; i < m_attrCount; ++i)
        m_attrs[i].Name = table->Intern(HandleText(m_attrs[i].Name));
    for (TXmlNode* child : Children())
        child->MoveToNameTable(table);
    table->AddRef();
    m_nameTable->Release();
    m_nameTable = table;
}

void TXmlNode::CopyAttrsFrom(const TXmlNode& source)
{
    ReserveAttrs(source.m_attrCount);
    for (int32_t i = 0; i < source.m_attrCount; ++i)
        AppendAttr(source.m_attrs[i].Name).Value = source.m_attrs[i].Value;
}

void TXmlNode::CopyChildrenFrom(TXmlNode& source)
{
    if (!source.m_children.List)
        return;
    const std::span<TXmlNode* const> children = source.Children();
    TXmlNodeList* list = TXmlNode::ObtainChildList();
    list->Reserve(list->Count() + static_cast<int32_t>(children.size()));
    for (TXmlNode* child : children)
        list->Append(child->CloneNodeObject(true).get());
}

std::string TXmlNode::JoinedChildText()
{
    std::string text;
    for (TXmlNode* child : Children()) {
        if (child->m_nodeType != kXmlTextNode && child->m_nodeType != kXmlCDATANode)
            continue;
        std::string part = child->GetText();
        if (part.empty())
            continue;
        if (!text.empty())
            text += ' ';
        text += part;
    }
    return text;
}

void TXmlNode::RemoveTextChildren()
{
    TXmlNodeList* list = ExistingChildList();
    if (!list)
        return;
    for (int32_t i = list->Count() - 1; i >= 0; --i) {
        uint8_t type = list->Item(i)->m_nodeType;
        if (type == kXmlTextNode || type == kXmlCDATANode)
            list->Delete(i);
    }
}

// ===================================================================================
// TXmlNode: the node interface
// ===================================================================================

TXmlRef<IXmlNameTable> TXmlNode::GetNameTable()
{
    return TXmlRef<IXmlNameTable>(m_nameTable);
}

std::string TXmlNode::GetNodeName()
{
    return std::string(HandleText(NodeNameHandle()));
}

uint16_t TXmlNode::ValueKind()
{
    return varString;
}

TXmlValue TXmlNode::GetValue()
{
    return TXmlValue::String(GetText());
}

void TXmlNode::SetValue(const TXmlValue& value)
{
    SetText(VarToText(value));
}

std::string TXmlNode::AsXmlText()
{
    std::string out;
    WriteXmlText(out);
    return out;
}

TXmlRef<IXmlNode> TXmlNode::CloneNode(bool deep)
{
    return CloneNodeObject(deep);
}

TXmlRef<IXmlNode> TXmlNode::GetParentNode()
{
    return TXmlRef<IXmlNode>(m_parent);
}

TXmlRef<IXmlDocument> TXmlNode::GetOwnerDocument()
{
    return TXmlRef<IXmlDocument>(OwnerDocumentObject());
}

TXmlRef<IXmlNodeList> TXmlNode::GetChildNodes()
{
    return TXmlRef<IXmlNodeList>(ObtainChildList());
}

void TXmlNode::AppendChild(IXmlNode* child)
{
    TXmlNode* node = RequiredNode(child, "AppendChild");
    ObtainChildList()->Append(node);
}

void TXmlNode::InsertBefore(IXmlNode* child, IXmlNode* before)
{
    TXmlNode* node = RequiredNode(child, "InsertBefore");
    TXmlNode* next = FromInterface(before);
    TXmlNodeList* list = ObtainChildList();
    list->Insert(node, next ? list->IndexOf(next) : -1);
}

void TXmlNode::ReplaceChild(IXmlNode* newChild, IXmlNode* oldChild)
{
    TXmlNode* node = RequiredNode(newChild, "ReplaceChild");
    TXmlNode* old = RequiredNode(oldChild, "ReplaceChild");
    TXmlNodeList* list = ObtainChildList();
    int32_t index = list->IndexOf(old);
    if (index >= 0)
        list->Put(index, node);
}

int32_t TXmlNode::RemoveChild(IXmlNode* child)
{
    TXmlNode* node = RequiredNode(child, "RemoveChild");
    return ObtainChildList()->Remove(node);
}

TXmlRef<IXmlElement> TXmlNode::AddChildElement(TNameHandle nameHandle)
{
    TXmlRef<TXmlElement> element = TXmlElement::Create(m_nameTable, nameHandle);
    ObtainChildList()->Append(element.get());
    return element;
}

TXmlRef<IXmlElement> TXmlNode::AddChildElement(std::string_view name)
{
    return AddChildElement(m_nameTable->Intern(name));
}

TXmlRef<IXmlText> TXmlNode::AddText(std::string_view text)
{
    TXmlRef<TXmlText> node = TXmlText::Create(m_nameTable, TXmlValue::String(text, m_nameTable->Pool()));
    ObtainChildList()->Append(node.get());
    return node;
}

TXmlRef<IXmlCDATASection> TXmlNode::AddCDATA(std::string_view text)
{
    TXmlRef<TXmlCDATASection> node = TXmlCDATASection::Create(m_nameTable, text);
    ObtainChildList()->Append(node.get());
    return node;
}

TXmlRef<IXmlComment> TXmlNode::AddComment(std::string_view text)
{
    TXmlRef<TXmlComment> node = TXmlComment::Create(m_nameTable, text);
    ObtainChildList()->Append(node.get());
    return node;
}

TXmlRef<IXmlProcessingInstruction> TXmlNode::AddProcessingInstruction(TNameHandle targetHandle, std::string_view data)
{
    TXmlRef<TXmlProcessingInstruction> node = TXmlProcessingInstruction::Create(m_nameTable, targetHandle, data);
    ObtainChildList()->Append(node.get());
    return node;
}

TXmlRef<IXmlProcessingInstruction> TXmlNode::AddProcessingInstruction(std::string_view target, std::string_view data)
{
    return AddProcessingInstruction(m_nameTable->Intern(target), data);
}

std::string TXmlNode::ReadChildText(std::string_view name, std::string_view defaultText)
{
    return ReadChildText(m_nameTable->Intern(name), defaultText);
}

std::string TXmlNode::ReadChildText(TNameHandle nameHandle, std::string_view defaultText)
{
    TXmlNode* child = FindChild(nameHandle);
    return child ? child->GetText() : std::string(defaultText);
}

void TXmlNode::WriteChildText(std::string_view name, std::string_view text)
{
    WriteChildText(m_nameTable->Intern(name), text);
}

void TXmlNode::WriteChildText(TNameHandle nameHandle, std::string_view text)
{
    m_nameTable->TouchTree(); // a node below changes
    std::string copy(text);
    TXmlNode* child = FindChild(nameHandle);
    if (!child) {
        TXmlRef<TXmlElement> element = TXmlElement::Create(m_nameTable, nameHandle);
        child = ObtainChildList()->Append(element.get());
    }
    child->SetText(copy);
}

TXmlRef<IXmlNode> TXmlNode::RequireChild(TNameHandle nameHandle)
{
    TXmlNode* child = FindChild(nameHandle);
    if (!child)
        RaiseXmlError(fmt::format("Error: Child node \"{}\" not found", HandleText(nameHandle)));
    return TXmlRef<IXmlNode>(child);
}

TXmlRef<IXmlNode> TXmlNode::RequireChild(std::string_view name)
{
    return RequireChild(m_nameTable->Intern(name));
}

TXmlRef<IXmlNode> TXmlNode::FindOrAddChild(TNameHandle nameHandle)
{
    if (TXmlNode* child = FindChild(nameHandle))
        return TXmlRef<IXmlNode>(child);
    return AddChildElement(nameHandle);
}

TXmlRef<IXmlNode> TXmlNode::FindOrAddChild(std::string_view name)
{
    return FindOrAddChild(m_nameTable->Intern(name));
}

void TXmlNode::ClearChildren()
{
    if (TXmlNodeList* list = ExistingChildList())
        list->Clear();
}

static constexpr const char* kPathNotSupported = "This feature is not supported by ZorXml";

// The element at a name or a backslash-separated path below `node`; null when a step
// finds nothing.
static TXmlNode* FindElementAtPath(TXmlNode* node, std::string_view path)
{
    for (;;) {
        if (IsNameText(path))
            return node->FindChildElementByHandle(node->NameTable()->Intern(path));
        size_t slash = path.find('\\');
        if (slash == std::string_view::npos)
            RaiseXmlError(kPathNotSupported);
        node = FindElementAtPath(node, path.substr(0, slash));
        if (!node)
            return nullptr;
        path = path.substr(slash + 1);
    }
}

TXmlRef<IXmlNode> TXmlNode::FindChildElement(std::string_view path)
{
    return TXmlRef<IXmlNode>(FindElementAtPath(this, path));
}

TXmlRef<IXmlNodeList> TXmlNode::FindChildElements(std::string_view path)
{
    if (IsNameText(path)) {
        TNameHandle name = m_nameTable->Intern(path);
        TXmlRef<TXmlNodeList> found = TXmlNodeList::Create(m_nameTable);
        for (TXmlNode* child : *ObtainChildList())
            if (child->m_nodeType == kXmlElementNode && static_cast<TXmlElement*>(child)->Name() == name)
                found->Append(child);
        return found;
    }
    size_t slash = path.find('\\');
    if (slash == std::string_view::npos)
        RaiseXmlError(kPathNotSupported);
    TXmlNode* first = FindElementAtPath(this, path.substr(0, slash));
    if (!first)
        return nullptr;
    return first->FindChildElements(path.substr(slash + 1));
}

std::string TXmlNode::PathFromRoot()
{
    if (!m_parent)
        return {};
    std::string path(HandleText(NodeNameHandle()));
    for (TXmlNode* p = m_parent; p && p->m_nodeType != kXmlDocumentNode; p = p->m_parent) {
        std::string_view name = HandleText(p->NodeNameHandle());
        path.insert(0, 1, '\\');
        path.insert(0, name);
    }
    return path;
}

TXmlRef<IXmlElement> TXmlNode::FindElementByAttr(std::string_view elementName, std::string_view attrName,
                                                 const TXmlValue& attrValue)
{
    TNameHandle element = m_nameTable->Intern(elementName);
    TNameHandle attr = m_nameTable->Intern(attrName);
    for (TXmlNode* child : Children()) {
        if (child->m_nodeType != kXmlElementNode || static_cast<TXmlElement*>(child)->Name() != element)
            continue;
        const TXmlAttrData* entry = child->FindAttr(attr);
        if (entry && VarEquals(entry->Value, attrValue))
            return child->AsElement();
    }
    return nullptr;
}

// ---- Attributes ----------------------------------------------------------------------

TNameHandle TXmlNode::AttrNameHandleAt(int32_t index)
{
    if (index < 0 || index >= m_attrCount)
        RaiseXmlError("Error obtaining the attribute: Index out of range");
    return m_attrs[index].Name;
}

std::string TXmlNode::AttrNameAt(int32_t index)
{
    return std::string(HandleText(AttrNameHandleAt(index)));
}

void TXmlNode::DeleteAttr(std::string_view name)
{
    DeleteAttr(m_nameTable->Intern(name));
}

void TXmlNode::DeleteAttr(TNameHandle nameHandle)
{
    TXmlAttrData* entry = FindAttr(nameHandle);
    if (!entry)
        return;
    for (TXmlAttrData* last = m_attrs + m_attrCount - 1; entry < last; ++entry) {
        entry->Name = entry[1].Name;
        entry->Value = std::move(entry[1].Value);
    }
    entry->~TXmlAttrData();
    --m_attrCount;
}

void TXmlNode::ClearAttrs()
{
    int32_t count = m_attrCount;
    m_attrCount = 0;
    for (int32_t i = 0; i < count; ++i)
        m_attrs[i].~TXmlAttrData();
}

bool TXmlNode::HasAttr(TNameHandle nameHandle)
{
    return FindAttr(nameHandle) != nullptr;
}

bool TXmlNode::HasAttr(std::string_view name)
{
    return FindAttrByName(name) != nullptr;
}

uint16_t TXmlNode::AttrKind(TNameHandle nameHandle)
{
    const TXmlAttrData* entry = FindAttr(nameHandle);
    return entry ? entry->Value.Kind() : static_cast<uint16_t>(varString);
}

uint16_t TXmlNode::AttrKind(std::string_view name)
{
    return AttrKind(m_nameTable->Intern(name));
}

TXmlValue TXmlNode::AttrValue(TNameHandle nameHandle, const TXmlValue& defaultValue)
{
    const TXmlAttrData* entry = FindAttr(nameHandle);
    return entry ? entry->Value : defaultValue;
}

TXmlValue TXmlNode::AttrValue(std::string_view name, const TXmlValue& defaultValue)
{
    return AttrValue(m_nameTable->Intern(name), defaultValue);
}

void TXmlNode::SetAttrValue(TNameHandle nameHandle, const TXmlValue& value)
{
    if (TXmlAttrData* entry = FindAttr(nameHandle)) {
        if (&entry->Value != &value)
            entry->Value = value;
        return;
    }
    TXmlValue copy(value); // `value` may live in the array that is about to grow
    AppendAttr(nameHandle).Value = std::move(copy);
}

void TXmlNode::SetAttrValue(std::string_view name, const TXmlValue& value)
{
    SetAttrValue(m_nameTable->Intern(name), value);
}

std::string TXmlNode::RequireAttrText(TNameHandle nameHandle)
{
    const TXmlAttrData* entry = FindAttr(nameHandle);
    if (!entry)
        RaiseXmlError(fmt::format("Attribute \"{}\" not assigned", HandleText(nameHandle)));
    return VarToText(entry->Value);
}

std::string TXmlNode::RequireAttrText(std::string_view name)
{
    return RequireAttrText(m_nameTable->Intern(name));
}

std::string TXmlNode::AttrText(TNameHandle nameHandle, std::string_view defaultText)
{
    const TXmlAttrData* entry = FindAttr(nameHandle);
    return entry ? VarToText(entry->Value) : std::string(defaultText);
}

std::string TXmlNode::AttrText(std::string_view name, std::string_view defaultText)
{
    return AttrText(m_nameTable->Intern(name), defaultText);
}

void TXmlNode::SetAttrText(TNameHandle nameHandle, std::string_view text)
{
    TXmlValue value = TXmlValue::String(text, m_nameTable->Pool());
    ObtainAttr(nameHandle).Value = std::move(value);
}

void TXmlNode::SetAttrText(std::string_view name, std::string_view text)
{
    SetAttrText(m_nameTable->Intern(name), text);
}

bool TXmlNode::AttrBool(TNameHandle nameHandle, bool defaultValue)
{
    const TXmlAttrData* entry = FindAttr(nameHandle);
    return entry ? VarToBool(entry->Value) : defaultValue;
}

bool TXmlNode::AttrBool(std::string_view name, bool defaultValue)
{
    return AttrBool(m_nameTable->Intern(name), defaultValue);
}

void TXmlNode::SetAttrBool(TNameHandle nameHandle, bool value)
{
    ObtainAttr(nameHandle).Value = TXmlValue::Boolean(value);
}

void TXmlNode::SetAttrBool(std::string_view name, bool value)
{
    SetAttrBool(m_nameTable->Intern(name), value);
}

int32_t TXmlNode::AttrInt(TNameHandle nameHandle, int32_t defaultValue)
{
    const TXmlAttrData* entry = FindAttr(nameHandle);
    return entry ? VarToInt(entry->Value) : defaultValue;
}

int32_t TXmlNode::AttrInt(std::string_view name, int32_t defaultValue)
{
    return AttrInt(m_nameTable->Intern(name), defaultValue);
}

void TXmlNode::SetAttrInt(TNameHandle nameHandle, int32_t value)
{
    ObtainAttr(nameHandle).Value = TXmlValue::Integer(value);
}

void TXmlNode::SetAttrInt(std::string_view name, int32_t value)
{
    SetAttrInt(m_nameTable->Intern(name), value);
}

double TXmlNode::AttrDateTime(TNameHandle nameHandle, double defaultValue)
{
    const TXmlAttrData* entry = FindAttr(nameHandle);
    if (!entry)
        return defaultValue;
    uint16_t kind = entry->Value.Kind();
    if (kind == varString || kind == varOleStr)
        return TextToDateTime(VarToText(entry->Value));
    return VarToDate(entry->Value);
}

double TXmlNode::AttrDateTime(std::string_view name, double defaultValue)
{
    return AttrDateTime(m_nameTable->Intern(name), defaultValue);
}

void TXmlNode::SetAttrDateTime(TNameHandle nameHandle, double value)
{
    ObtainAttr(nameHandle).Value = TXmlValue::Date(value);
}

void TXmlNode::SetAttrDateTime(std::string_view name, double value)
{
    SetAttrDateTime(m_nameTable->Intern(name), value);
}

double TXmlNode::AttrFloat(TNameHandle nameHandle, double defaultValue)
{
    const TXmlAttrData* entry = FindAttr(nameHandle);
    if (!entry)
        return defaultValue;
    if (IsNumericKind(entry->Value.Kind()))
        return VarToDouble(entry->Value);
    return TextToFloat(VarToText(entry->Value));
}

double TXmlNode::AttrFloat(std::string_view name, double defaultValue)
{
    return AttrFloat(m_nameTable->Intern(name), defaultValue);
}

void TXmlNode::SetAttrFloat(TNameHandle nameHandle, double value)
{
    ObtainAttr(nameHandle).Value = TXmlValue::Double(value);
}

void TXmlNode::SetAttrFloat(std::string_view name, double value)
{
    SetAttrFloat(m_nameTable->Intern(name), value);
}

int32_t TXmlNode::AttrHex(std::string_view name, int32_t defaultValue)
{
    return AttrHex(m_nameTable->Intern(name), defaultValue);
}

int32_t TXmlNode::AttrHex(TNameHandle nameHandle, int32_t defaultValue)
{
    const TXmlAttrData* entry = FindAttr(nameHandle);
    if (!entry)
        return defaultValue;
    TXmlValue joined = VarAdd(TXmlValue::String("$"), entry->Value);
    return StrToInt(VarToText(joined));
}

void TXmlNode::SetAttrHex(std::string_view name, int32_t value, int32_t digits)
{
    SetAttrHex(m_nameTable->Intern(name), value, digits);
}

void TXmlNode::SetAttrHex(TNameHandle nameHandle, int32_t value, int32_t digits)
{
    std::string text = fmt::format("{:0{}X}", static_cast<uint32_t>(value), digits > 0 ? digits : 0);
    SetAttrText(nameHandle, text);
}

void TXmlNode::RaiseEnumError(TNameHandle nameHandle, const std::vector<std::string>& values)
{
    std::string allowed;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i)
            allowed += "\r\n";
        allowed += values[i];
    }
    RaiseXmlError(fmt::format("Incorrect value of the attribute \"{}\" at element \"{}\".\r\nAllowed values are: \r\n{}",
                              HandleText(nameHandle), HandleText(NodeNameHandle()), allowed));
}

int32_t TXmlNode::AttrEnumIndex(std::string_view name, const std::vector<std::string>& values, int32_t defaultValue)
{
    return AttrEnumIndex(m_nameTable->Intern(name), values, defaultValue);
}

int32_t TXmlNode::AttrEnumIndex(TNameHandle nameHandle, const std::vector<std::string>& values, int32_t defaultValue)
{
    const TXmlAttrData* entry = FindAttr(nameHandle);
    if (!entry)
        return defaultValue;
    std::string text = VarToText(entry->Value);
    for (size_t i = 0; i < values.size(); ++i)
        if (EqualsIgnoringAsciiCase(text, values[i]))
            return static_cast<int32_t>(i);
    RaiseEnumError(nameHandle, values);
}

int32_t TXmlNode::RequireAttrEnumIndex(std::string_view name, const std::vector<std::string>& values)
{
    return RequireAttrEnumIndex(m_nameTable->Intern(name), values);
}

int32_t TXmlNode::RequireAttrEnumIndex(TNameHandle nameHandle, const std::vector<std::string>& values)
{
    if (!FindAttr(nameHandle))
        RaiseXmlError(fmt::format("Attribute \"{}\" not found", HandleText(nameHandle)));
    return AttrEnumIndex(nameHandle, values, 0);
}

TXmlValue TXmlNode::ValueAtPath(std::string_view path)
{
    if (path.empty())
        return GetValue();
    if (path[0] == '@')
        return AttrValue(path.substr(1), TXmlValue::String(""));
    if (TXmlNode* found = FindElementAtPath(this, path))
        return found->GetValue();
    return TXmlValue::String("");
}

void TXmlNode::SetValueAtPath(std::string_view path, const TXmlValue& value)
{
    m_nameTable->TouchTree(); // a node below changes
    if (path.empty())
        return SetValue(value);
    if (path[0] == '@')
        return SetAttrValue(path.substr(1), value);
    TXmlValue copy(value);
    TXmlNode* found = FindElementAtPath(this, path);
    if (!found) {
        TXmlRef<TXmlElement> element = TXmlElement::Create(m_nameTable, m_nameTable->Intern(path));
        found = ObtainChildList()->Append(element.get());
    }
    found->SetValue(copy);
}

// ===================================================================================
// TXmlElement
// ===================================================================================

TXmlRef<TXmlElement> TXmlElement::Create(TXmlNameTable* nameTable, TNameHandle name)
{
    auto* element = new (nameTable->Pool()) TXmlElement(nameTable, name);
    element->m_nodeType = kXmlElementNode;
    return AdoptXmlRef(element);
}

const TXmlValue TXmlElement::kNoStoredValue;

void TXmlElement::PutStoredValue(TXmlValue&& value)
{
    if (!m_valueBox) {
        if (!value.IsEmpty())
            m_valueBox = ::new (m_nameTable->Pool().Allocate(sizeof(TXmlValue))) TXmlValue(std::move(value));
        return;
    }
    *m_valueBox = std::move(value);
    if (m_valueBox->IsEmpty()) {
        std::destroy_at(m_valueBox);
        TXmlPool::Free(std::exchange(m_valueBox, nullptr), sizeof(TXmlValue));
    }
}

TXmlNodeList* TXmlElement::ObtainChildList()
{
    TXmlNodeList* list = TXmlNode::ObtainChildList();
    if (!StoredValue().IsEmptyOrNull()) {
        TXmlRef<TXmlText> text = TXmlText::Create(m_nameTable, StoredValue());
        list->Append(text.get());
        PutStoredValue(TXmlValue());
    }
    return list;
}

std::string TXmlElement::GetText()
{
    if (HasChildren())
        return JoinedChildText();
    return ValueToText(StoredValue());
}

void TXmlElement::SetText(std::string_view text)
{
    TXmlValue value = TXmlValue::String(text, m_nameTable->Pool());
    ClearChildren();
    PutStoredValue(std::move(value));
}

uint16_t TXmlElement::ValueKind()
{
    if (HasChildren() || StoredValue().IsEmpty())
        return varString;
    return StoredValue().Kind();
}

TXmlValue TXmlElement::GetValue()
{
    if (HasChildren())
        return TXmlValue::String(GetText());
    return StoredValue();
}

void TXmlElement::SetValue(const TXmlValue& value)
{
    TXmlValue copy(value);
    ClearChildren();
    PutStoredValue(std::move(copy));
}

void TXmlElement::SetTextAsCDATA(std::string_view text)
{
    std::string rest(text);
    ObtainChildList();
    RemoveTextChildren();
    // No section may hold "]]>": split after its first "]".
    std::string_view view(rest);
    for (;;) {
        size_t end = view.find("]]>");
        if (end == std::string_view::npos) {
            AddCDATA(view);
            break;
        }
        AddCDATA(view.substr(0, end + 1));
        view.remove_prefix(end + 1);
    }
}

void TXmlElement::SetTextAsBase64(const void* data, size_t size, int32_t maxLineLength)
{
    std::string text = Base64Encode(data, size, maxLineLength);
    ObtainChildList();
    RemoveTextChildren();
    AddText(text);
}

std::vector<uint8_t> TXmlElement::TextAsBytes()
{
    return Base64Decode(GetText());
}

TXmlRef<TXmlNode> TXmlElement::CloneNodeObject(bool deep)
{
    TXmlRef<TXmlElement> copy = Create(m_nameTable, m_name);
    copy->PutStoredValue(TXmlValue(StoredValue()));
    copy->CopyAttrsFrom(*this);
    if (deep)
        copy->CopyChildrenFrom(*this);
    return copy;
}

// ===================================================================================
// Text, CDATA section, comment, processing instruction
// ===================================================================================

std::string TXmlCharacterData::GetText()
{
    if (KeepsWhitespace())
        return m_text;
    return std::string(TrimBlankBytes(m_text));
}

TXmlRef<TXmlText> TXmlText::Create(TXmlNameTable* nameTable, TXmlValue value)
{
    auto* node = new (nameTable->Pool()) TXmlText(nameTable, std::move(value));
    node->m_nodeType = kXmlTextNode;
    return AdoptXmlRef(node);
}

TNameHandle TXmlText::NodeNameHandle()
{
    return m_nameTable->TextName();
}

std::string TXmlText::GetText()
{
    std::string text = ValueToText(m_value);
    if (KeepsWhitespace())
        return text;
    std::string_view trimmed = TrimBlankBytes(text);
    if (trimmed.size() == text.size())
        return text;
    return std::string(trimmed);
}

TXmlRef<TXmlNode> TXmlText::CloneNodeObject(bool)
{
    return Create(m_nameTable, m_value);
}

TXmlRef<TXmlCDATASection> TXmlCDATASection::Create(TXmlNameTable* nameTable, std::string_view text)
{
    auto* node = new (nameTable->Pool()) TXmlCDATASection(nameTable, text);
    node->m_nodeType = kXmlCDATANode;
    return AdoptXmlRef(node);
}

TNameHandle TXmlCDATASection::NodeNameHandle()
{
    return m_nameTable->CDATASectionName();
}

TXmlRef<TXmlNode> TXmlCDATASection::CloneNodeObject(bool)
{
    return Create(m_nameTable, m_text);
}

TXmlRef<TXmlComment> TXmlComment::Create(TXmlNameTable* nameTable, std::string_view text)
{
    auto* node = new (nameTable->Pool()) TXmlComment(nameTable, text);
    node->m_nodeType = kXmlCommentNode;
    return AdoptXmlRef(node);
}

TNameHandle TXmlComment::NodeNameHandle()
{
    return m_nameTable->CommentName();
}

TXmlRef<TXmlNode> TXmlComment::CloneNodeObject(bool)
{
    return Create(m_nameTable, m_text);
}

TXmlRef<TXmlProcessingInstruction> TXmlProcessingInstruction::Create(TXmlNameTable* nameTable, TNameHandle target,
                                                                     std::string_view data)
{
    auto* node = new (nameTable->Pool()) TXmlProcessingInstruction(nameTable, target, data);
    node->m_nodeType = kXmlProcessingInstructionNode;
    return AdoptXmlRef(node);
}

TXmlRef<TXmlNode> TXmlProcessingInstruction::CloneNodeObject(bool)
{
    TXmlRef<TXmlProcessingInstruction> copy = Create(m_nameTable, m_target, m_data);
    copy->CopyAttrsFrom(*this);
    return copy;
}

// ===================================================================================
// TXmlDocument: the node side (its own operations live with loading and saving)
// ===================================================================================

TXmlRef<TXmlDocument> TXmlDocument::Create(TXmlNameTable* nameTable)
{
    TXmlRef<TXmlNameTable> table = nameTable ? TXmlRef<TXmlNameTable>(nameTable) : TXmlNameTable::Create();
    auto* document = new (table->Pool()) TXmlDocument(table.get());
    document->m_nodeType = kXmlDocumentNode;
    return AdoptXmlRef(document);
}

TNameHandle TXmlDocument::NodeNameHandle()
{
    return m_nameTable->DocumentName();
}

std::string TXmlDocument::GetText()
{
    return JoinedChildText();
}

void TXmlDocument::SetText(std::string_view text)
{
    TXmlRef<TXmlText> node = TXmlText::Create(m_nameTable, TXmlValue::String(text, m_nameTable->Pool()));
    TXmlNodeList* list = ObtainChildList();
    list->Clear();
    list->Insert(node.get(), 0);
}

TXmlRef<TXmlNode> TXmlDocument::CloneNodeObject(bool deep)
{
    TXmlRef<TXmlDocument> copy = Create(m_nameTable);
    if (deep)
        copy->CopyChildrenFrom(*this);
    return copy;
}

void TXmlDocument::ClearContent() noexcept
{
    if (m_nameTable->TreeDocument() == this)
        m_nameTable->DropTree(); // or node by node below
    if (TXmlNodeList* list = ChildList()) // a document's children are never in a reader's block
        list->Clear();
    ClearAttrs();
}

} // namespace zorxml
