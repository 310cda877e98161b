#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Runtime/Foundation/Memory/BaseAllocator.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Testing/LogCapture.h"

namespace
{
TEST(TextureIdMapTest, BucketsGrowAboveHalfAndMarkersAreRefused)
{
    TextureIdMap map;
    EXPECT_EQ(map.GetBucketCount(), 32u);
    int records[20];
    for (int32_t id = 1; id <= 16; ++id)
        EXPECT_TRUE(map.Update(id, &records[id]));
    EXPECT_EQ(map.GetBucketCount(), 32u);
    map.Update(17, &records[17]);
    EXPECT_EQ(map.GetBucketCount(), 64u);
    EXPECT_EQ(map.Query(5), &records[5]);
    map.Remove(5);
    EXPECT_EQ(map.Query(5), nullptr);
    EXPECT_EQ(map.Query(99), nullptr);

    LogCapture log;
    EXPECT_FALSE(map.Update(-1, &records[0]));
    EXPECT_FALSE(map.Update(-2, &records[0]));
    EXPECT_EQ(log.Count(), 2u);
    EXPECT_EQ(map.Query(-1), nullptr);
}

// The map and its buckets are labelled engine memory (renderer), not the plain system heap.
TEST(TextureIdMapTest, BucketsAreRendererMemory)
{
    BaseAllocator* renderer = GetAllocatorForLabel(kMemRenderer);
    ASSERT_NE(renderer, nullptr);
    const uint64_t before = renderer->GetAllocatedMemorySize();
    {
        TextureIdMap map;
        int record = 0;
        for (int32_t id = 1; id <= 100; ++id)
            map.Update(id, &record);
        EXPECT_GE(renderer->GetAllocatedMemorySize(), before + 16 * map.GetBucketCount());
    }
    EXPECT_EQ(renderer->GetAllocatedMemorySize(), before);
}

// Readers and writers on one word: a writer's mark keeps readers out, so a reader never sees the two
// halves of a write disagree, and writers never overlap.
TEST(TextureIdMapTest, ConcurrentReadersNeverEnterDuringAWrite)
{
    // The thread sanitizer slows every spin: there the writers write a tenth as often.
#if defined(__SANITIZE_THREAD__)
    constexpr int kWrites = 2000;
#else
    constexpr int kWrites = 20000;
#endif
    ReaderWriterSpinLock lock;
    int64_t first = 0, second = 0;
    std::atomic<int32_t> torn{0}, writers{0}, overlap{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int r = 0; r < 3; ++r)
        threads.emplace_back([&] {
            while (!stop.load())
            {
                {
                    ReaderWriterSpinLock::AutoReadLock read(lock);
                    if (first != second)
                        ++torn;
                    if (lock.GetWord() <= 0)
                        ++torn;
                }
                // The lock gives writers no precedence: readers that re-enter at once can keep the word above
                // zero for as long as they run, so each waits a moment outside it.
                for (int k = 0; k < 32; ++k)
                    ThreadYieldProcessor();
            }
        });
    for (int w = 0; w < 2; ++w)
        threads.emplace_back([&] {
            for (int i = 0; i < kWrites; ++i)
            {
                SpinLockAcquire write(lock);
                if (writers.fetch_add(1) != 0)
                    ++overlap;
                EXPECT_EQ(lock.GetWord(), ReaderWriterSpinLock::kWriterMark);
                ++first;
                ++second;
                writers.fetch_sub(1);
            }
        });
    threads[3].join();
    threads[4].join();
    stop = true;
    for (int r = 0; r < 3; ++r)
        threads[static_cast<size_t>(r)].join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(overlap.load(), 0);
    EXPECT_EQ(first, 2 * kWrites);
    EXPECT_EQ(lock.GetWord(), 0);
    EXPECT_EQ(static_cast<uint64_t>(ReaderWriterSpinLock::kWriterMark), 0xFFFFFFFFFFFFFFF1ull);
}
} // namespace
