#include "Runtime/Cameras/CullingResults.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include <sched.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CameraRendering.h"
#include "Runtime/GfxDevice/utilities/GeometryTests.h"
#include "Runtime/Cameras/IntermediateRenderers.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/Meshes/BaseRenderer.h"
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/Meshes/LODGroupManager.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Meshes/RendererTypeCallbacks.h"

namespace
{
// Culling is a few plane tests a node: a range needs enough of them to pay for claiming it. Ranges are
// claimed one at a time by whoever is free; a list takes at most twice the workers plus two of them.
constexpr int32_t kMinNodesPerCullingRange = 256;
constexpr int32_t kMaxCullingRangesPerList = kMaxJobsPerSplit;
constexpr int32_t kMinEntriesPerSplitJob = 500;
constexpr int32_t kMaxJobsPerList = kMaxJobsPerSplit;
constexpr int32_t kCullingWaitSpins = 2000;

template <typename T>
T* AllocateJobBlock()
{
    constexpr size_t alignment = alignof(T) > 16 ? alignof(T) : 16;
    void* memory = AllocateWithLabel(sizeof(T), alignment, kMemTempJobAlloc, kAllocateOptionNone, __FILE__, __LINE__);
    // Left uninitialised: a culling block is kilobytes, and every field is written before it is read.
    return new (memory) T;
}
template <typename T>
void FreeJobBlock(T* block)
{
    block->~T();
    FreeWithLabel(block, kMemTempJobAlloc);
}

// Without a job system a for-each group runs right here, in order.
void RunForEach(JobCompletionFence& fence, JobForEachFunction function, JobFunction combine, void* data, uint32_t count,
    JobCompletionFence dependency, uint32_t flags = kJobReleasePending)
{
    if (count > 0 && IsJobQueueCreated() && ScheduleJobForEachDepends(fence, function, data, count, combine, dependency, flags))
        return;
    SyncFence(dependency);
    for (uint32_t i = 0; i < count; ++i)
        function(data, i);
    if (combine)
        combine(data);
}

struct CullingJobRange
{
    int32_t list;
    int32_t start;
    int32_t count;
};
// Written by whichever thread culls the range: a line each, so neighbours never share one.
struct alignas(64) CullingRangeOutput
{
    int32_t found;
};
constexpr int32_t kMaxCullingRanges = kVisibleListCount * kMaxCullingRangesPerList;

// The culling planes laid out for the box test: four planes to a vector, one vector per component, the
// normals' absolute values taken once, and up to eight planes so that two vectors cover a camera's six
// (the padding planes pass every box).
typedef float Float4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));
struct FrustumSoA
{
    static constexpr int32_t kPlanes = 8;
    Float4 nx[2], ny[2], nz[2], d[2], ax[2], ay[2], az[2];
    int32_t count; // the real ones
};

void MakeFrustumSoA(const Plane* planes, int32_t count, FrustumSoA& f)
{
    f.count = count;
    for (int32_t i = 0; i < FrustumSoA::kPlanes; ++i)
    {
        const bool real = i < count;
        const Vector3f n = real ? planes[i].normal : Vector3f(0, 0, 0);
        const int32_t v = i / 4, lane = i % 4;
        f.nx[v][lane] = n.x;
        f.ny[v][lane] = n.y;
        f.nz[v][lane] = n.z;
        f.d[v][lane] = real ? planes[i].distance : 1.0f;
        f.ax[v][lane] = std::fabs(n.x);
        f.ay[v][lane] = std::fabs(n.y);
        f.az[v][lane] = std::fabs(n.z);
    }
}

// Outside when the box is wholly behind any plane: n.c + d + |n|.e < 0, all eight planes at once.
inline bool BoxInside(const FrustumSoA& f, const AABB& bounds)
{
    const float cx = bounds.m_Center.x, cy = bounds.m_Center.y, cz = bounds.m_Center.z;
    const float ex = bounds.m_Extent.x, ey = bounds.m_Extent.y, ez = bounds.m_Extent.z;
    const Float4 d0 = f.nx[0] * cx + f.ny[0] * cy + f.nz[0] * cz + f.d[0] + (f.ax[0] * ex + f.ay[0] * ey + f.az[0] * ez);
    const Float4 d1 = f.nx[1] * cx + f.ny[1] * cy + f.nz[1] * cz + f.d[1] + (f.ax[1] * ex + f.ay[1] * ey + f.az[1] * ez);
    const Int4 outside = (d0 < 0.0f) | (d1 < 0.0f);
#if defined(__SSE__)
    return __builtin_ia32_movmskps(reinterpret_cast<Float4>(outside)) == 0;
#else
    return (outside[0] | outside[1] | outside[2] | outside[3]) == 0;
#endif
}

struct SceneCullingJob
{
    CullingResults* results;
    const LODCameraMasks* lod;
    FrustumSoA frustum;
    // Per layer: the moved far plane (planar), or the camera position and the squared distance (spherical).
    struct LayerFar
    {
        Vector3f vector;
        float value;
    } layerFar[32];
    uint32_t layerDistanceMask; // layers with a distance
    bool layerSpherical;
    uint32_t layerMask;
    bool layerCulling;
    bool soa;
    CullingJobRange ranges[kMaxCullingRanges];
    int32_t rangeCount;
    CullingRangeOutput outputs[kMaxCullingRanges];
    // Ranges go to whoever asks first: the jobs and the scheduling thread. Whoever finishes the last one
    // combines. The block goes with the last of its holders (the jobs and the scheduling thread).
    alignas(64) std::atomic<int32_t> nextRange{0};
    alignas(64) std::atomic<int32_t> rangesDone{0};
    alignas(64) std::atomic<int32_t> holders{1};
};

constexpr uint32_t kSceneNodeShadowsOnlyFlags = 3u << kSceneNodeCastShadowsShift;

// A pass's node filters, copied out of the job: the output stores could alias its fields, which would
// then be read again for every node.
struct NodeFilter
{
    uint64_t sceneMask;
    uint32_t layerMask;
    bool layerCulling;
    const LODCameraMasks* lod;
};

// The node's own filters, for a node whose bounds passed. Shadows-only nodes cast into shadow maps, which
// cull the scene themselves: cameras never see them. A pass without level-of-detail masks does not ask.
template <bool kLOD>
inline bool NodeAdmitted(const SceneNode& node, const NodeFilter& filter)
{
    const uint32_t flags = node.flags;
    if (flags >= kSceneNodeShadowsOnlyFlags || (flags & kSceneNodePendingRemoval) || node.renderer == nullptr || (node.cullingMask & filter.sceneMask) == 0)
        return false;
    if (filter.layerCulling && (node.layer >= 32 || ((filter.layerMask >> node.layer) & 1u) == 0))
        return false;
    if (kLOD && node.lodMask != 0)
    {
        const uint32_t group = flags & kSceneNodeLODIndexMask;
        if (group < filter.lod->count && (filter.lod->masks[group] & node.lodMask) == 0)
            return false;
    }
    return true;
}

inline bool PassesLayerFarDistance(const SceneCullingJob& job, uint32_t layer, const AABB& bounds)
{
    layer &= 31;
    if (((job.layerDistanceMask >> layer) & 1u) == 0)
        return true;
    const SceneCullingJob::LayerFar& far = job.layerFar[layer];
    if (job.layerSpherical)
        return SqrMagnitude(bounds.m_Center - far.vector) <= far.value;
    const Plane plane(far.vector, far.value);
    return AABBInsidePlanes(bounds, &plane, 1);
}

void MakeLayerFarTests(const CullingParameters& p, SceneCullingJob& job)
{
    job.layerSpherical = p.layerCullSpherical;
    job.layerDistanceMask = 0;
    for (uint32_t layer = 0; layer < 32; ++layer)
    {
        const float distance = p.layerFarDistances[layer];
        if (distance == 0.0f)
            continue;
        job.layerDistanceMask |= 1u << layer;
        if (job.layerSpherical)
            job.layerFar[layer] = {p.layerCullPosition, distance * distance};
        else
            job.layerFar[layer] = {-p.layerCullDirection, Dot(p.layerCullDirection, p.layerCullPosition) + distance};
    }
}

// Each range writes its survivors at its own start: ranges never overlap, so no job touches another's.
// The boxes are tested first, all of the range in one tight pass over the dense bounds array that leaves
// the inside ones' indices in the output; the nodes of those alone are then read and filtered in place.
// A version per pass kind: the usual pass has neither level-of-detail masks nor per-layer distances and
// never asks about them.
template <bool kLOD, bool kDistances>
void FilterAdmittedNodesWith(SceneCullingJob& job, int32_t index, int32_t candidates)
{
    CullingJobRange& range = job.ranges[index];
    const CullingParameters& p = job.results->parameters;
    const CullingListSource& source = p.sources[range.list];
    int32_t* out = job.results->visibleLists[range.list].indices + range.start;
    const NodeFilter filter = {p.sceneMask, job.layerMask, job.layerCulling, job.lod};
    int32_t found = 0;
    for (int32_t k = 0; k < candidates; ++k)
    {
        const int32_t i = out[k];
        const SceneNode& node = source.nodes[i];
        if (!NodeAdmitted<kLOD>(node, filter) || (kDistances && !PassesLayerFarDistance(job, node.layer, source.bounds[i])))
            continue;
        out[found++] = i;
    }
    job.outputs[index].found = found;
}

void FilterAdmittedNodes(SceneCullingJob& job, int32_t index, int32_t candidates)
{
    const bool distances = job.layerDistanceMask != 0;
    if (job.lod)
        distances ? FilterAdmittedNodesWith<true, true>(job, index, candidates) : FilterAdmittedNodesWith<true, false>(job, index, candidates);
    else
        distances ? FilterAdmittedNodesWith<false, true>(job, index, candidates) : FilterAdmittedNodesWith<false, false>(job, index, candidates);
}

// Without branches on the outcome: which boxes are in view follows no pattern a predictor could learn.
int32_t CollectBoxesInsideFourLanes(const FrustumSoA& f, const AABB* bounds, int32_t begin, int32_t end, int32_t* out)
{
    // A copy the output stores cannot alias, so the planes stay in registers.
    const FrustumSoA frustum = f;
    int32_t found = 0;
    for (int32_t i = begin; i < end; ++i)
    {
        out[found] = i;
        found += BoxInside(frustum, bounds[i]) ? 1 : 0;
    }
    return found;
}

int32_t CollectBoxesInsidePlanes(const Plane* planes, int32_t planeCount, const AABB* bounds, int32_t begin, int32_t end, int32_t* out)
{
    int32_t found = 0;
    for (int32_t i = begin; i < end; ++i)
        if (AABBInsidePlanes(bounds[i], planes, planeCount))
            out[found++] = i;
    return found;
}

#if defined(__x86_64__)
// All eight planes in one vector where the processor has eight lanes; the same sums in the same order
// as the four-lane test, so both keep the same boxes.
typedef float Float8 __attribute__((vector_size(32)));
typedef int32_t Int8 __attribute__((vector_size(32)));

__attribute__((target("avx"))) int32_t CollectBoxesInsideEightLanes(const FrustumSoA& f, const AABB* bounds, int32_t begin, int32_t end, int32_t* out)
{
    Float8 nx, ny, nz, d, ax, ay, az;
    std::memcpy(&nx, f.nx, sizeof(nx));
    std::memcpy(&ny, f.ny, sizeof(ny));
    std::memcpy(&nz, f.nz, sizeof(nz));
    std::memcpy(&d, f.d, sizeof(d));
    std::memcpy(&ax, f.ax, sizeof(ax));
    std::memcpy(&ay, f.ay, sizeof(ay));
    std::memcpy(&az, f.az, sizeof(az));
    int32_t found = 0;
    for (int32_t i = begin; i < end; ++i)
    {
        // Broadcast straight from memory: one instruction a component rather than a load and two shuffles.
        const AABB& b = bounds[i];
        const Float8 cx = _mm256_broadcast_ss(&b.m_Center.x), cy = _mm256_broadcast_ss(&b.m_Center.y),
                     cz = _mm256_broadcast_ss(&b.m_Center.z);
        const Float8 ex = _mm256_broadcast_ss(&b.m_Extent.x), ey = _mm256_broadcast_ss(&b.m_Extent.y),
                     ez = _mm256_broadcast_ss(&b.m_Extent.z);
        const Float8 distance = nx * cx + ny * cy + nz * cz + d + (ax * ex + ay * ey + az * ez);
        const Int8 outside = distance < 0.0f;
        out[found] = i;
        found += _mm256_movemask_ps(reinterpret_cast<__m256>(outside)) == 0 ? 1 : 0;
    }
    return found;
}

// Eight boxes at a time against one plane after the other, the boxes turned into one vector per
// component; each plane's sums are the one-box test's in the same order, so both keep the same boxes. The
// padding planes pass every box and are left out; the plane count is a constant of each version, so the
// plane loop unrolls.
template <int32_t kPlaneCount>
__attribute__((target("avx"))) int32_t CollectBoxesInsideInBlocksOf(const FrustumSoA& f, const AABB* bounds, int32_t begin, int32_t end, int32_t* out)
{
    static_assert(sizeof(AABB) == 6 * sizeof(float), "boxes are read as six floats");
    __m256 planes[kPlaneCount][7];
    for (int32_t p = 0; p < kPlaneCount; ++p)
    {
        const int32_t v = p / 4, lane = p % 4;
        const float values[7] = {f.nx[v][lane], f.ny[v][lane], f.nz[v][lane], f.d[v][lane], f.ax[v][lane], f.ay[v][lane], f.az[v][lane]};
        for (int32_t k = 0; k < 7; ++k)
            planes[p][k] = _mm256_set1_ps(values[k]);
    }
    // Per four-bit mask of boxes in view: their positions in the block, then how many there are.
    static const int32_t kPositions[16][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {2, 0, 0, 0}, {0, 2, 0, 0}, {1, 2, 0, 0},
        {0, 1, 2, 0}, {3, 0, 0, 0}, {0, 3, 0, 0}, {1, 3, 0, 0}, {0, 1, 3, 0}, {2, 3, 0, 0}, {0, 2, 3, 0}, {1, 2, 3, 0}, {0, 1, 2, 3}};
    static const int32_t kCounts[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    const __m128i four = _mm_set1_epi32(4);
    int32_t found = 0;
    int32_t i = begin;
    for (; i + 8 <= end; i += 8)
    {
        const float* b = &bounds[i].m_Center.x;
        // Box k in the low half, box k + 4 in the high one: its centre and extent x, then from centre z on.
#define ORVIX_LOAD_BOX_PAIR(k, from) _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(b + 6 * (k) + (from))), _mm_loadu_ps(b + 6 * (k) + 24 + (from)), 1)
        const __m256 r0 = ORVIX_LOAD_BOX_PAIR(0, 0), r1 = ORVIX_LOAD_BOX_PAIR(1, 0), r2 = ORVIX_LOAD_BOX_PAIR(2, 0), r3 = ORVIX_LOAD_BOX_PAIR(3, 0);
        const __m256 s0 = ORVIX_LOAD_BOX_PAIR(0, 2), s1 = ORVIX_LOAD_BOX_PAIR(1, 2), s2 = ORVIX_LOAD_BOX_PAIR(2, 2), s3 = ORVIX_LOAD_BOX_PAIR(3, 2);
#undef ORVIX_LOAD_BOX_PAIR
        const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpacklo_ps(r2, r3);
        const __m256 t2 = _mm256_unpackhi_ps(r0, r1), t3 = _mm256_unpackhi_ps(r2, r3);
        const __m256 u0 = _mm256_unpackhi_ps(s0, s1), u1 = _mm256_unpackhi_ps(s2, s3);
        const __m256 cx = _mm256_shuffle_ps(t0, t1, 0x44), cy = _mm256_shuffle_ps(t0, t1, 0xEE);
        const __m256 cz = _mm256_shuffle_ps(t2, t3, 0x44), ex = _mm256_shuffle_ps(t2, t3, 0xEE);
        const __m256 ey = _mm256_shuffle_ps(u0, u1, 0x44), ez = _mm256_shuffle_ps(u0, u1, 0xEE);
        __m256 outside = _mm256_setzero_ps();
        for (int32_t p = 0; p < kPlaneCount; ++p)
        {
            const __m256* q = planes[p];
            const __m256 centre = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(q[0], cx), _mm256_mul_ps(q[1], cy)), _mm256_mul_ps(q[2], cz));
            const __m256 extent = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(q[4], ex), _mm256_mul_ps(q[5], ey)), _mm256_mul_ps(q[6], ez));
            const __m256 distance = _mm256_add_ps(_mm256_add_ps(centre, q[3]), extent);
            outside = _mm256_or_ps(outside, _mm256_cmp_ps(distance, _mm256_setzero_ps(), _CMP_LT_OS));
        }
        const int32_t inside = ~_mm256_movemask_ps(outside) & 0xFF;
        // Four positions are written for every half; those past the count are overwritten or never read.
        const __m128i base = _mm_set1_epi32(i);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + found),
            _mm_add_epi32(base, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPositions[inside & 15]))));
        found += kCounts[inside & 15];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + found),
            _mm_add_epi32(_mm_add_epi32(base, four), _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPositions[inside >> 4]))));
        found += kCounts[inside >> 4];
    }
    return found + CollectBoxesInsideEightLanes(f, bounds, i, end, out + found);
}

int32_t CollectBoxesInsideInBlocks(const FrustumSoA& f, const AABB* bounds, int32_t begin, int32_t end, int32_t* out)
{
    switch (f.count)
    {
    case 1: return CollectBoxesInsideInBlocksOf<1>(f, bounds, begin, end, out);
    case 2: return CollectBoxesInsideInBlocksOf<2>(f, bounds, begin, end, out);
    case 3: return CollectBoxesInsideInBlocksOf<3>(f, bounds, begin, end, out);
    case 4: return CollectBoxesInsideInBlocksOf<4>(f, bounds, begin, end, out);
    case 5: return CollectBoxesInsideInBlocksOf<5>(f, bounds, begin, end, out);
    case 6: return CollectBoxesInsideInBlocksOf<6>(f, bounds, begin, end, out);
    case 7: return CollectBoxesInsideInBlocksOf<7>(f, bounds, begin, end, out);
    default: return CollectBoxesInsideEightLanes(f, bounds, begin, end, out);
    }
}

bool HasEightLanes()
{
    static const bool has = __builtin_cpu_supports("avx");
    return has;
}
#endif

int32_t CollectBoxesInsideSoA(const FrustumSoA& f, const AABB* bounds, int32_t begin, int32_t end, int32_t* out)
{
#if defined(__x86_64__)
    if (HasEightLanes())
        return CollectBoxesInsideInBlocks(f, bounds, begin, end, out);
#endif
    return CollectBoxesInsideFourLanes(f, bounds, begin, end, out);
}

void CullRange(SceneCullingJob& job, int32_t index)
{
    const CullingJobRange& range = job.ranges[index];
    const CullingParameters& p = job.results->parameters;
    const AABB* bounds = p.sources[range.list].bounds;
    int32_t* out = job.results->visibleLists[range.list].indices + range.start;
    const int32_t begin = range.start, end = range.start + range.count;
    const int32_t candidates =
        job.soa ? CollectBoxesInsideSoA(job.frustum, bounds, begin, end, out) : CollectBoxesInsidePlanes(p.planes, p.planeCount, bounds, begin, end, out);
    FilterAdmittedNodes(job, index, candidates);
}

void CombineCulling(SceneCullingJob* job);

// The thread that completes the last range combines, inside its job or before the scheduling thread
// returns, so the culling fence never reads done before the lists are whole.
void CullClaimedRanges(SceneCullingJob& job)
{
    for (int32_t r; (r = job.nextRange.fetch_add(1, std::memory_order_relaxed)) < job.rangeCount;)
    {
        CullRange(job, r);
        if (job.rangesDone.fetch_add(1, std::memory_order_acq_rel) + 1 == job.rangeCount)
            CombineCulling(&job);
    }
}

void ReleaseCullingJob(SceneCullingJob* job)
{
    if (job->holders.fetch_sub(1, std::memory_order_acq_rel) == 1)
        FreeJobBlock(job);
}

void CullRangesJob(void* data, uint32_t)
{
    SceneCullingJob* job = static_cast<SceneCullingJob*>(data);
    CullClaimedRanges(*job);
    ReleaseCullingJob(job);
}

// The survivors close up in range order, so every list keeps its source's order.
void CombineCulling(SceneCullingJob* job)
{
    for (int32_t l = 0; l < kVisibleListCount; ++l)
        job->results->visibleLists[l].count = 0;
    for (int32_t r = 0; r < job->rangeCount; ++r)
    {
        const CullingJobRange& range = job->ranges[r];
        const int32_t found = job->outputs[r].found;
        VisibleIndexList& list = job->results->visibleLists[range.list];
        if (found > 0 && list.count != static_cast<uint32_t>(range.start))
            std::memmove(list.indices + list.count, list.indices + range.start, sizeof(int32_t) * static_cast<size_t>(found));
        list.count += static_cast<uint32_t>(found);
    }
}

struct SplitJob
{
    CullingResults* results;
    bool typeHasCallbacks[kWillRenderTypeCount];
    // Per list, up to 16 jobs; each keeps the positions it collected at the start of its share of
    // `positions` (the list's own offset in the concatenation of the five lists).
    int32_t listOffset[kVisibleListCount];
    int32_t jobsPerList[kVisibleListCount];
    int32_t firstJob[kVisibleListCount];
    int32_t collected[kVisibleListCount * kMaxJobsPerList];
    int32_t rangeStart[kVisibleListCount * kMaxJobsPerList];
    int32_t jobCount;
    int32_t* positions;
};

bool NodeWantsSplit(const SplitJob& job, const SceneNode& node)
{
    if (node.renderer == nullptr)
        return false;
    if (node.flags & kSceneNodeWantsWillRender)
        return true;
    return node.rendererType < kWillRenderTypeCount && job.typeHasCallbacks[node.rendererType];
}

void SplitRange(void* data, uint32_t index)
{
    SplitJob& job = *static_cast<SplitJob*>(data);
    int32_t list = 0;
    while (list + 1 < kVisibleListCount && static_cast<int32_t>(index) >= job.firstJob[list + 1])
        ++list;
    const VisibleIndexList& visible = job.results->visibleLists[list];
    const CullingListSource& source = job.results->parameters.sources[list];
    // The count is known only now: the planned jobs share it, none with fewer than the minimum.
    const int32_t count = static_cast<int32_t>(visible.count);
    const int32_t planned = job.jobsPerList[list];
    int32_t jobs = (count + kMinEntriesPerSplitJob - 1) / kMinEntriesPerSplitJob;
    jobs = jobs < 1 ? 1 : (jobs > planned ? planned : jobs);
    const int32_t j = static_cast<int32_t>(index) - job.firstJob[list];
    const int32_t share = (count + jobs - 1) / jobs;
    const int32_t begin = j * share;
    const int32_t end = j < jobs ? (begin + share < count ? begin + share : count) : begin;
    int32_t* out = job.positions + job.listOffset[list] + begin;
    job.rangeStart[index] = job.listOffset[list] + begin;
    int32_t found = 0;
    for (int32_t i = begin; i < end; ++i)
        if (NodeWantsSplit(job, source.nodes[visible.indices[i]]))
            out[found++] = i;
    job.collected[index] = found;
}

void CombineSplit(void* data)
{
    SplitJob* job = static_cast<SplitJob*>(data);
    CullingResults& results = *job->results;
    for (int32_t list = 0; list < kVisibleListCount; ++list)
        for (int32_t j = 0; j < job->jobsPerList[list]; ++j)
        {
            const int32_t index = job->firstJob[list] + j;
            const int32_t* positions = job->positions + job->rangeStart[index];
            for (int32_t k = 0; k < job->collected[index]; ++k)
            {
                const SceneNode& node = results.parameters.sources[list].nodes[results.visibleLists[list].indices[positions[k]]];
                if (node.flags & kSceneNodeWantsWillRender)
                    results.willRender.push_back(node.renderer);
                if (node.rendererType < kWillRenderTypeCount && job->typeHasCallbacks[node.rendererType])
                    results.perType[node.rendererType].push_back(node.renderer);
            }
        }
    if (job->positions)
        FreeWithLabel(job->positions, kMemTempJobAlloc);
    FreeJobBlock(job);
}
} // namespace

void AllocateIndexList(VisibleIndexList& list, uint32_t count)
{
    FreeIndexList(list);
    if (count > 0)
        list.indices = static_cast<int32_t*>(AllocateWithLabel(sizeof(int32_t) * count, 16, kMemTempJobAlloc, kAllocateOptionNone, __FILE__, __LINE__));
    list.capacity = list.indices ? count : 0;
    list.count = 0;
}

void FreeIndexList(VisibleIndexList& list)
{
    if (list.indices)
        FreeWithLabel(list.indices, kMemTempJobAlloc);
    list = VisibleIndexList();
}

int32_t CollectBoxesInsideFrustum(const Plane* planes, int32_t planeCount, const AABB* bounds, int32_t count, int32_t* out)
{
    if (planeCount > FrustumSoA::kPlanes)
        return CollectBoxesInsidePlanes(planes, planeCount, bounds, 0, count, out);
    FrustumSoA frustum;
    MakeFrustumSoA(planes, planeCount, frustum);
    return CollectBoxesInsideSoA(frustum, bounds, 0, count, out);
}

void InitCullingParameters(CullingParameters& params, const LODParameters& lod, uint32_t cullingMask, const Plane* planes, int32_t planeCount)
{
    params.lod = lod;
    params.planeCount = planeCount < 0 ? 0 : (planeCount > kMaxCullingPlanes ? kMaxCullingPlanes : planeCount);
    for (int32_t i = 0; i < params.planeCount; ++i)
        params.planes[i] = planes[i];
    params.cullingMask = cullingMask;
    params.noLayerCulling = false;
    params.sceneMask = 1ull << 63;
}

namespace
{
const LightCullingOps* s_LightCulling = nullptr;
}
void SetLightCullingOps(const LightCullingOps* ops) { s_LightCulling = ops; }
const LightCullingOps* GetLightCullingOps() { return s_LightCulling; }

void AllocateShadowVisibleLists(VisibleIndexList lists[kVisibleListCount], const uint32_t counts[kVisibleListCount])
{
    for (int32_t l = 0; l < kVisibleListCount; ++l)
        AllocateIndexList(lists[l], counts[l]);
}

namespace
{
// The records of one light kind.
void ScheduleCasterCullingJobs(CullingResults& results, bool directional)
{
    for (size_t r = 0; r < results.shadowRecords.size(); ++r)
        if (results.shadowRecords[r].directional == directional)
            s_LightCulling->scheduleShadowCasters(results, static_cast<int32_t>(r));
}

// Spot, point and area lights are known once culled: their casters follow from here.
void CullLightsJob(void* data)
{
    CullingResults& results = *static_cast<CullingResults*>(data);
    s_LightCulling->cull(results.visibleLights);
    if (s_LightCulling->scheduleShadowCasters)
        ScheduleCasterCullingJobs(results, false);
}

// Every list takes its source's count, so that no light's casters can outgrow it: the frame's
// intermediate renderers throw shadows as the scene's do.
void AllocateCasterLists(CullingResults& results)
{
    uint32_t counts[kVisibleListCount] = {};
    for (int32_t l = 0; l < kVisibleListCount; ++l)
        counts[l] = results.parameters.sources[l].count;
    for (ShadowCullingRecord& record : results.shadowRecords)
        AllocateShadowVisibleLists(record.lists, counts);
}

void ReleaseShadowRecords(CullingResults& results)
{
    for (ShadowCullingRecord& record : results.shadowRecords)
    {
        SyncShadowRecord(results, record);
        for (VisibleIndexList& list : record.lists)
            FreeIndexList(list);
    }
    results.shadowRecords.clear();
}
} // namespace

void ScheduleLightCulling(Camera& camera, CullingResults& results)
{
    SyncFence(results.lightCullingFence);
    VisibleLightsRelease(results.visibleLights);
    results.visibleLights = nullptr;
    ReleaseShadowRecords(results);
    results.perLightFlags.clear();
    if (!results.lightCulling || !s_LightCulling || !s_LightCulling->gather || !s_LightCulling->cull)
        return;
    if (s_LightCulling->hasLightProviders && s_LightCulling->hasLightProviders())
        SyncFence(results.splitFence);
    int32_t shadowed = 0;
    results.visibleLights = s_LightCulling->gather(camera, results, results.perLightFlags, shadowed);
    if (!results.visibleLights)
        return;
    // One record per shadowed light, in the lights' order.
    results.shadowRecords.resize(static_cast<size_t>(shadowed), ShadowCullingRecord());
    size_t next = 0;
    for (size_t i = 0; i < results.perLightFlags.size() && next < results.shadowRecords.size(); ++i)
        if (results.perLightFlags[i] & kPerLightNeedsShadowData)
        {
            results.shadowRecords[next].directional = (results.perLightFlags[i] & kPerLightDirectional) != 0;
            results.shadowRecords[next++].lightIndex = static_cast<int32_t>(i);
        }
    if (s_LightCulling->scheduleShadowCasters)
    {
        AllocateCasterLists(results);
        ScheduleCasterCullingJobs(results, true);
    }
    results.lightCullingDependency = results.sceneCullingFence;
    if (!IsJobQueueCreated() || !ScheduleJobDepends(results.lightCullingFence, &CullLightsJob, &results, results.lightCullingDependency))
    {
        SyncFence(results.lightCullingDependency);
        CullLightsJob(&results);
    }
}

void SyncShadowRecord(const CullingResults& results, const ShadowCullingRecord& record)
{
    // Only the light-culling job schedules the other lights' records.
    if (!record.directional)
        SyncFence(const_cast<CullingResults&>(results).lightCullingFence);
    SyncFence(const_cast<ShadowCullingRecord&>(record).fence);
}

VisibleLights* VisibleLightsCopy(VisibleLights* lights)
{
    if (lights && s_LightCulling && s_LightCulling->retain)
        s_LightCulling->retain(lights);
    return lights;
}

void VisibleLightsRelease(VisibleLights* lights)
{
    if (lights && s_LightCulling && s_LightCulling->release)
        s_LightCulling->release(lights);
}

void SharedRenderDataRelease(SharedRenderData* data)
{
    if (data == nullptr || data->referenceCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    if (data->lightAssignment && s_LightCulling && s_LightCulling->releaseAssignment)
        s_LightCulling->releaseAssignment(data->lightAssignment);
    VisibleLightsRelease(data->visibleLights);
    if (data->lightmaps && s_LightCulling && s_LightCulling->releaseLightmapSnapshot)
        s_LightCulling->releaseLightmapSnapshot(data->lightmaps);
    const MemoryLabel label = data->label;
    data->~SharedRenderData();
    FreeWithLabel(data, label);
}

CullingResults::CullingResults()
{
    for (dynamic_array<BaseRenderer*>& list : perType)
        list.set_label(kMemTempJobAlloc);
}

CullingResults::~CullingResults() { Clear(); }

void CullingResultsWaitForJobs(CullingResults& results)
{
    SyncFence(results.sceneCullingFence);
    SyncFence(results.sceneCullingDependency);
    SyncFence(results.shadowCullingFence);
    SyncFence(results.lightCullingFence);
    SyncFence(results.lightCullingDependency);
    for (ShadowCullingRecord& record : results.shadowRecords)
        SyncFence(record.fence);
    // The split runs after scene culling and frees its own block: it is waited for too.
    SyncFence(results.splitFence);
}

void CullingResults::Clear()
{
    CullingResultsWaitForJobs(*this);
    SharedRenderDataRelease(sharedRenderData);
    sharedRenderData = nullptr;
    ReleaseShadowRecords(*this);
    for (VisibleIndexList& list : visibleLists)
        FreeIndexList(list);
    perLightFlags.clear();
    // The lights go last: the last holder of a light's data destroys it with its command buffers.
    VisibleLightsRelease(visibleLights);
    visibleLights = nullptr;
    willRender = dynamic_array<BaseRenderer*>(kMemTempJobAlloc);
    for (dynamic_array<BaseRenderer*>& list : perType)
        list = dynamic_array<BaseRenderer*>(kMemTempJobAlloc);
    parameters = CullingParameters();
    lodMasks = LODCameraMasks();
    cameraInstanceID = 0;
    lightCulling = stereo = shadowmask = false;
    renderingPath = 1;
    replacementShader = nullptr;
    replacementTag = 0;
    valid = false;
}

RenderNodeQueue& CullingResults::GetQueue() { return PrepareSharedRenderData(*this).queue; }

void GetRendererSceneListSources(RendererScene& scene, int32_t cameraInstanceID, CullingListSource sources[kVisibleListCount])
{
    for (int32_t l = 0; l < kVisibleListCount; ++l)
        sources[l] = CullingListSource();
    const int32_t count = scene.GetNodeCount();
    if (count > 0)
        sources[kVisibleListDynamic] = {&scene.GetBounds(0), &scene.GetNode(0), static_cast<uint32_t>(count)};
    auto fromList = [](const IntermediateRendererList* list) {
        return list && list->Size() > 0 ? CullingListSource{list->bounds.data(), list->nodes.data(), static_cast<uint32_t>(list->Size())}
                                        : CullingListSource();
    };
    sources[kVisibleListSceneIntermediate] = fromList(&GetSceneIntermediateRenderers());
    if (cameraInstanceID != 0)
        sources[kVisibleListCameraIntermediate] = fromList(FindCameraIntermediateRenderers(cameraInstanceID));
}

void AllocateVisibleLists(CullingResults& results, const CullingListSource sources[kVisibleListCount])
{
    for (int32_t l = 0; l < kVisibleListCount; ++l)
    {
        results.parameters.sources[l] = sources[l];
        AllocateIndexList(results.visibleLists[l], sources[l].count);
    }
}

namespace
{
void ScheduleCulling(CullingResults& results, const LODCameraMasks* lod)
{
    SceneCullingJob* job = AllocateJobBlock<SceneCullingJob>();
    job->results = &results;
    job->lod = lod;
    job->rangeCount = 0;
    const CullingParameters& p = results.parameters;
    job->layerMask = p.cullingMask;
    job->layerCulling = !p.noLayerCulling;
    MakeLayerFarTests(p, *job);
    Plane planes[FrustumSoA::kPlanes];
    int32_t planeCount = p.planeCount;
    job->soa = planeCount <= FrustumSoA::kPlanes;
    if (job->soa)
    {
        std::copy(p.planes, p.planes + planeCount, planes);
        // Every layer at one planar distance (a camera without per-layer distances) is one more plane
        // for the box test rather than a test of its own per node; at the camera's far distance it is the
        // far plane itself, bit for bit, and adds nothing.
        if (!job->layerSpherical && job->layerDistanceMask == 0xFFFFFFFFu && planeCount < FrustumSoA::kPlanes &&
            std::all_of(job->layerFar + 1, job->layerFar + 32, [&](const SceneCullingJob::LayerFar& far) {
                return far.vector == job->layerFar[0].vector && far.value == job->layerFar[0].value;
            }))
        {
            const Plane far(job->layerFar[0].vector, job->layerFar[0].value);
            static_assert(sizeof(Plane) == 4 * sizeof(float), "planes are compared as their four floats");
            if (std::none_of(planes, planes + planeCount, [&](const Plane& plane) { return std::memcmp(&plane, &far, sizeof(Plane)) == 0; }))
                planes[planeCount++] = far;
            job->layerDistanceMask = 0;
        }
        MakeFrustumSoA(planes, planeCount, job->frustum);
    }
    const int32_t workers = IsJobQueueCreated() ? GetJobQueueWorkerCount() : 0;
    for (int32_t l = 0; l < kVisibleListCount; ++l)
    {
        const int32_t count = static_cast<int32_t>(results.visibleLists[l].capacity);
        if (count == 0)
            continue;
        const int32_t n = SceneCullingRangesForList(count, workers);
        for (int32_t r = 0, start = 0; r < n; ++r)
        {
            const int32_t size = count / n + (r < count % n ? 1 : 0);
            job->ranges[job->rangeCount++] = {l, start, size};
            start += size;
        }
    }
    if (job->rangeCount == 0)
    {
        CombineCulling(job);
        ReleaseCullingJob(job);
        return;
    }
    const JobCompletionFence dependency = results.sceneCullingDependency;
    // This thread takes ranges too once the dependency is done: one job fewer than the ranges is enough.
    const bool cullHere = workers == 0 || IsFenceDone(dependency);
    const int32_t jobs = std::min(workers, job->rangeCount - (cullHere ? 1 : 0));
    job->holders.store(jobs + 1, std::memory_order_relaxed);
    // Released at once: every job goes to the ready stack and wakes a worker in the one hand-over.
    RunForEach(results.sceneCullingFence, &CullRangesJob, nullptr, job, static_cast<uint32_t>(std::max(jobs, 0)), dependency,
        kJobReleaseImmediately);
    if (cullHere)
    {
        SyncFenceByValue(dependency);
        CullClaimedRanges(*job);
    }
    ReleaseCullingJob(job);
}
} // namespace

void ScheduleSceneCulling(CullingResults& results, const LODCameraMasks* lod) { ScheduleCulling(results, lod); }

int32_t SceneCullingRangesForList(int32_t nodes, int32_t workers)
{
    return std::max(CalculateJobCountForItemsWithWorkers(nodes, kMinNodesPerCullingRange, workers), 1);
}

void ScheduleSceneCulling(CullingResults& results) { ScheduleSceneCulling(results, results.lodMasks.masks ? &results.lodMasks : nullptr); }

void ScheduleVisibleListSplit(CullingResults& results)
{
    SplitJob* job = AllocateJobBlock<SplitJob>();
    job->results = &results;
    for (int32_t type = 0; type < kWillRenderTypeCount; ++type)
        job->typeHasCallbacks[type] = HasRendererBeforeRender(static_cast<uint32_t>(type));
    // Planned from the lists' capacities: the counts come from jobs that may still run.
    int32_t total = 0;
    job->jobCount = 0;
    for (int32_t l = 0; l < kVisibleListCount; ++l)
    {
        const int32_t capacity = static_cast<int32_t>(results.visibleLists[l].capacity);
        job->listOffset[l] = total;
        job->firstJob[l] = job->jobCount;
        job->jobsPerList[l] = capacity > 0 ? CalculateJobCountForItems(capacity, kMinEntriesPerSplitJob) : 0;
        job->jobCount += job->jobsPerList[l];
        total += capacity;
    }
    job->positions = total > 0 ? static_cast<int32_t*>(AllocateWithLabel(sizeof(int32_t) * static_cast<size_t>(total), 16, kMemTempJobAlloc,
                                     kAllocateOptionNone, __FILE__, __LINE__))
                               : nullptr;
    // Released at once, so that the workers take the split as soon as culling completes.
    RunForEach(results.splitFence, &SplitRange, &CombineSplit, job, static_cast<uint32_t>(job->jobCount), results.sceneCullingFence,
        kJobReleaseImmediately);
}

void SendWillRenderMessages(const dynamic_array<BaseRenderer*>& renderers)
{
    if (renderers.empty())
        return;
    RendererScene& scene = GetRendererScene();
    const bool wasLocked = scene.IsCulling();
    scene.BeginCulling();
    // A script may destroy a renderer whose turn is still to come: it is skipped, not called.
    for (BaseRenderer* renderer : renderers)
        if (renderer && !scene.IsRemovalPending(renderer))
            renderer->SendWillRenderMessage();
    if (!wasLocked)
        scene.EndCulling();
}

namespace
{
// Culling jobs last microseconds: while they run, this thread helps and then watches for their end for a
// moment, rather than going to sleep and waiting to be woken.
void WaitForCullingJobs(JobCompletionFence& fence)
{
    for (int32_t spins = 0; spins < kCullingWaitSpins && !IsFenceDone(fence); ++spins)
        if (!ExecuteOneJobIfAny())
            sched_yield();
    SyncFence(fence);
}
} // namespace

void FinishCulling(CullingResults& results, const CameraRenderData& camera)
{
    WaitForCullingJobs(results.sceneCullingFence);
    // Among them the renderer scene, which marks the nodes of lists 0 and 1 visible.
    GetEngineCallbacks().afterCulling.Invoke(results.visibleLists, results.parameters.sources);
    WaitForCullingJobs(results.splitFence);
    // The will-render scripts and the renderer types' callbacks may move renderers, whose bounds the
    // shadow records' caster jobs read.
    for (ShadowCullingRecord& record : results.shadowRecords)
        SyncShadowRecord(results, record);
    // Held until the type lists have lost the renderers the will-render scripts removed, which the
    // scene remembers only while held.
    RendererScene& scene = GetRendererScene();
    const bool wasLocked = scene.IsCulling();
    scene.BeginCulling();
    SendWillRenderMessages(results.willRender);
    for (dynamic_array<BaseRenderer*>& list : results.perType)
        list.erase(std::remove_if(list.begin(), list.end(), [&](BaseRenderer* renderer) { return !renderer || scene.IsRemovalPending(renderer); }),
            list.end());
    if (!wasLocked)
        scene.EndCulling();
    // What the will-render scripts moved is drawn where it now is.
    Renderer::RefreshSceneTransforms();
    for (int32_t type = 0; type < kWillRenderTypeCount; ++type)
        if (!results.perType[type].empty())
            InvokeRendererBeforeRender(static_cast<uint32_t>(type), results.perType[type].data(), static_cast<int32_t>(results.perType[type].size()),
                camera);
}

namespace
{
SortingGroupRecordsFunction s_SortingGroupRecords = nullptr;
ReflectionProbeSetFunction s_ReflectionProbeSet = nullptr;
} // namespace

void SetSortingGroupRecordsFunction(SortingGroupRecordsFunction function) { s_SortingGroupRecords = function; }
SortingGroupRecordsFunction GetSortingGroupRecordsFunction() { return s_SortingGroupRecords; }
void SetReflectionProbeSetFunction(ReflectionProbeSetFunction function) { s_ReflectionProbeSet = function; }
ReflectionProbeSetFunction GetReflectionProbeSetFunction() { return s_ReflectionProbeSet; }

void CullReflectionProbes(ReflectionProbeCullRecord* records, size_t count, const Plane* planes, int32_t planeCount, uint64_t sceneMask)
{
    for (size_t r = 0; r < count; ++r)
    {
        ReflectionProbeCullRecord& record = records[r];
        record.visible = 0;
        if ((record.sceneMask & sceneMask) == 0)
            continue;
        const Matrix4x4f& m = record.matrix;
        const Vector3f t = m.GetPosition();
        const Vector3f& c = record.box.m_Center;
        const Vector3f& e = record.box.m_Extent;
        bool inside = true;
        for (int32_t p = 0; p < planeCount && inside; ++p)
        {
            const Vector3f& n = planes[p].normal;
            // The transpose of the matrix's rotation part takes the normal into the record's space.
            Vector3f moved(m.Get(0, 0) * n.x + m.Get(1, 0) * n.y + m.Get(2, 0) * n.z, m.Get(0, 1) * n.x + m.Get(1, 1) * n.y + m.Get(2, 1) * n.z,
                m.Get(0, 2) * n.x + m.Get(1, 2) * n.y + m.Get(2, 2) * n.z);
            const float length = Magnitude(moved);
            if (length <= 0.0f)
                continue;
            const float d = (planes[p].distance + Dot(n, t) - Dot(moved, t)) / length;
            moved = moved / length;
            const float reach = std::fabs(moved.x) * e.x + std::fabs(moved.y) * e.y + std::fabs(moved.z) * e.z;
            inside = Dot(moved, c) + d + reach >= 0.0f;
        }
        record.visible = inside ? 1 : 0;
    }
}

bool PrepareRenderNodeQueue(const CullingResults& results, uint32_t options, RenderNodeQueue& queue)
{
    const Camera* camera = nullptr;
    if (options & kPrepareRenderNodesWithProjectors)
        camera = dynamic_object_cast<Camera>(FindRegisteredObject(results.cameraInstanceID));
    // A camera that sees nothing prepares nothing: projectors append their nodes only to a preparation.
    return FinishRenderNodePreparation(
        ScheduleRenderNodePreparation(queue, results.parameters.sources, results.visibleLists, &results.lodMasks, options, nullptr, camera));
}

SharedRenderData& PrepareSharedRenderData(CullingResults& results)
{
    if (results.sharedRenderData)
        return *results.sharedRenderData;
    void* memory = AllocateWithLabel(sizeof(SharedRenderData), 16, kMemTempJobAlloc, kAllocateOptionNone, __FILE__, __LINE__);
    SharedRenderData* data = new (memory) SharedRenderData();
    results.sharedRenderData = data;
    // The nodes need the visible lists; the lights are waited for only once the nodes are prepared.
    SyncFence(results.sceneCullingFence);
    SyncFence(results.sceneCullingDependency);
    SyncFence(results.splitFence);
    // A queue that runs out of pages prepares nothing more for this camera.
    // Scripts answering the will-render message may have added intermediate renderers since culling,
    // moving those lists' arrays: the visible indices stay valid, the array addresses are taken again.
    CullingListSource current[kVisibleListCount];
    GetRendererSceneListSources(GetRendererScene(), results.cameraInstanceID, current);
    for (int32_t l = kVisibleListSceneIntermediate; l <= kVisibleListCameraIntermediate; ++l)
        if (results.visibleLists[l].count > 0)
        {
            results.parameters.sources[l].nodes = current[l].nodes;
            results.parameters.sources[l].bounds = current[l].bounds;
        }
    TakeCurrentLightProbeSnapshot(data->lightProbes);
    PrepareRenderNodeQueue(results, kPrepareRenderNodesWithProjectors | kPrepareRenderNodesWithLighting, data->queue);
    SyncFence(results.lightCullingFence);
    data->visibleLights = VisibleLightsCopy(results.visibleLights);
    if (data->visibleLights && s_LightCulling && s_LightCulling->assign)
        data->lightAssignment = s_LightCulling->assign(*data, results.renderingPath);
    if (s_ReflectionProbeSet)
    {
        s_ReflectionProbeSet(data->reflectionProbes);
        CullReflectionProbes(data->reflectionProbes.data(), data->reflectionProbes.size(), results.parameters.planes, results.parameters.planeCount,
            results.parameters.sceneMask);
    }
    CopyProbeVolumes(data->proxyVolumes);
    if (s_LightCulling && s_LightCulling->acquireLightmapSnapshot)
        data->lightmaps = s_LightCulling->acquireLightmapSnapshot();
    if (s_SortingGroupRecords)
        s_SortingGroupRecords(data->sortingGroups);
    return *data;
}
