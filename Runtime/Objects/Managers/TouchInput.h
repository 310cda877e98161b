#pragma once
// The mouse model on a touch screen: once per frame the touches drive the mouse buttons, position and
// movement in the input manager and queue GUI mouse events into a process-wide FIFO, which the
// immediate-mode GUI and the managed event API drain and the player loop clears at the end of the frame.
// The default cursor the player settings hand over is kept here too (nothing draws it on this platform).
#include <cstdint>

#include "Runtime/Foundation/Math/Vector2.h"

class Object;

enum InputEventType : int32_t
{
    kInputEventMouseDown = 0,
    kInputEventMouseUp = 1,
    kInputEventMouseMove = 2,
    kInputEventMouseDrag = 3,
    kInputEventIgnore = 11,
};

// The GUI event record; the fields the touch layer sets, plus an optional command name that copies own.
struct InputEvent
{
    InputEvent() = default;
    explicit InputEvent(int32_t display) : displayIndex(display) {}
    InputEvent(const InputEvent& other);
    InputEvent& operator=(const InputEvent& other);
    ~InputEvent();

    void SetCommandName(const char* name);
    const char* GetCommandName() const { return commandName ? commandName : ""; }

    int64_t type = kInputEventIgnore;
    Vector2f mousePosition;
    Vector2f delta;
    int32_t button = 0;
    int32_t modifiers = 0;
    float pressure = 0.0f;
    int32_t clickCount = 0;
    uint16_t character = 0;
    uint16_t keyCode = 0;
    int32_t displayIndex = 0;

private:
    char* commandName = nullptr;
};

// Touches to mouse and GUI events for one frame; the platform input step calls it with display 0.
void SimulateMouseWithTouches(int32_t displayIndex);
// Forgets the previous frame's touch state (tests; a new session).
void ResetTouchMouseState();

void GUIEventQueuePush(const InputEvent& event);
// False when empty (event untouched); else copies the oldest out and removes it.
bool GUIEventQueuePop(InputEvent& event);
int32_t GUIEventQueueCount();
// Null for an index outside the queue.
const InputEvent* GUIEventQueueGet(int32_t index);
void GUIEventQueueRemoveAt(int32_t index);
// The newest event of that display, or null.
const InputEvent* GUIEventQueueFindLastForDisplay(int32_t displayIndex);
void GUIEventQueueClear();

struct CursorSettings
{
    int32_t mode = 0;
    int32_t textureInstanceID = 0;
    Vector2f hotspot;
};
// With a texture: it becomes the default and the current cursor and the changed flag is set; null
// changes nothing.
void SetDefaultCursor(Object* texture, const Vector2f& hotspot);
const CursorSettings& GetDefaultCursor();
const CursorSettings& GetCurrentCursor();
bool GetCursorChanged();
void ClearCursorChanged();
