#pragma once
// Memory that jobs hand between threads (`TempJobAlloc`, `TempBackgroundJobAlloc`): threads carve shared
// blocks with one atomic add, blocks are reused once all their allocations are freed, and an age check per
// frame reports allocations kept longer than four frames.
#include <atomic>

#include "Runtime/Foundation/Memory/AllocationOwnershipMap.h"
#include "Runtime/Foundation/Memory/BaseAllocator.h"
#include "Runtime/Foundation/Threads/Mutex.h"

class ThreadsafeLinearAllocator final : public BaseAllocator
{
public:
    ThreadsafeLinearAllocator(int32_t blockSize, int32_t maxBlocks, const char* name);
    ~ThreadsafeLinearAllocator() override;

    void* Allocate(uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line) override;
    void* Reallocate(void* ptr, uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line) override;
    void Deallocate(void* ptr) override;
    bool TryDeallocate(void* ptr) override
    {
        Deallocate(ptr);
        return true;
    }
    bool Contains(const void* ptr) override;
    uint64_t GetPtrSize(const void* ptr) override;
    uint64_t GetAllocatedMemorySize() const override;
    uint64_t GetReservedMemorySize() const override;
    void FrameMaintenance(bool cleanup) override;

    // Allocation tag, the u64 just before a block (the u64 before it holds the requested size).
    static constexpr uint64_t kTagOverflowBit = uint64_t(1) << 8;
    static constexpr int kTagDistanceShift = 9;
    static constexpr uint64_t kTagDistanceMask = (uint64_t(1) << 23) - 1;
    static constexpr int kTagMarkerShift = 32;
    static constexpr uint64_t kTagMarkerMask = 0x0FFFFFFF;
    static constexpr uint64_t kMarkerAllocated = 0x0D06F00D;
    static constexpr uint64_t kMarkerFreed = 0x0DCDCDCD;
    static constexpr int kTagFrameShift = 60;
    static constexpr int kFrameCount = 4;

    static uint64_t GetTag(const void* ptr);
    int32_t GetBlockCount() const { return m_BlockCount.load(std::memory_order_acquire); }
    int32_t GetCurrentBlockIndex() const { return m_CurrentBlock.load(std::memory_order_acquire); }
    int32_t GetOverflowAllocationCount() const { return m_OverflowAllocations.load(std::memory_order_relaxed); }

private:
    // A block's used offset and live-allocation count share one word, so that carving a range and
    // pinning the block are one atomic step, and a block can only be reset while nothing is carving it.
    static constexpr int kLiveShift = 40;
    static constexpr uint64_t kLiveOne = uint64_t(1) << kLiveShift;
    static constexpr uint64_t kOffsetMask = kLiveOne - 1;
    struct Block
    {
        std::atomic<char*> memory;
        std::atomic<uint64_t> state;
    };
    static uint64_t Live(uint64_t state) { return state >> kLiveShift; }

    bool AcquireBlock(int32_t current);
    bool TryReset(int32_t index);

    Block* m_Blocks;
    std::atomic<int32_t> m_CurrentBlock {-1};
    std::atomic<int32_t> m_BlockCount {0};
    std::atomic<int32_t> m_OverflowAllocations {0};
    int32_t m_BlockSize;
    int32_t m_MaxBlocks;
    Mutex m_Mutex;
    std::atomic<int32_t> m_FrameIndex {0};
    std::atomic<int32_t> m_FrameLive[kFrameCount] = {};
    AllocationOwnershipMap m_OverflowBlocks; // under m_Mutex
};
