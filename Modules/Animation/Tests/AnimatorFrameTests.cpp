// The Animator's frame through the director: state machines at frame preparation, the pose evaluated and
// written into the hierarchy, triggers consumed, culling, and bindings that outlive their targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Modules/Animation/AnimationBindingCache.h"
#include "Modules/Animation/AnimationClipPlayable.h"
#include "Modules/Animation/AnimationEvents.h"
#include "Modules/Animation/AnimationMixerPlayable.h"
#include "Modules/Animation/AnimationModule.h"
#include "Modules/Animation/Animator.h"
#include "Modules/Animation/Avatar.h"
#include "Modules/Animation/Kinetra/AvatarRuntime.h"
#include "Modules/Animation/Kinetra/ClipSampling.h"
#include "Modules/Animation/Kinetra/HumanPoseOps.h"
#include "Modules/Animation/Kinetra/Tests/HumanoidFixture.h"
#include "Modules/Animation/Kinetra/SkeletonOps.h"
#include "Modules/Animation/AnimatorControllerPlayable.h"
#include "Modules/Animation/AnimatorHumanoid.h"
#include "Modules/Animation/ClipSetBindings.h"
#include "Modules/Animation/Kinetra/NameKey.h"
#include "Modules/Animation/Tests/ControllerTestSupport.h"
#include "Modules/Animation/Tests/DenseClipSupport.h"
#include "Runtime/Foundation/Threads/ProcessorCount.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/Meshes/Animation/RendererAnimationBindings.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Loading/CloneObject.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Meshes/PlayableGraph.h"
#include "Runtime/Meshes/SkinnedMesh.h"
#include "Runtime/Foundation/Memory/BaseAllocator.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Objects/Transform/TransformChangeDispatch.h"

namespace
{
using namespace orvix::animation;
using orvix::animation::test::MakeController;
using orvix::animation::test::MakeDenseScaleClip;
using orvix::animation::test::Parameter;
using orvix::animation::test::State;
using kinetra::ComputeNameKey;

// A one-layer controller whose single state plays the clip.
AnimatorController* OneStateController(const char* state, AnimationClip* clip, bool loop = false)
{
    ControllerDesc desc;
    ControllerLayerDesc layer;
    layer.name = "Base Layer";
    layer.states = {State(state, 0, {})};
    layer.states[0].loop = loop;
    desc.layers = {layer};
    AnimatorController* controller = MakeController(desc);
    controller->AnimationClips().push_back(PPtr<AnimationClip>(clip));
    controller->AwakeFromLoad(kDefaultAwakeFromLoad);
    return controller;
}

// A dense clip of the given tracks followed by the seven root-motion curves, which go along (1, 1, 1) by 2 a
// second without turning; the motion curves' values start at firstMotionIndex.
bool MakeMotionClip(AnimationClip& clip, std::vector<orvix::animation::test::ScaleTrack> tracks, int32_t firstMotionIndex)
{
    const char* const motion[] = {"MotionT.x", "MotionT.y", "MotionT.z", "MotionQ.x", "MotionQ.y", "MotionQ.z", "MotionQ.w"};
    for (int32_t k = 0; k < 7; ++k)
        tracks.push_back({"", 0.0f, k < 3 ? 2.0f : k == 6 ? 1.0f : 0.0f, 95, ComputeNameKey(motion[k])});
    if (!MakeDenseScaleClip(clip, tracks, 1.0f, 11))
        return false;
    for (int32_t k = 0; k < 7; ++k)
        clip.m_MuscleClip->m_IndexArray[k] = firstMotionIndex + k;
    return true;
}

// The skeleton of the avatar tests: the root, "Hips" under it and "Hips/Spine" under the hips.
kinetra::Skeleton* HipsSpineSkeleton(kinetra::memory::ChainedAllocator& scratch)
{
    kinetra::Skeleton* skeleton = kinetra::NewSkeleton(3, 0, scratch);
    if (skeleton == nullptr)
        return nullptr;
    skeleton->m_Node[1].m_ParentId = 0;
    skeleton->m_Node[2].m_ParentId = 1;
    skeleton->m_ID[0] = 0;
    skeleton->m_ID[1] = ComputeNameKey("Hips");
    skeleton->m_ID[2] = ComputeNameKey("Hips/Spine");
    return skeleton;
}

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
    Animator& MakeBall(int32_t cullingMode = 0, const char* visualName = "Visual")
    {
        const char* const ballClasses[] = {"Transform", nullptr};
        GameObject* ball = CreateGameObjectWithComponents("Ball", ballClasses);
        const char* const visualClasses[] = {"Transform", nullptr};
        GameObject* visual = CreateGameObjectWithComponents(visualName, visualClasses);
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

// Whether bytes lie in one block of a chained allocator.
bool InChain(const kinetra::memory::ChainedAllocator& allocator, const void* memory, size_t bytes)
{
    const uint8_t* begin = static_cast<const uint8_t*>(memory);
    for (const auto* block = allocator.GetFirstBlock(); block != nullptr; block = block->next)
        if (begin >= block->data && begin + bytes <= block->data + block->capacity)
            return true;
    return false;
}

bool InBindingAllocator(const Animator& animator, const void* memory, size_t bytes)
{
    return InChain(animator.GetBindingAllocator(), memory, bytes);
}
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
// hierarchies, every visual still follows its own Animator. Enough of them that the jobs run on the workers,
// and so whether the pass keeps to the calling thread (one processor), shares the hierarchies with one worker
// or cuts them into more blocks than there are hierarchies to spare.
TEST_F(AnimatorFrameTest, AnimatorsSharingAHierarchyAndAnimatorsOfTheirOwnAllWriteTheirVisuals)
{
    for (const int32_t processors : {1, 2, 64})
    {
        SCOPED_TRACE(processors);
        // Reset however the case ends: a failed assertion returns with the override still set.
        struct OverrideScope
        {
            explicit OverrideScope(int32_t count) { SetProcessorCountOverride(count); }
            ~OverrideScope() { SetProcessorCountOverride(0); }
        } processorOverride(processors);
        // The pass splits by the processors the job queue was sized by.
        ShutdownJobSystem();
        InitializeJobSystem();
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
        for (GameObject* go : made)
            DestroyGameObjectHierarchy(*go);
        made.clear();
        GetDirectorManager().FlushAndProcess();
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

// The nodes' arena starts on a 64-byte line wherever the heap put the block, so every instance's bindings
// take the room the last one noted: none of them spills onto the heap.
TEST_F(AnimatorFrameTest, EveryInstanceBindsItsSubgraphWithinItsArena)
{
    Animator& first = MakeBall();
    Frame(0.1f);
    ASSERT_TRUE(first.IsBound());
    for (int i = 0; i < 6; ++i)
    {
        Animator& next = MakeBall();
        Frame(0.1f);
        ASSERT_TRUE(next.IsBound()) << i;
        const kinetra::memory::AllocatorArena* arena = next.GetControllerPlayable()->GetBindingArena();
        ASSERT_NE(arena, nullptr) << i;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(arena->begin) % 64, 0u) << i;
        EXPECT_GT(arena->cursor, arena->begin) << i;
        EXPECT_EQ(arena->overflow, 0u) << "instance " << i << " spilled past the room the last one noted";
    }
}

// The Animator binds when it awakes or its controller is set, not at its first frame: its defaults are the
// values the scene held then.
TEST_F(AnimatorFrameTest, TheBindingsAndTheirDefaultsAreMadeWhenTheControllerIsSet)
{
    Animator& animator = MakeBall();
    ASSERT_TRUE(animator.IsBound());
    const AnimatorGenericBindings& bindings = *animator.GetGenericBindings();
    ASSERT_EQ(bindings.transforms.size(), 1u);
    EXPECT_EQ(bindings.transforms[0].transform, &Visual(animator));
    TransformSetLocalScale(Visual(animator), Vector3f(2, 2, 2));
    Frame(0.1f);
    ASSERT_EQ(animator.GetGenericBindings(), &bindings);
    ASSERT_GE(bindings.defaults->m_ScaleCount, 1u);
    EXPECT_FLOAT_EQ(bindings.defaults->m_ScaleValues[0].x, 1.0f);
}

// Paths join the names below the root with "/": a child without a name still adds its separator.
TEST_F(AnimatorFrameTest, APathBelowAChildWithoutANameKeepsItsSeparator)
{
    AnimationClip* clip = ObjectProduce<AnimationClip>();
    ASSERT_TRUE(MakeDenseScaleClip(*clip, {{"/Visual", 1.0f, 0.5f}}, 1.0f, 11));
    AnimatorController* shrinking = OneStateController("Shrink", clip);
    const char* const classes[] = {"Transform", nullptr};
    GameObject* ball = CreateGameObjectWithComponents("Ball", classes);
    made.push_back(ball);
    GameObject* nameless = CreateGameObjectWithComponents("", classes);
    GameObject* visual = CreateGameObjectWithComponents("Visual", classes);
    TransformSetParent(*nameless->QueryComponent<Transform>(), ball->QueryComponent<Transform>(), 0);
    TransformSetParent(*visual->QueryComponent<Transform>(), nameless->QueryComponent<Transform>(), 0);
    Animator* animator = static_cast<Animator*>(AddComponentByName(*ball, "Animator", nullptr));
    animator->SetController(shrinking);
    ASSERT_TRUE(animator->IsBound());
    ASSERT_EQ(animator->GetGenericBindings()->transforms.size(), 1u);
    EXPECT_EQ(animator->GetGenericBindings()->transforms[0].transform, visual->QueryComponent<Transform>());
    animator->SetController(controller);
    DestroyObjectAndFree(shrinking);
    DestroyObjectAndFree(clip);
}

// A hierarchy of other paths binds in full (its visual is not the clip's target) and leaves its own template;
// the next ball of the first shape binds in full again.
TEST_F(AnimatorFrameTest, AnotherHierarchyFallsBackToAFullBind)
{
    Animator& first = MakeBall();
    Frame(0.1f);
    Animator& renamed = MakeBall(0, "Elsewhere");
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
    EXPECT_EQ(animator.GetControllerPlayable(), nullptr);
    Frame(0.1f);
    EXPECT_TRUE(animator.IsBound());
    ASSERT_NE(animator.GetControllerPlayable(), nullptr);
    animator.SetTrigger(ComputeNameKey("Bounce"));
    for (int i = 0; i < 5; ++i)
        Frame(0.1f);
    EXPECT_LT(TransformGetLocalScale(Visual(animator)).x, 1.0f);
}

// The passes' masks are laid out from the counts of the layout bound now: after a rebind to a controller of
// more values of a kind, every one of them is evaluated and written.
TEST_F(AnimatorFrameTest, ARebindToALargerLayoutWritesEveryValueOfIt)
{
    Animator& animator = MakeBall();
    Frame(0.1f);
    ASSERT_TRUE(animator.IsBound());
    const char* const classes[] = {"Transform", nullptr};
    Transform& ball = *animator.GetGameObject().QueryComponent<Transform>();
    Transform* extra[2];
    const char* const names[] = {"Second", "Third"};
    for (int i = 0; i < 2; ++i)
    {
        GameObject* child = CreateGameObjectWithComponents(names[i], classes);
        extra[i] = child->QueryComponent<Transform>();
        TransformSetParent(*extra[i], &ball, 0);
    }
    AnimationClip* clip = ObjectProduce<AnimationClip>();
    ASSERT_TRUE(MakeDenseScaleClip(*clip, {{"Visual", 1.0f, 0.5f}, {"Second", 1.0f, 2.0f}, {"Third", 1.0f, 3.0f}}, 1.0f, 11));
    AnimatorController* spreading = OneStateController("Spread", clip);
    animator.SetController(spreading);
    for (int i = 0; i < 3; ++i)
        Frame(0.1f);
    ASSERT_TRUE(animator.IsBound());
    EXPECT_LT(TransformGetLocalScale(Visual(animator)).x, 0.95f);
    EXPECT_GT(TransformGetLocalScale(*extra[0]).x, 1.1f);
    EXPECT_GT(TransformGetLocalScale(*extra[1]).x, 1.2f);
    animator.SetController(controller);
    DestroyObjectAndFree(spreading);
    DestroyObjectAndFree(clip);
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
    EXPECT_TRUE(playable->m_BindingsAllocated) << "the controller playable binds at once, not at its next evaluation";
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

// A second layer playing the same states reports its clip windows as well, unless its layer weight is 0: then
// it reports none, not even for the state it enters in this update.
TEST_F(AnimatorFrameTest, ALayerOfWeightZeroReportsNoEventWindows)
{
    const struct
    {
        float secondWeight;
        size_t samples;
    } cases[] = {{1.0f, 2u}, {0.0f, 1u}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.secondWeight);
        ControllerDesc desc = SquashDesc();
        ControllerLayerDesc second = desc.layers[0];
        second.name = "Second";
        second.defaultWeight = c.secondWeight;
        desc.layers.push_back(second);
        AnimatorController* layered = MakeController(desc);
        layered->AnimationClips().push_back(PPtr<AnimationClip>(idle));
        layered->AnimationClips().push_back(PPtr<AnimationClip>(squash));
        layered->AwakeFromLoad(kDefaultAwakeFromLoad);
        Animator& animator = MakeBall();
        animator.SetController(layered);
        Frame(0.1f);
        animator.SetTrigger(ComputeNameKey("Bounce"));
        Frame(0.1f);
        dynamic_array<ClipEventSample> samples(kMemTempAlloc);
        animator.GetControllerPlayable()->CollectEventInfos(samples, 1.0f);
        EXPECT_EQ(samples.size(), c.samples);
        for (const ClipEventSample& sample : samples)
            EXPECT_EQ(sample.clip, squash);
        DestroyGameObjectHierarchy(*made.back());
        made.pop_back();
        GetDirectorManager().FlushAndProcess();
        DestroyObjectAndFree(layered);
    }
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

// An output that stops targeting the Animator leaves its bindings as they are: what only that output animated
// is written from the bound defaults again by the outputs that remain. The leaving playables keep theirs
// until the next Animator they reach binds them afresh into its own layout.
TEST_F(AnimatorFrameTest, AnOutputThatLeavesKeepsTheBindingsAndWhatOnlyItAnimatedReturnsToItsDefault)
{
    const char* const classes[] = {"Transform", nullptr};
    auto withOther = [&](Animator& animator) -> Transform& {
        GameObject* other = CreateGameObjectWithComponents("Other", classes);
        Transform& transform = *other->QueryComponent<Transform>();
        TransformSetParent(transform, animator.GetGameObject().QueryComponent<Transform>(), 0);
        animator.Rebind();
        return transform;
    };
    Animator& animator = MakeBall();
    Transform& otherTransform = withOther(animator);
    AnimationClip* grow = ObjectProduce<AnimationClip>();
    ASSERT_TRUE(MakeDenseScaleClip(*grow, {{"Other", 2.0f, 2.0f}}, 1.0f, 11, true));
    PlayableGraph* graph = PlayableGraph::Create();
    AnimationClipPlayable* clip = OrvixNew<AnimationClipPlayable>(kMemDirector);
    graph->AddPlayable(clip);
    clip->SetClip(grow);
    AnimationPlayableOutput* output = OrvixNew<AnimationPlayableOutput>(kMemDirector, 0u, *graph);
    graph->AddOutput(output);
    output->SetSourcePlayable(clip);
    output->SetTarget(&animator);
    graph->SetTimeUpdateMode(1);
    graph->SetUpdateStage(3);
    graph->Play();
    Frame(0.1f);
    ASSERT_TRUE(animator.IsBound());
    ASSERT_TRUE(clip->m_BindingsAllocated);
    EXPECT_NEAR(TransformGetLocalScale(otherTransform).x, 2.0f, 1e-4f);
    const AnimatorGenericBindings* bindings = animator.GetGenericBindings();

    output->SetTarget(nullptr);
    EXPECT_EQ(animator.GetOutputBindings().size(), 1u);
    EXPECT_TRUE(animator.IsBound());
    EXPECT_EQ(animator.GetGenericBindings(), bindings);
    EXPECT_TRUE(clip->m_BindingsAllocated);
    EXPECT_EQ(animator.GetClips().size(), 3u) << "the clips the bindings were built from";
    Frame(0.1f);
    EXPECT_EQ(animator.GetGenericBindings(), bindings);
    EXPECT_NEAR(TransformGetLocalScale(otherTransform).x, 1.0f, 1e-4f);
    EXPECT_NEAR(TransformGetLocalScale(Visual(animator)).x, 1.0f, 1e-4f) << "the controller's idle";

    Animator& second = MakeBall();
    Transform& secondOther = withOther(second);
    output->SetTarget(&second);
    Frame(0.1f);
    ASSERT_TRUE(second.IsBound());
    const PlayableEvalConstant& constant = second.GetEvalConstant();
    const PlayableEvalClipBinding* entry = clip->m_Memory.clipBinding;
    EXPECT_TRUE(entry >= constant.clipBindings && entry < constant.clipBindings + constant.clipBindingCount)
        << "bound into the layout of the Animator it reached, not the one it left";
    EXPECT_NEAR(TransformGetLocalScale(secondOther).x, 2.0f, 1e-4f);
    EXPECT_NEAR(TransformGetLocalScale(otherTransform).x, 1.0f, 1e-4f);

    graph->Destroy();
    GetDirectorManager().FlushAndProcess();
    DestroyObjectAndFree(grow);
}

// Two half-weight outputs: the Animator's own one mixes {root scale 3, visual 2} at input weight 0.5, so
// it completes to 2 and 1.5 from the bound defaults (1); the second graph's clip animates the visual alone
// (0.5). The first output stands on the bound defaults and the outputs blend as layers: the root, which the
// second leaves at its default, is pulled back to 1.25 and the visual ends at 0.875, the same every frame.
TEST_F(AnimatorFrameTest, SeveralOutputsBlendFromTheBoundDefaultsAndTheRootTakesEveryOutputsShare)
{
    AnimationClip* both = ObjectProduce<AnimationClip>();
    AnimationClip* visual = ObjectProduce<AnimationClip>();
    ASSERT_TRUE(MakeDenseScaleClip(*both, {{"", 3.0f, 3.0f}, {"Visual", 2.0f, 2.0f}}, 1.0f, 11, true));
    ASSERT_TRUE(MakeDenseScaleClip(*visual, {{"Visual", 0.5f, 0.5f}}, 1.0f, 11, true));
    Animator& animator = MakeBall();
    animator.SetController(nullptr);
    PlayableGraph* own = animator.GetGraph();
    ASSERT_NE(own, nullptr);
    AnimationMixerPlayable* mixer = OrvixNew<AnimationMixerPlayable>(kMemDirector);
    AnimationClipPlayable* first = OrvixNew<AnimationClipPlayable>(kMemDirector);
    own->AddPlayable(mixer);
    own->AddPlayable(first);
    first->SetClip(both);
    ASSERT_TRUE(PlayableConnect(first, mixer, -1, -1));
    mixer->SetInputWeight(0, 0.5f);
    ASSERT_TRUE(animator.GetOutput()->SetSourcePlayable(mixer));
    own->Play();

    PlayableGraph* graph = PlayableGraph::Create();
    AnimationClipPlayable* second = OrvixNew<AnimationClipPlayable>(kMemDirector);
    graph->AddPlayable(second);
    second->SetClip(visual);
    AnimationPlayableOutput* output = OrvixNew<AnimationPlayableOutput>(kMemDirector, 0u, *graph);
    graph->AddOutput(output);
    output->SetSourcePlayable(second);
    output->SetTarget(&animator);
    graph->SetTimeUpdateMode(1);
    graph->SetUpdateStage(3);
    graph->Play();
    ASSERT_EQ(animator.GetOutputBindings().size(), 2u);
    animator.GetOutput()->SetWeight(0.5f);
    output->SetWeight(0.5f);

    Transform& ball = *animator.GetGameObject().QueryComponent<Transform>();
    for (int frame = 0; frame < 3; ++frame)
    {
        Frame(0.1f);
        EXPECT_NEAR(TransformGetLocalScale(ball).x, 1.25f, 1e-4f) << "frame " << frame;
        EXPECT_NEAR(TransformGetLocalScale(Visual(animator)).x, 0.875f, 1e-4f) << "frame " << frame;
    }

    graph->Destroy();
    DestroyGameObjectHierarchy(animator.GetGameObject());
    made.pop_back();
    GetDirectorManager().FlushAndProcess();
    DestroyObjectAndFree(both);
    DestroyObjectAndFree(visual);
}

TEST_F(AnimatorFrameTest, TheGenericBindingsCarryTheAnimatorsLabelAndThePoseAnimations)
{
    // The first Animator over the controller makes its records, the second copies them from its template
    // and borrows the controller playable's region: either way the generic records are in the allocator of
    // the Animator's own label, the pose and the root's memory in the one labelled Animation.
    Animator& first = MakeBall();
    Frame(0.1f);
    Animator& second = MakeBall();
    Frame(0.1f);
    for (Animator* animator : {&first, &second})
    {
        ASSERT_TRUE(animator->IsBound());
        EXPECT_EQ(animator->GetMemoryLabel(), kMemBaseObject);
        EXPECT_EQ(animator->GetBindingAllocator().GetLabel(), animator->GetMemoryLabel());
        EXPECT_EQ(animator->GetAvatarAllocator().GetLabel(), kMemAnimation);
        const AnimationWorkspace& pose = *animator->GetPose();
        const kinetra::memory::ChainedAllocator& avatar = animator->GetAvatarAllocator();
        EXPECT_TRUE(InChain(avatar, &pose, sizeof(pose)));
        EXPECT_TRUE(InChain(avatar, pose.values, sizeof(*pose.values)));
        EXPECT_TRUE(InChain(avatar, pose.mask, sizeof(*pose.mask)));
        EXPECT_TRUE(InBindingAllocator(*animator, animator->GetGenericBindings(), sizeof(AnimatorGenericBindings)));
        EXPECT_TRUE(InBindingAllocator(*animator, animator->GetEvalConstant().defaultValues, sizeof(kinetra::ValueArray)));
        EXPECT_FALSE(InChain(avatar, animator->GetEvalConstant().defaultValues, sizeof(kinetra::ValueArray)));
    }
    // The second takes each allocator's records in one block, sized by the first's.
    for (const kinetra::memory::ChainedAllocator* allocator : {&second.GetBindingAllocator(), &second.GetAvatarAllocator()})
    {
        ASSERT_NE(allocator->GetFirstBlock(), nullptr);
        EXPECT_EQ(allocator->GetFirstBlock(), allocator->GetLastBlock());
    }
}

// Over a controller whose generic records are known to fit, an Animator's binding allocator starts in the
// Animator's own room; records too large for it take one block of their own under the same label, and both
// animate.
TEST_F(AnimatorFrameTest, TheGenericRecordsStartInTheAnimatorWhenTheyFitAndInABlockOtherwise)
{
    auto inAnimator = [](const Animator& animator, const void* memory) {
        const uint8_t* begin = reinterpret_cast<const uint8_t*>(&animator);
        return static_cast<const uint8_t*>(memory) >= begin && static_cast<const uint8_t*>(memory) < begin + sizeof(Animator);
    };
    Animator& first = MakeBall();
    Frame(0.1f);
    Animator& second = MakeBall();
    Frame(0.1f);
    ASSERT_TRUE(second.IsBound());
    ASSERT_NE(second.GetBindingAllocator().GetFirstBlock(), nullptr);
    EXPECT_TRUE(inAnimator(second, second.GetBindingAllocator().GetFirstBlock()));
    EXPECT_TRUE(inAnimator(second, second.GetGenericBindings()));
    EXPECT_FALSE(inAnimator(first, first.GetBindingAllocator().GetFirstBlock()));

    // Forty scaled children: their records are well past the room.
    constexpr int kChildren = 40;
    AnimationClip* wide = ObjectProduce<AnimationClip>();
    std::vector<orvix::animation::test::ScaleTrack> tracks;
    for (int c = 0; c < kChildren; ++c)
        tracks.push_back({"C" + std::to_string(c), 1.0f, 3.0f});
    ASSERT_TRUE(MakeDenseScaleClip(*wide, tracks, 1.0f, 11, true));
    AnimatorController* wideController = OneStateController("Wide", wide, true);
    const char* const plain[] = {"Transform", nullptr};
    std::vector<Animator*> wideAnimators;
    for (int a = 0; a < 2; ++a)
    {
        GameObject* root = CreateGameObjectWithComponents("Wide", plain);
        made.push_back(root);
        for (int c = 0; c < kChildren; ++c)
        {
            GameObject* child = CreateGameObjectWithComponents(("C" + std::to_string(c)).c_str(), plain);
            TransformSetParent(*child->QueryComponent<Transform>(), root->QueryComponent<Transform>(), 0);
        }
        Animator* animator = static_cast<Animator*>(AddComponentByName(*root, "Animator", nullptr));
        animator->SetController(wideController);
        wideAnimators.push_back(animator);
        Frame(0.5f);
    }
    const Animator& wideSecond = *wideAnimators[1];
    ASSERT_TRUE(wideSecond.IsBound());
    const kinetra::memory::ChainedAllocator& bindings = wideSecond.GetBindingAllocator();
    ASSERT_NE(bindings.GetFirstBlock(), nullptr);
    EXPECT_GT(bindings.GetFirstBlock()->capacity, Animator::kBindingRoomSize);
    EXPECT_FALSE(inAnimator(wideSecond, bindings.GetFirstBlock()));
    EXPECT_EQ(bindings.GetFirstBlock(), bindings.GetLastBlock());
    EXPECT_EQ(bindings.GetLabel(), wideSecond.GetMemoryLabel());
    Frame(0.25f);
    for (Animator* animator : wideAnimators)
        EXPECT_GT(TransformGetLocalScale(*animator->GetGameObject().QueryComponent<Transform>()->GetChild(kChildren - 1)).x, 1.0f);
    for (size_t i = 0; i < wideAnimators.size(); ++i)
    {
        DestroyGameObjectHierarchy(*made.back());
        made.pop_back();
    }
    GetDirectorManager().FlushAndProcess();
    DestroyObjectAndFree(wideController);
    DestroyObjectAndFree(wide);
}

// An Animator without an avatar asset evaluates over an avatar constant of its own, made with its bindings in
// the avatar allocator (no skeleton, no human, no root-motion node) and gone with them.
TEST_F(AnimatorFrameTest, WithoutAnAvatarTheAnimatorMakesAnEmptyAvatarConstantOfItsOwn)
{
    Animator& animator = MakeBall();
    Frame(0.1f);
    ASSERT_TRUE(animator.IsBound());
    ASSERT_EQ(animator.GetAvatar(), nullptr);
    const kinetra::AvatarConstant* avatar = animator.GetEvalConstant().avatar;
    ASSERT_NE(avatar, nullptr);
    EXPECT_TRUE(InChain(animator.GetAvatarAllocator(), avatar, sizeof(*avatar)));
    EXPECT_TRUE(avatar->m_AvatarSkeleton.IsNull());
    EXPECT_TRUE(avatar->m_DefaultPose.IsNull());
    EXPECT_TRUE(avatar->m_Human.IsNull());
    EXPECT_TRUE(avatar->m_RootMotionSkeleton.IsNull());
    EXPECT_EQ(avatar->m_RootMotionBoneIndex, -1);
    EXPECT_EQ(avatar->m_HumanSkeletonIndexCount + avatar->m_HumanSkeletonReverseIndexCount + avatar->m_RootMotionSkeletonIndexCount, 0u);
    EXPECT_EQ(avatar->m_RootMotionBoneX.q.w, 1.0f);
    EXPECT_EQ(avatar->m_RootMotionBoneX.s.x, 1.0f);
    animator.ClearBindings();
    EXPECT_EQ(animator.GetEvalConstant().avatar, nullptr);
}

TEST_F(AnimatorFrameTest, TheJobListsLastOnlyTheirPass)
{
    // The lists of jobs, inputs and events are temporaries of one pass; between frames only the job records
    // stay (one per Animator of the largest pass), the pool that holds them and the order by hierarchy the
    // last process pass of several jobs took (one block).
    AnimatorFrameReleaseJobs(); // the records earlier passes left
    MakeBall();
    MakeBall();
    Frame(0.1f);
    Frame(0.1f);
    BaseAllocator* heap = GetAllocatorForLabel(kMemAnimation);
    ASSERT_NE(heap, nullptr);
    const int32_t before = heap->GetNumberOfAllocations();
    AnimatorFrameReleaseJobs();
    EXPECT_EQ(before - heap->GetNumberOfAllocations(), 2 + 1 + 1);
}

TEST_F(AnimatorFrameTest, TheClipsCycleFlagAsksEveryPlayableAnOutputFeeds)
{
    // No playable of the system answers: an output of positive weight clears the flag, one of weight 0 not.
    for (const float weight : {1.0f, 0.0f})
    {
        Animator& animator = MakeBall();
        animator.GetOutput()->SetWeight(weight);
        animator.Rebind();
        Frame(0.1f);
        EXPECT_EQ(animator.GetEvalConstant().allInputsFlag, weight == 0.0f) << weight;
        // Every evaluation asks again: a changed weight counts at the next frame.
        animator.GetOutput()->SetWeight(1.0f - weight);
        Frame(0.1f);
        EXPECT_EQ(animator.GetEvalConstant().allInputsFlag, weight != 0.0f) << weight;
        // A changed source asks at once, before the next frame's root motion reads the flag.
        animator.GetOutput()->SetWeight(weight);
        animator.OnOutputSourceChanged(animator.GetOutput()->GetSourcePlayable(), animator.GetOutput()->GetSourcePort());
        EXPECT_EQ(animator.GetEvalConstant().allInputsFlag, weight == 0.0f) << weight;
    }
}

// An output the frame does not evaluate still counts: a stopped graph's clip of positive weight clears the
// flag though the Animator's own output, the only one evaluated, stands at weight 0.
TEST_F(AnimatorFrameTest, TheClipsCycleFlagAsksTheBoundOutputsTheFrameDoesNotEvaluate)
{
    Animator& animator = MakeBall();
    PlayableGraph* stopped = PlayableGraph::Create();
    AnimationClipPlayable* clip = OrvixNew<AnimationClipPlayable>(kMemDirector);
    stopped->AddPlayable(clip);
    clip->SetClip(squash);
    AnimationPlayableOutput* output = OrvixNew<AnimationPlayableOutput>(kMemDirector, 0u, *stopped);
    stopped->AddOutput(output);
    output->SetSourcePlayable(clip);
    output->SetTarget(&animator);
    output->SetWeight(1.0f);
    animator.GetOutput()->SetWeight(0.0f);
    ASSERT_EQ(animator.GetOutputBindings().size(), 2u);
    Frame(0.1f);
    EXPECT_FALSE(animator.GetEvalConstant().allInputsFlag);
    output->SetWeight(0.0f);
    Frame(0.1f);
    EXPECT_TRUE(animator.GetEvalConstant().allInputsFlag);
    stopped->Destroy();
    GetDirectorManager().FlushAndProcess();
}

// A playable kind that answers for its tree: the flag holds while every weighted input answers, at a source
// change and again at each frame's evaluation.
class AnsweringPlayable : public AnimationPlayable
{
public:
    explicit AnsweringPlayable(bool answers) : m_Answers(answers) {}
    bool AnyInputAnswers() override { return m_Answers; }
    bool m_Answers;
};

TEST_F(AnimatorFrameTest, TheClipsCycleFlagTakesTheAnswerOfAPlayableKindThatGivesOne)
{
    // The Animator's own output stands at weight 0, so only the second graph's playable is asked.
    Animator& animator = MakeBall();
    PlayableGraph* graph = PlayableGraph::Create();
    AnsweringPlayable* answering = OrvixNew<AnsweringPlayable>(kMemDirector, true);
    graph->AddPlayable(answering);
    AnimationPlayableOutput* output = OrvixNew<AnimationPlayableOutput>(kMemDirector, 0u, *graph);
    graph->AddOutput(output);
    output->SetSourcePlayable(answering);
    output->SetTarget(&animator);
    graph->SetTimeUpdateMode(1);
    graph->SetUpdateStage(3);
    graph->Play();
    animator.GetOutput()->SetWeight(0.0f);
    output->SetWeight(1.0f);
    for (const bool answers : {true, false, true})
    {
        answering->m_Answers = answers;
        Frame(0.1f);
        EXPECT_EQ(animator.GetEvalConstant().allInputsFlag, answers) << answers;
    }
    graph->Destroy();
    GetDirectorManager().FlushAndProcess();
}

// Notes the constant it was last bound with.
class BindingRecordingPlayable : public AnimationPlayable
{
public:
    void AllocateBindings(const PlayableEvalConstant& constant) override
    {
        owner = constant.owner;
        ++bound;
        AnimationPlayable::AllocateBindings(constant);
    }
    Object* owner = nullptr;
    int bound = 0;
};

// A tree that comes to an output holding bindings made for other values binds to the Animator's when the
// Animator binds, and again before its next evaluation when the Animator binds over overridden clips.
TEST_F(AnimatorFrameTest, ABoundTreeTakesTheAnimatorsBindingsWhateverItHeld)
{
    Animator& animator = MakeBall();
    PlayableGraph* graph = PlayableGraph::Create();
    BindingRecordingPlayable* recording = OrvixNew<BindingRecordingPlayable>(kMemDirector);
    graph->AddPlayable(recording);
    recording->AllocateBindings(PlayableEvalConstant());
    ASSERT_TRUE(recording->m_BindingsAllocated);
    AnimationPlayableOutput* output = OrvixNew<AnimationPlayableOutput>(kMemDirector, 0u, *graph);
    graph->AddOutput(output);
    output->SetSourcePlayable(recording);
    output->SetTarget(&animator);
    graph->SetTimeUpdateMode(1);
    graph->SetUpdateStage(3);
    graph->Play();
    animator.Rebind();
    ASSERT_TRUE(animator.IsBound());
    EXPECT_EQ(recording->owner, &animator) << "bound to the Animator's values, not kept as it came";

    // Unbound, the Animator leaves its trees' bindings alone; bound again over overridden clips, it sends
    // the tree off to bind anew.
    animator.ClearBindings();
    ASSERT_FALSE(animator.IsBound());
    recording->AllocateBindings(PlayableEvalConstant());
    const int bound = recording->bound;
    animator.RebindOverriddenClips();
    ASSERT_TRUE(animator.IsBound());
    EXPECT_FALSE(recording->m_BindingsAllocated) << "its bindings were made for other values";
    Frame(0.1f);
    EXPECT_GT(recording->bound, bound);
    EXPECT_TRUE(recording->m_BindingsAllocated);
    EXPECT_EQ(recording->owner, &animator);
    graph->Destroy();
    GetDirectorManager().FlushAndProcess();
}

// Notes the mask each pass hands it: where it lies and what it selects of the visual's scale.
class MaskWatchingPlayable : public AnimationPlayable
{
public:
    void ProcessRootMotion(const PlayableEvalConstant& constant, const PlayableEvalInput& input, PlayableEvalOutput& output) override
    {
        Watch(0, input);
        AnimationPlayable::ProcessRootMotion(constant, input, output);
    }
    void ProcessAnimation(const PlayableEvalConstant& constant, const PlayableEvalInput& input, PlayableEvalOutput& output) override
    {
        Watch(1, input);
        AnimationPlayable::ProcessAnimation(constant, input, output);
    }
    void Watch(int pass, const PlayableEvalInput& input)
    {
        BaseAllocator* temporary = GetAllocatorForLabel(kMemTempJobAlloc);
        const kinetra::ValueArrayMask* mask = input.valueMask;
        temporaryMask[pass] = mask != nullptr && temporary != nullptr && temporary->Contains(mask);
        selectsScale[pass] = mask != nullptr && mask->m_ScaleCount > 0 && mask->m_ScaleValues[0] != 0;
        ++seen[pass];
    }
    bool temporaryMask[2] = {false, false};
    bool selectsScale[2] = {false, false};
    int seen[2] = {0, 0};
};

// The masks of the two passes are temporaries of their pass, not records the Animator keeps: the root pass's
// leaves the visual's scale out, the value pass's takes it.
TEST_F(AnimatorFrameTest, EachPassBuildsItsValueMaskAsATemporary)
{
    Animator& animator = MakeBall();
    PlayableGraph* graph = PlayableGraph::Create();
    MaskWatchingPlayable* watcher = OrvixNew<MaskWatchingPlayable>(kMemDirector);
    graph->AddPlayable(watcher);
    AnimationPlayableOutput* output = OrvixNew<AnimationPlayableOutput>(kMemDirector, 0u, *graph);
    graph->AddOutput(output);
    output->SetSourcePlayable(watcher);
    output->SetTarget(&animator);
    graph->SetTimeUpdateMode(1);
    graph->SetUpdateStage(3);
    graph->Play();
    Frame(0.1f);
    ASSERT_EQ(watcher->seen[0], 1);
    ASSERT_EQ(watcher->seen[1], 1);
    EXPECT_TRUE(watcher->temporaryMask[0]);
    EXPECT_TRUE(watcher->temporaryMask[1]);
    EXPECT_FALSE(watcher->selectsScale[0]);
    EXPECT_TRUE(watcher->selectsScale[1]);
    graph->Destroy();
    GetDirectorManager().FlushAndProcess();
}

TEST_F(AnimatorFrameTest, TheClipsCycleFlagAsksAgainOnceAnAnsweringKindJoinsATreeOfTheSystemsKinds)
{
    // A mixer alone answers false frame after frame; an answering kind connected below it, or a system kind
    // connected above that, counts at the next frame, and its removal too.
    Animator& animator = MakeBall();
    PlayableGraph* graph = PlayableGraph::Create();
    AnimationMixerPlayable* mixer = OrvixNew<AnimationMixerPlayable>(kMemDirector);
    graph->AddPlayable(mixer);
    AnimationPlayableOutput* output = OrvixNew<AnimationPlayableOutput>(kMemDirector, 0u, *graph);
    graph->AddOutput(output);
    output->SetSourcePlayable(mixer);
    output->SetTarget(&animator);
    graph->SetTimeUpdateMode(1);
    graph->SetUpdateStage(3);
    graph->Play();
    animator.GetOutput()->SetWeight(0.0f);
    output->SetWeight(1.0f);
    for (int i = 0; i < 2; ++i)
    {
        Frame(0.1f);
        EXPECT_FALSE(animator.GetEvalConstant().allInputsFlag) << i;
    }
    AnsweringPlayable* answering = OrvixNew<AnsweringPlayable>(kMemDirector, true);
    graph->AddPlayable(answering);
    AnimationMixerPlayable* inner = OrvixNew<AnimationMixerPlayable>(kMemDirector);
    graph->AddPlayable(inner);
    ASSERT_TRUE(PlayableConnect(inner, mixer, -1, -1));
    Frame(0.1f);
    EXPECT_FALSE(animator.GetEvalConstant().allInputsFlag);
    ASSERT_TRUE(PlayableConnect(answering, inner, -1, -1));
    Frame(0.1f);
    EXPECT_TRUE(animator.GetEvalConstant().allInputsFlag);
    // The answering kind is asked at each frame while it stays in the tree.
    answering->m_Answers = false;
    Frame(0.1f);
    EXPECT_FALSE(animator.GetEvalConstant().allInputsFlag);
    answering->m_Answers = true;
    Frame(0.1f);
    EXPECT_TRUE(animator.GetEvalConstant().allInputsFlag);
    inner->DisconnectInput(0);
    Frame(0.1f);
    EXPECT_FALSE(animator.GetEvalConstant().allInputsFlag);
    graph->Destroy();
    GetDirectorManager().FlushAndProcess();
}

// The refresh at a source change (and at each binding) walks a tree of the system's kinds once while its
// graph keeps its shape and its output its source: a kind that answers, joining below or coming as the new
// source, is asked at the next refresh, and every refresh while it stays.
TEST_F(AnimatorFrameTest, TheClipsCycleFlagsRefreshAsksAgainOnceTheTreeOrItsSourceChanges)
{
    Animator& animator = MakeBall();
    PlayableGraph* graph = PlayableGraph::Create();
    AnimationMixerPlayable* mixer = OrvixNew<AnimationMixerPlayable>(kMemDirector);
    graph->AddPlayable(mixer);
    AnimationPlayableOutput* output = OrvixNew<AnimationPlayableOutput>(kMemDirector, 0u, *graph);
    graph->AddOutput(output);
    output->SetSourcePlayable(mixer);
    output->SetTarget(&animator);
    animator.GetOutput()->SetWeight(0.0f);
    output->SetWeight(1.0f);
    animator.Rebind();
    ASSERT_TRUE(animator.IsBound());
    auto refresh = [&] {
        animator.OnOutputSourceChanged(output->GetSourcePlayable(), output->GetSourcePort());
        return animator.GetEvalConstant().allInputsFlag;
    };
    EXPECT_FALSE(refresh());
    EXPECT_FALSE(refresh());
    AnsweringPlayable* below = OrvixNew<AnsweringPlayable>(kMemDirector, true);
    graph->AddPlayable(below);
    ASSERT_TRUE(PlayableConnect(below, mixer, -1, -1));
    EXPECT_TRUE(refresh()) << "an answering kind joined below";
    below->m_Answers = false;
    EXPECT_FALSE(refresh());
    below->m_Answers = true;
    EXPECT_TRUE(refresh());
    mixer->DisconnectInput(0);
    EXPECT_FALSE(refresh()) << "the answering kind left";
    AnsweringPlayable* source = OrvixNew<AnsweringPlayable>(kMemDirector, true);
    graph->AddPlayable(source);
    output->SetSourcePlayable(source);
    animator.Rebind(); // a new binding leaves the Animator to bind again
    EXPECT_TRUE(refresh()) << "an answering kind is the new source";
    output->SetSourcePlayable(mixer);
    animator.Rebind();
    EXPECT_FALSE(refresh()) << "back to the tree of the system's kinds";
    // Another graph's tree, as the first was: the refresh walks it, the first's key does not serve.
    PlayableGraph* second = PlayableGraph::Create();
    AnsweringPlayable* elsewhere = OrvixNew<AnsweringPlayable>(kMemDirector, true);
    second->AddPlayable(elsewhere);
    AnimationPlayableOutput* secondOutput = OrvixNew<AnimationPlayableOutput>(kMemDirector, 0u, *second);
    second->AddOutput(secondOutput);
    secondOutput->SetSourcePlayable(elsewhere);
    secondOutput->SetTarget(&animator);
    secondOutput->SetWeight(1.0f);
    animator.Rebind();
    EXPECT_FALSE(refresh()) << "the first tree still answers false";
    output->SetWeight(0.0f);
    EXPECT_TRUE(refresh()) << "only the second graph's answering kind is weighted";
    second->Destroy();
    graph->Destroy();
    GetDirectorManager().FlushAndProcess();
}

// The own controller's tree, left as its binding captured it, reports no topology change at a source change:
// the Animator keeps the scene's values. A refused connection to one of its playables, or a playable connected
// into it, counts as a change: the Animator writes back the defaults it bound with and binds again, and the
// clips' cycle flag asks the tree again.
TEST_F(AnimatorFrameTest, TheControllersTreeCountsAsChangedOnceAPlayableOfItIsConnectedOrRefusedAConnection)
{
    enum class Change
    {
        None,
        Refused,
        Connected,
    };
    for (const Change change : {Change::None, Change::Refused, Change::Connected})
    {
        SCOPED_TRACE(static_cast<int>(change));
        Animator& animator = MakeBall();
        ASSERT_TRUE(animator.IsBound());
        AnimatorControllerPlayable* playable = animator.GetControllerPlayable();
        ASSERT_NE(playable, nullptr);
        // Bound at scale 1: a scale the scene took since is what a write of the defaults undoes.
        TransformSetLocalScaleAndNotify(Visual(animator), Vector3f(0.3f, 0.3f, 0.3f), 0);
        if (change == Change::Refused)
        {
            EXPECT_FALSE(playable->SetInputConnection(nullptr, playable->GetInputCount() + 3));
        }
        if (change == Change::Connected)
        {
            AnsweringPlayable* extra = OrvixNew<AnsweringPlayable>(kMemDirector, true);
            playable->GetGraph()->AddPlayable(extra);
            ASSERT_TRUE(PlayableConnect(extra, playable, -1, -1));
        }
        animator.OnOutputSourceChanged(animator.GetOutput()->GetSourcePlayable(), animator.GetOutput()->GetSourcePort());
        EXPECT_FLOAT_EQ(TransformGetLocalScale(Visual(animator)).x, change == Change::None ? 0.3f : 1.0f);
        EXPECT_TRUE(animator.IsBound());
        EXPECT_FALSE(playable->HasTopologyChanged());
        // The tree is no longer the one built, of the system's kinds alone: its answering kind is asked.
        EXPECT_EQ(animator.GetEvalConstant().allInputsFlag, change == Change::Connected);
    }
}

namespace
{
class ThroughKindPlayable : public Playable
{
public:
    ThroughKindPlayable() : Playable(3) {}
};
} // namespace

TEST_F(AnimatorFrameTest, TheClipsCycleFlagAsksAgainWhenATreeReachesIntoAnotherGraph)
{
    // A node of a second graph below the root: an answering kind joining or leaving below it moves only the
    // second graph's shape, and still counts at the next frame. The second graph plays that node through an
    // output of its own in the stage before, so the first graph's walk hears of no change (in one stage the
    // two graphs' jobs would visit the shared node at once).
    for (const bool otherKind : {false, true})
    {
        SCOPED_TRACE(otherKind ? "through a playable of another kind" : "through a mixer");
        Animator& animator = MakeBall();
        PlayableGraph* other = PlayableGraph::Create();
        PlayableGraph* graph = PlayableGraph::Create();
        AnimationMixerPlayable* mixer = OrvixNew<AnimationMixerPlayable>(kMemDirector);
        graph->AddPlayable(mixer);
        AnimationPlayableOutput* output = OrvixNew<AnimationPlayableOutput>(kMemDirector, 0u, *graph);
        graph->AddOutput(output);
        output->SetSourcePlayable(mixer);
        output->SetTarget(&animator);
        graph->SetTimeUpdateMode(1);
        graph->SetUpdateStage(4);
        animator.GetOutput()->SetWeight(0.0f);
        output->SetWeight(1.0f);
        Playable* between = otherKind ? static_cast<Playable*>(OrvixNew<ThroughKindPlayable>(kMemDirector))
                                      : static_cast<Playable*>(OrvixNew<AnimationMixerPlayable>(kMemDirector));
        other->AddPlayable(between);
        ASSERT_TRUE(PlayableConnect(between, mixer, -1, -1));
        AnimationPlayableOutput* otherOutput = OrvixNew<AnimationPlayableOutput>(kMemDirector, 0u, *other);
        other->AddOutput(otherOutput);
        otherOutput->SetSourcePlayable(between);
        other->SetTimeUpdateMode(1);
        other->SetUpdateStage(3);
        other->Play();
        graph->Play();
        for (int i = 0; i < 2; ++i)
        {
            Frame(0.1f);
            EXPECT_FALSE(animator.GetEvalConstant().allInputsFlag) << i;
        }
        AnsweringPlayable* answering = OrvixNew<AnsweringPlayable>(kMemDirector, true);
        other->AddPlayable(answering);
        ASSERT_TRUE(PlayableConnect(answering, between, -1, -1));
        Frame(0.1f);
        EXPECT_TRUE(animator.GetEvalConstant().allInputsFlag);
        PlayableDisconnect(*between, 0);
        Frame(0.1f);
        EXPECT_FALSE(animator.GetEvalConstant().allInputsFlag);
        PlayableDisconnect(*mixer, 0);
        other->Destroy();
        graph->Destroy();
        GetDirectorManager().FlushAndProcess();
    }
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
    const bool bindingsWereUp = GetRendererGenericAnimationBinding() != nullptr;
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
    AnimatorController* glowing = OneStateController("Glow", clip);

    Animator& animator = MakeBall();
    Renderer* renderer = static_cast<Renderer*>(AddComponentByName(Visual(animator).GetGameObject(), "MeshRenderer", nullptr));
    ASSERT_NE(renderer, nullptr);
    animator.SetController(glowing);
    Frame(0.1f);
    Frame(0.5f);
    ASSERT_EQ(animator.GetAnimatedRenderers().size(), 1u) << "one renderer, however many of its properties are bound";
    // The property bindings are records of the Animator's label, with its other binding records.
    const dynamic_array<BoundProperty>& floats = animator.GetGenericBindings()->floats;
    ASSERT_FALSE(floats.empty());
    EXPECT_TRUE(InBindingAllocator(animator, floats.data(), sizeof(BoundProperty) * floats.size()));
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
    if (!bindingsWereUp)
        ReleaseRendererAnimationBindings();
    if (!moduleWasUp)
        CleanupAnimationModule();
}

// A looping clip with loop pose closes its loop: a scale going from 1 to 2 each cycle holds at 1.
TEST_F(AnimatorFrameTest, ALoopPoseClipClosesItsLoopInThePose)
{
    AnimationClip* clip = ObjectProduce<AnimationClip>();
    ASSERT_TRUE(MakeDenseScaleClip(*clip, {{"Visual", 1.0f, 2.0f}}, 1.0f, 11, true));
    AnimatorController* looping = OneStateController("Loop", clip, true);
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

// A state that does not write defaults leaves what it does not animate at the layer's last pose; one that
// writes defaults returns it to the bound default. Go switches from Grow (root and visual) to Shrink (the
// visual only).
TEST_F(AnimatorFrameTest, AStateWithoutWriteDefaultsKeepsTheLastPoseOfWhatItLeavesUnanimated)
{
    AnimationClip* grow = ObjectProduce<AnimationClip>();
    AnimationClip* shrink = ObjectProduce<AnimationClip>();
    ASSERT_TRUE(MakeDenseScaleClip(*grow, {{"", 3.0f, 3.0f}, {"Visual", 2.0f, 2.0f}}, 1.0f, 11, true));
    ASSERT_TRUE(MakeDenseScaleClip(*shrink, {{"Visual", 0.5f, 0.5f}}, 1.0f, 11, true));
    for (const bool writeDefaults : {true, false})
    {
        SCOPED_TRACE(writeDefaults ? "writes defaults" : "keeps the last pose");
        ControllerDesc desc;
        desc.parameters = {Parameter("Go", kinetra::kTriggerType)};
        ControllerTransitionDesc go;
        go.destination = 1;
        ControllerConditionDesc condition;
        condition.parameter = "Go";
        go.conditions = {condition};
        ControllerLayerDesc layer;
        layer.name = "Base Layer";
        layer.states = {State("Grow", 0, {go}), State("Shrink", 1)};
        desc.layers = {layer};
        kinetra::memory::ChainedAllocator scratch(4096, kMemAnimation);
        std::map<uint32_t, std::string> tos;
        kinetra::ControllerConstant* constant = BuildControllerConstant(desc, scratch, tos);
        ASSERT_NE(constant, nullptr);
        constant->m_StateMachineArray[0]->m_StateConstantArray[1]->m_WriteDefaultValues = writeDefaults;
        AnimatorController* own = ObjectProduce<AnimatorController>();
        ASSERT_TRUE(own->SetControllerConstant(*constant, tos));
        own->AnimationClips().push_back(PPtr<AnimationClip>(grow));
        own->AnimationClips().push_back(PPtr<AnimationClip>(shrink));
        own->AwakeFromLoad(kDefaultAwakeFromLoad);

        Animator& animator = MakeBall();
        animator.SetController(own);
        Frame(0.1f);
        Transform& root = *animator.GetGameObject().QueryComponent<Transform>();
        ASSERT_FLOAT_EQ(TransformGetLocalScale(root).x, 3.0f);
        animator.SetTrigger(ComputeNameKey("Go"));
        for (int i = 0; i < 3; ++i)
            Frame(0.1f);
        EXPECT_FLOAT_EQ(TransformGetLocalScale(Visual(animator)).x, 0.5f);
        EXPECT_FLOAT_EQ(TransformGetLocalScale(root).x, writeDefaults ? 1.0f : 3.0f);

        DestroyGameObjectHierarchy(animator.GetGameObject());
        made.pop_back();
        GetDirectorManager().FlushAndProcess();
        DestroyObjectAndFree(own);
    }
    DestroyObjectAndFree(grow);
    DestroyObjectAndFree(shrink);
}

// An interrupted transition continues from the pose it had reached: Go fades Big into Small over a second,
// Again interrupts that halfway with a fade from Small into Tiny. Whether the states write defaults or not,
// the first frame of the new fade starts where the old one stood instead of from the bound default.
TEST_F(AnimatorFrameTest, AnInterruptedTransitionContinuesFromThePoseItReached)
{
    AnimationClip* clips[] = {ObjectProduce<AnimationClip>(), ObjectProduce<AnimationClip>(), ObjectProduce<AnimationClip>()};
    const float scales[] = {3.0f, 1.5f, 1.0f};
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(MakeDenseScaleClip(*clips[i], {{"Visual", scales[i], scales[i]}}, 1.0f, 11, true));
    for (const bool writeDefaults : {true, false})
    {
        SCOPED_TRACE(writeDefaults ? "writes defaults" : "keeps the last pose");
        auto fade = [](uint32_t destination, const char* trigger) {
            ControllerTransitionDesc t;
            t.destination = destination;
            t.duration = 1.0f;
            t.fixedDuration = true;
            ControllerConditionDesc condition;
            condition.parameter = trigger;
            t.conditions = {condition};
            return t;
        };
        ControllerDesc desc;
        desc.parameters = {Parameter("Go", kinetra::kTriggerType), Parameter("Again", kinetra::kTriggerType)};
        ControllerLayerDesc layer;
        layer.name = "Base Layer";
        layer.states = {State("Big", 0, {fade(1, "Go")}), State("Small", 1, {fade(2, "Again")}), State("Tiny", 2)};
        desc.layers = {layer};
        kinetra::memory::ChainedAllocator scratch(4096, kMemAnimation);
        std::map<uint32_t, std::string> tos;
        kinetra::ControllerConstant* constant = BuildControllerConstant(desc, scratch, tos);
        ASSERT_NE(constant, nullptr);
        kinetra::StateMachineConstant& machine = *constant->m_StateMachineArray[0];
        machine.m_StateConstantArray[0]->m_TransitionConstantArray[0]->m_InterruptionSource = kinetra::kInterruptionSourceDestination;
        for (uint32_t i = 0; i < machine.m_StateConstantCount; ++i)
            machine.m_StateConstantArray[i]->m_WriteDefaultValues = writeDefaults;
        AnimatorController* own = ObjectProduce<AnimatorController>();
        ASSERT_TRUE(own->SetControllerConstant(*constant, tos));
        for (AnimationClip* clip : clips)
            own->AnimationClips().push_back(PPtr<AnimationClip>(clip));
        own->AwakeFromLoad(kDefaultAwakeFromLoad);

        Animator& animator = MakeBall();
        animator.SetController(own);
        Frame(0.1f);
        ASSERT_FLOAT_EQ(TransformGetLocalScale(Visual(animator)).x, 3.0f);
        animator.SetTrigger(ComputeNameKey("Go"));
        for (int i = 0; i < 5; ++i)
            Frame(0.1f);
        const float reached = TransformGetLocalScale(Visual(animator)).x;
        ASSERT_GT(reached, 1.6f);
        ASSERT_LT(reached, 2.9f);
        animator.SetTrigger(ComputeNameKey("Again"));
        Frame(0.1f);
        const float continued = TransformGetLocalScale(Visual(animator)).x;
        EXPECT_NEAR(continued, reached, 0.15f) << "the new fade starts from the frozen pose";
        Frame(0.1f);
        EXPECT_LT(TransformGetLocalScale(Visual(animator)).x, continued);
        for (int i = 0; i < 12; ++i)
            Frame(0.1f);
        EXPECT_FLOAT_EQ(TransformGetLocalScale(Visual(animator)).x, 1.0f);

        DestroyGameObjectHierarchy(animator.GetGameObject());
        made.pop_back();
        GetDirectorManager().FlushAndProcess();
        DestroyObjectAndFree(own);
    }
    for (AnimationClip* clip : clips)
        DestroyObjectAndFree(clip);
}

// A state request made during a fade interrupts it too, also in a controller whose every state writes
// defaults and whose transitions cannot be interrupted: Go fades Big into Small, a request for Tiny halfway
// freezes the pose reached, and the request's fade starts from it rather than from the bound default.
TEST_F(AnimatorFrameTest, AStateRequestDuringAFadeContinuesFromThePoseItReached)
{
    AnimationClip* clips[] = {ObjectProduce<AnimationClip>(), ObjectProduce<AnimationClip>(), ObjectProduce<AnimationClip>()};
    const float scales[] = {3.0f, 1.5f, 0.5f};
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(MakeDenseScaleClip(*clips[i], {{"Visual", scales[i], scales[i]}}, 1.0f, 11, true));
    ControllerTransitionDesc go;
    go.destination = 1;
    go.duration = 1.0f;
    go.fixedDuration = true;
    ControllerConditionDesc condition;
    condition.parameter = "Go";
    go.conditions = {condition};
    ControllerDesc desc;
    desc.parameters = {Parameter("Go", kinetra::kTriggerType)};
    ControllerLayerDesc layer;
    layer.name = "Base Layer";
    layer.states = {State("Big", 0, {go}), State("Small", 1), State("Tiny", 2)};
    desc.layers = {layer};
    kinetra::memory::ChainedAllocator scratch(4096, kMemAnimation);
    std::map<uint32_t, std::string> tos;
    kinetra::ControllerConstant* constant = BuildControllerConstant(desc, scratch, tos);
    ASSERT_NE(constant, nullptr);
    kinetra::StateMachineConstant& machine = *constant->m_StateMachineArray[0];
    for (uint32_t i = 0; i < machine.m_StateConstantCount; ++i)
        ASSERT_TRUE(machine.m_StateConstantArray[i]->m_WriteDefaultValues);
    ASSERT_EQ(machine.m_StateConstantArray[0]->m_TransitionConstantArray[0]->m_InterruptionSource, kinetra::kInterruptionSourceNone);
    AnimatorController* own = ObjectProduce<AnimatorController>();
    ASSERT_TRUE(own->SetControllerConstant(*constant, tos));
    for (AnimationClip* clip : clips)
        own->AnimationClips().push_back(PPtr<AnimationClip>(clip));
    own->AwakeFromLoad(kDefaultAwakeFromLoad);

    Animator& animator = MakeBall();
    animator.SetController(own);
    Frame(0.1f);
    ASSERT_FLOAT_EQ(TransformGetLocalScale(Visual(animator)).x, 3.0f);
    animator.SetTrigger(ComputeNameKey("Go"));
    for (int i = 0; i < 5; ++i)
        Frame(0.1f);
    const float reached = TransformGetLocalScale(Visual(animator)).x;
    ASSERT_GT(reached, 1.6f);
    ASSERT_LT(reached, 2.9f);
    animator.Play(0, ComputeNameKey("Tiny"), 0.0f, 1.0f);
    Frame(0.1f);
    const float continued = TransformGetLocalScale(Visual(animator)).x;
    // A tenth of the request's one-second fade: the rest still stands on the frozen pose, not on the default 1.
    EXPECT_NEAR(continued, 0.9f * reached + 0.1f * 0.5f, 0.05f) << "the request's fade starts from the frozen pose";
    Frame(0.1f);
    EXPECT_LT(TransformGetLocalScale(Visual(animator)).x, continued);
    for (int i = 0; i < 12; ++i)
        Frame(0.1f);
    EXPECT_FLOAT_EQ(TransformGetLocalScale(Visual(animator)).x, 0.5f);

    DestroyGameObjectHierarchy(animator.GetGameObject());
    made.pop_back();
    GetDirectorManager().FlushAndProcess();
    DestroyObjectAndFree(own);
    for (AnimationClip* clip : clips)
        DestroyObjectAndFree(clip);
}

// A clip connected below a bound output is evaluated from the next frame on: the connection is a topology
// change, so the Animator binds again over the clips of the whole tree.
TEST_F(AnimatorFrameTest, AClipConnectedBelowABoundOutputIsBoundAtTheNextFrame)
{
    AnimationClip* visual = ObjectProduce<AnimationClip>();
    AnimationClip* root = ObjectProduce<AnimationClip>();
    ASSERT_TRUE(MakeDenseScaleClip(*visual, {{"Visual", 0.5f, 0.5f}}, 1.0f, 11, true));
    ASSERT_TRUE(MakeDenseScaleClip(*root, {{"", 3.0f, 3.0f}}, 1.0f, 11, true));
    Animator& animator = MakeBall();
    animator.SetController(nullptr);
    PlayableGraph* graph = animator.GetGraph();
    ASSERT_NE(graph, nullptr);
    AnimationMixerPlayable* mixer = OrvixNew<AnimationMixerPlayable>(kMemDirector);
    AnimationClipPlayable* first = OrvixNew<AnimationClipPlayable>(kMemDirector);
    AnimationClipPlayable* second = OrvixNew<AnimationClipPlayable>(kMemDirector);
    for (Playable* p : {static_cast<Playable*>(mixer), static_cast<Playable*>(first), static_cast<Playable*>(second)})
        graph->AddPlayable(p);
    first->SetClip(visual);
    second->SetClip(root);
    ASSERT_TRUE(PlayableConnect(first, mixer, -1, -1));
    mixer->SetInputWeight(0, 1.0f);
    ASSERT_TRUE(animator.GetOutput()->SetSourcePlayable(mixer));
    graph->Play();
    Frame(0.1f);
    Transform& ball = *animator.GetGameObject().QueryComponent<Transform>();
    ASSERT_FLOAT_EQ(TransformGetLocalScale(Visual(animator)).x, 0.5f);
    ASSERT_FLOAT_EQ(TransformGetLocalScale(ball).x, 1.0f);

    ASSERT_TRUE(PlayableConnect(second, mixer, -1, -1));
    mixer->SetInputWeight(1, 1.0f);
    EXPECT_TRUE(mixer->HasTopologyChanged());
    Frame(0.1f);
    EXPECT_GT(TransformGetLocalScale(ball).x, 1.5f) << "the new clip's root scale is bound and evaluated";
    EXPECT_FALSE(mixer->HasTopologyChanged()) << "the rebind took the topology as seen";

    // The visual's clip leaves the tree: its bindings go, and the visual gets its bound value back.
    PlayableDisconnect(*mixer, 0);
    AnimationClipPlayable* third = OrvixNew<AnimationClipPlayable>(kMemDirector);
    graph->AddPlayable(third);
    third->SetClip(root);
    ASSERT_TRUE(PlayableConnect(third, mixer, -1, -1));
    Frame(0.1f);
    EXPECT_FLOAT_EQ(TransformGetLocalScale(Visual(animator)).x, 1.0f);

    DestroyGameObjectHierarchy(animator.GetGameObject());
    made.pop_back();
    GetDirectorManager().FlushAndProcess();
    DestroyObjectAndFree(visual);
    DestroyObjectAndFree(root);
}

// An avatar naming a root-motion node: the clip's motion curves carry that node's motion, so the node's own
// values are re-expressed under the motion of the same time and do not move it a second time. Without a
// root-motion node the node follows its curve.
TEST_F(AnimatorFrameTest, TheRootMotionNodeIsReExpressedUnderTheClipsMotion)
{
    // The node moves along (1, 1, 1) by 2 a second and the motion curves carry the same translation.
    AnimationClip* clip = ObjectProduce<AnimationClip>();
    ASSERT_TRUE(MakeMotionClip(*clip, {{"Hips", 0.0f, 2.0f, 4, kBindTransformPosition}}, 3));
    AnimatorController* walking = OneStateController("Walk", clip);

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

TEST_F(AnimatorFrameTest, BuiltInRootMotionMovesTheAnimatorsTransformByTheClipsMotion)
{
    // The motion curves go along (1, 1, 1) by 2 a second; the walker stands under a turned, moved parent.
    AnimationClip* clip = ObjectProduce<AnimationClip>();
    ASSERT_TRUE(MakeMotionClip(*clip, {}, 0));
    AnimatorController* walking = OneStateController("Walk", clip);

    for (bool apply : {true, false})
    {
        SCOPED_TRACE(apply);
        const char* const classes[] = {"Transform", nullptr};
        GameObject* world = CreateGameObjectWithComponents("World", classes);
        GameObject* walker = CreateGameObjectWithComponents("Walker", classes);
        made.push_back(world);
        Transform& parent = *world->QueryComponent<Transform>();
        Transform& transform = *walker->QueryComponent<Transform>();
        TransformSetLocalPosition(parent, Vector3f(10, 0, 0));
        TransformSetLocalRotation(parent, Quaternionf(0, std::sqrt(0.5f), 0, std::sqrt(0.5f)));
        TransformSetParent(transform, &parent, 0);
        TransformSetLocalPosition(transform, Vector3f(1, 2, 3));
        Animator* animator = static_cast<Animator*>(AddComponentByName(*walker, "Animator", nullptr));
        animator->SetApplyRootMotion(apply);
        animator->SetController(walking);
        Frame(0.1f);
        ASSERT_TRUE(animator->IsBound());
        const Vector3f before = TransformGetLocalPosition(transform);
        Frame(0.4f);
        const Vector3f after = TransformGetLocalPosition(transform);
        const float step = apply ? 0.8f : 0.0f;
        EXPECT_NEAR(after.x - before.x, step, 1e-4f);
        EXPECT_NEAR(after.y - before.y, step, 1e-4f);
        EXPECT_NEAR(after.z - before.z, step, 1e-4f);
        // The results are in world space: the parent's quarter turn about y takes local x to world -z.
        const Vector3f delta = animator->GetDeltaPosition();
        EXPECT_NEAR(delta.x, 0.8f, 1e-4f);
        EXPECT_NEAR(delta.y, 0.8f, 1e-4f);
        EXPECT_NEAR(delta.z, -0.8f, 1e-4f);
        EXPECT_NEAR(animator->GetVelocity().y, 2.0f, 1e-3f);
    }
    DestroyObjectAndFree(walking);
    DestroyObjectAndFree(clip);
}

TEST_F(AnimatorFrameTest, WithEveryOutputAtWeightZeroTheRootRestsAtTheRootMotionRecordsRoot)
{
    AnimationClip* clip = ObjectProduce<AnimationClip>();
    ASSERT_TRUE(MakeMotionClip(*clip, {}, 0));
    AnimatorController* walking = OneStateController("Walk", clip);

    // A clip set without root motion (the ball's scale clips) leaves the transform where it is.
    for (const bool motionClip : {true, false})
        for (const bool apply : {true, false})
        {
            SCOPED_TRACE(testing::Message() << motionClip << apply);
            const char* const classes[] = {"Transform", nullptr};
            GameObject* walker = CreateGameObjectWithComponents("Walker", classes);
            made.push_back(walker);
            Transform& transform = *walker->QueryComponent<Transform>();
            Animator* animator = static_cast<Animator*>(AddComponentByName(*walker, "Animator", nullptr));
            animator->SetApplyRootMotion(apply);
            animator->SetController(motionClip ? walking : controller);
            Frame(0.1f);
            ASSERT_TRUE(animator->IsBound());
            TransformSetLocalPosition(transform, Vector3f(1, 2, 3));
            TransformSetLocalRotation(transform, Quaternionf(0, std::sqrt(0.5f), 0, std::sqrt(0.5f)));
            animator->GetOutput()->SetWeight(0.0f);
            Frame(0.1f);
            Frame(0.1f);
            ASSERT_TRUE(animator->GetEvalConstant().allInputsFlag);
            const Vector3f p = TransformGetLocalPosition(transform);
            const Quaternionf q = TransformGetLocalRotation(transform);
            const Vector3f expected = motionClip ? Vector3f(0, 0, 0) : Vector3f(1, 2, 3);
            EXPECT_NEAR(p.x, expected.x, 1e-5f);
            EXPECT_NEAR(p.y, expected.y, 1e-5f);
            EXPECT_NEAR(p.z, expected.z, 1e-5f);
            EXPECT_NEAR(q.y, motionClip ? 0.0f : std::sqrt(0.5f), 1e-5f);
            EXPECT_NEAR(q.w, motionClip ? 1.0f : std::sqrt(0.5f), 1e-5f);
        }
    DestroyObjectAndFree(walking);
    DestroyObjectAndFree(clip);
}

TEST_F(AnimatorFrameTest, TheAvatarRootIsTheTransformTheSkeletonIsFoundUnder)
{
    // Model { Props { Hat }, Armature { Hips { Spine } }, Copy { Hips { Spine } } }; the skeleton's nodes
    // are the root, "Hips" and "Hips/Spine", named "Hips" and "Spine".
    const char* const classes[] = {"Transform", nullptr};
    std::map<std::string, Transform*> t;
    auto make = [&](const char* key, const char* name, const char* parent) {
        GameObject* go = CreateGameObjectWithComponents(name, classes);
        t[key] = go->QueryComponent<Transform>();
        if (parent != nullptr)
            TransformSetParent(*t[key], t[parent], 0);
        else
            made.push_back(go);
    };
    make("Model", "Model", nullptr);
    make("Props", "Props", "Model");
    make("Hat", "Hat", "Props");
    make("Armature", "Armature", "Model");
    make("Hips", "Hips", "Armature");
    make("Spine", "Spine", "Hips");
    make("Copy", "Copy", "Model");
    make("CopyHips", "Hips", "Copy");
    make("CopySpine", "Spine", "CopyHips");

    kinetra::memory::ChainedAllocator scratch{4096, kMemAnimation};
    kinetra::Skeleton* skeleton = HipsSpineSkeleton(scratch);
    kinetra::SkeletonPose* pose = kinetra::NewPose(3, scratch);
    ASSERT_TRUE(skeleton && pose);
    kinetra::AvatarConstant* constant = kinetra::CreateAvatarConstant(skeleton, pose, pose, nullptr, nullptr, -1, kinetra::xform(), scratch);
    ASSERT_NE(constant, nullptr);
    uint32_t names[] = {0, ComputeNameKey("Hips"), ComputeNameKey("Spine")};
    constant->m_SkeletonNameIDCount = 3;
    constant->m_SkeletonNameIDArray.Set(names);
    kinetra::AvatarConstant empty;

    struct Case
    {
        const kinetra::AvatarConstant* avatar;
        bool fullHierarchy;
        const char* root;
    };
    // Equal scores go to the first candidate: the armature before its copy.
    const Case cases[] = {{constant, true, "Armature"}, {constant, false, "Armature"}, {&empty, true, "Model"}, {nullptr, true, "Model"}};
    for (const Case& c : cases)
        EXPECT_EQ(FindAvatarRoot(*t["Model"], c.avatar, c.fullHierarchy), t[c.root]) << c.root << " " << c.fullHierarchy;
    EXPECT_EQ(FindAvatarRoot(*t["Props"], constant, true), t["Props"]) << "nothing matches below the props";

    // The Animator's paths start at the avatar root: the clip's "Hips/Spine" reaches the armature's spine.
    AnimationClip* clip = ObjectProduce<AnimationClip>();
    ASSERT_TRUE(MakeDenseScaleClip(*clip, {{"Hips/Spine", 1.0f, 2.0f}}, 1.0f, 11));
    AnimatorController* growing = OneStateController("Grow", clip);
    constant->m_SkeletonNameIDCount = 0;
    constant->m_SkeletonNameIDArray.Set(nullptr);
    Avatar* avatar = ObjectProduce<Avatar>();
    ASSERT_TRUE(avatar->SetConstant(*constant, {{ComputeNameKey("Hips"), "Hips"}, {ComputeNameKey("Hips/Spine"), "Hips/Spine"}}));
    Animator* animator = static_cast<Animator*>(AddComponentByName(t["Model"]->GetGameObject(), "Animator", nullptr));
    animator->SetAvatar(avatar);
    animator->SetController(growing);
    Frame(0.1f);
    Frame(0.4f);
    ASSERT_TRUE(animator->IsBound());
    EXPECT_GT(TransformGetLocalScale(*t["Spine"]).x, 1.1f);
    EXPECT_EQ(TransformGetLocalScale(*t["CopySpine"]).x, 1.0f);
    // The skeleton's nodes find the spine's scale as value 0, nothing else; the triples lie with the other
    // binding records in the binding allocator.
    const dynamic_array<int32_t>& triples = animator->GetGenericBindings()->nodeValueIndices;
    ASSERT_EQ(triples.size(), 9u);
    for (size_t i = 0; i < triples.size(); ++i)
        EXPECT_EQ(triples[i], i == 2 * 3 + 2 ? 0 : -1) << i;
    EXPECT_TRUE(InBindingAllocator(*animator, triples.data(), sizeof(int32_t) * triples.size()));
    animator->SetAvatar(nullptr);
    DestroyObjectAndFree(avatar);
    DestroyObjectAndFree(growing);
    DestroyObjectAndFree(clip);
}

TEST_F(AnimatorFrameTest, WithoutItsHierarchyTheAnimatorPosesTheSkeletonIntoItsExposedTransformsAndTheSkin)
{
    using orvix::animation::test::ScaleTrack;
    // The skeleton: root, "Hips" at (0, 1, 0) and "Hips/Spine" 0.5 above it; the model keeps only the flat
    // children "Hips", "Spine" and "Junk". The clip moves and scales the hips.
    const char* const classes[] = {"Transform", nullptr};
    GameObject* model = CreateGameObjectWithComponents("Model", classes);
    made.push_back(model);
    Transform& root = *model->QueryComponent<Transform>();
    TransformSetLocalPosition(root, Vector3f(5, 0, 0));
    std::map<std::string, Transform*> t;
    for (const char* name : {"Hips", "Spine", "Junk"})
    {
        GameObject* go = CreateGameObjectWithComponents(name, classes);
        t[name] = go->QueryComponent<Transform>();
        TransformSetParent(*t[name], &root, 0);
    }
    kinetra::memory::ChainedAllocator scratch{4096, kMemAnimation};
    kinetra::Skeleton* skeleton = HipsSpineSkeleton(scratch);
    kinetra::SkeletonPose* pose = kinetra::NewPose(3, scratch);
    ASSERT_TRUE(skeleton && pose);
    pose->m_X[1].t = kinetra::float3{0, 1, 0, 0};
    pose->m_X[2].t = kinetra::float3{0, 0.5f, 0, 0};
    kinetra::AvatarConstant* constant = kinetra::CreateAvatarConstant(skeleton, pose, pose, nullptr, nullptr, -1, kinetra::xform(), scratch);
    ASSERT_NE(constant, nullptr);
    uint32_t* names = scratch.ConstructArray<uint32_t>(3);
    ASSERT_NE(names, nullptr);
    names[0] = 0;
    names[1] = ComputeNameKey("Hips");
    names[2] = ComputeNameKey("Spine");
    constant->m_SkeletonNameIDCount = 3;
    constant->m_SkeletonNameIDArray.Set(names);
    Avatar* avatar = ObjectProduce<Avatar>();
    ASSERT_TRUE(avatar->SetConstant(*constant, {{ComputeNameKey("Hips"), "Hips"}, {ComputeNameKey("Hips/Spine"), "Hips/Spine"}}));

    AnimationClip* clip = ObjectProduce<AnimationClip>();
    ASSERT_TRUE(MakeDenseScaleClip(*clip, {{"Hips", 1.0f, 3.0f, 4, kBindTransformPosition}, {"Hips", 1.0f, 2.0f}}, 1.0f, 11));
    AnimatorController* moving = OneStateController("Move", clip);

    Animator* animator = static_cast<Animator*>(AddComponentByName(*model, "Animator", nullptr));
    animator->SetHasTransformHierarchy(false);
    animator->SetController(moving);
    Frame(0.1f);
    EXPECT_FALSE(animator->IsBound()) << "without an avatar skeleton nothing is bound";
    animator->SetAvatar(avatar);
    Frame(0.1f);
    Frame(0.4f);
    ASSERT_TRUE(animator->IsBound());
    ASSERT_NE(animator->GetSkeletonPose(), nullptr);
    EXPECT_TRUE(animator->GetGenericBindings()->transforms.empty()) << "the skeleton writes the exposed transforms";
    EXPECT_EQ(animator->GetSkeletonPose()->exposed.size(), 2u);
    EXPECT_TRUE(animator->GetSkeletonPose()->transformsWritten);

    const Vector3f hips = TransformGetLocalPosition(*t["Hips"]);
    const float scale = TransformGetLocalScale(*t["Hips"]).x;
    EXPECT_GT(hips.x, 1.1f);
    EXPECT_NEAR(hips.y, hips.x, 1e-4f);
    EXPECT_GT(scale, 1.05f);
    const Vector3f spine = TransformGetLocalPosition(*t["Spine"]);
    EXPECT_NEAR(spine.x, hips.x, 1e-4f);
    EXPECT_NEAR(spine.y, hips.y + 0.5f * scale, 1e-4f) << "the spine sits at its node under the animated hips";
    EXPECT_NEAR(TransformGetLocalScale(*t["Spine"]).x, scale, 1e-4f) << "a descendant of a scaled node takes its scale";
    EXPECT_EQ(TransformGetLocalPosition(*t["Junk"]), Vector3f(0, 0, 0));
    // The skeleton's writes are delivered with the frame's property writes, not left pending.
    for (const char* name : {"Hips", "Spine"})
        EXPECT_EQ(static_cast<int>(t[name]->GetHierarchy()->pendingFlags[t[name]->GetNodeIndex()]), 0) << name;

    // Skinning reads the same pose: in world space, or relative to the hips as root node.
    struct Case
    {
        int32_t value;
        int32_t rootNode;
        Vector3f translation;
    };
    const Case cases[] = {{1, 0, Vector3f(5 + spine.x, spine.y, spine.z)}, {0, 1, Vector3f(0, 0.5f * scale, 0)}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        alignas(16) Matrix4x4f out[1];
        const int16_t mapping[1] = {2};
        SkinPoseJob* job = static_cast<SkinPoseJob*>(AllocateWithLabel(sizeof(SkinPoseJob), 16, kMemTempJobAlloc, 0, __FILE__, __LINE__));
        *job = SkinPoseJob{animator, mapping, c.rootNode, 1, nullptr, c.value, TransformGetHierarchyAccess(root), 1, out};
        ComputeAnimatorSkinMatrices(job);
        EXPECT_NEAR(out[0].Get(0, 3), c.translation.x, 1e-4f);
        EXPECT_NEAR(out[0].Get(1, 3), c.translation.y, 1e-4f);
        EXPECT_NEAR(out[0].Get(2, 3), c.translation.z, 1e-4f);
        EXPECT_EQ(out[0].Get(3, 3), 1.0f);
    }

    // A destroyed exposed transform leaves the skeleton's pose to the others.
    DestroyGameObjectHierarchy(t["Spine"]->GetGameObject());
    Frame(0.1f);
    EXPECT_TRUE(animator->IsBound());
    animator->SetAvatar(nullptr);
    DestroyObjectAndFree(avatar);
    DestroyObjectAndFree(moving);
    DestroyObjectAndFree(clip);
}

TEST_F(AnimatorFrameTest, TheSkinPoseComposesAsMatricesAndItsRootRotationMirrorsThroughNegativeScales)
{
    // The avatar's default pose placed at an Animator at the origin: "Hips" scaled, "Spine" one unit along
    // x and turned a quarter about z under it.
    const char* const classes[] = {"Transform", nullptr};
    GameObject* model = CreateGameObjectWithComponents("Model", classes);
    made.push_back(model);
    Transform& root = *model->QueryComponent<Transform>();
    const float h = 0.70710678f;
    struct Case
    {
        kinetra::float3 hipsScale;
        kinetra::float4 spineColumn0; // a scaled parent shears a turned child
        kinetra::float4 spineRotation;
    };
    const Case cases[] = {
        {{1, 2, 1, 1}, {0, 2, 0, 0}, {0, 0, h, h}},
        {{-1, 1, 1, 1}, {0, 1, 0, 0}, {0, 0, -h, h}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.hipsScale.x);
        kinetra::memory::ChainedAllocator scratch{4096, kMemAnimation};
        kinetra::Skeleton* skeleton = HipsSpineSkeleton(scratch);
        kinetra::SkeletonPose* pose = kinetra::NewPose(3, scratch);
        ASSERT_TRUE(skeleton && pose);
        pose->m_X[1].s = c.hipsScale;
        pose->m_X[2].t = kinetra::float3{1, 0, 0, 0};
        pose->m_X[2].q = kinetra::float4{0, 0, h, h};
        kinetra::AvatarConstant* constant = kinetra::CreateAvatarConstant(skeleton, pose, pose, nullptr, nullptr, -1, kinetra::xform(), scratch);
        ASSERT_NE(constant, nullptr);
        AnimatorSkeletonPose* skin = CreateAnimatorSkeletonPose(*constant, root, scratch);
        ASSERT_NE(skin, nullptr);
        kinetra::float4 rotation;
        kinetra::AffinePose* release = nullptr;
        const kinetra::AffinePose* global = AnimatorGetGlobalSkeletonPose(skin, root, 2, rotation, release);
        ASSERT_NE(global, nullptr);
        EXPECT_EQ(global, release) << "not written this frame: a pose of its own";
        const kinetra::float4& c0 = global->m_X[2].c0;
        EXPECT_NEAR(c0.x, c.spineColumn0.x, 1e-6f);
        EXPECT_NEAR(c0.y, c.spineColumn0.y, 1e-6f);
        EXPECT_NEAR(c0.z, c.spineColumn0.z, 1e-6f);
        EXPECT_NEAR(global->m_X[2].c3.x, c.hipsScale.x, 1e-6f);
        EXPECT_NEAR(rotation.x, c.spineRotation.x, 1e-6f);
        EXPECT_NEAR(rotation.y, c.spineRotation.y, 1e-6f);
        EXPECT_NEAR(rotation.z, c.spineRotation.z, 1e-6f);
        EXPECT_NEAR(rotation.w, c.spineRotation.w, 1e-6f);
        AnimatorReleaseGlobalSkeletonPose(release);
        DestroyAnimatorSkeletonPose(skin, scratch);
    }
}

TEST_F(AnimatorFrameTest, AClipOfAnOwnClipSetThatChangesOrGoesDropsTheBindings)
{
    // A second graph's clip beside the controller: the Animator builds its own clip set over both outputs.
    struct Case
    {
        const char* name;
        void (*change)(AnimationClip*& clip);
    };
    const Case cases[] = {
        {"renamed", [](AnimationClip*& clip) { clip->SetName("Popped"); }},
        {"reloaded", [](AnimationClip*& clip) { clip->AwakeFromLoad(kDefaultAwakeFromLoad); }},
        {"destroyed", [](AnimationClip*& clip) { DestroyObjectAndFree(clip); clip = nullptr; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Animator& animator = MakeBall();
        AnimationClip* pop = ObjectProduce<AnimationClip>();
        ASSERT_TRUE(MakeDenseScaleClip(*pop, {{"Visual", 1.0f, 2.0f}}, 1.0f, 11));
        PlayableGraph* graph = PlayableGraph::Create();
        AnimationClipPlayable* playable = OrvixNew<AnimationClipPlayable>(kMemDirector);
        graph->AddPlayable(playable);
        playable->SetClip(pop);
        AnimationPlayableOutput* output = OrvixNew<AnimationPlayableOutput>(kMemDirector, 0u, *graph);
        graph->AddOutput(output);
        output->SetSourcePlayable(playable);
        output->SetTarget(&animator);
        Frame(0.1f);
        ASSERT_TRUE(animator.IsBound());
        EXPECT_TRUE(animator.GetClipLinks().IsLinkedTo(pop->GetUsers()));
        EXPECT_TRUE(animator.GetClipLinks().IsLinkedTo(squash->GetUsers()));
        EXPECT_TRUE(animator.GetClipLinks().IsLinkedTo(controller->GetUsers())) << "the bound controller playable's asset";
        // The clips the set was built from, in the order of the outputs: the own output's controller first.
        EXPECT_EQ(std::vector<AnimationClip*>(animator.GetClips().begin(), animator.GetClips().end()), (std::vector<AnimationClip*>{idle, squash, pop}));
        EXPECT_EQ(animator.GetClips().get_label(), kMemDynamicArray);

        c.change(pop);
        EXPECT_FALSE(animator.IsBound());
        EXPECT_TRUE(animator.GetClipLinks().empty());
        EXPECT_TRUE(animator.GetClips().empty()) << "no clip the bindings no longer hold stays listed";
        if (pop != nullptr)
        {
            EXPECT_EQ(pop->GetUsers().size(), 1u) << "the clip playable's link alone";
            Frame(0.1f);
            EXPECT_TRUE(animator.IsBound()) << "bound again at the next frame";
            EXPECT_TRUE(animator.GetClipLinks().IsLinkedTo(pop->GetUsers()));
        }
        else
        {
            // The playable let go of the clip: the next frame binds the controller's clips alone and evaluates
            // it as a clip without data.
            EXPECT_EQ(playable->GetClip(), nullptr);
            EXPECT_FALSE(playable->m_BindingsAllocated);
            Frame(0.1f);
            EXPECT_TRUE(animator.IsBound());
            EXPECT_EQ(playable->m_Memory.clipConstant, nullptr);
        }
        graph->Destroy();
        GetDirectorManager().FlushAndProcess();
        DestroyObjectAndFree(pop);
    }
    // Over the controller's own set alone the controller watches its clips.
    Animator& alone = MakeBall();
    Frame(0.1f);
    ASSERT_TRUE(alone.IsBound());
    EXPECT_TRUE(alone.GetClipLinks().empty());
    EXPECT_EQ(std::vector<AnimationClip*>(alone.GetClips().begin(), alone.GetClips().end()), (std::vector<AnimationClip*>{idle, squash}))
        << "gathered over the controller's set as well";
    // A controller of one clip lists that clip alone, in the Animator's own slot; one of more clips after it
    // lists them all, and the one clip again.
    auto clips = [](const Animator& animator) { return std::vector<AnimationClip*>(animator.GetClips().begin(), animator.GetClips().end()); };
    AnimatorController* single = OneStateController("Idle", squash);
    std::swap(controller, single);
    Animator& lone = MakeBall();
    std::swap(controller, single);
    Frame(0.1f);
    ASSERT_TRUE(lone.IsBound());
    EXPECT_EQ(clips(lone), std::vector<AnimationClip*>{squash});
    EXPECT_FALSE(lone.GetClips().owns_data()) << "a lone clip is listed in the Animator's own slot";
    for (AnimatorController* next : {controller, single})
    {
        lone.SetController(next);
        Frame(0.1f);
        ASSERT_TRUE(lone.IsBound());
        const std::vector<AnimationClip*> expected = next == single ? std::vector<AnimationClip*>{squash} : std::vector<AnimationClip*>{idle, squash};
        EXPECT_EQ(clips(lone), expected);
        EXPECT_EQ(lone.GetClips().get_label(), kMemDynamicArray);
    }
    lone.ClearBindings();
    EXPECT_TRUE(lone.GetClips().empty());
    lone.SetController(controller);
    DestroyObjectAndFree(single);
}

TEST_F(AnimatorFrameTest, AControllersClipThatChangesOrGoesRebuildsTheControllersClipSet)
{
    Animator& animator = MakeBall();
    Frame(0.1f);
    ASSERT_EQ(animator.SetTrigger(ComputeNameKey("Bounce")), kParameterDone);
    Frame(0.1f);
    Frame(0.1f);
    ASSERT_EQ(CurrentState(animator), ComputeNameKey("Squash"));
    const float squashed = TransformGetLocalScale(Visual(animator)).x;
    EXPECT_LT(squashed, 1.0f);

    // Reloaded with other data: the set maps the clip's new constant and the pose follows it.
    ASSERT_TRUE(MakeDenseScaleClip(*squash, {{"Visual", 2.0f, 2.0f}}, 1.0f, 11));
    squash->AwakeFromLoad(kDefaultAwakeFromLoad);
    ASSERT_NE(controller->GetClipSetBindings(), nullptr);
    EXPECT_EQ(controller->GetClipSetBindings()->animationSet->clips[1].scannedMuscle, squash->GetMuscleClip());
    EXPECT_EQ(controller->GetClipSetBindings()->animationSet->clips[1].objectReferenceMapping, nullptr);
    Frame(0.1f);
    EXPECT_EQ(CurrentState(animator), ComputeNameKey("Idle")) << "the rebuilt controller playable starts over";
    ASSERT_EQ(animator.SetTrigger(ComputeNameKey("Bounce")), kParameterDone);
    Frame(0.1f);
    Frame(0.1f);
    EXPECT_FLOAT_EQ(TransformGetLocalScale(Visual(animator)).x, 2.0f);

    // Destroyed while its state plays: nothing the Animator rebuilds refers to it, and its state plays a
    // clip without data.
    const AnimationClip* gone = squash;
    DestroyObjectAndFree(squash);
    squash = nullptr;
    const ClipSetBindings* set = controller->GetClipSetBindings();
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->animationSet->clipCount, 2u);
    EXPECT_EQ(set->animationSet->clips[0].clip, idle);
    EXPECT_EQ(set->animationSet->clips[1].clip, nullptr);
    EXPECT_EQ(set->animationSet->clips[1].scannedMuscle, nullptr);
    for (int i = 0; i < 4; ++i)
    {
        if (i == 1)
        {
            EXPECT_EQ(animator.SetTrigger(ComputeNameKey("Bounce")), kParameterDone);
        }
        Frame(0.1f);
        ASSERT_NE(animator.GetControllerPlayable(), nullptr);
        dynamic_array<AnimationClipPlayable*> clips(kMemTempAlloc);
        animator.GetControllerPlayable()->CollectClipPlayables(clips);
        EXPECT_FALSE(clips.empty());
        for (AnimationClipPlayable* clip : clips)
            EXPECT_NE(clip->GetClip(), gone) << "frame " << i;
    }
    EXPECT_EQ(CurrentState(animator), ComputeNameKey("Squash"));
    EXPECT_TRUE(animator.IsBound());
}

// The events the controller playable's clip windows of the last frame fire, by method name.
std::vector<std::string> FiredEvents(Animator& animator)
{
    dynamic_array<ClipEventSample> samples(kMemTempAlloc);
    animator.GetControllerPlayable()->CollectEventInfos(samples, 1.0f);
    std::vector<std::string> fired;
    for (const ClipEventSample& sample : samples)
        ForEachAnimationEventInWindow(sample.clip->m_Events, sample.clip->GetLength(), sample.clip->IsLooping(), sample,
            [&](AnimationEvent& event) { fired.push_back(event.functionName.c_str()); });
    return fired;
}

// In time order, as clips keep their events.
void AddEvent(AnimationClip& clip, float time, const char* name)
{
    AnimationEvent event;
    event.time = time;
    event.functionName = name;
    size_t at = 0;
    while (at < clip.m_Events.size() && clip.m_Events[at].time <= time)
        ++at;
    clip.m_Events.insert(clip.m_Events.begin() + static_cast<std::ptrdiff_t>(at), event);
}

TEST_F(AnimatorFrameTest, AnEnteredStateFiresTheEventsAtItsStartEachTimeItIsEntered)
{
    AddEvent(*squash, 0.0f, "OnSquashStart");
    Animator& animator = MakeBall();
    Frame(0.1f);
    std::vector<std::string> all;
    for (int entry = 0; entry < 2; ++entry)
    {
        SCOPED_TRACE(entry);
        ASSERT_EQ(animator.SetTrigger(ComputeNameKey("Bounce")), kParameterDone);
        Frame(0.1f);
        ASSERT_EQ(CurrentState(animator), ComputeNameKey("Squash"));
        // The state mixer's playable played the squash before: its window starts at the state's start.
        const std::vector<std::string> entered = FiredEvents(animator);
        EXPECT_EQ(entered, std::vector<std::string>{"OnSquashStart"});
        dynamic_array<ClipEventSample> samples(kMemTempAlloc);
        animator.GetControllerPlayable()->CollectEventInfos(samples, 1.0f);
        ASSERT_EQ(samples.size(), 1u);
        EXPECT_NEAR(samples[0].previousTime, 0.0f, 1e-5f);
        EXPECT_FLOAT_EQ(samples[0].speed, 1.0f);
        for (int i = 0; i < 3; ++i)
        {
            Frame(0.1f);
            const std::vector<std::string> later = FiredEvents(animator);
            EXPECT_EQ(std::count(later.begin(), later.end(), "OnSquashStart"), 0) << "frame " << i;
        }
        // Back to Idle at the squash's end.
        for (int i = 0; i < 10 && CurrentState(animator) != ComputeNameKey("Idle"); ++i)
            Frame(0.1f);
        ASSERT_EQ(CurrentState(animator), ComputeNameKey("Idle"));
        Frame(0.1f);
    }
}

TEST_F(AnimatorFrameTest, AnEnteredLoopingStateFiresNoEventFromBeforeItsStart)
{
    // Rest is entered at its beginning, by Spin's transition at 0.1 of its cycle (moved on by the overshoot) or
    // by a play request. The cycle before that start is never played, so the event near the end of Rest's
    // looping clip stays quiet on the frame that enters it and on the next.
    for (const bool byPlay : {false, true})
    {
        SCOPED_TRACE(byPlay ? "play request" : "transition");
        AnimationClip* spin = ObjectProduce<AnimationClip>();
        AnimationClip* rest = ObjectProduce<AnimationClip>();
        ASSERT_TRUE(MakeDenseScaleClip(*spin, {{"Visual", 1.0f, 2.0f}}, 1.0f, 11, true));
        ASSERT_TRUE(MakeDenseScaleClip(*rest, {{"Visual", 1.0f, 1.0f}}, 1.0f, 11, true));
        AddEvent(*rest, 0.95f, "OnRestEnd");
        ControllerTransitionDesc leave;
        leave.destination = 1;
        leave.hasExitTime = !byPlay; // without exit time or conditions it never fires
        leave.exitTime = 0.1f;
        leave.duration = 0.2f;
        ControllerLayerDesc layer;
        layer.name = "Base Layer";
        layer.states = {State("Spin", 0, {leave}), State("Rest", 1)};
        layer.states[0].loop = layer.states[1].loop = true;
        ControllerDesc desc;
        desc.layers = {layer};
        AnimatorController* spinning = MakeController(desc);
        spinning->AnimationClips().push_back(PPtr<AnimationClip>(spin));
        spinning->AnimationClips().push_back(PPtr<AnimationClip>(rest));
        spinning->AwakeFromLoad(kDefaultAwakeFromLoad);
        Animator& animator = MakeBall();
        animator.SetController(spinning);
        if (byPlay)
        {
            Frame(0.25f);
            animator.Play(0, ComputeNameKey("Rest"), 0.0f);
        }
        std::vector<std::string> fired;
        for (int i = 0; i < 2; ++i)
        {
            Frame(0.25f);
            const std::vector<std::string> frame = FiredEvents(animator);
            fired.insert(fired.end(), frame.begin(), frame.end());
        }
        EXPECT_EQ(CurrentState(animator), ComputeNameKey("Rest"));
        EXPECT_EQ(fired, std::vector<std::string>{});
        DestroyGameObjectHierarchy(animator.GetGameObject());
        made.pop_back();
        GetDirectorManager().FlushAndProcess();
        DestroyObjectAndFree(spinning);
        DestroyObjectAndFree(spin);
        DestroyObjectAndFree(rest);
    }
}

TEST_F(AnimatorFrameTest, TheLeftStateFiresItsEventsUpToTheEndOfItsExitTransitionAndNoFurther)
{
    // Spin loops and leaves for Rest at 0.1 of its cycle over 0.2 of it. The frame that ends the transition
    // leaves it no weight, yet its events up to the end at 0.3 fire; the one at 0.4 lies past it.
    AnimationClip* spin = ObjectProduce<AnimationClip>();
    AnimationClip* rest = ObjectProduce<AnimationClip>();
    ASSERT_TRUE(MakeDenseScaleClip(*spin, {{"Visual", 1.0f, 2.0f}}, 1.0f, 11, true));
    ASSERT_TRUE(MakeDenseScaleClip(*rest, {{"Visual", 1.0f, 1.0f}}, 1.0f, 11, true));
    AddEvent(*spin, 0.05f, "OnEarly");
    AddEvent(*spin, 0.28f, "OnMid");
    AddEvent(*spin, 0.4f, "OnLate");
    ControllerTransitionDesc leave;
    leave.destination = 1;
    leave.hasExitTime = true;
    leave.exitTime = 0.1f;
    leave.duration = 0.2f;
    ControllerLayerDesc layer;
    layer.name = "Base Layer";
    layer.states = {State("Spin", 0, {leave}), State("Rest", 1)};
    layer.states[0].loop = layer.states[1].loop = true;
    ControllerDesc desc;
    desc.layers = {layer};
    AnimatorController* spinning = MakeController(desc);
    spinning->AnimationClips().push_back(PPtr<AnimationClip>(spin));
    spinning->AnimationClips().push_back(PPtr<AnimationClip>(rest));
    spinning->AwakeFromLoad(kDefaultAwakeFromLoad);

    Animator& animator = MakeBall();
    animator.SetController(spinning);
    std::vector<std::string> fired;
    // 0 to 0.25: the transition starts at 0.1; 0.25 to 0.5: it ends at 0.3, before the late event.
    for (int i = 0; i < 4; ++i)
    {
        Frame(0.25f);
        ASSERT_NE(animator.GetControllerPlayable(), nullptr);
        const std::vector<std::string> frame = FiredEvents(animator);
        fired.insert(fired.end(), frame.begin(), frame.end());
    }
    EXPECT_EQ(CurrentState(animator), ComputeNameKey("Rest"));
    EXPECT_EQ(fired, (std::vector<std::string>{"OnEarly", "OnMid"}));

    DestroyGameObjectHierarchy(animator.GetGameObject());
    made.pop_back();
    GetDirectorManager().FlushAndProcess();
    DestroyObjectAndFree(spinning);
    DestroyObjectAndFree(spin);
    DestroyObjectAndFree(rest);
}

TEST_F(AnimatorFrameTest, CullingDisablesTheBoundSourcesAndLeavesTheirPlayStateToScripts)
{
    struct Case
    {
        int32_t cullingMode;
        bool enabled; // the added source, while the Animator is invisible
    };
    for (const Case& c : {Case{0, true}, Case{1, true}, Case{2, false}})
    {
        SCOPED_TRACE(c.cullingMode);
        Animator& animator = MakeBall(c.cullingMode);
        PlayableGraph* graph = PlayableGraph::Create();
        AnimationClipPlayable* clip = OrvixNew<AnimationClipPlayable>(kMemDirector);
        graph->AddPlayable(clip);
        clip->SetClip(squash);
        AnimationPlayableOutput* output = OrvixNew<AnimationPlayableOutput>(kMemDirector, 0u, *graph);
        graph->AddOutput(output);
        output->SetSourcePlayable(clip);
        graph->SetTimeUpdateMode(1);
        graph->SetUpdateStage(3);
        graph->Play();
        output->SetTarget(&animator);
        EXPECT_EQ(clip->GetEnabledFlag(), c.enabled) << "culled as it is bound";
        Frame(0.1f);
        EXPECT_EQ(clip->GetTime() > 0.0, c.enabled);

        // A script pauses the clip; becoming visible enables it again but does not play it.
        clip->SetPlayState(kPlayablePaused);
        const double paused = clip->GetTime();
        animator.SetVisible(true);
        EXPECT_TRUE(clip->GetEnabledFlag());
        EXPECT_EQ(clip->GetPlayState(), kPlayablePaused);
        Frame(0.1f);
        EXPECT_EQ(clip->GetTime(), paused);
        clip->SetPlayState(kPlayablePlaying);
        Frame(0.1f);
        EXPECT_GT(clip->GetTime(), paused);
        if (c.cullingMode == 2)
        {
            animator.SetVisible(false);
            EXPECT_FALSE(clip->GetEnabledFlag());
            EXPECT_EQ(clip->GetPlayState(), kPlayablePlaying);
        }
        graph->Destroy();
        GetDirectorManager().FlushAndProcess();
    }
}

// Becoming visible while the frame did not advance evaluates nothing at once, but still lifts the culling:
// a source left disabled would not advance while the Animator is seen, until it was hidden and seen again.
TEST_F(AnimatorFrameTest, BecomingVisibleInAFrameWithoutTimeEnablesTheCulledSourcesWithoutEvaluating)
{
    Animator& animator = MakeBall(2);
    Frame(0.1f);
    animator.SetVisible(false);
    Playable* source = animator.GetOutput()->GetSourcePlayable();
    ASSERT_NE(source, nullptr);
    ASSERT_FALSE(source->GetEnabledFlag());
    TimeManager* time = ObjectProduce<TimeManager>();
    time->Reset();
    time->ResetTime(false);
    SetGameManager(kTimeManagerSlot, time);
    ASSERT_EQ(time->GetDeltaTime(), 0.0f);
    Transform& visual = Visual(animator);
    TransformSetLocalScale(visual, Vector3f(3, 3, 3));

    animator.SetVisible(true);
    EXPECT_TRUE(source->GetEnabledFlag());
    EXPECT_FLOAT_EQ(TransformGetLocalScale(visual).x, 3.0f) << "no pass runs in a frame without time";
    SetGameManager(kTimeManagerSlot, nullptr);
    DestroyObjectAndFree(time);
    const double before = source->GetTime();
    Frame(0.1f);
    EXPECT_GT(source->GetTime(), before) << "the seen Animator's source advances with the next frame";
}

// Transform bindings after the last animated one whose constants equal the scene are neither evaluated nor
// written, and the clips skip sampling their constants; a constant that differs keeps itself and the
// bindings before it, and without the option nothing is trimmed.
TEST_F(AnimatorFrameTest, ConstantTransformBindingsEqualToTheSceneAreTrimmedAndTheTransformsKeepTheirValues)
{
    using orvix::animation::test::ScaleTrack;
    const ScaleTrack move{"Visual", 0.0f, 1.0f, 4, kBindTransformPosition};
    const uint32_t propAfterVisual = CRC32Compute("Prop", 4) > CRC32Compute("Visual", 6) ? 1 : 0;
    struct Case
    {
        const char* name;
        std::vector<ScaleTrack> dense, constants;
        bool allow;
        uint64_t evaluated;
        bool countsFromBindings;
        uint32_t sampledConstants;
        // The animated channel of Visual is part way through the clip; its other channel and Prop's scale
        // end at these values.
        float visualOther, propScale;
    };
    const Case cases[] = {
        {"equal to the scene", {move}, {{"Visual", 1.0f, 1.0f}, {"Prop", 1.0f, 1.0f}}, true, 1, true, 0, 1.0f, 1.0f},
        {"within 1e-5 of it", {move}, {{"Visual", 1.0f, 1.0f}, {"Prop", 1.000005f, 1.0f}}, true, 1, true, 0, 1.0f, 1.0f},
        {"2e-5 off", {move}, {{"Visual", 1.0f, 1.0f}, {"Prop", 1.00002f, 1.0f}}, true, 2 + propAfterVisual, false, 6, 1.0f, 1.00002f},
        {"option off", {move}, {{"Visual", 1.0f, 1.0f}, {"Prop", 1.0f, 1.0f}}, false, 3, false, 6, 1.0f, 1.0f},
        // The constant position sorts before the animated scale but follows it in the clip's values: the clip
        // samples its constants to reach it.
        {"a constant before the animated binding", {{"Visual", 1.0f, 2.0f}}, {{"Visual", 2.0f, 2.0f, 4, kBindTransformPosition}}, true, 2, false, 3, 2.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AnimationClip* clip = ObjectProduce<AnimationClip>();
        ASSERT_TRUE(MakeDenseScaleClip(*clip, c.dense, 1.0f, 11, false, c.constants));
        AnimatorController* hold = OneStateController("Hold", clip);
        const char* const plain[] = {"Transform", nullptr};
        GameObject* root = CreateGameObjectWithComponents("Ball", plain);
        made.push_back(root);
        for (const char* name : {"Visual", "Prop"})
            TransformSetParent(*CreateGameObjectWithComponents(name, plain)->QueryComponent<Transform>(), root->QueryComponent<Transform>(), 0);
        Animator& animator = *static_cast<Animator*>(AddComponentByName(*root, "Animator", nullptr));
        animator.SetAllowConstantClipSamplingOptimization(c.allow);
        animator.SetController(hold);
        for (int i = 0; i < 5; ++i)
            Frame(0.1f);
        ASSERT_TRUE(animator.IsBound());
        const AnimatorGenericBindings& generic = *animator.GetGenericBindings();
        EXPECT_EQ(generic.evaluatedTransforms, c.evaluated);
        EXPECT_EQ(animator.GetEvalConstant().valueLayout->m_Count, c.evaluated);
        // Trimmed or not, the layout is the bindings' own copy of the set's first values.
        const kinetra::ValueArrayConstant& layout = *animator.GetEvalConstant().valueLayout;
        const kinetra::ValueArrayConstant& setLayout = *hold->GetClipSetBindings()->animationSet->constant;
        EXPECT_NE(&layout, &setLayout);
        EXPECT_TRUE(InBindingAllocator(animator, &layout, sizeof(layout)));
        ASSERT_LE(layout.m_Count, setLayout.m_Count);
        EXPECT_EQ(std::memcmp(layout.m_ValueArray.Get(), setLayout.m_ValueArray.Get(), sizeof(kinetra::ValueConstant) * layout.m_Count), 0);
        EXPECT_EQ(animator.GetEvalConstant().clipCountsFromBindings, c.countsFromBindings);
        dynamic_array<AnimationClipPlayable*> clips(kMemTempAlloc);
        animator.GetControllerPlayable()->CollectClipPlayables(clips);
        ASSERT_FALSE(clips.empty());
        ASSERT_NE(clips[0]->m_Memory.clipMemory, nullptr);
        EXPECT_EQ(clips[0]->m_Memory.clipMemory->m_ConstantCount, c.sampledConstants);

        Transform& visual = *root->QueryComponent<Transform>()->GetChild(0);
        Transform& prop = *root->QueryComponent<Transform>()->GetChild(1);
        const bool moves = c.dense[0].attribute == kBindTransformPosition;
        const float animated = moves ? TransformGetLocalPosition(visual).y : TransformGetLocalScale(visual).y - 1.0f;
        EXPECT_GT(animated, 0.2f);
        EXPECT_LT(animated, 0.8f);
        EXPECT_FLOAT_EQ(moves ? TransformGetLocalScale(visual).z : TransformGetLocalPosition(visual).z, c.visualOther);
        EXPECT_FLOAT_EQ(TransformGetLocalScale(prop).x, c.propScale);

        DestroyGameObjectHierarchy(*root);
        made.pop_back();
        GetDirectorManager().FlushAndProcess();
        DestroyObjectAndFree(hold);
        DestroyObjectAndFree(clip);
    }
}

// The transform writes of an Animator that animates physics also mark the systems that follow animation
// flushes (physics moves a body so written rather than teleporting it); in the other modes they do not.
TEST_F(AnimatorFrameTest, TheWritesOfAnAnimatorThatAnimatesPhysicsReachTheAnimationFlushSystems)
{
    AnimationClip* clip = ObjectProduce<AnimationClip>();
    ASSERT_TRUE(MakeDenseScaleClip(*clip, {{"Visual", 1.0f, 2.0f}}, 1.0f, 11, true));
    AnimatorController* grow = OneStateController("Grow", clip, true);
    int32_t system = TransformChangeDispatchRegisterSystem(1u << kTransformChangeAnimationFlush);
    ASSERT_GE(system, 0);
    for (int32_t mode : {1, 0})
    {
        SCOPED_TRACE(mode);
        const char* const plain[] = {"Transform", nullptr};
        GameObject* ball = CreateGameObjectWithComponents("Ball", plain);
        made.push_back(ball);
        TransformSetParent(*CreateGameObjectWithComponents("Visual", plain)->QueryComponent<Transform>(), ball->QueryComponent<Transform>(), 0);
        // The graph takes its phase from the update mode when it is made: before the ball becomes active.
        ball->Deactivate();
        Animator& animator = *static_cast<Animator*>(AddComponentByName(*ball, "Animator", nullptr));
        animator.SetUpdateMode(mode);
        animator.SetController(grow);
        ball->Activate();
        Transform& visual = Visual(animator);
        const TransformAccess access = TransformGetHierarchyAccess(visual);
        TransformHierarchySetSystemInterested(*access.hierarchy, access.index, system, true);
        dynamic_array<TransformAccess> changed(kMemTempAlloc);
        TransformChangeDispatchGetChangedForSystem(system, changed);
        changed.clear();
        DirectorManager& director = GetDirectorManager();
        for (int i = 0; i < 3; ++i)
        {
            if (mode == 1)
            {
                director.FixedStepStart(1.0f, 0.1f, 0.1f);
                director.RunStage(0);
                director.RunStage(1);
            }
            else
                Frame(0.1f);
        }
        EXPECT_GT(TransformGetLocalScale(visual).x, 1.05f);
        TransformChangeDispatchGetChangedForSystem(system, changed);
        const bool reported = std::any_of(changed.begin(), changed.end(), [&](const TransformAccess& a) { return a.hierarchy->transforms[a.index] == &visual; });
        EXPECT_EQ(reported, mode == 1);
        DestroyGameObjectHierarchy(animator.GetGameObject());
        made.pop_back();
    }
    TransformChangeDispatchUnregisterSystem(system);
    GetDirectorManager().FlushAndProcess();
    DestroyObjectAndFree(grow);
    DestroyObjectAndFree(clip);
}

// Without its hierarchy the Animator compares the constants with the avatar's skeleton pose, not with the
// transforms: a constant scale equal to the pose's is not evaluated and the node keeps the pose's; one equal
// to the transform's alone is evaluated.
TEST_F(AnimatorFrameTest, WithoutItsHierarchyConstantsAreComparedWithTheAvatarPose)
{
    using orvix::animation::test::ScaleTrack;
    kinetra::memory::ChainedAllocator scratch{4096, kMemAnimation};
    kinetra::Skeleton* skeleton = HipsSpineSkeleton(scratch);
    kinetra::SkeletonPose* pose = kinetra::NewPose(3, scratch);
    ASSERT_TRUE(skeleton && pose);
    pose->m_X[1].s = kinetra::float3{2, 2, 2, 0};
    kinetra::AvatarConstant* constant = kinetra::CreateAvatarConstant(skeleton, pose, pose, nullptr, nullptr, -1, kinetra::xform(), scratch);
    uint32_t* names = scratch.ConstructArray<uint32_t>(3);
    ASSERT_TRUE(constant && names);
    names[0] = 0;
    names[1] = ComputeNameKey("Hips");
    names[2] = ComputeNameKey("Spine");
    constant->m_SkeletonNameIDCount = 3;
    constant->m_SkeletonNameIDArray.Set(names);
    Avatar* avatar = ObjectProduce<Avatar>();
    ASSERT_TRUE(avatar->SetConstant(*constant, {{ComputeNameKey("Hips"), "Hips"}, {ComputeNameKey("Hips/Spine"), "Hips/Spine"}}));
    // The spine's animated position sorts first; the two constant scales follow it, the hips' last.
    ASSERT_LT(CRC32Compute("Hips/Spine", 10), CRC32Compute("Hips", 4));
    for (float hipsScale : {2.0f, 1.0f})
    {
        SCOPED_TRACE(hipsScale);
        const char* const classes[] = {"Transform", nullptr};
        GameObject* model = CreateGameObjectWithComponents("Model", classes);
        made.push_back(model);
        for (const char* name : {"Hips", "Spine"})
            TransformSetParent(*CreateGameObjectWithComponents(name, classes)->QueryComponent<Transform>(), model->QueryComponent<Transform>(), 0);
        AnimationClip* clip = ObjectProduce<AnimationClip>();
        ASSERT_TRUE(MakeDenseScaleClip(*clip, {{"Hips/Spine", 0.0f, 1.0f, 4, kBindTransformPosition}}, 1.0f, 11, false,
            {{"Hips/Spine", 1.0f, 1.0f}, {"Hips", hipsScale, hipsScale}}));
        AnimatorController* moving = OneStateController("Move", clip);
        Animator* animator = static_cast<Animator*>(AddComponentByName(*model, "Animator", nullptr));
        animator->SetHasTransformHierarchy(false);
        animator->SetAvatar(avatar);
        animator->SetController(moving);
        for (int i = 0; i < 3; ++i)
            Frame(0.1f);
        ASSERT_TRUE(animator->IsBound());
        EXPECT_EQ(animator->GetGenericBindings()->evaluatedTransforms, hipsScale == 2.0f ? 1u : 3u);
        EXPECT_FLOAT_EQ(TransformGetLocalScale(*model->QueryComponent<Transform>()->GetChild(0)).x, hipsScale);

        DestroyGameObjectHierarchy(*model);
        made.pop_back();
        GetDirectorManager().FlushAndProcess();
        DestroyObjectAndFree(moving);
        DestroyObjectAndFree(clip);
    }
    DestroyObjectAndFree(avatar);
}

// Without its hierarchy the Animator still binds properties on its exposed transforms; before a changed
// graph is bound again they take the values of the last evaluation back, whatever a script set since.
TEST_F(AnimatorFrameTest, WithoutItsHierarchyATopologyChangeWritesThePropertiesBack)
{
    const bool moduleWasUp = GetAnimationInterface() != nullptr;
    InitializeAnimationModule();
    const bool bindingsWereUp = GetRendererGenericAnimationBinding() != nullptr;
    RegisterRendererAnimationBindings(GetAnimationInterface());
    ShaderPropertyName glow = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(glow, "_Glow");

    const char* const classes[] = {"Transform", nullptr};
    GameObject* model = CreateGameObjectWithComponents("Model", classes);
    made.push_back(model);
    GameObject* hips = CreateGameObjectWithComponents("Hips", classes);
    TransformSetParent(*hips->QueryComponent<Transform>(), model->QueryComponent<Transform>(), 0);
    Renderer* renderer = static_cast<Renderer*>(AddComponentByName(*hips, "MeshRenderer", nullptr));
    ASSERT_NE(renderer, nullptr);
    kinetra::memory::ChainedAllocator scratch{4096, kMemAnimation};
    kinetra::Skeleton* skeleton = HipsSpineSkeleton(scratch);
    kinetra::SkeletonPose* pose = kinetra::NewPose(3, scratch);
    ASSERT_TRUE(skeleton && pose);
    kinetra::AvatarConstant* constant = kinetra::CreateAvatarConstant(skeleton, pose, pose, nullptr, nullptr, -1, kinetra::xform(), scratch);
    ASSERT_NE(constant, nullptr);
    uint32_t* names = scratch.ConstructArray<uint32_t>(3);
    ASSERT_NE(names, nullptr);
    names[0] = 0;
    names[1] = ComputeNameKey("Hips");
    names[2] = ComputeNameKey("Spine");
    constant->m_SkeletonNameIDCount = 3;
    constant->m_SkeletonNameIDArray.Set(names);
    Avatar* avatar = ObjectProduce<Avatar>();
    ASSERT_TRUE(avatar->SetConstant(*constant, {{ComputeNameKey("Hips"), "Hips"}, {ComputeNameKey("Hips/Spine"), "Hips/Spine"}}));

    AnimationClip* clip = ObjectProduce<AnimationClip>();
    orvix::animation::test::ScaleTrack track{"Hips", 0.0f, 1.0f};
    track.typeID = TypeOf(MeshRenderer)->classID;
    track.attribute = (kMaterialBindingFloat << 30) | (ShaderPropertyNameHash("_Glow") & kMaterialBindingPropertyMask);
    track.customType = kRendererMaterialBindingKind;
    ASSERT_TRUE(MakeDenseScaleClip(*clip, {track, {"Hips", 1.0f, 2.0f}}, 1.0f, 11));

    Animator* animator = static_cast<Animator*>(AddComponentByName(*model, "Animator", nullptr));
    animator->SetHasTransformHierarchy(false);
    animator->SetAvatar(avatar);
    PlayableGraph& graph = *animator->GetGraph();
    AnimationMixerPlayable* mixer = OrvixNew<AnimationMixerPlayable>(kMemDirector);
    AnimationClipPlayable* first = OrvixNew<AnimationClipPlayable>(kMemDirector);
    AnimationClipPlayable* second = OrvixNew<AnimationClipPlayable>(kMemDirector);
    for (Playable* p : {static_cast<Playable*>(mixer), static_cast<Playable*>(first), static_cast<Playable*>(second)})
        graph.AddPlayable(p);
    first->SetClip(clip);
    second->SetClip(clip);
    ASSERT_TRUE(PlayableConnect(first, mixer, -1, -1));
    mixer->SetInputWeight(0, 1.0f);
    ASSERT_TRUE(animator->GetOutput()->SetSourcePlayable(mixer));
    graph.Play();
    Frame(0.1f);
    Frame(0.4f);
    ASSERT_TRUE(animator->IsBound());
    ASSERT_NE(animator->GetSkeletonPose(), nullptr);
    ASSERT_NE(renderer->GetPropertySheet(), nullptr);
    const int32_t at = renderer->GetPropertySheet()->Find(glow, kShaderPropFloat);
    ASSERT_GE(at, 0);
    const float animated = renderer->GetPropertySheet()->GetFloat(at);
    EXPECT_GT(animated, 0.3f);

    renderer->GetWritablePropertySheet().SetFloat(glow, 0, 7.0f);
    // What the graph does for a changed output when its next frame starts.
    ASSERT_TRUE(PlayableConnect(second, mixer, -1, -1));
    animator->GetOutput()->OnConnectionsChanged();
    EXPECT_NEAR(renderer->GetPropertySheet()->GetFloat(renderer->GetPropertySheet()->Find(glow, kShaderPropFloat)), animated, 1e-5f);

    DestroyGameObjectHierarchy(*model);
    made.pop_back();
    GetDirectorManager().FlushAndProcess();
    DestroyObjectAndFree(avatar);
    DestroyObjectAndFree(clip);
    if (!bindingsWereUp)
        ReleaseRendererAnimationBindings();
    if (!moduleWasUp)
        CleanupAnimationModule();
}

// Writing the properties back before a changed graph binds again is an animated property write like the
// frame's: the object mode word's animation bit is set around it and restored after.
TEST_F(AnimatorFrameTest, ATopologyChangeWritesThePropertiesBackInsideTheAnimationMode)
{
    const bool moduleWasUp = GetAnimationInterface() != nullptr;
    InitializeAnimationModule();
    AnimationBindingCache* cache = GetAnimationBindingCache();
    ASSERT_NE(cache, nullptr);
    struct ModeRecordingBinding final : IAnimationBinding
    {
        float GetFloatValue(const BoundCurve&) const override { return value; }
        void SetFloatValue(const BoundCurve&, float v) const override
        {
            value = v;
            modes.push_back(GetObjectModeFlags());
        }
        bool GenerateBinding(const char*, bool, BoundCurve&) const override { return false; }
        const AnimationValueType* BindValue(BoundCurve& bound) const override { return bound.attribute == 42 ? &kAnimationFloatValue : nullptr; }
        mutable float value = 0.0f;
        mutable std::vector<uint32_t> modes;
    } binding;
    constexpr int32_t kKind = 29;
    const IAnimationBinding* previous = cache->GetHandler(kKind);
    ASSERT_TRUE(cache->RegisterCustomBinding(TypeOf(MeshRenderer), kKind, &binding));

    const char* const classes[] = {"Transform", nullptr};
    GameObject* model = CreateGameObjectWithComponents("Model", classes);
    made.push_back(model);
    GameObject* hips = CreateGameObjectWithComponents("Hips", classes);
    TransformSetParent(*hips->QueryComponent<Transform>(), model->QueryComponent<Transform>(), 0);
    ASSERT_NE(AddComponentByName(*hips, "MeshRenderer", nullptr), nullptr);
    AnimationClip* clip = ObjectProduce<AnimationClip>();
    orvix::animation::test::ScaleTrack track{"Hips", 0.0f, 1.0f};
    track.typeID = TypeOf(MeshRenderer)->classID;
    track.attribute = 42;
    track.customType = kKind;
    ASSERT_TRUE(MakeDenseScaleClip(*clip, {track, {"Hips", 1.0f, 2.0f}}, 1.0f, 11));

    Animator* animator = static_cast<Animator*>(AddComponentByName(*model, "Animator", nullptr));
    PlayableGraph& graph = *animator->GetGraph();
    AnimationMixerPlayable* mixer = OrvixNew<AnimationMixerPlayable>(kMemDirector);
    AnimationClipPlayable* first = OrvixNew<AnimationClipPlayable>(kMemDirector);
    AnimationClipPlayable* second = OrvixNew<AnimationClipPlayable>(kMemDirector);
    for (Playable* p : {static_cast<Playable*>(mixer), static_cast<Playable*>(first), static_cast<Playable*>(second)})
        graph.AddPlayable(p);
    first->SetClip(clip);
    second->SetClip(clip);
    ASSERT_TRUE(PlayableConnect(first, mixer, -1, -1));
    mixer->SetInputWeight(0, 1.0f);
    ASSERT_TRUE(animator->GetOutput()->SetSourcePlayable(mixer));
    graph.Play();
    Frame(0.1f);
    Frame(0.4f);
    ASSERT_TRUE(animator->IsBound());
    ASSERT_FALSE(binding.modes.empty());
    const float animated = binding.value;
    EXPECT_GT(animated, 0.3f);

    binding.value = 7.0f;
    binding.modes.clear();
    const uint32_t modeBefore = GetObjectModeFlags();
    ASSERT_EQ(modeBefore & 1u, 0u);
    ASSERT_TRUE(PlayableConnect(second, mixer, -1, -1));
    animator->GetOutput()->OnConnectionsChanged();
    ASSERT_FALSE(binding.modes.empty());
    EXPECT_NEAR(binding.value, animated, 1e-5f);
    for (uint32_t mode : binding.modes)
        EXPECT_EQ(mode & 1u, 1u);
    EXPECT_EQ(GetObjectModeFlags(), modeBefore);

    DestroyGameObjectHierarchy(*model);
    made.pop_back();
    GetDirectorManager().FlushAndProcess();
    DestroyObjectAndFree(clip);
    cache->RegisterCustomBinding(TypeOf(MeshRenderer), kKind, previous);
    if (!moduleWasUp)
        CleanupAnimationModule();
}

// Binding places the avatar where its root stands in the world, before any frame has run.
TEST_F(AnimatorFrameTest, BindingPlacesTheAvatarAtItsRootsWorldPlacement)
{
    Animator& animator = MakeBall();
    Transform& ball = *animator.GetGameObject().QueryComponent<Transform>();
    const Quaternionf turn(0.0f, 0.70710678f, 0.0f, 0.70710678f);
    TransformSetPositionAndRotation(ball, Vector3f(1.0f, 2.0f, 3.0f), turn);
    TransformSetLocalScaleAndNotify(ball, Vector3f(2.0f, 2.0f, 2.0f), 0);
    animator.Rebind();
    ASSERT_TRUE(animator.IsBound());
    const kinetra::AvatarMemory* memory = animator.GetAvatarRecords().memory;
    ASSERT_NE(memory, nullptr);
    const kinetra::xform& x = memory->m_AvatarX;
    EXPECT_FLOAT_EQ(x.t.x, 1.0f);
    EXPECT_FLOAT_EQ(x.t.y, 2.0f);
    EXPECT_FLOAT_EQ(x.t.z, 3.0f);
    EXPECT_NEAR(x.q.y, turn.y, 1e-5f);
    EXPECT_NEAR(x.q.w, turn.w, 1e-5f);
    EXPECT_NEAR(x.s.x, 2.0f, 1e-5f);
    EXPECT_NEAR(x.s.z, 2.0f, 1e-5f);
}

// The value pass finds the avatar where its root stands then, also when it moved since the root pass (as the
// physics step between the two passes moves a body under an Animator that animates physics).
TEST_F(AnimatorFrameTest, TheValuePassPlacesTheAvatarWhereItsRootStandsThen)
{
    Animator& animator = MakeBall();
    Frame(0.1f);
    Transform& ball = *animator.GetGameObject().QueryComponent<Transform>();
    PlayableOutput* own[] = {animator.GetOutput()};
    AnimatorPrepareCallback(own, 1, 3);
    const Quaternionf turn(0.0f, 0.70710678f, 0.0f, 0.70710678f);
    TransformSetPositionAndRotation(ball, Vector3f(4.0f, 5.0f, 6.0f), turn);
    AnimatorProcessCallback(own, 1, 4);
    const kinetra::xform& x = animator.GetAvatarRecords().memory->m_AvatarX;
    EXPECT_FLOAT_EQ(x.t.x, 4.0f);
    EXPECT_FLOAT_EQ(x.t.y, 5.0f);
    EXPECT_FLOAT_EQ(x.t.z, 6.0f);
    EXPECT_NEAR(x.q.y, turn.y, 1e-5f);
    EXPECT_NEAR(x.q.w, turn.w, 1e-5f);
}

// The graph delta of a batch is its first output's graph's: after a batch whose first graph did not advance
// the Animator is still in its first frame, so a culled prepare pass runs for it once more.
TEST_F(AnimatorFrameTest, TheFirstFrameLastsThroughABatchWhoseFirstGraphDidNotAdvance)
{
    AnimationClip* grow = ObjectProduce<AnimationClip>();
    ASSERT_TRUE(MakeDenseScaleClip(*grow, {{"", 1.0f, 2.0f}}, 1.0f, 11));
    AnimatorController* growing = OneStateController("Grow", grow);
    Animator& animator = MakeBall(2);
    animator.SetController(growing);
    animator.SetVisible(true);
    Frame(0.0f);
    Frame(0.5f);
    Transform& root = *animator.GetGameObject().QueryComponent<Transform>();
    const float grown = TransformGetLocalScale(root).x;
    ASSERT_GT(grown, 1.2f);

    // Bound again: the first frame starts over.
    animator.Rebind();
    animator.SetVisible(true);
    PlayableGraph* idle = PlayableGraph::Create();
    AnimationPlayableOutput* idleOutput = OrvixNew<AnimationPlayableOutput>(kMemDirector, 0u, *idle);
    idle->AddOutput(idleOutput);
    ASSERT_EQ(idle->m_LastDelta, 0.0);
    ASSERT_GT(animator.GetGraph()->m_LastDelta, 0.0);
    PlayableOutput* batch[] = {idleOutput, animator.GetOutput()};
    AnimatorProcessCallback(batch, 2, 4);

    animator.SetVisible(false);
    TransformSetLocalScale(root, Vector3f(3, 3, 3));
    PlayableOutput* own[] = {animator.GetOutput()};
    AnimatorPrepareCallback(own, 1, 3);
    EXPECT_NEAR(TransformGetLocalScale(root).x, grown, 1e-4f) << "the culled Animator was prepared: its root took the pose";
    TransformSetLocalScale(root, Vector3f(3, 3, 3));
    AnimatorPrepareCallback(own, 1, 3);
    EXPECT_FLOAT_EQ(TransformGetLocalScale(root).x, 3.0f) << "the prepare pass of an advancing graph ended the first frame";

    idle->Destroy();
    animator.SetController(controller);
    GetDirectorManager().FlushAndProcess();
    DestroyObjectAndFree(growing);
    DestroyObjectAndFree(grow);
}

// The generic bindings made again while the Animator stays bound (overridden clips, a clip connected below
// the bound output) keep the avatar part: a culled Animator whose first frame is over is not prepared again.
TEST_F(AnimatorFrameTest, ARebuildOfTheGenericBindingsAloneKeepsTheFirstFrameOver)
{
    AnimationClip* grow = ObjectProduce<AnimationClip>();
    AnimationClip* other = ObjectProduce<AnimationClip>();
    ASSERT_TRUE(MakeDenseScaleClip(*grow, {{"", 1.0f, 2.0f}}, 1.0f, 11));
    ASSERT_TRUE(MakeDenseScaleClip(*other, {{"Visual", 1.0f, 0.5f}}, 1.0f, 11));
    AnimatorController* growing = OneStateController("Grow", grow);
    struct Case
    {
        const char* name;
        bool ownGraph;
    } cases[] = {{"overridden clips", false}, {"a clip connected below the output", true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Animator& animator = MakeBall(2);
        animator.SetController(c.ownGraph ? nullptr : growing);
        AnimationMixerPlayable* mixer = nullptr;
        if (c.ownGraph)
        {
            PlayableGraph* graph = animator.GetGraph();
            mixer = OrvixNew<AnimationMixerPlayable>(kMemDirector);
            AnimationClipPlayable* clip = OrvixNew<AnimationClipPlayable>(kMemDirector);
            graph->AddPlayable(mixer);
            graph->AddPlayable(clip);
            clip->SetClip(grow);
            ASSERT_TRUE(PlayableConnect(clip, mixer, -1, -1));
            mixer->SetInputWeight(0, 1.0f);
            ASSERT_TRUE(animator.GetOutput()->SetSourcePlayable(mixer));
            graph->Play();
        }
        ASSERT_FALSE(animator.IsVisible());
        Frame(0.5f);
        ASSERT_TRUE(animator.IsBound());
        Transform& root = *animator.GetGameObject().QueryComponent<Transform>();
        PlayableOutput* own[] = {animator.GetOutput()};
        TransformSetLocalScale(root, Vector3f(3, 3, 3));
        AnimatorPrepareCallback(own, 1, 3);
        ASSERT_FLOAT_EQ(TransformGetLocalScale(root).x, 3.0f) << "the first frame is over";

        if (c.ownGraph)
        {
            AnimationClipPlayable* second = OrvixNew<AnimationClipPlayable>(kMemDirector);
            animator.GetGraph()->AddPlayable(second);
            second->SetClip(other);
            ASSERT_TRUE(PlayableConnect(second, mixer, -1, -1));
            // What the graph tells its output's target when it reacts to the new connection.
            animator.OnOutputSourceChanged(mixer, 0);
        }
        else
            growing->GetUsers().SendMessage(kDidModifyOverrideClip);
        ASSERT_TRUE(animator.IsBound());
        EXPECT_EQ(animator.GetClips().size(), c.ownGraph ? 2u : 1u) << "the bindings were made again over the clips";
        TransformSetLocalScale(root, Vector3f(3, 3, 3));
        AnimatorPrepareCallback(own, 1, 3);
        EXPECT_FLOAT_EQ(TransformGetLocalScale(root).x, 3.0f) << "the culled Animator was prepared again";

        animator.SetController(controller);
        GetDirectorManager().FlushAndProcess();
    }
    DestroyObjectAndFree(growing);
    DestroyObjectAndFree(grow);
    DestroyObjectAndFree(other);
}

// The memory of a human avatar and the pose its bones had when they were bound stay what they were over a
// rebuild of the generic bindings alone; a full rebind makes them afresh.
TEST_F(AnimatorFrameTest, AHumanAvatarsMemoryAndBoundPoseOutliveARebuildOfTheGenericBindings)
{
    kinetra::humanoid_test::AvatarFixture fixture;
    Avatar* avatar = ObjectProduce<Avatar>();
    ASSERT_TRUE(avatar->SetConstant(fixture.avatar, {}));
    Animator& animator = MakeBall();
    animator.SetAvatar(avatar);
    Frame(0.1f);
    ASSERT_TRUE(animator.IsBound());
    ASSERT_NE(animator.GetHumanBindings(), nullptr);
    ASSERT_NE(animator.GetHumanBindings()->boundPose, nullptr);
    ASSERT_GT(animator.GetHumanBindings()->boundPose->m_Count, 1u);
    const kinetra::float3 pivot{0.25f, 0.0f, -0.5f, 0.0f};
    auto mark = [&] {
        animator.GetAvatarRecords().memory->m_Pivot = pivot;
        animator.GetAvatarRecords().memory->m_LeftFootX.t = pivot;
        animator.GetHumanBindings()->boundPose->m_X[1].t = pivot;
    };
    auto marked = [&] {
        const kinetra::AvatarMemory& memory = *animator.GetAvatarRecords().memory;
        return memory.m_Pivot.x == pivot.x && memory.m_Pivot.z == pivot.z && memory.m_LeftFootX.t.z == pivot.z &&
            animator.GetHumanBindings()->boundPose->m_X[1].t.z == pivot.z;
    };
    mark();
    controller->GetUsers().SendMessage(kDidModifyOverrideClip);
    ASSERT_TRUE(animator.IsBound());
    ASSERT_NE(animator.GetHumanBindings(), nullptr);
    EXPECT_TRUE(marked()) << "the avatar part went on";
    EXPECT_FALSE(animator.GetAvatarRecords().memory->m_FirstEval);
    animator.Rebind();
    ASSERT_TRUE(animator.IsBound());
    EXPECT_FALSE(marked()) << "a full rebind makes the avatar part again";
    animator.SetAvatar(nullptr);
    GetDirectorManager().FlushAndProcess();
    DestroyObjectAndFree(avatar);
}

// The human pose stage stands on the full evaluated pose only where the base layer is all there is: one
// bound output playing a controller of one layer. A second layer or a second output leaves the body on the
// base layers' pose. The avatar input keeps the second pose by default, so the evaluation constant asks
// every workspace of a human avatar for it.
TEST_F(AnimatorFrameTest, TheHumanPoseIsItsOwnBaseOnlyForOneOutputPlayingOneLayer)
{
    ControllerDesc twoLayers = SquashDesc();
    twoLayers.layers.push_back(twoLayers.layers[0]);
    twoLayers.layers[1].name = "Upper";
    AnimatorController* layered = MakeController(twoLayers);
    layered->AnimationClips().push_back(PPtr<AnimationClip>(idle));
    layered->AnimationClips().push_back(PPtr<AnimationClip>(squash));
    layered->AwakeFromLoad(kDefaultAwakeFromLoad);
    struct Case
    {
        const char* name;
        bool twoLayers;
        bool secondOutput;
        bool asBase;
    } cases[] = {
        {"one layer", false, false, true},
        {"two layers", true, false, false},
        {"one layer and a clip's output", false, true, false},
    };
    for (const Case& c : cases)
    {
        Animator& animator = MakeBall();
        if (c.twoLayers)
            animator.SetController(layered);
        PlayableGraph* graph = nullptr;
        if (c.secondOutput)
        {
            graph = PlayableGraph::Create();
            AnimationClipPlayable* clip = OrvixNew<AnimationClipPlayable>(kMemDirector);
            graph->AddPlayable(clip);
            clip->SetClip(squash);
            AnimationPlayableOutput* output = OrvixNew<AnimationPlayableOutput>(kMemDirector, 0u, *graph);
            graph->AddOutput(output);
            output->SetSourcePlayable(clip);
            output->SetTarget(&animator);
        }
        Frame(0.1f);
        ASSERT_TRUE(animator.IsBound()) << c.name;
        EXPECT_EQ(animator.HumanPoseIsBase(), c.asBase) << c.name;
        EXPECT_FALSE(animator.GetEvalConstant().noSecondHumanPose) << c.name;
        if (graph != nullptr)
            graph->Destroy();
        animator.SetController(controller);
        GetDirectorManager().FlushAndProcess();
    }
    DestroyObjectAndFree(layered);
}

// A human avatar's input keeps the second pose: the Animator's pose carries it for the human pose stage.
TEST_F(AnimatorFrameTest, AHumanAvatarsPoseKeepsItsSecondHumanPose)
{
    kinetra::humanoid_test::AvatarFixture fixture;
    Avatar* avatar = ObjectProduce<Avatar>();
    ASSERT_TRUE(avatar->SetConstant(fixture.avatar, {}));
    Animator& animator = MakeBall();
    animator.SetAvatar(avatar);
    Frame(0.1f);
    ASSERT_TRUE(animator.IsBound());
    ASSERT_NE(animator.GetHumanBindings(), nullptr);
    EXPECT_TRUE(animator.GetEvalConstant().isHumanoid);
    EXPECT_FALSE(animator.GetEvalConstant().noSecondHumanPose);
    ASSERT_NE(animator.GetPose()->humanPose, nullptr);
    EXPECT_NE(animator.GetPose()->secondHumanPose, nullptr);
    animator.SetAvatar(nullptr);
    GetDirectorManager().FlushAndProcess();
    DestroyObjectAndFree(avatar);
}

// An Animator without an avatar keeps the avatar's records too, over the constant it made: the prepare pass
// gives the input the frame's delta and the velocity blending the clips read; nothing skeletal is made.
TEST_F(AnimatorFrameTest, AnAnimatorWithoutAnAvatarKeepsTheAvatarRecords)
{
    Animator& animator = MakeBall();
    Frame(0.0f);
    Frame(0.25f);
    ASSERT_TRUE(animator.IsBound());
    const AnimatorAvatarRecords& records = animator.GetAvatarRecords();
    ASSERT_TRUE(records.input && records.memory && records.workspace && records.output);
    EXPECT_FLOAT_EQ(records.input->m_DeltaTime, 0.25f);
    EXPECT_EQ(records.input->m_VelocitiesPerSecond, animator.GetLinearVelocityBlending());
    EXPECT_EQ(records.input->m_TargetIndex, -1);
    EXPECT_FALSE(records.memory->m_FirstEval) << "a frame with time has passed";
    EXPECT_EQ(records.workspace->m_BodySkeletonPoseWs, nullptr);
    EXPECT_EQ(records.output->m_LocalPose, nullptr);
    EXPECT_EQ(records.output->m_GlobalPose, nullptr);
    EXPECT_EQ(records.output->m_HumanPose, nullptr);
    animator.ClearBindings();
    EXPECT_EQ(animator.GetAvatarRecords().input, nullptr);
    EXPECT_EQ(animator.GetAvatarRecords().output, nullptr);
}

// The avatar output holds what the Animator evaluates into, whether its records were made or copied from the
// template: the pose's values, mask and motion record are the output's, the motion record only with root
// motion, and they stay the output's after a rebind.
TEST_F(AnimatorFrameTest, TheAvatarOutputHoldsTheEvaluatedValuesMadeOrCopied)
{
    Animator& made = MakeBall();
    Animator& copied = MakeBall();
    Animator& moving = MakeBall();
    moving.SetApplyRootMotion(true);
    moving.Rebind();
    Frame(0.1f);
    ASSERT_TRUE(copied.WasBoundFromTemplate());
    for (Animator* animator : {&made, &copied, &moving})
    {
        ASSERT_TRUE(animator->IsBound());
        const kinetra::AvatarOutput& output = *animator->GetAvatarRecords().output;
        const AnimationWorkspace& pose = *animator->GetPose();
        ASSERT_NE(output.m_Values, nullptr);
        ASSERT_NE(output.m_ValueMask, nullptr);
        EXPECT_EQ(output.m_Values, pose.values);
        EXPECT_EQ(output.m_ValueMask, pose.mask);
        EXPECT_EQ(output.m_MotionOutput, pose.rootMotion);
        EXPECT_EQ(output.m_MotionOutput != nullptr, animator == &moving);
    }
    EXPECT_NE(made.GetAvatarRecords().output->m_Values, copied.GetAvatarRecords().output->m_Values);
    copied.SetTrigger(ComputeNameKey("Bounce"));
    for (int i = 0; i < 5; ++i)
        Frame(0.1f);
    const kinetra::ValueArray& values = *copied.GetAvatarRecords().output->m_Values;
    ASSERT_GT(values.m_ScaleCount, 0u);
    EXPECT_FLOAT_EQ(values.m_ScaleValues[0].x, TransformGetLocalScale(Visual(copied)).x);
    EXPECT_LT(values.m_ScaleValues[0].x, 0.85f);
}

// Off its own base, the stage takes the body from the second pose and the muscles from the full pose.
TEST(AnimatorHumanPoseStage, TheBasePoseIsTheSecondPoseUnlessTheFullPoseIsItsOwnBase)
{
    kinetra::humanoid_test::AvatarFixture fixture;
    kinetra::memory::ChainedAllocator allocator(4096, kMemAnimation);
    auto none = [](const void*, uint32_t) -> Transform* { return nullptr; };
    AnimatorHumanBindings* bindings = CreateAnimatorHumanBindings(fixture.avatar, +none, nullptr, allocator);
    ASSERT_NE(bindings, nullptr);
    AnimationWorkspace* pose = kinetra::CreateAnimationNodeOutput(nullptr, false, true, false, allocator);
    ASSERT_TRUE(pose != nullptr && pose->secondHumanPose != nullptr);
    const char* const classes[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Body", classes);
    for (bool asBase : {false, true})
    {
        kinetra::InitializeHumanPose(*pose->humanPose);
        kinetra::InitializeHumanPose(*pose->secondHumanPose);
        pose->humanPose->m_DoFArray[0] = 0.5f;
        pose->secondHumanPose->m_DoFArray[0] = -0.25f;
        pose->humanPoseValid = true;
        AnimatorEvaluateHumanPose(*bindings, *pose, *go->QueryComponent<Transform>(), asBase);
        EXPECT_FLOAT_EQ(bindings->output->m_BaseHumanPose->m_DoFArray[0], asBase ? 0.5f : -0.25f) << asBase;
        EXPECT_FLOAT_EQ(bindings->output->m_HumanPose->m_DoFArray[0], 0.5f) << asBase;
    }
    // The IK and retarget steps run only when the workspace enables them: the retarget puts the avatar's
    // placement into the skeleton pose's root.
    for (bool enabled : {false, true})
    {
        bindings->output->m_LocalPose->m_X[0].t = kinetra::float3{7.0f, 7.0f, 7.0f, 0.0f};
        bindings->workspace->m_RetargetAndIK = enabled;
        AnimatorEvaluateHumanPose(*bindings, *pose, *go->QueryComponent<Transform>(), true);
        EXPECT_EQ(bindings->output->m_LocalPose->m_X[0].t.x == 7.0f, !enabled) << enabled;
        bindings->output->m_LocalPose->m_X[0].t = kinetra::float3{7.0f, 7.0f, 7.0f, 0.0f};
        AnimatorSolveHumanIK(*bindings);
        EXPECT_EQ(bindings->output->m_LocalPose->m_X[0].t.x == 7.0f, !enabled) << enabled;
    }
    DestroyGameObjectHierarchy(*go);
    kinetra::DestroyAnimationNodeOutput(pose, allocator);
    DestroyAnimatorHumanBindings(bindings, allocator);
    allocator.Release();
}
