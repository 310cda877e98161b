#pragma once
// Clearing the active render target: the device's own clear when the viewport covers the whole target,
// otherwise a quad drawn with the built-in clear shader over the viewport.
#include <cstdint>

#include "Runtime/Foundation/Math/Color.h"

struct ShaderPassContext;

// The shader clear belongs to the shader system, which sits above the textures; it installs itself.
typedef void (*ClearWithShaderFunction)(uint32_t clearFlags, const ColorRGBA& color, ShaderPassContext* context);
void SetClearWithShaderFunction(ClearWithShaderFunction function);

// clearFlags: 1 colour, 2 depth, 4 stencil.
void ClearActiveRenderTarget(uint32_t clearFlags, const ColorRGBA& color, float depth, int32_t stencil, ShaderPassContext* context);
// Nothing without the shader system.
void ClearWithShader(uint32_t clearFlags, const ColorRGBA& color, ShaderPassContext* context);
