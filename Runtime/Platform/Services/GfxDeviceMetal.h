#pragma once
// The Metal device of renderer 16 with the shell's side: the shell's Metal device and queue, the main
// display's surfaces as the back buffer, presenting each display's drawable on the frame's command
// buffer, and the frame rendering bracket of the displays. The device runs on the render thread when the
// client is threaded, so the shell's hooks run there too.
#include <cstdint>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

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
    // The drawable's texture of the display surface a buffer points back to (null: none this frame).
    host::MTLTexture* (*acquireDrawable)(void* displaySurface);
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

// What a display surface is made as. Flags with 0x40 make the back-buffer kind, whose textures the display
// hands in frame by frame; any other flags describe a surface over textures the display made.
struct DisplaySurfaceDesc
{
    TextureID textureID;
    int32_t width;
    int32_t height;
    int32_t depth;
    int32_t samples;
    uint32_t flags;
    int32_t dimension;
    uint8_t backBuffer; // taken over as is
};
// The display's surface pair: the main-thread device's record (the handle the display keeps) and the
// device's own behind it, made when client is null under the device's thread ownership, then both
// described. Main thread. Without a device the record is made alone and stands for both.
RenderSurfaceBase* InitDisplaySurfaces(RenderSurfaceBase* client, bool color, const DisplaySurfaceDesc& desc);
// The device's own surface behind a display handle (the handle itself for any other record).
RenderSurfaceBase* RealDisplaySurface(RenderSurfaceBase* handle);
// Gives the pair back to the device that made it; the textures were released by the caller.
void FreeDisplaySurfaces(RenderSurfaceBase* handle);

// Makes the system pair the device's render target, neither loaded, and draws the texture of source into
// the system colour buffer's texture with the device's final blit: the drawable its display surface gives
// when the buffer points back to one, else the texture it holds; with none nothing is drawn. Nothing
// without a Metal device. On the device's thread (the present).
void BlitToSystemBuffersMetal(RenderSurfaceBase* source, RenderSurfaceBase* systemColor, RenderSurfaceBase* systemDepth);
// The command buffer the current present records into (null outside a present): the shell presents the
// displays' drawables on it.
host::MTLCommandBuffer* GfxDeviceMetalPresentCommandBuffer();
