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

TEST(ManagedHeapTest, UnreachableObjectsAreCollectedAndWeakHandlesClear)
{
    if (!HeapCollects())
        GTEST_SKIP() << "this build never collects";
    std::vector<GCHandle> weak, strong;
    OnOtherThread([&] {
        for (int i = 0; i < 64; ++i)
        {
            Ref<Creature> c = New<Creature>(i);
            weak.push_back(NewWeakHandle(c.Get()));
            if (i % 8 == 0)
                strong.push_back(NewStrongHandle(c.Get()));
        }
    });
    CollectGarbage();
    // Read the survivors on another thread too: a pointer left in this thread's registers or stack would
    // keep its object alive for the next collection.
    OnOtherThread([&] {
        for (size_t i = 0; i < weak.size(); ++i)
        {
            System::Object* target = GetHandleTarget(weak[i]);
            if (i % 8 == 0)
            {
                ASSERT_NE(target, nullptr) << "a strong handle keeps its object";
                EXPECT_EQ(static_cast<Creature*>(target)->health, static_cast<int32_t>(i));
            }
            else
                EXPECT_EQ(target, nullptr) << "weak handle " << i << " outlived its object";
        }
    });
    for (GCHandle h : strong)
        FreeHandle(h);
    CollectGarbage();
    for (GCHandle h : weak)
        EXPECT_EQ(GetHandleTarget(h), nullptr);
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
    EXPECT_EQ(Finalizable::s_Finalized.load() - before, 16);
    EXPECT_EQ(ClassOf<Creature>::Get()->finalize, nullptr) << "classes without a destructor are never finalized";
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
