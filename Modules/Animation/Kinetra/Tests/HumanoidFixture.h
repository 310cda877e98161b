#pragma once

// Skeletons and one small human built in memory for the humanoid tests: the body model's 25 bones under a
// root node, standing in a T pose with the arms along x, plus a three-phalanx index finger on the left hand.

#include <cstdint>
#include <vector>

#include "Modules/Animation/Kinetra/Human.h"
#include "Modules/Animation/Kinetra/Skeleton.h"

namespace kinetra::testing
{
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
} // namespace kinetra::testing
