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
    // Declared first because members are initialised in this order and the layout on the next line
    // already allocates from it. It is also destroyed last, after the destructor's body has
    // returned everything to it.
    hmemory::KinetraAllocator allocator{kMemAnimation};
    kinetra::ValueArrayConstant* layout = kinetra::CreateValueArrayConstant(kinetra::kLastType, 1, allocator);
    kinetra::ValueArray* defaults = nullptr;
    // The constant holds the address of this member, so a copied evaluation would still point into
    // the original. The tests create it in place and do not copy it.
    PlayableEvalClipBinding binding;
    PlayableEvalConstant constant;
    PlayableEvalInput input;
    std::vector<AnimationWorkspace*> workspaces;

    explicit HumanEvaluation(AnimationClip* clip = nullptr)
    {
        // The value's type has to be in the layout before the defaults are created from it on the
        // next line.
        layout->m_ValueArray[0] = kinetra::ValueConstant{1, kinetra::kFloatType, 0};
        defaults = kinetra::CreateValueArray(layout, allocator);
        binding.clip = clip;
        constant.valueLayout = layout;
        constant.defaultValues = defaults;
        constant.bindingLayout = layout;
        constant.clipBindings = &binding;
        // Without a clip the count is 0 although clipBindings still points at the member. The
        // layer tests use this form, since their inputs are not clips.
        constant.clipBindingCount = clip ? 1 : 0;
        constant.isHumanoid = true;
    }
    // Releases in the reverse order of creation: workspaces, then the defaults, then the layout
    // both were created from.
    ~HumanEvaluation()
    {
        for (AnimationWorkspace* w : workspaces)
            kinetra::DestroyAnimationNodeOutput(w, allocator);
        kinetra::DestroyValueArray(defaults, allocator);
        kinetra::DestroyValueArrayConstant(layout, allocator);
    }
    // Each call creates another workspace, owned by this object. The vector stores pointers, so a
    // reference returned earlier stays valid when the vector grows. The value mask starts cleared,
    // so no value counts as written before a pass runs.
    AnimationWorkspace& Workspace()
    {
        workspaces.push_back(kinetra::CreateAnimationNodeOutput(layout, false, true, false, allocator));
        kinetra::FillValueArrayMask(*workspaces.back()->mask, 0);
        return *workspaces.back();
    }
};

// Curves 0-2 drive the root's position (1, 1, 1 unless given), curve 3 the first body muscle (0.5).
bool MakeHumanClip(AnimationClip& clip, bool referencePose, float rootFrom = 1.0f, float rootTo = 1.0f, bool loop = false)
{
    using orvix::animation::test::ScaleTrack;
    // The first track is a transform scale and takes three curves; the second has another type id
    // and takes one, which gives curves 0 to 3. With two frames over one second, values run
    // linearly from the first sample to the last.
    if (!orvix::animation::test::MakeDenseScaleClip(clip, {ScaleTrack{"", rootFrom, rootTo}, ScaleTrack{"m", 0.5f, 0.5f, 95, 7}}, 1.0f, 2, loop))
        return false;
    kinetra::ClipMuscleConstant& c = *clip.m_MuscleClip;
    // These entries redirect the scale track's curves to the root's position and the fourth curve
    // to the muscle. They hold curve numbers, so they must follow the track order above.
    c.m_IndexArray[7] = 0;
    c.m_IndexArray[8] = 1;
    c.m_IndexArray[9] = 2;
    c.m_IndexArray[42] = 3;
    if (referencePose)
    {
        // One reference value per curve, in curve order. The root's 0 and the muscle's 0.2 differ
        // from the clip's start values 1 and 0.5, so a test can tell which of the two was
        // subtracted.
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

// Writes one value into every part of both human poses the layer tests read.
class HumanValuePlayable : public AnimationPlayable
{
public:
    explicit HumanValuePlayable(float value) : m_Value(value) {}
    void ProcessAnimation(const PlayableEvalConstant&, const PlayableEvalInput&, PlayableEvalOutput& output) override
    {
        // Either pose may be null and is then skipped. One muscle of the body and one of each hand
        // are written, which is what the layer tests look at.
        for (kinetra::HumanPose* pose : {output.workspace->humanPose, output.workspace->secondHumanPose})
            if (pose)
            {
                pose->m_DoFArray[0] = m_Value;
                pose->m_LeftHandPose.m_DoFArray[0] = m_Value;
                pose->m_RightHandPose.m_DoFArray[0] = m_Value;
            }
        output.workspace->humanPoseValid = true;
    }
    float m_Value;
};

// Compares x, y and z within 1e-5 and ignores the fourth lane, which carries no position.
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
    // Needs a constant that already lists the clip's binding, and has to run before either pass.
    clip.AllocateBindings(e.constant);

    AnimationWorkspace& motion = e.Workspace();
    PlayableEvalOutput motionOutput{&motion, false};
    clip.ProcessRootMotion(e.constant, e.input, motionOutput);
    // A copy, taken as the expected value: where the root stands relative to the clip's motion.
    const kinetra::xform rootInMotion = motion.rootMotion->m_RootInMotionX;
    // The clip's root is at (1, 1, 1), and the height is expected to remain in the pose. If it
    // were near 0, a root that was never written would pass the checks below.
    ASSERT_GT(rootInMotion.t.y, 0.5f) << "the fixture's root must stand off its motion";

    // The mixers hand each input a workspace whose record was never written.
    AnimationWorkspace& fresh = e.Workspace();
    PlayableEvalOutput output{&fresh, false};
    // No root motion pass has run on this workspace. The clip has to work out its motion itself,
    // or the pose would be placed against an unwritten record.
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
        // Worked through: the override keeps 0.5; with reference values 0.5 - 0.2 = 0.3; from the
        // start values 0.5 - 0.5 = 0.
        float muscle;
        float rootX;
    };
    // An additive layer's record keeps the frame its motion gave the pose: the clip's root (1, 1, 1) less
    // the reference's (the reference values' 0, else the start values' 1) is what remains.
    const Case cases[] = {
        {"override", false, true, 0.5f, 0.0f}, // the motion carries the horizontal part
        {"additive with reference values", true, true, 0.3f, 1.0f},
        {"additive from start values", true, false, 0.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        OwnedObject<AnimationClip> asset;
        ASSERT_TRUE(MakeHumanClip(*asset, c.referencePose));
        AnimationClipPlayable clip;
        clip.SetClip(asset.object);
        HumanEvaluation e(asset.object);
        // Set before both passes, as the root motion pass also depends on it: the frame it records
        // is the one the pose is placed in.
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
        // An additive root is checked on all three axes. The override is checked on x alone,
        // because its height stays in the pose and its axes differ.
        if (c.additive)
            ExpectNear3(w.humanPose->m_RootX.t, kinetra::float3{c.rootX, c.rootX, c.rootX, 0.0f}, c.name);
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

TEST(HumanoidPass, LayersBlendOnlyTheHandsTheHumanHasAndTheSecondPoseWithTheRoot)
{
    struct Case
    {
        const char* name;
        bool leftHand, rightHand, rootBit;
        // The upper layer writes 3 and the lower 1, both at full weight, so 3 is expected wherever
        // the upper layer counts. A 1 would mean that the lower layer showed through.
        float body, left, right, second;
    };
    // 0: the neutral pose the pass's clear leaves where no layer writes (the output held -1 before the pass).
    const Case cases[] = {
        {"no hands", false, false, true, 3.0f, 0.0f, 0.0f, 3.0f},
        {"left hand", true, false, true, 3.0f, 3.0f, 0.0f, 3.0f},
        {"both hands", true, true, true, 3.0f, 3.0f, 3.0f, 3.0f},
        {"mask without the root", true, true, false, 3.0f, 3.0f, 3.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        kinetra::Human human;
        human.m_HasLeftHand = c.leftHand;
        human.m_HasRightHand = c.rightHand;
        kinetra::AvatarConstant avatar;
        // The avatar refers to the local human, which has to stay alive until the passes are done.
        avatar.m_Human.Set(&human);
        HumanEvaluation e;
        e.constant.avatar = &avatar;

        HumanValuePlayable lower(1.0f), upper(3.0f);
        AnimationLayerMixerPlayable layers;
        ASSERT_TRUE(PlayableConnect(&lower, &layers, -1, -1));
        ASSERT_TRUE(PlayableConnect(&upper, &layers, -1, -1));
        layers.SetInputWeight(0, 1.0f);
        layers.SetInputWeight(1, 1.0f);
        HumanMask mask = kinetra::FullHumanPoseMask();
        kinetra::SetHumanPoseMaskBit(mask, kinetra::human::kMaskRootBit, c.rootBit);
        layers.SetLayerMask(1, mask, nullptr, 0);
        // With the root bit off, the lower layer needs the mask too. Otherwise it would still
        // write its 1 into the second pose, where the case expects 0.
        if (!c.rootBit)
            layers.SetLayerMask(0, mask, nullptr, 0);
        layers.AllocateBindings(e.constant);

        AnimationWorkspace& w = e.Workspace();
        // A value that neither a layer nor the neutral pose produces, so an expected 0 shows that
        // the pass cleared the part and did not just leave it.
        for (kinetra::HumanPose* pose : {w.humanPose, w.secondHumanPose})
            pose->m_DoFArray[0] = pose->m_LeftHandPose.m_DoFArray[0] = pose->m_RightHandPose.m_DoFArray[0] = -1.0f;
        PlayableEvalOutput output{&w, false};
        layers.ProcessAnimation(e.constant, e.input, output);
        EXPECT_EQ(w.humanPose->m_DoFArray[0], c.body) << c.name;
        EXPECT_EQ(w.humanPose->m_LeftHandPose.m_DoFArray[0], c.left) << c.name;
        EXPECT_EQ(w.humanPose->m_RightHandPose.m_DoFArray[0], c.right) << c.name;
        EXPECT_EQ(w.secondHumanPose->m_DoFArray[0], c.second) << c.name;
        layers.DeallocateBindings();
        // Disconnects the inputs while all three local playables still exist, before the next case
        // builds new ones.
        PlayableDisconnectAllInputs(layers);
    }
}

TEST(HumanoidPass, SingleLayerKeepsBothHumanPosesInItsWorkspace)
{
    kinetra::Human human;
    kinetra::AvatarConstant avatar;
    avatar.m_Human.Set(&human);
    HumanEvaluation e;
    e.constant.avatar = &avatar;
    HumanValuePlayable only(2.0f);
    AnimationLayerMixerPlayable layers;
    ASSERT_TRUE(PlayableConnect(&only, &layers, -1, -1));
    layers.AllocateBindings(e.constant);
    AnimationWorkspace& w = e.Workspace();
    PlayableEvalOutput output{&w, false};
    layers.ProcessAnimation(e.constant, e.input, output);
    // Looks at the workspace the mixer keeps for layer 0, not at the output. It is read before
    // DeallocateBindings, while the bindings are still in place.
    const AnimationWorkspace* kept = layers.GetLayerWorkspace(0);
    ASSERT_TRUE(kept && kept->secondHumanPose);
    EXPECT_EQ(kept->humanPose->m_DoFArray[0], 2.0f);
    EXPECT_EQ(kept->secondHumanPose->m_DoFArray[0], 2.0f);
    layers.DeallocateBindings();
    PlayableDisconnectAllInputs(layers);
}

TEST(HumanoidPass, ClipMotionFollowsTheCycleAndExtraFlags)
{
    struct Case
    {
        bool cycleFlag, extraFlag;
        // At 2.5 s the clip is halfway through its third cycle, so x = 1 + 0.5 = 1.5. A cycle
        // covers 2 - 1 = 1, so two passed cycles add 2 and give 3.5. Measured from the start, 1
        // comes off each: 0.5 and 2.5, with the start itself at 0.
        float motionX, startX;
    };
    // The root walks x = 1 .. 2 each cycle; at 2.5 s two whole cycles have passed.
    const Case cases[] = {
        {false, false, 1.5f, 1.0f},
        {true, false, 3.5f, 1.0f}, // the cycles passed are added
        {false, true, 0.5f, 0.0f}, // measured from the clip's start
        {true, true, 2.5f, 0.0f},
    };
    for (const Case& c : cases)
    {
        OwnedObject<AnimationClip> asset;
        // Looping has to be on for a time beyond the clip's one second to count as further cycles.
        ASSERT_TRUE(MakeHumanClip(*asset, false, 1.0f, 2.0f, true));
        AnimationClipPlayable clip;
        clip.SetClip(asset.object);
        clip.m_SampleExtraFlag = c.extraFlag;
        HumanEvaluation e(asset.object);
        // Both flags are set before the bindings are allocated and the time is chosen, so the
        // whole evaluation runs under them.
        e.constant.allInputsFlag = c.cycleFlag;
        clip.AllocateBindings(e.constant);
        clip.SetTime(2.5);
        AnimationWorkspace& w = e.Workspace();
        PlayableEvalOutput output{&w, false};
        clip.ProcessRootMotion(e.constant, e.input, output);
        EXPECT_NEAR(w.rootMotion->m_MotionX.t.x, c.motionX, 1e-4f) << c.cycleFlag << c.extraFlag;
        EXPECT_NEAR(w.rootMotion->m_MotionStartX.t.x, c.startX, 1e-4f) << c.cycleFlag << c.extraFlag;
        clip.DeallocateBindings();
    }
}
