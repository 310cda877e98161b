/*
 * Compiles small clip and controller descriptions, checks the runtime data that comes out, and
 * plays one clip through a live Animator. Squash and TwoStates give a fresh description on each
 * call, which a test uses as it is or spoils in one place, so that a refusal can be put down to
 * that change. ZlibCrc works out the expected name hashes apart from the code being tested. The
 * property track test needs the module and the renderer bindings up before it compiles anything,
 * and takes down only what it started itself.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>

#include "Modules/Animation/AnimationModule.h"
#include "Modules/Animation/Animator.h"
#include "Modules/Animation/AnimatorController.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Meshes/Animation/RendererAnimationBindings.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Meshes/PlayableGraph.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Transform/Transform.h"

#include "Modules/Animation/Kinetra/ClipSampling.h"
#include "Modules/Animation/Kinetra/MemoryAllocator.h"
#include "Testing/LogCapture.h"
#include "Tools/ContentBuilder/Build/AnimationContent.h"

namespace
{
// The scale track changes over time and the position track has a single key, so one clip exercises
// both kinds of curve storage. The last key at 0.4 seconds, at 10 samples a second, gives four
// steps and so five frames.
AnimationClipDescription Squash()
{
    AnimationClipDescription d;
    d.name = "Squash";
    d.sampleRate = 10.0f;
    d.tracks.push_back({"Visual", kBindTransformScale, {{0.0f, Vector3f(1, 1, 1)}, {0.2f, Vector3f(1.2f, 0.6f, 1.2f)}, {0.4f, Vector3f(1, 1, 1)}}});
    d.tracks.push_back({"Visual", kBindTransformPosition, {{0.0f, Vector3f(0, 0.5f, 0)}}});
    d.events.push_back({0.2f, "OnSquash"});
    return d;
}
} // namespace

TEST(AnimationContent, CompilesTracksIntoDenseAndConstantCurvesInBindingOrder)
{
    AnimationClip* clip = ObjectProduce<AnimationClip>();
    ASSERT_NE(clip, nullptr);
    ASSERT_TRUE(CompileAnimationClip(Squash(), *clip));
    ASSERT_TRUE(clip->HasMuscleClip());
    EXPECT_FALSE(clip->m_Compressed);
    EXPECT_FLOAT_EQ(clip->GetLength(), 0.4f);
    const kinetra::ClipMuscleConstant& c = *clip->GetMuscleClip();
    // The description holds transform tracks only, so no entry of this array may point at a curve.
    for (int32_t index : c.m_IndexArray)
        EXPECT_EQ(index, -1);
    const kinetra::Clip& data = *c.m_Clip;
    // Storage is counted in floats, not tracks: the scale's x, y and z give three dense curves of
    // five frames (0, 0.1, 0.2, 0.3 and 0.4 seconds), and the position's three floats go to the
    // constant clip.
    EXPECT_EQ(data.m_DenseClip.m_CurveCount, 3u);
    EXPECT_EQ(data.m_DenseClip.m_FrameCount, 5);
    EXPECT_EQ(data.m_ConstantClip.dataSize, 3u);
    ASSERT_EQ(clip->m_ClipBindingConstant.genericBindings.size(), 2u);
    // The bindings must run in the order of the evaluated values, dense curves before constant
    // ones, or a value would reach the wrong property.
    EXPECT_EQ(clip->m_ClipBindingConstant.genericBindings[0].attribute, uint32_t(kBindTransformScale)) << "the varying track first";
    EXPECT_EQ(clip->m_ClipBindingConstant.genericBindings[1].attribute, uint32_t(kBindTransformPosition));
    ASSERT_EQ(clip->m_Events.size(), 1u);
    // Everything lies in the one block the size reserved.
    EXPECT_EQ(clip->GetClipAllocator().GetFirstBlock(), clip->GetClipAllocator().GetLastBlock());
    // Cursor less block start is the number of bytes used, which the recorded size has to cover.
    EXPECT_GE(clip->m_MuscleClipSize, clip->GetClipAllocator().GetCursor() - clip->GetClipAllocator().GetFirstBlock()->data);

    ASSERT_TRUE(kinetra::ValidateClip(data));
    kinetra::memory::KinetraAllocator a(kMemAnimation);
    // Six is the number of output values, three dense and three constant.
    kinetra::ClipMemory* memory = kinetra::CreateClipMemory(data, 6, a);
    kinetra::ClipOutput* output = kinetra::CreateClipOutput(data, a);
    kinetra::EvaluateClip(data, 0.1f, *memory, *output);
    // Values 0 to 2 are the scale, so index 1 is its y. At 0.1 seconds it is midway between the
    // keys 1 and 0.6, which makes 0.8.
    EXPECT_NEAR(output->m_Values[1], 0.8f, 1e-4f) << "halfway down the squash";
    // The constants follow the three dense values, so index 4 is 3 + 1, the position's y.
    EXPECT_NEAR(output->m_Values[4], 0.5f, 1e-6f) << "the constant position";
    // Both go back to the allocator that made them, while it is still in scope.
    kinetra::DestroyClipOutput(output, a);
    kinetra::DestroyClipMemory(memory, a);

    // A track without keys has no value to sample, so the compile must refuse it and log exactly
    // one message.
    AnimationClipDescription bad = Squash();
    bad.tracks[0].keys.clear();
    LogCapture log;
    EXPECT_FALSE(CompileAnimationClip(bad, *clip));
    EXPECT_EQ(log.Count(), 1u);
    DestroyObjectAndFree(clip);
}

namespace
{
// A layer with two states: the trigger leads from rest to hop, and hop returns by exit time alone.
// A destination is an index into the layer's states, and a clip is an index into the list handed
// to CompileAnimatorController. The state "hop" and the parameter "Hop" differ only in case, so a
// hash that ignored case would mix them up.
orvix::animation::ControllerDesc TwoStates()
{
    orvix::animation::ControllerDesc d;
    orvix::animation::ControllerParameterDesc trigger;
    trigger.name = "Hop";
    trigger.type = kinetra::kTriggerType;
    d.parameters.push_back(trigger);
    orvix::animation::ControllerLayerDesc layer;
    layer.name = "Base Layer";
    orvix::animation::ControllerStateDesc rest, hop;
    rest.name = "rest";
    rest.clip = 0;
    rest.loop = true;
    hop.name = "hop";
    hop.clip = 1;
    orvix::animation::ControllerTransitionDesc toHop;
    toHop.destination = 1;
    toHop.conditions.push_back({kinetra::kConditionModeIf, "Hop", 0.0f});
    rest.transitions.push_back(toHop);
    orvix::animation::ControllerTransitionDesc back;
    back.destination = 0;
    back.hasExitTime = true;
    back.exitTime = 1.0f;
    hop.transitions.push_back(back);
    // This copies the states, so their transitions have to be added before it; a later change to
    // rest or hop would not reach the layer.
    layer.states = {rest, hop};
    d.layers.push_back(layer);
    return d;
}

// Hashes the characters without the terminating zero, starting from 0.
uint32_t ZlibCrc(const char* text) { return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text), static_cast<uInt>(std::strlen(text)))); }
} // namespace

TEST(AnimationContent, CompilesAControllerWithExitTimeAndTriggerTransitions)
{
    // Clips that were never compiled are enough here, as the controller is expected to compile
    // with them and only their identity and order are checked.
    AnimationClip* clips[2] = {ObjectProduce<AnimationClip>(), ObjectProduce<AnimationClip>()};
    AnimatorController* controller = ObjectProduce<AnimatorController>();
    controller->SetName("Hopper");
    ASSERT_TRUE(CompileAnimatorController(TwoStates(), {clips[0], clips[1]}, *controller));

    const kinetra::ControllerConstant* c = controller->GetControllerConstant(false);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->m_LayerCount, 1u);
    ASSERT_EQ(c->m_StateMachineCount, 1u);
    const kinetra::StateMachineConstant& machine = *c->m_StateMachineArray[0];
    ASSERT_EQ(machine.m_StateConstantCount, 2u);
    const kinetra::StateConstant& rest = *machine.m_StateConstantArray[0];
    const kinetra::StateConstant& hop = *machine.m_StateConstantArray[1];
    EXPECT_EQ(rest.m_NameID, ZlibCrc("rest"));
    EXPECT_EQ(hop.m_NameID, ZlibCrc("hop"));
    ASSERT_EQ(rest.m_TransitionConstantCount, 1u);
    const kinetra::TransitionConstant& toHop = *rest.m_TransitionConstantArray[0];
    EXPECT_EQ(toHop.m_DestinationState, 1u);
    EXPECT_FALSE(toHop.m_HasExitTime);
    ASSERT_EQ(toHop.m_ConditionConstantCount, 1u);
    // A condition refers to its parameter by name hash, and it has to be that of "Hop", not of the
    // state "hop".
    EXPECT_EQ(toHop.m_ConditionConstantArray[0]->m_EventID, ZlibCrc("Hop"));
    ASSERT_EQ(hop.m_TransitionConstantCount, 1u);
    EXPECT_TRUE(hop.m_TransitionConstantArray[0]->m_HasExitTime);
    EXPECT_EQ(hop.m_TransitionConstantArray[0]->m_ConditionConstantCount, 0u);

    EXPECT_GT(controller->GetControllerSize(), 0u);
    ASSERT_EQ(controller->GetAnimationClips().size(), 2u);
    // The order of the list must survive, because the states choose their clips by index.
    EXPECT_EQ(controller->GetAnimationClips()[1].GetInstanceID(), clips[1]->GetInstanceID());
    // The name table answers every hash and runs in ascending order.
    uint32_t previous = 0;
    // The flag lets the first entry pass whatever its hash, even 0. From then on each hash must be
    // strictly greater, so a duplicate fails as well as a wrong order.
    bool first = true;
    for (const auto& entry : controller->GetTOS())
    {
        EXPECT_TRUE(first || entry.first > previous);
        previous = entry.first;
        first = false;
    }
    EXPECT_STREQ(controller->GetTOSString(ZlibCrc("hop")).c_str(), "hop");
    EXPECT_STREQ(controller->GetTOSString(ZlibCrc("Hop")).c_str(), "Hop");

    // The controller refers to the clips, so it goes first.
    DestroyObjectAndFree(controller);
    for (AnimationClip* clip : clips)
        DestroyObjectAndFree(clip);
}

TEST(AnimationContent, RefusesControllersThatPointOutsideThemselves)
{
    AnimationClip* clip = ObjectProduce<AnimationClip>();
    struct Case
    {
        const char* what;
        // Gets both the description and the clip list, as a case may spoil either. The lambdas
        // capture nothing, which lets them convert to a plain function pointer.
        void (*spoil)(orvix::animation::ControllerDesc&, std::vector<AnimationClip*>&);
    };
    // Where a case uses index 2, it is the first one out of range: there are two states and two
    // clips, so a check that is off by one would let it through.
    const Case cases[] = {
        {"no layer", [](orvix::animation::ControllerDesc& d, std::vector<AnimationClip*>&) { d.layers.clear(); }},
        {"default state missing", [](orvix::animation::ControllerDesc& d, std::vector<AnimationClip*>&) { d.layers[0].defaultState = 2; }},
        {"clip not listed", [](orvix::animation::ControllerDesc& d, std::vector<AnimationClip*>&) { d.layers[0].states[1].clip = 2; }},
        {"clip not built", [](orvix::animation::ControllerDesc&, std::vector<AnimationClip*>& c) { c[1] = nullptr; }},
        {"transition to a missing state",
            [](orvix::animation::ControllerDesc& d, std::vector<AnimationClip*>&) { d.layers[0].states[0].transitions[0].destination = 5; }},
    };
    for (const Case& c : cases)
    {
        // Each case starts from a new description and clip list, so one case's damage does not
        // carry over to the next.
        orvix::animation::ControllerDesc d = TwoStates();
        std::vector<AnimationClip*> clips = {clip, clip};
        c.spoil(d, clips);
        AnimatorController* controller = ObjectProduce<AnimatorController>();
        // Starts after the controller is made, so that the count covers the compile alone.
        LogCapture log;
        EXPECT_FALSE(CompileAnimatorController(d, clips, *controller)) << c.what;
        EXPECT_EQ(log.Count(), 1u) << c.what;
        // A refused compile must leave the controller empty, with neither a constant nor a clip
        // list half filled in.
        EXPECT_EQ(controller->GetControllerConstant(false), nullptr) << c.what;
        EXPECT_TRUE(controller->GetAnimationClips().empty()) << c.what;
        DestroyObjectAndFree(controller);
    }
    DestroyObjectAndFree(clip);
}

// A property track keeps the binding its class's handler generates from the attribute path: a renderer's
// material property stores the handler's packed word as the attribute, and an Animator playing the clip
// writes the renderer's property sheet.
TEST(AnimationContent, APropertyTrackKeepsItsGeneratedBindingAndAnimatesTheRenderer)
{
    // Taken before the initialisation, so the end of the test can tell whether the module was
    // already running for others.
    const bool moduleWasUp = GetAnimationInterface() != nullptr;
    InitializeAnimationModule();
    const bool bindingsWereUp = GetRendererGenericAnimationBinding() != nullptr;
    // The handlers have to be registered before the compile, since they turn an attribute path
    // into a binding.
    RegisterRendererAnimationBindings(GetAnimationInterface());
    InitializeJobSystem();
    SetWorldPlayingFlag(true);

    AnimationClipDescription d;
    d.name = "Glow";
    d.sampleRate = 10.0f;
    d.loop = true;
    // The value rises from 0 to 1 in one second, so it equals the clip time; the second property
    // stays at 0.25 throughout.
    d.properties.push_back({"Visual", TypeOf(MeshRenderer), "material._Glow", {{0.0f, 0.0f}, {1.0f, 1.0f}}});
    d.properties.push_back({"Visual", TypeOf(MeshRenderer), "material._Offset.z", {{0.0f, 0.25f}, {1.0f, 0.25f}}});
    AnimationClip* clip = ObjectProduce<AnimationClip>();
    ASSERT_TRUE(CompileAnimationClip(d, *clip));
    const dynamic_array<GenericBinding>& bindings = clip->m_ClipBindingConstant.genericBindings;
    ASSERT_EQ(bindings.size(), 2u);
    struct Expected
    {
        uint32_t kind, component;
        const char* property;
    };
    // A float property has component 0, while the "z" in "_Offset.z" is component 2. The property
    // name is hashed without that suffix.
    const Expected expected[] = {{kMaterialBindingFloat, 0, "_Glow"}, {kMaterialBindingVector, 2, "_Offset"}};
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ(bindings[i].customType, kRendererMaterialBindingKind) << i;
        EXPECT_EQ(bindings[i].typeID, TypeOf(MeshRenderer)->classID) << i;
        EXPECT_EQ(bindings[i].path, ZlibCrc("Visual")) << i;
        // The kind sits from bit 30 up, the component in bits 28 and 29, and the masked name hash
        // below. For "_Offset.z" the component adds 2 << 28, which is 0x20000000.
        EXPECT_EQ(bindings[i].attribute,
            (expected[i].kind << 30) | (expected[i].component << 28) | (ShaderPropertyNameHash(expected[i].property) & kMaterialBindingPropertyMask))
            << i;
    }
    ASSERT_EQ(clip->m_FloatCurves.size(), 2u);
    EXPECT_STREQ(clip->m_FloatCurves[0].attribute.c_str(), "material._Glow");

    {
        AnimationClipDescription bad = d;
        // A track drives one float, so a suffix of three components has no binding. The whole clip
        // is refused although its first property is still good.
        bad.properties[1].attribute = "material._Offset.xyz";
        AnimationClip* untouched = ObjectProduce<AnimationClip>();
        LogCapture log;
        EXPECT_FALSE(CompileAnimationClip(bad, *untouched));
        EXPECT_EQ(log.Count(), 1u);
        EXPECT_FALSE(untouched->HasMuscleClip());
        DestroyObjectAndFree(untouched);
    }

    orvix::animation::ControllerDesc desc;
    orvix::animation::ControllerLayerDesc layer;
    layer.name = "Base Layer";
    orvix::animation::ControllerStateDesc glow;
    glow.name = "Glow";
    glow.clip = 0;
    glow.loop = true;
    layer.states = {glow};
    desc.layers.push_back(layer);
    AnimatorController* controller = ObjectProduce<AnimatorController>();
    ASSERT_TRUE(CompileAnimatorController(desc, {clip}, *controller));
    // Nothing loads this controller from a file, so the test makes this call itself before the
    // animator gets it.
    controller->AwakeFromLoad(kDefaultAwakeFromLoad);

    const char* const classes[] = {"Transform", nullptr};
    GameObject* ball = CreateGameObjectWithComponents("Ball", classes);
    GameObject* visual = CreateGameObjectWithComponents("Visual", classes);
    // The clip's path "Visual" is relative to the object with the Animator, so this object needs
    // that name and has to be a direct child of the ball.
    TransformSetParent(*visual->QueryComponent<Transform>(), ball->QueryComponent<Transform>(), 0);
    Renderer* renderer = static_cast<Renderer*>(AddComponentByName(*visual, "MeshRenderer", nullptr));
    ASSERT_NE(renderer, nullptr);
    Animator* animator = static_cast<Animator*>(AddComponentByName(*ball, "Animator", nullptr));
    animator->SetController(controller);
    // The two frames add up to 0.6 seconds, which is why the glow is expected at 0.6; the unequal
    // steps show that time accumulates.
    for (float delta : {0.1f, 0.5f})
    {
        DirectorManager& director = GetDirectorManager();
        director.FrameStart(1.0f, delta, delta);
        director.RunStage(3);
        director.RunStage(4);
    }
    const ShaderPropertySheet* sheet = renderer->GetPropertySheet();
    ASSERT_NE(sheet, nullptr);
    ShaderPropertyName glowName = kShaderPropertyNameUnset, offsetName = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(glowName, "_Glow");
    ShaderPropertyNameInit(offsetName, "_Offset");
    const int32_t glowAt = sheet->Find(glowName, kShaderPropFloat);
    const int32_t offsetAt = sheet->Find(offsetName, kShaderPropVector);
    // A negative index means the property is not in the sheet, so both are checked before they are
    // used to read.
    ASSERT_GE(glowAt, 0);
    ASSERT_GE(offsetAt, 0);
    EXPECT_NEAR(sheet->GetFloat(glowAt), 0.6f, 1e-4f);
    EXPECT_NEAR(sheet->GetVector(offsetAt).z, 0.25f, 1e-6f);

    // The animator goes with the hierarchy before its controller, and the controller before its
    // clip.
    DestroyGameObjectHierarchy(*ball);
    DestroyObjectAndFree(controller);
    DestroyObjectAndFree(clip);
    // The bindings were registered through the module's interface, so they are released before the
    // module is cleaned up.
    if (!bindingsWereUp)
        ReleaseRendererAnimationBindings();
    if (!moduleWasUp)
        CleanupAnimationModule();
}
