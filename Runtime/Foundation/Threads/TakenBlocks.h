#pragma once
// Items [0, count) cut into one block per taking thread, each block taken in runs by compare-and-swap of its
// {front, back}. A thread takes its own block from the front, then the others' blocks from the back: a
// thread that starts late finds its block taken by the others, and no thread waits for a run cut before it
// was known who would be there. Passes over the same items with the same takers hand each item to the same
// thread, so work whose data the previous pass touched finds it in that core's cache.
#include <algorithm>
#include <atomic>
#include <cstdint>

struct TakenBlocks
{
    static constexpr uint32_t kMaximumTakers = 16;
    // A run is an eighth of what is left of its block, at least this many items: small runs keep a thread
    // out of items from waiting long for another's last run.
    static constexpr uint32_t kMinimumRun = 2;
    struct alignas(64) Block
    {
        // [front, back) not yet taken: the front in the low half, the back in the high half.
        std::atomic<uint64_t> span{0};
    };
    uint32_t takers = 1;
    Block blocks[kMaximumTakers];

    static uint64_t Pack(uint32_t front, uint32_t back) { return static_cast<uint64_t>(back) << 32 | front; }

    // Equal blocks for `takers` threads (1 to kMaximumTakers); nothing may be taking meanwhile.
    void Reset(uint32_t count, uint32_t takerCount)
    {
        takers = std::clamp<uint32_t>(takerCount, 1, kMaximumTakers);
        for (uint32_t t = 0; t < takers; ++t)
            blocks[t].span.store(Pack(static_cast<uint32_t>(uint64_t(t) * count / takers),
                                     static_cast<uint32_t>(uint64_t(t + 1) * count / takers)),
                std::memory_order_relaxed);
    }

    // The next run of a block from its front or its back; false when nothing is left of it.
    static bool TakeRun(Block& block, bool fromFront, uint32_t& begin, uint32_t& end)
    {
        uint64_t span = block.span.load(std::memory_order_relaxed);
        while (true)
        {
            const uint32_t front = static_cast<uint32_t>(span), back = static_cast<uint32_t>(span >> 32);
            if (front >= back)
                return false;
            const uint32_t left = back - front;
            const uint32_t take = std::min(left, std::max(kMinimumRun, left / 8));
            begin = fromFront ? front : back - take;
            end = begin + take;
            const uint64_t next = fromFront ? Pack(front + take, back) : Pack(front, back - take);
            if (block.span.compare_exchange_weak(span, next, std::memory_order_acq_rel, std::memory_order_relaxed))
                return true;
        }
    }

    // run(begin, end) over every run the taker `own` (taken modulo the takers) gets: its own block from the
    // front, then each other block from the back. Returns when every block is empty.
    template<class Run>
    void TakeRuns(uint32_t own, Run&& run)
    {
        own %= takers;
        uint32_t begin = 0, end = 0;
        while (TakeRun(blocks[own], true, begin, end))
            run(begin, end);
        for (uint32_t k = 1; k < takers; ++k)
        {
            Block& other = blocks[(own + k) % takers];
            while (TakeRun(other, false, begin, end))
                run(begin, end);
        }
    }
};
