#include "Classes/Orvix/Sensors.h"

#include <cmath>
#include <memory>

#include "Classes/Orvix/OrvixAppController.h"
#include "Classes/Orvix/ProcessEntry.h"
#include "Host/Platform/MotionManager.h"
#include "Host/Platform/OperationQueue.h"
#include "Host/Platform/SystemServices.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Player/PlayerEntryPoints.h"
#include "Runtime/Platform/Services/SensorInput.h"

namespace
{
std::unique_ptr<host::OperationQueue> s_Queue;
std::unique_ptr<host::MotionManager> s_Motion;
// Nothing in this player sets the gyroscope's interval; the shell's feature switch turns it on.
const float kGyroUpdateInterval = 0.0f;
const bool kCompensateOrientation = true;

const float kOrientationQuaternions[5][4] = {
    {0, 0, 0, 1},
    {0, 0, 0, 1},
    {0, 0, 1, 0},
    {0, 0, 0.70710677f, -0.70710677f},
    {0, 0, -0.70710677f, -0.70710677f},
};

// What a location manager would start with; nothing in this player makes one, so the delegate hears nothing.
struct LocationService
{
    int32_t locationStatus = 0;
    int32_t headingStatus = 0;
    float desiredAccuracy = 1000.0f; // a kilometre
    float distanceFilter = 500.0f;
};
LocationService s_Location;

int InterfaceOrientation() { return GetContentOrientation(); }

void Compensated3(int orientation, double x, double y, double z, void (*store)(float, float, float))
{
    float fx = static_cast<float>(x), fy = static_cast<float>(y);
    CompensateForOrientation(orientation, fx, fy);
    store(fx, fy, static_cast<float>(z));
}
} // namespace

void CompensateForOrientation(int orientation, float& x, float& y)
{
    if (!kCompensateOrientation)
        return;
    const float ox = x, oy = y;
    switch (orientation)
    {
    case 4:
        x = oy;
        y = -ox;
        break;
    case 3:
        x = -oy;
        y = ox;
        break;
    case 2:
        x = -ox;
        y = -oy;
        break;
    default:
        break;
    }
}

void TurnAttitude(int orientation, float a[4])
{
    if (!kCompensateOrientation || orientation < 2 || orientation > 4)
        return;
    const float* q = kOrientationQuaternions[orientation];
    const float x = a[3] * q[0] + a[0] * q[3] + a[1] * q[2] - a[2] * q[1];
    const float y = a[3] * q[1] + a[1] * q[3] + a[2] * q[0] - a[0] * q[2];
    const float z = a[3] * q[2] + a[2] * q[3] + a[0] * q[1] - a[1] * q[0];
    const float w = a[3] * q[3] - a[0] * q[0] - a[1] * q[1] - a[2] * q[2];
    a[0] = x;
    a[1] = y;
    a[2] = z;
    a[3] = w;
}

float TurnHeading(int orientation, float heading)
{
    if (!kCompensateOrientation)
        return heading;
    const float offset = orientation == 2 ? -180.0f : orientation == 3 ? -270.0f : orientation == 4 ? -90.0f : 0.0f;
    return std::fmod(heading + 360.0f + offset, 360.0f);
}

void StartMotionSensors()
{
    const bool made = !s_Motion;
    if (!s_Queue)
        s_Queue = std::make_unique<host::OperationQueue>("com.skivdorn.sensors", 1);
    if (!s_Motion)
        s_Motion = std::make_unique<host::MotionManager>();
    if (gyroscopeFeatureEnabled)
    {
        if (s_Motion->IsGyroAvailable())
        {
            s_Motion->StartGyroUpdates();
            s_Motion->SetGyroUpdateInterval(kGyroUpdateInterval);
        }
        if (s_Motion->IsDeviceMotionAvailable())
        {
            s_Motion->StartDeviceMotionUpdates();
            s_Motion->SetDeviceMotionUpdateInterval(kGyroUpdateInterval);
        }
    }
    const int32_t frequency = EngineAccelerometerFrequency();
    if (made && s_Motion->IsAccelerometerAvailable() && frequency >= 1)
    {
        s_Motion->StartAccelerometerUpdates(s_Queue.get(), [](const host::Acceleration& a) {
            float x = static_cast<float>(a.x), y = static_cast<float>(a.y);
            CompensateForOrientation(InterfaceOrientation(), x, y);
            AddAccelerationEvent(x, y, static_cast<float>(a.z), a.timestamp);
        });
        s_Motion->SetAccelerometerUpdateInterval(1.0f / static_cast<float>(frequency));
    }
}

void StopMotionSensors()
{
    // Samples already on the sensor queue still reach the engine; none arrives after the stop.
    if (s_Queue)
        s_Queue->WaitUntilAllOperationsAreFinished();
    if (s_Motion)
    {
        s_Motion->StopGyroUpdates();
        s_Motion->StopDeviceMotionUpdates();
        s_Motion->StopAccelerometerUpdates();
        s_Motion.reset();
    }
    s_Queue.reset();
}

void UpdateMotionSensors()
{
    const int o = InterfaceOrientation();
    host::RotationRate raw;
    host::DeviceMotion motion;
    if (s_Motion && s_Motion->HasGyroData())
        raw = s_Motion->GyroData();
    const bool hasMotion = s_Motion && s_Motion->HasDeviceMotion();
    if (hasMotion)
        motion = s_Motion->GetDeviceMotion();
    Compensated3(o, raw.x, raw.y, raw.z, &SetRawRotationRate);
    Compensated3(o, motion.rotationRate.x, motion.rotationRate.y, motion.rotationRate.z, &SetRotationRate);
    Compensated3(o, motion.userAcceleration[0], motion.userAcceleration[1], motion.userAcceleration[2], &SetUserAcceleration);
    Compensated3(o, motion.gravity[0], motion.gravity[1], motion.gravity[2], &SetGravity);
    float attitude[4] = {static_cast<float>(motion.attitude[0]), static_cast<float>(motion.attitude[1]), static_cast<float>(motion.attitude[2]),
                         static_cast<float>(motion.attitude[3])};
    TurnAttitude(o, attitude);
    SetAttitude(attitude[0], attitude[1], attitude[2], attitude[3]);
}

bool IsGyroAvailable() { return s_Motion && s_Motion->IsGyroAvailable(); }
bool IsHeadingAvailable() { return host::MotionManager::IsHeadingAvailable(); }

void LocationDidUpdate(double timestamp, double latitude, double longitude, double altitude, double horizontalAccuracy, double verticalAccuracy)
{
    s_Location.locationStatus = 2;
    SetLocation(timestamp, static_cast<float>(latitude), static_cast<float>(longitude), static_cast<float>(altitude), static_cast<float>(horizontalAccuracy),
                static_cast<float>(verticalAccuracy));
}

void LocationDidUpdateHeading(double magneticHeading, double trueHeading, double x, double y, double z, double timestamp)
{
    s_Location.headingStatus = 2;
    const int o = InterfaceOrientation();
    float rx = static_cast<float>(x), ry = static_cast<float>(y);
    CompensateForOrientation(o, rx, ry);
    SetHeading(TurnHeading(o, static_cast<float>(magneticHeading)), TurnHeading(o, static_cast<float>(trueHeading)), rx, ry, static_cast<float>(z), timestamp);
}

void LocationDidFail()
{
    s_Location.locationStatus = 3;
    s_Location.headingStatus = 3;
}

bool LocationShouldDisplayHeadingCalibration() { return false; }

int32_t LocationStatus() { return s_Location.locationStatus; }
int32_t HeadingStatus() { return s_Location.headingStatus; }
float LocationDesiredAccuracy() { return s_Location.desiredAccuracy; }
float LocationDistanceFilter() { return s_Location.distanceFilter; }
void ResetLocationService() { s_Location = LocationService(); }
