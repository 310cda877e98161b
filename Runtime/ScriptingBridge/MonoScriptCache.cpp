#include "Runtime/ScriptingBridge/MonoScriptCache.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/ScriptingBridge/MonoManager.h"

uint64_t MonoScriptCacheKeyForClass(ScriptingClassPtr klass) { return ~static_cast<uint64_t>(reinterpret_cast<uintptr_t>(klass)); }

MonoScriptCache* MonoScriptCacheCreate(ScriptingClassPtr klass)
{
    MonoScriptCache* cache = OrvixNew<MonoScriptCache>(kMemScriptManager);
    cache->referenceCount.store(1);
    cache->klass = klass;
    cache->key = MonoScriptCacheKeyForClass(klass);
    return cache;
}

void MonoScriptCacheAcquire(MonoScriptCache& cache)
{
    cache.referenceCount.fetch_add(1);
    MonoManagerRegisterScriptCache(cache);
}

bool MonoScriptCacheDropReference(MonoScriptCache* cache)
{
    if (cache == nullptr || cache->referenceCount.fetch_sub(1) != 1)
        return false;
    OrvixDelete(cache, kMemScriptManager);
    return true;
}

void MonoScriptCacheRelease(MonoScriptCache* cache)
{
    if (cache == nullptr)
        return;
    const uint64_t key = cache->key;
    if (!MonoScriptCacheDropReference(cache))
        MonoManagerReleaseScriptCache(key);
}
