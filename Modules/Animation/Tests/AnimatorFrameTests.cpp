// The Animator's frame through the director: state machines at frame preparation, the pose evaluated and
// written into the hierarchy, triggers consumed, culling, and bindings that outlive their targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Modules/Animation/AnimationClipPlayable.h"
#include "Modules/Animation/AnimationModule.h"
#include "Modules/Animation/Animator.h"
#include "Modules/Animation/Avatar.h"
#include "Modules/Animation/Kinetra/AvatarRuntime.h"
#include "Modules/Animation/Kinetra/SkeletonOps.h"
#include "Modules/Animation/AnimatorControllerPlayable.h"
#include "Modules/Animation/Kinetra/NameKey.h"
#include "Modules/Animation/Tests/ControllerTestSupport.h"
#include "Modules/Animation/Tests/DenseClipSupport.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/Meshes/Animation/RendererAnimationBindings.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Loading/CloneObject.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Meshes/PlayableGraph.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Transform/Transform.h"

namespace
{
using namespace orvix::animation;
using orvix::animation::test::MakeController;
using orvix::animation::test::MakeDenseScaleClip;
using orvix::animation::test::Parameter;
using orvix::animation::test::State;
using kinetra::ComputeNameKey;

// Idle holds the visual at scale 1; the Bounce trigger plays Squash (scale 1 to 0.5 over 1 s, and the
// Squeeze parameter 0 to 1 through a curve; one event at 0.25 s), which returns to Idle at its end.
ControllerDesc SquashDesc()
{
    ControllerDesc desc;
    desc.parameters = {Parameter("Bounce", kinetra::kTriggerType), Parameter("Unused", kinetra::kTriggerType), Parameter("Squeeze", kinetra::kFloatType)};
    ControllerTransitionDesc toSquash;
    toSquash.destination = 1;
    ControllerConditionDesc bounce;
    bounce.parameter = "Bounce";
    toSquash.conditions = {bounce};
    ControllerTransitionDesc back;
    back.destination = 0;
    back.hasExitTime = true;
    back.exitTime = 1.0f;
    ControllerLayerDesc layer;
    layer.name = "Base Layer";
    layer.states = {State("Idle", 0, {toSquash}), State("Squash", 1, {back})};
    desc.layers = {layer};
    return desc;
}

class AnimatorFrameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InitializeJobSystem();
        SetWorldPlayingFlag(true);
        idle = ObjectProduce<AnimationClip>();
        squash = ObjectProduce<AnimationClip>();
        ASSERT_TRUE(MakeDenseScaleClip(*idle, {{"Visual", 1.0f, 1.0f}}, 1.0f, 11, true));
        orvix::animation::test::ScaleTrack squeeze{"", 0.0f, 1.0f};
        squeeze.typeID = 95;
        squeeze.attribute = ComputeNameKey("Squeeze");
        ASSERT_TRUE(MakeDenseScaleClip(*squash, {{"Visual", 1.0f, 0.5f}, squeeze}, 1.0f, 11));
        AnimationEvent event;
        event.time = 0.25f;
        event.functionName = "OnSquash";
        squash->m_Events.push_back(event);
        controller = MakeController(SquashDesc());
        controller->AnimationClips().push_back(PPtr<AnimationClip>(idle));
        controller->AnimationClips().push_back(PPtr<AnimationClip>(squash));
        controller->AwakeFromLoad(kDefaultAwakeFromLoad);
    }
    void TearDown() override
    {
        for (GameObject* go : made)
            DestroyGameObjectHierarchy(*go);
        GetDirectorManager().FlushAndProcess();
        for (Object* object : {static_cast<Object*>(controller), static_cast<Object*>(idle), static_cast<Object*>(squash)})
            DestroyObjectAndFree(object);
        SetWorldPlayingFlag(false);
        ShutdownJobSystem();
    }
    // A ball with a child visual; the Animator plays the controller.
    Animator& MakeBall(int32_t cullingMode = 0)
    {
        const char* const ballClasses[] = {"Transform", nullptr};
        GameObject* ball = CreateGameObjectWithComponents("Ball", ballClasses);
        const char* const visualClasses[] = {"Transform", nullptr};
        GameObject* visual = CreateGameObjectWithComponents("Visual", visualClasses);
        TransformSetParent(*visual->QueryComponent<Transform>(), ball->QueryComponent<Transform>(), 0);
        made.push_back(ball);
        Animator* animator = static_cast<Animator*>(AddComponentByName(*ball, "Animator", nullptr));
        animator->SetCullingMode(cullingMode);
        animator->SetController(controller);
        return *animator;
    }
    static Transform& Visual(Animator& animator) { return *animator.GetGameObject().QueryComponent<Transform>()->GetChild(0); }
    static void Frame(float delta)
    {
        DirectorManager& director = GetDirectorManager();
        director.FrameStart(1.0f, delta, delta);
        director.RunStage(3);
        director.RunStage(4);
    }
    static uint32_t CurrentState(Animator& animator)
    {
        AnimatorStateInfo info;
        return animator.GetControllerPlayable()->GetStateInfo(0, kCurrentState, info) ? info.nameHash : 0;
    }
    AnimatorController* controller = nullptr;
    AnimationClip* idle = nullptr;
    AnimationClip* squash = nullptr;
    std::vector<GameObject*> made;
};
} // namespace

TEST_F(AnimatorFrameTest, TheTriggerPlaysTheSquashWhoseScaleReachesTheVisual)
{
    Animator& animator = MakeBall();
    Frame(0.1f);
    ASSERT_TRUE(animator.IsBound());
    EXPECT_EQ(CurrentState(animator), ComputeNameKey("Idle"));
    EXPECT_FLOAT_EQ(TransformGetLocalScale(Visual(animator)).x, 1.0f);

    EXPECT_EQ(animator.SetTrigger(ComputeNameKey("Bounce")), kParameterDone);
    EXPECT_EQ(animator.SetTrigger(ComputeNameKey("Unused")), kParameterDone);
    Frame(0.1f);
    EXPECT_EQ(CurrentState(animator), ComputeNameKey("Squash"));
    // The transition consumed its trigger; a trigger no transition used is still set.
    bool bounce = true, unused = false;
    animator.GetControllerPlayable()->GetBool(ComputeNameKey("Bounce"), bounce);
    animator.GetControllerPlayable()->GetBool(ComputeNameKey("Unused"), unused);
    EXPECT_FALSE(bounce);
    EXPECT_TRUE(unused);

    // Squash time advances with the frames; the visual's scale follows the clip.
    for (int i = 0; i < 4; ++i)
        Frame(0.1f);
    const float scale = TransformGetLocalScale(Visual(animator)).x;
    EXPECT_LT(scale, 0.85f);
    EXPECT_GT(scale, 0.6f);
    EXPECT_FLOAT_EQ(TransformGetLocalScale(Visual(animator)).y, scale);

    // At its end the state returns to Idle and the visual to its idle scale.
    for (int i = 0; i < 8; ++i)
        Frame(0.1f);
    EXPECT_EQ(CurrentState(animator), ComputeNameKey("Idle"));
    EXPECT_FLOAT_EQ(TransformGetLocalScale(Visual(animator)).x, 1.0f);
}

// Animators sharing a hierarchy are written by one transform job; interleaved with Animators of their own
// hierarchies, every visual still follows its own Animator. Enough of them that the jobs run on the workers.
TEST_F(AnimatorFrameTest, AnimatorsSharingAHierarchyAndAnimatorsOfTheirOwnAllWriteTheirVisuals)
{
    const char* const plain[] = {"Transform", nullptr};
    GameObject* court = CreateGameObjectWithComponents("Court", plain);
    made.push_back(court);
    std::vector<Animator*> animators;
    for (int i = 0; i < 48; ++i)
    {
        Animator& animator = MakeBall();
        if (i % 2 == 0)
        {
            // Parented into the court: its job joins the court's hierarchy.
            TransformSetParent(*animator.GetGameObject().QueryComponent<Transform>(), court->QueryComponent<Transform>(), 0);
            made.erase(std::find(made.begin(), made.end(), &animator.GetGameObject()));
        }
        animators.push_back(&animator);
    }
    Frame(0.1f);
    for (size_t i = 0; i < animators.size(); i += 3)
        animators[i]->SetTrigger(ComputeNameKey("Bounce"));
    for (int f = 0; f < 5; ++f)
        Frame(0.1f);
    for (size_t i = 0; i < animators.size(); ++i)
    {
        SCOPED_TRACE(i);
        ASSERT_TRUE(animators[i]->IsBound());
        const float scale = TransformGetLocalScale(Visual(*animators[i])).x;
        if (i % 3 == 0)
            EXPECT_LT(scale, 0.85f);
        else
            EXPECT_FLOAT_EQ(scale, 1.0f);
    }
}

// The first Animator over the controller leaves its bindings as a template; a clone of its ball copies them
// and animates its own visual, while the original, not triggered, keeps its idle pose.
TEST_F(AnimatorFrameTest, AClonedBallBindsThroughTheTemplateAndAnimatesItsOwnVisual)
{
    Animator& original = MakeBall();
    Frame(0.1f);
    ASSERT_TRUE(original.IsBound());
    EXPECT_FALSE(original.WasBoundFromTemplate());

    GameObject* cloneObject = static_cast<GameObject*>(InstantiateObject(original.GetGameObject(), Vector3f(0, 0, 0), Quaternionf(0, 0, 0, 1)));
    ASSERT_NE(cloneObject, nullptr);
    made.push_back(cloneObject);
    Animator& clone = *cloneObject->QueryComponent<Animator>();
    Frame(0.1f);
    ASSERT_TRUE(clone.IsBound());
    EXPECT_TRUE(clone.WasBoundFromTemplate());
    ASSERT_EQ(clone.GetGenericBindings()->transforms.size(), 1u);
    EXPECT_EQ(clone.GetGenericBindings()->transforms[0].transform, &Visual(clone));
    EXPECT_NE(&Visual(clone), &Visual(original));

    clone.SetTrigger(ComputeNameKey("Bounce"));
    for (int i = 0; i < 5; ++i)
        Frame(0.1f);
    EXPECT_LT(TransformGetLocalScale(Visual(clone)).x, 0.85f);
    EXPECT_FLOAT_EQ(TransformGetLocalScale(Visual(original)).x, 1.0f);
    // The copied records keep the clone's own defaults: back in Idle it holds its idle scale.
    for (int i = 0; i < 8; ++i)
        Frame(0.1f);
    EXPECT_FLOAT_EQ(TransformGetLocalScale(Visual(clone)).x, 1.0f);
}

// Controller playables after the first copy the runtime records it made: the addresses of each copy point into
// its own records (not the template's), so the states and parameters of one Animator never reach another.
TEST_F(AnimatorFrameTest, CopiedControllerRecordsAreEachAnimatorsOwn)
{
    Animator& first = MakeBall();
    Animator& second = MakeBall();
    Animator& third = MakeBall();
    Frame(0.1f);
    const AnimatorControllerPlayable::Memory& a = second.GetControllerPlayable()->GetMemory();
    const AnimatorControllerPlayable::Memory& b = third.GetControllerPlayable()->GetMemory();
    ASSERT_TRUE(second.GetControllerPlayable()->IsValid() && third.GetControllerPlayable()->IsValid());
    EXPECT_NE(a.workspace->m_StateMachineWorkspace[0], b.workspace->m_StateMachineWorkspace[0]);
    EXPECT_NE(a.input->m_LayerInputs, b.input->m_LayerInputs);

    EXPECT_EQ(third.SetTrigger(ComputeNameKey("Bounce")), kParameterDone);
    for (int i = 0; i < 3; ++i)
        Frame(0.1f);
    EXPECT_EQ(CurrentState(first), ComputeNameKey("Idle"));
    EXPECT_EQ(CurrentState(second), ComputeNameKey("Idle"));
    EXPECT_EQ(CurrentState(third), ComputeNameKey("Squash"));
    EXPECT_FLOAT_EQ(TransformGetLocalScale(Visual(second)).x, 1.0f);
    EXPECT_LT(TransformGetLocalScale(Visual(third)).x, 1.0f);
}

// A hierarchy of other paths binds in full (its visual is not the clip's target) and leaves its own template;
// the next ball of the first shape binds in full again.
TEST_F(AnimatorFrameTest, AnotherHierarchyFallsBackToAFullBind)
{
    Animator& first = MakeBall();
    Frame(0.1f);
    Animator& renamed = MakeBall();
    renamed.GetGameObject().QueryComponent<Transform>()->GetChild(0)->GetGameObject().SetName("Elsewhere");
    Animator& second = MakeBall();
    Frame(0.1f);
    ASSERT_TRUE(renamed.IsBound());
    EXPECT_FALSE(renamed.WasBoundFromTemplate());
    EXPECT_TRUE(renamed.GetGenericBindings()->transforms.empty());
    ASSERT_TRUE(second.IsBound());
    EXPECT_FALSE(second.WasBoundFromTemplate());

    for (Animator* animator : {&first, &renamed, &second})
        animator->SetTrigger(ComputeNameKey("Bounce"));
    for (int i = 0; i < 5; ++i)
        Frame(0.1f);
    EXPECT_LT(TransformGetLocalScale(Visual(first)).x, 0.85f);
    EXPECT_LT(TransformGetLocalScale(Visual(second)).x, 0.85f);
    EXPECT_FLOAT_EQ(TransformGetLocalScale(Visual(renamed)).x, 1.0f);
}

TEST_F(AnimatorFrameTest, TheEvaluationStageWaitsForTheFirstNonZeroDelta)
{
    Animator& animator = MakeBall();
    const struct
    {
        float delta;
        int32_t stage;
    } frames[] = {{0.0f, 0}, {0.0f, 0}, {0.1f, 2}, {0.1f, 2}};
    for (const auto& f : frames)
    {
        Frame(f.delta);
        EXPECT_EQ(animator.GetControllerPlayable()->GetEvaluationStage(), f.stage) << f.delta;
    }
}

TEST_F(AnimatorFrameTest, CulledAnimatorsWithoutVisibleRenderersAdvanceTheirStatesButWriteNoPose)
{
    for (int32_t mode : {1, 2})
    {
        SCOPED_TRACE(mode);
        Animator& animator = MakeBall(mode);
        EXPECT_FALSE(animator.IsVisible());
        animator.SetTrigger(ComputeNameKey("Bounce"));
        for (int i = 0; i < 5; ++i)
            Frame(0.1f);
        EXPECT_EQ(CurrentState(animator), ComputeNameKey("Squash"));
        EXPECT_FLOAT_EQ(TransformGetLocalScale(Visual(animator)).x, 1.0f);
    }
}

TEST_F(AnimatorFrameTest, ADestroyedBoundTransformIsUnboundAndTheFrameGoesOn)
{
    Animator& animator = MakeBall();
    Frame(0.1f);
    ASSERT_TRUE(animator.IsBound());
    ASSERT_EQ(animator.GetGenericBindings()->transforms.size(), 1u);
    DestroyGameObjectHierarchy(Visual(animator).GetGameObject());
    EXPECT_EQ(animator.GetGenericBindings()->transforms[0].transform, nullptr);
    animator.SetTrigger(ComputeNameKey("Bounce"));
    Frame(0.1f);
    Frame(0.1f);
    EXPECT_EQ(CurrentState(animator), ComputeNameKey("Squash"));
}

TEST_F(AnimatorFrameTest, AChangedControllerRebindsAtTheNextFrame)
{
    Animator& animator = MakeBall();
    Frame(0.1f);
    ASSERT_TRUE(animator.IsBound());
    animator.SetController(controller);
    controller->GetUsers().SendMessage(kDidModifyAnimatorController);
    EXPECT_FALSE(animator.IsBound());
    animator.SetTrigger(ComputeNameKey("Bounce"));
    for (int i = 0; i < 5; ++i)
        Frame(0.1f);
    EXPECT_TRUE(animator.IsBound());
    EXPECT_LT(TransformGetLocalScale(Visual(animator)).x, 1.0f);
}

TEST_F(AnimatorFrameTest, OverriddenClipsRebindAtOnceAndKeepTheStates)
{
    Animator& animator = MakeBall();
    animator.SetTrigger(ComputeNameKey("Bounce"));
    Frame(0.1f);
    Frame(0.1f);
    ASSERT_EQ(CurrentState(animator), ComputeNameKey("Squash"));
    // The visual is replaced: only a rebind finds the new one.
    DestroyGameObjectHierarchy(Visual(animator).GetGameObject());
    const char* const visualClasses[] = {"Transform", nullptr};
    GameObject* visual = CreateGameObjectWithComponents("Visual", visualClasses);
    TransformSetParent(*visual->QueryComponent<Transform>(), animator.GetGameObject().QueryComponent<Transform>(), 0);
    ASSERT_EQ(animator.GetGenericBindings()->transforms[0].transform, nullptr);

    AnimatorControllerPlayable* playable = animator.GetControllerPlayable();
    controller->GetUsers().SendMessage(kDidModifyOverrideClip);
    ASSERT_TRUE(animator.IsBound());
    EXPECT_EQ(animator.GetGenericBindings()->transforms[0].transform, visual->QueryComponent<Transform>());
    EXPECT_EQ(animator.GetControllerPlayable(), playable);
    EXPECT_EQ(CurrentState(animator), ComputeNameKey("Squash"));
    Frame(0.1f);
    EXPECT_LT(TransformGetLocalScale(*visual->QueryComponent<Transform>()).x, 1.0f);
}

TEST_F(AnimatorFrameTest, ACurveDrivesItsParameterAndRefusesSets)
{
    Animator& animator = MakeBall();
    Frame(0.1f);
    AnimatorControllerPlayable& playable = *animator.GetControllerPlayable();
    EXPECT_EQ(playable.SetFloat(ComputeNameKey("Squeeze"), 5.0f), kParameterDrivenByCurve);
    animator.SetTrigger(ComputeNameKey("Bounce"));
    for (int i = 0; i < 5; ++i)
        Frame(0.1f);
    float squeeze = -1.0f;
    EXPECT_EQ(playable.GetFloat(ComputeNameKey("Squeeze"), squeeze), kParameterDone);
    EXPECT_GT(squeeze, 0.2f);
    EXPECT_LT(squeeze, 0.6f);
}

TEST_F(AnimatorFrameTest, ThePlayingLayerReportsTheWindowOfItsClipWithEvents)
{
    Animator& animator = MakeBall();
    Frame(0.1f);
    animator.SetTrigger(ComputeNameKey("Bounce"));
    Frame(0.1f);
    Frame(0.1f);
    dynamic_array<ClipEventSample> samples(kMemTempAlloc);
    animator.GetControllerPlayable()->CollectEventInfos(samples, 1.0f);
    // Idle's clip has no events; the squash clip's last update window is reported at full weight.
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].clip, squash);
    EXPECT_FLOAT_EQ(samples[0].clipInfo.weight, 1.0f);
    EXPECT_LT(samples[0].previousTime, samples[0].time);
    EXPECT_EQ(samples[0].stateInfo.nameHash, ComputeNameKey("Squash"));
}

TEST_F(AnimatorFrameTest, OutputsOfTwoGraphsAreBlendedByTheirWeights)
{
    Animator& animator = MakeBall();
    PlayableGraph* graph = PlayableGraph::Create();
    AnimationClipPlayable* clip = OrvixNew<AnimationClipPlayable>(kMemDirector);
    graph->AddPlayable(clip);
    clip->SetClip(squash);
    AnimationPlayableOutput* output = OrvixNew<AnimationPlayableOutput>(kMemDirector, 0u, *graph);
    graph->AddOutput(output);
    output->SetSourcePlayable(clip);
    output->SetTarget(&animator);
    graph->SetTimeUpdateMode(1);
    graph->SetUpdateStage(3);
    graph->Play();
    ASSERT_EQ(animator.GetOutputBindings().size(), 2u);

    // Idle holds 1; the second graph's clip squashes: half of each.
    output->SetWeight(0.5f);
    animator.GetOutput()->SetWeight(0.5f);
    for (int i = 0; i < 4; ++i)
        Frame(0.1f);
    const float squashed = 1.0f - 0.5f * static_cast<float>(clip->GetTime());
    ASSERT_LT(squashed, 0.95f);
    EXPECT_NEAR(TransformGetLocalScale(Visual(animator)).x, 0.5f * (1.0f + squashed), 1e-3f);

    // The clip's graph alone at full weight.
    animator.GetOutput()->SetWeight(0.0f);
    output->SetWeight(1.0f);
    Frame(0.1f);
    EXPECT_NEAR(TransformGetLocalScale(Visual(animator)).x, 1.0f - 0.5f * static_cast<float>(clip->GetTime()), 1e-3f);
    graph->Destroy();
    GetDirectorManager().FlushAndProcess();
}

TEST_F(AnimatorFrameTest, AnAddedRendererIsWatchedUntilItIsDestroyed)
{
    Animator& animator = MakeBall(1);
    EXPECT_TRUE(animator.GetWatchedRenderers().empty());
    Component* renderer = AddComponentByName(animator.GetGameObject(), "MeshRenderer", nullptr);
    ASSERT_NE(renderer, nullptr);
    ASSERT_EQ(animator.GetWatchedRenderers().size(), 1u);
    EXPECT_EQ(animator.GetWatchedRenderers()[0], renderer->GetInstanceID());
    DestroyObjectChecked(renderer, false);
    EXPECT_TRUE(animator.GetWatchedRenderers().empty());
    EXPECT_FALSE(animator.IsVisible());
}

// Opening the player's assemblies rebinds every Animator: its next frame binds what is there now.
TEST_F(AnimatorFrameTest, OpeningThePlayersAssembliesRebindsEveryAnimator)
{
    const bool moduleWasUp = GetAnimationInterface() != nullptr;
    InitializeAnimationModule();
    Animator& first = MakeBall();
    Animator& second = MakeBall();
    Frame(0.1f);
    std::vector<GameObject*> visuals;
    for (Animator* animator : {&first, &second})
    {
        DestroyGameObjectHierarchy(Visual(*animator).GetGameObject());
        const char* const visualClasses[] = {"Transform", nullptr};
        GameObject* visual = CreateGameObjectWithComponents("Visual", visualClasses);
        TransformSetParent(*visual->QueryComponent<Transform>(), animator->GetGameObject().QueryComponent<Transform>(), 0);
        visuals.push_back(visual);
    }
    GetEngineCallbacks().managedAssembliesLoaded.Invoke();
    EXPECT_FALSE(first.IsBound() || second.IsBound()) << "the old bindings are dropped";
    Frame(0.1f);
    for (size_t i = 0; i < visuals.size(); ++i)
    {
        Animator& animator = i == 0 ? first : second;
        ASSERT_TRUE(animator.IsBound());
        EXPECT_EQ(animator.GetGenericBindings()->transforms[0].transform, visuals[i]->QueryComponent<Transform>());
        EXPECT_EQ(animator.GetStateFlags() & kAnimatorGlobalRebind, 0u);
    }
    if (!moduleWasUp)
        CleanupAnimationModule();
}

// A clip writing a renderer's material property lists the renderer; deactivating the Animator drops the
// renderer's property sheet with the values it wrote.
TEST_F(AnimatorFrameTest, DeactivationReleasesThePropertiesOfTheAnimatedRenderers)
{
    const bool moduleWasUp = GetAnimationInterface() != nullptr;
    InitializeAnimationModule();
    // The player's start-up registers the renderer bindings; this test starts only the module.
    RegisterRendererAnimationBindings(GetAnimationInterface());
    ShaderPropertyName glow = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(glow, "_Glow");
    AnimationClip* clip = ObjectProduce<AnimationClip>();
    orvix::animation::test::ScaleTrack track{"Visual", 0.0f, 1.0f};
    track.typeID = TypeOf(MeshRenderer)->classID;
    track.attribute = (kMaterialBindingFloat << 30) | (ShaderPropertyNameHash("_Glow") & kMaterialBindingPropertyMask);
    track.customType = kRendererMaterialBindingKind;
    ASSERT_TRUE(MakeDenseScaleClip(*clip, {track, {"Visual", 1.0f, 2.0f}}, 1.0f, 11, true));
    ControllerDesc desc;
    ControllerLayerDesc layer;
    layer.name = "Base Layer";
    layer.states = {State("Glow", 0, {})};
    desc.layers = {layer};
    AnimatorController* glowing = MakeController(desc);
    glowing->AnimationClips().push_back(PPtr<AnimationClip>(clip));
    glowing->AwakeFromLoad(kDefaultAwakeFromLoad);

    Animator& animator = MakeBall();
    Renderer* renderer = static_cast<Renderer*>(AddComponentByName(Visual(animator).GetGameObject(), "MeshRenderer", nullptr));
    ASSERT_NE(renderer, nullptr);
    animator.SetController(glowing);
    Frame(0.1f);
    Frame(0.5f);
    ASSERT_EQ(animator.GetAnimatedRenderers().size(), 1u) << "one renderer, however many of its properties are bound";
    EXPECT_EQ(animator.GetAnimatedRenderers()[0], renderer->GetInstanceID());
    ASSERT_NE(renderer->GetPropertySheet(), nullptr);
    const int32_t at = renderer->GetPropertySheet()->Find(glow, kShaderPropFloat);
    ASSERT_GE(at, 0);
    EXPECT_NEAR(renderer->GetPropertySheet()->GetFloat(at), 0.6f, 1e-4f);
    animator.SetController(glowing);
    Frame(0.1f);
    EXPECT_EQ(animator.GetAnimatedRenderers().size(), 1u) << "a rebind lists it once";

    animator.GetGameObject().Deactivate();
    EXPECT_EQ(renderer->GetPropertySheet(), nullptr);
    EXPECT_TRUE(animator.GetAnimatedRenderers().empty());
    animator.GetGameObject().Activate();
    animator.SetController(controller);
    DestroyObjectAndFree(glowing);
    DestroyObjectAndFree(clip);
    if (!moduleWasUp)
        CleanupAnimationModule();
}

// A looping clip with loop pose closes its loop: a scale going from 1 to 2 each cycle holds at 1.
TEST_F(AnimatorFrameTest, ALoopPoseClipClosesItsLoopInThePose)
{
    AnimationClip* clip = ObjectProduce<AnimationClip>();
    ASSERT_TRUE(MakeDenseScaleClip(*clip, {{"Visual", 1.0f, 2.0f}}, 1.0f, 11, true));
    ControllerDesc desc;
    ControllerLayerDesc layer;
    layer.name = "Base Layer";
    layer.states = {State("Loop", 0, {})};
    layer.states[0].loop = true;
    desc.layers = {layer};
    AnimatorController* looping = MakeController(desc);
    looping->AnimationClips().push_back(PPtr<AnimationClip>(clip));
    looping->AwakeFromLoad(kDefaultAwakeFromLoad);
    Animator& animator = MakeBall();
    animator.SetController(looping);
    for (bool loopPose : {false, true})
    {
        clip->m_MuscleClip->m_LoopBlend = loopPose;
        Frame(0.1f);
        Frame(0.3f);
        EXPECT_NEAR(TransformGetLocalScale(Visual(animator)).y, loopPose ? 1.0f : 1.4f, 0.05f) << loopPose;
        animator.Play(-1, ComputeNameKey("Loop"), 0.0f);
    }
    animator.SetController(controller);
    DestroyObjectAndFree(looping);
    DestroyObjectAndFree(clip);
}

TEST_F(AnimatorFrameTest, WithoutClipEventsThePoseIsTheSameFrameByFrame)
{
    // Without an event anywhere in the controller's clips the samples wait for the value pass; the poses
    // written must not move for it, through the trigger's transition and back.
    std::vector<float> scales[2];
    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE(run);
        if (run == 1)
            squash->m_Events.clear();
        Animator& animator = MakeBall();
        for (int f = 0; f < 14; ++f)
        {
            if (f == 2)
                animator.SetTrigger(ComputeNameKey("Bounce"));
            Frame(0.1f);
            scales[run].push_back(TransformGetLocalScale(Visual(animator)).x);
        }
        EXPECT_LT(*std::min_element(scales[run].begin(), scales[run].end()), 0.85f);
        animator.SetEnabled(false);
    }
    EXPECT_EQ(scales[0], scales[1]);
}

// An avatar naming a root-motion node: the clip's motion curves carry that node's motion, so the node's own
// values are re-expressed under the motion of the same time and do not move it a second time. Without a
// root-motion node the node follows its curve.
TEST_F(AnimatorFrameTest, TheRootMotionNodeIsReExpressedUnderTheClipsMotion)
{
    using orvix::animation::test::ScaleTrack;
    // The node moves along (1, 1, 1) by 2 a second and the motion curves carry the same translation.
    AnimationClip* clip = ObjectProduce<AnimationClip>();
    std::vector<ScaleTrack> tracks = {{"Hips", 0.0f, 2.0f, 4, kBindTransformPosition}};
    const char* const motion[] = {"MotionT.x", "MotionT.y", "MotionT.z", "MotionQ.x", "MotionQ.y", "MotionQ.z", "MotionQ.w"};
    for (int32_t k = 0; k < 7; ++k)
        tracks.push_back({"", 0.0f, k < 3 ? 2.0f : k == 6 ? 1.0f : 0.0f, 95, ComputeNameKey(motion[k])});
    ASSERT_TRUE(MakeDenseScaleClip(*clip, tracks, 1.0f, 11));
    for (int32_t k = 0; k < 7; ++k)
        clip->m_MuscleClip->m_IndexArray[k] = 3 + k;
    ControllerDesc desc;
    ControllerLayerDesc layer;
    layer.name = "Base Layer";
    layer.states = {State("Walk", 0, {})};
    desc.layers = {layer};
    AnimatorController* walking = MakeController(desc);
    walking->AnimationClips().push_back(PPtr<AnimationClip>(clip));
    walking->AwakeFromLoad(kDefaultAwakeFromLoad);

    for (int32_t motionNode : {1, -1})
    {
        SCOPED_TRACE(motionNode);
        kinetra::memory::ChainedAllocator scratch{4096, kMemAnimation};
        kinetra::Skeleton* skeleton = kinetra::NewSkeleton(2, 0, scratch);
        kinetra::SkeletonPose* pose = kinetra::NewPose(2, scratch);
        ASSERT_TRUE(skeleton && pose);
        skeleton->m_Node[1].m_ParentId = 0;
        skeleton->m_ID[0] = 0;
        skeleton->m_ID[1] = ComputeNameKey("Hips");
        kinetra::AvatarConstant* constant = kinetra::CreateAvatarConstant(skeleton, pose, pose, nullptr, nullptr, motionNode, kinetra::xform(), scratch);
        ASSERT_NE(constant, nullptr);
        Avatar* avatar = ObjectProduce<Avatar>();
        ASSERT_TRUE(avatar->SetConstant(*constant, {{ComputeNameKey("Hips"), "Hips"}}));

        const char* const classes[] = {"Transform", nullptr};
        GameObject* walker = CreateGameObjectWithComponents("Walker", classes);
        GameObject* hips = CreateGameObjectWithComponents("Hips", classes);
        TransformSetParent(*hips->QueryComponent<Transform>(), walker->QueryComponent<Transform>(), 0);
        made.push_back(walker);
        Animator* animator = static_cast<Animator*>(AddComponentByName(*walker, "Animator", nullptr));
        animator->SetAvatar(avatar);
        animator->SetController(walking);
        Frame(0.1f);
        Frame(0.4f);
        ASSERT_TRUE(animator->IsBound());
        ASSERT_NE(animator->GetPose()->rootMotion, nullptr);
        const float along = motionNode >= 0 ? 0.0f : 1.0f;
        const Vector3f p = TransformGetLocalPosition(*hips->QueryComponent<Transform>());
        EXPECT_NEAR(p.x, along, 1e-4f);
        EXPECT_NEAR(p.z, along, 1e-4f);
        // A root-motion node's clip keeps its height only with its vertical position baked in.
        EXPECT_EQ(animator->GetPose()->rootMotion->m_GravityWeight, motionNode >= 0 ? 0.0f : 1.0f);
        animator->SetAvatar(nullptr);
        DestroyObjectAndFree(avatar);
    }
    DestroyObjectAndFree(walking);
    DestroyObjectAndFree(clip);
}
