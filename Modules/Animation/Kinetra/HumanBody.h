#pragma once
// The fixed human body model every humanoid is described with: 25 bones, 55 muscles, five fingers of
// three phalanges and four muscles per hand, four IK goals and eight translation degrees of freedom. The
// orders are part of the data format: stored humans, poses and the generic value names index into them.
#include <cstdint>

#include "Modules/Animation/Kinetra/BlobValues.h"
#include "Modules/Animation/Kinetra/HumanPose.h"

namespace kinetra
{
struct Human;
struct Hand;

namespace human
{
enum Bone : int32_t
{
    kHips = 0, kLeftUpperLeg, kRightUpperLeg, kLeftLowerLeg, kRightLowerLeg, kLeftFoot, kRightFoot, kSpine,
    kChest, kUpperChest, kNeck, kHead, kLeftShoulder, kRightShoulder, kLeftUpperArm, kRightUpperArm,
    kLeftLowerArm, kRightLowerArm, kLeftHand, kRightHand, kLeftToes, kRightToes, kLeftEye, kRightEye, kJaw,
};
enum Goal : int32_t
{
    kLeftFootGoal = 0, kRightFootGoal, kLeftHandGoal, kRightHandGoal,
};
enum : uint32_t
{
    kFingerCount = 5,
    kPhalanxCount = 3,
    kFingerDoFCount = 4,
};

// Default bone masses before normalisation, in bone order; they sum to 82.5.
extern const float kBoneMass[kBoneCount];
// The muscle turning bone b about axis a (0 x twist, 1 y, 2 z), -1 where the axis has none.
extern const int32_t kBoneMuscle[kBoneCount][3];

struct GoalChain
{
    int32_t goalBone, top, middle, end;
    bool arm; // stretches by the arm factor, else by the leg factor
};
extern const GoalChain kGoalChains[kGoalCount];

struct TDoFBones
{
    int32_t moved;
    int32_t frame;
};
extern const TDoFBones kTDoF[kTDoFCount];
} // namespace human

const char* HumanBoneName(uint32_t bone);
const char* HumanMuscleName(uint32_t muscle);
const char* HumanFingerName(uint32_t finger);
const char* HumanPhalanxName(uint32_t phalanx);
const char* HumanFingerDoFName(uint32_t fingerMuscle);
// The moved bone of a TDoF, -1 outside 0..7.
int32_t TDoFBone(int32_t index);
float4 GoalAxisRotation(uint32_t goal);

void InitializeHuman(Human& human);
void InitializeHand(Hand& hand);

// Load-time check of a human: its skeleton, pose and bone tables point at real nodes, every bone that
// every human has is present, and the hands' tables are in range. Evaluation of the humanoid chain relies
// on all of it. Reports one error and returns false.
bool ValidateHuman(const Human& human);
} // namespace kinetra
