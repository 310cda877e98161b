#include <cmath>
#include <memory>

#include "Runtime/Foundation/Math/ColorSpace.h"
#include "Runtime/Foundation/Memory/BaseAllocator.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CameraRendering.h"
#include "Runtime/Cameras/QualitySettings.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Platform/Services/ScreenManager.h"

#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/Lighting/ForwardLights.h"
#include "Runtime/Lighting/LightHelpers.h"
#include "Runtime/Lighting/LightPassConstants.h"
#include "Runtime/Lighting/LightingShaderState.h"
#include "Runtime/Lighting/ReflectionProbes.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Lighting/Tests/LightingTestSupport.h"
#include "Runtime/Shaders/ShaderKeywords.h"

namespace
{
// Active lights made directly from records, each given its own light data.
class ForwardLightsTest : public ::testing::Test
{
protected:
    ~ForwardLightsTest() override
    {
        ClearActiveLightList(list);
        for (SharedLightData* d : data)
            d->Release();
    }

    ActiveLight& Add(int32_t type, int32_t renderMode = kLightRenderModeAuto, bool cookie = false)
    {
        void* memory = AllocateWithLabel(sizeof(SharedLightData), 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__);
        SharedLightData* d = new (memory) SharedLightData(kMemTempAlloc);
        d->m_Type = type;
        d->m_Range = 10.0f;
        Matrix4x4SetTR(d->m_LightToWorld, Vector3f(static_cast<float>(data.size()), 1, 0), LookDown());
        InvertAffineMatrix(d->m_LightToWorld, d->m_WorldToLight);
        ComputeLightDerivedValues(*d);
        data.push_back(d);
        ActiveLight& l = list.lights.emplace_back();
        d->AddRef();
        l.lightData = d;
        l.type = type;
        l.renderMode = renderMode;
        l.hasCookie = cookie;
        l.cullingMask = ~0u;
        l.cookieBinding.textureID = cookie ? 77 : 0;
        return l;
    }

    // Every light ranked by the given importances, in list order.
    const ObjectLightBlock& Build(const std::vector<float>& importances, uint8_t flags = 0, int32_t maxPixel = 4)
    {
        pairs.clear();
        for (size_t i = 0; i < importances.size(); ++i)
            pairs.push_back(RendererLightPair{static_cast<int32_t>(i), importances[i]});
        context.flags = flags;
        context.maxPixelLights = maxPixel;
        buffer.clear();
        buffer.push_back(0xAB); // blocks start anywhere in the loop's buffer
        buffer.resize_uninitialized(8);
        BuildObjectLightBlock(buffer, pairs.data(), static_cast<int32_t>(pairs.size()), list, renderer, false, context, 0.0f);
        return GetObjectLightBlock(buffer, 8);
    }

    int32_t IndexOf(const ActiveLight* l) const { return static_cast<int32_t>(l - list.lights.data()); }
    std::vector<int32_t> Lights(const ObjectLightBlock& b) const
    {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < b.pixelCount + b.vertexCount; ++i)
            out.push_back(IndexOf(b.GetLights()[i]));
        return out;
    }

    ActiveLightList list;
    std::vector<SharedLightData*> data;
    std::vector<RendererLightPair> pairs;
    dynamic_array<uint8_t> buffer{kMemTempAlloc};
    ForwardLightRenderer renderer;
    ForwardLightPassContext context;
};

float SHConstant(const SphericalHarmonicsL2& sh) { return sh.sh[0] + sh.sh[9] + sh.sh[18]; }
} // namespace

TEST_F(ForwardLightsTest, LightsSplitIntoMainPixelVertexAndSH)
{
    Add(kLightDirectional);
    for (int i = 0; i < 5; ++i)
        Add(kLightPoint);
    // No pixel lights allowed: four vertex lights, the fifth into the SH.
    const ObjectLightBlock& b = Build({5, 4, 3, 2, 1, 0.5f}, 0, 0);
    EXPECT_EQ(IndexOf(b.mainLight), 0);
    EXPECT_EQ(b.pixelCount, 0);
    EXPECT_EQ(b.vertexCount, 4);
    EXPECT_EQ(Lights(b), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_NE(SHConstant(b.sh), 0.0f);
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(b.GetOcclusions()[i], 1.0f);
}

// A light folded into the SH comes as a directional term: a directional light along its beam with its full
// colour, others from the object's bounds towards them, dimmed by distance (or by bounds larger than the
// range) against the range, or an area light's width.
TEST_F(ForwardLightsTest, LightsFoldIntoTheSHAsDirectionalTerms)
{
    const struct
    {
        const char* name;
        int32_t type;
        Vector3f position;
        AABB bounds;
        Vector3f direction;
        float attenuation;
    } kCases[] = {
        {"directional", kLightDirectional, Vector3f(5, 5, 5), AABB(Vector3f(0, 0, 0), Vector3f(20, 20, 20)), Vector3f(0, 1, 0), 1.0f},
        {"point", kLightPoint, Vector3f(3, 0, 0), AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 0)), Vector3f(1, 0, 0), 1.0f / (1.0f + 0.25f * 9.0f)},
        {"bounds nearer than the light", kLightSpot, Vector3f(1, 2, 3), AABB(Vector3f(1, 0, 3), Vector3f(2, 2, 0)), Vector3f(0, 1, 0),
            1.0f / (1.0f + 0.25f * 8.0f)},
        {"bounds past the range", kLightPoint, Vector3f(0, 0, -2), AABB(Vector3f(0, 0, 0), Vector3f(8, 8, 0)), Vector3f(0, 0, -1),
            1.0f / (1.0f + 0.25f * 128.0f) * (100.0f / 128.0f)},
        {"light at the centre", kLightPoint, Vector3f(0, 0, 0), AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0)), Vector3f(0, 0, 0), 1.0f},
        {"area light", kLightArea, Vector3f(0, 4, 0), AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0)), Vector3f(0, 1, 0), 1.0f / (1.0f + (25.0f / 4.0f) * 16.0f)},
    };
    for (const auto& c : kCases)
    {
        SharedLightData& d = *Add(c.type).lightData;
        Matrix4x4SetTR(d.m_LightToWorld, c.position, LookDown());
        d.m_Range = 10.0f;
        d.m_AreaSize = Vector2f(2.0f, 7.0f);
        d.m_LinearColor = ColorRGBA(0.5f, 1.0f, 2.0f, 1.0f);
        SphericalHarmonicsL2 sh;
        SHClear(sh);
        AddLightToSH(c.bounds, d, sh, 0.5f);
        SphericalHarmonicsL2 expected;
        SHClear(expected);
        const float s = c.attenuation * 0.5f;
        SHAddDirectionalLight(expected, c.direction, ColorRGBA(0.5f * s, 1.0f * s, 2.0f * s, s));
        for (int32_t k = 0; k < SphericalHarmonicsL2::kFloatCount; ++k)
            EXPECT_NEAR(sh.sh[k], expected.sh[k], 1e-5f) << c.name << " coefficient " << k;
    }
}

// Probes light a renderer that asks for them (or for a proxy volume) where they are allowed, and only
// when neither of its lightmap indices names a lightmap (0xFFFE and above name none).
TEST(ForwardLightProbes, RendererUsesProbesOnlyWithoutALightmap)
{
    const struct
    {
        uint32_t usage;
        bool proxy;
        uint16_t lightmap, realtime;
        bool probesAllowed, volumesAllowed, expected;
    } kCases[] = {
        {1, false, 0xFFFF, 0xFFFF, true, false, true},
        {1, false, 0xFFFE, 0xFFFE, true, false, true},
        {1, false, 0xFFFD, 0xFFFF, true, false, false},
        {1, false, 0xFFFF, 0, true, false, false},
        {1, false, 0xFFFF, 0xFFFF, false, true, false},
        {0, true, 0xFFFF, 0xFFFF, false, true, true},
        {0, true, 0xFFFF, 0xFFFF, true, false, false},
        {0, false, 0xFFFF, 0xFFFF, true, true, false},
    };
    for (const auto& c : kCases)
    {
        ForwardLightRenderer r;
        r.lightProbeUsage = c.usage;
        r.usesProxyVolume = c.proxy;
        r.lightmapIndex = c.lightmap;
        r.lightmapIndexDynamic = c.realtime;
        EXPECT_EQ(RendererUsesLightProbes(r, c.probesAllowed, c.volumesAllowed), c.expected)
            << c.usage << c.proxy << " " << c.lightmap << " " << c.realtime << " " << c.probesAllowed << c.volumesAllowed;
    }
}

TEST_F(ForwardLightsTest, ImportantLightsAlwaysGoPerPixelAndCookiesNeverLeadTheBasePass)
{
    Add(kLightDirectional, kLightRenderModeAuto, true);
    Add(kLightPoint, kLightRenderModeImportant);
    Add(kLightPoint);
    const ObjectLightBlock& b = Build({1003, 1002, 1}, 0, 0);
    EXPECT_EQ(b.mainLight, nullptr);
    EXPECT_EQ(b.pixelCount, 1);
    EXPECT_EQ(Lights(b), (std::vector<int32_t>{1, 2}));
    // With room, the cookie light is drawn per pixel.
    const ObjectLightBlock& roomy = Build({1003, 1002, 1}, 0, 4);
    EXPECT_EQ(Lights(roomy), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(roomy.pixelCount, 3);
}

TEST_F(ForwardLightsTest, TheCutLightFadesIntoTheVertexLights)
{
    for (int i = 0; i < 4; ++i)
        Add(kLightPoint);
    // Two pixel lights; the cut (position 1) has neighbours on both sides.
    const ObjectLightBlock& b = Build({4, 3, 2, 1}, 0, 2);
    EXPECT_EQ(b.pixelCount, 2);
    const float fade = (3.0f - 2.0f) / (4.0f - 2.0f + 0.001f);
    EXPECT_NEAR(b.lastPixelFade, fade, 1e-5f);
    EXPECT_EQ(Lights(b), (std::vector<int32_t>{0, 1, 1, 2, 3})); // the cut light again, first among the vertex lights
    // A lightmapped renderer takes no vertex lights and no duplicate.
    const ObjectLightBlock& mapped = Build({4, 3, 2, 1}, kLightPassLightmapped, 2);
    EXPECT_EQ(Lights(mapped), (std::vector<int32_t>{0, 1}));
    // Gaps of 1000 or more switch the fade off; the first and last positions never fade.
    EXPECT_EQ(Build({3000, 2000, 1, 0}, 0, 2).lastPixelFade, 1.0f);
    EXPECT_EQ(Build({4, 3, 2, 1}, 0, 1).lastPixelFade, 1.0f);
}

// The last vertex light fades by its place in the ranked list: the pixel and vertex counts before the cut
// light is duplicated, one place less when the duplicate pushed a full set's last light out.
TEST_F(ForwardLightsTest, TheLastVertexLightFadesByItsListPosition)
{
    const auto fade = [](float previous, float at, float next) { return (at - next) / (previous - next + 0.001f); };
    const struct
    {
        const char* name;
        int32_t points;
        bool trailingDirectional; // never per pixel: it goes into the SH
        std::vector<float> importances;
        int32_t maxPixel;
        float expected;
    } kCases[] = {
        {"no cut", 6, false, {10, 9, 8, 6, 5, 2}, 0, fade(8, 6, 5)},
        {"duplicate into three", 5, true, {10, 9, 8, 6, 5, 2}, 2, fade(6, 5, 2)},
        {"duplicate into a full set", 7, false, {10, 9, 8, 6, 5, 2, 1}, 2, fade(6, 5, 2)},
        {"gap of 1000", 6, false, {3000, 2500, 2000, 6, 5, 2}, 0, 1.0f},
        {"last in the list", 4, false, {10, 9, 8, 6}, 0, 1.0f},
    };
    for (const auto& c : kCases)
    {
        ClearActiveLightList(list);
        for (SharedLightData* d : data)
            d->Release();
        data.clear();
        for (int32_t i = 0; i < c.points; ++i)
            Add(kLightPoint);
        if (c.trailingDirectional)
            Add(kLightDirectional, kLightRenderModeNotImportant);
        const ObjectLightBlock& b = Build(c.importances, 0, c.maxPixel);
        EXPECT_EQ(b.vertexCount, 4) << c.name;
        EXPECT_NEAR(b.lastVertexFade, c.expected, 1e-5f) << c.name;
    }
}

TEST_F(ForwardLightsTest, VertexLitPassesTakeEightLightsInOrder)
{
    for (int i = 0; i < 10; ++i)
        Add(i == 0 ? kLightDirectional : kLightSpot);
    const ObjectLightBlock& b = Build({10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, kLightPassVertexLit);
    EXPECT_EQ(b.mainLight, nullptr);
    EXPECT_EQ(b.vertexCount, 8);
    EXPECT_EQ(Lights(b), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(SHConstant(b.sh), 0.0f);
}

TEST_F(ForwardLightsTest, OffScreenLightsOnlyReachVertexLitPasses)
{
    Add(kLightPoint).offScreen = true;
    Add(kLightPoint);
    pairs = {{0, 2.0f}, {1, 1.0f}};
    BuildObjectLightBlock(buffer, pairs.data(), 2, list, renderer, true, context, 0.0f);
    const ObjectLightBlock& b = GetObjectLightBlock(buffer, 0);
    EXPECT_EQ(Lights(b), (std::vector<int32_t>{1}));
}

// Each chosen light's baked occlusion is the probe cell's weighted sum for the light's index (a probe that
// holds no value for it counts 1, an outer cell has three probes), plus the bias, clamped; a light with no
// index, or an object in no cell, is fully visible; a single-probe object reads its probe, plus the bias.
TEST_F(ForwardLightsTest, ChosenLightsTakeTheirProbeCellsBakedOcclusion)
{
    Add(kLightDirectional).probeOcclusionLightIndex = 2;
    Add(kLightPoint).probeOcclusionLightIndex = 2;
    Add(kLightPoint); // no index
    list.hasMainLight = true;
    const ProbeTetrahedron cells[2] = {{{0, 1, 2, 3}}, {{0, 1, 2, -1}}};
    ProbeOcclusionRecord records[4] = {
        {{2, -1, -1, -1}, {0.5f, 1, 1, 1}, {-1, -1, -1, -1}},
        {{7, -1, -1, -1}, {0.0f, 1, 1, 1}, {-1, -1, -1, -1}},
        {{-1, 2, -1, -1}, {1, 0.0f, 1, 1}, {-1, -1, -1, -1}},
        {{2, -1, -1, -1}, {0.25f, 1, 1, 1}, {-1, -1, -1, -1}},
    };
    LightProbeSnapshot probes;
    probes.tetrahedra = cells;
    probes.tetrahedronCount = 2;
    probes.occlusion = records;
    probes.occlusionCount = 4;
    renderer.lightProbeUsage = 1;
    renderer.probes = &probes;
    context.flags = kLightPassUseLightProbes;
    pairs = {{0, 3.0f}, {1, 2.0f}, {2, 1.0f}};
    const struct
    {
        int32_t cell;
        bool single;
        float bias;
        float expected; // for both lights with index 2
    } kCases[] = {
        {0, false, 0.1f, 0.1f * 0.5f + 0.2f * 1.0f + 0.3f * 0.0f + 0.4f * 0.25f + 0.1f},
        {1, false, 0.1f, 0.1f * 0.5f + 0.2f * 1.0f + 0.3f * 0.0f + 0.1f},
        {0, false, 0.9f, 1.0f},
        {-1, false, 0.0f, 1.0f},
        {5, false, 0.0f, 1.0f}, // past the cell table
        {3, true, 0.0f, 0.25f},
        {3, true, 0.5f, 0.75f}, // the distance shadow-mask fade reaches single-probe objects too
    };
    for (const auto& c : kCases)
    {
        renderer.probeData.tetrahedron = c.cell;
        const float weights[4] = {0.1f, 0.2f, 0.3f, 0.4f};
        std::copy(weights, weights + 4, renderer.probeData.weights);
        renderer.singleProbe = c.single;
        buffer.clear();
        BuildObjectLightBlock(buffer, pairs.data(), 3, list, renderer, false, context, c.bias);
        const ObjectLightBlock& b = GetObjectLightBlock(buffer, 0);
        ASSERT_EQ(IndexOf(b.mainLight), 0);
        ASSERT_EQ(Lights(b), (std::vector<int32_t>{1, 2}));
        EXPECT_NEAR(b.mainOcclusion, c.expected, 1e-5f) << "cell " << c.cell;
        EXPECT_NEAR(b.GetOcclusions()[0], c.expected, 1e-5f) << "cell " << c.cell;
        EXPECT_EQ(b.GetOcclusions()[1], 1.0f) << "cell " << c.cell;
    }
}

// A loop appends every renderer's block to one buffer, which grows by doubling rather than per block.
TEST_F(ForwardLightsTest, AppendedBlocksGrowTheBufferByDoubling)
{
    // Two pixel lights: 168-byte blocks, each starting aligned.
    Add(kLightPoint);
    Add(kLightPoint);
    pairs = {{0, 2.0f}, {1, 1.0f}};
    dynamic_array<uint8_t> blocks(kMemTempAlloc);
    int32_t growths = 0;
    for (int i = 0; i < 256; ++i)
    {
        const size_t capacity = blocks.capacity();
        BuildObjectLightBlock(blocks, pairs.data(), 2, list, renderer, false, context, 0.0f);
        growths += blocks.capacity() != capacity;
    }
    EXPECT_LE(growths, 12);
    ASSERT_EQ(blocks.size(), 256u * 168u);
    EXPECT_EQ(GetObjectLightBlock(blocks, 255 * 168).pixelCount, 2);
}

TEST_F(ForwardLightsTest, BasePassWritesTheMainAndVertexLights)
{
    // The cookie's property name is there from start-up, before any pass asks for it.
    EXPECT_STREQ(ShaderPropertyNameGetName(GetLightCookiePropertyName()), "_LightTexture0");
    Add(kLightDirectional);
    Add(kLightPoint);
    Add(kLightSpot);
    const ObjectLightBlock& b = Build({3, 2, 1}, 0, 0);
    TraceGfxDevice device;
    ShaderKeywordSet keywords;
    ShaderPropertySheet sheet;
    LightPassTarget pass{device, keywords, sheet};
    SetupForwardBaseLights(b, pass, LightFallbackTextures{5, 6});
    const LightingBuiltins& names = GetLightingBuiltins();
    const Vector4fPacked& x = device.GetBuiltinVector(names.lightPosX);
    EXPECT_EQ(x.x, 1.0f);
    EXPECT_EQ(x.y, 2.0f);
    EXPECT_EQ(x.z, 0.0f); // unused slots: position 0, attenuation 1, colour 0
    EXPECT_EQ(device.GetBuiltinVector(names.lightAtten4).z, 1.0f);
    EXPECT_EQ(device.GetBuiltinVector(names.lightColor[2]).x, 0.0f);
    EXPECT_FLOAT_EQ(device.GetBuiltinVector(names.lightAtten4).x, 0.25f);
    EXPECT_TRUE(keywords.IsEnabled(20));
    EXPECT_TRUE(keywords.IsEnabled(kKeywordDirectional));
    const Vector4fPacked& dir = device.GetBuiltinVector(names.worldSpaceLightPos0);
    EXPECT_NEAR(dir.y, 1.0f, 1e-6f); // towards the light, which points down
    EXPECT_EQ(dir.w, 0.0f);
    EXPECT_TRUE(device.IsBuiltinValuesChanged());

    // An additive spot light: its position, the spot keyword and the fallback cookie.
    SetupForwardAddLight(list.lights[2], pass, LightFallbackTextures{5, 6}, 0.5f);
    EXPECT_EQ(device.GetBuiltinVector(names.worldSpaceLightPos0).w, 1.0f);
    EXPECT_TRUE(keywords.IsEnabled(kKeywordSpot));
    EXPECT_FALSE(keywords.IsEnabled(kKeywordDirectional));
    ShaderPropertyName cookie = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(cookie, "_LightTexture0");
    const int32_t index = sheet.Find(cookie, kShaderPropTexture);
    ASSERT_GE(index, 0);
    EXPECT_EQ(GetLightCookiePropertyName(), cookie);
    EXPECT_EQ(sheet.GetTexture(index).textureID, 5);
}

TEST_F(ForwardLightsTest, VertexLitLightsInViewSpace)
{
    Add(kLightSpot).lightData->m_SpotAngle = 0.0f;
    FillLightVertexRecord(*data.back());
    Add(kLightDirectional);
    const ObjectLightBlock& b = Build({2, 1}, kLightPassVertexLit);
    TraceGfxDevice device;
    ShaderKeywordSet keywords;
    SetupVertexLightsFromBlock(b, device, keywords);
    const LightingBuiltins& names = GetLightingBuiltins();
    // A spot of angle 0 is lit as a point light.
    EXPECT_EQ(device.GetBuiltinVector(names.spotDirection[0]).z, 1.0f);
    EXPECT_EQ(device.GetBuiltinVector(names.lightAtten[0]).x, -1.0f);
    EXPECT_EQ(device.GetBuiltinVector(names.lightPosition[1]).w, 0.0f);
    EXPECT_EQ(device.GetBuiltinVector(names.lightPosition[5]).z, 1.0f);
    EXPECT_EQ(device.GetBuiltinVector(names.vertexLightParams).x, 2.0f);
    EXPECT_TRUE(keywords.IsEnabled(kKeywordPoint));
}

TEST_F(ForwardLightsTest, WorldToLightMatricesAndScissor)
{
    ActiveLight& dir = Add(kLightDirectional);
    Matrix4x4f m = Matrix4x4f::identity;
    EXPECT_FALSE(ComputeWorldToLightMatrix(dir, m)); // no cookie: the previous matrix stays
    ActiveLight& point = Add(kLightPoint);
    ASSERT_TRUE(ComputeWorldToLightMatrix(point, m));
    const Vector3f p = m.MultiplyPoint3(point.lightData->m_LightToWorld.MultiplyPoint3(Vector3f(0, 0, 10)));
    EXPECT_NEAR(p.z, 1.0f, 1e-5f); // range 10 maps to 1
    // Spot: the cookie's projection puts the cone's edge half a cookie from its centre at any depth.
    for (const float depth : {2.0f, 7.0f})
    {
        ActiveLight& spot = Add(kLightSpot);
        spot.lightData->m_SpotAngle = 60.0f;
        ComputeLightDerivedValues(*spot.lightData);
        ASSERT_TRUE(ComputeWorldToLightMatrix(spot, m));
        const Vector3f edge = spot.lightData->m_LightToWorld.MultiplyPoint3(Vector3f(depth * std::tan(0.5235988f), 0, depth));
        const Vector4f c = m.MultiplyVector4(Vector4f(edge.x, edge.y, edge.z, 1.0f));
        EXPECT_NEAR(c.x / c.w, 0.5f, 1e-5f) << depth;
        EXPECT_NEAR(c.w, 2.0f * depth / 10.0f / spot.lightData->m_SpotCotangent, 1e-5f) << depth;
    }
    // Directional with a cookie: one cookie size across, centred on the light's axis, depth dropped.
    ActiveLight& sun = Add(kLightDirectional, kLightRenderModeAuto, true);
    sun.lightData->m_CookieSize = 4.0f;
    ASSERT_TRUE(ComputeWorldToLightMatrix(sun, m));
    const Vector3f uv = m.MultiplyPoint3(sun.lightData->m_LightToWorld.MultiplyPoint3(Vector3f(2, -2, 7)));
    EXPECT_NEAR(uv.x, 1.0f, 1e-5f);
    EXPECT_NEAR(uv.y, 0.0f, 1e-5f);
    EXPECT_NEAR(uv.z, 0.0f, 1e-5f);

    TraceGfxDevice device;
    const Vector4f rects[2] = {Vector4f(0.25f, 0.5f, 0.5f, 0.25f), Vector4f(0, 0, 0, 0)};
    SetLightScissorRect(rects, false, RectInt{10, 20, 200, 100}, true, 0.0f, device);
    const RectInt s = device.GetScissorRect();
    EXPECT_EQ(s.x, 60);
    EXPECT_EQ(s.y, 70);
    EXPECT_EQ(s.width, 100);
    EXPECT_EQ(s.height, 25);
    RestoreScissor(false, s, device);
    EXPECT_FALSE(device.IsScissorEnabled());
}

// Two light sets light alike when their lights, weights and occlusions match within 1e-6; their SH counts
// only for a pass that reads it.
TEST_F(LightingTest, LightSetsCompareTheirSHOnlyWhenAsked)
{
    const ForwardLightingOps* ops = GetForwardLightingOps();
    ASSERT_NE(ops, nullptr);
    ASSERT_NE(ops->sameObjectLights, nullptr);
    auto block = [] {
        ObjectLightBlock b = {};
        b.mainOcclusion = b.lastPixelFade = b.lastVertexFade = 1.0f;
        return b;
    };
    const ObjectLightBlock base = block();
    struct Case
    {
        const char* name;
        void (*change)(ObjectLightBlock&);
        bool alikeWithSH, alikeWithoutSH;
    };
    const Case cases[] = {
        {"same", [](ObjectLightBlock&) {}, true, true},
        {"SH within tolerance", [](ObjectLightBlock& b) { b.sh.sh[4] += 5e-7f; }, true, true},
        {"other SH", [](ObjectLightBlock& b) { b.sh.sh[4] = 0.5f; }, false, true},
        {"other main occlusion", [](ObjectLightBlock& b) { b.mainOcclusion = 0.5f; }, false, false},
        {"other pixel fade", [](ObjectLightBlock& b) { b.lastPixelFade = 0.5f; }, false, false},
    };
    for (const Case& c : cases)
    {
        ObjectLightBlock other = block();
        c.change(other);
        const uint8_t* a = reinterpret_cast<const uint8_t*>(&base);
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&other);
        EXPECT_EQ(ops->sameObjectLights(a, b, true), c.alikeWithSH) << c.name;
        EXPECT_EQ(ops->sameObjectLights(a, b, false), c.alikeWithoutSH) << c.name;
    }
    EXPECT_FALSE(ops->sameObjectLights(reinterpret_cast<const uint8_t*>(&base), nullptr, false));
}

TEST_F(LightingTest, TheRenderLoopsBasePassGetsTheSceneLights)
{
    ScreenRecord saved = GetScreenRecord();
    GetScreenRecord().screenWidth = 64;
    GetScreenRecord().screenHeight = 64;
    CreateScreenManager();
    TraceGfxDevice device;
    SetGfxDevice(&device);
    ShaderKeywordSet keywords;
    ShaderPropertySheet globals;
    SetLightingGlobalShaderState(&keywords, &globals);

    const char* const classes[] = {"Transform", "Camera", nullptr};
    GameObject* cameraObject = CreateGameObjectWithComponents("Camera", classes);
    made.push_back(cameraObject);
    TransformSetWorldPosition(*cameraObject->QueryComponent<Transform>(), Vector3f(0, 0, -10));
    Camera& camera = *cameraObject->QueryComponent<Camera>();
    Light* sun = MakeLight("sun", kLightDirectional, Vector3f(0, 5, 0), LookDown());
    sun->SetColor(ColorRGBA(1.0f, 0.5f, 0.25f, 1.0f));
    sun->SetCullingMask(~(1u << 3));

    const ForwardLightingOps* ops = GetForwardLightingOps();
    ASSERT_NE(ops, nullptr);
    CullingResults results;
    ops->beginCamera(camera, results);
    RenderNode node = {};
    node.worldMatrix = Matrix4x4f::identity;
    node.worldBounds = node.localBounds = AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    node.lightmapIndex = node.realtimeLightmapIndex = 0xFFFF;
    SphericalHarmonicsL2 sh;
    // Each object's light set is chosen as a loop prepares it, then set up for its base pass.
    dynamic_array<uint8_t> lightSets(kMemTempAlloc);
    lightSets.reserve(4096);
    auto lightSetOf = [&](const RenderNode& n, bool additive) {
        return lightSets.data() + ops->selectObjectLights(n, LightProbeSnapshot(), additive, false, false, lightSets);
    };
    EXPECT_TRUE(ops->setupBasePass(node, lightSetOf(node, true), globals, sh, true, false));

    const LightingBuiltins& names = GetLightingBuiltins();
    EXPECT_FLOAT_EQ(device.GetBuiltinVector(names.lightColor0).x, 1.0f);
    // No player settings: not a gamma project, so the colour stays linear.
    EXPECT_FLOAT_EQ(device.GetBuiltinVector(names.lightColor0).y, GammaToLinearSpace(0.5f));
    EXPECT_NEAR(device.GetBuiltinVector(names.worldSpaceLightPos0).y, 1.0f, 1e-6f);
    EXPECT_TRUE(keywords.IsEnabled(kKeywordDirectional));
    EXPECT_FALSE(keywords.IsEnabled(20)); // no vertex lights

    // Within a walk an object lit alike writes nothing; one the sun does not light, or the first of a new
    // walk, writes its lights.
    device.SetBuiltinVector(names.lightColor0, Vector4fPacked{7, 7, 7, 7});
    RenderNode elsewhere = node;
    elsewhere.worldMatrix.SetPosition(Vector3f(4, 0, 0));
    elsewhere.worldBounds = elsewhere.localBounds = AABB(Vector3f(4, 0, 0), Vector3f(2, 2, 2));
    EXPECT_FALSE(ops->setupBasePass(elsewhere, lightSetOf(elsewhere, true), globals, sh, false, false));
    EXPECT_FLOAT_EQ(device.GetBuiltinVector(names.lightColor0).x, 7.0f);
    RenderNode unlit = node;
    unlit.layer = 3;
    EXPECT_TRUE(ops->setupBasePass(unlit, lightSetOf(unlit, true), globals, sh, false, false));
    EXPECT_FLOAT_EQ(device.GetBuiltinVector(names.lightColor0).x, 0.0f);
    EXPECT_TRUE(ops->setupBasePass(node, lightSetOf(node, true), globals, sh, false, false));
    EXPECT_FLOAT_EQ(device.GetBuiltinVector(names.lightColor0).x, 1.0f);
    device.SetBuiltinVector(names.lightColor0, Vector4fPacked{7, 7, 7, 7});
    EXPECT_TRUE(ops->setupBasePass(node, lightSetOf(node, true), globals, sh, true, false));
    EXPECT_FLOAT_EQ(device.GetBuiltinVector(names.lightColor0).x, 1.0f);
    // An unlit pass in between sees no lights, and the object after it writes its lights again.
    ASSERT_NE(ops->setupNoLights, nullptr);
    device.SetBuiltinVector(names.lightColor[0], Vector4fPacked{7, 7, 7, 7});
    device.SetBuiltinVector(names.vertexLightParams, Vector4fPacked{7, 7, 7, 7});
    ops->setupNoLights();
    EXPECT_FALSE(keywords.IsEnabled(kKeywordDirectional));
    EXPECT_FLOAT_EQ(device.GetBuiltinVector(names.lightColor[0]).x, 0.0f);
    EXPECT_FLOAT_EQ(device.GetBuiltinVector(names.lightPosition[7]).z, 1.0f);
    EXPECT_FLOAT_EQ(device.GetBuiltinVector(names.vertexLightParams).x, 0.0f);
    EXPECT_TRUE(ops->setupBasePass(node, lightSetOf(node, true), globals, sh, false, false));
    EXPECT_TRUE(keywords.IsEnabled(kKeywordDirectional));
    // An object of the same camera that draws vertex-lit passes (its shader has no forward sub-shader) takes
    // the sun as a vertex light, though the object before it had the sun as its main light; the next base
    // pass gets it back.
    device.SetBuiltinVector(names.vertexLightParams, Vector4fPacked{7, 7, 7, 7});
    const uint8_t* vertexSet = lightSets.data() + ops->selectObjectLights(node, LightProbeSnapshot(), false, true, false, lightSets);
    EXPECT_TRUE(ops->setupBasePass(node, vertexSet, globals, sh, false, true));
    EXPECT_FLOAT_EQ(device.GetBuiltinVector(names.vertexLightParams).x, 1.0f);
    EXPECT_FLOAT_EQ(device.GetBuiltinVector(names.lightColor[0]).x, 1.0f);
    EXPECT_FALSE(keywords.IsEnabled(kKeywordDirectional));
    EXPECT_TRUE(ops->setupBasePass(node, lightSetOf(node, true), globals, sh, false, false));
    EXPECT_TRUE(keywords.IsEnabled(kKeywordDirectional));
    ops->endCamera(camera);

    // A vertex-lit camera's objects (the loop draws them vertex-lit) get the sun as a vertex light: the
    // vertex-light block, with no pixel light's keyword. One a replacement shader draws with a forward
    // sub-shader has the sun as its main light, as on a forward camera.
    CullingResults vertexLit;
    vertexLit.renderingPath = kRenderingPathVertexLit;
    ops->beginCamera(camera, vertexLit);
    device.SetBuiltinVector(names.vertexLightParams, Vector4fPacked{7, 7, 7, 7});
    const uint8_t* vertexLitSet = lightSets.data() + ops->selectObjectLights(node, LightProbeSnapshot(), false, true, false, lightSets);
    EXPECT_TRUE(ops->setupBasePass(node, vertexLitSet, globals, sh, true, true));
    EXPECT_FLOAT_EQ(device.GetBuiltinVector(names.vertexLightParams).x, 1.0f);
    EXPECT_FLOAT_EQ(device.GetBuiltinVector(names.lightColor[0]).x, 1.0f);
    EXPECT_NEAR(device.GetBuiltinVector(names.lightPosition[0]).w, 0.0f, 1e-6f);
    EXPECT_FALSE(keywords.IsEnabled(kKeywordDirectional));
    EXPECT_TRUE(ops->setupBasePass(node, lightSetOf(node, false), globals, sh, false, false));
    EXPECT_TRUE(keywords.IsEnabled(kKeywordDirectional));
    ops->endCamera(camera);

    SetLightingGlobalShaderState(nullptr, nullptr);
    SetGfxDevice(nullptr);
    DestroyScreenManager();
    GetScreenRecord() = saved;
}

// A lamp beside an object is one of its pixel lights when the object has additive passes: the additive
// setup writes its colour and position, narrows the scissor to it and selects the lamp's channel of the
// baked shadow mask (a base pass without a main light reads no mask). Without additive passes the lamp
// lights the object per vertex instead.
TEST_F(LightingTest, AnExtraPixelLightIsSetUpForItsAdditivePass)
{
    ScreenRecord saved = GetScreenRecord();
    GetScreenRecord().screenWidth = GetScreenRecord().screenHeight = 64;
    CreateScreenManager();
    TraceGfxDevice device;
    SetGfxDevice(&device);
    ShaderKeywordSet keywords;
    ShaderPropertySheet globals;
    SetLightingGlobalShaderState(&keywords, &globals);
    QualitySettings* quality = ObjectProduce<QualitySettings>();
    quality->Reset();
    quality->GetCurrentForWrite().pixelLightCount = 1;
    SetGameManager(kQualitySettingsSlot, quality);

    const char* const classes[] = {"Transform", "Camera", nullptr};
    GameObject* cameraObject = CreateGameObjectWithComponents("Camera", classes);
    made.push_back(cameraObject);
    TransformSetWorldPosition(*cameraObject->QueryComponent<Transform>(), Vector3f(0, 0, -10));
    Camera& camera = *cameraObject->QueryComponent<Camera>();
    Light* lamp = MakeLight("lamp", kLightPoint, Vector3f(1, 0, 0));
    lamp->SetRange(3.0f);
    lamp->SetColor(ColorRGBA(1.0f, 0.0f, 0.0f, 1.0f));
    // Mixed, baked into the shadow mask's third channel.
    lamp->GetWritableLightData().m_BakingOutput.occlusionMaskChannel = 2;
    lamp->GetWritableLightData().m_BakingOutput.lightmappingMask = 4 | 8;

    const ForwardLightingOps* ops = GetForwardLightingOps();
    ASSERT_NE(ops, nullptr);
    ASSERT_NE(ops->setupAddPass, nullptr);
    CullingResults results;
    ops->beginCamera(camera, results);
    RenderNode node = {};
    node.worldMatrix = Matrix4x4f::identity;
    node.worldBounds = node.localBounds = AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    node.lightmapIndex = node.realtimeLightmapIndex = 0xFFFF;
    SphericalHarmonicsL2 sh;
    // Each object's light set is chosen as a loop prepares it, then set up for its base pass.
    dynamic_array<uint8_t> lightSets(kMemTempAlloc);
    lightSets.reserve(4096);
    auto lightSetOf = [&](const RenderNode& n, bool additive) {
        return lightSets.data() + ops->selectObjectLights(n, LightProbeSnapshot(), additive, false, false, lightSets);
    };
    const LightingBuiltins& names = GetLightingBuiltins();
    constexpr int32_t kShadowMask = 15;
    keywords.Enable(kShadowMask);
    ops->setupBasePass(node, lightSetOf(node, true), globals, sh, true, false);
    ASSERT_EQ(ops->pixelLightCount(lightSets.data()), 1);
    EXPECT_FALSE(keywords.IsEnabled(20)) << "no vertex lights";
    EXPECT_FALSE(keywords.IsEnabled(kShadowMask)) << "no main light, no shadow mask";
    device.DisableScissor();
    EXPECT_TRUE(ops->setupAddPass(node, lightSets.data(), 0, globals, RectInt{0, 0, 64, 64}, true, 64));
    EXPECT_TRUE(device.IsScissorEnabled());
    EXPECT_GT(device.GetBuiltinVector(names.lightColor0).x, 0.5f);
    EXPECT_FLOAT_EQ(device.GetBuiltinVector(names.worldSpaceLightPos0).x, 1.0f);
    EXPECT_FLOAT_EQ(device.GetBuiltinVector(names.worldSpaceLightPos0).w, 1.0f);
    EXPECT_TRUE(keywords.IsEnabled(kKeywordPoint));
    EXPECT_TRUE(keywords.IsEnabled(kShadowMask));
    int32_t selector = -1;
    ASSERT_TRUE(FindBuiltinVector("orvix_OcclusionMaskSelector", &selector));
    const Vector4fPacked channel = device.GetBuiltinVector(selector);
    EXPECT_EQ(Vector4f(channel.x, channel.y, channel.z, channel.w), Vector4f(0, 0, 1, 0));
    // Within a camera rectangle the scissor moves by its origin, unless the camera draws into an eye's own
    // texture.
    const RectInt atOrigin = device.GetScissorRect();
    EXPECT_TRUE(ops->setupAddPass(node, lightSets.data(), 0, globals, RectInt{16, 8, 64, 64}, true, 80));
    const RectInt moved = device.GetScissorRect();
    EXPECT_EQ(std::vector<int32_t>({moved.x, moved.y, moved.width, moved.height}),
        std::vector<int32_t>({atOrigin.x + 16, atOrigin.y + 8, atOrigin.width, atOrigin.height}));
    EXPECT_TRUE(ops->setupAddPass(node, lightSets.data(), 0, globals, RectInt{16, 8, 64, 64}, false, 80));
    const RectInt kept = device.GetScissorRect();
    EXPECT_EQ(std::vector<int32_t>({kept.x, kept.y, kept.width, kept.height}), std::vector<int32_t>({atOrigin.x, atOrigin.y, atOrigin.width, atOrigin.height}));
    EXPECT_FALSE(ops->setupAddPass(node, lightSets.data(), 1, globals, RectInt{0, 0, 64, 64}, true, 64)) << "only one pixel light";

    const uint8_t* folded = lightSetOf(node, false);
    ops->setupBasePass(node, folded, globals, sh, true, false);
    EXPECT_EQ(ops->pixelLightCount(folded), 0);
    EXPECT_TRUE(keywords.IsEnabled(20)) << "the lamp as a vertex light";
    // An object whose sub-shader needs no lights of its own gets the lamp neither per pixel nor per vertex.
    const uint8_t* none = lightSets.data() + ops->selectObjectLights(node, LightProbeSnapshot(), true, false, true, lightSets);
    ops->setupBasePass(node, none, globals, sh, true, false);
    EXPECT_EQ(ops->pixelLightCount(none), 0);
    EXPECT_FALSE(keywords.IsEnabled(20)) << "no vertex lights either";
    ops->endCamera(camera);
    EXPECT_EQ(ops->pixelLightCount(lightSets.data()), 0) << "no lighting outside a camera";
    // Quality settings stored without levels allow no pixel lights; nothing is read past their end.
    quality->GetLevels().clear();
    ops->beginCamera(camera, results);
    EXPECT_EQ(ops->pixelLightCount(lightSetOf(node, true)), 0);
    ops->endCamera(camera);

    SetGameManager(kQualitySettingsSlot, nullptr);
    DestroyObjectAndFree(quality);
    SetLightingGlobalShaderState(nullptr, nullptr);
    SetGfxDevice(nullptr);
    DestroyScreenManager();
    GetScreenRecord() = saved;
}

// A spot light without a cookie of its own draws its additive pass with the scene's default spot cookie,
// not with whatever cookie the pass held from the light drawn before it.
TEST_F(LightingTest, AnAdditiveSpotLightWithoutACookieTakesTheScenesDefault)
{
    ScreenRecord saved = GetScreenRecord();
    GetScreenRecord().screenWidth = GetScreenRecord().screenHeight = 64;
    CreateScreenManager();
    TraceGfxDevice device;
    SetGfxDevice(&device);
    ShaderKeywordSet keywords;
    ShaderPropertySheet globals;
    SetLightingGlobalShaderState(&keywords, &globals);
    QualitySettings* quality = ObjectProduce<QualitySettings>();
    quality->Reset();
    quality->GetCurrentForWrite().pixelLightCount = 1;
    SetGameManager(kQualitySettingsSlot, quality);
    RenderSettings* settings = ObjectProduce<RenderSettings>();
    settings->Reset();
    SetGameManager(kRenderSettingsSlot, settings);
    Texture2D* cookie = ObjectProduce<Texture2D>();
    ASSERT_NE(static_cast<int32_t>(cookie->GetTextureID()), 0);
    settings->SetSpotCookie(cookie);

    const char* const classes[] = {"Transform", "Camera", nullptr};
    GameObject* cameraObject = CreateGameObjectWithComponents("Camera", classes);
    made.push_back(cameraObject);
    TransformSetWorldPosition(*cameraObject->QueryComponent<Transform>(), Vector3f(0, 0, -10));
    Camera& camera = *cameraObject->QueryComponent<Camera>();
    MakeLight("spot", kLightSpot, Vector3f(0, 0, -3))->SetRange(6.0f);

    const ForwardLightingOps* ops = GetForwardLightingOps();
    CullingResults results;
    ops->beginCamera(camera, results);
    RenderNode node = {};
    node.worldMatrix = Matrix4x4f::identity;
    node.worldBounds = node.localBounds = AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    node.lightmapIndex = node.realtimeLightmapIndex = 0xFFFF;
    SphericalHarmonicsL2 sh;
    dynamic_array<uint8_t> lightSets(kMemTempAlloc);
    lightSets.reserve(4096);
    const uint8_t* lightSet = lightSets.data() + ops->selectObjectLights(node, LightProbeSnapshot(), true, false, false, lightSets);
    ops->setupBasePass(node, lightSet, globals, sh, true, false);
    ASSERT_EQ(ops->pixelLightCount(lightSet), 1);
    // The cookie of an earlier light.
    globals.SetTextureId(GetLightCookiePropertyName(), 77, 2, 0);
    EXPECT_TRUE(ops->setupAddPass(node, lightSet, 0, globals, RectInt{0, 0, 64, 64}, true, 64));
    EXPECT_TRUE(keywords.IsEnabled(kKeywordSpot));
    const int32_t index = globals.Find(GetLightCookiePropertyName(), kShaderPropTexture);
    ASSERT_GE(index, 0);
    EXPECT_EQ(globals.GetTexture(index).textureID, static_cast<int32_t>(cookie->GetTextureID()));
    ops->endCamera(camera);

    SetGameManager(kRenderSettingsSlot, nullptr);
    DestroyObjectAndFree(settings);
    DestroyObjectAndFree(cookie);
    SetGameManager(kQualitySettingsSlot, nullptr);
    DestroyObjectAndFree(quality);
    SetLightingGlobalShaderState(nullptr, nullptr);
    SetGfxDevice(nullptr);
    DestroyScreenManager();
    GetScreenRecord() = saved;
}

// The deferred loops see the camera's active lights (main light first and flagged) with their colour,
// matrices and masks, and each light's setup turns on its type keyword; reflections come from the probes'
// manager: no default texture here, and its cube probes with their boxes.
TEST_F(LightingTest, TheDeferredLoopsGetTheCamerasLightsAndProbes)
{
    ScreenRecord saved = GetScreenRecord();
    GetScreenRecord().screenWidth = 64;
    GetScreenRecord().screenHeight = 64;
    CreateScreenManager();
    TraceGfxDevice device;
    SetGfxDevice(&device);
    ShaderKeywordSet keywords;
    ShaderPropertySheet globals;
    SetLightingGlobalShaderState(&keywords, &globals);
    const char* const classes[] = {"Transform", "Camera", nullptr};
    GameObject* cameraObject = CreateGameObjectWithComponents("Camera", classes);
    made.push_back(cameraObject);
    TransformSetWorldPosition(*cameraObject->QueryComponent<Transform>(), Vector3f(0, 0, -10));
    Camera& camera = *cameraObject->QueryComponent<Camera>();
    Light* lamp = MakeLight("lamp", kLightPoint, Vector3f(0, 0, 0));
    lamp->SetRange(4.0f);
    Light* sun = MakeLight("sun", kLightDirectional, Vector3f(0, 5, 0), LookDown());
    sun->SetColor(ColorRGBA(1.0f, 0.5f, 0.25f, 1.0f));

    const DeferredLightingOps* deferred = GetDeferredLightingOps();
    const DeferredReflectionOps* reflections = GetDeferredReflectionOps();
    ASSERT_NE(deferred, nullptr);
    ASSERT_NE(reflections, nullptr);
    CullingResults results;
    GetForwardLightingOps()->beginCamera(camera, results);
    const DeferredLight* lights = nullptr;
    bool hasMain = false;
    ASSERT_EQ(deferred->getVisibleLights(results, &lights, &hasMain), 2);
    // The list is the frame's temporary memory, given back when the camera is done.
    BaseAllocator* temporary = GetAllocatorForLabel(kMemTempAlloc);
    ASSERT_NE(temporary, nullptr);
    EXPECT_TRUE(hasMain);
    EXPECT_EQ(lights[0].type, kLightDirectional);
    EXPECT_FLOAT_EQ(lights[0].color.y, sun->GetLightData().m_LinearColor.g);
    EXPECT_EQ(lights[0].localToWorld.GetPosition(), sun->GetLightData().m_LightToWorld.GetPosition());
    EXPECT_EQ(lights[1].type, kLightPoint);
    EXPECT_FLOAT_EQ(lights[1].range, 4.0f);
    EXPECT_EQ(lights[1].cullingMask, ~0u);
    deferred->setupLight(lights[0], keywords);
    EXPECT_TRUE(keywords.IsEnabled(kKeywordDirectional));
    deferred->setupLight(lights[1], keywords);
    EXPECT_TRUE(keywords.IsEnabled(3)); // POINT

    Vector4f hdr;
    EXPECT_EQ(reflections->getDefaultReflection(&hdr), nullptr);
    ReflectionProbe probe;
    probe.position = Vector3f(1, 2, 3);
    probe.localToWorld.SetPosition(probe.position);
    probe.boxSize = Vector3f(4, 4, 4);
    probe.importance = 3;
    ReflectionProbeManager& manager = *GetReflectionProbeManager();
    manager.AddProbe(&probe);
    manager.RebuildProbeData();
    const DeferredReflectionProbe* probes = nullptr;
    ASSERT_EQ(reflections->getActiveProbes(&probes), 1);
    EXPECT_EQ(probes[0].box.m_Center, Vector3f(1, 2, 3));
    EXPECT_EQ(probes[0].box.m_Extent, Vector3f(2, 2, 2));
    EXPECT_EQ(probes[0].importance, 3);
    EXPECT_EQ(probes[0].position, Vector3f(1, 2, 3));
    // Cameras mark the same probes, in the same order, for the deferred reflections they draw.
    ASSERT_NE(GetReflectionProbeSetFunction(), nullptr);
    dynamic_array<ReflectionProbeCullRecord> records(kMemTempAlloc);
    GetReflectionProbeSetFunction()(records);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].box.m_Center, Vector3f(1, 2, 3));
    EXPECT_EQ(records[0].matrix.GetPosition(), Vector3f(1, 2, 3));
    EXPECT_EQ(records[0].sceneMask, probe.sceneCullingMask);
    manager.RemoveProbe(&probe);
    manager.RebuildProbeData();

    const int32_t temporaryBlocks = temporary->GetNumberOfAllocations();
    GetForwardLightingOps()->endCamera(camera);
    // The list and the active-light index of each of its lights.
    EXPECT_EQ(temporary->GetNumberOfAllocations(), temporaryBlocks - 2);
    SetLightingGlobalShaderState(nullptr, nullptr);
    SetGfxDevice(nullptr);
    DestroyScreenManager();
    GetScreenRecord() = saved;
}

// Each forward list takes the scene's ambient as it is when the list draws: what a script changes after the
// camera began (between its opaque and transparent lists) reaches the next list.
TEST_F(LightingTest, EachForwardListTakesTheAmbientAsItIsThen)
{
    ScreenRecord saved = GetScreenRecord();
    GetScreenRecord().screenWidth = 64;
    GetScreenRecord().screenHeight = 64;
    CreateScreenManager();
    TraceGfxDevice device;
    SetGfxDevice(&device);
    RenderSettings* settings = ObjectProduce<RenderSettings>();
    settings->Reset();
    SetGameManager(kRenderSettingsSlot, settings);
    const char* const classes[] = {"Transform", "Camera", nullptr};
    GameObject* cameraObject = CreateGameObjectWithComponents("Camera", classes);
    made.push_back(cameraObject);
    Camera& camera = *cameraObject->QueryComponent<Camera>();
    const ColorRGBA black(0, 0, 0, 1);
    settings->SetAmbient(kAmbientFlat, ColorRGBA(0.5f, 0.25f, 1.0f, 1.0f), black, black);

    const ForwardLightingOps& ops = *GetForwardLightingOps();
    ASSERT_NE(ops.beginForwardList, nullptr);
    const LightingBuiltins& b = GetLightingBuiltins();
    CullingResults results;
    ops.beginCamera(camera, results);
    EXPECT_FLOAT_EQ(device.GetBuiltinVector(b.ambientSky).y, 0.25f);
    settings->SetAmbient(kAmbientFlat, ColorRGBA(0.5f, 0.75f, 1.0f, 1.0f), black, ColorRGBA(0.125f, 0, 0, 1));
    ops.beginForwardList();
    EXPECT_FLOAT_EQ(device.GetBuiltinVector(b.ambientSky).y, 0.75f);
    EXPECT_FLOAT_EQ(device.GetBuiltinVector(b.ambient).y, 0.375f);
    EXPECT_FLOAT_EQ(device.GetBuiltinVector(b.ambientGround).x, 0.125f);
    ops.endCamera(camera);

    SetGameManager(kRenderSettingsSlot, nullptr);
    DestroyObjectAndFree(settings);
    SetGfxDevice(nullptr);
    DestroyScreenManager();
    GetScreenRecord() = saved;
}

// A deferred light without a cookie of its own takes the scene's default spot cookie, whatever its type.
TEST_F(LightingTest, ADeferredLightWithoutACookieTakesTheScenesDefault)
{
    ScreenRecord saved = GetScreenRecord();
    GetScreenRecord().screenWidth = 64;
    GetScreenRecord().screenHeight = 64;
    CreateScreenManager();
    TraceGfxDevice device;
    SetGfxDevice(&device);
    RenderSettings* settings = ObjectProduce<RenderSettings>();
    settings->Reset();
    SetGameManager(kRenderSettingsSlot, settings);
    Texture2D* cookie = ObjectProduce<Texture2D>();
    settings->SetSpotCookie(cookie);
    const char* const classes[] = {"Transform", "Camera", nullptr};
    GameObject* cameraObject = CreateGameObjectWithComponents("Camera", classes);
    made.push_back(cameraObject);
    TransformSetWorldPosition(*cameraObject->QueryComponent<Transform>(), Vector3f(0, 0, -10));
    Camera& camera = *cameraObject->QueryComponent<Camera>();
    MakeLight("spot", kLightSpot, Vector3f(0, 0, 0))->SetRange(4.0f);
    MakeLight("point", kLightPoint, Vector3f(0, 1, 0))->SetRange(4.0f);

    CullingResults results;
    GetForwardLightingOps()->beginCamera(camera, results);
    const DeferredLight* lights = nullptr;
    bool hasMain = false;
    ASSERT_EQ(GetDeferredLightingOps()->getVisibleLights(results, &lights, &hasMain), 2);
    for (int32_t i = 0; i < 2; ++i)
        EXPECT_EQ(lights[i].cookie, cookie) << "type " << lights[i].type;
    GetForwardLightingOps()->endCamera(camera);

    SetGameManager(kRenderSettingsSlot, nullptr);
    DestroyObjectAndFree(settings);
    DestroyObjectAndFree(cookie);
    SetGfxDevice(nullptr);
    DestroyScreenManager();
    GetScreenRecord() = saved;
}
