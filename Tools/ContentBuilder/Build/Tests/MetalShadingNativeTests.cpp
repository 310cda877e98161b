// The natives of the content's shaders drawn through the Metal stand-in: each variant's layout made from
// its GLSL file as the build makes it, a quad drawn into a float target, and pixels held against what the
// GLSL gives there.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "Host/Metal/Metal.h"
#include "Host/Metal/MetalShadingNatives.h"
#include "Tools/ContentBuilder/Build/MetalProgramContent.h"
#include "Tools/ContentBuilder/Build/ShaderContent.h"

// Named: the tests build as one file.
namespace metal_shading_native_tests
{
using namespace host;
struct Colour
{
    float r, g, b, a;
};

// A quad over the whole target; world, view and projection are identities unless set, so clip space is
// world space and a pixel's world position is its centre in clip coordinates (y up) at z.
class NativeDraw
{
public:
    static constexpr uint32_t kSize = 4;

    NativeDraw(const char* stem, const std::vector<std::string>& keywords) : m_Stem(stem)
    {
        MTLDeviceConfig config;
        config.stepMode = true;
        m_Device = Strong<MTLDevice>::Adopt(new MTLDevice(config));
        MTLRegisterShadingNatives();
        std::ifstream file(GetContentFolder() + "/Shaders/" + stem + ".glsl");
        std::stringstream glsl;
        glsl << file.rdbuf();
        m_Made = MakeMetalProgramLayout(std::string(stem) + ".glsl", glsl.str(), keywords, stem, m_Layout);
        m_Parsed = MTLParseShadingLayout(m_Layout.text);
        for (const MetalProgramBuffer& b : m_Layout.buffers)
            m_Constants.emplace_back(std::max(b.size, 16), 0);
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        for (const char* m : {"orvix_ObjectToWorld", "orvix_WorldToObject", "orvix_MatrixVP", "orvix_MatrixV"})
            if (m_Parsed.members.count(m))
                Set(m, identity, 16);
    }
    bool Made() const { return m_Made; }

    void Set(const char* name, const float* values, size_t count)
    {
        auto it = m_Parsed.members.find(name);
        ASSERT_NE(it, m_Parsed.members.end()) << name;
        std::vector<uint8_t>& bytes = m_Constants.at(it->second.buffer);
        ASSERT_LE(it->second.offset + count * 4, bytes.size()) << name;
        memcpy(bytes.data() + it->second.offset, values, count * 4);
    }
    void Set(const char* name, std::initializer_list<float> values) { Set(name, values.begin(), values.size()); }
    // Column-major, as the device takes matrices.
    void SetTranslation(const char* name, float x, float y, float z, float scale = 1.0f)
    {
        const float m[16] = {scale, 0, 0, 0, 0, scale, 0, 0, 0, 0, scale, 0, x * scale, y * scale, z * scale, 1};
        Set(name, m, 16);
    }
    // Texels in rows from the top.
    void SetTexture(const char* name, uint32_t format, uint32_t width, uint32_t height, const std::vector<float>& texels)
    {
        auto it = m_Parsed.textures.find(name);
        ASSERT_NE(it, m_Parsed.textures.end()) << name;
        MTLTextureDescriptor d = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(format, width, height, false);
        d.usage = MTLTextureUsageShaderRead;
        Strong<MTLTexture> t = m_Device->newTextureWithDescriptor(d);
        const uint32_t channels = format == MTLPixelFormatDepth32Float ? 1 : 4;
        ASSERT_EQ(texels.size(), width * height * channels);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
            {
                float rgba[4] = {0, 0, 0, 1};
                memcpy(rgba, &texels[(y * width + x) * channels], channels * 4);
                t->WriteTexel(0, 0, 0, x, y, 0, rgba);
            }
        m_Textures[it->second] = t;
    }

    // A cube of one texel a face (+X, -X, +Y, -Y, +Z, -Z).
    void SetCube(const char* name, const std::vector<Colour>& faces)
    {
        auto it = m_Parsed.textures.find(name);
        ASSERT_NE(it, m_Parsed.textures.end()) << name;
        ASSERT_EQ(faces.size(), 6u);
        MTLTextureDescriptor d = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA32Float, 1, 1, false);
        d.textureType = MTLTextureTypeCube;
        d.usage = MTLTextureUsageShaderRead;
        Strong<MTLTexture> t = m_Device->newTextureWithDescriptor(d);
        for (uint32_t face = 0; face < 6; ++face)
            t->WriteTexel(0, face, 0, 0, 0, 0, &faces[face].r);
        m_Textures[it->second] = t;
    }

    // Further colour targets, and a depth target cleared to a value that every depth passes, written.
    void SetTargets(uint32_t colours, bool depth)
    {
        m_ColourCount = colours;
        m_HasDepth = depth;
    }
    // Draws the quad at depth z with the normal (also the second texture coordinates) and texture coordinates 0..1 (v down), and answers the pixel.
    Colour Draw(uint32_t x, uint32_t y, float z = 0.5f, const float normal[3] = nullptr, uint32_t target = 0)
    {
        if (!m_Drawn)
            Render(z, normal);
        float rgba[4];
        m_Targets.at(target)->ReadTexel(0, 0, 0, x, y, 0, rgba);
        return {rgba[0], rgba[1], rgba[2], rgba[3]};
    }
    float Depth(uint32_t x, uint32_t y) const
    {
        float texel[4];
        m_Depth->ReadTexel(0, 0, 0, x, y, 0, texel);
        return texel[0];
    }
    // The world position at a pixel's centre.
    static float WorldX(uint32_t x) { return (x + 0.5f) * 2.0f / kSize - 1.0f; }
    static float WorldY(uint32_t y) { return 1.0f - (y + 0.5f) * 2.0f / kSize; }
    std::vector<std::string> Violations() const { return m_Device->Violations(); }

private:
    void Render(float z, const float normal[3])
    {
        m_Drawn = true;
        Strong<MTLLibrary> library = m_Device->newLibraryWithSource(m_Layout.text, MTLCompileOptions(), nullptr);
        ASSERT_TRUE(library);
        MTLRenderPipelineDescriptor pd;
        pd.vertexFunction = library->newFunctionWithName(std::string(m_Stem) + "_vert");
        pd.fragmentFunction = library->newFunctionWithName(std::string(m_Stem) + "_frag");
        ASSERT_TRUE(pd.vertexFunction && pd.vertexFunction->nativeVertex()) << m_Stem;
        ASSERT_TRUE(pd.fragmentFunction && (pd.fragmentFunction->nativeFragment() || pd.fragmentFunction->nativeFragmentTargets())) << m_Stem;
        for (uint32_t i = 0; i < m_ColourCount; ++i)
            pd.colorAttachments[i].pixelFormat = MTLPixelFormatRGBA32Float;
        if (m_HasDepth)
            pd.depthAttachmentPixelFormat = MTLPixelFormatDepth32Float;
        pd.hasVertexDescriptor = true;
        const uint32_t vb = 30, stride = 32;
        pd.vertexDescriptor.attributes[0] = {MTLVertexFormatFloat3, 0, vb};
        pd.vertexDescriptor.attributes[1] = {MTLVertexFormatFloat3, 12, vb};
        pd.vertexDescriptor.attributes[3] = {MTLVertexFormatFloat2, 24, vb};
        pd.vertexDescriptor.attributes[4] = {MTLVertexFormatFloat3, 12, vb}; // rays ride with the normals
        pd.vertexDescriptor.layouts[vb].stride = stride;
        Strong<MTLRenderPipelineState> pipeline = m_Device->newRenderPipelineStateWithDescriptor(pd, nullptr);
        ASSERT_TRUE(pipeline);
        const float n[3] = {normal ? normal[0] : 0.0f, normal ? normal[1] : 1.0f, normal ? normal[2] : 0.0f};
        std::vector<float> quad;
        // Corners (x, y, u, v): two triangles.
        const float corners[6][4] = {{-1, 1, 0, 0}, {-1, -1, 0, 1}, {1, 1, 1, 0}, {1, 1, 1, 0}, {-1, -1, 0, 1}, {1, -1, 1, 1}};
        for (const auto& c : corners)
            quad.insert(quad.end(), {c[0], c[1], z, n[0], n[1], n[2], c[2], c[3]});
        Strong<MTLBuffer> vertices = m_Device->newBufferWithBytes(quad.data(), quad.size() * 4, 0);
        auto target = [&](uint32_t format) {
            MTLTextureDescriptor d = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(format, kSize, kSize, false);
            d.usage = MTLTextureUsageRenderTarget | MTLTextureUsageShaderRead;
            return m_Device->newTextureWithDescriptor(d);
        };
        Strong<MTLCommandBuffer> buffer = m_Device->newCommandQueue()->commandBuffer();
        MTLRenderPassDescriptor pass;
        for (uint32_t i = 0; i < m_ColourCount; ++i)
        {
            m_Targets.push_back(target(MTLPixelFormatRGBA32Float));
            pass.colorAttachments[i].texture = m_Targets.back();
            pass.colorAttachments[i].loadAction = MTLLoadActionClear;
            pass.colorAttachments[i].storeAction = MTLStoreActionStore;
            pass.colorAttachments[i].clearColor = {-1.0, -1.0, -1.0, -1.0};
        }
        if (m_HasDepth)
        {
            m_Depth = target(MTLPixelFormatDepth32Float);
            pass.depthAttachment.texture = m_Depth;
            pass.depthAttachment.loadAction = MTLLoadActionClear;
            pass.depthAttachment.storeAction = MTLStoreActionStore;
            pass.depthAttachment.clearDepth = -1.0;
        }
        Strong<MTLRenderCommandEncoder> encoder = buffer->renderCommandEncoderWithDescriptor(pass);
        encoder->setRenderPipelineState(pipeline.get());
        MTLDepthStencilDescriptor dd;
        dd.depthCompareFunction = MTLCompareFunctionGreaterEqual;
        dd.depthWriteEnabled = true;
        Strong<MTLDepthStencilState> depthState = m_Device->newDepthStencilStateWithDescriptor(dd);
        if (m_HasDepth)
            encoder->setDepthStencilState(depthState.get());
        encoder->setVertexBuffer(vertices.get(), 0, vb);
        std::vector<Strong<MTLBuffer>> constants;
        for (size_t i = 0; i < m_Constants.size(); ++i)
        {
            constants.push_back(m_Device->newBufferWithBytes(m_Constants[i].data(), m_Constants[i].size(), 0));
            encoder->setVertexBuffer(constants.back().get(), 0, static_cast<uint32_t>(i));
            encoder->setFragmentBuffer(constants.back().get(), 0, static_cast<uint32_t>(i));
        }
        for (auto& t : m_Textures)
            encoder->setFragmentTexture(t.second.get(), t.first);
        encoder->drawPrimitives(MTLPrimitiveTypeTriangle, 0, 6);
        encoder->endEncoding();
        buffer->commit();
        m_Device->CompleteAll();
    }

    const char* m_Stem;
    Strong<MTLDevice> m_Device;
    MetalProgramLayout m_Layout;
    MTLShadingLayout m_Parsed;
    bool m_Made = false, m_Drawn = false;
    std::vector<std::vector<uint8_t>> m_Constants;
    std::map<uint32_t, Strong<MTLTexture>> m_Textures;
    uint32_t m_ColourCount = 1;
    bool m_HasDepth = false;
    std::vector<Strong<MTLTexture>> m_Targets;
    Strong<MTLTexture> m_Depth;
};

void ExpectColour(const Colour& got, const Colour& expected, const std::string& what)
{
    EXPECT_NEAR(got.r, expected.r, 1e-4f) << what;
    EXPECT_NEAR(got.g, expected.g, 1e-4f) << what;
    EXPECT_NEAR(got.b, expected.b, 1e-4f) << what;
    EXPECT_NEAR(got.a, expected.a, 1e-4f) << what;
}

// The additive light: the up-facing albedo (_ColorA) times the light colour, the cosine and the
// attenuation of each kind of light; nothing out of range, behind or outside a spot's cone, in shadow only
// the shadow strength, and fog fading the light away.
TEST(MetalShadingNativeTest, TheAddedLightFollowsItsKindRangeConeShadowAndFog)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> keywords;
        uint32_t x, y;
        std::function<float(float wx, float wy)> expected; // the share of albedo * light colour
    };
    const float z = 0.5f;
    // A point light half a unit above the quad at (0, 0, 1), range 1 (the world-to-light matrix divides by it).
    auto point = [z](float wx, float wy) {
        const float lz = 1.0f - z, length = std::sqrt(wx * wx + wy * wy + lz * lz);
        const float d = std::clamp(1.0f - length * length, 0.0f, 1.0f);
        return std::max(-wy / length, 0.0f) * d * d;
    };
    const Case cases[] = {
        {"directional", {"DIRECTIONAL"}, 1, 2, [](float, float) { return 0.6f; }},
        {"point near", {"POINT"}, 1, 3, point},
        {"point far", {"POINT"}, 0, 3, point},
        {"spot inside", {"SPOT"}, 1, 2, [](float, float) { return -1.0f; }},
        {"spot outside", {"SPOT"}, 3, 3, [](float, float) { return 0.0f; }},
        {"directional shadowed", {"DIRECTIONAL", "SHADOWS_DEPTH"}, 0, 0, [](float, float) { return 0.6f * 0.25f; }},
        {"directional unshadowed", {"DIRECTIONAL", "SHADOWS_DEPTH"}, 3, 0, [](float, float) { return 0.6f; }},
        {"directional fogged", {"DIRECTIONAL", "FOG_LINEAR"}, 1, 2, [](float, float) { return 0.6f * 0.3f; }},
    };
    for (const Case& c : cases)
    {
        NativeDraw draw("TowerAdd", c.keywords);
        ASSERT_TRUE(draw.Made()) << c.name;
        draw.Set("_ColorA", {0.5f, 1.0f, 0.25f, 1.0f});
        draw.Set("_ColorB", {0, 0, 0, 1});
        draw.Set("_LightColor0", {1.0f, 0.5f, 2.0f, 1.0f});
        const bool directional = c.keywords[0] == "DIRECTIONAL";
        if (directional)
            draw.Set("_WorldSpaceLightPos0", {0.0f, 0.6f, 0.8f, 0.0f});
        else
            draw.Set("_WorldSpaceLightPos0", {0.0f, 0.0f, 1.0f, 1.0f});
        if (c.keywords[0] == "POINT")
            draw.SetTranslation("orvix_WorldToLight", 0, 0, -1);
        if (c.keywords[0] == "SPOT")
        {
            // Looking down -z from (0, 0, 1), the distance along its axis in w and the sides a quarter.
            const float m[16] = {0.25f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 0, -1, 0, 0, 0, 1};
            draw.Set("orvix_WorldToLight", m, 16);
        }
        if (c.keywords.size() > 1 && c.keywords[1] == "SHADOWS_DEPTH")
        {
            // Strength 0.25, no fade; the shadow map's left half holds a caster nearer than the quad.
            draw.Set("_LightShadowData", {0.25f, 0, 0, 0});
            // The matrix gives reversed depth, as the map keeps it: the caster's 0.9 is nearer than the
            // receiver's 1 - 0.5; 0.1 is farther.
            const float toShadow[16] = {0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, -1, 0, 0.5f, 0.5f, 1, 1};
            draw.Set("orvix_WorldToShadow0", toShadow, 16);
            draw.SetTexture("_ShadowMapTexture", MTLPixelFormatDepth32Float, 2, 1, {0.9f, 0.1f});
        }
        if (c.keywords.size() > 1 && c.keywords[1] == "FOG_LINEAR")
            draw.Set("orvix_FogParams", {0, 0, 0, 0.3f}); // the fog factor is 0.3 at every depth
        const Colour got = draw.Draw(c.x, c.y, z);
        float share = c.expected(NativeDraw::WorldX(c.x), NativeDraw::WorldY(c.y));
        if (share < 0.0f)
        {
            // Inside the cone at (wx, wy): the falloff 1 - |lp.xyz|^2 squared and the cone 1 - 2 |lp.xy / lp.w|.
            const float wx = NativeDraw::WorldX(c.x), wy = NativeDraw::WorldY(c.y), w = 1.0f - z;
            const float side = 0.25f * std::sqrt(wx * wx + wy * wy);
            const float d = std::clamp(1.0f - side * side, 0.0f, 1.0f);
            const float cone = std::clamp(1.0f - 2.0f * side / w, 0.0f, 1.0f);
            const float length = std::sqrt(wx * wx + wy * wy + w * w);
            share = std::max(-wy / length, 0.0f) * d * d * cone;
            EXPECT_GT(share, 0.0f) << c.name << ": the fixture must put the pixel inside the cone";
        }
        ExpectColour(got, {0.5f * share, 0.5f * share, 0.5f * share, 0.0f}, c.name);
        EXPECT_TRUE(draw.Violations().empty()) << c.name;
    }
}
// The blits read the source at each pixel's own texel: depth to red (alpha 1) and into the target's
// depth, colour as it is with the depth texture's texel as its depth; the stencil pass's colour is nothing.
TEST(MetalShadingNativeTest, BlitsCopyTheirTexelsAndTheStencilPassGivesNoColour)
{
    std::vector<float> texels, depths;
    for (uint32_t i = 0; i < NativeDraw::kSize * NativeDraw::kSize; ++i)
    {
        texels.insert(texels.end(), {i / 16.0f, 0.5f, 1.0f - i / 16.0f, 0.25f});
        depths.push_back(0.75f - i / 32.0f);
    }
    for (const char* stem : {"BlitCopyDepth", "BlitCopyWithDepth"})
    {
        NativeDraw draw(stem, {});
        ASSERT_TRUE(draw.Made()) << stem;
        draw.SetTargets(1, true);
        draw.Set("_MainTex_ST", {1, 1, 0, 0});
        draw.SetTexture("_MainTex", MTLPixelFormatRGBA32Float, NativeDraw::kSize, NativeDraw::kSize, texels);
        const bool depth = std::string(stem) == "BlitCopyDepth";
        if (!depth)
            draw.SetTexture("_DepthTex", MTLPixelFormatDepth32Float, NativeDraw::kSize, NativeDraw::kSize, depths);
        for (const auto& [x, y] : {std::pair<uint32_t, uint32_t>{0, 0}, {3, 1}, {2, 3}})
        {
            const float i = (y * NativeDraw::kSize + x) / 16.0f;
            // The quad's own depth (0.5) is not what lands: the function's is.
            ExpectColour(draw.Draw(x, y), depth ? Colour{i, 0, 0, 1} : Colour{i, 0.5f, 1.0f - i, 0.25f}, stem);
            EXPECT_FLOAT_EQ(draw.Depth(x, y), depth ? i : 0.75f - i / 2.0f) << stem << " " << x << "," << y;
        }
        EXPECT_TRUE(draw.Violations().empty()) << stem;
    }
    NativeDraw stencil("StencilWrite", {});
    ASSERT_TRUE(stencil.Made());
    ExpectColour(stencil.Draw(1, 1), {0, 0, 0, 0}, "StencilWrite");
}

// View-space normals folded into red and green, the depth over the far plane split over blue and alpha.
TEST(MetalShadingNativeTest, DepthNormalsFoldTheViewNormalAndSplitTheDepth)
{
    struct Case
    {
        float normal[3];
        float viewZ, inverseFar;
        Colour expected;
    };
    const float kScale = 1.7777f;
    const Case cases[] = {
        {{0, 0, 1}, -1.0f, 0.5f, {0.5f, 0.5f, 0.5f - 0.5f / 255.0f, 0.5f}},
        {{0.6f, 0, 0.8f}, -1.0f, 0.25f, {0.6f / 1.8f / kScale * 0.5f + 0.5f, 0.5f, 0.25f - 0.75f / 255.0f, 0.75f}},
        // Past the far plane the depth stays below one.
        {{0, 0, 1}, -1.0f, 2.0f, {0.5f, 0.5f, 0.999f - std::fmod(0.999f * 255.0f, 1.0f) / 255.0f, std::fmod(0.999f * 255.0f, 1.0f)}},
    };
    for (const Case& c : cases)
    {
        NativeDraw draw("DepthNormals", {});
        ASSERT_TRUE(draw.Made());
        draw.SetTranslation("orvix_MatrixV", 0, 0, c.viewZ - 0.5f);
        draw.Set("_ProjectionParams", {1, 0.3f, 1.0f / c.inverseFar, c.inverseFar});
        const Colour got = draw.Draw(2, 1, 0.5f, c.normal);
        EXPECT_NEAR(got.r, c.expected.r, 1e-4f);
        EXPECT_NEAR(got.g, c.expected.g, 1e-4f);
        EXPECT_NEAR(got.b, c.expected.b, 1e-3f);
        EXPECT_NEAR(got.a, c.expected.a, 1e-3f);
    }
}

// Half the clip-space move since last frame: from the object's own last matrix, or from the depth along the
// camera's ray for what only the camera moved; none at all where the object asks for none.
TEST(MetalShadingNativeTest, MotionVectorsGiveHalfTheClipSpaceMove)
{
    for (const float still : {0.0f, 1.0f})
    {
        NativeDraw draw("MotionVectorsObject", {});
        ASSERT_TRUE(draw.Made());
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        draw.Set("_NonJitteredVP", identity, 16);
        draw.Set("_PreviousVP", identity, 16);
        draw.SetTranslation("_PreviousM", 0.2f, -0.1f, 0.0f);
        draw.Set("_ForceNoMotion", {still});
        ExpectColour(draw.Draw(1, 2), still > 0.5f ? Colour{0, 0, 0, 1} : Colour{-0.1f, 0.05f, 0, 1}, "object");
    }
    NativeDraw camera("MotionVectorsCamera", {});
    ASSERT_TRUE(camera.Made());
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    camera.Set("orvix_CameraToWorld", identity, 16);
    camera.Set("_NonJitteredVP", identity, 16);
    camera.SetTranslation("_PreviousVP", 0.1f, 0.0f, 0.0f);
    camera.Set("_ScreenParams", {4, 4, 1.25f, 1.25f});
    // Raw depth 0.5 everywhere gives eye depth 1 / (0 * 0.5 + 0.5) = 2 along a ray of unit z.
    camera.Set("_ZBufferParams", {0, 0, 0, 0.5f});
    camera.SetTexture("_CameraDepthTexture", MTLPixelFormatRGBA32Float, 1, 1, {0.5f, 0, 0, 1});
    const float ray[3] = {0.1f, 0.2f, 1.0f};
    // The point (0.2, 0.4, 2) sat 0.1 further right last frame.
    ExpectColour(camera.Draw(0, 0, 0.5f, ray), {-0.05f, 0, 0, 1}, "camera");
}

// The video planes: studio-range luma and chroma to colour, packed colour flipped upright, the split alpha
// in the right half, chroma pairs of a semi-planar frame, and the composite's alpha scale.
TEST(MetalShadingNativeTest, VideoDecodersTurnPlanesIntoColour)
{
    // y 0.5, cb 0.5, cr 0.75.
    const float l = 1.164f * (0.5f - 0.0625f);
    const Colour grey{l + 1.596f * 0.25f, l - 0.813f * 0.25f, l, 1.0f};
    auto alphaOnly = [](std::initializer_list<float> alphas) {
        std::vector<float> t;
        for (float a : alphas)
            t.insert(t.end(), {0, 0, 0, a});
        return t;
    };
    struct Case
    {
        const char* stem;
        std::function<void(NativeDraw&)> setup;
        uint32_t x, y;
        Colour expected;
    };
    const Case cases[] = {
        {"VideoDecodeYCbCr", [&](NativeDraw& d) {
             d.SetTexture("_MainTex", MTLPixelFormatRGBA32Float, 1, 1, alphaOnly({0.5f}));
             d.SetTexture("_SecondTex", MTLPixelFormatRGBA32Float, 1, 1, alphaOnly({0.5f}));
             d.SetTexture("_ThirdTex", MTLPixelFormatRGBA32Float, 1, 1, alphaOnly({0.75f}));
         }, 1, 1, grey},
        // Luma on the left, alpha on the right: studio range, or as stored.
        {"VideoDecodeYCbCrA", [&](NativeDraw& d) {
             d.SetTexture("_MainTex", MTLPixelFormatRGBA32Float, 2, 1, alphaOnly({0.5f, 0.5f}));
             d.SetTexture("_SecondTex", MTLPixelFormatRGBA32Float, 1, 1, alphaOnly({0.5f}));
             d.SetTexture("_ThirdTex", MTLPixelFormatRGBA32Float, 1, 1, alphaOnly({0.75f}));
         }, 2, 0, {grey.r, grey.g, grey.b, l}},
        {"VideoDecodeYCbCrAFull", [&](NativeDraw& d) {
             d.SetTexture("_MainTex", MTLPixelFormatRGBA32Float, 2, 1, alphaOnly({0.5f, 0.5f}));
             d.SetTexture("_SecondTex", MTLPixelFormatRGBA32Float, 1, 1, alphaOnly({0.5f}));
             d.SetTexture("_ThirdTex", MTLPixelFormatRGBA32Float, 1, 1, alphaOnly({0.75f}));
         }, 2, 0, {grey.r, grey.g, grey.b, 0.5f}},
        // The frame's rows run bottom up: the top pixel shows its last row.
        {"VideoDecodeFlipRGBA", [](NativeDraw& d) { d.SetTexture("_MainTex", MTLPixelFormatRGBA32Float, 1, 2, {1, 0, 0, 1, 0, 1, 0, 0.5f}); }, 0, 0,
            {0, 1, 0, 0.5f}},
        {"VideoDecodeFlipRGBASplit", [](NativeDraw& d) {
             d.SetTexture("_MainTex", MTLPixelFormatRGBA32Float, 2, 1, {0.25f, 0.5f, 0.75f, 1, 0, 0.4f, 0, 1});
         }, 3, 3, {0.25f, 0.5f, 0.75f, 0.4f}},
        {"VideoDecodeFlipSemiPlanar", [&](NativeDraw& d) {
             d.SetTexture("_MainTex", MTLPixelFormatRGBA32Float, 1, 1, alphaOnly({0.5f}));
             d.SetTexture("_SecondTex", MTLPixelFormatRGBA32Float, 2, 1, alphaOnly({0.5f, 0.75f}));
         }, 3, 2, grey},
        {"VideoDecodeFlipSemiPlanarA", [&](NativeDraw& d) {
             d.SetTexture("_MainTex", MTLPixelFormatRGBA32Float, 2, 1, alphaOnly({0.5f, 0.3f}));
             d.SetTexture("_SecondTex", MTLPixelFormatRGBA32Float, 2, 1, alphaOnly({0.5f, 0.75f}));
         }, 1, 2, {grey.r, grey.g, grey.b, 0.3f}},
        {"VideoComposite", [](NativeDraw& d) {
             d.SetTexture("_MainTex", MTLPixelFormatRGBA32Float, 1, 1, {0.2f, 0.4f, 0.6f, 0.8f});
             d.Set("_AlphaParam", {0.5f});
         }, 2, 2, {0.2f, 0.4f, 0.6f, 0.4f}},
    };
    for (const Case& c : cases)
    {
        NativeDraw draw(c.stem, {});
        ASSERT_TRUE(draw.Made()) << c.stem;
        c.setup(draw);
        ExpectColour(draw.Draw(c.x, c.y), c.expected, c.stem);
    }
}
// The light pre-pass and the deferred final pass: normals packed into colour, and the light buffer's
// 2^-light decoded (unless it holds high dynamic range) under the albedo and ambient.
TEST(MetalShadingNativeTest, PrepassAndDeferredFinalDecodeTheLightBuffer)
{
    auto lightBuffer = [](float r, float g, float b) {
        std::vector<float> t;
        for (uint32_t i = 0; i < NativeDraw::kSize * NativeDraw::kSize; ++i)
            t.insert(t.end(), {r, g, b, 1.0f});
        return t;
    };
    struct Case
    {
        const char* stem;
        std::vector<std::string> keywords;
        std::function<void(NativeDraw&)> setup;
        Colour expected;
    };
    auto tower = [&](float r, float g, float b) {
        return [=](NativeDraw& d) {
            d.Set("_ColorA", {0.5f, 0.5f, 0.5f, 1.0f});
            d.Set("orvix_Ambient", {0.25f, 0, 0, 0});
            d.Set("_ColorC", {0, 0, 1.0f, 0.5f});
            d.SetTexture("_LightBuffer", MTLPixelFormatRGBA32Float, NativeDraw::kSize, NativeDraw::kSize, lightBuffer(r, g, b));
        };
    };
    const Case cases[] = {
        {"TowerPrepassBase", {}, [](NativeDraw&) {}, {0.5f, 1.0f, 0.5f, 0.0f}},
        // 2^-1, 2^-2, 2^0: light 1, 2, 0; ambient doubled adds 0.5 to red; the glow half of its blue.
        {"TowerPrepassFinal", {}, tower(0.5f, 0.25f, 1.0f), {0.75f, 1.0f, 0.5f, 1.0f}},
        {"TowerPrepassFinal", {"ORVIX_HDR_ON"}, tower(1.0f, 2.0f, 0.0f), {0.75f, 1.0f, 0.5f, 1.0f}},
        {"DeferredFinal", {}, [&](NativeDraw& d) { d.SetTexture("_LightBuffer", MTLPixelFormatRGBA32Float, NativeDraw::kSize, NativeDraw::kSize, lightBuffer(0.25f, 0.5f, 0.0f)); },
            {2.0f, 1.0f, 16.0f, 1.0f}},
    };
    for (const Case& c : cases)
    {
        NativeDraw draw(c.stem, c.keywords);
        ASSERT_TRUE(draw.Made()) << c.stem;
        c.setup(draw);
        ExpectColour(draw.Draw(1, 2), c.expected, c.stem);
    }
}
// The tower's own shadow: the map was drawn upside down, so its first row is the bottom of the shadow
// matrix's OpenGL coordinates and it is read without turning; a receiver sloping in the map compares its
// depth at the centre of the texel it reads, so a map holding the receiver's own plane leaves it wholly lit.
TEST(MetalShadingNativeTest, TheTowersShadowReadsTheMapUprightAtTheTexelCentresDepth)
{
    struct Case
    {
        const char* name;
        uint32_t width, height;
        std::vector<float> map; // reversed depths, rows from the bottom
        float depthSlope;       // of the receiver's forward depth along world x
        float expected[4];      // the lit share at pixels (0, 0), (1, 0), (2, 3), (3, 3)
    };
    const Case cases[] = {
        // The top row casts (0.9 is nearer than the receiver's 0.5), the bottom row lies behind it.
        {"upright", 1, 2, {0.1f, 0.9f}, 0.0f, {0, 0, 1, 1}},
        // Texel centres at x = -0.5 and 0.5 hold the receiver's own depth (1 - (0.5 + 0.25 x)): lit on
        // both sides of each centre (compared at the pixel's own depth, (1, 0) and (3, 3) would be shadowed),
        // except for the bilinear quarter that (2, 3) takes from the texel before its own.
        {"own plane", 2, 1, {0.625f, 0.375f}, 0.25f, {1, 1, 0.75f, 1}},
    };
    const uint32_t pixels[4][2] = {{0, 0}, {1, 0}, {2, 3}, {3, 3}};
    for (const Case& c : cases)
    {
        NativeDraw draw("Tower", {"DIRECTIONAL", "SHADOWS_DEPTH"});
        ASSERT_TRUE(draw.Made()) << c.name;
        draw.Set("_ColorB", {1, 1, 1, 1});
        draw.Set("_LightColor0", {1, 1, 1, 1});
        draw.Set("_WorldSpaceLightPos0", {0, 0, 1, 0});
        draw.Set("_LightShadowData", {0, 0, 0, 0});
        // Reversed depth, 1 - (0.5 + slope x), as the map keeps it.
        const float toShadow[16] = {0.5f, 0, -c.depthSlope, 0, 0, 0.5f, 0, 0, 0, 0, 0, 0, 0.5f, 0.5f, 0.5f, 1};
        draw.Set("orvix_WorldToShadow0", toShadow, 16);
        draw.SetTexture("_ShadowMapTexture", MTLPixelFormatDepth32Float, c.width, c.height, c.map);
        const float facing[3] = {0, 0, 1};
        for (int32_t i = 0; i < 4; ++i)
        {
            const Colour got = draw.Draw(pixels[i][0], pixels[i][1], 0.5f, facing);
            EXPECT_NEAR(got.r, c.expected[i], 1e-5f) << c.name << " pixel " << pixels[i][0] << "," << pixels[i][1];
        }
        EXPECT_TRUE(draw.Violations().empty()) << c.name;
    }
}
// The tower into the G-buffer: each of the four targets gets its own colour, the light buffer's ambient
// and glow encoded as 2^-light unless the camera renders high dynamic range.
TEST(MetalShadingNativeTest, TheTowersDeferredPassFillsFourTargets)
{
    for (const bool hdr : {false, true})
    {
        NativeDraw draw("TowerDeferred", hdr ? std::vector<std::string>{"ORVIX_HDR_ON"} : std::vector<std::string>{});
        ASSERT_TRUE(draw.Made());
        draw.SetTargets(4, false);
        draw.Set("_ColorA", {0.5f, 0.5f, 0.5f, 1.0f});
        draw.Set("orvix_Ambient", {0.25f, 0, 0, 0});
        draw.Set("_ColorC", {0, 0, 1.0f, 0.5f});
        const std::string what = hdr ? "HDR" : "LDR";
        // Up-facing: the albedo is _ColorA; ambient doubled gives red 0.25, the glow half of its blue.
        ExpectColour(draw.Draw(1, 2, 0.5f, nullptr, 0), {0.5f, 0.5f, 0.5f, 1.0f}, what + " albedo");
        ExpectColour(draw.Draw(1, 2, 0.5f, nullptr, 1), {0, 0, 0, 0}, what + " specular");
        ExpectColour(draw.Draw(1, 2, 0.5f, nullptr, 2), {0.5f, 1.0f, 0.5f, 1.0f}, what + " normal");
        ExpectColour(draw.Draw(1, 2, 0.5f, nullptr, 3),
            hdr ? Colour{0.25f, 0, 0.5f, 1.0f} : Colour{std::exp2(-0.25f), 1.0f, std::exp2(-0.5f), 1.0f}, what + " light");
        EXPECT_TRUE(draw.Violations().empty()) << what;
    }
}
// The screen's shadow mask: the point behind each pixel found from its depth along the ray, in its
// cascade's map; shadowed points keep the strength, points outside every cascade stay lit.
TEST(MetalShadingNativeTest, ScreenSpaceShadowsCompareEachPixelsPointInItsCascade)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> keywords;
        float u;           // where the point falls in the map: the caster's texel at 0.25, open ground at 0.75
        float splitFar;    // the first cascade ends here (the point lies at depth 2)
        float expected;
    };
    const Case cases[] = {
        {"single, shadowed", {"SHADOWS_SINGLE_CASCADE"}, 0.25f, 0.0f, 0.25f},
        {"single, lit", {"SHADOWS_SINGLE_CASCADE"}, 0.75f, 0.0f, 1.0f},
        {"cascade by depth", {}, 0.25f, 5.0f, 0.25f},
        {"beyond every cascade", {}, 0.25f, 1.0f, 1.0f},
        {"soft, shadowed", {"SHADOWS_SOFT", "SHADOWS_SINGLE_CASCADE"}, 0.25f, 0.0f, 0.25f},
    };
    for (const Case& c : cases)
    {
        NativeDraw draw("ScreenSpaceShadows", c.keywords);
        ASSERT_TRUE(draw.Made()) << c.name;
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        draw.Set("orvix_CameraToWorld", identity, 16);
        draw.Set("_ScreenParams", {4, 4, 1.25f, 1.25f});
        draw.Set("_ZBufferParams", {0, 0, 0, 0.5f});
        draw.SetTexture("_CameraDepthTexture", MTLPixelFormatRGBA32Float, 1, 1, {0.5f, 0, 0, 1});
        // The point (0, 0, 2) lands at (u, 0.5) with reversed depth 1 - 0.5; the map's 0.9 is nearer.
        const float toShadow[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -0.25f, 0, c.u, 0.5f, 1, 1};
        draw.Set("orvix_WorldToShadow0", toShadow, 16);
        draw.Set("_LightSplitsNear", {0, 100, 100, 100});
        draw.Set("_LightSplitsFar", {c.splitFar, 0, 0, 0});
        draw.Set("_LightShadowData", {0.25f, 0, 0, 0});
        draw.SetTexture("_ShadowMapTexture", MTLPixelFormatDepth32Float, 4, 1, {0.9f, 0.9f, 0.1f, 0.1f});
        const float ray[3] = {0, 0, 1};
        const float got = draw.Draw(1, 1, 0.5f, ray).r;
        EXPECT_NEAR(got, c.expected, 1e-4f) << c.name;
    }
}
// A deferred light over a G-buffer pixel whose point lies at (0, 0, 2) facing up: a directional light
// straight down gives the albedo, a point light one unit above falls off with its squared distance over
// the squared range, and a multiplying blend gets 2^-light. The legacy pre-pass lights no albedo and
// encodes unless it holds high dynamic range.
TEST(MetalShadingNativeTest, DeferredLightsLightTheGBufferPoint)
{
    struct Case
    {
        const char* name;
        const char* stem;
        std::vector<std::string> keywords;
        float srcBlend;
        Colour expected;
    };
    const Case cases[] = {
        {"directional", "DeferredShading", {"DIRECTIONAL"}, 1.0f, {1.0f, 0.5f, 0.25f, 1.0f}},
        {"directional, encoded", "DeferredShading", {"DIRECTIONAL"}, 2.0f, {0.5f, std::exp2(-0.5f), std::exp2(-0.25f), 1.0f}},
        {"point", "DeferredShading", {"POINT"}, 1.0f, {0.5625f, 0.28125f, 0.140625f, 1.0f}},
        {"legacy point, encoded", "LegacyDeferredLighting", {"POINT"}, 0.0f, {std::exp2(-0.5625f), std::exp2(-0.5625f), std::exp2(-0.5625f), 1.0f}},
        {"legacy point, high range", "LegacyDeferredLighting", {"POINT", "ORVIX_HDR_ON"}, 0.0f, {0.5625f, 0.5625f, 0.5625f, 1.0f}},
    };
    for (const Case& c : cases)
    {
        NativeDraw draw(c.stem, c.keywords);
        ASSERT_TRUE(draw.Made()) << c.name;
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        const bool legacy = std::string(c.stem) == "LegacyDeferredLighting";
        draw.Set("orvix_CameraToWorld", identity, 16);
        draw.Set("_ZBufferParams", {0, 0, 0, 0.5f});
        draw.Set("_LightAsQuad", {1.0f});
        draw.Set("_LightColor", {1, 1, 1, 1});
        draw.Set("_LightPos", {0, 1, 2, 0.25f});
        draw.SetTexture("_CameraDepthTexture", MTLPixelFormatRGBA32Float, 1, 1, {0.5f, 0, 0, 1});
        if (legacy)
        {
            std::vector<float> up;
            for (int32_t i = 0; i < 16; ++i)
                up.insert(up.end(), {0.5f, 1.0f, 0.5f, 1.0f});
            draw.SetTexture("_CameraNormalsTexture", MTLPixelFormatRGBA32Float, 4, 4, up);
        }
        else
        {
            draw.Set("_ScreenParams", {4, 4, 1.25f, 1.25f});
            draw.Set("_SrcBlend", {c.srcBlend});
            if (c.keywords[0] == "DIRECTIONAL")
                draw.Set("_LightDir", {0, -1, 0, 0});
            draw.SetTexture("_CameraGBufferTexture0", MTLPixelFormatRGBA32Float, 1, 1, {1.0f, 0.5f, 0.25f, 1});
            draw.SetTexture("_CameraGBufferTexture2", MTLPixelFormatRGBA32Float, 1, 1, {0.5f, 1.0f, 0.5f, 1});
        }
        const float ray[3] = {0, 0, 1};
        ExpectColour(draw.Draw(2, 1, 0.5f, ray), c.expected, c.name);
    }
}
// Cubes are read by the face of the direction's largest axis: a point light's distances shadow what lies
// beyond the nearest caster, and reflections look up the probe along the reflected view (projected onto
// the probe's box where it has one) and fade past the box.
TEST(MetalShadingNativeTest, CubesAreReadAlongTheirDirections)
{
    for (const float nearest : {0.1f, 0.9f})
    {
        NativeDraw draw("TowerAdd", {"POINT", "SHADOWS_CUBE"});
        ASSERT_TRUE(draw.Made());
        draw.Set("_ColorA", {1, 1, 1, 1});
        draw.Set("_LightColor0", {1, 1, 1, 1});
        draw.Set("_WorldSpaceLightPos0", {0, 0, 1, 1});
        draw.SetTranslation("orvix_WorldToLight", 0, 0, -1);
        draw.Set("_LightPositionRange", {0, 0, 1, 1});
        draw.Set("_LightShadowData", {0.25f, 0, 0, 0});
        // From the light the pixel (1, 2) lies down -Z, 0.61 away: only that face says what is nearer.
        draw.SetCube("_ShadowMapTexture", {{1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {nearest, 0, 0, 0}});
        const float wx = NativeDraw::WorldX(1), wy = NativeDraw::WorldY(2), length = std::sqrt(wx * wx + wy * wy + 0.25f);
        const float d = 1.0f - length * length, lit = -wy / length * d * d * (nearest < 0.5f ? 0.25f : 1.0f);
        ExpectColour(draw.Draw(1, 2), {lit, lit, lit, 0}, nearest < 0.5f ? "beyond the caster" : "nearer than the caster");
    }

    struct Case
    {
        const char* name;
        float probeW, boxMaxZ;
        Colour expected;
    };
    // The point (0, 0, 2) seen from the origin, facing up: the view reflects straight on along +Z (face 4);
    // the box to z 3 around a probe at z 5 turns it to -Z (face 5).
    const Case cases[] = {
        {"no box", 0.0f, 10.0f, {0.8f, 0.4f, 0.2f, 1.0f}},
        {"box projected", 1.0f, 3.0f, {0.2f, 0.1f, 0.05f, 1.0f}},
        {"past the box", 0.0f, 1.0f, {0.8f, 0.4f, 0.2f, 0.5f}},
    };
    for (const Case& c : cases)
    {
        NativeDraw draw("DeferredReflections", {});
        ASSERT_TRUE(draw.Made()) << c.name;
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        draw.Set("orvix_CameraToWorld", identity, 16);
        draw.Set("_ScreenParams", {4, 4, 1.25f, 1.25f});
        draw.Set("_ZBufferParams", {0, 0, 0, 0.5f});
        draw.Set("_LightAsQuad", {1.0f});
        draw.Set("orvix_SpecCube0_HDR", {2, 0, 0, 0});
        draw.Set("orvix_SpecCube0_BoxMin", {-10, -10, -10, 0});
        draw.Set("orvix_SpecCube0_BoxMax", {10, 10, c.boxMaxZ, 0});
        draw.Set("orvix_SpecCube0_ProbePosition", {0, 0, 5, c.probeW});
        draw.Set("orvix_SpecCube1_ProbePosition", {0, 0, 0, 2});
        draw.SetTexture("_CameraDepthTexture", MTLPixelFormatRGBA32Float, 1, 1, {0.5f, 0, 0, 1});
        draw.SetTexture("_CameraGBufferTexture1", MTLPixelFormatRGBA32Float, 1, 1, {1, 1, 1, 1});
        draw.SetTexture("_CameraGBufferTexture2", MTLPixelFormatRGBA32Float, 1, 1, {0.5f, 1.0f, 0.5f, 1});
        draw.SetCube("orvix_SpecCube0", {{0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, {0.4f, 0.2f, 0.1f, 1}, {0.1f, 0.05f, 0.025f, 1}});
        const float ray[3] = {0, 0, 1};
        ExpectColour(draw.Draw(2, 1, 0.5f, ray), c.expected, c.name);
    }
}
} // namespace metal_shading_native_tests
