#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Foundation/Memory/AllocationCount.h"
#include "Runtime/GfxDevice/GfxDeviceMeshBatch.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/GfxDevice/VertexDeclarationCache.h"
#include "Runtime/GfxDevice/Tests/GfxDeviceTestSupport.h"

namespace
{
std::string s_Events;

// Chunks from its own memory (or none), with every call written to the events.
struct EventVBO final : DynamicVBO
{
    bool refuse = false;
    std::vector<uint8_t> vertexMemory = std::vector<uint8_t>(65536, 0xEE);
    std::vector<uint16_t> indexMemory = std::vector<uint16_t>(8192, 0xEEEE);
    size_t indexStart = 0; // where in the memory the chunk's indices begin
    std::vector<DynamicVBODrawRange> drawn;
    const bool* mirrored = nullptr; // the device's mirrored-world state, read as each chunk draws
    std::vector<bool> drawnMirrored;

    bool GetChunk(uint32_t stride, uint32_t vertexCount, uint32_t indexCount, int32_t primitiveType, DynamicVBOChunkHandle* handle) override
    {
        s_Events += "get " + std::to_string(stride) + " " + std::to_string(vertexCount) + " " + std::to_string(indexCount) + " " +
            std::to_string(primitiveType) + "\n";
        if (refuse)
            return false;
        handle->vertices = vertexMemory.data();
        handle->indices = indexMemory.data() + indexStart;
        handle->chunk = 7;
        return true;
    }
    void ReleaseChunk(DynamicVBOChunkHandle&, uint32_t vertices, uint32_t indices) override
    {
        s_Events += "release " + std::to_string(vertices) + " " + std::to_string(indices) + "\n";
    }
    void DrawChunk(DynamicVBOChunkHandle&, uint32_t required, uint32_t available, VertexDeclaration*, const DynamicVBODrawRange* params,
        int32_t count) override
    {
        s_Events += "draw " + std::to_string(required) + " " + std::to_string(available) + " x" + std::to_string(count) + "\n";
        drawn.assign(params, params + count);
        if (mirrored)
            drawnMirrored.push_back(*mirrored);
    }
    void ResetFrameUsage(uint32_t) override {}
    void* AllocateVertexSpace(uint32_t, const DynamicVBOChunkHandle&) override { return nullptr; }
    void* AllocateIndexSpace(uint32_t, const DynamicVBOChunkHandle&) override { return nullptr; }
    void DrawChunkRanges(const DynamicVBOChunkHandle&, uint32_t, uint32_t, VertexDeclaration*, DrawBuffersRange*, int32_t, uint32_t) override {}
    void ReleaseChunkSpace(const DynamicVBOChunkHandle&, uint32_t, uint32_t) override {}
};

struct BatchDevice final : TraceGfxDevice
{
    EventVBO vbo;
    std::vector<DrawBuffersRange> ranges;
    std::vector<uint32_t> instances, firstIndexBytes;
    std::vector<VertexChannelsInfo> declared;
    bool mirrored = false;
    BatchDevice() { vbo.mirrored = &mirrored; }
    void SetMirroredWorld(bool m) override { mirrored = m; }
    DynamicVBO* CreateDynamicVBO() override { return &vbo; }
    VertexDeclaration* GetVertexDeclaration(const VertexChannelsInfo& layout) override
    {
        declared.push_back(layout);
        return nullptr;
    }
    void SetBatchMode(int32_t mode) override { s_Events += "mode " + std::to_string(mode) + "\n"; }
    void DrawBuffers(GfxBuffer*, const VertexStreamSource*, int32_t, const DrawBuffersRange* r, int32_t n, VertexDeclaration*, uint32_t) override
    {
        s_Events += "buffers x" + std::to_string(n) + "\n";
        ranges.assign(r, r + n);
        instances.push_back(r[0].instanceCount);
        firstIndexBytes.push_back(r[0].firstIndexByte);
    }
};

void Retain(SharedMeshData* mesh) { s_Events += "retain " + std::to_string(reinterpret_cast<uintptr_t>(mesh)) + "\n"; }
void Release(SharedMeshData* mesh) { s_Events += "drop " + std::to_string(reinterpret_cast<uintptr_t>(mesh)) + "\n"; }

// The meshes of the tests: vertex i at (i, 2i, 0), stride 12 (positions) or 32 (positions, normals, uv0).
struct MeshStore
{
    std::vector<float> positions;
    std::vector<float> vertices;
    std::vector<uint16_t> triangle = {0, 1, 2};
    std::vector<uint16_t> strip = {0, 1, 2, 3, 4};
    MeshStore()
    {
        positions.resize(400 * 3);
        vertices.resize(400 * 8);
        for (size_t i = 0; i < 400; ++i)
        {
            positions[i * 3 + 0] = vertices[i * 8 + 0] = static_cast<float>(i);
            positions[i * 3 + 1] = vertices[i * 8 + 1] = static_cast<float>(2 * i);
        }
    }
};

MeshBatchNode MakeNode(const MeshStore& store, uintptr_t mesh, float translateX, uint32_t stride = 12, uint32_t vertexCount = 3)
{
    MeshBatchNode node = {};
    node.world = Matrix4x4f::identity;
    node.world[12] = translateX;
    node.mesh = reinterpret_cast<SharedMeshData*>(mesh);
    node.subMesh = StaticBatchSubMesh{kPrimitiveTriangles, 0, 3, 0, vertexCount, 0, 0};
    node.indices = store.triangle.data();
    node.vertices.layout = gfxdevicetest::BatchVertices(stride == 12 ? store.positions.data() : store.vertices.data(), stride, 400);
    node.vertices.stride = stride;
    node.vertices.channelMask = stride == 12 ? 0x1u : 0xBu;
    if (stride == 32)
    {
        gfxdevicetest::BatchChannel(node.vertices.layout, 1, 12, 3);
        gfxdevicetest::BatchChannel(node.vertices.layout, 3, 24, 2);
        node.vertices.formats[3] = 0;
        node.vertices.dimensions[3] = 2;
    }
    node.vertices.batchable = true;
    return node;
}

// Positions and uv0 in a block of the store's vertices: one stream of positionStride bytes with the uv at
// byte positionStride - 8 when uvStride is 0, else the uv on a second stream of uvStride bytes starting at
// byte uvStreamOffset of the block.
MeshBatchNode UVNode(const MeshStore& store, uint8_t positionStride, uint8_t uvStride, uint32_t uvStreamOffset = 4800)
{
    MeshBatchNode node = MakeNode(store, 1, 0.0f);
    node.vertices.layout = gfxdevicetest::BatchVertices(store.vertices.data(), positionStride, 400);
    node.vertices.layout.dataSize = store.vertices.size() * sizeof(float);
    if (uvStride == 0)
        gfxdevicetest::BatchChannel(node.vertices.layout, 3, positionStride - 8u, 2);
    else
    {
        gfxdevicetest::BatchChannel(node.vertices.layout, 3, 0, 2, 0, 1);
        node.vertices.layout.streams[1].stride = uvStride;
        node.vertices.layout.streams[1].offset = uvStreamOffset;
    }
    node.vertices.stride = positionStride + uvStride;
    node.vertices.channelMask = 0x9u;
    node.vertices.formats[3] = 0;
    node.vertices.dimensions[3] = 2;
    return node;
}

struct Drawer
{
    const MeshBatchNode* nodes = nullptr;
    int32_t failing = -1;
    static bool Prepare(void* user, const MeshBatchNode& node, uint32_t, MeshBatchStreams& out)
    {
        const Drawer& d = *static_cast<Drawer*>(user);
        out = MeshBatchStreams();
        out.availableChannels = node.vertices.channelMask;
        out.streamCount = 1;
        return &node - d.nodes != d.failing;
    }
    static void Draw(void* user, const MeshBatchNode& node)
    {
        s_Events += "alone " + std::to_string(&node - static_cast<Drawer*>(user)->nodes) + "\n";
    }
    MeshBatchCallbacks Callbacks() { return MeshBatchCallbacks{this, &Prepare, &Draw}; }
};

float PositionX(const EventVBO& vbo, uint32_t vertex, uint32_t stride)
{
    float x;
    std::memcpy(&x, vbo.vertexMemory.data() + vertex * stride, 4);
    return x;
}
} // namespace

// Two meshes become one job: world-space vertices, indices rebased onto the chunk, the chunk released before
// its draw, and each mesh's reference dropped only after that. A refusing VBO leaves the jobs nowhere to
// write: nothing is drawn and the references still balance.
TEST(GfxDeviceMeshBatchTest, BatchJobsTransformIntoOneChunkReleasedBeforeTheDraw)
{
    SetSharedMeshDataHooks(&Retain, &Release);
    for (bool refuse : {false, true})
    {
        SCOPED_TRACE(refuse);
        MeshStore store;
        BatchDevice device;
        device.vbo.refuse = refuse;
        const MeshBatchNode nodes[2] = {MakeNode(store, 1, 10.0f), MakeNode(store, 2, 20.0f)};
        Drawer drawer;
        drawer.nodes = nodes;
        s_Events.clear();
        DrawMeshBatch(device, nodes, 2, 0x1u, true, nullptr, drawer.Callbacks());
        const std::string granted = "mode 2\nretain 1\nretain 2\nget 12 6 6 0\nrelease 6 6\ndraw 1 1 x1\nmode 0\ndrop 1\ndrop 2\n";
        const std::string refused = "mode 2\nretain 1\nretain 2\nget 12 6 6 0\nmode 0\ndrop 1\ndrop 2\n";
        EXPECT_EQ(s_Events, refuse ? refused : granted);
        if (refuse)
            continue;
        EXPECT_FLOAT_EQ(PositionX(device.vbo, 0, 12), 10.0f);
        EXPECT_FLOAT_EQ(PositionX(device.vbo, 1, 12), 11.0f);
        EXPECT_FLOAT_EQ(PositionX(device.vbo, 3, 12), 20.0f);
        EXPECT_FLOAT_EQ(PositionX(device.vbo, 5, 12), 22.0f);
        EXPECT_EQ(std::vector<uint16_t>(device.vbo.indexMemory.begin(), device.vbo.indexMemory.begin() + 6), (std::vector<uint16_t>{0, 1, 2, 3, 4, 5}));
        ASSERT_EQ(device.vbo.drawn.size(), 1u);
        EXPECT_EQ(device.vbo.drawn[0].vertexCount, 6u);
        EXPECT_EQ(device.vbo.drawn[0].indexCount, 6u);
    }
    SetSharedMeshDataHooks(nullptr, nullptr);
}

// A job holds at most 64 instances; each job draws from its own first vertex and byte offset with indices
// rebased within the job, and strips are joined inside a job only.
TEST(GfxDeviceMeshBatchTest, JobsSplitAtSixtyFourInstancesAndDrawFromTheirOwnBase)
{
    MeshStore store;
    BatchDevice device;
    std::vector<MeshBatchNode> nodes(65, MakeNode(store, 1, 0.0f));
    s_Events.clear();
    DrawDynamicBatchJobs(device, nodes.data(), 65, 0x1u, 0x1u, kPrimitiveTriangles);
    ASSERT_EQ(device.vbo.drawn.size(), 2u);
    EXPECT_EQ(device.vbo.drawn[0].vertexCount, 192u);
    EXPECT_EQ(device.vbo.drawn[1].firstVertexByte, 192u * 12u);
    EXPECT_EQ(device.vbo.drawn[1].firstIndexByte, 192u * 2u);
    EXPECT_EQ(device.vbo.drawn[1].vertexCount, 3u);
    EXPECT_EQ(device.vbo.indexMemory[191], 191u);
    EXPECT_EQ(device.vbo.indexMemory[192], 0u);

    // Two strips of five: the first rounded up to six, the second joined with two and rounded up too.
    for (MeshBatchNode& node : nodes)
    {
        node.subMesh = StaticBatchSubMesh{kPrimitiveTriangleStrip, 0, 5, 0, 5, 0, 0};
        node.indices = store.strip.data();
    }
    s_Events.clear();
    DrawDynamicBatchJobs(device, nodes.data(), 2, 0x1u, 0x1u, kPrimitiveTriangleStrip);
    EXPECT_NE(s_Events.find("get 12 10 14 1\n"), std::string::npos) << s_Events;
    EXPECT_EQ(std::vector<uint16_t>(device.vbo.indexMemory.begin(), device.vbo.indexMemory.begin() + 14),
        (std::vector<uint16_t>{0, 1, 2, 3, 4, 4, 4, 5, 5, 6, 7, 8, 9, 9}));
}

// Strips join only what their job has already indexed: a strip after a mesh of vertices alone, first in
// the submission's first job or first in a later one, starts its job's indices, and the job counts no join
// for it; the strip after it joins as ever.
TEST(GfxDeviceMeshBatchTest, AStripAfterVerticesWithoutIndicesStartsItsJobsIndices)
{
    MeshStore store;
    MeshBatchNode strip = MakeNode(store, 1, 0.0f, 12, 5);
    strip.subMesh.primitiveType = kPrimitiveTriangleStrip;
    strip.subMesh.indexCount = 5;
    strip.indices = store.strip.data();
    MeshBatchNode bare = strip;
    bare.subMesh.vertexCount = 3;
    bare.indices = nullptr;
    struct Case
    {
        const char* name;
        int32_t leading; // strips filling a job of 64 first
        std::vector<MeshBatchNode> nodes;
        std::vector<uint16_t> out; // the last job's indices
    };
    const Case cases[] = {
        {"first in the first job", 0, {bare, strip}, {3, 4, 5, 6, 7, 7}},
        {"first in a later job", 64, {bare, strip}, {3, 4, 5, 6, 7, 7}},
        {"followed by a strip", 0, {bare, strip, strip}, {3, 4, 5, 6, 7, 7, 7, 8, 8, 9, 10, 11, 12, 12}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BatchDevice device;
        device.vbo.indexStart = 1;
        device.vbo.indexMemory[0] = 0x7777; // what lies before the chunk
        std::vector<MeshBatchNode> nodes(static_cast<size_t>(c.leading), strip);
        nodes.insert(nodes.end(), c.nodes.begin(), c.nodes.end());
        DrawDynamicBatchJobs(device, nodes.data(), static_cast<int32_t>(nodes.size()), 0x1u, 0x1u, kPrimitiveTriangleStrip);
        ASSERT_EQ(device.vbo.drawn.size(), c.leading == 0 ? 1u : 2u);
        const DynamicVBODrawRange& last = device.vbo.drawn.back();
        EXPECT_EQ(last.indexCount, c.out.size());
        const auto first = device.vbo.indexMemory.begin() + 1 + last.firstIndexByte / 2;
        EXPECT_EQ(std::vector<uint16_t>(first, first + static_cast<ptrdiff_t>(c.out.size()) + 1),
            [&]
            {
                std::vector<uint16_t> written = c.out;
                written.push_back(0xEEEE);
                return written;
            }());
    }
}

// An instance without vertices adds no indices, counted or written: a job of such instances alone reserves
// and draws nothing, one between two meshes leaves their indices as if it were not there, and a strip after
// it still joins only what its job has indexed. A job left with nothing to draw gets no range.
TEST(GfxDeviceMeshBatchTest, InstancesWithoutVerticesAddNoIndices)
{
    MeshStore store;
    const MeshBatchNode triangle = MakeNode(store, 1, 0.0f);
    MeshBatchNode strip = MakeNode(store, 1, 0.0f, 12, 5);
    strip.subMesh.primitiveType = kPrimitiveTriangleStrip;
    strip.subMesh.indexCount = 5;
    strip.indices = store.strip.data();
    MeshBatchNode emptyTriangle = triangle, emptyStrip = strip;
    emptyTriangle.subMesh.vertexCount = emptyStrip.subMesh.vertexCount = 0;
    struct Draw
    {
        uint32_t firstVertexByte, vertexCount, firstIndexByte, indexCount;
        bool operator==(const Draw&) const = default;
    };
    struct Case
    {
        const char* name;
        int32_t primitiveType;
        std::vector<MeshBatchNode> nodes;
        const char* chunk; // the chunk asked for; null for none
        std::vector<Draw> draws;
        std::vector<uint16_t> out; // the chunk's indices
    };
    std::vector<MeshBatchNode> emptyJob(64, emptyTriangle); // a job of its own: 64 instances
    emptyJob.push_back(triangle);
    MeshBatchNode bare = triangle;
    bare.indices = nullptr;
    std::vector<MeshBatchNode> bareJob(64, bare);
    bareJob.push_back(triangle);
    const Case cases[] = {
        {"a job of them alone", kPrimitiveTriangles, emptyJob, "get 12 3 3 0\n", {{0, 3, 0, 3}}, {0, 1, 2}},
        // Nor does a job whose vertices have no indices in a chunk that has some: its draw would be empty.
        {"a job of vertices without indices", kPrimitiveTriangles, bareJob, "get 12 195 3 0\n", {{192 * 12, 3, 0, 3}}, {0, 1, 2}},
        {"only them", kPrimitiveTriangles, {emptyTriangle, emptyTriangle}, nullptr, {}, {}},
        // Alone such nodes draw nothing: a chunk of them has no indices and is not drawn as a plain list.
        {"only vertices without indices", kPrimitiveTriangles, {bare, bare}, "get 12 6 0 0\n", {}, {}},
        {"one between triangles", kPrimitiveTriangles, {triangle, emptyTriangle, triangle}, "get 12 6 6 0\n", {{0, 6, 0, 6}},
            {0, 1, 2, 3, 4, 5}},
        {"one between strips", kPrimitiveTriangleStrip, {strip, emptyStrip, strip}, "get 12 10 14 1\n", {{0, 10, 0, 14}},
            {0, 1, 2, 3, 4, 4, 4, 5, 5, 6, 7, 8, 9, 9}},
        {"one before a strip", kPrimitiveTriangleStrip, {emptyStrip, strip}, "get 12 5 6 1\n", {{0, 5, 0, 6}}, {0, 1, 2, 3, 4, 4}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BatchDevice device;
        s_Events.clear();
        DrawDynamicBatchJobs(device, c.nodes.data(), static_cast<int32_t>(c.nodes.size()), 0x1u, 0x1u, c.primitiveType);
        if (c.chunk)
            EXPECT_NE(s_Events.find(c.chunk), std::string::npos) << s_Events;
        else
            EXPECT_EQ(s_Events.find("get"), std::string::npos) << s_Events;
        std::vector<Draw> drawn;
        for (const DynamicVBODrawRange& d : device.vbo.drawn)
            drawn.push_back(Draw{d.firstVertexByte, d.vertexCount, d.firstIndexByte, d.indexCount});
        EXPECT_EQ(drawn, c.draws);
        std::vector<uint16_t> written = c.out;
        written.push_back(0xEEEE);
        EXPECT_EQ(std::vector<uint16_t>(device.vbo.indexMemory.begin(), device.vbo.indexMemory.begin() + static_cast<ptrdiff_t>(written.size())),
            written);
    }
}

// A submission ends at 32,000 indices only when a node would join an open job: after a job closes at 64
// instances the next node starts a job of its own in the same submission, and the node after it ends it.
TEST(GfxDeviceMeshBatchTest, ASubmissionEndsAtItsIndexLimitOnlyInsideAnOpenJob)
{
    MeshStore store;
    BatchDevice device;
    device.vbo.indexMemory.assign(40000, 0xEEEE);
    // 64 nodes take 31,680 indices, under the limit; a 65th would take the submission to 32,175.
    std::vector<uint16_t> indices(495);
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<uint16_t>(i % 3);
    std::vector<MeshBatchNode> nodes(66, MakeNode(store, 1, 0.0f));
    for (MeshBatchNode& node : nodes)
    {
        node.subMesh.indexCount = static_cast<uint32_t>(indices.size());
        node.indices = indices.data();
    }
    // Each submission holds the meshes of the nodes it takes as it takes them: the last node's mesh only
    // once the first submission is drawn.
    nodes[64].mesh = reinterpret_cast<SharedMeshData*>(2);
    nodes[65].mesh = reinterpret_cast<SharedMeshData*>(3);
    SetSharedMeshDataHooks(&Retain, &Release);
    s_Events.clear();
    DrawDynamicBatchJobs(device, nodes.data(), 66, 0x1u, 0x1u, kPrimitiveTriangles);
    SetSharedMeshDataHooks(nullptr, nullptr);
    EXPECT_NE(s_Events.find("retain 1\nretain 2\nget 12 195 32175 0\nrelease 195 32175\ndraw 1 1 x2\n"), std::string::npos) << s_Events;
    EXPECT_NE(s_Events.find("draw 1 1 x2\nretain 3\nget 12 3 495 0\nrelease 3 495\ndraw 1 1 x1\n"), std::string::npos) << s_Events;
    EXPECT_NE(s_Events.find("drop 1\ndrop 2\ndrop 3\n"), std::string::npos) << s_Events;
}

// A run no limit can split goes into one submission with its meshes held first; the edges of that rule,
// on both sides: at most 88 nodes (88 jobs at most), fewer than 32,000 indices counted with every strip
// joined. Either way every mesh is held once before the chunk holding it is asked for, and dropped once
// after the last draw.
TEST(GfxDeviceMeshBatchTest, RunsAtTheEdgeOfOneSubmissionHoldEachMeshOnce)
{
    MeshStore store;
    // Nodes of 32,000 vertices close a job each, whatever the workers divide the budget by.
    std::vector<float> large(32000 * 3, 1.0f);
    std::vector<uint16_t> indices(16000);
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<uint16_t>(i % 3);
    struct Case
    {
        const char* name;
        int32_t primitive;
        int32_t count;
        uint32_t vertexCount;
        uint32_t indexCount; // of every node
        uint32_t lastIndexCount; // of the last node
        int32_t secondStart; // the first node of the second submission; count when there is one
    };
    const Case cases[] = {
        {"88 small nodes", kPrimitiveTriangles, 88, 3, 3, 3, 88},
        {"89 small nodes", kPrimitiveTriangles, 89, 3, 3, 3, 89},
        {"88 nodes of a job each", kPrimitiveTriangles, 88, 32000, 3, 3, 88},
        {"89 nodes of a job each", kPrimitiveTriangles, 89, 32000, 3, 3, 88},
        {"31,999 indices", kPrimitiveTriangles, 2, 3, 16000, 15999, 2},
        {"32,000 indices", kPrimitiveTriangles, 2, 3, 16000, 16000, 1},
        {"strips counted at 31,996", kPrimitiveTriangleStrip, 2, 3, 15996, 15996, 2},
        {"strips counted at 32,000 taking 31,998", kPrimitiveTriangleStrip, 2, 3, 15998, 15998, 2},
        {"an odd strip rounded up, counted at 32,000 taking 31,998", kPrimitiveTriangleStrip, 2, 3, 15997, 15998, 2},
        {"strips taking 32,002", kPrimitiveTriangleStrip, 2, 3, 15999, 15999, 1},
    };
    SetSharedMeshDataHooks(&Retain, &Release);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BatchDevice device;
        device.vbo.vertexMemory.assign(static_cast<size_t>(c.count) * c.vertexCount * 12, 0);
        device.vbo.indexMemory.assign(40000, 0xEEEE);
        std::vector<MeshBatchNode> nodes;
        for (int32_t i = 0; i < c.count; ++i)
        {
            MeshBatchNode node = MakeNode(store, static_cast<uintptr_t>(i + 1), 0.0f, 12, c.vertexCount);
            if (c.vertexCount > 400)
                node.vertices.layout = gfxdevicetest::BatchVertices(large.data(), 12, c.vertexCount);
            node.subMesh.primitiveType = c.primitive;
            node.subMesh.indexCount = i + 1 == c.count ? c.lastIndexCount : c.indexCount;
            node.indices = indices.data();
            nodes.push_back(node);
        }
        s_Events.clear();
        DrawDynamicBatchJobs(device, nodes.data(), c.count, 0x1u, 0x1u, c.primitive);

        std::vector<size_t> gets, draws;
        for (size_t at = s_Events.find("get "); at != std::string::npos; at = s_Events.find("get ", at + 1))
            gets.push_back(at);
        for (size_t at = s_Events.find("draw "); at != std::string::npos; at = s_Events.find("draw ", at + 1))
            draws.push_back(at);
        const size_t submissions = c.secondStart == c.count ? 1 : 2;
        ASSERT_EQ(gets.size(), submissions) << s_Events;
        ASSERT_EQ(draws.size(), submissions) << s_Events;
        for (int32_t i = 0; i < c.count; ++i)
        {
            const std::string mesh = std::to_string(i + 1) + "\n";
            const size_t retain = s_Events.find("\nretain " + mesh), drop = s_Events.find("\ndrop " + mesh);
            ASSERT_NE(retain, std::string::npos) << i;
            ASSERT_NE(drop, std::string::npos) << i;
            EXPECT_EQ(s_Events.find("\nretain " + mesh, retain + 1), std::string::npos) << i;
            EXPECT_EQ(s_Events.find("\ndrop " + mesh, drop + 1), std::string::npos) << i;
            EXPECT_LT(retain, gets[i < c.secondStart ? 0 : 1]) << i;
            EXPECT_GT(drop, draws.back()) << i;
        }
    }
    SetSharedMeshDataHooks(nullptr, nullptr);
}

// The batch declares the channels it copies at their place in the vertex, a missing texture coordinate as
// the last one present, and the channels the device supplies on the default streams after the chunk: the
// first kind needed (colour's) on stream 1, normal and tangent's on stream 2.
TEST(GfxDeviceMeshBatchTest, TheBatchDeclaresDefaultStreamsForChannelsTheMeshesLack)
{
    const int32_t savedMask = GetGraphicsCaps().vertexChannelMask;
    GetGraphicsCaps().vertexChannelMask = 0x86;
    MeshStore store;
    BatchDevice device;
    MeshBatchNode node = MakeNode(store, 1, 0.0f, 32);
    node.vertices.formats[0] = node.vertices.formats[1] = 0;
    node.vertices.dimensions[0] = node.vertices.dimensions[1] = 3;
    const MeshBatchNode nodes[2] = {node, node};
    s_Events.clear();
    DrawDynamicBatchJobs(device, nodes, 2, 0x9Fu, 0x0Bu, kPrimitiveTriangles);
    EXPECT_NE(s_Events.find("draw 159 11 x1\n"), std::string::npos) << s_Events;
    ASSERT_EQ(device.declared.size(), 1u);
    VertexChannelsInfo expected = {};
    expected.channels[0] = {0, 0, 0, 3};
    expected.channels[1] = {0, 12, 0, 3};
    expected.channels[2] = {1, 0, 2, 4};
    expected.channels[3] = {0, 24, 0, 2};
    expected.channels[4] = {0, 24, 0, 2};
    expected.channels[7] = {2, 4, 2, 4};
    for (int32_t c = 0; c < 8; ++c)
    {
        const VertexChannelDesc& got = device.declared[0].channels[c];
        const VertexChannelDesc& want = expected.channels[c];
        EXPECT_EQ(std::vector<int>({got.stream, got.offset, got.format, got.dimension}), std::vector<int>({want.stream, want.offset, want.format, want.dimension}))
            << "channel " << c;
    }
    GetGraphicsCaps().vertexChannelMask = savedMask;
}

// Which road each run takes.
TEST(GfxDeviceMeshBatchTest, RunsChooseStaticDynamicOrSingleDraws)
{
    MeshStore store;
    struct Case
    {
        const char* name;
        std::vector<MeshBatchNode> nodes;
        uint32_t channels;
        bool dynamic;
        int32_t failing;
        const char* expected;
    };
    const MeshBatchNode plain = MakeNode(store, 1, 0.0f);
    MeshBatchNode big = MakeNode(store, 1, 0.0f, 12, 301);
    MeshBatchNode widest = MakeNode(store, 1, 0.0f, 32, 300); // 300 vertices x 3 channels = 900 attributes
    MeshBatchNode skinned = plain;
    skinned.skinned = true;
    MeshBatchNode lines = plain;
    lines.subMesh.primitiveType = kPrimitiveLineStrip;
    MeshBatchNode optOut = plain;
    optOut.noDynamicBatching = true;
    MeshBatchNode noMesh = plain;
    noMesh.mesh = nullptr;
    MeshBatchNode wider = MakeNode(store, 1, 0.0f, 32);
    // Vertices of 20 bytes with the uv at byte 12 of the batch vertex, however the streams hold them; and
    // the same channel records on streams of other strides, which put the uv at byte 16.
    const MeshBatchNode uvApart = UVNode(store, 12, 8), uvApartElsewhere = UVNode(store, 12, 8, 8000), uvTogether = UVNode(store, 20, 0);
    const MeshBatchNode uvMoved = UVNode(store, 16, 4);
    // The same streams with the uv at byte 8 of the vertex.
    MeshBatchNode uvShifted = uvTogether;
    gfxdevicetest::BatchChannel(uvShifted.vertices.layout, 3, 8, 2);
    // The same places with a uv of another format or size, and a mesh without the normal: they break a run
    // only where the channel is requested.
    MeshBatchNode uvHalf = wider, uvWide = wider, noNormal = wider;
    uvHalf.vertices.formats[3] = 1;
    uvWide.vertices.dimensions[3] = 3;
    noNormal.vertices.channelMask = 0x9u;
    MeshBatchNode staticA = plain, staticB = plain;
    staticA.staticBatch = staticB.staticBatch = 5;
    staticB.subMesh.firstIndexByte = 6;
    const Case cases[] = {
        {"two small meshes", {plain, plain}, 0x1u, true, -1, "mode 2\nget 12 6 6 0\nrelease 6 6\ndraw 1 1 x1\nmode 0\n"},
        {"batching off", {plain, plain}, 0x1u, false, -1, "alone 0\nalone 1\n"},
        {"one mesh", {plain}, 0x1u, true, -1, "alone 0\n"},
        {"301 vertices", {big, big}, 0x1u, true, -1, "alone 0\nalone 1\n"},
        {"900 attributes", {widest, widest}, 0xBu, true, -1, "mode 2\nget 32 600 6 0\nrelease 600 6\ndraw 11 11 x1\nmode 0\n"},
        {"skinned", {skinned, plain}, 0x1u, true, -1, "alone 0\nalone 1\n"},
        {"line strips", {lines, lines}, 0x1u, true, -1, "alone 0\nalone 1\n"},
        {"opted out", {plain, optOut, plain}, 0x1u, true, -1, "alone 0\nalone 1\nalone 2\n"},
        {"other layout", {plain, wider}, 0x1u, true, -1, "alone 0\nalone 1\n"},
        {"streams elsewhere in the block", {uvApart, uvApartElsewhere}, 0x9u, true, -1, "mode 2\nget 20 6 6 0\nrelease 6 6\ndraw 9 9 x1\nmode 0\n"},
        {"same places from other streams", {uvApart, uvTogether}, 0x9u, true, -1, "mode 2\nget 20 6 6 0\nrelease 6 6\ndraw 9 9 x1\nmode 0\n"},
        {"a stride moves the uv", {uvApart, uvMoved}, 0x9u, true, -1, "alone 0\nalone 1\n"},
        {"the uv elsewhere in the same streams", {uvTogether, uvShifted}, 0x9u, true, -1, "alone 0\nalone 1\n"},
        {"a requested uv of another format", {wider, uvHalf}, 0x9u, true, -1, "alone 0\nalone 1\n"},
        {"a requested uv of another size", {wider, uvWide}, 0x9u, true, -1, "alone 0\nalone 1\n"},
        {"uvs apart, not requested", {wider, uvHalf, uvWide}, 0x3u, true, -1, "mode 2\nget 32 9 9 0\nrelease 9 9\ndraw 3 3 x1\nmode 0\n"},
        {"a requested normal one lacks", {wider, noNormal}, 0xBu, true, -1, "alone 0\nalone 1\n"},
        {"a normal one lacks, not requested", {wider, noNormal}, 0x9u, true, -1, "mode 2\nget 32 6 6 0\nrelease 6 6\ndraw 9 9 x1\nmode 0\n"},
        {"no mesh", {noMesh}, 0x1u, true, -1, "alone 0\n"},
        {"streams refused", {plain}, 0x1u, true, 0, ""},
        {"static batch", {staticA, staticB, plain}, 0x1u, true, -1, "mode 1\nbuffers x1\nmode 0\nalone 2\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BatchDevice device;
        Drawer drawer;
        drawer.nodes = c.nodes.data();
        drawer.failing = c.failing;
        s_Events.clear();
        DrawMeshBatch(device, c.nodes.data(), static_cast<int32_t>(c.nodes.size()), c.channels, c.dynamic, nullptr, drawer.Callbacks());
        EXPECT_EQ(s_Events, c.expected);
    }
}

// A strip counts one index more than it holds, and a run three more per strip for the joins: two strips just
// past either run's limit draw apart, two a little shorter still draw together.
TEST(GfxDeviceMeshBatchTest, StripsCountAnIndexMoreTowardsARunsLimit)
{
    MeshStore store;
    std::vector<uint16_t> stripIndices(200000);
    for (size_t i = 0; i < stripIndices.size(); ++i)
        stripIndices[i] = static_cast<uint16_t>(i % 3);
    struct Case
    {
        const char* name;
        bool statically;
        uint32_t indices; // per strip
        const char* events; // the start of what is drawn
    };
    const Case cases[] = {
        {"dynamic, one past", false, 15997, "alone 0\nalone 1\n"},
        {"dynamic, at the limit", false, 15996, "mode 2\n"},
        {"static, one past", true, 196605, "mode 1\nbuffers x1\nmode 0\nmode 1\nbuffers x1\nmode 0\n"},
        {"static, at the limit", true, 196604, "mode 1\nbuffers x2\nmode 0\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<MeshBatchNode> nodes(2, MakeNode(store, 1, 0.0f));
        for (MeshBatchNode& node : nodes)
        {
            node.subMesh.primitiveType = kPrimitiveTriangleStrip;
            node.subMesh.indexCount = c.indices;
            node.indices = stripIndices.data();
            node.staticBatch = c.statically ? 5 : 0;
        }
        nodes[1].subMesh.firstIndexByte = c.indices * 2;
        BatchDevice device;
        device.vbo.indexMemory.resize(40000);
        Drawer drawer;
        drawer.nodes = nodes.data();
        s_Events.clear();
        DrawMeshBatch(device, nodes.data(), 2, 0x1u, true, nullptr, drawer.Callbacks());
        EXPECT_EQ(s_Events.substr(0, std::strlen(c.events)), c.events);
        if (std::string(c.events) == "mode 2\n")
        {
            EXPECT_EQ(s_Events.find("alone"), std::string::npos);
        }
    }
}

// A chunk's vertices are in world space, where a mirroring world (an odd number of negative scales) has
// turned their winding over: a batch of mirrored nodes draws mirrored, as each would alone, else the device
// culls their front faces. A run that changes its mirroring merges only the nodes that share it, whatever
// state the draw before left.
TEST(GfxDeviceMeshBatchTest, AChunkDrawsWithTheMirroringOfItsNodes)
{
    MeshStore store;
    struct Case
    {
        const char* mirroring; // per node: m mirrored, u not
        const char* events;
        std::vector<bool> chunks;
    };
    const char* const one = "mode 2\nget 12 6 6 0\nrelease 6 6\ndraw 1 1 x1\nmode 0\n";
    const Case cases[] = {
        {"uu", one, {false}},
        {"mm", one, {true}},
        {"mmuu", "mode 2\nget 12 6 6 0\nrelease 6 6\ndraw 1 1 x1\nmode 0\nmode 2\nget 12 6 6 0\nrelease 6 6\ndraw 1 1 x1\nmode 0\n", {true, false}},
        {"uumm", "mode 2\nget 12 6 6 0\nrelease 6 6\ndraw 1 1 x1\nmode 0\nmode 2\nget 12 6 6 0\nrelease 6 6\ndraw 1 1 x1\nmode 0\n", {false, true}},
        {"mu", "alone 0\nalone 1\n", {}},
        {"mmu", "mode 2\nget 12 6 6 0\nrelease 6 6\ndraw 1 1 x1\nmode 0\nalone 2\n", {true}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mirroring);
        std::vector<MeshBatchNode> nodes;
        for (const char* m = c.mirroring; *m; ++m)
        {
            MeshBatchNode node = MakeNode(store, 1, 10.0f * static_cast<float>(nodes.size()));
            if (*m == 'm')
            {
                node.world[0] = -1.0f;
                node.transformType = 4;
                node.transformFlags = 4;
            }
            nodes.push_back(node);
        }
        for (const bool before : {false, true})
        {
            BatchDevice device;
            device.mirrored = before;
            Drawer drawer;
            drawer.nodes = nodes.data();
            s_Events.clear();
            DrawMeshBatch(device, nodes.data(), static_cast<int32_t>(nodes.size()), 0x1u, true, nullptr, drawer.Callbacks());
            EXPECT_EQ(s_Events, c.events);
            EXPECT_EQ(device.vbo.drawnMirrored, c.chunks) << "left mirrored before: " << before;
        }
    }
}

// An instanced run goes to the instanced renderer: one draw per mesh within each sheet of maxInstances.
TEST(GfxDeviceMeshBatchTest, InstancedRunsDrawThroughTheInstancedRenderer)
{
    MeshStore store;
    BatchDevice device;
    const std::vector<MeshBatchNode> nodes(3, MakeNode(store, 1, 0.0f));
    Drawer drawer;
    drawer.nodes = nodes.data();
    InstancingProps props;
    props.maxInstances = 2;
    s_Events.clear();
    DrawMeshBatch(device, nodes.data(), 3, 0x1u, true, &props, drawer.Callbacks());
    EXPECT_EQ(s_Events, "buffers x1\nbuffers x1\n");
    EXPECT_EQ(device.instances, (std::vector<uint32_t>{2, 1}));

    // Sub-meshes of one mesh are separate draws, each with its own geometry.
    std::vector<MeshBatchNode> parts(3, MakeNode(store, 1, 0.0f));
    parts[1].subMeshIndex = 1;
    parts[1].subMesh.firstIndexByte = 6;
    drawer.nodes = parts.data();
    props.maxInstances = 8;
    device.instances.clear();
    device.firstIndexBytes.clear();
    DrawMeshBatch(device, parts.data(), 3, 0x1u, true, &props, drawer.Callbacks());
    EXPECT_EQ(device.instances, (std::vector<uint32_t>{1, 1, 1}));
    EXPECT_EQ(device.firstIndexBytes, (std::vector<uint32_t>{0, 6, 0}));
}

// Each mesh of a batch is transformed with its own matrix in the batch's one layout, whether the layout has
// a packed kernel (normal right after the position) or goes channel by channel (normal after the uv):
// positions as points, normals as directions, the uv copied.
TEST(GfxDeviceMeshBatchTest, EachMeshOfABatchTakesItsOwnMatrixInTheBatchLayout)
{
    struct Case
    {
        const char* name;
        uint32_t normalOffset, uvOffset;
    };
    const Case cases[] = {{"packed", 12, 24}, {"channel by channel", 20, 12}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MeshStore store;
        for (size_t i = 0; i < 3; ++i)
        {
            float* v = store.vertices.data() + i * 8;
            std::fill(v + 3, v + 8, 0.0f);
            v[c.normalOffset / 4 + 2] = 1.0f; // normal (0, 0, 1)
            v[c.uvOffset / 4] = 0.25f;
            v[c.uvOffset / 4 + 1] = 0.75f;
        }
        MeshBatchNode first = MakeNode(store, 1, 10.0f, 32), second = MakeNode(store, 1, 0.0f, 32);
        for (MeshBatchNode* node : {&first, &second})
        {
            node->vertices.layout.channels[1].offset = static_cast<uint8_t>(c.normalOffset);
            node->vertices.layout.channels[3].offset = static_cast<uint8_t>(c.uvOffset);
        }
        // The second turns a quarter about y, (x, y, z) to (z, y, -x), and moves 5 along z.
        second.world = Matrix4x4f::zero;
        second.world[2] = -1.0f;
        second.world[5] = 1.0f;
        second.world[8] = 1.0f;
        second.world[14] = 5.0f;
        second.world[15] = 1.0f;
        BatchDevice device;
        const MeshBatchNode nodes[2] = {first, second};
        DrawDynamicBatchJobs(device, nodes, 2, 0xBu, 0xBu, kPrimitiveTriangles);
        auto at = [&](uint32_t vertex, uint32_t offset) {
            float f[3];
            std::memcpy(f, device.vbo.vertexMemory.data() + vertex * 32 + offset, sizeof(f));
            return std::vector<float>(f, f + 3);
        };
        EXPECT_EQ(at(1, 0), (std::vector<float>{11.0f, 2.0f, 0.0f}));
        EXPECT_EQ(at(1, c.normalOffset), (std::vector<float>{0.0f, 0.0f, 1.0f}));
        EXPECT_EQ(at(5, 0), (std::vector<float>{0.0f, 4.0f, 3.0f}));
        EXPECT_EQ(at(5, c.normalOffset), (std::vector<float>{1.0f, 0.0f, 0.0f}));
        for (uint32_t vertex : {1u, 5u})
        {
            const std::vector<float> uv = at(vertex, c.uvOffset);
            EXPECT_EQ(std::vector<float>(uv.begin(), uv.begin() + 2), (std::vector<float>{0.25f, 0.75f}));
        }
    }
}

// A batch declares its own layout even right after a batch of another layout on the same device: another
// stride with normals, then the same layout with the normals not available, each gets its declaration.
TEST(GfxDeviceMeshBatchTest, ABatchOfAnotherLayoutTakesItsOwnDeclaration)
{
    MeshStore store;
    BatchDevice device;
    const MeshBatchNode positions[2] = {MakeNode(store, 1, 0.0f), MakeNode(store, 1, 0.0f)};
    MeshBatchNode wide = MakeNode(store, 1, 0.0f, 32);
    wide.vertices.formats[1] = 0;
    wide.vertices.dimensions[1] = 3;
    const MeshBatchNode wider[2] = {wide, wide};
    struct Step
    {
        const MeshBatchNode* nodes;
        uint32_t available;
        bool normal;
    };
    const Step steps[] = {{positions, 0x1u, false}, {wider, 0xBu, true}, {wider, 0x9u, false}};
    for (const Step& step : steps)
    {
        device.declared.clear();
        DrawDynamicBatchJobs(device, step.nodes, 2, 0x3u, step.available, kPrimitiveTriangles);
        ASSERT_EQ(device.declared.size(), 1u);
        const VertexChannelDesc& normal = device.declared[0].channels[1];
        EXPECT_EQ(normal.stream == 0 && normal.dimension == 3, step.normal) << "normal copied with the chunk, available " << step.available;
    }
    // The same channel records on streams of other strides place the uv elsewhere: the declaration follows
    // the stream strides too, and the channel records on the same streams, while streams that only start
    // elsewhere in the block keep it.
    const MeshBatchNode apart[2] = {UVNode(store, 12, 8), UVNode(store, 12, 8)};
    const MeshBatchNode moved[2] = {UVNode(store, 16, 4), UVNode(store, 16, 4)};
    const MeshBatchNode shifted[2] = {UVNode(store, 16, 4, 9000), UVNode(store, 16, 4, 9000)};
    // And one stream of the same stride with the uv at byte 12, then at byte 8.
    MeshBatchNode together[2] = {UVNode(store, 20, 0), UVNode(store, 20, 0)};
    MeshBatchNode earlier[2] = {together[0], together[1]};
    for (MeshBatchNode& node : earlier)
        gfxdevicetest::BatchChannel(node.vertices.layout, 3, 8, 2);
    struct UVStep
    {
        const MeshBatchNode* nodes;
        size_t declarations;
        uint8_t uvOffset;
    };
    for (const UVStep& step : {UVStep{apart, 1, 12}, UVStep{moved, 1, 16}, UVStep{shifted, 0, 16}, UVStep{together, 1, 12}, UVStep{earlier, 1, 8}})
    {
        device.declared.clear();
        DrawDynamicBatchJobs(device, step.nodes, 2, 0x9u, 0x9u, kPrimitiveTriangles);
        ASSERT_EQ(device.declared.size(), step.declarations) << "uv at " << int(step.uvOffset);
        if (step.declarations)
        {
            EXPECT_EQ(device.declared[0].channels[3].offset, step.uvOffset);
        }
    }
}

// A run's scratch (the static batch's sub-meshes, the instanced renderer's node lists) takes the stack for a
// few nodes and temporary memory for many: no run makes a lasting allocation. (The instanced renderer takes
// temporary memory of its own, so only a static run shows where its scratch went.)
TEST(GfxDeviceMeshBatchTest, RunsKeepTheirScratchOffTheLastingHeap)
{
    struct QuietDevice final : TraceGfxDevice
    {
        int32_t draws = 0;
        void DrawBuffers(GfxBuffer*, const VertexStreamSource*, int32_t, const DrawBuffersRange*, int32_t, VertexDeclaration*, uint32_t) override
        {
            ++draws;
        }
    };
    MeshStore store;
    MeshBatchNode staticNode = MakeNode(store, 1, 0.0f);
    staticNode.staticBatch = 5;
    InstancingProps props;
    props.maxInstances = 500;
    struct Case
    {
        const char* name;
        const MeshBatchNode& node;
        const InstancingProps* instancing;
        int32_t count;
        int32_t temporary; // -1: not shown
    };
    const Case cases[] = {
        {"few static", staticNode, nullptr, 3, 0},
        {"many static", staticNode, nullptr, 300, 1},
        {"few instanced", staticNode, &props, 3, -1},
        {"many instanced", staticNode, &props, 300, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<MeshBatchNode> nodes(static_cast<size_t>(c.count), c.node);
        Drawer drawer;
        drawer.nodes = nodes.data();
        QuietDevice device;
        device.m_Depth = 1; // the trace's log would allocate
        const uint64_t lasting = GetThreadLastingAllocationCount(), temporary = GetThreadTempAllocationCount();
        DrawMeshBatch(device, nodes.data(), c.count, 0x1u, true, c.instancing, drawer.Callbacks());
        EXPECT_EQ(GetThreadLastingAllocationCount(), lasting);
        if (c.temporary >= 0)
        {
            EXPECT_EQ(GetThreadTempAllocationCount() > temporary, c.temporary == 1);
        }
        EXPECT_EQ(device.draws, 1);
        device.m_Depth = 0;
    }
}


// The meshes a dynamic batch holds, one per node at most, are scratch too: up to 2,000 bytes (250 of them) on
// the stack, more in temporary memory.
TEST(GfxDeviceMeshBatchTest, TheHeldMeshesTakeTheStackUpToTwoThousandBytes)
{
    MeshStore store;
    for (const int32_t count : {30, 250, 251})
    {
        SCOPED_TRACE(count);
        std::vector<MeshBatchNode> nodes;
        for (int32_t i = 0; i < count; ++i)
            nodes.push_back(MakeNode(store, static_cast<uintptr_t>(i + 1), 0.0f)); // each node its own mesh
        BatchDevice device;
        device.m_Depth = 1; // the trace's log would allocate
        const uint64_t temporary = GetThreadTempAllocationCount();
        DrawDynamicBatchJobs(device, nodes.data(), count, 0x1u, 0x1u, kPrimitiveTriangles);
        EXPECT_EQ(GetThreadTempAllocationCount() > temporary, count == 251);
        device.m_Depth = 0;
        ASSERT_FALSE(device.vbo.drawn.empty());
        EXPECT_FLOAT_EQ(PositionX(device.vbo, static_cast<uint32_t>(count) * 3 - 1, 12), 2.0f);
    }
}

// A mesh's vertices are whole batch vertices only when every stream holding channels is the positions' own,
// whichever stream that is.
TEST(GfxDeviceMeshBatchTest, OnlyTheirPositionsStreamMakesVerticesInterleaved)
{
    struct Case
    {
        const char* name;
        uint8_t positionStream;
        uint32_t streamMasks[4];
        bool interleaved;
    };
    const Case cases[] = {
        {"one stream", 0, {0x1u, 0, 0, 0}, true},
        {"positions on the second stream alone", 1, {0, 0x9u, 0, 0}, true},
        {"another stream after the positions", 0, {0x1u, 0, 0x8u, 0}, false},
        {"another stream before the positions", 3, {0x2u, 0, 0, 0x1u}, false},
        {"no stream and no positions", 0xFF, {0, 0, 0, 0}, true},
        {"a stream without positions", 0xFF, {0, 0x8u, 0, 0}, false},
        {"the last stream without positions", 0xFF, {0, 0, 0, 0x8u}, false},
    };
    for (const Case& c : cases)
    {
        DynamicBatchVertexData v = {};
        v.channels[0] = VertexChannelDesc{c.positionStream, 0, 0, 3};
        for (int32_t s = 0; s < 4; ++s)
            v.streams[s].channelMask = c.streamMasks[s];
        EXPECT_EQ(BatchVerticesInterleaved(v), c.interleaved) << c.name;
    }
}
