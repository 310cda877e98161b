/*
 * Collects vertices one by one into chunks of the device's dynamic VBO and draws them.
 * ImmediateBegin opens a chunk, the attribute setters change the current vertex, ImmediateVertex
 * appends a copy of it, and ImmediateEnd draws what is left. The write pointer and the released
 * flag carry the batch state: with a null pointer vertices are dropped, and with neither set
 * ImmediateEnd has nothing to draw.
 */
#include "Runtime/GfxDevice/GfxDeviceImmediate.h"

#include <cstddef>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"

namespace
{
constexpr uint8_t kFloat32Format = 0;
constexpr uint32_t kStride = sizeof(ImmediateVertexData);
} // namespace

// Colour starts at opaque white and the rest at zero, so a batch that sets no colour is not drawn
// with black transparent vertices.
void GfxImmediateState::ResetVertex()
{
    memset(&current, 0, sizeof(current));
    for (float& c : current.color)
        c = 1.0f;
}

// Channels left out of the mask stay zeroed, but offsets do not close up, because the full 88-byte
// vertex is always written. Mask 5 gives position at offset 0 and colour at 24, with the normal's
// 12 bytes skipped.
VertexChannelsInfo ImmediateChannelLayout(uint32_t channelMask)
{
    static const VertexChannelDesc kChannels[7] = {
        {0, offsetof(ImmediateVertexData, position), kFloat32Format, 3},
        {0, offsetof(ImmediateVertexData, normal), kFloat32Format, 3},
        {0, offsetof(ImmediateVertexData, color), kFloat32Format, 4},
        {0, offsetof(ImmediateVertexData, texCoords) + 0 * 12, kFloat32Format, 3},
        {0, offsetof(ImmediateVertexData, texCoords) + 1 * 12, kFloat32Format, 3},
        {0, offsetof(ImmediateVertexData, texCoords) + 2 * 12, kFloat32Format, 3},
        {0, offsetof(ImmediateVertexData, texCoords) + 3 * 12, kFloat32Format, 3},
    };
    VertexChannelsInfo layout = {};
    for (uint32_t i = 0; i < 7; ++i)
        if (channelMask & (1u << i))
            layout.channels[i] = kChannels[i];
    return layout;
}

// Incomplete primitives are dropped: 7 vertices make 2 triangles. The strip cases test n first
// because the unsigned subtraction would wrap to a huge count.
uint32_t ImmediatePrimitiveCount(int32_t primitiveType, uint32_t n)
{
    switch (primitiveType)
    {
    case kPrimitiveTriangles: return n / 3;
    case kPrimitiveTriangleStrip: return n >= 2 ? n - 2 : 0;
    case kPrimitiveQuads: return n / 4;
    case kPrimitiveLines: return n / 2;
    case kPrimitiveLineStrip: return n >= 1 ? n - 1 : 0;
    default: return n;
    }
}

GfxImmediateState& GfxDevice::Immediate()
{
    if (m_Immediate == nullptr)
        m_Immediate = OrvixNew<GfxImmediateState>(kMemGfxDevice);
    return *m_Immediate;
}

// The primitive type must be set before this call, as it is passed to GetChunk. On failure write
// stays null, which turns the following ImmediateVertex calls into no-ops.
bool GfxDevice::OpenImmediateChunk()
{
    GfxImmediateState& s = Immediate();
    s.chunk = DynamicVBOChunkHandle();
    s.write = nullptr;
    s.released = false;
    s.vertexCount = 0;
    DynamicVBO* vbo = GetDynamicVBO();
    if (vbo && vbo->GetChunk(kStride, kImmediateChunkVertices, 0, s.primitiveType, &s.chunk) && s.chunk.vertices)
        s.write = static_cast<uint8_t*>(s.chunk.vertices);
    return s.write != nullptr;
}

void GfxDevice::DrawImmediateChunk()
{
    GfxImmediateState& s = Immediate();
    const uint32_t primitives = ImmediatePrimitiveCount(s.primitiveType, s.vertexCount);
    bool failed = false;
    // Without a vertex shader only the draw is skipped; the chunk must still be released and the
    // state reset below.
    if (!IsShaderActive(kShaderVertex))
    {
        ErrorString("GL.End requires material.SetPass before!");
        failed = true;
    }
    VertexDeclaration*& declaration = s.declarations[s.channelMask & kImmediateAllChannels];
    if (declaration == nullptr)
        declaration = GetVertexDeclaration(ImmediateChannelLayout(s.channelMask));
    DynamicVBO* vbo = GetDynamicVBO();
    // Closed first: the draw ends pending chunks, and this one is released here.
    s.write = nullptr;
    // EndPendingDynamicChunk may have released this chunk already, and it must not be released
    // twice.
    if (!s.released)
        vbo->ReleaseChunk(s.chunk, s.vertexCount, 0);
    if (primitives > 0 && !failed)
        vbo->DrawChunk(s.chunk, s.channelMask, s.channelMask, declaration, nullptr, 0);
    s.chunk = DynamicVBOChunkHandle();
    s.released = false;
    s.vertexCount = 0;
}

void GfxDevice::EndPendingDynamicChunk()
{
    FinishDynamicVBOJob();
    if (m_Immediate == nullptr || m_Immediate->write == nullptr)
        return;
    // The released range is no longer mapped: later vertices of this batch are not written.
    GfxImmediateState& s = *m_Immediate;
    // The vertex count and chunk handle are kept, since the later draw still needs them.
    s.write = nullptr;
    s.released = true;
    if (DynamicVBO* vbo = m_DynamicVBO.load(std::memory_order_acquire))
        vbo->ReleaseChunk(s.chunk, s.vertexCount, 0);
}

void GfxDevice::ImmediateBegin(int32_t primitiveType, int32_t channelMask)
{
    GfxImmediateState& s = Immediate();
    // A begin inside an open batch is ignored, so the mask and type of the outer batch stay in
    // force.
    if (s.write)
        return;
    s.channelMask = channelMask == -1 ? kImmediateAllChannels : static_cast<uint32_t>(channelMask) & kImmediateAllChannels;
    s.primitiveType = primitiveType;
    OpenImmediateChunk();
    // Attributes set before the begin are lost here; they do not carry over between batches.
    s.ResetVertex();
}

void GfxDevice::ImmediateVertex(float x, float y, float z)
{
    GfxImmediateState& s = Immediate();
    if (!s.write)
        return;
    s.current.position[0] = x, s.current.position[1] = y, s.current.position[2] = z;
    memcpy(s.write, &s.current, kStride);
    s.write += kStride;
    ++s.vertexCount;
    if (s.vertexCount < kImmediateChunkVertices - 1)
        return;
    // The count is 767 or 768 here. The 767th vertex is saved and the 768th is still in current,
    // which gives the two a strip needs. Lists need no carry-over, as 768 divides by 2, 3 and 4.
    const bool strip = s.primitiveType == kPrimitiveTriangleStrip;
    if (s.vertexCount == kImmediateChunkVertices - 1 && strip)
        s.saved = s.current;
    if (s.vertexCount != kImmediateChunkVertices)
        return;
    // A full chunk: drawn, and a strip goes on in the next one from its last two vertices.
    DrawImmediateChunk();
    if (OpenImmediateChunk() && strip)
    {
        // The full chunk drew 766 triangles, an even number, so the restarted strip keeps its
        // winding order.
        memcpy(s.write, &s.saved, kStride);
        memcpy(s.write + kStride, &s.current, kStride);
        s.write += 2 * kStride;
        s.vertexCount = 2;
    }
}

void GfxDevice::ImmediateNormal(float x, float y, float z)
{
    float* n = Immediate().current.normal;
    n[0] = x, n[1] = y, n[2] = z;
}

void GfxDevice::ImmediateColor(float r, float g, float b, float a)
{
    float* c = Immediate().current.color;
    c[0] = r, c[1] = g, c[2] = b, c[3] = a;
}

void GfxDevice::ImmediateTexCoordAll(float x, float y, float z)
{
    for (float* t : Immediate().current.texCoords)
        t[0] = x, t[1] = y, t[2] = z;
}

void GfxDevice::ImmediateTexCoord(int32_t unit, float x, float y, float z)
{
    // The unsigned cast also rejects negative units: -1 becomes 4294967295.
    if (static_cast<uint32_t>(unit) >= 4)
        return;
    float* t = Immediate().current.texCoords[unit];
    t[0] = x, t[1] = y, t[2] = z;
}

void GfxDevice::ImmediateEnd()
{
    if (m_Immediate == nullptr || (!m_Immediate->write && !m_Immediate->released))
        return;
    DrawImmediateChunk();
}
