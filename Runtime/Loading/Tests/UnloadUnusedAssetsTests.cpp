// The unused-asset collection over stand-ins of the asset and renderer classes: each stand-in stores the
// references its real class does and registers its transfer routine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Loading/Tests/AssetStandIns.h"
#include "Runtime/Loading/UnloadUnusedAssets.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Objects/GameObjects/Behaviour.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/NamedObject.h"
#include "Runtime/Objects/Managers/AssetReferenceStorage.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Transform/Transform.h"

namespace
{
// Console lines caught by CaptureConsole, in print order; a collection adds exactly two.
std::vector<std::string> s_Console;
// Order log shared by the service lambdas and the mark-roots callback, so a test can compare the
// whole sequence of calls in one go.
std::vector<std::string> s_Events;
// Instance IDs the fake heap walk reports as managed wrappers. They count only while s_Scripting
// is true, because the collection otherwise skips the walk.
std::vector<int32_t> s_ManagedWrappers;
std::vector<int32_t> s_Bundles;
// Read afresh through the services record at the start of each collection, so a test can switch
// scripting on or off between two runs.
bool s_Scripting = false;

// Formats the message at once, since the argument list is valid only during the call.
bool CaptureConsole(int32_t, const char* format, va_list args)
{
    char line[512];
    // vsnprintf cuts a message off at 511 characters plus the terminating zero, which is ample for
    // both console lines.
    vsnprintf(line, sizeof(line), format, args);
    s_Console.push_back(line);
    return false;
}

// Filled by position, so the lambdas must stay in the order of the fields of
// UnloadUnusedAssetsServices. None captures anything, which is what lets them convert to plain
// function pointers; their state lives in the statics above.
const UnloadUnusedAssetsServices kServices = {
    [] { return s_Scripting; },
    [](GarbageCollectorThreadState& state) {
        s_Events.push_back("heap walk");
        GCMarkManagedWrappers(s_ManagedWrappers.data(), s_ManagedWrappers.size(), state);
    },
    [](GarbageCollectorThreadState&) { s_Events.push_back("heap walk finished"); },
    [](Component& component, GarbageCollectorThreadState& state) {
        // The event is named after the game object, so a script scanned here must have one. The
        // script without a game object in the hierarchy test is therefore collected while
        // scripting is off.
        s_Events.push_back(std::string("scan script ") + component.GetGameObjectPtr()->GetName());
        GCMarkInstanceID(static_cast<MonoBehaviour&>(component).m_Target.GetInstanceID(), state);
    },
    [](Component& component) { s_Events.push_back("destroy notification " + std::to_string(component.GetInstanceID())); },
    [](int32_t* out, size_t capacity) {
        // With a null out the loop does not run and only the count comes back, as the first of the
        // two calls in MarkObjects expects. With two bundles and capacity 1, one ID is written.
        for (size_t i = 0; out && i < capacity && i < s_Bundles.size(); ++i)
            out[i] = s_Bundles[i];
        return s_Bundles.size();
    },
};

// Installs the fake services and the console hook around each test and frees whatever the test
// made. Assets are remembered by instance ID because a collection may delete them; scene game
// objects are remembered by pointer because a collection leaves them alone.
class UnloadUnusedAssetsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Objects other tests left behind would be candidates too; start from what is there.
        s_Console.clear();
        s_Events.clear();
        s_ManagedWrappers.clear();
        s_Bundles.clear();
        s_Scripting = false;
        // The collection keeps this pointer rather than a copy, so the record has to outlive the
        // test; kServices is a namespace-scope constant.
        SetUnloadUnusedAssetsServices(&kServices);
        // Saved before the test's own hook goes in, so TearDown can put back whatever was
        // installed.
        m_Previous = GetConsoleHook();
        SetConsoleHook(&CaptureConsole);
    }
    void TearDown() override
    {
        SetConsoleHook(m_Previous);
        SetUnloadUnusedAssetsServices(nullptr);
        // Scene objects go first, while the assets their components refer to still exist.
        for (GameObject* go : m_Scene)
            DestroyObjectChecked(go, false);
        // Looks each ID up again: what a collection already deleted is no longer registered and is
        // skipped, so nothing is freed twice.
        for (int32_t id : m_Made)
            if (Object* object = FindRegisteredObject(id))
            {
                ObjectSetPersistent(object, false);
                DestroyObjectAndFree(object);
            }
    }

    // A null name skips SetName. Without persistent the object is still a candidate for deletion,
    // because only components count as scene content; it survives only if something marks it.
    template<class T>
    T* Make(const char* name, bool persistent = false)
    {
        T* object = ObjectProduce<T>();
        if (name)
            object->SetName(name);
        if (persistent)
            ObjectSetPersistent(object, true);
        // The ID is noted rather than the pointer, as the object may be gone by TearDown.
        m_Made.push_back(object->GetInstanceID());
        return object;
    }
    // A scene game object (not persistent) with one component.
    template<class T>
    T* MakeSceneComponent(const char* name)
    {
        // Neither object is made persistent: that is what makes the component a root and takes the
        // game object off the candidate list.
        GameObject* go = ObjectProduce<GameObject>();
        go->SetName(name);
        T* component = ObjectProduce<T>();
        go->AddComponentInternal(component);
        // Only the game object is recorded, and TearDown destroys it through this pointer. A test
        // must therefore not destroy it itself.
        m_Scene.push_back(go);
        return component;
    }
    // Compares addresses without reading through the pointer, so it may be given an object that
    // has been freed. The ID must have been read beforehand.
    static bool Alive(const Object* object, int32_t id) { return object && FindRegisteredObject(id) == object; }

    std::vector<int32_t> m_Made;
    std::vector<GameObject*> m_Scene;
    ConsoleHook m_Previous = nullptr;
};

// Builds one chain from a scene renderer to a material and on to its shader and texture, next to
// an unreferenced material with a texture of its own. The second pair shows that a reference from
// garbage keeps nothing alive.
TEST_F(UnloadUnusedAssetsTest, ReferencesFromTheSceneKeepAssetsAndTheRestIsDeleted)
{
    Texture2D* used = Make<Texture2D>("used");
    Texture2D* unused = Make<Texture2D>("unused");
    // Being persistent does not protect an asset: nothing refers to this one, so it goes like the
    // others.
    Texture2D* storedUnused = Make<Texture2D>("storedUnused", true);
    Shader* shader = Make<Shader>("shader", true);
    Material* material = Make<Material>("material");
    Material* lonelyMaterial = Make<Material>("lonely");
    material->m_Shader = shader;
    material->m_Textures.push_back(std::make_pair(CoreString("_MainTex"), PPtr<Texture>(used)));
    lonelyMaterial->m_Textures.push_back(std::make_pair(CoreString("_MainTex"), PPtr<Texture>(unused)));
    MeshRenderer* renderer = MakeSceneComponent<MeshRenderer>("renderer");
    renderer->m_Materials.push_back(PPtr<Material>(material));
    // Read before the collection, since the pointers to deleted objects cannot be used afterwards.
    const int32_t ids[] = {used->GetInstanceID(), unused->GetInstanceID(), storedUnused->GetInstanceID(), shader->GetInstanceID(),
        material->GetInstanceID(), lonelyMaterial->GetInstanceID()};
    const size_t before = GetRegisteredObjectCount();
    // Cleared so that the flags seen after the run come from this collection's transfers.
    Material::s_RemapFlags = 0;

    const UnloadUnusedAssetsResult result = UnloadUnusedAssets(true);
    // The marking walk tells the objects it only collects references.
    EXPECT_NE(Material::s_RemapFlags & kTransferDependencyTracking, 0u);
    Material::s_RemapFlags = 0;

    EXPECT_TRUE(Alive(used, ids[0]));
    EXPECT_FALSE(Alive(unused, ids[1]));
    EXPECT_FALSE(Alive(storedUnused, ids[2]));
    EXPECT_TRUE(Alive(shader, ids[3]));
    EXPECT_TRUE(Alive(material, ids[4]));
    EXPECT_FALSE(Alive(lonelyMaterial, ids[5]));
    EXPECT_TRUE(Alive(renderer, renderer->GetInstanceID()));
    // At least three rather than exactly three: objects left by other tests may be deleted in the
    // same run.
    EXPECT_GE(result.unloadedCount, 3u);
    EXPECT_EQ(result.loadedObjectsNow, GetRegisteredObjectCount());
    // The registry shrinks by exactly the reported count, so the count holds no object that
    // survived and misses none that went.
    EXPECT_EQ(before - result.unloadedCount, GetRegisteredObjectCount());

    // An assertion that stops the test, because the lines below index both entries.
    ASSERT_EQ(s_Console.size(), 2u);
    char expected[200];
    snprintf(expected, sizeof(expected), "\nUnloading %d unused Assets to reduce memory usage. Loaded Objects now: %d.\n",
        static_cast<int>(result.unloadedCount), static_cast<int>(result.loadedObjectsNow));
    EXPECT_EQ(s_Console[0], expected);
    double total, find, mapping, mark, del;
    // sscanf returns the number of values it converted, so 5 means that the text between the
    // numbers matched as well as the numbers.
    EXPECT_EQ(sscanf(s_Console[1].c_str(), "Total: %lf ms (FindLiveObjects: %lf ms CreateObjectMapping: %lf ms MarkObjects: %lf ms  DeleteObjects: %lf ms)",
                  &total, &find, &mapping, &mark, &del),
        5)
        << s_Console[1];
    // The four phases lie within the total without overlapping, so their sum cannot exceed it; the
    // small slack absorbs rounding of the printed values.
    EXPECT_GE(total + 1e-9, find + mapping + mark + del - 1e-6);
    // Whitespace in a sscanf format matches loosely and text after the last number is not checked,
    // so the closing bracket and both line breaks are compared separately.
    EXPECT_EQ(s_Console[1].substr(s_Console[1].size() - 3), ")\n\n");
}

TEST_F(UnloadUnusedAssetsTest, RootsOutsideTheScene)
{
    // Kept by its hide flags, by a manager slot, by the storage of asset references, by a mark-roots
    // callback, as an asset bundle and through the managed heap; only the last is unreferenced.
    Texture2D* flagged = Make<Texture2D>("flagged", true);
    // The flag alone makes it a root: FindLiveObjects marks the entry without any reference to it.
    flagged->SetHideFlags(kHideFlagDontUnloadUnusedAsset);
    Shader* stored = Make<Shader>("stored", true);
    Shader* fromCallback = Make<Shader>("fromCallback", true);
    Shader* bundle = Make<Shader>("bundle", true);
    Shader* managed = Make<Shader>("managed");
    Material* managedMaterial = Make<Material>("managedMaterial", true);
    managedMaterial->m_Shader = managed;
    // Only the ID is kept, because the texture is expected to be deleted.
    const int32_t unreferencedID = Make<Texture2D>("unreferenced", true)->GetInstanceID();
    TimeManager* manager = ObjectProduce<TimeManager>();
    m_Made.push_back(manager->GetInstanceID());
    Object* previousManager = GetGameManagerByIndex(kTimeManagerSlot);
    SetGameManager(kTimeManagerSlot, manager);

    AssetReferenceAdd(stored->GetInstanceID());
    // Added twice on purpose: the count of 2 is what the two releases further down take apart.
    AssetReferenceAdd(stored->GetInstanceID());
    // Static so that the lambda below can use it without a capture; a capturing lambda would not
    // convert to the function pointer the callback list takes.
    static int32_t s_CallbackRoot;
    s_CallbackRoot = fromCallback->GetInstanceID();
    // Only this test's own callback comes off the list again: the storage of asset references has its own.
    void (*const markRoots)(GarbageCollectorThreadState&) = [](GarbageCollectorThreadState& state) {
        s_Events.push_back("mark roots");
        GCMarkInstanceID(s_CallbackRoot, state);
    };
    GetEngineCallbacks().unloadUnusedAssetsMarkRoots.Register(markRoots);
    s_Bundles = {bundle->GetInstanceID()};
    // Only the material is reported by the heap. Its shader has to survive through the material's
    // own reference, which shows that reported objects are scanned and not just marked.
    s_ManagedWrappers = {managedMaterial->GetInstanceID()};
    s_Scripting = true;

    // Only the project-wide slots are roots: a per-scene manager stays through the scene that lists it,
    // and this one belongs to none.
    LightmapSettings* sceneless = Make<LightmapSettings>(nullptr);
    // Taken now because the collection deletes the object.
    const int32_t scenelessID = sceneless->GetInstanceID();
    Object* previousLevelManager = GetGameManagerByIndex(kLightmapSettingsSlot);
    SetGameManager(kLightmapSettingsSlot, sceneless);

    UnloadUnusedAssets(false);
    // Put back straight after the run: the slot still points to the object that was just deleted,
    // and the later collections must not meet it.
    SetGameManager(kLightmapSettingsSlot, previousLevelManager);
    // The callbacks run between the two halves of the heap walk. No script scan appears, as the
    // test has no script component.
    EXPECT_EQ(s_Events, (std::vector<std::string>{"heap walk", "mark roots", "heap walk finished"}));
    for (Object* object : std::vector<Object*>{flagged, stored, fromCallback, bundle, managed, managedMaterial, manager})
        EXPECT_EQ(FindRegisteredObject(object->GetInstanceID()), object) << object->GetInstanceID(); // a lost one is freed
    // The two objects without a root, the plain texture and the per-scene manager, are gone
    // although both were candidates under the same conditions as the rest.
    EXPECT_EQ(FindRegisteredObject(unreferencedID), nullptr);
    EXPECT_EQ(FindRegisteredObject(scenelessID), nullptr);

    // The storage counts: one release keeps the root, the second lets the asset go. Without the managed
    // heap's report the material and its shader go as well.
    const int32_t storedID = stored->GetInstanceID();
    // Both IDs are read while the objects still exist; after the second round they are looked up
    // only by number.
    const int32_t managedIDs[] = {managed->GetInstanceID(), managedMaterial->GetInstanceID()};
    // The count drops from 2 to 1, which still holds the root for the next collection.
    AssetReferenceRelease(storedID);
    s_ManagedWrappers.clear();
    s_Scripting = false;
    UnloadUnusedAssets(false);
    EXPECT_EQ(FindRegisteredObject(storedID), stored);
    // The count reaches 0, so the following run finds nothing that marks the shader.
    AssetReferenceRelease(storedID);
    UnloadUnusedAssets(false);
    EXPECT_EQ(FindRegisteredObject(storedID), nullptr);
    for (int32_t id : managedIDs)
        EXPECT_EQ(FindRegisteredObject(id), nullptr);

    // The callback list and the manager slot outlive the test, so both are restored here. The
    // checks above are all of the kind that carries on after a failure, so these lines are
    // reached.
    GetEngineCallbacks().unloadUnusedAssetsMarkRoots.Unregister(markRoots);
    SetGameManager(kTimeManagerSlot, previousManager);
}

// Runs three collections over one stored hierarchy: reached through scripts' transfers, reached
// through the scripting layer, and finally not reached at all.
TEST_F(UnloadUnusedAssetsTest, ScriptComponentsAndStoredHierarchies)
{
    // A stored prefab: root and child game objects with transforms, the child with a script.
    GameObject* prefab = Make<GameObject>("prefab", true);
    GameObject* prefabChild = Make<GameObject>("prefabChild", true);
    Transform* prefabTransform = Make<Transform>(nullptr, true);
    Transform* childTransform = Make<Transform>(nullptr, true);
    MonoBehaviour* childScript = Make<MonoBehaviour>(nullptr, true);
    prefab->AddComponentAtFront(prefabTransform);
    prefabChild->AddComponentAtFront(childTransform);
    prefabChild->AddComponentInternal(childScript);
    TransformSetParent(*childTransform, prefabTransform, 0);
    Texture2D* scriptTexture = Make<Texture2D>("scriptTexture", true);
    // Reachable only through the child's script, so its survival proves that the walk got as far
    // as scanning that script.
    childScript->m_Target = PPtr<Object>(scriptTexture);

    // A scene script refers to the prefab's child game object: the whole prefab stays, and what its
    // script refers to.
    MonoBehaviour* sceneScript = MakeSceneComponent<MonoBehaviour>("sceneScript");
    // Marking goes from the child game object to its components, from the child transform to the
    // parent transform, and from there to the root game object. A reference to any part of the
    // prefab thus holds all of it.
    sceneScript->m_Target = PPtr<Object>(prefabChild);
    // A script component on no game object, referenced by nothing.
    MonoBehaviour* orphan = Make<MonoBehaviour>("orphan");
    const int32_t orphanID = orphan->GetInstanceID();

    UnloadUnusedAssets(false);
    for (Object* object : std::vector<Object*>{prefab, prefabChild, prefabTransform, childTransform, childScript, scriptTexture, sceneScript})
        EXPECT_EQ(FindRegisteredObject(object->GetInstanceID()), object) << object->GetClassName();
    EXPECT_EQ(FindRegisteredObject(orphanID), nullptr);
    // Only the deleted script is notified; the two surviving ones leave no event. No heap walk
    // shows either, as scripting is off.
    EXPECT_EQ(s_Events, (std::vector<std::string>{"destroy notification " + std::to_string(orphanID)}));

    // With scripting, scripts are scanned by the scripting layer instead of their transfer.
    s_Scripting = true;
    // Drops the orphan's notification so that the next comparison sees this run alone.
    s_Events.clear();
    UnloadUnusedAssets(false);
    // The scene script is a root and is scanned first; the prefab's script comes up only because
    // scanning the scene script marked the child game object.
    EXPECT_EQ(s_Events, (std::vector<std::string>{"heap walk", "heap walk finished", "scan script sceneScript", "scan script prefabChild"}));
    EXPECT_EQ(FindRegisteredObject(scriptTexture->GetInstanceID()), scriptTexture);

    // Nothing refers to the prefab any more: all of it goes.
    s_Scripting = false;
    // Cuts the only link from the scene. The parts of the prefab still refer to each other, and
    // that cycle must not keep them alive.
    sceneScript->m_Target = PPtr<Object>();
    // The texture belongs in this list too: its only referrer is the prefab's script, which goes
    // in the same run.
    const int32_t prefabIDs[] = {prefab->GetInstanceID(), prefabChild->GetInstanceID(), prefabTransform->GetInstanceID(), childTransform->GetInstanceID(),
        childScript->GetInstanceID(), scriptTexture->GetInstanceID()};
    UnloadUnusedAssets(false);
    for (int32_t id : prefabIDs)
        EXPECT_EQ(FindRegisteredObject(id), nullptr) << id;
}

// A mark-roots callback creates an object in the middle of the collection, which changes the
// registry count and must give exactly one error.
TEST_F(UnloadUnusedAssetsTest, LoadingDuringTheCollectionIsReported)
{
    static Texture2D* s_Loaded;
    s_Loaded = nullptr;
    // Runs inside MarkObjects, after the candidate list has been built, so the new texture has no
    // entry and cannot be deleted by this run.
    void (*const load)(GarbageCollectorThreadState&) = [](GarbageCollectorThreadState&) { s_Loaded = ObjectProduce<Texture2D>(); };
    GetEngineCallbacks().unloadUnusedAssetsMarkRoots.Register(load);
    LogCapture log;
    UnloadUnusedAssets(false);
    // Taken off the list before the first check that can end the test early; otherwise a failure
    // would leave it registered for later tests.
    GetEngineCallbacks().unloadUnusedAssetsMarkRoots.Unregister(load);
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.Messages()[0].message, "UnloadUnusedAssets incorrect caused some assets to load. This can easily cause deadlocks or crashes.");
    EXPECT_EQ(log.Messages()[0].mode, kLogModeError);
    EXPECT_EQ(log.Messages()[0].line, 281);
    ASSERT_NE(s_Loaded, nullptr);
    // Handed to TearDown, as the texture was not made through Make and would otherwise stay
    // registered.
    m_Made.push_back(s_Loaded->GetInstanceID());
}
} // namespace
