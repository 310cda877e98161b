/*
 * Checks that moving part of a bone's twist to its child changes neither where the bone points nor
 * the child's global rotation. TwistPose supplies a humanoid with twisted limbs; each test records
 * values, directions and global rotations, calls DistributeTwist or DistributeLimbTwists, and
 * measures again. Those calls rewrite the local pose, so every reference value must be taken
 * first.
 */
#include "Modules/Animation/Kinetra/LimbTwist.h"

#include <gtest/gtest.h>

#include <cmath>

#include "Modules/Animation/Kinetra/JointAxes.h"
#include "Modules/Animation/Kinetra/HumanBody.h"
#include "Modules/Animation/Kinetra/JointAxesMath.h"
#include "Modules/Animation/Kinetra/SkeletonOps.h"
#include "Modules/Animation/Kinetra/Tests/HumanoidFixture.h"

namespace limb_twist_tests
{
using namespace kinetra;
using namespace kinetra::humanoid;
using namespace kinetra::human;
using namespace kinetra::humanoid_test;

// Poses one humanoid and measures it in three ways: as axis values, as global rotations and as
// bone directions.
struct TwistPose
{
    HumanFixture h;
    std::vector<xform> localStorage, scratchStorage, globalStorage;
    SkeletonPose local, scratch, global;
    TwistPose()
    {
        local = h.body.MakePose(localStorage);
        scratch = h.body.MakePose(scratchStorage);
        global = h.body.MakePose(globalStorage);
        // Every limb bone twisted and bent a little, differently per bone.
        const int32_t limbs[] = {kLeftUpperArm, kLeftLowerArm, kLeftHand, kRightUpperArm, kRightLowerArm, kRightHand,
                                 kLeftUpperLeg, kLeftLowerLeg, kLeftFoot, kRightUpperLeg, kRightLowerLeg, kRightFoot};
        float k = 0.1f;
        for (int32_t bone : limbs)
        {
            // The first component is the twist the tests follow: 0.6 for the left upper arm, 0.65
            // for the left forearm, and 0.05 more for each later bone.
            AxesToRotation(h.body.skeleton, local, float4{0.5f + k, 0.2f - k, 0.3f, 0}, h.bone[bone]);
            k += 0.05f;
        }
    }
    float4 Values(int32_t bone) const { return RotationToAxes(h.body.skeleton, local, h.bone[bone]); }
    float4 Global(int32_t bone)
    {
        // Recomputed on each call, so the result follows the local pose even after a test has
        // changed it.
        PoseToGlobal(h.body.skeleton, local, global);
        return globalStorage[h.bone[bone]].q;
    }
    V4 Direction(int32_t bone)
    {
        const int32_t node = h.bone[bone];
        // The post-rotation takes the node's frame to its axes frame, where the bone axis is
        // defined. Twisting about that axis leaves the result unchanged.
        return BoneAxis(Normalize(QuatMul(ToV4(Global(bone)), ToV4(h.body.axes[h.body.nodes[node].m_AxesId].m_PostQ))));
    }
};

TEST(LimbTwist, ShareScalesTheTwistAndTheChildKeepsItsPlace)
{
    for (float share : {0.0f, 0.5f, 1.0f})
    {
        // A new pose for each share, since the call overwrites the local rotations.
        TwistPose p;
        const float4 before = p.Values(kLeftLowerArm);
        const float4 hand = p.Global(kLeftHand);
        const V4 direction = p.Direction(kLeftLowerArm);
        const float4 handLocal = p.localStorage[p.h.bone[kLeftHand]].q;
        DistributeTwist(p.h.human, p.local, p.scratch, kLeftLowerArm, kLeftHand, share);
        // With a share of 0.5 the forearm's twist falls from 0.65 to about 0.325; the hand's local
        // rotation takes up the rest.
        EXPECT_NEAR(p.Values(kLeftLowerArm).x, share * before.x, 2e-5f) << share;
        ExpectSameRotation(p.Global(kLeftHand), hand, 1e-6f);
        const V4 after = p.Direction(kLeftLowerArm);
        EXPECT_NEAR(Dot3(after, direction), 1.0f, 1e-6f) << share;
        // A full share leaves nothing to pass on, so the hand's local rotation must stay as well.
        if (share == 1.0f)
            ExpectSameRotation(p.localStorage[p.h.bone[kLeftHand]].q, handLocal, 1e-6f);
    }
}

TEST(LimbTwist, AllLimbsKeepTheirEndsAndDirections)
{
    TwistPose p;
    // Unequal shares, so that using the arm's share on the leg, or the reverse, would show.
    p.h.human.m_ArmTwist = 0.25f;
    p.h.human.m_UpperLegTwist = 0.0f;
    const int32_t ends[] = {kLeftHand, kRightHand, kLeftFoot, kRightFoot};
    float4 before[4];
    for (int i = 0; i < 4; ++i)
        before[i] = p.Global(ends[i]);
    // Built from a twist of 0.75, so a quarter of it, about 0.19, should remain.
    const float4 upperArm = p.Values(kRightUpperArm);
    const V4 upperLeg = p.Direction(kLeftUpperLeg);
    DistributeLimbTwists(p.h.human, p.local, p.scratch);
    for (int i = 0; i < 4; ++i)
        ExpectSameRotation(p.Global(ends[i]), before[i], 1e-5f);
    // The upper arm is processed after the forearm: its own twist is simply scaled.
    EXPECT_NEAR(p.Values(kRightUpperArm).x, 0.25f * upperArm.x, 2e-5f);
    // A share of 0 removes the whole twist, yet the leg must still point the same way.
    EXPECT_NEAR(p.Values(kLeftUpperLeg).x, 0.0f, 2e-5f);
    EXPECT_NEAR(Dot3(p.Direction(kLeftUpperLeg), upperLeg), 1.0f, 1e-6f);
}

TEST(LimbTwist, EulerBonesRebuildFromTheirLimitScaledValues)
{
    TwistPose p;
    // A reference into the skeleton's own axes, so the new type is in force when DistributeTwist
    // runs.
    Axes& axes = p.h.body.axes[p.h.body.nodes[p.h.bone[kLeftLowerArm]].m_AxesId];
    axes.m_Type = 3;
    const float4 q = AxisAngle(1, 0, 0, 0.4f);
    // Written directly instead of through AxesToRotation, so the starting angle about x is exactly
    // 0.4.
    p.localStorage[p.h.bone[kLeftLowerArm]].q = q;
    DistributeTwist(p.h.human, p.local, p.scratch, kLeftLowerArm, kLeftHand, 1.0f);
    // The value 0.4 / 0.6 is taken as an angle, so even a share of 1 turns the bone further.
    const float4& after = p.localStorage[p.h.bone[kLeftLowerArm]].q;
    // For a turn about x alone, twice atan2(x, w) gives back the angle, here about 0.667 instead
    // of 0.4.
    EXPECT_NEAR(2.0f * std::atan2(after.x, after.w), 0.4f / 0.6f, 1e-4f);
}
} // namespace limb_twist_tests
