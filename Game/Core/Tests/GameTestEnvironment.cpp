// One environment for the whole executable: the bridge's, with the frame clock the game reads.
#include "Game/Core/Tests/GameTestSupport.h"

#include "Game/Core/KitAdGlue.h"
#include "Game/Core/Localisation.h"
#include "Game/Core/Missions.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/ResourceManager.h"
#include "Runtime/Objects/Managers/TagManager.h"
#include "Runtime/ScriptingBridge/MonoManager.h"
#include "Runtime/ScriptingBridge/MonoScript.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/Objects/Managers/TimeManager.h"

namespace
{
// Sets up, once for the whole test executable, the engine managers and resources that the game's
// tests rely on. The static registration below hands one instance to GoogleTest, which owns it and
// runs SetUp before the first test. SetUp extends the bridge's own: scripting assemblies come
// first, then the time, tag and resource managers, and last the prefabs, whose components are
// instances of the scripting classes.
class GameTestEnvironment : public BridgeTestEnvironment
{
public:
    GameTestEnvironment() : BridgeTestEnvironment(true) {}

private:
    void SetUp() override
    {
        BridgeTestEnvironment::SetUp();
        // Labels are UI Text components, and animators have their managed class, as in the player.
        MonoManager* manager = GetMonoManagerPtr();
        // The names have to be in the manager's list before the load call below, and the class
        // maps are built after it because they need the loaded assemblies.
        manager->m_AssemblyNames.push_back(CoreString("OrvixEngine.UIModule.dll"));
        manager->m_AssemblyNames.push_back(CoreString("OrvixEngine.UI.dll"));
        manager->m_AssemblyNames.push_back(CoreString("OrvixEngine.AnimationModule.dll"));
        MonoManagerLoadAssemblies(*manager);
        MonoManagerBuildClassMaps(*manager);
        RunScriptingSetUpCallbacks();
        TimeManager* time = ObjectProduce<TimeManager>();
        // A failed assertion returns from SetUp at once, so none of the managers and resources
        // below would be installed.
        ASSERT_NE(time, nullptr);
        time->Reset();
        time->ResetTime(true);
        SetGameManager(kTimeManagerSlot, time);

        TagManager* tags = ObjectProduce<TagManager>();
        tags->Reset();
        SetGameManager(kTagManagerSlot, tags);
        // SetTag in the test support looks tags up by name, so both names are registered here,
        // with neighbouring numbers starting at the first user tag.
        tags->RegisterDefaultTag(kFirstUserTag, "Danger");
        tags->RegisterDefaultTag(kFirstUserTag + 1, "PowerUp");

        // The resources the game's prefab singletons load: the text table and its prefab.
        ResourceManager* resources = ObjectProduce<ResourceManager>();
        SetGameManager(kResourceManagerSlot, resources);
        TextAsset* strings = ObjectProduce<TextAsset>();
        strings->SetText(GameTests::kTestStrings);
        // Resources are registered by instance ID under a path. The text table and the
        // Localisation prefab have separate paths, so both can be loaded.
        resources->AddResource("localisation/strings", strings->GetInstanceID());
        mr::Ref<OrvixEngine::GameObject> prefab = mr::New<OrvixEngine::GameObject>(mr::Str("Localisation"));
        prefab->AddComponentOf<Localisation>();
        resources->AddResource("localisation", static_cast<Object*>(prefab->m_CachedNativePtr)->GetInstanceID());
        mr::Ref<OrvixEngine::GameObject> missions = mr::New<OrvixEngine::GameObject>(mr::Str("MissionTracker"));
        missions->AddComponentOf<MissionTracker>();
        resources->AddResource("missiontracker", static_cast<Object*>(missions->m_CachedNativePtr)->GetInstanceID());
        mr::Ref<OrvixEngine::GameObject> glue = mr::New<OrvixEngine::GameObject>(mr::Str("KitAdGlue"));
        glue->AddComponentOf<KitAdGlue>();
        resources->AddResource("kitadglue", static_cast<Object*>(glue->m_CachedNativePtr)->GetInstanceID());
    }
};

::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new GameTestEnvironment);
} // namespace
