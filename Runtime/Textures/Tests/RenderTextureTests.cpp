/*
 * Drives render textures, the temporary pool, stereo pairs and the screen's blit texture against a
 * device that notes what it is told, then compares the notes with values worked out by hand. The
 * fixture puts the global capabilities into a known state, and tests adjust them before the setter
 * or Create call that reads them. Surfaces appear on Create or on the first switch to a texture,
 * and the setup recorded last shows what a switch passed down. Textures are destroyed while the
 * device is still installed, so derived fixtures empty their pools before the base teardown.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Foundation/Memory/AllocationCount.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/RenderSurfaceToTextureMap.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Loading/ObjectTransfer.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Textures/Image.h"
#include "Runtime/Textures/LowerResBlitTexture.h"
#include "Runtime/Textures/RenderTargets.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/RenderTexturePool.h"
#include "Runtime/Textures/StereoRenderTexture.h"
#include "Testing/LogCapture.h"

namespace
{

// Records resolves, discards and the last target setup; the trace answers the rest.
class TargetDevice : public TraceGfxDevice
{
public:
    // Notes the pair and then forwards it. The trace keeps device state that tests query later, so
    // leaving out the forward would falsify those answers.
    void ResolveColorSurface(RenderSurfaceHandle source, RenderSurfaceHandle destination) override
    {
        resolves.push_back({source, destination});
        TraceGfxDevice::ResolveColorSurface(source, destination);
    }
    // The handle comes in by reference, so it is copied into the record before the base call has a
    // chance to change it.
    void DiscardContents(RenderSurfaceHandle& surface) override
    {
        discards.push_back(surface);
        TraceGfxDevice::DiscardContents(surface);
    }
    // Keeps the latest setup and overwrites the one before, so a test must look at it before
    // switching again.
    void SetRenderTargetsImpl(const RenderTargetSetup& setup) override
    {
        last = setup;
        TraceGfxDevice::SetRenderTargetsImpl(setup);
    }
    void GrabIntoRenderTexture(RenderSurfaceHandle color, RenderSurfaceHandle depth, int32_t x, int32_t y, int32_t width, int32_t height) override
    {
        grabs.push_back({color, x, y, width, height});
        TraceGfxDevice::GrabIntoRenderTexture(color, depth, x, y, width, height);
    }
    void SetInvertProjection(bool invert) override
    {
        inverted = invert;
        TraceGfxDevice::SetInvertProjection(invert);
    }
    void SetTextureParams(TextureID texture, const GfxTextureSamplingSettings& settings) override
    {
        if (recordParams) // off by default: allocation counts must not see the record
            params.push_back({texture, settings});
        TraceGfxDevice::SetTextureParams(texture, settings);
    }
    // Colour and depth hints go into one list, which lets a test check their order across both
    // kinds. Unlike the other overrides these do not forward to the trace.
    void SetColorSurfaceInUse(RenderSurfaceHandle surface, bool inUse) override { inUseHints.push_back({surface, inUse}); }
    void SetDepthSurfaceInUse(RenderSurfaceHandle surface, bool inUse) override { inUseHints.push_back({surface, inUse}); }
    bool recordParams = false;
    std::vector<std::pair<TextureID, GfxTextureSamplingSettings>> params;
    std::vector<std::pair<RenderSurfaceHandle, bool>> inUseHints;
    std::vector<std::pair<RenderSurfaceHandle, RenderSurfaceHandle>> resolves;
    std::vector<RenderSurfaceHandle> discards;
    struct Grab
    {
        RenderSurfaceHandle into;
        int32_t x, y, width, height;
    };
    std::vector<Grab> grabs;
    RenderTargetSetup last = {};
    bool inverted = false;
};

// Common ground for the tests below: a recording device, known capabilities and a list of textures
// to destroy.
class RenderTextureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetGraphicsCaps();
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.npotSupport = 2;
        caps.hasMSAA = 1;
        // A request above 4 samples cannot be met, and the sample masks may lower the count
        // further.
        caps.gles.maxSamples = 4;
        caps.hasDepthTextures = 1;
        caps.hasShadowSamplers = 1;
        caps.has3DTextures = 1;
        caps.usesOpenGLClipSpace = 1;
        // The size limit that the creation cases are built around: 4096 is twice this value.
        m_Device.m_MaxRenderTextureSize = 2048;
        // Without a camera the back buffer viewport takes this size, which a later test reads back
        // as 640 by 480.
        m_Device.GetBackBufferColorSurface()->width = 640;
        m_Device.GetBackBufferColorSurface()->height = 480;
        SetGfxDevice(&m_Device);
        CreateRenderSurfaceToTextureMap(); // as device creation does; kept for the run, as the pool keeps its textures
        SetStereoRenderingState(0);
    }
    void TearDown() override
    {
        // Makes the back buffer active first, so that no texture destroyed below is still a
        // target.
        m_Device.SetBackBufferActive();
        for (RenderTexture* texture : m_Textures)
            DestroyObjectAndFree(texture);
        // The camera functions are global; pool tests register them, and they must not reach the
        // next test.
        SetRenderTextureCameraOps(nullptr);
        SetGfxDevice(nullptr);
        ResetGraphicsCaps();
    }
    // Returns a texture with nothing but its size changed from the defaults. It has no surfaces
    // yet, so the descriptor is still open to changes.
    RenderTexture* Make(int32_t width = 256, int32_t height = 256)
    {
        RenderTexture* texture = ObjectProduce<RenderTexture>();
        texture->SetWidth(width);
        texture->SetHeight(height);
        m_Textures.push_back(texture);
        return texture;
    }

    TargetDevice m_Device;
    std::vector<RenderTexture*> m_Textures;
};

TEST_F(RenderTextureTest, CreationValidatesTheDescriptorAgainstTheDevice)
{
    // 4096 is brought down to the limit of 2048, whereas 3000 is above the limit and fails
    // outright. The 256 x 128 cube fails on its shape, and both array kinds fail because the
    // fixture has not enabled them. 300 x 200 passes since sizes need not be powers of two for a
    // 2D target.
    const struct
    {
        int32_t width, height, dimension, format;
        const char* error; // null: created
        int32_t createdWidth;
    } cases[] = {
        {4096, 4096, 2, 0, nullptr, 2048},
        {3000, 3000, 2, 0, "RenderTexture.Create failed: requested size is too large.", 0},
        {0, 16, 2, 0, "RenderTexture.Create failed: width & height must be larger than 0", 0},
        {256, 128, 4, 0, "RenderTexture.Create failed: cube maps must be power of two and width must match height", 0},
        {64, 64, 4, 1, "RenderTexture.Create failed: cubemap not supported.", 0},
        {64, 64, 6, 0, "RenderTexture.Create failed: CubeArray textures are not supported.", 0},
        {64, 64, 5, 0, "RenderTexture.Create failed: 2DArray textures are not supported.", 0},
        {300, 200, 2, 0, nullptr, 300},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " dimension " << c.dimension);
        RenderTexture* texture = Make(c.width, c.height);
        texture->SetDimension(c.dimension);
        texture->SetColorFormat(c.format);
        LogCapture capture;
        const bool created = texture->Create();
        EXPECT_EQ(created, c.error == nullptr);
        EXPECT_EQ(texture->IsCreated(), created) << "a failure leaves no surfaces";
        if (c.error)
        {
            // Exactly one message is wanted, so a failed check must end creation and not run on
            // into the next one. The message carries the texture's id so that the log can point at
            // it.
            ASSERT_EQ(capture.Count(), 1u);
            EXPECT_EQ(capture.Messages()[0].message, c.error);
            EXPECT_EQ(capture.Messages()[0].instanceID, texture->GetInstanceID());
        }
        else
        {
            EXPECT_EQ(capture.Count(), 0u);
            EXPECT_EQ(texture->GetWidth(), c.createdWidth);
            EXPECT_EQ(texture->GetColorSurface()->width, c.createdWidth);
        }
    }
    LogCapture capture;
    // A dimension outside the supported set is reported by the setter, long before Create.
    Make()->SetDimension(7);
    EXPECT_TRUE(capture.Has("Setting unsupported RenderTexture dimension 7 (only 2D, Cube, 3D, 2DArray, CubeArray are supported)"));
}

TEST_F(RenderTextureTest, FormatsTheDeviceCannotFilterArePointSampled)
{
    // The rows turn off one kind of filtering at a time: RGBA16SFloat, 13 and 15 depend on the
    // half-float capability, 11, 12 and 14 on the float one, and 1 on the depth one. RGBA8 filters
    // with all three off. A wanted filter of 0 is point sampling, and 1 is the filter stored by
    // default.
    const struct
    {
        int32_t format;
        bool halfFloatLinear, floatLinear, depthLinear;
        int32_t appliedFilter;
    } cases[] = {
        {kRTFormatRGBA16SFloat, false, true, true, 0}, {13, false, true, true, 0}, {15, false, true, true, 0},
        {kRTFormatRGBA16SFloat, true, false, false, 1}, {11, true, false, true, 0}, {12, true, false, true, 0}, {14, true, false, true, 0},
        {11, false, true, false, 1}, {1, true, true, false, 0}, {1, false, false, true, 1}, {kRTFormatRGBA8, false, false, false, 1},
    };
    m_Device.recordParams = true;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " half " << c.halfFloatLinear << " float " << c.floatLinear << " depth "
                                        << c.depthLinear);
        GetGraphicsCaps().hasHalfFloatLinear = c.halfFloatLinear;
        GetGraphicsCaps().hasFloatLinear = c.floatLinear;
        GetGraphicsCaps().hasDepthLinear = c.depthLinear;
        RenderTexture* texture = Make(64, 64);
        texture->SetColorFormat(c.format);
        // Makes sure the setter took the format; otherwise the row would quietly test the default
        // one.
        ASSERT_EQ(texture->GetColorFormat(), c.format);
        // Drops the previous texture's settings, so that the loop below sees just what this Create
        // sends.
        m_Device.params.clear();
        ASSERT_TRUE(texture->Create());
        // With an empty record the loop would check nothing and still pass.
        ASSERT_FALSE(m_Device.params.empty());
        for (const auto& [id, applied] : m_Device.params)
            EXPECT_EQ(applied.filterMode, c.appliedFilter) << "texture " << id;
        EXPECT_EQ(texture->GetSettings().m_FilterMode, 1) << "the stored filter is kept for devices that can filter";
    }
}

TEST_F(RenderTextureTest, CreatedTexturesRefuseDescriptorChanges)
{
    RenderTexture* texture = Make();
    // Set before creation so that the same values can be offered again afterwards as unchanged
    // ones.
    texture->SetVolumeDepth(4);
    texture->SetAntiAliasing(2);
    ASSERT_TRUE(texture->Create());
    LogCapture capture;
    // Width is refused without comparing values, whereas volume depth, anti-aliasing, depth format
    // and sRGB mode let an equal value through. That is why these five calls leave one message.
    texture->SetWidth(256); // the same value is still refused
    texture->SetVolumeDepth(4);
    texture->SetAntiAliasing(2);
    texture->SetDepthFormat(kDepthFormat24Stencil);
    texture->SetSRGBReadWrite(false);
    EXPECT_EQ(capture.Count(), 1u) << "unchanged values pass silently";
    texture->SetHeight(64);
    texture->SetColorFormat(2);
    texture->SetSRGBReadWrite(true);
    // Values that are invalid in themselves are reported as such even on a created texture: 40 is
    // no known format and 0 is below the smallest sample count.
    texture->SetColorFormat(40);
    texture->SetAntiAliasing(0);
    const std::vector<std::string> expected = {"Setting width of already created render texture is not supported!",
        "Setting height of already created render texture is not supported!",
        "Setting color format of already created render texture is not supported!",
        "Setting sRGB mode of already created render texture is not supported!", "Invalid RenderTextureFormat!",
        "Invalid antiAliasing value (must be at least 1)"};
    ASSERT_EQ(capture.Count(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(capture.Messages()[i].message, expected[i]);
    EXPECT_EQ(capture.Messages()[4].instanceID, 0) << "the format check names no texture";
    // A refused setter must leave the old value in place, not just log.
    EXPECT_EQ(texture->GetHeight(), 256);
    EXPECT_EQ(texture->GetColorFormat(), 0);

    // Releasing drops the surfaces, and with them the reason to refuse changes.
    texture->Release();
    texture->SetHeight(64);
    EXPECT_EQ(texture->GetHeight(), 64) << "released textures take changes again";
}

// What a render texture may be comes from the device: cube and volume targets, mip maps, multisampled
// arrays, multisampled surfaces read without a resolve, and multisampled memoryless surfaces.
TEST_F(RenderTextureTest, TheDeviceDecidesCubeVolumeMipMultisampleAndMemorylessTargets)
{
    // A reference to the global capabilities, so an assignment below affects the setters and
    // Create calls that follow it, but not the textures already made.
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.hasRenderToCubemap = 0;
    caps.hasRenderTo3D = 0;
    RenderTexture* cube = Make(64, 64);
    cube->SetDimension(4);
    RenderTexture* volume = Make(32, 32);
    volume->SetDimension(3);
    RenderTexture* writable = Make(32, 32);
    writable->SetDimension(3);
    // Random write is the one difference from the volume above that fails to create.
    writable->SetFlags(writable->GetFlags() | kRTFlagRandomWrite);
    {
        LogCapture capture;
        EXPECT_FALSE(cube->Create());
        EXPECT_FALSE(volume->Create());
        EXPECT_TRUE(capture.Has("RenderTexture.Create failed: cubemap not supported."));
        EXPECT_TRUE(capture.Has("RenderTexture.Create failed: volume texture not supported."));
    }
    EXPECT_TRUE(writable->Create()) << "a volume written by compute needs no volume render target";

    // The mip flag is settled inside SetUseMipMap from the capabilities of that moment. None of
    // these three textures is created, yet their flags already differ.
    caps.hasMipMappedRenderTextures = 1;
    caps.noMipMapped3DRenderTextures = 1;
    RenderTexture* mips = Make(64, 64);
    mips->SetUseMipMap(true);
    EXPECT_NE(mips->GetFlags() & kRTFlagMipMap, 0u);
    RenderTexture* volumeMips = Make(32, 32);
    volumeMips->SetDimension(3);
    volumeMips->SetUseMipMap(true);
    EXPECT_EQ(volumeMips->GetFlags() & kRTFlagMipMap, 0u);
    caps.hasMipMappedRenderTextures = 0;
    RenderTexture* noMips = Make(64, 64);
    noMips->SetUseMipMap(true);
    EXPECT_EQ(noMips->GetFlags() & kRTFlagMipMap, 0u);

    // Multisampled arrays only where the device has them; a surface it samples directly needs no resolve.
    caps.shaderFeatureBits |= kShaderFeature2DArray;
    // The array cases need this together with the shader feature bit and a slice limit; the
    // creation test shows arrays being refused without them.
    caps.has3DAndArrayTextures = 1;
    caps.maxTextureArraySlices = 16;
    RenderTexture* array = Make(64, 64);
    array->SetDimension(5);
    array->SetVolumeDepth(2);
    array->SetAntiAliasing(2);
    ASSERT_TRUE(array->Create());
    // The request for 2 samples is lowered to 1 without failing the creation.
    EXPECT_EQ(array->GetColorSurface()->samples, 1);
    caps.hasMSAATextureArrays = 1;
    RenderTexture* sampledArray = Make(64, 64);
    sampledArray->SetDimension(5);
    sampledArray->SetVolumeDepth(2);
    sampledArray->SetAntiAliasing(2);
    ASSERT_TRUE(sampledArray->Create());
    EXPECT_EQ(sampledArray->GetColorSurface()->samples, 2);
    EXPECT_NE(sampledArray->GetResolveSurface(), nullptr);
    // Once shaders can read multisampled surfaces, the colour surface itself carries the texture
    // id and no second surface is made.
    caps.hasMSAASampling = 1;
    RenderTexture* direct = Make();
    direct->SetAntiAliasing(2);
    ASSERT_TRUE(direct->Create());
    EXPECT_EQ(direct->GetResolveSurface(), nullptr);
    EXPECT_EQ(direct->GetColorSurface()->textureID, direct->GetTextureID());

    // Multisampled memoryless surfaces stay memoryless only on a device that keeps them in tile memory.
    RenderTexture* tiled = Make();
    // The multisample sampling capability set above is still on here; memoryless storage is
    // governed by its own capability.
    tiled->SetAntiAliasing(2);
    tiled->SetMemoryless(kRTMemorylessMSAA);
    ASSERT_TRUE(tiled->Create());
    EXPECT_EQ(tiled->GetColorSurface()->flags & 0x2000u, 0u);
    caps.hasMemorylessMSAA = 1;
    RenderTexture* kept = Make();
    kept->SetAntiAliasing(2);
    kept->SetMemoryless(kRTMemorylessMSAA);
    ASSERT_TRUE(kept->Create());
    EXPECT_EQ(kept->GetColorSurface()->flags & 0x2000u, 0x2000u);
}

TEST_F(RenderTextureTest, SurfacesCarryTheNegotiatedSamplesAndIdentifiers)
{
    RenderTexture* msaa = Make();
    // 3 is not a count the device renders with, so the next lower one, 2, is taken.
    msaa->SetAntiAliasing(3);
    ASSERT_TRUE(msaa->Create());
    EXPECT_EQ(msaa->GetColorSurface()->samples, 2) << "3 steps down to a count the device renders";
    ASSERT_NE(msaa->GetResolveSurface(), nullptr);
    EXPECT_EQ(msaa->GetResolveSurface()->textureID, msaa->GetTextureID()) << "samplers read the resolved copy";
    // The multisampled surface cannot be sampled on this device, so it has no texture id; the id
    // went to the resolve surface.
    EXPECT_EQ(msaa->GetColorSurface()->textureID, 0u);
    EXPECT_FALSE(msaa->DepthHasTexture());

    // The count must also be in the sample masks of the colour format and of the depth format.
    GraphicsCaps& caps = GetGraphicsCaps();
    // Bit n of a mask stands for n samples, so bits 1 and 2 permit single and double sampling.
    const uint64_t upToTwo = (1ull << 1) | (1ull << 2);
    // All rows ask for 4 samples and get the highest count that both masks permit: a limit of 2 in
    // either mask gives 2, and a colour mask with bit 1 alone turns multisampling off.
    const struct
    {
        uint64_t colorMask, depthMask;
        int32_t expected;
    } masks[] = {{~0ull, ~0ull, 4}, {upToTwo, ~0ull, 2}, {~0ull, upToTwo, 2}, {1ull << 1, ~0ull, 1}};
    for (const auto& row : masks)
    {
        caps.sampleCountsLinear[kRTFormatRGBA8] = row.colorMask;
        // The texture keeps its default depth format, so this is the entry creation looks up. The
        // colour mask comes from the linear table because sRGB is off.
        caps.sampleCountsDepth[kDepthFormat24Stencil] = row.depthMask;
        RenderTexture* masked = Make();
        masked->SetAntiAliasing(4);
        ASSERT_TRUE(masked->Create());
        EXPECT_EQ(masked->GetColorSurface()->samples, row.expected) << row.colorMask << " " << row.depthMask;
    }

    RenderTexture* plain = Make();
    ASSERT_TRUE(plain->Create());
    EXPECT_EQ(plain->GetColorSurface()->textureID, plain->GetTextureID());
    EXPECT_EQ(plain->GetResolveSurface(), nullptr);
    EXPECT_TRUE(plain->DepthHasTexture());
    // Depth has an id apart from the colour id. Both lookups below must still lead from the depth
    // id and the depth surface back to the same texture.
    EXPECT_EQ(plain->GetDepthSurface()->textureID, plain->GetDepthTextureID());
    EXPECT_EQ(FindTextureByID(plain->GetDepthTextureID()), plain);
    EXPECT_EQ(FindRenderTextureBySurface(plain->GetDepthSurface()), plain);

    // A depth texture without a depth buffer gets one, and the depth surface carries the main id.
    RenderTexture* shadow = Make(512, 512);
    // A shadow map has no colour to store, so its main id can belong to the depth surface.
    shadow->SetColorFormat(kRTFormatShadowmap);
    shadow->SetDepthFormat(kDepthFormatNone);
    LogCapture capture;
    ASSERT_TRUE(shadow->Create());
    EXPECT_TRUE(capture.Has("RenderTexture.Create: Depth|ShadowMap RenderTexture requested without a depth buffer. Changing to a 16 bit depth buffer."));
    // The replacement is written into the descriptor, so later reads of the format agree with the
    // surface that was made.
    EXPECT_EQ(shadow->GetDepthFormat(), kDepthFormat16);
    EXPECT_EQ(shadow->GetDepthSurface()->textureID, shadow->GetTextureID());
    EXPECT_EQ(shadow->GetDepthSurface()->flags & 0x8u, 0x8u) << "shadow maps compare";
    EXPECT_EQ(shadow->GetColorSurface()->flags & 0x40u, 0x40u) << "no colour storage";
    EXPECT_EQ(shadow->GetShadowSamplingMode(), kShadowSamplingCompareDepths);
}

TEST_F(RenderTextureTest, GrabbingTheActiveTargetCreatesTheTextureAndClampsTheRegionToIt)
{
    RenderTexture* plain = Make(64, 32);
    const int32_t before = GetRenderTextureGrabCount();
    // The texture has no surfaces yet, so the call must create them before it can grab. The
    // negative x cuts 8 off the width, 100 - 8 = 92, and the texture's size then limits the region
    // to 64 by 32; y is kept at 4.
    CopyActiveTargetToRenderTexture(*plain, -8, 4, 100, 100);
    ASSERT_TRUE(plain->IsCreated());
    ASSERT_EQ(m_Device.grabs.size(), 1u);
    EXPECT_EQ(m_Device.grabs[0].into, plain->GetColorSurface());
    EXPECT_EQ(m_Device.grabs[0].x, 0);
    EXPECT_EQ(m_Device.grabs[0].y, 4);
    EXPECT_EQ(m_Device.grabs[0].width, 64) << "92 left after the negative x, then the texture's width";
    EXPECT_EQ(m_Device.grabs[0].height, 32);
    // The count is global and may already stand above zero, so the difference is compared.
    EXPECT_EQ(GetRenderTextureGrabCount(), before + 1);

    RenderTexture* msaa = Make(64, 32);
    msaa->SetAntiAliasing(2);
    CopyActiveTargetToRenderTexture(*msaa, 0, 0, 16, 16);
    ASSERT_EQ(m_Device.grabs.size(), 2u);
    // A grab into the multisampled surface would not show up in samplers until the next resolve.
    EXPECT_EQ(m_Device.grabs[1].into, msaa->GetResolveSurface()) << "grabs land where samplers read";

    ShaderPropertySheet sheet(kMemTempAlloc);
    ShaderPropertyName name = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(name, "_GrabbedTexture");
    SetRenderTextureProperty(*plain, name, sheet);
    const int32_t found = sheet.Find(name, kShaderPropTexture);
    // Find gives a negative index for a missing property, which must not be used to index the
    // sheet.
    ASSERT_GE(found, 0);
    EXPECT_EQ(sheet.GetTexture(found).textureID, static_cast<int32_t>(plain->GetTextureID()));
}

TEST_F(RenderTextureTest, MemoryIsEstimatedAndTracked)
{
    // 256 * 256 pixels with 4 bytes of colour and 4 of depth: 65536 * 8 = 524288.
    EXPECT_EQ(EstimateRenderTextureMemory(256, 256, 1, 0, 2, 2, false), 524288);
    // Dimension 4 is a cube, so six faces of 4 bytes a pixel count, without depth.
    EXPECT_EQ(EstimateRenderTextureMemory(64, 64, 1, 0, 0, 4, false), 64 * 64 * 4 * 6);
    // Eight slices at 8 bytes a pixel are 262144 bytes, and the mip chain adds a third of that,
    // 87381 after integer division.
    EXPECT_EQ(EstimateRenderTextureMemory(64, 64, 8, 2, 0, 3, true), 64 * 64 * 8 * 8 + 64 * 64 * 8 * 8 / 3);
    EXPECT_EQ(EstimateRenderTextureMemory(64, 64, 1, kRTFormatDepth, 1, 2, false), 64 * 64 * 2) << "native depth stores no colour";
    GetGraphicsCaps().hasMipMappedRenderTextures = 0;
    EXPECT_EQ(EstimateRenderTextureMemory(64, 64, 8, 2, 0, 3, true), 64 * 64 * 8 * 8) << "mip maps the device cannot make take nothing";
    GetGraphicsCaps().hasMipMappedRenderTextures = 1;

    // Other live render textures may be in the total already, so the test works with differences
    // from here on.
    const int64_t before = GetRenderTextureMemoryTotal();
    const uint64_t deviceBefore = m_Device.GetFrameStats().renderTextureBytes;
    RenderTexture* texture = Make();
    texture->SetAntiAliasing(4);
    ASSERT_TRUE(texture->Create());
    // Four samples multiply colour and depth alike: 4 * 524288 = 2097152. The resolved copy adds
    // nothing to the figure.
    EXPECT_EQ(GetRenderTextureMemoryTotal() - before, 4 * 524288);
    EXPECT_EQ(m_Device.GetFrameStats().renderTextureBytes - deviceBefore, 4u * 524288u) << "the device's statistics count it too";
    texture->Release();
    EXPECT_EQ(GetRenderTextureMemoryTotal(), before);
    EXPECT_EQ(m_Device.GetFrameStats().renderTextureBytes, deviceBefore);
}

TEST_F(RenderTextureTest, SheetsBindTheVRUsageAndRefuseMemorylessColour)
{
    ShaderPropertyName name = -1;
    ShaderPropertyNameInit(name, "_Target");
    ShaderPropertySheet sheet;
    RenderTexture* eye = Make();
    eye->SetVRUsage(2);
    PropertySheetSetTexture(sheet, name, eye);
    // The slot is looked up once and used again below, because setting the same name anew replaces
    // the texture in its slot.
    const int32_t index = sheet.Find(name, kShaderPropTexture);
    ASSERT_GE(index, 0);
    EXPECT_EQ(sheet.GetTexture(index).textureID, static_cast<int32_t>(eye->GetTextureID()));
    // The VR usage travels beside the texture id as the bind value.
    EXPECT_EQ(sheet.GetTexture(index).bindValue, 2);

    RenderTexture* tiled = Make();
    tiled->SetMemoryless(kRTMemorylessColor);
    PropertySheetSetTexture(sheet, name, tiled);
    EXPECT_EQ(sheet.GetTexture(index).textureID, 0) << "memoryless colour binds as none";
    // Memoryless depth leaves the colour readable, so the texture binds under its own id again.
    tiled->SetMemoryless(kRTMemorylessDepth);
    PropertySheetSetTexture(sheet, name, tiled);
    EXPECT_EQ(sheet.GetTexture(index).textureID, static_cast<int32_t>(tiled->GetTextureID()));
}

TEST_F(RenderTextureTest, ReleasingTheActiveTargetFallsBackToTheBackBuffer)
{
    RenderTexture* texture = Make();
    // The switch also creates the texture, since no Create call came before it.
    ASSERT_TRUE(RenderTextureSetActive(texture, 0, -1, 0, 0));
    EXPECT_EQ(RenderTextureGetActive(0), texture);
    EXPECT_TRUE(m_Device.inverted) << "the fixture's device keeps texture rows top first, so its draws turn over";
    LogCapture capture;
    // Releasing an active target is reported but still carried out. The switch to the back buffer
    // also has to undo the inverted projection, or later draws would come out upside down.
    texture->Release();
    EXPECT_TRUE(capture.Has("Releasing render texture that is set to be RenderTexture.active!"));
    EXPECT_EQ(RenderTextureGetActive(0), nullptr);
    EXPECT_TRUE(m_Device.GetActiveRenderColorSurface(0)->backBuffer);
    EXPECT_FALSE(m_Device.inverted);

    // Device loss: every render texture goes.
    RenderTexture* other = Make();
    ASSERT_TRUE(texture->Create() && other->Create());
    // Finds the textures without being given them; both were created again just above and both
    // must lose their surfaces.
    ReleaseAllRenderTextures();
    EXPECT_FALSE(texture->IsCreated());
    EXPECT_FALSE(other->IsCreated());
}

// Only a device whose textures keep their first row at the top turns render-texture draws over and signs
// the texel height; one with the GL origin draws into textures as into the back buffer.
TEST_F(RenderTextureTest, OnlyADeviceWithoutTheGLTextureOriginTurnsDrawsOver)
{
    // Two conditions have to meet for a flip: the flag on the texture and a device without the GL
    // origin. The other three rows draw upright.
    const struct
    {
        uint8_t glOrigin;
        uint32_t flags;
        bool flipped;
    } cases[] = {
        {0, kRTFlagFlipOrientation, true},
        {0, 0, false},
        {1, kRTFlagFlipOrientation, false},
        {1, 0, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "GL origin " << int(c.glOrigin) << ", flags " << c.flags);
        // The origin is set before the texture is made and activated, so the whole case runs under
        // one setting.
        GetGraphicsCaps().usesGLTextureOrigin = c.glOrigin;
        RenderTexture* texture = Make();
        texture->SetFlags(c.flags);
        EXPECT_EQ(texture->IsFlipped(), c.flipped);
        ASSERT_TRUE(RenderTextureSetActive(texture, 0, -1, 0, 0));
        EXPECT_EQ(m_Device.inverted, c.flipped);
        RenderTextureSetActive(nullptr, 0, -1, 0, 0);
        // The inversion belongs to the active target, so going back to the back buffer has to end
        // it.
        EXPECT_FALSE(m_Device.inverted);

        float x = 0.0f, y = 0.0f;
        texture->GetStoredTexelSize(x, y);
        // The height must be above zero here, or y and -y would be equal and the sign checks below
        // would prove nothing.
        ASSERT_GT(y, 0.0f);
        texture->SetTexelHeightSign(false);
        float signedX = 0.0f, signedY = 0.0f;
        texture->GetStoredTexelSize(signedX, signedY);
        // The sign depends on the origin and not on the flip flag: the row with origin 0 and no
        // flags also expects -y.
        EXPECT_EQ(signedY, c.glOrigin ? y : -y) << "the sign is only kept where the origin is at the top";
        texture->SetTexelHeightSign(true);
        texture->GetStoredTexelSize(signedX, signedY);
        EXPECT_EQ(signedY, y);
    }
}

// The surfaces go to the device as given, their pending actions taken along and cleared.
TEST_F(RenderTextureTest, SurfacesBecomeTargetsWithTheirPendingActions)
{
    RenderTexture* texture = Make();
    ASSERT_TRUE(texture->Create());
    RenderSurfaceHandle color = texture->GetColorSurface(), depth = texture->GetDepthSurface();
    color->loadAction = 1;
    color->storeAction = 3;
    depth->loadAction = 2;
    // The texture has no mip maps, yet level 2 arrives at the device as given. This path does not
    // clamp the level the way RenderTextureSetActive does.
    SetRenderTargetsFromSurfaces(m_Device, 1, &color, depth, 2, -1, 0, 0);
    EXPECT_EQ(m_Device.GetActiveRenderColorSurface(0), color);
    EXPECT_EQ(m_Device.GetActiveMipLevel(), 2);
    // The three actions were 1, 3 and 2; a sum of 0 shows that none was left behind for the next
    // switch.
    EXPECT_EQ(color->loadAction + color->storeAction + depth->loadAction, 0);
    RenderTextureSetActive(nullptr, 0, -1, 0, 0);
}

TEST_F(RenderTextureTest, StoredFormKeepsTheDescriptorFields)
{
    RenderTexture* texture = Make();
    texture->SetName("Ring");
    dynamic_array<uint8_t> written(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*texture, written));
    // The name takes 4 bytes for its length and 4 for the letters of Ring, so it needs no padding
    // and the other fields start at byte 8.
    EXPECT_EQ(written.size(), 8u + 56u) << "the name, then the render texture's own fields";

    // 64-sample mip-mapped texture without mip generation.
    std::vector<uint8_t> bytes(written.begin(), written.end());
    const int32_t samples = 64;
    // Patches the stored bytes directly: counted from the end of the name, the sample count is at
    // byte 8 and the mip flag at byte 20. Adding or reordering stored fields would move these
    // offsets.
    memcpy(&bytes[8 + 8], &samples, 4);
    bytes[8 + 20] = 1;
    RenderTexture* loaded = Make();
    ASSERT_TRUE(ReadValueFromMemory(*loaded, bytes.data(), bytes.size()));
    loaded->AwakeFromLoad(kDidLoadFromDisk);
    // The stored 64 is above what a texture keeps, so loading brings it down to 32.
    EXPECT_EQ(loaded->GetAntiAliasing(), 32);
    EXPECT_EQ(loaded->GetFlags(), kRTFlagsDefault | kRTFlagMipMap);
    // A width of 256 halves eight times before it reaches 1, which makes nine levels.
    EXPECT_EQ(loaded->CountMipmaps(), 9);
    EXPECT_STREQ(loaded->GetName(), "Ring");
}

// Walks the direct children and returns the first with that name. Without a match it returns an
// empty iterator, which tests as false, so callers assert on it before using the node.
TypeTreeIterator ChildNamed(TypeTreeIterator parent, const char* name)
{
    for (TypeTreeIterator child = parent.FirstChild(); child; child = child.Next())
        if (strcmp(child.Name(), name) == 0)
            return child;
    return {};
}

TEST_F(RenderTextureTest, TypeTreeDescribesTheStoredFieldsAndConvertingReadsSetTheFlags)
{
    RenderTexture* texture = Make();
    // One flag is turned on and one off, so the read below has to set a bit as well as clear one.
    texture->SetFlags((texture->GetFlags() | kRTFlagMipMap) & ~kRTFlagAutoGenerateMips);
    TypeTree tree(kMemTempAlloc);
    BuildObjectTypeTree(*texture, tree, 0);
    const TypeTreeIterator root = tree.Root();
    EXPECT_STREQ(root.Name(), "Base");
    EXPECT_STREQ(root.Type(), "RenderTexture");
    for (const char* flag : {"m_MipMap", "m_GenerateMips", "m_SRGB"})
    {
        const TypeTreeIterator node = ChildNamed(root, flag);
        ASSERT_TRUE(node) << flag;
        EXPECT_STREQ(node.Type(), "bool");
        EXPECT_EQ(node.ByteSize(), 1) << flag;
        // The three flags take one byte each and follow each other unpadded; alignment comes after
        // the last of them, so just that node carries the align flag.
        EXPECT_EQ((node.MetaFlags() & kAlignBytesFlag) != 0, strcmp(flag, "m_SRGB") == 0) << flag;
    }
    const TypeTreeIterator settings = ChildNamed(root, "m_TextureSettings");
    ASSERT_TRUE(settings);
    EXPECT_STREQ(settings.Type(), "GLTextureSettings");
    EXPECT_EQ(settings.Version(), 2);
    ASSERT_TRUE(ChildNamed(root, "m_VolumeDepth"));
    EXPECT_EQ(ChildNamed(root, "m_VolumeDepth").ByteSize(), 4);
    // Checks the order of the fields: the dimension follows directly after the sampler settings in
    // the stored form.
    EXPECT_STREQ(settings.Next().Name(), "m_Dimension");

    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*texture, bytes));
    RenderTexture* loaded = Make();
    // Both extra bits must differ from what the data says. The stored sRGB value is off and has to
    // clear its bit, while random write is not among the stored flags and has to survive.
    loaded->SetFlags(loaded->GetFlags() | kRTFlagSRGB | kRTFlagRandomWrite);
    MemoryCacheReader cache(bytes.data(), bytes.size());
    ConvertingReader reader(0);
    reader.SetCachedReader(cache, 0, bytes.size());
    // The tree describes how the bytes are laid out, and the reader finds fields through it by
    // name.
    reader.SetOldBaseType(root);
    TransferObjectConvertingRead(*loaded, reader);
    // Having consumed all bytes shows that the reader walked the whole layout without stopping
    // short or skipping the end.
    EXPECT_EQ(reader.EndReading(), bytes.size());
    EXPECT_EQ(loaded->GetFlags(), kRTFlagFlipOrientation | kRTFlagRandomWrite | kRTFlagMipMap)
        << "the three stored flags set or clear their bits, the others stay";
}

// Sampler settings as files stored them before the wrap mode was split per axis.
struct OldSettings
{
    // Stored under the type name of the current settings, so the converting reader takes the two
    // for the same type in different versions.
    ORVIX_DECLARE_SERIALIZE(GLTextureSettings)
    int32_t m_FilterMode = 2;
    // None of these values is zero, so a field the reader failed to fill is less likely to pass
    // unnoticed.
    int32_t m_Aniso = 3;
    float m_MipBias = 0.5f;
    int32_t m_WrapMode = 1;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The version goes into the type tree, where the current settings can recognise the older
        // layout by it.
        transfer.SetVersion(1);
        transfer.Transfer(m_FilterMode, "m_FilterMode");
        transfer.Transfer(m_Aniso, "m_Aniso");
        transfer.Transfer(m_MipBias, "m_MipBias");
        transfer.Transfer(m_WrapMode, "m_WrapMode");
    }
};
// Old and new settings are wrapped under the same holder and field names, so the tree built from
// one holder fits the other and just the settings inside need converting.
template<class Settings>
struct SettingsHolder
{
    ORVIX_DECLARE_SERIALIZE(Holder)
    Settings m_TextureSettings;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { transfer.Transfer(m_TextureSettings, "m_TextureSettings"); }
};

TEST(TextureSettingsStoredFormTest, AVersionOneWrapModeServesAllThreeAxes)
{
    SettingsHolder<OldSettings> stored;
    TypeTree tree(kMemTempAlloc);
    BuildTypeTree(stored, "Holder", tree, 0);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(stored, bytes));
    SettingsHolder<GLTextureSettings> read;
    // Reads the old bytes into the new type, guided by the tree that was built from the old one.
    ASSERT_TRUE(ConvertValueFromMemory(read, tree.Root(), bytes.data(), bytes.size()));
    const GLTextureSettings& s = read.m_TextureSettings;
    EXPECT_EQ(s.m_FilterMode, 2);
    EXPECT_EQ(s.m_Aniso, 3);
    EXPECT_EQ(s.m_MipBias, 0.5f);
    // The single stored wrap mode of 1 has to reach all three axes, since version 1 has no
    // separate values for them.
    EXPECT_EQ(s.m_WrapU, 1);
    EXPECT_EQ(s.m_WrapV, 1);
    EXPECT_EQ(s.m_WrapW, 1);
}

// ---------------------------------------------------------------------------------------------------------
// Switching targets

TEST_F(RenderTextureTest, SwitchesClampTheMipLevelAndSizeTheViewport)
{
    // The longer side decides the chain: 64 down to 1 gives seven levels, so the highest valid
    // index is 6 and the request for 9 ends there.
    RenderTexture* texture = Make(64, 32);
    texture->SetUseMipMap(true);
    ASSERT_TRUE(RenderTextureSetActive(texture, 9, -1, 0, 0));
    EXPECT_EQ(m_Device.last.mipLevel, 6);
    // A negative level is clamped as well, up to 0.
    RenderTextureSetActive(texture, -1, -1, 0, 0);
    EXPECT_EQ(m_Device.last.mipLevel, 0);
    RenderTextureSetActive(texture, 5, -1, 0, 0);
    // Level 5 of 64 by 32 measures 64 >> 5 = 2 by 32 >> 5 = 1, and the viewport follows the level,
    // not the full texture.
    const RectInt small = m_Device.GetViewport();
    EXPECT_EQ((std::vector<int32_t>{small.x, small.y, small.width, small.height}), (std::vector<int32_t>{0, 0, 2, 1}));

    m_Device.SetViewport(RectInt{1, 2, 3, 4});
    // With this flag the switch leaves the viewport set just above alone; otherwise it would
    // become 64 wide.
    RenderTextureSetActive(texture, 0, -1, 0, kRTSwitchKeepViewport);
    EXPECT_EQ(m_Device.GetViewport().width, 3);

    // The back buffer: mip 0 whatever was asked, the screen as viewport without a camera.
    RenderTextureSetActive(nullptr, 3, -1, 0, 0);
    EXPECT_TRUE(m_Device.last.color[0]->backBuffer);
    EXPECT_EQ(m_Device.last.mipLevel, 0);
    EXPECT_EQ(m_Device.GetViewport().width, 640);
    EXPECT_EQ(m_Device.GetViewport().height, 480);
}

TEST_F(RenderTextureTest, SwitchingAwayResolvesMultisampledTargets)
{
    RenderTexture* msaa = Make();
    msaa->SetAntiAliasing(4);
    RenderTexture* other = Make();
    // Leaving a multisampled target resolves it once unless the flag forbids it. Binding the same
    // texture again does not count as leaving, so that resolves just when the caller asks for it.
    const struct
    {
        uint32_t flags;
        bool rebindSame;
        size_t resolves;
    } cases[] = {
        {0, false, 1},
        {kRTSwitchNoResolve, false, 0},
        {0, true, 0},
        {kRTSwitchResolveStaying, true, 1},
    };
    for (const auto& c : cases)
    {
        RenderTextureSetActive(msaa, 0, -1, 0, 0);
        // The switch above is part of the setup, so whatever it recorded is dropped before the one
        // under test.
        m_Device.resolves.clear();
        RenderTextureSetActive(c.rebindSame ? msaa : other, 0, -1, 0, c.flags);
        ASSERT_EQ(m_Device.resolves.size(), c.resolves) << "flags " << c.flags;
        if (c.resolves)
        {
            // Samplers read the resolve surface, so the samples have to end up there.
            EXPECT_EQ(m_Device.resolves[0].second, msaa->GetResolveSurface());
        }
    }
}

TEST_F(RenderTextureTest, PendingActionsAreTakenOnceUnlessTheSurfaceKeepsThem)
{
    RenderTexture* texture = Make();
    ASSERT_TRUE(texture->Create());
    RenderSurfaceHandle color = texture->GetColorSurface();
    // Actions are left on the surface and wait for the next switch to pick them up.
    color->loadAction = 1;
    color->storeAction = 3;
    RenderTextureSetActive(texture, 0, -1, 0, kRTSwitchDontCareDepth);
    EXPECT_EQ(m_Device.last.colorLoadAction[0], 1);
    EXPECT_EQ(m_Device.last.colorStoreAction[0], 3);
    // The depth action comes from the switch flag; nothing was set on the depth surface itself.
    EXPECT_EQ(m_Device.last.depthLoadAction, 2);
    EXPECT_EQ(m_Device.last.flags, 2u);
    RenderTextureSetActive(texture, 0, -1, 0, 0);
    // The first switch took the action and reset it, so a repeated switch sees 0.
    EXPECT_EQ(m_Device.last.colorLoadAction[0], 0);

    // With this bit set the surface keeps its actions, so the second of the two switches below
    // still passes on load action 1.
    color->flags |= 0x20;
    color->loadAction = 1;
    RenderTextureSetActive(texture, 0, -1, 0, 0);
    RenderTextureSetActive(texture, 0, -1, 0, 0);
    EXPECT_EQ(m_Device.last.colorLoadAction[0], 1);
}

// ---------------------------------------------------------------------------------------------------------
// The temporary pool

int32_t g_CameraWidth = 0, g_CameraHeight = 0;
// Plays the current camera for the pool. A width of 0 stands for having no camera, and then the
// sizes written must not be used.
bool CameraPixelSize(int32_t& width, int32_t& height)
{
    width = g_CameraWidth;
    height = g_CameraHeight;
    return width > 0;
}
// The pool tests need the size query alone, so the other entries stay null. The object has static
// lifetime because it is registered by pointer.
const RenderTextureCameraOps kCameraOps = {&CameraPixelSize, nullptr, nullptr, nullptr, nullptr, nullptr};

// Gives each test a pool of its own, so that idle counts and texture numbers start afresh.
class TemporaryPoolTest : public RenderTextureTest
{
protected:
    void TearDown() override
    {
        // Pool textures are not in the base fixture's list. They must go before the base teardown
        // removes the device.
        m_Pool.ReleaseAll();
        RenderTextureTest::TearDown();
    }
    TemporaryRenderTexturePool m_Pool;
};

TEST_F(TemporaryPoolTest, IdleTexturesAreHandedOutAgainWithFreshSettings)
{
    // The options argument is 0, so the surfaces are made at once and not on demand.
    RenderTexture* first = GetTemporaryRenderTexture(m_Pool, 512, 512, 2, 0, 0, 1, 1, 1, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->GetName(), "TempBuffer 1 512x512");
    EXPECT_TRUE(first->IsCreated());
    EXPECT_EQ(first->GetHideFlags(), 61u);
    EXPECT_EQ(first->GetSettings().m_Aniso, 0) << "a new one samples as a reused one, without anisotropy";
    // Alters the sampler settings so that the reuse below has something to reset.
    first->GetSettingsForWriting().m_WrapU = 0;
    first->GetSettingsForWriting().m_FilterMode = 0;
    m_Pool.Release(first);
    EXPECT_EQ(m_Pool.GetIdleCount(), 1);

    // A request differing only in the mip flag matches; one differing in size does not.
    RenderTextureDesc desc = first->GetDesc();
    // Reuse ignores this flag when it compares descriptors; the size, in contrast, must agree.
    desc.flags |= kRTFlagMipMap;
    RenderTexture* again = m_Pool.Get(desc);
    EXPECT_EQ(again, first);
    // Handing a texture out again restores wrap mode 1 and filter 1, so one user's sampler
    // settings do not leak to the next.
    EXPECT_EQ(again->GetSettings().m_WrapU, 1);
    EXPECT_EQ(again->GetSettings().m_FilterMode, 1);
    EXPECT_EQ(again->GetSettings().m_Aniso, 0);
    RenderTexture* second = GetTemporaryRenderTexture(m_Pool, 256, 256, 2, 0, 0, 1, 1, 1, 0);
    EXPECT_NE(second, first);
    // The number in the name goes up with new textures, not with requests: this is the third
    // request but the second texture.
    EXPECT_STREQ(second->GetName(), "TempBuffer 2 256x256");

    m_Pool.Release(second);
    LogCapture capture;
    // The texture is idle already, so the second release is reported and must not add another
    // entry; otherwise two callers could later get the same texture.
    m_Pool.Release(second);
    EXPECT_TRUE(capture.Has("Attempting to release RenderTexture that were not gotten as a temp buffer"));
    EXPECT_EQ(m_Pool.GetIdleCount(), 1);

    // A colour-only one (no depth texture forcing it) loses a changed anisotropy when handed out again.
    RenderTexture* plain = GetTemporaryRenderTexture(m_Pool, 64, 64, 0, 0, 0, 1, 1, 1, 0);
    // This texture is set up without depth, and the pool has to put its anisotropy back to 0 on
    // reuse.
    plain->GetSettingsForWriting().m_Aniso = 4;
    m_Pool.Release(plain);
    EXPECT_EQ(GetTemporaryRenderTexture(m_Pool, 64, 64, 0, 0, 0, 1, 1, 1, 0), plain);
    EXPECT_EQ(plain->GetSettings().m_Aniso, 0);
    m_Pool.Release(plain);

    // An on-demand request makes no surfaces, and reusing a created one discards its contents.
    m_Pool.Release(again);
    m_Device.discards.clear();
    RenderTexture* lazy = GetTemporaryRenderTexture(m_Pool, 512, 512, 2, 0, kTempRTCreatedOnDemand, 1, 1, 1, 0);
    EXPECT_EQ(lazy, first);
    // One discard for colour and one for depth. Old contents are given up even though the request
    // was on demand, because the reused texture already has surfaces.
    EXPECT_EQ(m_Device.discards.size(), 2u);
    RenderTexture* fresh = GetTemporaryRenderTexture(m_Pool, 128, 128, 2, 0, kTempRTCreatedOnDemand, 1, 1, 1, 0);
    EXPECT_FALSE(fresh->IsCreated());

    // The single-slice form matches an idle texture asked for with volume depth 1.
    m_Pool.Release(fresh);
    // This form takes no volume depth and must fill in 1 itself, or it would miss the idle texture
    // and make another.
    EXPECT_EQ(GetTemporaryRenderTextureDefault(m_Pool, 128, 128, 2, 0, kTempRTCreatedOnDemand, 1, 1, 0), fresh);
}

TEST_F(TemporaryPoolTest, TheDeviceHearsWhichSurfacesAreHandedOutAndTakenBack)
{
    RenderTextureDesc desc;
    desc.width = desc.height = 64;
    // Multisampling brings a resolve surface into play, so up to three surfaces have to be
    // reported.
    desc.antiAliasing = 4;
    RenderTexture* texture = m_Pool.Get(desc);
    ASSERT_NE(texture, nullptr);
    ASSERT_TRUE(texture->IsCreated());
    std::vector<std::pair<RenderSurfaceHandle, bool>> expected;
    // Builds the expected list from the surfaces that exist, in the order colour, resolve, depth.
    // The comparison is exact, so the pool must report them in this order too.
    for (RenderSurfaceHandle surface : {texture->GetColorSurface(), texture->GetResolveSurface(), texture->GetDepthSurface()})
        if (surface)
            expected.push_back({surface, true});
    EXPECT_EQ(m_Device.inUseHints, expected);

    m_Device.inUseHints.clear();
    m_Pool.Release(texture);
    for (auto& hint : expected)
        hint.second = false;
    // Taking the texture back reports the same surfaces in the same order, now as not in use.
    EXPECT_EQ(m_Device.inUseHints, expected);

    // Handed out again, and on demand without surfaces: nothing to report.
    m_Device.inUseHints.clear();
    EXPECT_EQ(m_Pool.Get(desc), texture);
    for (auto& hint : expected)
        hint.second = true;
    EXPECT_EQ(m_Device.inUseHints, expected);
    m_Device.inUseHints.clear();
    // A texture without surfaces has nothing the device could be told about.
    EXPECT_FALSE(GetTemporaryRenderTexture(m_Pool, 32, 32, 2, 0, kTempRTCreatedOnDemand, 1, 1, 1, 0)->IsCreated());
    EXPECT_TRUE(m_Device.inUseHints.empty());
}

TEST_F(TemporaryPoolTest, GettingAndReleasingTakesPagesNotSingleBlocks)
{
    // Enough records to show that they share a page, since one allocation per record would make
    // 40.
    constexpr int32_t kTextures = 40;
    RenderTexture* textures[kTextures];
    for (int32_t i = 0; i < kTextures; ++i)
        textures[i] = GetTemporaryRenderTexture(m_Pool, 8 + i, 8, 0, 0, kTempRTCreatedOnDemand, 1, 1, 1, 0);
    EXPECT_EQ(m_Pool.GetInUseBlocks().blocks.size(), 1u);

    // Releasing all of them asks the allocator for one page of idle entries (and its page list), not one
    // block per entry.
    const uint64_t before = GetThreadLastingAllocationCount();
    for (RenderTexture* texture : textures)
        m_Pool.Release(texture);
    EXPECT_LE(GetThreadLastingAllocationCount() - before, 2u);
    EXPECT_EQ(m_Pool.GetEntryBlocks().blocks.size(), 1u);

    // Handed out and given back again, the records and entries are recycled (the trace's log has room).
    m_Device.m_Log.reserve(m_Device.m_Log.size() + (1 << 20));
    // From here on the pool has the pages it needs, so three full rounds must leave the count
    // exactly where it is.
    const uint64_t settled = GetThreadLastingAllocationCount();
    for (int32_t round = 0; round < 3; ++round)
    {
        for (int32_t i = 0; i < kTextures; ++i)
            EXPECT_EQ(GetTemporaryRenderTexture(m_Pool, 8 + i, 8, 0, 0, kTempRTCreatedOnDemand, 1, 1, 1, 0), textures[i]);
        for (RenderTexture* texture : textures)
            m_Pool.Release(texture);
    }
    EXPECT_EQ(GetThreadLastingAllocationCount(), settled);
}

TEST_F(RenderTextureTest, ADeviceResetDestroysTheIdleTemporaryTextures)
{
    // Uses the global pool and not the fixture's own, since that is the one a device reset
    // reaches.
    TemporaryRenderTexturePool& pool = GetTemporaryRenderTexturePool();
    RenderTexture* idle = GetTemporaryRenderTexture(pool, 64, 64, 0, 0, 0, 1, 1, 1, 0);
    // The first texture is still handed out, so the same request has to produce a second one.
    RenderTexture* held = GetTemporaryRenderTexture(pool, 64, 64, 0, 0, 0, 1, 1, 1, 0);
    // The id is taken while the texture is alive; after the reset the pointer must not be used,
    // but the id can still be looked up.
    const int32_t idleID = idle->GetInstanceID();
    pool.Release(idle);
    m_Device.ReloadGraphicsResources(1);
    EXPECT_EQ(pool.GetIdleCount(), 0);
    EXPECT_EQ(PPtrGetObject(idleID), nullptr);
    EXPECT_EQ(pool.GetInUseCount(), 1) << "a handed-out texture stays with its holder";
    pool.Release(held);
    // Destroys the remaining texture at once, so that the global pool keeps nothing for later
    // tests.
    pool.Collect(0);
}

TEST_F(TemporaryPoolTest, IdleTexturesLiveFifteenPasses)
{
    RenderTexture* texture = GetTemporaryRenderTexture(m_Pool, 64, 64, 0, 0, 0, 1, 1, 1, 0);
    const int32_t id = texture->GetInstanceID();
    m_Pool.Release(texture);
    // An idle texture survives fifteen passes with a limit of 15, and the sixteenth destroys it.
    for (int32_t pass = 0; pass < 15; ++pass)
        m_Pool.Collect(15);
    EXPECT_NE(PPtrGetObject(id), nullptr);
    m_Pool.Collect(15);
    EXPECT_EQ(PPtrGetObject(id), nullptr);
    EXPECT_EQ(m_Pool.GetIdleCount(), 0);

    RenderTexture* handedOut = GetTemporaryRenderTexture(m_Pool, 64, 64, 0, 0, 0, 1, 1, 1, 0);
    const int32_t kept = handedOut->GetInstanceID();
    // Even a limit of 0 applies to idle textures alone.
    m_Pool.Collect(0);
    EXPECT_NE(PPtrGetObject(kept), nullptr) << "handed-out textures are not collected";
    // Unlike Collect, this destroys textures that are still handed out, so no holder may use its
    // pointer afterwards.
    m_Pool.ReleaseAll();
    EXPECT_EQ(PPtrGetObject(kept), nullptr);
}

TEST_F(TemporaryPoolTest, CameraRelativeSizesAndRefusedRequests)
{
    // With a camera of 1024 by 768, zero means the full size and -n a division by n: -2 gives 512,
    // -3 gives 341 after truncation, and -4 gives 192. Camera-relative sizes need a camera and are
    // refused for cubes. Cubes must also be square with a power-of-two size, and a sample count of
    // 0 is refused. Fixed sizes work without a camera, as the last row shows.
    const struct
    {
        int32_t width, height, dimension, antiAliasing;
        bool camera;
        int32_t expectWidth, expectHeight; // 0: null
    } cases[] = {
        {-2, 0, 2, 1, true, 512, 768},
        {256, 0, 2, 1, true, 1024, 768},
        {-3, -4, 2, 1, true, 341, 192},
        {0, 0, 2, 1, false, 0, 0},
        {0, 64, 4, 1, true, 0, 0},
        {64, 32, 4, 1, true, 0, 0},
        {48, 48, 4, 1, true, 0, 0},
        {64, 64, 2, 0, true, 0, 0},
        {64, 64, 4, 1, false, 64, 64},
    };
    for (const auto& c : cases)
    {
        g_CameraWidth = c.camera ? 1024 : 0;
        g_CameraHeight = 768;
        SetRenderTextureCameraOps(&kCameraOps);
        RenderTextureDesc desc;
        desc.width = c.width;
        desc.height = c.height;
        desc.dimension = c.dimension;
        desc.antiAliasing = c.antiAliasing;
        // The descriptor is passed so that the pool can put the resolved size into it.
        RenderTexture* texture = m_Pool.Get(desc);
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        if (c.expectWidth == 0)
        {
            EXPECT_EQ(texture, nullptr);
            // A refused request has no texture to inspect, so the checks below would follow a null
            // pointer.
            continue;
        }
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->GetWidth(), c.expectWidth);
        EXPECT_EQ(texture->GetHeight(), c.expectHeight);
        EXPECT_EQ(desc.width, c.expectWidth) << "the resolved size is written back";
    }
}
} // namespace

// Stereo pairs draw from the global pool, so a new one is made for each test to have the in-use
// and idle counts start at zero.
class StereoPairTest : public RenderTextureTest
{
protected:
    void SetUp() override
    {
        RenderTextureTest::SetUp();
        CreateTemporaryRenderTexturePool();
    }
    void TearDown() override
    {
        // The pool goes while the device is still installed; the base teardown takes the device
        // away.
        DestroyTemporaryRenderTexturePool();
        RenderTextureTest::TearDown();
    }
    // Descriptors that differ in VR usage alone, the field that decides between one shared texture
    // and one per eye.
    static RenderTextureDesc Desc(int32_t vrUsage)
    {
        RenderTextureDesc desc;
        desc.width = 64;
        desc.height = 32;
        desc.vrUsage = vrUsage;
        return desc;
    }
};

TEST_F(StereoPairTest, PairsTakeOneTextureOrOnePerEyeAndRefuseDoubleUse)
{
    TemporaryRenderTexturePool& pool = GetTemporaryRenderTexturePool();
    StereoRenderTexture shared;
    EXPECT_TRUE(StereoRenderTextureIsEmpty(shared));
    // With VR usage 0 both eyes get the same texture, so the pool hands out just one.
    StereoRenderTextureAllocate(shared, Desc(0));
    ASSERT_NE(StereoRenderTextureGet(shared, 0), nullptr);
    EXPECT_EQ(StereoRenderTextureGet(shared, 0), StereoRenderTextureGet(shared, 1));
    EXPECT_EQ(pool.GetInUseCount(), 1);

    StereoRenderTexture perEye;
    StereoRenderTextureAllocate(perEye, Desc(1));
    RenderTexture* left = StereoRenderTextureGet(perEye, 0);
    EXPECT_NE(left, StereoRenderTextureGet(perEye, 1));
    // One from the shared pair and two from this one.
    EXPECT_EQ(pool.GetInUseCount(), 3);
    {
        LogCapture capture;
        // A pair that holds textures refuses another allocation. Overwriting its pointers would
        // leave the first two handed out with nobody to release them.
        StereoRenderTextureAllocate(perEye, Desc(0));
        EXPECT_TRUE(capture.Has("StereoRenderTexture already allocated."));
    }
    EXPECT_EQ(StereoRenderTextureGet(perEye, 0), left);
    EXPECT_EQ(pool.GetInUseCount(), 3);

    StereoRenderTextureRelease(perEye);
    EXPECT_TRUE(StereoRenderTextureIsEmpty(perEye));
    EXPECT_EQ(pool.GetInUseCount(), 1);
    {
        LogCapture capture;
        // The pair is empty now, so this must report an error and leave the pool's counts as they
        // are.
        StereoRenderTextureRelease(perEye);
        EXPECT_TRUE(capture.Has("Can't release a temp StereoRenderTexture that is not allocated."));
    }
    EXPECT_EQ(pool.GetInUseCount(), 1);
    // The two eye textures have gone back to the pool, while the shared one is still handed out.
    EXPECT_EQ(pool.GetIdleCount(), 2);
}

TEST_F(RenderTextureTest, TheScreenKeepsOneBlitTextureThatTakesTheBoundSize)
{
    // The blit texture is tied to the screen manager, which therefore has to exist before the
    // texture is asked for.
    CreateScreenManager();
    LowerResBlitTexture* blit = GetLowerResBlitTexture();
    ASSERT_NE(blit, nullptr);
    EXPECT_EQ(GetLowerResBlitTexture(), blit);
    EXPECT_EQ(blit->GetHideFlags(), 61u);
    EXPECT_NE(blit->GetTextureID(), 0);
    EXPECT_EQ(blit->GetDataWidth(), 0);
    // Tells the texture the size to report; the texel size below is the reciprocal of these
    // numbers.
    blit->SetDataSize(320, 200);
    float x = 0, y = 0;
    blit->GetTexelSize(x, y);
    EXPECT_FLOAT_EQ(x, 1.0f / 320);
    EXPECT_FLOAT_EQ(y, 1.0f / 200);
    ImageReference image;
    // Its pixels belong to the back buffer, so there is no image data to extract.
    EXPECT_FALSE(blit->ExtractImage(image, 0, 0));
    const int32_t id = blit->GetInstanceID();
    // Put together before the manager is destroyed, because the texture and its id cannot be asked
    // afterwards.
    const std::string unregister = "UnregisterNativeTexture(" + std::to_string(blit->GetTextureID()) + ")";
    // Clears the earlier calls, so the log holds just what the destruction causes.
    m_Device.ClearLog();
    DestroyScreenManager();
    EXPECT_EQ(PPtrGetObject(id), nullptr);
    // The device's alias of the back buffer goes with it; the back buffer's texture is not deleted.
    EXPECT_NE(m_Device.GetLog().find(unregister), std::string::npos) << m_Device.GetLog();
    EXPECT_EQ(m_Device.GetLog().find("DeleteTexture("), std::string::npos) << m_Device.GetLog();
}
