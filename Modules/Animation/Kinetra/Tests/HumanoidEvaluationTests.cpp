/*
 * Drives the per-frame humanoid steps on a complete set of animator records: foot goals, pose
 * preparation, the IK step and the retarget onto the avatar skeleton. The steps communicate only
 * through those shared records, so order matters: preparation moves the pose and its goals into
 * avatar space, IK uses up the goal weights, and the retarget writes the local pose. Memory
 * carries the feet from one evaluation to the next. Tests fill the records by hand, run one or
 * more steps and read the records back.
 */
#include "Modules/Animation/Kinetra/HumanoidEvaluation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Modules/Animation/Kinetra/HumanBody.h"
#include "Modules/Animation/Kinetra/JointAxesMath.h"
#include "Modules/Animation/Kinetra/MemoryAllocator.h"
#include "Modules/Animation/Kinetra/SkeletonOps.h"
#include "Modules/Animation/Kinetra/Tests/HumanoidFixture.h"

namespace humanoid_evaluation_tests
{
using namespace kinetra;
using namespace kinetra::humanoid;
using namespace kinetra::human;
using namespace kinetra::humanoid_test;

// One animator's humanoid records over the avatar fixture, made as the animator makes them.
struct Animator
{
    // Members are initialised in declaration order, so the avatar and allocator must stay ahead of
    // the records made from them, and output ahead of the two pose references taken from it.
    AvatarFixture a;
    memory::KinetraAllocator allocator{kMemAnimation};
    AvatarInput& input;
    AvatarOutput& output;
    AvatarMemory& memory;
    AvatarWorkspace& workspace;
    MotionOutput motion;
    HumanPose& humanPose;
    HumanPose& basePose;
    Animator()
        : input(*CreateAvatarInput(allocator)), output(*CreateAvatarOutput(a.avatar, false, allocator)),
          memory(*CreateAvatarMemory(allocator)), workspace(*CreateAvatarWorkspace(a.avatar, allocator)),
          humanPose(*output.m_HumanPose), basePose(*output.m_BaseHumanPose)
    {
        output.m_MotionOutput = &motion;
        // A first evaluation has no earlier feet to follow, so most tests start as if one had
        // already run.
        memory.m_FirstEval = false;
    }
    ~Animator()
    {
        // The motion output is a member of this struct and did not come from the allocator, so it
        // is detached before the output is destroyed.
        output.m_MotionOutput = nullptr;
        DestroyAvatarInput(&input, allocator);
        DestroyAvatarOutput(&output, allocator);
        DestroyAvatarMemory(&memory, allocator);
        DestroyAvatarWorkspace(&workspace, allocator);
    }
    xform* Pose(int i) const
    {
        // Index 0 is the workspace's main body pose, 1 is pose A and 2 is pose B.
        SkeletonPose* p[] = {workspace.m_BodySkeletonPoseWs, workspace.m_BodySkeletonPoseWsA, workspace.m_BodySkeletonPoseWsB};
        return p[i]->m_X.Get();
    }
    const xform* Out() const { return output.m_LocalPose->m_X.Get(); }
    HumanGoal& Goal(int g) { return humanPose.m_GoalArray[g]; }
    void FootGoal(int32_t foot) { ComputeFootGoal(a.avatar, input, output, memory, workspace, foot); }
    void Prepare(bool asBase) { PrepareHumanPoseAndGoals(a.avatar, input, output, memory, workspace, asBase); }
    void IK(bool requested) { EvaluateHumanIK(a.avatar, input, output, memory, workspace, requested); }
    void Output() { RetargetHumanPoseToSkeleton(a.avatar, input, output, memory, workspace); }
};

TEST(HumanoidEvaluation, StabilisedFeetFollowTheirGoalAtTheBodyAndFootSpeed)
{
    struct Case { float speedT; float moved; };
    // The remembered foot starts at 0 and the goal is 1 away, so the step is limited by speed. A
    // speed of 0.5 over 0.1 seconds moves 0.05, a speed of 2 moves 0.4, twice its plain product,
    // and 0.05 is too slow to move the foot at all.
    const Case cases[] = {{0.5f, 0.05f}, {2.0f, 0.4f}, {0.0f, 0.0f}, {0.05f, 0.0f}};
    for (const Case& c : cases)
    {
        Animator an;
        an.input.m_DeltaTime = 0.1f;
        an.input.m_StabilizeFeet = true;
        an.motion.m_LeftFootSpeedT = c.speedT;
        an.Goal(0).m_X.t = float3{1.0f, 0.0f, 0.0f, 0};
        an.FootGoal(0);
        EXPECT_NEAR(an.memory.m_LeftFootX.t.x, c.moved, 1e-6f) << c.speedT;
        // The goal is replaced by the stabilised position, so the IK pulls the foot to where it
        // was held and not to where the animation put it.
        EXPECT_EQ(an.Goal(0).m_X.t.x, an.memory.m_LeftFootX.t.x);
        EXPECT_EQ(an.Goal(0).m_WeightT, 1.0f);
        EXPECT_EQ(an.Goal(0).m_WeightR, 1.0f);
    }
    struct Turn { float speedQ; float turned; };
    // Rotation works the same way in radians: 1 * 0.1 = 0.1 of the quarter turn asked for, and
    // nothing at the low speed of 0.1.
    const Turn turns[] = {{1.0f, 0.1f}, {0.1f, 0.0f}};
    for (const Turn& t : turns)
    {
        Animator an;
        an.input.m_DeltaTime = 0.1f;
        an.input.m_StabilizeFeet = true;
        an.motion.m_RightFootSpeedQ = t.speedQ;
        an.Goal(1).m_X.q = AboutY(1.57079637f);
        an.FootGoal(1);
        const float4& q = an.memory.m_RightFootX.q;
        // For a rotation about y the quaternion holds sine and cosine of half the angle, so twice
        // the arctangent gives the turn back.
        EXPECT_NEAR(2.0f * std::atan2(q.y, q.w), t.turned, 1e-5f) << t.speedQ;
    }
    // On the first evaluation the goal is taken as it is and the memory keeps its feet.
    Animator first;
    first.memory.m_FirstEval = true;
    first.input.m_DeltaTime = 0.1f;
    first.input.m_StabilizeFeet = true;
    first.Goal(0).m_X.t = float3{1.0f, 0.0f, 0.0f, 0};
    first.FootGoal(0);
    EXPECT_EQ(first.memory.m_LeftFootX.t.x, 0.0f);
    EXPECT_EQ(first.Goal(0).m_X.t.x, 1.0f);
}

TEST(HumanoidEvaluation, FeetSpacingMovesTheGoalsSideways)
{
    Animator an;
    an.a.h.human.m_FeetSpacing = 0.1f;
    an.a.h.human.m_Scale = 1.5f;
    // The offset grows with both scales: 0.1 * 1.5 * 2 = 0.3.
    an.memory.m_AvatarX.s = float3{2, 2, 2, 1};
    an.Goal(0).m_X.q = AboutY(0.52359878f);
    an.Goal(1).m_X.q = AboutY(0.52359878f);
    an.FootGoal(0);
    an.FootGoal(1);
    // 0.3 along the goal's -z for the left foot, +z for the right.
    const V4 z = Rotate(ToV4(AboutY(0.52359878f)), {0, 0, 1, 0});
    ExpectNear(an.Goal(0).m_X.t, -0.3f * z.x, 0.0f, -0.3f * z.z, 1e-6f);
    ExpectNear(an.Goal(1).m_X.t, 0.3f * z.x, 0.0f, 0.3f * z.z, 1e-6f);
}

TEST(HumanoidEvaluation, TangentVectorsRoundTrip)
{
    const float4 q = ToFloat4(Normalize(ToV4(float4{0.2f, -0.3f, 0.1f, 0.9f})));
    const float4 v = RotationToTangentVector(q);
    ExpectSameRotation(TangentVectorToRotation(v), q, 1e-5f);
    // The identity has no rotation axis, so dividing by the sine of its half angle would give 0 /
    // 0 where a plain zero is expected.
    const float4 zero = RotationToTangentVector(float4{0, 0, 0, 1});
    EXPECT_EQ(zero.x, 0.0f);
}

TEST(HumanoidEvaluation, IKStepWithoutRequestsOnlyRecordsTheFeet)
{
    Animator an;
    const uint32_t nodes = an.a.h.body.skeleton.m_NodeCount;
    // Fills both working poses with a marker value, so any write by the IK step becomes visible.
    for (int i = 1; i < 3; ++i)
        for (uint32_t n = 0; n < nodes; ++n)
            an.Pose(i)[n].t = float3{9, 9, 9, 0};
    an.Goal(0).m_X.t = float3{-0.1f, 0.05f, 0.02f, 0};
    an.Goal(1).m_X.t = float3{0.1f, 0.05f, 0.03f, 0};
    an.IK(false);
    for (int i = 1; i < 3; ++i)
        for (uint32_t n = 0; n < nodes; ++n)
            EXPECT_EQ(an.Pose(i)[n].t.x, 9.0f);
    // The feet are remembered even when no IK runs, because the next evaluation's stabilisation
    // starts from them.
    EXPECT_EQ(an.memory.m_LeftFootX.t.z, 0.02f);
    EXPECT_EQ(an.memory.m_RightFootX.t.z, 0.03f);

    // The IK pass request alone computes the globals and the hints, and clears what was asked.
    an.Goal(2).m_HintWeightT = 0.0f;
    an.IK(true);
    const float3& hint = an.Goal(2).m_HintT;
    // Pose A holds the globals after this call, so the hint can be compared with the elbow bit for
    // bit.
    const float3& elbow = an.Pose(1)[an.a.h.bone[kLeftLowerArm]].t;
    EXPECT_EQ(hint.x, elbow.x);
    EXPECT_EQ(hint.y, elbow.y);
}

TEST(HumanoidEvaluation, AHandGoalReachesTheAvatarSkeleton)
{
    Animator an;
    an.memory.m_AvatarX.t = float3{0.5f, 0.0f, -1.0f, 0};
    an.humanPose.m_RootX.t = float3{0.0f, 1.05f, 0.0f, 0};
    an.humanPose.m_DoFArray[42] = -0.3f; // a bent elbow gives the solver its bend plane
    // Passing true makes the evaluated pose its own base.
    an.Prepare(true);
    // The base pose took the evaluated pose; the human pose is now in avatar space.
    EXPECT_EQ(an.basePose.m_RootX.t.y, 1.05f);
    EXPECT_NEAR(an.humanPose.m_RootX.t.x, 0.5f, 1e-6f);

    const float3 goal{0.1f, 1.3f, -0.6f, 0};
    // Set after the preparation, which would otherwise move the goal into avatar space; here it is
    // already given there.
    an.Goal(2).m_X.t = goal;
    an.Goal(2).m_WeightT = 1.0f;
    an.IK(false);
    // The weight is cleared once used, so the same request cannot act again on a later step.
    EXPECT_EQ(an.Goal(2).m_WeightT, 0.0f);
    an.Output();

    std::vector<xform> globalStorage;
    SkeletonPose global = an.a.avatarBody.MakePose(globalStorage);
    PoseToGlobal(an.a.avatarBody.skeleton, *an.output.m_LocalPose, global);
    // The avatar skeleton has one node of its own ahead of the human's, so every human bone index
    // shifts by one.
    const float3& hand = globalStorage[an.a.h.bone[kLeftHand] + 1].t;
    ExpectNear(hand, goal.x, goal.y, goal.z, 2e-4f);
    // The human root takes the avatar's own node; the hips are re-expressed under it.
    EXPECT_EQ(an.Out()[1].t.y, 0.05f);
    EXPECT_EQ(an.Out()[0].t.x, 0.5f);
}

// With a base pose of its own, the base places the body while the evaluated pose gives the muscles and
// the goals; the base itself is left as it was.
TEST(HumanoidEvaluation, ASeparateBasePosePlacesTheBodyUnderTheEvaluatedMuscles)
{
    const float3 goal{0.3f, 1.2f, -0.1f, 0};
    // The root height is a parameter so both animators share muscles and goal while their
    // evaluated roots differ.
    auto setUp = [&goal](Animator& an, float rootY) {
        an.humanPose.m_RootX.t = float3{0.0f, rootY, 0.0f, 0};
        an.humanPose.m_DoFArray[42] = -0.3f;
        an.Goal(2).m_X.t = goal;
    };
    Animator separate;
    // A height of 2 should vanish from the result: if it survived, the body was placed by the
    // evaluated pose and not by the base.
    setUp(separate, 2.0f);
    separate.basePose.m_RootX.t = float3{0.0f, 1.05f, 0.0f, 0};
    // Passing false keeps the base pose as set, which the untouched height and the zero muscle
    // confirm.
    separate.Prepare(false);
    EXPECT_EQ(separate.basePose.m_RootX.t.y, 1.05f);
    EXPECT_EQ(separate.basePose.m_DoFArray[42], 0.0f);
    // The height comes from the base and is multiplied by the human scale, as the goal's position
    // is below.
    EXPECT_NEAR(separate.humanPose.m_RootX.t.y, 1.05f * separate.a.h.human.m_Scale, 1e-6f);
    EXPECT_EQ(separate.humanPose.m_DoFArray[42], -0.3f);
    ExpectNear(separate.Goal(2).m_X.t, goal.x * separate.a.h.human.m_Scale, goal.y * separate.a.h.human.m_Scale,
               goal.z * separate.a.h.human.m_Scale, 1e-6f);

    // The bones turn as they do when the evaluated pose is its own base.
    Animator own;
    setUp(own, 1.05f);
    own.Prepare(true);
    const int32_t elbow = own.a.h.bone[kLeftLowerArm];
    ExpectSameRotation(separate.Pose(0)[elbow].q, own.Pose(0)[elbow].q, 1e-6f);
    // In contrast to the separate base, whose muscle stayed 0, this one received the evaluated
    // muscles.
    EXPECT_EQ(own.basePose.m_DoFArray[42], -0.3f);
}

TEST(HumanoidEvaluation, StepsSkipAvatarsWithoutAHuman)
{
    Animator an;
    // Removed only after the records were made, so the poses exist and each step has to notice the
    // missing human itself.
    an.a.avatar.m_Human.Set(nullptr);
    const std::vector<xform> before(an.Out(), an.Out() + an.output.m_LocalPose->m_Count);
    // The IK step would reset this weight if it ran, so its survival shows that the step returned
    // early.
    an.humanPose.m_GoalArray[0].m_WeightT = 1.0f;
    an.Prepare(true);
    an.IK(true);
    an.Output();
    EXPECT_EQ(an.humanPose.m_GoalArray[0].m_WeightT, 1.0f);
    EXPECT_EQ(std::memcmp(before.data(), an.Out(), before.size() * sizeof(xform)), 0);
}
// A human whose skeleton is its root alone: the avatar node holding that root keeps the avatar's own
// transform instead of taking the evaluated body root.
TEST(HumanoidEvaluation, AHumanOfItsRootAloneLeavesTheAvatarsNodeInPlace)
{
    SkeletonFixture humanBody;
    humanBody.AddNode(-1, 0.0f, 0.0f, 0.0f);
    humanBody.Bind();
    Human human;
    human.m_Skeleton.Set(&humanBody.skeleton);
    SkeletonFixture avatarBody;
    avatarBody.AddNode(-1, 0.0f, 0.0f, 0.0f);
    avatarBody.AddNode(0, 0.0f, 0.8f, 0.0f);
    avatarBody.Bind();
    // Human node 0 maps to avatar node 1, leaving avatar node 0 without a human counterpart.
    int32_t humanToAvatar[] = {1};
    AvatarConstant avatar;
    // The avatar points at objects declared earlier in this test, so they stay alive until the
    // records are destroyed.
    avatar.m_AvatarSkeleton.Set(&avatarBody.skeleton);
    avatar.m_AvatarSkeletonPose.Set(&avatarBody.pose);
    avatar.m_Human.Set(&human);
    avatar.m_HumanSkeletonIndexCount = 1;
    avatar.m_HumanSkeletonIndexArray.Set(humanToAvatar);

    memory::KinetraAllocator allocator{kMemAnimation};
    AvatarInput* input = CreateAvatarInput(allocator);
    AvatarOutput* output = CreateAvatarOutput(avatar, false, allocator);
    AvatarMemory* memory = CreateAvatarMemory(allocator);
    AvatarWorkspace* workspace = CreateAvatarWorkspace(avatar, allocator);
    // Stops before the null pointer would be dereferenced just below.
    ASSERT_NE(workspace->m_BodySkeletonPoseWs, nullptr);
    ASSERT_NE(output->m_LocalPose, nullptr);
    xform& root = workspace->m_BodySkeletonPoseWs->m_X[0];
    // Position and turn differ plainly from the avatar's own (0, 0.8, 0), so a copy of the body
    // root into the output could not go unnoticed.
    root.t = float3{3.0f, 1.0f, 2.0f, 0.0f};
    root.q = AboutY(1.0f);
    memory->m_AvatarX.t = float3{5.0f, 0.0f, 0.0f, 0.0f};
    RetargetHumanPoseToSkeleton(avatar, *input, *output, *memory, *workspace);
    const xform* out = output->m_LocalPose->m_X.Get();
    // The top node takes the avatar's position from memory, while the node below keeps its offset
    // from the avatar's pose.
    ExpectNear(out[0].t, 5.0f, 0.0f, 0.0f, 1e-6f);
    ExpectNear(out[1].t, 0.0f, 0.8f, 0.0f, 1e-5f);
    ExpectSameRotation(out[1].q, IdentityQuaternion(), 1e-6f);
    DestroyAvatarInput(input, allocator);
    DestroyAvatarOutput(output, allocator);
    DestroyAvatarMemory(memory, allocator);
    DestroyAvatarWorkspace(workspace, allocator);
}
} // namespace humanoid_evaluation_tests
