#pragma once
// Per-object forward lights: which of a renderer's ranked lights is the main light, which are drawn per
// pixel in additive passes, which are evaluated per vertex (at most four) and which are folded into the
// renderer's SH ambient, with the fades between the groups and each chosen light's baked occlusion.
//
// The forward loop takes the buffer's size as the block's offset, calls BuildObjectLightBlock, and later
// hands GetObjectLightBlock(buffer, offset) to the pass setup (LightPassConstants.h).
#include <cstdint>

#include "Runtime/Cameras/LightProbeSnapshot.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/SphericalHarmonics.h"
#include "Runtime/Foundation/Math/Vector4.h"

struct ActiveLight;
struct ActiveLightList;
struct SharedLightData;

// One ranked light of a renderer: its index in the active light list and its weight.
struct RendererLightPair
{
    int32_t lightIndex;
    float weight;
};

enum LightPassFlags : uint8_t
{
    kLightPassLightmapped = 1 << 0,
    kLightPassVertexLit = 1 << 1,
    kLightPassUseLightProbes = 1 << 2,
    kLightPassNoAdditiveLights = 1 << 3,
    kLightPassNoPerObjectLights = 1 << 4,
};

// What the forward lights read of a renderer.
struct ForwardLightRenderer
{
    uint32_t layer = 0;
    AABB worldBounds = ZeroAABB;
    uint32_t lightProbeUsage = 0;
    bool usesProxyVolume = false;
    int32_t proxyVolumeHandle = -1;
    // Where it lies among the probes of the loop's snapshot (null: no probes), or its one probe.
    const LightProbeSnapshot* probes = nullptr;
    ProbeInterpolation probeData;
    bool singleProbe = false;
    uint16_t lightmapIndex = 0xFFFF;
    uint16_t lightmapIndexDynamic = 0xFFFF;
};

struct ForwardLightPassContext
{
    uint8_t flags = 0;
    int32_t maxPixelLights = 4;
    SphericalHarmonicsL2 ambientSH = {};
};

struct ObjectLightBlock
{
    SphericalHarmonicsL2 sh;
    const ActiveLight* mainLight;
    float mainOcclusion;
    int32_t pixelCount;
    int32_t vertexCount;
    float lastPixelFade;
    float lastVertexFade;

    // Per-pixel lights first, then vertex lights; then one occlusion per light, same order.
    const ActiveLight* const* GetLights() const { return reinterpret_cast<const ActiveLight* const*>(this + 1); }
    const float* GetOcclusions() const { return reinterpret_cast<const float*>(GetLights() + pixelCount + vertexCount); }
};

void BuildObjectLightBlock(dynamic_array<uint8_t>& buffer, const RendererLightPair* lights, int32_t count, const ActiveLightList& activeLights,
    const ForwardLightRenderer& renderer, bool mayHoldOffScreen, const ForwardLightPassContext& context, float occlusionBias);
inline const ObjectLightBlock& GetObjectLightBlock(const dynamic_array<uint8_t>& buffer, size_t offset)
{
    return *reinterpret_cast<const ObjectLightBlock*>(buffer.data() + offset);
}
void AddLightToSH(const AABB& objectBounds, const SharedLightData& light, SphericalHarmonicsL2& sh, float weight);
bool RendererUsesLightProbes(const ForwardLightRenderer& renderer, bool lightProbesAllowed, bool proxyVolumesAllowed);
// The same from the renderer's fields, for callers asking per drawn object.
inline bool RendererUsesLightProbes(uint32_t lightProbeUsage, bool usesProxyVolume, uint16_t lightmapIndex, uint16_t lightmapIndexDynamic,
    bool lightProbesAllowed, bool proxyVolumesAllowed)
{
    const bool probes = (lightProbeUsage != 0 && lightProbesAllowed) || (usesProxyVolume && proxyVolumesAllowed);
    return probes && lightmapIndex >= 0xFFFE && lightmapIndexDynamic >= 0xFFFE;
}
