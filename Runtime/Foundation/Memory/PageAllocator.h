#pragma once
// Large pages for one memory label, up to a fixed count, all freed at once; and a buffer that fills one
// page at a time.
#include <atomic>
#include <cstdint>

#include "Runtime/Foundation/Memory/MemoryManager.h"

struct PageAllocator
{
    static constexpr int32_t kMaxPages = 8192;
    static constexpr uint32_t kDefaultPageSize = 32768;

    PageAllocator() = default;
    PageAllocator(const char* allocatorName, MemoryLabel memoryLabel);
    ~PageAllocator();
    PageAllocator(const PageAllocator&) = delete;
    PageAllocator& operator=(const PageAllocator&) = delete;

    MemoryLabel label = kMemDefault;
    const char* name = "";
    void* pages[kMaxPages] = {};
    std::atomic<int32_t> pageCount {0};
};

void PageAllocatorInit(PageAllocator& allocator, const char* name, MemoryLabel label);
// A block of `size` bytes aligned to 64, or null (reported) once the page table is full. Any thread.
void* PageAllocatorAllocatePage(PageAllocator& allocator, uint32_t size);
// Frees every recorded page; not while other threads take pages.
void PageAllocatorFreeAll(PageAllocator& allocator);
inline void PageAllocatorDestroy(PageAllocator& allocator) { PageAllocatorFreeAll(allocator); }

struct PagedBuffer
{
    void* page = nullptr;
    uint32_t used = 0;
    uint32_t pageSize = 0;
    PageAllocator* allocator = nullptr;
};

void PagedBufferInit(PagedBuffer& buffer, PageAllocator& allocator);
// Starts a new page of `size` bytes; the previous one stays with the allocator until it frees all.
void PagedBufferResetPage(PagedBuffer& buffer, uint32_t size);
