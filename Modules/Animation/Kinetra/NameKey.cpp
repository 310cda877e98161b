/*
 * Pairs the runtime's value names with their CRC-32 keys in one table, built once and then only
 * read. The position of a name in kNames is its index in the table and the index NameKey takes, so
 * the order of the list is part of the interface.
 */
#include "Modules/Animation/Kinetra/NameKey.h"

#include <cstring>

#include "Runtime/Foundation/Config/CRC32.h"

namespace kinetra
{
// kGravityWeightName = 43 counts from "T" at 0, so a name inserted earlier would shift it; new
// names go at the end, with kNameKeyCount raised. Too many names do not compile, but too few leave
// null entries, which the Table constructor would pass to strlen.
static const char* const kNames[kNameKeyCount] = {
    "T", "Q", "S", "A", "B", "C", "D", "E", "X", "Y", "Z", "W", "Result", "Min", "Max", "Value", "MinMin",
    "MinMax", "MaxMin", "MaxMax", "In", "Out", "RangeA", "RangeB", "RangeC", "RangeD", "RangeE", "WeightA",
    "WeightB", "WeightC", "WeightD", "WeightE", "OutA", "OutB", "OutC", "OutD", "OutE", "Num", "Den", "Rem",
    "DampTime", "DeltaTime", "PreviousValue", "GravityWeight", "SrcRefX", "DstRefX", "SrcPivotX", "DstPivotX",
    "RefWeight", "PivotWeight", "XI", "XO", "Condition", "StateTime", "StateSpeed", "StateExitTime",
    "DoTransition", "NextStateStartTime", "TransitionDuration", "TransitionOffset", "TransitionStartTime",
    "StateMachineWeight", "TransitionTime", "BlendWeight", "StateWeight", "StabilizeFeet", "RootX",
    "LeftFoot.WeightT", "LeftFoot.WeightR", "RightFoot.WeightT", "RightFoot.WeightR", "ComputeSource", "LookAt",
    "LeftFootX", "RightFootX", "LeftFootSpeedT", "LeftFootSpeedQ", "RightFootSpeedT", "RightFootSpeedQ",
    "LeftFootStableT", "LeftFootStableQ", "RightFootStableT", "RightFootStableQ", "RootSpeedT", "RootSpeedQ",
    "RootStableT", "RootStableQ", "LeftFootProjX", "RightFootProjX", "PlantFeet", "LeftFootSafeX",
    "RightFootSafeX", "PositionX", "PositionY", "PositionZ", "QuaternionX", "QuaternionY", "QuaternionZ",
    "QuaternionW", "ScaleX", "ScaleY", "ScaleZ", "DynamicCurve",
};

// Hashes the characters without the terminating zero, so upper and lower case give different keys.
// The name must not be null.
uint32_t ComputeNameKey(const char* name) { return CRC32Compute(name, strlen(name)); }

namespace
{
// The entries point at the string literals themselves, so nothing is copied or freed.
struct Table
{
    NameKeyEntry entries[kNameKeyCount] = {};
    Table()
    {
        for (uint32_t i = 0; i < kNameKeyCount; ++i)
            entries[i] = NameKeyEntry{ComputeNameKey(kNames[i]), kNames[i]};
    }
};
} // namespace

const NameKeyEntry* NameKeyTable()
{
    // A function-local static: the first caller builds it, concurrent first callers wait for it.
    static const Table table;
    return table.entries;
}

uint32_t NameKey(uint32_t index) { return NameKeyTable()[index].key; }
} // namespace kinetra
