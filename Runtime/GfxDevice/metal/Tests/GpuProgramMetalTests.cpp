/*
 * Runs GpuProgramMetal through hand-made code blobs, stage choices, remap keys and parameter
 * streams, and compares what comes out. Code blobs come from the fixture's ProgramCode, except
 * where a case needs a broken one. The value tests feed the kind of word stream that
 * SetColorPrograms also writes, then read the constant region back or count log messages. Tests
 * that apply values call MakeColorPrograms first, because fragmentProgram is null until then.
 */
#include "Runtime/GfxDevice/metal/Tests/MetalTestSupport.h"

#include "Testing/LogCapture.h"

// Program code comes from shader assets, which may be downloaded: every malformed shape leaves an
// unusable program, never a read past the code.
TEST_F(MetalDeviceTest, ProgramCodeThatBreaksItsShapeGivesAnUnusableProgram)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> code;
        bool supported;
    };
    std::vector<uint8_t> past = ProgramCode("vmain", "vertex float4 vmain() {}");
    // The well-formed blob is 34 bytes long (4 for the offset, 6 for the name and its zero, 24 of
    // text), so an offset of 4096 lies far outside it.
    const uint32_t far = 4096;
    memcpy(past.data(), &far, 4);
    // The offset 9 equals the blob's size and none of the five name bytes is zero, so a search for
    // the terminator has to stop at the end of the code.
    std::vector<uint8_t> unterminated = {9, 0, 0, 0, 'v', 'm', 'a', 'i', 'n'};
    std::vector<uint8_t> noText = ProgramCode("vmain", "");
    const Case cases[] = {
        {"well formed", ProgramCode("vmain", "vertex float4 vmain() {}"), true},
        {"offset past the code", past, false},
        {"name without terminator", unterminated, false},
        {"offset at the end", noText, false},
        {"shorter than the offset", {1, 0}, false},
        {"entry missing from the text", ProgramCode("other", "vertex float4 vmain() {}"), false},
    };
    for (const Case& c : cases)
    {
        GpuProgramMetal program;
        program.CreateFromCode(kGpuProgramMetalVS, c.code.data(), c.code.size(), "Fuzzed");
        EXPECT_EQ(program.IsSupported(), c.supported) << c.name;
        // The stage comes from the program type even when the code is rejected.
        EXPECT_EQ(program.stage, 1) << c.name;
    }
}

// Stored programs take their stage from the program type, built-in ones from the stage they are given;
// the base holds it as well.
TEST_F(MetalDeviceTest, ProgramsTakeTheirStageFromTypeOrBuiltinStage)
{
    const std::string text = "vertex float4 vmain() {}";
    const struct
    {
        bool builtin;
        // The last row shows that a built-in stage of 0 ends up as 2, the same as the fragment
        // stage.
        int32_t typeOrStage, stage;
    } rows[] = {{false, kGpuProgramMetalVS, 1}, {false, kGpuProgramMetalFS, 2}, {true, 1, 1}, {true, 2, 2}, {true, 0, 2}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.builtin << " " << row.typeOrStage);
        GpuProgramMetal program;
        const std::vector<uint8_t> code = ProgramCode("vmain", text);
        EXPECT_TRUE(row.builtin ? program.CreateBuiltin(row.typeOrStage, text, "vmain")
                                : program.CreateFromCode(row.typeOrStage, code.data(), code.size(), nullptr));
        EXPECT_EQ(program.stage, row.stage);
        EXPECT_EQ(program.implKind, row.stage);
    }
}

TEST_F(MetalDeviceTest, RemapKeysCompileWithDefinitionLines)
{
    GpuProgramMetal program;
    const std::vector<uint8_t> code = ProgramCode("fmain", "fragment half4 fmain() {}");
    ASSERT_TRUE(program.CreateFromCode(kGpuProgramMetalFS, code.data(), code.size(), nullptr));
    EXPECT_EQ(program.stage, 2);
    host::Strong<host::MTLLibrary> plain = CompileMetalLibrary(*mtl, program.text, true, kMetalNoRemap);
    EXPECT_EQ(plain->source(), program.text);
    host::Strong<host::MTLLibrary> remapped = CompileMetalLibrary(*mtl, program.text, true, 0x0000000076543210ull);
    // The key is read four bits at a time from the low end: 0x76543210 gives 0 to 7 for the first
    // list, and the zero upper half gives the second. rfind with position 0 tests for a prefix.
    EXPECT_EQ(remapped->source().rfind("#define XLT_REMAP_I {0,1,2,3,4,5,6,7}\n#define XLT_REMAP_O {0,0,0,0,0,0,0,0}\n", 0), 0u);
    EXPECT_NE(program.GetFunction(0x0000000076543210ull), nullptr);
}

TEST_F(MetalDeviceTest, ValuesAreWrittenInTheirBaseTypes)
{
    struct Case
    {
        int32_t type;
        float value;
        std::vector<uint8_t> bytes;
    };
    // -3.7 is cut towards zero to -3, so its bytes are those of 0xFFFFFFFD, low byte first; -0.0
    // counts as false.
    const Case cases[] = {
        {2, 0.5f, {1}},
        {2, -0.0f, {0}},
        {1, -3.7f, {0xFD, 0xFF, 0xFF, 0xFF}},
        {4, 70000.9f, {0x70, 0x11}}, // low 16 bits of 70000
        {3, 1.00048828125f, {0x01, 0x3C}}, // a tie rounds away from zero: 1.0009765625
        {0, 2.5f, {0, 0, 0x20, 0x40}},
    };
    MakeColorPrograms();
    for (const Case& c : cases)
    {
        GpuProgramParameters params;
        const int32_t cb = params.AddConstantBuffer("FGlobals", 16, 0);
        params.AddVectorParam("_Value", 4, 0, c.type, 1, cb, nullptr);
        params.MakeReady();
        std::vector<uint8_t> stream(4 * 6);
        const uint32_t words[6] = {0xFFFF, 0u | (1u << 16), 0, 0xFFFF, 0, 0xFFFFFFFFu};
        memcpy(stream.data(), words, sizeof(words));
        memcpy(stream.data() + 8, &c.value, 4);
        ShaderPrograms p = {};
        p.programs[kShaderFragment] = fragmentProgram;
        p.parameters[kShaderFragment] = &params;
        p.parameterValues[kShaderFragment] = stream.data();
        p.parameterValueSizes[kShaderFragment] = static_cast<int32_t>(stream.size());
        device->SetShadersThreadable(p);
        // _Value was added at offset 4 of the buffer, hence the 4 here.
        const uint8_t* written = device->GetConstantRegion() + device->GetConstantOffset(kShaderFragment, 0) + 4;
        EXPECT_EQ(std::vector<uint8_t>(written, written + c.bytes.size()), c.bytes) << c.type << " " << c.value;
    }
}

TEST_F(MetalDeviceTest, LooseValuesHaveNoDestinationAndAreReportedOnce)
{
    MakeColorPrograms();
    GpuProgramParameters params;
    params.AddVectorParam("_Loose", 0, 0, 0, 4, -1, nullptr);
    params.MakeReady();
    LogCapture log;
    // The record stands in the first segment, ahead of the first 0xFFFF, because _Loose was added
    // with buffer -1. Eight words are passed on; the ninth is outside the given size.
    const uint32_t words[9] = {0u | (1u << 16), 1, 2, 3, 4, 0xFFFF, 0, 0xFFFFFFFFu, 0};
    for (int32_t i = 0; i < 2; ++i)
        fragmentProgram->ApplyParameters(*device, params, reinterpret_cast<const uint8_t*>(words), 8 * 4);
    EXPECT_EQ(log.Count(), 1u);
}
