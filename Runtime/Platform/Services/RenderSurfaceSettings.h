#pragma once
// The engine's answers about the surface the shell should build: multisampling, colour space, depth.
#include <cstdint>

// The current quality level's anti-aliasing sample count (the default while no quality settings exist),
// clamped to 0..4.
int32_t GetRenderingMSAASamples(int32_t defaultSamples);
bool IsSRGBRendering();
bool IsWideColorRendering();
bool GetFramebufferOnlySetting();
bool GetDisableDepthAndStencilSetting();
// 0 sRGB is always supported; 3 Display P3 never here (no wide-colour path in the device).
bool IsColorGamutSupported(int32_t gamut);
