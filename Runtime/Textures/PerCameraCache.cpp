#include "Runtime/Textures/PerCameraCache.h"

#include <unordered_map>

#include "Runtime/Foundation/Memory/MemoryManager.h"

class PerCameraCacheRegistry
{
public:
    std::unordered_map<uint32_t, PerCameraCache*> caches;
};

namespace
{
PerCameraCacheRegistry* s_Registry = nullptr;

void FreeCache(PerCameraCache* cache)
{
    cache->Resize(0);
    OrvixDelete(cache, kMemRenderer);
}
} // namespace

void PerCameraCache::Resize(size_t count)
{
    for (size_t i = count; i < entries.size(); ++i)
        if (entries[i].object)
            entries[i].object->Release();
    entries.resize(count, PerCameraCacheEntry{0, nullptr});
    companions.resize(count, 0);
}

PerCameraCacheRegistry* GetPerCameraCacheRegistry() { return s_Registry; }

void CreatePerCameraCacheRegistry()
{
    if (!s_Registry)
        s_Registry = OrvixNew<PerCameraCacheRegistry>(kMemRenderer);
}

void DestroyPerCameraCacheRegistry()
{
    if (!s_Registry)
        return;
    for (auto& [key, cache] : s_Registry->caches)
        FreeCache(cache);
    OrvixDelete(s_Registry, kMemRenderer);
    s_Registry = nullptr;
}

PerCameraCache& PerCameraCacheGetOrCreate(PerCameraCacheRegistry& registry, uint32_t key)
{
    PerCameraCache*& cache = registry.caches[key];
    if (!cache)
        cache = OrvixNew<PerCameraCache>(kMemRenderer);
    return *cache;
}

PerCameraCache* PerCameraCacheFind(PerCameraCacheRegistry& registry, uint32_t key)
{
    auto it = registry.caches.find(key);
    return it == registry.caches.end() ? nullptr : it->second;
}

void PerCameraCacheTrim(PerCameraCacheRegistry& registry, uint32_t key, size_t count)
{
    if (PerCameraCache* cache = PerCameraCacheFind(registry, key))
        cache->Resize(count);
}

void PerCameraCacheTrimAll(PerCameraCacheRegistry& registry)
{
    for (auto& [key, cache] : registry.caches)
        cache->Resize(0);
}

void PerCameraCacheRemove(PerCameraCacheRegistry& registry, uint32_t key)
{
    auto it = registry.caches.find(key);
    if (it == registry.caches.end())
        return;
    FreeCache(it->second);
    registry.caches.erase(it);
}
