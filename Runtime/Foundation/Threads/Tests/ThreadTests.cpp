/*
 * Runs real platform threads through the Thread record and checks what the record, the new thread
 * and the platform each report. Entry functions write their findings into a probe passed as user
 * data, and the test reads it after WaitForExit has joined the thread. Where a thread has to stay
 * alive during the checks, it polls the quit flag until WaitForExit(true) sets it. Failure cases
 * capture the console and compare the reported lines, and table tests cover the name, priority and
 * sleep conversions, mostly without starting a thread.
 */
#include "Runtime/Foundation/Threads/Thread.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <string>

#include "Runtime/Foundation/Logging/Tests/ConsoleCapture.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Memory/StackAllocator.h"
#include "Runtime/Foundation/Memory/TLSAllocator.h"
#include "Runtime/Foundation/Threads/Semaphore.h"

namespace
{
// Filled in by the new thread and read by the test only after the join, so it needs no lock.
struct NameProbe
{
    char name[32];
    bool isMainThread;
    void* userData;
};

void* RecordName(void* userData)
{
    NameProbe* probe = static_cast<NameProbe*>(userData);
    pthread_getname_np(pthread_self(), probe->name, sizeof(probe->name));
    probe->isMainThread = CurrentThreadIsMainThread();
    probe->userData = userData;
    return reinterpret_cast<void*>(uintptr_t{42});
}

// Takes its own Thread record as user data and runs until quit is signalled. End it with
// WaitForExit(true): with false, nothing sets the flag and the join never returns.
void* RunUntilQuit(void* userData)
{
    Thread* self = static_cast<Thread*>(userData);
    while (!self->IsQuitSignalled())
        sched_yield();
    return nullptr;
}
} // namespace

TEST(ThreadTest, ConstructedState)
{
    Thread t;
    EXPECT_EQ(t.m_Handle, 0u);
    EXPECT_EQ(t.m_Priority, kThreadPriorityNormal);
    EXPECT_EQ(t.m_TempMemorySize, 65536u);
    EXPECT_EQ(t.m_Name, nullptr);
    EXPECT_FALSE(t.IsRunning());
}

TEST(ThreadTest, PlatformNameIsCutToFifteenCharacters)
{
    struct Case
    {
        const char* name;
        const char* expected;
    } cases[] = {
        {"Worker Thread", "Worker Thread"},
        {"BatchDeleteObjects", "BatchDeleteObje"},
        {"BackgroundWorker", "BackgroundWorke"},
        {"123456789012345", "123456789012345"},
        {"12345678901234\xC3\xA9x", "12345678901234"}, // a two-byte character across the limit goes whole
    };
    // Records the calling thread as the main one, which gives CurrentThreadIsMainThread something
    // to compare with: false in the probe, true here at the end.
    SetMainThreadId();
    for (const Case& c : cases)
    {
        char cut[kThreadMaxPlatformNameLength + 1];
        ThreadPlatformName(c.name, cut);
        EXPECT_STREQ(cut, c.expected) << c.name;

        NameProbe probe = {};
        Thread t;
        // Set before the start, so that the thread already carries the name when RecordName asks
        // the platform for it.
        ThreadSetName(t, c.name);
        ASSERT_TRUE(ThreadRun(t, &RecordName, &probe, 0, -1));
        ThreadWaitForExit(t, false);
        EXPECT_STREQ(probe.name, c.expected) << c.name;
        EXPECT_FALSE(probe.isMainThread);
        EXPECT_EQ(probe.userData, &probe);
        EXPECT_EQ(t.m_Handle, 0u);
        EXPECT_FALSE(t.IsRunning());
    }
    EXPECT_TRUE(CurrentThreadIsMainThread());
}

TEST(ThreadTest, WaitForExitSignalsQuitAndAJoinedThreadRunsAgain)
{
    Thread t;
    for (int round = 0; round < 2; ++round)
    {
        ASSERT_TRUE(t.Run(&RunUntilQuit, &t, 0, -1));
        EXPECT_TRUE(t.IsRunning());
        // In the second round this shows that Run clears the flag left set by the first. Otherwise
        // RunUntilQuit would return at once.
        EXPECT_FALSE(t.IsQuitSignalled());
        t.WaitForExit(true);
        EXPECT_TRUE(t.IsQuitSignalled());
        EXPECT_FALSE(t.IsRunning());
        EXPECT_EQ(t.m_Handle, 0u);
    }
}

TEST(ThreadTest, RunningThreadIsNotStartedTwice)
{
    ConsoleCapture console;
    Thread t;
    t.SetName("Twice");
    ASSERT_TRUE(t.Run(&RunUntilQuit, &t));
    // Kept to show that the refused second start leaves the handle alone. With the handle
    // overwritten, the first thread could no longer be joined.
    const pthread_t first = t.m_Handle;
    EXPECT_FALSE(t.Run(&RunUntilQuit, &t));
    EXPECT_EQ(t.m_Handle, first);
    ASSERT_EQ(console.Lines().size(), 1u);
    EXPECT_NE(console.Lines()[0].text.find("Thread 'Twice' is already running"), std::string::npos);
    t.WaitForExit(true);
}

// A platform that cannot make the thread: the record is left not running with no handle, the platform's
// reason is reported, and the record runs once creation works again.
TEST(ThreadTest, FailedCreationIsReportedAndLeavesTheRecordStartable)
{
    ConsoleCapture console;
    Thread t;
    t.SetName("Refused");
    SetThreadCreateFunction([](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; });
    EXPECT_FALSE(t.Run(&RunUntilQuit, &t));
    // Null brings back the platform's own function. The replacement is not tied to one record, so
    // leaving it in place would make later starts fail too.
    SetThreadCreateFunction(nullptr);
    EXPECT_FALSE(t.IsRunning());
    EXPECT_EQ(t.m_Handle, pthread_t{});
    ASSERT_EQ(console.Lines().size(), 1u);
    EXPECT_EQ(console.Lines()[0].text.find(std::string("Could not create thread 'Refused': ") + strerror(EAGAIN)), 0u) << console.Lines()[0].text;
    ASSERT_TRUE(t.Run(&RunUntilQuit, &t));
    t.WaitForExit(true);
}

namespace
{
struct TempProbe
{
    uint64_t bufferSize;
    MemoryLabel overflowLabel;
    bool servedFromOwnStack;
};

void* ProbeTempMemory(void* userData)
{
    TempProbe* probe = static_cast<TempProbe*>(userData);
    StackAllocator* own = TLSAllocator<StackAllocator>::Current();
    // Without a stack of its own the thread leaves the probe zeroed, and the test's expectations
    // then fail instead of the thread crashing.
    if (own == nullptr)
        return nullptr;
    probe->bufferSize = own->GetBufferSize();
    probe->overflowLabel = own->GetOverflowLabel();
    void* block = AllocateWithLabel(256, 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__);
    // Asked while the block is still allocated; it tells a block from this thread's stack from one
    // served by another allocator.
    probe->servedFromOwnStack = own->InBuffer(block);
    FreeWithLabel(block, kMemTempAlloc);
    return nullptr;
}
} // namespace

TEST(ThreadTest, EntryRunsWithItsOwnTemporaryStackOfTheGivenSize)
{
    SetMainThreadId();
    EnsureMemoryManagerInitialized();
    Thread t;
    // Differs from the default of 65536, so the size seen by the thread shows that this field was
    // used. It must be set before Run.
    t.m_TempMemorySize = 32768;
    TempProbe probe = {};
    ASSERT_TRUE(t.Run(&ProbeTempMemory, &probe));
    t.WaitForExit(false);
    EXPECT_EQ(probe.bufferSize, 32768u);
    EXPECT_EQ(probe.overflowLabel, kMemTempOverflow);
    EXPECT_TRUE(probe.servedFromOwnStack);
}

TEST(ThreadTest, PriorityTables)
{
    struct Case
    {
        int32_t priority;
        uint32_t qosClass;
        // Level 1 lies halfway between the minimum and normal: 10 + (50 - 10) / 2 = 30. Levels 4
        // and 5 give the maximum. Level 3 and values outside the table share the class of level 2
        // but get the minimum of the range.
        int32_t scheduling; // for a policy range of 10..90 and a normal priority of 50
    } cases[] = {
        {0, 0x09, 10}, {1, 0x11, 30}, {2, 0x15, 50}, {3, 0x15, 10}, {4, 0x19, 90}, {5, 0x21, 90}, {6, 0x15, 10}, {-1, 0x15, 10},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ThreadQoSClassForPriority(c.priority), c.qosClass) << c.priority;
        EXPECT_EQ(ThreadSchedulingPriorityFor(c.priority, 10, 90, 50), c.scheduling) << c.priority;
    }
    // Below normal truncates the half step.
    EXPECT_EQ(ThreadSchedulingPriorityFor(1, 0, 99, 5), 2);
}

TEST(ThreadTest, PriorityIsAppliedAtCreationAndWhenItChanges)
{
    int policy = 0;
    sched_param param = {};
    Thread t;
    t.SetPriority(kThreadPriorityHigh);
    ASSERT_TRUE(t.Run(&RunUntilQuit, &t, 0, -1));
    // No stack size: created in the class of its level, which this platform has no call for.
    EXPECT_EQ(t.m_CreationQoSClass, 0x19u);
    EXPECT_FALSE(t.m_CreationQoSApplied);
    // The policy read here decides the range that the checks below compare with. Under Linux's
    // default policy both ends of that range are 0, so only m_AppliedPriority tells the levels
    // apart there.
    ASSERT_EQ(pthread_getschedparam(t.m_Handle, &policy, &param), 0);
    EXPECT_EQ(t.m_AppliedPriority, kThreadPriorityHigh);
    EXPECT_EQ(t.m_AppliedSchedulingPriority, sched_get_priority_max(policy));

    EXPECT_TRUE(ThreadSetPriority(t, kThreadPriorityLowest));
    EXPECT_EQ(t.m_AppliedPriority, kThreadPriorityLowest);
    EXPECT_EQ(t.m_AppliedSchedulingPriority, sched_get_priority_min(policy));
    ASSERT_EQ(pthread_getschedparam(t.m_Handle, &policy, &param), 0);
    EXPECT_EQ(param.sched_priority, sched_get_priority_min(policy));
    // Asking for the level already applied changes nothing and returns false.
    EXPECT_FALSE(ThreadSetPriority(t, kThreadPriorityLowest));
    t.WaitForExit(true);

    // Stored while stopped, applied at the next start; a stack size means no creation class.
    EXPECT_FALSE(ThreadSetPriority(t, kThreadPriorityBelowNormal));
    // With no thread running, the new level is only stored, and the applied one still names what
    // the last thread was given.
    EXPECT_EQ(t.m_AppliedPriority, kThreadPriorityLowest);
    ASSERT_TRUE(t.Run(&RunUntilQuit, &t, 256 * 1024, -1));
    EXPECT_EQ(t.m_CreationQoSClass, 0u);
    EXPECT_EQ(t.m_AppliedPriority, kThreadPriorityBelowNormal);
    t.WaitForExit(true);
}

namespace
{
// The semaphore takes the place of a join: the thread has already tried to join itself, so the
// test needs another way to learn that it got that far.
struct SelfJoin
{
    Thread thread;
    Semaphore done;
};

void* JoinSelf(void* userData)
{
    SelfJoin* s = static_cast<SelfJoin*>(userData);
    // Has to come back with an error instead of waiting forever. Signalling only after it means
    // both console lines are written and the handle is cleared before the test looks.
    ThreadWaitForExit(s->thread, false);
    s->done.Signal();
    return nullptr;
}
} // namespace

// Its own suite, outside the sanitizer's label. The sanitizer cannot follow a refused self-join: the thread
// can then be neither joined nor detached, and would be reported as leaked at exit of a full run.
TEST(ThreadSelfJoinTest, IsReportedWithThePlatformsCode)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a refused self-join leaves the thread unreclaimable under the thread sanitizer";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    // This check sits in its own block because a compiler without __has_feature could not parse
    // the call, even behind a defined() test on the same line.
    GTEST_SKIP() << "a refused self-join leaves the thread unreclaimable under the thread sanitizer";
#endif
#endif
    // Static: the detached thread still touches its record after the test has seen the reports.
    static SelfJoin s;
    ConsoleCapture console;
    s.thread.SetName("SelfJoiner");
    ASSERT_TRUE(s.thread.Run(&JoinSelf, &s));
    s.done.WaitForSignal();
    ASSERT_EQ(console.Lines().size(), 2u);
    EXPECT_EQ(console.Lines()[0].text.rfind("***Thread 'SelfJoiner' tried to join itself!***", 0), 0u) << console.Lines()[0].text;
    EXPECT_EQ(console.Lines()[1].text.rfind("Error joining threads: " + std::to_string(EDEADLK), 0), 0u) << console.Lines()[1].text;
    // The handle is cleared even though the join was refused, so the record no longer refers to
    // that thread.
    EXPECT_EQ(s.thread.m_Handle, 0u);
}

TEST(ThreadTest, SleepInterval)
{
    struct Case
    {
        double seconds;
        time_t sec;
        // Stays within 0 to 999999999 even for negative times, so the seconds round down: -0.5
        // becomes -1 s plus 500000000 ns. The fraction is cut to whole microseconds: 2.0000015
        // leaves 1.5 microseconds, which gives 1000 ns. In single precision 16777217.5 rounds to
        // 16777218, and the expected 16777217 requires that to be corrected.
        long nsec;
    } cases[] = {
        {1.5, 1, 500000000},
        {-0.5, -1, 500000000},
        {0.0, 0, 0},
        {0.25, 0, 250000000},
        {2.0000015, 2, 1000},
        {16777217.5, 16777217, 500000000}, // the single-precision whole part overshoots by one second
    };
    for (const Case& c : cases)
    {
        const timespec t = ThreadSleepInterval(c.seconds);
        EXPECT_EQ(t.tv_sec, c.sec) << c.seconds;
        EXPECT_EQ(t.tv_nsec, c.nsec) << c.seconds;
    }
    // A NaN must also end up with negative seconds, which the platform refuses like the sleep
    // below, so it cannot turn into a long wait.
    EXPECT_LT(ThreadSleepInterval(__builtin_nan("")).tv_sec, 0);
    ThreadSleep(-0.5); // refused by the platform: returns at once
    EXPECT_FALSE(PlatformFlagQuery());
}
