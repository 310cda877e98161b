#pragma once
// The OpenGL ES device of renderers 8 and 11 with the shell's side: the current display's surfaces as the
// back buffer, the shell's GL objects wrapped as the device's render surfaces (their textures registered
// under texture ids, their framebuffers in the device's framebuffer cache), the frame bracket, presenting
// through the shell and native plug-in brackets. Main thread only (OpenGL ES runs direct).
#include <cstdint>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

struct RenderSurfaceDesc
{
    int32_t width;
    int32_t height;
    int32_t depth;
    int32_t samples;
    uint32_t flags;
};

// The factory of the device layer for renderers 8 and 11: null for any other renderer or when no context
// is current. The shell is told once the device is installed.
GfxDevice* CreateGfxDeviceGLES(int32_t renderer);
// Installs the factory and the plug-in dispatcher with the device layer.
void RegisterGfxDeviceGLES();

// Runs the native plug-ins' rendering event with the identifier, each inside the device's plug-in bracket
// (GL errors reported before and after, cached state forgotten after).
void GfxDeviceIssuePluginEvent(int32_t eventID);

// The colour a display no camera draws into is cleared to (RGBA, 0..1).
void GfxDeviceSetClearColor(float r, float g, float b, float a);
// Frames presented since the device was created.
uint64_t GfxDeviceFrameCount();

// What one presented frame cost; reset by the frame, handed to the shell with each present.
struct GfxDeviceFrameStats
{
    uint32_t clears;
    uint32_t presents;
    uint32_t pluginEvents;
    uint32_t flushes;
    double frameTime; // seconds from the stats timer's (re)start to the present; 0 before the timer was started
    GfxDeviceStats device; // the device's own statistics (draws, batches, passes, ...) as they stood at the present
};
const GfxDeviceFrameStats& GfxDeviceGetFrameStats();

// Asks for the queued GL work to be flushed and waited for at the device's next end of frame.
void GfxDeviceRequestFlush();

// State the frame sets and the renderers read.
int32_t GfxDeviceStereoEye();
// The render target frames draw into when not the back buffer (null: back buffer).
RenderSurfaceBase* GfxDeviceActiveColor();

// Waits until the GPU finished all submitted work.
void GfxDeviceFinish();

// Framebuffer bookkeeping of the OpenGL ES layer.
void GfxDeviceGLESBindFramebuffer(int32_t target, uint32_t framebuffer);
void GfxDeviceGLESContextChanged(void* context);
bool GfxDeviceGLESHasExtension(const char* name);
void GfxDeviceRegisterFramebuffer(RenderSurfaceBase* color, RenderSurfaceBase* depth, uint32_t framebuffer);
// Drops what was registered for the pair (the surfaces are about to go); 0 when nothing is.
void GfxDeviceForgetFramebuffer(const RenderSurfaceBase* color, const RenderSurfaceBase* depth);
uint32_t GfxDeviceRegisteredFramebuffer(const RenderSurfaceBase* color, const RenderSurfaceBase* depth);
// The pair frames render into.
void GfxDeviceSetBackBuffer(RenderSurfaceBase* color, RenderSurfaceBase* depth);
void GfxDeviceSetActiveRenderTarget(RenderSurfaceBase* color, RenderSurfaceBase* depth);
RenderSurfaceBase* GfxDeviceBackBufferColor();

// Engine surfaces over the shell's GL objects (texture or renderbuffer, GL internal format); existing ones
// are updated in place. Made before the device, they are handed to it when it is created.
RenderSurfaceBase* CreateRenderBufferGLES(RenderSurfaceBase* existing, bool color, uint32_t texture, uint32_t renderbuffer, uint32_t format, const RenderSurfaceDesc& desc);
RenderSurfaceBase* CreatePlaceholderRenderBuffer(RenderSurfaceBase* existing, bool color, const RenderSurfaceDesc& desc);
void DestroyRenderBuffer(RenderSurfaceBase* surface);
// Live handles (leak checks in tests).
int32_t GetRenderBufferCount();

// Draws the source colour (a texture surface) over the system buffers with the present blit program (the
// pair must be registered).
void BlitToSystemBuffers(RenderSurfaceBase* source, RenderSurfaceBase* systemColor, RenderSurfaceBase* systemDepth);

// The present hook asks the engine's optional present interface for a copy of the presented frame. This
// player registers no such interface: nothing ever wants a frame.
bool PresentHookWantsFrame();
void PresentHookFrameDone();
