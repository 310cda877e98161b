/*
 * Answers questions about a scene mapping by following its indices from renderer to system to
 * atlas, or by scanning for a hash. A failed step yields null, -1, false or an empty value, which
 * the next lookup accepts, so calls can be chained without checks between them. The pointers
 * returned point into the mapping's own arrays and become invalid when those arrays are changed.
 * The remaining functions work out a renderer's lightmap placement, gather scene renderers and
 * reach the GI settings.
 */
#include "Runtime/Lighting/SceneGIMappingLookups.h"

#include "Runtime/Lighting/LightmapSettings.h"
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/Objects/Core/ClassTypes.h"

namespace
{
// Rejects the -1 of a failed search as well as indices past the end.
bool InRange(size_t size, int32_t index) { return index >= 0 && static_cast<size_t>(index) < size; }
} // namespace

const EnlightenRendererInformation* GetRendererOfSystem(const EnlightenSceneMapping& mapping, int32_t system)
{
    if (!InRange(mapping.m_Systems.size(), system))
        return nullptr;
    // The system's stored renderer index gets its own check, as it may point past m_Renderers.
    const uint32_t renderer = mapping.m_Systems[static_cast<size_t>(system)].rendererIndex;
    return renderer < mapping.m_Renderers.size() ? &mapping.m_Renderers[renderer] : nullptr;
}

int32_t GetSystemRendererCount(const EnlightenSceneMapping& mapping, int32_t system)
{
    return InRange(mapping.m_Systems.size(), system) ? static_cast<int32_t>(mapping.m_Systems[static_cast<size_t>(system)].rendererSize) : 0;
}

const EnlightenRendererInformation* FindRendererInformation(const EnlightenSceneMapping& mapping, int32_t rendererInstanceID)
{
    const int32_t index = mapping.FindRenderer(rendererInstanceID);
    return InRange(mapping.m_Renderers.size(), index) ? &mapping.m_Renderers[static_cast<size_t>(index)] : nullptr;
}

Hash128Value GetInputSystemHashOfRenderer(const EnlightenSceneMapping& mapping, int32_t rendererInstanceID)
{
    // Goes from identifier to renderer record to its systemId; an unmapped renderer and a systemId
    // outside m_Systems give the same default hash.
    const EnlightenRendererInformation* info = FindRendererInformation(mapping, rendererInstanceID);
    if (!info || !InRange(mapping.m_Systems.size(), info->systemId))
        return Hash128Value();
    return mapping.m_Systems[static_cast<size_t>(info->systemId)].inputSystemHash;
}

void GetRadiositySystemHashes(const EnlightenSceneMapping& mapping, dynamic_array<Hash128Value>& out)
{
    // One hash per system in system order, so position i in out belongs to system i, duplicates
    // included.
    out.clear();
    for (const EnlightenSystemInformation& system : mapping.m_Systems)
        out.push_back(system.radiositySystemHash);
}

void GetProbesetHashes(const EnlightenSceneMapping& mapping, dynamic_array<Hash128Value>& out)
{
    out.clear();
    for (const Hash128Value& hash : mapping.m_Probesets)
        out.push_back(hash);
}

int32_t FindSystemIndexByHash(const EnlightenSceneMapping& mapping, const Hash128Value& inputSystemHash)
{
    // Linear scan; when systems share a hash, the lowest index wins.
    for (size_t i = 0; i < mapping.m_Systems.size(); ++i)
        if (mapping.m_Systems[i].inputSystemHash == inputSystemHash)
            return static_cast<int32_t>(i);
    return -1;
}

const EnlightenSystemInformation* FindSystemByHash(const EnlightenSceneMapping& mapping, const Hash128Value& inputSystemHash)
{
    const int32_t index = FindSystemIndexByHash(mapping, inputSystemHash);
    return index >= 0 ? &mapping.m_Systems[static_cast<size_t>(index)] : nullptr;
}

const EnlightenSystemAtlasInformation* GetSystemAtlas(const EnlightenSceneMapping& mapping, const EnlightenSystemInformation* system)
{
    // Null is accepted so that a miss in FindSystemByHash can be passed straight in.
    if (!system || !InRange(mapping.m_SystemAtlases.size(), system->atlasIndex))
        return nullptr;
    return &mapping.m_SystemAtlases[static_cast<size_t>(system->atlasIndex)];
}

const EnlightenSystemAtlasInformation* FindSystemAtlasByHash(const EnlightenSceneMapping& mapping, const Hash128Value& inputSystemHash)
{
    return GetSystemAtlas(mapping, FindSystemByHash(mapping, inputSystemHash));
}

bool FindTerrainChunks(const EnlightenSceneMapping& mapping, int32_t terrainInstanceID, TerrainChunkGrid& grid)
{
    // A terrain is recognised by the first renderer of its first chunk system. On a miss, grid
    // keeps its former content.
    for (const EnlightenTerrainChunksInformation& terrain : mapping.m_TerrainChunks)
    {
        const EnlightenRendererInformation* first = GetRendererOfSystem(mapping, terrain.firstSystemId);
        if (first && first->renderer.GetInstanceID() == terrainInstanceID)
        {
            grid = {terrain.firstSystemId, terrain.numChunksInX, terrain.numChunksInY};
            return true;
        }
    }
    return false;
}

bool GetTerrainChunkScaleOffset(const EnlightenSceneMapping& mapping, int32_t terrainInstanceID, const Hash128Value& inputSystemHash, Vector4f& scaleOffset)
{
    TerrainChunkGrid grid;
    // The size checks also protect the divisions and the modulo below from zero.
    if (!FindTerrainChunks(mapping, terrainInstanceID, grid) || grid.chunksX <= 0 || grid.chunksY <= 0)
        return false;
    const int32_t chunks = grid.chunksX * grid.chunksY;
    for (int32_t j = 0; j < chunks; ++j)
    {
        const int32_t system = grid.firstSystem + j;
        // The first system is known to exist, so leaving the range means running past the end,
        // where later chunks lie too.
        if (!InRange(mapping.m_Systems.size(), system))
            break;
        if (mapping.m_Systems[static_cast<size_t>(system)].inputSystemHash == inputSystemHash)
        {
            const float nx = static_cast<float>(grid.chunksX);
            const float ny = static_cast<float>(grid.chunksY);
            // j counts along X first. In a 4 by 2 grid starting at system 10, system 16 has j = 6,
            // column 2 and row 1, which gives scale (0.25, 0.5) and offset (0.5, 0.5).
            scaleOffset = Vector4f(1.0f / nx, 1.0f / ny, static_cast<float>(j % grid.chunksX) / nx, static_cast<float>(j / grid.chunksX) / ny);
            return true;
        }
    }
    return false;
}

bool GetTerrainChunkCounts(const EnlightenSceneMapping& mapping, const Hash128Value& inputSystemHash, int32_t& chunksX, int32_t& chunksY)
{
    // Only the first chunk's system matches a terrain entry; the hash of a later chunk returns
    // false with both counts untouched.
    const int32_t system = FindSystemIndexByHash(mapping, inputSystemHash);
    if (system < 0)
        return false;
    for (const EnlightenTerrainChunksInformation& terrain : mapping.m_TerrainChunks)
        if (terrain.firstSystemId == system)
        {
            chunksX = terrain.numChunksInX;
            chunksY = terrain.numChunksInY;
            return true;
        }
    return false;
}

Vector4f GetRendererDynamicLightmapST(const BaseRenderer* renderer, const EnlightenRendererInformation& info)
{
    const StoredVector4f& s = info.dynamicLightmapSTInSystem;
    Vector4f r;
    if (!renderer || !renderer->GetOwnDynamicLightmapST(r))
        return Vector4f(s.x, s.y, s.z, s.w);
    // Solved so that the renderer's own scale-offset followed by the result equals the system's
    // value. With s.x 0.5, s.z 0.25, r.x 2 and r.z 1, the scale is 0.25 and the offset 0; 2x + 1
    // times 0.25 is again 0.5x + 0.25.
    const float scaleX = s.x / r.x;
    const float scaleY = s.y / r.y;
    return Vector4f(scaleX, scaleY, s.z - r.z * scaleX, s.w - r.w * scaleY);
}

void CollectSceneRenderers(dynamic_array<Renderer*>& out)
{
    out.clear();
    dynamic_array<Object*> all(kMemTempAlloc);
    CollectObjectsOfType(TypeOf(Renderer), all, false);
    // The cast relies on the collection being limited to the Renderer type. The pointers in out
    // are borrowed and do not keep the objects alive.
    for (Object* object : all)
        if (!object->IsPersistent())
            out.push_back(static_cast<Renderer*>(object));
}

GISettings* GetActiveGISettings()
{
    LightmapSettings* settings = GetLightmapSettings();
    // Points into the settings object, so it must not be kept beyond that object's life.
    return settings ? &settings->GetGISettings() : nullptr;
}

void GISettingsSetDefaults(GISettings& settings) { settings = GISettings(); }

void GISettingsSetDefaults(LightmapSettings&, GISettings& settings) { GISettingsSetDefaults(settings); }

bool IsRealtimeEnvironmentLighting(const GISettings& settings)
{
    // With a nonzero environment mode the answer depends on baking: false while baked lightmaps
    // are enabled, true once they are off.
    return settings.m_EnableRealtimeLightmaps && (settings.m_EnvironmentLightingMode == 0 || !settings.m_EnableBakedLightmaps);
}
