#pragma once

// Conversion between a humanoid joint's local rotation and its three muscle values: angles about the
// axes of the frame its Axes record fixes to the bone, scaled by the joint's limits.

#include <cstdint>

#include "Modules/Animation/Kinetra/BlobValues.h"
#include "Modules/Animation/Kinetra/Skeleton.h"

namespace kinetra
{
// The half-angle clamp of the conversion back to a rotation, just below a quarter turn so the tangent
// stays finite.
constexpr float kAxesHalfAngleLimit = 1.5707954f;

// Value vector (x, y, z, 0) of the node's rotation in the pose. A node without axes reports the half-angle
// tangents of its rotation.
float4 RotationToAxes(const Skeleton& skeleton, const SkeletonPose& pose, int32_t node);
// Writes the node's rotation in the pose from a value vector.
void AxesToRotation(const Skeleton& skeleton, SkeletonPose& pose, const float4& values, int32_t node);
// Turns the rotation so that its bone axis points along the reference's bone axis, keeping its twist.
void AlignBoneAxis(const Skeleton& skeleton, const float4& reference, float4& rotation, int32_t node);

// The same conversions on one Axes record; the twist pass rebuilds its rotations with its own clamp.
float4 AxesRotationToValues(const Axes& axes, const float4& rotation);
float4 AxesValuesToRotation(const Axes& axes, const float4& values, float halfAngleLimit = kAxesHalfAngleLimit);
} // namespace kinetra
