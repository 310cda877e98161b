#pragma once
// The 161 generic values a humanoid clip may carry (motion, root, goals, muscles, fingers and translation
// degrees of freedom) in their fixed order, with the lookup from a name key to that order.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"

namespace kinetra
{
enum : int32_t
{
    kHumanValueCount = 161,
    kHumanValueMotionFirst = 0, // MotionT.xyz, MotionQ.xyzw
    kHumanValueRootFirst = 7,   // RootT.xyz, RootQ.xyzw
    kHumanValueGoalFirst = 14,  // four goals of seven values
    kHumanValueMuscleFirst = 42,
    kHumanValueLeftFingerFirst = 97,
    kHumanValueRightFingerFirst = 117,
    kHumanValueTDoFFirst = 137,
};

struct HumanValueKey
{
    int32_t index;
    uint32_t key;
};

// Builds the names and the key table; the animation module's start-up calls it once.
void InitializeHumanValueNames();
// Frees the names; the key table keeps answering.
void ClearHumanValueNames();

// The names by human value index (empty before InitializeHumanValueNames and after ClearHumanValueNames).
const dynamic_array<CoreString>& HumanValueNames();
// The (index, key) pairs sorted by key.
const HumanValueKey* HumanValueKeys();

// The human value index whose name has this key, -1 when none.
int32_t HumanValueIndexFromID(uint32_t key);
} // namespace kinetra
