#include "Runtime/Foundation/Memory/IphoneNewLabelAllocator.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManagerInternal.h"
#include "Runtime/Foundation/Memory/LowLevelAllocator.h"

// The cookie differs between runs and allocators, so no value a program stores by design reads as a mark.
IphoneNewLabelAllocator::IphoneNewLabelAllocator(const char* name) : BaseAllocator(name), m_Map(LowLevelAllocator::kDirectRegionCount)
{
    const uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^ reinterpret_cast<uintptr_t>(this);
    m_Cookie = static_cast<uintptr_t>((seed * 0x9E3779B97F4A7C15ull) ^ (seed >> 29)) & ~uintptr_t(15);
}

IphoneNewLabelAllocator::~IphoneNewLabelAllocator()
{
    for (int i = 0; i < static_cast<int>(sizeof(m_Caches) / sizeof(m_Caches[0])); ++i)
        DrainCache(i);
}

void IphoneNewLabelAllocator::DrainCache(int index)
{
    BlockCache& cache = m_Caches[index];
    for (int c = 0; c < kCacheClasses; ++c)
    {
        for (char* block = static_cast<char*>(cache.head[c]); block != nullptr;)
        {
            char* next;
            memcpy(&next, block, sizeof(next));
            memset(block, 0, 2 * sizeof(void*)); // no mark survives in the system heap
            m_Map.Remove(block);
            free(block);
            block = next;
        }
        cache.head[c] = nullptr;
        cache.count[c] = 0;
    }
    cache.bytes = 0;
}

void IphoneNewLabelAllocator::ThreadCleanup()
{
    if constexpr (kCacheBlocks)
    {
        const int index = BlockCacheThreadSlot(kCacheCount);
        if (index < kCacheCount)
            DrainCache(index);
    }
}

bool IphoneNewLabelAllocator::Enter(void* ptr)
{
    if (m_Map.Insert(ptr))
        return true;
    MemoryReport("Using memoryadresses from more that 16GB of memory", kLogModeError);
    return false;
}

// Every block holds at least the two words of a cached block's mark, so that a free reads them inside the
// block whatever the system heap's smallest block is.
constexpr uint64_t kSmallestBlock = 2 * sizeof(void*);

// malloc already gives the fundamental alignment; only stricter alignments need posix_memalign.
static void* SystemAllocate(uint64_t size, uint64_t alignment)
{
    size = std::max(size, kSmallestBlock);
    if (alignment <= alignof(max_align_t))
    {
        void* p = malloc(size);
        if (p == nullptr || reinterpret_cast<uintptr_t>(p) % alignment == 0)
            return p;
        free(p);
    }
    void* p = nullptr;
    if (posix_memalign(&p, alignment < sizeof(void*) ? sizeof(void*) : alignment, size) != 0)
        return nullptr;
    return p;
}

void* IphoneNewLabelAllocator::Allocate(uint64_t size, uint64_t alignment, MemoryLabel, uint32_t, const char*, int32_t)
{
    if (size - 1 < kCacheMaxSize && alignment <= 16)
        if (void* cached = AllocateCached(size))
            return cached;
    void* p = SystemAllocate(size, alignment);
    if (p == nullptr)
        return nullptr;
    // Frees and size queries read a cached block's mark word of every block of ours: a block leaves here with
    // it cleared, as one from the cache does, not with whatever the system heap left.
    if constexpr (kCacheBlocks)
    {
        const uintptr_t unmarked = 0;
        memcpy(static_cast<char*>(p) + sizeof(void*), &unmarked, sizeof(unmarked));
    }
    if (!Enter(p))
    {
        free(p);
        return nullptr;
    }
    return p;
}

void* IphoneNewLabelAllocator::Reallocate(void* ptr, uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line)
{
    if (ptr == nullptr)
        return Allocate(size, alignment, label, options, area, line);
    // Only a live block of ours may reach realloc or have its size read: a foreign one would corrupt the
    // system heap, and a cached one is still linked in its cache.
    if (!Contains(ptr))
    {
        MemoryReport("IphoneNewLabelAllocator: reallocating a block that this allocator does not own.", kLogModeError);
        return nullptr;
    }
    if (size == 0)
    {
        Deallocate(ptr);
        return nullptr;
    }
    if (alignment <= 8)
    {
        m_Map.Remove(ptr);
        void* p = realloc(ptr, std::max(size, kSmallestBlock));
        if (p == nullptr)
        {
            Enter(ptr);
            return nullptr;
        }
        if (Enter(p))
            return p;
        free(p);
        return nullptr;
    }
    void* fresh = Allocate(size, alignment, label, options, area, line);
    if (fresh == nullptr)
        return nullptr;
    uint64_t oldSize = malloc_usable_size(ptr);
    memcpy(fresh, ptr, oldSize < size ? oldSize : size);
    Deallocate(ptr);
    return fresh;
}

void IphoneNewLabelAllocator::Deallocate(void* ptr)
{
    TryDeallocate(ptr);
}

bool IphoneNewLabelAllocator::TryDeallocate(void* ptr)
{
    if (ptr == nullptr || !m_Map.Contains(ptr) || IsCached(ptr))
        return false;
    if (kCacheBlocks && TryCache(ptr))
        return true;
    if (!m_Map.Remove(ptr))
        return false;
    free(ptr);
    return true;
}

bool IphoneNewLabelAllocator::IsCachedBlock(const void* ptr) { return ptr != nullptr && m_Map.Contains(ptr) && IsCached(ptr); }

bool IphoneNewLabelAllocator::Contains(const void* ptr)
{
    return ptr != nullptr && m_Map.Contains(ptr) && !IsCached(ptr);
}

uint64_t IphoneNewLabelAllocator::GetPtrSize(const void* ptr)
{
    // The system heap may only be asked about blocks it handed out.
    if (!Contains(ptr))
        return 0;
    return malloc_usable_size(const_cast<void*>(ptr));
}
