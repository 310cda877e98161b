#pragma once
// What the player's frame, its start-up and its scene-load housekeeping ask of the cameras, the render
// manager and the quality settings.
#include <cstdint>

// Draws one display (the off-screen cameras rendered before, once a frame); a display no enabled camera
// draws into shows the shell's clear colour. After display 0 the frame's intermediate renderers go.
void RenderManagerRenderDisplay(int32_t index);
// An enabled camera keeps last frame's matrices (motion vectors): then they are stored at frame start.
bool RenderManagerWantsPreviousMatrices();
void RenderManagerStorePreviousMatrices();
// Cameras whose aspect follows the screen take it from the screen as it is now.
void RenderManagerUpdateCameraAspects();

// The current quality level's vSyncCount, or -1 when no quality settings exist.
int32_t QualityVSyncCount();
void QualityApplyCurrent();
// The current level's asynchronous-upload time slice and buffer size; false when no quality settings exist.
bool QualityAsyncUploadSettings(int32_t* timeSlice, int32_t* bufferSize);

// The frame's end: renderers that left every camera's view are told (while rendering is enabled).
void RendererSceneEndFrameVisibility();
// The splash draws over the first frames while the player settings ask for it, until its sequence ends.
void DrawSplashOverlay();
