#pragma once
// The rendering surface records of the displays. The head is handed to native plug-ins, so its field
// order and widths are fixed.
#include <cstdint>
#include <memory>

struct RenderSurfaceBase;

namespace host
{
class EAGLContext;
class EAGLLayer;
}

struct OrvixDisplaySurfaceBase
{
    RenderSurfaceBase* engineColorBuffer;
    RenderSurfaceBase* engineDepthBuffer;
    RenderSurfaceBase* systemColorBuffer;
    RenderSurfaceBase* systemDepthBuffer;
    void* cvTextureCache;
    void* cvTexture;
    void* cvPixelBuffer;
    uint32_t targetWidth;
    uint32_t targetHeight;
    uint32_t systemWidth;
    uint32_t systemHeight;
    int32_t msaaSamples;
    int32_t useCVTextureCache;
    int32_t srgb;
    int32_t wideColor;
    int32_t disableDepthAndStencil;
    int32_t presentHookEnabled;
    int32_t api;
};
static_assert(sizeof(OrvixDisplaySurfaceBase) == 7 * 8 + 11 * 4 + 4, "the surface head is 7 pointers and 11 32-bit fields");

// What a caller asks of a surface.
struct RenderingSurfaceParams
{
    int32_t msaaSampleCount;
    int32_t renderWidth;      // <= 0: the system width
    int32_t renderHeight;     // <= 0: the system height
    int32_t srgb;
    int32_t wideColor;
    int32_t framebufferOnly;
    int32_t disableDepthAndStencil;
    int32_t useCVTextureCache;
};

struct OrvixDisplaySurfaceGLES : OrvixDisplaySurfaceBase
{
    host::EAGLLayer* layer;   // the view's layer; the view keeps it
    std::shared_ptr<host::EAGLContext> context;
    uint32_t systemFramebuffer;
    uint32_t systemColorRenderbuffer;
    uint32_t targetFramebuffer;
    uint32_t targetColorTexture;
    uint32_t msaaFramebuffer;
    uint32_t msaaColorRenderbuffer;
    RenderSurfaceBase* resolvedColorBuffer;
    uint32_t depthRenderbuffer;
    uint32_t colorFormat;
    uint32_t depthFormat;
};

// Capabilities the surfaces are built with, set when the engine's graphics start.
struct SurfaceCapabilities
{
    bool multisampling;
    bool discard;
    bool packedDepthStencil;
};
SurfaceCapabilities& GetSurfaceCapabilities();
