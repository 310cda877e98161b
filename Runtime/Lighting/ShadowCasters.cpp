// Drawing one pass of a shadow map: the pass's casters ordered by a 64-bit key (one-sided before two-sided,
// then material, node batch, sub-mesh and depth), each drawn with its material's shadow-caster pass.
#include <algorithm>

#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Lighting/LightingShaderState.h"
#include "Runtime/Lighting/Shadows.h"
#include "Runtime/Shaders/ShaderKeywords.h"

namespace
{
enum : int32_t
{
    kKeywordLODFadePercentage = 23,
    kKeywordLODFadeCrossfade = 24,
    kCastShadowsTwoSided = 2,
    kCullOff = 0,
    kCullNotForced = -1,
};

bool TwoSided(const RenderNode& node) { return node.rendererFlags.castShadows == kCastShadowsTwoSided; }
// Renderer kinds 5 to 8 draw without normals: no normal offset for them.
bool WithoutNormals(const RenderNode& node) { return node.rendererFlags.type >= 5 && node.rendererFlags.type <= 8; }
} // namespace

void AddShadowCasterSortKeys(const ShadowCasterRecord& record, int32_t recordIndex, const RenderNodeQueue& queue, const ShadowDrawEntry* entries,
    const Matrix4x4f& cullingWorldToClip, int32_t& count, ShadowSortEntry* out)
{
    const RenderNode& node = queue.GetNode(static_cast<size_t>(record.nodeIndex));
    const bool combined = node.staticBatch.subMeshCount != 0;
    uint64_t depth;
    if (combined)
        depth = node.staticBatch.firstSubMesh;
    else
    {
        const Vector4f c = cullingWorldToClip.MultiplyVector4(Vector4f(record.worldBounds->m_Center.x, record.worldBounds->m_Center.y,
            record.worldBounds->m_Center.z, 1.0f));
        float z = c.w != 0.0f ? c.z / c.w : 0.0f;
        z = z < 0.0f ? 0.0f : (z > 1.0f ? 1.0f : z);
        depth = static_cast<uint64_t>(z * 16383.0f);
    }
    const uint64_t twoSided = TwoSided(node) ? 1ull : 0ull;
    const uint64_t batch = node.sortKey & 0xFFFFu;
    for (int64_t e = record.firstEntry; e < record.endEntry; ++e)
    {
        const ShadowDrawEntry& entry = entries[e];
        const uint64_t material = static_cast<uint64_t>(entry.materialID) & 0x7FFFFFu;
        const uint64_t subMesh = combined ? 0u : (static_cast<uint64_t>(entry.subMeshIndex) & 0xFFu);
        out[count++] = ShadowSortEntry{(twoSided << 63) | (material << 40) | (batch << 24) | (subMesh << 16) | (depth & 0xFFFFu), recordIndex,
            static_cast<int32_t>(e)};
    }
}

int32_t DrawShadowCasters(int32_t passIndex, const ShadowMapJobHeader& header, const ShadowCasterRecord* records, int32_t recordCount,
    const uint8_t* visibility, GfxDevice& device, ShaderPropertySheet& globals, ShaderKeywordSet& keywords)
{
    const RenderMaterialOps* materials = GetRenderMaterialOps();
    if (!materials)
        return 0;
    const Matrix4x4f savedView = device.GetViewMatrix();
    const Matrix4x4f savedWorld = device.GetWorldMatrix();
    dynamic_array<ShadowSortEntry> sorted(kMemTempAlloc);
    const int32_t bit = 1 << passIndex;
    for (int32_t j = 0; j < recordCount; ++j)
    {
        const bool selected = visibility ? (visibility[j] & bit) != 0 : (records[j].passMask & bit) != 0;
        if (!selected)
            continue;
        int32_t count = static_cast<int32_t>(sorted.size());
        sorted.resize_uninitialized(sorted.size() + static_cast<size_t>(records[j].endEntry - records[j].firstEntry));
        AddShadowCasterSortKeys(records[j], j, header.casterQueue, header.drawEntries.data(), header.cull.cullingWorldToClip, count, sorted.data());
    }
    if (sorted.empty())
        return 0;
    std::sort(sorted.begin(), sorted.end(), [](const ShadowSortEntry& a, const ShadowSortEntry& b) { return a.key < b.key; });

    int32_t biasIndex = -1;
    FindBuiltinVector("orvix_LightShadowBias", &biasIndex);
    Vector4f full(0, 0, 0, 0);
    if (biasIndex >= 0)
    {
        const Vector4fPacked& v = device.GetBuiltinVector(biasIndex);
        full = Vector4f(v.x, v.y, v.z, v.w);
    }
    const Vector4f flat(full.x, full.y, 0.0f, full.w);
    bool flatBias = false, twoSided = false;
    int32_t drawn = 0;
    for (const ShadowSortEntry& s : sorted)
    {
        const ShadowDrawEntry& entry = header.drawEntries[static_cast<size_t>(s.entryIndex)];
        const RenderNode& node = header.casterQueue.GetNode(entry.nodeIndex);
        if (!node.drawCallback)
            continue;
        const bool noNormals = WithoutNormals(node);
        if (noNormals != flatBias && biasIndex >= 0)
            SetBuiltinVectorValue(device, biasIndex, noNormals ? flat : full);
        flatBias = noNormals;
        // Nodes carry no level-of-detail fade of their own: neither fade keyword stays on.
        keywords.Disable(kKeywordLODFadePercentage);
        keywords.Disable(kKeywordLODFadeCrossfade);
        if (TwoSided(node) != twoSided)
        {
            twoSided = TwoSided(node);
            device.SetForceCullMode(twoSided ? kCullOff : kCullNotForced);
        }
        device.SetWorldMatrix(node.worldMatrix);
        if (materials->setPass(entry.materialID, entry.passIndex, device, globals))
        {
            node.drawCallback(node, entry.subMeshIndex, device);
            ++drawn;
        }
    }
    if (flatBias && biasIndex >= 0)
        SetBuiltinVectorValue(device, biasIndex, full);
    device.SetForceCullMode(kCullNotForced);
    device.SetViewMatrix(savedView);
    device.SetWorldMatrix(savedWorld);
    return drawn;
}
