#include "Runtime/Platform/Services/GLESPlatform.h"

#include "Host/GL/EAGL.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/GlslProgramGLES.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Platform/Services/GfxDeviceGLES.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"

namespace
{
std::shared_ptr<host::EAGLContext> s_MainContext;
BlitProgramGLES* s_BlitProgram = nullptr;

// Another context on this thread: the device's cached bindings belong to the old one.
void MakeCurrent(const std::shared_ptr<host::EAGLContext>& context)
{
    if (host::EAGLContext::CurrentContext() == context)
        return;
    host::EAGLContext::SetCurrentContext(context);
    GfxDeviceGLESContextChanged(context.get());
}
} // namespace

bool GLESPlatformInit()
{
    s_MainContext = ShellSelectionContext();
    ShellInitMainDisplayRendering();
    if (std::shared_ptr<host::EAGLContext> display = ShellMainDisplayContext())
        MakeCurrent(display);
    // The surfaces may have a new size.
    GetEngineCallbacks().mainSurfaceSetUp.Invoke();
    // The record only: the program's GL objects went with the context they were made in.
    s_BlitProgram = nullptr;
    return s_MainContext != nullptr;
}

// Only fetches: setting the display's rendering up is the device creation's step, and doing it here would
// build a surface from whatever thread or teardown asked for the context.
bool GLESPlatformAcquireContext()
{
    if (std::shared_ptr<host::EAGLContext> display = ShellMainDisplayContext())
        MakeCurrent(display);
    return true;
}

void GLESPlatformReleaseContext() { MakeCurrent(nullptr); }

std::shared_ptr<host::EAGLContext> GLESPlatformCurrentContext() { return host::EAGLContext::CurrentContext(); }

std::shared_ptr<host::EAGLContext> GLESPlatformMainContext() { return s_MainContext; }

bool GLESPlatformDeviceLost(bool* lost)
{
    *lost = false;
    return true;
}

void GLESPlatformEndFrame(const GfxDeviceFrameStats& stats) { ShellPresentFrame(&stats); }

BlitProgramGLES* GLESBlitProgram(GfxDeviceGLES& device)
{
    if (!s_BlitProgram)
    {
        // Linear rendering keeps its surfaces in sRGB textures, which sample as linear values: the shell's
        // buffers are not sRGB, so the present converts back.
        const bool convert = IsActiveColorSpaceLinear() && GetGraphicsCaps().hasSRGB && (CurrentThreadIsMainThread() || IsGfxDeviceOwnerThread());
        s_BlitProgram = OrvixNew<BlitProgramGLES>(kMemGfxDevice, device.GetApi());
        s_BlitProgram->Create(device, 0, convert ? 1 : 0);
    }
    return s_BlitProgram;
}

void GLESBlitProgramRelease()
{
    if (s_BlitProgram)
        OrvixDelete(s_BlitProgram, kMemGfxDevice);
    s_BlitProgram = nullptr;
}
