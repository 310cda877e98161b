#pragma once
// A device that logs every operation with its arguments, one line a call, and otherwise behaves as the
// base device (neutral answers where the base has none). Tests compare its log across the direct, the
// display-list and the threaded roads; it also stands in for a back end where none can run.
#include <string>

#include "Runtime/GfxDevice/GfxDevice.h"

class TraceGfxDevice : public GfxDevice
{
public:
    explicit TraceGfxDevice(MemoryLabel label = kMemGfxDevice);
    ~TraceGfxDevice() override;

#define GFX_OP(Name, Ret, Params, Args, Base, Client, Id, When) Ret Name Params override;
#include "Runtime/GfxDevice/GfxDeviceOps.def"
#undef GFX_OP

    // The trace's own answers (TraceGfxDevice.cpp lists which operations use them).
    void OwnSetViewport(const RectInt& rect);
    void OwnDestroySubProgram(GpuProgramParameters* parameters);
    TextureID OwnCreateTextureID();
    ComputeBufferID OwnCreateComputeBufferID();
    int32_t OwnGetBackendFrameValue();
    RectInt OwnGetViewport();
    void OwnSetScissorRect(const RectInt& rect);
    void OwnDisableScissor();
    bool OwnIsScissorEnabled();
    RectInt OwnGetScissorRect();
    RenderSurfaceHandle OwnGetActiveRenderColorSurface(int32_t index);
    RenderSurfaceHandle OwnGetActiveRenderDepthSurface();
    int32_t OwnGetActiveRenderTargetCount();
    void OwnSetRenderTargetsImpl(const RenderTargetSetup& setup);
    int32_t OwnGetRenderSurfaceRecordSize(bool color);
    bool OwnCreateColorSurface(RenderSurfaceBase* surface, int32_t format);
    bool OwnCreateDepthSurface(RenderSurfaceBase* surface, int32_t format);
    void OwnDestroyRenderSurfacePlatform(RenderSurfaceBase* surface);
    void OwnBeginFrame();
    void OwnEndFrame();
    bool OwnIsValidState();
    bool OwnIsReadyForFrame();
    void OwnExecuteAsync(int32_t count, GfxAsyncCommandFunction function, GfxDeviceAsyncCommandArg** scratches, const void* argument,
        const JobFence& dependsOn);

    const std::string& GetLog() const { return m_Log; }
    void ClearLog()
    {
        m_Log.clear();
        m_Calls = 0;
    }
    // Calls made from inside another logged call (the base's own use of operations) are left out, so a
    // line stands for one call a caller made.
    int32_t GetCallCount() const { return m_Calls; }

    std::string m_Log;
    int32_t m_Calls = 0;
    int32_t m_Depth = 0;
    RectInt m_Viewport = {};
    RectInt m_Scissor = {};
    bool m_ScissorEnabled = false;
    RenderSurfaceHandle m_ActiveColor = nullptr;
    RenderSurfaceHandle m_ActiveDepth = nullptr;
    int32_t m_ActiveCount = 0;
};
