/*
 * Exercises the graphics capabilities record: its defaults, its memory, and the functions that
 * read it to judge driver requirements, deferred rendering and format support. A global
 * environment starts the runtime before the first test, because the shared record does not exist
 * until then, and the fixture resets that record around each of its tests. The requirement and
 * deferred tests fill local records, while the format test writes to the shared one, which its
 * queries read. The test that cleans up and restarts the runtime does so in a child process, so
 * the record used by the other tests stays alive.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <unistd.h>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"

namespace
{
// The caps record is the runtime initialisation's: these tests start the runtime as the player does before
// any device exists.
class RuntimeEnvironment : public testing::Environment
{
public:
    void SetUp() override { ExecuteRuntimeInitializations(); }
};
// Registered while statics are initialised, which is before the test run begins. googletest takes
// ownership of the environment and deletes it.
testing::Environment* const s_Environment = testing::AddGlobalTestEnvironment(new RuntimeEnvironment);

class GraphicsCapsTest : public testing::Test
{
protected:
    // Reset on both sides: before, so that the defaults can be relied on, and after, because tests
    // such as the format one write into the shared record.
    void SetUp() override { ResetGraphicsCaps(); }
    void TearDown() override { ResetGraphicsCaps(); }
};

TEST_F(GraphicsCapsTest, ConstructionDefaults)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    EXPECT_EQ(caps.shaderFeatureBits, 1u);
    EXPECT_EQ(caps.graphicsTier, 2);
    EXPECT_EQ(caps.simultaneousRenderTargets, 1);
    EXPECT_EQ(caps.videoMemoryMB, 16.0f);
    EXPECT_EQ(caps.textureFormatSupport[71], 1);
    // Format 65 starts out unsupported. The deferred paths depend on it, so the deferred test has
    // to switch it on by hand.
    EXPECT_EQ(caps.textureFormatSupport[65], 0);
    EXPECT_EQ(caps.renderTextureFormatSupport[27], 1);
    EXPECT_EQ(caps.sampleCountsSRGB[27], ~0ull);
    EXPECT_EQ(caps.sampleCountsLinear[0], ~0ull);
    EXPECT_EQ(caps.sampleCountsDepth[2], ~0ull);
}

// The record is the device's memory: allocated under its label, at a 16-byte boundary.
TEST_F(GraphicsCapsTest, TheRecordLivesUnderTheDevicesLabel)
{
    const GraphicsCaps* caps = &GetGraphicsCaps();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(caps) % 16, 0u);
    // Stops here on null, since two null allocators would pass the comparison on the next line.
    ASSERT_NE(GetAllocatorContainingPtr(caps), nullptr);
    EXPECT_EQ(GetAllocatorContainingPtr(caps), GetAllocatorForLabel(kMemGfxDevice));
    EXPECT_EQ(&GetGraphicsCaps(), caps);
}

// A record built over used memory (as a reset's temporary is) starts with nothing supported.
TEST(GraphicsCapsRecord, FieldsTheConstructorLeavesStartAtZero)
{
    alignas(GraphicsCaps) unsigned char storage[sizeof(GraphicsCaps)];
    // A non-zero fill makes a field the constructor forgets show up as 0xA5 bytes. Over memory
    // that happened to be zero the checks would pass by luck.
    memset(storage, 0xA5, sizeof(storage));
    GraphicsCaps* caps = new (storage) GraphicsCaps();
    for (int32_t f = 0; f < kGLFormatCount; ++f)
        EXPECT_EQ(caps->formatCaps[f], 0) << f;
    EXPECT_EQ(caps->maxTextureSize, 0);
    EXPECT_EQ(caps->textureFormatSupport[65], 0);
    EXPECT_EQ(caps->gles.level, 0);
    // Placement new leaves the storage to the array, so the destructor is called by hand to let
    // members release what they hold.
    caps->~GraphicsCaps();
}

TEST_F(GraphicsCapsTest, RequirementsByRendererLevelAndDriverVersion)
{
    // The level chooses the version that is needed: 1 asks for 2.0, 2 for 3.0, 3 for 3.1 and 5 for
    // 3.2, the last worded as OpenGL and not OpenGL ES. Version 3.0 thus passes at level 2 and
    // fails at level 3.
    struct Row
    {
        int32_t renderer, level, major, minor, colorSpace;
        bool linear;
        const char* message;
    };
    // Major version 0 gives the message that quotes no version. Major is compared before minor, so
    // 1.9 stays below 2.0. Linear rendering is asked for when the colour space is 1, though not of
    // the null renderer.
    const Row rows[] = {
        {kGfxRendererOpenGLES3, 2, 3, 0, 0, false, ""},
        {kGfxRendererOpenGLES3, 2, 2, 0, 0, false, "OpenGL ES 3.0 is required. Your GPU (TestGPU) or OpenGL ES drivers only supports OpenGL 2.0"},
        {kGfxRendererOpenGLES3, 2, 0, 0, 0, false, "Your GPU (TestGPU) or driver doesn't support OpenGL ES 3"},
        {kGfxRendererOpenGLES3, 3, 3, 0, 0, false, "OpenGL ES 3.1 is required. Your GPU (TestGPU) or OpenGL ES drivers only supports OpenGL 3.0"},
        {kGfxRendererOpenGLES3, 3, 3, 1, 0, false, ""},
        {kGfxRendererOpenGLES2, 1, 1, 9, 0, false, "OpenGL ES 2.0 is required. Your GPU (TestGPU) or OpenGL ES drivers only supports OpenGL 1.9"},
        {kGfxRendererOpenGLES31, 5, 3, 1, 0, false, "OpenGL 3.2 is required. Your GPU (TestGPU) or OpenGL drivers only supports OpenGL 3.1"},
        {kGfxRendererOpenGLES31, 5, 3, 2, 0, false, ""},
        {kGfxRendererMetal, 0, 0, 0, 1, false, "Your GPU (TestGPU) or driver doesn't support linear rendering"},
        {kGfxRendererMetal, 0, 0, 0, 1, true, ""},
        {kGfxRendererNull, 0, 0, 0, 1, false, ""},
    };
    for (const Row& row : rows)
    {
        // A new record for each row, so no version or flag carries over from the row before.
        GraphicsCaps caps;
        caps.rendererText = "TestGPU";
        caps.gles.level = row.level;
        caps.gles.majorVersion = row.major;
        caps.gles.minorVersion = row.minor;
        caps.hasLinearRendering = row.linear;
        EXPECT_STREQ(GraphicsCapsCheckRequirements(caps, row.renderer, row.colorSpace).c_str(), row.message) << row.renderer << " " << row.level;
    }
}

// The colour space query is a plain function without arguments, so the rows steer its answer
// through this variable.
int32_t s_ProjectColorSpace = 0;
int32_t ProjectColorSpace() { return s_ProjectColorSpace; }

// Graphics start-up asks about the device it runs and the player settings' colour space, not fixed values.
TEST_F(GraphicsCapsTest, TheStartUpCheckReadsTheRunningDeviceAndTheColourSpace)
{
    GraphicsCaps caps;
    caps.rendererText = "TestGPU";
    caps.gles.level = 2;
    // Version 2.0 is too low for level 2 under OpenGL ES 3, yet the Metal row passes with this
    // same record. The message therefore shows which device was asked.
    caps.gles.majorVersion = 2;
    TraceGfxDevice device;
    SetActiveColorSpaceQuery(&ProjectColorSpace);
    struct Row
    {
        int32_t renderer; // 0: no device
        int32_t colorSpace;
        const char* message;
    };
    const Row rows[] = {
        {kGfxRendererOpenGLES3, 0, "OpenGL ES 3.0 is required. Your GPU (TestGPU) or OpenGL ES drivers only supports OpenGL 2.0"},
        {kGfxRendererMetal, 0, ""},
        {kGfxRendererMetal, 1, "Your GPU (TestGPU) or driver doesn't support linear rendering"},
        {0, 1, ""}, // without a device nothing renders, linear or not
    };
    for (const Row& row : rows)
    {
        device.SetRenderer(row.renderer);
        SetGfxDevice(row.renderer ? &device : nullptr);
        s_ProjectColorSpace = row.colorSpace;
        // This form is given neither renderer nor colour space, so a row can match only if both
        // are looked up at the time of the call.
        EXPECT_STREQ(GraphicsCapsCheckRequirements(caps).c_str(), row.message) << row.renderer << " " << row.colorSpace;
    }
    // The device is a local, so the global pointer is cleared before it goes out of scope.
    SetGfxDevice(nullptr);
    SetActiveColorSpaceQuery(nullptr);
}

TEST_F(GraphicsCapsTest, DeferredPathsNeedTheFeatureTheFormatMemoryAndTargets)
{
    GraphicsCaps caps;
    // Bits, format and target count together meet every condition but memory, which leaves memory
    // as the one thing the rows vary.
    caps.shaderFeatureBits = 0x81;
    caps.textureFormatSupport[65] = 1;
    caps.simultaneousRenderTargets = 4;
    // 450 is the least amount accepted and 449 just misses it. A reading of 0 does not count as
    // too little.
    const struct
    {
        int32_t memory;
        bool lighting;
    } rows[] = {{449, false}, {450, true}, {0, true}};
    for (const auto& row : rows)
    {
        // Runs on the same record each time: the row with 450 has to turn on what 449 left off, so
        // both results are written afresh on every call.
        GraphicsCapsInitDeferredSupport(caps, kGfxRendererOpenGLES3, row.memory);
        EXPECT_EQ(caps.hasDeferredLighting != 0, row.lighting) << row.memory;
        EXPECT_EQ(caps.hasDeferredShading != 0, row.lighting) << row.memory;
    }
    GraphicsCapsInitDeferredSupport(caps, kGfxRendererMetal, 0);
    EXPECT_TRUE(caps.hasDeferredLighting);
    EXPECT_FALSE(caps.hasDeferredShading); // the Metal switch is off
    // Lighting was on after the Metal call, so the check below also proves that losing the format
    // switches it off again.
    caps.textureFormatSupport[65] = 0;
    GraphicsCapsInitDeferredSupport(caps, kGfxRendererOpenGLES3, 0);
    EXPECT_FALSE(caps.hasDeferredLighting);
}

TEST_F(GraphicsCapsTest, FormatQueriesFollowTheFallbackChain)
{
    // Find a format with a fallback in the description table.
    int32_t format = 0, fallback = 0;
    // Starts at 1 because 0 stands for no format here, which is also how the table marks a missing
    // fallback.
    for (int32_t f = 1; f < kGfxFormatCount && fallback == 0; ++f)
        if (GetTextureFormatDescription(static_cast<GfxFormat>(f)).fallbackFormat != 0)
        {
            format = f;
            fallback = static_cast<int32_t>(GetTextureFormatDescription(static_cast<GfxFormat>(f)).fallbackFormat);
        }
    ASSERT_NE(fallback, 0);
    // Only the fallback gets capability bits. The format itself has none after the reset, so each
    // positive answer below has to come through the chain.
    GetGraphicsCaps().formatCaps[fallback] = 2 | 8;
    EXPECT_EQ(GraphicsCapsFindSupportedFormat(format, 2), fallback);
    EXPECT_FALSE(GraphicsCapsIsFormatSupported(format, 0));
    EXPECT_TRUE(GraphicsCapsIsFormatSupported(format, 1));
    EXPECT_TRUE(GraphicsCapsIsFormatUsageSupported(format, 0, 1));
    EXPECT_FALSE(GraphicsCapsIsFormatUsageSupported(format, 1, 1));
    EXPECT_FALSE(GraphicsCapsIsFormatSupportedKind2(format, 1));
    // Format 0 has no chain to follow and comes back as 0, the same answer as nothing found.
    EXPECT_EQ(GraphicsCapsFindSupportedFormat(0, 2), 0);
}

// A runtime cleaned up and started again in one process reads a fresh record, not a freed one.
TEST(GraphicsCapsRecord, ARuntimeStartedAgainMakesTheRecordAgain)
{
    // The block runs in a child process, so its clean-up and restart leave this process alone. It
    // dirties the number and the text first, so a surviving record would print 99 and the device
    // name. The child prints to stderr because that is what the pattern is matched against: the
    // default 16 and an empty name. _exit then ends it without running exit handlers or static
    // destructors.
    EXPECT_EXIT(
        {
            GetGraphicsCaps().videoMemoryMB = 99.0f;
            GetGraphicsCaps().rendererText = "A Device";
            ExecuteRuntimeCleanups();
            ExecuteRuntimeInitializations();
            const GraphicsCaps& caps = GetGraphicsCaps();
            fprintf(stderr, "%g [%s]\n", caps.videoMemoryMB, caps.rendererText.c_str());
            _exit(0);
        },
        testing::ExitedWithCode(0), "16 \\[\\]");
}

TEST(GraphicsCapsNames, StereoBufferNamesAreRegisteredAtStartUp)
{
    ExecuteRuntimeInitializations();
    EXPECT_STREQ(ShaderPropertyNameGetName(GetStereoConstantBufferName(kStereoBufferDrawCallInfo)), "OrvixDrawCallInfo");
    // The count is one past the last buffer, and an index out of range answers -1, the identifier
    // of no name.
    EXPECT_EQ(GetStereoConstantBufferName(kStereoBufferCount), -1);
}
} // namespace
