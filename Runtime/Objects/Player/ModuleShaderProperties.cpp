#include "Runtime/Objects/Player/ModuleShaderProperties.h"

#include <iterator>

namespace
{
// Tree rendering, tree wind, terrain, the tree renderer and the last unit, each in its own order. Kept in
// one table so that the order of the requests, and with it the numbering, does not depend on the order
// in which translation units initialise.
const char* const kNames[] = {
    "_MainTex", "_Cutoff", "_MainTex", "_maxDistanceSqr", "_CameraPosition", "_WaveAndDistance", "_WavingTint",
    "_CameraRight", "_CameraUp",

    "_ST_WindVector", "_ST_WindGlobal", "_ST_WindBranch", "_ST_WindBranchTwitch", "_ST_WindBranchWhip",
    "_ST_WindBranchAnchor", "_ST_WindBranchAdherences", "_ST_WindTurbulences", "_ST_WindLeaf1Ripple",
    "_ST_WindLeaf1Tumble", "_ST_WindLeaf1Twitch", "_ST_WindLeaf2Ripple", "_ST_WindLeaf2Tumble",
    "_ST_WindLeaf2Twitch", "_ST_WindFrondRipple", "_ST_WindAnimation", "_WindEnabled",

    "_Control", "_SpecColor", "_Shininess", "_SpecularTex", "_MetallicTex",
    "_Splat0", "_Splat1", "_Splat2", "_Splat3",
    "_Normal0", "_Normal1", "_Normal2", "_Normal3",
    "_Specular0", "_Specular1", "_Specular2", "_Specular3",
    "_Metallic0", "_Metallic1", "_Metallic2", "_Metallic3",
    "_Smoothness0", "_Smoothness1", "_Smoothness2", "_Smoothness3",
    "_MainTex", "_Wind", "_WindQuality", "_WindEnabled",

    "_WindQuality", "_TerrainTreeLightDirections", "_TerrainTreeLightColors", "_TreeBillboardCameraRight",
    "_TreeBillboardCameraUp", "_TreeBillboardCameraFront", "_TreeBillboardCameraPos", "_TreeBillboardDistances",

    "_MainTex", "_MainTex_TexelSize",
};

static_assert(std::size(kNames) == kModuleShaderPropertyCount);

ShaderPropertyName s_Ids[kModuleShaderPropertyCount] = {};
ModuleShaderProperty s_ShaderProperties[kModuleShaderPropertyCount] = {};

struct Registration
{
    Registration()
    {
        for (int32_t i = 0; i < kModuleShaderPropertyCount; ++i)
        {
            s_Ids[i] = kShaderPropertyNameUnset;
            s_ShaderProperties[i] = ModuleShaderProperty{kNames[i], &s_Ids[i]};
            ShaderPropertyNameInit(s_Ids[i], kNames[i]);
        }
    }
} s_Registration;
} // namespace

const ModuleShaderProperty* GetModuleShaderProperties() { return s_ShaderProperties; }
