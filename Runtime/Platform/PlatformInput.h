#pragma once
// The input devices as the engine asks for them: the platform's touch table (touches that ended or were
// cancelled this frame included), the connected game controllers and the screen height the mouse
// coordinates are turned around with. The application shell installs its source at start-up; without one
// there are no touches, no controllers and a screen of height 0.
#include <cstdint>

enum TouchPhase : int32_t
{
    kTouchBegan = 0,
    kTouchMoved = 1,
    kTouchStationary = 2,
    kTouchEnded = 3,
    kTouchCanceled = 4,
};

// The fields the engine reads of one touch record.
struct PlatformTouchRecord
{
    float positionX = 0.0f;
    float positionY = 0.0f;
    int32_t tapCount = 0;
    // 1 marks a record that does not drive the mouse (an indirect or pencil-like source).
    int32_t kind = 0;
    int32_t phase = kTouchBegan;
};

struct PlatformInputSource
{
    int32_t (*activeTouchCount)();
    int32_t (*downTouchCount)();
    bool (*copyTouchRecord)(int32_t index, PlatformTouchRecord& out);
    int32_t (*joystickCount)();
    void (*joystickName)(int32_t index, char* buffer, int32_t size);
    int32_t (*screenHeight)();
};
void SetPlatformInputSource(const PlatformInputSource* source);

int32_t GetActiveTouchCount();
// Records neither ended nor cancelled and not of kind 1.
int32_t GetDownTouchCount();
// False when index is beyond the table.
bool CopyTouchRecord(int32_t index, PlatformTouchRecord& out);
int32_t GetJoystickCount();
// A zero-terminated name of at most size - 1 bytes; empty for an index without a controller.
void GetJoystickName(int32_t index, char* buffer, int32_t size);
int32_t GetScreenHeightForInput();
