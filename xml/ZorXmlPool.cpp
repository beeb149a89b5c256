#include "ZorXmlPool.h"

#include <cstdlib>
#include <new>

namespace zorxml {

static_assert((TXmlPool::kPageSize & (TXmlPool::kPageSize - 1)) == 0);
static_assert(TXmlPool::kMaxBlockSize * 4 <= TXmlPool::kPageSize);

TXmlPool& TXmlPool::ThreadPool()
{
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
}

TXmlPool::TPage* TXmlPool::NewPage()
{
    void* memory = nullptr;
    if (posix_memalign(&memory, kPageSize, kPageSize - kPageTail) != 0)
        throw std::bad_alloc();
    auto* page = static_cast<TPage*>(memory);
    page->Owner = this;
    page->Prev = page->Next = nullptr;
    page->Live = 0;
    page->Reserved = 0;
    ZORXML_POISON(PageBody(page), kPageSize - kPageTail - kHeaderSize);
    ++m_pageCount;
    return page;
}

void TXmlPool::ReleasePage(TPage* page) noexcept
{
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
    m_next = PageBody(page);
    m_limit = reinterpret_cast<char*>(page) + kPageSize - kPageTail;
    char* p = m_next;
    m_next += size;
    page->Live += blocks;
    ZORXML_UNPOISON(p, size);
    return p;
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
