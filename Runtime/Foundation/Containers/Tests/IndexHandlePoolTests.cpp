/*
 * Tests two ways of noticing that an object is gone. The pool hands out 32-bit handles with a
 * version in the top 8 bits and a slot index in the low 24, and reusing a slot changes its version
 * so that older handles stop matching. WeakPtr instead shares a counted record with its target,
 * which clears the address when destroyed. Pools are initialised before use, and a cleared pool
 * hands out nothing.
 */
#include "Runtime/Foundation/Containers/IndexHandlePool.h"
#include "Runtime/Foundation/Containers/WeakPtr.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Runtime/Foundation/Logging/Tests/ConsoleCapture.h"

TEST(IndexHandlePoolTest, HandlesCarryIndexAndVersionAndStaleOnesFail)
{
    IndexHandlePool pool;
    IndexHandlePoolInit(pool, kMemTest);
    // Slot 0 is a sentinel made at set-up, so the first usable index is 1.
    EXPECT_EQ(pool.entries.size(), 1u);
    EXPECT_EQ(pool.entries[0], 0x00FFFFFFu);
    EXPECT_EQ(pool.entries.get_label(), kMemTest);
    EXPECT_EQ(IndexHandlePoolAllocate(pool), 0x01000001u);
    EXPECT_EQ(IndexHandlePoolAllocate(pool), 0x01000002u);
    EXPECT_EQ(IndexHandlePoolAllocate(pool), 0x01000003u);

    IndexHandlePoolRelease(pool, 0x01000002u);
    EXPECT_FALSE(IndexHandlePoolIsValid(pool, 0x01000002u));
    // Slot 2 is reused with its version raised from 1 to 2, which is what keeps the old handle
    // invalid.
    EXPECT_EQ(IndexHandlePoolAllocate(pool), 0x02000002u);
    EXPECT_FALSE(IndexHandlePoolIsValid(pool, 0x01000002u));
    EXPECT_TRUE(IndexHandlePoolIsValid(pool, 0x02000002u));

    // Last released, first reused.
    IndexHandlePoolRelease(pool, 0x01000001u);
    IndexHandlePoolRelease(pool, 0x01000003u);
    EXPECT_EQ(IndexHandlePoolAllocateIndex(pool), 3u);
    EXPECT_EQ(IndexHandlePoolAllocateIndex(pool), 1u);
    // The two freed slots are used up, so a new one is added at the end.
    EXPECT_EQ(IndexHandlePoolAllocateIndex(pool), 4u);

    // In turn: the sentinel's index, the sentinel's entry value, an index never allocated, and
    // slot 1 with the wrong version.
    for (uint32_t h : {0u, 0x00FFFFFFu, 0x01000009u, 0xFF000001u})
        EXPECT_FALSE(IndexHandlePoolIsValid(pool, h)) << std::hex << h;
    IndexHandlePoolClear(pool);
    EXPECT_EQ(pool.entries.size(), 0u);
    EXPECT_EQ(pool.firstFree, 0xFFFFFFFFu);
    EXPECT_FALSE(IndexHandlePoolIsValid(pool, 0x02000002u));
}

TEST(IndexHandlePoolTest, VersionWrapsAfter256AllocationsOfASlot)
{
    IndexHandlePool pool;
    IndexHandlePoolInit(pool, kMemTest);
    const uint32_t first = IndexHandlePoolAllocate(pool);
    uint32_t handle = first;
    // The first allocation has version 1. These 255 bring versions 2 to 255 and then 0, so a
    // version of 0 with a nonzero index is a handle the pool really gives out.
    for (int i = 0; i < 255; ++i)
    {
        IndexHandlePoolRelease(pool, handle);
        handle = IndexHandlePoolAllocate(pool);
        ASSERT_EQ(handle & kIndexHandleIndexMask, 1u);
    }
    EXPECT_EQ(handle, 0x00000001u); // version 0 after 256 allocations
    IndexHandlePoolRelease(pool, handle);
    handle = IndexHandlePoolAllocate(pool);
    EXPECT_EQ(handle, first);
    EXPECT_TRUE(IndexHandlePoolIsValid(pool, first)); // as old as a full lap: validates again
    IndexHandlePoolClear(pool);
}

TEST(IndexHandlePoolTest, ReleaseAllPutsTheHighestLiveSlotFirst)
{
    IndexHandlePool pool;
    IndexHandlePoolInit(pool, kMemTest);
    const uint32_t a = IndexHandlePoolAllocate(pool);
    const uint32_t b = IndexHandlePoolAllocate(pool);
    const uint32_t c = IndexHandlePoolAllocate(pool);
    IndexHandlePoolRelease(pool, b);
    // Live slots are freed in ascending order on top of the existing free list: 2 was free, then 1
    // and 3 go in front, giving 3, 1, 2. Slot 4 is new.
    IndexHandlePoolReleaseAll(pool); // live: 1 and 3
    EXPECT_FALSE(IndexHandlePoolIsValid(pool, a));
    EXPECT_FALSE(IndexHandlePoolIsValid(pool, c));
    EXPECT_EQ(IndexHandlePoolAllocateIndex(pool), 3u);
    EXPECT_EQ(IndexHandlePoolAllocateIndex(pool), 1u);
    EXPECT_EQ(IndexHandlePoolAllocateIndex(pool), 2u);
    EXPECT_EQ(IndexHandlePoolAllocateIndex(pool), 4u);
    IndexHandlePoolClear(pool);
}

TEST(IndexHandlePoolTest, BadReleasesAreReportedAndDoNotCorruptTheFreeList)
{
    IndexHandlePool pool;
    IndexHandlePoolInit(pool, kMemTest);
    const uint32_t a = IndexHandlePoolAllocate(pool);
    IndexHandlePoolRelease(pool, a);
    ConsoleCapture capture;
    IndexHandlePoolRelease(pool, a);         // twice
    IndexHandlePoolRelease(pool, 0x01000007u); // never handed out
    IndexHandlePoolReleaseIndex(pool, 0);    // the sentinel
    IndexHandlePoolReleaseIndex(pool, 1);    // already free
    EXPECT_EQ(capture.Lines().size(), 4u);
    EXPECT_NE(capture.Text().find("Handle 0x01000001 is not live"), std::string::npos);
    // One slot free, handed out once.
    EXPECT_EQ(IndexHandlePoolAllocateIndex(pool), 1u);
    EXPECT_EQ(IndexHandlePoolAllocateIndex(pool), 2u);

    IndexHandlePoolClear(pool);
    // Drops the four earlier messages so that the search below sees only the failed allocation.
    capture.Clear();
    EXPECT_EQ(IndexHandlePoolAllocate(pool), kInvalidIndexHandle);
    EXPECT_NE(capture.Text().find("cleared"), std::string::npos);
}

namespace
{
// Owns one reference to its record from construction. The destructor clears the address before
// giving that reference up, so remaining weak pointers read null.
struct Target
{
    WeakPtr<Target>::SharedData* weak = WeakPtr<Target>::CreateSharedData(this, kMemTest);
    ~Target() { WeakPtr<Target>::ReleaseTarget(weak); }
};
} // namespace

TEST(WeakPtrConcurrentTest, PointersReadNullAfterTheTargetGoesAndTheLastOneFreesTheRecord)
{
    Target* target = new Target;
    EXPECT_EQ(target->weak->GetRefCount(), 1);
    EXPECT_EQ(target->weak->GetMemoryLabel(), kMemTest);
    WeakPtr<Target> weak(target->weak);
    EXPECT_EQ(weak.Get(), target);
    EXPECT_EQ(target->weak->GetTarget(), target);

    // Copies made and dropped on several threads while the target still lives.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&weak] {
            for (int i = 0; i < 1000; ++i)
            {
                WeakPtr<Target> copy(weak);
                (void)copy.Get();
            }
        });
    for (std::thread& t : threads)
        t.join();

    // Saved now because target->weak cannot be read once the target is deleted; weak's reference
    // keeps the record alive.
    WeakPtr<Target>::SharedData* record = target->weak;
    EXPECT_EQ(record->GetRefCount(), 2);
    delete target;
    EXPECT_EQ(weak.Get(), nullptr);
    EXPECT_EQ(record->GetRefCount(), 1);
    // This sets the count to 1 whatever it was, which matches here only because weak holds the
    // sole reference left.
    WeakPtrSharedDataConstruct(*record, kMemTest); // the record's own set-up: label, one reference
    EXPECT_EQ(record->GetRefCount(), 1);
    weak.Reset(); // frees the record (a leak or a double free shows under the sanitizers)
    EXPECT_EQ(weak.Get(), nullptr);
}
