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
    host::MTLDrawable* drawable; // taken by the device for this frame, presented by the shell
    host::MTLTexture* targetColor;   // the off-screen target, when there is one
    host::MTLTexture* targetAAColor; // the multisampled colour texture, with multisampling
    host::MTLTexture* depthTexture;
    host::MTLTexture* stencilTexture;
    host::MTLTexture* placeholders[3];
    int32_t placeholderIndex;
    uint32_t colorFormat;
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
void CreateTargetSurfaceMTL(OrvixDisplaySurfaceMTL* surface);
void DestroyTargetSurfaceMTL(OrvixDisplaySurfaceMTL* surface);
void CreateDepthSurfaceMTL(OrvixDisplaySurfaceMTL* surface);
void DestroyDepthSurfaceMTL(OrvixDisplaySurfaceMTL* surface);
void CreateEngineBuffersMTL(OrvixDisplaySurfaceMTL* surface);
void DestroyEngineBuffersMTL(OrvixDisplaySurfaceMTL* surface);
void StartFrameRenderingMTL(OrvixDisplaySurfaceMTL* surface);
void EndFrameRenderingMTL(OrvixDisplaySurfaceMTL* surface);
void PreparePresentMTL(OrvixDisplaySurfaceMTL* surface);
void PresentMTL(OrvixDisplaySurfaceMTL* surface);

// Engine surfaces over the shell's textures: a plain colour or depth buffer, a multisampled colour buffer
// with its resolve texture, a depth buffer with its stencil texture.
RenderSurfaceBase* CreateRenderBufferMTL(RenderSurfaceBase* existing, bool color, host::MTLTexture* texture, int32_t width, int32_t height);
RenderSurfaceBase* CreateColorBufferWithResolveMTL(RenderSurfaceBase* existing, host::MTLTexture* texture, host::MTLTexture* resolve, int32_t width,
    int32_t height, int32_t samples);
RenderSurfaceBase* CreateDepthBufferWithStencilMTL(RenderSurfaceBase* existing, host::MTLTexture* depth, host::MTLTexture* stencil, int32_t width,
    int32_t height, int32_t samples);
void DestroyRenderBufferMTL(RenderSurfaceBase*& surface);
