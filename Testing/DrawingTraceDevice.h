#pragma once
// A trace device whose buffers and vertex declarations exist, so meshes reach their draws in tests that
// read the trace.
#include "Runtime/GfxDevice/TraceGfxDevice.h"

class DrawingTraceDevice : public TraceGfxDevice
{
public:
    GfxBuffer* CreateBuffer(const GfxBufferDesc& desc, const void* initialData) override
    {
        TraceGfxDevice::CreateBuffer(desc, initialData);
        return new GfxBuffer(desc);
    }
    void DeleteBuffer(GfxBuffer* buffer) override
    {
        TraceGfxDevice::DeleteBuffer(buffer);
        delete buffer;
    }
    VertexDeclaration* GetVertexDeclaration(const VertexChannelsInfo&) override { return reinterpret_cast<VertexDeclaration*>(&m_Declaration); }

private:
    int m_Declaration = 0;
};
