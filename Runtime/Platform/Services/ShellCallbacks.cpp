/*
 * Passes the engine's requests to the application shell through one process-wide record of
 * function pointers. A wrapper looks its entry up at the time of the call, so an entry the shell
 * fills or replaces takes effect on the next call, with nothing to register again. With an empty
 * entry, requests are dropped and queries answer null, false or apiNone; the crash request is the
 * exception and still ends the process.
 */
#include "Runtime/Platform/Services/ShellCallbacks.h"

#include <cstdlib>

#include "Runtime/Objects/Player/PlayerLoop.h"

ShellCallbacks& GetShellCallbacks()
{
    // Value-initialised, so the entries start null and the wrappers' tests hold before the shell
    // has filled anything.
    static ShellCallbacks callbacks = {};
    return callbacks;
}

void ShellNotifyGfxInited()
{
    if (GetShellCallbacks().notifyGfxInited)
        GetShellCallbacks().notifyGfxInited();
}

void ShellPresentFrame(const void* frameStats)
{
    if (GetShellCallbacks().presentFrame)
        GetShellCallbacks().presentFrame(frameStats);
}

void ShellFramerateChanged(int32_t framesPerSecond)
{
    if (GetShellCallbacks().framerateChanged)
        GetShellCallbacks().framerateChanged(framesPerSecond);
}

void SetTargetFrameRate(int32_t framesPerSecond)
{
    // Stored before the shell is told, so a callback that reads the frame state finds the new
    // rate. -1 is stored and passed on as it is, not turned into a number here.
    GetPlayerLoopFrameState().targetFrameRate = framesPerSecond;
    ShellFramerateChanged(framesPerSecond);
}

host::ViewController* OrvixGetRootViewController() { return GetShellCallbacks().rootViewController ? GetShellCallbacks().rootViewController() : nullptr; }

int32_t OrvixSelectedRenderingAPI() { return GetShellCallbacks().selectedRenderingAPI ? GetShellCallbacks().selectedRenderingAPI() : apiNone; }

void ShellInitMainDisplayRendering()
{
    if (GetShellCallbacks().initMainDisplayRendering)
        GetShellCallbacks().initMainDisplayRendering();
}

std::shared_ptr<host::EAGLContext> ShellSelectionContext()
{
    // The caller gets a share in the context's ownership, so the context lives at least as long as
    // that pointer is kept.
    return GetShellCallbacks().selectionContext ? GetShellCallbacks().selectionContext() : nullptr;
}

std::shared_ptr<host::EAGLContext> ShellMainDisplayContext()
{
    return GetShellCallbacks().mainDisplayContext ? GetShellCallbacks().mainDisplayContext() : nullptr;
}

RenderSurfaceBase* ShellMainSurfaceColorBuffer() { return GetShellCallbacks().mainSurfaceColorBuffer ? GetShellCallbacks().mainSurfaceColorBuffer() : nullptr; }
RenderSurfaceBase* ShellMainSurfaceDepthBuffer() { return GetShellCallbacks().mainSurfaceDepthBuffer ? GetShellCallbacks().mainSurfaceDepthBuffer() : nullptr; }

void ShellSetMainSurfaceAsBackbuffer()
{
    if (GetShellCallbacks().setMainSurfaceAsBackbuffer)
        GetShellCallbacks().setMainSurfaceAsBackbuffer();
}

void ShellQuit()
{
    if (GetShellCallbacks().quit)
        GetShellCallbacks().quit();
}

void ShellCrashImmediately()
{
    if (GetShellCallbacks().crashImmediately)
        GetShellCallbacks().crashImmediately();
    // Reached when the entry is empty or has returned. Leaving a [[noreturn]] function by
    // returning is undefined behaviour, so this line must stay last.
    abort();
}

bool ShellMakeDisplayCurrent(const void* display)
{
    // False means either that there is no entry or that the shell's entry answered false; callers
    // cannot tell the two apart.
    return GetShellCallbacks().makeDisplayCurrent && GetShellCallbacks().makeDisplayCurrent(display);
}
