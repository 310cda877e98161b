#pragma once
// Switching the device's render targets: one render texture (or the back buffer), or several colour
// surfaces over one depth surface. Besides the device call, a switch takes the surfaces' pending load
// and store actions, clamps the mip level, resolves multisampled textures that stop being targets, sets
// the viewport and tells the device whether rendering into the target is flipped. Main thread only.
#include <cstdint>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class RenderTexture;

// Caller flags of a switch.
enum RenderTargetFlags : uint32_t
{
    kRTSwitchKeepViewport = 0x1,
    kRTSwitchResolveStaying = 0x2,
    kRTSwitchDontCareColor = 0x4,
    kRTSwitchDontCareDepth = 0x8,
    kRTSwitchPassThrough = 0x10,
    kRTSwitchNoResolve = 0x20,
};

class GfxDevice;

// Creates the surfaces when needed; the texture when it has a surface, else null.
RenderTexture* RenderTextureGetIfCreated(RenderTexture* texture);
// Null (or a texture whose surfaces cannot be made) targets the back buffer at mip level 0.
bool RenderTextureSetActive(RenderTexture* texture, int32_t mipLevel, int32_t cubeFace, int32_t depthSlice, uint32_t flags);
// Null colour entries stand for the back buffer's colour surface, a null depth for its depth surface.
bool SetActiveRenderTargets(int32_t count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, RenderTexture** textures, int32_t mipLevel,
    int32_t cubeFace, int32_t depthSlice, uint32_t flags);

// The surfaces as given, each with its pending load and store actions (cleared on the surface), handed to
// the device in one set-up record; no back-buffer fallback, resolve or mip clamp.
void SetRenderTargetsFromSurfaces(GfxDevice& device, int32_t count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int32_t mipLevel,
    int32_t cubeFace, int32_t depthSlice, uint32_t flags);

// The stereo rendering state cameras set for the switches (0 none).
int32_t GetStereoRenderingState();
void SetStereoRenderingState(int32_t state);
