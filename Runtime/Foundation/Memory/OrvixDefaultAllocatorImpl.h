#pragma once
// Member definitions of OrvixDefaultAllocator, for the translation units that instantiate it.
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
int OrvixDefaultAllocator<LLAlloc>::ThreadShard()
{
    static std::atomic<int> s_NextShard {0};
    static thread_local int t_Shard = -1;
    if (t_Shard < 0)
        t_Shard = s_NextShard.fetch_add(1, std::memory_order_relaxed) % kShardCount;
    return t_Shard;
}

template<class LLAlloc>
void OrvixDefaultAllocator<LLAlloc>::Count(uint64_t size)
{
    Shard& shard = m_Shards[ThreadShard()];
    uint64_t delta = (uint64_t(1) << kCountShift) + size;
    int64_t allocated = ShardBytes(shard.word.fetch_add(delta, std::memory_order_relaxed) + delta);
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
    m_Shards[ThreadShard()].word.fetch_sub((uint64_t(1) << kCountShift) + size, std::memory_order_relaxed);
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
