#include "Runtime/Foundation/Threads/TakenBlocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace
{
constexpr uint32_t kCounts[] = {0, 1, 2, 3, 4, 5, 17, 1000};

// How often each item was run, and whether a run ever fell outside the items or was empty.
struct ItemRuns
{
    explicit ItemRuns(uint32_t count) : count(count), runs(new std::atomic<uint32_t>[count]())
    {
        for (uint32_t i = 0; i < count; ++i)
            runs[i].store(0, std::memory_order_relaxed);
    }
    void Run(uint32_t begin, uint32_t end)
    {
        if (begin >= end || end > count)
        {
            badRun.store(true, std::memory_order_relaxed);
            return;
        }
        for (uint32_t i = begin; i < end; ++i)
            runs[i].fetch_add(1, std::memory_order_relaxed);
    }
    // Every item run exactly once; names the first that was not.
    void Expect() const
    {
        EXPECT_FALSE(badRun.load());
        for (uint32_t i = 0; i < count; ++i)
            if (runs[i].load() != 1)
            {
                ADD_FAILURE() << "item " << i << " of " << count << " ran " << runs[i].load() << " times";
                return;
            }
    }
    uint32_t count;
    std::unique_ptr<std::atomic<uint32_t>[]> runs;
    std::atomic<bool> badRun{false};
};

// Starts `threads` threads that each call body(index) once all of them are up, so that they take at once.
template<class Body>
void RunTogether(uint32_t threads, Body body)
{
    std::atomic<uint32_t> up{0};
    std::vector<std::thread> started;
    for (uint32_t t = 0; t < threads; ++t)
        started.emplace_back([&, t] {
            up.fetch_add(1);
            while (up.load() < threads)
                std::this_thread::yield();
            body(t);
        });
    for (std::thread& thread : started)
        thread.join();
}
} // namespace

// One thread per block, each taking its own block from the front and then the others' from the back: every
// item is run once, whether there are more takers than items or many items per taker.
TEST(TakenBlocksTest, ConcurrentTakersRunEveryItemExactlyOnce)
{
    for (const uint32_t count : kCounts)
        for (uint32_t takers = 1; takers <= TakenBlocks::kMaximumTakers; ++takers)
            for (int round = 0; round < 3; ++round)
            {
                SCOPED_TRACE(testing::Message() << count << " items, " << takers << " takers, round " << round);
                TakenBlocks blocks;
                blocks.Reset(count, takers);
                ItemRuns items(count);
                RunTogether(takers, [&](uint32_t t) { blocks.TakeRuns(t, [&](uint32_t b, uint32_t e) { items.Run(b, e); }); });
                items.Expect();
            }
}

// Two threads taking one block at once, one from its front and one from its back, until it is empty: they
// meet without an item taken by both or by neither.
TEST(TakenBlocksTest, ConcurrentFrontAndBackTakersOfOneBlockRunEveryItemExactlyOnce)
{
    for (const uint32_t count : kCounts)
        for (int round = 0; round < 50; ++round)
        {
            SCOPED_TRACE(testing::Message() << count << " items, round " << round);
            TakenBlocks blocks;
            blocks.Reset(count, 1);
            ItemRuns items(count);
            RunTogether(2, [&](uint32_t t) {
                uint32_t begin = 0, end = 0;
                while (TakenBlocks::TakeRun(blocks.blocks[0], t == 0, begin, end))
                    items.Run(begin, end);
            });
            items.Expect();
        }
}

// Fewer threads than blocks, or threads that share an owner: blocks nobody owns are emptied from their back
// by the others (a worker may never come, or several may wrap onto one block), still each item once.
TEST(TakenBlocksTest, ConcurrentTakersOfFewerOrSharedBlocksRunEveryItemExactlyOnce)
{
    struct Case
    {
        uint32_t threads;
        bool sharedOwner; // every thread takes as owner 0; else thread t as owner t
    };
    const Case cases[] = {{1, false}, {2, false}, {3, true}, {4, true}};
    for (const Case c : cases)
        for (const uint32_t count : kCounts)
            for (uint32_t takers = 2; takers <= TakenBlocks::kMaximumTakers; takers += 3)
            {
                if (!c.sharedOwner && c.threads >= takers)
                    continue;
                SCOPED_TRACE(testing::Message() << count << " items, " << takers << " blocks, " << c.threads
                                                << (c.sharedOwner ? " threads of owner 0" : " threads"));
                TakenBlocks blocks;
                blocks.Reset(count, takers);
                ItemRuns items(count);
                RunTogether(c.threads, [&](uint32_t t) {
                    blocks.TakeRuns(c.sharedOwner ? 0 : t, [&](uint32_t b, uint32_t e) { items.Run(b, e); });
                });
                items.Expect();
            }
}
