#pragma once
// Member definitions of OrvixDefaultAllocator, for the translation units that instantiate it.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/HeaderBlock.h"
#include "Runtime/Foundation/Memory/MemoryManagerInternal.h"
#include "Runtime/Foundation/Memory/OrvixDefaultAllocator.h"

template<class LLAlloc>
OrvixDefaultAllocator<LLAlloc>::OrvixDefaultAllocator(const char* name) : BaseAllocator(name), m_Map(LLAlloc::kDirectRegionCount)
{
}

template<class LLAlloc>
OrvixDefaultAllocator<LLAlloc>::~OrvixDefaultAllocator()
{
    for (int i = 0; i < static_cast<int>(sizeof(m_Caches) / sizeof(m_Caches[0])); ++i)
        DrainCache(i);
}

// Counter shards a thread may keep to itself, shared by every default allocator: bit i set while a live
// thread holds shard i. A thread gives its shard back when it exits and counts on the shared one after that.
inline std::atomic<uint32_t> g_DefaultAllocatorShardsHeld {0};

// The calling thread's shard, read on every allocation: a plain thread-local, which needs no guard. The
// claim that gives the shard back at thread exit is made once, on the first call.
constexpr int kDefaultAllocatorUnclaimed = -1;
inline thread_local int t_DefaultAllocatorShard = kDefaultAllocatorUnclaimed;

struct DefaultAllocatorShardClaim
{
    ~DefaultAllocatorShardClaim()
    {
        const int shard = t_DefaultAllocatorShard;
        if (shard >= 0 && shard < 32)
            g_DefaultAllocatorShardsHeld.fetch_and(~(uint32_t(1) << shard), std::memory_order_release);
        t_DefaultAllocatorShard = 32; // past every exclusive shard: the shared one
    }
};

inline __attribute__((noinline)) int DefaultAllocatorClaimShard(int exclusive)
{
    static thread_local DefaultAllocatorShardClaim t_Claim;
    (void)t_Claim;
    const uint32_t all = exclusive >= 32 ? ~uint32_t(0) : (uint32_t(1) << exclusive) - 1;
    uint32_t held = g_DefaultAllocatorShardsHeld.load(std::memory_order_relaxed);
    while (true)
    {
        if ((held & all) == all)
            return t_DefaultAllocatorShard = 32;
        const int free = __builtin_ctz(~held);
        if (g_DefaultAllocatorShardsHeld.compare_exchange_weak(held, held | (uint32_t(1) << free), std::memory_order_acquire))
            return t_DefaultAllocatorShard = free;
    }
}

// The shard index of the calling thread: below `exclusive` when the thread holds it alone.
inline int DefaultAllocatorThreadShard(int exclusive)
{
    const int shard = t_DefaultAllocatorShard;
    if (__builtin_expect(shard != kDefaultAllocatorUnclaimed, 1))
        return shard;
    return DefaultAllocatorClaimShard(exclusive);
}

template<class LLAlloc>
inline uint64_t OrvixDefaultAllocator<LLAlloc>::AddToShard(Shard& shard, int index, uint64_t delta)
{
    if (index < kExclusiveShards)
    {
        // Only this thread writes the shard; readers sum it with atomic loads.
        const uint64_t next = shard.word.load(std::memory_order_relaxed) + delta;
        shard.word.store(next, std::memory_order_relaxed);
        return next;
    }
    return shard.word.fetch_add(delta, std::memory_order_relaxed) + delta;
}

template<class LLAlloc>
inline int OrvixDefaultAllocator<LLAlloc>::ThreadShard()
{
    return std::min(DefaultAllocatorThreadShard(kExclusiveShards), kExclusiveShards);
}

template<class LLAlloc>
inline void OrvixDefaultAllocator<LLAlloc>::CountOn(int index, uint64_t size)
{
    Shard& shard = m_Shards[index];
    int64_t allocated = ShardBytes(AddToShard(shard, index, (uint64_t(1) << kCountShift) + size));
    // The total can only reach a new peak when some shard passes its own largest value, so the sum over the
    // shards is taken only then, and not in the steady churn below it.
    if (allocated <= shard.highWater.load(std::memory_order_relaxed))
        return;
    shard.highWater.store(allocated, std::memory_order_relaxed);
    uint64_t total = GetAllocatedMemorySize();
    uint64_t peak = m_PeakAllocatedBytes.load(std::memory_order_relaxed);
    while (total > peak && !m_PeakAllocatedBytes.compare_exchange_weak(peak, total, std::memory_order_relaxed))
    {
    }
}

template<class LLAlloc>
inline void OrvixDefaultAllocator<LLAlloc>::UncountOn(int index, uint64_t size)
{
    AddToShard(m_Shards[index], index, uint64_t(0) - ((uint64_t(1) << kCountShift) + size));
}

template<class LLAlloc>
uint64_t OrvixDefaultAllocator<LLAlloc>::SumShards() const
{
    uint64_t total = 0;
    for (const Shard& shard : m_Shards)
        total += shard.word.load(std::memory_order_relaxed);
    return total;
}

template<class LLAlloc>
uint64_t OrvixDefaultAllocator<LLAlloc>::GetAllocatedMemorySize() const
{
    return SumShards() & kBytesMask;
}

template<class LLAlloc>
int32_t OrvixDefaultAllocator<LLAlloc>::GetNumberOfAllocations() const
{
    return static_cast<int32_t>(SumShards() >> kCountShift);
}

// Records a block. A block the map cannot record is never handed out: a later free could not tell it from
// a foreign pointer.
template<class LLAlloc>
bool OrvixDefaultAllocator<LLAlloc>::Enter(void* ptr, uint64_t size)
{
    if (!m_Map.Insert(ptr))
    {
        MemoryReport("Using memoryadresses from more that 16GB of memory", kLogModeError);
        return false;
    }
    Count(size);
    return true;
}

template<class LLAlloc>
bool OrvixDefaultAllocator<LLAlloc>::SystemBytes(uint64_t size, uint64_t alignment, uint64_t& result)
{
    if (!HeaderBlock::SystemSize(size, alignment, result))
        return false;
    if (kCacheBlocks && size <= kCacheMaxSize)
        result = std::max<uint64_t>(result, ClassBytes(CacheClass(size)));
    return true;
}

template<class LLAlloc>
void* OrvixDefaultAllocator<LLAlloc>::Allocate(uint64_t size, uint64_t alignment, MemoryLabel, uint32_t, const char*, int32_t)
{
    if (alignment < 8)
        alignment = 8;
    if (kCacheBlocks && size <= kCacheMaxSize && alignment <= 16)
    {
        alignment = 16;
        if (void* ptr = AllocateCached(size))
            return ptr;
    }
    uint64_t systemSize;
    if (!SystemBytes(size, alignment, systemSize))
        return nullptr;
    void* systemBlock = LLAlloc::Malloc(systemSize);
    if (systemBlock == nullptr)
        return nullptr;
    void* ptr = HeaderBlock::Place(systemBlock, size, alignment);
    if (!Enter(ptr, size))
    {
        LLAlloc::Free(systemBlock);
        return nullptr;
    }
    return ptr;
}

template<class LLAlloc>
inline void* OrvixDefaultAllocator<LLAlloc>::AllocateCached(uint64_t size)
{
    if constexpr (kCacheBlocks)
    {
        const int index = ThreadShard();
        if (index < kExclusiveShards)
        {
            BlockCache& cache = m_Caches[index];
            const int c = CacheClass(size);
            if (void* systemBlock = cache.head[c])
            {
                // Still in the map: writing a live header makes it an owned block again.
                memcpy(&cache.head[c], static_cast<char*>(systemBlock) + 16, sizeof(void*));
                --cache.count[c];
                cache.bytes -= ClassBytes(c);
                void* ptr = HeaderBlock::Place(systemBlock, size, 16);
                CountOn(index, size);
                return ptr;
            }
        }
    }
    return nullptr;
}

template<class LLAlloc>
inline bool OrvixDefaultAllocator<LLAlloc>::FreeCached(void* ptr)
{
    if constexpr (kCacheBlocks)
    {
        // The header is read only once the map has vouched for the block.
        if (ptr == nullptr || !m_Map.Contains(ptr))
            return false;
        const uint64_t header = HeaderBlock::Header(ptr);
        return (header & kCachedBit) == 0 && TryCache(ptr, header, ThreadShard());
    }
    return false;
}

// Keeps a freed block for reuse when it has a class, the thread a cache, and the cache room.
template<class LLAlloc>
inline bool OrvixDefaultAllocator<LLAlloc>::TryCache(void* ptr, uint64_t header, int index)
{
    const uint64_t size = header >> 1;
    if (index >= kExclusiveShards || size > kCacheMaxSize || HeaderBlock::Pad(ptr) != 8)
        return false;
    BlockCache& cache = m_Caches[index];
    const int c = CacheClass(size);
    if (cache.count[c] >= kCacheDepth || cache.bytes + ClassBytes(c) > kCacheBudget)
        return false;
    char* systemBlock = static_cast<char*>(ptr) - 16;
    memcpy(systemBlock + 16, &cache.head[c], sizeof(void*));
    const uint64_t cached = header | kCachedBit;
    memcpy(systemBlock + 8, &cached, 8);
    cache.head[c] = systemBlock;
    ++cache.count[c];
    cache.bytes += ClassBytes(c);
    UncountOn(index, size);
    return true;
}

template<class LLAlloc>
void OrvixDefaultAllocator<LLAlloc>::DrainCache(int index)
{
    BlockCache& cache = m_Caches[index];
    for (int c = 0; c < kCacheClasses; ++c)
    {
        for (void* systemBlock = cache.head[c]; systemBlock != nullptr;)
        {
            void* next;
            memcpy(&next, static_cast<char*>(systemBlock) + 16, sizeof(void*));
            m_Map.Remove(static_cast<char*>(systemBlock) + 16);
            LLAlloc::Free(systemBlock);
            systemBlock = next;
        }
        cache.head[c] = nullptr;
        cache.count[c] = 0;
    }
    cache.bytes = 0;
}

template<class LLAlloc>
void OrvixDefaultAllocator<LLAlloc>::ThreadCleanup()
{
    if constexpr (kCacheBlocks)
    {
        const int index = ThreadShard();
        if (index < kExclusiveShards)
            DrainCache(index);
    }
}

template<class LLAlloc>
bool OrvixDefaultAllocator<LLAlloc>::IsCachedBlock(const void* ptr)
{
    if constexpr (kCacheBlocks)
        return ptr != nullptr && m_Map.Contains(ptr) && (HeaderBlock::Header(ptr) & kCachedBit) != 0;
    return false;
}

template<class LLAlloc>
void OrvixDefaultAllocator<LLAlloc>::Deallocate(void* ptr)
{
    TryDeallocate(ptr);
}

template<class LLAlloc>
bool OrvixDefaultAllocator<LLAlloc>::TryDeallocate(void* ptr)
{
    // The header is read only once the map has vouched for the block.
    if constexpr (kCacheBlocks)
    {
        if (ptr == nullptr || !m_Map.Contains(ptr))
            return false;
        const uint64_t header = HeaderBlock::Header(ptr);
        if (header & kCachedBit)
            return false; // freed already, and waiting in a cache
        if (TryCache(ptr, header, ThreadShard()))
            return true;
    }
    if (ptr == nullptr || !m_Map.Remove(ptr))
        return false;
    Uncount(HeaderBlock::RequestedSize(ptr));
    LLAlloc::Free(HeaderBlock::SystemBlock(ptr));
    return true;
}

template<class LLAlloc>
void* OrvixDefaultAllocator<LLAlloc>::Reallocate(void* ptr, uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line)
{
    if (ptr == nullptr)
        return Allocate(size, alignment, label, options, area, line);
    if (alignment < 8)
        alignment = 8;
    if (kCacheBlocks && size <= kCacheMaxSize && alignment < 16)
        alignment = 16;
    uint64_t systemSize;
    if (!SystemBytes(size, alignment, systemSize))
        return nullptr;
    uint64_t oldSize = HeaderBlock::RequestedSize(ptr);
    uint64_t oldPad = HeaderBlock::Pad(ptr);
    void* oldSystem = HeaderBlock::SystemBlock(ptr);

    m_Map.Remove(ptr);
    Uncount(oldSize);
    char* newSystem = static_cast<char*>(LLAlloc::Realloc(oldSystem, systemSize));
    if (newSystem == nullptr)
    {
        // The old block is untouched; give it back its record.
        m_Map.Insert(ptr);
        Count(oldSize);
        return nullptr;
    }
    uint64_t newPad = HeaderBlock::PadFor(newSystem, alignment);
    if (newPad != oldPad)
        memmove(newSystem + newPad + 8, newSystem + oldPad + 8, oldSize < size ? oldSize : size);
    void* result = HeaderBlock::Place(newSystem, size, alignment);
    if (Enter(result, size))
        return result;
    // The moved block landed where the map cannot record it: move the data once more, to a block it can
    // (only addresses above 2^47 get here; if that fails too, the data is lost with the null result).
    void* fresh = Allocate(size, alignment, label, options, area, line);
    if (fresh != nullptr)
        memcpy(fresh, result, oldSize < size ? oldSize : size);
    LLAlloc::Free(newSystem);
    return fresh;
}

template<class LLAlloc>
bool OrvixDefaultAllocator<LLAlloc>::Contains(const void* ptr)
{
    if constexpr (kCacheBlocks)
        return m_Map.Contains(ptr) && (HeaderBlock::Header(ptr) & kCachedBit) == 0;
    return m_Map.Contains(ptr);
}

template<class LLAlloc>
uint64_t OrvixDefaultAllocator<LLAlloc>::GetPtrSize(const void* ptr)
{
    return HeaderBlock::RequestedSize(ptr);
}

template<class LLAlloc>
uint64_t OrvixDefaultAllocator<LLAlloc>::GetReservedMemorySize() const
{
    return GetAllocatedMemorySize() + kBlockOverhead * static_cast<uint64_t>(GetNumberOfAllocations());
}

template<class LLAlloc>
uint64_t OrvixDefaultAllocator<LLAlloc>::GetAllocatorOverhead() const
{
    return kBlockOverhead * static_cast<uint64_t>(GetNumberOfAllocations()) + m_Map.GetTableBytes();
}
