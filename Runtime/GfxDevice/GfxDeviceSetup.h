#pragma once
// Device creation and the graphics threading mode. The player calls InitializeGfxDevice once when its
// graphics start; the back ends register their factory before that. Main thread only.
#include <cstdint>

class GfxDevice;

// Requested threading mode, from the command line.
enum GfxRequestedThreading : int32_t
{
    kGfxRequestDirect = 0,
    kGfxRequestThreaded = 1,
    kGfxRequestNoRenderThread = 2,
    kGfxRequestNone = 3,
};

enum GfxCreationFlags : uint32_t
{
    kGfxCreateRealDeviceOnly = 2,
    kGfxCreateThreaded = 4,
};

// Renderer identifiers of the shell's rendering API values (2 OpenGL ES 2, 3 OpenGL ES 3, 4 Metal).
enum : int32_t
{
    kGfxRendererNull = 4,
    kGfxRendererOpenGLES2 = 8,
    kGfxRendererOpenGLES3 = 11,
    kGfxRendererMetal = 16,
    kGfxRendererOpenGLES31 = 17,
};
int32_t GfxRendererFromShellAPI(int32_t api);
// Renderers that may get a device client (bit renderer - 1 of the threadable mask).
bool IsThreadableGfxRenderer(int32_t renderer);

// "force-gfx-direct", else "force-gfx-st", else "force-gfx-mt"; kGfxRequestNone without them.
void ReadGfxThreadingOptions();
int32_t GetRequestedGfxThreading();
void SetRequestedGfxThreading(int32_t requested);

// The real device for a renderer, or null; the back ends install it.
typedef GfxDevice* (*RealGfxDeviceFactory)(int32_t renderer);
void SetRealGfxDeviceFactory(RealGfxDeviceFactory factory);
GfxDevice* CreateRealGfxDevice(int32_t renderer);

// What creation needs to know of the player and the shell.
struct GfxDeviceCreationContext
{
    int32_t shellAPI;
    bool hasPlayerSettings;
    bool mobileMTRenderingBaked;
    int32_t processorCount; // 0: ask the platform
    void (*notifyGfxInited)();
    bool graphicsJobs; // the player setting "graphicsJobs"
    // The layers above the device: the render-texture layer makes the back buffer the active target (null:
    // the device's own back-buffer set-up), the player loop takes the end-of-frame hook.
    void (*activateBackBuffer)();
    void (*installEndFrameHook)(void (*hook)());
    // The machine's memory for the deferred paths once the device exists; 0 when the system does not say.
    int32_t physicalMemoryMB;
};

// The player setting "graphicsJobs" as the device was created with it: with it on, the client leaves the
// end-of-frame flush to EndFrameGfxDeviceJobs and its job flush merges what the threads created.
bool GfxGraphicsJobsEnabled();

// The creation flags for a context (the requested mode becomes direct when the baked flag is off).
uint32_t ComputeGfxCreationFlags(uint32_t flags, int32_t renderer, const GfxDeviceCreationContext& context);
GfxDevice* CreateGfxDevice(int32_t renderer, uint32_t flags);
// Null (the threading mode direct, no device installed) when no device can be made.
GfxDevice* InitializeGfxDevice(uint32_t flags, const GfxDeviceCreationContext& context);
