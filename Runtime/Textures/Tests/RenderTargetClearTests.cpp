/*
 * Checks whether a clear of the active target goes to the device or to the registered clear shader
 * function. A counting device and a counting function stand at the two ends, and the viewport, the
 * capabilities and the registered function decide which count rises. Device, capabilities and
 * function are global state, so a test installs them first and takes them out again at its end.
 */
#include <gtest/gtest.h>

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/Textures/RenderTargetClear.h"

namespace
{
// The shader clear is registered as a plain function, so its count is kept here and set back to
// zero by the tests.
int32_t g_ShaderClears = 0;
uint32_t g_ShaderFlags = 0;
void CountShaderClear(uint32_t flags, const ColorRGBA&, ShaderPassContext*)
{
    ++g_ShaderClears;
    g_ShaderFlags = flags;
}

class ClearDevice : public TraceGfxDevice
{
public:
    // Counts the call before passing it on, so the trace still sees the clear.
    void Clear(uint32_t clearFlags, const ColorRGBA& color, float depth, int32_t stencil) override
    {
        ++clears;
        TraceGfxDevice::Clear(clearFlags, color, depth, stencil);
    }
    int32_t clears = 0;
};

// A viewport over the whole target uses the device's clear; a smaller one always goes through the
// clear shader, whatever the flags; without the shader system nothing is cleared.
TEST(RenderTargetClearTest, OnlyWholeTargetsUseTheDevicesClear)
{
    ResetGraphicsCaps();
    ClearDevice device;
    SetGfxDevice(&device);
    // The viewport is measured against the active target, so the back buffer needs a known size.
    device.GetBackBufferColorSurface()->width = 64;
    device.GetBackBufferColorSurface()->height = 32;
    device.SetBackBufferActive();
    SetClearWithShaderFunction(&CountShaderClear);
    g_ShaderClears = 0;

    device.SetViewport(RectInt{0, 0, 64, 32});
    ClearActiveRenderTarget(3, ColorRGBA::black, 1.0f, 0, nullptr);
    EXPECT_EQ(device.clears, 1);
    EXPECT_EQ(g_ShaderClears, 0);
    for (uint32_t flags : {1u, 2u, 7u})
    {
        device.SetViewport(RectInt{8, 0, 32, 32});
        ClearActiveRenderTarget(flags, ColorRGBA::black, 1.0f, 0, nullptr);
        EXPECT_EQ(g_ShaderFlags, flags);
    }
    EXPECT_EQ(device.clears, 1);
    EXPECT_EQ(g_ShaderClears, 3);
    // The viewport is still the partial one from the loop. With no function registered the clear
    // is dropped, not handed to the device.
    SetClearWithShaderFunction(nullptr);
    ClearActiveRenderTarget(1, ColorRGBA::black, 1.0f, 0, nullptr);
    EXPECT_EQ(g_ShaderClears, 3);
    // The device lives on the stack and must not stay installed after the test returns.
    SetGfxDevice(nullptr);
}

// The device's clear capabilities: one lets a partial viewport take the device's clear, the other sends
// even a whole-target clear through the shader.
TEST(RenderTargetClearTest, ClearCapabilitiesChooseThePath)
{
    // The last row sets both capabilities: the ban on device clears wins over the permission for
    // partial viewports.
    const struct
    {
        uint8_t anyViewport, forbidden;
        RectInt viewport;
        bool deviceClears;
    } kCases[] = {
        {1, 0, RectInt{8, 0, 32, 32}, true},
        {0, 1, RectInt{0, 0, 64, 32}, false},
        {1, 1, RectInt{8, 0, 32, 32}, false},
    };
    for (const auto& c : kCases)
    {
        // Capabilities outlive a case, so the previous row's settings are dropped first.
        ResetGraphicsCaps();
        GetGraphicsCaps().clearsWholeTargetAnyViewport = c.anyViewport;
        GetGraphicsCaps().forbidsDeviceClear = c.forbidden;
        ClearDevice device;
        SetGfxDevice(&device);
        device.GetBackBufferColorSurface()->width = 64;
        device.GetBackBufferColorSurface()->height = 32;
        device.SetBackBufferActive();
        SetClearWithShaderFunction(&CountShaderClear);
        g_ShaderClears = 0;
        device.SetViewport(c.viewport);
        ClearActiveRenderTarget(1, ColorRGBA::black, 1.0f, 0, nullptr);
        EXPECT_EQ(device.clears, c.deviceClears ? 1 : 0) << int(c.anyViewport) << int(c.forbidden);
        EXPECT_EQ(g_ShaderClears, c.deviceClears ? 0 : 1) << int(c.anyViewport) << int(c.forbidden);
        SetClearWithShaderFunction(nullptr);
        SetGfxDevice(nullptr);
    }
    ResetGraphicsCaps();
}
} // namespace
