/*
 * Drives the managed Animator calls and reads their effect back from the native controller
 * playable, then calls the same functions through the internal-call registry with a missing
 * animator. Further tests check the animation module's class table and the marshalling of bone and
 * transition records. A global environment opens the animation assembly before the tests run, and
 * they rely on it whenever they ask for a managed class or object. Each test that needs a game
 * object builds and destroys its own, so no scene state passes between them.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <map>
#include <string>

#include "Managed/Engine/Animation/Animation.h"
#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Host/ManagedRuntime/Marshal.h"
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
// The native class is called Animator too, so the alias keeps the two apart where a test holds a
// pointer to each.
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
        // The name goes on the list before the load, and the class maps are built after it, so
        // that both steps take in the added assembly.
        manager.m_AssemblyNames.push_back(CoreString("OrvixEngine.AnimationModule.dll"));
        MonoManagerLoadAssemblies(manager);
        MonoManagerBuildClassMaps(manager);
        RunScriptingSetUpCallbacks(); // the module tables see the assembly just opened
    }
};
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new AnimationTestEnvironment);

// Builds a controller with one trigger and one layer of two states. Trigger and second state are
// both named Bounce, so one name key serves for both: Play uses it as a state, SetTrigger as a
// parameter. The caller owns the result and frees it with DestroyObjectAndFree.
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
    // The constant is built with this allocator, which ends with the function, while the
    // controller is used long after. SetControllerConstant must therefore need nothing from it
    // once it has returned.
    kinetra::memory::ChainedAllocator scratch(4096, kMemAnimation);
    std::map<uint32_t, std::string> tos;
    AnimatorController* controller = ObjectProduce<AnimatorController>();
    const kinetra::ControllerConstant* constant = orvix::animation::BuildControllerConstant(desc, scratch, tos);
    // An EXPECT, because gtest's ASSERT macros return void and this helper returns a pointer. The
    // && keeps a null constant from being dereferenced; after a failure the controller is still
    // handed back.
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
    // The managed object is obtained from the native component, not created on its own, so what a
    // managed call does can be read on the native side.
    Ref<ManagedAnimator> managed(static_cast<ManagedAnimator*>(ScriptingObjectForNative(native)));
    EXPECT_FALSE(managed->get_hasBoundPlayables());
    {
        // No controller: nothing happens, and the trigger calls return without a word.
        LogCapture log;
        managed->Play(Text("Bounce"), 0, 0.0f);
        managed->SetTrigger(Text("Bounce"));
        managed->ResetTrigger(Text("Bounce"));
        EXPECT_EQ(log.Count(), 0u);
    }

    AnimatorController* controller = BallController();
    // Setting the controller is what gives the Animator a playable: get_hasBoundPlayables turns
    // from false to true. The playable pointer fetched next is used to the end of the test, so the
    // controller must stay set until then.
    native->SetController(controller);
    EXPECT_TRUE(managed->get_hasBoundPlayables());
    AnimatorControllerPlayable* playable = native->GetControllerPlayable();
    ASSERT_NE(playable, nullptr);

    // By name and by hash the request is the same.
    managed->Play(Text("Bounce"), -1, 0.25f);
    // The call passed layer -1, yet the request is read from layer 0, the one layer this
    // controller has. The state is identified by the key of its bare name, without the layer name
    // in front. Exact comparison of the time works because 0.25 has an exact float form.
    EXPECT_EQ(playable->GetGotoRequest(0)->m_StateID, kinetra::ComputeNameKey("Bounce"));
    EXPECT_EQ(playable->GetGotoRequest(0)->m_NormalizedTime, 0.25f);
    // A different state from the call before, so a request left over from that call cannot satisfy
    // the check.
    managed->Play(ManagedAnimator::StringToHash(Text("Idle")), 0, 0.5f);
    EXPECT_EQ(playable->GetGotoRequest(0)->m_StateID, kinetra::ComputeNameKey("Idle"));

    // Starts as false, so the first check fails if GetBool writes nothing. By the second check it
    // is true from the first, so the reset has to be read back as well.
    bool set = false;
    managed->SetTrigger(Text("Bounce"));
    playable->GetBool(kinetra::ComputeNameKey("Bounce"), set);
    EXPECT_TRUE(set);
    managed->ResetTrigger(Text("Bounce"));
    playable->GetBool(kinetra::ComputeNameKey("Bounce"), set);
    EXPECT_FALSE(set);
    {
        // A missing trigger changes nothing and is not reported.
        LogCapture log;
        managed->SetTrigger(Text("Unknown"));
        managed->ResetTrigger(Text("Unknown"));
        EXPECT_EQ(log.Count(), 0u);
        playable->GetBool(kinetra::ComputeNameKey("Bounce"), set);
        EXPECT_FALSE(set);
    }

    const char* text = "abc";
    // The hash comes back as a signed number, so both sides are cast to unsigned and compared bit
    // for bit. The length 3 leaves out the terminating NUL; for "abc" both sides are 0x352441C2.
    EXPECT_EQ(static_cast<uint32_t>(ManagedAnimator::StringToHash(Text(text))),
              static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text), 3)));
    // A null text gives 0 and raises nothing, unlike a null animator in the next test.
    EXPECT_EQ(ManagedAnimator::StringToHash(nullptr), 0);
    EXPECT_EQ(ManagedAnimator::StringToHash(Text("")), 0);

    // The game object goes first, and its Animator with it, so the controller is not freed while
    // an Animator still uses it.
    DestroyGameObjectHierarchy(*go);
    DestroyObjectAndFree(controller);
}

// The five calls are registered under their bare names. Each call on an Animator raises the managed
// null-reference exception, with an empty message, for a null reference and for one whose native object is
// gone. A name is hashed over all its UTF-8 bytes, a NUL among them.
TEST(ManagedAnimator, CallsAreFoundByNameAndRefuseAMissingAnimator)
{
    for (const char* name : {"OrvixEngine.Animator::Play", "OrvixEngine.Animator::get_hasBoundPlayables", "OrvixEngine.Animator::StringToHash",
             "OrvixEngine.Animator::SetTriggerString", "OrvixEngine.Animator::ResetTriggerString"})
        EXPECT_NE(mr::FindInternalCall(name), nullptr) << name;

    // The compiler cannot check these signatures against the registered functions, so they must be
    // kept in step by hand. An instance call takes its object as the first argument. Play takes
    // the state as a hash, while the two trigger calls take the text.
    const auto play = mr::InternalCallAs<void (*)(ScriptingObjectPtr, int32_t, int32_t, float)>(mr::FindInternalCall("OrvixEngine.Animator::Play"));
    const auto bound = mr::InternalCallAs<bool (*)(ScriptingObjectPtr)>(mr::FindInternalCall("OrvixEngine.Animator::get_hasBoundPlayables"));
    const auto set = mr::InternalCallAs<void (*)(ScriptingObjectPtr, ScriptingStringPtr)>(mr::FindInternalCall("OrvixEngine.Animator::SetTriggerString"));
    const auto reset = mr::InternalCallAs<void (*)(ScriptingObjectPtr, ScriptingStringPtr)>(mr::FindInternalCall("OrvixEngine.Animator::ResetTriggerString"));
    // An ASSERT, since the pointers are called below and a null one would crash the whole run.
    ASSERT_TRUE(play && bound && set && reset);

    const char* components[] = {"Transform", "Animator", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Ball", components);
    // Fetched while the native Animator is still alive and kept past its destruction. The managed
    // object remains with its native pointer cleared, which is the state the second pass of the
    // loop needs.
    ScriptingObjectPtr gone = ScriptingObjectForNative(go->QueryComponent<Animator>());
    ASSERT_NE(gone, nullptr);
    DestroyGameObjectHierarchy(*go);
    ASSERT_EQ(ScriptingObjectCachedPtr(gone), nullptr);

    Ref<mr::String> name = Text("Bounce");
    for (ScriptingObjectPtr self : {static_cast<ScriptingObjectPtr>(nullptr), gone})
    {
        SCOPED_TRACE(self == nullptr ? "null" : "destroyed");
        // The name passed is a valid text, so the exception can only be about the animator. The
        // state hash 1 and the other arguments of Play do not matter, as the call is refused
        // before they have any effect.
        const RaisedException raised[] = {RaisedBy([&] { play(self, 1, 0, 0.0f); }), RaisedBy([&] { bound(self); }),
                                          RaisedBy([&] { set(self, name.Get()); }), RaisedBy([&] { reset(self, name.Get()); })};
        // The text is the exception's type, a colon, a space and the message; an empty message
        // leaves the trailing space.
        for (const RaisedException& r : raised)
            EXPECT_EQ(r.Text(), "System.NullReferenceException: ");
    }

    // The array has no terminator, so its size is 3 and is passed along explicitly. A hash that
    // stopped at the NUL would cover only the "a" and differ from the expected one.
    const char withNul[] = {'a', '\0', 'b'};
    Ref<mr::String> text = mr::String::FromUtf8(withNul, sizeof withNul);
    EXPECT_EQ(static_cast<uint32_t>(ManagedAnimator::StringToHash(text)),
              static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(withNul), sizeof withNul)));
}

// The animation module reads its managed classes from the module's table: built on the engine's managed
// side, the table finds what the module reads (the event class, the behaviour base and its attribute, the
// message parameters, the playable views) and reports none of the classes that side does not carry.
TEST(ManagedAnimator, TheAnimationTableFindsWhatTheModuleReadsWithoutReports)
{
    // Freed first so that the Get below builds the table again while the log is captured. With a
    // table built earlier, the reports would already have gone out and the count of 0 would prove
    // nothing.
    FreeAnimationModuleScriptingClasses();
    LogCapture log;
    const AnimationModuleScriptingClasses& animation = GetAnimationModuleScriptingClasses();
    for (ScriptingClassPtr klass : {animation.animationEvent, animation.animator, animation.animatorStateInfo,
             animation.stateMachineBehaviour, animation.sharedBetweenAnimatorsAttribute, animation.animationClipPlayable,
             animation.animationLayerMixerPlayable, animation.animationMixerPlayable, animation.animationOffsetPlayable,
             animation.animationPlayableOutput, animation.animatorControllerPlayable, animation.animatorTransitionInfo,
             animation.humanBone, animation.skeletonBone})
        EXPECT_NE(klass, nullptr);
    // A non-null entry could still be the wrong class, so one is compared with a lookup by
    // assembly, namespace and name.
    EXPECT_EQ(animation.animator, ScriptingFindClass("OrvixEngine.AnimationModule.dll", "OrvixEngine", "Animator"));
    EXPECT_EQ(log.Count(), 0u) << (log.Count() ? log.Messages()[0].message : std::string());
}

// The bone records cross with their texts as UTF-8 copies the clean-up frees, and come back as new texts;
// a transition's flags come back as 0 or 1 whatever byte native code left.
TEST(ManagedAnimator, TheMarshallingRecordsCrossWithTextCopiesAndNormalisedFlags)
{
    OrvixEngine::SkeletonBone bone{};
    // The u with umlaut is one UTF-16 unit but two UTF-8 bytes, so the five units must become six
    // bytes. A plain narrowing copy would fail the comparison.
    bone.m_Name = mr::Str(u"H\u00fcfte");
    bone.m_ParentName = nullptr;
    bone.m_Position = {1.0f, 2.0f, 3.0f};
    bone.m_Rotation = {0.0f, 0.0f, 0.0f, 1.0f};
    bone.m_Scale = {1.0f, 1.0f, 1.0f};
    OrvixEngine::HumanBone human{};
    human.m_BoneName = mr::Str("Rig:Pelvis");
    human.m_HumanName = mr::Str("Hips");
    human.m_LimitAxisLength = 0.5f;
    const struct
    {
        mr::Class* klass;
        const void* managed;
        // Native size in bytes. For the skeleton bone that is two 8-byte text pointers, then 12
        // for the position, 16 for the rotation and 12 for the scale: 56.
        size_t size;
        const char* first;
        const char* second;
        // Byte offset of one float to check in the native record. Offset 16 follows the two text
        // pointers and holds the position's x, 1.0; offset 52 holds the human bone's axis length,
        // 0.5.
        size_t firstNumber;
        float number;
    } cases[] = {
        {mr::ClassOf<OrvixEngine::SkeletonBone>::Get(), &bone, 56, "H\xc3\xbc" "fte", nullptr, 16, 1.0f},
        {mr::ClassOf<OrvixEngine::HumanBone>::Get(), &human, 64, "Rig:Pelvis", "Hips", 52, 0.5f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.klass->name);
        // An ASSERT, because the buffers below hold 64 bytes and a larger record would be written
        // past their end.
        ASSERT_EQ(mr::NativeSizeOf(c.klass), c.size);
        // Not cleared, so the skeleton bone's null second text must really have been written by
        // the marshaller.
        alignas(16) unsigned char native[64];
        mr::MarshalToNative(c.klass, c.managed, native);
        const char* texts[2];
        // Both records begin with their two text pointers, so one read serves either case.
        memcpy(texts, native, sizeof(texts));
        ASSERT_NE(texts[0], nullptr);
        EXPECT_STREQ(texts[0], c.first);
        if (c.second == nullptr)
            EXPECT_EQ(texts[1], nullptr);
        else
            EXPECT_STREQ(texts[1], c.second);
        float number;
        memcpy(&number, native + c.firstNumber, sizeof(number));
        EXPECT_EQ(number, c.number);

        alignas(16) unsigned char back[64] = {};
        mr::MarshalFromNative(c.klass, native, back);
        System::String* text;
        memcpy(&text, back, sizeof(text));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->ToUtf8(), c.first);
        // Clean-up has to wait until the record has been read back, since that needs the native
        // copies. It also nulls both pointers, which is what the checks after it look at.
        mr::MarshalCleanup(c.klass, native);
        memcpy(texts, native, sizeof(texts));
        EXPECT_EQ(texts[0], nullptr) << "the copies are freed";
        EXPECT_EQ(texts[1], nullptr);
    }

    // Three hashes, a flag, two times, a flag and a type.
    mr::Class* transition = mr::ClassOf<OrvixEngine::AnimatorTransitionInfo>::Get();
    // Three 4-byte hashes fill 0 to 11, and the flag at 12 is padded to 16. The two times take 16
    // and 20, the flag at 24 is padded to 28, and the type ends the record at 32.
    ASSERT_EQ(mr::NativeSizeOf(transition), 32u);
    alignas(8) unsigned char native[32] = {};
    const int32_t fullPath = 0x1234, type = 2;
    const float duration = 0.25f;
    memcpy(native, &fullPath, 4);
    // The two flag bytes differ on purpose of the check: 0x02 has its lowest bit clear, so keeping
    // only that bit would give 0 here, while copying the byte unchanged would fail for 0xff as
    // well.
    native[12] = 0x02;
    memcpy(native + 16, &duration, 4);
    native[24] = 0xff;
    memcpy(native + 28, &type, 4);
    OrvixEngine::AnimatorTransitionInfo info{};
    mr::MarshalFromNative(transition, native, &info);
    // The flags are copied out as raw bytes, because reading a bool that holds anything but 0 or 1
    // is undefined and could hide a wrong value.
    unsigned char flags[2];
    memcpy(&flags[0], &info.m_HasFixedDuration, 1);
    memcpy(&flags[1], &info.m_AnyState, 1);
    EXPECT_EQ(flags[0], 1);
    EXPECT_EQ(flags[1], 1);
    EXPECT_EQ(info.m_FullPath, fullPath);
    EXPECT_EQ(info.m_Duration, duration);
    EXPECT_EQ(info.m_TransitionType, type);
    unsigned char again[32];
    mr::MarshalToNative(transition, &info, again);
    EXPECT_EQ(again[12], 1);
    EXPECT_EQ(again[24], 1);
}
