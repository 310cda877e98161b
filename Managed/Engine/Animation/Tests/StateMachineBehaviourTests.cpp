// State machine behaviours: every Animator works on copies (shared classes excepted), the messages reach the
// enabled behaviours of a state through the method slots whose signatures qualify, and the Animator's pass
// sends the messages its last update left.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "Managed/Engine/Animation/Tests/AnimationAssemblySupport.h"
#include "Managed/Engine/Animation/Animation.h"
#include "Modules/Animation/AnimationModule.h"
#include "Modules/Animation/Animator.h"
#include "Modules/Animation/AnimatorController.h"
#include "Modules/Animation/AnimatorControllerPlayable.h"
#include "Modules/Animation/ControllerBuilder.h"
#include "Modules/Animation/Kinetra/NameKey.h"
#include "Modules/Animation/StateMachineBehaviours.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/Meshes/PlayableGraph.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/MonoScript.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Testing/LogCapture.h"

namespace BehaviourScripts
{
using mr::Ref;
// Follows state machine behaviours from a controller asset to the script calls they end in.
// Recording scripts append what they receive to one shared list of strings, which the tests
// compare or count. The fixture builds a two-state controller; Attach hangs a script on a state by
// editing the controller's tables, and Animate then loads the controller and gives it to a new
// Animator, whose controller playable holds the instances at work. Messages are sent either
// directly through that playable's behaviour player or by stepping the director. The lists are
// global, so SetUp empties them.
inline std::vector<std::string> s_Calls;

// Its methods relate to their messages in different ways: OnStateEnter fits in full, OnStateExit
// has the right count but other types, and OnStateUpdate takes fewer parameters than the message
// offers.
class Recorder : public OrvixEngine::StateMachineBehaviour
{
    MR_CLASS(Recorder, OrvixEngine::StateMachineBehaviour)
    void OnStateEnter(Ref<OrvixEngine::Animator> animator, OrvixEngine::AnimatorStateInfo info, int32_t layer)
    {
        // The hash is cast to unsigned so that its text matches the unsigned FullPath value the
        // tests build their expected strings from.
        s_Calls.push_back("enter " + std::to_string(static_cast<uint32_t>(info.m_FullPath)) + " " + std::to_string(layer) + (animator ? " animator" : " none"));
    }
    // Other types than the message's: never called.
    void OnStateExit(int32_t, int32_t, int32_t) { s_Calls.push_back("exit"); }
    // Another parameter count: called with what fits.
    void OnStateUpdate(Ref<OrvixEngine::Animator>) { s_Calls.push_back("update"); }
    void OnStateMachineEnter(Ref<OrvixEngine::Animator>, int32_t path) { s_Calls.push_back("machine " + std::to_string(static_cast<uint32_t>(path))); }
};

class SharedRecorder : public Recorder
{
    MR_CLASS(SharedRecorder, Recorder)
};

// The overloads that take the controller playable.
inline std::vector<OrvixEngine::Animations::AnimatorControllerPlayable> s_Playables;
// The overloads that fit hand their last parameter to Record, so a message is logged together with
// whether the playable it brought was usable.
class PlayableRecorder : public OrvixEngine::StateMachineBehaviour
{
    MR_CLASS(PlayableRecorder, OrvixEngine::StateMachineBehaviour)
    void OnStateEnter(Ref<OrvixEngine::Animator>, OrvixEngine::AnimatorStateInfo, int32_t, OrvixEngine::Animations::AnimatorControllerPlayable playable)
    {
        Record("enter", playable);
    }
    void OnStateUpdate(Ref<OrvixEngine::Animator>, OrvixEngine::AnimatorStateInfo, int32_t, OrvixEngine::Animations::AnimatorControllerPlayable playable)
    {
        Record("update", playable);
    }
    // The last parameter of another type: never called.
    void OnStateExit(Ref<OrvixEngine::Animator>, OrvixEngine::AnimatorStateInfo, int32_t, int32_t) { s_Calls.push_back("exit"); }
    void OnStateMachineEnter(Ref<OrvixEngine::Animator>, int32_t, OrvixEngine::Animations::AnimatorControllerPlayable playable)
    {
        Record("machine", playable);
    }
    // What a script can do with it: ask the engine about its node and take a typed view of it.
    static void Record(const char* message, OrvixEngine::Animations::AnimatorControllerPlayable playable)
    {
        OrvixEngine::Playables::PlayableHandle handle = playable.GetHandle();
        OrvixEngine::Animations::AnimatorControllerPlayable view;
        view.ctor(handle);
        // The validity test comes first and cuts the chain short, so the type is not asked of an
        // invalid handle.
        const bool typed = handle.IsValid() && handle.GetPlayableType().Get() == mr::ClassOf<OrvixEngine::Animations::AnimatorControllerPlayable>::Get()->GetTypeObject();
        s_Calls.push_back(std::string(message) + (typed && view.Equals(playable) ? " playable" : " no playable"));
        s_Playables.push_back(playable);
    }
};

// What its controller playable still holds when a copy goes with it.
inline ::AnimatorControllerPlayable* s_Watched = nullptr;
// Reports from inside its own destruction how far the playable's clean-up has come. With nothing
// watched it stays silent, as when TearDown frees the source behaviour.
class DestroyWatcher : public OrvixEngine::StateMachineBehaviour
{
    MR_CLASS(DestroyWatcher, OrvixEngine::StateMachineBehaviour)
    void OnDestroy()
    {
        if (s_Watched != nullptr)
            s_Calls.push_back("destroyed with " + std::to_string(s_Watched->GetStateMachineCount()) + " state machines, " +
                              std::to_string(s_Watched->GetLayerCount()) + " layers");
    }
};

MR_DESCRIBE(DestroyWatcher, "TestScripts.dll", "BehaviourScripts")
{
    MR_CTOR();
    MR_METHOD(OnDestroy);
}
MR_DESCRIBE(Recorder, "TestScripts.dll", "BehaviourScripts")
{
    MR_CTOR();
    MR_METHOD(OnStateEnter);
    // Registered although it never runs, so that it is the signature that rules it out and not a
    // missing method.
    MR_METHOD(OnStateExit);
    MR_METHOD(OnStateUpdate);
    MR_METHOD(OnStateMachineEnter);
}
MR_DESCRIBE(PlayableRecorder, "TestScripts.dll", "BehaviourScripts")
{
    MR_CTOR();
    MR_METHOD(OnStateEnter);
    MR_METHOD(OnStateUpdate);
    MR_METHOD(OnStateExit);
    MR_METHOD(OnStateMachineEnter);
}
MR_DESCRIBE(SharedRecorder, "TestScripts.dll", "BehaviourScripts")
{
    MR_CTOR();
    // Makes Animators use the attached instance itself in place of a copy.
    b.Attr<OrvixEngine::SharedBetweenAnimatorsAttribute>();
}
} // namespace BehaviourScripts

namespace
{
using BehaviourScripts::s_Calls;
using BehaviourScripts::s_Playables;

// Part of each state's full path, so the controller's layer and FullPath have to use the same
// text.
const char kLayer[] = "Base Layer";

// Attach calls have to come before the Animate that should see them, since the new Animator takes
// its behaviours from the controller as it stands then.
class StateMachineBehaviourTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        s_Calls.clear();
        s_Playables.clear();
        // The module's classes decide which scripts are behaviours and which methods qualify.
        MonoManager* manager = GetMonoManagerPtr();
        ASSERT_NE(manager, nullptr);
        EnsureAnimationAssemblyLoaded(*manager);
        // The module, once up, marks the state machine classes on their script caches.
        InitializeAnimationModule();
        orvix::animation::ControllerDesc desc;
        orvix::animation::ControllerLayerDesc layer;
        layer.name = kLayer;
        orvix::animation::ControllerStateDesc idle, bounce;
        idle.name = "Idle";
        idle.loop = true;
        bounce.name = "Bounce";
        layer.states = {idle, bounce};
        desc.layers = {layer};
        // Memory for the build only: it ends with SetUp while the controller lives on, so the
        // controller must not depend on it after SetControllerConstant.
        kinetra::memory::ChainedAllocator scratch(4096, kMemAnimation);
        std::map<uint32_t, std::string> tos;
        controller = ObjectProduce<AnimatorController>();
        const kinetra::ControllerConstant* constant = orvix::animation::BuildControllerConstant(desc, scratch, tos);
        ASSERT_TRUE(constant && controller->SetControllerConstant(*constant, tos));
    }
    void TearDown() override
    {
        // The Animator and its copies go before the source behaviours, and these before the
        // scripts they run; the controller that lists them is last.
        if (go)
            DestroyGameObjectHierarchy(*go);
        for (MonoBehaviour* behaviour : sources)
            DestroyObjectAndFree(behaviour);
        for (MonoScript* script : scripts)
            DestroyObjectAndFree(script);
        DestroyObjectAndFree(controller);
    }

    // A behaviour of the class on the state of the base layer.
    MonoBehaviour* Attach(mr::Class* klass, const char* state)
    {
        // Through a script asset, as built content holds it, so that copies take the script over.
        MonoScript* script = MonoScriptCreateForClass(klass);
        scripts.push_back(script);
        MonoBehaviour* behaviour = ObjectProduce<MonoBehaviour>();
        behaviour->SetName(klass->name.c_str());
        MonoBehaviourSetScript(*behaviour, script->GetInstanceID());
        sources.push_back(behaviour);
        // Taken before the push, so it is the position the new behaviour is about to get.
        const uint32_t index = static_cast<uint32_t>(controller->StateMachineBehaviourList().size());
        controller->StateMachineBehaviourList().push_back(PPtr<MonoBehaviour>(behaviour));
        StateKey key;
        key.m_StateID = FullPath(state);
        key.m_LayerIndex = 0;
        StateRange range;
        // The range points into the index list, which in turn points into the behaviour list. The
        // second Attach of a test yields index 1 and a range with start 1 and count 1. Each call
        // adds a range of its own, so a state should be given one behaviour at most.
        range.m_StartIndex = static_cast<uint32_t>(controller->Description().m_StateMachineBehaviourIndices.size());
        range.m_Count = 1;
        controller->Description().m_StateMachineBehaviourIndices.push_back(index);
        auto& ranges = controller->Description().m_StateMachineBehaviourRanges;
        ranges.push_back({key, range});
        // Hashes come in no useful order, so the ranges are sorted again after each insert. Moving
        // a range does not disturb what it refers to, as the index list keeps its order.
        std::sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.first.m_StateID < b.first.m_StateID; });
        return behaviour;
    }
    Animator& Animate()
    {
        const char* components[] = {"Transform", nullptr};
        go = CreateGameObjectWithComponents("Animated", components);
        // Loads the controller with whatever Attach has put into its tables, which is why it
        // happens here and not in SetUp.
        controller->AwakeFromLoad(kDefaultAwakeFromLoad);
        Animator& animator = *static_cast<Animator*>(AddComponentByName(*go, "Animator", nullptr));
        animator.SetController(controller);
        return animator;
    }
    // FullPath("Idle") hashes "Base Layer.Idle", the form under which the states are keyed.
    static uint32_t FullPath(const char* state) { return kinetra::ComputeNameKey((std::string(kLayer) + "." + state).c_str()); }
    // The playable keeps instance IDs and not pointers, so the object is looked up by ID; the
    // result is null if it is gone or is no behaviour. The index has to be within the list.
    MonoBehaviour* Entry(AnimatorControllerPlayable& playable, size_t i)
    {
        return dynamic_object_cast<MonoBehaviour>(FindRegisteredObject(playable.GetStateMachineBehaviours()[i]));
    }

    AnimatorController* controller = nullptr;
    GameObject* go = nullptr;
    std::vector<MonoBehaviour*> sources;
    std::vector<MonoScript*> scripts;
};

TEST_F(StateMachineBehaviourTest, EachAnimatorWorksOnCopiesExceptOfSharedClassesAndTheCopiesGoWithIt)
{
    MonoBehaviour* own = Attach(BehaviourScripts::Recorder::StaticClass(), "Idle");
    MonoBehaviour* shared = Attach(BehaviourScripts::SharedRecorder::StaticClass(), "Bounce");
    Animator& animator = Animate();
    AnimatorControllerPlayable* playable = animator.GetControllerPlayable();
    ASSERT_NE(playable, nullptr);
    ASSERT_EQ(playable->GetStateMachineBehaviours().size(), 2u);
    MonoBehaviour* copy = Entry(*playable, 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, own);
    EXPECT_STREQ(copy->GetName(), "Recorder(Clone)");
    EXPECT_EQ(copy->GetHideFlags(), 61u);
    EXPECT_EQ(Entry(*playable, 1), shared) << "one instance serves every Animator";
    // The ID is noted while the copy lives, since the pointer may not be followed after the flush.
    const int32_t copyID = copy->GetInstanceID();

    // The controller playable's cleanup, at the graph's next flush, takes the copies along.
    animator.SetController(nullptr);
    // Taking the controller away leaves the playable to be destroyed later; the graph outlives it,
    // and the flush carries the destruction out.
    ASSERT_NE(animator.GetGraph(), nullptr);
    animator.GetGraph()->FlushDestroyedPlayables();
    EXPECT_EQ(FindRegisteredObject(copyID), nullptr) << "the copy went with the playable";
    // The sources belong to the fixture, so dropping the playable must leave both alone, the
    // shared one included although it was used directly.
    EXPECT_NE(FindRegisteredObject(shared->GetInstanceID()), nullptr);
    EXPECT_NE(FindRegisteredObject(own->GetInstanceID()), nullptr);
}

// The playable's clean-up takes its sub-graph down before the copies go, and its runtime records after.
TEST_F(StateMachineBehaviourTest, ACopyGoesAfterTheSubGraphAndBeforeTheRuntimeRecords)
{
    Attach(BehaviourScripts::DestroyWatcher::StaticClass(), "Idle");
    Animator& animator = Animate();
    AnimatorControllerPlayable* playable = animator.GetControllerPlayable();
    ASSERT_NE(playable, nullptr);
    ASSERT_EQ(playable->GetStateMachineCount(), 1u);
    ASSERT_NE(Entry(*playable, 0), nullptr);
    // Set just for the release and cleared after the flush, as the pointer is dead from then on
    // and the source behaviour is destroyed later in TearDown.
    BehaviourScripts::s_Watched = playable;
    animator.SetController(nullptr);
    animator.GetGraph()->FlushDestroyedPlayables();
    BehaviourScripts::s_Watched = nullptr;
    // The count of state machines was 1 above, so 0 shows the sub-graph already down, while the 1
    // layer shows the runtime records still there.
    EXPECT_EQ(s_Calls, std::vector<std::string>{"destroyed with 0 state machines, 1 layers"});
}

TEST_F(StateMachineBehaviourTest, MessagesReachEnabledBehavioursThroughQualifiedMethods)
{
    Attach(BehaviourScripts::Recorder::StaticClass(), "Idle");
    Animator& animator = Animate();
    AnimatorControllerPlayable& playable = *animator.GetControllerPlayable();
    MonoBehaviour* copy = Entry(playable, 0);
    ASSERT_NE(copy, nullptr);
    // The slots are filled according to the method signatures, and an empty slot means that its
    // message does not reach this behaviour.
    EXPECT_NE(copy->GetMethod(kSlotOnStateEnter), nullptr);
    EXPECT_EQ(copy->GetMethod(kSlotOnStateExit), nullptr) << "three parameters of other types";
    EXPECT_NE(copy->GetMethod(kSlotOnStateUpdate), nullptr) << "another count qualifies as found";

    AnimatorStateInfo idle;
    idle.fullPathHash = FullPath("Idle");
    AnimatorStateInfo bounce;
    bounce.fullPathHash = FullPath("Bounce");
    ControllerBehaviourPlayer& player = playable.GetBehaviourPlayer();
    player.animator = &animator; // as the binding of the Animator's evaluation sets it
    struct Case
    {
        AnimatorStateInfo* state;
        int32_t layer;
        uint32_t message;
        bool ran;
        std::vector<std::string> calls;
    };
    const std::string enter = "enter " + std::to_string(FullPath("Idle")) + " 0 animator";
    // The last three return false for different reasons: the exit slot is empty, layer 1 has no
    // behaviours, and nothing is attached to Bounce.
    const Case cases[] = {
        {&idle, 0, kinetra::kMessageStateEnter, true, {enter}},
        {&idle, 0, kinetra::kMessageStateUpdate, true, {"update"}},
        {&idle, 0, kinetra::kMessageStateExit, false, {}},
        {&idle, 1, kinetra::kMessageStateEnter, false, {}},
        {&bounce, 0, kinetra::kMessageStateEnter, false, {}},
    };
    for (const Case& c : cases)
    {
        s_Calls.clear();
        EXPECT_EQ(SendStateMessage(player, *c.state, c.layer, c.message), c.ran) << c.message;
        EXPECT_EQ(s_Calls, c.calls) << c.message;
    }

    // A message id outside the table: a warning, nothing runs.
    s_Calls.clear();
    {
        LogCapture log;
        EXPECT_FALSE(SendStateMessage(player, idle, 0, 3));
        EXPECT_TRUE(log.Has("Unknow Message ID: 3"));
    }
    // A disabled behaviour receives nothing.
    copy->SetEnabled(false);
    // The same enter message ran above, so the disabled state alone makes the difference.
    EXPECT_FALSE(SendStateMessage(player, idle, 0, kinetra::kMessageStateEnter));
    EXPECT_TRUE(s_Calls.empty());
}

TEST_F(StateMachineBehaviourTest, TheAnimatorsFrameSendsTheStateMessagesOfEachUpdate)
{
    InitializeJobSystem();
    SetWorldPlayingFlag(true);
    {
        // This Animator's controller has no behaviours yet. It is destroyed and go cleared before
        // the second Animate, which would otherwise overwrite the pointer and leave the first
        // object behind.
        Animator& plain = Animate();
        EXPECT_FALSE(AnimatorSendStateMachineMessages(plain, kStateMessagesOfPrepare)) << "no behaviours, no pass";
        EXPECT_TRUE(plain.IsBound());
        EXPECT_FALSE(plain.HasStateMachineBehaviours());
        DestroyGameObjectHierarchy(*go);
        go = nullptr;
    }
    Attach(BehaviourScripts::Recorder::StaticClass(), "Idle");
    Animator& animator = Animate();
    // The flag is there as soon as the playables are bound, but the pass has nothing to send until
    // an update has been evaluated.
    EXPECT_FALSE(AnimatorSendStateMachineMessages(animator, kStateMessagesOfPrepare)) << "not evaluated yet";
    EXPECT_TRUE(s_Calls.empty());
    EXPECT_TRUE(animator.HasStateMachineBehaviours()) << "noted as its playables were bound";

    DirectorManager& director = GetDirectorManager();
    for (int32_t frame = 0; frame < 3; ++frame)
    {
        director.FrameStart(1.0f, 0.1f, 0.1f);
        director.RunStage(3);
        director.RunStage(4);
    }
    const std::string enter = "enter " + std::to_string(FullPath("Idle")) + " 0 animator";
    // Idle may be entered once at most in the three frames, and at least two of them have to bring
    // an update. The loop after that rules out other calls, such as an exit.
    EXPECT_LE(std::count(s_Calls.begin(), s_Calls.end(), enter), 1);
    EXPECT_GE(std::count(s_Calls.begin(), s_Calls.end(), std::string("update")), 2) << ::testing::PrintToString(s_Calls);
    for (const std::string& call : s_Calls)
        EXPECT_TRUE(call == "update" || call == enter) << call;

    // The Animator goes first, then the director works off what is pending, before the playing
    // flag and the job system are taken down.
    DestroyGameObjectHierarchy(*go);
    go = nullptr;
    director.FlushAndProcess();
    SetWorldPlayingFlag(false);
    ShutdownJobSystem();
}
// The flag that starts the message pass is what the playables bound now carry, in either direction.
TEST_F(StateMachineBehaviourTest, TheBehaviourFlagFollowsTheControllerBoundNow)
{
    Attach(BehaviourScripts::Recorder::StaticClass(), "Idle");
    Animator& animator = Animate();
    ASSERT_TRUE(animator.IsBound());
    EXPECT_TRUE(animator.HasStateMachineBehaviours());

    // Owned by this test and freed at its end; the fixture only knows its own controller.
    AnimatorController* plain = ObjectProduce<AnimatorController>();
    orvix::animation::ControllerDesc desc;
    orvix::animation::ControllerLayerDesc layer;
    layer.name = kLayer;
    orvix::animation::ControllerStateDesc idle;
    idle.name = "Idle";
    layer.states = {idle};
    desc.layers = {layer};
    kinetra::memory::ChainedAllocator scratch(4096, kMemAnimation);
    std::map<uint32_t, std::string> tos;
    const kinetra::ControllerConstant* constant = orvix::animation::BuildControllerConstant(desc, scratch, tos);
    ASSERT_TRUE(constant && plain->SetControllerConstant(*constant, tos));
    plain->AwakeFromLoad(kDefaultAwakeFromLoad);

    // The flag goes from true to false and back to true without a frame in between, so it has to
    // be worked out anew at each change of controller.
    animator.SetController(plain);
    ASSERT_TRUE(animator.IsBound());
    EXPECT_FALSE(animator.HasStateMachineBehaviours()) << "the new controller has none";
    animator.SetController(controller);
    EXPECT_TRUE(animator.HasStateMachineBehaviours());

    DestroyGameObjectHierarchy(*go);
    go = nullptr;
    GetDirectorManager().FlushAndProcess();
    DestroyObjectAndFree(plain);
}

// The overloads with a controller playable last receive the playable whose behaviours they are, as a view a
// script can use, both from the Animator's frame and from the state machine's messages.
TEST_F(StateMachineBehaviourTest, OverloadsWithTheControllerPlayableReceiveItsHandle)
{
    InitializeJobSystem();
    SetWorldPlayingFlag(true);
    Attach(BehaviourScripts::PlayableRecorder::StaticClass(), "Idle");
    Animator& animator = Animate();
    AnimatorControllerPlayable& playable = *animator.GetControllerPlayable();
    MonoBehaviour* copy = Entry(playable, 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->GetMethod(kSlotOnStateEnter), nullptr);
    EXPECT_NE(copy->GetMethod(kSlotOnStateUpdate), nullptr);
    EXPECT_NE(copy->GetMethod(kSlotOnStateMachineEnter), nullptr);
    EXPECT_EQ(copy->GetMethod(kSlotOnStateExit), nullptr) << "four parameters, the last of another type";

    DirectorManager& director = GetDirectorManager();
    for (int32_t frame = 0; frame < 3; ++frame)
    {
        director.FrameStart(1.0f, 0.1f, 0.1f);
        director.RunStage(3);
        director.RunStage(4);
    }
    EXPECT_GE(std::count(s_Calls.begin(), s_Calls.end(), std::string("update playable")), 2) << ::testing::PrintToString(s_Calls);

    // Only the strings are cleared. The playables received during the frames stay in their list
    // and are checked against the native handle below as well.
    s_Calls.clear();
    AnimatorStateInfo idle;
    idle.fullPathHash = FullPath("Idle");
    EXPECT_TRUE(SendStateMessage(playable.GetBehaviourPlayer(), idle, 0, kinetra::kMessageStateEnter));
    EXPECT_FALSE(SendStateMessage(playable.GetBehaviourPlayer(), idle, 0, kinetra::kMessageStateExit));
    EXPECT_TRUE(SendStateMachineMessage(playable.GetBehaviourPlayer(), FullPath("Idle"), 0, kinetra::kMessageStateMachineEnter));
    EXPECT_EQ(s_Calls, (std::vector<std::string>{"enter playable", "machine playable"}));
    const ::PlayableHandle native = playable.GetHandle();
    for (const auto& received : s_Playables)
    {
        // Record and version both have to agree for the managed handle to name the same playable
        // as the native one; the cast evens out the signedness of the two version fields.
        EXPECT_EQ(received.m_Handle.m_Handle, native.record);
        EXPECT_EQ(static_cast<uint32_t>(received.m_Handle.m_Version), native.version);
    }

    DestroyGameObjectHierarchy(*go);
    go = nullptr;
    director.FlushAndProcess();
    SetWorldPlayingFlag(false);
    ShutdownJobSystem();
}
} // namespace
