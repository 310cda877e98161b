#include "Runtime/Platform/Services/GfxDeviceGLES.h"

#include <cstring>

#include "Host/GL/GL.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/Player/EngineServices.h"
#include "Runtime/Objects/Player/PluginEvents.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"

namespace
{
constexpr int32_t kMaxFramebuffers = 32;
// Nested saves of the render target (a display's GUI inside a camera's target, and so on).
constexpr int32_t kMaxSavedBindings = 8;

struct RenderTargetBinding
{
    RenderSurfaceBase* color;
    RenderSurfaceBase* depth;
};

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
    float clearColor[4];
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
    bool invertProjection;
    bool flushRequested;
    int32_t asyncUploadTimeSlice;
    int32_t asyncUploadBufferSize;
    double statsTimerStart; // < 0: the shell has not started the timer yet
    GfxDeviceFrameStats stats;
    int32_t savedBindingCount;
    RenderTargetBinding savedBindings[kMaxSavedBindings];
    GfxDeviceFrameOps ops;
};

DeviceState MakeDeviceState()
{
    DeviceState s = {};
    s.clearColor[0] = 0.19f;
    s.clearColor[1] = 0.30f;
    s.clearColor[2] = 0.47f;
    s.clearColor[3] = 1.0f;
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

void SetInvertProjection(bool invert) { s_Device.invertProjection = invert; }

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

void SetStereoEye(int32_t eye) { s_Device.stereoEye = eye; }

void* GetRenderTargetBinding()
{
    if (s_Device.savedBindingCount >= kMaxSavedBindings)
    {
        ErrorString("Render target bindings are saved too deeply; the binding is not kept.");
        return nullptr;
    }
    RenderTargetBinding& saved = s_Device.savedBindings[s_Device.savedBindingCount++];
    saved = {s_Device.activeColor, s_Device.activeDepth};
    return &saved;
}

// Restores a saved binding; saves made after it are dropped with it, so an unbalanced caller cannot
// leave the stack growing.
void SetRenderTargetBinding(void* binding)
{
    RenderTargetBinding* saved = static_cast<RenderTargetBinding*>(binding);
    const int32_t slot = saved ? static_cast<int32_t>(saved - s_Device.savedBindings) : -1;
    if (slot < 0 || slot >= s_Device.savedBindingCount)
        return;
    s_Device.savedBindingCount = slot;
    s_Device.activeColor = saved->color;
    s_Device.activeDepth = saved->color ? saved->depth : nullptr;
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
bool IsImmediatePresent() { return true; }
bool IsInsideFrame() { return s_Device.insideFrame; }

void BeginFrame()
{
    s_Device.insideFrame = true;
    s_Device.activeColor = s_Device.activeDepth = nullptr;
    BindActiveTarget();
    ++s_Device.stats.clears;
    glClearColor(s_Device.clearColor[0], s_Device.clearColor[1], s_Device.clearColor[2], s_Device.clearColor[3]);
    glClearDepthf(1.0f);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

void EndFrame() { s_Device.insideFrame = false; }

// The OpenGL ES platform's end of frame: the shell presents.
void PresentFrame(int32_t)
{
    ++s_Device.frames;
    ++s_Device.stats.presents;
    if (s_Device.statsTimerStart >= 0.0)
        s_Device.stats.frameTime = GetTimeSinceStartup() - s_Device.statsTimerStart;
    ShellPresentFrame(&s_Device.stats);
}

void SetBackBufferActive()
{
    s_Device.activeColor = s_Device.activeDepth = nullptr;
    if (s_Device.insideFrame)
        BindActiveTarget();
}

void FinishRendering() { GfxDeviceFinish(); }

const char* GLErrorText(GLenum error)
{
    switch (error)
    {
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM: enum argument out of range";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE: Numeric argument out of range";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION: Operation illegal in current state";
    case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW_KHR: OpenGL stack overflow";
    case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW_KHR: OpenGL stack underflow";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY: Not enough memory left to execute command";
    case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION: Framebuffer is not complete or incompatible with command";
    default: return "Unknown error";
    }
}

// Drains and reports the GL error queue, at most eleven entries per call: a context that keeps failing
// must not flood the log. True when no error was queued.
bool CheckGLError(const char* context, const char* file, int32_t line)
{
    if (!host::EAGLContext::CurrentContext())
        return true;
    constexpr int32_t kMaxReports = 10;
    int32_t reported = -1;
    for (;;)
    {
        const GLenum error = glGetError();
        if (error == GL_NO_ERROR)
            return reported < 0;
        const char* text = GLErrorText(error);
        if (context)
            ReportLogMessageFormat(0, file, line, kLogModeAssert, 0, "%s: %s", context, text);
        else
            ReportLogMessage(text, 0, file, line, kLogModeAssert, 0);
        if (++reported >= kMaxReports)
        {
            ConsolePrint("GLES: error count exceeds %i, stop reporting errors\n", kMaxReports);
            return false;
        }
    }
}

const char* const kPluginErrorContext = "OPENGL NATIVE PLUG-IN ERROR";
const char* const kDeviceSourceFile = "Runtime/GfxDevice/opengles/GfxDeviceGLES";

// Framebuffer bindings take effect at once on this device, so the plug-in already draws into the
// engine's current target; errors left behind by either side show up under the plug-in context.
void BeforeNativePluginEvent() { CheckGLError(kPluginErrorContext, kDeviceSourceFile, 368); }

void AfterNativePluginEvent()
{
    CheckGLError(kPluginErrorContext, kDeviceSourceFile, 373);
    InvalidateState();
    ++s_Device.stats.pluginEvents;
}

const NativePluginDeviceHooks kPluginHooks = {&BeforeNativePluginEvent, &AfterNativePluginEvent};
} // namespace

bool CreateGfxDevice(uint32_t)
{
    if (s_Device.created)
        return true;
    const int32_t api = OrvixSelectedRenderingAPI();
    if (api != apiOpenGLES2 && api != apiOpenGLES3)
    {
        ErrorString("The graphics device needs OpenGL ES 2 or 3 as the rendering API.");
        return false;
    }
    // The main display's surface record and context, made current here.
    ShellInitMainDisplayRendering();
    if (!host::EAGLContext::CurrentContext())
    {
        ErrorString("The graphics device has no OpenGL ES context to render with.");
        return false;
    }
    const float clear[4] = {s_Device.clearColor[0], s_Device.clearColor[1], s_Device.clearColor[2], s_Device.clearColor[3]};
    const uint32_t nextTextureID = s_Device.nextTextureID;
    const int32_t liveBuffers = s_Device.liveBuffers;
    RenderSurfaceBase* mainColor = s_Device.mainColor;
    RenderSurfaceBase* mainDepth = s_Device.mainDepth;
    FramebufferEntry framebuffers[kMaxFramebuffers];
    memcpy(framebuffers, s_Device.framebuffers, sizeof(framebuffers));
    // A new device starts from the defaults; what the shell registered before it (surfaces, framebuffers,
    // the clear colour) and the handle counters carry over.
    s_Device = MakeDeviceState();
    memcpy(s_Device.clearColor, clear, sizeof(clear));
    memcpy(s_Device.framebuffers, framebuffers, sizeof(framebuffers));
    s_Device.nextTextureID = nextTextureID;
    s_Device.liveBuffers = liveBuffers;
    s_Device.mainColor = s_Device.backColor = mainColor;
    s_Device.mainDepth = s_Device.backDepth = mainDepth;
    s_Device.created = true;
    GfxDeviceFrameOps& ops = s_Device.ops;
    ops = GfxDeviceFrameOps();
    ops.isValidState = &IsValidState;
    ops.handleInvalidState = &HandleInvalidState;
    ops.resetFrameStats = &ResetFrameStats;
    ops.startFrameStatsTimer = &StartFrameStatsTimer;
    ops.setInvertProjection = &SetInvertProjection;
    ops.setAsyncUploadSettings = &SetAsyncUploadSettings;
    ops.setCurrentDisplay = &SetCurrentDisplay;
    ops.setStereoEye = &SetStereoEye;
    ops.getRenderTargetBinding = &GetRenderTargetBinding;
    ops.setRenderTargetBinding = &SetRenderTargetBinding;
    ops.flushIfRequested = &FlushIfRequested;
    ops.isImmediatePresent = &IsImmediatePresent;
    ops.isInsideFrame = &IsInsideFrame;
    ops.beginFrame = &BeginFrame;
    ops.endFrame = &EndFrame;
    ops.presentFrame = &PresentFrame;
    ops.setBackBufferActive = &SetBackBufferActive;
    ops.finishRendering = &FinishRendering;
    ops.invalidateState = &InvalidateState;
    GetEngineServices().gfxDevice = &ops;
    s_Device.rendererType = api == apiOpenGLES2 ? kRendererOpenGLES2 : kRendererOpenGLES3;
    SetNativePluginDeviceHooks(&kPluginHooks);
    // GL plug-ins draw with the current context; there is no device object to hand them.
    NativePluginDeviceEvent(nullptr, s_Device.rendererType, kNativePluginDeviceInitialize);
    ShellNotifyGfxInited();
    return true;
}

void DestroyGfxDevice()
{
    if (!s_Device.created)
        return;
    NativePluginDeviceEvent(nullptr, s_Device.rendererType, kNativePluginDeviceShutdown);
    SetNativePluginDeviceHooks(nullptr);
    if (GetEngineServices().gfxDevice == &s_Device.ops)
        GetEngineServices().gfxDevice = nullptr;
    s_Device.created = false;
    s_Device.insideFrame = false;
    s_Device.backColor = s_Device.backDepth = s_Device.activeColor = s_Device.activeDepth = nullptr;
    s_Device.mainColor = s_Device.mainDepth = nullptr;
    s_Device.savedBindingCount = 0;
    memset(s_Device.framebuffers, 0, sizeof(s_Device.framebuffers));
}

bool IsGfxDeviceCreated() { return s_Device.created; }

void GfxDeviceIssuePluginEvent(int32_t eventID) { NativePluginRenderEvent(eventID); }

void GfxDeviceSetClearColor(float r, float g, float b, float a)
{
    s_Device.clearColor[0] = r;
    s_Device.clearColor[1] = g;
    s_Device.clearColor[2] = b;
    s_Device.clearColor[3] = a;
}

uint64_t GfxDeviceFrameCount() { return s_Device.frames; }
const GfxDeviceFrameStats& GfxDeviceGetFrameStats() { return s_Device.stats; }
void GfxDeviceRequestFlush() { s_Device.flushRequested = true; }
bool GfxDeviceInvertProjection() { return s_Device.invertProjection; }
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
    glBindFramebuffer(target == 0 ? GL_DRAW_FRAMEBUFFER : GL_READ_FRAMEBUFFER, framebuffer);
    (target == 0 ? s_Device.boundDraw : s_Device.boundRead) = framebuffer;
}

// Another context became current: its bindings are its own, so the cached ones are stale.
void GfxDeviceGLESContextChanged(void*)
{
    s_Device.boundDraw = s_Device.boundRead = ~0u;
}

bool GfxDeviceGLESHasExtension(const char* name)
{
    if (!name || !host::EAGLContext::CurrentContext())
        return false;
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i)
    {
        const char* extension = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (extension && strcmp(extension, name) == 0)
            return true;
    }
    const char* all = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (!all)
        return false;
    const size_t length = strlen(name);
    for (const char* p = strstr(all, name); p; p = strstr(p + 1, name))
        if ((p == all || p[-1] == ' ') && (p[length] == ' ' || p[length] == '\0'))
            return true;
    return false;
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

static RenderSurfaceBase* MakeOrReuse(RenderSurfaceBase* existing)
{
    if (existing)
        return existing;
    ++s_Device.liveBuffers;
    RenderSurfaceBase* surface = OrvixNew<RenderSurfaceBase>(kMemGfxDevice);
    *surface = RenderSurfaceBase();
    return surface;
}

RenderSurfaceBase* CreateRenderBufferGLES(RenderSurfaceBase* existing, bool color, uint32_t texture, uint32_t renderbuffer, uint32_t format, const RenderSurfaceDesc& desc)
{
    RenderSurfaceBase* s = MakeOrReuse(existing);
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
    RenderSurfaceBase* s = MakeOrReuse(existing);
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
    for (int32_t i = 0; i < s_Device.savedBindingCount; ++i)
        if (s_Device.savedBindings[i].color == surface || s_Device.savedBindings[i].depth == surface)
            s_Device.savedBindings[i] = RenderTargetBinding();
    if (s_Device.activeColor == surface)
        s_Device.activeColor = nullptr;
    if (s_Device.activeDepth == surface)
        s_Device.activeDepth = nullptr;
    --s_Device.liveBuffers;
    OrvixDelete(surface, kMemGfxDevice);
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
