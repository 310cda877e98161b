#include "Runtime/Platform/Services/GfxDeviceMetal.h"

#include <cstdlib>

#include "Host/Metal/Metal.h"
#include "Host/Platform/Device.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/GpuProgramMetal.h"
#include "Runtime/Objects/Player/PluginEvents.h"
#include "Runtime/Platform/Services/EngineSystemFacts.h"
#include "Runtime/Platform/Services/GfxDeviceGLES.h"
#include "Runtime/Platform/Services/RenderSurfaceSettings.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"

namespace
{
// The extended-range BGR 10-bit render-texture format.
constexpr int32_t kWideColorRenderTextureFormat = 27;
const MetalShellHooks* s_Hooks = nullptr;
host::MTLCommandBuffer* s_PresentBuffer = nullptr;
GfxDeviceMetal* s_MetalDevice = nullptr;

// "major.minor.patch" as major * 10000 + minor * 100 + patch.
int32_t OSVersionNumber()
{
    const std::string& text = host::Device::Current().SystemVersion();
    int32_t parts[3] = {};
    size_t at = 0;
    for (int32_t i = 0; i < 3 && at < text.size(); ++i)
    {
        parts[i] = std::atoi(text.c_str() + at);
        const size_t dot = text.find('.', at);
        if (dot == std::string::npos)
            break;
        at = dot + 1;
    }
    return parts[0] * 10000 + parts[1] * 100 + parts[2];
}

// The physical memory in megabytes rounded up to a power of two, a quarter of it.
float VideoMemoryEstimate()
{
    uint64_t mb = host::Device::Current().PhysicalMemory() >> 20;
    uint64_t power = 1;
    while (power < mb)
        power <<= 1;
    return static_cast<float>(power) / 4.0f;
}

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
        if (RenderSurfaceBase* main = ShellMainSurfaceColorBuffer())
            color = main;
        if (RenderSurfaceBase* main = ShellMainSurfaceDepthBuffer())
            depth = main;
    }
    void ShellStartFrameRendering(RenderSurfaceBase*& color, RenderSurfaceBase*& depth) override
    {
        if (s_Hooks && s_Hooks->startFrameRendering)
            s_Hooks->startFrameRendering();
        color = ShellMainSurfaceColorBuffer();
        depth = ShellMainSurfaceDepthBuffer();
    }
};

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
    InitMetalCaps(*device, OSVersionNumber(), VideoMemoryEstimate());
    // With the back end's record filled: which deferred paths this device and memory can take.
    GraphicsCapsInitDeferredSupport(GetGraphicsCaps(), kGfxRendererMetal, EngineSystemMemoryMB());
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
    metal->StartFrame(ShellMainSurfaceColorBuffer(), ShellMainSurfaceDepthBuffer());
    return metal;
}

void RegisterGfxDeviceMetal()
{
    SetGpuProgramFactory(kGpuProgramFamilyMetal, &CreateGpuProgramMetal);
    SetRealGfxDeviceFactory(&CreateAnyGfxDevice);
}

void GfxDeviceMetalRegisterShellBuffer(RenderSurfaceBase* buffer)
{
    RenderSurfaceMetal* s = static_cast<RenderSurfaceMetal*>(buffer);
    if (s_MetalDevice && s)
        s->textureID = s_MetalDevice->RegisterSurfaceTexture(s->textureID, s->texture, s->colorSurface ? s->resolveTexture : nullptr);
}

void GfxDeviceMetalReleaseShellBuffer(RenderSurfaceBase* buffer)
{
    if (!buffer)
        return;
    if (s_MetalDevice && buffer->textureID)
        s_MetalDevice->ReleaseSurfaceTextureId(buffer->textureID);
    buffer->textureID = 0;
}

void BlitToSystemBuffersMetal(RenderSurfaceBase* source, host::MTLTexture* target)
{
    const RenderSurfaceMetal* s = static_cast<const RenderSurfaceMetal*>(source);
    if (s_MetalDevice && s && target)
        s_MetalDevice->BlitTexture(s->resolveTexture ? s->resolveTexture : s->texture, target, true);
}

host::MTLCommandBuffer* GfxDeviceMetalPresentCommandBuffer() { return s_PresentBuffer; }
