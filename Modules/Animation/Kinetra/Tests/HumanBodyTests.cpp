// The body model's tables, the human's load-time check and the humanoid pose arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Modules/Animation/Kinetra/AvatarConstant.h"
#include "Modules/Animation/Kinetra/HumanBody.h"
#include "Modules/Animation/Kinetra/HumanPoseOps.h"
#include "Modules/Animation/Kinetra/SkeletonOps.h"
#include "Modules/Animation/Kinetra/Tests/KinetraTestSupport.h"
#include "Testing/LogCapture.h"

namespace kinetra
{
namespace
{
// A human avatar in memory: one skeleton node per body-model bone, bone i on node i.
struct HumanAvatar
{
    // Declared first, so it is constructed before the constructor body allocates from it and is
    // destroyed after the other members.
    test::TrackingAllocator allocator;
    AvatarConstant avatar;
    Human* human;

    HumanAvatar()
    {
        // Each parent index is lower than its child's, the order that validation demands; only
        // bone 0 is a root.
        static const int32_t kParents[human::kBoneCount] = {-1, 0, 0, 1, 2, 3, 4, 0, 7, 8, 9, 10, 9, 9, 12, 13, 14, 15, 16, 17, 5, 6, 11, 11, 11};
        Skeleton* skeleton = NewSkeleton(human::kBoneCount, 0, allocator);
        for (uint32_t i = 0; i < human::kBoneCount; ++i)
        {
            skeleton->m_Node[i].m_ParentId = kParents[i];
            // The offset keeps IDs distinct from node indices, so mixing up the two shows.
            skeleton->m_ID[i] = 1000 + i;
        }
        human = allocator.Construct<Human>();
        human->m_Skeleton.Set(skeleton);
        human->m_SkeletonPose.Set(NewPose(human::kBoneCount, allocator));
        for (uint32_t i = 0; i < human::kBoneCount; ++i)
            human->m_HumanBoneIndex[i] = static_cast<int32_t>(i);
        // The human and the avatar share this one skeleton, so damage to a node reaches both.
        // Their poses are separate allocations.
        avatar.m_AvatarSkeleton.Set(skeleton);
        avatar.m_AvatarSkeletonPose.Set(NewPose(human::kBoneCount, allocator));
        avatar.m_Human.Set(human);
        int32_t* map = allocator.ConstructArray<int32_t>(human::kBoneCount);
        for (uint32_t i = 0; i < human::kBoneCount; ++i)
            map[i] = static_cast<int32_t>(i);
        avatar.m_HumanSkeletonIndexCount = human::kBoneCount;
        avatar.m_HumanSkeletonIndexArray.Set(map);
    }
};

void ExpectXformNear(const xform& a, const xform& b, float tolerance = 1e-5f)
{
    // Reads the transform as twelve consecutive floats starting at t.x, fourth lanes included.
    // Quaternions are compared lane by lane, so q and -q count as different here although they are
    // the same rotation.
    const float* pa = &a.t.x;
    const float* pb = &b.t.x;
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(pa[i], pb[i], tolerance) << "lane " << i;
}
} // namespace

TEST(KinetraHumanBody, TablesHoldTheModel)
{
    EXPECT_STREQ(HumanMuscleName(54), "Right Hand In-Out");
    EXPECT_STREQ(HumanMuscleName(0), "Spine Front-Back");
    EXPECT_STREQ(HumanBoneName(9), "UpperChest");
    EXPECT_STREQ(HumanBoneName(24), "Jaw");
    EXPECT_STREQ(HumanFingerName(4), "Little");
    EXPECT_STREQ(HumanPhalanxName(2), "Distal");
    EXPECT_STREQ(HumanFingerDoFName(1), "Spread");
    EXPECT_EQ(TDoFBone(3), human::kNeck);
    // Index 8 and index -1 are both out of range and must give -1 rather than read outside the
    // table.
    EXPECT_EQ(TDoFBone(8), -1);
    EXPECT_EQ(TDoFBone(-1), -1);
    // Every muscle drives exactly one axis of one bone.
    int uses[human::kDoFCount] = {};
    // An entry of -1 marks an axis without a muscle. Counting the rest catches a muscle listed
    // twice as well as one left out.
    for (const auto& axes : human::kBoneMuscle)
        for (int32_t muscle : axes)
            if (muscle != -1)
                ++uses[muscle];
    for (int count : uses)
        EXPECT_EQ(count, 1);
    const float4 hand = GoalAxisRotation(human::kLeftHandGoal);
    uint32_t bits;
    // Comparing the bits makes a difference in the last binary digit fail; memcpy reads them
    // without breaking the aliasing rules.
    std::memcpy(&bits, &hand.x, 4);
    EXPECT_EQ(bits, 0x3F3504F7u);
    EXPECT_EQ(GoalAxisRotation(human::kRightFootGoal).y, -0.5f);

    Human human;
    // A value other than 1 shows that InitializeHuman overwrites the scale instead of relying on
    // the default.
    human.m_Scale = 3.0f;
    InitializeHuman(human);
    float sum = 0.0f;
    for (float mass : human.m_HumanBoneMass)
        sum += mass;
    EXPECT_NEAR(sum, 1.0f, 1e-6f);
    EXPECT_EQ(human.m_HumanBoneMass[human::kHips], human.m_HumanBoneMass[human::kChest]);
    EXPECT_EQ(human.m_HumanBoneMass[human::kJaw], 0.0f);
    EXPECT_EQ(human.m_Scale, 1.0f);
}

TEST(KinetraHumanBody, AvatarValidationCatchesWhatTheChainTrusts)
{
    struct Case
    {
        const char* name;
        // Lambdas without captures convert to this plain function pointer, so each one gets all it
        // needs through its argument.
        void (*damage)(HumanAvatar&);
    } cases[] = {
        {"a required bone is absent", [](HumanAvatar& a) { a.human->m_HumanBoneIndex[human::kLeftLowerArm] = -1; }},
        {"a bone names a node past the skeleton", [](HumanAvatar& a) { a.human->m_HumanBoneIndex[human::kJaw] = 25; }},
        {"a parent follows its child", [](HumanAvatar& a) { a.human->m_Skeleton->m_Node[3].m_ParentId = 4; }},
        {"the pose is short", [](HumanAvatar& a) { a.human->m_SkeletonPose->m_Count = 3; }},
        {"the human map names a node past the avatar", [](HumanAvatar& a) { a.avatar.m_HumanSkeletonIndexArray[2] = 40; }},
        {"the root-motion bone is past the avatar", [](HumanAvatar& a) { a.avatar.m_RootMotionBoneIndex = 30; }},
        {"a hand table names a node past the skeleton", [](HumanAvatar& a) {
             // The flag is set along with the table, so the avatar claims a left hand whose entry
             // 99 lies far past the 25 nodes.
             a.human->m_HasLeftHand = true;
             Hand* hand = a.allocator.Construct<Hand>();
             hand->m_HandBoneIndex[4] = 99;
             a.human->m_LeftHand.Set(hand);
         }},
    };
    {
        HumanAvatar intact;
        EXPECT_TRUE(ValidateAvatarConstant(intact.avatar));
        // Optional bones may be absent.
        intact.human->m_HumanBoneIndex[human::kUpperChest] = -1;
        intact.human->m_HumanBoneIndex[human::kLeftToes] = -1;
        EXPECT_TRUE(ValidateAvatarConstant(intact.avatar));
    }
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh avatar for each case keeps the damage to a single fault, so a rejection can only
        // come from the case named in the trace.
        HumanAvatar avatar;
        c.damage(avatar);
        LogCapture log;
        EXPECT_FALSE(ValidateAvatarConstant(avatar.avatar));
        // A rejection must be reported, and exactly once.
        EXPECT_EQ(log.Messages().size(), 1u);
    }
}

TEST(KinetraHumanPose, MaskedCopiesAndBlends)
{
    HumanPose source;
    // No value is 0, so a degree of freedom that a copy skips can be told from one that it wrote.
    for (uint32_t i = 0; i < human::kDoFCount; ++i)
        source.m_DoFArray[i] = 0.01f * static_cast<float>(i + 1);
    source.m_RootX.t = MakeFloat3(1, 2, 3);
    source.m_LeftHandPose.m_DoFArray[3] = 0.5f;
    source.m_TDoFArray[2] = MakeFloat3(1, 1, 1, 1);

    HumanPose full, partial;
    CopyHumanPoseMasked(full, source, FullHumanPoseMask());
    HumanPoseMask mask = FullHumanPoseMask();
    // Only degree of freedom 7 is masked out; it keeps the 0 of the fresh pose, while the root and
    // the hand are still copied.
    SetHumanPoseMaskBit(mask, human::kMaskFirstDoFBit + 7, false);
    CopyHumanPoseMasked(partial, source, mask);
    for (uint32_t i = 0; i < human::kDoFCount; ++i)
        EXPECT_EQ(partial.m_DoFArray[i], i == 7 ? 0.0f : full.m_DoFArray[i]);
    EXPECT_EQ(partial.m_RootX.t.y, 2.0f);
    EXPECT_EQ(partial.m_LeftHandPose.m_DoFArray[3], 0.5f);

    HumanPose destination;
    const HumanPose before = destination;
    // NaN fails every ordered comparison, so a guard written as w <= 0 would let it through and
    // spread it over the pose.
    for (float w : {0.0f, std::nanf("")})
    {
        BlendHumanPoseMasked(destination, source, FullHumanPoseMask(), w);
        EXPECT_EQ(std::memcmp(&destination, &before, sizeof(HumanPose)), 0);
    }
    // Weights above 1 act as 1: the result equals the source exactly instead of overshooting by
    // half.
    BlendHumanPoseMasked(destination, source, FullHumanPoseMask(), 1.5f);
    EXPECT_EQ(destination.m_DoFArray[10], source.m_DoFArray[10]);
    EXPECT_EQ(destination.m_RootX.t.z, 3.0f);

    HumanPose half;
    BlendHumanPoseMasked(half, source, FullHumanPoseMask(), 0.5f);
    // Entry 9 of the source is 0.1, so half of it over a zero pose is 0.05. The fourth lane of a
    // translation is blended like the other three.
    EXPECT_FLOAT_EQ(half.m_DoFArray[9], 0.05f);
    EXPECT_FLOAT_EQ(half.m_RootX.t.x, 0.5f);
    EXPECT_FLOAT_EQ(half.m_TDoFArray[2].w, 0.5f);
    EXPECT_TRUE(HumanPoseMaskHasLeftFootGoal(FullHumanPoseMask()));
    EXPECT_FALSE(HumanPoseMaskHasRightFootGoal(HumanPoseMask()));
}

// The order is clear, one accumulate per pose, then finish with the sum of the weights used.
TEST(KinetraHumanPose, AccumulationFillsTheMissingWeightWithIdentity)
{
    const float s = std::sqrt(0.5f);
    HumanPose a, b;
    a.m_RootX.q = MakeFloat4(0, s, 0, s);
    b.m_RootX.q = MakeFloat4(0, -s, 0, -s); // the same rotation
    a.m_DoFArray[0] = 1.0f;
    HumanPose acc;
    ClearHumanPoseForAccumulation(acc);
    AccumulateHumanPose(acc, a, 0.3f);
    AccumulateHumanPose(acc, b, 0.3f);
    // The second quaternion has the opposite sign, so a plain sum would be 0. Getting 0.6 * s
    // shows that it is flipped to agree with what has been gathered before being added.
    EXPECT_FLOAT_EQ(acc.m_RootX.q.y, 0.6f * s);
    EXPECT_FLOAT_EQ(acc.m_DoFArray[0], 0.3f);
    FinishHumanPoseAccumulation(acc, 0.6f);
    // The weights add up to 0.6, so the missing 0.4 goes to the identity, whose only nonzero lane
    // is w. That gives about (0, 0.424, 0, 0.824) before normalizing.
    const float4 expected = QuatNormalize(MakeFloat4(0, 0.6f * s, 0, 0.6f * s + 0.4f));
    EXPECT_NEAR(acc.m_RootX.q.y, expected.y, 1e-6f);
    EXPECT_NEAR(acc.m_RootX.q.w, expected.w, 1e-6f);
    // The goals accumulated nothing and finish as the identity.
    EXPECT_NEAR(acc.m_GoalArray[2].m_X.q.w, 1.0f, 1e-6f);

    // Rotations that cancel with a full weight sum have no direction: identity.
    HumanPose c;
    // A zero quaternion stands in for the cancelled sum. With a weight sum of 1 there is no
    // identity share to add, and normalizing zero would divide by zero.
    c.m_RootX.q = MakeFloat4(0, 0, 0, 0);
    HumanPose cancel;
    ClearHumanPoseForAccumulation(cancel);
    AccumulateHumanPose(cancel, c, 1.0f);
    FinishHumanPoseAccumulation(cancel, 1.0f);
    EXPECT_EQ(cancel.m_RootX.q.w, 1.0f);
}

TEST(KinetraHumanPose, DifferenceComposeMirrorAndWeight)
{
    HumanPose a;
    a.m_RootX.t = MakeFloat3(1, 2, 3);
    a.m_RootX.q = QuatNormalize(MakeFloat4(0.1f, 0.2f, 0.3f, 0.9f));
    a.m_GoalArray[0].m_X.t = MakeFloat3(-1, 0, 0);
    a.m_GoalArray[1].m_X.t = MakeFloat3(2, 0, 0);
    a.m_GoalArray[1].m_WeightT = 0.7f;
    a.m_DoFArray[1] = 0.4f;  // spine left-right: negated
    a.m_DoFArray[21] = 0.3f; // left upper leg: swapped with the right
    a.m_LeftHandPose.m_DoFArray[0] = 0.9f;
    a.m_TDoFArray[4] = MakeFloat3(1, 2, 3, 5);

    HumanPose d;
    // The difference of a pose with itself is the identity, and composing that onto the pose must
    // give the pose back.
    HumanPoseDifference(d, a, a);
    ExpectXformNear(d.m_RootX, xform());
    EXPECT_EQ(d.m_DoFArray[1], 0.0f);
    HumanPose b;
    ComposeHumanPose(b, a, d);
    ExpectXformNear(b.m_RootX, a.m_RootX);

    HumanPose m = a;
    MirrorHumanPose(m);
    EXPECT_EQ(m.m_DoFArray[1], -0.4f);
    // Left and right legs lie 8 entries apart: the 0.3 at 21 moves to 29 with its sign kept, and
    // 21 receives the 0 that was at 29.
    EXPECT_EQ(m.m_DoFArray[29], 0.3f);
    EXPECT_EQ(m.m_DoFArray[21], 0.0f);
    EXPECT_EQ(m.m_RightHandPose.m_DoFArray[0], 0.9f);
    // The goals swap positions and x is negated, so the 2 of goal 1 arrives in goal 0 as -2.
    EXPECT_EQ(m.m_GoalArray[0].m_X.t.x, -2.0f);
    EXPECT_EQ(m.m_GoalArray[1].m_WeightT, 0.7f); // weights stay in their slots
    EXPECT_EQ(m.m_TDoFArray[5].x, -1.0f);
    EXPECT_EQ(m.m_TDoFArray[5].w, 0.0f);
    // Mirroring twice restores the pose, and swaps and sign changes are exact, hence the exact
    // comparisons. The exceptions are the quaternion's sign and the translation's fourth lane,
    // which the first pass cleared from 5 to 0.
    MirrorHumanPose(m);
    EXPECT_EQ(m.m_DoFArray[1], 0.4f);
    EXPECT_EQ(m.m_DoFArray[21], 0.3f);
    EXPECT_EQ(m.m_RootX.t.x, 1.0f);
    EXPECT_EQ(m.m_GoalArray[1].m_X.t.x, 2.0f);
    const float4& q0 = m.m_GoalArray[0].m_X.q;
    EXPECT_NEAR(std::fabs(q0.w), 1.0f, 1e-6f); // up to sign
    EXPECT_EQ(m.m_TDoFArray[4].z, 3.0f);
    EXPECT_EQ(m.m_TDoFArray[4].w, 0.0f);

    HumanPose w;
    // Weight 0 must give the identity transform and zero degrees of freedom, whatever the source
    // holds.
    WeightHumanPose(w, a, 0.0f);
    ExpectXformNear(w.m_RootX, xform());
    EXPECT_EQ(w.m_DoFArray[21], 0.0f);
}
} // namespace kinetra

namespace kinetra
{
namespace
{
// The axis must have unit length and the angle is in radians; otherwise the result is not a unit
// quaternion or not the intended turn. A quarter turn about y gives about (0, 0.707, 0, 0.707).
float4 AxisAngleQ(float x, float y, float z, float angle)
{
    const float s = std::sin(0.5f * angle);
    return float4{x * s, y * s, z * s, std::cos(0.5f * angle)};
}
} // namespace

// An additive pose acts in the destination's frame, scaled towards the identity by the weight; parts the
// mask leaves out, and every weight not above 0, change nothing.
TEST(KinetraHumanPose, AdditiveLayersActInTheDestinationFrame)
{
    const float quarter = 1.57079637f;
    HumanPose base;
    base.m_RootX.t = MakeFloat3(1, 0, 0);
    base.m_RootX.q = AxisAngleQ(0, 1, 0, quarter);
    base.m_RootX.s = MakeFloat3(2, 2, 2, 1);
    base.m_GoalArray[1].m_X.t = MakeFloat3(0, 1, 0);
    base.m_DoFArray[3] = 0.5f;
    base.m_DoFArray[4] = 0.5f;
    base.m_TDoFArray[6] = MakeFloat3(0.1f, 0.2f, 0.3f, 0.4f);

    HumanPose add;
    add.m_RootX.t = MakeFloat3(0, 0, 1);
    add.m_RootX.q = AxisAngleQ(1, 0, 0, quarter);
    // A scale far from 1 makes it obvious if the additive pose's scale leaks into the result,
    // which must keep the base's 2.
    add.m_RootX.s = MakeFloat3(5, 5, 5, 1);
    add.m_GoalArray[1].m_X.t = MakeFloat3(3, 0, 0);
    add.m_DoFArray[3] = 0.2f;
    add.m_DoFArray[4] = 0.2f;
    add.m_TDoFArray[6] = MakeFloat3(1, 1, 1, 1);
    add.m_LeftHandPose.m_DoFArray[7] = 0.8f;

    HumanPoseMask mask = FullHumanPoseMask();
    // Entries 3 and 4 hold the same values in both poses, so the mask bit alone explains why 3
    // changes and 4 does not.
    SetHumanPoseMaskBit(mask, human::kMaskFirstDoFBit + 4, false);
    SetHumanPoseMaskBit(mask, human::kMaskFirstGoalBit + 1, false);

    // A negative weight does not subtract the layer; it is ignored just like 0 and NaN.
    for (float w : {0.0f, -1.0f, std::nanf("")})
    {
        HumanPose unchanged = base;
        AddHumanPoseMasked(unchanged, add, mask, w);
        EXPECT_EQ(std::memcmp(&unchanged, &base, sizeof(HumanPose)), 0) << w;
    }

    HumanPose pose = base;
    AddHumanPoseMasked(pose, add, mask, 0.5f);
    // Half of (0, 0, 1), through the base's scale 2 and its quarter turn about y: one unit along +x.
    EXPECT_NEAR(pose.m_RootX.t.x, 2.0f, 1e-6f);
    EXPECT_NEAR(pose.m_RootX.t.y, 0.0f, 1e-6f);
    EXPECT_NEAR(pose.m_RootX.t.z, 0.0f, 1e-6f);
    // The quarter turn about x weighted by a half: its half-angle tangent halved, applied on the right.
    const float4 turn = AxisAngleQ(1, 0, 0, 2.0f * std::atan(0.5f));
    const float4 expected = QuatMul(base.m_RootX.q, turn);
    // The absolute value accepts either sign, since q and -q are the same rotation.
    EXPECT_NEAR(std::fabs(Dot4(pose.m_RootX.q, expected)), 1.0f, 1e-6f);
    EXPECT_EQ(pose.m_RootX.s.x, 2.0f);
    EXPECT_EQ(pose.m_GoalArray[1].m_X.t.x, 0.0f);
    // 0.5 + 0.5 * 0.2 = 0.6. Likewise the translation's fourth lane gives 0.4 + 0.5 * 1 = 0.9, and
    // the hand gives 0 + 0.5 * 0.8 = 0.4.
    EXPECT_FLOAT_EQ(pose.m_DoFArray[3], 0.6f);
    EXPECT_EQ(pose.m_DoFArray[4], 0.5f);
    EXPECT_FLOAT_EQ(pose.m_TDoFArray[6].w, 0.9f);
    EXPECT_FLOAT_EQ(pose.m_LeftHandPose.m_DoFArray[7], 0.4f);

    // Weighting scales the rotation towards the identity the same way, and the scale to one.
    HumanPose weighted;
    WeightHumanPose(weighted, add, 0.5f);
    EXPECT_NEAR(std::fabs(Dot4(weighted.m_RootX.q, turn)), 1.0f, 1e-6f);
    // The scale becomes exactly 1 even at half weight; a blend from 5 would have given 3.
    EXPECT_EQ(weighted.m_RootX.s.x, 1.0f);
    EXPECT_EQ(weighted.m_RootX.t.z, 0.5f);
    EXPECT_EQ(weighted.m_TDoFArray[6].w, 0.5f);
}
} // namespace kinetra
