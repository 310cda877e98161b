#pragma once
// The realtime GI mapping a scene's lightmap settings store: which renderer lies in which precomputed
// system and where, how systems are packed into realtime lightmap atlases, the scene's probe sets and its
// terrain chunks. Scenes loaded additively append their mapping; unloading cuts a scene's block out again.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Objects/Managers/StoredValueTypes.h"

class Object;

// Which block of an array came from which loaded scene (memory only).
struct SceneRange
{
    int32_t sceneHandle;
    int32_t firstIndex;
    int32_t count;
};

// An index shift after a cut: indices at or above start (unsigned) move by delta.
struct IndexShift
{
    int32_t start = -1;
    int32_t delta = 0;
};

struct EnlightenRendererInformation
{
    ORVIX_DECLARE_SERIALIZE(EnlightenRendererInformation)
    PPtr<Object> renderer;
    StoredVector4f dynamicLightmapSTInSystem{};
    int32_t systemId = 0;
    Hash128Value instanceHash;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(renderer, "renderer");
        transfer.Transfer(dynamicLightmapSTInSystem, "dynamicLightmapSTInSystem");
        transfer.Transfer(systemId, "systemId");
        transfer.Transfer(instanceHash, "instanceHash");
    }
};

struct EnlightenSystemInformation
{
    ORVIX_DECLARE_SERIALIZE(EnlightenSystemInformation)
    uint32_t rendererIndex = 0;
    uint32_t rendererSize = 0;
    int32_t atlasIndex = 0;
    int32_t atlasOffsetX = 0;
    int32_t atlasOffsetY = 0;
    Hash128Value inputSystemHash;
    Hash128Value radiositySystemHash;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(rendererIndex, "rendererIndex");
        transfer.Transfer(rendererSize, "rendererSize");
        transfer.Transfer(atlasIndex, "atlasIndex");
        transfer.Transfer(atlasOffsetX, "atlasOffsetX");
        transfer.Transfer(atlasOffsetY, "atlasOffsetY");
        transfer.Transfer(inputSystemHash, "inputSystemHash");
        transfer.Transfer(radiositySystemHash, "radiositySystemHash");
    }
};

struct EnlightenSystemAtlasInformation
{
    ORVIX_DECLARE_SERIALIZE(EnlightenSystemAtlasInformation)
    int32_t atlasSize = 0;
    Hash128Value atlasHash;
    int32_t firstSystemId = 0;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(atlasSize, "atlasSize");
        transfer.Transfer(atlasHash, "atlasHash");
        transfer.Transfer(firstSystemId, "firstSystemId");
    }
};

struct EnlightenTerrainChunksInformation
{
    ORVIX_DECLARE_SERIALIZE(EnlightenTerrainChunksInformation)
    int32_t firstSystemId = 0;
    int32_t numChunksInX = 0;
    int32_t numChunksInY = 0;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(firstSystemId, "firstSystemId");
        transfer.Transfer(numChunksInX, "numChunksInX");
        transfer.Transfer(numChunksInY, "numChunksInY");
    }
};

struct EnlightenSceneMapping
{
    ORVIX_DECLARE_SERIALIZE(EnlightenSceneMapping)
    struct LookupEntry
    {
        int32_t rendererInstanceID;
        int32_t index;
    };

    dynamic_array<EnlightenRendererInformation> m_Renderers{kMemDynamicArray};
    dynamic_array<EnlightenSystemInformation> m_Systems{kMemDynamicArray};
    dynamic_array<Hash128Value> m_Probesets{kMemDynamicArray};
    dynamic_array<SceneRange> m_SystemRanges{kMemDynamicArray};
    dynamic_array<EnlightenSystemAtlasInformation> m_SystemAtlases{kMemDynamicArray};
    dynamic_array<EnlightenTerrainChunksInformation> m_TerrainChunks{kMemDynamicArray};
    dynamic_array<LookupEntry> m_RendererLookup{kMemDynamicArray};

    EnlightenSceneMapping() = default;
    EnlightenSceneMapping(const EnlightenSceneMapping&) = delete;
    EnlightenSceneMapping& operator=(const EnlightenSceneMapping&) = delete;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Renderers, "m_Renderers");
        transfer.Align();
        transfer.Transfer(m_Systems, "m_Systems");
        transfer.Align();
        transfer.Transfer(m_Probesets, "m_Probesets");
        transfer.Align();
        transfer.Transfer(m_SystemAtlases, "m_SystemAtlases");
        transfer.Align();
        transfer.Transfer(m_TerrainChunks, "m_TerrainChunks");
        transfer.Align();
    }

    // Element by element, ranges and lookup too; onto itself nothing happens.
    void CopyFrom(const EnlightenSceneMapping& other);
    // One pair per renderer identifier, its first entry's index, sorted by identifier.
    void RebuildRendererLookup();
    // Index into m_Renderers, or -1.
    int32_t FindRenderer(int32_t rendererInstanceID) const;
    int32_t FindSceneEntry(int32_t sceneHandle) const;
    void SetSingleSceneMapping(int32_t sceneHandle);
    void AppendSceneMapping(int32_t sceneHandle, const EnlightenSceneMapping& source);
    // Cuts the range's renderers, systems, atlases and terrain entries; the returned shift moves realtime
    // lightmap (atlas) indices of the renderers left behind.
    IndexShift RemoveSceneMapping(int32_t rangeIndex);
};
