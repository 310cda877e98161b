// Asynchronous operations and their managed wrappers, the scene manager's notifications to managed
// listeners, yields decided by managed code, and bound calls whose engine manager is not loaded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Managed/Engine/Core/EngineServices.h"
#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Managed/Engine/Core/SceneManager.h"
#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Runtime/Loading/SceneLoading.h"
#include "Runtime/Objects/Async/AsyncOperation.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace OperationsAndScenesTests
{
using mr::Ref;
using OrvixEngine::SceneManagement::LoadSceneMode;
using OrvixEngine::SceneManagement::Scene;
using OrvixEngine::SceneManagement::SceneManager;

// Kept outside the class because the operation is already gone when the count is read; the test
// sets it to zero before it creates one.
int s_Destroyed = 0;
// An operation that reports itself done from the start, so the test decides when completion is
// announced. Its destructor count is how the test sees the moment of release.
class CountedOperation : public AsyncOperation
{
public:
    explicit CountedOperation(MemoryLabel label) : AsyncOperation(label) {}
    ~CountedOperation() override { ++s_Destroyed; }
    bool IsDone() override { return true; }
    float GetProgress() override { return 1.0f; }
};

TEST(AsyncOperations, TheWrapperIsHeldUntilCompletionAndHearsOfItOnce)
{
    s_Destroyed = 0;
    CountedOperation* op = CreateAsyncOperation<CountedOperation>(kMemTempAlloc);
    Ref<OrvixEngine::AsyncOperation> wrapper = mr::New<OrvixEngine::AsyncOperation>();
    // The two sides are linked in both directions: m_Ptr leads from the wrapper to the native
    // operation, and the next call gives the operation its hold on the wrapper.
    wrapper->m_Ptr = static_cast<AsyncOperation*>(op);
    AsyncOperationSetScriptingObject(*op, wrapper.Get());
    ASSERT_TRUE(op->HasScriptingObject()); // the bridge's operations are installed

    // Static locals can be used in the handler without being captured, but they outlive the test
    // body, so each is reset before use.
    static int s_Completed;
    s_Completed = 0;
    static OrvixEngine::AsyncOperation* s_Seen;
    s_Seen = nullptr;
    wrapper->add_completed(OrvixEngine::AsyncOperation::CompletedHandler::Create([](Ref<OrvixEngine::AsyncOperation> done) {
        ++s_Completed;
        s_Seen = done.Get();
    }));
    // Announcing completion calls the handler with this same wrapper and then drops the
    // operation's hold on it, which is why HasScriptingObject turns false.
    AsyncOperationInvokeCompletion(*op);
    EXPECT_EQ(s_Completed, 1);
    EXPECT_EQ(s_Seen, wrapper.Get());
    EXPECT_FALSE(op->HasScriptingObject());
    // The first completion emptied the callback, so raising it again on the wrapper reaches nobody
    // and the count stays 1.
    wrapper->InvokeCompletionEvent();
    EXPECT_EQ(s_Completed, 1);

    // The finaliser's call gives the caller's reference back: the last one frees the operation.
    wrapper->InternalDestroy();
    // The operation has been freed, so the stale pointer is cleared by hand. The second
    // InternalDestroy then finds null and does nothing; with the old pointer it would touch freed
    // memory.
    wrapper->m_Ptr = nullptr;
    EXPECT_EQ(s_Destroyed, 1);
    wrapper->InternalDestroy();
    EXPECT_EQ(s_Destroyed, 1);
}

TEST(AsyncOperations, ACallbackThatRaisesStaysSetAndTheRaiseReachesTheCaller)
{
    // No native operation is attached: raising the event needs the wrapper alone.
    Ref<OrvixEngine::AsyncOperation> wrapper = mr::New<OrvixEngine::AsyncOperation>();
    wrapper->add_completed(OrvixEngine::AsyncOperation::CompletedHandler::Create(
        [](Ref<OrvixEngine::AsyncOperation>) { mr::Throw<System::InvalidOperationException>("listener failed"); }));
    EXPECT_EQ(RaisedBy([&] { wrapper->InvokeCompletionEvent(); }).Text(), "System.InvalidOperationException: listener failed");
    // The callback is cleared only once it has returned. An exception leaves before that step, so
    // the handler is still set here, unlike after a normal completion.
    EXPECT_TRUE(wrapper->m_completeCallback);
}

TEST(Scenes, ListenersHearTheSceneManagerAndScenesAnswerByHandle)
{
    ASSERT_NE(GetRuntimeSceneManager(), nullptr);
    static std::vector<std::string> s_Heard;
    s_Heard.clear();
    // Both handlers write into one list, so the comparison below checks the order of the
    // notifications as well as their content.
    auto changed = SceneManager::ActiveChangedHandler::Create([](Scene previous, Scene next) {
        s_Heard.push_back("changed " + std::to_string(previous.get_handle()) + ">" + std::to_string(next.get_handle()));
    });
    auto loaded = SceneManager::LoadedHandler::Create(
        [](Scene scene, LoadSceneMode mode) { s_Heard.push_back("loaded " + std::to_string(scene.get_handle()) + " " + std::to_string(int(mode))); });

    SceneManager::Internal_SceneLoaded(Scene{3}, LoadSceneMode::Single); // nobody listens: nothing happens
    SceneManager::add_activeSceneChanged(changed);
    SceneManager::add_sceneLoaded(loaded);
    // Taken before the new scene exists, because the expected "changed" entry starts with the
    // handle of the scene that was active until then.
    const Scene before = SceneManager::GetActiveScene();
    RuntimeScene* initial = RuntimeSceneManagerCreateInitialScene();
    ASSERT_NE(initial, nullptr);
    RuntimeSceneManagerPushIntegrating(initial);
    // Finishing the load makes the scene active and reports it as loaded, in that order; the load
    // is reported with mode 1.
    RuntimeSceneManagerFinishLoad(initial, 1);
    // The events are static, so a handler left in place would go on hearing scenes in later tests.
    SceneManager::remove_activeSceneChanged(changed);
    SceneManager::remove_sceneLoaded(loaded);

    const std::string handle = std::to_string(initial->GetHandle());
    EXPECT_EQ(s_Heard, (std::vector<std::string>{"changed " + std::to_string(before.get_handle()) + ">" + handle, "loaded " + handle + " 1"}));
    const Scene active = SceneManager::GetActiveScene();
    EXPECT_EQ(active.get_handle(), initial->GetHandle());
    EXPECT_TRUE(active.IsValid());
    EXPECT_EQ(active.get_name()->ToUtf8(), "");
    EXPECT_EQ(active.get_buildIndex(), -1);
    // Equality needs a boxed Scene with the same handle. A boxed integer holding that very handle
    // is a different type and compares unequal.
    EXPECT_TRUE(active.Equals(mr::Box(Scene{initial->GetHandle()})));
    EXPECT_FALSE(active.Equals(mr::Box(initial->GetHandle())));
    // Handle 0 names no scene. Asking it for its build index gives -1 instead of raising.
    EXPECT_FALSE(Scene{0}.IsValid());
    EXPECT_EQ(Scene{0}.get_buildIndex(), -1);
    // The count is one past the last valid index: with one scene loaded, index 0 is accepted and
    // index 1 raises.
    EXPECT_EQ(RaisedBy([] { SceneManager::GetSceneAt(SceneManager::get_sceneCount()); }).type, "System.IndexOutOfRangeException");
    RuntimeSceneManagerReleaseLoadedScenes();
}

// An event keeps only handlers of its own delegate class: the combined result is checked before it is stored.
TEST(Scenes, EventsRefuseAResultOfAnotherDelegateClass)
{
    EXPECT_NE(mr::ClassOf<Scene>::Get()->FindField("handle"), nullptr);

    auto unloaded = SceneManager::UnloadedHandler::Create([](Scene) {});
    // The cast gets an unloaded handler past the C++ type check, so that only the run-time check
    // inside add_sceneLoaded can refuse it.
    Ref<SceneManager::LoadedHandler> foreign(reinterpret_cast<SceneManager::LoadedHandler*>(unloaded.Get()));
    const RaisedException raised = RaisedBy([&] { SceneManager::add_sceneLoaded(foreign); });
    EXPECT_EQ(raised.type, "System.InvalidCastException");
    // The message has to name both classes, the one that was passed and the one the event holds.
    EXPECT_NE(raised.message.find(mr::ClassOf<SceneManager::UnloadedHandler>::Get()->GetFullName()), std::string::npos) << raised.message;
    EXPECT_NE(raised.message.find(mr::ClassOf<SceneManager::LoadedHandler>::Get()->GetFullName()), std::string::npos) << raised.message;
    // The check comes before the store, so a refused handler leaves the event empty.
    EXPECT_FALSE(SceneManager::sceneLoaded);

    // A handler removed while the event is raised still hears that raise.
    static int s_Heard;
    s_Heard = 0;
    // Static so that the first handler can refer to it before it is assigned. It is filled in
    // before the event is raised, which is when the first handler reads it.
    static Ref<SceneManager::UnloadedHandler> s_Second;
    auto first = SceneManager::UnloadedHandler::Create([](Scene) {
        ++s_Heard;
        SceneManager::remove_sceneUnloaded(s_Second);
    });
    s_Second = SceneManager::UnloadedHandler::Create([](Scene) { ++s_Heard; });
    SceneManager::add_sceneUnloaded(first);
    SceneManager::add_sceneUnloaded(s_Second);
    SceneManager::Internal_SceneUnloaded(Scene{5});
    // The raise works on the handlers present when it began: the first removes the second, yet
    // both run, giving 2. The next raise finds only the first, giving 3, and its repeated removal
    // of an absent handler has no effect.
    EXPECT_EQ(s_Heard, 2);
    SceneManager::Internal_SceneUnloaded(Scene{5});
    EXPECT_EQ(s_Heard, 3);
    SceneManager::remove_sceneUnloaded(first);
    // A static reference would keep the delegate alive after the test, so it is dropped here.
    s_Second = nullptr;
    EXPECT_FALSE(SceneManager::sceneUnloaded);
}

class CountdownYield : public OrvixEngine::ScriptedYieldInstruction
{
    MR_CLASS(CountdownYield, OrvixEngine::ScriptedYieldInstruction)
    int32_t left;
    // Each query uses up one step, so the number of calls matters. With left at 2 the comparisons
    // see 2, 1 and 0 and answer true, true, false, and left ends at -1.
    bool get_keepWaiting() override { return left-- > 0; }
};
MR_DESCRIBE(CountdownYield, "TestScripts.dll", "")
{
    MR_CTOR();
    MR_VIRTUAL(get_keepWaiting);
}

TEST(Yields, ScriptedInstructionsAnswerTheirKeepWaiting)
{
    Ref<CountdownYield> wait = mr::New<CountdownYield>();
    wait->left = 2;
    // MoveNext answers with get_keepWaiting and must ask it exactly once per call; a second query
    // would shorten the countdown.
    EXPECT_TRUE(wait->MoveNext());
    EXPECT_TRUE(wait->MoveNext());
    EXPECT_FALSE(wait->MoveNext());
    EXPECT_FALSE(wait->get_Current());
    // Real time runs whatever the time scale does.
    TimeManager* time = ObjectProduce<TimeManager>();
    // Reading the real time raises when the time manager's slot is empty, so a manager is
    // installed for the two waits below.
    SetGameManager(kTimeManagerSlot, time);
    time->SetTimeScale(0.0f);
    EXPECT_TRUE(OrvixEngine::WaitForRealtimeSeconds::New(60.0f)->get_keepWaiting());
    // A negative delay puts the end of the wait before the present, so it is over at the first
    // query.
    EXPECT_FALSE(OrvixEngine::WaitForRealtimeSeconds::New(-1.0f)->get_keepWaiting());
    // The slot is emptied before the manager is destroyed, so it never points to a freed object.
    SetGameManager(kTimeManagerSlot, nullptr);
    DestroyObjectAndFree(time);
}

// The full-screen flag asks for a change only when the value written differs from the one in force.
TEST(EngineManagers, WritingTheFullScreenFlagWithItsValueAsksForNothing)
{
    // The test needs a fresh manager with no request pending, and remembers whether one existed so
    // that it can leave the same state behind.
    const bool hadScreen = GetScreenManagerPtr() != nullptr;
    DestroyScreenManager();
    CreateScreenManager();
    ScreenManager& screen = *GetScreenManagerPtr();
    const bool now = OrvixEngine::Screen::get_fullScreen();
    // If the flag starts false, the writes are false, true, true, false and the requests read -1,
    // 1, 1, 0. The first write matches the current value and leaves -1, meaning nothing was asked.
    // The last one asks for 0 because the earlier request for 1 now counts as the value in force.
    const struct
    {
        bool written;
        int32_t requested;
    } steps[] = {{now, -1}, {!now, !now ? 1 : 0}, {!now, !now ? 1 : 0}, {now, now ? 1 : 0}};
    for (const auto& step : steps)
    {
        OrvixEngine::Screen::set_fullScreen(step.written);
        EXPECT_EQ(screen.GetRequestedFullScreen(), step.requested) << step.written;
    }
    DestroyScreenManager();
    if (hadScreen)
        CreateScreenManager();
}

TEST(EngineManagers, CallsWithoutTheirManagerAreRefusedNotCrashed)
{
    // These two managers are only taken out of their slots, not destroyed, so the same objects can
    // be put back at the end.
    Object* time = GetGameManagerByIndex(kTimeManagerSlot);
    Object* input = GetGameManagerByIndex(kInputManagerSlot);
    SetGameManager(kTimeManagerSlot, nullptr);
    SetGameManager(kInputManagerSlot, nullptr);
    const bool hadScreen = GetScreenManagerPtr() != nullptr;
    DestroyScreenManager();

    // Each call must raise a managed exception before it uses the missing manager. The full text
    // is compared once for each manager, and the other calls check the exception's class alone.
    EXPECT_EQ(RaisedBy([] { OrvixEngine::Time::get_deltaTime(); }).Text(), "System.InvalidOperationException: The time manager is not loaded.");
    EXPECT_EQ(RaisedBy([] { OrvixEngine::Time::get_realtimeSinceStartup(); }).type, "System.InvalidOperationException");
    EXPECT_EQ(RaisedBy([] { OrvixEngine::Screen::get_width(); }).Text(), "System.InvalidOperationException: The screen manager is not loaded.");
    EXPECT_EQ(RaisedBy([] { OrvixEngine::Input::GetMouseButton(0); }).Text(), "System.InvalidOperationException: The input manager is not loaded.");
    EXPECT_EQ(RaisedBy([] { OrvixEngine::Input::get_mousePosition(); }).type, "System.InvalidOperationException");

    // The screen manager was destroyed, not set aside, so a new one takes its place and whatever
    // the old one held is gone.
    if (hadScreen)
        CreateScreenManager();
    SetGameManager(kTimeManagerSlot, time);
    SetGameManager(kInputManagerSlot, input);
}
} // namespace OperationsAndScenesTests
