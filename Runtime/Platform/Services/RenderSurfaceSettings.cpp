#include "Runtime/Platform/Services/RenderSurfaceSettings.h"

#include "Runtime/Platform/Services/EngineEntryPoints.h"

int32_t GetRenderingMSAASamples(int32_t defaultSamples)
{
    // The quality settings carry no anti-aliasing level yet.
    const int32_t samples = defaultSamples;
    return samples < 0 ? 0 : samples > 4 ? 4 : samples;
}

bool IsSRGBRendering() { return GetPlatformPlayerSettings().activeColorSpace == 1; }
// The graphics settings choose sRGB while no device can render wide colour.
bool IsWideColorRendering() { return false; }
bool GetFramebufferOnlySetting() { return GetPlatformPlayerSettings().metalFramebufferOnly; }
bool GetDisableDepthAndStencilSetting() { return GetPlatformPlayerSettings().disableDepthAndStencilBuffers; }
bool IsColorGamutSupported(int32_t gamut) { return gamut == 0; }
