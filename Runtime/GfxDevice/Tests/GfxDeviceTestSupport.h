#pragma once
// Small helpers the device tests share.
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"

namespace gfxdevicetest
{
// The identifier of a property name, registered when new.
inline ShaderPropertyName Name(const char* text)
{
    ShaderPropertyName id = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(id, text);
    return id;
}

// The identity moved by (x, y, z).
inline Matrix4x4f Translation(float x, float y, float z)
{
    Matrix4x4f m = Matrix4x4f::identity;
    m[12] = x;
    m[13] = y;
    m[14] = z;
    return m;
}
// A one-stream vertex block over the caller's memory with Float32 positions at offset 0; more channels are
// placed with BatchChannel.
inline DynamicBatchVertexData BatchVertices(const void* data, uint32_t stride, uint32_t vertexCount)
{
    DynamicBatchVertexData v = {};
    v.channels[0] = VertexChannelDesc{0, 0, 0, 3};
    v.streams[0].channelMask = 1;
    v.streams[0].stride = static_cast<uint8_t>(stride);
    v.data = static_cast<const uint8_t*>(data);
    v.dataSize = static_cast<uint64_t>(stride) * vertexCount;
    v.vertexCount = vertexCount;
    return v;
}
inline void BatchChannel(DynamicBatchVertexData& v, int32_t channel, uint32_t offset, uint8_t dimension, uint8_t format = 0, uint8_t stream = 0)
{
    v.channels[channel] = VertexChannelDesc{stream, static_cast<uint8_t>(offset), format, dimension};
    v.streams[stream].channelMask |= 1u << channel;
}
} // namespace gfxdevicetest
