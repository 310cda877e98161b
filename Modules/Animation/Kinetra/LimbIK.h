#pragma once

// The three steps that move one limb (top, middle and end node, each the child of the one before) towards
// a goal: lengthen it a little when the goal is out of reach, bend and aim it by the law of cosines, and
// turn it about its own axis so that the middle joint points at a hint. Each works on a local pose and
// the matching global pose; the local pose is the result, and the caller recomputes the chain's globals
// before it reads them.

#include <cstdint>

#include "Modules/Animation/Kinetra/BlobValues.h"
#include "Modules/Animation/Kinetra/Skeleton.h"

namespace kinetra
{
// Scales the middle and end translations by up to 1 + stretch once the target lies beyond (1 - stretch)
// of the limb's length.
void StretchLimb(const Skeleton& skeleton, int32_t top, int32_t middle, int32_t end, const float4& target, float stretch,
                 SkeletonPose& local, SkeletonPose& global);
// Bends the middle joint for the goal distance and aims the top joint at the goal; the middle joint follows
// the weight linearly, the top joint as 1 - (1 - w)^4.
void SolveTwoBoneLimb(const Skeleton& skeleton, int32_t top, int32_t middle, int32_t end, const float4& goal,
                      SkeletonPose& local, SkeletonPose& global, float weight);
// Turns the top joint about the top-end line so the middle joint points towards the hint; nearly straight
// limbs (middle offset within `fraction` of the limb's length) are left alone or fade in.
void ApplyLimbHint(const Skeleton& skeleton, int32_t top, int32_t middle, int32_t end, const float4& hint,
                   SkeletonPose& local, SkeletonPose& global, float weight, float fraction);
} // namespace kinetra
