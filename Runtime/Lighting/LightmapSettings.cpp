/*
 * Keeps the lightmap list, the realtime GI mapping and the renderers' indices in step as scenes
 * load, unload and become active, and hands the texture ids to the render loops. InitializeClass
 * installs the load and binding functions, while a static registrar adds the unload and
 * active-scene callbacks. An additive load shifts the new renderers' indices, then appends its
 * lightmaps; an unload cuts that block out and moves later indices down. Texture ids live in a
 * counted snapshot, which is copied before a change if someone else holds it.
 */
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Lighting/SceneGIMappingLookups.h"
#include "Runtime/Lighting/LightProbes.h"
#include "Runtime/Lighting/RealtimeGI.h"

#include "Runtime/Foundation/Modules/ModuleInterfaces.h"

#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Objects/GameObjects/AwakeQueue.h"
#include "Runtime/Loading/LoadSceneOperation.h"
#include "Runtime/Loading/SceneLoading.h"
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/TextureDecodeValues.h"

namespace
{
const char* const kLightmapsModeNames[2] = {"Non-Directional", "Directional"};
// The loaded objects' queues the merge reads: managers and renderers.
const int32_t kLoadedManagersQueue = 0;
const int32_t kLoadedRenderersQueue = 14;

// The new record has a count of 1, which belongs to the caller. Its label must be the one it was
// allocated with, because Release frees it by that label.
SharedLightmapData* NewShared()
{
    void* memory = AllocateWithLabel(sizeof(SharedLightmapData), 16, kMemDefault, kAllocateOptionNone, __FILE__, __LINE__);
    return new (memory) SharedLightmapData(kMemDefault);
}

uint32_t BlackTextureID() { return static_cast<uint32_t>(GetBlackTextureID()); }

// Moves an index past what the active scene already holds: with 3 lightmaps present, 0 becomes 3.
// The two markers pass through unchanged.
uint16_t Shifted(uint16_t index, int32_t delta) { return index >= kLightmapIndexMarkerFirst ? index : static_cast<uint16_t>(index + delta); }

// Indices at or above start (compared unsigned, so a start of -1 moves nothing) and below the markers.
uint16_t ShiftedFrom(uint16_t index, const IndexShift& shift)
{
    if (index >= kLightmapIndexMarkerFirst || static_cast<uint32_t>(index) < static_cast<uint32_t>(shift.start))
        return index;
    // With start 5 and delta -2, index 4 has already returned unchanged and index 6 becomes 4.
    return static_cast<uint16_t>(index + shift.delta);
}

LightmapSettings* FindLoadedLightmapSettings(const AwakeQueue& loaded)
{
    for (const AwakeQueue::Entry& entry : loaded.Queue(kLoadedManagersQueue))
    {
        // Only what the load left alive: a manager destroyed since is not loaded back for this.
        if (LightmapSettings* settings = dynamic_object_cast<LightmapSettings>(FindRegisteredObject(entry.instanceID)))
            return settings;
    }
    return nullptr;
}

void MergeLoadedLightmapSettings(LightmapSettings& active, int32_t sceneHandle, const AwakeQueue& loaded)
{
    LightmapSettings* source = FindLoadedLightmapSettings(loaded);
    // When the loaded settings are the active ones, merging would append the list to itself.
    if (source == nullptr || source == &active)
        return;
    EnlightenSceneMapping& loadedMapping = source->GetSceneGIMapping();
    if (!source->GetLightmaps().empty() || !loadedMapping.m_Systems.empty())
    {
        // A mismatch only warns: the active mode stays and the loaded lightmaps are used under it.
        if (source->GetLightmapsMode() != active.GetLightmapsMode())
        {
            const char* current = GetLightmapsModeName(active.GetLightmapsMode());
            WarningStringFormat("The loaded level has a different lightmaps mode than the current one. Current: %s. Loaded: %s. Will use: %s.", current,
                GetLightmapsModeName(source->GetLightmapsMode()), current);
        }
        // The sizes before the append are the shifts: the loaded scene's first lightmap will land
        // at this position. Baked and realtime indices count into separate lists, so each has its
        // own.
        const int32_t lightmaps = static_cast<int32_t>(active.GetLightmaps().size());
        const int32_t atlases = static_cast<int32_t>(active.GetSceneGIMapping().m_SystemAtlases.size());
        const int32_t added = static_cast<int32_t>(source->GetLightmaps().size());
        // Shifted before the append: a refused block leaves its renderers past the end of the list,
        // where the render loops bind the defaults, not another scene's lightmaps.
        if (lightmaps != 0 || atlases != 0)
            for (const AwakeQueue::Entry& entry : loaded.Queue(kLoadedRenderersQueue))
                if (Renderer* renderer = dynamic_object_cast<Renderer>(FindRegisteredObject(entry.instanceID)))
                {
                    renderer->m_LightmapIndex = Shifted(renderer->m_LightmapIndex, lightmaps);
                    renderer->m_DynamicLightmapIndex = Shifted(renderer->m_DynamicLightmapIndex, atlases);
                }
        active.AppendLightmaps(sceneHandle, source->GetLightmaps().data(), added);
        if (!loadedMapping.m_Systems.empty())
        {
            // A mapping with systems but no ranges is first tied to this scene's handle, the key
            // by which an unload looks up its part.
            if (loadedMapping.m_SystemRanges.empty())
                loadedMapping.SetSingleSceneMapping(sceneHandle);
            active.GetSceneGIMapping().AppendSceneMapping(sceneHandle, loadedMapping);
        }
    }
    // The probe set of a scene that has probes replaces the active one.
    if (source->HasLightProbePositions())
        active.SetLightProbesInstanceID(source->GetLightProbesInstanceID());
}

void RegisterSceneCallbacks(void*)
{
    SceneManagerCallbacks& callbacks = GetSceneManagerCallbacks();
    callbacks.sceneUnloaded.Register(&LightmapSettingsOnSceneUnloaded);
    callbacks.activeSceneChanged.Register(&LightmapSettingsOnActiveSceneChanged);
}

void UnregisterSceneCallbacks(void*)
{
    SceneManagerCallbacks& callbacks = GetSceneManagerCallbacks();
    callbacks.sceneUnloaded.Unregister(&LightmapSettingsOnSceneUnloaded);
    callbacks.activeSceneChanged.Unregister(&LightmapSettingsOnActiveSceneChanged);
}

// Scene loads don't come through these callbacks but through the function that InitializeClass
// sets.
RuntimeInitializeAndCleanupRegistrar s_SceneCallbacks(&RegisterSceneCallbacks, &UnregisterSceneCallbacks);

// The frozen lightmaps as the render loops bind them. A lightmap without a mask stores the black
// texture; the binding wants none there, so that such objects read the white default (unshadowed).
bool FillLightmapBinding(LightmapBindingTables& out)
{
    LightmapSettings* settings = GetLightmapSettings();
    if (!settings)
        return false;
    // Takes a reference that the Release near the end gives back, so a return added in between
    // would have to release it too.
    SharedLightmapData* shared = settings->AcquireSharedLightmapData();
    const dynamic_array<LightmapData>& lightmaps = settings->GetLightmaps();
    out.baked.resize_uninitialized(shared->baked.size());
    for (size_t i = 0; i < shared->baked.size(); ++i)
    {
        const uint32_t* ids = shared->baked[i].ids;
        // The snapshot holds black for a missing mask, so only the lightmap's own reference can
        // tell whether one was assigned. The bounds test covers a snapshot longer than the list.
        const bool mask = i < lightmaps.size() && lightmaps[i].m_ShadowMask.GetInstanceID() != 0;
        out.baked[i] = LightmapTextureTriple{{ids[0], ids[1], mask ? ids[2] : 0u}};
    }
    out.realtime.resize_uninitialized(shared->realtime.size());
    for (size_t i = 0; i < shared->realtime.size(); ++i)
        out.realtime[i] = LightmapTextureTriple{{shared->realtime[i].ids[0], shared->realtime[i].ids[1], shared->realtime[i].ids[2]}};
    LightmapBindingData& data = out.data;
    data.lightmapsMode = shared->lightmapsMode;
    data.directionalMode = shared->lightmapsMode == kLightmapsModeDirectional ? 1 : 0;
    data.realtimeDirectional = data.directionalMode == 1;
    // These pointers lead into out's own arrays, so they are taken after both resizes and hold
    // only until those arrays change.
    data.baked = out.baked.data();
    data.bakedCount = static_cast<int32_t>(out.baked.size());
    data.realtime = out.realtime.data();
    data.realtimeCount = static_cast<int32_t>(out.realtime.size());
    out.hasDecodeValues = true;
    out.bakedDecode = settings->GetLightmapDecodeValues();
    out.realtimeDecode = GetRealtimeLightmapDecodeValues(GetRealtimeGIIrradianceFormat());
    const uint32_t black = BlackTextureID();
    const Texture2D* white = GetWhiteTexture();
    data.defaults = LightmapTextureTriple{{black, black, white ? static_cast<uint32_t>(white->GetTextureID()) : 0u}};
    // The ids have been copied into out by now, so the binding doesn't depend on the snapshot
    // staying alive.
    shared->Release();
    return true;
}
} // namespace

const char* GetLightmapsModeName(int32_t mode) { return mode == 0 || mode == 1 ? kLightmapsModeNames[mode] : "Unknown"; }

void SharedLightmapData::Release() const
{
    // fetch_sub returns the count before the drop, so 1 marks the last holder. The acquire-release
    // order makes the other holders' earlier work visible to the thread that destroys the record.
    if (refCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    // Copied out first, because the label lives inside the record that the destructor ends.
    const MemoryLabel label = memoryLabel;
    SharedLightmapData* self = const_cast<SharedLightmapData*>(this);
    self->~SharedLightmapData();
    FreeWithLabel(self, label);
}

LightmapSettings::LightmapSettings(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) { m_Shared = NewShared(); }

LightmapSettings::~LightmapSettings()
{
    if (m_Shared)
        m_Shared->Release();
}

// Creates a record on demand, so callers get a valid one, but doesn't detach it: whoever writes
// through this calls MakeSharedLightmapDataUnique first.
SharedLightmapData& LightmapSettings::Shared()
{
    if (!m_Shared)
        m_Shared = NewShared();
    return *m_Shared;
}

void LightmapSettings::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Transfer reads the texture references but not their ids, so the ids are built once loading
    // has got this far.
    RebuildLightmapTextureIDs();
}

void LightmapSettings::CheckConsistency() { Super::CheckConsistency(); }

void LightmapSettings::Reset()
{
    Super::Reset();
    m_UseShadowmask = true;
    GISettingsSetDefaults(*this, m_GISettings);
}

LightProbes* LightmapSettings::GetLightProbes() const
{
    return m_LightProbes.Get();
}

// A probe set without positions counts as none, so an additive load with an empty set keeps the
// active scene's probes.
bool LightmapSettings::HasLightProbePositions() const
{
    const LightProbes* probes = GetLightProbes();
    return probes && !probes->GetData().m_Positions.empty();
}

bool LightmapSettings::HasLightProbeTetrahedra() const
{
    const LightProbes* probes = GetLightProbes();
    return probes && !probes->GetData().m_Tetrahedralization.m_Tetrahedra.empty();
}

// Without a record this answers with the mode a new record would have, so asking doesn't allocate
// one.
int32_t LightmapSettings::GetLightmapsMode() const { return m_Shared ? m_Shared->lightmapsMode : kLightmapsModeDirectional; }

void LightmapSettings::SetLightmapsMode(int32_t mode)
{
    MakeSharedLightmapDataUnique();
    Shared().lightmapsMode = mode;
}

// While the caller holds this reference the count is above 1, so the next change goes to a copy
// and the caller's record stays as it was.
SharedLightmapData* LightmapSettings::AcquireSharedLightmapData()
{
    SharedLightmapData& shared = Shared();
    shared.AddRef();
    return &shared;
}

// Copy on write: a count of 1 means these settings are the sole holder and can edit in place.
// Otherwise they move to a copy and leave the old record to its other holders.
void LightmapSettings::MakeSharedLightmapDataUnique()
{
    if (!m_Shared || m_Shared->GetRefCount() == 1)
        return;
    SharedLightmapData* copy = NewShared();
    copy->lightmapsMode = m_Shared->lightmapsMode;
    copy->hasShadowMask = m_Shared->hasShadowMask;
    copy->baked = m_Shared->baked;
    copy->realtime = m_Shared->realtime;
    // Released only after the copy, since the other holders may have let go meanwhile and this
    // could then free the record.
    m_Shared->Release();
    m_Shared = copy;
}

void LightmapSettings::RebuildLightmapTextureIDs()
{
    MakeSharedLightmapDataUnique();
    SharedLightmapData& shared = Shared();
    // The old ids are dropped and each slot is written in the loop below, so the uninitialized
    // resize exposes no garbage.
    shared.baked.clear();
    shared.baked.resize_uninitialized(m_Lightmaps.size());
    bool shadowMask = false;
    for (size_t i = 0; i < m_Lightmaps.size(); ++i)
    {
        const LightmapData& d = m_Lightmaps[i];
        Texture2D* mask = d.m_ShadowMask.Get();
        shared.baked[i] = LightmapTextureIDs{{GetTextureIDOrBlack(d.m_Lightmap.Get()), GetTextureIDOrBlack(d.m_DirLightmap.Get()), GetTextureIDOrBlack(mask)}};
        // One mask that resolves to a texture is enough to set the flag for the whole set.
        shadowMask = shadowMask || mask != nullptr;
    }
    shared.hasShadowMask = shadowMask;
}

// Replaces the whole realtime list. A count of 0 just empties it, and the pointer may then be
// null.
void LightmapSettings::SetRealtimeLightmapTextureIDs(const LightmapTextureIDs* triples, int32_t count)
{
    MakeSharedLightmapDataUnique();
    SharedLightmapData& shared = Shared();
    shared.realtime.clear();
    for (int32_t i = 0; i < count; ++i)
        shared.realtime.push_back(triples[i]);
}

bool LightmapSettings::AppendLightmaps(int32_t sceneHandle, const LightmapData* lightmaps, int32_t count)
{
    // An empty block also returns false, but without an error and without recording a range for
    // the scene.
    if (count < 1)
        return false;
    // Checked before anything moves: a refused block changes nothing.
    if (static_cast<int64_t>(count) + static_cast<int64_t>(m_Lightmaps.size()) > kMaxLightmaps)
    {
        ErrorStringFormat("Can't append %i lightmaps, since that would exceed the %i lightmaps limit. ", count, kMaxLightmaps);
        return false;
    }
    const int32_t first = static_cast<int32_t>(m_Lightmaps.size());
    // The block must not lie in m_Lightmaps itself, because push_back may move that storage while
    // it is being read.
    for (int32_t i = 0; i < count; ++i)
        m_Lightmaps.push_back(lightmaps[i]);
    m_LightmapRanges.push_back(SceneRange{sceneHandle, first, count});
    RebuildLightmapTextureIDs();
    return true;
}

// Cuts out the scene's block and returns the shift its successors' renderers need. With ranges A
// at 0 (2 lightmaps), B at 2 (3) and C at 5 (1), removing B moves C to 2 and returns start 5,
// delta -3. An unknown scene gets the default shift.
IndexShift LightmapSettings::RemoveSceneLightmaps(int32_t sceneHandle)
{
    IndexShift shift;
    size_t k = 0;
    while (k < m_LightmapRanges.size() && m_LightmapRanges[k].sceneHandle != sceneHandle)
        ++k;
    if (k == m_LightmapRanges.size())
        return shift;
    const SceneRange range = m_LightmapRanges[k];
    const size_t first = static_cast<size_t>(range.firstIndex);
    // Clipped to the list, so a range that reaches past its end erases only what exists.
    const size_t end = std::min(m_Lightmaps.size(), first + static_cast<size_t>(range.count));
    if (first < end)
        m_Lightmaps.erase(m_Lightmaps.begin() + first, m_Lightmaps.begin() + end);
    m_LightmapRanges.erase(m_LightmapRanges.begin() + k);
    // After the erase, k names the range that followed the removed one. This relies on ranges
    // lying in index order, as AppendLightmaps adds them.
    const bool later = k < m_LightmapRanges.size();
    for (size_t r = k; r < m_LightmapRanges.size(); ++r)
        m_LightmapRanges[r].firstIndex -= range.count;
    RebuildLightmapTextureIDs();
    // If the last block was cut, no index moved and the default shift stands.
    if (later)
    {
        shift.start = range.firstIndex + range.count;
        shift.delta = -range.count;
    }
    return shift;
}

// After a replacing load the whole list belongs to one scene, so a single range from 0 covers it
// and a later unload of that scene can find it.
void LightmapSettings::ResetSceneRanges(int32_t sceneHandle)
{
    m_EnlightenSceneMapping.SetSingleSceneMapping(sceneHandle);
    if (!m_Lightmaps.empty())
    {
        m_LightmapRanges.clear();
        m_LightmapRanges.push_back(SceneRange{sceneHandle, 0, static_cast<int32_t>(m_Lightmaps.size())});
    }
}

// Takes over the probes, lightmaps, ranges and mapping. The lightmaps mode, GI settings and
// shadowmask flag stay this scene's own.
void LightmapSettings::CopyLightingFrom(const LightmapSettings& previous)
{
    if (&previous == this)
        return;
    m_LightProbes = previous.m_LightProbes;
    m_Lightmaps = previous.m_Lightmaps;
    m_LightmapRanges = previous.m_LightmapRanges;
    m_EnlightenSceneMapping.CopyFrom(previous.m_EnlightenSceneMapping);
    RebuildLightmapTextureIDs();
    // The realtime ids can't be rebuilt from m_Lightmaps like the baked ones, so they are copied
    // from the other snapshot.
    const dynamic_array<LightmapTextureIDs>* realtime = previous.m_Shared ? &previous.m_Shared->realtime : nullptr;
    SetRealtimeLightmapTextureIDs(realtime ? realtime->data() : nullptr, realtime ? static_cast<int32_t>(realtime->size()) : 0);
}

Vector4f LightmapSettings::GetLightmapDecodeValues() const
{
    // The first lightmap speaks for all of them. An empty list or an unresolved first texture
    // falls through to the values for format 0.
    if (!m_Lightmaps.empty())
        if (Texture2D* lightmap = m_Lightmaps[0].m_Lightmap.Get())
            return GetTextureHDRDecodeValues(lightmap->GetLightmapFormat(), GetActiveColorSpace() == 1 && lightmap->GetStoredColorSpace() != 0);
    return GetTextureHDRDecodeValues(0, false);
}

// Runs at the end of Transfer, so what is read under older names here overrides the current ones.
// Each step tests the version for itself, so old data passes through several in order.
void LightmapSettings::UpgradeFromOlderVersions(ConvertingReader& transfer)
{
    SharedLightmapData& shared = Shared();
    if (transfer.IsVersionSmallerOrEqual(3))
        shared.lightmapsMode = kLightmapsModeDirectional;
    if (transfer.IsVersionSmallerOrEqual(1))
        m_GISettings.m_EnableBakedLightmaps = true;
    if (transfer.IsVersionSmallerOrEqual(8) && shared.lightmapsMode > 1)
        shared.lightmapsMode = kLightmapsModeDirectional;
    if (transfer.IsVersionSmallerOrEqual(9))
    {
        // Data this old without the property ends up with the shadowmask off, because the
        // assignment needs both a successful read and a value above 0.
        int32_t shadowMaskMode = 0;
        transfer.Transfer(shadowMaskMode, "m_ShadowMaskMode");
        m_UseShadowmask = transfer.DidReadLastProperty() && shadowMaskMode > 0;
    }
    if (transfer.IsVersionSmallerOrEqual(10))
    {
        // This name differs from the current "m_UseShadowmask" only in a capital M. Where it is
        // present it overrides the step above; otherwise the earlier result stays.
        bool useShadowMask = m_UseShadowmask;
        transfer.Transfer(useShadowMask, "m_UseShadowMask");
        if (transfer.DidReadLastProperty())
            m_UseShadowmask = useShadowMask;
    }
}

void LightmapSettings::InitializeClass()
{
    SetSceneLightmapsLoadedFunction(&LightmapSettingsOnSceneLoaded);
    SetLightmapBindingFunction(&FillLightmapBinding);
}

void LightmapSettings::CleanupClass()
{
    // Cleared only while it is still this file's function, so a binding installed later by someone
    // else survives.
    if (GetLightmapBindingFunction() == &FillLightmapBinding)
        SetLightmapBindingFunction(nullptr);
    // Another installer's function stays.
    const SceneLightmapsLoadedFunction current = SetSceneLightmapsLoadedFunction(nullptr);
    // The setter returns the function it replaced, so the slot is cleared first and a foreign
    // function is then put back.
    if (current != &LightmapSettingsOnSceneLoaded)
        SetSceneLightmapsLoadedFunction(current);
}

LightmapSettings* GetLightmapSettings() { return dynamic_object_cast<LightmapSettings>(GetGameManagerByIndex(kLightmapSettingsSlot)); }

uint32_t GetTextureIDOrBlack(const Texture* texture) { return texture ? static_cast<uint32_t>(texture->GetTextureID()) : BlackTextureID(); }

Vector4f GetRealtimeLightmapDecodeValues(int32_t realtimeFormat)
{
    // Gamma applies only when player settings exist. Format 22 in colour space 0 gives (1, 0.4545,
    // 0, 0), while another format without player settings gives (5, 1, 0, 0).
    const bool gamma = GetPlayerSettingsPtr() != nullptr && GetActiveColorSpace() == 0;
    return Vector4f(realtimeFormat == 22 ? 1.0f : 5.0f, gamma ? 0.45454547f : 1.0f, 0.0f, 0.0f);
}

void LightmapSettingsOnSceneLoaded(int32_t sceneHandle, const AwakeQueue& loaded, int32_t loadMode)
{
    // The realtime runtime hears of every load, also one that left no settings active: a replacing load
    // must still drop the systems of the scenes it replaced.
    if (LightmapSettings* active = GetLightmapSettings())
    {
        // Modes 0 and 2 give the active lists to the loaded scene alone, while 1 and 5 add to
        // them. Other modes leave the lists untouched.
        if (loadMode == 0 || loadMode == 2)
            active->ResetSceneRanges(sceneHandle);
        else if (loadMode == 1 || loadMode == 5)
            MergeLoadedLightmapSettings(*active, sceneHandle, loaded);
    }
    // Called after the merge, so the active mapping is already up to date when the runtime hears
    // of the load.
    if (IEnlighten* gi = GetEnlightenInterface())
        gi->SceneLoaded(sceneHandle, loadMode);
}

void LightmapSettingsOnSceneUnloaded(int32_t sceneHandle)
{
    LightmapSettings* settings = GetLightmapSettings();
    if (settings == nullptr)
        return;
    IndexShift mapping;
    EnlightenSceneMapping& gi = settings->GetSceneGIMapping();
    const int32_t range = gi.FindSceneEntry(sceneHandle);
    // A negative entry means the scene has no realtime mapping. Its baked lightmaps are still
    // removed below.
    if (range >= 0)
    {
        mapping = gi.RemoveSceneMapping(range);
        // The runtime drops the systems the cut mapping no longer lists.
        if (IEnlighten* runtime = GetEnlightenInterface())
            runtime->LoadSystemsForScene(sceneHandle, false, CoreString(kMemString), true);
    }
    const IndexShift lightmaps = settings->RemoveSceneLightmaps(sceneHandle);
    // Two zero deltas mean no later block moved, so the renderers needn't be collected.
    if (mapping.delta == 0 && lightmaps.delta == 0)
        return;
    dynamic_array<Renderer*> renderers(kMemTempAlloc);
    CollectSceneRenderers(renderers);
    for (Renderer* renderer : renderers)
    {
        // The baked index follows the cut in the lightmap list and the dynamic index the cut in
        // the GI mapping, so the two shifts must not be swapped.
        renderer->m_LightmapIndex = ShiftedFrom(renderer->m_LightmapIndex, lightmaps);
        renderer->m_DynamicLightmapIndex = ShiftedFrom(renderer->m_DynamicLightmapIndex, mapping);
    }
}

void LightmapSettingsOnActiveSceneChanged(RuntimeScene* previous, RuntimeScene* next)
{
    if (previous == nullptr || next == nullptr)
        return;
    // Each scene is asked for its own settings, so the result doesn't depend on which of the two
    // GetLightmapSettings would return at this moment.
    LightmapSettings* from = dynamic_object_cast<LightmapSettings>(SceneGetLevelManager(previous, kLightmapSettingsSlot));
    LightmapSettings* to = dynamic_object_cast<LightmapSettings>(SceneGetLevelManager(next, kLightmapSettingsSlot));
    if (from == nullptr || to == nullptr)
        return;
    to->CopyLightingFrom(*from);
}

ORVIX_IMPLEMENT_CLASS_WITH(LightmapSettings, &LightmapSettings::InitializeClass, nullptr, &LightmapSettings::CleanupClass, false)
