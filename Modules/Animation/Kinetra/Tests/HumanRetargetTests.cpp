#include "Modules/Animation/Kinetra/HumanRetarget.h"

#include <gtest/gtest.h>

#include <cmath>

#include "Modules/Animation/Kinetra/JointAxes.h"
#include "Modules/Animation/Kinetra/HumanBody.h"
#include "Modules/Animation/Kinetra/JointAxesMath.h"
#include "Modules/Animation/Kinetra/SkeletonOps.h"
#include "Modules/Animation/Kinetra/Tests/HumanoidFixture.h"

namespace human_retarget_tests
{
using namespace kinetra;
using namespace kinetra::humanoid;
using namespace kinetra::human;
using namespace kinetra::humanoid_test;

struct Retarget
{
    HumanFixture h;
    std::vector<xform> localStorage, globalStorage;
    SkeletonPose local, global;
    HumanPose work;
    explicit Retarget(std::vector<int32_t> absent = {}) : h(std::move(absent))
    {
        local = h.body.MakePose(localStorage);
        global = h.body.MakePose(globalStorage);
    }
    void Run(const HumanPose& pose, const HumanPose* musclePose = nullptr, const xform& avatarX = xform())
    {
        RetargetHumanPose(h.human, pose, musclePose, avatarX, work, local, global);
    }
    const xform& Node(int32_t bone) const { return localStorage[h.bone[bone]]; }
};

TEST(HumanRetarget, ZeroMusclesGiveTheReferencePoseUnderTheBodyFrame)
{
    Retarget r;
    HumanPose pose;
    pose.m_RootX.t = float3{0.2f, 0.9f, 0.1f, 0};
    pose.m_RootX.q = AboutY(0.5f);
    r.Run(pose);
    for (int32_t bone = 1; bone < 25; ++bone)
    {
        ExpectSameRotation(r.Node(bone).q, float4{0, 0, 0, 1}, 1e-6f);
        const float3& t = r.Node(bone).t;
        const float3& reference = r.h.body.local[r.h.bone[bone]].t;
        EXPECT_EQ(t.x, reference.x);
        EXPECT_EQ(t.y, reference.y);
    }
    EXPECT_EQ(r.localStorage[0].q.y, pose.m_RootX.q.y);
    EXPECT_EQ(r.localStorage[0].t.x, 0.2f);
    // The body frame faces +z and its centre lies above the hips (the chests weigh most). It is off the
    // middle by the left forearm alone, whose centre is taken from the upper arm to the hand:
    // 1.5 / 82.5 of the mass, 0.14 further out than the right forearm's.
    const xform& hips = r.Node(kHips);
    EXPECT_NEAR(hips.t.x, -1.5f * 0.14f / 82.5f, 1e-7f);
    EXPECT_LT(hips.t.y, 0.0f);
    ExpectSameRotation(hips.q, float4{0, 0, 0, 1}, 1e-6f);
}

TEST(HumanRetarget, BodyFrameOfTheResultIsThePoseRoot)
{
    Retarget r;
    HumanPose pose;
    pose.m_RootX.t = float3{0.3f, 1.1f, -0.4f, 0};
    pose.m_RootX.q = AboutY(-0.8f);
    for (uint32_t i = 0; i < human::kDoFCount; ++i)
        pose.m_DoFArray[i] = 0.3f * std::sin(1.7f * static_cast<float>(i));
    xform avatarX;
    avatarX.t = float3{1.0f, 0.0f, 2.0f, 0};
    avatarX.q = AboutY(0.25f);
    r.h.human.m_Scale = 1.5f;
    r.Run(pose, nullptr, avatarX);
    PoseToGlobal(r.h.body.skeleton, r.local, r.global);
    const xform body = ComputeBodyFrame(r.h.human, r.global);
    const xform expected = r.work.m_RootX;
    ExpectNear(body.t, expected.t.x, expected.t.y, expected.t.z, 1e-5f);
    ExpectSameRotation(body.q, expected.q, 1e-5f);
    // The root carries the avatar-space body: avatarX applied to the scaled root translation.
    const V4 root = Rotate(ToV4(avatarX.q), V4{0.45f, 1.65f, -0.6f, 0}) + V4{1.0f, 0.0f, 2.0f, 0};
    ExpectNear(r.localStorage[0].t, root.x, root.y, root.z, 1e-5f);

    // Bodies turned far enough that the orientation's matrix takes each of its four quaternion branches.
    const float4 turns[] = {AxisAngle(0, 1, 0, 2.9f), AxisAngle(1, 0, 0, 2.9f), AxisAngle(0, 0, 1, 2.9f),
                            AxisAngle(0.6f, 0.0f, 0.8f, 3.0f)};
    for (const float4& q : turns)
    {
        Retarget turned;
        HumanPose p = pose;
        p.m_RootX.q = q;
        turned.Run(p);
        PoseToGlobal(turned.h.body.skeleton, turned.local, turned.global);
        const xform frame = ComputeBodyFrame(turned.h.human, turned.global);
        ExpectNear(frame.t, p.m_RootX.t.x, p.m_RootX.t.y, p.m_RootX.t.z, 1e-5f);
        ExpectSameRotation(frame.q, q, 1e-5f);
    }
}

TEST(HumanRetarget, BodyCentreDividesByTheMassSum)
{
    // Stored masses are normalised in single precision and may sum to just below or above 1. With all of
    // it on the head, whose segment centre is its own position, dividing by that sum gives the position
    // back to the bit; multiplying by a rounded reciprocal would not.
    HumanFixture h;
    std::vector<xform> localStorage, globalStorage;
    SkeletonPose local = h.body.MakePose(localStorage);
    SkeletonPose global = h.body.MakePose(globalStorage);
    const float3 offsets[] = {{0.013f, 0.29f, -0.047f, 0}, {-0.21f, 0.17f, 0.093f, 0}, {0.0071f, 0.333f, 0.61f, 0}};
    for (const float3& offset : offsets)
    {
        localStorage[h.bone[kHead]].t = offset;
        PoseToGlobal(h.body.skeleton, local, global);
        const float3& head = globalStorage[h.bone[kHead]].t;
        for (float mass : {0.99999994f, 1.0000001f})
        {
            for (float& m : h.human.m_HumanBoneMass)
                m = 0.0f;
            h.human.m_HumanBoneMass[kHead] = mass;
            const xform body = ComputeBodyFrame(h.human, global);
            EXPECT_EQ(body.t.x, head.x) << mass;
            EXPECT_EQ(body.t.y, head.y) << mass;
            EXPECT_EQ(body.t.z, head.z) << mass;
        }
    }
}

TEST(HumanRetarget, MusclesDriveTheirBonesAndAbsentBonesHandThemOn)
{
    {
        Retarget r({kNeck});
        HumanPose pose;
        pose.m_DoFArray[9] = 0.2f;  // neck nod
        pose.m_DoFArray[12] = 0.1f; // head nod
        r.Run(pose);
        EXPECT_EQ(r.work.m_DoFArray[9], 0.0f);
        EXPECT_NEAR(r.work.m_DoFArray[12], 0.3f, 1e-7f);
        const float4 v = RotationToAxes(r.h.body.skeleton, r.local, r.h.bone[kHead]);
        EXPECT_NEAR(v.z, 0.3f, 1e-5f);
    }
    struct Fold { std::vector<int32_t> absent; int source; int target; float share; };
    const Fold folds[] = {
        {{kUpperChest}, 6, 3, 0.5f},
        {{kChest}, 3, 0, 1.0f},
        {{kLeftShoulder}, 37, 39, 0.15f},
        {{kLeftShoulder}, 38, 40, 0.28125f},
        {{kRightShoulder}, 47, 49, 0.28125f},
    };
    for (const Fold& f : folds)
    {
        HumanFixture h(f.absent);
        HumanPose pose;
        pose.m_DoFArray[f.source] = 0.4f;
        FoldMissingBoneMuscles(h.human, pose);
        EXPECT_EQ(pose.m_DoFArray[f.source], 0.0f) << f.source;
        EXPECT_FLOAT_EQ(pose.m_DoFArray[f.target], 0.4f * f.share) << f.source;
    }
    // Both chests absent: the spine gets the chest's own bend and half of the upper chest's.
    HumanFixture both({kChest, kUpperChest});
    HumanPose pose;
    pose.m_DoFArray[3] = 0.2f;
    pose.m_DoFArray[6] = 0.4f;
    FoldMissingBoneMuscles(both.human, pose);
    EXPECT_FLOAT_EQ(pose.m_DoFArray[0], 0.4f);
}

TEST(HumanRetarget, MusclePoseGivesRotationsAndGoalsWhileThePosePlacesTheHips)
{
    HumanPose pose, muscles;
    pose.m_DoFArray[21] = 0.5f; // left upper leg front-back
    muscles.m_DoFArray[39] = -0.4f;
    muscles.m_GoalArray[2].m_X.t = float3{0.5f, 1.2f, 0.0f, 0};
    Retarget both;
    both.Run(pose, &muscles);
    Retarget alone;
    alone.Run(pose);
    // Hips from the pose's muscles, bones from the muscle pose.
    EXPECT_EQ(both.Node(kHips).t.y, alone.Node(kHips).t.y);
    EXPECT_EQ(both.Node(kHips).q.x, alone.Node(kHips).q.x);
    ExpectSameRotation(both.Node(kLeftUpperLeg).q, float4{0, 0, 0, 1}, 1e-6f);
    EXPECT_NEAR(RotationToAxes(both.h.body.skeleton, both.local, both.h.bone[kLeftUpperArm]).z, -0.4f, 1e-5f);
    ExpectNear(both.work.m_GoalArray[2].m_X.t, 0.5f, 1.2f, 0.0f, 1e-6f);
}

TEST(HumanRetarget, FootGoalsMoveBackByTheFootLength)
{
    {
        Retarget r;
        HumanPose pose;
        pose.m_GoalArray[0].m_X.t = float3{-0.1f, 0.1f, 0.0f, 0};
        pose.m_GoalArray[0].m_X.q = AboutY(1.57079637f); // x axis turned to -z
        pose.m_GoalArray[3].m_X.t = float3{0.6f, 1.4f, 0.0f, 0};
        r.Run(pose);
        ExpectNear(r.work.m_GoalArray[0].m_X.t, -0.1f, 0.1f, 0.1f, 1e-6f);
        ExpectNear(r.work.m_GoalArray[3].m_X.t, 0.6f, 1.4f, 0.0f, 0.0f);
    }
    // In a turned, scaled avatar space the step runs along the avatar-space goal's x axis (turned half
    // round here, not the stored quarter turn) and grows with the avatar's and the goal's x scale, while
    // the human scale reaches only the stored translation.
    Retarget r;
    r.h.human.m_Scale = 1.5f;
    HumanPose pose;
    xform& right = pose.m_GoalArray[1].m_X;
    right.t = float3{0.1f, 0.1f, 0.0f, 0};
    right.q = AboutY(1.57079637f);
    right.s = float3{1.25f, 1.25f, 1.25f, 1.0f};
    xform avatarX;
    avatarX.t = float3{1.0f, 0.0f, 0.0f, 0};
    avatarX.q = AboutY(1.57079637f);
    avatarX.s = float3{2.0f, 2.0f, 2.0f, 1.0f};
    r.Run(pose, nullptr, avatarX);
    // (1, 0, 0) + turn(2 * 1.5 * (0.1, 0.1, 0)) = (1, 0.3, -0.3); then 0.1 * 2 * 1.25 back along -x.
    ExpectNear(r.work.m_GoalArray[1].m_X.t, 1.25f, 0.3f, -0.3f, 2e-6f);
}

TEST(HumanRetarget, FingersFollowTheirHandAndTranslationOffsetsTheirFrame)
{
    HumanPose pose;
    pose.m_LeftHandPose.m_DoFArray[4 * 1 + 0] = 0.5f; // index proximal stretch
    pose.m_LeftHandPose.m_DoFArray[4 * 1 + 1] = 0.2f; // index spread
    pose.m_LeftHandPose.m_DoFArray[4 * 1 + 3] = -0.4f; // index distal stretch
    pose.m_TDoFArray[0] = float3{0.0f, 0.1f, 0.0f, 0};
    {
        Retarget r;
        r.Run(pose);
        const float4 proximal = RotationToAxes(r.h.body.skeleton, r.local, r.h.finger[0]);
        EXPECT_NEAR(proximal.y, 0.2f, 1e-5f);
        EXPECT_NEAR(proximal.z, 0.5f, 1e-5f);
        EXPECT_NEAR(RotationToAxes(r.h.body.skeleton, r.local, r.h.finger[1]).z, 0.0f, 1e-6f);
        EXPECT_NEAR(RotationToAxes(r.h.body.skeleton, r.local, r.h.finger[2]).z, -0.4f, 1e-5f);
        // Without the translation flag the spine stays where the reference pose has it.
        EXPECT_EQ(r.Node(kSpine).t.y, r.h.body.local[r.h.bone[kSpine]].t.y);
    }
    {
        Retarget r;
        r.h.human.m_HasLeftHand = false;
        r.h.human.m_HasTDoF = true;
        r.h.human.m_Scale = 2.0f;
        r.Run(pose);
        EXPECT_EQ(r.localStorage[r.h.finger[0]].q.w, 1.0f);
        // The hips' axes frame has its y axis along -z: the offset (0, 0.1, 0) moves the spine back by 0.2.
        const xform& spine = r.Node(kSpine);
        ExpectNear(spine.t, 0.0f, 0.1f, -0.2f, 1e-6f);
    }
}
} // namespace human_retarget_tests
