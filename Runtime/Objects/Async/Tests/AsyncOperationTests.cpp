/*
 * Checks the order of events when an operation completes, is cancelled or loses its wrapper. Fake
 * bridge functions and callbacks append strings to s_Events, and the test operation's destructor
 * counts into s_Destroyed, so a test compares one list and one number. The fixture clears both and
 * installs the fake bridge before each test, then removes it afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Runtime/Objects/Async/AsyncOperation.h"
#include "Runtime/Objects/Core/Tests/ObjectTestEnvironment.h"
#include "Runtime/Objects/GameObjects/GameObject.h"

namespace
{
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new ObjectTestEnvironment());

std::vector<std::string> s_Events;
int s_Destroyed = 0;

class TestOperation : public AsyncOperation
{
public:
    explicit TestOperation(MemoryLabel label) : AsyncOperation(label) {}
    ~TestOperation() override { ++s_Destroyed; }
    bool IsDone() override { return done; }
    float GetProgress() override { return done ? 1.0f : 0.5f; }
    bool done = false;
};

struct Wrapper
{
    // Read back by NativeOf, which plays the part of the bridge's nativePointer.
    AsyncOperation* native;
};
int64_t NewHandle(void*) { return 77; }
// Returns null on purpose: "managed" can appear in the events only if completion uses the cached
// pointer of the strong handle.
void* HandleTarget(int64_t) { return nullptr; }
void ReleaseHandle(int64_t handle) { s_Events.push_back("release:" + std::to_string(handle)); }
void InvokeEvent(void*) { s_Events.push_back("managed"); }
void* NativeOf(void* wrapper) { return static_cast<Wrapper*>(wrapper)->native; }
const AsyncOperationScriptingOps kOps = {&NewHandle, &HandleTarget, &ReleaseHandle, &InvokeEvent, &NativeOf};

void Resume(Object*, void* userData) { s_Events.push_back(std::string("resume:") + static_cast<const char*>(userData)); }
void Cleanup(void* userData) { s_Events.push_back(std::string("cleanup:") + static_cast<const char*>(userData)); }

class AsyncOperationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        s_Events.clear();
        s_Destroyed = 0;
        SetAsyncOperationScriptingOps(&kOps);
    }
    void TearDown() override { SetAsyncOperationScriptingOps(nullptr); }
};
} // namespace

TEST_F(AsyncOperationTest, CompletionRunsOnceAndSurvivesAGoneTarget)
{
    static char co[] = "co";
    struct Case
    {
        bool targetAlive;
        bool wrapper;
        std::vector<std::string> expected;
    };
    // The rows fix the order: callback, cleanup, managed event, handle release. A destroyed target
    // removes just the first entry, and a missing wrapper just the last two.
    const Case cases[] = {
        {true, true, {"resume:co", "cleanup:co", "managed", "release:77"}},
        {false, true, {"cleanup:co", "managed", "release:77"}},
        {true, false, {"resume:co", "cleanup:co"}},
    };
    for (const Case& k : cases)
    {
        s_Events.clear();
        TestOperation* op = CreateAsyncOperation<TestOperation>(kMemDefault);
        GameObject* target = ObjectProduce<GameObject>();
        Wrapper wrapper{op};
        AsyncOperationSetCompletionCallback(*op, &Resume, target, co, &Cleanup);
        if (k.wrapper)
            AsyncOperationSetScriptingObject(*op, &wrapper);
        // Destroyed after the callback was attached, so completion has to find out through the
        // stored instance ID that the target is gone.
        if (!k.targetAlive)
            DestroyObjectAndFree(target);
        AsyncOperationInvokeCompletion(*op);
        AsyncOperationInvokeCompletion(*op); // no effect
        EXPECT_EQ(s_Events, k.expected);
        EXPECT_FALSE(op->HasCompletionCallback());
        if (k.targetAlive)
            DestroyObjectAndFree(target);
        op->Release();
    }
    // One deletion per row: each operation starts with one reference, and the Release at the end
    // of the loop drops it.
    EXPECT_EQ(s_Destroyed, 3);
}

TEST_F(AsyncOperationTest, AbandonedRunsOnlyTheCleanupAndReferencesDecideDeletion)
{
    static char co[] = "co";
    TestOperation* op = CreateAsyncOperation<TestOperation>(kMemDefault);
    AsyncOperationSetCompletionCallback(*op, &Resume, nullptr, co, &Cleanup);
    AsyncOperationCancelCompletion(*op);
    // The second cancel must add no second "cleanup:co".
    AsyncOperationCancelCompletion(*op);
    EXPECT_EQ(s_Events, std::vector<std::string>{"cleanup:co"});

    // The wrapper's reference goes through the finaliser; the last one may drop on any thread.
    Wrapper wrapper{op};
    AsyncOperationSetScriptingObject(*op, &wrapper);
    // Raises the count to 2, so the finaliser's Release leaves 1 and the operation survives until
    // the worker drops the last reference.
    op->AddRef();
    AsyncOperationInternalDestroy(&wrapper);
    AsyncOperationInternalDestroy(nullptr);
    EXPECT_EQ(s_Destroyed, 0);
    EXPECT_EQ(op->GetRefCount(), 1);
    std::thread worker([op] { op->Release(); });
    worker.join();
    EXPECT_EQ(s_Destroyed, 1);
}
