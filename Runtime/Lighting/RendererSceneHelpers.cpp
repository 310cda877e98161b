/*
 * Ties a renderer scene's nodes to baked occlusion data and drops that tie when a level's objects
 * are reset or the runtime shuts down. The engine's binding is made at start-up or on first use,
 * and its change handler goes through BindOcclusionData, which calls ResetOcclusionBinding before
 * anything else. Indices kept outside the scene's nodes are reached through one circular list
 * whose head is a static here. Tear-down empties the scene, resets the binding, takes the handler
 * off its list and then frees the containers.
 */
#include "Runtime/Lighting/RendererSceneHelpers.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Cameras/IntermediateRenderers.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/Managers/GameManager.h"

// With a capacity of 8 and n = 9, the exact form reserves 9 and the other one 16; with n = 20 both
// reserve 20. Entries already present keep their values, so a caller that wants a table of zeros
// clears the array first.
void ResizeIndexArray(dynamic_array<int32_t>& array, size_t n, bool exact)
{
    if (n > array.capacity())
        array.reserve(exact ? n : std::max(array.capacity() * 2, n));
    // New entries name no renderer; the binding makes empty nodes for them.
    array.resize(n, 0);
}

// Compares the whole identifier, entry by entry: if two entries share it the first one wins, and
// null means the data has no block for that scene.
const OcclusionSceneEntry* FindOcclusionSceneEntry(const OcclusionSceneEntry* entries, size_t count, const uint32_t sceneGUID[4])
{
    for (size_t i = 0; i < count; ++i)
        if (memcmp(entries[i].sceneGUID, sceneGUID, sizeof(entries[i].sceneGUID)) == 0)
            return &entries[i];
    return nullptr;
}

int32_t CountOcclusionStaticRenderers(const OcclusionSceneEntry* entries, size_t count)
{
    // Counts come from stored data: summed in 64 bits, negative blocks count as empty.
    int64_t total = 0;
    for (size_t i = 0; i < count; ++i)
        total += std::max(entries[i].staticRendererCount, 0);
    // The cap keeps the cast from wrapping to a negative number, which would turn into a huge size
    // when the table is allocated.
    return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

Object* ResolveInstanceIdFast(int32_t instanceID)
{
    if (instanceID == 0)
        return nullptr;
    // Live objects are looked up first, so one already registered never goes through the loading
    // path.
    if (Object* live = FindRegisteredObject(instanceID))
        return live;
    return FindOrLoadObjectByInstanceID(instanceID);
}

namespace
{
OcclusionIndexHolder s_OcclusionIndexHolders;
} // namespace

// The static head starts with null links and is closed into a ring here on first use, so code that
// walks or extends the list must get the head from this function.
OcclusionIndexHolder& GetOcclusionIndexHolders()
{
    OcclusionIndexHolder& head = s_OcclusionIndexHolders;
    if (!head.next)
        head.previous = head.next = &head;
    return head;
}

// Adds at the tail. The holder must not be linked already and must keep its address until it is
// unlinked, since its neighbours point straight at it.
void LinkOcclusionIndexHolder(OcclusionIndexHolder& holder)
{
    OcclusionIndexHolder& head = GetOcclusionIndexHolders();
    holder.previous = head.previous;
    holder.next = &head;
    // The old tail is reached through head.previous, so this line must run before that pointer
    // moves on.
    head.previous->next = &holder;
    head.previous = &holder;
}

void UnlinkOcclusionIndexHolder(OcclusionIndexHolder& holder)
{
    // A null next marks a holder that is not linked. The links are cleared below for the sake of
    // this test, so a second call does nothing.
    if (!holder.next)
        return;
    holder.previous->next = holder.next;
    holder.next->previous = holder.previous;
    holder.previous = holder.next = nullptr;
}

// Expects a fresh or destroyed binding, because results is set to null without being freed. The
// scene is registered beside the handler, and DestroyRendererScene needs the same pair to
// unregister it.
void ConstructRendererScene(RendererSceneOcclusion& binding, RendererScene& scene, EngineCallbackList& changeList, void (*changeHandler)(void* scene))
{
    binding.scene = &scene;
    binding.boundData = nullptr;
    binding.results = nullptr;
    binding.nodeOcclusionIndices.clear();
    binding.staticRendererIDs.clear();
    binding.dirty = false;
    binding.version = 0;
    binding.changeList = &changeList;
    binding.changeHandler = changeHandler;
    if (changeHandler)
        changeList.Register(changeHandler, &scene);
}

void EmptyRendererScene(RendererScene& scene)
{
    // The renderers made for the frame are culled with the engine's scene and go with it; its own nodes
    // belong to renderer components, which leave it themselves.
    if (&scene == &GetRendererScene())
        ClearSceneIntermediateRenderers();
}

// The scene pointer is cleared last because emptying, resetting and unregistering all read it.
void DestroyRendererScene(RendererSceneOcclusion& binding)
{
    if (binding.scene)
        EmptyRendererScene(*binding.scene);
    ResetOcclusionBinding(binding);
    if (binding.changeList && binding.changeHandler)
        binding.changeList->Unregister(binding.changeHandler, binding.scene);
    binding.changeList = nullptr;
    binding.changeHandler = nullptr;
    // The swap hands the storage to an empty temporary, which frees it on destruction; clearing
    // alone could keep the capacity.
    dynamic_array<int32_t>(kMemDynamicArray).swap(binding.nodeOcclusionIndices);
    dynamic_array<int32_t>(kMemDynamicArray).swap(binding.staticRendererIDs);
    binding.scene = nullptr;
}

void ResetOcclusionBinding(RendererSceneOcclusion& binding)
{
    // The baked data is not owned here and is only forgotten, while results belongs to the binding
    // and is freed.
    binding.boundData = nullptr;
    if (binding.results)
    {
        ORVIX_FREE(kMemCulling, binding.results);
        binding.results = nullptr;
    }
    for (int32_t& index : binding.nodeOcclusionIndices)
        index = -1;
    // The list is global, so each linked holder loses its index, whichever binding is being reset.
    OcclusionIndexHolder& head = GetOcclusionIndexHolders();
    for (OcclusionIndexHolder* h = head.next; h != &head; h = h->next)
        if (h->occlusionIndex)
            *h->occlusionIndex = -1;
    // Bindings change while scenes load, never during a cull.
    if (!binding.scene || binding.scene->IsCulling())
        return;
    // A removal moves the last node into the slot, so the same position is looked at again.
    RendererScene& scene = *binding.scene;
    // The indices are all -1 by now, so nodes can change places without their indices having to
    // follow. The count is read again each round because removals lower it.
    for (int32_t i = 0; i < scene.GetNodeCount();)
    {
        if (scene.GetNode(i).renderer)
            ++i;
        else
            scene.Remove(i);
    }
    binding.nodeOcclusionIndices.resize(static_cast<size_t>(scene.GetNodeCount()), -1);
}

bool OcclusionSettingsPresent() { return GameManagerExists(kOcclusionCullingSettingsSlot); }
Object* GetOcclusionSettings() { return GetGameManagerByIndex(kOcclusionCullingSettingsSlot); }

bool BindOcclusionData(RendererSceneOcclusion& binding, const OcclusionDataView* data, const OcclusionSceneRenderers* scenes, size_t sceneCount)
{
    ResetOcclusionBinding(binding);
    binding.staticRendererIDs.clear();
    if (data == nullptr || data->data == nullptr)
        return false;
    binding.boundData = data->data;
    ResizeIndexArray(binding.staticRendererIDs, static_cast<size_t>(CountOcclusionStaticRenderers(data->entries, data->entryCount)), true);
    const int64_t size = static_cast<int64_t>(binding.staticRendererIDs.size());
    for (size_t s = 0; s < sceneCount; ++s)
    {
        const OcclusionSceneRenderers& scene = scenes[s];
        // Identifiers from a scene of other data would land in blocks laid out for this one.
        if (scene.occlusionData != data->data)
            continue;
        const OcclusionSceneEntry* entry = FindOcclusionSceneEntry(data->entries, data->entryCount, scene.sceneGUID);
        if (entry == nullptr)
            continue;
        // The shorter of the two is copied: a block of 6 with a scene list of 4 fills four entries
        // and leaves two at 0.
        const int64_t count = std::min<int64_t>(entry->staticRendererCount, static_cast<int64_t>(scene.count));
        // The sum is taken in 64 bits, so a large stored firstIndex cannot wrap past the test. In
        // a table of 10, a block at 8 with 3 identifiers would end at 11 and is skipped.
        if (entry->firstIndex < 0 || count < 0 || entry->firstIndex + count > size)
        {
            ErrorStringFormat("The occlusion data's block of %d static renderers at %d does not fit its %lld renderers; the scene's renderers stay unbound.",
                entry->staticRendererCount, entry->firstIndex, static_cast<long long>(size));
            continue;
        }
        std::copy(scene.staticRendererIDs, scene.staticRendererIDs + count, binding.staticRendererIDs.begin() + entry->firstIndex);
    }
    // True means the data is bound, even if no scene filled a block.
    return true;
}

namespace
{
RendererSceneOcclusion* s_EngineSceneOcclusion = nullptr;

void CreateEngineRendererScene(void*)
{
    GetOcclusionIndexHolders();
    GetEngineRendererSceneOcclusion();
}

void DestroyEngineRendererScene(void*)
{
    if (s_EngineSceneOcclusion)
    {
        GetEngineCallbacks().afterObjectCleanup.Unregister(&EmptyEngineRendererScene);
        DestroyRendererScene(*s_EngineSceneOcclusion);
        OrvixDelete(s_EngineSceneOcclusion, kMemRenderer);
        s_EngineSceneOcclusion = nullptr;
    }
    // Must follow DestroyRendererScene, whose reset asks for the list and would close the ring
    // again.
    s_OcclusionIndexHolders.previous = s_OcclusionIndexHolders.next = nullptr;
}

// After the scene's own start-up (order 0), and so torn down before it.
RuntimeInitializeAndCleanupRegistrar s_EngineRendererSceneRegistrar(&CreateEngineRendererScene, &DestroyEngineRendererScene, 1);
} // namespace

void RebindRendererSceneOcclusion(void* scene)
{
    // Calls for a scene other than the engine's, or before its binding exists, are ignored.
    if (!s_EngineSceneOcclusion || s_EngineSceneOcclusion->scene != scene)
        return;
    // No stored class here carries baked occlusion data: the settings never resolve any, so a change only
    // drops the old binding.
    BindOcclusionData(*s_EngineSceneOcclusion, nullptr, nullptr, 0);
}

void EmptyEngineRendererScene() { EmptyRendererScene(GetRendererScene()); }

RendererSceneOcclusion& GetEngineRendererSceneOcclusion()
{
    if (!s_EngineSceneOcclusion)
    {
        s_EngineSceneOcclusion = OrvixNew<RendererSceneOcclusion>(kMemRenderer);
        ConstructRendererScene(*s_EngineSceneOcclusion, GetRendererScene(), GetEngineCallbacks().resetLevelState, &RebindRendererSceneOcclusion);
        GetEngineCallbacks().afterObjectCleanup.Register(&EmptyEngineRendererScene);
    }
    return *s_EngineSceneOcclusion;
}
