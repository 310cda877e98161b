#pragma once
// The engine's answers about the surface the shell should build: multisampling, colour space, depth.
#include <cstdint>

// The surface's multisampling: the current quality level's sample count, or the default while the quality
// settings do not exist yet; clamped to 0..4.
int32_t GetRenderingMSAASamples(int32_t defaultSamples);
// The quality settings live above this library: they install the reader of their current level's sample count,
// which answers false while there is no level to read.
using QualityAntiAliasingSource = bool (*)(int32_t* samples);
void SetQualityAntiAliasingSource(QualityAntiAliasingSource source);
bool IsSRGBRendering();
// Whether the colour gamut chosen from the player settings' list is Display P3.
bool IsWideColorRendering();
bool GetFramebufferOnlySetting();
bool GetDisableDepthAndStencilSetting();
// 0 sRGB is always supported; 3 Display P3 on a P3 screen with a device that has extended-range surfaces.
bool IsColorGamutSupported(int32_t gamut);
