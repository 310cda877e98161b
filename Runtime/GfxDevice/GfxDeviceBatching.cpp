// Geometry jobs, the device's dynamic vertex buffer and dynamic batching through the device.
#include <atomic>
#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "Runtime/Foundation/Containers/ScratchArray.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceMeshBatch.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/utilities/VertexKernels.h"
#include "Runtime/Platform/PlatformTime.h"

namespace
{
// One process-wide lock: the main and the render thread never create two dynamic VBOs.
Mutex& DynamicVBOCreationMutex()
{
    // Built on the first call, which the language makes safe between threads, so no start-up order
    // has to be kept. It is shared by all devices, not held per device.
    static Mutex s_Mutex;
    return s_Mutex;
}

// The buffer writes one geometry job still has open. A buffer pointer is set only after
// BeginBufferWrite returned memory for it, so a null pointer means that no EndBufferWrite is owed.
struct GeometryJobEntry
{
    GfxBuffer* vertexBuffer = nullptr;
    size_t vertexSize = 0;
    GfxBuffer* indexBuffer = nullptr;
    size_t indexSize = 0;
    JobCompletionFence fence = {};
};

// What all jobs of one ScheduleDynamicVBOGeometryJobs call share. It points at the caller's job
// array and user data without copying them, so both must stay valid until the jobs have run.
struct DynamicVBOJobCall
{
    GeometryJobFunction function;
    GeometryJobReleaseFunction release;
    void* userData;
    DynamicVBOJobData* jobs;
};

// Adapts the job system's (data, index) call to a geometry function: each index picks its own
// element of the job array, so parallel runs share nothing but the call block.
void RunDynamicVBOJob(void* data, uint32_t index)
{
    DynamicVBOJobCall* call = static_cast<DynamicVBOJobCall*>(data);
    call->function(&call->jobs[index]);
}

// Runs once after the last job of a scheduled call. The user's release comes first because the
// block being deleted holds its pointer and its argument; the block must have come from
// kMemTempJobAlloc.
void ReleaseDynamicVBOJobs(void* data)
{
    DynamicVBOJobCall* call = static_cast<DynamicVBOJobCall*>(data);
    if (call->release)
        call->release(call->userData);
    OrvixDelete(call, kMemTempJobAlloc);
}

// Integer division drops an incomplete last primitive: 7 triangle indices give 2. Quads are
// counted as triangles, so 8 indices give 8 / 4 * 2 = 4. The strip cases test the count first,
// because subtracting from a smaller unsigned value would wrap to a huge one. Other types count
// one primitive per index.
uint32_t PrimitiveCount(int32_t primitiveType, uint32_t indices)
{
    switch (primitiveType)
    {
    case kPrimitiveTriangles: return indices / 3;
    case kPrimitiveTriangleStrip: return indices >= 2 ? indices - 2 : 0;
    case kPrimitiveQuads: return indices / 4 * 2;
    case kPrimitiveLines: return indices / 2;
    case kPrimitiveLineStrip: return indices >= 1 ? indices - 1 : 0;
    default: return indices;
    }
}

// Multiplies by a column-major matrix with the translation in elements 12 to 14; a direction uses
// w = 0, which drops that translation. The result is not normalised, so a scaling matrix changes a
// direction's length.
void TransformPoint(const Matrix4x4f& m, const uint8_t* in, uint8_t* out, bool direction)
{
    float v[3];
    // Copying through locals allows unaligned vertex data and lets the input and output be the
    // same address, since all three components are read before one is written.
    std::memcpy(v, in, sizeof(v));
    const float w = direction ? 0.0f : 1.0f;
    float r[3];
    for (int i = 0; i < 3; ++i)
        r[i] = m[i] * v[0] + m[4 + i] * v[1] + m[8 + i] * v[2] + m[12 + i] * w;
    std::memcpy(out, r, sizeof(r));
}
} // namespace

// The device's records for three kinds of work: geometry jobs addressed by handle, the one dynamic
// buffer job, and the open dynamic batch. GeometryJobs() creates it on demand and
// DestroyGeometryJobs deletes it.
struct GfxGeometryJobState
{
    // Device records, under the device's label.
    explicit GfxGeometryJobState(MemoryLabel label) : entries(label), inFlight(label), pending(label) {}
    // Indexed by the low 24 bits of a job's handle. Entries are reset after completion, not
    // removed, so the indices of other jobs stay valid.
    dynamic_array<GeometryJobEntry> entries;
    // Indices into entries whose jobs have not been completed yet, each listed once.
    dynamic_array<uint32_t> inFlight;
    // Fences handed over through AddPendingJobFence; they stay here until the next
    // FlushPendingJobs.
    dynamic_array<JobCompletionFence> pending;
    // The one outstanding dynamic-VBO job.
    uint32_t scheduled = 0;
    // A job is outstanding exactly while this differs from scheduled. The previous job is finished
    // before a new one is scheduled, so the two are never more than one apart.
    uint32_t completed = 0;
    // The chunk the outstanding job writes into. It is kept with its vertex and index counts
    // because the chunk can be released only after the job's fence is done.
    DynamicVBOChunkHandle chunk;
    uint32_t vertices = 0;
    uint32_t indices = 0;
    JobCompletionFence fence = {};
    Mutex mutex;

    // Dynamic batching through the device.
    struct Batch
    {
        // Set when the chunk was granted with the memory asked for. While it is false,
        // DynamicBatchMesh and EndDynamicBatching return at once, so a failed begin needs no
        // handling by the caller.
        bool open = false;
        uint32_t requiredChannels = 0, availableChannels = 0, stride = 0;
        int32_t primitiveType = 0;
        VertexDeclaration* declaration = nullptr;
        DynamicVBOChunkHandle chunk;
        // Write cursors into the chunk. They move forward only when a mesh was accepted, so a
        // dropped mesh leaves no gap.
        uint8_t* vertexWrite = nullptr;
        uint16_t* indexWrite = nullptr;
        // Counted in vertices and indices, not bytes; for quads the index capacity is that of the
        // expanded triangles.
        uint32_t vertexCapacity = 0, indexCapacity = 0;
        uint32_t meshes = 0, indicesWritten = 0, verticesWritten = 0;
        uint64_t startTicks = 0;
    } batch;
};

// The packed kernels take vertices of position, [normal], other bytes, [tangent] in that order, which is
// what they write back.
TransformVerticesKernel SelectBatchVertexKernel(const DynamicBatchVertexData& vertices, uint32_t availableChannels, uint32_t stride, uint32_t& head)
{
    // Channel 1 is handled as the normal and channel 7 as the tangent, here and in the general
    // path of TransformBatchVertices.
    const uint16_t normalOffset = BatchChannelOffset(vertices, 1), tangentOffset = BatchChannelOffset(vertices, 7);
    const bool normal = (availableChannels & 2u) && normalOffset != kBatchChannelAbsent;
    const bool tangent = (availableChannels & 0x80u) && tangentOffset != kBatchChannelAbsent;
    head = normal ? 24u : 12u;
    // A packed kernel needs the position at 0 and the normal, if there is one, directly behind it
    // at 12; a tangent without a normal has no kernel. The null result sends the caller to its
    // general loop.
    if (vertices.channels[0].offset != 0 || (normal && normalOffset != 12) || (tangent && !normal))
        return nullptr;
    // The tangent must be the last 16 bytes. With a normal, a tangent and a stride of 48, the head
    // is 24, the tail 16, the tangent has to start at 32, and 8 bytes between them are passed to
    // the kernel choice as other data.
    const uint32_t tail = tangent ? 16u : 0u;
    if (stride < head + tail || (tangent && tangentOffset != stride - 16))
        return nullptr;
    return GetTransformVerticesKernel(tangent ? kTransformPositionsNormalsTangents : (normal ? kTransformPositionsNormals : kTransformPositions),
        static_cast<int32_t>(stride - head - tail));
}

// Splits each quad along its a-c diagonal, so 0, 1, 2, 3 becomes 0, 1, 2 and 0, 2, 3 with the same
// winding. The destination needs count / 4 * 6 entries and must not overlap the source, since the
// output outgrows the input. One to three leftover indices are ignored.
uint32_t ExpandQuadIndices(uint16_t* destination, const uint16_t* source, uint32_t count)
{
    uint32_t written = 0;
    for (uint32_t q = 0; q + 4 <= count; q += 4)
    {
        const uint16_t a = source[q], b = source[q + 1], c = source[q + 2], d = source[q + 3];
        const uint16_t tri[6] = {a, b, c, a, c, d};
        std::memcpy(destination + written, tri, sizeof(tri));
        written += 6;
    }
    return written;
}

void TransformBatchVertices(uint8_t* destination, const Matrix4x4f& world, const DynamicBatchVertexData& vertices, const uint8_t* source,
    uint32_t vertexCount, uint32_t availableChannels, uint32_t stride)
{
    if (vertexCount == 0 || destination == nullptr || source == nullptr)
        return;
    // Vertices arrive as whole batch vertices: positions as points, normal and tangent as directions, the
    // rest copied. Gathered ones are already in place, where the packed kernels do not run.
    const bool inPlace = source == destination;
    uint32_t head = 0;
    if (TransformVerticesKernel kernel = inPlace ? nullptr : SelectBatchVertexKernel(vertices, availableChannels, stride, head))
    {
        RunBatchVertexKernel(kernel, head, destination, world, source, vertexCount, stride);
        return;
    }
    // The general loop, for layouts without a kernel and for vertices gathered in place. If a
    // 12-byte position does not fit the stride, nothing is written.
    const uint32_t positionOffset = BatchChannelOffset(vertices, 0);
    if (positionOffset + 12u > stride)
        return;
    for (uint32_t v = 0; v < vertexCount; ++v)
    {
        const uint8_t* in = source + static_cast<size_t>(v) * stride;
        uint8_t* out = destination + static_cast<size_t>(v) * stride;
        // The whole vertex is copied first so that channels which are not transformed arrive too;
        // the transforms then overwrite their own bytes.
        if (!inPlace)
            std::memcpy(out, in, stride);
        TransformPoint(world, in + positionOffset, out + positionOffset, false);
        // Twelve bytes are transformed per channel, so a tangent's fourth component keeps its
        // copied value.
        for (int channel : {1, 7})
        {
            const uint16_t offset = BatchChannelOffset(vertices, channel);
            if (offset != kBatchChannelAbsent && (availableChannels & (1u << channel)) && offset + 12u <= stride)
                TransformPoint(world, in + offset, out + offset, true);
        }
    }
}

// Interleaves separate streams into whole vertices, each stream's bytes following those of the
// stream before. Streams with strides 12 and 8 give 20-byte vertices with the second stream's data
// at 12. The destination must hold vertexCount times BatchVertexSize.
bool GatherBatchVertices(uint8_t* destination, const DynamicBatchVertexData& vertices, uint32_t firstVertex, uint32_t vertexCount)
{
    if (destination == nullptr || vertices.data == nullptr)
        return false;
    const uint32_t size = BatchVertexSize(vertices);
    uint32_t start = 0;
    for (const VertexStreamDesc& stream : vertices.streams)
    {
        if (stream.channelMask == 0)
            continue;
        // Computed in 64 bits so that a large first vertex cannot wrap past the size test. A later
        // stream that fails the test returns false after earlier ones were written, so the
        // destination's content counts only on true.
        const uint64_t first = stream.offset + static_cast<uint64_t>(firstVertex) * stream.stride;
        if (first + static_cast<uint64_t>(vertexCount) * stream.stride > vertices.dataSize)
            return false;
        const uint8_t* in = vertices.data + first;
        for (uint32_t v = 0; v < vertexCount; ++v)
            std::memcpy(destination + static_cast<size_t>(v) * size + start, in + static_cast<size_t>(v) * stream.stride, stream.stride);
        start += stream.stride;
    }
    return true;
}

// Gives callers outside this file the same counting rule the batch statistics use.
uint32_t BatchPrimitiveCount(int32_t primitiveType, uint32_t indices) { return PrimitiveCount(primitiveType, indices); }

// Creates the records on first use. The paths that wait or finish test m_GeometryJobs first, so a
// device that never had such work does not allocate them just to find nothing to do.
GfxGeometryJobState& GfxDevice::GeometryJobs()
{
    if (m_GeometryJobs == nullptr)
        m_GeometryJobs = OrvixNew<GfxGeometryJobState>(m_MemoryLabel, m_MemoryLabel);
    return *m_GeometryJobs;
}

void GfxDevice::DestroyGeometryJobs()
{
    if (m_GeometryJobs == nullptr)
        return;
    // Jobs may still be writing into mapped buffers or the chunk, and their fences live in this
    // state, so everything is completed before the memory goes.
    WaitOnAllGeometryJobs();
    OrvixDelete(m_GeometryJobs, m_MemoryLabel);
    m_GeometryJobs = nullptr;
}

// The slow half of GetDynamicVBO. The pointer is read again under the lock because another thread
// may have created the buffer while this one waited. A null result from CreateDynamicVBO is stored
// as null, so the next request tries again.
DynamicVBO* GfxDevice::MakeDynamicVBO()
{
    Mutex::AutoLock lock(DynamicVBOCreationMutex());
    DynamicVBO* vbo = m_DynamicVBO.load(std::memory_order_relaxed);
    if (vbo == nullptr)
    {
        vbo = CreateDynamicVBO();
        // The release store pairs with the acquire load in GetDynamicVBO: a thread that sees the
        // pointer also sees the finished object.
        m_DynamicVBO.store(vbo, std::memory_order_release);
    }
    return vbo;
}

// Opens the buffer writes on the calling thread, hands the mapped pointers to each job through its
// output record, and notes what must be closed. PutGeometryJobFence or WaitOnAllGeometryJobs later
// waits for the job and ends those writes.
void GfxDevice::ScheduleGeometryJobs(GeometryJobFunction function, const GeometryJobInstruction* jobs, int32_t count)
{
    GfxGeometryJobState& state = GeometryJobs();
    if (state.entries.capacity() < 128)
        state.entries.reserve(128);
    for (int32_t i = 0; i < count; ++i)
    {
        const GeometryJobInstruction& job = jobs[i];
        // The low 24 bits are the table index: 0x01000005 and 5 name the same entry.
        const uint32_t index = job.fence & 0xFFFFFFu;
        if (state.entries.size() <= index)
        {
            // Grown by doubling, not one entry at a time.
            state.entries.reserve(std::max<size_t>(index + 1, state.entries.capacity() * 2));
            state.entries.resize(index + 1);
        }
        // Taken after the resize, which can move the entries; a reference from an earlier turn of
        // the loop may no longer be valid.
        GeometryJobEntry& entry = state.entries[index];
        GeometryJobOutput out = {};
        if (job.vertexBuffer)
        {
            out.vertices = BeginBufferWrite(job.vertexBuffer, job.vertexOffset, job.vertexSize);
            // A refused write leaves the pointer null and the size 0 in the output and nothing in
            // the entry, so completion ends no write that was never begun.
            if (out.vertices)
            {
                entry.vertexBuffer = job.vertexBuffer;
                entry.vertexSize = out.vertexSize = job.vertexSize;
            }
        }
        if (job.indexBuffer)
        {
            out.indices = BeginBufferWrite(job.indexBuffer, job.indexOffset, job.indexSize);
            if (out.indices)
            {
                entry.indexBuffer = job.indexBuffer;
                entry.indexSize = out.indexSize = job.indexSize;
            }
        }
        // Filled in before scheduling, because the job may start at once and receives this record
        // as its argument.
        if (job.output)
            *job.output = out;
        // A job that cannot be scheduled runs here instead. It is still listed as in flight, since
        // its buffer writes remain open until completion.
        if (!ScheduleJob(entry.fence, function, job.output))
            function(job.output);
        if (std::find(state.inFlight.begin(), state.inFlight.end(), index) == state.inFlight.end())
            state.inFlight.push_back(index);
    }
}

void GfxDevice::CompleteGeometryJob(uint32_t index)
{
    GfxGeometryJobState& state = GeometryJobs();
    if (index >= state.entries.size())
        return;
    GeometryJobEntry& entry = state.entries[index];
    // EndBufferWrite closes the memory the job writes into, so the fence has to be waited for
    // first.
    SyncFence(entry.fence);
    if (entry.vertexBuffer)
        EndBufferWrite(entry.vertexBuffer, entry.vertexSize);
    if (entry.indexBuffer)
        EndBufferWrite(entry.indexBuffer, entry.indexSize);
    // Forgetting the buffers keeps a later completion of the same index from ending the writes
    // twice.
    entry = GeometryJobEntry();
}

// Completes one job by its handle. An index that is not in flight is ignored, so putting the same
// fence twice does no harm.
void GfxDevice::PutGeometryJobFence(uint32_t fence)
{
    if (m_GeometryJobs == nullptr)
        return;
    const uint32_t index = fence & 0xFFFFFFu;
    dynamic_array<uint32_t>& inFlight = m_GeometryJobs->inFlight;
    auto found = std::find(inFlight.begin(), inFlight.end(), index);
    if (found == inFlight.end())
        return;
    inFlight.erase(found);
    CompleteGeometryJob(index);
}

void GfxDevice::WaitOnAllGeometryJobs()
{
    if (m_GeometryJobs == nullptr)
        return;
    // CompleteGeometryJob leaves the inFlight list alone, which makes it possible to walk the list
    // here and clear it afterwards.
    for (uint32_t index : m_GeometryJobs->inFlight)
        CompleteGeometryJob(index);
    FinishDynamicVBOJob();
    m_GeometryJobs->inFlight.clear();
}

void GfxDevice::ScheduleDynamicVBOGeometryJobs(GeometryJobFunction function, GeometryJobReleaseFunction release, void* userData,
    DynamicVBOJobData* jobs, int32_t count, int32_t primitiveType, DynamicVBOChunkHandle* chunk)
{
    // The state has room for one chunk and one fence, so the previous job must be finished and its
    // chunk released before they are replaced.
    FinishDynamicVBOJob();
    GfxGeometryJobState& state = GeometryJobs();
    // Every job's vertices start at a multiple of its own stride inside one chunk whose stride is a
    // multiple of all of them.
    uint32_t common = 1;
    // Where each job's vertices start: up to 2,000 bytes on the stack, more in temporary memory.
    constexpr size_t kStackStarts = 2000 / sizeof(uint64_t);
    ScratchArray<uint64_t, kStackStarts> startsScratch;
    uint64_t singleStart = 0;
    uint64_t* starts = &singleStart;
    uint64_t indexTotal = 0;
    uint32_t vertexUnits = 0;
    if (count == 1)
    {
        // A small batch's one job: its own stride, its vertices from the chunk's start, whole units of it
        // with nothing to round.
        common = jobs[0].stride != 0 ? jobs[0].stride : 1;
        vertexUnits = jobs[0].stride != 0 ? jobs[0].vertexCount : 0;
        indexTotal = jobs[0].indexCount;
    }
    else
    {
        // The least common multiple: strides 12 and 16 share a chunk stride of 48. Strides of 0
        // are left out, as they would make the result 0.
        for (int32_t i = 0; i < count; ++i)
            if (jobs[i].stride != 0)
                common = std::lcm(common, jobs[i].stride);
        const size_t jobCount = count > 0 ? static_cast<size_t>(count) : 0;
        starts = startsScratch.Take(jobCount, jobCount <= kStackStarts);
        uint64_t position = 0;
        for (int32_t i = 0; i < count; ++i)
        {
            // A stride of 0 is rounded as 1, which avoids a division by zero, and takes up no
            // bytes. With 5 vertices of stride 12 and then 3 of stride 16, the first job ends at
            // 60, the second starts at 64 and ends at 112, and the chunk needs 3 units of 48
            // bytes.
            const uint32_t stride = jobs[i].stride ? jobs[i].stride : 1;
            position = (position + stride - 1) / stride * stride;
            starts[static_cast<size_t>(i)] = position;
            position += static_cast<uint64_t>(jobs[i].stride) * jobs[i].vertexCount;
            indexTotal += jobs[i].indexCount;
        }
        vertexUnits = static_cast<uint32_t>((position + common - 1) / common);
    }
    DynamicVBOChunkHandle local;
    DynamicVBOChunkHandle& handle = chunk ? *chunk : local;
    // Cleared up front, so a caller's handle is empty rather than stale when no chunk is granted.
    handle = DynamicVBOChunkHandle();
    bool granted = false;
    if (vertexUnits != 0 || indexTotal != 0)
    {
        DynamicVBO* vbo = GetDynamicVBO();
        // A grant counts only if every part that was asked for came with memory; vertices alone or
        // indices alone are valid requests.
        granted = vbo && vbo->GetChunk(common, vertexUnits, static_cast<uint32_t>(indexTotal), primitiveType, &handle) &&
            (vertexUnits == 0 || handle.vertices) && (indexTotal == 0 || handle.indices);
        if (!granted)
            handle = DynamicVBOChunkHandle();
    }
    uint64_t indexBase = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        DynamicVBOJobData& job = jobs[i];
        // Without a grant the jobs still run, with null pointers, so that the release callback
        // gets its turn. Geometry functions therefore have to accept null vertices and indices.
        job.vertices = granted && job.vertexCount ? static_cast<uint8_t*>(handle.vertices) + starts[static_cast<size_t>(i)] : nullptr;
        job.indices = granted && job.indexCount ? handle.indices + indexBase : nullptr;
        indexBase += job.indexCount;
    }
    JobCompletionFence fence = {};
    if (!IsJobQueueCreated())
    {
        // Without a job system the geometry is written here, and the call outlives nothing: it needs no
        // block of its own.
        DynamicVBOJobCall here{function, release, userData, jobs};
        for (int32_t i = 0; i < count; ++i)
            RunDynamicVBOJob(&here, static_cast<uint32_t>(i));
        if (release)
            release(userData);
    }
    else
    {
        // This function can return before the jobs run, so the shared block is allocated and left
        // to ReleaseDynamicVBOJobs to delete.
        DynamicVBOJobCall* call = OrvixNew<DynamicVBOJobCall>(kMemTempJobAlloc, DynamicVBOJobCall{function, release, userData, jobs});
        if (!ScheduleJobForEach(fence, &RunDynamicVBOJob, call, static_cast<uint32_t>(count), &ReleaseDynamicVBOJobs))
        {
            // When scheduling fails, every job runs here in order, followed by the release that
            // would otherwise have come after the last one.
            for (int32_t i = 0; i < count; ++i)
                RunDynamicVBOJob(call, static_cast<uint32_t>(i));
            ReleaseDynamicVBOJobs(call);
        }
    }
    if (!granted)
    {
        // No chunk means nothing to release later. The jobs are waited for now and scheduled is
        // not raised, so FinishDynamicVBOJob does not take them for outstanding work.
        SyncFence(fence);
        return;
    }
    // Asked once and kept, so that the lock and the unlock below are sure to match.
    const bool guarded = UsesAsyncGeometryJobRelease();
    if (guarded)
        state.mutex.Lock();
    ++state.scheduled;
    state.chunk = handle;
    state.vertices = vertexUnits;
    state.indices = static_cast<uint32_t>(indexTotal);
    state.fence = fence;
    if (guarded)
        state.mutex.Unlock();
}

namespace
{
// Kept out of line: the test before it runs on every chunk and draw.
[[gnu::noinline]] void FinishOutstandingDynamicVBOJob(GfxGeometryJobState& state, const std::atomic<DynamicVBO*>& vbo)
{
    // The jobs write into the chunk, so they must be done before it is released with their vertex
    // and index counts.
    SyncFence(state.fence);
    // Reads the pointer directly instead of calling GetDynamicVBO, which would create a buffer
    // just to release a chunk it never gave. With no buffer left, the job is still marked as
    // completed.
    if (DynamicVBO* current = vbo.load(std::memory_order_acquire))
        current->ReleaseChunk(state.chunk, state.vertices, state.indices);
    state.chunk = DynamicVBOChunkHandle();
    state.vertices = state.indices = 0;
    ++state.completed;
}
} // namespace

void GfxDevice::FinishDynamicVBOJob()
{
    // Asked for before every chunk and draw, and mostly with nothing outstanding.
    if (m_GeometryJobs == nullptr || m_GeometryJobs->scheduled == m_GeometryJobs->completed)
        return;
    FinishOutstandingDynamicVBOJob(*m_GeometryJobs, m_DynamicVBO);
}

void GfxDevice::AddPendingJobFence(const JobCompletionFence& fence) { GeometryJobs().pending.push_back(fence); }

void GfxDevice::FlushPendingJobs()
{
    if (m_GeometryJobs != nullptr)
    {
        dynamic_array<JobCompletionFence>& pending = m_GeometryJobs->pending;
        // Waits from the newest fence to the oldest; the list is emptied only after all of them
        // are done.
        for (size_t i = pending.size(); i-- > 0;)
            SyncFence(pending[i]);
        pending.clear();
    }
    // With graphics jobs the frame's end does not merge what the threads created, so this flush does.
    if (GfxGraphicsJobsEnabled())
        FlushThreadedResources();
}

namespace
{
// Null until SetSharedMeshDataHooks is called; while they are null, retaining and releasing mesh
// data changes no reference.
SharedMeshDataHook s_RetainSharedMeshData = nullptr;
SharedMeshDataHook s_ReleaseSharedMeshData = nullptr;
} // namespace

void SetSharedMeshDataHooks(SharedMeshDataHook retain, SharedMeshDataHook release)
{
    s_RetainSharedMeshData = retain;
    s_ReleaseSharedMeshData = release;
}

void RetainSharedMeshData(SharedMeshData* data)
{
    if (data && s_RetainSharedMeshData)
        s_RetainSharedMeshData(data);
}

void GfxDevice::ReleaseSharedMeshData(SharedMeshData* data)
{
    // Batch jobs read the mesh until they are done: the outstanding one finishes before its reference goes.
    FinishDynamicVBOJob();
    if (data && s_ReleaseSharedMeshData)
        s_ReleaseSharedMeshData(data);
}

namespace
{
// Geometry job handles index the device's job table, so freed ones are handed out again.
struct GeometryJobHandlePool
{
    // Guards both the free list and the counter, as handles may be requested from different
    // threads.
    Mutex mutex;
    std::vector<uint32_t> free;
    // Starts at 1, which leaves 0 free to mean no handle.
    uint32_t next = 1;
};
GeometryJobHandlePool& HandlePool()
{
    static GeometryJobHandlePool pool;
    return pool;
}
} // namespace

uint32_t GfxDeviceAllocGeometryJobHandle()
{
    GeometryJobHandlePool& pool = HandlePool();
    Mutex::AutoLock lock(pool.mutex);
    // The handle freed last is used first, which keeps the numbers, and so the devices' job
    // tables, small. After handing out 1, 2 and 3 and getting 2 back, the pool gives 2 again and
    // then 4.
    if (!pool.free.empty())
    {
        const uint32_t handle = pool.free.back();
        pool.free.pop_back();
        return handle;
    }
    return pool.next++;
}

void GfxDeviceFreeGeometryJobHandle(uint32_t handle)
{
    GeometryJobHandlePool& pool = HandlePool();
    Mutex::AutoLock lock(pool.mutex);
    // A handle the pool never gave, or gave back already, would be handed to two jobs at once.
    if (handle == 0 || handle >= pool.next || std::find(pool.free.begin(), pool.free.end(), handle) != pool.free.end())
        return;
    pool.free.push_back(handle);
}

void GfxDevice::SetDynamicVBOFrame(uint32_t frameFence)
{
    // Asking through GetDynamicVBO creates the buffer if there is none yet.
    if (DynamicVBO* vbo = GetDynamicVBO())
        vbo->ResetFrameUsage(frameFence);
}

// Takes one chunk large enough for the whole batch. DynamicBatchMesh then fills it mesh by mesh
// and EndDynamicBatching releases and draws it. The counts are upper limits; what was really
// written is reported at the end.
void GfxDevice::BeginDynamicBatching(uint32_t requiredChannels, uint32_t availableChannels, uint32_t stride, VertexDeclaration* declaration,
    size_t vertexCount, size_t indexCount, int32_t primitiveType)
{
    GfxGeometryJobState::Batch& b = GeometryJobs().batch;
    // Starts from a blank record, so cursors and counts of an earlier batch cannot leak into this
    // one.
    b = GfxGeometryJobState::Batch();
    b.startTicks = PlatformMonotonicTicks();
    b.requiredChannels = requiredChannels;
    b.availableChannels = availableChannels;
    b.stride = stride;
    b.declaration = declaration;
    b.primitiveType = primitiveType;
    int32_t chunkPrimitive = primitiveType;
    if (primitiveType == kPrimitiveQuads)
    {
        // Quads are written as triangles: 8 quad indices need 8 / 4 * 6 = 12 places. The original
        // type stays in the batch, because DynamicBatchMesh must know to expand.
        indexCount = indexCount / 4 * 6;
        chunkPrimitive = kPrimitiveTriangles;
    }
    DynamicVBO* vbo = GetDynamicVBO();
    b.open = vbo && vbo->GetChunk(stride, static_cast<uint32_t>(vertexCount), static_cast<uint32_t>(indexCount), chunkPrimitive, &b.chunk) &&
        (vertexCount == 0 || b.chunk.vertices) && (indexCount == 0 || b.chunk.indices);
    if (!b.open)
        return;
    b.vertexWrite = static_cast<uint8_t*>(b.chunk.vertices);
    b.indexWrite = b.chunk.indices;
    b.vertexCapacity = static_cast<uint32_t>(vertexCount);
    b.indexCapacity = static_cast<uint32_t>(indexCount);
}

namespace
{
BatchVertexTransformHook s_BatchVertexTransform = nullptr;
} // namespace

void SetBatchVertexTransformHook(BatchVertexTransformHook hook) { s_BatchVertexTransform = hook; }

// Appends one mesh to the open batch. Every check comes before the cursors move, so a mesh that is
// dropped on the way costs nothing and a later, smaller one can still fit.
void GfxDevice::DynamicBatchMesh(const Matrix4x4f& world, const DynamicBatchVertexData& vertices, uint32_t firstVertex, uint32_t vertexCount,
    const uint16_t* indices, uint32_t indexCount, uint32_t transformFlags, uint32_t color)
{
    if (m_GeometryJobs == nullptr || !m_GeometryJobs->batch.open)
        return;
    GfxGeometryJobState::Batch& b = m_GeometryJobs->batch;
    const bool strip = b.primitiveType == kPrimitiveTriangleStrip;
    // Indices without vertices (a malformed sub-mesh's) could only name the next mesh's vertices: such a
    // mesh adds none, so what the batch counts is what it wrote.
    if (vertexCount == 0)
        indexCount = 0;
    // Declared outside the block below because indices points into it until the copy further down.
    QuadIndexScratch quads;
    if (b.primitiveType == kPrimitiveQuads)
    {
        uint16_t* expanded = quads.Take(indexCount / 4 * 6);
        indexCount = ExpandQuadIndices(expanded, indices, indexCount);
        indices = expanded;
    }
    // A mesh that would run past what the chunk holds is dropped rather than written past it.
    const uint32_t indexNeed = indexCount == 0
        ? 0
        : indexCount + (strip && b.verticesWritten != 0 && b.indicesWritten != 0 ? 2 : 0) + (strip && (indexCount & 1) ? 1 : 0);
    // For strips, room is kept for two more indices when the batch already has some, and for one
    // more when the mesh's own count is odd: a second strip of 5 indices needs 5 + 2 + 1 = 8
    // places.
    if (b.verticesWritten + vertexCount > b.vertexCapacity || b.indicesWritten + indexNeed > b.indexCapacity ||
        (indexCount && !indices))
        return;
    // The vertices copied as they are keep the batch's layout: they are the batch's size, and the whole range
    // lies in the block. A batch of the positions' stream's size copies that stream; one of every stream's
    // size gathers them into the chunk first.
    const bool gathered = transformFlags == 0 && BatchVertexStride(vertices) != b.stride && !BatchVerticesInterleaved(vertices);
    const uint8_t* source = nullptr;
    // Gathering goes straight to the write position, and TransformBatchVertices then works in
    // place. If it fails halfway, the cursor has not moved and the next mesh overwrites those
    // bytes.
    if (vertexCount && gathered)
        source = BatchVertexSize(vertices) == b.stride && GatherBatchVertices(b.vertexWrite, vertices, firstVertex, vertexCount) ? b.vertexWrite : nullptr;
    else if (vertexCount)
        source = BatchStreamVertices(vertices, 0, firstVertex, vertexCount);
    if (vertexCount && (source == nullptr || (transformFlags == 0 && !gathered && BatchVertexStride(vertices) != b.stride)))
        return;
    // With options the vertices take the layout those give them, which only the registered copy knows: a
    // mesh it cannot write at the batch's stride is dropped like one without room.
    if (transformFlags != 0 && vertexCount != 0 &&
        (s_BatchVertexTransform == nullptr ||
            !s_BatchVertexTransform(b.vertexWrite, b.stride, world, vertices, firstVertex, vertexCount, transformFlags, color)))
        return;
    // The mesh's vertices from firstVertex on land at verticesWritten. With firstVertex 100 and 40
    // vertices already written, index 103 has to become 43, so this runs before the count is
    // raised.
    const uint32_t written
        = CopyIndicesRebased(b.indexWrite, indices, indexCount, firstVertex, b.verticesWritten, strip, b.indicesWritten != 0);
    // With options set, the registered hook has already written the transformed vertices, and a
    // second pass would apply the matrix twice.
    if (transformFlags == 0)
        TransformBatchVertices(b.vertexWrite, world, vertices, source, vertexCount, b.availableChannels, b.stride);
    b.vertexWrite += static_cast<size_t>(vertexCount) * b.stride;
    // Advances by what the copy reports rather than by indexCount, since joined strips can take
    // more places than the mesh has indices.
    b.indexWrite += written;
    b.indicesWritten += written;
    b.verticesWritten += vertexCount;
    ++b.meshes;
}

void GfxDevice::EndDynamicBatching(int32_t transformType)
{
    if (m_GeometryJobs == nullptr || !m_GeometryJobs->batch.open)
        return;
    GfxGeometryJobState::Batch& b = m_GeometryJobs->batch;
    DynamicVBO* vbo = GetDynamicVBO();
    // Released with the written counts, which may be below those requested in
    // BeginDynamicBatching, and before the draw that reads the chunk.
    vbo->ReleaseChunk(b.chunk, b.verticesWritten, b.indicesWritten);
    // The vertices were moved by each mesh's own matrix as they were copied, so the draw itself
    // must not transform them again.
    SetWorldMatrixAndType(Matrix4x4f::identity, transformType);
    vbo->DrawChunk(b.chunk, b.requiredChannels, b.availableChannels, b.declaration, nullptr, 0);
    b.chunk = DynamicVBOChunkHandle();
    // Quads were stored as triangles and are counted that way: one quad wrote 6 indices and gives
    // 2 primitives.
    const uint32_t primitives = PrimitiveCount(b.primitiveType == kPrimitiveQuads ? kPrimitiveTriangles : b.primitiveType, b.indicesWritten);
    ++m_Stats.dynamicBatches;
    m_Stats.dynamicBatchedDraws += b.meshes;
    m_Stats.dynamicBatchedPrimitives += primitives;
    m_Stats.dynamicBatchedVertices += b.verticesWritten;
    // Covers everything since BeginDynamicBatching, including the copying of the meshes and the
    // draw call.
    m_Stats.dynamicBatchTicks += PlatformMonotonicTicks() - b.startTicks;
    // Closing the batch makes a second end, or a mesh added after it, do nothing.
    b.open = false;
}
