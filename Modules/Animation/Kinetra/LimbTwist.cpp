/*
 * For each limb bone, records the child's orientation, scales the bone's x value, and then solves
 * the child's local rotation so that the recorded orientation is kept. The local pose is edited in
 * place, so later steps see the results of earlier ones, and the scratch rotations are overwritten
 * on the way.
 */
#include "Modules/Animation/Kinetra/LimbTwist.h"

#include "Modules/Animation/Kinetra/HumanBody.h"
#include "Modules/Animation/Kinetra/JointAxes.h"
#include "Modules/Animation/Kinetra/JointAxesMath.h"
#include "Modules/Animation/Kinetra/SkeletonOps.h"

namespace kinetra
{
void DistributeTwist(const Human& human, SkeletonPose& local, SkeletonPose& scratch, int32_t bone, int32_t child, float share)
{
    using namespace humanoid;
    const Skeleton& skeleton = *human.m_Skeleton;
    const int32_t n = human.m_HumanBoneIndex[bone];
    const int32_t k = human.m_HumanBoneIndex[child];
    // A human without one of the two bones, or a bone without axes, keeps its pose.
    if (n < 0 || k < 0 || skeleton.m_Node[n].m_AxesId < 0)
        return;
    const int32_t axesId = skeleton.m_Node[n].m_AxesId;
    const Axes& axes = skeleton.m_AxesArray[axesId];

    const int32_t parent = skeleton.m_Node[n].m_ParentId;
    // With an identity parent, the chain's rotations are relative to the limb's parent and need no
    // ancestors.
    if (parent >= 0)
        scratch.m_X[parent].q = IdentityQuaternion();
    ChainRotationsToGlobal(skeleton, local, scratch, k, n);
    const float4 desired = scratch.m_X[k].q;
    const float4 orig = local.m_X[n].q;

    float4 v = AxesRotationToValues(axes, orig);
    v.x *= share;
    local.m_X[n].q = AxesValuesToRotation(axes, v, kTwistHalfAngleLimit);
    // With type 2 axes the twist follows the swing, so scaling it also moves the bone's direction;
    // this turns the direction back.
    AlignBoneAxis(skeleton, orig, local.m_X[n].q, n);

    ChainRotationsToGlobal(skeleton, local, scratch, k, n);
    // Must follow the chain update, which has just written the child's altered rotation here.
    scratch.m_X[k].q = desired;
    ChainRotationsToLocal(skeleton, scratch, local, k, k);
}

void DistributeLimbTwists(const Human& human, SkeletonPose& localPose, SkeletonPose& scratchPose)
{
    using namespace human;
    struct Step
    {
        int32_t bone, child;
        float Human::*share;
    };
    // Outer bones go first, because an upper bone's step rewrites the rotation of the lower one.
    // In the opposite order, the twist handed down would be scaled again by the lower bone's
    // share.
    static const Step kSteps[] = {
        {kLeftLowerArm, kLeftHand, &Human::m_ForeArmTwist},   {kLeftUpperArm, kLeftLowerArm, &Human::m_ArmTwist},
        {kRightLowerArm, kRightHand, &Human::m_ForeArmTwist}, {kRightUpperArm, kRightLowerArm, &Human::m_ArmTwist},
        {kLeftLowerLeg, kLeftFoot, &Human::m_LegTwist},       {kLeftUpperLeg, kLeftLowerLeg, &Human::m_UpperLegTwist},
        {kRightLowerLeg, kRightFoot, &Human::m_LegTwist},     {kRightUpperLeg, kRightLowerLeg, &Human::m_UpperLegTwist},
    };
    for (const Step& step : kSteps)
        DistributeTwist(human, localPose, scratchPose, step.bone, step.child, human.*step.share);
}
} // namespace kinetra
