#pragma once
// What the shell's sensor services hand the engine: the frame's acceleration samples, the latest motion,
// location and heading values, and game-controller axes and buttons for the input manager. The
// acceleration queue may be fed from the sensor queue's thread; everything else is main thread only.
#include <cstdint>
#include <string>
#include <vector>

struct AccelerationEvent
{
    float x, y, z;
    float deltaTime;
};

constexpr int32_t kMaxAccelerationEvents = 120;

void AddAccelerationEvent(float x, float y, float z, double time);
void ClearAccelerationEvents();
// The frame's samples and the latest acceleration (the queue's copy, under its lock).
std::vector<AccelerationEvent> GetAccelerationEvents();
void GetLatestAcceleration(float out[3]);

struct MotionValues
{
    float rawRotationRate[3];
    float rotationRate[3];
    float gravity[3];
    float userAcceleration[3];
    float attitude[4];
};
void SetRawRotationRate(float x, float y, float z);
void SetRotationRate(float x, float y, float z);
void SetGravity(float x, float y, float z);
void SetUserAcceleration(float x, float y, float z);
void SetAttitude(float x, float y, float z, float w);
const MotionValues& GetMotionValues();

struct LocationValues
{
    double timestamp;
    float latitude, longitude, altitude, horizontalAccuracy, verticalAccuracy;
};
struct HeadingValues
{
    float magneticHeading, trueHeading;
    float raw[3];
    double timestamp;
};
void SetLocation(double timestamp, float latitude, float longitude, float altitude, float horizontalAccuracy, float verticalAccuracy);
void SetHeading(float magneticHeading, float trueHeading, float rawX, float rawY, float rawZ, double timestamp);
const LocationValues& GetLocationValues();
const HeadingValues& GetHeadingValues();

// Controllers, through the input manager (ignored while none exists).
void SetJoystickAxis(int32_t joystick, int32_t axis, float value);
void SetKeyState(int32_t keyCode, bool down);
int32_t KeyCodeForName(const char* name);
// The shell's controller names, each as the shell writes it into a zeroed 128-byte buffer.
void GetJoystickNames(std::vector<std::string>& out);

// Puts every store back as at start (tests, ResetTouches).
void ResetSensorInput();
