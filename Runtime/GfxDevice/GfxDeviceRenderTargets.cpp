/*
 * Gives a texture a second surface record over an existing buffer, turns bottom-left rectangles
 * into top-left ones, and answers lookups for the global property sheet and the framebuffer input
 * names.
 */
#include "Runtime/GfxDevice/GfxDeviceRenderTargets.h"

#include <algorithm>
#include <atomic>

#include "Runtime/GfxDevice/GfxDevice.h"

namespace
{
std::atomic<GfxGlobalShaderPropertiesQuery> s_GlobalQuery{nullptr};
} // namespace

RenderSurfaceBase* CreateAliasRenderSurface(GfxDevice& device, TextureID textureID, const RenderSurfaceBase& source)
{
    RenderSurfaceBase* surface = device.AllocRenderSurface(source.colorSurface != 0);
    if (surface == nullptr)
        return nullptr;
    device.CopyRenderSurfaceDesc(surface, &source);
    // The ID the record holds after the copy is read before textureID replaces it, because
    // AliasRenderSurface needs it.
    const TextureID shared = surface->textureID;
    surface->textureID = textureID;
    device.AliasRenderSurface(surface, static_cast<uint32_t>(shared));
    return surface;
}

RectInt FlipRectToTopLeft(const RectInt& rect, int32_t targetHeight)
{
    // With height 100, y 10 and rect height 30, d is 90 and b is 60, giving y 60, height 30. At y
    // 80 the top edge b is -10, so y becomes 0 and the height shrinks to 20.
    const int32_t d = targetHeight - rect.y;
    const int32_t b = d - rect.height;
    RectInt flipped = rect;
    flipped.y = std::max(std::min(b, d), 0);
    flipped.height = std::max(std::max(b, d) - flipped.y, 0);
    return flipped;
}

void SetGfxGlobalShaderPropertiesQuery(GfxGlobalShaderPropertiesQuery query) { s_GlobalQuery.store(query, std::memory_order_release); }

ShaderPropertySheet* GetGfxGlobalShaderProperties()
{
    // Null until a query is installed, so callers must handle a missing sheet.
    GfxGlobalShaderPropertiesQuery query = s_GlobalQuery.load(std::memory_order_acquire);
    return query ? query() : nullptr;
}

ShaderPropertyName GetFramebufferInputName(int32_t index)
{
    struct Names
    {
        ShaderPropertyName ids[8];
        Names()
        {
            static const char* const kNames[8] = {"_OrvixFBInput0", "_OrvixFBInput1", "_OrvixFBInput2", "_OrvixFBInput3",
                "_OrvixFBInput4", "_OrvixFBInput5", "_OrvixFBInput6", "_OrvixFBInput7"};
            for (int32_t i = 0; i < 8; ++i)
                ShaderPropertyNameInit(ids[i], kNames[i]);
        }
    };
    // Built on the first call; an index outside 0 to 7 yields the unset name.
    static const Names s_Names;
    return index >= 0 && index < 8 ? s_Names.ids[index] : kShaderPropertyNameUnset;
}
