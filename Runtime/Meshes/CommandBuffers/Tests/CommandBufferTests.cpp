#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CameraRendering.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/Meshes/CommandBuffers/CommandBufferEventLists.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshEditing.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Objects/Core/Tests/ObjectTestEnvironment.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Shaders/Tests/ShaderTestSupport.h"
#include "Runtime/Textures/RenderTexturePool.h"
#include "Testing/DrawingTraceDevice.h"
#include "Testing/LogCapture.h"

using namespace shadertest;

namespace
{
void AfterRuntimeTypes() { MessageHandlerInitialize(GetMessageHandler(), GetTypeRegistry(), TypeOf(Object)); }
void AfterClassInitializers() { MessageHandlerResolve(GetMessageHandler()); }
ObjectTestEnvironmentHooks MakeHooks()
{
    ObjectTestEnvironmentHooks hooks;
    hooks.afterRuntimeTypes = &AfterRuntimeTypes;
    hooks.afterClassInitializers = &AfterClassInitializers;
    return hooks;
}
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new ObjectTestEnvironment(MakeHooks()));

int32_t Count(const std::string& log, const std::string& operation)
{
    std::istringstream lines(log);
    std::string line;
    int32_t count = 0;
    while (std::getline(lines, line))
        count += line.compare(0, operation.size() + 1, operation + "(") == 0 ? 1 : 0;
    return count;
}

int32_t Messages(const LogCapture& log, const std::string& start)
{
    int32_t count = 0;
    for (const CapturedLogMessage& m : log.Messages())
        count += m.message.compare(0, start.size(), start) == 0 ? 1 : 0;
    return count;
}

class CommandBufferTest : public ShaderTest
{
protected:
    void SetUp() override
    {
        ShaderTest::SetUp();
        MakeErrorShader();
        m_Drawing.SetRenderer(kGfxRendererOpenGLES3);
        SetGfxDevice(&m_Drawing);
        SetRenderThreadGfxDevice(&m_Drawing);
        CreateTemporaryRenderTexturePool();
        CommandBufferForgetReports();
        m_Buffer = OrvixNew<RenderingCommandBuffer>(kMemRenderer, kMemRenderer);
        m_Buffer->SetName("Effects");
        m_Pass.globalProperties = &m_Globals;
    }
    void TearDown() override
    {
        m_Buffer->Release();
        DestroyTemporaryRenderTexturePool();
        for (Mesh* mesh : m_Meshes)
            DestroyObjectAndFree(mesh);
        ShaderTest::TearDown();
    }
    void Run(bool keepState = false) { m_Buffer->Execute(CommandBufferContext{&m_Pass, &m_Globals, &m_Queue}, keepState, nullptr); }
    Material& TwoPassMaterial()
    {
        PassSpec first, second;
        first.name = "A";
        second.name = "B";
        Material* material = MaterialCreate(MakeShader(MakeForm("Test/TwoPasses", {{first, second}})));
        return *Track(material);
    }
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

    DrawingTraceDevice m_Drawing;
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
    shift.Get(0, 3) = 5.0f;
    m_Buffer->SetGlobalFloat(Name("_Fade"), 0.25f);
    m_Buffer->SetGlobalVector(Name("_Tint"), tint);
    m_Buffer->SetGlobalMatrix(Name("_Shift"), shift);
    // Names with the top bits 01 and 10 address the device's own vectors and matrices.
    m_Buffer->SetGlobalVector(static_cast<int32_t>(0x40000000u | 38u), tint);
    m_Buffer->SetGlobalMatrix(static_cast<int32_t>(0x80000000u | 6u), shift);
    const float weights[3] = {1, 2, 3};
    m_Buffer->SetGlobalFloatArray(Name("_Weights"), weights, 3);
    m_Buffer->SetGlobalKeyword(keyword, true);
    Run();

    EXPECT_FLOAT_EQ(m_Globals.GetFloat(m_Globals.Find(Name("_Fade"), kShaderPropFloat)), 0.25f);
    EXPECT_EQ(m_Globals.GetVector(m_Globals.Find(Name("_Tint"), kShaderPropVector)).z, 3.0f);
    const int32_t matrix = m_Globals.Find(Name("_Shift"), kShaderPropMatrix);
    ASSERT_GE(matrix, 0);
    EXPECT_EQ(reinterpret_cast<const float*>(m_Globals.GetValueData(matrix))[12], 5.0f);
    const int32_t array = m_Globals.Find(Name("_Weights"), kShaderPropFloat);
    ASSERT_GE(array, 0);
    EXPECT_EQ(m_Globals.GetElementCount(array), 3);
    EXPECT_EQ(m_Drawing.GetBuiltinVector(38).w, 4.0f);
    EXPECT_EQ(m_Drawing.GetBuiltinMatrix(6).Get(0, 3), 5.0f);
    EXPECT_TRUE(m_Pass.keywords.IsEnabled(keyword));
    EXPECT_FALSE(m_Globals.HasProperty(static_cast<int32_t>(0x40000000u | 38u)));
}

TEST_F(CommandBufferTest, AnUnknownCommandStopsTheBufferAndTheDeviceStateComesBack)
{
    Matrix4x4f view = Matrix4x4f::identity;
    view.Get(1, 3) = 7.0f;
    m_Drawing.SetGlobalDepthBias(1.0f, 2.0f);
    const Matrix4x4f before = m_Drawing.GetViewMatrix();
    m_Buffer->SetGlobalDepthBias(8.0f, 9.0f);
    m_Buffer->SetViewProjectionMatrices(&view, nullptr);
    m_Buffer->SetGlobalFloat(Name("_Before"), 1.0f);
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
    m_Drawing.GetGlobalDepthBias(bias, slope);
    EXPECT_EQ(bias, 8.0f);
    EXPECT_EQ(m_Drawing.GetViewMatrix().Get(1, 3), 7.0f);
}

TEST_F(CommandBufferTest, ACommandCutShortEndsTheExecutionWithoutReadingPastTheStream)
{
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
    m_Buffer->SetGlobalTexture(Name("_Other"), RenderTargetIdentifier{kRTTypeTemporary, missing, 0});
    // One colour that does not resolve: the targets stay as they are.
    const RenderTargetIdentifier colors[2] = {{kRTTypeTemporary, blur, 0}, {kRTTypeTemporary, missing, 0}};
    m_Buffer->SetRenderTargetMulti(colors, 2, RenderTargetIdentifier{kRTTypeCameraTarget, -1, 0});
    m_Buffer->SetRenderTarget(RenderTargetIdentifier{kRTTypeBuiltinCount - 1, -1, 0});
    LogCapture log;
    m_Drawing.ClearLog();
    Run();

    TemporaryRenderTexturePool& pool = GetTemporaryRenderTexturePool();
    EXPECT_EQ(pool.GetInUseCount(), 1);
    EXPECT_TRUE(m_Globals.HasProperty(blur));
    EXPECT_EQ(Messages(log, "CommandBuffer: temporary render texture _Missing not found while executing Effects (SetRenderTarget)"), 1);
    EXPECT_EQ(Messages(log, "CommandBuffer: temporary render texture _Missing not found while executing Effects (SetGlobalTexture)"), 1);
    EXPECT_EQ(Messages(log, "CommandBuffer: temporary render texture _Missing not found while executing Effects (SetRenderTarget color buffer)"), 1);
    EXPECT_EQ(Messages(log, "CommandBuffer: built-in render texture type 19 not found while executing Effects (SetRenderTarget)"), 1);
    EXPECT_EQ(log.Messages().size(), 4u);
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
    EXPECT_EQ(m_Buffer->FindTempRTPair(blur), nullptr);
}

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
    ASSERT_EQ(log.Messages().size(), 1u);
    EXPECT_EQ(log.Messages()[0].message, "RenderingCommandBuffer: invalid pass index 5 in DrawMesh");
}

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
    EXPECT_FALSE(CommandBufferEventListsAdd(*lists, kLightCommandBufferEventCount, *shown, 1));
    EXPECT_EQ(shown->GetRefCount(), 2);
    EXPECT_EQ(CommandBufferEventListsTotalCount(*lists), 2);
    ExecuteCommandBuffersForEvent(*lists, 1, ~0u, context);
    EXPECT_FALSE(globals.HasProperty(seen));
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

// A camera runs the buffers of its forward events while it renders.
TEST(CommandBufferEvents, ACameraRunsItsEventsWhileItRenders)
{
    ExecuteRuntimeInitializations();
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
    for (int32_t event : events)
    {
        RenderingCommandBuffer* buffer = OrvixNew<RenderingCommandBuffer>(kMemRenderer, kMemRenderer);
        buffer->SetGlobalFloat(order, static_cast<float>(event));
        CommandBufferEventListsAdd(CameraCommandBufferEvents(camera), event, *buffer, ~0u);
        buffer->Release();
    }
    GetRenderManager().RenderCameras(0);
    ShaderPropertySheet& globals = GetCameraShaderProperties();
    EXPECT_EQ(globals.GetFloat(globals.Find(order, kShaderPropFloat)), static_cast<float>(kCameraEventAfterForwardAlpha));

    DestroyGameObjectHierarchy(*go);
    SetRendererScene(nullptr);
    SetGfxDevice(nullptr);
    DestroyScreenManager();
    GetScreenRecord() = saved;
}
} // namespace
