/*
 * Checks the locking types against real threads: who gets a lock, who has to wait, and what count
 * is left afterwards. The single-threaded parts fix the exact counts, while the concurrent parts
 * start threads whose results are read after a join or through atomics. Where a test needs another
 * thread to have reached the lock, it waits for a signal or polls the lock's own state, and the
 * checks after that do not depend on how long the other thread takes. Each thread is joined before
 * the locals it captured by reference go away.
 */
#include "Runtime/Foundation/Threads/Mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sched.h>
#include <thread>

#include "Runtime/Foundation/Logging/Tests/ConsoleCapture.h"
#include "Runtime/Foundation/Threads/ReadWriteLock.h"
#include "Runtime/Foundation/Threads/Semaphore.h"
#include "Runtime/Foundation/Threads/SimpleLock.h"

TEST(MutexTest, RecursiveLockNeedsEveryUnlockBeforeOthersGetIt)
{
    // The mutex is built in place in raw bytes, so they need its alignment, and MutexDestroy ends
    // its life without freeing any memory.
    alignas(Mutex) unsigned char storage[sizeof(Mutex)];
    Mutex& m = *MutexConstruct(storage);
    MutexLock(m);
    EXPECT_TRUE(MutexTryLock(m)); // same thread: recursive
    // Starts as true so that the first check passes only if the other thread ran and was refused.
    bool otherGotIt = true;
    std::thread([&] { otherGotIt = MutexTryLock(m); }).join();
    EXPECT_FALSE(otherGotIt);
    MutexUnlock(m);
    std::thread([&] { otherGotIt = MutexTryLock(m); }).join();
    EXPECT_FALSE(otherGotIt); // still held once
    MutexUnlockShared(m);
    std::thread([&] {
        otherGotIt = MutexTryLock(m);
        // The thread that took the mutex also has to release it, since ownership belongs to a
        // thread. This leaves it free for MutexDestroy.
        if (otherGotIt)
            MutexUnlock(m);
    }).join();
    EXPECT_TRUE(otherGotIt);
    MutexDestroy(m);
}

TEST(MutexTest, ConcurrentLockUnlockWaitsUntilTheMutexIsFree)
{
    Mutex m;
    Semaphore held;
    std::atomic<bool> released{false};
    std::atomic<bool> sawReleased{false};
    m.Lock();
    std::thread waiter([&] {
        held.Signal();
        MutexLockUnlock(m);
        sawReleased = released.load();
    });
    held.WaitForSignal();
    // Set before the unlock: the waiter gets through MutexLockUnlock only once the mutex is free,
    // so it must then read true. This holds whether it was already blocked or arrives later.
    released = true;
    m.Unlock();
    waiter.join();
    EXPECT_TRUE(sawReleased);
}

TEST(SemaphoreTest, SignalsCountAndResetDropsThem)
{
    Semaphore s;
    EXPECT_FALSE(s.TryWait());
    SemaphoreSignal(s);
    SemaphoreSignal(s);
    // Two signals are pending, so this returns without sleeping and leaves one for the first
    // TryWait.
    SemaphoreWait(s);
    EXPECT_TRUE(s.TryWait());
    EXPECT_FALSE(s.TryWait());
    s.Signal(3);
    SemaphoreReset(s);
    EXPECT_TRUE(s.IsCreated());
    EXPECT_FALSE(s.TryWait());
}

// One signal of n wakes n sleepers and leaves nothing over; a thread that comes late takes a spare one.
TEST(SemaphoreTest, ConcurrentSignalOfManyWakesAsManyWaiters)
{
    Semaphore s;
    std::atomic<int> woken{0};
    std::thread waiters[4];
    for (std::thread& t : waiters)
        t = std::thread([&] {
            s.WaitForSignal();
            ++woken;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // most of them asleep by now
    s.Signal(3);
    while (woken.load() < 3)
        sched_yield();
    EXPECT_EQ(woken.load(), 3);
    EXPECT_FALSE(s.TryWait());
    // One of these two signals is for the fourth waiter, still without one after the first three.
    // The other is left over, so exactly one TryWait succeeds after the joins.
    s.Signal(2);
    for (std::thread& t : waiters)
        t.join();
    EXPECT_EQ(woken.load(), 4);
    EXPECT_TRUE(s.TryWait());
    EXPECT_FALSE(s.TryWait());
}

TEST(SemaphoreTest, DestroyedSemaphoreReportsUse)
{
    ConsoleCapture console;
    Semaphore s;
    SemaphoreDestroy(s);
    EXPECT_FALSE(s.IsCreated());
    SemaphoreWait(s);
    SemaphoreSignal(s);
    // An assertion rather than an expectation, because the lines are indexed next. Reaching it
    // also shows that waiting on the destroyed semaphore did not block.
    ASSERT_EQ(console.Lines().size(), 2u);
    EXPECT_EQ(console.Lines()[0].text.rfind("Waiting on a semaphore that was destroyed.", 0), 0u);
    EXPECT_EQ(console.Lines()[1].text.rfind("Signalling a semaphore that was destroyed.", 0), 0u);
    SemaphoreCreate(s);
    s.Signal();
    EXPECT_TRUE(s.TryWait());
}

TEST(CappedSemaphoreTest, CountNeverPassesTheCap)
{
    CappedSemaphore s(4);
    CappedSemaphoreSignal(s, 10);
    EXPECT_EQ(s.m_Count.load(), 4);
    // Waits covered by a positive count only lower it, here from 4 to 2, and do not touch the
    // inner semaphore.
    CappedSemaphoreWait(s);
    CappedSemaphoreWait(s);
    EXPECT_EQ(s.m_Count.load(), 2);
    CappedSemaphoreSignal(s, 1);
    EXPECT_EQ(s.m_Count.load(), 3);
    EXPECT_FALSE(s.m_Semaphore.TryWait()); // no waiter was released

    CappedSemaphoreInit(s, 1);
    EXPECT_EQ(s.m_Count.load(), 0);
    s.m_Count.store(kCappedSemaphoreShutdownCount);
    CappedSemaphoreWait(s); // returns at once
    CappedSemaphoreSignal(s, 5);
    EXPECT_EQ(s.m_Count.load(), kCappedSemaphoreShutdownCount);
}

TEST(CappedSemaphoreTest, ConcurrentSignalReleasesOnlyTheWaitersItCovers)
{
    CappedSemaphore s(2);
    std::atomic<int> woken{0};
    std::thread a([&] { CappedSemaphoreWait(s); ++woken; });
    std::thread b([&] { CappedSemaphoreWait(s); ++woken; });
    // Each wait takes one off the count before sleeping, so -2 means both threads are counted in.
    // A release sent before one of them sleeps is kept by the inner semaphore.
    while (s.m_Count.load() != -2)
        sched_yield();
    CappedSemaphoreSignal(s, 1); // -2 -> -1: one waiter
    CappedSemaphoreSignal(s, 5); // -1 -> 2 (the cap): the other
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), 2);
    EXPECT_EQ(s.m_Count.load(), 2);
    EXPECT_FALSE(s.m_Semaphore.TryWait());
}

TEST(ReadWriteLockTest, ConcurrentReadersQueueBehindAWaitingWriter)
{
    ReadWriteLock lock;
    lock.ReadLock();
    EXPECT_TRUE(lock.TryReadLock()); // readers share
    lock.ReadUnlock();
    EXPECT_FALSE(lock.TryWriteLock());

    std::atomic<bool> writerIn{false};
    std::thread writer([&] {
        lock.WriteLock();
        writerIn = true;
        lock.WriteUnlock();
    });
    // Until the writer queues, a new reader still gets in; after that, it must not.
    while (lock.TryReadLock())
    {
        // Each successful try must be given back, or the writer could never get in and the join
        // would hang.
        lock.ReadUnlock();
        sched_yield();
    }
    // The read lock taken at the top is still held, so the queued writer cannot have entered yet.
    EXPECT_FALSE(writerIn.load());
    lock.ReadUnlock();
    writer.join();
    EXPECT_TRUE(writerIn.load());
    ReadWriteLock::AutoWriteLock w(lock);
    EXPECT_FALSE(lock.TryReadLock());
}

TEST(SimpleLockTest, HoldersTakeTurnsAndTheCountFallsBackToZero)
{
    SimpleLock lock;
    {
        SimpleLock::AutoLock held(lock);
        EXPECT_EQ(lock.GetCount(), 1);
        // A second thread counts itself in and sleeps until this holder leaves.
        std::atomic<bool> entered{false};
        std::thread waiter([&] {
            SimpleLock::AutoLock turn(lock);
            entered = true;
        });
        // The count covers the holder and those waiting, so 2 means the second thread has arrived.
        while (lock.GetCount() < 2)
            sched_yield();
        // Gives a waiter that wrongly got past the lock time to show itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(entered);
        lock.Unlock();
        waiter.join();
        EXPECT_TRUE(entered);
        lock.Lock(); // for the scope's own release
    }
    EXPECT_EQ(lock.GetCount(), 0);

    // Unguarded read-modify-write would lose increments; under the lock none is lost.
    int64_t total = 0;
    std::thread workers[4];
    for (std::thread& worker : workers)
        worker = std::thread([&] {
            for (int i = 0; i < 20000; ++i)
            {
                SimpleLock::AutoLock turn(lock);
                const int64_t seen = total;
                total = seen + 1;
            }
        });
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(total, 80000);
    EXPECT_EQ(lock.GetCount(), 0);
}
