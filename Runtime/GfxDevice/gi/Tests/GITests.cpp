/*
 * Exercises the GI image filters, input hashing, environment capture, meta pass, debug drawing and
 * system texture table without a real graphics device. Trace devices return fixed read-back pixels
 * and record state, while small scene structs supply the callbacks and log when they are called.
 * Each test then compares pixels, event strings or trace text with values worked out by hand. The
 * scenes pass themselves as the callbacks' user pointer, so they must outlive the call and have
 * their device set before anything is drawn.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "Runtime/Foundation/Math/ColorSpace.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/GfxDevice/gi/GIDebugDraw.h"
#include "Runtime/GfxDevice/gi/GIImageFilters.h"
#include "Runtime/GfxDevice/gi/GIInputs.h"
#include "Runtime/GfxDevice/gi/GIMetaPass.h"
#include "Runtime/GfxDevice/gi/GISystemTextures.h"
#include "Runtime/GfxDevice/utilities/ImageReference.h"
#include "Runtime/GfxDevice/utilities/PixelFormat.h"
#include "Testing/LogCapture.h"

namespace
{
std::vector<uint8_t> Texel(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return {r, g, b, a}; }

// Copies one texel out of a tightly packed image of 4 bytes a texel; it does not suit half floats.
// In a 5-wide image, (2, 2) starts at byte (2 * 5 + 2) * 4 = 48.
std::vector<uint8_t> At(const std::vector<uint8_t>& image, int32_t width, int32_t x, int32_t y)
{
    const size_t i = (static_cast<size_t>(y) * width + x) * 4;
    return std::vector<uint8_t>(image.begin() + i, image.begin() + i + 4);
}
} // namespace

// One covered texel fills its neighbours in one step, never across charts; covered texels stay; a texel
// with no covered neighbour stays empty.
TEST(GIImageFiltersTest, DilationFillsEmptyTexelsFromCoveredNeighboursOfTheirChart)
{
    // The output starts as 0xAA, so the expected zeros at (0, 0) also prove that empty texels are
    // written and not just skipped.
    std::vector<uint8_t> image(5 * 5 * 4, 0), out(5 * 5 * 4, 0xAA);
    image[(2 * 5 + 2) * 4 + 0] = 255;
    image[(2 * 5 + 2) * 4 + 3] = 255;
    DilateGIImage(image.data(), out.data(), 5, 5, kGITexelBytes, nullptr);
    for (int32_t y = 1; y <= 3; ++y)
        for (int32_t x = 1; x <= 3; ++x)
            EXPECT_EQ(At(out, 5, x, y), Texel(255, 0, 0, 255)) << x << "," << y;
    EXPECT_EQ(At(out, 5, 0, 0), Texel(0, 0, 0, 0));

    // Column 1 belongs to another chart: it takes nothing from the texel in column 2.
    std::vector<uint32_t> charts(25, 0);
    // Only column 1 moves to chart 7. Column 3 stays in chart 0 with the centre texel and must
    // still be filled.
    for (int32_t y = 0; y < 5; ++y)
        charts[static_cast<size_t>(y) * 5 + 1] = 7;
    DilateGIImage(image.data(), out.data(), 5, 5, kGITexelBytes, charts.data());
    EXPECT_EQ(At(out, 5, 1, 2), Texel(0, 0, 0, 0));
    EXPECT_EQ(At(out, 5, 3, 2), Texel(255, 0, 0, 255));

    // Two neighbours of coverage 1 and 0.5: colour weighted by coverage, coverage their mean.
    std::vector<uint8_t> two(3 * 1 * 4, 0), twoOut(3 * 4);
    // The middle texel lies between coverages 1 and 128/255 = 0.502. Red is 1 / 1.502 * 255 =
    // 169.8, blue 0.502 / 1.502 * 255 = 85.2 and coverage (255 + 128) / 2 = 191.5; the fractions
    // are dropped, giving 169, 85 and 191.
    two[0] = 255, two[3] = 255;   // (1, 0, 0, 1)
    two[10] = 255, two[11] = 128; // (0, 0, 1, 0.5)
    DilateGIImage(two.data(), twoOut.data(), 3, 1, kGITexelBytes, nullptr);
    EXPECT_EQ(At(twoOut, 3, 1, 0), Texel(169, 0, 85, 191));

    // Half floats: the same fill.
    std::vector<uint16_t> halves(3 * 4, 0), halvesOut(3 * 4);
    halves[0] = FloatToHalf(0.25f), halves[3] = FloatToHalf(1.0f);
    DilateGIImage(halves.data(), halvesOut.data(), 3, 1, kGITexelHalf, nullptr);
    // Elements 4 to 7 are the middle texel, next to the covered one.
    EXPECT_FLOAT_EQ(HalfToFloat(halvesOut[4]), 0.25f);
    EXPECT_FLOAT_EQ(HalfToFloat(halvesOut[7]), 1.0f);
    // The last texel's only neighbour was empty in the source, so it stays empty. One dilation
    // reads the source and not its own output, and therefore reaches just one texel.
    EXPECT_EQ(halvesOut[8], 0u);
}

TEST(GIImageFiltersTest, DownsamplingAveragesBlocksAfterTheDilations)
{
    // 4 x 2 bytes: blocks of (0, 4, 8, 12) and (255 x 4).
    std::vector<uint8_t> image(4 * 2 * 4, 255);
    const uint8_t left[4] = {0, 4, 8, 12};
    // Walks the left 2 x 2 block, with the low bit of i as x and the high bit as y. The channels
    // of a texel all get the same value, so the block's mean is (0 + 4 + 8 + 12) / 4 = 6 in each
    // of them.
    for (int32_t i = 0; i < 4; ++i)
    {
        const int32_t x = i & 1, y = i >> 1;
        std::memset(&image[(static_cast<size_t>(y) * 4 + x) * 4], left[i], 4);
    }
    std::vector<uint8_t> out(2 * 1 * 4, 0);
    DownsampleGIImage(image.data(), out.data(), 4, 2, kGITexelBytes);
    EXPECT_EQ(out, (std::vector<uint8_t>{6, 6, 6, 6, 255, 255, 255, 255}));

    // One dilation fills the empty texels, then one halving: 4 x 4 to 2 x 2.
    std::vector<uint8_t> sparse(4 * 4 * 4, 0), result(2 * 2 * 4, 0xAA);
    // Only the corner is covered. The dilation fills the other three texels of its block, so their
    // mean is full red; halving without it would give 255 / 4 = 63. The opposite block is out of
    // reach and stays empty.
    sparse[0] = 255, sparse[3] = 255;
    ASSERT_TRUE(PostProcessGIImage(sparse.data(), 4, 4, kGITexelBytes, 1, 1, nullptr, result.data()));
    EXPECT_EQ(At(result, 2, 0, 0), Texel(255, 0, 0, 255));
    EXPECT_EQ(At(result, 2, 1, 1), Texel(0, 0, 0, 0));
    // A 4 x 4 image can be halved twice, down to 1 x 1, so a request for three halvings is
    // refused.
    EXPECT_FALSE(PostProcessGIImage(sparse.data(), 4, 4, kGITexelBytes, 0, 3, nullptr, result.data()));
}

// The hashes: an all-black flat environment is only the mode and the constant; the order of a material's
// properties does not matter; a directional light's position does not count, its rotation does.
TEST(GIInputsTest, HashesFollowTheirInputsAndNothingElse)
{
    GIEnvironmentInput environment = {};
    // Mode 3 is neither 0 nor 1 and so takes the flat-colour path.
    environment.ambientMode = 3;
    environment.sky = ColorRGBA(0, 0, 0, 1);
    Hash128 expected;
    const int32_t mode = 3;
    const uint32_t constant = 0x0C02D526u;
    // The hash is chained through expected, so the mode has to go in before the constant.
    HashInto(expected, &mode, 4);
    HashInto(expected, &constant, 4);
    EXPECT_EQ(ComputeEnvironmentHash(environment), expected);
    environment.sky = ColorRGBA(0.5f, 0, 0, 1);
    EXPECT_NE(ComputeEnvironmentHash(environment), expected);

    GIMaterialHashProperty properties[3] = {};
    properties[0] = {kGIMaterialFloat, "_Glossiness", 0.5f, {}, {}, {}, false, 0, 0, 0, 0};
    properties[1] = {kGIMaterialColor, "_Color", 0, ColorRGBA(1, 0, 0, 1), {}, {}, false, 0, 0, 0, 0};
    properties[2] = {kGIMaterialTexture, "_MainTex", 0, {}, {1, 1}, {0, 0}, true, 1, 1, 0, 2};
    // These are copies, so the later change to properties reaches a but not b.
    GIMaterialHashProperty reversed[3] = {properties[2], properties[1], properties[0]};
    GIMaterialHashInput a = {properties, 3, 2u, "_EMISSION", 1, 1.0f};
    GIMaterialHashInput b = {reversed, 3, 2u, "_EMISSION", 1, 1.0f};
    EXPECT_EQ(ComputeMaterialHash(&a), ComputeMaterialHash(&b));
    // Changes a single sampling setting of the texture, from 1 to 0. As hasTexture is set, the
    // wrap mode is part of the hash.
    properties[2].wrapU = 0;
    EXPECT_NE(ComputeMaterialHash(&a), ComputeMaterialHash(&b));
    EXPECT_EQ(ComputeMaterialHash(nullptr), Hash128());

    GILightHashInput light = {};
    light.type = kGILightDirectional;
    light.world = Matrix4x4f::identity;
    light.color = ColorRGBA(1, 1, 1, 1);
    light.intensity = 1.0f;
    const Hash128 still = ComputeLightHash(light);
    // Element 12 is the x translation, so this moves the light without turning it.
    light.world[12] = 40.0f;
    EXPECT_EQ(ComputeLightHash(light), still);
    // Turns the first column from (1, 0, 0) to (0, 0, 1). The translation is still 40 but was
    // shown not to count, so the different hash comes from the rotation alone.
    light.world[0] = 0.0f;
    light.world[2] = 1.0f;
    EXPECT_NE(ComputeLightHash(light), still);
    // An area light hashes its width, any other its range.
    GILightHashInput area = {};
    area.type = kGILightArea;
    const Hash128 narrow = ComputeLightHash(area);
    // A new range leaves the area light's hash alone, while the width set below changes it.
    area.range = 9.0f;
    EXPECT_EQ(ComputeLightHash(area), narrow);
    area.areaWidth = 2.0f;
    EXPECT_NE(ComputeLightHash(area), narrow);
}

TEST(GIInputsTest, LightFlagsAndGathering)
{
    struct Case
    {
        bool area;
        int32_t kind;
        bool mixed;
        int32_t mode;
        uint32_t flags;
    };
    // For kind 1 the mode decides: 0 gives 0x20001, 1 gives 0x20004, and 2 gives 0x20008 when
    // mixed, else 0x20001. The unknown mode 7 falls to 0x10001, as does kind 0. An area light of
    // kind 1 gets the same 0x20002 as the kind 2 light.
    const Case cases[] = {
        {true, 1, false, 1, 0x20002u},  {false, 1, false, 0, 0x20001u}, {false, 1, false, 1, 0x20004u}, {false, 1, true, 2, 0x20008u},
        {false, 1, false, 2, 0x20001u}, {false, 1, false, 7, 0x10001u}, {false, 2, false, 1, 0x20002u}, {false, 0, false, 0, 0x10001u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetLightGIFlags(c.area, c.kind, c.mixed, c.mode), c.flags) << c.kind << " " << c.mode;

    // Light 0 passes each test, and the others are each built to fail one, so the single index
    // returned shows that all of the filters work.
    const GILightCandidate lights[5] = {
        {0, true, 1.0f, 4u, false, 1, false},       // gathered
        {0, true, 0.0f, 4u, false, 1, false},       // no intensity
        {1u << 20, true, 1.0f, 4u, false, 1, false}, // left out by its object flags
        {0, false, 1.0f, 4u, false, 1, false},      // inactive
        {0, true, 2.0f, 1u, false, 1, false},       // other flags
    };
    int32_t out[5] = {};
    ASSERT_EQ(GatherBakedGILights(lights, 5, out, 4u), 1);
    EXPECT_EQ(out[0], 0);
    // A zero mask shares no bit with any flags, so nothing is gathered.
    EXPECT_EQ(GatherBakedGILights(lights, 5, out, 0u), 0);
    // By mode 0 every kind-1 light flags 0x20001: the last joins, intensity no longer matters.
    EXPECT_EQ(GatherGILights(lights, 5, out, 1u, true, false, 0), 3);

    // The index is not a position in a list of names: -1 and 5 both give "neo". An index as far
    // out as 99 still gets a string, never null.
    EXPECT_STREQ(GetGISolverSuffix(-1), "neo");
    EXPECT_STREQ(GetGISolverSuffix(5), "neo");
    EXPECT_STREQ(GetGISolverSuffix(0), "ref");
    EXPECT_STREQ(GetGISolverSuffix(1), "sse");
    EXPECT_STREQ(GetGISolverSuffix(3), "nil");
    EXPECT_STREQ(GetGISolverSuffix(99), "nil");
}

// Faces in linear floats: white bytes read linear stay 1; the gradient puts the sky on face 2 and the
// ground on face 3; other read-back formats write nothing.
TEST(GIInputsTest, EnvironmentFacesAreLinear)
{
    const uint8_t white[4] = {255, 255, 255, 255};
    float face[4] = {};
    // White is 1 in both gamma and linear space, so the trip through gamma and back must return it
    // within rounding.
    ASSERT_TRUE(ConvertGIEnvironmentFace(white, 1, kGIFaceARGB32, false, 1.0f, face));
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(face[c], 1.0f, 1e-6f);
    // Intensity comes before the conversion: 0.5 * 2 = 1, which is 1 in linear space too. In the
    // other order the result would be about 0.214 * 2 = 0.43. The source alpha of 0 must come out
    // as 1.
    const float grey[4] = {0.5f, 0.5f, 0.5f, 0.0f};
    ASSERT_TRUE(ConvertGIEnvironmentFace(grey, 1, kGIFaceFloat4, true, 2.0f, face));
    EXPECT_FLOAT_EQ(face[0], 1.0f);
    EXPECT_FLOAT_EQ(face[3], 1.0f);
    // Format 4 is neither of the two accepted layouts.
    EXPECT_FALSE(ConvertGIEnvironmentFace(white, 1, 4, false, 1.0f, face));

    GIEnvironmentInput gradient = {};
    gradient.ambientMode = 1;
    gradient.sky = ColorRGBA(1, 0, 0, 1);
    gradient.equator = ColorRGBA(0, 1, 0, 1);
    gradient.ground = ColorRGBA(0, 0, 1, 1);
    // One 2 x 2 face takes 2 * 2 * 4 = 16 floats, so face f starts at f * 16. The -1 fill would
    // expose a face left unwritten.
    std::vector<float> faces(6 * 2 * 2 * 4, -1.0f);
    ASSERT_TRUE(FillGIEnvironmentColors(gradient, 2, faces.data()));
    // Sky is pure red, equator green and ground blue, so the channel that reads 1 names the colour
    // a face received. ambientIntensity is still 0 here, which shows that the gradient is not
    // scaled by it.
    EXPECT_FLOAT_EQ(faces[2 * 16 + 0], 1.0f);
    EXPECT_FLOAT_EQ(faces[3 * 16 + 2], 1.0f);
    EXPECT_FLOAT_EQ(faces[0 * 16 + 1], 1.0f);
    GIEnvironmentInput skybox = gradient;
    skybox.ambientMode = 0;
    GIMaterialHashInput material = {};
    skybox.skybox = &material;
    EXPECT_FALSE(FillGIEnvironmentColors(skybox, 2, faces.data()));
}

namespace
{
// A device whose read-back gives texels A, R, G, B = 1, 2, 3, 4.
struct MetaDevice final : TraceGfxDevice
{
    // Held as real state because RenderMetaPass reads it back to restore it, and the scene's draw
    // callback reads it to tell the two passes apart.
    bool wire = false;
    void SetWireframe(bool on) override { wire = on; }
    bool GetWireframe() override { return wire; }
    bool ReadbackImage(ImageReference& image, int32_t, int32_t, int32_t width, int32_t height, int32_t, int32_t) override
    {
        // This override does not call the base class, so it writes the trace line the test looks
        // for itself.
        m_Log += "ReadbackImage\n";
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
            {
                // Steps 4 bytes a texel, which fits the albedo read-back but not the 8-byte
                // half-float one.
                uint8_t* p = image.Row(y) + x * 4;
                p[0] = 1, p[1] = 2, p[2] = 3, p[3] = 4;
            }
        return true;
    }
};
// Callbacks for RenderMetaPass that log their calls in order. Clearing target makes acquireTarget
// refuse.
struct MetaScene
{
    bool target = true;
    std::string events;
    GfxDevice* device = nullptr;
    GIMetaPassCallbacks Callbacks()
    {
        GIMetaPassCallbacks c;
        c.user = this;
        // The callbacks are plain function pointers, so the lambdas capture nothing and reach the
        // scene through the user pointer.
        c.acquireTarget = [](void* u, int32_t w, int32_t h, bool emission) {
            MetaScene& s = *static_cast<MetaScene*>(u);
            // Logged before the answer is given, so a refused request shows up in the events too.
            s.events += "acquire " + std::to_string(w) + "x" + std::to_string(h) + (emission ? " emission\n" : "\n");
            return s.target;
        };
        c.activateTarget = [](void* u) { static_cast<MetaScene*>(u)->events += "activate\n"; };
        c.releaseTarget = [](void* u) { static_cast<MetaScene*>(u)->events += "release\n"; };
        c.drawObjects = [](void* u, bool, uint32_t) {
            MetaScene& s = *static_cast<MetaScene*>(u);
            s.events += s.device->GetWireframe() ? "draw wire\n" : "draw\n";
        };
        return c;
    }
};
} // namespace

// The meta pass draws the objects twice (the second in wireframe) into the target, reads it back and
// turns A, R, G, B into R, G, B, A; with post-processing the image is then halved. Without a target
// nothing is drawn; without a device albedo is refused with the message.
TEST(GIMetaPassTest, ObjectsDrawTwiceIntoATargetThatIsReadBack)
{
    MetaDevice device;
    MetaScene scene;
    scene.device = &device;
    const GIMetaPassSettings settings = {1.0f, true};
    std::vector<uint8_t> output(2 * 2 * 4, 0);
    ASSERT_TRUE(RenderGIAlbedo(&device, 2, 2, kGIMetaAlbedo, output.data(), 0, 0, false, nullptr, settings, scene.Callbacks()));
    // Release comes after both draws, and exactly once. The events pile up over calls, so the
    // string is cleared before it is compared again.
    EXPECT_EQ(scene.events, "acquire 2x2\nactivate\ndraw\ndraw wire\nrelease\n");
    EXPECT_EQ(At(output, 2, 1, 1), Texel(2, 3, 4, 1));
    // The wireframe state that was off before the pass must be off again after it.
    EXPECT_FALSE(device.GetWireframe());
    EXPECT_NE(device.GetLog().find("ReadbackImage"), std::string::npos);

    std::vector<uint8_t> half(4, 0);
    // One dilation and one halving take 2 x 2 to a single texel. The four inputs are equal, so
    // their mean is the same value, already in R, G, B, A order because the swizzle runs before
    // the filters.
    ASSERT_TRUE(RenderGIAlbedo(&device, 2, 2, kGIMetaAlbedo, half.data(), 1, 1, true, nullptr, settings, scene.Callbacks()));
    EXPECT_EQ(half, Texel(2, 3, 4, 1));

    scene.target = false;
    scene.events.clear();
    EXPECT_FALSE(RenderGIEmission(&device, 2, 2, kGIMetaRealtimeEmission, output.data(), 0, 0, false, nullptr, settings, scene.Callbacks()));
    // A refused target is neither activated nor released, since none was handed over.
    EXPECT_EQ(scene.events, "acquire 2x2 emission\n");

    // Created only now, so the single message expected belongs to the call with a null device.
    LogCapture log;
    EXPECT_FALSE(RenderGIAlbedo(nullptr, 2, 2, kGIMetaAlbedo, output.data(), 0, 0, false, nullptr, settings, scene.Callbacks()));
    ASSERT_EQ(log.Messages().size(), 1u);
    EXPECT_EQ(log.Messages()[0].message, "Error: Global Illumination requires a graphics device to render albedo.");
}

TEST(GIDebugDrawTest, LayoutViewSettingsAndBounds)
{
    // The area of 1010 less a margin of 5 on both sides leaves 1000, and half of that is 500. The
    // 512 x 256 shape then gives a height of 250, and the border adds one pixel on each side: 502.
    const GIDebugLayout scaled = ComputeGIDebugLayout(512, 256, 1010, 1010, 0.5f);
    EXPECT_EQ(scaled.texture.width, 500);
    EXPECT_EQ(scaled.texture.height, 250);
    EXPECT_EQ(scaled.border.width, 502);
    EXPECT_FLOAT_EQ(scaled.borderColor.g, 1.0f);
    // A scale of 0 shows the texture at its own size, at the margin of 5, with the border one
    // pixel outside at 4.
    const GIDebugLayout own = ComputeGIDebugLayout(64, 32, 1010, 1010, 0.0f);
    EXPECT_EQ(own.texture.x, 5);
    EXPECT_EQ(own.texture.width, 64);
    EXPECT_EQ(own.border.x, 4);
    EXPECT_FLOAT_EQ(own.borderColor.g, 184 / 255.0f);

    const Vector4f decode(2, 3, 0, 0);
    EXPECT_EQ(GetGITextureViewSettings(3, false, false, decode).decodeHDR.x, 5.0f);
    EXPECT_EQ(GetGITextureViewSettings(3, true, true, decode).decodeHDR.x, -1.0f);
    EXPECT_EQ(GetGITextureViewSettings(3, true, true, decode).convertToLinearSpace, 1.0f);
    // Kind 5 passes on the caller's decode value, 2, where kind 3 gave 5 or -1 depending on the
    // two flags.
    EXPECT_EQ(GetGITextureViewSettings(5, true, true, decode).decodeHDR.x, 2.0f);
    EXPECT_EQ(GetGITextureViewSettings(5, true, true, decode).staticUV1, 1.0f);
    EXPECT_EQ(GetGITextureViewSettings(1, true, true, decode).staticUV1, 0.0f);

    TraceGfxDevice device;
    Matrix4x4f world = Matrix4x4f::identity;
    // A translation is set because a plain identity could not show whether the world matrix was
    // restored.
    world[12] = 3.0f;
    device.SetWorldMatrix(world);
    device.ClearLog();
    DrawGIBoundsEdges(device, Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    const std::string& trace = device.GetLog();
    size_t vertices = 0;
    for (size_t at = trace.find("ImmediateVertex("); at != std::string::npos; at = trace.find("ImmediateVertex(", at + 1))
        ++vertices;
    // A box has 12 edges, each drawn as a line of two vertices.
    EXPECT_EQ(vertices, 24u);
    EXPECT_EQ(device.GetWorldMatrix()[12], 3.0f);
}

namespace
{
// Read-back rows: the first white, the others black; texels are ARGB32.
struct SkyDevice final : TraceGfxDevice
{
    bool backface = false;
    void SetReadbacksTopDown(bool topDown) { m_ReadbackImagesFlipped = topDown; }
    // Keeps the last mode set, so the test can see that it is off again after the capture.
    void SetUserBackfaceMode(bool invert) override
    {
        backface = invert;
        TraceGfxDevice::SetUserBackfaceMode(invert);
    }
    bool ReadbackImage(ImageReference& image, int32_t, int32_t, int32_t width, int32_t height, int32_t, int32_t) override
    {
        // White and black have equal bytes in each channel, so only the row order shows in the
        // result, whatever the byte order of a texel.
        for (int32_t y = 0; y < height; ++y)
            std::memset(image.Row(y), y == 0 ? 255 : 0, static_cast<size_t>(width) * 4);
        return true;
    }
};
// Records which faces are drawn and which light values are in force at that moment. The light
// values are recorded only when device is set.
struct SkyScene
{
    bool target = true;
    std::string faces;
    GfxDevice* device = nullptr;
    std::vector<Vector4fPacked> lights; // the sun's direction and colour as each face is drawn
    GIEnvironmentCaptureCallbacks Callbacks()
    {
        GIEnvironmentCaptureCallbacks c;
        c.user = this;
        c.acquireTarget = [](void* u, int32_t, bool, bool* sRGB) {
            *sRGB = false;
            return static_cast<SkyScene*>(u)->target;
        };
        // These two are optional: the capture has to run with both left null.
        c.activateTarget = nullptr;
        c.releaseTarget = nullptr;
        c.drawSkybox = [](void* u, int32_t face) {
            SkyScene& scene = *static_cast<SkyScene*>(u);
            scene.faces += std::to_string(face);
            int32_t position = -1, colour = -1;
            // A face is recorded only if both names resolve. If either failed, the count of 12
            // checked later would expose it.
            if (scene.device && FindBuiltinVector("_WorldSpaceLightPos0", &position) && FindBuiltinVector("_LightColor0", &colour))
            {
                // Direction first, then colour; the test reads the list in such pairs.
                scene.lights.push_back(scene.device->GetBuiltinVector(position));
                scene.lights.push_back(scene.device->GetBuiltinVector(colour));
            }
        };
        return c;
    }
};
// Faces run +x, -x, +y, -y, +z, -z. The two y faces take their up vector along z, because y would
// be parallel to their forward direction.
const GICubeFace kFaces[6] = {
    {Vector3f(1, 0, 0), Vector3f(0, -1, 0)}, {Vector3f(-1, 0, 0), Vector3f(0, -1, 0)}, {Vector3f(0, 1, 0), Vector3f(0, 0, 1)},
    {Vector3f(0, -1, 0), Vector3f(0, 0, -1)}, {Vector3f(0, 0, 1), Vector3f(0, -1, 0)}, {Vector3f(0, 0, -1), Vector3f(0, -1, 0)},
};
} // namespace

// The skybox is drawn and read back once a face, under the sun's own forward direction and no sun colour;
// a read-back that is not top-down is flipped, so the white first row lands last, and one the device
// already gives top-down is not; the device's culling comes back. Without a target nothing is drawn.
TEST(GIInputsTest, SkyboxEnvironmentIsCapturedFaceByFace)
{
    LogCapture quiet;
    SkyDevice device;
    SkyScene scene;
    scene.device = &device;
    GIMaterialHashInput skyboxMaterial = {};
    GIEnvironmentInput environment = {};
    environment.skybox = &skyboxMaterial;
    environment.ambientIntensity = 1.0f;
    environment.hasSun = true;
    environment.sunForward = Vector3f(0, -1, 0);
    int32_t colour = -1;
    ASSERT_TRUE(FindBuiltinVector("_LightColor0", &colour));
    // A white light is set beforehand, so the zeros recorded while drawing prove that the capture
    // cleared it.
    device.SetBuiltinVector(colour, Vector4fPacked{1, 1, 1, 1});
    std::vector<float> faces(6 * 2 * 2 * 4, -1.0f);
    ASSERT_TRUE(CaptureGIEnvironment(device, environment, 2, kFaces, false, false, scene.Callbacks(), faces.data()));
    EXPECT_EQ(scene.faces, "012345");
    ASSERT_EQ(scene.lights.size(), 12u);
    for (size_t i = 0; i < scene.lights.size(); i += 2)
    {
        const Vector4fPacked& direction = scene.lights[i];
        const Vector4fPacked& light = scene.lights[i + 1];
        // The direction arrives as given, not negated, and with w = 0 as a direction, not a
        // position.
        EXPECT_TRUE(direction.x == 0 && direction.y == -1 && direction.z == 0 && direction.w == 0) << i / 2;
        EXPECT_TRUE(light.x == 0 && light.y == 0 && light.z == 0 && light.w == 0) << i / 2;
    }
    for (int32_t face = 0; face < 6; ++face)
    {
        // Rows are 2 texels of 4 floats, so f[0] starts row 0 and f[8] row 1.
        const float* f = faces.data() + face * 16;
        EXPECT_FLOAT_EQ(f[0], 0.0f);     // row 0 now black
        EXPECT_NEAR(f[8], 1.0f, 1e-6f);  // row 1 white
        // The black texel had an alpha byte of 0, so this 1 is set by the conversion.
        EXPECT_FLOAT_EQ(f[3], 1.0f);
    }
    EXPECT_FALSE(device.backface);
    // A device that already reads back top-down keeps its rows as they come.
    device.SetReadbacksTopDown(true);
    ASSERT_TRUE(CaptureGIEnvironment(device, environment, 2, kFaces, false, false, scene.Callbacks(), faces.data()));
    for (int32_t face = 0; face < 6; ++face)
    {
        EXPECT_NEAR(faces[face * 16 + 0], 1.0f, 1e-6f) << face;
        EXPECT_FLOAT_EQ(faces[face * 16 + 8], 0.0f) << face;
    }
    device.SetReadbacksTopDown(false);

    scene.target = false;
    // Earlier captures appended their faces here; only an empty string can show that nothing more
    // was drawn.
    scene.faces.clear();
    EXPECT_FALSE(CaptureGIEnvironment(device, environment, 2, kFaces, false, false, scene.Callbacks(), faces.data()));
    EXPECT_EQ(scene.faces, "");
}

// A missing colour material draws nothing; a missing texture-view material leaves the border alone; with
// both, the texture follows and, scaled, the UV layout; the device's viewport and matrices come back.
TEST(GIDebugDrawTest, DebugTextureDrawsWhatItsMaterialsAllow)
{
    LogCapture quiet;
    struct Case
    {
        // The material answers of the two callbacks, where -1 stands for a missing material.
        int32_t color, view;
        float scale;
        size_t vertices;
        bool layout;
    };
    // The border and the texture are quads of 4 vertices each, which gives 0, 4 or 8. The last
    // case differs from the third only in its scale of 0, which leaves out the UV layout.
    const Case cases[] = {{-1, 0, 1.0f, 0, false}, {0, -1, 1.0f, 4, false}, {0, 0, 1.0f, 8, true}, {0, 0, 0.0f, 8, false}};
    for (const Case& c : cases)
    {
        TraceGfxDevice device;
        Matrix4x4f view = Matrix4x4f::identity;
        // Set away from identity so that a view matrix left unrestored would be noticed.
        view[13] = 2.0f;
        device.SetViewMatrix(view);
        device.ClearLog();
        // Passed as the user pointer: it supplies both material answers and notes whether the
        // layout callback ran.
        struct Answers
        {
            int32_t color, view;
            bool layout = false;
        } answers = {c.color, c.view};
        GIDebugDrawCallbacks callbacks = {&answers, [](void* u, const ColorRGBA&) { return static_cast<Answers*>(u)->color; },
            [](void* u, const GITextureViewSettings&) { return static_cast<Answers*>(u)->view; }, [](void* u) { static_cast<Answers*>(u)->layout = true; }};
        DrawGIDebugTexture(device, 64, 32, 1, c.scale, 1010, 1010, true, false, Vector4f(1, 1, 0, 0), callbacks);
        size_t vertices = 0;
        const std::string& trace = device.GetLog();
        for (size_t at = trace.find("ImmediateVertex("); at != std::string::npos; at = trace.find("ImmediateVertex(", at + 1))
            ++vertices;
        EXPECT_EQ(vertices, c.vertices) << c.color << " " << c.view;
        EXPECT_EQ(answers.layout, c.layout);
        EXPECT_EQ(device.GetViewMatrix()[13], 2.0f);
    }
}

// The system textures' table: names, formats and settings by kind; unknown kinds are reported and take
// the defaults.
TEST(GISystemTexturesTest, KindsGiveTheirNamesFormatsAndSettings)
{
    const GISystemTextureDesc albedo = GetGISystemTextureDesc(1, false);
    EXPECT_EQ(std::string(MakeGISystemTextureName(256, 128, albedo).c_str()), "Orvix GI (256x128) Albedo");
    // The numeric value is spelled out here, so a renumbered format constant would fail the test.
    EXPECT_EQ(albedo.format, 4);
    EXPECT_TRUE(albedo.pointFilter);
    const GISystemTextureDesc rgbm = GetGISystemTextureDesc(3, false);
    EXPECT_STREQ(rgbm.suffix, " Irradiance RGBM");
    EXPECT_EQ(rgbm.usageMode, 2);
    const GISystemTextureDesc shared = GetGISystemTextureDesc(3, true);
    EXPECT_EQ(shared.format, 22);
    // The shared-exponent variant must not carry over the RGBM usage mode 2 of the same kind.
    EXPECT_EQ(shared.usageMode, 0);
    // Kind 9 is ARGB32, unlike the other 8-bit kinds, which are RGBA32.
    EXPECT_EQ(GetGISystemTextureDesc(9, false).format, 5);
    EXPECT_EQ(GetGISystemTextureDesc(10, false).format, 17);
    EXPECT_EQ(GetGISystemTextureDesc(10, false).storedColor, 0);
    LogCapture log;
    // 8 is the gap inside the table and 13 the first index past its end. Each logs one message,
    // which makes the two counted below.
    for (int32_t kind : {8, 13})
    {
        const GISystemTextureDesc unknown = GetGISystemTextureDesc(kind, false);
        EXPECT_EQ(unknown.format, 4);
        EXPECT_EQ(unknown.storedColor, 1);
        EXPECT_FALSE(unknown.pointFilter);
    }
    ASSERT_EQ(log.Messages().size(), 2u);
    EXPECT_EQ(log.Messages()[0].message, "Explicitly handle all the GI texture types in BuildSystemTexture.");
}

namespace
{
// A stream over bytes in memory that can run short like a truncated file.
struct BytesStream final : GIDataStream
{
    std::vector<uint8_t> bytes;
    size_t position = 0;
    size_t Read(void* destination, size_t size) override
    {
        // Clipped to what is left, so position never passes the end and the subtraction cannot
        // wrap below zero.
        const size_t n = std::min(size, bytes.size() - position);
        memcpy(destination, bytes.data() + position, n);
        position += n;
        return n;
    }
    uint64_t Remaining() const override { return bytes.size() - position; }
    // Appends each value as 4 bytes in the machine's own byte order.
    void Words(std::initializer_list<int32_t> words)
    {
        for (int32_t w : words)
            bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&w), reinterpret_cast<const uint8_t*>(&w) + 4);
    }
};
} // namespace

TEST(GIInputsTest, EnvironmentBlocksReadWholeOrNotAtAll)
{
    GIEnvironmentBlock* block = CreateEnvironmentBlock(1, 1);
    ASSERT_NE(block, nullptr);
    ASSERT_NE(block->data, nullptr);
    block->data[0] = 99;

    BytesStream good;
    // Width 2, height 1, then two values. The block held one value before, so it has to take new
    // room.
    good.Words({2, 1, 7, 8});
    ASSERT_TRUE(ReadEnvironmentBlock(*block, good));
    EXPECT_EQ(block->width, 2);
    EXPECT_EQ(block->height, 1);
    EXPECT_EQ(block->data[0], 7u);
    EXPECT_EQ(block->data[1], 8u);

    // Refused before anything is allocated or changed: short header, short values, negative sides (whose
    // product is positive), a count far beyond the stream.
    const std::initializer_list<int32_t> refused[] = {{2}, {2, 2, 1, 2, 3}, {-2, -3, 1, 2, 3, 4, 5, 6}, {0x7FFFFFFF, 0x7FFFFFFF, 1}};
    // The second case needs four values and has three. In the third, -2 * -3 = 6 matches the six
    // values that follow, so only a check of the signs can refuse it. In the last, the product
    // wraps to 1 in 32 bits, exactly the one value present, so the count must be computed wider.
    for (const std::initializer_list<int32_t>& words : refused)
    {
        BytesStream bad;
        bad.Words(words);
        EXPECT_FALSE(ReadEnvironmentBlock(*block, bad));
        // Width and data still come from the good read above, after each refusal.
        EXPECT_EQ(block->width, 2);
        EXPECT_EQ(block->data[1], 8u);
    }

    // An empty image, also with one negative side, reads nothing after its sides and keeps the data.
    for (const std::initializer_list<int32_t>& words : {std::initializer_list<int32_t>{0, 5, 1}, {-1, 4, 1}})
    {
        BytesStream empty;
        empty.Words(words);
        EXPECT_TRUE(ReadEnvironmentBlock(*block, empty));
        // The sides are taken over even when the image is empty, so the width no longer describes
        // the data still held.
        EXPECT_EQ(block->width, *words.begin());
        // Of the 12 bytes, the two sides use 8, and the last value must be left unread.
        EXPECT_EQ(empty.Remaining(), 4u) << "no values read";
        EXPECT_EQ(block->data[1], 8u);
    }
    DestroyEnvironmentBlock(block);
    // A block made with a negative side holds no values, and destroying it must still work.
    DestroyEnvironmentBlock(CreateEnvironmentBlock(-1, 4));
}

// The release that takes the count below 1 frees the contents once; the holder stays its maker's.
TEST(GIInputsTest, TheLastFalloffTableReleaseFreesItsContents)
{
    // Lives on the stack and only counts the calls, so a release that deleted the holder itself
    // would break this test.
    struct Table : GIFalloffTable
    {
        void ReleaseContents() override { ++released; }
        int32_t released = 0;
    };
    Table table;
    RetainFalloffTable(&table);
    EXPECT_EQ(table.GetRefCount(), 2);
    // The count goes from 2 to 1, which is not below 1, so the contents stay.
    ReleaseFalloffTable(&table);
    EXPECT_EQ(table.released, 0);
    ReleaseFalloffTable(&table);
    EXPECT_EQ(table.released, 1);
    EXPECT_EQ(table.GetRefCount(), 0);
    // Both functions must accept null; getting past these calls is the whole check.
    ReleaseFalloffTable(nullptr);
    RetainFalloffTable(nullptr);
}
