#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "Modules/Animation/AnimationClip.h"
#include "Modules/Animation/AnimationClipPlayable.h"
#include "Modules/Animation/AnimationSet.h"
#include "Modules/Animation/ClipSetBindings.h"
#include "Modules/Animation/Kinetra/ClipSampling.h"
#include "Modules/Animation/Kinetra/NameKey.h"
#include "Modules/Animation/Kinetra/SkeletonOps.h"
#include "Modules/Animation/Kinetra/ValueArrayOps.h"
#include "Modules/Animation/Tests/AnimationTestSupport.h"
#include "Modules/Animation/Tests/DenseClipSupport.h"
#include "Testing/LogCapture.h"

// The root-motion pass writes the root transform's values and, when gravity weight is animated, the floats
// the input's value mask selects; every other value (here an int) is left to the animation pass.
TEST(AnimationClipPlayable, RootMotionPassWritesOnlyTheRootAndTheSelectedFloats)
{
    namespace test = orvix::animation::test;
    kinetra::memory::KinetraAllocator allocator(kMemAnimation);
    OwnedObject<AnimationClip> clip;
    ASSERT_TRUE(test::MakeDenseScaleClip(*clip, {test::ScaleTrack{"", 1.0f, 2.0f}, test::ScaleTrack{"Visual", 3.0f, 5.0f, 114, 7}}, 1.0f, 11));
    AnimationClip* clips[] = {clip.object};
    ClipSetBindings* bindings = BuildClipSetBindingsFromClips(clips, 1, allocator);
    ASSERT_NE(bindings, nullptr);

    // The set's root scale and float, and an int the clip does not drive.
    kinetra::ValueArrayConstant* layout = kinetra::CreateValueArrayConstant(kinetra::kLastType, 3, allocator);
    layout->m_ValueArray[0] = kinetra::ValueConstant{0, kinetra::kScaleType, 0};
    layout->m_ValueArray[1] = kinetra::ValueConstant{7, kinetra::kFloatType, 0};
    layout->m_ValueArray[2] = kinetra::ValueConstant{9, kinetra::kIntType, 0};
    kinetra::ValueArray* defaults = kinetra::CreateValueArray(layout, allocator);
    kinetra::ValueArrayMask* floats = kinetra::CreateValueArrayMask(layout, allocator);
    kinetra::FillValueArrayMask(*floats, 1);
    const PlayableEvalClipBinding entry{clip.object, 4, &bindings->animationSet->clips[0]};
    PlayableEvalConstant constant;
    constant.valueLayout = layout;
    constant.bindingLayout = layout;
    constant.defaultValues = defaults;
    constant.clipBindings = &entry;
    constant.clipBindingCount = 1;
    constant.rootScaleIndex = 0;
    constant.hasRootValues = true;

    const struct
    {
        bool gravityWeightActive;
        float floatValue;
        uint8_t floatMask;
    } cases[] = {{false, -1.0f, 0}, {true, 4.0f, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.gravityWeightActive);
        std::unique_ptr<AnimationClipPlayable> playable(new AnimationClipPlayable());
        playable->SetClip(clip.object);
        playable->AllocateBindings(constant);
        playable->SetTime(0.5);
        AnimationWorkspace* w = kinetra::CreateAnimationNodeOutput(layout, false, false, true, allocator);
        ASSERT_NE(w, nullptr);
        w->values->m_FloatValues[0] = -1.0f;
        w->values->m_IntValues[0] = 99;
        w->mask->m_IntValues[0] = 7;
        PlayableEvalInput input;
        input.gravityWeightActive = c.gravityWeightActive;
        input.valueMask = floats;
        PlayableEvalOutput output{w, false};
        playable->ProcessRootMotion(constant, input, output);
        EXPECT_NEAR(w->values->m_ScaleValues[0].y, 1.5f, 1e-4f);
        EXPECT_EQ(w->mask->m_ScaleValues[0], 1);
        EXPECT_NEAR(w->values->m_FloatValues[0], c.floatValue, 1e-4f);
        EXPECT_EQ(w->mask->m_FloatValues[0], c.floatMask);
        EXPECT_EQ(w->values->m_IntValues[0], 99);
        EXPECT_EQ(w->mask->m_IntValues[0], 0) << "the pass starts from a cleared mask";
        playable->DeallocateBindings();
        kinetra::DestroyAnimationNodeOutput(w, allocator);
    }
    kinetra::DestroyValueArrayMask(floats, allocator);
    kinetra::DestroyValueArray(defaults, allocator);
    kinetra::DestroyValueArrayConstant(layout, allocator);
    DestroyClipSetBindings(bindings, allocator);
}

namespace
{
// A clip with a root scale 1 -> 2 and a float 3 -> 5 over one second, bound for generic root motion with
// both values in the layout (the float is the gravity weight).
struct GenericRootMotionFixture
{
    kinetra::memory::KinetraAllocator allocator{kMemAnimation};
    OwnedObject<AnimationClip> clip;
    ClipSetBindings* bindings = nullptr;
    kinetra::ValueArrayConstant* layout = nullptr;
    kinetra::ValueArray* defaults = nullptr;
    kinetra::ValueArrayMask* all = nullptr;
    PlayableEvalClipBinding entry;
    PlayableEvalConstant constant;
    AnimationWorkspace* workspace = nullptr;
    std::unique_ptr<AnimationClipPlayable> playable;

    bool Make(bool loopPose)
    {
        namespace test = orvix::animation::test;
        if (!test::MakeDenseScaleClip(*clip, {test::ScaleTrack{"", 1.0f, 2.0f}, test::ScaleTrack{"Visual", 3.0f, 5.0f, 114, 7}}, 1.0f, 11, loopPose))
            return false;
        clip->m_MuscleClip->m_LoopBlend = loopPose;
        AnimationClip* clips[] = {clip.object};
        bindings = BuildClipSetBindingsFromClips(clips, 1, allocator);
        if (!bindings)
            return false;
        layout = kinetra::CreateValueArrayConstant(kinetra::kLastType, 2, allocator);
        layout->m_ValueArray[0] = kinetra::ValueConstant{0, kinetra::kScaleType, 0};
        layout->m_ValueArray[1] = kinetra::ValueConstant{7, kinetra::kFloatType, 0};
        defaults = kinetra::CreateValueArray(layout, allocator);
        all = kinetra::CreateValueArrayMask(layout, allocator);
        kinetra::FillValueArrayMask(*all, 1);
        entry = PlayableEvalClipBinding{clip.object, 4, &bindings->animationSet->clips[0]};
        constant.valueLayout = layout;
        constant.bindingLayout = layout;
        constant.defaultValues = defaults;
        constant.clipBindings = &entry;
        constant.clipBindingCount = 1;
        constant.rootScaleIndex = 0;
        constant.hasRootValues = true;
        constant.hasGenericRootMotion = true;
        constant.gravityWeightIndex = 0;
        playable.reset(new AnimationClipPlayable());
        playable->SetClip(clip.object);
        playable->AllocateBindings(constant);
        playable->SetTime(0.25);
        playable->SetTime(0.5);
        workspace = kinetra::CreateAnimationNodeOutput(layout, true, false, true, allocator);
        return playable->m_Memory.clipConstant != nullptr && workspace != nullptr;
    }
    PlayableEvalInput Input(bool additive) const
    {
        PlayableEvalInput input;
        input.gravityWeightActive = true;
        input.valueMask = all;
        input.additive = additive;
        return input;
    }
    ~GenericRootMotionFixture()
    {
        if (playable)
            playable->DeallocateBindings();
        playable.reset();
        kinetra::DestroyAnimationNodeOutput(workspace, allocator);
        if (all)
            kinetra::DestroyValueArrayMask(all, allocator);
        if (defaults)
            kinetra::DestroyValueArray(defaults, allocator);
        if (layout)
            kinetra::DestroyValueArrayConstant(layout, allocator);
        if (bindings)
            DestroyClipSetBindings(bindings, allocator);
    }
};
} // namespace

// A controller's clip playables bind from an arena that never reuses what is freed in it: the buffers a
// pass needs only while it runs must not come from there, or every update would eat into it.
TEST(AnimationClipPlayable, PassesTakeTheirPassBuffersFromTheTemporaryAllocator)
{
    GenericRootMotionFixture f;
    ASSERT_TRUE(f.Make(false));
    alignas(16) static uint8_t room[1 << 16];
    kinetra::memory::AllocatorArena arena;
    arena.begin = arena.cursor = room;
    arena.end = room + sizeof(room);
    f.playable->m_Allocator.SetArena(&arena);
    const PlayableEvalInput input = f.Input(true); // the adjustment's references are pass buffers too
    PlayableEvalOutput output{f.workspace, false};
    f.playable->ProcessRootMotion(f.constant, input, output);
    f.playable->ProcessAnimation(f.constant, input, output);
    EXPECT_EQ(arena.cursor, arena.begin);
    EXPECT_EQ(arena.overflow, 0u);
    f.playable->m_Allocator.SetArena(nullptr);
}

// The root motion takes the animated gravity weight as sampled; the loop-pose correction of the root
// values and floats comes after it.
TEST(AnimationClipPlayable, RootMotionReadsTheGravityWeightBeforeTheLoopPoseCorrection)
{
    GenericRootMotionFixture f;
    ASSERT_TRUE(f.Make(true));
    const PlayableEvalInput input = f.Input(false);
    PlayableEvalOutput output{f.workspace, false};
    f.playable->ProcessRootMotion(f.constant, input, output);
    ASSERT_NE(f.workspace->rootMotion, nullptr);
    EXPECT_NEAR(f.workspace->rootMotion->m_GravityWeight, 4.0f, 1e-4f);
    EXPECT_GT(std::fabs(f.workspace->values->m_FloatValues[0] - 4.0f), 1e-3f) << "the float itself is corrected";
}

// A new clip playable walks in mode 1 and binds once per allocation and only for a clip: without one it
// stays unbound (the next bind walk asks again), and a second call while bound leaves the flags as they are.
TEST(AnimationClipPlayable, BindingNeedsAClipAndRunsOncePerAllocation)
{
    namespace test = orvix::animation::test;
    OwnedObject<AnimationClip> clip;
    ASSERT_TRUE(test::MakeDenseScaleClip(*clip, {test::ScaleTrack{"", 1.0f, 2.0f}}, 1.0f, 2));
    const PlayableEvalClipBinding entry{clip.object, 3, nullptr};
    PlayableEvalConstant constant;
    constant.clipBindings = &entry;
    constant.clipBindingCount = 1;

    AnimationClipPlayable playable;
    EXPECT_EQ(playable.GetTraversalMode(), 1);
    playable.m_BindingsDirty = true;
    playable.AllocateBindings(constant);
    EXPECT_FALSE(playable.m_BindingsAllocated) << "no clip";
    EXPECT_TRUE(playable.m_BindingsDirty) << "no clip";

    playable.SetClip(clip.object);
    playable.AllocateBindings(constant);
    EXPECT_TRUE(playable.m_BindingsAllocated);
    EXPECT_FALSE(playable.m_BindingsDirty);
    ASSERT_NE(playable.m_Memory.clipOutput, nullptr);
    kinetra::ClipOutput* output = playable.m_Memory.clipOutput;

    playable.m_BindingsDirty = true;
    playable.AllocateBindings(constant);
    EXPECT_TRUE(playable.m_BindingsDirty) << "already bound";
    EXPECT_EQ(playable.m_Memory.clipOutput, output) << "already bound";
    playable.DeallocateBindings();
    EXPECT_FALSE(playable.m_BindingsAllocated);
    EXPECT_EQ(playable.m_Memory.clipOutput, nullptr);
}

// The root-motion and human passes read the curve a value index names without a check: a clip whose index
// names a curve its output lacks (damaged data) binds as a clip without data, with one error.
TEST(AnimationClipPlayable, AClipWhoseValueIndexNamesAMissingCurveBindsWithoutData)
{
    const struct
    {
        int32_t rootX; // index of RootT.x; the clip has 4 curves
        bool binds;
    } cases[] = {{-1, true}, {3, true}, {4, false}, {1000, false}, {-2, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rootX);
        GenericRootMotionFixture f;
        ASSERT_TRUE(f.Make(false));
        ASSERT_EQ(kinetra::ClipCurveCount(*f.clip->m_MuscleClip), 4u);
        f.playable->DeallocateBindings();
        f.clip->m_MuscleClip->m_IndexArray[7] = c.rootX;
        LogCapture log;
        // The clip set is scanned from the damaged data, as after a load: its scan stays quiet and the bind
        // still refuses the clip.
        DestroyClipSetBindings(f.bindings, f.allocator);
        f.bindings = BuildClipSetBindingsFromClips(&f.clip.object, 1, f.allocator);
        ASSERT_NE(f.bindings, nullptr);
        EXPECT_EQ(f.bindings->animationSet->clips[0].sampleable, c.binds);
        f.entry.setClip = &f.bindings->animationSet->clips[0];
        f.playable->AllocateBindings(f.constant);
        EXPECT_EQ(f.playable->m_Memory.clipConstant != nullptr, c.binds);
        EXPECT_EQ(log.Count("The animation clip is invalid and plays without data: its value index names a curve the clip does not have."),
            c.binds ? 0u : 1u);
        const PlayableEvalInput input = f.Input(false);
        PlayableEvalOutput output{f.workspace, false};
        f.playable->ProcessRootMotion(f.constant, input, output);
        f.playable->ProcessAnimation(f.constant, input, output);
    }
}

// A loop-pose clip closes its loop by the rotation from its stop to its start with the vector part scaled by
// the cycle's position: half-way through a quarter turn the closing rotation, a turn back of 2 atan(1/2) =
// 53.13 degrees, takes the sampled 45 degrees to -8.13. The root pass adjusts the root rotation alone, the
// animation pass every written value; both follow the same rule.
TEST(AnimationClipPlayable, LoopPoseClosesRotationsByTheWeightedStopToStartRotation)
{
    namespace test = orvix::animation::test;
    kinetra::memory::KinetraAllocator allocator(kMemAnimation);
    const float s = std::sqrt(0.5f);
    test::ScaleTrack turn{"", 0.0f, 0.0f};
    turn.attribute = kBindTransformRotation;
    turn.fromLanes = {0.0f, 0.0f, 0.0f, 1.0f};
    turn.toLanes = {0.0f, s, 0.0f, s};
    OwnedObject<AnimationClip> clip;
    ASSERT_TRUE(test::MakeDenseScaleClip(*clip, {turn}, 1.0f, 11, true));
    clip->m_MuscleClip->m_LoopBlend = true;
    AnimationClip* clips[] = {clip.object};
    ClipSetBindings* bindings = BuildClipSetBindingsFromClips(clips, 1, allocator);
    ASSERT_NE(bindings, nullptr);
    kinetra::ValueArrayConstant* layout = kinetra::CreateValueArrayConstant(kinetra::kQuaternionType, 1, allocator);
    kinetra::ValueArray* defaults = kinetra::CreateValueArray(layout, allocator);
    const PlayableEvalClipBinding entry{clip.object, 4, &bindings->animationSet->clips[0]};
    PlayableEvalConstant constant;
    constant.valueLayout = layout;
    constant.bindingLayout = layout;
    constant.defaultValues = defaults;
    constant.clipBindings = &entry;
    constant.clipBindingCount = 1;
    constant.rootRotationIndex = 0;
    constant.hasRootValues = true;

    const float expected = std::sin(3.14159265f / 8.0f - std::atan(0.5f));
    for (const bool rootPass : {true, false})
    {
        SCOPED_TRACE(rootPass);
        std::unique_ptr<AnimationClipPlayable> playable(new AnimationClipPlayable());
        playable->SetClip(clip.object);
        playable->AllocateBindings(constant);
        ASSERT_NE(playable->m_Memory.clipConstant, nullptr);
        playable->SetTime(0.5);
        AnimationWorkspace* w = kinetra::CreateAnimationNodeOutput(layout, false, false, true, allocator);
        ASSERT_NE(w, nullptr);
        PlayableEvalInput input;
        PlayableEvalOutput output{w, false};
        if (rootPass)
            playable->ProcessRootMotion(constant, input, output);
        else
        {
            playable->SampleClips();
            playable->ProcessAnimation(constant, input, output);
        }
        const kinetra::float4 q = w->values->m_QuaternionValues[0];
        EXPECT_EQ(w->mask->m_QuaternionValues[0], 1);
        EXPECT_NEAR(q.y, expected, 1e-4f);
        EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-5f);
        playable->DeallocateBindings();
        kinetra::DestroyAnimationNodeOutput(w, allocator);
    }
    kinetra::DestroyValueArray(defaults, allocator);
    kinetra::DestroyValueArrayConstant(layout, allocator);
    DestroyClipSetBindings(bindings, allocator);
}

// An additive input takes a plain clip's values less its reference pose, a non-additive one the values as
// sampled: the additive adjustment runs though the clip neither closes a loop nor carries root motion.
TEST(AnimationClipPlayable, AdditiveValuePassSubtractsTheReferenceFromAPlainClip)
{
    namespace test = orvix::animation::test;
    kinetra::memory::KinetraAllocator allocator(kMemAnimation);
    test::ScaleTrack move{"", 1.0f, 3.0f};
    move.attribute = kBindTransformPosition;
    OwnedObject<AnimationClip> clip;
    ASSERT_TRUE(test::MakeDenseScaleClip(*clip, {move}, 1.0f, 11, false));
    ASSERT_FALSE(clip->m_MuscleClip->m_LoopTime && clip->m_MuscleClip->m_LoopBlend);
    AnimationClip* clips[] = {clip.object};
    ClipSetBindings* bindings = BuildClipSetBindingsFromClips(clips, 1, allocator);
    ASSERT_NE(bindings, nullptr);
    kinetra::ValueArrayConstant* layout = kinetra::CreateValueArrayConstant(kinetra::kPositionType, 1, allocator);
    kinetra::ValueArray* defaults = kinetra::CreateValueArray(layout, allocator);
    const PlayableEvalClipBinding entry{clip.object, 4, &bindings->animationSet->clips[0]};
    PlayableEvalConstant constant;
    constant.valueLayout = layout;
    constant.bindingLayout = layout;
    constant.defaultValues = defaults;
    constant.clipBindings = &entry;
    constant.clipBindingCount = 1;

    auto evaluate = [&](double time, bool additive) {
        std::unique_ptr<AnimationClipPlayable> playable(new AnimationClipPlayable());
        playable->SetClip(clip.object);
        playable->AllocateBindings(constant);
        EXPECT_NE(playable->m_Memory.clipConstant, nullptr);
        playable->SetTime(time);
        AnimationWorkspace* w = kinetra::CreateAnimationNodeOutput(layout, false, false, true, allocator);
        PlayableEvalInput input;
        input.additive = additive;
        PlayableEvalOutput output{w, false};
        playable->SampleClips();
        playable->ProcessAnimation(constant, input, output);
        const float x = w->values->m_PositionValues[0].x;
        EXPECT_EQ(w->mask->m_PositionValues[0], 1);
        playable->DeallocateBindings();
        kinetra::DestroyAnimationNodeOutput(w, allocator);
        return x;
    };
    EXPECT_NEAR(evaluate(0.5, false), 2.0f, 1e-5f);
    EXPECT_NEAR(evaluate(0.5, true), 1.0f, 1e-5f) << "less the clip's start";
    EXPECT_NEAR(evaluate(0.0, true), 0.0f, 1e-5f);

    kinetra::DestroyValueArray(defaults, allocator);
    kinetra::DestroyValueArrayConstant(layout, allocator);
    DestroyClipSetBindings(bindings, allocator);
}

// A looping clip at a negative time plays the matching point of its cycle, and exactly on a cycle boundary
// below 0 the end of the cycle.
TEST(AnimationClipPlayable, ALoopingClipAtANegativeTimeSamplesWithinItsCycle)
{
    GenericRootMotionFixture f;
    ASSERT_TRUE(f.Make(true));
    f.clip->m_MuscleClip->m_LoopBlend = false;
    const struct
    {
        double time;
        float fraction;
    } cases[] = {{-0.25, 0.75f}, {-1.0, 1.0f}, {1.0, 0.0f}, {0.5, 0.5f}};
    for (const auto& c : cases)
    {
        f.playable->SetTime(c.time);
        PlayableEvalOutput output{f.workspace, false};
        f.playable->ProcessRootMotion(f.constant, f.Input(false), output);
        EXPECT_NEAR(f.playable->m_CycleFraction, c.fraction, 1e-6f) << "time " << c.time;
    }
}

// The root-motion node leaves the record's motion to the Animator's transform: its global transform below the
// avatar root, composed as the skeleton composes it, becomes the motion's inverse times the old one, and no
// other node's values change. The chain scales unevenly and turns, so a chain composed in another order puts
// the node elsewhere.
TEST(AnimationClipPlayable, TheRootMotionNodeIsReExpressedInTheSkeletonsComposition)
{
    kinetra::memory::KinetraAllocator allocator(kMemAnimation);
    constexpr uint32_t kNodes = 5; // the root, Body, Spine, Chest, Hips: one chain
    kinetra::Skeleton* skeleton = kinetra::NewSkeleton(kNodes, 0, allocator);
    kinetra::SkeletonPose* avatarPose = kinetra::NewPose(kNodes, allocator);
    ASSERT_TRUE(skeleton && avatarPose);
    const char* const paths[kNodes] = {"", "Body", "Body/Spine", "Body/Spine/Chest", "Body/Spine/Chest/Hips"};
    for (uint32_t n = 0; n < kNodes; ++n)
    {
        skeleton->m_Node[n].m_ParentId = int32_t(n) - 1;
        skeleton->m_ID[n] = n == 0 ? 0 : kinetra::ComputeNameKey(paths[n]);
    }
    constexpr int32_t kHips = 4;
    kinetra::AvatarConstant* avatar = kinetra::CreateAvatarConstant(skeleton, avatarPose, avatarPose, nullptr, nullptr, kHips, kinetra::xform(), allocator);
    ASSERT_NE(avatar, nullptr);

    // Nodes 1 to 4 animate position, rotation and scale; value n - 1 of each kind is node n's.
    kinetra::ValueArrayConstant* layout = kinetra::CreateValueArrayConstant(kinetra::kLastType, 12, allocator);
    const kinetra::ValueType kinds[] = {kinetra::kPositionType, kinetra::kQuaternionType, kinetra::kScaleType};
    for (uint32_t k = 0; k < 3; ++k)
        for (uint32_t i = 0; i < 4; ++i)
            layout->m_ValueArray[k * 4 + i] = kinetra::ValueConstant{k * 4 + i + 1, kinds[k], i};
    int32_t nodeValues[kNodes * 3];
    for (uint32_t n = 0; n < kNodes; ++n)
        for (uint32_t k = 0; k < 3; ++k)
            nodeValues[n * 3 + k] = int32_t(n) - 1;
    PlayableEvalConstant constant;
    constant.valueLayout = layout;
    constant.avatar = avatar;
    constant.nodeValueIndices = nodeValues;
    constant.hasGenericRootMotion = true;

    auto turn = [](float x, float y, float z, float degrees) {
        const float h = degrees * 3.14159265f / 360.0f, s = std::sin(h);
        return kinetra::float4{x * s, y * s, z * s, std::cos(h)};
    };
    const kinetra::xform locals[4] = {
        {kinetra::float3{0.5f, 0.0f, 0.0f, 0.0f}, turn(0, 0, 1, 20), kinetra::float3{2.0f, 1.0f, 1.0f, 1.0f}},
        {kinetra::float3{0.0f, 1.0f, 0.0f, 0.0f}, turn(0, 0, 1, 90), kinetra::float3{1.0f, 1.0f, 1.0f, 1.0f}},
        {kinetra::float3{1.0f, 0.0f, 0.5f, 0.0f}, turn(1, 0, 0, 30), kinetra::float3{1.0f, 3.0f, 1.0f, 1.0f}},
        {kinetra::float3{0.2f, 0.4f, 0.1f, 0.0f}, turn(0, 1, 0, 50), kinetra::float3{1.0f, 1.0f, 1.0f, 1.0f}},
    };
    kinetra::ValueArray* values = kinetra::CreateValueArray(layout, allocator);
    ASSERT_NE(values, nullptr);
    for (uint32_t i = 0; i < 4; ++i)
    {
        values->m_PositionValues[i] = locals[i].t;
        values->m_QuaternionValues[i] = locals[i].q;
        values->m_ScaleValues[i] = locals[i].s;
    }
    auto hipsGlobal = [&](const kinetra::ValueArray& v) {
        kinetra::SkeletonPose* local = kinetra::NewPose(kNodes, allocator);
        kinetra::SkeletonPose* global = kinetra::NewPose(kNodes, allocator);
        for (uint32_t n = 1; n < kNodes; ++n)
            local->m_X[n] = kinetra::xform{v.m_PositionValues[n - 1], v.m_QuaternionValues[n - 1], v.m_ScaleValues[n - 1]};
        kinetra::PoseToGlobal(*skeleton, *local, *global);
        const kinetra::xform x = global->m_X[kHips];
        kinetra::FreePose(global, allocator);
        kinetra::FreePose(local, allocator);
        return x;
    };
    const kinetra::xform motion{kinetra::float3{1.0f, 0.5f, -2.0f, 0.0f}, turn(0, 1, 0, 40), kinetra::float3{1.0f, 1.0f, 1.0f, 1.0f}};
    const kinetra::xform expected = kinetra::XformInvMul(motion, hipsGlobal(*values));

    RemoveRootMotionFromNode(constant, kHips, motion, *values, allocator);

    const kinetra::xform moved = hipsGlobal(*values);
    const float got[] = {moved.t.x, moved.t.y, moved.t.z, moved.q.x, moved.q.y, moved.q.z, moved.q.w};
    const float want[] = {expected.t.x, expected.t.y, expected.t.z, expected.q.x, expected.q.y, expected.q.z, expected.q.w};
    for (int i = 0; i < 7; ++i)
        EXPECT_NEAR(got[i], want[i], 1e-4f) << "lane " << i;
    for (uint32_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(values->m_PositionValues[i].x, locals[i].t.x) << "ancestor " << i + 1;
        EXPECT_EQ(values->m_QuaternionValues[i].w, locals[i].q.w) << "ancestor " << i + 1;
        EXPECT_EQ(values->m_ScaleValues[i].y, locals[i].s.y) << "ancestor " << i + 1;
    }
    kinetra::DestroyValueArray(values, allocator);
    kinetra::DestroyValueArrayConstant(layout, allocator);
    kinetra::DestroyAvatarConstant(avatar, allocator);
    kinetra::FreePose(avatarPose, allocator);
    kinetra::FreeSkeleton(skeleton, allocator);
}
