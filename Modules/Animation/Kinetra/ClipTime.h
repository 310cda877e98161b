#pragma once
// A state's normalised time turned into the clip-local time a clip playable samples.
#include <cstdint>

namespace kinetra
{
struct ClipTime
{
    float seconds = 0.0f;   // start time + (stop - start) x cycle time
    float cycleTime = 0.0f; // position within the cycle, 0 .. 1
    int32_t loopCount = 0;  // whole cycles completed; 0 for a clip that does not loop
};

// endOfCycle adds one cycle to a looping clip's fraction, which carries the sign of the time: set for a negative
// time, it puts the fraction back into the cycle, and a time exactly on a boundary plays the end of the cycle.
// A negative speed (sign bit set, so -0 too) plays the cycle backwards.
ClipTime ComputeClipTime(bool loop, float normalizedTime, float startTime, float stopTime, float cycleOffset,
                         float speed, bool endOfCycle);
} // namespace kinetra
