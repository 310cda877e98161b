/*
 * Maps each camera key to one heap-allocated cache through a single registry that the creation
 * call sets up and the teardown call frees. A cache is made the first time its key is asked for,
 * while trimming and removal leave unknown keys alone. The objects in a cache are held by raw
 * pointer, so each path that drops entries goes through Resize, which releases them. Creation has
 * to come first, since the keyed functions take the registry by reference.
 */
#include "Runtime/Textures/PerCameraCache.h"

#include "Runtime/Textures/CameraCacheHashMap.h"

#include "Runtime/Foundation/Containers/IndexHandlePool.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

class PerCameraCacheRegistry
{
public:
    MemoryLabel label = kMemRenderer;
    CameraCacheHashMap caches{kMemRenderer};
    uint32_t slot = 0;
};

namespace
{
PerCameraCacheRegistry* s_Registry = nullptr;
IndexHandlePool* s_RegistrySlots = nullptr;

void FreeCache(PerCameraCacheRegistry& registry, PerCameraCache* cache)
{
    // Deleting the cache alone would not call Release on its objects, so it is emptied first.
    cache->Resize(0);
    OrvixDelete(cache, registry.label);
}
} // namespace

void PerCameraCache::Resize(size_t count)
{
    // Does nothing when the cache grows; new entries then start with a null object and a zero
    // companion.
    for (size_t i = count; i < entries.size(); ++i)
        if (entries[i].object)
            entries[i].object->Release();
    entries.resize(count, PerCameraCacheEntry{0, nullptr});
    companions.resize(count, 0);
}

PerCameraCacheRegistry* GetPerCameraCacheRegistry() { return s_Registry; }
uint32_t GetPerCameraCacheRegistrySlot(const PerCameraCacheRegistry& registry) { return registry.slot; }

void CreatePerCameraCacheRegistry()
{
    if (s_Registry)
        return;
    if (!s_RegistrySlots)
    {
        s_RegistrySlots = OrvixNew<IndexHandlePool>(kMemRenderer);
        IndexHandlePoolInit(*s_RegistrySlots, kMemRenderer);
    }
    s_Registry = OrvixNew<PerCameraCacheRegistry>(kMemRenderer);
    s_Registry->slot = IndexHandlePoolAllocateIndex(*s_RegistrySlots);
}

void DestroyPerCameraCacheRegistry()
{
    if (!s_Registry)
        return;
    // The lambda captures nothing and reads s_Registry, so the pointer must stay set until this
    // pass ends. The map holds dangling pointers from here until Destroy.
    s_Registry->caches.ForEach([](uint32_t, PerCameraCache* cache) { FreeCache(*s_Registry, cache); });
    s_Registry->caches.Destroy();
    // The slot number is read from the registry, so it goes back before the registry is deleted.
    IndexHandlePoolReleaseIndex(*s_RegistrySlots, s_Registry->slot);
    OrvixDelete(s_Registry, kMemRenderer);
    s_Registry = nullptr;
    IndexHandlePoolClear(*s_RegistrySlots);
    OrvixDelete(s_RegistrySlots, kMemRenderer);
    s_RegistrySlots = nullptr;
}

PerCameraCache& PerCameraCacheGetOrCreate(PerCameraCacheRegistry& registry, uint32_t key)
{
    if (PerCameraCache* cache = registry.caches.Find(key))
        return *cache;
    PerCameraCache* cache = OrvixNew<PerCameraCache>(registry.label);
    registry.caches.Insert(key, cache);
    return *cache;
}

PerCameraCache* PerCameraCacheFind(PerCameraCacheRegistry& registry, uint32_t key)
{
    return registry.caches.Find(key);
}

void PerCameraCacheTrim(PerCameraCacheRegistry& registry, uint32_t key, size_t count)
{
    if (PerCameraCache* cache = PerCameraCacheFind(registry, key))
        cache->Resize(count);
}

void PerCameraCacheTrimAll(PerCameraCacheRegistry& registry)
{
    registry.caches.ForEach([](uint32_t, PerCameraCache* cache) { cache->Resize(0); });
}

void PerCameraCacheRemove(PerCameraCacheRegistry& registry, uint32_t key)
{
    if (PerCameraCache* cache = registry.caches.Erase(key))
        FreeCache(registry, cache);
}
