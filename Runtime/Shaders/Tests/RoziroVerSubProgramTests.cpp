/*
 * Exercises ShaderCreateSubProgram on hand-built records: which variants it refuses with a null
 * result, and what the sub-program it does make contains. A tracing device stands in for the
 * graphics device, and graphics caps set by the fixture supply the limits and the accepted program
 * type. Each test fills a record, asks for a sub-program, then inspects its fields, the device's
 * call log or the captured messages. The caps, the current device and the once-only message state
 * are global, so the fixture resets them around each test.
 */
#include <gtest/gtest.h>

#include <memory>

#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/Serialization/Files/FileUtilities.h"
#include "Runtime/Shaders/RoziroVerSubProgram.h"
#include "Runtime/Shaders/SerializedSubProgram.h"
#include "Runtime/Shaders/Tests/ShaderTestSupport.h"
#include "Testing/LogCapture.h"

using shadertest::Name;

namespace
{
class RoziroVerSubProgramTest : public testing::Test
{
protected:
    // The caps are reset before the values below are written, since a reset afterwards would
    // discard them. With these values a GLES3 record passes at up to two textures, with no
    // random-write target, and with program type 4 alone.
    void SetUp() override
    {
        ExecuteRuntimeInitializations();
        ResetGraphicsCaps();
        GetGraphicsCaps().maxTextureUnits = 2;
        GetGraphicsCaps().maxRandomWriteTargets = 0;
        GraphicsCapsGLES& gles = GetGraphicsCaps().gles;
        gles.acceptedProgramTypes[0] = 4;
        gles.acceptedProgramTypeCount = 1;
        m_Device.SetRenderer(kGfxRendererOpenGLES3);
        SetRenderThreadGfxDevice(&m_Device);
        // The limit messages are logged once per run; each test is a run of its own.
        ClearLogMessagesOnce();
    }
    // The device is a member of the fixture, so its registration is withdrawn here, before the
    // member is destroyed and the global pointer would dangle.
    void TearDown() override
    {
        SetRenderThreadGfxDevice(nullptr);
        ResetGraphicsCaps();
    }
    // Type 4 is the one entry in the accepted list, so a record from here passes the type check
    // and a test changes just the field it is about.
    static SerializedSubProgram GlslRecord()
    {
        SerializedSubProgram r;
        r.m_GpuProgramType = 4;
        return r;
    }
    TraceGfxDevice m_Device;
};

TEST_F(RoziroVerSubProgramTest, VariantsForAnotherTierFeaturesOrTypeAreSkipped)
{
    // One field is wrong at a time and is put right before the next step, so each null result has
    // a single cause. Tier 3, no requirements and type 4 remain at the end, and that combination
    // is built.
    SerializedSubProgram r = GlslRecord();
    r.m_ShaderHardwareTier = 1;
    EXPECT_EQ(ShaderCreateSubProgram(r, nullptr, nullptr), nullptr);
    r.m_ShaderHardwareTier = 3;
    r.m_ShaderRequirements = 0x2000;
    EXPECT_EQ(ShaderCreateSubProgram(r, nullptr, nullptr), nullptr);
    r.m_ShaderRequirements = 0;
    r.m_GpuProgramType = 23;
    EXPECT_EQ(ShaderCreateSubProgram(r, nullptr, nullptr), nullptr);
    r.m_GpuProgramType = 4;
    shadertest::SubProgramPtr sub(ShaderCreateSubProgram(r, nullptr, nullptr));
    EXPECT_NE(sub, nullptr);
}

TEST_F(RoziroVerSubProgramTest, ParametersChannelsAndUsedNamesAreRegistered)
{
    SerializedSubProgram r = GlslRecord();
    // Both pairs set a bit in vertexInputMask, 8 + 16 = 24, but only the pair (3, 14) receives a
    // channel binding, 2. Entry 4 stays at 0xFF.
    r.m_Channels.Add(3, 14);
    r.m_Channels.Add(4, 5);
    r.AddVectorParam(CoreString("_Tint"), 0, 0, 0, 4);
    r.AddMatrixParam(CoreString("orvix_MatrixVP"), 1, 0, 0, 4);
    r.AddTextureParam(CoreString("_MainTex"), 0, 0, 2);
    r.AddConstantBuffer(CoreString("Props"), 20);
    r.AddVectorParam(CoreString("_Amount"), 0, 0, 0, 1);
    r.AddConstantBufferBinding(CoreString("Props"), 3);
    r.AddSampler(7, 1);
    dynamic_array<int32_t> used(kMemShader);
    shadertest::SubProgramPtr sub(ShaderCreateSubProgram(r, &used, nullptr));
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->channelBindings[3], 2);
    EXPECT_EQ(sub->channelBindings[4], 0xFF);
    EXPECT_EQ(sub->vertexInputMask, (1 << 3) | (1 << 4));
    const GpuProgramParameters& p = sub->parameters;
    // Three value parameters were added but two are listed; the matrix is looked up in
    // builtinMatrices instead, where it keeps its index 1.
    ASSERT_EQ(p.valueParams.size(), 2u);
    EXPECT_EQ(p.builtinMatrices[kPerDrawMatrixVP].index, 1);
    ASSERT_EQ(p.constantBuffers.size(), 1u);
    // The declared size of 20 is rounded up to the next multiple of 16, giving 32. The bind index
    // 3 came from a separate call and reached this buffer through the shared name.
    EXPECT_EQ(p.constantBuffers[0].size, 32);
    EXPECT_EQ(p.constantBuffers[0].bindIndex, 3);
    EXPECT_EQ(p.samplers[0], MakeSamplerEntry(7, 1));
    EXPECT_GT(p.valuesSize, 0);
    // Ordinary parameter names only, sorted, once each; a constant buffer's own name is none of them.
    const int32_t expected[] = {Name("_Tint"), Name("_MainTex"), Name("_Amount")};
    // Exactly three names also rules out orvix_MatrixVP. Membership is tested by binary search,
    // which gives meaningful answers only on a sorted array, hence the sortedness check at the
    // end.
    ASSERT_EQ(used.size(), 3u);
    for (int32_t name : expected)
        EXPECT_TRUE(std::binary_search(used.begin(), used.end(), name));
    EXPECT_FALSE(std::binary_search(used.begin(), used.end(), Name("Props")));
    EXPECT_TRUE(std::is_sorted(used.begin(), used.end()));
}

TEST_F(RoziroVerSubProgramTest, EachConstantBufferIsMadeKnownToTheDeviceWithItsRoundedSize)
{
    // The fixture registers the device for the render thread only, so it is set here as the
    // current device too. Clearing the log leaves just the calls made while the sub-program is
    // created.
    SetGfxDevice(&m_Device);
    SerializedSubProgram r = GlslRecord();
    r.AddConstantBuffer(CoreString("Props"), 20);
    r.AddConstantBuffer(CoreString("More"), 48);
    r.AddConstantBuffer(CoreString("Last"), 16);
    m_Device.ClearLog();
    shadertest::SubProgramPtr sub(ShaderCreateSubProgram(r, nullptr, nullptr));
    // The device is withdrawn before the first assertion, because a failing ASSERT returns from
    // the test at once and would leave the global pointing at a destroyed fixture member.
    SetGfxDevice(nullptr);
    ASSERT_NE(sub, nullptr);
    // Room for every buffer is taken at once, not grown buffer by buffer.
    EXPECT_EQ(sub->parameters.constantBuffers.size(), 3u);
    EXPECT_EQ(sub->parameters.constantBuffers.capacity(), 3u);
    const std::string log = m_Device.GetLog();
    // The comma after the size keeps 32 from matching a longer number such as 320, and the
    // arguments after it are left open. A size of 20 is sent as 32, while 48 is already a multiple
    // of 16 and is unchanged.
    EXPECT_NE(log.find("UpdateConstantBuffer(" + std::to_string(Name("Props")) + ", 32, "), std::string::npos) << log;
    EXPECT_NE(log.find("UpdateConstantBuffer(" + std::to_string(Name("More")) + ", 48, "), std::string::npos) << log;
}

TEST_F(RoziroVerSubProgramTest, StereoConstantBuffersOfTheirSizeAreFilledByTheMetalDeviceOnly)
{
    const struct
    {
        int32_t renderer;
        int32_t programType;
        int32_t size;
        int32_t kind;
        bool warned;
    } cases[] = {
        {kGfxRendererMetal, 23, 16, kConstantBufferDeviceFilled, false},
        {kGfxRendererMetal, 23, 32, kConstantBufferOrdinary, true},
        {kGfxRendererOpenGLES3, 4, 16, kConstantBufferOrdinary, false},
        {kGfxRendererOpenGLES3, 4, 32, kConstantBufferOrdinary, false},
    };
    // Size 16 on Metal is the one row that is device filled. At 32 the Metal buffer is treated as
    // ordinary and a message is logged, while GLES3 treats both sizes as ordinary without a word.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.renderer << " " << c.size);
        m_Device.SetRenderer(c.renderer);
        SerializedSubProgram r = GlslRecord();
        // The accepted list from the fixture still holds only type 4, yet the Metal rows with type
        // 23 are built, so that list does not restrict types on Metal.
        r.m_GpuProgramType = c.programType;
        r.AddConstantBuffer(CoreString("OrvixStereoEyeIndex"), c.size);
        LogCapture log;
        shadertest::SubProgramPtr sub(ShaderCreateSubProgram(r, nullptr, nullptr));
        ASSERT_NE(sub, nullptr);
        EXPECT_EQ(sub->parameters.constantBuffers[0].kind, c.kind);
        EXPECT_EQ(log.Count("Expected size of OrvixStereoEyeIndex constant buffer is 16, but found 32 in shader '<unknown shader>'. Stereo rendering may not work."),
            c.warned ? 1u : 0u);
    }
}

TEST_F(RoziroVerSubProgramTest, LimitsDropTheVariantAndAreReportedOnce)
{
    // Each limit is checked against its own device maximum (2 textures, no random-write targets here).
    const struct
    {
        int32_t textures, randomWrites;
        const char* report;
    } cases[] = {
        {3, 0, "Shader '<unknown shader>' uses 3 texture parameters, more than the 2 supported by the current graphics device."},
        {2, 1, "Shader '<unknown shader>' uses 1 random write textures, more than the 0 supported by the current graphics device."},
    };
    // The once-only state is cleared in SetUp but not between rows, so the second row also shows
    // that its message is tracked apart from the first one's.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.report);
        SerializedSubProgram r = GlslRecord();
        // The parameters share one name, so the limit counts entries and not distinct names. In
        // the second row two textures are exactly at the limit, leaving the single random write, 1
        // against 0, as the cause of the refusal.
        for (int32_t i = 0; i < c.textures; ++i)
            r.AddTextureParam(CoreString("_T"), i, i, 2);
        for (int32_t i = 0; i < c.randomWrites; ++i)
            r.AddUAVParam(CoreString("_Out"), i, i);
        LogCapture log;
        // Both calls must fail, but the second has to stay silent: a refused variant remains
        // refused after its message has been used up.
        EXPECT_EQ(ShaderCreateSubProgram(r, nullptr, nullptr), nullptr);
        EXPECT_EQ(ShaderCreateSubProgram(r, nullptr, nullptr), nullptr);
        EXPECT_EQ(log.Count(c.report), 1u);
        EXPECT_EQ(log.Count(), 1u);
    }
    // At the limits the variant is built.
    SerializedSubProgram r = GlslRecord();
    r.AddTextureParam(CoreString("_A"), 0, 0, 2);
    r.AddTextureParam(CoreString("_B"), 1, 1, 2);
    shadertest::SubProgramPtr sub(ShaderCreateSubProgram(r, nullptr, nullptr));
    EXPECT_NE(sub, nullptr);
}

TEST_F(RoziroVerSubProgramTest, MissingProgramDataIsReportedOnARealDeviceAndTheRecordIsUsed)
{
    SerializedSubProgram r = GlslRecord();
    // Index 0 points at stored program data that cannot be found here. The result is a message and
    // a sub-program made from the record, not a null.
    r.m_BlobIndex = 0;
    {
        LogCapture log;
        shadertest::SubProgramPtr sub(ShaderCreateSubProgram(r, nullptr, nullptr));
        EXPECT_NE(sub, nullptr);
        EXPECT_TRUE(log.Has("Failed to find expected binary shader data in '<unknown shader>'."));
    }
    // The same record logs nothing at all on the null renderer. The first capture has gone out of
    // scope, so its message is not counted by the new one.
    m_Device.SetRenderer(kGfxRendererNull);
    LogCapture log;
    shadertest::SubProgramPtr sub(ShaderCreateSubProgram(r, nullptr, nullptr));
    EXPECT_EQ(log.Count(), 0u);
}
// A record the plain reader kept as a selection falls back as a whole record does: the warning, then a
// sub-program of its own fields.
TEST_F(RoziroVerSubProgramTest, ASelectionWithoutItsProgramDataIsMadeFromItsOwnFields)
{
    // The selection's own fields must reach the sub-program: sourceMap 6, bits 1 and 2, comes back
    // as vertexInputMask, along with the type and the keyword.
    StoredSubProgramSelection selection;
    selection.blobIndex = 0;
    selection.gpuProgramType = 4;
    selection.sourceMap = 6;
    selection.keywords.Enable(kKeywordFogLinear);
    LogCapture log;
    shadertest::SubProgramPtr sub(ShaderCreateSubProgram(selection, nullptr, nullptr));
    ASSERT_NE(sub, nullptr);
    EXPECT_TRUE(log.Has("Failed to find expected binary shader data in '<unknown shader>'."));
    EXPECT_EQ(sub->programType, 4);
    EXPECT_EQ(sub->vertexInputMask, 6);
    EXPECT_TRUE(sub->keywords.IsEnabled(kKeywordFogLinear));
    // The tier check applies to selections as well, so the selection that was just built is
    // refused once its tier is 1.
    selection.tier = 1;
    EXPECT_EQ(ShaderCreateSubProgram(selection, nullptr, nullptr), nullptr);
}
} // namespace
