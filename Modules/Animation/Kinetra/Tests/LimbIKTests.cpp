/*
 * Builds small planar limbs and checks the limb solvers on them by geometry. A Limb holds a
 * four-node skeleton, its local pose and a global pose derived from it. The tests hand both poses
 * to StretchLimb, SolveTwoBoneLimb or ApplyLimbHint and then read back local offsets, rotations or
 * joint positions. Global data goes stale once a local rotation changes, so Refresh has to run
 * before global positions are compared.
 */
#include "Modules/Animation/Kinetra/LimbIK.h"

#include <gtest/gtest.h>

#include <cmath>

#include "Modules/Animation/Kinetra/SkeletonOps.h"
#include "Modules/Animation/Kinetra/Tests/HumanoidFixture.h"

namespace limb_ik_tests
{
using namespace kinetra;
using kinetra::humanoid_test::SkeletonFixture;

// Goals are float4 and joint positions float3; w takes no part in the distance.
float Distance(const float3& a, const float4& b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// Root, then top at the origin, a middle joint and an end joint; the middle joint may start bent.
struct Limb
{
    SkeletonFixture f;
    std::vector<xform> globalStorage;
    SkeletonPose global;
    Limb(float mx, float my, float ex, float ey, float bend = 0.0f)
    {
        // Top, middle and end share the same axes settings; the root gets none.
        Axes hinge;
        hinge.m_Type = 1;
        f.AddNode(-1, 0, 0, 0);
        f.AddNode(0, 0, 0, 0, f.AddAxes(hinge));
        f.AddNode(1, mx, my, 0, f.AddAxes(hinge));
        f.AddNode(2, ex, ey, 0, f.AddAxes(hinge));
        f.Bind();
        // Set after Bind and before Refresh, so the first global pose already holds the bend. It
        // is a turn about z by the full angle, hence the half angles.
        f.local[2].q = float4{0, 0, std::sin(0.5f * bend), std::cos(0.5f * bend)};
        global = f.MakePose(globalStorage);
        Refresh();
    }
    void Refresh() { PoseToGlobal(f.skeleton, f.pose, global); }
};

TEST(LimbIK, StretchGrowsWithTheSquareOfTheProgressPastItsThreshold)
{
    // At 2.0 the progress is (2.0 - 1.9) / 0.2 = 0.5, so the factor is 1 + 0.05 * 0.5 * 0.5 =
    // 1.0125. Below 1.9 it stays 1, and past 2.1 it is held at 1.05.
    struct Case { float distance; float factor; };
    // Limb of length 2; stretch 0.05 starts at 1.9 and ends at 2.1.
    const Case cases[] = {{1.8f, 1.0f}, {2.0f, 1.0125f}, {2.1f, 1.05f}, {3.0f, 1.05f}};
    for (const Case& c : cases)
    {
        Limb limb(1, 0, 1, 0);
        StretchLimb(limb.f.skeleton, 1, 2, 3, float4{c.distance, 0, 0, 0}, 0.05f, limb.f.pose, limb.global);
        EXPECT_NEAR(limb.f.local[2].t.x, c.factor, 1e-6f) << c.distance;
        EXPECT_NEAR(limb.f.local[3].t.x, c.factor, 1e-6f) << c.distance;
        EXPECT_EQ(limb.f.local[1].t.x, 0.0f);
    }
}

TEST(LimbIK, TwoBoneSolveReachesReachableGoalsAndStretchesTowardsOthers)
{
    {
        Limb limb(1, 0, 1, 0, 0.3f);
        // About 1.27 from the top joint, well within the limb's length of 2, so the end must land
        // on it.
        const float4 goal{0.8f, 0.9f, 0.4f, 0};
        SolveTwoBoneLimb(limb.f.skeleton, 1, 2, 3, goal, limb.f.pose, limb.global, 1.0f);
        // Rebuilds the global pose from the solved local rotations, so the check covers what the
        // local pose really yields.
        limb.Refresh();
        EXPECT_LT(Distance(limb.global.m_X[3].t, goal), 1e-4f);
    }
    {
        Limb limb(1, 0, 1, 0, 0.3f);
        // About 4.24 away, out of reach: the limb straightens to length 2 along the goal's
        // direction, giving y = z = 1.414 and x = 0.
        const float4 goal{0.0f, 3.0f, 3.0f, 0};
        SolveTwoBoneLimb(limb.f.skeleton, 1, 2, 3, goal, limb.f.pose, limb.global, 1.0f);
        limb.Refresh();
        const float3& end = limb.global.m_X[3].t;
        EXPECT_NEAR(std::sqrt(end.x * end.x + end.y * end.y + end.z * end.z), 2.0f, 1e-4f);
        EXPECT_NEAR(end.y, end.z, 1e-4f);
        EXPECT_NEAR(end.x, 0.0f, 1e-4f);
    }
}

TEST(LimbIK, TwoBoneSolveWithoutWeightKeepsTheLimb)
{
    Limb limb(1, 0, 1, 0, 0.3f);
    // Copies taken before the solve, which writes into the same local pose.
    const xform top = limb.f.local[1], middle = limb.f.local[2];
    SolveTwoBoneLimb(limb.f.skeleton, 1, 2, 3, float4{0.5f, 1.0f, 0.2f, 0}, limb.f.pose, limb.global, 0.0f);
    const float4& a = limb.f.local[1].q;
    const float4& b = limb.f.local[2].q;
    EXPECT_NEAR(a.x, top.q.x, 1e-6f);
    EXPECT_NEAR(a.w, top.q.w, 1e-6f);
    EXPECT_NEAR(b.z, middle.q.z, 1e-6f);
    EXPECT_NEAR(b.w, middle.q.w, 1e-6f);
}

TEST(LimbIK, TwoBoneSolveStaysFiniteOnDegenerateLimbs)
{
    // A goal on the top joint, and a limb whose bones have no length.
    Limb onTop(1, 0, 1, 0, 0.3f);
    // The goal's distance from the top joint is zero, so it gives no direction to aim along.
    SolveTwoBoneLimb(onTop.f.skeleton, 1, 2, 3, float4{0, 0, 0, 0}, onTop.f.pose, onTop.global, 1.0f);
    Limb collapsed(0, 0, 0, 0);
    SolveTwoBoneLimb(collapsed.f.skeleton, 1, 2, 3, float4{1, 1, 0, 0}, collapsed.f.pose, collapsed.global, 0.5f);
    for (const Limb* limb : {&onTop, &collapsed})
        for (int node = 1; node < 4; ++node)
        {
            const float4& q = limb->f.local[node].q;
            EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w));
            // Finite is not enough: a rotation has to stay unit length too.
            EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-5f);
        }
}

// Turn angle of the top joint's global rotation, which starts at the identity.
float HintTurn(float offset, const float4& hint)
{
    // Top and end lie on the x axis with the middle joint offset along y, so the offset alone sets
    // how far the limb is from straight.
    Limb limb(1, offset, 1, -offset);
    ApplyLimbHint(limb.f.skeleton, 1, 2, 3, hint, limb.f.pose, limb.global, 1.0f, 0.05f);
    // Rounding can push w just above 1, where acos would give NaN.
    return 2.0f * std::acos(std::fmin(limb.global.m_X[1].q.w, 1.0f));
}

TEST(LimbIK, HintTurnsTheBendTowardsItAndFadesOnNearlyStraightLimbs)
{
    const float4 hint{1, 0, 5, 0};
    // Seen across the limb's line, the bend points along y and the hint along z, so the full turn
    // is a quarter circle about x.
    EXPECT_NEAR(HintTurn(0.5f, hint), 1.57079637f, 1e-5f);
    // Middle joint 1.5 epsilon off the line: the turn's vector part is halved.
    const float p = std::sqrt(0.0225f / 0.9775f);
    // The two bones together are 2.023 long and p is 0.1517, a ratio of 0.075 against the epsilon
    // of 0.05. Halving the vector part of a 90 degree turn leaves a half-angle tangent of 0.5.
    EXPECT_NEAR(HintTurn(p, hint), 2.0f * std::atan(0.5f), 1e-4f);
    EXPECT_EQ(HintTurn(0.0f, hint), 0.0f);
    // This hint lies on the line from top to end, so it names no side to turn to.
    EXPECT_EQ(HintTurn(0.5f, float4{1.5f, 0, 0, 0}), 0.0f);
    // Straight and on the line: the local pose is untouched.
    Limb straight(1, 0, 1, 0);
    ApplyLimbHint(straight.f.skeleton, 1, 2, 3, hint, straight.f.pose, straight.global, 1.0f, 0.05f);
    EXPECT_EQ(straight.f.local[1].q.w, 1.0f);
}
} // namespace limb_ik_tests
