#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Meshes/MeshEditing.h"
#include "Runtime/Meshes/MeshRenderData.h"
#include "Runtime/Meshes/Tests/MeshTestSupport.h"
#include "Testing/DrawingTraceDevice.h"
#include "Testing/LogCapture.h"

namespace
{
typedef std::unique_ptr<Mesh, MeshDeleter> MeshPtr;

class MeshDrawBindingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_SavedMask = GetGraphicsCaps().vertexChannelMask;
        SetGfxDevice(&device);
    }
    void TearDown() override
    {
        SetGfxDevice(nullptr);
        GetGraphicsCaps().vertexChannelMask = m_SavedMask;
    }
    DrawingTraceDevice device;

private:
    int32_t m_SavedMask = 0;
};

// A shader reading channels the mesh lacks gets the device's default streams after the mesh's own: one
// for normals and tangents together, one for the rest, each sized for the mesh's vertices.
TEST_F(MeshDrawBindingTest, MissingChannelsGetTheDevicesDefaultStreams)
{
    const struct
    {
        const char* name;
        uint32_t meshChannels, needed;
        int32_t supplied;
        int32_t kinds[3]; // default-stream kind of streams 1, 2 and 3; -1 none
    } cases[] = {
        {"normal, colour and tangent", 0x01, 0x87, 0x86, {1, 0, -1}},
        {"tangent of a mesh with normals", 0x03, 0x83, 0x86, {1, -1, -1}},
        {"nothing missing", 0x0B, 0x0B, 0x86, {-1, -1, -1}},
        {"a device that supplies none", 0x01, 0x87, 0, {-1, -1, -1}},
        {"only what the device supplies", 0x01, 0x8F, 0x04, {0, -1, -1}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        GetGraphicsCaps().vertexChannelMask = c.supplied;
        MeshPtr mesh(MakeMesh(3, c.meshChannels));
        SetIndices(*mesh, {0, 1, 2}, kMeshTopologyTriangles);
        MeshDrawBinding binding;
        ASSERT_TRUE(MeshGetDrawBinding(*mesh, binding, c.needed));
        EXPECT_NE(binding.streams[0].buffer, nullptr);
        uint32_t expected = 1;
        for (int32_t s = 0; s < 3; ++s)
        {
            if (c.kinds[s] < 0)
                break;
            const VertexStreamSource source = device.GetDefaultVertexBuffer(c.kinds[s], 3);
            EXPECT_EQ(binding.streams[s + 1].buffer, source.buffer) << "stream " << s + 1;
            EXPECT_EQ(binding.streams[s + 1].stride, 8u);
            ++expected;
        }
        EXPECT_EQ(binding.streamCount, expected);
    }
}

// With options the mesh's streams follow what the binding holds already, its index buffer staying; bit 0
// leaves out the default streams and the declaration.
TEST_F(MeshDrawBindingTest, OptionsAppendTheMeshsStreamsAndMaySkipTheDefaults)
{
    GetGraphicsCaps().vertexChannelMask = 0x86;
    MeshPtr first(MakeMesh(3, 0x01));
    MeshPtr second(MakeMesh(3, 0x01));
    SetIndices(*first, {0, 1, 2}, kMeshTopologyTriangles);
    SetIndices(*second, {0, 1, 2}, kMeshTopologyTriangles);
    MeshDrawBinding binding;
    ASSERT_TRUE(MeshGetDrawBinding(*first, binding, 0x01));
    GfxBuffer* const index = binding.indexBuffer;
    ASSERT_EQ(binding.streamCount, 1u);
    ASSERT_TRUE(MeshGetDrawBinding(*second, binding, 0x87, nullptr, kMeshBindingAppend | kMeshBindingSkipDefaults));
    EXPECT_EQ(binding.indexBuffer, index);
    EXPECT_EQ(binding.streamCount, 2u) << "no default streams";
    EXPECT_NE(binding.streams[1].buffer, binding.streams[0].buffer);
    MeshDrawBinding appended = binding;
    appended.streamCount = 1;
    ASSERT_TRUE(MeshGetDrawBinding(*second, appended, 0x87, nullptr, kMeshBindingAppend));
    EXPECT_EQ(appended.streamCount, 4u) << "the second mesh's stream and two default streams";
    EXPECT_NE(appended.declaration, nullptr);

    // A default stream that finds the binding full is left out quietly, as it is for a mesh drawn alone.
    MeshDrawBinding crowded = appended;
    crowded.streamCount = 2;
    LogCapture log;
    ASSERT_TRUE(MeshGetDrawBinding(*second, crowded, 0x87, nullptr, kMeshBindingAppend));
    EXPECT_EQ(log.Count(), 0u);
    ASSERT_EQ(crowded.streamCount, 4u);
    EXPECT_EQ(crowded.streams[2].buffer, second->GetBuffers().streams[0].buffer);
    EXPECT_EQ(crowded.streams[3].buffer, device.GetDefaultVertexBuffer(1, 3).buffer) << "the normals' default, the first one needed";
}

// A mesh without vertices has nothing to bind: whatever the binding held, appended to or not, is cleared.
TEST_F(MeshDrawBindingTest, AMeshWithoutVerticesClearsTheBinding)
{
    MeshPtr drawn(MakeMesh(3, 0x01));
    SetIndices(*drawn, {0, 1, 2}, kMeshTopologyTriangles);
    MeshPtr empty(MakeMesh(0, 0x01));
    for (const uint32_t options : {0u, static_cast<uint32_t>(kMeshBindingAppend), static_cast<uint32_t>(kMeshBindingAppend | kMeshBindingSkipDefaults)})
    {
        SCOPED_TRACE(options);
        MeshDrawBinding binding;
        ASSERT_TRUE(MeshGetDrawBinding(*drawn, binding, 0x01));
        ASSERT_NE(binding.declaration, nullptr);
        EXPECT_FALSE(MeshGetDrawBinding(*empty, binding, 0x01, nullptr, options));
        EXPECT_EQ(binding.indexBuffer, nullptr);
        EXPECT_EQ(binding.streamCount, 0u);
        EXPECT_EQ(binding.streams[0].buffer, nullptr);
        EXPECT_EQ(binding.declaration, nullptr);
    }
}

// Bounds that are not finite mean broken vertices: the mesh is cleared as a script's clear would, keeping
// its channel layout, and nothing reaches the device; the clear's change marks stay for the next upload.
TEST_F(MeshDrawBindingTest, AMeshWithNonFiniteBoundsIsEmptiedInsteadOfUploaded)
{
    MeshPtr mesh(MakeMesh(3, 0x01));
    mesh->SetName("Crate");
    SetIndices(*mesh, {0, 1, 2}, kMeshTopologyTriangles);
    MeshSetSubMeshCount(*mesh, 2, false);
    BlendShapeChannel shape;
    shape.name = "smile";
    mesh->GetBlendShapeData().channels.push_back(shape);
    mesh->SetLocalAABB(AABB(Vector3f(std::numeric_limits<float>::quiet_NaN(), 0, 0), Vector3f(1, 2, 3)));
    device.ClearLog();
    LogCapture log;
    mesh->SetStateBits(mesh->GetStateBits() | kMeshVerticesChanged | kMeshIndicesChanged);
    mesh->UploadToDevice();
    ASSERT_EQ(log.Count(), 1u);
    const std::string& message = log.Entries()[0].message;
    EXPECT_EQ(message.rfind("Mesh 'Crate': abnormal mesh bounds - most likely it has some invalid vertices (+/-inifinity or NANs) due to errors "
                            "exporting.\nMesh bounds min=(",
                  0),
        0u)
        << message;
    EXPECT_NE(message.find(", -2.00, -3.00), max=("), std::string::npos) << message;
    EXPECT_NE(message.find(", 2.00, 3.00). Please make sure the mesh is exported without any errors."), std::string::npos) << message;
    EXPECT_EQ(log.Entries()[0].instanceID, mesh->GetInstanceID());
    EXPECT_EQ(mesh->GetLocalAABB().m_Center, Vector3f::zero);
    EXPECT_EQ(mesh->GetLocalAABB().m_Extent, Vector3f::zero);
    EXPECT_EQ(mesh->GetVertexCount(), 0u);
    EXPECT_EQ(mesh->GetIndexCount(), 0u);
    EXPECT_EQ(mesh->GetChannelMask(), 0x01u);
    EXPECT_EQ(mesh->GetSubMeshCount(), 1u);
    EXPECT_TRUE(mesh->GetBlendShapeData().channels.empty());
    EXPECT_EQ(device.GetLog().find("CreateBuffer"), std::string::npos) << device.GetLog();
    EXPECT_EQ(mesh->GetStateBits() & (kMeshVerticesChanged | kMeshIndicesChanged), kMeshVerticesChanged | kMeshIndicesChanged);
    mesh->UploadToDevice();
    EXPECT_EQ(log.Count(), 1u) << "the emptied mesh uploads quietly";
}

// Edits reach the device through the binding only while the mesh keeps its CPU copy: a non-readable one
// that keeps no vertices draws from the buffers it was loaded with.
TEST_F(MeshDrawBindingTest, OnlyAMeshThatKeepsItsVerticesUploadsItsEdits)
{
    const struct
    {
        const char* name;
        bool readable, keepVertices, uploads;
    } cases[] = {
        {"readable", true, false, true},
        {"keeps its vertices", false, true, true},
        {"neither", false, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MeshPtr mesh(MakeMesh(3, 0x01));
        SetIndices(*mesh, {0, 1, 2}, kMeshTopologyTriangles);
        mesh->SetIsReadable(c.readable);
        mesh->SetKeepVertices(c.keepVertices);
        mesh->SetStateBits(mesh->GetStateBits() | kMeshVerticesChanged | kMeshIndicesChanged);
        device.ClearLog();
        MeshDrawBinding binding;
        EXPECT_EQ(MeshGetDrawBinding(*mesh, binding, 0x01), c.uploads);
        EXPECT_EQ(device.GetLog().find("CreateBuffer") != std::string::npos, c.uploads) << device.GetLog();
        EXPECT_EQ((mesh->GetStateBits() & kMeshVerticesChanged) == 0, c.uploads);
    }
}

// A mesh whose buffers hold what it has now.
void Upload(Mesh& mesh)
{
    mesh.SetStateBits(mesh.GetStateBits() | kMeshVerticesChanged | kMeshIndicesChanged);
    mesh.UploadToDevice();
}

// A re-upload writes into the buffers a dynamic mesh already has while their description holds; anything
// else (a static mesh, another size, another usage hint) gets new ones.
TEST_F(MeshDrawBindingTest, OnlyADynamicMeshOfAnUnchangedDescriptionUpdatesInPlace)
{
    const struct
    {
        const char* name;
        bool dynamic;
        uint32_t nextVertexCount;
        bool hintChanges;
        bool updates;
    } cases[] = {
        {"dynamic, same count", true, 3, false, true},
        {"dynamic, other count", true, 4, false, false},
        {"dynamic, other usage hint", true, 3, true, false},
        {"static", false, 3, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MeshPtr mesh(MakeMesh(3, 0x01));
        SetIndices(*mesh, {0, 1, 2}, kMeshTopologyTriangles);
        mesh->SetStateBits(c.dynamic ? mesh->GetStateBits() | kMeshDynamic : mesh->GetStateBits() & ~kMeshDynamic);
        Upload(*mesh);
        if (c.nextVertexCount != 3)
        {
            const std::vector<float> positions(3 * c.nextVertexCount, 1.0f);
            ASSERT_TRUE(MeshSetVertices(*mesh, positions.data(), c.nextVertexCount));
            SetIndices(*mesh, {0, 1, 2, 1, 2, 3}, kMeshTopologyTriangles);
        }
        if (c.hintChanges)
            mesh->SetStateBits(mesh->GetStateBits() ^ kMeshUsageHint);
        device.ClearLog();
        Upload(*mesh);
        const std::string& log = device.GetLog();
        EXPECT_EQ(log.find("UpdateBuffer") != std::string::npos, c.updates) << log;
        EXPECT_EQ(log.find("CreateBuffer") != std::string::npos, !c.updates) << log;
    }
}

// Loading leaves 32-bit colours marked in the order the device wants them in.
TEST_F(MeshDrawBindingTest, DevicePreparationPutsColoursInTheDevicesOrder)
{
    for (const bool deviceOrder : {false, true})
    {
        SCOPED_TRACE(deviceOrder ? "device order" : "canonical order");
        ScopedDeviceColorOrder order(deviceOrder);
        // A device that reads every format, so the colours stay 32-bit.
        GraphicsCaps& caps = GetGraphicsCaps();
        std::vector<int32_t> savedMasks(std::begin(caps.vertexFormatMasks), std::end(caps.vertexFormatMasks));
        std::fill(std::begin(caps.vertexFormatMasks), std::end(caps.vertexFormatMasks), 0xF);
        MeshPtr mesh(MakeMesh(3, 0x01));
        const uint32_t colors[3] = {0x11223344u, 0x55667788u, 0x99AABBCCu};
        ASSERT_TRUE(MeshSetColors32(*mesh, colors, 3));
        mesh->SetStateBits(mesh->GetStateBits() ^ kMeshColorsInDeviceOrder);
        mesh->PrepareForDevice();
        EXPECT_EQ(mesh->GetStateBits() & kMeshColorsInDeviceOrder, deviceOrder ? kMeshColorsInDeviceOrder : 0);
        std::copy(savedMasks.begin(), savedMasks.end(), std::begin(caps.vertexFormatMasks));
    }
}

// Channels in formats the device cannot read (by format and component count) become 32-bit floats with
// their values kept, normals with three components; the formats it reads stay as they are.
TEST_F(MeshDrawBindingTest, LoadingConvertsChannelsTheDeviceCannotReadToFloats)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    std::vector<int32_t> savedMasks(std::begin(caps.vertexFormatMasks), std::end(caps.vertexFormatMasks));
    std::fill(std::begin(caps.vertexFormatMasks), std::end(caps.vertexFormatMasks), 0);
    caps.vertexFormatMasks[kVertexFormatFloat32] = 0xF;
    caps.vertexFormatMasks[kVertexFormatUNorm8] = 0x8; // four components only

    MeshPtr mesh(MakeMesh(2, 1u << kShaderChannelVertex));
    mesh->AddChannelWithFormat(kShaderChannelNormal, kVertexFormatFloat16, 4);
    mesh->AddChannelWithFormat(kShaderChannelTexCoord0, kVertexFormatUNorm8, 2);
    mesh->AddChannelWithFormat(kShaderChannelTexCoord1, kVertexFormatUNorm8, 4);
    SetPositions(*mesh, {Vector3f(1, 2, 3), Vector3f(4, 5, 6)});
    const uint16_t halves[2][4] = {{0x3C00, 0x3800, 0xBC00, 0x3C00}, {0x0000, 0xBC00, 0x3800, 0x0000}}; // 1, 0.5, -1 / 0, -1, 0.5
    const uint8_t uv[2][2] = {{255, 51}, {0, 255}};
    const uint8_t packed[2][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    const VertexData& vd = mesh->GetVertexData();
    for (uint32_t v = 0; v < 2; ++v)
    {
        std::memcpy(vd.GetChannelIterator(kShaderChannelNormal, v).pointer, halves[v], sizeof(halves[v]));
        std::memcpy(vd.GetChannelIterator(kShaderChannelTexCoord0, v).pointer, uv[v], sizeof(uv[v]));
        std::memcpy(vd.GetChannelIterator(kShaderChannelTexCoord1, v).pointer, packed[v], sizeof(packed[v]));
    }
    SetIndices(*mesh, {0, 1, 0}, kMeshTopologyTriangles);
    mesh->AwakeFromLoad(kDefaultAwakeFromLoad);
    const VertexData& loaded = mesh->GetVertexData();

    VertexChannelFormat formats[kShaderChannelCount];
    loaded.GetChannelFormats(formats);
    const struct
    {
        int32_t channel;
        uint8_t format, dimension;
    } expected[] = {
        {kShaderChannelVertex, kVertexFormatFloat32, 3},
        {kShaderChannelNormal, kVertexFormatFloat32, 3},
        {kShaderChannelTexCoord0, kVertexFormatFloat32, 2},
        {kShaderChannelTexCoord1, kVertexFormatUNorm8, 4},
    };
    for (const auto& e : expected)
    {
        EXPECT_EQ(formats[e.channel].format, e.format) << "channel " << e.channel;
        EXPECT_EQ(formats[e.channel].dimension, e.dimension) << "channel " << e.channel;
    }
    const float normals[2][3] = {{1.0f, 0.5f, -1.0f}, {0.0f, -1.0f, 0.5f}};
    const float uvs[2][2] = {{1.0f, 0.2f}, {0.0f, 1.0f}};
    for (uint32_t v = 0; v < 2; ++v)
    {
        SCOPED_TRACE(v);
        const float* position = reinterpret_cast<const float*>(loaded.GetChannelIterator(kShaderChannelVertex, v).pointer);
        EXPECT_EQ(position[2], 3.0f * (v + 1));
        const float* normal = reinterpret_cast<const float*>(loaded.GetChannelIterator(kShaderChannelNormal, v).pointer);
        for (int32_t i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ(normal[i], normals[v][i]);
        const float* texCoord = reinterpret_cast<const float*>(loaded.GetChannelIterator(kShaderChannelTexCoord0, v).pointer);
        for (int32_t i = 0; i < 2; ++i)
            EXPECT_NEAR(texCoord[i], uvs[v][i], 1e-6f);
        EXPECT_EQ(std::memcmp(loaded.GetChannelIterator(kShaderChannelTexCoord1, v).pointer, packed[v], 4), 0);
    }
    EXPECT_EQ(mesh->GetBuffers().streams[0].stride, loaded.GetStream(0).stride) << "the device got the converted layout";
    std::copy(savedMasks.begin(), savedMasks.end(), std::begin(caps.vertexFormatMasks));
}

// Once uploaded, a mesh that is not readable lets go of the CPU copies it does not keep (a skinned one keeps
// both, the skinning reads them), keeping its layout, vertex count and sub-mesh ranges, and draws on.
TEST_F(MeshDrawBindingTest, LoadingReleasesTheCopiesANonReadableMeshDoesNotKeep)
{
    const struct
    {
        const char* name;
        bool readable, keepVertices, keepIndices, skinned;
        bool verticesStay, indicesStay;
    } cases[] = {
        {"readable", true, false, false, false, true, true},
        {"not readable", false, false, false, false, false, false},
        {"keeps its vertices", false, true, false, false, true, false},
        {"keeps its indices", false, false, true, false, false, true},
        {"skinned", false, false, false, true, true, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MeshPtr mesh(MakeMesh(0, 0));
        if (c.skinned)
            mesh->GetSharedData().boneWeights.resize(3, BoneWeights4{});
        mesh->ResizeVerticesDefault(3, 1u << kShaderChannelVertex);
        SetIndices(*mesh, {0, 1, 2}, kMeshTopologyTriangles);
        mesh->SetIsReadable(c.readable);
        mesh->SetKeepVertices(c.keepVertices);
        mesh->SetKeepIndices(c.keepIndices);
        device.ClearLog();
        mesh->AwakeFromLoad(kDefaultAwakeFromLoad);
        EXPECT_NE(device.GetLog().find("CreateBuffer"), std::string::npos) << "uploaded first";
        EXPECT_EQ(mesh->GetVertexData().GetData() != nullptr, c.verticesStay);
        EXPECT_EQ(mesh->GetIndexCount(), c.indicesStay ? 3u : 0u);
        EXPECT_EQ(mesh->GetVertexCount(), 3u);
        EXPECT_EQ(mesh->GetChannelMask(), 1u << kShaderChannelVertex);
        EXPECT_EQ(mesh->GetSubMesh(0).indexCount, 3u);
        MeshDrawBinding binding;
        ASSERT_TRUE(MeshGetDrawBinding(*mesh, binding, 1u << kShaderChannelVertex));
        EXPECT_NE(binding.indexBuffer, nullptr);
        EXPECT_EQ(binding.streamCount, 1u);
    }
}

// A render node's records bind the main mesh's buffers, then the second mesh's streams, and draw one
// sub-mesh, an index past the last drawing the last.
TEST_F(MeshDrawBindingTest, RenderDataBindsBothMeshesAndClampsTheSubMesh)
{
    GetGraphicsCaps().vertexChannelMask = 0;
    MeshPtr mesh(MakeMesh(4, 0x01));
    SetIndices(*mesh, {0, 1, 2, 0, 2, 3, 1, 2, 3}, kMeshTopologyTriangles);
    dynamic_array<SubMesh>& subMeshes = mesh->GetSharedData().subMeshes;
    subMeshes.resize(3, subMeshes[0]);
    for (uint32_t i = 0; i < 3; ++i)
    {
        subMeshes[i].firstByte = 6 * i;
        subMeshes[i].indexCount = 3;
    }
    MeshPtr colours(MakeMesh(4, 1u << kShaderChannelColor));

    MeshRenderData data;
    data.Init(*mesh, colours.get(), 7);
    MeshDrawBinding binding;
    binding.streamCount = 3;
    DrawBuffersRange range;
    EXPECT_FALSE(MeshRenderDataGetDrawSetup(data, 0x21, 0, binding, range)) << "never uploaded";
    EXPECT_EQ(binding.streamCount, 0u);
    EXPECT_EQ(binding.indexBuffer, nullptr);
    data.Release();

    Upload(*mesh);
    Upload(*colours);
    data.Init(*mesh, colours.get(), 7);
    EXPECT_EQ(mesh->GetSharedData().refCount.load(), 2);
    const struct
    {
        int32_t asked;
        uint32_t drawn;
    } cases[] = {{0, 0}, {1, 1}, {7, 2}, {-1, 2}};
    for (const auto& c : cases)
    {
        ASSERT_TRUE(MeshRenderDataGetDrawSetup(data, 0x21, c.asked, binding, range)) << c.asked;
        EXPECT_EQ(range.firstIndexByte, 6 * c.drawn) << c.asked;
        EXPECT_EQ(range.indexCount, 3u);
    }
    EXPECT_EQ(binding.indexBuffer, mesh->GetBuffers().indexBuffer);
    ASSERT_EQ(binding.streamCount, 2u);
    EXPECT_EQ(binding.streams[0].buffer, mesh->GetBuffers().streams[0].buffer);
    EXPECT_EQ(binding.streams[1].buffer, colours->GetBuffers().streams[0].buffer);
    EXPECT_NE(binding.declaration, nullptr);
    data.Release();
    EXPECT_EQ(mesh->GetSharedData().refCount.load(), 1);
    EXPECT_EQ(data.sharedData, nullptr);
}

// A shared buffer is kept while its caller holds it alone and it still fits; else the caller's hold goes
// and a fresh buffer is made.
TEST_F(MeshDrawBindingTest, SharedBuffersAreReusedOnlyWhileHeldAloneAndFitting)
{
    const GfxBufferDesc small = {64, kGfxBufferVertex, 1, 16};
    const GfxBufferDesc large = {256, kGfxBufferVertex, 1, 16};
    const struct
    {
        const char* name;
        GfxBufferDesc held, asked;
        bool allowLarger, shared, kept;
    } cases[] = {
        {"same description", small, small, false, false, true},
        {"larger one allowed", large, small, true, false, true},
        {"larger one not allowed", large, small, false, false, false},
        {"too small", small, large, true, false, false},
        {"held by a draw too", small, small, false, true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SharedGfxBuffer* first = SharedBufferAcquire(nullptr, c.held, false);
        ASSERT_NE(first, nullptr);
        GfxBuffer* firstBuffer = first->buffer;
        if (c.shared)
            first->AddRef();
        SharedGfxBuffer* second = SharedBufferAcquire(first, c.asked, c.allowLarger);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->refCount.load(), 1);
        // A freed record's memory may come back for the new one: the buffer's size tells them apart.
        EXPECT_EQ(second->buffer->GetDesc().size, c.kept ? c.held.size : c.asked.size);
        if (c.kept)
        {
            EXPECT_EQ(second->buffer, firstBuffer);
        }
        if (c.shared)
        {
            EXPECT_NE(second, first);
            // The draw's hold is all that is left, and the buffer it binds is untouched.
            EXPECT_EQ(first->refCount.load(), 1);
            EXPECT_EQ(first->buffer, firstBuffer);
            SharedGfxBufferRelease(first);
        }
        SharedGfxBufferRelease(second);
    }
}

// A stream-0 replacement stands in for the main mesh's first stream for as long as a draw's records hold it.
TEST_F(MeshDrawBindingTest, AReplacementBufferStandsInForTheFirstStream)
{
    GetGraphicsCaps().vertexChannelMask = 0;
    MeshPtr mesh(MakeMesh(3, 0x03));
    SetIndices(*mesh, {0, 1, 2}, kMeshTopologyTriangles);
    Upload(*mesh);
    const uint32_t stride = mesh->GetBuffers().streams[0].stride;
    SharedGfxBuffer* replacement = SharedBufferAcquire(nullptr, GfxBufferDesc{3 * stride, kGfxBufferVertex, 1, stride}, false);
    ASSERT_NE(replacement, nullptr);

    MeshRenderData data;
    data.Init(*mesh, nullptr, 7, replacement);
    EXPECT_EQ(replacement->refCount.load(), 2);
    MeshDrawBinding binding;
    ASSERT_TRUE(MeshRenderDataGetStreams(data, 0x03, binding));
    EXPECT_EQ(binding.streamCount, 1u);
    EXPECT_EQ(binding.streams[0].buffer, replacement->buffer);
    EXPECT_EQ(binding.streams[0].stride, stride);
    EXPECT_EQ(binding.indexBuffer, mesh->GetBuffers().indexBuffer);
    data.Release();
    EXPECT_EQ(replacement->refCount.load(), 1);
    EXPECT_EQ(data.stream0Replacement, nullptr);
    SharedGfxBufferRelease(replacement);
}
} // namespace


// A device that reads uploads later, as a render thread does: it notes each upload's bytes and flags and
// keeps the mesh records it is handed until Flush.
class DeferredUploadDevice : public DrawingTraceDevice
{
public:
    struct Upload
    {
        int32_t target;
        uint32_t flags;
        const uint8_t* data;
        std::vector<uint8_t> bytes;
        uint32_t skinningID;
    };
    ~DeferredUploadDevice() override { Flush(); }
    GfxBuffer* CreateBuffer(const GfxBufferDesc& desc, const void* data, uint32_t flags) override
    {
        Note(desc, data, flags);
        return DrawingTraceDevice::CreateBuffer(desc, data, flags);
    }
    void UpdateBuffer(GfxBuffer* buffer, const void* data, uint32_t flags) override
    {
        Note(buffer->GetDesc(), data, flags);
        DrawingTraceDevice::UpdateBuffer(buffer, data, flags);
    }
    void ReleaseSharedMeshData(SharedMeshData* data) override
    {
        held.push_back(data);
        counts.push_back(data->refCount.load());
    }
    void Flush()
    {
        for (SharedMeshData* data : held)
            DrawingTraceDevice::ReleaseSharedMeshData(data);
        held.clear();
    }
    std::vector<Upload> uploads;
    std::vector<SharedMeshData*> held;
    std::vector<int32_t> counts;

private:
    void Note(const GfxBufferDesc& desc, const void* data, uint32_t flags)
    {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        uploads.push_back({desc.target, flags, bytes, bytes ? std::vector<uint8_t>(bytes, bytes + desc.size) : std::vector<uint8_t>(), desc.skinningID});
    }
};

// With compute skinning on the device, a skinned mesh's streams holding positions, normals or tangents
// become buffers the kernel may read, each under a skinning identifier of its own; the other streams, and
// every stream where either capability or the bone weights are missing, stay plain vertex buffers.
TEST_F(MeshDrawBindingTest, SkinnedStreamsBecomeSkinnableBuffersOnlyWithComputeSkinning)
{
    const struct
    {
        const char* name;
        bool kernel;
        bool readable;
        bool boneWeights;
        bool skinnable;
    } cases[] = {
        {"both capabilities, skinned", true, true, true, true},
        {"no kernel", false, true, true, false},
        {"vertex buffers not readable", true, false, true, false},
        {"no bone weights", true, true, false, false},
    };
    GraphicsCaps& caps = GetGraphicsCaps();
    const uint8_t savedKernel = caps.hasComputeSkinningKernel, savedReadable = caps.hasComputeReadableVertexBuffers;
    GfxDevice* const savedRenderThread = GetRenderThreadGfxDevicePtr();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        caps.hasComputeSkinningKernel = c.kernel;
        caps.hasComputeReadableVertexBuffers = c.readable;
        DeferredUploadDevice deferred;
        SetGfxDevice(&deferred);
        SetRenderThreadGfxDevice(&deferred);
        MeshPtr mesh(MakeMesh(0, 0));
        if (c.boneWeights)
            mesh->GetSharedData().boneWeights.resize(3, BoneWeights4{});
        mesh->ResizeVerticesDefault(3, (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal) | (1u << kShaderChannelTexCoord0));
        SetIndices(*mesh, {0, 1, 2}, kMeshTopologyTriangles);
        mesh->SetStateBits(mesh->GetStateBits() | kMeshDynamic);
        const VertexData& vd = mesh->GetVertexData();
        const uint32_t deformed = (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal) | (1u << kShaderChannelTangent);
        Upload(*mesh);
        // The kinds as the device numbers them: 1 vertex, 2 index, 5 vertex readable by the kernel.
        std::vector<DeferredUploadDevice::Upload> vertexUploads;
        int32_t indexUploads = 0;
        for (const DeferredUploadDevice::Upload& u : deferred.uploads)
            if (u.target == 2)
                ++indexUploads;
            else
                vertexUploads.push_back(u);
        EXPECT_EQ(indexUploads, 1);
        int32_t skinnableStreams = 0;
        for (uint32_t s = 0, u = 0; s < kMaxVertexStreams; ++s)
        {
            if (vd.GetStream(static_cast<int32_t>(s)).channelMask == 0)
                continue;
            ASSERT_LT(u, vertexUploads.size());
            const DeferredUploadDevice::Upload& upload = vertexUploads[u++];
            const bool expected = c.skinnable && (vd.GetStream(static_cast<int32_t>(s)).channelMask & deformed) != 0;
            skinnableStreams += expected;
            EXPECT_EQ(upload.target, expected ? 5 : 1) << "stream " << s;
            EXPECT_EQ(upload.skinningID != 0, expected) << "stream " << s;
            EXPECT_EQ(mesh->GetBuffers().streams[s].buffer->GetDesc().skinningID, upload.skinningID);
        }
        if (c.skinnable)
        {
            ASSERT_EQ(skinnableStreams, 1) << "positions and normals share the first stream of a skinned mesh";
            ASSERT_EQ(vertexUploads.size(), 2u) << "the texture coordinates have a stream of their own";
            EXPECT_NE(vertexUploads[0].skinningID, vertexUploads[1].skinningID);
        }

        // A dynamic re-upload updates a buffer in place only for an equal description, skinning identifier
        // included: a skinnable stream's fresh identifier makes it a new buffer under that identifier.
        const GfxBuffer* const before = mesh->GetBuffers().streams[0].buffer;
        const uint32_t kept = before->GetDesc().skinningID;
        deferred.uploads.clear();
        deferred.ClearLog();
        Upload(*mesh);
        const std::string& log = deferred.GetLog();
        EXPECT_EQ(log.find("CreateBuffer") != std::string::npos, c.skinnable) << log;
        EXPECT_EQ(log.find("FreeComputeBufferID"), std::string::npos) << log;
        const uint32_t now = mesh->GetBuffers().streams[0].buffer->GetDesc().skinningID;
        if (c.skinnable)
        {
            ASSERT_FALSE(deferred.uploads.empty());
            EXPECT_EQ(deferred.uploads[0].skinningID, now);
            EXPECT_NE(now, kept);
        }
        else
        {
            EXPECT_EQ(mesh->GetBuffers().streams[0].buffer, before);
            EXPECT_EQ(now, 0u);
        }
        mesh.reset();
        deferred.Flush();
        SetRenderThreadGfxDevice(savedRenderThread);
        SetGfxDevice(&device);
    }
    caps.hasComputeSkinningKernel = savedKernel;
    caps.hasComputeReadableVertexBuffers = savedReadable;
}

// Vertex and index bytes reach the device by address, and the mesh's record stays alive for the device
// until its deferred release: an edit made before the device read them writes a copy, not those bytes. A
// triangulated index list lives only for the upload, so the device copies it.
TEST_F(MeshDrawBindingTest, UploadsLendTheRecordsBytesUntilTheDevicesDeferredRelease)
{
    const struct
    {
        const char* name;
        std::vector<uint16_t> indices;
        int32_t topology;
        bool indicesLent;
        uint64_t indexBytes; // the stored indices, then the triangle copies of the quads
    } cases[] = {
        {"triangles", {0, 1, 2}, kMeshTopologyTriangles, true, 6},
        {"quads", {0, 1, 2, 3, 3, 2, 1, 0}, kMeshTopologyQuadList, false, 2 * (8 + 12)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        DeferredUploadDevice deferred;
        SetGfxDevice(&deferred);
        MeshPtr mesh(MakeMesh(4, 0x01));
        SetIndices(*mesh, c.indices, c.topology);
        Upload(*mesh);
        SharedMeshData* const lent = &mesh->GetSharedData();
        ASSERT_EQ(deferred.held.size(), 1u);
        EXPECT_EQ(deferred.held[0], lent);
        EXPECT_EQ(deferred.counts[0], 2) << "the mesh's hold and the device's";
        ASSERT_EQ(deferred.uploads.size(), 2u);
        const DeferredUploadDevice::Upload& vertices = deferred.uploads[0];
        const DeferredUploadDevice::Upload& indices = deferred.uploads[1];
        EXPECT_EQ(vertices.target, kGfxBufferVertex);
        EXPECT_EQ(vertices.flags, kGfxBufferDataPersistent);
        EXPECT_EQ(vertices.data, lent->vertexData.GetData());
        EXPECT_EQ(indices.target, kGfxBufferIndex);
        EXPECT_EQ(indices.flags, c.indicesLent ? kGfxBufferDataPersistent : 0u);
        EXPECT_EQ(indices.data == lent->indexBuffer.data(), c.indicesLent);
        EXPECT_EQ(indices.bytes.size(), c.indexBytes);
        DrawBuffersRange range;
        MeshSubMeshDrawRange(mesh->GetSubMesh(0), range);
        EXPECT_EQ(range.topology, kMeshTopologyTriangles);
        EXPECT_EQ(range.firstIndexByte, c.indicesLent ? 0u : 16u) << "the quads draw their copy, after the stored indices";
        EXPECT_EQ(range.indexCount, c.indicesLent ? 3u : 12u);

        const std::vector<float> moved(12, 7.0f);
        ASSERT_TRUE(MeshSetVertices(*mesh, moved.data(), 4));
        EXPECT_NE(&mesh->GetSharedData(), lent) << "the edit copied the lent record";
        EXPECT_EQ(std::vector<uint8_t>(vertices.data, vertices.data + vertices.bytes.size()), vertices.bytes);
        if (c.indicesLent)
        {
            EXPECT_EQ(std::vector<uint8_t>(indices.data, indices.data + indices.bytes.size()), indices.bytes);
        }
        mesh.reset();
        deferred.Flush(); // the device's release frees the lent record; the leak check sees none left
        SetGfxDevice(&device);
    }
}

namespace
{
// Counts the device buffers alive.
class BufferCountingDevice : public DrawingTraceDevice
{
public:
    GfxBuffer* CreateBuffer(const GfxBufferDesc& desc, const void* data, uint32_t flags) override
    {
        ++live;
        return DrawingTraceDevice::CreateBuffer(desc, data, flags);
    }
    void DeleteBuffer(GfxBuffer* buffer) override
    {
        --live;
        DrawingTraceDevice::DeleteBuffer(buffer);
    }
    int live = 0;
};
} // namespace

// A destroyed mesh takes its device buffers with it, while a draw that holds its buffer record keeps the
// record, and its id goes back to be handed out again rather than the ids growing with every mesh made.
TEST_F(MeshDrawBindingTest, DestroyingAMeshDeletesItsBuffersAndGivesBackItsID)
{
    BufferCountingDevice counting;
    SetGfxDevice(&counting);
    MeshPtr mesh(MakeMesh(3, 0x01));
    SetIndices(*mesh, {0, 1, 2}, kMeshTopologyTriangles);
    mesh->AwakeFromLoad(kAwakeFromLoadQueue);
    const uint32_t id = mesh->GetMeshID();
    ASSERT_NE(id, 0u);
    ASSERT_EQ(counting.live, 2) << "a vertex stream and the indices";
    MeshBuffers* held = mesh->AcquireBuffers();
    GfxBuffer* const heldIndices = held->indexBuffer;

    mesh.reset();
    EXPECT_EQ(counting.live, 0);
    EXPECT_EQ(held->refCount.load(), 1);
    EXPECT_EQ(held->indexBuffer, heldIndices) << "the holder's record is not written";
    MeshBuffersRelease(held);

    MeshPtr next(MakeMesh(3, 0x01));
    next->AwakeFromLoad(kAwakeFromLoadQueue);
    EXPECT_EQ(next->GetMeshID(), id);
    next.reset();
    SetGfxDevice(&device);
}
