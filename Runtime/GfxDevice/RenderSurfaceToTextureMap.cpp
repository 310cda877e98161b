/*
 * Keeps one process-wide hash table of raw pointers behind free functions that all share s_Map.
 * Creation must come first: while s_Map is null, inserts and erases do nothing, lookups give null
 * and the counts are 0. The table owns neither surfaces nor textures, so whoever enters a pair has
 * to erase it before either object goes away.
 */
#include "Runtime/GfxDevice/RenderSurfaceToTextureMap.h"

#include <cstdint>
#include <functional>
#include <sparsehash/dense_hash_map>

#include "Runtime/Foundation/Memory/LabelledAllocator.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

namespace
{
typedef google::dense_hash_map<RenderSurfaceBase*, RenderTexture*, std::hash<RenderSurfaceBase*>, std::equal_to<RenderSurfaceBase*>,
    LabelledAllocator<std::pair<RenderSurfaceBase* const, RenderTexture*>, kMemRenderer>>
    SurfaceMap;

// dense_hash_map marks free and erased buckets with two reserved key values, which therefore can
// never be real keys.
RenderSurfaceBase* const kEmptyKey = reinterpret_cast<RenderSurfaceBase*>(~uintptr_t{0});
RenderSurfaceBase* const kDeletedKey = reinterpret_cast<RenderSurfaceBase*>(~uintptr_t{0} - 1);
constexpr size_t kInitialBuckets = 32;
SurfaceMap* s_Map = nullptr;

bool IsMarker(RenderSurfaceBase* surface) { return surface == kEmptyKey || surface == kDeletedKey; }
} // namespace

void CreateRenderSurfaceToTextureMap()
{
    if (s_Map)
        return;
    s_Map = OrvixNew<SurfaceMap>(kMemRenderer);
    // The empty key has to be set before the table is sized or filled, because unused buckets are
    // filled with it.
    s_Map->set_empty_key(kEmptyKey);
    s_Map->set_deleted_key(kDeletedKey);
    s_Map->resize(kInitialBuckets / 2); // room for half the buckets: exactly the initial table
}

void DestroyRenderSurfaceToTextureMap()
{
    OrvixDelete(s_Map, kMemRenderer);
    s_Map = nullptr;
}

bool IsRenderSurfaceToTextureMapCreated() { return s_Map != nullptr; }

void RenderSurfaceToTextureMapInsert(RenderSurfaceBase* surface, RenderTexture* texture)
{
    // A surface already present gets the new texture in place of the old one.
    if (s_Map && surface && !IsMarker(surface))
        (*s_Map)[surface] = texture;
}

void RenderSurfaceToTextureMapErase(RenderSurfaceBase* surface)
{
    if (s_Map && surface && !IsMarker(surface))
        s_Map->erase(surface);
}

RenderTexture* RenderSurfaceToTextureMapFind(RenderSurfaceBase* surface)
{
    if (!s_Map || !surface || IsMarker(surface))
        return nullptr;
    // Uses find because operator[] would enter a null texture for an unknown surface.
    auto found = s_Map->find(surface);
    return found == s_Map->end() ? nullptr : found->second;
}

size_t RenderSurfaceToTextureMapBucketCount() { return s_Map ? s_Map->bucket_count() : 0; }
size_t RenderSurfaceToTextureMapSize() { return s_Map ? s_Map->size() : 0; }
