#pragma once
// A native animator controller for the control tests, whose parameters are one trigger per visual state
// under the default trigger names (built on its own: it includes native headers).
namespace UITests
{
// Gives the native animator a controller with the four state triggers; returns the controller, which the
// caller frees with FreeStateTriggerController once the animator is gone.
void* GiveStateTriggerController(void* nativeAnimator);
void FreeStateTriggerController(void* controller);
// Whether the named trigger of the animator's controller is set.
bool StateTriggerIsSet(void* nativeAnimator, const char* name);
} // namespace UITests
