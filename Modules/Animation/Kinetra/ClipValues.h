#pragma once
// A sampled clip's curve values put into the shapes the runtime works in: value arrays laid out by the
// animator's constant, the seven-value transform groups of root motion and goals, and human poses.
#include <cstdint>

#include "Modules/Animation/Kinetra/BlobValues.h"
#include "Modules/Animation/Kinetra/ConstantsClip.h"
#include "Modules/Animation/Kinetra/HumanPose.h"
#include "Modules/Animation/Kinetra/Skeleton.h"
#include "Modules/Animation/Kinetra/ValueArray.h"

namespace kinetra
{
// Per value of each kind of a value-array constant, the first curve that drives it, -1 for none; built by
// the animator's binding code for one clip against one constant.
struct ClipValueBindings
{
    uint32_t m_PositionCount = 0;
    const int16_t* m_PositionCurves = nullptr;  // x, y, z
    uint32_t m_QuaternionCount = 0;
    const int16_t* m_QuaternionCurves = nullptr; // x, y, z, w
    const int16_t* m_EulerCurves = nullptr;      // degrees x, y, z; used where the quaternion entry is -1
    const int16_t* m_EulerOrders = nullptr;      // 0 .. 5 per rotation value
    uint32_t m_ScaleCount = 0;
    const int16_t* m_ScaleCurves = nullptr;
    uint32_t m_FloatCount = 0;
    const int16_t* m_FloatCurves = nullptr;
};

// Sine and cosine of an angle in turns (angle / 2 pi), by the runtime's polynomial, the same on every
// compiler (the library is built without fused multiply-add).
float FastSinTurns(float turns);
float FastCosTurns(float turns);
// The rotation of three Euler angles in degrees in one of the six orders; not normalised.
float4 EulerToQuaternion(float x, float y, float z, uint32_t order);

// The seven-value group at human value index g (0 motion, 7 root, 14 + 7 i the goals): a missing curve reads
// 0, a missing Q.w reads 1; the rotation is normalised.
xform ClipSampleX(const ClipMuscleConstant& muscle, const float* values, int32_t group);
xform ClipStartX(const ClipMuscleConstant& muscle, int32_t group);
xform ClipStopX(const ClipMuscleConstant& muscle, int32_t group);

// Root, goals, muscles, fingers and translation degrees of freedom from the human values' curves.
void ClipSamplesToHumanPose(const ClipMuscleConstant& muscle, const float* values, HumanPose& pose);
void ClipDeltaStartsToHumanPose(const ClipMuscleConstant& muscle, HumanPose& pose);
// The clip's reference pose: its reference-pose values, a curve beyond them reading its start value.
void ClipReferenceToHumanPose(const ClipMuscleConstant& muscle, HumanPose& pose);

// Every bound value written from the curve values and its mask byte set; an unbound value is left as it
// is. Quaternions are normalised (a zero one becomes the identity). The mask may be null.
void ClipSamplesToValueArray(const ClipValueBindings& bindings, const float* values, ValueArray& output,
                             ValueArrayMask* mask);

// The clip's start, stop and reference value (the start where the clip has no reference pose) of every
// value the mask selects and a curve drives, into three arrays of one layout; other values keep what they
// hold. Rotations are not normalised.
void ClipDeltasToValueArrays(const ClipMuscleConstant& muscle, const ClipValueBindings& bindings,
                             const ValueArrayMask& mask, ValueArray& start, ValueArray& stop, ValueArray& reference);
// The same for one node's values (indices may be -1); a value not selected or not driven gives the
// identity's part in all three.
void ClipDeltasToNodeXforms(const ClipMuscleConstant& muscle, int32_t position, int32_t rotation, int32_t scale,
                            const ClipValueBindings& bindings, const ValueArrayMask& mask, xform& start, xform& stop,
                            xform& reference);
// One node's values (indices may be -1) from the curve values with mask byte 1; a value no curve drives
// takes the default and the given mask byte.
void ClipSamplesToNodeValues(int32_t position, int32_t rotation, int32_t scale, const ValueArray& defaults,
                             const float* values, const ClipValueBindings& bindings, ValueArray& output,
                             ValueArrayMask& outputMask, uint8_t unboundMask);

// rows holds the value indices of each bound transform and nodeToRow each node's row; a node whose row is -1
// is skipped.
// Local transforms of the node and its ancestors below the stop node, from their rows' values; a part the
// row has no value for comes from the default pose's entry at the row's index.
void ValueArrayToPoseChain(const Skeleton& skeleton, const SkeletonPose& defaultPose, const ValueArray& values,
                           const TransformTriple* rows, const int32_t* nodeToRow, SkeletonPose& pose, int32_t node,
                           int32_t stopNode);
// Nodes 0 .. count - 1 written to rows of the same index.
void PoseToValueArray(uint32_t count, const SkeletonPose& pose, const TransformTriple* rows, ValueArray& values);
// The node and its ancestors below the stop node written to their rows, root-most first.
void PoseChainToValueArray(const Skeleton& skeleton, const SkeletonPose& pose, const TransformTriple* rows,
                           const int32_t* nodeToRow, ValueArray& values, int32_t node, int32_t stopNode);
} // namespace kinetra
