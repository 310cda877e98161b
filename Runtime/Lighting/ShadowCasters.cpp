// Drawing one pass of a shadow map: the pass's casters ordered by a 64-bit key (one-sided before two-sided,
// then material, node batch, sub-mesh and depth), batched through the batch renderer with the material's
// shadow-caster pass.
#include <algorithm>
#include <cstring>
#include <span>

#include "Runtime/Cameras/RenderLoops/BatchRenderer.h"
#include "Runtime/Cameras/RenderLoops/PerObjectState.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Cameras/StereoRender.h"
#include "Runtime/Foundation/Containers/ScratchArray.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Lighting/LightingShaderState.h"
#include "Runtime/Lighting/Shadows.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderPass.h"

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

void AddShadowCasterSortKeys(const ShadowCasterRecord& record, int32_t recordIndex, const RenderNode& node, const ShadowDrawEntry* entries,
    const Matrix4x4f& cullingWorldToClip, int32_t& count, ShadowSortEntry* out)
{
    const bool combined = node.staticBatch.subMeshCount != 0;
    uint64_t depth;
    if (combined)
        depth = node.staticBatch.firstSubMesh;
    else
    {
        const Vector4f c = cullingWorldToClip.MultiplyVector4(Vector4f(record.worldBounds->m_Center.x, record.worldBounds->m_Center.y,
            record.worldBounds->m_Center.z, 1.0f));
        float z = c.w != 0.0f ? c.z / c.w : 0.0f;
        // A caster whose bounds project to no number (degenerate or unbounded) sorts nearest.
        z = z > 0.0f ? (z < 1.0f ? z : 1.0f) : 0.0f;
        depth = static_cast<uint64_t>(z * 16383.0f);
    }
    const uint64_t twoSided = TwoSided(node) ? 1ull : 0ull;
    const uint64_t batch = node.sortKey & 0xFFFFu;
    for (int64_t e = record.firstEntry; e < record.endEntry; ++e)
    {
        const ShadowDrawEntry& entry = entries[e];
        const uint64_t material = static_cast<uint64_t>(entry.batchKey) & 0x7FFFFFu;
        const uint64_t subMesh = combined ? 0u : (static_cast<uint64_t>(entry.subMeshIndex) & 0xFFu);
        out[count++] = ShadowSortEntry{(twoSided << 63) | (material << 40) | (batch << 24) | (subMesh << 16) | (depth & 0xFFFFu), recordIndex,
            static_cast<int32_t>(e)};
    }
}

namespace
{
// Runs this short go to insertion sort; ranges longer than this take the ninther as their pivot.
constexpr ptrdiff_t kInsertionSortMaxEntries = 31;
constexpr ptrdiff_t kNintherMinEntries = 65;

void SortThree(ShadowSortEntry& a, ShadowSortEntry& b, ShadowSortEntry& c)
{
    if (b.key < a.key)
        std::swap(a, b);
    if (c.key < b.key)
    {
        std::swap(b, c);
        if (b.key < a.key)
            std::swap(a, b);
    }
}

void InsertionSort(ShadowSortEntry* first, ShadowSortEntry* last)
{
    for (ShadowSortEntry* i = first + 1; i < last; ++i)
    {
        const ShadowSortEntry value = *i;
        ShadowSortEntry* j = i;
        for (; j > first && value.key < j[-1].key; --j)
            *j = j[-1];
        *j = value;
    }
}

void IntroSortEntries(ShadowSortEntry* first, ShadowSortEntry* last, int32_t depth)
{
    const auto less = [](const ShadowSortEntry& a, const ShadowSortEntry& b) { return a.key < b.key; };
    while (last - first > kInsertionSortMaxEntries)
    {
        if (depth-- == 0)
        {
            std::make_heap(first, last, less);
            std::sort_heap(first, last, less);
            return;
        }
        const ptrdiff_t n = last - first;
        ShadowSortEntry* mid = first + (n - 1) / 2;
        if (n >= kNintherMinEntries)
        {
            const ptrdiff_t step = n / 8;
            SortThree(first[0], first[step], first[2 * step]);
            SortThree(mid[-step], mid[0], mid[step]);
            SortThree(last[-1 - 2 * step], last[-1 - step], last[-1]);
            SortThree(first[step], mid[0], last[-1 - step]);
        }
        else
            SortThree(first[0], mid[0], last[-1]);
        // Both halves keep at least one entry: the pivot value sits inside the range, never at its end.
        const uint64_t pivot = mid->key;
        ShadowSortEntry* i = first - 1;
        ShadowSortEntry* j = last;
        for (;;)
        {
            do
                ++i;
            while (i->key < pivot);
            do
                --j;
            while (pivot < j->key);
            if (i >= j)
                break;
            std::swap(*i, *j);
        }
        // The shorter half recurses, the longer one loops: the stack stays logarithmic.
        ShadowSortEntry* split = j + 1;
        if (split - first < last - split)
        {
            IntroSortEntries(first, split, depth);
            first = split;
        }
        else
        {
            IntroSortEntries(split, last, depth);
            last = split;
        }
    }
    InsertionSort(first, last);
}
} // namespace

void SortShadowEntries(ShadowSortEntry* entries, int32_t count)
{
    if (count < 2)
        return;
    int32_t depth = 0;
    for (int32_t n = count; n > 1; n >>= 1)
        depth += 2;
    IntroSortEntries(entries, entries + count, depth);
}

bool PropertyBlockMatchesBatch(const ShaderPropertySheet& batch, const ShaderPropertySheet& block)
{
    // Textures and buffers bind per draw: only values the batch already draws with can be shared.
    if (block.GetGroupStart(kShaderPropTexture) != block.GetCount())
        return false;
    for (int32_t i = 0; i < block.GetCount(); ++i)
    {
        const int32_t kind = block.GetKind(i);
        const int32_t j = batch.Find(block.GetName(i), kind);
        if (j < 0 || batch.GetElementCount(j) != block.GetElementCount(i) ||
            ((batch.GetDescriptor(j) ^ block.GetDescriptor(i)) & kSheetColorFlag) != 0)
            return false;
        const size_t bytes = static_cast<size_t>(GetShaderPropertyElementSize(kind)) * static_cast<size_t>(block.GetElementCount(i));
        if (memcmp(batch.GetValueData(j), block.GetValueData(i), bytes) != 0)
            return false;
    }
    return true;
}

int32_t CanAddToBatch(ShadowBatchState& batch, const RenderNode& node, uint32_t nodeFlags)
{
    if ((batch.state & 1u) && ((nodeFlags >> 1) & 3u) != ((batch.state >> 2) & 3u))
        return kShadowBreakFade;
    if (node.propertySheet == batch.sheet)
        return 0;
    if (batch.sheet == nullptr)
        return kShadowBreakNoBatchValues;
    const uint32_t hash = node.propertySheet ? node.propertySheet->GetHash() : 0u;
    if (batch.hasCachedHash && hash == batch.cachedHash)
        return (batch.state & 16u) ? 0 : kShadowBreakValues;
    const bool wasCompatible = (batch.state & 16u) != 0;
    batch.cachedHash = hash;
    batch.hasCachedHash = true;
    const bool compatible = hash == 0 || PropertyBlockMatchesBatch(*batch.sheet, *node.propertySheet);
    batch.state = compatible ? (batch.state | 16u) : (batch.state & ~16u);
    return wasCompatible && compatible ? 0 : kShadowBreakValues;
}

int32_t ShadowEntryBreakReason(uint64_t previousHigh, uint64_t high, bool sameFadeAndNormals, ShadowBatchState& batch, const RenderNode& node)
{
    if (high != previousHigh)
        return ((high ^ previousHigh) >> 23) != 0 ? kShadowBreakTwoSided : kShadowBreakMaterial;
    if (!sameFadeAndNormals)
        return kShadowBreakFade;
    return CanAddToBatch(batch, node, static_cast<uint32_t>(node.batchingFlags));
}

namespace
{
// A new batch starts with the node's values as its own: nodes that share them join it.
void StartShadowBatch(ShadowBatchState& batch, const RenderNode& node)
{
    batch.sheet = node.propertySheet;
    batch.state = 16u;
    batch.hasCachedHash = false;
}
} // namespace

int32_t DrawShadowCasters(int32_t passIndex, const ShadowMapJobHeader& header, const ShadowCasterRecord* records, int32_t recordCount,
    const uint8_t* visibility, GfxDevice& device, ShaderPropertySheet& globals, ShaderKeywordSet& keywords, bool batching)
{
    const RenderMaterialOps* materials = GetRenderMaterialOps();
    if (!materials)
        return 0;
    const Matrix4x4f savedView = device.GetViewMatrix();
    const Matrix4x4f savedWorld = device.GetWorldMatrix();
    const int32_t bit = 1 << passIndex;
    auto selected = [&](int32_t j) { return visibility ? (visibility[j] & bit) != 0 : (records[j].passMask & bit) != 0; };
    size_t total = 0;
    for (int32_t j = 0; j < recordCount; ++j)
        if (selected(j))
            total += static_cast<size_t>(records[j].endEntry - records[j].firstEntry);
    // A pass of a few casters sorts on the stack; only larger ones take temporary memory.
    ScratchArray<ShadowSortEntry, kShadowSortStackBytes / sizeof(ShadowSortEntry)> scratch;
    ShadowSortEntry* entries = scratch.Take(total, total * sizeof(ShadowSortEntry) <= kShadowSortStackBytes);
    int32_t count = 0;
    for (int32_t j = 0; j < recordCount; ++j)
        if (selected(j))
            AddShadowCasterSortKeys(records[j], j, header.casterQueue.GetNode(static_cast<size_t>(records[j].nodeIndex)), header.drawEntries.data(),
                header.cull.cullingWorldToClip, count, entries);
    SortShadowEntries(entries, count);
    const std::span<ShadowSortEntry> sorted(entries, static_cast<size_t>(count));
    device.GetFrameStats().shadowCasters += static_cast<uint32_t>(sorted.size());
    if (sorted.empty())
        return 0;

    int32_t biasIndex = -1;
    FindBuiltinVector("orvix_LightShadowBias", &biasIndex);
    Vector4f full(0, 0, 0, 0);
    if (biasIndex >= 0)
    {
        const Vector4fPacked& v = device.GetBuiltinVector(biasIndex);
        full = Vector4f(v.x, v.y, v.z, v.w);
    }
    const Vector4f flat(full.x, full.y, 0.0f, full.w);
    // The casters draw in the pass's context as a copy of their own: the keywords they switch come back as
    // they were. A shadow map has one view, so the camera's stereo variants are off while they draw.
    const int32_t ownKeywords[4] = {GetSinglePassStereoKeyword(2), GetSinglePassStereoKeyword(3), kKeywordLODFadePercentage, kKeywordLODFadeCrossfade};
    bool wasOn[4];
    for (int32_t k = 0; k < 4; ++k)
        wasOn[k] = keywords.IsEnabled(ownKeywords[k]);
    for (int32_t k = 0; k < 2; ++k)
        keywords.Disable(ownKeywords[k]);
    // Casters that share their key's upper part (sidedness and material), their fade and their normals
    // state draw as one batch with one pass.
    BatchRenderer batches(header.casterQueue, device, batching, false, GetDefaultPassContext().jobified);
    LODFadeState fade;
    LODFadeStateInit(fade, batches);
    ShadowBatchState batch;
    bool flatBias = false, twoSided = false, first = true;
    int32_t fadeSign = 0;
    uint64_t high = 0;
    int32_t drawn = 0;
    for (const ShadowSortEntry& s : sorted)
    {
        const ShadowDrawEntry& entry = header.drawEntries[static_cast<size_t>(s.entryIndex)];
        const RenderNode& node = header.casterQueue.GetNode(entry.nodeIndex);
        if (!node.drawCallback)
            continue;
        const bool noNormals = WithoutNormals(node);
        SetLODFade(fade, node.lodFade);
        const int32_t sign = node.lodFade < 0.0f ? -1 : (node.lodFade > 0.0f ? 1 : 0);
        const uint64_t entryHigh = s.key >> 40;
        const int32_t reason = first ? kShadowBreakMaterial : ShadowEntryBreakReason(high, entryHigh, sign == fadeSign && noNormals == flatBias, batch, node);
        if (reason == 0)
        {
            // Under a pass that could not be applied the batch draws nothing: its casters do not try it again.
            if (batches.HasValidPass())
            {
                batches.Add(entry.nodeIndex, static_cast<uint32_t>(entry.subMeshIndex));
                ++drawn;
            }
            continue;
        }
        batches.Flush(reason);
        if ((first || noNormals != flatBias) && biasIndex >= 0)
            SetBuiltinVectorValue(device, biasIndex, noNormals ? flat : full);
        flatBias = noNormals;
        fadeSign = sign;
        high = entryHigh;
        keywords.Disable(kKeywordLODFadePercentage);
        keywords.Disable(kKeywordLODFadeCrossfade);
        if (sign < 0)
            keywords.Enable(kKeywordLODFadePercentage);
        else if (sign > 0)
            keywords.Enable(kKeywordLODFadeCrossfade);
        if (first || TwoSided(node) != twoSided)
        {
            twoSided = TwoSided(node);
            device.SetForceCullMode(twoSided ? kCullOff : kCullNotForced);
        }
        first = false;
        StartShadowBatch(batch, node);
        const bool began =
            entry.shader ? batches.BeginShaderPass(entry.materialID, entry.shader, entry.subShader, entry.passIndex, globals, !batching, node.batchingFlags)
                         : batches.BeginPass(entry.materialID, entry.passIndex, globals, !batching, node.batchingFlags);
        if (began)
        {
            batches.Add(entry.nodeIndex, static_cast<uint32_t>(entry.subMeshIndex));
            ++drawn;
        }
    }
    batches.Flush();
    // The next pass reads its full bias from the device.
    if (flatBias && biasIndex >= 0)
        SetBuiltinVectorValue(device, biasIndex, full);
    device.SetViewMatrix(savedView);
    device.SetWorldMatrix(savedWorld);
    device.SetForceCullMode(kCullNotForced);
    for (int32_t k = 0; k < 4; ++k)
    {
        if (wasOn[k])
            keywords.Enable(ownKeywords[k]);
        else
            keywords.Disable(ownKeywords[k]);
    }
    // Whatever the context came in with, what draws in it after the pass does not take the instancing variant.
    keywords.Disable(kKeywordInstancingOn);
    return drawn;
}
