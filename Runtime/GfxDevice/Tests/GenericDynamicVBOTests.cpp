#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GenericDynamicVBO.h"
#include "Runtime/GfxDevice/GfxDeviceImmediate.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"

namespace
{
struct RecordedBuffer final : GfxBuffer
{
    explicit RecordedBuffer(const GfxBufferDesc& desc) : GfxBuffer(desc), bytes(desc.size) {}
    std::vector<uint8_t> bytes;
};

struct Write
{
    GfxBuffer* buffer;
    size_t offset, size;
};

// Buffers in memory; every write and draw recorded.
struct BufferDevice final : TraceGfxDevice
{
    std::vector<RecordedBuffer*> created; // deleted ones dangle
    std::vector<GfxBufferDesc> descriptions; // of every buffer created
    std::vector<Write> writes;
    std::vector<std::vector<DrawBuffersRange>> draws;
    std::vector<GfxBuffer*> drawnIndexBuffers;
    std::vector<std::vector<VertexStreamSource>> drawnStreams;
    int32_t deleted = 0;
    int32_t vboMode = 1; // of the dynamic buffer the device makes for itself

    // The default vertex streams and the dynamic buffer's buffers go back through DeleteBuffer.
    ~BufferDevice() override
    {
        DeleteDynamicVBO();
        ReleaseBaseResources();
    }

    DynamicVBO* CreateDynamicVBO() override { return OrvixNew<GenericDynamicVBO>(kMemGfxDevice, *this, vboMode, 0u, 0u); }
    bool IsShaderActive(int32_t) override { return true; }

    GfxBuffer* CreateBuffer(const GfxBufferDesc& desc, const void*, uint32_t) override
    {
        created.push_back(new RecordedBuffer(desc));
        descriptions.push_back(desc);
        return created.back();
    }
    void DeleteBuffer(GfxBuffer* buffer) override
    {
        ++deleted;
        delete static_cast<RecordedBuffer*>(buffer);
    }
    void* BeginBufferWrite(GfxBuffer* buffer, size_t offset, size_t size) override
    {
        writes.push_back({buffer, offset, size});
        return static_cast<RecordedBuffer*>(buffer)->bytes.data() + offset;
    }
    void EndBufferWrite(GfxBuffer*, size_t) override {}
    void DrawBuffers(GfxBuffer* indexBuffer, const VertexStreamSource* streams, int32_t streamCount, const DrawBuffersRange* ranges, int32_t count,
        VertexDeclaration*, uint32_t) override
    {
        draws.emplace_back(ranges, ranges + count);
        drawnStreams.emplace_back(streams, streams + streamCount);
        drawnIndexBuffers.push_back(indexBuffer);
    }
};

const uint16_t* IndicesOf(const GenericDynamicVBO& vbo, const DynamicVBOChunkHandle& handle)
{
    const DynamicVBOChunkRecord* record = vbo.GetChunkRecord(handle);
    return reinterpret_cast<const uint16_t*>(static_cast<RecordedBuffer*>(record->indexBuffer)->bytes.data() + record->indexByteOffset);
}

TEST(GenericDynamicVBOTest, ChunksPackBackToBackAndMoveOnWhenTheyWouldFillTheBuffer)
{
    BufferDevice device;
    {
        GenericDynamicVBO vbo(device, 2, 64, 0);
        DynamicVBOChunkHandle a, b, c;
        ASSERT_TRUE(vbo.GetChunk(12, 2, 0, kPrimitiveTriangles, &a));
        vbo.ReleaseChunk(a, 2, 0);
        // 24 bytes written; the next chunk starts at the next multiple of its stride (32) and ends at 64: full.
        ASSERT_TRUE(vbo.GetChunk(16, 2, 0, kPrimitiveTriangles, &b));
        vbo.ReleaseChunk(b, 2, 0);
        ASSERT_TRUE(vbo.GetChunk(8, 1, 0, kPrimitiveTriangles, &c));
        vbo.ReleaseChunk(c, 1, 0);
        ASSERT_EQ(device.writes.size(), 3u);
        EXPECT_EQ(device.writes[0].offset, 0u);
        EXPECT_EQ(device.writes[1].offset, 0u);
        EXPECT_NE(device.writes[1].buffer, device.writes[0].buffer);
        EXPECT_EQ(device.writes[2].offset, 32u);
        EXPECT_EQ(device.created[0]->GetBufferSize(), 64u);

        // A new frame (after the one the chunks were taken in) reuses the first buffer from its start.
        vbo.ResetFrameUsage(DynamicVBOBeginMainFrame());
        DynamicVBOChunkHandle d;
        ASSERT_TRUE(vbo.GetChunk(12, 1, 0, kPrimitiveTriangles, &d));
        EXPECT_EQ(device.writes.back().buffer, device.writes[0].buffer);
        EXPECT_EQ(device.writes.back().offset, 0u);
        EXPECT_FALSE(vbo.IsChunkValid(a));
        vbo.ReleaseChunk(d, 1, 0);
    }
    EXPECT_EQ(device.deleted, static_cast<int32_t>(device.created.size()));
}

// Each chunk's buffer is described by its kind, the buffer mode as usage and the second usage hint. One chunk
// a frame: in mode 1 its buffer is kept only at exactly the chunk's size, else replaced, larger or smaller; in
// mode 2 the first buffer is kept while the chunk fits before its end, and a chunk that does not goes on to the
// next buffer (sizes are powers of two).
TEST(GenericDynamicVBOTest, BuffersAreDescribedByModeAndKeptOnlyWhileTheyFit)
{
    const struct
    {
        int32_t mode;
        uint32_t sizes[5]; // the chunk's vertex buffer size, for chunks of 12, 8, 20, 20 and 8 bytes
        size_t created, kept;
    } cases[] = {{1, {12, 8, 20, 20, 8}, 4, 2}, {2, {16, 16, 32, 32, 16}, 2, 2}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mode);
        BufferDevice device;
        GenericDynamicVBO vbo(device, c.mode, 0, 0);
        uint32_t frame = 0;
        for (uint32_t vertices : {3u, 2u, 5u, 5u, 2u})
        {
            vbo.ResetFrameUsage(DynamicVBOBeginMainFrame());
            DynamicVBOChunkHandle handle;
            ASSERT_TRUE(vbo.GetChunk(4, vertices, vertices, kPrimitiveTriangles, &handle));
            vbo.ReleaseChunk(handle, vertices, vertices);
            const DynamicVBOChunkRecord* record = vbo.GetChunkRecord(handle);
            EXPECT_EQ(record->vertexBuffer->GetBufferSize(), c.sizes[frame++]);
        }
        vbo.ResetFrameUsage(DynamicVBOBeginMainFrame());
        EXPECT_EQ(vbo.GetVertexBufferCount(), c.kept);
        size_t vertexBuffers = 0;
        for (const GfxBufferDesc& desc : device.descriptions)
        {
            vertexBuffers += desc.target == kGfxBufferVertex;
            EXPECT_TRUE(desc.target == kGfxBufferVertex || desc.target == kGfxBufferIndex);
            EXPECT_EQ(desc.usage, c.mode);
            EXPECT_EQ(desc.usageHint, 1);
            EXPECT_EQ(desc.stride, 0u);
            EXPECT_EQ(desc.skinningID, 0u);
        }
        EXPECT_EQ(vertexBuffers, c.created);
    }
}

// Each chunk handed out counts as a vertex upload of its vertex bytes and an index upload of its indices.
TEST(GenericDynamicVBOTest, HandedOutChunksCountAsUploads)
{
    BufferDevice device;
    {
        GenericDynamicVBO vbo(device, 2, 0, 0);
        device.ResetFrameStats();
        DynamicVBOChunkHandle a, b;
        ASSERT_TRUE(vbo.GetChunk(12, 4, 6, kPrimitiveTriangles, &a));
        vbo.ReleaseChunk(a, 4, 6);
        ASSERT_TRUE(vbo.GetChunk(16, 2, 0, kPrimitiveTriangles, &b));
        vbo.ReleaseChunk(b, 2, 0);
        const GfxDeviceStats& stats = device.GetFrameStats();
        EXPECT_EQ(stats.vertexUploads, 2u);
        EXPECT_EQ(stats.vertexUploadBytes, 48u + 32u);
        EXPECT_EQ(stats.indexUploads, 1u);
        EXPECT_EQ(stats.indexUploadBytes, 12u);
    }
}

TEST(GenericDynamicVBOTest, AHandleOfThisFrameKeepsItsChunkNumber)
{
    BufferDevice device;
    GenericDynamicVBO vbo(device, 1, 0, 0);
    DynamicVBOChunkHandle handle;
    ASSERT_TRUE(vbo.GetChunk(4, 3, 3, kPrimitiveTriangles, &handle));
    const int32_t chunk = handle.chunk;
    vbo.ReleaseChunk(handle, 3, 3);
    ASSERT_TRUE(vbo.GetChunk(4, 3, 3, kPrimitiveTriangles, &handle));
    EXPECT_EQ(handle.chunk, chunk);
    // Validity reads the stamp's frame bits only; bit 31 names the record list.
    DynamicVBOChunkHandle otherSet = handle;
    otherSet.frame ^= 0x80000000u;
    EXPECT_TRUE(vbo.IsChunkValid(otherSet));
    otherSet.frame ^= 1u;
    EXPECT_FALSE(vbo.IsChunkValid(otherSet));
    vbo.ReleaseChunk(handle, 3, 3);
    vbo.ResetFrameUsage(DynamicVBOBeginMainFrame());
}

// Far more chunks than the record lists start with: each keeps its own record, and the lists grow only as
// far as the chunks need (they used to double their reservation with every new chunk).
TEST(GenericDynamicVBOTest, AFrameHoldsManyChunksEachWithItsRecord)
{
    BufferDevice device;
    GenericDynamicVBO vbo(device, 2, 4096, 0);
    // The main frame set is process-wide: a frame of its own starts the chunk numbers at 0.
    vbo.ResetFrameUsage(DynamicVBOBeginMainFrame());
    std::vector<DynamicVBOChunkHandle> handles(300);
    for (size_t i = 0; i < handles.size(); ++i)
    {
        ASSERT_TRUE(vbo.GetChunk(12, 1 + i % 3, 0, kPrimitiveTriangles, &handles[i]));
        vbo.ReleaseChunk(handles[i], 1 + i % 3, 0);
    }
    for (size_t i = 0; i < handles.size(); ++i)
    {
        const DynamicVBOChunkRecord* record = vbo.GetChunkRecord(handles[i]);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->vertexCount, 1 + i % 3);
        if (i > 0)
        {
            EXPECT_NE(handles[i].chunk, handles[i - 1].chunk);
        }
    }
    vbo.ResetFrameUsage(DynamicVBOBeginMainFrame());
    EXPECT_FALSE(vbo.IsChunkValid(handles.back()));
}

// A chunk's operations find its record again and again; drawn in another order than they were taken, past the
// record lists' first reservation, each chunk still draws its own vertices, and once its frame is given back
// no record answers for its handle.
TEST(GenericDynamicVBOTest, ChunksDrawnInAnyOrderDrawTheirOwnPlace)
{
    BufferDevice device;
    GenericDynamicVBO vbo(device, 2, 4096, 0);
    vbo.ResetFrameUsage(DynamicVBOBeginMainFrame());
    std::vector<DynamicVBOChunkHandle> handles(70);
    std::vector<uint32_t> firstVertices;
    uint32_t vertices = 0;
    for (size_t i = 0; i < handles.size(); ++i)
    {
        const uint32_t count = 1 + static_cast<uint32_t>(i % 3);
        ASSERT_TRUE(vbo.GetChunk(12, count, 0, kPrimitiveTriangles, &handles[i]));
        vbo.ReleaseChunk(handles[i], count, 0);
        firstVertices.push_back(vertices);
        vertices += count;
    }
    for (size_t i = handles.size(); i-- > 0;)
        vbo.DrawChunk(handles[i], 1, 1, nullptr, nullptr, 0);
    ASSERT_EQ(device.draws.size(), handles.size());
    for (size_t d = 0; d < device.draws.size(); ++d)
    {
        const size_t i = handles.size() - 1 - d;
        SCOPED_TRACE(i);
        EXPECT_EQ(device.draws[d][0].firstVertex, firstVertices[i]);
        EXPECT_EQ(device.draws[d][0].vertexCount, 1 + i % 3);
    }
    const DynamicVBOChunkHandle last = handles.back();
    ASSERT_NE(vbo.GetChunkRecord(last), nullptr);
    vbo.ResetFrameUsage(DynamicVBOBeginMainFrame());
    EXPECT_EQ(vbo.GetChunkRecord(last), nullptr);
}

// A request whose byte size does not fit 32 bits is refused rather than given the wrapped, smaller size
// that the caller would then write past.
TEST(GenericDynamicVBOTest, ARequestPastThirtyTwoBitsIsRefused)
{
    BufferDevice device;
    GenericDynamicVBO vbo(device, 2, 0, 0);
    const struct
    {
        const char* name;
        uint32_t stride, vertices, indices;
    } cases[] = {
        {"vertex bytes", 0x10000u, 0x10001u, 0u},
        {"index bytes", 4u, 1u, 0x80000001u},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        DynamicVBOChunkHandle handle;
        EXPECT_FALSE(vbo.GetChunk(c.stride, c.vertices, c.indices, kPrimitiveTriangles, &handle));
        EXPECT_EQ(handle.vertices, nullptr);
        EXPECT_EQ(handle.indices, nullptr);
        EXPECT_FALSE(vbo.LastChunkSucceeded());
        vbo.DrawChunk(handle, 1, 1, nullptr, nullptr, 0);
    }
    EXPECT_TRUE(device.draws.empty());
    vbo.ResetFrameUsage(DynamicVBOBeginMainFrame());
}

// A handle taken again in its frame keeps its number, but nothing of the chunk before: taken without
// indices it draws without the index buffer the earlier chunk wrote into.
TEST(GenericDynamicVBOTest, AHandleTakenAgainDrawsOnlyItsNewChunk)
{
    BufferDevice device;
    GenericDynamicVBO vbo(device, 2, 1024, 1024);
    DynamicVBOChunkHandle handle;
    ASSERT_TRUE(vbo.GetChunk(8, 3, 3, kPrimitiveTriangles, &handle));
    vbo.ReleaseChunk(handle, 3, 3);
    ASSERT_TRUE(vbo.GetChunk(8, 4, 0, kPrimitiveTriangles, &handle));
    vbo.ReleaseChunk(handle, 4, 0);
    vbo.DrawChunk(handle, 1, 1, nullptr, nullptr, 0);
    ASSERT_EQ(device.draws.size(), 1u);
    EXPECT_EQ(device.drawnIndexBuffers[0], nullptr);
    EXPECT_EQ(device.draws[0][0].indexCount, 0u);
    EXPECT_EQ(device.draws[0][0].firstVertex, 3u);
    EXPECT_EQ(device.draws[0][0].vertexCount, 4u);
    vbo.ResetFrameUsage(DynamicVBOBeginMainFrame());
}

TEST(GenericDynamicVBOTest, QuadListsBecomeTrianglesOnRelease)
{
    BufferDevice device;
    GenericDynamicVBO vbo(device, 1, 0, 0);
    DynamicVBOChunkHandle plain;
    ASSERT_TRUE(vbo.GetChunk(4, 7, 0, kPrimitiveQuads, &plain));
    vbo.ReleaseChunk(plain, 7, 0);
    const DynamicVBOChunkRecord* record = vbo.GetChunkRecord(plain);
    ASSERT_TRUE(record->indexed);
    EXPECT_EQ(record->topology, kPrimitiveTriangles);
    ASSERT_EQ(record->indexCount, 6u);
    const uint16_t* written = IndicesOf(vbo, plain);
    EXPECT_EQ(plain.indices, written) << "the handle points at the triangles, not the freed quad list";
    const uint16_t expected[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(written[i], expected[i]);

    DynamicVBOChunkHandle few;
    ASSERT_TRUE(vbo.GetChunk(4, 3, 0, kPrimitiveQuads, &few));
    vbo.ReleaseChunk(few, 3, 0);
    EXPECT_EQ(vbo.GetChunkRecord(few)->indexCount, 0u);
    vbo.DrawChunk(few, 1, 1, nullptr, nullptr, 0);
    EXPECT_TRUE(device.draws.empty());

    DynamicVBOChunkHandle indexed;
    ASSERT_TRUE(vbo.GetChunk(4, 8, 8, kPrimitiveQuads, &indexed));
    for (uint16_t i = 0; i < 8; ++i)
        indexed.indices[i] = static_cast<uint16_t>(7 - i);
    vbo.ReleaseChunk(indexed, 8, 8);
    ASSERT_EQ(vbo.GetChunkRecord(indexed)->indexCount, 12u);
    // Each quad's own corners, in the order a, b, c, a, c, d.
    const uint16_t* triangles = IndicesOf(vbo, indexed);
    EXPECT_EQ(std::vector<uint16_t>(triangles, triangles + 12), (std::vector<uint16_t> {7, 6, 5, 7, 5, 4, 3, 2, 1, 3, 1, 0}));
    vbo.ResetFrameUsage(DynamicVBOBeginMainFrame());
}

// A device that draws quad lists gets them as they are, their indices in its own index space.
TEST(GenericDynamicVBOTest, QuadListsStayQuadsOnADeviceThatDrawsThem)
{
    GetGraphicsCaps().hasNativeQuads = 1;
    BufferDevice device;
    GenericDynamicVBO vbo(device, 1, 0, 0);
    DynamicVBOChunkHandle handle;
    ASSERT_TRUE(vbo.GetChunk(4, 4, 4, kPrimitiveQuads, &handle));
    const DynamicVBOChunkRecord* record = vbo.GetChunkRecord(handle);
    ASSERT_NE(record->indexBuffer, nullptr);
    EXPECT_EQ(handle.indices, reinterpret_cast<uint16_t*>(static_cast<RecordedBuffer*>(record->indexBuffer)->bytes.data()));
    for (uint16_t i = 0; i < 4; ++i)
        handle.indices[i] = i;
    vbo.ReleaseChunk(handle, 4, 4);
    EXPECT_EQ(record->topology, kPrimitiveQuads);
    EXPECT_EQ(record->indexCount, 4u);
    vbo.DrawChunk(handle, 1, 1, nullptr, nullptr, 0);
    ASSERT_EQ(device.draws.size(), 1u);
    EXPECT_EQ(device.draws[0][0].topology, kPrimitiveQuads);
    EXPECT_EQ(device.draws[0][0].indexCount, 4u);
    GetGraphicsCaps().hasNativeQuads = 0;
    vbo.ResetFrameUsage(DynamicVBOBeginMainFrame());
}

TEST(GenericDynamicVBOTest, DrawsTheWholeChunkOrItsRangesAtTheChunksPlace)
{
    BufferDevice device;
    GenericDynamicVBO vbo(device, 2, 1024, 1024);
    DynamicVBOChunkHandle first, second;
    ASSERT_TRUE(vbo.GetChunk(16, 3, 3, kPrimitiveTriangles, &first));
    vbo.ReleaseChunk(first, 3, 3);
    ASSERT_TRUE(vbo.GetChunk(16, 4, 6, kPrimitiveTriangles, &second));
    vbo.ReleaseChunk(second, 4, 6);
    vbo.DrawChunk(second, 1, 1, nullptr, nullptr, 0);
    ASSERT_EQ(device.draws.size(), 1u);
    const DrawBuffersRange& whole = device.draws[0][0];
    EXPECT_EQ(whole.baseVertex, 3u);
    // The first chunk's 6 index bytes end inside a vertex stride: the second's indices start at the next multiple.
    EXPECT_EQ(whole.firstIndexByte, 16u);
    EXPECT_EQ(whole.indexCount, 6u);
    EXPECT_EQ(whole.vertexCount, 4u);

    const DynamicVBODrawRange parts[2] = {{16, 16, 2, 0, 3}, {16, 32, 2, 6, 3}};
    vbo.DrawChunk(second, 1, 1, nullptr, parts, 2);
    ASSERT_EQ(device.draws[1].size(), 2u);
    EXPECT_EQ(device.draws[1][1].baseVertex, 5u);
    EXPECT_EQ(device.draws[1][1].firstIndexByte, 22u);

    // More ranges than fit on the stack: every one is still drawn, each moved to the chunk's place.
    std::vector<DynamicVBODrawRange> many;
    for (uint32_t i = 0; i < 70; ++i)
        many.push_back({16, 16 * (i % 4), 1, 2 * (i % 6), 1});
    vbo.DrawChunk(second, 1, 1, nullptr, many.data(), static_cast<int32_t>(many.size()));
    ASSERT_EQ(device.draws.size(), 3u);
    ASSERT_EQ(device.draws[2].size(), many.size());
    for (uint32_t i = 0; i < many.size(); ++i)
    {
        EXPECT_EQ(device.draws[2][i].baseVertex, 3 + i % 4) << i;
        EXPECT_EQ(device.draws[2][i].firstIndexByte, 16 + 2 * (i % 6)) << i;
        EXPECT_EQ(device.draws[2][i].indexCount, 1u) << i;
    }
    vbo.ResetFrameUsage(DynamicVBOBeginMainFrame());
}

// A buffer made off the main thread numbers its frames after the main frame that ended, not by its own count.
TEST(GenericDynamicVBOTest, ARenderThreadBufferTakesItsFrameFromTheFrameThatEnded)
{
    BufferDevice device;
    std::vector<uint32_t> stamps;
    std::thread renderThread([&] {
        GenericDynamicVBO vbo(device, 1, 0, 0);
        for (uint32_t ended : {41u, 41u, 7u})
        {
            vbo.ResetFrameUsage(ended);
            DynamicVBOChunkHandle handle;
            ASSERT_TRUE(vbo.GetChunk(4, 1, 0, kPrimitiveTriangles, &handle));
            EXPECT_EQ(handle.chunk, 0);
            vbo.ReleaseChunk(handle, 1, 0);
            stamps.push_back(handle.frame);
        }
    });
    renderThread.join();
    EXPECT_EQ(stamps, (std::vector<uint32_t>{0x80000000u | 42u, 0x80000000u | 42u, 0x80000000u | 8u}));
}

// Channels the pass reads and the chunk lacks come from the device's default streams after the chunk's own,
// normal and tangent sharing one, each long enough for the highest vertex a range reaches in the big buffer.
TEST(GenericDynamicVBOTest, MissingChannelsReadTheDevicesDefaultStreamsAfterTheChunk)
{
    const int32_t savedMask = GetGraphicsCaps().vertexChannelMask;
    BufferDevice device;
    GenericDynamicVBO vbo(device, 2, 1024, 1024);
    DynamicVBOChunkHandle first, second;
    ASSERT_TRUE(vbo.GetChunk(16, 3, 3, kPrimitiveTriangles, &first));
    vbo.ReleaseChunk(first, 3, 3);
    ASSERT_TRUE(vbo.GetChunk(16, 4, 6, kPrimitiveTriangles, &second));
    vbo.ReleaseChunk(second, 4, 6);
    const DynamicVBODrawRange parts[2] = {{16, 0, 2, 0, 3}, {16, 32, 2, 6, 3}};
    const struct
    {
        const char* name;
        uint32_t required, available;
        int32_t supplied;
        int32_t kinds[2]; // kinds of streams 1 and 2; -1 none
    } cases[] = {
        {"normal, colour and tangent", 0x87, 0x01, 0x86, {1, 0}},
        {"tangent and normal share a stream", 0x83, 0x01, 0x86, {1, -1}},
        {"the tangent alone missing", 0x89, 0x09, 0x86, {1, -1}},
        {"nothing missing", 0x09, 0x09, 0x86, {-1, -1}},
        {"a device that supplies none", 0x87, 0x01, 0, {-1, -1}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        GetGraphicsCaps().vertexChannelMask = c.supplied;
        for (const DynamicVBODrawRange* params : {static_cast<const DynamicVBODrawRange*>(nullptr), parts})
        {
            device.drawnStreams.clear();
            vbo.DrawChunk(second, c.required, c.available, nullptr, params, params ? 2 : 0);
            ASSERT_EQ(device.drawnStreams.size(), 1u);
            const std::vector<VertexStreamSource>& streams = device.drawnStreams[0];
            ASSERT_FALSE(streams.empty());
            EXPECT_EQ(streams[0].buffer, vbo.GetChunkRecord(second)->vertexBuffer);
            size_t expected = 1;
            for (int32_t kind : c.kinds)
            {
                if (kind < 0)
                    break;
                ASSERT_GT(streams.size(), expected);
                // The chunk starts at vertex 3 of the buffer: its last vertex is the buffer's seventh.
                EXPECT_EQ(streams[expected].buffer, device.GetDefaultVertexBuffer(kind, 7).buffer);
                EXPECT_GE(streams[expected].buffer->GetBufferSize(), 7u * 8u);
                EXPECT_EQ(streams[expected].stride, 8u);
                ++expected;
            }
            EXPECT_EQ(streams.size(), expected);
        }
    }
    GetGraphicsCaps().vertexChannelMask = savedMask;
    vbo.ResetFrameUsage(DynamicVBOBeginMainFrame());
}
// A device that makes its dynamic buffer again (its context was rebuilt) deletes the old buffer's device
// buffers: a handle of this frame taken from the old one must not reach them through the new one.
TEST(GenericDynamicVBOTest, ABufferMadeAgainDrawsNothingOfTheBufferBefore)
{
    BufferDevice device;
    DynamicVBOChunkHandle old;
    ASSERT_TRUE(device.GetDynamicVBO()->GetChunk(8, 3, 3, kPrimitiveTriangles, &old));
    device.GetDynamicVBO()->ReleaseChunk(old, 3, 3);
    device.DeleteDynamicVBO();
    const int32_t deleted = device.deleted;
    ASSERT_GT(deleted, 0);

    DynamicVBO* remade = device.GetDynamicVBO();
    remade->DrawChunk(old, 1, 1, nullptr, nullptr, 0);
    DynamicVBOChunkHandle fresh;
    ASSERT_TRUE(remade->GetChunk(8, 4, 0, kPrimitiveTriangles, &fresh));
    remade->ReleaseChunk(fresh, 4, 0);
    remade->DrawChunk(old, 1, 1, nullptr, nullptr, 0);
    remade->DrawChunk(fresh, 1, 1, nullptr, nullptr, 0);
    ASSERT_EQ(device.draws.size(), 1u);
    EXPECT_EQ(device.draws[0][0].vertexCount, 4u);
    EXPECT_EQ(device.drawnIndexBuffers[0], nullptr);
    remade->ResetFrameUsage(DynamicVBOBeginMainFrame());
}

} // namespace

// Immediate-mode drawing holds its chunk until it ends. Another user that takes a chunk meanwhile gets the
// space after the vertices written so far, and the batch is still drawn from where they are; vertices sent
// after that are not written into the released chunk.
TEST(GenericDynamicVBOTest, AChunkTakenDuringImmediateDrawingComesAfterItsVertices)
{
    constexpr uint32_t stride = sizeof(ImmediateVertexData);
    for (int32_t mode : {1, 2})
    {
        SCOPED_TRACE(mode);
        BufferDevice device;
        device.vboMode = mode;
        device.ImmediateBegin(kPrimitiveTriangles, -1);
        for (int32_t i = 0; i < 3; ++i)
            device.ImmediateVertex(static_cast<float>(i), 0.0f, 0.0f);
        ASSERT_EQ(device.writes.size(), 1u);
        const Write immediate = device.writes[0];

        DynamicVBO& vbo = *device.GetDynamicVBO();
        DynamicVBOChunkHandle other;
        ASSERT_TRUE(vbo.GetChunk(16, 4, 0, kPrimitiveTriangles, &other));
        ASSERT_EQ(device.writes.size(), 2u);
        const Write taken = device.writes[1];
        EXPECT_TRUE(taken.buffer != immediate.buffer || taken.offset >= immediate.offset + 3 * stride);
        vbo.ReleaseChunk(other, 4, 0);
        vbo.DrawChunk(other, 1, 1, nullptr, nullptr, 0);

        device.ImmediateVertex(9.0f, 9.0f, 9.0f);
        device.ImmediateEnd();
        ASSERT_EQ(device.draws.size(), 2u);
        ASSERT_EQ(device.draws[1].size(), 1u);
        EXPECT_EQ(device.drawnStreams[1][0].buffer, immediate.buffer);
        EXPECT_EQ(device.draws[1][0].firstVertex, immediate.offset / stride);
        EXPECT_EQ(device.draws[1][0].vertexCount, 3u);
        const float* first = reinterpret_cast<const float*>(static_cast<RecordedBuffer*>(immediate.buffer)->bytes.data() + immediate.offset);
        EXPECT_EQ(first[0], 0.0f);
        EXPECT_EQ(reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(first) + 2 * stride)[0], 2.0f);
    }
}

// Two frames on, a chunk of this frame has the record an old chunk of the same number had: releasing the
// old handle late leaves it alone.
TEST(GenericDynamicVBOTest, ReleasingAHandleOfAnEarlierFrameLeavesTheCurrentChunkAlone)
{
    BufferDevice device;
    GenericDynamicVBO vbo(device, 1, 0, 0);
    vbo.ResetFrameUsage(DynamicVBOBeginMainFrame());
    DynamicVBOChunkHandle stale;
    ASSERT_TRUE(vbo.GetChunk(16, 8, 0, kPrimitiveTriangles, &stale));
    vbo.ResetFrameUsage(DynamicVBOBeginMainFrame());
    vbo.ResetFrameUsage(DynamicVBOBeginMainFrame());
    DynamicVBOChunkHandle current;
    ASSERT_TRUE(vbo.GetChunk(16, 3, 0, kPrimitiveTriangles, &current));
    ASSERT_EQ(current.chunk, stale.chunk);
    vbo.ReleaseChunk(current, 3, 0);
    vbo.ReleaseChunk(stale, 8, 0);
    vbo.DrawChunk(current, 1, 1, nullptr, nullptr, 0);
    ASSERT_EQ(device.draws.size(), 1u);
    EXPECT_EQ(device.draws[0][0].vertexCount, 3u);
    EXPECT_EQ(device.draws[0][0].firstVertex, 0u);
}
