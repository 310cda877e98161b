#pragma once
// A trace device whose buffers and vertex declarations exist, so meshes reach their draws in tests that
// read the trace. Its dynamic VBO writes into memory of its own: dynamic batches reach the trace as draws.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Runtime/GfxDevice/GenericDynamicVBO.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"

class DrawingTraceDevice : public TraceGfxDevice
{
public:
    // The default vertex streams it made go back through DeleteBuffer.
    ~DrawingTraceDevice() override { ReleaseBaseResources(); }
    GfxBuffer* CreateBuffer(const GfxBufferDesc& desc, const void* initialData, uint32_t flags) override
    {
        TraceGfxDevice::CreateBuffer(desc, initialData, flags);
        return new GfxBuffer(desc);
    }
    void DeleteBuffer(GfxBuffer* buffer) override
    {
        TraceGfxDevice::DeleteBuffer(buffer);
        m_Contents.erase(buffer);
        delete buffer;
    }
    VertexDeclaration* GetVertexDeclaration(const VertexChannelsInfo&) override { return reinterpret_cast<VertexDeclaration*>(&m_Declaration); }
    void* BeginBufferWrite(GfxBuffer* buffer, size_t offset, size_t size) override
    {
        TraceGfxDevice::BeginBufferWrite(buffer, offset, size);
        std::vector<uint8_t>& bytes = m_Contents[buffer];
        if (bytes.size() < offset + size)
            bytes.resize(offset + size);
        return bytes.data() + offset;
    }
    DynamicVBO* CreateDynamicVBO() override
    {
        m_VBO = std::make_unique<GenericDynamicVBO>(*this, 2, 0x10000u, 0x4000u);
        return m_VBO.get();
    }
    // What was written into a buffer, empty for one never written.
    const std::vector<uint8_t>& GetContents(GfxBuffer* buffer) { return m_Contents[buffer]; }

private:
    int m_Declaration = 0;
    std::map<GfxBuffer*, std::vector<uint8_t>> m_Contents;
    // Declared last: its buffers go back through DeleteBuffer while the contents still exist.
    std::unique_ptr<GenericDynamicVBO> m_VBO;
};
