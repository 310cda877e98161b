#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "Runtime/Cameras/MeshNodeBatch.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/GfxDeviceInstancing.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Meshes/MeshEditing.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Testing/DrawingTraceDevice.h"

namespace
{
struct Draw
{
    GfxBuffer* indices;
    GfxBuffer* vertices;
    uint32_t stride;
    std::vector<DrawBuffersRange> ranges;
    std::vector<VertexStreamSource> streams;
};

class DrawNotingDevice : public DrawingTraceDevice
{
public:
    void DrawBuffers(GfxBuffer* indices, const VertexStreamSource* streams, int32_t streamCount, const DrawBuffersRange* ranges, int32_t count,
        VertexDeclaration* declaration, uint32_t channels) override
    {
        DrawingTraceDevice::DrawBuffers(indices, streams, streamCount, ranges, count, declaration, channels);
        draws.push_back(Draw{indices, streamCount ? streams[0].buffer : nullptr, streamCount ? streams[0].stride : 0u,
            std::vector<DrawBuffersRange>(ranges, ranges + count), std::vector<VertexStreamSource>(streams, streams + streamCount)});
        if (afterNextDraw)
            std::exchange(afterNextDraw, nullptr)();
    }
    std::vector<Draw> draws;
    // Run once, inside the next draw: what a node's draw may itself draw.
    std::function<void()> afterNextDraw;
};

class MeshNodeBatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetGfxDevice(&device);
        SetRendererScene(&scene);
        // A pass an earlier test applied must not choose these draws' channels.
        SetAppliedPassChannels(-1);
    }
    void TearDown() override
    {
        queue.Clear();
        for (GameObject* go : made)
            DestroyGameObjectHierarchy(*go);
        for (Mesh* mesh : meshes)
            DestroyObjectAndFree(mesh);
        SetRendererScene(nullptr);
        SetGfxDevice(nullptr);
    }
    // One triangle per sub-mesh, all over the same three vertices. With normals: vertex formats and their
    // declarations are cached process-wide, and this trace device's must not reach other tests' meshes.
    Mesh& Triangles(uint32_t subMeshes, bool withNormals = true)
    {
        Mesh* mesh = ObjectProduce<Mesh>();
        meshes.push_back(mesh);
        const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        const float normals[] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
        const uint16_t indices[] = {0, 1, 2};
        MeshSetVertices(*mesh, positions, 3);
        if (withNormals)
            MeshSetNormals(*mesh, normals, 3);
        MeshSetSubMeshCount(*mesh, subMeshes, false);
        for (uint32_t s = 0; s < subMeshes; ++s)
            MeshSetTriangles(*mesh, indices, 3, s, 0, kMeshIndices16);
        return *mesh;
    }
    MeshRenderer& Add(float x, Mesh& mesh) { return Add(x, mesh, queue); }
    MeshRenderer& Add(float x, Mesh& mesh, RenderNodeQueue& into)
    {
        const char* const classes[] = {"Transform", "MeshFilter", "MeshRenderer", nullptr};
        GameObject* go = CreateGameObjectWithComponents("Node", classes);
        made.push_back(go);
        TransformSetWorldPosition(*go->QueryComponent<Transform>(), Vector3f(x, 0, 0));
        go->QueryComponent<MeshFilter>()->SetSharedMesh(mesh.GetInstanceID());
        MeshRenderer& renderer = *go->QueryComponent<MeshRenderer>();
        renderer.SetMaterialCount(1);
        renderer.SetMaterial(0, PPtr<Material>(2001));
        Renderer::UpdateSceneTransforms();
        EXPECT_TRUE(into.Add(renderer, 0));
        return renderer;
    }
    void DrawAll(bool dynamicBatching, std::vector<uint32_t> subsets = {})
    {
        std::vector<RenderNodeDrawEntry> entries;
        for (uint32_t i = 0; i < queue.GetNodeCount(); ++i)
            entries.push_back(RenderNodeDrawEntry{i, i < subsets.size() ? subsets[i] : 0u});
        device.draws.clear();
        const RenderNodeBatch batch = {entries.data(), static_cast<int32_t>(entries.size()), dynamicBatching, 0, true, nullptr};
        DrawMeshNodeBatch(queue, batch, device);
    }
    float PositionX(const Draw& draw, uint32_t vertex)
    {
        const std::vector<uint8_t>& bytes = device.GetContents(draw.vertices);
        float x = -1.0f;
        if (bytes.size() >= (vertex + 1) * draw.stride)
            std::memcpy(&x, bytes.data() + vertex * draw.stride, 4);
        return x;
    }

    DrawNotingDevice device;
    RendererScene scene;
    RenderNodeQueue queue;
    std::vector<GameObject*> made;
    std::vector<Mesh*> meshes;
};
} // namespace

// Small meshes of one pass go to the device's batched draw: with dynamic batching they are transformed into
// one chunk in world space and drawn once; without it each draws alone from its own buffers.
TEST_F(MeshNodeBatchTest, SmallMeshesDrawAsOneWorldSpaceBatch)
{
    Mesh& mesh = Triangles(1);
    Add(10.0f, mesh);
    Add(20.0f, mesh);
    DrawAll(true);
    ASSERT_EQ(device.draws.size(), 1u);
    const Draw& batch = device.draws[0];
    ASSERT_EQ(batch.ranges.size(), 1u);
    EXPECT_EQ(batch.ranges[0].vertexCount, 6u);
    EXPECT_EQ(batch.ranges[0].indexCount, 6u);
    EXPECT_FLOAT_EQ(PositionX(batch, 0), 10.0f);
    EXPECT_FLOAT_EQ(PositionX(batch, 1), 11.0f);
    EXPECT_FLOAT_EQ(PositionX(batch, 3), 20.0f);
    EXPECT_FLOAT_EQ(PositionX(batch, 4), 21.0f);
    GfxBuffer* const batchVertices = batch.vertices; // the next draws replace the one `batch` refers to

    DrawAll(false);
    ASSERT_EQ(device.draws.size(), 2u);
    EXPECT_EQ(device.draws[0].vertices, device.draws[1].vertices) << "the mesh's own buffer";
    EXPECT_NE(device.draws[0].vertices, batchVertices);
}

// A batch drawn while another is being drawn (from inside one of its draws) describes its nodes in storage of
// its own: the outer batch's later nodes still draw their own mesh.
TEST_F(MeshNodeBatchTest, ABatchDrawnInsideAnotherKeepsItsOwnDescriptions)
{
    Mesh& outer = Triangles(1);
    Mesh& inner = Triangles(1);
    Add(0.0f, outer);
    Add(10.0f, outer);
    RenderNodeQueue innerQueue;
    Add(20.0f, inner, innerQueue);
    Add(30.0f, inner, innerQueue);
    Add(40.0f, inner, innerQueue);
    device.afterNextDraw = [&] {
        const RenderNodeDrawEntry entries[] = {{0, 0}, {1, 0}, {2, 0}};
        DrawMeshNodeBatch(innerQueue, RenderNodeBatch{entries, 3, false, 0, true, nullptr}, device);
    };
    DrawAll(false);
    ASSERT_EQ(device.draws.size(), 5u);
    for (size_t d : {1, 2, 3})
        EXPECT_NE(device.draws[d].vertices, device.draws[0].vertices) << d;
    EXPECT_EQ(device.draws[4].vertices, device.draws[0].vertices) << "the outer batch's second node, from its own mesh";
    innerQueue.Clear();
}

// Every node holds the mesh's data it was prepared with, and the queue gives every hold back: a mesh edited
// between two of its nodes leaves the earlier ones on the data they were prepared with.
TEST_F(MeshNodeBatchTest, EachNodeHoldsTheMeshDataItWasPreparedWith)
{
    Mesh& a = Triangles(1);
    Mesh& b = Triangles(1);
    Add(0.0f, a);
    Add(0.0f, a);
    Add(0.0f, b);
    Add(0.0f, a);
    SharedMeshData& before = a.GetSharedData();
    EXPECT_EQ(before.refCount.load(), 4) << "the mesh and its three nodes";
    EXPECT_EQ(b.GetSharedData().refCount.load(), 2);
    const float moved[] = {5, 0, 0, 6, 0, 0, 5, 1, 0};
    MeshSetVertices(a, moved, 3);
    Add(0.0f, a);
    ASSERT_NE(&a.GetSharedData(), &before);
    EXPECT_EQ(static_cast<const MeshRenderData*>(queue.GetNode(3).customData)->sharedData, &before);
    EXPECT_EQ(static_cast<const MeshRenderData*>(queue.GetNode(4).customData)->sharedData, &a.GetSharedData());
    EXPECT_EQ(before.refCount.load(), 3) << "the three nodes prepared before the edit";
    EXPECT_EQ(a.GetSharedData().refCount.load(), 2);
    queue.Clear();
    EXPECT_EQ(a.GetSharedData().refCount.load(), 1);
    EXPECT_EQ(b.GetSharedData().refCount.load(), 1);
}

// Nodes of a run that draw another mesh than the node before are described from that mesh, also when the
// run returns to the earlier mesh: merged, each node's vertices are its own mesh's; a mesh of another layout
// breaks the merge and draws alone from its own buffers.
TEST_F(MeshNodeBatchTest, EachNodeOfARunIsDescribedFromItsOwnMesh)
{
    Mesh& a = Triangles(1);
    Mesh& b = Triangles(1);
    const float shifted[] = {5, 0, 0, 6, 0, 0, 5, 1, 0};
    MeshSetVertices(b, shifted, 3);
    Mesh& positionsOnly = Triangles(1, false);
    Add(0.0f, a);
    Add(10.0f, a);
    Add(20.0f, b);
    Add(30.0f, a);
    Add(40.0f, positionsOnly);
    Add(50.0f, a);
    DrawAll(true);
    ASSERT_EQ(device.draws.size(), 3u);
    const Draw& merged = device.draws[0];
    ASSERT_EQ(merged.ranges[0].vertexCount, 12u);
    EXPECT_FLOAT_EQ(PositionX(merged, 3), 10.0f);
    EXPECT_FLOAT_EQ(PositionX(merged, 6), 25.0f) << "the shifted mesh's first vertex";
    EXPECT_FLOAT_EQ(PositionX(merged, 9), 30.0f);
    EXPECT_LT(device.draws[1].stride, merged.stride) << "positions alone, from that mesh's buffer";
    EXPECT_EQ(device.draws[2].ranges[0].vertexCount, 3u);
    EXPECT_NE(device.draws[2].vertices, device.draws[1].vertices);
}

// A renderer's own values apply to a whole device run: renderers with values of their own are never
// merged with others.
TEST_F(MeshNodeBatchTest, RenderersWithOwnValuesAreNotMerged)
{
    Mesh& mesh = Triangles(1);
    Add(0.0f, mesh);
    MeshRenderer& tinted = Add(1.0f, mesh);
    Add(2.0f, mesh);
    Add(3.0f, mesh);
    ShaderPropertyName color = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(color, "_Color");
    tinted.GetWritablePropertySheet().SetVector(color, Vector4f(1, 0, 0, 1), 0);
    queue.Clear();
    for (GameObject* go : made)
        ASSERT_TRUE(queue.Add(*go->QueryComponent<MeshRenderer>(), 0));
    DrawAll(true);
    // The first alone (no partner before the tinted one), the tinted alone, the last two merged.
    ASSERT_EQ(device.draws.size(), 3u);
    EXPECT_EQ(device.draws[2].ranges[0].vertexCount, 6u);
    EXPECT_FLOAT_EQ(PositionX(device.draws[2], 0), 2.0f);
}

// Nodes of one static batch (the combined mesh) draw their sub-meshes as one range of the mesh's buffers.
TEST_F(MeshNodeBatchTest, StaticBatchNodesDrawTheirSubMeshesTogether)
{
    Mesh& combined = Triangles(2);
    Add(0.0f, combined);
    Add(0.0f, combined);
    for (uint32_t i = 0; i < 2; ++i)
        queue.GetNode(i).staticBatch = StaticBatchInfo{static_cast<uint16_t>(i), 1};
    DrawAll(true, {0, 1});
    ASSERT_EQ(device.draws.size(), 1u);
    ASSERT_EQ(device.draws[0].ranges.size(), 1u);
    EXPECT_EQ(device.draws[0].ranges[0].indexCount, 6u);
    EXPECT_EQ(device.draws[0].ranges[0].firstIndexByte, 0u);
}

// A stored sub-mesh is drawn as stored, even one with indices and no vertices: batched between two others it
// adds no indices to the chunk, which draws the other two as if it were not there.
TEST_F(MeshNodeBatchTest, ASubMeshWithoutVerticesAddsNoIndicesToABatch)
{
    Mesh& mesh = Triangles(2);
    mesh.GetSharedData().subMeshes[1].vertexCount = 0;
    Add(10.0f, mesh);
    Add(20.0f, mesh);
    Add(30.0f, mesh);
    DrawAll(true, {0, 1, 0});
    ASSERT_EQ(device.draws.size(), 1u);
    const Draw& batch = device.draws[0];
    ASSERT_EQ(batch.ranges.size(), 1u);
    EXPECT_EQ(batch.ranges[0].vertexCount, 6u);
    ASSERT_EQ(batch.ranges[0].indexCount, 6u);
    const std::vector<uint8_t>& bytes = device.GetContents(batch.indices);
    ASSERT_GE(bytes.size(), batch.ranges[0].firstIndexByte + 12u);
    std::vector<uint16_t> indices(6);
    std::memcpy(indices.data(), bytes.data() + batch.ranges[0].firstIndexByte, 12);
    EXPECT_EQ(indices, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_FLOAT_EQ(PositionX(batch, 3), 30.0f);
}

// A run binds the streams of the mesh as it is now: after an edit that gives the mesh another layout, the
// next run of its nodes draws from the new buffers, not from the binding an earlier run made.
TEST_F(MeshNodeBatchTest, ARunAfterAnEditBindsTheMeshsNewBuffers)
{
    Mesh& combined = Triangles(2, false);
    Add(0.0f, combined);
    Add(0.0f, combined);
    auto drawBatch = [&] {
        for (uint32_t i = 0; i < 2; ++i)
            queue.GetNode(i).staticBatch = StaticBatchInfo{static_cast<uint16_t>(i), 1};
        DrawAll(true, {0, 1});
        EXPECT_EQ(device.draws.size(), 1u);
        return device.draws.empty() ? Draw{} : device.draws[0];
    };
    const Draw before = drawBatch();
    const float normals[] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    MeshSetNormals(combined, normals, 3);
    queue.Clear();
    for (GameObject* go : made)
        ASSERT_TRUE(queue.Add(*go->QueryComponent<MeshRenderer>(), 0));
    const Draw after = drawBatch();
    EXPECT_GT(after.stride, before.stride) << "positions and normals";
    MeshDrawBinding current;
    ASSERT_TRUE(MeshGetDrawBinding(combined, current, combined.GetChannelMask()));
    EXPECT_EQ(after.vertices, current.streams[0].buffer);
}

// With the pass's per-instance layout a run draws instanced from the mesh's own buffers, renderers with
// values of their own among them, in draws of at most the layout's instance count.
TEST_F(MeshNodeBatchTest, AnInstancedRunDrawsInstancesOfTheMeshInDrawsOfTheLayoutsSize)
{
    Mesh& mesh = Triangles(1);
    Add(0.0f, mesh);
    MeshRenderer& tinted = Add(1.0f, mesh);
    Add(2.0f, mesh);
    ShaderPropertyName color = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(color, "_Color");
    tinted.GetWritablePropertySheet().SetVector(color, Vector4f(1, 0, 0, 1), 0);
    queue.Clear();
    for (GameObject* go : made)
        ASSERT_TRUE(queue.Add(*go->QueryComponent<MeshRenderer>(), 0));

    GpuProgramParameters program;
    const int32_t cb = program.AddConstantBuffer("OrvixInstancingMeshes", 0, 0);
    program.constantBuffers[cb].kind = kConstantBufferInstancing;
    program.AddMatrixParam("orvix_ObjectToWorldArray", 0, 2, kShaderParamFloat, 4, 4, cb, kValueParamMatrix, nullptr);
    program.AddVectorParam("_Color", 0, 2, kShaderParamFloat, 4, cb, nullptr);
    const GpuProgramParameters* stages[6] = {nullptr, &program, nullptr, nullptr, nullptr, nullptr};
    InstancingProps props;
    BuildInstancingProps(props, stages);
    ASSERT_EQ(props.maxInstances, 2);

    std::vector<RenderNodeDrawEntry> entries = {{0, 0}, {1, 0}, {2, 0}};
    device.draws.clear();
    DrawMeshNodeBatch(queue, RenderNodeBatch{entries.data(), 3, true, 0, true, &props}, device);
    ASSERT_EQ(device.draws.size(), 2u);
    EXPECT_EQ(device.draws[0].ranges[0].instanceCount, 2u);
    EXPECT_EQ(device.draws[1].ranges[0].instanceCount, 1u);
    EXPECT_EQ(device.draws[0].vertices, device.draws[1].vertices) << "the mesh's own buffer";
    EXPECT_EQ(device.draws[0].ranges[0].vertexCount, 3u);
}

// Nodes bind the channels the applied pass reads: a normal the mesh lacks comes from the device's default
// stream, whether each node draws alone or the run is batched into one chunk. With no pass recorded the
// mesh's own channels are bound.
TEST_F(MeshNodeBatchTest, ChannelsThePassReadsAndTheMeshLacksComeFromDefaultStreams)
{
    const int32_t savedMask = GetGraphicsCaps().vertexChannelMask;
    GetGraphicsCaps().vertexChannelMask = 0x86;
    Mesh& mesh = Triangles(1, false);
    Add(0.0f, mesh);
    Add(5.0f, mesh);
    const struct
    {
        const char* name;
        int32_t passChannels;
        bool dynamicBatching;
        size_t draws, streams;
    } cases[] = {
        {"alone", 0x03, false, 2, 2},
        {"batched", 0x03, true, 1, 2},
        {"no pass recorded", -1, true, 1, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetAppliedPassChannels(c.passChannels);
        DrawAll(c.dynamicBatching);
        ASSERT_EQ(device.draws.size(), c.draws);
        for (const Draw& draw : device.draws)
        {
            ASSERT_EQ(draw.streams.size(), c.streams);
            if (c.streams == 2)
            {
                // One element asked for: the current buffer of the kind, not a grown one.
                EXPECT_EQ(draw.streams[1].buffer, device.GetDefaultVertexBuffer(1, 1).buffer);
            }
        }
    }
    SetAppliedPassChannels(-1);
    GetGraphicsCaps().vertexChannelMask = savedMask;
}

// A dynamic batch copies the mesh's vertices as they are now: runs of one mesh share its description only
// while its buffers and vertex bytes stay, so after an edit that adds normals, or one that moves positions,
// the next batch copies the new layout and positions.
TEST_F(MeshNodeBatchTest, ADynamicBatchAfterAnEditCopiesTheMeshsNewVertices)
{
    Mesh& mesh = Triangles(1, false);
    Add(10.0f, mesh);
    Add(20.0f, mesh);
    auto drawBatch = [&] {
        DrawAll(true);
        EXPECT_EQ(device.draws.size(), 1u);
        return device.draws.empty() ? Draw{} : device.draws[0];
    };
    drawBatch();
    EXPECT_EQ(drawBatch().stride, 12u) << "a second run of the same mesh, positions only";
    const float normals[] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    MeshSetNormals(mesh, normals, 3);
    const float moved[] = {0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0};
    for (int edit = 0; edit < 2; ++edit)
    {
        SCOPED_TRACE(edit == 0 ? "normals added" : "positions moved");
        queue.Clear();
        for (GameObject* go : made)
            ASSERT_TRUE(queue.Add(*go->QueryComponent<MeshRenderer>(), 0));
        const Draw after = drawBatch();
        EXPECT_EQ(after.stride, 24u) << "positions and normals";
        // The chunk follows the earlier ones in the frame's dynamic buffer.
        const uint32_t base = after.ranges.empty() ? 0u : after.ranges[0].baseVertex;
        EXPECT_FLOAT_EQ(PositionX(after, base + 1), edit == 0 ? 11.0f : 13.0f);
        EXPECT_FLOAT_EQ(PositionX(after, base + 4), edit == 0 ? 21.0f : 23.0f);
        MeshSetVertices(mesh, moved, 4);
    }
}

// A mesh whose vertices lie in two streams (positions and normals in one, texture coordinates in the other)
// batches like an interleaved one: the chunk's vertex holds both streams' bytes one after the other.
TEST_F(MeshNodeBatchTest, AMeshOfTwoStreamsBatchesWithEachVertexGathered)
{
    Mesh& mesh = Triangles(1);
    mesh.ResizeVertices(3, 0x0Bu, 0, GetDefaultChannelFormats(), kVertexStreamsSkinnedSplit);
    const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const float normals[] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    const float uvs[] = {0.25f, 0.5f, 0.75f, 1.0f, 0.125f, 0.375f};
    ASSERT_TRUE(MeshSetVertices(mesh, positions, 3));
    ASSERT_TRUE(MeshSetNormals(mesh, normals, 3));
    ASSERT_TRUE(MeshSetUVs(mesh, 0, uvs, 2, 3));
    ASSERT_NE(mesh.GetVertexData().GetStream(1).channelMask, 0u) << "the fixture's mesh is split";
    Add(10.0f, mesh);
    Add(20.0f, mesh);
    DrawAll(true);
    ASSERT_EQ(device.draws.size(), 1u) << "one chunk for both meshes";
    const Draw& batch = device.draws[0];
    ASSERT_EQ(batch.ranges.size(), 1u);
    EXPECT_EQ(batch.stride, 32u) << "position, normal, then the second stream's coordinates";
    EXPECT_EQ(batch.ranges[0].vertexCount, 6u);
    const uint32_t base = batch.ranges[0].baseVertex;
    EXPECT_FLOAT_EQ(PositionX(batch, base + 1), 11.0f);
    EXPECT_FLOAT_EQ(PositionX(batch, base + 4), 21.0f);
    const std::vector<uint8_t>& bytes = device.GetContents(batch.vertices);
    ASSERT_GE(bytes.size(), (base + 6) * 32u);
    for (uint32_t v = 0; v < 6; ++v)
    {
        float vertex[8];
        std::memcpy(vertex, bytes.data() + (base + v) * 32u, sizeof(vertex));
        EXPECT_FLOAT_EQ(vertex[5], 1.0f) << "normal z, vertex " << v;
        EXPECT_FLOAT_EQ(vertex[6], uvs[(v % 3) * 2]) << "u, vertex " << v;
        EXPECT_FLOAT_EQ(vertex[7], uvs[(v % 3) * 2 + 1]) << "v, vertex " << v;
    }
}
