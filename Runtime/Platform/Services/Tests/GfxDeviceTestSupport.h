#pragma once
// Device creation for the tests that run a real OpenGL ES device.
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Platform/Services/EngineSystemFacts.h"
#include "Runtime/Platform/Services/GfxDeviceGLES.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"

// The player's road: the OpenGL ES factory, then the device layer's creation for the shell's API.
inline bool CreateDevice()
{
    RegisterGfxDeviceGLES();
    GfxDeviceCreationContext context = {};
    context.shellAPI = OrvixSelectedRenderingAPI();
    context.physicalMemoryMB = EngineSystemMemoryMB();
    return InitializeGfxDevice(0, context) != nullptr;
}
