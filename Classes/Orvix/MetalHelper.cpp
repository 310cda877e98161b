#include "Classes/Orvix/MetalHelper.h"

#include <cstring>

#include "Classes/Orvix/CVTextureCache.h"
#include "Classes/Orvix/DisplayManager.h"
#include "Classes/Orvix/OrvixAppController.h"
#include "Host/Media/CoreVideo.h"
#include "Host/Metal/MetalViewLayer.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/Platform/Services/GfxDeviceMetal.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"

namespace
{
void Release(host::MTLTexture*& texture)
{
    if (texture)
        texture->release();
    texture = nullptr;
}

host::MTLTexture* NewTexture(uint32_t format, uint32_t width, uint32_t height, uint32_t samples, uint32_t usage)
{
    host::MTLDevice* device = ShellMetalDevice();
    if (!device || width == 0 || height == 0)
        return nullptr;
    host::MTLTextureDescriptor d = host::MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(format, width, height, false);
    d.usage = usage;
    d.sampleCount = samples > 1 ? samples : 1;
    if (samples > 1)
        d.textureType = host::MTLTextureType2DMultisample;
    host::Strong<host::MTLTexture> t = device->newTextureWithDescriptor(d);
    if (t)
        t->retain();
    return t.get();
}

uint32_t Samples(const OrvixDisplaySurfaceMTL* s) { return s->msaaSamples >= 2 ? static_cast<uint32_t>(s->msaaSamples) : 1u; }
bool HasTarget(const OrvixDisplaySurfaceMTL* s) { return s->targetColor != nullptr; }

RenderSurfaceMetal* Engine(RenderSurfaceBase* surface) { return static_cast<RenderSurfaceMetal*>(surface); }

RenderSurfaceMetal* Reuse(RenderSurfaceBase* existing, bool color, int32_t width, int32_t height)
{
    RenderSurfaceMetal* s = Engine(existing);
    if (!s)
        return NewMetalDisplaySurface(color, width, height);
    for (host::MTLTexture** t : {&s->texture, &s->resolveTexture, &s->stencilTexture})
        Release(*t);
    s->width = width;
    s->height = height;
    s->layer = nullptr;
    s->drawableSlot = nullptr;
    s->waitsForDrawable = 0;
    return s;
}

void Retained(host::MTLTexture*& slot, host::MTLTexture* texture)
{
    if (texture)
        texture->retain();
    slot = texture;
}
} // namespace

host::MTLDevice* ShellMetalDevice() { return host::MTLCreateSystemDefaultDevice(); }

host::MTLCommandQueue* ShellMetalCommandQueue()
{
    static host::Strong<host::MTLCommandQueue> s_Queue;
    if (!s_Queue)
        if (host::MTLDevice* device = ShellMetalDevice())
            s_Queue = device->newCommandQueue();
    return s_Queue.get();
}

// The frames a VR device presents through its own queue go to this one.
host::MTLCommandQueue* ShellMetalSecondCommandQueue()
{
    static host::Strong<host::MTLCommandQueue> s_Queue;
    if (!s_Queue)
        if (host::MTLDevice* device = ShellMetalDevice())
            s_Queue = device->newCommandQueue();
    return s_Queue.get();
}

void InitRenderingMTL()
{
    static const MetalShellHooks kHooks = {&ShellMetalDevice, &ShellMetalCommandQueue, [] { DisplayManager::Instance().StartFrameRendering(); },
        [] { DisplayManager::Instance().EndFrameRendering(); }, &ShellMetalSecondCommandQueue};
    SetMetalShellHooks(&kHooks);
}

RenderSurfaceBase* CreateRenderBufferMTL(RenderSurfaceBase* existing, bool color, host::MTLTexture* texture, int32_t width, int32_t height)
{
    RenderSurfaceMetal* s = Reuse(existing, color, width, height);
    Retained(s->texture, texture);
    s->samples = 1;
    return s;
}

RenderSurfaceBase* CreateColorBufferWithResolveMTL(RenderSurfaceBase* existing, host::MTLTexture* texture, host::MTLTexture* resolve, int32_t width,
    int32_t height, int32_t samples)
{
    RenderSurfaceMetal* s = Reuse(existing, true, width, height);
    Retained(s->texture, texture);
    Retained(s->resolveTexture, resolve);
    s->samples = samples > 1 ? samples : 1;
    return s;
}

RenderSurfaceBase* CreateDepthBufferWithStencilMTL(RenderSurfaceBase* existing, host::MTLTexture* depth, host::MTLTexture* stencil, int32_t width,
    int32_t height, int32_t samples)
{
    RenderSurfaceMetal* s = Reuse(existing, false, width, height);
    Retained(s->texture, depth);
    Retained(s->stencilTexture, stencil);
    s->samples = samples > 1 ? samples : 1;
    s->depthFormat = stencil ? 2 : depth ? 1 : 0;
    return s;
}

void DestroyRenderBufferMTL(RenderSurfaceBase*& surface)
{
    DeleteMetalDisplaySurface(Engine(surface));
    surface = nullptr;
}

void CreateSystemSurfaceMTL(OrvixDisplaySurfaceMTL* s)
{
    host::CAMetalLayer* layer = s->layer ? s->layer->GetMetalLayer() : nullptr;
    if (!layer)
        return;
    s->colorFormat = s->wideColor ? host::MTLPixelFormatBGRA10_XR : s->srgb ? host::MTLPixelFormatBGRA8Unorm_sRGB : host::MTLPixelFormatBGRA8Unorm;
    layer->device = ShellMetalDevice();
    layer->pixelFormat = s->colorFormat;
    layer->framebufferOnly = s->framebufferOnly != 0;
    layer->drawableWidth = s->systemWidth;
    layer->drawableHeight = s->systemHeight;
}

void DestroySystemSurfaceMTL(OrvixDisplaySurfaceMTL* s)
{
    delete static_cast<std::shared_ptr<CVTextureCache>*>(s->cvTextureCache);
    s->cvTextureCache = nullptr;
    if (s->drawable)
        s->drawable->release();
    s->drawable = nullptr;
    for (host::MTLTexture*& t : s->placeholders)
        Release(t);
}

typedef std::shared_ptr<CVTextureCache> CacheHolder;
typedef std::shared_ptr<CVTextureCacheTexture> CacheTextureHolder;
typedef std::shared_ptr<host::CVPixelBuffer> PixelBufferHolder;

void CreateTargetSurfaceMTL(OrvixDisplaySurfaceMTL* s)
{
    DestroyTargetSurfaceMTL(s);
    // Another size than the screen's: the frame renders off screen and is blitted onto the drawable.
    if (s->targetWidth == s->systemWidth && s->targetHeight == s->systemHeight && !s->useCVTextureCache)
        return;
    if (s->useCVTextureCache)
    {
        // A target the CPU can read: its storage is a pixel buffer's memory.
        if (!s->cvTextureCache)
            s->cvTextureCache = new CacheHolder(CreateCVTextureCache());
        CacheHolder& cache = *static_cast<CacheHolder*>(s->cvTextureCache);
        PixelBufferHolder pixels;
        CacheTextureHolder texture = cache ? CreateReadableRTFromCVTextureCache(cache.get(), s->targetWidth, s->targetHeight, &pixels) : nullptr;
        if (texture)
        {
            s->cvTexture = new CacheTextureHolder(texture);
            s->cvPixelBuffer = new PixelBufferHolder(pixels);
            Retained(s->targetColor, GetMetalTextureFromCVTextureCache(texture.get()));
            return;
        }
    }
    // Without a cache, an ordinary texture.
    s->targetColor = NewTexture(s->colorFormat, s->targetWidth, s->targetHeight, 1, host::MTLTextureUsageRenderTarget | host::MTLTextureUsageShaderRead);
}

void DestroyTargetSurfaceMTL(OrvixDisplaySurfaceMTL* s)
{
    Release(s->targetColor);
    delete static_cast<CacheTextureHolder*>(s->cvTexture);
    delete static_cast<PixelBufferHolder*>(s->cvPixelBuffer);
    s->cvTexture = s->cvPixelBuffer = nullptr;
}

void CreateDepthSurfaceMTL(OrvixDisplaySurfaceMTL* s)
{
    DestroyDepthSurfaceMTL(s);
    if (s->disableDepthAndStencil)
        return;
    s->depthTexture = NewTexture(host::MTLPixelFormatDepth32Float, s->targetWidth, s->targetHeight, Samples(s), host::MTLTextureUsageRenderTarget);
    s->stencilTexture = NewTexture(host::MTLPixelFormatStencil8, s->targetWidth, s->targetHeight, Samples(s), host::MTLTextureUsageRenderTarget);
}

void DestroyDepthSurfaceMTL(OrvixDisplaySurfaceMTL* s)
{
    Release(s->depthTexture);
    Release(s->stencilTexture);
}

void CreateEngineBuffersMTL(OrvixDisplaySurfaceMTL* s)
{
    const int32_t w = static_cast<int32_t>(s->targetWidth), h = static_cast<int32_t>(s->targetHeight);
    if (Samples(s) > 1)
    {
        host::MTLTexture* msaa = NewTexture(s->colorFormat, s->targetWidth, s->targetHeight, Samples(s), host::MTLTextureUsageRenderTarget);
        s->engineColorBuffer = CreateColorBufferWithResolveMTL(s->engineColorBuffer, msaa, s->targetColor, w, h, static_cast<int32_t>(Samples(s)));
        if (msaa)
            msaa->release();
    }
    else
        s->engineColorBuffer = CreateRenderBufferMTL(s->engineColorBuffer, true, s->targetColor, w, h);
    s->engineDepthBuffer = CreateDepthBufferWithStencilMTL(s->engineDepthBuffer, s->depthTexture, s->stencilTexture, w, h, static_cast<int32_t>(Samples(s)));
    // Without an off-screen target the engine draws straight into the drawable.
    RenderSurfaceMetal* color = Engine(s->engineColorBuffer);
    if (!HasTarget(s) && s->layer)
    {
        color->layer = s->layer->GetMetalLayer();
        color->drawableSlot = &s->drawable;
    }
}

void DestroyEngineBuffersMTL(OrvixDisplaySurfaceMTL* s)
{
    DestroyRenderBufferMTL(s->engineColorBuffer);
    DestroyRenderBufferMTL(s->engineDepthBuffer);
}

void StartFrameRenderingMTL(OrvixDisplaySurfaceMTL* s)
{
    RenderSurfaceMetal* color = Engine(s->engineColorBuffer);
    if (!color || HasTarget(s))
        return;
    // A drawable not presented last frame goes back to the layer.
    if (s->drawable)
        s->drawable->release();
    s->drawable = nullptr;
    // Until the first pass takes the drawable the surface holds one of three placeholders.
    s->placeholderIndex = (s->placeholderIndex + 1) % 3;
    host::MTLTexture*& placeholder = s->placeholders[s->placeholderIndex];
    if (placeholder && (placeholder->width() != s->targetWidth || placeholder->height() != s->targetHeight || placeholder->pixelFormat() != s->colorFormat))
        Release(placeholder);
    if (!placeholder)
        placeholder = NewTexture(s->colorFormat, s->targetWidth, s->targetHeight, 1, host::MTLTextureUsageRenderTarget | host::MTLTextureUsageShaderRead);
    host::MTLTexture*& slot = color->samples > 1 ? color->resolveTexture : color->texture;
    Release(slot);
    Retained(slot, placeholder);
    color->waitsForDrawable = 1;
}

void EndFrameRenderingMTL(OrvixDisplaySurfaceMTL*) {}

void PreparePresentMTL(OrvixDisplaySurfaceMTL* s)
{
    if (HasTarget(s) && s->layer)
    {
        if (!s->drawable)
            if (host::Strong<host::MTLDrawable> drawable = s->layer->GetMetalLayer()->nextDrawable())
            {
                drawable->retain();
                s->drawable = drawable.get();
            }
        if (s->drawable)
            BlitToSystemBuffersMetal(s->engineColorBuffer, s->drawable->texture());
    }
    NotifyRenderDelegateFrameResolved();
}

void PresentMTL(OrvixDisplaySurfaceMTL* s)
{
    host::MTLCommandBuffer* commandBuffer = GfxDeviceMetalPresentCommandBuffer();
    if (!s->drawable || !commandBuffer)
        return;
    commandBuffer->presentDrawable(s->drawable);
    s->drawable->release();
    s->drawable = nullptr;
}
