#include <gtest/gtest.h>

#include <cmath>

#include "Classes/Orvix/ProcessEntry.h"
#include "Classes/Orvix/Sensors.h"
#include "Host/Platform/Device.h"
#include "Host/Platform/MotionManager.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Player/PlayerEntryPoints.h"
#include "Runtime/Platform/Services/SensorInput.h"
#include "Runtime/Platform/Services/TouchInput.h"

namespace
{
TEST(Sensors, VectorsAndHeadingsTurnWithTheInterface)
{
    struct Case
    {
        int orientation;
        float x, y;
        float heading;
    };
    const Case cases[] = {{1, 1, 0, 10}, {2, -1, 0, 190}, {3, 0, 1, 100}, {4, 0, -1, 280}, {0, 1, 0, 10}};
    for (const Case& c : cases)
    {
        float x = 1, y = 0;
        CompensateForOrientation(c.orientation, x, y);
        EXPECT_EQ(x, c.x) << c.orientation;
        EXPECT_EQ(y, c.y) << c.orientation;
        EXPECT_FLOAT_EQ(TurnHeading(c.orientation, 10), c.heading) << c.orientation;
    }
    float a[4] = {0, 0, 0, 1};
    TurnAttitude(2, a);
    EXPECT_EQ(a[2], 1.0f);
    EXPECT_EQ(a[3], 0.0f);
    float b[4] = {0, 0, 0, 1};
    TurnAttitude(1, b);
    EXPECT_EQ(b[3], 1.0f);
    float c[4] = {0, 0, 0, 1};
    TurnAttitude(4, c);
    EXPECT_FLOAT_EQ(c[2], -0.70710677f);
    EXPECT_FLOAT_EQ(c[3], -0.70710677f);
}

TEST(Sensors, TheAccelerometerStreamsOnlyWithAFrequencyAndTheMotionValuesRestWithoutTheGyroscope)
{
    ResetTouches();
    ResetSensorInput();
    GetPlatformPlayerSettings().accelerometerFrequency = 0;
    StartMotionSensors();
    host::MotionManager::InjectAcceleration(1, 0, 0.5);
    StopMotionSensors();
    EXPECT_TRUE(GetAccelerationEvents().empty());

    GetPlatformPlayerSettings().accelerometerFrequency = 60;
    StartMotionSensors();
    host::MotionManager::InjectAcceleration(1, 0, 0.5);
    host::MotionManager::InjectGyro(host::RotationRate{1, 2, 3});
    UpdateMotionSensors();
    // Stopping waits for the sensor queue, so the sample has arrived.
    StopMotionSensors();
    const std::vector<AccelerationEvent> events = GetAccelerationEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].x, 1.0f);
    EXPECT_EQ(events[0].z, 0.5f);
    EXPECT_EQ(GetMotionValues().rawRotationRate[0], 0.0f);
    EXPECT_EQ(GetMotionValues().attitude[3], 1.0f);
    EXPECT_FALSE(IsGyroAvailable());

    ResetEngineEntryPointState();
    ResetSensorInput();
}

// The location service starts stopped, asking for a kilometre's accuracy every 500 metres; an update runs
// it, a heading is turned to the interface, and a failure stops both.
TEST(Sensors, TheLocationServiceFollowsItsDelegatesCalls)
{
    ResetSensorInput();
    EXPECT_EQ(LocationStatus(), 0);
    EXPECT_EQ(HeadingStatus(), 0);
    EXPECT_EQ(LocationDesiredAccuracy(), 1000.0f);
    EXPECT_EQ(LocationDistanceFilter(), 500.0f);
    EXPECT_FALSE(LocationShouldDisplayHeadingCalibration());

    LocationDidUpdate(1.0e9, 59.9, 10.7, 12, 5, 3);
    EXPECT_EQ(LocationStatus(), 2);
    EXPECT_EQ(HeadingStatus(), 0);
    EXPECT_FLOAT_EQ(GetLocationValues().latitude, 59.9f);
    LocationDidUpdateHeading(10, 20, 1, 0, 0.5, 1.0e9);
    EXPECT_EQ(HeadingStatus(), 2);
    EXPECT_FLOAT_EQ(GetHeadingValues().trueHeading, 20.0f);
    EXPECT_EQ(GetHeadingValues().raw[2], 0.5f);
    LocationDidFail();
    EXPECT_EQ(LocationStatus(), 3);
    EXPECT_EQ(HeadingStatus(), 3);
    ResetLocationService();
    ResetSensorInput();
}

// The gyroscope and device motion run only when the shell's feature switch is on, on a device that has them.
TEST(Sensors, TheGyroscopeFollowsTheShellsFeatureSwitch)
{
    const host::DeviceProfile saved = host::Device::Current().Profile();
    host::DeviceProfile profile = saved;
    profile.gyroscopeAvailable = true;
    host::Device::Current().SetProfile(profile);
    GetPlatformPlayerSettings().accelerometerFrequency = 0;
    for (const bool enabled : {false, true})
    {
        ResetSensorInput();
        gyroscopeFeatureEnabled = enabled;
        StartMotionSensors();
        host::MotionManager::InjectGyro(host::RotationRate{1, 2, 3});
        UpdateMotionSensors();
        EXPECT_EQ(GetMotionValues().rawRotationRate[2], enabled ? 3.0f : 0.0f) << enabled;
        StopMotionSensors();
    }
    RegisterOptionalFeatures();
    EXPECT_FALSE(gyroscopeFeatureEnabled);
    host::Device::Current().SetProfile(saved);
    ResetSensorInput();
}
} // namespace
