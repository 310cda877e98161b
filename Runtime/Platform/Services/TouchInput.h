#pragma once
// Touches: the shell's touch handlers merge every event into a fixed table of 128 slots; once per frame
// EndTouchFrame settles each slot's phase, publishes the occupied slots as the frame's active touches and
// frees the finished ones. A touch's id is its slot index, stable from its first event to its end.
#include <cstdint>

#include "Host/Platform/Touch.h"
#include "Runtime/Platform/PlatformInput.h"

namespace host
{
class View;
}

// The record shared byte for byte with managed code: 17 little-endian fields of 4 bytes.
struct Touch
{
    int32_t id;
    float position[2];
    float rawPosition[2];
    float delta[2];
    float deltaTime;
    int32_t tapCount;
    int32_t phase;
    int32_t type;
    float pressure;
    float maximumPressure;
    float radius;
    float radiusVariance;
    float altitudeAngle;
    float azimuthAngle;
};
static_assert(sizeof(Touch) == 68, "Touch is the 68-byte record of the managed Touch");

constexpr int32_t kMaxTouchSlots = 128;

// The view whose touches are measured in itself and whose size converts points to screen pixels.
void SetTouchGameView(host::View* view);
void ProcessTouchEvents(const host::TouchSet& touches, const host::TouchSet& allTouches);
void EndTouchFrame();
// The published list; the engine's input reads it through the platform input source installed here.
uint32_t TouchTableActiveCount();
bool TouchTableCopyRecord(uint32_t index, Touch* out);
uint32_t CountPressedTouches();
// 0 ignores the view's touches, 1 measures them in the game view, anything else in the view itself.
void SetViewTouchPolicy(host::View* view, int32_t policy);
// Also installs the table as the engine's platform input source.
void ResetTouches();
void ClearTouchSlots();
void ResetInputState();
void StopDeviceOrientationNotifications();
uint32_t GetTouchFrameNumber();

bool IsForceTouchAvailable();
bool IsStylusSupported();
bool IsPressureSupported();
bool IsMultiTouchEnabled();
bool IsMousePresent();
