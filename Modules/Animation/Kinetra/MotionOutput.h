#pragma once
// Combining the motion outputs of animation nodes: copy, weighted add, normalise after adding, and blend.
// Which groups take part follows the node's has-motion and is-human flags and the human pose mask.
#include "Modules/Animation/Kinetra/AvatarRuntime.h"
#include "Modules/Animation/Kinetra/HumanPose.h"

namespace kinetra
{
void CopyMotionOutput(MotionOutput& destination, const MotionOutput& source, bool hasMotion, bool isHuman,
                      const HumanPoseMask& mask);
// The accumulator's reset: translations, velocities, speeds and floats 0, rotations (0,0,0,0), scales 1.
void ResetMotionOutputAllZero(MotionOutput& output);
// As ResetMotionOutput, keeping the root-in-motion and motion xforms, the gravity weight and the pivot factor.
void ResetMotionOutputPartial(MotionOutput& output);
void AddWeightedMotionOutput(MotionOutput& accumulator, const MotionOutput& source, bool hasMotion, bool isHuman,
                             const HumanPoseMask& mask, float weight);
void NormalizeMotionOutput(MotionOutput& accumulator, bool hasMotion, bool isHuman, const HumanPoseMask& mask,
                           float weightSum);
void BlendMotionOutput(MotionOutput& destination, const MotionOutput& source, bool hasMotion, bool isHuman,
                       const HumanPoseMask& mask, float weight);
} // namespace kinetra
