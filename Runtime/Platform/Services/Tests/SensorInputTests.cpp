/*
 * Exercises the acceleration queue, the motion and heading values, and the key and joystick name
 * lookups through their public functions. The sensor state is shared by the whole process, so the
 * fixture resets it around each test. The queue also depends on the touch frame: EndTouchFrame
 * moves the frame on, and the next sample then starts a new queue.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/Platform/Services/SensorInput.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"
#include "Runtime/Platform/Services/TouchInput.h"

namespace
{
class SensorInputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The touch reset puts the frame number back to 1 and clears the queue; the sensor reset
        // after it also forgets the last sample's time, which the first expected deltaTime of 0
        // relies on.
        ResetTouches();
        ResetSensorInput();
    }
    void TearDown() override { ResetSensorInput(); }
};

TEST_F(SensorInputTest, AFramesSamplesKeepTheirSpacingAndTheQueueHoldsAtMostOneHundredAndTwenty)
{
    AddAccelerationEvent(0.5f, 0, 0, 10.0);
    AddAccelerationEvent(0.25f, 0, 0, 10.5);
    std::vector<AccelerationEvent> events = GetAccelerationEvents();
    ASSERT_EQ(events.size(), 2u);
    // The first sample since start has nothing before it.
    EXPECT_EQ(events[0].deltaTime, 0.0f);
    EXPECT_EQ(events[1].deltaTime, 0.5f);

    // Two samples are queued already, so these 119 make 121. The last one (x = 118) finds the
    // queue full and is left out, which keeps x = 117 at the back, yet it still becomes the latest
    // acceleration.
    for (int i = 0; i < 119; ++i)
        AddAccelerationEvent(static_cast<float>(i), 1, 2, 11.0 + i);
    events = GetAccelerationEvents();
    ASSERT_EQ(events.size(), 120u);
    EXPECT_EQ(events.back().x, 117.0f);
    float latest[3];
    GetLatestAcceleration(latest);
    EXPECT_EQ(latest[0], 118.0f);
    EXPECT_EQ(latest[2], 2.0f);

    // A sample of the next frame starts the queue over.
    EndTouchFrame();
    AddAccelerationEvent(9, 9, 9, 200.0);
    events = GetAccelerationEvents();
    ASSERT_EQ(events.size(), 1u);
    // The spacing counts from the sample that was left out, at 11 + 118 = 129, so the time of the
    // last sample is kept even when the queue is full.
    EXPECT_EQ(events[0].deltaTime, 200.0f - 129.0f);

    ClearAccelerationEvents();
    GetLatestAcceleration(latest);
    EXPECT_TRUE(GetAccelerationEvents().empty());
    EXPECT_EQ(latest[0], 0.0f);
    // Clearing empties the queue and zeroes the latest value but keeps the last time: 201 - 200
    // gives 1, not the 0 of a first sample.
    AddAccelerationEvent(1, 1, 1, 201.0);
    EXPECT_EQ(GetAccelerationEvents()[0].deltaTime, 1.0f);
}

TEST_F(SensorInputTest, MotionRestsAndControllersNeedTheirNames)
{
    const MotionValues& m = GetMotionValues();
    EXPECT_EQ(m.attitude[3], 1.0f);
    EXPECT_EQ(m.gravity[0], 0.0f);
    SetAttitude(1, 2, 3, 4);
    SetGravity(0, -1, 0);
    EXPECT_EQ(GetMotionValues().attitude[2], 3.0f);
    EXPECT_EQ(GetMotionValues().gravity[1], -1.0f);
    SetHeading(100, 101, 1, 2, 3, 5.5);
    EXPECT_EQ(GetHeadingValues().trueHeading, 101.0f);
    EXPECT_EQ(GetHeadingValues().timestamp, 5.5);

    EXPECT_EQ(KeyCodeForName(""), 0);
    EXPECT_EQ(KeyCodeForName(nullptr), 0);
    EXPECT_EQ(KeyCodeForName("no such key"), 0);
    EXPECT_NE(KeyCodeForName("joystick 1 button 3"), 0);

    // The callbacks are one shared table, so the test works on it in place and puts this copy back
    // at the end.
    ShellCallbacks saved = GetShellCallbacks();
    std::vector<std::string> names{"stale"};
    GetShellCallbacks().joystickCount = nullptr;
    GetJoystickNames(names);
    EXPECT_TRUE(names.empty());
    GetShellCallbacks().joystickCount = [] { return 2; };
    GetShellCallbacks().joystickName = [](int32_t index, char* buffer, int32_t size) { snprintf(buffer, static_cast<size_t>(size), "pad %d", index); };
    GetJoystickNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"pad 0", "pad 1"}));
    GetShellCallbacks() = saved;
}
} // namespace
