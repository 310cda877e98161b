#include "Runtime/Cameras/RenderLoops/ForwardShaderRenderLoop.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CameraRendering.h"
#include "Runtime/Cameras/CameraStack.h"
#include "Runtime/Cameras/CullingResults.h"
#include "Runtime/Cameras/DrawUtilities.h"
#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/Cameras/RenderLoops/BatchRenderer.h"
#include "Runtime/Cameras/RenderLoops/DepthReplacementPasses.h"
#include "Runtime/Cameras/RenderLoops/PerObjectState.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopCommon.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopContext.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Meshes/BaseRenderer.h"
#include "Runtime/Objects/Managers/BuildSettings.h"
#include "Runtime/Shaders/GrabPass.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Shaders/ShaderTags.h"

namespace
{
enum TransparencySortMode : int32_t
{
    kSortDefault = 0,
    kSortPerspective = 1,
    kSortOrthographic = 2,
    kSortCustomAxis = 3,
};

float ViewSpaceZ(const Matrix4x4f& v, const Vector3f& p) { return v.Get(2, 0) * p.x + v.Get(2, 1) * p.y + v.Get(2, 2) * p.z + v.Get(2, 3); }

// Larger is nearer: minus the squared distance, the view-space z, or minus the distance along the axis,
// each moved back by the node's sort offset (a perspective offset lengthens the distance itself).
float SortDistance(const TransparencySort& sort, const Vector3f& centre, float offset)
{
    if (sort.mode == kSortOrthographic)
        return ViewSpaceZ(sort.view, centre) - offset;
    if (sort.mode == kSortCustomAxis)
        return -(Dot(centre, sort.axis) + offset);
    const float q = SqrMagnitude(centre - sort.position);
    if (offset == 0.0f)
        return -q;
    const float d = std::sqrt(q) + offset;
    return -(d * d * (d < 0.0f ? -1.0f : 1.0f));
}
} // namespace

namespace
{
// The list builder's own copy of the exported key helper below, inlined into its per-entry loop.
__attribute__((always_inline)) inline void SetEntryKeys(RenderObjectEntry& entry, const RenderNode& node)
{
    const SharedMaterialData* data = entry.materialSlot < node.materialCount ? node.materials[entry.materialSlot].sharedData : nullptr;
    const uint32_t material = data ? data->stateKey & 0xFFF00000u : 0u;
    const bool instanced = data && (data->flags & kSharedMaterialInstancing) != 0;
    entry.batchKey = material | (instanced ? 0u : node.propertySheetWords[0] & 0xFFFFFu);
    entry.geometryOrderKey = node.customValue << 16 | entry.subsetIndex;
    entry.groupWord = node.groupKey;
}

// Appends to a list through a cursor kept in registers, the list's size written back when its room runs
// out and at the end: the list still grows exactly as its own append grows it.
struct EntryCursor
{
    dynamic_array<RenderObjectEntry>& list;
    RenderObjectEntry* next;
    RenderObjectEntry* end;

    explicit EntryCursor(dynamic_array<RenderObjectEntry>& l) : list(l) { Reload(); }
    void Reload()
    {
        next = list.data() + list.size();
        // Storage the list does not own is copied at every append, so each one takes the list's own path.
        end = list.owns_data() ? list.data() + list.capacity() : next;
    }
    void Commit() { list.resize_uninitialized(static_cast<size_t>(next - list.data())); }
    RenderObjectEntry* Append()
    {
        if (__builtin_expect(next != end, 1))
            return next++;
        Commit();
        RenderObjectEntry* appended = RenderObjectEntryListAppend(list);
        Reload();
        return appended;
    }
};
} // namespace


TransparencySort CameraTransparencySort(Camera& camera)
{
    TransparencySort sort;
    sort.view = camera.GetWorldToCameraMatrix();
    // Distances are measured from where the camera object stands, also under a view matrix of a script's.
    sort.position = camera.GetPosition();
    sort.mode = GraphicsSettingsExists() ? GetGraphicsSettings().m_TransparencySortMode : kSortDefault;
    sort.axis = GraphicsSettingsExists() ? GetGraphicsSettings().m_TransparencySortAxis : Vector3f(0, 0, 1);
    if (sort.mode < kSortPerspective || sort.mode > kSortCustomAxis)
        sort.mode = camera.GetOrthographic() ? kSortOrthographic : kSortPerspective;
    return sort;
}

void BuildRenderObjectEntries(const TransparencySort& sort, CullingResults& results, dynamic_array<RenderObjectEntry>& opaque,
    dynamic_array<RenderObjectEntry>& transparent)
{
    const RenderMaterialOps* materials = GetRenderMaterialOps();
    if (!materials)
        return;
    const RenderNodeQueue& queue = results.GetQueue();
    const dynamic_array<SortingGroupRecord>* groups = results.sharedRenderData ? &results.sharedRenderData->sortingGroups : nullptr;
    ReplacementRecord replacement;
    replacement.shader = results.replacementShader;
    replacement.tagName = results.replacementTag;
    const RenderReplacementOps* replacementOps = replacement.shader ? GetRenderReplacementOps() : nullptr;
    if (replacement.shader && !replacementOps)
        return;
    // Nothing is reserved ahead: each list grows as its entries are appended, doubling from one.
    // Nodes share few materials, often interleaved: the queues met so far are kept by id (id 0 is never
    // looked up).
    constexpr uint32_t kQueueCacheSlots = 16;
    int32_t cachedMaterials[kQueueCacheSlots] = {}, cachedQueues[kQueueCacheSlots];
    EntryCursor opaqueCursor(opaque), transparentCursor(transparent);
    for (size_t i = 0; i < queue.GetNodeCount(); ++i)
    {
        const RenderNode& node = queue.GetNode(i);
        // Shadows-only renderers cast into shadow maps and draw nothing in the picture.
        if (node.rendererFlags.castShadows == 3)
            continue;
        // A node of a sorting group sorts where and as its group does.
        Vector3f centre = node.worldBounds.m_Center;
        uint32_t sortingKey = node.sortKey;
        const uint32_t group = node.groupKey >> kSortGroupIndexShift;
        if (group != kSortGroupNone && groups && group < groups->size())
        {
            centre = (*groups)[group].centre;
            sortingKey = (*groups)[group].sortKey;
        }
        const float distance = SortDistance(sort, centre, node.sortOffset);
        const float viewDepth = -ViewSpaceZ(sort.view, centre);
        for (uint32_t slot = 0; slot < node.materialCount; ++slot)
        {
            const RenderNodeMaterial& m = queue.GetMaterial(node, slot);
            if (m.materialID == 0)
                continue;
            int32_t subShader = -1;
            int32_t renderQueue;
            if (replacement.shader)
            {
                // A material without a matching sub-shader is not drawn by a replacement render.
                subShader = ChooseReplacementSubShader(m.materialID, replacement);
                if (subShader < 0)
                    continue;
                renderQueue = m.customRenderQueue >= 0 ? m.customRenderQueue
                                                       : replacementOps->getReplacementQueue(m.materialID, replacement.shader, subShader);
            }
            else if (m.customRenderQueue >= 0)
            {
                // The queue the slot was prepared with, as the depth and lighting passes see it.
                renderQueue = m.customRenderQueue;
            }
            else
            {
                const uint32_t cacheSlot = static_cast<uint32_t>(m.materialID) % kQueueCacheSlots;
                if (cachedMaterials[cacheSlot] != m.materialID)
                {
                    cachedQueues[cacheSlot] = materials->getRenderQueue(m.materialID);
                    cachedMaterials[cacheSlot] = m.materialID;
                }
                renderQueue = cachedQueues[cacheSlot];
            }
            if (renderQueue < 0)
                continue;
            // Filled in place: entries are many and plain.
            RenderObjectEntry* appended = renderQueue <= kRenderQueueOpaqueLast ? opaqueCursor.Append() : transparentCursor.Append();
            if (appended == nullptr)
                continue;
            RenderObjectEntry& entry = *appended;
            entry.shader = replacement.shader ? replacement.shader : m.sharedData ? m.sharedData->shader : nullptr;
            entry.nodeIndex = static_cast<uint32_t>(i);
            entry.renderQueue = static_cast<int16_t>(renderQueue);
            entry.subsetIndex = static_cast<uint16_t>(m.subMeshIndex);
            entry.subShaderIndex = static_cast<int16_t>(subShader);
            entry.materialSlot = static_cast<uint16_t>(slot);
            entry.sortDistance = distance;
            entry.viewDepth = viewDepth;
            entry.sortingKey = sortingKey;
            entry.materialID = m.materialID;
            SetEntryKeys(entry, node);
        }
    }
    opaqueCursor.Commit();
    transparentCursor.Commit();
}

namespace
{
// Larger distances order later; zeros of either sign are one value, as they compare equal.
uint32_t OrderedBits(float value)
{
    if (value == 0.0f)
        value = 0.0f;
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
}

// Queues or materials beyond this many in one list sort by comparing the entries themselves.
constexpr size_t kMaxRanked = 64;

uint32_t BitsFor(uint64_t values)
{
    uint32_t bits = 0;
    while (bits < 64 && (uint64_t(1) << bits) < values)
        ++bits;
    return bits;
}

// The distinct values in first-seen order; false once there are more than kMaxRanked.
struct RankTable
{
    int32_t values[kMaxRanked];
    uint32_t ranks[kMaxRanked];
    size_t count = 0;
    size_t last = 0;

    bool Slot(int32_t value, uint32_t& slot)
    {
        if (count == 0 || values[last] != value)
        {
            last = 0;
            while (last < count && values[last] != value)
                ++last;
            if (last == count)
            {
                if (count == kMaxRanked)
                    return false;
                values[count++] = value;
            }
        }
        slot = static_cast<uint32_t>(last);
        return true;
    }
    // Slots become ranks in value order.
    void Rank()
    {
        uint32_t order[kMaxRanked];
        for (uint32_t m = 0; m < count; ++m)
            order[m] = m;
        std::sort(order, order + count, [&](uint32_t a, uint32_t b) { return values[a] < values[b]; });
        for (uint32_t r = 0; r < count; ++r)
            ranks[order[r]] = r;
    }
};

// The order of the entries by comparing them; ties keep their places.
void OrderByComparison(const RenderObjectEntry* entries, size_t count, bool opaque, uint32_t* order)
{
    for (size_t i = 0; i < count; ++i)
        order[i] = static_cast<uint32_t>(i);
    std::sort(order, order + count, [entries, opaque](uint32_t ia, uint32_t ib) {
        const RenderObjectEntry& a = entries[ia];
        const RenderObjectEntry& b = entries[ib];
        if (a.sortingKey != b.sortingKey)
            return a.sortingKey < b.sortingKey;
        if (a.renderQueue != b.renderQueue)
            return a.renderQueue < b.renderQueue;
        if (opaque)
        {
            if (a.materialID != b.materialID)
                return a.materialID < b.materialID;
            if (a.sortDistance != b.sortDistance)
                return a.sortDistance > b.sortDistance;
        }
        else if (a.sortDistance != b.sortDistance)
            return a.sortDistance < b.sortDistance;
        if (a.nodeIndex != b.nodeIndex)
            return a.nodeIndex < b.nodeIndex;
        if (a.materialSlot != b.materialSlot)
            return a.materialSlot < b.materialSlot;
        return ia < ib;
    });
}
} // namespace

namespace
{
// Below this many entries one comparison sort of the packed keys costs less than the byte passes.
constexpr size_t kRadixMinCount = 1024;

// Keys of the form (queue, material, distance, place), place in the low placeBits bits; keys holds room for
// twice count. Returns where the ordered keys are (keys or its second half).
const uint64_t* SortKeys(uint64_t* keys, size_t count, uint32_t placeBits, uint32_t keyBits)
{
    uint64_t* from = keys;
    uint64_t* to = keys + count;
    if (count < kRadixMinCount)
    {
        // Few queue and material values: the keys go to their run by those first, and each run is sorted
        // on its own.
        const uint32_t groupShift = placeBits + 32;
        const uint32_t groupBits = keyBits - 32;
        if (groupBits == 0 || groupBits > 8)
        {
            std::sort(from, from + count);
            return from;
        }
        uint32_t starts[257] = {};
        for (size_t i = 0; i < count; ++i)
            ++starts[(from[i] >> groupShift) + 1];
        const uint32_t groups = 1u << groupBits;
        for (uint32_t g = 1; g <= groups; ++g)
            starts[g] += starts[g - 1];
        uint32_t ends[256];
        std::copy(starts, starts + groups, ends);
        for (size_t i = 0; i < count; ++i)
            to[ends[from[i] >> groupShift]++] = from[i];
        for (uint32_t g = 0; g < groups; ++g)
            if (starts[g + 1] - starts[g] > 1)
                std::sort(to + starts[g], to + starts[g + 1]);
        return to;
    }
    // A byte at a time over the key above the place, each pass keeping the order of equal bytes.
    for (uint32_t shift = placeBits; shift < placeBits + keyBits; shift += 8)
    {
        uint32_t starts[256] = {};
        for (size_t i = 0; i < count; ++i)
            ++starts[(from[i] >> shift) & 0xFFu];
        // A byte all keys share moves nothing.
        if (starts[(from[0] >> shift) & 0xFFu] == count)
            continue;
        uint32_t sum = 0;
        for (uint32_t& start : starts)
        {
            const uint32_t n = start;
            start = sum;
            sum += n;
        }
        for (size_t i = 0; i < count; ++i)
            to[starts[(from[i] >> shift) & 0xFFu]++] = from[i];
        std::swap(from, to);
    }
    return from;
}
} // namespace


namespace
{
// Hands the places of the entries to emit(k, place) in drawing order: by sorting key, then opaque by queue,
// material and near to far, transparent by queue and far to near; ties keep their places. keys holds room for
// twice count.
template<class Emit>
void OrderRenderObjectEntries(const RenderObjectEntry* entries, size_t count, bool opaque, uint64_t* keys, Emit emit)
{
    auto byComparison = [&] {
        // The keys' room holds the order.
        uint32_t* order = reinterpret_cast<uint32_t*>(keys);
        OrderByComparison(entries, count, opaque, order);
        for (size_t k = 0; k < count; ++k)
            emit(k, order[k]);
    };
    if (count < 2)
    {
        if (count == 1)
            emit(0, 0);
        return;
    }
    // Each entry becomes one key in that order (its sorting key, its queue and, opaque, its material as
    // offsets from the list's smallest, or as ranks among the list's when the offsets do not fit, then its
    // distance) above its place, which keeps ties in order.
    int32_t queueMin = entries[0].renderQueue, queueMax = queueMin, materialMin = entries[0].materialID, materialMax = materialMin;
    uint32_t sortingMin = entries[0].sortingKey, sortingMax = sortingMin;
    for (size_t i = 1; i < count; ++i)
    {
        queueMin = std::min<int32_t>(queueMin, entries[i].renderQueue);
        queueMax = std::max<int32_t>(queueMax, entries[i].renderQueue);
        materialMin = std::min(materialMin, entries[i].materialID);
        materialMax = std::max(materialMax, entries[i].materialID);
        sortingMin = std::min(sortingMin, entries[i].sortingKey);
        sortingMax = std::max(sortingMax, entries[i].sortingKey);
    }
    if (!opaque)
        materialMin = materialMax = 0;
    const uint32_t placeBits = BitsFor(count);
    const uint64_t queueSpan = static_cast<uint64_t>(static_cast<int64_t>(queueMax) - queueMin) + 1;
    const uint64_t materialSpan = static_cast<uint64_t>(static_cast<int64_t>(materialMax) - materialMin) + 1;
    const uint64_t sortingSpan = static_cast<uint64_t>(sortingMax - sortingMin) + 1;
    uint32_t queueBits = BitsFor(queueSpan), materialBits = BitsFor(materialSpan), sortingBits = BitsFor(sortingSpan);
    if (placeBits + 32 + sortingBits + queueBits + materialBits <= 64)
    {
        // Opaque nearer first (a larger distance is nearer), transparent farther first.
        const uint32_t flip = opaque ? ~0u : 0u;
        const int64_t materialBase = opaque ? materialMin : 0;
        const uint64_t materialScale = opaque ? 1u : 0u;
        for (size_t i = 0; i < count; ++i)
        {
            const RenderObjectEntry& e = entries[i];
            const uint64_t sorting = e.sortingKey - sortingMin;
            const uint64_t queue = static_cast<uint64_t>(static_cast<int64_t>(e.renderQueue) - queueMin);
            const uint64_t material = static_cast<uint64_t>(static_cast<int64_t>(e.materialID) - materialBase) * materialScale;
            const uint32_t distance = OrderedBits(e.sortDistance) ^ flip;
            keys[i] = ((((sorting << queueBits | queue) << materialBits | material) << 32) | distance) << placeBits | i;
        }
    }
    else
    {
        // The sorting keys' slots wait in the second half of the keys' room.
        RankTable queues, materials, sortings;
        for (size_t i = 0; i < count; ++i)
        {
            const RenderObjectEntry& e = entries[i];
            uint32_t queue = 0, material = 0, sorting = 0;
            // Flipping the top bit orders the unsigned keys as signed values.
            if (!queues.Slot(e.renderQueue, queue) || (opaque && !materials.Slot(e.materialID, material)) ||
                !sortings.Slot(static_cast<int32_t>(e.sortingKey ^ 0x80000000u), sorting))
                return byComparison();
            const uint32_t distance = OrderedBits(e.sortDistance);
            keys[i] = static_cast<uint64_t>(queue) << 48 | static_cast<uint64_t>(material) << 32 | (opaque ? ~distance : distance);
            keys[count + i] = sorting;
        }
        queueBits = BitsFor(queues.count);
        materialBits = BitsFor(materials.count);
        sortingBits = BitsFor(sortings.count);
        if (placeBits + 32 + sortingBits + queueBits + materialBits > 64)
            return byComparison();
        queues.Rank();
        sortings.Rank();
        if (opaque)
            materials.Rank();
        for (size_t i = 0; i < count; ++i)
        {
            const uint64_t k = keys[i];
            const uint64_t queue = queues.ranks[k >> 48], material = opaque ? materials.ranks[(k >> 32) & 0xFFFFu] : 0;
            const uint64_t sorting = sortings.ranks[keys[count + i]];
            keys[i] = (((sorting << queueBits | queue) << materialBits | material) << 32 | (k & 0xFFFFFFFFu)) << placeBits | i;
        }
    }
    const uint64_t* ordered = SortKeys(keys, count, placeBits, 32 + sortingBits + queueBits + materialBits);
    const uint64_t placeMask = (uint64_t(1) << placeBits) - 1;
    for (size_t k = 0; k < count; ++k)
        emit(k, static_cast<uint32_t>(ordered[k] & placeMask));
}
} // namespace

namespace
{
// Transparent objects at the same distance (same key and queue): a sorting group's by the group words (a
// group's own order inside it), unless neither has a group, then by canvas order.
bool TransparentTieLess(const RenderNode& a, const RenderNode& b)
{
    const bool aGrouped = (a.groupKey >> kSortGroupIndexShift) != kSortGroupNone, bGrouped = (b.groupKey >> kSortGroupIndexShift) != kSortGroupNone;
    if (a.groupKey != b.groupKey && (aGrouped || bGrouped))
        return a.groupKey < b.groupKey;
    return a.canvasOrder < b.canvasOrder;
}

void OrderTransparentTies(const RenderObjectEntry* list, const RenderNodeQueue& queue, uint32_t* order, size_t count)
{
    for (size_t start = 0; start < count;)
    {
        const RenderObjectEntry& first = list[order[start]];
        size_t end = start + 1;
        while (end < count && list[order[end]].sortingKey == first.sortingKey && list[order[end]].renderQueue == first.renderQueue &&
               list[order[end]].sortDistance == first.sortDistance)
            ++end;
        if (end - start > 1)
            std::stable_sort(order + start, order + end, [&](uint32_t a, uint32_t b) {
                return TransparentTieLess(queue.GetNode(list[a].nodeIndex), queue.GetNode(list[b].nodeIndex));
            });
        start = end;
    }
}

} // namespace

void SortRenderObjectEntries(dynamic_array<RenderObjectEntry>& entries, bool opaque, const RenderNodeQueue* queue)
{
    const size_t count = entries.size();
    if (count < 2)
        return;
    dynamic_array<uint64_t> keys(kMemTempAlloc);
    keys.resize_uninitialized(count * 2);
    dynamic_array<RenderObjectEntry> sorted(kMemTempAlloc);
    sorted.resize_uninitialized(count);
    if (opaque || !queue)
        OrderRenderObjectEntries(entries.data(), count, opaque, keys.data(), [&](size_t k, uint32_t place) { sorted[k] = entries[place]; });
    else
    {
        dynamic_array<uint32_t> order(kMemTempAlloc);
        order.resize_uninitialized(count);
        OrderRenderObjectEntries(entries.data(), count, false, keys.data(), [&](size_t k, uint32_t place) { order[k] = place; });
        OrderTransparentTies(entries.data(), *queue, order.data(), count);
        for (size_t k = 0; k < count; ++k)
            sorted[k] = entries[order[k]];
    }
    entries.swap(sorted);
}

void SetRenderObjectEntryKeys(RenderObjectEntry& entry, const RenderNode& node) { SetEntryKeys(entry, node); }

bool ForwardTransparentTieLess(const ForwardTieItem& a, const ForwardTieItem& b)
{
    const RenderNode& na = *a.node;
    const RenderNode& nb = *b.node;
    if (TransparentTieLess(na, nb))
        return true;
    if (TransparentTieLess(nb, na))
        return false;
    const uint32_t batchA = a.entry->batchKey, batchB = b.entry->batchKey;
    // Two materials of one node draw in slot order.
    if (a.entry->nodeIndex == b.entry->nodeIndex && batchA != batchB && a.entry->materialSlot != b.entry->materialSlot)
        return a.entry->materialSlot < b.entry->materialSlot;
    if (a.firstPass != b.firstPass)
        return a.firstPass;
    const bool staticA = na.staticBatch.subMeshCount != 0, staticB = nb.staticBatch.subMeshCount != 0;
    if (staticA != staticB)
        return staticA;
    if (staticA)
    {
        if (batchA != batchB)
            return batchA < batchB;
        if (na.customValue != nb.customValue)
            return na.customValue < nb.customValue;
        if (na.staticBatch.firstSubMesh != nb.staticBatch.firstSubMesh)
            return na.staticBatch.firstSubMesh < nb.staticBatch.firstSubMesh;
    }
    const uint32_t lightmapsA = static_cast<uint32_t>(na.realtimeLightmapIndex) << 16 | na.lightmapIndex;
    const uint32_t lightmapsB = static_cast<uint32_t>(nb.realtimeLightmapIndex) << 16 | nb.lightmapIndex;
    if (lightmapsA != lightmapsB)
        return lightmapsA < lightmapsB;
    const Shader* shaderA = a.entry->shader;
    const Shader* shaderB = b.entry->shader;
    if (shaderA != shaderB)
    {
        const int32_t idA = shaderA ? shaderA->GetInstanceID() : 0, idB = shaderB ? shaderB->GetInstanceID() : 0;
        if (idA != idB)
            return idA < idB;
    }
    if (batchA != batchB)
        return batchA < batchB;
    if (a.passIndex != b.passIndex)
        return a.passIndex < b.passIndex;
    return a.objectIndex < b.objectIndex;
}

namespace
{
// Inlined into the sort job's per-item loop.
__attribute__((always_inline)) inline ForwardOpaqueSortKey OpaqueSortKey(const RenderObjectEntry& entry, uint32_t objectIndex, const RenderNode& node, uint32_t passIndex,
    bool firstPass, bool frontToBack)
{
    const uint32_t batchKey = entry.batchKey;
    const Shader* shader = entry.shader;
    // Flipping the top bit orders the signed ids as unsigned words.
    const uint64_t shaderID = static_cast<uint32_t>(shader ? shader->GetInstanceID() : 0) ^ 0x80000000u;
    const bool statically = node.staticBatch.subMeshCount != 0;
    const uint64_t queue = static_cast<uint16_t>(entry.renderQueue) ^ 0x8000u;
    // Sign and the high exponent bits: the distance's order of magnitude, nearest first.
    const uint64_t bucket = frontToBack ? FloatBits(entry.sortDistance) >> 24 : 0u;
    const uint64_t lightmaps = static_cast<uint32_t>(node.realtimeLightmapIndex) << 16 | node.lightmapIndex;
    const uint32_t geometry = entry.geometryOrderKey;
    ForwardOpaqueSortKey key;
    key.words[0] = static_cast<uint64_t>(entry.sortingKey) << 32 | queue << 16 | uint64_t(firstPass ? 0u : 1u) << 15 | uint64_t(statically ? 0u : 1u) << 14;
    // A static batch's parts meet by batch, mesh and first sub-mesh; those of no batch leave the words zero.
    key.words[1] = statically ? static_cast<uint64_t>(batchKey) << 32 | node.customValue : 0u;
    key.words[2] = (statically ? static_cast<uint64_t>(node.staticBatch.firstSubMesh) << 48 : 0u) | bucket << 40;
    key.words[3] = lightmaps << 32 | shaderID;
    key.words[4] = static_cast<uint64_t>(batchKey) << 32 | static_cast<uint64_t>(passIndex & 0xFFu) << 24;
    // Then the geometry order and the distance, both descending, the canvas order descending, and the
    // list's order.
    key.words[5] = static_cast<uint64_t>(~geometry) << 32 | ~OrderedBits(entry.sortDistance);
    key.words[6] = static_cast<uint64_t>(0xFFFFu - node.canvasOrder) << 48 | static_cast<uint64_t>(objectIndex) << 16;
    return key;
}
} // namespace

ForwardOpaqueSortKey MakeForwardOpaqueSortKey(const RenderObjectEntry& entry, uint32_t objectIndex, const RenderNode& node, uint32_t passIndex,
    bool firstPass, bool frontToBack)
{
    return OpaqueSortKey(entry, objectIndex, node, passIndex, firstPass, frontToBack);
}

namespace
{
enum ForwardItemFlags : uint32_t
{
    kItemPassTypeShift = 8,
    kItemFirstPass = 1u << 24,
    kItemSeveralPasses = 1u << 25,
    kItemGrabPass = 1u << 26,
};

// One usable pass of one object: what the sort moves and the draw jobs walk. An object's items are made
// in its sub-shader's pass order; a run of them draws lit once, its additive passes once per extra pixel
// light.
struct ForwardDrawItem
{
    int32_t pass;
    // In the loop's copy of the list.
    uint32_t objectIndex;
    // Bits 0-7 the pass index, 8-15 its light mode, 24 the object's first usable pass, 25 it has more, 26 a
    // grab pass whose texture is in the loop's grab map.
    uint32_t flags;
};

// The most passes of one light mode group (lit and unlit together, or additive) an object draws: an item
// carries its pass index in 8 bits.
constexpr int32_t kMaxForwardPasses = 256;

// The transform kind's bit for a world with an odd number of negative scales, which turns the winding over.
constexpr uint32_t kTransformOddNegativeScale = 4;

int32_t ItemLightMode(const ForwardDrawItem& item) { return static_cast<int32_t>((item.flags >> kItemPassTypeShift) & 0xFFu); }

// One call of the loop: what the sort and the draw jobs read. The list and the arrays outlive the jobs (the
// device runs them before the call returns); the arrays are temporary job memory, which the jobs only read
// or fill.
// The items of every object with one material (and replacement sub-shader), their object index left open.
struct ForwardPassSet
{
    int32_t count = 0;
    // Of count, the lit and unlit passes and the additive ones: an additive pass counts as usable only for an
    // object with an extra pixel light, and an object with more than one usable pass draws unbatched.
    int32_t mainCount = 0, addCount = 0;
    // Its sub-shader lights additively: the object's extra pixel lights are kept for its additive passes.
    bool additive = false;
    // Its sub-shader needs no lights of the object's own: the main directional light alone.
    bool noLights = false;
    // Its lit passes are vertex-lit ones, lit by vertex lights.
    bool vertexLit = false;
    // Its sub-shader samples the shadows of the lights its additive passes draw.
    bool additionalShadows = true;
    // Set when its passes are those of a sub-shader of the material's shader other than the active one: the
    // objects draw that sub-shader's passes as a replacement render draws its own.
    Shader* shader = nullptr;
    int16_t subShader = -1;
    // Where its count items start in the loop's pass-set items.
    uint32_t firstItem = 0;
};

// Counted, in job memory: a device that keeps the jobs past the call (as a render thread does) holds it,
// and the last holder frees it.
struct ForwardLoop : GfxDeviceAsyncCommandArg
{
    const RenderNodeQueue* queue = nullptr;
    // Lighting's records of the lights whose shadows fall on the list, from its light sets until its
    // objects are drawn; null when the list records none.
    ForwardListShadows* shadows = nullptr;
    // The proxy volumes the queue's nodes were prepared against.
    const dynamic_array<ProbeVolumeData>* proxyVolumes = nullptr;
    bool opaque = true;
    bool dynamicBatching = true;
    // Opaque items go near to far in coarse buckets, unless the GPU removes hidden surfaces itself.
    bool frontToBack = true;
    const RenderObjectEntry* list = nullptr;
    size_t objectCount = 0;
    // Object i of the list draws the items of passSets[objectPasses[i]] (the index below
    // kObjectWithoutPixelLights), all but the additive ones when it has no extra pixel light.
    static constexpr uint32_t kObjectWithoutPixelLights = 0x80000000u;
    dynamic_array<ForwardPassSet> passSets{kMemTempJobAlloc};
    dynamic_array<uint32_t> objectPasses{kMemTempJobAlloc};
    const ForwardPassSet& PassSet(uint32_t object) const { return passSets[objectPasses[object] & ~kObjectWithoutPixelLights]; }
    // The items of every pass set, each set's in a run of its own: a sub-shader may have any number of passes.
    dynamic_array<ForwardDrawItem> setItems{kMemTempJobAlloc};
    const ForwardDrawItem* SetItems(const ForwardPassSet& set) const { return setItems.data() + set.firstItem; }
    // The sort's output and its room: the loop's copy of the list in drawing order, and the items, which
    // refer to it, read in turn by the draw jobs.
    dynamic_array<RenderObjectEntry> objects{kMemTempJobAlloc};
    dynamic_array<ForwardDrawItem> items{kMemTempJobAlloc};
    // The sort's room: twice the objects (transparent) or the items (opaque).
    dynamic_array<uint64_t> keys{kMemTempJobAlloc};
    // The queue's callback nodes (those other subsystems append, each drawing itself) in render queue
    // order, and the queue range this call draws them in: [0, 2500] opaque, [2501, 4999] transparent.
    dynamic_array<uint32_t> callbackNodes{kMemTempJobAlloc};
    int32_t firstQueue = 0, endQueue = kRenderQueueOpaqueLast + 1;
    // The grab textures of the call's grab passes, by name: a named one is copied once, when its first
    // pass applies. The draw jobs mark the records they copied.
    mutable CameraGrabMap grabMap;
    bool grabs = false;
    // The scene's lightmaps as the list was prepared, which the draws bind per object; not bound without a
    // binding function.
    LightmapBindingTables lightmaps;
    bool bindsLightmaps = false;
    // The light probes as the list was prepared: its light sets and its draws read them.
    LightProbeSnapshot probes;
    // Additive lights' scissors lie within the camera's rectangle as the list was prepared, offset by its
    // origin unless the camera draws into an eye's own intermediate texture.
    RectInt cameraRect = {};
    bool offsetScissor = true;
    // Each object's light set, chosen by lighting as the list is prepared: its offset in the buffer
    // (kNoObjectLightSet: none), objects lit alike sharing one.
    dynamic_array<uint32_t> lightSetOffsets{kMemTempJobAlloc};
    dynamic_array<uint8_t> lightSets{kMemTempJobAlloc};
    const uint8_t* LightSet(uint32_t object) const
    {
        const uint32_t offset = object < lightSetOffsets.size() ? lightSetOffsets[object] : kNoObjectLightSet;
        return offset == kNoObjectLightSet ? nullptr : lightSets.data() + offset;
    }
    // The tables are the jobs' too, and go with the loop wherever its last holder lets go.
    ForwardLoop()
    {
        lightmaps.baked.set_label(kMemTempJobAlloc);
        lightmaps.realtime.set_label(kMemTempJobAlloc);
    }
    ~ForwardLoop() override { CameraGrabMapClear(grabMap); }
};

// Item i of the object's pass set as the object draws it; false when the object cannot use it: an additive
// pass is usable only with an extra pixel light, and the object's first usable pass and whether it has more
// follow from what it uses.
__attribute__((always_inline)) inline bool ObjectItem(const ForwardLoop& loop, uint32_t object, int32_t i, ForwardDrawItem& out)
{
    const ForwardPassSet& set = loop.PassSet(object);
    const ForwardDrawItem* items = loop.SetItems(set);
    out = items[i];
    out.objectIndex = object;
    if (!(loop.objectPasses[object] & ForwardLoop::kObjectWithoutPixelLights))
        return true;
    if (ItemLightMode(out) == kLightModeForwardAdd)
        return false;
    bool first = true;
    for (int32_t k = 0; k < i && first; ++k)
        first = ItemLightMode(items[k]) == kLightModeForwardAdd;
    out.flags = (out.flags & ~(kItemFirstPass | kItemSeveralPasses)) | (first ? kItemFirstPass : 0u) | (set.mainCount > 1 ? kItemSeveralPasses : 0u);
    return true;
}

// A callback node's render queue is what its layer holds.
int32_t CallbackQueue(const ForwardLoop& loop, uint32_t k) { return static_cast<int32_t>(loop.queue->GetNode(loop.callbackNodes[k]).layer); }

// The sort job. Opaque items sort on their own, each by its key; transparent objects sort, and their items
// follow them. Items refer to the loop's copy of the list, in list order.
void ForwardSortItems(void* data)
{
    ForwardLoop& loop = *static_cast<ForwardLoop*>(data);
    ForwardDrawItem* out = loop.items.data();
    std::copy(loop.list, loop.list + loop.objectCount, loop.objects.data());
    if (loop.opaque)
    {
        const size_t itemCount = loop.items.size();
        dynamic_array<ForwardOpaqueSortKey> keys(kMemTempJobAlloc);
        keys.resize_uninitialized(itemCount);
        // The items as they were made, in key order: placing one copies it instead of making it again.
        dynamic_array<ForwardDrawItem> made(kMemTempJobAlloc);
        made.resize_uninitialized(itemCount);
        // Most of the key is alike across a list: only the span of bits that differs in each word decides.
        // When the spans and the item's place fit one word, one sort of single words orders the items.
        // The bits in which any key differs from the first are gathered as the keys are made, while each
        // is still in registers.
        size_t k = 0;
        ForwardOpaqueSortKey first = {};
        uint64_t d0 = 0, d1 = 0, d2 = 0, d3 = 0, d4 = 0, d5 = 0, d6 = 0;
        for (size_t object = 0; object < loop.objectCount; ++object)
        {
            const RenderObjectEntry& entry = loop.list[object];
            const RenderNode& node = loop.queue->GetNode(entry.nodeIndex);
            const ForwardPassSet& set = loop.PassSet(static_cast<uint32_t>(object));
            for (int32_t i = 0; i < set.count; ++i)
            {
                ForwardDrawItem item;
                if (!ObjectItem(loop, static_cast<uint32_t>(object), i, item))
                    continue;
                const uint32_t flags = item.flags;
                ForwardOpaqueSortKey key =
                    OpaqueSortKey(entry, static_cast<uint32_t>(object), node, flags & 0xFFu, (flags & kItemFirstPass) != 0, loop.frontToBack);
                // The item's place in its pass set rides below the object index.
                key.words[6] |= static_cast<uint64_t>(i);
                if (k == 0)
                    first = key;
                d0 |= key.words[0] ^ first.words[0];
                d1 |= key.words[1] ^ first.words[1];
                d2 |= key.words[2] ^ first.words[2];
                d3 |= key.words[3] ^ first.words[3];
                d4 |= key.words[4] ^ first.words[4];
                d5 |= key.words[5] ^ first.words[5];
                d6 |= key.words[6] ^ first.words[6];
                made[k] = item;
                keys[k++] = key;
            }
        }
        uint64_t differs[7] = {d0, d1, d2, d3, d4, d5, d6};
        // Items are made in object order and pass order: below the canvas order the last word orders as the
        // item's place does, which the packed key carries anyway.
        differs[6] &= uint64_t(0xFFFF) << 48;
        auto place = [&](size_t i, const ForwardOpaqueSortKey& key) {
            const uint32_t object = static_cast<uint32_t>(key.words[6] >> 16);
            ObjectItem(loop, object, static_cast<int32_t>(key.words[6] & 0xFFFFu), out[i]);
        };
        // The words that differ, in order, each with its span: usually two or three of the seven.
        uint32_t word[7], low[7], width[7], words = 0, keyBits = 0;
        for (uint32_t w = 0; w < 7; ++w)
        {
            if (differs[w] == 0)
                continue;
            word[words] = w;
            low[words] = static_cast<uint32_t>(__builtin_ctzll(differs[w]));
            width[words] = 64u - static_cast<uint32_t>(__builtin_clzll(differs[w])) - low[words];
            keyBits += width[words++];
        }
        const uint32_t placeBits = BitsFor(itemCount);
        if (itemCount < 2 || keyBits + placeBits > 64)
        {
            std::sort(keys.begin(), keys.end());
            for (size_t i = 0; i < itemCount; ++i)
                place(i, keys[i]);
            return;
        }
        // The first differing word's span lands highest, the place lowest. Here there are at least two
        // items, so the place takes a bit and no span is 64 bits wide: one tight pass per word.
        uint64_t* packed = loop.keys.data();
        for (size_t i = 0; i < itemCount; ++i)
            packed[i] = i;
        for (uint32_t a = 0, at = placeBits + keyBits; a < words; ++a)
        {
            at -= width[a];
            const uint32_t w = word[a], from = low[a];
            const uint64_t mask = (uint64_t(1) << width[a]) - 1;
            for (size_t i = 0; i < itemCount; ++i)
                packed[i] |= ((keys[i].words[w] >> from) & mask) << at;
        }
        const uint64_t* ordered = SortKeys(packed, itemCount, placeBits, keyBits);
        const uint64_t placeMask = (uint64_t(1) << placeBits) - 1;
        for (size_t i = 0; i < itemCount; ++i)
            out[i] = made[ordered[i] & placeMask];
        return;
    }
    auto emit = [&](size_t, uint32_t object) {
        const ForwardPassSet& set = loop.PassSet(object);
        // Through a local: the items hold no room for an additive pass the object skips, and writing it in
        // place would run past the end after the last object.
        for (int32_t i = 0; i < set.count; ++i)
            if (ForwardDrawItem item; ObjectItem(loop, object, i, item))
                *out++ = item;
    };
    if (loop.objectCount < 2)
    {
        OrderRenderObjectEntries(loop.list, loop.objectCount, false, loop.keys.data(), emit);
        return;
    }
    dynamic_array<uint32_t> order(kMemTempJobAlloc);
    order.resize_uninitialized(loop.objectCount);
    OrderRenderObjectEntries(loop.list, loop.objectCount, false, loop.keys.data(), [&](size_t k, uint32_t object) { order[k] = object; });
    OrderTransparentTies(loop.list, *loop.queue, order.data(), loop.objectCount);
    // Objects at one distance interleave their items: their first passes, then the others.
    dynamic_array<ForwardDrawItem> tied(kMemTempJobAlloc);
    for (size_t k = 0; k < loop.objectCount;)
    {
        const RenderObjectEntry& first = loop.list[order[k]];
        size_t end = k + 1;
        while (end < loop.objectCount && loop.list[order[end]].sortingKey == first.sortingKey && loop.list[order[end]].renderQueue == first.renderQueue &&
               loop.list[order[end]].sortDistance == first.sortDistance)
            ++end;
        if (end - k == 1)
        {
            emit(k, order[k]);
            k = end;
            continue;
        }
        tied.clear();
        for (size_t t = k; t < end; ++t)
        {
            const ForwardPassSet& set = loop.PassSet(order[t]);
            for (int32_t i = 0; i < set.count; ++i)
                if (ForwardDrawItem item; ObjectItem(loop, order[t], i, item))
                    tied.push_back(item);
        }
        auto tieItem = [&](const ForwardDrawItem& item) {
            const RenderObjectEntry& entry = loop.list[item.objectIndex];
            return ForwardTieItem{&entry, &loop.queue->GetNode(entry.nodeIndex), item.objectIndex, item.flags & 0xFFu, (item.flags & kItemFirstPass) != 0};
        };
        std::stable_sort(tied.begin(), tied.end(),
            [&](const ForwardDrawItem& a, const ForwardDrawItem& b) { return ForwardTransparentTieLess(tieItem(a), tieItem(b)); });
        out = std::copy(tied.begin(), tied.end(), out);
        k = end;
    }
}

// One draw job's range of the sorted items; each job records into the device ExecuteAsync gives it. Counted,
// in job memory, with a reference on the camera's render context, which the job may outlive the render with.
struct ForwardLoopScratch : GfxDeviceAsyncCommandArg
{
    ForwardLoopScratch(uint32_t f, uint32_t e, RenderLoopContext* renderContext, const ShaderPropertySheet& sheet)
        : globals(kMemTempJobAlloc, sheet), context(renderContext), first(f), end(e)
    {
        if (context)
            context->AddRef();
    }
    // A scratch whose job never ran does not keep the context alive.
    ~ForwardLoopScratch() override { ReleaseScratch(); }
    ForwardLoopScratch(const ForwardLoopScratch&) = delete;
    ForwardLoopScratch& operator=(const ForwardLoopScratch&) = delete;
    // The job is done with the context; the last reference destroys it.
    void ReleaseScratch() override
    {
        if (context)
            GfxReleaseAsyncCommandArg(context);
        context = nullptr;
    }
    // The global values as the job was made: the lights' cookies and shadow maps its objects bind stay with
    // the job, and what the camera sets after the call never reaches it.
    ShaderPropertySheet globals;
    RenderLoopContext* context;
    uint32_t first, end;
    // Where the callback nodes stand when the job starts: the next one to draw and the highest render
    // queue drawn up to; the last job draws those left in the call's range.
    uint32_t cursor = 0;
    int32_t watermark = 0;
    // The width of the target the job draws into, as the job was made.
    int32_t targetWidth = 0;
    bool last = false;
    // The pass keywords as the job was made: the job draws with this copy, so what its objects' lights,
    // lightmaps and fades and its callback nodes switch never reaches what draws after the loop.
    ShaderKeywordSet keywords;
};

// Fills each job's callback-node cursor and watermark as the jobs before it leave them.
void ForwardLoopJobBoundaries(const ForwardLoop& loop, ForwardLoopScratch* const* scratches, size_t count)
{
    uint32_t cursor = 0;
    int32_t watermark = loop.firstQueue;
    for (size_t s = 0; s < count; ++s)
    {
        scratches[s]->cursor = cursor;
        scratches[s]->watermark = watermark;
        for (uint32_t i = scratches[s]->first; i < scratches[s]->end; ++i)
        {
            const int32_t queue = loop.objects[loop.items[i].objectIndex].renderQueue;
            if (queue <= watermark)
                continue;
            while (cursor < loop.callbackNodes.size() && CallbackQueue(loop, cursor) <= queue)
                ++cursor;
            watermark = queue;
        }
    }
}

// Draws a scratch's items. Every job starts its caches afresh, so a job's first object sets up its state
// whatever the job before it left.
void ForwardLoopDrawJob(void* scratchData, const void* loopData)
{
    ForwardLoopScratch& scratch = *static_cast<ForwardLoopScratch*>(static_cast<GfxDeviceAsyncCommandArg*>(scratchData));
    const ForwardLoop& loop = *static_cast<const ForwardLoop*>(static_cast<const GfxDeviceAsyncCommandArg*>(loopData));
    const RenderMaterialOps* materials = GetRenderMaterialOps();
    GfxDevice& device = *scratch.device;
    const ShaderKeywordsScope keywordsScope(GetDefaultPassContext().keywords, scratch.keywords);
    if (!materials)
    {
        // Without materials only the callback nodes of the call's range draw.
        if (scratch.last)
            for (uint32_t k = scratch.cursor; k < loop.callbackNodes.size(); ++k)
                if (const int32_t q = CallbackQueue(loop, k); q >= scratch.watermark && q < loop.endQueue)
                    if (const RenderNode& node = loop.queue->GetNode(loop.callbackNodes[k]); node.drawCallback && node.nodeKind == kRenderNodeCallback)
                    {
                        GetDefaultPassContext().keywords.Disable(kKeywordInstancingOn);
                        node.drawCallback(node, 0, device);
                    }
        return;
    }
    ShaderPropertySheet& globals = scratch.globals;
    const ForwardLightingOps* lighting = GetForwardLightingOps();
    const RenderNodeQueue& queue = *loop.queue;
    // Grab passes bind the loop's grab textures while its items draw.
    struct GrabMapScope
    {
        ShaderPassContext& context;
        CameraGrabMap* saved;
        GrabMapScope(ShaderPassContext& c, CameraGrabMap* map) : context(c), saved(c.grabMap) { context.grabMap = map; }
        ~GrabMapScope() { context.grabMap = saved; }
    } grabScope(GetDefaultPassContext(), loop.grabs ? &loop.grabMap : nullptr);
    BatchRenderer batches(queue, device, loop.dynamicBatching, true, grabScope.context.jobified);
    LightmapSTState lightmapST;
    LightmapSTStateInit(lightmapST, batches);
    ObjectLightingState objectLighting;
    // The loop's snapshot: a job never reads the scene's probes itself, which may change while it runs.
    ObjectLightingStateInit(objectLighting, batches, loop.proxyVolumes, &loop.probes);
    // Only a scene with probes lights a node by them: without, no node asks.
    const bool sceneHasProbes = (objectLighting.probes.flags & kLightProbeSnapshotHasProbes) != 0;
    LODFadeState lodFade;
    LODFadeStateInit(lodFade, batches);
    // The fade keyword the passes were applied with; a node of another fade sign applies its pass afresh.
    ShaderKeywordSet& keywords = GetDefaultPassContext().keywords;
    int32_t lodMode = 0;
    SetLODFadeKeyword(keywords, lodMode);
    int32_t batchMaterial = 0, batchPass = -1, batchSubShader = -1;
    // The lit pass last found to have no per-instance arrays: its objects with values of their own draw
    // alone without trying it for instancing again.
    int32_t plainMaterial = 0, plainPass = -1, plainSubShader = -1;
    const Shader* plainShader = nullptr;
    const Shader* batchShader = nullptr;
    // The pass applied for the batch was applied with lights: the objects that join it have the same light
    // set, lightmaps and receiving of shadows (an unlit object never joins it). An unlit batch too holds
    // only objects lit alike. Light sets are compared without their SH: a base-pass object that joins
    // writes its own SH, which ends the nodes pending before it, but keeps the pass and its lights.
    bool litBatch = false;
    const uint8_t* batchLightSet = nullptr;
    uint32_t batchLightmaps = 0;
    // Whether the batch's first node receives shadows is asked only once a node may join it: the answer
    // stands while the jobs run, and a walk of interleaved materials rarely gets that far.
    const RenderNode* batchNode = nullptr;
    bool batchReceives = false, batchReceivesKnown = false;
    const auto sameObjectLights = lighting ? lighting->sameObjectLights : nullptr;
    auto sameLights = [&](const uint8_t* a, const uint8_t* b) { return a == b || (sameObjectLights && sameObjectLights(a, b, false)); };
    const auto objectSH = lighting ? lighting->objectSH : nullptr;
    const auto receivesShadows = lighting ? lighting->receivesShadows : nullptr;
    auto receives = [&](const RenderNode& n) { return receivesShadows && receivesShadows(n); };
    auto batchReceivesShadows = [&] {
        if (!batchReceivesKnown)
        {
            batchReceives = receives(*batchNode);
            batchReceivesKnown = true;
        }
        return batchReceives;
    };
    // The instancing bits of the nodes the pass was applied for (they choose its variant), and whether
    // their worlds mirror: a batch draws with one winding.
    uint64_t batchInstancing = 0;
    // The device still holds the pass of the held pass list (material, replacement shader and sub-shader),
    // applied for the lit object drawn last with its lights.
    bool litHeld = false;
    int32_t heldMaterial = 0, heldSubShader = -1;
    const Shader* heldShader = nullptr;
    bool firstLit = true;
    // Lights may be set on the device (by an earlier walk too) until an unlit pass takes them away.
    bool lightsSet = true;
    const auto setupNoLights = lighting ? lighting->setupNoLights : nullptr;
    const auto setupBasePassWith = lighting ? lighting->setupBasePass : nullptr;
    // Fixed-function lights are stated relative to the world the device holds: a vertex-lit object's
    // lights go in with the identity world, each node setting its own as it draws.
    auto setupBasePass = [&](const RenderNode& n, const uint8_t* set, ShaderPropertySheet& values, SphericalHarmonicsL2& objectSH, bool walkStart,
                             bool vertexLit) {
        if (vertexLit)
            device.SetWorldMatrix(Matrix4x4f::identity);
        return setupBasePassWith(n, set, values, objectSH, walkStart, vertexLit);
    };
    const auto setupAddPass = lighting && lighting->pixelLightCount ? lighting->setupAddPass : nullptr;
    // The last lit object's SH, which the SH cache holds unless shZero (it holds zero SH) or shJoined (it
    // holds the SH of shJoinedSet, an object that joined a batch): the walk starts with zero SH, and unlit
    // passes set it again.
    SphericalHarmonicsL2 sh;
    bool shZero = true, shJoined = false;
    const uint8_t* shJoinedSet = nullptr;
    // Additive lights narrow the scissor; each draw gives back the scissor the job found.
    const bool scissorWasOn = device.IsScissorEnabled();
    const RectInt scissorWas = device.GetScissorRect();
    auto drawSingle = [&](const RenderObjectEntry& entry, int32_t pass) {
        if (EntryChosenShader(entry))
            batches.DrawSingleShaderPass(entry.materialID, EntryChosenShader(entry), entry.subShaderIndex, pass, globals, entry.nodeIndex,
                entry.subsetIndex);
        else
            batches.DrawSingle(entry.materialID, pass, globals, entry.nodeIndex, entry.subsetIndex);
    };
    // One additive draw per extra pixel light of the object's light set, each at once and inside its
    // light's scissor; they read no SH. Each additive pass draws all the lights before the next pass.
    auto drawAdditive = [&](const RenderObjectEntry& entry, const RenderNode& node, const uint8_t* lightSet, const int32_t* addPasses, int32_t addCount) {
        const int32_t pixelLights = lighting->pixelLightCount(lightSet);
        if (pixelLights <= 0)
            return false;
        SetObjectSHValue(objectLighting.sh, SphericalHarmonicsL2());
        shZero = true;
        shJoined = false;
        for (int32_t p = 0; p < addCount; ++p)
            for (int32_t light = 0; light < pixelLights; ++light)
            {
                const bool scissored = setupAddPass(node, lightSet, light, globals, loop.cameraRect, loop.offsetScissor, scratch.targetWidth);
                lightsSet = true;
                drawSingle(entry, addPasses[p]);
                if (scissored)
                {
                    if (scissorWasOn)
                        device.SetScissorRect(scissorWas);
                    else
                        device.DisableScissor();
                }
            }
        // The lights, keywords and pass the device now holds are the last additive light's: the next
        // object states its own afresh.
        litHeld = false;
        litBatch = false;
        firstLit = true;
        return true;
    };
    // The lightmap pair whose keywords and textures are bound (none yet).
    constexpr uint32_t kNoLightmapsBound = ~0u;
    uint32_t boundLightmaps = kNoLightmapsBound;
    // Callback nodes draw between the items by render queue; each may leave any state on the device, so
    // the walk states the next object's afresh.
    uint32_t cursor = scratch.cursor;
    int32_t watermark = scratch.watermark;
    auto drawCallbackNode = [&](uint32_t k) {
        const RenderNode& node = queue.GetNode(loop.callbackNodes[k]);
        if (node.nodeKind != kRenderNodeCallback || !node.drawCallback)
            return;
        keywords.Disable(kKeywordInstancingOn);
        node.drawCallback(node, 0, device);
        batchMaterial = 0;
        batchPass = -1;
        batchShader = nullptr;
        litBatch = false;
        litHeld = false;
        heldMaterial = 0;
        firstLit = true;
        boundLightmaps = kNoLightmapsBound;
    };
    while (cursor < loop.callbackNodes.size() && CallbackQueue(loop, cursor) < watermark)
        ++cursor;
    int32_t passes[kMaxForwardPasses], addPasses[kMaxForwardPasses];
    for (uint32_t itemIndex = scratch.first; itemIndex < scratch.end;)
    {
        if (const int32_t itemQueue = loop.objects[loop.items[itemIndex].objectIndex].renderQueue; itemQueue > watermark)
        {
            batches.Flush();
            watermark = itemQueue;
            for (; cursor < loop.callbackNodes.size() && CallbackQueue(loop, cursor) <= watermark; ++cursor)
                drawCallbackNode(cursor);
        }
        // The object's items within this job: its main passes (base, vertex-lit or unlit) and its additive ones.
        const uint32_t objectIndex = loop.items[itemIndex].objectIndex;
        int32_t count = 0, addCount = 0;
        bool lit = false, vertexLM = false;
        bool passReadsSH[kMaxForwardPasses], passUnlit[kMaxForwardPasses];
        for (; itemIndex < scratch.end && loop.items[itemIndex].objectIndex == objectIndex; ++itemIndex)
        {
            const ForwardDrawItem& item = loop.items[itemIndex];
            const int32_t lightMode = ItemLightMode(item);
            // A pass after an additive one draws after that one's lights: it starts the object's next run.
            if (addCount > 0 && lightMode != kLightModeForwardAdd)
                break;
            if (lightMode == kLightModeForwardAdd)
                addPasses[addCount++] = item.pass;
            else
            {
                passReadsSH[count] = lightMode == kLightModeForwardBase;
                passUnlit[count] = lightMode == kLightModeAlways;
                lit = lit || lightMode != kLightModeAlways;
                passes[count++] = item.pass;
                vertexLM = vertexLM || lightMode == kLightModeVertexLM || lightMode == kLightModeVertexLMRGBM;
            }
        }
        const RenderObjectEntry& entry = loop.objects[objectIndex];
        const RenderNode& node = queue.GetNode(entry.nodeIndex);
        if (!node.drawCallback)
            continue;
        if (entry.materialID != heldMaterial || EntryChosenShader(entry) != heldShader || entry.subShaderIndex != heldSubShader)
        {
            heldMaterial = entry.materialID;
            heldShader = EntryChosenShader(entry);
            heldSubShader = entry.subShaderIndex;
            litHeld = false;
        }
        // An additive pass draws only for extra pixel lights: an object without any draws (and batches) as
        // one without the pass.
        if (!setupAddPass || (addCount > 0 && lighting->pixelLightCount(loop.LightSet(objectIndex)) <= 0))
            addCount = 0;
        if (count <= 0 && addCount <= 0)
            continue;
        SetNodeLightmapST(lightmapST, node);
        if (const uint32_t pair = static_cast<uint32_t>(node.realtimeLightmapIndex) << 16 | node.lightmapIndex;
            loop.bindsLightmaps && pair != boundLightmaps)
        {
            // The pending nodes draw with the textures bound for them, and the keywords choose the variant
            // of the passes applied from here on.
            batches.Flush();
            BindObjectLightmaps(device, loop.lightmaps.data, LightmapIndices{node.lightmapIndex, node.realtimeLightmapIndex}, keywords);
            boundLightmaps = pair;
            batchPass = -1;
            litHeld = false;
        }
        if (const int32_t mode = LODFadeMode(node.lodFade); mode != lodMode)
        {
            batches.Flush();
            SetLODFadeKeyword(keywords, mode);
            lodMode = mode;
            batchPass = -1;
            litHeld = false;
        }
        // A walk of one fade value pays only the comparison.
        if (node.lodFade != lodFade.last || batches.GetInstancingLayout() != nullptr)
            SetLODFade(lodFade, node.lodFade);
        if (vertexLM)
        {
            // Each lightmapped vertex-lit node reads its own lightmap rectangle: it draws on its own.
            SetVertexLitLightmapMatrix(batches, node);
            batchPass = -1;
            litHeld = false;
        }
        SetNodeReflectionProbes(objectLighting.reflections, node);
        SetNodeProbeVolume(objectLighting.volume, objectLighting.probes, node);
        const uint8_t* lightSet = loop.LightSet(objectIndex);
        const ForwardPassSet& objectSet = loop.PassSet(objectIndex);
        const bool objectVertexLit = objectSet.vertexLit;
        // Whatever of its items this run holds, an object with several usable passes draws each node alone.
        const bool severalPasses =
            objectSet.mainCount + (objectSet.addCount > 0 && setupAddPass && lighting->pixelLightCount(lightSet) > 0 ? objectSet.addCount : 0) > 1;
        // Instances share one set of lightmap and probe values: what lightmaps or probes light draws
        // uninstanced.
        const uint64_t batchingFlags =
            Lightmapped(node) || (sceneHasProbes && NodeIsProbeLit(objectLighting.probes, node)) ? node.batchingFlags & ~uint64_t(2) : node.batchingFlags;
        const uint64_t batchBits = (batchingFlags & 6u) | ((node.transformKind & kTransformOddNegativeScale) ? uint64_t(1) << 32 : 0u);
        if (lit && setupBasePassWith)
        {
            bool shStale = false;
            auto shFor = [&](int32_t p) {
                if (passReadsSH[p] && (shZero || shStale || shJoined))
                {
                    SetObjectSHValue(objectLighting.sh, sh);
                    shZero = shStale = shJoined = false;
                }
                else if (!passReadsSH[p] && !shZero)
                {
                    SetObjectSHValue(objectLighting.sh, SphericalHarmonicsL2());
                    shZero = true;
                    shJoined = false;
                }
            };
            // A node with values of its own joins a run only as an instance, which carries them.
            const bool ownValues = node.propertySheet != nullptr;
            const bool ownValuesMayInstance = ownValues && (batchingFlags & 2u) &&
                                              !(entry.materialID == plainMaterial && passes[0] == plainPass && EntryChosenShader(entry) == plainShader &&
                                                  entry.subShaderIndex == plainSubShader);
            if (count == 1 && addCount == 0 && (!ownValues || ownValuesMayInstance) && !vertexLM)
            {
                // One lit pass: the object joins the batch when it draws that pass with the same lights,
                // lightmaps and shadows; otherwise its lights are set up and a batch begins with it.
                const uint32_t lightmaps = static_cast<uint32_t>(node.realtimeLightmapIndex) << 16 | node.lightmapIndex;
                const bool joins = litBatch && batches.HasValidPass() && entry.materialID == batchMaterial && passes[0] == batchPass &&
                                   EntryChosenShader(entry) == batchShader && entry.subShaderIndex == batchSubShader &&
                                   batchBits == batchInstancing && lightmaps == batchLightmaps && receives(node) == batchReceivesShadows() &&
                                   sameLights(lightSet, batchLightSet) &&
                                   batches.BreaksBatch(node, batchingFlags) == 0 && (!ownValues || batches.GetInstancingLayout() != nullptr);
                if (!joins)
                {
                    batches.Flush();
                    const uint32_t setup = setupBasePass(node, lightSet, globals, sh, firstLit, objectVertexLit);
                    firstLit = false;
                    lightsSet = true;
                    shStale = (setup & kBasePassNewSH) != 0;
                    shFor(0);
                    if (EntryChosenShader(entry))
                        batches.BeginShaderPass(
                            entry.materialID, EntryChosenShader(entry), entry.subShaderIndex, passes[0], globals, severalPasses, batchingFlags);
                    else
                        batches.BeginPass(entry.materialID, passes[0], globals, severalPasses, batchingFlags);
                    batchMaterial = entry.materialID;
                    batchPass = passes[0];
                    batchShader = EntryChosenShader(entry);
                    batchSubShader = entry.subShaderIndex;
                    batchInstancing = batchBits;
                    batchLightSet = lightSet;
                    batchLightmaps = lightmaps;
                    batchNode = &node;
                    batchReceivesKnown = false;
                    litBatch = true;
                    litHeld = false;
                }
                else if (passReadsSH[0] && objectSH && (shJoined ? lightSet != shJoinedSet : lightSet != batchLightSet))
                {
                    // Lit alike but for its SH, perhaps: the SH cache ends the pending nodes when it differs.
                    if (const SphericalHarmonicsL2* own = objectSH(lightSet))
                    {
                        SetObjectSHValue(objectLighting.sh, *own);
                        shJoined = true;
                        shJoinedSet = lightSet;
                    }
                }
                if (ownValues && batches.GetInstancingLayout() == nullptr)
                {
                    // The pass has no per-instance arrays: the node's values go over it, so it draws alone
                    // with the lights just set, and the pass is applied afresh after it.
                    plainMaterial = entry.materialID;
                    plainPass = passes[0];
                    plainShader = EntryChosenShader(entry);
                    plainSubShader = entry.subShaderIndex;
                    drawSingle(entry, passes[0]);
                    litBatch = false;
                    batchPass = -1;
                    continue;
                }
                batches.Add(entry.nodeIndex, entry.subsetIndex);
                continue;
            }
            // The object's lights land in the globals and keywords, which a pass reads as it is applied:
            // a lit object applies its own passes, unless it is lit like the one before with the same pass.
            batches.Flush();
            litBatch = false;
            const uint32_t setup = setupBasePass(node, lightSet, globals, sh, firstLit, objectVertexLit);
            firstLit = false;
            lightsSet = true;
            // Only base passes read the light set's SH; vertex-lit and unlit ones see zero SH.
            shStale = (setup & kBasePassNewSH) != 0;
            batchPass = -1;
            if (!(setup & kBasePassLightsWritten) && litHeld)
            {
                shFor(0);
                if (batches.DrawAgain(entry.nodeIndex, entry.subsetIndex))
                    continue;
            }
            for (int32_t p = 0; p < count; ++p)
            {
                // The object's unlit passes see no lights, as an unlit object's do; a lit pass after one
                // has the object's lights written again.
                if (passUnlit[p] && lightsSet && setupNoLights)
                {
                    setupNoLights();
                    lightsSet = false;
                }
                else if (!passUnlit[p] && !lightsSet)
                {
                    shStale = (setupBasePass(node, lightSet, globals, sh, true, objectVertexLit) & kBasePassNewSH) != 0;
                    lightsSet = true;
                }
                shFor(p);
                drawSingle(entry, passes[p]);
            }
            // After an unlit pass the next lit object starts its lights afresh.
            firstLit = !lightsSet;
            litHeld = count == 1;
            if (addCount > 0)
                drawAdditive(entry, node, lightSet, addPasses, addCount);
            continue;
        }
        litHeld = false;
        if (count > 0)
        {
            if (lightsSet && setupNoLights)
            {
                // The passes applied from here on see no lights; the next lit object writes its own again.
                batches.Flush();
                setupNoLights();
                lightsSet = false;
                batchPass = -1;
                firstLit = true;
            }
            // Passes that read no light set see zero SH.
            if (!shZero)
                SetObjectSHValue(objectLighting.sh, SphericalHarmonicsL2());
            shZero = true;
            shJoined = false;
            // A node that may draw instanced keeps its own values in an instanced run (the batch renderer
            // keeps runs of differing values apart).
            bool instancedWithOwnValues = false;
            if (node.propertySheet && (batchingFlags & 2u) && !EntryChosenShader(entry) && count == 1)
            {
                if (litBatch || entry.materialID != batchMaterial || passes[0] != batchPass || batchShader != nullptr ||
                    batchBits != batchInstancing || receives(node) != batchReceivesShadows() || !sameLights(lightSet, batchLightSet))
                {
                    batches.BeginPass(entry.materialID, passes[0], globals, severalPasses, batchingFlags);
                    batchMaterial = entry.materialID;
                    batchPass = passes[0];
                    batchShader = nullptr;
                    batchSubShader = entry.subShaderIndex;
                    batchInstancing = batchBits;
                    batchLightSet = lightSet;
                    batchNode = &node;
                    batchReceivesKnown = false;
                    litBatch = false;
                }
                instancedWithOwnValues = batches.GetInstancingLayout() != nullptr;
            }
            if (node.propertySheet && !instancedWithOwnValues)
            {
                // Its own values override the pass's: it draws alone, and the pass is applied afresh after it.
                batches.Flush();
                for (int32_t p = 0; p < count; ++p)
                    drawSingle(entry, passes[p]);
                batchPass = -1;
            }
            else
                for (int32_t p = 0; p < count; ++p)
                {
                    if (litBatch || entry.materialID != batchMaterial || passes[p] != batchPass || EntryChosenShader(entry) != batchShader ||
                        entry.subShaderIndex != batchSubShader || batchBits != batchInstancing || receives(node) != batchReceivesShadows() ||
                        !sameLights(lightSet, batchLightSet) || batches.BreaksBatch(node, batchingFlags) != 0)
                    {
                        if (EntryChosenShader(entry))
                            batches.BeginShaderPass(entry.materialID, EntryChosenShader(entry), entry.subShaderIndex, passes[p], globals,
                                severalPasses, batchingFlags);
                        else
                            batches.BeginPass(entry.materialID, passes[p], globals, severalPasses, batchingFlags);
                        batchMaterial = entry.materialID;
                        batchPass = passes[p];
                        batchShader = EntryChosenShader(entry);
                        batchSubShader = entry.subShaderIndex;
                        batchInstancing = batchBits;
                        batchLightSet = lightSet;
                        // Receiving shadows is part of an object's draw state, lit or not.
                        batchNode = &node;
                        batchReceivesKnown = false;
                        litBatch = false;
                    }
                    batches.Add(entry.nodeIndex, entry.subsetIndex);
                }
        }
        if (addCount > 0)
        {
            // Without a base pass in this run of items (none, the material disables it, or it sorted
            // apart) the additive passes still draw per pixel light of the object's set.
            batches.Flush();
            batchPass = -1;
            drawAdditive(entry, node, lightSet, addPasses, addCount);
        }
    }
    batches.Flush();
    keywords.Disable(kKeywordInstancingOn);
    if (lighting && lighting->clearReceivedShadows)
        lighting->clearReceivedShadows();
    // The call's last callback nodes draw with the scissor the job found, not one a callback node drawn
    // between the items left.
    if (scissorWasOn)
        device.SetScissorRect(scissorWas);
    else
        device.DisableScissor();
    if (scratch.last)
        for (; cursor < loop.callbackNodes.size(); ++cursor)
            if (const int32_t q = CallbackQueue(loop, cursor); q >= watermark && q < loop.endQueue)
                drawCallbackNode(cursor);
}
// The end of the call: what the list kept for its shadows goes back, the list's copy no longer exists for
// the loop, and the device's release drops the call's reference (a device still holding the jobs frees the
// loop when they are done).
void ForwardLoopRelease(ForwardLoop& loop, GfxDevice& device)
{
    if (const ForwardLightingOps* lighting = GetForwardLightingOps(); loop.opaque && lighting && lighting->releaseListShadows)
        lighting->releaseListShadows(loop.shadows);
    loop.shadows = nullptr;
    loop.list = nullptr;
    device.ReleaseAsyncCommandArg(&loop);
}
} // namespace

void RunForwardShaderLoop(Camera& camera, CullingResults& results, dynamic_array<RenderObjectEntry>& entries, GfxDevice& device,
    ShaderPropertySheet& globals, bool vertexLit, bool opaque, bool afterDeferred, const ForwardListStart* listStart)
{
    const RenderMaterialOps* materials = GetRenderMaterialOps();
    // One per call, under the temporary job label as every array it holds: the device's jobs read it, and
    // ForwardLoopRelease hands the call's reference to the device.
    ForwardLoop& loop = *OrvixNew<ForwardLoop>(kMemTempJobAlloc);
    loop.queue = &results.GetQueue();
    loop.proxyVolumes = &results.sharedRenderData->proxyVolumes;
    // The callback nodes follow the prepared ones; those of this call's queue range draw in queue order.
    loop.firstQueue = opaque ? 0 : kRenderQueueOpaqueLast + 1;
    loop.endQueue = opaque ? kRenderQueueOpaqueLast + 1 : 5000;
    const RenderNodeQueue& nodes = results.GetQueue();
    for (size_t i = nodes.GetNodeCount() - std::min(nodes.GetNodeCount(), nodes.GetProjectorNodeCount()); i < nodes.GetNodeCount(); ++i)
        if (const RenderNode& node = nodes.GetNode(i); node.nodeKind == kRenderNodeCallback && node.drawCallback &&
                                                       static_cast<int32_t>(node.layer) >= loop.firstQueue && static_cast<int32_t>(node.layer) < loop.endQueue)
            loop.callbackNodes.push_back(static_cast<uint32_t>(i));
    std::stable_sort(loop.callbackNodes.begin(), loop.callbackNodes.end(),
        [&](uint32_t a, uint32_t b) { return nodes.GetNode(a).layer < nodes.GetNode(b).layer; });
    const ForwardLightingOps* lighting = GetForwardLightingOps();
    const RenderReplacementOps* replacementOps = GetRenderReplacementOps();
    loop.opaque = opaque;
    // Within a camera render the rectangle and the stack's target type are those the render began with.
    if (const RenderLoopContext* context = camera.GetRenderLoop().currentContext)
    {
        const Rectf& rect = context->cameraTargetRect;
        loop.cameraRect = RectInt{static_cast<int32_t>(rect.x), static_cast<int32_t>(rect.y), static_cast<int32_t>(rect.width), static_cast<int32_t>(rect.height)};
        loop.offsetScissor = context->cameraStackTargetType != kCameraTargetStereoIntermediate;
    }
    else
    {
        loop.cameraRect = camera.GetCameraTargetRect();
        const CameraStackState* stack = GetCurrentCameraStackState();
        loop.offsetScissor = stack == nullptr || stack->GetTargetType() != kCameraTargetStereoIntermediate;
    }
    // What deferred shading leaves over draws unbatched, as the project's switch asks of the rest; with
    // graphics jobs on (the player setting the device was made with) nothing is merged, as the items may
    // spread over the workers.
    const BuildSettings* build = GetBuildSettingsPtr();
    loop.frontToBack = !GetGraphicsCaps().hasHiddenSurfaceRemovalGPU;
    loop.dynamicBatching = !afterDeferred && (build == nullptr || build->enableDynamicBatching) && !GfxGraphicsJobsEnabled();
    loop.list = entries.data();
    loop.objectCount = materials ? entries.size() : 0;
    const size_t objectCount = loop.objectCount;
    loop.objectPasses.resize_uninitialized(objectCount);
    loop.passSets.reserve(16);
    loop.setItems.reserve(32);
    const auto passUsable = materials ? materials->forwardPassUsable : nullptr;
    const bool softVegetation = GetQualitySoftVegetation();
    // The entry's usable passes of a light mode in the sub-shader it draws: of shader (its replacement
    // shader, or its own when it draws another than the active sub-shader), else its material's.
    auto findPasses = [&](const RenderObjectEntry& entry, Shader* shader, int32_t subShader, int32_t lightMode, int32_t* passes) {
        int32_t found = 0;
        if (shader == nullptr)
            found = materials->findPasses(entry.materialID, lightMode, passes, kMaxForwardPasses);
        else if (replacementOps)
            found = replacementOps->findShaderPasses(shader, subShader, lightMode, passes, kMaxForwardPasses);
        if (!passUsable)
            return found;
        int32_t kept = 0;
        for (int32_t p = 0; p < found; ++p)
            if (passUsable(entry.materialID, shader, subShader, passes[p], softVegetation))
                passes[kept++] = passes[p];
        return kept;
    };
    const bool additive = !vertexLit && lighting && lighting->pixelLightCount && lighting->setupAddPass;
    // A vertex-lit object draws its "VERTEXLM" passes when it is lightmapped ("VERTEXLMRGBM" with RGBM
    // lightmaps), its "VERTEX" ones when not.
    const GraphicsCaps& caps = GetGraphicsCaps();
    const bool rgbmLightmaps = caps.hasRGBMLightmaps && ShaderLevelFromCapabilities(caps.shaderFeatureBits) >= 30;
    const int32_t lightmappedMode = rgbmLightmaps ? static_cast<int32_t>(kLightModeVertexLMRGBM) : static_cast<int32_t>(kLightModeVertexLM);
    auto litModeOf = [&](bool objectVertexLit, bool lightmapped) {
        if (!objectVertexLit)
            return static_cast<int32_t>(kLightModeForwardBase);
        return lightmapped ? lightmappedMode : static_cast<int32_t>(kLightModeVertex);
    };
    const auto chooseSubShader = materials ? materials->chooseForwardSubShader : nullptr;
    // Lists interleave few materials: the pass sets of the ones met so far are kept by id, each looked up
    // once.
    struct SetSlot
    {
        int32_t materialID = 0, subShader = -1;
        bool lightmapped = false;
        const Shader* shader = nullptr;
        uint32_t set = 0, items = 0;
        // A sub-shader was found.
        bool drawn = false;
    };
    constexpr uint32_t kSetSlots = 16;
    SetSlot slots[kSetSlots];
    uint32_t itemCount = 0;
    // Lighting chooses every drawn object's lights now, in list order, so that the draws compare sets.
    TakeCurrentLightProbeSnapshot(loop.probes);
    if (LightmapBindingFunction bind = GetLightmapBindingFunction())
    {
        bind(loop.lightmaps);
        loop.bindsLightmaps = true;
    }
    const auto selectLights = lighting ? lighting->selectObjectLights : nullptr;
    if (selectLights)
    {
        loop.lightSetOffsets.resize_uninitialized(objectCount);
        loop.lightSets.reserve(objectCount * 168);
    }
    // An opaque list whose maps are drawn at its start (a deferred camera's leftovers among them) has its
    // objects receive the shadows of the lights their sets hold.
    loop.shadows = opaque && listStart && selectLights && lighting->beginShadowReceivers && lighting->addShadowReceiver
                                                ? lighting->beginShadowReceivers(camera, results)
                                                : nullptr;
    for (size_t i = 0; i < objectCount; ++i)
    {
        const RenderObjectEntry& entry = entries[i];
        SetSlot& slot = slots[static_cast<uint32_t>(entry.materialID) % kSetSlots];
        const bool lightmapped = Lightmapped(nodes.GetNode(entry.nodeIndex));
        if (slot.materialID == 0 || entry.materialID != slot.materialID || EntryChosenShader(entry) != slot.shader ||
            entry.subShaderIndex != slot.subShader || lightmapped != slot.lightmapped)
        {
            // A replacement render chose its sub-shader with the entry; the material's own shader draws its
            // forward sub-shader, or its vertex-lit one on a vertex-lit path or when it has no forward one.
            ForwardSubShaderChoice choice;
            choice.vertexLit = vertexLit;
            const bool drawn = EntryChosenShader(entry) || !chooseSubShader || chooseSubShader(entry.materialID, vertexLit, lightmapped, choice);
            Shader* shader = EntryChosenShader(entry);
            int32_t subShader = entry.subShaderIndex;
            if (!EntryChosenShader(entry) && chooseSubShader && !choice.active)
            {
                shader = choice.shader;
                subShader = choice.subShader;
            }
            // A replacement sub-shader is drawn as a forward one on every path: only the material's own shader
            // has a vertex-lit sub-shader to fall back on (a vertex-lit camera still gives it no pixel lights).
            const bool replaced = EntryChosenShader(entry) && EntryChosenShader(entry) == results.replacementShader;
            const int32_t litMode = litModeOf(replaced ? false : EntryChosenShader(entry) ? vertexLit : choice.vertexLit, lightmapped);
            // The lit, unlit and additive passes draw in the sub-shader's pass order; the additive ones once
            // per extra pixel light, with the base pass or without one.
            int32_t found[3][kMaxForwardPasses];
            const int32_t modeOf[3] = {litMode, kLightModeAlways, kLightModeForwardAdd};
            int32_t foundCount[3] = {};
            foundCount[0] = drawn ? findPasses(entry, shader, subShader, litMode, found[0]) : 0;
            foundCount[1] = drawn ? findPasses(entry, shader, subShader, kLightModeAlways, found[1]) : 0;
            foundCount[2] = drawn && additive && litMode == kLightModeForwardBase ? findPasses(entry, shader, subShader, kLightModeForwardAdd, found[2]) : 0;
            ForwardPassSet& set = loop.passSets.emplace_back();
            set.vertexLit = litMode != kLightModeForwardBase;
            if (shader != EntryChosenShader(entry))
            {
                set.shader = shader;
                set.subShader = static_cast<int16_t>(subShader);
            }
            // At most kMaxForwardPasses lit and unlit ones, and as many additive ones.
            const int32_t mainCount = std::min(foundCount[0] + foundCount[1], kMaxForwardPasses);
            const int32_t total = mainCount + foundCount[2];
            const uint32_t several = total > 1 ? kItemSeveralPasses : 0u;
            set.firstItem = static_cast<uint32_t>(loop.setItems.size());
            loop.setItems.resize_uninitialized(loop.setItems.size() + static_cast<size_t>(total));
            ForwardDrawItem* setItems = loop.setItems.data() + set.firstItem;
            int32_t next[3] = {}, mainTaken = 0;
            for (int32_t p = 0; p < total; ++p)
            {
                int32_t from = -1;
                for (int32_t k = 0; k < 3; ++k)
                    if (next[k] < foundCount[k] && (k == 2 || mainTaken < mainCount) && (from < 0 || found[k][next[k]] < found[from][next[from]]))
                        from = k;
                mainTaken += from == 2 ? 0 : 1;
                const int32_t pass = found[from][next[from]++];
                const bool add = from == 2;
                const bool grab = !add && materials->addGrabPass && materials->addGrabPass(entry.materialID, shader, subShader, pass, loop.grabMap);
                loop.grabs = loop.grabs || grab;
                setItems[p] = ForwardDrawItem{pass, 0, (static_cast<uint32_t>(pass) & 0xFFu) | static_cast<uint32_t>(modeOf[from]) << kItemPassTypeShift |
                                                            several | (p == 0 ? kItemFirstPass : 0u) | (grab ? kItemGrabPass : 0u)};
            }
            set.count = total;
            set.mainCount = mainCount;
            set.addCount = foundCount[2];
            // The chosen sub-shader's lighting flags choose the lights; without them, its additive passes do.
            bool subAdditive = false, subNoLights = false;
            Shader* const lightingShader = shader ? shader : choice.shader;
            const int32_t lightingSubShader = shader ? subShader : choice.subShader;
            if (drawn && materials->forwardSubShaderLighting && !set.vertexLit &&
                materials->forwardSubShaderLighting(lightingShader, lightingSubShader, subAdditive, subNoLights))
            {
                set.additive = additive && subAdditive;
                set.noLights = subNoLights;
            }
            else
                set.additive = foundCount[2] > 0;
            if (drawn && materials->forwardSubShaderTakesAdditionalShadows && lightingShader)
                set.additionalShadows = materials->forwardSubShaderTakesAdditionalShadows(lightingShader, lightingSubShader);
            slot = SetSlot{entry.materialID, entry.subShaderIndex, lightmapped, EntryChosenShader(entry), static_cast<uint32_t>(loop.passSets.size() - 1),
                static_cast<uint32_t>(set.count), drawn};
        }
        loop.objectPasses[i] = slot.set;
        itemCount += slot.items;
        const ForwardPassSet& set = loop.passSets[slot.set];
        // The choice stays with the camera's list (before the sort job copies it).
        if (set.shader)
        {
            entries[i].shader = set.shader;
            entries[i].subShaderIndex = static_cast<int16_t>(set.subShader);
        }
        // Every object drawn with a sub-shader gets its set, even one none of whose passes is usable: it still
        // receives the shadows of its set's lights.
        if (selectLights)
            loop.lightSetOffsets[i] = slot.drawn ? selectLights(nodes.GetNode(entry.nodeIndex), loop.probes, set.additive, set.vertexLit, set.noLights, loop.lightSets)
                                                 : kNoObjectLightSet;
        if (loop.shadows && loop.lightSetOffsets[i] != kNoObjectLightSet)
            lighting->addShadowReceiver(*loop.shadows, nodes.GetNode(entry.nodeIndex), loop.LightSet(static_cast<uint32_t>(i)), set.additionalShadows);
        if (set.addCount > 0 && !(additive && lighting->pixelLightCount(loop.LightSet(static_cast<uint32_t>(i))) > 0))
        {
            loop.objectPasses[i] |= ForwardLoop::kObjectWithoutPixelLights;
            itemCount -= static_cast<uint32_t>(set.addCount);
        }
    }
    // The sort runs as a job; everything that reads the items waits for it.
    loop.objects.resize_uninitialized(objectCount);
    loop.items.resize_uninitialized(itemCount);
    loop.keys.resize_uninitialized((opaque ? itemCount : objectCount) * 2);
    JobCompletionFence sorted = {};
    if (!IsJobQueueCreated() || !ScheduleJob(sorted, &ForwardSortItems, &loop))
        ForwardSortItems(&loop);
    // While the sort runs: the shadow maps, drawn now that the light sets tell which lights fall on the
    // list, then the target, its clear and the events before the objects.
    if (listStart && listStart->run)
        listStart->run(listStart->data);
    // The device says how many jobs the items go over, each of at least its batch size; a grab pass must see
    // everything drawn before it, so a list holding one is a single job.
    const uint32_t jobs = loop.grabs ? 1u : static_cast<uint32_t>(std::max(1, device.GetParallelJobCount(static_cast<int32_t>(itemCount))));
    const uint32_t perJob = loop.grabs ? itemCount + 1 : std::max(itemCount / jobs + 1, static_cast<uint32_t>(std::max(1, device.GetParallelJobBatchSize())));
    // Consecutive ranges of the sorted items: an object's items may fall into several jobs (opaque items
    // sort apart anyway), and each job lights the object for the items it draws.
    RenderLoopContext* renderContext = camera.GetRenderLoop().currentContext;
    // The call's memory is all job memory, the lists of its jobs too.
    dynamic_array<ForwardLoopScratch*> scratches(kMemTempJobAlloc);
    uint32_t start = 0;
    do
    {
        const uint32_t end = std::min(itemCount, start + perJob);
        ForwardLoopScratch* scratch = OrvixNew<ForwardLoopScratch>(kMemTempJobAlloc, start, end, renderContext, globals);
        scratch->watermark = loop.firstQueue;
        scratch->targetWidth = device.GetCurrentTargetWidth();
        scratch->keywords = GetDefaultPassContext().keywords;
        scratches.push_back(scratch);
        start = end;
    } while (start < itemCount);
    scratches.back()->last = true;
    // Where each job's callback nodes stand follows from the sorted items: a job after the sort finds it,
    // and the draw jobs wait for that one.
    struct Boundaries
    {
        const ForwardLoop* loop;
        ForwardLoopScratch* const* scratches;
        size_t count;
    } boundaries{&loop, scratches.data(), scratches.size()};
    auto findBoundaries = [](void* data) {
        const Boundaries& b = *static_cast<const Boundaries*>(data);
        ForwardLoopJobBoundaries(*b.loop, b.scratches, b.count);
    };
    JobCompletionFence ready = {};
    const bool placeCallbacks = scratches.size() > 1 && itemCount != 0 && !loop.callbackNodes.empty();
    if (!placeCallbacks || !IsJobQueueCreated() || !ScheduleJobDepends(ready, findBoundaries, &boundaries, sorted))
    {
        if (placeCallbacks)
        {
            SyncFence(sorted);
            findBoundaries(&boundaries);
        }
        ready = sorted;
    }
    dynamic_array<GfxDeviceAsyncCommandArg*> arguments(kMemTempJobAlloc);
    arguments.resize_uninitialized(scratches.size());
    for (size_t s = 0; s < scratches.size(); ++s)
        arguments[s] = scratches[s];
    // Only opaque lists receive shadows; transparent objects draw unshadowed.
    const bool receiversSet = lighting && lighting->setListReceivesShadows;
    if (receiversSet)
        lighting->setListReceivesShadows(opaque);
    device.ExecuteAsync(static_cast<int32_t>(scratches.size()), &ForwardLoopDrawJob, arguments.data(),
        static_cast<const GfxDeviceAsyncCommandArg*>(&loop), ready);
    // The device waited for them; what it was handed may be a copy.
    SyncFence(ready);
    SyncFence(sorted);
    for (ForwardLoopScratch* scratch : scratches)
        GfxReleaseAsyncCommandArg(scratch);
    if (receiversSet)
        lighting->setListReceivesShadows(true);
    // A self-drawing node may leave a view of its own: the after-forward events see the camera's.
    device.SetViewMatrix(camera.GetWorldToCameraMatrix());
    if (listStart && listStart->end)
        listStart->end(listStart->endData);
    ForwardLoopRelease(loop, device);
}
