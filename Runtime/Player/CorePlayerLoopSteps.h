#pragma once
// The player's own steps of the frame and the render-and-present helpers they use.
#include <cstdint>

// Stores the player's steps in their slots and the managed before-render sub-step; once, at the end of
// engine initialisation. UnregisterCorePlayerLoopHooks clears exactly those.
void RegisterCorePlayerLoopHooks();
void UnregisterCorePlayerLoopHooks();

// The rate the player will run at: -1 for the platform default, at most 1000.
float GetEffectiveFrameRate();

void RenderFrame(bool present);
void PresentRenderedFrame();
void PresentIfRequested(int32_t immediateAnswer);
