#pragma once
#ifndef ZORXML_INTERNALS
#error "An internal header of the XML library: link zorxml_internals to use it"
#endif
// Page storage for the small blocks of a tree: node objects, child lists, small
// attribute and child arrays, and String payloads.
//
// Each name table owns a pool. A pool hands out blocks from 16 KiB pages aligned to
// their size, so a block finds its page by masking its address. A page counts its live
// blocks; it is freed once that count drops to zero and its pool no longer fills it. A
// pool that dies leaves its pages with live blocks to themselves: they go with their last
// block, so blocks may outlive their pool (a node moved to another name table keeps its
// memory where it was). Space of freed blocks is reused when a whole page empties.
//
// Like the rest of the library, a pool and its pages are used by one thread at a time.

#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define ZORXML_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORXML_ASAN 1
#endif
#endif

#if defined(ZORXML_ASAN)
#include <sanitizer/asan_interface.h>
#define ZORXML_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define ZORXML_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define ZORXML_POISON(p, n) ((void)(p), (void)(n))
#define ZORXML_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace zorxml {

class TXmlPool {
public:
    static constexpr size_t kPageSize = 16384;
    // A page's memory stops this much short of the page's end: a heap keeps its own
    // header of the next block there, so that pages taken one after another are
    // contiguous rather than separated by a split-off gap.
    static constexpr size_t kPageTail = 64;
    // Blocks up to this size come from pages; callers take larger ones from the heap.
    static constexpr size_t kMaxBlockSize = 2048;
    static constexpr size_t kAlignment = 8;

private:
    struct TSlab;
    struct TPage {
        TXmlPool* Owner; // null once the pool is gone
        TPage* Prev;     // the pool's list of pages with live blocks, the current one aside
        TPage* Next;
        TSlab* Slab;     // the run of pages it was cut from; null for a page of its own
        uint32_t Live;
        uint32_t Tree; // 1: a page of the tree being read or last read (see BeginTree)
    };
    // A pool that has filled this many pages holds a large tree: its further pages are cut
    // from runs of pages, made and given back as one heap block each (the heap is slow to
    // make and free page-aligned blocks one by one). A run has an eighth of the pool's
    // pages, from kMinSlabPages to kMaxSlabPages, so that the pages of its last run not yet
    // cut stay few beside the pool's. A run goes when its last page does.
    static constexpr size_t kPagesBeforeSlabs = 8;
    static constexpr size_t kMinSlabPages = 4;
    static constexpr size_t kMaxSlabPages = 32;
    static constexpr size_t kHeaderSize = (sizeof(TPage) + kAlignment - 1) & ~(kAlignment - 1);

public:
    TXmlPool() noexcept = default;
    ~TXmlPool();
    TXmlPool(const TXmlPool&) = delete;
    TXmlPool& operator=(const TXmlPool&) = delete;

    static constexpr size_t RoundedSize(size_t size) noexcept { return (size + kAlignment - 1) & ~(kAlignment - 1); }
    // Whether a block of `size` bytes belongs in a page.
    static constexpr bool Fits(size_t size) noexcept { return size <= kMaxBlockSize; }

    // The pool of objects made without one (the calling thread's own).
    static TXmlPool& ThreadPool();

    // A block of 1 to kMaxBlockSize bytes, aligned to 8 (object blocks may be larger,
    // up to MaxObjectSize).
    void* Allocate(size_t size)
    {
        size = RoundedSize(size);
        if (static_cast<size_t>(m_limit - m_next) >= size) {
            char* p = m_next;
            m_next += size;
            WillWriteAhead();
            ++m_current->Live;
            ZORXML_UNPOISON(p, size);
            return p;
        }
        return AllocateSlow(size, 1);
    }

    // Several blocks at once, one after another in one page: `size` bytes in all (the
    // rounded sizes of the `blocks` blocks added up; at most kMaxBlockSize), each freed on
    // its own later. The readers carve a record's node and its parts out of one run.
    char* AllocateRun(size_t size, uint32_t blocks)
    {
        if (static_cast<size_t>(m_limit - m_next) >= size) {
            char* p = m_next;
            m_next += size;
            WillWriteAhead();
            m_current->Live += blocks;
            ZORXML_UNPOISON(p, size);
            return p;
        }
        return static_cast<char*>(AllocateSlow(size, blocks));
    }

    // Gives back a block of any pool, alive or not; `size` is the size it was asked with
    // (0 when unknown).
    static void Free(void* block, size_t size) noexcept
    {
        TPage* page = PageOf(block);
        ZORXML_POISON(block, RoundedSize(size));
        if (--page->Live == 0)
            PageEmptied(page);
    }

    // Gives back many blocks, of any pools, for a caller that frees them in runs of the
    // same page (a tree freed in the order of its memory): a run costs one update of its
    // page's count, made when the next block is in another page or at Flush. Blocks are
    // poisoned at once; the count of their page drops later, which only delays its
    // emptying.
    class TFreeBatch {
    public:
        TFreeBatch() noexcept = default;
        TFreeBatch(const TFreeBatch&) = delete;
        TFreeBatch& operator=(const TFreeBatch&) = delete;
        ~TFreeBatch() { Flush(); }

        void Free(void* block, size_t size) noexcept
        {
            TPage* page = PageOf(block);
            ZORXML_POISON(block, RoundedSize(size));
            if (page != m_page) {
                Flush();
                m_page = page;
            }
            ++m_count;
        }
        void Flush() noexcept
        {
            if (m_count == 0)
                return;
            TPage* page = m_page;
            page->Live -= m_count;
            m_count = 0;
            if (page->Live == 0)
                PageEmptied(page);
        }

    private:
        TPage* m_page = nullptr;
        uint32_t m_count = 0;
    };

    static constexpr size_t MaxObjectSize() noexcept { return kPageSize - kPageTail - kHeaderSize; }
    // An object's block: larger than kMaxBlockSize only for odd classes.
    void* AllocateObject(size_t size)
    {
        if (size > MaxObjectSize())
            ThrowTooLarge();
        return Allocate(size);
    }

    // Pages currently held (the page being filled and the spare included).
    size_t PageCount() const noexcept { return m_pageCount; }

    // A reader's tree: the blocks made between BeginTree and EndTree are the tree's. They
    // fill pages of their own, apart from the page being filled when the tree begins,
    // which holds older blocks too; no older block may be freed before EndTree. After
    // EndTree new blocks go to other pages. DropTree then gives back every block of the
    // tree at once, without a look at them, for an owner that knows that nothing else
    // holds or has changed any of them (its name table's tree document); it is valid only
    // until the next BeginTree.
    void BeginTree() noexcept;
    void EndTree() noexcept;
    void DropTree() noexcept;

private:
    static TPage* PageOf(void* block) noexcept
    {
        return reinterpret_cast<TPage*>(reinterpret_cast<uintptr_t>(block) & ~(uintptr_t)(kPageSize - 1));
    }
    static char* PageBody(TPage* page) noexcept { return reinterpret_cast<char*>(page) + kHeaderSize; }

    // A tree is written in the order of its memory, into lines no cache holds yet, and a
    // processor does not fetch them ahead for writing by itself: each block made asks for
    // the line 2 KiB further on (past a page's end too: asking for memory that is not
    // there does nothing). Reading a large tree took about a sixth less time.
    void WillWriteAhead() const noexcept { __builtin_prefetch(m_next + 2048, 1, 3); }
    void* AllocateSlow(size_t size, uint32_t blocks);
    [[noreturn]] static void ThrowTooLarge();
    static void PageEmptied(TPage* page) noexcept;
    static void ReleasePage(TPage* page) noexcept;
    TPage* NewPage();
    void* SlabPage();
    static void DropSlab(TSlab* slab) noexcept;
    void Link(TPage* page) noexcept;
    void Unlink(TPage* page) noexcept;

    TPage* m_current = nullptr; // the page being filled
    char* m_next = nullptr;     // its free space
    char* m_limit = nullptr;
    TPage* m_full = nullptr;    // other pages with live blocks
    TPage* m_spare = nullptr;   // one empty page kept for the next fill
    size_t m_pageCount = 0;
    TSlab* m_slab = nullptr; // the run pages are cut from (the pool holds a reference)
    size_t m_slabUsed = 0;   // its pages cut so far
    uint32_t m_treeTag = 0;         // the Tree mark of pages begun now
    TPage* m_treeStart = nullptr;   // the page being filled when the tree began, when it held older blocks
    uint32_t m_treeStartLive = 0;   // its live blocks then
    uint32_t m_treeStartBlocks = 0; // the tree's live blocks in it at EndTree
};

} // namespace zorxml
