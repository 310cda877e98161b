/*
 * Exercises how GPU programs are created from a type number and the current renderer, then a bare
 * program's defaults, two helper functions and the built-in shader parameter tables. The fixture
 * installs one fake factory for both the GL and the Metal family and a trace device for the render
 * thread, so creation runs its type and renderer checks and ends in a FakeProgram. The accepted
 * types written into the caps decide which GL types pass. Device, factories and caps are global
 * and outlive a test, so TearDown puts them back. The other tests use no fixture and call the
 * functions directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Runtime/Foundation/Memory/AllocationCount.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Testing/LogCapture.h"

namespace
{
// Expected in the log for the rows marked reported and for no others: a refusal of a known type
// has to come without this message.
const char* const kUnrecognised = "GpuProgram creation error: shader program type is unrecognised. You might have a precompiled shader asset from an old Orvix version.";

struct FakeProgram : GpuProgram
{
    int32_t type;
    explicit FakeProgram(int32_t t) : type(t) {}
};
int32_t s_FactoryCalls = 0;
GpuProgram* MakeFake(int32_t type, const ProgramSource&, CreateGpuProgramOutput& output)
{
    ++s_FactoryCalls;
    // Gives the output its parameters, which the Metal test below expects to be non-null after
    // creation.
    CreateOutputParameters(output);
    return new FakeProgram(type);
}

class GpuProgramTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The caps record is made by the runtime initialisation, so this has to run before the
        // reset and the writes below.
        ExecuteRuntimeInitializations();
        SetGpuProgramFactory(kGpuProgramFamilyGL, &MakeFake);
        SetGpuProgramFactory(kGpuProgramFamilyMetal, &MakeFake);
        ResetGraphicsCaps();
        GraphicsCapsGLES& gles = GetGraphicsCaps().gles;
        // Types 4 and 3 are accepted and type 5 is left out, so the table below can have type 5
        // refused on account of the context's list.
        gles.acceptedProgramTypes[0] = 4;
        gles.acceptedProgramTypes[1] = 3;
        gles.acceptedProgramTypeCount = 2;
        s_FactoryCalls = 0;
    }
    void TearDown() override
    {
        // The device is a member of the fixture, so the global pointer has to go before the
        // fixture does or it would dangle.
        SetRenderThreadGfxDevice(nullptr);
        SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
        SetGpuProgramFactory(kGpuProgramFamilyMetal, nullptr);
        ResetGraphicsCaps();
    }
    void UseRenderer(int32_t renderer)
    {
        m_Device.SetRenderer(renderer);
        SetRenderThreadGfxDevice(&m_Device);
    }
    GpuProgram* Create(int32_t type)
    {
        const ProgramSource source{reinterpret_cast<const uint8_t*>("x"), 1};
        // The output, with the parameters it owns, ends with this call. The returned program lives
        // on and is the caller's to destroy.
        CreateGpuProgramOutput output;
        return CreateGpuProgramFromBlob(type, source, output);
    }
    TraceGfxDevice m_Device;
};

TEST_F(GpuProgramTest, CreationFollowsTheTypeTableAndTheRenderer)
{
    struct Row
    {
        int32_t renderer, type;
        // A refusal takes one of three forms: unsupported without a message (type 23 on OpenGL ES
        // 3), reported as unrecognised but not unsupported (type 26 on Metal), or neither, as
        // under the null renderer, where even type 4 gives a plain null.
        bool created, reported, unsupported;
    };
    const Row rows[] = {
        {kGfxRendererOpenGLES3, 1, false, false, true},
        {kGfxRendererOpenGLES3, 4, true, false, false},
        {kGfxRendererOpenGLES3, 3, true, false, false},
        {kGfxRendererOpenGLES3, 5, false, false, true}, // not accepted by this context
        {kGfxRendererOpenGLES3, 23, false, false, true},
        {kGfxRendererOpenGLES3, 12, false, false, true},
        {kGfxRendererOpenGLES3, 25, false, false, true},
        {kGfxRendererMetal, 5, false, false, true},
        {kGfxRendererMetal, 24, true, false, false},
        {kGfxRendererMetal, 26, false, true, false},
        {kGfxRendererOpenGLES3, 0, false, true, false},
        {kGfxRendererNull, 1, false, false, false},
        {kGfxRendererNull, 4, false, false, false},
    };
    for (const Row& row : rows)
    {
        UseRenderer(row.renderer);
        // Made anew for each row and before Create, so a message from an earlier row cannot count
        // for this one.
        LogCapture log;
        GpuProgram* program = Create(row.type);
        EXPECT_EQ(program != nullptr, row.created) << row.renderer << "/" << row.type;
        EXPECT_EQ(log.Has(kUnrecognised), row.reported) << row.renderer << "/" << row.type;
        EXPECT_EQ(IsGpuProgramTypeUnsupported(row.type), row.unsupported) << row.renderer << "/" << row.type;
        // EXPECT_EQ does not end the row, so the pointer itself is tested and not row.created.
        if (program)
        {
            EXPECT_TRUE(program->IsSupported());
            m_Device.DestroyGpuProgram(program);
        }
    }
}

TEST_F(GpuProgramTest, MetalProgramsTakeTheCallersChannelBindings)
{
    UseRenderer(kGfxRendererMetal);
    const ProgramSource source{reinterpret_cast<const uint8_t*>("x"), 1};
    CreateGpuProgramOutput output;
    for (int8_t i = 0; i < 16; ++i)
    {
        // Low entries hold 0 to 15 and high ones 100 to 115, so the checks can tell the halves
        // apart: binding 3 comes from low[3], and binding 16 + 5 from high[5], which is 105.
        output.channelBindingsLow[i] = i;
        output.channelBindingsHigh[i] = static_cast<int8_t>(100 + i);
    }
    GpuProgram* program = CreateGpuProgramFromBlob(kGpuProgramMetalVS, source, output);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->channelBindings[3], 3);
    EXPECT_EQ(program->channelBindings[16 + 5], 105);
    EXPECT_NE(output.parameters, nullptr); // owned and freed by the output
    delete program;
}

TEST(GpuProgramBase, AFreshProgramHasNoBindingsAndIsSupported)
{
    GpuProgram program;
    EXPECT_EQ(program.implKind, -1);
    EXPECT_EQ(program.programClass, 1);
    EXPECT_TRUE(program.IsSupported());
    for (int8_t binding : program.channelBindings)
        EXPECT_EQ(binding, -1);
    // The answer follows the flag at each call; it is not settled at construction.
    program.notSupported = 1;
    EXPECT_FALSE(program.IsSupported());
}

TEST(GpuProgramHelpers, ArrayParameterNames)
{
    bool zero = false;
    // Either a "[0]" suffix or a size above 1 makes an array. The flag reports the suffix alone
    // and is written as false too: "_Colors" with size 4 clears the true left by the call before.
    // A bare "[0]" has no name in front and is refused, and the flag pointer may be left out.
    EXPECT_TRUE(IsArrayParameterName("_Colors[0]", 10, 1, &zero));
    EXPECT_TRUE(zero);
    EXPECT_TRUE(IsArrayParameterName("_Colors", 7, 4, &zero));
    EXPECT_FALSE(zero);
    EXPECT_FALSE(IsArrayParameterName("[0]", 3, 1, &zero));
    EXPECT_FALSE(zero);
    EXPECT_FALSE(IsArrayParameterName("_Color", 6, 1));
}

TEST(GpuProgramHelpers, ShaderLevelsFromCapabilityBits)
{
    // Levels do not simply follow the highest bit: 0x4000 alone gives 45 and 0x20000 alone gives
    // 46, but the two together, 0x24000, give 50, as 0x40000 does by itself. No bits at all give
    // 30, while bit 0 alone gives 20.
    const struct
    {
        uint32_t bits;
        int32_t level;
    } rows[] = {
        {0, 30}, {1, 20}, {0x21, 25}, {0xE3, 30}, {0xFF7, 35}, {0x1FF7, 40}, {0xCFF7, 45}, {0x31FF7, 46}, {0x3DFF7, 50},
        {0x10, 30}, {0x400, 35}, {0x1000, 40}, {0x4000, 45}, {0x20000, 46}, {0x40000, 50}, {0x24000, 50},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ShaderLevelFromCapabilities(row.bits), row.level) << std::hex << row.bits;
}

TEST(BuiltinShaderParamNames, TablesResolveNamesAliasesAndArrays)
{
    int32_t index = -1;
    EXPECT_TRUE(FindBuiltinPerDrawMatrix("_Object2World", &index));
    EXPECT_EQ(index, 0);
    EXPECT_TRUE(FindBuiltinPerDrawMatrix("orvix_ObjectToWorld", &index));
    EXPECT_EQ(index, 0);
    EXPECT_TRUE(FindBuiltinPerDrawMatrix("orvix_MatrixVP", &index));
    EXPECT_EQ(index, 5);
    EXPECT_TRUE(FindBuiltinVector("orvix_LightPosition", &index));
    EXPECT_EQ(index, 8);
    // The array size is kept at the first element: index 8 answers 8, while index 9 inside the
    // same array answers 1.
    EXPECT_EQ(GetBuiltinVectorArraySize(8), 8);
    EXPECT_EQ(GetBuiltinVectorArraySize(9), 1);
    EXPECT_TRUE(FindBuiltinVector("glstate_light2_spotDirection", &index));
    EXPECT_EQ(index, 18);
    EXPECT_TRUE(FindBuiltinVector("_Time", &index));
    EXPECT_EQ(index, 73);
    // An element of a matrix array resolves to base plus element: 6 + 3 is 9.
    EXPECT_TRUE(FindBuiltinMatrix("_World2Shadow3", &index));
    EXPECT_EQ(index, 9);
    EXPECT_EQ(GetBuiltinMatrixArraySize(6), 4);
    EXPECT_TRUE(FindBuiltinTexture("bump", &index));
    EXPECT_EQ(index, 7);
    EXPECT_FALSE(FindBuiltinVector("orvix_SH", nullptr));
    EXPECT_FALSE(FindBuiltinTexture(nullptr, nullptr));
    // Indices outside the table, on either side, give the placeholder name and not a null pointer.
    EXPECT_STREQ(GetBuiltinVectorName(114), "<noninit>");
    EXPECT_STREQ(GetBuiltinVectorName(-1), "<noninit>");
    EXPECT_STREQ(GetBuiltinMatrixName(21), "orvix_MatrixNonJitteredVP");
    EXPECT_STREQ(GetBuiltinTextureName(23), "<noninit>");
}

TEST(BuiltinShaderParamNames, TheTablesAreMadeOnceAndFreedByTheCleanUp)
{
    // Makes sure the tables exist whichever tests ran earlier, so that the first count is a fair
    // base.
    InitializeBuiltinShaderParamNames();
    const uint64_t before = GetThreadLastingAllocationCount();
    InitializeBuiltinShaderParamNames();
    // Counts go into locals before the first EXPECT, so nothing the checks themselves allocate can
    // enter them.
    const uint64_t again = GetThreadLastingAllocationCount();
    CleanupBuiltinShaderParamNames();
    int32_t index = -1;
    const bool found = FindBuiltinVector("_Time", &index);
    const uint64_t remade = GetThreadLastingAllocationCount();
    EXPECT_EQ(again, before) << "a second start-up keeps the tables";
    EXPECT_TRUE(found) << "a lookup after the clean-up makes them again";
    EXPECT_EQ(index, 73);
    // The remake after the clean-up is the one lasting allocation since the first count, and
    // freeing the old tables takes nothing off.
    EXPECT_EQ(remade, before + 1);
}
} // namespace
