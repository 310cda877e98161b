/*
 * Records commands into a RenderingCommandBuffer, executes it against a tracing device and checks
 * what comes out: the device's log and recorded calls, the global property sheet, the keywords and
 * the captured log messages. The fixture gives a test its own buffer, sheet, pass context and
 * queue, and Run ties them together into one execution. Graphics capabilities, the current camera
 * and the record of reported messages are process-wide, so the fixture resets the record and a
 * test that changes the others puts the old values back. The event tests at the end work without
 * the fixture: they make their own device where they need one, attach buffers to light or camera
 * event lists, and follow masks, reference counts and running order.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CameraRendering.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/Cameras/CameraStack.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Meshes/CommandBuffers/CommandBufferEventLists.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshEditing.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Objects/Core/Tests/ObjectTestEnvironment.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Shaders/ComputeShader.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/RoziroVerShader.h"
#include "Runtime/Shaders/RoziroVerSubProgram.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Shaders/Tests/ShaderTestSupport.h"
#include "Runtime/Textures/RenderTargets.h"
#include "Runtime/Textures/RenderTexturePool.h"
#include "Runtime/Textures/Texture2D.h"
#include "Testing/DrawingTraceDevice.h"
#include "Testing/LogCapture.h"

using namespace shadertest;

namespace
{
// The message handler is set up in two steps. This one needs the type registry to be filled, so it
// hangs on the hook that follows the runtime types.
void AfterRuntimeTypes() { MessageHandlerInitialize(GetMessageHandler(), GetTypeRegistry(), TypeOf(Object)); }
// The second step, run after the class initializers; it works on the handler that
// AfterRuntimeTypes initialized.
void AfterClassInitializers() { MessageHandlerResolve(GetMessageHandler()); }
// Called from the static initializer below, so the environment is registered before the tests
// start. GoogleTest takes ownership of it.
ObjectTestEnvironmentHooks MakeHooks()
{
    ObjectTestEnvironmentHooks hooks;
    hooks.afterRuntimeTypes = &AfterRuntimeTypes;
    hooks.afterClassInitializers = &AfterClassInitializers;
    return hooks;
}
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new ObjectTestEnvironment(MakeHooks()));

// Counts the log lines that begin with the operation's name followed by "(". The bracket ends the
// name: "DrawBuffers" does not count a "DrawBuffersIndirect(" line, nor "CopyTexture" a
// "CopyTextureElement(" line. A line shorter than the pattern compares unequal.
int32_t Count(const std::string& log, const std::string& operation)
{
    std::istringstream lines(log);
    std::string line;
    int32_t count = 0;
    while (std::getline(lines, line))
        count += line.compare(0, operation.size() + 1, operation + "(") == 0 ? 1 : 0;
    return count;
}

// Counts messages by prefix, with no end marker as in Count, so text after the expected start is
// accepted. Comparing the result with 1 checks both that a message came and that it was not
// repeated.
int32_t Messages(const LogCapture& log, const std::string& start)
{
    int32_t count = 0;
    for (const CapturedLogMessage& m : log.Messages())
        count += m.message.compare(0, start.size(), start) == 0 ? 1 : 0;
    return count;
}

// Records the instance counts of mesh draws and the dispatches of compute programs, which all compile.
class InstancingTraceDevice : public DrawingTraceDevice
{
public:
    // The base class still draws and logs, so Count keeps working on the same calls. The list gets
    // one number per range rather than per call: a draw with two ranges adds two entries, and an
    // indirect draw, which does not come through here, adds none.
    void DrawBuffers(GfxBuffer* indexBuffer, const VertexStreamSource* streams, int32_t streamCount, const DrawBuffersRange* ranges, int32_t rangeCount,
        VertexDeclaration* declaration, uint32_t channelMask) override
    {
        DrawingTraceDevice::DrawBuffers(indexBuffer, streams, streamCount, ranges, rangeCount, declaration, channelMask);
        for (int32_t i = 0; i < rangeCount; ++i)
            instanceCounts.push_back(static_cast<int32_t>(ranges[i].instanceCount));
    }
    // The program bytes are ignored. The address of a member serves as a handle that is not null,
    // so a kernel counts as compiled whatever its program holds; nothing is allocated, and
    // destroying a program just clears the caller's handle.
    ComputeProgramHandle CreateComputeProgram(const uint8_t*, size_t) override { return reinterpret_cast<ComputeProgramHandle>(&m_Program); }
    void DestroyComputeProgram(ComputeProgramHandle& program) override { program = nullptr; }
    void DispatchComputeProgram(ComputeProgramHandle, int32_t x, int32_t y, int32_t z) override { dispatches.push_back({x, y, z}); }
    void DispatchComputeProgramIndirect(ComputeProgramHandle, ComputeBufferID args, uint32_t offset) override
    {
        // The buffer id is negated to tell an indirect dispatch from a direct one in the same
        // list: buffer 5 at offset 12 becomes {-5, 12, 0}, while 4 by 2 by 1 groups become {4, 2,
        // 1}. The last 0 keeps both at three elements.
        dispatches.push_back({-args, static_cast<int32_t>(offset), 0});
    }
    void IssuePluginCustomTextureUpdate(GfxPluginTextureUpdateCallback callback, TextureUpdateParams* params) override
    {
        // The record is copied, so a test can read it after the call that passed the pointer has
        // returned. The callback is stored and not called.
        textureUpdates.push_back({callback, *params});
    }
    // Setting, copying and binding go to one list behind a leading tag, so a test can compare
    // their order across the three calls as well as their arguments.
    void SetComputeBufferCounterValue(ComputeBufferID buffer, uint32_t value) override { counterCalls.push_back({1, buffer, static_cast<int32_t>(value)}); }
    void CopyComputeBufferCount(ComputeBufferID source, ComputeBufferID destination, uint32_t offset) override
    {
        counterCalls.push_back({2, source, destination, static_cast<int32_t>(offset)});
    }
    void SetRandomWriteTargetBuffer(int32_t slot, ComputeBufferID buffer) override { counterCalls.push_back({3, slot, buffer}); }
    std::vector<int32_t> instanceCounts;
    std::vector<std::vector<int32_t>> counterCalls; // {1 set, buffer, value}, {2 copy, source, destination, offset}, {3 bind, slot, buffer}
    std::vector<std::vector<int32_t>> dispatches;
    std::vector<std::pair<GfxPluginTextureUpdateCallback, TextureUpdateParams>> textureUpdates;

private:
    // Its address is the handle that CreateComputeProgram gives out; the value is not used.
    int m_Program = 0;
};

// Base of the tests that run a single buffer. What a command writes can be read from m_Globals,
// m_Pass and m_Drawing after Run.
class CommandBufferTest : public ShaderTest
{
protected:
    void SetUp() override
    {
        ShaderTest::SetUp();
        MakeErrorShader();
        // The compute test's shader variant names this same renderer type; the two have to agree
        // for its kernel to be chosen.
        m_Drawing.SetRenderer(kGfxRendererOpenGLES3);
        SetGfxDevice(&m_Drawing);
        SetRenderThreadGfxDevice(&m_Drawing);
        CreateTemporaryRenderTexturePool();
        // Messages are reported once per process, not once per test. Without this, a text that an
        // earlier test had already caused would not be logged again and a count of 1 would fail.
        CommandBufferForgetReports();
        // The first label is for the allocation, the second goes to the constructor. Release frees
        // the buffer with the label it was constructed with, so the two must be the same.
        m_Buffer = OrvixNew<RenderingCommandBuffer>(kMemRenderer, kMemRenderer);
        // The name becomes part of the messages, which the tests compare as text.
        m_Buffer->SetName("Effects");
        // The pass context reads the same sheet that Run hands over as the globals, so a value set
        // by a command is visible to the passes applied after it.
        m_Pass.globalProperties = &m_Globals;
    }
    void TearDown() override
    {
        // The buffer goes before the pool, because its own temporaries come from that pool.
        m_Buffer->Release();
        DestroyTemporaryRenderTexturePool();
        for (Mesh* mesh : m_Meshes)
            DestroyObjectAndFree(mesh);
        ShaderTest::TearDown();
    }
    // With no list of temporaries given, the buffer uses its own: a texture taken by one run stays
    // taken until a release command or ReleaseResolved. With keepState false the device state from
    // before the run is restored at the end, so tests that look at the active target afterwards
    // pass true.
    void Run(bool keepState = false) { m_Buffer->Execute(CommandBufferContext{&m_Pass, &m_Globals, &m_Queue}, keepState, nullptr); }
    // Pass indices 0 and 1 exist, -1 draws both, and anything above 1 is out of range.
    Material& TwoPassMaterial()
    {
        PassSpec first, second;
        first.name = "A";
        second.name = "B";
        Material* material = MaterialCreate(MakeShader(MakeForm("Test/TwoPasses", {{first, second}})));
        return *Track(material);
    }
    // Three vertices of three floats each and one triangle with 16-bit indices. The edits stay
    // pending until something draws the mesh, which the upload test depends on. TearDown destroys
    // the mesh through m_Meshes.
    Mesh& Triangle()
    {
        Mesh* mesh = ObjectProduce<Mesh>();
        m_Meshes.push_back(mesh);
        const float positions[] = {-1, -1, 0, 1, -1, 0, 0, 1, 0};
        const uint16_t indices[] = {0, 1, 2};
        MeshSetVertices(*mesh, positions, 3);
        MeshSetTriangles(*mesh, indices, 3, 0, 0, kMeshIndices16);
        return *mesh;
    }
    static ShaderPropertyName Name(const char* text) { return shadertest::Name(text); }

    InstancingTraceDevice m_Drawing;
    RenderingCommandBuffer* m_Buffer = nullptr;
    ShaderPropertySheet m_Globals;
    ShaderPassContext m_Pass;
    RenderNodeQueue m_Queue;
    std::vector<Mesh*> m_Meshes;
};

TEST_F(CommandBufferTest, GlobalValuesKeywordsAndBuiltinsReachTheirTargets)
{
    const int32_t keyword = ShaderKeywordFromName("FOG_ON");
    const Vector4f tint(1, 2, 3, 4);
    Matrix4x4f shift = Matrix4x4f::identity;
    // Row 0, column 3 is the only element that differs from the identity, so a transposed or
    // dropped matrix would show.
    shift.Get(0, 3) = 5.0f;
    m_Buffer->SetGlobalFloat(Name("_Fade"), 0.25f);
    m_Buffer->SetGlobalVector(Name("_Tint"), tint);
    m_Buffer->SetGlobalMatrix(Name("_Shift"), shift);
    // Names with the top bits 01 and 10 address the device's own vectors and matrices.
    m_Buffer->SetGlobalVector(static_cast<int32_t>(0x40000000u | 38u), tint);
    // The low bits are the index: 0x80000000 | 6 is matrix 6 of the device, and 0x40000000 | 38
    // above is vector 38.
    m_Buffer->SetGlobalMatrix(static_cast<int32_t>(0x80000000u | 6u), shift);
    const float weights[3] = {1, 2, 3};
    m_Buffer->SetGlobalFloatArray(Name("_Weights"), weights, 3);
    m_Buffer->SetGlobalKeyword(keyword, true);
    Run();

    EXPECT_FLOAT_EQ(m_Globals.GetFloat(m_Globals.Find(Name("_Fade"), kShaderPropFloat)), 0.25f);
    EXPECT_EQ(m_Globals.GetVector(m_Globals.Find(Name("_Tint"), kShaderPropVector)).z, 3.0f);
    const int32_t matrix = m_Globals.Find(Name("_Shift"), kShaderPropMatrix);
    ASSERT_GE(matrix, 0);
    // The sheet stores matrices column by column, so row 0 of column 3 is float 3 * 4 + 0 = 12.
    EXPECT_EQ(reinterpret_cast<const float*>(m_Globals.GetValueData(matrix))[12], 5.0f);
    // A float array is found under the same type as a single float; the element count tells them
    // apart.
    const int32_t array = m_Globals.Find(Name("_Weights"), kShaderPropFloat);
    ASSERT_GE(array, 0);
    EXPECT_EQ(m_Globals.GetElementCount(array), 3);
    EXPECT_EQ(m_Drawing.GetBuiltinVector(38).w, 4.0f);
    EXPECT_EQ(m_Drawing.GetBuiltinMatrix(6).Get(0, 3), 5.0f);
    EXPECT_TRUE(m_Pass.keywords.IsEnabled(keyword));
    // A name that addresses the device's own values bypasses the sheet altogether.
    EXPECT_FALSE(m_Globals.HasProperty(static_cast<int32_t>(0x40000000u | 38u)));
}

// Stopping at a bad command word must not skip the end of the execution: commands before the word
// have taken effect, those after it have not, and the device state is still restored.
TEST_F(CommandBufferTest, AnUnknownCommandStopsTheBufferAndTheDeviceStateComesBack)
{
    Matrix4x4f view = Matrix4x4f::identity;
    view.Get(1, 3) = 7.0f;
    // The device starts with values other than those the buffer sets, so a restored 1 and 2 cannot
    // be mistaken for the recorded 8 and 9.
    m_Drawing.SetGlobalDepthBias(1.0f, 2.0f);
    const Matrix4x4f before = m_Drawing.GetViewMatrix();
    m_Buffer->SetGlobalDepthBias(8.0f, 9.0f);
    m_Buffer->SetViewProjectionMatrices(&view, nullptr);
    m_Buffer->SetGlobalFloat(Name("_Before"), 1.0f);
    // Command ids end below kRCCommandCount, which is 40, so 77 names no command. The previous
    // command in the message is 22, kRCSetGlobalFloat counted from 0.
    m_Buffer->AppendWord(77);
    m_Buffer->SetGlobalFloat(Name("_After"), 1.0f);
    LogCapture log;
    Run();

    ASSERT_EQ(log.Messages().size(), 1u);
    EXPECT_EQ(log.Messages()[0].message, "Unknown RenderingCommandBuffer command: 77 (previous command: 22) in Effects");
    EXPECT_TRUE(m_Globals.HasProperty(Name("_Before")));
    EXPECT_FALSE(m_Globals.HasProperty(Name("_After")));
    float bias = 0, slope = 0;
    m_Drawing.GetGlobalDepthBias(bias, slope);
    EXPECT_EQ(bias, 1.0f);
    EXPECT_EQ(slope, 2.0f);
    EXPECT_EQ(m_Drawing.GetViewMatrix().Get(1, 3), before.Get(1, 3));

    // Kept state stays as the commands left it.
    Run(true);
    // The same stream stops at the same word again, but now the bias and the view matrix set
    // before it remain on the device.
    m_Drawing.GetGlobalDepthBias(bias, slope);
    EXPECT_EQ(bias, 8.0f);
    EXPECT_EQ(m_Drawing.GetViewMatrix().Get(1, 3), 7.0f);
}

TEST_F(CommandBufferTest, ACommandCutShortEndsTheExecutionWithoutReadingPastTheStream)
{
    // Id 24, a name and a single zero word: 4 of the 64 bytes a matrix takes. The reader has to
    // notice the end before it stores anything, so the sheet must not even hold the name.
    m_Buffer->AppendWord(kRCSetGlobalMatrix);
    m_Buffer->AppendWord(static_cast<uint32_t>(Name("_Cut")));
    m_Buffer->AppendWord(0);
    LogCapture log;
    Run();
    EXPECT_EQ(Messages(log, "RenderingCommandBuffer: command 24 ends past the end of the stream in Effects"), 1);
    EXPECT_FALSE(m_Globals.HasProperty(Name("_Cut")));
}

TEST_F(CommandBufferTest, TemporaryTargetsAreTakenReleasedAndReportedOnceWhenMissing)
{
    RenderTextureDesc desc;
    desc.width = desc.height = 16;
    const ShaderPropertyName blur = Name("_Blur"), missing = Name("_Missing");
    m_Buffer->ReleaseTemporaryRT(blur); // never taken: nothing to say
    m_Buffer->GetTemporaryRT(blur, desc, false, 0);
    m_Buffer->SetRenderTarget(RenderTargetIdentifier{kRTTypeTemporary, missing, 0});
    // The text in brackets at the end of a message depends on the command, so the same unknown
    // name is reported again here, while a second run of the buffer adds nothing.
    m_Buffer->SetGlobalTexture(Name("_Other"), RenderTargetIdentifier{kRTTypeTemporary, missing, 0});
    // One colour that does not resolve: the targets stay as they are.
    const RenderTargetIdentifier colors[2] = {{kRTTypeTemporary, blur, 0}, {kRTTypeTemporary, missing, 0}};
    m_Buffer->SetRenderTargetMulti(colors, 2, RenderTargetIdentifier{kRTTypeCameraTarget, -1, 0});
    // Type 19 is the last index of the built-in target table, kRTTypeBuiltinCount - 1. It lies
    // within the table but nothing fills it here, so it is reported rather than used.
    m_Buffer->SetRenderTarget(RenderTargetIdentifier{kRTTypeBuiltinCount - 1, -1, 0});
    LogCapture log;
    m_Drawing.ClearLog();
    Run();

    TemporaryRenderTexturePool& pool = GetTemporaryRenderTexturePool();
    // One take gives one texture in use; the release recorded ahead of it had nothing to give
    // back.
    EXPECT_EQ(pool.GetInUseCount(), 1);
    // Taking a temporary also sets it as the global texture of the same name.
    EXPECT_TRUE(m_Globals.HasProperty(blur));
    EXPECT_EQ(Messages(log, "CommandBuffer: temporary render texture _Missing not found while executing Effects (SetRenderTarget)"), 1);
    EXPECT_EQ(Messages(log, "CommandBuffer: temporary render texture _Missing not found while executing Effects (SetGlobalTexture)"), 1);
    EXPECT_EQ(Messages(log, "CommandBuffer: temporary render texture _Missing not found while executing Effects (SetRenderTarget color buffer)"), 1);
    EXPECT_EQ(Messages(log, "CommandBuffer: built-in render texture type 19 not found while executing Effects (SetRenderTarget)"), 1);
    EXPECT_EQ(log.Messages().size(), 4u);
    // Of the three commands that set targets, two name a target that does not resolve and the
    // third has one such colour among two, so none gets as far as the device.
    EXPECT_EQ(Count(m_Drawing.GetLog(), "SetRenderTargetsImpl"), 0);

    // The next frame repeats nothing, and the frame's end gives the texture back.
    Run();
    EXPECT_EQ(log.Messages().size(), 4u);
    m_Buffer->ReleaseResolved();
    EXPECT_EQ(pool.GetInUseCount(), 0);

    // Taken and released within the buffer: back in the pool at once.
    m_Buffer->Clear();
    m_Buffer->GetTemporaryRT(blur, desc, false, 0);
    m_Buffer->ReleaseTemporaryRT(blur);
    Run();
    EXPECT_EQ(pool.GetInUseCount(), 0);
    // A released name also leaves the buffer's list, so a later command that names it would not
    // resolve.
    EXPECT_EQ(m_Buffer->FindTempRTPair(blur), nullptr);
}

// Several targets may name listed render textures by index instead of by identifier.
TEST_F(CommandBufferTest, SeveralTargetsTakeListedRenderTexturesByIndex)
{
    RenderTexture* listed = ObjectProduce<RenderTexture>();
    listed->SetWidth(8);
    listed->SetHeight(8);
    // The returned index, not the instance id, is what goes into the stream.
    const int32_t index = m_Buffer->AddRenderTexture(listed->GetInstanceID());
    const RenderTargetIdentifier missing = {kRTTypeTemporary, Name("_Missing"), 0}, backBuffer = {kRTTypeCameraTarget, -1, 0};
    // count; colour indices; colour identifiers; depth index; depth identifier; mip, face, slice.
    m_Buffer->AppendWord(kRCSetRenderTargetMulti);
    m_Buffer->AppendWord(1);
    // Eight slots are written whatever the count is, because the command has a fixed layout: 1 id,
    // 1 count, 8 indices, 8 * 3 identifier words, 1 depth index, 3 depth identifier words and 3
    // for mip, face and slice, 41 words together. An index of -1 leaves the choice to the
    // identifier.
    for (int32_t i = 0; i < 8; ++i)
        m_Buffer->AppendWord(static_cast<uint32_t>(i == 0 ? index : -1));
    // The identifiers name a temporary that nothing has taken, so resolving even the first one
    // would log a message and fail the check below.
    for (int32_t i = 0; i < 8; ++i)
        for (int32_t word : {missing.type, missing.nameID, missing.instanceID})
            m_Buffer->AppendWord(static_cast<uint32_t>(word));
    // No listed depth texture, so the depth identifier that follows decides: the camera target,
    // here the back buffer.
    m_Buffer->AppendWord(static_cast<uint32_t>(-1));
    for (int32_t word : {backBuffer.type, backBuffer.nameID, backBuffer.instanceID, 0, -1, 0})
        m_Buffer->AppendWord(static_cast<uint32_t>(word));
    LogCapture log;
    // The state is kept because a restoring run would put the old target back before it could be
    // checked.
    Run(true);
    EXPECT_EQ(RenderTextureGetActive(0), listed);
    EXPECT_EQ(log.Messages().size(), 0u) << "the identifier of a listed colour is not resolved";
    // The back buffer becomes active again and the resolved pointers are dropped before the
    // texture is destroyed, so neither the device state nor the buffer refers to a dead object.
    RenderTextureSetActive(nullptr, 0, -1, 0, 0);
    m_Buffer->ReleaseResolved();
    DestroyObjectAndFree(listed);
}

// The mesh draws add up to three: two for pass -1 on a material with two passes, none for pass 5,
// one for pass 1, and none for the unknown material.
TEST_F(CommandBufferTest, DrawsApplyTheAskedPassOrEveryPassAndRefuseOthers)
{
    Material& material = TwoPassMaterial();
    Mesh& mesh = Triangle();
    m_Buffer->DrawMesh(mesh.GetInstanceID(), Matrix4x4f::identity, material.GetInstanceID(), 0, -1, nullptr);
    m_Buffer->DrawMesh(mesh.GetInstanceID(), Matrix4x4f::identity, material.GetInstanceID(), 0, 5, nullptr);
    m_Buffer->DrawMesh(mesh.GetInstanceID(), Matrix4x4f::identity, material.GetInstanceID(), 0, 1, nullptr);
    // A draw whose material is gone resolves to nothing.
    m_Buffer->DrawMesh(mesh.GetInstanceID(), Matrix4x4f::identity, 123456, 0, 0, nullptr);
    m_Buffer->DrawProcedural(Matrix4x4f::identity, material.GetInstanceID(), 0, kPrimitiveTriangles, 3, 1, nullptr);
    LogCapture log;
    m_Drawing.ClearLog();
    Run();
    EXPECT_EQ(Count(m_Drawing.GetLog(), "DrawBuffers"), 3);
    EXPECT_EQ(Count(m_Drawing.GetLog(), "DrawNullGeometry"), 1);
    // A single message means that the draw without its material was dropped silently; an invalid
    // pass index is the case that gets reported.
    ASSERT_EQ(log.Messages().size(), 1u);
    EXPECT_EQ(log.Messages()[0].message, "RenderingCommandBuffer: invalid pass index 5 in DrawMesh");
}

// Each pass of a procedural draw is a draw call and a batch of the frame, its vertices counted per instance.
TEST_F(CommandBufferTest, ProceduralDrawsCountInTheFrameStatistics)
{
    Material& material = TwoPassMaterial();
    GraphicsCaps& caps = GetGraphicsCaps();
    const uint32_t saved = caps.shaderFeatureBits;
    // The draw below asks for two instances, so the device must claim instancing.
    caps.shaderFeatureBits |= kShaderFeatureInstancing;
    m_Buffer->DrawProcedural(Matrix4x4f::identity, material.GetInstanceID(), -1, kPrimitiveTriangles, 3, 2, nullptr);
    // A copy, so the run cannot change the values it is compared with.
    const GfxDeviceStats before = m_Drawing.GetFrameStats();
    Run();
    const GfxDeviceStats& after = m_Drawing.GetFrameStats();
    EXPECT_EQ(Count(m_Drawing.GetLog(), "DrawNullGeometry"), 2);
    EXPECT_EQ(after.drawCalls - before.drawCalls, 2u);
    EXPECT_EQ(after.batches - before.batches, 2u);
    // 3 vertices * 2 instances * 2 passes = 12.
    EXPECT_EQ(after.vertices - before.vertices, 12u);
    caps.shaderFeatureBits = saved;
}

// Indirect procedural draws ask the capabilities every device fills, not one device's own flags.
TEST_F(CommandBufferTest, IndirectProceduralDrawsNeedComputeAndInstancing)
{
    Material& material = TwoPassMaterial();
    GraphicsCaps& caps = GetGraphicsCaps();
    // The whole structure is saved, because both the feature bits and a flag of the GLES part are
    // changed.
    const GraphicsCaps saved = caps;
    // This flag belongs to one kind of device. It stays off for both rounds, and the draw must
    // still be made in the first.
    caps.gles.hasDrawIndirect = false;
    m_Buffer->DrawProceduralIndirect(Matrix4x4f::identity, material.GetInstanceID(), 0, kPrimitiveTriangles, 7, 0, nullptr);
    // The first round has compute and instancing and draws; the second has instancing alone and
    // must log a refusal without reaching the device.
    for (const uint32_t bits : {kShaderFeatureCompute | kShaderFeatureInstancing, static_cast<uint32_t>(kShaderFeatureInstancing)})
    {
        caps.shaderFeatureBits = bits;
        LogCapture log;
        m_Drawing.ClearLog();
        Run();
        const bool able = (bits & kShaderFeatureCompute) != 0;
        EXPECT_EQ(Count(m_Drawing.GetLog(), "DrawNullGeometryIndirect"), able ? 1 : 0) << bits;
        EXPECT_EQ(log.Has("Can't do indirect Graphics.DrawProcedural"), !able) << bits;
    }
    caps = saved;
}

// A blit into the active target writes the slice the device has active, whether one target or several
// were made active before it.
TEST_F(CommandBufferTest, BlitsIntoTheActiveTargetKeepItsSlice)
{
    const uint32_t savedFeatures = GetGraphicsCaps().shaderFeatureBits;
    GetGraphicsCaps().shaderFeatureBits |= kShaderFeature2DArray;
    RenderTexture* layers = ObjectProduce<RenderTexture>();
    layers->SetWidth(8);
    layers->SetHeight(8);
    layers->SetDimension(5);
    // Four slices make slice 2 valid. It is used below because a blit that fell back to slice 0
    // would then be seen.
    layers->SetVolumeDepth(4);
    RenderTexture* source = ObjectProduce<RenderTexture>();
    source->SetWidth(8);
    source->SetHeight(8);
    Material& material = TwoPassMaterial();
    const RenderTargetIdentifier layered = {kRTTypeTemporary, -1, layers->GetInstanceID()}, backBuffer = {kRTTypeCameraTarget, -1, 0};
    const RenderTargetIdentifier from = {kRTTypeTemporary, -1, source->GetInstanceID()}, active = {kRTTypeActive, -1, 0};
    for (const bool several : {false, true})
    {
        m_Buffer->Clear();
        if (several)
            m_Buffer->SetRenderTargetMulti(&layered, 1, backBuffer, 0, -1, 2);
        else
            m_Buffer->SetRenderTarget(layered, 0, -1, 2);
        // The destination is kRTTypeActive, which names no slice, so the blit has to take it from
        // the device instead of starting again at 0.
        m_Buffer->Blit(from, active, material.GetInstanceID(), 0, Vector4f(1, 1, 0, 0));
        Run(true);
        EXPECT_EQ(RenderTextureGetActive(0), layers) << several;
        EXPECT_EQ(m_Drawing.GetActiveDepthSlice(), 2) << several;
        // Back to the back buffer after each round, so the second round cannot pass on a target
        // left over from the first.
        RenderTextureSetActive(nullptr, 0, -1, 0, 0);
        m_Buffer->ReleaseResolved();
    }
    DestroyObjectAndFree(source);
    DestroyObjectAndFree(layers);
    GetGraphicsCaps().shaderFeatureBits = savedFeatures;
}

// Mesh draws take their node records from 32 KiB scratch blocks: enough draws to fill several blocks all
// draw, frame after frame, with the blocks reused.
TEST_F(CommandBufferTest, MeshDrawsFillSeveralScratchBlocks)
{
    Material& material = TwoPassMaterial();
    Mesh& mesh = Triangle();
    // A block is 32768 bytes, so 300 records pass the end of the first one as soon as a record
    // takes 110 bytes or more. Keep the count high enough if the record shrinks.
    const int32_t draws = 300;
    for (int32_t i = 0; i < draws; ++i)
        m_Buffer->DrawMesh(mesh.GetInstanceID(), Matrix4x4f::identity, material.GetInstanceID(), 0, 0, nullptr);
    for (int32_t frame = 0; frame < 2; ++frame)
    {
        m_Drawing.ClearLog();
        Run();
        EXPECT_EQ(Count(m_Drawing.GetLog(), "DrawBuffers"), draws);
        // Ends the frame: the second round resolves the mesh and material anew and carves its
        // records from the blocks already allocated.
        m_Buffer->ReleaseResolved();
    }
}

// A mesh drawn by a command buffer uploads its pending edits by the renderers' rule: only while it keeps a
// CPU copy of them; one that released it draws from the buffers it has.
TEST_F(CommandBufferTest, AMeshDrawUploadsOnlyTheEditsItsMeshKeepsACopyOf)
{
    Material& material = TwoPassMaterial();
    // Either flag is enough for an upload; with both off the mesh keeps its changes pending.
    const struct
    {
        const char* name;
        bool readable, keepVertices, uploads;
    } cases[] = {
        {"readable", true, false, true},
        {"keeps its vertices", false, true, true},
        {"released its copy", false, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Mesh& mesh = Triangle();
        // The flags are set after Triangle has made its edits, so in the last case the mesh has
        // pending changes but no longer counts as having a copy to upload.
        mesh.SetIsReadable(c.readable);
        mesh.SetKeepVertices(c.keepVertices);
        // The loop reuses one buffer; without clearing it, the meshes of earlier rounds would be
        // drawn again and blur the result.
        m_Buffer->Clear();
        m_Buffer->DrawMesh(mesh.GetInstanceID(), Matrix4x4f::identity, material.GetInstanceID(), 0, 0, nullptr);
        m_Drawing.ClearLog();
        Run();
        m_Buffer->ReleaseResolved();
        EXPECT_EQ(Count(m_Drawing.GetLog(), "CreateBuffer") != 0, c.uploads) << m_Drawing.GetLog();
        // The changed bits go together with the upload. If they were cleared without one, the
        // edits would be lost.
        EXPECT_EQ((mesh.GetStateBits() & (kMeshVerticesChanged | kMeshIndicesChanged)) == 0, c.uploads);
    }
}

TEST_F(CommandBufferTest, InstancedMeshDrawsUseTheDevicesInstancingOrSaySoOnce)
{
    const uint32_t savedFeatures = GetGraphicsCaps().shaderFeatureBits;
    const uint8_t savedIndirect = GetGraphicsCaps().gles.hasDrawIndirect;
    PassSpec spec;
    // One variant without keywords and one for INSTANCING_ON; the instanced draws need the second.
    spec.variants = {"", "INSTANCING_ON"};
    Material& material = *Track(MaterialCreate(MakeShader(MakeForm("Test/Instanced", {{spec}}))));
    material.m_EnableInstancingVariants = true;
    // Both stages of the instancing variant read one world matrix per instance.
    GpuProgramParameters perInstance;
    // The array in this instancing buffer holds two matrices, and that size sets how many
    // instances fit into one draw.
    const int32_t cb = perInstance.AddConstantBuffer("OrvixInstancingBatch", 0, 0);
    perInstance.constantBuffers[cb].kind = kConstantBufferInstancing;
    perInstance.AddMatrixParam("orvix_ObjectToWorldArray", 0, 2, kShaderParamFloat, 4, 4, cb, kValueParamMatrix, nullptr);
    RoziroVerPass& pass = *MaterialGetShader(material)->GetRuntimeForm()->GetActiveSubShader().GetPass(0);
    // Program slots can be null. The layout goes to the sub-programs of each program present, so
    // whichever variant and stage is picked has it.
    for (RoziroVerProgram* program : pass.state.programs)
        if (program)
            for (int32_t i = 0; i < program->GetSubProgramCount(); ++i)
                program->GetSubProgram(i)->parameters = perInstance;
    Mesh& mesh = Triangle();
    ShaderPropertySheet* block = OrvixNew<ShaderPropertySheet>(kMemRenderer, kMemRenderer);
    const Matrix4x4f worlds[3] = {Matrix4x4f::identity, Matrix4x4f::identity, Matrix4x4f::identity};
    // The number of matrices is the number of instances: three, one more than the programs hold at
    // a time.
    block->SetArray(Name("orvix_ObjectToWorldArray"), kShaderPropMatrix, worlds, 3);
    m_Buffer->DrawMeshInstanced(mesh.GetInstanceID(), 0, material.GetInstanceID(), -1, block);
    m_Buffer->DrawMeshInstancedIndirect(mesh.GetInstanceID(), 0, material.GetInstanceID(), 0, 9, 16, block);
    // The buffer took its own references while recording, so the block lives on after the test
    // gives up its own.
    block->Release();

    // Three instances in chunks of the two the programs hold, one indirect draw.
    GetGraphicsCaps().shaderFeatureBits |= kShaderFeatureInstancing;
    GetGraphicsCaps().gles.hasDrawIndirect = 1;
    LogCapture log;
    m_Drawing.ClearLog();
    Run();
    // Three instances at two per draw make one draw of 2 and one of the remaining 1. The indirect
    // draw is counted from the log instead.
    EXPECT_EQ(m_Drawing.instanceCounts, (std::vector<int32_t>{2, 1}));
    EXPECT_EQ(Count(m_Drawing.GetLog(), "DrawBuffersIndirect"), 1);
    // The streamed text is evaluated only when the check fails, so an empty list is not indexed.
    EXPECT_TRUE(log.Messages().empty()) << log.Messages()[0].message;
    EXPECT_FALSE(m_Pass.keywords.IsEnabled(kKeywordInstancingOn)) << "the instancing keyword holds for the draw only";
    m_Buffer->ReleaseResolved();

    // A device without either says so once for each, however often the buffer runs.
    GetGraphicsCaps().shaderFeatureBits &= ~kShaderFeatureInstancing;
    GetGraphicsCaps().gles.hasDrawIndirect = 0;
    m_Drawing.instanceCounts.clear();
    m_Drawing.ClearLog();
    // Two runs with a frame's end between them: dropping the resolved references must not make the
    // messages appear again.
    Run();
    m_Buffer->ReleaseResolved();
    Run();
    m_Buffer->ReleaseResolved();
    EXPECT_TRUE(m_Drawing.instanceCounts.empty());
    EXPECT_EQ(Count(m_Drawing.GetLog(), "DrawBuffersIndirect"), 0);
    EXPECT_EQ(Messages(log, "CommandBuffer: DrawMeshInstanced needs GPU instancing, which this graphics device does not have (Effects)"), 1);
    EXPECT_EQ(Messages(log, "CommandBuffer: DrawMeshInstancedIndirect needs indirect draws, which this graphics device does not have (Effects)"), 1);

    // A material that does not enable instancing is refused once.
    material.m_EnableInstancingVariants = false;
    // Both capabilities come back first, so the material is the one reason left for a refusal.
    GetGraphicsCaps().shaderFeatureBits |= kShaderFeatureInstancing;
    GetGraphicsCaps().gles.hasDrawIndirect = 1;
    Run();
    EXPECT_TRUE(m_Drawing.instanceCounts.empty());
    EXPECT_EQ(Messages(log, "CommandBuffer: material 'Test/Instanced' cannot be used with DrawMeshInstanced"), 1);
    GetGraphicsCaps().shaderFeatureBits = savedFeatures;
    GetGraphicsCaps().gles.hasDrawIndirect = savedIndirect;
}

TEST_F(CommandBufferTest, ComputeCommandsReachTheShaderAndDispatchOrSaySoOnce)
{
    const uint32_t savedFeatures = GetGraphicsCaps().shaderFeatureBits;
    const ShaderPropertyName scale = Name("_Scale"), params = Name("Params");
    // The buffer records the shader's address, not an instance id, so this local object must be
    // alive during each Run below.
    ComputeShader shader(7);
    ComputePlatformVariant variant{};
    variant.rendererType = kGfxRendererOpenGLES3;
    variant.constantBuffers.push_back({params, 16, {{scale, 0, 0, 1, 1}}});
    ComputeKernelDesc kernel{};
    kernel.name = 1;
    kernel.constantBuffers = {{params, 0}};
    // One byte is enough for a program, since the tracing device ignores its content.
    kernel.program = {'k'};
    variant.kernels.push_back(kernel);
    shader.Variants().push_back(variant);
    GetGraphicsCaps().shaderFeatureBits |= kShaderFeatureCompute;
    shader.PrepareForDevice(m_Drawing);
    ASSERT_EQ(shader.GetKernelCount(), 1u);

    const float value = 2.5f;
    m_Buffer->SetComputeValueParam(&shader, scale, &value, sizeof(value));
    m_Buffer->DispatchCompute(&shader, 0, 4, 2, 1);
    // The group counts are 0 because arguments buffer 5, read at byte offset 12, supplies them; a
    // buffer id other than 0 is what makes the dispatch indirect.
    m_Buffer->DispatchCompute(&shader, 0, 0, 0, 0, 5, 12);
    LogCapture log;
    Run();
    float stored = 0;
    // The constant buffer is raw bytes, so the float is copied out rather than read through a cast
    // pointer.
    memcpy(&stored, shader.GetConstantBufferMemory() + shader.GetConstantBufferOffset(0), sizeof(stored));
    EXPECT_EQ(stored, 2.5f);
    EXPECT_EQ(m_Drawing.dispatches, (std::vector<std::vector<int32_t>>{{4, 2, 1}, {-5, 12, 0}}));
    EXPECT_TRUE(log.Messages().empty());

    GetGraphicsCaps().shaderFeatureBits &= ~kShaderFeatureCompute;
    m_Drawing.dispatches.clear();
    // Three compute commands are recorded and the buffer runs twice, yet the text is the same
    // throughout, so one message remains.
    Run();
    Run();
    EXPECT_TRUE(m_Drawing.dispatches.empty());
    EXPECT_EQ(Messages(log, "CommandBuffer: compute shaders are not supported by this graphics device (Effects)"), 1);
    EXPECT_EQ(log.Messages().size(), 1u);
    GetGraphicsCaps().shaderFeatureBits = savedFeatures;
}

// Counter commands reach the device only for buffers of a kind with a counter; a copy to an offset that is
// not a multiple of 4 is warned about and still made.
TEST_F(CommandBufferTest, CounterCommandsTouchOnlyBuffersWithACounter)
{
    // Kind and handle: two kinds that carry a counter, one that does not, and one of a counting
    // kind whose handle is 0, meaning that it has no device buffer.
    const ComputeBuffer append = {kComputeBufferAppend, 3}, counted = {kComputeBufferCounter, 4}, plain = {kComputeBufferRaw, 5}, unmade = {kComputeBufferAppend, 0};
    // These first two copies are skipped: the source is either of a kind without a counter or has
    // no handle. The destination needs no counter, so the next two, into the raw buffer, go
    // through.
    m_Buffer->CopyBufferCounter(plain, append, 0);
    m_Buffer->CopyBufferCounter(unmade, append, 0);
    m_Buffer->CopyBufferCounter(append, plain, 8);
    m_Buffer->CopyBufferCounter(counted, plain, 6);
    m_Buffer->SetRandomWriteBuffer(1, plain, false);
    // A buffer with a counter that is not to be kept is set to 0 before it is bound. The raw one
    // above has nothing to set, and the one below asks to keep its value.
    m_Buffer->SetRandomWriteBuffer(2, append, false);
    m_Buffer->SetRandomWriteBuffer(3, counted, true);
    LogCapture log;
    Run();
    // In order: the copy from 3 to 5 at 8, the copy from 4 to 5 at 6, raw buffer 5 bound to slot
    // 1, counter 3 set to 0, buffer 3 bound to slot 2, and buffer 4 bound to slot 3 with its
    // counter untouched.
    EXPECT_EQ(m_Drawing.counterCalls, (std::vector<std::vector<int32_t>>{{2, 3, 5, 8}, {2, 4, 5, 6}, {3, 1, 5}, {1, 3, 0}, {3, 2, 3}, {3, 3, 4}}));
    EXPECT_EQ(Messages(log, "dstOffsetBytes must be a multiple of 4"), 1);
    EXPECT_EQ(log.Messages().size(), 1u);
}

// The camera's depth textures and the textures its stack made this frame answer the built-in types; the
// context says a buffer runs while it does.
TEST_F(CommandBufferTest, BuiltinTargetsComeFromTheCameraAndItsStack)
{
    const char* const classes[] = {"Transform", "Camera", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Camera", classes);
    Camera& camera = *go->QueryComponent<Camera>();
    RenderTexture* depth = ObjectProduce<RenderTexture>();
    // This texture answers type 3 below, while type 10 comes from the stack and type 15 from
    // neither, so that one is reported.
    camera.m_DepthTexture = depth;
    CameraStackState stack;
    stack.SetCurrentCamera(&camera);
    RenderTexture* made = stack.GetTemporaryBuiltinRenderTexture(10, 8, 8, 0, 0, 0, 0, 1);
    ASSERT_NE(made, nullptr);
    // Built-in targets are looked up through the current stack and the current camera, so both
    // must be in place before the buffer runs.
    SetCurrentCameraStackState(&stack);
    Camera* savedCamera = GetRenderManager().GetCurrentCamera();
    GetRenderManager().SetCurrentCamera(&camera);

    m_Buffer->SetGlobalTexture(Name("_Depth"), RenderTargetIdentifier{3, -1, 0});
    m_Buffer->SetGlobalTexture(Name("_GBuffer0"), RenderTargetIdentifier{10, -1, 0});
    m_Buffer->SetGlobalTexture(Name("_Motion"), RenderTargetIdentifier{15, -1, 0});
    m_Buffer->SetGlobalKeyword(3, true);
    LogCapture log;
    Run(true);
    EXPECT_TRUE(m_Globals.HasProperty(Name("_Depth")));
    EXPECT_TRUE(m_Globals.HasProperty(Name("_GBuffer0")));
    EXPECT_FALSE(m_Globals.HasProperty(Name("_Motion")));
    EXPECT_EQ(Messages(log, "CommandBuffer: built-in render texture type 15 not found while executing Effects (SetGlobalTexture)"), 1);
    EXPECT_EQ(log.Messages().size(), 1u);
    EXPECT_TRUE(m_Pass.executingCommandBuffer) << "kept state keeps the flag";
    // The kept run left the flag set. Clearing it by hand lets the next run show that it leaves
    // the flag off when state is not kept.
    m_Pass.executingCommandBuffer = false;
    Run();
    EXPECT_FALSE(m_Pass.executingCommandBuffer);

    GetRenderManager().SetCurrentCamera(savedCamera);
    // The global pointer is cleared while the local stack still exists. The buffer's resolved
    // pointers are dropped below before the depth texture they may refer to is destroyed.
    SetCurrentCameraStackState(nullptr);
    stack.ReleaseTemporaries();
    m_Buffer->ReleaseResolved();
    DestroyObjectAndFree(depth);
    DestroyGameObjectHierarchy(*go);
}

namespace
{
// The body is empty because the tracing device just records the address.
void PluginUpdatesTexture(int32_t, void*) {}
} // namespace

// The device gets a fresh record naming the event and the texture; a null callback issues nothing.
TEST_F(CommandBufferTest, PluginTextureUpdatesReachTheDeviceWithTheirEventAndTexture)
{
    m_Buffer->IssuePluginCustomTextureUpdate(&PluginUpdatesTexture, 31, 12);
    m_Buffer->IssuePluginCustomTextureUpdate(nullptr, 32, 13);
    Run();
    ASSERT_EQ(m_Drawing.textureUpdates.size(), 1u);
    // The device takes its own callback type, so the recorded pointer is compared after the same
    // cast.
    EXPECT_EQ(m_Drawing.textureUpdates[0].first, reinterpret_cast<GfxPluginTextureUpdateCallback>(&PluginUpdatesTexture));
    const TextureUpdateParams& record = m_Drawing.textureUpdates[0].second;
    EXPECT_EQ(record.userData, 31u);
    EXPECT_EQ(record.textureId, 12u);
    // Pixels and size start out empty in the record; filling them in is the callback's part.
    EXPECT_EQ(record.texData, nullptr);
    EXPECT_EQ(record.width, 0u);
}

TEST_F(CommandBufferTest, TextureCopiesCheckTheirTexturesAndCarryReadablePixels)
{
    // Makes a square RGBA32 texture with a mip chain and readable pixels, every byte set to one
    // value. At 4 bytes a pixel, level 0 of an 8x8 texture takes 256 bytes, so index 255, checked
    // below, is its last byte.
    auto make = [&](int32_t size, uint8_t fill) {
        Texture2D* texture = Track(ObjectProduce<Texture2D>());
        EXPECT_TRUE(texture->InitTexture(size, size, kTexFormatRGBA32, kTexture2DMipMaps, 1, -1));
        texture->UnshareTextureData();
        TextureImageData* data = texture->GetTextureData();
        memset(data->GetData(), fill, data->GetImageSize());
        return texture;
    };
    Texture2D* source = make(8, 7);
    Texture2D* destination = make(8, 0);
    Texture2D* small = make(4, 0);
    // The region is 4x4 at the origin on both sides: it fits the small texture exactly and plays a
    // part for variant 4.
    const auto copy = [&](Texture2D* from, Texture2D* to, int32_t variant) {
        m_Buffer->CopyTexture(RenderTargetIdentifier{kRTTypeTemporary, -1, from->GetInstanceID()}, 0, 0, 0, 0, 4, 4,
            RenderTargetIdentifier{kRTTypeTemporary, -1, to->GetInstanceID()}, 0, 0, 0, 0, variant);
    };
    // The whole copy from 8x8 to 4x4 is the one that must be refused; the other three are valid.
    copy(source, small, 1);
    copy(source, destination, 1);
    copy(source, destination, 2);
    copy(source, small, 4);
    LogCapture log;
    m_Drawing.ClearLog();
    Run();

    // A pair of another size is refused with its message before the device sees it.
    EXPECT_EQ(Messages(log, "Graphics.CopyTexture called with mismatching texture sizes (src 8x8x1 dst 4x4x1)"), 1);
    EXPECT_EQ(Messages(log, "Graphics.CopyTexture called with region not fitting in destination element"), 0);
    // Just the whole copy between the two large textures; Count does not take the element and
    // region calls for it.
    EXPECT_EQ(Count(m_Drawing.GetLog(), "CopyTexture"), 1);
    // The whole copy carries the readable pixels; the element copy runs every mip level of the 8x8 chain.
    EXPECT_EQ(destination->GetTextureData()->GetData()[255], 7);
    // An 8x8 chain has levels of 8, 4, 2 and 1 pixels, hence four calls.
    EXPECT_EQ(Count(m_Drawing.GetLog(), "CopyTextureElement"), 4);
    EXPECT_EQ(Count(m_Drawing.GetLog(), "CopyTextureRegion"), 1);
    // The first copy into this texture was refused, so the 7 can only have come with the region
    // copy.
    EXPECT_EQ(small->GetTextureData()->GetData()[0], 7);
}

// Follows two buffers through an event list. Adding takes a reference, removing or destroying
// gives one back, and a buffer runs when its mask shares a bit with the mask passed in.
TEST(CommandBufferEvents, MasksCopiesAndReferences)
{
    ExecuteRuntimeInitializations();
    ShaderPropertySheet globals;
    ShaderPassContext pass;
    RenderNodeQueue queue;
    const CommandBufferContext context{&pass, &globals, &queue};
    ShaderPropertyName seen = -1, hidden = -1;
    ShaderPropertyNameInit(seen, "_Seen");
    ShaderPropertyNameInit(hidden, "_Hidden");
    TraceGfxDevice device;
    SetGfxDevice(&device);

    RenderingCommandBuffer* shown = OrvixNew<RenderingCommandBuffer>(kMemRenderer, kMemRenderer);
    RenderingCommandBuffer* masked = OrvixNew<RenderingCommandBuffer>(kMemRenderer, kMemRenderer);
    shown->SetGlobalFloat(seen, 1.0f);
    masked->SetGlobalFloat(hidden, 1.0f);
    CommandBufferEventLists* lists = CommandBufferEventListsConstruct(kLightCommandBufferEventCount);
    EXPECT_TRUE(CommandBufferEventListsAdd(*lists, 2, *shown, 1));
    EXPECT_TRUE(CommandBufferEventListsAdd(*lists, 2, *masked, 0));
    // The events are numbered from 0, so the count itself is out of range. The refused add takes
    // no reference, which leaves the count at 2: the test's and the list's.
    EXPECT_FALSE(CommandBufferEventListsAdd(*lists, kLightCommandBufferEventCount, *shown, 1));
    EXPECT_EQ(shown->GetRefCount(), 2);
    EXPECT_EQ(CommandBufferEventListsTotalCount(*lists), 2);
    // The buffers hang on event 2, so running event 1 must do nothing.
    ExecuteCommandBuffersForEvent(*lists, 1, ~0u, context);
    EXPECT_FALSE(globals.HasProperty(seen));
    // ~0 & 1 is not zero, so the first buffer runs; ~0 & 0 is zero, so the second is passed over.
    ExecuteCommandBuffersForEvent(*lists, 2, ~0u, context);
    EXPECT_TRUE(globals.HasProperty(seen));
    EXPECT_FALSE(globals.HasProperty(hidden));

    // A copy holds buffers of its own: clearing it leaves the source's alone.
    CommandBufferEventLists* copy = CommandBufferEventListsCopy(*lists);
    ASSERT_EQ(CommandBufferEventListsTotalCount(*copy), 2);
    EXPECT_NE(copy->buffers[2][0], shown);
    EXPECT_EQ(copy->masks[2][1], 0u);
    CommandBufferEventListsClearEvent(*copy, 2);
    EXPECT_EQ(shown->GetRefCount(), 2);
    // Both buffers recorded one float command and so have the same size. Had the clear reached the
    // source through the copy, the sizes would differ or the reference count above would have
    // dropped.
    EXPECT_EQ(shown->GetSizeInBytes(), masked->GetSizeInBytes());
    CommandBufferEventListsDestroy(copy);

    EXPECT_TRUE(CommandBufferEventListsRemove(*lists, 2, *shown));
    EXPECT_EQ(shown->GetRefCount(), 1);
    EXPECT_EQ(CommandBufferEventListsTotalCount(*lists), 1);
    CommandBufferEventListsDestroy(lists);
    shown->Release();
    // The masked buffer went with the lists' last reference.
    SetGfxDevice(nullptr);
}

// A camera has its event lists from the start; its stack counts it as having command buffers only while
// one is attached.
TEST(CommandBufferEvents, ACameraHasItsListsFromTheStartAndItsStackCountsAttachedBuffers)
{
    ExecuteRuntimeInitializations();
    const char* const classes[] = {"Transform", "Camera", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Camera", classes);
    Camera& camera = *go->QueryComponent<Camera>();
    ASSERT_NE(camera.m_CommandBuffers, nullptr);
    EXPECT_EQ(camera.m_CommandBuffers->eventCount, kCameraCommandBufferEventCount);
    CameraStackState stack;
    stack.BeginLoneCamera(camera);
    EXPECT_FALSE(stack.GetOptions().hasCommandBuffers);

    RenderingCommandBuffer* buffer = OrvixNew<RenderingCommandBuffer>(kMemRenderer, kMemRenderer);
    CommandBufferEventListsAdd(CameraCommandBufferEvents(camera), kCameraEventBeforeForwardOpaque, *buffer, ~0u);
    // The stack looks at the event lists when it begins a camera, so it has to begin again after
    // each change before the option shows it.
    stack.BeginLoneCamera(camera);
    EXPECT_TRUE(stack.GetOptions().hasCommandBuffers);
    CommandBufferEventListsRemove(*camera.m_CommandBuffers, kCameraEventBeforeForwardOpaque, *buffer);
    stack.BeginLoneCamera(camera);
    EXPECT_FALSE(stack.GetOptions().hasCommandBuffers);
    buffer->Release();
    // The stack still refers to the camera and is reset before the camera is destroyed.
    stack.Reset();
    DestroyGameObjectHierarchy(*go);
}

// A camera runs the buffers of its forward events while it renders.
TEST(CommandBufferEvents, ACameraRunsItsEventsWhileItRenders)
{
    ExecuteRuntimeInitializations();
    // The screen record is global, so it is saved before the small test size is set and written
    // back at the end.
    const ScreenRecord saved = GetScreenRecord();
    GetScreenRecord().screenWidth = 32;
    GetScreenRecord().screenHeight = 32;
    CreateScreenManager();
    DrawingTraceDevice device;
    SetGfxDevice(&device);
    RendererScene scene;
    SetRendererScene(&scene);

    const char* const classes[] = {"Transform", "Camera", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Camera", classes);
    Camera& camera = *go->QueryComponent<Camera>();
    camera.SetRenderingPath(kRenderingPathForward);
    ShaderPropertyName order = -1;
    ShaderPropertyNameInit(order, "_EventOrder");
    const int32_t events[] = {kCameraEventBeforeForwardOpaque, kCameraEventAfterForwardOpaque, kCameraEventBeforeForwardAlpha,
        kCameraEventAfterForwardAlpha};
    // Each buffer writes its own event number into the same global, so the value left after
    // rendering belongs to the one that ran last.
    for (int32_t event : events)
    {
        RenderingCommandBuffer* buffer = OrvixNew<RenderingCommandBuffer>(kMemRenderer, kMemRenderer);
        buffer->SetGlobalFloat(order, static_cast<float>(event));
        CommandBufferEventListsAdd(CameraCommandBufferEvents(camera), event, *buffer, ~0u);
        // The event list holds its own reference, so from here on the buffer lives as long as the
        // camera's lists do.
        buffer->Release();
    }
    GetRenderManager().RenderCameras(0);
    ShaderPropertySheet& globals = GetCameraShaderProperties();
    // Alpha comes after opaque within a frame, so the number of the last alpha event must be the
    // one that stays.
    EXPECT_EQ(globals.GetFloat(globals.Find(order, kShaderPropFloat)), static_cast<float>(kCameraEventAfterForwardAlpha));

    // The camera goes first, while the scene, the device and the screen manager it rendered with
    // still exist.
    DestroyGameObjectHierarchy(*go);
    SetRendererScene(nullptr);
    SetGfxDevice(nullptr);
    DestroyScreenManager();
    GetScreenRecord() = saved;
}
} // namespace
