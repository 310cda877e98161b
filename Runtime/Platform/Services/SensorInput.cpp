/*
 * Holds what the shell's sensors report until the engine reads it. Acceleration samples collect in
 * a mutex-guarded queue tied to the touch frame number, and readers get copies made under the same
 * lock. Motion, location and heading are single latest values, overwritten by each report and
 * handed out by reference without a lock. Joystick axes and key states go straight on to the input
 * manager, and controller names are fetched from the shell on each call.
 */
#include "Runtime/Platform/Services/SensorInput.h"

#include <cstring>
#include <mutex>

#include "Runtime/Objects/Managers/InputManager.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"
#include "Runtime/Platform/Services/TouchInput.h"

namespace
{
struct AccelerationQueue
{
    std::mutex mutex;
    std::vector<AccelerationEvent> events;
    uint32_t frame = 0;
    float latest[3] = {0, 0, 0};
    // Not positive until a sample has come, which gives the first sample a delta of 0.
    double lastTime = -1.0;
};
AccelerationQueue& Accelerations()
{
    static AccelerationQueue queue;
    return queue;
}

// The resting attitude is the identity rotation, with w = 1, not all zeros.
const MotionValues kRestingMotion = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0, 1}};
MotionValues s_Motion = kRestingMotion;
LocationValues s_Location = {};
HeadingValues s_Heading = {};

void Store(float* to, float x, float y, float z)
{
    to[0] = x;
    to[1] = y;
    to[2] = z;
}
} // namespace

void AddAccelerationEvent(float x, float y, float z, double time)
{
    AccelerationQueue& q = Accelerations();
    const uint32_t frame = GetTouchFrameNumber();
    std::lock_guard<std::mutex> lock(q.mutex);
    // Old samples go when the first one of another frame arrives; until then readers still get
    // them.
    if (q.frame != frame)
        q.events.clear();
    // Times 10.00 and 10.02 give the second sample a delta of 0.02. Once the list is full, further
    // samples are left out, but the latest value and time below still advance.
    if (q.events.size() < static_cast<size_t>(kMaxAccelerationEvents))
        q.events.push_back(AccelerationEvent{x, y, z, q.lastTime > 0 ? static_cast<float>(time - q.lastTime) : 0.0f});
    Store(q.latest, x, y, z);
    q.lastTime = time;
    q.frame = frame;
}

void ClearAccelerationEvents()
{
    AccelerationQueue& q = Accelerations();
    std::lock_guard<std::mutex> lock(q.mutex);
    q.events.clear();
    // The last time is kept, so the next sample's delta spans the clear.
    Store(q.latest, 0, 0, 0);
}

std::vector<AccelerationEvent> GetAccelerationEvents()
{
    AccelerationQueue& q = Accelerations();
    std::lock_guard<std::mutex> lock(q.mutex);
    return q.events;
}

void GetLatestAcceleration(float out[3])
{
    AccelerationQueue& q = Accelerations();
    std::lock_guard<std::mutex> lock(q.mutex);
    memcpy(out, q.latest, sizeof q.latest);
}

void SetRawRotationRate(float x, float y, float z) { Store(s_Motion.rawRotationRate, x, y, z); }
void SetRotationRate(float x, float y, float z) { Store(s_Motion.rotationRate, x, y, z); }
void SetGravity(float x, float y, float z) { Store(s_Motion.gravity, x, y, z); }
void SetUserAcceleration(float x, float y, float z) { Store(s_Motion.userAcceleration, x, y, z); }
void SetAttitude(float x, float y, float z, float w)
{
    s_Motion.attitude[0] = x;
    s_Motion.attitude[1] = y;
    s_Motion.attitude[2] = z;
    s_Motion.attitude[3] = w;
}
const MotionValues& GetMotionValues() { return s_Motion; }

void SetLocation(double timestamp, float latitude, float longitude, float altitude, float horizontalAccuracy, float verticalAccuracy)
{
    s_Location = LocationValues{timestamp, latitude, longitude, altitude, horizontalAccuracy, verticalAccuracy};
}
void SetHeading(float magneticHeading, float trueHeading, float rawX, float rawY, float rawZ, double timestamp)
{
    s_Heading = HeadingValues{magneticHeading, trueHeading, {rawX, rawY, rawZ}, timestamp};
}
const LocationValues& GetLocationValues() { return s_Location; }
const HeadingValues& GetHeadingValues() { return s_Heading; }

void SetJoystickAxis(int32_t joystick, int32_t axis, float value) { InputManagerSetJoystickPosition(joystick, axis, value); }
void SetKeyState(int32_t keyCode, bool down) { InputManagerSetKeyState(keyCode, down); }
// A null or empty name answers 0 without a lookup.
int32_t KeyCodeForName(const char* name) { return name && *name ? StringToKey(name) : 0; }

void GetJoystickNames(std::vector<std::string>& out)
{
    out.clear();
    const ShellCallbacks& shell = GetShellCallbacks();
    if (!shell.joystickCount || !shell.joystickName)
        return;
    const int32_t count = shell.joystickCount();
    for (int32_t i = 0; i < count; ++i)
    {
        char name[128] = {};
        // The shell is told 127 bytes, so the last zero of the buffer stays and ends even a name
        // that fills the rest.
        shell.joystickName(i, name, sizeof name - 1);
        out.emplace_back(name);
    }
}

void ResetSensorInput()
{
    // Has to finish before the block below locks: it takes the same mutex itself, and a std::mutex
    // is not recursive.
    ClearAccelerationEvents();
    {
        std::lock_guard<std::mutex> lock(Accelerations().mutex);
        Accelerations().lastTime = -1.0;
        Accelerations().frame = 0;
    }
    s_Motion = kRestingMotion;
    s_Location = {};
    s_Heading = {};
}
