#include "Runtime/Platform/Services/GfxDeviceGLES.h"

#include <cstring>

#include "Host/GL/GL.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDevicePlugins.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"
#include "Runtime/Platform/Services/DeviceIdentity.h"
#include "Runtime/Objects/Player/PluginEvents.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"

namespace
{
constexpr int32_t kMaxFramebuffers = 32;

struct FramebufferEntry
{
    const RenderSurfaceBase* color;
    const RenderSurfaceBase* depth;
    uint32_t framebuffer;
};

struct DeviceState
{
    bool created;
    bool insideFrame;
    uint64_t frames;
    FramebufferEntry framebuffers[kMaxFramebuffers];
    RenderSurfaceBase* backColor;
    RenderSurfaceBase* backDepth;
    RenderSurfaceBase* activeColor;
    RenderSurfaceBase* activeDepth;
    // The main display's engine buffers; backColor/backDepth are those of the current display.
    RenderSurfaceBase* mainColor;
    RenderSurfaceBase* mainDepth;
    uint32_t boundDraw;
    uint32_t boundRead;
    uint32_t nextTextureID;
    int32_t liveBuffers;
    int32_t rendererType;
    int32_t currentDisplay;
    int32_t stereoEye;
    bool flushRequested;
    int32_t asyncUploadTimeSlice;
    int32_t asyncUploadBufferSize;
    double statsTimerStart; // < 0: the shell has not started the timer yet
    GfxDeviceFrameStats stats;
    GfxDevice* device;
};

DeviceState MakeDeviceState()
{
    DeviceState s = {};
    s.nextTextureID = 1;
    s.asyncUploadTimeSlice = kDefaultAsyncUploadTimeSlice;
    s.asyncUploadBufferSize = kDefaultAsyncUploadBufferSize;
    s.statsTimerStart = -1.0;
    return s;
}

DeviceState s_Device = MakeDeviceState();

// Renderer types the plug-in interface reports for the OpenGL ES levels.
constexpr int32_t kRendererOpenGLES2 = 8;
constexpr int32_t kRendererOpenGLES3 = 11;

void BindActiveTarget()
{
    RenderSurfaceBase* color = s_Device.activeColor ? s_Device.activeColor : s_Device.backColor;
    RenderSurfaceBase* depth = s_Device.activeColor ? s_Device.activeDepth : s_Device.backDepth;
    GfxDeviceGLESBindFramebuffer(0, GfxDeviceFramebufferFor(color, depth));
    if (color)
        glViewport(0, 0, color->width, color->height);
}

// Something else may have drawn with the context: the bindings the device remembers are stale.
void InvalidateState() { s_Device.boundDraw = s_Device.boundRead = ~0u; }

// Without a current context no GL call reaches anything: the device is lost until one is current again.
bool IsValidState() { return s_Device.created && host::EAGLContext::CurrentContext() != nullptr; }

// The context can be lost to another API user; the main display's context is made current again, and
// the remembered bindings no longer describe it.
bool HandleInvalidState()
{
    if (!s_Device.created)
        return false;
    if (!host::EAGLContext::CurrentContext())
        ShellInitMainDisplayRendering();
    InvalidateState();
    return IsValidState();
}

// A running timer restarts with the counters, so each present reports the time of its own frame.
void ResetFrameStats()
{
    s_Device.stats = GfxDeviceFrameStats();
    if (s_Device.statsTimerStart >= 0.0)
        s_Device.statsTimerStart = GetTimeSinceStartup();
}

void StartFrameStatsTimer() { s_Device.statsTimerStart = GetTimeSinceStartup(); }

// A slice or ring of 0 or less would stall every upload: such a quality level gets the defaults.
void SetAsyncUploadSettings(int32_t timeSlice, int32_t bufferSize)
{
    s_Device.asyncUploadTimeSlice = timeSlice > 0 ? timeSlice : kDefaultAsyncUploadTimeSlice;
    s_Device.asyncUploadBufferSize = bufferSize > 0 ? bufferSize : kDefaultAsyncUploadBufferSize;
}

// Display 0 renders into the main surface; another display into the engine buffers of its own surface,
// or nowhere (framebuffer 0) while it has none.
void SetCurrentDisplay(int32_t index)
{
    s_Device.currentDisplay = index;
    RenderSurfaceBase* color = s_Device.mainColor;
    RenderSurfaceBase* depth = s_Device.mainDepth;
    if (index != 0)
    {
        color = depth = nullptr;
        if (const EngineDisplayEntry* entry = EngineActivateDisplay(index))
            ShellDisplayEngineBuffers(entry->display, &color, &depth);
    }
    s_Device.backColor = color;
    s_Device.backDepth = depth;
    s_Device.activeColor = s_Device.activeDepth = nullptr;
    if (s_Device.insideFrame)
        BindActiveTarget();
}

void FlushIfRequested()
{
    if (!s_Device.flushRequested)
        return;
    s_Device.flushRequested = false;
    if (!host::EAGLContext::CurrentContext())
        return;
    glFlush();
    glFinish();
    ++s_Device.stats.flushes;
}
// The OpenGL ES platform's end of frame: the shell presents.
void PresentFrame(int32_t)
{
    ++s_Device.frames;
    ++s_Device.stats.presents;
    if (s_Device.statsTimerStart >= 0.0)
        s_Device.stats.frameTime = GetTimeSinceStartup() - s_Device.statsTimerStart;
    ShellPresentFrame(&s_Device.stats);
}

// The device's GL table; null before the device exists (the shell asks its questions through a table of
// its own then).
GLApi* s_Api = nullptr;

void* CurrentShellContext() { return host::EAGLContext::CurrentContext().get(); }

// Framebuffer bindings take effect at once on this device, so the plug-in already draws into the
// engine's current target; the device's bracket reports GL errors left behind by either side.
void BeforeNativePluginEvent()
{
    if (s_Device.device && host::EAGLContext::CurrentContext())
        s_Device.device->BeforePluginEvent();
}

void AfterNativePluginEvent()
{
    if (s_Device.device && host::EAGLContext::CurrentContext())
        s_Device.device->AfterPluginEvent();
}

const NativePluginDeviceHooks kPluginHooks = {&BeforeNativePluginEvent, &AfterNativePluginEvent};
} // namespace


namespace
{
// The stop-gap OpenGL ES device behind the device interface. What it does not do yet answers neutral.
// The OpenGL ES device with the shell's side: the current display's surfaces as the back buffer, the
// framebuffer registry of the shell's GL objects, the frame bracket and presenting through the shell.
class ShellGfxDeviceGLES : public GfxDeviceGLES
{
public:
    explicit ShellGfxDeviceGLES(int32_t renderer) : GfxDeviceGLES(renderer) {}
    bool Init()
    {
        SetGLCurrentContextQuery(&CurrentShellContext);
        SetGLESDeviceGenerationQuery(&GetDeviceGeneration);
        if (!GfxDeviceGLES::Init())
            return false;
        s_Api = &m_Api;
        return true;
    }
    // The shell's records stay the shell's; the plug-ins hear of the shutdown while the device still exists.
    ~ShellGfxDeviceGLES() override
    {
        ReleaseBaseResources();
        NativePluginDeviceEvent(nullptr, s_Device.rendererType, kNativePluginDeviceShutdown);
        SetNativePluginDeviceHooks(nullptr);
        s_Api = nullptr;
        s_Device.created = false;
        s_Device.insideFrame = false;
        s_Device.device = nullptr;
        s_Device.backColor = s_Device.backDepth = s_Device.activeColor = s_Device.activeDepth = nullptr;
        s_Device.mainColor = s_Device.mainDepth = nullptr;
        memset(s_Device.framebuffers, 0, sizeof(s_Device.framebuffers));
    }

    // The reset binds the default framebuffer: inside a frame the active target comes back.
    void InvalidateState() override
    {
        GfxDeviceGLES::InvalidateState();
        ::InvalidateState();
        if (s_Device.insideFrame)
            BindActiveTarget();
    }
    void AfterPluginEvent() override
    {
        GfxDeviceGLES::AfterPluginEvent();
        ++s_Device.stats.pluginEvents;
    }
    void Clear(uint32_t clearFlags, const ColorRGBA& color, float depth, int32_t stencil) override
    {
        if (!IsValidState())
            return;
        GfxDeviceGLES::Clear(clearFlags, color, depth, stencil);
        ++s_Device.stats.clears;
    }
    void SetViewport(const RectInt& rect) override
    {
        if (IsValidState())
            GfxDeviceGLES::SetViewport(rect);
    }

    void ResolveColorSurface(RenderSurfaceHandle, RenderSurfaceHandle) override {}
    void DiscardContents(RenderSurfaceHandle&) override {}
    RenderSurfaceHandle GetActiveRenderColorSurface(int32_t index) override
    {
        return index == 0 ? (s_Device.activeColor ? s_Device.activeColor : s_Device.backColor) : nullptr;
    }
    RenderSurfaceHandle GetActiveRenderDepthSurface() override { return s_Device.activeColor ? s_Device.activeDepth : s_Device.backDepth; }
    int32_t GetActiveRenderTargetCount() override { return 1; }
    // The back buffer is the current display's pair of shell records, not a copy: framebuffers are
    // registered by record.
    RenderSurfaceHandle GetBackBufferColorSurface() override { return s_Device.backColor; }
    RenderSurfaceHandle GetBackBufferDepthSurface() override { return s_Device.backDepth; }
    int32_t GetRenderSurfaceRecordSize(bool) override { return static_cast<int32_t>(sizeof(RenderSurfaceGLES)); }
    bool CreateColorSurface(RenderSurfaceBase*, int32_t) override { return false; }
    bool CreateDepthSurface(RenderSurfaceBase*, int32_t) override { return false; }
    void DestroyRenderSurfacePlatform(RenderSurfaceBase*) override {}
    void GetTargetSize(int32_t& width, int32_t& height) override
    {
        const RenderSurfaceBase* color = GetActiveRenderColorSurface(0);
        width = color ? color->width : 0;
        height = color ? color->height : 0;
    }

    bool IsReadyForFrame() override { return true; }
    void BeginFrame() override
    {
        m_State.insideFrame = 1;
        MarkStateChanged();
        s_Device.insideFrame = true;
        s_Device.activeColor = s_Device.activeDepth = nullptr;
        BindActiveTarget();
    }
    void EndFrame() override
    {
        FlushIfRequested();
        m_State.insideFrame = 0;
        s_Device.insideFrame = false;
    }
    void PresentFrame() override { ::PresentFrame(-1); }
    bool IsValidState() override { return ::IsValidState(); }
    bool HandleInvalidState() override { return ::HandleInvalidState(); }
    void FinishRendering() override
    {
        FlushIfRequested();
        GfxDeviceFinish();
    }
    void GrabIntoRenderTexture(RenderSurfaceHandle, RenderSurfaceHandle, int32_t, int32_t, int32_t, int32_t) override {}

    void ResetFrameStats() override
    {
        GfxDeviceGLES::ResetFrameStats();
        ::ResetFrameStats();
    }
    void BeginFrameStats() override
    {
        GfxDeviceGLES::BeginFrameStats();
        StartFrameStatsTimer();
    }
    void SetStereoTarget(int32_t eye) override { s_Device.stereoEye = eye; }
    void SetActiveDisplay(int32_t displayIndex) override { SetCurrentDisplay(displayIndex); }
    void ProcessAsyncResourceUploads(int32_t timeSliceMs, int32_t bufferSizeMB, uint32_t) override { SetAsyncUploadSettings(timeSliceMs, bufferSizeMB); }
    DynamicVBO* CreateDynamicVBO() override { return nullptr; }

    void SetRenderTargetsImpl(const RenderTargetSetup& setup) override
    {
        RenderSurfaceBase* color = setup.colorCount > 0 ? setup.color[0] : nullptr;
        // The current display's back buffer is kept as "no target", so a display switch retargets it.
        if (color == s_Device.backColor)
            color = nullptr;
        s_Device.activeColor = color;
        s_Device.activeDepth = color ? setup.depth : nullptr;
        if (s_Device.insideFrame)
            BindActiveTarget();
    }
};

void DispatchPluginDeviceEvent(GfxDevice& device, int32_t eventType)
{
    // GL plug-ins draw with the current context; there is no device object to hand them.
    device.BeforePluginEvent();
    NativePluginDeviceEvent(nullptr, device.GetRenderer(), eventType);
    device.AfterPluginEvent();
}
} // namespace

GfxDevice* CreateGfxDeviceGLES(int32_t renderer)
{
    if (renderer != kRendererOpenGLES2 && renderer != kRendererOpenGLES3)
        return nullptr;
    // The main display's surface record and context, made current here.
    ShellInitMainDisplayRendering();
    if (!host::EAGLContext::CurrentContext())
    {
        ErrorString("The graphics device has no OpenGL ES context to render with.");
        return nullptr;
    }
    const uint32_t nextTextureID = s_Device.nextTextureID;
    const int32_t liveBuffers = s_Device.liveBuffers;
    RenderSurfaceBase* mainColor = s_Device.mainColor;
    RenderSurfaceBase* mainDepth = s_Device.mainDepth;
    FramebufferEntry framebuffers[kMaxFramebuffers];
    memcpy(framebuffers, s_Device.framebuffers, sizeof(framebuffers));
    // A new device starts from the defaults; what the shell registered before it (surfaces, framebuffers)
    // and the handle counters carry over.
    s_Device = MakeDeviceState();
    memcpy(s_Device.framebuffers, framebuffers, sizeof(framebuffers));
    s_Device.nextTextureID = nextTextureID;
    s_Device.liveBuffers = liveBuffers;
    s_Device.mainColor = s_Device.backColor = mainColor;
    s_Device.mainDepth = s_Device.backDepth = mainDepth;
    s_Device.created = true;
    s_Device.rendererType = renderer;
    ShellGfxDeviceGLES* device = OrvixNew<ShellGfxDeviceGLES>(kMemGfxDevice, renderer);
    if (!device->Init())
    {
        s_Device.created = false;
        OrvixDelete(device, kMemGfxDevice);
        return nullptr;
    }
    s_Device.device = device;
    SetNativePluginDeviceHooks(&kPluginHooks);
    NativePluginDeviceEvent(nullptr, renderer, kNativePluginDeviceInitialize);
    return device;
}

void RegisterGfxDeviceGLES()
{
    SetRealGfxDeviceFactory(&CreateGfxDeviceGLES);
    SetGfxPluginDeviceEventDispatcher(&DispatchPluginDeviceEvent);
}

void GfxDeviceIssuePluginEvent(int32_t eventID) { NativePluginRenderEvent(eventID); }

void GfxDeviceSetClearColor(float r, float g, float b, float a) { SetGfxDisplayClearColor(ColorRGBA(r, g, b, a)); }

uint64_t GfxDeviceFrameCount() { return s_Device.frames; }
const GfxDeviceFrameStats& GfxDeviceGetFrameStats() { return s_Device.stats; }
void GfxDeviceRequestFlush() { s_Device.flushRequested = true; }
int32_t GfxDeviceCurrentDisplay() { return s_Device.currentDisplay; }
int32_t GfxDeviceStereoEye() { return s_Device.stereoEye; }
void GfxDeviceAsyncUploadSettings(int32_t* timeSlice, int32_t* bufferSize)
{
    *timeSlice = s_Device.asyncUploadTimeSlice;
    *bufferSize = s_Device.asyncUploadBufferSize;
}
RenderSurfaceBase* GfxDeviceActiveColor() { return s_Device.activeColor; }

void GfxDeviceFinish()
{
    if (s_Device.created && host::EAGLContext::CurrentContext())
        glFinish();
}

void GfxDeviceGLESBindFramebuffer(int32_t target, uint32_t framebuffer)
{
    if (s_Api)
        s_Api->BindFramebuffer(target == 0 ? 0 : 1, framebuffer);
    else
        glBindFramebuffer(target == 0 ? GL_DRAW_FRAMEBUFFER : GL_READ_FRAMEBUFFER, framebuffer);
    (target == 0 ? s_Device.boundDraw : s_Device.boundRead) = framebuffer;
}

// Another context became current: its bindings are its own, so the cached ones are stale.
void GfxDeviceGLESContextChanged(void*)
{
    if (s_Api)
        s_Api->InvalidateCache();
    s_Device.boundDraw = s_Device.boundRead = ~0u;
}

bool GfxDeviceGLESHasExtension(const char* name)
{
    if (!name || !host::EAGLContext::CurrentContext())
        return false;
    if (s_Api)
        return HasGLExtension(*s_Api, name);
    // Before the device: a table of just the queries, at the OpenGL ES 3 level the shell creates.
    static const GLApi s_Queries = [] {
        GLApi api;
        api.gl.glGetString = reinterpret_cast<decltype(api.gl.glGetString)>(GetGLProcAddress("glGetString"));
        api.gl.glGetStringi = reinterpret_cast<decltype(api.gl.glGetStringi)>(GetGLProcAddress("glGetStringi"));
        api.gl.glGetIntegerv = reinterpret_cast<decltype(api.gl.glGetIntegerv)>(GetGLProcAddress("glGetIntegerv"));
        api.SetLevel(host::EAGLContext::CurrentContext()->API() == host::kEAGLRenderingAPIOpenGLES3 ? kGLES30 : kGLES20);
        return api;
    }();
    return HasGLExtension(s_Queries, name);
}

void GfxDeviceRegisterFramebuffer(RenderSurfaceBase* color, RenderSurfaceBase* depth, uint32_t framebuffer)
{
    FramebufferEntry* free = nullptr;
    for (FramebufferEntry& e : s_Device.framebuffers)
    {
        if (e.color == color && e.depth == depth)
        {
            e.framebuffer = framebuffer;
            return;
        }
        if (!free && !e.color && !e.depth)
            free = &e;
    }
    if (!free)
    {
        ErrorString("Too many framebuffers registered with the graphics device.");
        return;
    }
    *free = {color, depth, framebuffer};
}

uint32_t GfxDeviceFramebufferFor(const RenderSurfaceBase* color, const RenderSurfaceBase* depth)
{
    for (const FramebufferEntry& e : s_Device.framebuffers)
        if (e.color == color && (e.depth == depth || depth == nullptr))
            return e.framebuffer;
    return 0;
}

void GfxDeviceSetBackBuffer(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    s_Device.mainColor = color;
    s_Device.mainDepth = depth;
    if (s_Device.currentDisplay == 0)
    {
        s_Device.backColor = color;
        s_Device.backDepth = depth;
    }
}

void GfxDeviceSetActiveRenderTarget(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    s_Device.activeColor = color;
    s_Device.activeDepth = depth;
    GfxDeviceGLESBindFramebuffer(0, GfxDeviceFramebufferFor(color, depth));
    if (color)
        glViewport(0, 0, color->width, color->height);
}

RenderSurfaceBase* GfxDeviceBackBufferColor() { return s_Device.backColor; }

static RenderSurfaceGLES* MakeOrReuse(RenderSurfaceBase* existing)
{
    if (existing)
        return static_cast<RenderSurfaceGLES*>(existing);
    ++s_Device.liveBuffers;
    RenderSurfaceGLES* surface = OrvixNew<RenderSurfaceGLES>(kMemGfxDevice);
    *surface = RenderSurfaceGLES();
    return surface;
}

RenderSurfaceBase* CreateRenderBufferGLES(RenderSurfaceBase* existing, bool color, uint32_t texture, uint32_t renderbuffer, uint32_t format, const RenderSurfaceDesc& desc)
{
    RenderSurfaceGLES* s = MakeOrReuse(existing);
    if (s->textureID == 0)
        s->textureID = s_Device.nextTextureID++;
    s->width = desc.width;
    s->height = desc.height;
    s->depth = desc.depth;
    s->samples = desc.samples;
    s->flags = desc.flags;
    s->colorSurface = color;
    s->placeholder = false;
    s->glTexture = texture;
    s->glRenderbuffer = renderbuffer;
    s->glFormat = format;
    return s;
}

RenderSurfaceBase* CreatePlaceholderRenderBuffer(RenderSurfaceBase* existing, bool color, const RenderSurfaceDesc& desc)
{
    RenderSurfaceGLES* s = MakeOrReuse(existing);
    s->width = desc.width;
    s->height = desc.height;
    s->depth = 1;
    s->samples = 1;
    s->flags = desc.flags;
    s->colorSurface = color;
    s->placeholder = true;
    s->glTexture = s->glRenderbuffer = 0;
    s->glFormat = 0;
    return s;
}

void DestroyRenderBuffer(RenderSurfaceBase* surface)
{
    if (!surface)
        return;
    for (FramebufferEntry& e : s_Device.framebuffers)
        if (e.color == surface || e.depth == surface)
            e = FramebufferEntry();
    if (s_Device.backColor == surface)
        s_Device.backColor = nullptr;
    if (s_Device.backDepth == surface)
        s_Device.backDepth = nullptr;
    if (s_Device.mainColor == surface)
        s_Device.mainColor = nullptr;
    if (s_Device.mainDepth == surface)
        s_Device.mainDepth = nullptr;
    if (s_Device.activeColor == surface)
        s_Device.activeColor = nullptr;
    if (s_Device.activeDepth == surface)
        s_Device.activeDepth = nullptr;
    --s_Device.liveBuffers;
    OrvixDelete(static_cast<RenderSurfaceGLES*>(surface), kMemGfxDevice);
}

int32_t GetRenderBufferCount() { return s_Device.liveBuffers; }

void BlitToSystemBuffers(RenderSurfaceBase* source, RenderSurfaceBase* systemColor, RenderSurfaceBase* systemDepth)
{
    if (!source || !systemColor)
        return;
    const uint32_t from = GfxDeviceFramebufferFor(source, nullptr);
    const uint32_t to = GfxDeviceFramebufferFor(systemColor, systemDepth);
    GfxDeviceGLESBindFramebuffer(1, from);
    GfxDeviceGLESBindFramebuffer(0, to);
    glBlitFramebuffer(0, 0, source->width, source->height, 0, 0, systemColor->width, systemColor->height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
}
