// Coroutines waiting on what they yield: a nested enumerator, another coroutine's handle and an
// asynchronous operation, stepped frame by frame through the delayed-call queue.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "Host/ManagedRuntime/InternalCalls.h"
#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Managed/Engine/Core/StackTraces.h"
#include "Runtime/Objects/Async/AsyncOperation.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/DelayedCallManager.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Loading/CloneObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/ScriptingBridge/Coroutine.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace CoroutineScripts
{
using mr::Ref;
using System::Collections::IEnumerator;

class Waiter : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Waiter, OrvixEngine::MonoBehaviour)
    static inline std::string s_Trace;
    static inline int32_t s_Constructed = 0;
    void ctor()
    {
        Super::ctor();
        ++s_Constructed;
    }
    static inline Ref<System::Object> s_Yield;

    Ref<IEnumerator> Inner(int32_t tag)
    {
        s_Trace += "i" + std::to_string(tag) + "a ";
        co_yield nullptr;
        s_Trace += "i" + std::to_string(tag) + "b ";
    }
    // Yields an enumerator: the inner one runs as a nested coroutine and the outer waits for its end.
    Ref<IEnumerator> Outer()
    {
        s_Trace += "o1 ";
        co_yield Inner(1);
        s_Trace += "o2 ";
    }
    // Yields whatever the test put in s_Yield (a Coroutine handle, an operation's wrapper).
    Ref<IEnumerator> YieldGiven(int32_t tag)
    {
        s_Trace += "y" + std::to_string(tag) + "a ";
        co_yield s_Yield;
        s_Trace += "y" + std::to_string(tag) + "b ";
    }
    // A message receiver that is a coroutine.
    Ref<IEnumerator> Ring()
    {
        s_Trace += "r1 ";
        co_yield nullptr;
        s_Trace += "r2 ";
    }
    void Tick() { s_Trace += "base "; }
    // Mixes the next frame, waits of seconds and a nested enumerator.
    Ref<IEnumerator> NullThenNoWait()
    {
        s_Trace += "a1 ";
        co_yield nullptr;
        s_Trace += "a2 ";
        co_yield OrvixEngine::WaitForSeconds::New(0.0f);
        s_Trace += "a3 ";
        co_yield nullptr;
        s_Trace += "a4 ";
    }
    Ref<IEnumerator> SecondThenNull()
    {
        s_Trace += "b1 ";
        co_yield OrvixEngine::WaitForSeconds::New(1.0f);
        s_Trace += "b2 ";
        co_yield nullptr;
        s_Trace += "b3 ";
    }
    Ref<IEnumerator> NestedThenNull()
    {
        s_Trace += "c1 ";
        co_yield Inner(5);
        s_Trace += "c2 ";
        co_yield nullptr;
        s_Trace += "c3 ";
    }
    // Notes the stack each step sees, and raises in its third step.
    static inline std::vector<std::string> s_Stacks;
    Ref<IEnumerator> Traced()
    {
        s_Stacks.push_back(OrvixEngine::StackTraceUtility::ExtractStackTrace()->ToUtf8());
        co_yield nullptr;
        s_Stacks.push_back(OrvixEngine::StackTraceUtility::ExtractStackTrace()->ToUtf8());
        co_yield nullptr;
        s_Trace += "t3 ";
        Fail();
        s_Trace += "t4 ";
    }
    // Stop their own coroutine (s_Yield holds its handle) or destroy their behaviour in their second step.
    Ref<IEnumerator> StopsItself()
    {
        s_Trace += "s1 ";
        co_yield nullptr;
        s_Trace += "s2 ";
        StopCoroutine(Ref<OrvixEngine::Coroutine>(static_cast<OrvixEngine::Coroutine*>(s_Yield.Get())));
        co_yield nullptr;
        s_Trace += "s3 ";
    }
    // Waits for the operation in s_Yield, then a frame at a time.
    Ref<IEnumerator> OperationThenFrames()
    {
        s_Trace += "p1 ";
        co_yield s_Yield;
        for (;;)
        {
            s_Trace += "p ";
            co_yield nullptr;
        }
    }
    Ref<IEnumerator> DestroysItself()
    {
        s_Trace += "d1 ";
        co_yield nullptr;
        s_Trace += "d2 ";
        OrvixEngine::Object::DestroyImmediate(this);
        co_yield nullptr;
        s_Trace += "d3 ";
    }
    // A frame at a time for ever.
    Ref<IEnumerator> Frames(int32_t tag)
    {
        for (;;)
        {
            s_Trace += "f" + std::to_string(tag) + " ";
            co_yield nullptr;
        }
    }
    // A frame at a time; its third step stops the coroutines whose handles s_Stopped holds.
    static inline std::vector<Ref<System::Object>> s_Stopped;
    Ref<IEnumerator> StopsOthers()
    {
        for (int32_t step = 1;; ++step)
        {
            s_Trace += "s" + std::to_string(step) + " ";
            if (step == 3)
                for (const Ref<System::Object>& handle : s_Stopped)
                    StopCoroutine(Ref<OrvixEngine::Coroutine>(static_cast<OrvixEngine::Coroutine*>(handle.Get())));
            co_yield nullptr;
        }
    }
    static void Fail()
    {
        MR_FRAME();
        mr::Throw<System::InvalidOperationException>("third step");
    }
};
MR_DESCRIBE(Waiter, "TestScripts.dll", "CoroutineScripts")
{
    MR_CTOR();
    MR_METHOD(Inner);
    MR_METHOD(Outer);
    MR_METHOD(YieldGiven);
    MR_METHOD(Ring);
    MR_METHOD(Tick);
    MR_METHOD(Traced);
    MR_METHOD(NullThenNoWait);
    MR_METHOD(SecondThenNull);
    MR_METHOD(NestedThenNull);
    MR_METHOD(Fail);
    MR_METHOD(StopsItself);
    MR_METHOD(DestroysItself);
    MR_METHOD(OperationThenFrames);
    MR_METHOD(Frames);
    MR_METHOD(StopsOthers);
}

// Invoke takes the nearest parameterless method of the name, not an overload that needs an argument.
class Ticker : public Waiter
{
    MR_CLASS(Ticker, Waiter)
    void Tick(int32_t) { s_Trace += "derived "; }
};
MR_DESCRIBE(Ticker, "TestScripts.dll", "CoroutineScripts")
{
    MR_CTOR();
    MR_METHOD(Tick);
}
} // namespace CoroutineScripts

namespace
{
using CoroutineScripts::Waiter;

int32_t s_Frame = 0;
double FrameTime() { return s_Frame; }
int32_t FrameCount() { return s_Frame; }
const DelayedCallTimeSource kFrames = {&FrameTime, &FrameTime, &FrameTime, &FrameCount};

class PendingOperation : public AsyncOperation
{
public:
    explicit PendingOperation(MemoryLabel label) : AsyncOperation(label) {}
    bool IsDone() override { return done; }
    float GetProgress() override { return done ? 1.0f : 0.0f; }
    bool done = false;
};

class CoroutineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetWorldPlayingFlag(true);
        s_Frame = 0;
        SetDelayedCallTimeSource(&kFrames);
        if (GetDelayedCallManager() == nullptr)
            SetGameManager(kDelayedCallManagerSlot, m_Calls = ObjectProduce<DelayedCallManager>());
        static const char* const kTransformOnly[] = {"Transform", nullptr};
        m_GameObject = CreateGameObjectWithComponents("Coroutines", kTransformOnly);
        auto add = mr::InternalCallAs<ScriptingObjectPtr (*)(ScriptingObjectPtr, ScriptingSystemTypeObjectPtr)>(mr::FindInternalCall("OrvixEngine.GameObject::Internal_AddComponentWithType"));
        m_Script = static_cast<Waiter*>(add(ScriptingObjectForNative(m_GameObject), CoroutineScripts::Ticker::StaticClass()->GetTypeObject()));
        ASSERT_NE(m_Script, nullptr);
        Waiter::s_Trace.clear();
        Waiter::s_Yield = nullptr;
    }
    void TearDown() override
    {
        DestroyObjectChecked(m_GameObject, true);
        Waiter::s_Yield = nullptr;
        Waiter::s_Stopped.clear();
        if (m_Calls)
        {
            SetGameManager(kDelayedCallManagerSlot, nullptr);
            DestroyObjectAndFree(m_Calls);
        }
        SetDelayedCallTimeSource(nullptr);
        SetWorldPlayingFlag(false);
    }
    ScriptingObjectPtr Start(const mr::Ref<System::Collections::IEnumerator>& routine)
    {
        auto start = mr::InternalCallAs<ScriptingObjectPtr (*)(ScriptingObjectPtr, void*)>(mr::FindInternalCall("OrvixEngine.MonoBehaviour::StartCoroutine_Auto_Internal"));
        return start(m_Script, routine.Get());
    }
    // One frame's pass after the Update calls.
    void Frame()
    {
        ++s_Frame;
        GetDelayedCallManager()->Update(kRunDynamicFrameRate | kWaitForNextFrame);
    }

    DelayedCallManager* m_Calls = nullptr;
    GameObject* m_GameObject = nullptr;
    Waiter* m_Script = nullptr;
};

TEST_F(CoroutineTest, AYieldedEnumeratorRunsNestedAndTheOuterResumesAfterItsLastStep)
{
    ASSERT_NE(Start(m_Script->Outer()), nullptr);
    EXPECT_EQ(Waiter::s_Trace, "o1 i1a ");
    Frame();
    EXPECT_EQ(Waiter::s_Trace, "o1 i1a i1b o2 "); // in the same pass as the inner one's end
    Frame();
    EXPECT_EQ(Waiter::s_Trace, "o1 i1a i1b o2 ");
}

TEST_F(CoroutineTest, StoppingTheOuterByItsEnumeratorCancelsTheNestedOne)
{
    mr::Ref<System::Collections::IEnumerator> outer = m_Script->Outer();
    Start(outer);
    auto stop = mr::InternalCallAs<void (*)(ScriptingObjectPtr, void*)>(mr::FindInternalCall("OrvixEngine.MonoBehaviour::StopCoroutineViaEnumerator_Auto"));
    stop(m_Script, outer.Get());
    Frame();
    Frame();
    EXPECT_EQ(Waiter::s_Trace, "o1 i1a ");
}

TEST_F(CoroutineTest, YieldingAnotherCoroutineWaitsForItOnceAndASecondWaiterIsRefused)
{
    LogCapture log;
    ScriptingObjectPtr inner = Start(m_Script->Inner(7));
    ASSERT_NE(inner, nullptr);
    Waiter::s_Yield = mr::Ref<System::Object>(static_cast<System::Object*>(inner));
    Start(m_Script->YieldGiven(1));
    Start(m_Script->YieldGiven(2));
    EXPECT_TRUE(log.Has("Another coroutine is already waiting for this coroutine!\nCurrently only one coroutine can wait for another coroutine!"));
    Frame();
    EXPECT_EQ(Waiter::s_Trace, "i7a y1a y2a i7b y1b ");
    Frame();
    EXPECT_EQ(Waiter::s_Trace, "i7a y1a y2a i7b y1b "); // the refused one never resumes

    // The handle of a coroutine that has finished resumes its waiter at once.
    Waiter::s_Trace.clear();
    Start(m_Script->YieldGiven(3));
    EXPECT_EQ(Waiter::s_Trace, "y3a y3b ");
}

TEST_F(CoroutineTest, AYieldedOperationResumesOnItsCompletionAndCannotBeYieldedTwice)
{
    LogCapture log;
    PendingOperation* op = CreateAsyncOperation<PendingOperation>(kMemTempAlloc);
    mr::Ref<OrvixEngine::AsyncOperation> wrapper = mr::New<OrvixEngine::AsyncOperation>();
    wrapper->m_Ptr = static_cast<AsyncOperation*>(op);
    Waiter::s_Yield = wrapper;
    Start(m_Script->YieldGiven(1));
    EXPECT_TRUE(op->HasCompletionCallback());
    Start(m_Script->YieldGiven(2));
    EXPECT_TRUE(log.Has("This asynchronous operation is already being yielded from another coroutine. An asynchronous operation can only be "
                        "yielded once."));
    Frame();
    EXPECT_EQ(Waiter::s_Trace, "y1a y2a y2b ");
    Frame();
    EXPECT_EQ(Waiter::s_Trace, "y1a y2a y2b ");
    op->done = true;
    AsyncOperationInvokeCompletion(*op);
    EXPECT_EQ(Waiter::s_Trace, "y1a y2a y2b y1b ");
    EXPECT_EQ(op->GetRefCount(), 1); // the finished coroutine gave its reference back

    // Deactivating the game object stops a coroutine that waits, which clears the operation's callback.
    op->done = false;
    Start(m_Script->YieldGiven(3));
    ASSERT_TRUE(op->HasCompletionCallback());
    m_GameObject->SetActive(false);
    EXPECT_FALSE(op->HasCompletionCallback());
    EXPECT_EQ(op->GetRefCount(), 1);
    wrapper->m_Ptr = nullptr;
    op->Release();
}
TEST_F(CoroutineTest, SentMessagesStartCoroutinesAndInvokeCallsTheParameterlessMethod)
{
    auto send = mr::InternalCallAs<void (*)(ScriptingObjectPtr, ScriptingStringPtr, ScriptingObjectPtr, int32_t)>(mr::FindInternalCall("OrvixEngine.GameObject::SendMessage"));
    send(ScriptingObjectForNative(m_GameObject), ScriptingStringFromUtf8("Ring"), nullptr, 0);
    EXPECT_EQ(Waiter::s_Trace, "r1 ");
    Frame();
    EXPECT_EQ(Waiter::s_Trace, "r1 r2 ");

    Waiter::s_Trace.clear();
    auto invoke = mr::InternalCallAs<void (*)(ScriptingObjectPtr, ScriptingStringPtr, float)>(mr::FindInternalCall("OrvixEngine.MonoBehaviour::Invoke"));
    invoke(m_Script, ScriptingStringFromUtf8("Tick"), 0.0f);
    GetDelayedCallManager()->Update(kRunDynamicFrameRate);
    EXPECT_EQ(Waiter::s_Trace, "base ");

    // A name the script has no method for: nothing is called and nothing is logged.
    LogCapture log;
    invoke(m_Script, ScriptingStringFromUtf8("NoSuchMethod"), 0.0f);
    GetDelayedCallManager()->Update(kRunDynamicFrameRate);
    EXPECT_EQ(Waiter::s_Trace, "base ");
    EXPECT_EQ(log.Count(), 0u);
}

// Destroy with no delay switches the scripts off at once, on the object and on its direct children only;
// the objects go when the delayed calls next run.
TEST_F(CoroutineTest, DestroyDisablesTheObjectsAndItsChildrensScriptsAtOnce)
{
    auto add = mr::InternalCallAs<ScriptingObjectPtr (*)(ScriptingObjectPtr, ScriptingSystemTypeObjectPtr)>(mr::FindInternalCall("OrvixEngine.GameObject::Internal_AddComponentWithType"));
    static const char* const kTransformOnly[] = {"Transform", nullptr};
    GameObject* child = CreateGameObjectWithComponents("Child", kTransformOnly);
    GameObject* grandchild = CreateGameObjectWithComponents("Grandchild", kTransformOnly);
    TransformSetParent(*child->QueryComponent<Transform>(), m_GameObject->QueryComponent<Transform>(), 0);
    TransformSetParent(*grandchild->QueryComponent<Transform>(), child->QueryComponent<Transform>(), 0);
    auto scriptOf = [&](GameObject* go) {
        return static_cast<::Behaviour*>(static_cast<::Object*>(ScriptingObjectCachedPtr(add(ScriptingObjectForNative(go), Waiter::StaticClass()->GetTypeObject()))));
    };
    ::Behaviour* childScript = scriptOf(child);
    ::Behaviour* grandchildScript = scriptOf(grandchild);
    ::Behaviour* ownScript = static_cast<::Behaviour*>(static_cast<::Object*>(ScriptingObjectCachedPtr(m_Script)));
    const int32_t grandchildID = grandchild->GetInstanceID();

    OrvixEngine::Object::Destroy(mr::Ref<OrvixEngine::Object>(static_cast<OrvixEngine::Object*>(ScriptingObjectForNative(m_GameObject))));
    EXPECT_FALSE(ownScript->GetEnabled());
    EXPECT_FALSE(childScript->GetEnabled());
    EXPECT_TRUE(grandchildScript->GetEnabled()) << "one level only";
    EXPECT_NE(FindRegisteredObject(m_GameObject->GetInstanceID()), nullptr) << "still there until the delayed calls run";
    GetDelayedCallManager()->Update(kRunDynamicFrameRate);
    EXPECT_EQ(FindRegisteredObject(grandchildID), nullptr);
    m_GameObject = CreateGameObjectWithComponents("Coroutines", kTransformOnly);
}

// The frame clock is the frame number in seconds. Continuations run by due time, then in the order they
// were scheduled; a nested coroutine's end resumes its waiter within the same pass.
TEST_F(CoroutineTest, NextFrameWaitsOfSecondsAndNestedCoroutinesKeepTheQueuesOrder)
{
    Start(m_Script->NullThenNoWait());
    Start(m_Script->SecondThenNull());
    Start(m_Script->NestedThenNull());
    const char* const frames[] = {"a1 b1 c1 i5a ", "a2 i5b c2 b2 ", "a3 c3 b3 ", "a4 ", ""};
    for (const char* expected : frames)
    {
        EXPECT_EQ(Waiter::s_Trace, expected) << "frame " << s_Frame;
        Waiter::s_Trace.clear();
        Frame();
    }
    EXPECT_EQ(GetDelayedCallManager()->GetCallCount(), 0u);
}

// A wait of NaN seconds is reported and never ends, and it holds up no other coroutine's next frame.
TEST_F(CoroutineTest, AWaitOfNaNSecondsIsReportedAndNeverResumes)
{
    LogCapture log;
    Waiter::s_Yield = OrvixEngine::WaitForSeconds::New(std::numeric_limits<float>::quiet_NaN());
    Start(m_Script->YieldGiven(4));
    Start(m_Script->Ring());
    EXPECT_TRUE(log.Has("float.NaN has been passed into WaitForSeconds which will result in an infinite wait time."));
    for (int frame = 0; frame < 3; ++frame)
        Frame();
    EXPECT_EQ(Waiter::s_Trace, "y4a r1 r2 ");
}

TEST_F(CoroutineTest, EveryStepRunsUnderTheMoveNextHelpersFrameAndARaisingStepEndsTheCoroutine)
{
    LogCapture log;
    Waiter::s_Stacks.clear();
    Start(m_Script->Traced());
    Frame();
    // The first step (from StartCoroutine) and a step from the queue see the same frames.
    const std::vector<std::string> expected(2, "OrvixEngine.SetupCoroutine:InvokeMoveNext (IEnumerator,IntPtr)\n");
    EXPECT_EQ(Waiter::s_Stacks, expected);
    Frame();
    EXPECT_EQ(Waiter::s_Trace, "t3 ");
    ASSERT_EQ(log.Messages().size(), 1u);
    EXPECT_EQ(log.Messages()[0].message, "InvalidOperationException: third step");
    EXPECT_EQ(log.Messages()[0].instanceID, ScriptingObjectInstanceID(m_Script));
    // The raiser's frame: the trace ends at the engine's step.
    EXPECT_EQ(log.Messages()[0].stackTrace, "CoroutineScripts.Waiter:Fail ()\n");
    Frame();
    EXPECT_EQ(Waiter::s_Trace, "t3 ");
    EXPECT_EQ(GetDelayedCallManager()->GetCallCount(), 0u);
}

// A step from the queue that stops its own coroutine, or destroys its behaviour, ends the coroutine there:
// it schedules nothing and its record goes with the continuation that ran the step.
TEST_F(CoroutineTest, AStepThatStopsItsCoroutineOrDestroysItsBehaviourEndsItThere)
{
    Waiter::s_Yield = mr::Ref<System::Object>(static_cast<System::Object*>(Start(m_Script->StopsItself())));
    ASSERT_NE(Waiter::s_Yield.Get(), nullptr);
    Frame();
    Frame();
    EXPECT_EQ(Waiter::s_Trace, "s1 s2 ");
    EXPECT_EQ(GetDelayedCallManager()->GetCallCount(), 0u);
    // The handle still names its record, finished and out of every list, until the handle is finalised.
    const ::Coroutine* record = *reinterpret_cast<::Coroutine**>(reinterpret_cast<char*>(Waiter::s_Yield.Get()) + 16);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->done);
    EXPECT_FALSE(record->inList);

    Waiter::s_Trace.clear();
    Start(m_Script->DestroysItself());
    Frame();
    Frame();
    EXPECT_EQ(Waiter::s_Trace, "d1 d2 ");
    EXPECT_EQ(GetDelayedCallManager()->GetCallCount(), 0u);
}

// A step that stops coroutines waiting for the next frame, one that ran before it in the pass and one due after
// it, while its own continuation is scheduled again: the stopped ones never run again, the others every frame.
TEST_F(CoroutineTest, AStepStoppingOtherCoroutinesWaitingForTheNextFrame)
{
    auto handle = [](ScriptingObjectPtr wrapper) { return mr::Ref<System::Object>(static_cast<System::Object*>(wrapper)); };
    const mr::Ref<System::Object> before = handle(Start(m_Script->Frames(1)));
    Start(m_Script->StopsOthers());
    const mr::Ref<System::Object> after = handle(Start(m_Script->Frames(2)));
    Start(m_Script->Frames(3));
    Waiter::s_Stopped = {after, before};
    const char* const frames[] = {"f1 s1 f2 f3 ", "f1 s2 f2 f3 ", "f1 s3 f3 ", "s4 f3 ", "s5 f3 "};
    for (const char* expected : frames)
    {
        EXPECT_EQ(Waiter::s_Trace, expected) << "frame " << s_Frame;
        Waiter::s_Trace.clear();
        Frame();
    }
    EXPECT_EQ(GetDelayedCallManager()->GetCallCount(), 2u);
}

// A coroutine that waited for an operation earlier and now waits for the next frame is stopped once: the
// completed operation's callback holds no reference on it any more.
TEST_F(CoroutineTest, StoppingACoroutineAfterItsOperationCompletedReleasesItOnce)
{
    PendingOperation* op = CreateAsyncOperation<PendingOperation>(kMemTempAlloc);
    mr::Ref<OrvixEngine::AsyncOperation> wrapper = mr::New<OrvixEngine::AsyncOperation>();
    wrapper->m_Ptr = static_cast<AsyncOperation*>(op);
    Waiter::s_Yield = wrapper;
    ScriptingObjectPtr handle = Start(m_Script->OperationThenFrames());
    ASSERT_NE(handle, nullptr);
    op->done = true;
    AsyncOperationInvokeCompletion(*op);
    Frame();
    EXPECT_EQ(Waiter::s_Trace, "p1 p p ");
    auto stop = mr::InternalCallAs<void (*)(ScriptingObjectPtr, ScriptingObjectPtr)>(mr::FindInternalCall("OrvixEngine.MonoBehaviour::StopCoroutine_Auto"));
    stop(m_Script, handle);
    EXPECT_EQ(GetDelayedCallManager()->GetCallCount(), 0u);
    Frame();
    EXPECT_EQ(Waiter::s_Trace, "p1 p p ");
    // The record ended and gave its reference on the operation back.
    EXPECT_EQ(op->GetRefCount(), 1);
    EXPECT_TRUE((*reinterpret_cast<::Coroutine**>(reinterpret_cast<char*>(handle) + 16))->done);
    wrapper->m_Ptr = nullptr;
    op->Release();
}

// The handle of a finished coroutine keeps naming its record: stopping it again is no error, and yielding it
// resumes at once. Stopping goes by record, whichever behaviour runs it: the other behaviour's pending
// continuation then finds its record stopped.
TEST_F(CoroutineTest, AFinishedCoroutinesHandleStopsQuietlyAndAnotherBehavioursCoroutineStops)
{
    auto stop = mr::InternalCallAs<void (*)(ScriptingObjectPtr, ScriptingObjectPtr)>(mr::FindInternalCall("OrvixEngine.MonoBehaviour::StopCoroutine_Auto"));
    ScriptingObjectPtr finished = Start(m_Script->Inner(1));
    ASSERT_NE(finished, nullptr);
    Frame();
    EXPECT_EQ(Waiter::s_Trace, "i1a i1b ");
    {
        LogCapture log;
        EXPECT_NO_THROW(stop(m_Script, finished));
        EXPECT_EQ(log.Count(), 0u);
    }
    Waiter::s_Yield = mr::Ref<System::Object>(static_cast<System::Object*>(finished));
    Start(m_Script->YieldGiven(1));
    EXPECT_EQ(Waiter::s_Trace, "i1a i1b y1a y1b ");

    static const char* const kTransformOnly[] = {"Transform", nullptr};
    GameObject* other = CreateGameObjectWithComponents("Other", kTransformOnly);
    auto add = mr::InternalCallAs<ScriptingObjectPtr (*)(ScriptingObjectPtr, ScriptingSystemTypeObjectPtr)>(mr::FindInternalCall("OrvixEngine.GameObject::Internal_AddComponentWithType"));
    auto* otherScript = static_cast<Waiter*>(add(ScriptingObjectForNative(other), Waiter::StaticClass()->GetTypeObject()));
    auto start = mr::InternalCallAs<ScriptingObjectPtr (*)(ScriptingObjectPtr, void*)>(mr::FindInternalCall("OrvixEngine.MonoBehaviour::StartCoroutine_Auto_Internal"));
    Waiter::s_Trace.clear();
    ScriptingObjectPtr foreign = start(otherScript, otherScript->Frames(9).Get());
    ASSERT_NE(foreign, nullptr);
    ::Coroutine* record = *reinterpret_cast<::Coroutine**>(reinterpret_cast<char*>(foreign) + 16);
    stop(m_Script, foreign);
    EXPECT_EQ(record->behaviour, nullptr);
    EXPECT_FALSE(record->inList);
    {
        LogCapture log;
        Frame();
        EXPECT_TRUE(log.Has("Coroutine continue failure"));
    }
    Frame();
    EXPECT_EQ(Waiter::s_Trace, "f9 ");
    EXPECT_EQ(GetDelayedCallManager()->GetCallCount(), 0u);
    DestroyObjectChecked(other, true);
}

// A cloned script component takes its source's script: one instance of the class, constructed once, that
// the copied state is read into.
TEST_F(CoroutineTest, AClonedScriptComponentConstructsOneInstanceOfItsSourcesScript)
{
    Waiter::s_Constructed = 0;
    GameObject* clone = dynamic_object_cast<GameObject>(CloneObject(*m_GameObject));
    ASSERT_NE(clone, nullptr);
    ::Object* script = clone->GetComponentAtIndex(1);
    ScriptingObjectPtr instance = ScriptingObjectHandleGetObject(script->GetScriptingObjectHandle());
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(Waiter::s_Constructed, 1);
    EXPECT_EQ(ScriptingObjectGetClass(instance), CoroutineScripts::Ticker::StaticClass());
    EXPECT_EQ(ScriptingObjectCachedPtr(instance), script);
    DestroyObjectChecked(clone, true);
}
} // namespace
