#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/GlslProgramGLES.h"
#include "Runtime/GfxDevice/opengles/Tests/GLTestSupport.h"
#include "Testing/TestFixtures.h"

namespace
{
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Counts one entry point while forwarding to the driver's.
struct Uniform4Counter
{
    static inline decltype(GLFunctions::glUniform4fv) s_Real = nullptr;
    static inline int s_Calls = 0;
    static void Call(GLint location, GLsizei count, const GLfloat* values)
    {
        ++s_Calls;
        s_Real(location, count, values);
    }
};

// A Mesa context at OpenGL ES 3.0 with a 4 x 4 RGBA8 framebuffer bound.
class GlslProgramGLESTest : public MesaGLTest
{
protected:
    void SetUp() override
    {
        MesaGLTest::SetUp();
        if (!m_Context)
            return;
        const float clear[4] = {0, 0, 0, 0};
        m_Api.Clear(GL_COLOR_BUFFER_BIT, clear, false, 0, 1.0f);
    }
    void TearDown() override
    {
        if (m_Context && m_Vertices)
            m_Api.gl.glDeleteBuffers(1, &m_Vertices);
        MesaGLTest::TearDown();
    }
    // One triangle over the viewport into attribute 0.
    void DrawFullScreen()
    {
        static const float kTriangle[12] = {-1, -1, 0, 1, 3, -1, 0, 1, -1, 3, 0, 1};
        if (!m_Vertices)
        {
            m_Api.gl.glGenBuffers(1, &m_Vertices);
            m_Api.BindBuffer(kGLBufferArray, m_Vertices);
            m_Api.gl.glBufferData(GL_ARRAY_BUFFER, sizeof(kTriangle), kTriangle, GL_STATIC_DRAW);
        }
        m_Api.BindBuffer(kGLBufferArray, m_Vertices);
        m_Api.gl.glEnableVertexAttribArray(0);
        m_Api.gl.glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
        m_Api.Disable(kGLCapDepthTest);
        m_Api.SetCullMode(0);
        m_Api.DrawArrays(kPrimitiveTriangles, 0, 3, 1);
    }
    std::vector<uint8_t> ReadPixels()
    {
        std::vector<uint8_t> pixels(4 * 4 * 4);
        m_Api.gl.glReadPixels(0, 0, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

    GLuint m_Vertices = 0;
};

// The fixture program draws its colour into the 4 x 4 target; both matrix forms are reflected.
TEST_F(GlslProgramGLESTest, FixtureProgramDrawsItsColour)
{
    GlslProgramGLES program(m_Api);
    ASSERT_TRUE(program.Create(ReadGLTestFixture("color.glsl"), "Fixture/Color"));
    EXPECT_TRUE(program.IsSupported());
    EXPECT_EQ(program.GetVertexInputMask(), 1);
    EXPECT_EQ(m_Api.gl.glGetAttribLocation(program.GetProgram(), "_glesVertex"), 0);

    const int32_t color = program.FindUniform("_Color");
    const int32_t vp = program.FindUniform("orvix_MatrixVP");
    const int32_t world = program.FindUniform("orvix_ObjectToWorld");
    ASSERT_GE(color, 0);
    ASSERT_GE(vp, 0);
    ASSERT_GE(world, 0);
    const GlslUniform& w = program.GetUniforms()[world];
    EXPECT_EQ(w.matrixFlags, 3);
    EXPECT_EQ(w.arraySize, 0);
    EXPECT_EQ(program.GetUniforms()[vp].matrixFlags, 1);

    program.Bind();
    const float rgba[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    program.SetValues(color, rgba, 1);
    program.SetValues(vp, kIdentity, 1);
    program.SetValues(world, kIdentity, 1);
    DrawFullScreen();
    const std::vector<uint8_t> pixels = ReadPixels();
    for (int32_t i = 0; i < 16; ++i)
    {
        EXPECT_NEAR(pixels[i * 4 + 0], 64, 1) << i;
        EXPECT_NEAR(pixels[i * 4 + 1], 128, 1) << i;
        EXPECT_NEAR(pixels[i * 4 + 2], 191, 1) << i;
        EXPECT_EQ(pixels[i * 4 + 3], 255) << i;
    }
}

// A value equal to the last one sent costs no call; matrices are always sent.
TEST_F(GlslProgramGLESTest, ValuesAreSentOncePerChange)
{
    GlslProgramGLES program(m_Api);
    ASSERT_TRUE(program.Create(ReadGLTestFixture("color.glsl")));
    program.Bind();
    Uniform4Counter::s_Real = m_Api.gl.glUniform4fv;
    Uniform4Counter::s_Calls = 0;
    m_Api.gl.glUniform4fv = &Uniform4Counter::Call;
    const int32_t color = program.FindUniform("_Color");
    const float a[4] = {1, 0, 0, 1};
    const float b[4] = {0, 1, 0, 1};
    program.SetValues(color, a, 1);
    program.SetValues(color, a, 1);
    EXPECT_EQ(Uniform4Counter::s_Calls, 1);
    program.SetValues(color, b, 1);
    EXPECT_EQ(Uniform4Counter::s_Calls, 2);
    program.SetValues(program.FindUniform("orvix_ObjectToWorld"), kIdentity, 1);
    program.SetValues(program.FindUniform("orvix_ObjectToWorld"), kIdentity, 1);
    EXPECT_EQ(Uniform4Counter::s_Calls, 4) << "the vector form of a matrix goes out as four vectors each time";
    m_Api.gl.glUniform4fv = Uniform4Counter::s_Real;
}

// Names longer than 1,023 characters that differ only at their end stay two uniforms.
TEST_F(GlslProgramGLESTest, LongUniformNamesDoNotAlias)
{
    const std::string prefix(600, 'p');
    const std::string member(600, 'm');
    const std::string text = "#version 300 es\nstruct S { highp vec4 " + member + "a; highp vec4 " + member + "b; };\nuniform S " + prefix +
        ";\n#ifdef VERTEX\nin highp vec4 _glesVertex;\nvoid main() { gl_Position = _glesVertex + " + prefix + "." + member + "a; }\n#endif\n"
        "#ifdef FRAGMENT\nout highp vec4 c;\nvoid main() { c = " + prefix + "." + member + "b; }\n#endif\n";
    GlslProgramGLES program(m_Api);
    GLTestCapture capture;
    ASSERT_TRUE(program.Create(text)) << capture.ConsoleText().substr(0, 400);
    EXPECT_GE(program.FindUniform(prefix + "." + member + "a"), 0);
    EXPECT_GE(program.FindUniform(prefix + "." + member + "b"), 0);
}

TEST_F(GlslProgramGLESTest, BuildFailuresAreReportedAndLeaveNoProgram)
{
    {
        GLTestCapture capture;
        GlslProgramGLES program(m_Api);
        EXPECT_FALSE(program.Create("#version 300 es\n#ifdef VERTEX\nvoid main() { nonsense }\n#endif\n", "Broken"));
        EXPECT_EQ(program.GetProgram(), 0u);
        EXPECT_FALSE(program.IsSupported());
        EXPECT_NE(capture.ConsoleText().find("Note: Creation of internal variant of shader 'Broken' failed.\n"), std::string::npos);
        for (const CapturedLogMessage& m : capture.Messages())
            EXPECT_NE(m.type, kLogTypeError) << "a compile log goes to the console only: " << m.message;
    }
    {
        GLTestCapture capture;
        GlslProgramGLES program(m_Api);
        EXPECT_FALSE(program.Create(""));
        EXPECT_EQ(capture.Count(), 0u);
    }
}

// Every sampler kind takes the next unit in the order GL lists them: multisampled and integer buffer samplers
// too, so none is left on unit 0 beside another sampler of another type.
TEST_F(GlslProgramGLESTest, EverySamplerKindTakesItsOwnUnit)
{
    const std::string text = "#version 320 es\n#ifdef VERTEX\nin highp vec4 _glesVertex;\nvoid main() { gl_Position = _glesVertex; }\n#endif\n"
                             "#ifdef FRAGMENT\nuniform highp sampler2DMS msColour;\nuniform highp isampler2DMS msIndex;\n"
                             "uniform highp isamplerBuffer intBuffer;\nuniform highp usamplerBuffer uintBuffer;\nuniform highp sampler2D plain;\n"
                             "out highp vec4 c;\nvoid main() { c = texelFetch(msColour, ivec2(0), 0) + vec4(texelFetch(msIndex, ivec2(0), 0))"
                             " + vec4(texelFetch(intBuffer, 0)) + vec4(texelFetch(uintBuffer, 0)) + texture(plain, vec2(0.0)); }\n#endif\n";
    GlslProgramGLES program(m_Api);
    GLTestCapture capture;
    ASSERT_TRUE(program.Create(text)) << capture.ConsoleText().substr(0, 400);
    ASSERT_EQ(program.GetSamplers().size(), 5u);
    std::vector<int32_t> units;
    for (const GlslSampler& s : program.GetSamplers())
    {
        GLint unit = -1;
        m_Api.gl.glGetUniformiv(program.GetProgram(), s.location, &unit);
        EXPECT_EQ(unit, s.unit) << s.name;
        units.push_back(s.unit);
    }
    std::sort(units.begin(), units.end());
    EXPECT_EQ(units, (std::vector<int32_t>{0, 1, 2, 3, 4}));
    const GpuProgramParameters& params = program.GetParameters();
    ASSERT_EQ(params.textureParams.size(), 3u);
    for (const TextureParameter& t : params.textureParams)
        EXPECT_EQ(t.dimension, 2);
    int32_t bufferTextures = 0;
    for (const BufferParameter& b : params.bufferParams)
        bufferTextures += (static_cast<uint32_t>(b.index) & 0x80000000u) != 0;
    EXPECT_EQ(bufferTextures, 2);
}

// Locations follow the attribute table; past the limit the rest stay unbound, the mask is withheld, and
// the program still links.
TEST_F(GlslProgramGLESTest, AttributeLocationsFollowTheTable)
{
    const std::string twoPositions = "#version 300 es\n#ifdef VERTEX\nin highp vec4 in_POSITION0;\nin highp vec4 _glesVertex;\n"
                                     "void main() { gl_Position = in_POSITION0 + _glesVertex; }\n#endif\n"
                                     "#ifdef FRAGMENT\nout highp vec4 c;\nvoid main() { c = vec4(1.0); }\n#endif\n";
    {
        GlslProgramGLES program(m_Api);
        ASSERT_TRUE(program.Create(twoPositions));
        EXPECT_EQ(m_Api.gl.glGetAttribLocation(program.GetProgram(), "_glesVertex"), 0);
        EXPECT_EQ(m_Api.gl.glGetAttribLocation(program.GetProgram(), "in_POSITION0"), 1);
        EXPECT_EQ(program.GetVertexInputMask(), 1);
    }
    std::string nine = "#version 300 es\n#ifdef VERTEX\n";
    std::string sum;
    const char* names[] = {"_glesVertex", "_glesNormal", "_glesColor", "_glesMultiTexCoord0", "_glesMultiTexCoord1", "_glesMultiTexCoord2",
        "_glesMultiTexCoord3", "_glesTANGENT", "in_TANGENT0"};
    for (const char* name : names)
    {
        nine += std::string("in highp vec4 ") + name + ";\n";
        sum += std::string(sum.empty() ? "" : " + ") + name;
    }
    nine += "void main() { gl_Position = " + sum + "; }\n#endif\n#ifdef FRAGMENT\nout highp vec4 c;\nvoid main() { c = vec4(1.0); }\n#endif\n";
    GetGraphicsCaps().gles.maxVertexAttributes = 8;
    GLTestCapture capture;
    GlslProgramGLES program(m_Api);
    EXPECT_TRUE(program.Create(nine));
    EXPECT_TRUE(capture.Has("Shader uses too many vertex attributes for this platform (max is 8)"));
    EXPECT_EQ(program.GetVertexInputMask(), -1);
    EXPECT_NE(program.GetProgram(), 0u);
}

// The blit program copies a texture; kind 0 writes alpha 1, kind 1 keeps it.
TEST_F(GlslProgramGLESTest, BlitProgramCopiesATexture)
{
    const uint8_t texel[4] = {200, 100, 50, 80};
    GLuint texture = 0;
    m_Api.gl.glGenTextures(1, &texture);
    m_Api.BindTexture(0, texture, GL_TEXTURE_2D);
    m_Api.gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    m_Api.gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    m_Api.gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    const float full[4] = {0, 0, 1, 1};
    for (int32_t kind : {0, 1})
    {
        BlitProgramGLES blit(m_Api);
        ASSERT_TRUE(blit.Create(kind, 0));
        blit.Draw(texture, full);
        const std::vector<uint8_t> pixels = ReadPixels();
        EXPECT_EQ(pixels[0], 200);
        EXPECT_EQ(pixels[1], 100);
        EXPECT_EQ(pixels[2], 50);
        EXPECT_EQ(pixels[3], kind == 0 ? 255 : 80);
    }
    // The blit's vertex input goes through the state cache: the attribute set before it is set again.
    GLuint other = 0;
    m_Api.gl.glGenBuffers(1, &other);
    m_Api.SetVertexAttribute(0, other, 0, 4, 16, 0);
    BlitProgramGLES blit(m_Api);
    ASSERT_TRUE(blit.Create(1, 0));
    blit.Draw(texture, full);
    m_Api.SetVertexAttribute(0, other, 0, 4, 16, 0);
    GLint bound = 0;
    m_Api.gl.glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), other);
    m_Api.gl.glDeleteBuffers(1, &other);
    m_Api.gl.glDeleteTextures(1, &texture);
    const BlitProgramSources es2 = MakeBlitProgramSources(kGLES20, 0, 1);
    EXPECT_EQ(es2.vertex.substr(0, 1), "\n") << "no version line at OpenGL ES 2.0";
    EXPECT_NE(es2.fragment.find("vec4(LinearToSRGB(c.rgb), 1.0)"), std::string::npos);
}
} // namespace
