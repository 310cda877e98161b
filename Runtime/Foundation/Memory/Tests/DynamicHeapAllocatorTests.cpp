#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "Runtime/Foundation/Memory/DynamicHeapAllocatorImpl.h"
#include "Runtime/Foundation/Memory/Tests/MemoryTestSupport.h"

namespace
{
// The system heap with a ceiling on the size of one request, and a record of what was asked.
struct LimitedLowLevel
{
    static constexpr uint32_t kDirectRegionCount = LowLevelAllocator::kDirectRegionCount;
    static inline uint64_t s_Limit = UINT64_MAX;
    static inline std::vector<uint64_t> s_Requests;

    static void* Malloc(uint64_t size)
    {
        s_Requests.push_back(size);
        return size <= s_Limit ? malloc(size) : nullptr;
    }
    static void* Realloc(void* ptr, uint64_t size) { return realloc(ptr, size); }
    static void Free(void* ptr) { free(ptr); }
};

constexpr uint64_t kPool = 1048576;
typedef DynamicHeapAllocator<LowLevelAllocator> Heap;

void* Alloc(BaseAllocator& heap, uint64_t size, uint64_t alignment = 16)
{
    return heap.Allocate(size, alignment, kMemDefault, 0, "", 0);
}

// Nothing allocated: every pool went back to the system with its bookkeeping.
void ExpectEmpty(Heap& heap)
{
    EXPECT_EQ(heap.GetNumberOfAllocations(), 0);
    EXPECT_EQ(heap.GetAllocatedMemorySize(), 0u);
    EXPECT_EQ(heap.GetPoolCount(), 0);
    EXPECT_EQ(heap.GetReservedMemorySize(), 0u);
    EXPECT_EQ(heap.GetAllocatorOverhead(), 0u);
}
} // namespace

template class DynamicHeapAllocator<LimitedLowLevel>;

TEST(DynamicHeapAllocator, PoolsServeWhatFitsAndLargeBlocksTheRest)
{
    struct Case
    {
        uint64_t size;
        bool pooled;        // on an empty heap
        uint64_t blockSize; // a pooled block as counted: the request class, at least the smallest TLSF block
    };
    const Case cases[] = {{1, true, 24}, {24, true, 32}, {100, true, 112}, {4000, true, 4032}, {200 * 1024, true, 200 * 1024},
        {256 * 1024 - 1, true, 256 * 1024}, {256 * 1024, false, 0}, {600 * 1024, false, 0}, {kPool, false, 0}, {3 * kPool, false, 0}};
    for (const Case& c : cases)
    {
        Heap heap(kPool, 0, true, "TEST_HEAP");
        char* p = static_cast<char*>(Alloc(heap, c.size));
        ASSERT_NE(p, nullptr);
        memset(p, 0x7E, c.size);
        EXPECT_EQ(heap.GetPoolCount(), c.pooled ? 1 : 0) << c.size;
        EXPECT_EQ(heap.GetNumberOfAllocations(), 1);
        if (c.pooled)
        {
            EXPECT_EQ(heap.GetReservedMemorySize(), kPool);
            EXPECT_GE(heap.GetAllocatedMemorySize(), c.size);
            EXPECT_EQ(heap.GetAllocatedMemorySize(), c.blockSize) << c.size;
            EXPECT_EQ(heap.GetPtrSize(p), c.blockSize) << c.size;
            EXPECT_EQ(heap.GetAllocatorOverhead(), 0u); // a pool block adds only its size
        }
        else
        {
            // Reserved and allocated are the request; the header block's extra alignment + 7 bytes are overhead.
            EXPECT_EQ(heap.GetReservedMemorySize(), c.size);
            EXPECT_EQ(heap.GetAllocatedMemorySize(), c.size);
            EXPECT_EQ(heap.GetPtrSize(p), c.size);
            EXPECT_EQ(heap.GetAllocatorOverhead(), 16u + 7);
        }
        EXPECT_EQ(heap.GetPeakAllocatedMemorySize(), heap.GetAllocatedMemorySize());
        EXPECT_TRUE(heap.ValidateIntegrity());
        heap.Deallocate(p);
        ExpectEmpty(heap);
        EXPECT_GE(heap.GetPeakAllocatedMemorySize(), c.size);
    }

    // Below the pool size, the front pool is tried first whatever the size.
    Heap heap(kPool, 0, true, "TEST_HEAP");
    void* a = Alloc(heap, 200 * 1024);
    void* b = Alloc(heap, 600 * 1024);
    EXPECT_EQ(heap.GetPoolCount(), 1);
    EXPECT_EQ(heap.GetReservedMemorySize(), kPool);
    void* large = Alloc(heap, 3 * kPool, 64);
    EXPECT_EQ(heap.GetAllocatorOverhead(), 64u + 7);
    heap.Deallocate(large);
    heap.Deallocate(a);
    heap.Deallocate(b);
    ExpectEmpty(heap);
}

TEST(DynamicHeapAllocator, AnEmptiedPoolGoesBackAtOnceAndSmallRequestsKeepTheirOwnPools)
{
    Heap heap(kPool, 1024, false, "TEST_HEAP");
    std::vector<void*> small;
    for (int i = 0; i < 100; ++i)
        small.push_back(Alloc(heap, 200));
    EXPECT_EQ(heap.GetPoolCount(), 1);
    void* large = Alloc(heap, 5000); // at or above the limit: the other list, so a pool of its own
    EXPECT_EQ(heap.GetPoolCount(), 2);
    EXPECT_EQ(heap.GetReservedMemorySize(), 2 * kPool);
    // Enough small blocks to need a second small pool.
    for (int i = 0; i < 6000; ++i)
        small.push_back(Alloc(heap, 200));
    EXPECT_EQ(heap.GetPoolCount(), 3);
    EXPECT_TRUE(heap.ValidateIntegrity());

    // Each pool goes back to the system as its last block is freed, the large one's pool included.
    for (size_t i = 0; i < small.size(); ++i)
    {
        heap.Deallocate(small[i]);
        if (i == 99)
        {
            EXPECT_EQ(heap.GetPoolCount(), 3); // the first pool still holds later blocks
        }
    }
    EXPECT_EQ(heap.GetPoolCount(), 1);
    EXPECT_EQ(heap.GetReservedMemorySize(), kPool);
    EXPECT_FALSE(heap.Contains(small[0]));
    EXPECT_TRUE(heap.ValidateIntegrity());
    heap.Deallocate(large);
    ExpectEmpty(heap);

    // A heap whose only block comes and goes takes a pool and returns it each time.
    for (int round = 0; round < 3; ++round)
    {
        void* again = Alloc(heap, 5000);
        EXPECT_EQ(heap.GetPoolCount(), 1);
        EXPECT_EQ(heap.GetReservedMemorySize(), kPool);
        heap.Deallocate(again);
        ExpectEmpty(heap);
    }
}

TEST(DynamicHeapAllocator, OnlyLiveBlockStartsAreOwned)
{
    Heap heap(kPool, 0, true, "TEST_HEAP");
    Heap other(kPool, 0, true, "TEST_OTHER");
    char* pooled = static_cast<char*>(Alloc(heap, 100));
    char* large = static_cast<char*>(Alloc(heap, 400 * 1024));
    char* keep = static_cast<char*>(Alloc(heap, 100)); // keeps the pool alive once `pooled` is freed
    char* foreign = static_cast<char*>(Alloc(other, 100));
    alignas(16) char onStack[64];
    const char* const notOwned[] = {pooled + 16, pooled + 8, pooled - 16, large + 16, foreign, onStack};
    for (const char* p : notOwned)
    {
        EXPECT_FALSE(heap.Contains(p));
        EXPECT_EQ(heap.GetPtrSize(p), 0u);
        EXPECT_FALSE(heap.TryDeallocate(const_cast<char*>(p)));
    }
    EXPECT_TRUE(heap.Contains(pooled));
    EXPECT_TRUE(heap.Contains(large));
    EXPECT_EQ(heap.GetNumberOfAllocations(), 3);

    // A freed block is no longer owned: a second free changes nothing.
    EXPECT_TRUE(heap.TryDeallocate(pooled));
    EXPECT_TRUE(heap.TryDeallocate(large));
    EXPECT_FALSE(heap.Contains(pooled));
    EXPECT_FALSE(heap.Contains(large));
    EXPECT_FALSE(heap.TryDeallocate(pooled));
    EXPECT_FALSE(heap.TryDeallocate(large));
    {
        ReportCapture capture;
        heap.Deallocate(pooled);
        EXPECT_EQ(capture.Count("does not own"), 1);
    }
    EXPECT_EQ(heap.GetNumberOfAllocations(), 1);
    EXPECT_TRUE(heap.ValidateIntegrity());
    heap.Deallocate(keep);
    other.Deallocate(foreign);
    ExpectEmpty(heap);
}

TEST(DynamicHeapAllocator, AlignmentsAndReallocationKeepData)
{
    Heap heap(kPool, 0, true, "TEST_HEAP");
    void* filler = Alloc(heap, 40);
    for (uint64_t alignment : {1u, 8u, 16u, 32u, 64u, 256u, 4096u, 65536u})
        for (uint64_t size : {10u, 3000u, 300000u, 2000000u})
        {
            unsigned char* p = static_cast<unsigned char*>(Alloc(heap, size, alignment));
            ASSERT_NE(p, nullptr);
            const uint64_t guaranteed = alignment < 16 ? 16 : alignment;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % guaranteed, 0u) << size << " at " << alignment;
            for (uint64_t i = 0; i < size; i += 97)
                p[i] = static_cast<unsigned char>(i / 97);
            for (uint64_t grown : {size * 2, size / 2 + 1})
            {
                p = static_cast<unsigned char*>(heap.Reallocate(p, grown, alignment, kMemDefault, 0, "", 0));
                ASSERT_NE(p, nullptr);
                EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % guaranteed, 0u);
                for (uint64_t i = 0; i < grown && i < size; i += 97)
                    ASSERT_EQ(p[i], static_cast<unsigned char>(i / 97)) << size << " -> " << grown;
                EXPECT_GE(heap.GetPtrSize(p), grown);
            }
            EXPECT_TRUE(heap.ValidateIntegrity());
            EXPECT_EQ(heap.Reallocate(p, 0, alignment, kMemDefault, 0, "", 0), nullptr);
        }
    heap.Deallocate(filler);
    ExpectEmpty(heap);
}

TEST(DynamicHeapAllocator, ReallocationGrowsInPlaceWhenTheNeighbourIsFree)
{
    Heap heap(kPool, 0, true, "TEST_HEAP");
    char* a = static_cast<char*>(Alloc(heap, 100));
    char* b = static_cast<char*>(Alloc(heap, 1000));
    char* c = static_cast<char*>(Alloc(heap, 100));
    heap.Deallocate(b);
    const uint64_t before = heap.GetAllocatedMemorySize();
    const uint64_t oldSize = heap.GetPtrSize(a);
    EXPECT_EQ(heap.Reallocate(a, 900, 16, kMemDefault, 0, "", 0), a);
    // 900 as a request class (a multiple of 16 and of a 32nd of its power of two); the rest of b is free again.
    EXPECT_EQ(heap.GetPtrSize(a), 912u);
    EXPECT_EQ(heap.GetAllocatedMemorySize(), before - oldSize + 912);
    EXPECT_EQ(heap.GetNumberOfAllocations(), 2);
    // Past the pool's size it becomes a large block, and back again into a pool.
    char* big = static_cast<char*>(heap.Reallocate(a, 2 * kPool, 16, kMemDefault, 0, "", 0));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(heap.GetPtrSize(big), 2 * kPool);
    char* back = static_cast<char*>(heap.Reallocate(big, 64, 16, kMemDefault, 0, "", 0));
    EXPECT_GE(heap.GetPtrSize(back), 64u);
    EXPECT_LT(heap.GetPtrSize(back), 128u);
    EXPECT_EQ(heap.GetPoolCount(), 1);
    ReportCapture capture;
    alignas(16) char onStack[32];
    EXPECT_EQ(heap.Reallocate(onStack, 64, 16, kMemDefault, 0, "", 0), nullptr);
    EXPECT_EQ(capture.Count("does not own"), 1);
    heap.Deallocate(back);
    heap.Deallocate(c);
    ExpectEmpty(heap);
}

TEST(DynamicHeapAllocator, RefusedPoolRequestsHalveAndLargeBlocksRetryThenGiveUp)
{
    typedef DynamicHeapAllocator<LimitedLowLevel> LimitedHeap;
    LimitedLowLevel::s_Limit = 300 * 1024;
    LimitedLowLevel::s_Requests.clear();
    {
        LimitedHeap heap(kPool, 0, true, "TEST_LIMITED");
        void* p = Alloc(heap, 100 * 1024);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(heap.GetReservedMemorySize(), kPool / 4);
        EXPECT_EQ(LimitedLowLevel::s_Requests, (std::vector<uint64_t> {kPool, kPool / 2, kPool / 4}));
        // A request that even the smallest acceptable pool cannot hold twice goes to a large block.
        LimitedLowLevel::s_Requests.clear();
        void* q = Alloc(heap, 200 * 1024);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(heap.GetPoolCount(), 1);
        EXPECT_EQ(LimitedLowLevel::s_Requests.size(), 3u); // 1 MiB, 512 KiB, then the large block
        heap.Deallocate(p);
        heap.Deallocate(q);

        // Nothing at all: four probes, then the out-of-memory line and null.
        LimitedLowLevel::s_Limit = 0;
        ConsoleCapture console;
        EXPECT_EQ(Alloc(heap, 2 * kPool), nullptr);
        std::string expected;
        for (int attempt = 1; attempt <= 4; ++attempt)
            expected += "DynamicHeapAllocator allocation probe " + std::to_string(attempt) +
                " failed - Could not get memory for large allocation 2097152.\n";
        expected += "DynamicHeapAllocator out of memory - Could not get memory for large allocation 2097152!\n";
        EXPECT_EQ(console.Take(), expected);
        EXPECT_EQ(heap.GetNumberOfAllocations(), 0);
        LimitedLowLevel::s_Limit = UINT64_MAX;
        void* r = Alloc(heap, 64); // usable again
        EXPECT_NE(r, nullptr);
        heap.Deallocate(r);
    }
}

TEST(DynamicHeapAllocator, IntegrityCheckReportsADamagedPool)
{
    Heap heap(kPool, 0, true, "TEST_HEAP");
    char* a = static_cast<char*>(Alloc(heap, 64));
    char* b = static_cast<char*>(Alloc(heap, 64));
    char* c = static_cast<char*>(Alloc(heap, 64));
    EXPECT_TRUE(heap.ValidateIntegrity());
    // The check reads what a free b would hold: its free-list links at its start and, in its last word,
    // the back link of the block after it (c's header begins 16 bytes before c). Those are set, to none.
    memset(b, 0, static_cast<size_t>(c - b) - 8);
    uint64_t* sizeWord = reinterpret_cast<uint64_t*>(b - 8);
    const uint64_t saved = *sizeWord;
    *sizeWord = saved | 1; // b claims to be free while its pool counts it as live
    ReportCapture capture;
    EXPECT_FALSE(heap.ValidateIntegrity());
    std::vector<CapturedReport> reports = capture.Take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].mode, 0x1u);
    EXPECT_NE(reports[0].message.find("TEST_HEAP: pool at "), std::string::npos);
    EXPECT_NE(reports[0].message.find("failed its consistency check"), std::string::npos);
    *sizeWord = saved;
    EXPECT_TRUE(heap.ValidateIntegrity());
    heap.Deallocate(a);
    heap.Deallocate(b);
    heap.Deallocate(c);
}

TEST(DynamicHeapAllocator, StressRandomSizesFreedOnOtherThreads)
{
    Heap heap(kPool, 0, true, "TEST_HEAP");
    constexpr int kThreads = 4;
    std::atomic<unsigned char*> mailbox[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 random(t);
            std::vector<unsigned char*> mine;
            for (int i = 0; i < 3000; ++i)
            {
                uint64_t size = 16 + random() % ((random() % 8 == 0) ? 300000 : 2000);
                unsigned char* p = static_cast<unsigned char*>(Alloc(heap, size, uint64_t(16) << (random() % 3)));
                ASSERT_NE(p, nullptr);
                p[0] = p[size - 1] = static_cast<unsigned char>(t);
                mine.push_back(p);
                if (mine.size() > 40)
                {
                    unsigned char* victim = mine[random() % mine.size()];
                    std::swap(victim, mine.back());
                    mine.pop_back();
                    ASSERT_EQ(victim[0], static_cast<unsigned char>(t));
                    // Every other block is freed by the next thread.
                    if (i % 2 == 0)
                        victim = mailbox[(t + 1) % kThreads].exchange(victim);
                    heap.Deallocate(victim);
                }
            }
            for (unsigned char* p : mine)
                heap.Deallocate(p);
        });
    for (std::thread& thread : threads)
        thread.join();
    for (std::atomic<unsigned char*>& left : mailbox)
        heap.Deallocate(left.exchange(nullptr));
    EXPECT_TRUE(heap.ValidateIntegrity());
    ExpectEmpty(heap);
}
