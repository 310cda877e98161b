/*
 * Drives the run loop, its timers and display links, notifications and autorelease pools, mostly
 * on a virtual clock, so that expected times are exact numbers and no test sleeps. Tests queue
 * work that records into locals, run the loop until a condition holds, then compare what was
 * recorded with a fixed order or time. The clock and the main loop are shared by the process, so
 * the fixture resets the mode and empties the loop around each test. The notification and pool
 * tests make their own objects and use no fixture.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Host/Platform/AutoreleasePool.h"
#include "Host/Platform/DisplayLink.h"
#include "Host/Platform/HostClock.h"
#include "Host/Platform/NotificationCenter.h"
#include "Host/Platform/RunLoop.h"

using namespace host;

namespace
{
class VirtualClockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        HostClock::Get().SetMode(ClockMode::Virtual);
        RunLoop::Main().RemoveAll();
    }
    void TearDown() override { RunLoop::Main().RemoveAll(); }
};
} // namespace

TEST_F(VirtualClockTest, RefreshesAreExactAndOneSecondIsSixty)
{
    HostClock& clock = HostClock::Get();
    // The absolute times in these tests count from zero, which setting the virtual mode in SetUp
    // has to restore.
    EXPECT_EQ(clock.MonotonicNanoseconds(), 0u);
    for (int i = 1; i <= 120; ++i)
    {
        clock.AdvanceOneRefresh();
        ASSERT_EQ(clock.RefreshIndex(), static_cast<uint64_t>(i));
    }
    // 120 refreshes at 60 a second are exactly two seconds. Adding a rounded period of 16666667 ns
    // each time would give 2000000040, so the clock has to work from the refresh index or carry
    // the remainder.
    EXPECT_EQ(clock.MonotonicNanoseconds(), 2000000000u);
    EXPECT_DOUBLE_EQ(clock.TimeSinceStartup(), 2.0);
    // Never backwards.
    clock.AdvanceTo(5);
    // The target of 5 ns is already past, so the clock stays where it was.
    EXPECT_EQ(clock.MonotonicNanoseconds(), 2000000000u);
}

TEST_F(VirtualClockTest, DelayedCallsRunAfterTheCurrentPassInTimeOrder)
{
    RunLoop& loop = RunLoop::Main();
    std::vector<std::string> order;
    loop.PerformBlock([&] {
        // Queued from inside a running block: even with no delay it must wait until the block has
        // returned, so "block" is recorded before "zero".
        loop.PerformAfterDelay(0.0, [&] { order.push_back("zero"); });
        order.push_back("block");
    });
    loop.PerformAfterDelay(0.5, [&] { order.push_back("half"); });
    loop.PerformAfterDelay(0.25, [&] { order.push_back("quarter"); });
    uint64_t cancelled = loop.PerformAfterDelay(0.1, [&] { order.push_back("cancelled"); });
    // The id is good for one cancellation. The second attempt finds nothing pending and says so.
    EXPECT_TRUE(loop.CancelPerform(cancelled));
    EXPECT_FALSE(loop.CancelPerform(cancelled));

    // Four entries, not five: the cancelled call must never add its own.
    ASSERT_TRUE(loop.RunUntil([&] { return order.size() == 4; }));
    EXPECT_EQ(order, (std::vector<std::string>{"block", "zero", "quarter", "half"}));
    // The idle passes moved the virtual clock straight to each due time.
    EXPECT_EQ(HostClock::Get().MonotonicNanoseconds(), 500000000u);
    // UINT64_MAX is the answer when nothing is pending.
    EXPECT_EQ(loop.NextFireTime(), UINT64_MAX);
}

TEST_F(VirtualClockTest, RepeatingTimerKeepsItsScheduleAndStopsWhenInvalidated)
{
    RunLoop& loop = RunLoop::Main();
    std::vector<uint64_t> fired;
    auto timer = loop.ScheduleTimer(0.1, true, [&](Timer& t) {
        fired.push_back(HostMonotonicNanoseconds());
        // The timer ends itself from its own callback, so the loop must cope with an invalidation
        // while it is firing.
        if (fired.size() == 3)
            t.Invalidate();
    });
    loop.RunUntil([&] { return !timer->IsValid(); });
    EXPECT_EQ(fired, (std::vector<uint64_t>{100000000, 200000000, 300000000}));

    // Missed fires are skipped, not stacked.
    int count = 0;
    // Scheduled at 300 ms, so it is due at 400, 500, 600 and 700. The advance to 650 ms passes
    // three due times, yet one pass calls back once, and the next fire is 700, still on the
    // original schedule rather than 100 ms after the late one.
    auto late = loop.ScheduleTimer(0.1, true, [&](Timer&) { ++count; });
    HostClock::Get().AdvanceBy(350000000);
    loop.RunOnce(kRunLoopDefaultMode, false);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(late->NextFireTime(), 300000000u + 400000000u);
    late->Invalidate();
}

TEST_F(VirtualClockTest, ItemsRunOnlyInTheirModes)
{
    RunLoop& loop = RunLoop::Main();
    int defaultOnly = 0, common = 0;
    loop.PerformAfterDelay(0.0, [&] { ++defaultOnly; }, kRunLoopDefaultMode);
    loop.PerformAfterDelay(0.0, [&] { ++common; }, kRunLoopCommonModes);
    // The tracking pass takes the common-modes item and leaves the default one queued. That one is
    // not lost: the next default pass runs it.
    loop.RunOnce(kRunLoopTrackingMode, false);
    EXPECT_EQ(defaultOnly, 0);
    EXPECT_EQ(common, 1);
    loop.RunOnce(kRunLoopDefaultMode, false);
    EXPECT_EQ(defaultOnly, 1);
}

TEST_F(VirtualClockTest, AcceptInputHandlesOnlyWaitingInput)
{
    RunLoop& loop = RunLoop::Main();
    int input = 0, blocks = 0;
    loop.PostInputEvent([&] { ++input; });
    loop.PerformBlock([&] { ++blocks; });
    EXPECT_TRUE(loop.AcceptInput());
    EXPECT_FALSE(loop.AcceptInput());
    EXPECT_EQ(input, 1);
    // The block is still queued here. TearDown empties the loop, so it never runs against locals
    // that are gone.
    EXPECT_EQ(blocks, 0);
}

TEST_F(VirtualClockTest, ConcurrentBlocksFromOtherThreadsAllArriveInOrderPerThread)
{
    RunLoop& loop = RunLoop::Main();
    constexpr int kThreads = 4, kPerThread = 500;
    // Sized before the threads start and written only by blocks, which run on the looping thread,
    // so it needs no lock. What the four threads contend for is PerformBlock itself.
    std::vector<std::vector<int>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                loop.PerformBlock([&, t, i] { seen[t].push_back(i); });
        });
    ASSERT_TRUE(loop.RunUntil([&] {
        size_t total = 0;
        for (auto& s : seen)
            total += s.size();
        return total == kThreads * kPerThread;
    }));
    for (auto& thread : threads)
        thread.join();
    // Only the order within one thread is promised; how the threads interleave is left open.
    for (auto& s : seen)
        for (int i = 0; i < kPerThread; ++i)
            ASSERT_EQ(s[i], i);
}

TEST_F(VirtualClockTest, ConcurrentStopEndsRun)
{
    RunLoop& loop = RunLoop::Main();
    std::atomic<bool> started{false};
    // The flag is set by a block, so once the other thread sees it, Run is known to be under way
    // and Stop ends a live run rather than one yet to begin.
    loop.PerformBlock([&] { started = true; });
    std::thread stopper([&] {
        while (!started)
            std::this_thread::yield();
        loop.Stop();
    });
    loop.Run();
    stopper.join();
    EXPECT_TRUE(started);
}

TEST_F(VirtualClockTest, DisplayLinkFiresEveryIntervalOnVirtualTicks)
{
    RunLoop& loop = RunLoop::Main();
    std::vector<uint64_t> refreshes;
    auto link = DisplayLink::Create([&](DisplayLink& l) {
        refreshes.push_back(HostClock::Get().RefreshIndex());
        EXPECT_DOUBLE_EQ(l.Timestamp(), HostClock::Get().TimeSinceStartup());
    });
    link->SetFrameInterval(2);
    link->AddToRunLoop(loop, kRunLoopCommonModes);
    loop.RunUntil([&] { return refreshes.size() == 4; });
    // The first fire is at the very next refresh, and the interval of 2 counts from there.
    EXPECT_EQ(refreshes, (std::vector<uint64_t>{1, 3, 5, 7}));

    // Interval change takes effect from the last fire.
    link->SetFrameInterval(1);
    loop.RunUntil([&] { return refreshes.size() == 6; });
    // The last fire was at 7, so an interval of 1 makes 8 the next.
    EXPECT_EQ(refreshes[4], 8u);
    EXPECT_EQ(refreshes[5], 9u);

    // Paused: no callbacks while time passes; resumed: the next refresh after now.
    link->SetPaused(true);
    HostClock::Get().AdvanceBy(1000000000);
    loop.RunOnce(kRunLoopDefaultMode, false);
    EXPECT_EQ(refreshes.size(), 6u);
    link->SetPaused(false);
    loop.RunUntil([&] { return refreshes.size() == 7; });
    // Refresh 9 is at 150 ms; one more second makes 1150 ms, which is refresh 69. The first
    // callback after resuming is therefore 70, with none made up for the pause.
    EXPECT_EQ(refreshes[6], 70u);

    link->SetFrameInterval(0); // reported, taken as 1
    EXPECT_EQ(link->FrameInterval(), 1);
    link->Invalidate();
    // Invalidating also takes the link off the loop's schedule, so nothing is left to wake for.
    EXPECT_EQ(loop.NextFireTime(), UINT64_MAX);
}

TEST_F(VirtualClockTest, DisplayLinkPausedInsideItsCallbackDoesNotStack)
{
    RunLoop& loop = RunLoop::Main();
    std::shared_ptr<DisplayLink> link;
    int frames = 0;
    link = DisplayLink::Create([&](DisplayLink& l) {
        l.SetPaused(true);
        // A frame that takes five refreshes.
        HostClock::Get().AdvanceBy(5 * 16666667);
        ++frames;
        l.SetPaused(false);
    });
    link->AddToRunLoop(loop, kRunLoopDefaultMode);
    loop.RunUntil([&] { return frames == 3; });
    EXPECT_EQ(frames, 3);
    // The link resumes with five refreshes already gone by. Three frames for three callbacks shows
    // that these were dropped and not delivered late.
    EXPECT_EQ(link->CallbackCount(), 3u);
    link->Invalidate();
}

TEST(NotificationCenterTest, DeliversByNameAndObjectInOrderAndSurvivesChangesDuringPost)
{
    NotificationCenter center;
    int sender = 0, other = 0;
    std::vector<std::string> calls;
    int a = 0, b = 0, c = 0;
    // A null object matches any sender, and the observer's address serves only as its identity.
    // This callback changes the list while it is being delivered: b loses both its registrations
    // and c gains one.
    center.AddObserver(&a, "N", nullptr, [&](const Notification& n) {
        calls.push_back("a:" + n.userInfo.Find("k")->String());
        center.RemoveObserver(&b);
        center.AddObserver(&c, "N", nullptr, [&](const Notification&) { calls.push_back("c"); });
    });
    center.AddObserver(&b, "N", nullptr, [&](const Notification&) { calls.push_back("b"); });
    center.AddObserver(&b, "N", &sender, [&](const Notification&) { calls.push_back("b-sender"); });
    center.AddObserver(&a, "M", &sender, [&](const Notification&) { calls.push_back("m"); });

    Dictionary info;
    info.Set("k", "v");
    center.Post("N", &other, info);
    // Within the same post, b is already removed and is not called, and c was added too late to be
    // called.
    EXPECT_EQ(calls, (std::vector<std::string>{"a:v"}));
    calls.clear();
    center.Post("M", &other);
    center.Post("M", &sender);
    center.Post("N", &sender, info);
    // "M" from the other sender matches nobody. The last post calls a, which registers c a second
    // time, but only the c from the first post runs.
    EXPECT_EQ(calls, (std::vector<std::string>{"m", "a:v", "c"}));

    // Removes a from "N" alone; its registration for "M" stays, as the last count shows.
    center.RemoveObserver(&a, "N");
    EXPECT_EQ(center.ObserverCount("N"), 2u); // both c registrations
    EXPECT_EQ(center.ObserverCount("M"), 1u);
}

// What a run-loop pass autoreleases is given up as the pass ends, inner pools first; a thread without a
// pool gives it up at once.
TEST(AutoreleasePoolTest, PoolsGiveUpWhatTheyHoldWhenTheyEnd)
{
    struct Tag
    {
        std::vector<int>* released;
        int id;
    };
    // The pool hands back just an untyped pointer, so each tag carries the list to record in as
    // well as its id.
    auto release = [](void* tag) { static_cast<Tag*>(tag)->released->push_back(static_cast<Tag*>(tag)->id); };
    std::vector<int> released;
    Tag first{&released, 1}, second{&released, 2}, alone{&released, 3};
    RunLoop loop;
    loop.PerformBlock([&] {
        AutoreleasePoolAdd(&first, release);
        {
            AutoreleasePoolScope inner;
            AutoreleasePoolAdd(&second, release);
        }
        // The inner scope has ended and released 2, while 1 is still held by the pool of the
        // running pass.
        EXPECT_EQ(released, std::vector<int>{2});
    });
    loop.RunOnce(kRunLoopDefaultMode, false);
    EXPECT_EQ(released, (std::vector<int>{2, 1}));
    EXPECT_EQ(AutoreleasePoolDepth(), 0);
    AutoreleasePoolAdd(&alone, release);
    EXPECT_EQ(released, (std::vector<int>{2, 1, 3}));
}
