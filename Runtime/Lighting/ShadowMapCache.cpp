// Per camera: the shadow map made for each light this frame, kept in light order, so a second render of
// the same camera (the other eye) reuses it instead of drawing it again.
#include <algorithm>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Lighting/Shadows.h"

struct ShadowMapCache
{
    struct Entry
    {
        int32_t lightInstanceID;
        CachedShadowMap value;
    };
    dynamic_array<Entry> entries{kMemShadow};
};

namespace
{
ShadowMapCache::Entry* LowerBound(const ShadowMapCache& cache, int32_t id)
{
    auto* first = const_cast<ShadowMapCache::Entry*>(cache.entries.begin());
    auto* last = const_cast<ShadowMapCache::Entry*>(cache.entries.end());
    return std::lower_bound(first, last, id, [](const ShadowMapCache::Entry& e, int32_t key) { return e.lightInstanceID < key; });
}
} // namespace

ShadowMapCache* CreateShadowMapCache() { return OrvixNew<ShadowMapCache>(kMemShadow); }

void DestroyShadowMapCache(ShadowMapCache* cache)
{
    if (cache)
        OrvixDelete(cache, kMemShadow);
}

void ClearShadowMapCache(ShadowMapCache& cache, void (*release)(ShadowMapTexture*))
{
    for (ShadowMapCache::Entry& e : cache.entries)
        if (e.value.shadowMap && release)
            release(e.value.shadowMap);
    cache.entries.clear();
}

const CachedShadowMap* FindCachedShadowMap(const ShadowMapCache& cache, int32_t lightInstanceID)
{
    const ShadowMapCache::Entry* at = LowerBound(cache, lightInstanceID);
    return at != cache.entries.end() && at->lightInstanceID == lightInstanceID ? &at->value : nullptr;
}

void CacheShadowMap(ShadowMapCache& cache, int32_t lightInstanceID, const CachedShadowMap& value)
{
    ShadowMapCache::Entry* at = LowerBound(cache, lightInstanceID);
    if (at != cache.entries.end() && at->lightInstanceID == lightInstanceID)
        return;
    const size_t position = static_cast<size_t>(at - cache.entries.begin());
    cache.entries.insert(cache.entries.begin() + position, ShadowMapCache::Entry{lightInstanceID, value});
}

int32_t GetShadowMapCacheSize(const ShadowMapCache& cache) { return static_cast<int32_t>(cache.entries.size()); }
