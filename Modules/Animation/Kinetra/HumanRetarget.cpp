/*
 * Turns a muscle-space humanoid pose into local transforms on the human skeleton.
 * RetargetHumanPose drives the rest: it copies the pose into `work` in avatar space, folds the
 * muscles of absent bones, writes joint rotations over the skeleton's stored pose, measures the
 * resulting body frame and re-seats the hips against it. The order matters, because bones without
 * a node are skipped when muscles are applied, and the body frame depends on the joint rotations.
 * Nothing is kept between calls: results live in the caller's poses.
 */
#include "Modules/Animation/Kinetra/HumanRetarget.h"

#include <cmath>

#include "Modules/Animation/Kinetra/HumanBody.h"
#include "Modules/Animation/Kinetra/HumanPoseOps.h"
#include "Modules/Animation/Kinetra/JointAxes.h"
#include "Modules/Animation/Kinetra/JointAxesMath.h"
#include "Modules/Animation/Kinetra/SkeletonOps.h"

namespace kinetra
{
namespace human_retarget_detail
{
using namespace humanoid;
using namespace human;

constexpr float kOneThird = 0.33333334f;

bool Has(const Human& human, int32_t bone)
{
    return human.m_HumanBoneIndex[bone] >= 0;
}

// The bone must have a node: its index goes into the array unchecked, and an absent bone has a
// negative one.
V4 P(const Human& human, const SkeletonPose& global, int32_t bone)
{
    return Position(global.m_X[human.m_HumanBoneIndex[bone]]);
}

V4 Mid(V4 a, V4 b)
{
    return (a + b) * 0.5f;
}

// avatarX ∘ x with only x's translation scaled by the human's scale.
xform ToAvatarSpace(const xform& avatarX, const xform& x, float scale)
{
    xform scaled = x;
    scaled.t = ToFloat3(ToV4(x.t) * scale);
    scaled.t.w = x.t.w * scale;
    return XformMul(avatarX, scaled);
}

// The quaternion of the matrix with the given columns (not necessarily unit), normalised.
V4 MatrixToQuat(V4 c0, V4 c1, V4 c2)
{
    const float m00 = c0.x, m10 = c0.y, m20 = c0.z;
    const float m01 = c1.x, m11 = c1.y, m21 = c1.z;
    const float m02 = c2.x, m12 = c2.y, m22 = c2.z;
    V4 q;
    // The branches pick a component whose entry is at least 1 before normalising, so the length
    // never comes near zero. A half turn about z has m00 = m11 = -1 and m22 = 1: the first form
    // would give all zeros, while the second gives (0, 0, 4, 0), normalised to (0, 0, 1, 0).
    if (m22 >= 0.0f)
    {
        if (m00 + m11 >= 0.0f)
            q = {m21 - m12, m02 - m20, m10 - m01, 1.0f + m00 + m11 + m22};
        else
            q = {m02 + m20, m21 + m12, 1.0f - m00 - m11 + m22, m10 - m01};
    }
    else if (m00 - m11 >= 0.0f)
        q = {1.0f + m00 - m11 - m22, m10 + m01, m02 + m20, m21 - m12};
    else
        q = {m10 + m01, 1.0f - m00 + m11 - m22, m21 + m12, m02 - m20};
    return Normalize(q);
}
} // namespace human_retarget_detail

// Each source value is cleared once it has been added, so folding the same pose twice changes
// nothing more. This has to run before ApplyHumanMuscles, which skips absent bones and would lose
// their share.
void FoldMissingBoneMuscles(const Human& human, HumanPose& pose)
{
    using namespace human_retarget_detail;
    float* m = pose.m_DoFArray;
    if (!Has(human, kNeck))
        for (int i = 0; i < 3; ++i)
        {
            m[12 + i] += m[9 + i];
            m[9 + i] = 0.0f;
        }
    // An absent upper chest hands only half of its bend to the chest.
    if (!Has(human, kUpperChest))
        for (int i = 0; i < 3; ++i)
        {
            m[3 + i] += 0.5f * m[6 + i];
            m[6 + i] = 0.0f;
        }
    // Comes after the upper chest so that its share can travel on. With both bones absent and m[0]
    // = 0.1, m[3] = 0.2, m[6] = 0.4, m[3] first becomes 0.4 and then m[0] becomes 0.5.
    if (!Has(human, kChest))
        for (int i = 0; i < 3; ++i)
        {
            m[0 + i] += m[3 + i];
            m[3 + i] = 0.0f;
        }
    if (!Has(human, kLeftShoulder))
    {
        // Just a fraction of the two shoulder values moves on: m[37] = 0.4 adds 0.06 to m[39], and
        // m[38] = 0.4 adds 0.1125 to m[40].
        m[39] += 0.15f * m[37];
        m[40] += 0.28125f * m[38];
        m[37] = m[38] = 0.0f;
    }
    if (!Has(human, kRightShoulder))
    {
        m[48] += 0.15f * m[46];
        m[49] += 0.28125f * m[47];
        m[46] = m[47] = 0.0f;
    }
}

// Gathers one muscle value per joint axis through kBoneMuscle and lets the skeleton's axes turn
// them into the node's local rotation. An axis without a muscle has a negative entry and gets 0;
// an absent bone leaves the pose as it is.
void ApplyBoneMuscles(const Human& human, const HumanPose& pose, SkeletonPose& localPose, int32_t bone)
{
    using namespace human_retarget_detail;
    const int32_t node = human.m_HumanBoneIndex[bone];
    if (node < 0)
        return;
    float values[3];
    for (int axis = 0; axis < 3; ++axis)
    {
        const int32_t muscle = kBoneMuscle[bone][axis];
        values[axis] = muscle < 0 ? 0.0f : pose.m_DoFArray[muscle];
    }
    AxesToRotation(*human.m_Skeleton, localPose, float4{values[0], values[1], values[2], 0.0f}, node);
}

void ApplyHandMuscles(const Hand& hand, const Skeleton& skeleton, const HandPose& handPose, SkeletonPose& localPose)
{
    using namespace human_retarget_detail;
    // Finger muscle k of finger f sits at 4f + k: 0 first stretch, 1 spread, 2 and 3 the outer stretches.
    constexpr int kStretch[3] = {0, 2, 3};
    for (int f = 0; f < 5; ++f)
        for (int p = 0; p < 3; ++p)
        {
            // Bones are packed three to a finger, muscles four. Finger 2, joint 1 uses bone entry
            // 7 and stretch value 10; that finger's spread, value 9, goes to its joint 0 alone.
            const int32_t node = hand.m_HandBoneIndex[3 * f + p];
            if (node < 0)
                continue;
            const float spread = p == 0 ? handPose.m_DoFArray[4 * f + 1] : 0.0f;
            const float stretch = handPose.m_DoFArray[4 * f + kStretch[p]];
            AxesToRotation(skeleton, localPose, float4{0.0f, spread, stretch, 0.0f}, node);
        }
}

void ApplyHumanMuscles(const Human& human, const HumanPose& pose, SkeletonPose& localPose)
{
    using namespace human_retarget_detail;
    for (int32_t bone = 1; bone < static_cast<int32_t>(human::kBoneCount); ++bone)
        ApplyBoneMuscles(human, pose, localPose, bone);
    if (human.m_HasLeftHand && !human.m_LeftHand.IsNull())
        ApplyHandMuscles(*human.m_LeftHand, *human.m_Skeleton, pose.m_LeftHandPose, localPose);
    if (human.m_HasRightHand && !human.m_RightHand.IsNull())
        ApplyHandMuscles(*human.m_RightHand, *human.m_Skeleton, pose.m_RightHandPose, localPose);
}

// Estimates where a bone's mass sits, mostly halfway to the next joint, with fallbacks for absent
// torso bones. Bones without a case of their own use their joint position. A bone that is read
// here without a Has check must be present.
float4 HumanSegmentCenter(const Human& h, const SkeletonPose& g, int32_t bone)
{
    using namespace human_retarget_detail;
    V4 c;
    switch (bone)
    {
    case kHips:
        c = (P(h, g, kLeftUpperLeg) + P(h, g, kRightUpperLeg) + P(h, g, kSpine)) * kOneThird;
        break;
    case kLeftUpperLeg:
    case kRightUpperLeg:
    case kLeftLowerLeg:
    case kRightLowerLeg:
        // Upper leg to lower leg, lower leg to foot: the next bone is two numbers on.
        c = Mid(P(h, g, bone), P(h, g, bone + 2));
        break;
    case kSpine:
        // Without a chest the centre leans on the upper arms; the weights 0.1 + 2 * 0.45 add up to
        // 1. With the spine at height 1.0 and both arms at 1.4, it lands at 1.36.
        c = Has(h, kChest) ? Mid(P(h, g, kSpine), P(h, g, kChest))
                           : P(h, g, kSpine) * 0.1f + (P(h, g, kLeftUpperArm) + P(h, g, kRightUpperArm)) * 0.45f;
        break;
    case kChest:
        // The neck and shoulders count only when all three exist; otherwise the two upper arms
        // take their place, so the average stays balanced between left and right.
        if (Has(h, kUpperChest))
            c = Mid(P(h, g, kChest), P(h, g, kUpperChest));
        else if (Has(h, kNeck) && Has(h, kLeftShoulder) && Has(h, kRightShoulder))
            c = (P(h, g, kChest) + P(h, g, kNeck) + P(h, g, kLeftShoulder) + P(h, g, kRightShoulder)) * 0.25f;
        else
            c = (P(h, g, kChest) + P(h, g, kLeftUpperArm) + P(h, g, kRightUpperArm)) * kOneThird;
        break;
    case kUpperChest:
        if (Has(h, kNeck) && Has(h, kLeftShoulder) && Has(h, kRightShoulder))
            c = (P(h, g, kUpperChest) + P(h, g, kNeck) + P(h, g, kLeftShoulder) + P(h, g, kRightShoulder)) * 0.25f;
        else
            c = (P(h, g, kUpperChest) + P(h, g, kLeftUpperArm) + P(h, g, kRightUpperArm)) * kOneThird;
        break;
    case kNeck:
        c = Mid(P(h, g, kNeck), P(h, g, kHead));
        break;
    case kLeftShoulder:
    case kRightShoulder:
    case kLeftUpperArm:
    case kRightUpperArm:
        c = Mid(P(h, g, bone), P(h, g, bone + 2));
        break;
    case kLeftLowerArm:
        // The left forearm's centre is taken from the upper arm to the hand.
        c = Mid(P(h, g, kLeftUpperArm), P(h, g, kLeftHand));
        break;
    case kRightLowerArm:
        c = Mid(P(h, g, kRightLowerArm), P(h, g, kRightHand));
        break;
    default:
        c = P(h, g, bone);
        break;
    }
    return float4{c.x, c.y, c.z, 0.0f};
}

// Builds a frame from the upper legs and upper arms, which must all exist, and expresses it
// relative to the human's stored root rotation. A skeleton whose frame equals that rotation yields
// the identity.
float4 BodyOrientation(const Human& h, const SkeletonPose& g)
{
    using namespace human_retarget_detail;
    const V4 lul = P(h, g, kLeftUpperLeg), rul = P(h, g, kRightUpperLeg);
    const V4 lua = P(h, g, kLeftUpperArm), rua = P(h, g, kRightUpperArm);
    const V4 up = Normalize3((lua + rua) * 0.5f - (lul + rul) * 0.5f);
    // The hip and shoulder lines are added at full length, so the wider pair has more say in the
    // direction.
    const V4 right = Normalize3((rul - lul) + (rua - lua));
    const V4 forward = Cross(right, up);
    // Up is kept exactly. Crossing it with forward gives right without its part along up, which
    // makes the three columns perpendicular even when the hips or shoulders tilt.
    const V4 side = Cross(up, forward);
    const V4 q = MatrixToQuat(side, up, forward);
    return ToFloat4(Normalize(QuatMul(q, Conj(ToV4(h.m_RootX.q)))));
}

xform ComputeBodyFrame(const Human& human, const SkeletonPose& globalPose)
{
    using namespace human_retarget_detail;
    V4 sum{0, 0, 0, 0};
    float mass = 0.0f;
    for (int32_t bone = 0; bone < static_cast<int32_t>(human::kBoneCount); ++bone)
    {
        // An absent bone drops out of both the sum and the divisor, so the result stays a weighted
        // average of the bones that exist.
        if (!Has(human, bone))
            continue;
        const float m = human.m_HumanBoneMass[bone];
        sum = sum + ToV4(HumanSegmentCenter(human, globalPose, bone)) * m;
        mass += m;
    }
    xform body;
    // Divided by the mass sum, not multiplied by its rounded reciprocal: normalised masses sum to just off
    // 1, where the reciprocal would move the centre by a rounding step.
    if (mass > 0.0f)
        body.t = float3{sum.x / mass, sum.y / mass, sum.z / mass, 0.0f};
    else
        body.t = float3{0.0f, 0.0f, 0.0f, 0.0f};
    body.q = BodyOrientation(human, globalPose);
    return body;
}

void ApplyTranslationDoF(const Human& human, const HumanPose& pose, SkeletonPose& localPose, SkeletonPose& globalPose)
{
    using namespace human_retarget_detail;
    const Skeleton& skeleton = *human.m_Skeleton;
    for (uint32_t i = 0; i < human::kTDoFCount; ++i)
    {
        const int32_t a = human.m_HumanBoneIndex[kTDoF[i].moved];
        const int32_t b = human.m_HumanBoneIndex[kTDoF[i].frame];
        if (a < 0 || b < 0)
            continue;
        // Everything relative to the frame bone's parent.
        const int32_t parent = skeleton.m_Node[b].m_ParentId;
        // Clearing the parent keeps the root's placement out of the result; it also means the
        // global pose no longer describes the whole skeleton afterwards.
        if (parent >= 0)
            globalPose.m_X[parent] = xform();
        globalPose.m_X[b] = localPose.m_X[b];
        ChainToGlobal(skeleton, localPose, globalPose, a, b);
        const int32_t axesId = skeleton.m_Node[b].m_AxesId;
        // The post-rotation takes the node's rotation into its joint axes, in which the offset is
        // given. A node without axes uses its own rotation.
        const V4 post = axesId >= 0 ? ToV4(skeleton.m_AxesArray[axesId].m_PostQ) : QuatIdentity();
        const V4 frame = Normalize(QuatMul(ToV4(globalPose.m_X[b].q), post));
        const V4 offset = Mul3(ToV4(globalPose.m_X[b].s), ToV4(pose.m_TDoFArray[i])) * human.m_Scale;
        const V4 moved = Position(globalPose.m_X[a]) + Rotate(frame, {offset.x, offset.y, offset.z, 0.0f});
        globalPose.m_X[a].t = float3{moved.x, moved.y, moved.z, globalPose.m_X[a].t.w};
        // Only the moved bone is converted back; the bones between it and the frame bone keep
        // their local values. Later pairs already see this shift in localPose.
        ChainToLocal(skeleton, globalPose, localPose, a, a);
    }
}

// Works in two stages: `pose` settles where the hips sit relative to the body frame, then
// musclePose, if given, replaces the muscles without the body being measured again. musclePose
// must not be the same object as `work`, which is overwritten before the goals are read.
void RetargetHumanPose(const Human& human, const HumanPose& pose, const HumanPose* musclePose, const xform& avatarX,
                       HumanPose& work, SkeletonPose& localPose, SkeletonPose& globalPose)
{
    using namespace human_retarget_detail;
    const Skeleton& skeleton = *human.m_Skeleton;
    CopyHumanPose(work, pose, false);
    work.m_RootX = ToAvatarSpace(avatarX, pose.m_RootX, human.m_Scale);

    const HumanPose& goals = musclePose ? *musclePose : pose;
    for (uint32_t g = 0; g < human::kGoalCount; ++g)
    {
        const xform& src = goals.m_GoalArray[g].m_X;
        xform& dst = work.m_GoalArray[g].m_X;
        dst = ToAvatarSpace(avatarX, src, human.m_Scale);
        if (g < 2)
        {
            // Foot goals are kept at the ankle: move them back along the goal's x axis by the foot's length.
            const int32_t foot = human.m_HumanBoneIndex[g == 0 ? kLeftFoot : kRightFoot];
            // A missing foot, or one without axes, gives length 0, so its goal stays put.
            const int32_t axesId = foot >= 0 ? skeleton.m_Node[foot].m_AxesId : -1;
            const float length = axesId >= 0 ? skeleton.m_AxesArray[axesId].m_Length : 0.0f;
            const V4 back = Rotate(ToV4(dst.q), {-length * avatarX.s.x * src.s.x, 0.0f, 0.0f, 0.0f});
            dst.t = ToFloat3(ToV4(dst.t) + back);
        }
    }

    // Starting from the stored pose gives the nodes that no muscle drives a defined transform.
    CopyPose(*human.m_SkeletonPose, localPose);
    FoldMissingBoneMuscles(human, work);
    ApplyHumanMuscles(human, work, localPose);
    PoseToGlobal(skeleton, localPose, globalPose);

    const xform body = ComputeBodyFrame(human, globalPose);
    const int32_t hips = human.m_HumanBoneIndex[kHips];
    if (hips >= 0)
    {
        const xform& g = globalPose.m_X[hips];
        // The hips become inverse(body) * hips, so that placing the root at m_RootX carries the
        // body frame there. With the body centre at height 1.0 and the hips at 0.9, both
        // unrotated, the hips get a local height of -0.1.
        const V4 inv = Conj(ToV4(body.q));
        xform& l = localPose.m_X[hips];
        const V4 t = Rotate(inv, Position(g) - Position(body));
        l.t = float3{t.x, t.y, t.z, 0.0f};
        l.q = ToFloat4(QuatMul(inv, ToV4(g.q)));
        l.s = g.s;
    }

    if (musclePose)
    {
        // Keeps the root and goals already converted to avatar space and replaces just the
        // muscles. The new ones are unfolded, so folding has to run again.
        CopyHumanPose(work, *musclePose, true);
        FoldMissingBoneMuscles(human, work);
        ApplyHumanMuscles(human, work, localPose);
    }
    if (human.m_HasTDoF)
        ApplyTranslationDoF(human, work, localPose, globalPose);
    localPose.m_X[0] = work.m_RootX;
}
} // namespace kinetra
