/*
 * Fills and draws a textured quad through the device's dynamic vertex buffer, and packs shader
 * parameter values for all stages into one buffer. For a quad, FillQuadVertices must succeed
 * first; DrawQuadVertices then draws the same chunk. The parameter packing is independent of both.
 */
#include "Runtime/Textures/DrawHelpers.h"

#include <cstring>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/VertexDeclarationCache.h"

namespace
{
// The vertex channel numbering and the float format of the mesh layer.
constexpr uint8_t kChannelPosition = 0;
constexpr uint8_t kChannelTexCoord0 = 3;
constexpr uint8_t kFormatFloat32 = 0;
// Bits 0 and 3, the two channels that QuadVertex supplies.
constexpr uint32_t kQuadChannels = (1u << kChannelPosition) | (1u << kChannelTexCoord0);
} // namespace

bool FillQuadVertices(GfxDevice& device, bool flip, const Rectf& rect, DynamicVBOChunkHandle& chunk)
{
    DynamicVBO* vbo = device.GetDynamicVBO();
    if (vbo == nullptr || !vbo->GetChunk(sizeof(QuadVertex), 4, 0, kPrimitiveQuads, &chunk) || chunk.vertices == nullptr)
        return false;
    // Flipping swaps only the v coordinates and leaves the corners in place: for a rect at y 0
    // with height 1, the bottom corners get v 1 and the top ones v 0.
    const float bottom = flip ? rect.y + rect.height : rect.y;
    const float top = flip ? rect.y : rect.y + rect.height;
    const QuadVertex quad[4] = {
        {0.0f, 0.0f, 0.1f, rect.x, bottom},
        {0.0f, 1.0f, 0.1f, rect.x, top},
        {1.0f, 1.0f, 0.1f, rect.x + rect.width, top},
        {1.0f, 0.0f, 0.1f, rect.x + rect.width, bottom},
    };
    std::memcpy(chunk.vertices, quad, sizeof(quad));
    // The chunk is handed back with its four written vertices and no indices before it can be
    // drawn.
    vbo->ReleaseChunk(chunk, 4, 0);
    return true;
}

void DrawQuadVertices(GfxDevice& device, DynamicVBOChunkHandle& chunk, uint32_t requiredChannels)
{
    DynamicVBO* vbo = device.GetDynamicVBO();
    if (vbo == nullptr)
        return;
    // Must match QuadVertex: three floats at byte 0, then two floats at byte 12, 20 bytes in all.
    VertexChannelsInfo layout = {};
    layout.channels[kChannelPosition] = {0, 0, kFormatFloat32, 3};
    layout.channels[kChannelTexCoord0] = {0, 12, kFormatFloat32, 2};
    vbo->DrawChunk(chunk, requiredChannels, kQuadChannels, device.GetVertexDeclaration(layout), nullptr, 0);
}

void PackStageParameters(ParameterValueStream& buffer, GpuProgram* const programs[kShaderTypeCount],
    const GpuProgramParameters* const parameters[kShaderTypeCount], const ShaderPropertySheet* localSheet, const ShaderPropertySheet* globalSheet,
    ShaderPrograms& out)
{
    // Offsets count from the start of the buffer, so values already in it are kept. In an empty
    // buffer, stages of 64 and 32 bytes would start at 0 and 64.
    size_t offsets[kShaderTypeCount] = {};
    size_t ends[kShaderTypeCount] = {};
    for (int32_t stage = 0; stage < kShaderTypeCount; ++stage)
    {
        out.programs[stage] = nullptr;
        out.parameters[stage] = nullptr;
        // A stage needs both a program and its parameters; with either missing it counts as
        // absent.
        if (programs[stage] == nullptr || parameters[stage] == nullptr)
            continue;
        offsets[stage] = buffer.Size();
        WriteValues(*parameters[stage], localSheet, globalSheet, buffer, 0, nullptr, nullptr);
        ends[stage] = buffer.Size();
        out.programs[stage] = programs[stage];
        out.parameters[stage] = parameters[stage];
    }
    for (int32_t stage = 0; stage < kShaderTypeCount; ++stage)
    {
        const bool present = out.programs[stage] != nullptr;
        // These pointers hold only until the buffer grows again, so nothing may be appended to it
        // before the draw has used them.
        out.parameterValues[stage] = present ? buffer.Data() + offsets[stage] : nullptr;
        out.parameterValueSizes[stage] = present ? static_cast<int32_t>(ends[stage] - offsets[stage]) : 0;
    }
}
