/*
 * Picks between two ways of clearing the active target. ClearActiveRenderTarget compares the
 * viewport with the active mip level's size and asks the device caps whether a plain device clear
 * will do; otherwise it hands over to ClearWithShader, which calls a function held in one global
 * pointer. That pointer must be installed first, or the shader route does nothing.
 */
#include "Runtime/Textures/RenderTargetClear.h"

#include <algorithm>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"

namespace
{
ClearWithShaderFunction g_ClearWithShader = nullptr;
// The stereo mode in which the device clears both eyes itself.
constexpr int32_t kStereoModeClearsBothEyes = 3;
} // namespace

void SetClearWithShaderFunction(ClearWithShaderFunction function) { g_ClearWithShader = function; }

void ClearActiveRenderTarget(uint32_t clearFlags, const ColorRGBA& color, float depth, int32_t stencil, ShaderPassContext* context)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (!device)
        return;
    const RectInt viewport = device->GetViewport();
    const int32_t shift = device->GetActiveMipLevel();
    // Sizes are those of the active mip level: a 1024 wide target at mip 3 is 128 wide, and never
    // less than 1.
    const int32_t width = std::max(device->GetCurrentTargetWidth() >> shift, 1);
    const int32_t height = std::max(device->GetCurrentTargetHeight() >> shift, 1);
    const GraphicsCaps& caps = GetGraphicsCaps();
    const bool whole = caps.clearsWholeTargetAnyViewport ||
        (viewport.x == 0 && viewport.y == 0 && viewport.width == width && viewport.height == height);
    const bool stereo = device->IsStereoEnabled() && caps.stereoMode != kStereoModeClearsBothEyes;
    if (whole && !caps.forbidsDeviceClear && !stereo)
        device->Clear(clearFlags, color, depth, stencil);
    else
        ClearWithShader(clearFlags, color, context);
}

void ClearWithShader(uint32_t clearFlags, const ColorRGBA& color, ShaderPassContext* context)
{
    if (g_ClearWithShader)
        g_ClearWithShader(clearFlags, color, context);
}
