/*
 * Checks the stack, per-thread and linear temporary allocators through the addresses they return,
 * their counters and the errors they report. Each test builds its own allocator with small limits,
 * so the edge cases can be reached on purpose. The single-threaded cases depend on their exact
 * order of allocations and frees, because the expected totals and addresses follow from it. The
 * threaded cases read the shared totals either while a gate holds the threads still or after the
 * threads are joined.
 */
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "Runtime/Foundation/Memory/StackAllocator.h"
#include "Runtime/Foundation/Memory/TLSAllocator.h"
#include "Runtime/Foundation/Memory/Tests/MemoryTestSupport.h"
#include "Runtime/Foundation/Memory/ThreadsafeLinearAllocator.h"

namespace
{
class TempAllocatorTest : public testing::Test
{
protected:
    void SetUp() override { EnsureMemoryForTests(); }
};

// Calls the given stack directly rather than through a label, so the test knows which buffer
// serves the request.
char* Alloc(StackAllocator& s, uint64_t size, uint64_t alignment = 16)
{
    return static_cast<char*>(s.Allocate(size, alignment, kMemTempAlloc, 0, "", 0));
}

// Releases waiting threads once `count` have arrived.
class Gate
{
public:
    void Arrive()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        ++m_Arrived;
        m_Changed.notify_all();
    }
    // The condition looks at the counter before sleeping, so arrivals that came before this call
    // are not missed.
    void WaitForArrivals(int count)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Changed.wait(lock, [&] { return m_Arrived >= count; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Open = true;
        m_Changed.notify_all();
    }
    // The gate has no way to close again, so a thread that gets here late passes straight through.
    void WaitOpen()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Changed.wait(lock, [&] { return m_Open; });
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    int m_Arrived = 0;
    bool m_Open = false;
};
} // namespace

TEST_F(TempAllocatorTest, StackFreesOutOfOrderComeBackWhenTheBlocksAboveGo)
{
    StackAllocator stack(4096, kMemTempOverflow, "TEST_STACK");
    char* a = Alloc(stack, 100);
    char* b = Alloc(stack, 200);
    char* c = Alloc(stack, 50, 64);
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(stack.InBuffer(a) && stack.InBuffer(b) && stack.InBuffer(c));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 64, 0u);
    EXPECT_GE(b, a + 100 + 16);
    // 100 + 200 + 50 = 350: the total counts requested sizes. The 16 bytes in front of each block
    // show up as overhead instead, 3 * 16 = 48.
    EXPECT_EQ(stack.GetAllocatedMemorySize(), 350u);
    EXPECT_EQ(stack.GetAllocatorOverhead(), 48u);
    EXPECT_EQ(stack.GetPtrSize(b), 200u);

    stack.Deallocate(b); // below the top: only marked
    EXPECT_EQ(stack.GetAllocatedMemorySize(), 150u);
    EXPECT_GT(Alloc(stack, 10, 16), c); // its space is not reused yet
    stack.Deallocate(nullptr);
    // a, c and the 10-byte block are left. The marked b no longer counts, and freeing null changed
    // nothing.
    EXPECT_EQ(stack.GetNumberOfAllocations(), 3);
}

TEST_F(TempAllocatorTest, FreeingSecondToTopThenTopRestoresTheStack)
{
    StackAllocator stack(4096, kMemTempOverflow, "TEST_STACK");
    char* a = Alloc(stack, 100);
    char* b = Alloc(stack, 200);
    char* c = Alloc(stack, 300, 32);
    // b lies below c, so this free only marks it. Freeing c then drops both, which leaves one
    // block of 100 bytes.
    stack.Deallocate(b);
    stack.Deallocate(c);
    EXPECT_EQ(stack.GetNumberOfAllocations(), 1);
    EXPECT_EQ(stack.GetAllocatedMemorySize(), 100u);
    EXPECT_EQ(Alloc(stack, 200), b); // the same place as before both
    EXPECT_TRUE(stack.Contains(a));
    // b is live again here, because the last request was given the same address.
    stack.Deallocate(b);
    stack.Deallocate(a);
    EXPECT_TRUE(stack.IsEmpty());
    EXPECT_FALSE(stack.Contains(a + 8)); // an empty stack owns no address of its buffer
    // Getting a back shows that the top returned to where the first block began.
    EXPECT_EQ(Alloc(stack, 1), a);
    EXPECT_EQ(stack.GetOverflowLabel(), kMemTempOverflow);
}

TEST_F(TempAllocatorTest, StackReallocatesInPlaceOnlyWhereItCan)
{
    StackAllocator stack(4096, kMemTempOverflow, "TEST_STACK");
    char* a = Alloc(stack, 64);
    memset(a, 'a', 64);
    char* b = Alloc(stack, 64);
    memset(b, 'b', 64);
    EXPECT_EQ(stack.Reallocate(b, 1000, 16, kMemTempAlloc, 0, "", 0), b); // the top grows in place
    EXPECT_EQ(stack.GetPtrSize(b), 1000u);
    EXPECT_EQ(stack.Reallocate(a, 32, 16, kMemTempAlloc, 0, "", 0), a); // shrinking stays
    char* moved = static_cast<char*>(stack.Reallocate(a, 500, 16, kMemTempAlloc, 0, "", 0));
    ASSERT_NE(moved, a); // growing below the top moves
    EXPECT_TRUE(stack.InBuffer(moved));
    // a had been shrunk to 32 bytes before it grew to 500, so only the first 32 bytes have to
    // survive the move.
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(moved[i], 'a');
    EXPECT_EQ(stack.GetNumberOfAllocations(), 2);
    // 1000 for b plus 500 for the moved block. The place that a left is no longer counted.
    EXPECT_EQ(stack.GetAllocatedMemorySize(), 1500u);
    // The size shrinks, but the address must now be a multiple of 256, so fitting in the old space
    // is not enough by itself.
    char* moved2 = static_cast<char*>(stack.Reallocate(b, 64, 256, kMemTempAlloc, 0, "", 0));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(moved2) % 256, 0u);
    EXPECT_EQ(moved2[0], 'b');
}

TEST_F(TempAllocatorTest, RequestsThatDoNotFitGoToTheOverflowLabel)
{
    BaseAllocator* overflow = GetAllocatorForLabel(kMemTempOverflow);
    // The overflow allocator is shared and may hold other blocks already, so the test compares
    // with this count and not with zero.
    const int32_t before = overflow->GetNumberOfAllocations();
    StackAllocator stack(1024, kMemTempOverflow, "TEST_STACK");
    char* small = Alloc(stack, 100);
    char* big = Alloc(stack, 4000);
    ASSERT_NE(big, nullptr);
    // InBuffer speaks only for the stack's own 1024 bytes, while Contains also answers for blocks
    // the stack passed on to the overflow allocator.
    EXPECT_FALSE(stack.InBuffer(big));
    EXPECT_TRUE(overflow->Contains(big));
    EXPECT_TRUE(stack.Contains(big));
    EXPECT_EQ(stack.GetPtrSize(big), 4000u);
    memset(big, 1, 4000);
    big = static_cast<char*>(stack.Reallocate(big, 8000, 16, kMemTempAlloc, 0, "", 0));
    EXPECT_TRUE(overflow->Contains(big));
    // The last byte of the old 4000 shows that the whole block was copied when it grew.
    EXPECT_EQ(big[3999], 1);
    stack.Deallocate(big);
    stack.Deallocate(small);
    EXPECT_EQ(overflow->GetNumberOfAllocations(), before);
    EXPECT_TRUE(stack.IsEmpty());
}

TEST_F(TempAllocatorTest, ConcurrentThreadsBeyondTheTableOf128AndOneInstance)
{
    // The capture has to exist before the second instance is built, since the constructor makes
    // the report.
    ReportCapture capture;
    TLSAllocator<StackAllocator> second("TEST_TLS");
    EXPECT_EQ(capture.Count("Only one instance of the TLS allocator is allowed because of TLS implementation"), 1);

    // One thread more than the table has entries: 129 threads for 128 places, all alive at once.
    constexpr int kThreads = TLSAllocator<StackAllocator>::kMaxThreadAllocators + 1;
    Gate gate;
    std::atomic<int> served {0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            void* record = AllocateWithLabel(sizeof(StackAllocator), 16, kMemManager, 0, "", 0);
            second.ThreadInitialize(new (record) StackAllocator(4096, kMemTempOverflow, "TEST_THREAD_STACK"));
            void* p = second.Allocate(1000, 16, kMemTempAlloc, 0, "", 0);
            served += second.Contains(p) && TLSAllocator<StackAllocator>::Current()->InBuffer(p);
            // Each thread arrives while still holding its 1000 bytes and waits, so the totals
            // below are read with nothing freed yet.
            gate.Arrive();
            gate.WaitOpen();
            second.Deallocate(p);
            second.ThreadCleanup();
        });
    gate.WaitForArrivals(kThreads);
    EXPECT_EQ(served.load(), kThreads); // the 129th serves its thread too
    EXPECT_EQ(second.GetRegisteredThreadAllocatorCount(), 128);
    // The thread without a table entry is missing from the totals: 128 * 1000 = 128000 bytes,
    // although 129 threads hold 1000 each.
    EXPECT_EQ(second.GetAllocatedMemorySize(), 128u * 1000);
    EXPECT_EQ(second.GetReservedMemorySize(), 128u * 4096);
    EXPECT_EQ(second.GetAllocatorOverhead(), 128u * 16);
    gate.Open();
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(second.GetRegisteredThreadAllocatorCount(), 0);
    EXPECT_TRUE(second.IsAssigned()); // the slot is shared: this thread still has the manager's stack
}

TEST_F(TempAllocatorTest, LinearBlocksFillThenOverflowThenServeAgain)
{
    ThreadsafeLinearAllocator linear(4096, 2, "TEST_LINEAR");
    std::vector<char*> blocks;
    // Each request carves 500 + 16 + 15 = 531 bytes, so a block of 4096 takes seven (3717) and an
    // eighth would end at 4248. Two blocks take 14 requests, and the 15th is the first to carry
    // the overflow bit.
    while (linear.GetBlockCount() < 2 || linear.GetCurrentBlockIndex() >= 0)
    {
        char* p = static_cast<char*>(linear.Allocate(500, 16, kMemTempJobAlloc, 0, "", 0));
        ASSERT_NE(p, nullptr);
        if (ThreadsafeLinearAllocator::GetTag(p) & ThreadsafeLinearAllocator::kTagOverflowBit)
        {
            blocks.push_back(p);
            break;
        }
        blocks.push_back(p);
        ASSERT_LT(blocks.size(), 20u);
    }
    char* overflowed = blocks.back();
    uint64_t tag = ThreadsafeLinearAllocator::GetTag(overflowed);
    EXPECT_TRUE(tag & ThreadsafeLinearAllocator::kTagOverflowBit);
    // The mask drops the bits above the marker, which hold the frame number.
    EXPECT_EQ((tag >> 32) & 0x0FFFFFFF, 0x0D06F00Du);
    EXPECT_EQ(linear.GetOverflowAllocationCount(), 1);
    EXPECT_TRUE(linear.Contains(overflowed));
    EXPECT_EQ(linear.GetPtrSize(overflowed), 500u);
    EXPECT_EQ(linear.GetReservedMemorySize(), 8192u);
    for (char* p : blocks)
    {
        EXPECT_TRUE(linear.Contains(p));
        linear.Deallocate(p);
    }
    // The tag can still be read after the free, because block memory stays with the allocator
    // until it is destroyed and nothing has been carved over it yet.
    EXPECT_EQ((ThreadsafeLinearAllocator::GetTag(blocks[0]) >> 32) & 0x0FFFFFFF, 0x0DCDCDCDu);
    EXPECT_FALSE(linear.Contains(overflowed));
    EXPECT_EQ(linear.GetOverflowAllocationCount(), 0);
    EXPECT_EQ(linear.GetAllocatedMemorySize(), 0u);
    // With every block empty again a block is current, and requests are carved from it.
    ASSERT_GE(linear.GetCurrentBlockIndex(), 0);
    char* again = static_cast<char*>(linear.Allocate(500, 64, kMemTempJobAlloc, 0, "", 0));
    EXPECT_FALSE(ThreadsafeLinearAllocator::GetTag(again) & ThreadsafeLinearAllocator::kTagOverflowBit);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(again) % 64, 0u);
    // The block was made for 500 bytes, so 400 fits where it is, while 600 needs a new place.
    EXPECT_EQ(linear.Reallocate(again, 400, 16, kMemTempJobAlloc, 0, "", 0), again);
    char* grown = static_cast<char*>(linear.Reallocate(again, 600, 16, kMemTempJobAlloc, 0, "", 0));
    EXPECT_NE(grown, again);
    linear.Deallocate(grown);
    EXPECT_EQ(linear.GetReservedMemorySize(), 8192u); // blocks are reused, never returned
}

TEST_F(TempAllocatorTest, LinearAllocatorRejectsForeignPointers)
{
    ThreadsafeLinearAllocator linear(4096, 2, "TEST_LINEAR");
    char* mine = static_cast<char*>(linear.Allocate(100, 16, kMemTempJobAlloc, 0, "", 0));
    uint64_t allocated = linear.GetAllocatedMemorySize();
    // Deallocate reads a tag from the 8 bytes before its pointer. Passing foreign + 16 keeps that
    // read inside the array, where the zero bytes do not match the allocated marker.
    alignas(16) char foreign[64] = {};
    ReportCapture capture;
    linear.Deallocate(foreign + 16);
    linear.Deallocate(mine);
    linear.Deallocate(mine); // freed already: the marker says so
    EXPECT_EQ(capture.Count("Invalid memory pointer was detected in ThreadsafeLinearAllocator::Deallocate!"), 2);
    EXPECT_EQ(allocated, 100u + 16 + 15); // size + alignment + 15 carved
    EXPECT_EQ(linear.GetAllocatedMemorySize(), 0u);
}

TEST_F(TempAllocatorTest, AllocationsOlderThanFourFramesAreReportedOnce)
{
    ThreadsafeLinearAllocator linear(4096, 2, "TEST_LINEAR");
    ReportCapture capture;
    const std::string aged = "Internal: JobTempAlloc has allocations that are more than 4 frames old - this is not allowed and likely a leak";
    const std::string remaining = "Internal: There are remaining Allocations on the JobTempAlloc. This is a leak, and will impact performance";
    // Both blocks are counted in the slot of the starting frame. Three maintenance calls move
    // through other slots, and the fourth comes back to this one and finds only the block that was
    // not freed.
    void* shortLived = linear.Allocate(64, 16, kMemTempJobAlloc, 0, "", 0);
    void* old = linear.Allocate(64, 16, kMemTempJobAlloc, 0, "", 0);
    linear.FrameMaintenance(false);
    linear.Deallocate(shortLived); // freed in a later frame: not reported
    linear.FrameMaintenance(false);
    linear.FrameMaintenance(false);
    EXPECT_EQ(capture.Count(aged), 0);
    linear.FrameMaintenance(false);
    EXPECT_EQ(capture.Count(aged), 1);
    // The report also cleared the slot's count, so two more rounds through the four slots find
    // nothing to report.
    for (int i = 0; i < 8; ++i)
        linear.FrameMaintenance(false);
    EXPECT_EQ(capture.Count(aged), 1);
    linear.FrameMaintenance(true);
    linear.FrameMaintenance(true);
    EXPECT_EQ(capture.Count(remaining), 2); // once per clean-up pass
    linear.Deallocate(old);
    linear.FrameMaintenance(true);
    EXPECT_EQ(capture.Count(remaining), 2);
}

TEST_F(TempAllocatorTest, ConcurrentLinearAllocationNeverOverlaps)
{
    ThreadsafeLinearAllocator linear(16384, 3, "TEST_LINEAR");
    constexpr int kThreads = 8, kRounds = 3000;
    // Thread t uses only slot t. The slot keeps one block alive while the next is allocated and
    // filled, so overlapping blocks would damage each other.
    std::atomic<unsigned char*> handoff[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i)
            {
                // Sizes run from 8 to 1507 bytes. Thread 1 in round 2, for example, asks for 8 +
                // (262 + 17) % 1500 = 287.
                size_t size = 8 + (i * 131 + t * 17) % 1500;
                unsigned char* p = static_cast<unsigned char*>(linear.Allocate(size, 16, kMemTempJobAlloc, 0, "", 0));
                ASSERT_NE(p, nullptr);
                memset(p, t + 1, size);
                unsigned char* previous = handoff[t].exchange(p);
                if (previous != nullptr)
                {
                    size_t previousSize = linear.GetPtrSize(previous);
                    // Every thread fills with its own value, so a foreign write shows up here. The
                    // check must come before the free, after which the space can be handed out
                    // again.
                    for (size_t k = 0; k < previousSize; ++k)
                        ASSERT_EQ(previous[k], t + 1) << "another thread wrote into this block";
                    linear.Deallocate(previous);
                }
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // The last block of each thread is still in its slot, and the totals reach zero only once
    // these are freed too.
    for (std::atomic<unsigned char*>& left : handoff)
        linear.Deallocate(left.exchange(nullptr));
    EXPECT_EQ(linear.GetAllocatedMemorySize(), 0u);
    EXPECT_EQ(linear.GetOverflowAllocationCount(), 0);
}
