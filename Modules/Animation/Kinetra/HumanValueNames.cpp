#include "Modules/Animation/Kinetra/HumanValueNames.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Config/CRC32.h"

namespace kinetra
{
namespace
{
dynamic_array<CoreString> g_HumanValueNames(kMemDynamicArray);
HumanValueKey g_HumanValueKeys[kHumanValueCount];

const char* const kHumanGoalBones[] = {"LeftFoot", "RightFoot", "LeftHand", "RightHand"};
const char* const kHumanMuscleNames[] = {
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
    "Right Hand In-Out"};
static_assert(sizeof(kHumanMuscleNames) / sizeof(kHumanMuscleNames[0]) == kHumanValueLeftFingerFirst - kHumanValueMuscleFirst);
const char* const kHumanFingers[] = {"Thumb", "Index", "Middle", "Ring", "Little"};
const char* const kHumanFingerMuscles[] = {"1 Stretched", "Spread", "2 Stretched", "3 Stretched"};
const char* const kHumanTDoFBones[] = {"Spine",        "Chest",         "UpperChest",   "Neck",
                                       "LeftUpperLeg", "RightUpperLeg", "LeftShoulder", "RightShoulder"};

CoreString ComposeHumanValueName(std::initializer_list<const char*> pieces)
{
    CoreString s(kMemString);
    for (const char* p : pieces)
        s.append(p, strlen(p));
    return s;
}
} // namespace

void InitializeHumanValueNames()
{
    dynamic_array<CoreString>& names = g_HumanValueNames;
    names.resize(kHumanValueCount);
    static const char* const kMotionRoot[] = {"MotionT.x", "MotionT.y", "MotionT.z", "MotionQ.x", "MotionQ.y",
                                              "MotionQ.z", "MotionQ.w", "RootT.x",   "RootT.y",   "RootT.z",
                                              "RootQ.x",   "RootQ.y",   "RootQ.z",   "RootQ.w"};
    int32_t i = 0;
    for (const char* name : kMotionRoot)
        names[i++] = name;
    static const char* const kAxes[] = {".x", ".y", ".z", ".w"};
    for (const char* bone : kHumanGoalBones)
    {
        for (int a = 0; a < 3; ++a)
            names[i++] = ComposeHumanValueName({bone, "T", kAxes[a]});
        for (int a = 0; a < 4; ++a)
            names[i++] = ComposeHumanValueName({bone, "Q", kAxes[a]});
    }
    for (const char* muscle : kHumanMuscleNames)
        names[i++] = muscle;
    for (const char* hand : {"LeftHand.", "RightHand."})
        for (const char* finger : kHumanFingers)
            for (const char* muscle : kHumanFingerMuscles)
                names[i++] = ComposeHumanValueName({hand, finger, ".", muscle});
    for (const char* bone : kHumanTDoFBones)
        for (int a = 0; a < 3; ++a)
            names[i++] = ComposeHumanValueName({bone, "TDOF", kAxes[a]});

    for (int32_t k = 0; k < kHumanValueCount; ++k)
        g_HumanValueKeys[k] = {k, CRC32Compute(names[k].c_str(), names[k].size())};
    std::sort(g_HumanValueKeys, g_HumanValueKeys + kHumanValueCount,
              [](const HumanValueKey& a, const HumanValueKey& b) { return a.key < b.key; });
}

void ClearHumanValueNames() { g_HumanValueNames = dynamic_array<CoreString>(kMemDynamicArray); }

const dynamic_array<CoreString>& HumanValueNames() { return g_HumanValueNames; }

const HumanValueKey* HumanValueKeys() { return g_HumanValueKeys; }

int32_t HumanValueIndexFromID(uint32_t key)
{
    // Before the table is built every pair is (0, 0); the key 0 belongs to no name, so it must not find one.
    if (g_HumanValueKeys[kHumanValueCount - 1].key == 0)
        return -1;
    for (const HumanValueKey& pair : g_HumanValueKeys)
        if (pair.key == key)
            return pair.index;
    return -1;
}
} // namespace kinetra
