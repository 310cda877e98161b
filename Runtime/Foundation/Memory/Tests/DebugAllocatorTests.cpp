/*
 * Checks a debug allocator that gives each block a mapping of its own, with a header just before
 * the block and the last page as a guard. The death tests touch memory past a block or after its
 * free in a child process and look at how that child ends. The other tests copy the header to work
 * out where the mapping lies, then compare counters, ownership answers and page state before and
 * after frees. Anything needed from a header has to be read while its block is live, since a
 * normal free takes the header's page away too.
 */
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "Runtime/Foundation/Memory/DebugAllocator.h"
#include "Runtime/Foundation/Memory/DynamicHeapAllocator.h"
#include "Runtime/Foundation/Memory/Tests/MemoryTestSupport.h"

namespace
{
uint64_t PageSize() { return static_cast<uint64_t>(sysconf(_SC_PAGESIZE)); }

bool PageMapped(const char* page)
{
    // One byte is enough, because mincore writes one byte per page and is asked about a single
    // page.
    unsigned char resident;
    // mincore fails with ENOMEM for an unmapped range, so only that outcome counts as unmapped.
    // errno is looked at only after a failure, when it is meaningful.
    return mincore(const_cast<char*>(page), PageSize(), &resident) == 0 || errno != ENOMEM;
}

DebugAllocator::Header HeaderOf(const void* p)
{
    DebugAllocator::Header header;
    memcpy(&header, static_cast<const char*>(p) - sizeof(header), sizeof(header));
    return header;
}

void* Alloc(DebugAllocator& allocator, uint64_t size, uint64_t alignment = 16)
{
    return allocator.Allocate(size, alignment, kMemDefault, 0, "", 0);
}

// In a death-test child: let a fault end the process by its signal, whatever handler a sanitizer installed.
void DefaultFaultHandling()
{
    // KilledBySignal needs death by the signal itself; a handler that prints a report and exits
    // with a code would fail the match.
    signal(SIGSEGV, SIG_DFL);
    signal(SIGBUS, SIG_DFL);
}
} // namespace

TEST(DebugAllocatorDeathTest, TouchingPastABlockFaultsAsItsGuardModeSays)
{
    // In this style the child runs the test again from its start, so the block it touches is one
    // it allocated itself.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case
    {
        int32_t mode;
        uint64_t size;
        bool readFaults, writeFaults;
    };
    // Every size is a multiple of the default alignment of 16, so the block ends exactly where the
    // guard page starts and p[size] is the guard's first byte. A size of 100 would leave a 12-byte
    // gap, and touching p[100] would not fault.
    const Case cases[] = {{DebugAllocator::kGuardNoAccess, 64, true, true}, {DebugAllocator::kGuardNoAccess, PageSize(), true, true},
        {DebugAllocator::kGuardNoAccess, 1000000, true, true}, {DebugAllocator::kGuardReadOnly, 64, false, true},
        {DebugAllocator::kGuardNone, 64, false, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " size " << c.size);
        DebugAllocator allocator(c.mode);
        EXPECT_EQ(allocator.GetGuardMode(), c.mode);
        // volatile keeps the compiler from dropping the accesses past the end, whose values are
        // otherwise of little use.
        volatile char* p = static_cast<volatile char*>(Alloc(allocator, c.size));
        ASSERT_NE(p, nullptr);
        p[0] = 1;
        p[c.size - 1] = 2; // the whole block is usable
        auto readPast = [&] {
            DefaultFaultHandling();
            char value = p[c.size];
            // Where the read is allowed it must also yield zero: another value exits with 3 and
            // fails the ExitedWithCode(0) check.
            _exit(value == 0 ? 0 : 3);
        };
        auto writePast = [&] {
            DefaultFaultHandling();
            p[c.size] = 1;
            _exit(0);
        };
        if (c.readFaults)
            EXPECT_EXIT(readPast(), testing::KilledBySignal(SIGSEGV), "");
        else
            EXPECT_EXIT(readPast(), testing::ExitedWithCode(0), "");
        if (c.writeFaults)
            EXPECT_EXIT(writePast(), testing::KilledBySignal(SIGSEGV), "");
        else
            EXPECT_EXIT(writePast(), testing::ExitedWithCode(0), "");
        allocator.Deallocate(const_cast<char*>(p));
    }
}

TEST(DebugAllocatorDeathTest, AFreedBlockIsUnmapped)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    DebugAllocator allocator;
    volatile char* p = static_cast<volatile char*>(Alloc(allocator, 100));
    p[0] = 5;
    allocator.Deallocate(const_cast<char*>(p));
    EXPECT_EXIT(
        {
            DefaultFaultHandling();
            p[0] = 1;
            _exit(0);
        },
        testing::KilledBySignal(SIGSEGV), "");
}

TEST(DebugAllocator, HeaderCountersAndOwnership)
{
    DebugAllocator allocator;
    const uint64_t page = allocator.GetPageSize();
    EXPECT_EQ(page, PageSize());
    char* p = static_cast<char*>(Alloc(allocator, 100, 64));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
    DebugAllocator::Header header = HeaderOf(p);
    EXPECT_EQ(header.size, 100u);
    EXPECT_EQ(header.magic, DebugAllocator::kMagic);
    // Size, alignment and two pages, rounded up to whole pages. With 4096-byte pages: 100 + 64 +
    // 8192 = 8356, which rounds up to 12288, so slack is 12188.
    const uint64_t length = (100 + 64 + 2 * page + page - 1) / page * page;
    EXPECT_EQ(header.slack, length - 100);
    char* mapping = p - header.offset;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(mapping) % page, 0u);
    // As late as the alignment allows: the guard page starts within one alignment step after the block.
    char* guard = mapping + length - page;
    // With 4096-byte pages the guard starts 8192 bytes into the mapping; the last multiple of 64
    // that leaves room for 100 bytes is 8064, so the block ends at 8164, 28 bytes short of the
    // guard.
    EXPECT_LE(p + 100, guard);
    EXPECT_GT(p + 100 + 64, guard);

    EXPECT_EQ(allocator.GetNumberOfAllocations(), 1);
    EXPECT_EQ(allocator.GetAllocatedMemorySize(), 100u);
    EXPECT_EQ(allocator.GetReservedMemorySize(), length);
    EXPECT_EQ(allocator.GetAllocatorOverhead(), header.slack);
    EXPECT_EQ(allocator.GetPtrSize(p), 100u);
    EXPECT_EQ(allocator.GetPtrSize(nullptr), 0u);

    DynamicHeapAllocator<LowLevelAllocator> heap(1048576, 0, true, "TEST_HEAP");
    void* foreign = heap.Allocate(64, 16, kMemDefault, 0, "", 0);
    void* system = malloc(64);
    alignas(16) char onStack[32];
    // p + 16 lies inside a live block, yet only the exact start of a block counts as owned.
    for (void* q : {foreign, system, static_cast<void*>(onStack), static_cast<void*>(p + 16), static_cast<void*>(nullptr)})
    {
        EXPECT_FALSE(allocator.Contains(q));
        EXPECT_EQ(allocator.GetPtrSize(q), 0u);
        EXPECT_FALSE(q != nullptr && allocator.TryDeallocate(q));
    }
    EXPECT_TRUE(allocator.Contains(p));
    {
        ReportCapture capture;
        allocator.Deallocate(foreign); // reported, nothing unmapped
        EXPECT_EQ(capture.Count("does not own"), 1);
    }
    heap.Deallocate(foreign);
    free(system);

    strcpy(p, "kept across the move");
    char* q = static_cast<char*>(allocator.Reallocate(p, 5000, 16, kMemDefault, 0, "", 0));
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q, "kept across the move");
    EXPECT_FALSE(allocator.Contains(p));
    EXPECT_FALSE(PageMapped(mapping));
    // 5100 is 100 + 5000: both blocks are live while the contents are copied, so the old one is
    // released only after the new one exists.
    EXPECT_EQ(allocator.GetPeakAllocatedMemorySize(), 5100u);
    // Moving to no bytes still gives a block of its own, and the old one goes.
    char* empty = static_cast<char*>(allocator.Reallocate(q, 0, 16, kMemDefault, 0, "", 0));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(allocator.Contains(empty));
    EXPECT_FALSE(allocator.Contains(q));
    // Zero is also the answer for a pointer that isn't owned, so the Contains check is what proves
    // this block exists.
    EXPECT_EQ(allocator.GetPtrSize(empty), 0u);
    EXPECT_EQ(allocator.GetNumberOfAllocations(), 1);
    q = empty;
    allocator.Deallocate(q);
    EXPECT_EQ(allocator.GetNumberOfAllocations(), 0);
    EXPECT_EQ(allocator.GetAllocatedMemorySize(), 0u);
    EXPECT_EQ(allocator.GetReservedMemorySize(), 0u);
    EXPECT_EQ(allocator.GetAllocatorOverhead(), 0u);
}

TEST(DebugAllocator, AlignmentsBeyondTheHeaderFieldsAreRefusedAndFreesUnmapOnlyTheirRange)
{
    DebugAllocator allocator;
    const uint64_t page = allocator.GetPageSize();
    // Offset and slack are 16-bit: an alignment plus two pages (and the rounding) must stay below 64 KiB.
    for (uint64_t alignment = 16; alignment <= (uint64_t(1) << 20); alignment *= 2)
    {
        SCOPED_TRACE(alignment);
        // The largest possible slack is the alignment plus two pages plus the rounding of up to
        // page - 1. With 4096-byte pages, 32768 + 12287 = 45055 fits in 16 bits, while 65536 does
        // not.
        const bool fits = alignment + 3 * page - 1 <= UINT16_MAX;
        ReportCapture capture;
        char* before = static_cast<char*>(Alloc(allocator, 3000));
        char* p = static_cast<char*>(Alloc(allocator, 3000, alignment));
        char* after = static_cast<char*>(Alloc(allocator, 3000));
        ASSERT_TRUE(before && after);
        if (!fits)
        {
            EXPECT_EQ(p, nullptr);
            EXPECT_EQ(capture.Count("DebugAllocator cannot align a block to"), 1);
        }
        else
        {
            ASSERT_NE(p, nullptr);
            EXPECT_TRUE(capture.Take().empty());
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
            DebugAllocator::Header header = HeaderOf(p);
            char* mapping = p - header.offset;
            // Size and slack together make up the whole mapping, guard page included, so the loop
            // below visits every page of it.
            const uint64_t length = header.size + header.slack;
            memset(p, 0x42, 3000);
            allocator.Deallocate(p);
            for (uint64_t at = 0; at < length; at += page)
                ASSERT_FALSE(PageMapped(mapping + at)) << at;
        }
        // The neighbours are whole and still served.
        memset(before, 1, 3000);
        memset(after, 2, 3000);
        // Touches the last byte of one neighbour and the first of the other; 1 + 2 shows that both
        // kept their contents.
        EXPECT_EQ(before[2999] + after[0], 3);
        allocator.Deallocate(before);
        allocator.Deallocate(after);
    }
    EXPECT_EQ(allocator.GetNumberOfAllocations(), 0);
}

TEST(DebugAllocator, AnOverwrittenHeaderLeavesTheMappingAlone)
{
    DebugAllocator allocator(DebugAllocator::kGuardNone);
    char* p = static_cast<char*>(Alloc(allocator, 64));
    // Taken before the overwrite below, which destroys the offset needed to find the mapping.
    char* mapping = p - HeaderOf(p).offset;
    memset(p - 8, 0xFF, 8); // an underrun over slack, offset and magic
    // Ownership doesn't depend on the damaged header fields.
    EXPECT_TRUE(allocator.Contains(p));
    ReportCapture capture;
    allocator.Deallocate(p);
    EXPECT_EQ(capture.Count("was overwritten; its mapping is left in place"), 1);
    EXPECT_TRUE(PageMapped(mapping));
    // The block leaves the allocator's records even though its pages stay mapped.
    EXPECT_FALSE(allocator.Contains(p));
    EXPECT_EQ(allocator.GetNumberOfAllocations(), 0);
    // Nothing else will release these pages now. 64 + 16 plus two pages rounds up to three pages.
    munmap(mapping, 3 * allocator.GetPageSize());
}
