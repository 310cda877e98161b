// The humanoid side of the clip playable's and the layer mixer's animation passes: the pose a clip leaves
// in a workspace it did not compute the motion in, additive clips, and how layers blend human poses.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Modules/Animation/AnimationClip.h"
#include "Modules/Animation/AnimationClipPlayable.h"
#include "Modules/Animation/AnimationMixerPlayable.h"
#include "Modules/Animation/Kinetra/ValueArrayOps.h"
#include "Modules/Animation/Tests/AnimationTestSupport.h"
#include "Modules/Animation/Tests/DenseClipSupport.h"

namespace
{
namespace hmemory = kinetra::memory;

// A humanoid constant over one float value; workspaces with a root motion record and both human poses.
struct HumanEvaluation
{
    hmemory::KinetraAllocator allocator{kMemAnimation};
    kinetra::ValueArrayConstant* layout = kinetra::CreateValueArrayConstant(kinetra::kLastType, 1, allocator);
    kinetra::ValueArray* defaults = nullptr;
    PlayableEvalClipBinding binding;
    PlayableEvalConstant constant;
    PlayableEvalInput input;
    std::vector<AnimationWorkspace*> workspaces;

    explicit HumanEvaluation(AnimationClip* clip = nullptr)
    {
        layout->m_ValueArray[0] = kinetra::ValueConstant{1, kinetra::kFloatType, 0};
        defaults = kinetra::CreateValueArray(layout, allocator);
        binding.clip = clip;
        constant.valueLayout = layout;
        constant.defaultValues = defaults;
        constant.bindingLayout = layout;
        constant.clipBindings = &binding;
        constant.clipBindingCount = clip ? 1 : 0;
        constant.isHumanoid = true;
    }
    ~HumanEvaluation()
    {
        for (AnimationWorkspace* w : workspaces)
            DestroyWorkspace(w, allocator);
        kinetra::DestroyValueArray(defaults, allocator);
        kinetra::DestroyValueArrayConstant(layout, allocator);
    }
    AnimationWorkspace& Workspace()
    {
        workspaces.push_back(CreateWorkspace(layout, false, true, false, allocator));
        kinetra::FillValueArrayMask(*workspaces.back()->mask, 0);
        return *workspaces.back();
    }
};

// Curves 0-2 drive the root's position (1, 1, 1), curve 3 the first body muscle (0.5).
bool MakeHumanClip(AnimationClip& clip, bool referencePose)
{
    using orvix::animation::test::ScaleTrack;
    if (!orvix::animation::test::MakeDenseScaleClip(clip, {ScaleTrack{"", 1.0f, 1.0f}, ScaleTrack{"m", 0.5f, 0.5f, 95, 7}}, 1.0f, 2))
        return false;
    kinetra::ClipMuscleConstant& c = *clip.m_MuscleClip;
    c.m_IndexArray[7] = 0;
    c.m_IndexArray[8] = 1;
    c.m_IndexArray[9] = 2;
    c.m_IndexArray[42] = 3;
    if (referencePose)
    {
        float* reference = clip.GetClipAllocator().ConstructArray<float>(4);
        if (!reference)
            return false;
        reference[0] = reference[1] = reference[2] = 0.0f;
        reference[3] = 0.2f;
        c.m_ValueArrayReferencePose.Set(reference);
        c.m_ValueArrayReferencePoseCount = 4;
    }
    return true;
}

void ExpectNear3(const kinetra::float3& a, const kinetra::float3& b, const char* what)
{
    EXPECT_NEAR(a.x, b.x, 1e-5f) << what;
    EXPECT_NEAR(a.y, b.y, 1e-5f) << what;
    EXPECT_NEAR(a.z, b.z, 1e-5f) << what;
}
} // namespace

TEST(HumanoidPass, ClipPoseStandsOnItsOwnMotionInAFreshWorkspace)
{
    OwnedObject<AnimationClip> asset;
    ASSERT_TRUE(MakeHumanClip(*asset, false));
    AnimationClipPlayable clip;
    clip.SetClip(asset.object);
    HumanEvaluation e(asset.object);
    clip.AllocateBindings(e.constant);

    AnimationWorkspace& motion = e.Workspace();
    PlayableEvalOutput motionOutput{&motion, false};
    clip.ProcessRootMotion(e.constant, e.input, motionOutput);
    const kinetra::xform rootInMotion = motion.rootMotion->m_RootInMotionX;
    ASSERT_GT(rootInMotion.t.y, 0.5f) << "the fixture's root must stand off its motion";

    // The mixers hand each input a workspace whose record was never written.
    AnimationWorkspace& fresh = e.Workspace();
    PlayableEvalOutput output{&fresh, false};
    clip.ProcessAnimation(e.constant, e.input, output);
    ExpectNear3(fresh.humanPose->m_RootX.t, rootInMotion.t, "root");
    ExpectNear3(fresh.secondHumanPose->m_RootX.t, rootInMotion.t, "second pose root");
    EXPECT_NEAR(fresh.humanPose->m_DoFArray[0], 0.5f, 1e-6f);
    clip.DeallocateBindings();
}

TEST(HumanoidPass, AdditiveClipSubtractsItsReferencePose)
{
    struct Case
    {
        const char* name;
        bool additive;
        bool referencePose;
        float muscle;
        float rootX;
    };
    // An additive layer's record is reset, so its pose stands on the identity and the reference's root
    // (the reference values, else the start values) is what is subtracted.
    const Case cases[] = {
        {"override", false, true, 0.5f, 0.0f}, // the motion carries the horizontal part
        {"additive with reference values", true, true, 0.3f, 0.0f},
        {"additive from start values", true, false, 0.0f, -1.0f},
    };
    for (const Case& c : cases)
    {
        OwnedObject<AnimationClip> asset;
        ASSERT_TRUE(MakeHumanClip(*asset, c.referencePose));
        AnimationClipPlayable clip;
        clip.SetClip(asset.object);
        HumanEvaluation e(asset.object);
        e.input.additive = c.additive;
        clip.AllocateBindings(e.constant);
        AnimationWorkspace& w = e.Workspace();
        PlayableEvalOutput output{&w, false};
        clip.ProcessRootMotion(e.constant, e.input, output);
        // A goal the clip does not drive still sits on the root; an additive pose leaves every goal at rest.
        w.humanPose->m_GoalArray[2].m_X.t = kinetra::float3{5.0f, 0.0f, 0.0f, 0.0f};
        clip.ProcessAnimation(e.constant, e.input, output);
        EXPECT_NEAR(w.humanPose->m_DoFArray[0], c.muscle, 1e-5f) << c.name;
        EXPECT_NEAR(w.humanPose->m_RootX.t.x, c.rootX, 1e-5f) << c.name;
        if (c.additive)
            for (const kinetra::HumanGoal& goal : w.humanPose->m_GoalArray)
            {
                ExpectNear3(goal.m_X.t, kinetra::float3{}, c.name);
                EXPECT_EQ(goal.m_X.q.w, 1.0f) << c.name;
            }
        EXPECT_EQ(w.secondHumanPose->m_DoFArray[0], w.humanPose->m_DoFArray[0]) << c.name;
        clip.DeallocateBindings();
    }
}
