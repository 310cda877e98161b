#include "Runtime/Cameras/RenderLoops/PerObjectState.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Cameras/RenderLoops/BatchRenderer.h"
#include "Runtime/Cameras/RenderNode.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"

namespace
{
enum : uint16_t
{
    kNoLightmap = 0xfffe,
};

struct PerObjectValue
{
    int32_t builtin = -1;
    ShaderPropertyName name = kShaderPropertyNameUnset;
};

struct PerObjectValues
{
    PerObjectValue lightmapST, dynamicLightmapST, lodFade, probesOcclusion;
};

const PerObjectValues& Values()
{
    static const PerObjectValues values = [] {
        PerObjectValues v;
        auto init = [](PerObjectValue& value, const char* name) {
            FindBuiltinVector(name, &value.builtin);
            ShaderPropertyNameInit(value.name, name);
        };
        init(v.lightmapST, "orvix_LightmapST");
        init(v.dynamicLightmapST, "orvix_DynamicLightmapST");
        init(v.lodFade, "orvix_LODFade");
        init(v.probesOcclusion, "orvix_ProbesOcclusion");
        return v;
    }();
    return values;
}

bool UsesIdentityLightmapST(const RenderNode& node)
{
    return node.staticBatch.subMeshCount != 0 || (node.lightmapIndex >= kNoLightmap && node.realtimeLightmapIndex >= kNoLightmap);
}

const Vector4f kIdentityST(1, 1, 0, 0);
} // namespace

void LightmapSTStateInit(LightmapSTState& state, BatchRenderer& batches)
{
    state.batches = &batches;
    batches.SetPerObjectVector(Values().lightmapST.builtin, Values().lightmapST.name, kIdentityST);
    batches.SetPerObjectVector(Values().dynamicLightmapST.builtin, Values().dynamicLightmapST.name, kIdentityST);
    state.identitySet = true;
}

void SetNodeLightmapST(LightmapSTState& state, const RenderNode& node)
{
    if (UsesIdentityLightmapST(node))
    {
        if (!state.identitySet)
        {
            state.batches->SetPerObjectVector(Values().lightmapST.builtin, Values().lightmapST.name, kIdentityST);
            state.batches->SetPerObjectVector(Values().dynamicLightmapST.builtin, Values().dynamicLightmapST.name, kIdentityST);
        }
        state.identitySet = true;
        return;
    }
    state.identitySet = false;
    state.batches->SetPerObjectVector(Values().lightmapST.builtin, Values().lightmapST.name, node.lightmapScaleOffset);
    state.batches->SetPerObjectVector(Values().dynamicLightmapST.builtin, Values().dynamicLightmapST.name, node.realtimeLightmapScaleOffset);
}

Matrix4x4f GetVertexLitLightmapMatrix(const RenderNode& node)
{
    const Vector4f st = UsesIdentityLightmapST(node) ? kIdentityST : node.lightmapScaleOffset;
    Matrix4x4f m = Matrix4x4f::identity;
    m.Get(0, 0) = st.x;
    m.Get(1, 1) = st.y;
    m.Get(0, 3) = st.z;
    m.Get(1, 3) = st.w;
    return m;
}

void LODFadeStateInit(LODFadeState& state, BatchRenderer& batches)
{
    state.batches = &batches;
    state.last = 0.0f;
    batches.SetPerObjectVector(Values().lodFade.builtin, Values().lodFade.name, Vector4f(0, 0, 0, 0));
}

Vector4f LODFadeValue(float x)
{
    const float a = std::fabs(x);
    const float q = std::min(std::floor(16.0f * a), 15.0f) / 16.0f;
    return Vector4f(a, q, 0, 0);
}

bool LODFadeChanged(float last, float x)
{
    auto sign = [](float v) { return v < 0.0f ? -1 : v > 0.0f ? 1 : 0; };
    if (sign(last) != sign(x))
        return true;
    if (x < 0.0f)
        return std::fabs(x - last) > 1e-6f;
    if (x > 0.0f)
        return std::floor(16.0f * x) != std::floor(16.0f * last);
    return false;
}

void SetLODFade(LODFadeState& state, float x)
{
    if (LODFadeChanged(state.last, x))
        state.batches->SetPerObjectVector(Values().lodFade.builtin, Values().lodFade.name, LODFadeValue(x));
    state.last = x;
}

void ProbesOcclusionStateInit(ProbesOcclusionState& state, BatchRenderer& batches)
{
    state.batches = &batches;
    state.last = Vector4f(0, 0, 0, 0);
    batches.SetPerObjectVector(Values().probesOcclusion.builtin, Values().probesOcclusion.name, state.last);
}

void SetProbesOcclusion(ProbesOcclusionState& state, const Vector4f& occlusion)
{
    const Vector4f d = occlusion - state.last;
    if (d.x * d.x + d.y * d.y + d.z * d.z + d.w * d.w <= 1e-10f)
        return;
    state.last = occlusion;
    state.batches->SetPerObjectVector(Values().probesOcclusion.builtin, Values().probesOcclusion.name, occlusion);
}
