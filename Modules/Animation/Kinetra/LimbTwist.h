#pragma once

// Scales the twist of the arm and leg bones by the human's twist shares and lets each bone's child absorb
// the difference, so the child's orientation relative to the limb above stays where the pose put it.

#include <cstdint>

#include "Modules/Animation/Kinetra/Human.h"
#include "Modules/Animation/Kinetra/Skeleton.h"

namespace kinetra
{
// The half-angle clamp the twist pass rebuilds its rotations with.
constexpr float kTwistHalfAngleLimit = 1.5707959f;

// Forearms before upper arms, lower legs before upper legs, left before right.
void DistributeLimbTwists(const Human& human, SkeletonPose& localPose, SkeletonPose& scratchPose);
// bone and child are human bone numbers; share scales the bone's twist value.
void DistributeTwist(const Human& human, SkeletonPose& localPose, SkeletonPose& scratchPose, int32_t bone, int32_t child,
                     float share);
} // namespace kinetra
