/*
 * Builds small Metal display surfaces, runs frames on them and reads back the records, textures
 * and layer settings that result. The fixture's surface goes through the create calls in the order
 * system, target, depth, engine buffers, each working from fields set beforehand; a frame then
 * starts on a proxy texture, may trade it for a drawable, and drops both at its end. Tests outside
 * the fixture cover the game view's pixel size, the accessors that check a display's API, and the
 * choice of screen scale. The default device, the view's API and the device profile are
 * process-wide, so tests that change them here set them back.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Classes/Orvix/DisplayManager.h"
#include "Classes/Orvix/MetalHelper.h"
#include "Classes/UI/OrvixView.h"
#include "Host/Metal/MetalViewLayer.h"
#include "Host/Platform/Device.h"
#include "Host/Platform/Screen.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"

namespace
{
// Target and system size start out equal, 64 x 32, which means no off-screen target; a test that
// wants one changes the target size before the create calls. The surface only points at m_Layer,
// so both live and die with the fixture.
class MetalSurfaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Surface.layer = &m_Layer;
        m_Surface.systemWidth = m_Surface.targetWidth = 64;
        m_Surface.systemHeight = m_Surface.targetHeight = 32;
    }
    void TearDown() override
    {
        // Engine buffers go first because they hold references to the textures below them; the
        // system surface goes after what was built on it. The calls run whatever the test made, so
        // they have to accept a surface that is partly built or already taken down.
        DestroyEngineBuffersMTL(&m_Surface);
        DestroyDepthSurfaceMTL(&m_Surface);
        DestroyTargetSurfaceMTL(&m_Surface);
        DestroySystemSurfaceMTL(&m_Surface);
        ReleaseSurfaceMTL(&m_Surface);
        // The default device is replaced last, once the surface made on it has been released.
        UseDevice(host::MTLDeviceConfig());
    }
    // The default device is made with the configuration set before its first use.
    static host::MTLDevice* UseDevice(const host::MTLDeviceConfig& config)
    {
        // The configuration has to be in place before the old device is destroyed and
        // ShellMetalDevice() makes the next one from it. Callers go on with the returned pointer,
        // not with one they got earlier.
        host::MTLSetSystemDefaultDeviceConfig(config, true);
        host::MTLDestroySystemDefaultDevice();
        return ShellMetalDevice();
    }
    // A 32 x 16 off-screen target drawn with four samples, with every surface and the engine's buffers made.
    void MakeMultisampledOffScreenSurface()
    {
        // 32 x 16 differs from the 64 x 32 system size, which is what makes the target off-screen.
        // The sizes and the sample count must be set before the create calls, which read them.
        m_Surface.targetWidth = 32;
        m_Surface.targetHeight = 16;
        m_Surface.msaaSamples = 4;
        CreateSystemSurfaceMTL(&m_Surface);
        CreateTargetSurfaceMTL(&m_Surface);
        CreateDepthSurfaceMTL(&m_Surface);
        CreateEngineBuffersMTL(&m_Surface);
    }
    host::MetalViewLayer m_Layer;
    OrvixDisplaySurfaceMTL m_Surface{};
};

TEST_F(MetalSurfaceTest, TheColourFormatFollowsWideColourAndSrgbAndTheProxiesAreMadeWithTheSurface)
{
    // Wide colour picks the 10-bit format family and sRGB its _sRGB variant. The background colour
    // space depends on sRGB for wide colour alone: {1, 1} gives the extended linear space and {1,
    // 0} the extended one, while both rows without wide colour give plain sRGB.
    const struct
    {
        int32_t wideColor, srgb;
        uint32_t format;
        host::CGColorSpaceName background;
    } cases[] = {
        {0, 0, host::MTLPixelFormatBGRA8Unorm, host::kCGColorSpaceSRGB},
        {0, 1, host::MTLPixelFormatBGRA8Unorm_sRGB, host::kCGColorSpaceSRGB},
        {1, 0, host::MTLPixelFormatBGR10_XR, host::kCGColorSpaceExtendedSRGB},
        {1, 1, host::MTLPixelFormatBGR10_XR_sRGB, host::kCGColorSpaceExtendedLinearSRGB},
    };
    for (const auto& c : cases)
    {
        m_Surface.wideColor = c.wideColor;
        m_Surface.srgb = c.srgb;
        // The same surface is rebuilt on each pass with no destroy call in between, so creation
        // must also replace what an earlier one left.
        CreateSystemSurfaceMTL(&m_Surface);
        EXPECT_EQ(m_Surface.colorFormat, c.format) << c.wideColor << c.srgb;
        const host::CAMetalLayer& layer = *m_Layer.GetMetalLayer();
        EXPECT_EQ(layer.pixelFormat, c.format);
        EXPECT_EQ(layer.backgroundColorSpace, c.background) << c.wideColor << c.srgb;
        EXPECT_EQ(layer.backgroundColor[3], 1.0f);
        EXPECT_FALSE(layer.presentsWithTransaction);
        EXPECT_TRUE(layer.drawsAsynchronously);
        // A proxy takes the drawable's place in a render pass, so its format and size must match
        // the layer's. The usage is compared exactly: readable by shaders and usable as a render
        // target, nothing more.
        for (host::MTLTexture* proxy : m_Surface.proxyTextures)
        {
            ASSERT_NE(proxy, nullptr);
            EXPECT_EQ(proxy->pixelFormat(), c.format);
            EXPECT_EQ(proxy->width(), 64u);
            EXPECT_EQ(proxy->usage(), static_cast<uint32_t>(host::MTLTextureUsageShaderRead | host::MTLTextureUsageRenderTarget));
        }
    }

    // A rebuild resets the words the device keeps about the proxies.
    m_Surface.proxySwapState = 7;
    for (int32_t& slot : m_Surface.proxySlotState)
        slot = 5;
    CreateSystemSurfaceMTL(&m_Surface);
    EXPECT_EQ(m_Surface.proxySwapState, 0);
    for (int32_t slot : m_Surface.proxySlotState)
        EXPECT_EQ(slot, -1);
}

// Each frame starts on the proxy the frame index names, in the system colour buffer and, without an
// off-screen target, in the engine's colour buffer (as the resolve texture with multisampling); those
// buffers point back to the surface, whose drawable then replaces the proxy. An off-screen target keeps
// the engine's colour buffer as it is.
TEST_F(MetalSurfaceTest, AFrameStartsOnAProxyAndTheBuffersThatShowItPointBackForTheDrawable)
{
    const struct
    {
        const char* name;
        uint32_t targetWidth, targetHeight;
        int32_t samples;
    } cases[] = {
        {"on screen", 64, 32, 0},
        {"on screen, four samples", 64, 32, 4},
        {"off screen", 32, 16, 0},
        {"off screen, four samples", 32, 16, 4},
    };
    for (const auto& c : cases)
    {
        m_Surface.targetWidth = c.targetWidth;
        m_Surface.targetHeight = c.targetHeight;
        m_Surface.msaaSamples = c.samples;
        CreateSystemSurfaceMTL(&m_Surface);
        CreateTargetSurfaceMTL(&m_Surface);
        CreateDepthSurfaceMTL(&m_Surface);
        CreateEngineBuffersMTL(&m_Surface);
        // Read from the surface rather than from the table, then checked against it: a width of 64
        // is the system's own and needs no separate target.
        const bool offScreen = m_Surface.targetColorRT != nullptr;
        ASSERT_EQ(offScreen, c.targetWidth != 64) << c.name;
        // The records are looked up once and read again after each frame start, which works
        // because the frame calls change them in place.
        const RenderSurfaceMetal* system = static_cast<RenderSurfaceMetal*>(RealDisplaySurface(m_Surface.systemColorBuffer));
        const RenderSurfaceMetal* engine = static_cast<RenderSurfaceMetal*>(RealDisplaySurface(m_Surface.engineColorBuffer));
        const host::MTLTexture* engineTexture = engine->texture;
        // Frame 2 uses proxy 2 % 3 = 2 and frame 4 uses 4 % 3 = 1. The second start therefore has
        // to replace the first one's proxy in the buffers, and the index has to wrap.
        for (int32_t frame : {2, 4})
        {
            m_Surface.frameIndex = frame;
            StartFrameRenderingMTL(&m_Surface);
            host::MTLTexture* proxy = m_Surface.proxyTextures[frame % 3];
            ASSERT_NE(proxy, nullptr) << c.name;
            EXPECT_EQ(m_Surface.drawableTexture, proxy) << c.name;
            EXPECT_EQ(m_Surface.drawable, nullptr) << c.name << ": no pass asked for one yet";
            EXPECT_EQ(system->texture, proxy) << c.name;
            EXPECT_EQ(system->displaySurface, &m_Surface) << c.name;
            if (offScreen)
            {
                EXPECT_EQ(engine->texture, engineTexture) << c.name;
                EXPECT_EQ(engine->displaySurface, nullptr) << c.name;
            }
            else
            {
                // With multisampling the engine draws into its own four-sample texture and the
                // proxy receives the resolved picture; with a sample count of 0 the engine draws
                // straight into the proxy.
                EXPECT_EQ(c.samples > 1 ? engine->resolveTexture : engine->texture, proxy) << c.name;
                EXPECT_EQ(engine->displaySurface, &m_Surface) << c.name;
            }
        }
        host::MTLTexture* drawn = AcquireDrawableMTL(&m_Surface);
        ASSERT_NE(drawn, nullptr) << c.name;
        ASSERT_NE(m_Surface.drawable, nullptr) << c.name;
        EXPECT_EQ(drawn, m_Surface.drawable->texture()) << c.name;
        EXPECT_EQ(m_Surface.drawableTexture, drawn) << c.name;
        // Presenting must leave the drawable in place; EndFrameRenderingMTL is the step that
        // clears both the drawable and the frame's texture.
        PresentMTL(&m_Surface);
        EXPECT_NE(m_Surface.drawable, nullptr) << c.name << ": the frame end drops it";
        EndFrameRenderingMTL(&m_Surface);
        EXPECT_EQ(m_Surface.drawable, nullptr) << c.name;
        EXPECT_EQ(m_Surface.drawableTexture, nullptr) << c.name;
    }

    // No drawable to be had: the frame goes on in its proxy. A rebuilt system surface has no frame texture
    // until the next frame starts.
    EXPECT_EQ(AcquireDrawableMTL(nullptr), nullptr);
    StartFrameRenderingMTL(&m_Surface);
    m_Layer.GetMetalLayer()->SetDrawablesUnavailable(true);
    EXPECT_EQ(AcquireDrawableMTL(&m_Surface), nullptr);
    m_Layer.GetMetalLayer()->SetDrawablesUnavailable(false);
    EXPECT_EQ(m_Surface.drawable, nullptr);
    // frameIndex is still 4 from the loop above, so this is proxy 1, the one the frame started on.
    EXPECT_EQ(m_Surface.drawableTexture, m_Surface.proxyTextures[m_Surface.frameIndex % 3]);
    // The frame's texture is one of the proxies being replaced, so a rebuild has to clear it or it
    // would name a texture of the old set.
    CreateSystemSurfaceMTL(&m_Surface);
    EXPECT_EQ(m_Surface.drawableTexture, nullptr);
    StartFrameRenderingMTL(&m_Surface);
    DestroySystemSurfaceMTL(&m_Surface);
    EXPECT_EQ(m_Surface.drawableTexture, nullptr);
}

TEST_F(MetalSurfaceTest, DepthAndStencilAreMadeEvenWhenDisabledAndAnUnsupportedSampleCountFallsBackToFour)
{
    host::MTLDeviceConfig config;
    // Bit n stands for n samples, so this device supports 1, 4 and 8. The count of 2 asked for
    // below is missing and becomes 4, not the nearer 1 nor the larger 8.
    config.sampleCounts = (1ull << 1) | (1ull << 4) | (1ull << 8);
    host::MTLDevice* device = UseDevice(config);
    ASSERT_NE(device, nullptr);
    m_Surface.msaaSamples = 2;
    m_Surface.disableDepthAndStencil = 1;
    CreateSystemSurfaceMTL(&m_Surface);
    CreateTargetSurfaceMTL(&m_Surface);
    CreateDepthSurfaceMTL(&m_Surface);
    ASSERT_NE(m_Surface.depthTexture, nullptr);
    ASSERT_NE(m_Surface.stencilTexture, nullptr);
    EXPECT_EQ(m_Surface.depthTexture->sampleCount(), 4u);
    EXPECT_EQ(m_Surface.stencilTexture->sampleCount(), 4u);
    CreateEngineBuffersMTL(&m_Surface);
    // The attachments of one Metal render pass must agree in sample count, so the colour buffer
    // has to follow the same fallback as depth and stencil.
    EXPECT_EQ(static_cast<RenderSurfaceMetal*>(m_Surface.engineColorBuffer)->samples, 4);

    // A device that does not answer the query: exactly 1 and 4.
    EXPECT_TRUE(DeviceSupportsSampleCount(device, 8));
    // The surfaces come down before UseDevice replaces the device their textures were made on.
    DestroyEngineBuffersMTL(&m_Surface);
    DestroyDepthSurfaceMTL(&m_Surface);
    DestroyTargetSurfaceMTL(&m_Surface);
    EXPECT_EQ(m_Surface.targetAAColorRT, nullptr) << "the multisampled texture goes with the target";
    DestroySystemSurfaceMTL(&m_Surface);
    // The mask still lists 8, but a device that does not respond is not asked: 8 was accepted a
    // few lines up and is refused now.
    config.respondsToSampleCount = false;
    device = UseDevice(config);
    for (uint32_t count : {1u, 2u, 4u, 8u})
        EXPECT_EQ(DeviceSupportsSampleCount(device, count), count == 1 || count == 4) << count;
}

// An off-screen target and its multisampled partner carry the names a frame capture shows.
TEST_F(MetalSurfaceTest, TheOffScreenTargetsAreLabelled)
{
    MakeMultisampledOffScreenSurface();
    ASSERT_NE(m_Surface.targetColorRT, nullptr);
    EXPECT_EQ(m_Surface.targetColorRT->label, "targetColorRT");
    // The engine draws into the multisampled texture, and the off-screen target is where the
    // samples are resolved to.
    const RenderSurfaceMetal* color = static_cast<RenderSurfaceMetal*>(m_Surface.engineColorBuffer);
    ASSERT_NE(color->texture, nullptr);
    EXPECT_EQ(color->texture->label, "targetAAColorRT");
    EXPECT_EQ(color->resolveTexture, m_Surface.targetColorRT);
}

// A handle made without a texture holds no GPU storage: the description's size, one sample. One made again
// that way is updated in place and lets go of the textures it had.
TEST_F(MetalSurfaceTest, AHandleWithoutATextureIsAPlaceholderOfTheDescriptionsSize)
{
    MakeMultisampledOffScreenSurface();
    RenderSurfaceBase* const engineColor = m_Surface.engineColorBuffer;
    RenderSurfaceBase* const engineDepth = m_Surface.engineDepthBuffer;
    const RenderSurfaceMetal* color = static_cast<RenderSurfaceMetal*>(engineColor);
    const RenderSurfaceMetal* depth = static_cast<RenderSurfaceMetal*>(engineDepth);
    ASSERT_NE(color->texture, nullptr);
    ASSERT_NE(depth->stencilTexture, nullptr);
    ASSERT_EQ(color->samples, 4);
    // The counts are taken before the handles change. Reading them again afterwards relies on
    // something besides the handles still holding each texture, so that the plain pointers stay
    // valid.
    host::MTLTexture* held[] = {color->texture, color->resolveTexture, depth->texture, depth->stencilTexture};
    int32_t refs[4];
    for (int32_t i = 0; i < 4; ++i)
        refs[i] = held[i]->retainCount();

    // The size 48 x 24 fits neither the system nor the target, so finding it later proves the
    // record was rewritten. The depth call passes 4 last, yet its record must report one sample,
    // as there is no texture.
    m_Surface.engineColorBuffer = CreateRenderBufferMTL(engineColor, true, nullptr, 48, 24);
    m_Surface.engineDepthBuffer = CreateDepthBufferWithStencilMTL(engineDepth, nullptr, nullptr, 48, 24, 4);
    EXPECT_EQ(m_Surface.engineColorBuffer, engineColor) << "an existing handle is updated in place";
    EXPECT_EQ(m_Surface.engineDepthBuffer, engineDepth);
    // Exactly one reference goes per texture: none would be a leak, two would take away a
    // reference that belongs to another holder.
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(held[i]->retainCount(), refs[i] - 1) << "texture " << i;

    const struct
    {
        const char* name;
        RenderSurfaceBase* handle;
        int32_t width, height;
        bool color;
    } cases[] = {
        {"system colour", m_Surface.systemColorBuffer, 64, 32, true},
        {"system depth", m_Surface.systemDepthBuffer, 64, 32, false},
        {"engine colour made again", m_Surface.engineColorBuffer, 48, 24, true},
        {"engine depth made again", m_Surface.engineDepthBuffer, 48, 24, false},
    };
    // The system handles have no texture either, because no frame has started in this test;
    // StartFrameRenderingMTL is what puts a proxy there.
    for (const auto& c : cases)
    {
        const RenderSurfaceMetal* s = static_cast<RenderSurfaceMetal*>(RealDisplaySurface(c.handle));
        ASSERT_NE(s, nullptr) << c.name;
        EXPECT_EQ(s->width, c.width) << c.name;
        EXPECT_EQ(s->height, c.height) << c.name;
        EXPECT_EQ(s->samples, 1) << c.name;
        EXPECT_EQ(s->colorSurface != 0, c.color) << c.name;
        EXPECT_EQ(s->texture, nullptr) << c.name;
        EXPECT_EQ(s->resolveTexture, nullptr) << c.name;
        EXPECT_EQ(s->stencilTexture, nullptr) << c.name;
    }
}

// The game view's Metal layer can be read back, and its drawables follow the view's size in pixels.
TEST(MetalGameView, TheLayerIsReadableAndItsDrawablesFollowTheViewsPixelSize)
{
    // The API is chosen before the view is made, since it decides the kind of layer the view gets;
    // the cast below checks that choice.
    OrvixRenderingView::InitializeForAPI(apiMetal);
    OrvixView view(host::Rect(0, 0, 100, 50), 2.0);
    auto* layer = dynamic_cast<host::MetalViewLayer*>(&view.GetLayer());
    ASSERT_NE(layer, nullptr);
    EXPECT_FALSE(layer->GetMetalLayer()->framebufferOnly);
    // Points times scale: 100 x 50 at 2.0 gives 200 x 100 pixels, and the 60 x 30 set below gives
    // 120 x 60.
    EXPECT_EQ(layer->GetMetalLayer()->DrawableWidth(), 200u);
    EXPECT_EQ(layer->GetMetalLayer()->DrawableHeight(), 100u);
    view.OnUpdateSurfaceSize(host::Size{60, 30});
    EXPECT_EQ(layer->GetMetalLayer()->DrawableWidth(), 120u);
    EXPECT_EQ(layer->GetMetalLayer()->DrawableHeight(), 60u);
    OrvixRenderingView::InitializeForAPI(0);
    ResetScreenRecord();
}
// A display's surface accessors serve only their own API's record; asking the other is an assertion failure.
void AskForTheOtherSurface(int32_t api)
{
    // Static, so that the lambda can read it without a capture.
    static int32_t s_Api;
    s_Api = api;
    GetShellCallbacks().selectedRenderingAPI = [] { return s_Api; };
    DisplayConnection display(host::Screen::Main());
    // The surface record, with the API the accessors check, has to be there before either is
    // asked.
    display.InitRendering();
    if (api == apiMetal)
        display.SurfaceGLES();
    else
        display.SurfaceMTL();
}

TEST(DisplaySurfaceDeathTest, EachAccessorRefusesTheOtherAPIsRecord)
{
    // In this style the child runs the test binary afresh up to the death statement, so the
    // callback and display set up there do not reach the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(AskForTheOtherSurface(apiMetal), "reason: '_surface->api != apiMetal'");
    EXPECT_DEATH(AskForTheOtherSurface(apiOpenGLES3), "reason: '_surface->api == apiMetal'");
}
// The scale a display's views take: the native scale where the system has one and it is usable.
TEST(ScreenScaleTest, NativeScaleWhenAnsweredAndUsableElseOneOrTheScale)
{
    // A native scale of 2.608 is taken as it is. When the system has one but it is 0 or not a
    // number, the answer is 1, not the ordinary scale of 2. On 7.1 the native 3 is ignored and the
    // ordinary 2 is used.
    const struct
    {
        const char* system;
        double scale, nativeScale;
        float expected;
    } cases[] = {
        {"12.1", 2, 2.608, 2.608f},
        {"12.1", 2, 0, 1.0f},
        {"12.1", 2, std::nan(""), 1.0f},
        {"7.1", 2, 3, 2.0f},
    };
    for (const auto& c : cases)
    {
        host::DeviceProfile profile;
        profile.systemVersion = c.system;
        host::Device::Current().SetProfile(profile);
        host::ScreenDescription description;
        description.scale = c.scale;
        description.nativeScale = c.nativeScale;
        const host::Screen screen(description);
        EXPECT_EQ(ScreenScale(&screen), c.expected) << c.system << " " << c.nativeScale;
    }
    // The profile is shared by the whole process, so the default goes back in once the cases are
    // done.
    host::Device::Current().SetProfile(host::DeviceProfile());
    EXPECT_EQ(ScreenScale(nullptr), 1.0f);
}
} // namespace
