#pragma once
// Small pure light queries that culling jobs, light lists and the pass setup share.
#include <cstdint>

struct SharedLightData;
struct Vector4f;

enum LightBakeCategory : int32_t
{
    kLightBakeRealtime = 0,
    kLightBakeMixed = 1,
    kLightBakeBaked = 2,
};

// Added to a light's importance: important lights rank first, not-important ones last.
float LightRenderModeBias(int32_t renderMode);
// Falloff at normalised squared distance x; the attenuation texture samples it.
float LightFalloff(float x);
// Four lanes of 1 / (1 + 25 d² / range²).
void LightAttenuation4(const float squaredDistances[4], float squaredRange, float out[4]);
bool LightHasEffect(const SharedLightData& light);
int32_t GetLightBakingFlags(const SharedLightData& light);
int32_t GetLightBakeCategory(const SharedLightData& light);
// The light's shadow map resolution setting, or the quality level's when the light asks for it (-1).
int32_t GetLightShadowResolution(const SharedLightData& light);
// The same rule with the quality level's resolution given, for callers that already hold the quality settings.
int32_t GetLightShadowResolution(const SharedLightData& light, int32_t qualityResolution);
// The quality level's shadow resolution; set by whoever owns the quality settings.
void SetQualityShadowResolutionQuery(int32_t (*query)());

// Refills the record's vertex form from its values and transform.
void FillLightVertexRecord(SharedLightData& light);
// The final linear colour, converted to sRGB when the project works in gamma space.
void GetLightShaderColor(const SharedLightData& light, float out[4]);
// The player renders in linear colour space.
bool IsLinearColorSpace();
