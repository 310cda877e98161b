// The surfaces the solver bounces light off: each system's albedo and emission rendered from its
// renderers, turned into the kit's buffers and sent to the system, within a time budget per frame.
#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Math/ColorSpace.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Lighting/RealtimeGI.h"
#include "Runtime/Lighting/SceneGIMapping.h"
#include "Runtime/Lighting/SceneGIMappingLookups.h"
#include "Runtime/Platform/PlatformTime.h"

namespace
{
// Null until SetGIMetaPassRenderFunction is called; until then RenderSystemMaterials returns
// false.
GIMetaPassRenderFunction s_MetaPass = nullptr;


const Geo::GeoGuid kAllOnes = [] {
    Geo::GeoGuid g;
    g.a = g.b = ~0ull;
    return g;
}();

// A scratch block of the temporary label, freed when it goes.
struct TempBlock
{
    // data is null when the allocation fails, so users test it before writing. Copying is deleted
    // because two owners would free the same block.
    explicit TempBlock(size_t size) : data(ORVIX_MALLOC_ALIGNED(kMemTempAlloc, size, 16)) {}
    ~TempBlock() { ORVIX_FREE(kMemTempAlloc, data); }
    TempBlock(const TempBlock&) = delete;
    TempBlock& operator=(const TempBlock&) = delete;
    void* data;
};
} // namespace

void SetGIMetaPassRenderFunction(GIMetaPassRenderFunction render) { s_MetaPass = render; }

// Translates a system identifier into the hash under which m_Store keeps its core data; null when
// the identifier has no entry.
const Hash128Value* EnlightenRuntimeManager::FindRadiosityHash(const Geo::GeoGuid& system) const
{
    auto it = m_SystemHashes.find(system);
    return it == m_SystemHashes.end() ? nullptr : &it->second;
}

// Gathers the system's renderers, has the meta pass draw them into scratch memory, copies the
// result into the record's textures and builds the solver buffers from those. True means both the
// albedo and the emissive buffer were made; ProcessDirtyMaterials queues the system only then.
bool EnlightenRuntimeManager::RenderSystemMaterials(const Geo::GeoGuid& id, const EnlightenSceneMapping& mapping, bool renderEmission)
{
    const Hash128Value* hash = FindRadiosityHash(id);
    SystemCoreData* record = hash ? m_Store.FindSystem(*hash) : nullptr;
    if (!record || !m_Store.EnsureRadiosityData(*record) || !record->materialData)
        return false;
    int32_t width = 0, height = 0;
    if (!Enlighten::GetTextureSize(record->systemCore, width, height) || width <= 0 || height <= 0)
        return false;
    // Albedo takes 4 bytes a texel and emission 8: a 64 x 32 system needs 8192 and 16384 bytes,
    // with rows of 256 and 512 bytes in the texture views below.
    const size_t texels = static_cast<size_t>(width) * static_cast<size_t>(height);
    TempBlock albedo(texels * 4);
    if (!albedo.data)
        return false;
    dynamic_array<GIMetaPassRenderer> renderers(kMemTempAlloc);
    for (const EnlightenSystemInformation& system : mapping.m_Systems)
    {
        // Input systems may share their radiosity data: the system is the one the identifier names.
        Geo::GeoGuid input;
        // The identifier is the hash's 16 bytes split in two halves, copied in memory order
        // without swapping.
        memcpy(&input.a, system.inputSystemHash.bytes, 8);
        memcpy(&input.b, system.inputSystemHash.bytes + 8, 8);
        if (input != id)
            continue;
        for (uint32_t i = 0; i < system.rendererSize; ++i)
        {
            const size_t index = static_cast<size_t>(system.rendererIndex) + i;
            // A range that runs past the renderer list is cut short, and the renderers found so
            // far are still drawn.
            if (index >= mapping.m_Renderers.size())
                break;
            const EnlightenRendererInformation& r = mapping.m_Renderers[index];
            const Renderer* owner = dynamic_object_cast<Renderer>(PPtrGetObject(r.renderer.GetInstanceID()));
            Vector4f st = GetRendererDynamicLightmapST(owner, r);
            // A chunked terrain's coordinates span the whole terrain: only this chunk's share fills the system.
            Vector4f chunk;
            if (GetTerrainChunkScaleOffset(mapping, r.renderer.GetInstanceID(), system.inputSystemHash, chunk))
            {
                // Maps the chunk's part of the terrain coordinates onto the rectangle st
                // describes. With st scale 0.5 and offset 0.1, and chunk scale 0.25 and offset
                // 0.5, the scale becomes 2 and the offset 0.1 - 0.5 * 2 = -0.9: coordinate 0.5
                // lands on 0.1 and 0.75 on 0.6. The chunk scales must not be zero.
                const float scaleX = st.x / chunk.x, scaleY = st.y / chunk.y;
                st = Vector4f(scaleX, scaleY, st.z - chunk.z * scaleX, st.w - chunk.w * scaleY);
            }
            renderers.push_back(GIMetaPassRenderer{r.renderer.GetInstanceID(), st, Vector4f(1, 1, 0, 0)});
        }
        break;
    }
    if (!IsGfxDeviceCreated())
    {
        ErrorString("Error: Global Illumination requires a graphics device to render albedo.");
        return false;
    }
    // Rendered at twice the output size by the meta pass, delivered at the output size.
    if (!s_MetaPass || !s_MetaPass(renderers.data(), static_cast<int32_t>(renderers.size()), width, height, false, albedo.data, record->ecmImage))
        return false;
    // Copied only after the pass succeeded, so a failed albedo pass leaves the stored texture as
    // it was.
    memcpy(record->albedoTextureData, albedo.data, texels * 4);
    // With emission off the texture is zeroed instead of skipped, since the emissive buffer is
    // built from it either way and would otherwise keep old light.
    if (renderEmission)
    {
        TempBlock emission(texels * 8);
        if (!emission.data ||
            !s_MetaPass(renderers.data(), static_cast<int32_t>(renderers.size()), width, height, true, emission.data, record->ecmImage))
            return false;
        memcpy(record->emissiveTextureData, emission.data, texels * 8);
    }
    else
        memset(record->emissiveTextureData, 0, texels * 8);
    const Enlighten::TextureView albedoView{record->albedoTextureData, width, height, width * 4};
    if (!Enlighten::InitialiseAlbedoBufferFromTexture(record->dynamicMaterialWorkspace, record->materialData, albedoView, 1, record->albedoBuffer))
        return false;
    const Enlighten::TextureView emissiveView{record->emissiveTextureData, width, height, width * 8};
    return Enlighten::InitialiseEmissiveBufferFromTexture(record->dynamicMaterialWorkspace, record->materialData, emissiveView, 1, record->emissiveBuffer);
}

// Pushes the record's buffers into the dynamic material workspace and then hands them to the
// update manager. It needs the buffers RenderSystemMaterials makes; on false the caller keeps the
// system queued.
bool EnlightenRuntimeManager::ApplyAlbedo(const Geo::GeoGuid& id)
{
    static const Hash128Value kZero;
    const Hash128Value* found = FindRadiosityHash(id);
    const Hash128Value& hash = found ? *found : kZero;
    SystemCoreData* record = m_Store.FindSystem(hash);
    if (!record)
    {
        ErrorStringFormat("Failed to apply albedo. SystemCoreData %s not found.", GIHashText(hash).c_str());
        return false;
    }
    if (!record->albedoBuffer || !record->emissiveBuffer || !record->dynamicMaterialWorkspace || !record->materialData)
    {
        ErrorStringFormat("ApplyAlbedo: missing buffer... albedo:%p emissive:%p materialWS:%p materialData:%p.", record->albedoBuffer, record->emissiveBuffer,
            record->dynamicMaterialWorkspace, static_cast<void*>(record->materialData));
        return false;
    }
    Enlighten::UpdateAlbedoBuffer(record->dynamicMaterialWorkspace, record->materialData, record->albedoBuffer);
    Enlighten::UpdateEmissiveBuffer(record->dynamicMaterialWorkspace, record->materialData, record->emissiveBuffer);
    if (!m_UpdateManager)
        return false;
    // The update manager is given the address of this map entry, not of a local, so the data
    // outlasts the call. A repeated send for the same system reuses its entry.
    Enlighten::SystemAlbedoData& data = m_AlbedoData[id];
    data.albedoBuffer = record->albedoBuffer;
    data.emissiveBuffer = record->emissiveBuffer;
    data.version = 1;
    m_UpdateManager->SetSystemAlbedo(id, &data);
    return true;
}

// The budget is tested after each system, so at least one is handled even with a budget of zero.
// With three dirty systems of 4 ms each and a budget of 5, the second ends the call at 8 ms and
// one remains. True means the list was drained within the budget.
bool EnlightenRuntimeManager::ProcessDirtyMaterials(double budgetMilliseconds, const EnlightenSceneMapping& mapping)
{
    const uint64_t start = PlatformMonotonicTicks();
    LightmapSettings* settings = GetLightmapSettings();
    const bool emission = settings && settings->GetGISettings().m_EnableRealtimeLightmaps;
    while (!m_MaterialsDirty.empty())
    {
        // Copied by value, because the erase below would invalidate a reference to the front
        // element.
        const Geo::GeoGuid id = m_MaterialsDirty.front();
        if (RenderSystemMaterials(id, mapping, emission))
            InsertSortedUnique(m_AlbedoReady, id);
        // Removed whether or not rendering succeeded; a failed system is not tried again until
        // something marks it dirty.
        m_MaterialsDirty.erase(m_MaterialsDirty.begin());
        if (static_cast<double>(GIElapsedMilliseconds(start)) >= budgetMilliseconds)
            return false;
    }
    return true;
}

void EnlightenRuntimeManager::SendReadyAlbedo(double budgetMilliseconds)
{
    const uint64_t start = PlatformMonotonicTicks();
    // The index advances only past failures, since an erase moves the next entry into its place.
    // If B fails in A, B, C, then A and C are removed and B waits for the next call; no entry is
    // tried twice in one call.
    for (size_t i = 0; i < m_AlbedoReady.size();)
    {
        if (ApplyAlbedo(m_AlbedoReady[i]))
            m_AlbedoReady.erase(m_AlbedoReady.begin() + static_cast<std::ptrdiff_t>(i));
        else
        {
            ErrorString("Failed to issue albedo update.");
            ++i;
        }
        if (static_cast<double>(GIElapsedMilliseconds(start)) >= budgetMilliseconds)
            return;
    }
}

// Changes one instance's emissive colour in the material workspace without a meta pass, then
// rebuilds the emissive buffer from the emissive texture already stored in the record. The albedo
// buffer is not touched.
bool EnlightenRuntimeManager::FastAlbedoUpdates(const Hash128Value& instanceHash, SystemCoreData* record, const ColorRGBA& colour)
{
    if (!record || !record->dynamicMaterialWorkspace || !record->emissiveTextureData || !record->emissiveBuffer || !record->materialData)
        return false;
    // Only the colour channels are converted to linear; alpha passes through unchanged.
    const float linear[4] = {GammaToLinearSpace(colour.r), GammaToLinearSpace(colour.g), GammaToLinearSpace(colour.b), colour.a};
    Geo::GeoGuid instance;
    memcpy(&instance.a, instanceHash.bytes, 8);
    memcpy(&instance.b, instanceHash.bytes + 8, 8);
    const uint32_t size = Enlighten::CalcMaterialGuidsLookupWorkspaceSize(record->materialData);
    void* lookup = Geo::GeoAlloc(size, "MaterialGuidsLookup");
    const bool made = Enlighten::InitialiseMaterialEmissiveAsDynamic(record->dynamicMaterialWorkspace, record->materialData, instance, kAllOnes, kAllOnes, lookup);
    const bool set = Enlighten::SetMaterialEmissiveColour(record->dynamicMaterialWorkspace, record->materialData, instance, kAllOnes, kAllOnes, linear, lookup);
    // Freed before the results are tested, so the failure return below does not leak it.
    Geo::GeoFree(lookup, "MaterialGuidsLookup");
    int32_t width = 0, height = 0;
    if (!made || !set || !Enlighten::GetTextureSize(record->systemCore, width, height) || width <= 0 || height <= 0)
        return false;
    const Enlighten::TextureView view{record->emissiveTextureData, width, height, width * 8};
    return Enlighten::InitialiseEmissiveBufferFromTexture(record->dynamicMaterialWorkspace, record->materialData, view, 1, record->emissiveBuffer);
}

// Follows the renderer to its mapping entry, its system and that system's registered identifier,
// and gives up with false at the first missing link. On success the solver has not yet received
// the colour: the system is only queued, and SendReadyAlbedo delivers it.
bool EnlightenRuntimeManager::SetRendererEmission(int32_t rendererInstanceID, const ColorRGBA& colour)
{
    LightmapSettings* settings = GetLightmapSettings();
    if (!settings || rendererInstanceID == 0)
        return false;
    const EnlightenSceneMapping& mapping = settings->GetSceneGIMapping();
    const int32_t index = mapping.FindRenderer(rendererInstanceID);
    if (index < 0)
        return false;
    const EnlightenRendererInformation& entry = mapping.m_Renderers[static_cast<size_t>(index)];
    // The system id is an index into m_Systems; a negative one means there is no system to update.
    if (entry.systemId < 0 || static_cast<size_t>(entry.systemId) >= mapping.m_Systems.size())
        return false;
    const EnlightenSystemInformation& system = mapping.m_Systems[static_cast<size_t>(entry.systemId)];
    const SortedHashEntry<Geo::GeoGuid>* registered = m_RegisteredSystems.Find(system.radiositySystemHash);
    if (!registered)
        return false;
    if (!FastAlbedoUpdates(entry.instanceHash, m_Store.FindSystem(system.radiositySystemHash), colour))
        return false;
    // The list stays sorted and free of duplicates, so several colour changes to one system before
    // the next send cost a single update.
    InsertSortedUnique(m_AlbedoReady, registered->payload);
    return true;
}
