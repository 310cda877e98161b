#pragma once
// Helpers the renderer scene uses to bind its nodes to baked occlusion data: the data's per-scene entries,
// the table of static renderer identifiers it fills, and the fast instance lookup.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"

class Object;
class RendererScene;

// One scene's block of the occlusion data's static renderers.
struct OcclusionSceneEntry
{
    int32_t firstIndex;
    int32_t staticRendererCount;
    uint32_t sceneGUID[4];
};

// Grows the array to n entries (exactly n when exact, else at least twice its capacity); new entries are
// 0, the "no renderer" identifier.
void ResizeIndexArray(dynamic_array<int32_t>& array, size_t n, bool exact);
const OcclusionSceneEntry* FindOcclusionSceneEntry(const OcclusionSceneEntry* entries, size_t count, const uint32_t sceneGUID[4]);
// The entries' static renderers together; negative counts add nothing and the sum stops at INT32_MAX.
int32_t CountOcclusionStaticRenderers(const OcclusionSceneEntry* entries, size_t count);
// The live object of the identifier, else the loaded one; null for 0.
Object* ResolveInstanceIdFast(int32_t instanceID);

// Something outside the scene's nodes that keeps an occlusion index; holders sit in one global list whose
// head links to itself while empty.
struct OcclusionIndexHolder
{
    OcclusionIndexHolder* previous = nullptr;
    OcclusionIndexHolder* next = nullptr;
    int32_t* occlusionIndex = nullptr;
};
OcclusionIndexHolder& GetOcclusionIndexHolders();
void LinkOcclusionIndexHolder(OcclusionIndexHolder& holder);
void UnlinkOcclusionIndexHolder(OcclusionIndexHolder& holder);

// What ties a renderer scene to baked occlusion data: the bound data, the per-node culling results and each
// node's occlusion index (-1 = not bound), kept beside the scene's own node arrays.
struct RendererSceneOcclusion
{
    RendererScene* scene = nullptr;
    const void* boundData = nullptr;
    uint8_t* results = nullptr; // culling label
    dynamic_array<int32_t> nodeOcclusionIndices{kMemDynamicArray};
    dynamic_array<int32_t> staticRendererIDs{kMemDynamicArray};
    bool dirty = false;
    uint64_t version = 0;
    EngineCallbackList* changeList = nullptr;
    void (*changeHandler)(void* scene) = nullptr;
};

// Starts the scene's binding empty and registers its change handler in the list.
void ConstructRendererScene(RendererSceneOcclusion& binding, RendererScene& scene, EngineCallbackList& changeList, void (*changeHandler)(void* scene));
// Empties the scene, drops the binding, unregisters the handler and frees the containers.
void DestroyRendererScene(RendererSceneOcclusion& binding);
// Deletes the scene-wide intermediate renderers when the scene is the engine's.
void EmptyRendererScene(RendererScene& scene);
// Nothing stays bound: every index is -1 and the nodes whose renderer is gone are removed.
void ResetOcclusionBinding(RendererSceneOcclusion& binding);
// The occlusion-culling settings of the game-manager table.
bool OcclusionSettingsPresent();
Object* GetOcclusionSettings();

// What binding reads of baked occlusion data: its per-scene blocks of static renderers.
struct OcclusionDataView
{
    const void* data = nullptr;
    const OcclusionSceneEntry* entries = nullptr;
    size_t entryCount = 0;
};
// What binding reads of one loaded scene's occlusion settings.
struct OcclusionSceneRenderers
{
    const void* occlusionData = nullptr;
    uint32_t sceneGUID[4] = {};
    const int32_t* staticRendererIDs = nullptr;
    size_t count = 0;
};
// Drops the old binding, then, with data (null: the settings or their data are missing), records it as
// bound and fills staticRendererIDs with one renderer identifier per static renderer of the data, each
// loaded scene of that data at its block. Blocks that do not fit the table are skipped with an error;
// entries no scene fills stay 0. False when nothing was bound.
bool BindOcclusionData(RendererSceneOcclusion& binding, const OcclusionDataView* data, const OcclusionSceneRenderers* scenes, size_t sceneCount);

// The engine's renderer scene binding, made at start-up (or on first use) and gone at the runtime clean-up.
// Its change handler runs when a level's objects are reset, since occlusion data comes with the scenes;
// the scene is emptied once the objects are destroyed at shut-down.
RendererSceneOcclusion& GetEngineRendererSceneOcclusion();
void RebindRendererSceneOcclusion(void* scene);
void EmptyEngineRendererScene();
