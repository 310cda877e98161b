#pragma once
// The Metal rendering surfaces of the displays: the layer's drawables, an optional off-screen target
// (another size than the screen), the depth and stencil textures, and the engine's surfaces over them;
// the frame bracket that gives the back buffer a placeholder until its drawable is taken, and presenting.
#include "Classes/Orvix/DisplaySurface.h"
#include "Host/Metal/Metal.h"

namespace host
{
class MetalViewLayer;
}

struct OrvixDisplaySurfaceMTL : OrvixDisplaySurfaceBase
{
    host::MetalViewLayer* layer; // the view's layer; the view keeps it
    host::MTLDevice* device;     // the shell's device, retained
    // Two queues made with the record: the graphics device renders the main display through the first and
    // is handed the second; the shell submits to neither.
    host::MTLCommandQueue* commandQueue;
    host::MTLCommandQueue* drawableCommandQueue;
    host::MTLDrawable* drawable; // taken for this frame by the first pass on a buffer pointing back here
    // The frame renders into one of these until it takes the drawable; entry frameIndex mod 3.
    host::MTLTexture* proxyTextures[3];
    int32_t reserved0;
    int32_t frameIndex;
    // Reset whenever the proxies are rebuilt; the graphics device's to use.
    int32_t proxySwapState;
    int32_t proxySlotState[3];
    host::MTLTexture* drawableTexture; // this frame's colour texture (a proxy or the drawable's); none between frames
    host::MTLTexture* targetColorRT;   // the off-screen target, when there is one
    host::MTLTexture* targetAAColorRT; // the multisampled colour texture, with multisampling
    host::MTLTexture* depthTexture;
    host::MTLTexture* stencilTexture;
    uint32_t colorFormat;
    uint32_t reserved1;
    int32_t framebufferOnly;
};

// The shell's Metal device (null when the platform has none).
host::MTLDevice* ShellMetalDevice();
// The main display's two queues (null until its Metal surface exists); the second serves a VR device that
// presents through its own queue.
host::MTLCommandQueue* ShellMainSurfaceCommandQueue();
host::MTLCommandQueue* ShellMainSurfaceDrawableCommandQueue();
void InitRenderingMTL();
// The device's own answer when it has one, else true exactly for 1 and 4 samples.
bool DeviceSupportsSampleCount(host::MTLDevice* device, uint32_t count);
// The layer's pixel format: BGRA8 (sRGB or not), or the extended-range BGR10 formats with wide colour.
uint32_t SurfaceColorFormatMTL(bool wideColor, bool srgb);

void CreateSystemSurfaceMTL(OrvixDisplaySurfaceMTL* surface);
void DestroySystemSurfaceMTL(OrvixDisplaySurfaceMTL* surface);
// Whether a frame has started since the system surface was last built (a proxy or drawable is in place).
bool HasFrameTextureMTL(const OrvixDisplaySurfaceMTL* surface);
void CreateTargetSurfaceMTL(OrvixDisplaySurfaceMTL* surface);
void DestroyTargetSurfaceMTL(OrvixDisplaySurfaceMTL* surface);
void CreateDepthSurfaceMTL(OrvixDisplaySurfaceMTL* surface);
void DestroyDepthSurfaceMTL(OrvixDisplaySurfaceMTL* surface);
void CreateEngineBuffersMTL(OrvixDisplaySurfaceMTL* surface);
void DestroyEngineBuffersMTL(OrvixDisplaySurfaceMTL* surface);
void StartFrameRenderingMTL(OrvixDisplaySurfaceMTL* surface);
void EndFrameRenderingMTL(OrvixDisplaySurfaceMTL* surface);
// The layer's next drawable for a buffer that points back to the surface; its texture (null when the layer
// has none: the frame goes on in the proxy). On the graphics device's thread.
host::MTLTexture* AcquireDrawableMTL(OrvixDisplaySurfaceMTL* surface);
void PreparePresentMTL(OrvixDisplaySurfaceMTL* surface);
void PresentMTL(OrvixDisplaySurfaceMTL* surface);
// Lets go of everything the record still holds, as the display is destroyed.
void ReleaseSurfaceMTL(OrvixDisplaySurfaceMTL* surface);

// Engine surfaces over the shell's textures: a plain colour or depth buffer, a multisampled colour buffer
// with its resolve texture, a depth buffer with its stencil texture.
RenderSurfaceBase* CreateRenderBufferMTL(RenderSurfaceBase* existing, bool color, host::MTLTexture* texture, int32_t width, int32_t height);
RenderSurfaceBase* CreateColorBufferWithResolveMTL(RenderSurfaceBase* existing, host::MTLTexture* texture, host::MTLTexture* resolve, int32_t width,
    int32_t height, int32_t samples);
RenderSurfaceBase* CreateDepthBufferWithStencilMTL(RenderSurfaceBase* existing, host::MTLTexture* depth, host::MTLTexture* stencil, int32_t width,
    int32_t height, int32_t samples);
void DestroyRenderBufferMTL(RenderSurfaceBase*& surface);
