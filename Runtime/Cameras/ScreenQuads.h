#pragma once
// Full-target quads from the device's dynamic vertex buffer: the shader clear of a viewport, and the
// textured quad blits draw.
#include <cstdint>

#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Rect.h"

class Camera;
class GfxDevice;
class Shader;
class ShaderPropertySheet;
class SharedMaterialData;
struct RoziroVerPass;
struct ShaderPassContext;

// Applies one pass of a material's data with `values` (a copy of its sheet holding the draw's own
// textures and vectors) and the data's keywords added to the context's for the call; the vertex input
// mask, -1 when the pass did not apply.
int32_t ApplyPassWithValues(RoziroVerPass& pass, int32_t passIndex, SharedMaterialData& data, Shader* shader, const ShaderPropertySheet& values,
    ShaderPassContext& context);

// Four vertices of `stride` bytes as one quad; false when the buffer gave no room (nothing drawn).
bool DrawDynamicQuad(GfxDevice& device, const void* vertices, uint32_t stride, uint32_t channelMask, uint32_t requiredChannels);

// The blit quad of the textures' quad helpers: `uv` spans the texture coordinates, flipped vertically
// when asked.
bool DrawBlitQuad(GfxDevice& device, const Rectf& uv, bool flip, uint32_t requiredChannels);

// Clears the viewport with the built-in clear shader's pass for the flags (1 colour, 2 depth, 4
// stencil): depth lands at the far plane. Nothing without a loaded eight-pass clear shader.
void ClearViewportWithShader(uint32_t clearFlags, const ColorRGBA& color, ShaderPassContext* context);

// A quad over the viewport rectangle for an orthographic unit-square matrix: each corner carries, as its
// normal, the camera-space point of that viewport corner at the distance (full-screen passes rebuild
// positions from it). Corners (x, y), (x, y + h), (x + w, y + h), (x + w, y). Eye 0 or 1 draws that eye alone
// with its own rays (single-pass stereo); any other eye is the single view.
bool DrawFrustumQuad(GfxDevice& device, Camera& camera, const Rectf& rect, float distance, uint32_t requiredChannels, int32_t eye = 2);
// One quad per eye under single-pass stereo, else the single view's.
bool DrawFrustumQuadPerEye(GfxDevice& device, Camera& camera, const Rectf& rect, float distance, uint32_t requiredChannels);
