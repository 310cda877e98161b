#include "Runtime/Foundation/Memory/PageAllocator.h"

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/StringFormat.h"

PageAllocator::PageAllocator(const char* allocatorName, MemoryLabel memoryLabel) : label(memoryLabel), name(allocatorName) {}

PageAllocator::~PageAllocator() { PageAllocatorFreeAll(*this); }

void PageAllocatorInit(PageAllocator& allocator, const char* name, MemoryLabel label)
{
    allocator.name = name;
    allocator.label = label;
    allocator.pageCount.store(0);
}

void* PageAllocatorAllocatePage(PageAllocator& allocator, uint32_t size)
{
    int32_t index = allocator.pageCount.fetch_add(1);
    if (index >= PageAllocator::kMaxPages)
    {
        // Keep the count at the table size, so it cannot wrap however often this is asked.
        allocator.pageCount.store(PageAllocator::kMaxPages);
        CoreString limit = FormatBytesHumanReadable(int64_t(PageAllocator::kMaxPages) * PageAllocator::kDefaultPageSize);
        ErrorStringFormat("%s Page Allocator out of memory. Maximum allowed memory: %s", allocator.name, limit.c_str());
        return nullptr;
    }
    void* page = AllocateWithLabel(size, 64, allocator.label, kAllocateOptionNone, allocator.name, __LINE__);
    allocator.pages[index] = page;
    return page;
}

void PageAllocatorFreeAll(PageAllocator& allocator)
{
    int32_t count = allocator.pageCount.load();
    if (count > PageAllocator::kMaxPages)
        count = PageAllocator::kMaxPages;
    for (int32_t i = 0; i < count; ++i)
    {
        FreeWithLabel(allocator.pages[i], allocator.label);
        allocator.pages[i] = nullptr;
    }
    allocator.pageCount.store(0);
}

void PagedBufferInit(PagedBuffer& buffer, PageAllocator& allocator)
{
    buffer.allocator = &allocator;
    buffer.used = 0;
    buffer.pageSize = PageAllocator::kDefaultPageSize;
    buffer.page = PageAllocatorAllocatePage(allocator, buffer.pageSize);
}

void PagedBufferResetPage(PagedBuffer& buffer, uint32_t size)
{
    buffer.used = 0;
    buffer.pageSize = size;
    buffer.page = PageAllocatorAllocatePage(*buffer.allocator, size);
    if (buffer.page == nullptr)
        buffer.pageSize = 0;
}
