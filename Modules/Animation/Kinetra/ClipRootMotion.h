#pragma once
// A clip's root motion between its previous and its current time: the motion's delta, velocities and
// transforms, the body relative to the motion and, for humanoid evaluation, the feet; then the clip's human
// pose on top of that motion.
#include "Modules/Animation/Kinetra/AvatarRuntime.h"
#include "Modules/Animation/Kinetra/ConstantsClip.h"
#include "Modules/Animation/Kinetra/HumanPose.h"

namespace kinetra
{
struct ClipMuscleInput
{
    float m_Time = 0.0f;         // in clip cycles: 1 is one play-through from start to stop time
    float m_PreviousTime = 0.0f;
    float m_Speed = 1.0f;        // its sign is the direction, its magnitude divides the delta time
    bool m_Mirror = false;
    float m_CycleOffset = 0.0f;  // added to the clip's own
    bool m_AccumulateCycles = false;
    bool m_RelativeToStart = false;
};

// previous and current: the clip's curve values sampled at the two times.
void EvaluateClipRootMotion(const ClipMuscleConstant& muscle, const ClipMuscleInput& input, const float* previous,
                            const float* current, MotionOutput& output, bool human);
// The motion output must come from EvaluateClipRootMotion of the same input.
void EvaluateClipHumanPose(const ClipMuscleConstant& muscle, const ClipMuscleInput& input, const float* current,
                           const MotionOutput& output, HumanPose& pose);
// An additive clip's pose: the pose, its root put back on the output's motion, less the clip's reference
// pose; the goals are left at rest.
void SubtractClipReferencePose(const ClipMuscleConstant& muscle, const MotionOutput& output, HumanPose& pose);
} // namespace kinetra
