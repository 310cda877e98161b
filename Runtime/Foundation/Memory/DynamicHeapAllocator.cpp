#include "Runtime/Foundation/Memory/DynamicHeapAllocator.h"

#include <cstring>
#include <ctime>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManagerInternal.h"
#include "Runtime/Foundation/Memory/HeaderBlock.h"

template<class LLAlloc>
DynamicHeapAllocator<LLAlloc>::DynamicHeapAllocator(uint64_t poolSize, uint64_t smallRequestLimit, bool threadSafe, const char* name)
    : BaseAllocator(name), m_SmallRequestLimit(smallRequestLimit), m_ThreadSafe(threadSafe), m_PoolSize(poolSize),
      m_LargeBlocks(LLAlloc::kDirectRegionCount)
{
}

// Request size as the pools would round it (multiple of the alignment, then of the second-level granularity);
// false when that rounding leaves the 64-bit range.
static bool RoundedRequestSize(uint64_t size, uint64_t alignment, uint64_t& rounded)
{
    if (size > UINT64_MAX - (alignment - 1))
        return false;
    rounded = (size + alignment - 1) & ~(alignment - 1);
    if (rounded > 32)
    {
        int log2 = 63 - __builtin_clzll(rounded);
        uint64_t granule = uint64_t(1) << (log2 - 5);
        if (rounded > UINT64_MAX - (granule - 1))
            return false;
        rounded = (rounded + granule - 1) & ~(granule - 1);
    }
    return true;
}

template<class LLAlloc>
void* DynamicHeapAllocator<LLAlloc>::AllocateLargeBlock(uint64_t size, uint64_t alignment)
{
    uint64_t systemSize;
    if (!HeaderBlock::SystemSize(size, alignment, systemSize))
        return nullptr;
    // The system call and its retries run without the lock, and so does the console output.
    void* systemBlock = LLAlloc::Malloc(systemSize);
    for (int attempt = 1; systemBlock == nullptr && attempt <= kLargeBlockRetries; ++attempt)
    {
        ConsolePrint("DynamicHeapAllocator allocation probe %d failed - Could not get memory for large allocation %llu.\n",
            attempt, static_cast<unsigned long long>(size));
        timespec pause = {0, 50000000L * attempt};
        nanosleep(&pause, nullptr);
        systemBlock = LLAlloc::Malloc(systemSize);
    }
    if (systemBlock == nullptr)
    {
        ConsolePrint("DynamicHeapAllocator out of memory - Could not get memory for large allocation %llu!\n",
            static_cast<unsigned long long>(size));
        return nullptr;
    }
    void* ptr = HeaderBlock::Place(systemBlock, size, alignment);
    bool entered;
    Lock();
    int64_t tableDelta = 0;
    entered = m_LargeBlocks.Insert(ptr, tableDelta);
    if (entered)
    {
        // Overhead is what precedes the block, which the free can measure again from the header.
        RegisterAllocation(size, size, HeaderBlock::Pad(ptr) + 8);
        Add(m_OverheadBytes, static_cast<uint64_t>(tableDelta));
    }
    Unlock();
    if (!entered)
    {
        LLAlloc::Free(systemBlock);
        MemoryReport("Using memoryadresses from more that 16GB of memory", kLogModeError);
        return nullptr;
    }
    return ptr;
}

template<class LLAlloc>
void* DynamicHeapAllocator<LLAlloc>::Allocate(uint64_t size, uint64_t alignment, MemoryLabel, uint32_t, const char*, int32_t)
{
    if (alignment < 8)
        alignment = 8;
    uint64_t rounded, systemSize;
    if (!RoundedRequestSize(size, alignment, rounded) || !HeaderBlock::SystemSize(size, alignment, systemSize))
    {
        MemoryReport("Size overflow in allocator.", kLogModeError);
        return nullptr;
    }
    return AllocateLargeBlock(size, alignment);
}

template<class LLAlloc>
bool DynamicHeapAllocator<LLAlloc>::TryDeallocate(void* ptr)
{
    if (ptr == nullptr)
        return true;
    Lock();
    bool owned = m_LargeBlocks.Contains(ptr);
    void* systemBlock = nullptr;
    if (owned)
    {
        uint64_t size = HeaderBlock::RequestedSize(ptr);
        RegisterDeallocation(size, size, HeaderBlock::Pad(ptr) + 8);
        int64_t tableDelta = 0;
        m_LargeBlocks.Remove(ptr, tableDelta);
        Sub(m_OverheadBytes, static_cast<uint64_t>(-tableDelta));
        systemBlock = HeaderBlock::SystemBlock(ptr);
    }
    Unlock();
    if (!owned)
        return false;
    LLAlloc::Free(systemBlock);
    return true;
}

template<class LLAlloc>
void DynamicHeapAllocator<LLAlloc>::Deallocate(void* ptr)
{
    TryDeallocate(ptr);
}

template<class LLAlloc>
void* DynamicHeapAllocator<LLAlloc>::Reallocate(void* ptr, uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line)
{
    if (ptr == nullptr)
        return Allocate(size, alignment, label, options, area, line);
    if (size == 0)
    {
        Deallocate(ptr);
        return nullptr;
    }
    void* fresh = Allocate(size, alignment, label, options, area, line);
    if (fresh == nullptr)
        return nullptr;
    uint64_t oldSize = HeaderBlock::RequestedSize(ptr);
    memcpy(fresh, ptr, oldSize < size ? oldSize : size);
    Deallocate(ptr);
    return fresh;
}

template<class LLAlloc>
bool DynamicHeapAllocator<LLAlloc>::Contains(const void* ptr)
{
    Mutex::AutoLock lock(m_Mutex);
    return m_LargeBlocks.Contains(ptr);
}

template<class LLAlloc>
uint64_t DynamicHeapAllocator<LLAlloc>::GetPtrSize(const void* ptr)
{
    return HeaderBlock::RequestedSize(ptr);
}

template<class LLAlloc>
bool DynamicHeapAllocator<LLAlloc>::ValidateIntegrity()
{
    return true;
}

template class DynamicHeapAllocator<LowLevelAllocator>;
