/*
 * Draws a GI texture on screen with a one-pixel border, and a bounding box as lines, through the
 * device's immediate mode. DrawGIDebugTexture computes the layout, switches to a 0..1 projection,
 * and then asks a callback to apply a material before each rectangle, because the rectangles
 * themselves carry only positions and texture coordinates. Whatever it changes in the matrices is
 * put back at the end, so control must reach the last lines once the state has been saved.
 */
#include "Runtime/GfxDevice/gi/GIDebugDraw.h"

#include <cmath>

#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/GfxDevice.h"

namespace
{
enum : int32_t
{
    kKindEmissive = 2,
    kKindIrradiance = 3,
    kKindBaked = 5,
};

// A rectangle in pixels on a 0..1 screen whose y grows downwards.
void DrawScreenRect(GfxDevice& device, const RectInt& r, int32_t screenWidth, int32_t screenHeight)
{
    // A screen size of zero or less counts as 1, which keeps the divisions below defined.
    const float w = static_cast<float>(screenWidth > 0 ? screenWidth : 1), h = static_cast<float>(screenHeight > 0 ? screenHeight : 1);
    const float x0 = r.x / w, y0 = r.y / h, x1 = (r.x + r.width) / w, y1 = (r.y + r.height) / h;
    device.ImmediateBegin(kPrimitiveQuads, -1);
    // Each row is x, y, u, v. The smaller y is the upper edge and gets v = 1, so the texture's v
    // runs upwards while the screen's y runs downwards.
    const float corners[4][4] = {{x0, y0, 0, 1}, {x1, y0, 1, 1}, {x1, y1, 1, 0}, {x0, y1, 0, 0}};
    for (const auto& c : corners)
    {
        device.ImmediateTexCoordAll(c[2], c[3], 0);
        device.ImmediateVertex(c[0], c[1], 0);
    }
    device.ImmediateEnd();
}
} // namespace

GIDebugLayout ComputeGIDebugLayout(int32_t textureWidth, int32_t textureHeight, int32_t screenWidth, int32_t screenHeight, float scale)
{
    int32_t w = textureWidth, h = textureHeight;
    if (scale > 0.0f)
    {
        // The 10 pixels leave 5 on each side. A 1920 x 1080 screen at scale 0.5 gives a box of 955
        // x 535.
        const int32_t boxW = static_cast<int32_t>(std::lround((screenWidth - 10) * scale));
        const int32_t boxH = static_cast<int32_t>(std::lround((screenHeight - 10) * scale));
        const RectInt fitted = FitRectCentered(textureWidth, textureHeight, boxW, boxH);
        w = fitted.width;
        h = fitted.height;
    }
    GIDebugLayout layout;
    layout.texture = RectInt{5, 5, w, h};
    // For w = 100 the texture spans x 5 to 105 and the border 4 to 106. The border is a filled
    // rectangle, so it has to be drawn before the texture.
    layout.border = RectInt{4, 4, w + 2, h + 2};
    layout.borderColor = scale > 0.0f ? ColorRGBA(1, 1, 1, 1) : ColorRGBA(242 / 255.0f, 184 / 255.0f, 68 / 255.0f, 1);
    return layout;
}

ColorRGBA GetGIOverlayColor() { return ColorRGBA(125 / 255.0f, 176 / 255.0f, 250 / 255.0f, 95 / 255.0f); }

GITextureViewSettings GetGITextureViewSettings(int32_t kind, bool sharedExponentFormat, bool gammaColorSpace, const Vector4f& lightmapDecode)
{
    GITextureViewSettings s;
    // Kind 7 falls between the two ranges and gets 0.
    s.staticUV1 = (kind == 5 || kind == 6 || (kind >= 8 && kind <= 12)) ? 1.0f : 0.0f;
    s.decodeHDR = Vector4f(-1, 1, 0, 0);
    if (kind == kKindIrradiance && !sharedExponentFormat)
        s.decodeHDR = Vector4f(5, 1, 0, 0);
    else if (kind == kKindBaked)
        s.decodeHDR = lightmapDecode;
    // The conditional applies to the whole && expression: only kinds 2 and 3 in gamma colour space
    // give 1.
    s.convertToLinearSpace = (kind == kKindEmissive || kind == kKindIrradiance) && gammaColorSpace ? 1.0f : 0.0f;
    return s;
}

void SetGIScreenScaleOffset(GfxDevice& device, const Vector4f& scaleOffset)
{
    const Vector4fPacked value = {scaleOffset.x, scaleOffset.y, scaleOffset.z, scaleOffset.w};
    for (const char* name : {"orvix_LightmapST", "orvix_DynamicLightmapST"})
    {
        int32_t index = -1;
        // A name that is not found is skipped, and the other one is still set.
        if (FindBuiltinVector(name, &index))
            device.SetBuiltinVector(index, value);
    }
}

void DrawGIBoundsEdges(GfxDevice& device, const Vector3f& centre, const Vector3f& extents)
{
    const Matrix4x4f saved = device.GetWorldMatrix();
    device.SetWorldMatrix(Matrix4x4f::identity);
    const float ex = extents.x * 1.01f, ey = extents.y * 1.01f, ez = extents.z * 1.01f;
    // Bits 0, 1 and 2 of the index choose the positive side in x, y and z. Corner 5 is (+x, -y,
    // +z).
    auto corner = [&](int32_t i) { return Vector3f(centre.x + ((i & 1) ? ex : -ex), centre.y + ((i & 2) ? ey : -ey), centre.z + ((i & 4) ? ez : -ez)); };
    device.ImmediateBegin(kPrimitiveLines, -1);
    // Corners differing in one bit share an edge.
    for (int32_t a = 0; a < 8; ++a)
        for (int32_t bit : {1, 2, 4})
            if (!(a & bit))
            {
                // Starting only from corners with the bit clear visits each edge once: 8 corners x
                // 3 bits / 2 = 12 lines.
                const Vector3f p = corner(a), q = corner(a | bit);
                device.ImmediateVertex(p.x, p.y, p.z);
                device.ImmediateVertex(q.x, q.y, q.z);
            }
    device.ImmediateEnd();
    device.SetWorldMatrix(saved);
}

void DrawGIDebugTexture(GfxDevice& device, int32_t textureWidth, int32_t textureHeight, int32_t kind, float scale, int32_t screenWidth, int32_t screenHeight,
    bool sharedExponentFormat, bool gammaColorSpace, const Vector4f& lightmapDecode, const GIDebugDrawCallbacks& callbacks)
{
    // setupColor is called below without another null test, so it is required here; the other two
    // callbacks are optional.
    if (textureWidth <= 0 || textureHeight <= 0 || !callbacks.setupColor)
        return;
    const RectInt viewport = device.GetViewport();
    const Matrix4x4f world = device.GetWorldMatrix(), view = device.GetViewMatrix(), projection = device.GetProjectionMatrix();
    const GIDebugLayout layout = ComputeGIDebugLayout(textureWidth, textureHeight, screenWidth, screenHeight, scale);
    Matrix4x4f ortho;
    // Bottom is 1 and top is 0, which makes y grow downwards as DrawScreenRect expects.
    Matrix4x4SetOrtho(ortho, 0, 1, 1, 0, -1, 1);
    device.SetProjectionMatrix(ortho);
    device.SetViewMatrix(Matrix4x4f::identity);
    device.SetWorldMatrix(Matrix4x4f::identity);
    bool drawn = false;
    if (callbacks.setupColor(callbacks.user, layout.borderColor) != -1)
    {
        DrawScreenRect(device, layout.border, screenWidth, screenHeight);
        // Scale 1 and offset 0 go in before the texture-view callback applies its pass.
        SetGIScreenScaleOffset(device, Vector4f(1, 1, 0, 0));
        if (callbacks.setupTextureView &&
            callbacks.setupTextureView(callbacks.user, GetGITextureViewSettings(kind, sharedExponentFormat, gammaColorSpace, lightmapDecode)) != -1)
        {
            DrawScreenRect(device, layout.texture, screenWidth, screenHeight);
            drawn = true;
        }
    }
    if (drawn && scale > 0.0f && callbacks.drawUVLayout)
        callbacks.drawUVLayout(callbacks.user);
    // Nothing in this function sets the viewport directly; restoring it covers what the callbacks
    // may have changed.
    device.SetViewport(viewport);
    device.SetWorldMatrix(world);
    device.SetViewMatrix(view);
    device.SetProjectionMatrix(projection);
}
