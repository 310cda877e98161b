/*
 * Checks the order in which queued plug-in events run and when they leave the queue. Events are
 * queued from a plug-in thread or from inside a running event, and ProcessPluginEventQueue makes
 * one pass over them on the test's thread; each callback adds its name to s_Ran, which the tests
 * compare.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Runtime/Platform/Services/PluginEventQueue.h"

namespace
{
std::vector<std::string> s_Ran;

// An event that is done after a given number of runs.
struct CountedEvent
{
    const char* name;
    int runsUntilDone;
};
bool RunCounted(void* data)
{
    CountedEvent& event = *static_cast<CountedEvent*>(data);
    s_Ran.push_back(event.name);
    // True means done and takes the event off the queue. With runsUntilDone 2, the first run
    // leaves 1 and returns false, the second leaves 0 and returns true.
    return --event.runsUntilDone <= 0;
}

// Lives outside the test because the queue still holds its address after QueueAnother has
// returned.
CountedEvent s_Queued = {"queued from inside", 1};
bool QueueAnother(void*)
{
    s_Ran.push_back("queuer");
    QueuePluginEvent(&RunCounted, &s_Queued);
    return true;
}

class PluginEventQueueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The queue is shared by the tests, so each one has to leave it empty for the next.
        ASSERT_EQ(GetQueuedPluginEventCount(), 0u);
        s_Ran.clear();
    }
};

TEST_F(PluginEventQueueTest, EventsRunInOrderAndThoseNotDoneRunAgainAheadOfLaterOnes)
{
    CountedEvent once = {"once", 1}, twice = {"twice", 2}, later = {"later", 1};
    std::thread plugin([&] {
        QueuePluginEvent(&RunCounted, &once);
        QueuePluginEvent(&RunCounted, &twice);
        QueuePluginEvent(nullptr, nullptr); // nothing to run: not queued
    });
    plugin.join();
    EXPECT_EQ(GetQueuedPluginEventCount(), 2u);
    EXPECT_TRUE(s_Ran.empty()) << "queueing runs nothing";

    ProcessPluginEventQueue();
    EXPECT_EQ(s_Ran, (std::vector<std::string>{"once", "twice"}));
    EXPECT_EQ(GetQueuedPluginEventCount(), 1u);

    QueuePluginEvent(&RunCounted, &later);
    s_Ran.clear();
    ProcessPluginEventQueue();
    EXPECT_EQ(s_Ran, (std::vector<std::string>{"twice", "later"}));
    EXPECT_EQ(GetQueuedPluginEventCount(), 0u);
    s_Ran.clear();
    ProcessPluginEventQueue();
    EXPECT_TRUE(s_Ran.empty());
}

TEST_F(PluginEventQueueTest, AnEventQueuedByARunningEventWaitsForTheNextPass)
{
    QueuePluginEvent(&QueueAnother, nullptr);
    ProcessPluginEventQueue();
    EXPECT_EQ(s_Ran, (std::vector<std::string>{"queuer"}));
    EXPECT_EQ(GetQueuedPluginEventCount(), 1u);
    ProcessPluginEventQueue();
    EXPECT_EQ(s_Ran, (std::vector<std::string>{"queuer", "queued from inside"}));
    EXPECT_EQ(GetQueuedPluginEventCount(), 0u);
}
} // namespace
