#pragma once
// The arithmetic the evaluators use on humanoid poses. "Transforms" are the root and the four goals'
// frames; "muscles" are the 55 body muscles, both hands' finger muscles and the eight TDoF vectors.
// Operations touch only the parts they name.
#include <cstdint>

#include "Modules/Animation/Kinetra/HumanPose.h"

namespace kinetra
{
void InitializeHumanPose(HumanPose& pose);
void ResetHumanPose(HumanPose& pose);
void CopyHumanPose(HumanPose& destination, const HumanPose& source, bool keepTransforms = false);
void CopyHumanPoseMasked(HumanPose& destination, const HumanPose& source, const HumanPoseMask& mask);
void ComposeHumanPose(HumanPose& destination, const HumanPose& a, const HumanPose& b);
void HumanPoseDifference(HumanPose& destination, const HumanPose& a, const HumanPose& b);
void WeightHumanPose(HumanPose& destination, const HumanPose& source, float weight);
void MirrorHumanPose(HumanPose& pose);
void ClearHumanPoseForAccumulation(HumanPose& pose);
void AccumulateHumanPose(HumanPose& accumulator, const HumanPose& pose, float weight);
void FinishHumanPoseAccumulation(HumanPose& accumulator, float weightSum);
void ApplyHumanPoseMaskDefaults(HumanPose& pose, const HumanPoseMask& mask);
void BlendHumanPoseMasked(HumanPose& destination, const HumanPose& source, const HumanPoseMask& mask, float weight);
void AddHumanPoseMasked(HumanPose& destination, const HumanPose& additive, const HumanPoseMask& mask, float weight);

HumanPoseMask FullHumanPoseMask();
bool HumanPoseMaskBit(const HumanPoseMask& mask, uint32_t bit);
void SetHumanPoseMaskBit(HumanPoseMask& mask, uint32_t bit, bool value);
bool HumanPoseMaskHasLeftFootGoal(const HumanPoseMask& mask);
bool HumanPoseMaskHasRightFootGoal(const HumanPoseMask& mask);

namespace human
{
enum : uint32_t
{
    kMaskRootBit = 0,
    kMaskFirstDoFBit = 1,
    kMaskFirstGoalBit = 56,
    kMaskLeftHandBit = 60,
    kMaskRightHandBit = 61,
    kMaskFirstTDoFBit = 62,
};
} // namespace human
} // namespace kinetra
