// A behaviour's coroutine records form a list in start order (a stop by enumerator takes the first
// started); records leave it as they end or are stopped, from its head, middle or tail.
#include <gtest/gtest.h>

#include <vector>

#include "Host/ManagedRuntime/InternalCalls.h"
#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/DelayedCallManager.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/ScriptingBridge/Coroutine.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace CoroutineListScripts
{
// Once yields a single time: its record outlives the start and ends at the next resume. Forever
// has no end, so its records leave the list by a stop or with their behaviour.
class Looper : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Looper, OrvixEngine::MonoBehaviour)
    mr::Ref<System::Collections::IEnumerator> Once() { co_yield nullptr; }
    mr::Ref<System::Collections::IEnumerator> Forever()
    {
        for (;;)
            co_yield nullptr;
    }
};
MR_DESCRIBE(Looper, "TestScripts.dll", "CoroutineListScripts")
{
    MR_CTOR();
    MR_METHOD(Once);
    MR_METHOD(Forever);
}
} // namespace CoroutineListScripts

namespace
{
int32_t s_ListFrame = 0;
// Time and frame number are one counter, so the clock stands still until the test raises it.
double ListFrameTime() { return s_ListFrame; }
int32_t ListFrameCount() { return s_ListFrame; }
const DelayedCallTimeSource kListFrames = {&ListFrameTime, &ListFrameTime, &ListFrameTime, &ListFrameCount};

// Reads the native record straight from byte 16 of the managed wrapper. The offset is fixed here,
// so a change to the wrapper's layout has to be matched; a null wrapper gives null.
Coroutine* RecordOf(ScriptingObjectPtr wrapper) { return wrapper ? *reinterpret_cast<Coroutine**>(reinterpret_cast<char*>(wrapper) + 16) : nullptr; }

// The list head to tail, checking the back links and the tail on the way.
std::vector<Coroutine*> ListOf(const MonoBehaviour& behaviour)
{
    std::vector<Coroutine*> forward;
    for (Coroutine* c = behaviour.m_FirstCoroutine; c; c = c->next)
    {
        // The first record must have no predecessor, and a later one must point back at the record
        // just collected. EXPECT lets the walk go on, and ASSERT would not compile in a function
        // that returns a value.
        EXPECT_EQ(c->previous, forward.empty() ? nullptr : forward.back());
        forward.push_back(c);
    }
    EXPECT_EQ(behaviour.m_LastCoroutine, forward.empty() ? nullptr : forward.back());
    return forward;
}

TEST(CoroutineList, KeepsStartOrderThroughEndsAndStops)
{
    SetWorldPlayingFlag(true);
    SetDelayedCallTimeSource(&kListFrames);
    DelayedCallManager* calls = nullptr;
    // A manager is made only when none exists. Otherwise calls stays null, and the end of the test
    // leaves the existing manager alone.
    if (GetDelayedCallManager() == nullptr)
        SetGameManager(kDelayedCallManagerSlot, calls = ObjectProduce<DelayedCallManager>());
    static const char* const kTransformOnly[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Coroutines", kTransformOnly);
    auto add = mr::InternalCallAs<ScriptingObjectPtr (*)(ScriptingObjectPtr, ScriptingSystemTypeObjectPtr)>(mr::FindInternalCall("OrvixEngine.GameObject::Internal_AddComponentWithType"));
    auto* script = static_cast<CoroutineListScripts::Looper*>(
        add(ScriptingObjectForNative(go), CoroutineListScripts::Looper::StaticClass()->GetTypeObject()));
    ASSERT_NE(script, nullptr);
    MonoBehaviour& native = *static_cast<MonoBehaviour*>(ScriptingObjectCachedPtr(script));
    auto start = [&](mr::Ref<System::Collections::IEnumerator> routine) { return StartCoroutineManaged(native, mr::ToObject(mr::ClassOf<System::Collections::IEnumerator>::Get(), routine.Get())); };
    auto frame = [] {
        // The number goes up before the update, so that coroutines which yielded in the last frame
        // meet a new one.
        ++s_ListFrame;
        GetDelayedCallManager()->Update(kRunDynamicFrameRate | kWaitForNextFrame);
    };

    Coroutine* a = RecordOf(start(script->Once()));
    ScriptingObjectPtr bWrapper = start(script->Forever());
    Coroutine* b = RecordOf(bWrapper);
    Coroutine* c = RecordOf(start(script->Forever()));
    EXPECT_EQ(ListOf(native), (std::vector<Coroutine*>{a, b, c}));
    // Takes b from between two neighbours: a and c must now point at each other, in both
    // directions.
    script->StopCoroutine(mr::Ref<OrvixEngine::Coroutine>(static_cast<OrvixEngine::Coroutine*>(bWrapper)));
    EXPECT_EQ(ListOf(native), (std::vector<Coroutine*>{a, c}));
    frame(); // the head ends
    Coroutine* d = RecordOf(start(script->Forever()));
    EXPECT_EQ(ListOf(native), (std::vector<Coroutine*>{c, d}));
    frame();
    EXPECT_EQ(ListOf(native), (std::vector<Coroutine*>{c, d}));
    StopCoroutineByRecord(native, d); // the tail
    // Starting right after the tail left shows that the last pointer went back to c; a stale one
    // would hang e behind the stopped d.
    Coroutine* e = RecordOf(start(script->Forever()));
    EXPECT_EQ(ListOf(native), (std::vector<Coroutine*>{c, e}));
    StopAllCoroutines(native);
    EXPECT_TRUE(ListOf(native).empty());
    // An emptied list must take a new first record, which becomes head and tail at once.
    EXPECT_NE(RecordOf(start(script->Forever())), nullptr);
    EXPECT_EQ(ListOf(native).size(), 1u);

    DestroyObjectChecked(go, true);
    if (calls)
    {
        // The slot is cleared before the manager is freed, so no lookup can return a dead manager.
        SetGameManager(kDelayedCallManagerSlot, nullptr);
        DestroyObjectAndFree(calls);
    }
    SetDelayedCallTimeSource(nullptr);
    SetWorldPlayingFlag(false);
}
} // namespace
