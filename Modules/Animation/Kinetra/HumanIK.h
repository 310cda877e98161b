#pragma once

// The humanoid IK pass on the human skeleton: spine, neck, head and eyes turn towards the look-at target,
// each limb reaches for its goal position (with stretch and hint), and hands and feet turn to their goal
// rotations, handing the twist on to the forearm or lower leg.

#include <cstdint>

#include "Modules/Animation/Kinetra/Human.h"
#include "Modules/Animation/Kinetra/HumanPose.h"
#include "Modules/Animation/Kinetra/Skeleton.h"

namespace kinetra
{
// localPose is the result; globalPose must hold its globals on entry and is kept up to date along every
// chain the pass touches; scratchPose is a third pose of the skeleton whose contents mean nothing after.
void SolveHumanIK(const Human& human, const HumanPose& pose, SkeletonPose& localPose, SkeletonPose& globalPose,
                  SkeletonPose& scratchPose);

// The rotation about the bone that turns the point at the target's distance along the look axis (axis in
// the frame, from the eye point) towards the target, by the weight's fraction of its vector part.
float4 LookAtBoneRotation(const float4& bonePos, const float4& eyePoint, const float4& frameRot, const float4& axis,
                          const float4& target, const float4& weight);
// Gives the goal bone the global rotation goalRot and moves the resulting twist into the middle bone.
void SetGoalRotation(const Human& human, const float4& goalRot, int32_t goal, SkeletonPose& localPose,
                     SkeletonPose& globalPose, SkeletonPose& scratchPose);
// Rebuilds middle and end (human bones) so the middle bone keeps its direction and carries the end's twist,
// leaving the end's rotation relative to the middle's parent unchanged.
void TransferEndTwist(const Human& human, SkeletonPose& localPose, SkeletonPose& scratchPose, int32_t middleBone,
                      int32_t endBone);
// Where the hint of a goal goes by default: the elbow, or a little in front of the knee.
float4 ComputeGoalHint(const Human& human, const SkeletonPose& globalPose, int32_t goal);
} // namespace kinetra
