// The product configuration: the device client on the main thread, the Metal device on the render
// thread, the stand-in's GPU thread completing frames and running the completion handlers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "Host/Metal/Metal.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/PluginInterfaceMetal.h"

namespace
{
// MakeMetal gets no argument but the renderer number, so each test passes it the device, queue and
// colour surface through these three variables, filling them before InitializeGfxDevice. The
// device and queue are borrowed from Strong locals in the test body, while the surface belongs to
// the test, which deletes it through s_Color as its last step.
host::MTLDevice* s_Metal = nullptr;
host::MTLCommandQueue* s_Queue = nullptr;
RenderSurfaceMetal* s_Color = nullptr;

GfxDevice* MakeMetal(int32_t renderer)
{
    if (renderer != kRendererMetal)
        return nullptr;
    InitMetalCaps(*s_Metal, 120000, 256.0f);
    GfxDeviceMetal* device = static_cast<GfxDeviceMetal*>(CreateMetalGfxDevice(s_Metal, s_Queue));
    // The frame is begun before the device is handed over, so the test bodies can clear and
    // present without ever calling StartFrame themselves.
    device->StartFrame(s_Color, nullptr);
    return device;
}
} // namespace

TEST(MetalThreadedTest, TheRenderThreadDrivesTheDeviceAndFramesComplete)
{
    host::Strong<host::MTLDevice> metal = host::Strong<host::MTLDevice>::Adopt(new host::MTLDevice());
    host::Strong<host::MTLCommandQueue> queue = metal->newCommandQueue();
    s_Metal = metal.get();
    s_Queue = queue.get();
    s_Color = NewMetalDisplaySurface(true, 4, 4);
    host::MTLTextureDescriptor d = host::MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(host::MTLPixelFormatBGRA8Unorm, 4, 4, false);
    d.usage = host::MTLTextureUsageRenderTarget;
    host::Strong<host::MTLTexture> target = metal->newTextureWithDescriptor(d);
    // Only this test gives the surface a texture of its own, because it reads the pixels back at
    // the end.
    SetMetalSurfaceTexture(s_Color, target.get());

    // The factory and the threading request are global and are read during creation, so they are
    // set first. They are put back at the end so that the next test doesn't inherit them.
    SetRealGfxDeviceFactory(&MakeMetal);
    SetRequestedGfxThreading(kGfxRequestThreaded);
    const uint64_t pools = host::AutoreleasePoolPushCount();
    GfxDeviceCreationContext context = {4, false, false, 4, nullptr, false, nullptr, nullptr, 0};
    GfxDevice* client = InitializeGfxDevice(0, context);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(GetGfxThreadingMode(), kGfxThreadingModeThreaded);
    // Green climbs by a fifth each frame: frame 4 clears to 0.8, which is 204 in eight bits, and
    // frame 5 to 1.0, which is 255. The pixel check below can therefore tell the last frame from
    // the one before it.
    for (int32_t frame = 0; frame < 6; ++frame)
    {
        client->Clear(kGfxClearColor, ColorRGBA(0, frame / 5.0f, 0, 1), 1.0f, 0);
        client->PresentFrame();
    }
    client->FinishRendering();
    DestroyGfxDevice();
    SetGfxDeviceOwnerThread();
    SetRealGfxDeviceFactory(nullptr);
    SetRequestedGfxThreading(kGfxRequestNone);
    DestroyTextureIdMap();

    // Every command ran in its own pool, and the last frame's clear reached the texture.
    EXPECT_GT(host::AutoreleasePoolPushCount(), pools);
    // The GPU work has to be complete before the texel is read, or the copy could show an older
    // clear.
    metal->CompleteAll();
    uint8_t pixel[4];
    memcpy(pixel, target->Texel(0, 0, 0, 3, 3), 4);
    // The format stores blue, green, red, alpha, so index 1 is the green byte.
    EXPECT_EQ(pixel[1], 255);
    EXPECT_TRUE(metal->Violations().empty()) << (metal->Violations().empty() ? "" : metal->Violations().front());
    DeleteMetalDisplaySurface(s_Color);
}

// Render-buffer handles that a plug-in gets on the main thread are the client's records; the interface
// finds the Metal surface behind them.
TEST(MetalThreadedTest, PluginsFindTheMetalSurfaceBehindAClientHandle)
{
    host::Strong<host::MTLDevice> metal = host::Strong<host::MTLDevice>::Adopt(new host::MTLDevice());
    host::Strong<host::MTLCommandQueue> queue = metal->newCommandQueue();
    s_Metal = metal.get();
    s_Queue = queue.get();
    s_Color = NewMetalDisplaySurface(true, 4, 4);
    SetRealGfxDeviceFactory(&MakeMetal);
    SetRequestedGfxThreading(kGfxRequestThreaded);
    GfxDeviceCreationContext context = {4, false, false, 4, nullptr, false, nullptr, nullptr, 0};
    GfxDevice* client = InitializeGfxDevice(0, context);
    ASSERT_NE(client, nullptr);
    RegisterMetalPluginInterface();
    auto* plugin = static_cast<OrvixGraphicsMetalInterface*>(
        GetPluginInterfaces()->GetInterfaceSplit(kOrvixGraphicsMetalInterfaceGUID.high, kOrvixGraphicsMetalInterfaceGUID.low));
    ASSERT_NE(plugin, nullptr);
    RenderSurfaceBase* handle = client->CreateRenderColorSurface(client->CreateTextureID(), 4, 4, 1, 1, 2, 0, 0);
    // The surface is created by a command for the render thread, so the test waits here before
    // looking up what stands behind the handle.
    client->FinishRendering();
    RenderSurfaceBase* surface = plugin->RenderSurfaceFromHandle(handle);
    EXPECT_EQ(surface, client->GetRealRenderSurface(handle));
    // The interface must translate the handle and not just return it. A null result would also
    // pass this line, hence the assertion that follows before the surface is used.
    EXPECT_NE(surface, handle);
    ASSERT_NE(surface, nullptr);
    host::MTLTexture* texture = plugin->SurfaceTexture(surface);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->width(), 4u);
    // Destruction goes through the client handle, not the Metal surface, and is finished before
    // the device is destroyed.
    client->DestroyRenderSurface(handle);
    client->FinishRendering();
    DestroyGfxDevice();
    SetGfxDeviceOwnerThread();
    SetRealGfxDeviceFactory(nullptr);
    SetRequestedGfxThreading(kGfxRequestNone);
    DestroyTextureIdMap();
    metal->CompleteAll();
    DeleteMetalDisplaySurface(s_Color);
}

// With no render thread to be had, the Metal device made for the client goes again on the main thread
// before creation answers null: nothing is left for the GPU to run and nothing stays installed.
TEST(MetalThreadedTest, ARenderThreadThatCannotStartTakesTheMetalDeviceWithIt)
{
    host::Strong<host::MTLDevice> metal = host::Strong<host::MTLDevice>::Adopt(new host::MTLDevice());
    host::Strong<host::MTLCommandQueue> queue = metal->newCommandQueue();
    s_Metal = metal.get();
    s_Queue = queue.get();
    s_Color = NewMetalDisplaySurface(true, 4, 4);
    SetRealGfxDeviceFactory(&MakeMetal);
    SetRequestedGfxThreading(kGfxRequestThreaded);
    // The replacement has the signature of pthread_create and, like it, reports failure through
    // its return value. EAGAIN is the code for too few resources to start another thread.
    SetThreadCreateFunction([](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; });
    GfxDeviceCreationContext context = {4, false, false, 4, nullptr, false, nullptr, nullptr, 0};
    // This is an expectation and not an assertion, so the test runs on and restores thread
    // creation even if it fails.
    EXPECT_EQ(InitializeGfxDevice(0, context), nullptr);
    SetThreadCreateFunction(nullptr);
    EXPECT_FALSE(IsGfxDeviceCreated());
    EXPECT_EQ(GetRenderThreadGfxDevicePtr(), nullptr);
    // Threaded mode was requested, but after the failure the reported mode is direct.
    EXPECT_EQ(GetGfxThreadingMode(), kGfxThreadingModeDirect);
    EXPECT_TRUE(IsGfxDeviceOwnerThread());
    SetRealGfxDeviceFactory(nullptr);
    SetRequestedGfxThreading(kGfxRequestNone);
    DestroyTextureIdMap();
    // MakeMetal had already begun a frame on this device, so the violation list also covers how
    // that unfinished frame was wound up.
    metal->CompleteAll();
    EXPECT_TRUE(metal->Violations().empty()) << (metal->Violations().empty() ? "" : metal->Violations().front());
    DeleteMetalDisplaySurface(s_Color);
}
