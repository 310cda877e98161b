#pragma once
// The trace device with buffers in memory: what the canvas writes into its buffers can be read back, and
// every call is still logged.
#include <map>
#include <vector>

#include "Runtime/GfxDevice/TraceGfxDevice.h"

class RecordingGfxDevice : public TraceGfxDevice
{
public:
    GfxBuffer* CreateBuffer(const GfxBufferDesc& desc, const void* initialData, uint32_t flags) override
    {
        TraceGfxDevice::CreateBuffer(desc, initialData, flags);
        GfxBuffer* buffer = new GfxBuffer(desc);
        m_Buffers[buffer].assign(desc.size, 0xCD);
        return buffer;
    }
    void* BeginBufferWrite(GfxBuffer* buffer, size_t offset, size_t size) override
    {
        TraceGfxDevice::BeginBufferWrite(buffer, offset, size);
        auto found = m_Buffers.find(buffer);
        return found == m_Buffers.end() || offset + size > found->second.size() ? nullptr : found->second.data() + offset;
    }
    void DeleteBuffer(GfxBuffer* buffer) override
    {
        TraceGfxDevice::DeleteBuffer(buffer);
        m_Buffers.erase(buffer);
        delete buffer;
    }
    const std::vector<uint8_t>& Contents(GfxBuffer* buffer) { return m_Buffers[buffer]; }
    size_t LiveBuffers() const { return m_Buffers.size(); }

private:
    std::map<GfxBuffer*, std::vector<uint8_t>> m_Buffers;
};
