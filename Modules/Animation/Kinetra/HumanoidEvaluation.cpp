/*
 * Runs the humanoid steps of an avatar's evaluation over shared workspace poses.
 * PrepareHumanPoseAndGoals turns muscles into a skeleton pose with goals in avatar space,
 * EvaluateHumanIK solves that pose for the goals that carry weight, and
 * RetargetHumanPoseToSkeleton writes the outcome onto the avatar's own skeleton. The first
 * workspace pose carries the local result from step to step, so they depend on that order; the
 * other two are scratch. The avatar memory keeps the foot frames from which the next evaluation
 * steadies the feet. A step returns without effect when humanoid data it checks for is absent.
 */
#include "Modules/Animation/Kinetra/HumanoidEvaluation.h"

#include <cmath>

#include "Modules/Animation/Kinetra/HumanIK.h"
#include "Modules/Animation/Kinetra/HumanPoseOps.h"
#include "Modules/Animation/Kinetra/HumanRetarget.h"
#include "Modules/Animation/Kinetra/JointAxesMath.h"
#include "Modules/Animation/Kinetra/LimbTwist.h"
#include "Modules/Animation/Kinetra/RootMotion.h"
#include "Modules/Animation/Kinetra/SkeletonOps.h"

namespace kinetra
{
namespace humanoid_evaluation_detail
{
using namespace humanoid;

// What the steps use of an animator's avatar records.
struct HumanoidFrame
{
    float deltaTime;
    bool stabilizeFeet;
    bool computeFeetGoals;
    SkeletonPose* humanPoses[3];
    // Refers into the workspace, so a HumanoidFrame must not outlive it.
    const xform& bodyX;
    SkeletonPose* avatarLocalPose;
    HumanPose* baseHumanPose;
    HumanPose* humanPose;
    const MotionOutput* motion;
};

HumanoidFrame Frame(const AvatarInput& input, const AvatarOutput& output, const AvatarWorkspace& workspace)
{
    return HumanoidFrame{input.m_DeltaTime, input.m_StabilizeFeet, input.m_ComputeFeetGoals,
                         {workspace.m_BodySkeletonPoseWs, workspace.m_BodySkeletonPoseWsA, workspace.m_BodySkeletonPoseWsB},
                         workspace.m_BodyX, output.m_LocalPose, output.m_BaseHumanPose, output.m_HumanPose,
                         output.m_MotionOutput};
}

// The steps run for avatars with a human whose skeleton has nodes, and with the workspace poses made.
bool HasHumanoid(const AvatarConstant& avatar, const HumanoidFrame& frame)
{
    const Human* human = avatar.m_Human.Get();
    if (human == nullptr || human->m_Skeleton.IsNull() || human->m_Skeleton->m_NodeCount == 0)
        return false;
    // The base pose and the avatar's local pose are left to the steps that need them.
    return frame.humanPose && frame.humanPoses[0] && frame.humanPoses[1] && frame.humanPoses[2];
}

void ClearRequests(HumanPose& pose)
{
    // Zeroes the weights alone. The goal frames stay, because ComputeFootGoal still reads them
    // after this.
    for (HumanGoal& goal : pose.m_GoalArray)
    {
        goal.m_WeightT = 0.0f;
        goal.m_WeightR = 0.0f;
        goal.m_HintWeightT = 0.0f;
    }
    pose.m_LookAtWeight = float4{0.0f, 0.0f, 0.0f, 0.0f};
}

// Speeds under the threshold count as standing still; fast ones are followed twice as fast.
float FollowSpeed(float speed, float still, float fast)
{
    // Written as a negation so that a NaN speed also counts as still. With limits 0.1 and 1.0, a
    // speed of 0.05 gives 0, 0.5 stays 0.5 and 1.5 gives 3.
    if (!(speed > still))
        return 0.0f;
    return speed > fast ? 2.0f * speed : speed;
}
} // namespace humanoid_evaluation_detail

// Dividing by w gives half-angle tangents, which become one angle per axis. A quarter turn about x
// has x = w, so x becomes 2 * atan(1), about 1.571, and the others 0. Away from w = 0, q and -q
// give the same result; near it, 1e-6 replaces w to avoid a division by zero.
float4 RotationToTangentVector(const float4& q)
{
    using namespace humanoid_evaluation_detail;
    const float w = std::fabs(q.w) < 1e-6f ? 1e-6f : q.w;
    return float4{2.0f * FastAtan(q.x / w), 2.0f * FastAtan(q.y / w), 2.0f * FastAtan(q.z / w), 0.0f};
}

// The reverse of RotationToTangentVector: half-angle tangents are set against w = 1 and the whole
// is normalised.
float4 TangentVectorToRotation(const float4& v)
{
    using namespace humanoid_evaluation_detail;
    constexpr float kHalfPi = 1.57079637f;
    return ToFloat4(Normalize({HalfAngleTangent(v.x, kHalfPi), HalfAngleTangent(v.y, kHalfPi), HalfAngleTangent(v.z, kHalfPi), 1.0f}));
}

// Gives one foot goal full weight and, when stabilising, moves it from the remembered foot frame
// towards the animated one no faster than the motion of body and foot allows. The goal must
// already be in avatar space.
void ComputeFootGoal(const AvatarConstant& avatar, const AvatarInput& input, AvatarOutput& output, AvatarMemory& memory,
                     const AvatarWorkspace& workspace, int32_t foot)
{
    using namespace humanoid_evaluation_detail;
    const HumanoidFrame frame = Frame(input, output, workspace);
    if (!HasHumanoid(avatar, frame) || (foot != 0 && foot != 1))
        return;
    const Human& human = *avatar.m_Human;
    HumanGoal& goal = frame.humanPose->m_GoalArray[foot];
    xform& previous = foot == 0 ? memory.m_LeftFootX : memory.m_RightFootX;
    goal.m_WeightT = 1.0f;
    goal.m_WeightR = 1.0f;

    const float dt = frame.deltaTime;
    // On the first evaluation there is no remembered foot frame to start from, so the goal is used
    // as it is.
    if (frame.stabilizeFeet && !memory.m_FirstEval)
    {
        // No time passed (or a nonsensical delta): the foot stays where it was.
        const bool moving = dt > 0.0f;
        const V4 pq = ToV4(previous.q);
        V4 d = moving ? Rotate(Conj(pq), Position(goal.m_X) - Position(previous)) : V4{0, 0, 0, 0};
        // Above zero only when time has passed, so the divisions by dt below are defined.
        const float h = Length3(d);
        if (h > 0.0f)
        {
            const float speedT = !frame.motion ? 0.0f : foot == 0 ? frame.motion->m_LeftFootSpeedT : frame.motion->m_RightFootSpeedT;
            const float body = Length3(Position(frame.bodyX) - Position(memory.m_AvatarX)) / dt;
            const float k = FollowSpeed(body + speedT, 0.1f, 1.0f);
            const float wanted = h / dt;
            // Shortens the step to what the followed speed allows. With dt = 0.02 and h = 0.04 the
            // wanted speed is 2; a combined speed of 0.5 leaves a quarter of the step, 0.01, while
            // 1.2 is doubled to 2.4 and reaches the target in full.
            d = d * ((k < wanted ? k : wanted) / wanted);
        }
        V4 turn = QuatIdentity();
        // The turn is limited in the same manner, as angles relative to the previous foot
        // rotation.
        const V4 j = ToV4(RotationToTangentVector(ToFloat4(QuatMul(Conj(pq), ToV4(goal.m_X.q)))));
        const float o = moving ? Length3(j) : 0.0f;
        if (o > 0.0f)
        {
            const float speedQ = !frame.motion ? 0.0f : foot == 0 ? frame.motion->m_LeftFootSpeedQ : frame.motion->m_RightFootSpeedQ;
            const V4 bodyTurn = ToV4(RotationToTangentVector(ToFloat4(QuatMul(Conj(ToV4(memory.m_AvatarX.q)), ToV4(frame.bodyX.q)))));
            const float r = FollowSpeed(Length3(bodyTurn) / dt + speedQ, 0.17453292f, 1.7453293f);
            const float wanted = o / dt;
            turn = ToV4(TangentVectorToRotation(ToFloat4(j * ((r < wanted ? r : wanted) / wanted))));
        }
        // The step was measured in the previous foot's frame, so it is rotated back before being
        // added. The result becomes both the remembered frame and the goal.
        const V4 t = Position(previous) + Rotate(pq, Mul3(ToV4(previous.s), d));
        previous.t = float3{t.x, t.y, t.z, 0.0f};
        previous.q = ToFloat4(QuatMul(pq, turn));
        goal.m_X = previous;
    }

    // Pushes the left foot towards the goal's negative z and the right towards positive z,
    // stabilised or not. A spacing of 0.1 at human scale 1 gives -0.1 and 0.1, before the avatar's
    // scale.
    const float side = (foot == 0 ? -1.0f : 1.0f) * human.m_Scale * human.m_FeetSpacing;
    const V4 spacing = Mul3(ToV4(memory.m_AvatarX.s), Rotate(ToV4(goal.m_X.q), {0.0f, 0.0f, side, 0.0f}));
    const V4 t = Position(goal.m_X) + spacing;
    goal.m_X.t = float3{t.x, t.y, t.z, goal.m_X.t.w};
}

// With humanPoseAsBase one pose supplies everything; otherwise the base pose settles the body
// frame and the human pose supplies goals and muscles. Either way the human pose ends up holding
// the avatar-space result.
void PrepareHumanPoseAndGoals(const AvatarConstant& avatar, const AvatarInput& input, AvatarOutput& output,
                              AvatarMemory& memory, AvatarWorkspace& workspace, bool humanPoseAsBase)
{
    using namespace humanoid_evaluation_detail;
    const HumanoidFrame frame = Frame(input, output, workspace);
    if (!HasHumanoid(avatar, frame) || frame.baseHumanPose == nullptr)
        return;
    const xform avatarX = memory.m_AvatarX;
    HumanPose& pose = *frame.humanPose;
    HumanPose& base = *frame.baseHumanPose;
    if (humanPoseAsBase)
    {
        CopyHumanPose(base, pose, false);
        RetargetHumanPose(*avatar.m_Human, base, nullptr, avatarX, pose, *frame.humanPoses[0], *frame.humanPoses[1]);
    }
    else
    {
        // The human pose is also the work pose of the call below, which overwrites it before
        // reading the goals, so they are read from this copy.
        HumanPose goals;
        InitializeHumanPose(goals);
        CopyHumanPose(goals, pose, false);
        RetargetHumanPose(*avatar.m_Human, base, &goals, avatarX, pose, *frame.humanPoses[0], *frame.humanPoses[1]);
    }
    // Has to come before the feet are computed, or the full weights set there would be wiped.
    ClearRequests(pose);
    if (frame.computeFeetGoals)
    {
        ComputeFootGoal(avatar, input, output, memory, workspace, 0);
        ComputeFootGoal(avatar, input, output, memory, workspace, 1);
    }
}

void EvaluateHumanIK(const AvatarConstant& avatar, const AvatarInput& input, AvatarOutput& output, AvatarMemory& memory,
                     AvatarWorkspace& workspace, bool ikPassRequested)
{
    using namespace humanoid_evaluation_detail;
    const HumanoidFrame frame = Frame(input, output, workspace);
    if (!HasHumanoid(avatar, frame))
        return;
    const Human& human = *avatar.m_Human;
    HumanPose& pose = *frame.humanPose;
    const float4& look = pose.m_LookAtWeight;
    bool active = look.x > 0.0f || look.y > 0.0f || look.z > 0.0f || look.w > 0.0f;
    for (const HumanGoal& goal : pose.m_GoalArray)
        active = active || goal.m_WeightT > 0.0f || goal.m_WeightR > 0.0f || goal.m_HintWeightT > 0.0f;

    SkeletonPose& local = *frame.humanPoses[0];
    SkeletonPose& global = *frame.humanPoses[1];
    // Takes the root from the human pose again, so a change made to it since the preparation
    // counts.
    local.m_X[0] = pose.m_RootX;
    if (active || ikPassRequested)
    {
        PoseToGlobal(*human.m_Skeleton, local, global);
        // Hints come from the pose as it stands before solving, and are filled in even when no
        // weight is active.
        if (ikPassRequested)
            for (int32_t g = 0; g < static_cast<int32_t>(human::kGoalCount); ++g)
            {
                const float4 hint = ComputeGoalHint(human, global, g);
                pose.m_GoalArray[g].m_HintT = float3{hint.x, hint.y, hint.z, 0.0f};
            }
        if (active)
            SolveHumanIK(human, pose, local, global, *frame.humanPoses[2]);
    }
    // ComputeFootGoal starts from these frames next time, so they are stored whether or not the
    // solver ran. Clearing the requests afterwards makes a weight last for one evaluation.
    memory.m_LeftFootX = pose.m_GoalArray[0].m_X;
    memory.m_RightFootX = pose.m_GoalArray[1].m_X;
    ClearRequests(pose);
}

void RetargetHumanPoseToSkeleton(const AvatarConstant& avatar, const AvatarInput& input, AvatarOutput& output,
                                 const AvatarMemory& memory, AvatarWorkspace& workspace)
{
    using namespace humanoid_evaluation_detail;
    const HumanoidFrame frame = Frame(input, output, workspace);
    if (!HasHumanoid(avatar, frame) || frame.avatarLocalPose == nullptr || frame.avatarLocalPose->m_Count == 0 ||
        avatar.m_AvatarSkeleton.IsNull() || avatar.m_HumanSkeletonIndexCount == 0)
        return;
    const Human& human = *avatar.m_Human;
    const Skeleton& humanSkeleton = *human.m_Skeleton;
    const Skeleton& avatarSkeleton = *avatar.m_AvatarSkeleton;
    SkeletonPose& human0 = *frame.humanPoses[0];
    SkeletonPose& human1 = *frame.humanPoses[1];
    SkeletonPose& out = *frame.avatarLocalPose;

    // The twists are spread on a copy, which leaves the solved pose in the first workspace pose as
    // it was.
    CopyPose(human0, human1);
    DistributeLimbTwists(human, human1, *frame.humanPoses[2]);
    // Gives avatar nodes without a human counterpart their stored transform; with no stored pose
    // they keep what the output already held.
    if (!avatar.m_AvatarSkeletonPose.IsNull())
        CopyPose(*avatar.m_AvatarSkeletonPose, out);
    out.m_X[0] = memory.m_AvatarX;

    // The human root takes the avatar's own transform of the node that holds it; its first child is
    // re-expressed relative to that.
    // A human skeleton of its root alone has no first child to re-express; its root still takes the avatar's.
    const int32_t h = avatar.m_HumanSkeletonIndexArray[0];
    if (h >= 0 && static_cast<uint32_t>(h) < out.m_Count)
    {
        const bool hasChild = humanSkeleton.m_NodeCount > 1;
        // The child is made global under the old human root here and local under the new one
        // below, so it stays in place. With the old root at height 1.0, the child 0.1 above it and
        // the holding node at 0.2, all unrotated and unscaled, the child's new local height is
        // 0.9.
        if (hasChild)
            ChainToGlobal(humanSkeleton, human1, human1, 1, 1);
        ChainToGlobal(avatarSkeleton, out, out, h, 0);
        human1.m_X[0] = out.m_X[h];
        ChainToLocal(avatarSkeleton, out, out, h, 0);
        if (hasChild)
            ChainToLocal(humanSkeleton, human1, human1, 1, 1);
        // The avatar chain is local again by now, so this takes the holding node's local
        // transform, and the scatter below writes back the value already there.
        human1.m_X[0] = out.m_X[h];
    }
    // Human nodes the avatar skeleton lacks map to -1 and are skipped; the others were checked against the
    // avatar skeleton when the constant was loaded.
    const uint32_t count = avatar.m_HumanSkeletonIndexCount < human1.m_Count ? avatar.m_HumanSkeletonIndexCount : human1.m_Count;
    // The count is the smaller of the index table and the human pose, so neither is read past its
    // end.
    ScatterPose(human1, out, count, avatar.m_HumanSkeletonIndexArray.Get());
}
} // namespace kinetra
