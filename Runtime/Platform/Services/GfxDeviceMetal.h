#pragma once
// The Metal device of renderer 16 with the shell's side: the shell's Metal device and queue, the main
// display's surfaces as the back buffer, presenting each display's drawable on the frame's command
// buffer, and the frame rendering bracket of the displays. The device runs on the render thread when the
// client is threaded, so the shell's hooks run there too.
#include <cstdint>

struct RenderSurfaceBase;
class GfxDevice;
namespace host
{
class MTLDevice;
class MTLCommandQueue;
class MTLCommandBuffer;
class MTLTexture;
}

struct MetalShellHooks
{
    host::MTLDevice* (*device)();
    host::MTLCommandQueue* (*queue)();
    // The displays' frame bracket: new placeholders waiting for their drawables; and the end.
    void (*startFrameRendering)();
    void (*endFrameRendering)();
    // The main display's second queue, for a VR device that presents through its own (null: none).
    host::MTLCommandQueue* (*secondQueue)();
};
void SetMetalShellHooks(const MetalShellHooks* hooks);

// The factory for renderer 16 (null without a Metal device), installed beside the OpenGL ES one.
GfxDevice* CreateGfxDeviceMetalForShell(int32_t renderer);
void RegisterGfxDeviceMetal();

// The shell's buffers under engine texture identifiers: the buffer's textures (its resolve texture too)
// are registered under its identifier, a new one when it has none; a buffer without a texture keeps
// none. Nothing while no Metal device exists; the device registers the main display's pair when it is
// made. Release gives the identifier up.
void GfxDeviceMetalRegisterShellBuffer(RenderSurfaceBase* buffer);
void GfxDeviceMetalReleaseShellBuffer(RenderSurfaceBase* buffer);

// Draws the texture of source onto the texture of target with the device's final blit (an off-screen
// frame onto the drawable); nothing without a Metal device.
void BlitToSystemBuffersMetal(RenderSurfaceBase* source, host::MTLTexture* target);
// The command buffer the current present records into (null outside a present): the shell presents the
// displays' drawables on it.
host::MTLCommandBuffer* GfxDeviceMetalPresentCommandBuffer();
