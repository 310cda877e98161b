/*
 * Drives the trail geometry pass from end to end against a recording graphics device: real trail
 * components are built, prepared for one camera, turned into render nodes and drawn, and then the
 * vertex bytes, draw ranges and reference counts left behind are checked. The fixture installs the
 * device and the renderer scene as globals before a test and takes them away after it. A test has
 * to finish the device's geometry jobs before it looks at the chunk or the counts, because the
 * jobs write the one and give back the other.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/RenderNode.h"
#include "Runtime/Foundation/Memory/AllocationCount.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Lighting/LineBuilder.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Meshes/RendererTypeCallbacks.h"
#include "Runtime/Meshes/TrailRenderer.h"
#include "Runtime/Meshes/Trails/TrailGeometry.h"
#include "Runtime/Objects/Core/Tests/ObjectTestEnvironment.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Testing/DebugAllocatorChild.h"
#include "Testing/DrawingTraceDevice.h"

namespace
{
void AfterRuntimeTypes() { MessageHandlerInitialize(GetMessageHandler(), GetTypeRegistry(), TypeOf(Object)); }
void AfterClassInitializers() { MessageHandlerResolve(GetMessageHandler()); }
// Runs while this file's globals are being initialized, from the initializer of s_Environment, so
// it must not rely on globals of other source files being constructed yet. Storing two function
// addresses is fine at that point; the hooks themselves run later.
ObjectTestEnvironmentHooks MakeHooks()
{
    ObjectTestEnvironmentHooks hooks;
    hooks.afterRuntimeTypes = &AfterRuntimeTypes;
    hooks.afterClassInitializers = &AfterClassInitializers;
    return hooks;
}
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new ObjectTestEnvironment(MakeHooks()));

// A dynamic vertex buffer with one chunk in memory that remembers its draws.
class MemoryVBO : public DynamicVBO
{
public:
    bool GetChunk(uint32_t stride, uint32_t vertexCount, uint32_t, int32_t, DynamicVBOChunkHandle* handle) override
    {
        if (refuse)
            return false;
        // Zero fill makes a vertex that no job wrote read as x = 0, a value that none of the
        // position checks expects. A further call reassigns the vector and wipes the earlier
        // chunk, so one pass has to be checked before the next is prepared.
        bytes.assign(static_cast<size_t>(stride) * vertexCount, 0);
        handle->vertices = bytes.data();
        handle->chunk = 0;
        return true;
    }
    void ReleaseChunk(DynamicVBOChunkHandle&, uint32_t, uint32_t) override { ++released; }
    void DrawChunk(
        DynamicVBOChunkHandle&, uint32_t, uint32_t, VertexDeclaration*, const DynamicVBODrawRange* params, int32_t count) override
    {
        // The ranges are copied because the caller's array need not outlive the call: the
        // single-node draw passes the address of a local.
        draws.insert(draws.end(), params, params + count);
    }
    void ResetFrameUsage(uint32_t) override {}
    void* AllocateVertexSpace(uint32_t, const DynamicVBOChunkHandle&) override { return nullptr; }
    void* AllocateIndexSpace(uint32_t, const DynamicVBOChunkHandle&) override { return nullptr; }
    void DrawChunkRanges(const DynamicVBOChunkHandle&, uint32_t, uint32_t, VertexDeclaration*, DrawBuffersRange*, int32_t, uint32_t) override {}
    void ReleaseChunkSpace(const DynamicVBOChunkHandle&, uint32_t, uint32_t) override {}
    std::vector<uint8_t> bytes;
    std::vector<DynamicVBODrawRange> draws;
    int released = 0;
    bool refuse = false;
};

class ChunkDevice : public DrawingTraceDevice
{
public:
    // The buffer is a plain member of the device, so the caller gets a borrowed pointer and must
    // not delete it.
    DynamicVBO* CreateDynamicVBO() override { return &vbo; }
    void SetShaderPropertiesCopied(const ShaderPropertySheet& sheet) override
    {
        DrawingTraceDevice::SetShaderPropertiesCopied(sheet);
        sheets.push_back(&sheet);
    }
    MemoryVBO vbo;
    // Addresses in the order in which the sheets were set. They are compared as pointers, so a
    // sheet has to stay alive only as long as its draw.
    std::vector<const ShaderPropertySheet*> sheets;
};

class TrailGeometryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Runs the registered initializers, among them the one that hooks trails into the render
        // node and before-render callbacks; without it the queue would have no way to make a
        // trail's node.
        ExecuteRuntimeInitializations();
        SetGfxDevice(&device);
        SetRendererScene(&scene);
    }
    void TearDown() override
    {
        // The objects go first, while the scene and the device they were made under are still
        // installed.
        for (GameObject* go : made)
            DestroyGameObjectHierarchy(*go);
        SetRendererScene(nullptr);
        SetGfxDevice(nullptr);
    }
    // A trail that went through the given x positions along the x axis.
    TrailRenderer& Make(const std::vector<float>& xs, bool lit)
    {
        const char* const classes[] = {"Transform", "TrailRenderer", nullptr};
        GameObject* go = CreateGameObjectWithComponents("Trail", classes);
        made.push_back(go);
        TrailRenderer& trail = *go->QueryComponent<TrailRenderer>();
        // A time of -1 expires whatever point creation may have recorded, so the trail starts
        // empty and its point count equals the number of x values. The time of 10 then keeps the
        // new points alive for the length of a test.
        trail.m_Time = -1.0f;
        trail.RemoveExpiredPoints(0);
        trail.m_Time = 10.0f;
        trail.GetWritableParameters().generateLightingData = lit;
        for (float x : xs)
        {
            // Move first, then update: the update records the point from the transform. After the
            // loop the transform still stands on the last x, so {1, 2, 3, 4} gives 4 points but 5
            // ribbon positions, 4, 4, 3, 2, 1, with the current position in front.
            TransformSetWorldPosition(*go->QueryComponent<Transform>(), Vector3f(x, 0, 0));
            trail.UpdateTransformInfo();
        }
        return trail;
    }

    ChunkDevice device;
    RendererScene scene;
    std::vector<GameObject*> made;
};

// The batch's block is the jobs' once scheduled, and their release may free it before the schedule returns:
// nothing reads it afterwards, which guarded blocks show.
TEST_F(TrailGeometryTest, NothingReadsTheBatchOnceItsJobsHaveIt)
{
    EXPECT_SOUND_UNDER_DEBUG_ALLOCATOR([this] {
        TrailRenderer& first = Make({1, 2, 3, 4}, false);
        TrailRenderer& second = Make({1, 2}, true);
        BaseRenderer* visible[] = {&first, &second};
        TrailRendererPrepareCameraGeometry(visible, 2, CameraRenderData());
        device.FinishDynamicVBOJob();
    });
}

TEST_F(TrailGeometryTest, OneChunkHoldsEveryTrailAtItsStrideAndTheNodesDrawTheirRanges)
{
    TrailRenderer& first = Make({1, 2, 3, 4}, false); // n = 5: 10 vertices
    TrailRenderer& second = Make({1, 2}, true);       // n = 3: 6 vertices
    TrailRenderer& faded = Make({1}, false);
    // Set after Make, so that the pass itself drops the recorded point. The trail sits between two
    // that stay, which makes the index in the renderer list (2) differ from the index in the batch
    // (1) for the last one.
    faded.m_Time = -1.0f;
    BaseRenderer* visible[] = {&first, &faded, &second};
    TrailRendererPrepareCameraGeometry(visible, 3, CameraRenderData());
    device.FinishDynamicVBOJob();

    EXPECT_EQ(first.m_FirstVertexByte, 0u);
    EXPECT_EQ(second.m_FirstVertexByte, 260u); // 240 rounded up to a multiple of 52
    EXPECT_TRUE(second.m_HasLightingData);
    EXPECT_EQ(faded.GetPointCount(), 0);
    ASSERT_GE(device.vbo.bytes.size(), 260u + 6u * 52u);
    // The first trail's strip starts at its current position, newest point first: x = 4.
    float x = 0;
    memcpy(&x, device.vbo.bytes.data(), sizeof(x));
    EXPECT_NEAR(x, 4.0f, 1e-5f);
    // Two vertices belong to each position, so vertex 9 is the second one of position 4, the
    // oldest point.
    memcpy(&x, device.vbo.bytes.data() + 9 * kLineVertexStrideUnlit, sizeof(x));
    EXPECT_NEAR(x, 1.0f, 1e-5f);

    RenderNodeQueue queue;
    EXPECT_TRUE(queue.Add(first, 0));
    EXPECT_TRUE(queue.Add(second, 0));
    // The pass has emptied this trail, and a trail without points is refused a node.
    EXPECT_FALSE(queue.Add(faded, 0));
    ASSERT_EQ(queue.GetNodeCount(), 2u);
    // Calling the node callback directly draws each node alone, one range per call, in contrast to
    // the run draw tested further down.
    for (size_t i = 0; i < 2; ++i)
        queue.GetNode(i).drawCallback(queue.GetNode(i), 0, device);
    ASSERT_EQ(device.vbo.draws.size(), 2u);
    EXPECT_EQ(device.vbo.draws[0].stride, kLineVertexStrideUnlit);
    EXPECT_EQ(device.vbo.draws[0].vertexCount, 10u);
    EXPECT_EQ(device.vbo.draws[1].stride, kLineVertexStrideLit);
    EXPECT_EQ(device.vbo.draws[1].firstVertexByte, 260u);
    EXPECT_EQ(device.vbo.draws[1].vertexCount, 6u);
    // The jobs gave their references back.
    EXPECT_EQ(first.GetPointList().refCount.load(), 1u);
    EXPECT_EQ(first.GetParameters().refCount.load(), 1u);
}

// A camera's trails and a short trail's positions are laid out on the stack (each trail's ribbon takes
// only the line builder's own block); a long trail's positions take temporary memory and still run newest
// first.
TEST_F(TrailGeometryTest, ShortTrailsPrepareWithoutTemporaryMemoryAndLongOnesKeepTheirOrder)
{
    TrailRenderer& first = Make({1, 2, 3}, false);
    TrailRenderer& second = Make({5, 6}, false);
    BaseRenderer* visible[] = {&first, &second};
    uint64_t before = GetThreadTempAllocationCount();
    TrailRendererPrepareCameraGeometry(visible, 2, CameraRenderData());
    device.FinishDynamicVBOJob();
    // With n = 4 and n = 3 the positions stay far below the stack limit of 166, so the line
    // builder's block per trail is all that is counted: 2 for two trails. The jobs' allocations
    // are part of that sum, so they have to run on the thread being counted.
    EXPECT_EQ(GetThreadTempAllocationCount(), before + 2);

    std::vector<float> xs;
    for (int32_t i = 1; i <= 200; ++i)
        xs.push_back(static_cast<float>(i));
    TrailRenderer& along = Make(xs, false); // n = 201 positions
    BaseRenderer* one[] = {&along};
    before = GetThreadTempAllocationCount();
    TrailRendererPrepareCameraGeometry(one, 1, CameraRenderData());
    device.FinishDynamicVBOJob();
    // 201 positions exceed the limit of 166, so the job takes a block for them besides the line
    // builder's: at least 2 allocations.
    EXPECT_GT(GetThreadTempAllocationCount(), before + 1);
    ASSERT_EQ(device.vbo.bytes.size(), 402u * kLineVertexStrideUnlit);
    float x = 0;
    memcpy(&x, device.vbo.bytes.data(), sizeof(x));
    EXPECT_NEAR(x, 200.0f, 1e-4f);
    // 201 positions give 402 vertices; vertex 401 is the last and belongs to the oldest point.
    memcpy(&x, device.vbo.bytes.data() + 401 * kLineVertexStrideUnlit, sizeof(x));
    EXPECT_NEAR(x, 1.0f, 1e-4f);
}

// Without a chunk the jobs write nothing but give their references back; the trail keeps its node, which
// draws nothing.
TEST_F(TrailGeometryTest, ATrailWhoseCameraGotNoChunkKeepsItsNodeAndDrawsNothing)
{
    TrailRenderer& trail = Make({1, 2, 3}, false);
    device.vbo.refuse = true;
    BaseRenderer* visible[] = {&trail};
    TrailRendererPrepareCameraGeometry(visible, 1, CameraRenderData());
    device.FinishDynamicVBOJob();
    // A negative chunk index is the mark for "no chunk" that both draw paths test before they
    // draw.
    EXPECT_LT(trail.m_Chunk.chunk, 0);
    // The one reference left is the trail's own. The job must drop the batch's references even
    // when it was given no vertices.
    EXPECT_EQ(trail.GetPointList().refCount.load(), 1u);
    EXPECT_EQ(trail.GetParameters().refCount.load(), 1u);

    RenderNodeQueue queue;
    ASSERT_TRUE(queue.Add(trail, 0));
    const RenderNode& node = queue.GetNode(0);
    EXPECT_EQ(node.customValue, 8u); // n = 4
    node.drawCallback(node, 0, device);
    const RenderNodeDrawEntry entries[1] = {{0, 0}};
    node.drawBatchCallback(queue, RenderNodeBatch{entries, 1, true, 0, true, nullptr}, device);
    EXPECT_TRUE(device.vbo.draws.empty());
}

// Trails of one layout drawn one after another are one run: one draw call with a range per trail, after
// each trail's own values in run order, with no temporary memory. A job makes their nodes as the main
// thread does.
TEST_F(TrailGeometryTest, ConsecutiveTrailsOfOneLayoutDrawAsOneRunAndJobsPrepareThem)
{
    TrailRenderer& first = Make({1, 2, 3, 4}, false);
    TrailRenderer& second = Make({1, 2}, false);
    TrailRenderer& lit = Make({1, 2}, true);
    BaseRenderer* visible[] = {&first, &second, &lit};
    TrailRendererPrepareCameraGeometry(visible, 3, CameraRenderData());
    device.FinishDynamicVBOJob();
    EXPECT_NE(GetRenderNodePrepareInJobFunction(kRendererTrail), nullptr);

    RenderNodeQueue queue;
    // The order of adding fixes the node indices used below: 0 and 1 are unlit, 2 is lit.
    for (TrailRenderer* trail : {&first, &second, &lit})
        ASSERT_TRUE(queue.Add(*trail, 0));
    const RenderNode& a = queue.GetNode(0);
    ASSERT_NE(a.drawBatchCallback, nullptr);
    EXPECT_EQ(a.batchingFlags, queue.GetNode(1).batchingFlags);
    EXPECT_NE(a.batchingFlags, queue.GetNode(2).batchingFlags) << "another vertex layout is another run";
    ShaderPropertySheet sheets[2] = {ShaderPropertySheet(kMemTempAlloc), ShaderPropertySheet(kMemTempAlloc)};
    // Two different sheets make the order visible: the run has to set the first trail's values
    // before the second's.
    queue.GetNode(0).propertySheet = &sheets[0];
    queue.GetNode(1).propertySheet = &sheets[1];
    const RenderNodeDrawEntry entries[2] = {{0, 0}, {1, 0}};
    const uint64_t before = GetThreadTempAllocationCount();
    a.drawBatchCallback(queue, RenderNodeBatch{entries, 2, true, 0, true, nullptr}, device);
    EXPECT_EQ(GetThreadTempAllocationCount(), before);
    EXPECT_EQ(device.sheets, (std::vector<const ShaderPropertySheet*>{&sheets[0], &sheets[1]}));
    // The sheets were declared after the queue and are destroyed before it, so the nodes must let
    // go of them here or they would hold dangling pointers.
    queue.GetNode(0).propertySheet = queue.GetNode(1).propertySheet = nullptr;
    ASSERT_EQ(device.vbo.draws.size(), 2u);
    EXPECT_EQ(device.vbo.draws[0].vertexCount, 10u);
    EXPECT_EQ(device.vbo.draws[1].firstVertexByte, second.m_FirstVertexByte);
    EXPECT_EQ(device.vbo.draws[1].vertexCount, 6u);
}

TEST_F(TrailGeometryTest, TheTransformAlignmentInvertsItsPlaneEvenForFlatTransforms)
{
    TrailRenderer& trail = Make({0, 2}, false);
    trail.GetWritableParameters().alignment = kLineAlignTransformZ;
    Transform& transform = *trail.GetGameObject().QueryComponent<Transform>();
    // The uniform scale takes the full 3x3 inverse; the scale with z = 0 makes the determinant
    // zero and takes the fallback that inverts axis by axis.
    for (const Vector3f& scale : {Vector3f(2, 2, 2), Vector3f(1, 3, 0)})
    {
        TransformSetLocalScale(transform, scale);
        trail.UpdateTransformInfo();
        Matrix4x4f view, inverse;
        TrailAlignmentMatrices(trail, Matrix4x4f::identity, Matrix4x4f::identity, view, inverse);
        const Matrix4x4f product = MultiplyMatrices(view, inverse);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
            {
                // Checked for the flat transform's zero axis too, where a plain division by the
                // determinant or the axis length would give infinities or NaN.
                ASSERT_TRUE(std::isfinite(view.Get(r, c)));
                // A flat transform keeps its two real axes.
                if (scale.z != 0.0f || (r < 2 && c < 2))
                {
                    EXPECT_NEAR(product.Get(r, c), r == c ? 1.0f : 0.0f, 1e-5f) << r << c << " scale " << scale.z;
                }
            }
    }
}
} // namespace
