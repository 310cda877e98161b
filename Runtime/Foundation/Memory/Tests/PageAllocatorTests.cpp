/*
 * Checks three layers that hand out memory through labels: a page allocator that records its pages
 * and releases them together, a paged buffer that draws its pages from such an allocator, and a
 * batch that packs several arrays into one block. The page tests compare the allocation count of
 * the label's allocator before and after, so a lost page shows up as a difference. A batch is used
 * in a fixed order: init, add items, then commit, which allocates the block and writes the
 * destination pointers. Freeing that block releases the arrays together.
 */
#include <cstring>

#include "Runtime/Foundation/Memory/BatchedBlockAllocator.h"
#include "Runtime/Foundation/Memory/PageAllocator.h"
#include "Runtime/Foundation/Memory/Tests/MemoryTestSupport.h"

namespace
{
// Makes sure the memory manager exists before each test body looks up an allocator by label.
class PagedMemoryTest : public testing::Test
{
protected:
    void SetUp() override { EnsureMemoryForTests(); }
};
} // namespace

// Fills the page table to its limit with 16-byte pages, so the limit that is reached is the number
// of pages and not the bytes actually requested.
TEST_F(PagedMemoryTest, PageTableLimitIsReportedAndFreeAllFreesEveryRecordedPage)
{
    BaseAllocator* owner = GetAllocatorForLabel(kMemCulling);
    const int32_t before = owner->GetNumberOfAllocations();
    PageAllocator pages("Culling", kMemCulling);
    for (int i = 0; i < PageAllocator::kMaxPages; ++i)
    {
        void* p = PageAllocatorAllocatePage(pages, 16);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
    }
    // Starts after the filling loop, so the two reports counted below belong to the two refused
    // requests.
    ReportCapture capture;
    EXPECT_EQ(PageAllocatorAllocatePage(pages, 16), nullptr);
    EXPECT_EQ(PageAllocatorAllocatePage(pages, 16), nullptr);
    std::vector<CapturedReport> reports = capture.Take();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].message, "Culling Page Allocator out of memory. Maximum allowed memory: 256.0 MB");
    EXPECT_EQ(reports[0].mode, kLogModeError);
    // The refused requests must not have taken memory from the owner either.
    EXPECT_EQ(owner->GetNumberOfAllocations(), before + PageAllocator::kMaxPages);
    PageAllocatorFreeAll(pages);
    EXPECT_EQ(owner->GetNumberOfAllocations(), before);
    EXPECT_NE(PageAllocatorAllocatePage(pages, 32768), nullptr); // usable again; the destructor frees it
}

TEST_F(PagedMemoryTest, PagedBufferTakesPagesFromItsAllocator)
{
    PageAllocator pages;
    PageAllocatorInit(pages, "Render", kMemGfxDevice);
    PagedBuffer buffer;
    PagedBufferInit(buffer, pages);
    ASSERT_NE(buffer.page, nullptr);
    EXPECT_EQ(buffer.pageSize, 32768u);
    EXPECT_EQ(buffer.used, 0u);
    // Writes up to the last byte of the page, which the final check reads back at index 32767.
    memset(buffer.page, 1, 32768);
    buffer.used = 100;
    void* first = buffer.page;
    // The reset takes a second page instead of reusing the first, which is why the page count
    // becomes 2 while the old pointer stays readable.
    PagedBufferResetPage(buffer, 65536);
    EXPECT_NE(buffer.page, first);
    EXPECT_EQ(buffer.used, 0u);
    EXPECT_EQ(buffer.pageSize, 65536u);
    EXPECT_EQ(pages.pageCount.load(), 2);
    EXPECT_EQ(static_cast<char*>(first)[32767], 1); // the old page lives until the allocator frees all
}

TEST_F(PagedMemoryTest, BatchLaysOutArraysAndSetsEveryPointer)
{
    int32_t* ints = nullptr;
    double* reals = nullptr;
    BatchedBlockAllocator batch;
    BatchedBlockAllocatorInit(batch);
    // Three 4-byte ints end at byte 12; the doubles need alignment 8 and so start at 16, and 16 +
    // 2 * 8 gives the total of 32.
    EXPECT_EQ(BatchedBlockAllocatorAdd(batch, &ints, 3, 4), 0);
    EXPECT_EQ(BatchedBlockAllocatorAdd(batch, &reals, 2, 8), 1);
    EXPECT_EQ(batch.items[0].offset, 0u);
    EXPECT_EQ(batch.items[1].offset, 16u);
    EXPECT_EQ(batch.totalSize, 32u);
    EXPECT_EQ(batch.largestAlignment, 8u);
    char* block = static_cast<char*>(BatchedBlockAllocatorCommit(batch, kMemTempAlloc));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<char*>(ints), block);
    EXPECT_EQ(reinterpret_cast<char*>(reals), block + 16);
    EXPECT_EQ(GetAllocatorForLabel(kMemTempAlloc)->GetPtrSize(block), 32u); // one allocation
    FreeWithLabel(block, kMemTempAlloc);
}

TEST_F(PagedMemoryTest, NestedItemsAndCopiesFollowTheirParent)
{
    struct Node
    {
        int32_t count;
        int32_t pad;
        int32_t* values;
    };
    const int32_t oldValues[2] = {41, 42};
    Node* nodes = nullptr;
    BatchedBlockAllocator batch;
    BatchedBlockAllocatorInit(batch);
    int32_t parent = BatchedBlockAllocatorAdd(batch, &nodes, 2);
    ASSERT_EQ(parent, 0);
    // Its destination is the pointer 8 bytes into item 0's array: nodes[0].values.
    ASSERT_EQ(BatchedBlockAllocatorAdd(batch, offsetof(Node, values), parent, sizeof(int32_t), 4, 16), 1);
    // The nested pointer lies inside the block being created, so its final address exists only
    // once the commit has placed item 0.
    char* block = static_cast<char*>(BatchedBlockAllocatorCommit(batch, kMemDefault));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<char*>(nodes), block);
    EXPECT_EQ(reinterpret_cast<char*>(nodes[0].values), block + batch.items[1].offset);
    // Tests the address and not just the offset: the block itself must start on a boundary that
    // suits the strictest item.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(nodes[0].values) % 16, 0u);
    FreeWithLabel(block, kMemDefault);

    // An absolute destination with copy bytes takes its old contents along.
    const int32_t* source = oldValues;
    int32_t* copied = const_cast<int32_t*>(source);
    BatchedBlockAllocatorInit(batch);
    // Reserves 8 ints but copies just the 8 bytes of the old array, so elements 2 to 7 have no
    // expected value. The commit has to read the old pointer before replacing it.
    ASSERT_EQ(BatchedBlockAllocatorAdd(batch, reinterpret_cast<uintptr_t>(&copied), -1, sizeof(int32_t), 8, 4, sizeof(oldValues)), 0);
    block = static_cast<char*>(BatchedBlockAllocatorCommit(batch, kMemDefault));
    EXPECT_EQ(reinterpret_cast<char*>(copied), block);
    EXPECT_EQ(copied[0], 41);
    EXPECT_EQ(copied[1], 42);
    FreeWithLabel(block, kMemDefault);
}

TEST_F(PagedMemoryTest, BadBatchRequestsAreRefused)
{
    int32_t* p = nullptr;
    BatchedBlockAllocator batch;
    BatchedBlockAllocatorInit(batch);
    ReportCapture capture;
    EXPECT_EQ(BatchedBlockAllocatorAdd(batch, &p, 3, 6), -1);
    EXPECT_EQ(BatchedBlockAllocatorAdd(batch, 0, 0, 4, 1, 4), -1); // no item 0 yet
    // The product is 2 to the power 80, which wraps to 0 in 64 bits, so the size has to be tested
    // for overflow and not just computed.
    EXPECT_EQ(BatchedBlockAllocatorAdd(batch, reinterpret_cast<uintptr_t>(&p), -1, uint64_t(1) << 40, uint64_t(1) << 40, 4), -1);
    // Indices starting at 0 prove that the three refused requests above used up no slot.
    for (int i = 0; i < BatchedBlockAllocator::kMaxItems; ++i)
        ASSERT_EQ(BatchedBlockAllocatorAdd(batch, &p, 1), i);
    EXPECT_EQ(BatchedBlockAllocatorAdd(batch, &p, 1), -1);
    // One report for each refusal: three before the loop and one for the full table.
    EXPECT_EQ(capture.Take().size(), 4u);
    EXPECT_EQ(batch.itemCount, uint64_t(BatchedBlockAllocator::kMaxItems));
}
