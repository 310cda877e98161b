/*
 * Decides how the graphics device is driven and builds it: the real device used directly, or a
 * client in front of it, with or without a render thread. InitializeGfxDevice turns the requested
 * mode and the context into flags, and CreateGfxDevice acts on them. The requested mode and the
 * factory are file-level state, so both must be set before initialisation; without a factory,
 * creation returns null.
 */
#include "Runtime/GfxDevice/GfxDeviceSetup.h"

#include <atomic>
#include <new>

#include "Runtime/GfxDevice/TextureIdMap.h"

#include "Runtime/Foundation/Config/CommandLine.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Foundation/Threads/ProcessorCount.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/RenderSurfaceToTextureMap.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

namespace
{
int32_t s_Requested = kGfxRequestNone;
RealGfxDeviceFactory s_Factory = nullptr;
constexpr uint32_t kThreadableRendererMask = 0x3AB80B;
constexpr uint32_t kGfxClientQueueCapacity = 0x800000;
constexpr uint64_t kGfxClientAlignment = 32;
} // namespace

int32_t GfxRendererFromShellAPI(int32_t api)
{
    // The two numberings overlap: API value 4 becomes renderer 16, while renderer 4 is the null
    // one that unknown values get.
    switch (api)
    {
    case 2: return kGfxRendererOpenGLES2;
    case 3: return kGfxRendererOpenGLES3;
    case 4: return kGfxRendererMetal;
    default: return kGfxRendererNull;
    }
}

bool IsThreadableGfxRenderer(int32_t renderer)
{
    // The range check keeps the shift between 0 and 31. Renderer 16 tests bit 15, which is set, so
    // it may have a client; renderer 11 tests bit 10, which is clear, so it runs as the real
    // device only.
    return renderer >= 1 && renderer <= 32 && ((kThreadableRendererMask >> (renderer - 1)) & 1) != 0;
}

void ReadGfxThreadingOptions()
{
    static const char* const kSwitches[] = {"force-gfx-direct", "force-gfx-st", "force-gfx-mt"};
    static const int32_t kModes[] = {kGfxRequestDirect, kGfxRequestNoRenderThread, kGfxRequestThreaded};
    // The order of the table decides, not the order on the command line. With no switch present,
    // s_Requested keeps its earlier value.
    for (int32_t i = 0; i < 3; ++i)
        if (CommandLineHasArgument(CoreString(kSwitches[i])))
        {
            s_Requested = kModes[i];
            return;
        }
}

int32_t GetRequestedGfxThreading() { return s_Requested; }
void SetRequestedGfxThreading(int32_t requested) { s_Requested = requested; }
void SetRealGfxDeviceFactory(RealGfxDeviceFactory factory) { s_Factory = factory; }

GfxDevice* CreateRealGfxDevice(int32_t renderer)
{
    SetGfxDeviceOwnerThread();
    return s_Factory ? s_Factory(renderer) : nullptr;
}

uint32_t ComputeGfxCreationFlags(uint32_t flags, int32_t renderer, const GfxDeviceCreationContext& context)
{
    bool threaded;
    if (context.hasPlayerSettings && !context.mobileMTRenderingBaked)
    {
        // Overwrites the stored request, so even a command-line request for threading is lost and
        // GetRequestedGfxThreading reports direct from here on.
        s_Requested = kGfxRequestDirect;
        threaded = false;
    }
    else
    {
        const int32_t processors = context.processorCount > 0 ? context.processorCount : GetProcessorCount();
        // An explicit threaded request skips the processor and interactive checks. A direct
        // request can still come out threaded here, which is harmless because the real-device-only
        // flag added below is tested first in CreateGfxDevice.
        threaded = s_Requested == kGfxRequestThreaded || (processors > 1 && IsInteractiveRun() && s_Requested != kGfxRequestNoRenderThread);
    }
    flags |= threaded ? kGfxCreateThreaded : 0u;
    if (s_Requested == kGfxRequestDirect || !IsThreadableGfxRenderer(renderer))
        flags |= kGfxCreateRealDeviceOnly;
    return flags;
}

GfxDevice* CreateGfxDevice(int32_t renderer, uint32_t flags)
{
    // This flag wins over kGfxCreateThreaded. The result may be null if the factory made nothing.
    if (flags & kGfxCreateRealDeviceOnly)
    {
        GfxDevice* real = CreateRealGfxDevice(renderer);
        SetRenderThreadGfxDevice(real);
        SetGfxDeviceOwnerThread();
        SetGfxThreadingMode(kGfxThreadingModeDirect);
        return real;
    }
    const bool threaded = (flags & kGfxCreateThreaded) != 0;
    ConsolePrint("GfxDevice: creating device client; threaded=%i\n", threaded ? 1 : 0);
    SetGfxThreadingMode(threaded ? kGfxThreadingModeThreaded : kGfxThreadingModeNonThreaded);
    // The client is constructed in place in this memory, so the failure paths release it through
    // OrvixDelete with the same label.
    void* memory = AllocateWithLabel(sizeof(GfxDeviceClient), kGfxClientAlignment, kMemGfxDevice, kAllocateOptionNone, __FILE__, __LINE__);
    GfxDeviceClient* client = new (memory) GfxDeviceClient(kMemGfxDevice, flags, kGfxClientQueueCapacity);
    GfxDevice* real = CreateRealGfxDevice(renderer);
    if (!real)
    {
        OrvixDelete(client, kMemGfxDevice);
        SetGfxThreadingMode(kGfxThreadingModeDirect);
        return nullptr;
    }
    // The real device is attached before the worker starts, so the render thread never runs
    // without one. From here on, deleting the client also disposes of the real device.
    client->AttachRealDevice(real);
    SetRenderThreadGfxDevice(real);
    // Without its render thread a threaded client would record into a ring nobody reads: creation fails
    // as it does for a missing real device, and the worker takes the real device with it.
    if (threaded && !client->StartWorkerThread())
    {
        ErrorString("GfxDevice: the render thread could not be started; no graphics device is created.");
        OrvixDelete(client, kMemGfxDevice);
        SetGfxThreadingMode(kGfxThreadingModeDirect);
        return nullptr;
    }
    // The real device learns it is not driven by the render thread while the main thread holds it.
    client->AcquireThreadOwnership();
    // The cast is valid only for devices that report themselves threadable, hence the test.
    if (real->IsThreadableDevice())
        static_cast<GfxThreadableDevice*>(real)->SetIsRenderThread(false);
    client->ReleaseThreadOwnership();
    return client;
}

namespace
{
std::atomic<bool> s_GraphicsJobs{false};
}
bool GfxGraphicsJobsEnabled() { return s_GraphicsJobs.load(std::memory_order_relaxed); }

GfxDevice* InitializeGfxDevice(uint32_t flags, const GfxDeviceCreationContext& context)
{
    // Stored before anything is created, so code running during creation already reads the final
    // setting.
    s_GraphicsJobs.store(context.graphicsJobs, std::memory_order_relaxed);
    GetEngineCallbacks().beforeGfxDeviceCreation.Invoke();
    CreateTextureIdMap(); // the back end registers its textures in it from its first texture on
    const int32_t renderer = GfxRendererFromShellAPI(context.shellAPI);
    GfxDevice* device = CreateGfxDevice(renderer, ComputeGfxCreationFlags(flags, renderer, context));
    if (!device)
    {
        // Only the mode is reset: SetGfxDevice has not been called yet, so no device is left
        // installed.
        SetGfxThreadingMode(kGfxThreadingModeDirect);
        return nullptr;
    }
    SetGfxDevice(device);
    if (GetGfxThreadingMode() == kGfxThreadingModeDirect)
    {
        SetRenderThreadGfxDevice(device);
        SetGfxDeviceOwnerThread();
    }
    // The back end has filled the record; its listeners find the device installed.
    GraphicsCapsInitDeferredSupport(GetGraphicsCaps(), device->GetRenderer(), context.physicalMemoryMB);
    CreateRenderSurfaceToTextureMap();
    if (context.activateBackBuffer)
        context.activateBackBuffer();
    else
        device->SetBackBufferActive();
    // The hook and the notification come last, when the device is installed and its back buffer is
    // active.
    if (context.installEndFrameHook)
        context.installEndFrameHook(&EndFrameGfxDeviceJobs);
    if (context.notifyGfxInited)
        context.notifyGfxInited();
    return device;
}
