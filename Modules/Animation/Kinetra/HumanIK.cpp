/*
 * Turns a posed human towards its look-at target, then pulls the limbs onto their goals. Spine,
 * neck and head are turned one at a time in global space and written back to the local pose, so
 * the globals further down the chain have to be rebuilt before a later step measures the head
 * again. The eyes follow once the head is done. Goal positions and hints come next and goal
 * rotations last, because solving a limb turns the bones above its hand or foot.
 */
#include "Modules/Animation/Kinetra/HumanIK.h"

#include <cmath>

#include "Modules/Animation/Kinetra/HumanBody.h"
#include "Modules/Animation/Kinetra/JointAxes.h"
#include "Modules/Animation/Kinetra/JointAxesMath.h"
#include "Modules/Animation/Kinetra/LimbIK.h"
#include "Modules/Animation/Kinetra/SkeletonOps.h"

namespace kinetra
{
namespace human_ik_detail
{
using namespace humanoid;
using namespace human;

// A NaN fails the first comparison and becomes 0, which switches off the step it weights.
float Clamp01(float v)
{
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

// Null when the node has no entry in the axes table. PreQ and PostQ then fall back to the
// identity, so the axes frame of such a node is its plain global rotation.
const Axes* AxesOf(const Skeleton& skeleton, int32_t node)
{
    const int32_t id = skeleton.m_Node[node].m_AxesId;
    return id >= 0 && static_cast<uint32_t>(id) < skeleton.m_AxesCount ? &skeleton.m_AxesArray[id] : nullptr;
}

V4 PostQ(const Skeleton& skeleton, int32_t node)
{
    const Axes* axes = AxesOf(skeleton, node);
    return axes ? ToV4(axes->m_PostQ) : QuatIdentity();
}

V4 PreQ(const Skeleton& skeleton, int32_t node)
{
    const Axes* axes = AxesOf(skeleton, node);
    return axes ? ToV4(axes->m_PreQ) : QuatIdentity();
}

// Look axes and goal rotations are expressed in this frame. Multiplying by the conjugate of PostQ
// from the right leads back to the node's own rotation.
V4 AxesFrame(const Skeleton& skeleton, const SkeletonPose& global, int32_t node)
{
    return Normalize(QuatMul(ToV4(global.m_X[node].q), PostQ(skeleton, node)));
}

// A possibly non-unit quaternion's rotation matrix applied to v.
V4 MatrixRotate(V4 g, V4 v)
{
    const float x = g.x, y = g.y, z = g.z, w = g.w;
    const V4 c0{1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + w * z), 2.0f * (x * z - w * y), 0.0f};
    const V4 c1{2.0f * (x * y - w * z), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + w * x), 0.0f};
    const V4 c2{2.0f * (x * z + w * y), 2.0f * (y * z - w * x), 1.0f - 2.0f * (x * x + y * y), 0.0f};
    return c0 * v.x + c1 * v.y + c2 * v.z;
}

struct Pass
{
    const Human& human;
    const Skeleton& skeleton;
    SkeletonPose& local;
    SkeletonPose& global;

    int32_t Node(int32_t bone) const { return human.m_HumanBoneIndex[bone]; }
    bool Has(int32_t bone) const { return Node(bone) >= 0; }
    V4 Pos(int32_t node) const { return Position(global.m_X[node]); }

    void ChainGlobal(int32_t fromBone, int32_t stopBone) { ChainToGlobal(skeleton, local, global, Node(fromBone), Node(stopBone)); }

    // The head's eye point: between the eyes as the reference pose places them, or the head itself.
    V4 HeadEyePoint() const
    {
        const int32_t head = Node(kHead);
        if (!Has(kLeftEye) || !Has(kRightEye))
            return Pos(head);
        // The eye translations are averaged in the head's space and carried through the head's
        // current global scale, rotation and position, so turning the eyes does not move this
        // point.
        const SkeletonPose& reference = *human.m_SkeletonPose;
        const V4 m = (ToV4(reference.m_X[Node(kLeftEye)].t) + ToV4(reference.m_X[Node(kRightEye)].t)) * 0.5f;
        const xform& h = global.m_X[head];
        const V4 scaled = Mul3(ToV4(h.s), {m.x, m.y, m.z, 0.0f});
        return Pos(head) + Rotate(ToV4(h.q), scaled);
    }

    // The turn is in global space, hence multiplied from the left. Only this node's rotations
    // change; the globals of its children stay as they were until ChainGlobal runs.
    void LookStep(int32_t node, V4 eyePoint, V4 frame, V4 axis, V4 target, float weight)
    {
        const float4 r = LookAtBoneRotation(ToFloat4(Pos(node)), ToFloat4(eyePoint), ToFloat4(frame), ToFloat4(axis),
                                            ToFloat4(target), float4{weight, weight, weight, weight});
        global.m_X[node].q = ToFloat4(Normalize(QuatMul(ToV4(r), ToV4(global.m_X[node].q))));
        ChainRotationsToLocal(skeleton, global, local, node, node);
    }

    // Limits the look-at target to within (1 - c) of a half turn of the head's look axis.
    V4 ClampTarget(V4 target, float c) const
    {
        const V4 e = HeadEyePoint();
        const V4 frame = AxesFrame(skeleton, global, Node(kHead));
        const V4 toTarget = target - e;
        const float d = Length3(toTarget);
        // The head looks along the negative y axis of its frame, which matches LookAtBoneRotation
        // subtracting the axis it is given.
        const V4 f = Rotate(frame, {0.0f, -d, 0.0f, 0.0f});
        V4 g = ShortestRotation(f, toTarget);
        if (g.w < 0.0f)
            g = g * -1.0f;
        // A quaternion's w is the cosine of half its angle, so the limit is halved too. For c =
        // 0.5 the limit is 90 degrees and hc about 0.707: a target 60 degrees off has w = 0.866
        // and is returned unchanged, one 120 degrees off has w = 0.5 and is clamped.
        const float hc = TurnCos((1.0f - c) * 180.0f * 0.017453292f * 0.5f);
        if (!(hc > g.w))
            return target;
        // Deliberately not renormalised: the clamped target also changes its distance.
        const float k = g.w / hc;
        g = {g.x * k, g.y * k, g.z * k, hc + (1.0f - hc) * (hc - g.w) / hc};
        return e + MatrixRotate(g, f);
    }
};
} // namespace human_ik_detail

float4 LookAtBoneRotation(const float4& bonePos, const float4& eyePoint, const float4& frameRot, const float4& axis,
                          const float4& target, const float4& weight)
{
    using namespace human_ik_detail;
    const V4 bone = ToV4(bonePos), eye = ToV4(eyePoint), goal = ToV4(target);
    const float d = Length3(goal - eye);
    const V4 a = ToV4(axis);
    // u leads from the bone to the point looked at now, which is as far from the eye as the
    // target. With bone and eye at the origin, an identity frame, axis (0, 1, 0) and target (2, 0,
    // 0), u is (0, -2, 0) and the full turn is 90 degrees.
    const V4 u = eye - Rotate(ToV4(frameRot), {a.x * d, a.y * d, a.z * d, 0.0f}) - bone;
    const V4 v = goal - bone;
    const V4 q = ShortestRotation(u, v);
    return QuatWeight(ToFloat4(q), weight.x);
}

void TransferEndTwist(const Human& human, SkeletonPose& local, SkeletonPose& scratch, int32_t middleBone, int32_t endBone)
{
    using namespace human_ik_detail;
    const Skeleton& skeleton = *human.m_Skeleton;
    const int32_t m = human.m_HumanBoneIndex[middleBone];
    const int32_t e = human.m_HumanBoneIndex[endBone];
    const int32_t parent = skeleton.m_Node[m].m_ParentId;
    // With an identity parent, the rotations built in scratch are relative to the middle bone's
    // parent.
    if (parent >= 0)
        scratch.m_X[parent].q = IdentityQuaternion();
    ChainRotationsToGlobal(skeleton, local, scratch, e, m);
    const float4 desired = scratch.m_X[e].q;
    const float4 orig = local.m_X[m].q;

    // Between its pre and post rotations the end's twist shows in x and w. A 90 degree twist has x
    // = w = 0.707, so atan gives 45 degrees, doubled to 90. The floor on w prevents a division by
    // zero at a half turn.
    const V4 r = Normalize(QuatMul(QuatMul(Conj(PreQ(skeleton, e)), ToV4(local.m_X[e].q)), PostQ(skeleton, e)));
    const float w = std::fabs(r.w) < 1e-6f ? 1e-6f : r.w;
    const float twist = std::fabs(2.0f * std::atan(r.x / w) * 57.29578f);
    // The local pose is still untouched here, so a negligible twist leaves both bones exactly as
    // they were.
    if (twist < 0.05f)
        return;

    // Pre times conjugated post is the local rotation for which r would be the identity: the
    // joint's zero pose.
    const V4 zm = Normalize(QuatMul(PreQ(skeleton, m), Conj(PostQ(skeleton, m))));
    const V4 ze = Normalize(QuatMul(PreQ(skeleton, e), Conj(PostQ(skeleton, e))));
    local.m_X[m].q = ToFloat4(zm);
    local.m_X[e].q = ToFloat4(ze);
    ChainRotationsToGlobal(skeleton, local, scratch, e, m);
    const V4 v = ToV4(scratch.m_X[e].q);
    // v is the end's rotation with both joints at zero. Putting desired * conj(v) in front of the
    // middle makes the end come out as desired * conj(v) * v = desired, so the middle alone now
    // carries the whole rotation, twist included.
    local.m_X[m].q = ToFloat4(Normalize(QuatMul(QuatMul(ToV4(desired), Conj(v)), zm)));
    AlignBoneAxis(skeleton, orig, local.m_X[m].q, m);

    ChainRotationsToGlobal(skeleton, local, scratch, e, m);
    // Whatever the realignment changed in the middle, solving the end's local rotation from the
    // saved one keeps the end as it was.
    scratch.m_X[e].q = desired;
    ChainRotationsToLocal(skeleton, scratch, local, e, e);
}

// The global rotation of the goal bone's parent must be current on entry. Only the local and
// scratch poses are written, so the global pose still holds the old rotations of the changed bones
// afterwards.
void SetGoalRotation(const Human& human, const float4& goalRot, int32_t goal, SkeletonPose& local, SkeletonPose& global,
                     SkeletonPose& scratch)
{
    using namespace human_ik_detail;
    const Skeleton& skeleton = *human.m_Skeleton;
    const GoalChain& chain = kGoalChains[goal];
    const int32_t n = human.m_HumanBoneIndex[chain.goalBone];
    const int32_t parent = skeleton.m_Node[n].m_ParentId;
    const V4 parentQ = parent >= 0 ? ToV4(global.m_X[parent].q) : QuatIdentity();
    local.m_X[n].q = ToFloat4(Normalize(QuatMul(Conj(parentQ), ToV4(goalRot))));
    TransferEndTwist(human, local, scratch, chain.middle, chain.end);
}

float4 ComputeGoalHint(const Human& human, const SkeletonPose& global, int32_t goal)
{
    using namespace human_ik_detail;
    const Skeleton& skeleton = *human.m_Skeleton;
    const GoalChain& chain = kGoalChains[goal];
    const V4 middle = Position(global.m_X[human.m_HumanBoneIndex[chain.middle]]);
    if (goal >= 2)
        return ToFloat4(middle);
    const int32_t foot = human.m_HumanBoneIndex[chain.end];
    const V4 f = AxesFrame(skeleton, global, foot);
    // The y axis of the foot's frame, written out from the quaternion. The hint lies against it,
    // 0.25 from the knee at scale 1 and 0.3 at scale 1.2.
    const V4 y{2.0f * (f.x * f.y - f.w * f.z), 1.0f - 2.0f * (f.x * f.x + f.z * f.z), 2.0f * (f.y * f.z + f.w * f.x), 0.0f};
    return ToFloat4(middle - y * (0.25f * human.m_Scale));
}

void SolveHumanIK(const Human& human, const HumanPose& pose, SkeletonPose& localPose, SkeletonPose& globalPose,
                  SkeletonPose& scratchPose)
{
    using namespace human_ik_detail;
    Pass pass{human, *human.m_Skeleton, localPose, globalPose};
    const Skeleton& skeleton = pass.skeleton;
    const float c = Clamp01(pose.m_LookAtWeight.x);
    const float b = Clamp01(pose.m_LookAtWeight.y);
    const float h = Clamp01(pose.m_LookAtWeight.z);
    const float e = Clamp01(pose.m_LookAtWeight.w);
    const int32_t head = pass.Node(kHead);
    const V4 up{0.0f, 1.0f, 0.0f, 0.0f};

    V4 target = ToV4(pose.m_LookAtPosition);
    target.w = 0.0f;
    if (c > 0.0f)
        target = pass.ClampTarget(target, c);

    if (b > 0.0f)
    {
        auto bodyStep = [&](int32_t bone, float weight) {
            pass.LookStep(pass.Node(bone), pass.Pos(head), AxesFrame(skeleton, globalPose, head), up, target, weight);
        };
        // A bone gets half the weight while another follows it, and the last gets all of b. With
        // three bones and b = 1, the spine turns by 0.5, the chest by 0.5 of what is left and the
        // upper chest by 1.
        bodyStep(kSpine, pass.Has(kChest) ? 0.5f * b : b);
        if (pass.Has(kChest))
        {
            // The spine's turn has moved the head, from which the next step measures.
            pass.ChainGlobal(kHead, kSpine);
            bodyStep(kChest, pass.Has(kUpperChest) ? 0.5f * b : b);
            if (pass.Has(kUpperChest))
            {
                pass.ChainGlobal(kHead, kChest);
                bodyStep(kUpperChest, b);
            }
        }
    }

    if (h > 0.0f)
    {
        pass.ChainGlobal(kHead, kSpine);
        // The first head iteration works from the head's global before the neck step, on purpose.
        if (pass.Has(kNeck))
            pass.LookStep(pass.Node(kNeck), pass.HeadEyePoint(), AxesFrame(skeleton, globalPose, head), up, target, 0.5f * h);
        // Turning the head also moves the eye point, so one turn does not land on the target and
        // the later passes measure again. At h = 0.5 each pass has a weight of 0.25.
        for (int i = 0; i < 3; ++i)
        {
            pass.LookStep(head, pass.HeadEyePoint(), AxesFrame(skeleton, globalPose, head), up, target, h * h);
            pass.ChainGlobal(kHead, kHead);
        }
    }

    if (e > 0.0f)
        for (int32_t eye : {static_cast<int32_t>(kLeftEye), static_cast<int32_t>(kRightEye)})
        {
            if (!pass.Has(eye))
                continue;
            pass.ChainGlobal(eye, kSpine);
            const int32_t node = pass.Node(eye);
            // Bone and eye point coincide, so the turn does not shift the origin and one step is
            // enough. The axis -x makes +x the eye's look direction.
            pass.LookStep(node, pass.Pos(node), AxesFrame(skeleton, globalPose, node), {-1.0f, 0.0f, 0.0f, 0.0f}, target, e);
        }

    for (int32_t g = 0; g < static_cast<int32_t>(human::kGoalCount); ++g)
    {
        const HumanGoal& goal = pose.m_GoalArray[g];
        const GoalChain& chain = kGoalChains[g];
        const int32_t top = pass.Node(chain.top), middle = pass.Node(chain.middle), end = pass.Node(chain.end);
        if (goal.m_WeightT > 0.0f)
        {
            const float wT = Clamp01(goal.m_WeightT);
            pass.ChainGlobal(chain.end, kHips);
            const V4 endPos = pass.Pos(end);
            const V4 goalPos = Position(goal.m_X);
            // The stretch works towards the weighted point, halfway to the goal at wT = 0.5. The
            // solver below gets the full goal and wT separately, so passing it this point would
            // apply the weight twice.
            const V4 reach = endPos + (goalPos - endPos) * wT;
            const float stretch = wT * (g < 2 ? human.m_LegStretch : human.m_ArmStretch);
            StretchLimb(skeleton, top, middle, end, ToFloat4(reach), stretch, localPose, globalPose);
            pass.ChainGlobal(chain.end, chain.top);
            SolveTwoBoneLimb(skeleton, top, middle, end, ToFloat4(goalPos), localPose, globalPose, wT);
        }
        // Independent of the position weight: a hint also applies to a limb that was not solved
        // above.
        if (goal.m_HintWeightT > 0.0f)
        {
            const float wH = Clamp01(goal.m_HintWeightT);
            pass.ChainGlobal(chain.end, chain.top);
            ApplyLimbHint(skeleton, top, middle, end, ToFloat4(ToV4(goal.m_HintT)), localPose, globalPose, wH, 0.05f);
        }
    }

    for (int32_t g = 0; g < static_cast<int32_t>(human::kGoalCount); ++g)
    {
        const HumanGoal& goal = pose.m_GoalArray[g];
        if (!(goal.m_WeightR > 0.0f))
            continue;
        const float wR = Clamp01(goal.m_WeightR);
        const GoalChain& chain = kGoalChains[g];
        pass.ChainGlobal(chain.end, kHips);
        const int32_t node = pass.Node(chain.goalBone);
        const V4 cur = AxesFrame(skeleton, globalPose, node);
        V4 want = ToV4(goal.m_X.q);
        // Both signs mean the same rotation; the one nearer to cur makes the interpolation take
        // the shorter way round.
        if (Dot4(cur, want) < 0.0f)
            want = want * -1.0f;
        const V4 q = Normalize(cur + (want - cur) * wR);
        const V4 rot = Normalize(QuatMul(q, Conj(PostQ(skeleton, node))));
        SetGoalRotation(human, ToFloat4(rot), g, localPose, globalPose, scratchPose);
    }
}
} // namespace kinetra
