#pragma once
// System-heap allocator with a size header and an exact ownership map; serves most labels. Every thread
// allocates here at once, so the bookkeeping takes no lock: the map is lock-free and the counters are kept in
// a few cache-line shards that threads update apart, summed when read.
#include "Runtime/Foundation/Memory/BaseAllocator.h"
#include "Runtime/Foundation/Memory/ConcurrentOwnershipMap.h"
#include "Runtime/Foundation/Memory/LowLevelAllocator.h"

template<class LLAlloc>
class OrvixDefaultAllocator : public BaseAllocator
{
public:
    explicit OrvixDefaultAllocator(const char* name);

    void* Allocate(uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line) override;
    void* Reallocate(void* ptr, uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line) override;
    void Deallocate(void* ptr) override;
    // Ownership test and removal in one step.
    bool TryDeallocate(void* ptr) override;
    bool Contains(const void* ptr) override;
    uint64_t GetPtrSize(const void* ptr) override;
    uint64_t GetAllocatedMemorySize() const override;
    int32_t GetNumberOfAllocations() const override;
    // Each block reserves its size plus its overhead; the overhead includes the map's tables.
    uint64_t GetReservedMemorySize() const override;
    uint64_t GetAllocatorOverhead() const override;

    // Header and bookkeeping bytes each block costs.
    static constexpr uint64_t kBlockOverhead = 23;

private:
    bool Enter(void* ptr, uint64_t size);
    void Count(uint64_t size);
    void Uncount(uint64_t size);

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

    ConcurrentOwnershipMap m_Map;
    Shard m_Shards[kShardCount];
};

extern template class OrvixDefaultAllocator<LowLevelAllocator>;
