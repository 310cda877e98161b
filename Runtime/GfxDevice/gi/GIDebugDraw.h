#pragma once
// The device side of GI's debug views: where a GI texture and its border go on screen, how each kind of
// GI texture is decoded for viewing, the screen-space scale-offset, and a system's bounds as lines. The
// lighting layer owns the debug materials and calls these around them.
#include <cstdint>

#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

class GfxDevice;

struct GIDebugLayout
{
    RectInt texture; // at (5, 5)
    RectInt border;  // one pixel around it
    ColorRGBA borderColor;
};
// scale > 0 fits the texture into (screen - 10) x scale keeping its aspect; else its own size.
GIDebugLayout ComputeGIDebugLayout(int32_t textureWidth, int32_t textureHeight, int32_t screenWidth, int32_t screenHeight, float scale);
// The colour of the UV layout and bounds overlays.
ColorRGBA GetGIOverlayColor();

struct GITextureViewSettings
{
    float staticUV1;
    Vector4f decodeHDR;
    float convertToLinearSpace;
};
// By GI texture kind: baked kinds read the static UVs; irradiance decodes RGBM without the shared-exponent
// format; the baked lightmap takes the lightmap's decode values.
GITextureViewSettings GetGITextureViewSettings(int32_t kind, bool sharedExponentFormat, bool gammaColorSpace, const Vector4f& lightmapDecode);

// Both lightmap scale-offset built-ins take the vector (the debug shaders place their quads with it).
void SetGIScreenScaleOffset(GfxDevice& device, const Vector4f& scaleOffset);
// The 12 edges of the box centre +- 1.01 x extents with the pass set on the device, drawn with the world
// matrix at identity (restored after).
void DrawGIBoundsEdges(GfxDevice& device, const Vector3f& centre, const Vector3f& extents);

// The debug materials' set-ups (each sets its properties and applies pass 0; -1 when its shader is
// missing) and the selected renderer's UV layout, from the lighting layer.
struct GIDebugDrawCallbacks
{
    void* user;
    int32_t (*setupColor)(void* user, const ColorRGBA& color);
    int32_t (*setupTextureView)(void* user, const GITextureViewSettings& settings);
    void (*drawUVLayout)(void* user); // null: no renderer selected
};
// The texture at the layout's place with its border in screen space, the renderer's UV layout over it
// when scaled; the viewport and the three matrices are restored afterwards. A missing colour material
// draws nothing; a missing texture-view material only the border.
void DrawGIDebugTexture(GfxDevice& device, int32_t textureWidth, int32_t textureHeight, int32_t kind, float scale, int32_t screenWidth, int32_t screenHeight,
    bool sharedExponentFormat, bool gammaColorSpace, const Vector4f& lightmapDecode, const GIDebugDrawCallbacks& callbacks);
