/*
 * Drives the preload manager and its block queue through scripted operations that log when they
 * are performed and when they are completed. Operations are performed on a loading thread and
 * integrated on the test's own thread, so semaphores and state polling pin down the interleaving
 * each case needs. The fixture starts every test without a manager, and the first request for one
 * creates it. Hooks are set on an operation before the integration step that starts the loading
 * thread, so Perform finds them in place.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Host/Platform/HostClock.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Foundation/Threads/Semaphore.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Loading/PreloadManager.h"

namespace
{
// Operations that record what ran where; one may hold the loading thread until the test lets it go.
struct Journal
{
    // Guards performed, which the loading thread appends to. The completed list is filled from the
    // main-thread integration callback and takes no lock.
    Mutex mutex;
    std::vector<int> performed;
    std::vector<int> completed;
    void Performed(int id)
    {
        Mutex::AutoLock lock(mutex);
        performed.push_back(id);
    }
};

class TestOperation : public PreloadManagerOperation
{
public:
    TestOperation(MemoryLabel label, Journal& journal, int id, int32_t priority) : PreloadManagerOperation(label), m_Journal(journal), m_ID(id)
    {
        SetPriority(priority);
    }
    void Perform() override
    {
        // Signalling before blocking lets a test wait until this operation has been picked, then
        // queue more work while the loading thread is stuck here.
        if (m_Started)
            m_Started->Signal();
        if (m_Hold)
            m_Hold->WaitForSignal();
        m_Journal.Performed(m_ID);
        // Comes after the journal entry, so whoever receives the signal can count on the id being
        // recorded.
        if (m_PerformedSignal)
            m_PerformedSignal->Signal();
    }
    void IntegrateMainThread() override { m_Journal.completed.push_back(m_ID); }
    bool IntegrateTimeSliced(int32_t) override
    {
        // Lets the main thread unblock Perform from within integration. The flag is cleared below,
        // so repeated calls signal the semaphore only once.
        if (m_ReleaseHoldOnIntegrate && m_Hold)
            m_Hold->Signal();
        m_ReleaseHoldOnIntegrate = false;
        return true;
    }
    bool GetAllowSceneActivation() override { return m_Allow; }
    bool MustCompleteNextFrame() override { return m_MustComplete; }
    bool LoadingThreadMayContinue() override { return m_MayContinue; }

    Journal& m_Journal;
    int m_ID;
    Semaphore* m_Started = nullptr;
    Semaphore* m_Hold = nullptr;
    bool m_ReleaseHoldOnIntegrate = false;
    Semaphore* m_PerformedSignal = nullptr;
    // While false, a performed operation stays uncompleted and holds back those queued after it,
    // unless some operation must complete or the manager is stopped.
    bool m_Allow = true;
    bool m_MustComplete = false;
    // When false, the loading thread performs nothing further until this operation has been
    // completed on the main thread.
    bool m_MayContinue = true;
};

class PreloadManagerTest : public ::testing::Test
{
protected:
    void SetUp() override { DestroyPreloadManager(); }
    void TearDown() override
    {
        // The manager goes first, while the operations and the journal they refer to still exist;
        // then the test drops its own references.
        DestroyPreloadManager();
        for (TestOperation* op : m_Ops)
            op->Release();
    }
    TestOperation* Queue(int id, int32_t priority = 0)
    {
        TestOperation* op = CreateAsyncOperation<TestOperation>(kMemTest, m_Journal, id, priority);
        // The test keeps the reference it got from creation, so the operation can still be
        // inspected after the manager has let go of it.
        m_Ops.push_back(op);
        PreloadManagerQueueOperation(*GetPreloadManager(), *op);
        return op;
    }
    // Spins without integrating and without a timeout. Use it only for a state the loading thread
    // reaches by itself and that lasts until this thread acts, since a state passed between two
    // polls would be missed.
    static void WaitForState(TestOperation* op, int32_t state)
    {
        while (op->GetState() != state)
            ThreadYieldProcessor();
    }

    Journal m_Journal;
    std::vector<TestOperation*> m_Ops;
};
} // namespace

TEST_F(PreloadManagerTest, HigherPriorityOvertakesAndEqualPrioritiesKeepTheirOrder)
{
    Semaphore hold;
    TestOperation* first = Queue(1);
    first->m_Hold = &hold;
    Semaphore started;
    first->m_Started = &started;
    // The thread starts with the first integration step and picks the first operation alone.
    PreloadManagerIntegrateStep(*GetPreloadManager(), 0, 0);
    started.WaitForSignal();
    Queue(2, 0);
    Queue(3, 0);
    Queue(4, 5);
    Queue(5, 5);
    hold.Signal();
    PreloadManagerWaitForAllAndIntegrate(*GetPreloadManager());
    // Operation 1 was already picked, so priority cannot displace it. Of the rest, 4 and 5
    // (priority 5) go before 2 and 3 (priority 0), each pair in queue order.
    EXPECT_EQ(m_Journal.performed, (std::vector<int>{1, 4, 5, 2, 3}));
    EXPECT_EQ(m_Journal.completed, m_Journal.performed);
    for (TestOperation* op : m_Ops)
        EXPECT_TRUE(op->IsDone());
    EXPECT_FALSE(PreloadManagerHasPending(*GetPreloadManager()));
}

TEST_F(PreloadManagerTest, TheBudgetFollowsTheLoadingThreadsPriority)
{
    // Pairs of thread priority and expected milliseconds. Values outside the range, such as 7 and
    // -1, get the same 4 as priority 1, the default checked below.
    const int32_t cases[][2] = {{0, 2}, {1, 4}, {2, 10}, {3, 4}, {4, 50}, {7, 4}, {-1, 4}};
    for (const auto& c : cases)
        EXPECT_EQ(PreloadBudgetMilliseconds(c[0]), c[1]) << c[0];
    EXPECT_EQ(PreloadManagerGetThreadPriority(*GetPreloadManager()), 1);
}

// Operations whose integration takes a fixed time on the stopped clock: the frame's first step gets the whole
// budget, later ones the whole milliseconds left, and none starts once the budget is spent.
TEST_F(PreloadManagerTest, AFrameCompletesWhatFitsItsBudgetAndHandsEachStepTheWholeMillisecondsLeft)
{
    class TimedOperation : public TestOperation
    {
    public:
        using TestOperation::TestOperation;
        bool IntegrateTimeSliced(int32_t budget) override
        {
            // Until armed, the operation reports itself unfinished, so the steps that only start
            // the thread neither complete it nor record a budget.
            if (!*armed)
                return false;
            budgets->push_back(budget);
            host::HostClock::Get().AdvanceBy(cost);
            return true;
        }
        const bool* armed = nullptr;
        std::vector<int32_t>* budgets = nullptr;
        uint64_t cost = 0;
    };
    struct Case
    {
        uint64_t costMicroseconds;
        std::vector<int32_t> budgets;
        std::vector<int> completed;
    };
    const Case cases[] = {
        {1500, {4, 3, 1}, {1, 2, 3}},
        {2500, {4, 2}, {1, 2}},
        {4000, {4}, {1}},
    };
    host::HostClock::Get().SetMode(host::ClockMode::Virtual);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.costMicroseconds);
        bool armed = false;
        std::vector<int32_t> budgets;
        std::vector<TimedOperation*> ops;
        for (int id = 1; id <= 3; ++id)
        {
            TimedOperation* op = CreateAsyncOperation<TimedOperation>(kMemTest, m_Journal, id, 0);
            op->armed = &armed;
            op->budgets = &budgets;
            // The clock is advanced in nanoseconds: 1500 microseconds become 1,500,000.
            op->cost = c.costMicroseconds * 1000;
            ops.push_back(op);
            PreloadManagerQueueOperation(*GetPreloadManager(), *op);
        }
        PreloadManager& manager = *GetPreloadManager();
        PreloadManagerIntegrateStep(manager, 0, 0); // starts the loading thread
        // All three must be performed before the measured frame, so that only the budget decides
        // how many complete.
        for (TimedOperation* op : ops)
            WaitForState(op, kPreloadPerformed);
        armed = true;
        m_Journal.completed.clear();
        PreloadManagerUpdate(manager);
        EXPECT_EQ(budgets, c.budgets);
        EXPECT_EQ(m_Journal.completed, c.completed);
        // Finishes whatever the budget left over, because the operations point at locals of this
        // iteration and the next case needs an empty manager. It may record more budgets, hence
        // the checks come first.
        PreloadManagerWaitForAllAndIntegrate(manager);
        for (TimedOperation* op : ops)
            op->Release();
    }
    // The clock is shared by the whole process, so later tests need it running again.
    host::HostClock::Get().SetMode(host::ClockMode::Real);
}

TEST_F(PreloadManagerTest, AnOperationWithoutActivationHoldsBackLaterOnesUntilSomethingMustComplete)
{
    TestOperation* held = Queue(1);
    held->m_Allow = false;
    TestOperation* next = Queue(2);
    PreloadManager& manager = *GetPreloadManager();
    PreloadManagerUpdate(manager);
    WaitForState(held, kPreloadPerformed);
    WaitForState(next, kPreloadPerformed);
    for (int frame = 0; frame < 3; ++frame)
        PreloadManagerUpdate(manager);
    EXPECT_EQ(held->GetState(), kPreloadPerformed);
    EXPECT_FALSE(held->IsDone());
    EXPECT_FALSE(next->IsDone());
    EXPECT_TRUE(m_Journal.completed.empty());

    // An operation that must complete next frame takes every other one along.
    TestOperation* urgent = Queue(3);
    urgent->m_MustComplete = true;
    PreloadManagerUpdate(manager);
    // Operation 1 completes although its activation is still disallowed, and order is kept: the
    // urgent one comes last.
    EXPECT_EQ(m_Journal.completed, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(held->IsDone());
}

TEST_F(PreloadManagerTest, TheLoadingThreadWaitsForTheMainThreadAfterAnOperationThatSaysSo)
{
    TestOperation* exclusive = Queue(1);
    exclusive->m_MayContinue = false;
    Semaphore performed;
    TestOperation* after = Queue(2);
    after->m_PerformedSignal = &performed;
    PreloadManager& manager = *GetPreloadManager();
    // Keeps the first operation performed but uncompleted, which holds the loading thread in the
    // state under test for as long as needed.
    exclusive->m_Allow = false;
    PreloadManagerUpdate(manager);
    WaitForState(exclusive, kPreloadPerformed);
    PreloadManagerUpdate(manager);
    // Held until the first operation is completed on this thread.
    EXPECT_FALSE(performed.TryWait());
    EXPECT_EQ(after->GetState(), kPreloadQueued);
    exclusive->m_Allow = true;
    PreloadManagerWaitForAllAndIntegrate(manager);
    EXPECT_EQ(m_Journal.performed, (std::vector<int>{1, 2}));
}

TEST_F(PreloadManagerTest, StoppingCompletesPickedOperationsAndCancelsTheRestOnce)
{
    // Static because the callbacks are lambdas without captures; reset below so that a repeated
    // run starts from zero.
    static int s_Cleanups = 0, s_Completions = 0;
    s_Cleanups = s_Completions = 0;
    Semaphore hold, started;
    TestOperation* picked = Queue(1);
    picked->m_Hold = &hold;
    picked->m_Started = &started;
    picked->m_Allow = false;
    PreloadManagerIntegrateStep(*GetPreloadManager(), 0, 0);
    started.WaitForSignal();
    TestOperation* pending = Queue(2);
    AsyncOperationSetCompletionCallback(
        *pending, [](Object*, void*) { ++s_Completions; }, nullptr, nullptr, [](void*) { ++s_Cleanups; });
    // The picked operation finishes only once the stop has begun, so the pending one is never picked.
    picked->m_ReleaseHoldOnIntegrate = true;
    // Stopping has to integrate the picked operation while its Perform is still blocked, as that
    // call is what signals hold.
    StopPreloadManager();
    EXPECT_TRUE(picked->IsDone());
    EXPECT_FALSE(pending->IsDone());
    EXPECT_EQ(m_Journal.performed, (std::vector<int>{1}));
    // A cancelled operation gets its cleanup callback but not its completion callback.
    EXPECT_EQ(s_Cleanups, 1);
    EXPECT_EQ(s_Completions, 0);
    // Only the test's own reference is left, so the manager has dropped its one.
    EXPECT_EQ(pending->GetRefCount(), 1);
    EXPECT_FALSE(PreloadManagerIsThreadRunning(*GetPreloadManager()));

    // New work starts the thread again.
    TestOperation* later = Queue(3);
    PreloadManagerWaitForAllAndIntegrate(*GetPreloadManager());
    EXPECT_TRUE(later->IsDone());
}

TEST_F(PreloadManagerTest, StopAndDestroyDoNothingWithoutAManager)
{
    ASSERT_EQ(GetPreloadManagerIfExists(), nullptr);
    StopPreloadManager();
    DestroyPreloadManager();
    EXPECT_EQ(GetPreloadManagerIfExists(), nullptr);
}

TEST(BlockQueueTest, ItemsComeOutInOrderAcrossGrowingBlocksAndPaddedBlockEnds)
{
    struct Item
    {
        uint64_t a, b;
        int32_t c;
    };
    static_assert(sizeof(Item) == 24);
    // Six items take 120 bytes, leaving 8 that cannot hold a seventh.
    BlockQueue queue(20, 4); // 80 bytes round up to a 128-byte block: 20-byte items leave padding at its end
    EXPECT_EQ(queue.GetTotalCapacity(), 128u);
    uint8_t item[20];
    // Fifty items need 1000 bytes, so the first round must grow the queue; later rounds run on a
    // queue that has already grown and been emptied.
    for (int round = 0; round < 3; ++round)
    {
        for (int i = 0; i < 50; ++i)
        {
            memset(item, i + round, sizeof(item));
            ASSERT_TRUE(queue.Push(item));
        }
        EXPECT_GE(queue.GetTotalCapacity(), 50u * 20u);
        for (int i = 0; i < 50; ++i)
        {
            ASSERT_TRUE(queue.Peek(item)) << i;
            // Checking the first and last byte shows that an item was not cut off at a block's
            // end. Values reach at most 49 + 2 = 51, so they fit a byte.
            EXPECT_EQ(item[0], i + round);
            EXPECT_EQ(item[19], i + round);
            queue.Pop();
        }
        EXPECT_TRUE(queue.IsEmpty());
        EXPECT_FALSE(queue.Peek(item));
    }
    queue.FreeBlocks();
    // Once empty, the queue gives up its grown blocks and returns to its initial capacity.
    EXPECT_EQ(queue.GetTotalCapacity(), 128u);
}

TEST(BlockQueueConcurrentTest, OneProducerAndOneConsumerSeeEveryItemOnce)
{
    BlockQueue queue(sizeof(int32_t), 16);
    const int32_t count = 200000;
    std::thread producer([&] {
        for (int32_t i = 0; i < count; ++i)
            queue.Push(&i);
    });
    int32_t expected = 0;
    while (expected < count)
    {
        int32_t value;
        // An empty queue here only means the producer is behind, so the consumer yields and tries
        // again.
        if (!queue.Peek(&value))
        {
            ThreadYieldProcessor();
            continue;
        }
        // Comparing with a running counter catches lost, repeated and reordered items alike. Peek
        // leaves the item in place, so Pop must follow before the next one can be read.
        ASSERT_EQ(value, expected);
        queue.Pop();
        ++expected;
    }
    producer.join();
    EXPECT_TRUE(queue.IsEmpty());
}
