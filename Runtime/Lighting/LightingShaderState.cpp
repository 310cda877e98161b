/*
 * Looks up the device indices of the built-in shader values that lighting writes and routes the
 * writes through a range check. GetLightingBuiltins resolves the names on its first call and keeps
 * the result. A vector name that isn't found becomes -1, and the setters drop an index outside the
 * device's table, so callers can write without testing first. The global keyword set and property
 * sheet sit in two process-wide pointers, each falling back to its own default while null.
 */
#include "Runtime/Lighting/LightingShaderState.h"

#include <cstdio>

#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/Foundation/Math/SphericalHarmonics.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Shaders/ShaderPass.h"

namespace
{
ShaderKeywordSet* s_Keywords = nullptr;
ShaderPropertySheet* s_Properties = nullptr;

int32_t Vector(const char* name)
{
    int32_t index = -1;
    return FindBuiltinVector(name, &index) ? index : -1;
}

// Appends 0 to 7 to the prefix, so "orvix_LightColor" fills out[0] from orvix_LightColor0 and
// out[7] from orvix_LightColor7. A name the device lacks leaves -1 in its slot.
void Indexed(int32_t (&out)[8], const char* prefix)
{
    char name[64];
    for (int i = 0; i < 8; ++i)
    {
        snprintf(name, sizeof(name), "%s%d", prefix, i);
        out[i] = Vector(name);
    }
}

LightingBuiltins Resolve()
{
    LightingBuiltins b;
    b.lightColor0 = Vector("_LightColor0");
    b.worldSpaceLightPos0 = Vector("_WorldSpaceLightPos0");
    b.lightPosX = Vector("orvix_4LightPosX0");
    b.lightPosY = Vector("orvix_4LightPosY0");
    b.lightPosZ = Vector("orvix_4LightPosZ0");
    b.lightAtten4 = Vector("orvix_4LightAtten0");
    Indexed(b.lightColor, "orvix_LightColor");
    Indexed(b.lightPosition, "orvix_LightPosition");
    Indexed(b.spotDirection, "orvix_SpotDirection");
    Indexed(b.lightAtten, "orvix_LightAtten");
    b.vertexLightParams = Vector("orvix_VertexLightParams");
    b.ambient = Vector("glstate_lightmodel_ambient");
    b.ambientSky = Vector("orvix_AmbientSky");
    b.ambientEquator = Vector("orvix_AmbientEquator");
    b.ambientGround = Vector("orvix_AmbientGround");
    b.indirectSpecColor = Vector("orvix_IndirectSpecColor");
    b.shadowColor = Vector("orvix_ShadowColor");
    b.fogStart = Vector("orvix_FogStart");
    b.fogEnd = Vector("orvix_FogEnd");
    b.fogDensity = Vector("orvix_FogDensity");
    b.fogColor = Vector("orvix_FogColor");
    b.fogParams = Vector("orvix_FogParams");
    b.worldToLight = -1;
    FindBuiltinMatrix("orvix_WorldToLight", &b.worldToLight);
    return b;
}
} // namespace

void SetLightingGlobalShaderState(ShaderKeywordSet* keywords, ShaderPropertySheet* properties)
{
    // Both pointers are kept, not owned, so the objects must outlive their use here. Passing null
    // brings back the default for that one.
    s_Keywords = keywords;
    s_Properties = properties;
}

ShaderKeywordSet* GetLightingGlobalKeywords() { return s_Keywords ? s_Keywords : &GetDefaultPassContext().keywords; }
ShaderPropertySheet* GetLightingGlobalProperties() { return s_Properties ? s_Properties : &GetGlobalShaderProperties(); }

const LightingBuiltins& GetLightingBuiltins()
{
    // Runs once, on the first call: a name not in the builtin tables by then stays -1 afterwards.
    static const LightingBuiltins s_Builtins = Resolve();
    return s_Builtins;
}

void SetBuiltinVectorValue(GfxDevice& device, int32_t index, const Vector4f& v)
{
    if (index >= 0 && index < kBuiltinVectorCount)
        device.SetBuiltinVector(index, Vector4fPacked{v.x, v.y, v.z, v.w});
}

void SetBuiltinMatrixValue(GfxDevice& device, int32_t index, const Matrix4x4f& value)
{
    if (index >= 0 && index < kBuiltinMatrixCount)
        device.SetBuiltinMatrix(index, value);
}

void WriteAmbientSHConstants(GfxDevice& device, const SphericalHarmonicsL2& sh)
{
    static const char* const kNames[kSHShaderConstantCount] = {"orvix_SHAr", "orvix_SHAg", "orvix_SHAb", "orvix_SHBr", "orvix_SHBg", "orvix_SHBb", "orvix_SHC"};
    static int32_t s_Indices[kSHShaderConstantCount];
    // The static's initialiser fills s_Indices once, and a second thread arriving meanwhile waits
    // for it, so the loop below doesn't read half-filled indices.
    static const bool s_Resolved = [] {
        for (int32_t i = 0; i < kSHShaderConstantCount; ++i)
            s_Indices[i] = Vector(kNames[i]);
        return true;
    }();
    (void)s_Resolved;
    Vector4f constants[kSHShaderConstantCount];
    SHToShaderConstants(sh, constants);
    for (int32_t i = 0; i < kSHShaderConstantCount; ++i)
        if (s_Indices[i] >= 0)
            SetBuiltinVectorValue(device, s_Indices[i], constants[i]);
}
