#include <gtest/gtest.h>

#include "Host/Metal/Metal.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"

namespace
{
constexpr uint32_t kAllFeatureSets = (1u << host::MTLFeatureSet_iOS_GPUFamily1_v1) | (1u << host::MTLFeatureSet_iOS_GPUFamily2_v1) |
                                     (1u << host::MTLFeatureSet_iOS_GPUFamily3_v1) | (1u << host::MTLFeatureSet_iOS_GPUFamily3_v2);
constexpr uint32_t kFamily1Only = 1u << host::MTLFeatureSet_iOS_GPUFamily1_v1;
constexpr uint32_t kNoFamily3b = kAllFeatureSets & ~(1u << host::MTLFeatureSet_iOS_GPUFamily3_v2);

bool Sampled(int32_t textureFormat) { return GetGraphicsCaps().IsFormatSampleable(GetGfxFormatOfTextureFormat(textureFormat, false)); }
} // namespace

// What the texture and render-texture layers read comes from the feature sets and the system version:
// the per-format words (ASTC needs family 2), the support bytes of the later formats (90 and 91 need
// family 3 second revision), the component counts of the integer vertex formats and the memoryless
// surfaces (iOS 10, multisampled ones also family 3 second revision).
TEST(MetalCaps, FeatureSetsAndSystemVersionReachTheFormatWordsAndMemorylessSurfaces)
{
    struct Row
    {
        uint32_t featureSets;
        int32_t osVersion;
        int32_t targets;
        bool astc;
        bool memoryless;
        bool memorylessMSAA;
    };
    const Row rows[] = {
        {kAllFeatureSets, 100000, 8, true, true, true},
        {kAllFeatureSets, 90300, 8, true, false, false},
        {kNoFamily3b, 100000, 8, true, true, false},
        {kFamily1Only, 120000, 4, false, true, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.featureSets);
        host::MTLDeviceConfig config;
        config.featureSets = row.featureSets;
        host::Strong<host::MTLDevice> mtl = host::Strong<host::MTLDevice>::Adopt(new host::MTLDevice(config));
        InitMetalCaps(*mtl, row.osVersion, 256.0f);
        const GraphicsCaps& caps = GetGraphicsCaps();
        EXPECT_EQ(caps.simultaneousRenderTargets, row.targets);
        EXPECT_EQ(caps.usesGLTextureOrigin, 0) << "render textures are drawn turned over";
        EXPECT_EQ(caps.hasMemorylessRenderTargets != 0, row.memoryless);
        EXPECT_EQ(GetMetalCaps().memoryless, row.memoryless);
        EXPECT_EQ(caps.hasMemorylessMSAA != 0, row.memorylessMSAA);
        const bool family3b = (row.featureSets & (1u << host::MTLFeatureSet_iOS_GPUFamily3_v2)) != 0;
        for (int32_t format : {74, 83, 86, 89})
            EXPECT_EQ(caps.textureFormatSupport[format], 1) << format;
        for (int32_t format : {84, 85})
            EXPECT_EQ(caps.textureFormatSupport[format], 0) << format;
        for (int32_t format : {90, 91})
            EXPECT_EQ(caps.textureFormatSupport[format] != 0, family3b) << format;
        // Vertex formats 11 and 12 (32-bit integers) take 1 to 4 components, 10 (16-bit) 2 to 4.
        EXPECT_EQ(caps.vertexFormatMasks[12], 15);
        EXPECT_EQ(caps.vertexFormatMasks[11], 15);
        EXPECT_EQ(caps.vertexFormatMasks[10], 14);
        // Textures of supported formats are sampled as they are, so the upload layer decompresses none of them.
        EXPECT_TRUE(Sampled(4));  // RGBA32
        EXPECT_TRUE(Sampled(3));  // RGB24, widened by the device
        EXPECT_TRUE(Sampled(33)); // PVRTC 4 bpp
        EXPECT_TRUE(Sampled(45)); // ETC2 RGB
        EXPECT_EQ(Sampled(48), row.astc);
        EXPECT_FALSE(Sampled(10)); // DXT1: never on this device
        const GfxFormat rgba8 = GetGfxFormatOfTextureFormat(4, false);
        EXPECT_TRUE(caps.IsFormatRenderable(rgba8));
        EXPECT_TRUE(caps.IsFormatRandomWritable(rgba8));
        EXPECT_FALSE(caps.IsFormatRenderable(GetGfxFormatOfTextureFormat(33, false)));
        const GfxFormat rgb565 = GetGfxFormatOfTextureFormat(7, false);
        EXPECT_TRUE(caps.IsFormatRenderable(rgb565));
        EXPECT_FALSE(caps.IsFormatRandomWritable(rgb565)); // packed
    }
}

// Render textures multisample with the counts the device answers for: the largest unbroken run of powers
// of two, every count up to 32 when it cannot be asked.
TEST(MetalCaps, TheSampleCountsTheDeviceRendersBoundMultisampledRenderTextures)
{
    struct Row
    {
        uint64_t counts;
        bool responds;
        int32_t maxSamples;
    };
    const Row rows[] = {{(1ull << 1) | (1ull << 2) | (1ull << 4), true, 4}, {(1ull << 1) | (1ull << 4), true, 1}, {0, false, 32}};
    for (const Row& row : rows)
    {
        host::MTLDeviceConfig config;
        config.sampleCounts = row.counts;
        config.respondsToSampleCount = row.responds;
        host::Strong<host::MTLDevice> mtl = host::Strong<host::MTLDevice>::Adopt(new host::MTLDevice(config));
        InitMetalCaps(*mtl, 120000, 256.0f);
        const GraphicsCaps& caps = GetGraphicsCaps();
        EXPECT_EQ(caps.gles.maxSamples, row.maxSamples) << row.counts;
        // Every format's mask is the device's one.
        const uint64_t mask = row.responds ? row.counts : 0x1FFFFFFFEull;
        for (int32_t f : {0, kRenderTextureFormatSupportCount - 1})
        {
            EXPECT_EQ(caps.sampleCountsSRGB[f], mask) << f;
            EXPECT_EQ(caps.sampleCountsLinear[f], mask) << f;
        }
        for (uint64_t depth : caps.sampleCountsDepth)
            EXPECT_EQ(depth, mask);
    }
}

namespace
{
// The vendor flags come from the GPU's name in any case, each on its own; wide colour needs feature set 3
// second revision.
TEST(MetalCaps, VendorFlagsFollowTheNameAndWideColourTheFeatureSet)
{
    const struct
    {
        const char* name;
        uint32_t featureSets;
        bool amd, apple, intel, nvidia, wide;
    } rows[] = {
        {"APPLE A11 GPU", kAllFeatureSets, false, true, false, false, true},
        {"AMD Radeon Pro with nvidia-like intel", kNoFamily3b, true, false, true, true, false},
        {"Host Software GPU", kFamily1Only, false, false, false, false, false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        host::MTLDeviceConfig config;
        config.name = row.name;
        config.featureSets = row.featureSets;
        host::Strong<host::MTLDevice> mtl = host::Strong<host::MTLDevice>::Adopt(new host::MTLDevice(config));
        InitMetalCaps(*mtl, 120000, 256.0f);
        const MetalCaps& m = GetMetalCaps();
        EXPECT_EQ(m.vendorAMD, row.amd);
        EXPECT_EQ(m.vendorApple, row.apple);
        EXPECT_EQ(m.vendorIntel, row.intel);
        EXPECT_EQ(m.vendorNVIDIA, row.nvidia);
        EXPECT_EQ(GetGraphicsCaps().hasWideColor != 0, row.wide);
    }
    ResetGraphicsCaps();
}
} // namespace
