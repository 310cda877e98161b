/*
 * Builds, for each renderer, the list of lights that reach it, sorted by weight.
 * PrepareRendererLightLists decides which renderers need a list, splits them into blocks and
 * schedules a job per block; each job fills its own pair list, and a final step joins them into
 * one pair array with an offset per renderer. The nodes, the lights and the output must stay alive
 * until the fence completes. If no jobs can be scheduled, the same steps run on the calling
 * thread.
 */
#include "Runtime/Lighting/RendererLightLists.h"

#include <algorithm>

#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/GfxDevice/utilities/GeometryTests.h"
#include "Runtime/Lighting/LightHelpers.h"
#include "Runtime/Lighting/LightManager.h"

namespace
{
// Shared by all build jobs and freed by CombineJobLists. The first three pointers are borrowed
// from the caller; the storage arrays at the end back wantsList and offsets.
struct LightListJob
{
    const LightListRenderNode* nodes;
    const ActiveLightList* lights;
    RendererLightLists* out;
    const uint8_t* wantsList;
    BlockRange ranges[kMaxJobsPerSplit];
    int32_t jobCount;
    int32_t nodeCount;
    // One list per job, so jobs can append without locking.
    dynamic_array<RendererLightPair> pairs[kMaxJobsPerSplit];
    uint32_t* offsets; // one per renderer, relative to the job's own list
    dynamic_array<uint32_t> offsetStorage{kMemTempJobAlloc};
    dynamic_array<uint8_t> wantsStorage{kMemTempJobAlloc};
};

float LightRange(const SharedLightData& d) { return d.m_Type == kLightArea ? d.m_AreaRange : d.m_Range; }

bool SpotReaches(const ActiveLight& light, const LightListRenderNode& node)
{
    // The cheap world-space box test comes first and spares most of the matrix work for lights
    // that are far away.
    if (!AABBsOverlap(light.bounds, node.worldBounds))
        return false;
    const SharedLightData& d = *light.lightData;
    const float range = LightRange(d);
    // Keeps the frustum valid for tiny ranges: range 100 gives a near plane of 0.001, while range
    // 0 gives near 0.0001 and far 0.0002 instead of two equal planes.
    const float nearPlane = std::max(range * 0.00001f, 0.0001f);
    const float farPlane = std::max(nearPlane + 0.0001f, range);
    Matrix4x4f m;
    Matrix4x4SetPerspectiveCotan(m, d.m_SpotCotangent, nearPlane, farPlane);
    Matrix4x4f flip;
    // Turns the z axis round between light space and the projection; without it the frustum would
    // open in the opposite direction.
    Matrix4x4SetScale(flip, Vector3f(1, 1, -1));
    Matrix4x4MultiplyInPlace(m, flip);
    Matrix4x4MultiplyInPlace(m, d.m_WorldToLight);
    // With the renderer's own transform included, the planes come out in its local space. The
    // local box can then be tested directly, which is tighter than its world-space box when the
    // renderer is rotated.
    Matrix4x4MultiplyInPlace(m, node.localToWorld);
    Plane planes[6];
    ExtractFrustumPlanes(m, planes);
    return AABBInsidePlanes(node.localBounds, planes, 6);
}

bool PointReaches(const ActiveLight& light, const LightListRenderNode& node)
{
    const Sphere sphere{Vector3f(light.boundingSphere.x, light.boundingSphere.y, light.boundingSphere.z), light.boundingSphere.w};
    if (!SphereOverlapsAABB(node.worldBounds, sphere))
        return false;
    // The world box of a rotated renderer is larger than the renderer, so a sphere that passed the
    // first test is checked against the transformed local box.
    return SphereOverlapsTransformedAABB(node.localBounds, node.localToWorld, node.transformKind, sphere);
}

// Runs concurrently for different indices. Each run touches only its own pair list and the offsets
// of its own block.
void BuildJobLists(void* userData, uint32_t jobIndex)
{
    LightListJob& job = *static_cast<LightListJob*>(userData);
    dynamic_array<RendererLightPair>& pairs = job.pairs[jobIndex];
    const BlockRange& range = job.ranges[jobIndex];
    // Room for five lights per renderer as a first estimate; the list still grows beyond it.
    pairs.reserve(static_cast<size_t>(range.rangeSize) * 5);
    for (int32_t r = range.startIndex; r < range.startIndex + range.rangeSize; ++r)
    {
        // Written even for a renderer that wants no list. Its offset then equals the next one's,
        // which reads as an empty list.
        job.offsets[r] = static_cast<uint32_t>(pairs.size());
        if (job.wantsList[r] && AppendRendererLightList(job.nodes[r], *job.lights, pairs))
            job.offsets[r] |= kRendererLightListOffScreenBit;
    }
}

// Runs once, after all build jobs. Blocks are joined in job order, the same order as the
// renderers, so the offsets keep rising.
void CombineJobLists(void* userData)
{
    LightListJob* job = static_cast<LightListJob*>(userData);
    RendererLightLists& out = *job->out;
    size_t total = 0;
    for (int32_t j = 0; j < job->jobCount; ++j)
        total += job->pairs[j].size();
    out.pairs.reserve(total);
    out.offsets.resize_uninitialized(static_cast<size_t>(job->nodeCount) + 1);
    for (int32_t j = 0; j < job->jobCount; ++j)
    {
        // Turns job-relative offsets into global ones: if earlier jobs made 7 pairs, offset 3
        // becomes 10. The addition keeps the off-screen flag as long as the offsets stay below
        // that bit.
        const uint32_t base = static_cast<uint32_t>(out.pairs.size());
        const BlockRange& range = job->ranges[j];
        for (int32_t r = range.startIndex; r < range.startIndex + range.rangeSize; ++r)
            out.offsets[static_cast<size_t>(r)] = job->offsets[r] + base;
        for (const RendererLightPair& pair : job->pairs[j])
            out.pairs.push_back(pair);
    }
    // The extra last entry closes the final list: renderer r owns the pairs from offsets[r] up to
    // offsets[r + 1], once the flag bit is masked off.
    out.offsets[static_cast<size_t>(job->nodeCount)] = static_cast<uint32_t>(out.pairs.size());
    OrvixDelete(job, kMemTempJobAlloc);
}

} // namespace

// Paths below 2 always use lists. For the others, a list is made only for renderers that meet one
// of the conditions below.
bool RendererWantsLightList(int32_t path, const LightListRenderNode& node, const ActiveLightList& lights, int32_t maxTargets)
{
    if (path < 2)
        return true;
    if (maxTargets <= 4 && node.lightmapIndex != 0xFFFF)
        return true;
    // Looks only at the first light, so the main light must come first in the list.
    if (lights.hasMainLight && !lights.lights.empty() && lights.lights[0].lightData && lights.lights[0].bakeCategory == kLightBakeMixed &&
        node.lightmapIndex < 0xFFFE)
        return true;
    if (node.lightingModeBits != 0)
        return true;
    return node.maxMaterialQueue > 2500 || node.lacksDeferredPass[path == 2 ? 0 : 1];
}

bool AppendRendererLightList(const LightListRenderNode& node, const ActiveLightList& list, dynamic_array<RendererLightPair>& pairs)
{
    // Running ends of the light groups, which relies on the list being ordered this way. Counts of
    // 1, 2, 3, 1 and 2 give the ends 1, 3, 6, 7 and 9.
    const int32_t directional = list.directionalCount;
    const int32_t spotOn = directional + list.onScreenSpotCount;
    const int32_t pointOn = spotOn + list.onScreenPointCount;
    const int32_t spotOff = pointOn + list.offScreenSpotCount;
    const int32_t pointOff = spotOff + list.offScreenPointCount;
    const uint32_t mask = 1u << node.layer;
    const bool lightmapped = node.lightmapIndex < 0xFFFE;
    const size_t before = pairs.size();
    const Vector3f centre = node.worldBounds.m_Center;
    // A lightmapped renderer takes only fully realtime lights; the culling mask must also include
    // the renderer's layer.
    auto eligible = [&](const ActiveLight& l) { return (!lightmapped || l.bakeCategory == kLightBakeRealtime) && (mask & l.cullingMask) != 0; };
    for (int32_t i = 0; i < directional; ++i)
        if (eligible(list.lights[i]))
            AddLightToRendererList(list, centre, i, pairs);
    size_t onScreenEnd = 0;
    const int32_t groups[4][2] = {{directional, spotOn}, {spotOn, pointOn}, {pointOn, spotOff}, {spotOff, pointOff}};
    for (int g = 0; g < 4; ++g)
    {
        const bool spot = g == 0 || g == 2;
        for (int32_t i = groups[g][0]; i < groups[g][1]; ++i)
        {
            const ActiveLight& l = list.lights[i];
            if (eligible(l) && (spot ? SpotReaches(l, node) : PointReaches(l, node)))
                AddLightToRendererList(list, centre, i, pairs);
        }
        if (g == 1)
            onScreenEnd = pairs.size();
    }
    // Sorts only this renderer's part, heaviest first. Pairs before it belong to earlier renderers
    // in the same job and must not move. Lights of equal weight have no defined order.
    if (pairs.size() > before)
        std::sort(pairs.begin() + before, pairs.end(), [](const RendererLightPair& a, const RendererLightPair& b) { return a.weight > b.weight; });
    // True when at least one off-screen light was added. Sorting changes the order but not the
    // size, so the count taken after the on-screen groups is still valid.
    return pairs.size() > onScreenEnd;
}

void AddLightToRendererList(const ActiveLightList& lights, const Vector3f& centre, int32_t index, dynamic_array<RendererLightPair>& pairs)
{
    const ActiveLight& l = lights.lights[static_cast<size_t>(index)];
    const SharedLightData& d = *l.lightData;
    float weight = l.importance;
    if (l.type == kLightDirectional)
    {
        if (d.m_Shadows.m_Type != kLightShadowsNone)
            weight *= 16.0f;
    }
    else
    {
        const float r = LightRange(d);
        const float d2 = SqrMagnitude(centre - d.m_LightToWorld.GetPosition());
        // Falls with squared distance relative to the range: the factor is 1 at the light, about
        // 0.14 at half the range and about 0.04 at the full range.
        weight *= 1.0f / (1.0f + 25.0f * d2 / (r * r));
    }
    // The render mode bias is added last, so distance does not weaken it.
    pairs.push_back(RendererLightPair{index, weight + LightRenderModeBias(l.renderMode)});
}

void PrepareRendererLightLists(int32_t path, const LightListRenderNode* nodes, int32_t nodeCount, const ActiveLightList& lights,
    int32_t maxSimultaneousRenderTargets, RendererLightLists& out, JobCompletionFence& fence)
{
    // With no renderers or no lights both arrays stay empty, without even the closing offset, so
    // callers must check before indexing.
    out.pairs.clear();
    out.offsets.clear();
    const int32_t lightCount = static_cast<int32_t>(lights.lights.size());
    if (nodeCount <= 0 || lightCount == 0)
        return;
    LightListJob* job = OrvixNew<LightListJob>(kMemTempJobAlloc);
    job->nodes = nodes;
    job->lights = &lights;
    job->out = &out;
    job->nodeCount = nodeCount;
    // The jobs' pair lists are scratch like the rest, gone with the combine step.
    for (dynamic_array<RendererLightPair>& pairs : job->pairs)
        pairs.set_label(kMemTempJobAlloc);
    job->wantsStorage.resize_uninitialized(static_cast<size_t>(nodeCount));
    for (int32_t i = 0; i < nodeCount; ++i)
        job->wantsStorage[static_cast<size_t>(i)] = RendererWantsLightList(path, nodes[i], lights, maxSimultaneousRenderTargets) ? 1 : 0;
    job->wantsList = job->wantsStorage.data();
    job->offsetStorage.resize_uninitialized(static_cast<size_t>(nodeCount));
    job->offsets = job->offsetStorage.data();
    // About 500 renderer-light pairs per job.
    const int64_t units = (static_cast<int64_t>(nodeCount) * lightCount + 499) / 500;
    const int32_t perJob = std::max<int32_t>(1, static_cast<int32_t>(nodeCount / std::max<int64_t>(units, 1)));
    job->jobCount = ConfigureBlockRanges(job->ranges, nodeCount, perJob);
    // On success the job block belongs to the scheduled work and must not be touched here again.
    // Otherwise the build runs inline, and the combine step still has to run because it also frees
    // the block.
    if (IsJobQueueCreated() && ScheduleJobForEach(fence, &BuildJobLists, job, static_cast<uint32_t>(job->jobCount), &CombineJobLists))
        return;
    for (int32_t j = 0; j < job->jobCount; ++j)
        BuildJobLists(job, static_cast<uint32_t>(j));
    CombineJobLists(job);
}
