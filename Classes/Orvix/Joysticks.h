#pragma once
// Game controllers, polled once a frame: each controller's thumbsticks, pad, buttons and motion go to
// the engine's joystick axes and key states, and every button is also reported for "any joystick".
#include <cstdint>

void InitJoysticks();
void UpdateJoysticks();
int32_t GetShellJoystickCount();
// "[extended|basic,wired|wireless|unknown] joystick N by vendor"; "unknown" past the last controller.
void GetShellJoystickName(int32_t index, char* buffer, int32_t size);
void ReportAggregatedJoystickButton(int32_t joystick, int32_t button, bool pressed);
// Installs the controller entries of the shell's callbacks.
void InstallJoystickCallbacks();
// Forgets the button table, the pause toggles and the derived motion's history (tests).
void ResetJoysticks();

// The rotation taking direction a onto direction b, as (x, y, z, w).
void QuaternionFromTo(const float a[3], const float b[3], float q[4]);
