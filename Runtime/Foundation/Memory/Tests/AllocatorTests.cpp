#include <algorithm>
#include <atomic>
#include <cstring>
#include <sys/mman.h>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/Foundation/Memory/AllocationOwnershipMap.h"
#include "Runtime/Foundation/Memory/AllocatorLock.h"
#include "Runtime/Foundation/Memory/ConcurrentOwnershipMap.h"
#include "Runtime/Foundation/Memory/DebugAllocator.h"
#include "Runtime/Foundation/Memory/DynamicHeapAllocator.h"
#include "Runtime/Foundation/Memory/HeaderBlock.h"
#include "Runtime/Foundation/Memory/IphoneNewLabelAllocator.h"
#include "Runtime/Foundation/Memory/OrvixDefaultAllocatorImpl.h"
#include "Runtime/Foundation/Memory/Tests/MemoryTestSupport.h"

namespace
{
// A system heap that places each block at a chosen offset from a 64-byte boundary.
struct PlacedLowLevel
{
    static constexpr uint32_t kDirectRegionCount = LowLevelAllocator::kDirectRegionCount;
    alignas(64) static inline unsigned char s_Buffer[1 << 16];
    static inline size_t s_Used = 0;
    static inline uintptr_t s_Offset = 0;
    static inline int s_Frees = 0;

    static void* Malloc(uint64_t size)
    {
        size_t start = ((s_Used + 63) & ~size_t(63)) + s_Offset;
        if (start + size + 64 > sizeof(s_Buffer) / 2)
            return nullptr;
        s_Used = start + size;
        return s_Buffer + start;
    }
    static void* Realloc(void* ptr, uint64_t size)
    {
        void* fresh = Malloc(size);
        if (fresh != nullptr)
            memcpy(fresh, ptr, size); // the buffer's upper half keeps this inside it
        return fresh;
    }
    static void Free(void*) { ++s_Frees; }
};

// A system heap whose blocks each lie in a different 4 GiB region, for the keyed region table alone.
struct RegionLowLevel
{
    static constexpr uint32_t kDirectRegionCount = 0;
    static constexpr size_t kChunk = 65536;
    static inline void* s_Chunks[8] = {};
    static inline int s_Next = 0;
    static inline int s_Frees = 0;

    static bool Map()
    {
        s_Next = 0;
        s_Frees = 0;
        for (int i = 0; i < 8; ++i)
        {
            void* hint = reinterpret_cast<void*>(uintptr_t(0x7e90) << 32 | (uintptr_t(i) << 32));
            void* p = mmap(hint, kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
            if (p != hint)
            {
                if (p != MAP_FAILED)
                    munmap(p, kChunk);
                Unmap();
                return false;
            }
            s_Chunks[i] = p;
        }
        return true;
    }
    static void Unmap()
    {
        for (void*& chunk : s_Chunks)
            if (chunk != nullptr)
            {
                munmap(chunk, kChunk);
                chunk = nullptr;
            }
    }
    static void* Malloc(uint64_t size) { return size <= kChunk && s_Next < 8 ? s_Chunks[s_Next++] : nullptr; }
    static void* Realloc(void*, uint64_t) { return nullptr; }
    static void Free(void*) { ++s_Frees; }
};
} // namespace

template class OrvixDefaultAllocator<PlacedLowLevel>;
template class OrvixDefaultAllocator<RegionLowLevel>;

TEST(AllocationOwnershipMap, RecordsExactlyAndFreesEmptyTables)
{
    AllocationOwnershipMap map(LowLevelAllocator::kDirectRegionCount);
    alignas(8192) static char block[8192]; // one leaf covers it whole
    int64_t delta = 0;
    ASSERT_TRUE(map.Insert(block, delta));
    EXPECT_EQ(delta, int64_t(1032 + 1032 + 264 + 136));
    ASSERT_TRUE(map.Insert(block + 16, delta));
    EXPECT_EQ(delta, 0);
    EXPECT_TRUE(map.Contains(block));
    EXPECT_TRUE(map.Contains(block + 16));
    EXPECT_FALSE(map.Contains(block + 32));
    EXPECT_FALSE(map.Remove(block + 32, delta)); // never recorded: nothing changes
    EXPECT_EQ(map.GetCount(), 2);
    ASSERT_TRUE(map.Insert(block + 16, delta)); // recorded already: counted once
    EXPECT_EQ(map.GetCount(), 2);
    EXPECT_TRUE(map.Remove(block, delta));
    EXPECT_EQ(delta, 0);
    // One pointer left in the leaf: a miss beside it neither frees the leaf nor moves a count.
    EXPECT_FALSE(map.Remove(block, delta));
    EXPECT_FALSE(map.Remove(block + 8176, delta));
    EXPECT_EQ(delta, 0);
    EXPECT_EQ(map.GetCount(), 1);
    EXPECT_TRUE(map.Contains(block + 16));
    EXPECT_TRUE(map.Remove(block + 16, delta));
    EXPECT_EQ(delta, -int64_t(1032 + 1032 + 264 + 136));
    EXPECT_EQ(map.GetTableBytes(), 0u);
    EXPECT_FALSE(map.Contains(block + 16));

    // A second leaf under the tables of a first costs the leaf alone, and leaves with the same.
    alignas(16384) static char pair[16384];
    ASSERT_TRUE(map.Insert(pair, delta));
    EXPECT_EQ(delta, int64_t(1032 + 1032 + 264 + 136));
    ASSERT_TRUE(map.Insert(pair + 8192, delta));
    EXPECT_EQ(delta, 136);
    ASSERT_TRUE(map.Insert(pair + 8208, delta));
    EXPECT_EQ(delta, 0);
    EXPECT_TRUE(map.Contains(pair) && map.Contains(pair + 8192) && map.Contains(pair + 8208));
    EXPECT_FALSE(map.Contains(pair + 16));
    EXPECT_EQ(map.GetCount(), 3);
    EXPECT_TRUE(map.Remove(pair + 8192, delta));
    EXPECT_TRUE(map.Remove(pair + 8208, delta));
    EXPECT_EQ(delta, -136);
    EXPECT_TRUE(map.Contains(pair));
    EXPECT_TRUE(map.Remove(pair, delta));
    EXPECT_EQ(delta, -int64_t(1032 + 1032 + 264 + 136));
    EXPECT_EQ(map.GetTableBytes(), 0u);
}

// Each thread remembers its last paths down the tables. Another thread that empties a leaf frees the tables
// under such a path; a map destroyed and made again at the same address, or a second map, has other tables
// at the same keys. In every case the next insert must build the tables afresh, not write through the path.
TEST(AllocationOwnershipMap, RememberedPathsNeverOutliveTheirTables)
{
    constexpr int64_t kAllTables = 1032 + 1032 + 264 + 136;
    alignas(8192) static char block[8192];
    int64_t delta = 0;

    {
        AllocationOwnershipMap map(LowLevelAllocator::kDirectRegionCount);
        ASSERT_TRUE(map.Insert(block, delta));
        std::thread([&] {
            int64_t freed = 0;
            EXPECT_TRUE(map.Remove(block, freed));
            EXPECT_EQ(freed, -kAllTables);
        }).join();
        ASSERT_TRUE(map.Insert(block + 16, delta));
        EXPECT_EQ(delta, kAllTables) << "a path through the freed tables was taken";
        EXPECT_TRUE(map.Contains(block + 16));
        EXPECT_EQ(map.GetCount(), 1);
        ASSERT_TRUE(map.Remove(block + 16, delta));
        EXPECT_EQ(map.GetTableBytes(), 0u);

        // The same with the upper tables a thread remembers for the leaves next to its last one. The leaves
        // are the second and third under their third-level table, whose first words the system heap
        // overwrites once the table is freed.
        const size_t span = size_t(1) << 19;
        void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mapped, MAP_FAILED);
        char* third = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(mapped) + (span / 2) - 1) & ~(span / 2 - 1));
        char* leaves[2] = {third + 8192, third + 16384};
        ASSERT_TRUE(map.Insert(leaves[0], delta));
        ASSERT_TRUE(map.Insert(leaves[1], delta));
        EXPECT_EQ(delta, 136);
        std::thread([&] {
            int64_t freed = 0;
            EXPECT_TRUE(map.Remove(leaves[0], freed));
            EXPECT_TRUE(map.Remove(leaves[1], freed));
            EXPECT_EQ(map.GetTableBytes(), 0u);
        }).join();
        ASSERT_TRUE(map.Insert(leaves[0] + 16, delta));
        EXPECT_EQ(delta, kAllTables) << "remembered upper tables were taken after they were freed";
        EXPECT_TRUE(map.Contains(leaves[0] + 16));
        EXPECT_EQ(map.GetCount(), 1);
        ASSERT_TRUE(map.Remove(leaves[0] + 16, delta));
        munmap(mapped, span);
    }

    {
        AllocationOwnershipMap first(LowLevelAllocator::kDirectRegionCount);
        AllocationOwnershipMap second(LowLevelAllocator::kDirectRegionCount);
        ASSERT_TRUE(first.Insert(block, delta));
        ASSERT_TRUE(second.Insert(block + 16, delta));
        EXPECT_EQ(delta, kAllTables) << "one map's path was taken for another's";
        EXPECT_TRUE(second.Contains(block + 16));
        EXPECT_FALSE(first.Contains(block + 16));
        EXPECT_EQ(first.GetCount(), 1);
        EXPECT_EQ(second.GetCount(), 1);
    }

    {
        // The thread that empties a leaf keeps its path to the neighbouring leaf (the same third-level table),
        // and builds the emptied one again.
        AllocationOwnershipMap map(LowLevelAllocator::kDirectRegionCount);
        alignas(16384) static char pair[2][8192]; // never split across third-level tables
        ASSERT_TRUE(map.Insert(pair[0], delta));
        ASSERT_TRUE(map.Insert(pair[1], delta));
        ASSERT_TRUE(map.Remove(pair[0], delta));
        EXPECT_EQ(delta, -136);
        ASSERT_TRUE(map.Insert(pair[1] + 16, delta));
        EXPECT_EQ(delta, 0);
        ASSERT_TRUE(map.Insert(pair[0] + 16, delta));
        EXPECT_EQ(delta, 136) << "a path through the freed leaf was taken";
        EXPECT_TRUE(map.Contains(pair[0] + 16));
        EXPECT_TRUE(map.Contains(pair[1] + 16));
        EXPECT_EQ(map.GetCount(), 3);
    }

    alignas(AllocationOwnershipMap) unsigned char storage[sizeof(AllocationOwnershipMap)];
    auto* placed = new (storage) AllocationOwnershipMap(LowLevelAllocator::kDirectRegionCount);
    ASSERT_TRUE(placed->Insert(block, delta));
    placed->~AllocationOwnershipMap(); // its tables go with it
    placed = new (storage) AllocationOwnershipMap(LowLevelAllocator::kDirectRegionCount);
    ASSERT_TRUE(placed->Insert(block + 16, delta));
    EXPECT_EQ(delta, kAllTables) << "a destroyed map's path was taken by its successor";
    EXPECT_EQ(placed->GetCount(), 1);
    placed->~AllocationOwnershipMap();
}

// A leaf missed under existing tables is hung under the upper tables the thread remembered from the walk that
// missed it. Another thread that removes the last pointer under them in between frees them, and the insert must
// then build them afresh; where the third-level table outlives that remove, the leaf alone is new. The leaves lie
// at the end of their third-level table, past the words the system heap writes into a freed block, so a path kept
// through a freed table reads an empty slot there and hangs the new leaf in freed memory.
TEST(AllocationOwnershipMap, NewLeafIsNeverHungUnderTablesFreedMeanwhile)
{
    constexpr int64_t kAllTables = 1032 + 1032 + 264 + 136;
    int64_t delta = 0;
    const size_t span = size_t(1) << 19;
    void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    char* third = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(mapped) + (span / 2) - 1) & ~(span / 2 - 1));
    char* const survivor = third;
    char* const freedLeaf = third + 29 * 8192;
    char* const neighbour = third + 30 * 8192;
    char* const target = third + 31 * 8192;
    struct Case
    {
        const char* name;
        bool rememberedByInsert; // else by a remove that missed under the same tables
        bool thirdSurvives;
        int64_t expected;
    } cases[] = {
        {"missed remove, all tables freed", false, false, kAllTables},
        {"neighbour's insert, all tables freed", true, false, kAllTables},
        {"missed remove, third-level table kept", false, true, 136},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AllocationOwnershipMap map(LowLevelAllocator::kDirectRegionCount);
        if (c.thirdSurvives)
        {
            ASSERT_TRUE(map.Insert(survivor, delta));
        }
        ASSERT_TRUE(map.Insert(freedLeaf, delta));
        if (c.rememberedByInsert)
        {
            ASSERT_TRUE(map.Insert(neighbour, delta));
            EXPECT_EQ(delta, 136);
        }
        else
        {
            ASSERT_FALSE(map.Remove(target, delta));
        }
        std::thread([&] {
            int64_t freed = 0;
            EXPECT_TRUE(map.Remove(freedLeaf, freed));
            if (c.rememberedByInsert)
            {
                EXPECT_TRUE(map.Remove(neighbour, freed));
            }
            EXPECT_EQ(map.GetTableBytes(), uint64_t(c.thirdSurvives ? kAllTables : 0));
        }).join();
        ASSERT_TRUE(map.Insert(target, delta));
        EXPECT_EQ(delta, c.expected) << "the new leaf was hung under remembered tables that were freed";
        EXPECT_EQ(map.GetTableBytes(), uint64_t(c.thirdSurvives ? kAllTables + 136 : kAllTables));
        EXPECT_TRUE(map.Contains(target));
        EXPECT_FALSE(map.Contains(freedLeaf));
        EXPECT_EQ(map.GetCount(), c.thirdSurvives ? 2 : 1);
        ASSERT_TRUE(map.Remove(target, delta));
        EXPECT_EQ(delta, c.thirdSurvives ? -136 : -kAllTables);
        if (c.thirdSurvives)
        {
            ASSERT_TRUE(map.Remove(survivor, delta));
        }
        EXPECT_EQ(map.GetTableBytes(), 0u);
    }
    munmap(mapped, span);
}

// Pointers entered and removed in mixed order over leaves that share a remembered path slot (64 KiB apart),
// leaves emptied and made again at the same place, and a direct and a keyed region: after every step the
// map answers as a plain set of pointers does, and its table bytes match the tables that set needs.
TEST(AllocationOwnershipMap, AgreesWithAPlainSetOverRememberedPaths)
{
    AllocationOwnershipMap map(2); // regions 0 and 1 direct, the rest keyed
    const uint64_t bases[] = {0x10000000, 0x1'10000000, 0x7'20000000};
    std::vector<uint64_t> candidates;
    for (uint64_t base : bases)
        for (uint64_t leaf : {0, 1, 8, 16, 17, 4096}) // 8 and 16 share leaf 0's slot, 4096 lies under another third table
            for (uint64_t granule : {0, 1, 31, 32, 511})
                candidates.push_back(base + leaf * 8192 + granule * 16);
    std::set<uint64_t> model;
    auto expectedTableBytes = [&] {
        std::set<uint64_t> roots, seconds, thirds, leaves;
        for (uint64_t a : model)
        {
            roots.insert(a >> 32);
            seconds.insert(a >> 25);
            thirds.insert(a >> 18);
            leaves.insert(a >> 13);
        }
        return roots.size() * AllocationOwnershipMap::kRootBytes + seconds.size() * AllocationOwnershipMap::kSecondBytes +
            thirds.size() * AllocationOwnershipMap::kThirdBytes + leaves.size() * AllocationOwnershipMap::kLeafBytes;
    };
    std::mt19937 random(7);
    for (int step = 0; step < 4000; ++step)
    {
        const uint64_t a = candidates[random() % candidates.size()];
        const void* ptr = reinterpret_cast<const void*>(a);
        const uint64_t before = map.GetTableBytes();
        int64_t delta = 0;
        if (random() % 2 == 0)
        {
            ASSERT_TRUE(map.Insert(ptr, delta));
            model.insert(a);
        }
        else
        {
            ASSERT_EQ(map.Remove(ptr, delta), model.erase(a) == 1) << std::hex << a;
        }
        ASSERT_EQ(map.GetTableBytes(), expectedTableBytes()) << "step " << step;
        ASSERT_EQ(int64_t(map.GetTableBytes() - before), delta);
        ASSERT_EQ(map.GetCount(), int64_t(model.size()));
        for (uint64_t c : {a, a ^ 16, a ^ 0x10000})
            ASSERT_EQ(map.Contains(reinterpret_cast<const void*>(c)), model.count(c) == 1) << std::hex << c;
    }
    for (uint64_t a : std::set<uint64_t>(model))
    {
        int64_t delta = 0;
        ASSERT_TRUE(map.Remove(reinterpret_cast<const void*>(a), delta));
        model.erase(a);
    }
    EXPECT_EQ(map.GetTableBytes(), 0u);
    for (uint64_t a : candidates)
        EXPECT_FALSE(map.Contains(reinterpret_cast<const void*>(a)));
}

TEST(AllocationOwnershipMap, KeyedRegionsAreLimitedToFive)
{
    AllocationOwnershipMap map(0); // every region keyed
    int64_t delta;
    auto address = [](uint64_t region) { return reinterpret_cast<const void*>(region << 32 | 0x1230); };
    for (uint64_t region = 1; region <= 5; ++region)
        ASSERT_TRUE(map.Insert(address(region), delta));
    EXPECT_FALSE(map.Insert(address(6), delta));
    EXPECT_FALSE(map.Contains(address(6)));
    EXPECT_FALSE(map.Contains(address(9))); // a look-up claims no slot
    map.Remove(address(3), delta);         // the region's last pointer frees its slot
    EXPECT_TRUE(map.Insert(address(6), delta));
    EXPECT_TRUE(map.Contains(address(6)));
}

TEST(ConcurrentOwnershipMap, ConcurrentUpdatesOfSharedWordsStayExact)
{
    ConcurrentOwnershipMap map(LowLevelAllocator::kDirectRegionCount);
    // Neighbouring granules share leaf words; each thread owns every fourth one.
    alignas(16) static char arena[16 * 4096];
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&map, t] {
            for (int round = 0; round < 50; ++round)
                for (int g = t; g < 4096; g += kThreads)
                {
                    char* p = arena + 16 * g;
                    ASSERT_TRUE(map.Insert(p));
                    ASSERT_TRUE(map.Contains(p));
                    ASSERT_TRUE(map.Remove(p));
                    ASSERT_FALSE(map.Remove(p));
                }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int g = 0; g < 4096; ++g)
        ASSERT_FALSE(map.Contains(arena + 16 * g));
    EXPECT_GT(map.GetTableBytes(), 0u); // tables stay for the map's lifetime
}

TEST(ConcurrentOwnershipMap, KeyedRegionsAreLimitedToFive)
{
    ConcurrentOwnershipMap map(0);
    auto address = [](uint64_t region) { return reinterpret_cast<const void*>(region << 32 | 0x40); };
    for (uint64_t region = 1; region <= 5; ++region)
        ASSERT_TRUE(map.Insert(address(region)));
    EXPECT_FALSE(map.Insert(address(6)));
    EXPECT_FALSE(map.Contains(address(6)));
    EXPECT_FALSE(map.Remove(address(6)));
    EXPECT_TRUE(map.Contains(address(5)));
}

// Powers of two take the mask; other alignments, which direct callers may pass, still get the smallest pad.
TEST(HeaderBlock, PadIsTheSmallestThatAlignsTheBlock)
{
    struct Case
    {
        uintptr_t systemBlock;
        uint64_t alignment;
        uint64_t pad;
    };
    const Case cases[] = {{0x1000, 16, 8}, {0x1008, 16, 0}, {0x1000, 8, 0}, {0x1010, 64, 40}, {0x1038, 64, 0},
        {0x1000, 24, 0}, {0x1010, 24, 8}, {0x1000, 48, 24}, {0x1001, 12, 11}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(HeaderBlock::PadFor(reinterpret_cast<const void*>(c.systemBlock), c.alignment), c.pad) << std::hex << c.systemBlock << " / " << std::dec << c.alignment;
        EXPECT_EQ((c.systemBlock + c.pad + 8) % c.alignment, 0u);
    }
}

TEST(OrvixDefaultAllocator, HeaderAndPadFollowTheSystemBlockAddress)
{
    OrvixDefaultAllocator<PlacedLowLevel> allocator("TEST_DEFAULT");
    struct Case
    {
        uintptr_t blockOffset;
        uint64_t alignment;
        uint64_t pad;
    };
    const Case cases[] = {{8, 16, 0}, {0, 16, 8}, {8, 64, 48}, {0, 64, 56}, {24, 32, 0}};
    for (const Case& c : cases)
    {
        PlacedLowLevel::s_Offset = c.blockOffset;
        unsigned char* p = static_cast<unsigned char*>(allocator.Allocate(100, c.alignment, kMemDefault, 0, "", 0));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.alignment, 0u);
        uint64_t header;
        memcpy(&header, p - 8, 8);
        EXPECT_EQ(header, 100u * 2 + (c.pad != 0 ? 1 : 0)) << c.blockOffset << "/" << c.alignment;
        EXPECT_EQ(HeaderBlock::Pad(p), c.pad);
        unsigned char* system = p - 8 - c.pad;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(system) % 64, c.blockOffset);
        for (uint64_t i = 0; c.pad != 0 && i < c.pad - 4; ++i)
            ASSERT_EQ(system[i], 0xAA);
        EXPECT_EQ(allocator.GetPtrSize(p), 100u);
        EXPECT_TRUE(allocator.Contains(p));
        EXPECT_FALSE(allocator.Contains(p + 16));
        allocator.Deallocate(p);
        EXPECT_FALSE(allocator.Contains(p));
    }
}

TEST(OrvixDefaultAllocator, CountersReturnWhenEverythingIsFreed)
{
    OrvixDefaultAllocator<LowLevelAllocator> allocator("TEST_DEFAULT");
    std::vector<void*> blocks;
    uint64_t total = 0;
    for (int i = 1; i <= 200; ++i)
    {
        blocks.push_back(allocator.Allocate(i * 10, 16, kMemDefault, 0, "", 0));
        total += i * 10;
    }
    EXPECT_EQ(allocator.GetNumberOfAllocations(), 200);
    EXPECT_EQ(allocator.GetAllocatedMemorySize(), total);
    EXPECT_EQ(allocator.GetReservedMemorySize(), total + 200 * 23);
    const uint64_t tables = allocator.GetAllocatorOverhead() - 200u * 23;
    EXPECT_GT(tables, 0u);
    EXPECT_EQ(allocator.GetPeakAllocatedMemorySize(), total);

    blocks[5] = allocator.Reallocate(blocks[5], 100000, 64, kMemDefault, 0, "", 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[5]) % 64, 0u);
    for (size_t i = 0; i + 1 < blocks.size(); ++i)
        allocator.Deallocate(blocks[i]);
    // The last block keeps at least its leaf and the tables above it.
    EXPECT_GE(allocator.GetAllocatorOverhead(), 23u + 1032 + 1032 + 264 + 136);
    allocator.Deallocate(blocks.back());
    EXPECT_EQ(allocator.GetNumberOfAllocations(), 0);
    EXPECT_EQ(allocator.GetAllocatedMemorySize(), 0u);
    EXPECT_EQ(allocator.GetReservedMemorySize(), 0u);
    EXPECT_EQ(allocator.GetAllocatorOverhead(), 0u); // every table went with its last block
    EXPECT_EQ(allocator.GetPeakAllocatedMemorySize(), total - 60 + 100000);
}

// Many threads at once, threads that exit, and blocks freed on other threads must all leave the totals exact.
TEST(AllocatorLock, ConcurrentHoldersExcludeWhetherWaitersSpinOrSleep)
{
    // A holder that gives up its processor now and then makes the waiters run out of spins and sleep, so
    // both ways in and both ways out are taken; a plain counter shows any overlap, and a wake-up that is
    // lost for good would hang the test.
    AllocatorLock lock;
    uint64_t counter = 0;
    constexpr int kThreads = 8, kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i)
            {
                lock.Lock();
                const uint64_t seen = counter;
                if (i % 64 == 0)
                    std::this_thread::yield();
                counter = seen + 1;
                lock.Unlock();
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(counter, uint64_t(kThreads) * kRounds);
}

TEST(OrvixDefaultAllocator, CountersStayExactAcrossManyAndShortLivedThreads)
{
    OrvixDefaultAllocator<LowLevelAllocator> allocator("TEST_DEFAULT");
    constexpr int kThreads = 16, kBlocks = 300;
    std::vector<std::vector<void*>> blocks(kThreads);
    uint64_t total = 0;
    for (int t = 0; t < kThreads; ++t)
        total += uint64_t(kBlocks) * 16 * (t + 1);
    for (int round = 0; round < 3; ++round)
    {
        std::vector<std::thread> threads;
        std::atomic<int> arrived {0};
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                // All at once, so that the shared shard is really shared.
                arrived.fetch_add(1);
                while (arrived.load() < kThreads)
                    std::this_thread::yield();
                // Free what another thread of the last round made, then churn, then keep a fresh set.
                for (void* p : blocks[t])
                    allocator.Deallocate(p);
                blocks[t].clear();
                for (int i = 0; i < 200000; ++i)
                    allocator.Deallocate(allocator.Allocate(8 + i % 64, 16, kMemDefault, 0, "", 0));
                for (int i = 0; i < kBlocks; ++i)
                    blocks[t].push_back(allocator.Allocate(16 * (t + 1), 16, kMemDefault, 0, "", 0));
            });
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(allocator.GetNumberOfAllocations(), kThreads * kBlocks);
        EXPECT_EQ(allocator.GetAllocatedMemorySize(), total);
        std::rotate(blocks.begin(), blocks.begin() + 1, blocks.end());
    }
    for (std::vector<void*>& list : blocks)
        for (void* p : list)
            allocator.Deallocate(p);
    EXPECT_EQ(allocator.GetNumberOfAllocations(), 0);
    EXPECT_EQ(allocator.GetAllocatedMemorySize(), 0u);
}

TEST(OrvixDefaultAllocator, ReallocateMovesDataWhenThePadChanges)
{
    OrvixDefaultAllocator<PlacedLowLevel> allocator("TEST_DEFAULT");
    PlacedLowLevel::s_Offset = 8; // pad 48 at alignment 64
    char* p = static_cast<char*>(allocator.Allocate(40, 64, kMemDefault, 0, "", 0));
    ASSERT_EQ(HeaderBlock::Pad(p), 48u);
    for (int i = 0; i < 40; ++i)
        p[i] = static_cast<char>('a' + i % 26);
    PlacedLowLevel::s_Offset = 40; // pad 16
    char* q = static_cast<char*>(allocator.Reallocate(p, 80, 64, kMemDefault, 0, "", 0));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(HeaderBlock::Pad(q), 16u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 64, 0u);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(q[i], static_cast<char>('a' + i % 26));
    EXPECT_EQ(allocator.GetPtrSize(q), 80u);
    EXPECT_TRUE(allocator.Contains(q));
    allocator.Deallocate(q);
    EXPECT_EQ(allocator.GetNumberOfAllocations(), 0);
}

// A block aligned more strictly than the reallocation asks sits deeper in its system block than the new
// size + alignment + 7 reaches; its data must still arrive whole.
TEST(OrvixDefaultAllocator, ReallocateAtASmallerAlignmentKeepsEveryByte)
{
    struct Case
    {
        uint64_t oldSize, newSize;
    };
    for (Case c : {Case {100, 100}, Case {100, 60}, Case {100, 110}})
    {
        OrvixDefaultAllocator<PlacedLowLevel> allocator("TEST_DEFAULT");
        PlacedLowLevel::s_Offset = 8; // pad 48 at alignment 64
        char* p = static_cast<char*>(allocator.Allocate(c.oldSize, 64, kMemDefault, 0, "", 0));
        ASSERT_EQ(HeaderBlock::Pad(p), 48u);
        for (uint64_t i = 0; i < c.oldSize; ++i)
            p[i] = static_cast<char>('a' + i % 26);
        PlacedLowLevel::s_Offset = 0; // pad 8 at alignment 16
        char* q = static_cast<char*>(allocator.Reallocate(p, c.newSize, 16, kMemDefault, 0, "", 0));
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(HeaderBlock::Pad(q), 8u);
        const uint64_t kept = std::min(c.oldSize, c.newSize);
        for (uint64_t i = 0; i < kept; ++i)
            ASSERT_EQ(q[i], static_cast<char>('a' + i % 26)) << "byte " << i << " of " << c.oldSize << " -> " << c.newSize;
        EXPECT_EQ(allocator.GetPtrSize(q), c.newSize);
        allocator.Deallocate(q);
        EXPECT_EQ(allocator.GetNumberOfAllocations(), 0);
    }
}

TEST(OrvixDefaultAllocator, ABlockTheMapCannotRecordIsNeverHandedOut)
{
    if (!RegionLowLevel::Map())
        GTEST_SKIP() << "could not place test mappings in separate 4 GiB regions";
    ReportCapture capture;
    {
        OrvixDefaultAllocator<RegionLowLevel> allocator("TEST_REGIONS");
        std::vector<void*> blocks;
        for (int i = 0; i < 5; ++i)
            blocks.push_back(allocator.Allocate(64, 16, kMemDefault, 0, "", 0));
        for (void* p : blocks)
            EXPECT_TRUE(allocator.Contains(p));
        // The sixth region: reported, the system block returned at once, and nothing handed out that a
        // later free could mistake for a system-heap pointer.
        EXPECT_EQ(allocator.Allocate(64, 16, kMemDefault, 0, "", 0), nullptr);
        EXPECT_EQ(RegionLowLevel::s_Frees, 1);
        EXPECT_EQ(capture.Count("Using memoryadresses from more that 16GB of memory"), 1);
        EXPECT_EQ(allocator.GetNumberOfAllocations(), 5);
        for (void* p : blocks)
            allocator.Deallocate(p);
        EXPECT_EQ(allocator.GetAllocatorOverhead(), 0u);
        EXPECT_EQ(allocator.GetNumberOfAllocations(), 0);
    }
    RegionLowLevel::Unmap();
}

TEST(DynamicHeapAllocator, ConcurrentServingWithExactRecordsAndOverflowRefused)
{
    DynamicHeapAllocator<LowLevelAllocator> heap(1048576, 0, true, "TEST_HEAP");
    ReportCapture capture;
    EXPECT_EQ(heap.Allocate(~uint64_t(0) - 15, 16, kMemDefault, 0, "", 0), nullptr);
    EXPECT_EQ(capture.Count("Size overflow in allocator."), 1);

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&heap, t] {
            for (int i = 0; i < 120; ++i)
            {
                uint64_t size = (i % 3 == 0) ? 200 * 1024 : (i % 3 == 1) ? 600 * 1024 : 24;
                char* p = static_cast<char*>(heap.Allocate(size, 32, kMemDefault, 0, "", 0));
                ASSERT_NE(p, nullptr);
                EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
                p[0] = static_cast<char>(t);
                p[size - 1] = static_cast<char>(t);
                EXPECT_TRUE(heap.Contains(p));
                EXPECT_FALSE(heap.Contains(p + 16));
                // A pool block reports its TLSF size: the request rounded up to its size class (at most a
                // 32nd more) and a few words.
                EXPECT_GE(heap.GetPtrSize(p), size);
                EXPECT_LE(heap.GetPtrSize(p), size + size / 32 + 48);
                p = static_cast<char*>(heap.Reallocate(p, size + 100, 32, kMemDefault, 0, "", 0));
                EXPECT_EQ(p[0], static_cast<char>(t));
                EXPECT_TRUE(heap.TryDeallocate(p));
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    int local = 0;
    EXPECT_FALSE(heap.TryDeallocate(&local));
    EXPECT_EQ(heap.GetNumberOfAllocations(), 0);
    EXPECT_EQ(heap.GetAllocatedMemorySize(), 0u);
    // Every emptied pool went back with its bookkeeping.
    EXPECT_EQ(heap.GetAllocatorOverhead(), 0u);
    EXPECT_TRUE(heap.ValidateIntegrity());
}

TEST(IphoneNewLabelAllocator, OwnsOnlyWhatItHandedOut)
{
    IphoneNewLabelAllocator allocator;
    DynamicHeapAllocator<LowLevelAllocator> other(1048576, 0, true, "TEST_OTHER");
    void* foreign = other.Allocate(64, 16, kMemDefault, 0, "", 0);
    alignas(16) char onStack[64];
    for (const void* p : {static_cast<const void*>(foreign), static_cast<const void*>(onStack), static_cast<const void*>(nullptr)})
    {
        EXPECT_FALSE(allocator.Contains(p));
        EXPECT_EQ(allocator.GetPtrSize(p), 0u);
        EXPECT_FALSE(allocator.TryDeallocate(const_cast<void*>(p)));
    }
    other.Deallocate(foreign);

    for (uint64_t alignment : {8u, 16u, 64u, 256u})
    {
        char* p = static_cast<char*>(allocator.Allocate(30, alignment, kMemNewDelete, 0, "", 0));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
        EXPECT_GE(allocator.GetPtrSize(p), 30u);
        memcpy(p, "abcdefghijklmnopqrstuvwxyz0123", 30);
        char* q = static_cast<char*>(allocator.Reallocate(p, 5000, alignment, kMemNewDelete, 0, "", 0));
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % alignment, 0u);
        EXPECT_EQ(memcmp(q, "abcdefghijklmnopqrstuvwxyz0123", 30), 0);
        EXPECT_TRUE(allocator.Contains(q));
        if (q != p)
        {
            EXPECT_FALSE(allocator.Contains(p));
        }
        allocator.Deallocate(q);
        EXPECT_FALSE(allocator.Contains(q));
    }
    EXPECT_EQ(allocator.GetNumberOfAllocations(), 0); // keeps no statistics
}

// Freed small blocks wait in the freeing thread's cache and serve the next request of their class; while they
// wait they are freed in every ownership test, and a second free is refused.
TEST(IphoneNewLabelAllocator, CachedBlocksAreFreedUntilHandedOutAgain)
{
    if (!IphoneNewLabelAllocator::kCacheBlocks)
        GTEST_SKIP() << "no block cache under this sanitizer";
    IphoneNewLabelAllocator allocator;
    // 104 bytes fill a class exactly, whether the system heap rounds sizes up or reports them as asked.
    char* a = static_cast<char*>(allocator.Allocate(104, 16, kMemNewDelete, 0, "", 0));
    memset(a, 0x5c, 104);
    allocator.Deallocate(a);
    EXPECT_FALSE(allocator.Contains(a));
    EXPECT_EQ(allocator.GetPtrSize(a), 0u);
    EXPECT_TRUE(allocator.IsCachedBlock(a));
    EXPECT_FALSE(allocator.TryDeallocate(a)); // not cached twice
    char* b = static_cast<char*>(allocator.Allocate(90, 16, kMemNewDelete, 0, "", 0));
    EXPECT_EQ(b, a);
    EXPECT_TRUE(allocator.Contains(b));
    EXPECT_GE(allocator.GetPtrSize(b), 90u);
    EXPECT_EQ(b[89], 0x5c); // only the cache's two words were touched
    EXPECT_FALSE(allocator.IsCachedBlock(b)); // handing out cleared the mark
    EXPECT_TRUE(allocator.TryDeallocate(b));

    // Blocks of every class, past the classes and of stricter alignments, freed on threads that then exit
    // (their caches pass on with their shards).
    std::vector<void*> blocks;
    for (int i = 0; i < 400; ++i)
        blocks.push_back(allocator.Allocate(1 + i % 600, i % 3 == 0 ? 64 : 16, kMemNewDelete, 0, "", 0));
    for (int t = 0; t < 4; ++t)
        std::thread([&, t] {
            for (size_t i = t; i < blocks.size(); i += 4)
                allocator.Deallocate(blocks[i]);
            for (int i = 0; i < 1000; ++i)
                allocator.Deallocate(allocator.Allocate(1 + i % 500, 16, kMemNewDelete, 0, "", 0));
        }).join();
    int cached = 0;
    for (void* p : blocks)
    {
        EXPECT_FALSE(allocator.Contains(p));
        EXPECT_FALSE(allocator.TryDeallocate(p));
        cached += allocator.IsCachedBlock(p) ? 1 : 0;
    }
    EXPECT_GT(cached, 0);
    allocator.ThreadCleanup();
}

TEST(BaseAllocator, IdentifiersIncreaseFromOne)
{
    IphoneNewLabelAllocator a("A");
    IphoneNewLabelAllocator b("B");
    EXPECT_GE(a.GetAllocatorIdentifier(), 1);
    EXPECT_EQ(b.GetAllocatorIdentifier(), a.GetAllocatorIdentifier() + 1);
}

// The interface's free-if-owned answers false for a null pointer, since no allocator owns it; only the
// dynamic heap, whose free is built on it, takes a null free as done.
TEST(BaseAllocator, ANullPointerIsOwnedByNoneAndOnlyTheDynamicHeapTakesItsFree)
{
    OrvixDefaultAllocator<LowLevelAllocator> defaultAllocator("ALLOC_DEFAULT");
    DynamicHeapAllocator<LowLevelAllocator> dynamicHeap(1048576, 0, true, "ALLOC_FALLBACK");
    IphoneNewLabelAllocator newDelete;
    DebugAllocator debug;
    const struct
    {
        BaseAllocator* allocator;
        bool takesNullFree;
    } cases[] = {{&defaultAllocator, false}, {&dynamicHeap, true}, {&newDelete, false}, {&debug, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.allocator->GetName());
        EXPECT_FALSE(c.allocator->Contains(nullptr));
        EXPECT_EQ(c.allocator->TryDeallocate(nullptr), c.takesNullFree);
        EXPECT_EQ(c.allocator->GetNumberOfAllocations(), 0);
    }
}

// A block the allocator did not hand out, or one it holds freed in a cache, is refused with a report and left as
// it was: neither the system heap's realloc nor a copy of it may touch it.
TEST(BaseAllocator, ReallocatingABlockTheAllocatorDoesNotOwnIsRefused)
{
    OrvixDefaultAllocator<LowLevelAllocator> defaultAllocator("ALLOC_DEFAULT");
    DynamicHeapAllocator<LowLevelAllocator> dynamicHeap(1048576, 0, true, "ALLOC_FALLBACK");
    IphoneNewLabelAllocator newDelete;
    DebugAllocator debug;
    void* cached = nullptr;
    if (IphoneNewLabelAllocator::kCacheBlocks)
    {
        cached = newDelete.Allocate(104, 16, kMemNewDelete, 0, "", 0);
        newDelete.Deallocate(cached);
        ASSERT_TRUE(newDelete.IsCachedBlock(cached));
    }
    for (BaseAllocator* allocator : {static_cast<BaseAllocator*>(&defaultAllocator), static_cast<BaseAllocator*>(&dynamicHeap),
             static_cast<BaseAllocator*>(&newDelete), static_cast<BaseAllocator*>(&debug)})
        for (uint64_t alignment : {8u, 64u})
        {
            SCOPED_TRACE(std::string(allocator->GetName()) + " alignment " + std::to_string(alignment));
            char* foreign = static_cast<char*>(malloc(48));
            memset(foreign, 0x3c, 48);
            ReportCapture capture;
            void* result = allocator->Reallocate(foreign, 200, alignment, kMemDefault, 0, "", 0);
            EXPECT_EQ(result, nullptr);
            EXPECT_EQ(capture.Count("reallocating a block that this allocator does not own"), 1);
            EXPECT_FALSE(allocator->Contains(foreign));
            if (result != nullptr)
                allocator->Deallocate(result); // the foreign block may be gone with it
            else
            {
                EXPECT_EQ(std::count(foreign, foreign + 48, 0x3c), 48);
                free(foreign);
            }
            EXPECT_EQ(allocator->GetNumberOfAllocations(), 0);
        }
    if (cached != nullptr)
    {
        ReportCapture capture;
        EXPECT_EQ(newDelete.Reallocate(cached, 200, 64, kMemNewDelete, 0, "", 0), nullptr);
        EXPECT_EQ(capture.Count("reallocating a block that this allocator does not own"), 1);
        EXPECT_TRUE(newDelete.IsCachedBlock(cached));
        newDelete.ThreadCleanup();
    }
}

namespace
{
// The system heap with a record of its live blocks, so that a block given back twice, or one it never gave
// out, is counted instead of corrupting the heap.
struct TrackingLowLevel
{
    static constexpr uint32_t kDirectRegionCount = LowLevelAllocator::kDirectRegionCount;
    static inline std::mutex s_Lock;
    static inline std::vector<void*>* s_Live = nullptr;
    static inline int s_BadFrees = 0;

    static void* Malloc(uint64_t size)
    {
        void* p = malloc(size);
        std::lock_guard<std::mutex> hold(s_Lock);
        if (p != nullptr && s_Live != nullptr)
            s_Live->push_back(p);
        return p;
    }
    static bool Forget(void* p)
    {
        std::lock_guard<std::mutex> hold(s_Lock);
        if (s_Live == nullptr)
            return true;
        auto it = std::find(s_Live->begin(), s_Live->end(), p);
        if (it == s_Live->end())
        {
            ++s_BadFrees;
            return false;
        }
        *it = s_Live->back();
        s_Live->pop_back();
        return true;
    }
    static void* Realloc(void* ptr, uint64_t size)
    {
        if (!Forget(ptr))
            return nullptr;
        void* p = realloc(ptr, size);
        std::lock_guard<std::mutex> hold(s_Lock);
        s_Live->push_back(p != nullptr ? p : ptr);
        return p;
    }
    static void Free(void* ptr)
    {
        if (Forget(ptr))
            free(ptr);
    }
};

// Waves of short-lived threads make small blocks, each filled with its own tag, and free blocks that other
// threads made, some of them already gone; some threads give back their cache on the way out, as engine
// threads do, the others leave it to their shard's next holder. A block handed out to two owners at once
// shows as a damaged tag.
template<class Allocator>
void ChurnAcrossExitingThreads(Allocator& allocator, MemoryLabel label, int& damaged)
{
    struct Block
    {
        uint8_t* p;
        uint32_t size;
        uint8_t tag;
    };
    std::mutex lock;
    std::vector<Block> exchange;
    std::atomic<int> bad {0};
    auto release = [&](const Block& b) {
        for (uint32_t i = 0; i < b.size; ++i)
            if (b.p[i] != b.tag)
            {
                bad.fetch_add(1);
                break;
            }
        allocator.Deallocate(b.p);
    };
    constexpr int kWaves = 12;
    constexpr int kThreads = 6;
    // Two waves run at once, so that shards pass from exiting threads to new ones while others churn.
    std::vector<std::thread> previous;
    for (int wave = 0; wave < kWaves; ++wave)
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, wave, t] {
                uint32_t seed = static_cast<uint32_t>(wave * 131 + t * 7 + 1);
                const int rounds = 500 + 400 * t; // threads of one wave end at different moments
                for (int i = 0; i < rounds; ++i)
                {
                    seed = seed * 1664525u + 1013904223u;
                    const uint32_t size = 1 + (seed >> 8) % 480;
                    uint8_t* p = static_cast<uint8_t*>(allocator.Allocate(size, 16, label, 0, "", 0));
                    if (p == nullptr)
                    {
                        bad.fetch_add(1);
                        continue;
                    }
                    const uint8_t tag = static_cast<uint8_t>(seed >> 24) | 1;
                    memset(p, tag, size);
                    Block mine {p, size, tag};
                    Block theirs {nullptr, 0, 0};
                    {
                        std::lock_guard<std::mutex> hold(lock);
                        exchange.push_back(mine);
                        if (exchange.size() > 64)
                        {
                            const size_t pick = (seed >> 4) % exchange.size();
                            theirs = exchange[pick];
                            exchange[pick] = exchange.back();
                            exchange.pop_back();
                        }
                    }
                    if (theirs.p != nullptr)
                        release(theirs);
                }
                if (t % 2 == 0)
                    allocator.ThreadCleanup();
            });
        for (std::thread& thread : previous)
            thread.join();
        previous.swap(threads);
    }
    for (std::thread& thread : previous)
        thread.join();
    for (const Block& b : exchange)
        release(b);
    allocator.ThreadCleanup();
    damaged = bad.load();
}
} // namespace

// A freed block goes straight back to the system heap, whatever its size; a second free of it finds no record
// and changes nothing.
TEST(OrvixDefaultAllocator, AFreedBlockGoesStraightBackToTheSystemHeap)
{
    std::vector<void*> live;
    TrackingLowLevel::s_Live = &live;
    TrackingLowLevel::s_BadFrees = 0;
    {
        OrvixDefaultAllocator<TrackingLowLevel> allocator("TEST_DEFAULT");
        for (uint64_t size : {1u, 100u, 480u, 5000u})
        {
            void* p = allocator.Allocate(size, 16, kMemDefault, 0, "", 0);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(live.size(), 1u);
            allocator.Deallocate(p);
            EXPECT_TRUE(live.empty()) << size;
            EXPECT_FALSE(allocator.Contains(p));
            EXPECT_FALSE(allocator.TryDeallocate(p));
            allocator.Deallocate(p);
            EXPECT_EQ(allocator.GetNumberOfAllocations(), 0);
            EXPECT_EQ(allocator.GetAllocatorOverhead(), 0u);
        }
    }
    EXPECT_EQ(TrackingLowLevel::s_BadFrees, 0);
    TrackingLowLevel::s_Live = nullptr;
}

TEST(BlockCacheStress, DefaultAllocatorBlocksStayWithOneOwnerAndReachTheSystemHeapOnce)
{
    typedef OrvixDefaultAllocator<TrackingLowLevel> Allocator;
    std::vector<void*> live;
    TrackingLowLevel::s_Live = &live;
    TrackingLowLevel::s_BadFrees = 0;
    int damaged = 0;
    {
        Allocator allocator("TEST_DEFAULT");
        ChurnAcrossExitingThreads(allocator, kMemDefault, damaged);
        EXPECT_EQ(allocator.GetNumberOfAllocations(), 0);
        EXPECT_EQ(allocator.GetAllocatedMemorySize(), 0u);
    }
    EXPECT_EQ(damaged, 0);
    EXPECT_EQ(TrackingLowLevel::s_BadFrees, 0);
    EXPECT_TRUE(live.empty()) << live.size() << " system blocks never given back";
    TrackingLowLevel::s_Live = nullptr;
}

TEST(BlockCacheStress, NewDeleteBlocksStayWithOneOwner)
{
    IphoneNewLabelAllocator allocator("TEST_NEW_DELETE");
    int damaged = 0;
    ChurnAcrossExitingThreads(allocator, kMemNewDelete, damaged);
    EXPECT_EQ(damaged, 0);
}
