/*
 * Table-driven checks of two functions. ComputeClipTime turns a normalized time into a place
 * within the cycle, a loop count and a time in seconds; ConditionPasses tests a parameter reading
 * against a mode and a threshold. Each row holds the inputs and the wanted result, and a scoped
 * trace prints the inputs of a row that fails.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "Modules/Animation/Kinetra/ClipTime.h"
#include "Modules/Animation/Kinetra/StateMachineConditions.h"

using namespace kinetra;

namespace
{
struct ClipTimeCase
{
    bool loop;
    float normalized;
    float cycleOffset;
    float speed;
    bool endOfCycle;
    float cycleTime;
    int32_t loopCount;
};

TEST(KinetraClipTime, CycleTimeAndLoopCount)
{
    // A time of exactly 1 shows what endOfCycle chooses: the end of the cycle (1) with it, the
    // start (0) without it, and a loop count of 1 either way. A negative speed mirrors the time,
    // so 0.25 becomes 1 - 0.25 = 0.75.
    const ClipTimeCase cases[] = {
        {true, 2.25f, 0.0f, 1.0f, false, 0.25f, 2},
        {false, 2.25f, 0.0f, 1.0f, false, 1.0f, 0},
        {true, 1.0f, 0.0f, 1.0f, true, 1.0f, 1},
        {true, 1.0f, 0.0f, 1.0f, false, 0.0f, 1},
        {false, 0.25f, 0.0f, -1.0f, false, 0.75f, 0},
        {false, 0.25f, 0.0f, -0.0f, false, 0.75f, 0}, // the sign bit decides, not the comparison
        {true, 0.5f, 0.75f, 1.0f, false, 0.25f, 1},   // the offset shifts a looping clip
        {false, 0.5f, 0.75f, 1.0f, false, 0.5f, 0},   // and plays no part otherwise
        {true, -0.25f, 0.0f, 1.0f, true, 0.75f, 0},   // a negative time: the signed fraction moved into the cycle
        {true, -1.0f, 0.0f, 1.0f, true, 1.0f, -1},    // and on a boundary the end of the cycle
        {true, -0.25f, 0.0f, 1.0f, false, -0.25f, 0}, // the whole part truncates; the fraction keeps the sign
        {false, -3.0f, 0.0f, 1.0f, false, 0.0f, 0},
        {true, NAN, 0.0f, 1.0f, false, 0.0f, 0},
        {true, INFINITY, 0.0f, 1.0f, false, 0.0f, 0},
    };
    for (const ClipTimeCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "loop " << c.loop << " t " << c.normalized << " offset " << c.cycleOffset
                                        << " speed " << c.speed << " end " << c.endOfCycle);
        // The clip runs from 2 to 4 seconds, so a lost start or length shows in the result: cycle
        // time 0.25 must give 2 + 2 * 0.25 = 2.5.
        const ClipTime t = ComputeClipTime(c.loop, c.normalized, 2.0f, 4.0f, c.cycleOffset, c.speed, c.endOfCycle);
        EXPECT_FLOAT_EQ(t.cycleTime, c.cycleTime);
        EXPECT_EQ(t.loopCount, c.loopCount);
        EXPECT_FLOAT_EQ(t.seconds, 2.0f + 2.0f * c.cycleTime);
    }
}

TEST(KinetraConditions, ModeTable)
{
    // The value sits in the field of the reading's type and the other fields stay zero, so taking
    // the wrong field shows: three read as a float would be 0 and fail Greater 2.5.
    const ParameterReading on{kBoolType, 0.0f, 0, true};
    const ParameterReading off{kBoolType, 0.0f, 0, false};
    const ParameterReading trigger{kTriggerType, 0.0f, 0, true};
    const ParameterReading f{kFloatType, 0.5f, 0, false};
    const ParameterReading three{kIntType, 0.0f, 3, false};
    // A mode that does not suit the type fails whichever way it asks: IfNot fails on three
    // although its bool is false, and Greater fails on a bool even against -1. An int is compared
    // with the unrounded threshold, so 3 does not equal 3.2.
    struct Case
    {
        uint32_t mode;
        const ParameterReading* value;
        float threshold;
        bool passes;
    } cases[] = {
        {kConditionModeIf, &on, 0, true},         {kConditionModeIf, &off, 0, false},
        {kConditionModeIf, &trigger, 0, true},    {kConditionModeIfNot, &off, 0, true},
        {kConditionModeIfNot, &on, 0, false},     {kConditionModeIf, &f, 0, false},
        {kConditionModeIfNot, &three, 0, false},  {kConditionModeGreater, &f, 0.25f, true},
        {kConditionModeGreater, &f, 0.5f, false}, {kConditionModeLess, &f, 0.75f, true},
        {kConditionModeLess, &f, 0.5f, false},    {kConditionModeGreater, &three, 2.5f, true},
        {kConditionModeLess, &three, 2.5f, false}, {kConditionModeGreater, &on, -1.0f, false},
        {kConditionModeEquals, &three, 3.0f, true}, {kConditionModeEquals, &three, 3.2f, false},
        {kConditionModeNotEqual, &three, 3.2f, true}, {kConditionModeNotEqual, &three, 3.0f, false},
        {kConditionModeEquals, &f, 0.5f, false},  {kConditionModeNotEqual, &on, 0.0f, false},
        {0, &on, 0, false},                   {5, &three, 3.0f, false},
        {8, &on, 0, false},                   {0xFFFFFFFFu, &on, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " type " << c.value->type << " threshold " << c.threshold);
        EXPECT_EQ(ConditionPasses(c.mode, *c.value, c.threshold), c.passes);
    }
}
} // namespace
