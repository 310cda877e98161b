/*
 * Checks the quad and stage-parameter helpers without a GPU, using a vertex buffer in plain memory
 * behind a trace device. The quad test goes through FillQuadVertices, which obtains, writes and
 * releases a chunk, and then DrawQuadVertices, which draws from the same handle; the buffer keeps
 * arguments from these steps for the assertions. The packing test compares one shared buffer with
 * the same parameters written into separate streams, so it needs no knowledge of the stream's
 * layout.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/Textures/DrawHelpers.h"

namespace
{
// Chunks in plain memory, with what the quad asked and drew.
class QuadVBO final : public DynamicVBO
{
public:
    // The handle points into bytes, so its vertices stay valid only until the next successful call
    // reassigns that vector. A refusal returns before the handle or the recorded request is
    // touched.
    bool GetChunk(uint32_t stride, uint32_t vertexCount, uint32_t indexCount, int32_t primitive, DynamicVBOChunkHandle* handle) override
    {
        if (refuse)
            return false;
        bytes.assign(static_cast<size_t>(stride) * vertexCount, 0);
        handle->vertices = bytes.data();
        handle->indices = nullptr;
        handle->chunk = 0;
        asked = {stride, vertexCount, indexCount, static_cast<uint32_t>(primitive)};
        return true;
    }
    // Only the vertex count is kept, enough to see that all four vertices were reported on
    // release.
    void ReleaseChunk(DynamicVBOChunkHandle&, uint32_t vertices, uint32_t) override { released = vertices; }
    void DrawChunk(
        DynamicVBOChunkHandle&, uint32_t required, uint32_t available, VertexDeclaration*, const DynamicVBODrawRange*, int32_t) override
    {
        draws.push_back({required, available});
    }
    void ResetFrameUsage(uint32_t) override {}
    void* AllocateVertexSpace(uint32_t, const DynamicVBOChunkHandle&) override { return nullptr; }
    void* AllocateIndexSpace(uint32_t, const DynamicVBOChunkHandle&) override { return nullptr; }
    void DrawChunkRanges(const DynamicVBOChunkHandle&, uint32_t, uint32_t, VertexDeclaration*, DrawBuffersRange*, int32_t, uint32_t) override {}
    void ReleaseChunkSpace(const DynamicVBOChunkHandle&, uint32_t, uint32_t) override {}

    bool refuse = false;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> asked;
    uint32_t released = 0;
    std::vector<std::vector<uint32_t>> draws;
};
class QuadDevice final : public TraceGfxDevice
{
public:
    // Handing out the member lets the test read what the helpers did through device.vbo.
    DynamicVBO* CreateDynamicVBO() override { return &vbo; }
    QuadVBO vbo;
};
} // namespace

// Four 20-byte vertices as one quad: corners (0,0) (0,1) (1,1) (1,0) at z 0.1, the rectangle's v range
// bottom to top, or top to bottom when flipped; drawn with position and one texture coordinate.
TEST(DrawHelpers, TheQuadSpansTheRectangleAndFlipsItsRows)
{
    QuadDevice device;
    const Rectf rect(0.25f, 0.5f, 0.5f, 0.25f);
    const struct
    {
        // The rectangle starts at (0.25, 0.5) and is 0.5 wide and 0.25 high, so it runs from 0.25
        // to 0.75 across and from 0.5 to 0.75 vertically; flipping swaps only the vertical pair.
        bool flip;
        float bottom, top;
    } cases[] = {{false, 0.5f, 0.75f}, {true, 0.75f, 0.5f}};
    for (const auto& c : cases)
    {
        DynamicVBOChunkHandle chunk;
        ASSERT_TRUE(FillQuadVertices(device, c.flip, rect, chunk));
        // Five 4-byte floats make the stride of 20, and the index count of 0 means the quad is
        // drawn without indices.
        EXPECT_EQ(device.vbo.asked, (std::vector<uint32_t>{20, 4, 0, static_cast<uint32_t>(kPrimitiveQuads)}));
        EXPECT_EQ(device.vbo.released, 4u);
        QuadVertex q[4];
        std::memcpy(q, device.vbo.bytes.data(), sizeof(q));
        const float expected[4][5] = {
            {0, 0, 0.1f, 0.25f, c.bottom}, {0, 1, 0.1f, 0.25f, c.top}, {1, 1, 0.1f, 0.75f, c.top}, {1, 0, 0.1f, 0.75f, c.bottom}};
        for (int i = 0; i < 4; ++i)
        {
            const float got[5] = {q[i].x, q[i].y, q[i].z, q[i].u, q[i].v};
            for (int k = 0; k < 5; ++k)
                EXPECT_FLOAT_EQ(got[k], expected[i][k]) << "flip " << c.flip << " corner " << i << " value " << k;
        }
        DrawQuadVertices(device, chunk, 0x9);
    }
    ASSERT_EQ(device.vbo.draws.size(), 2u);
    EXPECT_EQ(device.vbo.draws[0], (std::vector<uint32_t>{0x9, 0x9}));

    // Refusal is switched on last because it makes every later fill on this device fail; the
    // failure has to come back as false.
    device.vbo.refuse = true;
    DynamicVBOChunkHandle none;
    EXPECT_FALSE(FillQuadVertices(device, false, rect, none));
}

// Stages with a program get their values one after the other in the shared buffer, and pointers taken after
// the last write (the buffer grows meanwhile); stages without one get null and 0.
TEST(DrawHelpers, StageParametersShareOneBuffer)
{
    ExecuteRuntimeInitializations();
    ShaderPropertyName tint = -1;
    ShaderPropertyNameInit(tint, "_PackTint");
    GpuProgramParameters vertex, fragment;
    vertex.AddVectorParam("_PackTint", 0, 0, kShaderParamFloat, 4, -1, nullptr);
    vertex.MakeReady();
    fragment.MakeReady();
    ShaderPropertySheet local;
    local.SetVector(tint, Vector4f(1, 2, 3, 4), 0);

    GpuProgram vertexProgram, fragmentProgram;
    GpuProgram* programs[kShaderTypeCount] = {};
    const GpuProgramParameters* parameters[kShaderTypeCount] = {};
    programs[kShaderVertex] = &vertexProgram, parameters[kShaderVertex] = &vertex;
    programs[kShaderFragment] = &fragmentProgram, parameters[kShaderFragment] = &fragment;
    parameters[3] = &vertex; // parameters without a program: the stage is absent

    ParameterValueStream buffer;
    ShaderPrograms out;
    // The filler makes a skipped write visible: an absent stage must be actively set to null and
    // 0, not left as it was.
    std::memset(&out, 0xCD, sizeof(out));
    PackStageParameters(buffer, programs, parameters, &local, nullptr, out);
    // Each stage is also written alone into its own stream, giving the size and bytes that its
    // part of the shared buffer must match.
    ParameterValueStream alone;
    WriteValues(vertex, &local, nullptr, alone, 0, nullptr, nullptr);
    ParameterValueStream empty;
    WriteValues(fragment, &local, nullptr, empty, 0, nullptr, nullptr);

    EXPECT_EQ(buffer.Size(), alone.Size() + empty.Size());
    EXPECT_EQ(out.programs[kShaderVertex], &vertexProgram);
    EXPECT_EQ(out.parameters[kShaderVertex], &vertex);
    EXPECT_EQ(out.parameterValues[kShaderVertex], buffer.Data());
    ASSERT_EQ(out.parameterValueSizes[kShaderVertex], static_cast<int32_t>(alone.Size()));
    EXPECT_EQ(std::memcmp(out.parameterValues[kShaderVertex], alone.Data(), alone.Size()), 0);
    // The fragment part begins exactly where the vertex part ends.
    EXPECT_EQ(out.parameterValues[kShaderFragment], buffer.Data() + alone.Size());
    EXPECT_EQ(out.parameterValueSizes[kShaderFragment], static_cast<int32_t>(empty.Size()));
    // Stage 3 had parameters but no program, so its parameters pointer must come out null as well,
    // not only its values.
    for (int32_t stage : {0, 3, 4, 5})
    {
        EXPECT_EQ(out.programs[stage], nullptr) << stage;
        EXPECT_EQ(out.parameters[stage], nullptr) << stage;
        EXPECT_EQ(out.parameterValues[stage], nullptr) << stage;
        EXPECT_EQ(out.parameterValueSizes[stage], 0) << stage;
    }
}
