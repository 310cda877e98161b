#include "Runtime/Platform/Services/GfxDeviceMetal.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "Host/Metal/Metal.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/GpuProgramMetal.h"
#include "Runtime/Objects/Player/PluginEvents.h"
#include "Runtime/Platform/Services/EngineSystemFacts.h"
#include "Runtime/Platform/Services/GfxDeviceGLES.h"
#include "Runtime/Platform/Services/RenderSurfaceSettings.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"

namespace
{
// The extended-range BGR 10-bit render-texture format.
constexpr int32_t kWideColorRenderTextureFormat = 27;
const MetalShellHooks* s_Hooks = nullptr;
host::MTLCommandBuffer* s_PresentBuffer = nullptr;
GfxDeviceMetal* s_MetalDevice = nullptr;

class ShellGfxDeviceMetal : public GfxDeviceMetal
{
public:
    using GfxDeviceMetal::GfxDeviceMetal;
    ~ShellGfxDeviceMetal() override
    {
        NativePluginDeviceEvent(nullptr, kRendererMetal, kNativePluginDeviceShutdown);
        s_MetalDevice = nullptr;
    }

    // Wide-colour rendering keeps its extended range in the render textures made by default.
    int32_t GetDefaultRenderTextureFormat() override { return IsWideColorRendering() ? kWideColorRenderTextureFormat : 0; }

protected:
    void ShellPresent(host::MTLCommandBuffer* commandBuffer) override
    {
        s_PresentBuffer = commandBuffer;
        ShellPresentFrame(&GetFrameStats());
        s_PresentBuffer = nullptr;
    }
    void ShellEndFrameRendering() override
    {
        if (s_Hooks && s_Hooks->endFrameRendering)
            s_Hooks->endFrameRendering();
    }
    void ShellPrepareMainDisplaySurface(RenderSurfaceBase*& color, RenderSurfaceBase*& depth) override
    {
        if (RenderSurfaceBase* main = RealDisplaySurface(ShellMainSurfaceColorBuffer()))
            color = main;
        if (RenderSurfaceBase* main = RealDisplaySurface(ShellMainSurfaceDepthBuffer()))
            depth = main;
    }
    void ShellStartFrameRendering(RenderSurfaceBase*& color, RenderSurfaceBase*& depth) override
    {
        if (s_Hooks && s_Hooks->startFrameRendering)
            s_Hooks->startFrameRendering();
        color = RealDisplaySurface(ShellMainSurfaceColorBuffer());
        depth = RealDisplaySurface(ShellMainSurfaceDepthBuffer());
    }
    void ShellSetMainSurfaceAsBackbuffer() override { ::ShellSetMainSurfaceAsBackbuffer(); }
    host::MTLTexture* ShellAcquireDrawable(void* displaySurface) override
    {
        return s_Hooks && s_Hooks->acquireDrawable ? s_Hooks->acquireDrawable(displaySurface) : nullptr;
    }
};

// The display handles with the device's surface behind each and the device that made the pair (null for
// a record made before any device). The render thread looks them up at frame start.
struct DisplayPair
{
    RenderSurfaceBase* real;
    GfxDevice* device;
};
std::mutex s_DisplayPairsLock;
std::unordered_map<RenderSurfaceBase*, DisplayPair>& DisplayPairs()
{
    static std::unordered_map<RenderSurfaceBase*, DisplayPair> s_Pairs;
    return s_Pairs;
}

void DescribeDisplaySurface(RenderSurfaceBase& s, bool color, const DisplaySurfaceDesc& desc)
{
    if (desc.flags & kSurfaceBackBufferKind)
    {
        memset(static_cast<void*>(&s), 0, sizeof(RenderSurfaceBase));
        s.dimension = kTexDim2D;
        s.colorSurface = color ? 1 : 0;
        s.width = desc.width;
        s.height = desc.height;
        s.backBuffer = desc.backBuffer;
        s.samples = 1;
        s.flags = kSurfaceBackBufferKind;
        return;
    }
    s.textureID = desc.textureID;
    s.flags = desc.flags;
    s.dimension = desc.dimension;
    s.width = desc.width;
    s.height = desc.height;
    s.depth = desc.depth;
    s.backBuffer = desc.backBuffer;
    if ((desc.flags & kSurfaceCreateMemoryless) && GetGraphicsCaps().hasMemorylessRenderTargets)
    {
        s.loadAction = 2;
        s.storeAction = 3;
    }
    s.samples = std::min(desc.samples == 0 ? 1 : desc.samples, 4);
}

// The screen's blit texture takes the source's textures and size, so it samples what is being shown; Metal
// stores render targets top row first. The texture is a main-thread object: a present on the render thread
// leaves it as it was rather than write it under the main thread's feet.
void ShowInLowerResBlitTexture(const RenderSurfaceMetal& source)
{
    if (!CurrentThreadIsMainThread())
        return;
    ScreenManager* screen = GetScreenManagerPtr();
    const LowerResBlitTextureHooks* hooks = GetLowerResBlitTextureHooks();
    Object* blit = screen && hooks ? screen->GetLowerResBlitTexture() : nullptr;
    if (!blit)
        return;
    const TextureID id = hooks->textureID(blit);
    if (id != 0 && id != source.textureID)
        s_MetalDevice->RegisterSurfaceTexture(id, source.texture, source.resolveTexture);
    hooks->setDataSize(blit, source.width, source.height, true);
}

GfxDevice* CreateAnyGfxDevice(int32_t renderer)
{
    return renderer == kRendererMetal ? CreateGfxDeviceMetalForShell(renderer) : CreateGfxDeviceGLES(renderer);
}
} // namespace

void SetMetalShellHooks(const MetalShellHooks* hooks) { s_Hooks = hooks; }

GfxDevice* CreateGfxDeviceMetalForShell(int32_t renderer)
{
    if (renderer != kRendererMetal)
        return nullptr;
    ShellInitMainDisplayRendering();
    LookupMetalClasses();
    host::MTLDevice* device = s_Hooks && s_Hooks->device ? s_Hooks->device() : nullptr;
    host::MTLCommandQueue* queue = s_Hooks && s_Hooks->queue ? s_Hooks->queue() : nullptr;
    if (!device || !queue)
    {
        ErrorString("The graphics device has no Metal device to render with.");
        return nullptr;
    }
    InitMetalCaps(*device, EngineOSVersionNumber(), static_cast<float>(EngineGraphicsMemoryMB()));
    ShellGfxDeviceMetal* metal = OrvixNew<ShellGfxDeviceMetal>(kMemGfxDevice, device, queue);
    // The render-texture layer reads the default format from the record.
    GetGraphicsCaps().gles.defaultRenderTextureFormat = metal->GetDefaultRenderTextureFormat();
    if (s_Hooks->secondQueue)
        metal->SetSecondCommandQueue(s_Hooks->secondQueue());
    s_MetalDevice = metal;
    // The shell made the main display's buffers before the device: they are named now.
    GfxDeviceMetalRegisterShellBuffer(ShellMainSurfaceColorBuffer());
    GfxDeviceMetalRegisterShellBuffer(ShellMainSurfaceDepthBuffer());
    // Plug-ins learn of the device, with the Metal device they may render with, as it is made: before its first frame.
    NativePluginDeviceEvent(device, kRendererMetal, kNativePluginDeviceInitialize);
    // The first frame starts on the surfaces the shell made before the device.
    metal->StartFrame(RealDisplaySurface(ShellMainSurfaceColorBuffer()), RealDisplaySurface(ShellMainSurfaceDepthBuffer()));
    return metal;
}

void RegisterGfxDeviceMetal()
{
    SetGpuProgramFactory(kGpuProgramFamilyMetal, &CreateGpuProgramMetal);
    SetRealGfxDeviceFactory(&CreateAnyGfxDevice);
}

RenderSurfaceBase* InitDisplaySurfaces(RenderSurfaceBase* client, bool color, const DisplaySurfaceDesc& desc)
{
    if (!client)
    {
        GfxDevice* device = GetGfxDevicePtr();
        RenderSurfaceBase* real = nullptr;
        if (device)
        {
            // Made at once, not recorded: the display fills the device's surface before the next command.
            device->AcquireThreadOwnership();
            client = device->AllocRenderSurface(color);
            real = device->GetRealRenderSurface(client);
            device->ReleaseThreadOwnership();
        }
        else
            client = real = NewMetalDisplaySurface(color, desc.width, desc.height);
        std::lock_guard<std::mutex> lock(s_DisplayPairsLock);
        DisplayPairs()[client] = {real, device};
    }
    RenderSurfaceBase* real = RealDisplaySurface(client);
    DescribeDisplaySurface(*client, color, desc);
    if (real && real != client)
        DescribeDisplaySurface(*real, color, desc);
    return client;
}

RenderSurfaceBase* RealDisplaySurface(RenderSurfaceBase* handle)
{
    if (!handle)
        return nullptr;
    std::lock_guard<std::mutex> lock(s_DisplayPairsLock);
    const auto it = DisplayPairs().find(handle);
    return it == DisplayPairs().end() ? handle : it->second.real;
}

void FreeDisplaySurfaces(RenderSurfaceBase* handle)
{
    if (!handle)
        return;
    DisplayPair pair = {handle, nullptr};
    {
        std::lock_guard<std::mutex> lock(s_DisplayPairsLock);
        const auto it = DisplayPairs().find(handle);
        if (it != DisplayPairs().end())
        {
            pair = it->second;
            DisplayPairs().erase(it);
        }
    }
    if (!pair.device)
    {
        DeleteMetalDisplaySurface(static_cast<RenderSurfaceMetal*>(handle));
        return;
    }
    if (pair.device != GetGfxDevicePtr())
    {
        ErrorString("A display surface outlived the graphics device that made it.");
        return;
    }
    // The render thread is done with the pair once the device is handed over; the device's record goes
    // with the textures it still holds.
    pair.device->AcquireThreadOwnership();
    pair.device->DeallocRenderSurface(handle);
    pair.device->ReleaseThreadOwnership();
}

void GfxDeviceMetalRegisterShellBuffer(RenderSurfaceBase* buffer)
{
    RenderSurfaceMetal* s = static_cast<RenderSurfaceMetal*>(RealDisplaySurface(buffer));
    if (s_MetalDevice && s)
        s->textureID = s_MetalDevice->RegisterSurfaceTexture(s->textureID, s->texture, s->colorSurface ? s->resolveTexture : nullptr);
    if (s && buffer != s)
        buffer->textureID = s->textureID;
}

void GfxDeviceMetalReleaseShellBuffer(RenderSurfaceBase* buffer)
{
    if (!buffer)
        return;
    if (s_MetalDevice && buffer->textureID)
        s_MetalDevice->ReleaseSurfaceTextureId(buffer->textureID);
    buffer->textureID = RealDisplaySurface(buffer)->textureID = 0;
}

void BlitToSystemBuffersMetal(RenderSurfaceBase* source, RenderSurfaceBase* systemColor, RenderSurfaceBase* systemDepth)
{
    const RenderSurfaceMetal* s = static_cast<const RenderSurfaceMetal*>(RealDisplaySurface(source));
    if (!s_MetalDevice || !s)
        return;
    ShowInLowerResBlitTexture(*s);
    // The present runs where the device does, so its own surfaces behind the handles are set. The blit covers
    // the whole target: what the system buffers held is not loaded. They stay the target until the next frame
    // starts on the back buffer.
    if (systemColor)
    {
        RenderTargetSetup setup = {};
        setup.color[0] = RealDisplaySurface(systemColor);
        setup.colorCount = 1;
        setup.depth = RealDisplaySurface(systemDepth);
        setup.cubemapFace = -1;
        setup.colorLoadAction[0] = 2;
        setup.depthLoadAction = 2;
        s_MetalDevice->SetRenderTargets(setup);
    }
    RenderSurfaceMetal* destination = static_cast<RenderSurfaceMetal*>(RealDisplaySurface(systemColor));
    if (!destination)
        return;
    // A buffer standing for the drawable takes it now; with none this frame there is nothing to draw into
    // (its proxy is never shown).
    const bool standsForDrawable = destination->displaySurface != nullptr;
    if (!s_MetalDevice->AcquireDisplayDrawable(destination) && standsForDrawable)
        return;
    if (destination->texture)
        s_MetalDevice->BlitTexture(s->resolveTexture ? s->resolveTexture : s->texture, destination->texture, true);
}

host::MTLCommandBuffer* GfxDeviceMetalPresentCommandBuffer() { return s_PresentBuffer; }
