/*
 * Turns a camera's visible trails into ribbon vertices in one shared dynamic vertex buffer chunk
 * and draws them from there. The before-render callback drops expired points, fills one memory
 * block with a job entry and a record per remaining trail, and schedules the jobs; each job lays
 * out positions, builds its ribbon and releases the references taken for it. The same pass leaves
 * the chunk, start offset and layout on the renderer, and node preparation copies them, so it has
 * to run after the pass. The draw callbacks wait for the jobs before they submit ranges, either
 * one node at a time or a whole run in one call.
 */
#include "Runtime/Meshes/Trails/TrailGeometry.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"

#include <cmath>
#include <cstring>

#include "Runtime/Cameras/RenderNode.h"
#include "Runtime/Foundation/Containers/ScratchArray.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/VertexDeclarationCache.h"
#include "Runtime/Lighting/LineBuilder.h"
#include "Runtime/Meshes/RendererTypeCallbacks.h"
#include "Runtime/Meshes/TrailRenderer.h"
#include "Runtime/Meshes/VertexChannelLayout.h"
#include "Runtime/Meshes/VertexData.h"

namespace
{
// Everything a job needs, fixed at schedule time so that it does not touch the renderer. The
// matrices and the current position are copies; parameters and points are shared and each holds a
// counted reference that the job gives back. positionCount is the number of points plus one, for
// the current position.
struct TrailJobRecord
{
    LineParameters* parameters;
    Matrix4x4f view;
    Matrix4x4f inverseView;
    int32_t positionCount;
    int32_t oldestIndex;
    TrailPointList* points;
    Vector3f current;
};

// One block for a batch: the header, the device's job entries, then the records. A job finds the header
// from its entry and the entry's index, which it keeps in the entry's spare word.
struct TrailBatchHeader
{
    DynamicVBOJobData* entries;
    TrailJobRecord* records;
    int32_t count;
};
// Rounded up to 16 so that the entries behind the header start at an aligned offset: with 8-byte
// pointers the header takes 24 bytes and this gives 32.
constexpr size_t kHeaderSize = (sizeof(TrailBatchHeader) + 15) & ~size_t(15);
// Scratch of these sizes stays on the stack: a camera's trails, and one trail's positions.
constexpr int32_t kStackTrails = 249;
constexpr int32_t kStackPositions = 166;
constexpr int32_t kStackRunRanges = 99;

void TrailGeometryJob(void* data)
{
    // The job gets only the address of its own entry. Stepping back by the index reaches entry 0,
    // and kHeaderSize before that lies the header. This works only if the device passes entries in
    // place, not copies, and if the layout matches the one set up by the preparing function.
    DynamicVBOJobData* entry = static_cast<DynamicVBOJobData*>(data);
    const uint32_t index = entry->padding;
    const TrailBatchHeader* header = reinterpret_cast<const TrailBatchHeader*>(reinterpret_cast<uint8_t*>(entry - index) - kHeaderSize);
    TrailJobRecord& record = header->records[index];
    // No vertices means the camera got no chunk. The ribbon is skipped, but the releases below
    // must still run.
    if (entry->vertices)
    {
        const int32_t n = record.positionCount;
        ScratchArray<float, kStackPositions * 3> scratch;
        float* positions = scratch.Take(static_cast<size_t>(n) * 3, n <= kStackPositions);
        // Slot 0 is the renderer's current position, so the ribbon reaches the object even when
        // its newest point lies behind it.
        positions[0] = record.current.x;
        positions[1] = record.current.y;
        positions[2] = record.current.z;
        const dynamic_array<TrailPoint>& ring = record.points->points;
        const int32_t size = static_cast<int32_t>(ring.size());
        // The points form a ring read from the oldest on and are written from the back. With 4
        // slots, oldestIndex 3 and n = 5, k = 0 reads slot 3 into position 4, k = 1 wraps to slot
        // 0 and goes into position 3, and k = 3 puts the newest point into position 1. The ring is
        // not empty here, as trails without points get no job, so the modulo is defined.
        for (int32_t k = 0; k < n - 1; ++k)
        {
            const Vector3f& p = ring[static_cast<size_t>((record.oldestIndex + k) % size)].position;
            float* out = &positions[static_cast<size_t>(n - 1 - k) * 3];
            out[0] = p.x;
            out[1] = p.y;
            out[2] = p.z;
        }
        BuildLineGeometry(static_cast<uint8_t*>(entry->vertices), *record.parameters, record.view, record.inverseView, positions, n);
    }
    // Last, because the ribbon is built straight from the shared points and parameters.
    TrailPointListRelease(record.points);
    LineParametersRelease(record.parameters);
}

// Gives back the raw memory and nothing else: the references in the records are released by the
// jobs, not here. The allocator label must match the one used for the block.
void TrailGeometryBatchFree(void* block) { ORVIX_FREE(kMemTempJobAlloc, block); }

// 3x3 inverse by cofactors; false when nearly singular.
bool Invert3x3(const float m[3][3], float out[3][3])
{
    const float det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
        m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    // Written as a negated "greater than" so that a NaN determinant is refused as well. On refusal
    // out is left unwritten, and the caller has to fill it.
    if (!(std::fabs(det) > 1e-6f))
        return false;
    const float r = 1.0f / det;
    out[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) * r;
    out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * r;
    out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * r;
    out[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) * r;
    out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * r;
    out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * r;
    out[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) * r;
    out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * r;
    out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * r;
    return true;
}

// The channel mask returned here must go with the declaration into the draw call, so both come
// from the same lit flag.
VertexDeclaration* TrailDeclaration(GfxDevice& device, bool lit, uint32_t& channels)
{
    VertexChannelsInfo info;
    LineVertexChannels(lit, info, channels);
    return device.GetVertexDeclaration(info);
}

// What a trail node draws, copied from its renderer when the node is made: the camera's chunk, where the
// trail's vertices start in it and their layout.
struct TrailDrawData
{
    DynamicVBOChunkHandle chunk;
    uint32_t firstVertexByte;
    bool hasLightingData;
};
// Nodes of one layout share the batch key; the run draw draws them from their chunk in one call.
constexpr uint64_t kTrailRunKeyBase = 12;
// The high word is 12 for unlit and 13 for lit trails, so the two layouts do not end up in one
// run, where a single stride and declaration serve all ranges.
uint64_t TrailBatchKey(bool lit) { return ((kTrailRunKeyBase + (lit ? 1 : 0)) << 32) | 1u; }

void DrawTrailRun(const RenderNodeQueue& queue, const RenderNodeDrawEntry* entries, int32_t count, GfxDevice& device)
{
    DynamicVBO* vbo = device.GetDynamicVBO();
    if (vbo == nullptr || count <= 0)
        return;
    // The camera's geometry jobs end (and their chunk is handed back) before its vertices are read.
    device.FinishDynamicVBOJob();
    // The first entry settles the chunk, stride and declaration for the whole run; without a chunk
    // there is nothing to draw.
    const TrailDrawData* first = static_cast<const TrailDrawData*>(queue.GetNode(entries[0].nodeIndex).customData);
    if (first == nullptr || first->chunk.chunk < 0)
        return;
    const uint32_t stride = first->hasLightingData ? kLineVertexStrideLit : kLineVertexStrideUnlit;
    // The vertices are already in world space, so the renderer's own matrix must not be applied
    // again.
    device.SetWorldMatrix(Matrix4x4f::identity);
    ScratchArray<DynamicVBODrawRange, kStackRunRanges> scratch;
    DynamicVBODrawRange* params = scratch.Take(static_cast<size_t>(count), count <= kStackRunRanges);
    int32_t ranges = 0;
    // The sheets are set in run order while the ranges are collected, and the draw follows once.
    // The first entry always matches itself, so at least one range results, and there are at most
    // count of them, which is what the scratch array holds.
    for (int32_t i = 0; i < count; ++i)
    {
        const RenderNode& node = queue.GetNode(entries[i].nodeIndex);
        if (node.propertySheet)
            device.SetShaderPropertiesCopied(*node.propertySheet);
        const TrailDrawData* data = static_cast<const TrailDrawData*>(node.customData);
        // Every trail of a camera lies in the one chunk of its geometry batch.
        if (data && data->chunk.chunk == first->chunk.chunk && data->hasLightingData == first->hasLightingData)
            params[ranges++] = DynamicVBODrawRange{stride, data->firstVertexByte, node.customValue, 0, 0};
    }
    uint32_t channels = 0;
    VertexDeclaration* declaration = TrailDeclaration(device, first->hasLightingData, channels);
    // DrawChunk takes a non-const handle, while the node's data is const, hence the copy.
    DynamicVBOChunkHandle chunk = first->chunk;
    vbo->DrawChunk(chunk, channels, channels, declaration, params, ranges);
}

void DrawTrailNode(const RenderNode& node, int32_t, GfxDevice& device)
{
    DynamicVBO* vbo = device.GetDynamicVBO();
    const TrailDrawData* data = static_cast<const TrailDrawData*>(node.customData);
    // A node without a chunk leaves before the wait for the geometry jobs.
    if (data == nullptr || vbo == nullptr || data->chunk.chunk < 0)
        return;
    device.FinishDynamicVBOJob();
    uint32_t channels = 0;
    VertexDeclaration* declaration = TrailDeclaration(device, data->hasLightingData, channels);
    const DynamicVBODrawRange params
        = {data->hasLightingData ? kLineVertexStrideLit : kLineVertexStrideUnlit, data->firstVertexByte, node.customValue, 0, 0};
    device.SetWorldMatrix(Matrix4x4f::identity);
    if (node.propertySheet)
        device.SetShaderPropertiesCopied(*node.propertySheet);
    DynamicVBOChunkHandle chunk = data->chunk;
    vbo->DrawChunk(chunk, channels, channels, declaration, &params, 1);
}

void DrawTrailBatch(const RenderNodeQueue& queue, const RenderNodeBatch& batch, GfxDevice& device)
{
    DrawTrailRun(queue, batch.entries, batch.count, device);
}

// Both preparations only read the renderer: a job may make the node as well as the main thread. A trail
// whose camera got no chunk still has its node; drawing a chunk that was never written draws nothing.
bool PrepareTrailNode(BaseRenderer& renderer, RenderNode& node, RenderNodeJobContext& queue)
{
    TrailRenderer& trail = static_cast<TrailRenderer&>(renderer);
    if (trail.GetPointCount() <= 0)
        return false;
    // The data lives in the queue's memory, not on the renderer, so the node keeps its own chunk
    // and offset if the renderer is later prepared again.
    TrailDrawData* data = static_cast<TrailDrawData*>(queue.Allocate(sizeof(TrailDrawData)));
    if (data == nullptr)
        return false;
    *data = TrailDrawData{trail.m_Chunk, trail.m_FirstVertexByte, trail.m_HasLightingData};
    const LineParameters& p = trail.GetParameters();
    node.customData = data;
    // Must give the same number the geometry pass reserved, so points and parameters may not
    // change between the pass and this call. For example, 4 points make 5 positions and, without
    // corner or cap vertices, 10 vertices.
    node.customValue = static_cast<uint32_t>(LineVertexCount(trail.GetPointCount() + 1, p.numCornerVertices, p.numCapVertices));
    node.drawCallback = &DrawTrailNode;
    node.drawBatchCallback = &DrawTrailBatch;
    // Taken from the flag stored by the geometry pass, not from the current parameters, because it
    // has to describe the vertices that were written.
    node.batchingFlags = TrailBatchKey(trail.m_HasLightingData);
    return true;
}

void InitializeTrails(void*)
{
    RegisterRenderNodeCallbacks(kRendererTrail, &PrepareRenderNodesOnMainThread<&PrepareTrailNode>, &PrepareRenderNodesInJob<&PrepareTrailNode>);
    RegisterRendererBeforeRender(kRendererTrail, &TrailRendererPrepareCameraGeometry);
}
void CleanupTrails(void*)
{
    // Clears the node callbacks only while they are still the ones set here, so a replacement
    // registered since then survives.
    if (GetRenderNodePrepareFunction(kRendererTrail) == &PrepareRenderNodesOnMainThread<&PrepareTrailNode>)
        RegisterRenderNodeCallbacks(kRendererTrail, nullptr, nullptr);
    UnregisterRendererBeforeRender(kRendererTrail, &TrailRendererPrepareCameraGeometry);
}
RuntimeInitializeAndCleanupRegistrar s_Trails(&InitializeTrails, &CleanupTrails);
} // namespace

void TrailAlignmentMatrices(TrailRenderer& trail, const Matrix4x4f& worldToCamera, const Matrix4x4f& cameraToWorld, Matrix4x4f& view,
    Matrix4x4f& inverseView)
{
    if (trail.GetParameters().alignment == kLineAlignView)
    {
        view = worldToCamera;
        inverseView = cameraToWorld;
        return;
    }
    const Matrix4x4f& world = trail.GetWorldMatrix();
    const Vector3f x = world.GetAxisX(), y = world.GetAxisY(), z = world.GetAxisZ();
    // Half of the largest extent of the point bounds, or 0 without bounds. Bounds of 2 x 1 x 0
    // give h = 1.
    float h = 0.0f;
    if (trail.HasPointBounds())
    {
        const Vector3f half = (trail.GetPointBoundsMax() - trail.GetPointBoundsMin()) * 0.5f;
        h = std::fmax(half.x, std::fmax(half.y, half.z));
    }
    // The inverse is the simple direction: the renderer's axes, scale included, become its
    // columns. The view matrix is then derived from it.
    inverseView = Matrix4x4f::identity;
    const Vector3f axes[3] = {x, y, z};
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            inverseView.Get(r, c) = (&axes[c].x)[r];
    // The origin of this space is moved along Z by more than the half extent, to 2z for h = 1. It
    // is counted from the world's origin; the renderer's position does not enter.
    const Vector3f translation = z * (1.0f + h);
    inverseView.Get(0, 3) = translation.x;
    inverseView.Get(1, 3) = translation.y;
    inverseView.Get(2, 3) = translation.z;

    // Inverted on axes scaled to unit mean length, so tiny or huge transforms keep their precision.
    const float meanSquared = (Dot(x, x) + Dot(y, y) + Dot(z, z)) / 3.0f;
    // With all axes practically zero, s = 0 replaces a division by zero. The scaled matrix is then
    // zero, the inverse below fails, and the fallback yields zeros rather than infinities.
    const float s = meanSquared < 1e-30f ? 0.0f : 1.0f / std::sqrt(meanSquared);
    float m[3][3], inverse[3][3];
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            m[r][c] = (&axes[c].x)[r] * s;
    if (!Invert3x3(m, inverse))
    {
        // Degenerate axes: each axis inverted on its own (zero stays zero), which still maps the plane.
        for (int c = 0; c < 3; ++c)
        {
            // The row for an axis is the axis divided by its squared length. Scale (1, 3, 0) has s
            // = 0.548: the Y axis becomes 1.643 with squared length 2.7, its entry 0.609, and
            // after the scaling by s below 0.333, the inverse of 3. The Z row stays zero.
            const float lengthSquared = m[0][c] * m[0][c] + m[1][c] * m[1][c] + m[2][c] * m[2][c];
            for (int r = 0; r < 3; ++r)
                inverse[c][r] = lengthSquared > 1e-12f ? m[r][c] / lengthSquared : 0.0f;
        }
    }
    // The inverse of the scaled axes is 1/s times too large, so it is multiplied by s once more. A
    // uniform scale of 2 gives s = 0.5, an identity to invert and 0.5 on the diagonal.
    view = Matrix4x4f::identity;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            view.Get(r, c) = inverse[r][c] * s;
    // Needs the finished 3x3 part: the translation is the negated origin seen through it, so that
    // view undoes inverseView.
    for (int r = 0; r < 3; ++r)
        view.Get(r, 3) = -(view.Get(r, 0) * translation.x + view.Get(r, 1) * translation.y + view.Get(r, 2) * translation.z);
}

void TrailRendererPrepareCameraGeometry(BaseRenderer* const* renderers, int32_t count, const CameraRenderData& camera)
{
    const Matrix4x4f& worldToCamera = camera.worldToCamera;
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr || count <= 0)
        return;
    // A camera matrix that cannot be inverted falls back to the identity, so the jobs still get
    // defined values.
    Matrix4x4f cameraToWorld;
    if (!InvertAffineMatrix(worldToCamera, cameraToWorld))
        cameraToWorld = Matrix4x4f::identity;
    // Sized for every renderer in the list, since it is not yet known how many still have points.
    // Rounding the entries to 16 bytes keeps the records behind them aligned.
    const size_t entriesBytes = (sizeof(DynamicVBOJobData) * static_cast<size_t>(count) + 15) & ~size_t(15);
    uint8_t* block = static_cast<uint8_t*>(ORVIX_MALLOC(kMemTempJobAlloc, kHeaderSize + entriesBytes + sizeof(TrailJobRecord) * static_cast<size_t>(count)));
    TrailBatchHeader* header = reinterpret_cast<TrailBatchHeader*>(block);
    header->entries = reinterpret_cast<DynamicVBOJobData*>(block + kHeaderSize);
    header->records = reinterpret_cast<TrailJobRecord*>(block + kHeaderSize + entriesBytes);
    header->count = 0;
    ScratchArray<TrailRenderer*, kStackTrails> scratch;
    TrailRenderer** prepared = scratch.Take(static_cast<size_t>(count), count <= kStackTrails);
    uint64_t total = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        TrailRenderer& trail = *static_cast<TrailRenderer*>(renderers[i]);
        // Expiry comes before any count is read, so that the record, the reserved vertices and the
        // node made later agree on the number of points.
        trail.RemoveExpiredPoints(1);
        if (trail.GetPointCount() == 0)
            continue;
        LineParameters& parameters = trail.GetParameters();
        // The batch's own references keep both objects alive until the job has run; each one is
        // matched by a release at the end of the job.
        LineParametersAddRef(parameters);
        TrailPointListAddRef(trail.GetPointList());
        const int32_t n = trail.GetPointCount() + 1;
        const int32_t vertices = LineVertexCount(n, parameters.numCornerVertices, parameters.numCapVertices);
        // j counts the trails kept, i the renderers seen. With the second of three trails empty,
        // the third has i = 2 but j = 1, and entries, records and prepared are all indexed by j
        // without gaps.
        const int32_t j = header->count++;
        TrailJobRecord* record = new (&header->records[j]) TrailJobRecord();
        record->parameters = &parameters;
        record->positionCount = n;
        record->oldestIndex = trail.GetOldestIndex();
        record->points = &trail.GetPointList();
        const Matrix4x4f& world = trail.GetWorldMatrix();
        record->current = Vector3f(world.Get(0, 3), world.Get(1, 3), world.Get(2, 3));
        TrailAlignmentMatrices(trail, worldToCamera, cameraToWorld, record->view, record->inverseView);
        const uint32_t stride = parameters.generateLightingData ? kLineVertexStrideLit : kLineVertexStrideUnlit;
        DynamicVBOJobData& entry = header->entries[j];
        // The last word carries j, from which the job finds its way back to the header and its
        // record.
        entry = DynamicVBOJobData{nullptr, nullptr, static_cast<uint32_t>(vertices), 0, stride, static_cast<uint32_t>(j)};
        // A trail starts at a multiple of its own stride: after 240 bytes of unlit vertices a lit
        // one goes to (240 + 51) / 52 * 52 = 260. The draw reads from this offset while the job
        // writes where the device points it, so the device has to place the entries by the same
        // rule.
        total = (total + stride - 1) / stride * stride;
        trail.m_FirstVertexByte = static_cast<uint32_t>(total);
        trail.m_HasLightingData = parameters.generateLightingData;
        total += static_cast<uint64_t>(stride) * static_cast<uint32_t>(vertices);
        prepared[j] = &trail;
    }
    // No job will run and so nobody else would free the block. No references are held either, as
    // they are taken only for trails with an entry.
    if (header->count == 0)
    {
        TrailGeometryBatchFree(block);
        return;
    }
    // The block is the jobs' once handed over: their release may free it before the call returns.
    const int32_t preparedCount = header->count;
    DynamicVBOChunkHandle chunk;
    device->ScheduleDynamicVBOGeometryJobs(&TrailGeometryJob, &TrailGeometryBatchFree, block, header->entries, preparedCount, kPrimitiveTriangleStrip,
        &chunk);
    // Goes through prepared and the saved count, which lie outside the block. The chunk is known
    // only now and is the same for every trail of the batch; a refused one is stored too, so that
    // the draws can see it.
    for (int32_t j = 0; j < preparedCount; ++j)
        prepared[j]->m_Chunk = chunk;
}
