/*
 * Checks which animation events a playback window fires, who receives them and how an event is
 * laid out for managed code. The window tests describe a step of playback by its previous and
 * current time, pass it to ForEachAnimationEventInWindow with a callback that collects event
 * times, and compare the collected order. The other tests send one event to a game object before
 * and after it is deactivated, and write one event into a byte buffer that is read back by offset.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Modules/Animation/AnimationClip.h"
#include "Modules/Animation/AnimationEvents.h"
#include "Modules/Animation/Tests/AnimationTestSupport.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"

namespace
{
dynamic_array<AnimationEvent> EventsAt(std::initializer_list<float> times)
{
    dynamic_array<AnimationEvent> events;
    for (float time : times)
    {
        AnimationEvent event;
        event.time = time;
        events.push_back(event);
    }
    return events;
}

// The fired list holds the times stored in the events, not playback times, so an event passed in
// two loops appears twice with the same number.
struct EventWindowCase
{
    const char* name;
    float length;
    bool looping;
    float previous;
    float current;
    float speed;
    bool fireAtEnd;
    std::vector<float> fired; // event times, in firing order
};
} // namespace

TEST(AnimationEvents, WindowsFireTheirEventsInOrderAcrossLoops)
{
    // In the first row the window from 0.8 to 2.3 passes playback times 1.0, 1.5 and 2.0, which
    // are event times 0, 0.5 and 0. With fireAtEnd off, the event at 2.0, the start of the last
    // loop, is dropped. The rows with an event on a border show that the current time belongs to
    // the window and the previous time does not, in both directions. Minus zero counts as a
    // negative speed, so a plain comparison with 0 would not do. With length 0 the events fire
    // once at their own times, even when looping.
    const EventWindowCase cases[] = {
        {"three loops", 1.0f, true, 0.8f, 2.3f, 1.0f, true, {0.0f, 0.5f, 0.0f}},
        {"last loop start held back", 1.0f, true, 0.8f, 2.3f, 1.0f, false, {0.0f, 0.5f}},
        {"not looping", 1.0f, false, 0.8f, 2.3f, 1.0f, true, {}},
        {"negative speed forward", 1.0f, true, 0.1f, 0.9f, -1.0f, true, {}},
        {"minus zero speed forward", 1.0f, true, 0.1f, 0.9f, -0.0f, true, {}},
        {"backward", 1.0f, true, 0.6f, 0.2f, 1.0f, true, {0.5f}},
        {"backward ignores speed", 1.0f, true, 0.6f, 0.2f, -1.0f, true, {0.5f}},
        {"forward event at current", 1.0f, false, 0.2f, 0.5f, 1.0f, true, {0.5f}},
        {"forward event at previous", 1.0f, false, 0.5f, 0.7f, 1.0f, true, {}},
        {"backward event at current", 1.0f, false, 0.7f, 0.5f, 1.0f, true, {0.5f}},
        {"backward event at previous", 1.0f, false, 0.5f, 0.2f, 1.0f, true, {}},
        {"still", 1.0f, true, 0.5f, 0.5f, 1.0f, true, {}},
        {"zero length forward", 0.0f, true, -1.0f, 3.0f, 1.0f, true, {0.0f, 0.5f}},
        {"zero length backward", 0.0f, true, 3.0f, -1.0f, 1.0f, true, {0.5f, 0.0f}},
        // A clip stopping before it starts: past time 0 a looping one counts no loop and fires nothing.
        {"negative length looping forward", -1.0f, true, 0.1f, 0.6f, 1.0f, true, {}},
        {"negative length looping backward", -1.0f, true, 0.6f, 0.2f, 1.0f, true, {}},
        {"negative length not looping", -1.0f, false, 0.1f, 0.6f, 1.0f, true, {0.5f}},
        {"negative length, one loop back", -1.0f, true, -1.5f, -1.0f, 1.0f, true, {0.0f}},
        // At 2^24 loops the count's added loop rounds away and half a loop rounds to the even whole one.
        {"single precision loop count", 1.0f, true, 16777215.0f, 16777216.0f, 1.0f, true, {0.5f}},
    };
    for (const EventWindowCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        dynamic_array<AnimationEvent> events = EventsAt({0.0f, 0.5f});
        ClipEventSample sample;
        sample.previousTime = c.previous;
        sample.time = c.current;
        sample.speed = c.speed;
        sample.fireAtEnd = c.fireAtEnd;
        std::vector<float> fired;
        ForEachAnimationEventInWindow(events, c.length, c.looping, sample, [&](AnimationEvent& e) { fired.push_back(e.time); });
        EXPECT_EQ(fired, c.fired);
    }
}

TEST(AnimationEvents, LongPlayingLoopsVisitOnlyTheLoopsOfTheWindow)
{
    // The window covers a single loop that begins at 4,000,000. Counting up from loop 0 would take
    // millions of steps to reach it. Floats of this size still step by 0.25, so both event times
    // can be told apart after the loop's start is added.
    dynamic_array<AnimationEvent> events = EventsAt({0.25f, 0.75f});
    ClipEventSample sample;
    sample.previousTime = 4000000.0f;
    sample.time = 4000001.0f;
    std::vector<float> fired;
    ForEachAnimationEventInWindow(events, 1.0f, true, sample, [&](AnimationEvent& e) { fired.push_back(e.time); });
    EXPECT_EQ(fired, (std::vector<float>{0.25f, 0.75f}));

    // Backward from far along a loop: only the current loop's events lie in the window.
    std::swap(sample.previousTime, sample.time);
    sample.previousTime = 4000000.5f;
    fired.clear();
    ForEachAnimationEventInWindow(events, 1.0f, true, sample, [&](AnimationEvent& e) { fired.push_back(e.time); });
    EXPECT_TRUE(fired.empty());
}

TEST(AnimationEvents, InactiveGameObjectsReceiveNothing)
{
    // The component list ends with a null pointer.
    const char* components[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Evented", components);
    Transform* transform = go->QueryComponent<Transform>();
    AnimationEvent event;
    event.functionName = "Step";
    AnimatorStateInfo state;
    AnimatorClipInfo clip;
    // The two sends differ just in the active state of the object: 1 while it is active, 0 after
    // Deactivate. The state passed in is a local of this test, so the event must not go on
    // pointing to it after the call.
    EXPECT_EQ(SendAnimationEvent(event, *transform, nullptr, &state, &clip), 1);
    EXPECT_EQ(event.stateInfo, nullptr);
    go->Deactivate();
    EXPECT_EQ(SendAnimationEvent(event, *transform, nullptr, &state, &clip), 0);
    DestroyGameObjectHierarchy(*go);
}

TEST(AnimationEvents, ManagedFormCarriesArgumentsAndContext)
{
    AnimationEvent event;
    event.time = 1.5f;
    event.floatParameter = 2.5f;
    event.intParameter = 7;
    event.messageOptions = 1;
    AnimatorStateInfo state;
    state.fullPathHash = 99;
    AnimatorClipInfo clip{123456, 0.25f};
    event.stateInfo = &state;
    event.clipInfo = &clip;
    // Filled with a non-zero pattern first, so that a field expected to be 0 shows whether it was
    // really written.
    uint8_t payload[kManagedAnimationEventSize];
    memset(payload, 0xee, sizeof(payload));
    AnimationEventToManaged(event, payload);
    // Copying the bytes out avoids reading the buffer through a pointer of another type or of
    // unsuitable alignment.
    auto at = [&](size_t offset) { int32_t v; memcpy(&v, payload + offset, 4); return v; };
    auto atFloat = [&](size_t offset) { float v; memcpy(&v, payload + offset, 4); return v; };
    EXPECT_EQ(atFloat(0), 1.5f);
    EXPECT_EQ(atFloat(32), 2.5f);
    EXPECT_EQ(at(36), 7);
    EXPECT_EQ(at(40), 1);
    EXPECT_EQ(at(44), 2); // from an Animator clip
    // The state is copied as one block from offset 56. The clip's field follows at 92, so the
    // block has room for 36 bytes.
    EXPECT_EQ(memcmp(payload + 56, &state, sizeof(state)), 0);
    EXPECT_EQ(at(92), 0); // no such clip object
    EXPECT_EQ(atFloat(96), 0.25f);
    // The eight bytes at 48 lie between the source and the state block and have to be zeroed, not
    // left with the fill pattern.
    uint64_t legacyState;
    memcpy(&legacyState, payload + 48, 8);
    EXPECT_EQ(legacyState, 0u);
}
