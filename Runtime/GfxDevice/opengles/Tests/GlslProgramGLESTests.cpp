/*
 * Checks shader programs by building GLSL text, then comparing what the program object reports
 * with what the driver answers and with pixels read back from a 4 x 4 target. The first fixture
 * talks to a bare GL API on a Mesa context, while the blit fixture starts a whole device, so state
 * caching between device and driver can be tested too. Two tests need no context: one reads a type
 * table and the other runs the build checks on fake GL entry points. Several tests set state, let
 * the code under test change it, and set it again, so the order of their calls is the point of the
 * test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/GlslProgramGLES.h"
#include "Runtime/GfxDevice/opengles/Tests/FakeGL.h"
#include "Runtime/GfxDevice/opengles/Tests/GLTestSupport.h"
#include "Runtime/GfxDevice/utilities/ImageReference.h"
#include "Runtime/GfxDevice/utilities/PixelFormat.h"
#include "Testing/TestFixtures.h"

namespace
{
// The index counts pixels, not bytes: in the 4 x 4 target, index 5 is x 1, y 1 and reads bytes 20
// to 22. The match is exact and alpha is not compared.
void ExpectPixel(const std::vector<uint8_t>& pixels, size_t index, int r, int g, int b)
{
    EXPECT_EQ(pixels[index * 4 + 0], r) << "pixel " << index;
    EXPECT_EQ(pixels[index * 4 + 1], g) << "pixel " << index;
    EXPECT_EQ(pixels[index * 4 + 2], b) << "pixel " << index;
}

// An identity matrix reads the same by rows and by columns, so tests that use it do not depend on
// the matrix order.
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Counts one entry point while forwarding to the driver's.
struct Uniform4Counter
{
    // These are static because a GL entry point is a plain function pointer with no object to
    // carry state. s_Real must be filled before Call is installed, or the forward goes through
    // null.
    static inline decltype(GLFunctions::glUniform4fv) s_Real = nullptr;
    static inline int s_Calls = 0;
    static void Call(GLint location, GLsizei count, const GLfloat* values)
    {
        // This counts calls, not vectors: a matrix sent with a count of 4 adds one.
        ++s_Calls;
        s_Real(location, count, values);
    }
};

// A Mesa context at OpenGL ES 3.0 with a 4 x 4 RGBA8 framebuffer bound.
class GlslProgramGLESTest : public MesaGLTest
{
protected:
    // Leaving the base SetUp early does not end this one, so a missing context has to be tested
    // again here before GL is used.
    void SetUp() override
    {
        MesaGLTest::SetUp();
        if (!m_Context)
            return;
        // Starting from transparent black means that any colour read back later came from a draw
        // in the test.
        const float clear[4] = {0, 0, 0, 0};
        m_Api.Clear(GL_COLOR_BUFFER_BIT, clear, false, 0, 1.0f);
    }
    // The buffer is deleted before the base TearDown, while the context is still there. It is 0 in
    // tests that never called DrawFullScreen.
    void TearDown() override
    {
        if (m_Context && m_Vertices)
            m_Api.gl.glDeleteBuffers(1, &m_Vertices);
        MesaGLTest::TearDown();
    }
    // One triangle over the viewport into attribute 0.
    void DrawFullScreen()
    {
        // Three clip-space corners of four floats each: (-1,-1), (3,-1) and (-1,3). The long edge
        // runs through (1,1), so one triangle covers the whole square from -1 to 1 with no inner
        // seam.
        static const float kTriangle[12] = {-1, -1, 0, 1, 3, -1, 0, 1, -1, 3, 0, 1};
        if (!m_Vertices)
        {
            m_Api.gl.glGenBuffers(1, &m_Vertices);
            m_Api.BindBuffer(kGLBufferArray, m_Vertices);
            m_Api.gl.glBufferData(GL_ARRAY_BUFFER, sizeof(kTriangle), kTriangle, GL_STATIC_DRAW);
        }
        // glVertexAttribPointer records the array buffer bound at the time of the call, so the
        // bind is repeated for later draws, when the block above is skipped. The null pointer is
        // then offset 0 in that buffer, and stride 0 means tightly packed, 16 bytes a vertex.
        m_Api.BindBuffer(kGLBufferArray, m_Vertices);
        m_Api.gl.glEnableVertexAttribArray(0);
        m_Api.gl.glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
        // Depth testing and culling are turned off so that neither can drop the triangle, whatever
        // an earlier step left set.
        m_Api.Disable(kGLCapDepthTest);
        m_Api.SetCullMode(0);
        m_Api.DrawArrays(kPrimitiveTriangles, 0, 3, 1);
    }
    std::vector<uint8_t> ReadPixels()
    {
        // 64 bytes: 16 pixels of four bytes. A row is 16 bytes, a multiple of every pack alignment
        // GL allows, so no padding appears between rows.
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
    // The world matrix carries two flag bits and the view-projection matrix only the low one. An
    // array size of 0 shows that the world matrix is not reported as an array, although it is sent
    // as four vectors.
    EXPECT_EQ(w.matrixFlags, 3);
    EXPECT_EQ(w.arraySize, 0);
    EXPECT_EQ(program.GetUniforms()[vp].matrixFlags, 1);

    // The program has to be current before values are set, because the glUniform calls write to
    // the current program.
    program.Bind();
    const float rgba[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    program.SetValues(color, rgba, 1);
    program.SetValues(vp, kIdentity, 1);
    program.SetValues(world, kIdentity, 1);
    DrawFullScreen();
    const std::vector<uint8_t> pixels = ReadPixels();
    // The 8-bit results are 0.25 * 255 = 63.75, 0.5 * 255 = 127.5 and 0.75 * 255 = 191.25. The
    // tolerance of 1 allows either rounding, notably of 127.5; alpha 1.0 has to be exactly 255.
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
    // The counter goes in after Create and Bind, so only calls made by SetValues are counted. The
    // real pointer is saved first because the next assignment to the table overwrites it.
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
    // Two equal matrices raise the count from 2 to 4: one call for each, with no comparison
    // against the last value.
    program.SetValues(program.FindUniform("orvix_ObjectToWorld"), kIdentity, 1);
    program.SetValues(program.FindUniform("orvix_ObjectToWorld"), kIdentity, 1);
    EXPECT_EQ(Uniform4Counter::s_Calls, 4) << "the vector form of a matrix goes out as four vectors each time";
    // The driver's entry goes back before the program and the fixture are torn down, so the
    // counter does not stay in the API table.
    m_Api.gl.glUniform4fv = Uniform4Counter::s_Real;
}

// Names longer than 1,023 characters that differ only at their end stay two uniforms.
TEST_F(GlslProgramGLESTest, LongUniformNamesDoNotAlias)
{
    // Each full name is 600 + 1 + 600 + 1 = 1,202 characters and only the last one differs. Cut at
    // 1,023, both would become the same string.
    const std::string prefix(600, 'p');
    const std::string member(600, 'm');
    // One text holds both stages, and the VERTEX and FRAGMENT macros select which main is
    // compiled. One member is used in each stage, since a linker may drop an unused uniform and
    // its lookup would then fail.
    const std::string text = "#version 300 es\nstruct S { highp vec4 " + member + "a; highp vec4 " + member + "b; };\nuniform S " + prefix +
        ";\n#ifdef VERTEX\nin highp vec4 _glesVertex;\nvoid main() { gl_Position = _glesVertex + " + prefix + "." + member + "a; }\n#endif\n"
        "#ifdef FRAGMENT\nout highp vec4 c;\nvoid main() { c = " + prefix + "." + member + "b; }\n#endif\n";
    GlslProgramGLES program(m_Api);
    GLTestCapture capture;
    // The failure message is cut to 400 characters because a log quoting these names would be very
    // long. The capture is created before Create so that it holds the build output.
    ASSERT_TRUE(program.Create(text)) << capture.ConsoleText().substr(0, 400);
    EXPECT_GE(program.FindUniform(prefix + "." + member + "a"), 0);
    EXPECT_GE(program.FindUniform(prefix + "." + member + "b"), 0);
}

// Two kinds of failure are kept apart: source that does not compile leaves a note on the console
// but no error entry, while empty source fails with no message at all. Separate scopes give each
// its own capture.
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
    // All five samplers feed the output colour, so the linker has to keep them active. Nothing is
    // drawn: the test looks only at reflection and at the units assigned.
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
        // Starting at -1 keeps a query that wrote nothing from passing as unit 0. The value comes
        // from the driver, so it proves the unit was really sent and not just recorded.
        GLint unit = -1;
        m_Api.gl.glGetUniformiv(program.GetProgram(), s.location, &unit);
        EXPECT_EQ(unit, s.unit) << s.name;
        units.push_back(s.unit);
    }
    // Sorting removes any dependence on the order of reflection. Finding exactly 0 to 4 then shows
    // that no unit is shared and none is skipped.
    std::sort(units.begin(), units.end());
    EXPECT_EQ(units, (std::vector<int32_t>{0, 1, 2, 3, 4}));
    const GpuProgramParameters& params = program.GetParameters();
    // The five samplers split into two lists: the two multisampled ones and the plain one are
    // texture parameters of dimension 2, and the two buffer samplers are found among the buffer
    // parameters.
    ASSERT_EQ(params.textureParams.size(), 3u);
    for (const TextureParameter& t : params.textureParams)
        EXPECT_EQ(t.dimension, 2);
    int32_t bufferTextures = 0;
    // A buffer texture is marked by the top bit of its index. The cast to unsigned lets that bit
    // be tested without sign trouble, and each match adds 1.
    for (const BufferParameter& b : params.bufferParams)
        bufferTextures += (static_cast<uint32_t>(b.index) & 0x80000000u) != 0;
    EXPECT_EQ(bufferTextures, 2);
}

// Locations follow the attribute table; past the limit the rest stay unbound, the mask is withheld, and
// the program still links.
TEST_F(GlslProgramGLESTest, AttributeLocationsFollowTheTable)
{
    // in_POSITION0 is declared first yet must get location 1, which shows that the table's order
    // decides and not the order in the source.
    const std::string twoPositions = "#version 300 es\n#ifdef VERTEX\nin highp vec4 in_POSITION0;\nin highp vec4 _glesVertex;\n"
                                     "void main() { gl_Position = in_POSITION0 + _glesVertex; }\n#endif\n"
                                     "#ifdef FRAGMENT\nout highp vec4 c;\nvoid main() { c = vec4(1.0); }\n#endif\n";
    {
        GlslProgramGLES program(m_Api);
        ASSERT_TRUE(program.Create(twoPositions));
        EXPECT_EQ(m_Api.gl.glGetAttribLocation(program.GetProgram(), "_glesVertex"), 0);
        EXPECT_EQ(m_Api.gl.glGetAttribLocation(program.GetProgram(), "in_POSITION0"), 1);
        // The mask is 1 and not 3 although locations 0 and 1 are both taken, so it must not be
        // read as a set of used locations.
        EXPECT_EQ(program.GetVertexInputMask(), 1);
    }
    std::string nine = "#version 300 es\n#ifdef VERTEX\n";
    std::string sum;
    // Nine names against a limit of 8, one too many. The loop below declares each and adds it to
    // the position, so none can be dropped as unused.
    const char* names[] = {"_glesVertex", "_glesNormal", "_glesColor", "_glesMultiTexCoord0", "_glesMultiTexCoord1", "_glesMultiTexCoord2",
        "_glesMultiTexCoord3", "_glesTANGENT", "in_TANGENT0"};
    for (const char* name : names)
    {
        nine += std::string("in highp vec4 ") + name + ";\n";
        sum += std::string(sum.empty() ? "" : " + ") + name;
    }
    nine += "void main() { gl_Position = " + sum + "; }\n#endif\n#ifdef FRAGMENT\nout highp vec4 c;\nvoid main() { c = vec4(1.0); }\n#endif\n";
    // The lowered limit must be in place before Create. It changes only the engine's own cap: an
    // OpenGL ES 3.0 driver offers at least 16 attributes, so the link can still succeed and give
    // the unbound attribute a location itself.
    GetGraphicsCaps().gles.maxVertexAttributes = 8;
    GLTestCapture capture;
    GlslProgramGLES program(m_Api);
    EXPECT_TRUE(program.Create(nine));
    EXPECT_TRUE(capture.Has("Shader uses too many vertex attributes for this platform (max is 8)"));
    // -1 stands for a withheld mask, distinct from any mask of real inputs such as the 1 above,
    // while the program itself is still usable.
    EXPECT_EQ(program.GetVertexInputMask(), -1);
    EXPECT_NE(program.GetProgram(), 0u);
}

// Sampler uniform types read their texture dimension from one table; other types are no samplers. The
// comparison and integer forms of 2D arrays and external images count too: a sampler reflected as no sampler
// gets no unit and would read whatever is bound on unit 0.
TEST(GlslSamplerTypesTest, SamplerTypesGiveTheirDimension)
{
    // Multisampled and external forms share dimension 2 with plain 2D, and all three buffer forms
    // give 7. The vector and image types are there to show that -1 means no sampler.
    const struct
    {
        GLenum type;
        int32_t dimension;
    } cases[] = {
        {GL_SAMPLER_2D, 2}, {GL_SAMPLER_2D_MULTISAMPLE, 2}, {GL_INT_SAMPLER_2D_MULTISAMPLE, 2}, {GL_UNSIGNED_INT_SAMPLER_2D_MULTISAMPLE, 2},
        {GL_UNSIGNED_INT_SAMPLER_3D, 3}, {GL_SAMPLER_CUBE_SHADOW, 4}, {GL_SAMPLER_2D_ARRAY, 5}, {GL_SAMPLER_CUBE_MAP_ARRAY, 6},
        {GL_SAMPLER_BUFFER, 7}, {GL_INT_SAMPLER_BUFFER, 7}, {GL_UNSIGNED_INT_SAMPLER_BUFFER, 7}, {GL_FLOAT_VEC4, -1}, {GL_IMAGE_2D, -1},
        {GL_SAMPLER_2D_ARRAY_SHADOW, 5}, {GL_INT_SAMPLER_2D_ARRAY, 5}, {GL_UNSIGNED_INT_SAMPLER_2D_ARRAY, 5}, {GL_SAMPLER_EXTERNAL_OES, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SamplerDimension(c.type), c.dimension) << std::hex << c.type;
}

// A compile or link that fails without an info log is one error entry; the object is deleted and its name
// becomes 0xFFFFFFFF.
TEST(GlslBuildChecksTest, FailuresWithoutALogAreOneErrorAndDeleteTheObject)
{
    ResetFakeGL();
    ResetGraphicsCaps();
    GLApi api;
    {
        // Messages from starting the API go to this short-lived capture, so they cannot disturb
        // the count of one entry checked for each case below.
        GLTestCapture quiet;
        uint32_t level = kGLES30;
        ASSERT_TRUE(GLApiInit(api, level, &FakeGLLookup));
    }
    struct Case
    {
        bool link;
        const char* message;
        const char* deletion;
    };
    for (const Case& c : {Case{false, "GLSL compilation failed, no infolog provided", "glDeleteShader"},
             Case{true, "-------- GLSL link failed, no info log provided.", "glDeleteProgram"}})
    {
        SCOPED_TRACE(c.deletion);
        // Recorded calls are cleared for each case, so the single deletion counted below belongs
        // to this case alone.
        ClearFakeGLCalls();
        GLTestCapture capture;
        GLuint name = 5; // the fakes answer every status query with 0: a failure with an empty log
        // The check takes the name by reference: a failure both returns false and replaces the 5
        // with the no-name value, so a caller cannot go on using the deleted object.
        EXPECT_FALSE(c.link ? CheckGLProgramLinked(api, name) : CheckGLShaderCompiled(api, name));
        EXPECT_EQ(name, kGLNoName);
        EXPECT_EQ(FakeGLCalls(c.deletion), 1);
        ASSERT_EQ(capture.Count(), 1u);
        EXPECT_EQ(capture.Messages()[0].message, c.message);
        EXPECT_EQ(capture.Messages()[0].type, kLogTypeError);
    }
    // The API object is local to this test, so the current pointer is cleared before it goes out
    // of scope.
    SetCurrentGLApi(nullptr);
}

// The device on llvmpipe with the 4 x 4 test target as its back buffer, cleared to transparent black.
class BlitProgramGLESTest : public ::testing::Test
{
protected:
    // A missing context is a limit of the machine and skips the test; a context without a device
    // is a real failure. The back buffer is made active before the clear so that the clear lands
    // in the test target.
    void SetUp() override
    {
        std::string reason;
        StartMesaDevice(m_Context, m_Device, m_Target, reason);
        if (!m_Context)
            GTEST_SKIP() << "no OpenGL ES context here: " << reason;
        ASSERT_TRUE(m_Device) << "the device did not start";
        m_Device->SetBackBufferActive();
        m_Device->Clear(kGfxClearColor, ColorRGBA(0.0f, 0.0f, 0.0f, 0.0f), 1.0f, 0);
    }
    void TearDown() override
    {
        if (!m_Context || !m_Device)
            return;
        // The order matters: the target is destroyed through the device's API, so it goes before
        // the device, and the context stays current until both are gone.
        m_Target.Destroy(m_Device->GetApi());
        m_Device.reset();
        host::EAGLContext::SetCurrentContext(nullptr);
    }
    std::vector<uint8_t> Pixels()
    {
        std::vector<uint8_t> pixels(64, 0);
        ImageReference image;
        // The image wraps the vector's memory with a row pitch of 16 bytes, four pixels of four
        // bytes, so the readback writes straight into the result.
        ImageReferenceInit(image, 4, 4, 16, kTexFormatRGBA32, pixels.data());
        EXPECT_TRUE(m_Device->ReadbackImage(image, 0, 0, 4, 4, 0, 0));
        return pixels;
    }

    std::shared_ptr<host::EAGLContext> m_Context;
    std::unique_ptr<GfxDeviceGLES> m_Device;
    GLTestTarget m_Target;
};

// The blit program copies a texture found by its id: kind 0 writes alpha 1, kind 1 keeps it; the sRGB
// mode converts only the colour channels.
TEST_F(BlitProgramGLESTest, CopiesATextureByItsId)
{
    // Four different values expose swapped channels, and an alpha of 80 tells a copied alpha from
    // one forced to 255. With a single texel, every pixel samples the same colour.
    const uint8_t texel[4] = {200, 100, 50, 80};
    const TextureID id = m_Device->CreateTextureID();
    m_Device->UploadTexture2D(id, 2, texel, 4, 1, 1, kTexFormatRGBA32, 1, 0, 0);
    struct Case
    {
        int32_t kind, srgb;
        int r, g, b, a;
    };
    // In the sRGB rows 200 becomes 229: 200 / 255 = 0.784, and 1.055 * 0.784^(1/2.4) - 0.055 =
    // 0.898, times 255. In the same way 100 gives 168 and 50 gives 122, while alpha stays as the
    // kind decides.
    for (const Case& c : {Case{0, 0, 200, 100, 50, 255}, Case{1, 0, 200, 100, 50, 80}, Case{1, 1, 229, 168, 122, 80}, Case{0, 1, 229, 168, 122, 255}})
    {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " sRGB " << c.srgb);
        BlitProgramGLES blit(m_Device->GetApi());
        ASSERT_TRUE(blit.Create(*m_Device, c.kind, c.srgb));
        blit.DrawFull(*m_Device, id);
        const std::vector<uint8_t> pixels = Pixels();
        EXPECT_NEAR(pixels[0], c.r, 2);
        EXPECT_NEAR(pixels[1], c.g, 2);
        EXPECT_NEAR(pixels[2], c.b, 2);
        EXPECT_EQ(pixels[3], c.a);
    }
    // The blit's vertex input goes through the state cache: the attribute set before it is set again.
    GLApi& api = m_Device->GetApi();
    GLuint other = 0;
    api.gl.glGenBuffers(1, &other);
    api.SetVertexAttribute(0, other, 0, 4, 16, 0);
    BlitProgramGLES blit(api);
    ASSERT_TRUE(blit.Create(*m_Device, 1, 0));
    blit.DrawFull(*m_Device, id);
    // This repeats the call made before the blit. Had the blit changed attribute 0 behind the
    // cache, the call would look redundant and be dropped, and the driver would still name the
    // blit's buffer.
    api.SetVertexAttribute(0, other, 0, 4, 16, 0);
    GLint bound = 0;
    api.gl.glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), other);
    DeleteGLBuffer(api, other);
    // Only the text is generated here, so no OpenGL ES 2.0 context is needed. Kind 0 with sRGB
    // must convert the colour and write 1.0 as alpha in one expression.
    const BlitProgramSources es2 = MakeBlitProgramSources(kGLES20, 0, 1);
    EXPECT_EQ(es2.vertex.substr(0, 1), "\n") << "no version line at OpenGL ES 2.0";
    EXPECT_EQ(es2.fragment.substr(0, 1), "\n");
    EXPECT_NE(es2.fragment.find("vec4(LinearToSRGB(c.rgb), 1.0)"), std::string::npos);
}

// The blit's fixed states are the device's own objects: a state the caller sets again after a blit
// reaches GL, and destroying the program unbinds it and leaves no buffer bound.
TEST_F(BlitProgramGLESTest, FixedStatesGoThroughTheDevice)
{
    const uint8_t texel[4] = {10, 20, 30, 40};
    const TextureID id = m_Device->CreateTextureID();
    m_Device->UploadTexture2D(id, 2, texel, 4, 1, 1, kTexFormatRGBA32, 1, 0, 0);
    // The caller's states turn on blending and culling, both of which the blit turns off, so
    // glIsEnabled shows whose state is in force.
    GfxBlendStateDesc additive = {};
    for (GfxBlendTargetDesc& t : additive.targets)
    {
        t.writeMask = 15;
        t.srcColor = t.srcAlpha = t.dstColor = t.dstAlpha = 1;
    }
    const DeviceBlendState* blend = m_Device->CreateBlendState(additive);
    GfxRasterStateDesc culling = {};
    culling.cullMode = 2;
    culling.depthClip = 1;
    const DeviceRasterState* raster = m_Device->CreateRasterState(culling);
    GLApi& api = m_Device->GetApi();
    BlitProgramGLES blit(api);
    ASSERT_TRUE(blit.Create(*m_Device, 1, 0));
    // The second pass matters: the caller's states come back after a blit, and the next blit must
    // turn them off again instead of assuming that its own are still set.
    for (int pass = 0; pass < 2; ++pass)
    {
        m_Device->SetBlendState(blend);
        m_Device->SetRasterState(raster);
        blit.DrawFull(*m_Device, id);
        EXPECT_FALSE(api.gl.glIsEnabled(GL_BLEND));
        EXPECT_FALSE(api.gl.glIsEnabled(GL_CULL_FACE));
    }
    m_Device->SetBlendState(blend);
    m_Device->SetRasterState(raster);
    EXPECT_TRUE(api.gl.glIsEnabled(GL_BLEND));
    EXPECT_TRUE(api.gl.glIsEnabled(GL_CULL_FACE));
    // Two blits were drawn, yet the pixel equals the texel. Had the second been added to the
    // first, it would read 20, 40, 60.
    ExpectPixel(Pixels(), 5, 10, 20, 30);

    EXPECT_EQ(api.GetCurrentProgram(), blit.GetProgram());
    blit.Destroy();
    // The tracked program and the driver's own binding are both checked, since either could be
    // stale alone. The -1 start values keep an unanswered query from looking like 0.
    EXPECT_EQ(api.GetCurrentProgram(), 0u);
    GLint current = -1, array = -1;
    api.gl.glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    api.gl.glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &array);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(array, 0);
    EXPECT_EQ(blit.GetProgram(), 0u);
}

// Drawing into a rectangle draws the source rectangle there and leaves the viewport and the scissor as
// they were, also when there is no program to draw with.
TEST_F(BlitProgramGLESTest, DrawIntoRectRestoresViewportAndScissor)
{
    // Left half red, right half green.
    const uint8_t texels[16] = {255, 0, 0, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
    const TextureID id = m_Device->CreateTextureID();
    m_Device->UploadTexture2D(id, 2, texels, 16, 4, 1, kTexFormatRGBA32, 1, 0, 0);
    GLApi& api = m_Device->GetApi();
    // The second round never calls Create, so the blit has no program, but the viewport and
    // scissor checks stay the same.
    for (const bool created : {true, false})
    {
        SCOPED_TRACE(created);
        BlitProgramGLES blit(api);
        if (created)
        {
            ASSERT_TRUE(blit.Create(*m_Device, 1, 0));
        }
        // Both rectangles differ from the blit's 2 x 2 target, so a value left behind by the draw
        // would show up in the checks below.
        m_Device->SetViewport({1, 1, 3, 3});
        m_Device->SetScissorRect({0, 1, 4, 2});
        // The green half into the lower-left 2 x 2 pixels.
        blit.DrawIntoRect(*m_Device, 4, 1, id, 2, 0, 2, 1, RectInt{0, 0, 2, 2});
        EXPECT_TRUE(m_Device->IsScissorEnabled());
        GLint viewport[4] = {}, scissor[4] = {};
        api.gl.glGetIntegerv(GL_VIEWPORT, viewport);
        api.gl.glGetIntegerv(GL_SCISSOR_BOX, scissor);
        EXPECT_EQ(viewport[0], 1);
        EXPECT_EQ(viewport[2], 3);
        EXPECT_EQ(scissor[1], 1);
        EXPECT_EQ(scissor[3], 2);
        EXPECT_TRUE(api.gl.glIsEnabled(GL_SCISSOR_TEST));
        m_Device->DisableScissor();
        // Pixels are checked only when there was a program to draw them; without one, the target
        // still holds the first round's image.
        if (created)
        {
            const std::vector<uint8_t> pixels = Pixels();
            ExpectPixel(pixels, 0, 0, 255, 0); // outside the old scissor: the draw was not clipped
            ExpectPixel(pixels, 5, 0, 255, 0);
            // Pixel 2 lies just right of the rectangle and must keep the cleared black, so the
            // draw did not spill over its edge.
            ExpectPixel(pixels, 2, 0, 0, 0);
        }
    }
}
} // namespace
