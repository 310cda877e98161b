// Per camera: the shadow map made for each light this frame, kept in light order, so a second render of
// the same camera (the other eye) reuses it instead of drawing it again. One node per light: a value found
// stays where it is while other lights are cached.
#include <functional>
#include <map>

#include "Runtime/Foundation/Memory/LabelledAllocator.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Lighting/Shadows.h"

struct ShadowMapCache
{
    std::map<int32_t, CachedShadowMap, std::less<int32_t>, LabelledAllocator<std::pair<const int32_t, CachedShadowMap>, kMemShadow>> entries;
};

ShadowMapCache* CreateShadowMapCache() { return OrvixNew<ShadowMapCache>(kMemShadow); }

void DestroyShadowMapCache(ShadowMapCache* cache)
{
    if (cache)
        OrvixDelete(cache, kMemShadow);
}

void ClearShadowMapCache(ShadowMapCache& cache, void (*release)(ShadowMapTexture*))
{
    for (auto& entry : cache.entries)
        if (entry.second.shadowMap && release)
            release(entry.second.shadowMap);
    cache.entries.clear();
}

const CachedShadowMap* FindCachedShadowMap(const ShadowMapCache& cache, int32_t lightInstanceID)
{
    const auto at = cache.entries.find(lightInstanceID);
    return at != cache.entries.end() ? &at->second : nullptr;
}

void CacheShadowMap(ShadowMapCache& cache, int32_t lightInstanceID, const CachedShadowMap& value)
{
    // A light already cached keeps its first entry.
    cache.entries.emplace(lightInstanceID, value);
}

int32_t GetShadowMapCacheSize(const ShadowMapCache& cache) { return static_cast<int32_t>(cache.entries.size()); }
