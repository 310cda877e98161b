#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Host/ManagedRuntime/Tests/TestClasses.h"

using namespace mr;
using TestGame::Creature;
using TestGame::Finalizable;

namespace
{
// Objects made on a thread that has ended are referenced from nowhere the collector scans.
template<class Fn>
void OnOtherThread(Fn fn)
{
    std::thread t(fn);
    t.join();
}

// Allocates out of line so that no pointer to the garbage lingers in the caller's frame.
[[gnu::noinline]] void MakeCreatures(int count, std::vector<GCHandle>& weak, std::vector<GCHandle>& strong)
{
    for (int i = 0; i < count; ++i)
    {
        Ref<Creature> c = New<Creature>(i);
        weak.push_back(NewWeakHandle(c.Get()));
        if (i % 8 == 0)
            strong.push_back(NewStrongHandle(c.Get()));
    }
}

// Scanning is conservative: a stale word anywhere may keep the odd object, so the checks are on the population.
[[gnu::noinline]] int CountCleared(const std::vector<GCHandle>& weak, bool skipRooted)
{
    int cleared = 0;
    for (size_t i = 0; i < weak.size(); ++i)
        if (!(skipRooted && i % 8 == 0) && GetHandleTarget(weak[i]) == nullptr)
            ++cleared;
    return cleared;
}

TEST(ManagedHeapTest, UnreachableObjectsAreCollectedAndWeakHandlesClear)
{
    if (!HeapCollects())
        GTEST_SKIP() << "this build never collects";
    // Under load stale words have kept a few dozen objects; a collector that clears nothing still fails.
    const int kCount = 512, kRooted = kCount / 8, kSlack = kCount / 8;
    std::vector<GCHandle> weak, strong;
    OnOtherThread([&] { MakeCreatures(kCount, weak, strong); });
    CollectGarbage();
    CollectGarbage();
    // Read on another thread too: a pointer left in this thread's registers or stack would keep its object.
    int cleared = 0;
    OnOtherThread([&] {
        for (size_t i = 0; i < weak.size(); i += 8)
        {
            System::Object* target = GetHandleTarget(weak[i]);
            ASSERT_NE(target, nullptr) << "a strong handle keeps its object";
            EXPECT_EQ(static_cast<Creature*>(target)->health, static_cast<int32_t>(i));
        }
        cleared = CountCleared(weak, true);
    });
    EXPECT_GE(cleared, kCount - kRooted - kSlack) << "weak handles outlived their objects";
    for (GCHandle h : strong)
        FreeHandle(h);
    CollectGarbage();
    CollectGarbage();
    OnOtherThread([&] { cleared = CountCleared(weak, false); });
    EXPECT_GE(cleared, kCount - kSlack) << "freeing the strong handles lets their objects go";
    for (GCHandle h : weak)
        FreeHandle(h);
}

TEST(ManagedHeapTest, FinalizersRunOnTheFinalizerThread)
{
    if (!HeapCollects())
        GTEST_SKIP() << "this build never collects";
    int32_t before = Finalizable::s_Finalized.load();
    OnOtherThread([] {
        for (int i = 0; i < 16; ++i)
            New<Finalizable>();
    });
    CollectGarbage();
    WaitForPendingFinalizers();
    // Scanning is conservative: a stale word left by whatever ran before may keep one or two alive.
    EXPECT_GE(Finalizable::s_Finalized.load() - before, 14);
    EXPECT_EQ(ClassOf<Creature>::Get()->finalize, nullptr) << "classes without a destructor are never finalized";
}

TEST(ManagedHeapTest, StoppedFinalizersWaitForResume)
{
    if (!HeapCollects())
        GTEST_SKIP() << "this build never collects";
    WaitForPendingFinalizers();
    StopFinalizers();
    int32_t before = Finalizable::s_Finalized.load();
    OnOtherThread([] {
        for (int i = 0; i < 16; ++i)
            New<Finalizable>();
    });
    CollectGarbage();
    WaitForPendingFinalizers(); // returns at once: nothing runs while stopped
    EXPECT_EQ(Finalizable::s_Finalized.load(), before) << "no finalizer runs once the runtime has shut down";
    ResumeFinalizers();
    WaitForPendingFinalizers();
    EXPECT_GE(Finalizable::s_Finalized.load() - before, 14) << "the queued finalizers run after a restart";
}

TEST(ManagedHeapTest, ASuppressedFinalizerNeverRuns)
{
    if (!HeapCollects())
        GTEST_SKIP() << "this build never collects";
    bool refused = false;
    try
    {
        System::GC::SuppressFinalize(nullptr);
    }
    catch (const ManagedException&)
    {
        refused = true;
    }
    EXPECT_TRUE(refused);
    // What an earlier test left for finalizing (kept until now by a stale word) is finalized before counting.
    CollectGarbage();
    WaitForPendingFinalizers();
    int32_t before = Finalizable::s_Finalized.load();
    OnOtherThread([] {
        for (int i = 0; i < 16; ++i)
            System::GC::SuppressFinalize(New<Finalizable>());
    });
    CollectGarbage();
    WaitForPendingFinalizers();
    EXPECT_EQ(Finalizable::s_Finalized.load(), before);
}

TEST(ManagedHeapTest, ObjectsReachableFromTheHeapSurvive)
{
    if (!HeapCollects())
        GTEST_SKIP() << "this build never collects";
    GCHandle root = 0, leaf = 0;
    OnOtherThread([&] {
        Ref<Creature> a = New<Creature>(1);
        a->friendOf = New<Creature>(2);
        a->title = Str("kept through a field");
        root = NewStrongHandle(a.Get());
        leaf = NewWeakHandle(a->friendOf.Get());
    });
    for (int i = 0; i < 3; ++i)
        CollectGarbage();
    ASSERT_NE(GetHandleTarget(leaf), nullptr);
    Creature* a = static_cast<Creature*>(GetHandleTarget(root));
    EXPECT_EQ(a->friendOf->health, 2);
    EXPECT_EQ(a->title->ToUtf8(), "kept through a field");
    FreeHandle(root);
    FreeHandle(leaf);
}

TEST(ManagedHeapTest, HandlesOfNullAndFreedHandles)
{
    EXPECT_EQ(NewStrongHandle(nullptr), 0u);
    EXPECT_EQ(GetHandleTarget(0), nullptr);
    Ref<Creature> c = New<Creature>();
    GCHandle weak = NewWeakHandle(c.Get());
    GCHandle strong = NewStrongHandle(c.Get());
    EXPECT_TRUE(IsWeakHandle(weak));
    EXPECT_FALSE(IsWeakHandle(strong));
    EXPECT_EQ(GetHandleTarget(weak), c.Get());
    FreeHandle(weak);
    FreeHandle(strong);
    EXPECT_EQ(GetHandleTarget(weak), nullptr);
    EXPECT_EQ(GetHandleTarget(strong), nullptr);
}

TEST(ManagedHeapTest, ThreadsAttachOnFirstUse)
{
    bool attachedBefore = true, attachedAfter = false;
    OnOtherThread([&] {
        attachedBefore = IsThreadRegistered();
        New<Creature>();
        attachedAfter = IsThreadRegistered();
    });
    EXPECT_FALSE(attachedBefore);
    EXPECT_TRUE(attachedAfter);
}
} // namespace
