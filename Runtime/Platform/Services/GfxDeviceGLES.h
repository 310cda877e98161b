#pragma once
// The least OpenGL ES device the shell needs until the graphics device layer lands: it owns the engine's
// render-buffer handles, keeps the framebuffer each colour/depth pair renders into, clears the back buffer
// at the start of a frame and presents through the shell at its end. It runs on the main thread only.
#include <cstdint>

// The engine's handle of a render buffer: its description and the GL object behind it.
struct RenderSurfaceBase
{
    int32_t width;
    int32_t height;
    int32_t depth;
    int32_t samples;
    uint32_t flags;
    bool colorSurface;
    bool placeholder;      // no GPU storage
    uint32_t textureID;    // engine texture identifier, 0 for none
    uint32_t glTexture;    // GL texture name or 0
    uint32_t glRenderbuffer;
    uint32_t glFormat;
};

struct RenderSurfaceDesc
{
    int32_t width;
    int32_t height;
    int32_t depth;
    int32_t samples;
    uint32_t flags;
};

// Creates the device for the selected rendering API and, as its last step, tells the shell (ShellNotifyGfxInited).
// False when no OpenGL ES API is selected or no context is current.
bool CreateGfxDevice(uint32_t flags);
void DestroyGfxDevice();
bool IsGfxDeviceCreated();

// Runs the native plug-ins' rendering event with the identifier, each inside the device's plug-in bracket
// (GL errors reported before and after, cached state forgotten after).
void GfxDeviceIssuePluginEvent(int32_t eventID);

// The colour the back buffer is cleared to at the start of every frame (RGBA, 0..1).
void GfxDeviceSetClearColor(float r, float g, float b, float a);
// Frames begun and presented since the device was created.
uint64_t GfxDeviceFrameCount();

// What one presented frame cost; reset by the frame, handed to the shell with each present.
struct GfxDeviceFrameStats
{
    uint32_t clears;
    uint32_t presents;
    uint32_t pluginEvents;
    uint32_t flushes;
    double frameTime; // seconds from the stats timer's (re)start to the present; 0 before the timer was started
};
const GfxDeviceFrameStats& GfxDeviceGetFrameStats();

// Asks for the queued GL work to be flushed and waited for at the device's next flush point.
void GfxDeviceRequestFlush();

// Asynchronous texture upload budget (milliseconds per frame, ring size in megabytes) as the quality
// settings gave it; values of 0 or less are replaced by the defaults.
constexpr int32_t kDefaultAsyncUploadTimeSlice = 2;
constexpr int32_t kDefaultAsyncUploadBufferSize = 4;
void GfxDeviceAsyncUploadSettings(int32_t* timeSlice, int32_t* bufferSize);

// State the frame sets and the renderers read.
bool GfxDeviceInvertProjection();
int32_t GfxDeviceCurrentDisplay();
int32_t GfxDeviceStereoEye();
// The render target frames draw into when not the current display's back buffer (null: back buffer).
RenderSurfaceBase* GfxDeviceActiveColor();

// Waits until the GPU finished all submitted work.
void GfxDeviceFinish();

// Framebuffer bookkeeping of the OpenGL ES layer.
void GfxDeviceGLESBindFramebuffer(int32_t target, uint32_t framebuffer);
void GfxDeviceGLESContextChanged(void* context);
bool GfxDeviceGLESHasExtension(const char* name);
void GfxDeviceRegisterFramebuffer(RenderSurfaceBase* color, RenderSurfaceBase* depth, uint32_t framebuffer);
// The framebuffer registered for the pair (0 when none) and the pair frames render into.
uint32_t GfxDeviceFramebufferFor(const RenderSurfaceBase* color, const RenderSurfaceBase* depth);
void GfxDeviceSetBackBuffer(RenderSurfaceBase* color, RenderSurfaceBase* depth);
void GfxDeviceSetActiveRenderTarget(RenderSurfaceBase* color, RenderSurfaceBase* depth);
RenderSurfaceBase* GfxDeviceBackBufferColor();

// Engine handles over the shell's GL objects; existing handles are updated in place.
RenderSurfaceBase* CreateRenderBufferGLES(RenderSurfaceBase* existing, bool color, uint32_t texture, uint32_t renderbuffer, uint32_t format, const RenderSurfaceDesc& desc);
RenderSurfaceBase* CreatePlaceholderRenderBuffer(RenderSurfaceBase* existing, bool color, const RenderSurfaceDesc& desc);
void DestroyRenderBuffer(RenderSurfaceBase* surface);
// Live handles (leak checks in tests).
int32_t GetRenderBufferCount();

// Copies the source colour onto the system buffers (a framebuffer blit; the pair must be registered).
void BlitToSystemBuffers(RenderSurfaceBase* source, RenderSurfaceBase* systemColor, RenderSurfaceBase* systemDepth);
