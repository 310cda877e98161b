#pragma once
// The lights of a forward pass in the device's built-in values: the base pass's main light and four vertex
// lights, one light per additive pass (with its scissor rectangle), up to eight view-space lights for
// vertex-lit passes; plus the light-type keywords and the cookie in the pass's property sheet.
//
// Threads: whichever thread drives the device (these write its shared built-in values).
#include <cstdint>

#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/Foundation/Math/Vector4.h"

class GfxDevice;
class ShaderPropertySheet;
struct ActiveLight;
struct LightVertexRecord;
struct ObjectLightBlock;
struct SharedLightData;
struct ShaderKeywordSet;

// What a pass's light setup writes into.
struct LightPassTarget
{
    GfxDevice& device;
    ShaderKeywordSet& keywords;
    ShaderPropertySheet& properties;
};

// The loop's stand-ins for lights without a cookie (0: none).
struct LightFallbackTextures
{
    int32_t spot = 0;
    int32_t point = 0;
};

void SetLightColorAndCookie(const ActiveLight& light, LightPassTarget& pass, const LightFallbackTextures& fallback, float scale);
void SetLightTypeKeyword(const ActiveLight& light, ShaderKeywordSet& keywords);
// False when nothing is written (directional lights without a cookie, area lights).
bool ComputeWorldToLightMatrix(const ActiveLight& light, Matrix4x4f& out);
void SetupForwardBaseLights(const ObjectLightBlock& block, LightPassTarget& pass, const LightFallbackTextures& fallback);
void SetupForwardAddLight(const ActiveLight& light, LightPassTarget& pass, const LightFallbackTextures& fallback, float scale);
void SetupVertexLights(int32_t count, const LightVertexRecord* lights, GfxDevice& device, ShaderKeywordSet& keywords);
void SetupVertexLightsFromBlock(const ObjectLightBlock& block, GfxDevice& device, ShaderKeywordSet& keywords);
// Scissor around a non-directional additive light; RestoreScissor afterwards.
void SetLightScissorRect(const Vector4f rects[2], bool useEyeIndex, const RectInt& viewport, bool addViewportOffset, float stereoWidth, GfxDevice& device);
void RestoreScissor(bool restore, const RectInt& rect, GfxDevice& device);
// "_LightTexture0", which takes the cookie; resolved at start-up (unset before).
ShaderPropertyName GetLightCookiePropertyName();
// Rounds a normalised rectangle to pixels of a viewport of that size.
RectInt LightRectToPixels(const Vector4f& rect, int32_t viewportWidth, int32_t viewportHeight);
