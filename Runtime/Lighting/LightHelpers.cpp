/*
 * Answers questions about a SharedLightData record and fills its vertex form. The one piece of
 * shared state is the quality query pointer, and shadow resolution falls back to 0 while it is
 * null. FillLightVertexRecord reads the record's matrix and, through GetLightShaderColor, its
 * linear colour, so both must be current before it runs.
 */
#include "Runtime/Lighting/LightHelpers.h"

#include <cmath>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Math/ColorSpace.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"

namespace
{
int32_t (*s_QualityShadowResolution)() = nullptr;
}

float LightRenderModeBias(int32_t renderMode)
{
    if (renderMode == kLightRenderModeImportant)
        return 1000.0f;
    if (renderMode == kLightRenderModeNotImportant)
        return -1000.0f;
    return 0.0f;
}

float LightFalloff(float x)
{
    if (x > 1.0f)
        return 0.0f;
    float f = 1.0f / (1.0f + 25.0f * x);
    // The window opens at 0.64, which is 80% of the range because x is squared, and brings the
    // curve to exactly 0 at x = 1. For x = 0.82 the result is 1 / 21.5 times 0.5, about 0.023.
    if (x >= 0.64f)
        f *= 1.0f - (x - 0.64f) / 0.36f;
    return f;
}

void LightAttenuation4(const float squaredDistances[4], float squaredRange, float out[4])
{
    // Unlike LightFalloff, nothing cuts the curve at the range: a lane at full range still gives 1
    // / 26. squaredRange is a divisor and must not be 0.
    const float k = 25.0f / squaredRange;
    for (int i = 0; i < 4; ++i)
        out[i] = 1.0f / (1.0f + k * squaredDistances[i]);
}

bool LightHasEffect(const SharedLightData& light)
{
    if (light.m_Type == kLightPoint)
        return light.m_Range >= 1e-8f;
    if (light.m_Type == kLightSpot)
        return light.m_Range >= 0.001f && light.m_SpotAngle >= 0.001f;
    return true;
}

int32_t GetLightBakingFlags(const SharedLightData& light)
{
    if (light.m_Type == kLightArea)
        return 0x20002;
    // An empty mask reads as 0x10001, whose bit 0 GetLightBakeCategory takes as realtime.
    return light.m_BakingOutput.lightmappingMask != 0 ? light.m_BakingOutput.lightmappingMask : 0x10001;
}

int32_t GetLightBakeCategory(const SharedLightData& light)
{
    if (light.m_Type == kLightArea)
        return kLightBakeBaked;
    const int32_t flags = GetLightBakingFlags(light);
    if (flags & 1)
        return kLightBakeRealtime;
    if (flags & 2)
        return kLightBakeBaked;
    // Bit 2 counts only when bits 0 and 1 are both clear: a mask of 4 gives 1, mixed, and a mask
    // with none of the three bits gives 0, realtime.
    return (flags >> 2) & 1;
}

void SetQualityShadowResolutionQuery(int32_t (*query)()) { s_QualityShadowResolution = query; }

int32_t GetLightShadowResolution(const SharedLightData& light, int32_t qualityResolution)
{
    return light.m_Shadows.m_Resolution != -1 ? light.m_Shadows.m_Resolution : qualityResolution;
}

int32_t GetLightShadowResolution(const SharedLightData& light)
{
    return GetLightShadowResolution(light, s_QualityShadowResolution ? s_QualityShadowResolution() : 0);
}

void GetLightShaderColor(const SharedLightData& light, float out[4])
{
    const ColorRGBA& c = light.m_LinearColor;
    const bool gamma = GetActiveColorSpace() == 0;
    for (int i = 0; i < 3; ++i)
        out[i] = gamma ? LinearToGammaSpace(c[i]) : c[i];
    out[3] = c.a;
}

void FillLightVertexRecord(SharedLightData& light)
{
    float* v = light.m_VertexRecord.data;
    const Vector3f position = light.m_LightToWorld.GetPosition();
    const Vector3f forward = light.m_LightToWorld.GetAxisZ();
    const float range = light.m_Range;
    const float attenuation = range != 0.0f ? 25.0f / (range * range) : 0.0f;
    switch (light.m_Type)
    {
        case kLightSpot:
            v[0] = position.x, v[1] = position.y, v[2] = position.z, v[3] = 1.0f;
            v[4] = forward.x, v[5] = forward.y, v[6] = forward.z, v[7] = 0.0f;
            v[13] = attenuation;
            v[14] = light.m_SpotAngle;
            break;
        case kLightDirectional:
            v[0] = forward.x, v[1] = forward.y, v[2] = forward.z, v[3] = 0.0f;
            v[4] = 1.0f, v[5] = v[6] = v[7] = 0.0f;
            v[13] = 0.0f;
            v[14] = -1.0f;
            break;
        case kLightPoint:
            v[0] = position.x, v[1] = position.y, v[2] = position.z, v[3] = 1.0f;
            v[4] = 1.0f, v[5] = v[6] = v[7] = 0.0f;
            v[13] = attenuation;
            v[14] = -1.0f;
            break;
        // Slots 0 to 7, 13 and 14 are not written for an area light and keep what the record held
        // before.
        case kLightArea:
            break;
        default:
            ErrorStringObject("Unsupported light type", light.m_LightInstanceID);
            break;
    }
    GetLightShaderColor(light, v + 8);
    v[12] = light.m_Type == kLightArea ? light.m_AreaSize.x : range;
    v[15] = static_cast<float>(light.m_Type);
}

bool IsLinearColorSpace() { return GetActiveColorSpace() == 1; }
