/*
 * Exercises the graphics device's dynamic batching, dynamic VBO jobs, geometry jobs and pending
 * fences against fakes kept in ordinary memory. A test hands a FakeDynamicVBO to a BatchingDevice,
 * schedules jobs or brackets DynamicBatchMesh calls between BeginDynamicBatching and
 * EndDynamicBatching, then reads the fake's memory and its recorded releases and draws. The fake's
 * memory starts with a fill pattern, so a test can tell written bytes from untouched ones. Job
 * functions report through atomic counters shared by the tests, which are reset before a test that
 * reads them. Results of jobs may be read only after a wait, a fence or a flush.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "Runtime/Foundation/Memory/AllocationCount.h"
#include "Runtime/Foundation/Memory/BaseAllocator.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Memory/Tests/MemoryTestSupport.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/GfxDevice/Tests/GfxDeviceTestSupport.h"

namespace
{
// A dynamic VBO that gives chunks from its own memory, or refuses every chunk.
struct FakeDynamicVBO final : DynamicVBO
{
    // When set, GetChunk fails before it touches the handle or the granted values, so whatever the
    // handle then holds was put there by the device.
    bool refuse = false;
    // The fill value marks bytes nobody wrote. Tests read one element past the expected output and
    // look for it, which catches a write that runs over.
    std::vector<uint8_t> vertexMemory = std::vector<uint8_t>(4096, 0xEE);
    std::vector<uint16_t> indexMemory = std::vector<uint16_t>(512, 0xEEEE);
    // A start of 1 leaves an index of known value in front of the chunk, so code that wrongly
    // reads the element before the chunk's first index shows up in the output.
    size_t indexStart = 0; // where in the memory the chunk's indices begin
    uint32_t grantedStride = 0, grantedVertices = 0, grantedIndices = 0;
    // Two entries are pushed per call, so a size of 2 means one release. The counts are what was
    // used, which may be less than what was granted.
    std::vector<uint32_t> releases; // vertices, indices per release
    int32_t draws = 0;

    // The request is not checked against the two vectors: a test must keep stride times vertices
    // within 4096 bytes, and indexStart plus the indices within 512. Every grant starts at the
    // same memory, so a second chunk overlays the first.
    bool GetChunk(uint32_t stride, uint32_t vertexCount, uint32_t indexCount, int32_t, DynamicVBOChunkHandle* handle) override
    {
        if (refuse)
            return false;
        grantedStride = stride;
        grantedVertices = vertexCount;
        grantedIndices = indexCount;
        handle->vertices = vertexMemory.data();
        handle->indices = indexMemory.data() + indexStart;
        handle->chunk = 1;
        return true;
    }
    void ReleaseChunk(DynamicVBOChunkHandle&, uint32_t vertices, uint32_t indices) override
    {
        releases.push_back(vertices);
        releases.push_back(indices);
    }
    void DrawChunk(DynamicVBOChunkHandle&, uint32_t, uint32_t, VertexDeclaration*, const DynamicVBODrawRange*, int32_t) override
    {
        ++draws;
    }
    // This and the four overrides below only satisfy the interface. They keep no record, so a test
    // cannot tell from the fake whether they were called.
    void ResetFrameUsage(uint32_t) override {}
    void* AllocateVertexSpace(uint32_t, const DynamicVBOChunkHandle&) override { return nullptr; }
    void* AllocateIndexSpace(uint32_t, const DynamicVBOChunkHandle&) override { return nullptr; }
    void DrawChunkRanges(const DynamicVBOChunkHandle&, uint32_t, uint32_t, VertexDeclaration*, DrawBuffersRange*, int32_t, uint32_t) override {}
    void ReleaseChunkSpace(const DynamicVBOChunkHandle&, uint32_t, uint32_t) override {}
};

// Routes the device's requests for a dynamic VBO and for buffer mappings to test-owned objects.
// The VBO pointer is borrowed: tests declare the VBO before the device, so it is destroyed after
// it.
struct BatchingDevice final : TraceGfxDevice
{
    FakeDynamicVBO* vbo = nullptr;
    // Holds the buffers in the order their writes were ended, so tests can check both that a
    // mapping was closed and that it was closed once.
    std::vector<GfxBuffer*> ended;
    GfxBuffer* refusedBuffer = nullptr;
    uint8_t mapped[256] = {};
    // Returns whatever pointer is set when the device asks. Tests set it after construction, so
    // the device has to ask later than its constructor; null stands for a device without a dynamic
    // VBO.
    DynamicVBO* CreateDynamicVBO() override { return vbo; }
    // Every accepted buffer maps to the same 256 bytes whatever offset and size are asked for, so
    // an output pointer can be compared with the array directly.
    void* BeginBufferWrite(GfxBuffer* buffer, size_t, size_t) override { return buffer == refusedBuffer ? nullptr : mapped; }
    void EndBufferWrite(GfxBuffer* buffer, size_t) override { ended.push_back(buffer); }
};

// A job function as the device's callers write them: outputs may be null.
std::atomic<int32_t> s_NullOutputs{0}, s_Written{0};
void WriteJob(void* data)
{
    DynamicVBOJobData& job = *static_cast<DynamicVBOJobData*>(data);
    // Missing indices count as a null output only when the job wanted some. A job with an
    // indexCount of 0 is judged by its vertices alone.
    if (job.vertices == nullptr || (job.indexCount != 0 && job.indices == nullptr))
    {
        ++s_NullOutputs;
        return;
    }
    // The fill depends on the stride, 0x33 for 12 bytes and 0x44 for 16, and covers the job's
    // whole vertex range, so the memory must hold stride times vertexCount bytes from the job's
    // start.
    std::memset(job.vertices, 0x11 * static_cast<int>(job.stride / 4), static_cast<size_t>(job.stride) * job.vertexCount);
    for (uint32_t i = 0; i < job.indexCount; ++i)
        job.indices[i] = static_cast<uint16_t>(i);
    ++s_Written;
}
std::atomic<int32_t> s_Releases{0};
// Runs once for a whole schedule and not once per job, which is why two jobs are expected to leave
// this count at 1.
void ReleaseJobs(void*) { ++s_Releases; }

TEST(GfxDeviceBatchingTest, JobsShareOneChunkAtTheirStrides)
{
    FakeDynamicVBO vbo;
    BatchingDevice device;
    device.vbo = &vbo;
    // The counters outlive a test, so they are cleared before scheduling; clearing them later
    // could race with jobs already running.
    s_NullOutputs = s_Written = s_Releases = 0;
    // Each record gives the vertex count, index count and stride after the two output pointers: 3
    // vertices of 12 bytes with 6 indices, then 2 vertices of 16 bytes with 3 indices.
    DynamicVBOJobData jobs[2] = {{nullptr, nullptr, 3, 6, 12, 0}, {nullptr, nullptr, 2, 3, 16, 0}};
    DynamicVBOChunkHandle chunk;
    device.ScheduleDynamicVBOGeometryJobs(&WriteJob, &ReleaseJobs, nullptr, jobs, 2, kPrimitiveTriangles, &chunk);
    // 48 is the least common multiple of 12 and 16, so the chunk's start, counted in units of 48
    // bytes, suits both jobs' strides.
    EXPECT_EQ(vbo.grantedStride, 48u);
    EXPECT_EQ(vbo.grantedVertices, 2u); // 36 bytes, then 32 from byte 48: 80 bytes in units of 48
    EXPECT_EQ(vbo.grantedIndices, 9u);
    // The first job ends at byte 36, and the next multiple of 16 is 48. Starting there lets the
    // second job's vertices be addressed as whole 16-byte vertices: number 3 of the chunk.
    EXPECT_EQ(static_cast<uint8_t*>(jobs[1].vertices) - static_cast<uint8_t*>(jobs[0].vertices), 48);
    // Indices share one element size and need no such rounding, so the second job's follow
    // straight after the first job's 6.
    EXPECT_EQ(jobs[1].indices - jobs[0].indices, 6);
    // The next schedule (or a wait) finishes the outstanding job and releases its chunk.
    device.WaitOnAllGeometryJobs();
    EXPECT_EQ(s_Written.load(), 2);
    EXPECT_EQ(s_Releases.load(), 1);
    // The release gives back the same counts that were granted, in units of the chunk's stride and
    // not in the jobs' own vertices.
    EXPECT_EQ(vbo.releases, (std::vector<uint32_t>{2, 9}));
    // A second wait finds nothing outstanding. A chunk released twice would leave four entries
    // here.
    device.WaitOnAllGeometryJobs();
    EXPECT_EQ(vbo.releases.size(), 2u);
}

// One job's chunk takes that job's stride, and jobs of indices alone take a chunk of stride 1, however many.
TEST(GfxDeviceBatchingTest, AOneJobChunkTakesItsStride)
{
    struct Case
    {
        const char* name;
        std::vector<DynamicVBOJobData> jobs;
        uint32_t stride, vertices, indices;
    };
    // A stride of 0 cannot describe a chunk, so 1 takes its place. With it, 3 vertices of 0 bytes
    // come to 0 bytes and so 0 vertices, while the job's 3 indices are still asked for.
    const Case cases[] = {
        {"one job", {{nullptr, nullptr, 3, 6, 20, 0}}, 20, 3, 6},
        {"one job of indices alone", {{nullptr, nullptr, 0, 3, 0, 0}}, 1, 0, 3},
        {"one job of vertices without a stride", {{nullptr, nullptr, 3, 3, 0, 0}}, 1, 0, 3},
        {"two jobs of indices alone", {{nullptr, nullptr, 0, 3, 0, 0}, {nullptr, nullptr, 0, 6, 0, 0}}, 1, 0, 9},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeDynamicVBO vbo;
        BatchingDevice device;
        device.vbo = &vbo;
        // Scheduling writes the output pointers into the records, so each case works on its own
        // copy of the constant table.
        std::vector<DynamicVBOJobData> jobs = c.jobs;
        DynamicVBOChunkHandle chunk;
        device.ScheduleDynamicVBOGeometryJobs(&WriteJob, &ReleaseJobs, nullptr, jobs.data(), static_cast<int32_t>(jobs.size()), kPrimitiveTriangles,
            &chunk);
        EXPECT_EQ(vbo.grantedStride, c.stride);
        EXPECT_EQ(vbo.grantedVertices, c.vertices);
        EXPECT_EQ(vbo.grantedIndices, c.indices);
        // The first job's vertices start the chunk.
        if (c.vertices != 0)
        {
            EXPECT_EQ(jobs[0].vertices, static_cast<void*>(vbo.vertexMemory.data()));
        }
        device.WaitOnAllGeometryJobs();
    }
}

// Where each job's vertices start is scratch: up to 2,000 bytes (250 jobs) on the stack, more in temporary
// memory; every job still gets its place in the chunk.
TEST(GfxDeviceBatchingTest, JobStartsTakeTheStackUpToTwoThousandBytes)
{
    // One start takes 8 bytes: 250 jobs need exactly 2000 and still fit, 251 need 2008 and do not.
    // The pair pins the limit from both sides.
    for (const int32_t count : {100, 250, 251})
    {
        SCOPED_TRACE(count);
        FakeDynamicVBO vbo;
        BatchingDevice device;
        device.vbo = &vbo;
        // All jobs but the last are empty, so the chunk stays at one vertex and one index however
        // many jobs there are, while each job still needs its start recorded.
        std::vector<DynamicVBOJobData> jobs(static_cast<size_t>(count), DynamicVBOJobData{nullptr, nullptr, 0, 0, 4, 0});
        jobs.back().vertexCount = 1;
        jobs.back().indexCount = 1;
        DynamicVBOChunkHandle chunk;
        // Read just before the schedule, so the comparison below sees only temporary allocations
        // made by the scheduling itself on this thread.
        const uint64_t temporary = GetThreadTempAllocationCount();
        device.ScheduleDynamicVBOGeometryJobs(&WriteJob, &ReleaseJobs, nullptr, jobs.data(), count, kPrimitiveTriangles, &chunk);
        EXPECT_EQ(GetThreadTempAllocationCount() > temporary, count == 251);
        // The empty jobs ahead take no bytes, so the last job's vertices still lie at the very
        // start of the chunk.
        EXPECT_EQ(jobs.back().vertices, static_cast<void*>(vbo.vertexMemory.data()));
        device.WaitOnAllGeometryJobs();
    }
}

// A dynamic VBO that refuses: jobs still run, with null outputs, and dynamic batching stays closed.
TEST(GfxDeviceBatchingTest, RefusedChunksGiveNullOutputsAndClosedBatches)
{
    FakeDynamicVBO vbo;
    vbo.refuse = true;
    BatchingDevice device;
    device.vbo = &vbo;
    s_NullOutputs = s_Written = s_Releases = 0;
    // The first record begins with a stale, non-null vertex pointer. The null count alone would
    // not reveal it being left in place, because that job's indices are null too; the check on
    // jobs[0].vertices below does.
    DynamicVBOJobData jobs[2] = {{reinterpret_cast<void*>(1), nullptr, 3, 6, 12, 0}, {nullptr, nullptr, 2, 0, 16, 0}};
    DynamicVBOChunkHandle chunk;
    device.ScheduleDynamicVBOGeometryJobs(&WriteJob, &ReleaseJobs, nullptr, jobs, 2, kPrimitiveTriangles, &chunk);
    device.WaitOnAllGeometryJobs();
    EXPECT_EQ(s_NullOutputs.load(), 2);
    EXPECT_EQ(s_Written.load(), 0);
    // The release callback runs although there was no chunk, so callers can rely on it to free
    // what they own.
    EXPECT_EQ(s_Releases.load(), 1);
    EXPECT_EQ(jobs[0].vertices, nullptr);
    // The fake leaves the handle alone when it refuses, so -1 is the device's own mark for no
    // chunk.
    EXPECT_EQ(chunk.chunk, -1);
    EXPECT_TRUE(vbo.releases.empty());

    const uint32_t batchesBefore = device.GetFrameStats().batches;
    // The batch asks for room for 3 vertices and 3 indices, which the VBO refuses. The calls that
    // follow must tolerate a batch that never opened, so callers need not check for it.
    device.BeginDynamicBatching(1, 1, 12, nullptr, 3, 3, kPrimitiveTriangles);
    float vertices[9] = {};
    const DynamicBatchVertexData data = gfxdevicetest::BatchVertices(vertices, 12, 3);
    const uint16_t indices[3] = {0, 1, 2};
    device.DynamicBatchMesh(Matrix4x4f::identity, data, 0, 3, indices, 3, 0, 0);
    device.EndDynamicBatching(0);
    EXPECT_EQ(vbo.draws, 0);
    EXPECT_EQ(device.GetFrameStats().batches, batchesBefore);

    // No dynamic VBO at all behaves the same.
    BatchingDevice none;
    // The null outputs from the schedule above are still counted, so two more jobs bring the total
    // to 4.
    none.ScheduleDynamicVBOGeometryJobs(&WriteJob, &ReleaseJobs, nullptr, jobs, 2, kPrimitiveTriangles, &chunk);
    none.BeginDynamicBatching(1, 1, 12, nullptr, 3, 3, kPrimitiveTriangles);
    none.EndDynamicBatching(0);
    EXPECT_EQ(s_NullOutputs.load(), 4);
}

TEST(GfxDeviceBatchingTest, IndicesAreRebasedStitchedAndExpanded)
{
    struct Case
    {
        std::vector<uint16_t> source;
        uint32_t firstVertex, baseVertex;
        bool strip, afterIndices;
        std::vector<uint16_t> out;
    };
    // Each case is source, first vertex, base vertex, strip, after indices, expected output. In
    // the first, 7 and 10 join the strips, 10 to 14 are the five rebased indices, and the last 14
    // is repeated to make the length even: 2 + 5 + 1 = 8. An even length lets the next strip begin
    // with the same winding.
    const Case cases[] = {
        {{0, 1, 2, 3, 4}, 0, 10, true, true, {7, 10, 10, 11, 12, 13, 14, 14}},
        {{0, 1, 2, 3, 4}, 0, 10, true, false, {10, 11, 12, 13, 14, 14}}, // after vertices without indices
        {{0, 1, 2, 3}, 0, 0, true, true, {0, 1, 2, 3}},
        {{5, 6, 7}, 5, 2, false, true, {2, 3, 4}},
        {{}, 0, 4, true, true, {}},
    };
    for (const Case& c : cases)
    {
        std::vector<uint16_t> buffer(16, 0);
        buffer[0] = 7; // the previous strip's last index
        // The destination starts one element in, because a join reads the index just before it to
        // repeat the previous strip's last vertex.
        const uint32_t n = CopyIndicesRebased(buffer.data() + 1, c.source.data(), static_cast<uint32_t>(c.source.size()), c.firstVertex,
            c.baseVertex, c.strip, c.afterIndices);
        EXPECT_EQ(std::vector<uint16_t>(buffer.begin() + 1, buffer.begin() + 1 + n), c.out);
    }

    // Quadrilaterals through the device's own batching, rebased after an earlier mesh.
    FakeDynamicVBO vbo;
    BatchingDevice device;
    device.vbo = &vbo;
    device.BeginDynamicBatching(1, 1, 12, nullptr, 8, 8, kPrimitiveQuads);
    // Quads are written as triangles, so room for 8 quad indices becomes 8 / 4 * 6 = 12.
    EXPECT_EQ(vbo.grantedIndices, 12u);
    float positions[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const DynamicBatchVertexData data = gfxdevicetest::BatchVertices(positions, 12, 4);
    const uint16_t quad[4] = {0, 1, 2, 3};
    Matrix4x4f world = Matrix4x4f::identity;
    world[12] = 5.0f;
    device.DynamicBatchMesh(world, data, 0, 4, quad, 4, 0, 0);
    // Earlier vertices shift this copy's indices by 4, so the quad comes out as 4, 5, 6 and 4, 6,
    // 7. It also fills the batch's 8 vertices exactly.
    device.DynamicBatchMesh(world, data, 0, 4, quad, 4, 0, 0);
    device.DynamicBatchMesh(world, data, 0, 4, quad, 4, 0, 0); // no room left: dropped
    device.EndDynamicBatching(0);
    // Reads 13 elements: the 12 expected ones and one fill value, which shows that the third mesh
    // left no indices behind.
    EXPECT_EQ(std::vector<uint16_t>(vbo.indexMemory.begin(), vbo.indexMemory.begin() + 13),
        (std::vector<uint16_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7, 0xEEEE}));
    float first[3];
    // Byte 12 is the second vertex. Its x of 1 moved by the matrix's translation of 5 gives 6.
    std::memcpy(first, vbo.vertexMemory.data() + 12, sizeof(first));
    EXPECT_FLOAT_EQ(first[0], 6.0f);
    EXPECT_EQ(vbo.releases, (std::vector<uint32_t>{8, 12}));
    EXPECT_EQ(vbo.draws, 1);
}

// Strips join only what the batch has already indexed: a strip after a mesh of vertices alone starts the
// chunk's indices itself, asks no room for a join, and the next strip joins it as ever.
TEST(GfxDeviceBatchingTest, AStripAfterVerticesWithoutIndicesStartsTheChunksIndices)
{
    struct Mesh
    {
        uint32_t vertexCount;
        std::vector<uint16_t> indices;
    };
    struct Case
    {
        const char* name;
        std::vector<Mesh> meshes;
        uint32_t reserved; // indices the batch asks for
        std::vector<uint16_t> out;
    };
    const std::vector<uint16_t> strip = {0, 1, 2, 3, 4};
    // The strip needs 5 indices and 1 of padding, with no join, so 6 must be enough; asking for a
    // join's 2 more would find no room and drop the mesh.
    const Case cases[] = {
        {"a strip after vertices alone", {{3, {}}, {5, strip}}, 6, {3, 4, 5, 6, 7, 7}},
        {"a strip after a strip", {{5, strip}, {5, strip}}, 14, {0, 1, 2, 3, 4, 4, 4, 5, 5, 6, 7, 8, 9, 9}},
        {"vertices alone between strips", {{3, {}}, {5, strip}, {2, {}}, {5, strip}}, 14,
            {3, 4, 5, 6, 7, 7, 7, 10, 10, 11, 12, 13, 14, 14}},
    };
    float positions[15 * 3] = {};
    const DynamicBatchVertexData data = gfxdevicetest::BatchVertices(positions, 12, 15);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeDynamicVBO vbo;
        vbo.indexStart = 1;
        // A join made at the chunk's first index would copy this value into the output, where no
        // expected index equals it.
        vbo.indexMemory[0] = 0x7777; // what lies before the chunk
        BatchingDevice device;
        device.vbo = &vbo;
        device.BeginDynamicBatching(1, 1, 12, nullptr, 15, c.reserved, kPrimitiveTriangleStrip);
        for (const Mesh& mesh : c.meshes)
            device.DynamicBatchMesh(Matrix4x4f::identity, data, 0, mesh.vertexCount, mesh.indices.empty() ? nullptr : mesh.indices.data(),
                static_cast<uint32_t>(mesh.indices.size()), 0, 0);
        device.EndDynamicBatching(0);
        EXPECT_EQ(std::vector<uint16_t>(vbo.indexMemory.begin() + 1, vbo.indexMemory.begin() + 2 + c.out.size()),
            [&]
            {
                std::vector<uint16_t> written = c.out;
                written.push_back(0xEEEE);
                return written;
            }());
        // The entry at 1 is read next, so the test stops here if the chunk was not released
        // exactly once.
        ASSERT_EQ(vbo.releases.size(), 2u);
        EXPECT_EQ(vbo.releases[1], c.out.size());
    }
}

// A mesh without vertices adds no indices: alone it leaves the batch nothing to release, and between two
// meshes their indices come out as if it were not there, strips joining only what the batch indexed.
TEST(GfxDeviceBatchingTest, AMeshWithoutVerticesAddsNoIndices)
{
    struct Mesh
    {
        uint32_t vertexCount;
        const std::vector<uint16_t>* indices;
    };
    struct Case
    {
        const char* name;
        int32_t primitiveType;
        std::vector<Mesh> meshes;
        uint32_t reserved; // indices the batch asks for
        uint32_t vertices; // written
        std::vector<uint16_t> out;
    };
    const std::vector<uint16_t> triangle = {0, 1, 2}, strip = {0, 1, 2, 3, 4}, quad = {0, 1, 2, 3};
    // The index room counts the empty mesh as well, so a missing mesh cannot be put down to lack
    // of space: between strips 6 + 8 + 8 = 22 is reserved and 14 is used.
    const Case cases[] = {
        {"alone", kPrimitiveTriangles, {{0, &triangle}}, 3, 0, {}},
        {"between triangles", kPrimitiveTriangles, {{3, &triangle}, {0, &triangle}, {3, &triangle}}, 9, 6, {0, 1, 2, 3, 4, 5}},
        {"between strips", kPrimitiveTriangleStrip, {{5, &strip}, {0, &strip}, {5, &strip}}, 22, 10,
            {0, 1, 2, 3, 4, 4, 4, 5, 5, 6, 7, 8, 9, 9}},
        {"before a strip", kPrimitiveTriangleStrip, {{0, &strip}, {5, &strip}}, 14, 5, {0, 1, 2, 3, 4, 4}},
        {"between quads", kPrimitiveQuads, {{4, &quad}, {0, &quad}, {4, &quad}}, 12, 8, {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}},
    };
    float positions[15 * 3] = {};
    const DynamicBatchVertexData data = gfxdevicetest::BatchVertices(positions, 12, 15);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeDynamicVBO vbo;
        BatchingDevice device;
        device.vbo = &vbo;
        device.BeginDynamicBatching(1, 1, 12, nullptr, 15, c.reserved, c.primitiveType);
        for (const Mesh& mesh : c.meshes)
            device.DynamicBatchMesh(Matrix4x4f::identity, data, 0, mesh.vertexCount, mesh.indices->data(), static_cast<uint32_t>(mesh.indices->size()), 0, 0);
        device.EndDynamicBatching(0);
        // A batch that wrote nothing still gives its chunk back, once and with counts of 0, so the
        // case with the empty mesh alone expects the pair 0, 0.
        EXPECT_EQ(vbo.releases, (std::vector<uint32_t>{c.vertices, static_cast<uint32_t>(c.out.size())}));
        std::vector<uint16_t> written = c.out;
        written.push_back(0xEEEE);
        EXPECT_EQ(std::vector<uint16_t>(vbo.indexMemory.begin(), vbo.indexMemory.begin() + static_cast<ptrdiff_t>(written.size())), written);
    }
}

// A closed batch counts one batch, its meshes, its vertices and the primitives of the indices it wrote;
// quadrilaterals were written as triangles, so they count as the triangles drawn.
TEST(GfxDeviceBatchingTest, AClosedBatchCountsItsMeshesVerticesAndPrimitives)
{
    struct Case
    {
        const char* name;
        int32_t primitiveType;
        std::vector<uint16_t> indices; // of each of the two meshes
        uint32_t reserved;             // indices the batch asks for
        uint32_t primitives;
    };
    // Counts follow from the indices written for both meshes: 12 / 3 = 4 triangles, 10 - 2 = 8 for
    // the strip with its joining triangles included, 8 quad indices becoming 12 and so 4
    // triangles, 8 / 2 = 4 lines, 8 - 1 = 7 for the line strip, which gets no join, and 8 points.
    const Case cases[] = {
        {"triangles", kPrimitiveTriangles, {0, 1, 2, 0, 2, 3}, 12, 4},
        {"strip", kPrimitiveTriangleStrip, {0, 1, 2, 3}, 10, 8}, // 4, then 2 joining and 4: 10 indices
        {"quads", kPrimitiveQuads, {0, 1, 2, 3}, 8, 4},
        {"lines", kPrimitiveLines, {0, 1, 2, 3}, 8, 4},
        {"line strip", kPrimitiveLineStrip, {0, 1, 2, 3}, 8, 7},
        {"points", kPrimitivePoints, {0, 1, 2, 3}, 8, 8},
    };
    float positions[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const DynamicBatchVertexData data = gfxdevicetest::BatchVertices(positions, 12, 4);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeDynamicVBO vbo;
        BatchingDevice device;
        device.vbo = &vbo;
        // Taken as a copy, so the counting that follows cannot change it; the checks below compare
        // differences and do not depend on the starting totals.
        const GfxDeviceStats before = device.GetFrameStats();
        device.BeginDynamicBatching(1, 1, 12, nullptr, 8, c.reserved, c.primitiveType);
        for (int mesh = 0; mesh < 2; ++mesh)
            device.DynamicBatchMesh(Matrix4x4f::identity, data, 0, 4, c.indices.data(), static_cast<uint32_t>(c.indices.size()), 0, 0);
        device.EndDynamicBatching(0);
        const GfxDeviceStats& after = device.GetFrameStats();
        EXPECT_EQ(after.dynamicBatches - before.dynamicBatches, 1u);
        EXPECT_EQ(after.dynamicBatchedDraws - before.dynamicBatchedDraws, 2u);
        EXPECT_EQ(after.dynamicBatchedVertices - before.dynamicBatchedVertices, 8u);
        EXPECT_EQ(after.dynamicBatchedPrimitives - before.dynamicBatchedPrimitives, c.primitives);
        EXPECT_EQ(vbo.draws, 1);
    }
}

// A mesh's range that starts past its first vertex: the vertices copied are the range's own, matching its
// rebased indices.
TEST(GfxDeviceBatchingTest, BatchedMeshRangeCopiesFromItsFirstVertex)
{
    FakeDynamicVBO vbo;
    BatchingDevice device;
    device.vbo = &vbo;
    device.BeginDynamicBatching(1, 1, 12, nullptr, 3, 6, kPrimitiveTriangles);
    const float positions[12] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0};
    const DynamicBatchVertexData data = gfxdevicetest::BatchVertices(positions, 12, 4);
    const uint16_t first[3] = {0, 0, 0}, range[3] = {2, 3, 2};
    device.DynamicBatchMesh(Matrix4x4f::identity, data, 0, 1, first, 3, 0, 0);
    // The range holds vertices 2 and 3 and lands after the one vertex already batched, so index 2
    // becomes 2 - 2 + 1 = 1 and index 3 becomes 2.
    device.DynamicBatchMesh(Matrix4x4f::identity, data, 2, 2, range, 3, 0, 0);
    device.EndDynamicBatching(0);
    EXPECT_EQ(std::vector<uint16_t>(vbo.indexMemory.begin(), vbo.indexMemory.begin() + 6), (std::vector<uint16_t>{0, 0, 0, 1, 2, 1}));
    float x[3];
    for (int32_t v = 0; v < 3; ++v)
        std::memcpy(&x[v], vbo.vertexMemory.data() + 12 * v, sizeof(float));
    // The x values name the source vertices. A copy that began at the mesh's vertex 0 would give
    // 0, 0, 1 here and leave the rebased indices pointing at the wrong positions.
    EXPECT_EQ(std::vector<float>(x, x + 3), (std::vector<float>{0.0f, 2.0f, 3.0f}));
}

// The source record is a mesh's layout: the positions are read where their stream and channel place them in
// the block, and a range the block does not hold is left out whole.
TEST(GfxDeviceBatchingTest, BatchedVerticesAreReadThroughTheRecordsStreams)
{
    // Stream 0: three colours; stream 1, from byte 16: three positions.
    uint8_t block[16 + 36] = {};
    const float positions[9] = {1, 0, 0, 2, 0, 0, 3, 0, 0};
    std::memcpy(block + 16, positions, sizeof(positions));
    DynamicBatchVertexData data = {};
    // Channel 0, the position, lies in stream 1 and channel 2, the colour, in stream 0. The stream
    // masks agree: 0x1 is bit 0 and 0x4 is bit 2.
    data.channels[0] = VertexChannelDesc{1, 0, 0, 3};
    data.channels[2] = VertexChannelDesc{0, 0, 2, 4};
    data.streams[0] = VertexStreamDesc{0x4u, 0, 0, 0, 4, 0};
    // The stream starts at byte 16, although the colours end at 12, so the offset must come from
    // the record and cannot be worked out from the preceding stream's size.
    data.streams[1] = VertexStreamDesc{0x1u, 16, 0, 0, 12, 0};
    data.data = block;
    data.dataSize = sizeof(block);
    data.vertexCount = 3;
    const uint16_t indices[3] = {1, 2, 1};
    Matrix4x4f world = Matrix4x4f::identity;
    world[12] = 10.0f;
    // The range's last vertex ends at 16 + 3 * 12 = 52, the block's full size. With 51 bytes the
    // last position is cut short by one, and vertex 1 is left out too though it would fit.
    for (const uint64_t size : {uint64_t(sizeof(block)), uint64_t(sizeof(block) - 1)})
    {
        SCOPED_TRACE(size);
        data.dataSize = size;
        FakeDynamicVBO vbo;
        BatchingDevice device;
        device.vbo = &vbo;
        // The stride of 12 has room for the position alone, so the colour stream is not copied
        // into this batch.
        device.BeginDynamicBatching(1, 1, 12, nullptr, 2, 3, kPrimitiveTriangles);
        device.DynamicBatchMesh(world, data, 1, 2, indices, 3, 0, 0);
        device.EndDynamicBatching(0);
        const bool held = size == sizeof(block);
        EXPECT_EQ(vbo.releases, (std::vector<uint32_t>{held ? 2u : 0u, held ? 3u : 0u}));
        if (held)
        {
            float x[2];
            std::memcpy(&x[0], vbo.vertexMemory.data(), 4);
            std::memcpy(&x[1], vbo.vertexMemory.data() + 12, 4);
            // Source vertices 1 and 2 have x of 2 and 3; the translation of 10 makes them 12 and
            // 13.
            EXPECT_EQ(x[0], 12.0f);
            EXPECT_EQ(x[1], 13.0f);
        }
    }
}

// A batch whose stride is every stream's together takes each vertex as the streams one after another: the
// colour stream's bytes, then the position, which alone is transformed.
TEST(GfxDeviceBatchingTest, ABatchOfEveryStreamsSizeGathersTheStreams)
{
    uint8_t block[16 + 36] = {};
    const uint8_t colors[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const float positions[9] = {1, 0, 0, 2, 0, 0, 3, 0, 0};
    std::memcpy(block, colors, sizeof(colors));
    std::memcpy(block + 16, positions, sizeof(positions));
    DynamicBatchVertexData data = {};
    data.channels[0] = VertexChannelDesc{1, 0, 0, 3};
    data.channels[2] = VertexChannelDesc{0, 0, 2, 4};
    data.streams[0] = VertexStreamDesc{0x4u, 0, 0, 0, 4, 0};
    data.streams[1] = VertexStreamDesc{0x1u, 16, 0, 0, 12, 0};
    data.data = block;
    data.dataSize = sizeof(block);
    data.vertexCount = 3;
    const uint16_t indices[3] = {1, 2, 1};
    Matrix4x4f world = Matrix4x4f::identity;
    world[12] = 10.0f;
    FakeDynamicVBO vbo;
    BatchingDevice device;
    device.vbo = &vbo;
    // The mask 5 is bits 0 and 2, position and colour, and the stride of 16 is the two streams' 4
    // + 12 bytes.
    device.BeginDynamicBatching(5, 5, 16, nullptr, 2, 3, kPrimitiveTriangles);
    device.DynamicBatchMesh(world, data, 1, 2, indices, 3, 0, 0);
    device.EndDynamicBatching(0);
    EXPECT_EQ(vbo.releases, (std::vector<uint32_t>{2u, 3u}));
    for (uint32_t v = 0; v < 2; ++v)
    {
        const uint8_t* vertex = vbo.vertexMemory.data() + v * 16;
        // Output vertex 0 is source vertex 1, so its colour is bytes 5 to 8 of the table. Stream
        // order puts it ahead of the position, which starts at byte 4.
        EXPECT_EQ(std::memcmp(vertex, colors + (v + 1) * 4, 4), 0) << "colour of vertex " << v;
        float p[3];
        std::memcpy(p, vertex + 4, sizeof(p));
        EXPECT_EQ(p[0], 12.0f + float(v));
        EXPECT_EQ(p[1], 0.0f);
    }
    EXPECT_EQ(vbo.indexMemory[0], 0u);
    EXPECT_EQ(vbo.indexMemory[1], 1u);
}

namespace
{
struct OptionsCopyCall
{
    uint32_t outputStride, firstVertex, vertexCount, flags, color;
    float worldX;
};
// Filled by the copy function, which has no context argument to carry results through, and cleared
// before each case.
std::vector<OptionsCopyCall> s_OptionsCopies;
// Writes 16-byte vertices only.
bool CopyWithOptions(uint8_t* destination, uint32_t outputStride, const Matrix4x4f& world, const DynamicBatchVertexData&, uint32_t firstVertex,
    uint32_t vertexCount, uint32_t flags, uint32_t color)
{
    // Recorded before the stride is judged, so a refused call is still counted and the stride of
    // 20 expects one call with nothing written.
    s_OptionsCopies.push_back({outputStride, firstVertex, vertexCount, flags, color, world[12]});
    if (outputStride != 16)
        return false;
    std::memset(destination, 0x42, static_cast<size_t>(vertexCount) * outputStride);
    return true;
}
} // namespace

// A mesh added with options goes to the vertex copy registered for them, with the batch's stride, the options
// and the colour as given; without one, or when it cannot write that stride, the mesh is left out whole.
TEST(GfxDeviceBatchingTest, AMeshAddedWithOptionsIsCopiedByTheRegisteredTransform)
{
    const float positions[9] = {};
    const DynamicBatchVertexData data = gfxdevicetest::BatchVertices(positions, 12, 3);
    const uint16_t indices[3] = {1, 2, 1};
    Matrix4x4f world = Matrix4x4f::identity;
    world[12] = 5.0f;
    const struct
    {
        bool registered;
        uint32_t stride;
        // The first two are the released counts. A mesh left out gives 0 and 0: indices without
        // their vertices would draw whatever the chunk held.
        uint32_t vertices, indices, calls;
    } cases[] = {{false, 16, 0, 0, 0}, {true, 16, 2, 3, 1}, {true, 20, 0, 0, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "registered " << c.registered << ", stride " << c.stride);
        s_OptionsCopies.clear();
        // The registration belongs to no device, so each case sets it anew, and null takes the
        // previous case's function away.
        SetBatchVertexTransformHook(c.registered ? &CopyWithOptions : nullptr);
        FakeDynamicVBO vbo;
        BatchingDevice device;
        device.vbo = &vbo;
        device.BeginDynamicBatching(0x0D, 0x09, c.stride, nullptr, 2, 3, kPrimitiveTriangles);
        // The non-zero options send this mesh to the registered copy; the other tests pass 0 and
        // have their vertices copied without one.
        device.DynamicBatchMesh(world, data, 1, 2, indices, 3, 0x62, 0x11223344u);
        device.EndDynamicBatching(0);
        EXPECT_EQ(vbo.releases, (std::vector<uint32_t>{c.vertices, c.indices}));
        ASSERT_EQ(s_OptionsCopies.size(), c.calls);
        if (c.calls)
        {
            const OptionsCopyCall& call = s_OptionsCopies[0];
            EXPECT_EQ(call.outputStride, c.stride);
            EXPECT_EQ(call.firstVertex, 1u);
            EXPECT_EQ(call.vertexCount, 2u);
            EXPECT_EQ(call.flags, 0x62u);
            EXPECT_EQ(call.color, 0x11223344u);
            EXPECT_EQ(call.worldX, 5.0f);
        }
        // 0x42 comes from the registered copy and 0xEE is the untouched fill, so a refused mesh is
        // shown to have written no vertex bytes either.
        EXPECT_EQ(vbo.vertexMemory[0], c.vertices ? 0x42 : 0xEE);
        if (c.indices)
        {
            EXPECT_EQ(std::vector<uint16_t>(vbo.indexMemory.begin(), vbo.indexMemory.begin() + 3), (std::vector<uint16_t>{0, 1, 0}));
        }
    }
    // Without this the function would stay registered for tests that run later in the same
    // process.
    SetBatchVertexTransformHook(nullptr);
}

// Packed layouts go through the vertex kernels, others through the per-channel path; both transform
// positions as points, normals and tangents as directions, and copy the rest.
TEST(GfxDeviceBatchingTest, BatchedVerticesTransformAlikeWhateverTheLayout)
{
    struct Layout
    {
        uint32_t normal, tangent, stride;
    };
    // The first layout has the normal straight after the 12-byte position; the second leaves 8
    // bytes between them. Tangent and stride are equal, so only the packing differs.
    for (const Layout& l : {Layout{12, 32, 48}, Layout{20, 32, 48}})
    {
        SCOPED_TRACE(l.normal);
        FakeDynamicVBO vbo;
        BatchingDevice device;
        device.vbo = &vbo;
        // The mask 0x83 is bits 0, 1 and 7: position, normal and tangent, the same channel numbers
        // the source record is given below.
        device.BeginDynamicBatching(0x83, 0x83, l.stride, nullptr, 2, 3, kPrimitiveTriangles);
        // Bytes that belong to no described channel keep this value, which differs from the
        // destination's fill and so shows that they were copied.
        std::vector<uint8_t> source(2 * l.stride, 0x5A);
        for (uint32_t v = 0; v < 2; ++v)
        {
            uint8_t* vertex = source.data() + v * l.stride;
            const float position[3] = {1.0f + static_cast<float>(v), 2, 3}, normal[3] = {0, 1, 0}, tangent[4] = {1, 0, 0, -1};
            memcpy(vertex, position, 12);
            memcpy(vertex + l.normal, normal, 12);
            memcpy(vertex + l.tangent, tangent, 16);
        }
        DynamicBatchVertexData data = gfxdevicetest::BatchVertices(source.data(), l.stride, 2);
        gfxdevicetest::BatchChannel(data, 1, l.normal, 3);
        gfxdevicetest::BatchChannel(data, 7, l.tangent, 4);
        Matrix4x4f world = Matrix4x4f::identity;
        // A scale of 2 with a translation of 10 separates the two rules: a point gets both, a
        // direction only the scale.
        world[0] = world[5] = world[10] = 2.0f;
        world[12] = 10.0f;
        const uint16_t indices[3] = {0, 1, 0};
        device.DynamicBatchMesh(world, data, 0, 2, indices, 3, 0, 0);
        device.EndDynamicBatching(0);
        // Looks at the second vertex, so a wrong step from one vertex to the next would show as
        // well.
        const uint8_t* out = vbo.vertexMemory.data() + l.stride;
        float f[4];
        memcpy(f, out, 12);
        // The position's x of 2 becomes 2 * 2 + 10 = 14.
        EXPECT_EQ(f[0], 14.0f);
        memcpy(f, out + l.normal, 12);
        // The length of 2 shows that directions are not normalized after the scale.
        EXPECT_EQ(f[1], 2.0f);
        memcpy(f, out + l.tangent, 16);
        // A translated tangent would give 12 here. Its fourth component, the -1 checked next, is
        // carried over unscaled.
        EXPECT_EQ(f[0], 2.0f);
        EXPECT_EQ(f[3], -1.0f);
        // Picks a byte in the gap each layout leaves: 24 lies between the normal's end and the
        // tangent at 32, 12 between the position's end and the normal at 20.
        const uint32_t other = l.normal == 12 ? 24 : 12;
        EXPECT_EQ(out[other], 0x5A);
    }
}

std::atomic<int32_t> s_GeometryNull{0};
void GeometryJob(void* data)
{
    GeometryJobOutput& out = *static_cast<GeometryJobOutput*>(data);
    // Counts jobs that ran without an index mapping, which is also how the test learns that the
    // job ran at all.
    if (out.indices == nullptr)
        ++s_GeometryNull;
}

TEST(GfxDeviceBatchingTest, GeometryJobsCompleteAtTheirFences)
{
    BatchingDevice device;
    GfxBuffer vertices({}), indices({});
    device.refusedBuffer = &indices;
    s_GeometryNull = 0;
    GeometryJobOutput output = {};
    // The job is scheduled under 0x01000003 and completed through fence 3, so the high bits take
    // no part in finding it. The output must stay alive until that fence, because the device and
    // the job both use it.
    const GeometryJobInstruction job = {0x01000003u, &vertices, 0, 64, &indices, 0, 32, &output};
    device.ScheduleGeometryJobs(&GeometryJob, &job, 1);
    // A fence index without a job does nothing, and above all does not end the mappings of the job
    // waiting at index 3.
    device.PutGeometryJobFence(7); // never scheduled
    EXPECT_TRUE(device.ended.empty());
    device.PutGeometryJobFence(3);
    // Readable now because the fence waits for the job; its refused index buffer reached the job
    // as a null pointer, and the job ran all the same.
    EXPECT_EQ(s_GeometryNull.load(), 1);
    EXPECT_EQ(output.vertices, device.mapped);
    EXPECT_EQ(device.ended, (std::vector<GfxBuffer*>{&vertices})); // the refused index mapping is not ended
    // The first fence used the record up. If it were kept, the vertex buffer would be ended a
    // second time.
    device.PutGeometryJobFence(3);
    EXPECT_EQ(device.ended.size(), 1u);
}

// The bytes a label takes, from a heap of its own.
class LabelHeap final : public BaseAllocator
{
public:
    LabelHeap() : BaseAllocator("TEST_LABEL_HEAP") {}
    void* Allocate(uint64_t size, uint64_t, MemoryLabel, uint32_t, const char*, int32_t) override
    {
        void* p = std::malloc(static_cast<size_t>(size));
        m_Sizes[p] = size;
        Add(m_AllocatedBytes, size);
        return p;
    }
    void* Reallocate(void* ptr, uint64_t size, uint64_t alignment, MemoryLabel label, uint32_t options, const char* area, int32_t line) override
    {
        // The new block is made before the old one is freed, because the contents are copied
        // between them; the total holds both for that moment. A null pointer makes this a plain
        // allocation.
        void* fresh = Allocate(size, alignment, label, options, area, line);
        if (ptr != nullptr)
        {
            // The smaller size bounds the copy: growing reads no further than the old block,
            // shrinking writes no further than the new one.
            std::memcpy(fresh, ptr, static_cast<size_t>(std::min(size, GetPtrSize(ptr))));
            Deallocate(ptr);
        }
        return fresh;
    }
    void Deallocate(void* ptr) override
    {
        auto found = m_Sizes.find(ptr);
        // A pointer this heap did not record is ignored, so neither the total nor the C heap is
        // touched for it.
        if (found == m_Sizes.end())
            return;
        Sub(m_AllocatedBytes, found->second);
        m_Sizes.erase(found);
        std::free(ptr);
    }
    bool Contains(const void* ptr) override { return m_Sizes.count(const_cast<void*>(ptr)) != 0; }
    uint64_t GetPtrSize(const void* ptr) override
    {
        auto found = m_Sizes.find(const_cast<void*>(ptr));
        return found == m_Sizes.end() ? 0 : found->second;
    }

private:
    // Maps each live block to its requested size. The total is lowered by exactly what was added,
    // since free is given no size.
    std::map<void*, uint64_t> m_Sizes;
};

// Like the batching device, but made under a given memory label, and with each mapping accepted.
struct LabelledBatchingDevice final : TraceGfxDevice
{
    explicit LabelledBatchingDevice(MemoryLabel label) : TraceGfxDevice(label) {}
    std::vector<GfxBuffer*> ended;
    uint8_t mapped[16] = {};
    void* BeginBufferWrite(GfxBuffer*, size_t, size_t) override { return mapped; }
    void EndBufferWrite(GfxBuffer* buffer, size_t) override { ended.push_back(buffer); }
};

// The geometry-job records are the device's: under its label, the entry array made with room for 128
// entries and grown past them for a fence index beyond; all of it goes with the device. Labels route to
// their allocators only in a set-up memory manager, so the check runs in a fresh process that sets it up.
void CheckGeometryJobRecordsUnderTheDevicesLabel()
{
    {
        EnsureMemoryForTests();
        LabelHeap heap;
        const MemoryLabel label = CreateCustomMemoryLabel(&heap);
        CHILD_CHECK(label >= 0);
        {
            LabelledBatchingDevice device(label);
            GfxBuffer vertices({});
            // Taken after the device is built, so its own start-up allocations do not count
            // towards the size of the entry array.
            const uint64_t before = heap.GetAllocatedMemorySize();
            GeometryJobOutput near = {}, far = {};
            const GeometryJobInstruction first = {3u, &vertices, 0, 16, nullptr, 0, 0, &near};
            device.ScheduleGeometryJobs(&GeometryJob, &first, 1);
            // Each of the 128 entries is counted as four pointers, 4096 bytes where a pointer
            // takes 8. The heap's total may hold other records too, so this is a lower bound.
            CHILD_CHECK(heap.GetAllocatedMemorySize() - before >= 128u * 4u * sizeof(void*));
            // Index 300 lies past the first 128 entries and forces the array to grow while the job
            // at index 3 is still outstanding.
            const GeometryJobInstruction beyond = {300u, &vertices, 0, 16, nullptr, 0, 0, &far};
            device.ScheduleGeometryJobs(&GeometryJob, &beyond, 1);
            device.PutGeometryJobFence(300);
            // The earlier record has to survive the growth; if it were lost, its buffer would not
            // be ended and only one entry would be found below.
            device.PutGeometryJobFence(3);
            CHILD_CHECK(device.ended.size() == 2u && device.ended[0] == &vertices && device.ended[1] == &vertices);
        }
        // Checked after the inner scope has destroyed the device, so any block left here would
        // have outlived its owner.
        CHILD_CHECK(heap.GetAllocatedMemorySize() == 0u);
        // The label goes before the heap it refers to, which is destroyed when this scope ends.
        ReleaseCustomMemoryLabel(label);
    }
}

TEST(GfxDeviceBatchingTest, GeometryJobRecordsLiveUnderTheDevicesLabel)
{
    RUN_IN_FRESH_PROCESS(CheckGeometryJobRecordsUnderTheDevicesLabel());
}

TEST(GfxDeviceBatchingTest, GeometryJobHandlesAreOneJobsWhileHeldAndReusedOnceFreed)
{
    const uint32_t a = GfxDeviceAllocGeometryJobHandle();
    const uint32_t b = GfxDeviceAllocGeometryJobHandle();
    // 0 is not handed out as a handle.
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_NE(a, b);
    GfxDeviceFreeGeometryJobHandle(b);
    GfxDeviceFreeGeometryJobHandle(b);           // given back twice, it still goes to one job
    GfxDeviceFreeGeometryJobHandle(0x7fffffffu); // never given out
    const uint32_t c = GfxDeviceAllocGeometryJobHandle();
    const uint32_t d = GfxDeviceAllocGeometryJobHandle();
    // The freed handle is the next one given out. A second free that put it on offer twice would
    // make d equal to b as well, which the checks below rule out.
    EXPECT_EQ(c, b);
    EXPECT_NE(d, a);
    EXPECT_NE(d, b);
    EXPECT_NE(d, 0x7fffffffu);
    // Handles are shared by the whole process, so the test gives its own back. b is not in the
    // list because c is the same handle.
    for (uint32_t handle : {a, c, d})
        GfxDeviceFreeGeometryJobHandle(handle);
}

// A flush has every pending job's results, whichever order they were added in, and forgets the fences.
std::atomic<int32_t> s_PendingDone{0};
void PendingJob(void*) { ++s_PendingDone; }
TEST(GfxDeviceBatchingTest, FlushPendingJobsWaitsForEveryPendingFence)
{
    BatchingDevice device;
    s_PendingDone = 0;
    for (int i = 0; i < 3; ++i)
    {
        JobCompletionFence fence = {};
        // When the job cannot be scheduled it is run here, so the count reaches 3 either way. Its
        // fence then stays as initialised and is added all the same, so the flush must accept it.
        if (!ScheduleJob(fence, &PendingJob, nullptr))
            PendingJob(nullptr);
        device.AddPendingJobFence(fence);
    }
    device.FlushPendingJobs();
    // Reading the count is meaningful only after the flush; before it some of the jobs may still
    // be running.
    EXPECT_EQ(s_PendingDone.load(), 3);
    // Flushing with no fences left must return without waiting or running anything again.
    device.FlushPendingJobs();
    EXPECT_EQ(s_PendingDone.load(), 3);
}
} // namespace
