#pragma once
// Animation events: the time window a clip advanced through in one update selects the clip's events to
// fire, loops included, and each fired event calls the method of its name on every script component of
// the animated game object, with at most one argument taken from the event.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "Modules/Animation/AnimationClipRecords.h"
#include "Modules/Animation/AnimationStateRecords.h"

class AnimationClip;
class Component;

// floor(time / length) + 1 loops for a looping clip of non-zero length whose length the time has
// reached, else 1; kept within the integer range, and 0 (nothing fires) when the count falls below 1.
int32_t AnimationEventPassCount(float time, float length, bool looping);
// The first forward pass that can hold an event after the previous time: earlier ones fire nothing.
int32_t AnimationEventFirstForwardPass(const dynamic_array<AnimationEvent>& events, float previous, float length, int32_t passes);

// The events of a window, in firing order, each handed to fire(event). Forward windows (time above
// previous time) take (previous, time], backward ones [time, previous); a looping clip of positive length
// repeats its events once per loop the current time reached. Events are in ascending time, as clips keep
// them; the list is read again at every step, so fire may change it.
template<class Fire>
void ForEachAnimationEventInWindow(dynamic_array<AnimationEvent>& events, float length, bool looping, const ClipEventSample& sample, Fire&& fire)
{
    const float current = sample.time;
    const float previous = sample.previousTime;
    if (current == previous || events.empty())
        return;
    const int32_t passes = AnimationEventPassCount(current, length, looping);
    if (passes < 1)
        return;
    if (current > previous)
    {
        if (std::signbit(sample.speed))
            return;
        for (int32_t pass = AnimationEventFirstForwardPass(events, previous, length, passes); pass < passes; ++pass)
        {
            const bool skipStart = pass == passes - 1 && passes >= 2 && !sample.fireAtEnd;
            for (size_t i = 0; i < events.size(); ++i)
            {
                if (skipStart && events[i].time == 0.0f)
                    continue;
                const float at = length * static_cast<float>(pass) + events[i].time;
                if (at > current)
                    break;
                if (previous < at)
                    fire(events[i]);
            }
        }
        return;
    }
    for (int32_t pass = 0; pass < passes; ++pass)
    {
        bool reachedCurrentFirst = false;
        for (size_t i = events.size(); i-- > 0;)
        {
            if (i >= events.size())
                continue;
            const float at = events[i].time - length * static_cast<float>(pass);
            if (current <= at && at < previous)
                fire(events[i]);
            if (at <= current)
            {
                reachedCurrentFirst = i + 1 == events.size();
                break;
            }
        }
        // Later passes lie lower still: once a pass's latest event is at or below the current time,
        // nothing further fires.
        if (reachedCurrentFirst && length > 0.0f)
            break;
    }
}

// Every event of the sample's window of the clip, sent to the target's game object with the sample's
// state and clip information (the Animator's event pass).
void FireAnimationEvents(AnimationClip& clip, const ClipEventSample& sample, Component& target);

// Calls the event's method on each script component of the target's game object, in component order,
// with the context set on the event during each call. 0 when the game object is not active, else 1.
int SendAnimationEvent(AnimationEvent& event, Component& target, const void* legacyState, const AnimatorStateInfo* stateInfo,
    const AnimatorClipInfo* clipInfo);

// The instance fields of a managed AnimationEvent filled from the event and its context.
constexpr size_t kManagedAnimationEventSize = 100;
void AnimationEventToManaged(const AnimationEvent& event, uint8_t* payload);
