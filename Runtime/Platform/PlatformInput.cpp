/*
 * Forwards the engine's input queries to the one installed source; without a source, or where its
 * entry is null, the answer is zero, false or an empty name.
 */
#include "Runtime/Platform/PlatformInput.h"

namespace
{
// Only the pointer is kept, so the table must stay alive while installed.
const PlatformInputSource* s_Source = nullptr;
} // namespace

void SetPlatformInputSource(const PlatformInputSource* source) { s_Source = source; }

int32_t GetActiveTouchCount() { return s_Source && s_Source->activeTouchCount ? s_Source->activeTouchCount() : 0; }
int32_t GetDownTouchCount() { return s_Source && s_Source->downTouchCount ? s_Source->downTouchCount() : 0; }

bool CopyTouchRecord(int32_t index, PlatformTouchRecord& out)
{
    if (index < 0 || !s_Source || !s_Source->copyTouchRecord)
        return false;
    return s_Source->copyTouchRecord(index, out);
}

int32_t GetJoystickCount() { return s_Source && s_Source->joystickCount ? s_Source->joystickCount() : 0; }

void GetJoystickName(int32_t index, char* buffer, int32_t size)
{
    if (buffer == nullptr || size <= 0)
        return;
    // Emptied first, so a source that writes nothing leaves an empty name.
    buffer[0] = 0;
    if (s_Source && s_Source->joystickName)
        s_Source->joystickName(index, buffer, size);
    // Ends the name even when the source filled all size bytes.
    buffer[size - 1] = 0;
}

int32_t GetScreenHeightForInput() { return s_Source && s_Source->screenHeight ? s_Source->screenHeight() : 0; }
