#pragma once
// How the OpenGL ES device holds the shell's contexts: the main context it was created with, making the
// main display's context current on a thread, the end of frame that hands the frame's statistics to the
// shell, and the one present blit program of the process.
#include <memory>

namespace host
{
class EAGLContext;
}
class BlitProgramGLES;
class GfxDeviceGLES;
struct GfxDeviceFrameStats;

// Main context := the shell's selection context; the main display's rendering set up and its context
// made current; the blit program record cleared. True when a main context exists.
bool GLESPlatformInit();
// The main display's context current on the calling thread (fetched from the shell when not yet known).
bool GLESPlatformAcquireContext();
void GLESPlatformReleaseContext();
std::shared_ptr<host::EAGLContext> GLESPlatformCurrentContext();
std::shared_ptr<host::EAGLContext> GLESPlatformMainContext();
// The context is never lost here: writes false and answers true.
bool GLESPlatformDeviceLost(bool* lost);
// Presents through the shell with the frame's statistics.
void GLESPlatformEndFrame(const GfxDeviceFrameStats& stats);
// Built on first use on the device: kind 0, converting linear to sRGB when the colour space is
// linear, the device has sRGB framebuffers (so the engine's surfaces are sRGB and the shell's are not)
// and the caller drives the device.
BlitProgramGLES* GLESBlitProgram(GfxDeviceGLES& device);
void GLESBlitProgramRelease();
