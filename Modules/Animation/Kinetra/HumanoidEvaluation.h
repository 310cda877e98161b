#pragma once

// The humanoid steps of an avatar's evaluation: the evaluated human pose is moved into avatar space and
// the feet goals set (with foot stabilisation and feet spacing), the IK step solves the goals on the human
// skeleton and remembers the feet, and the output step writes the human skeleton's pose into the avatar
// skeleton's local pose. Every step does nothing for an avatar without a human or with an empty human
// skeleton.

#include <cstdint>

#include "Modules/Animation/Kinetra/AvatarConstant.h"
#include "Modules/Animation/Kinetra/AvatarRuntime.h"
#include "Modules/Animation/Kinetra/ControllerMemory.h"

namespace kinetra
{
// The output's human pose in avatar space on the human skeleton (workspace poses 0 and 1), goals and
// look-at weights cleared, then the feet goals when the input asks for them. humanPoseAsBase: the evaluated
// pose is also the base pose.
void PrepareHumanPoseAndGoals(const AvatarConstant& avatar, const AvatarInput& input, AvatarOutput& output,
                              AvatarMemory& memory, AvatarWorkspace& workspace, bool humanPoseAsBase);
// One foot's goal (goal 0 left, 1 right): full weights, stabilised against last frame's foot when asked,
// then moved sideways by the feet spacing.
void ComputeFootGoal(const AvatarConstant& avatar, const AvatarInput& input, AvatarOutput& output, AvatarMemory& memory,
                     const AvatarWorkspace& workspace, int32_t foot);
// Solves the pose's IK requests on the human skeleton, records the feet for the next frame and clears the
// requests. ikPassRequested fills the goals' hints and computes the globals even without a request.
void EvaluateHumanIK(const AvatarConstant& avatar, const AvatarInput& input, AvatarOutput& output, AvatarMemory& memory,
                     AvatarWorkspace& workspace, bool ikPassRequested);
// Twist distribution, then the human skeleton's pose into the avatar skeleton's local pose under the avatar
// node that holds the human root.
void RetargetHumanPoseToSkeleton(const AvatarConstant& avatar, const AvatarInput& input, AvatarOutput& output,
                                 const AvatarMemory& memory, AvatarWorkspace& workspace);

// 2 atan of the rotation's vector part over w, lane by lane, and back.
float4 RotationToTangentVector(const float4& q);
float4 TangentVectorToRotation(const float4& v);
} // namespace kinetra
