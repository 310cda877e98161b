/*
 * Compiles GLSL programs through a real device on a Mesa context and checks the parameters
 * reflected from them, the GL calls made for them and the pixels they draw. The usual path is
 * Create, a copy of the reflected parameters, a property sheet turned into a value stream by
 * SetShaders, Draw, then a read-back of the target. The stream's layout comes from the parameters,
 * so a program has to be created before its values can be written. Where pixels cannot show a
 * result, function pointers in the device's GL table are swapped for counting or probing ones, or
 * the CPU copies of its constant buffers are read. The fixture makes the device the process-wide
 * one and owns the programs, the vertex buffer and the target until TearDown.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/GfxDevice/GfxPluginInterfaces.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/VertexDeclarationCache.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/GlslProgramGLES.h"
#include "Runtime/GfxDevice/opengles/Tests/GLTestSupport.h"
#include "Runtime/GfxDevice/utilities/ImageReference.h"
#include "Runtime/GfxDevice/utilities/PixelFormat.h"
#include "Testing/TestFixtures.h"

namespace
{
// Resolves the name at run time so that it can be compared with the names in reflected parameters.
// The variable handed to ShaderPropertyNameInit is a local, so the name registry has to be running
// already: a queued name would be written back after this function returned.
int32_t PropertyId(const char* name)
{
    ShaderPropertyName id = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(id, name);
    return id;
}

Matrix4x4f Translation(float x)
{
    // Element 12 is the x translation of a column-major matrix. With x = 10 the fixture's
    // triangle, which spans x from -1 to 3, lands at 9 to 13, wholly outside the clip range that
    // ends at 1, so the target keeps its clear colour.
    Matrix4x4f m = Matrix4x4f::identity;
    m.m_Data[12] = x;
    return m;
}

// Counts the uniform uploads of the kinds the device sends, forwarding to the driver.
struct UniformCounts
{
    // GL entry points are bare function pointers with no room for an object, so the saved driver
    // functions and the counts have to be static. They outlive a test, which is why Install also
    // resets the counts.
    static inline decltype(GLFunctions::glUniform4fv) s_Vector = nullptr;
    static inline decltype(GLFunctions::glUniformMatrix4fv) s_Matrix = nullptr;
    static inline decltype(GLFunctions::glUniform1iv) s_Integer = nullptr;
    // Calls are counted, not elements: an array of four vectors sent by one glUniform4fv adds one.
    static inline int s_Vectors = 0;
    static inline int s_Matrices = 0;
    static inline int s_Integers = 0;
    static void Vector(GLint location, GLsizei count, const GLfloat* values)
    {
        ++s_Vectors;
        s_Vector(location, count, values);
    }
    static void Matrix(GLint location, GLsizei count, GLboolean transpose, const GLfloat* values)
    {
        ++s_Matrices;
        s_Matrix(location, count, transpose, values);
    }
    static void Integer(GLint location, GLsizei count, const GLint* values)
    {
        ++s_Integers;
        s_Integer(location, count, values);
    }
    // Call this once per device, after start-up has filled the table. A second call on the same
    // table would save the wrappers as the driver's functions, and each wrapper would then call
    // itself without end. Nothing is put back, because the table goes away with the test's device.
    static void Install(GLApi& api)
    {
        s_Vector = api.gl.glUniform4fv;
        s_Matrix = api.gl.glUniformMatrix4fv;
        api.gl.glUniform4fv = &Vector;
        api.gl.glUniformMatrix4fv = &Matrix;
        s_Integer = api.gl.glUniform1iv;
        api.gl.glUniform1iv = &Integer;
        Reset();
    }
    static void Reset() { s_Vectors = s_Matrices = s_Integers = 0; }
};

// The device on llvmpipe as the process's device, the 4 x 4 test target as its back buffer, and a
// triangle over the whole target in a vertex buffer.
class GfxDeviceGLESProgramTest : public ::testing::Test
{
protected:
    // The globals are set only once the device has started, and the buffer and declaration are
    // made through that device. With the three matrices at identity, vertex positions are already
    // clip positions, so a test that wants movement changes just the matrix it is about.
    void SetUp() override
    {
        std::string reason;
        StartMesaDevice(m_Context, m_Device, m_Target, reason);
        if (!m_Context)
            GTEST_SKIP() << "no OpenGL ES context here: " << reason;
        ASSERT_TRUE(m_Device) << "the device did not start";
        SetGfxDevice(m_Device.get());
        SetRenderThreadGfxDevice(m_Device.get());
        // One triangle covers the square target: its long edge runs from (-1, 3) to (3, -1), the
        // line x + y = 2, which touches the clip square only at its corner (1, 1).
        static const float kTriangle[] = {-1, -1, 0, -1, 3, 0, 3, -1, 0}; // clockwise: the front face
        // The stride of 12 is three floats per vertex and has to agree with the stream in Draw and
        // the three components in the declaration. GL supplies 1 for the missing w of a vec4
        // input.
        m_Vertices = m_Device->CreateBuffer(GfxBufferDesc{sizeof(kTriangle), kGfxBufferVertex, 0, 12}, kTriangle, 0);
        VertexChannelsInfo layout = {};
        layout.channels[0] = {0, 0, 0, 3};
        m_Declaration = m_Device->GetVertexDeclaration(layout);
        m_Device->SetWorldMatrix(Matrix4x4f::identity);
        m_Device->SetProjectionMatrix(Matrix4x4f::identity);
        m_Device->SetViewMatrix(Matrix4x4f::identity);
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown after a skipped or failed SetUp too, so there may be no device
        // to release anything through.
        if (!m_Context || !m_Device)
            return;
        // Programs, the buffer and the target are released through the device, so they go before
        // it. The global pointers are cleared before the device is destroyed so that they do not
        // dangle, and the context is given up last because deleting GL objects needs it current.
        for (GpuProgram* p : m_Programs)
            m_Device->DestroyGpuProgram(p);
        m_Device->DeleteBuffer(m_Vertices);
        SetGfxDevice(nullptr);
        SetRenderThreadGfxDevice(nullptr);
        m_Target.Destroy(m_Device->GetApi());
        m_Device.reset();
        host::EAGLContext::SetCurrentContext(nullptr);
    }

    // Null means the device refused the program type; source that fails to compile still gives an
    // object, with IsSupported false, so tests check both. A returned program is recorded for
    // TearDown whether or not it is usable.
    GpuProgram* Create(int32_t type, const std::string& text, CreateGpuProgramOutput& output)
    {
        // The source only points into the text, which therefore has to live through the call. A
        // temporary string as the argument is fine, since it lasts until the whole call expression
        // ends.
        const ProgramSource source{reinterpret_cast<const uint8_t*>(text.data()), text.size()};
        GpuProgram* program = m_Device->CreateGpuProgram(type, source, output);
        if (program)
            m_Programs.push_back(program);
        return program;
    }
    // Makes the program current with the sheet's values, as the pass application does.
    void SetShaders(GpuProgram* program, const GpuProgramParameters& params, const ShaderPropertySheet& sheet)
    {
        // The device gets bare pointers to the parameters and to the stream's bytes. The stream is
        // a fixture member so that the bytes stay in place after this returns, and it is emptied
        // first so that records of an earlier call do not come before the new ones.
        m_Stream.Clear();
        WriteValues(params, &sheet, nullptr, m_Stream, 0, nullptr, nullptr);
        // Only the vertex slot is filled, because one program object holds the linked stages. The
        // fragment stage still counts as active afterwards, as ProgramsTheDeviceCannotUse checks.
        ShaderPrograms programs = {};
        programs.programs[kShaderVertex] = program;
        programs.parameters[kShaderVertex] = &params;
        programs.parameterValues[kShaderVertex] = m_Stream.Data();
        programs.parameterValueSizes[kShaderVertex] = static_cast<int32_t>(m_Stream.Size());
        m_Device->SetShadersThreadable(programs);
    }
    void Draw(uint32_t channelMask)
    {
        // The range leaves its other fields zero, including the instance count; a count of zero
        // draws as one instance. The null first argument means there is no index buffer, so the
        // three vertices are taken in order.
        const VertexStreamSource stream = {m_Vertices, 12, 0};
        DrawBuffersRange range = {};
        range.topology = kPrimitiveTriangles;
        range.vertexCount = 3;
        m_Device->DrawBuffers(nullptr, &stream, 1, &range, 1, m_Declaration, channelMask);
    }
    std::vector<uint8_t> Pixels()
    {
        // A row is 4 pixels of 4 bytes, 16 in all, and four rows make 64 bytes. The buffer starts
        // at zero, so a failed read-back would look like a black target; the check on
        // ReadbackImage is what tells the two apart.
        std::vector<uint8_t> pixels(4 * 4 * 4, 0);
        ImageReference image;
        ImageReferenceInit(image, 4, 4, 16, kTexFormatRGBA32, pixels.data());
        EXPECT_TRUE(m_Device->ReadbackImage(image, 0, 0, 4, 4, 0, 0));
        return pixels;
    }
    // The tolerance of 1 covers rounding to 8 bits: 0.5 becomes 127.5, which may be stored as 127
    // or 128, while 0.25 gives 63.75 and 0.75 gives 191.25. Alpha is not compared.
    void ExpectEveryPixel(uint8_t r, uint8_t g, uint8_t b)
    {
        const std::vector<uint8_t> pixels = Pixels();
        for (size_t i = 0; i < 16; ++i)
        {
            EXPECT_NEAR(pixels[i * 4 + 0], r, 1) << "pixel " << i;
            EXPECT_NEAR(pixels[i * 4 + 1], g, 1) << "pixel " << i;
            EXPECT_NEAR(pixels[i * 4 + 2], b, 1) << "pixel " << i;
        }
    }

    std::shared_ptr<host::EAGLContext> m_Context;
    std::unique_ptr<GfxDeviceGLES> m_Device;
    GLTestTarget m_Target;
    GfxBuffer* m_Vertices = nullptr;
    VertexDeclaration* m_Declaration = nullptr;
    // Programs that TearDown still has to destroy. A test that destroys one itself must take it
    // off this list.
    std::vector<GpuProgram*> m_Programs;
    ParameterValueStream m_Stream;
};

// A program made through the factory reflects its parameters into the output, draws its colour from the
// value stream, and follows the object-to-world matrix, in either built-in form.
TEST_F(GfxDeviceGLESProgramTest, FactoryProgramDrawsItsColourThroughTheDevice)
{
    // Passed into the output so that creation also collects the ids of the properties the program
    // uses; _Color is looked up in it below.
    dynamic_array<int32_t> used;
    CreateGpuProgramOutput output(&used);
    output.shaderName = "Fixture/Color";
    GpuProgram* program = Create(kGpuProgramGLFirst + 2, ReadGLTestFixture("color.glsl"), output);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->implKind, kGpuProgramImplGLES);
    EXPECT_TRUE(program->IsSupported());
    // Bit 0 is the position channel, the one channel the fixture's declaration provides. The same
    // mask is handed to Draw.
    EXPECT_EQ(output.vertexInputMask, 1);
    ASSERT_NE(output.parameters, nullptr);
    const GpuProgramParameters params = *output.parameters; // the sub-program keeps a copy
    EXPECT_NE(std::find(used.begin(), used.end(), PropertyId("_Color")), used.end());
    const BuiltinMatrixParam& world = params.builtinMatrices[kPerDrawObjectToWorld];
    // An index of zero or more means that the matrix was found in the program. The fixture shader
    // declares one matrix in each form, so both ways of sending a matrix are used by the single
    // draw below.
    EXPECT_GE(world.index, 0);
    EXPECT_EQ(world.asVectorArray, 1) << "the vec4-array form";
    EXPECT_GE(params.builtinMatrices[kPerDrawMatrixVP].index, 0);
    EXPECT_EQ(params.builtinMatrices[kPerDrawMatrixVP].asVectorArray, 0) << "the mat4 form";
    ASSERT_EQ(params.valueParams.size(), 2u) << "_Color and the view-projection; object-to-world lives in the built-in table only";

    ShaderPropertySheet sheet;
    sheet.SetVector(PropertyId("_Color"), Vector4f(0.25f, 0.5f, 0.75f, 1.0f), 0);
    m_Device->Clear(kGfxClearColor, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
    SetShaders(program, params, sheet);
    Draw(static_cast<uint32_t>(output.vertexInputMask));
    ExpectEveryPixel(64, 128, 191);

    // Moved out of view: the world matrix changed after the program was set, and the draw sends it.
    m_Device->Clear(kGfxClearColor, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
    m_Device->SetWorldMatrix(Translation(10.0f));
    Draw(1);
    ExpectEveryPixel(0, 0, 0);
    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
}

// Unchanged values and matrices cost no upload; a per-draw sheet sends only what it holds.
TEST_F(GfxDeviceGLESProgramTest, UnchangedValuesAndMatricesAreNotSentAgain)
{
    CreateGpuProgramOutput output;
    GpuProgram* program = Create(kGpuProgramGLFirst + 2, ReadGLTestFixture("color.glsl"), output);
    ASSERT_TRUE(program && program->IsSupported());
    const GpuProgramParameters params = *output.parameters;
    ShaderPropertySheet sheet;
    sheet.SetVector(PropertyId("_Color"), Vector4f(1, 0, 0, 1), 0);
    // Installed before the first SetShaders so that the first upload is counted. That gives the
    // baseline of two vector calls against which the zero of the repeated round means something.
    UniformCounts::Install(m_Device->GetApi());
    SetShaders(program, params, sheet);
    Draw(1);
    EXPECT_EQ(UniformCounts::s_Vectors, 2) << "the colour, and object-to-world as four vectors";
    UniformCounts::Reset();
    // The second round repeats the same sheet and adds a second draw, so both the value cache and
    // the check for a changed world matrix have to hold back their uploads.
    SetShaders(program, params, sheet);
    Draw(1);
    Draw(1);
    EXPECT_EQ(UniformCounts::s_Vectors, 0);
    EXPECT_EQ(UniformCounts::s_Matrices, 1) << "only the stream's view-projection: stream matrices bypass the cache";

    ShaderPropertySheet perDraw;
    perDraw.SetVector(PropertyId("_Color"), Vector4f(0, 0, 1, 1), 0);
    UniformCounts::Reset();
    // The counts are read before Draw, which shows that the sheet's values go to the current
    // program at once rather than at the next draw.
    m_Device->SetShaderPropertiesCopied(perDraw);
    EXPECT_EQ(UniformCounts::s_Vectors, 1);
    EXPECT_EQ(UniformCounts::s_Matrices, 0) << "the sheet holds no matrix";
    Draw(1);
    ExpectEveryPixel(0, 0, 255);
}

// Covers three outcomes: a refused type gives no object, source that does not compile gives an
// unsupported object with no parameters and an input mask of -1, and destroying the program in use
// leaves the device without a current one.
TEST_F(GfxDeviceGLESProgramTest, ProgramsTheDeviceCannotUse)
{
    const std::string text = ReadGLTestFixture("color.glsl");
    {
        CreateGpuProgramOutput output;
        EXPECT_EQ(Create(kGpuProgramGLFirst + 3, text, output), nullptr) << "the ES 2.0 type is not accepted at OpenGL ES 3.0";
    }
    {
        // Holds the compiler's message as text, so that the test can find the shader name that was
        // set in the output.
        GLTestCapture capture;
        CreateGpuProgramOutput output;
        output.shaderName = "Broken";
        GpuProgram* program = Create(kGpuProgramGLFirst + 2, "#version 300 es\n#ifdef VERTEX\nvoid main() { nonsense }\n#endif\n", output);
        ASSERT_NE(program, nullptr);
        EXPECT_FALSE(program->IsSupported());
        EXPECT_EQ(output.parameters, nullptr);
        EXPECT_EQ(output.vertexInputMask, -1);
        EXPECT_NE(capture.ConsoleText().find("shader 'Broken' failed"), std::string::npos);
    }
    // A program that is not the back end's leaves none current; destroying the current one clears it.
    CreateGpuProgramOutput output;
    GpuProgram* program = Create(kGpuProgramGLFirst + 2, text, output);
    ASSERT_NE(program, nullptr);
    // An empty sheet is enough to make the program current, since this part checks state and draws
    // nothing. The temporary sheet is needed only while SetShaders writes the stream.
    SetShaders(program, *output.parameters, ShaderPropertySheet());
    EXPECT_TRUE(m_Device->IsShaderActive(kShaderFragment));
    EXPECT_FALSE(m_Device->IsShaderActive(kShaderHull));
    m_Device->DestroyGpuProgram(program);
    // The program is already destroyed; left in the list, it would be destroyed a second time by
    // TearDown.
    m_Programs.clear();
    EXPECT_EQ(m_Device->GetCurrentProgram(), nullptr);
    EXPECT_FALSE(m_Device->IsShaderActive(kShaderVertex));
}

// Stream values reach the uniforms converted, long arrays bypass the cache, and a stream cut short is
// read only as far as it goes.
TEST_F(GfxDeviceGLESProgramTest, StreamValuesAreConvertedAndReadWithinTheStream)
{
    // The vertex stage uses _Steps and _Rows[19] so that the linker keeps the integer and all 20
    // rows active. 20 rows of 4 floats make the 80 components that are too long for the cache to
    // compare.
    const std::string text = "#version 300 es\nuniform highp int _Steps;\nuniform highp vec4 _Rows[20];\n"
                             "#ifdef VERTEX\nin highp vec4 _glesVertex;\nvoid main() { gl_Position = _glesVertex + _Rows[19] * float(_Steps); }\n#endif\n"
                             "#ifdef FRAGMENT\nout highp vec4 c;\nvoid main() { c = _Rows[3]; }\n#endif\n";
    CreateGpuProgramOutput output;
    // The cast to the back end's own class gives access to the GL program name and to ApplyValues,
    // which the loop below calls directly with shortened streams.
    GlslProgramGLES* program = static_cast<GlslProgramGLES*>(Create(kGpuProgramGLFirst + 2, text, output));
    ASSERT_TRUE(program && program->IsSupported());
    const GpuProgramParameters params = *output.parameters;
    ShaderPropertySheet sheet;
    sheet.SetFloat(PropertyId("_Steps"), 0, 2.7f);
    std::vector<Vector4f> rows(20, Vector4f(0, 0, 0, 0));
    sheet.SetArray(PropertyId("_Rows"), kShaderPropVector, rows.data(), 20);
    UniformCounts::Install(m_Device->GetApi());
    SetShaders(program, params, sheet);
    SetShaders(program, params, sheet);
    // Two identical SetShaders calls make two array uploads, one each. The integer goes through
    // glUniform1iv and is not in this count.
    EXPECT_EQ(UniformCounts::s_Vectors, 2) << "80 components are sent every time";
    GLint steps = 0;
    m_Device->GetApi().gl.glGetUniformiv(program->GetProgram(), m_Device->GetApi().gl.glGetUniformLocation(program->GetProgram(), "_Steps"), &steps);
    // Read back from GL to see the converted value: 2.7 is truncated to 2, where rounding would
    // have given 3.
    EXPECT_EQ(steps, 2);

    // Every cut of the stream: a record that does not fit is not sent, and nothing past the cut is read.
    m_Stream.Clear();
    sheet.SetFloat(PropertyId("_Steps"), 0, 5.0f);
    WriteValues(params, &sheet, nullptr, m_Stream, 0, nullptr, nullptr);
    // Cuts run from 0 bytes to one short of the whole stream, so the complete stream is never
    // applied. Each cut is copied into a vector of its own length, so that a memory checker can
    // notice a read past the end. The program is still current from SetShaders, which the uniform
    // calls rely on.
    for (size_t cut = 0; cut < m_Stream.Size(); ++cut)
    {
        std::vector<uint8_t> copy(m_Stream.Data(), m_Stream.Data() + cut);
        program->ApplyValues(params, copy.data(), copy.size(), *m_Device, nullptr);
    }
    m_Device->GetApi().gl.glGetUniformiv(program->GetProgram(), m_Device->GetApi().gl.glGetUniformLocation(program->GetProgram(), "_Steps"), &steps);
    EXPECT_EQ(steps, 5) << "the scalar record comes first and fits in the longer cuts";
    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
}

// A value too long to compare is still remembered: a shorter value equal to what the cache held before
// must reach GL, not be taken for unchanged.
TEST_F(GfxDeviceGLESProgramTest, ALongUploadRefreshesTheValueCache)
{
    // The colour is the sum of rows 3 and 19, which keeps the whole array active. Row 19 adds
    // nothing to red, green or blue, since it is either still zero or (0, 0, 0, 1), so the pixels
    // show row 3 alone.
    const std::string text = "#version 300 es\nuniform highp vec4 _Rows[20];\n"
                             "#ifdef VERTEX\nin highp vec4 _glesVertex;\nvoid main() { gl_Position = _glesVertex; }\n#endif\n"
                             "#ifdef FRAGMENT\nout highp vec4 c;\nvoid main() { c = _Rows[3] + _Rows[19]; }\n#endif\n";
    CreateGpuProgramOutput output;
    GpuProgram* program = Create(kGpuProgramGLFirst + 2, text, output);
    ASSERT_TRUE(program && program->IsSupported());
    const GpuProgramParameters params = *output.parameters;
    SetShaders(program, params, ShaderPropertySheet());
    // Per-draw sheets send as many elements as they hold.
    auto drawRows = [&](int32_t count, const Vector4f& row3) {
        // The count has to be at least 4, because row 3 is written whatever the count is.
        std::vector<Vector4f> rows(static_cast<size_t>(count), Vector4f(0, 0, 0, 1));
        rows[3] = row3;
        ShaderPropertySheet sheet;
        sheet.SetArray(PropertyId("_Rows"), kShaderPropVector, rows.data(), count);
        m_Device->Clear(kGfxClearColor, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
        m_Device->SetShaderPropertiesCopied(sheet);
        Draw(1);
    };
    const Vector4f red(1, 0, 0, 1), blue(0, 0, 1, 1);
    // Four rows are 16 components, 20 rows are 80. If the long blue upload left the cache as it
    // was, it would still hold the first red rows, the third call would look unchanged, and the
    // target would stay blue.
    drawRows(4, red);
    ExpectEveryPixel(255, 0, 0);
    drawRows(20, blue);
    ExpectEveryPixel(0, 0, 255);
    drawRows(4, red);
    ExpectEveryPixel(255, 0, 0);
}

// Scalars are compared as the stream holds them: a new stream value is sent even when it converts to the
// integer GL already has.
TEST_F(GfxDeviceGLESProgramTest, IntegerScalarsCompareTheStreamValues)
{
    const std::string text = "#version 300 es\nuniform highp int _Steps;\n"
                             "#ifdef VERTEX\nin highp vec4 _glesVertex;\nvoid main() { gl_Position = _glesVertex * float(_Steps); }\n#endif\n"
                             "#ifdef FRAGMENT\nout highp vec4 c;\nvoid main() { c = vec4(1.0); }\n#endif\n";
    CreateGpuProgramOutput output;
    GpuProgram* program = Create(kGpuProgramGLFirst + 2, text, output);
    ASSERT_TRUE(program && program->IsSupported());
    const GpuProgramParameters params = *output.parameters;
    UniformCounts::Install(m_Device->GetApi());
    // All three values convert to the integer 2. The first is sent; 2.2 is sent as well because it
    // differs from 2.7 in the stream; the repeated 2.2 is not, so the running counts are 1, 2 and
    // 2.
    const float values[] = {2.7f, 2.2f, 2.2f};
    const int expected[] = {1, 2, 2};
    for (size_t i = 0; i < 3; ++i)
    {
        ShaderPropertySheet sheet;
        sheet.SetFloat(PropertyId("_Steps"), 0, values[i]);
        SetShaders(program, params, sheet);
        EXPECT_EQ(UniformCounts::s_Integers, expected[i]) << "after the stream value " << values[i];
    }
}
} // namespace

namespace
{
// Uniform blocks: a built-in matrix and a material value live in the device's buffers.
const char kBlockProgram[] = "#version 300 es\n"
                             "layout(std140) uniform PerDraw { highp vec4 hlslcc_mtx4x4orvix_ObjectToWorld[4]; };\n"
                             "layout(std140) uniform PerMaterial { highp vec4 _Tint; };\n"
                             "#ifdef VERTEX\nin highp vec4 _glesVertex;\n"
                             "void main() { gl_Position = hlslcc_mtx4x4orvix_ObjectToWorld[0] * _glesVertex.x + hlslcc_mtx4x4orvix_ObjectToWorld[1] * "
                             "_glesVertex.y + hlslcc_mtx4x4orvix_ObjectToWorld[2] * _glesVertex.z + hlslcc_mtx4x4orvix_ObjectToWorld[3] * _glesVertex.w; }\n"
                             "#endif\n#ifdef FRAGMENT\nout highp vec4 c;\nvoid main() { c = _Tint; }\n#endif\n";

// Follows values from the stream into a block's CPU copy, through the dirty flag, to the GL buffer
// the shader reads. The colour comes from one block and the matrix from the other, so the pixels
// prove both.
TEST_F(GfxDeviceGLESProgramTest, UniformBlocksAreFilledThroughTheDevicesBuffers)
{
    CreateGpuProgramOutput output;
    GpuProgram* program = Create(kGpuProgramGLFirst + 2, kBlockProgram, output);
    ASSERT_TRUE(program && program->IsSupported());
    const GpuProgramParameters params = *output.parameters;
    ASSERT_EQ(params.constantBuffers.size(), 2u);
    // A nonzero tag ties the matrix to a uniform block; zero would mean a plain uniform.
    EXPECT_NE(params.builtinMatrices[kPerDrawObjectToWorld].cbTag, 0u) << "the matrix is a block member";
    for (const ConstantBuffer& block : params.constantBuffers)
        EXPECT_GE(m_Device->GetConstantBuffers().Find(block.name, block.size), 0) << "the device's buffer exists before the first draw";

    ShaderPropertySheet sheet;
    sheet.SetVector(PropertyId("_Tint"), Vector4f(0, 1, 0, 1), 0);
    m_Device->Clear(kGfxClearColor, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
    SetShaders(program, params, sheet);
    Draw(1);
    ExpectEveryPixel(0, 255, 0);

    // The same values again leave the material's buffer as uploaded.
    ConstantBufferSetGLES& buffers = m_Device->GetConstantBuffers();
    // The block is searched for by name, so the test does not depend on the order in which the
    // blocks were reflected.
    const auto block = std::find_if(params.constantBuffers.begin(), params.constantBuffers.end(),
        [](const ConstantBuffer& b) { return b.name == PropertyId("PerMaterial"); });
    ASSERT_NE(block, params.constantBuffers.end());
    const int32_t material = buffers.Find(block->name, block->size);
    ASSERT_GE(material, 0);
    SetShaders(program, params, sheet);
    // The first draw uploaded the buffer, so a clean flag here shows that writing equal bytes does
    // not mark it again.
    EXPECT_FALSE(buffers.IsDirty(material));
    sheet.SetVector(PropertyId("_Tint"), Vector4f(1, 0, 1, 1), 0);
    SetShaders(program, params, sheet);
    // The flag is read before the draw, because the draw uploads the buffer.
    EXPECT_TRUE(buffers.IsDirty(material));
    Draw(1);
    ExpectEveryPixel(255, 0, 255);

    m_Device->Clear(kGfxClearColor, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
    // The program is not set again, so the draw itself has to carry the new matrix into its block.
    // The translation lands in the fourth vec4, which the shader multiplies by w.
    m_Device->SetWorldMatrix(Translation(10.0f));
    Draw(1);
    ExpectEveryPixel(0, 0, 0);
    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
}

// A block is filled from the stream whatever its name: only the instancing blocks are set apart.
TEST_F(GfxDeviceGLESProgramTest, StereoNamedBlocksTakeTheirMembersValues)
{
    // The name is the one the device gives its own single-view stereo block, but this block holds
    // a single vec4. Matching by name alone would confuse the two; lookups therefore take the size
    // as well.
    const char kProgram[] = "#version 300 es\n"
                            "layout(std140) uniform OrvixStereoGlobals { highp vec4 _EyeTint; };\n"
                            "#ifdef VERTEX\nin highp vec4 _glesVertex;\nvoid main() { gl_Position = _glesVertex; }\n#endif\n"
                            "#ifdef FRAGMENT\nout highp vec4 c;\nvoid main() { c = _EyeTint; }\n#endif\n";
    CreateGpuProgramOutput output;
    GpuProgram* program = Create(kGpuProgramGLFirst + 2, kProgram, output);
    ASSERT_TRUE(program && program->IsSupported());
    const GpuProgramParameters params = *output.parameters;
    ASSERT_EQ(params.constantBuffers.size(), 1u);
    EXPECT_EQ(params.constantBuffers[0].kind, kConstantBufferOrdinary);
    ShaderPropertySheet sheet;
    sheet.SetVector(PropertyId("_EyeTint"), Vector4f(0, 0, 1, 1), 0);
    m_Device->Clear(kGfxClearColor, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
    SetShaders(program, params, sheet);
    Draw(1);
    ExpectEveryPixel(0, 0, 255);
    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
}

// What the draw sees of the left eye's projection in the both-eyes block.
struct InstancedDrawProbe
{
    // This stands in for the driver's function because the change it looks for exists only during
    // the draw: the left eye is zeroed before the GL call and put back after it. The device and
    // the real function have to be stored before the table is changed.
    static inline decltype(GLFunctions::glDrawArraysInstanced) s_Real = nullptr;
    static inline GfxDeviceGLES* s_Device = nullptr;
    // Starts at -1, a value the test never writes, so a probe that was not called cannot pass for
    // the expected 0.5 or 0.
    static inline float s_LeftProjection = -1.0f;
    static inline GLsizei s_Instances = 0;
    static void Call(GLenum mode, GLint first, GLsizei count, GLsizei instances)
    {
        ConstantBufferSetGLES& buffers = s_Device->GetConstantBuffers();
        const uint8_t* shadow = buffers.GetShadow(buffers.Find(PropertyId("OrvixStereoGlobals_LeftRight"), sizeof(GfxStereoBlock)));
        // Reads the first float of the block, which is element 0 of the left eye's projection: the
        // 0.5 that the test sets there arrives here.
        memcpy(&s_LeftProjection, shadow, sizeof(float));
        s_Instances = instances;
        s_Real(mode, first, count, instances);
    }
};

// Takes one device through the single view, the two-pass mode (1) and the instanced mode (2) in
// turn. Eye masks have one bit per eye: 2 targets the right eye alone, 3 targets both.
TEST_F(GfxDeviceGLESProgramTest, StereoModesDrawPerEyeOrInstanced)
{
    CreateGpuProgramOutput output;
    GpuProgram* program = Create(kGpuProgramGLFirst + 2, ReadGLTestFixture("color.glsl"), output);
    ASSERT_TRUE(program && program->IsSupported());
    const GpuProgramParameters params = *output.parameters;
    SetShaders(program, params, ShaderPropertySheet());
    ConstantBufferSetGLES& buffers = m_Device->GetConstantBuffers();
    const int32_t single = buffers.Find(PropertyId("OrvixStereoGlobals"), sizeof(GfxStereoBlock));
    ASSERT_GE(single, 0) << "made at start-up";

    // The camera's view reaches the single view's block once.
    Draw(1);
    m_Device->SetViewMatrix(Translation(1.0f));
    EXPECT_TRUE(buffers.IsDirty(single));
    // This draw uploads the block, so the clean flag after the repeated matrix below can only mean
    // that equal values were not written again.
    Draw(1);
    m_Device->SetViewMatrix(Translation(1.0f));
    EXPECT_FALSE(buffers.IsDirty(single));
    m_Device->SetViewMatrix(Matrix4x4f::identity);

    // Two-pass: both eyes draw and the other eye stays current; one targeted eye draws once.
    m_Device->SetSinglePassStereo(1);
    EXPECT_EQ(m_Device->GetCurrentEye(), 0);
    // The statistics start from zero here and run on through the next checks: two draws for both
    // eyes make 2, the single targeted eye makes 3, and the plug-in's one draw makes 4.
    m_Device->GetFrameStats() = GfxDeviceStats();
    Draw(1);
    EXPECT_EQ(m_Device->GetFrameStats().drawCalls, 2u);
    EXPECT_EQ(m_Device->GetCurrentEye(), 1);
    m_Device->SetActiveStereoEyes(2);
    Draw(1);
    EXPECT_EQ(m_Device->GetFrameStats().drawCalls, 3u);
    // A plug-in that draws both eyes itself gets one draw, the current eye left as it was.
    m_Device->SetActiveStereoEyes(3);
    // The hook answers 1 to the draw-once query alone and 0 to any other. It is registered outside
    // the device, so it is removed straight after the draw to keep it from affecting later ones.
    AddShaderCompilerExtEventHook(ShaderCompilerExtEventHook{nullptr, nullptr, [](int32_t query) { return query == kPluginQueryStereoDrawOnce ? 1u : 0u; }});
    const int32_t current = m_Device->GetCurrentEye();
    Draw(1);
    ResetShaderCompilerExtensions();
    EXPECT_EQ(m_Device->GetFrameStats().drawCalls, 4u);
    EXPECT_EQ(m_Device->GetCurrentEye(), current);
    m_Device->SetSinglePassStereo(0);
    EXPECT_EQ(m_Device->GetCurrentEye(), kStereoEyeSingleView);

    // Single-pass instanced: doubled instances; with only the right eye targeted the left one's
    // projection reads zero during the draw and is back afterwards.
    Matrix4x4f leftProjection = Matrix4x4f::identity;
    // 0.5 differs both from identity's 1 and from the 0 of a collapsed eye, so the three states
    // cannot be mistaken for one another.
    leftProjection.m_Data[0] = 0.5f;
    m_Device->SetStereoMatrix(0, kStereoMatrixProjection, leftProjection);
    m_Device->SetActiveStereoEyes(3);
    m_Device->SetSinglePassStereo(2);
    InstancedDrawProbe::s_Real = m_Device->GetApi().gl.glDrawArraysInstanced;
    InstancedDrawProbe::s_Device = m_Device.get();
    m_Device->GetApi().gl.glDrawArraysInstanced = &InstancedDrawProbe::Call;
    Draw(1);
    EXPECT_EQ(InstancedDrawProbe::s_Instances, 2) << "no instances count as one, doubled";
    EXPECT_FLOAT_EQ(InstancedDrawProbe::s_LeftProjection, 0.5f);
    m_Device->SetActiveStereoEyes(2);
    Draw(1);
    EXPECT_FLOAT_EQ(InstancedDrawProbe::s_LeftProjection, 0.0f);
    // Reads the CPU copy after the draw has returned. Together with the zero seen inside the draw,
    // this shows that the projection was collapsed for the draw alone.
    const uint8_t* shadow = buffers.GetShadow(buffers.Find(PropertyId("OrvixStereoGlobals_LeftRight"), sizeof(GfxStereoBlock)));
    float restored = 0;
    memcpy(&restored, shadow, sizeof(float));
    EXPECT_FLOAT_EQ(restored, 0.5f);
    m_Device->GetApi().gl.glDrawArraysInstanced = InstancedDrawProbe::s_Real;
    m_Device->SetSinglePassStereo(0);
    m_Device->SetActiveStereoEyes(3);
    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
}

// A draw without vertex buffers collapses the untargeted eye as any draw does, and gives it back after,
// so that a later draw for both eyes still sees it.
TEST_F(GfxDeviceGLESProgramTest, DrawsWithoutVertexBuffersGiveTheUntargetedEyeBack)
{
    CreateGpuProgramOutput output;
    GpuProgram* program = Create(kGpuProgramGLFirst + 2, ReadGLTestFixture("color.glsl"), output);
    ASSERT_TRUE(program && program->IsSupported());
    const GpuProgramParameters params = *output.parameters;
    SetShaders(program, params, ShaderPropertySheet());
    const uint16_t indices[3] = {0, 1, 2};
    GfxBuffer* indexBuffer = m_Device->CreateBuffer(GfxBufferDesc{sizeof(indices), kGfxBufferIndex, 0, 2}, indices, 0);
    Matrix4x4f leftProjection = Matrix4x4f::identity;
    leftProjection.m_Data[0] = 0.5f;
    m_Device->SetStereoMatrix(0, kStereoMatrixProjection, leftProjection);
    m_Device->SetSinglePassStereo(2);
    m_Device->SetActiveStereoEyes(2);
    ConstantBufferSetGLES& buffers = m_Device->GetConstantBuffers();
    const int32_t bothEyes = buffers.Find(PropertyId("OrvixStereoGlobals_LeftRight"), sizeof(GfxStereoBlock));
    // Both forms, without and with an index buffer, go through the same check. No pixels are
    // compared, since without vertex buffers the outcome that matters is the state of the
    // both-eyes block.
    const std::function<void()> draws[] = {
        [&] { m_Device->DrawNullGeometry(kPrimitiveTriangles, 3, 1); },
        [&] { m_Device->DrawIndexedNullGeometry(kPrimitiveTriangles, indexBuffer, 3, 1, 0); },
    };
    for (const auto& draw : draws)
    {
        draw();
        float left = 0;
        // Read after every draw, so a projection left at zero by the first form would be caught
        // before the second runs.
        memcpy(&left, buffers.GetShadow(bothEyes), sizeof(float));
        EXPECT_FLOAT_EQ(left, 0.5f);
    }
    m_Device->DeleteBuffer(indexBuffer);
    m_Device->SetSinglePassStereo(0);
    m_Device->SetActiveStereoEyes(3);
    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
}
} // namespace

namespace
{
// Builds the same program for a given input primitive: "lines" becomes "layout(lines) in;". The
// body reads only gl_in[0], which exists for points, lines and triangles alike, and emits one
// point, so the input layout is the sole difference between the cases.
std::string GeometryProgramText(const char* input)
{
    return std::string("#version 320 es\nuniform highp mat4 orvix_MatrixVP;\n#ifdef VERTEX\nin highp vec4 _glesVertex;\n"
                       "void main() { gl_Position = orvix_MatrixVP * _glesVertex; }\n#endif\n#ifdef GEOMETRY\nlayout(") +
        input + ") in;\nlayout(points, max_vertices = 1) out;\nvoid main() { gl_Position = gl_in[0].gl_Position; EmitVertex(); EndPrimitive(); }\n" +
        "#endif\n#ifdef FRAGMENT\nout highp vec4 fragColor;\nvoid main() { fragColor = vec4(1.0); }\n#endif\n";
}
} // namespace

// A program's geometry stage records the primitive it takes; a draw of another topology is reported once
// per device and still drawn.
TEST_F(GfxDeviceGLESProgramTest, ADrawNotOfTheGeometryStagesPrimitiveIsReportedOnce)
{
    const std::string kMismatch = "The given primitive topology does not match with the topology expected by the geometry shader";
    // The geometry feature has to be switched on before the programs are created.
    GetGraphicsCaps().shaderFeatureBits |= kShaderFeatureGeometry;
    struct Case
    {
        const char* input;
        int32_t primitive;
        size_t reports; // for two triangle draws
    };
    // The points row mismatches too, but the device has reported once already.
    const Case cases[] = {{"triangles", kPrimitiveTriangles, 0}, {"lines", kPrimitiveLines, 1}, {"points", kPrimitivePoints, 0}};
    // The order of the rows matters. The matching case comes first, while the device could still
    // report, and so proves that a match is silent; "lines" then uses up the one report with its
    // first draw, and its second draw adds none.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.input);
        CreateGpuProgramOutput output;
        GpuProgram* program = Create(kGpuProgramGLFirst + 2, GeometryProgramText(c.input), output);
        ASSERT_TRUE(program && program->IsSupported());
        ASSERT_NE(output.parameters, nullptr);
        const GpuProgramParameters params = *output.parameters;
        // A new capture for each case, so that the count covers this program's two draws and not
        // those of earlier rows.
        LogCapture capture;
        ShaderPropertySheet sheet;
        SetShaders(program, params, sheet);
        EXPECT_EQ(m_Device->GetCurrentProgram()->GetGeometryInputPrimitive(), c.primitive);
        EXPECT_TRUE(m_Device->IsShaderActive(kShaderGeometry));
        EXPECT_FALSE(m_Device->IsShaderActive(kShaderHull));
        Draw(1);
        Draw(1);
        EXPECT_EQ(capture.Count(kMismatch), c.reports);
        CheckGLError(m_Device->GetApi(), nullptr, __FILE__, __LINE__); // a mismatched draw's own GL error
    }
}

// A draw program's storage block is reflected at its binding, with the counter of its name, and the
// sheet's compute buffer reaches it at the draw.
TEST_F(GfxDeviceGLESProgramTest, ADrawProgramReadsItsStorageBuffer)
{
    // The bits are shared by the process, so the old value is kept and written back at the end.
    // The compute feature is set before the program is created.
    uint32_t& features = GetGraphicsCaps().shaderFeatureBits;
    const uint32_t saved = features;
    features |= kShaderFeatureCompute;
    // The comparison with the counters' sum gives both of them a use, without which the linker
    // could drop them and nothing would be reflected.
    const std::string text = "#version 310 es\n#ifdef VERTEX\nin highp vec4 _glesVertex;\nvoid main() { gl_Position = _glesVertex; }\n#endif\n"
                             "#ifdef FRAGMENT\nlayout(std430, binding = 2) readonly buffer Colors { highp vec4 colors[]; };\n"
                             "layout(binding = 1, offset = 4) uniform atomic_uint Colors_counter;\nlayout(binding = 0, offset = 0) uniform atomic_uint Alone_counter;\n"
                             "out highp vec4 fragColor;\nvoid main() {\n    fragColor = colors[1];\n    if (atomicCounter(Colors_counter) + atomicCounter(Alone_counter) == 12345u) fragColor = vec4(0.0);\n}\n#endif\n";
    CreateGpuProgramOutput output;
    GpuProgram* program = Create(kGpuProgramGLFirst + 2, text, output);
    ASSERT_TRUE(program && program->IsSupported());
    ASSERT_NE(output.parameters, nullptr);
    const GpuProgramParameters params = *output.parameters;
    // The list is indexed by binding as far as the block's binding 2, so entries 0 and 1 are
    // fillers with the name -1 and Colors is entry 2. Alone_counter has no block to join; it
    // follows as entry 3 with index -1.
    ASSERT_EQ(params.bufferParams.size(), 4u) << "one entry per binding up to the block's, then the lone counter";
    EXPECT_EQ(params.bufferParams[0].name, -1);
    EXPECT_EQ(params.bufferParams[2].name, PropertyId("Colors"));
    EXPECT_EQ(params.bufferParams[2].index, 2);
    EXPECT_EQ(params.bufferParams[2].extra[0], 1) << "the counter of the block's name: its binding";
    EXPECT_EQ(params.bufferParams[2].extra[1], 4) << "and its offset";
    EXPECT_EQ(params.bufferParams[3].name, PropertyId("Alone"));
    EXPECT_EQ(params.bufferParams[3].index, -1);
    EXPECT_EQ(params.bufferParams[3].extra[0], 0);

    const ComputeBufferID colors = m_Device->CreateComputeBufferID();
    ASSERT_TRUE(m_Device->CreateComputeBuffer(colors, 32, false, false));
    // Two vec4 values in 32 bytes: black first, then red. The shader reads colors[1], 16 bytes in,
    // so red appears only if the buffer is bound and read at the right offset; the clear colour
    // and the first element are both black.
    const float values[8] = {0, 0, 0, 1, 1, 0, 0, 1};
    m_Device->SetComputeBufferData(colors, values, sizeof(values), 0);
    ShaderPropertySheet sheet;
    // The sheet carries the buffer's id under the block's name, and SetShaders writes it into the
    // stream like any other value.
    sheet.SetBuffer(PropertyId("Colors"), static_cast<int32_t>(colors), 0);
    m_Device->Clear(kGfxClearColor, ColorRGBA(0, 0, 0, 1), 1.0f, 0);
    SetShaders(program, params, sheet);
    Draw(1);
    ExpectEveryPixel(255, 0, 0);
    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
    m_Device->DestroyComputeBuffer(colors);
    features = saved;
}

// Images and counter buffers also fill the two reflection lists: {name, binding} per image, and the counter
// buffers' bindings; an array of counters is named without its "[0]".
TEST_F(GfxDeviceGLESProgramTest, ImagesAndCounterArraysAreReflected)
{
    // Saved for the same reason as in the storage buffer test: the bits are changed for the whole
    // process and written back at the end.
    uint32_t& features = GetGraphicsCaps().shaderFeatureBits;
    const uint32_t saved = features;
    features |= kShaderFeatureCompute;
    const std::string text = "#version 310 es\n#ifdef VERTEX\nin highp vec4 _glesVertex;\nvoid main() { gl_Position = _glesVertex; }\n#endif\n"
                             "#ifdef FRAGMENT\nlayout(rgba8, binding = 3) writeonly uniform highp image2D Target;\n"
                             "layout(binding = 2, offset = 0) uniform atomic_uint Items_counter[2];\nout highp vec4 fragColor;\n"
                             "void main() {\n    imageStore(Target, ivec2(0), vec4(1.0));\n"
                             "    fragColor = vec4(float(atomicCounter(Items_counter[1])));\n}\n#endif\n";
    CreateGpuProgramOutput output;
    GpuProgram* program = Create(kGpuProgramGLFirst + 2, text, output);
    ASSERT_TRUE(program && program->IsSupported());
    ASSERT_NE(output.parameters, nullptr);
    // A reference is enough here, because the output lives to the end of the test and no other
    // program is created into it.
    const GpuProgramParameters& params = *output.parameters;
    // The list is flat, two integers per image, so a size of 2 means one image: its name, then its
    // binding 3.
    ASSERT_EQ(params.storageBindings.size(), 2u);
    EXPECT_EQ(params.storageBindings[0], PropertyId("Target"));
    EXPECT_EQ(params.storageBindings[1], 3);
    ASSERT_EQ(params.storageNames.size(), 1u);
    // Despite the list's name the entry is a binding, the 2 from the counter array's layout. The
    // array's two counters share that binding and give one entry.
    EXPECT_EQ(params.storageNames[0], 2);
    ASSERT_EQ(params.bufferParams.size(), 1u) << "the counter array stands alone";
    // Both the "_counter" ending and the array suffix are gone, so the name equals that of a
    // buffer called Items.
    EXPECT_EQ(params.bufferParams[0].name, PropertyId("Items"));
    EXPECT_EQ(params.bufferParams[0].index, -1);
    EXPECT_EQ(params.bufferParams[0].extra[0], 2);
    features = saved;
}
