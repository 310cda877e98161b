// A device plug-in on Metal may ask for the frame's command buffer to be submitted when the cameras finish
// and after present; the render-thread device does it in command order with the render events.
#include "Host/Metal/Metal.h"
#include "Runtime/Cameras/VR/Tests/VRTestSupport.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"

namespace
{
class VRMetalTest : public VRTest
{
protected:
    void SetUp() override
    {
        VRTest::SetUp();
        host::MTLDeviceConfig config;
        config.stepMode = true;
        mtl = host::Strong<host::MTLDevice>::Adopt(new host::MTLDevice(config));
        queue = mtl->newCommandQueue();
        const GraphicsCaps caps = GetGraphicsCaps();
        InitMetalCaps(*mtl, 120000, 256.0f);
        GetGraphicsCaps() = caps; // the eye textures are the trace device's
        LookupMetalClasses();
        metal = new GfxDeviceMetal(mtl.get(), queue.get());
        // Threaded as on the phones: the main thread records, the Metal device runs the events.
        SetRenderThreadGfxDevice(metal);
    }
    void TearDown() override
    {
        VRTest::TearDown();
        delete metal;
        mtl->CompleteAll();
        EXPECT_TRUE(mtl->Violations().empty());
    }
    host::Strong<host::MTLDevice> mtl;
    host::Strong<host::MTLCommandQueue> queue;
    GfxDeviceMetal* metal = nullptr;
};
} // namespace

TEST_F(VRMetalTest, TheHookModeSubmitsTheFrameWhenCamerasFinishAndAfterPresent)
{
    VRDevice& device = Load();
    ASSERT_TRUE(device.IsActive());
    const struct
    {
        int32_t mode;
        size_t afterCameras, afterPresent;
        bool openAfterPresent;
    } cases[] = {{0, 0, 0, true}, {1, 1, 2, false}, {2, 0, 1, false}};
    for (const auto& c : cases)
    {
        device.GetBlock().renderThreadHookMode = c.mode;
        metal->EnsureCommandBuffer();
        const size_t before = mtl->PendingCount();
        StandInHeadsetClearLog();
        device.EndCameraRendering();
        EXPECT_EQ(mtl->PendingCount() - before, c.afterCameras) << "mode " << c.mode;
        EXPECT_NE(metal->GetCommandBuffer(), nullptr) << "mode " << c.mode << ": rendering goes on in a command buffer";
        device.AfterPresent();
        EXPECT_EQ(mtl->PendingCount() - before, c.afterPresent) << "mode " << c.mode;
        EXPECT_EQ(metal->GetCommandBuffer() != nullptr, c.openAfterPresent) << "mode " << c.mode;
        // The plug-in hears its events either way.
        EXPECT_EQ(Logged("render 2").size(), 1u);
        EXPECT_EQ(Logged("render 3").size(), 1u);
        mtl->CompleteAll();
    }
}
