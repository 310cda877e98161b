#pragma once
// Manager base classes and the process-wide table of 28 manager slots: 0-23 project-wide managers,
// 24-27 per-scene managers, each fetched by slot number.
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Objects/Core/BaseObject.h"

class GameManager : public Object
{
    ORVIX_DECLARE_OBJECT(GameManager, Object)
    ~GameManager() override;

    // Leaves every table slot that holds it.
    void ReleaseBeforeDestroy() override;

    virtual bool ShouldIgnoreInGarbageDependencyTracking() { return true; }
    virtual void GameManagerOnQuit() {}
    virtual void GameManagerUpdate() {}

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { Super::Transfer(transfer); }
};

class GlobalGameManager : public GameManager
{
    ORVIX_DECLARE_OBJECT(GlobalGameManager, GameManager)
    const char* GetName() const override { return GetClassName(); }
};

class LevelGameManager : public GameManager
{
    ORVIX_DECLARE_OBJECT(LevelGameManager, GameManager)
    const char* GetName() const override { return GetClassName(); }
};

enum ManagerSlot : int32_t
{
    kPlayerSettingsSlot = 0,
    kInputManagerSlot = 1,
    kTagManagerSlot = 2,
    kAudioManagerSlot = 3,
    kScriptMapperSlot = 4,
    kMonoManagerSlot = 5,
    kGraphicsSettingsSlot = 6,
    kTimeManagerSlot = 7,
    kDelayedCallManagerSlot = 8,
    kPhysicsManagerSlot = 9,
    kBuildSettingsSlot = 10,
    kQualitySettingsSlot = 11,
    kResourceManagerSlot = 12,
    kNetworkManagerSlot = 13,
    kMasterServerInterfaceSlot = 14,
    kNavMeshProjectSettingsSlot = 15,
    kPhysics2DSettingsSlot = 16,
    kClusterInputManagerSlot = 17,
    kRuntimeInitializeOnLoadManagerSlot = 18,
    kCloudWebServicesManagerSlot = 19,
    kOrvixAnalyticsManagerSlot = 20,
    kOrvixConnectSettingsSlot = 21,
    kCrashReportManagerSlot = 22,
    kPerformanceReportingManagerSlot = 23,
    kOcclusionCullingSettingsSlot = 24,
    kRenderSettingsSlot = 25,
    kLightmapSettingsSlot = 26,
    kNavMeshSettingsSlot = 27,
    kManagerCount = 28,
    kGlobalManagerCount = 24,
};

struct GameManagerTable
{
    Object* managers[kManagerCount];
    const Type* expectedTypes[kManagerCount];
};

GameManagerTable& GetGameManagerTable();
Object* GetGameManagerByIndex(int32_t slot);
inline Object* GameManagerTableGet(int32_t slot) { return GetGameManagerByIndex(slot); }
bool GameManagerExists(int32_t slot);
void SetGameManager(int32_t slot, Object* manager);
const char* GetGameManagerSlotClassName(int32_t slot);
// Looks the slots' classes up by name (exact case); classes not in the program leave their slot's
// expected type null.
void InitializeGameManagerTypes();
// Loads the managers needed before graphics (slots 0, 1, 10, 6, 11, 18) from the global-managers file,
// where slot i is the object with local identifier i + 1. Returns an error text, empty on success.
CoreString LoadGlobalGameManagers(const char* path);
// Loads every other project-wide manager whose bit is set in the mask (slot i is local identifier i + 1
// of the managers file), then the assets the preload list (local identifier 1 of the assets file) names,
// then the rest of the assets file. Returns an error text, empty on success.
CoreString LoadGameManagerAssets(const char* managersPath, const char* assetsPath, uint32_t slotMask);
// The preload list's asset IDs; installed by the class that implements it.
typedef void (*PreloadAssetListFunction)(Object* preloadData, dynamic_array<int32_t>& out);
void SetPreloadAssetListFunction(PreloadAssetListFunction function);

bool GetWorldPlayingFlag();
void SetWorldPlayingFlag(bool playing);
