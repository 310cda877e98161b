/*
 * Exercises a TLSF heap that lives inside memory supplied by the caller, so each test can examine
 * the exact block layout. Tests allocate, resize and free through the control structure, then walk
 * the pool's blocks in address order and run the structure checks. A size word sits in the 8 bytes
 * before each user pointer, and the expected sizes and offsets below follow from that. Once
 * everything is freed, neighbouring blocks must have merged back into one, which is how many tests
 * end.
 */
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "Runtime/Foundation/Memory/TLSF.h"
#include "Runtime/Foundation/Memory/Tests/MemoryTestSupport.h"

namespace
{
struct WalkedBlock
{
    char* ptr;
    size_t size;
    bool used;
};

// Lists the blocks in address order. The visitor is a plain function without captures, so the
// vector travels through the user pointer.
std::vector<WalkedBlock> Walk(TlsfControl* control)
{
    std::vector<WalkedBlock> blocks;
    tlsf_walk_pool(
        control, [](void* ptr, size_t size, bool used, void* user) {
            static_cast<std::vector<WalkedBlock>*>(user)->push_back({static_cast<char*>(ptr), size, used});
        },
        &blocks);
    return blocks;
}

// The one pool's whole space as a single free block, as after creation.
size_t WholePool(size_t bytes) { return (bytes - Tlsf::kControlSize - Tlsf::kPoolOverhead) & ~size_t(7); }

// Gives each test its own pool of 256 KiB. The heap owns no memory outside the vector, so there is
// no teardown.
class TlsfPoolTest : public testing::Test
{
protected:
    static constexpr size_t kBytes = 256 * 1024;
    void SetUp() override
    {
        // Elements of 8 bytes give the area the alignment that the heap's size words need.
        m_Memory.resize(kBytes / 8);
        m_Control = tlsf_create(m_Memory.data(), kBytes);
        ASSERT_NE(m_Control, nullptr);
    }
    // Runs two separate checks, one on the control structure with its free lists and one on the
    // chain of blocks in the pool; damage can show in one and not the other.
    void ExpectConsistent()
    {
        EXPECT_EQ(tlsf_check(m_Control), 0);
        EXPECT_EQ(tlsf_check_pool(tlsf_get_pool(m_Control)), 0);
    }
    std::vector<uint64_t> m_Memory;
    TlsfControl* m_Control = nullptr;
};
} // namespace

TEST(TlsfCreate, SmallestAreaHoldsOneMinimumBlockAndAnythingSmallerIsRefused)
{
    alignas(16) static unsigned char memory[8192];
    ConsoleCapture console;
    EXPECT_EQ(tlsf_create(memory, 6575), nullptr);
    // Taking the text also empties the capture, so the later search sees just the message of the
    // oversized request.
    EXPECT_EQ(console.Take(), "tlsf_create: Pool size must be at least 6576 bytes.\n");

    TlsfControl* control = tlsf_create(memory, 6576);
    ASSERT_NE(control, nullptr);
    std::vector<WalkedBlock> blocks = Walk(control);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].size, 24u);
    EXPECT_FALSE(blocks[0].used);
    // The request takes the single 24-byte block whole, leaving nothing for even one more byte.
    void* p = tlsf_malloc(control, 24);
    EXPECT_EQ(p, static_cast<void*>(memory + Tlsf::kControlSize + 8));
    EXPECT_EQ(tlsf_malloc(control, 1), nullptr);
    tlsf_free(control, p);
    EXPECT_EQ(tlsf_check(control), 0);

    // A pool that would reach 4 GiB is refused before anything is written.
    EXPECT_EQ(tlsf_create(memory, (size_t(1) << 32) + Tlsf::kControlSize + Tlsf::kPoolOverhead), nullptr);
    EXPECT_NE(console.Take().find("tlsf_create: Pool size must be below"), std::string::npos);
}

TEST_F(TlsfPoolTest, BlockSizesAreTheRequestRoundedToEightAndAtLeast24)
{
    struct Case
    {
        size_t request;
        size_t block;
    };
    // Covers both sides of the rounding: 24 stays 24 while 25 becomes 32. A request of 0 still
    // yields a real block of 24 that has to be freed.
    const Case cases[] = {{0, 24}, {1, 24}, {24, 24}, {25, 32}, {100, 104}, {255, 256}, {1000, 1000}, {4097, 4104}};
    std::vector<void*> live;
    for (const Case& c : cases)
    {
        void* p = tlsf_malloc(m_Control, c.request);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        EXPECT_EQ(tlsf_block_size(p), c.block) << c.request;
        live.push_back(p);
    }
    EXPECT_EQ(tlsf_block_size(nullptr), 0u);
    EXPECT_EQ(tlsf_malloc(m_Control, Tlsf::kMaxRequest), nullptr);
    EXPECT_EQ(tlsf_malloc(m_Control, kBytes), nullptr); // larger than the pool
    ExpectConsistent();
    for (void* p : live)
        tlsf_free(m_Control, p);
    // One block of the full size shows that no bytes were lost to splitting and merging.
    std::vector<WalkedBlock> blocks = Walk(m_Control);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].size, WholePool(kBytes));
}

TEST_F(TlsfPoolTest, FreedNeighboursMergeInAnyOrder)
{
    // The order decides which neighbour is already free: with 0, 2, 1 the last free joins both
    // sides at once, with 0, 1, 2 each free joins the block before it.
    const int orders[][3] = {{1, 0, 2}, {0, 1, 2}, {2, 1, 0}, {0, 2, 1}, {2, 0, 1}};
    for (const auto& order : orders)
    {
        void* blocks[3];
        for (void*& b : blocks)
            b = tlsf_malloc(m_Control, 100);
        void* guard = tlsf_malloc(m_Control, 40); // keeps the three apart from the rest of the pool
        for (int i : order)
            tlsf_free(m_Control, blocks[i]);
        std::vector<WalkedBlock> walked = Walk(m_Control);
        // The merged block, the guard and the rest of the pool.
        ASSERT_EQ(walked.size(), 3u);
        EXPECT_FALSE(walked[0].used);
        EXPECT_EQ(walked[0].ptr, blocks[0]);
        // That is 312 + 16 = 328 bytes; the size word of the first block remains in use as the
        // header of the merged one.
        EXPECT_EQ(walked[0].size, 3 * 104u + 2 * 8u); // the two inner size words become payload
        EXPECT_TRUE(walked[1].used);
        ExpectConsistent();
        tlsf_free(m_Control, guard);
        // The next order relies on this: its first allocation must again start at the front of the
        // pool.
        ASSERT_EQ(Walk(m_Control).size(), 1u);
    }
}

TEST_F(TlsfPoolTest, AlignedAllocationLeavesTheGapFree)
{
    void* first = tlsf_malloc(m_Control, 8); // puts the next user pointer off every large alignment
    for (size_t alignment : {16u, 32u, 64u, 256u, 4096u})
    {
        std::vector<WalkedBlock> before = Walk(m_Control);
        char* p = static_cast<char*>(tlsf_memalign(m_Control, alignment, 100));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u) << alignment;
        // A lower bound, because the block may be larger than the rounded request of 104.
        EXPECT_GE(tlsf_block_size(p), 104u);
        ExpectConsistent();
        // Whatever lay between the previous used block and the aligned one is a free block again.
        std::vector<WalkedBlock> after = Walk(m_Control);
        for (size_t i = 0; i < after.size(); ++i)
            if (after[i].ptr == p)
            {
                // The block made before the loop lies in front, so an aligned block can't be the
                // first one.
                ASSERT_GT(i, 0u);
                if (!after[i - 1].used)
                    EXPECT_GE(after[i - 1].size, 24u);
                else
                    EXPECT_EQ(after[i - 1].ptr + after[i - 1].size + 8, p); // no gap was needed
            }
        memset(p, 0x33, 100);
        tlsf_free(m_Control, p);
        // Freeing must also merge the gap in front, otherwise each alignment would leave one more
        // free block behind.
        EXPECT_EQ(Walk(m_Control).size(), before.size());
    }
    tlsf_free(m_Control, first);
    EXPECT_EQ(Walk(m_Control).size(), 1u);
    EXPECT_EQ(tlsf_memalign(m_Control, 48, 10), nullptr); // not a power of two
}

TEST_F(TlsfPoolTest, ReallocateGrowsInPlaceIntoAFreeSuccessorElseMoves)
{
    char* a = static_cast<char*>(tlsf_malloc(m_Control, 64));
    char* b = static_cast<char*>(tlsf_malloc(m_Control, 64));
    char* c = static_cast<char*>(tlsf_malloc(m_Control, 64));
    // A different value in each byte lets the later checks notice data copied to a wrong offset.
    for (int i = 0; i < 64; ++i)
        a[i] = static_cast<char>(i);
    tlsf_free(m_Control, b);
    // b's 64 bytes and its size word are free behind a: growing to 136 fits exactly, in place.
    EXPECT_EQ(tlsf_realloc(m_Control, a, 8, 136), a);
    EXPECT_EQ(tlsf_block_size(a), 136u);
    ExpectConsistent();
    // c follows directly and is used: growing further moves, keeping the data.
    char* moved = static_cast<char*>(tlsf_realloc(m_Control, a, 8, 400));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, a);
    // Only the first 64 bytes were ever written, so only they are compared, although the old block
    // had grown to 136.
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(moved[i], static_cast<char>(i));
    ExpectConsistent();
    // Shrinking keeps the pointer and frees the tail; a misaligned block moves to the alignment asked for.
    EXPECT_EQ(tlsf_realloc(m_Control, moved, 8, 40), moved);
    EXPECT_EQ(tlsf_block_size(moved), 40u);
    char* aligned = static_cast<char*>(tlsf_realloc(m_Control, moved, 1024, 40));
    ASSERT_NE(aligned, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 1024, 0u);
    EXPECT_EQ(aligned[5], 5);
    // Too large: null, and the block stays valid.
    EXPECT_EQ(tlsf_realloc(m_Control, aligned, 8, kBytes), nullptr);
    EXPECT_EQ(aligned[5], 5);
    EXPECT_EQ(tlsf_realloc(m_Control, aligned, 8, 0), nullptr); // frees
    tlsf_free(m_Control, c);
    ExpectConsistent();
    // A single block at the end also proves that each move released the block it came from.
    EXPECT_EQ(Walk(m_Control).size(), 1u);
    // Reallocating null acts as an allocation and still honours the alignment.
    void* fresh = tlsf_realloc(m_Control, nullptr, 64, 10);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(fresh) % 64, 0u);
    tlsf_free(m_Control, fresh);
}

// Mixes allocations, frees and reallocations, with each live block filled by one byte value.
// Overlapping blocks or a bad copy would then show as a foreign byte in some block.
TEST_F(TlsfPoolTest, RandomWorkKeepsContentsAndStructure)
{
    // The fixed seed yields the same stream of numbers on each run.
    std::mt19937 random(12345);
    struct Live
    {
        unsigned char* ptr;
        size_t size;
        unsigned char fill;
    };
    std::vector<Live> live;
    auto verify = [](const Live& l) {
        for (size_t i = 0; i < l.size; ++i)
            if (l.ptr[i] != l.fill)
                return false;
        return true;
    };
    for (int step = 0; step < 4000; ++step)
    {
        // About half of the steps allocate, three in ten free and two in ten resize; with nothing
        // live, a step allocates.
        unsigned op = random() % 10;
        if (op < 5 || live.empty())
        {
            // Roughly one request in four ranges up to 8192 bytes, the rest up to 300, which mixes
            // large and small blocks.
            size_t size = 1 + random() % ((random() % 4 == 0) ? 8192 : 300);
            // Powers of two from 8 to 256.
            size_t alignment = size_t(8) << (random() % 6);
            unsigned char* p = static_cast<unsigned char*>(tlsf_memalign(m_Control, alignment, size));
            if (p == nullptr)
                continue; // full for now
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
            ASSERT_GE(tlsf_block_size(p), size);
            // Keeps the low byte of the step, so step 300 fills with 44.
            unsigned char fill = static_cast<unsigned char>(step);
            memset(p, fill, size);
            live.push_back({p, size, fill});
        }
        else if (op < 8)
        {
            size_t i = random() % live.size();
            ASSERT_TRUE(verify(live[i])) << step;
            tlsf_free(m_Control, live[i].ptr);
            // The last entry takes the freed one's place; the order of the list carries no
            // meaning.
            live[i] = live.back();
            live.pop_back();
        }
        else
        {
            // The reference stays valid because this branch neither adds nor removes entries.
            Live& l = live[random() % live.size()];
            size_t size = 1 + random() % 2000;
            unsigned char* p = static_cast<unsigned char*>(tlsf_realloc(m_Control, l.ptr, 8, size));
            // A failed resize leaves the old block valid, so its entry stays unchanged and is
            // verified later.
            if (p == nullptr)
                continue;
            l.ptr = p;
            // Only the smaller of the two sizes is carried over. Growing from 300 to 2000 checks
            // 300 bytes first, then fills all 2000 and records the new size.
            l.size = size < l.size ? size : l.size;
            ASSERT_TRUE(verify(l)) << step;
            memset(p, l.fill, size);
            l.size = size;
        }
        // The checks visit the whole structure, so they run at intervals and not after each step.
        if (step % 97 == 0)
        {
            ASSERT_EQ(tlsf_check(m_Control), 0) << step;
            ASSERT_EQ(tlsf_check_pool(tlsf_get_pool(m_Control)), 0) << step;
        }
    }
    for (const Live& l : live)
    {
        ASSERT_TRUE(verify(l));
        tlsf_free(m_Control, l.ptr);
    }
    ExpectConsistent();
    std::vector<WalkedBlock> blocks = Walk(m_Control);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].size, WholePool(kBytes));
}

// Damages the bookkeeping by hand, one place at a time, and restores each before the next, so that
// a negative result belongs to one known fault.
TEST_F(TlsfPoolTest, ChecksCountWhatIsBroken)
{
    char* a = static_cast<char*>(tlsf_malloc(m_Control, 64));
    char* b = static_cast<char*>(tlsf_malloc(m_Control, 64));
    char* c = static_cast<char*>(tlsf_malloc(m_Control, 64));
    // With a and c still in use, b can't merge and stays a free block of its own.
    tlsf_free(m_Control, b);
    ExpectConsistent();
    // Sizes are multiples of 8, which leaves the low bits of the word for flags: 1 marks the block
    // itself as free, 2 marks the block before it as free.
    uint64_t* bSizeWord = reinterpret_cast<uint64_t*>(b - 8);
    uint64_t* cSizeWord = reinterpret_cast<uint64_t*>(c - 8);

    // b looks used while it sits in a free list; then c forgets that its predecessor is free.
    const uint64_t savedB = *bSizeWord, savedC = *cSizeWord;
    *bSizeWord &= ~uint64_t(1);
    EXPECT_LT(tlsf_check(m_Control), 0);
    *bSizeWord = savedB;
    *cSizeWord &= ~uint64_t(2);
    EXPECT_LT(tlsf_check(m_Control), 0);
    EXPECT_LT(tlsf_check_pool(tlsf_get_pool(m_Control)), 0);
    *cSizeWord = savedC;

    // A free list that loops back on itself is reported, not walked forever.
    void** links = reinterpret_cast<void**>(b);
    void* savedNext = links[0];
    // List links point to a block's header, 16 bytes before its user pointer, so b now names
    // itself as its successor.
    links[0] = b - 16;
    EXPECT_LT(tlsf_check(m_Control), 0);
    links[0] = savedNext;
    // The structure must be whole again before the frees below, which merge blocks by following
    // these flags and links.
    ExpectConsistent();
    tlsf_free(m_Control, a);
    tlsf_free(m_Control, c);
    tlsf_free(m_Control, c); // a second free of the same block changes nothing
    ExpectConsistent();
}

TEST(TlsfPools, AddedPoolsServeAndLeaveOnlyWhenEmpty)
{
    alignas(16) static unsigned char control[Tlsf::kControlSize];
    alignas(16) static unsigned char first[4096];
    alignas(16) static unsigned char second[4096];
    TlsfControl* c = tlsf_create_control(control);
    ASSERT_NE(c, nullptr);
    // A control structure without pools is valid but has nothing to give.
    EXPECT_EQ(tlsf_malloc(c, 8), nullptr);
    TlsfPool* p1 = tlsf_add_pool(c, first, sizeof(first));
    TlsfPool* p2 = tlsf_add_pool(c, second, sizeof(second));
    ASSERT_TRUE(p1 && p2);
    ConsoleCapture console;
    // The first area is too small and the second is not aligned to 8. Both lie inside a pool
    // already in use, so the refusals must leave that memory untouched.
    EXPECT_EQ(tlsf_add_pool(c, first, 20), nullptr);
    EXPECT_EQ(tlsf_add_pool(c, first + 4, 1000), nullptr);
    EXPECT_NE(console.Take().find("tlsf_add_pool"), std::string::npos);

    // Two blocks of most of a pool each: one from each pool.
    const size_t big = sizeof(first) - 64;
    char* x = static_cast<char*>(tlsf_malloc(c, big));
    char* y = static_cast<char*>(tlsf_malloc(c, big));
    ASSERT_TRUE(x && y);
    auto inside = [](const char* p, const unsigned char* pool) { return p >= reinterpret_cast<const char*>(pool) && p < reinterpret_cast<const char*>(pool) + 4096; };
    // Exactly one of the two lies in the first pool; which one is left to the allocator.
    EXPECT_NE(inside(x, first), inside(y, first));
    EXPECT_EQ(tlsf_check(c), 0);
    EXPECT_EQ(tlsf_malloc(c, big), nullptr);

    TlsfPool* holdingX = inside(x, first) ? p1 : p2;
    TlsfPool* holdingY = holdingX == p1 ? p2 : p1;
    // A refused removal must leave the pool working, since x is freed into it next.
    EXPECT_FALSE(tlsf_remove_pool(c, holdingX));
    tlsf_free(c, x);
    EXPECT_TRUE(tlsf_remove_pool(c, holdingX));
    EXPECT_EQ(tlsf_check(c), 0);
    // The remaining pool is still filled by y.
    EXPECT_EQ(tlsf_malloc(c, big), nullptr); // its space is gone with it
    tlsf_free(c, y);
    EXPECT_TRUE(tlsf_remove_pool(c, holdingY));
    EXPECT_EQ(tlsf_malloc(c, 8), nullptr);
    // Removing the last pool must leave the free lists empty but intact.
    EXPECT_EQ(tlsf_check(c), 0);
}

TEST_F(TlsfPoolTest, WalkWithoutVisitorPrintsEveryBlock)
{
    void* p = tlsf_malloc(m_Control, 48);
    ConsoleCapture console;
    tlsf_walk_pool(m_Control, nullptr, nullptr);
    char expected[256];
    char* header = static_cast<char*>(p) - 16;
    // The size is printed in hexadecimal, so 48 appears as 30, and the address in brackets is the
    // block header.
    int n = snprintf(expected, sizeof(expected), "\t%p used size: %x (%p)\n", p, 48u, static_cast<void*>(header));
    std::string text = console.Take();
    ASSERT_GT(text.size(), static_cast<size_t>(n));
    EXPECT_EQ(text.substr(0, n), expected);
    EXPECT_NE(text.find(" free size: "), std::string::npos);
    // One line for the used block and one for the free rest of the pool.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    tlsf_free(m_Control, p);
}
