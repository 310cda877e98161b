// The services the engine start creates for the whole run, and which its clean-up takes down again.
#include <gtest/gtest.h>

#include "Modules/Physics/Collider.h"
#include "Modules/Physics/MeshCollider.h"
#include "Modules/Networking/WebRequest/OrvixWebRequestManager.h"
#include "Runtime/Loading/UnloadUnusedAssets.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Objects/Files/AsyncReadManager.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GarbageCollector.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Textures/Texture2D.h"
#include "Testing/LogCapture.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/Textures/RenderTexturePool.h"

extern MessageIdentifier kOnApplicationQuit;

TEST(EngineStartup, TheEngineStartCreatesItsServicesAndTheCleanupReleasesThem)
{
    AsyncReadManagerDestroy();
    DestroyTemporaryRenderTexturePool();
    ASSERT_TRUE(InitializeEngine());
    EXPECT_TRUE(AsyncReadManagerIsRunning());
    EXPECT_NE(GetTemporaryRenderTexturePoolPtr(), nullptr);
    MessageHandlerResolve(GetMessageHandler());
    ASSERT_TRUE(GetMessageHandler().IsResolved());
    const uint32_t scripts = TypeOf(MonoBehaviour)->runtimeTypeIndex;
    EXPECT_TRUE(GetMessageHandler().Handles(scripts, kOnApplicationQuit.messageID));
    // Web requests can be made from the start on, and the manager has its frame step.
    ASSERT_NE(GetOrvixWebRequestManager(), nullptr);
    EXPECT_TRUE(GetOrvixWebRequestManager()->IsInitialized());
    EXPECT_NE(GetPlayerLoopStep(kPlayerLoopWebRequestUpdate), nullptr);

    CleanupEngine();
    EXPECT_FALSE(GetOrvixWebRequestManager() != nullptr && GetOrvixWebRequestManager()->IsInitialized());
    // Gone before the graphics clean-up; a later start registers and resolves the messages again.
    EXPECT_EQ(GetTemporaryRenderTexturePoolPtr(), nullptr);
    EXPECT_FALSE(GetMessageHandler().IsResolved());
    EXPECT_FALSE(GetMessageHandler().Handles(scripts, kOnApplicationQuit.messageID));
}

// The graphics clean-up shuts the shader system down: what the run set globally does not outlive it.
TEST(EngineStartup, TheGraphicsCleanupShutsTheShaderSystemDown)
{
    const bool hadJobSystem = GetJobQueue() != nullptr;
    LogCapture log; // no resource file here: the built-in shaders report themselves missing
    ASSERT_TRUE(InitializeEngine());
    ASSERT_TRUE(InitializeEngineGraphics());
    ASSERT_TRUE(IsEngineGraphicsInitialized());
    ShaderPropertyName name = -1;
    ShaderPropertyNameInit(name, "_SetDuringTheRun");
    ShaderPropertySheet& globals = GetGlobalShaderProperties();
    globals.SetFloat(name, 0, 2.0f);
    ASSERT_EQ(globals.GetCount(), 1);

    CleanupEngine();
    EXPECT_FALSE(IsEngineGraphicsInitialized());
    EXPECT_EQ(&GetGlobalShaderProperties(), &globals); // still held by the device and the lighting state
    EXPECT_EQ(globals.GetCount(), 0);
    if (!hadJobSystem)
        ShutdownJobSystem();
}

// The hot scene classes follow their references themselves in the collection of unused assets; the engine
// start registers their scans through the class initialisers, and what they reference stays.
TEST(EngineStartup, TheEngineStartRegistersTheUnusedAssetScansOfTheSceneClasses)
{
    LogCapture log;
    // The renderer joins a scene of the test's own, which goes with the test.
    RendererScene scene;
    SetRendererScene(&scene);
    ASSERT_TRUE(InitializeEngine());
    for (const Type* type : {TypeOf(MeshFilter), TypeOf(MeshRenderer), TypeOf(Material), TypeOf(BoxCollider), TypeOf(MeshCollider)})
        EXPECT_NE(GCGetFastScan(type->runtimeTypeIndex), nullptr) << type->name;

    const char* const components[] = {"MeshFilter", "MeshRenderer", nullptr};
    GameObject* drawn = CreateGameObjectWithComponents("Drawn", components);
    Mesh* mesh = ObjectProduce<Mesh>();
    Mesh* unused = ObjectProduce<Mesh>();
    Texture2D* texture = ObjectProduce<Texture2D>();
    Material* material = ObjectProduce<Material>();
    ShaderPropertyName name = -1;
    ShaderPropertyNameInit(name, "_MainTex");
    OrvixTexEnv env;
    env.m_Texture = PPtr<Texture>(texture->GetInstanceID());
    material->m_SavedProperties.m_TexEnvs.Insert(name, env);
    drawn->QueryComponent<MeshFilter>()->SetSharedMesh(mesh->GetInstanceID());
    MeshRenderer* renderer = drawn->QueryComponent<MeshRenderer>();
    renderer->SetMaterialCount(1);
    renderer->SetMaterial(0, PPtr<Material>(material->GetInstanceID()));
    const int32_t ids[] = {mesh->GetInstanceID(), texture->GetInstanceID(), material->GetInstanceID(), unused->GetInstanceID()};

    UnloadUnusedAssets(false);
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(FindRegisteredObject(ids[i]), nullptr) << i;
    EXPECT_EQ(FindRegisteredObject(ids[3]), nullptr);

    DestroyObjectChecked(drawn, true);
    for (int i = 0; i < 3; ++i)
        if (Object* object = FindRegisteredObject(ids[i]))
            DestroyObjectAndFree(object);
    CleanupEngine();
    SetRendererScene(nullptr);
}
