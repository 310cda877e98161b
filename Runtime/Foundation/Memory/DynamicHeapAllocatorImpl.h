#pragma once
// Member definitions of DynamicHeapAllocator, for the translation units that instantiate it.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/DynamicHeapAllocator.h"
#include "Runtime/Foundation/Memory/HeaderBlock.h"
#include "Runtime/Foundation/Memory/MemoryManagerInternal.h"
#include "Runtime/Foundation/Memory/TLSF.h"
#include "Runtime/Foundation/Threads/Thread.h"

// A pool's memory: this record, the map of live block starts, then the TLSF control with its one pool.
// Every block handed out is a request class (a multiple of 16) plus 8, and the first block starts 16-aligned,
// so all block starts stay 16-aligned without an alignment search, and one bit per 16 bytes records them.
template<class LLAlloc>
struct DynamicHeapAllocator<LLAlloc>::Pool
{
    uint32_t levels; // the control's level map, so that choosing a pool reads one line of each
    TlsfControl* control;
    char* memory;
    uint64_t size;
    int64_t liveBlocks;
    char* firstBlock; // user pointer of the pool's first block: bit 0 of the live map
    char* end;
    uint64_t* liveMap;
    int list;
};

// In front of a large block's header block, in the same system block.
template<class LLAlloc>
struct DynamicHeapAllocator<LLAlloc>::LargeBlock
{
    LargeBlock* next;
    LargeBlock* prev;
    void* systemBlock;
    uint64_t systemSize;
    uint64_t requestedSize;
    void* pointer;
};

namespace DynamicHeap
{
constexpr uint64_t kBlockAlignment = 16;

// The overhead statistic counts a large block's header block beyond the request (alignment + 7 bytes), as
// for any header block; the record in front of it and the ownership tables, like the pools' own
// bookkeeping, are this heap's way of finding its blocks and stay out of the figure.
template<class Block>
inline uint64_t LargeBlockOverhead(const Block& block) { return block.systemSize - sizeof(Block) - block.requestedSize; }

inline uint64_t AlignUp(uint64_t x, uint64_t a) { return (x + a - 1) & ~(a - 1); }

// The request as the pools class it: a multiple of the alignment, then of the TLSF second-level granularity
// of its size. False when that rounding leaves the 64-bit range.
inline bool RoundedRequestSize(uint64_t size, uint64_t alignment, uint64_t& rounded)
{
    if (size > UINT64_MAX - (alignment - 1))
        return false;
    rounded = (size + alignment - 1) & ~(alignment - 1);
    if (rounded > 32)
    {
        int log2 = 63 - __builtin_clzll(rounded);
        uint64_t granule = uint64_t(1) << (log2 - Tlsf::kSecondLevelLog2);
        if (rounded > UINT64_MAX - (granule - 1))
            return false;
        rounded = (rounded + granule - 1) & ~(granule - 1);
    }
    return true;
}

// The TLSF block size asked for a request class: 8 more than the class, so that the next block starts at
// the next multiple of 16.
inline uint64_t PoolRequest(uint64_t rounded) { return rounded + Tlsf::kBlockOverhead; }

// A pool block's size as the statistics and GetPtrSize count it: the TLSF block the request class alone
// would take, without the 8 bytes added to keep the next block 16-aligned.
inline uint64_t PoolBlockSize(const void* ptr)
{
    const uint64_t size = tlsf_block_size(ptr) - Tlsf::kBlockOverhead;
    return size < Tlsf::kMinBlockSize ? Tlsf::kMinBlockSize : size;
}

inline uint64_t LiveBit(const char* firstBlock, const void* ptr)
{
    return static_cast<uint64_t>(static_cast<const char*>(ptr) - firstBlock) / kBlockAlignment;
}

} // namespace DynamicHeap

template<class LLAlloc>
DynamicHeapAllocator<LLAlloc>::DynamicHeapAllocator(uint64_t poolSize, uint64_t smallRequestLimit, bool threadSafe, const char* name)
    : BaseAllocator(name), m_SmallRequestLimit(smallRequestLimit), m_ThreadSafe(threadSafe), m_PoolSize(poolSize),
      m_LargeBlockMap(LLAlloc::kDirectRegionCount)
{
}

template<class LLAlloc>
DynamicHeapAllocator<LLAlloc>::~DynamicHeapAllocator()
{
    for (int i = 0; i < m_PoolCount; ++i)
        LLAlloc::Free(m_PoolIndex[i].pool->memory);
    LLAlloc::Free(m_PoolIndex);
    for (PoolList& list : m_Pools)
        LLAlloc::Free(list.pools);
    for (LargeBlock* block = m_LargeBlocks; block != nullptr;)
    {
        LargeBlock* next = block->next;
        LLAlloc::Free(block->systemBlock);
        block = next;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Pools

template<class LLAlloc>
bool DynamicHeapAllocator<LLAlloc>::Reserve(PoolList& list)
{
    if (list.count < list.capacity)
        return true;
    int capacity = list.capacity == 0 ? 8 : list.capacity * 2;
    Pool** pools = static_cast<Pool**>(LLAlloc::Realloc(list.pools, sizeof(Pool*) * capacity));
    if (pools == nullptr)
        return false;
    list.pools = pools;
    list.capacity = capacity;
    return true;
}

template<class LLAlloc>
void DynamicHeapAllocator<LLAlloc>::Unlink(PoolList& list, Pool* pool)
{
    int at = list.count - 1;
    while (list.pools[at] != pool)
        --at;
    memmove(list.pools + at, list.pools + at + 1, sizeof(Pool*) * (list.count - at - 1));
    --list.count;
}

template<class LLAlloc>
void DynamicHeapAllocator<LLAlloc>::MoveToFront(PoolList& list, int at)
{
    Pool* pool = list.pools[at];
    memmove(list.pools + at, list.pools + at + 1, sizeof(Pool*) * (list.count - at - 1));
    list.pools[list.count - 1] = pool;
}

template<class LLAlloc>
typename DynamicHeapAllocator<LLAlloc>::Pool* DynamicHeapAllocator<LLAlloc>::FindPool(const void* ptr) const
{
    const char* p = static_cast<const char*>(ptr);
    int low = 0, high = m_PoolCount; // first pool starting above p
    while (low < high)
    {
        int mid = (low + high) / 2;
        if (m_PoolIndex[mid].memory <= p)
            low = mid + 1;
        else
            high = mid;
    }
    if (low == 0)
        return nullptr;
    const PoolRange& range = m_PoolIndex[low - 1];
    return p < range.end ? range.pool : nullptr;
}

// The pool holding a live block that starts at ptr, or null.
template<class LLAlloc>
typename DynamicHeapAllocator<LLAlloc>::Pool* DynamicHeapAllocator<LLAlloc>::FindLivePool(const void* ptr) const
{
    Pool* pool = FindPool(ptr);
    if (pool == nullptr || static_cast<const char*>(ptr) < pool->firstBlock || reinterpret_cast<uintptr_t>(ptr) % DynamicHeap::kBlockAlignment != 0)
        return nullptr;
    uint64_t bit = DynamicHeap::LiveBit(pool->firstBlock, ptr);
    return (pool->liveMap[bit / 64] >> (bit % 64)) & 1 ? pool : nullptr;
}

template<class LLAlloc>
typename DynamicHeapAllocator<LLAlloc>::LargeBlock* DynamicHeapAllocator<LLAlloc>::FindLargeBlock(const void* ptr) const
{
    if (ptr == nullptr || !m_LargeBlockMap.Contains(ptr))
        return nullptr;
    return reinterpret_cast<LargeBlock*>(static_cast<char*>(HeaderBlock::SystemBlock(const_cast<void*>(ptr))) - sizeof(LargeBlock));
}

template<class LLAlloc>
typename DynamicHeapAllocator<LLAlloc>::Pool* DynamicHeapAllocator<LLAlloc>::CreatePool(int list, uint64_t size)
{
    using namespace DynamicHeap;
    // Halve the attempt after each refusal, while the request would still fit twice.
    uint64_t poolBytes = m_PoolSize;
    char* memory = static_cast<char*>(LLAlloc::Malloc(poolBytes));
    while (memory == nullptr)
    {
        poolBytes /= 2;
        if (!(2 * size < poolBytes))
            return nullptr;
        memory = static_cast<char*>(LLAlloc::Malloc(poolBytes));
    }
    if (!Reserve(m_Pools[list]))
    {
        LLAlloc::Free(memory);
        return nullptr;
    }
    if (m_PoolCount == m_PoolCapacity)
    {
        int capacity = m_PoolCapacity == 0 ? 16 : m_PoolCapacity * 2;
        PoolRange* index = static_cast<PoolRange*>(LLAlloc::Realloc(m_PoolIndex, sizeof(PoolRange) * capacity));
        if (index == nullptr)
        {
            LLAlloc::Free(memory);
            return nullptr;
        }
        m_PoolIndex = index;
        m_PoolCapacity = capacity;
    }
    const uintptr_t base = reinterpret_cast<uintptr_t>(memory);
    const uintptr_t limit = base + poolBytes;
    const uintptr_t mapStart = AlignUp(base + sizeof(Pool), kBlockAlignment);
    // The map covers the whole memory; the part it covers of itself and of the control is never set.
    const uint64_t mapBytes = AlignUp(AlignUp(poolBytes / kBlockAlignment, 64) / 8, kBlockAlignment);
    const uintptr_t controlStart = mapStart + mapBytes;
    if (controlStart + Tlsf::kMinCreateSize > limit)
    {
        LLAlloc::Free(memory);
        return nullptr;
    }
    const uint64_t tlsfBytes = (limit - controlStart) & ~uint64_t(kBlockAlignment - 1);
    TlsfControl* control = tlsf_create(reinterpret_cast<void*>(controlStart), tlsfBytes);
    if (control == nullptr)
    {
        LLAlloc::Free(memory);
        return nullptr;
    }
    Pool* pool = reinterpret_cast<Pool*>(memory);
    pool->levels = tlsf_level_map(control);
    pool->control = control;
    pool->memory = memory;
    pool->size = poolBytes;
    pool->liveBlocks = 0;
    pool->firstBlock = reinterpret_cast<char*>(controlStart) + Tlsf::kControlSize + Tlsf::kBlockOverhead;
    pool->end = reinterpret_cast<char*>(controlStart + tlsfBytes);
    pool->liveMap = reinterpret_cast<uint64_t*>(mapStart);
    pool->list = list;
    memset(pool->liveMap, 0, mapBytes);

    int at = m_PoolCount;
    while (at > 0 && m_PoolIndex[at - 1].memory > memory)
    {
        m_PoolIndex[at] = m_PoolIndex[at - 1];
        --at;
    }
    m_PoolIndex[at] = {memory, pool->end, pool};
    ++m_PoolCount;
    PoolList& order = m_Pools[list];
    order.pools[order.count++] = pool;
    Add(m_ReservedBytes, poolBytes);
    return pool;
}

// A pool without live blocks (its last one already given back to TLSF) leaves the heap at once. Returns its
// memory for the caller to free once the lock is released.
template<class LLAlloc>
void* DynamicHeapAllocator<LLAlloc>::PoolEmptied(Pool* pool)
{
    Unlink(m_Pools[pool->list], pool);
    return ReleasePool(pool);
}

// Takes a pool that is in no list out of the heap; returns its memory for the caller to free.
template<class LLAlloc>
void* DynamicHeapAllocator<LLAlloc>::ReleasePool(Pool* pool)
{
    int at = 0;
    while (m_PoolIndex[at].pool != pool)
        ++at;
    memmove(m_PoolIndex + at, m_PoolIndex + at + 1, sizeof(PoolRange) * (m_PoolCount - at - 1));
    --m_PoolCount;
    Sub(m_ReservedBytes, pool->size);
    tlsf_destroy(pool->control);
    return pool->memory;
}

template<class LLAlloc>
void* DynamicHeapAllocator<LLAlloc>::AllocateInPool(Pool* pool, uint64_t alignment, uint64_t rounded)
{
    using namespace DynamicHeap;
    const uint64_t request = PoolRequest(rounded);
    void* p = alignment <= kBlockAlignment ? tlsf_malloc(pool->control, request) : tlsf_memalign(pool->control, alignment, request);
    pool->levels = tlsf_level_map(pool->control);
    if (p == nullptr)
        return nullptr;
    uint64_t bit = LiveBit(pool->firstBlock, p);
    pool->liveMap[bit / 64] |= uint64_t(1) << (bit % 64);
    ++pool->liveBlocks;
    RegisterAllocation(PoolBlockSize(p), 0, 0);
    return p;
}

// The front pool, then the others from the back; the level maps pass over pools that cannot hold it.
template<class LLAlloc>
void* DynamicHeapAllocator<LLAlloc>::TryPools(PoolList& list, uint64_t size, uint64_t alignment, uint64_t rounded)
{
    if (list.count != 0)
        if (void* p = AllocateInPool(list.pools[list.count - 1], alignment, rounded))
            return p;
    if (!(size < m_PoolSize / 4))
        return nullptr;
    const int level = tlsf_request_level(DynamicHeap::PoolRequest(rounded), alignment <= DynamicHeap::kBlockAlignment ? 0 : alignment);
    for (int i = 0; i < list.count - 1; ++i)
    {
        Pool* pool = list.pools[i];
        if ((pool->levels >> level) == 0)
            continue;
        if (void* p = AllocateInPool(pool, alignment, rounded))
        {
            MoveToFront(list, i);
            return p;
        }
    }
    return nullptr;
}

// Called with the lock held. Null when the pools cannot serve the request and a large block must.
template<class LLAlloc>
void* DynamicHeapAllocator<LLAlloc>::AllocateFromPools(uint64_t size, uint64_t alignment, uint64_t rounded)
{
    if (!(size < m_PoolSize))
        return nullptr;
    const int listIndex = rounded < m_SmallRequestLimit ? 0 : 1;
    PoolList& list = m_Pools[listIndex];
    if (void* p = TryPools(list, size, alignment, rounded))
        return p;
    if (!(size < m_PoolSize / 4 && 2 * size < m_PoolSize))
        return nullptr;
    Pool* pool = CreatePool(listIndex, size);
    return pool != nullptr ? AllocateInPool(pool, alignment, rounded) : nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// Large blocks

template<class LLAlloc>
void* DynamicHeapAllocator<LLAlloc>::AllocateLargeBlock(uint64_t size, uint64_t alignment)
{
    uint64_t headerBlockSize;
    if (!HeaderBlock::SystemSize(size, alignment, headerBlockSize) || headerBlockSize > UINT64_MAX - sizeof(LargeBlock))
        return nullptr;
    const uint64_t systemSize = headerBlockSize + sizeof(LargeBlock);
    // The system call, its retries and the console lines run without the lock.
    char* systemBlock = static_cast<char*>(LLAlloc::Malloc(systemSize));
    for (int attempt = 1; systemBlock == nullptr && attempt <= kLargeBlockRetries; ++attempt)
    {
        ConsolePrint("DynamicHeapAllocator allocation probe %d failed - Could not get memory for large allocation %llu.\n",
            attempt, static_cast<unsigned long long>(size));
        timespec pause = {0, 50000000L * attempt};
        nanosleep(&pause, nullptr);
        systemBlock = static_cast<char*>(LLAlloc::Malloc(systemSize));
    }
    if (systemBlock == nullptr)
    {
        ConsolePrint("DynamicHeapAllocator out of memory - Could not get memory for large allocation %llu!\n",
            static_cast<unsigned long long>(size));
        return nullptr;
    }
    void* ptr = HeaderBlock::Place(systemBlock + sizeof(LargeBlock), size, alignment);
    LargeBlock* record = reinterpret_cast<LargeBlock*>(systemBlock);
    *record = {nullptr, nullptr, systemBlock, systemSize, size, ptr};

    Lock();
    int64_t tableDelta = 0;
    const bool entered = m_LargeBlockMap.Insert(ptr, tableDelta);
    if (entered)
    {
        record->next = m_LargeBlocks;
        if (m_LargeBlocks != nullptr)
            m_LargeBlocks->prev = record;
        m_LargeBlocks = record;
        RegisterAllocation(size, size, DynamicHeap::LargeBlockOverhead(*record));
    }
    Unlock();
    if (!entered)
    {
        // A block no record holds is never handed out: its free could not be told from a foreign pointer's.
        LLAlloc::Free(systemBlock);
        MemoryReport("Using memoryadresses from more that 16GB of memory", kLogModeError);
        return nullptr;
    }
    return ptr;
}

// ---------------------------------------------------------------------------------------------------------
// Interface

template<class LLAlloc>
void* DynamicHeapAllocator<LLAlloc>::Allocate(uint64_t size, uint64_t alignment, MemoryLabel, uint32_t, const char*, int32_t)
{
    using namespace DynamicHeap;
    if (alignment < kBlockAlignment)
        alignment = kBlockAlignment;
    uint64_t rounded, systemSize;
    if (!RoundedRequestSize(size, alignment, rounded) || !HeaderBlock::SystemSize(size, alignment, systemSize))
    {
        MemoryReport("Size overflow in allocator.", kLogModeError);
        return nullptr;
    }
    Lock();
    void* p = AllocateFromPools(size, alignment, rounded);
    Unlock();
    return p != nullptr ? p : AllocateLargeBlock(size, alignment);
}

// With the lock held: frees a block of this heap. systemMemory receives memory to return to the system
// once the lock is released (an emptied pool, or a large block). False when the heap does not own ptr.
template<class LLAlloc>
bool DynamicHeapAllocator<LLAlloc>::FreeLocked(void* ptr, void*& systemMemory)
{
    systemMemory = nullptr;
    if (Pool* pool = FindLivePool(ptr))
    {
        uint64_t bit = DynamicHeap::LiveBit(pool->firstBlock, ptr);
        pool->liveMap[bit / 64] &= ~(uint64_t(1) << (bit % 64));
        const uint64_t blockSize = DynamicHeap::PoolBlockSize(ptr);
        RegisterDeallocation(blockSize, 0, 0);
        if (--pool->liveBlocks == 0)
        {
            tlsf_free(pool->control, ptr);
            systemMemory = PoolEmptied(pool);
        }
        else
        {
            tlsf_free(pool->control, ptr);
            pool->levels = tlsf_level_map(pool->control);
        }
        return true;
    }
    if (LargeBlock* block = FindLargeBlock(ptr))
    {
        int64_t tableDelta = 0;
        m_LargeBlockMap.Remove(ptr, tableDelta);
        (block->prev ? block->prev->next : m_LargeBlocks) = block->next;
        if (block->next != nullptr)
            block->next->prev = block->prev;
        RegisterDeallocation(block->requestedSize, block->requestedSize, DynamicHeap::LargeBlockOverhead(*block));
        systemMemory = block->systemBlock;
        return true;
    }
    return false;
}

template<class LLAlloc>
bool DynamicHeapAllocator<LLAlloc>::TryDeallocate(void* ptr)
{
    if (ptr == nullptr)
        return true;
    void* systemMemory;
    Lock();
    const bool owned = FreeLocked(ptr, systemMemory);
    Unlock();
    if (systemMemory != nullptr)
        LLAlloc::Free(systemMemory);
    return owned;
}

template<class LLAlloc>
void DynamicHeapAllocator<LLAlloc>::Deallocate(void* ptr)
{
    if (!TryDeallocate(ptr))
        MemoryReport("DynamicHeapAllocator: freeing a block that this allocator does not own.", kLogModeError);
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
    if (alignment < DynamicHeap::kBlockAlignment)
        alignment = DynamicHeap::kBlockAlignment;
    uint64_t oldSize = 0;
    uint64_t rounded;
    Lock();
    if (Pool* pool = FindLivePool(ptr))
    {
        oldSize = DynamicHeap::PoolBlockSize(ptr);
        if (size < m_PoolSize && DynamicHeap::RoundedRequestSize(size, alignment, rounded))
        {
            const size_t tlsfAlignment = alignment <= DynamicHeap::kBlockAlignment ? Tlsf::kAlignment : alignment;
            void* moved = tlsf_realloc(pool->control, ptr, tlsfAlignment, DynamicHeap::PoolRequest(rounded));
            pool->levels = tlsf_level_map(pool->control);
            if (moved != nullptr)
            {
                uint64_t oldBit = DynamicHeap::LiveBit(pool->firstBlock, ptr);
                uint64_t newBit = DynamicHeap::LiveBit(pool->firstBlock, moved);
                pool->liveMap[oldBit / 64] &= ~(uint64_t(1) << (oldBit % 64));
                pool->liveMap[newBit / 64] |= uint64_t(1) << (newBit % 64);
                Sub(m_AllocatedBytes, oldSize);
                Add(m_AllocatedBytes, DynamicHeap::PoolBlockSize(moved));
                UpdatePeak();
                Unlock();
                return moved;
            }
        }
    }
    else if (LargeBlock* block = FindLargeBlock(ptr))
        oldSize = block->requestedSize;
    else
    {
        Unlock();
        MemoryReport("DynamicHeapAllocator: reallocating a block that this allocator does not own.", kLogModeError);
        return nullptr;
    }
    Unlock();
    // A large block, or a pool block its pool cannot grow: move it.
    void* fresh = Allocate(size, alignment, label, options, area, line);
    if (fresh == nullptr)
        return nullptr;
    memcpy(fresh, ptr, oldSize < size ? oldSize : size);
    Deallocate(ptr);
    return fresh;
}

// Queries take the lock when the heap is thread-safe, and also for a heap without its own locking when the
// caller is not the main thread, which alone uses such a heap.
template<class LLAlloc>
bool DynamicHeapAllocator<LLAlloc>::LockForQuery()
{
    if (m_ThreadSafe || !CurrentThreadIsMainThread())
    {
        m_Lock.Lock();
        return true;
    }
    return false;
}

template<class LLAlloc>
bool DynamicHeapAllocator<LLAlloc>::Contains(const void* ptr)
{
    if (ptr == nullptr)
        return false;
    const bool locked = LockForQuery();
    const bool owned = FindLivePool(ptr) != nullptr || m_LargeBlockMap.Contains(ptr);
    if (locked)
        m_Lock.Unlock();
    return owned;
}

template<class LLAlloc>
uint64_t DynamicHeapAllocator<LLAlloc>::GetPtrSize(const void* ptr)
{
    if (ptr == nullptr)
        return 0;
    const bool locked = LockForQuery();
    uint64_t size = 0;
    if (FindLivePool(ptr) != nullptr)
        size = DynamicHeap::PoolBlockSize(ptr);
    else if (m_LargeBlockMap.Contains(ptr))
        size = HeaderBlock::RequestedSize(ptr);
    if (locked)
        m_Lock.Unlock();
    return size;
}

template<class LLAlloc>
bool DynamicHeapAllocator<LLAlloc>::ValidateIntegrity()
{
    struct Walk
    {
        const Pool* pool;
        int64_t used = 0;
        int64_t mismatched = 0; // blocks whose live bit disagrees with TLSF
        uint64_t bytes = 0;
    };
    struct Finding
    {
        const void* pool;
        int listFailures, chainFailures;
        int64_t mismatched, countDifference;
    };
    Finding findings[8];
    int findingCount = 0, badPools = 0;
    int64_t largeCount = 0;
    bool largeListOk = true;

    Lock();
    for (int i = 0; i < m_PoolCount; ++i)
    {
        Pool* pool = m_PoolIndex[i].pool;
        Finding f = {pool->memory, -tlsf_check(pool->control), -tlsf_check_pool(tlsf_get_pool(pool->control)), 0, 0};
        if (f.listFailures == 0 && f.chainFailures == 0)
        {
            Walk walk {pool};
            tlsf_walk_pool(
                pool->control,
                [](void* ptr, size_t size, bool used, void* user) {
                    Walk& w = *static_cast<Walk*>(user);
                    uint64_t bit = DynamicHeap::LiveBit(w.pool->firstBlock, ptr);
                    bool live = reinterpret_cast<uintptr_t>(ptr) % DynamicHeap::kBlockAlignment == 0 &&
                        ((w.pool->liveMap[bit / 64] >> (bit % 64)) & 1) != 0;
                    w.used += used;
                    w.mismatched += live != used;
                    w.bytes += size + Tlsf::kBlockOverhead;
                },
                &walk);
            f.mismatched = walk.mismatched;
            f.countDifference = walk.used - pool->liveBlocks;
            // Every block with its size word, end to end, covers the pool exactly.
            if (walk.bytes != static_cast<uint64_t>(pool->end - pool->firstBlock))
                ++f.chainFailures;
        }
        if (f.listFailures != 0 || f.chainFailures != 0 || f.mismatched != 0 || f.countDifference != 0)
        {
            ++badPools;
            if (findingCount < 8)
                findings[findingCount++] = f;
        }
    }
    for (LargeBlock* block = m_LargeBlocks; block != nullptr; block = block->next)
    {
        ++largeCount;
        largeListOk = largeListOk && m_LargeBlockMap.Contains(block->pointer) && HeaderBlock::RequestedSize(block->pointer) == block->requestedSize;
    }
    Unlock();

    // Reported after the lock is released: the report itself may allocate from this heap.
    char message[320];
    for (int i = 0; i < findingCount; ++i)
    {
        const Finding& f = findings[i];
        snprintf(message, sizeof(message),
            "%s: pool at %p failed its consistency check (%d free-list and %d block-chain conditions, %lld blocks "
            "with a wrong ownership record, %lld blocks more than counted).",
            GetName(), f.pool, f.listFailures, f.chainFailures, static_cast<long long>(f.mismatched), static_cast<long long>(f.countDifference));
        MemoryReport(message, kLogModeError);
    }
    if (badPools > findingCount)
    {
        snprintf(message, sizeof(message), "%s: %d more pools failed their consistency check.", GetName(), badPools - findingCount);
        MemoryReport(message, kLogModeError);
    }
    if (!largeListOk)
    {
        snprintf(message, sizeof(message), "%s: the records of its %lld large blocks are inconsistent.", GetName(), static_cast<long long>(largeCount));
        MemoryReport(message, kLogModeError);
    }
    return badPools == 0 && largeListOk;
}
