// One camera renders one cube on llvmpipe: the corners keep the camera's background, the middle shows the
// cube's colour.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/Tests/GLTestSupport.h"
#include "Runtime/GfxDevice/utilities/ImageReference.h"
#include "Runtime/GfxDevice/utilities/PixelFormat.h"
#include "Runtime/Meshes/MeshEditing.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Testing/TestFixtures.h"

namespace
{
// The back end's own one-colour program.
std::string UnlitProgram()
{
    // Copies the whole file, line breaks included. A file that can't be opened yields an empty
    // string, which the test rejects before it creates a program.
    std::ifstream file(TestFixturePath("Runtime/GfxDevice/opengles/Tests/Fixtures", "color.glsl"));
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The material half as one unlit program with one colour: what a pass does, on the device itself.
struct UnlitPass
{
    GpuProgram* program = nullptr;
    GpuProgramParameters parameters;
    ShaderPropertySheet sheet;
    ParameterValueStream stream;
};
// The render loop calls plain functions that carry no user data, so they reach the running
// fixture's pass through this pointer. SetUp sets it before it installs the functions.
UnlitPass* s_Pass = nullptr;

int32_t Queue(int32_t) { return 2000; }
int32_t Passes(int32_t, int32_t lightMode, int32_t* out, int32_t capacity)
{
    // A pass is offered for one light mode only. Answering other modes too could draw the cube
    // again and break the single draw call the test expects.
    if (lightMode != kLightModeAlways || capacity < 1)
        return 0;
    out[0] = 0;
    return 1;
}
bool Apply(int32_t, int32_t, GfxDevice& device, const ShaderPropertySheet& globals)
{
    // Without clearing, a second call would append its values after the first call's, and the size
    // passed below would cover both.
    s_Pass->stream.Clear();
    WriteValues(s_Pass->parameters, &s_Pass->sheet, &globals, s_Pass->stream, 0, nullptr, nullptr);
    ShaderPrograms programs = {};
    programs.programs[kShaderVertex] = s_Pass->program;
    programs.parameters[kShaderVertex] = &s_Pass->parameters;
    // Taken after WriteValues, because writing can grow the stream and move its buffer.
    programs.parameterValues[kShaderVertex] = s_Pass->stream.Data();
    programs.parameterValueSizes[kShaderVertex] = static_cast<int32_t>(s_Pass->stream.Size());
    // The check has to come before the downcast, which is only valid on a threadable device.
    // Returning false reports that the pass was not applied.
    if (!device.IsThreadableDevice())
        return false;
    static_cast<GfxThreadableDevice&>(device).SetShadersThreadable(programs);
    return true;
}
const RenderMaterialOps kUnlit = {&Queue, &Passes, &Apply, nullptr};

class CameraPixelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string reason;
        StartMesaDevice(m_Context, m_Device, m_Target, reason);
        // A machine without a context skips the test, while a context whose device fails to start
        // counts as a failure.
        if (!m_Context)
            GTEST_SKIP() << "no OpenGL ES context here: " << reason;
        ASSERT_TRUE(m_Device) << "the device did not start";
        SetGfxDevice(m_Device.get());
        SetRenderThreadGfxDevice(m_Device.get());
        // Saved whole before the size changes, so that TearDown can put back every field.
        m_Saved = GetScreenRecord();
        GetScreenRecord().screenWidth = GetScreenRecord().screenHeight = 4;
        CreateScreenManager();
        SetRendererScene(&m_Scene);
        s_Pass = &m_Pass;
        SetRenderMaterialOps(&kUnlit);
    }
    void TearDown() override
    {
        // gtest runs TearDown even after SetUp skipped or failed. In both cases SetUp stopped
        // before installing any globals, so there are none to take back.
        if (!m_Context || !m_Device)
            return;
        // The objects go first, while the scene, screen manager and device they were made under
        // are still installed.
        for (GameObject* go : m_Made)
            DestroyGameObjectHierarchy(*go);
        if (m_Mesh)
            DestroyObjectAndFree(m_Mesh);
        if (m_Pass.program)
            m_Device->DestroyGpuProgram(m_Pass.program);
        SetRenderMaterialOps(nullptr);
        SetRendererScene(nullptr);
        DestroyScreenManager();
        GetScreenRecord() = m_Saved;
        SetGfxDevice(nullptr);
        SetRenderThreadGfxDevice(nullptr);
        // The target is freed through the device's API, so this must precede the device's reset.
        // The context stays current until both are gone.
        m_Target.Destroy(m_Device->GetApi());
        m_Device.reset();
        host::EAGLContext::SetCurrentContext(nullptr);
    }

    GameObject* Make(const char* name, const char* const* classes)
    {
        GameObject* go = CreateGameObjectWithComponents(name, classes);
        // Recorded at once, so the object is destroyed even when an assertion ends the test early.
        m_Made.push_back(go);
        return go;
    }

    std::shared_ptr<host::EAGLContext> m_Context;
    std::unique_ptr<GfxDeviceGLES> m_Device;
    GLTestTarget m_Target;
    ScreenRecord m_Saved;
    RendererScene m_Scene;
    UnlitPass m_Pass;
    Mesh* m_Mesh = nullptr;
    std::vector<GameObject*> m_Made;
};
} // namespace

TEST_F(CameraPixelTest, TheCameraDrawsACubeInsideItsBackground)
{
    dynamic_array<int32_t> used;
    CreateGpuProgramOutput output(&used);
    output.shaderName = "Test/Unlit";
    const std::string program = UnlitProgram();
    ASSERT_FALSE(program.empty());
    // Only points at the string's bytes, so the string has to stay alive until the program is
    // created.
    const ProgramSource source{reinterpret_cast<const uint8_t*>(program.data()), program.size()};
    m_Pass.program = m_Device->CreateGpuProgram(kGpuProgramGLFirst + 2, source, output);
    ASSERT_NE(m_Pass.program, nullptr);
    ASSERT_NE(output.parameters, nullptr);
    m_Pass.parameters = *output.parameters;
    ShaderPropertyName colorName = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(colorName, "_Color");
    m_Pass.sheet.SetVector(colorName, Vector4f(1.0f, 0.5f, 0.0f, 1.0f), 0);

    // A unit cube at the origin; the camera 3 units in front of it sees it over the middle half.
    m_Mesh = ObjectProduce<Mesh>();
    // Corners 0 to 3 lie on the near side at z -0.5, and 4 to 7 repeat them at z 0.5.
    const float corners[] = {-0.5f, -0.5f, -0.5f, 0.5f, -0.5f, -0.5f, 0.5f, 0.5f, -0.5f, -0.5f, 0.5f, -0.5f, -0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f,
        0.5f, 0.5f, 0.5f, -0.5f, 0.5f, 0.5f};
    // Six sides of two triangles make 36 indices. Each triangle runs clockwise seen from outside:
    // 0, 2, 1 goes bottom left, top right, bottom right for the camera.
    const uint16_t faces[] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4, 3, 7, 6, 3, 6, 2, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5};
    ASSERT_TRUE(MeshSetVertices(*m_Mesh, corners, 8));
    ASSERT_TRUE(MeshSetTriangles(*m_Mesh, faces, 36, 0, 0, kMeshIndices16));
    const char* const rendererClasses[] = {"Transform", "MeshFilter", "MeshRenderer", nullptr};
    GameObject* cube = Make("Cube", rendererClasses);
    cube->QueryComponent<MeshFilter>()->SetSharedMesh(m_Mesh->GetInstanceID());
    MeshRenderer& renderer = *cube->QueryComponent<MeshRenderer>();
    renderer.SetMaterialCount(1);
    // The material functions above ignore the ID, so no Material object is made for it.
    renderer.SetMaterial(0, PPtr<Material>(1234));

    const char* const cameraClasses[] = {"Transform", "Camera", nullptr};
    GameObject* cameraObject = Make("Camera", cameraClasses);
    TransformSetWorldPosition(*cameraObject->QueryComponent<Transform>(), Vector3f(0, 0, -3));
    Camera& camera = *cameraObject->QueryComponent<Camera>();
    camera.SetClearFlags(kCameraClearSolidColor);
    camera.SetBackgroundColor(ColorRGBA(0.0f, 0.25f, 0.5f, 1.0f));
    camera.SetRenderingPath(kRenderingPathForward);

    Renderer::UpdateSceneTransforms();
    GetRenderManager().RenderCameras(0);

    std::vector<uint8_t> pixels(4 * 4 * 4, 0);
    ImageReference image;
    // A row is 4 pixels of 4 bytes, hence 16 bytes, and four rows fill the 64-byte buffer.
    ImageReferenceInit(image, 4, 4, 16, kTexFormatRGBA32, pixels.data());
    ASSERT_TRUE(m_Device->ReadbackImage(image, 0, 0, 4, 4, 0, 0));
    // Channel c of pixel (x, y): at(1, 2, 0) reads byte (2 * 4 + 1) * 4 = 36.
    auto at = [&](int x, int y, int c) { return static_cast<int>(pixels[static_cast<size_t>((y * 4 + x) * 4 + c)]); };
    // Flipping the rows turns a corner into another corner and a middle pixel into another middle
    // one, so the checks hold whichever row comes first.
    for (int corner : {0, 3})
    {
        EXPECT_NEAR(at(corner, corner, 0), 0, 1);
        // 0.25 * 255 is 63.75, stored as 64. 0.5 * 255 is 127.5, which may round either way, hence
        // the tolerance of 1.
        EXPECT_NEAR(at(corner, corner, 1), 64, 1);
        EXPECT_NEAR(at(corner, corner, 2), 128, 1);
    }
    for (int middle : {1, 2})
    {
        EXPECT_NEAR(at(middle, middle, 0), 255, 1);
        EXPECT_NEAR(at(middle, middle, 1), 128, 1);
        EXPECT_NEAR(at(middle, middle, 2), 0, 1);
    }
    // Drawing the cube twice in the same opaque colour would leave the pixels unchanged, so only
    // this count reveals it.
    EXPECT_EQ(m_Device->GetFrameStats().drawCalls, 1u);
}
