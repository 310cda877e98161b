/*
 * Runs the humanoid IK solve on a small fixture body and checks where the hands, feet, elbows,
 * head and eyes end up. Local transforms are the source of truth: they are bent into a start pose,
 * turned into globals, handed to the solver with a pose of goals and look-at settings, and turned
 * into globals again before positions are read. Tests therefore set goals first, solve second and
 * measure last. The clamp test carries its own double precision version of the arithmetic, and the
 * closing tests feed in zero-length directions, a zero quaternion and a NaN weight.
 */
#include "Modules/Animation/Kinetra/HumanIK.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Modules/Animation/Kinetra/HumanRetarget.h"
#include "Modules/Animation/Kinetra/HumanBody.h"
#include "Modules/Animation/Kinetra/JointAxesMath.h"
#include "Modules/Animation/Kinetra/SkeletonOps.h"
#include "Modules/Animation/Kinetra/Tests/HumanoidFixture.h"

namespace human_ik_tests
{
using namespace kinetra;
using namespace kinetra::humanoid;
using namespace kinetra::human;
using namespace kinetra::humanoid_test;

// The fixture's reference pose with its globals, ready for the pass.
struct IKPass
{
    HumanFixture h;
    std::vector<xform> localStorage, globalStorage, scratchStorage;
    SkeletonPose local, global, scratch;
    HumanPose pose;
    explicit IKPass(std::vector<int32_t> absent = {}) : h(std::move(absent))
    {
        // Each pose gets its own storage vector, and the tests read results straight from those
        // vectors.
        local = h.body.MakePose(localStorage);
        global = h.body.MakePose(globalStorage);
        scratch = h.body.MakePose(scratchStorage);
        // A relaxed arm and a bent knee, so the limbs have a bend plane.
        localStorage[h.bone[kLeftLowerArm]].q = AxisAngle(0, 0, 1, -0.4f);
        // Angles are in radians. A straight limb has its three joints on one line, which leaves
        // the direction of its bend undefined.
        localStorage[h.bone[kLeftLowerLeg]].q = AxisAngle(1, 0, 0, 0.3f);
        Refresh();
    }
    // Must run after each change to the local transforms, since Pos and HeadLook read only the
    // globals.
    void Refresh() { PoseToGlobal(h.body.skeleton, local, global); }
    void Solve()
    {
        // The globals are rebuilt from the solved locals here, so later measurements show what the
        // local pose alone produces.
        SolveHumanIK(h.human, pose, local, global, scratch);
        Refresh();
    }
    V4 Pos(int32_t bone) const { return Position(globalStorage[h.bone[bone]]); }
    // Where the head looks: -y of its axes frame.
    V4 HeadLook() const
    {
        const int32_t head = h.bone[kHead];
        // A bone's axes frame is its global rotation followed by its own post rotation. The same
        // product is used below for hands, feet and eyes.
        const V4 frame = Normalize(QuatMul(ToV4(globalStorage[head].q), ToV4(h.body.axes[h.body.nodes[head].m_AxesId].m_PostQ)));
        return Rotate(frame, {0, -1, 0, 0});
    }
};

float AngleBetween(V4 a, V4 b)
{
    // Rounding can push the cosine of two parallel vectors just above 1, where acos returns NaN,
    // so it is capped first.
    return std::acos(std::fmin(1.0f, Dot3(a, b) / (Length3(a) * Length3(b))));
}

// Compares bytes, not values, so even 0 and -0 count as different. The length comes from the first
// vector, and both must hold that many transforms.
bool SameBits(const std::vector<xform>& a, const std::vector<xform>& b)
{
    return std::memcmp(a.data(), b.data(), a.size() * sizeof(xform)) == 0;
}

TEST(HumanIK, NoWeightsLeaveThePosesAlone)
{
    IKPass p;
    const std::vector<xform> local = p.localStorage, global = p.globalStorage;
    // A target and goals are filled in while their weights stay at the defaults, so a solver that
    // looked at positions without checking weights would move something.
    p.pose.m_LookAtPosition = float3{3, 2, 5, 0};
    p.pose.m_GoalArray[2].m_X.t = float3{-0.3f, 1.0f, 0.3f, 0};
    p.pose.m_GoalArray[1].m_HintWeightT = -1.0f; // a negative weight disables the hint
    // Calls the solver directly because IKPass::Solve would recompute the globals afterwards and
    // hide a write to them.
    SolveHumanIK(p.h.human, p.pose, p.local, p.global, p.scratch);
    EXPECT_TRUE(SameBits(p.localStorage, local));
    EXPECT_TRUE(SameBits(p.globalStorage, global));
}

TEST(HumanIK, LimbsReachTheirGoalsAndOverweightActsAsFull)
{
    IKPass p;
    // Goal 2 belongs to the left hand and goal 0 to the left foot, as the checks after the solve
    // show.
    const float3 goal{-0.45f, 1.15f, 0.3f, 0};
    p.pose.m_GoalArray[2].m_X.t = goal;
    p.pose.m_GoalArray[2].m_WeightT = 1.0f;
    p.pose.m_GoalArray[0].m_X.t = float3{-0.15f, 0.2f, 0.2f, 0};
    p.pose.m_GoalArray[0].m_WeightT = 1.0f;
    p.Solve();
    EXPECT_LT(Length3(p.Pos(kLeftHand) - ToV4(goal)), 1e-4f);
    EXPECT_LT(Length3(p.Pos(kLeftFoot) - V4{-0.15f, 0.2f, 0.2f, 0}), 1e-4f);

    IKPass over;
    // Copying the whole pose leaves the weights as the only difference, so equal bytes mean that
    // 1.5 and 7 were both treated as 1.
    over.pose = p.pose;
    over.pose.m_GoalArray[2].m_WeightT = 1.5f;
    over.pose.m_GoalArray[0].m_WeightT = 7.0f;
    over.Solve();
    EXPECT_TRUE(SameBits(over.localStorage, p.localStorage));
}

TEST(HumanIK, OutOfReachGoalsStretchTheLimbByTheirFactor)
{
    IKPass p;
    // The arm measures 0.28 + 0.25 = 0.53, far short of a goal at x = -2.
    p.pose.m_GoalArray[2].m_X.t = float3{-2.0f, 1.5f, 0.0f, 0};
    p.pose.m_GoalArray[2].m_WeightT = 1.0f;
    p.Solve();
    // A bone's local translation is the length of the segment above it, so the upper arm's stretch
    // shows on the lower arm and the forearm's on the hand. Together they reach 0.53 * 1.05 =
    // 0.5565.
    EXPECT_FLOAT_EQ(p.localStorage[p.h.bone[kLeftLowerArm]].t.x, -0.28f * 1.05f);
    EXPECT_FLOAT_EQ(p.localStorage[p.h.bone[kLeftHand]].t.x, -0.25f * 1.05f);
}

TEST(HumanIK, HintTurnsTheElbowTowardsIt)
{
    IKPass p;
    const V4 elbowBefore = p.Pos(kLeftLowerArm);
    // The hint lies well behind the body, and the goal's own translation weight stays unset, so
    // the elbow's move comes from the hint alone.
    p.pose.m_GoalArray[2].m_HintT = float3{-0.43f, 1.4f, -1.0f, 0};
    p.pose.m_GoalArray[2].m_HintWeightT = 1.0f;
    p.Solve();
    const V4 elbow = p.Pos(kLeftLowerArm);
    EXPECT_LT(elbow.z, elbowBefore.z);
    // The hand stays on the shoulder-hand line's end.
    const float reach = Length3(p.Pos(kLeftHand) - p.Pos(kLeftUpperArm));
    // With segments of 0.28 and 0.25 and a bend of 0.4 radians the hand starts about 0.519 from
    // the shoulder. Staying above 0.5 shows that the elbow swung round without folding the arm.
    EXPECT_GT(reach, 0.5f);
}

TEST(HumanIK, HeadTurnsToTheTargetAndTheClampKeepsNearTargets)
{
    const float3 target{1.5f, 1.8f, 2.0f, 0};
    IKPass head;
    head.pose.m_LookAtPosition = target;
    // The look-at weights are x for the clamp, y for the body, z for the head and w for the eyes.
    // Only the head turns here.
    head.pose.m_LookAtWeight = float4{0, 0, 1, 0};
    head.Solve();
    // The look direction is judged from the midpoint between the eyes, read after the solve
    // because the eyes move with the head.
    const V4 eye = (head.Pos(kLeftEye) + head.Pos(kRightEye)) * 0.5f;
    EXPECT_LT(AngleBetween(head.HeadLook(), ToV4(target) - eye), 0.05f);

    // Within 90 degrees of the look axis a clamp of 0.5 changes nothing.
    IKPass clamped;
    clamped.pose = head.pose;
    clamped.pose.m_LookAtWeight.x = 0.5f;
    clamped.Solve();
    EXPECT_NEAR(AngleBetween(clamped.HeadLook(), head.HeadLook()), 0.0f, 1e-3f);
    // A full clamp moves any off-axis target (and, through its unnormalised turn, its distance too).
    IKPass full;
    full.pose = head.pose;
    // A clamp of 1 leaves a permitted turn of zero, so a target at any angle from the look axis is
    // beyond the limit.
    full.pose.m_LookAtWeight.x = 1.0f;
    full.Solve();
    EXPECT_GT(AngleBetween(full.HeadLook(), head.HeadLook()), 5e-3f);
}

// The clamp worked out in double from the head's eye point and look axis: beyond the limit the turn towards
// the target is shortened without renormalising, so the clamped target also moves nearer or further.
TEST(HumanIK, TheClampedTargetLiesWhereTheLimitedTurnPutsIt)
{
    // Double precision keeps rounding in the expected value well below the tolerance of the single
    // precision result.
    struct D3
    {
        double x, y, z;
    };
    auto sub = [](D3 a, D3 b) { return D3{a.x - b.x, a.y - b.y, a.z - b.z}; };
    auto dot = [](D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
    auto len = [&](D3 a) { return std::sqrt(dot(a, a)); };
    const float3 lookAt{-0.6f, 1.2f, -2.0f, 0}; // behind and to the left of the face
    const struct
    {
        float clamp;
        // States whether the clamp should act, so a case cannot pass by silently taking the other
        // branch.
        bool moves;
    } cases[] = {{0.25f, true}, {0.6f, true}, {1.0f, true}, {0.0f, false}};
    for (const auto& c : cases)
    {
        IKPass p({kRightEye});
        p.pose.m_LookAtPosition = lookAt;
        // Head and body weights are zero, which keeps the head frame fixed and lets the look axis
        // read before the solve stay valid after it.
        p.pose.m_LookAtWeight = float4{c.clamp, 0, 0, 1};
        const int32_t head = p.h.bone[kHead];
        // One eye absent: the eye point is the head itself; the head frame looks along -y, here +z.
        const V4 hp = p.Pos(kHead);
        const D3 e{hp.x, hp.y, hp.z};
        const V4 look = p.HeadLook();
        const D3 t0{lookAt.x, lookAt.y, lookAt.z};
        const double d = len(sub(t0, e));
        // The look axis is stretched to the target's distance, so an unclamped turn of f would
        // land exactly on v.
        const D3 f{look.x * d, look.y * d, look.z * d};
        const D3 v = sub(t0, e);
        D3 axis{f.y * v.z - f.z * v.y, f.z * v.x - f.x * v.z, f.x * v.y - f.y * v.x};
        // The cross product together with dot plus the product of lengths is the unnormalised
        // quaternion turning f onto v. For a right angle both parts equal d * d, so after
        // normalising w is 0.7071, the cosine of half the turn.
        double w = dot(f, v) + len(f) * len(v);
        const double n = std::sqrt(dot(axis, axis) + w * w);
        axis = D3{axis.x / n, axis.y / n, axis.z / n};
        w /= n;
        // The limit is also the cosine of a half angle. A clamp of 0.25 allows 0.75 * 90 = 67.5
        // degrees, a full turn of 135; 0.6 allows 72 and 1 allows none. A clamp of 0 allows 180
        // degrees, so its limit is almost zero.
        const double hc = std::cos((1.0 - c.clamp) * 3.14159265358979 * 0.5);
        D3 expected = t0;
        ASSERT_EQ(hc > w, c.moves) << c.clamp;
        // A larger half-angle cosine means a smaller turn, so the target is out of range when its
        // w is below the limit.
        if (hc > w)
        {
            // Right at the limit w equals hc, giving k = 1 and gw = hc, so the result joins the
            // unclamped turn without a jump. As w falls to 0 the axis vanishes and gw rises to 1,
            // so a target straight behind gives no turn at all.
            const double k = w / hc;
            const double x = axis.x * k, y = axis.y * k, z = axis.z * k;
            const double gw = hc + (1.0 - hc) * (hc - w) / hc;
            // This is the unit quaternion's matrix applied to a quaternion that is no longer unit
            // length. That is why r can differ from f in length, and normalising first would give
            // another point.
            const D3 r{(1 - 2 * (y * y + z * z)) * f.x + 2 * (x * y - gw * z) * f.y + 2 * (x * z + gw * y) * f.z,
                       2 * (x * y + gw * z) * f.x + (1 - 2 * (x * x + z * z)) * f.y + 2 * (y * z - gw * x) * f.z,
                       2 * (x * z - gw * y) * f.x + 2 * (y * z + gw * x) * f.y + (1 - 2 * (x * x + y * y)) * f.z};
            expected = D3{e.x + r.x, e.y + r.y, e.z + r.z};
        }
        p.Solve();
        EXPECT_EQ(p.localStorage[head].q.w, 1.0f); // only the eye turns
        const int32_t eye = p.h.bone[kLeftEye];
        const V4 frame = Normalize(QuatMul(ToV4(p.globalStorage[eye].q), ToV4(p.h.body.axes[p.h.body.nodes[eye].m_AxesId].m_PostQ)));
        const V4 gaze = Rotate(frame, {1, 0, 0, 0});
        // The limit was measured from the head, but the eye aims from its own position. Where the
        // two differ, the distance of the clamped target affects the gaze as well as its
        // direction.
        const V4 ep = p.Pos(kLeftEye);
        const D3 toExpected = sub(expected, D3{ep.x, ep.y, ep.z});
        const double cosine = (gaze.x * toExpected.x + gaze.y * toExpected.y + gaze.z * toExpected.z) / len(toExpected);
        // A cosine within 2e-6 of 1 allows an error of about 0.002 radians.
        EXPECT_NEAR(cosine, 1.0, 2e-6) << c.clamp;
    }
}

TEST(HumanIK, BodyAndEyesTurnOnlyThePresentBones)
{
    const float3 target{2.0f, 1.6f, 1.0f, 0};
    IKPass noChest({kChest});
    // Copied before the solve for a byte comparison: with the chest absent, the upper chest must
    // not turn even though it is present.
    const xform upperChest = noChest.localStorage[noChest.h.bone[kUpperChest]];
    noChest.pose.m_LookAtPosition = target;
    noChest.pose.m_LookAtWeight = float4{0, 1, 0, 0};
    noChest.Solve();
    EXPECT_EQ(std::memcmp(&noChest.localStorage[noChest.h.bone[kUpperChest]], &upperChest, sizeof(xform)), 0);
    IKPass withChest;
    withChest.pose = noChest.pose;
    withChest.Solve();
    // The y part of a rotation about the vertical is the sine of half its angle, so its size
    // serves as a measure of how far the spine turned.
    const float spineAlone = std::fabs(noChest.localStorage[noChest.h.bone[kSpine]].q.y);
    const float spineShared = std::fabs(withChest.localStorage[withChest.h.bone[kSpine]].q.y);
    // With the chest present the turn is divided among more bones, so the spine's part must be
    // clearly smaller.
    EXPECT_GT(spineAlone, 1.5f * spineShared);
    EXPECT_GT(std::fabs(withChest.localStorage[withChest.h.bone[kUpperChest]].q.y), 0.0f);

    IKPass oneEye({kRightEye});
    oneEye.pose.m_LookAtPosition = target;
    oneEye.pose.m_LookAtWeight = float4{0, 0, 0, 1};
    oneEye.Solve();
    const int32_t eye = oneEye.h.bone[kLeftEye];
    const V4 frame = Normalize(QuatMul(ToV4(oneEye.globalStorage[eye].q), ToV4(oneEye.h.body.axes[oneEye.h.body.nodes[eye].m_AxesId].m_PostQ)));
    // The eye's look step turns the +x axis of its frame onto the target.
    const V4 look = Rotate(frame, {1, 0, 0, 0});
    EXPECT_LT(AngleBetween(look, ToV4(target) - oneEye.Pos(kLeftEye)), 1e-3f);
    // The head's weight is zero, so its local rotation must still be exactly the identity.
    EXPECT_EQ(oneEye.localStorage[oneEye.h.bone[kHead]].q.w, 1.0f);
}

TEST(HumanIK, GoalRotationsTurnTheEndBoneAndHandTheTwistOn)
{
    IKPass p;
    const int32_t hand = p.h.bone[kLeftHand];
    const int32_t forearm = p.h.bone[kLeftLowerArm];
    // Goal rotations are given for the axes frame, not the raw bone, so the post rotation enters
    // both the goal and the check.
    const V4 post = ToV4(p.h.body.axes[p.h.body.nodes[hand].m_AxesId].m_PostQ);
    const V4 before = Normalize(QuatMul(ToV4(p.globalStorage[hand].q), post));
    const V4 forearmAxis = BoneAxis(Normalize(QuatMul(ToV4(p.globalStorage[forearm].q), ToV4(p.h.body.axes[p.h.body.nodes[forearm].m_AxesId].m_PostQ))));
    // Twist the hand's frame 60 degrees about its own bone axis and tilt it a little.
    const V4 goal = Normalize(QuatMul(before, ToV4(AxisAngle(0.96f, 0.28f, 0, 1.0472f))));
    p.pose.m_GoalArray[2].m_X.q = ToFloat4(goal);
    p.pose.m_GoalArray[2].m_WeightR = 1.0f;
    p.Solve();
    const V4 after = Normalize(QuatMul(ToV4(p.globalStorage[hand].q), post));
    ExpectSameRotation(ToFloat4(after), ToFloat4(goal), 1e-5f);
    const V4 forearmAfter = BoneAxis(Normalize(QuatMul(ToV4(p.globalStorage[forearm].q), ToV4(p.h.body.axes[p.h.body.nodes[forearm].m_AxesId].m_PostQ))));
    // The forearm may roll but not swing, since a swing would carry the hand away from its place.
    EXPECT_LT(AngleBetween(forearmAfter, forearmAxis), 1e-4f);
    // ...while its twist has changed.
    const IKPass reference;
    // The forearm's bone runs along x, so a twist leaves x alone and shows up in the y direction.
    EXPECT_GT(AngleBetween(Rotate(ToV4(p.globalStorage[forearm].q), {0, 1, 0, 0}),
                           Rotate(ToV4(reference.globalStorage[forearm].q), {0, 1, 0, 0})), 0.1f);

    // A foot turned to where it already is has no twist to hand on: the lower leg is untouched.
    IKPass foot;
    const int32_t f = foot.h.bone[kLeftFoot];
    const xform lowerLeg = foot.localStorage[foot.h.bone[kLeftLowerLeg]];
    foot.pose.m_GoalArray[0].m_X.q = ToFloat4(Normalize(QuatMul(ToV4(foot.globalStorage[f].q), ToV4(foot.h.body.axes[foot.h.body.nodes[f].m_AxesId].m_PostQ))));
    foot.pose.m_GoalArray[0].m_WeightR = 1.0f;
    foot.Solve();
    EXPECT_EQ(std::memcmp(&foot.localStorage[foot.h.bone[kLeftLowerLeg]], &lowerLeg, sizeof(xform)), 0);
}

TEST(HumanIK, GoalHintsSitAtTheElbowAndBeforeTheKnee)
{
    IKPass p;
    // No solve is needed: the hint is computed from the globals that the constructor already made.
    p.h.human.m_Scale = 2.0f;
    const float4 elbow = ComputeGoalHint(p.h.human, p.global, 2);
    const V4 e = p.Pos(kLeftLowerArm);
    EXPECT_EQ(elbow.x, e.x);
    EXPECT_EQ(elbow.y, e.y);
    // The right foot stands level, its frame's y axis up: the hint lies 0.25 * scale below the knee.
    const float4 knee = ComputeGoalHint(p.h.human, p.global, 1);
    const V4 k = p.Pos(kRightLowerLeg);
    ExpectNear(float3{knee.x, knee.y, knee.z, 0}, k.x, k.y - 0.5f, k.z, 1e-6f);
}

TEST(HumanIK, DegenerateRequestsStayFinite)
{
    IKPass p;
    // Look at the eyes themselves, goals on their top joints with hints there too, and a NaN weight.
    const V4 eye = (p.Pos(kLeftEye) + p.Pos(kRightEye)) * 0.5f;
    p.pose.m_LookAtPosition = float3{eye.x, eye.y, eye.z, 0};
    p.pose.m_LookAtWeight = float4{1, 1, 1, 1};
    for (int32_t g = 0; g < 4; ++g)
    {
        const V4 top = p.Pos(kGoalChains[g].top);
        p.pose.m_GoalArray[g].m_X.t = float3{top.x, top.y, top.z, 0};
        // A zero quaternion has no direction, and normalising it by its length would divide zero
        // by zero.
        p.pose.m_GoalArray[g].m_X.q = float4{0, 0, 0, 0};
        p.pose.m_GoalArray[g].m_WeightT = 1.0f;
        // Every comparison with NaN is false, so the last goal tests whether the weight checks
        // keep it out of the transforms.
        p.pose.m_GoalArray[g].m_WeightR = g == 3 ? NAN : 1.0f;
        p.pose.m_GoalArray[g].m_HintT = p.pose.m_GoalArray[g].m_X.t;
        p.pose.m_GoalArray[g].m_HintWeightT = 1.0f;
    }
    p.Solve();
    // A single NaN in a local transform would spread to all bones below it when globals are
    // computed.
    for (const xform& x : p.localStorage)
    {
        EXPECT_TRUE(std::isfinite(x.q.x) && std::isfinite(x.q.y) && std::isfinite(x.q.z) && std::isfinite(x.q.w));
        EXPECT_TRUE(std::isfinite(x.t.x) && std::isfinite(x.t.y) && std::isfinite(x.t.z));
    }
}

TEST(HumanIK, LookAtRotationStaysFiniteWhenTheTargetIsTheBone)
{
    // Target and bone share the point (0, 1, 0), so the direction between them has zero length and
    // the result must fall back to no turn.
    const float4 r = LookAtBoneRotation(float4{0, 1, 0, 0}, float4{0, 1, 0, 0}, float4{0, 0, 0, 1}, float4{0, 1, 0, 0},
                                        float4{0, 1, 0, 0}, float4{1, 1, 1, 1});
    EXPECT_EQ(r.x, 0.0f);
    EXPECT_EQ(r.w, 1.0f);
}
} // namespace human_ik_tests
