/*
 * Turns a renderer's ranked light list into one variable-length block appended to a shared byte
 * buffer: a header, the light pointers, then one occlusion float per light. BuildObjectLightBlock
 * picks the main light, splits the rest into pixel, vertex and SH groups, computes the fades at
 * the group boundaries, and grows the buffer for the lights once the counts are final. Vertex-lit
 * passes take a shorter path that returns early. The stored pointers refer into the active light
 * list, so that list must stay in place while the blocks are read.
 */
#include "Runtime/Lighting/ForwardLights.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Lighting/LightManager.h"

namespace
{
static_assert(sizeof(ObjectLightBlock) % alignof(void*) == 0, "the light pointers follow the header directly");

// The block sits in a growing buffer: every access goes through its offset.
struct BlockWriter
{
    dynamic_array<uint8_t>& buffer;
    size_t offset;

    // References from Block, Lights and Occlusions point into the buffer's storage and go stale
    // when Grow reallocates, so fetch them again after each Grow.
    ObjectLightBlock& Block() { return *reinterpret_cast<ObjectLightBlock*>(buffer.data() + offset); }
    const ActiveLight** Lights() { return reinterpret_cast<const ActiveLight**>(buffer.data() + offset + sizeof(ObjectLightBlock)); }
    float* Occlusions()
    {
        // Both counts must be in the header before this is called, as they locate the floats: 3
        // pixel and 2 vertex lights put them five pointers after Lights().
        ObjectLightBlock& b = Block();
        return reinterpret_cast<float*>(Lights() + b.pixelCount + b.vertexCount);
    }
    void Grow(size_t bytes)
    {
        // The loop appends every renderer's block to this one buffer: doubling keeps that to a few allocations.
        const size_t n = buffer.size() + bytes;
        if (n > buffer.capacity())
            buffer.reserve(std::max(n, buffer.capacity() * 2));
        // The new bytes are left unset, so the caller has to write each header field, pointer and
        // occlusion itself.
        buffer.resize_uninitialized(n);
    }
};

float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

float LightOcclusion(const ActiveLight* light, const ForwardLightRenderer& renderer, float bias)
{
    // The block's mainLight may be null, and an absent light counts as unoccluded.
    if (!light)
        return 1.0f;
    const int32_t k = light->probeOcclusionLightIndex;
    // Without probes, a light with index -1 or a proxy-volume renderer stays at 1. Other lights
    // get 1 + bias: a bias of -0.25 gives 0.75, a positive one is clamped back to 1.
    if (!renderer.probes)
        return k == -1 || renderer.usesProxyVolume ? 1.0f : Clamp01(1.0f + bias);
    // This case returns the probe's value without bias or clamp, and it comes before the -1 test,
    // so k can be -1 in this call.
    if (renderer.usesProxyVolume)
        return ProbeOcclusionOfProbe(*renderer.probes, renderer.probeData.tetrahedron, k);
    if (k == -1)
        return 1.0f;
    // A renderer on one probe has no cell: its record names the probe, whose value stands for the cell's
    // weighted sum, and the distance shadow-mask fade applies to it as to any other.
    const float baked = renderer.singleProbe ? ProbeOcclusionOfProbe(*renderer.probes, renderer.probeData.tetrahedron, k)
                                             : ProbeOcclusionForLight(*renderer.probes, renderer.probeData, k);
    return Clamp01(baked + bias);
}

// Reads mainLight and the light pointers back from the block, so the header and the pointers must
// be written first. count has to be pixelCount + vertexCount for each float to be filled.
void ComputeLightOcclusions(BlockWriter& w, int32_t count, const ForwardLightRenderer& renderer, float bias)
{
    ObjectLightBlock& b = w.Block();
    b.mainOcclusion = LightOcclusion(b.mainLight, renderer, bias);
    const ActiveLight** lights = w.Lights();
    float* occlusions = w.Occlusions();
    for (int32_t j = 0; j < count; ++j)
        occlusions[j] = LightOcclusion(lights[j], renderer, bias);
}
} // namespace

void AddLightToSH(const AABB& bounds, const SharedLightData& light, SphericalHarmonicsL2& sh, float weight)
{
    Vector3f direction;
    ColorRGBA color = light.m_LinearColor;
    // SH wants the direction towards the light, hence the negated Z axis. A directional light has
    // no distance falloff.
    if (light.m_Type == kLightDirectional)
        direction = -light.m_LightToWorld.GetAxisZ();
    else
    {
        const Vector3f d = light.m_LightToWorld.GetPosition() - bounds.m_Center;
        const float d2 = SqrMagnitude(d);
        // A light at the centre of the bounds has no direction; the zero vector avoids dividing by
        // zero.
        direction = d2 > 1e-30f ? d / std::sqrt(d2) : Vector3f(0, 0, 0);
        const float r = light.m_Type == kLightArea ? light.m_AreaSize.x : light.m_Range;
        const float r2 = r * r;
        const float e2 = SqrMagnitude(bounds.m_Extent);
        // The larger of squared distance and squared extent drives the falloff, so a big renderer
        // around the light isn't treated as being at distance zero. With range 10 and a small
        // renderer, distance 2 gives 1 / (1 + 0.25 * 4) = 0.5 and distance 10 gives 1 / 26.
        float a = 1.0f / (1.0f + (25.0f / r2) * std::max(d2, e2));
        // Renderers larger than the light's reach are dimmed further: extent length 20 with range
        // 10 scales by 100 / 400 = 0.25.
        if (e2 > r2)
            a *= r2 / e2;
        color = ColorRGBA(color.r * a, color.g * a, color.b * a, color.a * a);
    }
    SHAddDirectionalLight(sh, direction, ColorRGBA(color.r * weight, color.g * weight, color.b * weight, color.a * weight));
}

bool RendererUsesLightProbes(const ForwardLightRenderer& renderer, bool lightProbesAllowed, bool proxyVolumesAllowed)
{
    return RendererUsesLightProbes(renderer.lightProbeUsage, renderer.usesProxyVolume, renderer.lightmapIndex, renderer.lightmapIndexDynamic,
        lightProbesAllowed, proxyVolumesAllowed);
}

// The fades compare neighbouring weights, so input has to be ordered by falling weight.
void BuildObjectLightBlock(dynamic_array<uint8_t>& buffer, const RendererLightPair* input, int32_t inputCount, const ActiveLightList& activeLights,
    const ForwardLightRenderer& renderer, bool mayHoldOffScreen, const ForwardLightPassContext& context, float occlusionBias)
{
    const uint8_t flags = context.flags;
    const ActiveLight* records = activeLights.lights.data();

    // 1. Off-screen lights only reach vertex-lit passes.
    dynamic_array<RendererLightPair> filtered(kMemTempAlloc);
    // list aliases either the caller's array or filtered, so filtered has to live until the
    // function ends.
    const RendererLightPair* list = input;
    int32_t n = inputCount;
    if (mayHoldOffScreen && (flags & kLightPassVertexLit) == 0)
    {
        for (int32_t i = 0; i < inputCount; ++i)
            if (!records[input[i].lightIndex].offScreen)
                filtered.push_back(input[i]);
        // Positions used later, such as cut, index this shortened list, so the fades compare only
        // lights that are still in play.
        list = filtered.data();
        n = static_cast<int32_t>(filtered.size());
    }

    // 2. Header.
    BlockWriter w{buffer, buffer.size()};
    w.Grow(sizeof(ObjectLightBlock));
    {
        ObjectLightBlock& b = w.Block();
        // These values already describe an empty block. The vertex-lit branch relies on them for
        // its null main light, zero pixelCount and neutral fades.
        b.mainLight = nullptr;
        b.pixelCount = b.vertexCount = 0;
        b.mainOcclusion = b.lastPixelFade = b.lastVertexFade = 1.0f;
    }

    // 3. Vertex-lit passes: up to eight lights, in list order.
    if (flags & kLightPassVertexLit)
    {
        const int32_t v = std::min(n, 8);
        w.Grow(static_cast<size_t>(v) * (sizeof(void*) + sizeof(float)));
        ObjectLightBlock& b = w.Block();
        SHClear(b.sh);
        b.vertexCount = v;
        for (int32_t i = 0; i < v; ++i)
            w.Lights()[i] = &records[list[i].lightIndex];
        if (flags & kLightPassUseLightProbes)
            ComputeLightOcclusions(w, v, renderer, occlusionBias);
        else
            std::fill(w.Occlusions(), w.Occlusions() + v, 1.0f);
        return;
    }

    // 4. Main light from the list.
    const uint32_t layerBit = 1u << renderer.layer;
    const ActiveLight* main = nullptr;
    // Entry 0 of the active list is the main light when hasMainLight is set. It is passed over if
    // its mask excludes the renderer's layer or it has a cookie, and the split may then promote
    // another directional light.
    if (activeLights.hasMainLight && !activeLights.lights.empty() && (records[0].cullingMask & layerBit) != 0 && !records[0].hasCookie)
        main = &records[0];

    // 5. SH start.
    SphericalHarmonicsL2 sh;
    // With probes in use the sum starts at zero, because the probe's own SH is added in step 8;
    // otherwise the pass's ambient is the base.
    if (flags & kLightPassUseLightProbes)
        SHClear(sh);
    else
        sh = context.ambientSH;

    // 6. Split into pixel, vertex and SH lights (gathered here, written once the counts are known).
    const ActiveLight* pixel[64];
    // Four is the limit; the fifth slot takes the overflow when step 7 shifts a full array back by
    // one.
    const ActiveLight* vertex[5];
    int32_t pixelCount = 0, vertexCount = 0, cut = -1;
    // Important lights ignore maxPixelLights, so the pixel group can outgrow its 64 fixed slots.
    dynamic_array<const ActiveLight*> morePixel(kMemTempAlloc);
    if ((flags & kLightPassNoPerObjectLights) == 0)
    {
        for (int32_t i = 0; i < n; ++i)
        {
            const int32_t k = list[i].lightIndex;
            const ActiveLight& L = records[k];
            if (k == 0 && main)
                continue;
            if (!main && L.renderMode != kLightRenderModeNotImportant && L.type == kLightDirectional && !L.hasCookie)
            {
                main = &L;
                continue;
            }
            const bool important = L.renderMode == kLightRenderModeImportant;
            // Important lights always get in, the others only while there is room. With a maximum
            // of 2 and the order auto, important, auto, the third light goes on to the vertex or
            // SH group.
            if ((flags & kLightPassNoAdditiveLights) == 0 &&
                (important || (L.renderMode != kLightRenderModeNotImportant && pixelCount < context.maxPixelLights)))
            {
                if (pixelCount < 64)
                    pixel[pixelCount] = &L;
                else
                    morePixel.push_back(&L);
                ++pixelCount;
                // Remembers the list position of the non-important light that took the last
                // regular slot. If an important light took it, cut stays -1 and no pixel fade is
                // computed.
                if (pixelCount == context.maxPixelLights && !important)
                    cut = i;
            }
            else if ((flags & kLightPassLightmapped) == 0)
            {
                if (L.type == kLightDirectional || vertexCount >= 4)
                    AddLightToSH(renderer.worldBounds, *L.lightData, sh, 1.0f);
                else
                    vertex[vertexCount++] = &L;
            }
        }
    }

    // 7. Fades at the pixel and vertex cut-offs.
    float pixelFade = 1.0f, vertexFade = 1.0f;
    auto importance = [&](int32_t j) { return list[j].weight; };
    // Places a light's weight between its neighbours': weights 10, 4, 2 give (4 - 2) / 8.001,
    // about 0.25. The 0.001 keeps the division defined when the neighbours are equal. Position j
    // needs a neighbour on both sides.
    auto fadeAt = [&](int32_t j) { return (importance(j) - importance(j + 1)) / (importance(j - 1) - importance(j + 1) + 0.001f); };
    bool duplicatedIntoFull = false;
    const int32_t splitVertexCount = vertexCount;
    if ((flags & kLightPassNoPerObjectLights) == 0)
    {
        if (cut > 0 && cut < n - 1 && importance(cut - 1) - importance(cut + 1) < 1000.0f)
        {
            pixelFade = Clamp01(fadeAt(cut));
            if ((flags & kLightPassLightmapped) == 0)
            {
                const ActiveLight& c = records[list[cut].lightIndex];
                // A directional light at the cut hands its missing share to SH: a pixelFade of
                // 0.25 puts 0.75 of it there.
                if (c.type == kLightDirectional)
                    AddLightToSH(renderer.worldBounds, *c.lightData, sh, 1.0f - pixelFade);
                else
                {
                    // Inserting into a full group pushes the fourth vertex light out, so the last
                    // one kept sits one list position earlier. With 2 pixel and 4 vertex lights
                    // listed back to back, last becomes 2 + 4 - 2 = 4 instead of 5.
                    duplicatedIntoFull = vertexCount == 4;
                    // Runs from the back so that each pointer is copied before its slot is
                    // overwritten.
                    for (int32_t j = std::min(vertexCount, 4); j > 0; --j)
                        vertex[j] = vertex[j - 1];
                    vertex[0] = &c;
                    vertexCount = std::min(vertexCount + 1, 4);
                }
            }
        }
        // Positions in the working list, counted with the split's own vertex count.
        const int32_t last = pixelCount + splitVertexCount - (duplicatedIntoFull ? 2 : 1);
        if (vertexCount >= 1 && last > 0 && last < n - 1 && importance(last - 1) - importance(last + 1) < 1000.0f)
            vertexFade = Clamp01(fadeAt(last));
    }

    // 8. Lights, occlusions and probe SH.
    w.Grow(static_cast<size_t>(pixelCount + vertexCount) * (sizeof(void*) + sizeof(float)));
    // Nothing grows the buffer after this point, so b and out stay valid to the end.
    ObjectLightBlock& b = w.Block();
    b.mainLight = main;
    b.pixelCount = pixelCount;
    b.vertexCount = vertexCount;
    b.lastPixelFade = pixelFade;
    b.lastVertexFade = vertexFade;
    const ActiveLight** out = w.Lights();
    for (int32_t i = 0; i < pixelCount; ++i)
        out[i] = i < 64 ? pixel[i] : morePixel[static_cast<size_t>(i - 64)];
    for (int32_t i = 0; i < vertexCount; ++i)
        out[pixelCount + i] = vertex[i];
    if (flags & kLightPassUseLightProbes)
    {
        // With another usage value or no probes, the SH holds only the lights folded in above.
        if ((renderer.lightProbeUsage == 1 || renderer.lightProbeUsage == 2) && renderer.probes)
        {
            SphericalHarmonicsL2 probe;
            if (renderer.singleProbe)
                GetProbeSH(*renderer.probes, renderer.probeData.tetrahedron, probe);
            else
                InterpolateProbeSH(*renderer.probes, renderer.probeData, probe);
            SHAdd(sh, probe);
        }
        b.sh = sh;
        ComputeLightOcclusions(w, pixelCount + vertexCount, renderer, occlusionBias);
    }
    else
    {
        b.sh = sh;
        std::fill(w.Occlusions(), w.Occlusions() + pixelCount + vertexCount, 1.0f);
    }
}
