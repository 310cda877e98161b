#include "Runtime/Platform/Services/GfxDeviceGLES.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Host/GL/GL.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDevicePlugins.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/ContextGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/SurfacesGLES.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"
#include "Runtime/Platform/Services/EngineSystemFacts.h"
#include "Runtime/Platform/Services/DeviceIdentity.h"
#include "Runtime/Objects/Player/PluginEvents.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Platform/Services/GLESPlatform.h"
#include "Runtime/Platform/Services/ScreenManager.h"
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

// A surface over the shell's GL objects; the GL texture waits here until a device gives it a texture id,
// and what the shell asked for until a device wraps it by its own limits.
struct ShellRenderBuffer : RenderSurfaceGLES
{
    GLuint glTexture;
    GLenum internalFormat;
    ShellSurfaceDesc asked;
};

// What the shell registered: its framebuffers, handed to each device's framebuffer cache.
struct DeviceState
{
    bool created;
    bool insideFrame;
    uint64_t frames;
    FramebufferEntry framebuffers[kMaxFramebuffers];
    // The main display's engine buffers: the frame renders that display alone.
    RenderSurfaceBase* backColor;
    RenderSurfaceBase* backDepth;
    uint32_t boundDraw;
    uint32_t boundRead;
    int32_t liveBuffers;
    int32_t rendererType;
    int32_t stereoEye;
    bool flushRequested;
    double statsTimerStart; // < 0: the shell has not started the timer yet
    GfxDeviceFrameStats stats;
    GfxDevice* device;
};

DeviceState MakeDeviceState()
{
    DeviceState s = {};
    s.statsTimerStart = -1.0;
    return s;
}

DeviceState s_Device = MakeDeviceState();
// Every live shell surface, so a device created later still learns of them.
std::vector<ShellRenderBuffer*> s_ShellBuffers;

// Renderer types the plug-in interface reports for the OpenGL ES levels.
constexpr int32_t kRendererOpenGLES2 = 8;
constexpr int32_t kRendererOpenGLES3 = 11;
constexpr int32_t kRendererOpenGLCore = 17;

// Something else may have drawn with the context: the bindings the device remembers are stale.
void InvalidateState() { s_Device.boundDraw = s_Device.boundRead = ~0u; }

// Without a current context no GL call reaches anything. The device still answers valid: the context is
// never lost here, and an invalid answer would make the player drop every GPU resource the context still holds.
bool HasUsableContext()
{
    bool lost = false;
    return s_Device.created && GLESPlatformDeviceLost(&lost) && !lost && GLESPlatformCurrentContext() != nullptr;
}

// The context can be lost to another API user; the main display's context is made current again, and
// the remembered bindings no longer describe it.
bool HandleInvalidState()
{
    if (!s_Device.created)
        return false;
    if (!GLESPlatformCurrentContext())
        GLESPlatformAcquireContext();
    InvalidateState();
    return HasUsableContext();
}

// A running timer restarts with the counters, so each present reports the time of its own frame.
void ResetFrameStats()
{
    s_Device.stats = GfxDeviceFrameStats();
    if (s_Device.statsTimerStart >= 0.0)
        s_Device.statsTimerStart = GetTimeSinceStartup();
}

void StartFrameStatsTimer() { s_Device.statsTimerStart = GetTimeSinceStartup(); }

void FlushIfRequested()
{
    if (!s_Device.flushRequested)
        return;
    s_Device.flushRequested = false;
    if (!host::EAGLContext::CurrentContext())
        return;
    host::GLCallScope scope("glFinish");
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
    GLESPlatformEndFrame(s_Device.stats);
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

// The device changes threads with the main display's context: the thread that takes it makes the context
// current, the one that gives it up leaves none current.
void HandOverShellContext(bool makeCurrent)
{
    if (makeCurrent)
        GLESPlatformAcquireContext();
    else
        GLESPlatformReleaseContext();
}
} // namespace


namespace
{
// The OpenGL ES device with the shell's side: the main display's surfaces as the back buffer, the
// shell's GL objects as surfaces, the frame bracket and presenting through the shell.
class ShellGfxDeviceGLES : public GfxDeviceGLES
{
public:
    explicit ShellGfxDeviceGLES(int32_t renderer) : GfxDeviceGLES(renderer) {}
    bool Init()
    {
        SetGLCurrentContextQuery(&CurrentShellContext);
        SetGLESDeviceGenerationQuery(&GetDeviceGeneration);
        SetGLThreadContextHook(&HandOverShellContext);
        if (!GfxDeviceGLES::Init())
            return false;
        // The device's memory, not the machine's: the probe only knows the host.
        GetGraphicsCaps().videoMemoryMB = static_cast<float>(EngineGraphicsMemoryMB());
        s_Api = &m_Api;
        s_Device.device = this;
        // What the shell registered before the device (surfaces, framebuffers) is handed to it.
        for (ShellRenderBuffer* b : s_ShellBuffers)
            AdoptShellBuffer(b);
        for (const FramebufferEntry& e : s_Device.framebuffers)
            if (e.color || e.depth)
                RegisterShellFramebuffer(const_cast<RenderSurfaceBase*>(e.color), const_cast<RenderSurfaceBase*>(e.depth), e.framebuffer);
        if (s_Device.backColor)
            ApplyBackBuffer(s_Device.backColor, s_Device.backDepth);
        SetNativePluginDeviceHooks(&kPluginHooks);
        // Last, so that listeners and plug-ins hear of a device that already draws into the shell's surfaces.
        NativePluginDeviceEvent(nullptr, GetRenderer(), kNativePluginDeviceInitialize);
        return true;
    }
    // The shell's records stay the shell's (their GL objects too). The device's objects live in the main
    // display's context, which is made current first; the plug-ins hear of the shutdown while the device
    // still holds everything it made. The present blit program is the last GL object to go.
    ~ShellGfxDeviceGLES() override
    {
        GLESPlatformAcquireContext();
        NativePluginDeviceEvent(nullptr, s_Device.rendererType, kNativePluginDeviceShutdown);
        SetNativePluginDeviceHooks(nullptr);
        SetGLThreadContextHook(nullptr);
        for (ShellRenderBuffer* b : s_ShellBuffers)
        {
            if (b->textureID)
                m_Textures.Forget(b->textureID);
            DropShellCount(b);
        }
        ReleaseGLResources();
        GLESBlitProgramRelease();
        s_Api = nullptr;
        s_Device.created = false;
        s_Device.insideFrame = false;
        s_Device.device = nullptr;
    }

    // The shell's GL texture under the surface's texture id (a new one the first time), then the surface
    // wrapped by this device's rules: samples no more than it renders, a storage count of its own.
    void AdoptShellBuffer(ShellRenderBuffer* buffer)
    {
        DropShellCount(buffer);
        const TextureID id = buffer->glTexture ? WrapGLTexture(*this, m_Textures, buffer, buffer->glTexture) : 0;
        WrapShellSurface(*this, m_Api, m_Textures, buffer, buffer->colorSurface != 0, 2, id, buffer->renderbuffer, buffer->internalFormat,
            buffer->flags, buffer->asked);
    }
    void ForgetShellBuffer(ShellRenderBuffer* buffer)
    {
        m_Contexts->NotifyOtherContexts(buffer);
        GetFramebuffers().SurfaceDestroyed(buffer);
        if (buffer->textureID)
            m_Textures.Forget(buffer->textureID);
        DropShellCount(buffer);
    }
    // The shell's GL objects stay the shell's: its count goes without the storage.
    static void DropShellCount(ShellRenderBuffer* buffer)
    {
        if (buffer->sharedCount && buffer->sharedCount->fetch_sub(1) == 1)
            OrvixDelete(buffer->sharedCount, kMemGfxDevice);
        buffer->sharedCount = nullptr;
    }
    void RegisterShellFramebuffer(RenderSurfaceBase* color, RenderSurfaceBase* depth, uint32_t framebuffer)
    {
        const RenderTargetSetup setup = MakeSingleTargetSetup(color, depth);
        GetFramebuffers().RegisterFramebuffer(setup, GLFramebufferGLES{framebuffer, m_Api.GetContext()});
    }
    // The main display's pair, or nowhere (framebuffer 0) while it has none.
    void ApplyBackBuffer(RenderSurfaceBase* color, RenderSurfaceBase* depth)
    {
        if (color)
        {
            SetBackBufferColorDepthSurface(color, depth);
            return;
        }
        FramebufferManagerGLES& framebuffers = GetFramebuffers();
        const bool wasDefault = framebuffers.GetRequestedSetup().color[0] == framebuffers.GetDefaultColor();
        m_Api.SetDefaultFramebuffer(0);
        framebuffers.SetDefaultSurfaces(GLFramebufferGLES{0, m_Api.GetContext()});
        if (wasDefault)
            framebuffers.ActivateSetup(framebuffers.GetDefaultSetup());
    }
    // The lower-resolution target drawn over the system buffers with the present blit program. The screen's
    // blit texture shows the source even when there is no program to draw with.
    void BlitToSystem(RenderSurfaceBase* source, RenderSurfaceBase* color, RenderSurfaceBase* depth)
    {
        const TextureGLES* texture = source->textureID ? m_Textures.Find(source->textureID) : nullptr;
        if (!texture || texture->name == 0 || texture->name == kGLNoName)
            return;
        ShowInLowerResBlitTexture(*source, *texture);
        BlitProgramGLES* blit = GLESBlitProgram(*this);
        if (!blit->GetProgram())
            return;
        // The blit covers the whole target: what the system buffers held is not loaded (a tile-based GPU
        // clears instead). They stay the target until the next frame starts on the back buffer.
        color->loadAction = 2;
        if (depth)
            depth->loadAction = 2;
        SetRenderTargets(MakeSingleTargetSetup(color, depth));
        FramebufferManagerGLES& framebuffers = GetFramebuffers();
        framebuffers.MarkPending();
        framebuffers.Prepare();
        m_Api.gl.glViewport(0, 0, color->width, color->height);
        blit->DrawFull(*this, source->textureID);
        // The blit set GL state behind the device's cached states.
        InvalidateState();
    }

    // The screen's blit texture names the source's GL texture, so it samples what is being shown.
    void ShowInLowerResBlitTexture(const RenderSurfaceBase& source, const TextureGLES& texture)
    {
        ScreenManager* screen = GetScreenManagerPtr();
        const LowerResBlitTextureHooks* hooks = GetLowerResBlitTextureHooks();
        Object* blit = screen && hooks ? screen->GetLowerResBlitTexture() : nullptr;
        if (!blit)
            return;
        const TextureID id = hooks->textureID(blit);
        if (id != 0 && id != source.textureID)
            m_Textures.Register(id, texture);
        hooks->setDataSize(blit, source.width, source.height, false);
    }

    void InvalidateState() override
    {
        GfxDeviceGLES::InvalidateState();
        ::InvalidateState();
    }
    void AfterPluginEvent() override
    {
        GfxDeviceGLES::AfterPluginEvent();
        ++s_Device.stats.pluginEvents;
    }
    void Clear(uint32_t clearFlags, const ColorRGBA& color, float depth, int32_t stencil) override
    {
        if (!HasUsableContext())
            return;
        GfxDeviceGLES::Clear(clearFlags, color, depth, stencil);
        ++s_Device.stats.clears;
    }
    void SetViewport(const RectInt& rect) override
    {
        if (HasUsableContext())
            GfxDeviceGLES::SetViewport(rect);
    }

    bool IsReadyForFrame() override { return true; }
    void BeginFrame() override
    {
        GfxDeviceGLES::BeginFrame();
        s_Device.insideFrame = true;
    }
    void EndFrame() override
    {
        FlushIfRequested();
        GfxDeviceGLES::EndFrame();
        s_Device.insideFrame = false;
    }
    void PresentFrame() override
    {
        GfxDeviceGLES::PresentFrame();
        s_Device.stats.device = GetFrameStats();
        ::PresentFrame(-1);
    }
    bool HandleInvalidState() override { return ::HandleInvalidState() && GfxDeviceGLES::HandleInvalidState(); }
    void FinishRendering() override
    {
        FlushIfRequested();
        GfxDeviceFinish();
    }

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
    void SetStereoTarget(int32_t eye) override
    {
        GfxDeviceGLES::SetStereoTarget(eye);
        s_Device.stereoEye = eye;
    }
};

ShellGfxDeviceGLES* ShellDevice() { return static_cast<ShellGfxDeviceGLES*>(s_Device.device); }

void DispatchPluginDeviceEvent(GfxDevice& device, int32_t eventType)
{
    // GL plug-ins draw with the current context; there is no device object to hand them.
    NativePluginDeviceEventBracketed(
        nullptr, device.GetRenderer(), eventType, [](void* d) { static_cast<GfxDevice*>(d)->BeforePluginEvent(); },
        [](void* d) { static_cast<GfxDevice*>(d)->AfterPluginEvent(); }, &device);
}
void ApplyBackBuffer()
{
    if (ShellGfxDeviceGLES* device = ShellDevice())
        device->ApplyBackBuffer(s_Device.backColor, s_Device.backDepth);
}
} // namespace

GfxDevice* CreateGfxDeviceGLES(int32_t renderer)
{
    if (renderer != kRendererOpenGLES2 && renderer != kRendererOpenGLES3 && renderer != kRendererOpenGLCore)
        return nullptr;
    // The main display's surface record and context, made current here.
    GLESPlatformInit();
    if (!GLESPlatformCurrentContext())
    {
        ErrorString("The graphics device has no OpenGL ES context to render with.");
        return nullptr;
    }
    const int32_t liveBuffers = s_Device.liveBuffers;
    RenderSurfaceBase* mainColor = s_Device.backColor ? s_Device.backColor : ShellMainSurfaceColorBuffer();
    RenderSurfaceBase* mainDepth = s_Device.backColor ? s_Device.backDepth : ShellMainSurfaceDepthBuffer();
    FramebufferEntry framebuffers[kMaxFramebuffers];
    memcpy(framebuffers, s_Device.framebuffers, sizeof(framebuffers));
    // A new device starts from the defaults; what the shell registered before it (surfaces, framebuffers)
    // carries over and is handed to it.
    s_Device = MakeDeviceState();
    memcpy(s_Device.framebuffers, framebuffers, sizeof(framebuffers));
    s_Device.liveBuffers = liveBuffers;
    s_Device.backColor = mainColor;
    s_Device.backDepth = mainDepth;
    s_Device.created = true;
    s_Device.rendererType = renderer;
    ShellGfxDeviceGLES* device = OrvixNew<ShellGfxDeviceGLES>(kMemGfxDevice, renderer);
    if (!device->Init())
    {
        s_Device.created = false;
        OrvixDelete(device, kMemGfxDevice);
        return nullptr;
    }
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
int32_t GfxDeviceStereoEye() { return s_Device.stereoEye; }

RenderSurfaceBase* GfxDeviceActiveColor()
{
    ShellGfxDeviceGLES* device = ShellDevice();
    if (!device)
        return nullptr;
    RenderSurfaceBase* color = device->GetActiveRenderColorSurface(0);
    return color == device->GetBackBufferColorSurface() ? nullptr : color;
}

void GfxDeviceFinish()
{
    if (s_Device.created && host::EAGLContext::CurrentContext())
    {
        host::GLCallScope scope("glFinish");
        glFinish();
    }
}

// The shell bound a framebuffer of its own: the device binds what it wants again before it draws.
void GfxDeviceGLESBindFramebuffer(int32_t target, uint32_t framebuffer)
{
    if (s_Api)
        s_Api->BindFramebuffer(target == 0 ? 0 : 1, framebuffer);
    else
    {
        host::GLCallScope scope("glBindFramebuffer");
        glBindFramebuffer(target == 0 ? GL_DRAW_FRAMEBUFFER : GL_READ_FRAMEBUFFER, framebuffer);
    }
    (target == 0 ? s_Device.boundDraw : s_Device.boundRead) = framebuffer;
    if (ShellGfxDeviceGLES* device = ShellDevice())
        device->GetFramebuffers().MarkPending();
}

// Another context became current: the device renders with that context's framebuffers from now on.
void GfxDeviceGLESContextChanged(void* context)
{
    s_Device.boundDraw = s_Device.boundRead = ~0u;
    if (ShellGfxDeviceGLES* device = ShellDevice())
        device->SetActiveContext(context ? context : kGLNoContext);
    else if (s_Api)
        s_Api->InvalidateCache();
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
    FramebufferEntry* entry = nullptr;
    for (FramebufferEntry& e : s_Device.framebuffers)
        if (e.color == color && e.depth == depth)
        {
            entry = &e;
            break;
        }
    if (!entry)
        for (FramebufferEntry& e : s_Device.framebuffers)
            if (!e.color && !e.depth)
            {
                entry = &e;
                break;
            }
    if (!entry)
    {
        ErrorString("Too many framebuffers registered with the graphics device.");
        return;
    }
    *entry = {color, depth, framebuffer};
    if (ShellGfxDeviceGLES* device = ShellDevice())
    {
        device->RegisterShellFramebuffer(color, depth, framebuffer);
        if (color && color == s_Device.backColor)
            ApplyBackBuffer();
    }
}

void GfxDeviceForgetFramebuffer(const RenderSurfaceBase* color, const RenderSurfaceBase* depth)
{
    for (FramebufferEntry& e : s_Device.framebuffers)
        if (e.color == color && e.depth == depth)
            e = FramebufferEntry{};
}

uint32_t GfxDeviceRegisteredFramebuffer(const RenderSurfaceBase* color, const RenderSurfaceBase* depth)
{
    for (const FramebufferEntry& e : s_Device.framebuffers)
        if (e.color == color && e.depth == depth && (color || depth))
            return e.framebuffer;
    return 0;
}

void GfxDeviceSetBackBuffer(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    s_Device.backColor = color;
    s_Device.backDepth = depth;
    ApplyBackBuffer();
}

void GfxDeviceSetActiveRenderTarget(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    ShellGfxDeviceGLES* device = ShellDevice();
    if (!device || !color)
        return;
    if (color == s_Device.backColor)
    {
        device->SetBackBufferActive();
        return;
    }
    device->SetRenderTargets(MakeSingleTargetSetup(color, depth));
}

RenderSurfaceBase* GfxDeviceBackBufferColor() { return s_Device.backColor; }

static ShellRenderBuffer* MakeOrReuse(RenderSurfaceBase* existing, bool color)
{
    if (existing)
        return static_cast<ShellRenderBuffer*>(existing);
    ++s_Device.liveBuffers;
    ShellRenderBuffer* surface = OrvixNew<ShellRenderBuffer>(kMemGfxDevice);
    memset(static_cast<void*>(surface), 0, sizeof(*surface));
    surface->colorSurface = color ? 1 : 0;
    s_ShellBuffers.push_back(surface);
    return surface;
}

RenderSurfaceBase* CreateRenderBufferGLES(RenderSurfaceBase* existing, bool color, uint32_t texture, uint32_t renderbuffer, uint32_t format, const RenderSurfaceDesc& desc)
{
    ShellRenderBuffer* s = MakeOrReuse(existing, color);
    if (ShellGfxDeviceGLES* device = ShellDevice(); device && existing)
        device->ForgetShellBuffer(s); // its framebuffers and record describe the old objects
    s->width = desc.width;
    s->height = desc.height;
    s->depth = desc.depth;
    s->samples = std::max(desc.samples, 1);
    s->flags = 0;
    s->dimension = 2;
    s->colorSurface = color ? 1 : 0;
    s->backBuffer = (desc.flags & 1) != 0;
    s->renderbuffer = texture ? 0 : renderbuffer;
    s->stencilRenderbuffer = 0;
    s->format = GLFormatFromInternalFormat(format);
    s->glTexture = texture;
    s->internalFormat = format;
    s->asked = ShellSurfaceDesc{desc.width, desc.height, desc.depth, desc.samples, s->backBuffer};
    if (!texture)
        s->textureID = 0;
    if (ShellGfxDeviceGLES* device = ShellDevice())
        device->AdoptShellBuffer(s);
    return s;
}

RenderSurfaceBase* CreatePlaceholderRenderBuffer(RenderSurfaceBase* existing, bool color, const RenderSurfaceDesc& desc)
{
    ShellRenderBuffer* s = MakeOrReuse(existing, color);
    if (ShellGfxDeviceGLES* device = ShellDevice(); device && existing)
        device->ForgetShellBuffer(s);
    s->width = desc.width;
    s->height = desc.height;
    s->depth = 1;
    s->samples = 1;
    s->flags = kSurfaceGLESPlaceholder;
    s->dimension = 2;
    s->colorSurface = color ? 1 : 0;
    s->backBuffer = (desc.flags & 1) != 0;
    s->textureID = 0;
    s->renderbuffer = s->stencilRenderbuffer = 0;
    s->format = 0;
    s->glTexture = 0;
    s->internalFormat = 0;
    s->asked = ShellSurfaceDesc{desc.width, desc.height, 1, 1, s->backBuffer};
    if (ShellGfxDeviceGLES* device = ShellDevice())
        device->AdoptShellBuffer(s);
    return s;
}

void DestroyRenderBuffer(RenderSurfaceBase* surface)
{
    if (!surface)
        return;
    ShellRenderBuffer* buffer = static_cast<ShellRenderBuffer*>(surface);
    if (ShellGfxDeviceGLES* device = ShellDevice())
        device->ForgetShellBuffer(buffer);
    for (FramebufferEntry& e : s_Device.framebuffers)
        if (e.color == surface || e.depth == surface)
            e = FramebufferEntry();
    if (s_Device.backColor == surface)
        s_Device.backColor = nullptr;
    if (s_Device.backDepth == surface)
        s_Device.backDepth = nullptr;
    s_ShellBuffers.erase(std::remove(s_ShellBuffers.begin(), s_ShellBuffers.end(), buffer), s_ShellBuffers.end());
    --s_Device.liveBuffers;
    OrvixDelete(buffer, kMemGfxDevice);
}

int32_t GetRenderBufferCount() { return s_Device.liveBuffers; }

bool PresentHookWantsFrame() { return false; }
void PresentHookFrameDone() {}

void BlitToSystemBuffers(RenderSurfaceBase* source, RenderSurfaceBase* systemColor, RenderSurfaceBase* systemDepth)
{
    ShellGfxDeviceGLES* device = ShellDevice();
    if (!device || !source || !systemColor)
        return;
    device->BlitToSystem(source, systemColor, systemDepth);
}
