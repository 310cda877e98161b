#pragma once

// Writing a humanoid pose onto the human skeleton: each bone's rotation from its muscles, the fingers
// from the hand poses, the hips placed so the skeleton's body frame (mass centre and orientation) lands on
// the pose's root, the translation offsets, and the avatar-space body transform on the root node.

#include "Modules/Animation/Kinetra/Human.h"
#include "Modules/Animation/Kinetra/HumanPose.h"
#include "Modules/Animation/Kinetra/Skeleton.h"

namespace kinetra
{
// Writes the human skeleton's local pose for `pose` and leaves in `work` the avatar-space copy of its root,
// goals and muscles for the IK pass. With musclePose, goals and muscles come from it and `pose` gives only
// the body frame. globalPose is left holding scratch values.
void RetargetHumanPose(const Human& human, const HumanPose& pose, const HumanPose* musclePose, const xform& avatarX,
                       HumanPose& work, SkeletonPose& localPose, SkeletonPose& globalPose);

// Moves the muscles of bones the skeleton lacks onto their neighbours.
void FoldMissingBoneMuscles(const Human& human, HumanPose& pose);
// Rotations of human bones 1..24 and of the fingers from the pose's muscles.
void ApplyHumanMuscles(const Human& human, const HumanPose& pose, SkeletonPose& localPose);
void ApplyBoneMuscles(const Human& human, const HumanPose& pose, SkeletonPose& localPose, int32_t bone);
void ApplyHandMuscles(const Hand& hand, const Skeleton& skeleton, const HandPose& handPose, SkeletonPose& localPose);

// The body frame of a global pose: mass-weighted centre of the bones' segments and the body orientation.
xform ComputeBodyFrame(const Human& human, const SkeletonPose& globalPose);
float4 HumanSegmentCenter(const Human& human, const SkeletonPose& globalPose, int32_t bone);
float4 BodyOrientation(const Human& human, const SkeletonPose& globalPose);

// Applies the eight translation offsets, each in its frame bone's axes.
void ApplyTranslationDoF(const Human& human, const HumanPose& pose, SkeletonPose& localPose, SkeletonPose& globalPose);
} // namespace kinetra
