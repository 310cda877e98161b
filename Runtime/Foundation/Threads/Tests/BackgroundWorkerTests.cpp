/*
 * Checks that callbacks handed in by background jobs run in order on the thread that drains them,
 * and that work is refused once the worker is destroyed. Jobs run ProduceCallbacks, which enqueues
 * Deliver with pointers to Handed items; a drain on the test's thread then appends their values to
 * a Delivery. The items must neither move nor die before that drain. The last test covers a
 * background job that depends on work of another queue.
 */
#include "Runtime/Foundation/Threads/BackgroundWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <pthread.h>
#include <string>
#include <vector>

#include "Runtime/Foundation/Logging/Tests/ConsoleCapture.h"

namespace
{
struct Delivery
{
    std::vector<int> order; // main thread only
    bool allOnCaller = true;
    // Taken at construction, so the Delivery must be made on the thread that will drain.
    pthread_t caller = pthread_self();
};

struct Handed
{
    Delivery* delivery;
    int value;
};

void Deliver(void* userData)
{
    Handed* handed = static_cast<Handed*>(userData);
    handed->delivery->order.push_back(handed->value);
    handed->delivery->allOnCaller &= pthread_equal(pthread_self(), handed->delivery->caller) != 0;
}

struct Producer
{
    std::vector<Handed> items;
    // A plain bool written by the job, so a test reads it after syncing the job's fence.
    bool allEnqueued = true;
};

void ProduceCallbacks(void* userData)
{
    Producer* producer = static_cast<Producer*>(userData);
    // By reference, because the address of the stored element is what gets enqueued; a loop copy
    // would be gone by the drain.
    for (Handed& h : producer->items)
        producer->allEnqueued &= BackgroundWorkerEnqueueCallback(&Deliver, &h);
}

struct BackgroundWorkerFixture : ::testing::Test
{
    void SetUp() override { ASSERT_NE(CreateBackgroundWorker(), nullptr); }
    // The shutdown test has destroyed the worker already, so this call may find none.
    void TearDown() override { DestroyBackgroundWorker(); }
};

int s_Reenqueued = 0;
void EnqueueAgain(void*)
{
    ++s_Reenqueued;
    BackgroundWorkerEnqueueCallback(&EnqueueAgain, nullptr);
}
} // namespace

using BackgroundWorkerConcurrentTest = BackgroundWorkerFixture;

TEST_F(BackgroundWorkerConcurrentTest, CallbacksRunOnTheMainThreadAtTheNextDrainInEnqueueOrder)
{
    EXPECT_EQ(CreateBackgroundWorker(), GetBackgroundWorker()); // one instance
    Delivery delivery;
    Producer producer;
    for (int i = 0; i < 10; ++i)
        producer.items.push_back({&delivery, i});
    JobCompletionFence fence = BackgroundWorkerScheduleJob(&ProduceCallbacks, &producer);
    ASSERT_NE(fence.group, nullptr);
    SyncFence(fence);
    EXPECT_TRUE(producer.allEnqueued);
    EXPECT_TRUE(delivery.order.empty()); // nothing runs before the drain

    EXPECT_EQ(BackgroundWorkerDrainCallbacks(), 10);
    EXPECT_EQ(delivery.order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_TRUE(delivery.allOnCaller);
    EXPECT_EQ(BackgroundWorkerDrainCallbacks(), 0);

    // A callback that hands in another does not hold the drain: it runs once per drain.
    s_Reenqueued = 0;
    ASSERT_TRUE(BackgroundWorkerEnqueueCallback(&EnqueueAgain, nullptr));
    // Each drain runs the callback queued before it and leaves the new one, so two drains count 2
    // and a third callback is still queued at TearDown.
    EXPECT_EQ(BackgroundWorkerDrainCallbacks(), 1);
    EXPECT_EQ(BackgroundWorkerDrainCallbacks(), 1);
    EXPECT_EQ(s_Reenqueued, 2);
}

TEST_F(BackgroundWorkerConcurrentTest, ShutdownDropsUndrainedCallbacksAndRefusesLaterWork)
{
    Delivery delivery;
    Handed handed[2] = {{&delivery, 1}, {&delivery, 2}};
    ASSERT_TRUE(BackgroundWorkerEnqueueCallback(&Deliver, &handed[0]));
    ASSERT_TRUE(BackgroundWorkerEnqueueCallback(&Deliver, &handed[1]));

    ConsoleCapture capture;
    DestroyBackgroundWorker();
    EXPECT_EQ(GetBackgroundWorker(), nullptr);
    EXPECT_NE(capture.Text().find("2 background callbacks were never run"), std::string::npos);
    EXPECT_TRUE(delivery.order.empty());

    capture.Clear();
    EXPECT_FALSE(BackgroundWorkerEnqueueCallback(&Deliver, &handed[0]));
    // ProduceCallbacks would dereference the null user data, so this also relies on a refused job
    // not being run.
    EXPECT_EQ(BackgroundWorkerScheduleJob(&ProduceCallbacks, nullptr).group, nullptr);
    EXPECT_EQ(BackgroundWorkerDrainCallbacks(), 0);
    // One line for the refused callback and one for the refused job; draining without a worker
    // reports nothing.
    ASSERT_EQ(capture.Lines().size(), 2u);
    EXPECT_NE(capture.Lines()[0].text.find("the callback was refused"), std::string::npos);
    EXPECT_NE(capture.Lines()[1].text.find("the background job was refused"), std::string::npos);
    EXPECT_EQ(GetJobPoolStatistics().liveQueues, 0);
}

TEST_F(BackgroundWorkerConcurrentTest, StressProducersWhileTheMainThreadDrains)
{
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 300;
    Delivery delivery;
    // Sized up front, and each item list is filled before its job is scheduled: the jobs hold
    // pointers into both vectors.
    std::vector<Producer> producers(kProducers);
    std::vector<JobCompletionFence> fences;
    for (int p = 0; p < kProducers; ++p)
    {
        for (int i = 0; i < kPerProducer; ++i)
            producers[static_cast<size_t>(p)].items.push_back({&delivery, p * kPerProducer + i});
        fences.push_back(BackgroundWorkerScheduleJob(&ProduceCallbacks, &producers[static_cast<size_t>(p)]));
    }
    // Drain as a frame would while the producers run; the fences say when they are all in.
    bool running = true;
    while (running)
    {
        BackgroundWorkerDrainCallbacks();
        // The fences are read after the drain, so callbacks enqueued between the two can remain
        // when the loop ends; the drain after the syncs collects them.
        running = false;
        for (const JobCompletionFence& f : fences)
            running |= !IsFenceDone(f);
    }
    for (JobCompletionFence& f : fences)
        SyncFence(f);
    BackgroundWorkerDrainCallbacks();

    ASSERT_EQ(delivery.order.size(), static_cast<size_t>(kProducers * kPerProducer));
    std::vector<int> next(kProducers, 0);
    for (int value : delivery.order)
    {
        // Producers may interleave, but the values of each must come in order. Value 605 is item 5
        // of producer 2, since 605 / 300 = 2 and 605 % 300 = 5.
        const int p = value / kPerProducer;
        ASSERT_EQ(value % kPerProducer, next[static_cast<size_t>(p)]) << "producer " << p;
        ++next[static_cast<size_t>(p)];
    }
    EXPECT_TRUE(delivery.allOnCaller);
    for (const Producer& p : producers)
        EXPECT_TRUE(p.allEnqueued);
}

namespace
{
struct CrossQueueOrder
{
    std::atomic<int> globalJobs{0};
    // -1 tells a job that did not run from one that ran too early, which would see 0 to 3.
    int seenByBackground = -1;
};

void GlobalPart(void* userData, uint32_t)
{
    static_cast<CrossQueueOrder*>(userData)->globalJobs.fetch_add(1);
}

void BackgroundPart(void* userData)
{
    CrossQueueOrder* order = static_cast<CrossQueueOrder*>(userData);
    order->seenByBackground = order->globalJobs.load();
}
} // namespace

TEST_F(BackgroundWorkerConcurrentTest, BackgroundJobWaitsForWorkOfAnotherQueueAndStoppingRunsItOut)
{
    JobQueue* other = CreateJobQueue("Other", "Other Worker", 2);
    CrossQueueOrder order;
    JobCompletionFence globalFence = {nullptr, 0};
    JobCompletionFence backgroundFence = {nullptr, 0};
    {
        // Held back in a dispatcher: the background job's dependency walk has to release it.
        JobBatchDispatcher dispatcher;
        JobBatchDispatcherConstructOnQueue(dispatcher, other, 0, kJobBatchNeverKick);
        ASSERT_TRUE(JobBatchDispatcherScheduleJobForEach(dispatcher, globalFence, &GlobalPart, &order, 4, nullptr, {nullptr, 0}));
        backgroundFence = BackgroundWorkerScheduleJob(&BackgroundPart, &order, globalFence);
        ASSERT_NE(backgroundFence.group, nullptr);
        // Stopping the background threads once idle still completes the job, on them or on this thread.
        JobQueueShutdown(GetBackgroundWorker()->queue, kJobQueueStopWhenIdle);
        EXPECT_TRUE(IsFenceDone(backgroundFence));
        EXPECT_TRUE(IsFenceDone(globalFence));
    }
    EXPECT_EQ(order.seenByBackground, 4);
    // Destroyed after the dispatcher's scope has closed, since the dispatcher was constructed on
    // this queue.
    JobQueueDestroy(other);
}
