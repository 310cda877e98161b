#pragma once

// Skeletons and one small human built in memory for the humanoid tests: the body model's 25 bones under a
// root node, standing in a T pose with the arms along x, plus a three-phalanx index finger on the left hand.

#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "Modules/Animation/Kinetra/Human.h"
#include "Modules/Animation/Kinetra/Skeleton.h"

namespace kinetra::humanoid_test
{
inline float4 AxisAngle(float x, float y, float z, float angle)
{
    const float s = std::sin(0.5f * angle);
    return float4{x * s, y * s, z * s, std::cos(0.5f * angle)};
}

inline float4 AboutY(float angle)
{
    return AxisAngle(0, 1, 0, angle);
}

// Equal up to sign: q and -q are one rotation.
inline void ExpectSameRotation(const float4& a, const float4& b, float tolerance)
{
    const float dot = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    EXPECT_NEAR(std::fabs(dot), 1.0f, tolerance) << "(" << a.x << " " << a.y << " " << a.z << " " << a.w << ") vs ("
                                                 << b.x << " " << b.y << " " << b.z << " " << b.w << ")";
}

inline void ExpectNear(const float3& a, float x, float y, float z, float tolerance)
{
    EXPECT_NEAR(a.x, x, tolerance);
    EXPECT_NEAR(a.y, y, tolerance);
    EXPECT_NEAR(a.z, z, tolerance);
}

// A skeleton and a pose of it over vectors the fixture owns. It must not move once Bind ran.
struct SkeletonFixture
{
    std::vector<Node> nodes;
    std::vector<uint32_t> ids;
    std::vector<Axes> axes;
    std::vector<xform> local;
    Skeleton skeleton;
    SkeletonPose pose;

    SkeletonFixture() = default;
    SkeletonFixture(const SkeletonFixture&) = delete;
    SkeletonFixture& operator=(const SkeletonFixture&) = delete;

    // Appends a node with the given local translation; axesId -1 for none.
    int32_t AddNode(int32_t parent, float x, float y, float z, int32_t axesId = -1);
    int32_t AddAxes(const Axes& a);
    void Bind();
    // A fresh pose of the skeleton over storage the caller keeps.
    SkeletonPose MakePose(std::vector<xform>& storage) const;
};

struct HumanFixture
{
    SkeletonFixture body;
    Hand leftHand;
    Hand rightHand;
    Human human;
    int32_t bone[25];   // skeleton node of each human bone
    int32_t finger[3];  // the left index finger's phalanges

    // Bones listed in `absent` are left out of the skeleton.
    explicit HumanFixture(std::vector<int32_t> absent = {});
    HumanFixture(const HumanFixture&) = delete;
    HumanFixture& operator=(const HumanFixture&) = delete;

    std::vector<xform> NewPose() const { return body.local; }
};
} // namespace kinetra::humanoid_test

#include "Modules/Animation/Kinetra/AvatarConstant.h"

namespace kinetra::humanoid_test
{
// An avatar over the human fixture: its skeleton is the human skeleton under one more root node, so the
// human root sits at avatar node 1.
struct AvatarFixture
{
    HumanFixture h;
    SkeletonFixture avatarBody;
    std::vector<int32_t> humanToAvatar;
    AvatarConstant avatar;

    AvatarFixture();
    AvatarFixture(const AvatarFixture&) = delete;
    AvatarFixture& operator=(const AvatarFixture&) = delete;
};
} // namespace kinetra::humanoid_test
