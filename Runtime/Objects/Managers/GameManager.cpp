/*
 * Keeps the process-wide table that gives each manager class one slot, and fills it from the data
 * files. InitializeGameManagerTypes has to run before either loader: without the expected types
 * LoadGlobalGameManagers fails at its first slot and LoadGameManagerAssets skips every slot. The
 * table holds plain pointers, which a manager clears itself before it is destroyed. Both loaders
 * return an empty string on success and the error text otherwise.
 */
#include "Runtime/Objects/Managers/GameManager.h"

#include <cstdio>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Objects/Core/PersistentManager.h"

namespace
{
GameManagerTable s_Table = {};
bool s_WorldPlaying = false;

// Indexed by slot, so the order must follow the slot constants. The names are used for the type
// look-up as well as in messages, and a misspelt one would leave its slot without an expected
// type.
const char* const kSlotClassNames[kManagerCount] = {"PlayerSettings", "InputManager", "TagManager", "AudioManager", "ScriptMapper",
    "MonoManager", "GraphicsSettings", "TimeManager", "DelayedCallManager", "PhysicsManager", "BuildSettings", "QualitySettings",
    "ResourceManager", "NetworkManager", "MasterServerInterface", "NavMeshProjectSettings", "Physics2DSettings", "ClusterInputManager",
    "RuntimeInitializeOnLoadManager", "CloudWebServicesManager", "OrvixAnalyticsManager", "OrvixConnectSettings", "CrashReportManager",
    "PerformanceReportingManager", "OcclusionCullingSettings", "RenderSettings", "LightmapSettings", "NavMeshSettings"};

bool ValidManagerSlot(int32_t slot) { return slot >= 0 && slot < kManagerCount; }
} // namespace

GameManager::GameManager(MemoryLabel label, ObjectCreationMode mode) : Object(label, mode) {}
GameManager::~GameManager() {}
GlobalGameManager::GlobalGameManager(MemoryLabel label, ObjectCreationMode mode) : GameManager(label, mode) {}
LevelGameManager::LevelGameManager(MemoryLabel label, ObjectCreationMode mode) : GameManager(label, mode) {}

// Clears every slot that holds this object; otherwise GetGameManagerByIndex would go on handing
// out a pointer to freed memory.
void GameManager::ReleaseBeforeDestroy()
{
    for (Object*& slot : s_Table.managers)
        if (slot == this)
            slot = nullptr;
}

GameManagerTable& GetGameManagerTable() { return s_Table; }
Object* GetGameManagerByIndex(int32_t slot) { return ValidManagerSlot(slot) ? s_Table.managers[slot] : nullptr; }
bool GameManagerExists(int32_t slot) { return GetGameManagerByIndex(slot) != nullptr; }

// The class is not checked here, while accessors cast the slot without a test, so the caller must
// pass an object of the slot's class or null. A slot out of range is ignored.
void SetGameManager(int32_t slot, Object* manager)
{
    if (ValidManagerSlot(slot))
        s_Table.managers[slot] = manager;
}

const char* GetGameManagerSlotClassName(int32_t slot) { return ValidManagerSlot(slot) ? kSlotClassNames[slot] : ""; }

void InitializeGameManagerTypes()
{
    for (const Type*& type : s_Table.expectedTypes)
        type = nullptr;
    // Table order, except that the per-scene slots are looked up between slots 17 and 18.
    static const int32_t kOrder[kManagerCount] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 24, 25, 26, 27, 18, 19, 20, 21, 22, 23};
    for (int32_t slot : kOrder)
        s_Table.expectedTypes[slot] = FindTypeByName(kSlotClassNames[slot], false);
}

CoreString LoadGlobalGameManagers(const char* path)
{
    static const int32_t kSlots[] = {kPlayerSettingsSlot, kInputManagerSlot, kBuildSettingsSlot, kGraphicsSettingsSlot, kQualitySettingsSlot,
        kRuntimeInitializeOnLoadManagerSlot};
    for (int32_t slot : kSlots)
    {
        // Managers are stored in slot order with identifiers starting at 1, so slot 10,
        // "BuildSettings", is object 11 of the file.
        int32_t instanceID = PersistentManagerGetInstanceID(path, slot + 1);
        Object* manager = PPtrGetObject(instanceID);
        s_Table.managers[slot] = manager;
        const Type* expected = s_Table.expectedTypes[slot];
        // All of these managers are required: the first one missing or of the wrong class ends the
        // load, and later slots are not visited.
        if (manager == nullptr || expected == nullptr || !manager->IsDerivedFrom(expected))
        {
            char text[512];
            snprintf(text, sizeof(text),
                "Failed to load %s (internal index #%i).\r\nMost likely data file is corrupted, or built with mismatching\r\neditor and platform support versions.",
                kSlotClassNames[slot], slot);
            return CoreString(text);
        }
    }
    return CoreString();
}

namespace
{
// While this is unset no preload list is read, and the assets file is still loaded completely.
PreloadAssetListFunction s_PreloadAssetList = nullptr;
}

void SetPreloadAssetListFunction(PreloadAssetListFunction function) { s_PreloadAssetList = function; }

CoreString LoadGameManagerAssets(const char* managersPath, const char* assetsPath, uint32_t slotMask)
{
    for (int32_t slot = 0; slot < kGlobalManagerCount; ++slot)
    {
        // Bit n of the mask selects slot n, so a mask of 5 loads slots 0 and 2. A slot whose class
        // has no type in this player is skipped and keeps its content.
        if ((slotMask & (1u << slot)) == 0 || s_Table.expectedTypes[slot] == nullptr)
            continue;
        int32_t instanceID = PersistentManagerGetInstanceID(managersPath, slot + 1);
        Object* manager = PPtrGetObject(instanceID);
        // Every accessor casts its slot to the slot's class: an object of another class must not get there.
        if (manager != nullptr && !manager->IsDerivedFrom(s_Table.expectedTypes[slot]))
        {
            ErrorStringFormat("The game manager at internal index #%i of %s is a %s, not a %s; it is not used.", slot, managersPath,
                manager->GetClassName(), kSlotClassNames[slot]);
            manager = nullptr;
        }
        // A manager that is absent or of the wrong class leaves null here and the load goes on,
        // unlike in LoadGlobalGameManagers.
        s_Table.managers[slot] = manager;
    }

    // The preload object is always the first object of the assets file; without it the load stops,
    // though the manager slots are already filled.
    int32_t preloadID = PersistentManagerGetInstanceID(assetsPath, 1);
    Object* preload = PPtrGetObject(preloadID);
    if (preload == nullptr)
        return CoreString("PreloadData is missing. It should always be there.");

    dynamic_array<int32_t> assets(kMemTempJobAlloc);
    if (s_PreloadAssetList)
        s_PreloadAssetList(preload, assets);
    if (!assets.empty())
        PersistentManagerLoadObjects(assets.data(), static_cast<int32_t>(assets.size()));
    // A true result means failure here.
    if (PersistentManagerLoadFileCompletely(assetsPath))
        return CoreString("PlayerInitEngineGraphics: Loading game manager assets failed");
    return CoreString();
}

bool GetWorldPlayingFlag() { return s_WorldPlaying; }
void SetWorldPlayingFlag(bool playing) { s_WorldPlaying = playing; }

ORVIX_IMPLEMENT_CLASS(GameManager, false)
ORVIX_IMPLEMENT_CLASS(GlobalGameManager, false)
ORVIX_IMPLEMENT_CLASS(LevelGameManager, false)
