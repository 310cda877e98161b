#pragma once
// Render-surface helpers outside the device interface: surfaces that share another's buffer, rectangles for
// back ends whose back buffer starts at the top left, and the global sheet the render-pass emulation binds
// its framebuffer inputs in.
#include <cstdint>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"

class GfxDevice;
class ShaderPropertySheet;

// A new record with the source's description and buffer, named after textureID (render textures that
// share a surface whose creation did not fail).
RenderSurfaceBase* CreateAliasRenderSurface(GfxDevice& device, TextureID textureID, const RenderSurfaceBase& source);

// A bottom-left rectangle in a target of that height, as a top-left one, clamped to the target's top.
RectInt FlipRectToTopLeft(const RectInt& rect, int32_t targetHeight);

// The global shader properties live above the device layer; the shader layer installs the query.
typedef ShaderPropertySheet* (*GfxGlobalShaderPropertiesQuery)();
void SetGfxGlobalShaderPropertiesQuery(GfxGlobalShaderPropertiesQuery query);
ShaderPropertySheet* GetGfxGlobalShaderProperties();

// "_OrvixFBInput0" ... "_OrvixFBInput7", registered once.
ShaderPropertyName GetFramebufferInputName(int32_t index);
