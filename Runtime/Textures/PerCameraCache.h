#pragma once
// What cameras and render loops keep per camera between frames: objects rebuilt when the camera's needs
// change, each with a companion value. One registry maps a camera key to its cache; it exists from
// graphics start-up to the texture module's clean-up. Main thread only.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"

// A cached object the cache owns; the cache calls Release when it drops the entry.
class PerCameraCachedObject
{
public:
    virtual void Release() = 0;

protected:
    ~PerCameraCachedObject() = default;
};

struct PerCameraCacheEntry
{
    uint64_t tag;
    PerCameraCachedObject* object;
};

struct alignas(16) PerCameraCache
{
    dynamic_array<PerCameraCacheEntry> entries{kMemDynamicArray};
    dynamic_array<uint64_t> companions{kMemDynamicArray};

    // Entries from count on are released in increasing order, then both arrays take the length.
    void Resize(size_t count);
};

class PerCameraCacheRegistry;

PerCameraCacheRegistry* GetPerCameraCacheRegistry();
// The registry's slot in the index pool of registries, taken at creation and given back at teardown.
uint32_t GetPerCameraCacheRegistrySlot(const PerCameraCacheRegistry& registry);
void CreatePerCameraCacheRegistry();
// Removes every key (their objects released) and frees the registry.
void DestroyPerCameraCacheRegistry();

PerCameraCache& PerCameraCacheGetOrCreate(PerCameraCacheRegistry& registry, uint32_t key);
// Null when the key has no cache.
PerCameraCache* PerCameraCacheFind(PerCameraCacheRegistry& registry, uint32_t key);
void PerCameraCacheTrim(PerCameraCacheRegistry& registry, uint32_t key, size_t count);
void PerCameraCacheTrimAll(PerCameraCacheRegistry& registry);
void PerCameraCacheRemove(PerCameraCacheRegistry& registry, uint32_t key);
