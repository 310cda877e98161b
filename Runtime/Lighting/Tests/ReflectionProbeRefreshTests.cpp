#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/CubemapFilters.h"
#include "Runtime/Cameras/QualitySettings.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Lighting/ReflectionProbes.h"
#include "Runtime/Lighting/Tests/LightingTestSupport.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/Tests/ShaderTestSupport.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Testing/DrawingTraceDevice.h"
#include "Testing/LogCapture.h"

namespace
{
// A manager of its own over the trace device, with realtime probes on in the quality level.
class ProbeRefreshTest : public LightingTest
{
protected:
    void SetUp() override
    {
        saved = GetScreenRecord();
        GetScreenRecord().screenWidth = 64;
        GetScreenRecord().screenHeight = 64;
        CreateScreenManager();
        SetGfxDevice(&device);
        SetRendererScene(&scene);
        quality = ObjectProduce<QualitySettings>();
        quality->Reset();
        SetGameManager(kQualitySettingsSlot, quality);
        quality->GetCurrentForWrite().realtimeReflectionProbes = true;
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.maxRenderbufferSize = caps.maxTextureSize = caps.maxCubeMapSize = 4096;
    }
    void TearDown() override
    {
        manager.reset();
        if (Camera* camera = cameraToDestroy ? dynamic_object_cast<Camera>(PPtrGetObject(cameraToDestroy)) : nullptr)
            DestroyGameObjectHierarchy(camera->GetGameObject());
        for (RenderTexture* texture : textures)
            DestroyObjectAndFree(texture);
        LightingTest::TearDown();
        SetGameManager(kQualitySettingsSlot, nullptr);
        DestroyObjectAndFree(quality);
        ResetGraphicsCaps();
        SetRendererScene(nullptr);
        SetGfxDevice(nullptr);
        DestroyScreenManager();
        GetScreenRecord() = saved;
    }
    ReflectionProbe& MakeProbe(const char* name, int32_t timeSlicing = kReflectionProbeAllFacesAtOnce)
    {
        probes.push_back(std::make_unique<ReflectionProbe>());
        ReflectionProbe& probe = *probes.back();
        probe.instanceID = static_cast<int32_t>(probes.size()) * 2;
        probe.name = name;
        probe.mode = kReflectionProbeRealtime;
        probe.timeSlicing = timeSlicing;
        probe.resolution = 32;
        manager->AddProbe(&probe);
        return probe;
    }
    // Textures the manager made, freed after the test.
    void Keep(int32_t instanceID)
    {
        if (RenderTexture* texture = dynamic_object_cast<RenderTexture>(PPtrGetObject(instanceID)))
            textures.push_back(texture);
    }
    void KeepSlots()
    {
        for (ProbeRenderSlot* slot : manager->GetSlotPool())
            textures.insert(textures.end(), {slot->result, slot->scratch});
    }

    ScreenRecord saved;
    DrawingTraceDevice device;
    RendererScene scene;
    QualitySettings* quality = nullptr;
    std::unique_ptr<ReflectionProbeManager> manager = std::make_unique<ReflectionProbeManager>();
    std::vector<std::unique_ptr<ReflectionProbe>> probes;
    std::vector<RenderTexture*> textures;
    int32_t cameraToDestroy = 0;
};

struct QueuedStep
{
    int32_t step;
    uint32_t mask;
    bool operator==(const QueuedStep& o) const { return step == o.step && mask == o.mask; }
};
std::vector<QueuedStep> Queued(const ReflectionProbeManager& m)
{
    std::vector<QueuedStep> out;
    for (const ProbeRefreshRequest& r : m.GetTimeSlicedRequests())
        out.push_back({r.step, r.faceMask});
    return out;
}
} // namespace

// Each time slicing queues its steps; a second request without force changes nothing, with force it queues
// again (but a whole-refresh request only once); a probe outside the list is refused with a warning.
TEST_F(ProbeRefreshTest, RequestsQueueTheStepsOfTheirTimeSlicing)
{
    const struct
    {
        int32_t slicing;
        std::vector<QueuedStep> queued;
        size_t immediate;
        bool scheduled;
    } cases[] = {
        {kReflectionProbeAllFacesAtOnce, {{0, 63}, {1, 63}, {2, 63}}, 0, true},
        {kReflectionProbeIndividualFaces, {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {0, 32}, {1, 63}, {2, 63}}, 0, true},
        {kReflectionProbeNoTimeSlicing, {}, 1, true},
        {7, {{0, 63}, {1, 63}, {2, 63}}, 0, true},
    };
    for (const auto& c : cases)
    {
        manager = std::make_unique<ReflectionProbeManager>();
        ReflectionProbe& probe = MakeProbe("probe", c.slicing);
        const int32_t id = manager->RequestProbeRefresh(probe, c.slicing, 0, false);
        EXPECT_EQ(id, probe.renderID);
        EXPECT_EQ(Queued(*manager), c.queued) << c.slicing;
        EXPECT_EQ(manager->GetImmediateRequests().size(), c.immediate) << c.slicing;
        EXPECT_EQ(probe.refreshScheduled, c.scheduled) << c.slicing;
        EXPECT_TRUE(probe.refreshing);

        EXPECT_EQ(manager->RequestProbeRefresh(probe, c.slicing, 0, false), id);
        EXPECT_EQ(Queued(*manager).size(), c.queued.size()) << c.slicing;
        manager->RequestProbeRefresh(probe, c.slicing, 0, true);
        EXPECT_EQ(Queued(*manager).size(), 2 * c.queued.size()) << c.slicing;
        EXPECT_EQ(manager->GetImmediateRequests().size(), c.immediate) << c.slicing;
    }

    ReflectionProbe outside;
    outside.instanceID = 42;
    outside.renderID = 5;
    LogCapture log;
    EXPECT_EQ(manager->RequestProbeRefresh(outside, kReflectionProbeNoTimeSlicing, 0, true), 5);
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.Messages()[0].message, "Attempting to update a disabled Reflection Probe. Action will be ignored.");
    EXPECT_EQ(log.Messages()[0].instanceID, 42);
    EXPECT_FALSE(outside.refreshing);
}

// With realtime probes off nothing runs and the requests wait; on, one queued step runs per call and the
// third finishes: the probe shows its own cube, the slot goes back to the pool and serves the next probe.
TEST_F(ProbeRefreshTest, QueuedStepsRunOnePerFrameIntoPooledTargets)
{
    ReflectionProbe& probe = MakeProbe("first");
    ReflectionProbe& second = MakeProbe("second");
    manager->RebuildProbeData();
    manager->RequestProbeRefresh(probe, probe.timeSlicing, 0, false);

    quality->GetCurrentForWrite().realtimeReflectionProbes = false;
    EXPECT_FALSE(manager->ProcessRefreshQueue());
    EXPECT_EQ(manager->GetLastQualityFlag(), 0);
    EXPECT_EQ(Queued(*manager).size(), 3u);
    quality->GetCurrentForWrite().realtimeReflectionProbes = true;

    LogCapture quiet; // the trace device has no blit shader for the faces
    EXPECT_FALSE(manager->ProcessRefreshQueue());
    EXPECT_EQ(manager->GetLastQualityFlag(), 1);
    ASSERT_NE(probe.renderSlot, nullptr);
    cameraToDestroy = manager->GetProbeCamera()->GetInstanceID();
    KeepSlots();
    EXPECT_FALSE(probe.renderSlot->free);
    EXPECT_EQ(probe.renderSlot->result->GetDimension(), kTexDimCube);
    EXPECT_EQ(probe.renderSlot->result->GetWidth(), 32);
    // The hidden camera rendered the faces in a frame of its own.
    EXPECT_NE(device.GetLog().find("BeginFrame()"), std::string::npos);
    EXPECT_FALSE(manager->ProcessRefreshQueue());
    EXPECT_FALSE(probe.hasResult);
    EXPECT_TRUE(manager->ProcessRefreshQueue());
    Keep(probe.realtimeTexture);
    EXPECT_TRUE(probe.hasResult);
    EXPECT_FALSE(probe.refreshing);
    EXPECT_FALSE(probe.refreshScheduled);
    EXPECT_EQ(probe.renderSlot, nullptr);
    ASSERT_NE(probe.realtimeTexture, 0);
    EXPECT_EQ(manager->GetProbeData()[0].textureInstanceID, probe.realtimeTexture);
    ASSERT_EQ(manager->GetSlotPool().size(), 1u);
    EXPECT_TRUE(manager->GetSlotPool()[0]->free);

    // The whole refresh runs at once, in the slot the first probe gave back.
    second.refreshMode = kReflectionProbeRefreshByRequest;
    manager->RequestProbeRefresh(second, kReflectionProbeNoTimeSlicing, 0, false);
    EXPECT_FALSE(manager->ProcessRefreshQueue()); // no finish step ran, though the refresh completed
    Keep(second.realtimeTexture);
    EXPECT_TRUE(second.hasResult);
    EXPECT_TRUE(manager->GetImmediateRequests().empty());
    EXPECT_EQ(manager->GetSlotPool().size(), 1u);

    // A scene change frees the free slots with their textures.
    manager->ReleaseSlotPool(true);
    EXPECT_TRUE(manager->GetSlotPool().empty());
    textures.erase(textures.begin(), textures.begin() + 2);
}

// Faces are clamped to 16...2048 with a warning naming the probe.
TEST_F(ProbeRefreshTest, ProbeTexturesAreClampedInSize)
{
    const struct
    {
        int32_t resolution;
        int32_t size;
        const char* warning;
    } cases[] = {
        {8, 16, "The minimum cubemap resolution is 16. The reflection probe 'hall' will use this resolution instead when baking the cubemap."},
        {4096, 2048, "The maximum cubemap resolution is 2048. The reflection probe 'hall' will use this resolution instead when baking the cubemap."},
        {64, 64, nullptr},
    };
    ReflectionProbe& probe = MakeProbe("hall");
    for (const auto& c : cases)
    {
        probe.resolution = c.resolution;
        LogCapture log;
        RenderTexture* texture = manager->CreateProbeTexture(probe, false);
        textures.push_back(texture);
        EXPECT_EQ(texture->GetWidth(), c.size);
        EXPECT_EQ(texture->GetHeight(), c.size);
        EXPECT_EQ(texture->GetDepthFormat(), kDepthFormatNone);
        EXPECT_EQ(texture->GetHideFlags(), 61u);
        if (c.warning)
            EXPECT_TRUE(log.Has(c.warning)) << c.resolution;
        else
            EXPECT_EQ(log.Count(), 0u);
    }
    probe.type = kReflectionProbeCard;
    textures.push_back(manager->CreateProbeTexture(probe, false));
    EXPECT_EQ(textures.back()->GetDimension(), kTexDim2D);
}

// The hidden camera is a disabled reflection camera, made again once destroyed.
TEST_F(ProbeRefreshTest, TheProbeCameraIsHiddenAndComesBack)
{
    Camera* camera = manager->GetProbeCamera();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(manager->GetProbeCamera(), camera);
    EXPECT_EQ(camera->GetCameraType(), 16);
    EXPECT_FALSE(camera->GetEnabled());
    EXPECT_STREQ(camera->GetGameObject().GetName(), "Reflection Probes Camera");
    EXPECT_EQ(camera->GetGameObject().GetHideFlags(), 61u);
    const int32_t first = camera->GetInstanceID();
    DestroyGameObjectHierarchy(camera->GetGameObject());
    Camera* again = manager->GetProbeCamera();
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again->GetInstanceID(), first);
    cameraToDestroy = again->GetInstanceID();
}

// A probe that leaves the list takes its queued steps with it, so none runs on a probe that is gone.
TEST_F(ProbeRefreshTest, ARemovedProbeLeavesNoQueuedSteps)
{
    auto probe = std::make_unique<ReflectionProbe>();
    probe->name = "gone";
    probe->mode = kReflectionProbeRealtime;
    probe->resolution = 16;
    manager->AddProbe(probe.get());
    manager->RequestProbeRefresh(*probe, kReflectionProbeIndividualFaces, 0, false);
    manager->RequestProbeRefresh(*probe, kReflectionProbeNoTimeSlicing, 0, true);
    manager->RemoveProbe(probe.get());
    probe.reset();
    EXPECT_TRUE(manager->GetTimeSlicedRequests().empty());
    EXPECT_TRUE(manager->GetImmediateRequests().empty());
    EXPECT_FALSE(manager->ProcessRefreshQueue());
    EXPECT_TRUE(manager->GetSlotPool().empty());
}

// Once the frame's off-screen cameras have rendered, lighting schedules the every-frame probes and runs one step.
TEST_F(ProbeRefreshTest, TheFramesProbeWorkRunsAfterTheCameras)
{
    CamerasRenderedFunction camerasRendered = GetCamerasRenderedFunction();
    ASSERT_NE(camerasRendered, nullptr);
    ReflectionProbeManager& global = *GetReflectionProbeManager();
    ReflectionProbe probe;
    probe.name = "every frame";
    probe.mode = kReflectionProbeRealtime;
    probe.refreshMode = kReflectionProbeRefreshEveryFrame;
    probe.resolution = 16;
    global.AddProbe(&probe);
    {
        LogCapture quiet;
        GetRenderManager().RenderOffscreenCameras(); // runs it once the off-screen cameras are done
    }
    EXPECT_TRUE(probe.refreshScheduled);
    ASSERT_NE(probe.renderSlot, nullptr); // the faces step ran
    EXPECT_EQ(global.GetTimeSlicedRequests().size(), 2u);
    cameraToDestroy = global.GetProbeCamera()->GetInstanceID();
    global.RemoveProbe(&probe);
    for (ProbeRenderSlot* slot : global.GetSlotPool())
        textures.insert(textures.end(), {slot->result, slot->scratch});
    global.ReleaseSlotPool(false);
    EXPECT_TRUE(global.GetSlotPool().empty());
}

// Where the device draws into mips the targets get a mip chain, and the two filter steps blur it with the
// cube shaders: the first pass the first level, the second the rest and the gloss copies, and the result
// ends trilinear. Without mips nothing is filtered.
TEST_F(ProbeRefreshTest, MippedTargetsAreFilteredInTwoPasses)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.gles.acceptedProgramTypes[0] = 4;
    caps.gles.acceptedProgramTypeCount = 1;
    device.SetRenderer(kGfxRendererOpenGLES3);
    SetRenderThreadGfxDevice(&device);
    SetGpuProgramFactory(kGpuProgramFamilyGL, &shadertest::TestFactory);
    std::vector<Shader*> shaders;
    for (const char* name : {"Hidden/CubeCopy", "Hidden/CubeBlur"})
    {
        shaders.push_back(ObjectProduce<Shader>());
        shaders.back()->SetStoredForm(shadertest::MakeForm(name, {{shadertest::PassSpec()}}), dynamic_array<uint8_t>(kMemTempAlloc));
        shaders.back()->EnsureReady();
    }
    ForgetCubemapFilterMaterials();
    auto quads = [&] {
        int32_t n = 0;
        for (size_t at = device.GetLog().find("ImmediateEnd("); at != std::string::npos; at = device.GetLog().find("ImmediateEnd(", at + 1))
            ++n;
        return n;
    };
    for (const bool mips : {true, false})
    {
        caps.hasMipLevelRange = mips;
        caps.gles.hasFramebufferRenderMipmap = mips;
        manager = std::make_unique<ReflectionProbeManager>();
        ReflectionProbe& probe = MakeProbe(mips ? "mipped" : "plain");
        probe.refreshMode = kReflectionProbeRefreshByRequest;
        manager->RequestProbeRefresh(probe, kReflectionProbeAllFacesAtOnce, 0, false);
        {
            LogCapture quiet;
            manager->ProcessRefreshQueue(); // faces
            device.ClearLog();
            manager->ProcessRefreshQueue(); // first filter pass
        }
        // A 32 cube: level 1 blurred, then copied back.
        EXPECT_EQ(quads(), mips ? 12 : 0);
        device.ClearLog();
        {
            LogCapture quiet;
            manager->ProcessRefreshQueue(); // second pass and finish
        }
        cameraToDestroy = manager->GetProbeCamera()->GetInstanceID();
        KeepSlots();
        Keep(probe.realtimeTexture);
        ASSERT_EQ(manager->GetSlotPool().size(), 1u);
        RenderTexture& result = *manager->GetSlotPool()[0]->result;
        EXPECT_EQ(result.CountMipmaps() > 1, mips);
        if (mips)
        {
            // Levels 2-5 blurred, levels 0, 1, 2 and 4 copied aside, levels 1-5 glossed back.
            EXPECT_GE(quads(), (4 + 4 + 5) * 6);
            EXPECT_EQ(result.GetSettings().m_FilterMode, 2);
        }
        if (Camera* camera = dynamic_object_cast<Camera>(PPtrGetObject(cameraToDestroy)))
            DestroyGameObjectHierarchy(camera->GetGameObject());
        cameraToDestroy = 0;
    }
    ForgetCubemapFilterMaterials();
    for (Shader* shader : shaders)
        DestroyObjectAndFree(shader);
    SetGpuProgramFactory(kGpuProgramFamilyGL, nullptr);
    SetRenderThreadGfxDevice(nullptr);
}

namespace
{
const ReflectionProbeManager* s_Watched = nullptr;
std::vector<int32_t> s_SeenTextures;
void WatchProbeTextures(Camera&, const CullingResults&)
{
    for (const ReflectionProbeDataEntry& e : s_Watched->GetProbeData())
        s_SeenTextures.push_back(e.textureID);
}
} // namespace

// With one reflection bounce a probe renders the others black; afterwards they show their cubes again.
TEST_F(ProbeRefreshTest, WithOneBounceAProbeSeesTheOthersBlack)
{
    Cubemap* cube = ObjectProduce<Cubemap>();
    ReflectionProbe& rendered = MakeProbe("rendered");
    rendered.refreshMode = kReflectionProbeRefreshByRequest;
    ReflectionProbe& other = MakeProbe("other");
    other.mode = kReflectionProbeBaked;
    other.bakedTexture = cube->GetInstanceID();
    manager->RebuildProbeData();
    const int32_t cubeID = static_cast<int32_t>(cube->GetTextureID());
    ASSERT_NE(cubeID, static_cast<int32_t>(GetBlackCubeTextureID()));
    ASSERT_EQ(manager->GetProbeData()[1].textureID, cubeID);

    const ForwardLightingOps* previous = GetForwardLightingOps();
    ForwardLightingOps watch = {};
    watch.beginCamera = &WatchProbeTextures;
    SetForwardLightingOps(&watch);
    s_Watched = manager.get();
    s_SeenTextures.clear();
    manager->RequestProbeRefresh(rendered, kReflectionProbeNoTimeSlicing, 0, false);
    {
        LogCapture quiet;
        manager->ProcessRefreshQueue();
    }
    SetForwardLightingOps(previous);
    cameraToDestroy = manager->GetProbeCamera()->GetInstanceID();
    KeepSlots();
    Keep(rendered.realtimeTexture);
    DestroyObjectAndFree(cube);

    ASSERT_FALSE(s_SeenTextures.empty()); // one camera render per face, each seeing both entries
    for (int32_t id : s_SeenTextures)
        EXPECT_EQ(id, static_cast<int32_t>(GetBlackCubeTextureID()));
    EXPECT_EQ(manager->GetProbeData()[1].textureID, cubeID);
}

// A cube target knows whether its faces are drawn all at once: a whole-cube step says so, a one-face step
// on the same pooled target takes it back.
TEST_F(ProbeRefreshTest, CubeTargetsKnowWhetherAllFacesRenderAtOnce)
{
    ReflectionProbe& probe = MakeProbe("faces");
    probe.refreshMode = kReflectionProbeRefreshByRequest;
    manager->RequestProbeRefresh(probe, kReflectionProbeAllFacesAtOnce, 0, false);
    {
        LogCapture quiet;
        manager->ProcessRefreshQueue();
    }
    cameraToDestroy = manager->GetProbeCamera()->GetInstanceID();
    KeepSlots();
    ASSERT_NE(probe.renderSlot, nullptr);
    RenderTexture& target = *probe.renderSlot->result;
    EXPECT_TRUE(target.GetAllCubeFaces());
    {
        LogCapture quiet;
        manager->ProcessRefreshQueue();
        manager->ProcessRefreshQueue();
    }
    Keep(probe.realtimeTexture);
    manager->RequestProbeRefresh(probe, kReflectionProbeIndividualFaces, 0, false);
    {
        LogCapture quiet;
        manager->ProcessRefreshQueue();
    }
    ASSERT_EQ(probe.renderSlot, manager->GetSlotPool()[0]);
    EXPECT_FALSE(target.GetAllCubeFaces());
}

// The hidden camera takes each probe's own settings: the occlusion culling it asks for, and perspective
// views for a cube although a card probe left the camera orthographic.
TEST_F(ProbeRefreshTest, TheProbeCameraTakesEachProbesSettings)
{
    ReflectionProbe& card = MakeProbe("card", kReflectionProbeNoTimeSlicing);
    card.type = kReflectionProbeCard;
    card.cameraFlag = 0;
    ReflectionProbe& cube = MakeProbe("cube", kReflectionProbeNoTimeSlicing);
    cube.cameraFlag = 1;
    for (ReflectionProbe* probe : {&card, &cube})
        probe->refreshMode = kReflectionProbeRefreshByRequest;
    Camera* camera = manager->GetProbeCamera();
    cameraToDestroy = camera->GetInstanceID();
    ASSERT_TRUE(camera->GetOcclusionCulling());

    manager->RequestProbeRefresh(card, kReflectionProbeNoTimeSlicing, 0, false);
    {
        LogCapture quiet;
        manager->ProcessRefreshQueue();
    }
    Keep(card.realtimeTexture);
    EXPECT_TRUE(card.hasResult);
    EXPECT_FALSE(camera->GetOcclusionCulling());
    EXPECT_TRUE(camera->GetOrthographic());

    manager->RequestProbeRefresh(cube, kReflectionProbeNoTimeSlicing, 0, false);
    {
        LogCapture quiet;
        manager->ProcessRefreshQueue();
    }
    Keep(cube.realtimeTexture);
    KeepSlots();
    EXPECT_TRUE(cube.hasResult);
    EXPECT_TRUE(camera->GetOcclusionCulling());
    EXPECT_FALSE(camera->GetOrthographic());
}

// The manager and its render slots come from the global new, under the new/delete label, not the
// renderer's. Routing labels to their allocators cannot be undone, so a child process of its own looks.
TEST_F(ProbeRefreshTest, TheManagerAndItsSlotsAreAllocatedByTheGlobalNew)
{
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto child = [] {
        EnsureMemoryManagerInitialized();
        BaseAllocator* newDelete = GetAllocatorForLabel(kMemNewDelete);
        if (!MemoryManagerAllocatorsReady() || newDelete == GetAllocatorForLabel(kMemRenderer))
            std::_Exit(2);
        DestroyReflectionProbeManager();
        CreateReflectionProbeManager();
        ReflectionProbeManager* global = GetReflectionProbeManager();
        ReflectionProbe probe;
        probe.name = "label";
        probe.resolution = 16;
        global->AddProbe(&probe);
        const ProbeRenderSlot* slot = global->AcquireProbeRenderSlot(probe);
        const bool managerOk = GetAllocatorContainingPtr(global) == newDelete;
        const bool slotOk = slot && GetAllocatorContainingPtr(slot) == newDelete;
        std::_Exit(managerOk && slotOk ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

// A probe on a game object is where its transform is, follows it when it moves, takes its scene's culling
// mask only while it is in a scene, and names its textures after it.
TEST_F(ProbeRefreshTest, AProbeOnAGameObjectFollowsItsTransformAndScene)
{
    const char* const classes[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithFlags("atrium", true, 0, classes);
    ASSERT_NE(go, nullptr);
    Transform& transform = *go->QueryComponent<Transform>();
    TransformSetLocalTRS(transform, Vector3f(1, 2, 3), EulerToQuaternion(Vector3f(0, 1.5707964f, 0)), Vector3f(2, 3, 1));
    ReflectionProbe& probe = MakeProbe("stale", kReflectionProbeNoTimeSlicing);
    probe.gameObject = go;
    probe.position = Vector3f(50, 50, 50);
    probe.sceneCullingMask = 5;
    probe.boxOffset = Vector3f(0, 1, 0);
    probe.refreshMode = kReflectionProbeRefreshByRequest;

    manager->RebuildProbeData();
    ASSERT_EQ(manager->GetProbeData().size(), 1u);
    EXPECT_EQ(manager->GetProbeBounds()[0].m_Center, Vector3f(1, 3, 3));
    const Matrix4x4f expected = TransformGetLocalToWorldMatrix(transform);
    EXPECT_EQ(memcmp(&manager->GetProbeData()[0].localToWorld, &expected, sizeof(expected)), 0);
    EXPECT_EQ(manager->GetProbeData()[0].sceneCullingMask, ~0ull) << "in no scene";
    int standIn = 0;
    transform.SetSceneInternal(reinterpret_cast<RuntimeScene*>(&standIn));
    manager->RebuildProbeData();
    transform.SetSceneInternal(nullptr);
    EXPECT_EQ(manager->GetProbeData()[0].sceneCullingMask, go->GetCullSceneMask());

    TransformSetLocalTRS(transform, Vector3f(-4, 0, 1), Quaternionf::identity, Vector3f(2, 3, 1));
    manager->RequestProbeRefresh(probe, kReflectionProbeNoTimeSlicing, 0, false);
    {
        LogCapture quiet;
        manager->ProcessRefreshQueue();
    }
    Keep(probe.realtimeTexture);
    Camera* camera = manager->GetProbeCamera();
    cameraToDestroy = camera->GetInstanceID();
    EXPECT_EQ(camera->GetPosition(), Vector3f(-4, 0, 1));
    ASSERT_NE(probe.realtimeTexture, 0);
    EXPECT_STREQ(PPtrGetObject(probe.realtimeTexture)->GetName(), "atrium");
    EXPECT_EQ(manager->GetProbeBounds()[0].m_Center, Vector3f(-4, 1, 1));

    // A card faces along its transform and is as large as its world scale.
    probe.type = kReflectionProbeCard;
    probe.nearClip = 0.5f;
    manager->RequestProbeRefresh(probe, kReflectionProbeNoTimeSlicing, 0, true);
    {
        LogCapture quiet;
        manager->ProcessRefreshQueue();
    }
    KeepSlots();
    EXPECT_EQ(camera->GetPosition(), Vector3f(-4, 0, 1.5f));
    EXPECT_FLOAT_EQ(camera->GetOrthographicSize(), 3.0f);
    EXPECT_FLOAT_EQ(camera->GetAspect(), 2.0f / 3.0f);
    probe.gameObject = nullptr;
    DestroyGameObjectHierarchy(*go);
}

// A refresh given a target renders at the target's size, finishes into it and drops the probe's own cube,
// so the probe shows the target from then on.
TEST_F(ProbeRefreshTest, ARefreshWithATargetFinishesIntoIt)
{
    ReflectionProbe& probe = MakeProbe("lobby", kReflectionProbeNoTimeSlicing);
    probe.refreshMode = kReflectionProbeRefreshByRequest;
    manager->RebuildProbeData();
    {
        LogCapture quiet;
        manager->RequestProbeRefresh(probe, kReflectionProbeNoTimeSlicing, 0, false);
        manager->ProcessRefreshQueue();
    }
    cameraToDestroy = manager->GetProbeCamera()->GetInstanceID();
    const int32_t own = probe.realtimeTexture;
    ASSERT_NE(own, 0);
    KeepSlots();

    ReflectionProbe sizeOfTarget = probe;
    sizeOfTarget.resolution = 64;
    RenderTexture* target = manager->CreateProbeTexture(sizeOfTarget, false);
    textures.push_back(target);
    {
        LogCapture quiet;
        manager->RequestProbeRefresh(probe, kReflectionProbeNoTimeSlicing, target->GetInstanceID(), true);
        manager->ProcessRefreshQueue();
    }
    ASSERT_EQ(manager->GetSlotPool().size(), 2u);
    const ProbeRenderSlot& second = *manager->GetSlotPool()[1];
    textures.insert(textures.end(), {second.result, second.scratch});
    EXPECT_EQ(PPtrGetObject(own), nullptr) << "the probe's own cube goes";
    EXPECT_EQ(probe.realtimeTexture, 0);
    EXPECT_TRUE(probe.hasResult);
    EXPECT_EQ(manager->GetProbeTexture(probe), target->GetInstanceID());
    EXPECT_EQ(manager->GetProbeData()[0].textureInstanceID, target->GetInstanceID());
    // The 32-texel slot does not fit a 64-texel target: a second slot of the target's size rendered it.
    EXPECT_EQ(second.result->GetWidth(), 64);
    EXPECT_TRUE(second.free);
}
