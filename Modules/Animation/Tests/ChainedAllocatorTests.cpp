#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Modules/Animation/ChainedAllocator.h"

using kinetra::memory::ChainedAllocator;

namespace
{
uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

size_t BlockCount(const ChainedAllocator& a)
{
    size_t n = 0;
    for (const ChainedAllocator::Block* b = a.GetFirstBlock(); b; b = b->next)
        ++n;
    return n;
}
} // namespace

TEST(ChainedAllocatorTest, BumpsWithinABlockAndChainsNewOnesOfAtLeastTheBlockSize)
{
    ChainedAllocator a(4096, kMemAnimation);
    void* first = a.Allocate(10, 4);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(BlockCount(a), 1u);
    EXPECT_EQ(a.GetLastBlock()->capacity, 4096u);
    EXPECT_EQ(first, a.GetLastBlock()->data);
    // The header is three words; data aligned to 8 or less starts right after it.
    static_assert(sizeof(ChainedAllocator::Block) == 3 * sizeof(void*));
    EXPECT_EQ(Address(first), Address(a.GetFirstBlock()) + sizeof(ChainedAllocator::Block));
    EXPECT_EQ(Address(a.Allocate(8, 8)), (Address(first) + 10 + 7) & ~uintptr_t(7));

    // A request above the block size gets a block of exactly its size; the next small one that does not
    // fit in its remainder starts a standard block.
    void* big = a.Allocate(10000, 16);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(a.GetLastBlock()->capacity, 10000u);
    EXPECT_EQ(Address(big) % 16, 0u);
    EXPECT_NE(a.Allocate(4, 4), nullptr);
    EXPECT_EQ(BlockCount(a), 3u);
    EXPECT_EQ(a.GetLastBlock()->capacity, 4096u);

    a.Deallocate(first);
    EXPECT_EQ(BlockCount(a), 3u);
    a.Release();
    EXPECT_EQ(a.GetFirstBlock(), nullptr);
    EXPECT_EQ(a.GetCursor(), nullptr);
    EXPECT_NE(a.Allocate(1, 1), nullptr);
    EXPECT_EQ(BlockCount(a), 1u);
}

// Each block's data lies within the header's rounded size, so an aligned request filling its block stays
// inside the memory the block was given (the value arrays ask for 64).
TEST(ChainedAllocatorTest, StrictlyAlignedBlocksKeepTheirDataInsideTheBlock)
{
    for (size_t alignment : {size_t(1), size_t(16), size_t(32), size_t(64), size_t(128)})
    {
        const size_t rounding = std::max<size_t>(alignment, 16);
        const size_t header = (sizeof(ChainedAllocator::Block) + rounding - 1) / rounding * rounding;
        ChainedAllocator a(256, kMemAnimation);
        for (int i = 0; i < 16; ++i)
        {
            void* p = a.Allocate(256, alignment);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(Address(p) % alignment, 0u) << alignment;
            EXPECT_LE(Address(p) - Address(a.GetLastBlock()), header) << alignment;
        }
    }
}

TEST(ChainedAllocatorTest, ReserveMakesOneBlockOfExactlyTheReservedSize)
{
    ChainedAllocator a(4096, kMemAnimation);
    EXPECT_TRUE(a.Reserve(0));
    EXPECT_EQ(a.GetFirstBlock(), nullptr);

    ASSERT_TRUE(a.Reserve(100));
    EXPECT_EQ(a.GetLastBlock()->capacity, 100u);
    EXPECT_EQ(Address(a.GetLastBlock()->data) % 16, 0u);
    EXPECT_EQ(a.Allocate(100, 16), a.GetLastBlock()->data);
    EXPECT_NE(a.Allocate(1, 1), nullptr);
    EXPECT_EQ(BlockCount(a), 2u);
    EXPECT_EQ(a.GetLastBlock()->capacity, 4096u);

    // On a chain with blocks the reserved one is appended; a request above it chains another.
    ASSERT_TRUE(a.Reserve(100));
    EXPECT_EQ(BlockCount(a), 3u);
    EXPECT_EQ(a.GetLastBlock()->capacity, 100u);
    EXPECT_NE(a.Allocate(200, 4), nullptr);
    EXPECT_EQ(BlockCount(a), 4u);
}

// Lent memory serves like a reserved block, chains on when full and stays its owner's through a release;
// memory too small or misaligned is refused.
TEST(ChainedAllocatorTest, LentMemoryServesFirstAndOutlivesTheRelease)
{
    alignas(16) uint8_t memory[160];
    std::fill(memory, memory + sizeof(memory), uint8_t(0xAB));
    ChainedAllocator a(4096, kMemAnimation);
    EXPECT_FALSE(a.Lend(memory, 32));
    EXPECT_FALSE(a.Lend(memory + 8, 64));
    EXPECT_EQ(a.GetFirstBlock(), nullptr);

    ASSERT_TRUE(a.Lend(memory, sizeof(memory)));
    EXPECT_EQ(a.GetLastBlock()->capacity, sizeof(memory) - 32);
    void* first = a.Allocate(sizeof(memory) - 32, 16);
    EXPECT_GE(Address(first), Address(memory));
    EXPECT_LE(Address(first) + sizeof(memory) - 32, Address(memory) + sizeof(memory));
    EXPECT_NE(a.Allocate(1, 1), nullptr);
    EXPECT_EQ(BlockCount(a), 2u);

    a.Release();
    EXPECT_EQ(a.GetFirstBlock(), nullptr);
    // The owner's bytes past the header are as the allocations left them.
    EXPECT_EQ(memory[sizeof(memory) - 1], uint8_t(0xAB));

    // Only a chain's first block can be lent; after a release the blocks made are the allocator's again.
    ASSERT_NE(a.Allocate(8, 8), nullptr);
    EXPECT_FALSE(a.Lend(memory, sizeof(memory)));
    EXPECT_EQ(BlockCount(a), 1u);
    a.Release();
    ASSERT_TRUE(a.Lend(memory, sizeof(memory)));
    a.Release();
    ASSERT_NE(a.Allocate(8, 8), nullptr);
    EXPECT_NE(Address(a.GetFirstBlock()), Address(memory));
    a.Release();
}

// The packed size of a run of allocations, reserved before the same run again, holds all of it in the one
// reserved block, whatever mix of sizes and alignments (beyond 16 too) the run had; a release forgets it.
TEST(ChainedAllocatorTest, APackedSizeReservedHoldsTheSameAllocationsInOneBlock)
{
    struct Request
    {
        size_t size, alignment;
    };
    const std::vector<std::vector<Request>> runs = {
        {{24, 8}},
        {{3, 1}, {8, 8}, {1, 1}, {16, 16}, {5, 4}},
        {{1, 1}, {100, 64}, {2, 2}, {300, 16}, {7, 1}},
        {{200, 4}, {200, 4}, {200, 4}},
    };
    for (size_t r = 0; r < runs.size(); ++r)
    {
        ChainedAllocator a(64, kMemAnimation);
        for (const Request& q : runs[r])
            ASSERT_NE(a.Allocate(q.size, q.alignment), nullptr);
        const size_t packed = a.GetPackedSize();
        a.Release();
        EXPECT_EQ(a.GetPackedSize(), 0u);
        ASSERT_TRUE(a.Reserve(packed));
        for (const Request& q : runs[r])
        {
            void* p = a.Allocate(q.size, q.alignment);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(Address(p) % q.alignment, 0u) << r;
        }
        EXPECT_EQ(BlockCount(a), 1u) << "run " << r;
    }
}

TEST(ChainedAllocatorTest, UnobtainableBlocksComeBackAsNullAndLeaveTheChainAlone)
{
    ChainedAllocator a(4096, kMemAnimation);
    EXPECT_EQ(a.Allocate(SIZE_MAX - 8, 16), nullptr);
    EXPECT_EQ(a.GetFirstBlock(), nullptr);
    void* p = a.Allocate(16, 16);
    ASSERT_NE(p, nullptr);
    const uint8_t* cursor = a.GetCursor();
    EXPECT_EQ(a.Allocate(uint64_t(1) << 60, 16), nullptr);
    EXPECT_FALSE(a.Reserve(SIZE_MAX - 4));
    EXPECT_EQ(a.GetCursor(), cursor);
    EXPECT_EQ(BlockCount(a), 1u);
}
