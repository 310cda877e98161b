// Particle effects the build describes: written into a scene file of the built data folder with the
// components' own transfers, read back by the scene loader, played, and drawn on llvmpipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Modules/Particles/ParticleModuleHooks.h"
#include "Modules/Particles/ParticleSystem.h"
#include "Modules/Particles/ParticleSystemRenderer.h"
#include "Modules/Particles/ParticleUpdateManager.h"
#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/Loading/ObjectFileWriter.h"
#include "Runtime/Loading/SceneLoading.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/Files/AsyncReadManager.h"
#include "Runtime/Serialization/SerializedFile/SerializedFile.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/Shaders/Material.h"
#include "Testing/LogCapture.h"
#include "Tools/ContentBuilder/Build/ParticleContent.h"
#include "Tools/ContentBuilder/Build/Tests/BuiltDataTestSupport.h"
#include "Tools/ContentBuilder/Build/Tests/BuiltSceneDrawTest.h"

namespace
{
// Writes the effects alone into the scene file "particles" of the data folder, then starts over as the
// player does: a fresh manager over the folder and the scene through the scene loader.
::testing::AssertionResult WriteAndLoadEffects(const std::string& root, const std::vector<ParticleEffectDescription*>& effects)
{
    const std::string data = root + "/Data";
    {
        ObjectFileWriter level(*GetPathNamePersistentManager(), "particles");
        int64_t id = 1;
        for (const ParticleEffectDescription* effect : effects)
        {
            if (AddParticleEffect(level, id, *effect) != 4)
                return ::testing::AssertionFailure() << "'" << effect->name << "' was refused";
            id += 10;
        }
        if (!level.Write((data + "/particles").c_str()))
            return ::testing::AssertionFailure() << "the scene file was not written";
    }
    DestroyAllBuiltObjects();
    DestroyPathNamePersistentManager();
    CreatePathNamePersistentManager()->SetDataFolder(data.c_str());
    PathNamePersistentManagerRemapPath("library/orvix default resources", (data + "/orvix default resources").c_str());
    GetBuiltinResourceManager().RegisterBuiltinResources();
    if (!LoadSceneImmediately("particles", "sharedassets0.assets", kSceneLoadAdditive))
        return ::testing::AssertionFailure() << "the scene did not load";
    return ::testing::AssertionSuccess();
}

void CloseCachedReads()
{
    CoreString cached[kAsyncReadFileCacheSize];
    AsyncReadManagerGetCachedPaths(cached);
    for (const CoreString& path : cached)
        if (!path.empty())
            AsyncReadManagerCloseFile(path);
}

class ParticleContentTest : public ::testing::Test
{
protected:
    void SetUp() override { CreateFileSystem(); }
    void TearDown() override
    {
        DestroyAllBuiltObjects();
        if (GetPathNamePersistentManager())
            DestroyPathNamePersistentManager();
        CloseCachedReads();
        DestroyFileSystem();
        RemoveBuiltData(m_Root);
    }
    std::string m_Root;
};

TEST_F(ParticleContentTest, AnEffectIsStoredInThePlayersFormAndTheSceneLoaderReadsItBack)
{
    ASSERT_TRUE(BuildAndLoadPlayerData("orvix-particle-content", m_Root));
    Material* sprites = FindBuiltObject<Material>("Sprites-Default");
    Material* ball = FindBuiltObject<Material>("Ball");
    Mesh* sector = FindBuiltObject<Mesh>("RingSector");
    ASSERT_TRUE(sprites && ball && sector);

    ParticleEffectDescription effect;
    effect.name = "Sparks";
    effect.position = Vector3f(1, 2, 3);
    ParticleSystemMainSettings& main = effect.main;
    main.duration = 2.0f;
    main.simulationSpeed = 1.5f;
    main.looping = false;
    main.prewarm = true; // dropped without looping
    main.playOnAwake = false;
    main.stopAction = kParticleStopActionDisable;
    main.simulationSpace = kParticleSimulationWorld;
    main.scalingMode = kParticleScalingHierarchy;
    main.randomSeed = 1234;
    ResetMinMaxCurve(main.startDelay, kMinMaxCurveRandomBetweenScalars, 0.5f);
    main.startDelay.minScalar = 0.25f;
    // The trail module comes after the lights module in list order, though before it in memory.
    effect.modules = {"InitialModule", "EmissionModule", "ColorModule", "LightsModule", "TrailModule"};
    ParticleRendererDescription& r = effect.renderer;
    r.renderMode = kParticleRenderStretched;
    r.alignment = kParticleAlignWorld;
    r.sortMode = 2;
    r.sortingFudge = 3.0f;
    r.minParticleSize = 0.1f;
    r.maxParticleSize = 0.75f;
    r.velocityScale = 0.5f;
    r.lengthScale = 4.0f;
    r.pivot = Vector3f(0, 0.5f, 0);
    r.materials = {sprites, ball};
    r.meshes = {sector};
    r.streams = {kStreamPosition, kStreamVertexColor, kStreamUv0, kStreamCenter, kStreamSize1, kStreamAgeFraction};
    r.sortingLayerID = 77;
    r.sortingLayer = 2;
    r.sortingOrder = -3;
    r.maskInteraction = kParticleMaskVisibleInside;
    ASSERT_TRUE(WriteAndLoadEffects(m_Root, {&effect}));

    GameObject* go = FindBuiltObject<GameObject>("Sparks");
    ASSERT_NE(go, nullptr);
    EXPECT_EQ(TransformGetLocalPosition(*go->QueryComponent<Transform>()), Vector3f(1, 2, 3));
    ParticleSystem* system = go->QueryComponent<ParticleSystem>();
    ParticleSystemRenderer* renderer = go->QueryComponent<ParticleSystemRenderer>();
    ASSERT_TRUE(system && renderer);
    const ParticleSystemMainSettings& read = system->GetSettings();
    EXPECT_EQ(read.duration, 2.0f);
    EXPECT_EQ(read.simulationSpeed, 1.5f);
    EXPECT_FALSE(read.looping);
    EXPECT_FALSE(read.prewarm);
    EXPECT_FALSE(read.playOnAwake);
    EXPECT_FALSE(read.autoRandomSeed);
    EXPECT_EQ(read.stopAction, kParticleStopActionDisable);
    EXPECT_EQ(read.simulationSpace, kParticleSimulationWorld);
    EXPECT_EQ(read.scalingMode, kParticleScalingHierarchy);
    EXPECT_EQ(read.randomSeed, 1234u);
    EXPECT_EQ(read.startDelay.mode, kMinMaxCurveRandomBetweenScalars);
    EXPECT_EQ(read.startDelay.minScalar, 0.25f);
    EXPECT_EQ(read.startDelay.scalar, 0.5f);
    std::vector<std::string> enabled;
    system->GetModules().ForEachInListOrder([&](auto& module, auto) {
        if (module.enabled)
            enabled.push_back(std::remove_reference_t<decltype(module)>::GetModuleName());
    });
    EXPECT_EQ(enabled, effect.modules);

    EXPECT_EQ(renderer->m_RenderMode, kParticleRenderStretched);
    EXPECT_EQ(renderer->m_RenderAlignment, kParticleAlignWorld);
    EXPECT_EQ(renderer->m_SortMode, 2);
    EXPECT_EQ(renderer->m_SortingFudge, 3.0f);
    EXPECT_EQ(renderer->m_MinParticleSize, 0.1f);
    EXPECT_EQ(renderer->m_MaxParticleSize, 0.75f);
    EXPECT_EQ(renderer->m_VelocityScale, 0.5f);
    EXPECT_EQ(renderer->m_LengthScale, 4.0f);
    EXPECT_EQ(renderer->m_Pivot, Vector3f(0, 0.5f, 0));
    EXPECT_EQ(renderer->m_MaskInteraction, kParticleMaskVisibleInside);
    EXPECT_TRUE(renderer->m_UseCustomVertexStreams);
    std::vector<uint8_t> streams;
    for (int32_t i = 0; i < kParticleStreamListMax && renderer->m_VertexStreams[i] != kParticleStreamListEnd; ++i)
        streams.push_back(renderer->m_VertexStreams[i]);
    EXPECT_EQ(streams, r.streams);
    ASSERT_EQ(renderer->GetMaterialCount(), 2);
    EXPECT_STREQ(renderer->GetMaterial(0)->GetName(), "Sprites-Default");
    EXPECT_STREQ(renderer->GetMaterial(1)->GetName(), "Ball");
    Mesh* mesh = renderer->m_Meshes[0];
    ASSERT_NE(mesh, nullptr);
    EXPECT_STREQ(mesh->GetName(), "RingSector");
    EXPECT_EQ(renderer->GetSortingLayerID(), 77);
    EXPECT_EQ(renderer->GetSortingLayer(), 2);
    EXPECT_EQ(renderer->GetSortingOrder(), -3);
}

// The game's effects in the first scene: each particle system record stores its 22 modules in the fixed
// module-list order, after the system's own settings, and every record reads back.
TEST_F(ParticleContentTest, TheBuiltEffectsStoreTheirModulesInListOrder)
{
    ASSERT_TRUE(BuildAndLoadPlayerData("orvix-particle-order", m_Root));
    SerializedFile* level = GetPathNamePersistentManager()->GetSerializedFile((m_Root + "/Data/level0").c_str());
    ASSERT_NE(level, nullptr);
    ASSERT_TRUE(level->HasTypeTrees());
    const int32_t classID = TypeOf(ParticleSystem)->classID;
    const TypeTree* tree = nullptr;
    for (const SerializedTypeEntry& type : level->GetTypes())
        if (type.classID == classID)
            tree = type.storedTree;
    ASSERT_NE(tree, nullptr);
    std::vector<std::string> modules;
    for (TypeTreeIterator field = TypeTreeIterator(tree, 0).FirstChild(); field; field = field.Next())
    {
        const std::string name = field.Name();
        if (name.size() > 6 && name.compare(name.size() - 6, 6, "Module") == 0)
        {
            EXPECT_EQ(name, field.Type());
            modules.push_back(name);
        }
    }
    EXPECT_EQ(modules, (std::vector<std::string>{"InitialModule", "ShapeModule", "EmissionModule", "SizeModule", "RotationModule", "ColorModule",
                           "UVModule", "VelocityModule", "InheritVelocityModule", "ForceModule", "ExternalForcesModule", "ClampVelocityModule",
                           "NoiseModule", "SizeBySpeedModule", "RotationBySpeedModule", "ColorBySpeedModule", "CollisionModule", "TriggerModule",
                           "SubModule", "LightsModule", "TrailModule", "CustomDataModule"}));

    ASSERT_EQ(GetPathNamePersistentManager()->LoadFileCompletelyAndIntegrate("level0"), 0);
    std::vector<std::string> effects;
    for (size_t i = 0; i < level->GetObjectCount(); ++i)
        if (level->GetClassID(level->GetObjectAt(i).localIdentifier) == classID)
        {
            const int32_t id = GetPathNamePersistentManager()->GetInstanceID("level0", level->GetObjectAt(i).localIdentifier);
            ParticleSystem* system = dynamic_object_cast<ParticleSystem>(FindRegisteredObject(id));
            ASSERT_NE(system, nullptr);
            effects.push_back(system->GetGameObject().GetName());
        }
    std::sort(effects.begin(), effects.end());
    EXPECT_EQ(effects, (std::vector<std::string>{"BreakParticles", "FeverEffect", "ImpactParticles", "ProgressMarker", "RingPassEffect"}));
}

TEST_F(ParticleContentTest, ADescriptionTheComponentsCannotHoldIsRefusedWithItsReason)
{
    CreatePathNamePersistentManager()->SetDataFolder("/tmp");
    struct Case
    {
        const char* what;
        void (*spoil)(ParticleEffectDescription&);
        const char* message;
    };
    const Case cases[] = {
        {"unknown module", [](ParticleEffectDescription& e) { e.modules = {"InitialModule", "SparkleModule"}; },
            "Particle effect 'Bad' names module 'SparkleModule', which is unknown or out of module-list order."},
        {"out of order", [](ParticleEffectDescription& e) { e.modules = {"TrailModule", "LightsModule"}; },
            "Particle effect 'Bad' names module 'LightsModule', which is unknown or out of module-list order."},
        {"render mode", [](ParticleEffectDescription& e) { e.renderer.renderMode = kParticleRenderNone + 1; },
            "Particle effect 'Bad' has an unknown render mode."},
        {"stream id", [](ParticleEffectDescription& e) { e.renderer.streams = {kStreamPosition, kParticleStreamCount}; },
            "Particle effect 'Bad' has an unknown vertex stream."},
        {"stream count", [](ParticleEffectDescription& e) { e.renderer.streams.assign(46, kStreamPosition); },
            "Particle effect 'Bad' has more than 45 vertex streams."},
        {"meshes", [](ParticleEffectDescription& e) { e.renderer.meshes.assign(5, nullptr); }, "Particle effect 'Bad' has more than four meshes."},
        {"material", [](ParticleEffectDescription& e) { e.renderer.materials = {nullptr}; }, "Particle effect 'Bad' has a missing material or mesh."},
        {"bursts", [](ParticleEffectDescription& e) { e.emission.bursts.resize(9); }, "Particle effect 'Bad' has more than 8 bursts."},
    };
    ObjectFileWriter file(*GetPathNamePersistentManager(), "refused");
    for (const Case& c : cases)
    {
        ParticleEffectDescription effect;
        effect.name = "Bad";
        c.spoil(effect);
        LogCapture log;
        EXPECT_EQ(AddParticleEffect(file, 1, effect), 0) << c.what;
        ASSERT_EQ(log.Count(), 1u) << c.what;
        EXPECT_EQ(log.Messages()[0].message, c.message);
    }
    // Nothing was made: the identifiers are still free.
    ParticleEffectDescription good;
    good.name = "Good";
    EXPECT_EQ(AddParticleEffect(file, 1, good), 4);
}

// New particles: where the emitter is, white, unit size, ten seconds to live, and still (no gravity); four
// at the start of each cycle while the emission module is on.
void FakeInitialize(ParticleUpdateJobData&, ParticleStorage& p, size_t first, const Matrix4x4f& emission, float)
{
    const Vector3f origin = emission.GetPosition();
    for (size_t i = first; i < p.GetParticleCount(); ++i)
    {
        p.positionX[i] = origin.x, p.positionY[i] = origin.y, p.positionZ[i] = origin.z;
        p.velocityX[i] = p.velocityY[i] = p.velocityZ[i] = 0.0f;
        p.animatedVelocityX[i] = p.animatedVelocityY[i] = p.animatedVelocityZ[i] = 0.0f;
        p.rotationZ[i] = 0.0f;
        p.sizeX[i] = 1.0f;
        p.color[i] = 0xFFFFFFFFu;
        p.randomSeed[i] = static_cast<uint32_t>(i);
        p.ageNormalised[i] = 0.0f;
        p.inverseStartLifetime[i] = 0.1f;
    }
}
void FakeInitialUpdate(ParticleUpdateJobData&, ParticleStorage&, size_t, size_t, const float*, float) {}
uint32_t FakeEmission(ParticleSystem& system, uint32_t& overTime, float timeBefore, float, float)
{
    overTime = system.GetModules().emission.enabled && timeBefore == 0.0f ? 4 : 0;
    return overTime;
}

class ParticleContentDrawTest : public BuiltSceneDrawTest
{
protected:
    void SetUp() override
    {
        BuiltSceneDrawTest::SetUp();
        ParticleModuleHooks hooks = {};
        hooks.initialize = &FakeInitialize;
        hooks.initialUpdate = &FakeInitialUpdate;
        hooks.emissionCountDue = &FakeEmission;
        SetParticleModuleHooks(&hooks);
        SetWorldPlayingFlag(true);
        InitializeJobSystem();
    }
    void TearDown() override
    {
        GetParticleUpdateManager().SyncAll();
        WaitForParticleGeometryJobs();
        BuiltSceneDrawTest::TearDown();
        ShutdownJobSystem();
        CloseCachedReads();
        SetWorldPlayingFlag(false);
        SetParticleModuleHooks(nullptr);
    }
};

TEST_F(ParticleContentDrawTest, ALoadedEffectPlaysOnAwakeEmitsWhileItsEmissionIsOnAndItsRendererDraws)
{
    ASSERT_TRUE(BuildAndLoadPlayerData("orvix-particle-draw", m_Root));
    Material* ball = FindBuiltObject<Material>("Ball");
    ASSERT_NE(ball, nullptr);
    ParticleEffectDescription glow, silent;
    glow.name = "Glow";
    glow.position = Vector3f(0, 0, 5);
    glow.modules = {"InitialModule", "EmissionModule"};
    glow.renderer.materials = {ball};
    glow.renderer.maxParticleSize = 10.0f;
    silent = glow;
    silent.name = "Silent";
    silent.modules = {"InitialModule"};
    silent.position = Vector3f(0, 0, -5); // behind the camera
    ASSERT_TRUE(WriteAndLoadEffects(m_Root, {&glow, &silent}));
    GameObject* glowObject = FindBuiltObject<GameObject>("Glow");
    GameObject* silentObject = FindBuiltObject<GameObject>("Silent");
    ASSERT_TRUE(glowObject && silentObject);
    // Destroyed with the test's own objects, while the renderer scene is still there.
    m_Made.push_back(glowObject);
    m_Made.push_back(silentObject);
    ParticleSystem* glowing = glowObject->QueryComponent<ParticleSystem>();
    ParticleSystem* quiet = silentObject->QueryComponent<ParticleSystem>();
    ASSERT_TRUE(glowing && quiet);
    EXPECT_TRUE(glowing->IsPlaying());
    EXPECT_TRUE(quiet->IsPlaying());

    // One frame of the player loop's particle steps, a frame's time after the clock started, on a clock the
    // test moves itself.
    double seconds = 100.0;
    SetTimeSinceStartupSource([](void* now) { return *static_cast<const double*>(now); }, &seconds);
    TimeManager* time = ObjectProduce<TimeManager>();
    time->Reset();
    SetGameManager(kTimeManagerSlot, time);
    time->ResetTime(true);
    time->Update();
    seconds += 0.02;
    time->Update();
    SetTimeSinceStartupSource(nullptr);
    ASSERT_GT(time->GetDeltaTime(), 0.0f);
    ParticleUpdateManagerBeginUpdateAll();
    ParticleUpdateManagerEndUpdateAll();
    EXPECT_EQ(glowing->GetParticleCount(), 4u);
    EXPECT_EQ(quiet->GetParticleCount(), 0u);

    // An orthographic camera at the origin looking along +z: the unit particles at z = 5 fill its view.
    const char* const cameraClasses[] = {"Transform", "Camera", nullptr};
    Camera& camera = *Make("Camera", cameraClasses)->QueryComponent<Camera>();
    camera.SetClearFlags(kCameraClearSolidColor);
    camera.SetBackgroundColor(ColorRGBA(1, 0, 1, 1));
    camera.SetRenderingPath(kRenderingPathForward);
    camera.SetOrthographic(true);
    camera.SetOrthographicSize(0.25f);
    Renderer::UpdateSceneTransforms();
    GetRenderManager().RenderCameras(0);
    const std::vector<uint8_t> pixels = Pixels();
    // The built material is lit and the scene has no light: the particles cover the magenta clear with one colour.
    ASSERT_GE(pixels.size(), 4u);
    for (size_t p = 0; p < pixels.size(); p += 4)
    {
        EXPECT_FALSE(pixels[p] == 255 && pixels[p + 1] == 0 && pixels[p + 2] == 255) << p / 4;
        EXPECT_EQ(pixels[p], pixels[0]) << p / 4;
        EXPECT_EQ(pixels[p + 1], pixels[1]) << p / 4;
        EXPECT_EQ(pixels[p + 2], pixels[2]) << p / 4;
    }
    EXPECT_GE(m_Device->GetFrameStats().drawCalls, 1u);
    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
}
} // namespace
