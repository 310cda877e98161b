/*
 * Answers the shell's questions about the surface by reading the player settings, the graphics
 * capabilities and an installed quality reader anew on each call; the reader's pointer is the only
 * state kept here.
 */
#include "Runtime/Platform/Services/RenderSurfaceSettings.h"

#include <algorithm>

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Platform/Services/DeviceIdentity.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"

namespace
{
QualityAntiAliasingSource s_QualityAntiAliasing = nullptr;
}

void SetQualityAntiAliasingSource(QualityAntiAliasingSource source) { s_QualityAntiAliasing = source; }

int32_t GetRenderingMSAASamples(int32_t defaultSamples)
{
    int32_t samples = defaultSamples;
    // The reader may write to samples and still answer false, so the default is put back.
    if (s_QualityAntiAliasing && !s_QualityAntiAliasing(&samples))
        samples = defaultSamples;
    // A quality level of 8 samples comes out as 4.
    return std::clamp(samples, 0, 4);
}

bool IsSRGBRendering() { return GetPlatformPlayerSettings().activeColorSpace == 1; }

bool IsWideColorRendering()
{
    const PlayerSettings* settings = GetPlayerSettingsPtr();
    // Gamut 3 is offered to the chooser only when IsColorGamutSupported accepts it; without player
    // settings the answer is false.
    return settings && settings->ChooseColorGamut(IsColorGamutSupported(3)) == 3;
}

bool GetFramebufferOnlySetting() { return GetPlatformPlayerSettings().metalFramebufferOnly; }
bool GetDisableDepthAndStencilSetting() { return GetPlatformPlayerSettings().disableDepthAndStencilBuffers; }

// The device says whether it has the extended-range surfaces a P3 target needs (only Metal's can).
bool IsColorGamutSupported(int32_t gamut)
{
    if (gamut == 0)
        return true;
    return gamut == 3 && IsWideColorDisplay() && GetGraphicsCaps().hasWideColor;
}
