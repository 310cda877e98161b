/*
 * Builds a fixed-order table of value names and a second table pairing each name's CRC32 with its
 * index. InitializeHumanValueNames fills the names, hashes them and sorts the pairs, which
 * HumanValueIndexFromID then searches by halves; until it has run, lookups give -1. Both tables
 * are globals without a lock, so building and clearing must not overlap with readers.
 */
#include "Modules/Animation/Kinetra/HumanValueNames.h"

#include <algorithm>
#include <cstring>

#include "Modules/Animation/Kinetra/HumanBody.h"
#include "Runtime/Foundation/Config/CRC32.h"

namespace kinetra
{
namespace
{
dynamic_array<CoreString> g_HumanValueNames(kMemDynamicArray);
HumanValueKey g_HumanValueKeys[kHumanValueCount];

// The goal bones, muscles, fingers, their muscles and the translation bones are named by the body model.
constexpr uint32_t kHumanMuscleNameCount = kHumanValueLeftFingerFirst - kHumanValueMuscleFirst;
constexpr uint32_t kHumanFingerCount = 5, kHumanFingerMuscleCount = 4;

// Joins the pieces with nothing between them, so a caller passes any dot itself.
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
    // One running index fills the whole table, so the blocks below must follow the order of the
    // kHumanValue constants: 14 motion and root values, 4 * 7 goal values up to 42, 55 muscles up
    // to 97, 2 * 5 * 4 finger values up to 137 and 8 * 3 offsets up to 161.
    int32_t i = 0;
    for (const char* name : kMotionRoot)
        names[i++] = name;
    static const char* const kAxes[] = {".x", ".y", ".z", ".w"};
    for (const human::GoalChain& chain : human::kGoalChains)
    {
        const char* bone = HumanBoneName(uint32_t(chain.goalBone));
        for (int a = 0; a < 3; ++a)
            names[i++] = ComposeHumanValueName({bone, "T", kAxes[a]});
        for (int a = 0; a < 4; ++a)
            names[i++] = ComposeHumanValueName({bone, "Q", kAxes[a]});
    }
    for (uint32_t muscle = 0; muscle < kHumanMuscleNameCount; ++muscle)
        names[i++] = HumanMuscleName(muscle);
    for (const char* hand : {"LeftHand.", "RightHand."})
        for (uint32_t finger = 0; finger < kHumanFingerCount; ++finger)
            for (uint32_t muscle = 0; muscle < kHumanFingerMuscleCount; ++muscle)
                names[i++] = ComposeHumanValueName({hand, HumanFingerName(finger), ".", HumanFingerDoFName(muscle)});
    for (const human::TDoFBones& tdof : human::kTDoF)
        for (int a = 0; a < 3; ++a)
            names[i++] = ComposeHumanValueName({HumanBoneName(uint32_t(tdof.moved)), "TDOF", kAxes[a]});

    // The index travels with the hash because sorting loses the human order. The hash covers the
    // characters without the closing null, so a key computed elsewhere must do the same to match.
    for (int32_t k = 0; k < kHumanValueCount; ++k)
        g_HumanValueKeys[k] = {k, CRC32Compute(names[k].c_str(), names[k].size())};
    std::sort(g_HumanValueKeys, g_HumanValueKeys + kHumanValueCount,
              [](const HumanValueKey& a, const HumanValueKey& b) { return a.key < b.key; });
}

// Strings reached earlier through HumanValueNames are gone after this.
void ClearHumanValueNames() { g_HumanValueNames = dynamic_array<CoreString>(kMemDynamicArray); }

const dynamic_array<CoreString>& HumanValueNames() { return g_HumanValueNames; }

const HumanValueKey* HumanValueKeys() { return g_HumanValueKeys; }

int32_t HumanValueIndexFromID(uint32_t key)
{
    // Before the table is built every pair is (0, 0); the key 0 belongs to no name, so it must not find one.
    if (g_HumanValueKeys[kHumanValueCount - 1].key == 0)
        return -1;
    const HumanValueKey* begin = g_HumanValueKeys;
    const HumanValueKey* end = begin + kHumanValueCount;
    // Finds the first key not below the one asked for. A key above all entries gives `end`, which
    // has to be ruled out before the pair is read.
    const HumanValueKey* pair = std::lower_bound(begin, end, key, [](const HumanValueKey& p, uint32_t k) { return p.key < k; });
    return pair != end && pair->key == key ? pair->index : -1;
}
} // namespace kinetra
