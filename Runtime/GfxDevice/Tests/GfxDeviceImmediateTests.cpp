/*
 * Drives the device's immediate-mode calls, from Begin through the per-vertex setters to End,
 * against a buffer and a device made for the tests. A vertex goes from the current state into a
 * chunk of up to 768 vertices; the chunk is released with its vertex count and then drawn if it
 * holds a whole primitive. The buffer records those steps, and the tests compare the records and
 * the chunk memory with what each batch should leave.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDeviceImmediate.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Testing/LogCapture.h"

namespace
{
// Every chunk in memory of its own, kept, so a test can look at what each draw had.
struct ChunkVBO final : DynamicVBO
{
    bool refuse = false;
    std::vector<std::vector<ImmediateVertexData>> chunks;
    std::vector<uint32_t> released;
    std::vector<uint32_t> drawn; // vertices of the chunk each draw used
    std::vector<uint32_t> drawnMasks;
    bool GetChunk(uint32_t stride, uint32_t vertexCount, uint32_t indexCount, int32_t, DynamicVBOChunkHandle* handle) override
    {
        // Immediate chunks hold whole ImmediateVertexData records and no indices, so a request of
        // another shape is refused just as the refuse flag does.
        if (refuse || stride != sizeof(ImmediateVertexData) || indexCount != 0)
            return false;
        chunks.emplace_back(vertexCount);
        // The pointer stays good when chunks grows: moving the inner vectors keeps each buffer
        // where it is.
        handle->vertices = chunks.back().data();
        handle->chunk = static_cast<int32_t>(chunks.size() - 1);
        return true;
    }
    void ReleaseChunk(DynamicVBOChunkHandle&, uint32_t vertices, uint32_t) override { released.push_back(vertices); }
    void DrawChunk(
        DynamicVBOChunkHandle& handle, uint32_t required, uint32_t, VertexDeclaration*, const DynamicVBODrawRange*, int32_t) override
    {
        // The chunk index looks up the released list, so chunks must be released before their draw
        // and in the order they were handed out, or this reads a wrong count or past the end.
        drawn.push_back(released[static_cast<size_t>(handle.chunk)]);
        drawnMasks.push_back(required);
    }
    void ResetFrameUsage(uint32_t) override {}
    void* AllocateVertexSpace(uint32_t, const DynamicVBOChunkHandle&) override { return nullptr; }
    void* AllocateIndexSpace(uint32_t, const DynamicVBOChunkHandle&) override { return nullptr; }
    void DrawChunkRanges(const DynamicVBOChunkHandle&, uint32_t, uint32_t, VertexDeclaration*, DrawBuffersRange*, int32_t, uint32_t) override {}
    void ReleaseChunkSpace(const DynamicVBOChunkHandle&, uint32_t, uint32_t) override {}
};

// Lends the device the test's own buffer and answers the vertex-program check from a flag.
struct ImmediateDevice final : TraceGfxDevice
{
    ChunkVBO vbo;
    bool vertexProgram = true;
    std::vector<VertexChannelsInfo> layouts;
    DynamicVBO* CreateDynamicVBO() override { return &vbo; }
    bool IsShaderActive(int32_t stage) override { return stage == kShaderVertex && vertexProgram; }
    VertexDeclaration* GetVertexDeclaration(const VertexChannelsInfo& layout) override
    {
        // Pushing first makes the result 1, 2 and so on: distinct, never null, and only a token,
        // since DrawChunk ignores the declaration.
        layouts.push_back(layout);
        return reinterpret_cast<VertexDeclaration*>(layouts.size());
    }
};

// Each x is the vertex's index in its batch, so a position read back from a chunk tells which
// vertex landed there.
void Emit(GfxDevice& device, int32_t type, uint32_t count, int32_t mask = -1)
{
    device.ImmediateBegin(type, mask);
    for (uint32_t i = 0; i < count; ++i)
        device.ImmediateVertex(static_cast<float>(i), 0.0f, 0.0f);
    device.ImmediateEnd();
}

TEST(GfxDeviceImmediateTest, ChunksFillDrawAndReleaseByType)
{
    struct Case
    {
        int32_t type;
        uint32_t vertices;
        std::vector<uint32_t> released, drawn;
    };
    // The strip's second count is 2 repeated vertices plus the 232 left of 1000, which gives 234.
    // A line strip repeats none, so 770 leaves just 2.
    const Case cases[] = {
        {kPrimitiveTriangles, 2, {2}, {}},             // no whole triangle: released, not drawn
        {kPrimitiveTriangles, 3, {3}, {3}},
        {kPrimitiveTriangles, 768, {768, 0}, {768}},   // drawn when full; the empty chunk after it draws nothing
        {kPrimitiveTriangleStrip, 1000, {768, 234}, {768, 234}}, // the strip goes on with vertices 767 and 768
        {kPrimitiveQuads, 4, {4}, {4}},
        {kPrimitiveLines, 1, {1}, {}},
        {kPrimitiveLineStrip, 770, {768, 2}, {768, 2}}, // the segment across the seam is lost
        {kPrimitivePoints, 1, {1}, {1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.type << " x " << c.vertices);
        ImmediateDevice device;
        Emit(device, c.type, c.vertices);
        EXPECT_EQ(device.vbo.released, c.released);
        EXPECT_EQ(device.vbo.drawn, c.drawn);
        EXPECT_EQ(device.vbo.chunks.size(), c.released.size());
    }
}

TEST(GfxDeviceImmediateTest, AStripJoinsItsChunksWithoutAGap)
{
    ImmediateDevice device;
    Emit(device, kPrimitiveTriangleStrip, 1000);
    ASSERT_EQ(device.vbo.chunks.size(), 2u);
    const std::vector<ImmediateVertexData>& second = device.vbo.chunks[1];
    EXPECT_EQ(second[0].position[0], 766.0f);
    EXPECT_EQ(second[1].position[0], 767.0f);
    EXPECT_EQ(second[2].position[0], 768.0f);
    // Slot 233 is 231 places after slot 2, so it holds vertex 768 + 231 = 999, the last one sent.
    EXPECT_EQ(second[233].position[0], 999.0f);
}

TEST(GfxDeviceImmediateTest, TheCurrentVertexIsCopiedWithItsDefaults)
{
    ImmediateDevice device;
    device.ImmediateBegin(kPrimitivePoints, -1);
    // This vertex goes in before any setter is called, so it carries the default white colour and
    // zero normal.
    device.ImmediateVertex(1, 2, 3);
    device.ImmediateNormal(0, 1, 0);
    device.ImmediateColor(0.5f, 0.25f, 0, 1);
    device.ImmediateTexCoordAll(7, 8, 9);
    device.ImmediateTexCoord(2, 4, 5, 6);
    device.ImmediateTexCoord(4, 9, 9, 9);  // no such unit
    device.ImmediateTexCoord(-1, 9, 9, 9); // nor this
    device.ImmediateVertex(4, 5, 6);
    device.ImmediateEnd();
    // The next batch starts from the defaults again.
    Emit(device, kPrimitivePoints, 1);
    ASSERT_EQ(device.vbo.chunks.size(), 2u);
    const ImmediateVertexData& first = device.vbo.chunks[0][0];
    const ImmediateVertexData& second = device.vbo.chunks[0][1];
    const ImmediateVertexData& fresh = device.vbo.chunks[1][0];
    const float white[4] = {1, 1, 1, 1}, zero[3] = {0, 0, 0};
    EXPECT_EQ(memcmp(first.color, white, sizeof(white)), 0);
    EXPECT_EQ(memcmp(first.normal, zero, sizeof(zero)), 0);
    EXPECT_EQ(first.position[2], 3.0f);
    EXPECT_EQ(second.position[0], 4.0f);
    EXPECT_EQ(second.normal[1], 1.0f);
    EXPECT_EQ(second.color[1], 0.25f);
    EXPECT_EQ(second.texCoords[0][0], 7.0f);
    EXPECT_EQ(second.texCoords[2][0], 4.0f);
    EXPECT_EQ(second.texCoords[3][2], 9.0f);
    EXPECT_EQ(memcmp(fresh.color, white, sizeof(white)), 0);
    EXPECT_EQ(memcmp(fresh.texCoords[2], zero, sizeof(zero)), 0);
}

TEST(GfxDeviceImmediateTest, OneDeclarationPerChannelMask)
{
    ImmediateDevice device;
    Emit(device, kPrimitivePoints, 1, -1);
    Emit(device, kPrimitivePoints, 1, -1);
    Emit(device, kPrimitivePoints, 1, 1 | 4);
    ASSERT_EQ(device.layouts.size(), 2u);
    // The mask -1 is cut to the seven channels the vertex has, 127, and 1 | 4 gives 5, channels 0
    // and 2.
    EXPECT_EQ(device.vbo.drawnMasks, (std::vector<uint32_t>{127, 127, 5}));
    const VertexChannelsInfo& all = device.layouts[0];
    const uint8_t offsets[7] = {0, 12, 24, 40, 52, 64, 76};
    for (int32_t i = 0; i < 7; ++i)
    {
        EXPECT_EQ(all.channels[i].offset, offsets[i]);
        EXPECT_EQ(all.channels[i].dimension, i == 2 ? 4 : 3);
    }
    EXPECT_EQ(all.channels[7].dimension, 0);
    const VertexChannelsInfo& two = device.layouts[1];
    // Leaving channel 1 out does not close the gap, because the chunk still holds the full vertex
    // record.
    EXPECT_EQ(two.channels[2].offset, 24);
    EXPECT_EQ(two.channels[1].dimension, 0);
    EXPECT_EQ(two.channels[3].dimension, 0);
}

TEST(GfxDeviceImmediateTest, WithoutAProgramOrAChunkNothingIsDrawn)
{
    ImmediateDevice device;
    device.vertexProgram = false;
    LogCapture log;
    Emit(device, kPrimitiveTriangles, 3);
    Emit(device, kPrimitiveTriangles, 2);
    // Both batches report the missing program, even the one whose two vertices make no whole
    // triangle, and both chunks are still released.
    ASSERT_EQ(log.Count(), 2u);
    EXPECT_EQ(log.Messages()[0].message, "GL.End requires material.SetPass before!");
    EXPECT_EQ(device.vbo.released, (std::vector<uint32_t>{3, 2}));
    EXPECT_TRUE(device.vbo.drawn.empty());

    // A refused chunk leaves the batch closed: nothing is written, released or reported.
    ImmediateDevice refused;
    refused.vbo.refuse = true;
    // With no program either, an error would be logged if End got as far as that check, so the
    // silence shows that it stops earlier.
    refused.vertexProgram = false;
    LogCapture quiet;
    Emit(refused, kPrimitiveTriangles, 3);
    EXPECT_EQ(quiet.Count(), 0u);
    EXPECT_TRUE(refused.vbo.released.empty());
}
} // namespace
