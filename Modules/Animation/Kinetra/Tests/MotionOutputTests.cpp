/*
 * Tests two layers: the arithmetic on motion records, and the creation and release of the avatar
 * records that carry them. The first group feeds records from Sample through reset, copy, add,
 * blend and normalize, with flags and FeetMask choosing which fields take part. The second group
 * runs on the KinetraAvatarRuntime fixture, whose counting heap must be back at zero after each
 * test. Records made there have to be destroyed with that same heap.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "Modules/Animation/Kinetra/AvatarRuntime.h"
#include "Modules/Animation/Kinetra/HumanPoseOps.h"
#include "Modules/Animation/Kinetra/MotionOutput.h"
#include "Modules/Animation/Kinetra/Tests/KinetraTestRecords.h"

using namespace kinetra;
using namespace kinetra::test;

namespace
{
// The root bit is set in each mask made here, so only the feet vary. The right foot's goal bit
// directly follows the left's.
HumanPoseMask FeetMask(bool left, bool right)
{
    HumanPoseMask m;
    SetHumanPoseMaskBit(m, human::kMaskRootBit, true);
    SetHumanPoseMaskBit(m, human::kMaskFirstGoalBit, left);
    SetHumanPoseMaskBit(m, human::kMaskFirstGoalBit + 1, right);
    return m;
}

// Each field set here grows with k, so one number read back tells which record it came from or how
// two were mixed. The rotation turns about y and is normalized, so it isn't linear in k.
MotionOutput Sample(float k)
{
    MotionOutput o;
    o.m_Velocity = float3{k, 2 * k, 3 * k, 0};
    o.m_MotionX.t = float3{k, 0, 0, 0};
    o.m_MotionX.q = QuatNormalize(float4{0.0f, k, 0.0f, 1.0f});
    o.m_LeftFootX.t = float3{0, k, 0, 0};
    o.m_LeftFootSpeedT = k;
    o.m_RightFootSpeedQ = k;
    o.m_FeetPivotFactor = k;
    o.m_GravityWeight = k;
    return o;
}

TEST(KinetraMotionOutput, AddAlignsRotationsAndNormalizeFills)
{
    const float4 q = QuatNormalize(float4{0.2f, 0.3f, 0.1f, 0.9f});
    MotionOutput a, b, acc;
    a.m_MotionX.q = q;
    // q and -q are the same rotation. Added without aligning signs, the two halves would cancel to
    // zero and leave nothing to normalize.
    b.m_MotionX.q = Negate(q);
    ResetMotionOutputAllZero(acc);
    // The sum starts from a zero rotation, not the identity, which would otherwise pull every
    // weighted result towards it. Scale still starts at 1.
    EXPECT_FLOAT_EQ(acc.m_MotionX.q.w, 0.0f);
    EXPECT_FLOAT_EQ(acc.m_MotionX.s.x, 1.0f);
    const HumanPoseMask none;
    AddWeightedMotionOutput(acc, a, true, false, none, 0.5f);
    AddWeightedMotionOutput(acc, b, true, false, none, 0.5f);
    NormalizeMotionOutput(acc, true, false, none, 1.0f);
    EXPECT_NEAR(acc.m_MotionX.q.x, q.x, 1e-6f);
    EXPECT_NEAR(acc.m_MotionX.q.w, q.w, 1e-6f);

    // Weights summing to 0.25: three quarters of the identity fill each rotation.
    MotionOutput part;
    ResetMotionOutputAllZero(part);
    MotionOutput turned;
    turned.m_MotionX.q = float4{1.0f, 0.0f, 0.0f, 0.0f};
    AddWeightedMotionOutput(part, turned, true, false, none, 0.25f);
    NormalizeMotionOutput(part, true, false, none, 0.25f);
    // The filled sum is (0.25, 0, 0, 0.75), whose squared length is 0.0625 + 0.5625 = 0.625;
    // normalizing divides by its root.
    EXPECT_NEAR(part.m_MotionX.q.x, 0.25f / std::sqrt(0.625f), 1e-6f);
    EXPECT_NEAR(part.m_MotionX.q.w, 0.75f / std::sqrt(0.625f), 1e-6f);
}

TEST(KinetraMotionOutput, GroupsFollowFlagsAndMask)
{
    const struct
    {
        // The first four are inputs, the next four say which groups must arrive. Either flag lets
        // the root group through, but the feet need the human flag and their own mask bit, and the
        // pivot needs only the human flag.
        bool hasMotion, isHuman, left, right;
        bool root, leftFoot, rightFoot, pivot;
    } cases[] = {
        {true, false, true, true, true, false, false, false}, // without is-human the feet are never touched
        {false, true, false, false, true, false, false, true},
        {false, true, true, false, true, true, false, true},
        {false, true, false, true, true, false, true, true},
        {false, false, true, true, false, false, false, false},
    };
    for (const auto& c : cases)
    {
        // Starts from defaults, so a 2 can only have come from the copied sample.
        MotionOutput d;
        CopyMotionOutput(d, Sample(2.0f), c.hasMotion, c.isHuman, FeetMask(c.left, c.right));
        EXPECT_EQ(d.m_Velocity.x == 2.0f, c.root);
        EXPECT_EQ(d.m_LeftFootX.t.y == 2.0f, c.leftFoot);
        EXPECT_EQ(d.m_RightFootSpeedQ == 2.0f, c.rightFoot);
        EXPECT_EQ(d.m_FeetPivotFactor == 2.0f, c.pivot);
    }
}

TEST(KinetraMotionOutput, BlendAndFootSpeeds)
{
    const HumanPoseMask mask = FeetMask(true, true);
    MotionOutput d = Sample(1.0f), s = Sample(3.0f);
    // Weight 0 keeps the blended fields at 1, so the next blend of the same record still starts
    // from there.
    BlendMotionOutput(d, s, true, true, mask, 0.0f);
    EXPECT_FLOAT_EQ(d.m_Velocity.x, 1.0f);
    EXPECT_FLOAT_EQ(d.m_LeftFootX.t.y, 1.0f);
    EXPECT_FLOAT_EQ(d.m_LeftFootSpeedT, 3.0f); // speeds take the maximum, whatever the weight
    BlendMotionOutput(d, s, true, true, mask, 0.5f);
    // Halfway between 2 * 1 and 2 * 3.
    EXPECT_FLOAT_EQ(d.m_Velocity.y, 4.0f);
    EXPECT_FLOAT_EQ(d.m_FeetPivotFactor, 2.0f);
    BlendMotionOutput(d, s, true, true, mask, 1.0f);
    EXPECT_FLOAT_EQ(d.m_MotionX.t.x, 3.0f);
    // NaN fails every ordered comparison, so it can't be sorted into the low, middle or high range
    // of weights.
    BlendMotionOutput(d, Sample(5.0f), true, true, mask, NAN); // not a number: a copy
    EXPECT_FLOAT_EQ(d.m_GravityWeight, 5.0f);
    // Adding keeps the larger speed too.
    MotionOutput acc;
    ResetMotionOutputAllZero(acc);
    AddWeightedMotionOutput(acc, Sample(2.0f), true, true, mask, 0.5f);
    // The slower sample comes last: if the speed were simply overwritten, it would end at 1
    // instead of 2.
    AddWeightedMotionOutput(acc, Sample(1.0f), true, true, mask, 0.5f);
    EXPECT_FLOAT_EQ(acc.m_LeftFootSpeedT, 2.0f);
    // Unlike the speeds, the pivot factor is a weighted sum: 0.5 * 2 + 0.5 * 1.
    EXPECT_FLOAT_EQ(acc.m_FeetPivotFactor, 1.5f);
}

// The partial reset clears velocity and foot data but leaves the motion transform and gravity
// weight for later use.
TEST(KinetraMotionOutput, PartialResetKeepsMotion)
{
    MotionOutput o = Sample(2.0f);
    ResetMotionOutputPartial(o);
    EXPECT_FLOAT_EQ(o.m_MotionX.t.x, 2.0f);
    EXPECT_FLOAT_EQ(o.m_GravityWeight, 2.0f);
    EXPECT_FLOAT_EQ(o.m_Velocity.x, 0.0f);
    EXPECT_FLOAT_EQ(o.m_LeftFootX.t.y, 0.0f);
}

// Gives each test its own counting heap. Any record left alive, including pieces of a failed
// creation, makes the test fail in TearDown.
class KinetraAvatarRuntime : public testing::Test
{
protected:
    void TearDown() override { EXPECT_EQ(heap.live, 0); }
    CountingAllocator heap;
};

TEST_F(KinetraAvatarRuntime, RecordsWithoutHuman)
{
    // With no skeletons and no human, creation must still succeed, with empty maps and the bone
    // index passed through.
    AvatarConstant* c = CreateAvatarConstant(nullptr, nullptr, nullptr, nullptr, nullptr, -1, xform(), heap);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->m_HumanSkeletonIndexCount + c->m_HumanSkeletonReverseIndexCount + c->m_RootMotionSkeletonIndexCount, 0u);
    EXPECT_EQ(c->m_RootMotionBoneIndex, -1);
    AvatarMemory* memory = CreateAvatarMemory(heap);
    EXPECT_FLOAT_EQ(memory->m_PivotWeight, 0.5f);
    EXPECT_TRUE(memory->m_FirstEval);
    AvatarInput* input = CreateAvatarInput(heap);
    EXPECT_EQ(input->m_TargetIndex, -1);
    EXPECT_FLOAT_EQ(input->m_PivotSpeedFactor, 1.0f);
    // Workspace and output are shaped by the constant, so it has to exist first; without skeletons
    // their pose pointers stay null.
    AvatarWorkspace* ws = CreateAvatarWorkspace(*c, heap);
    EXPECT_EQ(ws->m_BodySkeletonPoseWs, nullptr);
    AvatarOutput* out = CreateAvatarOutput(*c, false, heap);
    EXPECT_EQ(out->m_LocalPose, nullptr);
    EXPECT_EQ(out->m_HumanPose, nullptr);
    DestroyAvatarInput(input, heap);
    DestroyAvatarOutput(out, heap);
    DestroyAvatarMemory(memory, heap);
    DestroyAvatarWorkspace(ws, heap);
    DestroyAvatarConstant(c, heap);
}

// The human map finds each human node's avatar node by ID and the reverse map inverts it; without a human a
// named root-motion bone maps the root-motion skeleton instead. The skeletons stay their owner's.
TEST_F(KinetraAvatarRuntime, ConstantsMapTheirSkeletonsById)
{
    // Human node 10 is avatar node 2, 20 is node 1 and 30 is absent, giving {2, 1, -1}. Seen from
    // the avatar, 5 and 40 have no human node, giving {-1, 1, 0, -1}. For the motion skeleton, 40
    // is avatar node 3 and 99 is absent.
    uint32_t avatarIds[] = {5, 20, 10, 40}, humanIds[] = {10, 20, 30}, motionIds[] = {40, 99};
    Skeleton avatar, humanSkeleton, motion;
    auto name = [](Skeleton& skeleton, uint32_t* ids, uint32_t count) {
        skeleton.m_NodeCount = count;
        skeleton.m_ID.Set(ids);
    };
    name(avatar, avatarIds, 4);
    name(humanSkeleton, humanIds, 3);
    name(motion, motionIds, 2);
    Human human;
    human.m_Skeleton.Set(&humanSkeleton);
    xform bone;
    bone.t = float3{1.0f, 2.0f, 3.0f, 0.0f};

    // Bone index 0 is valid here, so it is the human alone that keeps the root-motion map empty.
    AvatarConstant* h = CreateAvatarConstant(&avatar, nullptr, nullptr, &human, &motion, 0, bone, heap);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->m_HumanSkeletonIndexCount, 3u);
    ASSERT_EQ(h->m_HumanSkeletonReverseIndexCount, 4u);
    EXPECT_EQ(std::vector<int32_t>(h->m_HumanSkeletonIndexArray.Get(), h->m_HumanSkeletonIndexArray.Get() + 3), std::vector<int32_t>({2, 1, -1}));
    EXPECT_EQ(std::vector<int32_t>(h->m_HumanSkeletonReverseIndexArray.Get(), h->m_HumanSkeletonReverseIndexArray.Get() + 4),
              std::vector<int32_t>({-1, 1, 0, -1}));
    EXPECT_EQ(h->m_RootMotionSkeletonIndexCount, 0u) << "a human leaves the root-motion map empty";
    EXPECT_FLOAT_EQ(h->m_RootMotionBoneX.t.y, 2.0f);
    EXPECT_EQ(h->m_RootMotionSkeleton.Get(), &motion);

    AvatarConstant* m = CreateAvatarConstant(&avatar, nullptr, nullptr, nullptr, &motion, 0, bone, heap);
    ASSERT_EQ(m->m_RootMotionSkeletonIndexCount, 2u);
    EXPECT_EQ(std::vector<int32_t>(m->m_RootMotionSkeletonIndexArray.Get(), m->m_RootMotionSkeletonIndexArray.Get() + 2), std::vector<int32_t>({3, -1}));
    EXPECT_EQ(m->m_HumanSkeletonIndexCount + m->m_HumanSkeletonReverseIndexCount, 0u);
    AvatarConstant* none = CreateAvatarConstant(&avatar, nullptr, nullptr, nullptr, &motion, -1, bone, heap);
    EXPECT_EQ(none->m_RootMotionSkeletonIndexCount, 0u) << "bone index -1 maps nothing";
    for (AvatarConstant* c : {h, m, none})
        DestroyAvatarConstant(c, heap);
}

// Attaching gives the output values and a mask for the constant and, only when asked, a reset motion record;
// releasing gives all three back. A failed attach leaves nothing behind.
TEST_F(KinetraAvatarRuntime, OutputValuesAttachAndRelease)
{
    Arena arena;
    Parameters p;
    p.Build(arena, {{"F", kFloatType, 1.0f}});
    AvatarConstant* c = CreateAvatarConstant(nullptr, nullptr, nullptr, nullptr, nullptr, -1, xform(), heap);
    AvatarOutput* out = CreateAvatarOutput(*c, false, heap);
    for (bool withMotion : {false, true})
    {
        SCOPED_TRACE(withMotion);
        // The baseline includes the constant and the output, which live on through both passes.
        const int before = heap.live;
        ASSERT_TRUE(AttachAvatarOutputValues(*out, withMotion, p.constant, heap));
        ASSERT_NE(out->m_Values, nullptr);
        ASSERT_NE(out->m_ValueMask, nullptr);
        EXPECT_EQ(out->m_Values->m_FloatCount, 1u);
        EXPECT_EQ(out->m_MotionOutput != nullptr, withMotion);
        if (withMotion)
        {
            // This reset gives a usable identity rotation, unlike the all-zero reset that prepares
            // a record for summing.
            EXPECT_FLOAT_EQ(out->m_MotionOutput->m_MotionX.q.w, 1.0f);
            EXPECT_FLOAT_EQ(out->m_MotionOutput->m_RootX.s.x, 1.0f);
        }
        ReleaseAvatarOutputValues(*out, heap);
        EXPECT_TRUE(!out->m_Values && !out->m_ValueMask && !out->m_MotionOutput);
        EXPECT_EQ(heap.live, before);
        // A failure at any of the first three allocations must make the attach return false and
        // give back the pieces already made.
        for (int failAfter = 0; failAfter < 3; ++failAfter)
        {
            heap.failAfter = failAfter;
            EXPECT_FALSE(AttachAvatarOutputValues(*out, true, p.constant, heap));
            EXPECT_EQ(heap.live, before);
        }
        // Turns the failures off again; otherwise the next attach would fail too.
        heap.failAfter = -1;
    }
    // Destroyed without a release first, so DestroyAvatarOutput has to free the attached values,
    // mask and motion record itself.
    ASSERT_TRUE(AttachAvatarOutputValues(*out, true, p.constant, heap));
    DestroyAvatarOutput(out, heap);
    DestroyAvatarConstant(c, heap);
}

// Skeleton poses depend on having nodes, human poses only on having a human record, so an empty
// skeleton loses the first and keeps the second.
TEST_F(KinetraAvatarRuntime, HumanWithEmptySkeletonStillGetsHumanPoses)
{
    Skeleton empty;
    Human humanRecord;
    AvatarConstant* c = CreateAvatarConstant(&empty, nullptr, nullptr, &humanRecord, nullptr, -1, xform(), heap);
    AvatarOutput* out = CreateAvatarOutput(*c, false, heap);
    EXPECT_EQ(out->m_LocalPose, nullptr);
    EXPECT_EQ(out->m_GlobalPose, nullptr);
    EXPECT_NE(out->m_HumanPose, nullptr);
    EXPECT_NE(out->m_BaseHumanPose, nullptr);
    DestroyAvatarOutput(out, heap);
    DestroyAvatarConstant(c, heap);
}

TEST_F(KinetraAvatarRuntime, NodeOutputs)
{
    Arena arena;
    Parameters p;
    p.Build(arena, {{"F", kFloatType, 1.0f}});
    AnimationNodeOutput* plain = CreateAnimationNodeOutput(p.constant, false, false, false, heap);
    // Set by hand: the reset must clear the flag even though this output has no root-motion record
    // to reset.
    plain->rootMotionValid = true;
    ResetNodeMotionOutput(*plain);
    EXPECT_FALSE(plain->rootMotionValid);
    EXPECT_EQ(plain->rootMotion, nullptr);
    AnimationNodeOutput* human = CreateAnimationNodeOutput(p.constant, false, true, false, heap);
    // The last flag leaves out the second human pose.
    AnimationNodeOutput* noBase = CreateAnimationNodeOutput(p.constant, false, true, true, heap);
    ASSERT_NE(human->secondHumanPose, nullptr);
    EXPECT_EQ(noBase->secondHumanPose, nullptr);
    human->humanPose->m_DoFArray[3] = 0.5f;
    // The source comes first here, the reverse of CopyMotionOutput. It has a second pose and the
    // target has none, so the copy must cope with a missing side.
    CopyNodeHumanPoses(*human, *noBase, FullHumanPoseMask());
    EXPECT_FLOAT_EQ(noBase->humanPose->m_DoFArray[3], 0.5f);
    human->values->m_FloatValues[0] = 4.0f;
    CopyAnimationNodeOutput(*human, *noBase, false, true, FullHumanPoseMask());
    EXPECT_FLOAT_EQ(noBase->values->m_FloatValues[0], 4.0f);
    for (AnimationNodeOutput* o : {plain, human, noBase})
        DestroyAnimationNodeOutput(o, heap);
    // Result and number of allocations are left open: whatever creation returns, null included,
    // goes straight to the destroy call, and TearDown finds any leaked piece.
    for (int failAfter = 0; failAfter < 8; ++failAfter)
    {
        heap.failAfter = failAfter;
        DestroyAnimationNodeOutput(CreateAnimationNodeOutput(p.constant, true, true, false, heap), heap);
    }
    heap.failAfter = -1;
}
} // namespace
