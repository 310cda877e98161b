#include "Classes/Orvix/MetalHelper.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "Classes/Orvix/CVTextureCache.h"
#include "Classes/Orvix/DisplayManager.h"
#include "Classes/Orvix/OrvixAppController.h"
#include "Host/Media/CoreVideo.h"
#include "Host/Metal/MetalViewLayer.h"
#include "Runtime/Cameras/Camera.h"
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

// Set once the engine's graphics exist: whether a texture descriptor's usage can be set.
bool s_TextureUsageSettable = true;

uint32_t Usage(uint32_t usage) { return s_TextureUsageSettable ? usage : host::MTLTextureUsageShaderRead; }

host::MTLTexture* NewTexture(uint32_t format, uint32_t width, uint32_t height, uint32_t samples, uint32_t usage)
{
    host::MTLDevice* device = ShellMetalDevice();
    if (!device || width == 0 || height == 0)
        return nullptr;
    host::MTLTextureDescriptor d = host::MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(format, width, height, false);
    d.usage = Usage(usage);
    d.sampleCount = samples > 1 ? samples : 1;
    if (samples > 1)
        d.textureType = host::MTLTextureType2DMultisample;
    host::Strong<host::MTLTexture> t = device->newTextureWithDescriptor(d);
    if (t)
        t->retain();
    return t.get();
}

// A multisample count the device cannot make falls back to 4.
uint32_t Samples(const OrvixDisplaySurfaceMTL* s)
{
    if (s->msaaSamples < 2)
        return 1u;
    const uint32_t samples = static_cast<uint32_t>(s->msaaSamples);
    host::MTLDevice* device = ShellMetalDevice();
    return !device || DeviceSupportsSampleCount(device, samples) ? samples : 4u;
}

// The proxies stand for the drawable until a pass takes it; the device's thread picks one at frame start
// while a rebuild on the main thread replaces them, both synchronized on the layer.
std::unique_lock<std::recursive_mutex> LockLayer(const OrvixDisplaySurfaceMTL* s)
{
    host::CAMetalLayer* layer = s->layer ? s->layer->GetMetalLayer() : nullptr;
    return layer ? std::unique_lock<std::recursive_mutex>(layer->ObjectLock()) : std::unique_lock<std::recursive_mutex>();
}

// A state word the graphics device reads on its own thread: swapped in with a full barrier.
void ExchangeStateWord(int32_t& word, int32_t value)
{
    std::atomic_ref<int32_t> atomic(word);
    int32_t old = atomic.load(std::memory_order_seq_cst);
    while (!atomic.compare_exchange_weak(old, value, std::memory_order_seq_cst))
    {
    }
}

// The device's surface behind the display's handle: what the device renders with.
RenderSurfaceMetal* Engine(RenderSurfaceBase* surface) { return static_cast<RenderSurfaceMetal*>(RealDisplaySurface(surface)); }

// A buffer the display hands textures to frame by frame (a proxy, then the drawable), or none.
DisplaySurfaceDesc PlaceholderDesc(int32_t width, int32_t height) { return {0, width, height, 1, 1, kSurfaceBackBufferKind, 2, 1}; }
// A buffer over textures the display made.
DisplaySurfaceDesc TexturedDesc(int32_t width, int32_t height, int32_t samples) { return {0, width, height, 1, samples, 0, 2, 1}; }

// The handle keeps its engine texture identifier across rebuilds; its old textures are let go.
RenderSurfaceBase* Reuse(RenderSurfaceBase* existing, bool color, DisplaySurfaceDesc desc)
{
    const TextureID id = existing ? existing->textureID : 0;
    if (RenderSurfaceMetal* s = Engine(existing))
    {
        for (host::MTLTexture** t : {&s->texture, &s->resolveTexture, &s->stencilTexture})
            Release(*t);
        s->displaySurface = nullptr;
    }
    desc.textureID = id;
    RenderSurfaceBase* handle = InitDisplaySurfaces(existing, color, desc);
    if (handle)
        handle->textureID = Engine(handle)->textureID = id;
    return handle;
}

void Retained(host::MTLTexture*& slot, host::MTLTexture* texture)
{
    if (texture)
        texture->retain();
    slot = texture;
}

// A strong field given a new value: the new one retained first, so the same object survives.
template <class T>
void Assign(T*& field, T* value)
{
    if (value)
        value->retain();
    if (field)
        field->release();
    field = value;
}

// The frame texture is written on the device's thread and read by a rebuild on the main thread.
void SetFrameTexture(OrvixDisplaySurfaceMTL* s, host::MTLTexture* texture)
{
    std::unique_lock<std::recursive_mutex> lock = LockLayer(s);
    Assign(s->drawableTexture, texture);
}

// An existing buffer handed this frame's texture: where the device renders until the first pass asks the
// surface for its drawable. Updated in place on the device's own surface: the frame starts on the device's
// thread.
void GiveFrameTexture(RenderSurfaceBase* handle, host::MTLTexture* texture, host::MTLTexture* resolve, OrvixDisplaySurfaceMTL* surface)
{
    RenderSurfaceMetal* s = Engine(handle);
    if (!s)
        return;
    Assign(s->texture, texture);
    Assign(s->resolveTexture, resolve);
    s->displaySurface = surface;
    GfxDeviceMetalRegisterShellBuffer(handle);
}
} // namespace

host::MTLDevice* ShellMetalDevice() { return host::MTLCreateSystemDefaultDevice(); }

static OrvixDisplaySurfaceMTL* MainSurfaceMTL()
{
    DisplayConnection* main = DisplayManager::Instance().MainDisplay();
    return main && main->IsMetal() ? main->SurfaceMTL() : nullptr;
}

host::MTLCommandQueue* ShellMainSurfaceCommandQueue()
{
    OrvixDisplaySurfaceMTL* s = MainSurfaceMTL();
    return s ? s->commandQueue : nullptr;
}

host::MTLCommandQueue* ShellMainSurfaceDrawableCommandQueue()
{
    OrvixDisplaySurfaceMTL* s = MainSurfaceMTL();
    return s ? s->drawableCommandQueue : nullptr;
}

bool DeviceSupportsSampleCount(host::MTLDevice* device, uint32_t count)
{
    if (device->respondsToSelector("supportsTextureSampleCount:"))
        return device->supportsTextureSampleCount(count);
    return count == 1 || count == 4;
}

uint32_t SurfaceColorFormatMTL(bool wideColor, bool srgb)
{
    if (wideColor)
        return srgb ? host::MTLPixelFormatBGR10_XR_sRGB : host::MTLPixelFormatBGR10_XR;
    return srgb ? host::MTLPixelFormatBGRA8Unorm_sRGB : host::MTLPixelFormatBGRA8Unorm;
}

void InitRenderingMTL()
{
    GetSurfaceCapabilities().multisampling = true;
    if (host::MTLDevice* device = ShellMetalDevice())
        s_TextureUsageSettable = device->classHasProperty("MTLTextureDescriptor", "usage");
    static const MetalShellHooks kHooks = {&ShellMetalDevice, &ShellMainSurfaceCommandQueue, &DisplayManagerStartFrameRendering,
        [] { DisplayManager::Instance().EndFrameRendering(); }, &ShellMainSurfaceDrawableCommandQueue,
        [](void* surface) { return AcquireDrawableMTL(static_cast<OrvixDisplaySurfaceMTL*>(surface)); }};
    SetMetalShellHooks(&kHooks);
}

RenderSurfaceBase* CreateRenderBufferMTL(RenderSurfaceBase* existing, bool color, host::MTLTexture* texture, int32_t width, int32_t height)
{
    RenderSurfaceBase* handle = Reuse(existing, color, texture ? TexturedDesc(width, height, 1) : PlaceholderDesc(width, height));
    RenderSurfaceMetal* s = Engine(handle);
    if (!s)
        return handle;
    Retained(s->texture, texture);
    GfxDeviceMetalRegisterShellBuffer(handle);
    return handle;
}

RenderSurfaceBase* CreateColorBufferWithResolveMTL(RenderSurfaceBase* existing, host::MTLTexture* texture, host::MTLTexture* resolve, int32_t width,
    int32_t height, int32_t samples)
{
    RenderSurfaceBase* handle = Reuse(existing, true, texture ? TexturedDesc(width, height, samples) : PlaceholderDesc(width, height));
    RenderSurfaceMetal* s = Engine(handle);
    if (!s)
        return handle;
    Retained(s->texture, texture);
    Retained(s->resolveTexture, resolve);
    GfxDeviceMetalRegisterShellBuffer(handle);
    return handle;
}

RenderSurfaceBase* CreateDepthBufferWithStencilMTL(RenderSurfaceBase* existing, host::MTLTexture* depth, host::MTLTexture* stencil, int32_t width,
    int32_t height, int32_t samples)
{
    RenderSurfaceBase* handle = Reuse(existing, false, depth ? TexturedDesc(width, height, samples) : PlaceholderDesc(width, height));
    RenderSurfaceMetal* s = Engine(handle);
    if (!s)
        return handle;
    Retained(s->texture, depth);
    Retained(s->stencilTexture, stencil);
    s->depthFormat = stencil ? 2 : depth ? 1 : 0;
    GfxDeviceMetalRegisterShellBuffer(handle);
    return handle;
}

void DestroyRenderBufferMTL(RenderSurfaceBase*& surface)
{
    GfxDeviceMetalReleaseShellBuffer(surface);
    FreeDisplaySurfaces(surface);
    surface = nullptr;
}

void CreateSystemSurfaceMTL(OrvixDisplaySurfaceMTL* s)
{
    // No frame texture until the next frame start: a rebuild asked for before it makes the proxies again.
    SetFrameTexture(s, nullptr);
    host::CAMetalLayer* layer = s->layer ? s->layer->GetMetalLayer() : nullptr;
    if (!layer)
        return;
    s->colorFormat = SurfaceColorFormatMTL(s->wideColor != 0, s->srgb != 0);
    layer->presentsWithTransaction = false;
    layer->drawsAsynchronously = true;
    // Opaque black in the colour space the drawables are read in.
    layer->backgroundColorSpace = !s->wideColor ? host::kCGColorSpaceSRGB : s->srgb ? host::kCGColorSpaceExtendedLinearSRGB : host::kCGColorSpaceExtendedSRGB;
    const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    std::memcpy(layer->backgroundColor, black, sizeof(black));
    layer->device = ShellMetalDevice();
    layer->pixelFormat = s->colorFormat;
    layer->framebufferOnly = s->framebufferOnly != 0;
    layer->SetDrawableSize(s->systemWidth, s->systemHeight);
    // Made here, not at frame start: the frame only picks one.
    host::MTLTexture* proxies[3];
    for (host::MTLTexture*& proxy : proxies)
        proxy = NewTexture(s->colorFormat, s->systemWidth, s->systemHeight, 1, host::MTLTextureUsageShaderRead | host::MTLTextureUsageRenderTarget);
    std::unique_lock<std::recursive_mutex> lock = LockLayer(s);
    ExchangeStateWord(s->proxySwapState, 0);
    for (int32_t i = 0; i < 3; ++i)
    {
        ExchangeStateWord(s->proxySlotState[i], -1);
        Release(s->proxyTextures[i]);
        s->proxyTextures[i] = proxies[i];
    }
}

void DestroySystemSurfaceMTL(OrvixDisplaySurfaceMTL* s) { SetFrameTexture(s, nullptr); }

bool HasFrameTextureMTL(const OrvixDisplaySurfaceMTL* s)
{
    std::unique_lock<std::recursive_mutex> lock = LockLayer(s);
    return s->drawableTexture != nullptr;
}

typedef std::shared_ptr<CVTextureCache> CacheHolder;
typedef std::shared_ptr<CVTextureCacheTexture> CacheTextureHolder;
typedef std::shared_ptr<host::CVPixelBuffer> PixelBufferHolder;

// With multisampling the frame draws into this and resolves into the target or the drawable.
static void CreateTargetAAColorMTL(OrvixDisplaySurfaceMTL* s)
{
    if (Samples(s) < 2)
        return;
    s->targetAAColorRT = NewTexture(s->colorFormat, s->targetWidth, s->targetHeight, Samples(s), host::MTLTextureUsageRenderTarget);
    if (s->targetAAColorRT)
        s->targetAAColorRT->label = "targetAAColorRT";
}

void CreateTargetSurfaceMTL(OrvixDisplaySurfaceMTL* s)
{
    DestroyTargetSurfaceMTL(s);
    // Another size than the screen's: the frame renders off screen and is blitted onto the drawable.
    if (s->targetWidth != s->systemWidth || s->targetHeight != s->systemHeight || s->useCVTextureCache)
    {
        if (s->useCVTextureCache)
        {
            // A target the CPU can read: its storage is a pixel buffer's memory.
            s->cvTextureCache = new CacheHolder(CreateCVTextureCache());
            CacheHolder& cache = *static_cast<CacheHolder*>(s->cvTextureCache);
            PixelBufferHolder pixels;
            CacheTextureHolder texture = cache ? CreateReadableRTFromCVTextureCache(cache.get(), s->targetWidth, s->targetHeight, &pixels) : nullptr;
            if (texture)
            {
                s->cvTexture = new CacheTextureHolder(texture);
                s->cvPixelBuffer = new PixelBufferHolder(pixels);
                Retained(s->targetColorRT, GetMetalTextureFromCVTextureCache(texture.get()));
            }
        }
        // Without a cache, an ordinary texture.
        if (!s->targetColorRT)
            s->targetColorRT = NewTexture(s->colorFormat, s->targetWidth, s->targetHeight, 1, host::MTLTextureUsageRenderTarget | host::MTLTextureUsageShaderRead);
        if (s->targetColorRT)
            s->targetColorRT->label = "targetColorRT";
    }
    CreateTargetAAColorMTL(s);
}

void DestroyTargetSurfaceMTL(OrvixDisplaySurfaceMTL* s)
{
    Release(s->targetColorRT);
    Release(s->targetAAColorRT);
    delete static_cast<CacheTextureHolder*>(s->cvTexture);
    delete static_cast<PixelBufferHolder*>(s->cvPixelBuffer);
    delete static_cast<CacheHolder*>(s->cvTextureCache);
    s->cvTexture = s->cvPixelBuffer = s->cvTextureCache = nullptr;
}

void CreateDepthSurfaceMTL(OrvixDisplaySurfaceMTL* s)
{
    // Made whatever disableDepthAndStencil says: the engine's depth buffer always has its textures.
    DestroyDepthSurfaceMTL(s);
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
    const int32_t sw = static_cast<int32_t>(s->systemWidth), sh = static_cast<int32_t>(s->systemHeight);
    // Without an off-screen target the colour buffer gets its textures (a proxy, then the drawable) from
    // each frame start.
    if (s->targetAAColorRT)
        s->engineColorBuffer = CreateColorBufferWithResolveMTL(s->engineColorBuffer, s->targetAAColorRT, s->targetColorRT, w, h, static_cast<int32_t>(Samples(s)));
    else if (s->targetColorRT)
        s->engineColorBuffer = CreateColorBufferWithResolveMTL(s->engineColorBuffer, s->targetColorRT, nullptr, w, h, 1);
    else
        s->engineColorBuffer = CreateRenderBufferMTL(s->engineColorBuffer, true, nullptr, sw, sh);
    s->engineDepthBuffer = CreateDepthBufferWithStencilMTL(s->engineDepthBuffer, s->depthTexture, s->stencilTexture, w, h, static_cast<int32_t>(Samples(s)));
    s->systemColorBuffer = CreateRenderBufferMTL(s->systemColorBuffer, true, nullptr, sw, sh);
    s->systemDepthBuffer = CreateRenderBufferMTL(s->systemDepthBuffer, false, nullptr, sw, sh);
}

void DestroyEngineBuffersMTL(OrvixDisplaySurfaceMTL* s)
{
    DestroyRenderBufferMTL(s->engineColorBuffer);
    DestroyRenderBufferMTL(s->engineDepthBuffer);
    DestroyRenderBufferMTL(s->systemColorBuffer);
    DestroyRenderBufferMTL(s->systemDepthBuffer);
}

void StartFrameRenderingMTL(OrvixDisplaySurfaceMTL* s)
{
    // A drawable not presented last frame goes back to the layer.
    Assign(s->drawable, static_cast<host::MTLDrawable*>(nullptr));
    {
        // A negative index (the device's to set) wraps as well rather than reading before the array.
        const int32_t slot = (s->frameIndex % 3 + 3) % 3;
        std::unique_lock<std::recursive_mutex> lock = LockLayer(s);
        SetFrameTexture(s, s->proxyTextures[slot]);
    }
    if (!s->drawableTexture)
    {
        // Nothing to stand for the drawable this frame: cameras aimed at the display draw to the screen.
        DetachRenderBuffersFromCameras(s->engineColorBuffer, s->engineDepthBuffer);
        return;
    }
    // The system buffer points back here too: the blit of an off-screen frame takes the drawable through it.
    GiveFrameTexture(s->systemColorBuffer, s->drawableTexture, nullptr, s);
    if (s->targetColorRT)
        return;
    if (s->targetAAColorRT)
        GiveFrameTexture(s->engineColorBuffer, s->targetAAColorRT, s->drawableTexture, s);
    else
        GiveFrameTexture(s->engineColorBuffer, s->drawableTexture, nullptr, s);
}

host::MTLTexture* AcquireDrawableMTL(OrvixDisplaySurfaceMTL* s)
{
    if (!s)
        return nullptr;
    host::Strong<host::MTLDrawable> next = s->layer ? s->layer->GetMetalLayer()->nextDrawable() : host::Strong<host::MTLDrawable>();
    Assign(s->drawable, next.get());
    if (!s->drawable)
        return nullptr;
    SetFrameTexture(s, s->drawable->texture());
    return s->drawableTexture;
}

void EndFrameRenderingMTL(OrvixDisplaySurfaceMTL* s)
{
    SetFrameTexture(s, nullptr);
    // A drawable the frame took but did not present goes back to the layer.
    Assign(s->drawable, static_cast<host::MTLDrawable*>(nullptr));
}

void PreparePresentMTL(OrvixDisplaySurfaceMTL* s)
{
    // The off-screen frame onto the system buffer, whose first pass takes the drawable.
    if (s->targetColorRT)
        BlitToSystemBuffersMetal(s->engineColorBuffer, s->systemColorBuffer, s->systemDepthBuffer);
    NotifyRenderDelegateFrameResolved();
}

void PresentMTL(OrvixDisplaySurfaceMTL* s)
{
    host::MTLCommandBuffer* commandBuffer = GfxDeviceMetalPresentCommandBuffer();
    if (s->drawable && commandBuffer)
        commandBuffer->presentDrawable(s->drawable);
}

void ReleaseSurfaceMTL(OrvixDisplaySurfaceMTL* s)
{
    Assign(s->drawable, static_cast<host::MTLDrawable*>(nullptr));
    SetFrameTexture(s, nullptr);
    {
        std::unique_lock<std::recursive_mutex> lock = LockLayer(s);
        for (host::MTLTexture*& proxy : s->proxyTextures)
            Release(proxy);
    }
    for (host::MTLCommandQueue** queue : {&s->commandQueue, &s->drawableCommandQueue})
        Assign(*queue, static_cast<host::MTLCommandQueue*>(nullptr));
    Assign(s->device, static_cast<host::MTLDevice*>(nullptr));
}
