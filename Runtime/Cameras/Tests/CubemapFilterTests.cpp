/*
 * Tests cubemap blending, convolution and the choice of gloss source level by reading what the
 * filters send to a graphics device. The fixture installs a tracing device, the filters draw into
 * it, and helpers parse its text log back into depths, quad counts and directions. Property values
 * don't come from that log: the device copies them into a file-wide list as shaders are set. Both
 * the log and the list accumulate, so a test clears them before a draw it wants to count alone.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "Runtime/Cameras/CubemapFilters.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/Tests/ShaderTestSupport.h"
#include "Runtime/Textures/RenderTexture.h"

namespace
{
// The "_value" each pass application hands the device.
std::vector<float> s_Values;
// Looks the property up in the sheet that comes with the draw. A null sheet, or one without the
// float, adds nothing, so the list can be shorter than the number of shader changes.
void NoteValue(const ShaderPropertySheet* local)
{
    static ShaderPropertyName value = kShaderPropertyNameUnset;
    if (value == kShaderPropertyNameUnset)
        ShaderPropertyNameInit(value, "_value");
    const int32_t index = local ? local->Find(value, kShaderPropFloat) : -1;
    if (index >= 0)
        s_Values.push_back(local->GetFloat(index));
}

class ValueNotingDevice : public TraceGfxDevice
{
public:
    void SetShadersMainThread(const ShaderPrograms& programs, const ShaderPropertySheet* local, const ShaderPropertySheet* global) override
    {
        // Only the local sheet is noted; a value that arrived through the global sheet would not
        // show up in the list.
        NoteValue(local);
        TraceGfxDevice::SetShadersMainThread(programs, local, global);
    }
};

class CubemapFilterTest : public shadertest::ShaderTest
{
protected:
    void SetUp() override
    {
        ShaderTest::SetUp();
        m_Traced.SetRenderer(kGfxRendererOpenGLES3);
        SetGfxDevice(&m_Traced);
        SetRenderThreadGfxDevice(&m_Traced);
        GetGraphicsCaps().renderTextureFormatSupport[0] = 1;
        // Materials kept from an earlier test would let a filter run before this test has made its
        // shaders, so they are dropped here and again in TearDown.
        ForgetCubemapFilterMaterials();
    }
    void TearDown() override
    {
        ForgetCubemapFilterMaterials();
        ShaderTest::TearDown();
    }
    void MakeCubeShaders()
    {
        for (const char* name : {"Hidden/CubeBlend", "Hidden/CubeCopy", "Hidden/CubeBlur"})
            MakeShader(shadertest::MakeForm(name, {{shadertest::PassSpec()}}));
    }
    // Builds a colour-only render texture with equal sides. With mipChain set, a size of 4 has
    // levels of 4, 2 and 1; without it there is just level 0.
    RenderTexture& Cube(int32_t size, bool mipChain)
    {
        RenderTexture* t = Track(ObjectProduce<RenderTexture>());
        t->Reset();
        RenderTextureDesc d;
        d.width = d.height = size;
        d.dimension = 4;
        d.depthFormat = kDepthFormatNone;
        d.flags = mipChain ? kRTFlagMipMap : 0u;
        t->SetDesc(d);
        t->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        return *t;
    }
    // The depth of every immediate vertex drawn, in order.
    std::vector<float> VertexDepths() const
    {
        // The depth is the last argument, so parsing starts after the final comma. From
        // "ImmediateVertex(0, 1, 0.1)" that leaves " 0.1)", and stof skips the space and stops at
        // the bracket.
        std::vector<float> depths;
        std::istringstream lines(m_Traced.GetLog());
        std::string line;
        const std::string call = "ImmediateVertex(";
        while (std::getline(lines, line))
            if (line.rfind(call, 0) == 0)
                depths.push_back(std::stof(line.substr(line.rfind(',') + 1)));
        return depths;
    }
    // Four vertices make one quad, so 24 logged vertices count as 6.
    size_t QuadsDrawn() const { return VertexDepths().size() / 4; }
    size_t Lines(const std::string& prefix) const
    {
        std::istringstream lines(m_Traced.GetLog());
        std::string line;
        size_t n = 0;
        // Searching backwards from position 0 can match only at the start of the line, and each
        // match adds 1.
        while (std::getline(lines, line))
            n += line.rfind(prefix, 0) == 0;
        return n;
    }
    static Material* MaterialOf(const char* shaderName) { return shadertest::MaterialOfShader(shaderName); }

    ValueNotingDevice m_Traced;
};
} // namespace

TEST_F(CubemapFilterTest, BlendNeedsItsShaderAndClampsTheFactor)
{
    RenderTexture& target = Cube(1, false);
    // Must run before MakeCubeShaders, since the failure expected here comes from the missing
    // shader.
    EXPECT_FALSE(CubemapBlend(nullptr, nullptr, target, 0.5f));
    EXPECT_EQ(QuadsDrawn(), 0u);
    MakeCubeShaders();
    ShaderPropertyName value = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(value, "_value");
    for (const float f : {-0.5f, 3.0f, 0.25f})
    {
        m_Traced.ClearLog();
        // The list is shared by the whole file and SetUp leaves it alone, so without this the
        // count of six below would include earlier draws.
        s_Values.clear();
        ASSERT_TRUE(CubemapBlend(nullptr, nullptr, target, f));
        EXPECT_EQ(QuadsDrawn(), 6u) << "a 1x1 target is blended at level 0 only";
        ASSERT_EQ(s_Values.size(), 6u);
        for (float drawn : s_Values)
            EXPECT_FLOAT_EQ(drawn, f < 0 ? 0.0f : f > 1 ? 1.0f : f) << "each draw takes the clamped factor";
        // The draws' values stay off the shared material.
        Material* blend = MaterialOf("Hidden/CubeBlend");
        ASSERT_NE(blend, nullptr);
        // Still 0 even after the factor of 3 was drawn as 1, which shows that the value travelled
        // in the per-draw sheet.
        EXPECT_FLOAT_EQ(MaterialGetFloat(*blend, value), 0.0f);
    }
    // A driver that wants surfaces cleared before drawing gets a colour clear before every face, either flag.
    for (uint8_t GraphicsCaps::*flag : {&GraphicsCaps::clearBeforeDrawingWorkaround, &GraphicsCaps::clearRenderTextureBeforeDrawingWorkaround})
    {
        // Each flag is set alone and reset afterwards, so the second pass proves its own flag
        // works and the check after the loop sees neither.
        GetGraphicsCaps().*flag = 1;
        m_Traced.ClearLog();
        ASSERT_TRUE(CubemapBlend(nullptr, nullptr, target, 0.5f));
        EXPECT_EQ(Lines("Clear(1"), 6u);
        GetGraphicsCaps().*flag = 0;
    }
    m_Traced.ClearLog();
    ASSERT_TRUE(CubemapBlend(nullptr, nullptr, target, 0.5f));
    EXPECT_EQ(Lines("Clear("), 0u);
    // A mip chain of 4, 2 and 1 is blended level by level.
    m_Traced.ClearLog();
    ASSERT_TRUE(CubemapBlend(nullptr, nullptr, Cube(4, true), 0.5f));
    // Three levels of six faces each.
    EXPECT_EQ(QuadsDrawn(), 18u);
    for (float d : VertexDepths())
        EXPECT_FLOAT_EQ(d, 0.1f);
}

// A face whose corners carry another face's directions, or turned or mirrored ones, shows in every
// reflection; all six quads are checked corner by corner.
TEST_F(CubemapFilterTest, EachFaceQuadCarriesItsCubeDirections)
{
    MakeCubeShaders();
    ASSERT_TRUE(CubemapBlend(nullptr, nullptr, Cube(1, false), 0.5f));
    // Per face, the directions of the vertices at (0, 0), (0, 1), (1, 1), (1, 0).
    const float expected[6][4][3] = {
        {{1, 1, 1}, {1, -1, 1}, {1, -1, -1}, {1, 1, -1}},
        {{-1, 1, -1}, {-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}},
        {{-1, 1, -1}, {-1, 1, 1}, {1, 1, 1}, {1, 1, -1}},
        {{-1, -1, 1}, {-1, -1, -1}, {1, -1, -1}, {1, -1, 1}},
        {{-1, 1, 1}, {-1, -1, 1}, {1, -1, 1}, {1, 1, 1}},
        {{1, 1, -1}, {1, -1, -1}, {-1, -1, -1}, {-1, 1, -1}},
    };
    // Same corner order as the inner rows of the expected table, so one index v serves both.
    const float positions[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    // The numbers inside the parentheses of a log line.
    auto numbers = [](const std::string& line) {
        std::vector<float> out;
        // Keeps what lies between the first opening and the last closing bracket, then splits it
        // at the commas.
        std::string inner = line.substr(line.find('(') + 1);
        inner = inner.substr(0, inner.rfind(')'));
        std::istringstream parts(inner);
        std::string part;
        while (std::getline(parts, part, ','))
            out.push_back(std::stof(part));
        return out;
    };
    // A texture coordinate applies to the vertices that follow it, so the latest one is remembered
    // and stored with each vertex. A vertex with none before it gets an empty direction, which the
    // size check below rejects.
    std::vector<float> direction;
    std::vector<std::vector<float>> directions, vertices;
    std::istringstream lines(m_Traced.GetLog());
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("ImmediateTexCoordAll(", 0) == 0)
            direction = numbers(line);
        else if (line.rfind("ImmediateVertex(", 0) == 0)
        {
            directions.push_back(direction);
            vertices.push_back(numbers(line));
        }
    // Six faces of four corners. This has to stop the test on failure, because the loops below
    // index up to 23.
    ASSERT_EQ(vertices.size(), 24u);
    for (int face = 0; face < 6; ++face)
        for (int v = 0; v < 4; ++v)
        {
            // Quads are expected in face order, so face 2, vertex 3 is entry 11.
            const std::vector<float>& d = directions[face * 4 + v];
            const std::vector<float>& p = vertices[face * 4 + v];
            ASSERT_EQ(d.size(), 3u);
            ASSERT_EQ(p.size(), 3u);
            EXPECT_EQ(p[0], positions[v][0]) << "face " << face << " vertex " << v;
            EXPECT_EQ(p[1], positions[v][1]) << "face " << face << " vertex " << v;
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(d[c], expected[face][v][c]) << "face " << face << " vertex " << v << " component " << c;
        }
}

TEST_F(CubemapFilterTest, ConvolvingDrawsEveryFaceNearerThanTheLast)
{
    RenderTexture& source = Cube(128, true);
    RenderTexture& scratch = Cube(128, true);
    // Fails on the null source; the next call has both textures and fails for want of shaders.
    EXPECT_EQ(CubemapConvolve(nullptr, &scratch, 0, 0x3f, 1, 7, false), -1);
    EXPECT_EQ(CubemapConvolve(&source, &scratch, 0, 0x3f, 1, 7, false), -1) << "no shaders";
    MakeCubeShaders();
    m_Traced.ClearLog();
    // The mask 0x3f has bits 0 to 5 set, one per face, and 1 to 7 are the levels below the top of
    // a 128 cube, whose level 7 is a single texel. The result is 1 when the chain is finished, 0
    // when it is not, and -1 on failure.
    EXPECT_EQ(CubemapConvolve(&source, &scratch, 0, 0x3f, 1, 7, false), 1);
    const std::vector<float> depths = VertexDepths();
    ASSERT_FALSE(depths.empty());
    EXPECT_NEAR(depths.front(), 0.99998474f, 1e-6f);
    // Compares the first vertex of each quad with that of the quad before, so two quads at equal
    // depth fail too. This covers the blurred faces and the copies back as one falling sequence.
    for (size_t q = 1; q < depths.size() / 4; ++q)
        EXPECT_LT(depths[q * 4], depths[(q - 1) * 4]) << "quad " << q;
    // Seven blurred levels of six faces, then the four odd levels copied back into the source.
    EXPECT_EQ(depths.size() / 4, 7u * 6u + 4u * 6u);
    EXPECT_EQ(source.GetSettings().m_FilterMode, 2);
    // Without face 5 the chain is not finished.
    EXPECT_EQ(CubemapConvolve(&source, &scratch, 0, 0x1f, 1, 7, false), 0);
}

// Needs no fixture, as the level is computed from a size and a level alone, without a device or
// shaders.
TEST(CubemapGloss, SourceLevelsFollowTheRoughnessCurve)
{
    struct Case
    {
        int32_t size, level;
        float expected, tolerance;
    };
    // The smallest level, 3 for a size of 8 and 5 for 32, gives exactly 7, while the first levels
    // of a small cube can come out below 0. A tolerance of 0 demands the exact value; 0.002
    // accepts 0.061 to 0.065 for size 32, level 1.
    const Case cases[] = {{8, 1, -1.0f, 0.0f}, {8, 2, -0.016f, 0.002f}, {8, 3, 7.0f, 0.0f}, {32, 1, 0.063f, 0.002f}, {32, 2, 1.984f, 0.002f},
        {32, 3, 3.072f, 0.002f}, {32, 4, 3.851f, 0.002f}, {32, 5, 7.0f, 0.0f}};
    for (const Case& c : cases)
        EXPECT_NEAR(CubemapGlossSourceLevel(c.size, c.level), c.expected, c.tolerance) << c.size << " level " << c.level;
}
