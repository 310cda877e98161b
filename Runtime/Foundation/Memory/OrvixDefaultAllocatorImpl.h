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

// Counter shards a thread may keep to itself, shared by every default allocator: bit i set while a live
// thread holds shard i. A thread gives its shard back when it exits and counts on the shared one after that.
inline std::atomic<uint32_t> g_DefaultAllocatorShardsHeld {0};

struct DefaultAllocatorShardClaim
{
    static constexpr int kUnclaimed = -1;
    int shard = kUnclaimed;
    ~DefaultAllocatorShardClaim()
    {
        if (shard >= 0 && shard < 32)
            g_DefaultAllocatorShardsHeld.fetch_and(~(uint32_t(1) << shard), std::memory_order_release);
        shard = 32; // past every exclusive shard: the shared one
    }
};

// The shard index of the calling thread: below `exclusive` when the thread holds it alone.
inline int DefaultAllocatorThreadShard(int exclusive)
{
    static thread_local DefaultAllocatorShardClaim t_Claim;
    if (__builtin_expect(t_Claim.shard != DefaultAllocatorShardClaim::kUnclaimed, 1))
        return t_Claim.shard;
    const uint32_t all = exclusive >= 32 ? ~uint32_t(0) : (uint32_t(1) << exclusive) - 1;
    uint32_t held = g_DefaultAllocatorShardsHeld.load(std::memory_order_relaxed);
    while (true)
    {
        if ((held & all) == all)
            return t_Claim.shard = 32;
        const int free = __builtin_ctz(~held);
        if (g_DefaultAllocatorShardsHeld.compare_exchange_weak(held, held | (uint32_t(1) << free), std::memory_order_acquire))
            return t_Claim.shard = free;
    }
}

template<class LLAlloc>
uint64_t OrvixDefaultAllocator<LLAlloc>::AddToShard(Shard& shard, int index, uint64_t delta)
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
void OrvixDefaultAllocator<LLAlloc>::Count(uint64_t size)
{
    const int index = std::min(DefaultAllocatorThreadShard(kExclusiveShards), kExclusiveShards);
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
void OrvixDefaultAllocator<LLAlloc>::Uncount(uint64_t size)
{
    const int index = std::min(DefaultAllocatorThreadShard(kExclusiveShards), kExclusiveShards);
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
void* OrvixDefaultAllocator<LLAlloc>::Allocate(uint64_t size, uint64_t alignment, MemoryLabel, uint32_t, const char*, int32_t)
{
    if (alignment < 8)
        alignment = 8;
    uint64_t systemSize;
    if (!HeaderBlock::SystemSize(size, alignment, systemSize))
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
void OrvixDefaultAllocator<LLAlloc>::Deallocate(void* ptr)
{
    TryDeallocate(ptr);
}

template<class LLAlloc>
bool OrvixDefaultAllocator<LLAlloc>::TryDeallocate(void* ptr)
{
    // The header is read only once the map has vouched for the block.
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
    uint64_t systemSize;
    if (!HeaderBlock::SystemSize(size, alignment, systemSize))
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
