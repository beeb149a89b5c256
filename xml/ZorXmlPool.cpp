#include "ZorXmlPool.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace zorxml {

static_assert((TXmlPool::kPageSize & (TXmlPool::kPageSize - 1)) == 0);
static_assert(TXmlPool::kMaxBlockSize * 4 <= TXmlPool::kPageSize);

namespace {

// Empty pages each thread keeps for the next pools it fills: a program that reads one
// small document after another takes its pages from here instead of making aligned heap
// blocks, which are slow to make and to give back, for every document. A few pages at
// most, freed when the thread ends; a page freed after that goes to the heap.
class TPageCache {
public:
    static constexpr int kCapacity = 8;

    TPageCache() noexcept = default;
    TPageCache(const TPageCache&) = delete;
    TPageCache& operator=(const TPageCache&) = delete;
    ~TPageCache()
    {
        while (m_count > 0) {
            void* page = m_pages[--m_count];
            ZORXML_UNPOISON(page, TXmlPool::kPageSize - TXmlPool::kPageTail);
            std::free(page);
        }
        t_gone = true;
    }

    void* Take() noexcept { return m_count > 0 ? m_pages[--m_count] : nullptr; }
    bool Keep(void* page) noexcept
    {
        if (m_count == kCapacity)
            return false;
        m_pages[m_count++] = page;
        return true;
    }

    // The calling thread's cache; null once it is gone (thread objects that die after it
    // free their pages to the heap).
    static TPageCache* Current() noexcept
    {
        if (t_gone)
            return nullptr;
        thread_local TPageCache cache;
        return &cache;
    }

private:
    static thread_local bool t_gone; // trivial: readable for the whole life of the thread

    void* m_pages[kCapacity];
    int m_count = 0;
};

thread_local bool TPageCache::t_gone = false;

} // namespace

TXmlPool& TXmlPool::ThreadPool()
{
    TPageCache::Current(); // made first, so that it goes after the thread's pool
    thread_local TXmlPool pool;
    return pool;
}

void TXmlPool::ThrowTooLarge()
{
    throw std::bad_alloc();
}

TXmlPool::~TXmlPool()
{
    if (m_current) {
        if (m_current->Live == 0)
            ReleasePage(m_current);
        else
            m_current->Owner = nullptr;
    }
    for (TPage* page = m_full; page;) {
        TPage* next = page->Next;
        page->Owner = nullptr;
        page->Prev = page->Next = nullptr;
        page = next;
    }
    if (m_spare)
        ReleasePage(m_spare);
    DropSlab(m_slab);
}

struct TXmlPool::TSlab {
    void* Memory;
    uint32_t Refs;  // its pages alive, and the pool cutting from it
    uint32_t Pages; // its size
    bool Fresh;     // its memory came new from the system (see FaultIn)
};

namespace {

// A large tree's memory is new to the process: each of its 4 KiB pages would cost a fault
// when first written. The pages of a run are asked for a few at a time, ahead of their
// use, in one call each (which costs less than the faults), but only when the run's
// memory is not there yet (a heap reusing its memory for the next tree would only pay
// for the calls). A kernel without the call leaves the faults.
constexpr size_t kFaultInPages = 4;

#if defined(__linux__)
constexpr int kPopulateWrite = 23; // MADV_POPULATE_WRITE (Linux 5.14), unnamed in older C libraries

bool IsNew(void* memory) noexcept
{
    unsigned char resident = 0;
    return ::mincore(memory, 1, &resident) == 0 && !(resident & 1);
}

void FaultIn(void* memory, size_t bytes) noexcept { ::madvise(memory, bytes, kPopulateWrite); }
#else
bool IsNew(void*) noexcept { return false; }
void FaultIn(void*, size_t) noexcept {}
#endif

} // namespace

void* TXmlPool::SlabPage()
{
    if (!m_slab || m_slabUsed == m_slab->Pages) {
        const size_t pages = std::clamp(m_pageCount / 8, kMinSlabPages, kMaxSlabPages);
        void* memory = nullptr;
        if (posix_memalign(&memory, kPageSize, pages * kPageSize) != 0)
            throw std::bad_alloc();
        auto* slab = new (std::nothrow) TSlab{memory, 1, static_cast<uint32_t>(pages), IsNew(memory)};
        if (!slab) {
            std::free(memory);
            throw std::bad_alloc();
        }
        DropSlab(m_slab);
        m_slab = slab;
        m_slabUsed = 0;
    }
    if (m_slab->Fresh && m_slabUsed % kFaultInPages == 0)
        FaultIn(static_cast<char*>(m_slab->Memory) + kPageSize * m_slabUsed,
                kPageSize * std::min<size_t>(kFaultInPages, m_slab->Pages - m_slabUsed));
    ++m_slab->Refs;
    return static_cast<char*>(m_slab->Memory) + kPageSize * m_slabUsed++;
}

void TXmlPool::DropSlab(TSlab* slab) noexcept
{
    if (!slab || --slab->Refs > 0)
        return;
    ZORXML_UNPOISON(slab->Memory, slab->Pages * kPageSize);
    std::free(slab->Memory);
    delete slab;
}

TXmlPool::TPage* TXmlPool::NewPage()
{
    TPageCache* cache = TPageCache::Current();
    void* memory = cache ? cache->Take() : nullptr;
    TSlab* slab = nullptr;
    if (memory) {
        ZORXML_UNPOISON(memory, kHeaderSize);
    } else if (m_pageCount >= kPagesBeforeSlabs) {
        memory = SlabPage();
        slab = m_slab;
    } else if (posix_memalign(&memory, kPageSize, kPageSize - kPageTail) != 0) {
        throw std::bad_alloc();
    }
    auto* page = static_cast<TPage*>(memory);
    page->Owner = this;
    page->Slab = slab;
    page->Prev = page->Next = nullptr;
    page->Live = 0;
    page->Tree = 0;
    ZORXML_POISON(PageBody(page), kPageSize - kPageTail - kHeaderSize);
    ++m_pageCount;
    return page;
}

void TXmlPool::ReleasePage(TPage* page) noexcept
{
    if (TSlab* slab = page->Slab) {
        // Its memory goes with the run's last page.
        ZORXML_POISON(page, kPageSize - kPageTail);
        DropSlab(slab);
        return;
    }
    if (TPageCache* cache = TPageCache::Current(); cache && cache->Keep(page)) {
        ZORXML_POISON(page, kPageSize - kPageTail);
        return;
    }
    ZORXML_UNPOISON(page, kPageSize - kPageTail);
    std::free(page);
}

void TXmlPool::Link(TPage* page) noexcept
{
    page->Prev = nullptr;
    page->Next = m_full;
    if (m_full)
        m_full->Prev = page;
    m_full = page;
}

void TXmlPool::Unlink(TPage* page) noexcept
{
    if (page->Prev)
        page->Prev->Next = page->Next;
    else
        m_full = page->Next;
    if (page->Next)
        page->Next->Prev = page->Prev;
    page->Prev = page->Next = nullptr;
}

void* TXmlPool::AllocateSlow(size_t size, uint32_t blocks)
{
    TPage* page = m_spare;
    if (page)
        m_spare = nullptr;
    else
        page = NewPage();
    if (m_current) {
        // Not empty (an empty current page starts over and has room): it waits for its
        // blocks to go.
        Link(m_current);
    }
    m_current = page;
    page->Tree = m_treeTag;
    m_next = PageBody(page);
    m_limit = reinterpret_cast<char*>(page) + kPageSize - kPageTail;
    char* p = m_next;
    m_next += size;
    page->Live += blocks;
    ZORXML_UNPOISON(p, size);
    return p;
}

void TXmlPool::BeginTree() noexcept
{
    m_treeTag = 1;
    m_treeStart = nullptr;
    m_treeStartLive = m_treeStartBlocks = 0;
    for (TPage* page = m_full; page; page = page->Next)
        page->Tree = 0; // of a tree before, freed block by block
    if (m_spare)
        m_spare->Tree = 0;
    if (!m_current)
        return;
    if (m_current->Live == 0) {
        // Empty and started over: the tree's alone.
        m_current->Tree = 1;
        m_next = PageBody(m_current);
        m_limit = reinterpret_cast<char*>(m_current) + kPageSize - kPageTail;
        return;
    }
    m_current->Tree = 0;
    m_treeStart = m_current;
    m_treeStartLive = m_current->Live;
}

void TXmlPool::EndTree() noexcept
{
    m_treeTag = 0;
    // The older blocks of the first page are all there still: what it holds beyond them
    // is the tree's.
    if (m_treeStart)
        m_treeStartBlocks = m_treeStart->Live - m_treeStartLive;
    // The page being filled takes no more blocks: they would go with the tree.
    if (m_current && m_current->Tree)
        m_limit = m_next;
}

void TXmlPool::DropTree() noexcept
{
    for (TPage* page = m_full; page;) {
        TPage* next = page->Next;
        if (page->Tree) {
            Unlink(page);
            --m_pageCount;
            ReleasePage(page);
        }
        page = next;
    }
    if (m_current && m_current->Tree) {
        // Filled by the tree alone: it starts over for the next blocks.
        m_current->Tree = 0;
        m_current->Live = 0;
        m_next = PageBody(m_current);
        m_limit = reinterpret_cast<char*>(m_current) + kPageSize - kPageTail;
        ZORXML_POISON(m_next, static_cast<size_t>(m_limit - m_next));
    }
    if (TPage* page = m_treeStart) {
        m_treeStart = nullptr;
        page->Live -= m_treeStartBlocks;
        if (page->Live == 0)
            PageEmptied(page);
    }
    m_treeStartBlocks = 0;
}

void TXmlPool::PageEmptied(TPage* page) noexcept
{
    TXmlPool* pool = page->Owner;
    if (!pool) {
        ReleasePage(page);
        return;
    }
    if (page == pool->m_current) {
        pool->m_next = PageBody(page);
        return;
    }
    pool->Unlink(page);
    if (!pool->m_spare) {
        pool->m_spare = page;
        return;
    }
    --pool->m_pageCount;
    ReleasePage(page);
}

} // namespace zorxml
