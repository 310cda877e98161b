#pragma once
// Root motion between velocities and transforms: deltas of a motion output, motion carried across clip
// loops, the clip's bake options, and for humanoids the feet pivot and the avatar's body transform.
#include <cstdint>

#include "Modules/Animation/Kinetra/AvatarRuntime.h"
#include "Modules/Animation/Kinetra/BlobValues.h"

namespace kinetra
{
// The runtime's arctangent polynomial.
float FastAtan(float u);
// The rotation of a rotation vector (angle times axis), through the runtime's fast sine.
float4 RotationVectorToQuaternion(const float3& r);

float3 MotionDeltaT(const MotionOutput& motion);
float4 MotionDeltaQ(const MotionOutput& motion);
xform MotionDeltaX(const MotionOutput& motion);
void DeltaXToMotionVelocity(MotionOutput& motion, const xform& delta);
void DeltaQToAngularVelocity(MotionOutput& motion, const float4& rotation);

void IntegrateAvatarX(const AvatarConstant& avatar, AvatarMemory& memory, const AvatarOutput& output);
void ComputeFeetPivot(const AvatarConstant& avatar, const AvatarInput& input, AvatarMemory& memory,
                      AvatarWorkspace& workspace, AvatarOutput& output);
void KeepFirstEvalWhileWeightZero(AvatarMemory& memory, float weight);

// The delta composed n times (rotations and translations; scale 1). n <= 0 gives the identity.
xform RepeatDeltaX(const xform& delta, int32_t n);
// The delta extended by whole clip cycles from start to stop; backwards when exactly one of the loop count
// and the speed is negative.
xform LoopCrossingMotion(const xform& delta, const xform& start, const xform& stop, int32_t loopCount, float speed);
void ApplyRootMotionBakeOptions(xform& x, const float3& translationDelta, const float4& rotation, const xform& reference,
                                bool keepOrientation, bool keepY, bool keepXZ);
} // namespace kinetra
