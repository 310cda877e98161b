#pragma once
// System-heap allocator with a size header and an exact ownership map; serves most labels. Every thread
// allocates here at once, so the bookkeeping takes no lock: the map is lock-free and the counters are kept in
// a few cache-line shards that threads update apart, summed when read. A thread that keeps a shard to itself
// also keeps a small cache of its freed small blocks, which it hands out again without going to the system
// heap; a cached block counts as freed in every figure the allocator reports.
#include "Runtime/Foundation/Memory/BaseAllocator.h"
#include "Runtime/Foundation/Memory/ConcurrentOwnershipMap.h"
#include "Runtime/Foundation/Memory/LowLevelAllocator.h"

template<class LLAlloc>
class OrvixDefaultAllocator : public BaseAllocator
{
public:
    explicit OrvixDefaultAllocator(const char* name);
    ~OrvixDefaultAllocator() override;

    void* Allocate(uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line) override;
    void* Reallocate(void* ptr, uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line) override;
    void Deallocate(void* ptr) override;
    // Ownership test and removal in one step.
    bool TryDeallocate(void* ptr) override;
    bool Contains(const void* ptr) override;
    bool IsCachedBlock(const void* ptr) override;
    uint64_t GetPtrSize(const void* ptr) override;
    uint64_t GetAllocatedMemorySize() const override;
    int32_t GetNumberOfAllocations() const override;
    // Each block reserves its size plus its overhead; the overhead includes the map's tables.
    uint64_t GetReservedMemorySize() const override;
    uint64_t GetAllocatorOverhead() const override;
    // Gives the calling thread's cached blocks back to the system heap.
    void ThreadCleanup() override;

    // The cached-block paths alone, which the manager's entry points call without a virtual call: null or
    // false sends the request down the ordinary path.
    static constexpr bool kCacheBlocks = [] {
        if constexpr (requires { LLAlloc::kCacheFreedBlocks; })
            return LLAlloc::kCacheFreedBlocks;
        else
            return false;
    }();
    static constexpr int kCacheClasses = 31;
    static constexpr uint64_t kCacheMaxSize = kCacheClasses * 16 + 16 - 23; // largest request a class holds
    inline void* AllocateCached(uint64_t size); // size 1..kCacheMaxSize, alignment at most 16
    inline bool FreeCached(void* ptr);

    // Header and bookkeeping bytes each block costs.
    static constexpr uint64_t kBlockOverhead = 23;

private:
    bool Enter(void* ptr, uint64_t size);
    void Count(uint64_t size) { CountOn(ThreadShard(), size); }
    void Uncount(uint64_t size) { UncountOn(ThreadShard(), size); }
    void CountOn(int index, uint64_t size);
    void UncountOn(int index, uint64_t size);
    static int ThreadShard();
    // System bytes for a block; small blocks get at least their cache class's bytes, whatever their
    // alignment, so that any of them can be cached and serve any request of its class.
    static bool SystemBytes(uint64_t size, uint64_t alignment, uint64_t& result);
    [[maybe_unused]] inline bool TryCache(void* ptr, uint64_t header, int index);
    void DrainCache(int index);

    // The first threads to allocate each keep a shard to themselves and update it with plain stores; any
    // further thread uses the last shard, with atomic adds.
    static constexpr int kExclusiveShards = 8;
    static constexpr int kShardCount = kExclusiveShards + 1;
    // A shard's block count and bytes share one word (count above bit 38), so that a block costs one update.
    // A shard may go negative (blocks freed on another thread); the sum over all shards never does.
    static constexpr int kCountShift = 38;
    static constexpr uint64_t kBytesMask = (uint64_t(1) << kCountShift) - 1;
    struct alignas(64) Shard
    {
        std::atomic<uint64_t> word {0};
        std::atomic<int64_t> highWater {0}; // the shard's own largest byte count
    };
    static int64_t ShardBytes(uint64_t word)
    {
        return static_cast<int64_t>(word << (64 - kCountShift)) >> (64 - kCountShift);
    }
    uint64_t SumShards() const;
    static uint64_t AddToShard(Shard& shard, int index, uint64_t delta);

    // Cached blocks are 16-byte aligned system blocks of 32..512 bytes, in 16-byte classes, holding a
    // 16-aligned block (pad 8). They keep their place in the ownership map, so caching and reuse cost no
    // locked operation; their header carries kCachedBit, which tells them from live blocks. A cache belongs
    // to whichever thread holds its shard, and passes with the shard when a thread exits.
    static constexpr uint8_t kCacheDepth = 16;                              // blocks per class
    static constexpr uint32_t kCacheBudget = 32768;                         // bytes per cache
    static constexpr uint64_t kCachedBit = uint64_t(1) << 63;
    static int CacheClass(uint64_t size) { return static_cast<int>((size + 38) >> 4) - 2; }
    static uint32_t ClassBytes(int c) { return static_cast<uint32_t>(c + 2) * 16; }
    struct alignas(64) BlockCache
    {
        void* head[kCacheClasses];
        uint8_t count[kCacheClasses];
        uint32_t bytes;
    };

    ConcurrentOwnershipMap m_Map;
    Shard m_Shards[kShardCount];
    BlockCache m_Caches[kCacheBlocks ? kExclusiveShards : 1] = {};
};

extern template class OrvixDefaultAllocator<LowLevelAllocator>;
