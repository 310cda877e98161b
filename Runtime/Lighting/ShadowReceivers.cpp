// What receivers need to sample a shadow map: the shadow keywords, the cascade and fade constants, and
// whether shadows can be drawn at all.
#include <cmath>
#include <limits>

#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightingShaderState.h"
#include "Runtime/Lighting/Shadows.h"
#include "Runtime/Shaders/ShaderKeywords.h"

namespace
{
// Indices of the shader parameters for cascades. Each starts at -1 and is filled in by name in
// GetCascadeBuiltins.
struct CascadeBuiltins
{
    int32_t worldToShadow[4] = {-1, -1, -1, -1};
    int32_t splitsNear = -1, splitsFar = -1, spheres[4] = {-1, -1, -1, -1}, sqRadii = -1, cascadeScales = -1;
};

const CascadeBuiltins& GetCascadeBuiltins()
{
    static CascadeBuiltins b;
    static bool made = false;
    // The name lookups run on the first call only; later calls return the same stored indices.
    if (!made)
    {
        const char* const matrices[4] = {"orvix_WorldToShadow0", "orvix_WorldToShadow1", "orvix_WorldToShadow2", "orvix_WorldToShadow3"};
        const char* const spheres[4] = {"orvix_ShadowSplitSpheres0", "orvix_ShadowSplitSpheres1", "orvix_ShadowSplitSpheres2", "orvix_ShadowSplitSpheres3"};
        for (int i = 0; i < 4; ++i)
        {
            FindBuiltinMatrix(matrices[i], &b.worldToShadow[i]);
            FindBuiltinVector(spheres[i], &b.spheres[i]);
        }
        FindBuiltinVector("_LightSplitsNear", &b.splitsNear);
        FindBuiltinVector("_LightSplitsFar", &b.splitsFar);
        FindBuiltinVector("orvix_ShadowSplitSqRadii", &b.sqRadii);
        FindBuiltinVector("orvix_ShadowCascadeScales", &b.cascadeScales);
        made = true;
    }
    return b;
}

float FirstColumnLength(const Matrix4x4f& m) { return Magnitude(Vector3f(m.Get(0, 0), m.Get(1, 0), m.Get(2, 0))); }
} // namespace

// Picks the keywords for sampling one light's shadow. The three map kinds are cleared before one
// is enabled, so a kind left from an earlier light cannot remain. The screen flag takes precedence
// over the light type; without it a point light selects the cube keyword and other types the depth
// keyword.
void SetShadowKeywords(ShaderKeywordSet& keywords, int32_t lightType, int32_t shadowType, int32_t projectionMode, bool screen, bool softAllowed)
{
    if (shadowType == kLightShadowsSoft && softAllowed)
        keywords.Enable(kKeywordShadowsSoft);
    else
        keywords.Disable(kKeywordShadowsSoft);
    if (projectionMode == 1 && shadowType != kLightShadowsNone && lightType == kLightDirectional)
        keywords.Enable(kKeywordShadowsSplitSpheres);
    else
        keywords.Disable(kKeywordShadowsSplitSpheres);
    keywords.Disable(kKeywordShadowsDepth);
    keywords.Disable(kKeywordShadowsScreen);
    keywords.Disable(kKeywordShadowsCube);
    keywords.Enable(screen ? kKeywordShadowsScreen : (lightType == kLightPoint ? kKeywordShadowsCube : kKeywordShadowsDepth));
}

void ClearShadowKeywords(ShaderKeywordSet& keywords)
{
    // Walks the keyword values as a range, so the shadow keywords must stay consecutive between
    // these two ends. A keyword added inside the range is cleared as well, one added outside it is
    // not.
    for (int32_t k = kKeywordShadowsDepth; k <= kKeywordShadowsSingleCascade; ++k)
        keywords.Disable(k);
}

// The array s holds five boundaries for four cascades: cascade i runs from s[i] to s[i+1], so the
// near and far vectors are the same list shifted by one. The w of each sphere must already be
// squared, because it is passed on unchanged as the squared radius.
void SetCascadeShadowConstants(GfxDevice& device, const Matrix4x4f worldToShadow[4], int32_t cascadeCount, const float s[5], const Vector4f spheres[4],
    ShaderKeywordSet& keywords)
{
    const CascadeBuiltins& b = GetCascadeBuiltins();
    for (int i = 1; i < 4; ++i)
        SetBuiltinMatrixValue(device, b.worldToShadow[i], worldToShadow[i]);
    SetBuiltinVectorValue(device, b.splitsNear, Vector4f(s[0], s[1], s[2], s[3]));
    SetBuiltinVectorValue(device, b.splitsFar, Vector4f(s[1], s[2], s[3], s[4]));
    for (int i = 0; i < 4; ++i)
        SetBuiltinVectorValue(device, b.spheres[i], spheres[i]);
    SetBuiltinVectorValue(device, b.sqRadii, Vector4f(spheres[0].w, spheres[1].w, spheres[2].w, spheres[3].w));
    // The first column's length tells how far a world unit along x moves in shadow texture space,
    // so each ratio relates a cascade's scale to the first one's. Lengths of 0.2 and 0.1 give
    // about 2. The small constant avoids a division by zero for the zeroed matrices of unfitted
    // cascades.
    const float l0 = FirstColumnLength(worldToShadow[0]) + 1e-6f;
    SetBuiltinVectorValue(device, b.cascadeScales, Vector4f(1.0f, l0 / (FirstColumnLength(worldToShadow[1]) + 1e-6f),
        l0 / (FirstColumnLength(worldToShadow[2]) + 1e-6f), l0 / (FirstColumnLength(worldToShadow[3]) + 1e-6f)));
    if (cascadeCount < 2)
        keywords.Enable(kKeywordShadowsSingleCascade);
    else
        keywords.Disable(kKeywordShadowsSingleCascade);
}

// With the stable fit the fade is described by a sphere, its own radius and a w of 1. Otherwise w
// is 0 and the shadow distance also serves as the fade distance.
ShadowFadeParams GetShadowFadeParams(const ShadowCullData& cull)
{
    const Vector3f& c = cull.fadeSphereCentre;
    return ShadowFadeParams{Vector4f(c.x, c.y, c.z, cull.stableFit ? 1.0f : 0.0f), cull.shadowDistance,
        cull.stableFit ? cull.fadeSphereRadius : cull.shadowDistance};
}

// Packs one minus the strength, the ratio of far clip to shadow distance, and the slope and offset
// of a linear fade over the last fifth of the shadow distance. With both distances at 100 the fade
// starts at 80, so the slope is 0.05 and the offset -4: distance * z + w is 0 at 80 and 1 at 100.
Vector4f ComputeLightShadowData(float cameraFarClip, float strength, float shadowDistance, float fadeDistance)
{
    Vector4f out(1.0f - strength, 0, 0, 0);
    if (fadeDistance > 0.0f)
    {
        out.y = shadowDistance != 0.0f ? cameraFarClip / shadowDistance : std::numeric_limits<float>::infinity();
        const float start = fadeDistance - 0.2f * shadowDistance;
        const float span = fadeDistance - start;
        out.z = span != 0.0f ? 1.0f / span : 0.0f;
        out.w = -start * out.z;
    }
    else
    {
        // Without a fade distance the slope is 0 and the offset 1, so the same expression gives 1
        // at every distance.
        out.y = std::numeric_limits<float>::infinity();
        out.z = 0.0f;
        out.w = 1.0f;
    }
    return out;
}

bool DeviceSupportsShadows(const ShadowEnvironment& env) { return env.shadowCapabilities; }

bool IsShadowRenderingPossible(const ShadowEnvironment& env)
{
    return env.hasShadows && DeviceSupportsShadows(env) && env.shadows != 0 && env.shadowDistance > 0.0f;
}

bool AreSoftShadowsEnabled(bool hasShadows, bool hasSoftShadows, int32_t qualityShadows, float shadowDistance, const ShadowEnvironment& env)
{
    // All conditions must hold, and the veto in env overrides the other settings. The shadow
    // distance tested is the argument, not the one stored in env.
    return hasShadows && hasSoftShadows && !env.softShadowVeto && qualityShadows > 1 && shadowDistance > 0.0f;
}
