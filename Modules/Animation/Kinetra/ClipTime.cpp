#include "Modules/Animation/Kinetra/ClipTime.h"

#include <algorithm>
#include <cmath>

namespace kinetra
{
ClipTime ComputeClipTime(bool loop, float normalizedTime, float startTime, float stopTime, float cycleOffset,
                         float speed, bool endOfCycle)
{
    ClipTime out;
    const float clamped = std::clamp(normalizedTime, 0.0f, 1.0f);
    const float shifted = normalizedTime + cycleOffset;
    // The fraction carries the sign of the shifted time; a caller at a negative time sets the end flag, which
    // brings it back into the cycle.
    const float whole = std::isfinite(shifted) ? std::trunc(shifted) : 0.0f;
    const float fraction = std::isfinite(shifted) ? shifted - whole : 0.0f;
    if (loop)
    {
        out.cycleTime = endOfCycle ? fraction + 1.0f : fraction;
        out.loopCount = whole >= 2147483520.0f ? INT32_MAX : whole <= -2147483520.0f ? INT32_MIN : int32_t(whole);
    }
    else
    {
        out.cycleTime = std::isnan(clamped) ? 0.0f : clamped;
        out.loopCount = 0;
    }
    if (std::signbit(speed))
        out.cycleTime = 1.0f - out.cycleTime;
    out.seconds = startTime + (stopTime - startTime) * out.cycleTime;
    return out;
}
} // namespace kinetra
