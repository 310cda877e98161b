/*
 * Holds the body model's constant tables and the code that fills, upgrades and checks a Human. The
 * tables share one bone numbering, from hips at 0 to jaw at 24, and one muscle numbering from 0 to
 * 54, so reordering one of them means reordering the others and the names. The Human constructor
 * takes its masses from here. ValidateHuman is the gate after loading: it checks the skeleton
 * first, then each table that indexes into it.
 */
#include "Modules/Animation/Kinetra/HumanBody.h"

#include <cstring>
#include <new>

#include "Modules/Animation/Kinetra/Human.h"
#include "Modules/Animation/Kinetra/SkeletonOps.h"
#include "Runtime/Foundation/Logging/LogAssert.h"

namespace kinetra
{
namespace human
{
// Relative weights that add up to 82.5. The last three bones, the eyes and the jaw, weigh nothing.
const float kBoneMass[kBoneCount] = {
    12.0f, 10.0f, 10.0f, 4.0f, 4.0f, 0.8f, 0.8f, 2.5f, 12.0f, 12.0f, 1.0f, 4.0f, 0.5f,
    0.5f, 2.0f, 2.0f, 1.5f, 1.5f, 0.5f, 0.5f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f,
};

// Row b lists the muscles of bone b, with -1 where it has none. The spine's row holds 2, 1, 0,
// which HumanMuscleName gives as twist, left-right and front-back. Each muscle from 0 to 54
// appears exactly once, and the hips have none.
const int32_t kBoneMuscle[kBoneCount][3] = {
    {-1, -1, -1}, {23, 22, 21}, {31, 30, 29}, {25, -1, 24}, {33, -1, 32}, {-1, 27, 26}, {-1, 35, 34},
    {2, 1, 0}, {5, 4, 3}, {8, 7, 6}, {11, 10, 9}, {14, 13, 12}, {-1, 38, 37}, {-1, 47, 46}, {41, 40, 39},
    {50, 49, 48}, {43, -1, 42}, {52, -1, 51}, {-1, 45, 44}, {-1, 54, 53}, {-1, -1, 28}, {-1, -1, 36},
    {-1, 16, 15}, {-1, 18, 17}, {-1, 20, 19},
};

// The rows run left foot, right foot, left hand, right hand. In each the first and the last bone
// are the same, and the flag is true for the two hands.
const GoalChain kGoalChains[kGoalCount] = {
    {kLeftFoot, kLeftUpperLeg, kLeftLowerLeg, kLeftFoot, false},
    {kRightFoot, kRightUpperLeg, kRightLowerLeg, kRightFoot, false},
    {kLeftHand, kLeftUpperArm, kLeftLowerArm, kLeftHand, true},
    {kRightHand, kRightUpperArm, kRightLowerArm, kRightHand, true},
};

// Chest, upper chest, neck and shoulders are not among the bones ValidateHuman requires, so a bone
// in these pairs can be missing from a valid human.
const TDoFBones kTDoF[kTDoFCount] = {
    {kSpine, kHips}, {kChest, kSpine}, {kUpperChest, kChest}, {kNeck, kUpperChest},
    {kLeftUpperLeg, kHips}, {kRightUpperLeg, kHips}, {kLeftShoulder, kUpperChest}, {kRightShoulder, kUpperChest},
};
} // namespace human

namespace
{
// One table for every name: fingers, phalanges, finger muscles, bones, muscles.
const char* const kHumanNames[5 + 3 + 4 + 25 + 55] = {
    "Thumb", "Index", "Middle", "Ring", "Little",
    "Proximal", "Intermediate", "Distal",
    "1 Stretched", "Spread", "2 Stretched", "3 Stretched",
    "Hips", "LeftUpperLeg", "RightUpperLeg", "LeftLowerLeg", "RightLowerLeg", "LeftFoot", "RightFoot", "Spine",
    "Chest", "UpperChest", "Neck", "Head", "LeftShoulder", "RightShoulder", "LeftUpperArm", "RightUpperArm",
    "LeftLowerArm", "RightLowerArm", "LeftHand", "RightHand", "LeftToes", "RightToes", "LeftEye", "RightEye", "Jaw",
    "Spine Front-Back", "Spine Left-Right", "Spine Twist Left-Right", "Chest Front-Back", "Chest Left-Right",
    "Chest Twist Left-Right", "UpperChest Front-Back", "UpperChest Left-Right", "UpperChest Twist Left-Right",
    "Neck Nod Down-Up", "Neck Tilt Left-Right", "Neck Turn Left-Right", "Head Nod Down-Up", "Head Tilt Left-Right",
    "Head Turn Left-Right", "Left Eye Down-Up", "Left Eye In-Out", "Right Eye Down-Up", "Right Eye In-Out",
    "Jaw Close", "Jaw Left-Right", "Left Upper Leg Front-Back", "Left Upper Leg In-Out",
    "Left Upper Leg Twist In-Out", "Left Lower Leg Stretch", "Left Lower Leg Twist In-Out", "Left Foot Up-Down",
    "Left Foot Twist In-Out", "Left Toes Up-Down", "Right Upper Leg Front-Back", "Right Upper Leg In-Out",
    "Right Upper Leg Twist In-Out", "Right Lower Leg Stretch", "Right Lower Leg Twist In-Out",
    "Right Foot Up-Down", "Right Foot Twist In-Out", "Right Toes Up-Down", "Left Shoulder Down-Up",
    "Left Shoulder Front-Back", "Left Arm Down-Up", "Left Arm Front-Back", "Left Arm Twist In-Out",
    "Left Forearm Stretch", "Left Forearm Twist In-Out", "Left Hand Down-Up", "Left Hand In-Out",
    "Right Shoulder Down-Up", "Right Shoulder Front-Back", "Right Arm Down-Up", "Right Arm Front-Back",
    "Right Arm Twist In-Out", "Right Forearm Stretch", "Right Forearm Twist In-Out", "Right Hand Down-Up",
    "Right Hand In-Out",
};
} // namespace

// These five functions differ only in where their group starts in the table, and none checks its
// argument. A finger of 5 would already yield "Proximal", so callers keep fingers below 5,
// phalanges below 3, finger muscles below 4, bones below 25 and muscles below 55.
const char* HumanFingerName(uint32_t finger) { return kHumanNames[finger]; }
const char* HumanPhalanxName(uint32_t phalanx) { return kHumanNames[5 + phalanx]; }
const char* HumanFingerDoFName(uint32_t fingerMuscle) { return kHumanNames[8 + fingerMuscle]; }
const char* HumanBoneName(uint32_t bone) { return kHumanNames[12 + bone]; }
// The muscles start at 5 + 3 + 4 + 25 = 37, so muscle 21 is entry 58, "Left Upper Leg Front-Back".
// Adding a name to an earlier group shifts this offset.
const char* HumanMuscleName(uint32_t muscle) { return kHumanNames[37 + muscle]; }

int32_t TDoFBone(int32_t index)
{
    // The cast turns a negative index into a very large number, so one comparison rejects both
    // ends: -1 becomes 4294967295 and yields -1.
    return static_cast<uint32_t>(index) < human::kTDoFCount ? human::kTDoF[index].moved : -1;
}

float4 GoalAxisRotation(uint32_t goal)
{
    // 0x3F3504F7, four units in the last place above the single-precision square root of one half.
    uint32_t bits = 0x3F3504F7u;
    // Copying the bits gives exactly this float, with no decimal rounding, and avoids reading an
    // integer through a float pointer, which C++ does not allow.
    float h;
    memcpy(&h, &bits, sizeof(h));
    switch (goal)
    {
        case human::kLeftFootGoal:
        case human::kRightFootGoal: return float4{0.5f, -0.5f, 0.5f, 0.5f};
        case human::kLeftHandGoal: return float4{h, 0.0f, h, 0.0f};
        // The right hand is handled here, and so is any value that is not a goal.
        default: return float4{0.0f, h, 0.0f, h};
    }
}

// Runs the constructor over the existing storage without destroying the old contents first, so
// blocks the human still points at are not released.
void InitializeHuman(Human& human) { new (&human) Human(); }

void InitializeHand(Hand& hand)
{
    for (int32_t& index : hand.m_HandBoneIndex)
        index = -1;
}

// Bone and collider entries become -1 because 0 would name a real node or collider.
Human::Human()
{
    // The sum in single precision, in bone order, as stored humans were normalised.
    float total = 0.0f;
    // Float addition rounds at each step, so another order could change the last bits of each
    // mass.
    for (float mass : human::kBoneMass)
        total += mass;
    for (uint32_t i = 0; i < human::kBoneCount; ++i)
    {
        m_HumanBoneIndex[i] = -1;
        m_ColliderIndex[i] = -1;
        // The hips, for example, get 12 / 82.5, about 0.145.
        m_HumanBoneMass[i] = human::kBoneMass[i] / total;
    }
}
} // namespace kinetra

namespace kinetra
{
void UpgradeHumanBoneIndexV1(int32_t (&boneIndex)[human::kBoneCount], uint32_t storedCount)
{
    // A table with all 25 entries is already in today's order, and shifting it would put each bone
    // from the neck on in the wrong place.
    if (storedCount > human::kBoneCount - 1)
        return;
    // UpperChest (bone 9) did not exist: the neck and everything after it move up one place.
    for (uint32_t i = human::kBoneCount - 1; i > 9; --i)
        boneIndex[i] = boneIndex[i - 1];
    // A 24-entry table has its neck at 9 and its jaw at 23; they end up at 10 and 24. The loop
    // runs from the top down because going upwards would copy entry 9 into each later one. Slot 9
    // is then marked absent, which is valid because the upper chest is optional.
    boneIndex[9] = -1;
}
} // namespace kinetra

namespace kinetra
{
bool ValidateHuman(const Human& human)
{
    const Skeleton* skeleton = human.m_Skeleton.Get();
    const SkeletonPose* pose = human.m_SkeletonPose.Get();
    if (!skeleton || !pose)
    {
        ErrorString("A human description has no skeleton or no pose.");
        return false;
    }
    // The skeleton has to pass before the pose is checked against it and before its node count
    // bounds the bone tables below.
    if (!ValidateSkeleton(*skeleton, "human") || !ValidatePose(*pose, *skeleton, "human"))
        return false;
    if (!ValidateNodeMap(human.m_HumanBoneIndex, human::kBoneCount, skeleton->m_NodeCount, "human bone"))
        return false;
    // Hips, spine, head and the limbs (upper, lower, foot or hand) are read without a presence test.
    static const int32_t kRequired[] = {human::kHips, human::kLeftUpperLeg, human::kRightUpperLeg, human::kLeftLowerLeg,
        human::kRightLowerLeg, human::kLeftFoot, human::kRightFoot, human::kSpine, human::kHead, human::kLeftUpperArm,
        human::kRightUpperArm, human::kLeftLowerArm, human::kRightLowerArm, human::kLeftHand, human::kRightHand};
    // A separate pass is needed because -1 is legitimate for the ten other bones, such as the
    // neck, toes and jaw.
    for (int32_t bone : kRequired)
        if (human.m_HumanBoneIndex[bone] == -1)
        {
            ErrorStringFormat("A human description lacks its %s bone, which every human has.", HumanBoneName(bone));
            return false;
        }
    // With three colliders, -1 to 2 are accepted. The count is cast to a signed type because an
    // unsigned comparison would turn -1 into a huge number and refuse bones without a collider.
    for (uint32_t i = 0; i < human::kBoneCount; ++i)
        if (human.m_ColliderIndex[i] < -1 || human.m_ColliderIndex[i] >= static_cast<int32_t>(human.m_ColliderCount))
        {
            ErrorStringFormat("A human description's %s bone names collider %d of %u.", HumanBoneName(i), human.m_ColliderIndex[i], human.m_ColliderCount);
            return false;
        }
    // A hand whose flag is off becomes null here, so its table is not checked even when present.
    // The next test can then read null as missing only where the flag is on.
    const Hand* hands[] = {human.m_HasLeftHand ? human.m_LeftHand.Get() : nullptr, human.m_HasRightHand ? human.m_RightHand.Get() : nullptr};
    if ((human.m_HasLeftHand && !hands[0]) || (human.m_HasRightHand && !hands[1]))
    {
        ErrorString("A human description has a hand without its bone table.");
        return false;
    }
    for (const Hand* hand : hands)
        if (hand && !ValidateNodeMap(hand->m_HandBoneIndex, human::kHandBoneCount, skeleton->m_NodeCount, "hand bone"))
            return false;
    return true;
}
} // namespace kinetra
