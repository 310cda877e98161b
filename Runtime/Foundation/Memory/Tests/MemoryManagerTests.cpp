/*
 * Drives the label-based memory manager through its public calls and checks where blocks land,
 * what the counters say and which reports appear. Tests on the MemoryManagerTest fixture share one
 * process with the manager already set up, so they compare counters with a snapshot or give
 * everything back before they end. Scenarios that need the state before set-up, a teardown or
 * another command line are static functions using CHILD_CHECK, started through
 * RUN_IN_FRESH_PROCESS. A typical check allocates under a label, asks GetAllocatorContainingPtr
 * for the owner, then frees, sometimes under another label or on another thread.
 */
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with a macro, Clang through __has_feature. The Clang query
// sits in a nested #if because a preprocessor without __has_feature could not parse it on the line
// that tests for it.
#define ORVIX_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVIX_TEST_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef ORVIX_TEST_ADDRESS_SANITIZER
// Defined as 0 instead of being left undefined, so that the tests below can use a plain #if on its
// value.
#define ORVIX_TEST_ADDRESS_SANITIZER 0
#endif
#if ORVIX_TEST_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

#include "Runtime/Foundation/Config/CommandLine.h"
#include "Runtime/Foundation/Memory/AllocationCount.h"
#include "Runtime/Foundation/Memory/DebugAllocator.h"
#include "Runtime/Foundation/Memory/DynamicHeapAllocator.h"
#include "Runtime/Foundation/Memory/LowLevelAllocator.h"
#include "Runtime/Foundation/Memory/StackAllocator.h"
#include "Runtime/Foundation/Memory/TLSAllocator.h"
#include "Runtime/Foundation/Memory/Tests/MemoryTestSupport.h"

namespace
{
// A custom allocator over malloc with an exact record of up to 64 blocks; `failing` makes it refuse.
class RecordingAllocator : public BaseAllocator
{
public:
    explicit RecordingAllocator(bool failing = false) : BaseAllocator("TEST_RECORDING"), m_Failing(failing) {}
    // Takes the first free slot and ignores the requested alignment, so blocks have whatever
    // alignment malloc gives. With all 64 slots in use it returns null, just as in failing mode.
    void* Allocate(uint64_t size, uint64_t, MemoryLabel, uint32_t, const char*, int32_t) override
    {
        if (m_Failing)
            return nullptr;
        for (Slot& s : m_Slots)
            if (s.ptr == nullptr)
            {
                s = {malloc(size), size};
                Add(m_AllocatedBytes, size);
                return s.ptr;
            }
        return nullptr;
    }
    // Allocates the new block before releasing the old one, so a refusal leaves the old block
    // untouched. The price is that even shrinking needs a free slot while both blocks exist.
    void* Reallocate(void* ptr, uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line) override
    {
        void* fresh = Allocate(size, alignment, label, options, area, line);
        if (fresh != nullptr && ptr != nullptr)
        {
            // Copies the smaller of the two sizes: growing 48 bytes to 100 copies 48, and
            // shrinking 100 to 48 copies 48 as well. A pointer with no slot has size 0, so nothing
            // is copied from it.
            memcpy(fresh, ptr, GetPtrSize(ptr) < size ? GetPtrSize(ptr) : size);
            Deallocate(ptr);
        }
        return fresh;
    }
    void Deallocate(void* ptr) override
    {
        // Free slots hold a null pointer, so without the null test a null argument would match
        // them. A pointer that has no slot is ignored and is not passed to free().
        for (Slot& s : m_Slots)
            if (s.ptr == ptr && ptr != nullptr)
            {
                Sub(m_AllocatedBytes, s.size);
                free(s.ptr);
                s = {nullptr, 0};
            }
    }
    // Matches start addresses exactly; a pointer into the middle of a block is not recognised.
    bool Contains(const void* ptr) override
    {
        for (Slot& s : m_Slots)
            if (s.ptr == ptr && ptr != nullptr)
                return true;
        return false;
    }
    uint64_t GetPtrSize(const void* ptr) override
    {
        for (Slot& s : m_Slots)
            if (s.ptr == ptr)
                return s.size;
        return 0;
    }
    // Counts the occupied slots directly, which keeps the answer independent of the byte counter
    // in the base class.
    int Live() const
    {
        int n = 0;
        for (const Slot& s : m_Slots)
            n += s.ptr != nullptr;
        return n;
    }

private:
    struct Slot
    {
        void* ptr;
        uint64_t size;
    };
    // Zero-initialised, because a null ptr is what marks a slot as free.
    Slot m_Slots[64] = {};
    bool m_Failing;
};

class MemoryManagerTest : public testing::Test
{
protected:
    // Runs before each test of the fixture, so the call has to tolerate a manager that an earlier
    // test already set up.
    void SetUp() override { EnsureMemoryForTests(); }
};
} // namespace

// Uses plain TEST because looking up names and constants asks nothing of the allocators.
TEST(MemoryLabels, NamesAndMapping)
{
    struct Case
    {
        MemoryLabel label;
        const char* name;
    };
    // 142 still has a name of its own, while 143 and the far larger 600 both answer "Custom", so
    // the name lookup must cope with numbers beyond its named entries.
    const Case cases[] = {{0, "TempLabels"}, {1, "TempAlloc"}, {5, "RegularLabels"}, {9, "NewDelete"}, {51, "BaseObject"},
        {126, "Bootstrap"}, {135, "InvalidAlloc"}, {142, "AssetReference"}, {143, "Custom"}, {600, "Custom"}};
    for (const Case& c : cases)
        EXPECT_STREQ(GetMemoryLabelName(c.label), c.name) << c.label;
    // Pins two enumerators to their numbers, so an entry inserted before them in the enumeration
    // fails here.
    EXPECT_EQ(kMemAssetReference, 142);
    EXPECT_EQ(kMemBootstrap, 126);
}

// Checks the registration order first, then sends one block through each listed label and requires
// that label routing and pointer lookup name the same allocator.
TEST_F(MemoryManagerTest, StandardSetIsRegisteredInOrderAndServesItsLabels)
{
    const char* const order[] = {"ALLOC_DEFAULT", "ALLOC_TEMP_JOB", "ALLOC_TEMP_BACKGROUND_JOB", "IOS new_delete",
        "ALLOC_GAMEOBJECT", "ALLOC_GFX", "ALLOC_PROFILER", "ALLOC_TEMP_THREAD"};
    ASSERT_EQ(GetMemoryManagerAllocatorCount(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_STREQ(GetMemoryManagerAllocator(i)->GetName(), order[i]);

    struct Case
    {
        MemoryLabel label;
        const char* allocator;
    };
    // Bootstrap is the odd one out: it is served by ALLOC_FALLBACK even after set-up, although
    // that allocator is not among the eight registered ones.
    const Case cases[] = {{kMemDefault, "ALLOC_DEFAULT"}, {kMemTempOverflow, "ALLOC_DEFAULT"}, {kMemString, "ALLOC_DEFAULT"},
        {kMemTempJobAlloc, "ALLOC_TEMP_JOB"}, {kMemTempBackgroundJobAlloc, "ALLOC_TEMP_BACKGROUND_JOB"},
        {kMemNewDelete, "IOS new_delete"}, {kMemBaseObject, "ALLOC_GAMEOBJECT"}, {kMemDynamicGeometry, "ALLOC_GFX"},
        {kMemBatchedGeometry, "ALLOC_GFX"}, {kMemTexture, "ALLOC_GFX"}, {kMemParticles, "ALLOC_DEFAULT"},
        {kMemProfiler, "ALLOC_PROFILER"}, {kMemMemoryProfilerString, "ALLOC_PROFILER"}, {kMemBootstrap, "ALLOC_FALLBACK"},
        {kMemTempAlloc, "ALLOC_TEMP_THREAD"}};
    for (const Case& c : cases)
    {
        BaseAllocator* allocator = GetAllocatorForLabel(c.label);
        ASSERT_NE(allocator, nullptr) << c.label;
        EXPECT_STREQ(allocator->GetName(), c.allocator) << GetMemoryLabelName(c.label);
        void* p = AllocateWithLabel(100, 16, c.label, kAllocateOptionNone, "test", __LINE__);
        ASSERT_NE(p, nullptr);
        // Writes the whole requested size, so a block that is too short has a chance to show up as
        // damage or as a sanitizer report.
        memset(p, 0x5A, 100);
        EXPECT_EQ(GetAllocatorContainingPtr(p), allocator) << GetMemoryLabelName(c.label);
        FreeWithLabel(p, c.label);
    }
    // TempAlloc maps to TempJobAlloc, whereas an ordinary label and a custom label map to
    // themselves. The custom label needs no allocator behind it for this.
    EXPECT_EQ(MemoryManagerMapLabel(kMemTempAlloc), kMemTempJobAlloc);
    EXPECT_EQ(MemoryManagerMapLabel(kMemTexture), kMemTexture);
    EXPECT_EQ(MemoryManagerMapLabel(kMemFirstCustomLabel + 3), kMemFirstCustomLabel + 3);
}

TEST_F(MemoryManagerTest, AlignmentIsAtLeastSixteenAndRoundedUp)
{
    struct Case
    {
        uint64_t asked;
        uint64_t guaranteed;
    };
    // Requests below 16 are raised to 16 and values that are no power of two go up to the next
    // one: 24 gives 32 and 48 gives 64.
    const Case cases[] = {{0, 16}, {1, 16}, {8, 16}, {16, 16}, {24, 32}, {48, 64}, {64, 64}, {4096, 4096}};
    for (MemoryLabel label : {kMemDefault, kMemTempAlloc, kMemTempJobAlloc, kMemNewDelete, kMemBootstrap})
        for (const Case& c : cases)
        {
            void* p = AllocateWithLabel(40, c.asked, label, kAllocateOptionNone, "", 0);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.guaranteed, 0u) << "label " << label << " alignment " << c.asked;
            // Growing from 40 to 5000 bytes will usually move the block, so the alignment has to
            // be established anew and not merely inherited from the old address.
            void* q = ReallocateWithLabel(p, 5000, c.asked, label, kAllocateOptionNone, "", 0);
            ASSERT_NE(q, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % c.guaranteed, 0u) << "label " << label << " alignment " << c.asked;
            FreeWithLabel(q, label);
        }
}

TEST_F(MemoryManagerTest, SizeOverflowIsRefusedWithErrorOrWarning)
{
    ReportCapture capture;
    const uint64_t huge = ~uint64_t(0) - 65535; // 2^64 - 65536
    EXPECT_EQ(AllocateWithLabel(huge, 16, kMemDefault, kAllocateOptionNone, "", 0), nullptr);
    // kAllowFailure does not silence an overflow. It changes the report's mode from 0x11 to 0x200,
    // unlike running out of memory, where the same option suppresses the report altogether.
    EXPECT_EQ(AllocateWithLabel(huge, 16, kMemDefault, kAllowFailure, "", 0), nullptr);
    void* p = AllocateWithLabel(8, 16, kMemDefault, kAllocateOptionNone, "", 0);
    EXPECT_EQ(ReallocateWithLabel(p, huge, 16, kMemDefault, kAllocateOptionNone, "", 0), nullptr);
    FreeWithLabel(p, kMemDefault); // still valid after the refused reallocation

    // The reports come back in the order of the calls: plain allocation, allocation with
    // kAllowFailure, reallocation. The indexes below rely on that.
    std::vector<CapturedReport> reports = capture.Take();
    ASSERT_EQ(reports.size(), 3u);
    for (const CapturedReport& r : reports)
        EXPECT_EQ(r.message, "Overflow in memory allocator.");
    EXPECT_EQ(reports[0].mode, 0x11u);
    EXPECT_EQ(reports[1].mode, 0x200u);
    EXPECT_EQ(reports[2].mode, 0x11u);
}

// Covers zero-length arrays, an ordinary object and an over-aligned type, since the language may
// pick a different operator new for the last.
TEST_F(MemoryManagerTest, OperatorNewRoutesUnderNewDelete)
{
    BaseAllocator* newDelete = FindAllocator("IOS new_delete");
    // The language requires two live zero-length arrays to have different addresses, so a request
    // for 0 bytes must still produce a real block.
    char* a = new char[0];
    char* b = new char[0];
    int* c = new int(7);
    EXPECT_NE(a, b);
    for (void* p : {static_cast<void*>(a), static_cast<void*>(b), static_cast<void*>(c)})
    {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        EXPECT_EQ(GetAllocatorContainingPtr(p), newDelete);
    }
    // A zero-byte request is therefore recorded with a size of at least 4, not 0.
    EXPECT_GE(newDelete->GetPtrSize(a), 4u);
    // An alignment of 128 exceeds the default for operator new, so the compiler calls the overload
    // that takes a std::align_val_t. This checks that this overload honours the alignment too.
    struct alignas(128) Wide
    {
        char bytes[128];
    };
    Wide* w = new Wide;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(w) % 128, 0u);
    delete w;
    delete[] a;
    delete[] b;
    delete c;
    // Once freed, an address must drop out of the allocator's ownership test, because freeing
    // under a foreign label relies on that test to find the owner.
    EXPECT_FALSE(newDelete->Contains(c));
}

// A new/delete block freed a second time while it waits in a thread's cache is refused with an error, whichever
// way it is freed, and never reaches the system heap: the blocks handed out next are distinct and whole.
TEST_F(MemoryManagerTest, ASecondFreeOfACachedBlockIsRefused)
{
    if (!LowLevelAllocator::kCacheFreedBlocks)
        GTEST_SKIP() << "no block caches under this sanitizer";
    struct Case
    {
        const char* name;
        // The lambdas capture nothing and so convert to plain function pointers, which lets one
        // loop body drive both pairs of entry points.
        void* (*allocate)();
        void (*release)(void*);
    };
    const Case cases[] = {
        {"operator new", [] { return ::operator new(72); }, [](void* p) { ::operator delete(p); }},
        {"NewDelete label", [] { return AllocateWithLabel(72, 16, kMemNewDelete, kAllocateOptionNone, "", 0); }, [](void* p) { FreeWithLabel(p, kMemNewDelete); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ReportCapture capture;
        void* p = c.allocate();
        c.release(p);
        // The second free follows at once on the same thread, with no allocation in between that
        // could take the block out of the cache.
        c.release(p);
        EXPECT_EQ(capture.Count("Freeing a block that was freed already."), 1);
        // Had the second free put the block into the cache twice, these two allocations would
        // receive the same address. Taking two blocks brings that to light; one would not.
        char* q = static_cast<char*>(c.allocate());
        char* r = static_cast<char*>(c.allocate());
        EXPECT_NE(q, r);
        memset(q, 1, 72);
        memset(r, 2, 72);
        // Looks at the last byte of q after r was filled with 2, so blocks that overlap are
        // noticed as well as blocks that are equal.
        EXPECT_EQ(q[71], 1);
        c.release(q);
        c.release(r);
        // Count leaves the captured reports in place, so the one report from the double free is
        // still here. A second one would mean that an ordinary free had complained.
        EXPECT_EQ(capture.Take().size(), 1u); // nothing else was reported
    }
}

// Relies on blocks being found by their owner and not by the label passed in, for reallocation as
// well as for freeing.
TEST_F(MemoryManagerTest, FreeOrReallocateUnderAnotherLabelGoesThroughTheOwner)
{
    BaseAllocator* gfx = GetAllocatorForLabel(kMemTexture);
    BaseAllocator* gameObject = GetAllocatorForLabel(kMemBaseObject);
    // Other code in the process may hold blocks in these allocators, so the counts are compared
    // with these starting values and not with zero.
    const int32_t gfxBefore = gfx->GetNumberOfAllocations();
    const int32_t objectsBefore = gameObject->GetNumberOfAllocations();

    char* p = static_cast<char*>(AllocateWithLabel(64, 16, kMemTexture, kAllocateOptionNone, "", 0));
    // Gives each of the 64 bytes a different value, so a shifted or partial copy during the move
    // shows up.
    for (int i = 0; i < 64; ++i)
        p[i] = static_cast<char>(i);
    // A new label makes this a move: the block comes from the new label's allocator, the 64 bytes
    // are copied, and the old block is released in the graphics allocator, whose count falls back
    // to gfxBefore.
    char* q = static_cast<char*>(ReallocateWithLabel(p, 200, 16, kMemBaseObject, kAllocateOptionNone, "", 0));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(GetAllocatorContainingPtr(q), gameObject);
    EXPECT_EQ(gfx->GetNumberOfAllocations(), gfxBefore);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(q[i], static_cast<char>(i));
    FreeWithLabel(q, kMemTexture); // wrong label: found by ownership
    EXPECT_EQ(gameObject->GetNumberOfAllocations(), objectsBefore);

    // A fallback block freed under a regular label goes back to the fallback.
    BaseAllocator* fallback = GetAllocatorForLabel(kMemBootstrap);
    void* boot = AllocateWithLabel(32, 16, kMemBootstrap, kAllocateOptionNone, "", 0);
    // Read after the allocation, so the expected value after the free is one less, not the same.
    const int32_t fallbackLive = fallback->GetNumberOfAllocations();
    FreeWithLabel(boot, kMemDefault);
    EXPECT_EQ(fallback->GetNumberOfAllocations(), fallbackLive - 1);

    // A block no allocator owns came from the system heap and goes back there (the leak check of the
    // sanitizer run sees it if it does not).
    void* system = malloc(40);
    EXPECT_EQ(GetAllocatorContainingPtr(system), nullptr);
    FreeWithLabel(system, kMemDefault);
}

// Plain requests under a regular label take a shorter way to their default allocator than the rest; both
// ways must leave the same counters, and a block the label's allocator does not hold must still reach its
// owner (or the system heap) from either.
TEST_F(MemoryManagerTest, EveryRequestShapeCountsAlikeAtTheDefaultAllocators)
{
    struct Case
    {
        MemoryLabel label;
        uint64_t size;
        uint64_t alignment;
        uint64_t counted; // the size the allocator records
    };
    // The shapes include size 0, which is counted as 1 byte, alignments below 16, which are served
    // as 16, and alignments of 32 and 64, which an ordinary request would not guarantee.
    const Case cases[] = {{kMemShader, 100, 16, 100}, {kMemAnimation, 16, 0, 16}, {kMemDirector, 272, 8, 272},
        {kMemDefault, 0, 16, 1}, {kMemDefault, 40, 32, 40}, {kMemDefault, 48, 64, 48}, {kMemBaseObject, 24, 16, 24},
        {kMemTexture, 33, 16, 33}, {kMemProfiler, 7, 1, 7}, {kMemTempLabels, 50, 16, 50}, {kMemTempOverflow, 60, 16, 60}};
    for (const Case& c : cases)
    {
        BaseAllocator* a = GetAllocatorForLabel(c.label);
        const int32_t count = a->GetNumberOfAllocations();
        const uint64_t allocated = a->GetAllocatedMemorySize();
        const uint64_t reserved = a->GetReservedMemorySize();
        const uint64_t overhead = a->GetAllocatorOverhead();
        // This counter belongs to the calling thread, so work on other threads cannot disturb the
        // comparison.
        const uint64_t lasting = GetThreadLastingAllocationCount();
        void* p = AllocateWithLabel(c.size, c.alignment, c.label, kAllocateOptionNone, "", 0);
        ASSERT_NE(p, nullptr) << GetMemoryLabelName(c.label);
        const uint64_t aligned = c.alignment <= 16 ? 16 : c.alignment;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % aligned, 0u) << GetMemoryLabelName(c.label);
        EXPECT_EQ(GetAllocatorContainingPtr(p), a);
        EXPECT_EQ(a->GetPtrSize(p), c.counted);
        EXPECT_EQ(a->GetNumberOfAllocations(), count + 1);
        EXPECT_EQ(a->GetAllocatedMemorySize(), allocated + c.counted);
        // The reserve grows by the counted size plus 23 whatever the alignment: a 100-byte block
        // adds 123, and the 0-byte request adds 1 + 23 = 24.
        EXPECT_EQ(a->GetReservedMemorySize(), reserved + c.counted + 23);
        // Only a lower bound, because the overhead also includes the tables of the map that
        // records blocks, and a block may need a new table.
        EXPECT_GE(a->GetAllocatorOverhead(), overhead + 23);
        // The peak may have been set higher by an earlier test, so it can be checked from below
        // only.
        EXPECT_GE(a->GetPeakAllocatedMemorySize(), allocated + c.counted);
        // Label 0 and the temporary labels count as no lasting allocation.
        EXPECT_EQ(GetThreadLastingAllocationCount(), lasting + (c.label > kMemTempBackgroundJobAlloc ? 1 : 0)) << GetMemoryLabelName(c.label);
        FreeWithLabel(p, c.label);
        EXPECT_EQ(a->GetNumberOfAllocations(), count) << GetMemoryLabelName(c.label);
        EXPECT_EQ(a->GetAllocatedMemorySize(), allocated);
        EXPECT_EQ(a->GetReservedMemorySize(), reserved);
        // While the block lived the overhead had a lower bound; after the free it must match
        // exactly, so a table created for this block has to be released again.
        EXPECT_EQ(a->GetAllocatorOverhead(), overhead) << GetMemoryLabelName(c.label);
    }

    // Blocks of other allocators freed under a label that has its own default allocator.
    BaseAllocator* shader = GetAllocatorForLabel(kMemShader);
    const int32_t shaderLive = shader->GetNumberOfAllocations();
    BaseAllocator* gameObject = GetAllocatorForLabel(kMemBaseObject);
    const int32_t objectsLive = gameObject->GetNumberOfAllocations();
    void* object = AllocateWithLabel(64, 16, kMemBaseObject, kAllocateOptionNone, "", 0);
    FreeWithLabel(object, kMemShader);
    EXPECT_EQ(gameObject->GetNumberOfAllocations(), objectsLive);
    void* shaderBlock = AllocateWithLabel(64, 16, kMemShader, kAllocateOptionNone, "", 0);
    // Repeats the wrong-label free through the non-throwing entry point, which must search for the
    // owner just as FreeWithLabel does.
    FreeWithLabelNoExcept(shaderBlock, kMemBaseObject);
    EXPECT_EQ(shader->GetNumberOfAllocations(), shaderLive);
    BaseAllocator* newDelete = GetAllocatorForLabel(kMemNewDelete);
    void* viaNewDelete = AllocateWithLabel(80, 16, kMemNewDelete, kAllocateOptionNone, "", 0);
    ASSERT_TRUE(newDelete->Contains(viaNewDelete));
    FreeWithLabel(viaNewDelete, kMemAnimation);
    void* system = malloc(24);
    FreeWithLabel(system, kMemDirector);
    // Freeing null must change nothing, which the unchanged count after it confirms.
    FreeWithLabel(nullptr, kMemShader);
    EXPECT_EQ(shader->GetNumberOfAllocations(), shaderLive);

    EXPECT_EQ(shader->GetNumberOfAllocations(), shaderLive);
}

TEST_F(MemoryManagerTest, ReallocateKeepsDataAndFreesOnZero)
{
    for (MemoryLabel label : {kMemDefault, kMemTempAlloc, kMemTempJobAlloc, kMemNewDelete, kMemBootstrap})
    {
        // Reallocating a null pointer acts as an allocation, so the loop can start without a
        // separate call.
        char* p = static_cast<char*>(ReallocateWithLabel(nullptr, 10, 16, label, kAllocateOptionNone, "", 0));
        ASSERT_NE(p, nullptr);
        memcpy(p, "0123456789", 10);
        // Three steps grow the block to 200000 bytes and the last shrinks it to 5. Only the first
        // five bytes are compared because that is all the final block still holds.
        for (uint64_t size : {20u, 3000u, 200000u, 5u})
        {
            p = static_cast<char*>(ReallocateWithLabel(p, size, 16, label, kAllocateOptionNone, "", 0));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(memcmp(p, "01234", 5), 0) << "label " << label << " size " << size;
        }
        // Size 0 frees the block and returns null, so the null result is no failure here and p
        // must not be freed again.
        EXPECT_EQ(ReallocateWithLabel(p, 0, 16, label, kAllocateOptionNone, "", 0), nullptr);
    }
}

// Custom labels are slots in a fixed table shared by the process, so this test fills the table and
// hands every slot back.
TEST_F(MemoryManagerTest, CustomLabelsRouteToTheirAllocatorAndTheTableIsBounded)
{
    RecordingAllocator custom;
    MemoryLabel label = CreateCustomMemoryLabel(&custom);
    ASSERT_GE(label, kMemFirstCustomLabel);
    EXPECT_EQ(GetAllocatorForLabel(label), &custom);
    void* p = AllocateWithLabel(48, 16, label, kAllocateOptionNone, "", 0);
    EXPECT_TRUE(custom.Contains(p));
    EXPECT_EQ(GetAllocatorContainingPtr(p), &custom);
    FreeWithLabel(p, kMemDefault); // found through the custom slots
    EXPECT_EQ(custom.Live(), 0);

    std::vector<MemoryLabel> labels {label};
    // Keeps registering the same allocator until the table refuses. One allocator may stand behind
    // many labels.
    for (;;)
    {
        MemoryLabel next = CreateCustomMemoryLabel(&custom);
        if (next < 0)
            break;
        labels.push_back(next);
    }
    // The first label is already in the vector, so the total equals the limit exactly. This holds
    // only while no other test has left a custom label registered.
    EXPECT_EQ(labels.size(), static_cast<size_t>(kMaxCustomMemoryLabels));
    EXPECT_EQ(CreateCustomMemoryLabel(nullptr), -1);
    ReleaseCustomMemoryLabel(labels[7]);
    EXPECT_EQ(GetAllocatorForLabel(labels[7]), nullptr);
    // With the table full except for the slot just released, the next registration has to return
    // that very label.
    EXPECT_EQ(CreateCustomMemoryLabel(&custom), labels[7]);
    // Must happen before `custom` goes out of scope, since the table still points to it for these
    // labels.
    for (MemoryLabel l : labels)
        ReleaseCustomMemoryLabel(l);

    // An unassigned custom label or an out-of-range one serves nothing.
    ReportCapture capture;
    EXPECT_EQ(AllocateWithLabel(8, 16, label, kAllocateOptionNone, "", 0), nullptr);
    EXPECT_EQ(AllocateWithLabel(8, 16, -5, kAllocateOptionNone, "", 0), nullptr);
    EXPECT_EQ(capture.Count("Invalid memory label"), 2);
}

// Splits the report into a fixed head and one line per registered allocator, and checks that
// nothing is left over.
TEST_F(MemoryManagerTest, OutOfMemoryReportsTheRequestAndEveryAllocator)
{
    RecordingAllocator failing(true);
    MemoryLabel label = CreateCustomMemoryLabel(&failing);
    ReportCapture capture;
    // With kAllowFailure the refusal is the caller's business: the result is null and no report is
    // made.
    EXPECT_EQ(AllocateWithLabel(1000, 32, label, kAllowFailure, "quiet.cpp", 1), nullptr);
    EXPECT_TRUE(capture.Take().empty());

    EXPECT_EQ(AllocateWithLabel(1000, 32, label, kAllocateOptionNone, "Area/File.cpp", 77), nullptr);
    std::vector<CapturedReport> reports = capture.Take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].mode, 0x8011u);
    const std::string& text = reports[0].message;
    // Compared character for character, spelling and spacing included, so any change to the
    // message has to be made here as well.
    const std::string head =
        "Could not allocate memory: System out of memory!\nTrying to allocate: 1000B with 32 alignment. MemoryLabel: Custom\n"
        "Allocation happend at: Line:77 in Area/File.cpp\nMemory overview\n\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    std::string rest = text.substr(head.size());
    for (int i = 0; i < GetMemoryManagerAllocatorCount(); ++i)
    {
        BaseAllocator* a = GetMemoryManagerAllocator(i);
        std::string prefix = std::string("[ ") + a->GetName() + " ] used: ";
        size_t at = rest.find(prefix);
        // The prefix must be at position 0 of what remains. That enforces registration order and
        // rules out stray text between the lines.
        ASSERT_EQ(at, 0u) << rest;
        size_t end = rest.find(" \n");
        std::string line = rest.substr(0, end + 2);
        EXPECT_NE(line.find("B | peak: "), std::string::npos);
        EXPECT_NE(line.find("B | reserved: "), std::string::npos);
        // A line ends with a space and a newline, so skipping two characters past `end` puts the
        // next allocator's line at the front.
        rest = rest.substr(end + 2);
    }
    // Empty after the registered allocators, which means that the custom allocator that refused
    // the request gets no line of its own.
    EXPECT_TRUE(rest.empty());
    ReleaseCustomMemoryLabel(label);
}

TEST_F(MemoryManagerTest, TempAllocUsesTheThreadStackOrTheOverflowLabel)
{
    BaseAllocator* threadTemp = GetAllocatorForLabel(kMemTempAlloc);
    BaseAllocator* overflow = GetAllocatorForLabel(kMemTempOverflow);
    // The main thread got its stack during set-up. Without one the 256-byte block below would be
    // served by the overflow label.
    ASSERT_TRUE(threadTemp->IsAssigned());
    void* onStack = AllocateWithLabel(256, 16, kMemTempAlloc, kAllocateOptionNone, "", 0);
    EXPECT_EQ(GetAllocatorContainingPtr(onStack), threadTemp);

    // Larger than the main thread's 1 MiB stack: overflow to TempJobAlloc, which passes it on to TempOverflow.
    void* big = AllocateWithLabel(2 << 20, 16, kMemTempAlloc, kAllocateOptionNone, "", 0);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(GetAllocatorContainingPtr(big), GetAllocatorForLabel(kMemTempJobAlloc));
    FreeWithLabel(big, kMemTempAlloc);
    FreeWithLabel(onStack, kMemTempAlloc);
    // An absolute zero, not a difference: earlier tests must have freed their TempAlloc blocks for
    // this to hold.
    EXPECT_EQ(threadTemp->GetAllocatedMemorySize(), 0u);

    // A thread that was never set up has no stack: TempAlloc is served by TempOverflow and freed there.
    std::thread plain([&] {
        EXPECT_FALSE(threadTemp->IsAssigned());
        int32_t before = overflow->GetNumberOfAllocations();
        void* p = AllocateWithLabel(128, 16, kMemTempAlloc, kAllocateOptionNone, "", 0);
        EXPECT_TRUE(overflow->Contains(p));
        // Growing the block must keep it with the overflow allocator, as this thread still has no
        // stack to move it to.
        p = ReallocateWithLabel(p, 4096, 16, kMemTempAlloc, kAllocateOptionNone, "", 0);
        EXPECT_TRUE(overflow->Contains(p));
        FreeWithLabel(p, kMemTempAlloc);
        EXPECT_EQ(overflow->GetNumberOfAllocations(), before);
    });
    // Joined before the next part starts, so that the two threads cannot disturb each other's
    // counts.
    plain.join();

    // A thread set up by the engine's thread entry gets its own stack and gives it back at exit.
    int32_t managerBlocks = GetAllocatorForLabel(kMemManager)->GetNumberOfAllocations();
    std::thread engine([&] {
        MemoryManagerThreadInitialize(65536);
        EXPECT_TRUE(threadTemp->IsAssigned());
        void* p = AllocateWithLabel(1000, 16, kMemTempAlloc, kAllocateOptionNone, "", 0);
        EXPECT_EQ(GetAllocatorContainingPtr(p), threadTemp);
        StackAllocator* own = TLSAllocator<StackAllocator>::Current();
        ASSERT_NE(own, nullptr);
        // A thread set up this way overflows straight to TempOverflow, whereas the main thread's
        // stack goes through TempJobAlloc first.
        EXPECT_EQ(own->GetOverflowLabel(), kMemTempOverflow);
        EXPECT_EQ(own->GetBufferSize(), 65536u);
        FreeWithLabel(p, kMemTempAlloc);
        // Called after the last TempAlloc block was freed, since the stack that held it goes away
        // here.
        MemoryManagerThreadCleanup();
        EXPECT_FALSE(threadTemp->IsAssigned());
    });
    engine.join();
    // Equal again only if everything the thread took under the manager's label for its stack was
    // given back.
    EXPECT_EQ(GetAllocatorForLabel(kMemManager)->GetNumberOfAllocations(), managerBlocks);
    EXPECT_TRUE(MemoryManagerAllocatorsReady()); // only the main thread tears down
}

TEST_F(MemoryManagerTest, ConcurrentAllocationAcrossLabelsAndThreads)
{
    constexpr int kThreads = 8, kRounds = 2000;
    // One slot for each thread, holding at most one job block that its neighbour or the thread
    // itself will free.
    std::atomic<void*> handoff[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &handoff] {
            MemoryManagerThreadInitialize(32768);
            const MemoryLabel labels[] = {kMemDefault, kMemNewDelete, kMemTempJobAlloc, kMemBootstrap, kMemTempAlloc, kMemTexture};
            for (int i = 0; i < kRounds; ++i)
            {
                MemoryLabel label = labels[i % 6];
                // Spreads the sizes over 16 to 3015 bytes. Round 100, for example, asks for 16 +
                // 3700 % 3000 = 716.
                size_t size = 16 + (i * 37) % 3000;
                unsigned char* p = static_cast<unsigned char*>(AllocateWithLabel(size, 16, label, kAllocateOptionNone, "", 0));
                // Fills the block with the thread's own number. If another thread received the
                // same memory, its number would show up in the check below.
                memset(p, t, size);
                if (label == kMemTempJobAlloc)
                {
                    // Job memory crosses threads: free what the neighbour left and leave this block for it.
                    void* previous = handoff[(t + 1) % kThreads].exchange(nullptr);
                    // The atomic exchange hands each pointer to exactly one thread, so no block is
                    // freed twice. An empty slot yields null, which is harmless to free.
                    FreeWithLabel(previous, kMemTempJobAlloc);
                    void* mine = handoff[t].exchange(p);
                    FreeWithLabel(mine, kMemTempJobAlloc);
                    continue;
                }
                // Doubling the size makes the allocator copy or extend the block under load, and
                // the original bytes must survive that.
                p = static_cast<unsigned char*>(ReallocateWithLabel(p, size * 2, 16, label, kAllocateOptionNone, "", 0));
                for (size_t k = 0; k < size; ++k)
                    ASSERT_EQ(p[k], t);
                FreeWithLabel(p, label);
            }
            MemoryManagerThreadCleanup();
        });
    for (std::thread& thread : threads)
        thread.join();
    // After the joins no thread touches the slots any more, so the last blocks can be collected
    // here. Leaving them would break the zero check that follows.
    for (std::atomic<void*>& left : handoff)
        FreeWithLabel(left.exchange(nullptr), kMemTempJobAlloc);
    EXPECT_EQ(GetAllocatorForLabel(kMemTempJobAlloc)->GetAllocatedMemorySize(), 0u);
}

// --- Scenarios on a manager that nobody has set up yet -------------------------------------------------

// Blocks of the default allocators passed between threads and freed there, some under the label of another
// default allocator (found by ownership). Each thread's remembered map paths meet tables that other threads
// created and freed meanwhile; afterwards every counter, the map's table bytes among the overhead, is back
// where it started.
TEST_F(MemoryManagerTest, DefaultBlocksFreedOnOtherThreadsLeaveExactCounters)
{
    BaseAllocator* const allocators[] = {GetAllocatorForLabel(kMemDefault), GetAllocatorForLabel(kMemBaseObject)};
    // Groups four counters with a defaulted comparison, so one EXPECT_EQ covers them all.
    struct Counters
    {
        int32_t count;
        uint64_t allocated, reserved, overhead;
        bool operator==(const Counters&) const = default;
    };
    auto read = [](BaseAllocator* a) {
        return Counters {a->GetNumberOfAllocations(), a->GetAllocatedMemorySize(), a->GetReservedMemorySize(), a->GetAllocatorOverhead()};
    };
    const Counters before[] = {read(allocators[0]), read(allocators[1])};

    constexpr int kThreads = 4, kRounds = 4000;
    // Carries the label to free under along with the block, because it may differ from the label
    // the block was allocated with.
    struct Handed
    {
        void* block;
        MemoryLabel freeLabel;
    };
    std::mutex lock;
    std::vector<Handed> pool;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &lock, &pool] {
            for (int i = 0; i < kRounds; ++i)
            {
                const bool object = (i + t) % 3 == 0;
                // Mixes the round and the thread number, so the threads ask for different sizes:
                // round 10 on thread 1 gives 16 + (370 + 101) % 1500 = 487.
                const size_t size = 16 + (i * 37 + t * 101) % 1500;
                void* p = AllocateWithLabel(size, 16, object ? kMemBaseObject : kMemDefault, kAllocateOptionNone, "", 0);
                ASSERT_NE(p, nullptr);
                Handed other {nullptr, 0};
                {
                    // The lock guards the pool alone. Allocation and freeing stay outside it, as
                    // otherwise the threads would take turns and the allocators would see no
                    // concurrency.
                    std::lock_guard<std::mutex> hold(lock);
                    // An object block is freed under Default half of the time: its owner is found by search.
                    pool.push_back({p, object ? (i % 2 ? kMemDefault : kMemBaseObject) : kMemDefault});
                    // Once more than 64 blocks are waiting, each push is paired with a removal,
                    // which bounds the pool. Before that, every fifth round takes one out.
                    if (pool.size() > 64 || i % 5 == 0)
                    {
                        const size_t pick = (i * 7 + t) % pool.size();
                        other = pool[pick];
                        // Fills the gap with the last entry instead of shifting the rest; the
                        // order of the pool does not matter.
                        pool[pick] = pool.back();
                        pool.pop_back();
                    }
                }
                if (other.block != nullptr)
                    FreeWithLabel(other.block, other.freeLabel);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // What is left is freed by the main thread, which is yet another thread for these blocks, and
    // before the counters are read.
    for (const Handed& left : pool)
        FreeWithLabel(left.block, left.freeLabel);

    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(read(allocators[i]), before[i]) << allocators[i]->GetName();
        EXPECT_GE(allocators[i]->GetPeakAllocatedMemorySize(), allocators[i]->GetAllocatedMemorySize());
    }
}

// Takes three blocks from the fallback before set-up and gives them up afterwards by delete, by
// free and by reallocation.
static void NewBeforeSetUpDeletedAfterIt()
{
    CHILD_CHECK(!MemoryManagerAllocatorsReady());
    BaseAllocator* fallback = GetAllocatorForLabel(kMemNewDelete);
    CHILD_CHECK(std::string(fallback->GetName()) == "ALLOC_FALLBACK");
    int* early = new int[8];
    void* earlyTemp = AllocateWithLabel(64, 16, kMemTempAlloc, kAllocateOptionNone, "", 0);
    void* earlyJob = AllocateWithLabel(64, 16, kMemTempJobAlloc, kAllocateOptionNone, "", 0);
    CHILD_CHECK(fallback->Contains(early) && fallback->Contains(earlyTemp) && fallback->Contains(earlyJob));
    // Includes the three early blocks, which is why the count at the end is expected to be three
    // lower.
    int32_t live = fallback->GetNumberOfAllocations();

    EnsureMemoryForTests();
    CHILD_CHECK(MemoryManagerAllocatorsReady());
    BaseAllocator* newDelete = GetAllocatorForLabel(kMemNewDelete);
    CHILD_CHECK(std::string(newDelete->GetName()) == "IOS new_delete");
    CHILD_CHECK(!newDelete->Contains(early));
    // The label now leads to another allocator, so only the search by address can still find the
    // block's real owner.
    CHILD_CHECK(GetAllocatorContainingPtr(early) == fallback);
    // Each must come back to the fallback, never reach free() or a temp allocator's tag check.
    ReportCapture capture;
    delete[] early;
    FreeWithLabel(earlyTemp, kMemTempAlloc);
    CHILD_CHECK(capture.Take().empty());
    // Reallocation moves the block out of the fallback into the allocator that serves the label
    // now, so it counts as the third block gone.
    void* grown = ReallocateWithLabel(earlyJob, 128, 16, kMemTempJobAlloc, kAllocateOptionNone, "", 0);
    CHILD_CHECK(grown != nullptr && !fallback->Contains(grown));
    FreeWithLabel(grown, kMemTempJobAlloc);
    CHILD_CHECK(fallback->GetNumberOfAllocations() == live - 3);
}

// Needs a process of its own, because an earlier fixture test would already have set the manager
// up.
TEST(MemoryManagerLifecycle, NewBeforeSetUpIsDeletedThroughTheFallback)
{
    RUN_IN_FRESH_PROCESS(NewBeforeSetUpDeletedAfterIt());
}

// Arrays of elements with destructors keep their count at the front of the block. Freed one after another
// into the fallback heap before set-up, each is linked to the last as any free block is, and the address
// sanitizer sees those links written where it had marked the count.
static void ArraysOfElementsWithDestructorsFreedBeforeSetUp()
{
    CHILD_CHECK(!MemoryManagerAllocatorsReady());
    // The vector member gives the type a destructor that does work, which is what makes the
    // compiler store the element count with the array.
    struct Counted
    {
        std::vector<int> values;
    };
    // Three very different block sizes. With a 24-byte vector and an 8-byte count, the requests
    // are 32, 608 and 9608 bytes.
    for (size_t count : {1u, 25u, 400u})
    {
        // Blocks kept between the arrays stop the heap from merging them, so each freed array joins a list.
        Counted* arrays[4];
        int* between[4];
        for (int i = 0; i < 4; ++i)
        {
            arrays[i] = new Counted[count];
            // Puts a value into the last element, so its destructor has memory to release.
            // delete[] reaches it only if the stored count is intact.
            arrays[i][count - 1].values.push_back(i);
            between[i] = new int[count * 8];
        }
        CHILD_CHECK(std::string(GetAllocatorContainingPtr(between[0])->GetName()) == "ALLOC_FALLBACK");
        for (Counted* array : arrays)
            delete[] array;
        // May reuse memory that now carries free-list links, so the new elements must start out
        // empty regardless of what was there.
        Counted* again = new Counted[count];
        CHILD_CHECK(again[0].values.empty());
        delete[] again;
        for (int* block : between)
            delete[] block;
    }
    // Elements aligned to 16 bytes keep their count in the second word of a 16-byte front, where the heap
    // writes its second free-list link.
    struct alignas(16) Wide
    {
        std::vector<int> values;
    };
    Wide* wide[4];
    int* between[4];
    for (int i = 0; i < 4; ++i)
    {
        // 16 does not exceed the usual alignment of operator new on 64-bit targets, so these
        // arrays still take the ordinary path and not the over-aligned one.
        wide[i] = new Wide[3];
        between[i] = new int[8];
    }
    for (Wide* array : wide)
        delete[] array;
    for (int* block : between)
        delete[] block;
}

TEST(MemoryManagerLifecycle, ArraysOfElementsWithDestructorsFreedBeforeSetUp)
{
    RUN_IN_FRESH_PROCESS(ArraysOfElementsWithDestructorsFreedBeforeSetUp());
}

#if ORVIX_TEST_ADDRESS_SANITIZER
// An over-aligned array with no count can be a system heap block smaller than its alignment. Its delete[]
// must not clear the sanitizer's mark past the block: the sanitizer keeps that mark when it reuses the
// memory, and an overflow of a later block there would go unreported.
static void SmallAlignedArrayFreeKeepsTheSanitizersMarksPastTheBlock()
{
    EnsureMemoryForTests();
    // A char has no destructor, so the array has no stored count. The explicit alignment selects
    // the aligned operator new[].
    char* small = new (std::align_val_t(64)) char[1];
    CHILD_CHECK(GetAllocatorContainingPtr(small) == GetAllocatorForLabel(kMemNewDelete));
    const uint64_t size = GetAllocatorContainingPtr(small)->GetPtrSize(small);
    // The rest of the scenario looks at the bytes between the block's end and offset 64, so the
    // block has to end before that.
    CHILD_CHECK(size < 64);
    // The sanitizer call returns the first marked address in the range. Equality with the start
    // means that the mark begins right behind the block.
    CHILD_CHECK(__asan_region_is_poisoned(small + size, 64 - size) == small + size);
    ::operator delete[](small, std::align_val_t(64));
    // Checks byte by byte, since the region call would be satisfied by a single marked byte
    // somewhere in the range.
    for (uint64_t offset = size; offset < 64; ++offset)
        CHILD_CHECK(__asan_address_is_poisoned(small + offset));
}

TEST(MemoryManagerLifecycle, SmallAlignedArrayFreeKeepsTheSanitizersMarksPastTheBlock)
{
    RUN_IN_FRESH_PROCESS(SmallAlignedArrayFreeKeepsTheSanitizersMarksPastTheBlock());
}
#endif

// Goes through the full cycle on the main thread: set-up, teardown, a period on the fallback
// alone, and set-up again.
static void CleanupReturnsToTheFallbackAndSetUpCanRunAgain()
{
    EnsureMemoryForTests();
    // Deliberately still alive at teardown, to see what freeing it later does when its allocator
    // no longer exists.
    void* kept = AllocateWithLabel(100, 16, kMemDefault, kAllocateOptionNone, "", 0);
    MemoryManagerFrameMaintenance(true);
    // On the main thread this call takes down the whole manager; on other threads it gives back
    // just the thread's stack.
    MemoryManagerThreadCleanup();
    CHILD_CHECK(!MemoryManagerAllocatorsReady());
    CHILD_CHECK(GetMemoryManagerAllocatorCount() == 0);
    BaseAllocator* fallback = GetAllocatorForLabel(kMemDefault);
    CHILD_CHECK(std::string(fallback->GetName()) == "ALLOC_FALLBACK");
    CHILD_CHECK(GetAllocatorForLabel(kMemTempAlloc) == fallback);
    int32_t live = fallback->GetNumberOfAllocations();
    // Labels that had four different allocators before must now all allocate, grow and free in the
    // fallback without leaving anything behind.
    for (MemoryLabel label : {kMemDefault, kMemTempAlloc, kMemTempJobAlloc, kMemNewDelete})
    {
        void* p = AllocateWithLabel(300, 16, label, kAllocateOptionNone, "", 0);
        CHILD_CHECK(fallback->Contains(p));
        p = ReallocateWithLabel(p, 600, 16, label, kAllocateOptionNone, "", 0);
        CHILD_CHECK(fallback->Contains(p));
        FreeWithLabel(p, label);
    }
    CHILD_CHECK(fallback->GetNumberOfAllocations() == live);
    // A block of a torn-down allocator is left alone.
    FreeWithLabel(kept, kMemDefault);

    EnsureMemoryForTests();
    CHILD_CHECK(MemoryManagerAllocatorsReady());
    CHILD_CHECK(GetMemoryManagerAllocatorCount() == 8);
    void* p = AllocateWithLabel(64, 16, kMemTempAlloc, kAllocateOptionNone, "", 0);
    // The second set-up must also restore the main thread's stack, not just the list of
    // allocators.
    CHILD_CHECK(GetAllocatorContainingPtr(p) == GetAllocatorForLabel(kMemTempAlloc));
    FreeWithLabel(p, kMemTempAlloc);
}

TEST(MemoryManagerLifecycle, CleanupOnTheMainThreadReturnsToTheFallback)
{
    RUN_IN_FRESH_PROCESS(CleanupReturnsToTheFallbackAndSetUpCanRunAgain());
}

// Runs a full set-up and teardown for each option value in one process, so each round depends on
// the previous one having cleaned up.
static void DebugAllocatorServesEveryLabel()
{
    // The guard mode comes from the option value's first character.
    struct Case
    {
        int argc;
        const char* value;
        int32_t mode;
    };
    // "0" and "1" select their own modes, while "2", "yes" and a missing value all end up as 2.
    // With an argc of 2 the null third argument lies outside the argument list.
    const Case cases[] = {{3, "0", 0}, {3, "1", 1}, {3, "2", 2}, {3, "yes", 2}, {2, nullptr, 2}};
    for (const Case& c : cases)
    {
        const char* argv[] = {"player", "-debugallocator", c.value};
        // Has to come before set-up, which is where the option decides between the debug allocator
        // and the standard set.
        CommandLineInit(c.argc, argv);
        ReportCapture capture;
        EnsureMemoryForTests();
        CHILD_CHECK(capture.Take().empty());
        // Two allocators instead of the standard eight: the debug allocator takes over all the
        // others except the one for thread stacks.
        CHILD_CHECK(GetMemoryManagerAllocatorCount() == 2);
        CHILD_CHECK(std::string(GetMemoryManagerAllocator(0)->GetName()) == "ALLOC_DEBUG");
        CHILD_CHECK(std::string(GetMemoryManagerAllocator(1)->GetName()) == "ALLOC_TEMP_THREAD");
        DebugAllocator* debug = static_cast<DebugAllocator*>(GetMemoryManagerAllocator(0));
        CHILD_CHECK(debug->GetGuardMode() == c.mode);
        for (MemoryLabel label : {kMemDefault, kMemTempAlloc, kMemTempJobAlloc, kMemTempBackgroundJobAlloc, kMemNewDelete, kMemBootstrap, kMemTexture})
        {
            // TempAlloc is exempt because its label need not lead to the debug allocator directly.
            // Bootstrap is not exempt, although the standard set leaves it with the fallback.
            CHILD_CHECK(label == kMemTempAlloc || GetAllocatorForLabel(label) == debug);
            // Threads own no stack allocator here: TempAlloc is served by the overflow label, from the debug
            // allocator as well.
            void* p = AllocateWithLabel(64, 16, label, kAllocateOptionNone, "", 0);
            CHILD_CHECK(debug->Contains(p));
            p = ReallocateWithLabel(p, 300, 16, label, kAllocateOptionNone, "", 0);
            // The debug allocator reports the requested 300 bytes exactly, with no rounding and no
            // guard bytes added.
            CHILD_CHECK(debug->Contains(p) && debug->GetPtrSize(p) == 300);
            FreeWithLabel(p, label);
            CHILD_CHECK(!debug->Contains(p));
        }
        int* object = new int(3);
        CHILD_CHECK(debug->Contains(object));
        delete object;
        // An absolute zero, so neither set-up nor the loop above may leave a block behind in this
        // allocator.
        CHILD_CHECK(debug->GetNumberOfAllocations() == 0);

        // The out-of-memory overview lists the debug set in registration order.
        CHILD_CHECK(AllocateWithLabel(uint64_t(1) << 50, 16, kMemDefault, kAllocateOptionNone, "big", 9) == nullptr);
        // 2^50 bytes is too much to obtain but does not overflow the size arithmetic, so the
        // report has the out-of-memory mode 0x8011 and not 0x11.
        std::vector<CapturedReport> reports = capture.Take();
        CHILD_CHECK(reports.size() == 1 && reports[0].mode == 0x8011);
        const std::string& text = reports[0].message;
        // The leading newline ties the search to the start of a line, so the name appearing
        // elsewhere in the message would not count.
        size_t debugLine = text.find("\n[ ALLOC_DEBUG ] used: ");
        size_t tempLine = text.find("\n[ ALLOC_TEMP_THREAD ] used: ");
        CHILD_CHECK(text.find("Memory overview\n\n[ ALLOC_DEBUG ]") != std::string::npos);
        CHILD_CHECK(debugLine != std::string::npos && tempLine != std::string::npos && debugLine < tempLine);

        // Torn down like the standard set: the fallback serves afterwards, and set-up can run again.
        MemoryManagerThreadCleanup();
        CHILD_CHECK(!MemoryManagerAllocatorsReady());
        CHILD_CHECK(std::string(GetAllocatorForLabel(kMemDefault)->GetName()) == "ALLOC_FALLBACK");
    }
}

TEST(MemoryManagerLifecycle, DebugAllocatorOptionMakesTheDebugAllocatorServeEveryLabel)
{
    RUN_IN_FRESH_PROCESS(DebugAllocatorServesEveryLabel());
}

namespace
{
// One party of the churn below: makes tagged small blocks through one entry point pair and frees blocks
// that others made, checking their tags first.
struct CacheChurn
{
    // Remembers how the block was made, so that whoever frees it can use the matching call and
    // check the right tag.
    struct Block
    {
        uint8_t* p;
        uint32_t size;
        uint8_t tag;
        uint8_t kind;
    };
    std::mutex lock;
    std::vector<Block> exchange;
    // Atomic because Release runs outside the lock on several threads at once.
    std::atomic<int> damaged {0};

    static void* Make(int kind, uint32_t size)
    {
        switch (kind)
        {
            case 0: return ::operator new(size);
            case 1: return AllocateWithLabel(size, 16, kMemDefault, kAllocateOptionNone, "", 0);
            default: return AllocateWithLabel(size, 16, kMemBaseObject, kAllocateOptionNone, "", 0);
        }
    }
    // The whole block must still carry its maker's tag. If two owners had received the same
    // memory, the later one would usually have overwritten it with a different tag.
    void Release(const Block& b)
    {
        for (uint32_t i = 0; i < b.size; ++i)
            if (b.p[i] != b.tag)
            {
                // Counts a damaged block once, however many bytes are wrong, and still frees it so
                // that the churn goes on.
                damaged.fetch_add(1);
                break;
            }
        switch (b.kind)
        {
            case 0: ::operator delete(b.p); break;
            case 1: FreeWithLabel(b.p, kMemDefault); break;
            default: FreeWithLabel(b.p, kMemBaseObject); break;
        }
    }
    void Run(uint32_t seed, int rounds)
    {
        for (int i = 0; i < rounds; ++i)
        {
            // A repeatable pseudo-random step that relies on unsigned wrap-around. Starting from 1
            // it gives 1015568748, from which the lines below derive size 66, kind 2 and tag 61.
            seed = seed * 1664525u + 1013904223u;
            const uint32_t size = 1 + (seed >> 8) % 500;
            const uint8_t kind = static_cast<uint8_t>((seed >> 20) % 3);
            uint8_t* p = static_cast<uint8_t*>(Make(kind, size));
            // Setting the lowest bit keeps the tag from being 0, so memory that was cleared
            // meanwhile cannot pass for an intact block.
            const uint8_t tag = static_cast<uint8_t>(seed >> 24) | 1;
            memset(p, tag, size);
            Block theirs {nullptr, 0, 0, 0};
            {
                std::lock_guard<std::mutex> hold(lock);
                // Published after it was filled, under the lock, so the thread that takes it is
                // sure to see the tag bytes.
                exchange.push_back({p, size, tag, kind});
                if (exchange.size() > 64)
                {
                    const size_t pick = (seed >> 4) % exchange.size();
                    theirs = exchange[pick];
                    exchange[pick] = exchange.back();
                    exchange.pop_back();
                }
            }
            // Until the exchange holds more than 64 blocks nothing is taken out and there is
            // nothing to free. The check and the free run outside the lock to let threads meet in
            // the allocators.
            if (theirs.p != nullptr)
                Release(theirs);
        }
    }
};

// Bundles the arguments for an engine thread, whose entry function receives a single void pointer.
struct EngineThreadWork
{
    CacheChurn* churn;
    uint32_t seed;
    int rounds;
};
} // namespace

// Operator new and the caching labels, from engine threads (which give back their caches when they end)
// and from foreign threads (whose caches pass on with their shards), in overlapping waves: no block is
// handed out to two owners.
TEST_F(MemoryManagerTest, CachedBlocksStressedAcrossEngineAndForeignThreads)
{
    CacheChurn churn;
    constexpr int kWaves = 10;
    constexpr int kThreads = 6;
    std::vector<std::thread> previousForeign;
    std::vector<std::unique_ptr<Thread>> previousEngine;
    // Holds the arguments through pointers, so their addresses stay valid when the vector grows,
    // and keeps them until all threads have ended.
    std::vector<std::unique_ptr<EngineThreadWork>> work;
    for (int wave = 0; wave < kWaves; ++wave)
    {
        std::vector<std::thread> foreign;
        std::vector<std::unique_ptr<Thread>> engine;
        for (int t = 0; t < kThreads; ++t)
        {
            const uint32_t seed = static_cast<uint32_t>(wave * 131 + t * 7 + 1);
            // From 400 to 1900 rounds, so the threads of one wave end at different times while
            // others are still allocating.
            const int rounds = 400 + 300 * t;
            // Even numbers become plain std::threads and odd ones engine threads, three of each in
            // a wave.
            if (t % 2 == 0)
            {
                // The seed and the round count are captured by value because they vanish with this
                // loop pass, while the thread runs on into the next wave.
                foreign.emplace_back([&churn, seed, rounds] { churn.Run(seed, rounds); });
                continue;
            }
            work.push_back(std::make_unique<EngineThreadWork>(EngineThreadWork {&churn, seed, rounds}));
            engine.push_back(std::make_unique<Thread>());
            engine.back()->Run(
                [](void* data) -> void* {
                    EngineThreadWork& w = *static_cast<EngineThreadWork*>(data);
                    w.churn->Run(w.seed, w.rounds);
                    return nullptr;
                },
                work.back().get());
        }
        // The previous wave is joined only after the new one has started. This makes the waves
        // overlap, with up to twelve threads alive at a time.
        for (std::thread& thread : previousForeign)
            thread.join();
        for (std::unique_ptr<Thread>& thread : previousEngine)
            thread->WaitForExit(false);
        // Leaves the finished threads in the local vectors, which are destroyed at the end of the
        // pass. Destroying a std::thread that was not joined would end the process.
        previousForeign.swap(foreign);
        previousEngine.swap(engine);
    }
    for (std::thread& thread : previousForeign)
        thread.join();
    for (std::unique_ptr<Thread>& thread : previousEngine)
        thread->WaitForExit(false);
    // The exchange can be read without the lock since all threads have ended. Releasing the
    // remaining blocks checks their tags too, so this must come before the final count.
    for (const CacheChurn::Block& b : churn.exchange)
        churn.Release(b);
    EXPECT_EQ(churn.damaged.load(), 0);
}
