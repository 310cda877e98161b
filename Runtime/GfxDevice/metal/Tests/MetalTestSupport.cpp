/*
 * Starts the runtime before the tests run and gives MetalDeviceTest its colour drawing.
 * MakeColorPrograms registers C++ natives for the two entry points, creates the programs and
 * describes their constant buffers; SetColorPrograms packs values into word streams and makes the
 * programs current; DrawQuad then issues the draw. A colour draw needs them in that order, since
 * each builds on what the one before set up. The natives, the shader text and the parameter
 * offsets describe the same buffer layout and must change together.
 */
#include "Runtime/GfxDevice/metal/Tests/MetalTestSupport.h"

#include "Runtime/GfxDevice/VertexDeclarationCache.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"

namespace
{
// The caps record and the vertex formats are the runtime initialisation's: these tests start the runtime as
// the player does before any device exists.
class RuntimeEnvironment : public testing::Environment
{
public:
    void SetUp() override { ExecuteRuntimeInitializations(); }
};
// Registered while statics are initialised, before the tests run; GoogleTest takes ownership of
// the environment and deletes it.
testing::Environment* const s_RuntimeEnvironment = testing::AddGlobalTestEnvironment(new RuntimeEnvironment);

const char* const kColorSource = "#include <metal_stdlib>\nusing namespace metal;\n"
                                 "struct VGlobals { float4x4 orvix_ObjectToWorld; float4x4 orvix_MatrixVP; };\n"
                                 "struct FGlobals { float4 _Color; };\n"
                                 "vertex float4 vmain(float4 p [[attribute(0)]] [[stage_in]], constant VGlobals& g [[buffer(0)]]) "
                                 "{ return g.orvix_MatrixVP * (g.orvix_ObjectToWorld * p); }\n"
                                 "fragment half4 fmain(constant FGlobals& g [[buffer(0)]]) { return half4(g._Color); }\n";

// Multiplies a column-major matrix by a vector: row 0 reads m[0], m[4], m[8] and m[12]. out must
// not be v, since each result is written while v is still being read.
void Multiply(const float* m, const float v[4], float out[4])
{
    for (int32_t r = 0; r < 4; ++r)
        out[r] = m[r] * v[0] + m[4 + r] * v[1] + m[8 + r] * v[2] + m[12 + r] * v[3];
}

void RegisterColorNatives()
{
    host::MTLRegisterNativeVertexFunction("vmain", [](const host::MTLNativeStageInput& in, uint32_t vertex, uint32_t instance, host::MTLNativeVertexOut& out) {
        float p[4], world[4];
        in.Attribute(0, vertex, instance, p);
        size_t available = 0;
        const uint8_t* g = in.Bytes(0, &available);
        // With fewer than the 128 bytes of two matrices bound, the vertex is left as it was handed
        // in.
        if (!g || available < 128)
            return;
        float m[32];
        memcpy(m, g, sizeof(m));
        // The floats at m are orvix_ObjectToWorld and those at m + 16, byte 64, are
        // orvix_MatrixVP, applied in the order the shader text has.
        Multiply(m, p, world);
        Multiply(m + 16, world, out.position);
    });
    host::MTLRegisterNativeFragmentFunction("fmain", [](const host::MTLNativeStageInput& in, const host::MTLNativeVertexOut&, float color[4]) {
        size_t available = 0;
        if (const uint8_t* g = in.Bytes(0, &available); g && available >= 16)
            memcpy(color, g, 16);
    });
}
} // namespace

void MetalDeviceTest::MakeColorPrograms()
{
    RegisterColorNatives();
    const std::vector<uint8_t> vs = ProgramCode("vmain", kColorSource), fs = ProgramCode("fmain", kColorSource);
    vertexProgram = new GpuProgramMetal();
    ASSERT_TRUE(vertexProgram->CreateFromCode(kGpuProgramMetalVS, vs.data(), vs.size(), "Fixture/Color"));
    vertexProgram->channelBindings[0] = 0; // position to attribute 0
    fragmentProgram = new GpuProgramMetal();
    ASSERT_TRUE(fragmentProgram->CreateFromCode(kGpuProgramMetalFS, fs.data(), fs.size(), "Fixture/Color"));
    // TearDown destroys the programs in this list through the device.
    programs = {vertexProgram, fragmentProgram};
    const int32_t v = vertexParams.AddConstantBuffer("VGlobals", 128, 0);
    vertexParams.AddMatrixParam("orvix_ObjectToWorld", 0, 0, 0, 4, 4, v, kValueParamMatrix, nullptr);
    vertexParams.AddMatrixParam("orvix_MatrixVP", 64, 0, 0, 4, 4, v, kValueParamMatrix, nullptr);
    const int32_t f = fragmentParams.AddConstantBuffer("FGlobals", 16, 0);
    fragmentParams.AddVectorParam("_Color", 0, 0, 0, 4, f, nullptr);
    vertexParams.MakeReady();
    fragmentParams.MakeReady();
}

void MetalDeviceTest::SetColorPrograms(const float rgba[4], const Matrix4x4f* viewProjection)
{
    auto word = [](std::vector<uint8_t>& s, uint32_t v) {
        const size_t at = s.size();
        s.resize(at + 4);
        memcpy(s.data() + at, &v, 4);
    };
    // Loose segment, FGlobals' record for _Color, no textures, no buffers.
    fragmentValues.clear();
    word(fragmentValues, 0xFFFF);
    word(fragmentValues, 0u | (1u << 16));
    for (int32_t i = 0; i < 4; ++i)
    {
        uint32_t bits;
        memcpy(&bits, &rgba[i], 4);
        word(fragmentValues, bits);
    }
    word(fragmentValues, 0xFFFF);
    word(fragmentValues, 0);
    word(fragmentValues, 0xFFFFFFFFu);
    // The vertex stage's VGlobals gets the camera's view-projection as pass application gathers it.
    vertexValues.clear();
    word(vertexValues, 0xFFFF);
    word(vertexValues, 0u | (1u << 16));
    // SetUp sets the device's matrices to identity, so without an argument positions pass through
    // as clip space unless a test has changed them.
    const float* vp = (viewProjection ? *viewProjection : device->GetBuiltinMatrix(kBuiltinMatrixViewProjection)).GetPtr();
    for (int32_t i = 0; i < 16; ++i)
    {
        uint32_t bits;
        memcpy(&bits, &vp[i], 4);
        word(vertexValues, bits);
    }
    word(vertexValues, 0xFFFF);
    word(vertexValues, 0);
    word(vertexValues, 0xFFFFFFFFu);
    // The structure holds plain pointers, so the streams are members rather than locals, and they
    // are filled completely before data() is taken because growing them may move their bytes.
    ShaderPrograms p = {};
    p.programs[kShaderVertex] = vertexProgram;
    p.programs[kShaderFragment] = fragmentProgram;
    p.parameters[kShaderVertex] = &vertexParams;
    p.parameters[kShaderFragment] = &fragmentParams;
    p.parameterValues[kShaderFragment] = fragmentValues.data();
    p.parameterValueSizes[kShaderFragment] = static_cast<int32_t>(fragmentValues.size());
    p.parameterValues[kShaderVertex] = vertexValues.data();
    p.parameterValueSizes[kShaderVertex] = static_cast<int32_t>(vertexValues.size());
    device->SetShadersThreadable(p);
}

void MetalDeviceTest::DrawQuad(float x0, float y0, float x1, float y1)
{
    // Both triangles run the same way round and share the edge from (x1, y1) to (x0, y0); six
    // corners of 12 bytes make the 72 bytes of the buffer.
    const float quad[] = {x0, y1, 0, x0, y0, 0, x1, y1, 0, x1, y1, 0, x0, y0, 0, x1, y0, 0};
    GfxBufferDesc desc = {sizeof(quad), kGfxBufferVertex, 0, 12};
    GfxBuffer* buffer = device->CreateBuffer(desc, quad, 0);
    VertexChannelsInfo layout = {};
    layout.channels[0] = {0, 0, 0, 3};
    VertexDeclaration* declaration = device->GetVertexDeclaration(layout);
    const VertexStreamSource stream = {buffer, 12, 0};
    DrawBuffersRange range = {};
    range.topology = kPrimitiveTriangles;
    range.vertexCount = 6;
    device->DrawBuffers(nullptr, &stream, 1, &range, 1, declaration, 1);
    // The command buffer keeps the Metal buffer as long as the draw needs it.
    device->DeleteBuffer(buffer);
}
