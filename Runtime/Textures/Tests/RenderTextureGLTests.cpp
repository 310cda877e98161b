// Render textures on the OpenGL ES device over llvmpipe: colour, multisampled and depth targets made from
// descriptors, drawn into through target switches and read back.
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/GfxDevice/RenderSurfaceToTextureMap.h"
#include "Runtime/GfxDevice/opengles/Tests/GLTestSupport.h"
#include "Runtime/GfxDevice/utilities/ImageReference.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Textures/RenderTargets.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/RenderTexturePool.h"

namespace
{
// Starts a device and context of its own for each test. Textures handed out by Make belong to the
// fixture, so tests must not destroy them.
class RenderTextureGLTest : public ::testing::Test
{
protected:
    // A machine without a context skips the test, while a context whose device fails to start
    // counts as a failure. TearDown runs in both cases and has to cope with missing members.
    void SetUp() override
    {
        std::string reason;
        StartMesaDevice(m_Context, m_Device, m_Target, reason);
        if (!m_Context)
            GTEST_SKIP() << "no OpenGL ES context here: " << reason;
        ASSERT_TRUE(m_Device) << "the device did not start";
        SetGfxDevice(m_Device.get());
        CreateRenderSurfaceToTextureMap(); // as device creation does; kept for the run, as the pool keeps its textures
    }
    void TearDown() override
    {
        if (!m_Context || !m_Device)
            return;
        // Textures are destroyed below, so none of them may still be the active target; releasing
        // an active one logs an error.
        RenderTextureSetActive(nullptr, 0, -1, 0, 0);
        for (RenderTexture* texture : m_Textures)
            DestroyObjectAndFree(texture);
        SetGfxDevice(nullptr);
        // Destroying the target needs the device's API, so it comes after the textures but before
        // the device is reset. The context is let go last.
        m_Target.Destroy(m_Device->GetApi());
        m_Device.reset();
        host::EAGLContext::SetCurrentContext(nullptr);
    }
    // Fills in the descriptor only. Surfaces come into being with Create or with the first switch
    // to the texture, so a test can still change fields after this call.
    RenderTexture* Make(int32_t size, int32_t format, int32_t depth, int32_t samples = 1)
    {
        RenderTexture* texture = ObjectProduce<RenderTexture>();
        texture->SetWidth(size);
        texture->SetHeight(size);
        texture->SetColorFormat(format);
        texture->SetDepthFormat(depth);
        texture->SetAntiAliasing(samples);
        m_Textures.push_back(texture);
        return texture;
    }
    // Reads from the target that is active at the moment of the call, as tightly packed RGBA rows;
    // the caller has to switch to the wanted target first.
    std::vector<uint8_t> Read(int32_t size)
    {
        std::vector<uint8_t> pixels(static_cast<size_t>(size * size * 4), 0);
        ImageReference image;
        ImageReferenceInit(image, size, size, size * 4, kTexFormatRGBA32, pixels.data());
        EXPECT_TRUE(m_Device->ReadbackImage(image, 0, 0, size, size, 0, 0));
        return pixels;
    }
    // Looks at the framebuffer bound for drawing right now, so it says something about a texture
    // only directly after switching to it.
    bool FramebufferComplete()
    {
        return m_Device->GetApi().gl.glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }

    std::shared_ptr<host::EAGLContext> m_Context;
    std::unique_ptr<GfxDeviceGLES> m_Device;
    GLTestTarget m_Target;
    std::vector<RenderTexture*> m_Textures;
};

TEST_F(RenderTextureGLTest, ColourTargetsKeepTheirPixelsAcrossSwitches)
{
    RenderTexture* texture = Make(8, 0, kDepthFormat24Stencil);
    ASSERT_TRUE(RenderTextureSetActive(texture, 0, -1, 0, 0));
    ASSERT_TRUE(FramebufferComplete());
    m_Device->Clear(kGfxClearAll, ColorRGBA(1.0f, 0.0f, 0.0f, 1.0f), 1.0f, 0);
    RenderTextureSetActive(nullptr, 0, -1, 0, 0);
    // Blue goes to the back buffer between the two visits. Had the switch not taken effect, the
    // red texture would read blue afterwards.
    m_Device->Clear(kGfxClearAll, ColorRGBA(0.0f, 0.0f, 1.0f, 1.0f), 1.0f, 0);
    RenderTextureSetActive(texture, 0, -1, 0, 0);
    const std::vector<uint8_t> pixels = Read(8);
    EXPECT_EQ(pixels[0], 255);
    EXPECT_EQ(pixels[2], 0);
    // The last of the 64 pixels, to show that the clear covered the whole target and not just its
    // first corner.
    EXPECT_EQ(pixels[63 * 4], 255);
    EXPECT_TRUE(texture->DepthHasTexture()) << "llvmpipe samples depth";
    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
}

TEST_F(RenderTextureGLTest, MultisampledTargetsResolveWhenTheySwitchAway)
{
    RenderTexture* texture = Make(8, 0, kDepthFormat24Stencil, 4);
    ASSERT_TRUE(texture->Create());
    ASSERT_NE(texture->GetResolveSurface(), nullptr);
    RenderTextureSetActive(texture, 0, -1, 0, 0);
    m_Device->Clear(kGfxClearAll, ColorRGBA(0.0f, 1.0f, 0.0f, 1.0f), 1.0f, 0);
    // Leaving the target is what triggers the resolve; before this switch the green exists in the
    // multisampled surface alone.
    RenderTextureSetActive(nullptr, 0, -1, 0, 0);

    // Read the resolved copy through a plain target over the same texture.
    RenderSurfaceHandle resolved = texture->GetResolveSurface();
    // Binding the resolve surface without depth keeps the readback away from the multisampled
    // surface.
    m_Device->SetRenderTargets(MakeSingleTargetSetup(resolved, nullptr));
    const std::vector<uint8_t> pixels = Read(8);
    EXPECT_EQ(pixels[1], 255);
    EXPECT_EQ(pixels[0], 0);
    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
}

// Shadow maps: a depth-only target whose depth surface is the sampled texture.
TEST_F(RenderTextureGLTest, ShadowMapsAndPooledDepthTargetsAreComplete)
{
    // Both depth-only formats must give a complete framebuffer although there is no colour storage
    // behind them.
    for (int32_t format : {static_cast<int32_t>(kRTFormatShadowmap), static_cast<int32_t>(kRTFormatDepth)})
    {
        RenderTexture* shadow = Make(64, format, kDepthFormat24Stencil);
        ASSERT_TRUE(RenderTextureSetActive(shadow, 0, -1, 0, 0));
        EXPECT_EQ(RenderTextureGetActive(0), shadow);
        EXPECT_TRUE(FramebufferComplete()) << "format " << format;
        m_Device->Clear(kGfxClearDepth, ColorRGBA(0, 0, 0, 0), 0.5f, 0);
        // The main texture id names the depth surface here, so sampling the render texture samples
        // its depth.
        EXPECT_EQ(shadow->GetDepthSurface()->textureID, shadow->GetTextureID());
    }
    TemporaryRenderTexturePool pool;
    RenderTexture* pooled = GetTemporaryRenderTexture(pool, 128, 128, kDepthFormat16, kRTFormatShadowmap, 0, 1, 1, 1, 0);
    ASSERT_NE(pooled, nullptr);
    RenderTextureSetActive(pooled, 0, -1, 0, 0);
    EXPECT_TRUE(FramebufferComplete());
    // The pooled texture has to stop being the active target before the pool destroys it.
    RenderTextureSetActive(nullptr, 0, -1, 0, 0);
    pool.Release(pooled);
    // The pool is local to the test and its texture is not in the fixture's list, so it is emptied
    // here while the device still exists.
    pool.ReleaseAll();
    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
}
} // namespace
