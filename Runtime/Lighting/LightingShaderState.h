#pragma once
// Where lighting writes shader state: the device's built-in values (looked up by name once) and the
// global keyword set and property sheet: the shaders' default pass context unless a target is installed
// (tests install their own).
#include <cstdint>

#include "Runtime/Foundation/Math/Vector4.h"

class GfxDevice;
class ShaderPropertySheet;
struct Matrix4x4f;
struct SphericalHarmonicsL2;
struct ShaderKeywordSet;

void SetLightingGlobalShaderState(ShaderKeywordSet* keywords, ShaderPropertySheet* properties);
ShaderKeywordSet* GetLightingGlobalKeywords();
ShaderPropertySheet* GetLightingGlobalProperties();

// The built-in values lighting writes, by their indices in the device's tables.
struct LightingBuiltins
{
    int32_t lightColor0, worldSpaceLightPos0, lightPosX, lightPosY, lightPosZ, lightAtten4;
    int32_t lightColor[8], lightPosition[8], spotDirection[8], lightAtten[8], vertexLightParams;
    int32_t ambient, ambientSky, ambientEquator, ambientGround, indirectSpecColor, shadowColor;
    int32_t fogStart, fogEnd, fogDensity, fogColor, fogParams;
    int32_t worldToLight; // matrix
};
const LightingBuiltins& GetLightingBuiltins();

void SetBuiltinVectorValue(GfxDevice& device, int32_t index, const Vector4f& value);
void SetBuiltinMatrixValue(GfxDevice& device, int32_t index, const Matrix4x4f& value);
// The seven ambient SH constants (orvix_SHAr ... orvix_SHC) of a probe.
void WriteAmbientSHConstants(GfxDevice& device, const SphericalHarmonicsL2& sh);
