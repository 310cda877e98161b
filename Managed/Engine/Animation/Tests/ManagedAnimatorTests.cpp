#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <map>
#include <string>

#include "Managed/Engine/Animation/Animation.h"
#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Modules/Animation/Animator.h"
#include "Modules/Animation/AnimatorController.h"
#include "Modules/Animation/AnimatorControllerPlayable.h"
#include "Modules/Animation/ControllerBuilder.h"
#include "Modules/Animation/Kinetra/NameKey.h"
#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/Tests/BridgeTestEnvironment.h"
#include "Testing/LogCapture.h"

using mr::Ref;
typedef OrvixEngine::Animator ManagedAnimator;

namespace
{
// The animation module's assembly is open, so a native Animator gets its managed class, as in the player.
class AnimationTestEnvironment : public BridgeTestEnvironment
{
public:
    AnimationTestEnvironment() : BridgeTestEnvironment(true) {}
    void SetUp() override
    {
        BridgeTestEnvironment::SetUp();
        MonoManager& manager = GetMonoManager();
        manager.m_AssemblyNames.push_back(CoreString("OrvixEngine.AnimationModule.dll"));
        MonoManagerLoadAssemblies(manager);
        MonoManagerBuildClassMaps(manager);
        RunScriptingSetUpCallbacks(); // the module tables see the assembly just opened
    }
};
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new AnimationTestEnvironment);

AnimatorController* BallController()
{
    orvix::animation::ControllerDesc desc;
    orvix::animation::ControllerParameterDesc trigger;
    trigger.name = "Bounce";
    trigger.type = kinetra::kTriggerType;
    desc.parameters = {trigger};
    orvix::animation::ControllerLayerDesc layer;
    layer.name = "Base Layer";
    orvix::animation::ControllerStateDesc idle, bounce;
    idle.name = "Idle";
    bounce.name = "Bounce";
    layer.states = {idle, bounce};
    desc.layers = {layer};
    kinetra::memory::ChainedAllocator scratch(4096, kMemAnimation);
    std::map<uint32_t, std::string> tos;
    AnimatorController* controller = ObjectProduce<AnimatorController>();
    const kinetra::ControllerConstant* constant = orvix::animation::BuildControllerConstant(desc, scratch, tos);
    EXPECT_TRUE(constant && controller->SetControllerConstant(*constant, tos));
    return controller;
}

Ref<mr::String> Text(const char* text) { return mr::String::FromUtf8(text); }
} // namespace

TEST(ManagedAnimator, CallsReachTheNativeAnimator)
{
    const char* components[] = {"Transform", "Animator", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Ball", components);
    Animator* native = go->QueryComponent<Animator>();
    Ref<ManagedAnimator> managed(static_cast<ManagedAnimator*>(ScriptingObjectForNative(native)));
    EXPECT_FALSE(managed->get_hasBoundPlayables());
    managed->Play(Text("Bounce"), 0, 0.0f); // no controller: nothing happens

    AnimatorController* controller = BallController();
    native->SetController(controller);
    EXPECT_TRUE(managed->get_hasBoundPlayables());
    AnimatorControllerPlayable* playable = native->GetControllerPlayable();
    ASSERT_NE(playable, nullptr);

    // By name and by hash the request is the same.
    managed->Play(Text("Bounce"), -1, 0.25f);
    EXPECT_EQ(playable->GetGotoRequest(0)->m_StateID, kinetra::ComputeNameKey("Bounce"));
    EXPECT_EQ(playable->GetGotoRequest(0)->m_NormalizedTime, 0.25f);
    managed->Play(ManagedAnimator::StringToHash(Text("Idle")), 0, 0.5f);
    EXPECT_EQ(playable->GetGotoRequest(0)->m_StateID, kinetra::ComputeNameKey("Idle"));

    bool set = false;
    managed->SetTrigger(Text("Bounce"));
    playable->GetBool(kinetra::ComputeNameKey("Bounce"), set);
    EXPECT_TRUE(set);
    managed->ResetTrigger(Text("Bounce"));
    playable->GetBool(kinetra::ComputeNameKey("Bounce"), set);
    EXPECT_FALSE(set);
    managed->SetTrigger(Text("Unknown")); // silent

    const char* text = "abc";
    EXPECT_EQ(static_cast<uint32_t>(ManagedAnimator::StringToHash(Text(text))),
              static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text), 3)));
    EXPECT_EQ(ManagedAnimator::StringToHash(nullptr), 0);
    EXPECT_EQ(ManagedAnimator::StringToHash(Text("")), 0);

    DestroyGameObjectHierarchy(*go);
    DestroyObjectAndFree(controller);
}

// The animation module reads its managed classes from the module's table: built on the engine's managed
// side, the table finds what the module reads (the event class, the behaviour base and its attribute, the
// message parameters, the playable views) and reports none of the classes that side does not carry.
TEST(ManagedAnimator, TheAnimationTableFindsWhatTheModuleReadsWithoutReports)
{
    ReleaseAnimationModuleScriptingClasses();
    LogCapture log;
    const AnimationModuleScriptingClasses& animation = GetAnimationModuleScriptingClasses();
    for (ScriptingClassPtr klass : {animation.animationEvent, animation.animator, animation.animatorStateInfo,
             animation.stateMachineBehaviour, animation.sharedBetweenAnimatorsAttribute, animation.animationClipPlayable,
             animation.animationLayerMixerPlayable, animation.animationMixerPlayable, animation.animationOffsetPlayable,
             animation.animationPlayableOutput, animation.animatorControllerPlayable})
        EXPECT_NE(klass, nullptr);
    EXPECT_EQ(animation.animator, ScriptingFindClass("OrvixEngine.AnimationModule.dll", "OrvixEngine", "Animator"));
    EXPECT_EQ(log.Count(), 0u) << (log.Count() ? log.Messages()[0].message : std::string());
}
