#pragma once
// Lookups on the realtime GI mapping of the loaded scenes: systems and their renderers, atlases and
// terrain chunk grids by position, renderer or input system hash; a renderer's place in its realtime
// lightmap; the scene renderers the lightmap settings work over; the active GI settings.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/Lighting/SceneGIMapping.h"

struct GISettings;
class LightmapSettings;
class BaseRenderer;
class Renderer;

// The first renderer of the system at that position; null out of range.
const EnlightenRendererInformation* GetRendererOfSystem(const EnlightenSceneMapping& mapping, int32_t system);
int32_t GetSystemRendererCount(const EnlightenSceneMapping& mapping, int32_t system);
const EnlightenRendererInformation* FindRendererInformation(const EnlightenSceneMapping& mapping, int32_t rendererInstanceID);
// Zero when the renderer is not mapped.
Hash128Value GetInputSystemHashOfRenderer(const EnlightenSceneMapping& mapping, int32_t rendererInstanceID);
void GetRadiositySystemHashes(const EnlightenSceneMapping& mapping, dynamic_array<Hash128Value>& out);
void GetProbesetHashes(const EnlightenSceneMapping& mapping, dynamic_array<Hash128Value>& out);
int32_t FindSystemIndexByHash(const EnlightenSceneMapping& mapping, const Hash128Value& inputSystemHash);
const EnlightenSystemInformation* FindSystemByHash(const EnlightenSceneMapping& mapping, const Hash128Value& inputSystemHash);
const EnlightenSystemAtlasInformation* GetSystemAtlas(const EnlightenSceneMapping& mapping, const EnlightenSystemInformation* system);
const EnlightenSystemAtlasInformation* FindSystemAtlasByHash(const EnlightenSceneMapping& mapping, const Hash128Value& inputSystemHash);

struct TerrainChunkGrid
{
    int32_t firstSystem;
    int32_t chunksX;
    int32_t chunksY;
};
// The grid whose first system's renderer is the terrain renderer.
bool FindTerrainChunks(const EnlightenSceneMapping& mapping, int32_t terrainInstanceID, TerrainChunkGrid& grid);
// Scale and offset of the chunk (row by row) whose system has the hash.
bool GetTerrainChunkScaleOffset(const EnlightenSceneMapping& mapping, int32_t terrainInstanceID, const Hash128Value& inputSystemHash, Vector4f& scaleOffset);
// By the hash of the terrain's first chunk system.
bool GetTerrainChunkCounts(const EnlightenSceneMapping& mapping, const Hash128Value& inputSystemHash, int32_t& chunksX, int32_t& chunksY);

// The renderer's scale-offset in its realtime lightmap: the system's value, placed by the renderer's own
// scale-offset when it keeps one.
Vector4f GetRendererDynamicLightmapST(const BaseRenderer* renderer, const EnlightenRendererInformation& info);

// Every loaded renderer not stored in an asset file.
void CollectSceneRenderers(dynamic_array<Renderer*>& out);

// The active lighting settings' GI record; null without lighting settings.
GISettings* GetActiveGISettings();
// Back to the stored defaults; the owner's form is what lighting settings call on their own record.
void GISettingsSetDefaults(GISettings& settings);
void GISettingsSetDefaults(LightmapSettings& owner, GISettings& settings);
// Realtime lightmaps carry the environment: they are on, and the environment is realtime or nothing is baked.
bool IsRealtimeEnvironmentLighting(const GISettings& settings);
