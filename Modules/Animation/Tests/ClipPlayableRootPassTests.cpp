#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "Modules/Animation/AnimationClip.h"
#include "Modules/Animation/AnimationClipPlayable.h"
#include "Modules/Animation/AnimationSet.h"
#include "Modules/Animation/ClipSetBindings.h"
#include "Modules/Animation/Kinetra/ValueArrayOps.h"
#include "Modules/Animation/Tests/AnimationTestSupport.h"
#include "Modules/Animation/Tests/DenseClipSupport.h"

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
