// A render pipeline written in managed code: the engine hands it the frame's cameras and a scripted
// camera render, it clears and draws them through its render context; the pipeline manager's asset and
// pipeline lifetimes; and the camera notifications scripts assign.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Managed/Engine/Core/EngineObjects.h"
#include "Managed/Engine/Rendering/RenderPipeline.h"
#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CameraFrame.h"
#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/Cameras/IntermediateRenderers.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/Cameras/StandaloneRender.h"
#include "Runtime/Meshes/MeshEditing.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/Shaders/BuiltinMaterials.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Testing/DrawingTraceDevice.h"

namespace PipelineTests
{
using mr::Ref;
using OrvixEngine::Experimental::Rendering::IScriptedPipeline;
using OrvixEngine::Experimental::Rendering::IScriptedPipelineAsset;
using OrvixEngine::Experimental::Rendering::RenderPipelineManager;
using OrvixEngine::Experimental::Rendering::ScriptableRenderContext;

// Drives a scripted pipeline through the engine's render entry points and compares what it was
// asked to do with what reached the graphics device. A recording asset and its pipeline write into
// one shared call log, a fake material table notes which materials were set, and a trace device
// keeps the graphics calls. The fixture puts these into the engine's globals before a test and
// takes them out after it. A test selects the asset through the graphics settings or passes it
// straight to the pipeline manager, then checks the logs in order. The logs outlive a render, so
// they are cleared between steps that are judged separately.
inline std::vector<std::string> s_PipelineCalls;

class Pipeline : public System::Object, public IScriptedPipeline
{
    MR_CLASS(Pipeline, System::Object)
    bool disposed = false;
    // The manager asks this before it uses a pipeline again; a test that sets the field makes the
    // next render loop create a new one.
    bool get_disposed() override { return disposed; }
    // Every camera it is given: its target and values, its clear, then what it sees.
    void Render(ScriptableRenderContext renderContext, Ref<System::Array<OrvixEngine::Camera>> cameras) override
    {
        // Logged before the loop, so a call with no cameras still leaves "render 0" and can be
        // told from no call.
        s_PipelineCalls.push_back("render " + std::to_string(cameras->get_Length()));
        for (int32_t i = 0; i < cameras->get_Length(); ++i)
        {
            Ref<OrvixEngine::Camera> camera = (*cameras)[i];
            // The camera's properties go in before the clear, so that the clear falls on this
            // camera's target and viewport. The first test depends on the order: it expects
            // SetViewport ahead of Clear in the trace.
            renderContext.SetupCameraProperties(camera);
            renderContext.ClearCamera(camera);
            renderContext.DrawRenderers(camera);
        }
    }
};

class PipelineAsset : public OrvixEngine::ScriptableObject, public IScriptedPipelineAsset
{
    MR_CLASS(PipelineAsset, OrvixEngine::ScriptableObject)
    static inline Ref<Pipeline> s_Last;
    // Only notes the request. The last pipeline stays reachable through s_Last afterwards.
    void DestroyCreatedInstances() override { s_PipelineCalls.push_back("destroy"); }
    Ref<IScriptedPipeline> CreatePipeline() override
    {
        s_PipelineCalls.push_back("create");
        // Kept in a static so that a test can reach the pipeline the manager is holding and mark
        // it disposed.
        s_Last = mr::New<Pipeline>();
        return Ref<IScriptedPipeline>(s_Last.Get());
    }
};

MR_DESCRIBE(Pipeline, "PipelineTests.dll", "PipelineTests")
{
    b.Implements<IScriptedPipeline>();
    MR_CTOR();
    MR_METHOD(get_disposed);
    MR_METHOD(Render);
}
MR_DESCRIBE(PipelineAsset, "PipelineTests.dll", "PipelineTests")
{
    b.Implements<IScriptedPipelineAsset>();
    MR_CTOR();
    MR_METHOD(DestroyCreatedInstances);
    MR_METHOD(CreatePipeline);
}

// Materials as a recording: each has one unlit pass in the queue of its id.
std::vector<int32_t> s_PipelineDrawn;
// The material number alone therefore settles the draw order: a renderer with 2001 is drawn before
// one with 3001.
int32_t PipelineQueueOf(int32_t materialID) { return materialID; }
int32_t PipelineFindPasses(int32_t, int32_t lightMode, int32_t* out, int32_t capacity)
{
    // Other light modes get zero passes, so a render that asks for several modes still finds each
    // material once. The capacity check keeps the write below inside the caller's buffer.
    if (lightMode != kLightModeAlways || capacity < 1)
        return 0;
    out[0] = 0;
    return 1;
}
bool PipelineSetPass(int32_t materialID, int32_t, GfxDevice& device, const ShaderPropertySheet&)
{
    // One entry for each pass set, in drawing order. A renderer that was culled leaves none, which
    // is how the tests see that nothing behind the camera was drawn.
    s_PipelineDrawn.push_back(materialID);
    device.InvalidateState();
    return true;
}
// Handed to the engine by address in SetUp and used until TearDown clears it, so the table needs
// static lifetime.
const RenderMaterialOps kPipelineMaterials = {&PipelineQueueOf, &PipelineFindPasses, &PipelineSetPass, nullptr};

// Stands in for a running engine with a small screen, its own scene and its own graphics settings.
// The device and the scene are members whose addresses go into globals, so those globals must be
// cleared before the fixture is destroyed.
class RenderPipelineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        s_PipelineCalls.clear();
        s_PipelineDrawn.clear();
        // The screen record is shared and changed in place; this copy, taken before the sizes
        // change, is what TearDown writes back.
        saved = GetScreenRecord();
        // With no target texture a camera covers the whole screen, so these two sizes give the
        // viewport {0 0 64 32} that the first test looks for.
        GetScreenRecord().screenWidth = 64;
        GetScreenRecord().screenHeight = 32;
        CreateScreenManager();
        SetGfxDevice(&device);
        SetRendererScene(&scene);
        SetRenderMaterialOps(&kPipelineMaterials);
        // Reset comes before the settings are put in their slot, so a test starts with defaults.
        // The camera notification test relies on that: it selects no pipeline and expects the
        // engine's own rendering.
        graphics = ObjectProduce<GraphicsSettings>();
        graphics->Reset();
        SetGameManager(kGraphicsSettingsSlot, graphics);
    }
    void TearDown() override
    {
        // The manager keeps its current pipeline beyond a test. It lets go here, while the asset
        // that made the pipeline still exists; the assets are destroyed further down.
        RenderPipelineManager::CleanupRenderPipeline();
        // The notifications are static members, so a delegate left in them would run in later
        // tests and keep its captured camera referenced.
        OrvixEngine::Camera::onPreCull = nullptr;
        OrvixEngine::Camera::onPreRender = nullptr;
        OrvixEngine::Camera::onPostRender = nullptr;
        // Game objects go before the loose objects, since their mesh filters refer to meshes in
        // the other list, and while the renderer scene is still set.
        for (GameObject* go : made)
            DestroyGameObjectHierarchy(*go);
        for (Object* object : objects)
            DestroyObjectChecked(object, false);
        // The slot is emptied before the object it points to is destroyed.
        SetGameManager(kGraphicsSettingsSlot, nullptr);
        DestroyObjectChecked(graphics, false);
        SetRenderMaterialOps(nullptr);
        SetRendererScene(nullptr);
        SetGfxDevice(nullptr);
        DestroyScreenManager();
        GetScreenRecord() = saved;
    }
    Camera& MakeCamera()
    {
        const char* const classes[] = {"Transform", "Camera", nullptr};
        GameObject* go = CreateGameObjectWithComponents("Camera", classes);
        made.push_back(go);
        // The camera keeps its default rotation and looks along +z. From z = -10 it sees renderers
        // at 0 and 2, while one at -20 lies behind it.
        TransformSetWorldPosition(*go->QueryComponent<Transform>(), Vector3f(0, 0, -10));
        Camera& camera = *go->QueryComponent<Camera>();
        camera.SetRenderingPath(kRenderingPathForward);
        camera.SetClearFlags(kCameraClearSolidColor);
        return camera;
    }
    void MakeRenderer(float z, int32_t material)
    {
        Mesh* mesh = ObjectProduce<Mesh>();
        objects.push_back(mesh);
        // One triangle in the plane z = 0, reaching from -1 to 1, so the object's position alone
        // decides whether the camera sees it.
        const float positions[] = {-1, -1, 0, 1, -1, 0, 0, 1, 0};
        const uint16_t indices[] = {0, 1, 2};
        MeshSetVertices(*mesh, positions, 3);
        MeshSetTriangles(*mesh, indices, 3, 0, 0, kMeshIndices16);
        const char* const classes[] = {"Transform", "MeshFilter", "MeshRenderer", nullptr};
        GameObject* go = CreateGameObjectWithComponents("Drawn", classes);
        made.push_back(go);
        TransformSetWorldPosition(*go->QueryComponent<Transform>(), Vector3f(0, 0, z));
        go->QueryComponent<MeshFilter>()->SetSharedMesh(mesh->GetInstanceID());
        MeshRenderer& renderer = *go->QueryComponent<MeshRenderer>();
        renderer.SetMaterialCount(1);
        // No material with this id is created. The reference carries just the number, which the
        // fake material operations take as both identity and queue.
        renderer.SetMaterial(0, PPtr<Material>(material));
    }
    MonoBehaviour& MakeAsset()
    {
        MonoBehaviour* asset = ObjectProduce<MonoBehaviour>();
        objects.push_back(asset);
        // The script class has to be set before the awake step; without a class there is no
        // managed instance for ManagedAsset to hand out.
        MonoBehaviourSetScriptClass(*asset, PipelineAsset::StaticClass());
        MonoBehaviourResetAndAwake(*asset, true);
        return *asset;
    }
    Ref<IScriptedPipelineAsset> ManagedAsset(MonoBehaviour& asset)
    {
        // The native side holds the instance as an untyped pointer, so it is taken as a plain
        // object first and the runtime is then asked for the interface.
        return mr::As<IScriptedPipelineAsset>(Ref<System::Object>(static_cast<System::Object*>(asset.GetInstance())));
    }
    // The trace's operations of these names, in order.
    std::vector<std::string> Calls(const std::vector<std::string>& keep)
    {
        std::vector<std::string> out;
        size_t start = 0;
        const std::string& log = device.GetLog();
        while (start < log.size())
        {
            size_t end = log.find('\n', start);
            // A last line without a newline is still read: end becomes the log's size, and start
            // then moves past it and ends the loop.
            if (end == std::string::npos)
                end = log.size();
            // The name is what stands before the bracket: "SetViewport({0 0 64 32})" gives
            // "SetViewport".
            const std::string name = log.substr(start, log.find('(', start) - start);
            for (const std::string& k : keep)
                if (name == k)
                    out.push_back(name);
            start = end + 1;
        }
        return out;
    }

    ScreenRecord saved;
    DrawingTraceDevice device;
    RendererScene scene;
    GraphicsSettings* graphics = nullptr;
    // Destroyed with their whole hierarchy. The list below is for objects that belong to no game
    // object, such as meshes and pipeline assets.
    std::vector<GameObject*> made;
    std::vector<Object*> objects;
};

TEST_F(RenderPipelineTest, ACurrentPipelineAssetRendersTheFramesCamerasAndScriptedRenders)
{
    Camera& camera = MakeCamera();
    MakeRenderer(0, 2001);
    MakeRenderer(2, 3001);
    MakeRenderer(-20, 2001); // behind the camera
    MonoBehaviour& asset = MakeAsset();
    // The settings refer to the asset by instance id; zero, used further down, means that none is
    // selected.
    graphics->m_CustomRenderPipeline = asset.GetInstanceID();
    ASSERT_TRUE(IsScriptablePipelineActive());

    // Brings the renderers' scene data up to the positions just set, on which culling works. The
    // log is cleared after it, so the trace holds the render alone.
    Renderer::UpdateSceneTransforms();
    device.ClearLog();
    EXPECT_TRUE(GetRenderManager().RenderCameras(0)) << "the pipeline took the display over";
    // The pipeline is made by the first render, not by selecting the asset.
    EXPECT_EQ(s_PipelineCalls, (std::vector<std::string>{"create", "render 1"}));
    // Drawing binds the camera again: its shadow maps could have taken the target meanwhile.
    EXPECT_EQ(Calls({"SetViewport", "Clear", "DrawBuffers"}),
        (std::vector<std::string>{"SetViewport", "Clear", "SetViewport", "DrawBuffers", "DrawBuffers"}))
        << device.GetLog();
    EXPECT_NE(device.GetLog().find("SetViewport({0 0 64 32})"), std::string::npos);
    EXPECT_EQ(s_PipelineDrawn, (std::vector<int32_t>{2001, 3001})) << "opaque first, then what blends over it; nothing behind";

    // A scripted render goes through the same pipeline, one camera at a time, even for a disabled camera.
    s_PipelineCalls.clear();
    s_PipelineDrawn.clear();
    camera.SetEnabled(false);
    CameraStandaloneRender(camera);
    // There is no "create" here: the scripted render uses the pipeline the frame already made.
    EXPECT_EQ(s_PipelineCalls, (std::vector<std::string>{"render 1"}));
    EXPECT_EQ(s_PipelineDrawn, (std::vector<int32_t>{2001, 3001}));
    EXPECT_FALSE(camera.m_IsRendering);

    // What the cameras kept for a render goes at the end of a pipeline render, even one that drew none of them.
    IntermediateRenderer* kept = new IntermediateRenderer(kRendererCanvasBatch + 100);
    Matrix4x4f far;
    // Far behind the camera at z = -10, so the box is out of view and only the clean-up at the end
    // of the render can remove it.
    Matrix4x4SetTranslate(far, Vector3f(0, 0, -500));
    IntermediateRendererInit(*kept, far, AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)), 2001, 0, 1ull << 63, 0, false);
    GetCameraIntermediateRenderers(camera.GetInstanceID()).Add(kept);
    s_PipelineCalls.clear();
    RenderWithScriptablePipeline(nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(s_PipelineCalls, (std::vector<std::string>{"render 0"}));
    const IntermediateRendererList* left = FindCameraIntermediateRenderers(camera.GetInstanceID());
    // A list that is gone and one that is empty both count as cleaned up.
    EXPECT_TRUE(left == nullptr || left->Size() == 0);

    // Without the asset the cameras render the engine's way again, and the pipeline it made goes.
    graphics->m_CustomRenderPipeline = 0;
    camera.SetEnabled(true);
    s_PipelineCalls.clear();
    EXPECT_FALSE(GetRenderManager().RenderCameras(0));
    // The second call shows that the pipeline is dropped once: the log below must hold a single
    // "destroy" for the two frames.
    EXPECT_FALSE(GetRenderManager().RenderCameras(0));
    EXPECT_EQ(s_PipelineCalls, (std::vector<std::string>{"destroy"}));
    EXPECT_FALSE(RenderPipelineManager::get_currentPipeline());
}

// The frame hands a display to the pipeline even when no camera draws into it.
TEST_F(RenderPipelineTest, APipelineRendersADisplayWithoutCameras)
{
    MonoBehaviour& asset = MakeAsset();
    graphics->m_CustomRenderPipeline = asset.GetInstanceID();
    ASSERT_TRUE(IsScriptablePipelineActive());
    device.ClearLog();
    RenderManagerRenderDisplay(0);
    EXPECT_EQ(s_PipelineCalls, (std::vector<std::string>{"create", "render 0"}));
    EXPECT_TRUE(Calls({"Clear"}).empty()) << "the pipeline draws the display, not the engine's clear";
    // Deselected before TearDown destroys the asset, so the settings don't keep the id of an
    // object that is gone.
    graphics->m_CustomRenderPipeline = 0;
}

TEST_F(RenderPipelineTest, TheManagerCreatesOnePipelinePerAssetUntilItIsDisposed)
{
    Ref<System::Array<OrvixEngine::Camera>> none = mr::NewArray<OrvixEngine::Camera>(0);
    RenderPipelineManager::DoRenderLoop_Internal(nullptr, none, 0);
    EXPECT_TRUE(s_PipelineCalls.empty()) << "no asset, nothing to render with";

    MonoBehaviour& first = MakeAsset();
    RenderPipelineManager::DoRenderLoop_Internal(ManagedAsset(first), none, 0);
    // ManagedAsset gives the same instance again, so the manager recognises its current asset and
    // the log gains a second render without a second "create".
    RenderPipelineManager::DoRenderLoop_Internal(ManagedAsset(first), none, 0);
    EXPECT_EQ(s_PipelineCalls, (std::vector<std::string>{"create", "render 0", "render 0"}));

    s_PipelineCalls.clear();
    // Set on the very object the manager holds. The log expected next has no "destroy", because
    // the asset stays the same and only its pipeline is replaced.
    PipelineAsset::s_Last->disposed = true;
    RenderPipelineManager::DoRenderLoop_Internal(ManagedAsset(first), none, 0);
    EXPECT_EQ(s_PipelineCalls, (std::vector<std::string>{"create", "render 0"})) << "a disposed pipeline is made again";

    s_PipelineCalls.clear();
    MonoBehaviour& second = MakeAsset();
    RenderPipelineManager::DoRenderLoop_Internal(ManagedAsset(second), none, 0);
    EXPECT_EQ(s_PipelineCalls, (std::vector<std::string>{"destroy", "create", "render 0"})) << "the previous asset's instances go first";

    s_PipelineCalls.clear();
    RenderPipelineManager::CleanupRenderPipeline();
    EXPECT_EQ(s_PipelineCalls, (std::vector<std::string>{"destroy"}));
    EXPECT_FALSE(RenderPipelineManager::get_currentPipeline());
}

TEST_F(RenderPipelineTest, CameraNotificationsReachTheirDelegatesAroundEachRender)
{
    using OrvixEngine::Camera;
    // Empty delegates: nothing happens.
    Camera::FireOnPreCull(nullptr);
    Camera::FireOnPostRender(nullptr);

    ::Camera& camera = MakeCamera();
    MakeRenderer(0, 2001);
    Ref<Camera> managed = mr::As<Camera>(Ref<System::Object>(static_cast<System::Object*>(ScriptingObjectForNative(&camera))));
    auto note = [managed](const char* what) {
        // The suffix puts the camera's identity into the log: a delegate that received a different
        // camera would leave "pre-cull other" and fail the comparison.
        return Camera::CameraEventCallback::Create([managed, what](Ref<Camera> c) { s_PipelineCalls.push_back(std::string(what) + (c == managed ? "" : " other")); });
    };
    Camera::onPreCull = note("pre-cull");
    Camera::onPreRender = note("pre-render");
    Camera::onPostRender = note("post-render");
    Renderer::UpdateSceneTransforms();
    // No pipeline asset is selected, so this goes through the engine's own camera rendering, which
    // raises the three notifications.
    GetRenderManager().RenderCameras(0);
    EXPECT_EQ(s_PipelineCalls, (std::vector<std::string>{"pre-cull", "pre-render", "post-render"}));
}
} // namespace PipelineTests
