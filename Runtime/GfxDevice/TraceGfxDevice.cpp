#include "Runtime/GfxDevice/TraceGfxDevice.h"

#include <cinttypes>
#include <cstdio>
#include <type_traits>

#include "Runtime/GfxDevice/GfxDeviceTrace.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"

namespace
{
template<class T>
T TraceNeutral()
{
    return T();
}

// Keeps the nesting depth for the duration of one logged call.
struct TraceScope
{
    TraceGfxDevice& device;
    bool outer;
    TraceScope(TraceGfxDevice& d, const char* name) : device(d), outer(d.m_Depth++ == 0)
    {
        if (outer)
        {
            ++device.m_Calls;
            device.m_Log += name;
        }
    }
    ~TraceScope() { --device.m_Depth; }
};

// P is the operation's parameter type: with outputs set, a parameter the device writes (a reference to
// non-const) holds nothing of the caller's on entry and is logged as "out", never read.
template<class P, class A>
void LogArg(std::string& log, bool& first, bool outputs, const A& arg)
{
    GfxTraceAppendSeparator(log, first);
    if constexpr (std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>)
    {
        if (outputs)
        {
            log += "out";
            return;
        }
    }
    GfxTraceFormat(log, arg);
}

template<class... P, class... A>
void LogArgs(void (*)(P...), TraceGfxDevice& device, bool outer, bool outputs, const A&... args)
{
    if (!outer)
        return;
    device.m_Log += '(';
    [[maybe_unused]] bool first = true;
    (LogArg<P>(device.m_Log, first, outputs, args), ...);
    device.m_Log += ")\n";
}
} // namespace

TraceGfxDevice::TraceGfxDevice(MemoryLabel label) : GfxDevice(label)
{
    // The trace's own set-up is no caller's call.
    ++m_Depth;
    m_BackBufferColor = AllocRenderSurface(true);
    m_BackBufferDepth = AllocRenderSurface(false);
    m_BackBufferColor->backBuffer = m_BackBufferDepth->backBuffer = 1;
    m_ActiveColor = m_BackBufferColor;
    m_ActiveDepth = m_BackBufferDepth;
    m_ActiveCount = 1;
    --m_Depth;
}

TraceGfxDevice::~TraceGfxDevice()
{
    ++m_Depth;
    DeallocRenderSurface(m_BackBufferColor);
    DeallocRenderSurface(m_BackBufferDepth);
}

// Every operation: log, then the base's work where it has any. The few abstract operations a caller reads
// back (viewport, scissor, active targets, surface records) answer from the trace's own records.
#define GFX_TRACE_OWN_SetViewport ~, 1
#define GFX_TRACE_OWN_GetViewport ~, 1
#define GFX_TRACE_OWN_SetScissorRect ~, 1
#define GFX_TRACE_OWN_DisableScissor ~, 1
#define GFX_TRACE_OWN_IsScissorEnabled ~, 1
#define GFX_TRACE_OWN_GetScissorRect ~, 1
#define GFX_TRACE_OWN_GetActiveRenderColorSurface ~, 1
#define GFX_TRACE_OWN_GetActiveRenderDepthSurface ~, 1
#define GFX_TRACE_OWN_GetActiveRenderTargetCount ~, 1
#define GFX_TRACE_OWN_SetRenderTargetsImpl ~, 1
#define GFX_TRACE_OWN_GetRenderSurfaceRecordSize ~, 1
#define GFX_TRACE_OWN_CreateColorSurface ~, 1
#define GFX_TRACE_OWN_CreateDepthSurface ~, 1
#define GFX_TRACE_OWN_DestroyRenderSurfacePlatform ~, 1
#define GFX_TRACE_OWN_BeginFrame ~, 1
#define GFX_TRACE_OWN_EndFrame ~, 1
#define GFX_TRACE_OWN_IsValidState ~, 1
#define GFX_TRACE_OWN_IsReadyForFrame ~, 1
#define GFX_TRACE_OWN_DestroySubProgram ~, 1
#define GFX_TRACE_SECOND(a, b, ...) b
#define GFX_TRACE_PROBE(...) GFX_TRACE_SECOND(__VA_ARGS__, 0, )
#define GFX_TRACE_IS_OWN(Name) GFX_TRACE_PROBE(GFX_TRACE_OWN_##Name)
#define GFX_TRACE_CAT(a, b) GFX_TRACE_CAT_(a, b)
#define GFX_TRACE_CAT_(a, b) a##b
#define GFX_TRACE_UNPAREN(...) __VA_ARGS__
#define GFX_TRACE_LOG(Name, Params, Args) \
    LogArgs(static_cast<void(*) Params>(nullptr), *this, scope.outer, GFX_TRACE_HAS_OUTPUTS(Name) GFX_TRACE_COMMA_ARGS Args)
#define GFX_TRACE_COMMA_ARGS(...) __VA_OPT__(, ) __VA_ARGS__

#define GFX_TRACE_ANSWER_0_BASE(Ret, Name, Args) return GfxDevice::Name Args;
#define GFX_TRACE_ANSWER_0_NOOP(Ret, Name, Args) return GfxDevice::Name Args;
#define GFX_TRACE_ANSWER_0_ABSTRACT(Ret, Name, Args) return TraceNeutral<Ret>();
#define GFX_TRACE_ANSWER_1_BASE(Ret, Name, Args) return Own##Name Args;
#define GFX_TRACE_ANSWER_1_NOOP(Ret, Name, Args) return Own##Name Args;
#define GFX_TRACE_ANSWER_1_ABSTRACT(Ret, Name, Args) return Own##Name Args;
// Operations that only run the caller's own code are not logged themselves: the calls that code makes
// are the caller's. The two that any thread may call (a loading thread making its textures) and the
// frame value a client reads from the main thread stay out of the log too, which belongs to the thread
// that owns the device.
#define GFX_TRACE_QUIET_ExecuteAsync ~, 1
#define GFX_TRACE_QUIET_CreateTextureID ~, 1
#define GFX_TRACE_QUIET_CreateComputeBufferID ~, 1
#define GFX_TRACE_QUIET_GetBackendFrameValue ~, 1
#define GFX_TRACE_IS_QUIET(Name) GFX_TRACE_PROBE(GFX_TRACE_QUIET_##Name)
// Operations whose reference parameters are only written: what they held before the call is the caller's
// scratch memory, often never set.
#define GFX_TRACE_OUTPUTS_GetStereoMatrix ~, 1
#define GFX_TRACE_OUTPUTS_GetGlobalDepthBias ~, 1
#define GFX_TRACE_OUTPUTS_SaveState ~, 1
#define GFX_TRACE_HAS_OUTPUTS(Name) GFX_TRACE_PROBE(GFX_TRACE_OUTPUTS_##Name)
#define GFX_TRACE_BODY_1(Ret, Name, Params, Args, Base) return Own##Name Args;
#define GFX_TRACE_BODY_0(Ret, Name, Params, Args, Base)                                        \
    TraceScope scope(*this, #Name);                                                            \
    GFX_TRACE_LOG(Name, Params, Args);                                                         \
    GFX_TRACE_CAT(GFX_TRACE_CAT(GFX_TRACE_ANSWER_, GFX_TRACE_IS_OWN(Name)), _##Base)(Ret, Name, Args)
#define GFX_OP(Name, Ret, Params, Args, Base, Client, Id, When)                   \
    Ret TraceGfxDevice::Name Params                                               \
    {                                                                             \
        GFX_TRACE_CAT(GFX_TRACE_BODY_, GFX_TRACE_IS_QUIET(Name))(Ret, Name, Params, Args, Base) \
    }
#include "Runtime/GfxDevice/GfxDeviceOps.def"
#undef GFX_OP

void TraceGfxDevice::OwnExecuteAsync(int32_t count, GfxAsyncCommandFunction function, GfxDeviceAsyncCommandArg** scratches, const void* argument,
    const JobFence& dependsOn)
{
    GfxDevice::ExecuteAsync(count, function, scratches, argument, dependsOn);
}
TextureID TraceGfxDevice::OwnCreateTextureID() { return GfxDevice::CreateTextureID(); }
ComputeBufferID TraceGfxDevice::OwnCreateComputeBufferID() { return GfxDevice::CreateComputeBufferID(); }
int32_t TraceGfxDevice::OwnGetBackendFrameValue() { return GfxDevice::GetBackendFrameValue(); }
// Sub-programs hand their parameter tables to the device, which frees them.
void TraceGfxDevice::OwnDestroySubProgram(GpuProgramParameters* parameters)
{
    if (parameters != nullptr)
        DeleteGpuProgramParameters(parameters);
}
void TraceGfxDevice::OwnSetViewport(const RectInt& rect) { m_Viewport = rect; }
RectInt TraceGfxDevice::OwnGetViewport() { return m_Viewport; }
void TraceGfxDevice::OwnSetScissorRect(const RectInt& rect)
{
    m_Scissor = rect;
    m_ScissorEnabled = true;
}
void TraceGfxDevice::OwnDisableScissor() { m_ScissorEnabled = false; }
bool TraceGfxDevice::OwnIsScissorEnabled() { return m_ScissorEnabled; }
RectInt TraceGfxDevice::OwnGetScissorRect() { return m_Scissor; }
RenderSurfaceHandle TraceGfxDevice::OwnGetActiveRenderColorSurface(int32_t index) { return index == 0 ? m_ActiveColor : nullptr; }
RenderSurfaceHandle TraceGfxDevice::OwnGetActiveRenderDepthSurface() { return m_ActiveDepth; }
int32_t TraceGfxDevice::OwnGetActiveRenderTargetCount() { return m_ActiveCount; }
void TraceGfxDevice::OwnSetRenderTargetsImpl(const RenderTargetSetup& setup)
{
    m_ActiveColor = setup.colorCount > 0 ? setup.color[0] : nullptr;
    m_ActiveDepth = setup.depth;
    m_ActiveCount = setup.colorCount;
}
int32_t TraceGfxDevice::OwnGetRenderSurfaceRecordSize(bool) { return static_cast<int32_t>(sizeof(RenderSurfaceBase)); }
bool TraceGfxDevice::OwnCreateColorSurface(RenderSurfaceBase*, int32_t) { return true; }
bool TraceGfxDevice::OwnCreateDepthSurface(RenderSurfaceBase*, int32_t) { return true; }
// A destroyed surface leaves the active targets, as a back end's would: the record is freed right after.
void TraceGfxDevice::OwnDestroyRenderSurfacePlatform(RenderSurfaceBase* surface)
{
    if (surface != nullptr && m_ActiveColor == surface)
    {
        m_ActiveColor = nullptr;
        m_ActiveCount = 0;
    }
    if (surface != nullptr && m_ActiveDepth == surface)
        m_ActiveDepth = nullptr;
}
void TraceGfxDevice::OwnBeginFrame()
{
    m_State.insideFrame = 1;
    m_State.stateChanged = 1;
}
void TraceGfxDevice::OwnEndFrame() { m_State.insideFrame = 0; }
bool TraceGfxDevice::OwnIsValidState() { return true; }
bool TraceGfxDevice::OwnIsReadyForFrame() { return true; }
