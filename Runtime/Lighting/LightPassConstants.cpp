/*
 * Turns the lights chosen for an object into shader inputs: built-in vectors and matrices on the
 * device, light-type keywords, and a cookie texture in the property sheet. Forward passes go
 * through SetupForwardBaseLights or SetupForwardAddLight, which share the colour, cookie, keyword
 * and matrix helpers; vertex-lit passes go through SetupVertexLights, which works in view space.
 * Device values and keywords persist between passes, so the setup code overwrites or clears what
 * an earlier light left behind. The scissor functions convert a light's normalised rectangle to
 * pixels and are called separately from the light setup.
 */
#include "Runtime/Lighting/LightPassConstants.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Lighting/ForwardLights.h"
#include "Runtime/Lighting/LightManager.h"
#include "Runtime/Lighting/LightingShaderState.h"
#include "Runtime/Shaders/ShaderKeywords.h"

namespace
{
// Resolved once when the runtime starts, after the name registry; forgotten when it stops.
ShaderPropertyName s_LightTexture0 = kShaderPropertyNameUnset;
void ResolveLightPassNames(void*) { ShaderPropertyNameInit(s_LightTexture0, "_LightTexture0"); }
void ForgetLightPassNames(void*) { s_LightTexture0 = kShaderPropertyNameUnset; }
RuntimeInitializeAndCleanupRegistrar s_LightPassNames(&ResolveLightPassNames, &ForgetLightPassNames, 1);

ShaderPropertyName LightTexture0() { return s_LightTexture0; }

// Kept apart from the light-type keywords: SetupForwardBaseLights switches it on or off itself,
// depending on whether it wrote a vertex light.
const int32_t kVertexLightOnKeyword = 20;
const float kPi = 3.14159265358979323846f;

// Floats 8 to 11 of the vertex record hold the colour, the same slots SetupVertexLights reads, so
// forward and vertex-lit passes start from one colour.
Vector4f ShaderColor(const ActiveLight& light)
{
    const float* c = light.lightData->m_VertexRecord.data + 8;
    return Vector4f(c[0], c[1], c[2], c[3]);
}
Vector4f Scaled(const Vector4f& v, float s) { return Vector4f(v.x * s, v.y * s, v.z * s, v.w * s); }

void ClearLightTypeKeywords(ShaderKeywordSet& keywords)
{
    // The loop relies on the light-type keywords having consecutive ids from kKeywordSpot to
    // kKeywordPointCookie; one added outside that range would stay enabled from the previous
    // light.
    for (int32_t k = kKeywordSpot; k <= kKeywordPointCookie; ++k)
        keywords.Disable(k);
}

// The w component tells the two cases apart: 0 with a direction pointing back towards the light, 1
// with a real position.
Vector4f WorldLightPosition(const SharedLightData& d)
{
    if (d.m_Type == kLightDirectional)
    {
        const Vector3f f = d.m_LightToWorld.GetAxisZ();
        return Vector4f(-f.x, -f.y, -f.z, 0.0f);
    }
    const Vector3f p = d.m_LightToWorld.GetPosition();
    return Vector4f(p.x, p.y, p.z, 1.0f);
}

void WriteWorldToLight(const ActiveLight& light, GfxDevice& device)
{
    Matrix4x4f m;
    // When no matrix applies, the device keeps the one from an earlier light.
    if (ComputeWorldToLightMatrix(light, m))
        SetBuiltinMatrixValue(device, GetLightingBuiltins().worldToLight, m);
}
} // namespace

// The scale (occlusion or fade) multiplies all four colour components, alpha included.
void SetLightColorAndCookie(const ActiveLight& light, LightPassTarget& pass, const LightFallbackTextures& fallback, float scale)
{
    SetBuiltinVectorValue(pass.device, GetLightingBuiltins().lightColor0, Scaled(ShaderColor(light), scale));
    const LightCookieBinding& cookie = light.cookieBinding;
    int32_t texture = 0;
    int32_t dimension = 2;
    if (light.hasCookie && cookie.textureID != 0)
    {
        texture = static_cast<int32_t>(cookie.textureID);
        dimension = cookie.dimension;
    }
    else if (light.type == kLightSpot)
        texture = fallback.spot;
    else if (light.type == kLightPoint)
    {
        texture = fallback.point;
        dimension = 4;
    }
    // With no texture, as for a directional light without a cookie, the property sheet is left
    // untouched.
    if (texture != 0 && light.type != kLightArea)
        pass.properties.SetTextureId(LightTexture0(), texture, dimension, 0);
}

void SetLightTypeKeyword(const ActiveLight& light, ShaderKeywordSet& keywords)
{
    // Clearing first leaves at most one light-type keyword enabled, whatever the previous light
    // was. Area lights end with none.
    ClearLightTypeKeywords(keywords);
    const bool cookie = light.hasCookie;
    switch (light.type)
    {
        // Spot lights use the same keyword with or without a cookie, unlike directional and point
        // lights.
        case kLightSpot: keywords.Enable(kKeywordSpot); break;
        case kLightDirectional: keywords.Enable(cookie ? kKeywordDirectionalCookie : kKeywordDirectional); break;
        case kLightPoint: keywords.Enable(cookie ? kKeywordPointCookie : kKeywordPoint); break;
        default: break;
    }
}

// Builds the light-specific mapping in m first and multiplies by the world-to-light matrix last,
// so a world position is taken into light space before it is scaled or projected.
bool ComputeWorldToLightMatrix(const ActiveLight& light, Matrix4x4f& out)
{
    const SharedLightData& d = *light.lightData;
    Matrix4x4f m = Matrix4x4f::identity;
    switch (light.type)
    {
        case kLightPoint:
        {
            // Dividing by the range puts the edge of the light at length 1: with range 10, a point
            // 5 units away lands 0.5 from the origin. A range of 0 gives scale 0 instead of a
            // division by zero.
            const float s = d.m_Range != 0.0f ? 1.0f / d.m_Range : 0.0f;
            Matrix4x4SetScale(m, Vector3f(s, s, s));
            break;
        }
        case kLightDirectional:
        {
            if (!light.hasCookie)
                return false;
            const float s = d.m_CookieSize != 0.0f ? 1.0f / d.m_CookieSize : 0.0f;
            Matrix4x4f scale;
            // The cookie covers one cookie size centred on the light's axis. With size 10,
            // light-space x of -5 maps to 0 and x of 5 to 1; z is flattened because depth does not
            // matter here.
            Matrix4x4SetScale(scale, Vector3f(s, s, 0.0f));
            Matrix4x4SetTranslate(m, Vector3f(0.5f, 0.5f, 0.0f));
            Matrix4x4MultiplyInPlace(m, scale);
            break;
        }
        case kLightSpot:
        {
            Matrix4x4f scale;
            const float s = d.m_Range != 0.0f ? 1.0f / d.m_Range : 0.0f;
            Matrix4x4SetScale(scale, Vector3f(s, s, s));
            // Makes w proportional to depth, so dividing x and y by w projects the cookie along
            // the cone. With cotangent 1 and range 10, the point (5, 0, 5) scales to (0.5, 0,
            // 0.5), w becomes 1, and x / w is 0.5, half a cookie width from the centre.
            m.Get(3, 2) = 2.0f / d.m_SpotCotangent;
            m.Get(3, 3) = 0.0f;
            Matrix4x4MultiplyInPlace(m, scale);
            break;
        }
        default:
            return false;
    }
    Matrix4x4MultiplyInPlace(m, d.m_WorldToLight);
    out = m;
    return true;
}

void SetupForwardBaseLights(const ObjectLightBlock& block, LightPassTarget& pass, const LightFallbackTextures& fallback)
{
    const LightingBuiltins& b = GetLightingBuiltins();
    const int32_t n = std::min(block.vertexCount, 4);
    // Positions are stored by axis, one vector per coordinate and one component per light. Unused
    // slots keep black in colors, so their zero position and attenuation of 1 add no light.
    Vector4f x(0, 0, 0, 0), y(0, 0, 0, 0), z(0, 0, 0, 0), atten(1, 1, 1, 1);
    Vector4f colors[4] = {};
    // The block lists its pixel lights first, so the vertex lights and their occlusions start at
    // pixelCount.
    const ActiveLight* const* lights = block.GetLights() + block.pixelCount;
    const float* occlusions = block.GetOcclusions() + block.pixelCount;
    for (int32_t i = 0; i < n; ++i)
    {
        float weight = 1.0f;
        // The first vertex light takes the share the fading pixel light gives up: lastPixelFade
        // 0.75 gives it 0.25. This test comes first, so it also wins when that light is the last
        // one too.
        if (i == 0 && block.lastPixelFade != 1.0f)
            weight = 1.0f - block.lastPixelFade;
        else if (i == n - 1)
            weight = block.lastVertexFade;
        weight *= occlusions[i];
        const SharedLightData& d = *lights[i]->lightData;
        const Vector3f p = d.m_LightToWorld.GetPosition();
        x[i] = p.x, y[i] = p.y, z[i] = p.z;
        // For lights with a range this is 25 / range², so range 10 gives 0.25; a range of 0 gives
        // 0. Area lights put their x size in this slot instead.
        atten[i] = d.m_Type == kLightArea ? d.m_AreaSize.x : (d.m_Range != 0.0f ? 25.0f / (d.m_Range * d.m_Range) : 0.0f);
        colors[i] = Scaled(ShaderColor(*lights[i]), weight);
    }
    if (n > 0)
    {
        SetBuiltinVectorValue(pass.device, b.lightPosX, x);
        SetBuiltinVectorValue(pass.device, b.lightPosY, y);
        SetBuiltinVectorValue(pass.device, b.lightPosZ, z);
        SetBuiltinVectorValue(pass.device, b.lightAtten4, atten);
        // All four colours are written even for fewer lights, so black replaces colours left by an
        // earlier object.
        for (int32_t i = 0; i < 4; ++i)
            SetBuiltinVectorValue(pass.device, b.lightColor[i], colors[i]);
        pass.keywords.Enable(kVertexLightOnKeyword);
    }
    else
        pass.keywords.Disable(kVertexLightOnKeyword);

    if (const ActiveLight* main = block.mainLight)
    {
        // The main light is treated as directional whatever its type: its negated forward axis
        // with w of 0.
        const Vector3f f = main->lightData->m_LightToWorld.GetAxisZ();
        SetBuiltinVectorValue(pass.device, b.worldSpaceLightPos0, Vector4f(-f.x, -f.y, -f.z, 0.0f));
        WriteWorldToLight(*main, pass.device);
        SetLightTypeKeyword(*main, pass.keywords);
        SetLightColorAndCookie(*main, pass, fallback, block.mainOcclusion);
    }
    else
    {
        // Black and a zero direction replace the previous object's main light, which would
        // otherwise still be in the device.
        SetBuiltinVectorValue(pass.device, b.worldSpaceLightPos0, Vector4f(0, 0, 0, 0));
        SetBuiltinVectorValue(pass.device, b.lightColor0, Vector4f(0, 0, 0, 0));
    }
}

void SetupForwardAddLight(const ActiveLight& light, LightPassTarget& pass, const LightFallbackTextures& fallback, float scale)
{
    SetBuiltinVectorValue(pass.device, GetLightingBuiltins().worldSpaceLightPos0, WorldLightPosition(*light.lightData));
    WriteWorldToLight(light, pass.device);
    SetLightTypeKeyword(light, pass.keywords);
    SetLightColorAndCookie(light, pass, fallback, scale);
}

void SetupVertexLights(int32_t count, const LightVertexRecord* lights, GfxDevice& device, ShaderKeywordSet& keywords)
{
    const LightingBuiltins& b = GetLightingBuiltins();
    // The view matrix must already be set on the device, since positions and directions are
    // transformed with it here.
    const Matrix4x4f& view = device.GetViewMatrix();
    count = std::clamp(count, 0, 8);
    bool anySpot = false, anyNonDirectional = false;
    for (int32_t i = 0; i < count; ++i)
    {
        // Slots read from a record: 0 to 2 position or direction, 4 to 6 spot axis, 8 to 11
        // colour, 12 range, 14 spot angle in degrees, 15 light type stored as a float.
        const float* v = lights[i].data;
        const int32_t type = static_cast<int32_t>(v[15]);
        SetBuiltinVectorValue(device, b.lightColor[i], Vector4f(v[8], v[9], v[10], v[11]));
        if (type == kLightDirectional)
        {
            const Vector3f d = view.MultiplyVector3(Vector3f(v[0], v[1], v[2]));
            SetBuiltinVectorValue(device, b.lightPosition[i], Vector4f(-d.x, -d.y, -d.z, 0.0f));
        }
        else
        {
            const Vector3f p = view.MultiplyPoint3(Vector3f(v[0], v[1], v[2]));
            SetBuiltinVectorValue(device, b.lightPosition[i], Vector4f(p.x, p.y, p.z, 1.0f));
            anyNonDirectional = true;
        }
        const float range = v[12];
        const float attenuation = range != 0.0f ? 25.0f / (range * range) : 0.0f;
        const float spotAngle = v[14];
        if (spotAngle > 0.0f)
        {
            anySpot = true;
            const Vector3f s = view.MultiplyVector3(Vector3f(v[4], v[5], v[6]));
            SetBuiltinVectorValue(device, b.spotDirection[i], Vector4f(-s.x, -s.y, -s.z, 0.0f));
            // Stores the cosine of the half angle and the inverse width of the falloff from there
            // to the quarter angle. For 60 degrees these are cos 30 = 0.866 and 1 / (0.966 -
            // 0.866), about 10. For tiny angles the cosines can coincide, and 1 avoids dividing by
            // zero.
            const float a = spotAngle * kPi / 180.0f;
            const float outer = std::cos(a * 0.5f);
            const float difference = std::cos(a * 0.25f) - outer;
            SetBuiltinVectorValue(device, b.lightAtten[i], Vector4f(outer, difference != 0.0f ? 1.0f / difference : 1.0f, attenuation, range * range));
        }
        else
        {
            SetBuiltinVectorValue(device, b.spotDirection[i], Vector4f(0, 0, 1, 0));
            // No cosine is below -1, so no direction falls outside this cone.
            SetBuiltinVectorValue(device, b.lightAtten[i], Vector4f(-1, 1, attenuation, range * range));
        }
    }
    // Black colours switch off the unused slots, which is why their attenuation and spot direction
    // can stay stale.
    for (int32_t i = count; i < 8; ++i)
    {
        SetBuiltinVectorValue(device, b.lightColor[i], Vector4f(0, 0, 0, 0));
        SetBuiltinVectorValue(device, b.lightPosition[i], Vector4f(0, 0, 1, 0));
    }
    SetBuiltinVectorValue(device, b.vertexLightParams, Vector4f(static_cast<float>(count), 0, 1, 0));
    ClearLightTypeKeywords(keywords);
    // One spot among the lights is enough to select the spot keyword, even when point lights are
    // present; directional lights alone leave all of them cleared.
    if (anySpot)
        keywords.Enable(kKeywordSpot);
    else if (anyNonDirectional)
        keywords.Enable(kKeywordPoint);
}

void SetupVertexLightsFromBlock(const ObjectLightBlock& block, GfxDevice& device, ShaderKeywordSet& keywords)
{
    const int32_t count = std::min(block.vertexCount, 8);
    LightVertexRecord records[8];
    const ActiveLight* const* lights = block.GetLights();
    const float* occlusions = block.GetOcclusions();
    for (int32_t i = 0; i < count; ++i)
    {
        const ActiveLight& light = *lights[block.pixelCount + i];
        // Works on a copy, since the record in the light data is shared and must not pick up this
        // object's weight and occlusion.
        records[i] = light.lightData->m_VertexRecord;
        const float s = light.weight * occlusions[block.pixelCount + i];
        float* c = records[i].data + 8;
        c[0] *= s, c[1] *= s, c[2] *= s, c[3] = 1.0f;
    }
    SetupVertexLights(count, records, device, keywords);
}

ShaderPropertyName GetLightCookiePropertyName() { return LightTexture0(); }

RectInt LightRectToPixels(const Vector4f& r, int32_t width, int32_t height)
{
    const float x = r.x * static_cast<float>(width), w = r.z * static_cast<float>(width);
    const float y = r.y * static_cast<float>(height), h = r.w * static_cast<float>(height);
    RectInt out;
    out.x = static_cast<int32_t>(std::floor(x + 0.5f));
    out.width = static_cast<int32_t>(std::floor(x + w + 0.5f)) - out.x;
    out.y = static_cast<int32_t>(std::floor(y + 0.5f));
    out.height = static_cast<int32_t>(std::floor(y + h + 0.5f)) - out.y;
    return out;
}

void SetLightScissorRect(const Vector4f rects[2], bool useEyeIndex, const RectInt& viewport, bool addViewportOffset, float stereoWidth, GfxDevice& device)
{
    if (device.GetSinglePassStereo() != 0)
    {
        StereoScissorRects both;
        for (int eye = 0; eye < 2; ++eye)
        {
            both.rects[eye] = LightRectToPixels(rects[eye], viewport.width, viewport.height);
            if (addViewportOffset)
            {
                both.rects[eye].x += viewport.x / 2;
                both.rects[eye].y += viewport.y;
            }
        }
        // Moves the right eye's rectangle into the second half of the shared target: a stereoWidth
        // of 2048 shifts it by 1024. A width of 1 or less truncates to no shift.
        both.rects[1].x += static_cast<int32_t>(std::max(1.0f, stereoWidth) * 0.5f);
        device.SetStereoScissorRects(both);
        return;
    }
    // Outside single-pass stereo one rectangle applies: the second when the device's eye index is
    // non-zero and the caller asked for it, otherwise the first.
    const int32_t eye = useEyeIndex && device.GetBuiltinVector(kBuiltinVectorStereoEyeIndex).x != 0.0f ? 1 : 0;
    RectInt rect = LightRectToPixels(rects[eye], viewport.width, viewport.height);
    if (addViewportOffset)
    {
        rect.x += viewport.x;
        rect.y += viewport.y;
    }
    device.SetScissorRect(rect);
}

// SetLightScissorRect leaves the scissor on, so without an earlier rectangle to put back it has to
// be disabled, or later draws would be clipped to the light.
void RestoreScissor(bool restore, const RectInt& rect, GfxDevice& device)
{
    if (restore)
        device.SetScissorRect(rect);
    else
        device.DisableScissor();
}
